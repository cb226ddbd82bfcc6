// Builders of the informative events: what the panel tells the station about
// itself (answers to configuration queries, statistics, identity, cellular
// state, software-update results, camera and fog settings, the battery bank).
// Unlike the other groups they log no entry trace.

#include "board_seams.h"
#include "cellnetd_vtl.h"
#include "common_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "msgkit_builder.h"
#include "productionFile.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using msgkit::Builder;
using msgkit::refuse;

constexpr uint32_t kPanelType = 8;
// Highest index into the Devices table. Builders that take a global id compare against it before
// they look the device up.
constexpr uint32_t kLastGlobalId = DEVICES_SHMEM_RECORDS - 1;
constexpr uint32_t kNone = POSESE_EVENT_STATUS_NONE;
constexpr uint8_t kInfo = POSESE_CLASS_INFO;
constexpr uint8_t kTech = POSESE_CLASS_TECHNICAL;
constexpr uint32_t kComfort = POSESE_DIAL_COMFORT;
constexpr uint32_t kSecurity = POSESE_DIAL_SECURITY;

// Returns null when shared memory is unavailable, and logs that only if the caller passes a
// message. Callers have to test the result before using it.
const shared_memory_s *sharedArea(const char *failure = nullptr)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr && failure != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", failure);
    }
    return shm;
}

constexpr const char *kShareFailure = "Fail allocating share memory resource";

// The value of the last nine characters of a number text (all of it when
// shorter).
uint32_t lastNineDigits(const char *text)
{
    // Keeps the end of the number, where the subscriber's digits are: 123456789012 gives
    // 456789012. Nine digits fit into 32 bits. Leading zeros lost in the conversion come back when
    // the value is rendered nine digits wide, and an empty text gives 0.
    const size_t length = strlen(text);
    const char *from = length > 9 ? text + length - 9 : text;
    return static_cast<uint32_t>(std::strtoul(from, nullptr, 10));
}

// The five characters of the registered network's operator: the country
// code, then the network code's two significant characters.
void operatorCode(const noDBParameters_s &n, char out[5])
{
    // Starting from '0' characters keeps the field at five valid characters while no network is
    // registered. The result has no terminator, so it must be used with its length.
    std::memset(out, '0', 5);
    if (n._providerMcc[0] != '\0') {
        std::memcpy(out, n._providerMcc, 3);
    }
    const char *mnc = n._providerMnc;
    if (mnc[0] != '\0') {
        // A two-character network code is taken whole. From a three-character one a leading zero
        // is dropped, so 001 gives 01, while 260 has no leading zero and gives its first two
        // characters, 26.
        const bool twoCharacters = mnc[2] == '\0';
        const char *from = !twoCharacters && mnc[0] == '0' ? mnc + 1 : mnc;
        out[3] = from[0];
        out[4] = from[1];
    }
}

// The modem's signal level as the identity reports carry it: a CSQ value as
// stored, an extended one scaled, anything else 0.
uint32_t identitySignalLevel(uint32_t level)
{
    // Values 0 to 31 are already on the reported scale. The range 100 to 191 is mapped onto it:
    // 100 gives 0, 150 gives 17 and 191 gives 31. Everything else, such as 99, becomes 0.
    if (level <= 31) {
        return level;
    }
    return level >= 100 && level <= 191 ? (level - 98) / 3 : 0;
}

// INI and IWA: signal level, radio technology, operator.
void cellularState(Builder &b, const noDBParameters_s &n, bool volteDigit)
{
    // Technology 3 is reported as 4 while VoLTE is active, but only where the caller asks for it:
    // INI does, IWA does not. Both then have 2 + 1 + 5 = 8 characters.
    const uint32_t technology = volteDigit && n._radioTech == 3 && n._volteStatus != 0 ? 4 : n._radioTech;
    char code[5];
    operatorCode(n, code);
    b.digits(n._csqLevel, 2).digits(technology, 1).chars(code, 5);
}

// Local time of a wall-clock time in a format, into out (size bytes).
void localText(int64_t seconds, const char *format, char *out, size_t size)
{
    // The size must include room for the terminating NUL. strftime leaves the buffer's content
    // undefined when the text does not fit, so a longer format needs a larger buffer at the
    // caller.
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    localtime_r(&t, &local);
    strftime(out, size, format, &local);
}

// The battery bank's installation date, "0000000000" before 1991.
void batteryInstallationDate(const controlPanelMirelParams_s &mirel, char out[11])
{
    // Start of 1991 in seconds since 1970. Earlier values are treated as a date that was never
    // properly set; the boundary itself still counts as valid.
    constexpr int64_t k1991 = 662688000;
    localText(mirel.batteryinstallationdatetimemirel, "%y%m%d%H%M", out, 11);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Mirel BID is [%s]", out);
    if (mirel.batteryinstallationdatetimemirel < k1991) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Mirel BID is invalid (1980). Sending BID [0000000000]");
        // Copies eleven bytes so that the terminator comes along and the buffer stays a string.
        // The rendered date is logged first, which leaves the rejected value visible in the log.
        std::memcpy(out, "0000000000", 11);
    }
}

// A production-file text value into out; false (logged) when it is missing.
bool productionValue(const char *key, char (&out)[PRODUCTION_FILE_MAX_TEXT + 1])
{
    // Clearing the buffer first makes a lookup that writes nothing look the same as an empty
    // value, and both are reported as missing.
    std::memset(out, 0, sizeof out);
    if (getValueFromProductionFile(key, out) != 1 || out[0] == '\0') {
        return false;
    }
    return true;
}

// Kept as text because the identity reports copy single characters: two of the week, two of the
// year and the second one of the line.
struct ProductionData {
    char week[PRODUCTION_FILE_MAX_TEXT + 1];
    char year[PRODUCTION_FILE_MAX_TEXT + 1];
    char line[PRODUCTION_FILE_MAX_TEXT + 1];
};

// Stops at the first missing value, which can leave the structure partly filled. On false the
// caller must drop the event, as ICR and ICN do.
bool readProductionData(ProductionData &p)
{
    if (!productionValue("productionWeek", p.week) || !productionValue("productionYear", p.year) ||
        !productionValue("productionLine", p.line)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Fail to get info from production file.");
        return false;
    }
    return true;
}

// IMEI and ICCID, or "0" characters while they are unknown.
void modemIdentity(Builder &b, const noDBParameters_s &n)
{
    // An unknown IMEI is replaced by zeros of the same width, so the fields behind it keep their
    // positions in the report.
    if (n._imei[0] == '\0') {
        b.digits(0, NODB_IMEI_LENGTH);
    } else {
        b.chars(n._imei, NODB_IMEI_LENGTH);
    }
    if (n._iccid[0] == '\0') {
        // Two groups of ten zeros stand in for the twenty characters of the ICCID.
        b.digits(0, 10).digits(0, 10);
    } else {
        b.chars(n._iccid, NODB_ICCID_LENGTH);
    }
}

