// The station's maintenance commands: system-log forwarding, the packet
// capture, log and configuration transfers through upkeepd, a Jy5's logs,
// the software-update server, and the certificate process's requests.
//
// Transfer addresses come from outside: only http and https are sent on
// (never another scheme), and a file name that becomes a path of the panel
// is a bare name.

#include "TcpDumpLog.h"
#include "boardenv.h"
#include "cellnetd_vtl.h"
#include "cloudlinkd_vtl.h"
#include "db_RsuParameters.h"
#include "filestored_vtl.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "upkeepd_vtl.h"
#include "vtlutils_strings.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace poseso;

namespace {

constexpr uint16_t kRadiodJammingLogs = 39;
constexpr uint16_t kTransferTimeoutMs = 5000;
constexpr uint32_t kTransferType = TOPIC_UPKEEPD;
constexpr const char *kHttps = "https://";
constexpr const char *kHttp = "http://";
constexpr size_t kSchemeWindow = 10;

// A URL of the station: the scheme it names in its first characters, if any.
bool namesScheme(const std::string &url)
{
    const size_t at = url.find("://");
    return at != std::string::npos && at < kSchemeWindow;
}

bool startsWith(const std::string &s, const char *prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// The channel digit's interface: '0' cellular, '1' Wi-Fi, '9' any (cellular
// on a plain channel, the automatic choice on a secure one).
const char *interfaceOf(char channel, char security)
{
    // Channel '9' with security '0' gives the cellular interface; with security '1' it falls
    // through to the empty name, which stands for the automatic choice.
    if (channel == '0' || (channel == '9' && security == '0')) {
        return "rmnet_data0";
    }
    return channel == '1' ? "wlan0" : "";
}

// The address to send: https in front on a secure channel; on a plain one
// http (and, for the panel's own uploads, https) only: no other scheme ever
// reaches upkeepd or periphd. Empty when refused (the reason logged).
std::string transferUrl(const char *name, const std::string &given, char security, bool plainHttps = true)
{
    if (security == '1') {
        if (namesScheme(given) && !startsWith(given, kHttps)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "%s Poseso: for a secure communication channel, the protocol must be https (url must start with "
                       "'https://' or be without a protocol prefix)",
                       name);
            return std::string();
        }
        return startsWith(given, kHttps) ? given : kHttps + given;
    }
    // With plainHttps false, an https address on a plain channel is refused too; the Jy5 log
    // request asks for this.
    if (namesScheme(given) && !startsWith(given, kHttp) && !(plainHttps && startsWith(given, kHttps))) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "%s Poseso: for a non-secure communication channel, the protocol must be http (url must start with "
                   "'http://' or be without a protocol prefix)",
                   name);
        return std::string();
    }
    return given;
}

// Accepts a name only if it stays within one directory when a path is put in front: not empty, not
// "." or "..", without slashes or control characters, and short enough to leave room for a
// terminator in FILESTORED_PATH_SIZE bytes.
bool bareName(const std::string &name)
{
    if (name.empty() || name == "." || name == ".." || name.size() >= FILESTORED_PATH_SIZE) {
        return false;
    }
    for (char c : name) {
        // The cast is needed because iscntrl is undefined for negative values, which a signed char
        // gives for bytes above 127.
        if (c == '/' || std::iscntrl(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Returns the result of the publish, zero on success. Texts that are too long are cut, not
// refused, so callers must check lengths and names first.
int publishTransfer(uint16_t command, const std::string &fileName, const std::string &url, const char *iface,
                    uint8_t compress)
{
    // The zeroed request supplies the terminators: each copy below stops at least one byte before
    // the end of its field. An empty file name or interface simply leaves its field zero.
    FilestoredRequest request{};
    std::memcpy(request.form.upload.localPath, fileName.data(),
                std::min(fileName.size(), sizeof request.form.upload.localPath - 1));
    std::memcpy(request.form.upload.url, url.data(), std::min(url.size(), sizeof request.form.upload.url - 1));
    request.form.upload.port = kTransferTimeoutMs;
    std::memcpy(request.form.upload.iface, iface, std::min(std::strlen(iface), sizeof request.form.upload.iface - 1));
    request.replyTopic = kTransferType;
    request.compress = compress;
    return MESSENGER_Publish(TOPIC_UPKEEPD, MOD_NAME, command, &request, sizeof request);
}

// Logs the reason itself under the given command name, so a caller only has to return. It must run
// before interfaceOf, which does not check its characters.
bool channelOk(const char *name, char channel, char security)
{
    if (channel != '0' && channel != '1' && channel != '9') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "%s Poseso - Invalid argument: commChan = '%c' (accepted values are: 0, 1, 9).\n", name, channel);
        return false;
    }
    if (security != '0' && security != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s Poseso - Invalid argument: security = '%c' (accepted values are: 0, 1).\n",
                   name, security);
        return false;
    }
    // Wi-Fi is accepted only with security '1', so the pair '1' and '0' never gets as far as
    // interfaceOf.
    if (channel == '1' && security == '0') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "%s Poseso: an unencrypted HTTP protocol is not supported for WiFi communication (for WiFi "
                   "parameter 'security' must always be 1).",
                   name);
        return false;
    }
    return true;
}

} // namespace

