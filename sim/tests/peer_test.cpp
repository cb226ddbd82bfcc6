// The peer tool against a real broker: what it publishes, another expects
// and a third watches.
#include "ChildProcess.h"
#include "MosquittoBroker.h"
#include "RoadRecords.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "filestored_vtl.h"
#include "msgkit.h"
#include "security_vtl.h"
#include "shmem.h"
#include "upkeepd_vtl.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/mman.h>
#include <unistd.h>

namespace {

TEST(PanelPeer, PublishesExpectsAndWatchesRecords)
{
    paneltest::MosquittoBroker broker;
    const auto env = broker.environment();
    paneltest::ChildProcess watch(PANEL_PEER, {"watch"}, env);
    paneltest::ChildProcess expect(PANEL_PEER, {"expect", "Process/UPKEEPD", "142", "--sender", "UNDEF"}, env);
    ASSERT_TRUE(watch.waitForOutput("panel_peer: watching"));
    ASSERT_TRUE(expect.waitForOutput("panel_peer: expecting Process/UPKEEPD command 142"));

    // Another command, another sender: not what expect waits for.
    paneltest::ChildProcess other(PANEL_PEER, {"publish", "13", "141", "--sender", "PERIPHD"}, env);
    ASSERT_TRUE(other.wait());
    paneltest::ChildProcess publish(PANEL_PEER,
                                    {"publish", "13", "142", "--sender", "UNDEF", "--hex", "0400000001000000"}, env);
    ASSERT_TRUE(publish.wait());
    EXPECT_EQ(publish.exitCode(), 0) << publish.output();

    ASSERT_TRUE(expect.wait());
    EXPECT_EQ(expect.exitCode(), 0);
    const std::string line = "Process/UPKEEPD sender=UNDEF command=142 topicId=13 length=8 data=0400000001000000";
    EXPECT_NE(expect.output().find(line), std::string::npos) << expect.output();
    EXPECT_EQ(expect.output().find("command=141"), std::string::npos);
    ASSERT_TRUE(watch.waitForOutput(line));
    EXPECT_NE(watch.output().find("Process/UPKEEPD sender=PERIPHD command=141 topicId=13 length=0 data="),
              std::string::npos);

    paneltest::ChildProcess late(PANEL_PEER, {"expect", "Process/ALL", "4", "--timeout", "1"}, env);
    ASSERT_TRUE(late.wait());
    EXPECT_EQ(late.exitCode(), 1); // nothing came
    paneltest::ChildProcess bad(PANEL_PEER, {"publish", "99", "1"}, env);
    ASSERT_TRUE(bad.wait());
    EXPECT_EQ(bad.exitCode(), 2);
}

std::vector<uint8_t> bytesOf(const void *data, size_t size)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    return std::vector<uint8_t>(p, p + size);
}

std::string describe(const char *topic, uint16_t command, const std::vector<uint8_t> &data)
{
    vtl_payload_view record{};
    record.command = command;
    record.length = static_cast<uint32_t>(data.size());
    record.data = data.data();
    return sim::describeRoadRecord(topic, record);
}

// A station message: the 36-byte head (counter 4, security, alarm class) and a frame.
std::vector<uint8_t> stationMessage(const std::string &frame)
{
    std::vector<uint8_t> m(36, 0);
    m[0] = 4;
    m[4] = 1;
    m[20] = static_cast<uint8_t>(frame.size());
    m[24] = 3;
    m.insert(m.end(), frame.begin(), frame.end());
    return m;
}

const std::string kFrame = "SDES04D020801FFF123C528400002512151300E1234#XTN999999NNNAMR000000ASRT0012000000!0B31";

