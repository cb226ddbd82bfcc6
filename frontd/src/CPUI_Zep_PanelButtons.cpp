/*
 * Runs one reader thread that turns the panel's input events into published key presses, user
 * indications and maintenance mode changes. getInstance() starts the thread, which loads the
 * kernel module, opens the device, takes in the cable's initial state and then polls the device
 * together with a stop pipe. Each read yields a pair of events that means either a cable change or
 * a keypad interrupt; for the latter the keypad is read until its interrupt line is released. A
 * short press is published on release, a long one while the key is still held. stopInstance()
 * wakes the thread and joins it before the object is deleted.
 */
#include "CPUI_Zep_PanelButtons.h"

#include "CPUI_Input.h"
#include "board_seams.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db_PartitionInfo.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"
#include "zepboard.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The poll timeout also paces the long-press check, since a held key need not produce any further
// input.
constexpr int kPollMs = 1000;
constexpr long kLongPressSeconds = 2; // more than 2 whole seconds: recognised after 3 s of holding
// These values travel as the command of the message to TOPIC_BT_MANAGER, which has no payload.
constexpr uint16_t kBtConnected = 0;
constexpr uint16_t kBtDisconnected = 1;

// The board's key code to the key code, Yod layout, then Xel new.
const std::map<int, std::pair<nxp_buttons, nxp_buttons>> &keyTable()
{
    // Never destroyed: the reader thread may still map a key while the process exits.
    static const auto &table = *new std::map<int, std::pair<nxp_buttons, nxp_buttons>>{
        {1, {BUTTONS_NUM_1, BUTTONS_NUM_1}},
        {11, {BUTTONS_NUM_2, BUTTONS_NUM_2}},
        {21, {BUTTONS_NUM_3, BUTTONS_NUM_3}},
        {31, {BUTTONS_NUM_4, BUTTONS_NUM_4}},
        {41, {BUTTONS_NUM_5, BUTTONS_NUM_5}},
        {5, {BUTTONS_NUM_6, BUTTONS_NUM_6}},
        {15, {BUTTONS_NUM_7, BUTTONS_NUM_7}},
        {25, {BUTTONS_NUM_8, BUTTONS_NUM_8}},
        {35, {BUTTONS_NUM_9, BUTTONS_NUM_9}},
        {45, {BUTTONS_NUM_0, BUTTONS_NUM_0}},
        {2, {BUTTONS_TOP_LEFT, BUTTONS_TOP_LEFT}},
        {3, {BUTTONS_DIR_CALL, BUTTONS_DIR_CALL}},
        {42, {BUTTONS_LEFT_BOTTOM, BUTTONS_LEFT_BOTTOM}},
        {33, {BUTTONS_MID_LEFT_BOTTOM, BUTTONS_MID_LEFT_BOTTOM}},
        {43, {BUTTONS_MID_RIGHT_BOTTOM, BUTTONS_MID_RIGHT_BOTTOM}},
        {44, {BUTTONS_RIGHT_BOTTOM, BUTTONS_RIGHT_BOTTOM}},
        {12, {BUTTONS_FULL_ARM_DISARM, BUTTONS_DAY_ARM}},
        {13, {BUTTONS_PER_ARM, BUTTONS_ANNEX_ARM}},
        {32, {BUTTONS_DAY_ARM, BUTTONS_NIGHT_ARM}},
        {23, {BUTTONS_NIGHT_ARM, BUTTONS_PER_ARM}},
        {34, {BUTTONS_PROGRAM, BUTTONS_PROGRAM}},
        {22, {BUTTONS_STATUS, BUTTONS_STATUS}},
    };
    return table;
}

