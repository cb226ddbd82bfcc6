// Bench commands of the radio chip and its Sigfox function. Most are handed
// to radiod on "Process/RF_MANAGER", which talks to the chip and prints or
// reports the chip's answers itself; the others read or store the radio
// settings (libstore, the production file).
#include "benchcmd.h"

#include "common_vtl.h"
#include "db_Manufacture.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "pcd_api.h"
#include "productionFile.h"
#include "radiod_vtl.h"
#include "shmem.h"
#include "shmem_sigfox.h"
#include "shmem_status.h"

#include <cstring>
#include <vector>

namespace {

// Fixed frequency of the periodic carrier, sent as the first four bytes of the request;
// PERIODIC_CARRIER_CW takes no frequency from the bench.
constexpr uint32_t kPeriodicCarrierHz = 86873000;
// Counts of hexadecimal characters, not bytes. Two characters make one byte, so the id of 8 fills
// 4 bytes and the key of 32 fills 16.
constexpr size_t kSigfoxIdChars = 8;
constexpr size_t kSigfoxKeyChars = 32;
// Sigfox message (command 21): id, key, message, its length, the option.
constexpr size_t kSigfoxIdAt = 0;
// The offsets follow from the field sizes: the id takes bytes 0 to 3, the key 4 to 19, the message
// area 20 to 31, then one byte of length at 32 and one of option at 33, which makes 34 in all.
// Changing one field moves all those behind it.
constexpr size_t kSigfoxKeyAt = 4;
constexpr size_t kSigfoxMessageAt = 20;
constexpr size_t kSigfoxLengthAt = 32;
constexpr size_t kSigfoxOptionAt = 33;
constexpr size_t kSigfoxRequestSize = 34;

// The single way out to radiod in these commands. The result is 0 once the message is published;
// it says nothing about what the chip does with it.
int radiod(uint16_t command, const void *data = nullptr, uint32_t length = 0)
{
    return benchcmd::publish(TOPIC_RF_MANAGER, command, data, length);
}

// A request to radiod: okStatus once published (11: radiod reports the
// chip's answer itself); a failed publish is logged and gives status 5.
bool forward(benchcmd::Call &call, uint16_t command, const void *data = nullptr, uint32_t length = 0,
             uint32_t okStatus = TEST_SUCCESS)
{
    // The default okStatus suits requests that are finished once sent. Callers whose answer
    // arrives later pass TEST_ACCEPTED_LATER, so that the bench does not take the publish for the
    // result.
    const int rc = radiod(command, data, length);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: vtlmqttc_messagePublish %d\r\n", rc);
        call.status(TEST_FAILURE);
        return false;
    }
    call.status(okStatus);
    return true;
}

// A chip test object (command 1).
void chipTest(benchcmd::Call &call, std::initializer_list<uint8_t> request, uint32_t okStatus = TEST_ACCEPTED_LATER)
{
    // The byte list is copied into a vector to get a contiguous buffer with a length for the
    // publish. It needs to live just until forward returns its result.
    const std::vector<uint8_t> bytes(request);
    forward(call, RADIOD_MQTT_API_CMD_TYPE_TEST_MODE_REQUEST, bytes.data(), static_cast<uint32_t>(bytes.size()),
            okStatus);
}

// A request whose failed publish answers that radiod was not told.
void toldRadiod(benchcmd::Call &call, int rc)
{
    // Takes the result of a publish already made. On success it touches neither status nor reply,
    // so both stay as they were when the handler was entered.
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: vtlmqttc_messagePublish %d\r\n", rc);
        call.refuse(TEST_FAILURE, "Failed to send MQTT to RADIOD\n");
    }
}

