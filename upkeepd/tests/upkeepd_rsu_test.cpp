// The software-update frame in the test process, on a board of its own: the
// handler's start, its mailboxes and the dispatcher's hand-over, the status
// word, the procedure's resume, the AT and file helpers and the system reset.
#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "ScriptedModem.h"
#include "SystemManager.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_testing.h"
#include "board_time.h"
#include "db.h"
#include "db_PanelStatus.h"
#include "rsu-common/rsu.h"
#include "rsu-telit/RsuProcedure.h"
#include "rsu-telit/RsuTelitCommon.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "upkeepd_power.h"
#include "upkeepd_records.h"
#include "vtllog_capture.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Each case starts on a temporary board whose database is built and copied into shared memory
// before the body runs. Input then enters through the handler's own functions or through upkeepd's
// dispatcher, and the outcome is read back from the mailboxes, the shared panel status, the
// database, the board's files or the captured log. GoogleTest builds a new fixture for each case,
// while the mailbox descriptors and the modem client handle live outside it, so a case that needs
// them first calls RSU_CreateMailboxes, upkeepd::openUpdateMailboxes or RSU_InitModemClient.
class RsuTest : public ::testing::Test {
  protected:
    // The order matters: reflection reads the tables of the fixture database and writes them into
    // shared memory, so both must exist by then. A failed ASSERT here keeps the case body from
    // running at all.
    void SetUp() override
    {
        paneltest::makeFixtureDatabase(board_);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        ASSERT_EQ(vtldb_reflectPanelDBTablesOnShmem(), 0u);
    }

    /* A record of a mailbox as a reader takes it (the whole 264 bytes). */
    static RsuMailboxRecord take(mqd_t queue)
    {
        // mq_receive refuses a buffer smaller than the queue's message size, so the whole record
        // is offered however short its payload is.
        RsuMailboxRecord record{};
        EXPECT_EQ(mq_receive(queue, reinterpret_cast<char *>(&record), sizeof record, nullptr),
                  static_cast<ssize_t>(sizeof record));
        return record;
    }

    // Reads the word from the database, past the shared record, so a case can tell a persisted
    // change from one made in memory only. The column name is spliced into the SQL because a name
    // cannot be bound as a parameter; callers pass literals.
    static uint16_t storedWord(const char *column)
    {
        // The preset shows up as 0xFFFF after the narrowing below, so a query that wrote nothing
        // is not mistaken for a stored 0.
        uint32_t value = 0xFFFFFFFF;
        const std::string sql = std::string("SELECT ") + column + " FROM panel_status;";
        EXPECT_EQ(transact_getvalue(&value, sizeof value, sql.c_str(), nullptr), 0u);
        return static_cast<uint16_t>(value);
    }

    // Returns a reference into shared memory, so each call shows the word as it stands at that
    // moment.
    static const panelstatus_tbl_t &status() { return vtldb_getSharedMemory()->controlPanelStatus; }

    // Declared before the log capture, so the board is built first and removed last.
    paneltest::TempBoardRoot board_;
    vtllog::Capture log_;
};

