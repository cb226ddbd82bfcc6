// Cellular jamming detection: the modem's detection switched on and off
// (AT#JDRENH2), its "#JDR:" result codes read from the file the modem side
// appends to, and jamming that lasts 30 s reported to the station (TJS), the
// Sigfox manager and, when configured, the sirens; its end likewise.
#include "board_seams.h"
#include "board_time.h"
#include "boardenv.h"
#include "cellnetd.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "vtlmqttc.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

enum JammCommand : uint32_t {
    JAMM_STOP = 1,
    JAMM_START = 2,
    JAMM_EXIT = 3,
};

constexpr const char kQueue[] = "/Jamm";
constexpr const char kStartCommand[] = "AT#JDRENH2=2,45,35,100,15,70,20,30,30,90,40,1\r\n";
constexpr const char kStopCommand[] = "AT#JDRENH2=0,45,35,100,15,70,20,30,30,90,40,1\r\n";
constexpr unsigned kPriority = 28;
constexpr uint32_t kReportAfterSeconds = 30;
// A set-up the modem refused is tried again this long after (board time on a
// simulated board), until the modem takes it or another command replaces it.
constexpr uint32_t kRetrySeconds = 30;
constexpr uint32_t kSigfoxStart = LTE_NET_SIGFOX_JAMMING_START, kSigfoxEnd = LTE_NET_SIGFOX_JAMMING_END;
constexpr uint16_t kSirenStart = LTE_NET_JAMMING_STATE_START, kSirenEnd = LTE_NET_JAMMING_STATE_END;
constexpr uint32_t kCellularJamming = 2;

using Handler = int (*)();

int suspendedHandler();
int activatedHandler();

std::atomic<Handler> gHandler{nullptr};
std::atomic<bool> gExit{false};
std::atomic<bool> gJammed{false};
std::atomic<bool> gFirstReportSent{false};
std::atomic<int64_t> gStartMs{0};
mqd_t gQueue = static_cast<mqd_t>(-1);
timer_t gTimer{};
bool gTimerMade = false;
int gInotify = -1;
int gWatch = -1;
off_t gOffset = 0; // the file up to here was read
std::string gPartial;
std::thread gThread;
// The jamming thread's own: the command the modem refused (start or stop, 0
// for none) and when it is due again.
uint32_t gRetry = 0;
uint64_t gRetryAt = 0;
// The jamming thread's AT answers: the task chain reads its own answers from
// the modem state record, which a send from this thread would overwrite.
lteNetworkMngrData_s gAtState{};

std::string resultFile()
{
    return boardenv::path(JAMM_RESULT_FILE);
}

bool post(uint32_t command)
{
    if (gQueue == static_cast<mqd_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed, mq_timedsend - %s", strerror(EBADF));
        return false;
    }
    if (board_mqSendUntil(gQueue, reinterpret_cast<const char *>(&command), sizeof command, kPriority,
                          board_waitDeadline(1000)) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed, mq_timedsend - %s", strerror(errno));
        return false;
    }
    return true;
}

// Sends a set-up command from the jamming thread (one retry, 1 ms apart);
// false with the modem's answer, or what stood in for one, in cause.
bool sendSetUp(const char *command, std::string &cause)
{
    gAtState.client = plteNetworkMngrDataHandle->client;
    if (MCM_SendATCmd(&gAtState, command, 1, 1, 90000)) {
        return true;
    }
    const mcm_at_response_t &at = gAtState.at;
    cause.clear();
    if (at.valid != 0) {
        // The answer on one line, at most 200 characters of it.
        for (size_t i = 0; i < sizeof at.text && at.text[i] != '\0' && cause.size() < 200; ++i) {
            cause += at.text[i] == '\r' || at.text[i] == '\n' ? ' ' : at.text[i];
        }
        cause.erase(0, cause.find_first_not_of(' '));
        cause.erase(cause.find_last_not_of(' ') + 1);
    }
    if (cause.empty()) {
        cause = at.valid != 0 ? "an error without text" : "no valid answer from the modem";
    }
    return false;
}

void retryLater(uint32_t command)
{
    gRetry = command;
    gRetryAt = board_waitDeadline(kRetrySeconds * 1000);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Jamming detection set-up (%s) tried again in %u seconds",
               command == JAMM_START ? "start" : "stop", static_cast<unsigned>(kRetrySeconds));
}

