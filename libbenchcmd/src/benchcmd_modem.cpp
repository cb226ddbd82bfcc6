// Bench commands of the cellular modem: AT commands through the modem
// connection manager's client, and the cellular settings cellnetd and
// upkeepd use (SMS centre, VoLTE and SOS access points, SMS over IP, the
// periodic modem-statistics message). The AT helpers are exported for the
// rest of the plug-in.
#include "benchcmd.h"

#include "cellnetd_vtl.h"
#include "common_vtl.h"
#include "db_PanelConfig.h"
#include "logging_vtl.h"
#include "mcm_client.h"
#include "shmem.h"
#include "shmem_cellular.h"
#include "shmem_reports.h"
#include "shmem_status.h"
#include "upkeepd_vtl.h"
#include "vtlutils_strings.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// Marks "no client yet". openClient replaces it in g_client only after the new client has also
// been set up.
constexpr mcm_client_handle_type kNoClient = 0xFFFFFFFFu;
constexpr uint32_t kClientConfigTimeoutMs = 30000;
// sendATCommand waits this long while it holds g_modemMutex, so another caller can be held up for
// 90 seconds, and for up to 30 more while the first command sets the client up.
constexpr uint32_t kAtTimeoutMs = 90000;
constexpr uint16_t kClientConfigValue = 32;
constexpr size_t kAtRequestSize = 520;
constexpr size_t kAtResponseSize = 4112;
constexpr int kMaxPipeParameters = 10;
constexpr size_t kPipePartMax = 20;
// Ten parts of 20 characters with nine commas come to 209, so this limit does cut the longest
// joined commands.
constexpr size_t kPipeCommandMax = 199;
constexpr size_t kVersionTextSize = 64;
constexpr size_t kCgmrPrefix = 9; // "#CGMR: " with the answer's line end before it

// The records pass through the client as raw bytes, with sizeof as their length. A header change
// that alters their layout stops the build here instead of shifting the fields at run time.
static_assert(sizeof(mcm_at_request_t) == kAtRequestSize, "the AT request record is 520 bytes");
static_assert(sizeof(mcm_at_response_t) == kAtResponseSize, "the AT response record is 4,112 bytes");
static_assert(offsetof(mcm_at_response_t, text) == 9, "the answer text starts at byte 9");

// The client of the modem connection manager, opened by the first AT
// command; the first-use flags of two handlers. One handler runs at a time
// (seriald serialises the calls); the lock keeps the helpers whole when the
// plug-in's own code calls them as well.
std::recursive_mutex g_modemMutex;
mcm_client_handle_type g_client = kNoClient;
bool g_pipeFirstUse = true;
bool g_wifiFirstUse = true;

