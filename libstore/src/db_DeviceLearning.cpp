// Learning and removal of devices, the removal of user interfaces, and the
// learn mode of the shared area.
//
// A learned device is a row of its family's table plus its device row and
// family record in the shared area; its family's counter counts it. Adding
// fills all of these, removing clears them and tells periphd (and frontd)
// through the broker, so that their view of the devices follows.

#include "db_DeviceLearning.h"

#include "common_vtl.h"
#include "db.h"
#include "db_KeyFobs.h"
#include "db_PlimsotKeys.h"
#include "db_RfDetectors.h"
#include "db_RfInputs.h"
#include "db_RfOutputs.h"
#include "db_Sirens.h"
#include "db_TagReaders.h"
#include "db_UserInterfaces.h"
#include "db_const_data.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "device_families.h"
#include "frontd_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr uint32_t kLastGlobalId = DEVICES_SHMEM_RECORDS - 1;

// Types outside this range are no device of the panel (the sniffer excepted).
constexpr uint32_t kFirstDeviceType = RF_API_DEV_TYPE_QMV;
constexpr uint32_t kLastDeviceType = RF_API_DEV_TYPE_TRKPD;

// Sender names of libstore's messages to other programs.
constexpr char kSenderRemoval[] = "DB_lib";
constexpr char kSenderStatus[] = "DB_SO";

// A key fob's own user interface.
constexpr uint8_t kKeyFobSecurityLevel = 1;
constexpr uint32_t kKeyFobColour = 98;
constexpr int32_t kFirstKeyFobUserInterface = 2;
constexpr int32_t kLastOrdinaryUserInterface = 31;
constexpr int32_t kChooseUserInterface = 0;

// Sound levels a new Gav siren starts with.
constexpr uint32_t kGavSoundLevel = 3;

// Within one process, additions and removals run one at a time: periphd's
// learning thread and its broker callbacks both add and remove, and a family
// counter or slot must not be changed by two of them at once. (Programs do
// not lock each other out: periphd is the usual single writer.) Recursive:
// a removal removes a key fob's user interface.
std::recursive_mutex gLearningMutex;

// ---- Families and their counters -----------------------------------------------

using device_families::Group;

int32_t counter(const shared_memory_s &area, Group group)
{
    return device_families::of(group).count(area);
}

void changeCounter(shared_memory_s &area, Group group, int delta)
{
    device_families::of(group).addToCount(area, delta);
}

bool isFree(const Devices_s &device)
{
    return device.status._learned == LEARNED_STATE_FREE;
}

// The lowest local id of a family whose device row is free, or past the
// family when none is; each occupied slot passed over goes to skipped.
int32_t firstFreeLocalId(const db_table::Table &t, const shared_memory_s &area,
                         void (*skipped)(int32_t localId, uint32_t globalId) = nullptr)
{
    int32_t localId = 1;
    while (db_table::isLocalId(t, localId) && !isFree(db_table::deviceRow(t, &area, localId))) {
        if (skipped != nullptr) {
            skipped(localId, t.globalOffset + static_cast<uint32_t>(localId));
        }
        ++localId;
    }
    return localId;
}

// A requested local id of the family whose device row holds a device.
bool isTaken(const db_table::Table &t, const shared_memory_s &area, int32_t localId)
{
    if (db_table::isLocalId(t, localId) && !isFree(db_table::deviceRow(t, &area, localId))) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, " DeviceIndex = %d is learned with other device", static_cast<int>(localId));
        return true;
    }
    return false;
}

// ---- Adding to the families with slots of their own ------------------------------

// The families whose addition runs the common slot steps: the row insert and
// reload of each, and what its log lines name. Key fobs differ in three steps:
// they are added with their user id (addKeyFobDevice), a failed insert logs a
// line of its own, and their reload is not checked.
struct SlotGroup {
    Group group; // its table is the family's
    uint32_t (*insert)(uint32_t serialNumber, uint32_t deviceType, uint32_t manufacturer, int32_t localId,
                       uint8_t learnedState); // NULL for key fobs
    uint32_t (*reload)(shared_memory_s *area, int32_t localId);
    const char *name;      // "Can't add another <name>. ..."
    const char *limitName; // a bad index also names the limit as this; NULL: it does not
};

