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

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

const paneltest::BoardProgram kSeriald{"SERIALD", "/customapps/bin/seriald", SERIALD_PATH};

class SerialdProcess : public ::testing::Test {
  protected:
    void SetUp() override
    {
        shared_memory_s *shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        shm->controlPanelStatus.prog90Enable = 1;
        ASSERT_TRUE(sim::installSerialdPlugins(MAINT_PLUGIN_DIR, TEST_BENCH_PATH));
        port = std::make_unique<sim::ServicePortSim>();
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

    paneltest::ProgramBoard board;
    std::unique_ptr<sim::ServicePortSim> port;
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

} // namespace