uint32_t le32(const uint8_t *p)
{
    // Each byte is widened to unsigned before shifting, since a top byte of 0x80 or more shifted
    // by 24 would overflow an int. The bytes 01 02 00 00 give 1 + 2 * 256 = 513.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Decodes 16 bytes at fixed little-endian offsets: seconds at 0, microseconds at 4, type at 8,
// code at 10 and value at 12. The caller must have checked the length.
ZepInputEvent eventAt(const uint8_t *p)
{
    ZepInputEvent e{};
    e.seconds = le32(p);
    e.microseconds = le32(p + 4);
    e.type = le16(p + 8);
    e.code = le16(p + 10);
    e.value = static_cast<int32_t>(le32(p + 12));
    return e;
}

// A command of a fixed argument list, its output dropped (no shell: nothing
// in it comes from outside). On a simulated board module loads are
// journalled and not run.
void runQuietly(const char *path, std::initializer_list<const char *> args)
{
    std::vector<char *> argv;
    for (const char *a : args) {
        argv.push_back(const_cast<char *>(a));
    }
    // The argument list must end with a null pointer.
    argv.push_back(nullptr);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = board_spawn(path, argv.data(), -1, devNull, -1);
    if (devNull >= 0) {
        close(devNull);
    }
    if (pid > 0) {
        int status = 0;
        // Waiting reaps the child and keeps successive commands in order; a wait interrupted by a
        // signal is repeated. The exit status is not used, so a failing command does not hold up
        // the next one.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace

namespace {
// Guards the pointer below, not the reader's own state.
std::mutex g_instanceMutex;
Zep_Panel_Buttons *g_instance = nullptr;
} // namespace

// The input is used when the reader is created; later calls return the existing reader and ignore
// their argument.
Zep_Panel_Buttons &Zep_Panel_Buttons::getInstance(CPUI_Input *input)
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance == nullptr) {
        g_instance = new Zep_Panel_Buttons(input);
        // Started after construction is complete. The lambda holds its own copy of the pointer
        // because stopInstance() clears g_instance while the thread is still running.
        g_instance->m_thread = std::thread([reader = g_instance] { reader->inputThread(); });
    }
    return *g_instance;
}

// Must not be called from the reader thread, which would then join itself. References obtained
// from getInstance() are dead afterwards, and a later getInstance() call creates a new reader.
void Zep_Panel_Buttons::stopInstance()
{
    Zep_Panel_Buttons *reader = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        // Taking the pointer under the lock means that of two concurrent callers one does the
        // stopping and the other finds null. The join happens outside the lock, so getInstance()
        // is not blocked meanwhile.
        std::swap(reader, g_instance);
    }
    if (reader == nullptr) {
        return;
    }
    // Set before the pipe is written, so that the thread sees the flag when the byte wakes it. If
    // the write fails, the flag is still noticed when the current poll times out.
    reader->m_stopping = true;
    const char stop = 1;
    if (write(reader->m_stop[1], &stop, 1) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The panel buttons' reader could not be told to stop");
    }
    reader->m_thread.join();
    delete reader;
}

Zep_Panel_Buttons::Zep_Panel_Buttons(CPUI_Input *input) : m_input(input)
{
    if (pipe2(m_stop, O_CLOEXEC | O_NONBLOCK) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The panel buttons' reader has no stop: %s", strerror(errno));
    }
}

