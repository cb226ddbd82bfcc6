// periphd as a process under the board's supervisor, with the radio peer on
// its queues.
#include "DataUpload/RtspUpload.h"
#include "Manifest.h"
#include "OtherUser.h"
#include "ProgramBoard.h"
#include "RadioPeer.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "board_seams.h"
#include "board_time.h"
#include "db_DeviceLearning.h"
#include "db_RfDetectors.h"
#include "db_RfOutputs.h"
#include "msgkit.h"
#include "periphd_upload_queue.h"
#include "periphd_vtl.h"
#include "radiod_vtl.h"
#include "rf_mdl_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "vtlutils_time.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <thread>
#include <unistd.h>

namespace {

const paneltest::BoardProgram kPeriphd{"PERIPHD", "/customapps/bin/periphd", PERIPHD_PATH};

// Index of the first record of a topic and command from periphd, or -1.
int indexOf(const std::vector<paneltest::SpyRecord> &records, const std::string &topic, uint16_t command,
            const std::vector<uint8_t> *data = nullptr)
{
    for (size_t i = 0; i < records.size(); ++i) {
        const paneltest::SpyRecord &r = records[i];
        if (r.topic == topic && r.command == command && r.sender == "PERIPHD" && (data == nullptr || r.data == *data)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A learned first-generation magnet, a zone of the full partition, which is
// armed: its global id.
int32_t armedDoor(shared_memory_s *area, DEVICE_ARM_TYPE_E armType = E_DEVICE_ARM_TYPE_IMMEDIATE)
{
    const int32_t id = vtldb_addDevice(5, 0x11223344, 1, 57, LEARNED_STATE_LEARNED, 0);
    if (id <= 0) {
        return id;
    }
    area->Devices[id].constData.CD_softwareVersion = 2; // Trux, first generation
    area->Devices[id].status._alarm = 0;
    rfdetectors_tbl_t &door = area->detectors[5];
    door.rfDetectors_magnetParams_magnet = 1;
    door.zoneMode.scenario_full = 1;
    door.zoneMode.scenario_scenario1 = door.zoneMode.scenario_scenario2 = 0;
    door.zoneMode.scenario_annex = door.zoneMode.scenario_perimetral = 0;
    door.zoneMode.mode_hours24DirectEntryexitWalkThrough = armType;
    area->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
    return id;
}

// A message of the door as radiod hands it on.
mdl_ovar_msg_type doorMessage(uint8_t number, uint8_t opcode, uint8_t subOpcode, uint16_t status = 0)
{
    mdl_ovar_msg_type m{};
    m.protocol = MDL_OVAR1;
    m.rfId = 5;
    m.deviceType = 57;
    m.serialNumber = 0x11223344;
    m.serialLsb = 0x44;
    m.msgNumber = number;
    m.opcode = opcode;
    m.subOpcode = subOpcode;
    m.statusBits = status;
    return m;
}

// The door's status message: its reed contact opens.
mdl_ovar_msg_type doorOpens(uint8_t number)
{
    return doorMessage(number, 6, 6, 0x0001);
}

// The handshakes to the door on radiod's queue.
size_t doorHandshakes(const std::vector<sim::PeerRecord> &records)
{
    size_t n = 0;
    for (const sim::PeerRecord &p : records) {
        n += p.command == 0 && p.data.size() == MDL_OVAR_MSG_SIZE && p.data[36] == 6 && p.data[37] == 2 ? 1 : 0;
    }
    return n;
}

// Events of a code among the records to the messenger.
size_t eventsOf(const std::vector<paneltest::SpyRecord> &records, const char *code)
{
    size_t n = 0;
    for (const paneltest::SpyRecord &r : records) {
        n += r.topic == "Process/MSME" && r.command == 0 &&
                     r.data.size() >= POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH &&
                     std::memcmp(r.data.data() + POSESE_PREFIX_SIZE + 22, code, 3) == 0
                 ? 1
                 : 0;
    }
    return n;
}

// The stamps of the SRT events to the messenger: the time word of their
// taking and the header's time status.
std::vector<std::pair<uint32_t, std::string>> srtStamps(const std::vector<paneltest::SpyRecord> &records)
{
    std::vector<std::pair<uint32_t, std::string>> stamps;
    for (const paneltest::SpyRecord &r : records) {
        if (r.topic == "Process/MSME" && r.command == 0 && r.data.size() >= POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH &&
            std::memcmp(r.data.data() + POSESE_PREFIX_SIZE + 22, "SRT", 3) == 0) {
            uint32_t takenAt = 0;
            std::memcpy(&takenAt, r.data.data() + offsetof(PoseseEvent, takenAt), sizeof takenAt);
            const auto status = r.data.begin() + POSESE_PREFIX_SIZE + 3;
            stamps.emplace_back(takenAt, std::string(status, status + 6));
        }
    }
    return stamps;
}

// Board time (nearly) stands, and the full partition was armed 42.5 s ago:
// a detection taken now has the time status 000042.
void armedFortyTwoSecondsAgo(shared_memory_s *area)
{
    ASSERT_EQ(board_timeSetRate(0.001), 0);
    double uptime = 0.0;
    ASSERT_EQ(utils_get_cp_uptime(&uptime, nullptr), 1);
    area->controlPanelStatus.partitions[PARTITION_FULL].armingStartUptime = uptime - 42.5;
}

} // namespace

TEST(PeriphdProcess, StartUpReportsReadyAndConfiguresItself)
{
    paneltest::ProgramBoard board;
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    area->panelParameters.panel_config_tiltTamperSensitivity = 7;
    const int32_t magnet = vtldb_addDevice(5, 0x11223344, 1, 57, LEARNED_STATE_LEARNED, 0);
    ASSERT_GT(magnet, 0);
    // What the all-devices status file shows of the board: the magnet's
    // contact and shock inputs, its status, the panel's, the signals.
    area->detectors[5].rfDetectors_magnetParams_magnet = 1;
    area->detectors[5].rfDetectors_magnetParams_shock = 0;
    area->detectors[5].zoneMode.mode_bypass = 0;
    deviceStatus_s &status = area->Devices[magnet].status;
    status._alarm = status._isOpen = status._tamperBack = status._isTampered = status._lowBat = 0;
    status._supervisory = 1;
    area->Devices[0].status._isTampered = 0;
    area->noDBParameters._csqLevel = 12;
    area->wifi.wifi_enableWifi = 1;
    area->wifi.wifiRssi = WIFI_RSSI_UNKNOWN;
    board.board().writeFile("/proc/uptime", "93784.50 100.00\n");
    board.board().writeFile("/data/vtl/files/gifnoc.json",
                            R"({"properties": {"productSchemaVersion": {"const": "233.10.00.00.07"}}})");
    std::filesystem::create_directories(board.board().path("/tmp"));

    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("#");
    // radiod's side of the queues, with a status request already waiting in
    // periphd's queue when it starts.
    const auto peer = std::make_unique<sim::RadioPeer>();
    const uint8_t request[12] = {13, 0, 0, 0, 0x39, 0x05, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(peer->send(PERIPHD_RF_DEVICES_STATUS_REQUEST, request, sizeof request, "FILEXFER"));

    board.start({kPeriphd});
    ASSERT_TRUE(board.waitReady("PERIPHD")) << board.supervisor().output();
    const std::vector<uint8_t> first = {16, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> second = {8, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> tilt = {16, 202, 0, 0, 0, 7, 0};
    ASSERT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &records) {
        return indexOf(records, "Process/ALL", 5) >= 0 && indexOf(records, "Process/UPKEEPD", 0x539) >= 0;
    })) << board.supervisor().output();
    const std::vector<paneltest::SpyRecord> records = spy.records();
    const int configured16 = indexOf(records, "Process/DEVICE_MANAGER", 20, &first);
    const int configured8 = indexOf(records, "Process/DEVICE_MANAGER", 20, &second);
    const int tiltAt = indexOf(records, "Process/MDL", 0, &tilt);
    const int answered = indexOf(records, "Process/UPKEEPD", 0x539);
    ASSERT_GE(configured16, 0);
    ASSERT_GE(configured8, 0);
    ASSERT_GE(tiltAt, 0);
    EXPECT_LT(configured16, configured8);
    EXPECT_LT(configured8, tiltAt);
    // The request that waited is handled after the start-up.
    EXPECT_GT(answered, tiltAt);
    EXPECT_EQ(records[static_cast<size_t>(answered)].data.size(), 12u);
    EXPECT_EQ(records[static_cast<size_t>(indexOf(records, "Process/ALL", 5))].data.size(), 0u);
    EXPECT_NE(board.supervisor().output().find("PERIPHD"), std::string::npos);

    // The file-transfer program asks for the all-devices status file on its
    // own topic: the answer carries result 0, and the file lists the magnet.
    const std::vector<uint8_t> ask = {TOPIC_FILEXFERD_TOPIC, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(board.publish(TOPIC_DEVICE_MANAGER, PERIPHD_RF_DEVICES_STATUS_REQUEST, ask, "FILEXFE"));
    ASSERT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return indexOf(all, "Process/FILEXFERD_TOPIC", 1) >= 0;
    })) << board.supervisor().output();
    const std::vector<paneltest::SpyRecord> after = spy.records();
    EXPECT_EQ(after[static_cast<size_t>(indexOf(after, "Process/FILEXFERD_TOPIC", 1))].data, ask);
    const std::string expected = R"({
    "controlPanel": {
        "cellularRssi": 12,
        "communicationMethod": )" +
                                 std::to_string(area->panelParameters.panel_config_communicationMethod) +
                                 R"(,
        "runningTime": "1, 02:03:04",
        "tamper": false,
        "wifiRssi": 0
    },
    "panelVersion": ")" + getPanelSwVersionInJsonFormat() +
                                 R"(",
    "productSchemaVersion": "233.10.00.00.07",
    "rfDetectors": {
        "fogs": [],
        "qmveps": [],
        "qmves": [],
        "qmvs": [],
        "truxs": [
            {
                "bypass": false,
                "deviceType": 57,
                "id": 5,
                "learned": true,
                "lowBatt": false,
                "openMagnet": false,
                "serialNumber": "11223344",
                "supervisory": false,
                "tamper": false
            }
        ],
        "zurks": []
    },
    "rfInputs": {
        "cvos": [],
        "jy2s": [],
        "jy5s": []
    },
    "rfOutputs": {
        "danalocks": []
    },
    "sirens": {
        "wyls": []
    },
    "tagReaders": {
        "lq5s": []
    }
}
)";
    const std::string file = board.board().path("/tmp/Rf-All-Devices-Status.json");
    EXPECT_EQ(paneltest::readFile(file), expected);

    // Asked with the response topic 46 ("Topic/End"): the file is written
    // again and nothing answers. Then, without the schema: result 12.
    ASSERT_TRUE(std::filesystem::remove(file));
    ASSERT_TRUE(board.publish(TOPIC_DEVICE_MANAGER, PERIPHD_RF_DEVICES_STATUS_REQUEST,
                              {TOPIC_END, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "FILEXFE"));
    ASSERT_TRUE(paneltest::waitUntil([&] { return std::filesystem::exists(file); }));
    ASSERT_TRUE(std::filesystem::remove(board.board().path("/data/vtl/files/gifnoc.json")));
    ASSERT_TRUE(board.publish(TOPIC_DEVICE_MANAGER, PERIPHD_RF_DEVICES_STATUS_REQUEST, ask, "FILEXFE"));
    ASSERT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        size_t n = 0;
        for (const auto &r : all) {
            n += r.topic == "Process/FILEXFERD_TOPIC" && r.sender == "PERIPHD" ? 1 : 0;
        }
        return n >= 2;
    })) << board.supervisor().output();
    std::vector<std::vector<uint8_t>> answers;
    for (const auto &r : spy.records()) {
        if (r.sender == "PERIPHD" && (r.topic == "Process/FILEXFERD_TOPIC" || r.topic == "Topic/End")) {
            answers.push_back(r.data);
        }
    }
    const std::vector<uint8_t> failed = {TOPIC_FILEXFERD_TOPIC, 0, 0, 0, 1, 0, 0, 0, 12, 0, 0, 0};
    EXPECT_EQ(answers, (std::vector<std::vector<uint8_t>>{ask, failed}));
    board.terminate("PERIPHD");
}

