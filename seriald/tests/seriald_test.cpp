// seriald's modules in the test process: the real service-port session on a
// pseudo-terminal (the tool's end is the test's), the stand-in maintenance
// plug-ins, a test bench library, a real broker with a spy, the fixture
// database; records of other programs are handed to the dispatch as the
// broker callback would.
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "ServicePortSim.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_time.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db.h"
#include "filexferd_vtl.h"
#include "frontd_vtl.h"
#include "seriald.h"
#include "shmem_reflection.h"
#include "shmem_runtimeFlags.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char *kToolPassword = "7391";

class SerialdTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        vtldb_reflectPanelDBTablesOnShmem();
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        shm->controlPanelStatus.prog90Enable = 1;
        shm->noDBParameters._baudRateLevel = 2;
        std::snprintf(shm->passwords.panel_tools_password, sizeof shm->passwords.panel_tools_password, "%s",
                      kToolPassword);
        // The plug-ins where the panel keeps them.
        ASSERT_TRUE(sim::installSerialdPlugins(MAINT_PLUGIN_DIR, TEST_BENCH_PATH));
        spy.subscribe("Process/#");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "SERIALD", nullptr), 0);
        port = std::make_unique<sim::ServicePortSim>();
        gCurrentProtocol = 0;
        // Board time from the start (at the kernel's pace until a case
        // changes it), so that every wait of the session follows it.
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_NE(seriald::serialPortMgr().initialize(), 0);
        // The session's banner goes out first.
        ASSERT_TRUE(paneltest::waitUntil([&] { return !spy.recordsOn("Process/MDL").empty(); }));
        spy.clear();
    }
    void TearDown() override
    {
        seriald::serialPortMgr().closeSession();
        mqttc_disconnect();
        db_cleanup();
    }

    // The frames the panel wrote since the last look (waits for at least n).
    std::vector<Bytes> frames(size_t n, std::chrono::milliseconds limit = 20s)
    {
        port->waitFor([&](const Bytes &b) { return sim::ServicePortSim::framesOf(b).size() >= seen + n; }, limit);
        std::vector<Bytes> all = port->frames();
        std::vector<Bytes> out(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return out;
    }
    // Nothing more arrives within a while (after a marker frame we wait for).
    size_t framesNow() const { return port->frames().size(); }
    bool tool(uint8_t flags, uint16_t sequence, uint8_t protocol, uint8_t command, const Bytes &payload = {})
    {
        return port->write(sim::toolFrame(flags, sequence, protocol, command, payload));
    }
    // What seriald published on "Process/MDL" since the spy was cleared.
    std::vector<paneltest::SpyRecord> mdl() const { return spy.recordsOn("Process/MDL"); }
    // Waits until the text pieces end with the bench's "\r\nOK\r\n" (count times).
    std::string benchReply(int count = 1) const
    {
        std::string got;
        paneltest::waitUntil([&] {
            got = text(mdl());
            size_t n = 0;
            for (size_t at = got.find("\r\nOK\r\n"); at != std::string::npos; at = got.find("\r\nOK\r\n", at + 1)) {
                ++n;
            }
            return n >= static_cast<size_t>(count);
        });
        return got;
    }
    // The text pieces (kind 2) and their lengths.
    static std::string text(const std::vector<paneltest::SpyRecord> &records, std::vector<size_t> *sizes = nullptr)
    {
        std::string out;
        for (const paneltest::SpyRecord &r : records) {
            if (r.command == 0 && r.data.size() >= 5 && r.data[0] == 0x11 && r.data[1] == 2) {
                out.append(r.data.begin() + 5, r.data.end());
                if (sizes != nullptr) {
                    sizes->push_back(r.data.size() - 5);
                }
            }
        }
        return out;
    }
    static Maint_proto_data record(const paneltest::SpyRecord &r)
    {
        Maint_proto_data d{};
        if (r.data.size() == SICC_MSG_SIZE) {
            std::memcpy(&d, r.data.data() + SICC_MSG_PROTOCOL_AT, sizeof d);
        }
        return d;
    }
    // A bench line as the microcontroller link hands it over on "Process/SERIALD".
    static Bytes benchLine(const std::string &line)
    {
        const std::string text = std::string(1, '\xAF') + line + "\r\n";
        Bytes own{0, SERIALD_OPCODE_COMMAND, SERIALD_PROTOCOL_BENCH, 0, 0};
        own.insert(own.end(), text.begin(), text.end());
        return own;
    }
    void deliver(uint32_t topicId, uint16_t command, const Bytes &data, const char *sender = "TEST")
    {
        program::Received r{};
        r.topic = vtl_getTopicName(topicId);
        std::strncpy(r.record.sender, sender, MOD_NAME_SIZE - 1);
        r.record.command = command;
        r.record.topicId = topicId;
        r.record.length = static_cast<uint32_t>(data.size());
        r.record.data = data.data();
        r.bytes = data.data();
        r.size = data.size();
        seriald::onBrokerMessage(r);
    }
    Bytes password(const char *text) { return Bytes(text, text + std::strlen(text)); }

    paneltest::TempBoardRoot board;
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    shared_memory_s *shm = nullptr;
    std::unique_ptr<sim::ServicePortSim> port;
    size_t seen = 0;
};

