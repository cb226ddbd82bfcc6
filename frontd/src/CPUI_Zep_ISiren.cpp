/*
 * Turns bus messages into start, stop, pause and resume commands for two timer-driven sirens. A
 * message is routed by topic, filtered by partition, settings and the other siren's state, and
 * ends in handleISirenAlarm(), which drives that siren's timer. Each timer tick then adds to the
 * play time, checks the duration and the mains supply, and queues one sound. Settings come from
 * shared memory and are read again on each command, while each siren guards its own state with a
 * recursive mutex, because commands and ticks may arrive on different threads.
 */
#include "CPUI_Zep_ISiren.h"

#include "audiocodec.h"
#include "board_seams.h"
#include "db_PanelConfig.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "security_vtl.h"
#include "shmem.h"

#include <algorithm>
#include <cstring>

namespace CPUI_Zep_ISiren {

using CPUI_Zep_BeepsLeds::BeepsLeds;

namespace {

// The tick period is also the amount added to the play time on each tick, so changing it changes
// both the sound's rhythm and how elapsed time is counted.
constexpr uint32_t kSecurityTickMs = 490;
constexpr uint32_t kSafetyTickMs = 1010;
constexpr uint32_t kSafetyDurationMs = 180000;
constexpr int kSafetyVolume = 8;
// A configured level of 10 is not a loudness: it selects the rising volume of the security siren.
constexpr int kProgressive = 10;
constexpr uint32_t kProgressiveStepMs = 3000;
constexpr uint32_t kVoiceCall = 1;

const shared_memory_s *area()
{
    return vtldb_getSharedMemory();
}

// The names are indexed by command value, so their order must follow the enumeration. The result
// is used for logging; an out-of-range value gets a fixed text instead of an index past the table.
const char *commandName(uint32_t command)
{
    static const char *const kNames[] = {
        "SIREN_COMMAND_DUMMY",
        "SIREN_COMMAND_START",
        "SIREN_COMMAND_STOP",
        "SIREN_COMMAND_PAUSE",
        "SIREN_COMMAND_RESUME",
        "SIREN_COMMAND_OPERATION_MODE",
        "SIREN_COMMAND_SERVICE_MODE",
        "SIREN_COMMAND_START_AFTER_STOP",
        "SIREN_COMMAND_RESUME_AFTER_VOICE",
    };
    if (command > SIREN_COMMAND_RESUME_AFTER_VOICE) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%d is not a valid siren command", static_cast<int>(command));
        return "ERR ENUM";
    }
    return kNames[command];
}

// Reads the 32-bit word at an index, in the machine's byte order. Index 1 needs at least 8 bytes;
// a shorter record yields 0, so callers for whom 0 has a meaning must check the length first.
// Copying with memcpy avoids any alignment demand on the record's data.
uint32_t word(const program::Received &message, size_t index)
{
    uint32_t value = 0;
    if (message.record.length >= (index + 1) * 4) {
        std::memcpy(&value, message.record.data + index * 4, 4);
    }
    return value;
}

} // namespace

const char *const InternalSiren::m_sirenTypeNameStrings[2] = {"security", "safety"};

// The type indexes the name table directly, so the enumeration must keep its values 0 and 1.
InternalSiren::InternalSiren(internal_siren_type_e type)
    : m_timer(this), m_tickMs(type == INTERNAL_SIREN_SECURITY ? kSecurityTickMs : kSafetyTickMs),
      m_sound(type == INTERNAL_SIREN_SECURITY ? CPUI_Zep_BeepsLeds::E_CPUI_INTERNAL_SIREN_SECURITY
                                              : CPUI_Zep_BeepsLeds::E_CPUI_INTERNAL_SIREN_SAFETY),
      m_type(type), m_name(m_sirenTypeNameStrings[type])
{
    m_timer.SetTimerType(PERIODIC);
}

int InternalSiren::volume()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_volume;
}

uint32_t InternalSiren::durationMs()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_durationMs;
}

