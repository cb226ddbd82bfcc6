/*
 * Turns panel events such as arming, alarms, tampers and button status into numbered indication
 * states. The methods end in updateBeepAndLed, which adds a snapshot of the zones from shared
 * memory and passes the request to the virtual executeNewState, where a derived class does the
 * real output. Three single-shot timers report to OnTimeOut, which tells them apart by id and
 * restarts the countdown timer itself while beeps remain. The recursive output mutex guards state
 * runs and the beep counters, and it is taken before g_tamperLedMutex wherever both are needed.
 */
#include "CPUI_Output.h"

#include "CPUI_Zep_BeepsLeds.h"

#include "board_seams.h"
#include "db_PanelConfig.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_panelSettings.h"
#include "vtlutils_panelstate.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace CPUI_Zep_BeepsLeds;

// Filled by the constructor; the methods here fetch the pointer again on each call instead of
// reading this one.
const shared_memory_s *CPUI_Output::m_shmem = nullptr;
std::atomic<bool> CPUI_Output::m_nightMode{false};

namespace {

// State ids of the catalogue that the facade asks for.
enum : uint16_t {
    kTestLedOn = 0,
    kTestLedOff = 1,
    kOperational = 12,
    kChimeOn = 24,
    kChimeOff = 25,
    // updateSDButtonLED adds 89 to the three call states on most layouts, so their numbers and the
    // shifted ones must move together.
    kSdCallOn = 26,
    kSdCallOff = 27,
    kSdCallBlink = 28,
    kArm = 29,
    kDayArm = 30,
    kNightArm = 31,
    kUnset = 32,
    kProgramModeOff = 37,
    kMainPowerOn = 38,
    kAnnexArmStatusOff = 41,
    kSimErrorOn = 46,
    kPanicOff = 50,
    kPerimeterArmOn = 52,
    kPerimeterArmOff = 53,
    kSystemTamperOn = 60,
    kSystemTamperOff = 61,
    kPeripheralTamperOn = 62,
    kPeripheralTamperOff = 63,
    kLowBatteryOn = 64,
    kLowBatteryOff = 65,
    kStatusOn = 66,
    kShowOpenZones = 67,
    kOpenZoneOn = 68,
    kOpenZoneOff = 69,
    kAlarmOn = 70,
    kAlarmOff = 71,
    kAnnexArmOn = 72,
    kAnnexArmOff = 73,
    kShowAnnexZonesOn = 74,
    kShowAnnexZonesOff = 75,
    kDisarmOff = 76,
    kShowPerimeterZonesOn = 77,
    kShowPerimeterZonesOff = 78,
    kShowPartitionZonesOn = 79,
    kShowPartitionZonesOff = 80,
    kSwitchBeep = 96,
    kLongBeep = 97,
    kGoodBeep = 98,
    kEnterTestMode = 125,
    kExitTestMode = 126,
};

// Rows of the partition table that the loops walk. The armed-state table in updateCPLedToArm
// covers just the first five.
constexpr int kPartitions = 8;
constexpr uint32_t kLastZone = 11; // the zones the panel shows: detector global ids up to 11
// Must outlast the pulse window of updateOpenTamperLed, which counts a pulse while its age is
// below 2 whole seconds. With 1500 ms the refresh could find an age of 1, leave the LED on and
// have no later tick to clear it.
constexpr long kPulseMs = 2000;
constexpr auto kAlarmLoopPause = std::chrono::milliseconds(450);
constexpr uint8_t kZoneType24Hours = 3;

std::mutex g_tamperLedMutex; // the status LED cascade
// The cascade's last status line: a refresh that finds the same status (a
// flood of openings and closings asks for one each) logs nothing again.
// Under g_tamperLedMutex.
std::string g_lastStatusLine;

// Logs a status switch of the cascade unless it is the one shown already.
void logStatusSwitch(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logStatusSwitch(const char *format, ...)
{
    // vsnprintf cuts a longer text to 159 characters and still terminates it, so the comparison
    // and the log both use the cut line.
    char line[160];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (g_lastStatusLine != line) {
        g_lastStatusLine = line;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", line);
    }
}

// Both parts, 0 and 1, must be bypassed. A device with one part bypassed still counts for the
// LEDs.
bool fullyBypassed(uint32_t id)
{
    return vtlutils_isZoneBypassed(id, 0) && vtlutils_isZoneBypassed(id, 1);
}

// A stub row counts as learned; rows in other learning states are left out of zone bits and of the
// status checks.
bool learnedRow(const Devices_s &d)
{
    return d.status._learned == LEARNED_STATE_LEARNED || d.status._learned == LEARNED_STATE_STUB;
}

// Shock or pulse within the last seconds (board wall clock).
bool recentPulse(const Devices_s &d, int seconds)
{
    return d.status._ledPulseDetectionTime != 0 && board_time() - d.status._ledPulseDetectionTime <= seconds;
}

// The index is not checked here, so the caller must keep p in range, as startNXPEEBeeps does
// before it calls.
uint32_t partitionState(const shared_memory_s *shm, uint32_t p)
{
    return shm->controlPanelStatus.partitions[p].state;
}

bool inEntryOrExit(const shared_memory_s *shm, uint32_t p)
{
    const uint32_t s = partitionState(shm, p);
    return s == STATE_EXIT_TIME || s == STATE_ENTRY_TIME;
}

// The partitions of one zone mode.
void partitionsOf(const zoneMode_s &z, std::set<uint32_t> &out)
{
    // A 24-hour zone belongs to that partition alone: the return skips its scenario flags even
    // when they are set.
    if (z.mode_hours24DirectEntryexitWalkThrough == kZoneType24Hours) {
        out.insert(PARTITION_24_HOURS);
        return;
    }
    if (z.scenario_perimetral != 0) {
        out.insert(PARTITION_PERIMETER);
    }
    if (z.scenario_full != 0) {
        out.insert(PARTITION_FULL);
    }
    if (z.scenario_scenario1 != 0) {
        out.insert(PARTITION_DAY);
    }
    if (z.scenario_scenario2 != 0) {
        out.insert(PARTITION_NIGHT);
    }
    if (z.scenario_annex != 0) {
        out.insert(PARTITION_ANNEX);
    }
}

} // namespace

// The timers are single-shot, so a repeating beep exists only because OnTimeOut starts the next
// tick. The panic interval is in milliseconds: 10 minutes give 600000.
CPUI_Output::CPUI_Output() : m_countdownTimer(this), m_pulseTimer(this), m_panicTimer(this)
{
    m_shmem = vtldb_getSharedMemory();
    m_countdownTimer.SetTimerType(SINGLE_SHOT);
    m_pulseTimer.SetTimerType(SINGLE_SHOT);
    m_panicTimer.SetTimerType(SINGLE_SHOT);
    m_panicTimer.SetInterval(static_cast<long>(m_panicMinutes) * 60000);
}

CPUI_Output::~CPUI_Output()
{
    // The merged refreshes call updateOpenTamperLed on this object, so they are stopped before
    // anything else is taken down.
    m_refreshes.stop();
    m_alarmLoopWanted = false;
    m_countdownTimer.Stop();
    m_panicTimer.Stop();
    m_pulseTimer.Stop();
}

// The base accepts a request and does nothing with it. updateBeepAndLed returns whatever the
// override returns, so 0 here also equals its answer for a state skipped in test mode.
int CPUI_Output::executeNewState(const S_CPUI_StateChangeReqInfo &request)
{
    (void)request;
    return 0;
}

void CPUI_Output::updateCPLedSetNightMode(bool on)
{
    m_nightMode = on;
}

void CPUI_Output::refreshPanelLedState()
{
    initCPLedPartitions();
}

// Runs one state under the output mutex, which must be recursive because callers such as OnTimeOut
// and updateOpenTamperLed already hold it. Without shared memory the state still runs, with an
// all-zero situation.
int CPUI_Output::updateBeepAndLed(uint16_t state, bool forced)
{
    std::lock_guard<std::recursive_mutex> lock(CPUI_Output_Zep::outputMutex());
    if (state == kEnterTestMode && !m_testMode) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Entering test mode");
        m_testMode = true;
        // The bench's tests set LEDs of their own: each is written again.
        CPUI_Zep_BeepsLeds::BeepsLeds::getInstance().forgetWrittenLeds();
    } else if (state == kExitTestMode && m_testMode) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Exit test mode");
        m_testMode = false;
        CPUI_Zep_BeepsLeds::BeepsLeds::getInstance().forgetWrittenLeds();
    }
    // The mode is switched before this check. An unforced enter request therefore sets test mode
    // and is then skipped itself, while an exit request clears the mode first and goes on to run.
    if (m_testMode && !forced) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Skeep state 0x%02X during test mode", static_cast<unsigned>(state));
        return 0;
    }
    S_CPUI_StateChangeReqInfo request{};
    request.state = state;
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm != nullptr) {
        CPUI_SystemStateData_s &data = request.data;
        // Collects the zone picture afresh for every request, so a state is given the zones as
        // they are now and not as they were at the event that asked for it.
        for (uint32_t id = RFDETECTORS_GLOBAL_ID_OFFSET + 1; IS_RF_DETECTOR_GLOBAL_ID(id); ++id) {
            const Devices_s &device = shm->Devices[id];
            if (!learnedRow(device)) {
                continue;
            }
            // Unlearned rows were skipped above, so the loop ends at the first learned detector
            // beyond id 11. This also keeps the shifts by id - 1 small.
            if (id > kLastZone) {
                break;
            }
            // A fully bypassed zone adds no open, tamper or exit bit. The alarm check further down
            // does not look at the bypass.
            const bool bypassed = fullyBypassed(id);
            if (!bypassed) {
                if (IsMagnetOpen(id) || recentPulse(device, 1)) {
                    // Zone ids start at 1 and bits at 0: zone 3 sets bit 2, value 4. Its tamper
                    // bit lies kTamperBitOffset places higher in the same word.
                    data.zoneBits |= 1u << (id - 1);
                }
                if (device.status._isTampered != 0) {
                    data.zoneBits |= 1u << (id - 1 + kTamperBitOffset);
                }
            }
            const rfdetectors_tbl_t &detector = shm->detectors[device.localId];
            const bool magnet = detector.rfDetectors_magnetParams_magnet != 0;
            const bool shock = detector.rfDetectors_magnetParams_shock != 0;
            // A detector has two zone modes: zoneMode for the magnet and zoneMode2 for shock.
            // Shock alone uses the second, both use both, and a detector with neither falls back
            // to the first. The set drops a partition named by both modes.
            std::set<uint32_t> partitions;
            if (magnet || !shock) {
                partitionsOf(detector.zoneMode, partitions);
            }
            if (shock) {
                partitionsOf(detector.zoneMode2, partitions);
            }
            for (uint32_t p : partitions) {
                const uint32_t s = partitionState(shm, p);
                if (s == STATE_EXIT_TIME && !bypassed) {
                    data.exitZoneBits = static_cast<uint16_t>(data.exitZoneBits | (1u << (id - 1)));
                }
                if (s == STATE_ALARM) {
                    data.alarmFlag = 1;
                    data.alarmZone = static_cast<uint8_t>(id); // the zone in alarm, so its LED can show it
                }
            }
        }
        data.beepLevel = shm->sound.sound_beepLevel;
    }
    return executeNewState(request);
}

