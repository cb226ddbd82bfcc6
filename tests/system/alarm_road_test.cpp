// The road of one alarm on the simulated board: every program of the board's
// table under its supervisor, the radio chip on the UART, a peer on every
// topic that answers as the dial manager. A magnet opens in the armed full
// partition; the alarm goes from the chip through radiod, periphd, security
// and the messenger to the station frame, and the magnet gets its handshake.
// The board's second-generation magnet then opens too and reaches security,
// the board's siren sounds, and the master code on the keypad stops it.
#include "alarm_road.h"
#include "board_seams.h"
#include "board_time.h"
#include "db_RfDetectors.h"
#include "shmem.h"
#include "zepboard_testing.h"

#include <gtest/gtest.h>

using namespace alarmroad;
using namespace std::chrono_literals;

namespace {

class AlarmRoad : public ::testing::Test {
  protected:
    void SetUp() override { road = std::make_unique<Road>(); }
    std::unique_ptr<Road> road;
};

} // namespace

TEST_F(AlarmRoad, MagnetOpeningReachesTheStationOnceAndTheDeliveryIsTaken)
{
    Road &r = *road;
    ASSERT_TRUE(r.start()) << r.diagnostics();
    ASSERT_TRUE(r.armFull()) << r.diagnostics();
    r.spy->clear();
    r.chip->clearReceived();

    r.openMagnet(1);
    ASSERT_TRUE(r.waitForFrameWith("SRT", 1)) << r.diagnostics();
    ASSERT_TRUE(r.waitForHandshakes(1)) << r.diagnostics();
    // The detection's INI may reach the broker after the SRT frame on a busy machine.
    ASSERT_TRUE(r.waitForEvent("INI")) << r.diagnostics();
    // So may security's alarm state: it comes from another program.
    const auto isAlarmState = [](const paneltest::SpyRecord &x) {
        return x.topic == "Multicast/SECURITY_UPDATE_STATE" && x.command == 1 && x.data.size() == 32 &&
               word(x.data, 0) == PARTITION_FULL && word(x.data, 1) == SECURITY_UPDATE_TO_ALARM_STATE_CMD;
    };
    ASSERT_TRUE(r.spy->waitFor(
        [&](const std::vector<paneltest::SpyRecord> &rs) { return indexOf(rs, isAlarmState) >= 0; },
        std::chrono::seconds(30)))
        << r.diagnostics();

    // In the order of the road: the detection request first; then the alarm
    // state (security) and the event record (periphd, held back a quarter
    // second) in either order, as they come from two programs; the station
    // frame after the event.
    const std::vector<paneltest::SpyRecord> records = r.spy->records();
    const int request = indexOf(records, [](const paneltest::SpyRecord &x) {
        return x.topic == "Process/SECURITY_MANAGER" && x.command == 0 && x.sender == "PERIPHD";
    });
    const int alarm = indexOf(records, isAlarmState);
    const int event = indexOf(records, [](const paneltest::SpyRecord &x) {
        return x.topic == "Process/MSME" && x.command == 0 && eventCode(x) == "SRT";
    });
    const int ini = indexOf(records, [](const paneltest::SpyRecord &x) {
        return x.topic == "Process/MSME" && x.command == 0 && eventCode(x) == "INI";
    });
    const int frame = indexOf(records, [](const paneltest::SpyRecord &x) {
        return x.topic == "Process/DIAL_MANAGER" && x.command == 0 && frameOf(x).find("SRT") != std::string::npos;
    });
    ASSERT_GE(request, 0) << r.diagnostics();
    ASSERT_GE(alarm, 0) << r.diagnostics();
    ASSERT_GE(event, 0) << r.diagnostics();
    ASSERT_GE(ini, 0) << r.diagnostics();
    ASSERT_GE(frame, 0) << r.diagnostics();
    EXPECT_LT(request, alarm);
    EXPECT_LT(request, event);
    EXPECT_LT(event, frame);

    Sec_input_msg m{};
    ASSERT_EQ(records[static_cast<size_t>(request)].data.size(), sizeof m);
    std::memcpy(&m, records[static_cast<size_t>(request)].data.data(), sizeof m);
    EXPECT_EQ(m.partition, uint32_t(PARTITION_FULL));
    EXPECT_EQ(m.command, uint32_t(SEC_DETECTION_IMMEDIATE_EVENT));

    // The frame: account, date and time of the board, checksum with the board's mask.
    const paneltest::SpyRecord &station = records[static_cast<size_t>(frame)];
    EXPECT_EQ(station.sender, "MSNGR");
    const std::string text = frameOf(station);
    EXPECT_EQ(text.substr(0, 4), "SDES");
    EXPECT_EQ(text.substr(38, 6), "E1234#");
    EXPECT_TRUE(dateIsNow(text.substr(25, 13))) << text;
    EXPECT_TRUE(checksumHolds(text)) << text;

    // The dial manager takes it: nothing is re-sent, no fault is reported.
    r.answerDelivery(station, true);
    std::this_thread::sleep_for(1s); // absence: no re-send and no TFC
    EXPECT_EQ(r.framesWith("SRT"), 1u);
    EXPECT_EQ(r.framesWith("TFC"), 0u);

    // The magnet repeats its message: a second handshake, no second alarm.
    r.openMagnet(1);
    ASSERT_TRUE(r.waitForHandshakes(2)) << r.diagnostics();
    std::this_thread::sleep_for(1s); // absence: no second request or alarm
    size_t requests = 0;
    for (const auto &x : r.spy->records()) {
        requests += x.topic == "Process/SECURITY_MANAGER" && x.sender == "PERIPHD" ? 1 : 0;
    }
    EXPECT_EQ(requests, 1u);
    EXPECT_EQ(r.framesWith("SRT"), 1u);

    // The second-generation magnet of the same partition opens: periphd asks
    // security for its immediate detection in the full partition.
    r.openQlv(1);
    ASSERT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        size_t n = 0;
        for (const auto &x : all) {
            n += x.topic == "Process/SECURITY_MANAGER" && x.sender == "PERIPHD" ? 1 : 0;
        }
        return n >= 2;
    })) << r.diagnostics();
    const std::vector<paneltest::SpyRecord> after = r.spy->records();
    const auto second = std::find_if(after.rbegin(), after.rend(), [](const paneltest::SpyRecord &x) {
        return x.topic == "Process/SECURITY_MANAGER" && x.sender == "PERIPHD";
    });
    Sec_input_msg q{};
    ASSERT_EQ(second->data.size(), sizeof q);
    std::memcpy(&q, second->data.data(), sizeof q);
    EXPECT_EQ(q.partition, uint32_t(PARTITION_FULL));
    EXPECT_EQ(q.command, uint32_t(SEC_DETECTION_IMMEDIATE_EVENT));

    // The board's siren got the alarm's START; the master code on the keypad
    // disarms, and the siren gets its STOP.
    auto sirenSaid = [&](const std::string &command, size_t from) {
        const std::vector<std::string> all = r.sirenCommands();
        return std::find(all.begin() + static_cast<long>(std::min(from, all.size())), all.end(), command) != all.end();
    };
    ASSERT_TRUE(paneltest::waitUntil([&] { return sirenSaid("START (21 bytes)", 0); }, std::chrono::seconds(30)))
        << r.receivedFrames() << r.diagnostics();
    const size_t started = r.sirenCommands().size();
    ASSERT_TRUE(r.enterMasterCode()) << r.diagnostics();
    ASSERT_TRUE(paneltest::waitUntil([&] { return sirenSaid("STOP (2 bytes)", started); }, std::chrono::seconds(30)))
        << r.receivedFrames() << r.diagnostics();

    EXPECT_TRUE(r.nothingEndedOrRebooted()) << r.diagnostics();
}