// Operator, signal level and quality, line, hardware, week and year: the
// common tail of ICR and ICN.
void identityTail(Builder &b, const shared_memory_s &shm, const ProductionData &p, uint32_t hardware)
{
    const noDBParameters_s &n = shm.noDBParameters;
    char code[5];
    operatorCode(n, code);
    b.chars(code, 5)
        .digits(identitySignalLevel(n._csqLevel), 2)
        .digits(n._signalQualityValue, 2)
        .character(p.line[1])
        .digits(hardware, 1)
        .chars(p.week, 2)
        .chars(p.year, 2);
}

// The custom dialer list of ISC: the comfort sequence's SMS dialers first,
// then the sequence itself once per retry.
void smsDialersFirst(const shared_memory_s &shm, uint8_t list[8])
{
    // Works in two passes: collect the SMS dialers named in the comfort sequence, then write them
    // to the front of the list and fill the rest by repeating the sequence.
    const dialsequences_tbl_t &seq = shm.dialSequences;
    const uint8_t *comfort = seq.dialersSequences_message_protocolComfort_sequence;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Comfort sequence dialers list content:");
    for (int i = 0; i < DIAL_SEQUENCE_STEPS; ++i) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Position %d is dialer with ID: %d", i, static_cast<int>(comfort[i]));
    }
    // The list has eight bytes, but only seven hold dialer ids. The last one is a mark that a
    // custom list was built.
    constexpr int kSlots = 7;
    uint8_t sms[DIAL_SEQUENCE_STEPS];
    int smsCount = 0;
    for (int i = 0; i < DIAL_SEQUENCE_STEPS; ++i) {
        const uint8_t id = comfort[i];
        // Unused or invalid steps of the sequence are left out here and again in the filling loop,
        // so no id outside 1 to MAX_DIALERS gets into the list.
        if (id < 1 || id > MAX_DIALERS) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Dialer with incorrect ID found in comfort sequence on postition [%d] with value [%d]", i,
                       static_cast<int>(id));
            continue;
        }
        // Looks the dialer up by its id field rather than by row number. Communication type 0 on
        // channel 0 is what makes it an SMS dialer.
        for (const dialers_tbl_t &d : shm.Dialers) {
            if (d.dialers_id == id && d.dialers_commType == 0 && d.dialers_commChannel == 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ID: %d is SMS dialer, adding to priority list", static_cast<int>(id));
                sms[smsCount++] = id;
                // Stopping at the first match adds at most one entry per sequence step, which is
                // what keeps the sms array from overflowing.
                break;
            }
        }
    }
    // Without an SMS dialer the list and its mark stay as the builder prepared them.
    if (smsCount == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No SMS dialers found in comfort sequence list");
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SMS dialers found in comfort sequence list, building custom sequence list");
    int slot = 0;
    for (int i = 0; i < smsCount && slot < kSlots; ++i, ++slot) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Adding SMS dialer with ID: %d to custom sequence list on position: %d",
                   static_cast<int>(sms[i]), slot);
        list[slot] = sms[i];
    }
    list[7] = 1;
    // Repeats the whole sequence up to the retry count or until the slots run out. For the
    // sequence 1, 2, 3 with dialer 2 being SMS and two retries, the list becomes 2, 1, 2, 3, 1, 2,
    // 3, which fills exactly seven slots. Slots not reached keep their previous value.
    for (int round = 0; round < seq.dialersSequences_message_protocolComfort_retries && slot < kSlots; ++round) {
        for (int i = 0; i < DIAL_SEQUENCE_STEPS && slot < kSlots; ++i) {
            if (comfort[i] >= 1 && comfort[i] <= MAX_DIALERS) {
                list[slot++] = comfort[i];
            }
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Custom sequence list content:");
    for (int i = 0; i < kSlots; ++i) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Position %d is dialer with ID: %d", i, static_cast<int>(list[i]));
    }
}

// The target code of a software update (IRS).
void updateTarget(char out[2], uint32_t panelFlag, uint32_t secondFlag, const otherParameters_s &other)
{
    // The two flags win over the recorded target, the panel's flag first. After that a code needs
    // both the device type and its matching module; a known type with another module falls through
    // to the plain type number.
    const uint8_t type = other.rsuTargetDeviceType;
    const uint8_t module = other.rsuTargetModule;
    const char *code = panelFlag != 0                                    ? "CC"
                       : secondFlag != 0                                 ? "ZZ"
                       : type == RF_API_DEV_TYPE_JY5 && module == 1      ? "5G"
                       : type == RF_API_DEV_TYPE_DANALOCK && module == 2 ? "XX"
                       : type == RF_API_DEV_TYPE_QMVEP && module == 3    ? "3G"
                                                                         : nullptr;
    if (code != nullptr) {
        // Writes exactly two characters and no terminator. The write position does not move, so
        // the caller has to step over them.
        out[0] = code[0];
        out[1] = code[1];
    } else {
        UtilsNum2hexstr(type, out, 2);
    }
}

// The limits follow the field widths in TLC and CBK: three digits for the level, five for the
// energy and four for the days. A larger value would not fit its field.
bool batteryBankArgumentsValid(uint32_t level, uint32_t energy, uint32_t days)
{
    return level <= 100 && energy <= 99999 && days <= 9999;
}

// PNN and BNN: flag, network code (6, blanks), value.
void sendNetwork(uint32_t code, uint32_t flag, const char *network, uint32_t value, uint16_t session)
{
    // 1 + 6 + 3 = 10 characters. A null network code is treated like an empty one, so the value
    // keeps its place.
    Builder b(kComfort, kInfo, 3, 10, session);
    b.flag(flag != 0).text(network != nullptr ? network : "", 6).digits(value, 3);
    b.sendPanel(code);
}

// One-field events of the comfort sequence: a value checked against max.
void sendOneValue(uint32_t code, const char *name, uint32_t value, uint32_t min, uint32_t max, uint8_t priority,
                  uint32_t eventType, uint16_t session)
{
    // The value is rendered in a single digit, so callers must not pass a max above 9. The name is
    // used for the log entry of a refused value.
    if (refuse(value < min || value > max, name)) {
        return;
    }
    Builder b(kComfort, kInfo, priority, 1, session);
    b.digits(value, 1);
    b.sendPanel(code, eventType);
}

// Two one-digit values.
void sendTwoValues(uint32_t code, const char *name, uint32_t first, uint32_t firstMin, uint32_t firstMax,
                   uint32_t second, uint32_t secondMin, uint32_t secondMax, uint32_t eventType, uint16_t session)
{
    // One value out of range refuses the whole event. As in sendOneValue, both maximums must stay
    // within one digit.
    if (refuse(first < firstMin || first > firstMax || second < secondMin || second > secondMax, name)) {
        return;
    }
    Builder b(kComfort, kInfo, 3, 2, session);
    b.digits(first, 1).digits(second, 1);
    b.sendPanel(code, eventType);
}

} // namespace

