// The two reports that describe the learned devices one by one: technical
// information (ITU: radio, battery, supervision, tamper, temperature; four
// devices an event) and the inventory (IVT: device code and software version;
// seven entries an event).

#include "Manifest.h"
#include "board_seams.h"
#include "common_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "msgkit_builder.h"
#include "rf_api_vtl.h"
#include "shmem.h"

#include <cstring>
#include <ctime>

namespace {

using msgkit::Builder;

// rfTypeOf returns this for the panel instead of the type in its device row, and FillTechnicalInfo
// compares with it to leave the panel's supervision status at 0.
constexpr uint32_t kPanelType = 8;
// The last valid index of Devices, so loops over the table include it.
constexpr uint32_t kLastGlobalId = DEVICES_SHMEM_RECORDS - 1;
constexpr uint32_t kItuEntries = 4;
// The sum of the widths renderItuEntry writes: 2 + 2 + 1 + 1 + 1 + 3 + 2 + 3 + 3 = 18. The
// unused-entry text below must have the same length.
constexpr uint32_t kItuEntryLength = 18;
// Read with the widths of renderItuEntry, this is type 99, device 99, zeros for the statuses and
// levels, temperature 200 and link quality 0. 200 is also what FillTechnicalInfo stores for a
// temperature of 0.
constexpr const char *kEmptyItuEntry = "999900000000200000";
constexpr uint32_t kIvtEntries = 7;
// Seven entries of 11 characters make the 77-character payload of one inventory event.
constexpr uint32_t kIvtEntryLength = 11;

constexpr uint32_t kClassPanel = 0;
constexpr uint32_t kClassDetector = 1;
constexpr uint32_t kClassKeyfob = 3;
constexpr uint32_t kClassAll = 99;
// An inventory request for the panel under the code ZZ instead of 00. classOf does not return this
// number, so it matches no device in a technical information request.
constexpr uint32_t kClassPanelSecondPackage = 10;

// The server class of an RF type; -1 for a type the table does not list.
int classOf(uint32_t rfType)
{
    // Callers treat -1 differently: getServerDeviceType turns it into the detector class, while
    // isDeviceOfType lets such a type through for requests of all classes alone.
    switch (rfType) {
    case RF_API_DEV_TYPE_CP:
        return 0;
    case RF_API_DEV_TYPE_QMV:
    case RF_API_DEV_TYPE_TRUX:
    case RF_API_DEV_TYPE_QMVEP:
    case RF_API_DEV_TYPE_QMVE:
    case RF_API_DEV_TYPE_ZURK:
    case RF_API_DEV_TYPE_FOG:
        return 1;
    case RF_API_DEV_TYPE_KPD:
    case RF_API_DEV_TYPE_MODEL_34:
        return 2;
    case RF_API_DEV_TYPE_KEYFOB:
    case RF_API_DEV_TYPE_UX2:
    case RF_API_DEV_TYPE_UX3:
        return 3;
    case RF_API_DEV_TYPE_RF_INPUT:
    case RF_API_DEV_TYPE_CVO:
    case RF_API_DEV_TYPE_JY2:
    case RF_API_DEV_TYPE_JY5:
        return 4;
    case RF_API_DEV_TYPE_SIREN:
    case RF_API_DEV_TYPE_WYL:
        return 5;
    case RF_API_DEV_TYPE_TAG_READER:
    case RF_API_DEV_TYPE_LQ5:
        return 6;
    case RF_API_DEV_TYPE_RF_OUTPUT:
    case RF_API_DEV_TYPE_DANALOCK:
        return 7;
    default:
        return -1;
    }
}

void warnUnexpectedType(uint32_t rfType)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unexpected RF device type: %u\n", static_cast<unsigned>(rfType));
}

// The panel's row is always there, learned or not.
bool isLearned(const shared_memory_s &shm, uint32_t globalId)
{
    // The row is indexed without a range check, so callers must keep globalId at or below
    // kLastGlobalId.
    return globalId == PANEL_GLOBAL_ID || shm.Devices[globalId].status._learned == LEARNED_STATE_LEARNED;
}

