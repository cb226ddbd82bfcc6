// frontd as a process on the simulated board beside the real security
// program: the layout file read at start, key presses from the
// microcontroller link, and the keypad disarming and arming through security
// with board time passing the exit time.
#include "DemoBoard.h"
#include "ProgramBoard.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "board_seams.h"
#include "board_time.h"
#include "common_vtl.h"
#include "db_DeviceLearning.h"
#include "db_RfDetectors.h"
#include "db_TagReaders.h"
#include "frontd_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "shmem_devices.h"
#include "shmem_reflection.h"
#include "zepboard_testing.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using paneltest::SpyRecord;

const paneltest::BoardProgram kFrontd{"FRONTD", "/customapps/bin/frontd", FRONTD_PATH, {}, {"POST_INIT_LOAD"}, false};
const paneltest::BoardProgram kSecurity{"SECURITY", "/customapps/bin/security", SECURITY_PATH,
                                        {},         {"POST_INIT_LOAD"},         false};

uint32_t word(const std::vector<uint8_t> &data, size_t index)
{
    uint32_t value = 0;
    if (data.size() >= (index + 1) * 4) {
        std::memcpy(&value, data.data() + index * 4, 4);
    }
    return value;
}

std::string eventOf(const SpyRecord &r)
{
    return r.topic == "Process/MSME" && r.data.size() >= POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH
               ? std::string(r.data.begin() + POSESE_PREFIX_SIZE + 22, r.data.begin() + POSESE_PREFIX_SIZE + 25)
               : std::string();
}

bool isState(const SpyRecord &r, uint16_t id)
{
    return r.topic == "Process/FRONTD_TOPIC" && r.sender == "FRONTD" && r.command == FRONTD_INDICATION &&
           r.data.size() == 2 && (r.data[0] | r.data[1] << 8) == id;
}

bool isUpdate(const SpyRecord &r, uint32_t partition, uint32_t update)
{
    return r.topic == "Multicast/SECURITY_UPDATE_STATE" && word(r.data, 0) == partition && word(r.data, 1) == update;
}

// The key codes of the digits 0 to 9.
constexpr uint8_t kDigitKeys[10] = {20, 13, 12, 11, 10, 9, 16, 17, 18, 19};
constexpr uint8_t kDayKey = 3;
constexpr uint8_t kStatusHeldKey = 25;

size_t periphdRecords(const std::vector<SpyRecord> &rs, uint16_t command)
{
    return static_cast<size_t>(std::count_if(rs.begin(), rs.end(), [&](const SpyRecord &r) {
        return r.topic == "Process/DEVICE_MANAGER" && r.command == command;
    }));
}

// What the spy saw, one line a record, for a failure's message.
std::string summary(const std::vector<SpyRecord> &rs)
{
    std::string out;
    for (const SpyRecord &r : rs) {
        out += r.topic + " " + r.sender + " " + std::to_string(r.command) + " " + eventOf(r);
        for (size_t i = 0; i < r.data.size() && i < 12; ++i) {
            out += " " + std::to_string(r.data[i]);
        }
        out += "\n";
    }
    return out;
}

