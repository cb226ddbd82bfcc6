/*
 * Turns state requests into light and sound by looking up a State object for the id and running
 * it, and answers queries about the LEDs. A request first passes the power-save logic, which may
 * consume it or wake the panel, and then the check for repeats. A periodic timer puts a woken
 * panel back to sleep once no partition and no voice call needs it. Requests, timer ticks and
 * registrations share one recursive lock, because they work on the same state map and sleep state.
 */
#include "CPUI_Output.h"
#include "CPUI_Zep_Catalogue.h"
#include "audiocodec.h"
#include "db_PanelConfig.h"
#include "logging_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_strings.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace CPUI_Zep_BeepsLeds;

// The map lives on the heap and is never freed, so a thread still running at exit does not meet a
// destroyed map.
std::unordered_map<int, State *> &CPUI_Output_Zep::m_States = *new std::unordered_map<int, State *>();
// 0 means no power saving, 1 asleep, and 2 awake for a limited time under m_psmTimer.
std::atomic<int> CPUI_Output_Zep::m_psmState{0};
CTimer<State> *CPUI_Output_Zep::m_currStateTimer = nullptr;
uint16_t CPUI_Output_Zep::m_groupStateEchoNumbers = 0;
uint16_t CPUI_Output_Zep::m_groupStateFullDuplexCall = 0;
std::atomic<bool> CPUI_Output_Zep::m_audioTestRunning{false};

// Keyed by the id used in LED queries. A second value of -1 marks a single LED; ids 22, 28 and 29
// have two halves, so 28 reads driver LEDs 21 and 20.
const std::unordered_map<int, std::pair<int, int>> CPUI_Output_Zep::g_QPMid2ZEP_LedId = {
    {0, {9, -1}},   {1, {5, -1}},   {2, {6, -1}},   {3, {7, -1}},   {4, {8, -1}},   {8, {4, -1}},
    {9, {3, -1}},   {10, {2, -1}},  {11, {1, -1}},  {12, {0, -1}},  {16, {17, -1}}, {17, {16, -1}},
    {18, {19, -1}}, {19, {18, -1}}, {20, {12, -1}}, {21, {13, -1}}, {22, {24, 25}}, {24, {10, -1}},
    {25, {11, -1}}, {26, {14, -1}}, {27, {15, -1}}, {28, {21, 20}}, {29, {23, 22}},
};

namespace {

constexpr int kPowerSaveLedOn = 2;
constexpr int kPowerSaveLedOff = 3;
constexpr int kOperationalState = 12;
constexpr int kBadBeep = 99;
constexpr uint16_t kNightModeOn = 252;
constexpr uint16_t kNightModeOff = 253;
constexpr long kWakeMs = 10000;
constexpr int kZepPartitions = 8;
// Indexed directly with an eStatus, so the values of that enum must stay within 0 to 3.
constexpr uint8_t kStatusToQpm[4] = {0, 0, 1, 2};
constexpr uint8_t kReplyHead[5] = {0x00, 0x03, 0x02, 0x00, 0x00};
constexpr size_t kStatusTextField = 34;
constexpr uint32_t kVoiceIdleMode = 16;
// The order of the all-LEDs reply.
constexpr int kAllLedsOrder[] = {0, 12, 11, 10, 9, 8, 1, 2, 3, 4, 29, 24, 25, 16, 17, 28, 19, 18, 22, 20, 21, 26, 27};

bool mirelInstallation()
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    return shm != nullptr && shm->controlPanelMirelParams.panelinstalledasmirel != 0;
}

// These ids are still shown, but they neither wake a sleeping panel nor prolong its waking time.
bool wakesNothing(int id)
{
    switch (id) {
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
    case 47:
    case 81:
        return true;
    default:
        return false;
    }
}

void reply(const std::vector<uint8_t> &text)
{
    std::vector<uint8_t> payload(std::begin(kReplyHead), std::end(kReplyHead));
    payload.insert(payload.end(), text.begin(), text.end());
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SERIALD), static_cast<int>(payload.size()), "MDL_VTL", 0,
                            TOPIC_SERIALD, payload.data());
}

struct YodLed {
    eStatus status;
    eLedColor colour;
    bool lit;
};