// Uses the same refreshers as later events, so the LEDs start from what shared memory holds. The
// partitions follow the tamper cascade, and arming a partition runs that cascade again.
void CPUI_Output::initialize()
{
    for (uint16_t s : {kTestLedOn, kTestLedOff, kOperational, kStatusOn, kMainPowerOn}) {
        updateBeepAndLed(s, false);
    }
    updateSDButtonLED();
    updateChimeButtonLed();
    updateOpenTamperLed();
    initCPLedPartitions();
    updateBeepAndLed(kSimErrorOn, false);
}

// Sends the off states first, then sets each armed partition again, so a partition no longer armed
// does not keep its old indication. The alarm check comes last so that it has the final word over
// the arm states.
void CPUI_Output::initCPLedPartitions()
{
    for (uint16_t s : {kUnset, kPerimeterArmOff, kAnnexArmStatusOff}) {
        updateBeepAndLed(s, false);
    }
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm != nullptr) {
        for (uint32_t p = 0; p < kPartitions; ++p) {
            if (partitionState(shm, p) == STATE_ARM) {
                updateCPLedToArm(p);
            }
        }
    }
    updateCPLedArmedAfterAlarm();
}

// Ends the zone display left from the exit time, shows the arm state, and then lets the tamper
// cascade decide the status again.
void CPUI_Output::updateCPLedToArm(uint32_t partition)
{
    for (uint16_t s : {kShowAnnexZonesOff, kShowPerimeterZonesOff, kShowPartitionZonesOff}) {
        updateBeepAndLed(s, false);
    }
    // Indexed by partition number, so the order must follow those numbers. initCPLedPartitions
    // passes numbers up to 7, and the bound below keeps 5 to 7 out of the table.
    static const uint16_t kArmed[] = {kArm, kDayArm, kNightArm, kPerimeterArmOn, kAnnexArmOn};
    if (partition < 5) {
        updateBeepAndLed(kArmed[partition], false);
    }
    updateBeepAndLed(kOperational, false);
    updateOpenTamperLed();
}

