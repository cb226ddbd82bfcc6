/*
 * Translates siren commands into the two message forms of the old protocol. Stop, pause, security,
 * safety, entry and exit go out as keypad status; perimeter, chime, mode commands, configuration
 * and tests go out as a 19-byte payload addressed to all old sirens at once. A START_AFTER_STOP is
 * parked in m_PendingStart and published as an ordinary START request when the timer expires. The
 * message thread and the timer thread share that pending start, so both must hold the registry
 * lock when they touch it.
 */
#include "DevMgr.h"
#include "DeviceDB.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "logging_vtl.h"
#include "outputs/Siren.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_enhancedSupervision.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"

#include <cstring>

namespace {

constexpr uint8_t kOldOpCode = 91;
// Goes into byte 9 of the configuration and command payloads and byte 4 of the handshake. Test
// messages put their own time in byte 9.
constexpr uint8_t kSafetySeconds = 180;
constexpr uint8_t kFiller = 0xC0;
constexpr long kStartAfterStopMs = 200;

// Keypad-status bytes {system state, action} of the old protocol.
constexpr uint8_t kKpdStopState = 2;
// Security and safety starts travel in the action byte with state 0; stop, entry and exit travel
// in the state byte with action 0.
constexpr uint8_t kKpdAlarmAction = 0x10;
constexpr uint8_t kKpdSafetyAction = 0x80;
constexpr uint8_t kKpdEntryState = 8;
constexpr uint8_t kKpdExitState = 4;

} // namespace

// The fill code below uses fixed byte offsets that add up to these sizes, so a changed size needs
// new offsets too.
static_assert(Wyl_Ovar1Old::kPayloadSize == 19, "the old siren message is 19 bytes");
static_assert(Wyl_Ovar1Old::kHandshakePayloadSize == 15, "the old siren's handshake payload is 15 bytes");
static_assert(Gav::kPayloadSize == 5, "the Gav command is 5 bytes");

Wyl_Ovar1Old::Wyl_Ovar1Old(uint8_t rfId)
    : Wyl(rfId, new OVAR1OldHandler(), MDL_OVAR1_OLD),
      m_StartAfterStopTimer(std::make_unique<CTimer<Wyl_Ovar1Old>>(this))
{
    SetIsWorDevice(false);
    m_StartAfterStopTimer->SetTimerType(SINGLE_SHOT);
}

// The flag is raised before the timer is stopped, so an expiry already waiting for the registry
// lock gives up instead of using an object that is being destroyed.
Wyl_Ovar1Old::~Wyl_Ovar1Old()
{
    m_destroying = true;
    m_StartAfterStopTimer->Stop();
}

// The perimeter switch counts only when sound is on. Sound, strobe and perimeter give 4 + 8 = 12,
// sound and perimeter give 3 + 8 = 11, and strobe with perimeter stays 2. A siren without a record
// reads as 1, the same as everything off.
uint8_t Wyl_Ovar1Old::GetSirenMode(uint8_t localId)
{
    const sirens_s *r = sirenRecord(localId);
    if (r == nullptr) {
        return 1;
    }
    const bool sound = r->sirens_siren_enableSound != 0;
    const bool strobe = r->sirens_siren_enableFlashLightsStrobes != 0;
    uint8_t mode = sound && strobe ? 4 : strobe ? 2 : sound ? 3 : 1;
    if (sound && r->sirens_siren_wylSound_enablePerimeterSound != 0) {
        mode = static_cast<uint8_t>(mode + 8);
    }
    return mode;
}

