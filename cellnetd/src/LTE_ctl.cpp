// The modem control layer: AT commands and the connection manager's requests,
// their statuses as texts, the generic-error window, and small queries.
#include "board_seams.h"
#include "cellnetd.h"
#include "logging_vtl.h"
#include "shmem_cellular.h"
#include "shmem_status.h"
#include "vtlutils_mcu.h"
#include "vtlutils_net.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <mutex>
#include <net/if.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Indexed by status code, so the order is the meaning: an entry added or removed in the middle
// shifts the text of every later code. Equal texts, such as the two for a bad parameter, belong to
// different codes and must both stay.
const char *const kMcmTexts[] = {
    "Success",
    "Conditional success",
    "MCM services not available",
    "Generic error",
    "Bad parameter",
    "Memory error",
    "Invalid state",
    "Malformed message",
    "No memory",
    "Internal error",
    "Action was aborted",
    "Client IDs have been exhausted",
    "Bad parameter",
    "Invalid client ID",
    "No thresholds",
    "Invalid handle",
    "Invalid profile",
    "Invalid PIN ID",
    "Incorrect PIN",
    "No network found",
    "Call failed",
    "Out of call",
    "Not provisioned",
    "Missing argument",
    "Argument is too long",
    "Invalid Tx ID",
    "Device is in use",
    "OP network is not supported",
    "OP device is not supported",
    "No effect",
    "No free profile",
    "Invalid PDP type",
    "Invalid technical preference",
    "Invalid profile type",
    "Invalid service type",
    "Invalid register action",
    "Invalid PS attach action",
    "Authentication failed",
    "PIN is blocked",
    "PIN is permanently blocked",
    "SIM is not initialized",
    "Maximum QoS requests are in use",
    "Incorrect flow filter",
    "Network QoS is unaware",
    "Invalid ID",
    "Invalid QoS ID",
    "Requested number is not supported",
    "Interface was not found",
    "Flow is suspended",
    "Invalid data format",
    "General error",
    "Unknown error",
    "Invalid argument",
    "Invalid index",
    "No entry",
    "Device storage is full",
    "Device is not ready",
    "Network is not ready",
    "Cause code error",
    "Message was not sent",
    "Message delivery failure",
    "Invalid message ID",
    "Encoding error",
    "Authentication lock error",
    "Invalid transition",
    "Not an MCast interface",
    "Maximum MCast requests are in use",
    "Invalid MCast handle",
    "Invalid IP family preference",
    "Session is inactive",
    "Session is invalid",
    "Session ownership error",
    "Insufficient resources",
    "Disabled",
    "Invalid operation",
    "Invalid command",
    "Transfer Protocol data unit type error",
    "Short message service center address error",
    "Information is not available",
    "Segment is too long",
    "Segment order error",
    "Bundling is not supported",
    "OP partial failure",
    "Policy mismatch",
    "SIM file was not found",
    "Extended internal error",
    "Access is denied",
    "Hardware is restricted",
    "Acknowledgment was not sent",
    "Inject timeout error",
    "Incompatible state",
    "Fixed dialing number restrict error",
    "SUPS failure cause",
    "No radio",
    "Not supported",
    "No subscription",
    "Card call control failed",
    "Network was aborted",
    "Message was blocked",
    "Invalid session type",
    "Invalid phone-book type",
    "No SIM was found",
    "Phone-book not ready",
    "PIN restriction",
    "PIN2 restriction",
    "PIN unlocking key restriction",
    "PIN unlocking key2 restriction",
    "Phone-book access is restricted",
    "Phone-book delete is in progress",
    "Phone-book text is too long",
    "Phone-book number is too long",
    "Phone-book hidden key restriction",
    "Phone-book is not available",
    "Device memory error",
    "SIM PIN is blocked",
    "SIM PIN is not initialized",
    "SIM PIN is invalid",
    "SIM invalid personalization CK",
    "SIM personalization blocked",
    "SIM personalization contains invalid data",
    "SIM access is denied",
    "SIM file path is invalid",
    "SIM service is not supported",
    "SIM authorization failure",
    "SIM PIN is permanently blocked",
};
static_assert(sizeof kMcmTexts / sizeof kMcmTexts[0] == 125, "codes 0 to 124");

// Indexed by the modem's technology number, 0 to 18. The upper limit is written out again in
// radioTech and has to change with the table. Most texts carry their own line break.
const char *const kRadioTech[] = {
    "",
    "RadioTech: SCDMA\n",
    "RadioTech: GSM 9 only supports voice)\n",
    "RadioTech: HSPA+\n",
    "RadioTech: LTE\n",
    "RadioTech: EHRPD\n",
    "RadioTech: EVDO B\n",
    "RadioTech: HSPA\n",
    "RadioTech: HSUPA\n",
    "RadioTech: HSDPA.\n",
    "RadioTech: EVDO A\n",
    "RadioTech: EVDO 0\n",
    "RadioTech: 1xRTT\n",
    "RadioTech: IS95B\n",
    "RadioTech: IS95A\n",
    "RadioTech: UMTS\n",
    "RadioTech: EDGE\n",
    "RadioTech: GPRS\n",
    "No technology selected.\n",
};

// Indexed by regState; logRegistration checks that the value is below 3 before it looks here.
const char *const kRegState[] = {"Not registered or no data", "Registered: emergency service only",
                                 "Registered full service"};

// One AT command at a time, from any thread.
std::mutex gAtMutex;

// The generic-error window, checked from every thread that looks at a status.
std::mutex gErrorWindowMutex;
// The monotonic time of the error that opened the current window. It has meaning while gErrorCount
// is above 0, and both are changed together under gErrorWindowMutex.
timespec gFirstError{};
int gErrorCount = 0;