// A signed value: a leading '-' negates the digits that follow.
int32_t signedValue(const char *text, int negativeDigits, int positiveDigits)
{
    // The sign is skipped before parsing, so the digit limit counts digits alone. With limits 2
    // and 3, "-10" parses "10" and gives -10, while "100" is read with the three-digit limit.
    if (IsNumberNegative(text)) {
        return -static_cast<int32_t>(benchcmd::dec(text + 1, negativeDigits));
    }
    return static_cast<int32_t>(benchcmd::dec(text, positiveDigits));
}

// "true" or "false"; -1 for anything else.
int trueFalse(const char *text)
{
    // The comparison is exact and case-sensitive: "True", "1" and an empty text all give -1, which
    // lets callers tell a wrong word from a real "false".
    return std::strcmp(text, "true") == 0 ? 1 : std::strcmp(text, "false") == 0 ? 0 : -1;
}

// count hexadecimal pairs of text into bytes; false when text is too short.
bool hexPairs(const char *text, size_t count, uint8_t *bytes)
{
    // The length is checked before anything is read, so the loop never runs past the terminator.
    // Characters beyond the needed pairs are ignored, and a count of 0 succeeds with any text,
    // even an empty one. For count 2, "0A1F" becomes the bytes 0x0A and 0x1F.
    if (std::strlen(text) < 2 * count) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(benchcmd::hex(text + 2 * i, 2));
    }
    return true;
}

// The shared record of radio module m; null for a module the panel has not.
const cc1352_tbl_t *radioModule(uint32_t module)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // The area is tested before the index is used. Since module is unsigned, the one upper bound
    // covers every illegal value. Callers get null both for a missing area and for an unknown
    // module, and cannot tell the two apart.
    return shm != nullptr && module < CC1352_RECORDS ? &shm->cc1352[module] : nullptr;
}

// On this product a panel's radio setting is a channel number; on the others it is a frequency.
// The frequency commands branch on this for both the stored value and the reply text.
bool onHax()
{
    return getProductCodename() == PRODUCT_CODENAME_HAX;
}

void restartRadiod(benchcmd::Call &call)
{
    PcdProcessName name{};
    pcd_setProcessName(&name, PCD_GROUP_ZEP, "RADIOD");
    // The start is tried after a successful termination and with the same process name. If the
    // termination fails, the running radiod is left alone and the bench is told.
    if (PCD_api_terminate_process(&name) != PCD_OK) {
        call.refuse(TEST_FAILURE, "Failed to terminate process\n");
        return;
    }
    PCD_api_start_process(&name, 0);
}

// The daily Sigfox counters: one byte each.
void sigfoxCounter(benchcmd::Call &call, uint32_t (*setter)(uint8_t), const char *tooLarge, const char *setterName)
{
    // Too few and too many parameters get different statuses but the same text, since the text
    // shows the count received.
    if (call.count != 1) {
        call.refuse(call.count < 1 ? TEST_NOT_ENOUGH_PARAMS : TEST_TOO_MANY_PARAMS,
                    "received %d params instead of 1.\n", call.count);
        return;
    }
    const uint32_t value = benchcmd::dec(call.param(0), 3);
    // The range is checked on the full number before it is narrowed. Three digits reach 999, and
    // without the check 256 would be stored as 0. tooLarge is used as a format, so it must hold
    // exactly one %u for the value.
    if (value > 255) {
        call.refuse(TEST_ILLEGAL_PARAM, tooLarge, value);
        return;
    }
    // The setter is passed in so that the counter and its limit share these checks; setterName
    // serves the log line alone.
    const uint32_t rc = setter(static_cast<uint8_t>(value));
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: %s %u\r\n", setterName, rc);
        call.status(TEST_FAILURE);
    }
}

// The two "true"/"false" switches, with their usage text.
int trueFalseParameter(benchcmd::Call &call, const char *usage)
{
    // The refusal is complete when -1 comes back, so callers test for a negative value and return
    // without adding a reply. Otherwise the result is 1 for "true" and 0 for "false".
    if (call.count != 1) {
        call.refuse(TEST_NOT_ENOUGH_PARAMS, "%s: received %d params instead of 1.\nUsage: %s <true/false>\n",
                    call.exported, call.count, usage);
        return -1;
    }
    const int value = trueFalse(call.param(0));
    if (value < 0) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: param 1 must be either 'true' or 'false'.\nUsage: %s <true/false>\n",
                    call.exported, usage);
    }
    return value;
}

