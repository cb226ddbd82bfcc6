// The task error handler and the recovery actions: skip, reboot, suspend,
// restart of the modem client, airplane-mode cycle.
#include "board_seams.h"
#include "cellnetd.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "shmem_cellular.h"
#include "shmem_panelSettings.h"
#include "shmem_status.h"
#include "vtllog.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Indexed directly by error code, so the order of the entries has to follow the numeric order of
// the codes. An entry inserted in the middle without a matching code shifts the text of each code
// after it.
const char *const kErrorTexts[] = {
    "No error",
    "state:= mcm init, error:= mcm driver initialization fail",
    "state:= SIM identification, error:= Card state unknown",
    "state:= SIM identification, error:= Card is absent",
    "state:= SIM identification, error:= Unknown error state",
    "state:= SIM identification, error:= Error power down",
    "state:= SIM identification, error:= Poll error",
    "state:= SIM identification, error:= Failed to receive an answer to reset",
    "state:= SIM identification, error:= Voltage mismatch",
    "state:= SIM identification, error:= Parity error",
    "state:= SIM identification, error:= Card returned technical problems",
    "state:= SIM identification, error:= mcm error",
    "state:= SIM identification, error:= Unknown",
    "state:= SIM configuration, error:= bad arguments error",
    "state:= SIM configuration[3GPP], error:= Code not verified error",
    "state:= SIM configuration[3GPP], error:= Code blocked error",
    "state:= SIM configuration[3GPP], error:= Code permanently blocked error",
    "state:= SIM configuration[3GPP2], error:= Code not verified error",
    "state:= SIM configuration[3GPP2], error:= Code blocked error",
    "state:= SIM configuration[3GPP2], error:= Code permanently blocked error",
    "state:= SIM configuration[ISIM], error:= Code not verified error",
    "state:= SIM configuration[ISIM], error:= Code blocked error",
    "state:= SIM configuration, error:= Code permanently blocked error",
    "state:= GEN configuration, error:= network selection ",
    "state:= GSM registration, error:= AT hang",
    "state:= GSM registration, error:= searching too long ",
    "state:= GSM registration, error:= registration denied",
    "state:= GSM registration, error:= network selection",
    "state:= GPRS registration, error:= searching too long ",
    "state:= GPRS registration, error:= searching too long ",
    "state:= GPRS registration, error:= registration denied",
    "state:= GPRS registration, error:= context activation",
    "state:= PDP session creation, error:= AT hang",
    "state:= PDP session creation, error:= session creation",
    "state:= DATA call establish, error:= data call fail",
    "state:= DATA call establish, error:= data service fail",
    "state:= supervisory, error:= queue error",
    "state:= supervisory, error:= SIM card error",
    "state:= supervisory, error:= data call",
    "state:= supervisory, error:= packet data protocol",
    "state:= GEN configuration, error:= volte update reset",
    "Last Error",
};
// Checks only the number of entries. A swapped pair of texts still compiles.
static_assert(sizeof kErrorTexts / sizeof kErrorTexts[0] == 42, "codes 0 to 41");

// Handler state, for the process.
int gLastCode = -1;
// Counts network selection errors from 0 to 11. The error that arrives at 11 resets it and asks
// for a recovery action, so that is the twelfth.
uint8_t gSelectionErrors = 0;
// Stays small because dataCallLoss sets it back to 0 once it passes 5.
uint8_t gDataCallFailures = 0;
time_t gLastDataCallFailure = 0;
bool gInitialFailureSet = false;
// Monotonic start of the current failure window, meaningful only while gInitialFailureSet is true.
// Several error codes share this one window.
uint64_t gInitialFailureMs = 0;

// Relies on the codes of each group being contiguous. A new SIM code placed outside both ranges
// would be handled by the switch in cellnetd_ErrorHandler instead.
bool isSimError(int code)
{
    return (code >= CELLNETD_ERR_SIM_STATE_UNKNOWN && code <= CELLNETD_ERR_SIM_UNKNOWN) ||
           (code >= CELLNETD_ERR_PIN_3GPP_NOT_VERIFIED && code <= CELLNETD_ERR_PIN_ISIM_PERM_BLOCKED);
}