TEST(SerialdRing, TwoThousandFortyEightBytesFitAndThePopFreesACell)
{
    auto ring = std::make_unique<CircularFifo<unsigned char, 2048>>();
    for (int i = 0; i < 2048; ++i) {
        ASSERT_TRUE(ring->push(static_cast<unsigned char>(i)));
    }
    EXPECT_FALSE(ring->push(0xFF)); // the 2049th waits
    unsigned char b = 0;
    ASSERT_TRUE(ring->pop(b));
    EXPECT_EQ(b, 0);
    EXPECT_TRUE(ring->push(0xFF));
    for (int i = 1; i < 2048; ++i) {
        ASSERT_TRUE(ring->pop(b));
        EXPECT_EQ(b, static_cast<unsigned char>(i));
    }
    ASSERT_TRUE(ring->pop(b));
    EXPECT_EQ(b, 0xFF);
    EXPECT_FALSE(ring->pop(b));
}

TEST_F(SerialdTest, AFrameRunsItsCommandAndIsAcknowledgedAndAnswered)
{
    // Protocol 0 command 1, sequence 5, checked, no payload.
    ASSERT_TRUE(port->write({0x7E, 0x00, 0x01, 0x20, 0x00, 0x05, 0x10, 0x0A, 0x01, 0x00, 0x40, 0x7B}));
    const std::vector<Bytes> got = frames(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Bytes{0x7E, 0x00, 0x01, 0x00, 0x00, 0x05, 0x10, 0x0A, 0x01, 0x00, 0x20, 0x7B}));
    EXPECT_EQ(got[1],
              (Bytes{0x7E, 0x00, 0x06, 0x40, 0x00, 0x05, 0x10, 0x0A, 0x01, 'C', 'P', ' ', 'O', 'K', 0x01, 0xB2, 0x7B}));
    ASSERT_TRUE(paneltest::waitUntil([&] { return !mdl().empty(); }));
    const auto published = mdl();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].data.size(), size_t(SICC_MSG_SIZE));
    EXPECT_EQ(published[0].data[0], SICC_MSG_START);
    EXPECT_EQ(published[0].sender, "SERIALD");
    EXPECT_EQ(record(published[0]).length, 6u); // "CP OK" and the command byte

    // A reply of protocol 2 begins with the success byte and the result code.
    gCurrentProtocol = 2;
    ASSERT_TRUE(tool(0x20, 6, 2, 6, {7}));
    const std::vector<Bytes> second = frames(2);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(Bytes(second[1].begin() + 9, second[1].end() - 3), (Bytes{0, 7, 'D', 'O', 'N', 'E'}));

    // A frame whose checksum is wrong is dropped without an answer.
    Bytes bad = sim::toolFrame(0x20, 7, 0, 1);
    bad[bad.size() - 2] ^= 0x01;
    ASSERT_TRUE(port->write(bad));
    ASSERT_TRUE(tool(0x20, 8, 0, 1)); // a marker the panel answers
    const std::vector<Bytes> after = frames(2);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0][5], 8); // no frame of sequence 7
}