void sigfoxCarrier(benchcmd::Call &call)
{
    if (call.count != 3) {
        call.refuse(TEST_NOT_ENOUGH_PARAMS, "received %d params instead of 3.\n", call.count);
        return;
    }
    // The parameters come as switch, one-digit mode byte, frequency, but the request holds the
    // frequency first and that byte behind it. The switch is not in the request at all: it selects
    // between the ON and OFF commands, and both carry the same payload.
    const bool on = benchcmd::dec(call.param(0), 1) != 0;
    uint8_t request[RADIOD_SIGFOX_CW_SIZE] = {};
    const uint32_t frequency = benchcmd::dec(call.param(2), 9);
    // The four bytes are copied in the processor's own byte order. Nine decimal digits give at
    // most 999999999, which fits in 32 bits, and the zero-filled buffer leaves bytes behind index
    // 4 at 0.
    std::memcpy(request, &frequency, sizeof frequency);
    request[4] = static_cast<uint8_t>(benchcmd::dec(call.param(1), 1));
    forward(call, on ? RADIOD_MQTT_API_CMD_TYPE_SIGFOX_CW_ON : RADIOD_MQTT_API_CMD_TYPE_SIGFOX_CW_OFF, request,
            sizeof request);
}

} // namespace

// ---- Requests to radiod ---------------------------------------------------------------------------

BENCH_COMMAND(TEST_PG90_HARDEN_START_STOP_CARRIER)
{
    if (!call.atLeast(2)) {
        return;
    }
    // Both parameters are read as one hexadecimal digit, so each byte lies between 0 and 15 and
    // "A" is sent as 10.
    const uint8_t request[2] = {static_cast<uint8_t>(benchcmd::hex(call.param(0), 1)),
                                static_cast<uint8_t>(benchcmd::hex(call.param(1), 1))};
    const int rc = radiod(RADIOD_MQTT_API_CMD_TYPE_CARRIER_WAVE, request, sizeof request);
    if (rc != 0) {
        call.refuse(TEST_FAILURE, "%s: vtlmqttc_messagePublish %d\n", call.exported, rc);
    }
}

BENCH_COMMAND(TEST_PG90_HARDEN_READ_VOLTAGE)
{
    // The answer is not in this reply: chipTest returns TEST_ACCEPTED_LATER by default and radiod
    // reports the reading itself. The other chip reads below work the same way.
    chipTest(call, {RADIOD_CHIP_TEST_SUPPLY_VOLTAGE, 0});
}

BENCH_COMMAND(TEST_PG90_READ_ACCELEROMETER_X_Y_Z)
{
    chipTest(call, {RADIOD_CHIP_TEST_ACCELEROMETER_XYZ});
}

BENCH_COMMAND(TEST_PG90_READ_ACCELEROMETER_SELF_TEST)
{
    chipTest(call, {RADIOD_CHIP_TEST_ACCELEROMETER_SELF_TEST});
}

BENCH_COMMAND(TEST_PG90_READ_FLASH_ID)
{
    chipTest(call, {RADIOD_CHIP_TEST_FLASH_ID, 0});
}

BENCH_COMMAND(TEST_PG90_READ_ACCELEROMETER_ID)
{
    chipTest(call, {RADIOD_CHIP_TEST_ACCELEROMETER_ID, 0});
}

BENCH_COMMAND(TEST_PG90_HARDEN_GET_CC_GPIO)
{
    if (!call.atLeast(1, 0, " (GPIO_NUM).\n")) {
        return;
    }
    // The 1 stands before one argument byte, the pin number; SET_CC_GPIO sends 2 before its two.
    // Adding an argument means changing this byte as well.
    chipTest(call, {RADIOD_CHIP_TEST_READ_GPIO, 1, static_cast<uint8_t>(benchcmd::dec(call.param(0), 2))});
}

