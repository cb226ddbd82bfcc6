// upkeepd's singleton: construction, the two start-up phases and the loop.
#include "SystemManager.h"

#include "Exchanges.h"
#include "Manifest.h"
#include "PeriodicDuties.h"
#include "TcpDumpLog.h"
#include "board_seams.h"
#include "boardenv.h"
#include "curlw.h"
#include "db.h"
#include "db_PanelConfig.h"
#include "db_PanelStatus.h"
#include "db_PartitionInfo.h"
#include "db_RsuParameters.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rsu-common/rsu.h"
#include "shmem.h"
#include "shmem_cellular.h"
#include "shmem_runtimeFlags.h"
#include "shmem_status.h"
#include "vtlmqttc.h"
#include "vtlutils_dns.h"
#include "vtlutils_process.h"
#include "vtlutils_sysfiles.h"
#include "vtlutils_time.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace upkeepd {

// Brings upkeepd up in two phases and then keeps it running. The first getInstance call constructs
// the singleton, whose constructor runs preStartInit: stored time zone, process frame, topic
// subscriptions, shared memory and modem version. run then opens the update mailboxes, reports
// ready and calls postStartInit, which waits for the start-up rule, reports the boot and starts
// the timers. After that the update handler starts, and a detached thread rotates logs and sends
// the time-zone broadcast while the calling thread stays in the frame. Two atomic flags carry the
// time-zone state from the first phase to that thread.
char gModuleName[MOD_NAME_SIZE] = "UPKEEPD";
// Raised by applyStoredTimeZone in the start-up thread and cleared by timeZoneBroadcastStep in the
// housekeeping thread, so it must stay atomic.
std::atomic<bool> gTimezoneChanged{false};
std::atomic<bool> gTimezoneChangedMessageSend{false};

namespace {

// Compared with polls + 1, and a poll takes one second, so the progress line comes at 30 s, 60 s,
// 90 s and so on.
constexpr int kRulePollLogEveryS = 30;
constexpr const char kModemVersionCommand[] = "dmesg|grep 'Telit Modem SW Version'";
constexpr int kModemVersionLineSize = 128;
constexpr uint16_t kBootSession = 4095;
// Both values go to vtldb_updatePostStartInitStatus. "Done" is written by reportBoot before the
// periodic timers start, so it means that the wait for the rule is over, not that the whole second
// phase succeeded.
constexpr uint32_t kPostStartFailed = 1;
constexpr uint32_t kPostStartDone = 2;
// Positions inside one set of modem counters: reportBoot raises position 0 for a power-on boot
// only and position 7 at each boot it reports.
constexpr int kPowerOnCounter = 0;
constexpr int kResetCounter = 7;

} // namespace

// Returns string literals, so the pointer stays valid and is never null. A value without a case of
// its own reads as SOFT_RESET_TYPE_MAX, which keeps the result usable with %s whatever the
// database holds.
const char *softResetTypeName(uint32_t reason)
{
    switch (reason) {
    case SOFT_RESET_TYPE_RESERVED:
        return "SOFT_RESET_TYPE_RESERVED";
    case SOFT_RESET_TYPE_POWER_ON:
        return "SOFT_RESET_TYPE_POWER_ON";
    case SOFT_RESET_TYPE_BROWN_OUT:
        return "SOFT_RESET_TYPE_BROWN_OUT";
    case SOFT_RESET_TYPE_EXTERNAL:
        return "SOFT_RESET_TYPE_EXTERNAL";
    case SOFT_RESET_TYPE_SOFTWARE:
        return "SOFT_RESET_TYPE_SOFTWARE";
    case SOFT_RESET_TYPE_NO_RF:
        return "SOFT_RESET_TYPE_NO_RF";
    case SOFT_RESET_TYPE_PANEL_UPGRADE:
        return "SOFT_RESET_TYPE_PANEL_UPGRADE";
    case SOFT_RESET_TYPE_PERIODIC_RESET:
        return "SOFT_RESET_TYPE_PERIODIC_RESET";
    case SOFT_RESET_TYPE_CONNECTION_LOSS:
        return "SOFT_RESET_TYPE_CONNECTION_LOSS";
    default:
        return "SOFT_RESET_TYPE_MAX";
    }
}

