/*
 * cellnetd: the cellular network manager. It owns the modem: brings it from
 * power-up to a running data call through a chain of tasks, watches the call,
 * recovers it and keeps the modem facts in the shared panel-state area.
 *
 * Threads: the main thread runs the client cycle and the task chain (the only
 * user of the task pointer and the only reader of the supervisor queue); the
 * broker callback and the modem client's indication thread hand work to it
 * through the supervisor queue "/StatusSupervisor".
 */
#ifndef CELLNETD_H
#define CELLNETD_H

#include "cellnetd_vtl.h"
#include "common_vtl.h"
#include "mcm_client.h"
#include "program_commands.h"
#include "program_frame.h"
#include "shmem.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mqueue.h>
#include <string>

// ---- The modem state record and the configuration ------------------------------

struct lteNetworkMngrData_s {
    int32_t queueErrno; // of the last failed supervisor-queue read
    mqd_t supervisorQueue;
    mcm_client_handle_type client;
    mcm_response_t driverConfig;
    mcm_card_status_response_t cardStatus;
    mcm_response_t simEventRegistration;
    mcm_response_t networkEventRegistration;
    mcm_response_t dataEventRegistration;
    mcm_verify_pin_response_t pinVerification;
    mcm_response_t networkSelection;
    mcm_reg_status_response_t registrationStatus;
    mcm_response_t preferredMode;
    mcm_start_call_response_t startCall;
    mcm_response_t stopCall;
    mcm_call_status_response_t callStatus;
    mcm_signal_response_t signalInfo;
    mcm_response_t screenOnOff;
    mcm_data_reg_response_t dataRegistration;
    mcm_at_response_t at;
};

#define APN_OPTION_APN_SIZE 256
#define APN_OPTION_USER_SIZE 32
#define APN_OPTION_PASSWORD_SIZE 32
#define APN_OPTIONS_MAX 3

struct ApnOption {
    char apn[APN_OPTION_APN_SIZE];
    char userName[APN_OPTION_USER_SIZE];
    char password[APN_OPTION_PASSWORD_SIZE];
};

struct config_param {
    const shared_memory_s *shm;
    ApnOption options[APN_OPTIONS_MAX];
    uint32_t optionCount;
    uint32_t optionIndex;
};

// The shared area: the configuration's mapping, else the process's.
inline const shared_memory_s *cellnetd_area(const config_param *config = nullptr)
{
    return config != nullptr && config->shm != nullptr ? config->shm : vtldb_getSharedMemory();
}

// A fixed-size text field of a record, cut at its terminator or its end.
template <size_t N> std::string cellnetd_text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

extern lteNetworkMngrData_s *plteNetworkMngrDataHandle;
extern config_param *pConfig_paramhndle;
extern char MOD_NAME[MOD_NAME_SIZE];

// ---- Codes ---------------------------------------------------------------------------

// Supervisor events: the monitoring task's work, raised by the broker
// callback, the indications and the watchdog.
enum StatusSupervisorEvent : uint32_t {
    SUPERVISOR_DATA_CALL_LOST = 1,
    SUPERVISOR_DATA_REGISTRATION_LOST = 2,
    SUPERVISOR_SIGNAL_QUALITY = 5,
    SUPERVISOR_VOLTE_APN = 6,
    SUPERVISOR_VOLTE_STATUS_AND_INI = 7,
    SUPERVISOR_VOLTE_STATUS = 8,
    SUPERVISOR_NETWORK_TIME_OFF = 9,
    SUPERVISOR_BANNED_NETWORKS = 10,
    SUPERVISOR_DEREGISTER = 11,
    SUPERVISOR_WD_REBOOT_FULL = 12,
    SUPERVISOR_WD_AIRPLANE = 13,
    SUPERVISOR_SEEN_NETWORKS = 14,
};

#define SUPERVISOR_QUEUE_NAME "/StatusSupervisor"
#define SUPERVISOR_QUEUE_MESSAGES 10
#define SUPERVISOR_QUEUE_MESSAGE_SIZE 10