// Waits until a descriptor is readable: poll's count, 0 when a refused
// set-up is due again first, -1 on an error. The retry's time is taken in
// slices, so that it follows board time.
int waitReadable(pollfd *fds, nfds_t count)
{
    for (;;) {
        int timeoutMs = -1;
        if (gRetry != 0) {
            const int64_t slice = board_waitSliceNs(gRetryAt);
            if (slice <= 0) {
                return 0;
            }
            timeoutMs = static_cast<int>((slice + 999999) / 1000000);
        }
        const int n = poll(fds, count, timeoutMs);
        if (n > 0) {
            return n;
        }
        if (n < 0 && errno != EINTR) {
            return -1;
        }
        if (n < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Signal interrupted waiting for descriptor, returning to wait for descriptor");
        }
    }
}

void setTimer(uint32_t seconds)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "time out after [%d] Timer id:[%d]", static_cast<int>(seconds), 0);
    if (!gTimerMade) {
        return;
    }
    itimerspec value{};
    value.it_value.tv_sec = seconds;
    if (board_timerSettime(gTimer, 0, &value, nullptr) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SetTimer");
    }
}

void NotifySigfoxProcess(uint32_t event)
{
    if (event != kSigfoxStart && event != kSigfoxEnd) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Sigfox unsupported event %d", static_cast<int>(event));
        return;
    }
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SIGFOX_MANAGER_TOPIC), 0, MOD_NAME,
                                           static_cast<uint16_t>(event), TOPIC_SIGFOX_MANAGER_TOPIC, nullptr);
    if (rc == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "sigfox process notified successful,event = [%d]", static_cast<int>(event));
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish fail %d", rc);
    }
}

void CheckJammingSirenEnabled(uint16_t event)
{
    const shared_memory_s *area = cellnetd_area();
    if (area == nullptr || area->jamming.jamming_enableSiren == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "not sending jamming multicast,siren is not activated");
        return;
    }
    if (event != kSirenStart && event != kSirenEnd) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "jamming multicast unsupported event %d", event);
        return;
    }
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MULTICAST_JAMMING_STATE), 0, MOD_NAME, event,
                                           TOPIC_MULTICAST_JAMMING_STATE, nullptr);
    if (rc == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "jamming multicast notified successful,event = [%d]", event);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish jamming multicast fail %d", rc);
    }
}

void timeoutHandler(union sigval)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "[jamm_seq_TimeoutHandler] sending first TJS after 30 seconds");
    gFirstReportSent = true;
    MESSENGER_SendTJSEvent(0, kCellularJamming, 1);
    NotifySigfoxProcess(kSigfoxStart);
    CheckJammingSirenEnabled(kSirenStart);
}

void removeWatch()
{
    if (gInotify >= 0) {
        if (gWatch >= 0 && inotify_rm_watch(gInotify, gWatch) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "inotify_rm_watch %s", strerror(errno));
        }
        if (close(gInotify) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "close %s", strerror(errno));
        }
    }
    gInotify = -1;
    gWatch = -1;
}

bool waitFileCreation(const std::string &path)
{
    for (int i = 0; i < 120; ++i) {
        struct stat info {};
        if (stat(path.c_str(), &info) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The file [%s] exists and has the size: %zu bytes", JAMM_RESULT_FILE,
                       static_cast<size_t>(info.st_size));
            return true;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The file [%s] does not exists yet", JAMM_RESULT_FILE);
        board_sleepMs(500);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
               "The file [%s] was not created in the required time (1 minute).Giving up jamming detection!",
               JAMM_RESULT_FILE);
    return false;
}

bool addWatch()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "add_inotify_watch");
    removeWatch();
    gInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (gInotify < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "inotify_init error [%s]", strerror(errno));
        return false;
    }
    const std::string path = resultFile();
    if (!waitFileCreation(path)) {
        return false;
    }
    gWatch = inotify_add_watch(gInotify, path.c_str(), IN_MODIFY);
    if (gWatch >= 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "inotify_add_watch successful");
        return true;
    }
    if (errno == ENOENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The file [%s] does not exist anymore (it was deleted). Wait for it again...",
                   JAMM_RESULT_FILE);
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "For file [%s], inotify_add_watch error :[%s]", JAMM_RESULT_FILE, strerror(errno));
    return false;
}

