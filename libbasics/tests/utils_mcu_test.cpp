// Microcontroller and radiod requests as a listener on a real broker sees
// them, and the panel's reboot driven through the seams: a driven clock, the
// commands recorded (or routed by the simulated board), nothing run on this
// machine.
#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_testing.h"
#include "common_vtl.h"
#include "db.h"
#include "shmem.h"
#include "shmem_runtimeFlags.h"
#include "shmem_status.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"
#include "vtlutils.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace paneltest;

namespace {

using Bytes = std::vector<uint8_t>;

// A board with its database and shared area, this process connected to a
// real broker as periphd, and a listener on every topic.
class McuBoard : public ::testing::Test {
  protected:
    // The order matters. Old database state goes before the fixture is made, and shared memory is
    // set up after the database exists. The listener subscribes before this process connects, so
    // it is in place before a test publishes its first request.
    void SetUp() override
    {
        db_cleanup();
        makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        spy.subscribe("#");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "PERIPHD", nullptr), 0);
    }
    // Disconnects while the broker still runs: the members are destroyed after this returns, in
    // reverse order of declaration.
    void TearDown() override
    {
        mqttc_disconnect();
        db_cleanup();
    }

    // The column name is pasted into the SQL text, so pass a plain column name. EXPECT is used
    // because a googletest ASSERT cannot stand in a function that returns a value. The -1 start
    // keeps an unfilled result from looking like a real count.
    static int32_t panelStatusInt(const std::string &column)
    {
        int32_t value = -1;
        const std::string sql = "SELECT " + column + " FROM panel_status";
        EXPECT_EQ(transact_getvalue(&value, 0, sql.c_str(), nullptr), 0u) << sql;
        return value;
    }

    TempBoardRoot board;
    MosquittoBroker broker;
    SpySubscriber spy;
    shared_memory_s *shm = nullptr;
};

// Sends every request first and inspects them afterwards by position, so adding or reordering a
// call above shifts the record indexes below.
TEST_F(McuBoard, RequestsCarryTheirHeaderSenderAndData)
{
    const uint8_t data[] = {0xA1, 0xB2, 0xC3};
    EXPECT_EQ(vtlutils_SendDataToNXP(data, sizeof data, 7), 0u);
    EXPECT_EQ(vtlutils_GetNxpTamperState(), 0u);
    EXPECT_EQ(vtlutils_updateNxpUartProtocol(2), 0u);
    shm->panelParameters.panel_config_plasticVersion = 3;
    EXPECT_EQ(vtlutils_setNxpPlasticVersion(), 0u);
    vtllog::Capture log;
    // The values on either side of the accepted range: 3 was taken above, while 0 and 4 return 1
    // and publish nothing.
    for (uint8_t refused : {0, 4}) {
        shm->panelParameters.panel_config_plasticVersion = refused;
        EXPECT_EQ(vtlutils_setNxpPlasticVersion(), 1u);
    }
    EXPECT_TRUE(log.contains("Error: can't update plastic version to 4"));
    request_CP_reboot_from();
    controlCC1352Gpio("PERIPHD", 5, 1);
    EXPECT_TRUE(log.contains("Set CC GPIO number 5 to level 1"));

    // One connection keeps the order: once the last one is here, the others are.
    ASSERT_TRUE(spy.waitFor([](const std::vector<SpyRecord> &r) { return !r.empty() && r.back().topicId == 10; }));
    // Topic id 10 belongs to the GPIO request, the last one sent; the requests checked with
    // expectMdl carry 1.
    const std::vector<SpyRecord> records = spy.records();
    ASSERT_EQ(records.size(), 6u); // nothing for the refused plastic versions

    // Checks the five-byte header: 0x11, the kind, then three zeros. The length is an ASSERT
    // because the slice after it would run past the end of a shorter message; it leaves just this
    // lambda, not the test.
    auto expectMdl = [](const SpyRecord &r, uint8_t kind, size_t length) {
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.topic, "Process/MDL");
        EXPECT_EQ(r.topicId, 1u);
        EXPECT_EQ(r.command, 0u);
        EXPECT_EQ(r.sender, "");
        ASSERT_EQ(r.data.size(), length);
        EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 5), (Bytes{0x11, kind, 0, 0, 0}));
    };
    // Kind 7 is the last argument of the send call, and 8 bytes are the 5 of the header plus the 3
    // of data.
    expectMdl(records[0], 7, 8);
    EXPECT_EQ(Bytes(records[0].data.begin() + 5, records[0].data.end()), (Bytes{0xA1, 0xB2, 0xC3}));

    // In sending order: the tamper query, which has no argument, then the UART protocol set to 2
    // and the plastic version set to 3.
    struct Named {
        uint8_t code;
        uint8_t argument;
    } const named[] = {{10, 0}, {8, 2}, {13, 3}};
    for (size_t i = 0; i < std::size(named); ++i) {
        const SpyRecord &r = records[1 + i];
        // These requests have a fixed length whatever they carry: 5 header bytes and 186 of
        // payload, where all but the first two are zero.
        expectMdl(r, 4, 191);
        Bytes expected(186, 0);
        expected[0] = named[i].code;
        expected[1] = named[i].argument;
        EXPECT_EQ(Bytes(r.data.begin() + 5, r.data.end()), expected) << "request " << int(named[i].code);
    }

    // Unlike the earlier requests, this one names a sender and uses command 1.
    const SpyRecord &reboot = records[4];
    EXPECT_EQ(reboot.topic, "Process/MDL");
    EXPECT_EQ(reboot.sender, "RSU");
    EXPECT_EQ(reboot.command, 1u);
    EXPECT_EQ(reboot.data, (Bytes{0x0F, 0x01, 0, 0, 0, 0, 0}));

    const SpyRecord &gpio = records[5];
    EXPECT_EQ(gpio.topic, "Process/RF_MANAGER");
    EXPECT_EQ(gpio.sender, "PERIPHD");
    EXPECT_EQ(gpio.command, 35u);
    // The GPIO number comes first, then the level.
    EXPECT_EQ(gpio.data, (Bytes{5, 1}));
}

