// Keep-alive supervision, the inactivity service, the installation mode and
// the signal-strength test, on the test's own clocks.
#include "board_testing.h"
#include "board_time.h"
#include "jsoncommEvents.h"
#include "periphd_fixture.h"
#include "shmem_panelSettings.h"
#include "vtllog_capture.h"

#include <algorithm>
#include <cstring>

using namespace periphdtest;

namespace {

struct RebootAsked {
    std::string command;
};

// The board's commands, ending the reboot where it would restart the board.
class EndingCommands : public board::RecordingCommands {
  public:
    int system(const char *command) override
    {
        if (std::strstr(command, "reboot") != nullptr) {
            throw RebootAsked{command};
        }
        return RecordingCommands::system(command);
    }
};

class SupervisionTest : public ManagerTest {
  protected:
    size_t count(const std::string &code) { return countIn(spy->records(), code); }
    static size_t countIn(const std::vector<paneltest::SpyRecord> &records, const std::string &code)
    {
        const std::vector<std::string> codes = eventCodesIn(records);
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
    }
    bool waitCount(const std::string &code, size_t n)
    {
        return spy->waitFor(
            [&](const std::vector<paneltest::SpyRecord> &records) { return countIn(records, code) >= n; });
    }
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
};

// A Hax inactivity window from an hour ago to two hours from now ("HH:MM").
struct HaxWindow {
    char start[8];
    char end[8];
};
HaxWindow windowAroundNow()
{
    HaxWindow w{};
    const time_t now = board_time();
    struct tm t {};
    const time_t from = now - 3600;
    const time_t to = now + 2 * 3600;
    localtime_r(&from, &t);
    std::strftime(w.start, sizeof w.start, "%H:%M", &t);
    localtime_r(&to, &t);
    std::strftime(w.end, sizeof w.end, "%H:%M", &t);
    return w;
}

std::vector<std::string> statusCalls()
{
    std::vector<std::string> out;
    for (const auto &c : jsoncommEvents::testing::calls()) {
        out.push_back(c.name + " " + (c.arguments.empty() ? std::string() : std::to_string(c.arguments[0])));
    }
    return out;
}

} // namespace

TEST_F(SupervisionTest, KeepAliveReportsLossAndRestoreAndRebootsWhenAllAreSilent)
{
    board::ManualClock clock;
    board::ScopedClock useClock(clock);
    shm->noDBParameters._posesoTimeApplied = 1; // the clock is trusted
    const int32_t now = static_cast<int32_t>(board_time());
    const int32_t magnet = learn(5, 0x11223344, 57);
    const int32_t other = learn(6, 0x55667788, 57);
    setVersion(magnet, 2);
    setVersion(other, 2);
    shm->Devices[magnet].lastSeen = now - 39601;
    shm->Devices[other].lastSeen = now;
    DeviceKeepAlive *service = DeviceKeepAlive::getInstance();

    // Silent past the supervision time: one TSS loss, however often checked.
    service->CheckAllDevicesAndArmKeepAliveTimer();
    service->CheckAllDevicesAndArmKeepAliveTimer();
    ASSERT_TRUE(waitCount("TSS", 1));
    settle();
    EXPECT_EQ(count("TSS"), 1u);
    EXPECT_EQ(shm->Devices[magnet].status._supervisory, 0);

    // Heard again: the restore and the device's own restore command.
    vtldb_updateLastSeen(magnet, now);
    service->DeviceConnectionRestore(static_cast<uint8_t>(magnet));
    ASSERT_TRUE(waitCount("TSS", 2));
    EXPECT_EQ(shm->Devices[magnet].status._supervisory, 1);
    const std::vector<uint8_t> restore = {5, 57};
    EXPECT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_DEVICE_COMMAND, nullptr, &restore));

    // A smoke detector: TS2 after 28,920 s (with TS2 supervision on), TSS only
    // after 158,400 s; a Danalock on the 39,600 s rule.
    shm->panelParameters.panel_supervisory_supervisoryEnabled = 1;
    shm->panelParameters.panel_supervisory_supervisoryLossTime = 24; // hours
    const int32_t smoke = learn(3, 0x0A0B0C0D, 55);
    const int32_t lock = learn(2, 0x0D0D0D0D, 87);
    shm->Devices[smoke].lastSeen = now - 28921;
    shm->Devices[lock].lastSeen = now - 39601;
    service->CheckAllDevicesAndArmKeepAliveTimer();
    ASSERT_TRUE(waitCount("TS2", 1));
    ASSERT_TRUE(waitCount("TSS", 3)); // the lock
    settle();
    EXPECT_EQ(count("TS2"), 1u);
    EXPECT_EQ(count("TSS"), 3u);
    shm->Devices[smoke].lastSeen = now - 158401;
    service->CheckAllDevicesAndArmKeepAliveTimer();
    ASSERT_TRUE(waitCount("TSS", 4));
    settle();
    EXPECT_EQ(count("TS2"), 1u);

    // A step of the wall clock is no silence.
    for (int32_t id : {magnet, other, smoke, lock}) {
        vtldb_updateLastSeen(static_cast<uint32_t>(id), now);
        service->DeviceConnectionRestore(static_cast<uint8_t>(id));
    }
    EndingCommands commands;
    board::ScopedCommands useCommands(commands);
    clock.setRealtime(timespec{now + 5 * 3600, 0});
    EXPECT_NO_THROW(service->CheckAllDevicesAndArmKeepAliveTimer());

    // Every device silent over 4199 s: the panel reboots, unless the reboot
    // is cancelled.
    clock.advance(4300 * 1000ull);
    vtldb_setCancelForceReboot(1);
    vtllog::Capture log;
    EXPECT_NO_THROW(service->CheckAllDevicesAndArmKeepAliveTimer());
    EXPECT_TRUE(log.contains("Cancel reboot CP because all devices were lost"));
    vtldb_setCancelForceReboot(0);
    EXPECT_THROW(service->CheckAllDevicesAndArmKeepAliveTimer(), RebootAsked);
    EXPECT_TRUE(log.contains("All Devices lost"));
}