TEST_F(RsuTest, TheFoldersAreMadeInTheirOrderAndAFailingStepStopsTheStart)
{
    ASSERT_EQ(RSU_CreateDirs(), 1);
    // The order of creation is recovered from the log, since the finished folders no longer show
    // it. The path is the last word before the matched text, so whatever prefix the line carries
    // is cut off at the last blank.
    std::vector<std::string> created;
    for (const vtllog::CapturedLine &line : log_.lines()) {
        const size_t end = line.text.find(" doesn't exists, creating..");
        if (end != std::string::npos) {
            const std::string head = line.text.substr(0, end);
            const size_t blank = head.rfind(' ');
            created.push_back(blank == std::string::npos ? head : head.substr(blank + 1));
        }
    }
    // Equal counts mean that the board began with none of these folders; they also keep the
    // indexing below in range.
    ASSERT_EQ(created.size(), kRsuDirCount);
    for (size_t i = 0; i < kRsuDirCount; ++i) {
        EXPECT_EQ(created[i], kRsuDirs[i]);
        struct stat folder {};
        ASSERT_EQ(stat(board_.path(kRsuDirs[i]).c_str(), &folder), 0) << kRsuDirs[i];
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        // The mask 07777 takes in the set-id and sticky bits too, so the mode must be exactly
        // owner-only.
        EXPECT_EQ(folder.st_mode & 07777, 0700u) << kRsuDirs[i];
    }
    // Present folders are left as they are.
    log_.clear();
    EXPECT_EQ(RSU_CreateDirs(), 1);
    EXPECT_FALSE(log_.contains("creating.."));

    // A folder that cannot be made stops the start, and upkeepd with it.
    fs::remove_all(board_.path("/customapps/versions"));
    // A plain file now holds the folder's name, so mkdir on the path with its trailing slash fails
    // with ENOTDIR.
    board_.writeFile("/customapps/versions", "not a folder");
    // Here 1 goes with the failed start, whereas RSU_CreateDirs above returns 1 when it succeeds.
    EXPECT_EQ(RSU_InitRsuHandler(), 1);
    EXPECT_TRUE(log_.contains("mkdir(/customapps/versions/, 0700): Not a directory"));
    try {
        // The same failure reaches upkeepd as an exception; without ADD_FAILURE a start that
        // returned normally would pass unnoticed.
        upkeepd::startUpdateHandler();
        ADD_FAILURE() << "the start went on";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "RSU_InitRsuHandler failed");
    }
    EXPECT_TRUE(log_.contains("System Software Updater initialization failed"));
}

TEST_F(RsuTest, MailboxesTakeWhatFitsAndRefuseTheRestAtOnce)
{
    ASSERT_EQ(RSU_CreateMailboxes(), 1);
    for (const char *name : {RSU_EVENT_MAILBOX, RSU_RESP_MAILBOX}) {
        // Opening by name through the board checks that the queue exists under its own name, apart
        // from the descriptor the handler keeps.
        const mqd_t queue = mq_open(board_.ipcName(name).c_str(), O_RDONLY);
        ASSERT_NE(queue, static_cast<mqd_t>(-1)) << name;
        struct mq_attr attributes {};
        ASSERT_EQ(mq_getattr(queue, &attributes), 0);
        EXPECT_EQ(attributes.mq_maxmsg, 10);
        // 264 bytes are the 256 payload bytes plus 8 for the code and length.
        EXPECT_EQ(attributes.mq_msgsize, 264);
        mq_close(queue);
    }

    // The two sizes sit on either side of the limit: 256 bytes still fit, 257 are refused.
    const std::vector<uint8_t> full(256, 0xA5), over(257, 0xA5);
    EXPECT_EQ(RSU_MailboxSendToNonBlockingMailboxHandler(90, full.data(), 256, 0), 1);
    EXPECT_EQ(RSU_MailboxSendToNonBlockingMailboxHandler(91, over.data(), 257, 0), 0);
    EXPECT_TRUE(log_.contains("Bad arguments: Max Len: 256, Len: 257 "));
    // A null payload with a length of 4 is refused, while null with length 0 is a valid empty
    // record, as the sends further down show.
    EXPECT_EQ(RSU_MailboxSendToNonBlockingMailboxHandler(92, nullptr, 4, 0), 0);
    const RsuMailboxRecord taken = take(rsu_resp_mq);
    EXPECT_EQ(taken.code, 90u);
    EXPECT_EQ(taken.length, 256u);
    EXPECT_EQ(std::vector<uint8_t>(taken.data, taken.data + 256), full);

    // Ten records fill a mailbox nobody drains; the eleventh is refused at once.
    for (uint32_t n = 1; n <= 10; ++n) {
        EXPECT_EQ(RSU_MailboxSendToBlockingMailboxHandler(n, nullptr, 0, 0), 1) << n;
    }
    // The log text shows the test behind this refusal: with ten records waiting, 10 >= 10 holds,
    // so the sender gets 0 back and does not wait for room.
    EXPECT_EQ(RSU_MailboxSendToBlockingMailboxHandler(11, nullptr, 0, 0), 0);
    EXPECT_TRUE(log_.contains("Queue is full (attr.mq_curmsgs >= attr.mq_maxmsg) !"));

    // Stale answers are dropped before a wait.
    EXPECT_EQ(RSU_MailboxRecvClear(), 0);
    EXPECT_FALSE(log_.contains("Cleared"));
    for (uint32_t n : {80u, 112u}) {
        ASSERT_EQ(RSU_MailboxSendToNonBlockingMailboxHandler(n, nullptr, 0, 0), 1);
    }
    EXPECT_EQ(RSU_MailboxRecvClear(), 1);
    EXPECT_TRUE(log_.contains("Cleared 2 old message(s)"));
    struct mq_attr attributes {};
    ASSERT_EQ(mq_getattr(rsu_resp_mq, &attributes), 0);
    EXPECT_EQ(attributes.mq_curmsgs, 0);
}

