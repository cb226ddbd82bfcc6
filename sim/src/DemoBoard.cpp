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
#include "shmem_deviceSettings.h"
#include "shmem_devices.h"
#include "shmem_panelSettings.h"
#include "tag_readers/Lq5Old.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

// Every demo device has a global id of its own (its family's offset plus its
// RF id; two families may share an RF id, as on a real panel).
constexpr unsigned kDemoGlobalIds[] = {
    RFDETECTORS_GLOBAL_ID_OFFSET + sim::kDemoMagnetRfId, RFDETECTORS_GLOBAL_ID_OFFSET + sim::kDemoQlvRfId,
    RFDETECTORS_GLOBAL_ID_OFFSET + sim::kDemoZ9RfId,     RFDETECTORS_GLOBAL_ID_OFFSET + sim::kDemoFogRfId,
    RFINPUTS_GLOBAL_ID_OFFSET + sim::kDemoSmokeRfId,     RFINPUTS_GLOBAL_ID_OFFSET + sim::kDemoJy5RfId,
    RFINPUTS_GLOBAL_ID_OFFSET + sim::kDemoJy5SecondRfId, RFOUTPUTS_GLOBAL_ID_OFFSET + sim::kDemoLockRfId,
    TAGREADERS_GLOBAL_ID_OFFSET + sim::kDemoLq5RfId,     TAGREADERS_GLOBAL_ID_OFFSET + sim::kDemoKeypadRfId,
    TAGREADERS_GLOBAL_ID_OFFSET + sim::kDemoLq5OldRfId,  KEYFOBS_GLOBAL_ID_OFFSET + sim::kDemoKeyfobRfId,
    SIRENS_GLOBAL_ID_OFFSET + sim::kDemoWylRfId,         RFDETECTORS_GLOBAL_ID_OFFSET + sim::kDemoCameraRfId};

constexpr bool demoGlobalIdsDistinct()
{
    const size_t n = sizeof kDemoGlobalIds / sizeof kDemoGlobalIds[0];
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (kDemoGlobalIds[i] == kDemoGlobalIds[j]) {
                return false;
            }
        }
    }
    return true;
}

static_assert(demoGlobalIdsDistinct(), "each demo device has its own id");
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
    // The reader of the old protocol (software version 3) beside it, in free mode too.
    if (vtldb_addDevice(kDemoLq5OldRfId, kDemoLq5OldSerial, 1, kDemoLq5Type, LEARNED_STATE_LEARNED, 0) <= 0 ||
        vtldb_fillGeneralConstData(kDemoLq5OldRfId, kDemoLq5Type, 1, 24, 10, 1, 3, 0, 0, "VTL") != 0) {
        return "the old tag reader was not learned";
    }
    const std::string oldReader =
        "UPDATE tag_readers SET tagReaders_lq5_functionality = 1, tagReaders_lq5_enableBeeps = 1, "
        "tagReaders_lq5_enableExitBeeps = 1 WHERE tagReaders_device_id = " +
        std::to_string(kDemoLq5OldRfId);
    if (transact_fast(oldReader.c_str()) != 0) {
        return "the old tag reader's settings were not stored";
    }
    // The keypad tag reader, its beeps at volume 2; three wrong codes lock
    // it for five minutes.
    const std::string keypad = "UPDATE tag_readers SET tagReaders_lq5_functionality = 1, "
                               "tagReaders_entryExitBeepsVolume = 2 WHERE tagReaders_device_id = " +
                               std::to_string(kDemoKeypadRfId);
    if (vtldb_addDevice(kDemoKeypadRfId, kDemoKeypadSerial, 1, kDemoKeypadType, LEARNED_STATE_LEARNED, 0) <= 0 ||
        vtldb_fillGeneralConstData(kDemoKeypadRfId, kDemoKeypadType, 1, 24, 10, 1, 1, 0, 0, "VTL") != 0 ||
        transact_fast(keypad.c_str()) != 0 ||
        transact_fast("UPDATE panel_config SET tagReaders_numberOfRetries = 3, tagReaders_lockDuration = 5") != 0) {
        return "the keypad was not learned";
    }
    // The tag's user also has a code for the keypad, at any hour.
    users_tbl_t user{};
    user.user_id = kDemoTagUserId;
    std::strncpy(user.user_accessCode, kDemoUserCode, sizeof user.user_accessCode - 1);
    std::strncpy(user.user_disarm_main_hours, "00:00-23:59", sizeof user.user_disarm_main_hours - 1);
    std::strncpy(user.user_disarm_perimeter_hours, "00:00-23:59", sizeof user.user_disarm_perimeter_hours - 1);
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

