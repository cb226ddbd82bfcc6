// Builders of the program events: the panel's programming as the station
// reads it back (phones, users and interfaces, devices, timers, dialers and
// pings, cameras, magnets, tag readers, locks, LEDs, the back-end broker,
// Wi-Fi, APN) and the results of configuration and log transfers.

#include "board_seams.h"
#include "common_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "msgkit_builder.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtlutils_strings.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

using msgkit::Builder;
using msgkit::refuse;
constexpr auto in = msgkit::logEntry;

constexpr uint32_t kNone = POSESE_EVENT_STATUS_NONE;
constexpr uint8_t kInfo = POSESE_CLASS_INFO;
constexpr uint8_t kTech = POSESE_CLASS_TECHNICAL;
constexpr uint32_t kComfort = POSESE_DIAL_COMFORT;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
// Width of a serial number in an event; serial() moves the cursor by it and the declared lengths
// include it.
constexpr uint32_t kSerialWidth = 25;
// The device types the station knows the smoke events and the secure-tag
// state by (no radio device has them).
constexpr uint32_t kSmokeDeviceType = 14;
constexpr uint32_t kSecureTagType = 27;
constexpr uint32_t kLockType = RF_API_DEV_TYPE_DANALOCK;

// For events that name a device, carry no event status and are informative; events that differ in
// one of these call send directly.
void sendDevice(Builder &b, uint32_t code, uint32_t deviceType, uint32_t globalId)
{
    b.send(code, deviceType, kNone, E_EVENT_TYPE_INFORMATIVE, globalId);
}

// Adapts the getters that write through a pointer. The preset 0 is the answer when a getter leaves
// the value alone, for instance for an id without a row.
uint8_t deviceFlag(void (*getter)(uint32_t, uint8_t *), uint32_t globalId)
{
    uint8_t value = 0;
    getter(globalId, &value);
    return value;
}

// The 25-character serial number of a device (all ones: the row's).
Builder &serial(Builder &b, uint32_t globalId, uint32_t serialNumber)
{
    // Writes at the cursor without moving it, hence the step of 25 on the next line.
    GetDeviceSerialNumber(globalId, b.data, kSerialWidth, serialNumber);
    b.data += kSerialWidth;
    return b;
}

// Tamper, supervision fault and low battery of a device row, one digit each.
Builder &statusDigits(Builder &b, uint32_t globalId)
{
    // Each state is reduced to 0 or 1 so that any non-zero value still takes one character.
    return b.digits(deviceFlag(GetDeviceTamperState, globalId) != 0 ? 1 : 0, 1)
        .digits(deviceFlag(GetDeviceSupervisionFaultState, globalId) != 0 ? 1 : 0, 1)
        .digits(deviceFlag(GetDeviceLowBatteryState, globalId) != 0 ? 1 : 0, 1);
}

// RSSI and LQI of a device row.
Builder &radioOf(Builder &b, uint32_t globalId)
{
    return b.radio(msgkit::radioLevelOf(globalId), msgkit::linkQualityOf(globalId));
}

// Shared by PCI and PCO, which differ in their code and in the highest action allowed. The fields
// 1 + 1 + 2 + 9 fill the 13 characters, and the limits 99 and 999999999 are the largest values
// their widths hold.
void sendPhone(uint32_t code, const char *name, uint32_t maxAction, uint32_t action, uint32_t kind, uint32_t index,
               uint32_t phone, uint16_t session)
{
    in();
    if (refuse(action < 1 || action > maxAction || kind > 3 || index > 99 || phone > 999999999, name)) {
        return;
    }
    Builder b(kComfort, kInfo, 2, 13, session);
    b.digits(action, 1).digits(kind, 1).digits(index, 2).digits(phone, 9);
    b.sendPanel(code);
}

// The four attribute digits of a zone-mode block (PDE).
Builder &zoneDigits(Builder &b, const zoneMode_s &z, bool bothSidesIsNine)
{
    // Both flags must be tested first, as either single test would also match. Both give 3,
    // scenario 1 alone 1, scenario 2 alone 2, and neither 9.
    const uint32_t scenario = z.scenario_scenario1 != 0 && z.scenario_scenario2 != 0 ? 3
                              : z.scenario_scenario1 != 0                            ? 1
                              : z.scenario_scenario2 != 0                            ? 2
                                                                                     : 9;
    // With both sides set the caller decides: the second zone mode reports 9, the first one
    // reports the annex as 1. Neither side gives 9 in both cases.
    const uint32_t side = bothSidesIsNine && z.scenario_annex != 0 && z.scenario_perimetral != 0 ? 9
                          : z.scenario_annex != 0                                                ? 1
                          : z.scenario_perimetral != 0                                           ? 2
                                                                                                 : 9;
    // Mode 0 with the full flag, scenario 1 alone and the perimeter alone reads "0212".
    return b.digits(z.mode_hours24DirectEntryexitWalkThrough, 1)
        .digits(z.scenario_full != 0 ? 2 : 1, 1)
        .digits(scenario, 1)
        .digits(side, 1);
}

// PDE types are the characters of the intrusion type ('&', '4', 'B' ...), not device types.
bool isPdeType(uint32_t type)
{
    // The PDE event's own device-type characters ('&', '4', 'B' ...), not RF device types.
    static constexpr uint32_t kPdeCharacters[] = {38, 52, 66, 67, 68, 72, 73, 74, 75, 76, 95, 122};
    for (uint32_t t : kPdeCharacters) {
        if (t == type) {
            return true;
        }
    }
    return false;
}

// A smoke device's global id or the refusal line.
bool smokeDevice(uint32_t globalId, const char *code, bool plainRefusal = false)
{
    if (msgkit::isRfInputEventId(globalId)) {
        return true;
    }
    // Chooses the wording of the log line and nothing else; the id is refused either way.
    if (plainRefusal) {
        msgkit::logInvalidArguments(code);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid arguments in posese: [%s]", code);
    }
    return false;
}

// Lets SBT, ISH and PLB give up with a log line when shared memory cannot be reached. They test
// the pointer for null and do not read through it.
const shared_memory_s *smokeArea()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", "SHARED MEMORY ACCESS FAILED");
    }
    return shm;
}

// ACR and ACQ: a lock's calibration result.
void sendCalibration(uint32_t code, const char *name, uint32_t lockNumber, uint32_t result, uint16_t session)
{
    in();
    // Lock numbers start at 1, so 0 is refused, while the highest number itself is allowed.
    if (refuse(lockNumber == 0 || lockNumber > MAX_RF_OUTPUTS_DEVICES, name)) {
        return;
    }
    const uint32_t globalId = RFOUTPUTS_GLOBAL_ID_OFFSET + lockNumber;
    // The length is 3 for the lock, 2 for the result and 6 for the signal level and link quality
    // that radioOf adds.
    Builder b(kComfort, kInfo, 2, 11, session);
    b.digits(lockNumber, 3).digits(result, 2);
    radioOf(b, globalId);
    sendDevice(b, code, kLockType, globalId);
}

