/*
 * Loads the gpio-keys kernel module, waits on its input device in a thread of its own and
 * publishes button presses and case tamper changes to periphd's topic. The first getInstance
 * builds the reader in order: module, device, wake-up pipe, thread. The thread then passes one
 * block at a time from eventProcessing through decodeBlock to the button or tamper handler.
 * destroyInstance writes to the pipe, joins the thread and closes the descriptors, after which a
 * later getInstance starts from the beginning.
 */
#include "Panel/HwTamperButtonEventDiscovery.h"

#include "DevMgr.h"
#include "board_seams.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "vtlmqttc.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Guards g_reader and is held through the whole construction, so two first callers cannot both
// load the module and start a thread.
std::mutex g_readerMutex;
HwTamperButtonEventDiscovery *g_reader = nullptr;

// Panel.cpp treats identifier 1 as an ordinary tamper, not as the tilt, so the tamperEnabled
// setting governs it there.
constexpr uint8_t kCaseTamperId = 1;

// Runs one module command and waits for it (no shell: a fixed argument list).
void runModuleCommand(const char *path, char *const argv[])
{
    const pid_t child = board_spawn(path, argv, -1, -1, -1);
    if (child < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s could not be started: %s", argv[0], std::strerror(errno));
        return;
    }
    int status = 0;
    // A signal can interrupt the wait; it is taken up again so that the child is still reaped.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A failure is logged and goes no further: rmmod of a module that is not loaded must not keep
    // insmod from running.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s ended with status %d", argv[0], status);
    }
}

// Handlers run on the receiving side of the broker, not in this call. A message that cannot be
// published is logged and lost, since there is no retry.
void publishToPeriphd(uint16_t command, const void *data, uint32_t length)
{
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), length, MOD_NAME, command,
                                TOPIC_DEVICE_MANAGER, data) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "CP tamper simulation failed\n");
    }
}

} // namespace

void HwTamperButtonEventDiscovery::loadKeysModule()
{
    // The module comes from the board's writable data partition: whoever can
    // write there chooses kernel code. Its verification belongs to the
    // board's package (see the architecture notes).
    char rmmod[] = "rmmod";
    // Removal comes first because the kernel refuses to insert a module that is already loaded,
    // and the parameters below would then not take effect.
    char module[] = "gpio_keys";
    char *const remove[] = {rmmod, module, nullptr};
    runModuleCommand("/sbin/rmmod", remove);
    char insmod[] = "insmod";
    char file[] = "/data/gpio-keys";
    char gpios[] = "tgpios=4";
    char pulls[] = "pull_arr=1";
    char *const insert[] = {insmod, file, gpios, pulls, nullptr};
    runModuleCommand("/sbin/insmod", insert);
}

