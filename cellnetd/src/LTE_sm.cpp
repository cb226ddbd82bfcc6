// The modem task chain: SIM identification to a running data call, then the
// monitoring task that serves the supervisor events.
#include "board_seams.h"
#include "board_time.h"
#include "cellnetd.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "shmem_cellular.h"
#include "shmem_cellularNetworks.h"
#include "shmem_runtimeFlags.h"
#include "shmem_status.h"
#include "vtllog.h"
#include "vtlutils_countries.h"
#include "vtlutils_net.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Brings the modem from card check to data call and then keeps watch over it, one task per pass of
// the loop in cellnetd_clientCycle. A task that is done names its successor with LTE_setTask; one
// that leaves the pointer alone runs again, and one that gives up returns an error code for the
// error handler. The path is card, PIN, general setup, GSM and GPRS registration, packet context,
// event subscription, data call, monitoring. Several failures lead back to GSM registration, so
// the retry counters live outside the tasks and bound those round trips.
cellnetd_task cellnetd_current_task_ptr = nullptr;

namespace {

// Kept between passes of LTE_gsm_reg: polls counts waits while searching, cycles the search rounds
// used up, denials the answers that are neither registered nor searching.
struct GsmCounters {
    uint8_t polls = 0, cycles = 0, denials = 0;
};
struct GprsCounters {
    uint32_t polls = 0;
    uint8_t cycles = 0;
    uint32_t denials = 0;
    // Counts failed attach rounds. Unlike its neighbours it is not cleared when registration
    // succeeds, because each round goes back through GSM registration and the limit of three would
    // never be reached.
    uint8_t attachCycles = 0;
};
// The first field counts tries at defining the context, the second counts activation rounds across
// returns to GSM registration, and the third counts polls that found the modem in service.
struct PdpCounters {
    uint8_t attempts = 0, activationCycles = 0, inService = 0;
};

GsmCounters gGsm;
GprsCounters gGprs;
PdpCounters gPdp;
// Until a data call has succeeded, LTE_datcall moves on to the next APN option after a failure;
// afterwards it stays with the option that worked.
bool gFirstDataCallDone = false;
// Data call rounds that failed in a row; a success sets it back to zero.
uint8_t gSelectionCycles = 0;
// Makes the banned networks check run on the first monitoring pass only, even if the chain comes
// back to monitoring later.
bool gFirstMonitorPass = true;

// Adds one to a modem-statistics counter of both sets.
void countModemStatistic(int index)
{
    const shared_memory_s *area = cellnetd_area();
    if (area == nullptr) {
        return;
    }
    for (uint8_t permanent : {uint8_t{0}, uint8_t{1}}) {
        const int first = permanent != 0 ? MODEM_STATISTICS_PERMANENT_FIRST : MODEM_STATISTICS_PERIODIC_FIRST;
        uint16_t counters[MODEM_STATISTICS_PER_SET];
        std::memcpy(counters, &area->controlPanelStatus.modemStatistics[first], sizeof counters);
        // The counters are 16 bits wide, so 65535 is followed by 0.
        ++counters[index];
        vtldb_ModifyModemStatistics(counters, permanent);
    }
}

// Positions within one set, not in the full array: the periodic self-reset count is at
// MODEM_STATISTICS_PERIODIC_FIRST + 4.
constexpr int kStatSelfReset = 4;
constexpr int kStatRegistration = 5;
constexpr int kStatGprsAttachment = 6;

// Selection, after which the chain goes back to GSM registration.
bool selectAndBack(lteNetworkMngrData_s *state)
{
    if (LTE_selectNetwork(state)) {
        LTE_setTask(LTE_gsm_reg);
        return true;
    }
    return false;
}

// INI with the VoLTE state just read from the modem.
void sendIni(lteNetworkMngrData_s *state)
{
    LTE_UpdateVolteStatus(state);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sending INI from LTE");
    MESSENGER_SendINIEvent(4095, 0);
}

} // namespace

void LTE_countSelfReset()
{
    countModemStatistic(kStatSelfReset);
}

// A null or unlisted task gives "UNKNOWN_TASK", so the first transition is logged as coming from
// there. A new task needs a row here to show up by name.
const char *LTE_taskName(cellnetd_task task)
{
    static const struct {
        cellnetd_task task;
        const char *name;
    } kNames[] = {
        {LTE_sim_ide, "LTE_sim_ide"}, {LTE_sim_cfg, "LTE_sim_cfg"}, {LTE_gen_cfg, "LTE_gen_cfg"},
        {LTE_gsm_reg, "LTE_gsm_reg"}, {LTE_lte_reg, "LTE_lte_reg"}, {LTE_pdp_cfg, "LTE_pdp_cfg"},
        {LTE_evt_sub, "LTE_evt_sub"}, {LTE_monitor, "LTE_monitor"}, {LTE_datcall, "LTE_datcall"},
    };
    for (const auto &n : kNames) {
        if (n.task == task) {
            return n.name;
        }
    }
    return "UNKNOWN_TASK";
}

// Only the pointer changes. The running task continues to its own return, and the successor starts
// on the next pass of the client loop.
void LTE_setTask(cellnetd_task next)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Transitioning cellnetd task: %s -> %s\n", LTE_taskName(cellnetd_current_task_ptr),
               LTE_taskName(next));
    cellnetd_current_task_ptr = next;
}

void LTE_Task_init()
{
    LTE_setTask(LTE_sim_ide);
}

// The counters are static and outlive a client cycle, so they start afresh only through this call.
// The null pointer also ends the loop in cellnetd_clientCycle.
void LTE_resetTaskCounters()
{
    gGsm = {};
    gGprs = {};
    gPdp = {};
    gFirstDataCallDone = false;
    gSelectionCycles = 0;
    gFirstMonitorPass = true;
    cellnetd_current_task_ptr = nullptr;
}

