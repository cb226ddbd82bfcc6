// The output facade with a recording output in place of the Zep output:
// the requests it makes, the panel situation it adds, its countdown, panic
// and alarm-loop timing on board time that stands nearly still.
#include "CPUI_Output.h"
#include "FixtureDatabase.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_seams.h"
#include "board_time.h"
#include "db.h"
#include "db_DeviceLearning.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtllog_capture.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

class Recorder : public CPUI_Output {
  public:
    int executeNewState(const S_CPUI_StateChangeReqInfo &request) override
    {
        std::lock_guard<std::mutex> lock(m);
        requests.push_back(request);
        times.push_back(board_monotonicMs());
        return 0;
    }
    std::vector<uint16_t> ids()
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<uint16_t> out;
        for (const auto &r : requests) {
            out.push_back(r.state);
        }
        return out;
    }
    size_t count(uint16_t id)
    {
        const std::vector<uint16_t> all = ids();
        return static_cast<size_t>(std::count(all.begin(), all.end(), id));
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m);
        requests.clear();
        times.clear();
    }
    std::mutex m;
    std::vector<S_CPUI_StateChangeReqInfo> requests;
    std::vector<uint64_t> times;
};

class Facade : public ::testing::Test {
  protected:
    void SetUp() override
    {
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        vtldb_reflectPanelDBTablesOnShmem();
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        for (auto &p : shm->controlPanelStatus.partitions) {
            p.state = STATE_DISARM;
            p.armedAfterAlarm = 0;
        }
        shm->sound.sound_entryExitBeepsInPanel = 1;
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_EQ(board_timeSetRate(0.001), 0);
    }
    void TearDown() override { db_cleanup(); }

    paneltest::TempBoardRoot board;
    shared_memory_s *shm = nullptr;
};

TEST_F(Facade, AnExitCountdownTicksEverySecondThenEveryHalfSecond)
{
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_EXIT_TIME;
    Recorder out;
    out.startNXPEEBeeps(PARTITION_FULL, 30);
    // Each step of board time fires the re-armed timer once.
    uint64_t step = 1;
    for (int i = 0; i < 80; ++i) {
        const size_t before = out.count(96);
        ASSERT_EQ(board_timeAdvance(step), 0);
        if (!paneltest::waitUntil([&] { return out.count(96) > before; }, std::chrono::seconds(2))) {
            break; // no tick came: the countdown is over
        }
        step = static_cast<uint64_t>(out.countdownTimer().GetInterval());
    }
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < out.times.size(); ++i) {
        gaps.push_back(out.times[i] - out.times[i - 1]);
    }
    ASSERT_GE(gaps.size(), 20u);
    const uint64_t span = out.times.back() - out.times.front();
    EXPECT_GE(span, 29000u);
    EXPECT_LE(span, 31500u);
    // One-second ticks while more than 10 s remain, then half seconds (board
    // time still creeps a little with real time: a few ms of slack).
    auto near = [](uint64_t gap, uint64_t ms) { return gap >= ms && gap <= ms + 20; };
    const auto firstHalf = std::find_if(gaps.begin(), gaps.end(), [&](uint64_t g) { return near(g, 500); });
    ASSERT_NE(firstHalf, gaps.end());
    EXPECT_TRUE(std::all_of(gaps.begin(), firstHalf, [&](uint64_t g) { return near(g, 1000); }));
    EXPECT_TRUE(std::all_of(firstHalf, gaps.end(), [&](uint64_t g) { return near(g, 500); }));
    EXPECT_NEAR(static_cast<double>(gaps.end() - firstHalf), 20.0, 2.0);
    EXPECT_EQ(out.ids(), std::vector<uint16_t>(out.ids().size(), 96));
}