// ---- log forwarding ---------------------------------------------------------------------

POSESO_HANDLER(POSESO_CMD_COMM_MQTT_SYSLOG)
{
    // Set first so that each early return for a bad value reports invalid arguments without
    // setting it again.
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const uint32_t command = field(arguments, 0, 1);
    const uint32_t duration = field(arguments, 1, 5);
    // The values are unsigned, so an upper limit is the only range check needed.
    if (command > 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SM Poseso - Invalid argument: security = '%u' (accepted values are: 0, 1, 2)",
                   command);
        return;
    }
    if (duration > 14400) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SM Poseso - Invalid argument: duration = '%u' (accepted values are: 0-14400)",
                   duration);
        return;
    }
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // Only command 1 needs the broker connection; 0 and 2 are passed on without it.
    if (command == 1 && shm->noDBParameters._mqttConnStatus == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Cannot execute request: command = %d, wifi connected = %d, broker connected = %d",
                   static_cast<int>(command), shm->wifi.wifiConnected, shm->noDBParameters._mqttConnStatus);
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    // The message is two 32-bit words, command first and duration second.
    const uint32_t data[2] = {command, duration};
    answerOutcome(result,
                  MESSENGER_Publish(TOPIC_MQTTCOM_TOPIC, MOD_NAME, MQTT_CMD_SYSTEM_LOGS, data, sizeof data) == 0,
                  "Publish fail", POSESO_STATUS_FAILED);
}

POSESO_HANDLER(POSESO_CMD_COMM_ENTRIES_SYSLOG)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const uint32_t command = field(arguments, 0, 1);
    const uint32_t duration = field(arguments, 1, 5);
    if (command > 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "CS Poseso - Invalid argument: security = '%d' (accepted values are: 0, 1, 2)",
                   static_cast<int>(command));
        return;
    }
    if (duration > 14400) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "CS Poseso - Invalid argument: duration = '%d' (accepted values are: 0-14400)",
                   static_cast<int>(duration));
        return;
    }
    const uint8_t control = static_cast<uint8_t>(command);
    // The RF manager gets the command alone, as one byte, without the duration. A failure here
    // does not stop the second message.
    if (MESSENGER_Publish(TOPIC_RF_MANAGER, MOD_NAME, kRadiodJammingLogs, &control, 1) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish of RADIOD_MQTT_API_CMD_TYPE_CONTROL_JAMMING_LOGS fail");
    }
    const uint32_t data[2] = {command, duration};
    if (MESSENGER_Publish(TOPIC_LTE_NET_TOPIC, MOD_NAME, LTE_NET_CMD_COMM_INFO_LOG, data, sizeof data) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
    }
    // Failed publishes are only logged, so the command ends as done once its arguments are valid;
    // SM above reports its publish failure instead.
    result.status = POSESO_STATUS_DONE;
}

// ---- transfers -----------------------------------------------------------------------------