extern "C" {

void MESSENGER_SendINEEvent(const char *text, uint16_t session)
{
    if (refuse(text == nullptr, "INE")) {
        return;
    }
    // The data has a fixed width of 64 characters, the same number that is taken from the text.
    Builder b(kComfort, kInfo, 2, 64, session);
    b.chars(text, 64);
    b.sendPanel(POSESE_CODE_INE, E_EVENT_TYPE_COMFORT);
}

// Sends the two selectors and the last nine digits of the number, 1 + 1 + 9 = 11 characters. A
// null number is refused before lastNineDigits would read it.
void MESSENGER_SendIAEEvent(uint32_t first, uint32_t second, const char *number, uint16_t session)
{
    if (refuse(first < 1 || first > 2 || second < 1 || second > 5 || number == nullptr, "IAE")) {
        return;
    }
    Builder b(kComfort, POSESE_CLASS_SECURITY, 3, 11, session);
    b.digits(first, 1).digits(second, 1).digits(lastNineDigits(number), 9);
    b.sendPanel(POSESE_CODE_IAE, E_EVENT_TYPE_SECURITY);
}

// Similar to IAE but with a single selector, and sent through the security dial sequence instead
// of the comfort one.
void MESSENGER_SendIDEEvent(uint32_t first, const char *number, uint16_t session)
{
    if (refuse(first < 1 || first > 2 || number == nullptr, "IDE")) {
        return;
    }
    Builder b(kSecurity, kInfo, 3, 10, session);
    b.digits(first, 1).digits(lastNineDigits(number), 9);
    b.sendPanel(POSESE_CODE_IDE, E_EVENT_TYPE_SECURITY);
}

// Reports the configured communication method and is the one builder here that sets its own dialer
// order.
void MESSENGER_SendISCEvent(uint16_t session)
{
    const shared_memory_s *shm = sharedArea();
    if (shm == nullptr) {
        return;
    }
    const uint8_t method = shm->panelParameters.panel_config_communicationMethod;
    Builder b(kComfort, kInfo, 3, 1, session);
    // NTS gives '1' and ITS '2'; any other stored value is reported as '3'.
    b.character(method == MESSENGER_COMM_METHOD_NTS ? '1' : method == MESSENGER_COMM_METHOD_ITS ? '2' : '3');
    // Written straight into the record, so it has to happen before sendPanel publishes it.
    smsDialersFirst(*shm, b.record.dialerList);
    b.sendPanel(POSESE_CODE_ISC);
}

void MESSENGER_SendIGCEvent(uint16_t session)
{
    const shared_memory_s *shm = sharedArea();
    if (shm == nullptr) {
        return;
    }
    // The code is kept in the last row of the user interface table. Zero and anything above four
    // digits count as unset and suppress the event.
    const uint32_t code = shm->userInterfaces[USERINTERFACES_RECORDS - 1].userInterfaces_pinCodeColor;
    if (code < 1 || code > 9999) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid guard code, IGC event not sent");
        return;
    }
    Builder b(kSecurity, kInfo, 3, 4, session);
    // Padded to four digits, so a stored 42 is sent as 0042.
    b.digits(code, 4);
    b.sendPanel(POSESE_CODE_IGC, E_EVENT_TYPE_SECURITY);
}

// The first value must be 1 to 4 and the second 1 to 5; the shared helper refuses the event
// otherwise.
void MESSENGER_SendIPCEvent(uint32_t first, uint32_t second, uint16_t session)
{
    sendTwoValues(POSESE_CODE_IPC, "IPC", first, 1, 4, second, 1, 5, E_EVENT_TYPE_TECHNICAL, session);
}

void MESSENGER_SendISDEvent(uint32_t state, uint16_t session)
{
    sendOneValue(POSESE_CODE_ISD, "ISD", state, 1, 2, 3, E_EVENT_TYPE_SECURITY, session);
}

void MESSENGER_SendILSEvent(uint32_t state, uint16_t session)
{
    sendOneValue(POSESE_CODE_ILS, "ILS", state, 0, 2, 3, E_EVENT_TYPE_INFORMATIVE, session);
}

void MESSENGER_SendIBCEvent(uint32_t first, uint32_t second, uint16_t session)
{
    sendTwoValues(POSESE_CODE_IBC, "IBC", first, 1, 4, second, 0, 2, E_EVENT_TYPE_INFORMATIVE, session);
}

// The data shows the device's number within its family, while the header is built from the global
// id and the stored device type.
void MESSENGER_SendIX1Event(uint32_t globalId, uint32_t flash, uint16_t session)
{
    if (refuse(flash > 1 || globalId > kLastGlobalId, "IX1")) {
        return;
    }
    Builder b(kComfort, kInfo, 2, 4, session);
    b.digits(flash, 1).digits(msgkit::localIdOf(globalId), 3);
    b.send(POSESE_CODE_IX1, msgkit::deviceTypeOf(globalId), kNone, E_EVENT_TYPE_INFORMATIVE, globalId);
}

// Unlike IX1 this puts the global id itself into the data and uses a fixed device type instead of
// looking one up.
void MESSENGER_SendIX2Event(uint32_t globalId, uint32_t state, uint16_t session)
{
    if (refuse(state > 1 || globalId > kLastGlobalId, "IX2")) {
        return;
    }
    Builder b(kComfort, kInfo, 3, 4, session);
    b.digits(state, 1).digits(globalId, 3);
    b.send(POSESE_CODE_IX2, 37, kNone, E_EVENT_TYPE_INFORMATIVE, globalId);
}

void MESSENGER_SendICAEvent(uint16_t session)
{
    Builder b(kComfort, kInfo, 3, 4, session);
    // The getter is called anew for each of the two fields, with the variable reset in between, so
    // each field holds what its own call delivered.
    for (int field = 0; field < 2; ++field) {
        char alliance = 0;
        getAllianceCall(&alliance);
        // Going through uint8_t keeps a char above 127 from being sign-extended into a very large
        // number where char is signed.
        b.digits(static_cast<uint8_t>(alliance), 2);
    }
    b.sendPanel(POSESE_CODE_ICA);
}

void MESSENGER_SendIRPEvent(uint16_t session)
{
    const shared_memory_s *shm = sharedArea();
    if (shm == nullptr) {
        return;
    }
    Builder b(kComfort, kInfo, 3, 1, session);
    b.digits(shm->panelParameters.panel_config_plasticVersion, 1);
    b.sendPanel(POSESE_CODE_IRP);
}

// Nine characters: the event type, then two for the magnet's number and three each for RSSI and
// LQI. For the panel itself a constant takes the place of the last eight.
void MESSENGER_SendIMFEvent(uint32_t globalId, uint32_t magnetEventType, uint16_t session)
{
    if (magnetEventType > 4) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid magnet event type %u, %s event", static_cast<unsigned>(magnetEventType),
                   "IMF");
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to access shared memory, %s event", "IMF");
        return;
    }
    Builder b(kComfort, kInfo, 3, 9, session);
    b.digits(magnetEventType, 1);
    uint32_t deviceType = 6;
    if (globalId == PANEL_GLOBAL_ID) {
        // Has the same layout as the device branch: number 00, RSSI 999, LQI 000.
        b.chars("00999000", 8);
    } else {
        // A global id beyond the table gives 0, which the next test refuses, so one check covers
        // both a bad id and a bad local number.
        const uint8_t local = globalId <= kLastGlobalId ? shm->Devices[globalId].localId : 0;
        if (local < 1 || local > 32) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid device ID %hhu, %s event", static_cast<uint8_t>(globalId), "IMF");
            return;
        }
        // Zeros are sent for whichever of the two the getters do not fill in.
        int8_t rssi = 0;
        uint8_t lqi = 0;
        GetDeviceRssi(globalId, &rssi);
        GetDeviceLqi(globalId, &lqi);
        b.digits(local, 2).radio(rssi, lqi);
        // The header shows type 8 only when the device's row says so; other magnets are reported
        // as type 6.
        deviceType = shm->Devices[globalId].deviceType == kPanelType ? kPanelType : 6;
    }
    b.send(POSESE_CODE_IMF, deviceType, kNone, E_EVENT_TYPE_INFORMATIVE, globalId);
}