TEST_F(Facade, EntryDelaysPanicTestModeAndTheAlarmLoop)
{
    Recorder out;
    shm->timerDelay.timerDelay_partArmEntryTimer = 15;
    shm->timerDelay.timerDelay_entryTimer = 45;
    out.startNXPEEBeeps(PARTITION_DAY, 0);
    EXPECT_EQ(out.countdownEnd() - board_time(), 15);
    out.startNXPEEBeeps(PARTITION_FULL, 0); // a countdown runs: its end stays
    EXPECT_EQ(out.countdownEnd() - board_time(), 15);
    out.stopNXPSoundLoop(true);
    out.startNXPEEBeeps(PARTITION_FULL, 0);
    EXPECT_EQ(out.countdownEnd() - board_time(), 45);
    out.stopNXPSoundLoop(true);

    // A panic alarm: no alarm indication; the panic ends after 10 minutes or with the call.
    out.clear();
    out.updateCPLedToAlarm(PARTITION_PANIC);
    EXPECT_EQ(out.ids(), (std::vector<uint16_t>{12}));
    EXPECT_EQ(out.panicTimer().GetInterval(), 600000);
    ASSERT_EQ(board_timeAdvance(600000), 0);
    EXPECT_TRUE(paneltest::waitUntil([&] { return out.count(50) == 1; }));
    out.updateCPLedToAlarm(PARTITION_PANIC);
    out.OnSecurityCallEnds();
    EXPECT_EQ(out.count(50), 2u);
    EXPECT_EQ(out.panicTimer().GetState(), CTIMER_STOPPED);
    out.clear();
    out.updateCPLedToAlarm(PARTITION_FULL);
    EXPECT_EQ(out.ids(), (std::vector<uint16_t>{12, 70}));

    // The call button's LED: plastic version 1 has its own; the layouts in
    // use (3 and 4) show the outgoing-call LED, id + 89.
    out.clear();
    shm->controlPanelStatus.callSDButtonStatus = 1;
    shm->panelParameters.panel_config_plasticVersion = 3;
    out.updateSDButtonLED();
    shm->panelParameters.panel_config_plasticVersion = 1;
    shm->controlPanelStatus.callSDButtonStatus = 2;
    out.updateSDButtonLED();
    shm->controlPanelStatus.callSDButtonStatus = 7; // no such status: nothing
    out.updateSDButtonLED();
    EXPECT_EQ(out.ids(), (std::vector<uint16_t>{115, 28}));

    // Test mode: only forced requests run.
    vtllog::Capture log;
    out.clear();
    out.updateBeepAndLed(125, false);
    out.updateBeepAndLed(70, false);
    EXPECT_TRUE(log.contains("Skeep state 0x46 during test mode"));
    out.updateBeepAndLed(70, true);
    out.updateBeepAndLed(126, true);
    out.updateBeepAndLed(71, false);
    EXPECT_EQ(out.ids(), (std::vector<uint16_t>{70, 126, 71}));

    // The alarm loop: the long beep every 450 ms until it is ended.
    out.clear();
    out.loopAlarm(true);
    EXPECT_TRUE(paneltest::waitUntil([&] { return out.count(97) >= 3; }));
    out.loopAlarm(false);
    EXPECT_TRUE(paneltest::waitUntil([&] { return !out.alarmLoopRunning(); }));
    const size_t beeps = out.count(97);
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // absence: no more
    EXPECT_EQ(out.count(97), beeps);
}

