/*
 * Drives the panel's LEDs and its loudspeaker from one shared object. LED calls store a logical
 * status, pass it through the night-mode, sleep and cellular gates, and write to the board only on
 * a change; a timer created at the first blink repaints the stored LEDs and pauses once none
 * blinks. Sounds take another path: callers append to a queue, and one detached thread pops them,
 * powers the amplifier, sets the volume and writes the PCM data to the codec. Each half has its
 * own lock. Queued sounds wait until startAudio has run.
 */
#include "CPUI_Zep_BeepsLeds.h"

#include "CPUI_Output.h"
#include "audiocodec.h"
#include "board_time.h"
#include "boardenv.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "zepboard.h"

#include <fstream>
#include <iterator>
#include <pthread.h>
#include <thread>
#include <vector>

namespace CPUI_Zep_BeepsLeds {

namespace {

// One phase step. The blink patterns in isLedON are counted in these steps, so changing it
// stretches both of them.
constexpr long kBlinkMs = 250;
// About 18 hours. Running out is harmless: the audio thread finds nothing to do and waits again.
constexpr uint32_t kIdleWaitMs = 65535u * 1000u;
// Also serves as a flag in audioThread: a wait of this length means the thread switched the
// amplifier on itself.
constexpr uint32_t kAmplifierOffMs = 5000;

// Rows must stay in the numeric order of eBeeps, without gaps, because soundName uses the sound
// number as the row index.
const struct {
    eBeeps sound;
    const char *name;
    const char *file;
} kSoundTable[] = {
    {E_CPUI_SWITCH_BEEP, "E_CPUI_SWITCH_BEEP", "SWITCH_BEEP.pcm"},
    {E_CPUI_LONG_BEEP, "E_CPUI_LONG_BEEP", "LONG_BEEP.pcm"},
    {E_CPUI_GOOD_BEEP, "E_CPUI_GOOD_BEEP", "GOOD_BEEP.pcm"},
    {E_CPUI_BAD_BEEP, "E_CPUI_BAD_BEEP", "BAD_BEEP.pcm"},
    {E_CPUI_DING_DONG_BEEP, "E_CPUI_DING_DONG_BEEP", "DING_DONG.pcm"},
    {E_CPUI_FIRST_INSTALL_BEEP, "E_CPUI_FIRST_INSTALL_BEEP", "FIRST_INSTALL_BEEP.pcm"},
    {E_CPUI_PLUG_IN_BEEP, "E_CPUI_PLUG_IN_BEEP", "PLUG_IN.pcm"},
    {E_CPUI_PLUG_OUT_BEEP, "E_CPUI_PLUG_OUT_BEEP", "PLUG_OUT.pcm"},
    {E_CPUI_RING, "E_CPUI_RING", "RING.pcm"},
    {E_CPUI_TONE_1000HZ_2S, "E_CPUI_TONE_1000HZ_2S", "TONE_1000HZ_2S.pcm"},
    {E_CPUI_TONE_1200HZ_2S, "E_CPUI_TONE_1200HZ_2S", "TONE_1200HZ_2S.pcm"},
    {E_CPUI_TONE_1400HZ_2S, "E_CPUI_TONE_1400HZ_2S", "TONE_1400HZ_2S.pcm"},
    {E_CPUI_TONE_1600HZ_2S, "E_CPUI_TONE_1600HZ_2S", "TONE_1600HZ_2S.pcm"},
    {E_CPUI_INTERNAL_SIREN_SECURITY, "E_CPUI_INTERNAL_SIREN_SECURITY", "SIREN_SECURITY.pcm"},
    {E_CPUI_INTERNAL_SIREN_SAFETY, "E_CPUI_INTERNAL_SIREN_SAFETY", "SIREN_SAFETY.pcm"},
    {E_CPUI_RECORD_2S, "E_CPUI_RECORD_2S", "RECORD_2S.pcm"},
};

bool isSiren(eBeeps sound)
{
    return sound == E_CPUI_INTERNAL_SIREN_SECURITY || sound == E_CPUI_INTERNAL_SIREN_SAFETY;
}

// Without shared memory the mode reads 0, which is neither a busy mode nor kVoiceIdle.
uint32_t voiceMode()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    return shm != nullptr ? shm->noDBParameters._voiceOperationMode : 0;
}

bool voiceBusy()
{
    switch (voiceMode()) {
    case 1:
    case 4:
    case 6:
    case 9:
    case 12:
    case 15:
        return true;
    default:
        return false;
    }
}

} // namespace

BeepsLeds &BeepsLeds::getInstance()
{
    // Never destroyed: the detached audio thread and the timers' threads may
    // still use it while the process exits.
    static BeepsLeds *instance = new BeepsLeds();
    return *instance;
}