// The door opens in the armed full partition: the handshake and the request
// to security at once, its SRT report 251 ms later. periphd is stopped
// (SIGTERM) within those 251 ms: the report it still holds reaches the broker
// before the connection closes. Board time is held, so the stop always comes
// first.
TEST(PeriphdProcess, MagnetOpensInTheArmedFullPartitionAndAStopWithinTheReportDelayStillSendsIt)
{
    paneltest::ProgramBoard board;
    ASSERT_EQ(board_timeStart(), 0);
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    const int32_t id = armedDoor(area);
    ASSERT_GT(id, 0);

    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("#");
    const auto peer = std::make_unique<sim::RadioPeer>();
    board.start({kPeriphd});
    ASSERT_TRUE(board.waitReady("PERIPHD")) << board.supervisor().output();
    ASSERT_EQ(board_timeSetRate(0.001), 0); // the report's 251 ms now take minutes
    ASSERT_TRUE(peer->sendRadioMessage(doorOpens(1)));

    // The handshake to the magnet on radiod's queue, and one immediate
    // detection request for the full partition to security.
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) { return doorHandshakes(r) == 1; }))
        << board.supervisor().output();
    ASSERT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &records) {
        return indexOf(records, "Process/SECURITY_MANAGER", 0) >= 0;
    })) << board.supervisor().output();
    const std::vector<paneltest::SpyRecord> records = spy.records();
    const paneltest::SpyRecord &request = records[static_cast<size_t>(indexOf(records, "Process/SECURITY_MANAGER", 0))];
    ASSERT_EQ(request.data.size(), sizeof(Sec_input_msg));
    Sec_input_msg m;
    std::memcpy(&m, request.data.data(), sizeof m);
    EXPECT_EQ(m.partition, 0u);
    EXPECT_EQ(m.linkedPartition, 9u);
    EXPECT_EQ(m.command, SEC_DETECTION_IMMEDIATE_EVENT);
    EXPECT_EQ(m.updatePrevState, 1);
    EXPECT_EQ(area->Devices[id].status._isOpen, 1);
    EXPECT_EQ(eventsOf(spy.records(), "SRT"), 0u); // the report waits

    EXPECT_EQ(board.terminate("PERIPHD"), "exit 0");
    EXPECT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &r) { return eventsOf(r, "SRT") == 1; }))
        << board.programLogs();
    EXPECT_EQ(board.programLogs().find("Lost the detection report"), std::string::npos);
}