constexpr SlotGroup kRfDetectors{Group::RfDetectors, addRfDetectorsDevice, vtldb_getRfDetectors, "RF Detector",
                                 nullptr};
constexpr SlotGroup kSirens{Group::Sirens, addSirenDevice, vtldb_getSirens, "Siren", nullptr};
constexpr SlotGroup kTagReaders{Group::TagReaders, addTagReaderDevice, vtldb_getTagReaders, "Tag reader", "TR"};
constexpr SlotGroup kKeyFobs{Group::KeyFobs, nullptr, vtldb_getKeyFobs, "Key Fob", "KeyFob"};

// A key fob gets a user interface of its own unless it is given one: the
// key-fob user interface that holds its serial number, or a new one.
void addKeyFobUserInterface(const shared_memory_s &area, uint32_t serialNumber, uint32_t deviceType, uint8_t userId)
{
    int32_t id = kChooseUserInterface;
    if (userId == 0) {
        for (int32_t i = kFirstKeyFobUserInterface; i <= kLastOrdinaryUserInterface; ++i) {
            const userinterfaces_tbl_t &ui = area.userInterfaces[i];
            if (ui.userInterfaces_type == USERINTERFACE_TYPE_KEY_FOB &&
                ui.userInterfaces_serialNumber == serialNumber) {
                return;
            }
        }
    } else if (deviceType == RF_API_DEV_TYPE_UX3) {
        id = userId;
    } else {
        return;
    }
    // A refusal (the record is taken, or a duplicate) is logged there; the
    // key fob is learned all the same.
    vtldb_addUserInterface(id, serialNumber, USERINTERFACE_TYPE_KEY_FOB, kKeyFobSecurityLevel, 0, 0, 0, 1, 0,
                           kKeyFobColour, 0, 0, 0, 0, 0, 0, 0);
}