// The off states clear the status first; the cascade then turns a fault that still exists back on.
// Full arming shows its zones without an arm state here, while the other four partitions get both.
void CPUI_Output::updateCPLedToExitTime(uint32_t partition)
{
    for (uint16_t s : {kDisarmOff, kProgramModeOff, kOpenZoneOff, kSystemTamperOff, kPeripheralTamperOff}) {
        updateBeepAndLed(s, false);
    }
    updateOpenTamperLed();
    switch (partition) {
    case PARTITION_FULL:
        updateBeepAndLed(kShowPartitionZonesOn, false);
        break;
    case PARTITION_DAY:
        updateBeepAndLed(kDayArm, false);
        updateBeepAndLed(kShowPartitionZonesOn, false);
        break;
    case PARTITION_NIGHT:
        updateBeepAndLed(kNightArm, false);
        updateBeepAndLed(kShowPartitionZonesOn, false);
        break;
    case PARTITION_PERIMETER:
        updateBeepAndLed(kPerimeterArmOn, false);
        updateBeepAndLed(kShowPerimeterZonesOn, false);
        break;
    case PARTITION_ANNEX:
        updateBeepAndLed(kAnnexArmOn, false);
        updateBeepAndLed(kShowAnnexZonesOn, false);
        break;
    default:
        break;
    }
}