uint32_t InternalSiren::playTimeMs()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_playTimeMs;
}

bool InternalSiren::voiceCallActive()
{
    const shared_memory_s *shm = area();
    return shm != nullptr && shm->noDBParameters._voiceOperationMode == kVoiceCall;
}

// Unreadable shared memory counts as mains present, which keeps the higher volume limit.
bool InternalSiren::mainsPresent()
{
    const shared_memory_s *shm = area();
    return shm == nullptr || shm->noDBParameters._powerManagerStatus.mainsPresent != 0;
}

// Without shared memory the previous values stay, which before the first successful read are
// volume 0 and duration 0. The safety siren ignores the configured level and duration: it runs for
// 180 s at volume 8, or 7 once the battery limit applies.
void InternalSiren::UpdateSirenParameters()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const shared_memory_s *shm = area();
    if (shm == nullptr) {
        return;
    }
    m_volume = shm->sound.sound_internalSirenSoundLevel;
    if (m_type == INTERNAL_SIREN_SECURITY) {
        m_durationMs = uint32_t(shm->sound.sound_sirenDuration) * 1000;
        // Must be decided before the limit below is applied: a configured 10 is cut to 9 on mains,
        // and afterwards could no longer be told from an ordinary level.
        m_progressive = m_volume == kProgressive;
    } else {
        m_durationMs = kSafetyDurationMs;
        m_volume = kSafetyVolume;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "For internal siren safety the volume is always %d", kSafetyVolume);
    }
    if (m_volume > m_maxVolumeNow) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The determined internal siren volume for %s is %d but max allowed is %d",
                   m_name, m_volume, m_maxVolumeNow);
        m_volume = m_maxVolumeNow;
    }
    if (m_type == INTERNAL_SIREN_SECURITY && m_volume == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The internal siren security is disabled");
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Internal siren %s Volume = %d, Max Siren Duration= %d", m_name, m_volume,
               static_cast<int>(m_durationMs / 1000));
}

bool InternalSiren::isSirenDurationExpired(uint32_t playMs)
{
    // Reaching the duration exactly counts as expired.
    if (playMs < m_durationMs) {
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "More than %d seconds have passed for internal siren security",
               static_cast<int>(m_durationMs / 1000));
    return true;
}