// waitForStartupRule and timeZoneBroadcastStep both take the name from here, so they ask about the
// same rule.
PcdProcessName postInitLoadRule()
{
    PcdProcessName rule{};
    pcd_setProcessName(&rule, PCD_GROUP_ZEP, "POST_INIT_LOAD");
    return rule;
}

bool rebootMarkerPresent()
{
    const std::string marker = boardenv::path(UPKEEPD_NEED_REBOOT_MARKER);
    // lstat looks at the name itself and does not follow a link, so even a link that points
    // nowhere is noticed and reaches the ownership check below.
    struct stat st {};
    if (lstat(marker.c_str(), &st) != 0) {
        return false;
    }
    // The process that asks for the restart runs as root or as the panel:
    // its own regular file, not a second name another user gave one.
    if (vtlutils_isOwnFile(UPKEEPD_NEED_REBOOT_MARKER)) {
        return true;
    }
    // The error is copied at once, because a later library call may change errno. unlink removes a
    // link rather than its target and fails on a folder; the folder then stays, and the log gives
    // the reason.
    const int removed = unlink(marker.c_str()) == 0 ? 0 : errno;
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s is not a file of this system (uid %u, mode %o): ignored, %s",
               UPKEEPD_NEED_REBOOT_MARKER, static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode),
               removed == 0 ? "removed" : strerror(removed));
    return false;
}

void waitForWatchdogReset()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Recognized reboot is needed, suspend WD and wait for thr reset");
    // The marker goes before the wait: if it were still there at the next start, the constructor
    // would come straight back to this path. A failed delete is only logged, since the restart is
    // wanted anyway.
    if (unlink(boardenv::path(UPKEEPD_NEED_REBOOT_MARKER).c_str()) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Failed to delete file /var/volatile/tmp/NEED-REBOOT %s", strerror(errno));
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Waiting for WD reboot (expecting reboot in the next %d seconds)",
               UPKEEPD_WATCHDOG_RESET_WAIT_S);
    // Sleeps 120 times for one second. The constructor calls this before postStartInit can start
    // the watchdog timer, so that timer is not running during the wait.
    for (int second = 0; second < UPKEEPD_WATCHDOG_RESET_WAIT_S; ++second) {
        board_sleepMs(1000);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "WD reboot fail, call system(sync && reboot), suspend forever");
    (void)board_system("sync && reboot");
}

int applyStoredTimeZone(bool &automatic, bool &known)
{
    int32_t flag = 0;
    // An unreadable setting is not an error here: known and automatic both become false, no zone
    // is applied and the caller still gets success.
    known = vtldb_getAutomaticTimeZone(&flag) == 0;
    automatic = known && flag != 0;
    if (!known || automatic) {
        return VTL_NO_ERROR;
    }
    char zone[LOCALIZATION_TIME_ZONE_SIZE] = {0};
    // Only a zone that cannot be read stops the start-up. One that applyTimeZone refuses is logged
    // and the function still returns success.
    if (vtldb_getTimeZone(zone) != 0) {
        return VTL_DB_INTERNAL;
    }
    // Leaves a note for timeZoneBroadcastStep, which tells the other processes later, when the
    // start-up rule says they are ready.
    gTimezoneChanged = true;
    if (applyTimeZone(zone, false) != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Could not set timezone during");
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Timezone [%s] correctly applied (from database)", zone);
    return VTL_NO_ERROR;
}

void printPanelSWVersion()
{
    const std::string path = boardenv::path(MANIFEST_BACKUP_PATH);
    if (access(path.c_str(), R_OK) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't access: %s file. Error is: %s", MANIFEST_BACKUP_PATH, strerror(errno));
        return;
    }
    // A manifest that is not one is logged and start-up goes on: a broken
    // package file must not hold the panel in a restart loop.
    try {
        std::ifstream in(path);
        // parse throws on text that is not JSON, an empty file included, and the handler below
        // turns that into a log line.
        const nlohmann::json document = nlohmann::json::parse(in);
        manifest_ns::manifest_s manifest;
        manifest_ns::from_json(document, manifest);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "************** KXzep Package Version:%s **************",
                   manifest.PackageVersion.c_str());
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Modules: LE910C1:%s, CC1352:%s", manifest.vtlTelit.newSWVersion.c_str(),
                   manifest.cc1352.newSWVersion.c_str());
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Exception: %s", e.what());
    }
}