// The argument order differs from the order in the data: the third character's value is passed
// first. Check this when adding a caller.
void MESSENGER_SendICSEvent(uint32_t third, uint32_t first, uint32_t second, uint16_t session)
{
    if (refuse(first < 1 || first > 4 || second > 1, "ICS")) {
        return;
    }
    Builder b(kComfort, kInfo, 3, 3, session);
    b.digits(first, 1).digits(second, 1).digits(third, 1);
    // Uses the panel's global id with a type of its own. Together with this id the ICS code makes
    // writeManufacturer fill in zeros without a lookup.
    b.send(POSESE_CODE_ICS, 55, kNone, E_EVENT_TYPE_INFORMATIVE, PANEL_GLOBAL_ID);
}

void MESSENGER_SendIEDEvent(uint32_t flag, uint32_t value, uint16_t session)
{
    if (refuse(flag > 1, "IED")) {
        return;
    }
    Builder b(kComfort, kInfo, 3, 64, session);
    b.digits(flag, 1).digits(value, 3);
    // The first four characters hold the flag and the value; b.data has moved past them, so these
    // 60 zeros complete the fixed 64.
    std::memset(b.data, '0', 60);
    b.sendPanel(POSESE_CODE_IED);
}

// Expects 78 digit values behind the pointer: 39 pairs of two. With the two leading characters the
// data is 2 + 39 * 2 = 80 long.
void MESSENGER_SendIRDEvent(uint8_t firstByte, uint8_t secondByte, const uint8_t *digits, uint16_t session)
{
    if (refuse(digits == nullptr, "IRD")) {
        return;
    }
    Builder b(kComfort, kInfo, 3, 80, session);
    b.character(static_cast<char>(firstByte)).character(static_cast<char>(secondByte));
    for (int pair = 0; pair < 39; ++pair) {
        // Joins two decimal digits into one number, which is then written in hex: the digits 1 and
        // 6 give 16 and are sent as 10. The highest pair, 9 and 9, gives 99 and still fits two hex
        // characters.
        const uint32_t number = digits[2 * pair] * 10u + digits[2 * pair + 1];
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "index: %d, num: %d\n", pair, static_cast<int>(number));
        b.hex(number, 2);
    }
    b.sendPanel(POSESE_CODE_IRD);
}

// The limits match the field widths, 2 + 1 + 1 + 1 + 5 = 10, so an accepted value is never cut.
void MESSENGER_SendIICEvent(uint32_t number, uint32_t flag1, uint32_t flag2, uint32_t flag3, uint32_t value,
                            uint16_t session)
{
    if (refuse(number < 1 || number > 99 || flag1 > 1 || flag2 > 1 || flag3 > 1 || value > 99999, "IIC")) {
        return;
    }
    Builder b(kComfort, kTech, 3, 10, session);
    b.digits(number, 2).digits(flag1, 1).digits(flag2, 1).digits(flag3, 1).digits(value, 5);
    b.sendPanel(POSESE_CODE_IIC);
}

void MESSENGER_SendIITEvent(uint32_t time, uint16_t session)
{
    // 99999 is the largest number that the five-digit field can show.
    if (refuse(time > 99999, "IIT")) {
        return;
    }
    Builder b(kComfort, kTech, 3, 5, session);
    b.digits(time, 5);
    b.sendPanel(POSESE_CODE_IIT);
}

void MESSENGER_SendIJSEvent(uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Verify what is jamming configuration status vs radio and gsm(cellular) jamming");
    // Defaults to 0, so if the getter sets nothing the event reports '1', the same as a
    // configuration that is switched off.
    uint8_t configured = 0;
    getJammingConfigurationStatus(&configured);
    Builder b(kComfort, kTech, 3, 1, session);
    b.character(configured != 0 ? '2' : '1');
    b.sendPanel(POSESE_CODE_IJS);
}

// Either sends the event or asks for fresh data first. Bit 0 of volteRequest asks for the refresh,
// which applies only to radio technology 3. The later call that delivers the refreshed state must
// have the bit clear, or it would just ask again.
void MESSENGER_SendINIEvent(uint16_t session, uint32_t volteRequest)
{
    const shared_memory_s *shm = sharedArea("Fail allocating shared memory resource");
    if (shm == nullptr) {
        return;
    }
    const noDBParameters_s &n = shm->noDBParameters;
    if (n._radioTech == 3 && (volteRequest & 1u) != 0) {
        // cellnetd refreshes the VoLTE state, then sends INI itself.
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "request LTE to update the volte status");
        vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_LTE_NET_TOPIC), 0, "messenger", LTE_NET_CMD_UPDATE_VOLTE_STATUS,
                                TOPIC_LTE_NET_TOPIC, nullptr);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "send INI posese directly");
    Builder b(kSecurity, kInfo, 3, 8, session);
    // The true lets an active VoLTE state turn technology 3 into 4, which IWA leaves out.
    cellularState(b, n, true);
    b.sendPanel(POSESE_CODE_INI);
}

// Here the local id comes before the state, while IX1 and IX2 put their one-digit value first.
void MESSENGER_SendIOMEvent(uint32_t globalId, uint32_t state, uint16_t session)
{
    if (refuse(globalId > kLastGlobalId || state < 1 || state > 3, "IOM")) {
        return;
    }
    Builder b(kSecurity, kTech, 3, 4, session);
    b.digits(msgkit::localIdOf(globalId), 3).digits(state, 1);
    b.send(POSESE_CODE_IOM, msgkit::deviceTypeOf(globalId), kNone, E_EVENT_TYPE_TECHNICAL, globalId);
}

// Calls send rather than sendPanel because the event carries a status of its own, which sendPanel
// is not given.
void MESSENGER_SendIPREvent(uint32_t eventStatus, uint32_t state, uint16_t session)
{
    if (refuse(eventStatus > 1 || state < 1 || state > 3, "IPR")) {
        return;
    }
    Builder b(kComfort, kInfo, 3, 1, session);
    b.digits(state, 1);
    b.send(POSESE_CODE_IPR, kPanelType, eventStatus, E_EVENT_TYPE_SECURITY, PANEL_GLOBAL_ID);
}

