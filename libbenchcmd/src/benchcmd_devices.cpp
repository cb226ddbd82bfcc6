// Bench commands of the wireless devices: learning modes, adding and
// deleting devices, configuration and firmware-update requests to periphd,
// the registry lists and each device's constant data, and the home-care
// partner feature's selection of Trux devices.
#include "benchcmd.h"

#include "common_vtl.h"
#include "db_DeviceLearning.h"
#include "db_UserInterfaces.h"
#include "db_Users.h"
#include "frontd_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_deviceSettings.h"
#include "shmem_panelSettings.h"
#include "upkeepd_vtl.h"
#include "vtlutils_names.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Both the LQ5 and the tag learning requests send this many zero bytes, so the record carries no
// preset values, only its size.
constexpr size_t kLearnRecordSize = 202; // learning requests carry a radio record's room, zero
constexpr size_t kExitLearnSize = 12;
// A Trux above this software version is the TRUXP model.
constexpr uint8_t kTruxPSoftwareVersion = 5;
// Configuration requests: a Qmv wants fewer parts than the others.
constexpr uint32_t kQmvConfigRequest = 8;
// It also serves the request for all devices, where no single type decides the value.
constexpr uint32_t kOtherConfigRequest = 16;
// The limit is inclusive: 0 passes too, and stands for "find the next available user" rather than
// for a user record.
constexpr uint32_t kMaxKeyFobUser = 9;
constexpr uint32_t kMaxUartPrintSeconds = 99;

// The defaults let a command without a payload pass just its number; the data pointer is then null
// and the length 0. The result is that of benchcmd::publish, and callers here treat non-zero as
// failure.
int periphd(uint16_t command, const void *data = nullptr, uint32_t length = 0, const char *sender = nullptr)
{
    return benchcmd::publish(TOPIC_DEVICE_MANAGER, command, data, length, sender);
}

// Sends a payload of the given number of zero bytes. The buffer belongs to this function and is
// freed on return, so its pointer must not be kept beyond the publish call.
int zeros(uint16_t command, size_t size)
{
    const std::vector<uint8_t> data(size, 0);
    return periphd(command, data.data(), static_cast<uint32_t>(data.size()));
}

// After a device left: the good beep and frontd's status refresh.
void refreshFrontd()
{
    // Neither result is looked at here, so a beep or refresh that fails leaves the status of the
    // calling delete command as it was. The refresh carries a two-byte zero as its payload.
    benchcmd::requestIndication(FRONTD_INDICATION_GOOD_BEEP);
    const uint16_t none = 0;
    benchcmd::publish(TOPIC_FRONTD_TOPIC, FRONTD_STATUS_REFRESH, &none, sizeof none);
}

// Just the fully learned state counts. A device entered by TEST_PG90_ADD_DEVICE is stored with
// LEARNED_STATE_STUB, so it does not pass this test until its state changes.
bool learned(const Devices_s &row)
{
    return row.status._learned == LEARNED_STATE_LEARNED;
}

// A row that holds a device's serial number (none, or removed, hold none).
bool holdsSerial(const Devices_s &row)
{
    // Two values mean "no serial": zero and DEVICE_NO_SERIAL_NUMBER. Testing for one alone would
    // let rows without a device through to the constant-data listing.
    return row.serialNumber != 0 && row.serialNumber != DEVICE_NO_SERIAL_NUMBER;
}

// The model is told apart by software version, as both share one device type: version 6 gives
// "TRUXP", while version 5 still gets the plain type name. Other types go straight to
// getDeviceTypeName.
const char *typeName(const Devices_s &row)
{
    if (row.deviceType == RF_API_DEV_TYPE_TRUX && row.constData.CD_softwareVersion > kTruxPSoftwareVersion) {
        return "TRUXP";
    }
    return getDeviceTypeName(row.deviceType);
}

