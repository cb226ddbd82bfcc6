// Bench commands of the panel as a product and of its service port: serial
// numbers, versions and manufacture data, the bench and PG91 switches, the
// port's baud rate, maintenance requests through the microcontroller, the
// factory reset, the service tool's password, and the hardening after which
// only the TEST_PG90_HARDEN_ handlers run. The bench's own switch: seriald
// runs it while the bench is disabled only for a tool logged in on the
// maintenance protocol.
#include "benchcmd.h"

#include "Manifest.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db.h"
#include "db_Manufacture.h"
#include "db_PanelConfig.h"
#include "kitcore.h"
#include "kitcore_files.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "productionFile.h"
#include "shmem.h"
#include "shmem_panelSettings.h"
#include "upkeepd_vtl.h"
#include "vtlutils_mcu.h"
#include "vtlutils_time.h"
#include "zepboard.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The microcontroller's UART protocol of the bench, 0 for none.
constexpr uint8_t kBenchUartProtocol = 90;
// Requests to the microcontroller.
constexpr uint32_t kNxpReadSerial = 0;
constexpr uint32_t kNxpWriteSerial = 1;
// With this request the reply buffer carries a binary Maint_proto_data, while the serial number
// request above carries text.
constexpr uint32_t kNxpMaintenanceCommand = 7;
constexpr size_t kSerialDigits = 8;
constexpr uint32_t kMaxBaudRateLevel = 3;
constexpr const char *kSerialdName = "SERIALD";
// Applies to the password and to its id alike; both must have exactly this length.
constexpr size_t kToolsPasswordLength = 12;
// One byte of the reply is kept for the closing zero.
constexpr size_t kMaxFileReply = BENCH_REPLY_SIZE - 1;

constexpr const char *kLogConfig = "/data/vtl/etc/log4cplus.properties";
// A bare name, because it becomes the target of a symbolic link and is looked up in the folder
// that holds the link.
constexpr const char *kFactoryLogConfigName = "log4cplus.properties.factory";
constexpr const char *kBackupDatabase = "/data/vtl/tmp/xel.backup.db";
constexpr const char *kVersions = "/customapps/versions/";
// Lies inside the versions folder, so emptying that folder has to spare it by name before it is
// emptied by itself.
constexpr const char *kBackupPackage = "/customapps/versions/cp_backup";
constexpr const char *kAdbSerial = "/sys/class/android_usb/android0/iSerial";

const char *onOffText(uint8_t flag)
{
    return flag != 0 ? "ON" : "OFF";
}

// A whole text file into the reply (cut at the reply's size, the cut logged).
void replyWithFile(benchcmd::Call &call, const char *systemPath, const char *cutLog, const char *after)
{
    FILE *file = benchcmd::openForReply(call, systemPath);
    if (file == nullptr) {
        return;
    }
    // The room for `after` is set aside first, so a long file loses its own end and never the text
    // that follows it.
    const size_t room = kMaxFileReply - std::strlen(after);
    std::string text(room + 1, '\0');
    // Asks for one byte more than fits. If that byte arrives, the file is longer than the reply
    // can show, which is how a cut is noticed without asking for the file's size.
    const size_t read = std::fread(&text[0], 1, text.size(), file);
    // The error is saved before fclose, which may change errno. It stays 0 when the file was
    // merely empty, and that case is refused too.
    const int error = std::ferror(file) != 0 ? errno : 0;
    std::fclose(file);
    if (read == 0) {
        call.refuse(TEST_FAILURE, "Error reading from: %s : %s\n", systemPath, std::strerror(error));
        return;
    }
    if (read > room) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s", cutLog);
    }
    // Drops the extra byte again, so the text and `after` together stay within the limit.
    text.resize(std::min(read, room));
    call.say("%s%s", text.c_str(), after);
}

// Eight hexadecimal digits, as the microcontroller stores the serial number.
bool validSerial(benchcmd::Call &call, const char *text)
{
    // The length is checked first, then the digits. strspn counts the leading characters that are
    // hexadecimal: "1234567G" has the right length but gives 7 instead of 8 and is refused.
    const size_t length = std::strlen(text);
    if (length != kSerialDigits) {
        call.refuse(TEST_ILLEGAL_PARAM, "Invalid serial number (%s). Length is %ld numbers instead of 8.\n", text,
                    static_cast<long>(length));
        return false;
    }
    if (std::strspn(text, "0123456789abcdefABCDEF") != length) {
        call.refuse(TEST_ILLEGAL_PARAM, "Invalid serial number format (%s) : [0-9a-fA-F] only\n", text);
        return false;
    }
    return true;
}