// The requests of each partition change, as a table.
TEST_F(Facade, PartitionChangesBecomeTheirRequests)
{
    Recorder out;
    // The cascade at its end: nothing tampered, open or low (12, 67, 61, 65, 63, 69).
    const std::vector<uint16_t> cascade{12, 67, 61, 65, 63, 69};
    auto with = [&](std::vector<uint16_t> head, bool tail) {
        if (tail) {
            head.insert(head.end(), cascade.begin(), cascade.end());
        }
        return head;
    };
    struct Case {
        const char *name;
        std::function<void()> call;
        std::vector<uint16_t> expected;
    } cases[] = {
        {"arm full", [&] { out.updateCPLedToArm(PARTITION_FULL); }, with({75, 78, 80, 29, 12}, true)},
        {"arm annex", [&] { out.updateCPLedToArm(PARTITION_ANNEX); }, with({75, 78, 80, 72, 12}, true)},
        {"arm 24 hours", [&] { out.updateCPLedToArm(PARTITION_24_HOURS); }, with({75, 78, 80, 12}, true)},
        {"exit day", [&] { out.updateCPLedToExitTime(PARTITION_DAY); },
         [&] {
             std::vector<uint16_t> v = with({76, 37, 69, 61, 63}, true);
             v.push_back(30);
             v.push_back(79);
             return v;
         }()},
        {"disarm night", [&] { out.updateCPLedToDisarm(PARTITION_NIGHT); }, {32, 80}},
        {"disarm perimeter", [&] { out.updateCPLedToDisarm(PARTITION_PERIMETER); }, {53, 80}},
        {"disarm annex", [&] { out.updateCPLedToDisarm(PARTITION_ANNEX); }, {73, 75}},
        {"disarm full", [&] { out.updateCPLedToDisarm(PARTITION_FULL); }, {}},
        {"no alarm", [&] { out.updateCPLedArmedAfterAlarm(); }, {71}},
        {"chime off", [&] { out.updateChimeButtonLed(); }, {25}},
    };
    for (const Case &c : cases) {
        out.clear();
        c.call();
        EXPECT_EQ(out.ids(), c.expected) << c.name;
    }
    // Armed after an alarm: the alarm indication again.
    shm->controlPanelStatus.partitions[PARTITION_NIGHT].armedAfterAlarm = 1;
    out.clear();
    out.updateCPLedArmedAfterAlarm();
    EXPECT_EQ(out.ids(), (std::vector<uint16_t>{12, 70}));
}

TEST_F(Facade, TheStatusCascadeAndThePanelSituation)
{
    Recorder out;
    // The panel tampered and a detector on low battery: the tamper alone.
    const int32_t magnet = vtldb_addDevice(2, 0xA1B2, 1, RF_API_DEV_TYPE_TRUX, LEARNED_STATE_LEARNED, 0);
    ASSERT_EQ(magnet, 3);
    shm->panelParameters.panel_config_tamperFaultLed = 1;
    shm->panelParameters.panel_config_enableLowBatteryLed = 1;
    shm->Devices[0].status._isTampered = 1;
    shm->Devices[magnet].status._lowBat = 1;
    out.updateOpenTamperLed();
    EXPECT_EQ(out.ids(), (std::vector<uint16_t>{12, 67, 60}));
    out.clear();
    shm->Devices[0].status._isTampered = 0;
    out.updateOpenTamperLed();
    EXPECT_EQ(out.ids(), (std::vector<uint16_t>{12, 67, 61, 64}));

    // The situation of a request: zone 3 open, its full partition in alarm.
    rfdetectors_tbl_t &detector = shm->detectors[shm->Devices[magnet].localId];
    detector.rfDetectors_magnetParams_magnet = 1;
    detector.rfDetectors_magnetParams_shock = 0;
    detector.zoneMode.scenario_full = 1;
    detector.zoneMode.mode_hours24DirectEntryexitWalkThrough = 2;
    shm->Devices[magnet].status._isOpen = 1;
    shm->Devices[magnet].status._isTampered = 1;
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ALARM;
    shm->sound.sound_beepLevel = 5;
    out.clear();
    out.updateBeepAndLed(70, false);
    ASSERT_EQ(out.requests.size(), 1u);
    const CPUI_Zep_BeepsLeds::CPUI_SystemStateData_s &data = out.requests[0].data;
    EXPECT_EQ(data.zoneBits, (1u << 2) | (1u << (2 + 16)));
    EXPECT_EQ(data.alarmFlag, 1);
    EXPECT_EQ(data.alarmZone, 3);
    EXPECT_EQ(data.beepLevel, 5);
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_EXIT_TIME;
    out.clear();
    out.updateBeepAndLed(79, false);
    EXPECT_EQ(out.requests[0].data.exitZoneBits, 1u << 2);
    EXPECT_EQ(out.requests[0].data.alarmFlag, 0);
}

