// Start-up, the command topic "Process/LTE_NET_TOPIC", the supervisor queue,
// the connectivity watchdog and the client cycle.
#include "board_seams.h"
#include "board_time.h"
#include "boardenv.h"
#include "cellnetd.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "program_commands.h"
#include "security_vtl.h"
#include "shmem_cellular.h"
#include "vtlmqttc.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Turns broker messages into work for a single modem loop. A message is matched by topic and
// command in a table, and many handlers only post a 4-byte code on the supervisor queue, where
// LTE_monitor picks it up; a few act directly, such as the clock update. Connectivity failures
// feed a watchdog which, behind its own mutex, asks for airplane mode or a full reboot through the
// same queue. cellnetd_start opens the queue before records are taken, and cellnetd_clientCycle
// then runs the task chain for one modem client until no task is left.
lteNetworkMngrData_s gState{};
config_param gConfig{};

// The connectivity watchdog, under its mutex.
struct Watchdog {
    // Zero means no series of failures is open, and the next failure starts one. Above zero it is
    // the escalation step; the window after each step lasts five minutes times this number.
    uint32_t failures = 0; // n
    // Sum of the windows given so far in the series: 5, 15, 30, 50, 75 and so on. With MQTT over
    // Wi-Fi it is compared with the configured hours.
    long minutes = 0;      // accumulated
    // Failures of kind 0 are counted here, other kinds in socket. Both are only logged, and the
    // failure that opens a series is in neither.
    uint32_t resolved = 0;
    uint32_t socket = 0;
    long lastStamp = 0; // monotonic seconds
    long windowMinutes = 0;
};
pthread_mutex_t gWdMutex = PTHREAD_MUTEX_INITIALIZER;
Watchdog gWd;

constexpr int kSimWaitPolls = 2; // sim_wait_to_sec

int lockWdMutex()
{
    const int rc = pthread_mutex_lock(&gWdMutex);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error locking watchdog mutex: %d", rc);
        return -1;
    }
    return 0;
}

int unlockWdMutex()
{
    const int rc = pthread_mutex_unlock(&gWdMutex);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error unlocking watchdog mutex: %d", rc);
        return -1;
    }
    return 0;
}

// The index counts 4-byte words, not bytes, and the copy avoids a misaligned read. Nothing is
// checked here: the record must hold index * 4 + 4 bytes, which the length column of the command
// tables ensures for the handlers below.
uint32_t word(const program::Received &m, size_t index)
{
    uint32_t value = 0;
    std::memcpy(&value, m.record.data + index * 4, sizeof value);
    return value;
}

void notify(uint32_t code)
{
    (void)LTE_send_notification(code);
}

// ---- Process/LTE_NET_TOPIC --------------------------------------------------------------

void onJamming(const program::Received &m)
{
    const bool queued = m.record.data[0] != 0 ? start_jamming_detection() : stop_jamming_detection();
    const uint8_t answer = queued ? 1 : 0;
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MESSENG_TOPIC), sizeof answer, MOD_NAME,
                            LTE_NET_ANSWER_JAMMING_DETECTION, TOPIC_MESSENG_TOPIC, &answer);
}
void onSignalQuality(const program::Received &)
{
    notify(SUPERVISOR_SIGNAL_QUALITY);
}
void onApnChanged(const program::Received &)
{
    notify(SUPERVISOR_VOLTE_APN);
}
void onVolteStatus(const program::Received &)
{
    notify(SUPERVISOR_VOLTE_STATUS_AND_INI);
}
void onCommInfo(const program::Received &m)
{
    handlePosesoCsCommands(word(m, 0), word(m, 1));
}
void onSimNumber(const program::Received &)
{
    handleSimPhoneNumberUpdate();
}
void onTimeChecked(const program::Received &)
{
    notify(SUPERVISOR_NETWORK_TIME_OFF);
}
// The payload need not be terminated: at most LTE_NET_LOCAL_TIME_SIZE bytes go into a zeroed
// buffer that is one byte longer, so the text always ends. Its form is checked later, in
// UpdateTelitClock.
void onLocalTime(const program::Received &m)
{
    char text[LTE_NET_LOCAL_TIME_SIZE + 1] = {};
    std::memcpy(text, m.record.data,
                m.record.length < LTE_NET_LOCAL_TIME_SIZE ? m.record.length : LTE_NET_LOCAL_TIME_SIZE);
    (void)UpdateTelitClock(text);
}
void onBannedNetworks(const program::Received &)
{
    notify(SUPERVISOR_BANNED_NETWORKS);
}
void onDisconnect(const program::Received &)
{
    notify(SUPERVISOR_DEREGISTER);
}
void onWatchdogFailure(const program::Received &m)
{
    cellnetd_watchdogFailure(word(m, 0));
}
void onWatchdogSucceeded(const program::Received &m)
{
    cellnetd_watchdogReset(word(m, 0));
}
void onWatchdogSms(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "WD_SMS_IN_PROGRESS: %d", static_cast<int>(word(m, 0)));
}
void onSeenNetworks(const program::Received &)
{
    notify(SUPERVISOR_SEEN_NETWORKS);
}
void ignored(const program::Received &) {}