TEST_F(SerialdTest, TheToolsLoginItsBlockAndTheChecksOfAFrame)
{
    gCurrentProtocol = 2;
    ASSERT_TRUE(tool(0x20, 1, 2, 6)); // open before login
    ASSERT_TRUE(tool(0x20, 2, 2, 5)); // not open: refused
    std::vector<Bytes> got = frames(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0][3], 0x00); // acknowledgement of (2, 6)
    EXPECT_EQ(got[1][3], 0x40); // its reply
    EXPECT_EQ(got[2][3], 0x80); // (2, 5) refused
    EXPECT_EQ(got[2][8], 5);

    // Five wrong passwords start a block of 300 s (board time).
    ASSERT_EQ(board_timeSetRate(0.001), 0);
    gCurrentProtocol = 3;
    for (uint16_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(tool(0x20, static_cast<uint16_t>(10 + i), 3, 8, password("0000")));
    }
    got = frames(10);
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(Bytes(got[9].begin() + 9, got[9].end() - 3), password("WRONG"));
    auto login = [&](uint16_t sequence) {
        EXPECT_TRUE(tool(0x20, sequence, 3, 8, password(kToolPassword)));
        return frames(2);
    };
    got = login(20);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][3], 0x00);
    EXPECT_EQ(Bytes(got[1].begin() + 8, got[1].end() - 3), (Bytes{8, 1, 1})); // blocked: command 8, 1, 1
    ASSERT_EQ(board_timeAdvance(299 * 1000), 0);
    got = login(21);
    EXPECT_EQ(Bytes(got[1].begin() + 9, got[1].end() - 3), (Bytes{1, 1}));
    ASSERT_EQ(board_timeAdvance(2 * 1000), 0);
    got = login(22);
    EXPECT_EQ(Bytes(got[1].begin() + 9, got[1].end() - 3), password("WELCOME"));
    EXPECT_TRUE(seriald::serialPortMgr().maintenance().loggedIn());
    ASSERT_TRUE(paneltest::waitUntil([&] {
        const auto records = mdl();
        return std::any_of(records.begin(), records.end(), [](const paneltest::SpyRecord &r) {
            const Maint_proto_data d = record(r);
            return d.length == 8 && std::memcmp(d.data, "WELCOME", 7) == 0;
        });
    }));

    // Logged in, but protocol 7 is not the protocol in use.
    ASSERT_TRUE(tool(0x20, 30, 7, 6));
    got = frames(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][3], 0x80);
    // Protocol 0 always: no acknowledgement (0x08) and no reply (0x04), but it runs.
    spy.clear();
    ASSERT_TRUE(tool(0x2C, 31, 0, 1));
    ASSERT_TRUE(paneltest::waitUntil([&] { return !mdl().empty(); }));
    ASSERT_TRUE(tool(0x20, 32, 0, 1)); // the marker
    got = frames(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][5], 32);
}

