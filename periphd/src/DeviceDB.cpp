/*
 * Keeps the live device objects in one map keyed by an 8-bit global id, and builds, finds, deletes
 * and prints them. An add turns the device type into an offset and a class name, lets the
 * installed factory or panelFamilyFactory make the object, stores it under offset plus rfId and
 * then passes it to its handler for configuration. Look-ups compute the same key or scan the map.
 * The bulk fills walk the shared rows: learned ones are added as they stand, stubs are first
 * promoted to learned. The map owns its objects, so a pointer from a look-up is good while the
 * caller holds the registry lock.
 */
#include "DeviceDB.h"

#include "DevMgr.h"
#include "ExtRFMsgHandler.h"
#include "GenericDevice.h"
#include "Panel/Panel.h"
#include "Supervision.h"
#include "cameras/CameraModels.h"
#include "cameras/Cameras.h"
#include "db_DeviceLearning.h"
#include "db_PanelConfig.h"
#include "db_RfDetectors.h"
#include "db_TagReaders.h"
#include "fog/Fog.h"
#include "inputs/Jy5.h"
#include "keyfobs/KeyFob.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "magnets/Magnet.h"
#include "outputs/Danalock.h"
#include "outputs/Siren.h"
#include "rf_api_vtl.h"
#include "rf_inputs/RfInputs.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"
#include "shmem_sigfox.h"
#include "shmem_status.h"
#include "tag_readers/Lq5.h"
#include "tag_readers/Lq5Old.h"
#include "tag_readers/TrKpd.h"
#include "vtlutils_mcu.h"
#include "vtlutils_names.h"
#include "vtlutils_panelstate.h"
#include "z9/Z9.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

// Returned by getDeviceIdGlobalOffset for a type without an offset. Callers must test for it
// before computing a key, since 255 + rfId would wrap round to a small, valid-looking one.
constexpr uint8_t kNoOffset = 255;
constexpr int kNxpServiceChannel = 2;

// Null selects panelFamilyFactory. The pointer is loaded anew for each object made, so a change
// affects later objects and leaves those already in the map alone.
std::atomic<DeviceFamilyFactory> g_factory{nullptr};

} // namespace

// Compares whole names, so "Jy2" does not catch "Jy2_Ovar1Old". The strings must match those of
// familyClassName and the panel list letter for letter: a name changed in one place alone falls
// through to GenericDevice without an error. className must not be null, because a std::string is
// built from it. The caller owns the returned object until it is put in the map.
Device *DeviceDB::panelFamilyFactory(const char *className, uint8_t rfId, uint32_t type)
{
    const std::string name = className;
    if (name == "Trux") {
        return new Trux(rfId);
    }
    if (name == "Trux_Ovar1Old") {
        return new Trux_Ovar1Old(rfId);
    }
    if (name == "Qlv") {
        return new Qlv(rfId);
    }
    if (name == "Jy2") {
        return new Jy2(rfId);
    }
    if (name == "Jy2_Ovar1Old") {
        return new Jy2_Ovar1Old(rfId);
    }
    if (name == "Cvo") {
        return new Cvo(rfId);
    }
    if (name == "Jy5") {
        return new Jy5(rfId);
    }
    if (name == "Danalock") {
        return new Danalock(rfId);
    }
    if (name == "Wyl") {
        return new Wyl(rfId);
    }
    if (name == "Wyl_Ovar1Old") {
        return new Wyl_Ovar1Old(rfId);
    }
    if (name == "Gav") {
        return new Gav(rfId);
    }
    if (name == "Fog") {
        return new Fog(rfId);
    }
    if (name == "Ux3") {
        return new Ux3(rfId);
    }
    if (name == "Ux2") {
        return new Ux2(rfId);
    }
    if (name == "Lq5") {
        return new Lq5(rfId);
    }
    if (name == "Lq5_Ovar1Old") {
        return new Lq5_Ovar1Old(rfId);
    }
    if (name == "TrKpd") {
        return new TrKpd(rfId);
    }
    if (name == "Z9_sd") {
        return new Z9_sd(rfId);
    }
    if (name == "Z9_haxp") {
        return new Z9_haxp(rfId);
    }
    if (name == "QubPlusPanel") {
        return new QubPlusPanel(rfId);
    }
    if (name == "HaxPanel") {
        return new HaxPanel(rfId);
    }
    if (name == "XelPanel") {
        return new XelPanel(rfId);
    }
    if (name == "ZepPanel") {
        return new ZepPanel(rfId);
    }
    if (name == "QmvSd") {
        return new QmvSd(rfId);
    }
    if (name == "Qmve_V2x") {
        return new Qmve_V2x(rfId);
    }
    if (name == "Qmve") {
        return new Qmve(rfId);
    }
    if (name == "Qmv") {
        return new Qmv(rfId);
    }
    if (name == "Zurk") {
        return new Zurk(rfId);
    }
    if (name == "Qmvep") {
        return new Qmvep(rfId);
    }
    if (name == "Nopv") {
        return new Nopv(rfId);
    }
    // The generic object is the one that is handed the type; the classes above get the rfId alone.
    return new GenericDevice(className, rfId, type);
}

