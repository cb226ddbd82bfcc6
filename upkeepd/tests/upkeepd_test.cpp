// upkeepd's steps in the test process, on a board of its own: the shared
// area and the production file, the command topic, the start-up rule, the
// time-zone broadcast, the reboot marker, the boot report and the
// configuration-change notice.
#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "OtherUser.h"
#include "SimSupervisor.h"
#include "SpySubscriber.h"
#include "SystemManager.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_testing.h"
#include "db.h"
#include "db_PanelStatus.h"
#include "kitcore.h"
#include "msgkit.h"
#include "productionFile.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "shmem_status.h"
#include "upkeepd_records.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"
#include "vtlutils_time.h"

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using paneltest::SpyRecord;

// Gives each case a board root and a database of its own and lets it call upkeepd's steps
// directly. Records go in through deliver() without a broker, and supervisor() supplies the
// process control a step asks for. Results are read back from the shared area, the production
// file, the supervisor's journal and the captured log lines.
class UpkeepdTest : public ::testing::Test {
  protected:
    void SetUp() override { paneltest::makeFixtureDatabase(board_); }
    // The edition a case sets belongs to the whole process. Without this reset, the next case
    // would start as Hax, for example.
    void TearDown() override { kitcore_testResetProductCodename(); }

    /* The area as upkeepd's start-up leaves it, without the production file. */
    void fillArea()
    {
        // The area has to exist before the tables are copied into it. A failing ASSERT leaves only
        // this helper: the calling case is marked as failed but goes on.
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        ASSERT_EQ(vtldb_reflectPanelDBTablesOnShmem(), 0u);
    }

    nlohmann::json productionFile() const
    {
        // Read from disk and parsed at each call, so a case sees what upkeepd has written back.
        // Text that is no JSON throws and fails the case.
        return nlohmann::json::parse(paneltest::readFile(board_.path(PRODUCTION_FILE_PATH)));
    }

    /* A record of upkeepd's subscriptions, as the frame hands it over. */
    static void deliver(uint32_t topicId, uint16_t command, const std::vector<uint8_t> &data, const char *sender)
    {
        upkeepdtest::deliverRecord(topicId, command, data, sender);
    }

    // The rows are JSON objects separated by commas, without the surrounding brackets. The caller
    // owns the result, and process control is there only as long as that pointer lives.
    std::unique_ptr<paneltest::SimSupervisor> supervisor(const std::string &rows)
    {
        return std::make_unique<paneltest::SimSupervisor>(PANEL_SUPERVISOR, board_, R"({"processes": [)" + rows + "]}");
    }

    paneltest::TempBoardRoot board_;
    vtllog::Capture log_;
};

