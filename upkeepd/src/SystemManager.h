/*
 * upkeepd, the system manager: it creates and fills the shared panel-state
 * area, applies the stored time zone, reports the boot, serves its command
 * topic "Process/UPKEEPD" and runs the housekeeping loop.
 *
 * The steps are free functions of namespace upkeepd so that tests run them
 * on a board of their own; SystemManager, the program's singleton, owns the
 * order in which they run and the configuration-document builder.
 */
#ifndef UPKEEPD_SYSTEM_MANAGER_H
#define UPKEEPD_SYSTEM_MANAGER_H

#include "ConfigJson.h"
#include "common_vtl.h"
#include "pcd_api.h"
#include "program_commands.h"
#include "program_frame.h"
#include "upkeepd_vtl.h"

#include <atomic>
#include <cstdint>
#include <memory>

/* A process outside this system leaves it when the panel must restart. */
#define UPKEEPD_NEED_REBOOT_MARKER "/var/volatile/tmp/NEED-REBOOT"
/* How long the board watchdog is given to reset the panel (s). */
#define UPKEEPD_WATCHDOG_RESET_WAIT_S 120
/* Polls of the start-up rule, one a second, before going on without it. */
#define UPKEEPD_STARTUP_RULE_POLLS 300
/* Sender of upkeepd's broadcasts on "Process/ALL". */
#define UPKEEPD_BROADCAST_SENDER "sysmgr"
/* Broadcast command on "Process/ALL": the boot reason (u32). */
#define SYS_BROADCAST_BOOT_REASON 4u

namespace upkeepd {

/* upkeepd's module name ("UPKEEPD"). */
extern char gModuleName[MOD_NAME_SIZE];
/* A time zone was applied or announced and not broadcast yet. */
extern std::atomic<bool> gTimezoneChanged;
/* upkeepd sent its one time-zone broadcast; later announcements are ignored. */
extern std::atomic<bool> gTimezoneChangedMessageSend;

/* The name of a boot reason in upkeepd's log lines ("SOFT_RESET_TYPE_..."). */
const char *softResetTypeName(uint32_t reason);

/* The start-up rule {"ZEP", "POST_INIT_LOAD"}. */
PcdProcessName postInitLoadRule();

/* ---- Start-up ----------------------------------------------------------- */

/* The reboot marker is there: a regular file of root or of upkeepd's own
 * user (vtlutils_isOwnFile). Its folder lets any user create names, so
 * anything else there (a file of another user, a link, a second name of a
 * file, a folder) is logged and removed where it can be, and asks for
 * nothing. */
bool rebootMarkerPresent();
/* Deletes the marker, waits the watchdog's time (one second at a time) and
 * runs "sync && reboot"; returns after that (the caller then blocks). */
void waitForWatchdogReset();
/* Applies the stored time zone unless the automatic time zone is on; 0, or
 * 17 when the stored zone cannot be read. automatic is set from the setting. */
int applyStoredTimeZone(bool &automatic, bool &known);
/* Logs the installed package's versions; an unreadable manifest is a log
 * line, one that is not a manifest a log line too ("Exception: %s"). */
void printPanelSWVersion();
/* Creates and fills the shared area (keeping the run-time block when asked)
 * and applies the production file's serial number and radio values. */
int handleSharedMemory(bool keepRunTimeState);
/* The modem software version in a kernel-log line ("M0F.<digits>"), 0 when
 * none. */
uint32_t parseFirmwareVersion(const char *text);
/* Reads the modem's version line from the kernel log and stores its number. */
void storeModemSoftwareVersion();

/* Second phase. Waits (one poll a second, at most 300) for the start-up
 * rule: 0 when it is met or the polls ran out, 4 when the query fails. */
int waitForStartupRule();
/* Reports the boot: IOR event (not for an external reset), the stored reason
 * back to power-on, the broadcast on "Process/ALL", the modem counters. */
void reportBoot(uint32_t reason);
/* Makes the software update's mailboxes, before upkeepd takes records, so
 * that an update command that comes while the second phase runs waits in
 * its mailbox; throws as startUpdateHandler. */
void openUpdateMailboxes();
/* Starts the software-update handler; throws std::runtime_error
 * ("RSU_InitRsuHandler failed") when it cannot, which ends upkeepd. */
void startUpdateHandler();

/* ---- Commands ------------------------------------------------------------ */

/* Every record of upkeepd's subscriptions. */
void onMessage(const program::Received &message);
/* The command table of "Process/UPKEEPD". */
const program::CommandTable &commandTable();

/* Main-loop step: the one time-zone broadcast, once the start-up rule holds. */
void timeZoneBroadcastStep();

/* ---- Configuration-change notice --------------------------------------- */

/* The clock is taken as set after this time (2024-04-21 12:33:13 UTC). */
constexpr int64_t kClockSetAfter = 1713702793;
/* Seconds a notice waits for the clock; the idle value of the counter. */
constexpr uint16_t kClockSyncWaitS = 300;

/* 0, or 4 for an action other than 0, 1, 2. */
int HandleLastCfgModification(const S_CmdLastCfgModification *notice);
/* The notice thread's counter (300 when no notice waits). */
uint16_t clockSyncCounter();
/* The notice thread's work, run in the caller's thread (tests). */
void runCfgNotice();

/* ---- Crash handlers ------------------------------------------------------ */

void install_crash_handlers();

} // namespace upkeepd

namespace upkeepd {
class PeriodicDuties;
}

class SystemManager {
  public:
    /* The one object; the first call constructs it (start-up first phase). */
    static SystemManager &getInstance();
    /* The program's arguments, for the process frame; before getInstance. */
    static void setArguments(int argc, char **argv);

    int preStartInit();
    int postStartInit();
    /* Reports ready, runs the second phase, then the loop; never returns. */
    [[noreturn]] void run();

    int handleSharedMemory(bool keepRunTimeState) { return upkeepd::handleSharedMemory(keepRunTimeState); }
    int HandleLastCfgModification(const S_CmdLastCfgModification *notice)
    {
        return upkeepd::HandleLastCfgModification(notice);
    }
    static int mqttMessageArrived(void *context, char *topicName, int topicLength, MQTTAsync_message *message);

    ConfigJson *configJson() const { return configJson_.get(); }

    SystemManager(const SystemManager &) = delete;
    SystemManager &operator=(const SystemManager &) = delete;

  private:
    SystemManager();
    ~SystemManager();

    std::unique_ptr<ConfigJson> configJson_;
    // The nine timers and what their expiries do (PeriodicDuties.h).
    std::unique_ptr<upkeepd::PeriodicDuties> duties_;
    uint8_t reportInterface_ = 0;
    uint8_t communicationMethod_ = 0;
};

#endif