uint32_t rfTypeOf(const shared_memory_s &shm, uint32_t globalId)
{
    return globalId == PANEL_GLOBAL_ID ? kPanelType : shm.Devices[globalId].deviceType;
}

// A keyfob's user number, from the keyfob table by its local number.
uint8_t keyfobUser(const shared_memory_s &shm, uint8_t localId)
{
    // A local number outside the table gives user 0, so the table is not read past its end.
    return localId < KEYFOBS_SHMEM_RECORDS ? shm.keyFobs[localId].keyfobs_user_userId : 0;
}

int64_t monotonicSeconds()
{
    struct timespec now {};
    board_clockMonotonic(&now);
    return static_cast<int64_t>(now.tv_sec);
}

// The panel's battery level while it charges: estimated from the minutes
// since charging began, never above 80.
uint8_t chargingEstimate(const shared_memory_s &shm, uint8_t level)
{
    const panelstatus_tbl_t &status = shm.controlPanelStatus;
    // The measured level is returned unchanged unless both charging flags are set, and also when
    // it is already 99, the highest level FillTechnicalInfo passes in.
    if (shm.noDBParameters._powerManagerStatus.charging == 0 || status.power_cp_charging == 0 || level == 99) {
        return level;
    }
    constexpr int kFullEstimateMinutes = 300;
    constexpr uint8_t kEstimateCap = 80;
    // The stored start time has to come from the same clock as monotonicSeconds for the difference
    // to mean anything. A difference of zero or less counts as no charging time.
    const int64_t seconds = monotonicSeconds() - status.power_cp_chargingStartTime;
    const double minutes = seconds > 0 ? static_cast<double>(seconds) / 60.0 : 0.0;
    // After 300 minutes the result is 80 whatever level was measured, so a reading of 90 is
    // lowered to 80 as well.
    if (minutes > kFullEstimateMinutes) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "The CP is in charge for more than %d minutes. The battery level was estimated to %.f",
                   kFullEstimateMinutes, static_cast<double>(kEstimateCap));
        return kEstimateCap;
    }
    // Three minutes of charging add one point. A level of 40 after 60 minutes becomes 40 + 20 =
    // 60; a level of 70 would become 90 and is held at 80.
    const double added = minutes / 3.0;
    double estimate = level + added;
    if (estimate > kEstimateCap) {
        estimate = kEstimateCap;
    }
    const int result = static_cast<int>(estimate);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "The CP is in charge for %.f minutes. The battery level was estimated to %d + %.f = %d%%", minutes,
               static_cast<int>(level), added, result);
    return static_cast<uint8_t>(result);
}

// Devices whose battery level reads 0 because they never measure it.
bool reportsNoBatteryLevel(const Devices_s &row)
{
    // The major version narrows two of the three cases: a TRUX counts at version 1 alone, and an
    // LQ5 below version 4. A JY2 counts at any version.
    const uint8_t major = row.constData.CD_softwareVersion;
    return row.deviceType == RF_API_DEV_TYPE_JY2 || (row.deviceType == RF_API_DEV_TYPE_TRUX && major == 1) ||
           (row.deviceType == RF_API_DEV_TYPE_LQ5 && major < 4);
}

// ---- ITU ------------------------------------------------------------------

void renderItuEntry(char *at, const TechnicalInfoEntry &e)
{
    // Each call returns how far to move on, so the order of these lines is the layout of the
    // entry. The last result is not needed.
    at += UtilsNum2decstr(e.serverDeviceType, at, 2);
    at += UtilsNum2decstr(e.deviceNumber, at, 2);
    at += UtilsNum2decstr(e.supervisionStatus, at, 1);
    at += UtilsNum2decstr(e.batteryStatus, at, 1);
    at += UtilsNum2decstr(e.tamperStatus, at, 1);
    at += UtilsNum2decstr(e.radioLevel, at, 3);
    at += UtilsNum2decstr(e.batteryLevel, at, 2);
    at += UtilsNum2decstr(e.minTemperature, at, 3);
    UtilsNum2decstr(e.lqi, at, 3);
}