TEST_F(SupervisionTest, InactivityWatchesAndReportsOnlyChanges)
{
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(0.001), 0);
    otherParameters_s settings = shm->otherParameters;
    settings.inactivity_featureEnable = 1;
    settings.inactivity_inactivityTimeWindow = 1;
    settings.inactivity_lastSentMsgType = 2; // the last report was an alarm
    ASSERT_EQ(vtldb_updateOtherParametersConfiguration(&settings), 0u);
    InactivityService::setInstance(nullptr);
    InactivityService *service = InactivityService::getInstance();
    const auto record = [](uint32_t topic, uint16_t code, std::vector<uint8_t> data) {
        static std::vector<uint8_t> keep;
        keep = std::move(data);
        vtl_payload_view v{};
        v.command = code;
        v.topicId = topic;
        v.length = static_cast<uint32_t>(keep.size());
        v.data = keep.data();
        return v;
    };

    // A restart after an alarm: one activity SID; a second restart none.
    service->internalMqttMsgHandler(record(TOPIC_DEVICE_MANAGER, PERIPHD_INACTIVITY_RESTART_LOCAL, {}));
    service->internalMqttMsgHandler(record(TOPIC_DEVICE_MANAGER, PERIPHD_INACTIVITY_RESTART_REMOTE, {}));
    ASSERT_TRUE(waitCount("SID", 1));
    settle();
    EXPECT_EQ(count("SID"), 1u);

    // Arming full stops the watch: the window passes without an alarm.
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
    service->internalMqttMsgHandler(record(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, {0, 0, 0, 0, 2, 0, 0, 0}));
    ASSERT_EQ(board_timeAdvance(61000), 0);
    settle();
    EXPECT_EQ(count("SID"), 1u);

    // Disarmed again: a silent window is an inactivity alarm.
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_DISARM;
    service->internalMqttMsgHandler(record(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, {0, 0, 0, 0, 1, 0, 0, 0}));
    ASSERT_EQ(board_timeAdvance(61000), 0);
    ASSERT_TRUE(waitCount("SID", 2));
    // The kind sent is kept after the report leaves.
    EXPECT_TRUE(waitFor([&] { return shm->otherParameters.inactivity_lastSentMsgType == 2; }));
    // The window's end holds the service until its database writes are done:
    // a message taken after it finds them done, and nothing runs on into the
    // test's exit.
    service->internalMqttMsgHandler(record(0, 0, {}));
}