// The mutex has to be recursive because UpdateSirenParameters() locks it again. forceResume
// matters for RESUME alone, where it skips the voice call test; START is refused during a call
// whatever its value.
void InternalSiren::handleISirenAlarm(uint32_t command, bool forceResume)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    UpdateSirenParameters();
    // Volume 0 disables the security siren, but STOP still passes so that one already sounding can
    // be silenced.
    if (m_volume == 0 && m_type == INTERNAL_SIREN_SECURITY && command != SIREN_COMMAND_STOP) {
        return;
    }
    switch (command) {
    case SIREN_COMMAND_START:
        if (voiceCallActive()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Internal siren %s command START cannot be executed, voice call active",
                       m_name);
            return;
        }
        // A new detection restarts the siren from zero, whether the old run was sounding or
        // paused, so the full duration applies again.
        if (m_timer.GetState() != CTIMER_STOPPED) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Internal siren %s executing STOP, new detection stopping the old siren",
                       m_name);
            m_timer.Stop();
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Internal siren %s SIREN_COMMAND_START", m_name);
        CODEC_abortPCM();
        m_playTimeMs = 0;
        // Marks the start delay, during which this run has queued no sound yet. The first tick
        // clears it and changes the timer to its regular period.
        m_firstTickPending = true;
        m_startMs = board_monotonicMs();
        m_timer.SetTimerType(PERIODIC);
        // The first tick comes after 800 ms for a rising volume and 700 ms otherwise.
        m_timer.Start(m_progressive ? kProgressiveStartDelayMs : kFirstStartDelayMs);
        break;
    case SIREN_COMMAND_STOP:
        if (m_timer.GetState() != CTIMER_STOPPED) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Internal siren %s SIREN_COMMAND_STOP", m_name);
            m_timer.Stop();
        }
        break;
    case SIREN_COMMAND_PAUSE:
        if (m_timer.GetState() != CTIMER_RUNNING) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Internal siren %s command PAUSE is ignored, siren is not started", m_name);
            break;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Internal siren %s SIREN_COMMAND_PAUSE", m_name);
        m_timer.Pause();
        // During the start delay there is no sound of this run to cut off, so whatever the codec
        // is playing is left alone.
        if (!m_firstTickPending) {
            CODEC_abortPCM();
        }
        break;
    case SIREN_COMMAND_RESUME:
        if (!forceResume && voiceCallActive()) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Internal siren %s command RESUME cannot be executed, voice call active",
                       m_name);
            break;
        }
        if (m_timer.GetState() == CTIMER_PAUSED) {
            // Time is measured from START and includes the pause, so pausing does not extend the
            // siren. With a 180 s duration, a siren paused at 60 s and resumed at 170 s has about
            // 10 s left; resumed at 180 s or later, it is stopped instead.
            const uint64_t since = board_monotonicMs() - m_startMs;
            if (since >= m_durationMs) {
                CODEC_abortPCM();
                m_timer.Stop();
            } else {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Internal siren %s SIREN_COMMAND_RESUME total play time %d seconds",
                           m_name, static_cast<int>(since / 1000));
                // The rising volume is derived from this value, so it also moves on during a
                // pause: a resume at 20 s continues at step 20000 / 3000 + 1 = 7.
                m_playTimeMs = static_cast<uint32_t>(since);
                m_timer.Resume();
            }
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Internal siren %s command RESUME is ignored, siren is not paused", m_name);
        }
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Internal siren %s received an unsupported command %d", m_name,
                   static_cast<int>(command));
        break;
    }
}

void InternalSiren::OnTimeOut(void *timerId)
{
    (void)timerId;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The first tick accounts for the start delay and later ones for the tick period. A security
    // siren at fixed volume therefore counts 700, 1190, 1680 ms and so on.
    if (m_firstTickPending) {
        m_firstTickPending = false;
        m_playTimeMs += m_progressive ? kProgressiveStartDelayMs : kFirstStartDelayMs;
        CODEC_abortPCM();
        m_timer.SetInterval(m_tickMs);
        m_timer.SetTime(m_tickMs);
    } else {
        m_playTimeMs += m_tickMs;
    }
    // Checked before queueing, so the tick that reaches the duration adds no further sound.
    if (isSirenDurationExpired(m_playTimeMs)) {
        CODEC_abortPCM();
        m_timer.Stop();
        return;
    }
    const bool mains = mainsPresent();
    // The volume limit is changed here and nowhere else, so a command uses the limit seen by the
    // siren's last tick. Since m_mainsSeen starts as true, a siren first started on battery lowers
    // its limit on its first tick.
    if (mains != m_mainsSeen) {
        m_mainsSeen = mains;
        m_maxVolumeNow = mains ? kMaxVolumeMains : kMaxVolumeBattery;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "AC Power is now %s.Set maximum allowed internal siren volume to %d",
                   mains ? "ON" : "OFF", m_maxVolumeNow);
        // Must follow the new limit, because it recomputes m_volume from the configured level.
        // This is how the volume rises again when mains power returns.
        UpdateSirenParameters();
    }
    // The rising volume gains one step per 3 s of play: 800 ms gives 1, 3 s gives 2, and 24 s
    // gives 9, the mains limit. On battery it stops at 7, reached at 18 s.
    const int volume =
        m_progressive ? std::min(m_maxVolumeNow, static_cast<int>(m_playTimeMs / kProgressiveStepMs) + 1) : m_volume;
    BeepsLeds::getInstance().queueBeep(m_sound, static_cast<int16_t>(volume));
}

// ---- the two sirens -------------------------------------------------------------------------

