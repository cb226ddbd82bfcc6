// The station's settings of how the panel reports and connects: video of
// the voice line, the communication method and phone numbers, the periodic
// messages, cellular, Wi-Fi and keep-alive settings, the back-end broker and
// Sigfox, the software update, the configuration download, the service
// password and the battery bank.
//
// Passwords (Wi-Fi, APN, broker, service tool) are stored and never logged.

#include "board_seams.h"
#include "cellnetd_vtl.h"
#include "cloudlinkd_vtl.h"
#include "db_IncomingPhones.h"
#include "db_OutgoingPhones.h"
#include "db_PanelConfig.h"
#include "db_RsuParameters.h"
#include "filestored_vtl.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "periphd_vtl.h"
#include "shmem.h"
#include "shmem_cellular.h"
#include "shmem_cellularNetworks.h"
#include "shmem_mainBroker.h"
#include "shmem_panelSettings.h"
#include "shmem_reports.h"
#include "shmem_sigfox.h"
#include "shmem_status.h"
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

// Time left between the Wi-Fi answer and the event that follows it; the home router handler sleeps
// for this long on its own thread.
constexpr auto kWifiPause = std::chrono::milliseconds(150);
// Command number for the Wi-Fi manager topic. The home router handler publishes it with a short
// text as payload.
constexpr uint16_t kWifiRestart = 1;
// Command numbers for the Sigfox manager topic. The first pair follows the first digit of the
// enable request and the second pair its boot reason digit, so one request publishes one number
// from each pair.
constexpr uint16_t kSigfoxOn = 6;
constexpr uint16_t kSigfoxOff = 7;
constexpr uint16_t kSigfoxBootOn = 8;
constexpr uint16_t kSigfoxBootOff = 9;
// Published without a payload once the new keep-alive period has been stored, so the message says
// that something changed but not what.
constexpr uint16_t kSigfoxKeepAlive = 10;
constexpr uint16_t kFindVideo = FIND_VIDEO_FILE_PART_SEI_CMD;

// Asks for a new back-end connection by publishing the reconnect text. The payload length is the
// size of the array, so the terminating zero byte travels with the text. Returns true only when
// the publish call returned 0; afterBrokerChange turns false into a failed status.
bool reconnectBackEnd()
{
    static const char kReconnect[] = MQTT_CMD_TEXT_RECONNECT;
    return MESSENGER_Publish(TOPIC_MQTTCOM_TOPIC, MOD_NAME, MQTT_CMD_APP_EVENT, kReconnect, sizeof kReconnect) == 0;
}

} // namespace

// ---- video of the voice line ---------------------------------------------------------------

POSESO_HANDLER(POSESO_CMD_SEND_VIDEO_ALARM_OR_PRE_ALARM_DTMF)
{
    result.status = POSESO_STATUS_DONE;
    // The request is accepted while the voice window still has time left, or while the panel is in
    // alarm or armed after an alarm. One of the two is enough. Otherwise the handler leaves with
    // status 12 and a bad beep, and no video search is published.
    if (!(vtldb_getVoiceWindowLeftTime() > 0 || IsPanelInAlarmOrArmAfterAlarm() != 0)) {
        result.status = 12;
        MESSENGER_SendIndication(FRONTD_INDICATION_BAD_BEEP);
        return;
    }
    const std::string sei(arguments, 4);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Receive DTMF 21 SEI =  %s", sei.c_str());
    // The request has a fixed size of 24 bytes. The four characters fill its start and the other
    // 20 bytes stay zero, so the characters are also followed by a terminator.
    uint8_t request[24] = {};
    std::memcpy(request, sei.data(), 4);
    if (MESSENGER_Publish(TOPIC_DEVICE_MANAGER, "V1 Processing", kFindVideo, request, sizeof request) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Publish failed\n");
    }
    MESSENGER_SendIndication(FRONTD_INDICATION_GOOD_BEEP);
}

POSESO_HANDLER(POSESO_CMD_SEND_FAILED_VIDEO_ALARM_OR_PRE_ALARM)
{
    result.status = POSESO_STATUS_DONE;
    if (isDtmf(source)) {
        MESSENGER_SendIndication(FRONTD_INDICATION_GOOD_BEEP);
    }
    // The arguments are two fields of two digits, device first and then video index. A zero in
    // either field is replaced by 255: "0005" asks for device 255 and index 5, and "0300" for
    // device 3 and index 255.
    uint32_t device = field(arguments, 0, 2);
    uint32_t index = field(arguments, 2, 2);
    // 255 lies outside what two digits can express, so it cannot be confused with a number the
    // station typed, and it still fits the single byte sent below.
    device = device == 0 ? 255 : device;
    index = index == 0 ? 255 : index;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "POSESO_CMD_SEND_FAILED_VIDEO_ALARM_OR_PRE_ALARM deviceId [%d] lastVideoIndex [%d]",
               static_cast<int>(device), static_cast<int>(index));
    const uint8_t data[2] = {static_cast<uint8_t>(device), static_cast<uint8_t>(index)};
    if (MESSENGER_Publish(TOPIC_DEVICE_MANAGER, "", PERIPHD_GET_SPECIFIC_VIDEO, data, sizeof data) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Publish failed\n");
    }
}

namespace {

// Shared by the two handlers below. The command goes out without a payload, so it names no device.
// The result of the publish is logged here and not returned, so the callers' status does not
// depend on it.
void findRecentVideo()
{
    if (MESSENGER_Publish(TOPIC_DEVICE_MANAGER, MOD_NAME, PERIPHD_FIND_VIDEO_DETECTION_ALL, nullptr, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Publish failed\n");
    }
}

} // namespace

POSESO_HANDLER(POSESO_CMD_RECENT_VIDEO_DETECTIONS_REQUSET_ALL_DEVICES)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN: POSESO_CMD_RECENT_VIDEO_DETECTIONS_REQUSET_ALL_DEVICES");
    if (isDtmf(source)) {
        MESSENGER_SendIndication(FRONTD_INDICATION_GOOD_BEEP);
    }
    findRecentVideo();
    result.status = POSESO_STATUS_DONE;
}

POSESO_HANDLER(POSESO_CMD_RECENT_VIDEO_DETECTIONS_REQUSET_ALL_DEVICES_AND_TAKE)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "IN: POSESO_CMD_RECENT_VIDEO_DETECTIONS_REQUSET_ALL_DEVICES_AND_TAKE");
    findRecentVideo();
    if (isDtmf(source)) {
        MESSENGER_SendIndication(FRONTD_INDICATION_GOOD_BEEP);
    }
    result.status = POSESO_STATUS_DONE;
}

// ---- communication method, phone numbers, periodic messages ----------------------------------