// Uses automatic selection unless the configuration names a network, either as preferred or as
// provider lock. The manual flag is written before selecting, so it is valid on failure too, and
// callers use it to tell a failed manual choice from a failed automatic one.
bool LTE_selectNetwork(lteNetworkMngrData_s *state, bool *manual)
{
    const shared_memory_s *area = cellnetd_area();
    const bool lock = area != nullptr && area->cellular.cellular_providerLock != 0;
    const bool preferred = area != nullptr && area->cellular.preferred_network_enabled != 0;
    if (manual != nullptr) {
        *manual = lock || preferred;
    }
    if (!lock && !preferred) {
        return LTE_NwSelection(state, 0);
    }
    char mcc[8], mnc[8];
    // If both settings are on, the preferred network wins over the provider lock. Shared memory
    // cannot be null here, since either flag being true required it.
    if (preferred) {
        // The precision limits the read to four characters, so the code need not be terminated
        // within them.
        snprintf(mcc, sizeof mcc, "%.4s", area->cellular.preferred_network_mcc);
        snprintf(mnc, sizeof mnc, "%.4s", area->cellular.preferred_network_mnc);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Selects preferred network MCC[%s] MNC[%s]", mcc, mnc);
    } else {
        snprintf(mcc, sizeof mcc, "%.4s", area->cellular.cellular_provider_mcc);
        snprintf(mnc, sizeof mnc, "%.4s", area->cellular.cellular_provider_mnc);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Provider lock MCC[%s] MNC[%s]", mcc, mnc);
    }
    return LTE_NwSelection(state, 1, mcc, mnc);
}

// Asks the modem for the card state and turns everything except a present card into an error code
// of its own. The answer stays in the state because LTE_sim_cfg takes the PIN states of the card's
// applications from it.
int LTE_sim_ide(lteNetworkMngrData_s *state, config_param * /*config*/)
{
    uint32_t slot = 0xB01;
    const uint32_t status =
        mcm_client_execute_command_sync_ex(state->client, MCM_REQ_SIM_CARD_STATUS, &slot, sizeof slot,
                                           &state->cardStatus, sizeof state->cardStatus, 90000);
    if (status != MCM_STATUS_SUCCESS) {
        (void)MCM_STATUS_TO_BOOL(status);
        return CELLNETD_ERR_SIM_STATE_UNKNOWN;
    }
    // The answer is judged in layers: the transport status first, then the error inside the
    // answer, then the flag that says the card data is valid. Only then does cardState mean
    // anything.
    if (state->cardStatus.error != 0) {
        return CELLNETD_ERR_SIM_MCM;
    }
    if (!state->cardStatus.cardInfoValid) {
        return CELLNETD_ERR_SIM_STATE_UNKNOWN;
    }
    switch (state->cardStatus.cardState) {
    case MCM_CARD_STATE_UNKNOWN:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Sim card state: Card state unknown. \n");
        return CELLNETD_ERR_SIM_STATE_UNKNOWN;
    case MCM_CARD_STATE_ABSENT:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Sim card state: Card is absent.\n");
        return CELLNETD_ERR_SIM_ABSENT;
    case MCM_CARD_STATE_PRESENT:
        switch (state->cardStatus.cardType) {
        case MCM_CARD_TYPE_SIM:
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sim card type: Card of SIM or RUIM type. \n");
            break;
        case MCM_CARD_TYPE_USIM:
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sim card type: Card of USIM or CSIM type.\n");
            break;
        // An unknown type does not stop the chain; what counts in the next task is which
        // applications are present.
        default:
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sim card type: Unidentified card type. \n");
            break;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sim Card state: Card is present \n");
        LTE_setTask(LTE_sim_cfg);
        return CELLNETD_NO_ERROR;
    case MCM_CARD_STATE_ERROR_UNKNOWN:
        return CELLNETD_ERR_SIM_ERROR_UNKNOWN;
    case MCM_CARD_STATE_ERROR_POWER_DOWN:
        return CELLNETD_ERR_SIM_POWER_DOWN;
    case MCM_CARD_STATE_ERROR_POLL:
        return CELLNETD_ERR_SIM_POLL;
    case MCM_CARD_STATE_ERROR_NO_ATR:
        return CELLNETD_ERR_SIM_NO_ATR;
    case MCM_CARD_STATE_ERROR_VOLTAGE:
        return CELLNETD_ERR_SIM_VOLTAGE;
    case MCM_CARD_STATE_ERROR_PARITY:
        return CELLNETD_ERR_SIM_PARITY;
    case MCM_CARD_STATE_ERROR_TECHNICAL:
        return CELLNETD_ERR_SIM_TECHNICAL;
    default:
        return CELLNETD_ERR_SIM_UNKNOWN;
    }
}

// Goes through the card's three applications and stops at the first whose PIN cannot be satisfied.
// The table gives each application its own error codes, so the returned code tells which one
// failed and how.
int LTE_sim_cfg(lteNetworkMngrData_s *state, config_param *config)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "LE910C1 sim configuration...");
    if (state == nullptr || config == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "null pointer pdh = %p, pch = %p", static_cast<void *>(state),
                   static_cast<void *>(config));
        return CELLNETD_ERR_SIM_CFG_BAD_ARGS;
    }
    const shared_memory_s *area = cellnetd_area(config);
    struct App {
        const mcm_card_app_t *app;
        const char *tag;
        uint32_t pinId;
        int notVerified, blocked, permanentlyBlocked;
    } const apps[] = {
        {&state->cardStatus.app3gpp2, "3gpp2", 0xB02, CELLNETD_ERR_PIN_3GPP2_NOT_VERIFIED,
         CELLNETD_ERR_PIN_3GPP2_BLOCKED, CELLNETD_ERR_PIN_3GPP2_PERM_BLOCKED},
        {&state->cardStatus.app3gpp, "3gpp", 0xB01, CELLNETD_ERR_PIN_3GPP_NOT_VERIFIED, CELLNETD_ERR_PIN_3GPP_BLOCKED,
         CELLNETD_ERR_PIN_3GPP_PERM_BLOCKED},
        {&state->cardStatus.appIsim, "isim", 0xB03, CELLNETD_ERR_PIN_ISIM_NOT_VERIFIED, CELLNETD_ERR_PIN_ISIM_BLOCKED,
         CELLNETD_ERR_PIN_ISIM_PERM_BLOCKED},
    };
    for (const App &a : apps) {
        // An absent application is no error; even a card that reports none of the three passes on
        // to the general setup.
        if (!a.app->present) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Pin code [%s]: Not detected  \n", a.tag);
            continue;
        }
        switch (a.app->pinState) {
        case MCM_PIN_STATE_UNKNOWN:
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Pin code [%s]: Unknown PIN state.  \n", a.tag);
            break;
        case MCM_PIN_STATE_ENABLED_VERIFIED:
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Pin code [%s]:PIN required and has been verified.\n", a.tag);
            break;
        case MCM_PIN_STATE_DISABLED:
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Pin code [%s]: PIN not required.  \n", a.tag);
            break;
        case MCM_PIN_STATE_ENABLED_NOT_VERIFIED: {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Pin code [%s]: PIN required and not verified.\n", a.tag);
            // With PIN entry disabled in the configuration no PIN is sent. If it is enabled, each
            // application gets one try per pass; there is no retry here, because a card blocks its
            // PIN after a few wrong entries.
            if (area == nullptr || area->cellular.cellular_enableSimPinCode == 0) {
                return a.notVerified;
            }
            const char *pin = area->cellular.cellular_simPinCode;
            // The PIN may fill its field without a terminator, so the search for its end is
            // limited to the field size.
            const uint32_t length = static_cast<uint32_t>(strnlen(pin, sizeof area->cellular.cellular_simPinCode));
            if (!LTE_VerifyPinCode(state, a.pinId, pin, length)) {
                return a.notVerified;
            }
            break;
        }
        case MCM_PIN_STATE_BLOCKED:
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Pin code [%s]: PIN blocked (PUK needed).\n", a.tag);
            return a.blocked;
        case MCM_PIN_STATE_PERMANENTLY_BLOCKED:
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Pin code [%s]: PIN permanently blocked.\n", a.tag);
            return a.permanentlyBlocked;
        // States not listed are tolerated just like an unknown PIN state, and the next application
        // is examined.
        default:
            break;
        }
    }
    // Set only after all applications have passed, so the card is never reported as available by a
    // pass that ends in a PIN error.
    vtldb_updateSimCardAvailable(1);
    LTE_setTask(LTE_gen_cfg);
    return CELLNETD_NO_ERROR;
}

