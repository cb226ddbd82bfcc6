// The one-key functions (SOS, message, chime, night mode, the Sigfox
// demonstration, the calls) and the door keys, and the camera request the
// keypad's events make.
#include "CPUI_Commands.h"
#include "CPUI_Zep_BeepsLeds.h"
#include "board_seams.h"
#include "common_vtl.h"
#include "db_PanelConfig.h"
#include "db_UserInterfaces.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "shmem.h"
#include "shmem_devices.h"
#include "shmem_panelSettings.h"
#include "shmem_runtimeFlags.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_syslog.h"

#include <cstring>
#include <vector>

namespace {

// The opcode of the camera request that SendTakeToConnectedCameras publishes to the device
// manager.
constexpr uint16_t kTakePictures = 14;

#pragma pack(push, 1)
// The message body as the device manager receives it, so the offsets matter: cameras at 0 and 1,
// reason at 4, user at 8. The two pads are written out because packing to one byte stops the
// compiler from adding its own.
struct CameraRequest {
    uint8_t camera1;
    uint8_t camera2;
    uint8_t pad_2[2];
    uint32_t reason;
    uint8_t user;
    uint8_t pad_9[3];
};
#pragma pack(pop)
static_assert(sizeof(CameraRequest) == 12, "the camera request is 12 bytes");

} // namespace

// Decides whether an event deserves pictures, then names the panel's two related cameras in one
// request. Reasons 2, 3 and 4 pass for any user number. For another reason, user 5 passes only if
// record 5 has its attendance flag set.
void SendTakeToConnectedCameras(uint32_t reason, unsigned user)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // The SOS key, duress and the lock-out always ask; other events only for a user who wants attendance pictures.
    const bool always = reason == 2 || reason == 3 || reason == 4;
    // The range test stands before the array access, so a user number past the table counts as no
    // attendance instead of reading outside shared memory.
    const bool attendance =
        shm != nullptr && user < USERINTERFACES_RECORDS && shm->userInterfaces[user].userInterfaces_attendance != 0;
    if (!always && !attendance) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Not sending take to connected cameras because user %d is NOT attendance",
                   user);
        return;
    }
    // Value initialisation clears the pads as well, so no stray stack bytes are published. Without
    // shared memory both camera numbers stay 0 and the request still goes out.
    CameraRequest request{};
    if (shm != nullptr) {
        request.camera1 = shm->panelParameters.panel_relatedCameras_firstPriorityCamera;
        request.camera2 = shm->panelParameters.panel_relatedCameras_secondPriorityCamera;
    }
    request.reason = reason;
    // Only the low byte fits the message. A user number above 255 can get this far with reasons 2
    // to 4, and 300 would be sent as 44.
    request.user = static_cast<uint8_t>(user & 0xFF);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Send take to associated camera1 %d camera2 %d", request.camera1, request.camera2);
    if (publishFromKeypad(TOPIC_DEVICE_MANAGER, kTakePictures, &request, sizeof request) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Publish failed\n");
    }
}

// ---- One-key functions -----------------------------------------------------------------------------

namespace {

constexpr uint16_t kReportSession = 0xFFFF;
constexpr uint16_t kEventSession = 4095;
constexpr uint16_t kSigfoxDemo = 23;
constexpr uint16_t kVoiceCall = 4;
constexpr uint16_t kVoiceServiceCall = 5;
constexpr uint16_t kDoorUnlock = 68;
constexpr uint16_t kDoorLock = 69;
// The same value as kCommInstallerTestMethod in CPUI_Commands_Program.cpp, where function 21 moves
// the panel from this method to 3. Keep the two equal.
constexpr uint8_t kCommInstallerTest = 1;
constexpr uint8_t kYodPlastic = 3;

} // namespace

// Beeps first, then reports the panic to the messenger, to the security side and to the system
// log, and asks for pictures last. Nothing here depends on shared memory except the installer's
// extra events, so the alarm is raised without it too.
void callSOS::cmdRun()
{
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
    MESSENGER_SendUPSEvent(0, 27, 0, kEventSession);
    sendSecurityRequest(SEC_PANIC_EVENT, PARTITION_PANIC);
    writeSecurityEventToSystemLog(SEC_PANIC_EVENT, PARTITION_PANIC, "CALL SOS");
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm != nullptr && shm->panelParameters.panel_config_communicationMethod == kCommInstallerTest) {
        // The installer's test: the station also gets the installation code and the method.
        board_sleepMs(150);
        MESSENGER_SendICPEvent(kReportSession);
        MESSENGER_SendISCEvent(kReportSession);
    }
    // Reason 2 is one of those that always ask, so user 1 is only reported in the request and its
    // attendance flag does not decide anything.
    SendTakeToConnectedCameras(2, 1);
    vtldb_updateWinOnTimeStampOnEvent(1);
    keypadEngine().initModes();
}