POSESO_HANDLER(POSESO_CMD_COMMUNICATION_METHOD)
{
    result.status = POSESO_STATUS_DONE;
    // Checked ahead of the choice digit, so even a plain query is refused when there is no shared
    // memory.
    if (vtldb_getSharedMemory() == nullptr) {
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    // The station's digits 1 to 3 select from this table with an offset of one: 1 gives NTS, 2
    // gives ITS and 3 gives CCS. The order of the entries is therefore part of the protocol, and a
    // reordering would change what each digit does.
    static const uint8_t kMethods[] = {MESSENGER_COMM_METHOD_NTS, MESSENGER_COMM_METHOD_ITS, MESSENGER_COMM_METHOD_CCS};
    const uint32_t choice = field(arguments, 0, 1);
    // Digit 0 changes nothing. It requests the event with the current setting, and the status
    // stays done.
    if (choice == 0) {
        MESSENGER_SendISCEvent(session);
    } else if (choice <= 3) {
        // This call reports failure with 0, the reverse of the vtldb update calls in the other
        // handlers, where 0 means success. Keep the comparison as it is when copying code between
        // them.
        if (MESSENGER_changeCommunicationMethod(kMethods[choice - 1]) == 0) {
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
        notifyChange();
    } else {
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    }
}

POSESO_HANDLER(POSESO_CMD_CODE_FOR_CHANGE_STATUS_OF_TRANSMISSION_OF_NTS_TO_TEST)
{
    result.status = POSESO_STATUS_DONE;
    // The code matters only while the panel is in ITS; a match then moves it to CCS. In another
    // method the digits are not looked at, nothing changes and the status stays done.
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        result.status = POSESO_STATUS_REFUSED;
    } else if (shm->panelParameters.panel_config_communicationMethod == MESSENGER_COMM_METHOD_ITS) {
        // The digit test runs first, so a non-digit cannot reach the numeric comparison. The
        // comparison is by value, so leading zeros do not count: "0042" matches a stored code of
        // 42.
        if (!allDigits(arguments, 4) || field(arguments, 0, 4) != shm->otherParameters.panel_installationRandomCode) {
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        } else if (MESSENGER_changeCommunicationMethod(MESSENGER_COMM_METHOD_CCS) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to change to CCS mode");
            result.status = POSESO_STATUS_REFUSED;
        }
    }
    // Reached on each path, including missing shared memory and a wrong code, so the
    // acknowledgement carries the final status.
    dtmfAck(source, result.status);
}

namespace {

// Turns a decimal phone text into a number for the log and event calls. Nine digits give at most
// 999999999, which fits 32 bits. An empty text gives 0, which the handlers below take as no
// number. Leading zeros are lost: "012345678" becomes 12345678, so the text itself is what gets
// stored.
uint32_t phoneValue(const char *number)
{
    return static_cast<uint32_t>(std::strtoul(number, nullptr, 10));
}

} // namespace

// Twelve characters: one action digit, two slot digits and nine phone digits. Action 0 reports, 1
// stores and 3 deletes; 2 passes the first check but is turned down in the switch.
POSESO_HANDLER(POSESO_CMD_CONFIG_INCOMING_PHONE)
{
    // The status starts as invalid so that each early return for a bad argument leaves with the
    // right answer. It becomes done only at the end, after the chosen action went through.
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const uint32_t action = field(arguments, 0, 1);
    const uint32_t slot = field(arguments, 1, 2);
    const std::string number(arguments + 3, 9);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "\n\rAction request:    %d, \n\rNumber*:           %d, \n\rPhone number:      %s, \n\r",
               static_cast<int>(action), static_cast<int>(slot), number.c_str());
    if (action > 3) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported action demand ");
        return;
    }
    // Slots 1 to 10 are valid for the actions, while 99 stands for the whole list and is accepted
    // only with action 0. This also keeps the array index further down between 0 and 9.
    if (slot == 0 || (slot > 10 && slot != 99) || (slot == 99 && action != 0)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESO P5: Received invalid parameters. number: %d, action: %d",
                   static_cast<int>(slot), static_cast<int>(action));
        return;
    }
    // All nine digits are required whatever the action is, so a report or a delete must fill the
    // field too, for example with zeros.
    if (!allDigits(number.c_str(), 9)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESO P5: Out of range phone number: %s", number.c_str());
        return;
    }
    const uint32_t value = phoneValue(number.c_str());
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    switch (action) {
    case 1:
        // A number of all zeros means leave the stored one alone. The event below is still sent,
        // with value 0, and the request counts as done.
        if (value == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "POSESO P5: Do not change phone number (phone number received: %s)",
                       number.c_str());
        } else {
            if (vtldb_updateIncomingCalls(static_cast<uint8_t>(slot), number.c_str(), 1) != 0) {
                result.status = POSESO_STATUS_FAILED;
                return;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_2_ADD IN");
            notifyChange();
        }
        MESSENGER_SendPCIEvent(2, 1, slot, value, session);
        break;
    case 3:
        // A delete is an update with an empty text. An empty text reads back as 0 through
        // phoneValue, which is how the report below recognises a free slot.
        if (vtldb_updateIncomingCalls(static_cast<uint8_t>(slot), "", 3) != 0) {
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        notifyChange();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_2_DELETE: %s", "");
        MESSENGER_SendPCIEvent(2, 3, slot, value, session);
        break;
    case 2:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESO P5: Invalid action: %d", static_cast<int>(action));
        return;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_2_CONSULT");
        // Slot 99 walks from 1 to 10, and another slot makes both bounds equal, so slot 4 runs
        // once with n = 4.
        for (uint32_t n = slot == 99 ? 1 : slot; n <= (slot == 99 ? 10u : slot); ++n) {
            // Incoming slots 1 to 10 sit at indexes 0 to 9, hence the minus one. The outgoing
            // handler below uses the slot number itself as the index.
            const uint32_t stored = phoneValue(shm->incomingPhones[n - 1].incomingphones_number);
            // Free slots are left out of the full list, but a slot asked for by number is reported
            // even when it is empty, with value 0, so that the station gets an event for it.
            if (slot != 99 || stored != 0) {
                MESSENGER_SendPCIEvent(2, 0, n, stored, session);
            }
        }
        break;
    }
    result.status = POSESO_STATUS_DONE;
}