// Reads what the modem appended since the last read and handles its
// complete lines in order; at a start only the newest result code counts
// (the state the modem is in now).
void processFile(bool newestOnly = false)
{
    const std::string path = resultFile();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "could not open %s error: %s", JAMM_RESULT_FILE, strerror(errno));
        return;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size < gOffset) {
        gOffset = 0; // a new file
        gPartial.clear();
    }
    // The modem appends: only what came after the last read counts, line by line.
    std::string fresh;
    char buffer[512];
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, gOffset);
        if (n < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "read fail %d", errno);
            break;
        }
        if (n == 0) {
            break;
        }
        fresh.append(buffer, static_cast<size_t>(n));
        gOffset += n;
        if (fresh.size() > 65536) {
            break; // the rest at the next event
        }
    }
    close(fd);
    if (fresh.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "the file is empty");
        return;
    }
    gPartial += fresh;
    std::vector<std::string> lines;
    size_t end;
    while ((end = gPartial.find('\n')) != std::string::npos) {
        std::string line = gPartial.substr(0, end);
        gPartial.erase(0, end + 1);
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (newestOnly && line.find("#JDR:") != std::string::npos) {
            lines.assign(1, line);
        } else if (!newestOnly) {
            lines.push_back(line);
        }
    }
    for (const std::string &line : lines) {
        if (line.find("#JDR:") != std::string::npos) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "JAMM Buffer: %s", line.c_str());
            JAMM_codes_proc(line.c_str());
        } else if (!line.empty()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "the string [%s]", line.c_str());
        }
    }
    if (gPartial.size() > 1024) {
        gPartial.clear(); // no line end in sight: not a result code
    }
}

// The watch asks for modifications only; the kernel adds the overflow, the
// unmount and the watch's removal (below) of its own accord.
struct FlagText {
    uint32_t flag;
    int level;
    const char *text;
};
constexpr FlagText kFlagTexts[] = {
    {IN_ACCESS, VTLLOG_LEVEL_TRACE, "IN_ACCESS: The file was read."},
    {IN_ATTRIB, VTLLOG_LEVEL_TRACE, "IN_ATTRIB: The attributes of the file changed."},
    {IN_CLOSE_NOWRITE, VTLLOG_LEVEL_TRACE, "IN_CLOSE_NOWRITE: A file that was opened not for writing was closed."},
    {IN_CLOSE_WRITE, VTLLOG_LEVEL_TRACE, "IN_CLOSE_WRITE: A file that was opened for writing was closed."},
    {IN_CREATE, VTLLOG_LEVEL_TRACE, "IN_CREATE: "},
    {IN_DELETE, VTLLOG_LEVEL_TRACE, "IN_DELETE: "},
    {IN_DELETE_SELF, VTLLOG_LEVEL_NOTABLE, "IN_DELETE_SELF: The file or directory being monitored was deleted."},
    {IN_MODIFY, VTLLOG_LEVEL_TRACE, "IN_MODIFY: The file was modified."},
    {IN_MOVE_SELF, VTLLOG_LEVEL_TRACE, "IN_MOVE_SELF: "},
    {IN_MOVED_FROM, VTLLOG_LEVEL_TRACE, "IN_MOVED_FROM: "},
    {IN_MOVED_TO, VTLLOG_LEVEL_TRACE, "IN_MOVED_TO: "},
    {IN_OPEN, VTLLOG_LEVEL_TRACE, "IN_OPEN: "},
    {IN_UNMOUNT, VTLLOG_LEVEL_NOTABLE, "IN_UNMOUNT: "},
    {IN_Q_OVERFLOW, VTLLOG_LEVEL_WARNING, "IN_Q_OVERFLOW: "},
};

void handleEvents()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(gInotify, buffer, sizeof buffer);
        if (n <= 0) {
            return; // nothing pending is not an error
        }
        for (char *p = buffer; p < buffer + n;) {
            const inotify_event *e = reinterpret_cast<const inotify_event *>(p);
            for (const FlagText &flag : kFlagTexts) {
                if (e->mask & flag.flag) {
                    VTLLOG_EXT(flag.level, "%s", flag.text);
                }
            }
            if (e->mask & IN_IGNORED) {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "IN_IGNORED: The watch was automatically removed because the file "
                                                 "was deleted, or its filesystem was unmounted.");
                gHandler = suspendedHandler;
                (void)post(JAMM_START);
            }
            p += sizeof(inotify_event) + e->len;
        }
    }
}

