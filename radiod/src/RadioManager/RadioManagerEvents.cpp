// Everything the radio chip sends unasked: radio messages, events, log
// texts, power and battery reports, tamper.
#include "OvarParser/OvarParser.h"
#include "RadioManager.h"
#include "common_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_mdl.h"
#include "rf_mdl_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_names.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

// The last reported interference state: 0 detected, 1 ended.
std::atomic<uint8_t> lastInterfererState{1};

// A jamming report is one counter byte followed by this many signed samples, 61 bytes in all.
constexpr int kJammingSamples = 60;

// The event code is the index, so the order must match the chip's numbering and a new name goes at
// the end. The 33 names cover codes 0 to 32.
const char *const kRfEventNames[] = {
    "RF_EVENT_TX_MSG_ACKED",
    "RF_EVENT_TX_DONE",
    "RF_EVENT_TX_TIMEOUT",
    "RF_EVENT_TX_FAIL",
    "RF_EVENT_NEW_RX_MSG",
    "RF_EVENT_ATTACH_SUCCESS",
    "RF_EVENT_ATTACH_FAIL",
    "RF_EVENT_LOGOUT",
    "RF_EVENT_CHANNEL_BUSY",
    "RF_EVENT_RESET",
    "RF_EVENT_IMMEDIATE_TX_DONE",
    "RF_EVENT_TX_DATA_MSG_ACKED",
    "RF_EVENT_BEACON_ACQ_DONE",
    "RF_EVENT_BEACON_ACQ_INIT",
    "RF_EVENT_BEACON_ACQ_STOP",
    "RF_EVENT_BEACON_TRACKING_STOP",
    "RF_EVENT_NEW_RX_PHY_HEADER",
    "RF_EVENT_DATA_SEND_ABORTED",
    "RF_EVENT_GTS_OPENED",
    "RF_EVENT_GTS_OPENED_FAILED",
    "RF_EVENT_GTS_CLOSED",
    "RF_EVENT_ANTI_REPLAY_ATTACK_RX_MSG",
    "RF_EVENT_NEW_RADIO_MSG",
    "RF_EVENT_POWER_UP_INDICATION",
    "RF_EVENT_INTERFERER_DETECTED_INDICATION",
    "RF_EVENT_INTERFERER_RESTORED_INDICATION",
    "RF_EVENT_SOURCE_SHORT_ADDRESS_MATCHING_DONE",
    "RF_EVENT_SOURCE_SHORT_ADDRESS_MATCHING_FAIL",
    "RF_EVENT_URGENT_TX_DONE",
    "RF_EVENT_URGENT_TX_FAIL",
    "RF_EVENT_SIGFOX_MSG_RESULT",
    "RF_EVENT_AUDIO_TX_FAIL",
    "RF_EVENT_JAMMING_DETECTION_REPORT",
};

// Indexed by the first payload byte of a reset event, 0 to 5; higher causes are printed by number.
const char *const kResetCauses[] = {
    "RF_RESET_CAUSE_OS_TIMER_ERROR",       "RF_RESET_CAUSE_OS_MUTEX_ERROR",   "RF_RESET_CAUSE_RADIO_DRIVER_ERROR",
    "RF_RESET_CAUSE_ENCRYPT_DRIVER_ERROR", "RF_RESET_CAUSE_NV_STORAGE_ERROR", "RF_RESET_CAUSE_BAD_PARAM_ERROR",
};

// Indexed by the power status byte. The case numbers in sendPowerUpdate use the same numbering: 2
// is AC_CONNECTED and 7 is NO_BATTERY.
const char *const kPowerStatusNames[] = {
    "POWER_UP",  "SHUTDOWN",   "AC_CONNECTED", "AC_DISCONNECTED", "CHARGING",     "CHARGER_FAULT",
    "NTC_FAULT", "NO_BATTERY", "BAD_BATTERY",  "BATTERY_EXIST",   "FULL_BATTERY", "BATTERY_GND_FAULT",
};