// Most commands here are best effort: a failure is logged and the setup goes on. Only two results
// stop it, changed APN contexts, which need a restart, and a failed manual network selection.
int LTE_gen_cfg(lteNetworkMngrData_s *state, config_param *config)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "LE910C1 general configuration...");
    board_sleepMs(2000);
    // Asks for error answers in words instead of numbers. Later steps search answers for texts
    // such as "context already activated", so this comes before them.
    if (!LTE_at(state, "AT+CMEE=2\r\n")) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Fail: [%s]", "AT+CMEE=2");
    }
    // Mode 2 turns on registration reports with location data for circuit, packet, LTE and IMS
    // registration.
    static const struct {
        const char *command, *failure;
    } kRegistrationReports[] = {{"AT+CREG=2\r\n", "Fail: AT+CREG=2"},
                                {"AT+CGREG=2\r\n", "Fail: AT+CGREG=2"},
                                {"AT+CEREG=2\r\n", "Fail: AT+CEREG=2"},
                                {"AT+CIREG=2\r\n", "Fail: AT+CIREG=2"}};
    for (const auto &r : kRegistrationReports) {
        if (!LTE_at(state, r.command)) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s", r.failure);
        }
    }
    if (LTE_at(state, "AT#CIMI\r\n")) {
        char imsi[32] = "";
        // Country codes have three digits and network codes two or three, so four bytes hold
        // either one with its terminator.
        char mcc[4] = "", mnc[4] = "";
        if (LTE_answerValue(LTE_atAnswer(state), "#CIMI: ", imsi, sizeof imsi)) {
            vtlutils_IMSItoMccMnc(imsi, mcc, mnc);
        }
        if (mcc[0] == '\0' || mnc[0] == '\0') {
            // If no codes can be derived, zeros replace the stored ones, so the codes of an
            // earlier card do not remain. If the command itself fails, the stored values are left
            // alone.
            vtldb_updateSimProviderCodesInShmem("000", "00");
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to read SIM card provider codes (SIM_MCC[%s], SIM_MNC[%s])", mcc,
                       mnc);
        } else {
            vtldb_updateSimProviderCodesInShmem(mcc, mnc);
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "SIM card provider codes: SIM_MCC[%s], SIM_MNC[%s], SIM_IMSI[%s]", mcc,
                       mnc, imsi);
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Fail: AT#CIMI");
    }
    if (!LTE_at(state, "AT#STM=0\r\n")) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "AT#STM=0");
    }
    if (LTE_at(state, "AT#SWPKGV\r\n")) {
        const char *version = LTE_atAnswer(state);
        vtldb_updateTelitSoftwarePackageVersion(version);
        vtldb_updateTelitAppSoftwarePackageVersion(version);
        vtldb_updateTelitBetaAppSoftwarePackageVersion(version);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Failed to get FOTA Version");
    }
    if (LTE_at(state, "AT+CGMM\r\n")) {
        vtldb_updateTelitModel(LTE_atAnswer(state));
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Failed to get GSM Model");
    }
    if (LTE_at(state, "AT+COPS?\r\n")) {
        // State 2 means deregistered, which is what the monitor's SUPERVISOR_DEREGISTER event asks
        // for with AT+COPS=2. Automatic registration is switched on again here, otherwise the
        // registration task would wait in vain.
        if (std::strstr(LTE_atAnswer(state), "+COPS: 2") != nullptr && !LTE_at(state, "AT+COPS=0\r\n")) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "copsAtCmd=0");
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "copsAtCmd");
    }
    if (LTE_at(state, "AT#CGSN\r\n")) {
        char imei[32];
        if (LTE_answerValue(LTE_atAnswer(state), "#CGSN: ", imei, sizeof imei)) {
            vtldb_updateIMEI(imei);
            updateCommInfoSyslog(0);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Invalid response from AT cmd CGSN");
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Failed to send AT cmd of CGSN");
    }
    const shared_memory_s *area = cellnetd_area(config);
    if (area != nullptr && area->localization.localization_automaticTimeZone != 0) {
        LTE_set_date(state);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Updating ICCID value\n");
    LTE_Update_ICCID(state);
    if (LTE_at(state, "AT#SINGLEAPNSWITCH?\r\n")) {
        if (std::strstr(LTE_atAnswer(state), "#SINGLEAPNSWITCH: 1") != nullptr &&
            !LTE_at(state, "AT#SINGLEAPNSWITCH=0\r\n")) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "AT#SINGLEAPNSWITCH: 0");
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "AT#SINGLEAPNSWITCH?");
    }
    (void)LTE_at(state, "AT#IMSPDPSET?\r\n", 1);
    // Both results are stored before they are tested. Joined directly with ||, a change to the
    // first context would skip the second and cost another restart.
    const bool volteChanged = LTE_Set_Volte_APN(state, config);
    const bool sosChanged = LTE_Set_Sos_APN(state, config);
    if (volteChanged || sosChanged) {
        // A modem that keeps refusing the contexts would reboot the panel for
        // ever: after three reboots in a row for this, go on without one.
        const uint32_t reboots = LTE_apnRebootCount();
        // Counts of 0, 1 and 2 still ask for the restart; at 3 the setup continues with the
        // contexts as they are.
        if (reboots < 3) {
            return CELLNETD_ERR_VOLTE_UPDATE;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "APN contexts still differ after %u reboots for an APN update: no reboot",
                   reboots);
    } else if (LTE_apnRebootCount() != 0) {
        // Both contexts match, so the run of restarts is over. The zero is written only when there
        // is something to clear.
        LTE_setApnRebootCount(0);
    }
    if (!LTE_PowerSaveMode(state, 0)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "====WARNING! power save mode=====");
    }
    bool manual = false;
    const bool selected = LTE_selectNetwork(state, &manual);
    // A failed automatic selection is let through, since LTE_gsm_reg selects again if the modem
    // does not register. A failed manual one is an error.
    if (manual && !selected) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Network Manual selection fail");
        return CELLNETD_ERR_SELECTION;
    }
    LTE_setTask(LTE_gsm_reg);
    return CELLNETD_NO_ERROR;
}