void CPUI_Output::updateCPLedToDisarm(uint32_t partition)
{
    switch (partition) {
    case PARTITION_DAY:
    case PARTITION_NIGHT:
        updateBeepAndLed(kUnset, false);
        updateBeepAndLed(kShowPartitionZonesOff, false);
        break;
    case PARTITION_PERIMETER:
        updateBeepAndLed(kPerimeterArmOff, false);
        updateBeepAndLed(kShowPartitionZonesOff, false);
        break;
    case PARTITION_ANNEX:
        updateBeepAndLed(kAnnexArmOff, false);
        updateBeepAndLed(kShowAnnexZonesOff, false);
        break;
    default:
        break;
    }
}

// A panic alarm does not request the alarm state; it starts the timer whose end sends kPanicOff.
// OnSecurityCallEnds can end that wait early.
void CPUI_Output::updateCPLedToAlarm(uint32_t partition)
{
    updateBeepAndLed(kOperational, false);
    if (partition == PARTITION_PANIC) {
        m_panicTimer.Start(static_cast<long>(m_panicMinutes) * 60000);
    } else {
        updateBeepAndLed(kAlarmOn, false);
    }
}

// The first partition in alarm, or armed after one, decides and ends the search. The alarm state
// is switched off only if there is none and no partition is in entry or exit time.
void CPUI_Output::updateCPLedArmedAfterAlarm()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    bool entryOrExit = false;
    for (uint32_t p = 0; p < kPartitions; ++p) {
        entryOrExit = entryOrExit || inEntryOrExit(shm, p);
    }
    for (uint32_t p = 0; p < kPartitions; ++p) {
        const partitioninfo_tbl_t &record = shm->controlPanelStatus.partitions[p];
        if (record.armedAfterAlarm != 0 || record.state == STATE_ALARM) {
            updateCPLedToAlarm(p);
            return;
        }
    }
    if (!entryOrExit) {
        updateBeepAndLed(kAlarmOff, false);
    }
}