// The arguments have the same layout as for incoming phones, with two differences: action 2 is
// accepted and stores like action 1, and slot 0 with action 1 asks the panel to choose a free slot
// itself.
POSESO_HANDLER(POSESO_CMD_CONFIG_OUTGOING_PHONE)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const uint32_t action = field(arguments, 0, 1);
    uint32_t slot = field(arguments, 1, 2);
    const std::string number(arguments + 3, 9);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "\n\rAction request:    %d, \n\rNumber:            %d, \n\rPhone number:      %s, \n\r",
               static_cast<int>(action), static_cast<int>(slot), number.c_str());
    if (action > 3) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported action demand ");
        return;
    }
    // Slot 0 has a meaning only together with action 1; with the other actions it is invalid. As
    // before, 99 is accepted only for a report.
    if ((slot == 0 && action != 1) || (slot > 10 && slot != 99) || (slot == 99 && action != 0)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESO P6: Received invalid parameters. number: %d, action: %d",
                   static_cast<int>(slot), static_cast<int>(action));
        return;
    }
    if (!allDigits(number.c_str(), 9)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESO P6: Out of range phone number: %s", number.c_str());
        return;
    }
    const uint32_t value = phoneValue(number.c_str());
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // Reads a stored number by slot, with the slot number as the index and no offset, in line with
    // the free slot search below.
    auto stored = [shm](uint32_t n) { return phoneValue(shm->outgoingPhones[n].outgoingphones_number); };
    // Handled apart from the changes because it alone accepts slot 99. After this return the slot
    // is 0 to 10, and 0 only for a store that still needs a slot.
    if (action == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_2_CONSULT");
        for (uint32_t n = slot == 99 ? 1 : slot; n <= (slot == 99 ? 10u : slot); ++n) {
            if (slot != 99 || stored(n) != 0) {
                MESSENGER_SendPCOEvent(2, 0, n, stored(n), session);
            }
        }
        result.status = POSESO_STATUS_DONE;
        return;
    }
    if (action == 1 && slot == 0) {
        // The search begins at slot 3, so slots 1 and 2 are not handed out automatically and must
        // be named by the station. The loop ends as soon as slot is no longer 0: with 3 and 4 in
        // use and 5 empty, slot becomes 5 and the loop stops.
        for (uint32_t n = 3; n <= 10 && slot == 0; ++n) {
            // A slot counts as free when its text is empty, which is a stricter test than the
            // value 0 used for the report: a stored "000000000" still occupies its slot here.
            if (shm->outgoingPhones[n].outgoingphones_number[0] == '\0') {
                slot = n;
            }
        }
        if (slot == 0) {
            // No free slot: nothing is stored, and no answer names slot 0.
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "POSESO P6: no free outgoing phone slot");
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
    }
    if (action == 3) {
        if (vtldb_updateOutgoingCalls(static_cast<uint8_t>(slot), "", 3) != 0) {
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        notifyChange();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_2_DELETE: %s", "");
        MESSENGER_SendPCOEvent(2, 3, slot, value, session);
        result.status = POSESO_STATUS_DONE;
        return;
    }
    // As for incoming phones, all zeros keep the stored number and the event is sent all the same.
    // If slot 0 was requested, the event then names the free slot that was found.
    if (value == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "POSESO P6: Do not change phone number (phone number received: %s)",
                   number.c_str());
    } else {
        if (vtldb_updateOutgoingCalls(static_cast<uint8_t>(slot), number.c_str(), 2) != 0) {
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        notifyChange();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "E_PROGRAM_INFO_ACTION_2_MODIFY IN");
    }
    // The event repeats the station's action digit but carries the slot after the search, so the
    // station learns from it where its number went.
    MESSENGER_SendPCOEvent(2, action, slot, value, session);
    result.status = POSESO_STATUS_DONE;
}

POSESO_HANDLER(POSESO_CMD_SIM_NUMBER)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const std::string number(arguments, 10);
    // Ten zeros are a query: the current number is reported and nothing is stored, so this value
    // cannot be used as a SIM number.
    if (number == "0000000000") {
        MESSENGER_SendPCSEvent(session);
        result.status = POSESO_STATUS_DONE;
        return;
    }
    for (size_t i = 0; i < number.size(); ++i) {
        // The cast matters because isdigit has undefined behaviour for negative values, and a
        // plain char above 127 can be negative.
        if (!std::isdigit(static_cast<unsigned char>(number[i]))) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not a valid PS : args->ps_ca.simPhoneNumber[%d] = [%c.]",
                       static_cast<int>(i), number[i]);
            return;
        }
    }
    if (vtldb_programSimPhoneNumber(number.c_str()) != 0) {
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    result.status = POSESO_STATUS_DONE;
    // The message has no payload, so the number has to be in the store before it goes out. A
    // failed publish is logged and the status stays done, as the number itself was stored.
    if (MESSENGER_Publish(TOPIC_LTE_NET_TOPIC, MOD_NAME, LTE_NET_CMD_SIM_NUMBER_CHANGED, nullptr, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
    }
    MESSENGER_SendPCSEvent(session);
    notifyChange();
}

POSESO_HANDLER(POSESO_CMD_CONFIG_PERIODIC_MESSAGE)
{
    result.status = POSESO_STATUS_DONE;
    // The first six digits are read twice, once as a single number to detect the special values
    // and once as days, hours and minutes. "011230" gives timer 11230 and the parts 1 day, 12
    // hours, 30 minutes.
    const uint32_t timer = field(arguments, 0, 6);
    uint32_t days = field(arguments, 0, 2);
    uint32_t hours = field(arguments, 2, 2);
    uint32_t minutes = field(arguments, 4, 2);
    const uint32_t retries = field(arguments, 6, 1);
    const uint32_t delay = field(arguments, 7, 2);
    // A timer of 000000 is a query: the rest of the arguments is ignored, nothing is stored, and
    // the handler goes on to the answer and the event.
    if (timer != 0) {
        const shared_memory_s *shm = area(result, "Failed to access shared memory");
        if (shm == nullptr) {
            return;
        }
        // Checked for the special timer value as well, because that request stores these two
        // numbers too. The highest accepted values are 8 retries and a delay of 98 hours.
        if (retries > 8 || delay > 98) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "Invalid periodic test retries configuration: num_of_retries:%u, delay_between_retries_h:%u",
                       retries, delay);
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        // 999999 keeps the stored period and changes only the retries and the delay. The test must
        // come before the range check, which would turn down 99 hours. The three parts are filled
        // from shared memory because the update call writes period and retries together.
        if (timer == 999999) {
            days = shm->periodic.periodic_periodicTestPeriod_days;
            hours = shm->periodic.periodic_periodicTestPeriod_hours;
            minutes = shm->periodic.periodic_periodicTestPeriod_minutes;
        } else if (hours > 23 || minutes > 59 || days > 31) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid periodic timer range: dd:%u, hh:%u, mm:%u", days, hours, minutes);
            result.status = POSESO_STATUS_INVALID_ARGUMENTS;
            return;
        }
        if (vtldb_updatePeriodicTestParams(static_cast<uint8_t>(days), static_cast<uint8_t>(hours),
                                           static_cast<uint8_t>(minutes), static_cast<uint8_t>(retries),
                                           static_cast<uint8_t>(delay)) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FAILED TO UPDATE SHARED MEMORY/DB");
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        notifyChange();
        // The change message is left out for 999999, since the period is then the same as before.
        if (timer != 999999 &&
            MESSENGER_Publish(TOPIC_UPKEEPD, MOD_NAME, UPKEEPD_PERIODIC_TEST_CHANGED, nullptr, 0) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FAILED TO UPDATE TIMER");
            result.status = POSESO_STATUS_FAILED;
            return;
        }
    }
    // The answer goes out first and the event with the settings after it. The status set next
    // marks the request as answered by the handler itself.
    sendNonConcatenatedUSM(session);
    result.status = POSESO_STATUS_OWN_ANSWER;
    MESSENGER_SendIPTEvent(session);
}