// Reads the registration state once per pass. In the AT standard, 1 is registered at home, 5
// registered while roaming and 2 searching; other digits are treated as a denial. Waiting happens
// by returning without a new task, so the counters in gGsm carry the progress.
int LTE_gsm_reg(lteNetworkMngrData_s *state, config_param * /*config*/)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "LE910C1 GSM registration...");
    if (!LTE_at(state, "AT+CREG?\r\n")) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "AT+CREG?");
        return CELLNETD_ERR_GSM_AT_HANG;
    }
    const char digit = LTE_registrationDigit(LTE_atAnswer(state));
    updateCommInfoGsmRegSyslog(digit);
    // A failed selection is only logged. The task then remains the current one and the next pass
    // asks for the registration state again.
    auto select = [state] {
        bool manual = false;
        if (!LTE_selectNetwork(state, &manual)) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                       manual ? "== network manual selection fail ==" : "== auto network selection fail ==");
        }
    };
    if (digit == '1' || digit == '5') {
        // All three counters start over, so a later return to this task has its full number of
        // tries.
        gGsm = {};
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Setting preferred technology ...");
        mcm_preferred_mode_request_t request{};
        request.modeValid = 1;
        request.modeMask = 0x1003E;
        request.prefValid = 1;
        request.preference = 1;
        const uint32_t status =
            mcm_client_execute_command_sync_ex(state->client, MCM_REQ_NW_PREFERRED_MODE, &request, sizeof request,
                                               &state->preferredMode, sizeof state->preferredMode, 60000);
        // The preferred mode is an improvement, not a condition: the modem is already registered,
        // so a refusal does not hold up the chain.
        if (status != MCM_STATUS_SUCCESS || state->preferredMode.result != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "ERROR! Network preferred mode slection fail");
        }
        // Counts each successful pass, so a registration repeated after a failure further down the
        // chain is counted again.
        countModemStatistic(kStatRegistration);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Network registration status verification...");
        vtldb_updateCellularNetworkRegistrationFlag(1);
        (void)LTE_get_status(state);
        LTE_setTask(LTE_lte_reg);
        return CELLNETD_NO_ERROR;
    }
    if (digit == '2') {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "[GSM] not registered, but MT is currently searching a new operator to register to...");
        // One round is 20 waits of 6 seconds, two minutes in all; the 21st searching answer ends
        // it.
        if (gGsm.polls < 20) {
            ++gGsm.polls;
            board_sleepMs(6000);
            return CELLNETD_NO_ERROR;
        }
        gGsm.polls = 0;
        // The first two rounds end in a new network selection and the third in the error, which
        // comes after about six minutes of searching.
        if (++gGsm.cycles >= 3) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "GSM searching too long");
            gGsm = {};
            return CELLNETD_ERR_GSM_SEARCHING;
        }
        select();
        return CELLNETD_NO_ERROR;
    }
    // Three denials are each followed by ten seconds of waiting and a new selection; the fourth
    // gives up. Searching answers in between do not reset the count.
    if (++gGsm.denials >= 4) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "GSM registration denied");
        gGsm = {};
        return CELLNETD_ERR_GSM_DENIED;
    }
    board_sleepMs(10000);
    select();
    return CELLNETD_NO_ERROR;
}

