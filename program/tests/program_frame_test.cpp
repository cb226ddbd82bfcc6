// The frame in a running program: start-up on a simulated board, records
// decoded and dispatched by table, and the way out on SIGTERM.
#include "BrokerStandIn.h"
#include "FixtureDatabase.h"
#include "ProcessTree.h"
#include "ProgramBoard.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "board_seams.h"
#include "board_time.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db.h"
#include "db_ProcessRegistry.h"
#include "shmem.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sqlite3.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace paneltest;
using namespace std::chrono_literals;

namespace {

const BoardProgram kProbe{"PROBE", "/customapps/bin/probe", PROGRAM_PROBE, {"tester"}};

std::vector<uint8_t> bytesOf(const std::string &text)
{
    return {text.begin(), text.end()};
}

// A record as raw bytes, with a length field that may lie.
std::vector<uint8_t> rawRecord(uint16_t command, uint32_t lengthField, size_t dataBytes)
{
    std::vector<uint8_t> raw(VTL_MQTTPAYLOAD_HEADER_SIZE + dataBytes, 0);
    vtl_encodePayload(raw.data(), raw.size(), "PEER", command, TOPIC_UNITTEST_MDL, nullptr, 0);
    std::memcpy(raw.data() + 16, &lengthField, sizeof lengthField);
    return raw;
}

int storedBattery(const std::string &database, int deviceId)
{
    sqlite3 *db = nullptr;
    if (db_openFile(database.c_str(), 0, &db) != 0) {
        return -1;
    }
    sqlite3_stmt *st = nullptr;
    int value = -1;
    if (sqlite3_prepare_v2(db,
                           "SELECT rfDetectors_status_batteryLevel FROM rf_detectors WHERE rfDetectors_device_id = ?1",
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_int(st, 1, deviceId);
        if (sqlite3_step(st) == SQLITE_ROW) {
            value = sqlite3_column_int(st, 0);
        }
    }
    sqlite3_finalize(st);
    db_closeFile(db);
    return value;
}

// The probe running on a board, a spy on its answers.
class ProgramFrame : public ::testing::Test {
  protected:
    void SetUp() override
    {
        board.start({kProbe});
        ASSERT_TRUE(board.waitReady("PROBE")) << board.supervisor().output();
        spy.subscribe(vtl_getTopicName(TOPIC_CCM_TESTUNIT));
    }

    ProgramBoard board;
    SpySubscriber spy;
};

TEST_F(ProgramFrame, AProgramStartsReportsReadyAndTakesRecordsThroughItsTable)
{

    // Records shorter than their header, or than the length they announce,
    // never reach a handler; the program goes on.
    ASSERT_TRUE(spy.publishRaw(vtl_getTopicName(TOPIC_UNITTEST_MDL), std::vector<uint8_t>(12, 1)));
    ASSERT_TRUE(spy.publishRaw(vtl_getTopicName(TOPIC_UNITTEST_MDL), rawRecord(1, 40, 4)));
    ASSERT_TRUE(board.publish(TOPIC_UNITTEST_MDL, 1, bytesOf("abc")));
    ASSERT_TRUE(board.publish(TOPIC_UNITTEST_MDL, 1, bytesOf("123456789")));
    ASSERT_TRUE(board.publish(TOPIC_UNITTEST_MDL, 7, {}));
    ASSERT_TRUE(spy.waitForCount(3, 30s));
    std::this_thread::sleep_for(200ms); // nothing more comes
    const auto records = spy.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].sender, "TESTER"); // the first argument, upper case
    EXPECT_EQ(records[0].command, 101);
    EXPECT_EQ(records[0].dataText(), "abc");
    EXPECT_EQ(records[1].command, 198); // 9 bytes: longer than the row allows
    EXPECT_EQ(records[2].command, 199); // no row
    EXPECT_EQ(records[2].data, (std::vector<uint8_t>{7, 0}));
}

