/*
 * Runs indication states: a request enters through execute(), where conflicting states either
 * block it or are displaced, the listed states are cancelled, and timer, groups, LEDs and sounds
 * are then applied. The work is done under the recursive output mutex, because these methods call
 * one another while holding it. One timer, m_currStateTimer, serves all timed states, so starting
 * a timed state ends the one before it. A state remembers the LED statuses it replaced and puts
 * them back when it is cancelled with restore or its time runs out.
 */
#include "CPUI_Zep_State.h"

#include "CPUI_Output.h"
#include "CPUI_Zep_ISiren.h"
#include "audiocodec.h"
#include "logging_vtl.h"
#include "shmem.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace CPUI_Zep_BeepsLeds {

namespace {

constexpr int kZoneLeds = 10;
constexpr size_t kMaxWaitingSounds = 2;

State *registered(int id)
{
    // find() rather than operator[], which would add a null entry for an unknown id; setLed()
    // dereferences the map's entries as it walks them.
    auto it = CPUI_Output_Zep::m_States.find(id);
    return it != CPUI_Output_Zep::m_States.end() ? it->second : nullptr;
}

// Stops and deletes the current state timer; its state's OnStop runs here.
void retireStateTimer()
{
    CTimer<State> *timer = CPUI_Output_Zep::m_currStateTimer;
    if (timer == nullptr) {
        return;
    }
    // The flag must be up before the delete: an expiry waiting in OnTimeOut() for the output lock
    // sees it and returns, so the delete can finish while the caller holds that lock.
    CPUI_Output_Zep::m_currStateTimer = nullptr;
    timer->GetHandler()->m_timerRetired = true;
    delete timer;
}

} // namespace

uint8_t State::m_lastAlarmZone = 0;

State::State(int id, std::string name, int durationSec, bool transient)
    : m_id(id), m_name(std::move(name)), m_durationSec(durationSec), m_transient(transient)
{
}

State::~State() = default;

void State::execute(const CPUI_SystemStateData_s &data)
{
    std::lock_guard<std::recursive_mutex> lock(CPUI_Output_Zep::outputMutex());
    // Stored first, because the zone helpers called from a state's ledActions() read m_systemData.
    m_systemData = data;
    if (overwrite() != 0) {
        return;
    }
    cancelStates();
    ledActions();
}

int State::overwrite()
{
    // A conflict is settled by the other state's list: if it names this state too, the other gives
    // way; if not, this request is blocked. With 5 listing 7 and 7 not listing 5, an active 7
    // blocks 5.
    for (int id : m_overwriteList) {
        State *other = registered(id);
        if (other == nullptr || !other->m_active) {
            continue;
        }
        if (!other->overwriteListContains(m_id)) {
            return 1;
        }
        // No restore: the LEDs stay as they are for the new state to write over.
        other->cancel(false);
    }
    return 0;
}

void State::cancelStates()
{
    for (int id : m_cancelList) {
        if (State *other = registered(id)) {
            other->cancel(true);
        }
    }
}

void State::cancel(bool restore)
{
    std::lock_guard<std::recursive_mutex> lock(CPUI_Output_Zep::outputMutex());
    if (!m_active) {
        return;
    }
    // Clearing the flag early is what suppresses the restore: both OnStop(), run by the timer's
    // deletion, and the untimed branch below put LEDs back only while m_active is set.
    if (!restore) {
        m_active = false;
    }
    if (m_durationSec > 0) {
        if (CPUI_Output_Zep::m_currStateTimer != nullptr && CPUI_Output_Zep::m_currStateTimer->GetHandler() == this) {
            retireStateTimer();
        }
    } else if (m_active) {
        restorePrevious();
    }
    for (const auto &group : m_groups) {
        updateGroup(group.first, 0);
    }
    m_active = false;
}