// Guards TEST_PG90_ADD_DEVICE. A type outside this list is refused before the database is touched,
// so a new device type has to be entered here before the bench can add it.
bool isAddableType(uint32_t type)
{
    switch (type) {
    case RF_API_DEV_TYPE_RF_INPUT:
    case RF_API_DEV_TYPE_QMV:
    case RF_API_DEV_TYPE_LQ5:
    case RF_API_DEV_TYPE_WYL:
    case RF_API_DEV_TYPE_TRUX:
    case RF_API_DEV_TYPE_QMVEP:
    case RF_API_DEV_TYPE_QMVE:
    case RF_API_DEV_TYPE_ZURK:
    case RF_API_DEV_TYPE_FOG:
        return true;
    default:
        return false;
    }
}

// The CLI lists print on seriald's own output (its console).
void printLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
// No line end is added, so the format must bring its own. The flush after each call pushes the
// text out at once even when stdout is buffered, and the format attribute above lets the compiler
// check the arguments.
void printLine(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

// Shared start of the CLI lists: it takes no parameters and hands back the shared memory. On null
// the callers simply return and set no status of their own.
const shared_memory_s *listedArea(benchcmd::Call &call)
{
    if (!call.exactly(0, TEST_TOO_MANY_PARAMS)) {
        return nullptr;
    }
    return call.area();
}

// A detector's record by the number the bench gives (1 to 128); null, with
// status 6, beyond them.
const rfdetectors_tbl_t *detectorRecord(benchcmd::Call &call, uint32_t id)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // The bound is tested before the array is indexed below. The bench's number comes from a
    // hexadecimal parameter and can exceed the table.
    if (id > MAX_RF_DETECTORS_DEVICES) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: detector %u beyond %d.\n", call.exported, id, MAX_RF_DETECTORS_DEVICES);
        return nullptr;
    }
    if (shm == nullptr) {
        call.status(TEST_FAILURE);
        return nullptr;
    }
    // The number is the index itself, with no one subtracted, unlike the bit mask of
    // TEST_PG90_DRTEVKOHOMESOLUTION_SET_TRUXES, where detector 1 is bit 0.
    return &shm->detectors[id];
}

} // namespace

BENCH_COMMAND(TEST_PG90_ENTER_LEARNING_MODE)
{
    // The payload is a four-byte zero, in place of the long zeroed record that the LQ5 and tag
    // learning modes send.
    const uint32_t everyType = 0;
    periphd(PERIPHD_ENTER_LEARN_MODE, &everyType, sizeof everyType);
    call.say("Enter learning mode for all types of device beside LQ5 and TAGs...\n");
}

BENCH_COMMAND(TEST_PG90_ENTER_LQ5_LEARNING_MODE)
{
    zeros(PERIPHD_ENTER_LQ5_LEARN_MODE, kLearnRecordSize);
    call.say("Enter learning mode for LQ5 device type only...\n");
}

BENCH_COMMAND(TEST_PG90_ENTER_TAG_LEARNING_MODE)
{
    zeros(PERIPHD_LQ5_ENTER_TAG_LEARNING, kLearnRecordSize);
    call.say("Enter learning mode for TAGs magnets only...\n");
}

BENCH_COMMAND(TEST_PG90_ENTER_KF_LEARNING_MODE)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint32_t user = benchcmd::dec(call.param(0), 1);
    // The check comes before the user record lookup, so the lookup is made with numbers from 1 to
    // 9 only.
    if (user > kMaxKeyFobUser) {
        call.refuse(TEST_ILLEGAL_PARAM, "userId is not between 0 to 9.\n");
        return;
    }
    // The lookup is skipped on the HAX product and for user 0, which names no particular record.
    // Elsewhere a result of 0 from the lookup means the record is taken, and the command is
    // refused before learning starts.
    if (getProductCodename() != PRODUCT_CODENAME_HAX && user != 0 &&
        vtldb_IsUserInterfaceRecordFree(vtldb_getSharedMemory(), static_cast<int32_t>(user)) == 0) {
        call.refuse(TEST_ILLEGAL_PARAM, "user %u is not available.", user);
        return;
    }
    // The learn command further down has no payload, so the chosen user reaches the learning
    // process through the shared users record. It must therefore be stored before the command is
    // published.
    vtldb_setUserIdInUsersCommon(user);
    call.say("Enter learning mode for KF. User id will be %u %s...\n", user,
             user == 0 ? " =Find the next available user id" : "");
    periphd(PERIPHD_ENTER_KEYFOB_LEARN_MODE);
}