// Says nothing about the length. An empty text passes, since both counts are 0.
bool isHexText(const char *text)
{
    return std::strspn(text, "0123456789abcdefABCDEF") == std::strlen(text);
}

// The day is that of UTC, whatever the panel's time zone: 86399 still gives 01/01/1970, and 86400
// gives 02/01/1970.
std::string dayText(time_t when)
{
    struct tm day {};
    gmtime_r(&when, &day);
    char text[16];
    std::strftime(text, sizeof text, "%d/%m/%Y", &day);
    return text;
}

void manufactureParams(benchcmd::Call &call)
{
    // Both arrays start out zeroed, and a failure to get or convert the version is only logged.
    // The manufacture data is still shown then, with defined values in the version lines.
    char version[MANIFEST_VERSION_SIZE] = {};
    uint16_t numbers[3] = {};
    if (getPanelSwVersion(version) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot get Package Version");
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CP RSU package version: %s", version);
    if (convertVersionStr2Nums(version, numbers, 3) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error converting panel version string to integers");
    }
    // Has to run before the area is read, so that the values printed below are the refreshed ones.
    vtldb_updateIridiumManufactureParams();
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    const panelParameters_s &p = shm->panelParameters;
    call.say("NXP serial is %08X\n         manufacturerWeek is %02X\n         manufacturerYear is %02X\n         "
             "manufacturerNumber is %02X\n         hardwareVersion is %02X\n         plasticVersion is %02X\n         "
             "SW Version Major is %hu\n         SW Version Minor is %hu\n         SW Version Micro is %hu",
             p.panel_config_serialNumber, p.panel_config_manufacturerWeek, p.panel_config_manufacturerYear,
             p.panel_config_manufacturerNumber, p.panel_config_hardwareVersion, p.panel_config_plasticVersion,
             numbers[0], numbers[1], numbers[2]);
}

} // namespace

// Writes one version per line, without a line break at the end. Returns 0 on success, 6 when the
// buffer is absent or too small, and otherwise the code of the getter that failed. Lines written
// before a failure stay in the buffer.
extern "C" int getPanelVersionsText(char *text, size_t size)
{
    if (text == nullptr || size == 0) {
        return 6;
    }
    // Makes the buffer a valid empty string before the first getter can fail.
    text[0] = '\0';
    const unsigned edition = getProductCodename();
    using Getter = int (*)(char *);
    // The order here is the order of the lines. An empty slot is skipped: the microcontroller's
    // version is filled in for the QUBP edition alone, and the last slot depends on whether the
    // edition is HAX.
    Getter parts[4] = {getPanelSwVersion, nullptr, getCc1352SwVersion,
                       edition == PRODUCT_CODENAME_HAX ? getQuectelSwVersion : getTelitSwVersion};
    if (edition == PRODUCT_CODENAME_QUBP) {
        parts[1] = getNxpSwVersion;
    }
    size_t used = 0;
    for (Getter part : parts) {
        if (part == nullptr) {
            continue;
        }
        char version[MANIFEST_VERSION_SIZE] = {};
        const int rc = part(version);
        if (rc != 0) {
            return rc;
        }
        // The separator is written before each part except the first. snprintf returns the length
        // it wanted, so a result that reaches the remaining space means a cut. Otherwise `used`
        // stays below `size`, and the subtraction cannot wrap.
        const int n = std::snprintf(text + used, size - used, "%s%s", used == 0 ? "" : "\n", version);
        if (n < 0 || static_cast<size_t>(n) >= size - used) {
            return 6;
        }
        used += static_cast<size_t>(n);
    }
    // The modem's own version is shown when it can be had.
    char modem[64] = {};
    // Unlike the parts above, this line is optional: when the modem gives no version, the function
    // still returns 0 with the earlier lines intact.
    if (getTelitModemSWVersion(modem) == 0) {
        std::snprintf(text + used, size - used, "\n%s", modem);
    }
    return 0;
}