constexpr uint32_t kAny = 0xFFFFFFFFu;

// The second column is the least payload length for the handler, so it must grow with what the
// handler reads: 8 for the two words of onCommInfo, 4 for one word, 1 where the first byte is
// used.
const program::CommandRow kLteCommands[] = {
    {LTE_NET_CMD_JAMMING_DETECTION, 1, kAny, onJamming},
    {LTE_NET_CMD_SIGNAL_QUALITY, 0, kAny, onSignalQuality},
    {LTE_NET_CMD_APN_CHANGED, 0, kAny, onApnChanged},
    {LTE_NET_CMD_UPDATE_VOLTE_STATUS, 0, kAny, onVolteStatus},
    {LTE_NET_CMD_COMM_INFO_LOG, 8, kAny, onCommInfo},
    {LTE_NET_CMD_SIM_NUMBER_CHANGED, 0, kAny, onSimNumber},
    {LTE_NET_CMD_POSESA_TIME_CHECKED, 0, kAny, onTimeChecked},
    {LTE_NET_CMD_SET_LOCAL_TIME, 1, kAny, onLocalTime},
    {LTE_NET_CMD_CHECK_BANNED_NETWORKS, 0, kAny, onBannedNetworks},
    {LTE_NET_CMD_DISCONNECT, 0, kAny, onDisconnect},
    {LTE_NET_CMD_WATCHDOG_FAILED, 4, kAny, onWatchdogFailure},
    {LTE_NET_CMD_WATCHDOG_SUCCEEDED, 4, kAny, onWatchdogSucceeded},
    {LTE_NET_CMD_WATCHDOG_SMS, 4, kAny, onWatchdogSms},
    {LTE_NET_CMD_SEEN_NETWORKS_PERIOD, 0, kAny, onSeenNetworks},
};

// Command 1, other codes and short records are dropped without a line.
const program::CommandTable kLteTable = program::commandTable("Process/LTE_NET_TOPIC", kLteCommands, ignored, ignored);

// ---- Multicast/SECURITY_UPDATE_STATE ------------------------------------------------------

constexpr uint32_t kPanicPartition = 7;
constexpr uint32_t kUpdateAlarm = 5;

// Word 0 is the partition and word 1 the kind of update. While registered, {7, 5} asks for the
// VoLTE status and an INI, {2, 5} for the status alone, and {7, 4} does nothing.
void onSecurityState(const program::Received &m)
{
    if (word(m, 1) != kUpdateAlarm) {
        return;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr || area->noDBParameters._isCellularRegistered == 0) {
        return;
    }
    notify(word(m, 0) == kPanicPartition ? SUPERVISOR_VOLTE_STATUS_AND_INI : SUPERVISOR_VOLTE_STATUS);
}

const program::CommandRow kSecurityCommands[] = {
    {1, 8, kAny, onSecurityState},
};
const program::CommandTable kSecurityTable =
    program::commandTable("Multicast/SECURITY_UPDATE_STATE", kSecurityCommands, ignored, ignored);

const char kBanner[] = "=======================================================\n";

} // namespace

// The objects themselves are private to this unit; other units reach the one state and the one
// configuration through these pointers.
lteNetworkMngrData_s *plteNetworkMngrDataHandle = &gState;
config_param *pConfig_paramhndle = &gConfig;
char MOD_NAME[MOD_NAME_SIZE] = "";

const program::CommandTable &cellnetd_commandTable()
{
    return kLteTable;
}

const program::CommandTable &cellnetd_securityTable()
{
    return kSecurityTable;
}

// Topics that are subscribed but have no table end in the default branch, so a new topic needs
// both a subscription in cellnetd_start and a case here.
void cellnetd_onBrokerMessage(const program::Received &message)
{
    switch (message.record.topicId) {
    case TOPIC_LTE_NET_TOPIC:
        program::dispatch(kLteTable, message);
        break;
    case TOPIC_MULTICAST_SECURITY_UPDATE_STATE:
        program::dispatch(kSecurityTable, message);
        break;
    default:
        break; // nothing is handled on "Process/ALL"
    }
}