namespace {

// A missing row reads as version 0, which familyClassName treats like an early version: a Trux
// without a row becomes a Trux_Ovar1Old.
uint8_t swVersion(uint32_t globalId)
{
    const Devices_s *r = deviceRow(globalId);
    return r == nullptr ? 0 : r->constData.CD_softwareVersion;
}

uint8_t swSubVersion(uint32_t globalId)
{
    const Devices_s *r = deviceRow(globalId);
    return r == nullptr ? 0 : r->constData.CD_softwareSubVersion;
}

// The object's class name without the C++ decoration.
std::string classNameOf(Device *d)
{
    return d->className();
}

} // namespace

std::recursive_mutex &periphdRegistryMutex()
{
    // Being local, the mutex is created on first use, so static objects of other units can lock it
    // during their own construction. It has to be recursive: addDeviceToDeviceDB holds it while
    // constructDevice locks it again.
    static std::recursive_mutex m;
    return m;
}

const std::map<uint32_t, uint32_t> &DeviceDB::deviceOffsetLookUp()
{
    // libstore's family offsets, with two keys of the registry's own: the
    // panel under the detectors' offset (key 1; its shared row is row 0), and
    // the Ve with the sirens.
    static const std::map<uint32_t, uint32_t> table = [] {
        // These two entries go in first, and emplace below never overwrites an existing key, so
        // they win over whatever offset the library reports for the same types.
        std::map<uint32_t, uint32_t> offsets = {{RF_API_DEV_TYPE_CP, RFDETECTORS_GLOBAL_ID_OFFSET},
                                                {RF_API_DEV_TYPE_VE, SIRENS_GLOBAL_ID_OFFSET}};
        for (uint32_t type = 0; type < RF_API_DEV_TYPE_INVALID; ++type) {
            const uint32_t offset = vtldb_getDeviceIdGlobalOffsetByType(type);
            // An offset of 0 leaves the type out of the table, so a later look-up reports it as
            // missing instead of mapping it to row 0 and up.
            if (offset != 0) {
                offsets.emplace(type, offset);
            }
        }
        return offsets;
    }();
    return table;
}

void DeviceDB::setFamilyFactory(DeviceFamilyFactory factory)
{
    // Objects already made by the former factory stay in the map and are deleted in the ordinary
    // way.
    g_factory.store(factory);
}

DeviceDB::DeviceDB()
{
    m_map.max_load_factor(1.0f);
}

DeviceDB::~DeviceDB()
{
    deleteAllDevicesFromDeviceDB();
}

size_t DeviceDB::size()
{
    RegistryLock lock = lockRegistry();
    return m_map.size();
}

namespace {

// A camera's records leave the clip upload before any part of the object
// goes: the upload thread works without the registry lock.
void destroyDevice(Device *device)
{
    // A null device is accepted: the cast then yields null and delete does nothing.
    // addControlPanelToDeviceDB relies on this when the map has no panel yet.
    if (const Cameras *camera = dynamic_cast<const Cameras *>(device)) {
        DataUpload::getInstance()->forgetCamera(camera);
    }
    delete device;
}

} // namespace

// Removes the panel's object too, unlike deleteAllDevices, and leaves the stored rows untouched,
// so the map can be filled from them again.
void DeviceDB::deleteAllDevicesFromDeviceDB()
{
    RegistryLock lock = lockRegistry();
    for (auto &entry : m_map) {
        destroyDevice(entry.second);
    }
    m_map.clear();
}