// The request check shared by both entry points: 0 or 4.
uint32_t checkRequest(uint32_t requestedClass, uint8_t deviceNumber)
{
    // Together the three tests tie class and number: the panel goes with number 0, every other
    // class needs a number above 0, and class 99 accepts 99 alone. Class 1 with number 5 passes;
    // class 0 with 5, class 1 with 0 and class 99 with 5 do not.
    if (requestedClass == kClassPanel && deviceNumber != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Panel device type received illegal ID: %hhu", deviceNumber);
        return VTL_INVALID_PARAMETER;
    }
    if (requestedClass != kClassPanel && deviceNumber == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received panel device ID, for type: %u", static_cast<unsigned>(requestedClass));
        return VTL_INVALID_PARAMETER;
    }
    if (requestedClass == kClassAll && deviceNumber != 99) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received specific device ID %hhu, for type ALL_TYPES.", deviceNumber);
        return VTL_INVALID_PARAMETER;
    }
    return VTL_NO_ERROR;
}

// ---- IVT ------------------------------------------------------------------

// The entries of one inventory event, sent whenever the seventh is written.
class Inventory {
  public:
    // The buffer has to hold its zero characters before the first add, because a partly filled
    // event sends the untouched entries too.
    explicit Inventory(uint16_t session) : session_(session) { clear(); }

    // One 11-character entry; sends the event when it was the seventh.
    void add(const char code[2], uint8_t interfaceId, char softwareType, uint32_t major, uint32_t minor, uint32_t micro,
             uint32_t hardware)
    {
        // count_ is below 7 on entry, since add empties the buffer at the seventh. The last entry
        // therefore starts at 6 * 11 = 66 and ends exactly with the 77-character buffer.
        char *at = entries_ + count_ * kIvtEntryLength;
        // The fixed offsets give the layout: code 2, interface 2, software type 1, major 2, minor
        // 2, micro 1 and hardware 1, 11 characters in all.
        at[0] = code[0];
        at[1] = code[1];
        UtilsNum2decstr(interfaceId, at + 2, 2);
        at[4] = softwareType;
        UtilsNum2decstr(major, at + 5, 2);
        UtilsNum2decstr(minor, at + 7, 2);
        UtilsNum2decstr(micro, at + 9, 1);
        UtilsNum2decstr(hardware, at + 10, 1);
        if (++count_ == kIvtEntries) {
            flush();
        }
    }

    // Sends what is left; true when anything was ever added.
    bool finish()
    {
        // An inventory of exactly seven entries has already been sent by add, so the test avoids a
        // second event made of zeros.
        if (count_ > 0) {
            flush();
        }
        return found_;
    }

    // add does not set this mark. inventoryWalk calls found after adding a device's entries, and
    // the answer of finish depends on it.
    void found() { found_ = true; }

  private:
    void clear()
    {
        // The fill is the character 0, not a zero byte, so unused entries of the last event go out
        // as digits.
        std::memset(entries_, '0', sizeof entries_);
        count_ = 0;
    }
    void flush()
    {
        // All 77 characters are sent whatever count_ is; nine entries make one full event and one
        // with two entries and five blocks of zeros.
        Builder b(POSESE_DIAL_COMFORT, POSESE_CLASS_INFO, 3, sizeof entries_, session_);
        std::memcpy(b.data, entries_, sizeof entries_);
        b.sendPanel(POSESE_CODE_IVT);
        clear();
    }

    uint16_t session_;
    char entries_[kIvtEntries * kIvtEntryLength];
    uint32_t count_ = 0;
    // Unlike count_, this is not reset by clear, so it still tells about devices whose entries
    // went out in earlier events.
    bool found_ = false;
};

// The panel's entry from the installed package's version; false when it
// cannot be read.
bool addPanelEntry(Inventory &inventory, bool secondPackage)
{
    char version[MANIFEST_VERSION_SIZE] = {};
    uint16_t numbers[3] = {};
    // Either failure returns before anything is added, and inventoryWalk then gives up the whole
    // walk.
    if (getPanelSwVersion(version) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot get Package Version");
        return false;
    }
    if (convertVersionStr2Nums(version, numbers, 3) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error converting panel version string to integers");
        return false;
    }
    // The remainders cut each number to the width of its field: a version of 102.5.13 is entered
    // as 2, 5 and 3.
    inventory.add(secondPackage ? "ZZ" : "00", 0, '1', numbers[0] % 100, numbers[1] % 100, numbers[2] % 10,
                  msgkit::panelHardwareDigit());
    return true;
}