// Works only while callSDButtonStatus is set, and clears it. A second press therefore gets the bad
// beep until something sets the status again.
void messageFromSD::cmdRun()
{
    keypadEngine().initModes();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm != nullptr && shm->controlPanelStatus.callSDButtonStatus != 0) {
        requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
        MESSENGER_SendUCBEvent(2, kEventSession);
        // The status is cleared before the refresh opcode is sent, so the refresh follows the new
        // state and not the old one.
        vtldb_updateSDButtonStatus(0);
        sendOwnOpcode(FRONTD_CALL_BUTTON_REFRESH, {0, 0});
        vtldb_updateWinOnTimeStampOnEvent(1);
    } else {
        requestIndication(FRONTD_STATE_SWITCH_BEEP_STATE);
        requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
    }
}

// A toggle on the stored status: any value other than 0 becomes 0, and 0 becomes 1. Missing shared
// memory is read as off, so the chime is then asked to go on.
void switchChime::cmdRun()
{
    keypadEngine().initModes();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const uint8_t on = shm != nullptr && shm->controlPanelStatus.chimeButtonStatus != 0 ? 1 : 0;
    vtldb_updateChimeButtonStatus(on != 0 ? 0 : 1);
    sendOwnOpcode(FRONTD_CHIME_BUTTON_REFRESH, {0, 0});
}

void enterNightMode::cmdRun()
{
    keypadEngine().initModes();
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
    sendOwnOpcode(FRONTD_NIGHT_MODE, {1, 0});
}

// The request has no body, the opcode alone starts the demonstration. A failed publish is logged,
// and the keypad leaves its current mode in both cases.
void activateSigFoxDemo::cmdRun()
{
    const int rc = publishFromKeypad(TOPIC_SIGFOX_MANAGER_TOPIC, kSigfoxDemo, nullptr, 0);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish fail %d", rc);
    }
    keypadEngine().initModes();
}

// May run twice for one call. When the voice side is idle and the plastic is not kYodPlastic, the
// first run extends the sequence by a digit and the second run takes that digit. In the other
// cases the first run publishes at once with key 1.
void directCall::cmdRun()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const long mode = shm != nullptr ? static_cast<long>(shm->noDBParameters._voiceOperationMode) : 0;
    const uint8_t plastic = currentPlasticVersion();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "cmdrun: op-mode = %ld, plastic version: %d 2nd - %d", mode, plastic,
               mode != static_cast<long>(CPUI_Zep_BeepsLeds::kVoiceIdle) ? 1 : 0);
    // The key used when no digit is asked for; cmdPublish turns it into phone index 1.
    nxp_buttons phoneKey = BUTTONS_NUM_1;
    if (plastic != kYodPlastic && mode == static_cast<long>(CPUI_Zep_BeepsLeds::kVoiceIdle)) {
        // Equal sizes mean the digit has not been asked for yet. The early return skips
        // initModes(), which keeps the command waiting in confirm mode with the longer sequence.
        if (sequence.size() == initialSequence.size()) {
            // The phone's digit comes next.
            keypadEngine().setConfirmMode();
            sequence.push_back(btnsNum0_9);
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s : Confirmed", name.c_str());
        // The sequence was extended by exactly one position, so the last key entered is the
        // phone's digit.
        phoneKey = entered.back();
    }
    cmdPublish(phoneKey);
    keypadEngine().initModes();
}

// Sends the phone index together with its complement. Keys 1 to 9 give 1 to 9, key 0 gives 10, and
// a key that is no digit leaves the index at 0.
void directCall::cmdPublish(nxp_buttons key)
{
    uint8_t index = 0;
    if (btnsNum0_9.contains(key)) {
        index = key == BUTTONS_NUM_0 ? 10 : Buttons::nxp_buttons2integer(key);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[%s], %2d : Confirmed", buttonName(key, currentPlasticVersion()).c_str(), index);
    // The shift binds tighter than the OR, so the complement lands in the high byte. Index 3 gives
    // 3 | 252 << 8 = 0xFC03, and index 10 gives 0xF50A.
    const uint16_t value = static_cast<uint16_t>(index | (255 - index) << 8);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "phone_index = 0x%08X", value);
    // The low byte goes first whatever the processor's byte order, so index 3 is sent as 03 FC 00
    // 00.
    const uint8_t data[4] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8), 0, 0};
    if (publishFromKeypad(TOPIC_VOICE_MANAGER_TOPIC, kVoiceCall, data, sizeof data) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
    }
}