// Task and start-up error codes; the text of code n is cellnetd_errorText(n).
enum CellnetdError : int {
    CELLNETD_NO_ERROR = 0,
    CELLNETD_ERR_MCM_INIT = 1,
    CELLNETD_ERR_SIM_STATE_UNKNOWN = 2,
    CELLNETD_ERR_SIM_ABSENT = 3,
    CELLNETD_ERR_SIM_ERROR_UNKNOWN = 4,
    CELLNETD_ERR_SIM_POWER_DOWN = 5,
    CELLNETD_ERR_SIM_POLL = 6,
    CELLNETD_ERR_SIM_NO_ATR = 7,
    CELLNETD_ERR_SIM_VOLTAGE = 8,
    CELLNETD_ERR_SIM_PARITY = 9,
    CELLNETD_ERR_SIM_TECHNICAL = 10,
    CELLNETD_ERR_SIM_MCM = 11,
    CELLNETD_ERR_SIM_UNKNOWN = 12,
    CELLNETD_ERR_SIM_CFG_BAD_ARGS = 13,
    CELLNETD_ERR_PIN_3GPP_NOT_VERIFIED = 14,
    CELLNETD_ERR_PIN_3GPP_BLOCKED = 15,
    CELLNETD_ERR_PIN_3GPP_PERM_BLOCKED = 16,
    CELLNETD_ERR_PIN_3GPP2_NOT_VERIFIED = 17,
    CELLNETD_ERR_PIN_3GPP2_BLOCKED = 18,
    CELLNETD_ERR_PIN_3GPP2_PERM_BLOCKED = 19,
    CELLNETD_ERR_PIN_ISIM_NOT_VERIFIED = 20,
    CELLNETD_ERR_PIN_ISIM_BLOCKED = 21,
    CELLNETD_ERR_PIN_ISIM_PERM_BLOCKED = 22,
    CELLNETD_ERR_SELECTION = 23,
    CELLNETD_ERR_GSM_AT_HANG = 24,
    CELLNETD_ERR_GSM_SEARCHING = 25,
    CELLNETD_ERR_GSM_DENIED = 26,
    CELLNETD_ERR_GSM_SELECTION = 27,
    CELLNETD_ERR_GPRS_AT_HANG = 28,
    CELLNETD_ERR_GPRS_SEARCHING = 29,
    CELLNETD_ERR_GPRS_DENIED = 30,
    CELLNETD_ERR_GPRS_ATTACH = 31,
    CELLNETD_ERR_PDP_AT_HANG = 32,
    CELLNETD_ERR_PDP_SESSION = 33,
    CELLNETD_ERR_DATA_CALL = 34,
    CELLNETD_ERR_DATA_SERVICE = 35,
    CELLNETD_ERR_QUEUE = 36,
    CELLNETD_ERR_SUPERVISORY_SIM = 37,
    CELLNETD_ERR_SUPERVISORY_DATA_CALL = 38,
    CELLNETD_ERR_SUPERVISORY_PDP = 39,
    CELLNETD_ERR_VOLTE_UPDATE = 40,
    CELLNETD_ERR_LAST = 41,
};

enum ModemRecoveryAction : int {
    LTE_SKIP = 1,
    LTE_REBOOT = 2,
    LTE_SUSPEND = 3,
    LTE_RESTART = 4,
    LTE_AIRPLANE = 5,
};

const char *cellnetd_errorText(int code);
const char *cellnetd_actionName(int action);

// ---- Task chain ------------------------------------------------------------------------

using cellnetd_task = int (*)(lteNetworkMngrData_s *state, config_param *config);
extern cellnetd_task cellnetd_current_task_ptr;

int LTE_sim_ide(lteNetworkMngrData_s *state, config_param *config);
int LTE_sim_cfg(lteNetworkMngrData_s *state, config_param *config);
int LTE_gen_cfg(lteNetworkMngrData_s *state, config_param *config);
int LTE_gsm_reg(lteNetworkMngrData_s *state, config_param *config);
int LTE_lte_reg(lteNetworkMngrData_s *state, config_param *config);
int LTE_pdp_cfg(lteNetworkMngrData_s *state, config_param *config);
int LTE_evt_sub(lteNetworkMngrData_s *state, config_param *config);
int LTE_datcall(lteNetworkMngrData_s *state, config_param *config);
int LTE_monitor(lteNetworkMngrData_s *state, config_param *config);

// Makes next the current task (logging the transition).
void LTE_setTask(cellnetd_task next);
void LTE_Task_init();
const char *LTE_taskName(cellnetd_task task);
// The chain's counters and first-call marks back to their start (tests).
void LTE_resetTaskCounters();
// One more SelfReset in both modem-statistics sets.
void LTE_countSelfReset();

// Network selection by the provider lock and the preferred network.
bool LTE_selectNetwork(lteNetworkMngrData_s *state, bool *manual = nullptr);

// ---- Error handler -------------------------------------------------------------------------

void cellnetd_ErrorHandler(int code, lteNetworkMngrData_s *state, config_param *config);
void handleLteRebootTask(lteNetworkMngrData_s *state, config_param *config, bool apnUpdate);
void handleLteAirplaneTask(lteNetworkMngrData_s *state, config_param *config);
int handleModemErrorTimeoutCheck(config_param *config);
[[noreturn]] void LTE_LE910C1_REBOOT(uint32_t seconds, const char *reason);
[[noreturn]] void LTE_LE910C1_SUSPEND();
bool cellnetd_initialFailureSet();
void cellnetd_clearInitialFailure();
void cellnetd_resetErrorHandler(); // tests