TEST_F(RsuTest, TheDispatcherHandsCommandsAndAnswersToTheirMailboxes)
{
    // The dispatcher only forwards records, so the mailboxes have to be open before the first one
    // is delivered.
    upkeepd::openUpdateMailboxes(); // before upkeepd takes records
    const std::vector<uint8_t> version = {2, 7, 1};
    const std::vector<uint8_t> deviceStatus(20, 0x11);
    // On the topic a command travels as UPKEEPD_RSU_BASE plus its code; the mailbox record carries
    // the bare code, as the checks below show.
    upkeepdtest::deliverRecord(TOPIC_UPKEEPD, UPKEEPD_RSU_BASE + RSU_BEGIN_UPDATE, {}, "MESSENG");
    upkeepdtest::deliverRecord(TOPIC_UPKEEPD, UPKEEPD_RSU_BASE + RSU_RADIO_CHIP_VERSION, version, "RADIOD");
    upkeepdtest::deliverRecord(TOPIC_UPKEEPD, UPKEEPD_RSU_DEVICE_STATUS, deviceStatus, "PERIPHD");
    // A record longer than a mailbox takes is refused whole, however long.
    upkeepdtest::deliverRecord(TOPIC_UPKEEPD, UPKEEPD_RSU_BASE + RSU_RADIO_CHIP_IMAGE_WRITTEN,
                               std::vector<uint8_t>(65536 + 5, 1), "RADIOD");
    EXPECT_TRUE(log_.contains("RSU received command: 1 "));
    EXPECT_TRUE(log_.contains("RSU received message: 80 , Pl len: 3"));
    // 65541 is 65536 + 5, so a length cut to 16 bits would read as 5 and pass the 256-byte limit.
    // The logged value shows that the full length is compared.
    EXPECT_TRUE(log_.contains("Bad arguments: Max Len: 256, Len: 65541 "));
    // The handler's start, after the second phase, keeps what came meanwhile.
    ASSERT_EQ(RSU_CreateMailboxes(), 1);

    const RsuMailboxRecord command = take(rsu_event_mq);
    EXPECT_EQ(command.code, uint32_t{RSU_BEGIN_UPDATE});
    EXPECT_EQ(command.length, 0u);
    const RsuMailboxRecord answer = take(rsu_resp_mq);
    EXPECT_EQ(answer.code, uint32_t{RSU_RADIO_CHIP_VERSION});
    ASSERT_EQ(answer.length, 3u);
    // One byte beyond the payload is compared as well: the rest of the record is zero, not left
    // over from an earlier message.
    EXPECT_EQ(std::vector<uint8_t>(answer.data, answer.data + 4), (std::vector<uint8_t>{2, 7, 1, 0}));
    // Records of equal priority leave a POSIX queue in the order they were sent, so the device
    // status follows the version.
    const RsuMailboxRecord progress = take(rsu_resp_mq);
    EXPECT_EQ(progress.code, uint32_t{RSU_DEVICE_STATUS});
    EXPECT_EQ(std::vector<uint8_t>(progress.data, progress.data + progress.length), deviceStatus);
    struct mq_attr attributes {};
    ASSERT_EQ(mq_getattr(rsu_resp_mq, &attributes), 0);
    EXPECT_EQ(attributes.mq_curmsgs, 0); // the long record never got in
}