BENCH_COMMAND(TEST_PG90_HARDEN_SET_CC_GPIO)
{
    if (!call.atLeast(2, 0, " (GPIO_NUM, GPIO_LEVEL).\n")) {
        return;
    }
    const uint8_t gpio = static_cast<uint8_t>(benchcmd::dec(call.param(0), 2));
    const uint8_t level = static_cast<uint8_t>(benchcmd::dec(call.param(1), 1));
    // One digit allows 0 to 9, so the level needs its own check before it goes to the chip; 2 to 9
    // are refused here.
    if (level > 1) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: Received level %hhu, legal values [0=LOW,1=HIGH]\n", call.exported, level);
        return;
    }
    // Setting a pin has no reading to wait for, so the status is plain success once the request is
    // published, unlike the reading of a pin.
    chipTest(call, {RADIOD_CHIP_TEST_SET_GPIO, 2, gpio, level}, TEST_SUCCESS);
}

BENCH_COMMAND(TEST_PG90_HARDEN_RF_SET_TX_POWER)
{
    if (!call.atLeast(1)) {
        return;
    }
    // The power travels as one signed byte. For example "-10" gives -10, sent as 0xF6, and "14"
    // gives 14, sent as 0x0E.
    const int8_t dbm = static_cast<int8_t>(signedValue(call.param(0), 2, 3));
    const int rc = radiod(RADIOD_MQTT_API_CMD_TYPE_SET_TX_POWER, &dbm, sizeof dbm);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish %d\r\n", rc);
        call.status(TEST_FAILURE);
    }
}

BENCH_COMMAND(TEST_PG90_HARDEN_RF_GET_TX_POWER)
{
    // Nothing about the power is in this reply: on success radiod prints the value, and here just
    // a failed publish is reported.
    toldRadiod(call, radiod(RADIOD_MQTT_API_CMD_TYPE_GET_TX_POWER));
}

BENCH_COMMAND(TEST_PG90_GET_PANEL_FREQUENCY_OFFSET_RATIO)
{
    toldRadiod(call, radiod(RADIOD_MQTT_API_CMD_TYPE_PRINT_OFFSET_RATIO));
}

BENCH_COMMAND(TEST_PG90_SEND_SHUTDOWN_MSG)
{
    forward(call, RADIOD_MQTT_API_CMD_TYPE_SET_SHUTDOWN);
}

BENCH_COMMAND(TEST_PG90_RF_GET_BACKGROUND_RSSI)
{
    forward(call, RADIOD_MQTT_API_CMD_TYPE_GET_BACKGROUND_RSSI);
}

BENCH_COMMAND(TEST_PG90_RF_TEST_EXTERNAL_FLASH)
{
    forward(call, RADIOD_MQTT_API_CMD_TYPE_TEST_EXTERNAL_FLASH, nullptr, 0, TEST_ACCEPTED_LATER);
}

BENCH_COMMAND(TEST_PG90_RF_SIGFOX_GET_VERSION)
{
    forward(call, RADIOD_MQTT_API_CMD_TYPE_GET_SIGFOX_LIB_VERSION);
}

BENCH_COMMAND(TEST_PG90_RF_GET_PER_RESULT)
{
    forward(call, RADIOD_MQTT_API_CMD_TYPE_PRINT_PER_TEST_COUNTER, nullptr, 0, TEST_ACCEPTED_LATER);
}