int firstIndex(const std::vector<SpyRecord> &rs, const std::function<bool(const SpyRecord &)> &pred, size_t from = 0)
{
    for (size_t i = from; i < rs.size(); ++i) {
        if (pred(rs[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TEST(FrontdProcess, TheKeypadDisarmsAndArmsThroughSecurity)
{
    paneltest::ProgramBoard board;
    ASSERT_EQ(sim::prepareDemoBoard(), ""); // the master code, the magnet
    shared_memory_s *shm = getSharedMemoryWritable();
    ASSERT_NE(shm, nullptr);
    // The magnet belongs to the day partition too, so the day key can arm it.
    rfdetectors_tbl_t magnet = shm->detectors[sim::kDemoMagnetRfId];
    magnet.zoneMode.scenario_scenario1 = 1;
    ASSERT_EQ(vtldb_ModifyIntrusionDeviceInstance(&magnet, sim::kDemoMagnetRfId), 0u);
    for (Devices_s &device : shm->Devices) {
        device.status._isTampered = 0; // closed, as the devices' first messages would tell periphd
    }
    ASSERT_EQ(vtldb_setCpData2ShMem(1), 0u); // the panel's own row, as upkeepd leaves it: events name it
    shm->miscellaneous.miscellaneous_alwaysSendArmDisarm = 1;
    shm->controlPanelStatus.partitions[PARTITION_PERIMETER].state = STATE_ALARM; // armed after alarm at start
    board.board().writeFile("/data/vtl/etc/VantrelSystemConfiguration.json", R"({"buttonLayout": "Xel_New"})");
    ASSERT_EQ(board_timeStart(), 0);

    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    for (const char *topic : {"Process/FRONTD_TOPIC", "Process/SECURITY_MANAGER", "Process/DEVICE_MANAGER",
                              "Process/MSME", "Multicast/SECURITY_UPDATE_STATE"}) {
        spy.subscribe(topic);
    }
    board.start({kSecurity, kFrontd});
    // Neither reports ready: their start-up lines say they run.
    ASSERT_TRUE(paneltest::waitUntil(
        [&] {
            const std::string logs = board.programLogs();
            return logs.find("Security initialized correctly") != std::string::npos &&
                   logs.find("frontd initialized correctly") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << board.supervisor().output() << board.programLogs();
    EXPECT_EQ(shm->panelParameters.panel_config_plasticVersion, 4); // the file's "Xel_New"
    ASSERT_TRUE(paneltest::waitUntil(
        [&] { return shm->controlPanelStatus.partitions[PARTITION_PERIMETER].state == STATE_ARM; }));

    auto press = [&](uint8_t key) {
        ASSERT_TRUE(spy.publishRecord("Process/FRONTD_TOPIC", FRONTD_KEY_PRESS_SENDER, FRONTD_KEY_PRESS,
                                      TOPIC_FRONTD_TOPIC, {0, 0, 0, 0, 0, key}));
    };
    auto masterCode = [&] {
        for (char c : std::to_string(sim::kDemoMasterCode)) {
            press(kDigitKeys[c - '0']);
        }
    };
    spy.clear();
    masterCode();
    ASSERT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &rs) {
        return firstIndex(rs,
                          [](const SpyRecord &r) {
                              return isUpdate(r, PARTITION_PERIMETER, SECURITY_UPDATE_TO_DISARM_STATE_CMD);
                          }) >= 0 &&
               firstIndex(rs, [](const SpyRecord &r) { return eventOf(r) == "UCU"; }) >= 0;
    })) << summary(spy.records())
        << board.programLogs();
    std::vector<SpyRecord> seen = spy.records();
    // Each digit's echo and click; then the disarm request, as the keypad sends it.
    for (char c : std::to_string(sim::kDemoMasterCode)) {
        EXPECT_GE(firstIndex(seen, [&](const SpyRecord &r) { return isState(r, 14 + (c - '0')); }), 0);
    }
    EXPECT_GE(firstIndex(seen, [](const SpyRecord &r) { return isState(r, FRONTD_STATE_SWITCH_BEEP_STATE); }), 0);
    const int request = firstIndex(seen, [](const SpyRecord &r) { return r.topic == "Process/SECURITY_MANAGER"; });
    ASSERT_GE(request, 0);
    EXPECT_EQ(seen[request].sender, "CPUI_MG");
    EXPECT_EQ(seen[request].data, (std::vector<uint8_t>{9, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0, 0, 0,
                                                        0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The restore after the alarm before the disarm; the user's disarm report after security's answer.
    const int ucc = firstIndex(seen, [](const SpyRecord &r) { return eventOf(r) == "UCC"; });
    EXPECT_GE(ucc, 0);
    EXPECT_GE(periphdRecords(seen, 56), 4u); // each key restarts the inactivity window

    // Everything idle now: the code opens the ready step and the day key arms.
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return shm->controlPanelStatus.partitions[PARTITION_24_HOURS].state == STATE_ARM &&
               shm->controlPanelStatus.partitions[PARTITION_PERIMETER].state == STATE_DISARM;
    }));
    // This disarm's last answer (the full partition's) is in before the spy
    // forgets it: a late one would pass for the next code's answer below.
    ASSERT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &rs) {
        return firstIndex(rs, [](const SpyRecord &r) {
                   return r.topic == "Multicast/SECURITY_UPDATE_STATE" && word(r.data, 0) == PARTITION_FULL;
               }) >= 0;
    })) << summary(spy.records());
    spy.clear();
    masterCode();
    // A person presses the next key after security answered the disarm (its last answer is the full partition's).
    ASSERT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &rs) {
        return firstIndex(rs, [](const SpyRecord &r) {
                   return r.topic == "Multicast/SECURITY_UPDATE_STATE" && word(r.data, 0) == PARTITION_FULL;
               }) >= 0;
    })) << summary(spy.records());
    press(kDayKey);
    ASSERT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &rs) {
        return firstIndex(rs, [](const SpyRecord &r) {
                   return isUpdate(r, PARTITION_DAY, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
               }) >= 0;
    })) << summary(spy.records())
        << board.programLogs();
    ASSERT_EQ(board_timeAdvance((shm->timerDelay.timerDelay_partArmExitTimer + 2) * 1000u), 0);
    ASSERT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &rs) {
        const int armed = firstIndex(
            rs, [](const SpyRecord &r) { return isUpdate(r, PARTITION_DAY, SECURITY_UPDATE_TO_ARM_STATE_CMD); });
        return armed >= 0 && firstIndex(
                                 rs, [](const SpyRecord &r) { return isState(r, FRONTD_STATE_PROGRAM_MODE_OFF_STATE); },
                                 static_cast<size_t>(armed)) >= 0;
    })) << summary(spy.records())
        << board.programLogs();
    seen = spy.records();
    const int arm = firstIndex(seen, [](const SpyRecord &r) {
        return r.topic == "Process/SECURITY_MANAGER" && word(r.data, 2) == SEC_CMD_ARM_PARTITION;
    });
    ASSERT_GE(arm, 0);
    EXPECT_EQ(word(seen[arm].data, 0), static_cast<uint32_t>(PARTITION_DAY));
    // The dialogue waited through the exit time (step 4) and ended with the arm.
    const int exit = firstIndex(
        seen, [](const SpyRecord &r) { return isUpdate(r, PARTITION_DAY, SECURITY_UPDATE_TO_EXIT_STATE_CMD); });
    const int armed = firstIndex(
        seen, [](const SpyRecord &r) { return isUpdate(r, PARTITION_DAY, SECURITY_UPDATE_TO_ARM_STATE_CMD); });
    const int reset = firstIndex(
        seen, [](const SpyRecord &r) { return isState(r, FRONTD_STATE_PROGRAM_MODE_OFF_STATE); },
        static_cast<size_t>(exit));
    EXPECT_GT(reset, armed);
    EXPECT_EQ(shm->controlPanelStatus.partitions[PARTITION_DAY].state, static_cast<uint32_t>(STATE_ARM));

    // Keys the link never sends are refused; the program stops cleanly.
    press(47);
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return board.programLogs().find("CPUI_MGR_KEYPRESS_ON_NXP > INVALID BUTTON (47)") != std::string::npos;
    }));
    EXPECT_EQ(board.terminate("FRONTD"), "exit 0");
}