// A tag's UID record: the length byte 10 (an 8-byte UID), a byte not used,
// the UID most significant byte first, a byte not used.
std::vector<uint8_t> tagRecord(uint64_t tag)
{
    std::vector<uint8_t> record = {10, 0};
    for (int i = 7; i >= 0; --i) {
        record.push_back(static_cast<uint8_t>(tag >> (8 * i)));
    }
    record.push_back(0);
    return record;
}

// The camera (a Qmve of the current protocol) linked to the magnet as its
// first camera; the video profiles of a detector's alarm and of the
// station's request enabled, without automatic transmission.
std::string learnCamera(shared_memory_s *area)
{
    // Software version 3: the current protocol (a Qmve, not its older model).
    if (vtldb_addDevice(kDemoCameraRfId, kDemoCameraSerial, 1, kDemoCameraType, LEARNED_STATE_LEARNED, 0) <= 0 ||
        vtldb_fillGeneralConstData(kDemoCameraRfId, kDemoCameraType, 1, 24, 10, 1, 3, 0, 0, "VTL") != 0) {
        return "the camera was not learned";
    }
    // The magnet's linked camera has no setter of its own (a constant statement).
    const std::string link =
        "UPDATE rf_detectors SET rfDetectors_common_firstPriorityCamera = " + std::to_string(kDemoCameraRfId) +
        " WHERE rfDetectors_device_id = " + std::to_string(kDemoMagnetRfId);
    if (transact_fast(link.c_str()) != 0) {
        return "the magnet's camera was not linked";
    }
    area->detectors[kDemoMagnetRfId].rfDetectors_common_firstPriorityCamera = kDemoCameraRfId;
    // The profiles of a detector's alarm (8) and of the station's request (7).
    for (uint32_t profile : {7u, 8u}) {
        if (updateVideoPhotoTransmission(1, 0, profile) != 0) {
            return "a video profile was not enabled";
        }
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
    failed = learnCamera(area);
    return failed.empty() ? learnTagReader() : failed;
}

DemoCamera &demoCamera()
{
    static DemoCamera camera;
    return camera;
}

void DemoCamera::setClip(std::vector<uint8_t> clip)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_clip = std::move(clip);
}

void DemoCamera::sendBeyondFrameOnce(uint16_t absolute)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_beyondFrameAt = absolute;
}

void DemoCamera::send(RadioChipSim &chip, uint8_t opcode, uint8_t subOpcode, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> message = {0, 0, ++m_number, 0xFA, opcode, subOpcode, kDemoCameraType, RF_API_DEV_TYPE_CP, 0};
    message.insert(message.end(), payload.begin(), payload.end());
    chip.sendObject(1, 2, RadioChipSim::receiveObject(1, message, kDemoCameraSerial, kDemoCameraRfId, kDemoCameraType));
}

