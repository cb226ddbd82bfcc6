/*
 * Answers the board's C functions from scripted values instead of hardware. Their calls go through
 * answerCall, which picks the result, stamps the time and logs the call in the process and, on a
 * simulated board, in a file. The ADC, GPIO and version functions first fetch a reading through
 * readingOf and hand it over when the result is 0. Keypad events wait in a queue, filled by the
 * process itself or from a board file, until read_keypad_events takes them out. Results, readings
 * and the call log share g_mutex, the queue and its file offset g_keypadMutex; answerCall locks
 * the non-recursive g_mutex itself, so its caller must not hold it.
 */
#include "zepboard.h"

#include "board_seams.h"
#include "boardenv.h"
#include "zepboard_testing.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zepboard {

namespace {

// Never destroyed: a program's detached threads (the panel buttons' reader)
// call the board while the process exits.
std::mutex &g_mutex = *new std::mutex;
// Results by function name, guarded by g_mutex. An entry of 0 still counts as set and hides the
// board file's line; clearResults brings the file back into play.
std::map<std::string, int> &g_results = *new std::map<std::string, int>;
// The newest kCallsKept calls: a running frontd sets its LEDs about 150 times
// a second for as long as it runs.
std::deque<Call> &g_calls = *new std::deque<Call>;
// Readings by name, guarded by g_mutex and kept apart from the results: clearResults leaves them
// in place.
std::map<std::string, long> &g_readings = *new std::map<std::string, long>;

// The value the board file gives name ("<name> <integer>", the last such
// line), if it gives one within [low, high].
bool scriptedValueInBoardFile(const std::string &name, long long low, long long high, long long &value)
{
    if (!boardenv_isSimulated()) {
        return false;
    }
    std::ifstream in(boardenv::path(kResultsPath));
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        // Without a '#', find gives npos and substr keeps the whole line. A line that is all
        // comment leaves no words and is skipped below.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word, text;
        if (!(words >> word >> text) || word != name) {
            continue;
        }
        char *end = nullptr;
        errno = 0;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        // The whole word must be a number in range: "seven" stops at its first letter and
        // 99999999999 exceeds INT_MAX for a result, so neither counts. Such a line does not cancel
        // a valid earlier one for the same name.
        if (*end == '\0' && errno == 0 && v >= low && v <= high) {
            value = v; // the last line for a name wins
            found = true;
        }
    }
    return found;
}

// The result the board file gives function, if it gives one.
bool scriptedInBoardFile(const std::string &function, int &result)
{
    long long value = 0;
    if (!scriptedValueInBoardFile(function, INT_MIN, INT_MAX, value)) {
        return false;
    }
    result = static_cast<int>(value);
    return true;
}

// Called by answerCall with g_mutex held, so the lines of one process stand in the file in the
// order of its calls. A log that cannot be written is passed over and the board call still gets
// its result.
void appendToBoardFile(const Call &call)
{
    std::string file = boardenv::path(kCallLogPath);
    std::string folder = file.substr(0, file.rfind('/'));
    // Creates the last folder level if it is not there yet; EEXIST is the usual case after the
    // first call.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return;
    }
    std::string line = call.function + "\t" + call.arguments + "\t" + std::to_string(call.result) + "\t" +
                       std::to_string(call.atMs) + "\n";
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t n = write(fd, line.data(), line.size()); // one write: lines of processes do not mix
        (void)n;
        close(fd);
    }
}

} // namespace

void setResult(const std::string &function, int result)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_results[function] = result;
}

void clearResults()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_results.clear();
}

void setReading(const std::string &reading, long value)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_readings[reading] = value;
}

void clearReadings()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_readings.clear();
}

namespace {

// A reading set in this process, else the board file's, else 0.
long readingOf(const std::string &reading)
{
    {
        // The lock ends with this block, before the board file is read, and is free again when the
        // caller goes on to answerCall.
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_readings.find(reading);
        if (it != g_readings.end()) {
            return it->second;
        }
    }
    // Stays 0 when the file has no valid line for the reading, which gives the default.
    long long value = 0;
    scriptedValueInBoardFile(reading, LONG_MIN, LONG_MAX, value);
    return static_cast<long>(value);
}

} // namespace

namespace {

// Outside g_mutex, hence atomic. clearResults and clearReadings do not reset it, so a test that
// switches the amplifier on has to switch it off again.
std::atomic<int> g_amplifier{0};

// Reads back the argument text that set_zep_led builds: "22, 1" gives led 22 and on 1. The two
// formats must change together, or the LED histories come out empty.
bool parseLed(const std::string &arguments, int &led, int &on)
{
    return std::sscanf(arguments.c_str(), "%d, %d", &led, &on) == 2;
}

} // namespace