// Sends the task machine back to LTE_sim_ide on each loss and counts losses that follow each other
// within 12 hours. The sixth in such a run also drops the data context. The handler's action stays
// LTE_SKIP, so its closing LTE_stopDataCall is not reached from here.
void dataCallLoss(lteNetworkMngrData_s *state)
{
    LTE_setTask(LTE_sim_ide);
    vtldb_updateRadioTechnologyInShmem(RADIO_TECH_DETAILED_NONE, 0);
    ++gDataCallFailures;
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "data call failure cnt val[%d] ======", gDataCallFailures);
    const time_t now = board_time();
    double interval = 0;
    // The first loss of a run has no predecessor to measure against, so it only stores its time
    // and leaves the interval at 0.
    if (gDataCallFailures == 1) {
        gLastDataCallFailure = now;
        char text[32];
        struct tm parts {};
        localtime_r(&now, &parts);
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "data call last failure time[%s]", text);
    } else {
        interval = difftime(now, gLastDataCallFailure);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "interval between data call failures [%lf] ======", interval);
        // 43200 seconds are 12 hours, measured from the previous loss and not from the first of
        // the run. Losses at 0, 10 and 20 hours therefore belong to one run and give a count of 3.
        if (interval <= 43200) {
            gLastDataCallFailure = now;
        } else {
            // The stored time can stay old here: with the count at 0, the next loss becomes number
            // 1 and overwrites it.
            gDataCallFailures = 0;
        }
    }
    // Reached with a count of 6. State 0 in the command deactivates context 1; the reply is
    // ignored, the count starts over, and the task blocks for 10 seconds.
    if (gDataCallFailures > 5) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "===== reconnecting delta [%lf] ======", interval);
        (void)LTE_at(state, "AT#SGACT=1,0\r\n");
        gDataCallFailures = 0;
        board_sleepMs(10000);
    }
}

} // namespace

const char *cellnetd_errorText(int code)
{
    // The range test keeps negative or too large codes from reading outside the table. The result
    // points to static text, so callers must not free it.
    return code >= 0 && code <= CELLNETD_ERR_LAST ? kErrorTexts[code] : "unknown error";
}

const char *cellnetd_actionName(int action)
{
    switch (action) {
    case LTE_SKIP:
        return "lte_skip";
    case LTE_REBOOT:
        return "lte_reboot";
    case LTE_SUSPEND:
        return "lte_suspend";
    case LTE_RESTART:
        return "lte_restart";
    case LTE_AIRPLANE:
        return "lte_airplane";
    default:
        return "unknown";
    }
}

bool cellnetd_initialFailureSet()
{
    return gInitialFailureSet;
}

// Ends the failure window, so the next error that checks the timeout starts a full new one. The
// old start time may remain, since it is overwritten when the flag is set again.
void cellnetd_clearInitialFailure()
{
    gInitialFailureSet = false;
}

// Returns the handler to its startup state. With the last code at -1, the next real error counts
// as new and is logged again.
void cellnetd_resetErrorHandler()
{
    gLastCode = -1;
    gSelectionErrors = 0;
    gDataCallFailures = 0;
    gLastDataCallFailure = 0;
    gInitialFailureSet = false;
    gInitialFailureMs = 0;
}