// ---- Filling --------------------------------------------------------------------

void DeviceDB::addControlPanelToDeviceDB()
{
    static const char *const panels[] = {"QubPlusPanel", "HaxPanel", "XelPanel", "ZepPanel"};
    const unsigned edition = getProductCodename();
    // The code indexes the array, so it is checked first: with four names, 0 to 3 pass and 4
    // throws. The exception is not caught here and reaches the caller, with the map unchanged.
    if (edition >= sizeof panels / sizeof panels[0]) {
        throw std::runtime_error("unknown edition code " + std::to_string(edition));
    }
    DeviceFamilyFactory factory = g_factory.load();
    Device *panel =
        (factory != nullptr ? factory : DeviceDB::panelFamilyFactory)(panels[edition], 0, RF_API_DEV_TYPE_CP);
    // Checked before the map is touched, so a factory that yields nothing leaves a former panel
    // object in place.
    if (panel == nullptr) {
        return;
    }
    RegistryLock lock = lockRegistry();
    const uint8_t key = keyOf(getDeviceIdGlobalOffset(RF_API_DEV_TYPE_CP), 0);
    // operator[] creates a null slot when there is no panel yet, and destroyDevice ignores null;
    // otherwise the old panel goes before the new one takes its key.
    destroyDevice(m_map[key]);
    m_map[key] = panel;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Added ControlPanel. type: %x, relative id: %d", RF_API_DEV_TYPE_CP, 0);
}

void DeviceDB::addAllLearnedDevicesFromSmToDeviceDB()
{
    // Starts at 1 because row 0 belongs to the panel, which addControlPanelToDeviceDB adds.
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s *r = deviceRow(id);
        if (r != nullptr && r->status._learned == LEARNED_STATE_LEARNED) {
            // Configuration is not skipped here, so the handler is called for these devices unless
            // a reset is pending. One that cannot be built is logged and the loop goes on with the
            // next row.
            addDeviceToDeviceDB(r->localId, r->deviceType, false, false, false);
        }
    }
}

// Turns stub rows into learned devices. Rows in another state are passed over, and since a
// promoted row is no longer a stub, a second run does not add it again.
void DeviceDB::addAllExistingDevices()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "addAllExistingDevices");
    for (uint32_t id = 0; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s *r = deviceRow(id);
        if (r == nullptr || r->status._learned != LEARNED_STATE_STUB) {
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "addAllExistingDevices DeviceId = %d ", id);
        DevMgr::getInstance().rfDetectorUpdatePeriodicSupervisory(1, static_cast<uint8_t>(id));
        bool temporaryVersion = false;
        const shared_memory_s *area = vtldb_getSharedMemory();
        // The range check keeps the index into TagReaders between 0 and MAX_TAG_READERS_DEVICES.
        // The version has to be in the row before the add below, because the class is chosen from
        // the row.
        if (r->deviceType == RF_API_DEV_TYPE_LQ5 && id >= TAGREADERS_GLOBAL_ID_OFFSET &&
            id < TAGREADERS_GLOBAL_ID_OFFSET + MAX_TAG_READERS_DEVICES + 1 && area != nullptr &&
            area->TagReaders[id - TAGREADERS_GLOBAL_ID_OFFSET].tagReaders_lq5_revision == 3) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Temporary set CD_softwareVersion = LQ5_SW_VERSION");
            vtlshmem_updateDeviceSwVer(id);
            temporaryVersion = true;
        }
        // A copy of the whole status with one field changed, so the other fields are written back
        // as they were read.
        deviceStatus_s status = r->status;
        status._learned = LEARNED_STATE_LEARNED;
        // A failed write ends the whole pass: devices handled before it stay in the registry, and
        // the remaining stubs are not looked at.
        if (vtldb_updateDeviceStatus(id, status) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Second CD handler: failed to update device status");
            return;
        }
        updateRfInputDeviceType(id);
        // The type is read from the row here, after updateRfInputDeviceType has run, not from a
        // value saved earlier. Configuration is skipped, as the third flag says.
        addDeviceToDeviceDB(r->localId, r->deviceType, false, true, false);
        if (temporaryVersion) {
            // The add has released its own lock by now, so the look-up and the use of its pointer
            // need one of their own. The result is null when the add failed.
            RegistryLock lock = lockRegistry();
            if (Device *d = getDeviceById(r->localId, r->deviceType)) {
                d->SetConfigurationOn(1, d->GetConfigurationSendingType(1));
            }
        }
    }
}