TEST_F(AlarmRoad, ARefusedDeliveryIsRetriedAndTheAlarmIsNotLost)
{
    Road &r = *road;
    ASSERT_TRUE(r.start()) << r.diagnostics();
    ASSERT_TRUE(r.armFull()) << r.diagnostics();
    r.openMagnet(1);
    ASSERT_TRUE(r.waitForFrameWith("SRT", 1)) << r.diagnostics();

    // Refused: the dial manager's queue is flushed and the fault reported.
    r.answerDelivery(r.lastFrameWith("SRT"), false);
    ASSERT_TRUE(r.waitForFrameWith("TFC", 1)) << r.diagnostics();
    size_t flushes = 0;
    for (const auto &x : r.spy->records()) {
        flushes += x.topic == "Process/DIAL_MANAGER" && x.command == 8 ? 1 : 0;
    }
    EXPECT_EQ(flushes, 1u);

    // The fault report goes through: the refused alarm is sent again, once.
    r.answerDelivery(r.lastFrameWith("TFC"), true);
    ASSERT_TRUE(r.waitForFrameWith("SRT", 2)) << r.diagnostics();
    r.answerDelivery(r.lastFrameWith("SRT"), true);
    std::this_thread::sleep_for(1s); // absence: nothing more
    EXPECT_EQ(r.framesWith("SRT"), 2u);
    EXPECT_EQ(r.framesWith("TFC"), 1u);
    EXPECT_TRUE(r.nothingEndedOrRebooted()) << r.diagnostics();
}