void DemoCamera::sendFrame(RadioChipSim &chip, uint32_t frame, uint32_t missingMask)
{
    std::vector<uint32_t> wanted;
    for (uint32_t index = 0; index < kPacketsPerFrame; ++index) {
        const size_t absolute = frame * kPacketsPerFrame + index;
        if (absolute < packets() && (missingMask & (1u << index)) != 0) {
            wanted.push_back(index);
        }
    }
    for (size_t i = 0; i < wanted.size(); ++i) {
        const uint32_t absolute = frame * kPacketsPerFrame + wanted[i];
        uint8_t index = static_cast<uint8_t>(wanted[i]);
        if (m_beyondFrameAt == static_cast<int>(absolute)) {
            m_beyondFrameAt = -1;
            index = kPacketsPerFrame + 5;
            ++m_beyondFrame;
        }
        // Sized once (the packet's four header bytes, then the clip's bytes,
        // zero-filled): GCC 12's optimised bounds check misreads an insert
        // after a fixed-size start.
        std::vector<uint8_t> packet(4 + kPacketSize, 0);
        packet[0] = static_cast<uint8_t>(absolute >> 8);
        packet[1] = static_cast<uint8_t>(absolute);
        packet[2] = index;
        packet[3] = static_cast<uint8_t>(i + 1 == wanted.size() ? 1 : 0);
        const size_t at = absolute * kPacketSize;
        const size_t n = std::min(kPacketSize, m_clip.size() - at);
        std::copy(m_clip.begin() + static_cast<std::ptrdiff_t>(at),
                  m_clip.begin() + static_cast<std::ptrdiff_t>(at + n), packet.begin() + 4);
        send(chip, 1, 5, packet);
    }
}