// The settings a new detector starts with, by type; the shared record only
// (its row keeps what the insert gave it).
void applyDetectorDefaults(rfdetectors_tbl_t &r, Devices_s &device, uint32_t deviceType, bool hax)
{
    zoneMode_s &zone = r.zoneMode;
    zoneMode_s &zone2 = r.zoneMode2;
    zone.mode_hours24DirectEntryexitWalkThrough = 2;
    zone.mode_inactivity = 1;
    r.rfDetectors_periodicSupervisory = 60;

    const bool magnet = deviceType == RF_API_DEV_TYPE_TRUX || (deviceType == RF_API_DEV_TYPE_Z9 && !hax);
    if (deviceType == RF_API_DEV_TYPE_QMVEP) {
        zone.mode_hours24DirectEntryexitWalkThrough = 1;
        zone.scenario_full = 1;
        if (hax) {
            r.rfDetectors_cameraParams_armAwareness = 1;
        } else {
            zone.scenario_scenario1 = 1;
            r.rfDetectors_cameraParams_armAwareness = 0;
        }
        r.rfDetectors_periodicSupervisory = 20;
        r.rfDetectors_mefa_luxLevel = 2;
        r.rfDetectors_mefa_irSlidingWindow = 12;
        zone.mode_type = 3;
        r.rfDetectors_newDevicesCommon_periodicBitExecution = 10080;
    } else if (deviceType == RF_API_DEV_TYPE_QMVE) {
        zone.mode_hours24DirectEntryexitWalkThrough = 1;
        zone.scenario_full = 1;
        zone.scenario_scenario1 = 1;
    } else if (deviceType == RF_API_DEV_TYPE_QMV_ALT) {
        zone.scenario_full = 1;
        zone.mode_hours24DirectEntryexitWalkThrough = 1;
        zone.mode_type = 3;
        r.rfDetectors_cameraParams_armAwareness = 1;
        zone.mode_inactivity = 0;
    } else if (deviceType == RF_API_DEV_TYPE_QMV) {
        zone.mode_hours24DirectEntryexitWalkThrough = 1;
        zone.scenario_full = 1;
        zone.scenario_scenario1 = 1;
        r.rfDetectors_qmve_isPetImmune = 0;
    } else if (deviceType == RF_API_DEV_TYPE_ZURK) {
        zone.mode_hours24DirectEntryexitWalkThrough = 1;
        zone.scenario_perimetral = 1;
        r.rfDetectors_cameraParams_armAwareness = 1;
    } else if (magnet) {
        r.rfDetectors_magnetParams_enableLed = 1;
        if (deviceType == RF_API_DEV_TYPE_Z9) {
            r.rfDetectors_periodicSupervisory = 20;
            r.rfDetectors_newDevicesCommon_periodicBitExecution = 10080;
            r.rfDetectors_bvq_grossShock = 4;
            r.rfDetectors_bvq_surfaceType = 0;
            zone.mode_type = 1;
            zone2.mode_type = 6;
        } else {
            device.status._isTampered = 1;
        }
        r.rfDetectors_magnetParams_magnet = 1;
        r.rfDetectors_magnetParams_shock = 1;
        r.rfDetectors_trux_externalMagnet = 0;
        r.rfDetectors_trux_MirelCabinetMagnet = 0;
        r.rfdetectors_trux_drtevkosolution_printstate2uart = 0;
        zone.scenario_full = 1;
        zone.scenario_scenario1 = 1;
        zone.mode_hours24DirectEntryexitWalkThrough = 2;
        zone2.scenario_full = 0;
        zone2.scenario_scenario1 = 0;
        zone2.mode_hours24DirectEntryexitWalkThrough = 3;
        zone2.mode_inactivity = 0;
    } else if (deviceType == RF_API_DEV_TYPE_QLV) {
        r.rfDetectors_magnetParams_enableLed = 1;
        r.rfDetectors_magnetParams_magnet = 1;
        zone.scenario_full = 1;
        zone.scenario_scenario1 = 0;
        zone.mode_hours24DirectEntryexitWalkThrough = 1;
        zone.mode_type = 1;
        zone.mode_chime = 0;
        zone.mode_inactivity = 0;
    } else if (deviceType == RF_API_DEV_TYPE_FOG) {
        zone.scenario_full = 0;
        zone.scenario_scenario1 = 0;
        zone.scenario_scenario2 = 0;
        zone2.mode_hours24DirectEntryexitWalkThrough = 0;
        r.rfdetectors_fog_enabled = 0;
        r.rfdetectors_fog_wiredconnection = 0;
        r.rfdetectors_fog_resistormode = 0;
        r.rfdetectors_fog_firstprioritycameradelay = 5;
        r.rfdetectors_fog_secondprioritycameradelay = 60;
        r.rfDetectors_common_firstPriorityCamera = 0;
        r.rfDetectors_common_secondPriorityCamera = 0;
    } else if (deviceType == RF_API_DEV_TYPE_Z9) { // Hax edition
        zone.scenario_full = 1;
        zone.scenario_scenario1 = 0;
        zone.scenario_scenario2 = 0;
        zone.mode_hours24DirectEntryexitWalkThrough = 1;
        zone.mode_type = 1;
        zone.mode_inactivity = 0;
        r.rfDetectors_qmve_isPetImmune = 0;
        r.rfDetectors_magnetParams_enableLed = 1;
        r.rfDetectors_bvq_grossShock = 44;
        r.rfDetectors_bvq_surfaceType = 0;
        r.rfDetectors_mefa_irSlidingWindow = 3;
    }
}

