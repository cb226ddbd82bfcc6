// The panel as a device of each edition: its tampers (commands 250 and 251
// on periphd's topic), the restore windows of the Zep and Hax panels on board
// time, the Xel panel's push button and its input reader on a fed pipe.
#include "DrivenClock.h"
#include "Panel/HwTamperButtonEventDiscovery.h"
#include "Panel/Panel.h"
#include "board_testing.h"
#include "board_time.h"
#include "frontd_vtl.h"
#include "jsoncommEvents.h"
#include "jsonprotocol_vtl.h"
#include "periphd_fixture.h"
#include "radiod_vtl.h"
#include "rf_api_vtl.h"
#include "vtllog_capture.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace periphdtest;

namespace {

using Bytes = std::vector<uint8_t>;

struct RebootAsked {};

// The board's commands, ending a reboot where it would restart the board.
class EndingCommands : public board::RecordingCommands {
  public:
    int system(const char *command) override
    {
        if (std::strstr(command, "reboot") != nullptr) {
            throw RebootAsked{};
        }
        return RecordingCommands::system(command);
    }
};

Bytes request(uint32_t partition, uint32_t command)
{
    Sec_input_msg m{};
    m.partition = partition;
    m.linkedPartition = MAX_PARTITION_ID;
    m.command = command;
    m.updatePrevState = 1;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&m);
    return Bytes(b, b + sizeof m);
}

class PanelTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        DeviceDB::setFamilyFactory(nullptr);
        jsoncommEvents::testing::clear();
        panelParameters_s &p = shm->panelParameters;
        p.panel_config_tamperEnabled = 1;
        p.panel_config_enableTamperEvent = 1;
        p.panel_config_tamperOperative = 0;
        p.panel_config_enableTiltTamper = 0;
        for (uint32_t partition = 0; partition < MAX_PARTITION_ID; ++partition) {
            state(static_cast<sec_partition>(partition), STATE_DISARM);
        }
    }
    void TearDown() override
    {
        HwTamperButtonEventDiscovery::destroyInstance();
        ManagerTest::TearDown();
    }
    void start(uint32_t edition)
    {
        kitcore_testSetProductCodename(edition);
        startManager();
    }
    void state(sec_partition p, sec_state s) { shm->controlPanelStatus.partitions[p].state = s; }
    // A tamper command, once the message thread is past it and what it
    // published reached the spy.
    void tamper(uint16_t code, const Bytes &data)
    {
        command(TOPIC_DEVICE_MANAGER, code, data);
        processed();
    }
    // The message thread takes records in order: once a later record (a
    // state notice that changes nothing here) reached the reports, every
    // earlier one was handled and its publishes were handed to the client.
    void processed()
    {
        const size_t seen = Journal::get().count("clearUcuInfo");
        const uint32_t update[8] = {PARTITION_FDN, SECURITY_UPDATE_STATE_FAIL_CMD, 20, 0, 0, 9, 0, 20};
        const uint8_t *u = reinterpret_cast<const uint8_t *>(update);
        command(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, Bytes(u, u + sizeof update), "SECURIT");
        ASSERT_TRUE(waitFor([&] { return Journal::get().count("clearUcuInfo") > seen; }));
        settle();
    }
    static size_t countIn(const std::vector<paneltest::SpyRecord> &all, const std::string &topic, uint16_t code,
                          const Bytes *data = nullptr)
    {
        size_t n = 0;
        for (const auto &r : all) {
            n += r.sender == "PERIPHD" && r.topic == topic && r.command == code && (data == nullptr || r.data == *data)
                     ? 1
                     : 0;
        }
        return n;
    }
    size_t count(const std::string &topic, uint16_t code, const Bytes *data = nullptr)
    {
        return countIn(spy->records(), topic, code, data);
    }
    // Everything periphd published so far has reached the spy: the marker,
    // published after it on the same connection, has. A timer's thread may
    // publish more right after the marker, so it need not be the last.
    void settle()
    {
        Device::waitFrontdRefreshesSent();
        static int marker = 0;
        const std::string name = "MARK" + std::to_string(++marker);
        vtlmqttc_messagePublish("Process/CU_TOPIC", 0, name.c_str(), 1, TOPIC_CU_TOPIC, nullptr);
        ASSERT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) {
            return std::any_of(all.begin(), all.end(), [&](const paneltest::SpyRecord &r) { return r.sender == name; });
        }));
    }
    size_t requests(uint32_t partition, uint32_t command)
    {
        const Bytes r = request(partition, command);
        return count("Process/SECURITY_MANAGER", 0, &r);
    }
    size_t ledRefreshes() { return count("Process/FRONTD_TOPIC", FRONTD_STATUS_REFRESH); }
    std::vector<std::string> jsonCalls()
    {
        std::vector<std::string> out;
        for (const auto &c : jsoncommEvents::testing::calls()) {
            out.push_back(c.name + (c.arguments.empty() ? "" : " " + std::to_string(c.arguments[0])));
        }
        return out;
    }
};

} // namespace