InternalSirens &InternalSirens::getInstance()
{
    // Never destroyed: timer threads may still run while the process exits.
    static InternalSirens *instance = new InternalSirens();
    return *instance;
}

InternalSirens::InternalSirens() = default;

bool InternalSirens::isSafetySirenPlaying()
{
    // A paused safety siren does not count as playing.
    return m_safety.isActive();
}

// START and RESUME of the security siren are refused while the safety siren's timer runs. STOP and
// PAUSE pass, and a paused safety siren blocks nothing.
bool InternalSirens::checkSecuritySirenCommandIsAllowed(uint32_t command)
{
    if ((command == SIREN_COMMAND_START || command == SIREN_COMMAND_RESUME) && m_safety.isActive()) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The safety siren is active,cannot execute security siren command %d",
                   static_cast<int>(command));
        return false;
    }
    return true;
}

// Has to be called before the START is handed to the safety siren, so that the two do not sound
// together. A running security siren is stopped rather than paused, so a later RESUME does not
// bring it back.
void InternalSirens::checkSafetySirenCanStart(uint32_t command)
{
    if (command == SIREN_COMMAND_START && m_security.isActive()) {
        m_security.handleISirenAlarm(SIREN_COMMAND_STOP, false);
    }
}

void InternalSirens::StopAllSirens()
{
    m_security.handleISirenAlarm(SIREN_COMMAND_STOP, false);
    m_safety.handleISirenAlarm(SIREN_COMMAND_STOP, false);
}

void InternalSirens::PauseAllSirens()
{
    m_security.handleISirenAlarm(SIREN_COMMAND_PAUSE, false);
    m_safety.handleISirenAlarm(SIREN_COMMAND_PAUSE, false);
}

// Resuming is forced, so a voice call still marked active in shared memory does not hold the
// sirens back. A siren that is not paused ignores the command.
void InternalSirens::ResumeAllSirens()
{
    if (checkSecuritySirenCommandIsAllowed(SIREN_COMMAND_RESUME)) {
        m_security.handleISirenAlarm(SIREN_COMMAND_RESUME, true);
    }
    m_safety.handleISirenAlarm(SIREN_COMMAND_RESUME, true);
}

void InternalSirens::updateSirensVolume(uint32_t volume)
{
    const shared_memory_s *shm = area();
    if (shm == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Volume update failed");
        return;
    }
    // The whole sound block is copied, changed in one field and written back, which leaves the
    // other sound settings as they were read.
    sound_s sound = shm->sound;
    sound.sound_internalSirenSoundLevel = static_cast<uint8_t>(volume);
    if (vtldb_updateSoundConfiguration(&sound) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Volume update failed");
        return;
    }
    // A sounding security siren with a fixed level takes the new volume on its next tick, while
    // level 0 stops it at once. The safety siren needs no refresh because its level does not
    // depend on this setting.
    if (volume != 0) {
        m_security.UpdateSirenParameters();
    } else {
        m_security.handleISirenAlarm(SIREN_COMMAND_STOP, false);
    }
}

void InternalSirens::mqttMessageArrived(const program::Received &message)
{
    if (message.record.topicId == TOPIC_MULTICAST_SECURITY_UPDATE_STATE) {
        onSecurityState(message);
    } else if (message.record.topicId == TOPIC_MULTICAST_SIRENS_TOPIC) {
        onSirenCommand(message);
    }
}