uint8_t Wyl_Ovar1Old::GetSirenSoundLevel(uint8_t localId)
{
    const sirens_s *r = sirenRecord(localId);
    if (r == nullptr) {
        return 0;
    }
    // The maps are const, so a lookup has to use find; a level that is not in its map adds no
    // bits.
    auto level = [](const std::map<uint32_t, uint8_t> &map, uint32_t value) -> uint8_t {
        const auto it = map.find(value);
        return it == map.end() ? 0 : it->second;
    };
    const uint8_t total = static_cast<uint8_t>(
        level(mapSirenPerimeterLevel2SirenVolume, r->sirens_siren_wylSound_perimeterSound) |
        level(mapSirenSecurityLevel2SirenVolume, r->sirens_siren_wylSound_securitySound) |
        level(mapSirenEntryExitLevel2SirenVolume, r->sirens_siren_wylSound_entryExitBeeps) |
        level(mapSirenOtherLevel2SirenVolume, r->sirens_siren_wylSound_chime));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Total Sound = %x for WYL Pic", total);
    return total;
}

// ---- Configuration and handshake --------------------------------------------------------------

namespace {

// The old header: opcode 91 to every siren of the old protocol (RF id 0,
// type 6, no serial).
bool fillOldHeader(ExtRFMsgHandler *handler, mdl_ovar_msg_type &message)
{
    // The null check comes first, so a missing handler counts as a failed fill. The fill itself
    // reports success as 0.
    return handler != nullptr &&
           handler->deviceRfMessage_FillHeaderMsg2Send(&message, kOldOpCode, 0, MDL_OVAR1_OLD, 0,
                                                       RF_API_DEV_TYPE_SIREN, 0, 0, 0, 0, 0, 0, true, false,
                                                       Wyl_Ovar1Old::kPayloadSize, RF_MSG_TYPE_CMD, 0) == 0;
}

bool sirenLearned(uint8_t localId)
{
    // Local ids start at 1 and are shifted by the siren offset to reach the device table. A
    // missing row counts as not learned.
    const Devices_s *row = deviceRow(SIRENS_GLOBAL_ID_OFFSET + localId);
    return row != nullptr && row->status._learned == LEARNED_STATE_LEARNED;
}

uint8_t sirenDurationSetting()
{
    const shared_memory_s *a = vtldb_getSharedMemory();
    return a == nullptr ? 0 : a->sound.sound_sirenDuration;
}

} // namespace

// Builds one message for all four sirens: modes in bytes 0 to 3, volumes in 4 to 7, then alarm
// duration, safety duration and filler. Siren 3 with mode 12 puts 12 in byte 2 and its volume in
// byte 6. Sirens that are not learned keep 0 in both places.
void Wyl_Ovar1Old::SendConfigurationMsg()
{
    uint8_t payload[kPayloadSize] = {};
    for (uint8_t row = 0; row < 4; ++row) {
        const uint8_t id = static_cast<uint8_t>(row + 1);
        if (sirenLearned(id)) {
            payload[row] = GetSirenMode(id);
            payload[4 + row] = GetSirenSoundLevel(id);
        }
    }
    payload[8] = sirenDurationSetting();
    payload[9] = kSafetySeconds;
    std::memset(payload + 10, kFiller, kPayloadSize - 10);
    mdl_ovar_msg_type message{};
    if (!fillOldHeader(m_handler, message)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WYL_OLD %d: configuration header fill failed", getRfId());
        return;
    }
    std::memcpy(message.payload, payload, kPayloadSize);
    // The key uses local id 0 because the message covers all sirens, so it is the same key
    // whichever siren of this device type sends it.
    DeviceRfMessageAppRetry::getInstance()->StartRetrying(
        message, DeviceRfMessageAppRetry::makeKey(0, static_cast<uint8_t>(getDeviceType()), SIREN_RETRY_CONFIG), 0, 1,
        2, false, 1, 3, nullptr);
}

// The changed bits are not looked at: any change resends the whole configuration. A failed header
// fill is only logged, and the result is still 0.
int Wyl_Ovar1Old::SetConfigurationOn(uint32_t, E_DEV_ConfigurationSendingType_t)
{
    SendConfigurationMsg();
    return 0;
}

