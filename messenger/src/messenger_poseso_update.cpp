// The station's maintenance starters: the software update's file and its
// start, a configuration download through upkeepd, the service-tool
// password of the panel or a camera, and the battery bank's initialisation.

#include "db_PanelConfig.h"
#include "db_RsuParameters.h"
#include "filestored_vtl.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "supplyd_vtl.h"
#include "upkeepd_vtl.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_strings.h"
#include "vtlutils_time.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

using namespace poseso;

namespace {

// Upkeepd commands are numbered as offsets from one base. The handler for the update's file path
// sends one of these two, depending on the device code.
constexpr uint16_t kRsuBeginUpdate = UPKEEPD_RSU_BASE + 1;
constexpr uint16_t kFotaBeginUpdate = UPKEEPD_RSU_BASE + 5;
constexpr uint16_t kBtToolsAuthentication = 3;
// Compared with _voiceOperationMode: any other value counts as a running voice call and blocks a
// configuration download.
constexpr uint32_t kVoiceIdle = 16;
// Results reported through MESSENGER_SendPEREvent for a service-tool password. They are separate
// from the command status, so a command answered as done can still end in one of the failures.
constexpr uint32_t kPerStored = 0;
constexpr uint32_t kPerNotFound = 1;
constexpr uint32_t kPerRefused = 2;
constexpr uint32_t kPerBadDate = 5;
constexpr uint16_t kDownloadTimeoutMs = 5000;
// Blocks the handler between the done answer and the bank's event, so that the answer goes out
// first.
constexpr auto kBankPause = std::chrono::milliseconds(200);

// Copies a fixed-width field that need not end in a zero: strnlen stops at the first zero or at
// length, whichever comes first. Trailing white space is then cut, so "ab" padded with blanks
// gives "ab", and a field of blanks gives an empty string. The cast keeps isspace defined for
// bytes above 127.
std::string withoutTrailing(const char *text, size_t length)
{
    std::string s(text, strnlen(text, length));
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.pop_back();
    }
    return s;
}

bool inSoftwareUpdate(const shared_memory_s &shm)
{
    return shm.controlPanelStatus.rsuStatus != 0;
}

} // namespace