BENCH_COMMAND(TEST_PG90_EXIT_LEARNING_MODE)
{
    zeros(PERIPHD_EXIT_LEARN_MODE, kExitLearnSize);
    call.say("Exit learning mode.\n");
}

BENCH_COMMAND(TEST_PG90_ADD_DEVICE)
{
    if (!call.atLeast(2)) {
        return;
    }
    // The serial number comes first here and the type second; TEST_PG90_DELETE_DEVICE takes them
    // the other way round. Both are read as hexadecimal.
    const uint32_t serial = benchcmd::hex(call.param(0), 8);
    const uint32_t type = benchcmd::hex(call.param(1), 2);
    if (!isAddableType(type)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unsupported type: %x!!!", type);
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Adding a %s", getDeviceTypeName(type));
    // The row is created directly in the database rather than by a radio learning request, and
    // enters in the stub state. The return value is the new global id.
    const int32_t globalId = vtldb_addDevice(0, serial, VTLDB_MANUFACTURER_VANTREL, type, LEARNED_STATE_STUB, 0);
    // Global ids of added devices start at 1, so zero and negative results both count as failure.
    if (globalId < 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Update status failed!!!");
        call.status(TEST_FAILURE);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Global device ID is %d!!!", static_cast<int>(globalId));
}

BENCH_COMMAND(TEST_PG90_DELETE_DEVICE)
{
    if (!call.atLeast(2, 0, " (DEVICE TYPE, SERIAL NUMBER)\n")) {
        return;
    }
    const uint32_t type = benchcmd::hex(call.param(0), 2);
    const uint32_t serial = benchcmd::hex(call.param(1), 8);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // Walks the global ids from 1 up to and including LAST_DEVICE_GLOBAL_ID. The null test is part
    // of the loop condition, so without shared memory no row is read.
    for (uint32_t id = 1; shm != nullptr && id <= LAST_DEVICE_GLOBAL_ID; ++id) {
        const Devices_s &row = shm->Devices[id];
        // Serial number and type must both match, so a row with the same serial but another type
        // is left alone.
        if (row.serialNumber == serial && row.deviceType == type) {
            if (vtldb_removeDevice(id) != 0) {
                call.status(TEST_FAILURE);
            }
            // The search ends at the first match, whether or not its removal worked; at most one
            // row is removed per command.
            break;
        }
    }
    refreshFrontd();
}

BENCH_COMMAND(TEST_PG90_DELETE_ALL_DEVICES)
{
    // The deletion is left to periphd as one request, whereas TEST_PG90_DELETE_DEVICE removes its
    // row itself through vtldb_removeDevice.
    periphd(PERIPHD_DELETE_ALL_DEVICES);
    refreshFrontd();
}

BENCH_COMMAND(TEST_PG90_CONFIG_DEVICE)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint8_t globalId = static_cast<uint8_t>(benchcmd::dec(call.param(0), 3));
    // Zero-initialised, so a request for all devices goes out with device type and device id 0,
    // and just configRequest filled in.
    S_Periphd_ConfigCmd_tag request{};
    request.configRequest = kOtherConfigRequest;
    uint16_t command = PERIPHD_CONFIGURATION_ALL;
    // Id 0 is the bench's way to say "all devices": the command stays PERIPHD_CONFIGURATION_ALL
    // and no row is looked up.
    if (globalId == 0) {
        call.say("configure command sent for all devices\n");
    } else {
        const shared_memory_s *shm = vtldb_getSharedMemory();
        // The order of these tests matters: the pointer and the range are checked before the row
        // is read. A row that is not in the learned state is refused as well.
        if (shm == nullptr || globalId > LAST_DEVICE_GLOBAL_ID || !learned(shm->Devices[globalId])) {
            call.refuse(TEST_FAILURE, "Device global index [%d] is not exist and activated", globalId);
            return;
        }
        const Devices_s &row = shm->Devices[globalId];
        request.deviceType = row.deviceType;
        request.configRequest = row.deviceType == RF_API_DEV_TYPE_QMV ? kQmvConfigRequest : kOtherConfigRequest;
        // periphd expects the number within the device's type, not the global id. If a type's
        // offset were 64, global id 67 would become device id 3.
        // TEST_PG90_READ_DEVICE_CONSTANT_DATA makes the opposite conversion.
        request.deviceId = static_cast<uint8_t>(globalId - GetDeviceOffset(call.replyBuffer, row.deviceType));
        command = PERIPHD_CONFIGURATION;
        call.say("configure command sent for device id [%d] type [0x%X] \n", request.deviceId, request.deviceType);
    }
    // Here a failed publish does reach the bench, as a failure status with a message of its own.
    if (periphd(command, &request, sizeof request) != 0) {
        call.refuse(TEST_FAILURE, "%s: Failed to send mqtt message \n", call.exported);
    }
}

BENCH_COMMAND(TEST_PG90_CHECK_RSU_STATUS)
{
    periphd(PERIPHD_PRINT_RSU_STATUS);
}

BENCH_COMMAND(TEST_PG90_RSU_START)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    // The type travels as a single byte, read as hexadecimal; a payload of another width would not
    // match the length sent.
    const uint8_t type = static_cast<uint8_t>(benchcmd::hex(call.param(0), 2));
    periphd(PERIPHD_START_RSU, &type, sizeof type);
}