// A stopped panic timer means there is no panic indication to end, so a call that ends at another
// time changes nothing.
void CPUI_Output::OnSecurityCallEnds()
{
    if (m_panicTimer.GetState() == CTIMER_RUNNING) {
        updateBeepAndLed(kPanicOff, false);
        m_panicTimer.Stop();
    }
}

// Status 0, 1 and 2 select states 27, 26 and 28; another value leaves the LED alone. On layouts
// other than plastic version 1 the shift by 89 gives 116, 115 and 117.
void CPUI_Output::updateSDButtonLED()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    const uint8_t status = shm->controlPanelStatus.callSDButtonStatus;
    uint16_t state = 0;
    switch (status) {
    case 0:
        state = kSdCallOff;
        break;
    case 1:
        state = kSdCallOn;
        break;
    case 2:
        state = kSdCallBlink;
        break;
    default:
        return;
    }
    vtldb_updateSDButtonStatus(status);
    // Plastic version 1 has the call key's own LED; the layouts in use (3
    // and 4) show the outgoing-call LED instead.
    updateBeepAndLed(shm->panelParameters.panel_config_plasticVersion == 1 ? state : static_cast<uint16_t>(state + 89),
                     false);
}

// Without shared memory the chime shows as off.
void CPUI_Output::updateChimeButtonLed()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    updateBeepAndLed(shm != nullptr && shm->controlPanelStatus.chimeButtonStatus == 1 ? kChimeOn : kChimeOff, false);
}