void DeviceDB::addDeviceToDeviceDB(uint8_t rfId, uint32_t type, bool configureAfterAdd, bool skipConfiguration,
                                   bool clearItuSent)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "add device type [0x%x] id [%d]", type, rfId);
    // Held to the end of the method, so the new object cannot be deleted by another thread between
    // being stored and being configured.
    RegistryLock lock = lockRegistry();
    Device *device = nullptr;
    try {
        // On success the object is already in the map when this returns; the null check below
        // therefore means that nothing was added. An exception from a constructor is logged here
        // and does not reach the caller, so a bulk fill survives one bad device.
        device = constructDevice(rfId, type, configureAfterAdd);
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error exception %s for 0x%x - %s device", e.what(), type,
                   getDeviceTypeName(type));
        return;
    }
    if (device == nullptr) {
        return;
    }
    // Clears two bits and keeps the rest: 0x1F becomes 0x07. It comes before the handler call, so
    // bits the handler sets afterwards are not lost.
    device->modifyStatus([](deviceStatus_s &s) { s._configurationUpdateRequired &= ~(8u | 16u); });
    if (!skipConfiguration && device->getHandler() != nullptr) {
        const bool resetRequired = vtldb_isResetRequiredDueToConfUpdateByMp() != 0;
        // A pending reset suppresses the configuration unless configureAfterAdd asks for it.
        // Without a pending reset the handler is called for either value of the flag, which it
        // receives as an argument.
        if (resetRequired && !configureAfterAdd) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Skip SetConfigurationOnAfterAddDevice due to reset required");
        } else {
            if (resetRequired) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "algthough SetConfigurationOnAfterAddDevice is true send cfg");
            }
            device->getHandler()->SetConfigurationOnAfterAddDevice(device, configureAfterAdd);
        }
    }
    // Runs once the device is in the map, and also when its configuration was skipped.
    DeviceKeepAlive::getInstance()->CheckAllDevicesAndArmKeepAliveTimer();
    if (clearItuSent) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set ITUSentAfterPairing to false");
        device->ITUSentAfterPairing = false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Added device. type: %x, relative id: %d", type, rfId);
}

const char *DeviceDB::familyClassName(uint8_t rfId, uint32_t type)
{
    const uint8_t offset = getDeviceIdGlobalOffset(type);
    // Wraps at 256 just as keyOf does, so the row read here has the same number as the key the
    // object will get.
    const uint32_t globalId = (offset + rfId) & 0xFF;
    // Code 1 is the edition whose panel class is "HaxPanel" in addControlPanelToDeviceDB. It
    // alters the class of QMVEP and Z9, and getOvarTypeByDevType makes the same split for their
    // protocol.
    const bool hax = getProductCodename() == 1;
    switch (type) {
    case RF_API_DEV_TYPE_QMV:
        return "QmvSd";
    case RF_API_DEV_TYPE_LQ5:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 SW Ver = %d, SW SubVer = %d", swVersion(globalId), swSubVersion(globalId));
        return DevMgr::isOvar1OldDevice(type, static_cast<uint8_t>(globalId)) ? "Lq5_Ovar1Old" : "Lq5";
    case RF_API_DEV_TYPE_WYL: {
        const uint32_t sirenRow = (SIRENS_GLOBAL_ID_OFFSET + rfId) & 0xFF;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SW Ver = %d, SW SubVer = %d", swVersion(sirenRow), swSubVersion(sirenRow));
        return DevMgr::isOvar1OldDevice(type, static_cast<uint8_t>(globalId)) ? "Wyl_Ovar1Old" : "Wyl";
    }
    case RF_API_DEV_TYPE_CVO:
        return "Cvo";
    case RF_API_DEV_TYPE_JY2:
        return "Jy2_Ovar1Old";
    case RF_API_DEV_TYPE_TRUX:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SW Ver = %d, SW SubVer = %d", swVersion(globalId), swSubVersion(globalId));
        // Version 1 gives Trux_Ovar1Old and version 2 gives Trux. The class is fixed when the
        // object is built, so a version that changes later takes effect when the device is added
        // again.
        return swVersion(globalId) < 2 ? "Trux_Ovar1Old" : "Trux";
    case RF_API_DEV_TYPE_QMVEP:
        return hax ? "Nopv" : "Qmvep";
    case RF_API_DEV_TYPE_QMVE:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SW Ver = %d, SW SubVer = %d", swVersion(globalId), swSubVersion(globalId));
        return DevMgr::isOvar1OldDevice(type, static_cast<uint8_t>(globalId)) ? "Qmve_V2x" : "Qmve";
    case RF_API_DEV_TYPE_UX3:
        return "Ux3";
    case RF_API_DEV_TYPE_ZURK:
        return "Zurk";
    case RF_API_DEV_TYPE_FOG:
        return "Fog";
    case RF_API_DEV_TYPE_JY5:
        return "Jy5";
    case RF_API_DEV_TYPE_Z9:
        return hax ? "Z9_haxp" : "Z9_sd";
    case RF_API_DEV_TYPE_DANALOCK:
        return "Danalock";
    case RF_API_DEV_TYPE_QLV:
        return "Qlv";
    case RF_API_DEV_TYPE_GAV:
        return "Gav";
    case RF_API_DEV_TYPE_QMV_ALT:
        return "Qmv";
    case RF_API_DEV_TYPE_UX2_ALT:
        return "Ux2";
    case RF_API_DEV_TYPE_JY2_ALT:
        return "Jy2";
    case RF_API_DEV_TYPE_TRKPD:
        return "TrKpd";
    default:
        return nullptr;
    }
}