TEST_F(SerialdTest, TheToolsLoginEndsWithItsSession)
{
    UartSerialPort_mgr &mgr = seriald::serialPortMgr();
    struct End {
        const char *name;
        std::function<void()> end;
        bool byBluetooth; // the login's way in
    };
    const End ends[] = {
        // Also what frontd sends when the service cable is pulled.
        {"the Bluetooth manager's disconnection", [&] { deliver(TOPIC_BT_MANAGER, 1, {}); }, false},
        {"two quiet hours that end maintenance mode",
         [&] {
             shm->controlPanelStatus.maintenance_modeEnable = 1;
             ASSERT_EQ(board_timeSetRate(0.001), 0);
             ASSERT_TRUE(paneltest::waitUntil([&] {
                 board_timeAdvance(2 * 60 * 60 * 1000 + 1000);
                 return shm->controlPanelStatus.maintenance_modeEnable == 0;
             }));
             ASSERT_EQ(board_timeSetRate(1), 0);
         },
         false},
        // Maintenance mode off, the tool on Bluetooth: the port is as quiet
        // as the tool.
        {"two quiet hours of a tool without maintenance mode",
         [&] {
             ASSERT_EQ(shm->controlPanelStatus.maintenance_modeEnable, 0);
             ASSERT_EQ(board_timeSetRate(0.001), 0);
             ASSERT_TRUE(paneltest::waitUntil([&] {
                 board_timeAdvance(2 * 60 * 60 * 1000 + 1000);
                 return !mgr.maintenance().loggedIn();
             }));
             ASSERT_EQ(board_timeSetRate(1), 0);
         },
         true},
        {"the tool's logout (status 12)",
         [&] {
             ASSERT_TRUE(tool(0x20, 90, 0, 0x0C));
             frames(2);
         },
         false},
    };
    uint16_t sequence = 1;
    for (const End &e : ends) {
        // The tool chooses AP first (its plug-in sets the protocol in use
        // where the program exports it, not in this process).
        gCurrentProtocol = 3;
        const Bytes login = sim::toolFrame(0x20, sequence++, 3, 8, password(kToolPassword));
        if (e.byBluetooth) {
            Bytes bt{0};
            bt.insert(bt.end(), login.begin(), login.end());
            deliver(TOPIC_BT_MANAGER, 2, bt);
        } else {
            ASSERT_TRUE(port->write(login));
        }
        ASSERT_EQ(frames(2).size(), 2u) << e.name;
        ASSERT_TRUE(mgr.maintenance().loggedIn()) << e.name;
        e.end();
        EXPECT_FALSE(mgr.maintenance().loggedIn()) << e.name;
        EXPECT_EQ(gCurrentProtocol, 0) << e.name; // the next tool chooses again
        // A command closed before login is refused again.
        ASSERT_TRUE(tool(0x20, sequence++, 0, 6));
        const std::vector<Bytes> got = frames(1);
        ASSERT_EQ(got.size(), 1u) << e.name;
        EXPECT_EQ(got[0][3], 0x80) << e.name;
    }
    // A command that closes the UART session (a reset is required); the
    // session that a reader failure closes and opens again: see
    // AReaderStuckOnAFullRingStartsANewSession.
    gCurrentProtocol = 3;
    ASSERT_TRUE(tool(0x20, sequence++, 3, 8, password(kToolPassword)));
    ASSERT_EQ(frames(2).size(), 2u);
    ASSERT_TRUE(mgr.maintenance().loggedIn());
    ASSERT_TRUE(tool(0x20, sequence++, 0, 0x0D));
    ASSERT_TRUE(paneltest::waitUntil([&] { return !mgr.sessionOpen(); }));
    EXPECT_FALSE(mgr.maintenance().loggedIn());

    // No UART session now: a Bluetooth tool's login still ends after two
    // quiet hours; its next frame finds it logged out.
    auto bluetooth = [&](const Bytes &frame) {
        Bytes bt{0};
        bt.insert(bt.end(), frame.begin(), frame.end());
        deliver(TOPIC_BT_MANAGER, 2, bt);
    };
    gCurrentProtocol = 3;
    bluetooth(sim::toolFrame(0x20, sequence++, 3, 8, password(kToolPassword)));
    ASSERT_TRUE(mgr.maintenance().loggedIn());
    ASSERT_EQ(board_timeAdvance(2 * 60 * 60 * 1000 + 60 * 1000), 0);
    bluetooth(sim::toolFrame(0x20, sequence++, 0, 1));
    EXPECT_FALSE(mgr.maintenance().loggedIn());
}

TEST_F(SerialdTest, StatusesOfAMaintenanceCommand)
{
    // Logged in: protocol 0's other commands are open.
    gCurrentProtocol = 3;
    ASSERT_TRUE(tool(0x20, 99, 3, 8, password(kToolPassword)));
    ASSERT_EQ(frames(2).size(), 2u);
    ASSERT_TRUE(seriald::serialPortMgr().maintenance().loggedIn());
    ASSERT_TRUE(paneltest::waitUntil([&] { return !mdl().empty(); })); // the login's record
    spy.clear();
    // 6: a parameter error reaches the microcontroller link as handler error 3.
    ASSERT_TRUE(tool(0x20, 1, 0, 6));
    frames(2);
    ASSERT_TRUE(paneltest::waitUntil([&] { return !mdl().empty(); }));
    auto published = mdl();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(record(published[0]).handlerError, MAINT_HANDLER_ERROR_BAD_PARAMETERS);

    // 9: waits for periphd's radio message (trigger 4).
    spy.clear();
    ASSERT_TRUE(tool(0x20, 2, 0, 2, {30}));
    frames(2);
    EXPECT_TRUE(mdl().empty());
    EXPECT_EQ(seriald::serialPortMgr().maintenance().awaitedTrigger(), 4u);
    deliver(TOPIC_DEVICE_MANAGER, 6, {0}); // another trigger: not awaited
    deliver(TOPIC_DEVICE_MANAGER, 0, {1, 2, 3}, "RADIOD");
    ASSERT_TRUE(paneltest::waitUntil([&] { return !mdl().empty(); }));
    published = mdl();
    ASSERT_EQ(published.size(), 1u);
    const Maint_proto_data done = record(published[0]);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(done.data), done.length - 1), "TRIGGER");
    // ... or its time-out (1 s).
    ASSERT_TRUE(tool(0x20, 3, 0, 2, {1}));
    frames(2);
    ASSERT_TRUE(paneltest::waitUntil([&] {
        for (const paneltest::SpyRecord &r : spy.recordsOn("Process/MDL")) {
            const Maint_proto_data d = record(r);
            if (d.length == 8 && std::memcmp(d.data, "TIMEOUT", 7) == 0) {
                return true;
            }
        }
        return false;
    }));

    // 8: an event frame follows the answers.
    ASSERT_TRUE(tool(0x20, 4, 0, 3));
    std::vector<Bytes> got = frames(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2][3], 0x60);
    EXPECT_EQ(got[2][8], 0x30);
    EXPECT_EQ(Bytes(got[2].begin() + 9, got[2].end() - 3), password("EVENT"));

    // 13: the session closes and a reset is required.
    ASSERT_EQ(vtldb_updateResetRequiredDueToConfUpdateByMp(0), 0u);
    ASSERT_TRUE(tool(0x20, 5, 0, 0x0D));
    ASSERT_TRUE(paneltest::waitUntil([&] { return !seriald::serialPortMgr().sessionOpen(); }));
    EXPECT_EQ(shm->noDBParameters._isResetRequiredDueToConfUpdateByMp, 1);
    EXPECT_TRUE(paneltest::waitUntil([&] {
        return paneltest::readFile(board.path("/sim/maint_events")).find("disconnected") != std::string::npos;
    }));
}