// Takes two characters of device code and 70 of path, stores them with the server data already on
// record, then tells upkeepd to start. Nothing is stored while an update is running.
POSESO_HANDLER(POSESO_CMD_PROGRAM_RSU_FILE_PATH)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    if (inSoftwareUpdate(*shm)) {
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    // Works on a copy, because the shared area is read-only here. Server address, user name, port
    // and type carry over unchanged; only device type, target and path are replaced.
    rsuparameters_tbl_t record = shm->rsuParameters;
    // Upper-casing lets "zz" select the same branch as "ZZ".
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(arguments[0])));
    const char second = static_cast<char>(std::toupper(static_cast<unsigned char>(arguments[1])));
    uint16_t command = kRsuBeginUpdate;
    // Four codes are special, and each holds a letter that is no hexadecimal digit (Z, G or X), so
    // none can clash with a device type written in hexadecimal. Only "ZZ" changes the command as
    // well.
    if (first == 'Z' && second == 'Z') {
        record.rsu_deviceType = 0;
        record.rsu_target = 0;
        command = kFotaBeginUpdate;
    } else if (first == '5' && second == 'G') {
        record.rsu_deviceType = RF_API_DEV_TYPE_JY5;
        record.rsu_target = 1;
    } else if (first == 'X' && second == 'X') {
        record.rsu_deviceType = RF_API_DEV_TYPE_DANALOCK;
        record.rsu_target = 2;
    } else if (first == '3' && second == 'G') {
        record.rsu_deviceType = RF_API_DEV_TYPE_QMVEP;
        record.rsu_target = 3;
    } else {
        // Any other code is read as a number in base 16, so "1A" becomes device type 26, with
        // target 0.
        record.rsu_deviceType = static_cast<uint8_t>(vtlutils_StringToNum(arguments, 2, 16));
        record.rsu_target = 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device type = (0x%02x)", record.rsu_deviceType);
    // The path up to its last character that is not a blank (the first is kept).
    size_t end = 70;
    // The variable end is the path length: "/a.bin" followed by 64 blanks brings it from 70 down
    // to 6. Only blanks are cut, no other white space.
    while (end > 1 && arguments[2 + end - 1] == ' ') {
        --end;
    }
    // Clearing the whole field first removes the rest of a longer old path and supplies the
    // closing zero; the copy stops one byte short of the field to keep that zero.
    std::memset(record.rsu_filePath, 0, sizeof record.rsu_filePath);
    std::memcpy(record.rsu_filePath, arguments + 2, std::min(end, sizeof record.rsu_filePath - 1));
    VTLLOG_EXT(
        VTLLOG_LEVEL_DETAIL,
        "rsu_serverAddress: %s, rsu_serverUserName: %s, rsu_filePath: %s (%d), rsu_serverPort: %d, rsu_type: %d, "
        "rsu_deviceType: %d, command: %s",
        record.rsu_serverAddress, record.rsu_serverUserName, record.rsu_filePath,
        static_cast<int>(strnlen(record.rsu_filePath, sizeof record.rsu_filePath)), record.rsu_serverPort,
        record.rsu_type, record.rsu_deviceType, command == kFotaBeginUpdate ? "FOTA_BEGIN_UPDATE" : "RSU_BEGIN_UPDATE");
    const uint32_t stored = vtldb_ModifyRsuParameters(&record);
    // The password has to stay in the copy until the record is stored, and is wiped right after,
    // whether or not storing worked.
    std::memset(record.rsu_serverPassword, 0, sizeof record.rsu_serverPassword);
    // The command carries no data, so the record must be stored before it is published. If storing
    // fails, the short-circuit keeps the start from being sent.
    if (stored != 0 || MESSENGER_Publish(TOPIC_UPKEEPD, MOD_NAME, command, nullptr, 0) != 0) {
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    result.status = POSESO_STATUS_DONE;
}

// Takes one character of channel, one of security and 80 of URL. The invalid-arguments status set
// at the top stands for each plain return below; only a busy panel changes it to refused.
POSESO_HANDLER(POSESO_CMD_PROGRAM_SET_CONFIG_FILE)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // The first condition that holds gives the reason in the log. The order affects only that
    // text, since each of them refuses the command.
    const char *busy = IsPanelInAlarm()                                        ? "CP in alarm mode"
                       : shm->noDBParameters._voiceOperationMode != kVoiceIdle ? "CP in voice call mode"
                       : inSoftwareUpdate(*shm)                                ? "CP in RSU mode"
                       : shm->noDBParameters._isVideoTransfering != 0          ? "CP in video mode"
                                                                               : nullptr;
    if (busy != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PU poseso requirements failed: %s", busy);
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PU poseso handling requirements verified positive");
    const char channel = arguments[0];
    const char security = arguments[1];
    if (channel != '0' && channel != '1' && channel != '9') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "PU Poseso - Invalid argument: commChan = '%c' (accepted values are: 0, 1, 9).\n", channel);
        return;
    }
    if (security != '0' && security != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PU Poseso - Invalid argument: security = '%c' (accepted values are: 0, 1).\n",
                   security);
        return;
    }
    const std::string given = withoutTrailing(arguments + 2, 80);
    const char *scheme = security == '1' ? "https://" : "http://";
    // True when the scheme still has to be added: rfind with position 0 matches only at the very
    // start of the text.
    const bool prefixed = given.rfind(scheme, 0) != 0;
    const size_t schemeAt = given.find("://");
    if (prefixed && schemeAt != std::string::npos && schemeAt < 10) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   security == '1' ? "PU Poseso: for a secure communication channel, the protocol must be https "
                                     "(url must start with 'https://' or be without a protocol prefix)"
                                   : "PU Poseso: for a non-secure communication channel, the protocol must be "
                                     "http (url must start with 'http://' or be without a protocol prefix)");
        return;
    }
    const std::string prefix = prefixed ? scheme : "";
    const int remaining = 90 - static_cast<int>(prefix.size());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "remaining_size  = %d", remaining);
    if (static_cast<int>(given.size()) >= remaining - 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PU Poseso: serverURL is too long to be processed");
        return;
    }
    const std::string url = prefix + given;
    const size_t slash = url.rfind('/');
    const std::string name = withoutTrailing(url.c_str() + (slash == std::string::npos ? 0 : slash + 1), 128);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "basename(serverURL)  = %s", name.c_str());
    // The name becomes "/tmp/" + name in upkeepd: a bare name only.
    bool bare = !name.empty() && name != "." && name != ".." && name.size() < FILESTORED_PATH_SIZE;
    // Control characters inside the name, such as a line break, are rejected; trailing white space
    // is already gone.
    for (char c : name) {
        bare = bare && !std::iscntrl(static_cast<unsigned char>(c));
    }
    if (!bare) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PU Poseso: the file name of the URL is not usable");
        return;
    }
    // Zero-initialised, so the texts copied in below without their closing zero still end
    // properly.
    FilestoredRequest request{};
    std::memcpy(request.form.download.url, url.data(), std::min(url.size(), sizeof request.form.download.url - 1));
    request.form.download.port = kDownloadTimeoutMs;
    // Channel '0' uses the mobile interface and '1' the wireless one. Channel '9' depends on
    // security: it takes the mobile interface only when security is '0'.
    const char *iface = channel == '0' || (channel == '9' && security == '0') ? "rmnet_data0"
                        : channel == '1'                                      ? "wlan0"
                                                                              : "";
    std::memcpy(request.form.download.iface, iface, std::strlen(iface));
    // This copy has no limit of its own; the length test against FILESTORED_PATH_SIZE above is
    // what bounds it.
    std::memcpy(request.form.download.localPath, name.data(), name.size());
    request.replyTopic = TOPIC_UPKEEPD;
    const int rc = MESSENGER_Publish(TOPIC_UPKEEPD, MOD_NAME, UPKEEPD_JSON_DOWNLOAD, &request, sizeof request);
    answerPublished(result, rc, "PU", VTLLOG_LEVEL_NOTABLE);
}