// A hang-up (the bench's severity change) makes the program take the
// severity stored for it; it runs on and takes records as before.
TEST_F(ProgramFrame, AHangUpMakesTheProgramTakeItsStoredSeverityAndRunOn)
{
    int32_t pid = -1;
    ASSERT_EQ(vtldb_getProcPIDByName(&pid, "TESTER"), 0u);
    ASSERT_GT(pid, 0);
    const std::string dropped = "Dropped a record of 12 bytes";
    ASSERT_TRUE(spy.publishRaw(vtl_getTopicName(TOPIC_UNITTEST_MDL), std::vector<uint8_t>(12, 1)));
    ASSERT_TRUE(board.waitLogged(dropped)) << board.programLogs(); // a warning

    ASSERT_EQ(vtldb_setSeverityNameByProcName("ERROR", "TESTER"), 0u);
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    ASSERT_TRUE(board.waitLogged("Log severity 'ERROR' taken again")) << board.programLogs();
    ASSERT_TRUE(spy.publishRaw(vtl_getTopicName(TOPIC_UNITTEST_MDL), std::vector<uint8_t>(12, 1)));
    ASSERT_TRUE(board.publish(TOPIC_UNITTEST_MDL, 1, bytesOf("abc")));
    ASSERT_TRUE(spy.waitForCount(1, 30s)) << board.programLogs(); // handled after the short one
    EXPECT_EQ(spy.records()[0].dataText(), "abc");
    EXPECT_EQ(board.loggedCount(dropped), 1u) << "below the new threshold";
    EXPECT_EQ(board.loggedCount("Stopping on signal"), 0u);
    EXPECT_EQ(kill(pid, 0), 0);
}

// What is published for a program while it is away waits at the broker and
// comes the moment it connects, before its start-up is done: the frame
// keeps it and hands it over, in order, once the program is ready.
TEST_F(ProgramFrame, RecordsThatWaitedForARestartedProgramReachItOnceItIsReady)
{
    ASSERT_EQ(board.terminate("PROBE"), "exit 0");

    const std::vector<std::string> sent = {"1", "22", "333", "4444"};
    for (const std::string &text : sent) {
        ASSERT_TRUE(board.publish(TOPIC_UNITTEST_MDL, 1, bytesOf(text)));
    }
    ASSERT_TRUE(board.startAgain("PROBE")) << board.supervisor().output();
    ASSERT_TRUE(spy.waitForCount(sent.size(), 30s));
    ASSERT_TRUE(board.publish(TOPIC_UNITTEST_MDL, 1, bytesOf("later")));
    ASSERT_TRUE(spy.waitForCount(sent.size() + 1, 30s));
    std::this_thread::sleep_for(200ms); // nothing more comes
    const auto records = spy.records();
    ASSERT_EQ(records.size(), sent.size() + 1);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(records[i].command, 101) << i; // not 197: handled after the start-up
        EXPECT_EQ(records[i].dataText(), sent[i]) << i;
    }
    EXPECT_EQ(records.back().dataText(), "later");
}

// At a stop the program still publishes in its step before the disconnect,
// while the frame hands it no record any more: one that comes meanwhile is
// logged as not taken and given to the program's hook for such records.
TEST_F(ProgramFrame, AtAStopTheProgramPublishesBeforeTheDisconnectAndIsHandedNoFurtherRecord)
{
    ASSERT_TRUE(board.publish(TOPIC_UNITTEST_MDL, 5, {}));
    ASSERT_TRUE(spy.waitForCount(1, 30s));
    std::string ending;
    std::thread stop([&] { ending = board.terminate("PROBE"); });
    const auto answered = [](uint16_t command) {
        return [command](const std::vector<SpyRecord> &records) {
            return std::any_of(records.begin(), records.end(),
                               [command](const SpyRecord &r) { return r.command == command; });
        };
    };
    const bool stepping = spy.waitFor(answered(106), 30s);
    if (stepping) {
        board.publish(TOPIC_UNITTEST_MDL, 1, bytesOf("late"));
    }
    const bool refused = stepping && spy.waitFor(answered(107), 30s);
    stop.join();
    ASSERT_TRUE(stepping);
    ASSERT_TRUE(refused);
    EXPECT_EQ(ending, "exit 0");
    const std::vector<SpyRecord> records = spy.records();
    EXPECT_FALSE(answered(101)(records));
    const auto refusal =
        std::find_if(records.begin(), records.end(), [](const SpyRecord &r) { return r.command == 107; });
    EXPECT_EQ(refusal->data, (std::vector<uint8_t>{1, 0}));
    EXPECT_NE(board.programLogs().find("Record not taken (the program stopped): Process/UNITTEST_MDL, command 1"),
              std::string::npos)
        << board.programLogs();
}