// Checks packet registration, then makes sure the modem is attached before the context is
// configured. Depending on what goes wrong it waits, restarts the chain from the card, or goes
// back to GSM registration, each with a limit that ends in its own error code.
int LTE_lte_reg(lteNetworkMngrData_s *state, config_param *config)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "GPRS registration...");
    if (!LTE_at(state, "AT+CGREG?\r\n")) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "AT+CGREG?");
        return CELLNETD_ERR_GPRS_AT_HANG;
    }
    const char digit = LTE_registrationDigit(LTE_atAnswer(state));
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "GPRS registration status: [%c]", digit);
    updateCommInfoGprsRegSyslog(digit);
    const shared_memory_s *area = cellnetd_area(config);
    // State 4 is unknown in the AT standard. It is accepted beside home and roaming, and the
    // attach query below then decides.
    if (digit == '1' || digit == '5' || digit == '4') {
        gGprs.polls = 0;
        gGprs.cycles = 0;
        gGprs.denials = 0;
        // Up to 11 rounds of asking and, if not attached, requesting the attach. An answer without
        // a colon cannot be read and uses up a round after one second.
        for (int attempt = 0; attempt < 11; ++attempt) {
            if (!LTE_at(state, "AT+CGATT?\r\n")) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "AT+CGATT?");
                return CELLNETD_ERR_GPRS_AT_HANG;
            }
            const char *colon = std::strchr(LTE_atAnswer(state), ':');
            if (colon == nullptr) {
                board_sleepMs(1000);
                continue;
            }
            // In "+CGATT: 1" the character after the colon is a space and the next is the state.
            // Testing the first for the end of the text keeps the second read inside the string.
            if (colon[1] != '\0' && colon[2] == '1') {
                // The list is built once. On later passes it is kept, and with it the index that
                // LTE_datcall may have moved forward.
                if (config->optionCount == 0) {
                    LTE_collectApnOptions(config);
                }
                char mcc[8] = "", mnc[8] = "";
                if (area != nullptr) {
                    snprintf(mcc, sizeof mcc, "%.4s", area->noDBParameters._providerMcc);
                    snprintf(mnc, sizeof mnc, "%.4s", area->noDBParameters._providerMnc);
                }
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Found [%d] apn options for current MNC[%s]MCC[%s]",
                           static_cast<int>(config->optionCount), mnc, mcc);
                updateCommInfoSyslog(5);
                gGprs = {};
                LTE_setTask(LTE_pdp_cfg);
                return CELLNETD_NO_ERROR;
            }
            // The first request goes out at once; later rounds first give the previous request ten
            // seconds to take effect.
            if (attempt > 0) {
                board_sleepMs(10000);
            }
            if (!LTE_at(state, "AT+CGATT=1\r\n")) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "AT+CGATT=1");
                return CELLNETD_ERR_GPRS_AT_HANG;
            }
        }
        // The first two failed rounds choose a network again and return to GSM registration; the
        // third is an error.
        if (++gGprs.attachCycles >= 3) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "GPRS context attach maximum attempts");
            return CELLNETD_ERR_GPRS_ATTACH;
        }
        (void)selectAndBack(state);
        return CELLNETD_NO_ERROR;
    }
    if (digit == '2') {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "[GPRS] not registered, but MT is currently searching a new operator to register to...[%d][%d]",
                   static_cast<int>(gGprs.polls), static_cast<int>(gGprs.cycles));
        // As in GSM registration, 20 waits of 6 seconds make one round of two minutes.
        if (gGprs.polls < 20) {
            ++gGprs.polls;
            board_sleepMs(6000);
            return CELLNETD_NO_ERROR;
        }
        // The first long search is answered by cycling the radio and starting again from the card.
        // The cycle count survives that restart, so a second long search returns the error instead
        // of looping for ever.
        if (++gGprs.cycles >= 2) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "GPRS registration is too long");
            gGprs.polls = 0;
            gGprs.cycles = 0;
            gGprs.denials = 0;
            return CELLNETD_ERR_GPRS_SEARCHING;
        }
        if (LTE_at(state, "AT+CFUN=4")) {
            board_sleepMs(10000);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Fail:[%s]", "AT+CFUN=4");
        }
        gGprs.polls = 0;
        if (LTE_at(state, "AT+CFUN=1")) {
            board_sleepMs(10000);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Fail:[%s]", "AT+CFUN=1");
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Going to LTE_Task_init...");
        LTE_Task_init();
        return CELLNETD_NO_ERROR;
    }
    // Denials add up across returns to GSM registration, because only this task changes them. The
    // fifth is an error.
    if (++gGprs.denials >= 5) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "==== mobile data registration denied ========");
        gGprs.polls = 0;
        gGprs.cycles = 0;
        gGprs.denials = 0;
        return CELLNETD_ERR_GPRS_DENIED;
    }
    const bool lockOrPreference =
        area != nullptr && (area->cellular.cellular_providerLock != 0 || area->cellular.preferred_network_enabled != 0);
    // With no lock or preference the first two denials just set automatic mode, and the third and
    // fourth run a full selection. A configured network always takes the second branch, since
    // AT+COPS=0 would undo the manual choice.
    if (!lockOrPreference && gGprs.denials <= 2) {
        (void)LTE_at(state, "AT+COPS=0\r\n");
        LTE_setTask(LTE_gsm_reg);
    } else {
        (void)selectAndBack(state);
    }
    board_sleepMs(5000);
    return CELLNETD_NO_ERROR;
}