// The reboot's loop never ends by itself: the test's commands seam throws at
// the second forced reboot, and each command is noted with the driven time.
struct RebootLoopEnded {};

class TimedCommands : public board::RecordingCommands {
  public:
    struct Timed {
        std::string command;
        uint64_t atMs;
    };
    // The command is noted before the throw, so the second forced reboot is in the list although
    // the base class does not see it.
    int system(const char *command) override
    {
        timed.push_back(Timed{command, board_monotonicMs()});
        // The counter moves on a forced reboot alone, because the comparison before it
        // short-circuits.
        if (std::strcmp(command, "reboot -idf") == 0 && ++forced == 2) {
            throw RebootLoopEnded{};
        }
        return RecordingCommands::system(command);
    }
    std::vector<Timed> timed;
    int forced = 0;
};

// A driven clock on which the events in flight are delivered once a time
// has come (0: never).
class DeliveringClock : public board::ManualClock {
  public:
    // The time is checked after the clock has moved, so delivery happens at the end of the first
    // sleep that reaches it, and the code under test sees it on its next look.
    void sleepMs(uint32_t ms) override
    {
        ManualClock::sleepMs(ms);
        if (deliveredAtMs != 0 && monotonicMs() >= deliveredAtMs) {
            vtldb_setInFlightData(0);
        }
    }
    uint64_t deliveredAtMs = 0;
};