// The common slot steps: counter and limit, the local id, the row insert,
// the counter, the reload, the family's extras and the device row.
int32_t addToSlotGroup(const SlotGroup &g, shared_memory_s &area, int32_t localId, uint32_t serialNumber,
                       uint32_t manufacturer, uint32_t deviceType, uint8_t learnedState, uint8_t userId)
{
    const db_table::Table &t = *device_families::of(g.group).table;
    const int limit = static_cast<int>(t.maxLocalId);
    if (counter(area, g.group) >= limit) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't add another %s. Reached the limit of: %d", g.name, limit);
        return VTLDB_ADD_DEVICE_REFUSED;
    }
    if (g.group == Group::RfDetectors && !vtldb_isAddDeviceAllowed(deviceType)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Achived max allowed devices of type [%x]", static_cast<unsigned>(deviceType));
        return VTLDB_ADD_DEVICE_REFUSED;
    }
    if (localId == 0) {
        if (g.group == Group::Sirens) {
            localId = firstFreeLocalId(t, area, [](int32_t id, uint32_t globalId) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "id = %x , deviceIndex = %d learned NOT 0", static_cast<unsigned>(id),
                           static_cast<int>(globalId));
            });
        } else {
            localId = firstFreeLocalId(t, area);
        }
    } else if (isTaken(t, area, localId)) {
        return VTLDB_ADD_DEVICE_REFUSED;
    }
    if (!db_table::isLocalId(t, localId)) {
        if (g.limitName != nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't add another %s. Bad index: %d. The maximum value for %s can be %d.",
                       g.name, static_cast<int>(localId), g.limitName, limit);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't add another %s. Bad index: %d", g.name, static_cast<int>(localId));
        }
        return VTLDB_ADD_DEVICE_REFUSED;
    }

    if (g.group == Group::KeyFobs) {
        addKeyFobUserInterface(area, serialNumber, deviceType, userId);
    }
    const uint32_t inserted =
        g.group == Group::KeyFobs
            ? addKeyFobDevice(deviceType, userId, serialNumber, manufacturer, localId, learnedState)
            : g.insert(serialNumber, deviceType, manufacturer, localId, learnedState);
    if (inserted != VTL_NO_ERROR) {
        if (g.group == Group::KeyFobs) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Adding new KeyFob device failed");
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't add another %s. DB Error: %d", g.name, static_cast<int>(inserted));
        }
        return VTLDB_ADD_DEVICE_REFUSED;
    }
    changeCounter(area, g.group, 1);
    if (g.reload(&area, localId) != VTL_NO_ERROR && g.group != Group::KeyFobs) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s FAILED", t.loaderName);
    }
    Devices_s &device = db_table::deviceRow(t, &area, localId);
    device.localId = static_cast<uint8_t>(localId);

    db_table::RowContext row;
    if (deviceType == RF_API_DEV_TYPE_GAV && db_table::rowOf(t, &area, localId, row)) {
        const sirens_s &siren = *reinterpret_cast<const sirens_s *>(row.record);
        vtldb_addSirenDbFields(siren.sirens_siren_wylSound_enablePerimeterSound, kGavSoundLevel, kGavSoundLevel,
                               kGavSoundLevel, kGavSoundLevel, device.infoInterval, localId);
    }
    if (g.group == Group::RfDetectors && db_table::rowOf(t, &area, localId, row)) {
        applyDetectorDefaults(*reinterpret_cast<rfdetectors_tbl_t *>(row.record), device, deviceType,
                              getProductCodename() == PRODUCT_CODENAME_HAX);
    }

    db_table::markDeviceLearned(device, learnedState, serialNumber, deviceType,
                                db_table::kManufacturerCodes[manufacturer]);
    device.infoInterval = 0;
    return static_cast<int32_t>(t.globalOffset) + localId;
}

int32_t addDanalock(const shared_memory_s &area, int32_t localId, uint32_t serialNumber, uint32_t manufacturer,
                    uint32_t deviceType, uint8_t learnedState)
{
    if (!vtldb_isAddDeviceAllowed(deviceType)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Achived max allowed devices of type [%x]", static_cast<unsigned>(deviceType));
        return VTLDB_ADD_DEVICE_REFUSED;
    }
    const db_table::Table &t = db_tables::rf_outputs;
    if (localId == 0) {
        localId = firstFreeLocalId(t, area); // past the family when all are taken: refused there
    } else if (isTaken(t, area, localId)) {
        return VTLDB_ADD_DEVICE_REFUSED;
    }
    return vtldb_addRfOutputsDevice(serialNumber, manufacturer, deviceType, localId, learnedState);
}

// ---- Removal ---------------------------------------------------------------------

// The line of a removal attempt per family (local id and counter).
const char *attemptLog(Group group)
{
    switch (group) {
    case Group::RfDetectors:
        return "Attempt Remove device Id %d from Rf detectors. Current Number of rf detectors: %d";
    case Group::KeyFobs:
        return "Attempt Remove device Id %d from KeyFobs. Current number of KeyFobs: %d";
    case Group::TagReaders:
        return "Attempt Remove device Id %d from Tag readers. Current Number of tag readers: %d";
    case Group::RfInputs:
        return "Attempt Remove device Id %d from Rf Inputs. Current Number of Rf inputs: %d";
    case Group::RfOutputs:
        return "Attempt Remove device Id %d from Rf outputs. Current Number of rf outputs: %d";
    case Group::Sirens:
        return "Attempt Remove device Id %d from Sirens. Current Number of Sirens: %d";
    case Group::Keypads:
        break;
    }
    return "";
}