BENCH_COMMAND(TEST_PG90_DISPLAY_ALL_DEVICES)
{
    // The printing is done by periphd on request. TEST_PG90_DISPLAY_ALL_DEVICES_CLI instead reads
    // shared memory and prints from this process.
    periphd(PERIPHD_PRINT_DB);
}

BENCH_COMMAND(TEST_PG90_DISPLAY_ALL_DEVICES_CLI)
{
    const shared_memory_s *shm = listedArea(call);
    if (shm == nullptr) {
        return;
    }
    // Starts at row 0, unlike TEST_PG90_READ_ALL_CONSTANT_DATA, and skips rows that are not
    // learned.
    for (int id = 0; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s &row = shm->Devices[id];
        if (!learned(row)) {
            continue;
        }
        // The panel has a row among the devices, but its serial number is kept in the panel
        // parameters, so that one row takes it from there.
        const uint32_t serial =
            id == PANEL_GLOBAL_ID ? shm->panelParameters.panel_config_serialNumber : row.serialNumber;
        // Copied into a time_t because localtime_r needs a pointer to that type. It fills the
        // local struct, so no static buffer is shared with other threads.
        const time_t seen = row.lastSeen;
        struct tm local {};
        localtime_r(&seen, &local);
        char when[64] = {};
        std::strftime(when, sizeof when, "%x %X", &local);
        printLine("Device id RF: %hhu Global: %d of %d SN=%08X Type=0x%02X (%s) Last seen=%s\r\n", row.localId, id,
                  DEVICES_SHMEM_RECORDS, serial, row.deviceType, typeName(row), when);
    }
}