uint32_t parseFirmwareVersion(const char *text)
{
    // 0 is the answer for null, empty or unmatched text, so callers can take it as "version
    // unknown".
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    const char *marker = std::strstr(text, "M0F.");
    if (marker == nullptr) {
        return 0;
    }
    const char *digits = marker + 4;
    size_t count = 0;
    // The terminating zero is not a digit, so the scan cannot run past the end of the text.
    while (digits[count] >= '0' && digits[count] <= '9') {
        ++count;
    }
    uint32_t version = 0;
    // From a run of six or more digits only the first two and the last three count: "M0F.940012"
    // gives 94 * 1000 + 12 = 94012, and the digits between are dropped. Six digits also guarantee
    // that the two groups do not overlap. A shorter run is read as a plain decimal number, so
    // "M0F.123" gives 123.
    if (count >= 6) {
        const uint32_t head = static_cast<uint32_t>((digits[0] - '0') * 10 + (digits[1] - '0'));
        const char *tail = digits + count - 3;
        version = head * 1000 + static_cast<uint32_t>((tail[0] - '0') * 100 + (tail[1] - '0') * 10 + (tail[2] - '0'));
    } else {
        for (size_t i = 0; i < count; ++i) {
            version = version * 10 + static_cast<uint32_t>(digits[i] - '0');
        }
    }
    // One number is told apart by a second mark: with "B008" anywhere in the same text, 94012
    // becomes 94112. The comparison needs the finished number, so it comes after both branches.
    if (version == 94012 && std::strstr(text, "B008") != nullptr) {
        version = 94112;
    }
    return version;
}

void storeModemSoftwareVersion()
{
    // Stays 0 when the command cannot be started or no version is found. The 0 is stored as well,
    // so a number from an earlier boot does not remain in place.
    uint32_t version = 0;
    FILE *pipe = board_popen(kModemVersionCommand, "r");
    if (pipe == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to run command %s: %s.", kModemVersionCommand, strerror(errno));
    } else {
        char line[kModemVersionLineSize] = {0};
        // Only the first matching line is read, at most 127 characters of it. When grep finds
        // nothing, fgets returns null and the empty line is parsed to 0.
        if (std::fgets(line, sizeof line, pipe) == nullptr) {
            line[0] = '\0';
        }
        board_pclose(pipe);
        version = parseFirmwareVersion(line);
        if (version == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                       "Firmware version cannot be recognized in dmesg. POSESE ICN will report version 0.\ndmesg: %s",
                       line);
        }
    }
    vtldb_updateModuleSoftwareVersion(version);
}

int waitForStartupRule()
{
    const PcdProcessName rule = postInitLoadRule();
    int state = 0;
    // Each turn asks first and sleeps afterwards, so a rule that is already met costs no delay.
    // The query made with polls at 300 is the last one, after 300 sleeps of one second.
    for (int polls = 0;; ++polls) {
        const int rc = PCD_api_get_rule_state(&rule, &state);
        // A failed query ends the wait at once and is recorded in the database, unlike a rule that
        // is merely not ready yet.
        if (rc != PCD_OK) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SystemManager post-start initialization failed. Rule error: %d", rc);
            vtldb_updatePostStartInitStatus(kPostStartFailed);
            return VTL_INVALID_PARAMETER;
        }
        // Running out of polls counts as success: a process that never becomes ready delays the
        // second phase by about five minutes but does not prevent it.
        if (state == PCD_RULE_READY || polls >= UPKEEPD_STARTUP_RULE_POLLS) {
            return VTL_NO_ERROR;
        }
        board_sleepMs(1000);
        if ((polls + 1) % kRulePollLogEveryS == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wait until all needed processes are ready (+%ds)", polls + 1);
        }
    }
}

