// The operations behind radiod's command codes: time slots and encryption
// for peripherals, the chip's test objects, transmit power and carrier wave,
// the pending-address list, Sigfox, the bench tests of the service port, the
// chip watchdog, beacons, jamming logs and shutdown. Each is one or two
// object exchanges with the chip and an answer to the caller, the test-tool
// topic or the service port.
#include "RadioManager/RadioOperations.h"

#include "RadioManager/RadioManager.h"
#include "board_time.h"
#include "common_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "os_utils.h"
#include "radiod_vtl.h"
#include "rf_mdl.h"
#include "shmem.h"
#include "shmem_panelSettings.h"
#include "shmem_status.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The periodic carriers that run, each on its thread, and their stop. Never
// destroyed: a carrier may still be on its last step at the exit.
struct Carriers {
    // Guards the three fields below; changed is waited on with this same mutex, so a carrier's
    // test of stops and a stop's update of it can't slip past each other.
    std::mutex lock;
    // Signals two different events: a stop, which wakes paused carriers, and the end of a
    // carrier's thread, which wakes RadioManager_StopPeriodicCarriers. Waiters of both kinds share
    // it, hence notify_all and a predicate on each wait.
    std::condition_variable changed;
    // Counts the carriers started by RadioManager_StartPeriodicCarrier. Their threads are
    // detached, so this count takes the place of a join.
    int running = 0;
    // From a stop until the modules start again: no carrier starts on a
    // link that closes.
    bool stopping = false;
    // Each stop ends the carriers started before it, also one that returns
    // from an exchange only after the link opened again.
    unsigned stops = 0;
};

// The object is built on the first call; C++ makes the initialization of a local static
// thread-safe, so callers need no lock to get the reference, only to use the fields.
Carriers &carriers()
{
    static Carriers *const c = new Carriers();
    return *c;
}

// A carrier's pause on the board's clock; false when the carriers stopped
// since the carrier started (startedAt: the count of stops then).
bool carrierPause(uint32_t ms, unsigned startedAt)
{
    Carriers &c = carriers();
    std::unique_lock<std::mutex> lock(c.lock);
    // Compares the count of stops and not the stopping flag, because the flag may be cleared again
    // before the carrier gets here. A carrier started at count 3 sees 4 after one stop and ends,
    // even if carriers are allowed again by then.
    return !board::waitUntil(c.changed, lock, board_waitDeadline(ms), [&c, startedAt] { return c.stops != startedAt; });
}

// Toggles the carrier every second (with repeat until the carriers stop).
void runPeriodicCarrier(const uint8_t *, int repeat, unsigned startedAt)
{
    const uint8_t one = 1;
    for (;;) {
        // Object 1 switches the carrier on and object 2 switches it off. A failed exchange is
        // reported but doesn't end the loop, so a repeating carrier tries again on its next round.
        for (uint8_t object : {1, 2}) {
            const uint16_t result = RadioCom_SetObject(3, object, &one, 1, RADIOCOM_DEFAULT_TIMEOUT_MS);
            if (!RADIOCOM_SET_OK(result)) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: Failed to set Sigfox CW. Error: %d",
                           RADIOCOM_SET_STATUS(result));
                RadioManager_SendToServicePort("Failed to send Sigfox CW\r\n");
            } else {
                RadioManager_SendToServicePort(object == 1 ? "Succeed to start\r\n" : "Succeed to stop\r\n");
            }
            if (object == 1 && !carrierPause(1000, startedAt)) {
                return;
            }
        }
        // A single run has one pause, between on and off; the pause after the off step is needed
        // only when another round follows.
        if (!repeat) {
            RadioManager_SendToServicePort("Succeed to stop\r\n");
            return;
        }
        if (!carrierPause(1000, startedAt)) {
            return;
        }
    }
}

constexpr uint8_t kModemTypeSecondGeneration = 0; // address kind of a second-generation device

// Worked out anew from the product codename on each call. The value leads the requests for
// transmit power, the bench gets and the flash test.
uint8_t modemType()
{
    return ConvertProductCodenameToModemType(getProductCodename());
}

// The failure text is used as the log's format with rc as its argument. A failed publish is only
// logged: the callers' return values don't depend on it.
void publishTestTool(const void *data, uint32_t length, const char *failure)
{
    const int rc = vtlmqttc_messagePublish("Process/UNITTEST_RF_MANAGER", length, RADIOD_MODULE_NAME, 0,
                                           TOPIC_UNITTEST_RF_MANAGER, data);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, failure, rc);
    }
}