// Status (the larger of the halves), colour (3 when both halves have one)
// and whether it is lit now, of one Yod LED.
YodLed yodLed(const std::pair<int, int> &leds, bool sumColours)
{
    BeepsLeds &driver = BeepsLeds::getInstance();
    const LedState first = driver.get(static_cast<E_ZEP_LED_t>(leds.first));
    // Stands for the missing half of a single LED: without colour and unlit, it leaves both to the
    // first half.
    LedState second{false, E_LED_NO_COLOR, E_LED_OFF};
    if (leds.second >= 0) {
        second = driver.get(static_cast<E_ZEP_LED_t>(leds.second));
    }
    YodLed out{std::max(first.status, second.status), E_LED_NO_COLOR, first.lit || second.lit};
    if (out.status != E_LED_OFF) {
        if (first.color != E_LED_NO_COLOR && second.color != E_LED_NO_COLOR) {
            out.colour = E_LED_YELLOW;
        } else {
            // At most one half has a colour here, so either way of combining them is about that
            // one colour.
            out.colour = static_cast<eLedColor>(
                sumColours ? first.color + second.color : (first.color != E_LED_NO_COLOR ? first.color : second.color));
        }
    }
    return out;
}

} // namespace

// Recursive because executeNewState holds it while calling handleUIinPowerSaveMode, which locks it
// again.
std::recursive_mutex &CPUI_Output_Zep::outputMutex()
{
    static std::recursive_mutex *mutex = new std::recursive_mutex(); // never destroyed: timer threads at exit
    return *mutex;
}

// The map takes ownership: a replaced state is deleted here, so callers must pass a heap object
// and not free it.
void CPUI_Output_Zep::registerState(State *state)
{
    std::lock_guard<std::recursive_mutex> lock(outputMutex());
    State *&slot = m_States[state->id()];
    if (slot != nullptr && slot != state) {
        // A state registered again (a test's own) replaces the first one.
        if (m_currStateTimer != nullptr && m_currStateTimer->GetHandler() == slot) {
            // The timer's handler is the old state, so the timer has to go before the state is
            // deleted.
            slot->m_timerRetired = true;
            delete m_currStateTimer;
            m_currStateTimer = nullptr;
        }
        delete slot;
    }
    slot = state;
}

CPUI_Output_Zep::CPUI_Output_Zep() : m_psmTimer(this)
{
    // Periodic, so that a tick on which OnTimeOut refuses to sleep is followed by another try.
    m_psmTimer.SetTimerType(PERIODIC);
    CODEC_openPCM();
    BeepsLeds::getInstance().startAudio();
    registerCatalogue();
}

CPUI_Output_Zep::~CPUI_Output_Zep()
{
    m_psmTimer.Stop();
    CODEC_abortPCM();
    CODEC_closePCM();
}

// Repeats a state with its own last data, bypassing the duplicate check and leaving m_lastState
// alone. Callers hold the output lock.
void CPUI_Output_Zep::runStateAgain(int id)
{
    auto it = m_States.find(id);
    if (it != m_States.end()) {
        const CPUI_SystemStateData_s data = it->second->systemData();
        it->second->execute(data);
    }
}

int CPUI_Output_Zep::executeNewState(const S_CPUI_StateChangeReqInfo &request)
{
    std::lock_guard<std::recursive_mutex> lock(outputMutex());
    const int id = request.state;
    if (id == kBadBeep) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Execute CPUI_BAD_BEEP_STATE");
    }
    auto it = m_States.find(id);
    // The lookup comes before the power-save step, so even ids 2 and 3 need a registered state to
    // have their effect.
    if (it == m_States.end()) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "State 0x%02x is not implemented", static_cast<unsigned>(id));
        return 0;
    }
    // Must precede the duplicate check: a repeated state is not drawn again, yet it still wakes
    // the panel and restarts its waking time.
    if (handleUIinPowerSaveMode(id)) {
        return 0;
    }
    State *state = it->second;
    if (!state->isBeepState() && state == m_lastState) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Skip duplicate state 0x%02x", static_cast<unsigned>(id));
        return 0;
    }
    // Beeps are remembered too, so a state requested before and again after a beep runs both
    // times.
    m_lastState = state;
    state->execute(request.data);
    return 0;
}