POSESO_HANDLER(POSESO_CMD_GET_PANEL_LOG_FILE)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    // The arguments have fixed places: channel at 0, log type at 1, security at 2, the address in
    // the 78 characters from 3 to 80, and the compress digit at 81. operate_poseso has already
    // checked the total length, so these reads stay inside the text.
    const char channel = arguments[0];
    const char logType = arguments[1];
    const char security = arguments[2];
    const char compress = arguments[81];
    // Tested ahead of the log type, so a bad channel is the error logged when both are wrong;
    // channelOk then covers security and the Wi-Fi rule.
    if (channel != '0' && channel != '1' && channel != '9') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "PW Poseso - Invalid argument: commChan = '%c' (accepted values are: 0, 1, 9).\n", channel);
        return;
    }
    if (logType != '0' && logType != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PW Poseso - Invalid argument: logType = '%c' (accepted values are: 0, 1).\n",
                   logType);
        return;
    }
    if (!channelOk("PW", channel, security)) {
        return;
    }
    if (compress != '0' && compress != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PW Poseso: compress field [%c] is not supported", compress);
        return;
    }
    const std::string url = transferUrl("PW", trimmedText(arguments + 3, 78), security);
    if (url.empty()) {
        return;
    }
    const std::string sentUrl = url.substr(0, 78);
    // The log type chooses between the current log and the history by command number; the empty
    // file name leaves the request's local path blank.
    const int rc = publishTransfer(logType == '0' ? UPKEEPD_LOG_UPLOAD : UPKEEPD_LOG_HISTORY_UPLOAD, std::string(),
                                   sentUrl, interfaceOf(channel, security), compress == '1' ? 1 : 0);
    answerPublished(result, rc, "PW", VTLLOG_LEVEL_ERROR, SuccessLine::Quiet);
}

POSESO_HANDLER(POSESO_CMD_PROGRAM_GET_CONFIG_FILE)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    // The channel is at 0, security at 1 and the address in the 80 characters from 2.
    const char channel = arguments[0];
    const char security = arguments[1];
    if (!channelOk("PV", channel, security)) {
        return;
    }
    const std::string given = trimmedText(arguments + 2, 80);
    const std::string url = transferUrl("PV", given, security);
    if (url.empty()) {
        return;
    }
    if (url.size() > 89) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "remaining_size  = %d", static_cast<int>(89 - (url.size() - given.size())));
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PV Poseso: serverURL is too long to be processed");
        return;
    }
    const size_t slash = url.rfind('/');
    const std::string fileName = slash == std::string::npos ? url : url.substr(slash + 1);
    const std::string base = slash == std::string::npos ? std::string() : url.substr(0, slash);
    // An address that ends in a slash has an empty name and is refused here as well.
    if (!bareName(fileName)) {
        // The name becomes "/tmp/" + name on the panel.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PV Poseso: the file name of the URL is not usable");
        return;
    }
    const int rc = publishTransfer(UPKEEPD_JSON_UPLOAD, fileName, base, interfaceOf(channel, security), 0);
    answerPublished(result, rc, "PV");
}

