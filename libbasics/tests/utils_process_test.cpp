/*
 * Checks how a module name is made short and upper-case, and how the process start-up behaves in a
 * separate probe program. The fixture prepares a board, a fixture database and a broker, and their
 * settings reach the child through its environment. The tests then follow the child by its output,
 * the database, the broker's log and its log file. Parent and child use the same database, so the
 * parent calls db_cleanup() before it lets the child go on.
 */
#include "ChildProcess.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "common_vtl.h"
#include "db.h"
#include "db_ProcessRegistry.h"
#include "vtlutils.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>

using namespace paneltest;
using namespace std::chrono_literals;

namespace {

TEST(ShortUpperModName, CopiesUpperCasesAndZeroFills)
{
    struct Case {
        const char *name;
        const char *expected; // the 8 bytes
    } const cases[] = {
        {"frnt", "FRNT\0\0\0\0"},
        {"periphdextra", "PERIPHD\0"},
        {"Mixed7", "MIXED7\0\0"},
        {"", "\0\0\0\0\0\0\0\0"},
    };
    for (const Case &c : cases) {
        char buffer[8 + 4];
        // The fill shows both a byte that should have been zeroed and a write past the eighth.
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(vtlutils_getShortUpperModName(buffer, c.name, 8), buffer);
        EXPECT_EQ(memcmp(buffer, c.expected, 8), 0) << c.name;
        EXPECT_EQ(std::string(buffer + 8, 4), "####") << c.name;
    }
}

TEST(ShortUpperModName, NullNameIsTheExecutableAndNullDstDoesNothing)
{
    char buffer[8];
    // Eight bytes hold seven letters and the terminator, so a longer executable name is cut.
    EXPECT_STREQ(vtlutils_getShortUpperModName(buffer, nullptr, sizeof buffer), "LIBBASI"); // libbasics_tests
    EXPECT_EQ(vtlutils_getShortUpperModName(nullptr, "x", 8), nullptr);
}

// The frame in a program of its own (processInitDone is process-wide), on a
// test board with its database and a real broker.
class ProcessFrame : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The vtldb calls take no handle, so their state is reset before each fixture and again in
        // TearDown.
        db_cleanup();
        makeFixtureDatabase(board);
    }
    void TearDown() override { db_cleanup(); }

    // The broker's entries are merged last and win over a board entry of the same name.
    std::map<std::string, std::string> childEnvironment() const
    {
        std::map<std::string, std::string> env = board.environment();
        for (const auto &kv : broker.environment()) {
            env[kv.first] = kv.second;
        }
        return env;
    }

    // Polls every 10 ms and gives false once the timeout has passed.
    static bool outputHas(const ChildProcess &child, const std::string &text, std::chrono::milliseconds timeout = 20s)
    {
        return waitUntil([&] { return child.output().find(text) != std::string::npos; }, timeout, 10ms);
    }

    // A failed lookup is recorded without ending the test; the pid then stays 0 unless the call
    // wrote one.
    int32_t registeredPid(const char *name)
    {
        int32_t pid = 0;
        EXPECT_EQ(vtldb_getProcPIDByName(&pid, name), 0u);
        return pid;
    }

    std::string storedSeverity(const char *name)
    {
        char severity[8] = {};
        EXPECT_EQ(vtldb_getSeverityNameByProcName(severity, sizeof severity, name), 0u);
        return severity;
    }

    // Declared before the broker, so it is destroyed after it.
    TempBoardRoot board;
    MosquittoBroker broker;
};

TEST_F(ProcessFrame, RegistersLogsWithStoredSeverityAndReceivesSyslogAppenderState)
{
    // The row must exist before the child starts, because the child's log filter is expected to
    // follow it.
    ASSERT_EQ(vtldb_addProc2Log("PROBE", "WARN", 1), 0u);
    db_cleanup(); // the child writes the file now
    SpySubscriber peer;

    ChildProcess child(LIBBASICS_FRAME_PROBE, {"run", "probe"}, childEnvironment());
    ASSERT_TRUE(outputHas(child, "ready\n")) << child.output();
    EXPECT_NE(child.output().find("init=0\n"), std::string::npos) << child.output();
    EXPECT_NE(child.output().find("second=0\n"), std::string::npos) << child.output();

    EXPECT_EQ(registeredPid("PROBE"), child.pid());
    EXPECT_EQ(storedSeverity("PROBE"), "WARN");
    // Waiting for the line first keeps the count below from running before the broker has logged
    // the connection.
    EXPECT_TRUE(broker.waitForLog("as PROBE"));
    EXPECT_EQ(broker.countInLog("as PROBE"), 1) << "the second call must not connect again";

    // The child is expected to report this record and then exit by itself, so publishing has to
    // wait for "ready".
    ASSERT_TRUE(peer.publishRecord(vtl_getTopicName(TOPIC_MULTICAST_WIFI_SYSLOG_APPENDER_STATE), "WIFIMGR", 1,
                                   TOPIC_MULTICAST_WIFI_SYSLOG_APPENDER_STATE, {1}));
    ASSERT_TRUE(child.wait(20s));
    EXPECT_EQ(child.exitCode(), 0) << child.output();
    EXPECT_NE(child.output().find("received Multicast/WIFI_SYSLOG_APPENDER_STATE command=1 sender=WIFIMGR"),
              std::string::npos)
        << child.output();

    // Lines under the module name, filtered by the stored severity (WARN).
    const std::string log = readFile(board.path("/customapps/logs/log4cplus_libbasics_frame_probe.log"));
    EXPECT_TRUE(std::regex_search(log, std::regex(" PROBE .*probe warning line"))) << log;
    EXPECT_EQ(log.find("probe notable line"), std::string::npos) << log;
    EXPECT_NE(log.find("vtlutils_processInit function should be called once only"), std::string::npos) << log;
}

TEST_F(ProcessFrame, ConnectFailureIsReturnedAndALaterCallSucceeds)
{
    broker.stop();
    ChildProcess child(LIBBASICS_FRAME_PROBE, {"retry", "norow"}, childEnvironment());
    ASSERT_TRUE(outputHas(child, "first=")) << child.output();
    std::smatch m;
    // The match results point into the searched string, so it needs a named copy that outlives
    // them.
    const std::string output = child.output();
    ASSERT_TRUE(std::regex_search(output, m, std::regex("first=(-?[0-9]+)\n")));
    const int firstResult = std::stoi(m[1]);
    EXPECT_GE(firstResult, VTL_MQTT_FAILURE) << output;
    EXPECT_LE(firstResult, VTL_TIMEOUT) << output;

    // Registered before the connection, with the empty severity of a module
    // without a row.
    EXPECT_EQ(registeredPid("NOROW"), child.pid());
    EXPECT_EQ(storedSeverity("NOROW"), "");
    db_cleanup();

    // The broker has to run before the go file appears, or the retry could fail like the first
    // attempt.
    broker.start();
    board.writeFile("/sim/go", "");
    ASSERT_TRUE(outputHas(child, "retry=")) << child.output();
    EXPECT_NE(child.output().find("retry=0\n"), std::string::npos) << child.output();
    ASSERT_TRUE(child.wait(10s));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(broker.waitForLog("as NOROW"));
}

} // namespace