TEST_F(UpkeepdTest, TheAreaTakesTheProductionFileByEdition)
{
    // The offset 500 occurs in none of the files below, so finding 500 in the area proves that the
    // database's value was taken.
    ASSERT_EQ(transact_fast("INSERT OR REPLACE INTO cc1352 VALUES (0, '', 0, 500);"), 0u);
    struct Case {
        const char *why;
        unsigned edition;
        const char *file;
        int result;
        uint32_t serial;    // 0: the database's
        uint32_t frequency; // 0: not checked
        // Compared only where result is 0. The 500 in the rows that expect 4 is not checked.
        int32_t offset;
        // Compared only for Hax. The 0 in the other editions' rows is not checked.
        uint8_t channel;
    } cases[] = {
        {"Zep, all values", PRODUCT_CODENAME_ZEP,
         R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000, "peripheralsFrequencyOffset": -1200,
             "peripheralsChannel": "05"})",
         0, 0x1A2B3C4D, 868950000, -1200, 0},
        {"Zep, offset 0 against the database's", PRODUCT_CODENAME_ZEP,
         R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000, "peripheralsFrequencyOffset": 0})", 0,
         0x1A2B3C4D, 868950000, 500, 0},
        {"Zep without a frequency", PRODUCT_CODENAME_ZEP, R"({"serialNumber": "1A2B3C4D"})", 4, 0x1A2B3C4D, 0, 500, 0},
        {"Zep, the values as texts", PRODUCT_CODENAME_ZEP,
         R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": "868950000", "peripheralsFrequencyOffset": "-1200"})",
         0, 0x1A2B3C4D, 868950000, -1200, 0},
        {"Zep, a frequency that is no number", PRODUCT_CODENAME_ZEP,
         R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": "868.95 MHz"})", 4, 0x1A2B3C4D, 0, 500, 0},
        {"Zep, a frequency past 32 bits", PRODUCT_CODENAME_ZEP,
         R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": "8689500000"})", 4, 0x1A2B3C4D, 0, 500, 0},
        {"Qub+ keeps the database's serial", PRODUCT_CODENAME_QUBP, R"({"serialNumber": "0000BEEF",
             "peripheralsFrequency": 869000000})",
         0, 0, 869000000, 500, 0},
        {"Hax without a channel", PRODUCT_CODENAME_HAX, R"({"serialNumber": "0000BEEF"})", 0, 0xBEEF, 0, 500, 0x0F},
        {"Hax with a channel", PRODUCT_CODENAME_HAX, R"({"serialNumber": "0000BEEF", "peripheralsChannel": "1A"})", 0,
         0xBEEF, 0, 500, 0x1A},
    };
    // The database lives on through all rows, and only the serial is put back. The second row
    // still expects 500 after the first row's -1200, so a file's offset must not replace the one
    // in the database.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        kitcore_testSetProductCodename(c.edition);
        board_.writeFile(PRODUCTION_FILE_PATH, c.file);
        // The database's serial for the case (a case before may have stored the file's).
        ASSERT_EQ(transact_fast("UPDATE panel_config SET panel_config_serialNumber = '00000001';"), 0u);
        EXPECT_EQ(upkeepd::handleSharedMemory(false), c.result);
        const shared_memory_s *area = vtldb_getSharedMemory();
        ASSERT_NE(area, nullptr);
        // Checked in each row, also in those that expect 4: a missing or refused frequency does
        // not keep the file's serial from being taken. The text is read as hexadecimal, so
        // "0000BEEF" gives 0xBEEF.
        EXPECT_EQ(area->panelParameters.panel_config_serialNumber, c.serial == 0 ? 1u : c.serial);
        if (c.frequency != 0) {
            EXPECT_EQ(area->cc1352[0].peripheralsFrequency, c.frequency);
        }
        if (c.result == 0) {
            EXPECT_EQ(area->cc1352[0].cc1352_frequencyOffset, c.offset);
        }
        if (c.edition == PRODUCT_CODENAME_HAX) {
            EXPECT_EQ(area->cc1352[0].peripheralsChannel, c.channel);
        }
    }
    // Written back: the database's offset, and the default Hax channel.
    EXPECT_TRUE(log_.contains("Taking Offset from DB"));
    // The log prints the channel in hexadecimal: f is the 0x0F expected for Hax without a channel.
    EXPECT_TRUE(log_.contains("Writing default value = f"));
    EXPECT_TRUE(log_.contains("Reading Panel peripherals frequency from Production file failed"));
}

TEST_F(UpkeepdTest, WrittenBackValuesReachTheProductionFile)
{
    ASSERT_EQ(transact_fast("INSERT OR REPLACE INTO cc1352 VALUES (0, '', 0, 500);"), 0u);
    board_.writeFile(
        PRODUCTION_FILE_PATH,
        R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000, "peripheralsFrequencyOffset": 0})");
    EXPECT_EQ(upkeepd::handleSharedMemory(false), 0);
    // A 0 in the file counts as no offset: the database's 500 goes into the area and then replaces
    // the 0 in the file.
    EXPECT_EQ(productionFile()["peripheralsFrequencyOffset"], 500);

    kitcore_testSetProductCodename(PRODUCT_CODENAME_HAX);
    board_.writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D"})");
    EXPECT_EQ(upkeepd::handleSharedMemory(false), 0);
    EXPECT_TRUE(productionFile().contains("peripheralsChannel")) << productionFile().dump();
}