// Shows one status by priority: panel tamper, low or dead battery, device tamper, then open or
// pulsing zone. Each level sends its off state before the next is checked, and the first hit
// returns. With device 5 low on battery and device 2 open, the battery state is shown and the open
// zone is not examined.
void CPUI_Output::updateOpenTamperLed()
{
    // The output lock first, as the timer ticks that call this hold it.
    std::lock_guard<std::recursive_mutex> lock(CPUI_Output_Zep::outputMutex());
    // This mutex is not recursive, so a state run from here must not call back into this method on
    // the same thread.
    std::lock_guard<std::mutex> cascade(g_tamperLedMutex);
    updateBeepAndLed(kOperational, false);
    updateBeepAndLed(kShowOpenZones, false);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    // The panel itself is row 0, which is why the device loops below start at 1. Its tamper counts
    // only while the panel setting allows it.
    if (shm->panelParameters.panel_config_tamperFaultLed != 0 && shm->Devices[0].status._isTampered != 0) {
        logStatusSwitch("Switch status to red because CP is tampered");
        updateBeepAndLed(kSystemTamperOn, false);
        return;
    }
    updateBeepAndLed(kSystemTamperOff, false);
    if (shm->panelParameters.panel_config_enableLowBatteryLed != 0) {
        for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
            const Devices_s &d = shm->Devices[id];
            const bool detector = IS_RF_DETECTOR_GLOBAL_ID(id);
            const bool siren = IS_SIREN_GLOBAL_ID(id);
            // Apart from detectors and sirens, battery status is watched only for this type with
            // software version 3 or lower.
            const bool oldLq5 = d.deviceType == RF_API_DEV_TYPE_LQ5 && d.constData.CD_softwareVersion <= 3;
            if (!(detector || siren || oldLq5) || !learnedRow(d) || fullyBypassed(id)) {
                continue;
            }
            if (d.status._lowBat != 0 || d.status._eventDeadBat != 0) {
                logStatusSwitch("Switch status to red because device glob %d is %s battery", static_cast<int>(id),
                                d.status._eventDeadBat != 0 ? "dead" : "low");
                updateBeepAndLed(kLowBatteryOn, false);
                return;
            }
        }
    }
    updateBeepAndLed(kLowBatteryOff, false);
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s &d = shm->Devices[id];
        // Three device types never turn the status red for a tamper, though they still take part
        // in the open and pulse check below.
        if (!learnedRow(d) || d.status._isTampered == 0 || fullyBypassed(id) || d.deviceType == RF_API_DEV_TYPE_CVO ||
            d.deviceType == RF_API_DEV_TYPE_JY2 || d.deviceType == RF_API_DEV_TYPE_JY5) {
            continue;
        }
        logStatusSwitch("Switch status to red because device glob %d is tempered", static_cast<int>(id));
        updateBeepAndLed(kPeripheralTamperOn, false);
        return;
    }
    updateBeepAndLed(kPeripheralTamperOff, false);
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s &d = shm->Devices[id];
        if (!learnedRow(d) || fullyBypassed(id)) {
            continue;
        }
        const bool open = IsMagnetOpen(id);
        // The age is in whole seconds, so a pulse counts at age 0 or 1. This matches recentPulse
        // with 1 second, which sets the zone bits.
        if (open || (d.status._ledPulseDetectionTime != 0 && board_time() - d.status._ledPulseDetectionTime < 2)) {
            logStatusSwitch("Switch status to orange because device glob %d is %s", static_cast<int>(id),
                            open ? "open" : "shocked/pulse");
            updateBeepAndLed(kOpenZoneOn, false);
            return;
        }
    }
    updateBeepAndLed(kOpenZoneOff, false);
    // Reached only when no level has a hit. Clearing the line lets the same fault be logged again
    // when it returns.
    g_lastStatusLine.clear();
}

void CPUI_Output::requestOpenTamperRefresh()
{
    m_refreshes.request();
}

// Refreshes at once to show the pulse, and again after 2 seconds, when it is too old to count and
// the LED can go back.
void CPUI_Output::updatePulseLed()
{
    updateOpenTamperLed();
    m_pulseTimer.Start(kPulseMs);
}

// A failed write to the configuration is only logged; the LEDs are refreshed in both cases.
void CPUI_Output::updateGsmLed(bool on)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "FRONTD SET GSM LED MODE > %d", on ? 1 : 0);
    if (vtldb_ModifyGsmLed(on ? 1 : 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FAILED TO UPDATE PANEL CONFIG DB");
    }
    refreshPanelLedState();
}

// Starts the beeps for an exit or entry delay. A partition in exit time uses exitSeconds;
// otherwise the entry delay comes from shared memory, with a separate value for day, night and
// annex.
void CPUI_Output::startNXPEEBeeps(uint32_t partition, int exitSeconds)
{
    std::lock_guard<std::recursive_mutex> lock(CPUI_Output_Zep::outputMutex());
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    if (shm->sound.sound_entryExitBeepsInPanel == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Entry/Exit beeps in the panel are disabled");
        return;
    }
    // Zero means that no countdown runs. A second call keeps the end already set: with a 30-second
    // exit, a call after 10 seconds leaves 20, not a new 30.
    if (m_countdownEnd == 0) {
        const time_t now = board_time();
        if (partition < kPartitions && partitionState(shm, partition) == STATE_EXIT_TIME) {
            m_countdownEnd = now + exitSeconds;
        } else if (partition == PARTITION_DAY || partition == PARTITION_NIGHT || partition == PARTITION_ANNEX) {
            m_countdownEnd = now + shm->timerDelay.timerDelay_partArmEntryTimer;
        } else {
            m_countdownEnd = now + shm->timerDelay.timerDelay_entryTimer;
        }
    }
    m_countdownTimer.Start(1);
}