// Detections kept through a station outage leave when it ends, together:
// each frame still tells the station when the panel took its event (the
// frame's date, the event's time status), so the station can order them.
TEST_F(AlarmRoad, AlarmsKeptThroughAnOutageReachTheStationWithTheirOwnTimes)
{
    Road &r = *road;
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();
    ASSERT_TRUE(r.armFull()) << r.diagnostics();
    uint8_t number = 0;
    r.openMagnet(++number);
    ASSERT_TRUE(r.waitForFrameWith("SRT", 1)) << r.diagnostics();
    r.answerDelivery(r.lastFrameWith("SRT"), false); // the outage begins
    ASSERT_TRUE(r.waitForFrameWith("TFC", 1)) << r.diagnostics();

    auto srtEvents = [&] {
        size_t n = 0;
        for (const auto &x : r.spy->recordsOn("Process/MSME")) {
            n += x.command == 0 && eventCode(x) == "SRT" ? 1 : 0;
        }
        return n;
    };
    // Three openings (each a closing and an opening), two minutes of board
    // time apart. The minutes each report may carry (the board's local
    // minute as the frame writes it): from its sending to the next step of
    // board time.
    std::vector<std::pair<std::string, std::string>> takenIn;
    auto advance = [&] {
        const bool ok = r.advanceBoardTime(120 * 1000);
        for (auto &window : takenIn) {
            window.second = window.second.empty() ? frameMinute(board_time()) : window.second;
        }
        return ok;
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(advance()) << r.diagnostics();
        for (const bool open : {false, true}) {
            const size_t before = srtEvents();
            const time_t sentAt = board_time();
            r.chip->sendObject(1, 2, sim::demoMagnetMessage(open, ++number));
            ASSERT_TRUE(paneltest::waitUntil([&] { return srtEvents() > before; })) << r.diagnostics();
            takenIn.push_back({frameMinute(sentAt), std::string()});
        }
    }
    const size_t fromFrame = r.spy->recordsOn("Process/DIAL_MANAGER").size();
    ASSERT_TRUE(advance()) << r.diagnostics();

    // The fault report goes through: the kept detections are sent again.
    r.answerDelivery(r.lastFrameWith("TFC"), true);
    ASSERT_TRUE(r.deliverFramesUntil([&] { return r.eventsInFrames("SRT", fromFrame) >= 1 + takenIn.size(); }))
        << r.diagnostics();
    std::vector<std::string> dates;
    std::vector<std::string> timeStatuses;
    for (const DatedEvent &e : r.datedEvents("SRT", fromFrame)) {
        dates.push_back(e.date);
        timeStatuses.push_back(e.timeStatus);
    }
    // The refused first opening, then the three openings of the outage.
    ASSERT_EQ(dates.size(), 1 + takenIn.size()) << r.diagnostics();
    for (size_t k = 0; k < takenIn.size(); ++k) {
        const std::string &date = dates[1 + k];
        EXPECT_TRUE(takenIn[k].first <= date && date <= takenIn[k].second)
            << "report " << k << " carries " << date << ", sent at " << takenIn[k].first;
    }
    // In order. Two reports next to each other may share a minute (the
    // messenger may take one just after a step of board time); the first and
    // the last of the outage, four minutes apart, may not.
    for (size_t k = 1; k < dates.size(); ++k) {
        EXPECT_LE(dates[k - 1], dates[k]) << "frames out of order";
        EXPECT_LE(timeStatuses[k - 1], timeStatuses[k]);
    }
    EXPECT_LT(dates[1], dates.back());
    EXPECT_LT(timeStatuses[1], timeStatuses.back()) << timeStatuses[1] << " then " << timeStatuses.back();
    EXPECT_TRUE(r.nothingEndedOrRebooted()) << r.diagnostics();
}