POSESO_HANDLER(POSESO_CMD_JY5_GET_DEVICE_LOGS)
{
    // Errors about the device report a failure; from the security check on, the status changes to
    // invalid arguments. The order of the checks therefore decides which status the station gets.
    result.status = POSESO_STATUS_FAILED;
    // The device number takes characters 0 to 2, its type 3 and 4 in hexadecimal, the channel 5,
    // security 6, the address the 75 characters from 7, and the compress digit 82.
    const uint32_t number = field(arguments, 0, 3);
    const uint32_t type = vtlutils_StringToNum(arguments + 3, 2, 16);
    const char channel = arguments[5];
    const char security = arguments[6];
    const char compress = arguments[82];
    if (type != RF_API_DEV_TYPE_JY5) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device type [%X] is not JY5", type);
        return;
    }
    // Must come before the row lookup, which uses the number as an index.
    if (number > kLastRfInput) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device id number [%d] is bigger than MAX_RFINPUTS(32)",
                   static_cast<int>(number));
        return;
    }
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    const Devices_s *r = row(shm, kRfInputs, static_cast<int>(number));
    // Number 0 is accepted without a learned device; the test on it comes first, so the row is not
    // examined in that case. Other numbers need an active row of type Jy5.
    if (number != 0 && !(active(r) && isType(r, RF_API_DEV_TYPE_JY5))) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device id number [%d] is not JY5 or not learned!", static_cast<int>(number));
        return;
    }
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    // These tests repeat those of channelOk, but in another order and with messages of their own.
    if (security != '0' && security != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "QW Poseso - Invalid argument: security = '%c' (accepted values are: 0, 1)",
                   security);
        return;
    }
    if (channel != '0' && channel != '1' && channel != '9') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "QW Poseso - Invalid argument: domainName = '%c' (accepted values are: 0, 1, 9)",
                   channel);
        return;
    }
    if (channel == '1' && security == '0') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "QW Poseso: an unencrypted HTTP protocol is not supported for WiFi communication (for WiFi "
                   "parameter 'security' must always be 1).");
        return;
    }
    if (compress != '0' && compress != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "QW Poseso - Invalid argument: compress_log field [%c] is not supported",
                   compress);
        return;
    }
    // The last argument refuses https on a plain channel, unlike in the panel's own uploads.
    const std::string url = transferUrl("QW", trimmedText(arguments + 7, 75), security, false);
    if (url.empty()) {
        return;
    }
    // The layout is a message format: packed, the fields take 2 + 1 + 16 + 1 + 200 + 2 = 222 bytes
    // with no padding. Reordering or resizing a field changes what the receiver reads.
    struct __attribute__((packed)) {
        uint16_t number;
        uint8_t type;
        char iface[16];
        uint8_t security;
        char url[200];
        uint16_t compress;
    } request{};
    static_assert(sizeof request == 222, "the Jy5 log request is 222 bytes");
    request.number = static_cast<uint16_t>(number);
    request.type = RF_API_DEV_TYPE_JY5;
    const char *iface = interfaceOf(channel, security);
    // The longest interface name, "rmnet_data0", has 11 characters, so it fits the 16-byte field
    // with its terminator.
    std::memcpy(request.iface, iface, std::strlen(iface));
    // The digit is sent as a number, so '1' becomes 1; only '0' and '1' get this far.
    request.security = static_cast<uint8_t>(security - '0');
    std::memcpy(request.url, url.data(), std::min(url.size(), sizeof request.url - 1));
    request.compress = compress == '1' ? 1 : 0;
    result.status =
        toPeriphd(PERIPHD_JY5_LOGS_DOWNLOAD, &request, sizeof request) ? POSESO_STATUS_DONE : POSESO_STATUS_REFUSED;
}

POSESO_HANDLER(POSESO_CMD_PROGRAM_RSU_SERVER_PARAMETERS)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN: Rsu status - %x \n", shm->controlPanelStatus.rsuStatus);
    // The server is not changed while the update status is other than zero; the command is then
    // refused before its arguments are looked at.
    if (shm->controlPanelStatus.rsuStatus != 0) {
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    const uint32_t type = field(arguments, 0, 1);
    // The model text is read from shared memory and limited to the size of its field, so it need
    // not be terminated there.
    const std::string versionType =
        trimmedText(shm->noDBParameters._modemModel, sizeof shm->noDBParameters._modemModel);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CP version - (type %s)", versionType.c_str());
    // A modem model containing "-EU" bars types 0 and 1 only; types 2 to 5 go on as on other
    // models.
    if (versionType.find("-EU") != std::string::npos && type <= 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "European version - rejecting FTP upgrade request (type %d)",
                   static_cast<int>(type));
        result.status = 18;
        return;
    }
    // Returns with the invalid-arguments status set at the start.
    if (type > 5) {
        return;
    }
    // The file path and device type are not filled from the command, so they are stored as zero.
    rsuparameters_tbl_t record{};
    // After the type digit come the address (1 to 43), the port (44 to 47), the user name (48 to
    // 59) and the password (60 to 71).
    const std::string address = trimmedText(arguments + 1, 43);
    std::string user = trimmedText(arguments + 48, 12);
    std::string password = trimmedText(arguments + 60, 12);
    std::memcpy(record.rsu_serverAddress, address.data(),
                std::min(address.size(), sizeof record.rsu_serverAddress - 1));
    std::memcpy(record.rsu_serverUserName, user.data(), std::min(user.size(), sizeof record.rsu_serverUserName - 1));
    std::memcpy(record.rsu_serverPassword, password.data(),
                std::min(password.size(), sizeof record.rsu_serverPassword - 1));
    // The port is four hexadecimal digits: "0050" is 80, and the highest value, "FFFF", is 65535,
    // which still fits 16 bits.
    record.rsu_serverPort = static_cast<uint16_t>(vtlutils_StringToNum(arguments + 44, 4, 16));
    record.rsu_type = static_cast<uint8_t>(type);
    // The credentials are never logged.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "\n\rrsu_serverAddress:           %s, \n\rrsu_filePath                 %s, \n\rrsu_serverPort        "
               "       %d, \n\rrsu_type:                    %d, \n\rrsu_DeviceType:              %d, \n\r",
               record.rsu_serverAddress, record.rsu_filePath, record.rsu_serverPort, record.rsu_type,
               record.rsu_deviceType);
    const uint32_t stored = vtldb_ModifyRsuParameters(&record);
    // The credentials are overwritten only after the database call, which takes its data from
    // record. A new return between reading them and this point would have to clear them too.
    std::fill(user.begin(), user.end(), '\0');
    std::fill(password.begin(), password.end(), '\0');
    std::memset(&record, 0, sizeof record);
    answerOutcome(result, stored == 0, "Failed to  modify data base");
}