// Runs a fixed series of steps and stops at the first that fails. Steps already done are not
// undone, and the reboot at the end is reached only when all have succeeded.
BENCH_COMMAND(TEST_PG90_RESTORE_FACTORY_STATE)
{
    if (!call.exactlySilent(0, TEST_TOO_MANY_PARAMS)) {
        return;
    }
    // Returns nothing, so a step can log, set the status and leave the handler in one return
    // statement.
    const auto failed = [&call](const char *step) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Factory state: %s failed", step);
        call.status(TEST_FAILURE);
    };
    // The logging configuration: the factory one, by a link beside it.
    const std::string logConfig = boardenv::path(kLogConfig);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Relinking %s --> %s", kLogConfig, kFactoryLogConfigName);
    // symlink does not replace an existing name, so the old entry has to go first. If there was
    // none, ENOENT is accepted and the link is still made.
    if ((unlink(logConfig.c_str()) != 0 && errno != ENOENT) || symlink(kFactoryLogConfigName, logConfig.c_str()) != 0) {
        return failed("the logging configuration");
    }
    // The factory database takes the live one's place whole (copy, sync,
    // rename).
    if (vtlutils_replaceFileWith(VTLDB_PATH, VTLDB_FACTORY_PATH) != 0) {
        return failed("the factory database");
    }
    if (vtlutils_deleteFiles(kBackupDatabase) != 0) {
        return failed("deleting the backup database");
    }
    // Here a result of 0 is treated as the failure, the reverse of the calls around it.
    if (MESSENGER_changeCommunicationMethod(MESSENGER_COMM_METHOD_NTS) == 0) {
        return failed("the communication method");
    }
    // The first call empties the versions folder but spares the backup package; the second empties
    // the package but spares its manifest. The panel thus keeps the backup's manifest after the
    // restore.
    if (vtlutils_emptyExcept(kVersions, "cp_backup", 0) != 0 ||
        vtlutils_emptyExcept(kBackupPackage, "manifest.json", 1) != 0) {
        return failed("emptying the versions");
    }
    for (const char *files : {"/data/vtl/certs/*", "/data/vtl/tmp/certs.db", "/customapps/photos/*",
                              "/customapps/logs/*"}) {
        if (vtlutils_deleteFiles(files) != 0) {
            return failed(files);
        }
    }
    vtlutils_RebootSystem(1, SOFT_RESET_TYPE_SOFTWARE, 0, "Reset to Factory state");
}

BENCH_COMMAND(TEST_PG90_HARDEN_SET_PROG90)
{
    // A negative result means there is no usable on or off value, so the handler leaves before
    // changing anything.
    const int on = benchcmd::onOffParameter(call);
    if (on < 0) {
        return;
    }
    // The switch is stored first. If that fails, neither the microcontroller's protocol nor the
    // USB power is touched, so they do not run ahead of the stored state.
    if (vtldb_setProgram90(static_cast<uint8_t>(on)) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    vtlutils_updateNxpUartProtocol(on != 0 ? kBenchUartProtocol : 0);
    usb_minib_power(on);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    call.say("Program 90 is now '%s'\n", onOffText(shm != nullptr ? shm->controlPanelStatus.prog90Enable : 0));
}

// Stores a flag and reports it. Unlike the switch for program 90, it changes no UART protocol and
// no USB power.
BENCH_COMMAND(TEST_PG90_SET_PROG91)
{
    const int on = benchcmd::onOffParameter(call);
    if (on < 0) {
        return;
    }
    if (vtldb_setProgram91(static_cast<uint8_t>(on)) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    call.say("Program 91 is now '%s'\n", onOffText(shm != nullptr ? shm->controlPanelStatus.prog91Enable : 0));
}

// The order matters: store the level, stop the process, start it again. Started before the level
// was stored, it would come up with the old one.
BENCH_COMMAND(TEST_PG90_HARDEN_SET_BAUD_RATE_LEVEL)
{
    if (!call.atLeast(1, 0, " (baud rate level).\n")) {
        return;
    }
    const uint32_t level = benchcmd::dec(call.param(0), 2);
    if (level > kMaxBaudRateLevel) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s : Error. received %u, although the possible range is [0 , %u].\n",
                    call.exported, level, kMaxBaudRateLevel);
        return;
    }
    if (vtldb_setBaudRateLevel(static_cast<uint8_t>(level)) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtldb_setBaudRateLevel(%u) failed", level);
        call.refuse(TEST_FAILURE, "Error occurred in vtldb_setBaudRateLevel() function\n");
        return;
    }
    // seriald applies the level when it starts.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Restart process SERIALD");
    // If the process cannot be stopped, no second one is started. The new level stays stored
    // nevertheless.
    const int killed = benchcmd::killProcess(kSerialdName);
    if (killed != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to kill process SERIALD (%d)", killed);
        call.refuse(TEST_FAILURE, "Failed to restart process SERIALD\n");
        return;
    }
    benchcmd::startProcess(kSerialdName);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Successfully restart process SERIALD");
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        call.refuse(TEST_FAILURE, "Can't open shared memory!\n");
        return;
    }
    call.say("The baud rate level is now '%d'\n", shm->noDBParameters._baudRateLevel);
}