void MESSENGER_SendIOREvent(uint32_t globalId, uint32_t detail, uint32_t reason, uint16_t session)
{
    // Bad arguments are logged and end the test at once, so shared memory is asked for only when
    // they are good. Without it nothing is sent.
    if (refuse(globalId > kLastGlobalId || reason < 1 || reason > 13, "IOR") || sharedArea(kShareFailure) == nullptr) {
        return;
    }
    Builder b(kComfort, kInfo, 2, 5, session);
    // The same five characters are split alike but mean different things: 00 and the reason for
    // the panel, the detail and the local id for a device. A reason of 7 gives 00007; detail 4 of
    // device 12 gives 04012. For a device the reason is checked but not sent.
    if (globalId == PANEL_GLOBAL_ID) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "resetting device was panel");
        b.digits(0, 2).digits(reason, 3);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "resetting device was not panel");
        b.digits(detail, 2).digits(msgkit::localIdOf(globalId), 3);
    }
    b.send(POSESE_CODE_IOR, kPanelType, kNone, E_EVENT_TYPE_INFORMATIVE, globalId);
}

// Results 0 to 10 are accepted for any target; 60 is valid only together with the panel flag.
void MESSENGER_SendIRSEvent(uint32_t result, uint32_t panelFlag, uint32_t secondFlag, uint16_t session)
{
    if (refuse(!(result <= 10 || (result == 60 && panelFlag != 0)), "IRS")) {
        return;
    }
    const shared_memory_s *shm = sharedArea();
    if (shm == nullptr) {
        return;
    }
    Builder b(kComfort, kInfo, 3, 6, session);
    updateTarget(b.data, panelFlag, secondFlag, shm->otherParameters);
    // updateTarget writes through the pointer without moving it, so the two characters are skipped
    // by hand. Otherwise the next field would overwrite them.
    b.data += 2;
    // 99 tells that an update target was recorded, 00 that none was.
    b.digits(shm->otherParameters.rsuTargetRecorded != 0 ? 99 : 0, 2).digits(result, 2);
    b.sendPanel(POSESE_CODE_IRS);
}

// Reports the result for one given device instead of the recorded target. There is no request to
// answer, so the event uses the unsolicited session.
void MESSENGER_SendIRSDeviceEvent(uint32_t result, uint32_t globalId)
{
    if (refuse(result > 10 || globalId > kLastGlobalId, "IRS")) {
        return;
    }
    const uint32_t type = msgkit::deviceTypeOf(globalId);
    Builder b(kComfort, kInfo, 3, 6, POSESE_UNSOLICITED_SESSION);
    // Keeps the six-character layout of the other IRS builder: target, 99, result. The target is
    // always the type in hex here.
    b.hex(type, 2).digits(99, 2).digits(result, 2);
    b.send(POSESE_CODE_IRS, type, kNone, E_EVENT_TYPE_INFORMATIVE, globalId);
}

void MESSENGER_SendIRAEvent(uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4, uint32_t number,
                            uint16_t session)
{
    // Each of the four values has to be 0, 1 or 9. The test is shared so that they all follow the
    // same rule.
    const auto bad = [](uint32_t v) { return v != 0 && v != 1 && v != 9; };
    if (refuse(bad(value1) || bad(value2) || bad(value3) || bad(value4) || number > 99, "IRA")) {
        return;
    }
    Builder b(kSecurity, POSESE_CLASS_SECURITY, 1, 6, session);
    b.digits(value1, 1).digits(value2, 1).digits(value3, 1).digits(value4, 1).digits(number, 2);
    b.sendPanel(POSESE_CODE_IRA, E_EVENT_TYPE_SECURITY);
}

// 1 + 1 + 4 digits and eight hex characters for the address make the length of 14.
void MESSENGER_SendIPLEvent(uint32_t first, uint32_t second, uint32_t value, uint16_t session)
{
    if (refuse(first > 3 || second > 2 || value > 9999, "IPL")) {
        return;
    }
    // Holds the longest dotted IPv4 address, 15 characters, and its NUL. Zeroed so that it is an
    // empty string if the getter writes nothing.
    char address[16] = {};
    getGPRSIPAddress(address);
    Builder b(kComfort, kInfo, 2, 14, session);
    b.digits(first, 1).digits(second, 1).digits(value, 4);
    // On success ipv4Hex has written eight characters at the current position, and only the
    // pointer needs moving. On failure the same eight places are filled with zeros, so the length
    // is the same either way.
    if (!msgkit::ipv4Hex(address, b.data)) {
        b.digits(0, 8);
    } else {
        b.data += 8;
    }
    b.sendPanel(POSESE_CODE_IPL);
}

void MESSENGER_SendISPEvent(uint16_t session)
{
    const shared_memory_s *shm = sharedArea();
    if (shm == nullptr) {
        return;
    }
    Builder b(kComfort, kInfo, 2, 15, session);
    // Starts at 1, so row 0 of the table is not reported. Eleven profiles and the four zeros below
    // give 15 characters.
    for (int profile = 1; profile <= 11; ++profile) {
        const videoprofiles_tbl_t &v = shm->videoProfiles[profile];
        // Being disabled is tested first and gives '2' even if automatic transmission is set. An
        // enabled profile gives '3' with automatic transmission and '1' without.
        b.character(v.videoProfiles_enable == 0 ? '2' : v.videoProfiles_transmitVideoAutomatically != 0 ? '3' : '1');
    }
    b.digits(0, 4);
    b.sendPanel(POSESE_CODE_ISP);
}

void MESSENGER_SendPGLEvent(uint32_t state, uint16_t session)
{
    sendOneValue(POSESE_CODE_PGL, "PGL", state, 0, 1, 3, E_EVENT_TYPE_INFORMATIVE, session);
}

void MESSENGER_SendPGOEvent(uint32_t action, uint32_t ledStatus, uint16_t session)
{
    // The two arguments are tested separately so that the log names the one that was wrong.
    if (action > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid ''action'' argument in  %s event", "PGO");
        return;
    }
    if (ledStatus > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid ''ledStatus'' argument %s event", "PGO");
        return;
    }
    Builder b(kComfort, kInfo, 3, 2, session);
    b.digits(action, 1).digits(ledStatus, 1);
    b.sendPanel(POSESE_CODE_PGO);
}

void MESSENGER_SendICPEvent(uint16_t session)
{
    const shared_memory_s *shm = sharedArea(kShareFailure);
    if (shm == nullptr) {
        return;
    }
    // Zero beforehand, so the last character reads as "off" if the status cannot be obtained.
    uint8_t sigfox = 0;
    GetSigfoxStatus(&sigfox);
    // Uses the test dial sequence, unlike the other builders of this group. The four-digit random
    // code and the flag make five characters.
    Builder b(POSESE_DIAL_TEST, kTech, 3, 5, session);
    b.digits(shm->otherParameters.panel_installationRandomCode, 4).flag(sigfox != 0);
    b.sendPanel(POSESE_CODE_ICP, E_EVENT_TYPE_TECHNICAL);
}

void MESSENGER_SendIWAEvent(uint16_t session)
{
    const shared_memory_s *shm = sharedArea(kShareFailure);
    if (shm == nullptr) {
        return;
    }
    Builder b(kSecurity, kInfo, 2, 8, session);
    // Sends the stored radio technology as it is, without the VoLTE distinction, so there is also
    // no need for the refresh that INI may ask for.
    cellularState(b, shm->noDBParameters, false);
    b.sendPanel(POSESE_CODE_IWA);
}