void InternalSirens::onSecurityState(const program::Received &message)
{
    if (message.record.length < sizeof(Sec_mqtt_output_msg)) {
        return;
    }
    const uint32_t partition = word(message, 0);
    const uint32_t update = word(message, 1);
    const shared_memory_s *shm = area();
    if (shm == nullptr) {
        return;
    }
    // A disarm stops the security siren whichever partition it concerns.
    if (update == SECURITY_UPDATE_TO_DISARM_STATE_CMD) {
        m_security.handleISirenAlarm(SIREN_COMMAND_STOP, false);
        return;
    }
    if (update == SECURITY_UPDATE_TO_ARM_STATE_CMD) {
        // For these two partitions an arm update ends the alarm, so the siren stops. Arming any
        // other partition leaves a sounding siren alone.
        if (partition == PARTITION_PANIC || partition == PARTITION_24_HOURS) {
            m_security.handleISirenAlarm(SIREN_COMMAND_STOP, false);
        }
        return;
    }
    if (update != SECURITY_UPDATE_TO_ALARM_STATE_CMD) {
        return;
    }
    if (partition == PARTITION_PANIC && shm->sound.sound_enableSilentPanic != 0) {
        return;
    }
    if (partition == PARTITION_PERIMETER && shm->sound.sound_enablePerimeterSirenInPanel == 0) {
        return;
    }
    // A jamming alarm sounds under two conditions: the full partition is armed and the jamming
    // siren is enabled. Other detections in the 24-hour partition go straight on to the start
    // below.
    if (partition == PARTITION_24_HOURS &&
        shm->controlPanelStatus.partitions[PARTITION_24_HOURS].lastDetectionCmd == SEC_DETECTION_JAMMING_EVENT) {
        if (shm->controlPanelStatus.partitions[PARTITION_FULL].state != STATE_ARM) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Jamming internal siren not sounded because the CP is partial armed.");
            return;
        }
        if (shm->jamming.jamming_enableSiren == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Jamming internal siren not sounded because jamming siren is disabled.");
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Jamming internal siren started.");
    }
    // An alarm refused because of the safety siren is not remembered; the security siren stays
    // silent until another START arrives.
    if (checkSecuritySirenCommandIsAllowed(SIREN_COMMAND_START)) {
        m_security.handleISirenAlarm(SIREN_COMMAND_START, false);
    }
}

void InternalSirens::onSirenCommand(const program::Received &message)
{
    switch (message.record.command) {
    case SIRENS_REQUEST:
    case FRONTD_INTERNAL_SIREN_REQUEST: {
        S_Periphd_SirenRequestCmd_tag request{};
        if (message.record.length < sizeof request) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Siren request of %u bytes dropped",
                       static_cast<unsigned>(message.record.length));
            return;
        }
        std::memcpy(&request, message.record.data, sizeof request);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Internal sirens received the command %s", commandName(request.command));
        InternalSiren *siren = nullptr;
        // The request numbers the sirens 1 and 2, unlike internal_siren_type_e, which uses 0 and
        // 1.
        if (request.sirenType == 1) {
            if (!checkSecuritySirenCommandIsAllowed(request.command)) {
                return;
            }
            siren = &m_security;
        } else if (request.sirenType == 2) {
            checkSafetySirenCanStart(request.command);
            siren = &m_safety;
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unsupported siren type %d", static_cast<int>(request.sirenType));
            return;
        }
        // Not forced, so a RESUME requested for a single siren is refused during a voice call,
        // unlike a resume of all sirens.
        siren->handleISirenAlarm(request.command, false);
        break;
    }
    case SIRENS_STOP_ALL:
    case FRONTD_INTERNAL_SIREN_STOP_ALL:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Stop all internal sirens is requested");
        StopAllSirens();
        break;
    case 2:
    case 6:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Pause all internal sirens is requested");
        PauseAllSirens();
        break;
    case 3:
    case 7:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Resume all internal sirens is requested");
        ResumeAllSirens();
        break;
    case FRONTD_INTERNAL_SIREN_VOLUME: {
        // This check is needed because word() returns 0 for a short record, which would be taken
        // as a request to set volume 0 and stop the security siren.
        if (message.record.length < 4) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Volume record of %u bytes dropped",
                       static_cast<unsigned>(message.record.length));
            return;
        }
        const uint32_t volume = word(message, 0);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Updating all internal sirens volume to %d is requested",
                   static_cast<int>(volume));
        updateSirensVolume(volume);
        break;
    }
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unsupported comand %d", static_cast<int>(message.record.command));
        break;
    }
}

} // namespace CPUI_Zep_ISiren