// Follows one reboot on the driven clock: 2 s of delay, 12 s waiting for the unsent event, "sync;
// reboot" at 14 s, then forced reboots at 84 s and 94 s.
TEST_F(McuBoard, RebootStoresWarnsCountsWaitsThenForcesEveryTenSeconds)
{
    DeliveringClock clock;
    board::ScopedClock useClock(clock);
    TimedCommands commands;
    board::ScopedCommands useCommands(commands);
    vtllog::Capture log;

    shm->controlPanelStatus.power_cp_powerState = E_POWER_SAVE_MODE_ON;
    // Each slot has its own value, so a count written to the wrong slot would show. The power-off
    // slot is index 1: it starts at 2 and 12, and the reboot adds one, giving the 3 and 13 checked
    // below.
    const uint16_t periodic[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint16_t permanent[8] = {11, 12, 13, 14, 15, 16, 17, 18};
    ASSERT_EQ(vtldb_ModifyModemStatistics(periodic, 0), 0u);
    ASSERT_EQ(vtldb_ModifyModemStatistics(permanent, 1), 0u);
    // Differs from the reason passed to the reboot, so the later check proves that it was
    // overwritten.
    ASSERT_EQ(vtldb_updatePanelRebootReason(SOFT_RESET_TYPE_POWER_ON), 0u);
    vtldb_setInFlightData(1); // delivered 12 s after the 2 s delay
    const uint64_t startMs = clock.monotonicMs();
    clock.deliveredAtMs = startMs + 14000;

    // The 30 s limit would end at 32 s, well after the delivery at 14 s, so this run takes the
    // "all sent" path. The call leaves only through the exception.
    EXPECT_THROW(vtlutils_RebootSystem(2, SOFT_RESET_TYPE_SOFTWARE, 30, "Reboot after pressing CP Button"),
                 RebootLoopEnded);

    EXPECT_TRUE(log.contains("REBOOT CP, boot reason = 8, [Reboot after pressing CP Button]"));
    EXPECT_TRUE(log.contains("System reset will begin after [ 2] seconds"));
    EXPECT_EQ(log.count("RebootSystem: Additional waiting for unsent messages to be sent (+"), 3u); // 0, 5, 10
    EXPECT_TRUE(log.contains("(+10s)"));
    EXPECT_TRUE(log.contains("RebootSystem: All messages have been sent. The system will reboot now ..."));
    EXPECT_FALSE(log.contains("Timeout while waiting"));

    uint32_t reason = 0;
    ASSERT_EQ(vtldb_getPanelRebootReason(&reason), 0u);
    EXPECT_EQ(reason, static_cast<uint32_t>(SOFT_RESET_TYPE_SOFTWARE));
    EXPECT_EQ(panelStatusInt("periodicPowerOff"), 3);
    EXPECT_EQ(panelStatusInt("PermanentPowerOff"), 13);
    // The counts must agree in the database and in shared memory.
    EXPECT_EQ(shm->controlPanelStatus.modemStatistics[MODEM_STATISTICS_PERIODIC_FIRST + 1], 3);
    EXPECT_EQ(shm->controlPanelStatus.modemStatistics[MODEM_STATISTICS_PERMANENT_FIRST + 1], 13);

    // "sync; reboot" once unsent events are out, then forced after more than 60 s, every 10 s.
    ASSERT_EQ(commands.timed.size(), 3u);
    const uint64_t rebootAt = startMs + 14000;
    EXPECT_EQ(commands.timed[0].command, "sync; reboot");
    EXPECT_EQ(commands.timed[0].atMs, rebootAt);
    EXPECT_EQ(commands.timed[1].command, "reboot -idf");
    // With 10 s steps, 60 s is not yet more than 60, so the first forced reboot comes at 70 s.
    EXPECT_EQ(commands.timed[1].atMs, rebootAt + 70000);
    EXPECT_EQ(commands.timed[2].atMs, rebootAt + 80000);
    // One line for each 10 s step up to 80 s; the last two steps also force.
    EXPECT_EQ(log.count("Waiting for Linux reboot..."), 8u);
    EXPECT_EQ(log.count("Force reboot ..."), 2u);

    // Warnings: supplyd first (power saving on), then every program.
    ASSERT_TRUE(spy.waitForCount(2));
    const std::vector<SpyRecord> records = spy.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].topic, "Process/POWER_MANAGER");
    EXPECT_EQ(records[0].topicId, 21u);
    EXPECT_EQ(records[0].command, 22u);
    EXPECT_EQ(records[0].sender, "");
    // A list with one element: a single zero byte, not an empty payload.
    EXPECT_EQ(records[0].data, Bytes{0});
    EXPECT_EQ(records[1].topic, "Process/ALL");
    EXPECT_EQ(records[1].command, 1u);
    EXPECT_EQ(records[1].sender, "LTE");
    EXPECT_TRUE(records[1].data.empty());
}