// Defines context 1 with the chosen APN, proves that it can be activated, deactivates it for the
// data call to use, and then waits for the modem to report service. Transport failures return the
// AT hang code at once; refusals are tried again.
int LTE_pdp_cfg(lteNetworkMngrData_s *state, config_param *config)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "====================================================");
    const ApnOption none{};
    // Binds to the list entry or, with no options, to a blank local one; both outlive the uses
    // below. An empty list therefore gives a warning and a context without an APN name rather than
    // an error.
    const ApnOption &option = config->optionCount > 0 ? config->options[config->optionIndex] : none;
    if (config->optionCount == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "===== WARNING! no proper APN configuration ====");
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Packet Data Protocol (PDP) session #[%d] creation [%s][%s][%s]...",
               static_cast<int>(config->optionIndex), option.userName, option.apn, "");
    (void)LTE_at(state, "AT+CGDCONT?\r\n", 1);
    auto clear = [] {
        gPdp.attempts = 0;
        gPdp.activationCycles = 0;
    };
    char command[512];
    snprintf(command, sizeof command, "AT+CGDCONT=%d,\"%s\",\"%s\"\r\n", 1, "IP", option.apn);
    for (;;) {
        ++gPdp.attempts;
        const bool sent = LTE_at(state, command, 1);
        if (!sent) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s", command);
        }
        if (gPdp.attempts >= 3) {
            clear();
            return CELLNETD_ERR_PDP_AT_HANG;
        }
        // The answer is read only if the command went through. A context that is already active
        // counts as defined.
        if (sent && (std::strstr(LTE_atAnswer(state), "OK") != nullptr ||
                     std::strstr(LTE_atAnswer(state), "context already activated") != nullptr)) {
            break;
        }
    }
    board_sleepMs(1000);
    gPdp.attempts = 0;

    const shared_memory_s *area = cellnetd_area(config);
    snprintf(command, sizeof command, "AT#ISMSCFG=%d\r\n", area != nullptr ? area->cellular.cellular_SmsOverIP : 0);
    // SMS over IP is optional, so a refusal is logged and the data path is still set up.
    if (!LTE_at(state, command) || std::strstr(LTE_atAnswer(state), "OK") == nullptr) {
        // strcspn gives the length up to the line end, so the command is logged without it.
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "\"%.*s\" failed (response [%s])",
                   static_cast<int>(std::strcspn(command, "\r\n")), command, LTE_atAnswer(state));
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "SMS over IP is %s",
                   area != nullptr && area->cellular.cellular_SmsOverIP ? "enabled" : "disabled");
    }

    snprintf(command, sizeof command, "AT#SGACT=1,1,\"%s\",\"%s\"\r\n", option.userName, option.password);
    bool activated = false;
    // Up to four activations, five seconds apart after each refusal.
    for (int attempt = 0; attempt < 4 && !activated; ++attempt) {
        if (!LTE_at(state, command)) {
            clear();
            return CELLNETD_ERR_PDP_AT_HANG;
        }
        const char *answer = LTE_atAnswer(state);
        // The second test is needed because "+CME ERROR: context already activated" contains the
        // word ERROR although the context is in the wanted state.
        if (std::strstr(answer, "ERROR") == nullptr || std::strstr(answer, "context already activated") != nullptr) {
            activated = true;
        } else {
            board_sleepMs(5000);
        }
    }
    // Two failed rounds go back through network selection with activationCycles kept; the third
    // returns the session error and clears the counters.
    if (!activated) {
        if (++gPdp.activationCycles >= 3) {
            clear();
            return CELLNETD_ERR_PDP_SESSION;
        }
        gPdp.attempts = 0;
        (void)selectAndBack(state);
        return CELLNETD_NO_ERROR;
    }
    // The context is left to the data call: deactivate it again.
    snprintf(command, sizeof command, "AT#SGACT=1,0,\"%s\",\"%s\"\r\n", option.userName, option.password);
    bool inactive = false;
    // The command's own answer is not relied on: each round asks for the state and looks for
    // context 1 with value 0. After four rounds without it the task fails, since the data call
    // needs the context free.
    for (int pair = 0; pair < 4 && !inactive; ++pair) {
        if (!LTE_at(state, command) || !LTE_at(state, "AT#SGACT?\r\n")) {
            clear();
            return CELLNETD_ERR_PDP_AT_HANG;
        }
        if (std::strstr(LTE_atAnswer(state), "1,0") != nullptr) {
            inactive = true;
        } else {
            board_sleepMs(1000);
        }
    }
    std::memset(command, 0, sizeof command);
    if (!inactive) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "De-activation fail");
        clear();
        return CELLNETD_ERR_PDP_SESSION;
    }
    clear();
    gPdp.inService = 0;
    for (int poll = 0; poll < 20; ++poll) {
        if (LTE_GetModemStaus(state)) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "===== Modem is in Service ====");
            // Four positive polls out of at most 20 are enough, and they need not follow one
            // another: yes, no, yes, yes, yes moves on at the fifth poll.
            if (++gPdp.inService >= 4) {
                gPdp = {};
                LTE_setTask(LTE_evt_sub);
                return CELLNETD_NO_ERROR;
            }
        }
        board_sleepMs(1000);
    }
    return CELLNETD_ERR_DATA_SERVICE;
}