// True until LTE_NwSelection first gets past its argument check. It limits the use of the stored
// operator codes to one attempt per run, unless cellnetd_resetFirstSelection sets it again.
bool gFirstSelection = true;

constexpr uint32_t kNoCallId = 0xFFFFFFFFu;

// The common path for requests other than AT commands. The response is cleared first because
// callers look at its result, error and valid fields even after a failed call, and would otherwise
// see those of an earlier request. It takes no lock, and the returned status covers the call
// itself, not the result inside the response.
uint32_t send(lteNetworkMngrData_s *state, uint32_t id, const void *request, uint32_t requestLength, void *response,
              uint32_t responseLength, uint32_t timeoutMs)
{
    std::memset(response, 0, responseLength);
    return mcm_client_execute_command_sync_ex(state->client, static_cast<int32_t>(id), const_cast<void *>(request),
                                              requestLength, response, responseLength, timeoutMs);
}

// Each part of the block has its own valid flag and is logged only when that is set. The network
// codes are printed with %.3s, which stops after three characters even if no terminator follows.
void logRegistration(const char *title, const mcm_reg_block_t &block)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", title);
    if (block.record.valid) {
        const uint32_t s = block.record.regState;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s \n", s < 3 ? kRegState[s] : "unknown");
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "deny reason %u, tech domain %u, %s", block.record.denyReason,
                   block.record.techDomain, radioTech(block.record.radioTech));
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "roaming %u", block.details3gpp.valid ? block.details3gpp.roaming : 0u);
    }
    if (block.details3gpp.valid) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "3GPP: cell id %u, location area code %u, MCC %.3s, MNC %.3s, scrambling code %u, tracking area "
                   "code %u",
                   block.details3gpp.cellId, block.details3gpp.lac, block.details3gpp.mcc, block.details3gpp.mnc,
                   block.details3gpp.psc, block.details3gpp.tac);
    }
    if (block.details3gpp2.valid) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "3GPP2: MCC %.3s, MNC %.3s, base station %u, system id %u, network id %u",
                   block.details3gpp2.mcc, block.details3gpp2.mnc, block.details3gpp2.bsid, block.details3gpp2.sid,
                   block.details3gpp2.nid);
    }
}

void defaultReboot(uint32_t delaySeconds, uint32_t reason, const char *text)
{
    vtlutils_RebootSystem(delaySeconds, reason, 0, text);
}

// All reboots in this layer go through this pointer, so replacing it redirects them together. It
// is never null: the setter puts defaultReboot back when given null.
cellnetd_reboot_fn gReboot = defaultReboot;

} // namespace

void cellnetd_setRebootFunction(cellnetd_reboot_fn fn)
{
    gReboot = fn != nullptr ? fn : defaultReboot;
}

void cellnetd_reboot(uint32_t delaySeconds, uint32_t reason, const char *text)
{
    gReboot(delaySeconds, reason, text);
}

// Total over all codes: anything above 124 gets a fixed text, so the result can go straight into a
// log format.
const char *MCM_CommonGetErrMsgString(uint32_t code)
{
    return code <= 124 ? kMcmTexts[code] : "Unknown error code";
}

const char *radioTech(uint32_t technology)
{
    return technology <= 18 ? kRadioTech[technology] : "";
}

// Tells whether a text can stand between quotes in an AT command. A quote would close the
// parameter early, and a control character such as a carriage return could end the command. An
// empty text passes; null does not.
bool LTE_isSafeAtText(const char *text)
{
    if (text == nullptr) {
        return false;
    }
    // Read as unsigned so that bytes from 0x80 up pass. As signed values they would be negative,
    // fall below 0x20 and be refused.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != '\0'; ++p) {
        if (*p == '"' || *p < 0x20 || *p == 0x7f) {
            return false;
        }
    }
    return true;
}

// Makes the form of a command that may be logged; the command sent stays as it was.
// AT#SGACT=1,1,"user","abcd" becomes AT#SGACT=1,1,"user","****", one star for each character.
// Other commands, and those with fewer than three quotes, come back unchanged. command must not be
// null.
std::string LTE_maskedAtCommand(const char *command)
{
    std::string text = command;
    // AT#SGACT=1,<0|1>,"user","password": the third quote opens the password.
    if (text.rfind("AT#SGACT=", 0) != 0) {
        return text;
    }
    size_t open = std::string::npos;
    size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        open = text.find('"', from);
        if (open == std::string::npos) {
            return text;
        }
        // The next search starts behind this quote; otherwise it would find the same one three
        // times.
        from = open + 1;
    }
    const size_t close = text.find('"', open + 1);
    // Without a closing quote everything to the end is masked, so a cut-off command does not show
    // its password.
    const size_t end = close == std::string::npos ? text.size() : close;
    for (size_t i = open + 1; i < end; ++i) {
        text[i] = '*';
    }
    return text;
}