// periphd killed (SIGKILL) after answering the door's opening, before it
// worked the opening (a test build holds its message thread there), and
// again while the opening's report waited its quarter second: the door
// will not send either opening again, and each reaches the messenger once
// after periphd started again two minutes later, with security asked once,
// stamped with the time of its taking and the time status as of then.
TEST(PeriphdProcess, AnOpeningAnsweredBeforeAKillIsStillReportedOnce)
{
    paneltest::ProgramBoard board;
    ASSERT_EQ(board_timeStart(), 0);
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    ASSERT_GT(armedDoor(area), 0);

    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("#");
    const auto peer = std::make_unique<sim::RadioPeer>();
    const std::string held = "/sim/periphd-held";
    board.start({kPeriphd}, {{"PERIPHD_TEST_HOLD_AFTER_ANSWER", held}});
    ASSERT_TRUE(board.waitReady("PERIPHD")) << board.supervisor().output();
    const auto requests = [&] {
        size_t n = 0;
        for (const paneltest::SpyRecord &r : spy.records()) {
            n += r.topic == "Process/SECURITY_MANAGER" && r.command == 0 && r.sender == "PERIPHD" ? 1 : 0;
        }
        return n;
    };
    const auto answered = [&](size_t n) {
        return peer->waitFor([n](const std::vector<sim::PeerRecord> &r) { return doorHandshakes(r) == n; });
    };
    // periphd starts again two minutes of board time after its kill.
    const auto killAndStartLater = [&] {
        EXPECT_EQ(board.kill("PERIPHD"), "signal 9");
        ASSERT_EQ(board_timeAdvance(120000), 0);
        ASSERT_EQ(board_timeSetRate(1), 0);
        ASSERT_TRUE(board.startAgain("PERIPHD")) << board.supervisor().output();
    };

    // Held between the answer and the opening's events, and killed there.
    armedFortyTwoSecondsAgo(area);
    const time_t firstFrom = board_time();
    ASSERT_TRUE(peer->sendRadioMessage(doorOpens(1)));
    ASSERT_TRUE(answered(1)) << board.programLogs();
    ASSERT_TRUE(paneltest::waitUntil([&] { return access(board.board().path(held).c_str(), F_OK) == 0; }))
        << board.programLogs();
    const time_t firstTo = board_time();
    EXPECT_EQ(requests(), 0u);
    killAndStartLater();
    EXPECT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &r) { return eventsOf(r, "SRT") == 1; }))
        << board.programLogs();
    EXPECT_EQ(requests(), 1u);

    // The door closes and opens again; the report waits on held board time,
    // and periphd is killed while it waits.
    ASSERT_TRUE(peer->sendRadioMessage(doorMessage(2, 6, 6, 0)));
    ASSERT_TRUE(answered(2)) << board.programLogs();
    armedFortyTwoSecondsAgo(area);
    const size_t reports = eventsOf(spy.records(), "SRT");
    const size_t asked = requests();
    const time_t secondFrom = board_time();
    ASSERT_TRUE(peer->sendRadioMessage(doorOpens(3)));
    ASSERT_TRUE(answered(3)) << board.programLogs();
    ASSERT_TRUE(paneltest::waitUntil([&] { return requests() == asked + 1; })) << board.programLogs();
    // The opening's message record is cleared just after its request: a kill
    // before that would ask security again at the start (the kept message is
    // worked again). Killed once only its report is kept (128-byte slots;
    // byte 8: 1 a message, 2 a report).
    const std::string records = board.board().path("/var/volatile/periphd-kept/records");
    ASSERT_TRUE(paneltest::waitUntil([&] {
        const std::string bytes = paneltest::readFile(records);
        size_t messages = 0;
        size_t reports = 0;
        for (size_t at = 0; at + 128 <= bytes.size(); at += 128) {
            if (bytes.compare(at, 4, "PKS1") == 0) {
                messages += bytes[at + 8] == 1 ? 1 : 0;
                reports += bytes[at + 8] == 2 ? 1 : 0;
            }
        }
        return messages == 0 && reports == 1;
    })) << board.programLogs();
    const time_t secondTo = board_time();
    EXPECT_EQ(eventsOf(spy.records(), "SRT"), reports);
    killAndStartLater();
    EXPECT_TRUE(spy.waitFor([&](const std::vector<paneltest::SpyRecord> &r) {
        return eventsOf(r, "SRT") == reports + 1;
    })) << board.programLogs();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // absence: nothing twice
    EXPECT_EQ(eventsOf(spy.records(), "SRT"), reports + 1);
    EXPECT_EQ(requests(), asked + 1);
    board.terminate("PERIPHD");

    // Each opening tells when it was taken, not when periphd resumed it.
    const std::vector<std::pair<uint32_t, std::string>> stamps = srtStamps(spy.records());
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_GE(stamps[0].first, firstFrom);
    EXPECT_LE(stamps[0].first, firstTo);
    EXPECT_GE(stamps[1].first, secondFrom);
    EXPECT_LE(stamps[1].first, secondTo);
    EXPECT_EQ(stamps[0].second, "000042");
    EXPECT_EQ(stamps[1].second, "000042");
}