// Closes the descriptors the thread polls, so it must run after the join.
Zep_Panel_Buttons::~Zep_Panel_Buttons()
{
    for (int fd : {m_fd, m_keepOpenFd, m_stop[0], m_stop[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool Zep_Panel_Buttons::stopWithin(int ms) const
{
    pollfd stop{m_stop[0], POLLIN, 0};
    // The stop byte is not read, so the pipe stays readable and later polls see the stop too. When
    // no stop comes, the call simply serves as a sleep.
    return poll(&stop, 1, ms) > 0 || m_stopping;
}

// The kernel module and the device; run at the start of the reader's thread,
// so that the second's wait for the module does not hold frontd's start-up.
bool Zep_Panel_Buttons::openDevice()
{
    // The module is removed first so that insmod can load it with the parameters given here.
    runQuietly("/sbin/rmmod", {"rmmod", "gpio_keys"});
    runQuietly("/sbin/insmod", {"insmod", "/data/gpio-keys", "tgpios=4,5", "pull_arr=1,1", "debounce_interval=0,15"});
    if (stopWithin(1000)) { // the module's own time, not the program's
        return false;
    }
    const std::string path = boardenv::path(kEventDevice);
    m_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A device that cannot be opened still returns true, as false is kept for a requested stop.
    // poll() ignores a negative descriptor, so the thread then runs on timeouts and the stop pipe.
    if (m_fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Error opening gpio-keys event file %s ", kEventDevice);
        return true;
    }
    struct stat st {};
    // The read end must already be open here: opening a FIFO for writing with O_NONBLOCK fails
    // when it has no reader.
    if (fstat(m_fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        // A simulated board's device is a FIFO: without a writer of its own
        // it would report end of file whenever the test's writer closes.
        m_keepOpenFd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    init_zep_keypad(m_fd);
    return true;
}

nxp_buttons Zep_Panel_Buttons::get_nxp_button(int code, bool longPress, uint8_t plasticVersion)
{
    const auto it = keyTable().find(code);
    nxp_buttons key = BUTTONS_STATUS; // a code outside the table
    if (it != keyTable().end()) {
        // Version 4 selects the second layout of the table: board key 12 is BUTTONS_DAY_ARM there
        // and BUTTONS_FULL_ARM_DISARM in the first.
        key = plasticVersion == 4 ? it->second.second : it->second.first;
    }
    return longPress ? static_cast<nxp_buttons>(key + BUTTONS_LONG_PRESS_OFFSET) : key;
}

void Zep_Panel_Buttons::send_button_press_mqtt(const pressed_key &key, bool longPress)
{
    const uint8_t plastic = currentPlasticVersion();
    const nxp_buttons button = get_nxp_button(key.code, longPress, plastic);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Detected press [%s]", buttonName(button, plastic).c_str());
    // Two keys have a long press, status and 0. Any other is answered with the error beep and
    // publishes no key press.
    if (longPress && button != BUTTONS_STATUS_LONG_PRESS && button != BUTTONS_NUM_0_LONG_PRESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Long press for this key not supported");
        requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
        return;
    }
    // The bytes before the key code are sent as zeros; the code is the last byte of the payload.
    uint8_t data[FRONTD_KEY_PRESS_CODE_OFFSET + 1] = {};
    data[FRONTD_KEY_PRESS_CODE_OFFSET] = static_cast<uint8_t>(button);
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_FRONTD_TOPIC), sizeof data, FRONTD_KEY_PRESS_SENDER,
                                FRONTD_KEY_PRESS, TOPIC_FRONTD_TOPIC, data) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The key press of the panel's buttons was not published");
    }
}

// Counts completed seconds, so a started second is dropped. A key pressed at 10.9 s gives 13 - 10
// - 1 = 2 at 13.2 s, not yet a long press, and 3 at 13.9 s, which is one.
long Zep_Panel_Buttons::get_press_len(const timespec &pressedAt)
{
    timespec now{};
    board_clockRealtime(&now);
    long seconds = static_cast<long>(now.tv_sec - pressedAt.tv_sec);
    if (now.tv_nsec < pressedAt.tv_nsec) {
        --seconds;
    }
    return seconds;
}

void Zep_Panel_Buttons::check_long_press(pressed_key *key)
{
    if (key->code != ZEP_KEY_NONE && key->longPressReported == 0 && get_press_len(key->time) > kLongPressSeconds) {
        send_button_press_mqtt(*key, true);
        // Set even when the key has no long press, so the error beep sounds once per hold. It also
        // keeps the later release from being sent as a short press.
        key->longPressReported = 1;
    }
}

// Follows one key from press to release. A press is remembered, the matching release publishes it,
// and every other outcome ends by forgetting the key.
void Zep_Panel_Buttons::parse_read_buttons(const unsigned char *events, pressed_key *key, int count)
{
    if (count == 1) {
        int pressed = 0;
        int code = 0;
        const int rc = parse_key_event(events[0], &pressed, &code);
        if (rc != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "parse_key_event returned error: %d", rc);
        } else if (pressed != 0) {
            key->code = code;
            // Returning here keeps the key for its release. A second press replaces the first:
            // after pressing 1 and then 11, releasing 1 is unknown and clears the state, so
            // releasing 11 publishes nothing either.
            return;
        } else if (code == key->code) {
            if (key->longPressReported == 0) {
                send_button_press_mqtt(*key, false);
            }
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unknown release");
        }
    } else {
        // Several keypad events in one read count as several keys at once. None is published, and
        // the input modes are started afresh.
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Can't press more than one key");
        requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
        m_input->initModes();
    }
    key->code = ZEP_KEY_NONE;
    key->longPressReported = 0;
}

bool Zep_Panel_Buttons::parseInputEvents(const uint8_t *bytes, size_t size, ZepInputEvent &first, ZepInputEvent &second)
{
    // Exactly two whole events are accepted, since an input change is expected together with its
    // closing event.
    if (bytes == nullptr || size != 2 * kZepInputEventSize) {
        return false;
    }
    first = eventAt(bytes);
    second = eventAt(bytes + kZepInputEventSize);
    return true;
}

ZepInputRecord Zep_Panel_Buttons::decodeInput(const uint8_t *bytes, size_t size)
{
    ZepInputRecord record;
    ZepInputEvent first{};
    ZepInputEvent second{};
    if (!parseInputEvents(bytes, size, first, second)) {
        return record;
    }
    // Tested before the second event's type, so a cable change is accepted whatever follows it.
    // Value 0 means connected.
    if (first.code == kZepCableSwitch) {
        record.kind = ZepInputRecord::Cable;
        record.cableConnected = first.value == 0;
    } else if (second.type != 0) {
        record.kind = ZepInputRecord::NotSynchronised;
        record.secondType = second.type;
    } else {
        record.kind = ZepInputRecord::KeypadInterrupt;
        record.pressTime.tv_sec = static_cast<time_t>(first.seconds);
        // The remainder keeps the nanoseconds below one second, as a timespec requires: 1500000
        // microseconds become 500000000 ns, and the surplus second is dropped.
        record.pressTime.tv_nsec = static_cast<long>(first.microseconds % 1000000u) * 1000;
    }
    return record;
}

// Returns false for a keypad failure alone, which ends the reader thread. Malformed or unexpected
// input is logged and skipped.
bool Zep_Panel_Buttons::handleInput(pressed_key &key)
{
    uint8_t bytes[2 * kZepInputEventSize];
    const ssize_t n = read(m_fd, bytes, sizeof bytes);
    // A failed read is passed on as size 0, which decodes as Invalid.
    const ZepInputRecord input = decodeInput(bytes, n < 0 ? 0 : static_cast<size_t>(n));
    if (input.kind == ZepInputRecord::Invalid) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Reading event file returned wrong number of bytes");
        return true;
    }
    if (input.kind == ZepInputRecord::Cable) {
        const bool disconnected = !input.cableConnected;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "UART cable %s", disconnected ? "Disconnected" : "Connected");
        // Unplugging is handled in every case, while plugging in changes nothing on the panel when
        // a reset is due after a configuration update. The notice below is published either way.
        if (disconnected) {
            uartPlugoutStateChange();
        } else if (vtldb_isResetRequiredDueToConfUpdateByMp() == 0) {
            uartPluginStateChange();
        }
        if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_BT_MANAGER), 0, MOD_NAME,
                                    disconnected ? kBtDisconnected : kBtConnected, TOPIC_BT_MANAGER, nullptr) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The service cable's notice was not published");
        }
        return true;
    }
    if (input.kind == ZepInputRecord::NotSynchronised) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Second event should be EV_SYN but got %d", input.secondType);
        return true;
    }
    // The interrupt's own time is used rather than the time of reading, so any delay in this
    // thread still counts towards the hold.
    key.time = input.pressTime;
    int asserted = 0;
    int rc = keypad_interrupt_asserted(&asserted);
    // One interrupt may stand for several keypad events, and more may arrive during the reading,
    // so the line is asked again after each batch.
    while (rc == 0 && asserted != 0) {
        unsigned char events[ZEP_KEYPAD_EVENTS_MAX] = {};
        int count = 0;
        rc = read_keypad_events(events, &count);
        if (rc != 0) {
            break;
        }
        if (count > 0) {
            parse_read_buttons(events, &key, count > ZEP_KEYPAD_EVENTS_MAX ? ZEP_KEYPAD_EVENTS_MAX : count);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "key_events_count 0");
        }
        rc = keypad_interrupt_asserted(&asserted);
    }
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "parse_key_event returned error: %d", rc);
        return false;
    }
    return true;
}