void Wyl_Ovar1Old::ConstDataHandler(mdl_ovar_msg_type *)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wyl_Ovar1Old::ConstDataHandler");
    SendConfigurationMsg();
    enterServiceMode();
}

// Unlike the configuration message, this describes only the siren being answered. Bytes 0 to 4
// hold the settings, 5 to 13 filler and 14 the low byte of the supervisory period, 15 bytes in
// all. A null message or another protocol leaves everything untouched.
void Wyl_Ovar1Old::fillRfHandshakeMsgPayload(mdl_ovar_msg_type *message, uint8_t)
{
    if (message == nullptr || m_protocol != MDL_OVAR1_OLD) {
        return;
    }
    uint8_t *p = message->payload;
    p[0] = GetSirenMode(getRfId());
    p[1] = getSirenDurationByPartitionId(PARTITION_FULL);
    p[2] = 0;
    p[3] = GetSirenSoundLevel(getRfId());
    p[4] = kSafetySeconds;
    std::memset(p + 5, kFiller, 9);
    p[14] = static_cast<uint8_t>(vtldb_getSupervisoryPeriod(getGlobalId()) & 0xFF);
    message->payloadLength = kHandshakePayloadSize;
}

// ---- Siren messages ---------------------------------------------------------------------------

void Wyl_Ovar1Old::sendSirenPayloadMsg(uint8_t *payload, uint8_t sirenType)
{
    // Overwrites bytes 10 to 18 of the caller's buffer, which must therefore hold the full 19
    // bytes. Callers fill only bytes 0 to 9.
    std::memset(payload + 10, kFiller, kPayloadSize - 10);
    mdl_ovar_msg_type message{};
    if (!fillOldHeader(m_handler, message)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WYL_OLD %d: siren header fill failed", getRfId());
        return;
    }
    std::memcpy(message.payload, payload, kPayloadSize);
    // A chime is sent once without retries. It returns before the retry machine is touched, so a
    // keypad status still being retried goes on.
    if (sirenType == SIREN_TYPE_CHIME) {
        PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message);
        return;
    }
    DeviceRfMessageAppRetry *machine = DeviceRfMessageAppRetry::getInstance();
    // A siren message supersedes a keypad status still being retried.
    machine->StopRetrying(DeviceRfMessageAppRetry::makeKey(0, 0, SIREN_RETRY_KEYPAD_STATUS));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SIREN SEND PAYLOAD SirenType = %d Payload value = %d, duration = %d", sirenType,
               payload[0], payload[8]);
    // The perimeter sound has a retry key of its own so that sendKpdStatusMsg can cancel it
    // without touching operation-mode retries.
    const uint16_t kind = sirenType == SIREN_TYPE_PERIMETER ? SIREN_RETRY_PERIMETER_TYPE : SIREN_RETRY_OPERATION_MODE;
    machine->StartRetrying(message, DeviceRfMessageAppRetry::makeKey(0, static_cast<uint8_t>(getDeviceType()), kind),
                           0, 1, 2, false, 1, 3, nullptr);
}

void Wyl_Ovar1Old::sendKpdStatusMsg(uint8_t lsbSystemState, uint8_t actionSystemState, sec_partition partition,
                                    uint8_t duration)
{
    // A perimeter START still being retried could sound again after this status, for example after
    // a STOP, so it is cancelled first.
    DeviceRfMessageAppRetry::getInstance()->StopRetrying(DeviceRfMessageAppRetry::makeKey(
        0, static_cast<uint8_t>(getDeviceType()), SIREN_RETRY_PERIMETER_TYPE));
    // Only the old handler can send a keypad status. A null or different handler gives null here,
    // after the perimeter retry has already been cancelled.
    OVAR1OldHandler *old = dynamic_cast<OVAR1OldHandler *>(m_handler);
    if (old == nullptr) {
        return;
    }
    mdl_ovar1Old_kpd_status_type status{};
    status.lsbSystemState = lsbSystemState;
    status.actionSystemState = actionSystemState;
    old->RfMessage_SendKPDStatus(status, partition, duration);
}