void serviceCall::cmdRun()
{
    if (publishFromKeypad(TOPIC_VOICE_MANAGER_TOPIC, kVoiceServiceCall, nullptr, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Publish fail");
    }
    requestIndication(FRONTD_STATE_GOOD_BEEP_STATE);
    keypadEngine().initModes();
}

// ---- Door keys ------------------------------------------------------------------------------------

bool doorUnlock::cmdRunAllowed()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DIY Command = %s", name.c_str());
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // Lock number 0 stands for no linked lock, which is also the result without shared memory.
    const uint32_t lockId = shm != nullptr ? shm->panelParameters.panel_danalocks_linked_danalock_for_unlock : 0;
    const uint32_t globalId = RFOUTPUTS_GLOBAL_ID_OFFSET + lockId;
    // A lock number other than 0 proves that shm is not null, so the later terms may use it. The
    // bound is the element count of Devices and must be tested before the index is used.
    if (lockId != 0 && globalId < sizeof shm->Devices / sizeof shm->Devices[0] &&
        shm->Devices[globalId].status._learned == LEARNED_STATE_LEARNED) {
        return true;
    }
    keypadEngine().setDanalockButtonsDisable();
    keypadEngine().initModes();
    return false;
}

// The key counts only while the unlock window's timer is running. The window is closed before the
// request is sent, so one opening gives one unlock attempt, even if the publish fails.
void doorUnlock::cmdRun()
{
    CPUI_Input &in = keypadEngine();
    if (in.getTimeStatusUnlockButtonActive() == CTIMER_RUNNING) {
        in.setDanalockButtonsDisable();
        const shared_memory_s *shm = vtldb_getSharedMemory();
        uint8_t data[3] = {0, 0, 0};
        if (shm != nullptr) {
            // Byte 1 is the linked lock and byte 2 the stored initiator type; byte 0 stays 0.
            data[1] = shm->panelParameters.panel_danalocks_linked_danalock_for_unlock;
            data[2] = shm->noDBParameters._armDisarmInitiatorType;
        }
        requestIndication(publishFromKeypad(TOPIC_DEVICE_MANAGER, kDoorUnlock, data, sizeof data) == 0
                              ? FRONTD_STATE_ECHO_DOOR_UNLOCK_STATE
                              : FRONTD_STATE_BAD_BEEP_STATE);
    } else {
        requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
    }
    in.initModes();
}

bool doorLock::cmdRunAllowed()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DIY Command = %s", name.c_str());
    if (isDanalockExistAndActived()) {
        return true;
    }
    keypadEngine().setDanalockButtonsDisable();
    return false;
}

// Locking is refused in a single case: a PIN is required, all partitions are idle and the lock
// window is not running. With no PIN required, or with a partition not idle, the window does not
// matter.
void doorLock::cmdRun()
{
    CPUI_Input &in = keypadEngine();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const bool idle = allPartitionsIdle();
    const bool pin = shm != nullptr && shm->panelParameters.panel_config_requirePinCode != 0;
    const int window = in.getTimeStatusLockButtonActive();
    if (pin && idle && window != CTIMER_RUNNING) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "Lock Button is disable. requirePinCode[%d], allPartitionIdle[%d], TimerStatus[%d]", pin ? 1 : 0,
                   idle ? 1 : 0, window);
        requestIndication(FRONTD_STATE_BAD_BEEP_STATE);
    } else {
        in.setDanalockButtonsDisable();
        // 99 is sent unless the panel is idle and requires a PIN; only then is the stored
        // initiator type used.
        uint8_t initiator = 99;
        if (idle && pin) {
            // pin can be true only when shm is not null, so no further test is needed here.
            initiator = shm->noDBParameters._armDisarmInitiatorType;
            vtldb_setArmDisarmInitiator(1, initiator);
        } else {
            vtldb_setArmDisarmInitiator(9, 99);
        }
        const uint8_t data[3] = {1, 0, initiator};
        requestIndication(publishFromKeypad(TOPIC_DEVICE_MANAGER, kDoorLock, data, sizeof data) == 0
                              ? FRONTD_STATE_ECHO_DOOR_LOCK_STATE
                              : FRONTD_STATE_BAD_BEEP_STATE);
    }
    in.initModes();
}

// The echo is requested in the permission check itself, because the false result refuses the
// command before its run.
bool lightBulb::cmdRunAllowed()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DIY Command = %s", name.c_str());
    requestIndication(FRONTD_STATE_ECHO_LIGHT_BULB_STATE);
    return false; // the light key only echoes
}

void lightBulb::cmdRun()
{
    keypadEngine().initModes();
}