BeepsLeds::BeepsLeds()
{
    // -1 matches neither dark nor lit, so the first write of each LED reaches the board even when
    // it is "off".
    m_written.fill(-1);
    for (const auto &row : kSoundTable) {
        m_sounds[row.sound] = {row.name, row.file};
    }
}

// Numbers past the last row, 16 and up, give an empty string instead of reading beyond the table.
const char *BeepsLeds::soundName(uint32_t sound)
{
    return sound < std::size(kSoundTable) ? kSoundTable[sound].name : "";
}

// The third pair has red (24) before green (25), the reverse of the other two, so the colour can't
// be taken from odd or even numbers.
eLedColor BeepsLeds::colorOf(E_ZEP_LED_t led)
{
    if (led <= 9) {
        return E_LED_YELLOW;
    }
    switch (led) {
    case E_ZEP_LED_PAIR1_GREEN:
    case E_ZEP_LED_CELLULAR_GREEN:
    case E_ZEP_LED_PAIR3_GREEN:
        return E_LED_GREEN;
    default:
        return led < E_ZEP_LED_COUNT ? E_LED_RED : E_LED_NO_COLOR;
    }
}

void BeepsLeds::set(E_ZEP_LED_t led, eStatus status)
{
    // Recursive because setZEPLed takes the same mutex again further down.
    std::lock_guard<std::recursive_mutex> lock(m_ledMutex);
    m_leds[led] = status;
    // A blinking LED lights at once instead of waiting for the tick. The next tick then applies
    // the shared phase, so the first flash may be shorter than the later ones.
    setZEPLed(led, status != E_LED_OFF);
    if (status != E_LED_BLINK && status != E_LED_LONG_BLINK) {
        return;
    }
    // One timer serves all blinking LEDs. If it is already running nothing is done here, and the
    // new LED joins the current phase.
    if (!m_blinkTimer) {
        m_blinkTimer = std::make_unique<CTimer<BeepsLeds>>(this);
        m_blinkTimer->SetTimerType(PERIODIC);
        m_blinkTimer->Start(kBlinkMs);
    } else if (m_blinkTimer->GetState() == CTIMER_PAUSED) {
        m_blinkTimer->Resume();
    } else if (m_blinkTimer->GetState() == CTIMER_STOPPED) {
        m_blinkTimer->Start(kBlinkMs);
    }
}

LedState BeepsLeds::get(E_ZEP_LED_t led)
{
    std::lock_guard<std::recursive_mutex> lock(m_ledMutex);
    const eStatus status = m_leds[led]; // asking adds the LED, off
    if (status == E_LED_OFF) {
        return LedState{false, E_LED_NO_COLOR, E_LED_OFF};
    }
    // lit follows status and phase only. The gates in setZEPLed are not consulted, so an LED kept
    // dark by night mode can still be reported as lit.
    return LedState{isLedON(led), colorOf(led), status};
}

bool BeepsLeds::isLedON(E_ZEP_LED_t led)
{
    std::lock_guard<std::recursive_mutex> lock(m_ledMutex);
    auto it = m_leds.find(led);
    const eStatus status = it != m_leds.end() ? it->second : E_LED_OFF;
    switch (status) {
    case E_LED_ON:
        return true;
    case E_LED_BLINK:
        // Lit on odd phases: 1, 3, 5 and 7.
        return (m_phase & 1) != 0;
    case E_LED_LONG_BLINK:
        // Lit on three phases out of four: dark at 0 and 4, lit at 1 to 3 and 5 to 7.
        return (m_phase & 3) != 0;
    default:
        return false;
    }
}

// Repaints only LEDs that set or get has put in the map. Calling it after a gate changes brings
// the board back in line with the stored statuses.
void BeepsLeds::updateLeds()
{
    std::lock_guard<std::recursive_mutex> lock(m_ledMutex);
    for (const auto &entry : m_leds) {
        setZEPLed(entry.first, isLedON(entry.first));
    }
}

void BeepsLeds::setZEPLed(E_ZEP_LED_t led, bool on)
{
    if ((led == E_ZEP_LED_CELLULAR_GREEN || led == E_ZEP_LED_CELLULAR_RED) && on) {
        const shared_memory_s *shm = vtldb_getSharedMemory();
        if (shm != nullptr && shm->panelParameters.panel_config_enableCellularLed == 0) {
            on = false;
        }
    }
    if (CPUI_Output::m_nightMode.load() || CPUI_Output_Zep::m_psmState.load() == 1) {
        on = false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_ledMutex);
    // A refresh rewrites every indication, mostly unchanged: the board is
    // told only what changes.
    const auto index = static_cast<size_t>(led);
    // An LED number of 26 or more has no slot here, so it is written every time.
    int8_t *written = index < m_written.size() ? &m_written[index] : nullptr;
    // The comparison uses the value left after the gates. An LED darkened by night mode is
    // remembered as 0, so the first refresh after night mode ends writes 1.
    if (written != nullptr && *written == (on ? 1 : 0)) {
        return;
    }
    if (written != nullptr) {
        *written = on ? 1 : 0;
    }
    set_zep_led(led, on ? 1 : 0);
}