// Subscribes to card, network and data events through one table. It runs before LTE_datcall, so
// the registrations have been requested by the time a call is set up. Each answer goes to its own
// field in the state.
int LTE_evt_sub(lteNetworkMngrData_s *state, config_param * /*config*/)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "subscribing to network events...");
    const uint8_t sim[4] = {1, 1, 1, 1};
    const uint8_t network[10] = {1, 1, 1, 1, 0, 0, 1, 1, 1, 1};
    const uint8_t data[14] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
    const struct {
        const char *title;
        uint32_t id;
        const uint8_t *bytes;
        uint32_t length;
        mcm_response_t *response;
    } registrations[] = {
        {"subscribing on SIM events", MCM_REQ_SIM_EVENT_REGISTER, sim, sizeof sim, &state->simEventRegistration},
        {"subscribing on NETWORK events", MCM_REQ_NW_EVENT_REGISTER, network, sizeof network,
         &state->networkEventRegistration},
        {"subscribing on DATA events", MCM_REQ_DATA_EVENT_REGISTER, data, sizeof data, &state->dataEventRegistration},
    };
    for (const auto &r : registrations) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", r.title);
        // The cast is there because the call takes a non-const buffer for the request; the arrays
        // themselves are constant.
        const uint32_t status = mcm_client_execute_command_sync_ex(state->client, static_cast<int32_t>(r.id),
                                                                   const_cast<uint8_t *>(r.bytes), r.length, r.response,
                                                                   sizeof *r.response, 90000);
        CHECK_MCM_STATUS_EXIT(status);
        board_sleepMs(100);
    }
    LTE_setTask(LTE_datcall);
    return CELLNETD_NO_ERROR;
}

// Sets up the call, then does the work that belongs to a fresh connection: statistics, the front
// panel state, the event log, signal values, and emptying the supervisor queue. Monitoring is
// entered only from here.
int LTE_datcall(lteNetworkMngrData_s *state, config_param *config)
{
    bool up = false;
    for (int k = 0; k <= 10 && !up; ++k) {
        if (LTE_setup_dcall(state, nullptr, nullptr, nullptr)) {
            up = true;
            break;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "======== Data call fail =======");
        if (!gFirstDataCallDone) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "apn_id[%d]total_apn[%d]", static_cast<int>(config->optionIndex),
                       static_cast<int>(config->optionCount));
            // Moves the index forward and returns with the task unchanged, so the next pass starts
            // a new series of tries. With three options the index goes 0, 1, 2 on the first two
            // failures; at the last option the waits below apply.
            if (config->optionIndex + 1 < config->optionCount) {
                ++config->optionIndex;
                return CELLNETD_NO_ERROR;
            }
        }
        // The pause grows by ten seconds each time, from 10 up to 110 seconds, so a full series of
        // 11 failures waits 11 minutes in all.
        board_sleepMs(static_cast<uint32_t>(10000 * (k + 1)));
    }
    if (!up) {
        // After the first and second failed series the network is selected again; the third ends
        // in the error and resets the count.
        if (++gSelectionCycles >= 3) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Data call fail");
            gSelectionCycles = 0;
            return CELLNETD_ERR_DATA_CALL;
        }
        (void)selectAndBack(state);
        return CELLNETD_NO_ERROR;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "======= Data call success =======");
    countModemStatistic(kStatGprsAttachment);
    cellnetd_indicate(FRONTD_STATE_SIM_ERROR_OFF_STATE);
    const shared_memory_s *area = cellnetd_area();
    char event[96];
    snprintf(event, sizeof event, "LTE: State [ GSM INIT DONE SUCCESSFULLY ] RSSI [ %d ]",
             area != nullptr ? area->noDBParameters._csqLevel : 0);
    LOG_system_event(14, event);
    uint8_t inFlight = 0;
    vtldb_isInFlightData(&inFlight);
    // The stored signal value is left alone while data is in flight, the same rule that
    // LTE_monitor applies to its signal quality event.
    if (inFlight == 0) {
        LTE_storeCsq(state);
    }
    (void)LTE_get_sig_info(state);
    gFirstDataCallDone = true;
    (void)MCM_SendATCmd(state, "AT+CIREG?\r\n", 3, 0, 90000);
    (void)MCM_SendATCmd(state, "AT+CGCONTRDP=2\r\n", 3, 0, 90000);
    int flushed = 0;
    bool iniAsked = false;
    char message[SUPERVISOR_QUEUE_MESSAGE_SIZE];
    const timespec past{0, 0}; // drained without waiting
    // Events gathered while the modem was not ready are taken out before monitoring starts. With
    // the deadline in the past, an empty queue ends the loop at once.
    while (mq_timedreceive(state->supervisorQueue, message, sizeof message, nullptr, &past) >= 0) {
        uint32_t event = 0;
        std::memcpy(&event, message, sizeof event);
        // Several requests for an INI collapse into one event after the loop.
        iniAsked = iniAsked || event == SUPERVISOR_VOLTE_STATUS_AND_INI;
        ++flushed;
        // Stops after 65 messages, so a sender that keeps posting cannot hold the task here.
        if (flushed > 64) {
            break;
        }
    }
    // The other events are states that monitoring finds again; an INI asked
    // for is an event for the station and would be lost.
    if (iniAsked) {
        sendIni(state);
    }
    board_sleepMs(1000);
    program::ready();
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "mq flushed [%d] moving to monitoring...", flushed);
    // The connection works, so a later loss gets the full three rounds again.
    gSelectionCycles = 0;
    LTE_setTask(LTE_monitor);
    return CELLNETD_NO_ERROR;
}