TEST_F(SerialdTest, BenchLinesRunTheirHandlerAndAnswerInPieces)
{
    struct Case {
        std::string line;
        std::string reply; // before "\r\nOK\r\n"
    };
    const Case cases[] = {
        {"GET_X:\r\n", "X type=0 params=0"},
        {"GET_X: 1, b;c;\r\n", "X type=0 params=3 [1] [b] [c]"},
        {"GET_X:1,,2;\r\n", "X type=0 params=2 [1] [2]"},
        {"GET_X\r\n", "PG90 message without ':'.\n"},
        {"GET_X:1\r\n", "PG90 message without ',' or ';'.\n"},
        {"GET_X:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21;\r\n", "PG90 message with too much params\n"},
        {"GET LED:\r\n", "LED"},
        {"NOPE:\r\n", "Unknow command 'NOPE'"},
    };
    for (const Case &c : cases) {
        spy.clear();
        ASSERT_TRUE(port->writeLine(c.line.substr(0, c.line.size() - 2)));
        const std::string got = benchReply();
        EXPECT_EQ(got.compare(0, c.reply.size(), c.reply), 0) << c.line << ": " << got;
        EXPECT_EQ(got.substr(got.size() < 6 ? 0 : got.size() - 6), "\r\nOK\r\n") << c.line;
    }
    // 400 characters: 185, 185 and 36 (with "\r\nOK\r\n").
    spy.clear();
    ASSERT_TRUE(port->writeLine("LONG:"));
    benchReply();
    std::vector<size_t> sizes;
    text(mdl(), &sizes);
    EXPECT_EQ(sizes, (std::vector<size_t>{185, 185, 36}));
}

TEST_F(SerialdTest, AHardenedPanelAndADisabledBenchRunOnlyWhatTheyAllow)
{
    board.writeFile("/data/.LOCK", "");
    ASSERT_TRUE(port->writeLine("GET_X:")); // plain: silent
    ASSERT_TRUE(port->writeLine("HARD:"));  // hardened twin runs
    EXPECT_EQ(benchReply(), "HARD\r\nOK\r\n");
    ::unlink(board.path("/data/.LOCK").c_str());

    // Bench disabled: only SET_PROG90 itself (by a logged-in tool, see
    // below), from the port or the broker.
    gCurrentProtocol = 3;
    ASSERT_TRUE(tool(0x20, 1, 3, 8, password(kToolPassword)));
    ASSERT_EQ(frames(2).size(), 2u);
    shm->controlPanelStatus.prog90Enable = 0;
    shm->controlPanelStatus.maintenance_modeEnable = 1;
    deliver(TOPIC_SERIALD, 0, benchLine("GET_X:"), "MDL");
    spy.clear();
    ASSERT_TRUE(port->writeLine("RESET:SET_PROG90;"));
    ASSERT_TRUE(port->writeLine("SET_PROG90:1;"));
    EXPECT_EQ(benchReply(), "PROG90\r\nOK\r\n");
    EXPECT_EQ(shm->controlPanelStatus.maintenance_modeEnable, 0); // switched off by the refusals
}