// Checks the type, picks the class, builds the object and stores it, replacing an object with the
// same key. Null means that nothing was stored. The returned pointer still belongs to the map, so
// the caller must not delete it.
Device *DeviceDB::constructDevice(uint8_t rfId, uint32_t type, bool /*flag*/)
{
    const uint8_t offset = getDeviceIdGlobalOffset(type);
    if (offset == kNoOffset) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to add device to deviceDB (device type offset not found)");
        return nullptr;
    }
    // With an offset of 100, say, rfId 3 gives key 103. The sum is cut to 8 bits, so offset and
    // rfId together have to stay below 256 to keep keys apart.
    const uint8_t key = keyOf(offset, rfId);
    // A sniffer never becomes an object: its stored row is removed instead, and the null result
    // makes addDeviceToDeviceDB stop without configuring anything.
    if (type == RF_API_DEV_TYPE_SNIFFER) {
        if (vtldb_removeDevice(key) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Exit device delete failed");
        }
        return nullptr;
    }
    const char *className = familyClassName(rfId, type);
    if (className == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unexpected device type 0x%x", type);
        return nullptr;
    }
    DeviceFamilyFactory factory = g_factory.load();
    Device *device = (factory != nullptr ? factory : DeviceDB::panelFamilyFactory)(className, rfId, type);
    if (device == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to create device object 0x%p", static_cast<void *>(device));
        return nullptr;
    }
    RegistryLock lock = lockRegistry();
    auto it = m_map.find(key);
    if (it != m_map.end() && it->second != device) {
        // A new object replaces the old one of the same key; the old one must
        // not be left behind.
        destroyDevice(it->second);
    }
    // Until this assignment the slot still points to the destroyed object, so the lock must cover
    // both steps.
    m_map[key] = device;
    // For a camera the magnet and shock settings of its detector record are cleared. The record is
    // indexed by rfId, not by the key, hence the separate bounds check. A failed write is logged
    // and the device stays registered.
    if (vtlutils_isCameraDevice(key)) {
        const shared_memory_s *area = vtldb_getSharedMemory();
        if (area != nullptr && rfId < RFDETECTORS_SHMEM_RECORDS) {
            // Copied right before storing, so no change of another program is
            // undone by a stale copy.
            rfdetectors_tbl_t record = area->detectors[rfId];
            record.rfDetectors_magnetParams_magnet = 0;
            record.rfDetectors_magnetParams_shock = 0;
            if (vtldb_ModifyIntrusionDeviceInstance(&record, rfId) != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtldb_ModifyIntrusionDeviceInstance FAIL");
            }
        }
    }
    return device;
}

// ---- Look-ups ---------------------------------------------------------------------

uint8_t DeviceDB::getDeviceIdGlobalOffset(uint32_t type)
{
    const auto &table = deviceOffsetLookUp();
    auto it = table.find(type);
    if (it == table.end()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Missing device type in deviceOffsetLookUp: 0x%x", type);
        return kNoOffset;
    }
    return static_cast<uint8_t>(it->second);
}