// Returns true when the id was only a power-save command and nothing is left to execute.
bool CPUI_Output_Zep::handleUIinPowerSaveMode(int id)
{
    std::lock_guard<std::recursive_mutex> lock(outputMutex());
    if (id == kPowerSaveLedOn) {
        if (mirelInstallation() && m_psmState == 2) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CP UI goes back to sleep");
            m_psmState = 1;
            runStateAgain(kOperationalState);
            if (m_psmTimer.GetState() == CTIMER_RUNNING) {
                m_psmTimer.Pause();
            }
        } else {
            m_psmState = 1;
        }
        return true;
    }
    if (id == kPowerSaveLedOff) {
        if (m_psmState == 2) {
            m_psmTimer.Stop();
        }
        m_psmState = 0;
        return true;
    }
    // A Mirel installation goes on even from 0, so it falls asleep by the timer without ever
    // receiving id 2.
    if (m_psmState == 0 && !mirelInstallation()) {
        return false;
    }
    auto it = m_States.find(id);
    if ((it != m_States.end() && it->second->isTransient()) || wakesNothing(id)) {
        return false;
    }
    // Only the first event of a waking period redraws the operational state; later ones just renew
    // the time.
    if (m_psmTimer.GetState() != CTIMER_RUNNING) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CP UI in PSM : wake up for %d sec", static_cast<int>(kWakeMs / 1000));
        m_psmState = 2;
        runStateAgain(kOperationalState);
    }
    m_psmTimer.Start(kWakeMs);
    return false;
}

void CPUI_Output_Zep::OnTimeOut(void *timerId)
{
    (void)timerId;
    std::lock_guard<std::recursive_mutex> lock(outputMutex());
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return;
    }
    for (uint32_t p = 0; p < kZepPartitions; ++p) {
        const uint32_t s = shm->controlPanelStatus.partitions[p].state;
        // An entry or exit delay or an alarm in one partition keeps the panel awake until a later
        // tick.
        if (s == STATE_ENTRY_TIME || s == STATE_EXIT_TIME || s == STATE_ALARM) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The CP UI can't go to sleep yet because %s is state %s",
                       stringFromSec_partition(p), stringFromSec_state(s));
            return;
        }
    }
    const uint32_t voice = shm->noDBParameters._voiceOperationMode;
    if (voice == kVoiceIdleMode) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CP UI goes back to sleep");
        m_psmState = 1;
        runStateAgain(kOperationalState);
        // Ends the ticks during sleep and leaves the timer not running, which is how the next
        // event knows it must wake the panel.
        m_psmTimer.Pause();
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The CP UI can't go to sleep because voice curr_operating_mode is (%d)",
               static_cast<int>(voice));
}

void CPUI_Output_Zep::updateCPLedSetNightMode(bool on)
{
    m_nightMode = on;
    updateBeepAndLed(on ? kNightModeOn : kNightModeOff, false);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Switch %s the night mode", on ? "ON" : "OFF");
}

void CPUI_Output_Zep::refreshPanelLedState()
{
    initCPLedPartitions();
}

void CPUI_Output_Zep::getLedStatus(const char *text)
{
    const int yod = static_cast<int>(vtlutils_StringToNum(text, 2, 16));
    auto it = g_QPMid2ZEP_LedId.find(yod);
    if (it == g_QPMid2ZEP_LedId.end()) {
        // An unknown id gets no reply at all.
        return;
    }
    const YodLed led = yodLed(it->second, false);
    // The colour is 0 in the dark phase of a blink, in night mode and asleep, while the status is
    // still reported.
    const bool lit = led.lit && !m_nightMode && m_psmState != 1;
    char line[64];
    std::snprintf(line, sizeof line, "\xAFGET LED STATUS:%02X,%02X,%02X;\r\n", yod, lit ? led.colour : 0,
                  kStatusToQpm[led.status]);
    std::vector<uint8_t> field(kStatusTextField, 0);
    // The line takes 27 bytes, so the 34-byte field ends in 7 zeros; the limit of 33 keeps at
    // least one.
    std::memcpy(field.data(), line, std::min(std::strlen(line), kStatusTextField - 1));
    reply(field);
}

void CPUI_Output_Zep::getAllLedStatus()
{
    std::string digits(64, '0');
    for (int yod : kAllLedsOrder) {
        const YodLed led = yodLed(g_QPMid2ZEP_LedId.at(yod), true);
        // The id fixes the position, whatever the order of the loop: id 29 fills digits 58 and 59.
        // Ids without an LED keep their zeros. Unlike getLedStatus, this ignores night mode, sleep
        // and blink phase.
        digits[2 * yod] = static_cast<char>('0' + led.colour);
        digits[2 * yod + 1] = static_cast<char>('0' + kStatusToQpm[led.status]);
    }
    const std::string text = std::string("\xAF") + "GET ALL LED STATUS:" + digits + ";\r\n";
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    reply(bytes);
}