// Enabling the bench opens every command to whoever is at the port: while it
// is disabled, SET_PROG90 runs only for a tool logged in on the maintenance
// protocol (the keypad's function 90 is the other way), from the port and
// from the broker alike; everyone else's is refused with a log line.
TEST_F(SerialdTest, ADisabledBenchIsEnabledOnlyByALoggedInTool)
{
    vtllog::Capture log;
    shm->controlPanelStatus.prog90Enable = 0;
    const std::string refused = "SET_PROG90 refused: the bench is enabled only by a tool logged in";
    ASSERT_TRUE(port->writeLine("SET_PROG90:ON;"));
    ASSERT_TRUE(paneltest::waitUntil([&] { return log.count(refused) == 1; }));
    deliver(TOPIC_SERIALD, 0, benchLine("SET_PROG90:ON;"), "MDL");
    EXPECT_EQ(log.count(refused), 2u);

    // The tool logs in: its SET_PROG90 runs, from the port and the broker.
    gCurrentProtocol = 3;
    ASSERT_TRUE(tool(0x20, 1, 3, 8, password(kToolPassword)));
    ASSERT_EQ(frames(2).size(), 2u);
    ASSERT_TRUE(seriald::serialPortMgr().maintenance().loggedIn());
    spy.clear();
    ASSERT_TRUE(port->writeLine("SET_PROG90:ON;"));
    EXPECT_EQ(benchReply(), "PROG90\r\nOK\r\n");
    deliver(TOPIC_SERIALD, 0, benchLine("SET_PROG90:ON;"), "MDL");
    EXPECT_EQ(benchReply(2), "PROG90\r\nOK\r\nPROG90\r\nOK\r\n");
    // Other commands wait for the bench itself to be enabled.
    ASSERT_TRUE(port->writeLine("GET_X:"));
    ASSERT_TRUE(paneltest::waitUntil([&] { return log.contains("Can't start PG90"); }));

    // Once the tool has left, it is refused again.
    deliver(TOPIC_BT_MANAGER, 1, {});
    ASSERT_FALSE(seriald::serialPortMgr().maintenance().loggedIn());
    ASSERT_TRUE(port->writeLine("SET_PROG90:ON;"));
    ASSERT_TRUE(paneltest::waitUntil([&] { return log.count(refused) == 3; }));
    EXPECT_EQ(text(mdl()), "PROG90\r\nOK\r\nPROG90\r\nOK\r\n");
    EXPECT_FALSE(log.contains(kToolPassword));
}

TEST_F(SerialdTest, AMicrocontrollerRoundTripAsksThenAnswers)
{
    ASSERT_TRUE(port->writeLine("ASK_NXP:"));
    std::vector<paneltest::SpyRecord> asked;
    ASSERT_TRUE(paneltest::waitUntil([&] {
        asked.clear();
        for (const paneltest::SpyRecord &r : mdl()) {
            if (r.data.size() >= 2 && r.data[1] == 4) {
                asked.push_back(r);
            }
        }
        return !asked.empty();
    }));
    ASSERT_EQ(asked[0].data.size(), 5u + 186u);
    EXPECT_EQ(asked[0].data[5], 2); // NXP_CMD
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(asked[0].data.data() + 6)), "ASK_NXP:");
    // The microcontroller link hands the answer back on "Process/SERIALD".
    const std::string answer = std::string(1, '\xAF') + "ASK_NXP:ON;\r\n";
    Bytes own{0, SERIALD_OPCODE_NXP_ANSWER, SERIALD_PROTOCOL_BENCH, 0, 0};
    own.insert(own.end(), answer.begin(), answer.end());
    spy.clear();
    deliver(TOPIC_SERIALD, 0, own, "MDL");
    EXPECT_EQ(benchReply(), "NXP says ON\r\nOK\r\n");
}