BENCH_COMMAND(TEST_PG90_GET_ALL_DEVS_VERS)
{
    if (!call.exactlySilent(0, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    periphd(PERIPHD_PRINT_DEVICES_VERSION);
}

BENCH_COMMAND(TEST_PG90_GET_ALL_DEVS_VERS_CLI)
{
    const shared_memory_s *shm = listedArea(call);
    if (shm == nullptr) {
        return;
    }
    for (int id = 0; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s &row = shm->Devices[id];
        // The same learned test as in the device list, so both CLI lists show the same rows. The
        // type name here is the plain one, without the TRUXP distinction.
        if (learned(row)) {
            printLine("Device Type 0x%X %s | Device Id %hhu | Device Version %hhu.%hhu\n", row.deviceType,
                      getDeviceTypeName(row.deviceType), row.localId, row.constData.CD_softwareVersion,
                      row.constData.CD_softwareSubVersion);
        }
    }
    // Printed after the last row, so it marks the end of the list; with no learned device it is
    // the only line.
    printLine("OK\n");
}

BENCH_COMMAND(TEST_PG90_READ_ALL_CONSTANT_DATA)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    for (int id = 1; shm != nullptr && id < DEVICES_SHMEM_RECORDS; ++id) {
        // Rows are picked by serial number, not by learned state, so a stub device that has a
        // serial is included as well.
        if (holdsSerial(shm->Devices[id])) {
            PrintConstantdata(id, call.replyBuffer);
        }
    }
}

BENCH_COMMAND(TEST_PG90_READ_DEVICE_CONSTANT_DATA)
{
    if (!call.exactly(2, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint32_t type = benchcmd::hex(call.param(0), 2);
    const uint32_t number = benchcmd::hex(call.param(1), 3);
    const int first = GetDeviceOffset(call.replyBuffer, type);
    // An offset of 0 means the type has no block of device rows, so the command is refused before
    // an id is computed from it.
    if (first == 0) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    // The number within the type is added to the type's offset to get the global id: an offset of
    // 64 and number 3 would give 67.
    PrintConstantdata(first + static_cast<int>(number), call.replyBuffer);
}

BENCH_COMMAND(TEST_PG90_GET_RSSI)
{
    if (!call.atLeast(2)) {
        return;
    }
    // The type is only echoed in the reply. The row is chosen by the global id alone, which is
    // typed in hexadecimal but printed in decimal: "1F" appears as 31.
    const uint32_t type = benchcmd::hex(call.param(0), 2);
    const uint32_t globalId = benchcmd::hex(call.param(1), 3);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (globalId > LAST_DEVICE_GLOBAL_ID) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: global id %u beyond %d.\n", call.exported, globalId,
                    LAST_DEVICE_GLOBAL_ID);
        return;
    }
    if (shm == nullptr) {
        call.status(TEST_FAILURE);
        return;
    }
    call.say(" RSSI = [%d] dB   DeviceType = [0x%02x], GlobalDeviceId  = [%u]\n",
             shm->Devices[globalId].status._radioLevel, type, globalId);
}

BENCH_COMMAND(TEST_PG90_GET_INACTIVITY_BIT)
{
    if (!call.atLeast(1, TEST_ILLEGAL_PARAM)) {
        return;
    }
    const uint32_t id = benchcmd::hex(call.param(0), 2);
    const rfdetectors_tbl_t *detector = detectorRecord(call, id);
    if (detector != nullptr) {
        // Reads the bit straight from the shared detector record; a null record means
        // detectorRecord has already set the status.
        call.say(" GlobalDeviceId = [0x%02x], Get Inactivity bit = [%d]\n", id, detector->zoneMode.mode_inactivity);
    }
}

BENCH_COMMAND(TEST_PG90_SET_INACTIVITY_BIT)
{
    if (!call.atLeast(2, TEST_ILLEGAL_PARAM)) {
        return;
    }
    const uint32_t id = benchcmd::hex(call.param(0), 2);
    // Folds the digit to a plain 0 or 1, so "F" sets the bit just as "1" does.
    const uint8_t flag = benchcmd::hex(call.param(1), 1) != 0 ? 1 : 0;
    // The returned record is used just as a check of the number and of shared memory. It is
    // read-only here, and the change itself goes through vtldb_updateInactiveBit.
    if (detectorRecord(call, id) == nullptr) {
        return;
    }
    call.say(" GlobalDeviceId = [0x%02x], Set Inactivity bit = [%d]\n", id, flag);
    if (vtldb_updateInactiveBit(static_cast<int32_t>(id), flag) != 0) {
        call.status(TEST_FAILURE);
    }
}

BENCH_COMMAND(TEST_PG90_SET_SUPERVISORY_TIMEOUT)
{
    if (!call.atLeast(1)) {
        return;
    }
    const uint8_t minutes = static_cast<uint8_t>(benchcmd::dec(call.param(0), 3));
    if (vtldb_updateSupervisoryTimeout(minutes) != 0) {
        call.status(TEST_FAILURE);
    }
    call.say("A New SupervisoryTimeout for all RF Devices = [%d]  min\n", minutes);
}

BENCH_COMMAND(TEST_PG90_SET_DEVICES_ACTIVATED)
{
    // The request has no payload, and the publish result decides the command's status.
    const int rc = periphd(PERIPHD_ADD_ALL_EXISTING_DEVICES);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: vtlmqttc_messagePublish %d\r\n", rc);
        call.status(TEST_FAILURE);
    }
}