// On the QUBP edition this takes two passes. With commandType 0 the handler only asks for the read
// request to be sent to the microcontroller. With any other value it takes param(0) as the number
// that was read, stores it and replies. Other editions go straight to the number in shared memory.
BENCH_COMMAND(TEST_PG90_HARDEN_GET_NXP_SERIAL_NUMBER)
{
    if (getProductCodename() == PRODUCT_CODENAME_QUBP) {
        if (call.commandType == 0) {
            call.result->NXP_CMD = kNxpReadSerial;
            call.status(TEST_SEND_CMD_TO_NXP);
            return;
        }
        vtldb_updateCPSerialNumber(call.param(0));
    }
    const shared_memory_s *shm = call.area();
    if (shm != nullptr) {
        call.say("NXP serial is %08X\n", shm->panelParameters.panel_config_serialNumber);
    }
}

BENCH_COMMAND(TEST_PG90_SET_NXP_SERIAL_NUMBER)
{
    // Each check writes its own refusal, and the order matters: param(0) is examined only after
    // atLeast has confirmed that it is there.
    if (call.refusedOnHax() || !call.atLeast(1) || !validSerial(call, call.param(0))) {
        return;
    }
    // The serial number is placed in the reply on both passes. On the first, with commandType 0,
    // it accompanies the write request; on the later one it is simply the answer.
    call.say("%s", call.param(0));
    if (call.commandType == 0) {
        call.result->NXP_CMD = kNxpWriteSerial;
        call.status(TEST_SEND_CMD_TO_NXP);
    }
}

BENCH_COMMAND(TEST_PG90_HARDEN_GET_PANEL_SW_VERSION)
{
    // The versions are written straight into the reply buffer. The size given is one less than the
    // real one, which leaves a byte for the line break added below even when the text fills its
    // space.
    if (getPanelVersionsText(call.replyBuffer, BENCH_REPLY_SIZE - 1) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error getting panel SW version");
        call.refuse(TEST_FAILURE, "Could not get panel sw version, check manifest or install rsu");
    }
    call.add("\n");
}

// Shown in decimal, padded to eight digits, while the microcontroller's serial number is printed
// in hexadecimal. No request to the microcontroller is needed.
BENCH_COMMAND(TEST_PG90_GET_VIRTUAL_SERIAL_NUMBER)
{
    const shared_memory_s *shm = call.area();
    if (shm != nullptr) {
        call.say("The Panel VirtualSerialNumber = [%08u]\n", shm->panelParameters.virtualSerialNumber);
    }
}

BENCH_COMMAND(TEST_PG90_SET_VIRTUAL_SERIAL_NUMBER)
{
    if (!call.atLeast(1)) {
        return;
    }
    if (vtldb_updateVirtualSerialNumber(call.param(0)) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    call.say("A New VirtualSerialNumber = [0x%08X]\n", benchcmd::hex(call.param(0), 9));
}

// The parameter is one run of hexadecimal digits: two for the protocol, two for the command, and
// the rest as data bytes. The result is a request for the microcontroller, not a reply to read.
BENCH_COMMAND(TEST_PG90_RUN_MAINTENANCE_CMD)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const char *text = call.param(0);
    if (!isHexText(text)) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s is not a valid hex number.", text);
        return;
    }
    const size_t length = std::strlen(text);
    // An odd last digit counts as a byte of its own: seven digits leave three after the first
    // four, and (3 + 1) / 2 gives 2 bytes. The test for more than four keeps the unsigned
    // subtraction from wrapping on short texts.
    const size_t dataBytes = length > 4 ? (length - 4 + 1) / 2 : 0;
    // Has to come before the loop, which writes this many bytes into the fixed array of the
    // request.
    if (dataBytes > MAINT_PROTO_DATA_SIZE) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: %zu data bytes, at most %d.\n", call.exported, dataBytes,
                    MAINT_PROTO_DATA_SIZE);
        return;
    }
    // Zeroed as a whole, because the complete structure is copied out below, including data bytes
    // that the text did not fill.
    Maint_proto_data request{};
    request.protocol = benchcmd::hex(text, 2);
    // With a single digit, text + 2 would point past the closing zero, so the command is then 0.
    request.command = length > 2 ? benchcmd::hex(text + 2, 2) : 0;
    for (size_t i = 0; i < dataBytes; ++i) {
        request.data[i] = static_cast<uint8_t>(benchcmd::hex(text + 4 + 2 * i, 2));
    }
    request.length = static_cast<uint32_t>(dataBytes);
    static_assert(sizeof request <= BENCH_REPLY_SIZE, "the request fits the reply buffer");
    // The buffer now holds raw bytes instead of text. Writing a message into it after this would
    // destroy the request.
    std::memcpy(call.replyBuffer, &request, sizeof request);
    call.result->NXP_CMD = kNxpMaintenanceCommand;
    call.status(TEST_SEND_CMD_TO_NXP);
}