TEST(RoadRecords, TheRoadsRecordsReadAsNamedFields)
{
    Sec_input_msg request{PARTITION_FULL, MAX_PARTITION_ID, SEC_DETECTION_IMMEDIATE_EVENT, 0, {}, 1, {}, 5, 57};
    Sec_mqtt_output_msg state{
        PARTITION_FULL, SECURITY_UPDATE_TO_ALARM_STATE_CMD, MAX_UPDATE_STATE_FAIL_REASON, 5, 0, MAX_PARTITION_ID, 0, 0};
    PoseseEvent event{};
    event.dialSequence = 1;
    event.comFaultClass = 3;
    event.priority = 4;
    event.session = 4095;
    event.textLength = 35;
    std::memcpy(event.text, kFrame.data() + 44, 35);
    const std::vector<uint8_t> report = sim::deliveryReport(stationMessage(kFrame).data(), 36 + kFrame.size(), false);
    struct {
        const char *topic;
        uint16_t command;
        std::vector<uint8_t> data;
        std::string words;
    } cases[] = {
        {"Process/SECURITY_MANAGER", 0, bytesOf(&request, sizeof request),
         "request partition=PARTITION_FULL linked=9 command=SEC_DETECTION_IMMEDIATE_EVENT exitTime=0 previousState=1 "
         "device=5 type=57"},
        {"Multicast/SECURITY_UPDATE_STATE", 1, bytesOf(&state, sizeof state),
         "state partition=PARTITION_FULL update=SECURITY_UPDATE_TO_ALARM_STATE_CMD reason=none device=5 exitTime=0"},
        {"Process/MSME", 0, bytesOf(&event, POSESE_PREFIX_SIZE + 35),
         "event code=SRT sequence=security class=alarm priority=4 session=4095 device=MR status=A data=0012000000"},
        {"Process/DIAL_MANAGER", 0, stationMessage(kFrame),
         "station frame counter=4 sequence=security class=alarm length=84 version=020801 session=FFF account=1234 "
         "date=2025-12-15 time=13:00 events=SRT checksum=0B31"},
        {"Process/MSME", 2, report,
         "delivery report session=4095 sequence=security outcome=NACK class=alarm frame=" + kFrame},
        {"Process/DIAL_MANAGER", 8, {1}, "flush sequence=security"},
        {"Process/UPKEEPD", 142, {4, 0, 0, 0, 1, 0, 0, 0}, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(describe(c.topic, c.command, c.data), c.words) << c.topic << " " << c.command;
    }
    // A hostile event record: its length field and its size both past the
    // text field. Only the text field is read.
    std::vector<uint8_t> hostile(POSESE_PREFIX_SIZE + sizeof event.text + 600, 'Z');
    PoseseEvent head = event;
    head.textLength = 0xFFFF;
    std::memcpy(hostile.data(), &head, POSESE_PREFIX_SIZE);
    const std::string words = describe("Process/MSME", 0, hostile);
    EXPECT_EQ(words.rfind("event code=ZZZ", 0), 0u) << words;
}

// The run window shows every record's bytes, but never a secret's.
TEST(RoadRecords, TheWatchedDataMaskEverySecretAndKeepTheOtherBytes)
{
    auto dataHex = [](const char *topic, uint16_t command, const std::vector<uint8_t> &data) {
        vtl_payload_view record{};
        record.command = command;
        record.length = static_cast<uint32_t>(data.size());
        record.data = data.data();
        return sim::recordDataHex(topic, record);
    };
    // The fog generator's start: its id, then the trigger key.
    EXPECT_EQ(dataHex("Process/DEVICE_MANAGER", 46, {0x14, 0x6e, 0x21, 0xb8, 0x4f}), "14********");
    EXPECT_EQ(dataHex("Process/DEVICE_MANAGER", 45, {0x14, 0x6e}), "146e");
    // The station's FS command: the id stays, the key's eight characters do not.
    PosesoCommand command{};
    std::memcpy(command.code, "FS", 2);
    std::memcpy(command.arguments, "0206E21B84F", 11);
    const std::string shown = dataHex("Process/MSME", 1, bytesOf(&command, POSESO_COMMAND_HEADER_SIZE + 11));
    EXPECT_EQ(shown.substr(2 * POSESO_COMMAND_HEADER_SIZE), "303230****************") << shown;
    EXPECT_EQ(shown.substr(2 * offsetof(PosesoCommand, code), 4), "4653");
    // An event whose data are a code (IGC), in the hex and in the words.
    PoseseEvent event{};
    const std::string text = kFrame.substr(44, 22) + "IGC001234";
    event.textLength = static_cast<uint16_t>(text.size());
    std::memcpy(event.text, text.data(), text.size());
    const std::vector<uint8_t> record = bytesOf(&event, POSESE_PREFIX_SIZE + text.size());
    const std::string hexShown = dataHex("Process/MSME", 0, record);
    EXPECT_EQ(hexShown.substr(2 * (POSESE_PREFIX_SIZE + 25)), "************") << hexShown;
    const std::string words = describe("Process/MSME", 0, record);
    EXPECT_NE(words.find("code=IGC"), std::string::npos) << words;
    EXPECT_NE(words.find("data=******"), std::string::npos) << words;
    EXPECT_EQ(words.find("1234"), std::string::npos) << words;
}

TEST(RoadRecords, TheSummaryLineFollowsThePartitionsEventsAndFrames)
{
    sim::RoadSummary summary;
    EXPECT_EQ(summary.line(), "partitions (no shared area yet) | last event none | station frames 0 sent, 0 answered");
    std::vector<uint32_t> states(8, STATE_DISARM);
    states[PARTITION_24_HOURS] = STATE_ARM;
    EXPECT_TRUE(summary.takePartitions(states));
    EXPECT_FALSE(summary.takePartitions(states));
    states[PARTITION_FULL] = STATE_ALARM;
    EXPECT_TRUE(summary.takePartitions(states));

    PoseseEvent event{};
    event.comFaultClass = 3;
    event.textLength = 35;
    std::memcpy(event.text, kFrame.data() + 44, 35);
    const std::vector<uint8_t> refused = sim::deliveryReport(stationMessage(kFrame).data(), 36 + kFrame.size(), false);
    const std::vector<uint8_t> acked = sim::deliveryReport(stationMessage(kFrame).data(), 36 + kFrame.size(), true);
    struct {
        const char *topic;
        uint16_t command;
        std::vector<uint8_t> data;
        bool changes;
    } road[] = {
        {"Process/MSME", 0, bytesOf(&event, POSESE_PREFIX_SIZE + 35), true},
        {"Process/DIAL_MANAGER", 0, stationMessage(kFrame), true},
        {"Process/MSME", 2, refused, true},
        {"Process/DIAL_MANAGER", 0, stationMessage(kFrame), true},
        {"Process/MSME", 2, acked, true},
        {"Process/UPKEEPD", 142, {4, 0, 0, 0, 1, 0, 0, 0}, false},
        {"Process/DIAL_MANAGER", 8, {1}, false},
    };
    for (const auto &r : road) {
        vtl_payload_view record{};
        record.command = r.command;
        record.length = static_cast<uint32_t>(r.data.size());
        record.data = r.data.data();
        EXPECT_EQ(summary.take(r.topic, record), r.changes) << r.topic << " " << r.command;
    }
    EXPECT_EQ(summary.line(),
              "partitions full=alarm day=disarm night=disarm perimeter=disarm annex=disarm 24_hours=arm "
              "safety=disarm panic=disarm | last event SRT (alarm) | station frames 2 sent, 2 answered "
              "(1 refused)");
}

// What a record brings from whoever may publish on the board's broker (its
// sender, an event's text, a microcontroller command's text) reaches the run
// command's terminal with its control characters escaped as a log line has
// them: no escape sequence, no line of its own (a tab stays).
TEST(PanelPeer, WritesWhatARecordBringsWithItsControlCharactersEscaped)
{
    paneltest::MosquittoBroker broker;
    const auto env = broker.environment();
    paneltest::ChildProcess watch(PANEL_PEER, {"watch"}, env);
    paneltest::ChildProcess mdl(PANEL_PEER, {"mdl"}, env);
    ASSERT_TRUE(watch.waitForOutput("panel_peer: watching"));
    ASSERT_TRUE(mdl.waitForOutput("panel_peer: answering as the microcontroller link"));
    paneltest::SpySubscriber spy(broker.port(), broker.host());

    PoseseEvent event{};
    const std::string text = "\x1b[2J\rjournal\tready\n"; // shorter than an event's head
    event.textLength = static_cast<uint16_t>(text.size());
    std::memcpy(event.text, text.data(), text.size());
    ASSERT_TRUE(spy.publishRecord("Process/MSME", "\x1b]0;\a\nX", 0, TOPIC_MSME,
                                  bytesOf(&event, POSESE_PREFIX_SIZE + text.size())));
    std::vector<uint8_t> command(5 + 186, 0);
    command[0] = 0x11; // the bench's protocol
    command[1] = 4;
    command[5] = 7;
    const std::string line = "GET:\x1b[1A\x7f\nforged";
    std::memcpy(&command[6], line.data(), line.size());
    ASSERT_TRUE(spy.publishRecord("Process/MDL", "SERIALD", 0, TOPIC_MDL, command));

    EXPECT_TRUE(watch.waitForOutput("Process/MSME sender=\\x1b]0;\\x07\\nX command=0 topicId=3")) << watch.output();
    EXPECT_TRUE(watch.waitForOutput("\n    event (short) text=\\x1b[2J\\rjournal\tready\\n\n")) << watch.output();
    EXPECT_TRUE(mdl.waitForOutput("answered microcontroller command 7 (GET:\\x1b[1A\\x7f\\nforged\\r\\n)\n"))
        << mdl.output();
    for (const std::string &shown : {watch.output(), mdl.output()}) {
        EXPECT_EQ(shown.find_first_of("\x1b\r\x7f"), std::string::npos) << shown;
    }
}

TEST(PanelPeer, NamesTheBoardVariableItMisses)
{
    // The machine may run a broker of its own on 1883: without the board's
    // port the tool must not reach it and report success. (A board of the
    // test's own keeps anything the tool logs off the machine.)
    paneltest::TempBoardRoot board;
    struct {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        const char *variable;
    } cases[] = {
        {{"publish", "5", "40", "--text", "1"}, {{"PANEL_BROKER_PORT", ""}}, "PANEL_BROKER_PORT is not set"},
        {{"command", "42"}, {{"PANEL_BROKER_PORT", ""}}, "PANEL_BROKER_PORT is not set"},
        {{"button", "22"}, {{"PANEL_BOARD_ROOT", ""}, {"PANEL_BROKER_PORT", "1"}}, "PANEL_BOARD_ROOT is not set"},
        {{"transfer", "download", "cfg.json"},
         {{"PANEL_BOARD_ROOT", ""}, {"PANEL_BROKER_PORT", "1"}},
         "PANEL_BOARD_ROOT is not set"},
    };
    for (const auto &c : cases) {
        paneltest::ChildProcess peer(PANEL_PEER, c.args, c.env);
        ASSERT_TRUE(peer.wait());
        EXPECT_EQ(peer.exitCode(), 1) << peer.output();
        EXPECT_NE(peer.output().find(c.variable), std::string::npos) << peer.output();
        EXPECT_NE(peer.output().find("export PANEL_BROKER_PORT="), std::string::npos) << peer.output();
    }
}

TEST(PanelPeer, PlaysTheDialManager)
{
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy(broker.port(), broker.host());
    spy.subscribe("Process/MSME");
    paneltest::ChildProcess dial(PANEL_PEER, {"dial-manager", "--refuse", "1"}, broker.environment());
    ASSERT_TRUE(dial.waitForOutput("panel_peer: answering as the dial manager"));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(spy.publishRecord("Process/DIAL_MANAGER", "MSNGR", 0, TOPIC_DIAL_MANAGER, stationMessage(kFrame)));
    }
    ASSERT_TRUE(spy.waitForCount(2));
    const auto reports = spy.records();
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(reports[i].command, 2);
        EXPECT_EQ(reports[i].data, sim::deliveryReport(stationMessage(kFrame).data(), 36 + kFrame.size(), i == 1));
    }
}