// Switches the modem's detection on and watches the result-code file; a
// refused set-up is tried again later, not given up.
int startDetection()
{
    gRetry = 0;
    const std::string path = resultFile();
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        boardenv::makeFolders(path.substr(0, path.rfind('/')), 0755);
        // Not writable by everyone: whoever writes it raises alarms and sirens.
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0640);
        if (fd >= 0) {
            fchmod(fd, 0640);
            close(fd);
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The file [%s] has been created", JAMM_RESULT_FILE);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot create file [%s],[%s]", JAMM_RESULT_FILE, strerror(errno));
        }
    }
    gOffset = 0;
    gPartial.clear();
    std::string cause;
    if (!sendSetUp(kStartCommand, cause)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "AT command [%s],to enable jamming detection failed", "AT#JDRENH2=2");
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The modem refused to enable jamming detection: [%s]", cause.c_str());
        retryLater(JAMM_START);
        return 0;
    }
    if (!addWatch()) {
        retryLater(JAMM_START); // the reason is logged
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "JAMMING detection started successful");
    processFile(true);
    gHandler = activatedHandler;
    return 0;
}

// Switches the modem's detection off; true when the modem took it. A refused
// stop leaves detection running and is tried again later.
bool stopDetection()
{
    gRetry = 0;
    std::string cause;
    if (sendSetUp(kStopCommand, cause)) {
        gHandler = suspendedHandler;
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The modem refused to disable jamming detection: [%s]", cause.c_str());
    retryLater(JAMM_STOP);
    return false;
}

// A command ends the tries of a refused set-up that asked for the opposite:
// a stop ends the tries of a refused start, and a start those of a stop.
void replaceRetry(uint32_t command)
{
    if (gRetry != 0 && gRetry != command) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The refused %s of jamming detection is not tried again",
                   gRetry == JAMM_START ? "start" : "stop");
        gRetry = 0;
    }
}

// The refused set-up whose time has come, in whichever state.
int retryDue()
{
    if (gRetry == JAMM_START) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Trying again to enable jamming detection");
        return startDetection();
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Trying again to disable jamming detection");
    (void)stopDetection();
    return 0;
}

// The command the queue holds; false (errno set) when none can be read.
bool receiveCommand(uint32_t &command)
{
    char message[8];
    ssize_t n;
    do {
        n = mq_receive(gQueue, message, sizeof message, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < static_cast<ssize_t>(sizeof command)) {
        return false;
    }
    std::memcpy(&command, message, sizeof command);
    return true;
}

int suspendedHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[IN]");
    removeWatch();
    setTimer(0);
    gJammed = false;
    gFirstReportSent = false;
    pollfd fd{static_cast<int>(gQueue), POLLIN, 0};
    const int n = waitReadable(&fd, 1);
    if (n == 0) {
        return retryDue();
    }
    uint32_t command = 0;
    if (n < 0 || !receiveCommand(command)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mq_receive error %s", strerror(errno));
        return 1;
    }
    switch (command) {
    case JAMM_START:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "JAMM START command received");
        return startDetection();
    case JAMM_EXIT:
        gExit = true;
        return 1;
    case JAMM_STOP:
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Stop jamming detection received");
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Detection is already disabled.Only START command supported in this state");
        replaceRetry(command);
        return 0;
    default:
        return 0;
    }
}

int activatedHandler()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[IN]");
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Waiting for commands [STOP or EXIT] and jamm codes...");
    pollfd fds[2] = {{static_cast<int>(gQueue), POLLIN, 0}, {gInotify, POLLIN, 0}};
    const int n = waitReadable(fds, gInotify >= 0 ? 2 : 1);
    if (n < 0) {
        return 1;
    }
    if (n == 0) {
        return retryDue();
    }
    bool checkFile = gInotify >= 0 && (fds[1].revents & POLLIN) != 0;
    if (fds[0].revents & POLLIN) {
        uint32_t command = 0;
        if (!receiveCommand(command)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mq_receive %s", strerror(errno));
            return 1;
        }
        switch (command) {
        case JAMM_STOP:
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "JAMM STOP command received");
            if (stopDetection()) {
                return 0;
            }
            checkFile = gInotify >= 0; // a failed stop: detection goes on
            break;
        case JAMM_EXIT:
            gExit = true;
            return 1;
        case JAMM_START:
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Start jamming detection received");
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       "Jamming detection is already active.Only STOP command supported in this state");
            replaceRetry(command);
            break;
        default:
            break;
        }
    }
    if (checkFile) {
        VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "File descriptor readable");
        handleEvents();
        processFile();
    }
    return 0;
}