// Selects the events whose payload starts with serial (4 bytes), device id, device type and token
// (2 bytes). handleRfEvent reads these offsets without a further check, so add a code here only if
// it carries that layout.
bool isTransmitFamily(uint8_t code)
{
    switch (code) {
    case RF_EVENT_TX_MSG_ACKED:
    case RF_EVENT_TX_DONE:
    case RF_EVENT_TX_TIMEOUT:
    case RF_EVENT_TX_FAIL:
    case RF_EVENT_ATTACH_SUCCESS:
    case RF_EVENT_ATTACH_FAIL:
    case RF_EVENT_TX_DATA_MSG_ACKED:
    case RF_EVENT_GTS_OPENED:
    case RF_EVENT_GTS_OPENED_FAILED:
    case RF_EVENT_GTS_CLOSED:
    case RF_EVENT_URGENT_TX_FAIL:
    case RF_EVENT_AUDIO_TX_FAIL:
        return true;
    default:
        return false;
    }
}

// The failure text serves as a format string with rc as its only argument, so it must contain
// exactly one integer conversion.
void publish(uint32_t topicId, uint16_t command, const void *data, uint32_t length, const char *failure)
{
    const int rc =
        vtlmqttc_messagePublish(vtl_getTopicName(topicId), length, RADIOD_MODULE_NAME, command, topicId, data);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, failure, rc);
    }
}

// Expects the event code in front of the payload. The two deliveries are independent: the publish
// is made even when the device queue refused the event.
void forwardEvent(const uint8_t *event, uint32_t length)
{
    const int sent = RfMdl_SendDirectlyToDevQueue(RADIOD_MODULE_NAME, RADIOD_DEV_CMD_RF_EVENT, event, length);
    if (sent != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send to Device Manager: %d", sent);
    }
    publish(TOPIC_UNITTEST_RF_MANAGER, 2, event, length, "Failed to send to Unit Test: %d");
}

void handlePowerObject(const RadioComRxObject *object)
{
    // A power report proves that the chip is running. If it comes before the power-up event, it
    // takes over that event's job and opens the radio, so the start does not depend on which
    // arrives first.
    if (!RfMdl_IsPowerUpReceived()) {
        // The flag is set before the open is triggered, so the next power report does not trigger
        // it a second time.
        RfMdl_SetPowerUpReceived();
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Power Up Status is received before Power UP event, handle Radio Open");
        RfMdl_TriggerRadioOpen();
    }
    const uint8_t *p = object->payload;
    switch (object->object) {
    case 1:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Battery level %u\r\n", p[0]);
        sendBatteryUpdate(p[0]);
        break;
    // The record holds status in byte 0, charge in 1, voltage in 2 and 3, temperature in 4,
    // current in 5 and 6, health in 7 and time to empty in 8 and 9. The 16-bit fields are copied
    // because 5 is an odd offset.
    case 4: {
        uint16_t voltage, timeToEmpty;
        int16_t current;
        std::memcpy(&voltage, p + 2, 2);
        std::memcpy(&current, p + 5, 2);
        std::memcpy(&timeToEmpty, p + 8, 2);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Battery Status: %s, Voltage = %d, StateOfCharge = %u%%, AvgTimeToEmpty = %u, Current = %d, "
                   "StateOfHealth = %u, Temperature = %d",
                   PowerStatusToString(p[0]), voltage, p[1], timeToEmpty, current, p[7], static_cast<int8_t>(p[4]));
        // A charge of 0 is not passed on, so the battery manager gets no level from such a record;
        // the status below is judged on its own.
        if (p[1] != 0) {
            sendBatteryInfoUpdate(p);
        }
        // Status 0 is POWER_UP, for which sendPowerUpdate has no command; skipping it here also
        // spares its log line.
        if (p[0] != 0) {
            sendPowerUpdate(p[0]);
        }
        break;
    }
    case 0:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Power Status %u\r\n", p[0]);
        sendPowerUpdate(p[0]);
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unexpected Power object number %u\r\n", object->object);
        break;
    }
}

} // namespace