// periphd killed after answering the door's opening, and the opening's
// work then ends every periphd that resumes it (a test build's hook, as a
// record whose work crashes periphd would): the first two starts end, the
// third sets the record aside with a line and runs, before the supervisor's
// power cycle.
TEST(PeriphdProcess, AKeptRecordWhoseResumeEndsPeriphdTwiceIsSetAside)
{
    paneltest::ProgramBoard board;
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    ASSERT_GT(armedDoor(area), 0);
    const auto peer = std::make_unique<sim::RadioPeer>();
    const std::string held = "/sim/periphd-held";
    board.start({kPeriphd}, {{"PERIPHD_TEST_HOLD_AFTER_ANSWER", held}, {"PERIPHD_TEST_END_AT_RESUME", "1"}});
    ASSERT_TRUE(board.waitReady("PERIPHD")) << board.supervisor().output();
    ASSERT_TRUE(peer->sendRadioMessage(doorOpens(1)));
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) { return doorHandshakes(r) == 1; }))
        << board.programLogs();
    ASSERT_TRUE(paneltest::waitUntil([&] { return access(board.board().path(held).c_str(), F_OK) == 0; }))
        << board.programLogs();
    EXPECT_EQ(board.kill("PERIPHD"), "signal 9");

    ASSERT_TRUE(board.startAgain("PERIPHD", std::chrono::seconds(90))) << board.supervisor().output();
    const auto ends = [&] {
        size_t n = 0;
        for (const paneltest::SupervisorCall &c : board.supervisor().journal()) {
            n += c.call == "exit" && c.name == "PERIPHD" && c.result == "signal 6" ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(ends(), 2u) << board.supervisor().output();
    for (const paneltest::SupervisorCall &c : board.supervisor().journal()) {
        EXPECT_NE(c.call, "power_cycle") << board.supervisor().output();
    }
    const std::string logs = board.programLogs();
    EXPECT_NE(logs.find("Set aside the kept message of device glob"), std::string::npos) << logs;
    EXPECT_NE(logs.find("its resume did not finish at 2 starts"), std::string::npos) << logs;
    board.terminate("PERIPHD");
}

TEST(PeriphdProcess, ALearnedMagnetIsConfiguredAtItsNextMessage)
{
    paneltest::ProgramBoard board;
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    const int32_t id = vtldb_addDevice(5, 0x11223344, 1, 57, LEARNED_STATE_LEARNED, 0);
    ASSERT_GT(id, 0);
    area->Devices[id].constData.CD_softwareVersion = 2;
    area->detectors[5].rfDetectors_magnetParams_magnet = 1;
    area->detectors[5].rfDetectors_magnetParams_shock = 1;
    area->detectors[5].rfDetectors_trux_externalMagnet = 0;

    const auto peer = std::make_unique<sim::RadioPeer>();
    board.start({kPeriphd});
    ASSERT_TRUE(board.waitReady("PERIPHD")) << board.supervisor().output();
    // After start-up the magnet has its configuration and battery query pending.
    ASSERT_TRUE(paneltest::waitUntil([&] { return area->Devices[id].status._configurationUpdateRequired == 0x18; }))
        << board.supervisor().output();

    const auto magnetSays = [&](uint8_t number, uint8_t opcode, uint8_t subOpcode) {
        return peer->sendRadioMessage(doorMessage(number, opcode, subOpcode));
    };
    // The message to the magnet with this opcode and sub-opcode, once there.
    const auto sentToMagnet = [&](uint8_t opcode, uint8_t subOpcode, mdl_ovar_msg_type &out) {
        return peer->waitFor([&](const std::vector<sim::PeerRecord> &r) {
            for (const sim::PeerRecord &p : r) {
                if (p.command == 0 && p.data.size() == MDL_OVAR_MSG_SIZE && p.data[36] == opcode &&
                    p.data[37] == subOpcode) {
                    std::memcpy(&out, p.data.data(), sizeof out);
                    return true;
                }
            }
            return false;
        });
    };
    ASSERT_TRUE(magnetSays(1, 6, 6));
    mdl_ovar_msg_type handshake{}, config{}, info{};
    ASSERT_TRUE(sentToMagnet(6, 2, handshake)) << board.supervisor().output();
    ASSERT_TRUE(sentToMagnet(4, 21, config)) << board.supervisor().output();
    EXPECT_EQ(config.rfId, 5);
    EXPECT_EQ(config.token, 12);
    ASSERT_EQ(config.payloadLength, 26u);
    EXPECT_EQ(std::vector<uint8_t>(config.payload + 4, config.payload + 8),
              std::vector<uint8_t>({0x12, 0x02, 0x01, 0x10}));
    // radiod reports the chip's acknowledgement of it.
    ASSERT_TRUE(peer->sendEvent({RF_EVENT_TX_MSG_ACKED, 0x44, 0, 0, 0, 5, 57, 12, 0}));
    // Its answer brings the battery and temperature query.
    ASSERT_TRUE(magnetSays(2, 4, 22));
    ASSERT_TRUE(sentToMagnet(4, 23, info)) << board.supervisor().output();
    ASSERT_EQ(info.payloadLength, 4u);
    EXPECT_EQ(std::vector<uint8_t>(info.payload, info.payload + 4), std::vector<uint8_t>({0x00, 0x01, 0x00, 0x02}));
    EXPECT_EQ(area->Devices[id].status._configurationUpdateRequired, 0x08u);
    size_t configs = 0;
    for (const sim::PeerRecord &p : peer->received()) {
        configs += p.data.size() == MDL_OVAR_MSG_SIZE && p.data[36] == 4 && p.data[37] == 21 ? 1 : 0;
    }
    EXPECT_EQ(configs, 1u);
    board.terminate("PERIPHD");
}

TEST(PeriphdProcess, LearnsANewMagnetThenRebootsTheBoardWhenEveryDeviceIsSilent)
{
    paneltest::ProgramBoard board;
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    area->panelParameters.panel_config_serialNumber = 0x00ABCDEF;
    area->panelParameters.virtualSerialNumber = 0;
    area->noDBParameters._posesoTimeApplied = 1; // the clock is trusted
    const int32_t known = vtldb_addDevice(5, 0x11223344, 1, 57, LEARNED_STATE_LEARNED, 0);
    ASSERT_GT(known, 0);
    area->Devices[known].constData.CD_softwareVersion = 2;
    area->Devices[known].lastSeen = static_cast<int32_t>(board_time());

    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("#");
    const auto peer = std::make_unique<sim::RadioPeer>();
    board.start({kPeriphd});
    ASSERT_TRUE(board.waitReady("PERIPHD")) << board.supervisor().output();

    ASSERT_TRUE(board.publish(TOPIC_DEVICE_MANAGER, PERIPHD_ENTER_LEARN_MODE, {0, 0, 0, 0}));
    ASSERT_TRUE(paneltest::waitUntil([] { return vtldb_getLearnMode() == 1; })) << board.supervisor().output();

    const uint32_t serial = 0x00C0FFEE;
    const auto newMagnetSays = [&](uint8_t subOpcode, uint8_t rfId, uint8_t number) {
        mdl_ovar_msg_type m{};
        m.protocol = MDL_OVAR1;
        m.rfId = rfId;
        m.deviceType = 57;
        m.serialNumber = serial;
        m.serialLsb = 0xEE;
        m.msgNumber = number;
        m.opcode = 6;
        m.subOpcode = subOpcode;
        std::memcpy(m.payload, &serial, sizeof serial);
        m.payload[4] = 57;
        m.payloadLength = 5;
        return peer->sendRadioMessage(m);
    };
    const auto sent = [&](uint8_t opcode, uint8_t subOpcode, mdl_ovar_msg_type &out) {
        return peer->waitFor([&](const std::vector<sim::PeerRecord> &r) {
            for (const sim::PeerRecord &p : r) {
                if (p.command != 0 || p.data.size() != MDL_OVAR_MSG_SIZE) {
                    continue;
                }
                mdl_ovar_msg_type m{};
                std::memcpy(&m, p.data.data(), sizeof m);
                if (m.opcode == opcode && m.subOpcode == subOpcode && m.rfId != 5) {
                    out = m;
                    return true;
                }
            }
            return false;
        });
    };
    ASSERT_TRUE(newMagnetSays(7, 0, 1));
    ASSERT_TRUE(newMagnetSays(8, 0, 2));
    mdl_ovar_msg_type masterLearn{};
    ASSERT_TRUE(sent(6, 9, masterLearn)) << board.supervisor().output();
    const uint8_t localId = masterLearn.payload[7];
    EXPECT_EQ(std::vector<uint8_t>(masterLearn.payload, masterLearn.payload + 10),
              (std::vector<uint8_t>{0xEE, 0xFF, 0xC0, 0x00, 0xEF, 0xCD, 0xAB, localId, 0xEE, 57}));
    ASSERT_TRUE(newMagnetSays(7, localId, 3));
    mdl_ovar_msg_type handshake{};
    ASSERT_TRUE(sent(6, 2, handshake)) << board.programLogs();
    EXPECT_EQ(handshake.rfId, localId);
    EXPECT_EQ(handshake.openRxTime, 5);

    ASSERT_TRUE(paneltest::waitUntil([] { return vtldb_getLearnMode() == 0; })) << board.supervisor().output();
    int32_t learned = 0;
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        if (area->Devices[id].serialNumber == serial && area->Devices[id].status._learned == LEARNED_STATE_LEARNED) {
            learned = static_cast<int32_t>(id);
        }
    }
    ASSERT_GT(learned, 0);
    const std::vector<uint8_t> goodBeep = {254, 0};
    const std::vector<uint8_t> exit = {1, 0, 0, 0, static_cast<uint8_t>(learned), 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(spy.waitFor([&](const std::vector<paneltest::SpyRecord> &records) {
        bool pde = false;
        for (const paneltest::SpyRecord &r : records) {
            pde = pde ||
                  (r.topic == "Process/MSME" && r.data.size() > POSESE_PREFIX_SIZE + 25 &&
                   std::string(reinterpret_cast<const char *>(r.data.data()) + POSESE_PREFIX_SIZE + 22, 3) == "PDE");
        }
        return pde && indexOf(records, "Process/FRONTD_TOPIC", 0, &goodBeep) >= 0 &&
               indexOf(records, "Process/DEVICE_MANAGER", PERIPHD_EXIT_LEARN_MODE, &exit) >= 0;
    }));

    // Every device silent for more than 4199 s: the next check power-cycles
    // the board (the supervisor's journal), whatever the program does next.
    const std::string journal = board.board().path("/sim/seams.journal");
    EXPECT_EQ(paneltest::readFile(journal).find("reboot"), std::string::npos);
    const int32_t longAgo = static_cast<int32_t>(board_time()) - 5000;
    area->Devices[known].lastSeen = longAgo;
    area->Devices[learned].lastSeen = longAgo;
    ASSERT_TRUE(board.publish(TOPIC_DEVICE_MANAGER, PERIPHD_CHECK_KEEP_ALIVE, {}));
    EXPECT_TRUE(paneltest::waitUntil([&] { return paneltest::readFile(journal).find("reboot") != std::string::npos; },
                                     std::chrono::seconds(60)))
        << board.supervisor().output();
    EXPECT_NE(board.programLogs().find("All Devices lost"), std::string::npos);
}

TEST(PeriphdProcess, UpdatesAMagnetsFirmwareOnCommand34AndReportsTheSuccess)
{
    paneltest::ProgramBoard board;
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    const int32_t id = vtldb_addDevice(5, 0x11223344, 1, 57, LEARNED_STATE_LEARNED, 0);
    ASSERT_GT(id, 0);
    area->Devices[id].constData.CD_softwareVersion = 2;

    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("#");
    const auto peer = std::make_unique<sim::RadioPeer>();
    board.start({kPeriphd});
    ASSERT_TRUE(board.waitReady("PERIPHD")) << board.supervisor().output();

    // A Qub+ Trux image of two packets (128 and 72 bytes) for target 12.
    std::string image(32, '\0');
    image[6] = 32;
    image[7] = 13;
    image[8] = static_cast<char>(200);
    std::memcpy(&image[16], "TRUX_QUB", 8);
    for (int i = 0; i < 200; ++i) {
        image.push_back(static_cast<char>(i));
    }
    board.board().writeFile("/customapps/versions/trux/Trux.vtl", image);
    ASSERT_TRUE(board.publish(TOPIC_DEVICE_MANAGER, PERIPHD_START_RSU, {57}));
    ASSERT_TRUE(paneltest::waitUntil([&] { return area->Devices[id].status._rsuRequired == 1; }))
        << board.supervisor().output();

    uint8_t number = 0;
    const auto magnetSays = [&](uint8_t opcode, uint8_t subOpcode, std::vector<uint8_t> payload, uint16_t status) {
        mdl_ovar_msg_type m = doorMessage(++number, opcode, subOpcode, status);
        std::memcpy(m.payload, payload.data(), payload.size());
        m.payloadLength = static_cast<uint32_t>(payload.size());
        return peer->sendRadioMessage(m);
    };
    const auto sentCount = [](const std::vector<sim::PeerRecord> &r, uint8_t subOpcode) {
        size_t n = 0;
        for (const sim::PeerRecord &p : r) {
            n += p.command == 0 && p.data.size() == MDL_OVAR_MSG_SIZE && p.data[36] == 7 && p.data[37] == subOpcode ? 1
                                                                                                                    : 0;
        }
        return n;
    };
    const auto waitSent = [&](uint8_t subOpcode, size_t n) {
        return peer->waitFor([&](const std::vector<sim::PeerRecord> &r) { return sentCount(r, subOpcode) >= n; });
    };

    // The magnet's supervisory message starts it: the boot request; then
    // approval and readiness, a packet per acknowledgement, the CRC, the
    // copy, the magnet back with its constant data.
    ASSERT_TRUE(magnetSays(6, 6, {0, 0, 0, 0, 0}, 1u << 14));
    ASSERT_TRUE(waitSent(1, 1)) << board.supervisor().output();
    ASSERT_TRUE(magnetSays(7, 2, {}, 0));
    ASSERT_TRUE(magnetSays(7, 3, {0, 1}, 0));
    ASSERT_TRUE(waitSent(4, 1)) << board.supervisor().output();
    ASSERT_TRUE(magnetSays(7, 5, {0, 1}, 0));
    ASSERT_TRUE(waitSent(4, 2)) << board.supervisor().output();
    ASSERT_TRUE(magnetSays(7, 5, {0, 2}, 0));
    ASSERT_TRUE(magnetSays(7, 6, {1}, 0));
    ASSERT_TRUE(waitSent(7, 1)) << board.supervisor().output();
    ASSERT_TRUE(magnetSays(6, 7, {0x44, 0x33, 0x22, 0x11, 57, 9, 0x21, 0x12, 1, 3, 5, 0}, 0));

    // The success: the request cleared and the inventory event to the station.
    ASSERT_TRUE(paneltest::waitUntil([&] { return area->Devices[id].status._rsuRequired == 0; }))
        << board.supervisor().output();
    ASSERT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &records) {
        for (const auto &r : records) {
            if (r.topic == "Process/MSME" && r.command == 0 && r.data.size() > POSESE_PREFIX_SIZE + 25 &&
                std::string(reinterpret_cast<const char *>(r.data.data()) + POSESE_PREFIX_SIZE + 22, 3) == "IVT") {
                return true;
            }
        }
        return false;
    })) << board.supervisor().output();
    board.terminate("PERIPHD");
}