TEST_F(UpkeepdTest, CommandsOutsideTheTableAreLoggedAndDropped)
{
    EXPECT_TRUE(program::isWellFormed(upkeepd::commandTable()));
    // Each row fails for a different reason or in a different number format. The RSU lines print
    // the command in hexadecimal, the unknown ones in decimal, so 0x601 appears as 1537. The last
    // two rows use known commands, one with a length that is not accepted and one on another
    // program's topic.
    struct Case {
        uint32_t topicId;
        uint16_t command;
        size_t length;
        const char *logged;
    } cases[] = {
        {TOPIC_UPKEEPD, 0x500, 0, "RSU: not supported command 500"},
        {TOPIC_UPKEEPD, 0x571, 0, "RSU: not supported command 571"},
        {TOPIC_UPKEEPD, 0x601, 0, "Unknown command type: 1537"},
        {TOPIC_UPKEEPD, 999, 0, "Unknown command type: 999"},
        {TOPIC_UPKEEPD, UPKEEPD_LAST_CFG_MODIFICATION, 4, "Dropped command 142: 4 bytes of data"},
        {TOPIC_DEVICE_MANAGER, UPKEEPD_RESTART_RADIO, 0, "Unknown topic"},
    };
    for (const Case &c : cases) {
        // A capture for each row, so that a line logged for an earlier row cannot satisfy this
        // one.
        vtllog::Capture lines;
        deliver(c.topicId, c.command, std::vector<uint8_t>(c.length, 0), "TEST");
        EXPECT_TRUE(lines.contains(c.logged)) << c.logged;
        // The sender line is expected even though the command is dropped. It is in decimal: 0x500
        // is looked for as 1280.
        EXPECT_TRUE(lines.contains("Sender name: TEST and command: " + std::to_string(c.command)));
    }
}

TEST_F(UpkeepdTest, RadioRestartKillsAndStartsRadiodThenPeriphd)
{
    auto control = supervisor(R"({"name": "RADIOD", "outside": {"kill": -4}},
                                 {"name": "PERIPHD", "outside": {"state": 2}})");
    deliver(TOPIC_UPKEEPD, UPKEEPD_RESTART_RADIO, {}, "PERIPHD");
    std::vector<paneltest::SupervisorCall> calls;
    for (const paneltest::SupervisorCall &line : control->journal()) {
        if (line.call == "kill" || line.call == "start") {
            // The first field is blanked so that the comparison covers only call, name and result.
            // Other kinds of calls in the journal are left out, but the order of kills and starts
            // is kept.
            calls.push_back({"", line.call, line.name, line.result});
        }
    }
    // radiod's kill is refused: it is not started, periphd still is.
    EXPECT_EQ(calls, (std::vector<paneltest::SupervisorCall>{
                         {"", "kill", "RADIOD", "-4"}, {"", "kill", "PERIPHD", "0"}, {"", "start", "PERIPHD", "0"}}));
    EXPECT_TRUE(log_.contains("Failed to terminate process radiod"));
}

TEST_F(UpkeepdTest, TheStartupRuleIsAwaitedThreeHundredSecondsAtMost)
{
    // The rule stays in state 1 throughout, so only the time limit can end the wait. Running out
    // of time still returns 0; an error is returned only when the rule cannot be asked at all, as
    // in the second half.
    auto control = supervisor(R"({"name": "POST_INIT_LOAD", "outside": {"state": 1}})");
    paneltest::DrivenClock clock;
    const uint64_t start = clock.monotonicMs();
    EXPECT_EQ(upkeepd::waitForStartupRule(), 0);
    // The driven clock lets the 300000 ms pass without waiting in real time, and the exact match
    // shows that the wait neither stops early nor runs over.
    EXPECT_EQ(clock.monotonicMs() - start, 300u * 1000u);
    EXPECT_TRUE(log_.contains("Wait until all needed processes are ready (+300s)"));
    control.reset();
    EXPECT_EQ(upkeepd::waitForStartupRule(), VTL_INVALID_PARAMETER); // no process control
    EXPECT_TRUE(log_.contains("SystemManager post-start initialization failed. Rule error: -1"));
}