void MESSENGER_SendIMDEvent(uint16_t session)
{
    const shared_memory_s *shm = sharedArea("vtldb_getSharedMemory");
    if (shm == nullptr) {
        return;
    }
    const panelParameters_s &p = shm->panelParameters;
    // The capture flags the maintenance command sets one by one, in the
    // order they are stored.
    const uint8_t flags[] = {
        p.panel_log_captureQmvSignals,  p.panel_log_captureLq5Signals,  p.panel_log_captureMagnetSignals,
        p.panel_log_captureQmveSignals, p.panel_log_captureMefaSignals, p.panel_log_captureZurkSignals,
        p.panel_log_captureFogSignals,  p.panel_log_captureWylSignals,  p.panel_log_captureCvoSignals,
        p.panel_log_captureJy2Signals,  p.panel_log_captureJy5Signals,  p.panel_log_captureDanalockSignals};
    // 22 characters: twelve flags, four zeros and three two-digit parts of the reset period. A
    // flag added to the array needs this length raised by one.
    Builder b(kComfort, kInfo, 3, 22, session);
    for (uint8_t f : flags) {
        b.flag(f != 0);
    }
    const periodic_s &periodic = shm->periodic;
    b.digits(0, 4)
        .digits(periodic.periodic_periodicResetPeriod_days, 2)
        .digits(periodic.periodic_periodicResetPeriod_hours, 2)
        .digits(periodic.periodic_periodicResetPeriod_minutes, 2);
    b.sendPanel(POSESE_CODE_IMD);
}

// The five bytes are rendered 2, 2, 2, 1 and 2 digits wide, nine in all; the fourth is a single
// digit, so the widths cannot be handled by a plain loop.
void MESSENGER_SendIPTEvent(uint16_t session)
{
    uint8_t time[5] = {};
    getPeriodicTestTime(time);
    Builder b(kComfort, kInfo, 3, 9, session);
    b.digits(time[0], 2).digits(time[1], 2).digits(time[2], 2).digits(time[3], 1).digits(time[4], 2);
    b.sendPanel(POSESE_CODE_IPT);
}

void MESSENGER_SendIMHEvent(uint16_t session)
{
    const shared_memory_s *shm = sharedArea();
    if (shm == nullptr) {
        return;
    }
    const uint16_t *counters = shm->controlPanelStatus.modemStatistics;
    Builder b(kComfort, kInfo, 3, 80, session);
    // The second half of the counters goes out before the first. Sixteen counters of five digits
    // fill the 80 characters, and a 16-bit counter reaches at most 65535, so none overflows its
    // field.
    for (int i = 8; i < 16; ++i) {
        b.digits(counters[i], 5);
    }
    for (int i = 0; i < 8; ++i) {
        b.digits(counters[i], 5);
    }
    b.sendPanel(POSESE_CODE_IMH);
}

// 64 characters: four arm times of 3 digits, four connection counts of 2, twenty user interface
// counts of 2, and 4 for the hours since the reset (12 + 8 + 40 + 4).
void MESSENGER_SendIUSEvent(uint16_t session, uint32_t periodic)
{
    uint32_t times[4] = {};
    uint8_t counts[4] = {};
    GetArmTimes(&times[0], &times[1], &times[2], &times[3]);
    GetConnectionsNumber(&counts[0], &counts[1], &counts[2], &counts[3]);
    uint32_t hours = 0;
    getIUSPeriodicResetTime(&hours);
    Builder b(kComfort, kInfo, 3, 64, session);
    for (uint32_t t : times) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "IUS arm time %u", static_cast<unsigned>(t));
        // Values too large for the field are held at its maximum, so 1200 is reported as 999 and
        // not as its last digits. The counts and the hours below are treated the same way.
        b.digits(t >= 1000 ? 999 : t, 3);
    }
    for (uint8_t c : counts) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "IUS connections %u", static_cast<unsigned>(c));
        b.digits(c > 99 ? 99 : c, 2);
    }
    for (uint32_t ui = 0; ui < 20; ++ui) {
        // Reset on every round, so an interface whose count is not filled in does not repeat the
        // previous one's.
        uint8_t c = 0;
        GetUserInterfaceNumOfConnections(ui, &c);
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "IUS user interface %u connections %u", static_cast<unsigned>(ui),
                   static_cast<unsigned>(c));
        b.digits(c > 99 ? 99 : c, 2);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "IUS hours since reset %u", static_cast<unsigned>(hours));
    b.digits(hours >= 9999 ? 9999 : hours, 4);
    // The descriptor is filled in by hand because this event also needs the periodic mark, and is
    // then passed directly to sendPoseseEventToMessenger.
    PoseseEventDescriptor descriptor{};
    descriptor.eventCodeIndex = POSESE_CODE_IUS;
    descriptor.deviceType = kPanelType;
    descriptor.eventStatus = kNone;
    descriptor.eventType = E_EVENT_TYPE_INFORMATIVE;
    descriptor.periodic = periodic != 0 ? 1 : 0;
    sendPoseseEventToMessenger(&descriptor, &b.record, PANEL_GLOBAL_ID);
}

void MESSENGER_SendICREvent(uint16_t session)
{
    const shared_memory_s *shm = sharedArea();
    ProductionData production{};
    // The production file is read only once shared memory is available, and a missing production
    // value suppresses the whole report.
    if (shm == nullptr || !readProductionData(production)) {
        return;
    }
    const noDBParameters_s &n = shm->noDBParameters;
    // 61 characters: 2 + 6 + 3 for the modem's versions, 35 for IMEI and ICCID, 15 from
    // identityTail.
    Builder b(kComfort, kInfo, 3, 61, session);
    b.digits(7, 2).chars(n._modemAppVersion, 6).chars(n._modemBetaAppVersion, 3);
    modemIdentity(b, n);
    identityTail(b, *shm, production, msgkit::panelHardwareDigit());
    b.sendPanel(POSESE_CODE_ICR);
}

void MESSENGER_SendICNEvent(uint16_t session)
{
    const shared_memory_s *shm = sharedArea();
    ProductionData production{};
    if (shm == nullptr || !readProductionData(production)) {
        return;
    }
    const noDBParameters_s &n = shm->noDBParameters;
    // 57 characters: as ICR, but a five-digit module version replaces the nine characters of the
    // two application versions.
    Builder b(kComfort, kInfo, 3, 57, session);
    b.digits(7, 2).digits(n._moduleSoftwareVersion, 5);
    modemIdentity(b, n);
    // Takes the hardware digit from the stored panel parameters, where ICR uses
    // panelHardwareDigit, so the two reports can differ in this place.
    identityTail(b, *shm, production, shm->panelParameters.panel_config_hardwareVersion);
    b.sendPanel(POSESE_CODE_ICN);
}