TEST_F(RsuTest, ABoundedWaitEndsOnBoardTimeOrWithTheRecord)
{
    ASSERT_EQ(RSU_CreateMailboxes(), 1);
    ASSERT_EQ(board_timeStart(), 0);
    // At this rate a ten-second wait would last about ten thousand real seconds, so only the steps
    // made by the test can end it.
    ASSERT_EQ(board_timeSetRate(0.001), 0); // board time moves when the test moves it

    // A silent wait: the test steps board time past its bound.
    std::atomic<int> result{-1};
    // Taken before the thread starts, so the measured span covers the whole wait and cannot come
    // out short of the bound.
    const uint64_t start = board_monotonicMs();
    std::thread waiter([&result] {
        RsuMailboxRecord record{};
        ssize_t length = 0;
        // The result is atomic because this thread writes it while the test polls it. Its initial
        // -1 means still waiting, which neither 0 nor 1 can be confused with.
        result = RSU_NonBlockingMailboxRecvHandler(&record, &length, 10);
    });
    EXPECT_TRUE(paneltest::waitUntil(
        [&result] {
            // Time is stepped repeatedly because the test cannot know when the waiter has worked
            // out its deadline; a single jump made before that would be lost on it.
            board_timeAdvance(1000);
            return result != -1;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(20)));
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_GE(board_monotonicMs() - start, 10000u);
    EXPECT_TRUE(log_.contains("mq_timedreceive: Timeout - 10 seconds elapsed"));

    // A waiting command is taken at once; none left ends the wait empty.
    ASSERT_EQ(RSU_MailboxSendToBlockingMailboxHandler(TSU_TOOL_GO_AHEAD, nullptr, 0, 0), 1);
    RsuMailboxRecord record{};
    ssize_t length = 0;
    EXPECT_EQ(RSU_NBMailboxRecvHandlerTimed(&record, &length, 30), 1);
    // The length reported is that of the whole record, not of the payload, which is empty here.
    EXPECT_EQ(length, static_cast<ssize_t>(sizeof record));
    EXPECT_EQ(record.code, uint32_t{TSU_TOOL_GO_AHEAD});
    // With a bound of 0 an empty mailbox is reported straight away. The log line says -1, but
    // callers receive 0.
    EXPECT_EQ(RSU_NBMailboxRecvHandlerTimed(&record, &length, 0), 0);
    EXPECT_TRUE(log_.contains("RSU_MailboxRecvHandler RSU_FAIL (-1) (mailbox empty)"));
}

TEST_F(RsuTest, TheStatusWordChangesOneFieldAndPersistsWhenAsked)
{
    // The word holds three fields: status in bits 0 to 3, type in bits 4 to 7 and the IRSn value
    // from bit 8 up. 0x0305 is therefore status 5, type 0, IRSn 3, and setting type 4 gives 0x0345
    // with the other two unchanged.
    ASSERT_EQ(vtldb_setRsuStatus(0x0305, 1), 0u);
    EXPECT_EQ(RSU_SetSuType(4, 1), 4);
    EXPECT_EQ(status().rsuStatus, 0x0345);
    EXPECT_EQ(status().prevRsuStatus, 0x0345);
    EXPECT_EQ(storedWord("rsuStatus"), 0x0345);
    EXPECT_EQ(storedWord("prevRsuStatus"), 0x0345);
    EXPECT_EQ(RSU_GetSuStat(), 5);
    EXPECT_EQ(RSU_GetSuType(), 4);
    EXPECT_EQ(RSU_GetSuIRSn(), 3);

    // Persist 0: the shared record only; values are cut to their field.
    EXPECT_EQ(RSU_SetSuStat(0x12, 0), 2);
    EXPECT_EQ(RSU_SetSuIRSn(9, 0), 9);
    EXPECT_EQ(status().rsuStatus, 0x0942);
    EXPECT_EQ(storedWord("rsuStatus"), 0x0345);
    EXPECT_EQ(RSU_ResetSuStat(0), 0);
    EXPECT_TRUE(log_.contains("Resetting SU Status"));
    EXPECT_EQ(status().rsuStatus, 0);
    EXPECT_EQ(status().prevRsuStatus, 0x0942); // the last update's word stays
    EXPECT_EQ(storedWord("rsuStatus"), 0x0345);
    EXPECT_EQ(RSU_ResetSuStat(1), 0);
    EXPECT_EQ(storedWord("rsuStatus"), 0);
    // The stored previous word jumps from 0x0345 to 0x0942, although no earlier call persisted
    // that value: the persisting reset writes both words from the shared record.
    EXPECT_EQ(storedWord("prevRsuStatus"), 0x0942);
}

TEST_F(RsuTest, TheProcedureResumesAtTheStageTheDatabaseHolds)
{
    // A restart fills the shared record from the database.
    auto restart = [] { ASSERT_EQ(vtldb_reflectPanelDBTablesOnShmem(), 0u); };

    ASSERT_EQ(vtldb_setRsuStatus(RSU_SU_STAT_DISTRIBUTING, 1), 0u);
    // The ASSERT inside the lambda leaves only the lambda; a failed restart is recorded, but the
    // case goes on.
    restart();
    // A new object stands for the restarted program: its progress can only come from what Init
    // reads in the shared record.
    RSU resumed;
    resumed.Init();
    EXPECT_EQ(resumed.getProgress(), 5);
    EXPECT_TRUE(log_.contains("RSU Init progress is set to 5"));
    EXPECT_EQ(resumed.componentNames(), (RsuComponentNames{"xxx_0.0.0.0.0.0", "xxx_0.0.0.0.0.0", "xxx_0.0.0.0.0.0"}));

    // Stage 3 is written to the shared record only: a restart finds the 0
    // the activation state stored when it began to wait.
    ASSERT_EQ(vtldb_setRsuStatus(0, 1), 0u);
    ASSERT_EQ(vtldb_setRsuStatus(RSU_SU_STAT_DOWNLOADED, 0), 0u);
    restart();
    RSU fresh;
    fresh.Init();
    EXPECT_EQ(fresh.getProgress(), 0);
    EXPECT_TRUE(log_.contains("===============  Loaded progress Rsu State Activation And Configuration - 0 "));

    struct Name {
        int status;
        const char *name;
    } names[] = {{-3, "UNKNOWN STATUS"}, {-2, "ABORT"}, {-1, "FAIL"},  {0, "INIT"},          {1, "IDLE"}, {2, "BUSY"},
                 {3, "SUCCESS"},         {4, "DONE"},   {5, "CUSTOM"}, {6, "UNKNOWN STATUS"}};
    // The table runs one step past both ends of the known range, -2 to 5, so -3 and 6 check the
    // fallback name.
    for (const Name &n : names) {
        EXPECT_STREQ(RSU_StatusName(n.status), n.name) << n.status;
    }
}

// The handler's modem client is opened once for the program: a second start
// of the handler (upkeepd's start after the folders' check) opens no second
// client, which would stay open beside the first for nothing.
TEST_F(RsuTest, TheModemClientIsOpenedOnce)
{
    // No scripted modem runs in this case, so the client opens even with no modem behind it.
    ASSERT_EQ(RSU_InitModemClient(), 1);
    const mcm_client_handle_type first = rsu_mcm_handle;
    ASSERT_EQ(RSU_InitModemClient(), 1);
    EXPECT_EQ(rsu_mcm_handle, first) << "a second client";
}

// Covers three layers: a command that cannot be executed, an answer that is judged invalid, and
// the version query built from two commands.
TEST_F(RsuTest, AtCommandsReachTheModemAndItsAnswersAreChecked)
{
    ASSERT_EQ(RSU_InitModemClient(), 1);
    char answer[64] = {};
    // No modem yet: the client answers, the command fails.
    EXPECT_EQ(RSU_SendATCommand("AT#CGMR\r", answer, sizeof answer, true), 0);
    EXPECT_TRUE(log_.contains("AT command \"AT#CGMR\" failed (mcm_client_execute_command_sync_ex: status 2)"));

    sim::ScriptedModem modem;
    ASSERT_TRUE(modem.start());
    modem.onAt("AT+OK", "\r\nOK\r\n");
    modem.onAt("AT+ERR", "\r\n+CME ERROR: 4\r\n");
    // The text says OK, but the third field is 0, and that alone makes the command fail as
    // unanswered. AT+RESULT sets it to 1 and fails with a 7 in the last field. In both cases the
    // caller's buffer is left alone.
    modem.onAt("AT+NOFLAG", sim::AtAnswer{"\r\nOK\r\n", 0, 0, 0});
    modem.onAt("AT+RESULT", sim::AtAnswer{"\r\nOK\r\n", 0, 1, 7});
    modem.onAt("AT+LONG", "\r\n0123456789\r\n\r\nOK\r\n");
    // Copying and judging are separate: AT+ERR fills the buffer whether or not OK is demanded, and
    // only the result changes. AT+LONG has room for 5 characters and the terminator, so it yields
    // "\r\n012", yet still succeeds, because OK is looked for in the full answer and not in the
    // cut copy.
    struct Case {
        const char *command;
        size_t size;
        bool checkOk;
        int result;
        const char *copied; // nullptr: not copied
    } cases[] = {
        {"AT+OK\r", sizeof answer, true, 1, "\r\nOK\r\n"},
        {"AT+ERR\r", sizeof answer, true, 0, "\r\n+CME ERROR: 4\r\n"},
        {"AT+ERR\r", sizeof answer, false, 1, "\r\n+CME ERROR: 4\r\n"},
        {"AT+NOFLAG\r", sizeof answer, true, 0, nullptr},
        {"AT+RESULT\r", sizeof answer, true, 0, nullptr},
        {"AT+LONG\r", 6, true, 1, "\r\n012"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // A marker instead of an empty string tells a buffer that was not written from one that
        // was cleared.
        std::strcpy(answer, "untouched");
        EXPECT_EQ(RSU_SendATCommand(c.command, answer, c.size, c.checkOk), c.result);
        EXPECT_STREQ(answer, c.copied != nullptr ? c.copied : "untouched");
    }
    EXPECT_TRUE(log_.contains("AT command \"AT+NOFLAG\" failed (no response)"));
    EXPECT_TRUE(log_.contains("Response not valid, mcm_retVal= 0"));
    // Counting the commands the modem has seen proves that the empty one is refused before it is
    // sent.
    const size_t sent = modem.atCommands().size();
    EXPECT_EQ(RSU_SendATCommand("", answer, sizeof answer, true), 0);
    EXPECT_EQ(modem.atCommands().size(), sent);

    // The version after "#CGMR: ", the package lines without "OK".
    modem.onAt("AT#CGMR", "\r\n#CGMR: M0F.410006\r\n\r\nOK\r\n");
    modem.onAt("AT#SWPKGV", "\r\n25.30.416-P0F.416300\r\nM0F.410006\r\nP0F.416300\r\nA0F.410006\r\n\r\nOK\r\n");
    char version[32] = {};
    char packages[128] = {};
    EXPECT_EQ(RSU_GetFirmwareVersionAT(version, sizeof version, packages, sizeof packages), 1);
    EXPECT_STREQ(version, "M0F.410006");
    // The lines are joined with a single newline, with no carriage returns, no blank lines and no
    // trailing newline.
    EXPECT_STREQ(packages, "25.30.416-P0F.416300\nM0F.410006\nP0F.416300\nA0F.410006");
    char shortList[12] = {};
    EXPECT_EQ(RSU_GetFirmwareVersionAT(version, sizeof version, shortList, sizeof shortList), 1);
    // Twelve bytes hold 11 characters and the terminator; a list that is cut short still counts as
    // success.
    EXPECT_STREQ(shortList, "25.30.416-P");
    // A failing second command still gives the version.
    modem.onAt("AT#SWPKGV", "\r\nERROR\r\n");
    EXPECT_EQ(RSU_GetFirmwareVersionAT(version, sizeof version, packages, sizeof packages), 1);
    // The list is emptied, so the packages from the earlier call cannot pass for current ones.
    EXPECT_STREQ(packages, "");
    // The version is there, but without the "#CGMR: " prefix it is not recognised and the query
    // fails.
    modem.onAt("AT#CGMR", "\r\nM0F.410006\r\n\r\nOK\r\n");
    EXPECT_EQ(RSU_GetFirmwareVersionAT(version, sizeof version, nullptr, 0), 0);
    EXPECT_EQ(RSU_GetFirmwareVersionAT(nullptr, 0, nullptr, 0), 0);
}

TEST_F(RsuTest, FileOperationsTakeNamesAsTheyAre)
{
    board_.writeFile("/customapps/versions/cp_upgrade/image.bin", "image");
    board_.writeFile("/customapps/versions/cp_upgrade/.keep", "kept");
    board_.writeFile("/customapps/versions/cp_upgrade/part/inner.bin", "inner");
    // Clearing keeps the folder itself and the entry whose name starts with a dot, but removes the
    // subfolder along with its contents.
    EXPECT_EQ(RSU_ClearDirectory("/customapps/versions/cp_upgrade/"), 1);
    std::vector<std::string> left;
    for (const fs::directory_entry &entry : fs::directory_iterator(board_.path("/customapps/versions/cp_upgrade"))) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{".keep"});
    // A missing folder counts as cleared, so callers need not check for it first.
    EXPECT_EQ(RSU_ClearDirectory("/customapps/versions/missing/"), 1);

    // Names with a blank or a semicolon are names, nothing else.
    const std::string odd = "new name; touch injected";
    board_.writeFile("/tmp/RSU/old name", "package");
    EXPECT_EQ(RSU_Rename_File("/tmp/RSU/", "old name", odd.c_str()), 1);
    EXPECT_EQ(paneltest::readFile(board_.path("/tmp/RSU/" + odd)), "package");
    EXPECT_FALSE(fs::exists(board_.path("/tmp/RSU/old name")));
    // A relative path: had the name been run through a shell, touch would have made this file in
    // the test's working directory.
    EXPECT_FALSE(fs::exists("injected"));
    EXPECT_EQ(RSU_Copy_File("/tmp/RSU/", odd.c_str(), "copy"), 1);
    board_.writeFile("/tmp/RSU/copy2", "older");
    // An existing target is overwritten: copy2 held "older" before.
    EXPECT_EQ(RSU_Copy_File("/tmp/RSU/", "copy", "copy2"), 1);
    EXPECT_EQ(paneltest::readFile(board_.path("/tmp/RSU/copy2")), "package");
    // The destination folder comes first and the source second, unlike the from-to order of the
    // names in copy and rename.
    EXPECT_EQ(RSU_Move_File("/customapps/versions/cp_upgrade/", "/tmp/RSU/", "copy"), 1);
    EXPECT_EQ(paneltest::readFile(board_.path("/customapps/versions/cp_upgrade/copy")), "package");
    EXPECT_TRUE(RSU_Is_path_exists("/customapps/versions/cp_upgrade/copy"));
    EXPECT_FALSE(RSU_Is_path_exists("/tmp/RSU/copy"));
    EXPECT_EQ(RSU_Move_File("/customapps/versions/", "/tmp/RSU/", "absent"), 0);
    EXPECT_TRUE(log_.contains("move "));

    EXPECT_EQ(RSU_RemoveDirectory("/tmp/RSU"), 1);
    EXPECT_FALSE(RSU_Is_path_exists("/tmp/RSU"));
    // Removing a folder that is already gone succeeds as well, so the call can be repeated.
    EXPECT_EQ(RSU_RemoveDirectory("/tmp/RSU"), 1);

    board_.writeFile(RSU_HASHES_FILE, "h");
    board_.writeFile(RSU_HASHES_SIG_FILE, "s");
    RSU_RemoveHashesFiles();
    EXPECT_FALSE(RSU_Is_path_exists(RSU_HASHES_FILE));
    EXPECT_FALSE(RSU_Is_path_exists(RSU_HASHES_SIG_FILE));
    // One warning for each of the two files removed.
    EXPECT_EQ(log_.count("WARNING!!! Hashes file "), 2u);
}

TEST_F(RsuTest, ExactlyTheFreeBytesAreEnoughAndOneMoreIsNot)
{
    const char *folder = "/customapps";
    // A file system of this case's own (in its own mount namespace), so that
    // no other work on the machine moves its free space between two looks.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    // Made private so that the mount below does not spread to the namespace the process came from.
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    std::filesystem::create_directories(board_.path(folder));
    // The new file system hides whatever the folder held, so the file written next lands on it and
    // not on the board's disk.
    ASSERT_EQ(mount("tmpfs", board_.path(folder).c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
    board_.writeFile("/customapps/x", "");
    const uint64_t free = RSU_Get_FS_Free_Space(folder);
    // UINT64_MAX is the error value. Ruling it out also keeps free + 1 below from wrapping to 0.
    ASSERT_NE(free, UINT64_MAX);
    ASSERT_GT(free, 0u);
    EXPECT_TRUE(RSU_verifyFsSpaceAvailable(folder, free));
    EXPECT_FALSE(RSU_verifyFsSpaceAvailable(folder, free + 1));
    // Unmounted before the board goes: a folder still mounted cannot be removed.
    ASSERT_EQ(umount(board_.path(folder).c_str()), 0) << strerror(errno);
    EXPECT_TRUE(log_.contains("Not enough disk space for installation, available "));

    EXPECT_EQ(RSU_Get_FS_Free_Space(nullptr), UINT64_MAX);
    EXPECT_EQ(RSU_Get_FS_Free_Space(""), UINT64_MAX);
    EXPECT_EQ(RSU_Get_FS_Free_Space("/no/such/folder"), UINT64_MAX);
    // Unknown space counts as too little. Were the error value taken as a size, UINT64_MAX would
    // be enough for anything.
    EXPECT_FALSE(RSU_verifyFsSpaceAvailable("/no/such/folder", 1));
    EXPECT_TRUE(log_.contains("Unable to check free space with given param fsPath: NULL"));
    EXPECT_TRUE(log_.contains("Unable to check free space with given param fsPath: ''"));
    EXPECT_TRUE(log_.contains("Unable to get the absolute path of /no/such/folder"));
    EXPECT_TRUE(log_.contains("Unable to get free space for the path /no/such/folder"));
}

using upkeepdtest::EndingPower;
using upkeepdtest::RebootTaken;

// A reboot must not happen for real, so the installed power object notes the command and throws
// RebootTaken, which hands control back from Action to the test.
TEST_F(RsuTest, TheSystemResetRebootsForTheUpdateAndWaitsForTheModemAfterAFota)
{
    struct Case {
        uint8_t suType;
        const char *logged;
        // 65535 seconds is over 18 hours, so the delay is measured on the driven clock.
        uint64_t delayMs;
    } cases[] = {
        {RSU_SU_TYPE_RSU, "REBOOT CP, boot reason = 11, [System reboot after RSU/LSU]", 1000},
        {RSU_SU_TYPE_FOTA, "REBOOT CP, boot reason = 11, [System reboot after FOTA.]", 65535u * 1000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.suType));
        // A capture for each round, so that lines logged in the first cannot satisfy the second.
        vtllog::Capture log;
        paneltest::DrivenClock clock;
        EndingPower power;
        // Declared after the power object it was given, so it is destroyed before it.
        board::ScopedPower installPower(power);
        // Puts another reason in place first; otherwise the 11 left by the first round would
        // satisfy the second.
        ASSERT_EQ(vtldb_updatePanelRebootReason(SOFT_RESET_TYPE_POWER_ON), 0u);
        // The type in the shared status word is what selects the delay and the logged text; it is
        // not persisted here.
        RSU_SetSuType(c.suType, 0);
        RsuComponentNames names;
        RsuStateSystemReset reset(names);
        EXPECT_EQ(reset.getName(), "Rsu State System Reset");
        const uint64_t start = clock.monotonicMs();
        EXPECT_THROW(reset.Action(), RebootTaken);
        EXPECT_TRUE(log.contains("Going to reboot the system. Reboot reason: 11"));
        EXPECT_TRUE(log.contains(c.logged));
        // Compares two truths, so the line must appear after a FOTA and must be absent after an
        // RSU.
        EXPECT_EQ(log.contains("FOTA: Waiting for reboot from Telit firmware"), c.suType == RSU_SU_TYPE_FOTA);
        EXPECT_EQ(clock.monotonicMs() - start, c.delayMs);
        EXPECT_EQ(power.reasons, std::vector<std::string>{"sync; reboot"});
        uint32_t reason = 0;
        // The reason has to be stored before the reboot is asked for, since nothing after that
        // call runs.
        ASSERT_EQ(vtldb_getPanelRebootReason(&reason), 0u);
        EXPECT_EQ(reason, 11u);
    }
}

} // namespace