void reportBoot(uint32_t reason)
{
    vtldb_updatePostStartInitStatus(kPostStartDone);
    // An external reset is neither reported nor replaced: the next boot
    // without a stored reason must still read as external.
    if (reason != SOFT_RESET_TYPE_EXTERNAL) {
        // A fresh database holds no reason (0): nothing reset the panel, it
        // was powered on.
        if (reason == SOFT_RESET_TYPE_RESERVED) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "No boot reason stored: reported as power on");
        }
        // Only the event replaces 0 with power-on. The variable itself keeps the stored value, and
        // that is what the broadcast below carries.
        MESSENGER_SendIOREvent(0, 0, reason == SOFT_RESET_TYPE_RESERVED ? uint32_t{SOFT_RESET_TYPE_POWER_ON} : reason,
                               kBootSession);
        // Relies on the order of the reason values: power-on lies above the reserved 0 and below
        // the other reasons that are to be put back. A stored software reset, for example, is
        // reported once and then overwritten, so the next boot does not report it again.
        if (reason > SOFT_RESET_TYPE_POWER_ON) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, " save E_SOFT_RESET_TYPE_POWER_ON boot reason [%s] ",
                       softResetTypeName(reason));
            vtldb_updatePanelRebootReason(SOFT_RESET_TYPE_POWER_ON);
        }
    }
    // A failure of either library is only logged and the boot report goes on. The destructor
    // undoes both initialisations in the opposite order.
    if (!ares_global_library_init(gModuleName)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "cares global initialization failed!");
    }
    if (Curlw_Global_Init(gModuleName) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Curl global initialization failed!");
    }
    // The payload is the raw four bytes of reason in the machine's own byte order, so a receiver
    // must read it as a 32-bit number.
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_ALL), sizeof reason, UPKEEPD_BROADCAST_SENDER,
                                SYS_BROADCAST_BOOT_REASON, TOPIC_ALL, &reason) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Broadcast notification fail (boot reason)");
    }
    // Both counter sets: the periodic one first, then the permanent one.
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area != nullptr) {
        // One flat array holds both sets, each MODEM_STATISTICS_PER_SET long. The area is
        // read-only here: a set is copied out, raised in the copy and handed to
        // vtldb_ModifyModemStatistics together with its set number.
        const uint16_t *all = area->controlPanelStatus.modemStatistics;
        for (uint8_t permanent : {0, 1}) {
            uint16_t counters[MODEM_STATISTICS_PER_SET];
            std::memcpy(counters,
                        all + (permanent != 0 ? MODEM_STATISTICS_PERMANENT_FIRST : MODEM_STATISTICS_PERIODIC_FIRST),
                        sizeof counters);
            if (reason == SOFT_RESET_TYPE_POWER_ON) {
                ++counters[kPowerOnCounter];
            }
            ++counters[kResetCounter];
            vtldb_ModifyModemStatistics(counters, permanent);
        }
    }
}

namespace {

// The exception passes through run to main, which logs it and ends the process with exit code 1.
[[noreturn]] void updateHandlerFailed()
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "System Software Updater initialization failed");
    throw std::runtime_error("RSU_InitRsuHandler failed");
}

} // namespace

void openUpdateMailboxes()
{
    // Here 0 means failure, the opposite of RSU_InitRsuHandler below, where 0 means success. Keep
    // the two tests different.
    if (RSU_CreateMailboxes() == 0) {
        updateHandlerFailed();
    }
}

void startUpdateHandler()
{
    if (RSU_InitRsuHandler() != 0) {
        updateHandlerFailed();
    }
}

void timeZoneBroadcastStep()
{
    // The flags are tested before the rule, so once the broadcast is sent, or while there is
    // nothing to send, the minute loop makes no rule query. The HAX edition sends no such
    // broadcast.
    if (getProductCodename() == PRODUCT_CODENAME_HAX || gTimezoneChangedMessageSend || !gTimezoneChanged) {
        return;
    }
    const PcdProcessName rule = postInitLoadRule();
    int state = 0;
    // A failed query is treated like a rule that is not ready: both flags stay as they are and the
    // next turn of the loop tries again.
    if (PCD_api_get_rule_state(&rule, &state) != PCD_OK || state != PCD_RULE_READY) {
        return;
    }
    // Set before the publish, and the result is only logged, so the message is attempted once per
    // run of the process.
    gTimezoneChangedMessageSend = true;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Sending a broadcast mqtt message to all processes to notify them that the time zone has changed");
    const int result = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_ALL), 0, gModuleName,
                                               SYS_BROADCAST_TIMEZONE_CHANGED, TOPIC_ALL, nullptr);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The SYS_BROADCAST_TIMEZONE_CHANGED message was sent (result=%d)", result);
    gTimezoneChanged = false;
}

} // namespace upkeepd

using namespace upkeepd;

SystemManager &SystemManager::getInstance()
{
    // The language guarantees that one thread constructs the object while others wait. If the
    // constructor throws, no object exists and the exception reaches the caller, which is main at
    // start-up.
    static SystemManager instance;
    return instance;
}