void MESSENGER_SendITMEvent(const uint8_t *bytes, uint16_t session)
{
    if (refuse(bytes == nullptr, "ITM")) {
        return;
    }
    // The caller must supply 32 bytes; two hex characters for each give the 64.
    Builder b(kComfort, kInfo, 3, 64, session);
    for (int i = 0; i < 32; ++i) {
        b.hex(bytes[i], 2);
    }
    b.sendPanel(POSESE_CODE_ITM);
}

void MESSENGER_SendICDEvent(uint32_t first, uint32_t second, uint16_t session)
{
    if (refuse(first < 1 || first > 3 || second > 1, "ICD")) {
        return;
    }
    // Read only after the arguments have been accepted. The buffer is zeroed first, and four of
    // its characters go into the event.
    char code[CONFIG_PIN_CODE_SIZE] = {};
    getDTMFCode(code);
    Builder b(kComfort, kInfo, 5, 6, session);
    b.digits(first, 1).digits(second, 1).chars(code, 4);
    b.sendPanel(POSESE_CODE_ICD);
}

void MESSENGER_SendIRFEvent(uint32_t value, uint16_t session)
{
    Builder b(kComfort, kInfo, 3, 3, session);
    b.digits(value, 3);
    b.sendPanel(POSESE_CODE_IRF);
}

// Five fields of three digits. Only the id is converted, from global to local; the other values
// are sent as passed.
void MESSENGER_SendIFPEvent(uint32_t globalId, uint32_t value2, uint32_t value3, uint32_t value4, uint32_t value5,
                            uint16_t session)
{
    Builder b(kComfort, kInfo, 3, 15, session);
    b.digits(msgkit::localIdOf(globalId), 3).digits(value2, 3).digits(value3, 3).digits(value4, 3).digits(value5, 3);
    b.send(POSESE_CODE_IFP, 70, kNone, E_EVENT_TYPE_INFORMATIVE, globalId);
}

void MESSENGER_SendIBHEvent(uint32_t globalId, uint32_t inputState, int32_t rssi, uint32_t value, uint16_t session)
{
    // Limits the event to the 128 global ids from 2 to 129, which also keeps the row lookup below
    // at a small index.
    if (globalId < 2 || globalId > 129) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid device ID %hhu, %s event", static_cast<uint8_t>(globalId), "IBH");
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to access shared memory, %s event", "IBH");
        return;
    }
    const uint8_t local = shm->Devices[globalId].localId;
    // A local id outside the detector table selects row 0, as in the SRT builder, so the array is
    // not left.
    const rfdetectors_tbl_t &fog = shm->detectors[local < RFDETECTORS_SHMEM_RECORDS ? local : 0];
    // 3 + 3 + 1 + 1 + 3 + 3 = 14 characters. The input state is inverted on the way: 0 is sent as
    // 001 and any other value as 000.
    Builder b(kComfort, kInfo, 3, 14, session);
    b.digits(local, 3)
        .digits(inputState == 0 ? 1 : 0, 3)
        .flag(fog.rfdetectors_fog_enabled != 0)
        .digits(fog.rfdetectors_fog_wiredconnection, 1);
    // Writes three characters at the current position but returns no count, so the pointer is
    // moved separately on the next line.
    UtilsConvertRssiToPoseseRepresentation(rssi, b.data);
    b.data += 3;
    b.digits(value, 3);
    b.send(POSESE_CODE_IBH, 70, kNone, E_EVENT_TYPE_INFORMATIVE, globalId);
}

void MESSENGER_SendIFMEvent(uint32_t value, uint16_t session)
{
    const shared_memory_s *shm = sharedArea();
    if (shm == nullptr) {
        return;
    }
    Builder b(kSecurity, kInfo, 3, 6, session);
    // The stored time is sent in units of five, rounded down: 60 gives 012 and 64 gives 012 too.
    b.digits(shm->panelParameters.panel_fogs_maskingwindowtimeduringfog / 5u, 3).digits(value, 3);
    b.sendPanel(POSESE_CODE_IFM, E_EVENT_TYPE_SECURITY);
}

void MESSENGER_SendCFUEvent(uint16_t session)
{
    const shared_memory_s *shm = sharedArea();
    if (shm == nullptr) {
        return;
    }
    // Twelve characters of date and time plus the NUL that strftime adds. Only the twelve are
    // sent, followed by the flag as the thirteenth.
    char when[13] = {};
    localText(shm->panelParameters.cfg_last_modification_time, "%y%m%d%H%M%S", when, sizeof when);
    Builder b(kComfort, kInfo, 3, 13, session);
    b.chars(when, 12).digits(shm->otherParameters.configurationUpdateFlag, 1);
    b.sendPanel(POSESE_CODE_CFU, E_EVENT_TYPE_COMFORT);
}

// Reports the state of a voice call in 18 characters: technology 1, level 2, VoLTE 1, duration 6,
// success 1, operator 3 + 3, status 1.
void MESSENGER_SendVCIEvent(uint32_t callStatus, uint16_t session)
{
    if (callStatus > 9) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid VCI callStatus (%d) provided.", static_cast<int>(callStatus));
        return;
    }
    const shared_memory_s *shm = sharedArea();
    if (shm == nullptr) {
        return;
    }
    const noDBParameters_s &n = shm->noDBParameters;
    const int32_t start = n._voiceTalkStartPoint.seconds;
    struct timespec now {};
    board_clockMonotonic(&now);
    // The start point is compared with the monotonic clock, so setting the wall clock during a
    // call does not change the duration. A start of 0 or less means that no talk began; the
    // duration is then 0 and the success character '1'.
    const int64_t duration = start > 0 ? static_cast<int64_t>(now.tv_sec) - start : 0;
    Builder b(kComfort, kInfo, 3, 18, session);
    // Remembers the start of the data, because b.data moves on with each field and the log line
    // below picks the fields by their offsets.
    char *const data = b.data;
    b.digits(n._radioTechForVci, 1)
        .digits(n._csqLevel, 2)
        .digits(n._volteStatus, 1)
        .digits(duration > 0 ? static_cast<uint32_t>(duration) : 0, 6)
        .character(start > 0 ? '0' : '1')
        .chars(n._providerMcc, 3);
    // A two-character network code is widened with a leading zero, so 05 becomes 005 and the
    // operator takes six characters in either case. operatorCode goes the other way and shortens
    // to two.
    if (n._providerMnc[0] != '\0' && n._providerMnc[2] == '\0') {
        b.character('0').chars(n._providerMnc, 2);
    } else {
        b.chars(n._providerMnc, 3);
    }
    b.digits(callStatus, 1);
    // The fields have no terminators, so each is printed as a single character or with a
    // precision. The offsets follow the widths above and must change with them.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "[VCI] cellularConnection=%c coverage=%.2s phoneCallMethod=%c callSuccess=%c (%s) callDuration=%.6s "
               "carrierCode=%.6s callStatus=%c",
               data[0], data + 1, data[3], data[10], data[10] == '0' ? "Success" : "Fail", data + 4, data + 11,
               data[17]);
    b.sendPanel(POSESE_CODE_VCI);
}