const char *RfEventToString(uint8_t code)
{
    return code < sizeof kRfEventNames / sizeof kRfEventNames[0] ? kRfEventNames[code] : "RF_EVENT_UNKNOWN";
}

const char *PowerStatusToString(uint8_t status)
{
    return status < sizeof kPowerStatusNames / sizeof kPowerStatusNames[0] ? kPowerStatusNames[status] : "INVALID";
}

// Sorts by container first and object number second. Handled objects return from their case, while
// a break leads to the log line for unexpected objects at the end.
void RadioComObjectArrived(const RadioComRxObject *object, int /*isGet*/)
{
    switch (object->container) {
    case 1:
        if (object->object == 2) {
            OvarParser_ConsumeMessageFromRf(object->payload, object->length);
            return;
        }
        break;
    case 4:
        handleRfEvent(object);
        return;
    case 6:
        if (object->object == 0) {
            // The payload array is zero-filled past the length: the text ends.
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CC1352 print: %.*s", static_cast<int>(object->length),
                       reinterpret_cast<const char *>(object->payload));
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unknown object %i from string container\r\n", object->object);
        }
        return;
    case 8:
        handlePowerObject(object);
        return;
    case 9:
        // Payload byte 0 is the tamper id and byte 1 tells open from closed. Only the id is sent
        // as data, since the choice of command already carries the state.
        if (object->object == 3) {
            const uint8_t tamperId = object->payload[0];
            const uint8_t open = object->payload[1];
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "New tamper event : TamperId=%d tamperOpen=%d\r\n", tamperId, open);
            RfMdl_SendDirectlyToDevQueue(
                RADIOD_MODULE_NAME, open != 0 ? RADIOD_DEV_CMD_TAMPER_OPEN : RADIOD_DEV_CMD_TAMPER_CLOSE, &tamperId, 1);
            return;
        }
        break;
    default:
        break;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Unexpected object received. Container: %i, objNum: %i\r\n", object->container,
               object->object);
}