void cellnetd_indicate(uint16_t state)
{
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_FRONTD_TOPIC), sizeof state, MOD_NAME, 0, TOPIC_FRONTD_TOPIC,
                            &state);
}

// Puts one code on the supervisor queue without ever blocking, so it may be called from broker
// handlers and with the watchdog mutex held. False means the event is lost: nothing is kept for a
// later try.
bool LTE_send_notification(uint32_t code)
{
    const mqd_t queue = plteNetworkMngrDataHandle->supervisorQueue;
    mq_attr attributes{};
    if (mq_getattr(queue, &attributes) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mq_getattr [%s]", strerror(errno));
        return false;
    }
    // An early test for a full queue. Another sender can still take the last place after it, which
    // is why the send below has its own deadline and error branch.
    if (attributes.mq_curmsgs >= attributes.mq_maxmsg) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Failed to send notification ");
        return false;
    }
    // Messages have one fixed size: the code lies in the first four bytes in native byte order and
    // the rest is zero. LTE_monitor and the drain in LTE_datcall read it back with the same copy.
    char message[SUPERVISOR_QUEUE_MESSAGE_SIZE] = {};
    std::memcpy(message, &code, sizeof code);
    // Never waits: a deadline already passed.
    const timespec past{0, 0};
    if (mq_timedsend(queue, message, sizeof message, 0, &past) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Failed to send notification mq_send %d", errno);
        return false;
    }
    return true;
}

// Compares the text with a pattern in which 9 stands for a digit and + for either sign.
// "24/05/17,13:45:00+08" has the 20 characters needed and passes; one character more or less
// fails. Only the shape is tested, not the range of the numbers.
bool LTE_isModemClockText(const char *text)
{
    // yy/MM/dd,hh:mm:ss±zz
    static const char kForm[] = "99/99/99,99:99:99+99";
    if (text == nullptr || std::strlen(text) != sizeof kForm - 1) {
        return false;
    }
    for (size_t i = 0; i < sizeof kForm - 1; ++i) {
        const char c = text[i];
        switch (kForm[i]) {
        case '9':
            // isdigit is undefined for negative values, which a plain char can hold for bytes
            // above 127, hence the cast.
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                return false;
            }
            break;
        case '+':
            if (c != '+' && c != '-') {
                return false;
            }
            break;
        default:
            if (c != kForm[i]) {
                return false;
            }
        }
    }
    return true;
}

// The pattern test has to come before the command is built: it keeps quotes and line ends out,
// which would otherwise close the string or begin a second command.
bool UpdateTelitClock(const char *text)
{
    // Broker text goes into an AT command: only the modem's clock form.
    if (!LTE_isModemClockText(text)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "clock text refused: not in the modem clock form");
        return false;
    }
    // An accepted text has exactly 20 characters, so the command takes 32 plus the terminator.
    char command[100];
    snprintf(command, sizeof command, "AT+CCLK=\"%s\"\r\n", text);
    if (!LTE_at(plteNetworkMngrDataHandle, command)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "[%s]", command);
        return false;
    }
    return true;
}

// Polls the modem up to count times, a second apart, and returns 1 once the card is reported. A
// count of 0 returns 1 without asking the modem. A failed query uses up a poll like a negative
// answer does.
int WAIT_FOR_SIM_INSERTED(int count)
{
    if (count == 0) {
        return 1;
    }
    lteNetworkMngrData_s *state = plteNetworkMngrDataHandle;
    if (!LTE_at(state, "AT#SIMDET=1\r\n")) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "[%s]", "AT#SIMDET=1");
    }
    for (int i = 0; i < count; ++i) {
        if (!LTE_at(state, "AT#SIMDET?\r\n")) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "[%s]", "AT#SIMDET?");
        } else if (std::strstr(LTE_atAnswer(state), "#SIMDET: 1,1") != nullptr) {
            return 1;
        }
        board_sleepMs(1000);
    }
    return 0;
}

// Returns 1 when the window has run out and then starts the next one from now; otherwise it
// changes nothing. The caller must hold the watchdog mutex. With a 10 minute window stamped at
// 1000, second 1599 gives 0, while 1600 gives 1 and becomes the new stamp.
int timerCheckAndUpdate()
{
    timespec now{};
    board_clockMonotonic(&now);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "time: curr=%ld, last_ts=%ld", static_cast<long>(now.tv_sec), gWd.lastStamp);
    if (now.tv_sec - gWd.lastStamp < 60 * gWd.windowMinutes) {
        return 0;
    }
    gWd.lastStamp = now.tv_sec;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "window expired, update timestamp t = %ld", gWd.lastStamp);
    return 1;
}

