// The simulated board's own configuration: see DemoBoard.h.
#include "DemoBoard.h"

#include "Ovar1Cipher.h"
#include "db.h"
#include "db_DeviceLearning.h"
#include "db_PanelConfig.h"
#include "db_ProcessRegistry.h"
#include "db_RfDetectors.h"
#include "db_RfInputs.h"
#include "db_RfOutputs.h"
#include "db_TagReaders.h"
#include "db_UserInterfaces.h"
#include "db_Users.h"
#include "db_const_data.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_panelSettings.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

// Every demo device has an RF id of its own; a global id being the family's
// offset plus that id, the global ids differ as well.
constexpr uint8_t kDemoRfIds[] = {sim::kDemoMagnetRfId, sim::kDemoQlvRfId,         sim::kDemoSmokeRfId,
                                  sim::kDemoJy5RfId,    sim::kDemoJy5SecondRfId, sim::kDemoLockRfId,
                                  sim::kDemoZ9RfId,     sim::kDemoLq5RfId,       sim::kDemoFogRfId,
                                  sim::kDemoKeyfobRfId, sim::kDemoWylRfId};

constexpr bool demoRfIdsDistinct()
{
    for (size_t i = 0; i < sizeof kDemoRfIds; ++i) {
        for (size_t j = i + 1; j < sizeof kDemoRfIds; ++j) {
            if (kDemoRfIds[i] == kDemoRfIds[j]) {
                return false;
            }
        }
    }
    return true;
}

static_assert(demoRfIdsDistinct(), "each demo device has its own id");
static_assert(sim::kDemoKeyfobUser != sim::kDemoTagUserId && sim::kDemoKeyfobUser != USERINTERFACE_MASTER_ID &&
                  sim::kDemoTagUserId != USERINTERFACE_MASTER_ID,
              "each demo user has its own user interface");

} // namespace