bool DemoCamera::answer(RadioChipSim &chip, const ChipFrame &transmit)
{
    const std::vector<uint8_t> sent = RadioChipSim::transmittedMessage(transmit);
    if (transmit.payload.size() <= RadioChipSim::kTxDeviceTypeAt ||
        transmit.payload[RadioChipSim::kTxDeviceIdAt] != kDemoCameraRfId ||
        transmit.payload[RadioChipSim::kTxDeviceTypeAt] != kDemoCameraType || sent.size() < 9 || sent[3] != 0xFA) {
        return false;
    }
    const std::lock_guard<std::mutex> hold(m_lock);
    const uint8_t op = sent[4];
    const uint8_t sub = sent[5];
    const uint8_t *payload = sent.data() + 9;
    const size_t length = sent.size() - 9;
    if (op == 1 && sub == 3 && length >= 11) {
        // A take-video sent again (the panel's retry) gets the same answer.
        if (payload[10] != m_token) {
            m_token = payload[10];
            m_videoId = static_cast<uint8_t>(m_videoId % 100 + 1);
            ++m_takeVideos;
        }
        const uint32_t size = static_cast<uint32_t>(m_clip.size());
        send(chip, 1, 4,
             {static_cast<uint8_t>(m_token), m_videoId, static_cast<uint8_t>(size >> 16),
              static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
    } else if (op == 1 && sub == 1) {
        m_frame = 0;
        m_resultSent = false;
        sendFrame(chip, 0, 0xFFFFFFFFu);
    } else if (op == 1 && sub == 6 && length >= 3 && !m_resultSent) {
        const uint32_t mask = static_cast<uint32_t>(payload[1] << 8 | payload[2]);
        if (payload[0] == 1) {
            sendFrame(chip, m_frame, mask);
        } else if (++m_frame * kPacketsPerFrame < packets()) {
            sendFrame(chip, m_frame, 0xFFFFFFFFu);
        } else {
            m_resultSent = true;
            ++m_clipsSent;
            send(chip, 4, 0x11, {2});
        }
    }
    return true;
}

std::vector<uint8_t> demoLq5KeyMessage(uint8_t key, uint8_t number, uint32_t sequence)
{
    return lq5Message(2, {key, 1}, number, sequence);
}

std::vector<uint8_t> demoLq5OldKeyMessage(uint8_t key, uint8_t number)
{
    uint8_t type = 0;
    switch (key) {
    case 1:
        type = Lq5_Ovar1Old::TR_LEFT_BUTTON_CMD;
        break;
    case 2:
        type = Lq5_Ovar1Old::TR_LOWLEFT_BUTTON_COMMAND;
        break;
    case 3:
        type = Lq5_Ovar1Old::TR_LOWRIGHT_BUTTON_COMMAND;
        break;
    case 4:
        type = Lq5_Ovar1Old::TR_UPRIGHT_BUTTON_COMMAND;
        break;
    case 5:
        type = Lq5_Ovar1Old::TR_STAR_BUTTON_COMMAND;
        break;
    case 7:
        type = Lq5_Ovar1Old::TR_PANIC_COMMAND;
        break;
    default:
        return {};
    }
    const std::vector<uint8_t> message = {0, 0, number, type};
    return RadioChipSim::receiveObject(1, message, kDemoLq5OldSerial, kDemoLq5OldRfId, kDemoLq5Type);
}

std::vector<uint8_t> demoLq5OldTagMessage(uint64_t tag, uint8_t number)
{
    // Status word, number, type; then two bytes, the UID most significant
    // byte first, one more byte, the CRC of those nine (high byte first).
    std::vector<uint8_t> message(4 + 13, 0);
    message[2] = number;
    message[3] = Lq5_Ovar1Old::TAG_8_BYTE_PRESENT;
    uint8_t *payload = message.data() + 4;
    for (int i = 0; i < 8; ++i) {
        payload[2 + i] = static_cast<uint8_t>(tag >> (8 * (7 - i)));
    }
    const uint16_t crc = Lq5_Ovar1Old::getTagSerialNumberCRC16(payload + 2, 9);
    payload[11] = static_cast<uint8_t>(crc >> 8);
    payload[12] = static_cast<uint8_t>(crc);
    return RadioChipSim::receiveObject(1, message, kDemoLq5OldSerial, kDemoLq5OldRfId, kDemoLq5Type);
}

std::vector<uint8_t> demoLq5TagMessage(uint64_t tag, uint8_t number, uint32_t sequence)
{
    return lq5Message(3, tagRecord(tag), number, sequence);
}

std::vector<uint8_t> demoLq5SecureTagMessage(uint64_t tag, uint8_t info, uint8_t number, uint32_t sequence)
{
    std::vector<uint8_t> record = tagRecord(tag);
    record.push_back(info);
    return lq5Message(3, record, number, sequence);
}

std::vector<uint8_t> demoKeypadMessage(uint8_t opcode, const std::vector<uint8_t> &bytes, uint8_t number)
{
    std::vector<uint8_t> message = {opcode, 0, 0};
    message.insert(message.end(), bytes.begin(), bytes.end());
    std::vector<uint8_t> object =
        RadioChipSim::receiveObject(2, message, kDemoKeypadSerial, kDemoKeypadRfId, kDemoKeypadType);
    object[8] = number;
    return object;
}

std::vector<uint8_t> demoKeypadCodeMessage(const std::string &digits, uint8_t number)
{
    // Byte 2 unused, one item: type 1 (a code), its length, a byte per key.
    std::vector<uint8_t> bytes = {0, 1, 1, static_cast<uint8_t>(digits.size())};
    for (char c : digits) {
        bytes.push_back(static_cast<uint8_t>(c - '0'));
    }
    return demoKeypadMessage(kDemoKeypadCode, bytes, number);
}

int demoKeypadReply(const ChipFrame &transmit, std::vector<uint8_t> &payload)
{
    const std::vector<uint8_t> sent = RadioChipSim::transmittedMessage(transmit);
    if (transmit.container != 1 || transmit.object != 1 || sent.empty() ||
        transmit.payload.size() <= RadioChipSim::kTxDeviceTypeAt ||
        transmit.payload[RadioChipSim::kTxDeviceIdAt] != kDemoKeypadRfId ||
        transmit.payload[RadioChipSim::kTxDeviceTypeAt] != kDemoKeypadType) {
        return -1;
    }
    payload.assign(sent.begin() + 1, sent.end());
    return sent[0];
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