// A get whose answer is either an object (1), a status or nothing; the
// status and the time-out have the same texts for several bench commands.
const RadioComGetResult *benchGet(uint8_t container, uint8_t object, RadioComGetResult &result)
{
    // One byte of address kind, then two zero bytes; the transmit power and flash test requests
    // have the same form.
    const uint8_t request[3] = {modemType(), 0, 0};
    RadioCom_GetObject(container, object, request, sizeof request, &result, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (result.result == RADIOCOM_GET_OBJECT) {
        // Points to the caller's own result, not to a copy, so it's valid only as long as that
        // variable. With nullptr the service port has already been told why, and callers just
        // return.
        return &result;
    }
    if (result.result == RADIOCOM_GET_STATUS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Operation failed \r\n");
        RadioManager_SendToServicePort("Operation failed\r\n");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Timed-out, unable to get response from device\r\n");
        RadioManager_SendToServicePort("Timed-out, unable to get response from device\r\n");
    }
    return nullptr;
}

// Kinds other than RSU and audio come out as "Video", so the caller has to refuse invalid kinds
// first, as RadioManager_HandleRfExtendedGts does.
const char *actionKindName(uint8_t kind)
{
    switch (kind) {
    case RF_ACTION_KIND_RSU:
        return "Rsu";
    case RF_ACTION_KIND_AUDIO:
        return "Audio";
    default:
        return "Video";
    }
}

} // namespace

// ---- time slots and encryption --------------------------------------------------------

int RadioManager_HandleRfDataSessionConfigMsg(const S_Radiod_GtsRequest &r)
{
    // Takes video as the highest kind: a new kind numbered above it would be refused here and in
    // RadioManager_HandleRfExtendedGts until both checks are changed.
    if (r.actionKind > RF_ACTION_KIND_VIDEO) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid Action Kind %u", r.actionKind);
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Request to %s GTS (Id %u, DeviceType 0x%x, Serial 0x%08x, GlobalId %u)\r\n",
               r.open ? "Open" : "Close", r.rfId, r.deviceType, r.serial, r.globalId);
    // The close carries no payload, so it doesn't say which device it is for; the extended close
    // below does name its device.
    if (r.open == 0) {
        return SetObjectWithRetry(3, 26, nullptr, 0);
    }
    // Layout: byte 0 is 2 for RSU and 11 for audio or video, byte 1 is zero, bytes 2 to 5 are the
    // serial in the host's byte order, then the id and the device type. On a little-endian host
    // serial 0x01020304 goes out as 04 03 02 01.
    uint8_t object[8] = {static_cast<uint8_t>(r.actionKind == RF_ACTION_KIND_RSU ? 2 : 11), 0};
    std::memcpy(object + 2, &r.serial, 4);
    object[6] = r.rfId;
    object[7] = r.deviceType;
    return SetObjectWithRetry(3, 25, object, sizeof object);
}

int RadioManager_HandleRfExtendedGts(const S_Radiod_GtsRequest &r)
{
    if (r.actionKind > RF_ACTION_KIND_VIDEO) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid Action Kind %u", r.actionKind);
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "Request to %s Extended GTS for %s (Id %u, DeviceType 0x%x, Serial 0x%08x, GlobalId %u)\r\n",
               r.open ? "Open" : "Close", actionKindName(r.actionKind), r.rfId, r.deviceType, r.serial, r.globalId);
    if (r.open != 0) {
        // Like the ordinary open, but byte 0 is fixed at 5 and no longer depends on the action
        // kind, which travels in a ninth byte instead.
        uint8_t object[9] = {5, 0};
        std::memcpy(object + 2, &r.serial, 4);
        object[6] = r.rfId;
        object[7] = r.deviceType;
        object[8] = r.actionKind;
        return SetObjectWithRetry(3, 37, object, sizeof object);
    }
    // The close has no two leading bytes, so each field sits two places earlier than in the open:
    // the serial starts at 0, not at 2.
    uint8_t object[7];
    std::memcpy(object, &r.serial, 4);
    object[4] = r.rfId;
    object[5] = r.deviceType;
    object[6] = r.actionKind;
    return SetObjectWithRetry(3, 38, object, sizeof object);
}

