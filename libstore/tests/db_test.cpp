// The database access layer on a real keyed SQLCipher file in a test board.
#include "BoardCmdline.h"
#include "FixtureDatabase.h"
#include "TestUtil.h"
#include "common_vtl.h"
#include "db.h"
#include "db_ProcessRegistry.h"
#include "dbfactory.h"
#include "store_fixture.h"
#include "vtllog_capture.h"

#include <csignal>
#include <thread>
#include <sys/stat.h>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace paneltest;
using storetest::fileHead;
using storetest::kSqliteHeader;
using storetest::readWithSqlCipher;
using storetest::StoreTest;

namespace fs = std::filesystem;

namespace {

std::string textValue(const char *sql)
{
    char out[64];
    memset(out, 0, sizeof out);
    EXPECT_EQ(transact_getvalue(out, sizeof out, sql, nullptr), 0u) << sql;
    return out;
}

int32_t intValue(const char *sql)
{
    int32_t value = 0;
    EXPECT_EQ(transact_getvalue(&value, 0, sql, nullptr), 0u) << sql;
    return value;
}

using AccessLayer = StoreTest;

TEST_F(AccessLayer, BuiltDatabaseOpensKeyedWithTheCipherSettings)
{
    EXPECT_NE(fileHead(dbPath), kSqliteHeader);
    const std::string key = boardKey();
    ASSERT_EQ(key.size(), 40u);

    vtllog::Capture capture;
    EXPECT_GT(intValue("SELECT count(*) FROM sqlite_master"), 0);
    EXPECT_TRUE(capture.contains("Opened <secured> db for process [libstore_tests]"));
    EXPECT_FALSE(capture.contains("BAD key or PRAGMA config"));

    const struct {
        const char *pragma;
        const char *value;
    } settings[] = {
        {"PRAGMA cipher_kdf_algorithm;", "PBKDF2_HMAC_SHA512"},
        {"PRAGMA cipher_hmac_algorithm;", "HMAC_SHA512"},
        {"PRAGMA cipher_plaintext_header_size;", "0"},
        {"PRAGMA cipher_use_hmac;", "1"},
        {"PRAGMA cipher_page_size;", "4096"},
        {"PRAGMA kdf_iter;", "1000"},
    };
    for (const auto &s : settings) {
        EXPECT_EQ(textValue(s.pragma), s.value) << s.pragma;
    }
    EXPECT_TRUE(capture.noneContains(key));

    // A database another program is writing is waited for (up to 10 s), not
    // refused: a write made while another connection holds the write lock
    // for half a second goes through.
    sqlite3 *other = nullptr;
    ASSERT_EQ(db_openFile(dbPath.c_str(), 0, &other), 0u);
    ASSERT_EQ(db_execFile(other, "BEGIN IMMEDIATE;"), 0u);
    std::thread holder([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        db_execFile(other, "COMMIT;");
    });
    EXPECT_EQ(transact_fast("CREATE TABLE waited (v INTEGER);"), 0u);
    holder.join();
    db_closeFile(other);
}

TEST_F(AccessLayer, IndependentReaderSeesWhatTheLayerWrote)
{
    ASSERT_EQ(vtldb_addProc2Log("TESTER", "WARN", 4242), 0u);
    mqttsservertopic_flds_t topic{};
    topic.topic_index = 3;
    strcpy(topic.topic_name, "panel/'quoted\"/com");
    ASSERT_EQ(vtldb_setMqttSrvTopicByIndex(&topic), 0u);
    db_cleanup();

    const auto result = readWithSqlCipher(dbPath, boardKey(),
                                          "SELECT name, severity, pid FROM log_runtime WHERE name = 'TESTER' UNION ALL "
                                          "SELECT topic_index, topic_name, topic_type FROM mqtt_server_topics");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "TESTER|WARN|4242\n3|panel/'quoted\"/com|0\n");

    // The reader needs the key: the file is not readable without it.
    EXPECT_NE(readWithSqlCipher(dbPath, std::string(40, '0'), "SELECT count(*) FROM log_runtime").exitCode, 0);
}