TEST(PeriphdProcess, GuardCodeReportWaitsForTheEntryDelayAndTheBeaconDecisionFollowsRadiod)
{
    paneltest::ProgramBoard board;
    ASSERT_EQ(board_timeStart(), 0);
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    ASSERT_GT(armedDoor(area, E_DEVICE_ARM_TYPE_ENTRY_EXIT), 0);
    area->timerDelay.timerDelay_entryTimer = 30;

    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("#");
    const auto peer = std::make_unique<sim::RadioPeer>();
    board.start({kPeriphd});
    ASSERT_TRUE(board.waitReady("PERIPHD")) << board.supervisor().output();

    // The virtual-beacon decision at start-up, and again when radiod asks.
    const auto decisions = [](const std::vector<paneltest::SpyRecord> &records) {
        size_t n = 0;
        for (const paneltest::SpyRecord &r : records) {
            n += r.topic == "Process/RF_MANAGER" && r.command == RADIOD_MQTT_API_CMD_TYPE_VIRTUAL_BEACON_CTRL &&
                         r.data.size() == 1
                     ? 1
                     : 0;
        }
        return n;
    };
    ASSERT_TRUE(spy.waitFor([&](const std::vector<paneltest::SpyRecord> &r) { return decisions(r) == 1; }))
        << board.supervisor().output();
    ASSERT_TRUE(
        board.publish(TOPIC_DEVICE_MANAGER, PERIPHD_VIRTUAL_BEACON_DECISION, {1, 0, 0, 0, 0, 0, 0, 0}, "RADIOD"));
    ASSERT_TRUE(spy.waitFor([&](const std::vector<paneltest::SpyRecord> &r) { return decisions(r) == 2; }))
        << board.supervisor().output();

    // The door opens in the armed partition: its report waits for the entry
    // delay, and so does the guard-code report asked meanwhile.
    ASSERT_TRUE(peer->sendRadioMessage(doorOpens(1)));
    ASSERT_TRUE(spy.waitFor([](const std::vector<paneltest::SpyRecord> &records) {
        return indexOf(records, "Process/SECURITY_MANAGER", 0) >= 0;
    })) << board.supervisor().output();
    ASSERT_TRUE(board.publish(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_IGC, {0, 0, 0, 0}, "FRONTD"));
    const auto igcCount = [](const std::vector<paneltest::SpyRecord> &records) { return eventsOf(records, "IGC"); };
    // Another partition's report is not held: once it is out, the held one
    // has been seen and kept.
    ASSERT_TRUE(board.publish(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_IGC, {1, 0, 0, 0}, "FRONTD"));
    ASSERT_TRUE(spy.waitFor([&](const std::vector<paneltest::SpyRecord> &r) { return igcCount(r) >= 1; }))
        << board.supervisor().output();
    EXPECT_EQ(igcCount(spy.records()), 1u);
    ASSERT_EQ(board_timeAdvance(31 * 1000), 0);
    EXPECT_TRUE(spy.waitFor([&](const std::vector<paneltest::SpyRecord> &r) { return igcCount(r) == 2; }))
        << board.supervisor().output();
    board.terminate("PERIPHD");
}