// Whether a learned key fob other than localId names userId as its user.
bool otherKeyFobNamesUser(const shared_memory_s &area, int32_t localId, uint8_t userId)
{
    for (int32_t id = 1; id <= MAX_KEYFOBS_DEVICES; ++id) {
        if (id != localId && vtldb_isLearnedKeyFob(&area, static_cast<uint32_t>(id)) != 0 &&
            area.keyFobs[id].keyfobs_user_userId == userId) {
            return true;
        }
    }
    return false;
}

int publish(uint32_t topicId, const char *sender, uint16_t command, const void *data, uint32_t length)
{
    return vtlmqttc_messagePublish(topicNameTable[topicId], length, sender, command, topicId, data);
}

// Types whose removal makes periphd choose the virtual beacon again.
bool takesPartInBeaconDecision(uint32_t deviceType)
{
    return deviceType == RF_API_DEV_TYPE_JY5 || deviceType == RF_API_DEV_TYPE_QMVEP ||
           deviceType == RF_API_DEV_TYPE_DANALOCK;
}

// A copy of the shared record taken before a learn or a removal. When the
// database refuses the commit, what the operation changed of its device
// (device row, family record, family counter, user interfaces) is put back,
// so the record shows what the database still holds.
class SharedRecordCopy {
  public:
    explicit SharedRecordCopy(const shared_memory_s *area)
        : before_(area != nullptr ? std::make_unique<shared_memory_s>(*area) : nullptr)
    {
    }
    void putBack(shared_memory_s &area, uint32_t globalId) const
    {
        if (!before_ || globalId < 1 || globalId > kLastGlobalId) {
            return;
        }
        const shared_memory_s &before = *before_;
        area.Devices[globalId] = before.Devices[globalId];
        if (const device_families::Family *f = device_families::ofGlobalId(globalId)) {
            if (f->table != nullptr) {
                const int32_t localId = static_cast<int32_t>(globalId - f->globalOffset);
                db_table::RowContext now;
                db_table::RowContext then;
                if (db_table::rowOf(*f->table, &area, localId, now) &&
                    db_table::rowOf(*f->table, const_cast<shared_memory_s *>(&before), localId, then)) {
                    std::memcpy(now.record, then.record, f->table->recordSize);
                }
            }
            if (f->count != nullptr && f->addToCount != nullptr) {
                f->addToCount(area, f->count(before) - f->count(area));
            }
        }
        std::memcpy(area.userInterfaces, before.userInterfaces, sizeof area.userInterfaces);
        area.userInterfacesCount = before.userInterfacesCount;
    }

    uint32_t deviceType(uint32_t globalId) const
    {
        return before_ && globalId < DEVICES_SHMEM_RECORDS ? before_->Devices[globalId].deviceType : 0;
    }

  private:
    std::unique_ptr<shared_memory_s> before_;
};