BENCH_COMMAND(TEST_PG90_RF_SET_RADIO_MODE)
{
    if (call.count != 1) {
        call.refuse(TEST_NOT_ENOUGH_PARAMS,
                    "Error: Received %d params instead of 1, \nUsage: SET_RADIO_MODE: <Radio Mode> (1 - For Sleep "
                    "Mode, 3 - For Rx Mode)\n",
                    call.count);
        return;
    }
    const uint8_t mode = static_cast<uint8_t>(benchcmd::dec(call.param(0), 1));
    forward(call, RADIOD_MQTT_API_CMD_TYPE_SET_RADIO_MODE, &mode, sizeof mode);
}

BENCH_COMMAND(TEST_PG90_RF_START_PER_TEST)
{
    if (call.count != 1) {
        call.refuse(TEST_NOT_ENOUGH_PARAMS,
                    "Error, received %d params instead of 1\nUsage: RF_START_PER_TEST <numOfExpectedMessage>\nFor "
                    "Example: RF_START_PER_TEST 1000\n",
                    call.count);
        return;
    }
    // The count is sent as a full 32-bit number, up to 9999 from the four digits. A count of 0
    // produces the very message that STOP_PER_TEST sends.
    const uint32_t expected = benchcmd::dec(call.param(0), 4);
    forward(call, RADIOD_MQTT_API_CMD_TYPE_START_PER_TEST, &expected, sizeof expected, TEST_ACCEPTED_LATER);
}

BENCH_COMMAND(TEST_PG90_RF_STOP_PER_TEST)
{
    // Stopping has no command of its own: it is the start command with an expected count of 0.
    const uint32_t stop = 0;
    forward(call, RADIOD_MQTT_API_CMD_TYPE_START_PER_TEST, &stop, sizeof stop, TEST_ACCEPTED_LATER);
}

BENCH_COMMAND(TEST_PG90_RF_SEND_SIGFOX_MSG)
{
    if (call.count != 5) {
        call.refuse(TEST_NOT_ENOUGH_PARAMS, "received %d params instead of 5.\n", call.count);
        return;
    }
    const uint32_t length = benchcmd::dec(call.param(2), 2);
    // The length is checked before the message is converted, because hexPairs writes that many
    // bytes into the request. The message area holds 12 bytes, from 20 to 31; more would run into
    // the length and option bytes.
    if (length > RADIOD_SIGFOX_MESSAGE_MAX) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    // Zero-filled, so the unused end of the message area is 0 when the message is shorter than the
    // area. The length byte tells how much of it counts.
    uint8_t request[kSigfoxRequestSize] = {};
    // Each hexadecimal text must hold all the characters its bytes take.
    if (!hexPairs(call.param(0), kSigfoxIdChars / 2, request + kSigfoxIdAt) ||
        !hexPairs(call.param(1), kSigfoxKeyChars / 2, request + kSigfoxKeyAt) ||
        !hexPairs(call.param(3), length, request + kSigfoxMessageAt)) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: a hexadecimal parameter is too short.\n", call.exported);
        return;
    }
    // The length is a number of bytes, not of characters. A length of 3 therefore needs a message
    // text of at least 6 hexadecimal characters.
    request[kSigfoxLengthAt] = static_cast<uint8_t>(length);
    request[kSigfoxOptionAt] = static_cast<uint8_t>(benchcmd::dec(call.param(4), 3));
    forward(call, RADIOD_MQTT_API_CMD_TYPE_SIGFOX_PARAMS_AND_MSG, request, sizeof request);
}

BENCH_COMMAND(TEST_PG90_HARDEN_RF_SIGFOX_CW)
{
    sigfoxCarrier(call);
}

BENCH_COMMAND(TEST_PG90_RF_CMD_SIGFOX_UPDATE_PARAMS)
{
    sigfoxCarrier(call);
}