std::vector<LedChange> ledHistory()
{
    std::vector<LedChange> out;
    // Works on the copy that calls() returns, so g_mutex is not held while the arguments are
    // parsed.
    for (const Call &c : calls()) {
        int led = 0, on = 0;
        if (c.function == "set_zep_led" && parseLed(c.arguments, led, on)) {
            out.push_back({c.atMs, led, on});
        }
    }
    return out;
}

std::vector<Call> callsOf(const std::string &callLog)
{
    std::vector<Call> out;
    std::ifstream in(callLog);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Call call;
        std::string result, at;
        // Empty arguments are a valid field: "init_zep_board\t\t0\t5" yields four fields, the
        // second one empty. A line with fewer fields, such as one cut off before its time, is
        // skipped.
        if (!std::getline(fields, call.function, '\t') || !std::getline(fields, call.arguments, '\t') ||
            !std::getline(fields, result, '\t') || !std::getline(fields, at, '\t')) {
            continue;
        }
        call.result = std::atoi(result.c_str());
        call.atMs = std::strtoull(at.c_str(), nullptr, 10);
        out.push_back(call);
    }
    return out;
}

std::vector<LedChange> ledHistoryOf(const std::string &callLog)
{
    std::vector<LedChange> out;
    for (const Call &c : callsOf(callLog)) {
        int led = 0, on = 0;
        if (c.function == "set_zep_led" && parseLed(c.arguments, led, on)) {
            out.push_back({c.atMs, led, on});
        }
    }
    return out;
}

// Returns a copy, oldest call first, which stays valid while other threads go on logging.
std::vector<Call> calls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::vector<Call>(g_calls.begin(), g_calls.end());
}

void clearCalls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
}

int answerCall(const std::string &function, const std::string &arguments)
{
    // Held to the end, file append included, so the time stamps, the kept calls and the file's
    // lines follow one order across threads.
    std::lock_guard<std::mutex> lock(g_mutex);
    Call call{function, arguments, 0, board_monotonicMs()};
    auto it = g_results.find(function);
    if (it != g_results.end()) {
        call.result = it->second;
    } else {
        // Leaves call.result at its initial 0 when the file gives nothing for the function.
        scriptedInBoardFile(function, call.result);
    }
    g_calls.push_back(call);
    // One call came in, so dropping one is enough to be back at kCallsKept.
    if (g_calls.size() > kCallsKept) {
        g_calls.pop_front();
    }
    if (boardenv_isSimulated()) {
        appendToBoardFile(call);
    }
    return call.result;
}

} // namespace zepboard

extern "C" int init_zep_board(void)
{
    return zepboard::answerCall("init_zep_board", "");
}

extern "C" int reset_rf1(int level)
{
    return zepboard::answerCall("reset_rf1", std::to_string(level));
}

extern "C" int set_zep_led(int led, int on)
{
    return zepboard::answerCall("set_zep_led", std::to_string(led) + ", " + std::to_string(on));
}

extern "C" int get_speaker_zep_amp(int *state)
{
    const int on = zepboard::g_amplifier.load();
    if (state != nullptr) {
        *state = on;
    }
    return zepboard::answerCall("get_speaker_zep_amp", std::to_string(on));
}

extern "C" int set_speaker_zep_amp(int on)
{
    // The state is stored as 0 or 1 while the log keeps the argument as given: 5 is stored as 1
    // and logged as "5". A scripted error changes the return value, not the stored state.
    zepboard::g_amplifier.store(on != 0 ? 1 : 0);
    return zepboard::answerCall("set_speaker_zep_amp", std::to_string(on));
}

// ---- Board inputs and outputs ------------------------------------------------------------------

extern "C" int get_adc(int channel, unsigned int *value)
{
    // The reading is fetched before the call is logged; both steps lock g_mutex, one after the
    // other.
    const long reading = zepboard::readingOf("adc." + std::to_string(channel));
    const int result = zepboard::answerCall("get_adc", std::to_string(channel));
    // On an error *value keeps what the caller had in it, so a test can see that nothing was
    // handed back.
    if (value != nullptr && result == 0) {
        *value = static_cast<unsigned int>(reading);
    }
    return result;
}

extern "C" int gpio_get_value(int gpio, int *value)
{
    const long reading = zepboard::readingOf("gpio." + std::to_string(gpio));
    const int result = zepboard::answerCall("gpio_get_value", std::to_string(gpio));
    if (value != nullptr && result == 0) {
        *value = reading != 0 ? 1 : 0;
    }
    return result;
}

extern "C" int gpio_set_direction_value(int gpio, int direction, int value)
{
    const int result =
        zepboard::answerCall("gpio_set_direction_value",
                             std::to_string(gpio) + ", " + std::to_string(direction) + ", " + std::to_string(value));
    // Just a successful output setting changes the level. For an input, value is the pull (2 means
    // none), so the earlier reading stays. The level set here takes precedence over the board
    // file's "gpio.<number>" line until clearReadings.
    if (result == 0 && direction == 1) {
        zepboard::setReading("gpio." + std::to_string(gpio), value != 0 ? 1 : 0);
    }
    return result;
}

