// frontd's output, run by hand (not a test): the CPU that the blink tick
// and a sounding siren's tick cost, and the time from a beep state's
// request to the start of its sound on the audio thread (the keypad's key
// press comes before that request). Best in the optimised build.
//
//   build/bench/frontd/frontd_tick_bench [seconds, 10]
#include "CPUI_Output.h"
#include "CPUI_Zep_ISiren.h"
#include "FixtureDatabase.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "audiocodec_testing.h"
#include "board_seams.h"
#include "periphd_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_reflection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace CPUI_Zep_BeepsLeds;

namespace {

// Measures CPU cost and latency against a temporary board and a fixture database. The shared area
// is built first, then the output object is started, and three measurements follow in turn:
// blinking LEDs, the sounding security siren, and one hundred beep requests. The CPU reading is
// taken before and after each of the first two; it covers user and system time of the whole
// process, so work done on the output's own threads is included.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The id 98 ties this state to the updateBeepAndLed calls in main. The beep list is filled before
// the base class's ledActions runs.
class BeepState : public State {
  public:
    BeepState() : State(98, "CPUI_GOOD_BEEP_STATE", 0, true) {}
    void ledActions() override
    {
        m_beeps = {E_CPUI_GOOD_BEEP};
        State::ledActions();
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Text that atoi cannot read gives 0, which is raised to 1, so the divisions by seconds below
    // never divide by zero.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    paneltest::TempBoardRoot board;
    paneltest::makeFixtureDatabase(board);
    if (vtldb_initSharedMemory(0) != 0) {
        std::fprintf(stderr, "no shared area\n");
        return 1;
    }
    vtldb_reflectPanelDBTablesOnShmem();
    shared_memory_s *shm = getSharedMemoryWritable();
    for (auto &p : shm->controlPanelStatus.partitions) {
        p.state = STATE_DISARM;
    }
    shm->noDBParameters._voiceOperationMode = kVoiceIdle;
    shm->sound.sound_internalSirenSoundLevel = 5;
    shm->sound.sound_sirenDuration = 255;
    board.writeFile(std::string(kBeepsFolder) + "SIREN_SECURITY.pcm", "");
    board.writeFile(std::string(kBeepsFolder) + "GOOD_BEEP.pcm", "");

    CPUI_Output_Zep output; // starts the audio thread
    BeepsLeds &leds = BeepsLeds::getInstance();

    double before = cpuSeconds();
    for (int led = 0; led < E_ZEP_LED_COUNT; ++led) {
        leds.set(static_cast<E_ZEP_LED_t>(led), led % 2 == 0 ? E_LED_BLINK : E_LED_LONG_BLINK);
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Read before the LEDs are switched off, so those calls stay out of the figure. At 4 ticks a
    // second, a run of 10 seconds divides the cost by 40.
    const double blinkCpu = cpuSeconds() - before;
    for (int led = 0; led < E_ZEP_LED_COUNT; ++led) {
        leds.set(static_cast<E_ZEP_LED_t>(led), E_LED_OFF);
    }
    std::printf("blink, 26 LEDs: %.1f us of CPU per 250 ms tick (%d s)\n", blinkCpu * 1e6 / (seconds * 4.0), seconds);

    // The start and stop calls fall inside this measurement; 10 seconds at 490 ms are about 20.4
    // ticks.
    before = cpuSeconds();
    CPUI_Zep_ISiren::InternalSirens::getInstance().security().handleISirenAlarm(SIREN_COMMAND_START, false);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    CPUI_Zep_ISiren::InternalSirens::getInstance().security().handleISirenAlarm(SIREN_COMMAND_STOP, false);
    const double sirenCpu = cpuSeconds() - before;
    std::printf("security siren: %.1f us of CPU per 490 ms tick, sound queued and played (%d s)\n",
                sirenCpu * 1e6 / (seconds * 1000.0 / 490.0), seconds);

    CPUI_Output_Zep::registerState(new BeepState());
    std::vector<double> latencies;
    for (int i = 0; i < 100; ++i) {
        // Emptied before the clock starts, because a play left from the previous round would end
        // the wait at once.
        audiocodec::clear();
        const auto start = std::chrono::steady_clock::now();
        output.updateBeepAndLed(98, false);
        while (audiocodec::plays().empty()) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("beep request to sound: p50 %.3f ms, p99 %.3f ms, max %.3f ms (100 requests)\n",
                latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100], latencies.back());
    // _Exit is not required to flush stdio, so the results could be lost without this call.
    std::fflush(stdout);
    paneltest::ExitCleanup::runAll(); // the board: no destructor runs below
    std::_Exit(0);                    // the audio thread never ends
}