BENCH_COMMAND(TEST_PG90_HARDEN_PERIODIC_CARRIER_CW)
{
    if (call.count != 1) {
        call.refuse(call.count < 1 ? TEST_NOT_ENOUGH_PARAMS : TEST_TOO_MANY_PARAMS,
                    "received %d params instead of 1.\n", call.count);
        return;
    }
    if (benchcmd::dec(call.param(0), 1) == 0) {
        // The carrier stops when radiod starts afresh.
        restartRadiod(call);
        return;
    }
    uint8_t request[RADIOD_SIGFOX_CW_SIZE] = {};
    // The same layout as in sigfoxCarrier: four bytes of frequency, then one byte at index 4, here
    // fixed to 1. Just the start uses this message, since the stop path has already returned.
    std::memcpy(request, &kPeriodicCarrierHz, sizeof kPeriodicCarrierHz);
    request[4] = 1;
    forward(call, RADIOD_MQTT_API_CMD_TYPE_RF_CW_PERIODIC_ON_OFF, request, sizeof request);
}

BENCH_COMMAND(TEST_PG90_RF_SIGFOX_TEST_MODE)
{
    if (call.count != 1) {
        call.refuse(call.count < 1 ? TEST_NOT_ENOUGH_PARAMS : TEST_TOO_MANY_PARAMS,
                    "received %d params instead of 1.\n", call.count);
        return;
    }
    const char mode = call.param(0)[0];
    // strchr also finds the terminating zero of its text, so an empty parameter would pass as a
    // valid mode without the first test. Letters after the first one are ignored, and lower case
    // is refused.
    if (mode == '\0' || std::strchr("ABCGJ", mode) == nullptr) {
        call.refuse(TEST_ILLEGAL_PARAM, "No such test mode\n");
        return;
    }
    forward(call, RADIOD_MQTT_API_CMD_TYPE_SIGFOX_TEST_MODE, &mode, sizeof mode);
}

BENCH_COMMAND(TEST_PG90_HARDEN_DISABLE_BEACONS)
{
    const int disable = trueFalseParameter(call, "DISABLE_BEACONS");
    if (disable < 0) {
        return;
    }
    // The switch is forwarded as given: "true" sends 1, which means that beacons are filtered, not
    // that they are enabled.
    const uint8_t byte = static_cast<uint8_t>(disable);
    const int rc = radiod(RADIOD_MQTT_API_CMD_TYPE_PERIODIC_BEACON_FILTER, &byte, sizeof byte);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed vtlmqttc_messagePublish: %d - %s\r\n", rc,
                   vtl_getErrorString(static_cast<uint32_t>(rc)));
        call.refuse(TEST_FAILURE, "%s: failed vtlmqttc_messagePublish\n", call.exported);
    }
}

BENCH_COMMAND(TEST_PG90_SET_VIRTUAL_BEACON)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    // A negative value marks a parameter that is no switch. It must be caught here, before the
    // cast to a byte would turn it into a large positive number.
    const int value = benchcmd::charSwitch(call.param(0));
    if (value < 0) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: received wrong param.\n", call.exported);
        return;
    }
    const uint8_t byte = static_cast<uint8_t>(value);
    if (radiod(RADIOD_MQTT_API_CMD_TYPE_VIRTUAL_BEACON_CTRL, &byte, sizeof byte) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: vtlmqttc_messagePublish returned \r\n");
    }
    // Stored whether or not radiod heard it.
    vtlshmem_updateVirtualBeaconActive(byte);
    call.say("Virtual Beacon set to  = %s", value != 0 ? "OVAR1PLUS_BEACON_VIRTUAL_16" : "OVAR1PLUS_BEACON_ALL");
}

// ---- Radio settings ------------------------------------------------------------------------------------

BENCH_COMMAND(TEST_PG90_HARDEN_GET_RF_VERSION)
{
    const cc1352_tbl_t *chip = radioModule(0);
    // A version of 0.0.0 is treated as not yet reported by the chip, so it is refused like a
    // missing record. One non-zero part is enough for the version to be shown.
    if (chip == nullptr || (chip->appVersionMajor == 0 && chip->appVersionMinor == 0 && chip->appVersionBuild == 0)) {
        call.refuse(TEST_FAILURE, "Failed to fetch version from device Check if RF manager started\r\n");
        return;
    }
    call.say("RF CC1352 version %hhu.%hhu.%hhu\r\n", chip->appVersionMajor, chip->appVersionMinor,
             chip->appVersionBuild);
}