// Sends a command up to retries + 1 times and leaves the answer in state->at, where LTE_atAnswer
// finds it. Null arguments fail at once, and a negative retries value means no attempt. The lock
// is held through all attempts and pauses, so a slow command holds back AT commands from other
// threads.
bool MCM_SendATCmd(lteNetworkMngrData_s *state, const char *command, int retries, uint32_t pauseMs, uint32_t timeoutMs)
{
    if (state == nullptr || command == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(gAtMutex);
    const std::string logged = LTE_maskedAtCommand(command);
    for (int attempt = 0; attempt <= retries; ++attempt) {
        mcm_at_request_t request{};
        // Cleared for each attempt so that no flag or text from an earlier command can pass for
        // this one's answer.
        std::memset(&state->at, 0, sizeof state->at);
        // Bounds the copy to MCM_AT_COMMAND_MAX characters. The length is sent separately and does
        // not count a terminator.
        const size_t length = strnlen(command, MCM_AT_COMMAND_MAX);
        std::memcpy(request.command, command, length);
        request.length = static_cast<uint32_t>(length);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "AT[C]:[%s]", logged.c_str());
        const uint32_t status = mcm_client_execute_command_sync_ex(
            state->client, MCM_REQ_AT_COMMAND, &request, sizeof request, &state->at, sizeof state->at, timeoutMs);
        // Three separate things must hold: the call got through, the response is marked valid, and
        // the modem reports result 0. Failing any of them leads to the next attempt.
        if (status == MCM_STATUS_SUCCESS && state->at.valid != 0 && state->at.result == 0) {
            // The terminator is forced before the loop below walks the text. Line breaks then
            // become spaces, which keeps the answer on one log line; LTE_answerValue therefore
            // also has to end a value at a space.
            state->at.text[sizeof state->at.text - 1] = '\0';
            for (char *p = state->at.text; *p != '\0'; ++p) {
                if (*p == '\n' || *p == '\r') {
                    *p = ' ';
                }
            }
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "AT[R]:[%s]", state->at.text);
            return true;
        }
        // Called for its side effects, the log entry and the count of generic errors. Each failed
        // attempt counts separately, so one command with three retries can add four.
        if (status != MCM_STATUS_SUCCESS) {
            (void)MCM_STATUS_TO_BOOL(status);
        } else if (state->at.valid == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "AT response is invalid");
        }
        board_sleepMs(pauseMs);
    }
    return false;
}

// The usual way to send an AT command: 1 ms between attempts and up to 90 seconds allowed for
// each, so every extra retry can add a minute and a half of waiting.
bool LTE_at(lteNetworkMngrData_s *state, const char *command, int retries)
{
    return MCM_SendATCmd(state, command, retries, 1, 90000);
}

// Points into state and is not a copy: the next AT command on the same state overwrites it. Use it
// after a successful send and take what is needed before sending again.
const char *LTE_atAnswer(const lteNetworkMngrData_s *state)
{
    return state->at.text;
}

// More than a conversion: a failure is logged, and a generic error is counted and may reboot the
// system. Callers that log a failure themselves and skip this function keep it out of the count.
bool MCM_STATUS_TO_BOOL(uint32_t status)
{
    if (status == MCM_STATUS_SUCCESS) {
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MCM Client Execute Command returned an error: %s \n\r",
               MCM_CommonGetErrMsgString(status));
    CheckMcmErrorRebootCondition(status);
    return false;
}

// Logs a failure and returns to the caller. Unlike MCM_STATUS_TO_BOOL it does not count generic
// errors.
void CHECK_MCM_STATUS_EXIT(uint32_t status)
{
    if (status != MCM_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MCM Client Execute Command returned an error: %s \n\r",
                   MCM_CommonGetErrMsgString(status));
    }
}

void cellnetd_resetMcmErrorWindow()
{
    std::lock_guard<std::mutex> lock(gErrorWindowMutex);
    gErrorCount = 0;
    gFirstError = {};
}

// Counts generic errors in a window that starts with the first one and does not slide. With the
// first at second 1000, an error at 4600 still belongs to it, while one at 4601 opens a new window
// with count 1. The 50th error within a window asks for a reboot. Other statuses are ignored and
// do not reset the count.
void CheckMcmErrorRebootCondition(uint32_t status)
{
    if (status != MCM_STATUS_GENERIC_ERROR) {
        return;
    }
    timespec now{};
    // Monotonic time keeps the window independent of the wall clock, which the network time may
    // move.
    board_clockMonotonic(&now);
    int count;
    long first;
    {
        std::lock_guard<std::mutex> lock(gErrorWindowMutex);
        if (gErrorCount == 0) {
            gFirstError = now;
        }
        // The second test covers a time earlier than the stored one, which would give a negative
        // age and keep the window open.
        if (now.tv_sec - gFirstError.tv_sec > 3600 || now.tv_sec < gFirstError.tv_sec) {
            gErrorCount = 0;
            gFirstError = now;
        }
        // Count and start are copied while the lock is held, so the log and the reboot below use a
        // matching pair without holding it.
        count = ++gErrorCount;
        first = static_cast<long>(gFirstError.tv_sec);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "MCM error count in the last hour: %d", count);
    if (count > 49) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL,
                   "MCM error count threshold reached: %d errors in the last hour, fistErrorTime is %ld,currenttime "
                   "is %ld \n\r",
                   count, first, static_cast<long>(now.tv_sec));
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Too many MCM errors in the last hour. Rebooting...");
        cellnetd_reboot(0, SOFT_RESET_TYPE_CONNECTION_LOSS, "Too many MCM errors");
    }
}

// Accepts a PIN of 1 to 8 characters and refuses anything else before the modem is asked, so a bad
// argument costs none of the SIM's attempts. The length comes from the caller and pin needs no
// terminator. The log shows the length, not the digits.
bool LTE_VerifyPinCode(lteNetworkMngrData_s *state, uint32_t pinId, const char *pin, uint32_t length)
{
    if (state == nullptr || length == 0 || length > 8 || pin == nullptr) {
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[IN] \n\r");
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PIN length %u", length);
    mcm_verify_pin_request_t request{};
    request.slot = 0xB01;
    request.pinId = pinId;
    request.application = 0xB01;
    request.pinLength = length;
    // The copy is also bounded by the request's own field, in case that is shorter than the length
    // allowed above.
    std::memcpy(request.pin, pin, std::min<size_t>(length, sizeof request.pin));
    const uint32_t status = send(state, MCM_REQ_SIM_VERIFY_PIN, &request, sizeof request, &state->pinVerification,
                                 sizeof state->pinVerification, 60000);
    std::memset(&request, 0, sizeof request); // the PIN leaves no copy behind
    // Logged for failures as well, where the remaining number of attempts matters most.
    if (state->pinVerification.retriesValid) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Remaining Retries : %d \n\r", state->pinVerification.retriesLeft);
    }
    if (status == MCM_STATUS_SUCCESS && state->pinVerification.result == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[OUT] \n\r");
        return true;
    }
    return MCM_STATUS_TO_BOOL(status != MCM_STATUS_SUCCESS ? status : state->pinVerification.error);
}