// The magnet opens in the armed full partition with an entry delay of four
// minutes; no one disarms. Its detection report waits for the delay's end
// and is built then: the station hears the delay's end (its minute, and the
// time status of the arming then), whether periphd ran through the delay or
// was killed within it and started again 90 s later (board time), when it
// waits for the rest of the delay: killed with the report kept, or killed
// after the magnet's events were worked but before it let go of the message,
// which it then works again. Either way the report reaches the station once.
enum class EntryDelayKill { None, WithTheReportKept, BeforeTheMessageIsReleased };
// Each case's name, in the order of EntryDelayKill; also what a failure prints of it.
const char *const kEntryDelayKillNames[] = {"PeriphdRunsThroughTheDelay", "PeriphdKilledWithinTheDelay",
                                            "PeriphdKilledBeforeItLetGoOfTheMessage"};
void PrintTo(EntryDelayKill kill, std::ostream *out)
{
    *out << kEntryDelayKillNames[static_cast<int>(kill)];
}
class AlarmRoadEntryDelay : public AlarmRoad, public ::testing::WithParamInterface<EntryDelayKill> {};

TEST_P(AlarmRoadEntryDelay, TheReportIsBuiltWhenTheDelayEnds)
{
    const bool killed = GetParam() != EntryDelayKill::None;
    const bool beforeTheRelease = GetParam() == EntryDelayKill::BeforeTheMessageIsReleased;
    const std::string held = "/sim/periphd-held";
    Road &r = *road;
    ASSERT_EQ(board_timeStart(), 0);
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    rfdetectors_tbl_t door = area->detectors[sim::kDemoMagnetRfId];
    door.zoneMode.mode_hours24DirectEntryexitWalkThrough = E_DEVICE_ARM_TYPE_ENTRY_EXIT;
    ASSERT_EQ(vtldb_ModifyIntrusionDeviceInstance(&door, sim::kDemoMagnetRfId), 0u);
    constexpr uint32_t kDelayS = 240;
    timerDelay_s delays = area->timerDelay;
    delays.timerDelay_entryTimer = kDelayS;
    ASSERT_EQ(vtldb_updateTimersConfiguration(&delays), 0u);
    ASSERT_TRUE(beforeTheRelease ? r.start({{"PERIPHD_TEST_HOLD_AFTER_THE_WORK", held}}) : r.start())
        << r.diagnostics();
    ASSERT_TRUE(r.armFull()) << r.diagnostics();
    // Board uptime (the board's monotonic clock, in seconds), as the time
    // status counts it from the arming.
    const auto uptime = [] {
        struct timespec t {};
        board_clockMonotonic(&t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    double armedAt = 0;
    __atomic_load(&area->controlPanelStatus.partitions[PARTITION_FULL].armingStartUptime, &armedAt, __ATOMIC_RELAXED);
    ASSERT_GT(armedAt, 0.0);

    const double openedAt = uptime();
    const time_t openedAtReal = board_time();
    r.openMagnet(1);
    ASSERT_TRUE(r.waitForHandshakes(1)) << r.diagnostics();
    // periphd's kept record of the report, marked as waiting for the delay.
    const std::string records = r.board.board().path("/var/volatile/periphd-kept/records");
    ASSERT_TRUE(paneltest::waitUntil([&] {
        const std::string bytes = paneltest::readFile(records);
        for (size_t at = 0; at + 128 <= bytes.size(); at += 128) {
            if (bytes.compare(at, 4, "PKS1") == 0 && bytes[at + 8] == 2 && bytes[at + 11] == 1) {
                return true;
            }
        }
        return false;
    })) << r.diagnostics();
    if (killed) {
        // The delay runs once security took periphd's detection: a kill before
        // leaves the partition armed, with no delay to wait for.
        ASSERT_TRUE(paneltest::waitUntil([&] {
            return area->controlPanelStatus.partitions[PARTITION_FULL].state == STATE_ENTRY_TIME;
        })) << r.diagnostics();
        if (beforeTheRelease) {
            ASSERT_TRUE(r.board.waitLogged("Test hold: the message thread stops after the work")) << r.diagnostics();
        }
        EXPECT_EQ(r.board.kill("PERIPHD"), "signal 9");
        ASSERT_EQ(board_timeAdvance(90 * 1000), 0); // still within the delay
        ASSERT_TRUE(r.board.startAgain("PERIPHD")) << r.diagnostics();
    } else {
        ASSERT_TRUE(r.advanceBoardTime(90 * 1000)) << r.diagnostics();
    }
    EXPECT_EQ(r.eventsInFrames("SRT"), 0u) << "sent before the delay ended";

    // Past the delay's end (and its quarter second): the report is built
    // between then and the station's frame.
    ASSERT_TRUE(r.advanceBoardTime((kDelayS - 90 + 1) * 1000)) << r.diagnostics();
    ASSERT_TRUE(r.waitForFrameWith("SRT", 1)) << r.diagnostics();
    const double seenAt = uptime();
    const time_t seenAtReal = board_time();
    r.answerDelivery(r.lastFrameWith("SRT"), true);
    std::this_thread::sleep_for(1s); // absence: nothing twice
    const std::vector<DatedEvent> reports = r.datedEvents("SRT");
    ASSERT_EQ(reports.size(), 1u) << r.diagnostics();
    const std::string endedIn = frameMinute(openedAtReal + kDelayS);
    EXPECT_TRUE(endedIn <= reports[0].date && reports[0].date <= frameMinute(seenAtReal))
        << "the report carries " << reports[0].date << ", the delay ended in " << endedIn;
    const long timeStatus = std::stol(reports[0].timeStatus);
    EXPECT_GE(timeStatus, static_cast<long>(openedAt - armedAt) + static_cast<long>(kDelayS))
        << "the time status of the opening, not of the delay's end";
    EXPECT_LE(timeStatus, static_cast<long>(seenAt - armedAt) + 1);
    if (killed) {
        EXPECT_TRUE(r.logsContain("for the rest of its entry delay")) << r.diagnostics();
    }
    if (beforeTheRelease) {
        EXPECT_TRUE(r.logsContain("Working 1 events of device glob")) << r.diagnostics();
    }
    EXPECT_FALSE(r.logsContain("Lost the detection report")) << r.diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Roads, AlarmRoadEntryDelay,
                         ::testing::Values(EntryDelayKill::None, EntryDelayKill::WithTheReportKept,
                                           EntryDelayKill::BeforeTheMessageIsReleased),
                         [](const ::testing::TestParamInfo<EntryDelayKill> &info) {
                             return std::string(kEntryDelayKillNames[static_cast<int>(info.param)]);
                         });

TEST_F(AlarmRoad, TheStationArmsRemotelyThenTheMagnetsAlarmReachesIt)
{
    Road &r = *road;
    ASSERT_TRUE(r.start()) << r.diagnostics();
    ASSERT_TRUE(r.armFullFromStation(0x31)) << r.diagnostics();
    // security arms and multicasts; the messenger answers the station and reports the arming.
    ASSERT_TRUE(r.takeFramesUntil("USMFFF00")) << r.diagnostics();
    ASSERT_TRUE(r.takeFramesUntil("IAE")) << r.diagnostics();
    const std::vector<paneltest::SpyRecord> records = r.spy->records();
    const int request = indexOf(records, [](const paneltest::SpyRecord &x) {
        return x.topic == "Process/SECURITY_MANAGER" && x.command == 0 && x.sender == "messeng";
    });
    const int armed = indexOf(records, [](const paneltest::SpyRecord &x) {
        return x.topic == "Multicast/SECURITY_UPDATE_STATE" && x.data.size() == 32 &&
               word(x.data, 0) == PARTITION_FULL && word(x.data, 1) == SECURITY_UPDATE_TO_ARM_STATE_CMD;
    });
    ASSERT_GE(request, 0) << r.diagnostics();
    ASSERT_GT(armed, request) << r.diagnostics();

    r.openMagnet(1);
    ASSERT_TRUE(r.takeFramesUntil("SRT")) << r.diagnostics();
    EXPECT_TRUE(r.nothingEndedOrRebooted()) << r.diagnostics();
}

// The keypad instead of a direct request: the master code and the day key as
// the microcontroller link sends them, the exit time passed on board time.
// frontd's exit-time and armed indications reach the board's LEDs, and the
// magnet's opening in the armed day partition reaches the station.
TEST_F(AlarmRoad, TheKeypadArmsThenTheMagnetsAlarmReachesTheStation)
{
    Road &r = *road;
    shared_memory_s *shm = getSharedMemoryWritable();
    ASSERT_NE(shm, nullptr);
    rfdetectors_tbl_t magnet = shm->detectors[sim::kDemoMagnetRfId];
    magnet.zoneMode.scenario_scenario1 = 1; // the magnet is in the day partition too
    ASSERT_EQ(vtldb_ModifyIntrusionDeviceInstance(&magnet, sim::kDemoMagnetRfId), 0u);
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();

    // The first code arms the 24-hours partition back; with everything idle the next opens the ready step.
    ASSERT_TRUE(r.enterMasterCode()) << r.diagnostics();
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return shm->controlPanelStatus.partitions[PARTITION_24_HOURS].state == STATE_ARM;
    })) << r.diagnostics();
    ASSERT_TRUE(r.enterMasterCode()) << r.diagnostics();
    r.spy->clear();
    const std::string calls = r.board.board().path(zepboard::kCallLogPath);
    auto leds = [&] { return zepboard::ledHistoryOf(calls); };
    const size_t beforeExit = leds().size();
    ASSERT_TRUE(r.press(3)) << r.diagnostics(); // the day key
    auto update = [&](uint32_t code) {
        return r.spy->waitFor(
            [code](const std::vector<paneltest::SpyRecord> &rs) {
                return indexOf(rs, [code](const paneltest::SpyRecord &x) {
                           return x.topic == "Multicast/SECURITY_UPDATE_STATE" && word(x.data, 0) == PARTITION_DAY &&
                                  word(x.data, 1) == code;
                       }) >= 0;
            },
            std::chrono::seconds(20));
    };
    ASSERT_TRUE(update(SECURITY_UPDATE_TO_EXIT_STATE_CMD)) << r.diagnostics();
    const int request = indexOf(r.spy->records(), [](const paneltest::SpyRecord &x) {
        return x.topic == "Process/SECURITY_MANAGER" && x.sender == "CPUI_MG" && word(x.data, 0) == PARTITION_DAY &&
               word(x.data, 2) == SEC_CMD_ARM_PARTITION;
    });
    ASSERT_GE(request, 0) << r.diagnostics();
    // frontd's exit-time state lights the day key's LED (18 on the Yod keypad).
    auto dayLedLitAfter = [&](size_t from) {
        const std::vector<zepboard::LedChange> all = leds();
        int last = -1;
        for (size_t i = from; i < all.size(); ++i) {
            last = all[i].led == 18 ? all[i].on : last;
        }
        return last == 1;
    };
    ASSERT_TRUE(paneltest::waitUntil([&] { return dayLedLitAfter(beforeExit); })) << r.diagnostics();
    const size_t beforeArm = leds().size();
    ASSERT_EQ(board_timeAdvance((shm->timerDelay.timerDelay_partArmExitTimer + 2) * 1000u), 0);
    ASSERT_TRUE(update(SECURITY_UPDATE_TO_ARM_STATE_CMD)) << r.diagnostics();
    // The armed state reaches the LEDs (frontd writes only the ones that
    // change), the day LED still lit.
    ASSERT_TRUE(paneltest::waitUntil([&] { return leds().size() > beforeArm && dayLedLitAfter(beforeExit); }))
        << r.diagnostics();

    r.openMagnet(1);
    ASSERT_TRUE(r.takeFramesUntil("SRT")) << r.diagnostics();
    EXPECT_TRUE(r.nothingEndedOrRebooted()) << r.diagnostics();
}