TEST_F(PanelTest, TamperEventsThatTheSettingsDisableAreDropped)
{
    start(3);
    // The tilt counts when it is operative, when it is operative while the
    // full partition is not disarmed, or else when it is enabled.
    struct Tilt {
        uint8_t operative, enabled;
        sec_state full;
        bool counts;
    };
    for (const Tilt t : {Tilt{1, 0, STATE_DISARM, true}, Tilt{2, 0, STATE_EXIT_TIME, true},
                         Tilt{2, 0, STATE_DISARM, false}, Tilt{2, 1, STATE_DISARM, true},
                         Tilt{0, 0, STATE_ARM, false}, Tilt{0, 1, STATE_DISARM, true}}) {
        shm->panelParameters.panel_config_tamperOperative = t.operative;
        shm->panelParameters.panel_config_enableTiltTamper = t.enabled;
        state(PARTITION_FULL, t.full);
        EXPECT_EQ(Panel::tiltTamperEnabled(), t.counts) << int(t.operative) << int(t.enabled) << t.full;
    }
    shm->panelParameters.panel_config_tamperOperative = 0;
    shm->panelParameters.panel_config_enableTiltTamper = 0;
    state(PARTITION_FULL, STATE_ARM);

    // A disabled tilt and disabled case switches: dropped before the
    // handler, yet the virtual beacon is decided again each time.
    processed();
    const size_t decisions = count("Process/RF_MANAGER", RADIOD_MQTT_API_CMD_TYPE_VIRTUAL_BEACON_CTRL);
    vtllog::Capture log;
    tamper(PERIPHD_CP_TAMPER_OPEN, {0});
    shm->panelParameters.panel_config_tamperEnabled = 0;
    tamper(PERIPHD_CP_TAMPER_OPEN, {1});
    tamper(PERIPHD_CP_TAMPER_OPEN, {2});
    settle();
    EXPECT_FALSE(log.contains("Panel: IN CpTamperEventHandler()"));
    EXPECT_EQ(requests(PARTITION_24_HOURS, SEC_TAMPER_EVENT), 0u);
    EXPECT_EQ(codes("TTS") + codes("INI"), 0u);
    EXPECT_EQ(count("Process/RF_MANAGER", RADIOD_MQTT_API_CMD_TYPE_VIRTUAL_BEACON_CTRL), decisions + 3);
}