TEST_F(SerialdTest, ThePortsSpeedInvalidBytesAndTheQuietHours)
{
    struct termios tty {};
    const int slave = ::open(port->slaveName().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const speed_t speeds[] = {B115200, B460800, B921600, B3000000};
    for (uint8_t level = 0; level < 4; ++level) {
        shm->noDBParameters._baudRateLevel = level;
        deliver(TOPIC_SERIALD, 0, {0, SERIALD_OPCODE_BAUD_RATE, 0}, "MDL");
        ASSERT_EQ(tcgetattr(slave, &tty), 0);
        EXPECT_EQ(cfgetospeed(&tty), speeds[level]) << int(level);
    }
    ::close(slave);
    // 0x55 is no start byte: dropped; the frame after it is answered.
    ASSERT_TRUE(port->write({0x55}));
    ASSERT_TRUE(tool(0x20, 9, 0, 1));
    EXPECT_EQ(frames(2).size(), 2u);

    // Two quiet hours with maintenance mode on (board time).
    shm->controlPanelStatus.maintenance_modeEnable = 1;
    ASSERT_EQ(board_timeSetRate(0.001), 0);
    spy.clear();
    // Two hours at a time until the parser's wait (begun after the frame
    // above, whenever that was) has seen them pass.
    ASSERT_TRUE(paneltest::waitUntil([&] {
        board_timeAdvance(2 * 60 * 60 * 1000 + 1000);
        return spy.recordsOn("Process/FRONTD_TOPIC").size() >= 3;
    }));
    std::vector<uint16_t> states;
    for (const paneltest::SpyRecord &r : spy.recordsOn("Process/FRONTD_TOPIC")) {
        states.push_back(static_cast<uint16_t>(r.data[0] | r.data[1] << 8));
    }
    EXPECT_EQ(states, (std::vector<uint16_t>{11, 106, 12}));
    EXPECT_EQ(shm->controlPanelStatus.maintenance_modeEnable, 0);
}

TEST_F(SerialdTest, AReaderStuckOnAFullRingStartsANewSession)
{
    // A logged-in tool's session: it ends with it.
    gCurrentProtocol = 3;
    ASSERT_TRUE(tool(0x20, 49, 3, 8, password(kToolPassword)));
    ASSERT_EQ(frames(2).size(), 2u);
    ASSERT_TRUE(seriald::serialPortMgr().maintenance().loggedIn());
    // The parser is held by a handler while more than the ring holds
    // arrives: after 5 s (board time, ten times faster) the reader gives
    // up, the session closes, and a new one opens.
    ASSERT_EQ(board_timeSetRate(10), 0);
    ASSERT_TRUE(port->writeLine("SLEEP:"));
    ASSERT_TRUE(port->write(Bytes(2300, 0x55)));
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return paneltest::readFile(board.path("/sim/maint_events")).find("disconnected") != std::string::npos;
    }));
    ASSERT_TRUE(paneltest::waitUntil([&] { return seriald::serialPortMgr().sessionOpen(); }));
    ASSERT_EQ(board_timeSetRate(1), 0);
    // The new session answers, and its tool is not logged in.
    port->clear();
    seen = 0;
    EXPECT_FALSE(seriald::serialPortMgr().maintenance().loggedIn());
    ASSERT_TRUE(tool(0x20, 50, 0, 6));
    ASSERT_TRUE(tool(0x20, 51, 0, 1));
    const std::vector<Bytes> got = frames(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0][5], 50);
    EXPECT_EQ(got[0][3], 0x80); // closed before login: refused
    EXPECT_EQ(got[1][5], 51);
}