// ---- packet capture -------------------------------------------------------------------------

namespace {

// The order is part of the PQ command: setting n selects entry n - 1. Settings 1 to 4 are the
// plain captures on all interfaces, cellular, Wi-Fi and Ethernet, and 5 to 8 the verbose ones in
// the same order. Setting 6, for example, gives "-t -nn -vv -i rmnet_data0".
constexpr const char *kCaptureSettings[] = {
    "-t -nn -i any",     "-t -nn -i rmnet_data0",     "-t -nn -i wlan0",     "-t -nn -i eth0",
    "-t -nn -vv -i any", "-t -nn -vv -i rmnet_data0", "-t -nn -vv -i wlan0", "-t -nn -vv -i eth0",
};
// Each line starts with '#', so the reader in the PQ handler skips this text when it looks for
// keys.
constexpr const char *kCaptureComment =
    "# TcpDumpLog configuration file\n"
    "# ENABLE: 1 runs the packet capture, 0 stops it\n"
    "# TCPDUMP_PATH: the capture program\n"
    "# TCPDUMP_ARGS: its arguments\n"
    "# AUTO_DISABLE: +<minutes> after which the capture stops by itself, or nothing\n";

std::string upper(std::string s)
{
    for (char &c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// Text made only of blanks gives an empty string. Otherwise at least one other character exists,
// so the search for the last one cannot fail. Carriage returns count as blanks, so lines ending in
// "\r\n" are read as well.
std::string trimBlanks(const std::string &s)
{
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::string();
    }
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

POSESO_HANDLER(POSESO_CMD_SET_QNB_LOG_FILE_CONFIG)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const char action = arguments[0];
    // All five characters must be digits, and the value must fit 16 bits: "00090" passes, "70000"
    // and " 90  " do not.
    auto fiveDigits = [](const char *t) {
        for (int i = 0; i < 5; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(t[i]))) {
                return false;
            }
        }
        return vtlutils_StringToNum(t, 5, 10) <= 65535;
    };
    if (action != '0' && action != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PQ Poseso - Invalid argument: action = '%c' (accepted values are: 0, 1).\n",
                   action);
        return;
    }
    // Setting and duration are checked for action '0' too, although reading the configuration back
    // does not use them.
    if (!fiveDigits(arguments + 1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "PQ Poseso - Invalid argument: setting = '%c%c%c%c%c' (accepted values are: 00000 - 65535).\n",
                   arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
        return;
    }
    if (!fiveDigits(arguments + 6)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "PQ Poseso - Invalid argument: duration = '%c%c%c%c%c' (accepted values are: 00000 - 65535).\n",
                   arguments[6], arguments[7], arguments[8], arguments[9], arguments[10]);
        return;
    }
    const uint32_t setting = field(arguments, 1, 5);
    const uint32_t duration = field(arguments, 6, 5);
    const std::string path = boardenv::path(TCPDUMP_LOG_CONFIG_PATH);
    // Action '1' writes or deletes the configuration file; action '0' falls through to the code
    // below, which reads it and reports its state.
    if (action == '1') {
        // The result of unlink is not examined, so deleting a file that is already gone also ends
        // as done. This branch returns without sending a PQI event.
        if (setting == 9) {
            unlink(path.c_str());
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "TcpDumpLog is fully disabled (configuration file %s is deleted, thread is stopped).",
                       TCPDUMP_LOG_CONFIG_PATH);
            result.status = POSESO_STATUS_DONE;
            return;
        }
        // Setting 0 and those from 10 up write a file with ENABLE = 0; it then carries the first
        // argument set, since no entry belongs to them.
        const bool enable = setting >= 1 && setting <= 8;
        char text[512];
        char autoDisable[16] = {};
        // A duration of 90 becomes "+90m"; 0 leaves the value empty, which means the capture has
        // no automatic stop.
        if (duration > 0) {
            std::snprintf(autoDisable, sizeof autoDisable, "+%dm", static_cast<int>(duration));
        }
        std::snprintf(text, sizeof text, "%sENABLE = %d\nTCPDUMP_PATH = %s\nTCPDUMP_ARGS = %s\nAUTO_DISABLE = %s\n",
                      kCaptureComment, enable ? 1 : 0, "/customapps/bin/tcpdump",
                      enable ? kCaptureSettings[setting - 1] : kCaptureSettings[0], autoDisable);
        // The capture logger reads only a regular file that group and others
        // cannot write: written so, never through a link.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        // The mode given to open applies only to a new file and is reduced by the umask, so fchmod
        // sets it on an existing one too. The tests run from left to right, so fchmod and write
        // see only a valid descriptor. A short write counts as a failure.
        if (fd < 0 || fchmod(fd, 0644) != 0 ||
            write(fd, text, std::strlen(text)) != static_cast<ssize_t>(std::strlen(text))) {
            if (fd >= 0) {
                close(fd);
            }
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot open file %s.", TCPDUMP_LOG_CONFIG_PATH);
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        close(fd);
        // The file is closed before upkeepd is told to start, so its contents are complete by
        // then. If the message fails, the file stays and the command still ends as done.
        if (enable && MESSENGER_Publish(TOPIC_UPKEEPD, MOD_NAME, UPKEEPD_START_PACKET_CAPTURE, nullptr, 0) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
        }
        MESSENGER_SendPQIEvent(static_cast<uint8_t>(action), setting, duration, session);
        result.status = POSESO_STATUS_DONE;
        return;
    }
    std::ifstream in(path);
    if (!in) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot open file %s.", TCPDUMP_LOG_CONFIG_PATH);
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    uint32_t enabled = 0;
    uint32_t minutes = 0;
    std::string line;
    // When a key occurs more than once, its last usable line decides. A missing key leaves the
    // zero set above, so a file without either key is reported as disabled with no duration.
    while (std::getline(in, line)) {
        line = trimBlanks(line);
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) {
            continue;
        }
        // Blanks around the equals sign and the case of the key do not matter: "enable = 1" gives
        // the key "ENABLE" and the value "1".
        const std::string key = upper(trimBlanks(line.substr(0, eq)));
        const std::string value = trimBlanks(line.substr(eq + 1));
        if (key == "ENABLE") {
            // Text that is not a number converts to 0 and so reads as disabled; other numbers than
            // 0 are reported as 1.
            enabled = std::strtol(value.c_str(), nullptr, 10) != 0 ? 1 : 0;
        } else if (key == "AUTO_DISABLE" && !value.empty() && value[0] == '+') {
            // The conversion starts after the plus sign and stops at the unit, so "+90m" gives 90.
            // A value without a plus sign is ignored.
            minutes = static_cast<uint32_t>(std::strtoul(value.c_str() + 1, nullptr, 10));
        }
    }
    // This reports 0 or 1 and the minutes found in the file, whereas the event after a write
    // carries the setting number the station sent.
    MESSENGER_SendPQIEvent(static_cast<uint8_t>(action), enabled, minutes, session);
    result.status = POSESO_STATUS_DONE;
}

