// seriald as a process under the board's supervisor: a bench line typed on
// the service port runs its handler in a test libbenchcmd, the reply goes out
// on "Process/MDL" and reaches the port; a round trip through the panel
// microcontroller (the test plays the microcontroller link); a maintenance
// frame answered on the port.
#include "ProgramBoard.h"
#include "ServicePortSim.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "seriald_vtl.h"
#include "shmem.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

const paneltest::BoardProgram kSeriald{"SERIALD", "/customapps/bin/seriald", SERIALD_PATH};

constexpr const char *kToolPassword = "Tq84vXr2";

Bytes text(const std::string &t)
{
    return Bytes(t.begin(), t.end());
}

// The payload of a frame the panel wrote.
Bytes payloadOf(const Bytes &frame)
{
    return Bytes(frame.begin() + 9, frame.end() - 3);
}

size_t occurrences(const std::string &haystack, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

class SerialdProcess : public ::testing::Test {
  protected:
    void SetUp() override
    {
        shared_memory_s *shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        shm->controlPanelStatus.prog90Enable = 1;
        std::snprintf(shm->passwords.panel_tools_password, sizeof shm->passwords.panel_tools_password, "%s",
                      kToolPassword);
        ASSERT_TRUE(sim::installSerialdPlugins(MAINT_PLUGIN_DIR, TEST_BENCH_PATH));
        port = &board.device<sim::ServicePortSim>(); // ends after seriald, which reads it
        spy = std::make_unique<paneltest::SpySubscriber>(board.broker().port(), board.broker().host());
        spy->subscribe("Process/#");
        board.start({kSeriald});
        ASSERT_TRUE(board.waitReady("SERIALD", 60s)) << board.supervisor().output() << board.programLogs();
        // The banner comes first, through the broker.
        ASSERT_TRUE(seen("TestShell")) << board.programLogs();
    }
    bool seen(const std::string &text, std::chrono::milliseconds limit = 30s)
    {
        return port->waitFor(
            [&](const Bytes &b) { return std::string(b.begin(), b.end()).find(text) != std::string::npos; }, limit);
    }

    bool tool(uint8_t flags, uint16_t sequence, uint8_t protocol, uint8_t command, const Bytes &payload = {})
    {
        return port->write(sim::toolFrame(flags, sequence, protocol, command, payload));
    }
    // The same frame from a tool connected by Bluetooth (through its manager).
    bool bluetoothTool(uint8_t flags, uint16_t sequence, uint8_t protocol, uint8_t command, const Bytes &payload = {})
    {
        Bytes data{0};
        const Bytes frame = sim::toolFrame(flags, sequence, protocol, command, payload);
        data.insert(data.end(), frame.begin(), frame.end());
        return board.publish(TOPIC_BT_MANAGER, 2, data, "BTMGR");
    }
    // The panel's frames of one sequence, once n of them came (fewer at the limit).
    std::vector<Bytes> answers(uint16_t sequence, size_t n)
    {
        std::vector<Bytes> out;
        port->waitFor([&](const Bytes &b) {
            out.clear();
            for (const Bytes &f : sim::ServicePortSim::framesOf(b)) {
                if ((f[4] << 8 | f[5]) == sequence) {
                    out.push_back(f);
                }
            }
            return out.size() >= n;
        });
        return out;
    }
    // Maintenance replies seriald published on "Process/MDL" whose data begins with t.
    size_t published(const std::string &t) const
    {
        size_t n = 0;
        for (const paneltest::SpyRecord &r : spy->recordsOn("Process/MDL")) {
            n += r.sender == "SERIALD" && r.data.size() == SICC_MSG_SIZE &&
                 std::string(r.data.begin() + SICC_MSG_DATA_AT, r.data.end()).rfind(t, 0) == 0;
        }
        return n;
    }

    paneltest::ProgramBoard board;
    sim::ServicePortSim *port = nullptr;
    std::unique_ptr<paneltest::SpySubscriber> spy;
};

TEST_F(SerialdProcess, ABenchLineTypedOnThePortIsAnsweredOnThePort)
{
    ASSERT_TRUE(port->writeLine("GET_X: 1;"));
    ASSERT_TRUE(seen("X type=0 params=1 [1]\r\nOK\r\n")) << board.programLogs();
    // The reply left as text pieces for the microcontroller link.
    EXPECT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &rs) {
        return std::any_of(rs.begin(), rs.end(), [](const paneltest::SpyRecord &r) {
            return r.topic == "Process/MDL" && r.data.size() > 5 && r.data[0] == 0x11 && r.data[1] == 2;
        });
    }));

    // A round trip: the command to the microcontroller, its answer back on
    // "Process/SERIALD", the handler's reply on the port.
    ASSERT_TRUE(port->writeLine("ASK_NXP:"));
    ASSERT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &rs) {
        return std::any_of(rs.begin(), rs.end(), [](const paneltest::SpyRecord &r) {
            return r.topic == "Process/MDL" && r.data.size() == 5 + 186 && r.data[1] == 4 && r.data[5] == 2;
        });
    }));
    const std::string answer = std::string(1, '\xAF') + "ASK_NXP:ON;\r\n";
    Bytes own{0, SERIALD_OPCODE_NXP_ANSWER, SERIALD_PROTOCOL_BENCH, 0, 0};
    own.insert(own.end(), answer.begin(), answer.end());
    ASSERT_TRUE(spy->publishRecord("Process/SERIALD", "MDL", 0, TOPIC_SERIALD, own));
    ASSERT_TRUE(seen("NXP says ON\r\nOK\r\n")) << board.programLogs();

    // A maintenance frame: acknowledgement and reply on the port.
    port->clear();
    ASSERT_TRUE(port->write({0x7E, 0x00, 0x01, 0x20, 0x00, 0x05, 0x10, 0x0A, 0x01, 0x00, 0x40, 0x7B}));
    ASSERT_TRUE(port->waitFor([](const Bytes &b) { return sim::ServicePortSim::framesOf(b).size() >= 2; }));
    const auto frames = port->frames();
    EXPECT_EQ(frames[0], (Bytes{0x7E, 0x00, 0x01, 0x00, 0x00, 0x05, 0x10, 0x0A, 0x01, 0x00, 0x20, 0x7B}));
    EXPECT_EQ(frames[1][3], 0x40);
}