void cellnetd_resetWatchdog()
{
    lockWdMutex();
    gWd = {};
    unlockWdMutex();
}

// The first failure only opens a series. Later ones are counted, but they lead to an action only
// once the current window has expired, so a burst of failures causes one step. Steps come at
// totals of 5, 15, 30, 50 and 75 minutes because each window is five minutes longer than the last.
void cellnetd_watchdogFailure(uint32_t kind)
{
    if (lockWdMutex() != 0) {
        return;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    const long hours = area != nullptr ? area->cellular.cellular_ModemResetInErrorWhenWifiConnected : 0;
    if (gWd.failures == 0) {
        gWd.failures = 1;
        gWd.minutes = 5;
        gWd.windowMinutes = 5;
        // Measured from zero, the window counts as expired once the monotonic clock has passed 300
        // seconds, so the second failure can then act without waiting.
        gWd.lastStamp = 0;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "total minutes = %ld, ResetWhenWifi = %d minutes", gWd.minutes,
                   static_cast<int>(60 * hours));
    } else {
        if (kind == 0) {
            ++gWd.resolved;
        } else {
            ++gWd.socket;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "[WD] resolved = %u, socket = %u", gWd.resolved, gWd.socket);
        if (timerCheckAndUpdate() == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "WD_Failed: %d, n = %d", static_cast<int>(kind),
                       static_cast<int>(gWd.failures));
            unlockWdMutex();
            return;
        }
        const bool overWifi = LTE_isMqttOverWifiActive();
        // LTE is asked about only if Wi-Fi does not carry MQTT, so exactly one of the three states
        // holds.
        const bool overLte = !overWifi && LTE_isMqttOverLteActive();
        const bool none = !overWifi && !overLte;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "[WD] MQTT status: Over WiFi = %d, Over LTE = %d, Not Connected = %d",
                   overWifi ? 1 : 0, overLte ? 1 : 0, none ? 1 : 0);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "total minutes = %ld, ResetWhenWifi = %d minutes", gWd.minutes,
                   static_cast<int>(60 * hours));
        // A working LTE connection closes the series; the next failure starts again with a five
        // minute window.
        if (overLte) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "LTE connection active - no reboot or airplane mode needed");
            gWd.failures = 0;
            gWd.minutes = 0;
            gWd.windowMinutes = 0;
        } else {
            // Zero hours must be tested first, since 60 * 0 <= minutes would otherwise hold at
            // once and choose the reboot. With 1 hour configured, the totals 5, 15, 30 and 50 give
            // airplane mode and 75 gives the reboot. Without any connection the reboot comes at
            // step 7.
            if (overWifi && hours == 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "LTE_WD_REBOOT_DISABLED_BY_CONFIG");
                notify(SUPERVISOR_WD_AIRPLANE);
            } else if ((none && gWd.failures > 6) || (overWifi && 60 * hours <= gWd.minutes)) {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "LTE_WD_REBOOT_FULL");
                notify(SUPERVISOR_WD_REBOOT_FULL);
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "LTE_WD_REBOOT_AIRPLANE_MODE");
                notify(SUPERVISOR_WD_AIRPLANE);
            }
            // The step is raised before it is used: going from 1 to 2 adds 10 minutes to the total
            // of 5 and makes the next window 10 minutes long.
            gWd.failures += 1;
            gWd.minutes += 5 * static_cast<long>(gWd.failures);
            gWd.windowMinutes = 5 * static_cast<long>(gWd.failures);
        }
    }
    unlockWdMutex();
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "WD_Failed: %d", static_cast<int>(kind));
}

// Success clears the whole series, whatever the value is; the value only reaches the log.
void cellnetd_watchdogReset(uint32_t value)
{
    if (lockWdMutex() != 0) {
        return;
    }
    gWd = {};
    unlockWdMutex();
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "WD_Succeeded: %d", value != 0 ? 1 : 0);
}