TEST_F(PanelTest, RepeatedOpenOnAnArmedPanelAsksSecurityEachTimeAndReportsOnce)
{
    start(3);
    state(PARTITION_FULL, STATE_ARM);
    tamper(PERIPHD_CP_TAMPER_OPEN, {1});
    settle();
    const size_t leds = ledRefreshes();
    EXPECT_GE(leds, 1u);
    tamper(PERIPHD_CP_TAMPER_OPEN, {1});
    ASSERT_TRUE(waitCode("INI", 2));
    settle();
    // The request {5, 9, 9, 0, 1, 0, 0} and INI each time; TTS, the device
    // information and the LED refresh only the first time.
    EXPECT_EQ(requests(PARTITION_24_HOURS, SEC_TAMPER_EVENT), 2u);
    EXPECT_EQ(codes("INI"), 2u);
    EXPECT_EQ(codes("TTS"), 1u);
    EXPECT_EQ(Journal::get().count("deviceInfo 0/8 0 0 0"), 1u);
    EXPECT_EQ(ledRefreshes(), leds);
    EXPECT_EQ(shm->Devices[0].status._isTampered, 1);

    // Closed: the tamper's end and INI, no request.
    tamper(PERIPHD_CP_TAMPER_CLOSE, {1});
    ASSERT_TRUE(waitCode("TTS", 2));
    ASSERT_TRUE(waitCode("INI", 3));
    EXPECT_EQ(shm->Devices[0].status._isTampered, 0);

    // Only the perimeter partition armed and no alarm: logged as not sent,
    // yet INI goes out.
    state(PARTITION_FULL, STATE_DISARM);
    state(PARTITION_PERIMETER, STATE_ARM);
    vtllog::Capture log;
    tamper(PERIPHD_CP_TAMPER_OPEN, {1});
    ASSERT_TRUE(waitCode("INI", 4));
    settle();
    EXPECT_TRUE(log.contains("Only PARTITION_PERIMETER is armed, don't send panel tamper event to security"));
    EXPECT_EQ(requests(PARTITION_24_HOURS, SEC_TAMPER_EVENT), 2u);
}

TEST_F(PanelTest, QubPlusTamperBehindItsRelayHeaderAndTheTestMode)
{
    start(0);
    QubPlusPanel *panel = device<QubPlusPanel>(0, RF_API_DEV_TYPE_CP);
    ASSERT_NE(panel, nullptr);
    state(PARTITION_NIGHT, STATE_ARM);
    // The microcontroller's relay header, then the second case switch.
    tamper(PERIPHD_CP_TAMPER_OPEN, {0x11, 0, 0, 0, 0, 2});
    ASSERT_TRUE(waitCode("INI", 1));
    EXPECT_EQ(requests(PARTITION_24_HOURS, SEC_TAMPER_EVENT), 1u);
    EXPECT_EQ(panel->tamper2State(), 1);
    // A header without the record is dropped.
    vtllog::Capture log;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_CP_TAMPER_CLOSE, {0x11, 0, 0, 0, 0});
    ASSERT_TRUE(waitFor([&] { return log.contains("Panel: a tamper record of 5 bytes dropped"); }));
    EXPECT_EQ(panel->tamper2State(), 1);

    // Test mode: only the text to the microcontroller.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_CP_TAMPER_TEST_CMD, {1});
    tamper(PERIPHD_CP_TAMPER_CLOSE, {0x11, 0, 0, 0, 0, 2});
    tamper(PERIPHD_CP_TAMPER_OPEN, {0x11, 0, 0, 0, 0, 0});
    settle();
    std::vector<std::string> texts;
    for (const auto &r : spy->recordsOn("Process/MDL")) {
        if (r.data.size() > 5 && r.data[0] == 0x11 && r.data[1] == 2) {
            texts.emplace_back(r.data.begin() + 5, r.data.end());
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"TAMPER pressed\n", "TAMPER TILT released\n"}));
    EXPECT_EQ(requests(PARTITION_24_HOURS, SEC_TAMPER_EVENT), 1u);
    EXPECT_EQ(codes("INI"), 1u);
    EXPECT_EQ(codes("TTS"), 1u);
}

