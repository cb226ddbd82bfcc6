// frontd's output: the facade that turns indication requests, partition
// changes and LED events into requests for indication states (with the
// panel situation of the moment), and the Zep output that runs them, keeps
// the registry of states, puts the panel to sleep and answers the service
// tools' LED questions.
#ifndef CPUI_OUTPUT_H
#define CPUI_OUTPUT_H

#include "CPUI_Zep_State.h"
#include "program_merged.h"
#include "utils_ctimer_vtl.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>

struct shared_memory_s;

#pragma pack(push, 1)
/* One indication request: the state id and the panel situation. */
struct S_CPUI_StateChangeReqInfo {
    uint16_t state;
    CPUI_Zep_BeepsLeds::CPUI_SystemStateData_s data;
};
#pragma pack(pop)
static_assert(sizeof(S_CPUI_StateChangeReqInfo) == 11, "a state request is 11 bytes");

class CPUI_Output {
  public:
    CPUI_Output();
    virtual ~CPUI_Output();
    CPUI_Output(const CPUI_Output &) = delete;
    CPUI_Output &operator=(const CPUI_Output &) = delete;

    virtual int executeNewState(const S_CPUI_StateChangeReqInfo &request);
    virtual void updateCPLedSetNightMode(bool on);
    virtual void refreshPanelLedState();

    /* Builds the request for one state and runs it; forced: from the test
     * and service senders. */
    int updateBeepAndLed(uint16_t state, bool forced);
    void initialize();
    void initCPLedPartitions();
    void updateCPLedToArm(uint32_t partition);
    void updateCPLedToExitTime(uint32_t partition);
    void updateCPLedToDisarm(uint32_t partition);
    void updateCPLedToAlarm(uint32_t partition);
    void updateCPLedArmedAfterAlarm();
    void OnSecurityCallEnds();
    void updateSDButtonLED();
    void updateChimeButtonLed();
    void updateOpenTamperLed();
    /* updateOpenTamperLed for a refresh asked from outside (periphd asks for
     * one at every opening and closing): the first after a quiet spell runs
     * at once; those that follow within kRefreshMergeMs are pending
     * together and merged into one run at the end of the spell. */
    void requestOpenTamperRefresh();
    static constexpr int kRefreshMergeMs = 50;
    void updatePulseLed();
    void updateGsmLed(bool on);
    void startNXPEEBeeps(uint32_t partition, int exitSeconds);
    void startNXPGoodBeeps();
    void stopNXPSoundLoop(bool always);
    void loopAlarm(bool on);
    void OnTimeOut(void *timerId);

    bool testMode() const { return m_testMode; }
    bool alarmLoopRunning() const { return m_alarmLoopRunning; }
    CTimer<CPUI_Output> &countdownTimer() { return m_countdownTimer; }
    CTimer<CPUI_Output> &pulseTimer() { return m_pulseTimer; }
    CTimer<CPUI_Output> &panicTimer() { return m_panicTimer; }
    time_t countdownEnd() const { return m_countdownEnd; }

    static const shared_memory_s *m_shmem;
    /* Night mode: every LED stays dark (their status is kept). */
    static std::atomic<bool> m_nightMode;

  protected:
    CTimer<CPUI_Output> m_countdownTimer;
    CTimer<CPUI_Output> m_pulseTimer;
    time_t m_countdownEnd = 0;
    uint64_t m_goodBeepsLeft = 0;
    std::atomic<bool> m_alarmLoopRunning{false};
    std::atomic<bool> m_alarmLoopWanted{false};
    int m_panicMinutes = 10;
    CTimer<CPUI_Output> m_panicTimer;
    bool m_testMode = false;

  private:
    program::MergedRuns m_refreshes{std::chrono::milliseconds(kRefreshMergeMs), [this] { updateOpenTamperLed(); }};
};

class CPUI_Output_Zep : public CPUI_Output {
  public:
    CPUI_Output_Zep();
    ~CPUI_Output_Zep() override;

    int executeNewState(const S_CPUI_StateChangeReqInfo &request) override;
    void updateCPLedSetNightMode(bool on) override;
    void refreshPanelLedState() override;
    /* The power-save filter: true when the request is used up. */
    bool handleUIinPowerSaveMode(int id);
    /* The service tools' LED questions, answered on "Process/SERIALD". */
    void getLedStatus(const char *text);
    void getAllLedStatus();
    /* The power-save tick. */
    void OnTimeOut(void *timerId);
    CTimer<CPUI_Output_Zep> &powerSaveTimer() { return m_psmTimer; }

    /* The bench's audio test: tone 1 to 4 plays a test tone and records two
     * seconds of the microphone (with a WAV copy), tone 0 plays the last
     * recording; progress goes to the microcontroller as text lines. Runs
     * on a thread of its own, one test at a time. */
    static void audioTest(uint8_t tone);

    /* Registers a state under its id (the registry owns it). */
    static void registerState(CPUI_Zep_BeepsLeds::State *state);
    /* Serialises every state run, the state ends and the facade's fields. */
    static std::recursive_mutex &outputMutex();

    /* Never destroyed: the states live as long as the process. */
    static std::unordered_map<int, CPUI_Zep_BeepsLeds::State *> &m_States;
    /* Power-save state: 0 normal, 1 asleep (LEDs dark), 2 woken. */
    static std::atomic<int> m_psmState;
    static CTimer<CPUI_Zep_BeepsLeds::State> *m_currStateTimer;
    static uint16_t m_groupStateEchoNumbers;
    static uint16_t m_groupStateFullDuplexCall;
    /* An audio test runs. */
    static std::atomic<bool> m_audioTestRunning;
    /* The LEDs of the emulated Yod panel on the Zep panel (a second LED for
     * the two-colour pairs). */
    static const std::unordered_map<int, std::pair<int, int>> g_QPMid2ZEP_LedId;

  private:
    void runStateAgain(int id);

    CPUI_Zep_BeepsLeds::State *m_lastState = nullptr;
    CTimer<CPUI_Output_Zep> m_psmTimer;
};

#endif