// Cancels a parked start, handles the commands that need no siren type, then picks the message
// form by type for START and RESUME. The result is 0 on every path, so it tells the caller nothing
// about whether something was sent.
int Wyl_Ovar1Old::SendSirenCommandHandler(uint8_t command, uint8_t sirenType, uint16_t startDelay, uint8_t duration,
                                          bool, sec_partition partition)
{
    uint8_t payload[kPayloadSize] = {};
    payload[8] = sirenDurationSetting();
    payload[9] = kSafetySeconds;
    // Every new command drops the parked start, not only an alarm. Otherwise a STOP arriving
    // within the 200 ms would be followed by the old START.
    if (m_PendingStart.pending != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received new Alarm while waiting for Start after Stop timeout");
        m_StartAfterStopTimer->Stop();
        m_PendingStart = PendingStart();
    }
    if (command == SIREN_COMMAND_START_AFTER_STOP) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received command START_AFTER_STOP partition_id=%d ", partition);
        m_StartAfterStopTimer->Stop();
        m_StartAfterStopTimer->SetTimerType(SINGLE_SHOT);
        m_StartAfterStopTimer->SetInterval(kStartAfterStopMs);
        // The timer runs before the pending start is filled in. This holds because OnTimeOut needs
        // the registry lock, which the message thread has while it is here.
        m_StartAfterStopTimer->Start();
        m_PendingStart.sirenType = sirenType;
        m_PendingStart.startDelay = startDelay;
        m_PendingStart.duration = duration;
        m_PendingStart.pending = 1;
        return 0;
    }
    switch (command) {
    case SIREN_COMMAND_START:
        if (vtlutils_isSafetySirenInProgress() != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Siren %d (type 0x%02X) : Skip siren type %d for %s because safety siren in progress.",
                       getRfId(), getDeviceType(), sirenType, stringFromSec_partition(partition));
            return 0;
        }
        break;
    // RESUME is not held back by a running safety siren, since it is also the command that
    // continues that siren after a pause.
    case SIREN_COMMAND_RESUME:
        break;
    // Both look the same to the siren. What sets a pause apart is the later RESUME, which starts
    // the sound again for the time left.
    case SIREN_COMMAND_STOP:
    case SIREN_COMMAND_PAUSE:
        sendKpdStatusMsg(kKpdStopState, 0, partition, duration);
        return 0;
    case SIREN_COMMAND_OPERATION_MODE:
    case SIREN_COMMAND_SERVICE_MODE:
        // The command number itself fills the mode and volume bytes of all four sirens.
        std::memset(payload, command, 8);
        sendSirenPayloadMsg(payload, sirenType);
        return 0;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Siren Command = %d not supported", command);
        return 0;
    }
    switch (sirenType) {
    case SIREN_TYPE_SECURITY:
        sendKpdStatusMsg(0, kKpdAlarmAction, partition, duration);
        break;
    case SIREN_TYPE_SAFETY: {
        uint8_t seconds = duration;
        // A resume takes the remaining time afresh instead of trusting the caller's duration: with
        // 50 seconds left, 50 are sent. If the safety siren has ended in the meantime, nothing is
        // sent.
        if (command == SIREN_COMMAND_RESUME) {
            const uint32_t left = vtlutils_isSafetySirenInProgress();
            if (left == 0) {
                break;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "WYL_OLD %d : Resuming the Safety siren for %d seconds.", getRfId(), left);
            seconds = static_cast<uint8_t>(left);
        }
        // The safety partition is named whatever the caller passed, as a resume comes in with
        // MAX_PARTITION_ID.
        sendKpdStatusMsg(0, kKpdSafetyAction, PARTITION_SAFETY, seconds);
        break;
    }
    // The caller's duration does not reach the siren on this path; byte 8 carries the configured
    // siren duration instead.
    case SIREN_TYPE_PERIMETER: {
        const sirens_s *r = sirenRecord(getRfId());
        if (r != nullptr && r->sirens_siren_wylSound_enablePerimeterSound != 0) {
            std::memset(payload, 8, 8);
            sendSirenPayloadMsg(payload, sirenType);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Perimeter sound is disabled for siren %d", getRfId());
        }
        break;
    }
    case SIREN_TYPE_CHIME:
        std::memset(payload, 7, 8);
        sendSirenPayloadMsg(payload, sirenType);
        break;
    case SIREN_TYPE_ENTRY_EXIT:
        sendKpdStatusMsg(kKpdEntryState, 0, partition, duration);
        break;
    case SIREN_TYPE_OLD_EXIT_BEEPS:
        sendKpdStatusMsg(kKpdExitState, 0, partition, duration);
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Siren Type = %d for SIREN_COMMAND_START not supported", sirenType);
        break;
    }
    return 0;
}