// ---- certificates ---------------------------------------------------------------------------

POSESO_HANDLER(POSESO_CMD_CONFIG_CERT_PARAMS)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    // Because the character is a digit, the subtraction further down yields 0 to 9 and cannot wrap
    // around.
    if (!std::isdigit(static_cast<unsigned char>(arguments[0]))) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Malformed domain type code \"%c\"", arguments[0]);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Parse CP parameters");
    // Returns 0 for text that is not four hexadecimal digits, and the callers treat 0 as
    // malformed, so "0000" is refused as well. "1F90" gives 8080.
    auto port = [](const char *text) {
        for (int i = 0; i < 4; ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
                return 0u;
            }
        }
        return vtlutils_StringToNum(text, 4, 16);
    };
    // The arguments are the domain digit (0), the server (1 to 53), the two ports (54 to 57 and 58
    // to 61), and the paths of certificates (62 to 71) and keys (72 to 81).
    const uint32_t httpPort = port(arguments + 54);
    const uint32_t httpsPort = port(arguments + 58);
    if (httpPort == 0) {
        // The precision in "%4.4s" limits the output to the port's own four characters, since the
        // next field follows without a terminator.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Malformed http port \"%4.4s\"", arguments + 54);
        return;
    }
    if (httpsPort == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Malformed https port \"%4.4s\"", arguments + 58);
        return;
    }
    const uint32_t domain = static_cast<uint32_t>(arguments[0] - '0');
    if (domain != 0 && domain != 1 && domain != 9) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid domain type parameter: %d", static_cast<int>(domain));
        return;
    }
    const std::string server = trimmedText(arguments + 1, 53);
    const std::string certs = trimmedText(arguments + 62, 10);
    const std::string keys = trimmedText(arguments + 72, 10);
    if (server.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Empty \tserver name");
        return;
    }
    if (certs.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Empty certs path");
        return;
    }
    if (keys.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Empty keys path");
        return;
    }
    // The offsets are the message format: domain at 0, server from 1, ports at 202 and 204,
    // certificates path from 206, keys path from 334. The two paths have 128 bytes each, and 334 +
    // 128 gives the 462 bytes of the record.
    uint8_t record[462] = {};
    record[0] = static_cast<uint8_t>(domain);
    std::memcpy(record + 1, server.data(), std::min<size_t>(server.size(), 200));
    const uint16_t ports[2] = {static_cast<uint16_t>(httpPort), static_cast<uint16_t>(httpsPort)};
    std::memcpy(record + 202, ports, sizeof ports);
    // At most 10 characters go into each 128-byte path field, so the zeroed rest terminates them.
    std::memcpy(record + 206, certs.data(), certs.size());
    std::memcpy(record + 334, keys.data(), keys.size());
    const int rc = MESSENGER_Publish(TOPIC_CU_TOPIC, MOD_NAME, 1, record, sizeof record);
    answerPublished(result, rc, "CP");
}