// ---- Modem control layer ---------------------------------------------------------------------

const char *MCM_CommonGetErrMsgString(uint32_t code);
bool MCM_SendATCmd(lteNetworkMngrData_s *state, const char *command, int retries, uint32_t pauseMs, uint32_t timeoutMs);
// The usual AT exchange: 3 retries, 1 ms apart, 90 s each.
bool LTE_at(lteNetworkMngrData_s *state, const char *command, int retries = 3);
// The answer text of the last AT command.
const char *LTE_atAnswer(const lteNetworkMngrData_s *state);
bool MCM_STATUS_TO_BOOL(uint32_t status);
void CHECK_MCM_STATUS_EXIT(uint32_t status);
void CheckMcmErrorRebootCondition(uint32_t status);
void cellnetd_resetMcmErrorWindow(); // tests
bool LTE_VerifyPinCode(lteNetworkMngrData_s *state, uint32_t pinId, const char *pin, uint32_t length);
bool LTE_NwSelection(lteNetworkMngrData_s *state, int manual, const char *mcc = nullptr, const char *mnc = nullptr);
void cellnetd_resetFirstSelection(); // tests
bool LTE_get_status(lteNetworkMngrData_s *state);
bool LTE_setup_dcall(lteNetworkMngrData_s *state, const char *apn, const char *user, const char *password);
void LTE_stopDataCall(lteNetworkMngrData_s *state);
bool LTE_getCallStatus(lteNetworkMngrData_s *state);
bool LTE_IsIpAssociated(lteNetworkMngrData_s *state);
bool LTE_get_sig_info(lteNetworkMngrData_s *state);
bool LTE_Driver_Config(lteNetworkMngrData_s *state, config_param *config, uint16_t value);
bool LTE_PowerSaveMode(lteNetworkMngrData_s *state, int value);
bool LTE_GetModemStaus(lteNetworkMngrData_s *state);
void LTE_UpdateVolteStatus(lteNetworkMngrData_s *state);
void LTE_Update_ICCID(lteNetworkMngrData_s *state);
bool LTE_isMqttOverWifiActive();
bool LTE_isMqttOverLteActive();
int get_netstat(uint16_t port);
const char *radioTech(uint32_t technology);
// The first two decimal numbers of an answer; false without one.
bool LTE_firstTwoNumbers(const char *text, int *first, int *second);
// The CSQ answer into the shared signal quality (RSSI, bit errors, RSRP).
void LTE_storeCsq(lteNetworkMngrData_s *state);
// A text that may go into a quoted AT argument: no quote, no control character.
bool LTE_isSafeAtText(const char *text);
// The AT command as logged: the password of a context activation masked.
std::string LTE_maskedAtCommand(const char *command);
// The "#CIMI", "#CGSN", "#CCID" value after its prefix, up to the next blank
// or line end; false without the prefix.
bool LTE_answerValue(const char *answer, const char *prefix, char *out, size_t size);
// The digit after the first comma of a "+CREG"/"+CGREG" answer, '0' without one.
char LTE_registrationDigit(const char *answer);

// ---- Reboot seam (tests replace the reboot) ---------------------------------------------------

// The panel reboot that cellnetd asks for: delay, reason, text.
using cellnetd_reboot_fn = void (*)(uint32_t delaySeconds, uint32_t reason, const char *text);
void cellnetd_setRebootFunction(cellnetd_reboot_fn fn); // null: the system's reboot
void cellnetd_reboot(uint32_t delaySeconds, uint32_t reason, const char *text);

// ---- Indications --------------------------------------------------------------------------------

void LTE_ind_cb(mcm_client_handle_type client, uint32_t indicationId, void *data, uint32_t length);
void LTE_async_cb(mcm_client_handle_type client, uint32_t requestId, void *data, uint32_t length, void *token);

// ---- APN options and the VoLTE and SOS contexts ------------------------------------------------

#define LTE_APN_FILE "/data/vtl/etc/PlmnAndApnList.csv"
uint32_t LTE_getAltAPN(const char *mcc, const char *mnc, ApnOption *options, uint32_t maximum);
// Option 0 from the configuration, then the file's for the registered network.
void LTE_collectApnOptions(config_param *config);
bool LTE_Set_Volte_APN(lteNetworkMngrData_s *state, config_param *config);
bool LTE_Set_Sos_APN(lteNetworkMngrData_s *state, config_param *config);
// One line of the operator file split into its fields (the splitter of
// LTE_getAltAPN); false when the MNC is missing.
struct ApnCsvLine {
    char apn[APN_OPTION_APN_SIZE];
    char userName[APN_OPTION_USER_SIZE];
    char password[APN_OPTION_PASSWORD_SIZE];
    char mcc[5];
    char mnc[5];
};
bool LTE_splitApnLine(const char *line, ApnCsvLine *out);
// Consecutive reboots for an APN update, counted under the board root.
uint32_t LTE_apnRebootCount();
void LTE_setApnRebootCount(uint32_t count);