// The board's shared area made anew, as a power cycle of the board does:
// emptied in place by the supervisor, then written whole by upkeepd (made
// here at its full size when there is none).
bool makeArea(const paneltest::TempBoardRoot &board)
{
    const int fd = shm_open(board.ipcName(SHARED_MEMORY_NAME).c_str(), O_RDWR | O_CREAT, 0600);
    const bool made = fd >= 0 && ftruncate(fd, 0) == 0 && ftruncate(fd, sizeof(shared_memory_s)) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return made;
}

// The dial manager's flag in the board's area as it is now; -1 without one
// of its full size.
int dialManagerFlag(const paneltest::TempBoardRoot &board)
{
    const int fd = shm_open(board.ipcName(SHARED_MEMORY_NAME).c_str(), O_RDONLY, 0);
    if (fd < 0) {
        return -1;
    }
    uint8_t flag = 0;
    const off_t at = offsetof(shared_memory_s, noDBParameters) + offsetof(noDBParameters_s, _dialMngUpAndRunning);
    const bool read = pread(fd, &flag, sizeof flag, at) == static_cast<ssize_t>(sizeof flag);
    close(fd);
    return read ? flag : -1;
}

TEST(PanelPeer, TheDialManagerMarksItselfUpInTheAreaOfEveryBoardStart)
{
    paneltest::MosquittoBroker broker;
    paneltest::TempBoardRoot board;
    ASSERT_TRUE(makeArea(board));
    paneltest::ChildProcess dial(PANEL_PEER, {"dial-manager"}, broker.environment());
    ASSERT_TRUE(dial.waitForOutput("panel_peer: answering as the dial manager"));
    EXPECT_TRUE(paneltest::waitUntil([&] { return dialManagerFlag(board) == 1; })) << dial.output();
    // The board's power cycle: the supervisor empties the area, upkeepd
    // writes it anew, and the dial manager (not a program of the board's
    // table) marks itself up in the new one too.
    ASSERT_TRUE(makeArea(board));
    EXPECT_EQ(dialManagerFlag(board), 0);
    EXPECT_TRUE(paneltest::waitUntil([&] { return dialManagerFlag(board) == 1; })) << dial.output();
}