void Zep_Panel_Buttons::inputThread()
{
    pthread_setname_np(pthread_self(), kThreadName);
    if (!openDevice()) {
        return;
    }
    initializeMiniUSB();
    pressed_key key;
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        const int ready = poll(fds, 2, kPollMs);
        // A poll interrupted by a signal is not an error: it goes on to the stop and long-press
        // checks and then polls again.
        if (ready < 0 && errno != EINTR) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Could not open event file");
            return;
        }
        if ((ready > 0 && fds[1].revents != 0) || m_stopping) {
            return; // the engine ends
        }
        // Done before new input is handled. If a release wakes the loop after 3.1 s of holding,
        // the long press is sent here first and the release then sends nothing.
        check_long_press(&key);
        if (ready == 0) {
            int asserted = 0;
            if (keypad_interrupt_asserted(&asserted) == 0 && asserted != 0) {
                unsigned char stale[ZEP_KEYPAD_EVENTS_MAX];
                int count = 0;
                read_keypad_events(stale, &count); // events without an interrupt event: dropped
            }
            continue;
        }
        if (ready > 0 && (fds[0].revents & POLLIN) != 0 && !handleInput(key)) {
            return;
        }
    }
}

// ---- The service cable -------------------------------------------------------------------------

bool Zep_Panel_Buttons::isMaintanceModeAvilable()
{
    return IsPanelInDisarmNotEmergemcyPartitions(); // full, day, night, perimeter and annex disarmed
}