// Chooses between the airplane cycle and a reboot by how long the failure has lasted. The first
// call opens the window, later calls measure against it, and cellnetd_clearInitialFailure has to
// end it once it no longer applies.
int handleModemErrorTimeoutCheck(config_param *config)
{
    const shared_memory_s *area = cellnetd_area(config);
    // Without shared memory, mains power is assumed present, so the timeout path is taken.
    const int mains = area != nullptr ? area->power.power_v220Present : 1;
    int action;
    int wifi = 0;
    int timeout = 0;
    unsigned elapsed = 0;
    if (mains == 0) {
        // Time spent without mains does not count: the window is dropped and starts again at the
        // first failure after power returns. On this path a reboot is not chosen.
        gInitialFailureSet = false;
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "No Pwr220V, airplane mode reboot");
        board_sleepMs(10000);
        action = LTE_AIRPLANE;
    } else {
        const uint64_t now = board_monotonicMs();
        // Only the first failure sets the start. Moving it on each call would keep elapsed near 0
        // and the timeout would not be reached.
        if (!gInitialFailureSet) {
            gInitialFailureMs = now;
            gInitialFailureSet = true;
        }
        wifi = LTE_isMqttOverWifiActive() ? 1 : 0;
        const uint32_t hours = area != nullptr ? area->cellular.cellular_ModemResetInErrorWhenWifiConnected : 0;
        // The two settings differ in unit: the Wi-Fi one is in hours, so 2 becomes 7200, while the
        // other is used as seconds directly.
        timeout = wifi != 0
                      ? static_cast<int>(hours * 3600)
                      : static_cast<int>(
                            area != nullptr ? area->cellular.cellular_restartDurationForNoConnectionOnStartup : 0);
        elapsed = static_cast<unsigned>((now - gInitialFailureMs) / 1000);
        // With a timeout of 600, a failure at 599 seconds still gives the airplane cycle and one
        // at 600 gives a reboot. A timeout of 0 without Wi-Fi gives a reboot on the first failure.
        action = elapsed < static_cast<unsigned>(timeout) ? LTE_AIRPLANE : LTE_REBOOT;
        // Zero hours means disabled while Wi-Fi carries the connection. Without this override, a
        // timeout of 0 would be read as already expired and lead to a reboot.
        if (wifi != 0 && hours == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       "No CP reboot triggered: timeToModemResetInErrorWhenWifiConnected is set to 0 (disabled)");
            action = LTE_AIRPLANE;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "Pwr220V = %d, initial_failure_set = %d, isWifiConnected = %d, timeout_sec = %d, elapsed_sec = %u, "
               "act = %d",
               mains, gInitialFailureSet ? 1 : 0, wifi, timeout, elapsed, action);
    return action;
}

// Does not return. The reason text selects the reset type by exact comparison, so a changed
// spelling in a caller falls back to the software type and is logged as unknown.
void LTE_LE910C1_REBOOT(uint32_t seconds, const char *reason)
{
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "== lte manager act rebooting in [%d]sec... ==", static_cast<int>(seconds));
    board_sleepMs(seconds * 1000);
    // Has to come before the reboot request, because nothing after that request is certain to run.
    LTE_countSelfReset();
    uint32_t code = SOFT_RESET_TYPE_SOFTWARE;
    if (reason == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "reboot reason is NULL");
    } else if (std::strcmp(reason, "Connection loss") == 0) {
        code = SOFT_RESET_TYPE_CONNECTION_LOSS;
        // "apn update" is also a known reason, but it keeps the default software type and so needs
        // no branch body of its own.
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "reboot reason '%s'", reason);
    } else if (std::strcmp(reason, "apn update") != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "unknown reboot reason '%s'", reason);
    }
    cellnetd_reboot(0, code, reason != nullptr ? reason : "");
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "== waiting for reboot... ==");
    // Holds the task until the reset happens. Callers depend on this, as they have no return after
    // the call.
    for (;;) {
        board_sleepMs(60000);
    }
}

void LTE_LE910C1_SUSPEND()
{
    for (;;) {
        board_sleepMs(60000);
    }
}

// Returns only when maintenance is active or the reboot is cancelled; otherwise it ends in the
// endless wait of LTE_LE910C1_REBOOT.
void handleLteRebootTask(lteNetworkMngrData_s * /*state*/, config_param *config, bool apnUpdate)
{
    const shared_memory_s *area = cellnetd_area(config);
    if (area != nullptr && area->noDBParameters._maintenanceProtoActive != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "== Maintenance active - skipping, moving to next task ==");
        LTE_setTask(LTE_sim_ide);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "== Executing reboot sequence... ==");
    if (apnUpdate) {
        // The count is raised before the reboot call, which does not come back. This path also
        // skips the cancel flag below, which applies only to connection loss.
        LTE_setApnRebootCount(LTE_apnRebootCount() + 1);
        LTE_LE910C1_REBOOT(3, "apn update");
    }
    if (vtldb_getCancelForceReboot() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "== Reboot canceled ==");
        return;
    }
    LTE_LE910C1_REBOOT(3, "Connection loss");
}