TEST(PeriphdProcess, ALockCommandFromAPeerLeavesWithTheNextCounter)
{
    paneltest::ProgramBoard board;
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    const int32_t door = vtldb_addDevice(5, 0x11223344, 1, 57, LEARNED_STATE_LEARNED, 0);
    const int32_t lock = vtldb_addDevice(1, 0x57000001, 1, 87, LEARNED_STATE_LEARNED, 0);
    ASSERT_GT(door, 0);
    ASSERT_GT(lock, 0);
    area->Devices[door].constData.CD_softwareVersion = 2;
    area->Devices[door].status._supervisory = 1;
    area->Devices[door].status._alarm = 0; // closed
    area->Devices[door].status._isTampered = area->Devices[door].status._tamperBack = 0;
    area->detectors[5].rfDetectors_magnetParams_magnet = 1;
    area->rfOutputs[1].rfOutputs_common_enabled = 1;
    ASSERT_EQ(vtldb_LinkMagnet(1, 5), 0u);
    ASSERT_EQ(vtldb_ModifyDlckAntiReplayCounter(1, 7), 0u);

    const auto peer = std::make_unique<sim::RadioPeer>();
    board.start({kPeriphd});
    ASSERT_TRUE(board.waitReady("PERIPHD")) << board.supervisor().output();
    ASSERT_TRUE(board.publish(TOPIC_DEVICE_MANAGER, PERIPHD_DANALOCK_REMOTE_LOCK_UNLOCK, {1, 1}, "MESSENG"));
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) {
        for (const sim::PeerRecord &p : r) {
            mdl_ovar_msg_type m{};
            if (p.command == 0 && p.data.size() == sizeof m) {
                std::memcpy(&m, p.data.data(), sizeof m);
                if (m.opcode == 21 && m.subOpcode == 4 && m.payload[0] == 1 && m.payload[1] == 8 && m.payload[2] == 0) {
                    return true;
                }
            }
        }
        return false;
    })) << board.supervisor().output();
    EXPECT_EQ(area->rfOutputs[1].rfOutputs_dlck_antiReplyAttackCounter, 8);
    board.terminate("PERIPHD");
}