int32_t addDeviceInTransaction(int32_t localId, uint32_t serialNumber, uint32_t manufacturer, uint32_t deviceType,
                               uint8_t learnedState, uint8_t userId)
{
    shared_memory_s *area = getSharedMemoryWritable();
    if (area == nullptr) {
        return VTLDB_ADD_DEVICE_REFUSED;
    }
    if (manufacturer != VTLDB_MANUFACTURER_VANTREL) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Manufacturer is currently not supported");
        return VTLDB_ADD_DEVICE_REFUSED;
    }
    for (uint32_t globalId = 1; globalId <= kLastGlobalId; ++globalId) {
        const Devices_s &device = area->Devices[globalId];
        if (device.serialNumber == serialNumber && device.deviceType == deviceType) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device already exists deviceType 0x%02X, serialNumber 0x%08X",
                       static_cast<unsigned>(deviceType), static_cast<unsigned>(serialNumber));
            return VTLDB_ADD_DEVICE_EXISTS;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "vtldb_addDevice Adding Device deviceType 0x%02X, serialNumber 0x%08X",
               static_cast<unsigned>(deviceType), static_cast<unsigned>(serialNumber));

    // A local id that does not fit the stub's 8 bits could only name another
    // slot: no stub is looked for then (the family refuses the id below).
    if (localId > 0 && localId <= UINT8_MAX) {
        const int32_t stub = handleStubDeviceActivation(deviceType, static_cast<uint8_t>(localId), serialNumber,
                                                        learnedState, manufacturer);
        if (stub == -1 || stub > 0) {
            return stub;
        }
    }

    const uint32_t offset = vtldb_getDeviceIdGlobalOffsetByType(deviceType);
    if ((deviceType < kFirstDeviceType || deviceType > kLastDeviceType) && deviceType != RF_API_DEV_TYPE_SNIFFER) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device is not supported 0x%02X\r\n", static_cast<unsigned>(deviceType));
        return VTLDB_ADD_DEVICE_REFUSED;
    }
    const uint32_t learnMode = area->controlPanelStatus.learnMode;
    switch (offset) {
    case RFDETECTORS_GLOBAL_ID_OFFSET:
        // A Trux learned while only inputs are learned is an input.
        if (deviceType == RF_API_DEV_TYPE_TRUX && learnMode == LEARN_MODE_RF_INPUTS) {
            return vtldb_addRfInputsDevice(serialNumber, VTLDB_MANUFACTURER_VANTREL, deviceType, localId, learnedState);
        }
        return addToSlotGroup(kRfDetectors, *area, localId, serialNumber, manufacturer, deviceType, learnedState,
                              userId);
    case SIRENS_GLOBAL_ID_OFFSET:
        return addToSlotGroup(kSirens, *area, localId, serialNumber, manufacturer, deviceType, learnedState, userId);
    case TAGREADERS_GLOBAL_ID_OFFSET:
        return addToSlotGroup(kTagReaders, *area, localId, serialNumber, manufacturer, deviceType, learnedState,
                              userId);
    case KEYFOBS_GLOBAL_ID_OFFSET:
        return addToSlotGroup(kKeyFobs, *area, localId, serialNumber, manufacturer, deviceType, learnedState, userId);
    case RFINPUTS_GLOBAL_ID_OFFSET:
        if (deviceType == RF_API_DEV_TYPE_CVO && learnMode != LEARN_MODE_RF_INPUTS &&
            learnMode != LEARN_MODE_ANNOUNCED_DEVICE) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Adding new CVO device failed. Not Input Learning Mode");
            return VTLDB_ADD_DEVICE_REFUSED;
        }
        return vtldb_addRfInputsDevice(serialNumber, VTLDB_MANUFACTURER_VANTREL, deviceType, localId, learnedState);
    case RFOUTPUTS_GLOBAL_ID_OFFSET:
        return addDanalock(*area, localId, serialNumber, manufacturer, deviceType, learnedState);
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device is not supported 0x%02X\r\n", static_cast<unsigned>(deviceType));
        return VTLDB_ADD_DEVICE_REFUSED;
    }
}

} // namespace

extern "C" {

int32_t vtldb_addDevice(int32_t localId, uint32_t serialNumber, uint32_t manufacturer, uint32_t deviceType,
                        uint8_t learnedState, uint8_t userId)
{
    const std::lock_guard<std::recursive_mutex> lock(gLearningMutex);
    // The device row, its user interface, constant data and keys: all or
    // none of them should the program end half-way.
    db_internal::WriteTransaction transaction;
    const SharedRecordCopy before(vtldb_getSharedMemory());
    const int32_t result =
        addDeviceInTransaction(localId, serialNumber, manufacturer, deviceType, learnedState, userId);
    const uint32_t committed = transaction.commit();
    if (committed != VTL_NO_ERROR) {
        // Rolled back: nothing of it is stored, so nothing of it is learned.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device 0x%08X (type 0x%02X) not learned: the database refused it (%u)",
                   static_cast<unsigned>(serialNumber), static_cast<unsigned>(deviceType),
                   static_cast<unsigned>(committed));
        if (result > 0 && getSharedMemoryWritable() != nullptr) {
            before.putBack(*getSharedMemoryWritable(), static_cast<uint32_t>(result));
        }
        return VTLDB_ADD_DEVICE_REFUSED;
    }
    return result;
}