// For this container the object number is the event code itself. Transmit events share one payload
// layout and are handled first; the other codes each read the payload in their own way in the
// switch.
void handleRfEvent(const RadioComRxObject *object)
{
    const uint8_t code = object->object;
    const uint8_t *p = object->payload;
    // One byte more than the largest payload, so the code fits in front. The copy below relies on
    // the object's length staying within RADIOCOM_PAYLOAD_MAX.
    uint8_t event[1 + RADIOCOM_PAYLOAD_MAX];
    event[0] = code;
    std::memcpy(event + 1, p, object->length);
    const uint32_t eventLength = 1u + object->length;
    if (isTransmitFamily(code)) {
        uint32_t serial = 0;
        uint16_t token = 0;
        std::memcpy(&serial, p, sizeof serial);
        std::memcpy(&token, p + 6, sizeof token);
        // An id or type of 0 means no device can be named, so the log shows just the token. The
        // event is forwarded either way.
        if (p[5] == 0 || p[4] == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Rf Event %u - %s, Token 0x%X\r\n", code, RfEventToString(code), token);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Rf Event %u - %s, %s[%u], Serial 0x%02X, Token 0x%X\r\n", code,
                       RfEventToString(code), getDeviceTypeName(p[5]), p[4], serial, token);
        }
        forwardEvent(event, eventLength);
        return;
    }
    switch (code) {
    case RF_EVENT_SOURCE_SHORT_ADDRESS_MATCHING_DONE:
    case RF_EVENT_SOURCE_SHORT_ADDRESS_MATCHING_FAIL: {
        // This layout differs from the transmit events: the enable flag is in byte 3, the serial
        // in bytes 5 to 8, the device id in 9 and the type in 10.
        uint32_t serial = 0;
        std::memcpy(&serial, p + 5, sizeof serial);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Rf Event %u - %s, %s[%u], Serial 0x%02X, %s\r\n", code, RfEventToString(code),
                   getDeviceTypeName(p[10]), p[9], serial, p[3] != 0 ? "Enable" : "Disable");
        forwardEvent(event, eventLength);
        return;
    }
    case RF_EVENT_RESET: {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Rf Event %u - %s\r\n", code, RfEventToString(code));
        const uint8_t cause = p[0];
        // Cause 2 gives the radio driver name, while cause 7 lies past the table and becomes
        // "RF_RESET_CAUSE_UNKNOWN(7)".
        const std::string causeName = cause < sizeof kResetCauses / sizeof kResetCauses[0]
                                          ? kResetCauses[cause]
                                          : "RF_RESET_CAUSE_UNKNOWN(" + std::to_string(cause) + ")";
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "CC1352 encounter a fatal error that require a reset, [%s]", causeName.c_str());
        // The event is not forwarded; the reaction to a fatal chip error is the reset alone.
        RfMdl_ResetRadioChip();
        return;
    }
    case RF_EVENT_POWER_UP_INDICATION:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Rf Event %u - %s\r\n", code, RfEventToString(code));
        // A set flag means the chip had already reported itself, so this looks like a restart
        // nobody here asked for. It is logged, and the radio is opened again all the same, as a
        // restarted chip needs it.
        if (RfMdl_IsPowerUpReceived()) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL,
                       "CC1352 performed Reset - Received Power UP event without resetting Radio chip");
        }
        RfMdl_SetPowerUpReceived();
        RfMdl_TriggerRadioOpen();
        return;
    case RF_EVENT_INTERFERER_DETECTED_INDICATION:
    case RF_EVENT_INTERFERER_RESTORED_INDICATION:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Rf Event %u - %s\r\n", code, RfEventToString(code));
        handleInterfererIndication(code == RF_EVENT_INTERFERER_DETECTED_INDICATION ? 0 : 1);
        return;
    case RF_EVENT_SIGFOX_MSG_RESULT: {
        // The chip reports 0 for success, while the Sigfox manager is sent 1 for success, so the
        // value is inverted.
        const uint8_t success = p[0] == 0 ? 1 : 0;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF_EVENT_SIGFOX_MSG_RESULT isSuccess %u", success);
        publish(TOPIC_SIGFOX_MANAGER_TOPIC, 1, &success, 1, "Failed to send to Sigfox Manager: %d");
        return;
    }
    case RF_EVENT_JAMMING_DETECTION_REPORT:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Rf Event %u - %s\r\n", code, RfEventToString(code));
        JAMMING_RSSI_SYSTEM_LOG_PRINT(p);
        return;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unhandled Event: %d", code);
        return;
    }
}

// Reports only changes of state, and remembers a state only once it passes all the checks. State 0
// is detected, 1 is ended.
void handleInterfererIndication(uint8_t state)
{
    // The stored state starts as 1, so an "ended" without a reported "detected" is dropped. The
    // same happens after a detection that was held back below.
    if (state == lastInterfererState.load()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Previous Jamming Detection event was not reported, ignoring event");
        return;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr || area->jamming.jamming_radioJammingDetection == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Radio Jamming detecion is disabled, skip sending TJS");
        return;
    }
    // Only the start of interference is held back during a video transfer. The end of one that was
    // already reported still goes out, so it does not stay open at the receiver.
    if (state == 0 && area->noDBParameters._isVideoTransfering != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Radio interference is detected during Video Transfer so it is not reported");
        return;
    }
    // Stored before the two reports, so a failed publish is not tried again when the chip repeats
    // the same state.
    lastInterfererState = state;
    MESSENGER_SendTJSEvent(state, 1, 0);
    // The message has no data; command 19 or 20 alone says whether interference began or ended.
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SIGFOX_MANAGER_TOPIC), 0, RADIOD_MODULE_NAME,
                                           state == 0 ? 19 : 20, TOPIC_SIGFOX_MANAGER_TOPIC, nullptr);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish fail %d\r\n", rc);
    }
}