// Takes the modem off the network and back on without restarting the panel. The four pauses alone
// block the caller for 30 seconds, plus the time each command takes.
void handleLteAirplaneTask(lteNetworkMngrData_s *state, config_param *config)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Performing lightweight GSM reset");
    vtldb_updateSimCardAvailable(0);
    vtldb_updateCellularNetworkRegistrationFlag(0);
    // The order matters: deregister, radio off, radio on, then automatic operator selection. Each
    // pause follows its own command, giving the modem time to settle before the next.
    static const struct {
        const char *command;
        uint32_t pauseMs;
        const char *text;
    } kSteps[] = {
        {"AT+COPS=2", 5000, "COPS OFF"},
        {"AT+CFUN=4", 10000, "Airplane mode ON"},
        {"AT+CFUN=1", 10000, "Airplane mode OFF"},
        {"AT+COPS=0", 5000, "COPS AUTO"},
    };
    for (const auto &step : kSteps) {
        if (!MCM_SendATCmd(state, step.command, 3, 1, 90000)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FAIL [%s] \xE2\x80\x93 aborting sequence.", step.command);
            // A failed step falls back to the reboot path. If that returns because of maintenance
            // or cancellation, the remaining steps are skipped and the task is still initialised
            // below.
            handleLteRebootTask(state, config, false);
            break;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "OK [%s]", step.command);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", step.text);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "usleep(%d), dly = %d ms", static_cast<int>(step.pauseMs * 1000),
                   static_cast<int>(step.pauseMs));
        board_sleepMs(step.pauseMs);
    }
    LTE_Task_init();
}