POSESO_HANDLER(POSESO_CMD_CONFIG_PERIODIC_ITR_MSG)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const uint32_t action = field(arguments, 0, 1);
    // The six digits after the action are read as one number and as three parts, as in the
    // periodic test handler. Here one number serves to detect 000000, which means leave the timer
    // as it is.
    const uint32_t timer = field(arguments, 1, 6);
    const uint32_t days = field(arguments, 1, 2);
    const uint32_t hours = field(arguments, 3, 2);
    const uint32_t minutes = field(arguments, 5, 2);
    if (hours > 23 || minutes > 59 || days > 31) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid periodic timer range: dd:%hhu, hh:%hhu, mm:%hhu",
                   static_cast<unsigned char>(days), static_cast<unsigned char>(hours),
                   static_cast<unsigned char>(minutes));
        return;
    }
    if (action > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid action parameter value: %hhu (Periodic ITR config)",
                   static_cast<unsigned char>(action));
        return;
    }
    const shared_memory_s *shm = area(result, "Failed to access shared memory");
    if (shm == nullptr) {
        return;
    }
    // Nothing is written when no timer is given and the flag already has the requested value. With
    // the flag at 1, "1000000" changes nothing, "0000000" stores only the flag, and "1010000"
    // stores the flag again and a timer of one day.
    if (timer == 0 && shm->periodic.periodic_periodicItr_isEnabled == action) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Periodic ITR configuration unchanged from current, no action required.");
    } else {
        if (vtldb_enablePeriodicItr(static_cast<uint8_t>(action)) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to update shared memory (Periodic ITR)");
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Updated periodic ITR to %s", action != 0 ? "Enabled" : "Disabled");
        if (timer != 0) {
            if (vtldb_updatePeriodicItrTimer(static_cast<uint8_t>(days), static_cast<uint8_t>(hours),
                                             static_cast<uint8_t>(minutes)) != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to update shared memory (Periodic ITR)");
                result.status = POSESO_STATUS_FAILED;
                return;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Updated periodic ITR timer: dd=%hhu, hh=%hhu mm=%hhu",
                       static_cast<unsigned char>(days), static_cast<unsigned char>(hours),
                       static_cast<unsigned char>(minutes));
        }
        notifyChange();
        // Sent after the flag and the timer are both stored, as it carries no values itself. A
        // failure here is logged and the station still gets its answer.
        if (MESSENGER_Publish(TOPIC_UPKEEPD, MOD_NAME, UPKEEPD_ITR_CHANGED, nullptr, 0) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to notify System Manager of ITR timer update");
        }
    }
    sendNonConcatenatedUSM(session);
    result.status = POSESO_STATUS_OWN_ANSWER;
    // The technical report follows the answer and uses the unsolicited session, not the one of the
    // request. It is sent even if the settings were already as requested.
    transmitTechnicalInfo(99, 99, POSESE_UNSOLICITED_SESSION);
}

POSESO_HANDLER(POSESO_CMD_PROGRAM_COMM_STATUS_PERIODIC_MSG)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[IN]");
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // Eight characters: enable, five digits of period, reset and send now. All four parts are
    // checked before anything is changed, so a bad last character cannot leave a half-applied
    // request.
    const char enable = arguments[0];
    const char reset = arguments[6];
    const char now = arguments[7];
    // 0 switches the message off, 1 switches it on and 9 keeps the stored state.
    if (enable != '0' && enable != '1' && enable != '9') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "ERROR: PM poseso - Invalid argument. args->pm_ca.enable = '%c' (accepted values are: 0, 1, 9).\n",
                   enable);
        return;
    }
    if (!allDigits(arguments + 1, 5)) {
        VTLLOG_EXT(
            VTLLOG_LEVEL_ERROR,
            "ERROR: PM poseso - Invalid argument. args->pm_ca.periodBetweenMessages = '%s' (accepted values are: "
            "00000-99999).\n",
            std::string(arguments + 1, 5).c_str());
        return;
    }
    if (reset != '0' && reset != '1') {
        VTLLOG_EXT(
            VTLLOG_LEVEL_ERROR,
            "ERROR: PM poseso - Invalid argument. args->pm_ca.resetCounters = '%c' (accepted values are: 0, 1).\n",
            reset);
        return;
    }
    if (now != '0' && now != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "ERROR: PM poseso - Invalid argument. args->pm_ca.sendImmediateMessage = '%c' (accepted values are: "
                   "0, 1).\n",
                   now);
        return;
    }
    result.status = POSESO_STATUS_DONE;
    const uint8_t enabled =
        enable == '9' ? shm->periodic.periodic_periodicCommunicationStatus_statusEnabled : (enable == '1' ? 1 : 0);
    uint32_t period = field(arguments, 1, 5);
    // A period of 00000 keeps the stored one, just as 9 keeps the enabled flag. "90000001"
    // therefore leaves both settings alone, resets no counters and sends one message at once.
    period = period == 0 ? shm->periodic.periodic_periodicCommunicationStatus_statusPeriod : period;
    // The reset writes one full set of zeros; the array length must match the number of counters
    // in a set.
    if (reset == '1') {
        const uint16_t zero[MODEM_STATISTICS_PER_SET] = {};
        vtldb_ModifyModemStatistics(zero, 0);
    }
    if (vtldb_programCommStatusPeriodicMsg(enabled, period, reset == '1' ? 1 : 0) != 0) {
        result.status = POSESO_STATUS_FAILED;
    }
    if (now == '1') {
        MESSENGER_SendIMHEvent(POSESE_UNSOLICITED_SESSION);
    }
    notifyChange();
    // The same send now choice also goes to upkeepd as a one-byte payload, so its timer restart
    // can take it into account.
    const uint8_t sendNow = now == '1' ? 1 : 0;
    if (MESSENGER_Publish(TOPIC_UPKEEPD, MOD_NAME, UPKEEPD_IMH_RESTART, &sendNow, 1) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to notify System Manager of IMH timer update");
        result.status = POSESO_STATUS_FAILED;
    }
}