// Gives three beeps 500 ms apart, the first almost at once. OnTimeOut checks m_countdownEnd first,
// so during a countdown its ticks stay countdown beeps.
void CPUI_Output::startNXPGoodBeeps()
{
    std::lock_guard<std::recursive_mutex> lock(CPUI_Output_Zep::outputMutex());
    m_goodBeepsLeft = 3;
    m_countdownTimer.Start(1);
}

// Unless always is set, the beeps go on while a partition up to the annex is still in entry or
// exit time. Without shared memory that cannot be checked, and they stop.
void CPUI_Output::stopNXPSoundLoop(bool always)
{
    std::lock_guard<std::recursive_mutex> lock(CPUI_Output_Zep::outputMutex());
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (!always && shm != nullptr) {
        for (uint32_t p = 0; p <= PARTITION_ANNEX; ++p) {
            if (inEntryOrExit(shm, p)) {
                return;
            }
        }
    }
    // Both kinds of beep share this timer, so both counters are cleared. An old m_countdownEnd
    // would make the next countdown keep its past end and would hold back the good beeps.
    m_countdownTimer.Stop();
    m_countdownEnd = 0;
    m_goodBeepsLeft = 0;
}

// Switching off only clears the wish; the thread notices after its current beep and pause.
void CPUI_Output::loopAlarm(bool on)
{
    m_alarmLoopWanted = on;
    bool idle = false;
    // The exchange lets one caller start the thread. If the loop is switched off and on again
    // during a pause, the same thread simply carries on.
    if (on && m_alarmLoopRunning.compare_exchange_strong(idle, true)) {
        std::thread([this] {
            while (m_alarmLoopWanted) {
                updateBeepAndLed(kLongBeep, false);
                std::this_thread::sleep_for(kAlarmLoopPause);
            }
            m_alarmLoopRunning = false;
        }).detach();
    }
}

// Handles the ticks of all three timers. The pulse and panic timers each do one job and return;
// what is left belongs to the countdown timer.
void CPUI_Output::OnTimeOut(void *timerId)
{
    std::lock_guard<std::recursive_mutex> lock(CPUI_Output_Zep::outputMutex());
    if (timerId == m_pulseTimer.GetTimerId()) {
        updateOpenTamperLed();
        return;
    }
    if (timerId == m_panicTimer.GetTimerId()) {
        updateBeepAndLed(kPanicOff, false);
        return;
    }
    if (m_countdownEnd == 0) {
        // The counter runs 3, 2, 1: the first two ticks start the next one and the third stops the
        // loop. The beep follows the stop and still sounds, which makes three.
        if (m_goodBeepsLeft > 1) {
            --m_goodBeepsLeft;
            m_countdownTimer.Start(500);
        } else {
            stopNXPSoundLoop(false);
        }
        updateBeepAndLed(kGoodBeep, false);
        return;
    }
    // Beeps once a second while more than 10 seconds are left, then twice a second. For a
    // 30-second delay the ticks at 30 down to 11 are a second apart. At 0 no further tick is
    // started, and this beep is the last.
    const time_t left = m_countdownEnd - board_time();
    if (left > 10) {
        m_countdownTimer.Start(1000);
    } else if (left <= 0) {
        stopNXPSoundLoop(false);
    } else {
        m_countdownTimer.Start(500);
    }
    updateBeepAndLed(kSwitchBeep, false);
}