void cellnetd_resetFirstSelection()
{
    gFirstSelection = true;
}

// Registers automatically, or on the given operator when manual is not 0. The first selection of a
// run may turn an automatic request into a manual one with the codes of the last connection; a
// manual request from the caller takes precedence over those. The return value follows the status
// of the call; result and error in the response are logged only.
bool LTE_NwSelection(lteNetworkMngrData_s *state, int manual, const char *mcc, const char *mnc)
{
    if (manual != 0 && (mcc == nullptr || mnc == nullptr || mcc[0] == '\0' || mnc[0] == '\0')) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fault: MNC/MCC  \n\r");
        return false;
    }
    uint32_t timeoutMs = 300000;
    bool storedCodes = false;
    // Declared out here because mcc and mnc may be pointed at them below and are still read when
    // the request is filled in.
    char lastMcc[VTLDB_LAST_PROVIDER_CODE_SIZE] = "";
    char lastMnc[VTLDB_LAST_PROVIDER_CODE_SIZE] = "";
    const shared_memory_s *area = cellnetd_area();
    const bool first = gFirstSelection;
    // Used up whether or not the stored codes are then taken. A call refused above for missing
    // codes does not use it up.
    gFirstSelection = false;
    if (first && area != nullptr && area->cellular.cellular_connectToLastConnectedCellularOperator != 0) {
        if (manual == 0) {
            if (vtldb_getLastProviderMccMnc(lastMcc, lastMnc) == 0 && lastMcc[0] != '\0' && lastMnc[0] != '\0') {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "mcc:mnc=%s:%s from the last cellular connection will be used",
                           lastMcc, lastMnc);
                manual = 1;
                mcc = lastMcc;
                mnc = lastMnc;
                // The stored operator gets one minute instead of five, so one that is out of reach
                // is given up sooner.
                timeoutMs = 60000;
                storedCodes = true;
            }
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       "mcc:mnc from the last cellular connection will not be used because ProviderLock is enabled");
        }
    }
    if (manual != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Manual selection will be applied: mcc - %s, mnc - %s", mcc, mnc);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Automatic selection will be applied");
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "lte technology preferred");
    mcm_selection_request_t request{};
    request.type = manual != 0 ? 1 : 0;
    if (manual != 0) {
        // 4-byte fields: at most three digits and the terminator.
        std::memcpy(request.mcc, mcc, strnlen(mcc, sizeof request.mcc - 1));
        std::memcpy(request.mnc, mnc, strnlen(mnc, sizeof request.mnc - 1));
    }
    request.preference = 4;
    const uint32_t status = send(state, MCM_REQ_NW_SELECTION, &request, sizeof request, &state->networkSelection,
                                 sizeof state->networkSelection, timeoutMs);
    if (state->networkSelection.result != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MCM_NW_SELECTION_REQ result error: %s",
                   MCM_CommonGetErrMsgString(state->networkSelection.result));
    }
    if (state->networkSelection.error != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MCM_NW_SELECTION_REQ response error: %s",
                   MCM_CommonGetErrMsgString(state->networkSelection.error));
    }
    // Only a failure with stored codes leads to a restart; a failed automatic or caller-chosen
    // selection just returns false. The codes are deleted before the reboot, or the next start
    // would try the same operator again.
    if (status != MCM_STATUS_SUCCESS && storedCodes) {
        vtldb_deleteLastProviderMccMnc();
        cellnetd_reboot(3, SOFT_RESET_TYPE_CONNECTION_LOSS,
                        "Soft Reset: failed to connect to last stored mcc:mnc - switches to auto");
        // The reboot is requested with a delay of 3 seconds, so this wait keeps the caller from
        // carrying on in the meantime.
        board_sleepMs(30000);
    }
    return MCM_STATUS_TO_BOOL(status);
}

// Fetches the data and voice registration in one request and passes the valid parts to the log and
// the shared memory. A failed call returns before any of that, so the values published earlier
// stay.
bool LTE_get_status(lteNetworkMngrData_s *state)
{
    uint8_t zero = 0;
    // The request has no content, so a single zero byte is sent in its place.
    const uint32_t status = send(state, MCM_REQ_NW_REG_STATUS, &zero, 1, &state->registrationStatus,
                                 sizeof state->registrationStatus, 120000);
    if (status != MCM_STATUS_SUCCESS) {
        return MCM_STATUS_TO_BOOL(status);
    }
    const mcm_reg_status_response_t &r = state->registrationStatus;
    logRegistration("Data Registration status: \n", r.data);
    logRegistration("Voice Registration status:\n", r.voice);
    if (r.data.record.valid) {
        updateCommInfoSyslogData(&r.data.record);
    }
    if (r.voice.record.valid) {
        updateCommInfoSyslogVoice(&r.voice.record);
    }
    if (r.data.details3gpp.valid) {
        updateCommInfoSyslogData3gpp(&r.data.details3gpp);
    }
    if (r.voice.details3gpp.valid) {
        updateCommInfoSyslogVoice3gpp(&r.voice.details3gpp);
    }
    // Data comes before voice, and within each block 3GPP before 3GPP2, so when several are valid
    // the voice block's codes are handed over last.
    for (const mcm_reg_block_t *b : {&r.data, &r.voice}) {
        char mcc[5] = "", mnc[5] = "";
        if (b->details3gpp.valid) {
            // The precision stops the read after three characters; the five-byte buffers have room
            // for these and the terminator.
            snprintf(mcc, sizeof mcc, "%.3s", b->details3gpp.mcc);
            snprintf(mnc, sizeof mnc, "%.3s", b->details3gpp.mnc);
            vtldb_updateProviderCodesInShmem(mcc, mnc);
        }
        if (b->details3gpp2.valid) {
            snprintf(mcc, sizeof mcc, "%.3s", b->details3gpp2.mcc);
            snprintf(mnc, sizeof mnc, "%.3s", b->details3gpp2.mnc);
            vtldb_updateProviderCodesInShmem(mcc, mnc);
        }
    }
    if (r.data.record.valid) {
        vtldb_updateRadioTechnologyInShmem(r.data.record.radioTech, 1);
    }
    return true;
}