// Needs 61 readable bytes: the count of samples above the threshold, then the samples as signed
// bytes, so 0xA6 is printed as -90.
void JAMMING_RSSI_SYSTEM_LOG_PRINT(const uint8_t *samples)
{
    const int above = samples[0];
    // A count of 60 is still accepted, meaning that every sample was above the threshold; 61 is
    // refused and nothing is printed.
    if (above > kJammingSamples) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Wrong jammingCounter value %d, should be less than %d", above, kJammingSamples);
        return;
    }
    // Roomy enough: the heading takes about 50 characters and each of the 60 values at most 5, as
    // in ",-128", which makes some 350.
    char text[512];
    int used =
        snprintf(text, sizeof text, "Jamming Data - Above threshold: %d out of %d value:", above, kJammingSamples);
    for (int i = 0; i < kJammingSamples && used >= 0 && static_cast<size_t>(used) < sizeof text; ++i) {
        const int n = snprintf(text + used, sizeof text - static_cast<size_t>(used), "%s%d", i == 0 ? " " : ",",
                               static_cast<int8_t>(samples[1 + i]));
        // Stops before used is advanced past the buffer, which keeps the size passed to snprintf
        // from wrapping below zero. The text stays terminated, as snprintf cuts it off itself.
        if (n < 0 || static_cast<size_t>(used + n) >= sizeof text) {
            break;
        }
        used += n;
    }
    // Passed as an argument to "%s" and not as the format, so its contents are not interpreted.
    vtllog_printf_mqtt_transmission(VTLLOG_LEVEL_TRANSMISSION, "%s", text);
}

// Translates the chip's status into a command of the power manager. Several states can share one
// command, and a state without a command is not published.
void sendPowerUpdate(uint8_t status)
{
    uint16_t command;
    // Sent as filler with commands that have no argument; only command 1 replaces it, with 1 for
    // AC connected and 0 for disconnected.
    uint8_t data = 15;
    switch (status) {
    case 1:
        command = 11;
        break;
    case 2:
        command = 1;
        data = 1;
        break;
    case 3:
        command = 1;
        data = 0;
        break;
    case 4:
        command = 8;
        break;
    // The charger, NTC and battery ground faults all become command 5, so the receiver cannot tell
    // them apart; the exact status is only in the log.
    case 5:
    case 6:
    case 11:
        command = 5;
        break;
    case 7:
        command = 6;
        break;
    case 8:
        command = 7;
        break;
    case 9:
        command = 9;
        break;
    // Takes in POWER_UP (0) and FULL_BATTERY (10) as well as numbers beyond the table.
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Power status not relevant - not reporting");
        return;
    }
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_POWER_MANAGER), 1, RADIOD_MODULE_NAME, command,
                                TOPIC_POWER_MANAGER, &data) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Power topic Publish failed");
    }
}

void sendBatteryUpdate(uint8_t level)
{
    // The level is the index and the entry the command: level 0 sends 3, level 1 sends 8, and 5 or
    // more falls back to command 4.
    static const uint16_t kByLevel[] = {3, 8, 2, 9, 10};
    const uint16_t command = level < 5 ? kByLevel[level] : 4;
    const uint8_t data = 15;
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_BATT_MANAGER), 1, RADIOD_MODULE_NAME, command,
                                TOPIC_BATT_MANAGER, &data) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Publish failed");
    }
}

void sendBatteryInfoUpdate(const uint8_t *batteryRecord)
{
    const uint8_t charge = batteryRecord[1];
    // A charge up to 3 percent gives command 3, 4 to 21 gives 2, and 22 or more gives 1; so 21
    // still sends 2 and 22 sends 1.
    const uint16_t command = charge <= 3 ? 3 : charge <= 21 ? 2 : 1;
    // Byte 4 of the record is the temperature. It travels as a raw byte, so the receiver must read
    // it as signed to get values below zero.
    const uint8_t data[2] = {charge, batteryRecord[4]};
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_BATT_MANAGER), sizeof data, RADIOD_MODULE_NAME, command,
                                TOPIC_BATT_MANAGER, data) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Publish failed");
    }
}