// The panel's own tamper: the chip reports its case switch open (object 9.3),
// radiod hands periphd command 250, and with the full partition armed the
// panel asks security for a tamper of the 24-hours partition, reports the
// tamper (TTS) and INI to the station and has frontd refresh its LEDs. The
// board's Z9, a magnet contact of the full partition, then opens and asks
// security for its detection.
TEST_F(AlarmRoad, ThePanelsTamperOpenReachesSecurityTheStationAndTheLeds)
{
    Road &r = *road;
    ASSERT_TRUE(r.start()) << r.diagnostics();
    // The tamper's partition, armed as the keypad's first code arms it back.
    ASSERT_TRUE(r.arm(PARTITION_24_HOURS)) << r.diagnostics();
    ASSERT_TRUE(r.armFull()) << r.diagnostics();
    r.spy->clear();

    r.chip->sendObject(9, 3, sim::demoPanelTamper(true));
    ASSERT_TRUE(r.takeFramesUntil("TTS")) << r.diagnostics();
    ASSERT_TRUE(r.takeFramesUntil("INI")) << r.diagnostics();
    ASSERT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return indexOf(all, [](const paneltest::SpyRecord &x) {
                   return x.topic == "Multicast/SECURITY_UPDATE_STATE" && word(x.data, 0) == PARTITION_24_HOURS &&
                          word(x.data, 1) == SECURITY_UPDATE_TO_ALARM_STATE_CMD;
               }) >= 0;
    })) << r.diagnostics();
    const std::vector<paneltest::SpyRecord> records = r.spy->records();
    const int request = indexOf(records, [](const paneltest::SpyRecord &x) {
        return x.topic == "Process/SECURITY_MANAGER" && x.sender == "PERIPHD";
    });
    ASSERT_GE(request, 0) << r.diagnostics();
    Sec_input_msg m{};
    ASSERT_EQ(records[static_cast<size_t>(request)].data.size(), sizeof m);
    std::memcpy(&m, records[static_cast<size_t>(request)].data.data(), sizeof m);
    EXPECT_EQ(m.partition, uint32_t(PARTITION_24_HOURS));
    EXPECT_EQ(m.linkedPartition, uint32_t(MAX_PARTITION_ID));
    EXPECT_EQ(m.command, uint32_t(SEC_TAMPER_EVENT));
    EXPECT_EQ(m.updatePrevState, 1);
    // The keypad's refresh (a burst's refreshes are merged: it may come a
    // moment later).
    EXPECT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return indexOf(all, [](const paneltest::SpyRecord &x) {
                   return x.topic == "Process/FRONTD_TOPIC" && x.sender == "PERIPHD" &&
                          x.command == FRONTD_STATUS_REFRESH;
               }) >= 0;
    })) << r.diagnostics();

    r.chip->sendObject(1, 2, sim::demoZ9Message(true, 1));
    ASSERT_TRUE(r.spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return indexOf(all, [](const paneltest::SpyRecord &x) {
                   return x.topic == "Process/SECURITY_MANAGER" && x.sender == "PERIPHD" &&
                          word(x.data, 0) == PARTITION_FULL && word(x.data, 2) == SEC_DETECTION_IMMEDIATE_EVENT;
               }) >= 0;
    })) << r.diagnostics();
    EXPECT_TRUE(r.nothingEndedOrRebooted()) << r.diagnostics();
}