TEST_F(UpkeepdTest, TheRebootMarkerLeavesTheResetToTheWatchdog)
{
    board_.writeFile(UPKEEPD_NEED_REBOOT_MARKER, "");
    ASSERT_TRUE(upkeepd::rebootMarkerPresent());
    paneltest::DrivenClock clock;
    const uint64_t start = clock.monotonicMs();
    // Emptied first, so that a reboot entry found below comes from the wait itself.
    board::clearJournal();
    upkeepd::waitForWatchdogReset();
    // The marker must be gone afterwards, or it would ask for a restart again the next time it is
    // looked for.
    EXPECT_FALSE(upkeepd::rebootMarkerPresent());
    EXPECT_EQ(clock.monotonicMs() - start, 120u * 1000u);
    bool rebooted = false;
    for (const board::JournalEntry &entry : board::journal()) {
        rebooted = rebooted || entry.seam == "reboot";
    }
    // Only the presence of a reboot entry is checked, not whether it comes before or after the 120
    // seconds.
    EXPECT_TRUE(rebooted);
}

// The marker's folder lets any user create names: only a file of root or of
// upkeepd's own user asks for the restart. Anything else there is logged
// and removed (the folder is this user's, and the sticky bit lets its
// owner remove any name in it, as root may on the board).
TEST_F(UpkeepdTest, OnlyTheSystemsOwnRebootMarkerCounts)
{
    namespace fs = std::filesystem;
    const std::string folder = board_.path("/var/volatile/tmp");
    const std::string marker = board_.path(UPKEEPD_NEED_REBOOT_MARKER);
    fs::create_directories(folder);
    // Set explicitly because the umask decides the mode of a newly created folder. The open mode
    // lets the other user plant a file here.
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    // Beside the marker's folder: a second name is on the same file system.
    board_.writeFile("/var/volatile/own.txt", "own");
    struct Case {
        const char *what;
        // An ASSERT inside one of these functions ends only that function. The row still runs its
        // checks, with the failure recorded.
        std::function<void()> plant;
        bool counts;
    };
    const Case cases[] = {
        {"its own file", [&] { board_.writeFile(UPKEEPD_NEED_REBOOT_MARKER, ""); }, true},
        {"another user's file", [&] { ASSERT_TRUE(paneltest::makeAsOtherUser(folder + "/NEED-REBOOT", "")); }, false},
        {"a link to its own file", [&] { fs::create_symlink(board_.path("/var/volatile/own.txt"), marker); }, false},
        {"a second name of its own file",
         [&] { ASSERT_EQ(link(board_.path("/var/volatile/own.txt").c_str(), marker.c_str()), 0); }, false},
        {"a folder", [&] { fs::create_directory(marker); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code error;
        // Clears what the row before left, such as the accepted marker. remove_all does not follow
        // a link, so own.txt survives, and with the error argument a failure does not throw.
        fs::remove_all(marker, error);
        c.plant();
        // log_ collects over all rows, so the line is counted before and after. The second row
        // goes from 0 to 1 and the third from 1 to 2, while the accepted file adds none.
        const size_t ignored = log_.count("/var/volatile/tmp/NEED-REBOOT is not a file of this system");
        EXPECT_EQ(upkeepd::rebootMarkerPresent(), c.counts);
        EXPECT_EQ(log_.count("/var/volatile/tmp/NEED-REBOOT is not a file of this system"),
                  ignored + (c.counts ? 0 : 1));
        // symlink_status looks at the name itself, so a link left behind would be noticed even if
        // its target were gone. For the folder nothing is claimed about removal.
        if (!c.counts && std::string(c.what) != "a folder") {
            EXPECT_FALSE(fs::exists(fs::symlink_status(marker)));
        }
    }
    // Removing the link and the second name must take away only those names, not the file they
    // lead to.
    EXPECT_EQ(paneltest::readFile(board_.path("/var/volatile/own.txt")), "own");
}

/* Broker, spy and a connected broker client for the steps that publish. */
class UpkeepdBrokerTest : public UpkeepdTest {
  protected:
    void SetUp() override
    {
        UpkeepdTest::SetUp();
        // The spy subscribes before the client connects, so that nothing the client publishes can
        // be missed.
        spy_ = std::make_unique<paneltest::SpySubscriber>(broker_.port(), broker_.host());
        spy_->subscribe("Process/ALL");
        spy_->subscribe("Process/MSME");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "UPKEEPD", nullptr), 0);
    }
    // The session ends with the case, before its broker.
    void TearDown() override
    {
        mqttc_disconnect();
        UpkeepdTest::TearDown();
    }
    /* What upkeepd published so far (a marker from its own client ends it). */
    std::vector<SpyRecord> published(uint32_t topicId = TOPIC_ALL)
    {
        // The marker travels on upkeepd's own connection, so what was published earlier on that
        // topic arrives before it. It comes back only on a topic that SetUp subscribed to. The
        // records are taken out, so the next call returns only newer ones.
        EXPECT_EQ(vtlmqttc_messagePublish(vtl_getTopicName(topicId), 0, "marker", 99, topicId, nullptr), 0);
        std::vector<SpyRecord> records;
        EXPECT_TRUE(spy_->takeUntilSender("marker", records));
        return records;
    }
    static size_t count(const std::vector<SpyRecord> &records, uint16_t command, const std::string &text = "")
    {
        size_t n = 0;
        for (const SpyRecord &r : records) {
            // An empty text is found in any data, so without one the records are counted by
            // command alone.
            n += r.command == command && r.dataText().find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    /* The notice thread's event reached the broker. */
    bool cfuArrives()
    {
        // The notice thread publishes in its own time, so this waits instead of reading once. It
        // leaves the records with the spy, and published() can still count them afterwards.
        return spy_->waitFor([](const std::vector<SpyRecord> &records) {
            for (const SpyRecord &r : records) {
                if (r.topic == "Process/MSME" && r.command == 0 && r.dataText().find("CFU") != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }

    // Declared before spy_ because members are destroyed in reverse order: the spy goes first,
    // while its broker still runs.
    paneltest::MosquittoBroker broker_;
    std::unique_ptr<paneltest::SpySubscriber> spy_;
};

TEST_F(UpkeepdBrokerTest, OneTimeZoneBroadcastOnceTheRuleHolds)
{
    deliver(TOPIC_ALL, SYS_BROADCAST_TIMEZONE_CHANGED, {}, "TEST");
    deliver(TOPIC_ALL, SYS_BROADCAST_TIMEZONE_CHANGED, {}, "TEST");
    {
        // The end of this block removes the supervisor whose rule is still starting before the one
        // with the rule in state 3 is made.
        auto starting = supervisor(R"({"name": "POST_INIT_LOAD", "outside": {"state": 1}})");
        upkeepd::timeZoneBroadcastStep();
        EXPECT_EQ(count(published(), SYS_BROADCAST_TIMEZONE_CHANGED), 0u);
    }
    auto ready = supervisor(R"({"name": "POST_INIT_LOAD", "outside": {"state": 3}})");
    upkeepd::timeZoneBroadcastStep();
    upkeepd::timeZoneBroadcastStep();
    std::vector<SpyRecord> records = published();
    // Two announcements and two steps give one broadcast. The ASSERT also guards front() below,
    // which needs at least one record.
    ASSERT_EQ(count(records, SYS_BROADCAST_TIMEZONE_CHANGED), 1u);
    EXPECT_EQ(records.front().sender, "UPKEEPD");
    // Later announcements are ignored.
    deliver(TOPIC_ALL, SYS_BROADCAST_TIMEZONE_CHANGED, {}, "TEST");
    upkeepd::timeZoneBroadcastStep();
    EXPECT_EQ(count(published(), SYS_BROADCAST_TIMEZONE_CHANGED), 0u);
}

TEST_F(UpkeepdBrokerTest, HaxSendsNoTimeZoneBroadcast)
{
    // Set before the announcement is delivered, so that both the delivery and the step run as Hax.
    kitcore_testSetProductCodename(PRODUCT_CODENAME_HAX);
    auto ready = supervisor(R"({"name": "POST_INIT_LOAD", "outside": {"state": 3}})");
    deliver(TOPIC_ALL, SYS_BROADCAST_TIMEZONE_CHANGED, {}, "TEST");
    upkeepd::timeZoneBroadcastStep();
    EXPECT_EQ(count(published(), SYS_BROADCAST_TIMEZONE_CHANGED), 0u);
}

TEST_F(UpkeepdBrokerTest, AFreshDatabaseWithoutAReasonReportsAPowerOn)
{
    fillArea();
    ASSERT_EQ(vtldb_updatePanelRebootReason(SOFT_RESET_TYPE_RESERVED), 0u);
    // Opened after the preparation, so the check for absent lines covers only what reportBoot
    // logs.
    vtllog::Capture log;
    upkeepd::reportBoot(SOFT_RESET_TYPE_RESERVED);
    size_t ior = 0;
    for (const SpyRecord &r : published()) {
        if (r.topic == "Process/MSME" && r.dataText().find("IOR") != std::string::npos) {
            ++ior;
            EXPECT_NE(r.dataText().find("IOR00001"), std::string::npos) << r.dataText();
        }
    }
    EXPECT_EQ(ior, 1u);
    // Has to come before the direct call below, which logs this very line.
    EXPECT_TRUE(log.noneContains("Invalid arguments IOR event"));
    // The builder itself never sends reason 0.
    MESSENGER_SendIOREvent(0, 0, 0, 1);
    EXPECT_TRUE(log.contains("Invalid arguments IOR event"));
}

TEST_F(UpkeepdBrokerTest, AnExternalResetIsBroadcastButNotReported)
{
    fillArea();
    ASSERT_EQ(vtldb_updatePanelRebootReason(SOFT_RESET_TYPE_EXTERNAL), 0u);
    upkeepd::reportBoot(SOFT_RESET_TYPE_EXTERNAL);
    const std::vector<SpyRecord> records = published();
    ASSERT_EQ(count(records, SYS_BROADCAST_BOOT_REASON), 1u);
    for (const SpyRecord &r : records) {
        if (r.command == SYS_BROADCAST_BOOT_REASON) {
            EXPECT_EQ(r.sender, "sysmgr");
            // The reason 4 as a 32-bit number, lowest byte first.
            EXPECT_EQ(r.data, (std::vector<uint8_t>{4, 0, 0, 0}));
        }
        EXPECT_NE(r.topic, "Process/MSME"); // no IOR event
    }
    // Reporting the boot must not clear or change the stored reason.
    uint32_t reason = 0;
    ASSERT_EQ(vtldb_getPanelRebootReason(&reason), 0u);
    EXPECT_EQ(reason, 4u);
}

/* A clock whose sleeps end only when the test moves time past them, so that
 * the notice thread and the test take turns. */
class SteppedClock : public board::Clock, public board::SystemClock {
  public:
    explicit SteppedClock(int64_t realtimeSec) : inner_(board::ManualClock::kDefaultMonotonicMs, realtimeSec) {}
    struct timespec monotonic() override { return inner_.monotonic(); }
    struct timespec realtime() override { return inner_.realtime(); }
    int setRealtime(const struct timespec &when) override
    {
        // Sleepers are not notified: they wait for monotonic time, which this does not move. A
        // sleeping thread sees the new time of day only after its next wake.
        std::lock_guard<std::mutex> lock(mutex_);
        return inner_.setRealtime(when);
    }
    void sleepMs(uint32_t ms) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Computed under the lock, which is released only inside the wait, so step() cannot move
        // time between the two. A sleep of 1000 ms begun at 5000 ends once the clock reads 6000.
        const uint64_t until = inner_.monotonicMs() + ms;
        ++sleepers_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return inner_.monotonicMs() >= until; });
        --sleepers_;
        // Only ever grows, so step() can tell that a sleeper woke even if it has gone back to
        // sleep by then. sleepers_ could already be 1 again and show nothing.
        ++wakes_;
        changed_.notify_all();
    }
    /* Waits (real time, bounded) for a sleeper, moves time by ms and waits
     * until a sleeper has woken, so that no step is lost. */
    bool step(uint64_t ms)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleepers_ > 0; })) {
            return false;
        }
        const uint64_t woken = wakes_;
        inner_.advance(ms);
        changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return wakes_ > woken; });
    }

    /* Waits (real time, bounded) until a sleeper sleeps. */
    bool waitSleeping()
    {
        // step() returns as soon as a sleeper has woken, perhaps before the thread has finished
        // its turn. Waiting for the next sleep makes sure that turn is over.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleepers_ > 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    board::ManualClock inner_;
    int sleepers_ = 0;
    uint64_t wakes_ = 0;
};