TEST_F(SupervisionTest, HaxInactivityWindowAndSmartRulesNotice)
{
    kitcore_testSetProductCodename(1);
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(0.001), 0);
    InactivityService::setInstance(nullptr);
    InactivityService *service = InactivityService::getInstance();
    vtl_payload_view settings{};
    settings.command = PERIPHD_INACTIVITY_SETTINGS;
    settings.topicId = TOPIC_DEVICE_MANAGER;

    // No weekday chosen: stopped.
    ASSERT_EQ(vtldb_setInactivityHaxParam(1, "00:00", "00:00", 0), 0u);
    service->internalMqttMsgHandler(settings);
    EXPECT_FALSE(InactivityServiceHAXP::getInstance()->monitoring());

    // A window around now on every day: watched at once, and a minute
    // without activity tells the smart-rules engine.
    const HaxWindow window = windowAroundNow();
    ASSERT_EQ(vtldb_setInactivityHaxParam(1, window.start, window.end, 0x7F), 0u);
    service->internalMqttMsgHandler(settings);
    EXPECT_TRUE(InactivityServiceHAXP::getInstance()->monitoring());
    ASSERT_EQ(board_timeAdvance(61000), 0);
    EXPECT_TRUE(published("Process/SMART_RULES", 15));
}

// The factory's window of 0 minutes (and the Hax duration of 0), with
// inactivity switched on: nothing is watched, so no step of the service
// raises the alarm or tells the smart rules of "no activity".
TEST_F(SupervisionTest, AWindowOfNoTimeWatchesNothing)
{
    struct Step {
        const char *name;
        uint32_t topic; // 0: the start-up
        uint16_t command;
        std::vector<uint8_t> data;
    };
    const auto handle = [](InactivityService *service, const Step &step) {
        if (step.topic == 0) {
            service->serviceInit();
            return;
        }
        vtl_payload_view v{};
        v.command = step.command;
        v.topicId = step.topic;
        v.length = static_cast<uint32_t>(step.data.size());
        v.data = step.data.data();
        service->internalMqttMsgHandler(v);
    };
    ASSERT_EQ(shm->otherParameters.inactivity_inactivityTimeWindow, 0u); // as the factory has it
    otherParameters_s settings = shm->otherParameters;
    settings.inactivity_featureEnable = 1;
    ASSERT_EQ(vtldb_updateOtherParametersConfiguration(&settings), 0u);
    InactivityService::setInstance(nullptr);
    InactivityService *service = InactivityService::getInstance();

    // Start-up reports the activity once; every later step keeps it so.
    service->serviceInit();
    ASSERT_TRUE(waitCount("SID", 1));
    const Step disarm{"disarm", TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, {0, 0, 0, 0, 1, 0, 0, 0}};
    const std::vector<Step> steps = {
        {"start-up again", 0, 0, {}},
        {"command 56", TOPIC_DEVICE_MANAGER, PERIPHD_INACTIVITY_RESTART_LOCAL, {}},
        {"command 58", TOPIC_DEVICE_MANAGER, PERIPHD_INACTIVITY_RESTART_REMOTE, {}},
        disarm,
        {"panic partition armed", TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, {7, 0, 0, 0, 2, 0, 0, 0}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        handle(service, step);
        settle();
        EXPECT_EQ(count("SID"), 1u);
        EXPECT_EQ(shm->otherParameters.inactivity_lastSentMsgType, 1);
    }

    // Hax: a window around now on every day, but no duration.
    kitcore_testSetProductCodename(1);
    InactivityService::setInstance(nullptr);
    service = InactivityService::getInstance();
    const HaxWindow window = windowAroundNow();
    ASSERT_EQ(vtldb_setInactivityHaxParam(0, window.start, window.end, 0x7F), 0u);
    for (const Step &step : {Step{"start-up", 0, 0, {}},
                             Step{"settings", TOPIC_DEVICE_MANAGER, PERIPHD_INACTIVITY_SETTINGS, {}}, disarm}) {
        handle(service, step);
    }
    EXPECT_FALSE(InactivityServiceHAXP::getInstance()->monitoring());
    settle();
    for (const paneltest::SpyRecord &r : spy->records()) {
        EXPECT_FALSE(r.topic == "Process/SMART_RULES" && r.command == 15) << "a notice of no activity";
    }
}

TEST_F(SupervisionTest, InstallationModeAndSignalStrengthTest)
{
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(0.001), 0);
    shm->haxSysConfig.installationWalkTestDuration = 1;
    const int32_t magnet = learn(5, 0x11223344, 57);
    setVersion(magnet, 2);
    startManager();
    jsoncommEvents::testing::clear();
    const auto im = [&](uint32_t sub, uint8_t localId = 0, uint32_t type = 0) {
        std::vector<uint8_t> data(12, 0);
        std::memcpy(data.data(), &sub, 4);
        data[4] = localId;
        std::memcpy(data.data() + 8, &type, 4);
        command(TOPIC_DEVICE_MANAGER, PERIPHD_IM_SST_COMMAND, data);
    };
    const auto waitCall = [&](const std::string &call) {
        for (int i = 0; i < 2000; ++i) {
            const std::vector<std::string> calls = statusCalls();
            if (std::find(calls.begin(), calls.end(), call) != calls.end()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const auto nack = [&](uint32_t code) {
        const std::vector<uint8_t> expected = {static_cast<uint8_t>(code), 0, 0, 0, 0, 0, 0, 0};
        return published("Process/JsonProtocol", 100, nullptr, &expected);
    };

    // All disarmed: started; a second start is refused.
    im(0);
    ASSERT_TRUE(waitCall("sendPanelStatusChanged 23"));
    EXPECT_TRUE(waitFor([&] { return shm->noDBParameters._deviceInfoStatus == 1u; })); // set after the report
    im(0);
    EXPECT_TRUE(nack(24));
    im(2);
    ASSERT_TRUE(waitCall("sendPanelStatusChanged 22"));
    EXPECT_TRUE(waitFor([&] { return shm->noDBParameters._deviceInfoStatus == 0u; })); // set after the report

    // The security state: safety before panic, an armed annex refuses, an
    // armed 24-hour partition does not.
    auto &partitions = shm->controlPanelStatus.partitions;
    partitions[PARTITION_SAFETY].state = STATE_ALARM;
    partitions[PARTITION_PANIC].state = STATE_ALARM;
    im(0);
    EXPECT_TRUE(nack(9));
    partitions[PARTITION_SAFETY].state = STATE_DISARM;
    im(0);
    EXPECT_TRUE(nack(8));
    partitions[PARTITION_PANIC].state = STATE_DISARM;
    partitions[PARTITION_ANNEX].state = STATE_ARM;
    im(0);
    EXPECT_TRUE(nack(6));
    partitions[PARTITION_ANNEX].state = STATE_DISARM;
    partitions[PARTITION_24_HOURS].state = STATE_ARM;
    jsoncommEvents::testing::clear();
    im(0);
    ASSERT_TRUE(waitCall("sendPanelStatusChanged 23"));

    // The installation mode's time runs out.
    ASSERT_EQ(board_timeAdvance(61000), 0);
    ASSERT_TRUE(waitCall("sendPanelStatusChanged 20"));
    EXPECT_TRUE(waitFor([&] { return shm->noDBParameters._deviceInfoStatus == 0u; })); // set after the report

    // Ending the installation mode during a signal-strength test keeps the
    // test.
    im(0);
    im(5, 5, 57);
    ASSERT_TRUE(waitCall("sendSSTStartedEvent 5"));
    EXPECT_TRUE(waitFor([&] { return shm->noDBParameters._deviceInfoStatus == 2u; })); // set after the report
    im(2);
    ASSERT_TRUE(waitCall("sendPanelStatusChanged 22"));
    EXPECT_TRUE(waitFor([&] { return shm->noDBParameters._deviceInfoStatus == 2u; })); // set after the report
    EXPECT_EQ(DevMgr::m_devicesInfoHandler->getDeviceInfoStatus(static_cast<uint8_t>(magnet)), 2u);
    im(3);
    ASSERT_TRUE(waitCall("sendPanelStatusChanged 19"));
    EXPECT_TRUE(waitFor([&] { return shm->noDBParameters._deviceInfoStatus == 0u; })); // set after the report
}

TEST_F(SupervisionTest, HaxKeepAliveReportsToTheBackEndAndALossTimeOfZeroIsSupervisionOff)
{
    kitcore_testSetProductCodename(1);
    board::ManualClock clock;
    board::ScopedClock useClock(clock);
    shm->noDBParameters._posesoTimeApplied = 1;
    shm->panelParameters.panel_supervisory_supervisoryLossTime = 30; // minutes
    const int32_t now = static_cast<int32_t>(board_time());
    const int32_t magnet = learn(5, 0x11223344, 57);
    const int32_t other = learn(6, 0x55667788, 57);
    shm->Devices[magnet].lastSeen = now - 1801;
    shm->Devices[other].lastSeen = now;
    for (int32_t id : {magnet, other}) {
        shm->Devices[id].status._supervisory = 1; // connected
    }
    DeviceKeepAlive *service = DeviceKeepAlive::getInstance();
    ASSERT_NE(dynamic_cast<DeviceKeepAliveHax *>(service), nullptr);

    service->CheckAllDevicesAndArmKeepAliveTimer();
    service->CheckAllDevicesAndArmKeepAliveTimer();
    EXPECT_EQ(Journal::get().count("deviceStatus 5/57 4"), 1u);
    EXPECT_EQ(shm->Devices[magnet].status._supervisory, 0);
    vtldb_updateLastSeen(magnet, now);
    service->DeviceConnectionRestore(static_cast<uint8_t>(magnet));
    EXPECT_EQ(Journal::get().count("deviceStatus 5/57 5"), 1u);
    EXPECT_EQ(shm->Devices[magnet].status._supervisory, 1);

    // A loss time of 0 would declare every device lost at each check.
    shm->panelParameters.panel_supervisory_supervisoryLossTime = 0;
    shm->Devices[magnet].lastSeen = now - 4000;
    service->CheckAllDevicesAndArmKeepAliveTimer();
    EXPECT_EQ(Journal::get().count("deviceStatus 5/57 4"), 1u);
    EXPECT_EQ(shm->Devices[magnet].status._supervisory, 1);
}

TEST_F(SupervisionTest, DeviceInfoAndWalkTestValuesFollowTheModes)
{
    shm->haxSysConfig.walktestInterval = 100;
    shm->haxSysConfig.walktestDuration = 3;
    shm->haxSysConfig.WalktestDeviceInfoInterval = 10;
    shm->haxSysConfig.installationWalkTestDuration = 15;
    shm->haxSysConfig.signalStrengthWalkTestDuration = 5;
    shm->haxSysConfig.blockingWindowForLearn = 7;
    shm->haxSysConfig.defaultdeviceinfointerval_z9 = 40;
    const int32_t z9 = learn(7, 0x77777777, 85);
    startManager();
    DevicesInfoHandler &h = *DevMgr::m_devicesInfoHandler;
    struct Values {
        uint16_t info = 0xFFFF, interval = 0xFFFF, duration = 0xFFFF;
        bool operator==(const Values &o) const
        {
            return info == o.info && interval == o.interval && duration == o.duration;
        }
    };
    struct Walk {
        bool given = false;
        uint8_t command = 0xFF, timeout = 0xFF, interval = 0xFF;
        uint16_t period = 0xFFFF;
        uint8_t window = 0xFF;
        bool operator==(const Walk &o) const
        {
            return given == o.given && (!given || (command == o.command && timeout == o.timeout &&
                                                   interval == o.interval && period == o.period && window == o.window));
        }
    };
    const auto settings = [&](DevicesInfoHandler::deviceInfo_cmd_t command) {
        Values v;
        h.getSettings(7, 85, command, v.info, v.interval, v.duration);
        return v;
    };
    const auto walk = [&](DevicesInfoHandler::deviceInfo_cmd_t command) {
        Walk w;
        w.given = h.getWTSettings(7, 85, command, w.command, w.timeout, w.interval, w.period, w.window);
        return w;
    };
    using C = DevicesInfoHandler;
    // Outside the installation mode.
    EXPECT_TRUE(settings(C::DEVICE_INFO_ORDINARY) == (Values{0, 100, 3}));
    EXPECT_TRUE(settings(C::DEVICE_INFO_RETURN_TO_DEFAULT) == (Values{0, 55, 1}));
    EXPECT_TRUE(walk(C::DEVICE_INFO_ORDINARY) == Walk{});
    EXPECT_TRUE(walk(C::DEVICE_INFO_RETURN_TO_DEFAULT) == (Walk{true, 1, 0, 0, 0, 0}));
    EXPECT_TRUE(walk(C::DEVICE_INFO_AFTER_LEARNING) == (Walk{true, 1, 3, 40, 3, 7}));
    EXPECT_EQ(h.getDeviceInfoStatus(static_cast<uint8_t>(z9)), 0u);
    // In the installation mode: the device is marked as given its values.
    h.startIM();
    EXPECT_TRUE(walk(C::DEVICE_INFO_ORDINARY) == (Walk{true, 0, 3, 10, 3, 7}));
    EXPECT_TRUE(settings(C::DEVICE_INFO_ORDINARY) == (Values{0, 10, 15}));
    EXPECT_EQ(h.getDeviceInfoStatus(static_cast<uint8_t>(z9)), 1u);
    // In a signal-strength test.
    h.startSST(7, 85);
    EXPECT_TRUE(walk(C::DEVICE_INFO_ORDINARY) == (Walk{true, 0, 5, 10, 5, 7}));
    h.endIM();
    EXPECT_TRUE(settings(C::DEVICE_INFO_ORDINARY) == (Values{0, 10, 5}));
    h.endSST();
    EXPECT_EQ(h.getDeviceInfoStatus(static_cast<uint8_t>(z9)), 0u);
}