BENCH_COMMAND(TEST_PG90_ADB_SERIAL)
{
    replyWithFile(call, kAdbSerial, "iSerial file larger than buffer, not fully read", "\n");
}

BENCH_COMMAND(TEST_PG90_PRINT_MANUFACTURE_INFO)
{
    replyWithFile(call, PRODUCTION_FILE_PATH, "Manufacture Info file larger than buffer, not fully read", "");
}

BENCH_COMMAND(TEST_PG90_HARDEN_HARDEN_STATUS)
{
    struct stat st {};
    // The existence of the marker decides; its content and its attributes are not looked at.
    call.say("%s", stat(boardenv::path(SERIALD_LOCK_MARKER).c_str(), &st) == 0 ? "Hardened\n" : "NOT Hardened\n");
}

BENCH_COMMAND(TEST_PG90_HARDEN_PANEL)
{
    // The marker need not be new: one that is present without the immutable attribute is opened
    // again and gets it below.
    const int fd = open(boardenv::path(SERIALD_LOCK_MARKER).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        call.refuse(TEST_FAILURE, "Could not harden panel.");
        return;
    }
    call.say("Reboot panel in order to complete hardening process \n");
    // Immutable: only someone who may clear the attribute removes it.
    int flags = 0;
    // The present flags are read first because setting them replaces the whole set; adding one bit
    // to what was read keeps the others.
    bool immutable = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (immutable) {
        flags |= FS_IMMUTABLE_FL;
        immutable = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // The marker stays in place even when the attribute cannot be set, and the reply then gains
    // the reason. errno still belongs to the ioctl that failed, as no other call comes between.
    if (!immutable) {
        call.add("%s (ioctl_iflags)\n", std::strerror(errno));
    }
    // Has the marker written out to storage, since hardening is completed by the reboot that the
    // reply asks for.
    sync();
    close(fd);
}

BENCH_COMMAND(TEST_PG90_HARDEN_GET_MANUFACTURE_PARAMS)
{
    // The values are taken from the JSON data first; manufactureParams then does its own update
    // and prints what shared memory holds.
    vtldb_updateManufactureParamsFromJson();
    manufactureParams(call);
}

BENCH_COMMAND(TEST_PG90_SET_TOOLS_AUTH_PASSWORD)
{
    // Expects the password id, the password and the expiry date, in that order. All three are
    // checked before anything is stored.
    if (call.refusedUnlessZep() || !call.exactly(3, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const char *id = call.param(0);
    const char *password = call.param(1);
    const int64_t expiry = date_string_to_time_limited(call.param(2));
    // A negative time marks a date that could not be accepted. A valid one is stored in 32 bits
    // further down.
    if (expiry < 0) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: received Wrond date\n", call.exported);
        return;
    }
    if (std::strlen(id) != kToolsPasswordLength) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: received Wrond password ID\n", call.exported);
        return;
    }
    if (std::strlen(password) != kToolsPasswordLength) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: received Wrond password\n", call.exported);
        return;
    }
    // The pointer is not used here. The check ends the command before the password is changed when
    // shared memory is not available.
    if (call.area() == nullptr) {
        return;
    }
    if (vtldb_Modify_Tools_Primary_Password(id, password, static_cast<int32_t>(expiry)) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    // Confirms the id and the expiry day but does not repeat the password.
    call.say("The service tool's password is changed: Password Id: %s\nPassword Expiration Date: %s", id,
             dayText(static_cast<time_t>(expiry)).c_str());
}

// The tool's password is shown to the bench (never logged); a hardened panel
// refuses the command.
BENCH_COMMAND(TEST_PG90_GET_TOOLS_AUTH_PASSWORD)
{
    if (call.refusedUnlessZep() || !call.exactly(0, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    const passwords_s &p = shm->passwords;
    // The two text fields are printed with their array size as the precision, so reading stops at
    // the end of the array even if a value fills it and leaves no closing zero.
    call.say("TOOLS AUTH PASSWORD - \nPassword:  %.*s\nPassword Id: %.*s\nPassword Expiration Date: %s",
             static_cast<int>(sizeof p.panel_tools_password), p.panel_tools_password,
             static_cast<int>(sizeof p.panel_tools_password_id), p.panel_tools_password_id,
             dayText(static_cast<time_t>(p.panel_tools_password_expiration_date)).c_str());
}