// The tools that outlive a power cycle of the board (the dial manager, the
// summary) read and write the area while the supervisor may empty it in
// place: emptied and grown again back to back for a few seconds under them,
// neither faults past its end, and both go on with the area once it stays.
TEST(PanelPeer, TheDialManagerAndTheSummaryOutliveAnAreaEmptiedUnderThem)
{
    paneltest::MosquittoBroker broker;
    paneltest::TempBoardRoot board;
    ASSERT_TRUE(makeArea(board));
    paneltest::ChildProcess dial(PANEL_PEER, {"dial-manager"}, broker.environment());
    paneltest::ChildProcess summary(PANEL_PEER, {"summary"}, broker.environment());
    ASSERT_TRUE(dial.waitForOutput("panel_peer: answering as the dial manager"));
    ASSERT_TRUE(summary.waitForOutput("panel_peer: summing up the board"));
    ASSERT_TRUE(paneltest::waitUntil([&] { return dialManagerFlag(board) == 1; })) << dial.output();

    const int fd = shm_open(board.ipcName(SHARED_MEMORY_NAME).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // Long enough for each to read or write the area a few times.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end && dial.running() && summary.running()) {
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(ftruncate(fd, 0), 0);
            ASSERT_EQ(ftruncate(fd, sizeof(shared_memory_s)), 0);
        }
    }
    // The area stays, with the full partition armed.
    const uint32_t armed = STATE_ARM;
    const off_t full = offsetof(shared_memory_s, controlPanelStatus) + offsetof(controlPanelStatus_s, partitions) +
                       PARTITION_FULL * sizeof(partitioninfo_tbl_t) + offsetof(partitioninfo_tbl_t, state);
    ASSERT_EQ(pwrite(fd, &armed, sizeof armed, full), static_cast<ssize_t>(sizeof armed));
    close(fd);

    EXPECT_TRUE(dial.running()) << dial.output();
    EXPECT_TRUE(summary.running()) << summary.output();
    EXPECT_TRUE(paneltest::waitUntil([&] { return dialManagerFlag(board) == 1; })) << dial.output();
    EXPECT_TRUE(summary.waitForOutput("partitions full=arm")) << summary.output();
}