extern "C" int read_hw_ver(unsigned char *version)
{
    const long reading = zepboard::readingOf("hw_ver");
    const int result = zepboard::answerCall("read_hw_ver", "");
    // The cast keeps the low eight bits of the reading, here and in read_model_revision: a
    // scripted 300 arrives as 44.
    if (version != nullptr && result == 0) {
        *version = static_cast<unsigned char>(reading);
    }
    return result;
}

extern "C" int read_model_revision(unsigned char *revision)
{
    const long reading = zepboard::readingOf("model_revision");
    const int result = zepboard::answerCall("read_model_revision", "");
    if (revision != nullptr && result == 0) {
        *revision = static_cast<unsigned char>(reading);
    }
    return result;
}

// ---- Keypad and service port --------------------------------------------------------------------

namespace zepboard {

namespace {

std::mutex &g_keypadMutex = *new std::mutex; // never destroyed, as above
std::vector<uint8_t> &g_keypadQueue = *new std::vector<uint8_t>;
// Counts bytes, which are also events, and is guarded by g_keypadMutex. It relies on the file just
// growing: if the file were cut short, new events would stay unread until it passed this offset
// again.
long g_keypadFileOffset = 0;     // what this process has read of the board file
std::atomic<int> g_miniUsb{-1};  // -1: not set in this process
std::atomic<int> g_keypadFd{-1}; // the input device the board library was given

// Moves the board file's unread bytes into the queue (the caller holds the lock).
void takeBoardFileEvents()
{
    if (!boardenv_isSimulated()) {
        return;
    }
    const std::string path = boardenv::path(kKeypadEventsPath);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // No file is no key yet; one this process may not read loses every
        // key press, which must not pass unseen (said once).
        static std::atomic<bool> told{false};
        if (access(path.c_str(), F_OK) == 0 && !told.exchange(true)) {
            std::fprintf(stderr, "zepboard: cannot read the keypad file %s: %s\n", path.c_str(), std::strerror(errno));
        }
        return;
    }
    // The file is opened afresh at each call, so reading resumes at the offset: with 2 bytes
    // already taken from a file of 3, one event is queued and the offset becomes 3.
    in.seekg(g_keypadFileOffset);
    char byte = 0;
    while (in.get(byte)) {
        g_keypadQueue.push_back(static_cast<uint8_t>(byte));
        ++g_keypadFileOffset;
    }
}

// Appends v lowest byte first, whatever the host's own byte order: 0x01020304 becomes 04 03 02 01.
void put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

void put16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

} // namespace

void queueKeypadEvents(const std::vector<uint8_t> &events)
{
    std::lock_guard<std::mutex> lock(g_keypadMutex);
    g_keypadQueue.insert(g_keypadQueue.end(), events.begin(), events.end());
}

size_t keypadEventsPending()
{
    std::lock_guard<std::mutex> lock(g_keypadMutex);
    return g_keypadQueue.size();
}