TEST_F(PanelTest, ZepTiltIsIgnoredDuringItsRestoreWindowAndRestoredAtItsEnd)
{
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(0.001), 0);
    shm->panelParameters.panel_config_enableTiltTamper = 1;
    shm->haxSysConfig.tamperRestoreDuration = 30;
    start(3);
    ZepPanel *panel = device<ZepPanel>(0, RF_API_DEV_TYPE_CP);
    ASSERT_NE(panel, nullptr);
    state(PARTITION_FULL, STATE_ARM);
    // A tilt report, whatever its command, opens the tilt for the window.
    tamper(PERIPHD_CP_TAMPER_CLOSE, {0});
    ASSERT_TRUE(waitCode("TTS", 1));
    EXPECT_TRUE(panel->restoreTimerRunning());
    EXPECT_EQ(panel->tiltState(), 1);
    tamper(PERIPHD_CP_TAMPER_OPEN, {0});
    settle();
    EXPECT_EQ(requests(PARTITION_24_HOURS, SEC_TAMPER_EVENT), 1u);

    // The window ends: the tilt is closed (251).
    ASSERT_EQ(board_timeAdvance(31000), 0);
    ASSERT_TRUE(waitCode("TTS", 2));
    ASSERT_TRUE(waitFor([&] { return !panel->restoreTimerRunning(); }));
    EXPECT_EQ(panel->tiltState(), 0);
    // The next tilt opens it again.
    tamper(PERIPHD_CP_TAMPER_CLOSE, {0});
    ASSERT_TRUE(waitCode("TTS", 3));
    EXPECT_EQ(requests(PARTITION_24_HOURS, SEC_TAMPER_EVENT), 2u);
    ASSERT_EQ(board_timeAdvance(31000), 0);
    ASSERT_TRUE(waitCode("TTS", 4));

    // A window of no time restores the tilt at once rather than never.
    shm->haxSysConfig.tamperRestoreDuration = 0;
    tamper(PERIPHD_CP_TAMPER_OPEN, {0});
    ASSERT_TRUE(waitCode("TTS", 5));
    ASSERT_TRUE(waitCode("TTS", 6));
    ASSERT_TRUE(waitFor([&] { return !panel->restoreTimerRunning(); }));
    EXPECT_EQ(panel->tiltState(), 0);
}

TEST_F(PanelTest, HaxTamperOpensUntilClosedOrTheRestoreTimerEnds)
{
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_EQ(board_timeSetRate(0.001), 0);
    shm->haxSysConfig.tamperRestoreDuration = 60;
    shm->Devices[0].status._isTampered = 1; // the panel starts with its bit cleared
    start(1);
    ASSERT_NE(device<HaxPanel>(0, RF_API_DEV_TYPE_CP), nullptr);
    EXPECT_EQ(shm->Devices[0].status._isTampered, 0);
    state(PARTITION_FDN, STATE_ARM);
    state(PARTITION_PERIMETER, STATE_ENTRY_TIME);
    const Bytes on = {1};

    command(TOPIC_DEVICE_MANAGER, PERIPHD_CP_TAMPER_OPEN, {1});
    ASSERT_TRUE(spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) {
        return countIn(all, "Process/SECURITY_MANAGER", 0) >= 2;
    }));
    // The LED manager, the back end, then FDN and perimeter, in that order.
    std::vector<Bytes> asked;
    for (const auto &r : spy->recordsOn("Process/SECURITY_MANAGER")) {
        asked.push_back(r.data);
    }
    EXPECT_EQ(asked, (std::vector<Bytes>{request(PARTITION_FDN, SEC_TAMPER_EVENT),
                                          request(PARTITION_PERIMETER, SEC_TAMPER_EVENT)}));
    const auto leds = spy->recordsOn("Process/LED_MANAGER_TOPIC");
    ASSERT_EQ(leds.size(), 1u);
    EXPECT_EQ(leds[0].sender, "LEDMIF");
    EXPECT_EQ(leds[0].command, 8);
    EXPECT_EQ(leds[0].data, on);
    EXPECT_EQ(jsonCalls(), std::vector<std::string>{"sendPanelStatusChanged 1"});
    EXPECT_EQ(shm->Devices[0].status._isTampered, 1);

    // A second open only restarts the timer.
    vtllog::Capture log;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_CP_TAMPER_OPEN, {1});
    ASSERT_TRUE(waitFor([&] { return log.contains("Ongoing panel tamper event"); }));
    // Security's alarm of the perimeter brings the panel's alarm record.
    uint32_t update[8] = {PARTITION_PERIMETER, SECURITY_UPDATE_TO_ALARM_STATE_CMD, 20, 0, 0, 9, 0, 20};
    const uint8_t *u = reinterpret_cast<const uint8_t *>(update);
    command(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, Bytes(u, u + sizeof update), "SECURIT");
    Bytes alarm;
    ASSERT_TRUE(published("Process/JsonProtocol", JSON_EVENT_ALARM, &alarm));
    Bytes expected = {0, 0, 0, 0};
    for (uint32_t v : {uint32_t(RF_API_DEV_TYPE_CP), uint32_t(PARTITION_PERIMETER), 4u, 2u}) {
        const Bytes w = le32(v);
        expected.insert(expected.end(), w.begin(), w.end());
    }
    EXPECT_EQ(alarm, expected);
    settle();
    EXPECT_EQ(spy->recordsOn("Process/LED_MANAGER_TOPIC").size(), 1u);
    EXPECT_EQ(count("Process/SECURITY_MANAGER", 0), 2u);

    // Closed: restored, nothing more to security or the LED manager.
    // The flag changes before the back end is told: wait for both.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_CP_TAMPER_CLOSE, {1});
    ASSERT_TRUE(waitFor([&] { return shm->Devices[0].status._isTampered == 0 && jsonCalls().size() >= 2; }));
    EXPECT_EQ(jsonCalls(), (std::vector<std::string>{"sendPanelStatusChanged 1", "sendPanelStatusChanged 2"}));

    // Opened again while disarmed: no request; the restore timer closes it.
    state(PARTITION_FDN, STATE_DISARM);
    state(PARTITION_PERIMETER, STATE_DISARM);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_CP_TAMPER_OPEN, {1});
    ASSERT_TRUE(waitFor([&] { return shm->Devices[0].status._isTampered == 1; }));
    ASSERT_EQ(board_timeAdvance(61000), 0);
    ASSERT_TRUE(waitFor([&] { return shm->Devices[0].status._isTampered == 0 && jsonCalls().size() >= 4; }));
    EXPECT_EQ(jsonCalls(), (std::vector<std::string>{"sendPanelStatusChanged 1", "sendPanelStatusChanged 2",
                                                     "sendPanelStatusChanged 1", "sendPanelStatusChanged 2"}));
    settle();
    EXPECT_EQ(count("Process/SECURITY_MANAGER", 0), 2u);

    // A window of no time restores at once rather than never.
    shm->haxSysConfig.tamperRestoreDuration = 0;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_CP_TAMPER_OPEN, {1});
    ASSERT_TRUE(waitFor([&] { return jsonCalls().size() >= 6; }));
    EXPECT_EQ(jsonCalls()[4], "sendPanelStatusChanged 1");
    EXPECT_EQ(jsonCalls()[5], "sendPanelStatusChanged 2");
    EXPECT_EQ(shm->Devices[0].status._isTampered, 0);
}