namespace sim {

namespace {

// A learned magnet contact in the full partition with an immediate zone.
std::string learnMagnet(shared_memory_s *area, uint8_t rfId, uint32_t serial, uint32_t type, const char *name)
{
    if (vtldb_addDevice(rfId, serial, 1, type, LEARNED_STATE_LEARNED, 0) <= 0 ||
        vtldb_fillGeneralConstData(rfId, type, 1, 24, 10, 1, 2, 0, 0, "VTL") != 0) {
        return std::string("the ") + name + " was not learned";
    }
    rfdetectors_tbl_t door = area->detectors[rfId];
    door.rfDetectors_magnetParams_magnet = 1;
    door.zoneMode.scenario_full = 1;
    door.zoneMode.scenario_scenario1 = door.zoneMode.scenario_scenario2 = 0;
    door.zoneMode.scenario_annex = door.zoneMode.scenario_perimetral = 0;
    door.zoneMode.mode_hours24DirectEntryexitWalkThrough = E_DEVICE_ARM_TYPE_IMMEDIATE;
    // A Z9 is whatever its zone type says: here a magnet contact.
    door.zoneMode.mode_type = type == kDemoZ9Type ? 1 : door.zoneMode.mode_type;
    if (vtldb_ModifyIntrusionDeviceInstance(&door, rfId) != 0) {
        return std::string("the ") + name + "'s zone was not stored";
    }
    return std::string();
}

// The tag reader in free mode with its beeps, its user and the user's tag;
// the station is told every arming and disarming.
std::string learnTagReader()
{
    if (vtldb_addDevice(kDemoLq5RfId, kDemoLq5Serial, 1, kDemoLq5Type, LEARNED_STATE_LEARNED, 0) <= 0 ||
        vtldb_fillGeneralConstData(kDemoLq5RfId, kDemoLq5Type, 1, 24, 10, 1, 6, 0, 0, "VTL") != 0) {
        return "the tag reader was not learned";
    }
    // Settings without a setter of their own (constant statements).
    const std::string reader =
        "UPDATE tag_readers SET tagReaders_lq5_functionality = 1, tagReaders_lq5_enableBeeps = 1, "
        "tagReaders_lq5_enableExitBeeps = 1 WHERE tagReaders_device_id = " +
        std::to_string(kDemoLq5RfId);
    if (transact_fast(reader.c_str()) != 0 ||
        transact_fast("UPDATE panel_config SET miscellaneous_alwaysSendArmDisarm = 1") != 0) {
        return "the tag reader's settings were not stored";
    }
    users_tbl_t user{};
    user.user_id = kDemoTagUserId;
    if (vtldb_insertUserByIndex(&user, kDemoTagUserId) != 0 ||
        vtldb_addUserInterface(kDemoTagUserId, kDemoTagSerial, USERINTERFACE_TYPE_TAG, USERINTERFACE_LEVEL_STANDARD, 0,
                               0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0) != kDemoTagUserId) {
        return "the tag's user was not stored";
    }
    return std::string();
}

// A reader's or keyfob's Ovar1 message as the chip hears it: status,
// number, marker, opcode 254 (the inner message enciphered with the sequence
// number and signature), sub-opcode, type, the panel's type, no wake time.
std::vector<uint8_t> encipheredMessage(uint32_t serial, uint8_t rfId, uint8_t type, uint8_t subOpcode,
                                       const std::vector<uint8_t> &inner, uint8_t number, uint32_t sequence)
{
    mdl_ovar_msg_type m{};
    if (!inner.empty()) { // a keyfob's button has no inner message
        std::memcpy(m.payload, inner.data(), inner.size());
    }
    m.payloadLength = static_cast<uint32_t>(inner.size());
    if (ovar1DeviceEncryption(&m, sequence, serial) != 0) {
        return {};
    }
    // The 9 header bytes, then the payload (one allocation: GCC 12's bounds
    // check misreads an insert after a fixed-size start).
    const uint8_t header[] = {0, 0, number, 0xFA, m.opcode, subOpcode, type, RF_API_DEV_TYPE_CP, 0};
    const uint32_t payloadLength = m.payloadLength; // a packed field: no reference to it
    const uint32_t length = std::min<uint32_t>(payloadLength, sizeof m.payload);
    std::vector<uint8_t> message(sizeof header + length);
    std::memcpy(message.data(), header, sizeof header);
    std::memcpy(message.data() + sizeof header, m.payload, length);
    return RadioChipSim::receiveObject(1, message, serial, rfId, type);
}

std::vector<uint8_t> lq5Message(uint8_t subOpcode, const std::vector<uint8_t> &inner, uint8_t number, uint32_t sequence)
{
    return encipheredMessage(kDemoLq5Serial, kDemoLq5RfId, kDemoLq5Type, subOpcode, inner, number, sequence);
}

} // namespace

std::string prepareDemoBoard()
{
    shared_memory_s *area = getSharedMemoryWritable();
    if (area == nullptr) {
        return "no shared area";
    }
    if (vtldb_setAccountNumber("1234") != 0 || vtldb_updateCommMethod(MESSENGER_COMM_METHOD_CCS) != 0 ||
        vtldb_updateInstallationCompleteIndication(1) != 0) {
        return "the panel settings were not stored";
    }
    // A mains failure and its end are reported to the station at once.
    power_s power = area->power;
    power.power_v220FailureMessageEnabled = 3;
    power.power_v220MessageDelayTimeout = 1;
    if (vtldb_updatePowerConfiguration(&power) != 0) {
        return "the mains-failure report was not stored";
    }
    // filestored writes its start-up details (subscriptions, missing
    // certificates) where the board's log shows them.
    if (vtldb_setSeverityNameByProcName("VIDEO", "FILESTO") != 0) {
        return "filestored's log severity was not stored";
    }
    std::string failed = learnMagnet(area, kDemoMagnetRfId, kDemoMagnetSerial, kDemoMagnetType, "magnet");
    if (failed.empty()) {
        failed = learnMagnet(area, kDemoQlvRfId, kDemoQlvSerial, kDemoQlvType, "Qlv");
    }
    if (failed.empty()) {
        failed = learnMagnet(area, kDemoZ9RfId, kDemoZ9Serial, kDemoZ9Type, "Z9");
    }
    if (!failed.empty()) {
        return failed;
    }
    if (vtldb_addDevice(kDemoSmokeRfId, kDemoSmokeSerial, 1, kDemoSmokeType, LEARNED_STATE_LEARNED, 0) <= 0) {
        return "the smoke detector was not learned";
    }
    rfinputs_tbl_t smoke = area->rfInputs[kDemoSmokeRfId];
    smoke.rfInputs_common_enabled = 1;
    if (vtldb_modifyRfInputDbFields(&smoke, 0, 0, kDemoSmokeRfId) != 0) {
        return "the smoke detector's input was not enabled";
    }
    for (const auto &[rfId, serial] : {std::pair<uint8_t, uint32_t>{kDemoJy5RfId, kDemoJy5Serial},
                                       std::pair<uint8_t, uint32_t>{kDemoJy5SecondRfId, kDemoJy5SecondSerial}}) {
        if (vtldb_addDevice(rfId, serial, 1, kDemoJy5Type, LEARNED_STATE_LEARNED, 0) <= 0) {
            return "a Jy5 smoke detector was not learned";
        }
        rfinputs_tbl_t jy5 = area->rfInputs[rfId];
        jy5.rfInputs_common_enabled = 1;
        jy5.rfinputs_jy5_statusLink = 1;
        jy5.rfinputs_jy2_safetysnooze = 5; // minutes of silence after a hush
        if (vtldb_modifyRfInputDbFields(&jy5, 0, 0, rfId) != 0 || vtldb_ModifyJy5Instance(&jy5, rfId) != 0) {
            return "a Jy5 smoke detector's input was not enabled with its status link";
        }
    }
    if (vtldb_addDevice(kDemoLockRfId, kDemoLockSerial, 1, kDemoLockType, LEARNED_STATE_LEARNED, 0) <= 0 ||
        vtldb_LinkMagnet(kDemoLockRfId, kDemoMagnetRfId) != 0) {
        return "the door lock was not learned and linked";
    }
    // The indoor siren on the current protocol (software version 2).
    if (vtldb_addDevice(kDemoWylRfId, kDemoWylSerial, 1, kDemoWylType, LEARNED_STATE_LEARNED, 0) <= 0 ||
        vtldb_fillGeneralConstData(kDemoWylRfId, kDemoWylType, 1, 24, 10, 1, 2, 0, 0, "VTL") != 0) {
        return "the siren was not learned";
    }
    // The fog generator, in service; the smoke detectors ignore smoke for
    // the masking window after it fires.
    if (vtldb_addDevice(kDemoFogRfId, kDemoFogSerial, 1, kDemoFogType, LEARNED_STATE_LEARNED, 0) <= 0 ||
        vtldb_updateFogStatusDB(kDemoFogRfId, 1) != 0) {
        return "the fog generator was not learned";
    }
    panelParameters_s panel = area->panelParameters;
    panel.panel_fogs_maskingwindowtimeduringfog = kDemoFogMaskingMinutes;
    if (vtldb_updatePanelParametersConfiguration(&panel) != 0) {
        return "the fog masking window was not stored";
    }
    // The keyfob: its user is a standard user whom the station hears arm and
    // disarm, with the door lock to unlock and lock.
    if (vtldb_addDevice(kDemoKeyfobRfId, kDemoKeyfobSerial, 1, kDemoKeyfobType, LEARNED_STATE_LEARNED,
                        kDemoKeyfobUser) <= 0 ||
        vtldb_modifyUserInterface(kDemoKeyfobUser, kDemoKeyfobSerial, USERINTERFACE_TYPE_KEY_FOB,
                                  STANDARD_SECURITY_LEVEL, 0, 0, 0, 1, 1, 98) != 0 ||
        vtldb_modifyUserInterfaceLockInterraction(kDemoKeyfobUser, kDemoLockRfId, kDemoLockRfId, 0, 0, 0, 0) != 0) {
        return "the keyfob was not learned";
    }
    // The master user, so that the keypad can disarm and arm: its code as a
    // number and as its digits read as hexadecimal digits.
    const uint64_t digits = std::stoull(std::to_string(kDemoMasterCode), nullptr, 16);
    if (vtldb_addUserInterface(USERINTERFACE_MASTER_ID, digits, USERINTERFACE_TYPE_PIN_CODE, USERINTERFACE_LEVEL_MASTER,
                               0, 0, 0, 1, 0, kDemoMasterCode, 0, 0, 0, 0, 0, 0, 0) != USERINTERFACE_MASTER_ID) {
        return "the master user was not stored";
    }
    // The service tool's login (maintenance frames on the service port).
    if (vtldb_Modify_Tools_Primary_Password("DEMO", kDemoToolsPassword, kDemoToolsPasswordExpiry) != 0) {
        return "the service tool's password was not stored";
    }
    return learnTagReader();
}

std::vector<uint8_t> demoLq5KeyMessage(uint8_t key, uint8_t number, uint32_t sequence)
{
    return lq5Message(2, {key, 1}, number, sequence);
}

std::vector<uint8_t> demoLq5TagMessage(uint64_t tag, uint8_t number, uint32_t sequence)
{
    // The length byte 10 (an 8-byte UID), a byte not used, the UID most
    // significant byte first, the tag information (a standard tag).
    std::vector<uint8_t> record = {10, 0};
    for (int i = 7; i >= 0; --i) {
        record.push_back(static_cast<uint8_t>(tag >> (8 * i)));
    }
    record.push_back(0);
    return lq5Message(3, record, number, sequence);
}

std::vector<uint8_t> demoKeyfobMessage(uint8_t button, uint8_t number, uint32_t sequence)
{
    if (button == kKeyfobStatus) {
        const std::vector<uint8_t> plain = {0, 0, number, 0xFA, 8, button, kDemoKeyfobType, RF_API_DEV_TYPE_CP, 0};
        return RadioChipSim::receiveObject(1, plain, kDemoKeyfobSerial, kDemoKeyfobRfId, kDemoKeyfobType);
    }
    return encipheredMessage(kDemoKeyfobSerial, kDemoKeyfobRfId, kDemoKeyfobType, button, {}, number, sequence);
}

} // namespace sim