TEST(PeriphdProcess, TheUploadQueueIsPrivateAndRefusesWhatItCannotTake)
{
    paneltest::ProgramBoard board;
    shared_memory_s *area = getSharedMemoryWritable();
    ASSERT_NE(area, nullptr);
    const int32_t id = vtldb_addDevice(5, 0x11223344, 1, 57, LEARNED_STATE_LEARNED, 0);
    ASSERT_GT(id, 0);
    area->Devices[id].constData.CD_softwareVersion = 2;
    const auto peer = std::make_unique<sim::RadioPeer>();
    board.start({kPeriphd});
    ASSERT_TRUE(board.waitReady("PERIPHD")) << board.supervisor().output();
    const pid_t pid = paneltest::boardProcess(PERIPHD_PATH, board.board().root());
    ASSERT_GT(pid, 0);

    // Made anew at the start: empty, the upload's own, 50 messages of 212 bytes.
    const mqd_t queue = periphdtest::openUploadQueue(O_WRONLY);
    ASSERT_NE(queue, static_cast<mqd_t>(-1));
    periphdtest::expectFreshUploadQueue(queue);

    // A capture record's handle that names no record, a type past the last,
    // and a message too short: each refused, and periphd goes on.
    uint8_t message[212] = {};
    const uint32_t handle[3] = {7, 3, 1};
    std::memcpy(message + 4, handle, sizeof handle);
    const uint32_t length = sizeof handle;
    std::memcpy(message + 208, &length, 4);
    ASSERT_EQ(mq_send(queue, reinterpret_cast<const char *>(message), sizeof message, 0), 0);
    const uint32_t unknown = 13;
    std::memcpy(message, &unknown, 4);
    ASSERT_EQ(mq_send(queue, reinterpret_cast<const char *>(message), sizeof message, 0), 0);
    ASSERT_EQ(mq_send(queue, reinterpret_cast<const char *>(message), 20, 0), 0);
    mq_close(queue);
    ASSERT_TRUE(board.waitLogged("Dropped a capture record message that names no live record"));
    ASSERT_TRUE(board.waitLogged("Dropped a data upload message of unknown type 13"));
    ASSERT_TRUE(board.waitLogged("Dropped a data upload message of 20 bytes"));

    mdl_ovar_msg_type event{};
    event.protocol = MDL_OVAR1;
    event.rfId = 5;
    event.deviceType = 57;
    event.serialNumber = 0x11223344;
    event.serialLsb = 0x44;
    event.msgNumber = 1;
    event.opcode = 6;
    event.subOpcode = 6;
    ASSERT_TRUE(peer->sendRadioMessage(event));
    ASSERT_TRUE(peer->waitFor([](const std::vector<sim::PeerRecord> &r) {
        for (const sim::PeerRecord &p : r) {
            if (p.command == 0 && p.data.size() == MDL_OVAR_MSG_SIZE && p.data[36] == 6 && p.data[37] == 2) {
                return true;
            }
        }
        return false;
    })) << board.programLogs();
    EXPECT_EQ(paneltest::boardProcess(PERIPHD_PATH, board.board().root()), pid);
    board.terminate("PERIPHD");
}