void State::ledActions()
{
    std::lock_guard<std::recursive_mutex> lock(CPUI_Output_Zep::outputMutex());
    if (m_durationSec > 0) {
        // Ends whichever timed state is running, so its LEDs are back before this one records what
        // it replaces. It may be this same state run again, so m_timerRetired is reset only
        // afterwards.
        retireStateTimer();
        m_timerRetired = false;
        auto *timer = new CTimer<State>(this);
        timer->SetTimerType(SINGLE_SHOT);
        CPUI_Output_Zep::m_currStateTimer = timer;
        timer->Start(static_cast<long>(m_durationSec) * 1000);
    }
    // A transient state never counts as active: it blocks nothing and cancel() passes it by, but
    // OnTimeOut() still restores its LEDs.
    m_active = !m_transient;
    for (const auto &group : m_groups) {
        updateGroup(group.first, group.second);
    }
    for (const auto &led : m_leds) {
        setLed(led.first, led.second);
    }
    BeepsLeds &driver = BeepsLeds::getInstance();
    for (eBeeps sound : m_beeps) {
        // While the safety siren plays, only the good beep and the safety sound itself get
        // through. The current sound is aborted each time; with two already waiting, the new one
        // is dropped.
        if (sound == E_CPUI_GOOD_BEEP || sound == E_CPUI_INTERNAL_SIREN_SAFETY ||
            !CPUI_Zep_ISiren::InternalSirens::getInstance().isSafetySirenPlaying()) {
            CODEC_abortPCM();
            if (driver.queueLength() < kMaxWaitingSounds) {
                const shared_memory_s *shm = vtldb_getSharedMemory();
                driver.queueBeep(sound, static_cast<int16_t>(shm != nullptr ? shm->sound.sound_beepLevel : 0));
            }
        }
    }
}

void State::setLed(E_ZEP_LED_t led, eStatus status)
{
    std::lock_guard<std::recursive_mutex> lock(CPUI_Output_Zep::outputMutex());
    if (m_durationSec == 0) {
        // An untimed state's setting wins over what a timed state would put back.
        for (const auto &entry : CPUI_Output_Zep::m_States) {
            State *other = entry.second;
            if (other != this && other->m_active && other->m_durationSec > 0) {
                other->m_previousLeds.erase(led);
            }
        }
    }
    BeepsLeds &driver = BeepsLeds::getInstance();
    const eStatus current = driver.get(led).status;
    // Only a real change is recorded, so a LED that already had the wanted status is not touched
    // by a later restore.
    if (current != status) {
        m_previousLeds[led] = current;
    }
    driver.set(led, status);
}

void State::restorePrevious()
{
    std::lock_guard<std::recursive_mutex> lock(CPUI_Output_Zep::outputMutex());
    // setLed() writes to m_previousLeds while this loop runs, hence the copy; the clear()
    // afterwards drops those entries, which would otherwise bring this state's own statuses back.
    const std::map<E_ZEP_LED_t, eStatus> previous = m_previousLeds;
    for (const auto &entry : previous) {
        setLed(entry.first, entry.second);
    }
    m_previousLeds.clear();
}