BENCH_COMMAND(TEST_PG90_GET_PANEL_FREQUENCY)
{
    if (!call.atLeast(1)) {
        return;
    }
    // One hexadecimal digit names the module, so up to 15 can be asked for; radioModule narrows
    // that to the records that exist.
    const uint32_t module = benchcmd::hex(call.param(0), 1);
    const cc1352_tbl_t *record = radioModule(module);
    if (record == nullptr) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: no radio module %u (0 to %d).\n", call.exported, module,
                    CC1352_RECORDS - 1);
        return;
    }
    if (onHax()) {
        call.say("Panel channel = [0x%hhX], cc1352 cc1352Module = [%hu] \n", record->peripheralsChannel,
                 static_cast<unsigned short>(module));
    } else {
        call.say("Panel frequency = [%d] Hz, cc1352 cc1352Module = [%hu] \n",
                 static_cast<int>(record->peripheralsFrequency), static_cast<unsigned short>(module));
    }
}

BENCH_COMMAND(TEST_PG90_SET_PANEL_FREQUENCY)
{
    if (!call.atLeast(2)) {
        return;
    }
    const uint32_t module = benchcmd::hex(call.param(0), 1);
    const uint32_t value = benchcmd::dec(call.param(1), 9);
    // A module the panel has not is left to the production file's check,
    // which refuses it; nothing is read for it here.
    const cc1352_tbl_t *record = radioModule(module);
    // The production file takes frequency and channel together, while the bench gives one of them.
    // The other is taken from the present record so that the update does not overwrite it with
    // something else.
    uint32_t frequency = record != nullptr ? record->peripheralsFrequency : 0;
    uint8_t channel = record != nullptr ? record->peripheralsChannel : 0;
    if (onHax()) {
        channel = static_cast<uint8_t>(value);
    } else {
        frequency = value;
    }
    // Storing comes before the reload message, because radiod reads the settings back from
    // storage. In the other order it could reload the old value. If the message fails, the command
    // answers failure although the new value is already stored.
    if (vtlProdFile_updatePanelFrequency(static_cast<uint8_t>(module), frequency, channel, 1) != 0) {
        call.refuse(TEST_FAILURE, "Failed to write changes to Production File\n");
        return;
    }
    if (radiod(RADIOD_MQTT_API_CMD_TYPE_RELOAD_CONFIGURATION_FROM_DB) != 0) {
        call.refuse(TEST_FAILURE, "Failed to send MQTT to RADIOD\n");
        return;
    }
    if (onHax()) {
        call.say("The Panel channel = [0x%hhX], cc1352 Module = [%hu] \n", channel,
                 static_cast<unsigned short>(module));
    } else {
        call.say("The Panel frequency = [%d] Hz, cc1352 Module = [%hu] \n", static_cast<int>(frequency),
                 static_cast<unsigned short>(module));
    }
}

BENCH_COMMAND(TEST_PG90_SET_PANEL_FREQUENCY_OFFSET)
{
    if (!call.atLeast(2)) {
        return;
    }
    const uint32_t module = benchcmd::hex(call.param(0), 1);
    const int32_t offset = signedValue(call.param(1), 6, 6);
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS,
               "About to update \"peripheralsFrequencyOffset\" in VantrelManufactureInfo.json \r\n");
    long long present = 0;
    // Here a non-zero result means that the number was read, the reverse of the update calls
    // below, where 0 is success. The value goes to the log alone, and the update is made whether
    // or not an old one was found.
    if (getNumberFromProductionFile("peripheralsFrequencyOffset", &present) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "\"peripheralsFrequencyOffset\" read from production file = %lld\r\n",
                   present);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Reading \"peripheralsFrequencyOffset\" from Production file failed. Trying "
                                          "to add it to Production file");
    }
    // Stored first and reloaded second, as for the frequency. The offset may be negative: "-1500"
    // is stored as -1500.
    if (vtlProdFile_updatePanelFrequencyOffset(static_cast<uint8_t>(module), offset, 1) != 0) {
        call.refuse(TEST_FAILURE, "Failed to write changes to ProductionFile\n");
        return;
    }
    if (radiod(RADIOD_MQTT_API_CMD_TYPE_RELOAD_CONFIGURATION_FROM_DB) != 0) {
        call.refuse(TEST_FAILURE, "Failed to send MQTT to RADIOD\n");
        return;
    }
    call.say("The Panel frequencyOffset = [%d] Hz, cc1352 Channel = [%u] \n", static_cast<int>(offset), module);
}