// The Zep panel's own buttons on the board: button events written into the
// running frontd's input device come back as the link's keys, the engine
// runs a programming entry (the LED test) and STATUS held three seconds.
TEST(FrontdProcess, ThePanelButtonsDriveTheKeypad)
{
    paneltest::ProgramBoard board;
    ASSERT_EQ(sim::prepareDemoBoard(), "");
    paneltest::TempBoardRoot &root = board.board();
    for (const char *folder : {"/dev", "/dev/input"}) {
        ASSERT_TRUE(mkdir(root.path(folder).c_str(), 0755) == 0 || errno == EEXIST);
    }
    const std::string device = root.path("/dev/input/event1");
    ASSERT_EQ(mkfifo(device.c_str(), 0600), 0);
    ASSERT_EQ(board_timeStart(), 0);
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/FRONTD_TOPIC");
    spy.subscribe("Process/SIGFOX_MANAGER_TOPIC");
    board.start({kFrontd});
    const std::string calls = root.path(zepboard::kCallLogPath);
    auto callsNamed = [&](const std::string &function, const std::string &arguments) {
        size_t n = 0;
        for (const zepboard::Call &c : zepboard::callsOf(calls)) {
            n += c.function == function && c.arguments == arguments ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(paneltest::waitUntil([&] { return callsNamed("init_zep_keypad", "fd") > 0; }))
        << board.supervisor().output() << board.programLogs();

    // One controller event, then its announcement on the device; back when the reader took it.
    auto event = [&](bool pressed, int code) {
        const size_t taken = callsNamed("read_keypad_events", "1");
        timespec now{};
        board_clockRealtime(&now);
        const std::vector<uint8_t> pair = zepboard::inputEventPair(
            static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec / 1000), 1, 4, pressed ? 1 : 0);
        ASSERT_TRUE(zepboard::announceBoardKeypadEvents({zepboard::keypadEvent(pressed, code)}, device, pair));
        ASSERT_TRUE(paneltest::waitUntil([&] { return callsNamed("read_keypad_events", "1") > taken; }));
    };
    // P, the master code 1357, then 4 4: the LED test.
    const int entry[] = {34, 1, 21, 41, 15, 31, 31};
    for (int code : entry) {
        event(true, code);
        event(false, code);
    }
    ASSERT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &rs) {
        return firstIndex(rs, [](const SpyRecord &r) { return isState(r, FRONTD_STATE_TEST_LED_ON_STATE); }) >= 0;
    })) << summary(spy.records())
        << board.programLogs();
    std::vector<uint8_t> keys;
    for (const SpyRecord &r : spy.records()) {
        if (r.sender == FRONTD_KEY_PRESS_SENDER && r.data.size() == 6) {
            keys.push_back(r.data[5]);
        }
    }
    EXPECT_EQ(keys, (std::vector<uint8_t>{21, 13, 11, 9, 17, 10, 10}));
    // Every LED lit in the board's LED log.
    auto litLeds = [&] {
        std::map<int, int> last;
        for (const zepboard::LedChange &c : zepboard::ledHistoryOf(calls)) {
            last[c.led] = c.on;
        }
        return std::count_if(last.begin(), last.end(), [](const auto &l) { return l.second == 1; });
    };
    ASSERT_TRUE(paneltest::waitUntil([&] { return litLeds() >= 20; })) << board.programLogs();

    // STATUS held three seconds of board time: the long press, which ends the LED test.
    spy.clear();
    event(true, 22);
    ASSERT_EQ(board_timeAdvance(3200), 0);
    ASSERT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &rs) {
        return firstIndex(rs, [](const SpyRecord &r) { return r.topic == "Process/SIGFOX_MANAGER_TOPIC"; }) >= 0;
    })) << summary(spy.records())
        << board.programLogs();
    event(false, 22);
    const std::vector<SpyRecord> seen = spy.records();
    const int held = firstIndex(seen, [](const SpyRecord &r) { return r.sender == FRONTD_KEY_PRESS_SENDER; });
    ASSERT_GE(held, 0);
    EXPECT_EQ(seen[held].data[5], kStatusHeldKey);
    EXPECT_GE(firstIndex(seen, [](const SpyRecord &r) { return isState(r, FRONTD_STATE_TEST_LED_OFF_STATE); }), 0);
    // The LED test's end shows in the LED log: the LEDs go back.
    EXPECT_TRUE(paneltest::waitUntil([&] { return litLeds() < 20; })) << board.programLogs();
    EXPECT_EQ(board.terminate("FRONTD"), "exit 0");
}