// AT commands that carry a PIN, a password or the like: the log shows their
// name, never their parameters or their answer.
bool carriesSecret(const char *command)
{
    static const char *const kSecretCommands[] = {"AT+CPIN",   "AT+CPIN2",   "AT+CLCK", "AT+CPWD",
                                                  "AT+CGAUTH", "AT#PDPAUTH", "AT#PASSW"};
    // The comparison ignores case and looks only at the start of the command: "at+cpin=1234"
    // matches AT+CPIN, and so does a longer name that begins the same way.
    for (const char *prefix : kSecretCommands) {
        if (strncasecmp(command, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

// The command decides and the text is what would be logged. sendATCommand passes the request the
// first time and the answer the second time, so a listed command hides both.
std::string forLog(const char *command, const char *text)
{
    if (!carriesSecret(command)) {
        return text;
    }
    // The name ends at the first "=" or "?": "AT+CPIN=1234" is logged as "AT+CPIN (parameters not
    // logged)". With neither character, the whole command counts as the name.
    const char *equals = std::strpbrk(command, "=?");
    return std::string(command, equals != nullptr ? static_cast<size_t>(equals - command) : std::strlen(command)) +
           " (parameters not logged)";
}

// Opens the client on the first call and returns at once on later ones. The caller must hold
// g_modemMutex, because g_client is read and written here without a lock of its own.
bool openClient()
{
    if (g_client != kNoClient) {
        return true;
    }
    mcm_client_handle_type client = kNoClient;
    if (mcm_client_init(&client, nullptr, nullptr) != MCM_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mcm_client_init failed");
        return false;
    }
    const uint16_t value = kClientConfigValue;
    // The first word starts as a failure, so a call that reports success without writing an answer
    // still does not count as a finished setup.
    uint32_t answer[2] = {1, 0};
    const uint32_t status =
        mcm_client_execute_command_sync_ex(client, MCM_REQ_CLIENT_CONFIG, const_cast<uint16_t *>(&value), sizeof value,
                                           answer, sizeof answer, kClientConfigTimeoutMs);
    if (status != MCM_STATUS_SUCCESS || answer[0] != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The modem client could not be set up (%u, %u)", status, answer[0]);
        // g_client is still kNoClient at this point, so the next AT command starts over with
        // mcm_client_init.
        mcm_client_release(client);
        return false;
    }
    g_client = client;
    return true;
}

// A helper's answer text, terminated.
const char *answerText(const mcm_at_response_t &response)
{
    return response.text;
}

// The helpers count differently: quietlySendATCommand returns 0 for success and 2 for failure,
// while sendATCommand returns 1 and 0. This one gives true for success.
bool quietly(const char *command, mcm_at_response_t &response)
{
    return quietlySendATCommand(command, &response) == 0;
}

// The access point texts, never the password.
void showAccessPoint(benchcmd::Call &call, const char *label, const apnEntry_s &entry)
{
    // The precision is the size of the field, so a text that fills its field without a terminator
    // is not read past its end.
    call.say("%s APN: %.*s\n%s Username: %.*s", label, static_cast<int>(sizeof entry.apn), entry.apn, label,
             static_cast<int>(sizeof entry.userName), entry.userName);
}

void showAccessPointOf(benchcmd::Call &call, const char *label, bool volte)
{
    if (call.refusedUnlessZep() || !call.exactly(0, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm != nullptr) {
        showAccessPoint(call, label, volte ? shm->gprsApns.VoLTE : shm->gprsApns.SOS);
    }
}

// Stores the three parameters in the order typed. The shared area is fetched before the store, so
// without it nothing is changed. On success the reply reads the entry back from the shared area
// instead of repeating the parameters.
void setAccessPoint(benchcmd::Call &call, const char *label, bool volte)
{
    if (call.refusedUnlessZep() || !call.exactly(3, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    const uint32_t stored = volte ? vtldb_Modify_VoLTE_Apn(call.param(0), call.param(1), call.param(2))
                                  : vtldb_Modify_SOS_Apn(call.param(0), call.param(1), call.param(2));
    if (stored != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    // cellnetd checks the access points again.
    benchcmd::publish(TOPIC_LTE_NET_TOPIC, LTE_NET_CMD_APN_CHANGED, nullptr, 0);
    showAccessPoint(call, label, volte ? shm->gprsApns.VoLTE : shm->gprsApns.SOS);
}

const char *enabledText(uint8_t on)
{
    return on != 0 ? "enabled" : "disabled";
}

} // namespace

// ---- The AT helpers -------------------------------------------------------------------------------------

extern "C" int sendATCommand(const char *command, mcm_at_response_t *response)
{
    // A return of 1 means the answer is in the record, 0 that it must not be used. On this exit
    // and the next one the caller's record is left as it was.
    if (command == nullptr || response == nullptr) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(g_modemMutex);
    if (!openClient()) {
        return 0;
    }
    // Callers reuse one record for several commands, so the previous answer has to go before the
    // new one arrives.
    std::memset(response, 0, sizeof *response);
    mcm_at_request_t request{};
    // A command longer than MCM_AT_COMMAND_MAX is cut to that length; the bytes after a shorter
    // one are zero from the initialisation above.
    const size_t length = strnlen(command, MCM_AT_COMMAND_MAX);
    std::memcpy(request.command, command, length);
    request.length = static_cast<uint32_t>(length);
    VTLLOG_EXT(
        VTLLOG_LEVEL_PROGRESS,
        "================================AT command: %s============================================================\n",
        forLog(command, request.command).c_str());
    const uint32_t status = mcm_client_execute_command_sync_ex(g_client, MCM_REQ_AT_COMMAND, &request, sizeof request,
                                                               response, sizeof *response, kAtTimeoutMs);
    // Comes before the first use of the text, because the log line below and the callers read it
    // as a C string.
    response->text[sizeof response->text - 1] = '\0';
    // Both must be good: the status of the client call and the result field that came back in the
    // record.
    if (status != MCM_STATUS_SUCCESS || response->result != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "AT command failed (%u, %u)", status, response->result);
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS,
               "======================================AT response: %s=============================================",
               forLog(command, response->text).c_str());
    return 1;
}

extern "C" int quietlySendATCommand(const char *command, mcm_at_response_t *response)
{
    // The modem library prints as it works; the bench's console stays quiet.
    std::fflush(stdout);
    // The flush above sends out what the bench has already printed; left in the buffer, it would
    // end up in /dev/null. The copy made here is the way back to the console.
    const int saved = dup(STDOUT_FILENO);
    if (saved < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: dup");
        return 2;
    }
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: cannot open /dev/null");
        close(saved);
        return 2;
    }
    if (dup2(devNull, STDOUT_FILENO) < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: cannot redirect stdout");
        close(devNull);
        close(saved);
        return 2;
    }
    // Standard output now refers to /dev/null on its own, so this descriptor is no longer needed.
    close(devNull);
    const int sent = sendATCommand(command, response);
    // Must run before stdout is restored; otherwise text the modem library left in the buffer
    // would still reach the console.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return sent == 1 ? 0 : 2;
}

extern "C" int getTelitModemSWVersion(char *text)
{
    // The version comes from the file if readTelitFwFile succeeds, and only otherwise from the
    // modem. The caller's buffer needs at least kVersionTextSize bytes, since the modem path can
    // write 63 characters and a terminator.
    if (text == nullptr) {
        return 2;
    }
    if (readTelitFwFile(text) == 0) {
        text[std::strcspn(text, "\r\n")] = '\0';
        return 0;
    }
    mcm_at_response_t response{};
    if (!quietly("AT#CGMR\r", response)) {
        text[0] = '\0';
        return 2;
    }
    const char *answer = answerText(response);
    // In an answer such as CR LF "#CGMR: 1.2.3" the version begins after nine characters, and the
    // copy stops at the next blank or line end. An answer of nine characters or fewer gives an
    // empty version, still with return value 0.
    const char *word = std::strlen(answer) > kCgmrPrefix ? answer + kCgmrPrefix : "";
    const size_t length = std::min(std::strcspn(word, " \t\r\n"), kVersionTextSize - 1);
    std::memcpy(text, word, length);
    text[length] = '\0';
    return 0;
}

// ---- Commands ------------------------------------------------------------------------------------------

BENCH_COMMAND(TEST_PG90_AT_COMMAND_PIPE)
{
    if (call.count > kMaxPipeParameters) {
        call.refuse(TEST_NOT_ENOUGH_PARAMS, "Enter up to ten paramater\n");
        return;
    }
    // The bench line split the command at its commas: put it together again.
    std::string command;
    // A single parameter goes on whole; the limits on parts and on the joined length apply only to
    // commands that were split.
    if (call.count == 1) {
        command = call.param(0);
    } else {
        for (int i = 0; i < call.count; ++i) {
            // Each part is cut to 20 characters before joining, and a comma goes in front of every
            // part but the first: "AT+CMEE=1" and "2" become "AT+CMEE=1,2".
            command += (i > 0 ? "," : "") + std::string(call.param(i)).substr(0, kPipePartMax);
        }
        command = command.substr(0, kPipeCommandMax);
    }
    // Held over both commands, so that no other AT command sent through these helpers comes
    // between them. sendATCommand takes the same lock again on this thread, which is why the mutex
    // is recursive.
    std::lock_guard<std::recursive_mutex> lock(g_modemMutex);
    mcm_at_response_t response{};
    if (g_pipeFirstUse && !quietly("AT+CMEE=2\r\n", response)) {
        call.status(TEST_FAILURE);
        return;
    }
    if (!quietly(command.c_str(), response)) {
        call.status(TEST_FAILURE);
        return;
    }
    // Cleared only once the typed command has worked. After a failure the next call sends
    // AT+CMEE=2, which asks for error texts in words, once more.
    g_pipeFirstUse = false;
    call.say("%s\n", answerText(response));
}

BENCH_COMMAND(TEST_PG90_WIFI_RSSI)
{
    if (!call.exactlySilent(0, TEST_TOO_MANY_PARAMS)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(g_modemMutex);
    mcm_at_response_t response{};
    if (g_wifiFirstUse) {
        // The radio mode is set before the start, and both come before the signal query. The first
        // step that fails ends the command with the flag still set, so the next call repeats the
        // sequence from its beginning.
        for (const char *step : {"AT+CMEE=2\r\n", "AT#WLANMODE=1\r\n", "AT#WLANSTART=1\r"}) {
            if (sendATCommand(step, &response) != 1) {
                call.status(TEST_FAILURE);
                return;
            }
        }
    }
    if (sendATCommand("AT#WLANSIGNAL\r", &response) != 1) {
        call.status(TEST_FAILURE);
        return;
    }
    g_wifiFirstUse = false;
    call.say("WIFI RSSI = %s\n", answerText(response));
}

BENCH_COMMAND(TEST_PG90_GET_FOTA_VERSION)
{
    mcm_at_response_t response{};
    if (!quietly("AT#SWPKGV\r\n", response)) {
        call.status(TEST_FAILURE);
        return;
    }
    call.say("%s\n", answerText(response));
}

BENCH_COMMAND(TEST_PG90_GET_VOLTE_CONNECTIVITY)
{
    if (call.refusedUnlessZep() || !call.exactly(0, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    mcm_at_response_t response{};
    if (!quietly("AT+CIREG?\r\n", response)) {
        call.say("Error executing AT command\n");
        return;
    }
    char *answer = response.text;
    // An answer without OK is shown as the reason, with its line ends turned into spaces so that
    // it fits on one line.
    if (std::strstr(answer, "OK") == nullptr) {
        replace_char_from_string('\r', ' ', answer);
        replace_char_from_string('\n', ' ', answer);
        call.say("Error executing AT command (%s)\n", answer);
        return;
    }
    const char *field = std::strstr(answer, "+CIREG:");
    // The number after the first comma is the registration state: "+CIREG: 0,1" reads 1 and counts
    // as enabled, "+CIREG: 0,0" does not. Without a comma the command ends with no text.
    const char *comma = field != nullptr ? std::strchr(field, ',') : nullptr;
    if (comma == nullptr) {
        return;
    }
    call.say("%s", safe_atoi(comma + 1) >= 1 ? "VoLTE is enabled\n" : "VoLTE is not enabled\n");
}

BENCH_COMMAND(TEST_PG90_SET_SIM_CENTER)
{
    if (!call.exactlySilent(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    if (vtldb_updateSimCenter(call.param(0)) != 0) {
        call.status(TEST_FAILURE);
    }
}

BENCH_COMMAND(TEST_PG90_GET_SIM_CENTER)
{
    if (!call.exactlySilent(0, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm != nullptr) {
        call.say("%.*s\n", static_cast<int>(sizeof shm->cellular.cellular_simCenterPhoneNumber),
                 shm->cellular.cellular_simCenterPhoneNumber);
    }
}

BENCH_COMMAND(TEST_PG90_TEST_IMH)
{
    if (!call.exactlySilent(3, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    // Both switches are checked before anything is cleared or stored, so a wrong one leaves the
    // panel unchanged.
    const int atOnce = benchcmd::charSwitch(call.param(1));
    const int clearFirst = benchcmd::charSwitch(call.param(2));
    if (atOnce < 0 || clearFirst < 0) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    const uint16_t period = static_cast<uint16_t>(benchcmd::dec(call.param(0), 10));
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    // The counters are cleared before the new period is stored; if that store fails, they stay
    // cleared.
    if (clearFirst == 1) {
        const uint16_t zeros[MODEM_STATISTICS_PER_SET] = {};
        vtldb_ModifyModemStatistics(zeros, 0);
    }
    // A period of 0 switches the message off and keeps the stored period.
    const periodic_s &now = shm->periodic;
    // The last argument hands the stored flag back unchanged, since this command has no parameter
    // for it.
    if (vtldb_programCommStatusPeriodicMsg(period != 0 ? 1 : 0,
                                           period != 0 ? period : now.periodic_periodicCommunicationStatus_statusPeriod,
                                           now.periodic_periodicCommunicationStatus_sendImmediateBeforeReset) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    const uint8_t immediately = static_cast<uint8_t>(atOnce);
    // Sent only after the period is stored, so that upkeepd restarts its timer with the new value.
    // If publishing fails, the command reports failure although the database already holds the
    // period.
    if (benchcmd::publish(TOPIC_UPKEEPD, UPKEEPD_IMH_RESTART, &immediately, sizeof immediately) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to notify System Manager of IMH timer update");
        call.status(TEST_FAILURE);
    }
}

BENCH_COMMAND(TEST_PG90_GET_VOLTE_CONFIG)
{
    showAccessPointOf(call, "VoLTE", true);
}

BENCH_COMMAND(TEST_PG90_SET_VOLTE_APN)
{
    setAccessPoint(call, "VoLTE", true);
}

BENCH_COMMAND(TEST_PG90_GET_SOS_CONFIG)
{
    showAccessPointOf(call, "SOS", false);
}

BENCH_COMMAND(TEST_PG90_SET_SOS_APN)
{
    setAccessPoint(call, "SOS", false);
}

BENCH_COMMAND(TEST_PG90_SET_SMS_OVER_IP)
{
    if (!call.exactlySilent(1)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    // The database call takes the whole record, so a copy of the current one is changed in one
    // field and the other cellular settings keep their values.
    cellular_s cellular = shm->cellular;
    cellular.cellular_SmsOverIP = safe_atoi(call.param(0)) != 0 ? 1 : 0;
    const uint32_t rc = vtldb_setCellularParameters(&cellular);
    if (rc != 0) {
        call.refuse(TEST_FAILURE, "Error: vtldb_setCellularParameters() failed (error code: %u)\n", rc);
        return;
    }
    // Read from the shared area after the store and not from the local copy, so the reply shows
    // what the panel now holds.
    call.say("SMS over IP is now %s\n", enabledText(shm->cellular.cellular_SmsOverIP));
}

BENCH_COMMAND(TEST_PG90_GET_SMS_OVER_IP)
{
    if (!call.exactlySilent(0, TEST_TOO_MANY_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm != nullptr) {
        call.say("SMS over IP is %s\n", enabledText(shm->cellular.cellular_SmsOverIP));
    }
}