// Asks the system for the address of rmnet_data0, not the modem. state is merely checked for null.
// A lookup that succeeds with an empty address counts as no address.
bool LTE_IsIpAssociated(lteNetworkMngrData_s *state)
{
    if (state == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad argument");
        return false;
    }
    char address[VTLUTILS_IPV4_TEXT_SIZE] = "";
    if (get_device_ip("rmnet_data0", address) == 0 && address[0] != '\0') {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The IP associated with the LTE interface is: [%s]", address);
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "No IP associated with the LTE interface");
    return false;
}

// Starts a data call and reports success only when the interface has an address. An APN, user name
// or password that is null, empty or too long is left out and its flag stays 0; the call is still
// tried without it.
bool LTE_setup_dcall(lteNetworkMngrData_s *state, const char *apn, const char *user, const char *password)
{
    mcm_start_call_request_t request{};
    request.one = 1;
    request.four = 4;
    const size_t apnLength = apn != nullptr ? std::strlen(apn) : 0;
    // A length outside 1 to 149 is not cut but treated as absent. The request was zeroed, so the
    // copy needs no terminator of its own.
    if (apnLength >= 1 && apnLength <= 149) {
        request.apnPresent = 1;
        std::memcpy(request.apn, apn, apnLength);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "APN enabled : %d, [%s]", 1, apn);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "invalid APN provided");
    }
    const size_t userLength = user != nullptr ? std::strlen(user) : 0;
    if (userLength >= 1 && userLength <= 126) {
        request.userPresent = 1;
        std::memcpy(request.user, user, userLength);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "user name enabled : %d, [%s]", 1, user);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "invalid use_name provided");
    }
    const size_t passwordLength = password != nullptr ? std::strlen(password) : 0;
    if (passwordLength >= 1 && passwordLength <= 126) {
        request.passwordPresent = 1;
        std::memcpy(request.password, password, passwordLength);
        // Unlike the APN and the user name, the password is logged as present without its text.
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "password enabled : %d", 1);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "invalid password provided");
    }
    const uint8_t tail[6] = {1, 7, 1, 1, 1, 1};
    std::memcpy(request.tail, tail, sizeof tail);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "=====AutoMode====");
    const uint32_t status = send(state, MCM_REQ_DATA_START_CALL, &request, sizeof request, &state->startCall,
                                 sizeof state->startCall, 150000);
    std::memset(&request, 0, sizeof request);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "response res:[%d]", static_cast<int>(state->startCall.result));
    if (state->startCall.error != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MCM_DATA_START_DATA_CALL_REQ response error: %s",
                   MCM_CommonGetErrMsgString(state->startCall.error));
    }
    if (status != MCM_STATUS_SUCCESS) {
        (void)MCM_STATUS_TO_BOOL(status);
        return false;
    }
    // The call got through but the modem refused to start the connection, so there is nothing to
    // wait for.
    if (state->startCall.result != 0) {
        return false;
    }
    // The address can appear some time after the call has started. Six checks with a second after
    // each give it about six seconds.
    for (int i = 0; i < 6; ++i) {
        if (LTE_IsIpAssociated(state)) {
            return true;
        }
        board_sleepMs(1000);
    }
    // A call without an address is of no use to the caller, so it is ended before reporting
    // failure.
    LTE_stopDataCall(state);
    return false;
}

// Ends the call whose id the last start response holds, and does nothing if there is none. Errors
// are logged, not returned. The start response stays as it is, so its id remains marked valid
// until the next LTE_setup_dcall clears it.
void LTE_stopDataCall(lteNetworkMngrData_s *state)
{
    if (!state->startCall.callIdValid) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No data call to stop: #[%d]", -1);
        return;
    }
    const uint32_t id = state->startCall.callId;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "stop data call id #%d", static_cast<int>(id));
    const uint32_t status =
        send(state, MCM_REQ_DATA_STOP_CALL, &id, sizeof id, &state->stopCall, sizeof state->stopCall, 30000);
    if (status != MCM_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MCM_DATA_STOP_DATA_CALL_REQ mcm error: %s", MCM_CommonGetErrMsgString(status));
    }
    if (state->stopCall.result != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MCM_DATA_STOP_DATA_CALL_REQ result error: %s",
                   MCM_CommonGetErrMsgString(state->stopCall.result));
    }
    if (state->stopCall.error != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MCM_DATA_STOP_DATA_CALL_REQ response error: %s",
                   MCM_CommonGetErrMsgString(state->stopCall.error));
    }
}