TEST(PanelPeer, AsksForTransfersAsTheMessengerOfTheBoardsFileServer)
{
    paneltest::MosquittoBroker broker;
    paneltest::TempBoardRoot board;
    paneltest::SpySubscriber spy(broker.port(), broker.host());
    spy.subscribe("Process/UPKEEPD");
    auto env = broker.environment();
    env["PANEL_BOARD_ROOT"] = board.root();

    paneltest::ChildProcess transfer(PANEL_PEER, {"transfer", "download", "cfg.json"}, env);
    ASSERT_TRUE(transfer.wait());
    EXPECT_EQ(transfer.exitCode(), 0) << transfer.output();
    ASSERT_TRUE(spy.waitForCount(1));
    paneltest::SpyRecord asked = spy.records()[0];
    EXPECT_EQ(asked.command, 303);
    EXPECT_EQ(asked.sender, "MESSENG");
    ASSERT_EQ(asked.data.size(), sizeof(FilestoredRequest));
    EXPECT_STREQ(reinterpret_cast<const char *>(asked.data.data()), "https://files.example.net/cfg.json");
    EXPECT_STREQ(reinterpret_cast<const char *>(asked.data.data()) + 278, "cfg.json");

    // The run command's file server, reached through its interface.
    board.writeFile("/sim/file-server.conf", "url=https://127.0.0.1:4443\ninterface=lo\n");
    spy.clear();
    paneltest::ChildProcess upload(PANEL_PEER, {"transfer", "logs", "x", "--compress"}, env);
    ASSERT_TRUE(upload.wait());
    ASSERT_TRUE(spy.waitForCount(1));
    asked = spy.records()[0];
    EXPECT_EQ(asked.command, UPKEEPD_LOG_UPLOAD);
    EXPECT_STREQ(reinterpret_cast<const char *>(asked.data.data()), "x");
    EXPECT_STREQ(reinterpret_cast<const char *>(asked.data.data()) + 128, "https://127.0.0.1:4443/upload");
    EXPECT_STREQ(reinterpret_cast<const char *>(asked.data.data()) + 390, "lo");
    EXPECT_EQ(asked.data[414], 1);
}

} // namespace