// The type serves to find the key, not to filter: if the object there has another type, a warning
// is logged and the object is returned all the same. Callers that depend on the type have to check
// it. The lock ends on return, so hold the registry lock around the call and the use of the
// pointer.
Device *DeviceDB::getDeviceById(uint8_t rfId, uint32_t type)
{
    const uint8_t offset = getDeviceIdGlobalOffset(type);
    if (offset == kNoOffset) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device type offset not found");
        return nullptr;
    }
    const uint8_t key = keyOf(offset, rfId);
    RegistryLock lock = lockRegistry();
    auto it = m_map.find(key);
    if (it == m_map.end()) {
        return nullptr;
    }
    const uint32_t stored = it->second->getDeviceType();
    // The panel, asked for as type CP with rfId 0, is exempt from the warning.
    if (stored != type && !(type == RF_API_DEV_TYPE_CP && rfId == 0)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Device global Id %d is of type 0x%02x instead of 0x%02x.", key, stored, type);
    }
    return it->second;
}

// Takes the offset directly, so neither the type table nor the stored type is consulted.
Device *DeviceDB::getDeviceByEntry(uint8_t rfId, uint8_t offset)
{
    RegistryLock lock = lockRegistry();
    auto it = m_map.find(keyOf(offset, rfId));
    return it == m_map.end() ? nullptr : it->second;
}

Device *DeviceDB::getCameraById(uint8_t rfId)
{
    Device *d = getDeviceByEntry(rfId, RFDETECTORS_GLOBAL_ID_OFFSET);
    // The cast turns an empty slot and a detector that is not a camera into the same null result.
    return dynamic_cast<Cameras *>(d) != nullptr ? d : nullptr;
}

// The map is not keyed by serial, so this scans it. Both serial and type must match; a device with
// the right serial but another type is not found.
Device *DeviceDB::getDeviceBySerial(uint32_t type, uint32_t serial)
{
    RegistryLock lock = lockRegistry();
    for (auto &entry : m_map) {
        Device *d = entry.second;
        if (d != nullptr && d->getFullDeviceSerial() == serial && d->getDeviceType() == type) {
            return d;
        }
    }
    return nullptr;
}

mdl_ovar_protocol_enum DeviceDB::getOvarTypeByDevType(uint32_t type, uint8_t globalId)
{
    const bool hax = getProductCodename() == 1;
    // Types outside this numeric range get MDL_OVAR1 before the switch is reached, so a new type
    // beyond RF_API_DEV_TYPE_TRKPD needs the bound moved as well as a case.
    if (type < RF_API_DEV_TYPE_QMV || type > RF_API_DEV_TYPE_TRKPD) {
        return MDL_OVAR1;
    }
    switch (type) {
    case RF_API_DEV_TYPE_QMV:
    case RF_API_DEV_TYPE_JY2:
        return MDL_OVAR1_OLD;
    case RF_API_DEV_TYPE_UX2:
    case RF_API_DEV_TYPE_QLV:
    case RF_API_DEV_TYPE_GAV:
    case RF_API_DEV_TYPE_QMV_ALT:
    case RF_API_DEV_TYPE_JY2_ALT:
    case RF_API_DEV_TYPE_TRKPD:
        return MDL_OVAR2;
    case RF_API_DEV_TYPE_QMVEP:
    case RF_API_DEV_TYPE_Z9:
        return hax ? MDL_OVAR2_PLUS : MDL_OVAR1_PLUS;
    case RF_API_DEV_TYPE_QMVE:
        // The one case that uses globalId. It asks the same question as familyClassName does, so
        // class and protocol agree: Qmve_V2x goes with MDL_OVAR1_OLD, Qmve with MDL_OVAR1.
        return DevMgr::isOvar1OldDevice(RF_API_DEV_TYPE_QMVE, globalId) ? MDL_OVAR1_OLD : MDL_OVAR1;
    case RF_API_DEV_TYPE_JY5:
    case RF_API_DEV_TYPE_DANALOCK:
        return MDL_OVAR1_PLUS;
    default:
        return MDL_OVAR1;
    }
}