// True means that the question was answered, not that the call is connected: a disconnected call
// gives true as well, and so does having no call. The state itself goes to the log and stays in
// state->callStatus.
bool LTE_getCallStatus(lteNetworkMngrData_s *state)
{
    if (!state->startCall.callIdValid) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No data call to get status: #[%d]", -1);
        return true;
    }
    const uint32_t id = state->startCall.callId;
    const uint32_t status =
        send(state, MCM_REQ_DATA_CALL_STATUS, &id, sizeof id, &state->callStatus, sizeof state->callStatus, 60000);
    if (status == MCM_STATUS_SUCCESS && state->callStatus.result == 0) {
        static const char *const kTexts[] = {nullptr,
                                             "DataCall[#%d] is invalid",
                                             "DataCall[#%d] is connecting",
                                             "DataCall[#%d] is connected",
                                             "DataCall[#%d] is disconnecting",
                                             "DataCall[#%d] is disconnected"};
        const uint32_t s = state->callStatus.status;
        // The range is tested before the table is used; entry 0 is null and must not reach the log
        // as a format. Each text takes the call id as its one argument.
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, s >= 1 && s <= 5 ? kTexts[s] : "DataCall[#%d] Unknown status",
                   static_cast<int>(id));
        return true;
    }
    (void)MCM_STATUS_TO_BOOL(status != MCM_STATUS_SUCCESS ? status : state->callStatus.error);
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "[F_OUT]\n");
    return false;
}

// Passes on the strength of each technology marked valid in one response. Several may be valid at
// once; they are handled in turn with LTE last, so its figures are the last handed over. The
// return value depends on the status of the call alone.
bool LTE_get_sig_info(lteNetworkMngrData_s *state)
{
    uint8_t zero = 0;
    const uint32_t status =
        send(state, MCM_REQ_NW_SIGNAL_INFO, &zero, 1, &state->signalInfo, sizeof state->signalInfo, 100000);
    const mcm_signal_response_t &s = state->signalInfo;
    if (s.result != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "[OUT] Result: %d Error: %d \n", static_cast<int>(s.result),
                   static_cast<int>(s.error));
    }
    if (status == MCM_STATUS_SUCCESS) {
        // The other technologies pass the LTE value along too, so it is set to 0 when the response
        // has no LTE part.
        const int16_t rsrp = s.lteValid ? s.lteRsrp : 0;
        if (s.gsmValid) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "GSM rssi %d", s.gsmRssi);
            // The cast keeps the low eight bits, so -70 is handed over as 186. The readings below
            // are cast in the same way.
            vtldb_updateCSQLevel(0, static_cast<uint8_t>(s.gsmRssi), 0, rsrp);
        }
        if (s.wcdmaValid) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "WCDMA rssi %d ecio %d", s.wcdmaRssi, -s.wcdmaEcio / 2);
            // The ratio is negated and halved before it is stored: -12 becomes 6.
            vtldb_updateCSQLevel(0, static_cast<uint8_t>(s.wcdmaRssi), static_cast<uint8_t>(-s.wcdmaEcio / 2), rsrp);
        }
        if (s.tdscdmaValid) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TD-SCDMA rssi %d rscp %d ecio %d", s.tdscdmaRssi, s.tdscdmaRscp,
                       s.tdscdmaEcio);
            vtldb_updateCSQLevel(0, static_cast<uint8_t>(s.tdscdmaRssi), static_cast<uint8_t>(s.tdscdmaEcio), rsrp);
        }
        if (s.hdrValid) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "HDR rssi %d ecio %d sinr %d io %d", s.hdrRssi, s.hdrEcio, s.hdrSinr,
                       s.hdrIo);
            vtldb_updateCSQLevel(0, static_cast<uint8_t>(s.hdrRssi), static_cast<uint8_t>(s.hdrEcio), rsrp);
        }
        if (s.cdmaValid) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CDMA rssi %d ecio %d", s.cdmaRssi, s.cdmaEcio);
            vtldb_updateCSQLevel(0, static_cast<uint8_t>(s.cdmaRssi), static_cast<uint8_t>(s.cdmaEcio), rsrp);
        }
        if (s.lteValid) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LTE rssi %d rsrq %d rsrp %d snr %d", s.lteRssi, s.lteRsrq, s.lteRsrp,
                       s.lteSnr);
            vtldb_updateCSQLevel(0, static_cast<uint8_t>(s.lteRssi), static_cast<uint8_t>(s.lteRsrq), rsrp);
            // The CSQ level in this message comes from the shared memory; the other figures come
            // from the response just received.
            const shared_memory_s *area = cellnetd_area();
            vtllog_printf_mqtt_transmission(
                VTLLOG_LEVEL_DETAIL,
                "LTE signal info: CSQ: %d rssi: %d dbm, RSRQ: %d dbm, RSRP: %d  dbm, SNR: %d dbm \n",
                area != nullptr ? area->noDBParameters._csqLevel : 0, s.lteRssi, s.lteRsrq, s.lteRsrp, s.lteSnr);
        }
    }
    return MCM_STATUS_TO_BOOL(status);
}