// seriald killed once the tool's SET_PROG90 has enabled the bench, before
// the line's end (the test library's handler holds it there): the bench's
// mark is already written, so the seriald the supervisor starts again
// switches the bench off and removes the mark.
TEST_F(SerialdProcess, ABenchEnabledWhenSerialdDiesIsSwitchedOffAtItsRestart)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    ASSERT_NE(shm, nullptr);
    shm->controlPanelStatus.prog90Enable = 0;
    const std::string mark = board.board().path("/data/vtl/tool_bench");
    ASSERT_TRUE(tool(0x40, 1, 3, 2));
    ASSERT_TRUE(tool(0x20, 2, 3, 8, text(kToolPassword)));
    const std::vector<Bytes> welcome = answers(2, 2);
    ASSERT_EQ(welcome.size(), 2u) << board.programLogs();
    ASSERT_EQ(payloadOf(welcome[1]), text("WELCOME"));

    ASSERT_TRUE(port->writeLine("SET_PROG90:ON,HOLD;"));
    ASSERT_TRUE(paneltest::waitUntil([&] { return shm->controlPanelStatus.prog90Enable == 1; })) << board.programLogs();
    EXPECT_TRUE(std::filesystem::exists(mark)) << "the bench is on without its mark";
    ASSERT_TRUE(board.crashAndWaitLogged(SERIALD_PATH, "seriald initialized correctly"))
        << board.supervisor().output() << board.programLogs();
    EXPECT_EQ(shm->controlPanelStatus.prog90Enable, 0);
    EXPECT_NE(board.programLogs().find("The service tool's session ended with seriald's restart: the bench it "
                                       "enabled is switched off"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST_F(SerialdProcess, UncheckedLoginsAreRefusedAndCheckedWrongOnesBlock)
{
    // Ten unchecked logins, the last with the right password: refused,
    // none reaches the plug-in and none is counted.
    for (uint16_t i = 0; i < 10; ++i) {
        const std::string guess = i == 9 ? kToolPassword : "guess" + std::to_string(i);
        ASSERT_TRUE(tool(0x40, static_cast<uint16_t>(10 + i), 3, 8, text(guess)));
    }
    // The tool makes AP the protocol in use (an unchecked command open
    // before login), then logs in with checked frames: five wrong ones are
    // answered, the fifth starts the block, and the right one is blocked.
    ASSERT_TRUE(tool(0x40, 1, 3, 2));
    for (uint16_t i = 0; i < 5; ++i) {
        const uint16_t sequence = static_cast<uint16_t>(20 + i);
        ASSERT_TRUE(tool(0x20, sequence, 3, 8, text("wrong" + std::to_string(i))));
        const std::vector<Bytes> got = answers(sequence, 2);
        ASSERT_EQ(got.size(), 2u) << i << board.programLogs();
        EXPECT_EQ(got[0][3], 0x00);
        EXPECT_EQ(payloadOf(got[1]), text("WRONG")) << i;
    }
    ASSERT_TRUE(tool(0x20, 30, 3, 8, text(kToolPassword)));
    const std::vector<Bytes> blocked = answers(30, 2);
    ASSERT_EQ(blocked.size(), 2u) << board.programLogs();
    EXPECT_EQ(blocked[1][8], 8);
    EXPECT_EQ(payloadOf(blocked[1]), (Bytes{1, 1}));
    // No frame answers an unchecked one.
    for (const Bytes &f : port->frames()) {
        EXPECT_GE(f[4] << 8 | f[5], 20);
    }

    // Only the five checked logins reached the plug-in.
    ASSERT_TRUE(paneltest::waitUntil([&] { return published("WRONG") >= 5; })) << board.programLogs();
    ASSERT_TRUE(tool(0x20, 31, 0, 1)); // a marker after them
    ASSERT_TRUE(paneltest::waitUntil([&] { return published("CP OK") == 1; }));
    EXPECT_EQ(published("WRONG"), 5u);
    EXPECT_EQ(published("WELCOME"), 0u);
    const std::string logs = board.programLogs();
    EXPECT_EQ(occurrences(logs, "Unchecked frame of protocol 3 command 8 refused"), 10u) << logs;
    EXPECT_NE(logs.find("Start Bloking for 5 min"), std::string::npos);
    // No password, right or wrong, in the log.
    EXPECT_EQ(logs.find(kToolPassword), std::string::npos);
    EXPECT_EQ(logs.find("guess"), std::string::npos);
    EXPECT_EQ(logs.find("wrong0"), std::string::npos);
}

TEST_F(SerialdProcess, ASecondToolAfterTheFirstLeftRunsNothingClosedBeforeLogin)
{
    // The first tool, by Bluetooth, logs in and runs a command that is
    // closed before login (protocol 0 command 6: a parameter error).
    ASSERT_TRUE(bluetoothTool(0x40, 1, 3, 2));
    ASSERT_TRUE(bluetoothTool(0x20, 2, 3, 8, text(kToolPassword)));
    std::vector<Bytes> got = answers(2, 2);
    ASSERT_EQ(got.size(), 2u) << board.programLogs();
    EXPECT_EQ(payloadOf(got[1]), text("WELCOME"));
    ASSERT_TRUE(bluetoothTool(0x20, 3, 0, 6));
    got = answers(3, 2);
    ASSERT_EQ(got.size(), 2u) << board.programLogs();
    EXPECT_EQ(got[0][3], 0x00);
    EXPECT_EQ(got[1][3], 0x40);

    // It leaves (the Bluetooth manager's notice; a pulled cable sends the same).
    ASSERT_TRUE(board.publish(TOPIC_BT_MANAGER, 1, {}, "FRONTD"));
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return paneltest::readFile(board.board().path("/sim/maint_events")).find("disconnected") != std::string::npos;
    }));

    // The next tool, on the cable, without a login: the checked frame is
    // refused, the unchecked one is not run.
    ASSERT_TRUE(tool(0x20, 4, 0, 6));
    got = answers(4, 1);
    ASSERT_EQ(got.size(), 1u) << board.programLogs();
    EXPECT_EQ(got[0][3], 0x80);
    ASSERT_TRUE(tool(0x40, 5, 0, 6));
    ASSERT_TRUE(tool(0x20, 6, 0, 1)); // a marker after them
    ASSERT_EQ(answers(6, 2).size(), 2u);
    const std::string logs = board.programLogs();
    EXPECT_EQ(occurrences(logs, "MAINT_PARAMS_ERROR in maintenance cmd"), 1u) << logs;
    EXPECT_NE(logs.find("Protocol 0 Command 6 isn't verified"), std::string::npos);
    EXPECT_NE(logs.find("Unchecked frame of protocol 0 command 6 refused"), std::string::npos);
    EXPECT_EQ(logs.find(kToolPassword), std::string::npos);
}

} // namespace