bool cellnetd_openSupervisorQueue(lteNetworkMngrData_s *state)
{
    // Private to the process: another user's event 12 would reboot the panel.
    state->supervisorQueue =
        boardenv::recreateQueue(SUPERVISOR_QUEUE_NAME, SUPERVISOR_QUEUE_MESSAGES, SUPERVISOR_QUEUE_MESSAGE_SIZE, 0);
    if (state->supervisorQueue == static_cast<mqd_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed when trying to open supervisory event queue\n");
        return false;
    }
    // The receivers use buffers of exactly SUPERVISOR_QUEUE_MESSAGE_SIZE, and a receive fails if
    // the queue allows larger messages, so the real attributes are checked before the queue is
    // used.
    mq_attr attributes{};
    if (mq_getattr(state->supervisorQueue, &attributes) != 0 || attributes.mq_maxmsg != SUPERVISOR_QUEUE_MESSAGES ||
        attributes.mq_msgsize != SUPERVISOR_QUEUE_MESSAGE_SIZE) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed when verifying mqueue\n");
        return false;
    }
    return true;
}

// The order matters: the library starts first, then the subscriptions, then the state and its
// queue, and only then are records taken, so that a handler finds an open queue to post to.
int cellnetd_start(int argc, char **argv)
{
    program::StartUp startUp;
    startUp.brokerCallback = program::brokerCallback<cellnetd_onBrokerMessage>;
    startUp.sharedRecord = true;
    const int rc = program::start(argc, argv, startUp, MOD_NAME);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, " %s Initialization problem - Exit: [%s(%d)]\n", MOD_NAME,
                   rc <= 71 ? vtl_getErrorString(static_cast<uint32_t>(rc)) : "out of range", rc);
        return -2; // main exits with 0
    }
    const int subscribed = program::subscribe({TOPIC_MULTICAST_SECURITY_UPDATE_STATE, TOPIC_LTE_NET_TOPIC, TOPIC_ALL});
    if (subscribed != 0) {
        return subscribed;
    }
    std::memset(&gState, 0, sizeof gState);
    std::memset(&gConfig, 0, sizeof gConfig);
    // Zero can be a valid descriptor, so after the memset the field is set to the value that means
    // no queue.
    gState.supervisorQueue = static_cast<mqd_t>(-1);
    if (!cellnetd_openSupervisorQueue(&gState)) {
        return -2;
    }
    // Its ready report waits for the first data call; its handlers work now.
    program::takeRecords();
    return 0;
}

// Runs one modem client from creation to release. Each setup step that fails is reported to the
// error handler and skips the task loop, but the release at the end is reached from all these
// branches.
void cellnetd_clientCycle(lteNetworkMngrData_s *state, config_param *config)
{
    const uint32_t created = mcm_client_init(&state->client, LTE_ind_cb, LTE_async_cb);
    if (created != MCM_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MCM Client Execute Command returned an error: %s",
                   MCM_CommonGetErrMsgString(created));
    }
    initCommInfoSyslog();
    LTE_Task_init();
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kBanner);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "START: mcm client id[%d]  ==========\n", static_cast<int>(state->client));
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kBanner);
    const shared_memory_s *area = vtldb_getSharedMemory();
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "restartDurationForNoConnectionOnStartup = %d, timeToModemResetInErrorWhenWifiConnected = %d minutes",
               area != nullptr ? static_cast<int>(area->cellular.cellular_restartDurationForNoConnectionOnStartup) : 0,
               area != nullptr ? 60 * area->cellular.cellular_ModemResetInErrorWhenWifiConnected : 0);
    bool jamming = false;
    if (!LTE_Driver_Config(state, config, 60)) {
        cellnetd_ErrorHandler(CELLNETD_ERR_MCM_INIT, state, config);
    } else {
        // The result only decides a log line. A missing card does not stop the cycle, because
        // LTE_sim_ide examines the card itself and returns the matching error.
        if (WAIT_FOR_SIM_INSERTED(kSimWaitPolls) == 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "SIM card detected\n");
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Updating ICCID value\n");
        LTE_Update_ICCID(state);
        jamming = init_jamming_detection();
        if (!jamming) {
            cellnetd_ErrorHandler(CELLNETD_ERR_MCM_INIT, state, config);
        } else {
            // The pointer is read again on each pass, so a task moves the chain on by changing it
            // and is repeated if it does not. The loop ends when the pointer is null, as
            // LTE_resetTaskCounters leaves it.
            while (cellnetd_current_task_ptr != nullptr) {
                const int code = cellnetd_current_task_ptr(state, config);
                if (code != CELLNETD_NO_ERROR) {
                    cellnetd_ErrorHandler(code, state, config);
                }
            }
        }
    }
    // Also reached when the driver setup failed and detection was never initialised.
    deinit_jamming_detection();
    CHECK_MCM_STATUS_EXIT(mcm_client_release(state->client));
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kBanner);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, " STOP: %d  ===========\n", static_cast<int>(state->client));
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", kBanner);
}