// Sends the two-byte value and, on success, logs the settings in use. config must not be null; its
// shared memory pointer is filled in on first use and may stay null, in which case the listing is
// skipped. The password is not listed. Failures are logged directly and do not reach the
// generic-error count.
bool LTE_Driver_Config(lteNetworkMngrData_s *state, config_param *config, uint16_t value)
{
    if (config->shm == nullptr) {
        config->shm = cellnetd_area();
    }
    const uint32_t status = send(state, MCM_REQ_CLIENT_CONFIG, &value, sizeof value, &state->driverConfig,
                                 sizeof state->driverConfig, 90000);
    if (status == MCM_STATUS_SUCCESS && state->driverConfig.result == 0) {
        if (config->shm != nullptr) {
            const cellular_s &c = config->shm->cellular;
            const gprsApns_s &a = config->shm->gprsApns;
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "DB Parameters List:\n\rSIM PIN enabled:%d,\n\rMCC:%.4s,\n\rMNC:%.4s,\n\rProvider lock:%d,"
                       "\n\rAPN:%.255s,\n\rUser name:%.31s,\n\r",
                       c.cellular_enableSimPinCode, c.cellular_provider_mcc, c.cellular_provider_mnc,
                       c.cellular_providerLock, a.securityScenarioConfiguration.apn,
                       a.securityScenarioConfiguration.userName);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No DB parameters List:\n\rNetwork registration:%d,\n\rCSQ Level:%d,\n\r",
                       config->shm->noDBParameters._isCellularRegistered, config->shm->noDBParameters._csqLevel);
        }
        return true;
    }
    if (state->driverConfig.result != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MCM_NW_SET_CONFIG_REQ result error: %s",
                   MCM_CommonGetErrMsgString(state->driverConfig.result));
    }
    if (state->driverConfig.error != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MCM_NW_SET_CONFIG_REQ response error: %s",
                   MCM_CommonGetErrMsgString(state->driverConfig.error));
    }
    if (status != MCM_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MCM_NW_SET_CONFIG_REQ mcm error: %s", MCM_CommonGetErrMsgString(status));
    }
    return false;
}

// Success is judged by the status of the call; the content of the response is not looked at.
bool LTE_PowerSaveMode(lteNetworkMngrData_s *state, int value)
{
    (void)value; // the screen stays "on" whatever is asked
    uint8_t zero = 0;
    const uint32_t status =
        send(state, MCM_REQ_NW_SCREEN_ON_OFF, &zero, 1, &state->screenOnOff, sizeof state->screenOnOff, 90000);
    if (status != MCM_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MCM_NW_SCREEN_ON_OFF_REQ mcm error: %s", MCM_CommonGetErrMsgString(status));
        return false;
    }
    return true;
}

// Only service status 2 gives true. A failed call, status 1 and an unknown value all give false,
// so false alone does not prove that the modem is out of service.
bool LTE_GetModemStaus(lteNetworkMngrData_s *state)
{
    uint8_t zero = 0;
    const uint32_t status =
        send(state, MCM_REQ_DATA_REG_STATUS, &zero, 1, &state->dataRegistration, sizeof state->dataRegistration, 90000);
    if (status != MCM_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MCM_DATA_GET_REG_STATUS_REQ mcm error: %s", MCM_CommonGetErrMsgString(status));
        return false;
    }
    switch (state->dataRegistration.serviceStatus) {
    case 2:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Service staus: Data modem is in service  ");
        return true;
    case 1:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Service status: Data modem is out of service");
        return false;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Service staus: unknown ");
        return false;
    }
}

// Collects runs of digits and skips everything else, signs included: "+CSQ: 17,99" gives 17 and
// 99. With one number the second is 0 and the result is still true. Null or text without digits
// gives false, with both outputs set to 0. Digits in a command's own name would count, so callers
// must pass a prefix without any.
bool LTE_firstTwoNumbers(const char *text, int *first, int *second)
{
    int values[2] = {0, 0};
    int found = 0;
    const char *p = text;
    while (p != nullptr && *p != '\0' && found < 2) {
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            long v = 0;
            while (std::isdigit(static_cast<unsigned char>(*p))) {
                v = v * 10 + (*p - '0');
                // Capping at each digit keeps v * 10 + 9 far below the limit of long, however many
                // digits follow. The loop still consumes the rest, so they are not taken for a
                // second number.
                if (v > 1000000) {
                    v = 1000000;
                }
                ++p;
            }
            values[found++] = static_cast<int>(v);
        } else {
            ++p;
        }
    }
    if (first != nullptr) {
        *first = values[0];
    }
    if (second != nullptr) {
        *second = values[1];
    }
    return found > 0;
}

// Stores the modem's own signal figure. If the command fails, the stored level stays; if it
// succeeds without a readable answer, the level becomes 0.
void LTE_storeCsq(lteNetworkMngrData_s *state)
{
    int rssi = 0, ber = 0;
    if (!LTE_at(state, "AT+CSQ\r\n")) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Fail: [%s]", "AT+CSQ");
        return;
    }
    // strstr gives null when the prefix is missing, which LTE_firstTwoNumbers accepts and reports
    // as no numbers.
    const char *answer = std::strstr(LTE_atAnswer(state), "+CSQ:");
    if (!LTE_firstTwoNumbers(answer, &rssi, &ber)) {
        rssi = 0;
    }
    const shared_memory_s *area = cellnetd_area();
    // This command does not report RSRP, so the value already in shared memory is passed back
    // instead of overwriting it with 0.
    vtldb_updateCSQLevel(rssi, static_cast<uint8_t>(ber), 0, area != nullptr ? area->noDBParameters._rsrp : 0);
}