// Arguments are 8 characters of serial, 2 of type, 12 of password, 12 of password id and 8 of
// date. Type 0 addresses the panel and ends in the database; the two camera types are handed to
// periphd. Checks made before the done answer report a status and a result together; later
// failures send only a result event.
POSESO_HANDLER(POSESO_CMD_SET_TOOLS_AUTH_PASSWORD)
{
    result.status = POSESO_STATUS_DONE;
    const shared_memory_s *shm = area(result, "Failed to get shmem");
    if (shm == nullptr) {
        return;
    }
    result.status = POSESO_STATUS_OWN_ANSWER;
    const std::string serialText(arguments, 8);
    const std::string typeText(arguments + 8, 2);
    std::string password(arguments + 10, 12);
    const std::string passwordId(arguments + 22, 12);
    const std::string date(arguments + 34, 8);
    const uint32_t serial = vtlutils_StringToNum(arguments, 8, 16);
    const uint32_t type = vtlutils_StringToNum(arguments + 8, 2, 16);
    // Sends the command status and, when per is set, the result event with the identifiers as
    // received. An accepted request passes false, because its outcome is not known yet.
    auto answer = [&](uint32_t usm, bool per, uint32_t perResult) {
        MESSENGER_SendUSMEvent(usm, 0, 0, session, POSESE_CLASS_INFO);
        if (per) {
            MESSENGER_SendPEREvent(perResult, serialText.c_str(), typeText.c_str(), passwordId.c_str(), session);
        }
    };
    // Stays -1 for the panel; zero or more is the camera's slot and selects the periphd path
    // below.
    int32_t slot = -1;
    if (type == RF_API_DEV_TYPE_QMVEP || type == RF_API_DEV_TYPE_ZURK) {
        slot = vtlutils_isDeviceExistsAndActive(serial, type);
        if (slot < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device does not exist");
            answer(POSESO_STATUS_DONE, true, kPerNotFound);
            return;
        }
    } else if (type != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unsupported device type");
        answer(POSESO_STATUS_INVALID_ARGUMENTS, true, kPerNotFound);
        return;
    } else if (serial != shm->panelParameters.panel_config_serialNumber) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "CP Serial number mismatch");
        answer(POSESO_STATUS_DONE, true, kPerNotFound);
        return;
    }
    // All 12 characters of both fields must pass, so a shorter password padded with blanks or
    // zeros is refused. The password allows letters, digits and a dot; the id allows digits and
    // lower-case letters.
    bool valid = true;
    for (char c : password) {
        valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '.');
    }
    for (char c : passwordId) {
        valid = valid && (std::isdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c)));
    }
    if (!valid) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid characters in new password or password ID");
        answer(POSESO_STATUS_INVALID_ARGUMENTS, true, kPerRefused);
        // From this check on, each way out wipes the local password first; a new return below has
        // to do the same.
        std::fill(password.begin(), password.end(), '\0');
        return;
    }
    answer(POSESO_STATUS_DONE, false, 0);
    if (slot >= 0) {
        // One byte of slot, then four texts each followed by a zero: 1 + 13 + 13 + 9 + 3 = 39. The
        // texts start at 1, 14, 27 and 36, and the zeros between them come from the initialiser.
        // The expiry date is not passed on.
        char request[39] = {};
        request[0] = static_cast<char>(slot);
        std::memcpy(request + 1, password.data(), 12);
        std::memcpy(request + 14, passwordId.data(), 12);
        std::memcpy(request + 27, serialText.data(), 8);
        std::memcpy(request + 36, typeText.data(), 2);
        const bool sent = toPeriphd(PERIPHD_UPDATE_TOOLS_PASSWORD, request, sizeof request);
        std::memset(request, 0, sizeof request);
        std::fill(password.begin(), password.end(), '\0');
        if (!sent) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to publish message to device manager");
            MESSENGER_SendPEREvent(kPerRefused, serialText.c_str(), typeText.c_str(), passwordId.c_str(), session);
        }
        return;
    }
    const passwords_s &stored = shm->passwords;
    // Both values must be new: repeating either the stored password or the stored id is enough for
    // a refusal.
    if (std::strncmp(password.c_str(), stored.panel_tools_password, 12) == 0 ||
        std::strncmp(passwordId.c_str(), stored.panel_tools_password_id, 12) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "New password or password ID matches the current one");
        MESSENGER_SendPEREvent(kPerRefused, serialText.c_str(), typeText.c_str(), passwordId.c_str(), session);
        std::fill(password.begin(), password.end(), '\0');
        return;
    }
    // Inserts slashes after the second and fourth characters: "01022030" becomes "01/02/2030".
    const std::string formed = date.substr(0, 2) + "/" + date.substr(2, 2) + "/" + date.substr(4, 4);
    const int64_t expiry = date_string_to_time_limited(formed.c_str());
    // -1 means the date could not be converted. The 86399 seconds, one short of a day, keep a date
    // usable through its last day: an expiry of 1000000 is accepted until the clock passes
    // 1086399. The stored value is the expiry without this addition.
    if (expiry == -1 || expiry + 86399 < static_cast<int64_t>(board_time())) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid expiration date");
        MESSENGER_SendPEREvent(kPerBadDate, serialText.c_str(), typeText.c_str(), passwordId.c_str(), session);
        std::fill(password.begin(), password.end(), '\0');
        return;
    }
    const uint32_t rc =
        vtldb_Modify_Tools_Primary_Password(passwordId.c_str(), password.c_str(), static_cast<int32_t>(expiry));
    std::fill(password.begin(), password.end(), '\0');
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to save primary password in DB");
        MESSENGER_SendPEREvent(kPerRefused, serialText.c_str(), typeText.c_str(), passwordId.c_str(), session);
        return;
    }
    // The password is already in the database, so a failed notice is only logged and the result
    // still says stored.
    if (MESSENGER_Publish(TOPIC_BT_MANAGER, MOD_NAME, kBtToolsAuthentication, nullptr, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
    }
    MESSENGER_SendPEREvent(kPerStored, serialText.c_str(), typeText.c_str(), passwordId.c_str(), session);
}