// A peripheral's entry, then its secondary module's for the three families
// that have one.
void addPeripheralEntries(Inventory &inventory, const shared_memory_s &shm, uint32_t globalId)
{
    const Devices_s &row = shm.Devices[globalId];
    const const_data_tbl_t &cd = row.constData;
    // A UX3 is listed under its user number from the keyfob table; the other types, plain keyfobs
    // included, under their local number.
    const uint8_t interfaceId = row.deviceType == RF_API_DEV_TYPE_UX3 ? keyfobUser(shm, row.localId) : row.localId;
    char code[3];
    UtilsNum2hexstr(row.deviceType, code, 2);
    inventory.add(code, interfaceId, row.deviceType == RF_API_DEV_TYPE_DANALOCK ? '2' : '1', cd.CD_softwareVersion,
                  cd.CD_softwareSubVersion, 0, cd.CD_hardwareVersion);
    // The module gets an entry of its own, with this code in place of the hexadecimal type and the
    // modem's version numbers. Other types leave the pointer null and produce a single entry.
    const char *module = row.deviceType == RF_API_DEV_TYPE_DANALOCK ? "XX"
                         : row.deviceType == RF_API_DEV_TYPE_QMVEP  ? "3G"
                         : row.deviceType == RF_API_DEV_TYPE_JY5    ? "5G"
                                                                    : nullptr;
    if (module != nullptr) {
        // The module's entry must follow the device's. As add may send the event in between, the
        // pair can be split over two events.
        inventory.add(module, interfaceId, row.deviceType == RF_API_DEV_TYPE_QMVEP ? '4' : '1', cd.CD_modemMajorVersion,
                      cd.CD_modemMinorVersion, cd.CD_modemBuildVersion, cd.CD_modemHardwareVersion);
    }
}

// Both ends belong to the range, so {0, 0} covers the single ID 0.
struct Range {
    uint32_t first, last;
};

bool rangeOfClass(uint32_t requestedClass, Range &range)
{
    // Indexed by the class number, so the ranges are not in ascending order: class 2 is 141 to 145
    // and class 3 is 130 to 140. Together classes 1 to 7 cover 1 to 205 without a gap or overlap.
    // Row 0 just keeps the index aligned, as class 0 is refused below.
    static constexpr Range kRanges[] = {{0, 0},     {1, 129},   {141, 145}, {130, 140},
                                        {155, 163}, {197, 205}, {146, 154}, {164, 196}};
    if (requestedClass < 1 || requestedClass > 7) {
        return false;
    }
    range = kRanges[requestedClass];
    return true;
}