void State::OnTimeOut(void *timerId)
{
    (void)timerId;
    // The output lock, unless the holder is retiring this timer: it then
    // puts the LEDs back itself and waits for this expiry to end.
    std::unique_lock<std::recursive_mutex> lock(CPUI_Output_Zep::outputMutex(), std::defer_lock);
    while (!lock.try_lock()) {
        if (m_timerRetired) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Checked again under the lock, since the timer may have been retired between the last failed
    // try and getting the lock.
    if (m_timerRetired) {
        return;
    }
    // m_currStateTimer keeps pointing to the expired timer until the next retireStateTimer();
    // OnStop() then finds m_active false and leaves the LEDs alone.
    m_active = false;
    restorePrevious();
    for (const auto &group : m_groups) {
        updateGroup(group.first, 0);
    }
}

void State::OnStop()
{
    std::lock_guard<std::recursive_mutex> lock(CPUI_Output_Zep::outputMutex());
    if (m_active) {
        m_active = false;
        restorePrevious();
    }
}

void State::updateGroup(const std::string &name, uint16_t value)
{
    // Names other than these two are ignored; value 0 ends the group state.
    if (name == "G_GROUPSTATEECHONUMBERS") {
        CPUI_Output_Zep::m_groupStateEchoNumbers = value;
    } else if (name == "G_GROUPSTATEFULLDUPLEXCALL") {
        CPUI_Output_Zep::m_groupStateFullDuplexCall = value;
    }
}

bool State::overwriteListContains(int id) const
{
    for (int listed : m_overwriteList) {
        if (listed == id) {
            return true;
        }
    }
    return false;
}

void State::recordAlarmZone()
{
    // m_lastAlarmZone is shared by all states and keeps its value when a later request carries no
    // alarm zone.
    if (m_systemData.alarmZone != 0 && (m_systemData.alarmFlag == 1 || m_systemData.alarmFlag == 7)) {
        m_lastAlarmZone = m_systemData.alarmZone;
    }
}

bool State::CPUI_GetOpenZonesOrTamperLeds(eLedColor, eStatus status)
{
    recordAlarmZone();
    bool any = false;
    // Zone 3 is open at bit 2 and its tamper at bit 18; either one sets LED 2. Zone 11 has a bit
    // but no LED here.
    for (int zone = 1; zone <= kZoneLeds; ++zone) {
        const bool open = (m_systemData.zoneBits >> (zone - 1)) & 1u;
        const bool tamper = (m_systemData.zoneBits >> (zone - 1 + kTamperBitOffset)) & 1u;
        if (open || tamper) {
            m_leds[static_cast<E_ZEP_LED_t>(zone - 1)] = status;
            any = true;
        }
    }
    return any;
}

bool State::CPUI_GetAlarmLeds(eLedColor, eStatus status)
{
    recordAlarmZone();
    bool any = false;
    for (int zone = 1; zone <= kZoneLeds; ++zone) {
        const bool open = (m_systemData.zoneBits >> (zone - 1)) & 1u;
        const bool tamper = (m_systemData.zoneBits >> (zone - 1 + kTamperBitOffset)) & 1u;
        // The last alarm zone is shown even when it has closed again: alarmZone 4 with flag 1 and
        // zoneBits 0 still sets LED 3.
        if (open || tamper || zone == m_lastAlarmZone) {
            m_leds[static_cast<E_ZEP_LED_t>(zone - 1)] = status;
            any = true;
        }
    }
    return any;
}

bool State::CPUI_GetPartitionPerimeterAnnexZoneLeds(eLedColor, eStatus status)
{
    bool any = false;
    for (int zone = 1; zone <= kZoneLeds; ++zone) {
        if ((m_systemData.exitZoneBits >> (zone - 1)) & 1u) {
            m_leds[static_cast<E_ZEP_LED_t>(zone - 1)] = status;
            any = true;
        }
    }
    return any;
}

bool State::on(int id)
{
    const State *state = registered(id);
    return state != nullptr && state->m_active;
}

bool State::yod()
{
    constexpr uint8_t kXelNewLayout = 4;
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        // Without the shared record: the Yod layout, the low-battery flag clear.
        static std::once_flag logged;
        std::call_once(logged, [] {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No shared panel state: the indications use the Yod layout");
        });
        return true;
    }
    return shm->panelParameters.panel_config_plasticVersion != kXelNewLayout;
}

bool State::CPUI_GetLowBatteryIndication()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    return shm != nullptr && shm->controlPanelStatus.power_cp_lowBattery != 0;
}

bool State::CPUI_CheckEchoNumberState()
{
    return CPUI_Output_Zep::m_groupStateEchoNumbers != 0;
}

} // namespace CPUI_Zep_BeepsLeds