TEST_F(ProgramFrame, AStopBySigtermStoresTheQueuedWritesAndEndsWithStatusZero)
{
    const std::string database = fixtureDatabasePath(board.board());

    // The write-back waits behind another program's write; the stop comes
    // while it waits and the write is stored before the program ends.
    sqlite3 *holder = nullptr;
    ASSERT_EQ(db_openFile(database.c_str(), 0, &holder), 0u);
    ASSERT_EQ(db_execFile(holder, "INSERT INTO rf_detectors (rfDetectors_device_id) VALUES (1), (2);"), 0u);
    ASSERT_EQ(db_execFile(holder, "BEGIN IMMEDIATE;"), 0u);
    // Detectors 1 and 2 (global ids 2 and 3): the second write waits in the
    // queue behind the first.
    for (uint32_t globalId : {2u, 3u}) {
        std::vector<uint8_t> data(5);
        std::memcpy(data.data(), &globalId, 4);
        data[4] = static_cast<uint8_t>(70 + globalId);
        ASSERT_TRUE(board.publish(TOPIC_UNITTEST_MDL, 2, data));
    }
    ASSERT_TRUE(spy.waitFor(
        [](const std::vector<SpyRecord> &records) { return records.size() == 2 && records.back().command == 102; },
        30s));
    std::thread release([holder] {
        std::this_thread::sleep_for(1s);
        db_execFile(holder, "COMMIT;");
        db_closeFile(holder);
    });
    const std::string ending = board.terminate("PROBE");
    release.join();
    EXPECT_EQ(ending, "exit 0");
    EXPECT_EQ(storedBattery(database, 1), 72);
    EXPECT_EQ(storedBattery(database, 2), 73);
}

// A port on 127.0.0.1 that is bound but not listening: a connection to it
// is refused, and no other process can take it while it is held.
class RefusingPort {
  public:
    RefusingPort()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~RefusingPort()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = -1;
};