// A refresh that finds the status already shown logs no switch again (a
// flood of openings and closings asks for one each); a new status does.
TEST_F(Facade, AStatusSwitchIsLoggedWhenTheStatusChanges)
{
    Recorder out;
    vtllog::Capture log;
    const int32_t magnet = vtldb_addDevice(2, 0xA1B2, 1, RF_API_DEV_TYPE_TRUX, LEARNED_STATE_LEARNED, 0);
    ASSERT_EQ(magnet, 3);
    const auto switches = [&] { return log.count("Switch status to"); };
    shm->detectors[shm->Devices[magnet].localId].rfDetectors_magnetParams_magnet = 1;
    shm->Devices[magnet].status._isTampered = 0;
    shm->Devices[magnet].status._isOpen = 1;
    out.updateOpenTamperLed();
    out.updateOpenTamperLed();
    EXPECT_EQ(log.count("Switch status to orange because device glob 3 is open"), 1u);
    shm->Devices[magnet].status._isOpen = 0;
    out.updateOpenTamperLed();
    EXPECT_EQ(switches(), 1u);
    shm->Devices[magnet].status._isOpen = 1;
    out.requestOpenTamperRefresh();
    EXPECT_EQ(log.count("Switch status to orange because device glob 3 is open"), 2u);
    shm->Devices[magnet].status._isTampered = 1;
    out.updateOpenTamperLed();
    out.updateOpenTamperLed();
    EXPECT_EQ(log.count("Switch status to red because device glob 3 is tempered"), 1u);
    EXPECT_EQ(out.count(68), 3u) << "every refresh still makes its requests";

    // Refreshes asked in a burst after a quiet spell (a flood of openings
    // and closings): the first runs at once, the others wait together and
    // run once after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(CPUI_Output::kRefreshMergeMs + 10));
    out.clear();
    constexpr uint16_t kPeripheralTamperOn = 62;
    for (int i = 0; i < 5; ++i) {
        out.requestOpenTamperRefresh();
    }
    EXPECT_GE(out.count(kPeripheralTamperOn), 1u) << "the first of a burst runs at once";
    ASSERT_TRUE(paneltest::waitUntil([&] { return out.count(kPeripheralTamperOn) >= 2; }));
    EXPECT_LT(out.count(kPeripheralTamperOn), 5u) << "the rest of the burst merged";
}

// The low-battery LED watches every detector and every siren, the last of
// each family included.
TEST_F(Facade, TheLowBatteryLedWatchesEveryDetectorAndSiren)
{
    Recorder out;
    shm->panelParameters.panel_config_enableLowBatteryLed = 1;
    const struct {
        int32_t localId;
        uint32_t type;
        int32_t globalId;
    } devices[] = {{1, RF_API_DEV_TYPE_TRUX, 2},
                   {MAX_RF_DETECTORS_DEVICES, RF_API_DEV_TYPE_TRUX, 129},
                   {1, RF_API_DEV_TYPE_WYL, 198},
                   {MAX_SIRENS_DEVICES, RF_API_DEV_TYPE_WYL, 205}};
    for (const auto &d : devices) {
        ASSERT_EQ(vtldb_addDevice(d.localId, 0xA100u + d.globalId, 1, d.type, LEARNED_STATE_LEARNED, 0), d.globalId);
        shm->Devices[d.globalId].status._lowBat = 1;
        out.clear();
        out.updateOpenTamperLed();
        EXPECT_EQ(out.ids(), (std::vector<uint16_t>{12, 67, 61, 64})) << "global id " << d.globalId;
        shm->Devices[d.globalId].status._lowBat = 0;
    }
}

} // namespace