// Walks [first, last]; false when the panel's entry could not be built.
bool inventoryWalk(Inventory &inventory, const shared_memory_s &shm, Range range, uint8_t deviceNumber,
                   bool keyfobRange, bool secondPackage)
{
    // Number 99 asks for every device of the range; any other number ends the walk at the first
    // match.
    const bool single = deviceNumber != 99;
    if (keyfobRange && single) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Single keyfob device requested: deviceId will be considered as userId");
    }
    // The second bound protects the Devices table in case a range from rangeOfClass reaches beyond
    // its last record.
    for (uint32_t id = range.first; id <= range.last && id <= kLastGlobalId; ++id) {
        if (!isLearned(shm, id)) {
            continue;
        }
        const Devices_s &row = shm.Devices[id];
        if (id == PANEL_GLOBAL_ID) {
            // A single request matches the panel by number 0. A second-package request with number
            // 5 therefore walks the range but finds nothing.
            if (single && deviceNumber != 0) {
                continue;
            }
            if (!addPanelEntry(inventory, secondPackage)) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't fill CP SW Version.");
                // The caller stops on false without calling finish, so entries still waiting in
                // the buffer are not sent.
                return false;
            }
            inventory.found();
            if (single) {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Requested device found");
                return true;
            }
            continue;
        }
        // A single keyfob is looked up by user number instead of local number. Other types in the
        // range, such as a UX2, are logged and passed over.
        if (keyfobRange && single) {
            if (row.deviceType != RF_API_DEV_TYPE_KEYFOB && row.deviceType != RF_API_DEV_TYPE_UX3) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device type is not KEYFOB or UX3, instead deviceId: %d, deviceType: %d",
                           static_cast<int>(id), static_cast<int>(row.deviceType));
                continue;
            }
            // A local number outside the keyfob table reads as user 0, so it does not match a
            // request for a user above 0.
            const uint8_t user = keyfobUser(shm, row.localId);
            if (user != deviceNumber) {
                continue;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Device found wiht globalId [%d], relativeId [%d] and userId [%d]",
                       static_cast<int>(id), static_cast<int>(row.localId), static_cast<int>(user));
        } else if (single && row.localId != deviceNumber) {
            continue;
        }
        // By now the device is learned and fits the request, either as one of many or as the one
        // asked for.
        addPeripheralEntries(inventory, shm, id);
        inventory.found();
        if (single) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Requested device found");
            return true;
        }
    }
    return true;
}

} // namespace

extern "C" {

// A type that classOf does not list is logged and reported as a detector, so the result is a class
// from 0 to 7.
uint32_t getServerDeviceType(uint32_t rfType)
{
    const int c = classOf(rfType);
    if (c < 0) {
        warnUnexpectedType(rfType);
        return kClassDetector;
    }
    return static_cast<uint32_t>(c);
}

bool isDeviceOfType(uint32_t rfType, uint32_t requestedClass)
{
    // A sniffer matches no request, not even one for all classes, and causes no warning.
    if (rfType == RF_API_DEV_TYPE_SNIFFER) {
        return false;
    }
    // classOf does not list Z9, so it is placed among the detectors here, which also avoids the
    // warning for an unexpected type.
    const int c = rfType == RF_API_DEV_TYPE_Z9 ? static_cast<int>(kClassDetector) : classOf(rfType);
    if (c < 0) {
        warnUnexpectedType(rfType);
        // An unlisted type still appears in a request for all classes, where FillTechnicalInfo
        // then gives it the detector class.
        return requestedClass == kClassAll;
    }
    return requestedClass == kClassAll || static_cast<uint32_t>(c) == requestedClass;
}

void FillTechnicalInfo(const shared_memory_s *shm, TechnicalInfoEntry *entry, uint32_t globalId)
{
    // The index is checked before the row is taken. On refusal the entry is left untouched.
    if (shm == nullptr || entry == nullptr || globalId > kLastGlobalId) {
        msgkit::logInvalidArguments("ITU");
        return;
    }
    const Devices_s &row = shm->Devices[globalId];
    const uint32_t rfType = rfTypeOf(*shm, globalId);
    const bool panel = globalId == PANEL_GLOBAL_ID;
    // transmitTechnicalInfo reuses its four entries for every event, so the values of an earlier
    // device are wiped first.
    std::memset(entry, 0, sizeof *entry);
    entry->serverDeviceType = getServerDeviceType(rfType);
    // All types of the keyfob class, UX2 included, are identified by user number. The lookup
    // depends on serverDeviceType, so that field must be set first.
    entry->deviceNumber = entry->serverDeviceType == kClassKeyfob ? keyfobUser(*shm, row.localId) : row.localId;
    // 0 stands for the panel and UX3, whose supervision flag is not looked at. For the rest, 1
    // means the flag is set and 2 that it is not.
    entry->supervisionStatus = rfType == kPanelType || rfType == RF_API_DEV_TYPE_UX3 ? 0
                               : row.status._supervisory != 0                        ? 1
                                                                                     : 2;
    entry->tamperStatus = row.status._isTampered != 0 ? 2 : 1;
    const int8_t rssi = row.status._radioLevel;
    // A negative level is sent as 100 plus its size: -70 becomes 170, and the lowest value, -128,
    // becomes 228 and still fits the byte. Zero or a positive level becomes 101.
    entry->radioLevel = static_cast<uint8_t>(rssi < 0 ? 100 - rssi : 101);
    const int8_t temperature = row.status._temperature;
    // The sign is folded into the number: 21 stays 21, -5 becomes 105, and 0 is sent as 200.
    entry->minTemperature = static_cast<uint8_t>(temperature == 0  ? 200
                                                 : temperature < 0 ? 100 - temperature
                                                                   : temperature);
    entry->lqi = row.status._lqi;

    // The level has two digits in the event, so a reading of 100 is reported as 99.
    uint8_t level = row.status._batteryLevel > 99 ? 99 : row.status._batteryLevel;
    if (panel) {
        // This changes the reported level alone. The status below is still judged by the measured
        // value in the row, so a charging estimate does not hide a reading of 0.
        level = chargingEstimate(*shm, level);
    }
    const powerManagerStatus_s &power = shm->noDBParameters._powerManagerStatus;
    // The panel's battery faults come first and give status 2 whatever the level and low-battery
    // flag say.
    if (panel && (power.deadBattery != 0 || power.secondBatteryFailure != 0)) {
        entry->batteryStatus = 2;
    } else if (row.status._batteryLevel == 0) {
        // For a reading of 0 the starting status is 2 for the panel and 0 for other devices. A
        // low-battery flag then overrides it with status 2 and a level of 11; failing that, a
        // device that does not measure its level gets status 1. An LQ5 at version 3 without the
        // flag ends with status 1 and level 0.
        entry->batteryStatus = panel ? 2 : 0;
        if (row.status._lowBat != 0) {
            level = 11;
            entry->batteryStatus = 2;
        } else if (reportsNoBatteryLevel(row)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Pic devices - the battery status is always 1");
            entry->batteryStatus = 1;
        }
    } else {
        // With a measured level above 0 the flag alone decides: 2 when it is set, 1 when it is
        // not.
        entry->batteryStatus = row.status._lowBat != 0 ? 2 : 1;
    }
    entry->batteryLevel = level;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "FillTechnicalInfo : Server deviceType [%x] Panel deviceType [%x] deviceId [%d] rssi [%d] lqi [%d] "
               "batteryLevel [%d] supervisionStatus [%d] batteryStatus [%d] tamperStatus [%d] minTemperature [%d]",
               static_cast<unsigned>(entry->serverDeviceType), static_cast<unsigned>(rfType),
               static_cast<int>(entry->deviceNumber), static_cast<int>(entry->radioLevel), static_cast<int>(entry->lqi),
               static_cast<int>(entry->batteryLevel), static_cast<int>(entry->supervisionStatus),
               static_cast<int>(entry->batteryStatus), static_cast<int>(entry->tamperStatus),
               static_cast<int>(entry->minTemperature));
}