// Works in three stages: the code selects an action and a wait, a changed code is logged as a
// system event, then the action runs. It blocks the calling task for seconds or longer, and a
// reboot does not return.
void cellnetd_ErrorHandler(int code, lteNetworkMngrData_s *state, config_param *config)
{
    const char *text = cellnetd_errorText(code);
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s, called from %s", text, LTE_taskName(cellnetd_current_task_ptr));
    int action = LTE_SKIP;
    // Compares with the previous code only, so two errors that alternate both count as new each
    // time.
    const bool repeated = code == gLastCode;
    if (isSimError(code)) {
        // SIM errors keep LTE_SKIP, so the task is simply tried again. The indication and the
        // availability flag are written on the first occurrence; repeats only wait.
        if (repeated) {
            board_sleepMs(5000);
        } else {
            cellnetd_indicate(FRONTD_STATE_SIM_ERROR_ON_STATE);
            vtldb_updateSimCardAvailable(0);
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "SIM card error (%d). The SIM card is marked as not available", code);
            board_sleepMs(code == CELLNETD_ERR_SIM_MCM ? 1000 : 5000);
        }
    } else {
        switch (code) {
        case CELLNETD_ERR_MCM_INIT:
            // A client value of 4 or more leads to a reboot, while a lower one is released further
            // down before the restart. The two tests exclude each other, so exactly one action is
            // set.
            if (state->client >= 4) {
                VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "== rebooting... ==");
                cellnetd_indicate(FRONTD_STATE_SIM_ERROR_ON_STATE);
                action = LTE_REBOOT;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "mobile network manager: %s ", text);
            board_sleepMs(1000);
            if (state->client < 4) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "== handle [%d]==", static_cast<int>(state->client));
                CHECK_MCM_STATUS_EXIT(mcm_client_release(state->client));
                action = LTE_RESTART;
            }
            break;
        case CELLNETD_ERR_SIM_CFG_BAD_ARGS:
            board_sleepMs(3000);
            action = LTE_RESTART;
            break;
        case CELLNETD_ERR_SELECTION:
            cellnetd_indicate(FRONTD_STATE_SIM_ERROR_ON_STATE);
            // Eleven errors pass with only the 10 second wait; the twelfth consults the failure
            // window. Other error codes in between do not reset the count.
            if (gSelectionErrors < 11) {
                ++gSelectionErrors;
            } else {
                gSelectionErrors = 0;
                action = handleModemErrorTimeoutCheck(config);
            }
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "mobile network manager: %s ", text);
            board_sleepMs(10000);
            break;
        case CELLNETD_ERR_GSM_AT_HANG:
        case CELLNETD_ERR_GPRS_AT_HANG:
        case CELLNETD_ERR_PDP_AT_HANG:
            // An AT hang goes to reboot without consulting the failure window, though maintenance
            // or cancellation can still stop it later.
            board_sleepMs(10000);
            action = LTE_REBOOT;
            break;
        case CELLNETD_ERR_GSM_SEARCHING:
        case CELLNETD_ERR_GSM_DENIED:
        case CELLNETD_ERR_GPRS_SEARCHING:
        case CELLNETD_ERR_GPRS_DENIED:
        case CELLNETD_ERR_GPRS_ATTACH:
        case CELLNETD_ERR_PDP_SESSION:
        case CELLNETD_ERR_DATA_CALL:
            // These codes share one window, so moving from a search error to a data call error
            // does not restart the timing.
            action = handleModemErrorTimeoutCheck(config);
            break;
        case CELLNETD_ERR_DATA_SERVICE:
            if (!repeated) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "card status error code %u", state->cardStatus.error);
                cellnetd_indicate(FRONTD_STATE_SIM_ERROR_ON_STATE);
            }
            board_sleepMs(3000);
            break;
        case CELLNETD_ERR_QUEUE:
            // Uses the error number kept in the state, since errno itself may have changed by now.
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "==[%s]==", strerror(state->queueErrno));
            board_sleepMs(5000);
            action = LTE_RESTART;
            break;
        case CELLNETD_ERR_SUPERVISORY_DATA_CALL:
            dataCallLoss(state);
            break;
        case CELLNETD_ERR_SUPERVISORY_PDP:
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Detaching ...");
            vtldb_updateRadioTechnologyInShmem(RADIO_TECH_DETAILED_NONE, 0);
            (void)LTE_at(state, "AT+CGATT=0\r\n");
            // The state moves back to SIM identification after the packet detach, whose result is
            // ignored. LTE_SKIP stays in force.
            LTE_setTask(LTE_sim_ide);
            break;
        case CELLNETD_ERR_VOLTE_UPDATE:
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "request panel reboot due to APN update");
            action = LTE_REBOOT;
            break;
        default:
            break;
        }
    }
    // Runs before the action, because a reboot would not come back to write the event. Repeats are
    // left out to keep the event log from filling with the same error.
    if (!repeated) {
        gLastCode = code;
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "mobile network manager: %s ", text);
        const shared_memory_s *area = cellnetd_area();
        char event[160];
        snprintf(event, sizeof event, "%s, RSSI:=%d", text, area != nullptr ? area->noDBParameters._csqLevel : 0);
        LOG_system_event(14, event);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "act = %s", cellnetd_actionName(action));
    switch (action) {
    case LTE_SKIP:
        // Leaves before the cleanup at the end, so a skipped error does not stop the data call
        // here.
        return;
    case LTE_REBOOT:
        // Only the VoLTE update code counts as an APN reboot; the others go through the cancel
        // check.
        handleLteRebootTask(state, config, code == CELLNETD_ERR_VOLTE_UPDATE);
        break;
    case LTE_SUSPEND:
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "== suspending... ==");
        // Loops forever, so control does not run on into the restart case.
        LTE_LE910C1_SUSPEND();
    case LTE_RESTART:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "== restarting... ==");
        cellnetd_current_task_ptr = nullptr;
        break;
    case LTE_AIRPLANE:
        handleLteAirplaneTask(state, config);
        break;
    default:
        break;
    }
    // Reached after a restart, an airplane cycle, or a reboot that was skipped or cancelled. The
    // data call is stopped and the registration flag cleared, so shared memory does not keep
    // showing a registered network.
    LTE_stopDataCall(state);
    vtldb_updateCellularNetworkRegistrationFlag(0);
}