TEST_F(AccessLayer, ACopyPutsTheDatabaseBackAsItWasForEveryConnection)
{
    const char *copy = "/data/vtl/tmp/xel.copy.db";
    ASSERT_EQ(transact_fast("UPDATE panel_config SET accountNumber = '00001111';"), 0u);
    ASSERT_EQ(db_saveCopy(copy), 0u);
    struct stat st {};
    ASSERT_EQ(stat(board.path(copy).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(fileHead(board.path(copy)), kSqliteHeader); // keyed

    // Another program changes the database; the copy puts it back.
    sqlite3 *other = nullptr;
    ASSERT_EQ(db_openFile(dbPath.c_str(), 0, &other), 0u);
    ASSERT_EQ(db_execFile(other, "UPDATE panel_config SET accountNumber = '00002222';"), 0u);
    ASSERT_EQ(db_restoreCopy(copy), 0u);
    EXPECT_EQ(textValue("SELECT accountNumber FROM panel_config"), "00001111");
    db_closeFile(other);
    const auto result = readWithSqlCipher(dbPath, boardKey(), "SELECT accountNumber FROM panel_config");
    EXPECT_EQ(result.output, "00001111\n");

    // Without a copy (none, or an empty file) nothing is restored.
    ASSERT_EQ(transact_fast("UPDATE panel_config SET accountNumber = '00003333';"), 0u);
    fs::remove(board.path(copy));
    EXPECT_EQ(db_restoreCopy(copy), static_cast<uint32_t>(VTL_FILE_NOT_FOUND));
    board.writeFile(copy, "");
    EXPECT_EQ(db_restoreCopy(copy), static_cast<uint32_t>(VTL_FILE_NOT_FOUND));
    EXPECT_EQ(textValue("SELECT accountNumber FROM panel_config"), "00003333");
}

TEST_F(AccessLayer, WrongKeyIsLoggedAndTheNextStatementFailsWithNotADatabase)
{
    writeBoardCmdline(board, "0BADC0DE"); // another board's key
    vtllog::Capture capture;
    int32_t count = 0;
    EXPECT_EQ(transact_getvalue(&count, 0, "SELECT count(*) FROM log_runtime", nullptr),
              static_cast<uint32_t>(VTL_DB_NOTADB));
    EXPECT_TRUE(capture.contains("BAD key or PRAGMA config"));
}

// A database another program holds exclusively at the first opening is
// busy, not keyed wrongly; the statement waits for it.
TEST_F(AccessLayer, DatabaseBusyAtItsOpeningIsLoggedAsBusy)
{
    db_cleanup();
    sqlite3 *other = nullptr;
    ASSERT_EQ(db_openFile(dbPath.c_str(), 0, &other), 0u);
    ASSERT_EQ(db_execFile(other, "BEGIN EXCLUSIVE;"), 0u);
    vtllog::Capture capture;
    // Held until the opening has found it busy, however late that comes.
    std::thread holder([other, &capture] {
        paneltest::waitUntil([&] { return capture.contains("The database is busy at its opening"); },
                             std::chrono::seconds(30));
        db_execFile(other, "COMMIT;");
    });
    EXPECT_GT(intValue("SELECT count(*) FROM log_runtime"), 0);
    holder.join();
    db_closeFile(other);
    EXPECT_TRUE(capture.contains("The database is busy at its opening"));
    EXPECT_FALSE(capture.contains("BAD key or PRAGMA config"));
}

// A board whose serial the board's own parse reads leniently keeps opening
// the database it made: the key comes from exactly that number.
TEST_F(AccessLayer, DatabaseOfABoardWithAnUnusualSerialOpensAgain)
{
    // Made with 1A2B3C4D; the same number read from "1A2B3C4DZ".
    writeBoardCmdline(board, "1A2B3C4DZ");
    db_cleanup();
    EXPECT_GT(intValue("SELECT count(*) FROM log_runtime"), 0);

    // Made under a saturating serial, opened under its value and again.
    db_cleanup();
    fs::remove(dbPath);
    writeBoardCmdline(board, "11a2b3c4d");
    ASSERT_EQ(transact_fast("CREATE TABLE kept (v TEXT); INSERT INTO kept VALUES ('here');"), 0u);
    for (const char *serial : {"11a2b3c4d", "FFFFFFFF"}) {
        SCOPED_TRACE(serial);
        db_cleanup();
        writeBoardCmdline(board, serial);
        EXPECT_EQ(textValue("SELECT v FROM kept"), "here");
    }
}

TEST_F(AccessLayer, PlainSqliteFileIsOpenedWithoutKey)
{
    std::string error;
    ASSERT_EQ(dbfactory::build(dbPath, PANEL_DB_SOURCE_DIR, true, error), 0u) << error;
    ASSERT_EQ(fileHead(dbPath), kSqliteHeader);
    vtllog::Capture capture;
    EXPECT_EQ(intValue("SELECT count(*) FROM log_runtime WHERE name = 'PERIPHD'"), 1);
    EXPECT_TRUE(capture.contains("Opened <not secured> db for process [libstore_tests]"));
    EXPECT_FALSE(capture.contains("<secured>"));
}

// A new database holds PINs and keys: a missing or empty file must become a
// keyed file, never a plain one.
TEST_F(AccessLayer, MissingOrEmptyFileIsCreatedKeyed)
{
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty file" : "missing file");
        db_cleanup();
        fs::remove(dbPath);
        if (empty) {
            board.writeFile("/data/vtl/tmp/xel.db", "");
        }
        ASSERT_EQ(transact_fast("CREATE TABLE secrets (pin TEXT); INSERT INTO secrets VALUES ('PIN-4711-SECRET');"),
                  0u);
        db_cleanup();
        const std::string bytes = readFile(dbPath);
        ASSERT_GE(bytes.size(), 4096u);
        EXPECT_NE(bytes.substr(0, 16), kSqliteHeader);
        EXPECT_EQ(bytes.find("PIN-4711"), std::string::npos);
        const auto result = readWithSqlCipher(dbPath, boardKey(), "SELECT pin FROM secrets");
        EXPECT_EQ(result.output, "PIN-4711-SECRET\n");
    }
}

// The key is derived from what everyone on the board can read, so the file
// mode is what keeps a local user out: a database made at run time is its
// owner's only, whatever the umask.
TEST_F(AccessLayer, DatabaseMadeAtRunTimeIsClosedToOtherUsers)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a command as nobody";
    }
    // Folders others may pass through: only the file's own mode decides.
    // The board's own folders only, up to its root: never the machine's.
    const fs::path root = fs::path(board.root());
    for (fs::path folder = fs::path(dbPath).parent_path(); folder.string().rfind(root.string(), 0) == 0;
         folder = folder.parent_path()) {
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << folder;
    }
    for (mode_t mask : {mode_t{0}, mode_t{022}}) {
        SCOPED_TRACE(mask);
        db_cleanup();
        fs::remove(dbPath);
        const mode_t previous = umask(mask);
        const uint32_t made = transact_fast("CREATE TABLE IF NOT EXISTS t (v TEXT); INSERT INTO t VALUES ('x');");
        umask(previous);
        ASSERT_EQ(made, 0u);
        struct stat st {};
        ASSERT_EQ(stat(dbPath.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        paneltest::ChildProcess reader("/usr/bin/setpriv",
                                       {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/cat", dbPath});
        ASSERT_TRUE(reader.wait());
        EXPECT_NE(reader.exitCode(), 0) << reader.output();
    }
}

// Without the board's key the file is not opened at all (an unkeyed
// connection would write a plain database); a later call tries again.
TEST_F(AccessLayer, NoKeyNoConnection)
{
    fs::remove(dbPath);
    writeBoardCmdlineWithoutSerial(board);
    vtllog::Capture capture;
    EXPECT_EQ(transact_fast("CREATE TABLE t (v TEXT);"), static_cast<uint32_t>(VTL_DB_CANTOPEN));
    EXPECT_EQ(transact_getreclist(nullptr, "CREATE TABLE t (v TEXT);", nullptr),
              static_cast<uint32_t>(VTL_DB_CANTOPEN));
    EXPECT_FALSE(capture.contains("Opened <"));
    EXPECT_TRUE(!fs::exists(dbPath) || fs::file_size(dbPath) == 0);

    writeBoardCmdline(board);
    EXPECT_EQ(transact_fast("CREATE TABLE t (v TEXT);"), 0u);
    EXPECT_NE(fileHead(dbPath), kSqliteHeader);
}

TEST_F(AccessLayer, GetValueEdgeCases)
{
    struct Case {
        const char *what;
        const char *sql;
        uint32_t outSize;
        uint32_t result;
        std::string expected; // the bytes of out that matter
    };
    const int32_t minusOne = -1, seven = 7, first = 11;
    auto bytes = [](const int32_t &v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); };
    const Case cases[] = {
        {"no row, integer caller", "SELECT 1 WHERE 0", 0, 0, bytes(minusOne)},
        {"no row, text caller", "SELECT 'x' WHERE 0", 8, 0, std::string("\0#######", 8)},
        {"integer, outSize 4", "SELECT 7", 4, 0, bytes(seven)},
        {"two rows", "SELECT 11 UNION ALL SELECT 12", 0, VTL_DB_VALUE_NOT_FOUND, bytes(first)},
        {"text cut", "SELECT 'abcdefgh'", 4, 0, std::string("abc\0####", 8)},
        {"text fits", "SELECT 'abc'", 4, 0, std::string("abc\0####", 8)},
        {"integer, outSize too small", "SELECT 7", 2, 0, std::string("########", 8)},
        {"null value", "SELECT NULL", 8, 0, std::string("########", 8)},
    };
    for (const Case &c : cases) {
        char out[8];
        memset(out, '#', sizeof out);
        EXPECT_EQ(transact_getvalue(out, c.outSize, c.sql, nullptr), c.result) << c.what;
        EXPECT_EQ(std::string(out, c.expected.size()), c.expected) << c.what;
    }
}

TEST_F(AccessLayer, GetReclistReadsRowsInOrderAndFreeEmptiesTheList)
{
    db_reclist_t list{};
    ASSERT_EQ(transact_getreclist(&list, "SELECT * FROM (VALUES (1, 'one'), (2, 'two'), (3, NULL))", nullptr), 0u);
    ASSERT_EQ(list.reclen, 3u);
    const char *texts[] = {"one", "two", nullptr};
    int row = 0;
    for (const db_record_t *r = list.first; r != nullptr; r = r->next, ++row) {
        ASSERT_EQ(r->fldlen, 2u);
        EXPECT_EQ(r->fields[0].type, static_cast<uint32_t>(DB_FIELD_INTEGER));
        EXPECT_STREQ(r->fields[0].name, "column1");
        EXPECT_EQ(r->fields[0].value.integer, row + 1);
        if (texts[row] != nullptr) {
            EXPECT_EQ(r->fields[1].type, static_cast<uint32_t>(DB_FIELD_TEXT));
            EXPECT_STREQ(r->fields[1].value.text, texts[row]);
        } else {
            EXPECT_EQ(r->fields[1].type, 0u) << "a NULL column stays empty";
        }
    }
    EXPECT_EQ(row, 3);
    EXPECT_EQ(vtldb_reclist_free(&list), 0u);
    EXPECT_EQ(list.reclen, 0u);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(vtldb_reclist_free(nullptr), 0u);
}

TEST_F(AccessLayer, BoundParametersAndFailureCodes)
{
    // Bound values are data, whatever they hold.
    db_field_t fields[2] = {};
    fields[0].type = DB_FIELD_TEXT;
    fields[0].value.text = const_cast<char *>("x'); DROP TABLE log_runtime; --");
    fields[1].type = DB_FIELD_INTEGER;
    fields[1].value.integer = 5;
    db_record_t params{2, fields, nullptr};
    EXPECT_EQ(transact_getreclist(nullptr, "INSERT INTO log_runtime (name, pid) VALUES (?1, ?2)", &params), 0u);
    char name[64] = {};
    EXPECT_EQ(transact_getvalue(name, sizeof name, "SELECT name FROM log_runtime WHERE pid = ?2 AND ?1 = ?1", &params),
              0u);
    EXPECT_STREQ(name, fields[0].value.text);

    // The same key again: a constraint failure.
    EXPECT_EQ(transact_getreclist(nullptr, "INSERT INTO log_runtime (name, pid) VALUES (?1, ?2)", &params),
              static_cast<uint32_t>(VTL_DB_CONSTRAINT));
    EXPECT_EQ(transact_fast("THIS IS NOT SQL;"), static_cast<uint32_t>(VTL_DB_ERROR));
    EXPECT_EQ(transact_getreclist(nullptr, "SELECT * FROM no_such_table", nullptr),
              static_cast<uint32_t>(VTL_DB_ERROR));
}

TEST_F(AccessLayer, ParserMeetingAnUnknownColumnAbortsWith19)
{
    videoserv_tbl_t record{};
    EXPECT_EQ(transact_getTblRecord(&record, "SELECT 1, '10.0.0.1', 554, 30, 'extra'", videoserv_tbl_parser_cb),
              static_cast<uint32_t>(VTL_DB_ABORT));

    vtllog::Capture capture;
    EXPECT_EQ(
        transact_getTblRecord(&record, "SELECT 2 AS server_index, NULL AS server_ip, 554, 30", videoserv_tbl_parser_cb),
        0u);
    EXPECT_EQ(record.server_index, 2);
    EXPECT_STREQ(record.server_ip, "");
    EXPECT_TRUE(capture.contains("Column server_ip has a value of null ("));
}

TEST_F(AccessLayer, RemoveDeviceMarksTheSlotFreeAndRefusesKeypadsAndUnknownGroups)
{
    ASSERT_EQ(transact_fast("INSERT INTO sirens (sirens_device_id, sirens_device_serialNumber, sirens_status_learned) "
                            "VALUES (3, '00A1B2C3', 1);"),
              0u);
    EXPECT_EQ(removeDevice(6, 3), 0u);
    EXPECT_EQ(intValue("SELECT sirens_status_learned FROM sirens WHERE sirens_device_id = 3"), 0);
    // "No device" in the stored form of serials: a reload reads 0xFFFFFFFF.
    EXPECT_EQ(textValue("SELECT sirens_device_serialNumber FROM sirens WHERE sirens_device_id = 3"), "FFFFFFFF");

    db_cleanup();
    vtllog::Capture capture;
    EXPECT_EQ(removeDevice(2, 1), static_cast<uint32_t>(VTL_DB_BUFFER_TOO_SMALL));
    EXPECT_TRUE(capture.contains("Keypads are currently not supported"));
    EXPECT_EQ(removeDevice(7, 1), static_cast<uint32_t>(VTL_DB_BUFFER_TOO_SMALL));
    EXPECT_FALSE(capture.contains("Opened <")) << "refused before the database";
}

// A signal ends the program with its own default effect; the connection is
// not closed inside the handler, and the file stays whole.
TEST_F(AccessLayer, TermSignalEndsTheProgramAndLeavesTheFileIntact)
{
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char *argv[] = {const_cast<char *>(LIBSTORE_DB_WRITER), nullptr};
    pid_t pid = -1;
    // The writer inherits this process's environment: the test board.
    ASSERT_EQ(posix_spawn(&pid, LIBSTORE_DB_WRITER, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    std::string output;
    pollfd readable{out[0], POLLIN, 0};
    while (output.find("ready") == std::string::npos && poll(&readable, 1, 20000) == 1) {
        char buffer[64];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    EXPECT_NE(output.find("ready"), std::string::npos);
    usleep(20000); // well inside later transactions
    int status = 0;
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);

    EXPECT_EQ(textValue("PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(intValue("SELECT count(*) FROM video_servers"), 50);
    const auto result = readWithSqlCipher(dbPath, boardKey(), "SELECT count(*) FROM video_servers");
    EXPECT_EQ(result.output, "50\n");
}

} // namespace