void MESSENGER_SendITUEvent(const TechnicalInfoEntry *entries, uint32_t count, uint16_t session)
{
    // A count of 0 is accepted as long as the pointer is not null, and gives an event of four
    // unused entries.
    if (msgkit::refuse(entries == nullptr || count > kItuEntries, "ITU")) {
        return;
    }
    // The first entry may be uninitialised when count is 0, so it is read for the log only after
    // this test.
    if (count > 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending ITU Event of device ID: %d, redused type: 0x%x",
                   static_cast<int>(entries[0].deviceNumber), static_cast<unsigned>(entries[0].serverDeviceType));
    }
    Builder b(POSESE_DIAL_COMFORT, POSESE_CLASS_INFO, 3, kItuEntries * kItuEntryLength, session);
    // All four places are written, because the payload is fixed at 4 * 18 = 72 characters. With a
    // count of 1 the other three hold the unused-entry text.
    for (uint32_t i = 0; i < kItuEntries; ++i) {
        char *at = b.data + i * kItuEntryLength;
        if (i < count) {
            renderItuEntry(at, entries[i]);
        } else {
            // Exactly 18 characters are copied, without the terminator of the text, so the next
            // entry is not touched.
            std::memcpy(at, kEmptyItuEntry, kItuEntryLength);
        }
    }
    b.sendPanel(POSESE_CODE_ITU);
}