// Passes the request on unchanged. There is no length parameter, so the caller must make sure that
// data holds RADIOD_ENCRYPTION_REQUEST_SIZE bytes.
int RadioManager_HandleEstablishEncryption(const uint8_t *data)
{
    const uint16_t result =
        RadioCom_SetObject(3, 27, data, RADIOD_ENCRYPTION_REQUEST_SIZE, RADIOCOM_DEFAULT_TIMEOUT_MS);
    // The 16-bit result holds both whether the chip answered and the status it gave. They are
    // tested apart so that the log tells silence from a refusal; the caller gets 0 for both.
    if (!RADIOCOM_SET_ANSWERED(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to get response from device\r\n");
        return 0;
    }
    if (RADIOCOM_SET_STATUS(result) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed, device report error %d\r\n", RADIOCOM_SET_STATUS(result));
        return 0;
    }
    return 1;
}

// ---- the chip's test objects --------------------------------------------------------------

int RadioManager_HandleTestModeRequest(const uint8_t *request, uint32_t length)
{
    RadioComGetResult result{};
    RadioCom_GetObject(7, 6, request, length, &result, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (result.result == RADIOCOM_GET_STATUS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Operation failed %d\r\n", result.status);
        RadioManager_SendToServicePort("Operation failed");
        return 0;
    }
    if (result.result != RADIOCOM_GET_OBJECT) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Timed-out, unable to get response from device\r\n");
        RadioManager_SendToServicePort("Timeout");
        return 0;
    }
    const uint8_t *a = result.object.payload;
    char text[300];
    // Joins two bytes, low byte first, into a signed value. Bytes 18 FC make 0xFC18, which the
    // cast to int16_t turns into -1000; without the cast it would read as 64536.
    auto i16 = [a](int at) { return static_cast<int16_t>(a[at] | (a[at + 1] << 8)); };
    // An empty request is taken as code 0, so that request[0] isn't read when there is no byte.
    switch (length > 0 ? request[0] : 0) {
    case RADIOD_CHIP_TEST_READ_GPIO:
    case RADIOD_CHIP_TEST_SET_GPIO:
        std::snprintf(text, sizeof text, "GPIO = %u\r\n", a[0]);
        break;
    case RADIOD_CHIP_TEST_SUPPLY_VOLTAGE:
        std::snprintf(text, sizeof text, "battery voltage %u\r\n", static_cast<unsigned>(a[0] | (a[1] << 8)));
        break;
    case RADIOD_CHIP_TEST_ACCELEROMETER_ID:
        std::snprintf(text, sizeof text, "Accelerometer ID: 0x%x\r\n", a[0]);
        break;
    case RADIOD_CHIP_TEST_ACCELEROMETER_XYZ: {
        const int x = i16(0), y = i16(2), z = i16(4);
        // The printed magnitude is the root of the sum of squares: readings of (300, 400, 1200)
        // give 90000 + 160000 + 1440000 = 1690000, printed as 1300.00.
        const long sum = static_cast<long>(x * x) + static_cast<long>(y * y) + static_cast<long>(z * z);
        std::snprintf(text, sizeof text, "Accelerometer X,Y,Z: (%d, %d, %d), %.2f[mG]\r\n", x, y, z,
                      std::sqrt(static_cast<double>(sum)));
        break;
    }
    case RADIOD_CHIP_TEST_ACCELEROMETER_SELF_TEST:
        std::snprintf(text, sizeof text, "Accelerometer Self Test: %s\r\n", a[0] != 0 ? "Passed" : "Failed");
        break;
    default:
        // Other tests answer with plain text that needs no terminating zero: the precision bounds
        // the read to the object's length, and snprintf cuts what doesn't fit into text.
        std::snprintf(text, sizeof text, "%.*s", static_cast<int>(result.object.length),
                      reinterpret_cast<const char *>(a));
        break;
    }
    RadioManager_SendToServicePort(text);
    return 1;
}

// The data starts with a header: container, object, then a 16-bit payload length in the host's
// byte order. The caller must pass at least RADIOD_TEST_OBJECT_HEADER_SIZE bytes, since the
// subtraction below is unsigned.
int RadioManager_HandleTestModeSetObject(const uint8_t *data, uint32_t length)
{
    uint16_t payloadLength = 0;
    // Copied bytewise because data carries no promise of alignment for a 16-bit read.
    std::memcpy(&payloadLength, data + 2, sizeof payloadLength);
    // The stated length is cut to the bytes that really follow the header: a header that states 50
    // with only 20 bytes behind it sends 20.
    payloadLength = static_cast<uint16_t>(std::min<uint32_t>(payloadLength, length - RADIOD_TEST_OBJECT_HEADER_SIZE));
    const uint16_t result = RadioCom_SetObject(data[0], data[1], data + RADIOD_TEST_OBJECT_HEADER_SIZE, payloadLength,
                                               RADIOCOM_DEFAULT_TIMEOUT_MS);
    // Published before the outcome is judged, so the test tool also sees a time-out or a failure
    // status.
    publishTestTool(&result, sizeof result, "vtlmqttc_messagePublish fail %d\r\n");
    // An answer with a failure status still counts as 1 here; the status itself is for the tool to
    // read from the published result.
    return RADIOCOM_SET_ANSWERED(result) ? 1 : 0;
}

int RadioManager_HandleTestModeGetObject(const uint8_t *data, uint32_t length)
{
    uint16_t payloadLength = 0;
    std::memcpy(&payloadLength, data + 2, sizeof payloadLength);
    payloadLength = static_cast<uint16_t>(std::min<uint32_t>(payloadLength, length - RADIOD_TEST_OBJECT_HEADER_SIZE));
    RadioComGetResult result{};
    RadioCom_GetObject(data[0], data[1], data + RADIOD_TEST_OBJECT_HEADER_SIZE, payloadLength, &result,
                       RADIOCOM_DEFAULT_TIMEOUT_MS);
    // The whole structure goes out as raw bytes, so a change to the layout of RadioComGetResult
    // also changes what the test tool receives.
    publishTestTool(&result, sizeof result, "vtlmqttc_messagePublish fail %d\r\n");
    // Stricter than the set above: an answer that brings only a status returns 0.
    return result.result == RADIOCOM_GET_OBJECT ? 1 : 0;
}

// ---- power and carrier ------------------------------------------------------------------------

int RadioManager_HandleSetTxPowerReq(int8_t power)
{
    uint8_t ok = 0;
    // Both ends are allowed. A value outside reaches neither the chip nor the cast below, but the
    // tool still gets its answer byte, 0.
    if (power < -20 || power > 20) {
        RadioManager_SendToServicePort("Error: input out of bound [-20, 20]\r\n");
    } else {
        // The signed power travels as its two's complement byte: -5 goes out as 0xFB.
        const uint8_t object[2] = {modemType(), static_cast<uint8_t>(power)};
        const uint16_t result = RadioCom_SetObject(2, 11, object, sizeof object, RADIOCOM_DEFAULT_TIMEOUT_MS);
        if (!RADIOCOM_SET_OK(result)) {
            RadioManager_SendToServicePort("No response from RF Chip\r\n");
        } else {
            RadioManager_SendToServicePort("Succeed\r\n");
            ok = 1;
        }
    }
    // One byte, 1 or 0, is published on every path, so the tool need not wait for an answer that
    // doesn't come.
    publishTestTool(&ok, 1, "vtlmqttc_messagePublish\n");
    return ok;
}

int RadioManager_HandleGetTxPowerReq(void)
{
    RadioComGetResult result{};
    const uint8_t request[3] = {modemType(), 0, 0};
    RadioCom_GetObject(2, 11, request, sizeof request, &result, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (result.result != RADIOCOM_GET_OBJECT) {
        RadioManager_SendToServicePort("No response from RF Chip\r\n");
        return 0;
    }
    char text[64];
    // The power is the second byte, as in the set object, where the address kind comes first. It
    // is read as signed, so 0xFB prints as -5.
    std::snprintf(text, sizeof text, "Tx Power is %hhd\r\n", static_cast<signed char>(result.object.payload[1]));
    RadioManager_SendToServicePort(text);
    return 1;
}

int RadioManager_HandleCarrierWaveReq(const uint8_t *data)
{
    const uint8_t modulated = data[1];
    // The first byte of data picks on (object 1) or off (object 2), the same objects that the
    // periodic carrier toggles; the second byte is the payload in both cases.
    const uint16_t result = RadioCom_SetObject(3, data[0] != 0 ? 1 : 2, &modulated, 1, RADIOCOM_DEFAULT_TIMEOUT_MS);
    const bool ok = RADIOCOM_SET_OK(result);
    RadioManager_SendToServicePort(ok ? "Succeed\r\n" : "No response from RF Chip\r\n");
    return ok ? 1 : 0;
}

// Runs on the caller's thread and isn't counted in running: a stop ends it at its next pause but
// doesn't wait for it.
void RadioManager_HandleRfCwPeriodicOnOff(const uint8_t *data, int repeat)
{
    unsigned startedAt = 0;
    {
        Carriers &c = carriers();
        // Held only for this read. carrierPause takes the same mutex, which isn't recursive, so
        // running the carrier inside this block would deadlock.
        std::lock_guard<std::mutex> lock(c.lock);
        startedAt = c.stops;
    }
    runPeriodicCarrier(data, repeat, startedAt);
}

int RadioManager_StartPeriodicCarrier(const uint8_t *data)
{
    // The caller's buffer may be gone while the thread still runs, so the thread gets its own
    // copy, captured by value.
    std::array<uint8_t, RADIOD_SIGFOX_CW_SIZE> bytes{};
    std::memcpy(bytes.data(), data, bytes.size());
    Carriers &c = carriers();
    unsigned startedAt = 0;
    {
        std::lock_guard<std::mutex> lock(c.lock);
        // The test of stopping and the count go under one lock: a stop either comes first and
        // refuses this carrier, or comes later and finds it in running. Counting inside the new
        // thread would leave a gap in which a stop sees 0.
        if (c.stopping) {
            return 0;
        }
        ++c.running;
        startedAt = c.stops;
    }
    try {
        std::thread([bytes, startedAt] {
            os_utils_name_thread("rfCarrier");
            runPeriodicCarrier(bytes.data(), 1, startedAt);
            Carriers &ending = carriers();
            std::lock_guard<std::mutex> lock(ending.lock);
            --ending.running;
            // Notified under the lock after the count drops. The waiter can go on only once this
            // thread releases the mutex.
            ending.changed.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        // No thread came into being, so nothing else will take the count back; left in place, it
        // would make each later stop wait its full 30 seconds.
        std::lock_guard<std::mutex> lock(c.lock);
        --c.running;
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No thread for the periodic carrier");
        return 0;
    }
    return 1;
}

void RadioManager_StopPeriodicCarriers(void)
{
    Carriers &c = carriers();
    std::unique_lock<std::mutex> lock(c.lock);
    // Flag and count change in one locked step, so no carrier can start in between with the new
    // count. The wait below releases the lock, which the carriers need in order to see the stop
    // and to count themselves out.
    c.stopping = true;
    ++c.stops;
    c.changed.notify_all();
    // A carrier in the middle of an exchange returns after its answer's time.
    if (!c.changed.wait_for(lock, std::chrono::seconds(30), [&c] { return c.running == 0; })) {
        // The wait is bounded, so the caller goes on even if a carrier hangs. The lock is held
        // again here, which makes running safe to read.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%d periodic carriers did not stop", c.running);
    }
}

void RadioManager_AllowPeriodicCarriers(void)
{
    Carriers &c = carriers();
    std::lock_guard<std::mutex> lock(c.lock);
    // Only the flag is cleared. Setting stops back as well could make an old carrier's startedAt
    // match again, and it would go on running.
    c.stopping = false;
}

// ---- pending addresses, reload, shutdown, offset ratio ---------------------------------------------

int RadioManager_HandleSetListPendingAddress(const uint8_t *data)
{
    // A local copy, because the swaps below change the bytes and data is const.
    uint8_t list[RADIOD_PENDING_LIST_SIZE];
    std::memcpy(list, data, sizeof list);
    // The first byte states the number of entries; it is cut to the list's capacity so that the
    // loop stays inside the copy.
    const uint8_t entries = std::min<uint8_t>(list[0], RADIOD_PENDING_LIST_ENTRIES);
    if (getProductCodename() == PRODUCT_CODENAME_HAX) {
        for (uint8_t i = 0; i < entries; ++i) {
            // Entries are 8 bytes each after 3 leading bytes, so entry 0 starts at 3 and entry 1
            // at 11. Byte 1 of an entry is the address kind.
            uint8_t *entry = list + 3 + i * 8;
            if (entry[1] == kModemTypeSecondGeneration) {
                // The two swaps reverse bytes 2 to 5, so 11 22 33 44 becomes 44 33 22 11. This is
                // done only on this product and only for second-generation entries.
                std::swap(entry[2], entry[5]);
                std::swap(entry[3], entry[4]);
            }
        }
    }
    const uint16_t result = RadioCom_SetObject(3, 31, list, sizeof list, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_ANSWERED(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "HandleSetListPendingAddress No response from cc1352\n");
        return 0;
    }
    if (RADIOCOM_SET_STATUS(result) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "HandleSetListPendingAddress Fail %d\n", RADIOCOM_SET_STATUS(result));
        return 0;
    }
    // Reached only after the chip accepted the list. It uses bytes 6, 7 and 0 of the first entry,
    // which the swaps above leave alone.
    vtldb_updateDevicePendingBitState(list[3 + 6], list[3 + 7], list[3]);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "HandleSetListPendingAddress success\n");
    return 1;
}

int RadioManager_HandleReloadConfigurationFromDbReq(void)
{
    // Nonzero means success here, the reverse of the usual zero-for-success return codes.
    if (RadioManager_ConfigureRadio() != 0) {
        RadioManager_SendToServicePort("Succeeded to update radio configuration\r\n");
        return 1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to Reload New Configuration to CC1352");
    RadioManager_SendToServicePort("Failed to Reload New Configuration to CC1352\r\n");
    return 0;
}

void RadioManager_HandleSetShutdown(void)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending LTE shutdown request to CC13");
    mdlConfig_t *config = GetmdlConfig();
    // Both fields are set in place, before the radio is configured, and this function doesn't put
    // the old values back.
    config->openVariant = 0;
    config->radioMode = 1;
    if (RadioManager_ConfigureRadio() == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to Set CC1352 to SLEEP");
    }
    // The shutdown command goes out even if the configuration failed: that failure is only logged.
    const uint8_t one = 1;
    const uint16_t result = RadioCom_SetObject(8, 2, &one, 1, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_OK(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send Shutdown command to CC13. Status: %u, Response %u",
                   static_cast<unsigned>(RADIOCOM_SET_ANSWERED(result)),
                   static_cast<unsigned>(static_cast<uint8_t>(RADIOCOM_SET_STATUS(result))));
    }
}

int32_t RadioManager_UARTPrintOffsetRatioFromCC(void)
{
    RadioComGetResult result{};
    // The first byte is fixed at 5 here and isn't taken from modemType() as in the other gets.
    const uint8_t request[3] = {5, 0, 0};
    RadioCom_GetObject(2, 12, request, sizeof request, &result, RADIOCOM_DEFAULT_TIMEOUT_MS);
    int32_t ratio = 0;
    // Exactly one leading byte and a 4-byte ratio are accepted. The ratio starts at offset 1,
    // where a direct 32-bit read could be misaligned, hence the memcpy.
    if (result.result == RADIOCOM_GET_OBJECT && result.object.length == 5) {
        std::memcpy(&ratio, result.object.payload + 1, sizeof ratio);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Read FreqOffsetRatio: %d Len: %d\n", ratio, 4);
    } else if (result.result == RADIOCOM_GET_OBJECT) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "fail size to big %d\n", static_cast<int>(result.object.length) - 1);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "response %d\n", static_cast<int>(result.result));
    }
    char text[64];
    // Printed on failure too, with 0. Neither the port's text nor the return value tells a failed
    // read from a ratio of 0; only the log does.
    std::snprintf(text, sizeof text, "The Panel frequencyOffsetRatio = [%d]\n", ratio);
    RadioManager_SendToServicePort(text);
    return ratio;
}