void BeepsLeds::forgetWrittenLeds()
{
    std::lock_guard<std::recursive_mutex> lock(m_ledMutex);
    m_written.fill(-1);
}

void BeepsLeds::OnTimeOut(void *timerId)
{
    (void)timerId;
    std::lock_guard<std::recursive_mutex> lock(m_ledMutex);
    // Painted before the phase moves and before the pause test, so the tick that finds no blinking
    // LED has already shown the final statuses.
    updateLeds();
    // Eight phases hold whole cycles of both patterns (2 and 4 steps), so the wrap from 7 to 0
    // causes no jump.
    m_phase = m_phase == 7 ? 0 : static_cast<uint8_t>(m_phase + 1);
    bool blinking = false;
    for (const auto &entry : m_leds) {
        blinking = blinking || entry.second == E_LED_BLINK || entry.second == E_LED_LONG_BLINK;
    }
    if (!blinking && m_blinkTimer && m_blinkTimer->GetState() == CTIMER_RUNNING) {
        // set resumes the timer when an LED blinks again; the phase continues from where it
        // stopped.
        m_blinkTimer->Pause();
    }
}

// The pointer outlives the lock because the timer, once created, is not replaced or released.
CTimer<BeepsLeds> *BeepsLeds::blinkTimer()
{
    std::lock_guard<std::recursive_mutex> lock(m_ledMutex);
    return m_blinkTimer.get();
}

uint8_t BeepsLeds::phase()
{
    std::lock_guard<std::recursive_mutex> lock(m_ledMutex);
    return m_phase;
}

// Returns without waiting for the sound. Only the low byte of volume reaches the codec.
void BeepsLeds::queueBeep(eBeeps sound, int16_t volume)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.emplace_back(sound, volume);
    m_cv.notify_one();
}

// The sound being played is not counted: it leaves the queue before it starts.
size_t BeepsLeds::queueLength()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

void BeepsLeds::playBeep(eBeeps sound)
{
    // Read without a lock, as m_sounds is filled in the constructor and not changed afterwards.
    auto it = m_sounds.find(sound);
    if (it == m_sounds.end()) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unknown E_CPUI_BEEP_t %d", static_cast<int>(sound));
        return;
    }
    const bool busy = voiceBusy();
    const std::string path = boardenv::path(std::string(kBeepsFolder) + it->second.second);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't play %s", path.c_str());
        return;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CODEC_writeToPCM(busy ? 1 : 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void BeepsLeds::startAudio()
{
    // One player: a second one would play the queue's sounds over each other.
    std::call_once(m_audioStarted, [this] { std::thread([this] { audioThread(); }).detach(); });
}

void BeepsLeds::audioThread()
{
    pthread_setname_np(pthread_self(), "zepAudio"); // its own name: it plays for the life of the process
    uint32_t waitMs = kIdleWaitMs;
    for (;;) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The lock is released while waiting. False means the deadline passed with the queue still
        // empty.
        const bool taken =
            board::waitUntil(m_cv, lock, board_waitDeadline(waitMs), [this] { return !m_queue.empty(); });
        if (taken) {
            const auto [sound, volume] = m_queue.front();
            m_queue.pop_front();
            // Released before playing, so queueBeep doesn't block its callers for the length of a
            // sound.
            lock.unlock();
            int amplifier = 0;
            get_speaker_zep_amp(&amplifier);
            if (amplifier == 0) {
                set_speaker_zep_amp(1);
                // Set only when the amplifier was found off. One that was already on leaves the
                // wait unchanged, so an idle wait stays idle and the amplifier is left alone.
                waitMs = kAmplifierOffMs;
            }
            // Keeps the low 8 bits: 300 becomes 44 and -1 becomes 255.
            const uint8_t level = static_cast<uint8_t>(volume & 0xFF);
            if (isSiren(sound)) {
                CODEC_setZEPSirensVolume(level);
            } else {
                CODEC_setZEPBeepsVolume(level);
            }
            playBeep(sound);
            // waitMs is kept, so after each sound the 5 seconds start afresh and a run of beeps
            // doesn't toggle the amplifier.
            continue;
        }
        lock.unlock();
        // Any voice mode other than idle may still need the loudspeaker, so the amplifier then
        // stays on.
        if (waitMs == kAmplifierOffMs && voiceMode() == kVoiceIdle) {
            set_speaker_zep_amp(0);
        }
        waitMs = kIdleWaitMs;
    }
}

} // namespace CPUI_Zep_BeepsLeds