TEST_F(McuBoard, RebootWithoutTextKeepsTheReasonAndGivesUpOnUnsentEvents)
{
    DeliveringClock clock; // never delivers
    board::ScopedClock useClock(clock);
    TimedCommands commands;
    board::ScopedCommands useCommands(commands);
    // A reason other than the one passed below. With a null text it must survive, even though the
    // log line shows the passed one, 13.
    ASSERT_EQ(vtldb_updatePanelRebootReason(SOFT_RESET_TYPE_EXTERNAL), 0u);
    shm->controlPanelStatus.power_cp_powerState = E_POWER_SAVE_MODE_OFF;
    vtldb_setInFlightData(1);

    // A limit of 0 gives up at once with no waiting line; 7 logs at +0 s and +5 s and gives up at
    // 7 s. Both report the timeout.
    for (uint32_t waitSeconds : {0u, 7u}) {
        vtllog::Capture log;
        commands.timed.clear();
        // Needed for the second pass to end: the seam throws when the count is exactly 2, so a
        // count carried over would go past it and the loop would run on.
        commands.forced = 0;
        // The clock keeps its time from the previous pass, so times are measured from here.
        const uint64_t startMs = clock.monotonicMs();
        EXPECT_THROW(vtlutils_RebootSystem(0, SOFT_RESET_TYPE_CONNECTION_LOSS, waitSeconds, nullptr), RebootLoopEnded);
        EXPECT_TRUE(log.contains("REBOOT CP, boot reason = 13, []"));
        EXPECT_EQ(log.count("(+"), waitSeconds == 0 ? 0u : 2u) << waitSeconds; // +0s, +5s
        EXPECT_TRUE(log.contains("RebootSystem: Timeout while waiting for unsent messages! The system will reboot "
                                 "now with unsent messages!"));
        ASSERT_FALSE(commands.timed.empty());
        EXPECT_EQ(commands.timed[0].atMs, startMs + waitSeconds * 1000) << waitSeconds;
    }
    uint32_t reason = 0;
    ASSERT_EQ(vtldb_getPanelRebootReason(&reason), 0u);
    EXPECT_EQ(reason, static_cast<uint32_t>(SOFT_RESET_TYPE_EXTERNAL));

    // Power saving off: only the announcement to every program, twice.
    ASSERT_TRUE(spy.waitForCount(2));
    for (const SpyRecord &r : spy.records()) {
        EXPECT_EQ(r.topic, "Process/ALL");
    }
    // With a zero limit the call just reports the present state: false while an event is in
    // flight, true once it is cleared.
    EXPECT_TRUE(WaitForUnsentData(0) == false);
    vtldb_setInFlightData(0);
    EXPECT_TRUE(WaitForUnsentData(0));
}

// Without a commands replacement the simulated board takes the reboot: its
// journal holds the requests, and this machine is left alone.
class EndingClock : public board::ManualClock {
  public:
    void sleepMs(uint32_t ms) override
    {
        ManualClock::sleepMs(ms);
        // The clock must end the loop here, as no commands seam is there to throw. The limit lies
        // between the forced reboots due at 70 s and 80 s, so the sleep that reaches 80 s throws
        // before the second one.
        if (sleptMs() >= 75000) {
            throw RebootLoopEnded{};
        }
    }
};

TEST(RebootOnASimulatedBoard, RequestsGoToTheBoardsRebootSeam)
{
    TempBoardRoot board;
    EndingClock clock;
    board::ScopedClock useClock(clock);
    // No delay and no waiting limit, so the first reboot request comes before any 10 s step.
    EXPECT_THROW(vtlutils_RebootSystem(0, SOFT_RESET_TYPE_SOFTWARE, 0, nullptr), RebootLoopEnded);
    const std::string journal = readFile(board.path(board::kJournalPath));
    // Each line is the journal's kind, a tab and the command. Comparing the whole file also proves
    // that nothing else was journalled.
    EXPECT_EQ(journal, "reboot\tsync; reboot\nreboot\treboot -idf\n");
}

} // namespace