void jammThread()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[IN]");
    for (;;) {
        const Handler handler = gHandler.load();
        if (handler == nullptr || gExit) {
            break;
        }
        const int rc = handler();
        if (rc != 0 && !gExit) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "JAMM error: %s", cellnetd_errorText(rc > 40 ? 100 : rc));
            gHandler = suspendedHandler;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Exiting jamming thread...");
}

} // namespace

void JAMM_codes_proc(const char *text)
{
    if (std::strstr(text, "#JDR: OPERATIVE") == nullptr) {
        if (std::strstr(text, "#JDR: JAMMED") != nullptr && !gJammed) {
            gJammed = true;
            gStartMs = static_cast<int64_t>(board_monotonicMs());
            setTimer(kReportAfterSeconds);
            // Said once its start is taken and its report's timer runs.
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "jamming detected");
        }
        return;
    }
    if (!gJammed) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "jamming ended");
    gJammed = false;
    setTimer(0);
    if (!gFirstReportSent) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Jamming was active less than 30 seconds,no TJS/Sigfox/Siren will be sent");
        return;
    }
    const int64_t seconds = (static_cast<int64_t>(board_monotonicMs()) - gStartMs) / 1000;
    if (seconds < 60) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "sending final TJS with time status in minutes: 1");
        MESSENGER_SendTJSEvent(1, kCellularJamming, 1);
    } else {
        const int minutes = static_cast<int>(seconds / 60);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "jamming ended,sending TJS with time status in minutes %d", minutes);
        MESSENGER_SendTJSEvent(1, kCellularJamming, static_cast<uint32_t>(minutes));
    }
    NotifySigfoxProcess(kSigfoxEnd);
    CheckJammingSirenEnabled(kSirenEnd);
    gFirstReportSent = false;
}

bool init_jamming_detection()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[IN]");
    gExit = false;
    gRetry = 0;
    gJammed = false;
    gFirstReportSent = false;
    mq_unlink(boardenv::ipcName(kQueue).c_str());
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = timeoutHandler;
    if (board_timerCreate(CLOCK_REALTIME, &event, &gTimer) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed when trying to create timer \n");
        return false;
    }
    gTimerMade = true;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "jamm internal timer id is:[0x%lx]", reinterpret_cast<unsigned long>(gTimer));
    // Private to the process: the broker callback posts, the thread reads.
    gQueue = boardenv::recreateQueue(kQueue, 5, sizeof(uint32_t), 0);
    if (gQueue == static_cast<mqd_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mq_open - %s", strerror(errno));
        return false;
    }
    const shared_memory_s *area = cellnetd_area();
    bool posted;
    if (area != nullptr && area->jamming.jamming_cellularJammingDetection != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Jamming detection requested from settings.Activating jamming detection..");
        gHandler = suspendedHandler;
        posted = post(JAMM_START);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Jamming detection not requested from settings.Deactivating jamming "
                                         "detection if already activated");
        gHandler = activatedHandler;
        posted = post(JAMM_STOP);
    }
    try {
        gThread = std::thread(jammThread);
    } catch (const std::system_error &) {
        return false;
    }
    return posted;
}

void deinit_jamming_detection()
{
    (void)post(JAMM_EXIT);
    if (gThread.joinable()) {
        gThread.join();
    }
    removeWatch();
    if (gQueue != static_cast<mqd_t>(-1)) {
        mq_close(gQueue);
        mq_unlink(boardenv::ipcName(kQueue).c_str());
        gQueue = static_cast<mqd_t>(-1);
    }
    if (gTimerMade) {
        board_timerDelete(gTimer);
        gTimerMade = false;
    }
    gHandler = nullptr;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "deinit_jamming_detection successful");
}

bool start_jamming_detection()
{
    return post(JAMM_START);
}

bool stop_jamming_detection()
{
    return post(JAMM_STOP);
}