// Applies the plug-in steps to a cable that was already connected at start, without waiting for a
// cable event. If the state cannot be read, nothing is changed.
void Zep_Panel_Buttons::initializeMiniUSB()
{
    int connected = 0;
    const int rc = usb_minib_connected(&connected);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Could not read USB initial value error = %d", rc);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Initialize UART cable: %s", connected != 0 ? "Connected" : "Disconnected");
    if (connected != 0) {
        uartPluginStateChange();
    }
}

void Zep_Panel_Buttons::uartPluginStateChange()
{
    // Maintenance mode needs the panel disarmed. Otherwise the mode is explicitly set to 0, the
    // error beep sounds and the USB power is not switched on.
    if (isMaintanceModeAvilable()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "MAINTENANCE LED ON ");
        requestIndication(FRONTD_STATE_PULGIN_INDICATION_LED_ON_STATE);
        requestIndication(FRONTD_STATE_PLUG_IN_BEEP_STATE);
        vtldb_setMaintenanceMode(1, 1);
        usb_minib_power(1);
    } else {
        vtldb_setMaintenanceMode(0, 1);
        requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
    }
}

void Zep_Panel_Buttons::uartPlugoutStateChange()
{
    // While a reset is due after a configuration update the LEDs keep their indication. The beep
    // and the end of maintenance mode do not depend on it.
    if (vtldb_isResetRequiredDueToConfUpdateByMp() == 0) {
        requestIndication(FRONTD_STATE_PULGIN_INDICATION_LED_OFF_STATE);
        requestIndication(FRONTD_STATE_OPERATIONAL_LED_ON_STATE);
    }
    requestIndication(FRONTD_STATE_PLUG_OUT_BEEP_STATE);
    vtldb_setMaintenanceMode(0, 1);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // The USB power stays as it is while prog90Enable is set. Missing shared memory counts as not
    // set, so the power is switched off.
    if (shm == nullptr || shm->controlPanelStatus.prog90Enable == 0) {
        usb_minib_power(0);
    }
}