SystemManager::SystemManager() : duties_(std::make_unique<upkeepd::PeriodicDuties>())
{
    // Ownership stays with this object; setDuties and setConfigBuilder receive plain pointers.
    // Both calls come before preStartInit, which subscribes to the command topics, so a command
    // that arrives early already finds them.
    upkeepd::setDuties(duties_.get());
    std::srand(static_cast<unsigned>(board_time()));
    const unsigned edition = getProductCodename();
    // Chooses the builder by edition: XEL has its own, HAX gets none and the rest share
    // ConfigJsonQubp. On HAX configJson() therefore returns null.
    if (edition == PRODUCT_CODENAME_XEL) {
        configJson_.reset(new ConfigJsonXel);
    } else if (edition != PRODUCT_CODENAME_HAX) {
        configJson_.reset(new ConfigJsonQubp);
    }
    upkeepd::setConfigBuilder(configJson_.get());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Bug Hotfix for versions between QUBP_10.1.4.0.0.48 - 10.1.5.0.0.389 and HaxP_2.1.0.0.1.95");
    // Tested before preStartInit, so a panel about to restart neither subscribes to topics nor
    // fills the shared area.
    if (rebootMarkerPresent()) {
        waitForWatchdogReset();
        // pause returns after each handled signal, hence the loop. The constructor does not finish
        // on this path, so getInstance does not return.
        for (;;) {
            pause();
        }
    }
    if (preStartInit() != VTL_NO_ERROR) {
        throw std::runtime_error("preStartInit failed");
    }
    reportInterface_ = 0;
    communicationMethod_ = 0;
}

SystemManager::~SystemManager()
{
    Curlw_Global_Cleanup();
    ares_global_library_deinit();
}

int SystemManager::preStartInit()
{
    std::snprintf(gModuleName, sizeof gModuleName, "%s", "UPKEEPD");
    // The database file must exist before anything else, because the time zone read next comes
    // from it. Any error returned from this function makes the constructor throw.
    if (access(boardenv::path(VTLDB_PATH).c_str(), F_OK) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "access [%s] err[%s]", VTLDB_PATH, strerror(errno));
        return VTL_DB_INTERNAL;
    }
    bool automatic = false;
    bool known = false;
    const int zone = applyStoredTimeZone(automatic, known);
    if (zone != VTL_NO_ERROR) {
        return zone;
    }

    // The process frame with a fixed module name: upkeepd reads no argument.
    char program[] = "upkeepd";
    // argv takes pointers to writable characters, so both strings are local arrays. The count
    // passed is 2 because the closing null is not an argument.
    char name[] = "UPKEEPD";
    char *argv[] = {program, name, nullptr};
    program::StartUp startUp;
    // mqttMessageArrived is static, so it can be passed as a plain function pointer without an
    // object.
    startUp.brokerCallback = &SystemManager::mqttMessageArrived;
    int frame = VTL_NO_ERROR;
    try {
        frame = program::start(2, argv, startUp, gModuleName);
    } catch (...) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%s Initialization problem - Exit: [%s(%d)]", gModuleName, "No error", 0);
    }
    if (getProductCodename() != PRODUCT_CODENAME_HAX) {
        TcpDumpLog::getInstance().Start();
    }
    if (automatic) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Automatic timezone is enabled");
    }
    if (frame != VTL_NO_ERROR) {
        return VTL_INVALID_PARAMETER;
    }
    printPanelSWVersion();
    vtldb_printDBVersion();
    // Subscribes to one topic per call, so that the log can name the topic that failed.
    for (uint32_t topic : {static_cast<uint32_t>(TOPIC_UPKEEPD), static_cast<uint32_t>(TOPIC_ALL)}) {
        const int subscribed = program::subscribe({topic});
        if (subscribed != VTL_NO_ERROR) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Can't subscribe on constant %s topic :(%d) %s", vtl_getTopicName(topic),
                       subscribed, vtl_getErrorString(static_cast<uint32_t>(subscribed)));
            return subscribed;
        }
    }
    // false asks for a fresh run-time block instead of keeping the one already in the area.
    const int shared = upkeepd::handleSharedMemory(false);
    if (shared != VTL_NO_ERROR) {
        return shared;
    }
    char account[ACCOUNT_NUMBER_SIZE] = {0};
    // The number is not used further here; reading it is a condition for going on, and a failure
    // ends the first phase.
    const uint32_t rc = vtldb_getAccountNumber(account);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to read panel ID: [%s(%d)]", vtl_getErrorString(rc),
                   static_cast<int>(rc));
        return static_cast<int>(rc);
    }
    storeModemSoftwareVersion();
    return VTL_NO_ERROR;
}