// The list is a copy of the pointers, so the caller may add or delete devices while walking it
// without breaking the iteration. The objects are not copied: a deleted device leaves a dangling
// pointer in the list.
std::list<Device *> DeviceDB::getAllDevices()
{
    RegistryLock lock = lockRegistry();
    std::list<Device *> out;
    for (auto &entry : m_map) {
        out.push_back(entry.second);
    }
    return out;
}

std::list<Device *> DeviceDB::getAllDevicesByType(uint32_t type)
{
    RegistryLock lock = lockRegistry();
    std::list<Device *> out;
    for (auto &entry : m_map) {
        if (entry.second != nullptr && entry.second->getDeviceType() == type) {
            out.push_back(entry.second);
        }
    }
    return out;
}

std::list<Device *> DeviceDB::getAllDevicesByEntry(uint8_t offset)
{
    RegistryLock lock = lockRegistry();
    std::list<Device *> out;
    for (auto &entry : m_map) {
        Device *d = entry.second;
        if (d == nullptr) {
            continue;
        }
        const auto &table = deviceOffsetLookUp();
        auto it = table.find(d->getDeviceType());
        // Compares the offset of the device's type, not its key. Type CP shares the detectors'
        // offset in the table, so the panel appears in the detectors' list. Searching the table
        // directly avoids the warning getDeviceIdGlobalOffset logs for an unknown type.
        if (it != table.end() && it->second == offset) {
            out.push_back(d);
        }
    }
    return out;
}

// ---- Deleting -------------------------------------------------------------------------

void DeviceDB::deleteDevice(uint8_t key)
{
    RegistryLock lock = lockRegistry();
    auto it = m_map.find(key);
    if (it == m_map.end()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Device global ID [%d] not found", key);
        return;
    }
    if (it->second != nullptr && it->second->getRfId() == 0 && it->second->getDeviceType() == RF_API_DEV_TYPE_CP) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Can't delete the device global ID [%d] : it's the CP", key);
        return;
    }
    destroyDevice(it->second);
    m_map.erase(it);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Device global ID [%d] deleted", key);
}

void DeviceDB::deleteAllDevices()
{
    RegistryLock lock = lockRegistry();
    for (auto it = m_map.begin(); it != m_map.end();) {
        Device *d = it->second;
        // The panel keeps its object; it is recognised by rfId 0 together with type CP, since a
        // detector may carry a similar key.
        if (d == nullptr || (d->getRfId() == 0 && d->getDeviceType() == RF_API_DEV_TYPE_CP)) {
            ++it;
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Device %08X (type 0x%02x) deleted.", d->getFullDeviceSerial(),
                   d->getDeviceType());
        // Needs the global id from the object, so it has to come before the object is destroyed.
        vtldb_removeDevice(d->getGlobalId());
        // The store no longer knows the device: its object goes too, or a
        // later message would still find it.
        destroyDevice(d);
        // erase returns the next entry, and the other iterators of an unordered_map stay valid, so
        // the walk can go on while entries disappear.
        it = m_map.erase(it);
    }
    if (vtldb_emptyDeviceTables() == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "All devices tables were succesfully emptied");
    }
}

uint32_t DeviceDB::deleteSigfoxKey()
{
    sigfoxIdKey_s credentials;
    // Both fields are filled with the character '0', not with zero bytes, up to the last byte,
    // which ends the string. The store thus receives text of full length instead of an empty
    // string.
    std::memset(credentials.sigfox_id, '0', sizeof credentials.sigfox_id - 1);
    credentials.sigfox_id[sizeof credentials.sigfox_id - 1] = '\0';
    std::memset(credentials.sigfox_key, '0', sizeof credentials.sigfox_key - 1);
    credentials.sigfox_key[sizeof credentials.sigfox_key - 1] = '\0';
    const uint32_t rc = vtldb_updateSigFoxKeyId(&credentials, 0);
    if (rc == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The sigfox keyID was deleted");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error deleting the sigfox keyID");
    }
    return rc;
}

// ---- Service printouts ------------------------------------------------------------------