TEST_F(UpkeepdBrokerTest, ANoticeWaitsForTheClockAndMergesWithLaterOnes)
{
    fillArea();
    SteppedClock clock(1700000000); // before the clock is taken as set
    board::ScopedClock installClock(clock);
    // One object serves both as the clock that is read and slept on and as the one that is set, so
    // a change of the time of day shows in what the notice thread reads.
    board::ScopedSystemClock installSystemClock(clock);

    const S_CmdLastCfgModification bad{REASON_DIY, 3};
    EXPECT_EQ(upkeepd::HandleLastCfgModification(&bad), VTL_INVALID_PARAMETER);
    EXPECT_TRUE(log_.contains("Last CFG modification handler : bad action id [3]"));

    // A notice every 5 s for 15 s: one event, 300 s after the last.
    for (uint32_t reason = 0; reason < 4; ++reason) {
        const S_CmdLastCfgModification notice{reason, CFG_MODIFICATION_UPDATE_TIME_AND_CFU};
        EXPECT_EQ(upkeepd::HandleLastCfgModification(&notice), 0);
        // Notices go out at 0, 5, 10 and 15 s. No step follows the fourth, so the 300 s below
        // count from it.
        for (int second = 0; second < 5 && reason < 3; ++second) {
            ASSERT_TRUE(clock.step(1000));
        }
    }
    for (int second = 0; second < 299; ++second) {
        // Steps of one second fit a thread that sleeps for at most a second at a time. If a step
        // woke nobody, it would return false after ten seconds.
        ASSERT_TRUE(clock.step(1000));
    }
    EXPECT_EQ(count(published(TOPIC_MSME), 0, "CFU"), 0u);
    ASSERT_TRUE(clock.step(1000));
    // A woken thread has not necessarily published yet, so the event is awaited first and then
    // counted: one for four notices.
    ASSERT_TRUE(cfuArrives());
    EXPECT_EQ(count(published(TOPIC_MSME), 0, "CFU"), 1u);
    EXPECT_TRUE(log_.contains("already waiting"));

    // Setting the clock sends the next one within a second, stamped again.
    const S_CmdLastCfgModification notice{REASON_POSESO, CFG_MODIFICATION_SEND_CFU};
    EXPECT_EQ(upkeepd::HandleLastCfgModification(&notice), 0);
    ASSERT_TRUE(clock.step(1000));
    ASSERT_TRUE(clock.waitSleeping()); // set while the thread sleeps, seen when it wakes
    const struct timespec set = {1765000000, 0};
    ASSERT_EQ(board_setRealtimeClock(&set), 0);
    ASSERT_TRUE(clock.step(1000));
    ASSERT_TRUE(cfuArrives());
    EXPECT_EQ(count(published(TOPIC_MSME), 0, "CFU"), 1u);
    // The clock first stood at 1700000000, so a stamp later than the limit must have been taken
    // after the time was set. The cast keeps the comparison signed.
    EXPECT_GT(static_cast<int64_t>(vtldb_getSharedMemory()->panelParameters.cfg_last_modification_time),
              upkeepd::kClockSetAfter);
}

} // namespace