// Another local user's process that makes the learn queue's name again each
// time it is gone: at its restart periphd opens its own queue again
// (emptied) rather than removing it, so the name is never free for the loop
// to take, and periphd starts each time (the board's programs could not
// remove that user's queue: each start would fail, and the board power
// cycle).
TEST(PeriphdProcess, ALoopAtAPrivateQueuesNameStopsNoRestart)
{
    paneltest::ProgramBoard board;
    const auto peer = std::make_unique<sim::RadioPeer>();
    (void)peer;
    board.start({kPeriphd});
    ASSERT_TRUE(board.waitReady("PERIPHD")) << board.supervisor().output();
    const std::string name = board.board().ipcName("/DeviceLearnMq");
    const long periphdUser = paneltest::queueOwner(name);
    ASSERT_GE(periphdUser, 0);
    paneltest::OtherUsersLoop loop(paneltest::OtherUsersLoop::Kind::Queue, name);
    ASSERT_TRUE(loop.made()) << loop.error();
    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        EXPECT_EQ(board.kill("PERIPHD"), "signal 9");
        ASSERT_TRUE(board.startAgain("PERIPHD")) << board.programLogs();
        EXPECT_EQ(paneltest::queueOwner(name), periphdUser);
    }
    loop.stop();
    EXPECT_EQ(board.terminate("PERIPHD"), "exit 0");
}

// The RTSP upload runs on every edition (the board is a Zep): its queue is
// made anew and private at start, a connection notice without a waiting clip
// is taken, and a bad record of the queue is refused while periphd goes on.
TEST(PeriphdProcess, TheRtspUploadQueueIsMadeAnewAndRefusesBadRecords)
{
    paneltest::ProgramBoard board;
    const std::string name = board.board().ipcName(RtspUpload::kQueueName);
    mq_unlink(name.c_str());
    struct mq_attr old {};
    old.mq_maxmsg = 10;
    old.mq_msgsize = sizeof(sRtspUploadMsg);
    const mode_t mask = umask(0);
    mqd_t left = mq_open(name.c_str(), O_CREAT | O_WRONLY, 0666, &old);
    umask(mask);
    ASSERT_NE(left, static_cast<mqd_t>(-1));
    sRtspUploadMsg stale{};
    stale.bytes[0] = RTSP_MSG_CONNECTION_RESTORED;
    ASSERT_EQ(mq_send(left, reinterpret_cast<const char *>(stale.bytes), sizeof stale, 0), 0);
    mq_close(left);

    const auto peer = std::make_unique<sim::RadioPeer>();
    (void)peer;
    board.start({kPeriphd});
    ASSERT_TRUE(board.waitReady("PERIPHD")) << board.supervisor().output();
    const mqd_t q = mq_open(name.c_str(), O_WRONLY);
    ASSERT_NE(q, static_cast<mqd_t>(-1));
    struct mq_attr attributes {};
    ASSERT_EQ(mq_getattr(q, &attributes), 0);
    EXPECT_EQ(attributes.mq_maxmsg, 10);
    EXPECT_EQ(attributes.mq_msgsize, 516);
    EXPECT_EQ(attributes.mq_curmsgs, 0) << "nothing of an earlier run";
    struct stat st {};
    ASSERT_EQ(fstat(q, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(board.publish(TOPIC_CCMBROADCAST, 0, {}, "CCM"));
    EXPECT_TRUE(board.waitLogged("Back-end connection restored: [0] uploads waiting")) << board.programLogs();

    RtspNewClip clip;
    clip.fileName = "/customapps/photos/../../etc/shadow";
    clip.uuid = "0a1b2c3d-0000-4000-8000-00000000000a";
    const sRtspUploadMsg bad = encodeRtspNewClip(clip);
    ASSERT_EQ(mq_send(q, reinterpret_cast<const char *>(bad.bytes), sizeof bad, 0), 0);
    mq_close(q);
    EXPECT_TRUE(board.waitLogged("RTSP upload record refused: bad clip path")) << board.programLogs();

    ASSERT_TRUE(board.publish(TOPIC_CCMBROADCAST, 2, {}, "CCM"));
    EXPECT_TRUE(board.waitLogged("Back-end connection restored: [0] uploads waiting", 2)) << board.programLogs();
    EXPECT_EQ(board.terminate("PERIPHD"), "exit 0");
}