bool announceKeypadEvents(const std::vector<uint8_t> &events, const std::string &devicePath,
                          const std::vector<uint8_t> &inputEvents)
{
    // Held over both the queueing and the device write. A reader woken by the announcement waits
    // for this lock in keypad_interrupt_asserted or read_keypad_events and then finds the events
    // queued.
    std::lock_guard<std::mutex> lock(g_keypadMutex);
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of blocking with
    // the lock held. Nothing has been queued at that point.
    const int fd = open(devicePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    g_keypadQueue.insert(g_keypadQueue.end(), events.begin(), events.end());
    const ssize_t n = write(fd, inputEvents.data(), inputEvents.size());
    close(fd);
    return n == static_cast<ssize_t>(inputEvents.size());
}

bool announceBoardKeypadEvents(const std::vector<uint8_t> &events, const std::string &devicePath,
                               const std::vector<uint8_t> &inputEvents)
{
    // A file this call creates gets its folder's owner: the board's programs
    // run as the board's user and must read what a tool run as root wrote.
    const std::string path = boardenv::path(kKeypadEventsPath);
    // O_EXCL tells a file created by this call from one that was already there; just a new one has
    // its owner changed. Mode 0600 makes that owner decisive for who can read the keys.
    int file = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file >= 0 && geteuid() == 0) {
        struct stat folder {};
        const std::string parent = path.substr(0, path.find_last_of('/'));
        if (stat(parent.empty() ? "/" : parent.c_str(), &folder) != 0 ||
            fchown(file, folder.st_uid, folder.st_gid) != 0) {
            close(file);
            // A file left with the wrong owner would be taken as existing by the next call and
            // stay unreadable to the board's user, so it is removed and the next call can start
            // over.
            unlink(path.c_str());
            return false;
        }
    } else if (file < 0 && errno == EEXIST) {
        file = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (file < 0) {
        return false;
    }
    // The events go into the file before the announcement goes to the device, so a program woken
    // by the announcement can already find them.
    const bool stored = write(file, events.data(), events.size()) == static_cast<ssize_t>(events.size());
    close(file);
    const int fd = open(devicePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool announced =
        write(fd, inputEvents.data(), inputEvents.size()) == static_cast<ssize_t>(inputEvents.size());
    close(fd);
    return stored && announced;
}

void setMiniUsbConnected(bool connected)
{
    g_miniUsb = connected ? 1 : 0;
}

// Builds the bytes one by one rather than from the host's struct input_event, whose time fields
// are wider on 64-bit systems. One event is 4 + 4 + 2 + 2 + 4 = 16 bytes, the pair 32.
std::vector<uint8_t> inputEventPair(uint32_t seconds, uint32_t microseconds, uint16_t type, uint16_t code,
                                    int32_t value)
{
    std::vector<uint8_t> out;
    put32(out, seconds);
    put32(out, microseconds);
    put16(out, type);
    put16(out, code);
    put32(out, static_cast<uint32_t>(value));
    put32(out, seconds);
    put32(out, microseconds);
    put16(out, 0); // EV_SYN
    put16(out, 0);
    put32(out, 0);
    return out;
}

} // namespace zepboard

extern "C" int init_zep_keypad(int fd)
{
    zepboard::g_keypadFd = fd;
    // Logs the word "fd" for a valid descriptor, so the log does not depend on which number the
    // process happened to get.
    return zepboard::answerCall("init_zep_keypad", fd >= 0 ? "fd" : "-1");
}

extern "C" int keypad_interrupt_asserted(int *asserted)
{
    int pending = 0;
    {
        std::lock_guard<std::mutex> lock(zepboard::g_keypadMutex);
        zepboard::takeBoardFileEvents();
        pending = zepboard::g_keypadQueue.empty() ? 0 : 1;
        // The interrupt reaches the board library with its input event: not
        // while that event is still unread on the device.
        int unread = 0;
        const int fd = zepboard::g_keypadFd.load();
        // FIONREAD gives the bytes still waiting on the device, for example 32 for an unread event
        // pair. If no device was set or the query fails, the queue alone decides.
        if (pending != 0 && fd >= 0 && ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) {
            pending = 0;
        }
    }
    if (asserted != nullptr) {
        *asserted = pending;
    }
    // Logged after g_keypadMutex is released, so this file's two mutexes are not held together
    // here; read_keypad_events does the same.
    return zepboard::answerCall("keypad_interrupt_asserted", std::to_string(pending));
}

extern "C" int read_keypad_events(unsigned char *buffer, int *count)
{
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(zepboard::g_keypadMutex);
        zepboard::takeBoardFileEvents();
        // Takes the oldest events first and leaves the rest for the next call: 10 queued events
        // come out as 8, then 2. With a null buffer they are counted and removed all the same.
        while (n < ZEP_KEYPAD_EVENTS_MAX && static_cast<size_t>(n) < zepboard::g_keypadQueue.size()) {
            if (buffer != nullptr) {
                buffer[n] = zepboard::g_keypadQueue[static_cast<size_t>(n)];
            }
            ++n;
        }
        zepboard::g_keypadQueue.erase(zepboard::g_keypadQueue.begin(), zepboard::g_keypadQueue.begin() + n);
    }
    if (count != nullptr) {
        *count = n;
    }
    return zepboard::answerCall("read_keypad_events", std::to_string(n));
}

extern "C" int parse_key_event(unsigned char event, int *pressed, int *code)
{
    // For example, 0x96 is a press of key code 22 and 0x16 its release. The log shows the event in
    // decimal, so the press appears as "150".
    if (pressed != nullptr) {
        *pressed = (event & 0x80) != 0 ? 1 : 0;
    }
    if (code != nullptr) {
        *code = event & 0x7F;
    }
    return zepboard::answerCall("parse_key_event", std::to_string(event));
}

extern "C" int usb_minib_connected(int *connected)
{
    int state = zepboard::g_miniUsb.load();
    // Not set in this process, so the board file is asked; state stays 0, unplugged, when it has
    // no valid line. After setMiniUsbConnected the file is no longer consulted.
    if (state < 0) {
        state = 0;
        zepboard::scriptedInBoardFile("usb_minib_state", state);
    }
    if (connected != nullptr) {
        *connected = state != 0 ? 1 : 0;
    }
    return zepboard::answerCall("usb_minib_connected", std::to_string(state != 0 ? 1 : 0));
}

extern "C" int usb_minib_power(int on)
{
    return zepboard::answerCall("usb_minib_power", std::to_string(on));
}