// Lets a caller check a request beforehand with the same rules transmitTechnicalInfo applies;
// nothing is sent and shared memory is not needed.
uint32_t checkTransmitTechnicalInfo(uint32_t requestedClass, uint8_t deviceNumber)
{
    return checkRequest(requestedClass, deviceNumber);
}

uint32_t transmitTechnicalInfo(uint32_t requestedClass, uint8_t deviceNumber, uint16_t session)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to access shared memory");
        return VTL_NULL_POINTER;
    }
    if (checkRequest(requestedClass, deviceNumber) != VTL_NO_ERROR) {
        return VTL_INVALID_PARAMETER;
    }
    TechnicalInfoEntry entries[kItuEntries];
    // The panel needs no search: its entry goes out alone, followed by three unused ones.
    if (requestedClass == kClassPanel) {
        FillTechnicalInfo(shm, &entries[0], PANEL_GLOBAL_ID);
        MESSENGER_SendITUEvent(entries, 1, session);
        return VTL_NO_ERROR;
    }
    const bool single = deviceNumber != 99;
    uint32_t count = 0;
    for (uint32_t id = 0; id <= kLastGlobalId; ++id) {
        // The number is compared with the local number in every class, keyfobs included, whereas
        // inventoryWalk looks up a single keyfob by user. The class test stands last, so its
        // warning about unexpected types concerns learned devices with a fitting number alone.
        if (!isLearned(*shm, id) || (single && shm->Devices[id].localId != deviceNumber) ||
            !isDeviceOfType(rfTypeOf(*shm, id), requestedClass)) {
            continue;
        }
        FillTechnicalInfo(shm, &entries[count++], id);
        // A full group must be sent before the next device, since entries has room for four. Nine
        // devices give events of 4, 4 and 1.
        if (count == kItuEntries) {
            MESSENGER_SendITUEvent(entries, count, session);
            count = 0;
        }
        if (single) {
            // The search ends at the first match; its single entry is sent by the code after the
            // loop.
            break;
        }
    }
    // When no device matched, no event is sent and the result is still VTL_NO_ERROR.
    if (count > 0) {
        MESSENGER_SendITUEvent(entries, count, session);
    }
    return VTL_NO_ERROR;
}

void MESSENGER_SendIVTEvent(uint8_t deviceNumber, uint32_t requestedClass, uint32_t /*unused*/, uint16_t session)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "MESSENGER_SendIVTEvent deviceId [%hhu] deviceType [%u]", deviceNumber,
               static_cast<unsigned>(requestedClass));
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to access shared memory");
        return;
    }
    Range range{};
    bool secondPackage = false;
    // Class 0 with a number other than 0 misses this branch and ends at the illegal-type error
    // below, because rangeOfClass does not accept class 0. The second package comes through here
    // with any number, which inventoryWalk then checks.
    if ((requestedClass == kClassPanel && deviceNumber == 0) || requestedClass == kClassPanelSecondPackage) {
        range = {0, 0};
        secondPackage = requestedClass == kClassPanelSecondPackage;
    } else if (requestedClass == kClassAll && deviceNumber == 99) {
        range = {0, kLastGlobalId};
    } else if (requestedClass == kClassAll) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "MESSENGER_SendIVTEvent: Illegal request, type = ALL_TYPES, with specific device ID: %hhu",
                   deviceNumber);
        return;
    } else if (!rangeOfClass(requestedClass, range)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MESSENGER_SendIVTEvent: Illegal device type: %u with device ID: %hhu",
                   static_cast<unsigned>(requestedClass), deviceNumber);
        return;
    }
    Inventory inventory(session);
    // On failure the function returns without finish, so the incomplete last event is dropped.
    if (!inventoryWalk(inventory, *shm, range, deviceNumber, requestedClass == kClassKeyfob, secondPackage)) {
        return;
    }
    // finish must be called even when seven or more entries have gone out, because it sends the
    // remaining ones as well as telling whether a device was found.
    if (inventory.finish()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "IVT posese handler: device found");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "IVT posese handler: device not found");
    }
}

} // extern "C"