// A program that goes on after a failed start-up (filestored, cloudlinkd)
// still stops through the frame on SIGTERM, wherever its start-up failed:
// status 0, the stop logged and its onStop run, not the end by the signal.
TEST(ProgramFrameFailedStart, AProgramThatGoesOnAfterAFailedStartUpStopsCleanlyOnSigterm)
{
    const BoardProgram goesOn{"PROBE", "/customapps/bin/probe", PROGRAM_PROBE, {"tester", "on"}};
    RefusingPort refusing;
    ASSERT_GT(refusing.port(), 0);
    const struct {
        const char *where;
        std::function<std::map<std::string, std::string>(ProgramBoard &)> breakStart; // the programs' extra env
    } cases[] = {
        {"the broker refuses the connection",
         [&refusing](ProgramBoard &) {
             return std::map<std::string, std::string>{{BOARDENV_BROKER_PORT_VAR, std::to_string(refusing.port())}};
         }},
        {"the shared record is not there",
         [](ProgramBoard &board) {
             EXPECT_EQ(shm_unlink(board.board().ipcName(SHARED_MEMORY_NAME).c_str()), 0);
             return std::map<std::string, std::string>{};
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        ProgramBoard board;
        board.start({goesOn}, c.breakStart(board));
        ASSERT_TRUE(board.waitReady("PROBE")) << board.supervisor().output();
        ASSERT_EQ(board.loggedCount("probe: start-up failed"), 1u) << board.programLogs();
        EXPECT_EQ(board.terminate("PROBE"), "exit 0");
        const std::string logs = board.programLogs();
        EXPECT_NE(logs.find("Stopping on signal 15"), std::string::npos) << logs;
        EXPECT_NE(logs.find("probe: stopped"), std::string::npos) << logs;
    }
}

// A program on the frame started while the board's broker is down (its
// restart, the first seconds of a power cycle) goes on and is served once the
// broker is back: it subscribes the topics of its start-up at the
// connection its client makes, says so, and answers a record.
TEST(ProgramFrameFailedStart, AProgramStartedWhileTheBrokerIsDownIsServedOnceTheBrokerIsBack)
{
    const BoardProgram goesOn{"PROBE", "/customapps/bin/probe", PROGRAM_PROBE, {"tester", "on"}};
    ProgramBoard board;
    board.broker().stop();
    board.start({goesOn});
    ASSERT_TRUE(board.waitReady("PROBE")) << board.supervisor().output();
    ASSERT_EQ(board.loggedCount("probe: start-up failed"), 1u) << board.programLogs();

    board.broker().start();
    EXPECT_TRUE(board.waitLogged("connected to the broker (first connection after a failed start)", 1, 20s))
        << board.programLogs();
    EXPECT_TRUE(board.broker().waitForLog(std::string("TESTER 1 ") + vtl_getTopicName(TOPIC_UNITTEST_MDL), 20s))
        << board.broker().log();
    SpySubscriber spy;
    spy.subscribe(vtl_getTopicName(TOPIC_CCM_TESTUNIT));
    ASSERT_TRUE(board.publish(TOPIC_UNITTEST_MDL, 1, bytesOf("late")));
    ASSERT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &rs) {
        return std::any_of(rs.begin(), rs.end(), [](const SpyRecord &r) {
            return r.command == 101 && r.sender == "TESTER" && r.dataText() == "late";
        });
    })) << board.programLogs();
    EXPECT_EQ(board.terminate("PROBE"), "exit 0");
}

// The same for a broker that answers and refuses the connection ("server
// unavailable") at the program's start and takes it later: the client goes
// on asking, says the refusal once, and the program is served.
TEST(ProgramFrameFailedStart, AProgramStartedWhileTheBrokerRefusesIsServedOnceItTakesThem)
{
    const BoardProgram goesOn{"PROBE", "/customapps/bin/probe", PROGRAM_PROBE, {"tester", "on"}};
    BrokerStandIn refusing(BrokerStandIn::Mode::Refuse);
    std::unique_ptr<MosquittoBroker> broker; // outlives the board's programs
    ProgramBoard board;
    board.start({goesOn}, {{BOARDENV_BROKER_PORT_VAR, std::to_string(refusing.port())}});
    ASSERT_TRUE(board.waitReady("PROBE")) << board.supervisor().output();
    ASSERT_EQ(board.loggedCount("probe: start-up failed"), 1u) << board.programLogs();
    ASSERT_TRUE(refusing.waitForRefusals(2)) << board.programLogs();

    broker = refusing.replaceWithBroker();
    EXPECT_TRUE(board.waitLogged("connected to the broker (first connection after a failed start; refused ", 1, 60s))
        << board.programLogs();
    EXPECT_TRUE(broker->waitForLog(std::string("TESTER 1 ") + vtl_getTopicName(TOPIC_UNITTEST_MDL))) << broker->log();
    SpySubscriber spy(broker->port(), broker->host());
    spy.subscribe(vtl_getTopicName(TOPIC_CCM_TESTUNIT));
    ASSERT_TRUE(
        spy.publishRecord(vtl_getTopicName(TOPIC_UNITTEST_MDL), "TEST", 1, TOPIC_UNITTEST_MDL, bytesOf("late")));
    ASSERT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &rs) {
        return std::any_of(rs.begin(), rs.end(), [](const SpyRecord &r) {
            return r.command == 101 && r.sender == "TESTER" && r.dataText() == "late";
        });
    })) << board.programLogs();
    EXPECT_EQ(board.loggedCount("the broker refused the connection"), 1u) << board.programLogs();
    EXPECT_EQ(board.terminate("PROBE"), "exit 0");
}

} // namespace