int SystemManager::postStartInit()
{
    uint32_t reason = 0;
    // Must be read before reportBoot, which may overwrite the stored reason with power-on.
    const uint32_t rc = vtldb_getPanelRebootReason(&reason);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Reading boot reason from Data base failed");
        return static_cast<int>(rc);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "=========  boot reason [%s] ========== ", softResetTypeName(reason));
    const int rule = waitForStartupRule();
    if (rule != VTL_NO_ERROR) {
        return rule;
    }
    reportBoot(reason);
    upkeepd::PeriodicDuties &d = *duties_;
    // Pairs a timer's init method with its log text. The loop runs them in the listed order, and
    // the first failure skips the rest and returns that timer's own code.
    struct Start {
        int (upkeepd::PeriodicDuties::*init)();
        const char *failure;
    };
    for (const Start &start :
         {Start{&upkeepd::PeriodicDuties::periodicResetTimerInit, "periodicResetTimer initialization failed"},
          Start{&upkeepd::PeriodicDuties::periodicTestTimerInit, "Test timer initialization failed"},
          Start{&upkeepd::PeriodicDuties::periodicUartKeepAlivePrintTimerInit,
                "periodicUartKeepAlivePrint timer initialization failed"},
          Start{&upkeepd::PeriodicDuties::periodicFwVersionsReportTimerInit,
                "periodicFwVersionsReportTimer initialization failed"},
          Start{&upkeepd::PeriodicDuties::periodicCheckProcessesTimerInit,
                "periodicCheckProcessesTimerInit initialization failed"}}) {
        const int code = (d.*start.init)();
        if (code != VTL_NO_ERROR) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", start.failure);
            return code;
        }
    }
    // Reached only when the five timers above have started; a failure among them returns before
    // the watchdog timer is set up.
    d.setWatchdog(true);
    if (d.periodicWdTimerInit() != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Watchdog timer initialization failed");
        return VTL_NULL_POINTER;
    }
    vtldb_setlastIUSCountersReset(static_cast<int32_t>(board_time()));
    // Called once by hand, so the work of the test timer is also done at start-up and not only
    // when the timer expires.
    d.periodicTestTimerCallback();
    if (d.periodicItrTimerInit() != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "ITR timer initialization failed");
        return VTL_NULL_POINTER;
    }
    if (d.periodicIMHTimerInit() != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "IMH timer initialization failed");
        return VTL_NULL_POINTER;
    }
    vtlutils_sendCfgModificationNotice(4, CFG_MODIFICATION_SEND_CFU);
    d.dmesgClear();
    return VTL_NO_ERROR;
}

void SystemManager::run()
{
    upkeepd::openUpdateMailboxes();
    program::ready();
    // A failed second phase is logged but does not end upkeepd: the update handler and the
    // housekeeping loop still start. Only an exception, such as the one from startUpdateHandler,
    // leaves this function.
    if (postStartInit() != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Post init failed !");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Post init success ");
    }
    upkeepd::startUpdateHandler();
    // The housekeeping loop runs beside the frame's wait for a stop signal.
    upkeepd::PeriodicDuties *d = duties_.get();
    // The thread is never joined and has no end, so it captures a plain pointer to the duties,
    // which the singleton owns. Log rotation runs at once; the time-zone step and dmesgCheck
    // follow after the first minute, then each repeats about once a minute.
    std::thread([d] {
        for (;;) {
            upkeepd::logrotationTask();
            board_sleepMs(60 * 1000);
            timeZoneBroadcastStep();
            d->dmesgCheck();
        }
    }).detach();
    // run is declared noreturn, so this call must not come back.
    program::runUntilStop(nullptr);
}

int SystemManager::mqttMessageArrived(void *context, char *topicName, int topicLength, MQTTAsync_message *message)
{
    // onMessage is bound as a template argument at compile time, which is why no object or user
    // pointer has to be passed along with the callback.
    return program::brokerCallback<upkeepd::onMessage>(context, topicName, topicLength, message);
}