TEST_F(PanelTest, XelButtonPressLengthsPanicSessionOrReboot)
{
    paneltest::DrivenClock clock; // the input module's second of settling
    start(2);
    XelPanel *panel = device<XelPanel>(0, RF_API_DEV_TYPE_CP);
    ASSERT_NE(panel, nullptr);
    struct Press {
        uint32_t seconds;
        bool panic, session;
    };
    size_t panics = 0;
    size_t sessions = 0;
    for (const Press p : {Press{0, true, false}, Press{3, true, false}, Press{4, false, false}, Press{5, false, true},
                          Press{7, false, true}, Press{8, false, false}, Press{9, false, false}}) {
        SCOPED_TRACE(p.seconds);
        vtllog::Capture log;
        command(TOPIC_DEVICE_MANAGER, PERIPHD_CP_BUTTON_PRESS, le32(p.seconds));
        processed();
        EXPECT_TRUE(log.contains("Button pressin duration [" + std::to_string(p.seconds) + "]"));
        panics += p.panic ? 1 : 0;
        sessions += p.session ? 1 : 0;
        if (p.panic) {
            ASSERT_TRUE(waitCode("UPS", panics));
        }
        EXPECT_EQ(requests(PARTITION_PANIC, SEC_PANIC_EVENT), panics);
        EXPECT_EQ(codes("UPS"), panics);
        EXPECT_EQ(count("Process/BT_MANAGER", 0), sessions);
    }
    for (const auto &r : spy->recordsOn("Process/BT_MANAGER")) {
        EXPECT_TRUE(r.data.empty());
    }
    // The button test mode only logs a press.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_CP_PUSHBUTTON_TEST_CMD, {1});
    {
        vtllog::Capture log;
        command(TOPIC_DEVICE_MANAGER, PERIPHD_CP_BUTTON_PRESS, le32(1));
        ASSERT_TRUE(waitFor([&] { return log.contains("PUSHBUTTON PRESS duration: 1 seconds"); }));
    }
    command(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_CP_PUSHBUTTON_TEST_CMD, {0});

    // Ten seconds and more: the panel reboots (ended here at the board's seam).
    EndingCommands commands;
    board::ScopedCommands useCommands(commands);
    RegistryLock registry = lockRegistry();
    const S_Periphd_ButtonPress press{12};
    EXPECT_THROW(panel->cpButtonPressHandler(&press), RebootAsked);
}