int vtldb_isAddDeviceAllowed(uint32_t deviceType)
{
    if (deviceType != RF_API_DEV_TYPE_DANALOCK) {
        return 1;
    }
    uint8_t count = 0;
    if (vtldb_getNumberLearnedRfOutputs(&count, VTLDB_MANUFACTURER_VANTREL, RF_API_DEV_TYPE_DANALOCK) != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Dev Counter fail");
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Dev Counter [%d]", static_cast<int>(count));
    return count < MAX_DANALOCK_DEVICES ? 1 : 0;
}

} // extern "C"

namespace {

// The statements and shared-record changes of a removal, inside its
// transaction; VTL_NO_ERROR or the failure.
uint32_t removeDeviceInTransaction(shared_memory_s *area, uint32_t deviceGlobalId)
{
    // Ids 1 to 205 all lie in a family's range.
    const device_families::Family &g = *device_families::ofGlobalId(deviceGlobalId);
    Devices_s &device = area->Devices[deviceGlobalId];
    const uint32_t deviceType = device.deviceType;

    if (g.group == Group::Keypads) {
        if (area->keypadsCount == 0) {
            return VTL_INVALID_PARAMETER;
        }
        changeCounter(*area, g.group, -1);
    } else {
        const int32_t localId = static_cast<int32_t>(deviceGlobalId - g.table->globalOffset);
        const int32_t count = counter(*area, g.group);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, attemptLog(g.group), static_cast<int>(localId), static_cast<int>(count));
        if (count == 0 || !db_table::isLocalId(*g.table, localId)) {
            return VTL_INVALID_PARAMETER;
        }
        // The counter counts devices: a slot without one must not lower it.
        if (isFree(device)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device global ID [%d] holds no device", static_cast<int>(deviceGlobalId));
            return VTL_INVALID_PARAMETER;
        }
        const uint32_t removed = removeDevice(g.removeCode, localId);
        if (removed != VTL_NO_ERROR) {
            return removed;
        }
        changeCounter(*area, g.group, -1);
        vtldb_deleteConstData(localId, deviceType);
        if (g.group == Group::KeyFobs) {
            db_table::RowContext row;
            if (db_table::rowOf(*g.table, area, localId, row)) {
                const keyfobs_tbl_t &keyFob = *reinterpret_cast<const keyfobs_tbl_t *>(row.record);
                // A user interface that another learned key fob names is
                // that one's: it stays.
                if (!otherKeyFobNamesUser(*area, localId, keyFob.keyfobs_user_userId)) {
                    vtldb_removeUserInterface(keyFob.keyfobs_user_userId, USERINTERFACE_TYPE_KEY_FOB);
                }
            }
            vtldb_getKeyFobs(area, localId);
        }
    }

    device.serialNumber = DEVICE_NO_SERIAL_NUMBER;
    device.status._learned = LEARNED_STATE_FREE;
    return VTL_NO_ERROR;
}

} // namespace