// Publishes whether the phone service over LTE is registered. Anything but a clear yes counts as
// inactive: another radio technology, a failed command or an unreadable answer.
void LTE_UpdateVolteStatus(lteNetworkMngrData_s *state)
{
    const shared_memory_s *area = cellnetd_area();
    if (area == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail allocating share memory resource");
        return;
    }
    int active = 0;
    // The technology is tested first, so off LTE no command is sent. On LTE there can be four
    // attempts of up to 90 seconds each.
    if (area->noDBParameters._radioTech == G4_ATTACHED && MCM_SendATCmd(state, "AT+CIREG?\r\n", 3, 0, 90000)) {
        int mode = 0, registered = 0;
        const char *answer = std::strstr(LTE_atAnswer(state), "+CIREG:");
        if (LTE_firstTwoNumbers(answer, &mode, &registered)) {
            // The second number is the registration state: "+CIREG: 0,1" gives 1 and counts as
            // active, "+CIREG: 0,0" does not.
            active = registered == 1 ? 1 : 0;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "volte active = %d", active);
    // The log record is refreshed only when the update returns 0.
    if (vtldb_updateVolteStatus(static_cast<uint8_t>(active)) == 0) {
        updateCommInfoSyslog(8);
    }
}

// Copies the word after the prefix: "#CCID: 12345 OK" with prefix "#CCID: " gives "12345". A
// missing prefix gives false and leaves out untouched; a prefix with nothing behind it gives false
// and an empty out. A value too long for the buffer is cut.
bool LTE_answerValue(const char *answer, const char *prefix, char *out, size_t size)
{
    const char *at = answer != nullptr ? std::strstr(answer, prefix) : nullptr;
    if (at == nullptr || size == 0) {
        return false;
    }
    at += std::strlen(prefix);
    while (*at == ' ') {
        ++at;
    }
    size_t n = 0;
    // n + 1 keeps one byte for the terminator, so a buffer of 32 takes 31 characters.
    while (at[n] != '\0' && at[n] != ' ' && at[n] != '\r' && at[n] != '\n' && n + 1 < size) {
        out[n] = at[n];
        ++n;
    }
    out[n] = '\0';
    return n > 0;
}

// Returns the character, not its value: "+CREG: 0,5" gives '5'. Without a comma, or with something
// other than a digit directly after it, the result is '0', the same as for a modem that reports 0.
char LTE_registrationDigit(const char *answer)
{
    const char *comma = answer != nullptr ? std::strchr(answer, ',') : nullptr;
    if (comma == nullptr || !std::isdigit(static_cast<unsigned char>(comma[1]))) {
        return '0';
    }
    return comma[1];
}

// Passes on the SIM's number only after it was read in full from the answer; on either failure the
// stored one stays.
void LTE_Update_ICCID(lteNetworkMngrData_s *state)
{
    if (!LTE_at(state, "AT#CCID\r\n")) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send AT cmd of ICCID");
        return;
    }
    char iccid[32];
    if (!LTE_answerValue(LTE_atAnswer(state), "#CCID: ", iccid, sizeof iccid)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "AT#CCID fail (%s)", LTE_atAnswer(state));
        return;
    }
    vtldb_updateICCID(iccid);
    updateCommInfoSyslog(1);
}

// Finds the interface that carries an established IPv4 TCP connection on the port: 2 for wlan0, 1
// for rmnet_data0, 0 for none, another interface or an error. It asks the kernel for the
// connection's local address, then looks for the interface that owns this address. The first
// matching connection decides.
int get_netstat(uint16_t port)
{
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "socket(NETLINK_SOCK_DIAG): %s", strerror(errno));
        return 0;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // NLM_F_DUMP asks for all matching sockets instead of a single one.
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // A bit mask of states, so sockets that are listening or closing are not reported at all.
    message.request.idiag_states = 1u << TCP_ESTABLISHED;
    char local[INET_ADDRSTRLEN] = "";
    bool found = false;
    // The leading colons choose the socket call over the send helper at the top, which talks to
    // the modem client.
    if (::send(fd, &message, sizeof message, 0) >= 0) {
        // Aligned because the bytes are read in place as message headers.
        alignas(nlmsghdr) char buffer[16384];
        bool done = false;
        // The kernel may spread the list over several datagrams, so reading goes on until the end
        // message, an error or a match.
        while (!done && !found) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            int left = static_cast<int>(n);
            for (nlmsghdr *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                // A message too short to hold the socket record is skipped before its payload is
                // read as one.
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    continue;
                }
                const inet_diag_msg *diag = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
                // Ports arrive in network byte order while port is in host order. Either end may
                // match, so a client connection to the port is found as well as one from it.
                if (ntohs(diag->id.idiag_sport) == port || ntohs(diag->id.idiag_dport) == port) {
                    in_addr address{};
                    // For IPv4 the address fills the first four bytes of the source field, which
                    // has room for IPv6.
                    std::memcpy(&address, diag->id.idiag_src, sizeof address);
                    inet_ntop(AF_INET, &address, local, sizeof local);
                    found = true;
                    break;
                }
            }
        }
    }
    close(fd);
    if (!found) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No connection found on port %d", port);
        return 0;
    }
    char name[IF_NAMESIZE] = "";
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
            // Interfaces without an address appear with a null pointer, which must be tested
            // before the family is read.
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) {
                continue;
            }
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, text, sizeof text);
            // Both texts come from inet_ntop, so equal addresses have equal text. If none matches,
            // name stays empty and the result is 0.
            if (std::strcmp(text, local) == 0) {
                snprintf(name, sizeof name, "%.15s", i->ifa_name);
                break;
            }
        }
        freeifaddrs(list);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Netstat: Connection on port %d uses interface: %s (IP=%s)", port, name, local);
    if (std::strcmp(name, "wlan0") == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Connection found and interface matches Wi-Fi");
        return 2;
    }
    if (std::strcmp(name, "rmnet_data0") == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Connection found and interface matches Cellular");
        return 1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "no interface found");
    return 0;
}

namespace {
// Falls back to 8883, the standard port for MQTT over TLS, when there is no shared memory or the
// configured port is 0.
uint16_t mqttPort()
{
    const shared_memory_s *area = cellnetd_area();
    const uint16_t port = area != nullptr ? area->mainBroker.server_port : 0;
    return port != 0 ? port : 8883;
}
} // namespace

// Each call asks the kernel afresh. False covers both a connection over another interface and no
// connection, so a false here does not imply that LTE_isMqttOverLteActive is true.
bool LTE_isMqttOverWifiActive()
{
    return get_netstat(mqttPort()) == 2;
}

// The counterpart for the cellular interface. It makes its own query, so the connection may change
// between the two calls.
bool LTE_isMqttOverLteActive()
{
    return get_netstat(mqttPort()) == 1;
}