TEST_F(PanelTest, XelInputReaderTurnsTheDevicesEventsIntoCommands)
{
    // The board's input device is a pipe the test feeds.
    std::filesystem::create_directories(board.path("/dev/input"));
    const std::string device = board.path(HwTamperButtonEventDiscovery::kEventDevice);
    ASSERT_EQ(mkfifo(device.c_str(), 0600), 0);
    const int feed = open(device.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    paneltest::DrivenClock clock; // the module's one second of settling
    start(2);
    // The gpio-keys module is loaded through the command seam: the simulated
    // board journals it and runs nothing.
    const std::string journal = paneltest::readFile(board.path(board::kJournalPath));
    EXPECT_NE(journal.find("module\t/sbin/rmmod gpio_keys\n"), std::string::npos) << journal;
    EXPECT_NE(journal.find("module\t/sbin/insmod /data/gpio-keys tgpios=4 pull_arr=1\n"), std::string::npos)
        << journal;

    const auto block = [&](uint16_t type, uint16_t code, int32_t value, int64_t seconds, int64_t microseconds) {
        struct input_event events[2] = {};
        events[0].input_event_sec = seconds;
        events[0].input_event_usec = microseconds;
        events[0].type = type;
        events[0].code = code;
        events[0].value = value;
        events[1].type = EV_SYN;
        ASSERT_EQ(write(feed, events, sizeof events), static_cast<ssize_t>(sizeof events));
    };
    // The case tamper opens and closes.
    block(EV_KEY, HwTamperButtonEventDiscovery::kTamperKey, 1, 100, 0);
    block(EV_KEY, HwTamperButtonEventDiscovery::kTamperKey, 0, 101, 0);
    ASSERT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_CP_TAMPER_OPEN));
    ASSERT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_CP_TAMPER_CLOSE));
    // The button held 2.5 s (a repeat meanwhile changes nothing).
    block(EV_KEY, HwTamperButtonEventDiscovery::kButtonKey, 1, 200, 600000);
    block(EV_KEY, HwTamperButtonEventDiscovery::kButtonKey, 2, 201, 0);
    block(EV_KEY, HwTamperButtonEventDiscovery::kButtonKey, 0, 203, 100000);
    Bytes length;
    ASSERT_TRUE(published("Process/DEVICE_MANAGER", PERIPHD_CP_BUTTON_PRESS, &length));
    EXPECT_EQ(length, le32(2));

    // Another key, a release stamped before its press (the clock set back)
    // and a short read: logged, nothing published.
    vtllog::Capture log;
    block(EV_KEY, HwTamperButtonEventDiscovery::kButtonKey, 1, 400, 0);
    block(EV_KEY, HwTamperButtonEventDiscovery::kButtonKey, 0, 390, 0);
    ASSERT_TRUE(waitFor([&] { return log.contains("Button released before it was pressed"); }));
    block(EV_KEY, KEY_A, 1, 300, 0);
    ASSERT_TRUE(waitFor([&] { return log.contains("is not the button or the tamper"); }));
    const uint8_t piece[10] = {};
    ASSERT_EQ(write(feed, piece, sizeof piece), static_cast<ssize_t>(sizeof piece));
    ASSERT_TRUE(waitFor([&] { return log.contains("wrong number of bytes"); }));
    settle();
    EXPECT_EQ(count("Process/DEVICE_MANAGER", PERIPHD_CP_TAMPER_OPEN), 1u);
    EXPECT_EQ(count("Process/DEVICE_MANAGER", PERIPHD_CP_TAMPER_CLOSE), 1u);
    EXPECT_EQ(count("Process/DEVICE_MANAGER", PERIPHD_CP_BUTTON_PRESS), 1u);
    HwTamperButtonEventDiscovery::destroyInstance();
    close(feed);
}