// Values beyond the field widths are refused and logged with their numbers, not cut down to the
// maximum as IUS does.
void MESSENGER_SendTLCEvent(uint32_t batteryLevel, uint32_t remainingEnergy, uint32_t remainingDays, uint16_t session)
{
    if (!batteryBankArgumentsValid(batteryLevel, remainingEnergy, remainingDays)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Invalid arguments for TLC event: batteryLevel=%d, remainingEnergyWatt=%d, remainingDays=%d",
                   static_cast<int>(batteryLevel), static_cast<int>(remainingEnergy), static_cast<int>(remainingDays));
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending TLC Event: batteryLevel=%d, remainingEnergyWatt=%d, remainingDays=%d",
               static_cast<int>(batteryLevel), static_cast<int>(remainingEnergy), static_cast<int>(remainingDays));
    Builder b(kComfort, kInfo, 3, 12, session);
    const char *data = b.data;
    b.digits(batteryLevel, 3).digits(remainingEnergy, 5).digits(remainingDays, 4);
    // Offsets 0, 3 and 8 follow from the widths 3 and 5 in front; the precision ends each field,
    // as nothing in the text separates them.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[Posese TLC] Level[%.*s] RNE[%.*s] Days[%.*s]", 3, data, 5, data + 3, 4, data + 8);
    b.sendPanel(POSESE_CODE_TLC);
}

void MESSENGER_SendBCREvent(uint32_t action, uint16_t session)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%s", "SHARED MEMORY ACCESS FAILED");
        return;
    }
    const controlPanelMirelParams_s &mirel = shm->controlPanelMirelParams;
    char date[11];
    // Delivers ten characters, or ten zeros for a date that is not valid, so the capacity behind
    // it starts at offset 11 in either case.
    batteryInstallationDate(mirel, date);
    // 1 + 10 + 5 + 3 = 19 characters. The action is passed on as given; the rest comes from the
    // stored battery bank settings.
    Builder b(kComfort, kInfo, 3, 19, session);
    const char *data = b.data;
    b.digits(action, 1)
        .chars(date, 10)
        .digits(mirel.batterynominalcapacitymirel, 5)
        .digits(mirel.batterylownotificationmirel, 3);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[Posese BCR] action[%.*s] BID[%.*s] BNE[%.*s] BLD[%.*s]", 1, data, 10, data + 1, 5,
               data + 11, 3, data + 16);
    b.sendPanel(POSESE_CODE_BCR);
}

void MESSENGER_SendCMTEvent(uint32_t magnetNumber, uint32_t openClosed, uint32_t shock, uint16_t session)
{
    if (magnetNumber < 1 || magnetNumber > 129) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid device ID %d for CMT event", static_cast<int>(magnetNumber));
        return;
    }
    if (openClosed > 1 || shock > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid magnetOpenClose (%d) or magnetShock (%d) for CMT event",
                   static_cast<int>(openClosed), static_cast<int>(shock));
        return;
    }
    Builder b(kComfort, kInfo, 3, 5, session);
    b.digits(magnetNumber, 3).digits(openClosed, 1).digits(shock, 1);
    // The data shows the magnet's own number, while the header needs the global id, which is one
    // higher: magnet 5 is reported with global id 6.
    b.send(POSESE_CODE_CMT, kPanelType, kNone, E_EVENT_TYPE_INFORMATIVE, magnetNumber + 1);
}

// The arguments are checked first, even for a panel where they end up not being sent, so a caller
// must pass valid ones in any case.
void MESSENGER_SendCBKEvent(uint32_t batteryLevel, uint32_t remainingEnergy, uint32_t remainingDays, uint16_t session)
{
    if (!batteryBankArgumentsValid(batteryLevel, remainingEnergy, remainingDays)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Invalid arguments for CBK event: batteryLevel=%u, remainingEnergyWatt=%u, remainingDays=%u",
                   static_cast<unsigned>(batteryLevel), static_cast<unsigned>(remainingEnergy),
                   static_cast<unsigned>(remainingDays));
        return;
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SHARED MEMORY ACCESS FAILED");
        return;
    }
    const controlPanelMirelParams_s &mirel = shm->controlPanelMirelParams;
    // 23 characters: the installed mark, then date 10, energy 5, days 4 and level 3, which make
    // 22.
    Builder b(kComfort, kInfo, 3, 23, session);
    const char *data = b.data;
    b.digits(mirel.panelinstalledasmirel, 1);
    if (mirel.panelinstalledasmirel == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Panel is not installed as Mirel. Sending default values for CBK event.");
        // The event is still sent when the panel is not installed this way; zeros of the same
        // total width replace the four fields, so the receiver finds the same layout.
        std::memset(b.data, '0', 22);
        b.data += 22;
    } else {
        char date[11];
        batteryInstallationDate(mirel, date);
        b.chars(date, 10).digits(remainingEnergy, 5).digits(remainingDays, 4).digits(batteryLevel, 3);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[Posese CBK] Enabled[%.*s] BID[%.*s] RNE[%.*s] ERD[%.*s] Level[%.*s]", 1, data, 10,
               data + 1, 5, data + 11, 4, data + 16, 3, data + 20);
    b.sendPanel(POSESE_CODE_CBK);
}

void MESSENGER_SendMQTEvent(uint32_t value, uint16_t session)
{
    const shared_memory_s *shm = sharedArea();
    if (shm == nullptr) {
        return;
    }
    Builder b(kComfort, kInfo, 3, 2, session);
    // The first digit is the caller's, the second the set of interfaces stored for the main
    // broker.
    b.digits(value, 1).digits(shm->mainBroker.server_mqtt_supported_interfaces, 1);
    b.sendPanel(POSESE_CODE_MQT);
}

void MESSENGER_SendAFFEvent(uint32_t value, uint16_t session)
{
    Builder b(kComfort, kInfo, 3, 1, session);
    b.digits(value, 1);
    b.sendPanel(POSESE_CODE_AFF);
}

void MESSENGER_SendPNNEvent(uint32_t flag, const char *networkCode, uint32_t value, uint16_t session)
{
    sendNetwork(POSESE_CODE_PNN, flag, networkCode, value, session);
}

void MESSENGER_SendBNNEvent(uint32_t flag, const char *networkCode, uint32_t value, uint16_t session)
{
    sendNetwork(POSESE_CODE_BNN, flag, networkCode, value, session);
}

// Sends free text in a fixed width of 77 characters: longer text is cut, shorter text is filled up
// with blanks.
void MESSENGER_SendSMIEvent(uint16_t session, const char *text, uint32_t length)
{
    constexpr uint32_t kWidth = 77;
    Builder b(kComfort, kInfo, 3, kWidth, session);
    // A null text counts as length 0 whatever length was passed, so the pointer is not read and
    // the event consists of blanks.
    const uint32_t n = text == nullptr ? 0 : length > kWidth ? kWidth : length;
    if (n > 0) {
        std::memcpy(b.data, text, n);
    }
    // Blanks and not NULs, because sendPoseseEventToMessenger rejects an event with a NUL in its
    // text. With 70 characters given, the last 7 are filled; with 77 or more, none.
    std::memset(b.data + n, ' ', kWidth - n);
    b.sendPanel(POSESE_CODE_SMI);
}

} // extern "C"