// The learning road: the keypad starts the tag reader's learn mode on the
// board; the test plays periphd, which learns an outdoor reader.
TEST(FrontdProcess, TheKeypadLearnsAnOutdoorTagReader)
{
    paneltest::ProgramBoard board;
    ASSERT_EQ(sim::prepareDemoBoard(), "");
    shared_memory_s *shm = getSharedMemoryWritable();
    ASSERT_NE(shm, nullptr);
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Process/DEVICE_MANAGER");
    board.start({kFrontd});
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return board.programLogs().find("frontd initialized correctly") != std::string::npos;
    })) << board.supervisor().output();
    // PROGRAM, the master code, 0 3, then 2: a tag reader, outdoor.
    std::vector<uint8_t> keys = {21};
    for (char c : std::to_string(sim::kDemoMasterCode)) {
        keys.push_back(kDigitKeys[c - '0']);
    }
    for (uint8_t key : {kDigitKeys[0], kDigitKeys[3], kDigitKeys[2]}) {
        keys.push_back(key);
    }
    for (uint8_t key : keys) {
        ASSERT_TRUE(spy.publishRecord("Process/FRONTD_TOPIC", FRONTD_KEY_PRESS_SENDER, FRONTD_KEY_PRESS,
                                      TOPIC_FRONTD_TOPIC, {0, 0, 0, 0, 0, key}));
    }
    ASSERT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &rs) {
        return firstIndex(rs, [](const SpyRecord &r) { return r.command == 3 && r.sender == "CPUI_MG"; }) >= 0;
    })) << summary(spy.records())
        << board.programLogs();
    const std::vector<SpyRecord> seen = spy.records();
    const int general = firstIndex(seen, [](const SpyRecord &r) { return r.command == 1 && r.sender == "CPUI_MG"; });
    const int reader = firstIndex(seen, [](const SpyRecord &r) { return r.command == 3 && r.sender == "CPUI_MG"; });
    ASSERT_GE(general, 0);
    EXPECT_LT(general, reader);
    // periphd learned the reader (its row) and ends the learn mode.
    const int32_t globalId = vtldb_addDevice(2, 0x47000002, 1, RF_API_DEV_TYPE_LQ5, LEARNED_STATE_LEARNED, 0);
    ASSERT_GT(globalId, 0);
    std::vector<uint8_t> end(12, 0);
    end[0] = 1;
    std::memcpy(end.data() + 4, &globalId, 4);
    ASSERT_TRUE(spy.publishRecord("Process/DEVICE_MANAGER", "PERIPHD", 6, TOPIC_DEVICE_MANAGER, end));
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return board.programLogs().find("LQ5 learned as outdoor") != std::string::npos;
    })) << board.programLogs();
    EXPECT_EQ(shm->TagReaders[shm->Devices[globalId].localId].tagReaders_lq5_functionality, 2);
    EXPECT_EQ(board.terminate("FRONTD"), "exit 0");
}

} // namespace