// ---- cellular, Wi-Fi, keep-alive --------------------------------------------------------------

POSESO_HANDLER(POSESO_CMD_CONFIG_VALUE_RPLMN)
{
    const char action = arguments[0];
    const char state = arguments[1];
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    // Action 1 stores the state and 0 asks for it. The state character is checked for a query too,
    // so it has to be 0 or 1 even though a query does not use it.
    if (action != '0' && action != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid parameter action [%c] for poseseo AF", action);
        return;
    }
    if (state != '0' && state != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid parameter state [%c] for poseseo AF", state);
        return;
    }
    if (action == '1') {
        const bool stored = vtldb_updateConnectToLastConnectedCellularOperator(state != '0' ? 1 : 0) == 0;
        notifyChange();
        if (!stored) {
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        result.status = POSESO_STATUS_OWN_ANSWER;
        // The answer and its pause come before the event, and the order is the same for the query
        // below. After a store the event carries the requested state, while a query reads it from
        // the database.
        answerThenPause(session);
        MESSENGER_SendAFFEvent(state != '0' ? 1 : 0, session);
        return;
    }
    result.status = POSESO_STATUS_OWN_ANSWER;
    answerThenPause(session);
    MESSENGER_SendAFFEvent(vtldb_isConnectToLastConnectedCellularOperator(), session);
}

POSESO_HANDLER(POSESO_CMD_MODEM_SCANNING)
{
    const char action = arguments[0];
    const char state = arguments[1];
    const uint32_t period = field(arguments, 2, 2);
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    if (action != '0' && action != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid parameter action [%c] for poseseo MS", action);
        return;
    }
    if (state != '0' && state != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid parameter state [%c] for poseseo MS", state);
        return;
    }
    // The period is checked even when the state is 0 and the digits will not be used.
    if (period > 30) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Invalid parameter scanning_period [%d] for poseseo MS (allowed values: 00 - 30)",
                   static_cast<int>(period));
        return;
    }
    // There is no separate on and off flag in this call: state 0 is stored as period 0, so the
    // digits "0015" store 0 and not 15.
    if (vtldb_updateReportSeenCellularNetworksPeriodic(static_cast<uint8_t>(state == '0' ? 0 : period)) != 0) {
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    result.status = POSESO_STATUS_OWN_ANSWER;
    answerDone(session);
    // The message has no payload and comes after the store. A failed publish is logged only,
    // because the station already has its answer.
    if (MESSENGER_Publish(TOPIC_LTE_NET_TOPIC, MOD_NAME, LTE_NET_CMD_SEEN_NETWORKS_PERIOD, nullptr, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
    }
    notifyChange();
}

POSESO_HANDLER(POSESO_CMD_PROGRAM_GSM_JAMMING_DETECTION)
{
    result.status = POSESO_STATUS_DONE;
    // The shared memory is not read in this handler; the call only serves to stop early when it is
    // unavailable.
    if (area(result) == nullptr) {
        return;
    }
    const char radio = arguments[0];
    const char cellular = arguments[1];
    if ((radio != '0' && radio != '1') || (cellular != '0' && cellular != '1')) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "ERROR: PJ poseso - Invalid argument. args->pj_ca.enable = '%c%c' (accepted values are: 00, 01, "
                   "10, 11).\n",
                   radio, cellular);
        // Refused with its status: an invalid request is answered too.
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    // Only the cellular digit is applied through this call, while both digits are stored. Applying
    // comes first, so a setting that was not accepted does not reach the database.
    if (SetGSMJammingDetection(cellular == '1' ? 1 : 0) != JAMM_RESULT_OK) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error with SetGSMJammingDetection()");
    } else if (vtldb_programProgramGsmJammingDetection(radio == '1' ? 1 : 0, cellular == '1' ? 1 : 0) != 0) {
        result.status = POSESO_STATUS_FAILED;
    } else {
        notifyChange();
    }
    // Sent after each valid request, whatever the outcome of the two calls above.
    MESSENGER_SendPJDEvent(session);
}

POSESO_HANDLER(POSESO_CMD_SET_APNS)
{
    // 72 characters: action, type, 30 of name, 28 of user and 12 of password. Action 1 stores and
    // then reads back, action 0 only reads back; type 1 is the VoLTE entry and 2 the SOS entry.
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const char action = arguments[0];
    const char type = arguments[1];
    if (action != '0' && action != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "VA Poseso - Invalid argument: action = '%c' (accepted values are: 0, 1).\n",
                   action);
        return;
    }
    if (type != '1' && type != '2') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "VA Poseso - Invalid argument: apn_type[ = '%c' (accepted values are: 1, 2).\n",
                   type);
        return;
    }
    bool changed = false;
    if (action == '1') {
        std::string name = trimmedText(arguments + 2, 30);
        std::string user = trimmedText(arguments + 32, 28);
        std::string password = trimmedText(arguments + 60, 12);
        const uint32_t rc = type == '1' ? vtldb_Modify_VoLTE_Apn(name.c_str(), user.c_str(), password.c_str())
                                        : vtldb_Modify_SOS_Apn(name.c_str(), user.c_str(), password.c_str());
        // The local copy of the password is overwritten right after the call and before the result
        // is tested, so the failure path does not skip it.
        std::fill(password.begin(), password.end(), '\0');
        if (rc != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to modify values in the database");
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        notifyChange();
        changed = true;
    }
    const shared_memory_s *shm = area(result, "Failed to get shmem");
    if (shm == nullptr) {
        return;
    }
    // Taken from shared memory and not from the arguments, so the event reports the stored entry
    // for both actions.
    const apnEntry_s &entry = type == '1' ? shm->gprsApns.VoLTE : shm->gprsApns.SOS;
    // The limits are one above the field widths: 30, 28 and 12 characters pass and one more fails.
    // Without this test the formatting below would silently cut a longer text and report a wrong
    // entry. The bounded length also copes with an array that has no terminator.
    if (strnlen(entry.apn, sizeof entry.apn) >= 31 || strnlen(entry.userName, sizeof entry.userName) >= 29 ||
        strnlen(entry.password, sizeof entry.password) >= 13) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, type == '1' ? "Failed to read values from database.Incorrect size stored in the "
                                                     "database for VOLTE apn"
                                                   : "Failed to read values from database.Incorrect size stored in the "
                                                     "database for SOS apn");
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    char name[31], user[29], password[13];
    // Each field is padded on the right with spaces to its fixed width and fills its buffer
    // together with the terminator. "internet" becomes 8 letters and 22 spaces.
    std::snprintf(name, sizeof name, "%-30.30s", entry.apn);
    std::snprintf(user, sizeof user, "%-28.28s", entry.userName);
    std::snprintf(password, sizeof password, "%-12.12s", entry.password);
    MESSENGER_SendVAPEvent(action - '0', type - '0', name, user, password, session);
    std::memset(password, 0, sizeof password);
    // Published only after a store; a query leaves the cellular side alone.
    if (changed && MESSENGER_Publish(TOPIC_LTE_NET_TOPIC, MOD_NAME, LTE_NET_CMD_APN_CHANGED, nullptr, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
    }
    result.status = POSESO_STATUS_DONE;
}