HwTamperButtonEventDiscovery::HwTamperButtonEventDiscovery()
{
    loadKeysModule();
    board_sleepMs(1000);
    const std::string device = boardenv::path(kEventDevice);
    // O_NONBLOCK lets a FIFO open without a writer and keeps a read from hanging the thread. If
    // the open fails, m_fd stays -1 and this reader never tries again; it just waits for its stop.
    m_fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error opening gpio-keys event file %s ", device.c_str());
        return;
    }
    struct stat info {};
    // The order matters for a FIFO: a non-blocking open for writing succeeds only when a reader,
    // here m_fd, already has it open.
    if (fstat(m_fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
        // A simulated board feeds the device through a FIFO: a writer of our
        // own keeps the reader from seeing an end when its feeder closes.
        m_keepOpenFd = open(device.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    // A button already held at start gives a release without a press; its length is then counted
    // from this moment instead of from 1970.
    timespec now{};
    board_clockRealtime(&now);
    m_pressSeconds = static_cast<uint32_t>(now.tv_sec);
    m_pressMicroseconds = static_cast<uint32_t>(now.tv_nsec / 1000);
}

HwTamperButtonEventDiscovery::~HwTamperButtonEventDiscovery()
{
    // The thread is not joinable when its creation failed; getInstance deletes such a reader as
    // well.
    if (m_thread.joinable()) {
        const char stop = 1;
        if (write(m_wake[1], &stop, 1) != 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The input reader could not be told to stop");
        }
        // The join must precede the closing: the thread still polls these descriptors and may
        // itself close m_fd and set it to -1.
        m_thread.join();
    }
    for (int fd : {m_fd, m_keepOpenFd, m_wake[0], m_wake[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

HwTamperButtonEventDiscovery *HwTamperButtonEventDiscovery::getInstance()
{
    std::lock_guard<std::mutex> lock(g_readerMutex);
    if (g_reader != nullptr) {
        return g_reader;
    }
    auto *reader = new HwTamperButtonEventDiscovery();
    // A failed start leaves g_reader null, so the next call repeats the whole construction, module
    // loading included.
    if (reader->createHwTamperButtonEventDiscoveryThread() != 0) {
        delete reader;
        return nullptr;
    }
    g_reader = reader;
    return g_reader;
}

void HwTamperButtonEventDiscovery::destroyInstance()
{
    std::lock_guard<std::mutex> lock(g_readerMutex);
    // Deleting joins the reader's thread, so this must not be called from that thread.
    delete g_reader;
    g_reader = nullptr;
}

int HwTamperButtonEventDiscovery::createHwTamperButtonEventDiscoveryThread()
{
    // The pipe must exist before the thread starts, because the thread polls its reading end at
    // once. If the thread cannot be started, the destructor closes both ends.
    if (pipe2(m_wake, O_CLOEXEC) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No wake-up pipe for the input reader: %s", std::strerror(errno));
        return 2;
    }
    try {
        m_thread = std::thread([this] { hwEventDiscoveryThread(); });
    } catch (const std::system_error &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The input reader's thread could not be started: %s", e.what());
        return 2;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Success");
    return 0;
}

void HwTamperButtonEventDiscovery::hwEventDiscoveryThread()
{
    for (;;) {
        // Without a device only the stop is awaited (poll skips a negative
        // descriptor): no busy loop of failed waits.
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno != EINTR) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Poll() returned error: %s", std::strerror(errno));
            }
            continue;
        }
        if (ready == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "poll timed out.");
            continue;
        }
        // The stop is looked at before the device, so input still waiting at that moment is
        // dropped.
        if (fds[1].revents != 0) {
            return;
        }
        // Readable data goes before a hang-up: when both are reported, the waiting block is still
        // read and the descriptor is closed in a later round.
        if ((fds[0].revents & POLLIN) != 0) {
            if (eventProcessing() != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unsupported event");
            }
        } else if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            // The device went away: waiting on it again would spin.
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The gpio-keys event file ended (poll events 0x%x)", fds[0].revents);
            close(m_fd);
            m_fd = -1;
        }
    }
}

PanelInputBlock HwTamperButtonEventDiscovery::decodeBlock(const uint8_t *bytes, size_t size)
{
    PanelInputBlock block;
    if (bytes == nullptr || size < kBlockSize) {
        return block;
    }
    struct input_event event {};
    // The bytes are copied because the buffer need not be aligned for an input_event. The first
    // event of the block is decoded; the synchronisation after it is not looked at.
    std::memcpy(&event, bytes, sizeof event);
    block.type = event.type;
    block.code = event.code;
    block.value = event.value;
    block.seconds = static_cast<int64_t>(event.input_event_sec);
    block.microseconds = static_cast<int64_t>(event.input_event_usec);
    // Codes are numbered separately within each event type, so the type has to be checked before
    // the code means a key.
    if (event.type != EV_KEY) {
        block.kind = PanelInputBlock::Other;
    } else if (event.code == kButtonKey) {
        block.kind = PanelInputBlock::Button;
    } else if (event.code == kTamperKey) {
        block.kind = PanelInputBlock::Tamper;
    } else {
        block.kind = PanelInputBlock::Other;
    }
    return block;
}

int HwTamperButtonEventDiscovery::eventProcessing()
{
    uint8_t bytes[kBlockSize];
    const ssize_t n = read(m_fd, bytes, sizeof bytes);
    // A failed read returns -1, which counts as 0 bytes and decodes to Short. With 24-byte events
    // a block is 48 bytes, so a read of 24 is refused too.
    const PanelInputBlock block = decodeBlock(bytes, n < 0 ? 0 : static_cast<size_t>(n));
    switch (block.kind) {
    case PanelInputBlock::Short:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Reading event file returned wrong number of bytes (%zd of %zu): not an event",
                   n, sizeof bytes);
        return 1;
    case PanelInputBlock::Button:
        buttonEventProcessing(block);
        return 0;
    case PanelInputBlock::Tamper:
        tamperEventProcessing(block);
        return 0;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Input event type %u code %u value %d is not the button or the tamper",
                   block.type, block.code, block.value);
        return 1;
    }
}

void HwTamperButtonEventDiscovery::buttonEventProcessing(const PanelInputBlock &block)
{
    if (block.value == 2) {
        return; // the key's auto-repeat while held
    }
    m_lastButton = static_cast<uint8_t>(block.value);
    // A press only stores its time; the message goes out at the release, when the length is known.
    if (block.value == 1) {
        m_pressSeconds = static_cast<uint32_t>(block.seconds);
        m_pressMicroseconds = static_cast<uint32_t>(block.microseconds);
        return;
    }
    // Whole elapsed seconds, rounded down. Pressed at 10 s 900000 us and released at 13 s 100000
    // us: 13 - 10 = 3, less one because 100000 < 900000, gives 2 for the 2.2 seconds held.
    int64_t seconds = block.seconds - static_cast<int64_t>(m_pressSeconds);
    if (block.microseconds < static_cast<int64_t>(m_pressMicroseconds)) {
        --seconds;
    }
    if (seconds < 0) {
        // The clock went back during the press: its length is unknown, and
        // a wrapped length would read as a long press (a reboot).
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Button released before it was pressed (clock set back): press dropped");
        return;
    }
    const S_Periphd_ButtonPress press{static_cast<uint32_t>(seconds)};
    publishToPeriphd(PERIPHD_CP_BUTTON_PRESS, &press, sizeof press);
}

void HwTamperButtonEventDiscovery::tamperEventProcessing(const PanelInputBlock &block)
{
    if (block.value == 2) {
        return;
    }
    m_lastTamper = static_cast<uint8_t>(block.value);
    const uint8_t tamperId = kCaseTamperId;
    // Value 1 opens and 0 closes. Both changes are sent at once, with no time measured.
    publishToPeriphd(block.value == 1 ? PERIPHD_CP_TAMPER_OPEN : PERIPHD_CP_TAMPER_CLOSE, &tamperId, sizeof tamperId);
}