TEST_F(SerialdTest, TheBrokersRecordsReachThePortAndTheHandler)
{
    // Text of the microcontroller link goes to the port.
    Bytes textRecord{0x11, 2, 0, 0, 0, 'h', 'i', '\r', '\n'};
    deliver(TOPIC_MDL, 0, textRecord, "MDL");
    ASSERT_TRUE(port->waitFor(
        [](const Bytes &b) { return std::string(b.begin(), b.end()).find("hi\r\n") != std::string::npos; }));
    // filexferd: a panel command (0x28, the next sequence) and an acknowledgement (0x48).
    auto transfer = [](uint32_t command, const Bytes &data) {
        Bytes m(SICC_MSG_SIZE, 0);
        m[0] = SICC_MSG_START;
        m[1] = 1;
        const uint32_t protocol = 6, length = static_cast<uint32_t>(data.size() + 1);
        std::memcpy(m.data() + SICC_MSG_PROTOCOL_AT, &protocol, 4);
        std::memcpy(m.data() + SICC_MSG_COMMAND_AT, &command, 4);
        std::memcpy(m.data() + SICC_MSG_DATA_AT, data.data(), data.size());
        std::memcpy(m.data() + SICC_MSG_LENGTH_AT, &length, 4);
        return m;
    };
    deliver(TOPIC_MDL, 7, transfer(3, {1, 2}), "FILEXFE");
    deliver(TOPIC_MDL, 7, transfer(0x85, {9}), "FILEXFE");
    std::vector<Bytes> got = frames(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][3], 0x28);
    EXPECT_EQ(got[0][8], 3);
    EXPECT_EQ(Bytes(got[0].begin() + 9, got[0].end() - 3), (Bytes{1, 2}));
    EXPECT_EQ(got[1][3], 0x48);
    EXPECT_EQ(got[1][8], 5);
    EXPECT_EQ(got[1][5], got[0][5]); // the same sequence
    // IP answers: only the forwarded commands.
    auto ip = [&](uint32_t command) {
        Bytes m = transfer(command, {4});
        const uint32_t protocol = 1;
        std::memcpy(m.data() + SICC_MSG_PROTOCOL_AT, &protocol, 4);
        return m;
    };
    deliver(TOPIC_MDL, 0, ip(2), "MDL");
    deliver(TOPIC_MDL, 0, ip(85), "MDL");
    got = frames(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][8], 85);
    // The Bluetooth manager: port events, a frame from memory, the lock opened.
    deliver(TOPIC_BT_MANAGER, 0, {});
    deliver(TOPIC_BT_MANAGER, 1, {});
    deliver(TOPIC_BT_MANAGER, 4, {}); // nothing
    const std::string events = paneltest::readFile(board.path("/sim/maint_events"));
    EXPECT_NE(events.find("connected\ndisconnected\n"), std::string::npos) << events;
    Bytes bt{0};
    const Bytes frame = sim::toolFrame(0x20, 40, 0, 1);
    bt.insert(bt.end(), frame.begin(), frame.end());
    deliver(TOPIC_BT_MANAGER, 2, bt);
    got = frames(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0][5], 40);
}

TEST_F(SerialdTest, TheFileTransfersFramesReachFilexferdsQueue)
{
    const mqd_t queue =
        boardenv::recreateQueue(FILEXFERD_QUEUE_NAME, FILEXFERD_QUEUE_MESSAGES, FILEXFERD_QUEUE_MESSAGE_SIZE, 0600);
    ASSERT_NE(queue, static_cast<mqd_t>(-1));
    auto next = [&](Bytes &data) {
        uint8_t buffer[FILEXFERD_QUEUE_MESSAGE_SIZE];
        struct timespec deadline {};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 20;
        const ssize_t n = mq_timedreceive(queue, reinterpret_cast<char *>(buffer), sizeof buffer, nullptr, &deadline);
        vtl_payload_view view{};
        if (n <= 0 || !vtl_decodePayload(buffer, static_cast<size_t>(n), &view)) {
            return -1;
        }
        data.assign(view.data, view.data + view.length);
        return static_cast<int>(view.command);
    };
    // Before the login, the file transfer's acknowledgements (unchecked)
    // reach nobody: this one would ask for a whole segment again.
    ASSERT_TRUE(tool(0x48, 3, 6, 9, {1, 1, 0, 0, 0}));
    // The tool logged in; the file transfer is the protocol in use (the
    // plug-in sets it where the program exports it, not in this process).
    gCurrentProtocol = 3;
    ASSERT_TRUE(tool(0x20, 2, 3, 8, password(kToolPassword)));
    ASSERT_EQ(frames(2).size(), 2u);
    gCurrentProtocol = 6;
    // A command: into the queue as it came; filexferd answers, not seriald.
    ASSERT_TRUE(tool(0x20, 4, 6, 2, {1, 0, 200, 0, 2}));
    Bytes data;
    EXPECT_EQ(next(data), 2);
    EXPECT_EQ(data, (Bytes{1, 0, 200, 0, 2}));
    // The tool's acknowledgement of the panel's command 9: the acknowledged
    // command ahead of its data.
    ASSERT_TRUE(tool(0x48, 4, 6, 9, {1, 2, 3, 0, 0, 0, 0}));
    EXPECT_EQ(next(data), 0);
    EXPECT_EQ(data, (Bytes{9, 1, 2, 3, 0, 0, 0, 0}));
    // One that would not fit with it is dropped.
    ASSERT_TRUE(tool(0x48, 4, 6, 9, Bytes(MAINT_PROTO_DATA_SIZE, 1)));
    ASSERT_TRUE(tool(0x48, 4, 6, 10, {1, 0, 0, 0, 0}));
    EXPECT_EQ(next(data), 0);
    EXPECT_EQ(data, (Bytes{10, 1, 0, 0, 0, 0}));
    EXPECT_EQ(framesNow(), seen); // nothing answered on the port
    mq_close(queue);
}

} // namespace