POSESO_HANDLER(POSESO_CMD_PROGRAM_PERIODIC_PING_PERIODICITY)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    if (area(result) == nullptr) {
        return;
    }
    const char action = arguments[0];
    const char kind = arguments[1];
    if (action != '0' && action != '2') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "ERROR: PZ poseso - Invalid argument. args->pz_ca.action = '%c' (accepted values are: 0, 2).\n",
                   action);
        return;
    }
    if (kind != '0' && kind != '1' && kind != '3' && kind != '4') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "ERROR: PZ poseso - Invalid argument. args->pz_ca.deviceType = '%c' (accepted values are: 0, 1, 3, "
                   "4).\n",
                   kind);
        return;
    }
    // The twelve digits are required for a query as well, although it does not use them.
    if (!allDigits(arguments + 2, 12)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "ERROR: PM poseso - Invalid argument. args->pz_ca.stunParams = '%s' (accepted values are: "
                   "000000000000-99999999999).\n",
                   std::string(arguments + 2, 12).c_str());
        return;
    }
    result.status = POSESO_STATUS_DONE;
    if (action == '2') {
        // Three intervals of four digits each. 9999 means keep this one, which is passed on as a
        // false flag next to the value: "003099990060" sets the first to 30, keeps the second and
        // sets the third to 60.
        const uint16_t i1 = static_cast<uint16_t>(field(arguments, 2, 4));
        const uint16_t i2 = static_cast<uint16_t>(field(arguments, 6, 4));
        const uint16_t i3 = static_cast<uint16_t>(field(arguments, 10, 4));
        // Kind 4 has a call of its own, which takes the second and third interval without flags
        // and the kind as a character. The other kinds are passed as a number from 0 to 3 with all
        // three intervals.
        const uint32_t rc = kind == '4'
                                ? vtldb_programStunKeepAliveMQTTPeriodicity('4', i2, i3)
                                : vtldb_programPeriodicPingPeriodicity(static_cast<uint8_t>(kind - '0'), i1 != 9999, i1,
                                                                       i2 != 9999, i2, i3 != 9999, i3);
        if (rc != 0) {
            // The store failed: nothing to claim, the station hears it.
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to store the keep-alive intervals");
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        notifyChange();
    }
    result.status = POSESO_STATUS_OWN_ANSWER;
    answerDone(session);
    MESSENGER_SendIPZEvent(kind, session);
}

POSESO_HANDLER(POSESO_CMD_PROGRAM_HOME_ROUTER)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    // Work on a copy of the stored settings, because the update call takes a whole record while a
    // request carries only part of it. What the request does not mention keeps its stored value.
    wifi_s record = shm->wifi;
    const char action = arguments[0];
    const char station = arguments[1];
    // The encryption digit sits behind a text field of 64 characters that starts at 2. The field
    // has this width for both actions, though an SSID uses only its first 32 characters.
    const char encryption = arguments[66];
    if (action < '0' || action > '3') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "W1 Poseso - Invalid argument: action = '%c' (accepted values are: 0 to 3).\n",
                   action);
        return;
    }
    // Actions 1 and 3 change settings, 0 and 2 go straight to the answer and the event. SSID and
    // passphrase share the same place in the arguments, so setting both takes two requests: 1 for
    // the SSID and 3 for the passphrase.
    if (action == '1' || action == '3') {
        if (station != '0' && station != '1') {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "W1 Poseso - Invalid argument: station_on_off = '%c' (accepted values are: 0, 1).\n", station);
            return;
        }
        if (encryption != '0' && encryption != '3') {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "W1 Poseso - Invalid argument: encryption = '%c' (accepted values are: 0 or 3).\n", encryption);
            return;
        }
        record.wifi_enableWifi = station == '1' ? 1 : 0;
        record.wifi_homeRouter_encryptionType = static_cast<uint32_t>(encryption - '0');
        if (action == '1') {
            const std::string ssid = trimmedText(arguments + 2, 32);
            if (!vtlutils_isStringIsStandardAscii(ssid.c_str())) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                           "W1 Poseso - Invalid argument: SSID=\"%s\" contains non-standard ASCII characters",
                           ssid.c_str());
                return;
            }
            // Clearing the array first removes the tail of a longer old name, and copying at most
            // its size minus one leaves a terminator in place. The passphrase below is handled the
            // same way.
            std::memset(record.wifi_homeRouter_ssid, 0, sizeof record.wifi_homeRouter_ssid);
            std::memcpy(record.wifi_homeRouter_ssid, ssid.data(),
                        std::min(ssid.size(), sizeof record.wifi_homeRouter_ssid - 1));
            // With encryption 0 the old passphrase is replaced by spaces. With 3 it is kept, so
            // that an SSID can be changed without sending the passphrase again.
            if (encryption == '0') {
                std::memset(record.wifi_homeRouter_password, 0, sizeof record.wifi_homeRouter_password);
                std::memset(record.wifi_homeRouter_password, ' ',
                            std::min<size_t>(64, sizeof record.wifi_homeRouter_password - 1));
            }
        } else {
            // Action 3 exists to set a passphrase, so it makes sense only with encryption 3. The
            // fields changed so far are in the local copy, so returning here stores nothing.
            if (encryption != '3') {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "W1 Poseso - Invalid encryption : passphrase only with AUTO_WPA2_WPA3");
                return;
            }
            std::string passphrase = trimmedText(arguments + 2, 64);
            std::memset(record.wifi_homeRouter_password, 0, sizeof record.wifi_homeRouter_password);
            std::memcpy(record.wifi_homeRouter_password, passphrase.data(),
                        std::min(passphrase.size(), sizeof record.wifi_homeRouter_password - 1));
            std::fill(passphrase.begin(), passphrase.end(), '\0');
        }
        const uint32_t rc = vtldb_updateWifiParameters(&record, 1);
        // The copy holds a passphrase for action 1 too, taken from shared memory, so it is cleared
        // in both cases and before the result is tested.
        std::memset(record.wifi_homeRouter_password, 0, sizeof record.wifi_homeRouter_password);
        if (rc != 0) {
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        notifyChange();
        static const char kRestart[] = "restart_cmd";
        if (MESSENGER_Publish(TOPIC_WIFI_MANAGER_TOPIC, MOD_NAME, kWifiRestart, kRestart, sizeof kRestart) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
        }
    }
    result.status = POSESO_STATUS_OWN_ANSWER;
    answerDone(session);
    // Keeps the event from following directly on the answer. The handler blocks for this time,
    // also for a query.
    std::this_thread::sleep_for(kWifiPause);
    MESSENGER_SendWISEvent(static_cast<uint32_t>(action - '0'), session);
}

