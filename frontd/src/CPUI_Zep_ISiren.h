// The panel's loudspeaker as internal sirens: a security siren for
// intrusion alarms and a safety siren, which takes precedence. A sounding
// siren queues its sound on the driver's queue from a periodic timer, at a
// fixed or rising volume, until its duration runs out or it is stopped.
#ifndef CPUI_ZEP_ISIREN_H
#define CPUI_ZEP_ISIREN_H

#include "CPUI_Zep_BeepsLeds.h"
#include "program_frame.h"
#include "utils_ctimer_vtl.h"

#include <cstdint>
#include <mutex>

struct shared_memory_s;

namespace CPUI_Zep_ISiren {

enum internal_siren_type_e : uint8_t { INTERNAL_SIREN_SECURITY = 0, INTERNAL_SIREN_SAFETY = 1 };

class InternalSiren {
  public:
    static const char *const m_sirenTypeNameStrings[2];

    explicit InternalSiren(internal_siren_type_e type);
    /* One E_SirenCommand_tag command: START, STOP, PAUSE or RESUME. */
    void handleISirenAlarm(uint32_t command, bool forceResume);
    /* Re-reads volume and duration. */
    void UpdateSirenParameters();
    /* The siren tick. */
    void OnTimeOut(void *timerId);
    /* A siren is active while its timer runs (not paused). */
    bool isActive() { return m_timer.GetState() == CTIMER_RUNNING; }
    CTimer<InternalSiren> &timer() { return m_timer; }
    int volume();
    uint32_t durationMs();
    uint32_t playTimeMs();

  private:
    bool isSirenDurationExpired(uint32_t playMs);
    bool voiceCallActive();
    bool mainsPresent();

    CTimer<InternalSiren> m_timer;
    std::recursive_mutex m_mutex;
    uint64_t m_startMs = 0;
    uint32_t m_tickMs;
    CPUI_Zep_BeepsLeds::eBeeps m_sound;
    int m_volume = 0;
    uint32_t m_durationMs = 0;
    uint32_t m_playTimeMs = 0;
    bool m_progressive = false;
    internal_siren_type_e m_type;
    static constexpr uint32_t kFirstStartDelayMs = 700;
    static constexpr uint32_t kProgressiveStartDelayMs = 800;
    static constexpr int kMaxVolumeMains = 9;
    static constexpr int kMaxVolumeBattery = 7;
    int m_maxVolumeNow = kMaxVolumeMains;
    bool m_mainsSeen = true;
    bool m_firstTickPending = false;
    const char *m_name;
};

class InternalSirens {
  public:
    static InternalSirens &getInstance();

    /* Records of "Multicast/SECURITY_UPDATE_STATE" and "Multicast/SIRENS_TOPIC". */
    void mqttMessageArrived(const program::Received &message);
    bool isSafetySirenPlaying();
    bool checkSecuritySirenCommandIsAllowed(uint32_t command);
    void checkSafetySirenCanStart(uint32_t command);
    void StopAllSirens();
    void PauseAllSirens();
    void ResumeAllSirens();
    void updateSirensVolume(uint32_t volume);

    InternalSiren &security() { return m_security; }
    InternalSiren &safety() { return m_safety; }

  private:
    InternalSirens();
    void onSecurityState(const program::Received &message);
    void onSirenCommand(const program::Received &message);

    InternalSiren m_security{INTERNAL_SIREN_SECURITY};
    InternalSiren m_safety{INTERNAL_SIREN_SAFETY};
};

} // namespace CPUI_Zep_ISiren

#endif