BENCH_COMMAND(TEST_PG90_SET_SIGFOX_DAILY_MESSAGES_COUNTER)
{
    // The text passed here is the format for the refusal, completed with the value by
    // sigfoxCounter.
    sigfoxCounter(call, vtldb_setSigFoxDailyCounter, "too large sigfox daily message counter (%u).\n",
                  "vtldb_setSigFoxDailyCounter");
}

BENCH_COMMAND(TEST_PG90_SET_SIGFOX_MAXIMUM_DAILY_MESSAGES)
{
    sigfoxCounter(call, vtldb_setSigFoxDailyCounterLimit, "too large maximum sigfox daily messages (%u).\n",
                  "vtldb_setSigFoxDailyCounterLimit");
}

BENCH_COMMAND(TEST_PG90_PREVENT_SIGFOX_APPLICATION_MESSAGES)
{
    const int prevent = trueFalseParameter(call, "PREVENT_SIGFOX_APPLICATION_MESSAGES");
    if (prevent < 0) {
        return;
    }
    const uint32_t rc = vtldb_updateIsPreventSigfoxApplicationMessages(static_cast<uint8_t>(prevent));
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed vtldb_updateIsPreventSigfoxApplicationMessages: %u - %s\r\n", rc,
                   vtl_getErrorString(rc));
        call.refuse(TEST_FAILURE, "%s: failed vtldb_updateIsPreventSigfoxApplicationMessages\n", call.exported);
    }
}

// The Sigfox key is shown to the bench on purpose (production reads it
// back); it is never logged, and a hardened panel does not run this.
BENCH_COMMAND(TEST_PG90_GET_SIGFOX_KEY_ID)
{
    if (!call.exactlySilent(0, TEST_TOO_MANY_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        call.status(TEST_FAILURE);
        return;
    }
    // The precision limits each text to its field size less one, so printing stops inside the
    // field even if no terminator is found there.
    call.say("Sigfox Key = [%.*s] Sigfox Id = [%.*s]\n", SIGFOX_KEY_SIZE - 1, shm->sigfox.sigfox_key,
             SIGFOX_ID_SIZE - 1, shm->sigfox.sigfox_id);
}

BENCH_COMMAND(TEST_PG90_SET_SIGFOX_KEEP_ALIVE_TIME)
{
    if (!call.exactly(5)) {
        return;
    }
    uint8_t v[5] = {};
    for (int i = 0; i < 5; ++i) {
        // Two digits give at most 99, so the cast to a byte loses nothing. All five values are
        // read before the checks, and nothing is stored unless the checks pass.
        v[i] = static_cast<uint8_t>(benchcmd::dec(call.param(i), 2));
    }
    // The limits go in pairs: the values at 1 and 3 may reach 24, those at 2 and 4 may reach 60,
    // both ends included. The five values are then handed on in the order they were typed.
    if (v[1] > 24 || v[2] > 60 || v[3] > 24 || v[4] > 60) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    if (vtldb_updateSigFoxKeepAlivePeriod(v[0], v[1], v[2], v[3], v[4]) != 0) {
        call.status(TEST_FAILURE);
    }
}