// Gives all four sirens the same mode and volume, learned or not. The level is multiplied by 4 to
// form the volume byte, so level 3 becomes 12. The test time replaces both the alarm and the
// safety duration.
void Wyl_Ovar1Old::FillSirenTestMessage(mdl_ovar_msg_type &message, uint8_t mode, uint8_t level, uint8_t time)
{
    message = mdl_ovar_msg_type{};
    if (!fillOldHeader(m_handler, message)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WYL_OLD %d: test header fill failed", getRfId());
        return;
    }
    std::memset(message.payload, mode, 4);
    std::memset(message.payload + 4, static_cast<uint8_t>(level * 4), 4);
    message.payload[8] = time;
    message.payload[9] = time;
    std::memset(message.payload + 10, kFiller, kPayloadSize - 10);
}

void Wyl_Ovar1Old::BuildSirenTestCommand(const S_Periphd_SirenTestRequestCmd_tag &request)
{
    // Two messages of 5 seconds each go straight to the radio queue without retries: mode 4 is
    // sound with strobe, and 8 is the value a perimeter START uses.
    for (uint8_t mode : {uint8_t{4}, uint8_t{8}}) {
        mdl_ovar_msg_type message{};
        FillSirenTestMessage(message, mode, request.level, 5);
        PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, 0, &message, sizeof message);
    }
}

void Wyl_Ovar1Old::OnTimeOut(void *timerId)
{
    // A timer thread: the pending start is the message thread's, under the
    // registry lock.
    const RegistryLock registry = lockRegistryUnlessDestroyed(m_destroying);
    // Without the lock the siren is being destroyed, so no other member may be touched.
    if (!registry.owns_lock()) {
        return;
    }
    // A command may have cancelled the start while this expiry was waiting for the lock. Stopping
    // the timer cannot call back an expiry already under way, so the pending flag is checked again
    // here.
    if (timerId != m_StartAfterStopTimer->GetTimerId() || m_PendingStart.pending == 0) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Timer ended sending MQTT SIREN START");
    // The command is a plain START, not START_AFTER_STOP, so the returning request is not parked a
    // second time. The partition is not part of the request.
    const uint8_t request[PERIPHD_SIREN_REQUEST_SIZE] = {RF_API_DEV_TYPE_SIREN,
                                                         getRfId(),
                                                         SIREN_COMMAND_START,
                                                         static_cast<uint8_t>(m_PendingStart.startDelay & 0xFF),
                                                         m_PendingStart.sirenType,
                                                         m_PendingStart.duration};
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MULTICAST_SIRENS_TOPIC), sizeof request, "WYL Pic",
                                           SIRENS_REQUEST, TOPIC_MULTICAST_SIRENS_TOPIC, request);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "WYL_OLD %d: the delayed START was not published (%d)", getRfId(), rc);
    }
    // Cleared even when publishing failed, so a lost START is not tried again and the next command
    // finds nothing to cancel.
    m_PendingStart = PendingStart();
}
