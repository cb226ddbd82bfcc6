// The simulated board's own configuration: see DemoBoard.h.
#include "DemoBoard.h"

#include "Ovar1Cipher.h"
#include "db_DeviceLearning.h"
#include "db_PanelConfig.h"
#include "db_RfDetectors.h"
#include "db_RfInputs.h"
#include "db_RfOutputs.h"
#include "db_UserInterfaces.h"
#include "db_const_data.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_panelSettings.h"

static_assert(sim::kDemoQlvRfId != sim::kDemoMagnetRfId && sim::kDemoSmokeRfId != sim::kDemoMagnetRfId &&
                  sim::kDemoSmokeRfId != sim::kDemoQlvRfId && sim::kDemoLockRfId != sim::kDemoMagnetRfId &&
                  sim::kDemoLockRfId != sim::kDemoQlvRfId && sim::kDemoLockRfId != sim::kDemoSmokeRfId &&
                  sim::kDemoKeyfobRfId != sim::kDemoMagnetRfId && sim::kDemoKeyfobRfId != sim::kDemoQlvRfId &&
                  sim::kDemoKeyfobRfId != sim::kDemoSmokeRfId && sim::kDemoKeyfobRfId != sim::kDemoLockRfId,
              "each demo device has its own id");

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
    if (vtldb_ModifyIntrusionDeviceInstance(&door, rfId) != 0) {
        return std::string("the ") + name + "'s zone was not stored";
    }
    return std::string();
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
    std::string failed = learnMagnet(area, kDemoMagnetRfId, kDemoMagnetSerial, kDemoMagnetType, "magnet");
    if (failed.empty()) {
        failed = learnMagnet(area, kDemoQlvRfId, kDemoQlvSerial, kDemoQlvType, "Qlv");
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
    if (vtldb_addDevice(kDemoLockRfId, kDemoLockSerial, 1, kDemoLockType, LEARNED_STATE_LEARNED, 0) <= 0 ||
        vtldb_LinkMagnet(kDemoLockRfId, kDemoMagnetRfId) != 0) {
        return "the door lock was not learned and linked";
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
    return std::string();
}

std::vector<uint8_t> demoKeyfobMessage(uint8_t button, uint8_t number, uint32_t sequence)
{
    std::vector<uint8_t> message = {0x00, 0x00, number, 0xFA, 8, button, kDemoKeyfobType, RF_API_DEV_TYPE_CP, 0};
    if (button != kKeyfobStatus) {
        mdl_ovar_msg_type m{};
        m.deviceType = kDemoKeyfobType;
        m.subOpcode = button;
        if (ovar1EncryptionSigned(&m, sequence, kDemoKeyfobSerial) != 0) {
            return {};
        }
        message[4] = m.opcode;
        const uint32_t length = m.payloadLength; // the record's field is unaligned
        message.insert(message.end(), m.payload, m.payload + length);
    }
    return RadioChipSim::receiveObject(1, message, kDemoKeyfobSerial, kDemoKeyfobRfId, kDemoKeyfobType);
}

} // namespace sim