// Each pass waits for one event and handles it. Returning an error hands control to the error
// handler; otherwise the task stays current and is called again. Since the loop and the modem
// commands share this one thread, a slow handler delays the events behind it.
int LTE_monitor(lteNetworkMngrData_s *state, config_param *config)
{
    VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "supervisory checking...");
    // Taken before the network scan, so the time the scan needs is deducted from the wait for an
    // event.
    const uint64_t deadline = board_waitDeadline(300000);
    if (vtldb_isItTimeForTheNextSeenCellularNetworksReport()) {
        (void)LTE_scan_cellular_networks(state);
    }
    if (gFirstMonitorPass) {
        gFirstMonitorPass = false;
        (void)LTE_CheckBannedNetworks(state, config);
    }
    char message[SUPERVISOR_QUEUE_MESSAGE_SIZE] = {};
    const ssize_t n = board_mqReceiveUntil(state->supervisorQueue, message, sizeof message, nullptr, deadline);
    if (n < 0) {
        // A timeout or a signal is just a quiet pass. For other errors errno is saved at once,
        // before a later call can overwrite it, and the queue error is returned.
        if (errno != ETIMEDOUT && errno != EINTR) {
            state->queueErrno = errno;
            return CELLNETD_ERR_QUEUE;
        }
    } else {
        uint32_t event = 0;
        std::memcpy(&event, message, sizeof event);
        uint8_t inFlight = 0;
        switch (event) {
        case SUPERVISOR_DATA_CALL_LOST:
            return CELLNETD_ERR_SUPERVISORY_DATA_CALL;
        case SUPERVISOR_DATA_REGISTRATION_LOST: {
            char address[VTLUTILS_IPV4_TEXT_SIZE] = "";
            // Lost registration alone does not condemn the connection. Without an address on the
            // interface the packet session is gone; with one, the state of the call decides.
            if (get_device_ip("rmnet_data0", address) != 0 || address[0] == '\0') {
                return CELLNETD_ERR_SUPERVISORY_PDP;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "modem out of service. ipv4 [%s]", address);
            // A call whose status cannot be read is treated as lost, and so is status 5 below;
            // with any other status the event is dropped and the call kept.
            if (!LTE_getCallStatus(state) || !state->callStatus.statusValid) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "call status is invalid");
                return CELLNETD_ERR_SUPERVISORY_DATA_CALL;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "call status is valid [%d]", static_cast<int>(state->callStatus.status));
            if (state->callStatus.status == 5) {
                return CELLNETD_ERR_SUPERVISORY_DATA_CALL;
            }
            break;
        }
        case SUPERVISOR_SIGNAL_QUALITY:
            vtldb_isInFlightData(&inFlight);
            if (inFlight == 0) {
                LTE_storeCsq(state);
                (void)LTE_at(state, "AT+COPS?\r\n");
            }
            break;
        case SUPERVISOR_VOLTE_APN:
            // Only an actual difference in the context leads to the restart code. The limit on
            // repeated restarts is applied in LTE_gen_cfg, not here.
            if (LTE_Set_Volte_APN(state, config)) {
                return CELLNETD_ERR_VOLTE_UPDATE;
            }
            break;
        case SUPERVISOR_VOLTE_STATUS_AND_INI:
            sendIni(state);
            break;
        case SUPERVISOR_VOLTE_STATUS:
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Updating the volte status");
            LTE_UpdateVolteStatus(state);
            break;
        case SUPERVISOR_NETWORK_TIME_OFF: {
            const bool nitz = LTE_at(state, "AT#NITZ=6,0\r\n");
            if (!nitz) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Fail: [%s]", "AT#NITZ=6,0");
            }
            // Sent even if the first command failed, so that as much of the network time as
            // possible is switched off.
            const bool ctzu = LTE_at(state, "AT+CTZU=0\r\n");
            if (!ctzu) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Fail: [%s]", "AT+CTZU=0");
            }
            // Confirmed only if both sources of network time are off; with one still on, the modem
            // could overwrite the clock.
            if (nitz && ctzu) {
                vtldb_posesoTimeApplied();
            }
            break;
        }
        case SUPERVISOR_BANNED_NETWORKS:
            (void)LTE_UpdateBannedNetworks(state, config);
            break;
        case SUPERVISOR_DEREGISTER:
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "LTE_DISCONNECT command received");
            // Only the request is made here. The task stays in monitoring, and a resulting loss of
            // registration or of the call comes back as an event of its own.
            if (!LTE_at(state, "AT+COPS=2\r\n")) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Fail: [%s]", "AT+COPS=2");
            }
            break;
        // This event and the next are posted by cellnetd_watchdogFailure; the choice between them
        // has already been made there.
        case SUPERVISOR_WD_REBOOT_FULL:
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "LTE_WD_REBOOT_FULL command received");
            handleLteRebootTask(state, config, false);
            break;
        case SUPERVISOR_WD_AIRPLANE:
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "LTE_WD_REBOOT_AIRPLANE_MODE command received");
            handleLteAirplaneTask(state, config);
            break;
        // Needs no work: waking the task is enough, because the next pass begins by asking whether
        // the report is due.
        case SUPERVISOR_SEEN_NETWORKS:
            break;
        default:
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "unknown event");
            break;
        }
    }
    // Reached only by passes that found no error, including quiet ones, so the mark of an initial
    // failure is removed once monitoring has got through a pass.
    if (cellnetd_initialFailureSet()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "initial_failure_set is cleared, was %d", 1);
        cellnetd_clearInitialFailure();
    }
    return CELLNETD_NO_ERROR;
}