BENCH_COMMAND(TEST_PG90_DRTEVKOHOMESOLUTION_SET_TRUXES)
{
    // More parameters than there are detectors are refused outright, which also bounds the loop
    // below.
    if (call.count > MAX_RF_DETECTORS_DEVICES) {
        call.status(TEST_TOO_MANY_PARAMS);
        return;
    }
    // One bit per detector, cleared at first, so an empty parameter list sends a mask with no
    // detector selected.
    uint8_t mask[MAX_RF_DETECTORS_DEVICES / 8] = {};
    for (int i = 0; i < call.count; ++i) {
        const uint32_t detector = benchcmd::dec(call.param(i), 3);
        // Numbers outside the range are passed over without an error and the rest still count. The
        // test also keeps the byte index inside the mask.
        if (detector >= 1 && detector <= MAX_RF_DETECTORS_DEVICES) {
            const uint32_t bit = detector - 1;
            // Detector 10 gives bit 9, which is bit 1 of byte 1, so mask[1] gains 0x02. Because
            // the bit is ORed in, naming a detector twice changes nothing.
            mask[bit / 8] = static_cast<uint8_t>(mask[bit / 8] | (1u << (bit % 8)));
        }
    }
    periphd(PERIPHD_TRUX_STATE_PRINT, mask, sizeof mask);
}

BENCH_COMMAND(TEST_PG90_DRTEVKOHOMESOLUTION_UART_PRINT_STATUS)
{
    if (!call.exactlySilent(0, TEST_TOO_MANY_PARAMS)) {
        return;
    }
    periphd(PERIPHD_TRUX_KEEP_ALIVE_PRINT);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // Reports the stored period, or 0 when shared memory is not available.
    call.say("The periodicUartKeepAlivePrintPeriodSeconds is %d\n",
             shm != nullptr ? shm->otherParameters.drtevkosolution_uart_print_seconds : 0);
}

BENCH_COMMAND(TEST_PG90_DRTEVKOHOMESOLUTION_SET_UART_KEEP_ALIVE_PRINT_TIME)
{
    if (!call.exactlySilent(1)) {
        return;
    }
    const uint32_t seconds = benchcmd::dec(call.param(0), 2);
    // Accepts 0 to 99, which also makes the narrowing to one byte below lossless.
    if (seconds > kMaxUartPrintSeconds) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    // The period must be stored before upkeepd is told, since the message carries no value. If
    // storing fails, the command ends here and no notice is sent.
    if (vtldb_updateUartpKeepAlivePrintPeriod(static_cast<uint8_t>(seconds)) != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    // upkeepd restarts the print timer from the stored period.
    if (benchcmd::publish(TOPIC_UPKEEPD, UPKEEPD_UART_PRINT_CHANGED, nullptr, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to notify System Manager of UartpKeepAlivePrintPeriod timer update");
        call.status(TEST_FAILURE);
    }
}

BENCH_COMMAND(TEST_PG90_DRTEVKOHOMESOLUTION_ENABLE)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS, benchcmd::kCloseOpenHint)) {
        return;
    }
    const uint32_t value = benchcmd::dec(call.param(0), 1);
    // Just 0 and 1 are accepted, so the value can be tested against 1 further down for both the
    // setting and the reply.
    if (value > 1) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: Invalid setting: %u, use [0=CLOSE, 1=OPEN]\n", call.exported, value);
        return;
    }
    if (vtldb_enableDrTevkoHomeSolution(value == 1 ? 1 : 0) != 0) {
        call.refuse(TEST_FAILURE, "%s: Errror in vtldb_enableDrTevkoHomeSolution \n", call.exported);
        return;
    }
    call.say("CP DRTEVKOSOLUTION_CTRL SET: %s\n", value == 1 ? "ENABLED" : "DISABLED");
}