// ---- Start-up, command topic, supervisor queue, watchdog --------------------------------------

// The frame's start-up and the supervisor queue; 0, or what main returns.
int cellnetd_start(int argc, char **argv);
// One pass of the client cycle (a client, the task loop until a restart).
void cellnetd_clientCycle(lteNetworkMngrData_s *state, config_param *config);
void cellnetd_onBrokerMessage(const program::Received &message);
// The command tables of "Process/LTE_NET_TOPIC" and the security multicast.
const program::CommandTable &cellnetd_commandTable();
const program::CommandTable &cellnetd_securityTable();
bool LTE_send_notification(uint32_t code);
bool UpdateTelitClock(const char *text);
// The modem clock form "yy/MM/dd,hh:mm:ss" and a signed two-digit zone.
bool LTE_isModemClockText(const char *text);
int WAIT_FOR_SIM_INSERTED(int count);
int timerCheckAndUpdate();
void cellnetd_watchdogFailure(uint32_t kind);
void cellnetd_watchdogReset(uint32_t value);
void cellnetd_resetWatchdog(); // tests
// Opens the supervisor queue anew (10 messages of 10 bytes); false on failure.
bool cellnetd_openSupervisorQueue(lteNetworkMngrData_s *state);
// The frontd indication state on "Process/FRONTD_TOPIC".
void cellnetd_indicate(uint16_t state);

// ---- Cellular features: jamming detection, the communication-info log, the
// clock from the network, banned and seen networks --------------------------------------------

// The modem side appends its "#JDR:" result codes here.
#define JAMM_RESULT_FILE "/data/az/jdrenh2.urc"
// A result-code line: jamming starts, ends, or nothing.
void JAMM_codes_proc(const char *text);
bool init_jamming_detection();
void deinit_jamming_detection();
bool start_jamming_detection();
bool stop_jamming_detection();
void initCommInfoSyslog();
void updateCommInfoSyslog(int item);
void updateCommInfoSyslogData(const mcm_reg_record_t *record);
void updateCommInfoSyslogVoice(const mcm_reg_record_t *record);
void updateCommInfoSyslogData3gpp(const mcm_reg_3gpp_t *details);
void updateCommInfoSyslogVoice3gpp(const mcm_reg_3gpp_t *details);
void updateCommInfoGsmRegSyslog(char state);
void updateCommInfoGprsRegSyslog(char state);
void handlePosesoCsCommands(uint32_t command, uint32_t minutes);
void handleSimPhoneNumberUpdate();
// A system event of category 14 (at most 198 characters).
void PrintToSysLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The module back to its state before initCommInfoSyslog (tests).
void resetCommInfoSyslog();
void LTE_set_date(lteNetworkMngrData_s *state);
int get_current_timezone_offset_quarter(int *out);
int do_device_and_cellular_have_same_UTC_offset(const char *text, bool *same);
bool synchronize_date_with_LTE(const char *text);
// Whether a modem time text may set the clock and the zone: it reads as a
// time, every field is in calendar range, its zone within 14 hours and its
// year from the build year to ten years after; otherwise false, with a
// warning that quotes the text.
bool LTE_networkTimeInRange(const char *text);
int LTE_buildYear();
// The quoted time of a "#CCLK?" answer and its parts as texts.
struct ModemTime {
    char text[100];
    char year[3], month[3], day[3], hours[3], minutes[3], seconds[3], zone[4], daylight[2];
};
bool LTE_parseCclkAnswer(const char *answer, ModemTime *out);
// The zone of a network offset in quarter hours (first match), or null.
const char *LTE_zoneForOffset(int quarters, bool daylight);

// Banned networks and the seen-networks report.
bool MccMncToBCD(const char *mccmnc, char out[7]);
bool LTE_readBannedNetworkList(lteNetworkMngrData_s *state, char *text);
// The SIM list of an "AT+CRSM=176" answer (after its last comma, at most 24
// hexadecimal characters) into text (25 bytes); false without a comma.
bool LTE_simListFromAnswer(const char *answer, char *text);
bool LTE_removeBannedNetworks(lteNetworkMngrData_s *state, const char *list);
bool LTE_UpdateBannedNetworks(lteNetworkMngrData_s *state, config_param *config);
bool LTE_CheckBannedNetworks(lteNetworkMngrData_s *state, config_param *config);
bool LTE_scan_cellular_networks(lteNetworkMngrData_s *state);
// The "+COPS=?" groups as 78-byte records of at most 11 networks, each given
// to send; the number of records.
size_t LTE_parseSeenNetworks(const char *answer, const std::function<void(const char *record)> &send);

#endif