void DeviceDB::printDevicesVersion()
{
    RegistryLock lock = lockRegistry();
    std::string buffer;
    constexpr size_t kChunk = 1024;
    for (auto &entry : m_map) {
        Device *d = entry.second;
        if (d == nullptr) {
            continue;
        }
        const uint16_t version = d->getDeviceVersion();
        char line[160] = {};
        // The low byte of the version is printed first: 0x0306 appears as 6.3.
        snprintf(line, sizeof line, "Device Type 0x%X %s | Device Id %d |  Device Version %d.%d\n", d->getDeviceType(),
                 classNameOf(d).c_str(), d->getRfId(), version & 0xFF, version >> 8);
        // The collected lines are sent before another would bring them to 1024 bytes: with 980
        // waiting and a line of 60, the 980 go out first and the 60 start the next chunk. A line
        // is never split between two chunks.
        if (buffer.size() + std::strlen(line) >= kChunk) {
            vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(buffer.data()),
                                   static_cast<uint32_t>(buffer.size()), kNxpServiceChannel);
            buffer.clear();
        }
        buffer += line;
    }
    buffer += " OK\n";
    vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(buffer.data()), static_cast<uint32_t>(buffer.size()),
                           kNxpServiceChannel);
}

void DeviceDB::printDeviceDB()
{
    RegistryLock lock = lockRegistry();
    const shared_memory_s *area = vtldb_getSharedMemory();
    int found = 0;
    for (auto &entry : m_map) {
        Device *d = entry.second;
        if (d == nullptr) {
            continue;
        }
        ++found;
        const uint8_t globalId = d->getGlobalId();
        const uint32_t type = d->getDeviceType();
        // A TRUX whose low version byte is 6 or more is printed as TRUXP. This affects the
        // printout alone; its class stays the one chosen when it was built.
        const std::string name =
            type == RF_API_DEV_TYPE_TRUX && (d->getDeviceVersion() & 0xFF) >= 6 ? std::string("TRUXP") : classNameOf(d);
        std::string line;
        char part[160] = {};
        snprintf(part, sizeof part, "RFid: %d Glob: %d of %d SN=%08X Type=%02X (%s)", d->getRfId(), globalId,
                 DEVICES_SHMEM_RECORDS, d->getFullDeviceSerial(), type, name.c_str());
        line += part;
        std::string partitions;
        // Partitions exist in detector records, so other devices skip this block and print "not
        // set". The rfId is tested separately because it is the index into the array.
        if (area != nullptr && globalId >= RFDETECTORS_GLOBAL_ID_OFFSET &&
            globalId <= RFDETECTORS_GLOBAL_ID_OFFSET + MAX_RF_DETECTORS_DEVICES &&
            d->getRfId() < RFDETECTORS_SHMEM_RECORDS) {
            const rfdetectors_tbl_t &rec = area->detectors[d->getRfId()];
            const zoneMode_s *zones[2] = {&rec.zoneMode, &rec.zoneMode2};
            for (int z = 0; z < 2; ++z) {
                // The order must match the partition numbers that stringFromSec_partition takes,
                // since the position p is used for both.
                const uint8_t flags[5] = {zones[z]->scenario_full, zones[z]->scenario_scenario1,
                                          zones[z]->scenario_scenario2, zones[z]->scenario_perimetral,
                                          zones[z]->scenario_annex};
                for (uint32_t p = 0; p < 5; ++p) {
                    if (flags[p] != 0) {
                        snprintf(part, sizeof part, "%s (%s),", stringFromSec_partition(p), z == 0 ? "ZONE1" : "ZONE2");
                        partitions += part;
                    }
                }
            }
        }
        // The bracket opened here is closed by the text that follows, in both cases.
        line += partitions.empty() ? " Partition=(not set" : " Partition=(" + partitions;
        snprintf(part, sizeof part, ") [BYPASS: %s/%s]", vtlutils_isZoneBypassed(globalId, 0) ? "Yes" : "No",
                 vtlutils_isZoneBypassed(globalId, 1) ? "Yes" : "No");
        line += part;
        const Devices_s *r = d->row();
        // A device without a row prints the epoch, time 0, as its last contact.
        const time_t seen = r == nullptr ? 0 : static_cast<time_t>(r->lastSeen);
        struct tm local {};
        localtime_r(&seen, &local);
        char when[64] = {};
        strftime(when, sizeof when, "%x %X", &local);
        snprintf(part, sizeof part, " Last seen=%s\r\n", when);
        line += part;
        vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(line.data()), static_cast<uint32_t>(line.size()),
                               kNxpServiceChannel);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", line.c_str());
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Found %d devices", found);
}