extern "C" {

uint32_t vtldb_removeDevice(uint32_t deviceGlobalId)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Removing device of absolute id :%d ...", static_cast<int>(deviceGlobalId));
    // periphd drops its object whatever the store finds below. The request
    // carries one byte: a larger id would name another device there.
    if (deviceGlobalId <= UINT8_MAX) {
        const uint8_t target = static_cast<uint8_t>(deviceGlobalId);
        if (publish(TOPIC_DEVICE_MANAGER, kSenderRemoval, PERIPHD_DELETE_DEVICE, &target, sizeof target) !=
            VTL_NO_ERROR) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Delete device from map failed");
        }
    }
    if (deviceGlobalId < 1 || deviceGlobalId > kLastGlobalId) {
        return VTL_INVALID_PARAMETER;
    }
    const std::lock_guard<std::recursive_mutex> lock(gLearningMutex);
    shared_memory_s *area = getSharedMemoryWritable();
    if (area == nullptr) {
        return VTL_NULL_POINTER;
    }
    db_internal::WriteTransaction transaction;
    const SharedRecordCopy before(area);
    const uint32_t removed = removeDeviceInTransaction(area, deviceGlobalId);
    if (removed != VTL_NO_ERROR) {
        return removed;
    }
    const uint32_t committed = transaction.commit();
    if (committed != VTL_NO_ERROR) {
        // Rolled back: the device is still stored, so it is still learned.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device %u not removed: the database refused it (%u)",
                   static_cast<unsigned>(deviceGlobalId), static_cast<unsigned>(committed));
        before.putBack(*area, deviceGlobalId);
        return committed;
    }
    const uint32_t deviceType = before.deviceType(deviceGlobalId);

    if (vtlutils_isCameraDevice(deviceGlobalId)) {
        const uint8_t ignored = 0;
        if (publish(TOPIC_DEVICE_MANAGER, kSenderRemoval, PERIPHD_DELETE_ERASED_VIDEO_CAMERAS, &ignored,
                    sizeof ignored) != VTL_NO_ERROR) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Delete Videos for deleted device from map failed");
        }
    }
    if (getProductCodename() != PRODUCT_CODENAME_HAX) {
        // frontd's open-tamper indication may have been this device's.
        const uint8_t refresh[FRONTD_STATUS_REFRESH_DATA_SIZE] = {};
        publish(TOPIC_FRONTD_TOPIC, kSenderStatus, FRONTD_STATUS_REFRESH, refresh, sizeof refresh);
    }
    if (takesPartInBeaconDecision(deviceType)) {
        const uint8_t decideAgain = 0;
        if (publish(TOPIC_DEVICE_MANAGER, kSenderRemoval, PERIPHD_VIRTUAL_BEACON_DECISION, &decideAgain,
                    sizeof decideAgain) != VTL_NO_ERROR) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Update virtual beacon from map failed");
        }
    }
    return VTL_NO_ERROR;
}

uint32_t vtldb_removeUserInterface(int32_t userInterfaceId, uint8_t type)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Removing user interface of id: %d", static_cast<int>(userInterfaceId));
    const std::lock_guard<std::recursive_mutex> lock(gLearningMutex);
    shared_memory_s *area = getSharedMemoryWritable();
    if (area == nullptr) {
        return VTL_NULL_POINTER;
    }
    // A free record is no user interface, whatever type it shows.
    if (userInterfaceId >= USERINTERFACE_MASTER_ID && userInterfaceId <= kLastOrdinaryUserInterface &&
        area->userInterfaces[userInterfaceId].userInterfaces_type == type &&
        !vtldb_IsUserInterfaceRecordFree(area, userInterfaceId)) {
        const uint32_t removed = removeUserInterface(userInterfaceId);
        if (removed != VTL_NO_ERROR) {
            return removed;
        }
        vtldb_UpdateUserInterfaceShmem(area, userInterfaceId, USERINTERFACE_SERIAL_FREE, 0, 0, 0, 0, 0, 0, 0,
                                       kKeyFobColour, 0);
        vtldb_UpdateUserInterfaceIndirectLockShmem(area, userInterfaceId, 0, 0, 0, 0, 0, 0);
        area->userInterfaces[userInterfaceId].userInterfaces_id = 0;
        if (area->userInterfacesCount > 0) {
            --area->userInterfacesCount;
        }
        // The tag keys of this user interface are no longer anyone's.
        vtldb_syncPlimsotKeys();
        return VTL_NO_ERROR;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "User Interface Id[%d] type: %d not found", static_cast<int>(userInterfaceId),
               static_cast<int>(type));
    return VTL_INVALID_PARAMETER;
}

void vtldb_setLearnMode(const char *callerName, uint32_t mode)
{
    if (callerName == nullptr || std::strcmp(callerName, VTLDB_LEARN_MODE_OWNER) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%s : vtldb_setLearnMode() api for PERIPHD only",
                   callerName != nullptr ? callerName : "(null)");
        return;
    }
    shared_memory_s *area = getSharedMemoryWritable();
    if (area != nullptr) {
        area->controlPanelStatus.learnMode = mode;
    }
}

uint32_t vtldb_getLearnMode(void)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area != nullptr ? area->controlPanelStatus.learnMode : 0;
}

} // extern "C"