namespace {

// A device of the board that notes, as it ends, whether the board's program
// still ran and whether the board root was still there.
class EndWatch {
  public:
    EndWatch(const ProcessEntry &program, std::string root, bool &programRan, bool &rootThere)
        : program_(program), root_(std::move(root)), programRan_(programRan), rootThere_(rootThere)
    {
    }
    ~EndWatch()
    {
        programRan_ = processRuns(program_.pid, program_.start);
        rootThere_ = access(root_.c_str(), F_OK) == 0;
    }

  private:
    const ProcessEntry program_;
    const std::string root_;
    bool &programRan_;
    bool &rootThere_;
};

// A device (a simulated chip, say) ends after the programs that use it and
// before the board root: a program would meet its device gone.
TEST(ProgramBoardDevices, ADeviceEndsAfterTheProgramsAndBeforeTheBoardRoot)
{
    bool programRan = true;
    bool rootThere = false;
    {
        ProgramBoard board;
        board.start({kProbe});
        ASSERT_TRUE(board.waitReady("PROBE")) << board.supervisor().output();
        ProcessEntry probe;
        ASSERT_TRUE(readProcessEntry(boardProcess(board.board().path(kProbe.systemPath), board.board().root()), probe));
        board.device<EndWatch>(probe, board.board().root(), programRan, rootThere);
    }
    EXPECT_FALSE(programRan) << "the device ended while the program ran";
    EXPECT_TRUE(rootThere) << "the board root went before the device";
}

// A delay in a program passes with the board's time: faster than real time,
// or at once when the board's time is stepped.
TEST(BoardTime, AThirtySecondDelayInAProgramPassesInAFewSeconds)
{
    ProgramBoard board;
    ASSERT_EQ(board_timeStart(), 0);
    board.start({kProbe});
    ASSERT_TRUE(board.waitReady("PROBE")) << board.supervisor().output();
    SpySubscriber spy;
    spy.subscribe(vtl_getTopicName(TOPIC_CCM_TESTUNIT));
    const uint32_t delayMs = 30000;
    std::vector<uint8_t> data(4);
    std::memcpy(data.data(), &delayMs, 4);
    const auto delayEnded = [](const std::vector<SpyRecord> &records) {
        return !records.empty() && records.back().command == 103 && records.back().data.size() == 4;
    };
    const auto boardMsOf = [](const SpyRecord &r) {
        uint32_t ms = 0;
        std::memcpy(&ms, r.data.data(), 4);
        return ms;
    };

    // Twenty times as fast: 1.5 s of real time.
    ASSERT_EQ(board_timeSetRate(20.0), 0);
    const auto realStart = std::chrono::steady_clock::now();
    const uint64_t boardStart = board_monotonicMs();
    ASSERT_TRUE(board.publish(TOPIC_UNITTEST_MDL, 3, data));
    ASSERT_TRUE(spy.waitFor(delayEnded, 25s));
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 25s);
    EXPECT_GE(boardMsOf(spy.records().back()), delayMs);
    EXPECT_GE(board_monotonicMs() - boardStart, delayMs); // this process shares the board's time

    // Real time again, and a step of 30 s: the delay ends with the step.
    spy.clear();
    ASSERT_EQ(board_timeSetRate(1.0), 0);
    ASSERT_TRUE(board.publish(TOPIC_UNITTEST_MDL, 3, data));
    // A step before the timer is armed would leave it 30 s of real time.
    ASSERT_TRUE(spy.waitFor(
        [](const std::vector<SpyRecord> &records) { return !records.empty() && records.back().command == 104; }, 20s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(spy.recordsOn(vtl_getTopicName(TOPIC_CCM_TESTUNIT)).size(), 1u) << "ended before its time";
    ASSERT_EQ(board_timeAdvance(delayMs), 0);
    ASSERT_TRUE(spy.waitFor(delayEnded, 20s));
    EXPECT_GE(boardMsOf(spy.records().back()), delayMs);
}

} // namespace