// ---- back-end broker and Sigfox -----------------------------------------------------------------

namespace {

// Common check for the M1 to M4 handlers: action 0 reports and 1 stores. The name is used only in
// the log line. The status is left to the caller, which has set it to invalid beforehand.
bool actionOk(const char *name, char action)
{
    if (action != '0' && action != '1') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s Poseso - Invalid argument: action = '%c' (accepted values are: 0, 1).\n",
                   name, action);
        return false;
    }
    return true;
}

// After a stored broker change: notice and reconnection; false (17, no
// answer) when cloudlinkd could not be told.
bool afterBrokerChange(PosesoResult &result)
{
    // The notice comes before the reconnection and does not depend on it, because the new value is
    // already stored when this function is called.
    notifyChange();
    if (!reconnectBackEnd()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
        result.status = POSESO_STATUS_FAILED;
        return false;
    }
    return true;
}

} // namespace

POSESO_HANDLER(POSESO_CMD_MAIN_PBROKER_CONNECT_PARAMETERS)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const char action = arguments[0];
    if (!actionOk("M1", action)) {
        return;
    }
    // The address, port and keep-alive fields are checked only for a store; a query needs just the
    // action digit.
    if (action == '1') {
        if (!allDigits(arguments + 65, 4)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "M1 Poseso - Invalid argument: server_port = '%c%c%c%c' (accepted values are: 0000 - FFFF).\n",
                       arguments[65], arguments[66], arguments[67], arguments[68]);
            return;
        }
        if (!allHex(arguments + 69, 4)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "M1 Poseso - Invalid argument: keep_alive = '%c%c%c%c' (accepted values are: 0000 - FFFF).\n",
                       arguments[69], arguments[70], arguments[71], arguments[72]);
            return;
        }
        const std::string address = trimmedText(arguments + 1, 64);
        // The port is read as decimal and the keep-alive as hexadecimal, which is why their checks
        // differ: "1883" is port 1883 and "003C" is a keep-alive of 60. Both fit 16 bits, with
        // highest values of 9999 and 65535.
        if (vtldb_programMainPBrokerConnectParameters(
                address.c_str(), static_cast<uint16_t>(field(arguments, 65, 4)),
                static_cast<uint16_t>(vtlutils_StringToNum(arguments + 69, 4, 16))) != 0) {
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        // A failed reconnection ends the handler without the event, and the status was set by the
        // helper.
        if (!afterBrokerChange(result)) {
            return;
        }
    }
    result.status = POSESO_STATUS_DONE;
    MESSENGER_SendMR1Event(static_cast<uint32_t>(action - '0'), session);
}

POSESO_HANDLER(POSESO_CMD_MAIN_PBROKER_AUTH_PARAMETERS)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const char action = arguments[0];
    if (!actionOk("M2", action)) {
        return;
    }
    if (action == '1') {
        const char method = arguments[1];
        if (method < '0' || method > '2') {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "M2 Poseso - Invalid argument: auth_method = '%c' (accepted values are: 0, 1, 2).\n", method);
            return;
        }
        // One digit sets two flags. Method 0 is secure without password, 1 is secure with
        // password, and 2 is not secure but with password. The fourth combination, neither of the
        // two, cannot be selected.
        const uint8_t secure = method == '2' ? 0 : 1;
        const uint8_t withPassword = method == '0' ? 0 : 1;
        if (secure == 0) {
            // Kept as the station asks (peers rely on the value): the broker
            // password then travels without TLS.
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "M2: the back-end link is set to plain TCP with password authentication");
        }
        const std::string user = trimmedText(arguments + 2, 68);
        std::string password = trimmedText(arguments + 70, 12);
        const uint32_t rc =
            vtldb_programMainPBrokerAuthParameters(withPassword, secure, user.c_str(), password.c_str());
        // Cleared ahead of the result test, so that success and failure both pass through it.
        std::fill(password.begin(), password.end(), '\0');
        if (rc != 0) {
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        if (!afterBrokerChange(result)) {
            return;
        }
    }
    result.status = POSESO_STATUS_DONE;
    MESSENGER_SendMR2Event(static_cast<uint32_t>(action - '0'), session);
}

POSESO_HANDLER(POSESO_CMD_MAIN_PBROKER_UPDATE_TOPIC)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    if (area(result) == nullptr) {
        return;
    }
    const char action = arguments[0];
    const char channel = arguments[1];
    if (!actionOk("M3", action)) {
        return;
    }
    // The digit test excludes characters below 0 and the comparison those above 6, so the
    // subtraction of '0' further down gives 0 to 6. The channel is checked for queries too, as the
    // event reports on one channel.
    if (!std::isdigit(static_cast<unsigned char>(channel)) || channel > '6') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "M3 Poseso - Invalid argument: channel = '%c' (accepted values are: 0-%d).\n",
                   channel, 6);
        return;
    }
    if (action == '1') {
        const std::string topic = trimmedText(arguments + 2, 80);
        if (vtldb_programMainPBrokerTopic(static_cast<uint32_t>(channel - '0'), 0, 0, topic.c_str(), 0, 0, "", 1) !=
            0) {
            result.status = POSESO_STATUS_FAILED;
            return;
        }
        if (!afterBrokerChange(result)) {
            return;
        }
    }
    result.status = POSESO_STATUS_DONE;
    MESSENGER_SendMR3Event(static_cast<uint32_t>(action - '0'), static_cast<uint32_t>(channel - '0'), session);
}