// CSL and SMQ: a command result with its duration.
void sendCommandResult(uint32_t code, const char *name, uint32_t command, uint32_t duration, uint16_t session)
{
    in();
    // Command and duration have their own log lines so that the offending value is shown, unlike
    // the general refusal.
    if (command > 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid argument command %d %s event", static_cast<int>(command), name);
        return;
    }
    // The limit of 14400 stays inside the five characters of the duration field.
    if (duration > 14400) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid argument duration %d %s event", static_cast<int>(duration), name);
        return;
    }
    Builder b(kComfort, kInfo, 2, 6, session);
    b.digits(command, 1).digits(duration, 5);
    b.sendPanel(code);
}

// Local time of the board's clock.
void nowText(char *out, size_t size)
{
    // Produces twelve characters, two each for year, month, day, hour, minute and second. The
    // buffer needs a thirteenth for the terminator, otherwise strftime stores nothing usable.
    const time_t now = static_cast<time_t>(board_time());
    struct tm local {};
    localtime_r(&now, &local);
    strftime(out, size, "%y%m%d%H%M%S", &local);
}

// PBI: the five reader slots of one event.
class ReaderSlots {
  public:
    ReaderSlots(uint32_t action, uint32_t second, uint16_t session)
        : action_(action), second_(second), session_(session)
    {
    }
    // Takes one reader and sends an event as soon as five are waiting, which also keeps the index
    // inside the five slots.
    void add(uint8_t beeps, uint32_t reader)
    {
        slots_[count_][0] = beeps;
        slots_[count_][1] = static_cast<uint8_t>(reader);
        if (++count_ == 5) {
            flush();
        }
    }
    // Must be called after the last add, or a group of fewer than five would be lost. With nothing
    // waiting it sends nothing.
    void finish()
    {
        if (count_ > 0) {
            flush();
        }
    }

  private:
    // Writes two leading digits and five slots of three characters, 17 in total, whatever the
    // number of readers. Seven readers make two events, the second with two filled slots and three
    // of "000".
    void flush()
    {
        Builder b(kComfort, kInfo, 3, 17, session_);
        b.digits(action_, 1).digits(second_, 1);
        for (uint32_t i = 0; i < 5; ++i) {
            if (i < count_) {
                b.digits(slots_[i][0], 1).digits(slots_[i][1], 2);
            } else {
                b.digits(0, 3);
            }
        }
        b.sendPanel(POSESE_CODE_PBI);
        // Resetting the count is enough: old slot contents are not read, because the loop stops at
        // the count.
        count_ = 0;
    }
    uint32_t action_, second_;
    uint16_t session_;
    uint8_t slots_[5][2] = {};
    uint32_t count_ = 0;
};

const char *getLogsResultName(uint32_t result)
{
    static constexpr const char *kNames[] = {"E_GETLOGSRESULT_OK", "E_GETLOGSRESULT_ERR_URL",
                                             "E_GETLOGSRESULT_ERR_FILE_SET", "E_GETLOGSRESULT_ERR_RF_DEVICE"};
    // Results past the table read as "?" rather than indexing beyond it.
    return result < 4 ? kNames[result] : "?";
}

// The device whose radio reported a lock interaction (LII).
uint32_t interactionDevice(const shared_memory_s &shm, uint8_t kind, uint16_t index, uint8_t firstValue)
{
    // What the index means depends on the kind: a tag reader's own number, the user id a key fob
    // belongs to, or nothing for kind 2, where the first value byte is the lock.
    switch (kind) {
    case 1:
        return TAGREADERS_GLOBAL_ID_OFFSET + index;
    case 0:
        // The event names the user, but the radio values belong to the fob, so the table is
        // searched for the fob with that user. Rows start at 1 and the first match wins.
        for (uint32_t local = 1; local <= MAX_KEYFOBS_DEVICES; ++local) {
            if (shm.keyFobs[local].keyfobs_user_userId == index) {
                return KEYFOBS_GLOBAL_ID_OFFSET + local;
            }
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Coresponding Keyfob index for userface index %d not found",
                   static_cast<int>(index));
        // One past the last device row, used as "no device"; the event is still sent by the
        // caller.
        return DEVICES_SHMEM_RECORDS;
    case 2:
        return RFOUTPUTS_GLOBAL_ID_OFFSET + firstValue;
    default:
        return DEVICES_SHMEM_RECORDS;
    }
}

} // namespace