// Action '0' only answers and sends the bank's event. Action '1' reads ten digits of date and
// time, five characters of capacity and three of low-battery notice, and sends them to the power
// manager.
POSESO_HANDLER(POSESO_CMD_INIT_MIREL_INFO)
{
    result.status = POSESO_STATUS_DONE;
    const shared_memory_s *shm = area(result, "Failed to access shared memory");
    if (shm == nullptr) {
        return;
    }
    controlPanelMirelParams_s record = shm->controlPanelMirelParams;
    const char action = arguments[0];
    if (action == '0') {
        result.status = POSESO_STATUS_OWN_ANSWER;
        answerDone(session);
        std::this_thread::sleep_for(kBankPause);
        // Goes out under the unsolicited session, not the one that asked.
        MESSENGER_SendBCREvent(0, POSESE_UNSOLICITED_SESSION);
        return;
    }
    if (action != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parameter 'action' out of range -- %c ", action);
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (record.panelinstalledasmirel == 0) {
        // Bank data is taken only by a panel already installed as a battery
        // bank (the flag comes with its configuration); any other is refused
        // with the line the station's tools know for this refusal.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Battery installation date already set, cannot modify it");
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    int parts[5];
    for (int i = 0; i < 5; ++i) {
        // Two digits per part, after the action character: year, month, day, hour, minute. The
        // day, for instance, is at offset 5.
        const char *p = arguments + 1 + 2 * i;
        if (!std::isdigit(static_cast<unsigned char>(p[0])) || !std::isdigit(static_cast<unsigned char>(p[1]))) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "invalid date time provided");
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
        parts[i] = (p[0] - '0') * 10 + (p[1] - '0');
    }
    struct tm when {};
    // tm_year counts from 1900, so 25 becomes 125 for 2025, while 70 to 99 stay in the 1900s.
    // Months count from 0, hence the subtraction below.
    when.tm_year = parts[0] < 70 ? parts[0] + 100 : parts[0];
    when.tm_mon = parts[1] - 1;
    when.tm_mday = parts[2];
    when.tm_hour = parts[3];
    when.tm_min = parts[4];
    // Lets mktime decide whether daylight saving time applies to that local time.
    when.tm_isdst = -1;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Parsed date/time: year=%d, mon=%d, mday=%d, hour=%d, min=%d", when.tm_year,
               when.tm_mon, when.tm_mday, when.tm_hour, when.tm_min);
    // mktime carries parts that are out of range over into the next unit: 31 April becomes 1 May
    // instead of failing.
    const time_t installed = mktime(&when);
    if (installed == static_cast<time_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mktime failed: invalid date/time provided");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (installed > board_time()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid battery installation date");
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    const uint32_t capacity = field(arguments, 11, 5);
    const uint32_t low = field(arguments, 16, 3);
    // Accepts a capacity up to 99999 and a notice up to 365, which also lets the notice fit its
    // 16-bit field below.
    if (capacity >= 100000 || low >= 366) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Parameter 'batteryNominalCapacity' or 'batteryLowNotification' out of range -- %d, %d",
                   static_cast<int>(capacity), static_cast<int>(low));
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    result.status = POSESO_STATUS_OWN_ANSWER;
    // Done is answered once the arguments have passed, before the publish, so a failed publish
    // shows only in the log.
    answerDone(session);
    record.batteryinstallationdatetimemirel = static_cast<int32_t>(installed);
    record.batterynominalcapacitymirel = capacity;
    record.batterylownotificationmirel = static_cast<uint16_t>(low);
    record.panelinstalledasmirel = 1;
    record.MirelStarted = 1;
    // Usage and the sent flag start from zero with the new bank data; fields not set here keep
    // their values from the shared area.
    record.batteryUsageMirel = 0;
    record.TLCSentMirel = 0;
    // The whole record travels in the message; this handler does not write the shared area itself.
    if (MESSENGER_Publish(TOPIC_POWER_MANAGER_MIREL_TOPIC, MOD_NAME, MIREL_MQTT_COMMAND_CONFIGURE, &record,
                          sizeof record) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
    }
    notifyChange();
}