POSESO_HANDLER(POSESO_CMD_SET_MQTT_CYCLE_PERMANENT)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    const char action = arguments[0];
    if (!actionOk("M4", action)) {
        return;
    }
    // Both digits must be present even for a query, which then ignores them.
    if (!allDigits(arguments + 1, 2)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "M4 Poseso - Invalid argument: duration = '%c%c' (accepted values are: 00 - 99).\n", arguments[1],
                   arguments[2]);
        return;
    }
    const uint32_t value = field(arguments, 1, 2);
    if (action == '1') {
        if (vtldb_setCycleMqtt_timeout(static_cast<uint8_t>(value)) != 0) {
            return;
        }
        notifyChange();
        result.status = POSESO_STATUS_DONE;
        // After a store the event carries the value just received; a query reports the one in
        // shared memory.
        MESSENGER_SendMR4Event(static_cast<uint8_t>(action), value, session);
        return;
    }
    const shared_memory_s *shm = area(result);
    if (shm == nullptr) {
        return;
    }
    result.status = POSESO_STATUS_DONE;
    MESSENGER_SendMR4Event(static_cast<uint8_t>(action), shm->cellular.cycle_mqtt, session);
}

POSESO_HANDLER(POSESO_CMD_SIGFOX_ENABLE)
{
    result.status = POSESO_STATUS_INVALID_ARGUMENTS;
    // Both characters are known to be digits before '0' is subtracted, so the unsigned results
    // cannot wrap around and the check for values above 1 is enough.
    if (!std::isdigit(static_cast<unsigned char>(arguments[0]))) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Malformed SigFox communnication enable code \"%c\"", arguments[0]);
        return;
    }
    if (!std::isdigit(static_cast<unsigned char>(arguments[1]))) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Malformed SigFox boot reason enable code \"%c\"", arguments[1]);
        return;
    }
    const uint32_t enable = static_cast<uint32_t>(arguments[0] - '0');
    const uint32_t boot = static_cast<uint32_t>(arguments[1] - '0');
    if (enable > 1 || boot > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid parameters enableSigFox=%u enableSigFoxBootReason=%u", enable, boot);
        return;
    }
    if (vtldb_updateSigFoxFunctionality(static_cast<uint8_t>(enable), static_cast<uint8_t>(boot)) != 0) {
        result.status = POSESO_STATUS_REFUSED;
        return;
    }
    // Two messages, one for the function and one for the boot reason. The second is not sent if
    // the first one fails. The settings were stored before, so a failed status here concerns the
    // messages and not the store.
    const bool sent = MESSENGER_Publish(TOPIC_SIGFOX_MANAGER_TOPIC, MOD_NAME, enable != 0 ? kSigfoxOn : kSigfoxOff,
                                        nullptr, 0) == 0 &&
                      MESSENGER_Publish(TOPIC_SIGFOX_MANAGER_TOPIC, MOD_NAME,
                                        boot != 0 ? kSigfoxBootOn : kSigfoxBootOff, nullptr, 0) == 0;
    if (!sent) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FAILED TO PUBLISH SIGFOX FUNCTIONALITY AND(OR) BOOT REASON MESSAGE");
        result.status = POSESO_STATUS_FAILED;
        return;
    }
    // Answer first, then the event with the settings, as in the periodic message handlers.
    sendNonConcatenatedUSM(session);
    result.status = POSESO_STATUS_OWN_ANSWER;
    MESSENGER_SendFPMEvent(session);
    notifyChange();
}

POSESO_HANDLER(POSESO_CMD_SIGFOX_KEEP_ALIVE_PERIOD)
{
    result.status = POSESO_STATUS_DONE;
    // Describes one fixed-width number in the arguments: its offset and width, the log texts for
    // its two kinds of error and its highest value. A null text for too large switches the range
    // check off for that entry.
    struct Field {
        int at;
        int width;
        const char *malformed;
        const char *tooLarge;
        uint32_t most;
    };
    // The entries cover eleven digits without gaps: action, days, first hour and minute, last hour
    // and minute. Their order also fixes the meaning of values[0] to values[5]. The action has no
    // limit here because it is checked on its own further down.
    static const Field kFields[] = {
        {0, 1, "Malformed action code \"%c\"", nullptr, 0},
        {1, 2, "Malformed period in days \"%c\"", "Too large period in days %u", 99},
        {3, 2, "Malformed initial hour \"%c\"", "Too large initial hour %u", 23},
        {5, 2, "Malformed initial minute \"%c\"", "Too large initial minute %u", 59},
        {7, 2, "Malformed final hour \"%c\"", "Too large final hour %u", 23},
        {9, 2, "Malformed final minute \"%c\"", "Too large final minute %u", 59},
    };
    // The loop does not stop at the first bad field, so the log names each malformed one before
    // the request is turned down once. The range loop below works the same way.
    bool digitsOk = true;
    for (const Field &f : kFields) {
        if (!allDigits(arguments + f.at, static_cast<size_t>(f.width))) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, f.malformed, arguments[f.at]);
            digitsOk = false;
        }
    }
    if (!digitsOk) {
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    // Filled only after all the digit checks passed. "00722000600" gives 0, 7, 22, 0, 6, 0: store
    // a period of 7 days with the hours 22:00 to 06:00. The two times are not compared, so a span
    // across midnight is accepted.
    uint32_t values[6];
    bool rangesOk = true;
    for (size_t i = 0; i < 6; ++i) {
        values[i] = field(arguments, kFields[i].at, kFields[i].width);
        if (kFields[i].tooLarge != nullptr && values[i] > kFields[i].most) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, kFields[i].tooLarge, values[i]);
            rangesOk = false;
        }
    }
    if (!rangesOk) {
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    if (values[0] > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid action code %u", values[0]);
        result.status = POSESO_STATUS_INVALID_ARGUMENTS;
        return;
    }
    // The action digit works the other way round from the broker handlers: here 0 stores the
    // period and 1 only reports it.
    if (values[0] == 0) {
        if (vtldb_updateSigFoxKeepAlivePeriod(static_cast<uint8_t>(values[1]), static_cast<uint8_t>(values[2]),
                                              static_cast<uint8_t>(values[3]), static_cast<uint8_t>(values[4]),
                                              static_cast<uint8_t>(values[5])) != 0) {
            result.status = POSESO_STATUS_REFUSED;
            return;
        }
        // The result is kept while the notice goes out, since the period is stored whether or not
        // the message was accepted.
        const bool sent = MESSENGER_Publish(TOPIC_SIGFOX_MANAGER_TOPIC, MOD_NAME, kSigfoxKeepAlive, nullptr, 0) == 0;
        notifyChange();
        if (!sent) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FAILED TO PUBLISH SIGFOX TEST MESSAGE");
            result.status = POSESO_STATUS_FAILED;
            return;
        }
    }
    // Both actions end here, with the answer first and then the event. A failed store or message
    // has already returned.
    sendNonConcatenatedUSM(session);
    result.status = POSESO_STATUS_OWN_ANSWER;
    MESSENGER_SendFPEEvent(session);
}