extern "C" {

// Phone event whose actions run from 1 to 3; PCO below allows 4 as well. The checks and the layout
// are in sendPhone.
void MESSENGER_SendPCIEvent(uint32_t action, uint32_t kind, uint32_t index, uint32_t phone, uint16_t session)
{
    sendPhone(POSESE_CODE_PCI, "PCI", 3, action, kind, index, phone, session);
}

void MESSENGER_SendPCOEvent(uint32_t action, uint32_t kind, uint32_t index, uint32_t phone, uint16_t session)
{
    sendPhone(POSESE_CODE_PCO, "PCO", 4, action, kind, index, phone, session);
}

// Six values in eight characters. The upper limit of 122 for the last one is there because it may
// be a character code instead of a number.
void MESSENGER_SendPKDEvent(uint32_t action, uint32_t second, uint32_t third, uint32_t fourth, uint32_t fifth,
                            uint32_t sixth, uint16_t session)
{
    in();
    if (refuse(action < 1 || action > 4 || second > 3 || third < 1 || third > 4 || fourth > 99 || fifth > 99 ||
                   sixth < 1 || sixth > 122,
               "PKD")) {
        return;
    }
    Builder b(kComfort, kInfo, 2, 8, session);
    b.digits(action, 1).digits(second, 1).digits(third, 1).digits(fourth, 2).digits(fifth, 2);
    // Values 1 to 4 go out as digits and larger ones as the character with that code: 4 is sent as
    // '4', 66 as 'B'.
    if (sixth <= 4) {
        b.digits(sixth, 1);
    } else {
        b.character(static_cast<char>(sixth));
    }
    b.sendPanel(POSESE_CODE_PKD);
}

// The widths 1 + 1 + 2 + 1 + 1 + 1 + 4 make the 11 characters, and the limits checked here keep
// each value inside its width.
void MESSENGER_SendPSUEvent(uint32_t action, uint32_t second, uint32_t third, uint32_t fourth, uint32_t fifth,
                            uint32_t sixth, uint32_t seventh, uint16_t session)
{
    in();
    if (refuse(action < 1 || action > 4 || second > 3 || third > 99 || fourth > 5 || fifth > 2 || sixth > 2 ||
                   seventh > 9999,
               "PSU")) {
        return;
    }
    Builder b(kComfort, kInfo, 2, 11, session);
    b.digits(action, 1).digits(second, 1).digits(third, 2).digits(fourth, 1).digits(fifth, 1).digits(sixth, 1).digits(
        seventh, 4);
    b.sendPanel(POSESE_CODE_PSU);
}

void MESSENGER_SendPHDEvent(uint32_t action, uint32_t second, uint32_t third, uint32_t deviceNumber,
                            uint32_t serialNumber, uint16_t session)
{
    in();
    if (refuse(action < 1 || action > 4 || second > 3 || third > 2 || deviceNumber > LAST_DEVICE_GLOBAL_ID, "PHD")) {
        return;
    }
    // Home-automation devices are numbered 92 below their global id; a
    // number below 92 names no row and reads as an empty one.
    const uint32_t globalId = deviceNumber >= 92 ? deviceNumber - 92 : DEVICES_SHMEM_RECORDS;
    Builder b(kComfort, kInfo, 2, 34, session);
    b.digits(action, 1).digits(second, 1).digits(third, 1).digits(deviceNumber, 3);
    // A serial number is written just for kind 1 with an existing row; otherwise 25 zeros (10 + 10
    // + 5) hold the place, so the digits after it keep their positions.
    if (third == 1 && globalId < DEVICES_SHMEM_RECORDS) {
        serial(b, globalId, serialNumber);
    } else {
        b.digits(0, 10).digits(0, 10).digits(0, 5);
    }
    // The learn digit is inverted: 0 means learned, 1 means anything else.
    b.digits(deviceFlag(GetDeviceLearnState, globalId) == LEARNED_STATE_LEARNED ? 0 : 1, 1)
        .digits(deviceFlag(GetDeviceSupervisionFaultState, globalId) != 0 ? 1 : 0, 1)
        .digits(deviceFlag(GetDeviceLowBatteryState, globalId), 1);
    b.sendPanel(POSESE_CODE_PHD);
}

void MESSENGER_SendPUDEvent(uint32_t action, uint32_t second, uint32_t third, uint32_t globalId, uint16_t session)
{
    in();
    if (refuse(action < 1 || action > 4 || second > 3 || third < 1 || third > 7 || globalId > LAST_DEVICE_GLOBAL_ID,
               "PUD")) {
        return;
    }
    Builder b(kComfort, kInfo, 2, 34, session);
    b.digits(action, 1).digits(second, 1).digits(third, 1).digits(globalId, 3);
    // All ones asks for the serial number stored in the row, as this event gets none from its
    // caller. With it the event has 6 + 25 + 3 = 34 characters.
    serial(b, globalId, kAllOnes);
    statusDigits(b, globalId);
    b.sendPanel(POSESE_CODE_PUD);
}

// Reports one user interface from the record the caller passes, not from shared memory. The fields
// before the serial number take 14 characters and the serial number 25, which makes 39.
void MESSENGER_SendPUIEvent(uint32_t action, uint32_t second, uint32_t interfaceId, const userinterfaces_tbl_t *record,
                            uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending PUI Event ...");
    if (refuse(action < 1 || action > 4 || second > 3 || interfaceId > 99 || record == nullptr, "PUI")) {
        return;
    }
    // Preset to 0 so that a getter which writes nothing yields a defined digit.
    uint8_t type = 0, model = 0, privilege = 0, attendance = 0, active = 0, buttons = 0;
    uint32_t colour = 0;
    uint64_t serialNumber = 0;
    GetInterfaceType(record, &type);
    GetKeyfobModel(record, &model);
    GetInterfacePrivilege(record, &privilege);
    GetInterfaceAttendance(record, &attendance);
    GetInterfaceActive(record, &active);
    GetInterfaceColorCode(record, &colour);
    GetInterfaceButtonFunctionality(record, &buttons);
    GetInterfaceSerialNumber(record, &serialNumber);
    // For type 2 the upper half of the 64-bit number is dropped: 0x1234567890 becomes 0x34567890.
    if (record->userInterfaces_type == 2) {
        serialNumber &= 0xFFFFFFFFull;
    }
    Builder b(kComfort, kInfo, 2, 39, session);
    b.digits(action, 1)
        .digits(second, 1)
        .digits(type, 1)
        .digits(interfaceId, 2)
        .digits(model, 1)
        .digits(privilege, 2)
        .character(attendance != 0 ? '1' : '2')
        .character(active != 0 ? '1' : '2')
        .digits(colour, 2)
        .digits(buttons, 2);
    // The helper returns how many characters it wrote, and the cursor moves by that amount.
    b.data += UtilsLongNum2hexstr(serialNumber, b.data, 25);
    // Interfaces up to 32 are marked as reported when the second argument is 1. The mark is made
    // before the event is handed over.
    if (interfaceId <= 32 && second == 1) {
        vtldb_setPUISent(static_cast<int32_t>(interfaceId));
    }
    b.sendPanel(POSESE_CODE_PUI);
}

void MESSENGER_SendPEIEvent(uint16_t session)
{
    in();
    uint8_t status = 0;
    GetInstallationstatus(&status);
    Builder b(kComfort, kInfo, 3, 1, session);
    b.digits(status, 1);
    b.sendPanel(POSESE_CODE_PEI);
}

// Three single-digit values; the limits 1, 1 and 2 are checked before a record is built.
void MESSENGER_SendPCTEvent(uint32_t first, uint32_t second, uint32_t third, uint16_t session)
{
    in();
    if (refuse(first > 1 || second > 1 || third > 2, "PCT")) {
        return;
    }
    Builder b(kComfort, kInfo, 3, 3, session);
    b.digits(first, 1).digits(second, 1).digits(third, 1);
    b.sendPanel(POSESE_CODE_PCT);
}

void MESSENGER_SendPCSEvent(uint16_t session)
{
    in();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    const char *number = shm->cellular.cellular_simPhoneNumber;
    // At most ten characters are taken from the stored number, so 10 - n below cannot become
    // negative. Eight digits "12345678" go out as "0012345678", and an empty number as ten zeros.
    const size_t n = strnlen(number, 10);
    Builder b(kComfort, kInfo, 2, 10, session);
    std::memset(b.data, '0', 10 - n);
    std::memcpy(b.data + 10 - n, number, n);
    b.sendPanel(POSESE_CODE_PCS);
}

// The mode character decides what the three four-digit periods after it mean. Mode '4' sends a
// zero field and the two MQTT intervals; any other mode sends the cellular periods for disarmed,
// armed and low power.
void MESSENGER_SendIPZEvent(char mode, uint16_t session)
{
    in();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    const dialerconfig_tbl_t &c = shm->dialerConfig;
    Builder b(kComfort, kInfo, 3, 13, session);
    b.character(mode);
    if (mode == '4') {
        b.digits(0, 4).digits(c.stunMqtt_mqttStunInterval, 4).digits(c.stunMqtt_cellularIntervalWhenMqttIsWorking, 4);
    } else {
        // A period that is switched off is sent as 0 even though its interval is still stored.
        const auto period = [&](uint8_t enabled, uint16_t minutes) { b.digits(enabled != 0 ? minutes : 0, 4); };
        period(c.stunCellular_disarmEnabled, c.stunCellular_disarmMessageInterval);
        period(c.stunCellular_armEnabled, c.stunCellular_armMessageInterval);
        period(c.stunCellular_lowPowerEnabled, c.stunCellular_lowPowerMessageInterval);
    }
    b.sendPanel(POSESE_CODE_IPZ);
}

// Reports the address and port of one dialer, looked up by its id and not by its table position.
// An unknown id is logged and nothing is sent.
void MESSENGER_SendIPYEvent(uint32_t first, uint32_t dialerId, uint32_t hexForm, uint16_t session)
{
    in();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    const dialers_tbl_t *dialer = nullptr;
    for (const dialers_tbl_t &d : shm->Dialers) {
        // Id 0 is excluded so that it cannot match a row whose id is 0.
        if (dialerId != 0 && d.dialers_id == dialerId) {
            dialer = &d;
            break;
        }
    }
    if (dialer == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't find dialer id = %d", static_cast<int>(dialerId));
        return;
    }
    constexpr size_t kAddressWidth = 43;
    char address[DIALER_ADDRESS_SIZE] = {};
    std::snprintf(address, sizeof address, "%.*s", DIALER_ADDRESS_SIZE - 1, dialer->dialers_ipOrDomain);
    // Holds exactly eight digits and no terminator, which is why it is copied with a precision of
    // 8.
    char hex[8];
    if (hexForm != 0) {
        if (msgkit::ipv4Hex(address, hex)) {
            std::snprintf(address, sizeof address, "%.8s", hex);
        } else {
            // A failed conversion, as for a domain name, is no reason to drop the event: the
            // address goes out as it is stored.
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Failed to convert ip address to hexadecimal format ('%s').", address);
        }
    }
    Builder b(kComfort, kInfo, 3, 50, session);
    // The port is hexadecimal, so 443 is sent as 01BB. The widths 1 + 2 + 43 + 4 add up to 50.
    b.digits(first, 1).digits(dialerId, 2).text(address, kAddressWidth).hex(dialer->dialers_srvPort, 4);
    b.sendPanel(POSESE_CODE_IPY);
}

void MESSENGER_SendPJDEvent(uint16_t session)
{
    in();
    // Preset to 0, so a status that is not filled in is reported as no jamming.
    uint8_t radio = 0, gsm = 0;
    GetRadioJammingDetectionStatus(&radio);
    GetGsmJammingDetectionStatus(&gsm);
    Builder b(kComfort, kTech, 3, 2, session);
    b.flag(radio != 0).flag(gsm != 0);
    b.sendPanel(POSESE_CODE_PJD);
}

void MESSENGER_SendPIIEvent(uint32_t action, uint32_t second, uint32_t cameraNumber, uint16_t session)
{
    in();
    if (refuse(action < 1 || action > 4 || second > 1 || cameraNumber > 32, "PII")) {
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    uint8_t sensitivity = 0, slider = 0;
    if (cameraNumber != 0) {
        GetIPDESensitivity(cameraNumber, &sensitivity);
        GetIPDESliderDetection(cameraNumber + 1, &slider);
    } else {
        // Number 0 names no single camera: the settings come from the first QMVE row found.
        // Without such a row both values stay 0 and the event is still sent.
        for (uint32_t id = RFDETECTORS_GLOBAL_ID_OFFSET + 1;
             id <= RFDETECTORS_GLOBAL_ID_OFFSET + MAX_RF_DETECTORS_DEVICES; ++id) {
            if (shm->Devices[id].deviceType == RF_API_DEV_TYPE_QMVE) {
                // The remainder keeps the local id inside the detector table whatever the row
                // holds.
                const rfdetectors_tbl_t &d = shm->detectors[shm->Devices[id].localId % RFDETECTORS_SHMEM_RECORDS];
                sensitivity = d.rfDetectors_qmve_sensitivity;
                slider = d.rfDetectors_qmve_sliderDetection;
                break;
            }
        }
    }
    Builder b(kComfort, kInfo, 3, 6, session);
    b.digits(action, 1).digits(second, 1).digits(sensitivity, 1).digits(slider, 1).digits(cameraNumber, 2);
    sendDevice(b, POSESE_CODE_PII, RF_API_DEV_TYPE_QMVE, cameraNumber + 1);
}

// The list holds pairs of bytes, so it must have 2 x count of them. Each pair takes 3 + 2
// characters and the ten places are always written: 2 + 10 x 5 = 52.
void MESSENGER_SendCMIEvent(uint32_t action, uint32_t second, const uint8_t *list, uint32_t count, uint16_t session)
{
    in();
    if (refuse(action < 1 || action > 4 || second > 1 || list == nullptr || count > 10, "CMI")) {
        return;
    }
    Builder b(kComfort, kInfo, 3, 52, session);
    b.digits(action, 1).digits(second, 1);
    for (uint32_t i = 0; i < 10; ++i) {
        if (i < count) {
            b.digits(list[2 * i], 3).digits(list[2 * i + 1], 2);
        } else {
            // Unused places are filled with five zeros, which keeps the length fixed; a count of 3
            // leaves seven of them.
            b.digits(0, 5);
        }
    }
    // The event can name one device at most, so an id is given when the list has a single pair,
    // from its second byte plus 1; otherwise it is 0.
    sendDevice(b, POSESE_CODE_CMI, RF_API_DEV_TYPE_TRUX, count == 1 ? list[1] + 1u : 0);
}

void MESSENGER_SendPPIEvent(uint32_t action, uint32_t mode, uint32_t deviceNumber, uint16_t session)
{
    in();
    // The mode is either 0 or 2; 1 is refused although it lies between them.
    if (refuse(action < 1 || action > 4 || (mode != 0 && mode != 2) || deviceNumber > 64, "PPI")) {
        return;
    }
    uint8_t perimeter = 0;
    // The global id is one above the number the caller gives, while the event itself carries the
    // number unchanged.
    GetPerimetralDeviceInfo(deviceNumber + 1, &perimeter);
    Builder b(kComfort, kInfo, 2, 6, session);
    b.digits(action, 1).digits(mode, 1).digits(perimeter, 2).digits(deviceNumber, 2);
    b.sendPanel(POSESE_CODE_PPI);
}

void MESSENGER_SendPBIEvent(uint32_t action, uint32_t second, uint32_t readerNumber, uint16_t session)
{
    in();
    if (refuse(action < 1 || action > 4 || second > 1 || readerNumber > MAX_TAG_READERS_DEVICES, "PBI")) {
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    ReaderSlots slots(action, second, session);
    // A given number reports that reader alone, in one event with four empty slots. Number 0 walks
    // the device rows and may need several events.
    if (readerNumber != 0) {
        slots.add(shm->TagReaders[readerNumber].tagReaders_lq5_enableEntryBeeps, readerNumber);
    } else {
        for (uint32_t reader = 0; reader < MAX_TAG_READERS_DEVICES; ++reader) {
            const Devices_s &row = shm->Devices[TAGREADERS_GLOBAL_ID_OFFSET + reader];
            const uint8_t learned = row.status._learned;
            // Stub rows are reported like learned ones; rows in another state take no slot.
            if (learned == LEARNED_STATE_LEARNED || learned == LEARNED_STATE_STUB) {
                const uint8_t local = row.localId % TAGREADERS_SHMEM_RECORDS;
                slots.add(shm->TagReaders[local].tagReaders_lq5_enableEntryBeeps, row.localId);
            }
        }
    }
    // Sends the readers left over from the last group of five, and the single reader of the other
    // branch.
    slots.finish();
}

// Reports one tag reader, named by its global id. The id is range-checked before it is used as a
// row index, and the row's type is checked after that.
void MESSENGER_SendPUKEvent(uint32_t action, uint32_t second, uint32_t globalId, uint32_t serialNumber, uint32_t model,
                            uint16_t session)
{
    in();
    if (refuse(globalId < TAGREADERS_GLOBAL_ID_OFFSET ||
                   globalId > TAGREADERS_GLOBAL_ID_OFFSET + MAX_TAG_READERS_DEVICES || action < 1 || action > 4 ||
                   second > 3,
               "PUK")) {
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Tag Reader ID: %d", static_cast<int>(globalId));
    const Devices_s &row = shm->Devices[globalId];
    if (row.deviceType != RF_API_DEV_TYPE_LQ5) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported device %x", static_cast<unsigned>(row.deviceType));
        return;
    }
    // When the second argument is 0 the caller's model is replaced by one taken from the stored
    // reader: 5 for stored model 3, and 4 for the others.
    if (second == 0) {
        model = shm->TagReaders[row.localId % TAGREADERS_SHMEM_RECORDS].tagReaders_model == 3 ? 5 : 4;
    }
    Builder b(kComfort, kTech, 5, 34, session);
    b.digits(action, 1).digits(second, 1).digits(model, 1).digits(row.localId, 3);
    // The serial number comes from the caller; as in serial(), all ones would stand for the one in
    // the row.
    serial(b, globalId, serialNumber);
    b.digits(row.status._isTampered != 0 ? 1 : 0, 1)
        .digits(row.status._supervisory != 0 ? 0 : 1, 1)
        .digits(row.status._lowBat != 0 ? 1 : 0, 1);
    b.sendPanel(POSESE_CODE_PUK);
}

// Collects the general panel settings into one 70-character event. The values are read through
// getters into zeroed variables first, and the record is built after that.
void MESSENGER_SendPSDEvent(uint32_t action, uint32_t second, uint16_t session)
{
    in();
    if (refuse(action < 1 || action > 4 || (second != 0 && second != 2), "PSD")) {
        return;
    }
    char account[ACCOUNT_NUMBER_SIZE] = {};
    GetAccountNumber(account);
    // Bounded to the eight characters of the field, so the padding length 8 - accountLength cannot
    // go below 0.
    const size_t accountLength = strnlen(account, 8);
    uint16_t timers[4] = {};
    GetArmingTimers(&timers[0], &timers[1], &timers[2], &timers[3]);
    uint8_t siren[3] = {};
    GetInternalSirenParam(&siren[0], &siren[1], &siren[2]);
    uint8_t acEnabled = 0, acPresent = 0;
    uint16_t acDelay = 0, acRandom = 0;
    GetACFaultParam(&acEnabled, &acDelay, &acPresent, &acRandom);
    uint8_t battery[3] = {};
    GetBatteryParam(&battery[0], &battery[1], &battery[2]);
    uint8_t syncClock = 0, calls = 0, buttons = 0;
    GetGsmSyncClock(&syncClock);
    GetIncomingCallsStatus(&calls);
    GetCpLowerButtonRevision(&buttons);

    Builder b(kComfort, kInfo, 2, 70, session);
    b.digits(action, 1).digits(second, 1);
    std::memset(b.data, '0', 8 - accountLength);
    std::memcpy(b.data + 8 - accountLength, account, accountLength);
    b.data += 8;
    // The second and third timers change places: the event's order differs from the order in which
    // GetArmingTimers returns them.
    b.digits(timers[0], 3).digits(timers[2], 3).digits(timers[1], 3).digits(timers[3], 3);
    b.digits(siren[0], 2).digits(siren[1], 3).digits(siren[2], 2);
    b.digits(acEnabled, 1).digits(acDelay, 4);
    // The panel has a device row of its own, and its serial number is read from there.
    serial(b, PANEL_GLOBAL_ID, kAllOnes);
    // The first digit is inverted: it is 1 when the mains value is 0. The last field here is the
    // random part of the mains delay, sent apart from the delay itself.
    b.digits(acPresent == 0 ? 1 : 0, 1).digits(battery[0], 1).digits(battery[1], 1).digits(acRandom, 4);
    b.digits(syncClock, 1).digits(battery[2], 1).digits(calls, 1).digits(buttons, 1);
    b.sendPanel(POSESE_CODE_PSD);
}

// Reports one detector for one intrusion type. The type is checked against the known characters
// because it is sent as a character and selects the zone-mode block. The widths 3 + 4 + 3 + 25 + 3
// make 38.
void MESSENGER_SendPDEEvent(uint32_t action, uint32_t second, uint32_t detectorNumber, uint32_t pdeType,
                            uint32_t serialNumber, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Entered to MESSENGER_SendPDEEvent relative ID: %d",
               static_cast<int>(detectorNumber));
    in();
    if (refuse(detectorNumber > MAX_RF_DETECTORS_DEVICES || !isPdeType(pdeType) || action < 1 || action > 4 ||
                   second > 3,
               "PDE")) {
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    const rfdetectors_tbl_t &d = shm->detectors[detectorNumber];
    const uint32_t globalId = detectorNumber + RFDETECTORS_GLOBAL_ID_OFFSET;
    Builder b(kComfort, kInfo, 2, 38, session);
    b.digits(action, 1).digits(second, 1).character(static_cast<char>(pdeType));
    // Type 75 has fixed attribute digits, types 66, 76 and 122 use the detector's second zone
    // mode, and the remaining types use the first. A type added to isPdeType falls into the last
    // group unless it is listed here.
    if (pdeType == 75) {
        b.chars("0099", 4);
    } else if (pdeType == 66 || pdeType == 76 || pdeType == 122) {
        zoneDigits(b, d.zoneMode2, true);
    } else {
        zoneDigits(b, d.zoneMode, false);
    }
    b.digits(detectorNumber, 3);
    serial(b, globalId, serialNumber);
    statusDigits(b, globalId);
    in();
    b.sendPanel(POSESE_CODE_PDE);
}

void MESSENGER_SendPVHEvent(uint32_t result, uint16_t session)
{
    Builder b(kComfort, kInfo, 2, 2, session);
    b.digits(result, 2);
    b.sendPanel(POSESE_CODE_PVH);
}

void MESSENGER_SendPVIEvent(uint32_t result, uint16_t session)
{
    Builder b(kComfort, kInfo, 2, 2, session);
    b.digits(result, 2);
    b.sendPanel(POSESE_CODE_PVI);
}

void MESSENGER_SendFVEEvent(uint32_t result, uint32_t value, uint16_t session)
{
    // Twelve characters of time and the terminator nowText needs.
    char now[13] = {};
    nowText(now, sizeof now);
    Builder b(kComfort, kInfo, 2, 17, session);
    b.digits(result, 2).digits(value, 3).chars(now, 12);
    b.sendPanel(POSESE_CODE_FVE);
}

void MESSENGER_SendPWIEvent(uint32_t result, const char *fileName, uint32_t value, uint16_t session)
{
    Builder b(kComfort, kInfo, 2, 45, session);
    // A null file name is sent as an empty text so that the field keeps its 42 places. Adding the
    // value to '0' gives a digit for 0 to 9.
    b.digits(result, 2).text(fileName != nullptr ? fileName : "", 42).character(static_cast<char>('0' + value));
    b.sendPanel(POSESE_CODE_PWI);
}

void MESSENGER_SendPQIEvent(uint8_t firstByte, uint32_t second, uint32_t third, uint16_t session)
{
    Builder b(kComfort, kInfo, 2, 11, session);
    // The first byte goes out unchanged as a character, not as a number.
    b.character(static_cast<char>(firstByte)).digits(second, 5).digits(third, 5);
    b.sendPanel(POSESE_CODE_PQI);
}

void MESSENGER_SendICTEvent(uint32_t event, uint32_t globalId, uint16_t session)
{
    if (refuse(event > 2, "ICT")) {
        return;
    }
    Builder b(kComfort, kTech, 3, 3, session);
    b.digits(event, 1).digits(msgkit::localIdOf(globalId), 2);
    sendDevice(b, POSESE_CODE_ICT, RF_API_DEV_TYPE_CP, globalId);
}

// Sends a list of 16-bit values, 16 to an event. Each event has 77 characters: a head of 7, 16 x 4
// for the values, and two fields of 3 at the end. A list of 20 needs two events, the second with 4
// values and 12 places of "0000".
void MESSENGER_SendICWEvent(uint32_t globalId, uint32_t second, uint32_t third, uint32_t count, const uint16_t *values,
                            int32_t rssi, uint32_t seventh, uint16_t session)
{
    in();
    // A null list is accepted together with a count of 0.
    if (refuse(values == nullptr && count > 0, "ICW")) {
        return;
    }
    constexpr uint32_t kPerEvent = 16;
    constexpr uint16_t kLength = 77;
    Builder b(kComfort, kTech, 3, kLength, session);
    // Every event starts as "0" characters with the same head and tail.
    const auto start = [&] {
        // The same builder serves several events, so its record has to be prepared again and the
        // cursor set back after each one is sent.
        msgkit::prepare(b.record, kComfort, kTech, 3, kLength, session);
        b.data = msgkit::dataOf(b.record);
        std::memset(b.data, '0', kLength);
        // The tail is written at fixed offsets before the head, which leaves the cursor right
        // behind the head, where the first value belongs. 71 is 7 + 16 x 4.
        UtilsConvertRssiToPoseseRepresentation(rssi, b.data + 71);
        UtilsNum2decstr(seventh, b.data + 74, 3);
        // The count in the head is that of the whole list, repeated in each event, not the number
        // of values in this one.
        b.digits(msgkit::localIdOf(globalId), 2).hex(second, 2).digits(third, 1).digits(count, 2);
    };
    start();
    uint32_t inEvent = 0;
    for (uint32_t i = 0; i < count; ++i) {
        b.hex(values[i], 4);
        // A full event is sent at once and the next one started, even if no value follows; such an
        // empty start is not sent.
        if (++inEvent == kPerEvent) {
            sendDevice(b, POSESE_CODE_ICW, RF_API_DEV_TYPE_CP, globalId);
            start();
            inEvent = 0;
        }
    }
    // Sends the last partly filled event. An empty list still produces one event with count 0,
    // while 16 values produce one and not two.
    if (inEvent > 0 || count == 0) {
        sendDevice(b, POSESE_CODE_ICW, RF_API_DEV_TYPE_CP, globalId);
    }
}

void MESSENGER_SendICUEvent(uint32_t value, uint16_t session)
{
    Builder b(kComfort, kTech, 3, 2, session);
    b.digits(value, 2);
    b.sendPanel(POSESE_CODE_ICU);
}

void MESSENGER_SendSR0Event(uint32_t first, uint16_t session)
{
    if (refuse(first > 1, "SR0")) {
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    Builder b(kComfort, kTech, 3, 17, session);
    b.digits(first, 1);
    // Room for eight digits and a terminator; the buffer is used for both serial numbers in turn.
    char hex[9] = {};
    vtlutils_num2hexstr(shm->panelParameters.panel_config_serialNumber, hex, 8);
    b.chars(hex, 8);
    vtlutils_num2hexstr(shm->panelParameters.virtualSerialNumber, hex, 8);
    b.chars(hex, 8);
    b.sendPanel(POSESE_CODE_SR0);
}

void MESSENGER_SendACREvent(uint32_t lockNumber, uint32_t result, uint16_t session)
{
    sendCalibration(POSESE_CODE_ACR, "ACR", lockNumber, result, session);
}

void MESSENGER_SendACQEvent(uint32_t lockNumber, uint32_t result, uint16_t session)
{
    sendCalibration(POSESE_CODE_ACQ, "ACQ", lockNumber, result, session);
}

// Reports the stored settings of one lock. The settings take 23 characters and the radio values 6,
// which makes 29, so a new field must raise the length.
void MESSENGER_SendLCIEvent(uint32_t action, uint32_t lockNumber, uint16_t session)
{
    in();
    if (refuse(action > 1 || lockNumber == 0 || lockNumber > MAX_RF_OUTPUTS_DEVICES, "LCI")) {
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    // The lock number is also the row in the output table; the check above limits it to 1 up to
    // MAX_RF_OUTPUTS_DEVICES.
    const rfoutputs_tbl_t &l = shm->rfOutputs[lockNumber];
    const uint32_t globalId = RFOUTPUTS_GLOBAL_ID_OFFSET + lockNumber;
    Builder b(kComfort, kInfo, 2, 29, session);
    b.digits(action, 1)
        .digits(lockNumber, 3)
        .digits(l.rfOutputs_dlck_holdBackLatch, 2)
        .digits(l.rfOutputs_dlck_asyncCylinder, 1)
        .digits(0, 1)
        .digits(l.rfOutputs_dlck_batteryLowPercentage, 2)
        .digits(l.rfOutputs_dlck_lockBeforePartialArm, 1)
        .digits(l.rfOutputs_dlck_lockBeforeFullArm, 1)
        .digits(l.rfOutputs_dlck_unlockAfterDisarm, 1)
        .digits(l.rfOutputs_dlck_lockBeforePerimeterArm, 1)
        .digits(l.rfOutputs_newDevicesCommon_periodicBitExecution, 5)
        .digits(l.rfOutputs_dlck_autoLockTime, 3)
        .digits(l.rfOutputs_dlck_doorStatusForCalibration, 1);
    radioOf(b, globalId);
    sendDevice(b, POSESE_CODE_LCI, kLockType, globalId);
}

// Number 0 stands for the panel itself and other numbers for the device one global id higher. The
// two limits have separate log lines that name the argument at fault.
void MESSENGER_SendLPIEvent(uint32_t action, uint32_t deviceNumber, uint32_t state, uint16_t session)
{
    in();
    if (action > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid action argument - %s event", "LPI");
        return;
    }
    if (deviceNumber > 99) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid deviceId argument - %s event", "LPI");
        return;
    }
    Builder b(kComfort, kInfo, 2, 4, session);
    b.digits(action, 1).digits(deviceNumber, 2).digits(state, 1);
    // The panel is sent with the unknown device type and its own global id; for other devices the
    // type is looked up from the row.
    if (deviceNumber == 0) {
        sendDevice(b, POSESE_CODE_LPI, RF_API_DEV_TYPE_UNKNOWN, PANEL_GLOBAL_ID);
    } else {
        sendDevice(b, POSESE_CODE_LPI, msgkit::deviceTypeOf(deviceNumber + 1), deviceNumber + 1);
    }
}

void MESSENGER_SendLDIEvent(uint32_t action, uint32_t lockNumber, uint16_t session)
{
    in();
    if (refuse(lockNumber == 0 || lockNumber > MAX_RF_OUTPUTS_DEVICES, "LDI")) {
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    Builder b(kComfort, kInfo, 2, 7, session);
    // The linked magnet is read from the lock's row, so the event shows the stored link and not
    // one passed by the caller.
    b.digits(action, 1).digits(lockNumber, 3).digits(shm->rfOutputs[lockNumber].rfOutputs_dlck_linkedMagnet, 3);
    sendDevice(b, POSESE_CODE_LDI, kLockType, RFOUTPUTS_GLOBAL_ID_OFFSET + lockNumber);
}

void MESSENGER_SendMR1Event(uint32_t action, uint16_t session)
{
    in();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    const mainBroker_s &m = shm->mainBroker;
    // Connection options: bit 0 TLS, bit 1 retained messages, bits 2-3 QoS.
    const uint32_t options = (m.server_secure != 0 ? 1u : 0u) | (m.server_retained != 0 ? 2u : 0u) |
                             (static_cast<uint32_t>(m.server_qos & 3u) << 2);
    Builder b(kComfort, kInfo, 3, 73, session);
    // With TLS, retained messages and QoS 1 the options are 1 + 2 + 4 = 7, sent as four
    // hexadecimal digits "0007". The widths 1 + 64 + 4 + 4 make 73.
    b.digits(action, 1).text(m.server_address, 64).digits(m.server_port, 4).hex(options, 4);
    b.sendPanel(POSESE_CODE_MR1);
}

void MESSENGER_SendMR2Event(uint32_t action, uint16_t session)
{
    in();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    const mainBroker_s &m = shm->mainBroker;
    // 0 when the broker uses no password, 1 with a password over a secured connection, and 2 with
    // a password without one. The password test comes first, so the secured flag does not matter
    // without it.
    const uint32_t mode = m.server_pwd == 0 ? 0 : m.server_secure != 0 ? 1 : 2;
    Builder b(kComfort, kInfo, 3, 82, session);
    b.digits(action, 1).digits(mode, 1).text(m.server_username, 68).text(m.server_userpwd, 12);
    b.sendPanel(POSESE_CODE_MR2);
}

void MESSENGER_SendMR3Event(uint32_t action, uint32_t topicIndex, uint16_t session)
{
    in();
    // The index is checked before it selects a row, and the text then fills the 80 characters left
    // after the two digits.
    if (refuse(topicIndex >= MQTT_TOPIC_SLOTS, "MR3")) {
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    Builder b(kComfort, kInfo, 3, 82, session);
    b.digits(action, 1).digits(topicIndex, 1).text(shm->mqttTopics[topicIndex].topic_name, 80);
    b.sendPanel(POSESE_CODE_MR3);
}

void MESSENGER_SendMR6Event(uint32_t action, uint16_t session)
{
    in();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    Builder b(kComfort, kInfo, 3, 21, session);
    b.digits(action, 1).text(shm->otherParameters.mqttClientId, 20);
    b.sendPanel(POSESE_CODE_MR6);
}

void MESSENGER_SendWISEvent(uint32_t action, uint16_t session)
{
    in();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    const wifi_s &w = shm->wifi;
    Builder b(kComfort, kInfo, 3, 67, session);
    b.digits(action, 1).digits(w.wifi_mode, 1);
    // One field serves two purposes: actions 0 and 1 send the network name and higher ones the
    // password. Both are 64 wide, so the length stays 67.
    if (action <= 1) {
        b.text(w.wifi_homeRouter_ssid, 64);
    } else {
        b.text(w.wifi_homeRouter_password, 64);
    }
    b.digits(w.wifi_state, 1);
    b.sendPanel(POSESE_CODE_WIS);
}

void MESSENGER_SendWICEvent(uint32_t result, uint32_t flag, uint16_t session)
{
    in();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    // Turns the signal level into a positive number: -60 is sent as 160. The wide signed type lets
    // the result go below 0 before it is limited to 0 to 255, which fits three digits.
    int64_t level = 100 - static_cast<int64_t>(shm->wifi.wifiRssi);
    level = level < 0 ? 0 : level > 255 ? 255 : level;
    Builder b(kComfort, kInfo, 3, 7, session);
    b.digits(result, 1)
        .flag(shm->wifi.wifiConnected != 0)
        .flag(shm->noDBParameters._mqttConnStatus != 0)
        .flag(flag != 0)
        .digits(static_cast<uint32_t>(level), 3);
    b.sendPanel(POSESE_CODE_WIC);
}

void MESSENGER_SendMR4Event(uint8_t firstByte, uint32_t value, uint16_t session)
{
    Builder b(kComfort, kInfo, 3, 3, session);
    b.character(static_cast<char>(firstByte)).digits(value, 2);
    b.sendPanel(POSESE_CODE_MR4);
}

void MESSENGER_SendIDIEvent(uint8_t firstByte, uint16_t session)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    Builder b(kComfort, kInfo, 3, 2, session);
    b.character(static_cast<char>(firstByte))
        .character(static_cast<char>('0' + shm->miscellaneous.miscellaneous_sendComfortDelayInformation));
    b.sendPanel(POSESE_CODE_IDI);
}

void MESSENGER_SendQRPEvent(uint32_t first, uint32_t second, uint32_t third, uint32_t window, uint16_t session)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    const int64_t now = static_cast<int64_t>(board_time());
    const int64_t end = shm->otherParameters.reportWindowEnd;
    // The window counts as open while it has a length and its end lies ahead; at the very second
    // of the end it is closed.
    const bool open = window != 0 && now < end;
    // Rounds up, so a window that is still open does not show 0 minutes: 61 seconds give (61 + 59)
    // / 60 = 2, and 1 second gives 1. The subtraction is done only when the end is later than now.
    const uint32_t minutesLeft = open ? static_cast<uint32_t>((end - now + 59) / 60) : 0;
    Builder b(kComfort, kInfo, 3, 12, session);
    b.digits(first, 1)
        .digits(second, 1)
        .digits(third, 2)
        .digits(window, 2)
        .digits(open ? 1 : 0, 1)
        .digits(minutesLeft, 5);
    b.sendPanel(POSESE_CODE_QRP);
}

void MESSENGER_SendSATEvent(uint32_t deviceNumber, uint32_t result, uint16_t session)
{
    in();
    if (refuse(deviceNumber > MAX_RF_INPUTS_DEVICES || result > 14, "SAT")) {
        return;
    }
    Builder b(kComfort, kTech, 3, 3, session);
    b.digits(deviceNumber, 2).digits(result, 1);
    // The caller's number is local to the inputs; the offset turns it into the global id the event
    // is filed under.
    sendDevice(b, POSESE_CODE_SAT, kSmokeDeviceType, deviceNumber + RFINPUTS_GLOBAL_ID_OFFSET);
}

void MESSENGER_SendTANEvent(uint32_t globalId, uint32_t eventStatus, uint16_t session)
{
    in();
    if (eventStatus > 1) {
        globalId = 0; // refused with the same line as a bad id
    }
    if (!smokeDevice(globalId, "TAN")) {
        return;
    }
    Builder b(kComfort, kTech, 3, 9, session);
    // deviceFields writes the complete nine characters and returns the new cursor, which has to be
    // stored back.
    b.data = msgkit::deviceFields(b.data, globalId);
    // Calls send directly because this event passes on the caller's status, where sendDevice would
    // put none.
    b.send(POSESE_CODE_TAN, kSmokeDeviceType, eventStatus, E_EVENT_TYPE_INFORMATIVE, globalId);
}

void MESSENGER_SendQWIEvent(uint32_t result, const char *fileName, uint32_t compressed, uint16_t session)
{
    in();
    // The accepted results 0 to 3 are those getLogsResultName has names for.
    if (result > 3) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid argument operationResult %d %s event", static_cast<int>(result), "QWI");
        return;
    }
    // A missing name is replaced once here, so neither the log line nor the text field is given a
    // null pointer.
    const char *name = fileName != nullptr ? fileName : "";
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending posese QWI : File [%s] Result [%s] Compress [%s]", name,
               getLogsResultName(result), compressed != 0 ? "yes" : "no");
    Builder b(kComfort, kInfo, 2, 48, session);
    b.digits(result, 2).text(name, 45).digits(compressed, 1);
    b.sendPanel(POSESE_CODE_QWI);
}

void MESSENGER_SendCSLEvent(uint32_t command, uint32_t duration, uint16_t session)
{
    sendCommandResult(POSESE_CODE_CSL, "CSL", command, duration, session);
}

void MESSENGER_SendSMQEvent(uint32_t command, uint32_t duration, uint16_t session)
{
    sendCommandResult(POSESE_CODE_SMQ, "SMQ", command, duration, session);
}

// Sends the access point data as given by the caller; nothing is read from shared memory. The
// widths 1 + 1 + 30 + 28 + 12 add up to 72.
void MESSENGER_SendVAPEvent(uint32_t action, uint32_t apnType, const char *apnName, const char *userName,
                            const char *password, uint16_t session)
{
    in();
    if (action > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid argument action %d %s event", static_cast<int>(action), "VAP");
        return;
    }
    if (apnType < 1 || apnType > 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid argument apn_type %d %s event", static_cast<int>(apnType), "VAP");
        return;
    }
    // One null text is enough to refuse the event, before a record is built.
    if (refuse(apnName == nullptr || userName == nullptr || password == nullptr, "VAP")) {
        return;
    }
    Builder b(kComfort, kInfo, 2, 72, session);
    b.flag(action != 0).digits(apnType, 1).chars(apnName, 30).chars(userName, 28).chars(password, 12);
    b.sendPanel(POSESE_CODE_VAP);
}

// Reads bytes 1 to 9 of the interaction, so the caller must pass at least ten: the kind at 1, the
// index at 2 and 3, and six values from 4 on.
void MESSENGER_SendLIIEvent(uint32_t action, const uint8_t *interaction, uint16_t session)
{
    in();
    if (action > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid argument action %d %s event", static_cast<int>(action), "LII");
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // The argument is tested first, so a null interaction is logged even when shared memory is
    // unreachable too.
    if (refuse(interaction == nullptr, "LII") || shm == nullptr) {
        return;
    }
    const uint8_t kind = interaction[1];
    // The low byte comes first: bytes 5 and 1 give 5 + 256 = 261.
    const uint16_t index = static_cast<uint16_t>(interaction[2] | interaction[3] << 8);
    // The device is looked up just for its radio values at the end of the event; the event itself
    // is sent as one of the panel.
    const uint32_t device = interactionDevice(*shm, kind, index, interaction[4]);
    Builder b(kComfort, kTech, 2, 23, session);
    b.flag(action != 0).digits(kind, 1).digits(index, 3);
    for (int i = 4; i < 10; ++i) {
        b.digits(interaction[i], 2);
    }
    radioOf(b, device);
    b.sendPanel(POSESE_CODE_LII, E_EVENT_TYPE_TECHNICAL);
}

void MESSENGER_SendGSLEvent(uint32_t globalId, uint32_t level, uint16_t session)
{
    if (!smokeDevice(globalId, "GSL")) {
        return;
    }
    Builder b(kComfort, kTech, 3, 6, session);
    // Local id and level take three characters each, which fills the six declared.
    b.digits(msgkit::localIdOf(globalId), 3).digits(level, 3);
    sendDevice(b, POSESE_CODE_GSL, kSmokeDeviceType, globalId);
}

void MESSENGER_SendSBTEvent(uint32_t globalId, uint16_t session)
{
    in();
    // The id is tested first, so a wrong id is logged without shared memory being asked for.
    if (!smokeDevice(globalId, "SBT") || smokeArea() == nullptr) {
        return;
    }
    Builder b(kComfort, kTech, 3, 3, session);
    b.digits(msgkit::localIdOf(globalId), 3);
    sendDevice(b, POSESE_CODE_SBT, kSmokeDeviceType, globalId);
}

void MESSENGER_SendISHEvent(uint32_t globalId, uint32_t second, uint32_t duration, uint16_t session)
{
    in();
    if (!smokeDevice(globalId, "ISH")) {
        return;
    }
    // The duration must be 1 to 720, which fits its three characters, and the second value is a
    // single 0 or 1.
    if (duration < 1 || duration > 720 || second > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid arguments in posese: [%s]", "ISH");
        return;
    }
    if (smokeArea() == nullptr) {
        return;
    }
    // The length is 3 + 1 + 3 for the digits and 6 for the radio values.
    Builder b(kComfort, kTech, 3, 13, session);
    b.digits(msgkit::localIdOf(globalId), 3).digits(second, 1).digits(duration, 3);
    radioOf(b, globalId);
    sendDevice(b, POSESE_CODE_ISH, kSmokeDeviceType, globalId);
}

void MESSENGER_SendPLBEvent(uint32_t globalId, uint16_t session)
{
    in();
    // The true argument selects the general refusal line, the difference from SBT and ISH in how a
    // wrong id is logged.
    if (!smokeDevice(globalId, "PLB", true) || smokeArea() == nullptr) {
        return;
    }
    Builder b(kComfort, kTech, 3, 9, session);
    b.data = msgkit::deviceFields(b.data, globalId);
    sendDevice(b, POSESE_CODE_PLB, kSmokeDeviceType, globalId);
}

void MESSENGER_SendPEREvent(uint32_t first, const char *text1, const char *text2, const char *text3, uint16_t session)
{
    in();
    if (refuse(text1 == nullptr || text2 == nullptr || text3 == nullptr, "PER")) {
        return;
    }
    Builder b(kComfort, kInfo, 2, 23, session);
    // The fixed widths 1 + 8 + 2 + 12 make the 23 characters.
    b.digits(first, 1).chars(text1, 8).chars(text2, 2).chars(text3, 12);
    b.sendPanel(POSESE_CODE_PER);
}

const char *stringFromE_KTZ_PlimsotStatus(uint32_t status)
{
    static const char *const names[] = {"DOWNLOAD_AES_KEY_SUCCESS",   "DOWNLOAD_AES_KEY_ERROR",   "TAG_LOCK_ERROR",
                                        "INVALID_TAG_VALIDATION",     "CLONED_KTZ_TAG_PRESENTED", "KEYS_LIMIT_REACHED",
                                        "E_KTZ_MAX_KTZ_PLIMSOTSTATUS"};
    // The table size is computed, so a name added to the list is covered without changing the
    // test. Values beyond it give "ERR ENUM" and not a null pointer.
    return status < sizeof names / sizeof names[0] ? names[status] : "ERR ENUM";
}

void MESSENGER_SendKTZEvent(uint32_t tagNumber, const char *tagText, uint32_t state, uint16_t session)
{
    // Tag numbers are 0 to 32, with 255 let through as a special value. States stop at 5, the last
    // one before the closing name of the table above.
    if (refuse(state > 5 || (tagNumber > 32 && tagNumber != 255) || tagText == nullptr, "KTZ")) {
        return;
    }
    Builder b(kComfort, kTech, 3, 20, session);
    // 255 would not fit two digits and is sent as 00, the same as tag number 0.
    b.digits(tagNumber == 255 ? 0 : tagNumber, 2).chars(tagText, 16).digits(state, 2);
    b.send(POSESE_CODE_KTZ, kSecureTagType, kNone, E_EVENT_TYPE_INFORMATIVE, PANEL_GLOBAL_ID);
}

} // extern "C"