namespace {

TEST(RadioChipProgram, EndsOnSigtermWhileNobodyReadsItsUart)
{
    // radiod is gone: nobody reads the chip's UART, and the magnet's messages
    // fill it until the chip's writes would wait for ever.
    paneltest::TempBoardRoot board;
    std::filesystem::create_directories(board.path("/sim"));
    std::filesystem::create_directories(board.path("/dev"));
    paneltest::ChildProcess chip(RADIO_CHIP_SIM, {}, {}, std::nullopt, paneltest::ChildPowers::None);
    const std::string control = board.path("/sim/chip.in");
    ASSERT_TRUE(paneltest::waitUntil([&] { return access(control.c_str(), F_OK) == 0; }, std::chrono::seconds(20)));
    {
        std::ofstream commands(control);
        for (int i = 0; i < 3000; ++i) {
            commands << "magnet open\n";
        }
    }
    ASSERT_TRUE(chip.waitForOutput("sent the magnet's message 100 ")) << chip.output();
    // A simulator beside the board holds none of the test program's powers.
    EXPECT_EQ(paneltest::privilegesHeld(chip.pid()), "");
    ASSERT_EQ(kill(chip.pid(), SIGTERM), 0);
    ASSERT_TRUE(chip.wait(std::chrono::seconds(10))) << chip.output();
    EXPECT_EQ(chip.exitCode(), 0);
}

} // namespace