// ---- GPIO, LEDs, watchdog, beacons, jamming ----------------------------------------------------------

int RadioManager_SetCcGpio(uint8_t gpio, uint8_t level)
{
    const uint8_t object[2] = {gpio, level};
    const uint16_t result = RadioCom_SetObject(9, 1, object, sizeof object, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_ANSWERED(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to set CC13xx Gpio, due to timeout\r\n");
        return 0;
    }
    if (RADIOCOM_SET_STATUS(result) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to set CC13xx Gpio: %d\r\n", RADIOCOM_SET_STATUS(result));
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Succeed to Set CC1352 Gpio(%u) to level %u\r\n", gpio, level);
    return 1;
}

// data must hold RADIOD_LEDS_CONFIGURE_SIZE bytes, which go to the chip unchanged.
int RadioManager_HandleLedsConfigure(const uint8_t *data)
{
    const uint16_t result = RadioCom_SetObject(9, 0, data, RADIOD_LEDS_CONFIGURE_SIZE, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_OK(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: Failed to send led configuration to radio. Error: %d",
                   RADIOCOM_SET_STATUS(result));
        return 0;
    }
    return 1;
}

int RadioManager_WatchdogKeepAlive(void)
{
    // The object's number is the whole command; no payload is needed. A time-out and a refusal
    // both return 0, and the log line shows which it was.
    const uint16_t result = RadioCom_SetObject(8, 3, nullptr, 0, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_OK(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send watchdog keep-alive: %d, %d",
                   static_cast<int>(RADIOCOM_SET_ANSWERED(result)), RADIOCOM_SET_STATUS(result));
        return 0;
    }
    return 1;
}

int RadioManager_WatchdogSetLongerInterval(void)
{
    // Only the request to change is sent; the length of the interval isn't passed from here.
    const uint16_t result = RadioCom_SetObject(8, 5, nullptr, 0, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_OK(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send change watchdog interval to RSU interval: %d, %d",
                   static_cast<int>(RADIOCOM_SET_ANSWERED(result)), RADIOCOM_SET_STATUS(result));
        return 0;
    }
    return 1;
}

int RadioManager_PeriodicBeaconFilter(int disable)
{
    // Reduces every nonzero argument to 1, so the chip gets just 0 or 1.
    const uint8_t value = disable ? 1 : 0;
    const uint16_t result = RadioCom_SetObject(3, 21, &value, 1, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_ANSWERED(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Rf Response timeout");
        return 0;
    }
    if (RADIOCOM_SET_STATUS(result) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Rf returned with failure response %d", RADIOCOM_SET_STATUS(result));
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s Rf Beacon", disable ? "Disable" : "Enable");
    return 1;
}

void RadioManager_HandleVirtualBeaconCtrl(uint8_t value)
{
    // Writes the same object as RadioManager_PeriodicBeaconFilter, but with two bytes instead of
    // one. Value 1 gives 16, sent as 10 00 on a little-endian host, and each other value gives 0.
    const uint16_t beacon = value == 1 ? 16 : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Virtual Beacon set to  = %s",
               value == 1 ? "OVAR1PLUS_BEACON_VIRTUAL_16" : "OVAR1PLUS_BEACON_ALL");
    (void)RadioCom_SetObject(3, 21, reinterpret_cast<const uint8_t *>(&beacon), sizeof beacon,
                             RADIOCOM_DEFAULT_TIMEOUT_MS);
}

void RadioManager_HandleJammingLogs(uint8_t value)
{
    if (value != 1 && value != 2) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RssiJammingReportCmd to Radio  = %d", value);
    // The command uses 1 for on and 2 for off, while the chip takes 1 and 0. The database below
    // keeps the command's own 1 or 2.
    const uint8_t on = value == 1 ? 1 : 0;
    const uint16_t result = RadioCom_SetObject(3, 41, &on, 1, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_OK(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send jammingReportCmd command to CC13. Status: %u, Response %u",
                   static_cast<unsigned>(static_cast<uint8_t>(RADIOCOM_SET_STATUS(result))),
                   static_cast<unsigned>(RADIOCOM_SET_ANSWERED(result)));
    }
    // Stored whether or not the chip confirmed it (upkeepd relies on it).
    vtldb_setRssiReportJammingState(value);
}

// ---- Sigfox ---------------------------------------------------------------------------------------------

int RadioManager_HandleSigfoxMsg(const uint8_t *message, uint32_t length)
{
    // Only a set flag holds a message back. Without shared memory the flag can't be read; that is
    // logged and the message is still sent.
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unable to get access to shared memory");
    } else if (shm->noDBParameters._isPreventSigfoxApplicationMessages != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sigfox operational messages are disabled");
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send Sigfox message");
    // Has to come before the copy: the object below has room for RADIOD_SIGFOX_MESSAGE_MAX bytes
    // after its length byte.
    if (length > RADIOD_SIGFOX_MESSAGE_MAX) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: Sigfox message length is too big: %d", static_cast<int>(length));
        RadioManager_SendToServicePort("Error: Sigfox message length is too big\r\n");
        return 0;
    }
    // The object goes out at full size whatever the message's length, with the unused tail zero.
    // The first byte tells message from padding: AA BB CC is sent as 03 AA BB CC and then zeros.
    uint8_t object[1 + RADIOD_SIGFOX_MESSAGE_MAX] = {static_cast<uint8_t>(length)};
    std::memcpy(object + 1, message, length);
    const uint16_t result = RadioCom_SetObject(3, 33, object, sizeof object, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_OK(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: Failed to send Sigfox message to radio. Error: %d",
                   RADIOCOM_SET_STATUS(result));
        RadioManager_SendToServicePort("Failed to send Sigfox message to radio\r\n");
        return 0;
    }
    RadioManager_SendToServicePort("Succeed\r\n");
    return 1;
}

int RadioManager_HandleSigfoxCw(const uint8_t *data, int on)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set Sigfox CW: %d", on);
    // On and off are separate objects, 34 and 35, that take the same data; it must hold
    // RADIOD_SIGFOX_CW_SIZE bytes.
    const uint16_t result =
        RadioCom_SetObject(3, on ? 34 : 35, data, RADIOD_SIGFOX_CW_SIZE, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_OK(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: Failed to set Sigfox CW. Error: %d", RADIOCOM_SET_STATUS(result));
        RadioManager_SendToServicePort("Failed to send Sigfox CW\r\n");
        return 0;
    }
    RadioManager_SendToServicePort("Succeed\r\n");
    return 1;
}

int RadioManager_HandleSigfoxTestMode(char mode)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set Sigfox test mode: %c", mode);
    // The character's code is sent, not a digit's value: '1' goes out as 0x31.
    const uint8_t value = static_cast<uint8_t>(mode);
    const uint16_t result = RadioCom_SetObject(3, 39, &value, 1, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (!RADIOCOM_SET_OK(result)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: Failed to set Sigfox testMode. Error: %d", RADIOCOM_SET_STATUS(result));
        RadioManager_SendToServicePort("Failed to send Sigfox testMode\r\n");
        return 0;
    }
    RadioManager_SendToServicePort("Succeed\r\n");
    return 1;
}

int RadioManager_HandlePg90GetSigfoxLibVersion(void)
{
    RadioComGetResult result{};
    const RadioComGetResult *got = benchGet(3, 36, result);
    if (got == nullptr) {
        return 0;
    }
    // The first payload byte states the text's length, which is cut to 100 and to the bytes that
    // came after it: a stated 12 in an object of 9 bytes prints 8. An empty object gives -1, which
    // the max below raises to 0, as a negative precision would lift the limit. With 100 characters
    // the line still fits into text.
    const int length = std::min<int>(got->object.payload[0], std::min<int>(100, got->object.length - 1));
    char text[160];
    std::snprintf(text, sizeof text, "Sigfox library version is: %.*s\r\n", std::max(length, 0),
                  reinterpret_cast<const char *>(got->object.payload + 1));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", text);
    RadioManager_SendToServicePort(text);
    return 1;
}

// ---- bench tests ----------------------------------------------------------------------------------------------

int RadioManager_HandlePg90GetBackgroundRssi(void)
{
    RadioComGetResult result{};
    const RadioComGetResult *got = benchGet(3, 16, result);
    if (got == nullptr) {
        return 0;
    }
    char text[64];
    // The reading is one signed byte: 0xA6 prints as -90.
    std::snprintf(text, sizeof text, "Rssi is %hhd\r\n", static_cast<signed char>(got->object.payload[0]));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", text);
    RadioManager_SendToServicePort(text);
    return 1;
}

int RadioManager_HandlePg90TestExternalFlash(void)
{
    const uint8_t request[3] = {modemType(), 0, 0};
    struct Step {
        uint8_t object;
        const char *name;
    };
    // Write runs before Read, and the first failure ends the test, so Read isn't tried after a
    // failed Write. A step passes when the chip answers with an object; its content isn't looked
    // at here.
    for (const Step &step : {Step{4, "Write"}, Step{5, "Read"}}) {
        RadioComGetResult result{};
        RadioCom_GetObject(7, step.object, request, sizeof request, &result, RADIOCOM_DEFAULT_TIMEOUT_MS);
        char text[128];
        if (result.result == RADIOCOM_GET_STATUS) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to do external flash %s Test, Operation failed %d\r\n", step.name,
                       result.status);
            std::snprintf(text, sizeof text, "Failed to do external flash %s Test, Operation failed\r\n", step.name);
            RadioManager_SendToServicePort(text);
            return 0;
        }
        if (result.result != RADIOCOM_GET_OBJECT) {
            std::snprintf(text, sizeof text, "Failed to do external flash %s Test, response timeout\r\n", step.name);
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", text);
            RadioManager_SendToServicePort(text);
            return 0;
        }
    }
    RadioManager_SendToServicePort("External Flash Test Succeed\r\n");
    return 1;
}

void RadioManager_PrintPERTestCounter(uint32_t expected, uint32_t received)
{
    char text[128];
    // Zero expected messages means that no test was started; it also keeps the division below from
    // dividing by zero.
    if (expected == 0) {
        std::snprintf(text, sizeof text, "Error: PER Test wasn't started, use PG90 Coommand START_PER_TEST");
    } else {
        // With 200 expected and 190 received this gives (1 - 0.95) * 100, printed as 5.00 %. More
        // received than expected gives a negative rate: 210 of 200 prints -5.00 %.
        std::snprintf(text, sizeof text, "Received %d Messages out of %d, PER %.2lf %%", static_cast<int>(received),
                      static_cast<int>(expected),
                      (1.0 - static_cast<double>(received) / static_cast<double>(expected)) * 100.0);
    }
    RadioManager_SendToServicePort(text);
}