POSESO_HANDLER(POSESO_CMD_SEND_CERT_DOWNLOAD)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Parse CF parameters");
    // The type is two characters, the path the 40 from 2 and the token the 36 from 42. The type is
    // compared as text, so exactly "00" is accepted.
    const std::string type(arguments, 2);
    const std::string path = trimmedText(arguments + 2, 40);
    const std::string token = trimmedText(arguments + 42, 36);
    if (path.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Empty file path");
        return;
    }
    if (token.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Empty token");
        return;
    }
    if (type != "00") {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unsupported parameters - device type: %s", type.c_str());
        return;
    }
    // The type is at 0, the path from 8 and the token from 136. Bytes 2 to 7 stay zero, and the
    // token's 36 characters at most leave two zero bytes before the end at 174.
    uint8_t record[174] = {};
    std::memcpy(record, type.data(), 2);
    std::memcpy(record + 8, path.data(), path.size());
    std::memcpy(record + 136, token.data(), token.size());
    const int rc = MESSENGER_Publish(TOPIC_CU_TOPIC, MOD_NAME, 2, record, sizeof record);
    // The record holds the token, so it is cleared once the publish has returned, whether or not
    // that succeeded.
    std::memset(record, 0, sizeof record);
    answerPublished(result, rc, nullptr);
}
