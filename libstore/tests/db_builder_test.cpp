// The database builder (db/tool) and its tool panel_mkdb.
#include "BoardCmdline.h"
#include "ChildProcess.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "boardenv.h"
#include "db.h"
#include "dbfactory.h"
#include "store_fixture.h"
#include "vtllog_capture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace paneltest;
using storetest::fileHead;
using storetest::kSqliteHeader;
namespace fs = std::filesystem;

namespace {

// Runs the panel_mkdb tool as a child process on temporary board roots and calls the builder
// library directly for file order and failed builds. runTool hands back the exit code and the
// output, which the tests set against what is on disk: file header, modes, owner and leftovers. A
// keyed build needs the board's command line to be written first, since the key depends on the
// serial number. Exit code 0 means built, 1 a failed or refused build and 2 a call without
// arguments.
struct ToolRun {
    int exitCode;
    std::string output;
};

// A tool still running after 30 seconds marks the test as failed but does not stop it here; the
// caller still gets a result to check.
ToolRun runTool(const std::vector<std::string> &args, const std::map<std::string, std::string> &env)
{
    ChildProcess tool(PANEL_MKDB, args, env);
    EXPECT_TRUE(tool.wait(std::chrono::seconds(30)));
    return {tool.exitCode(), tool.output()};
}

TEST(DatabaseBuilder, ToolBuildsKeyedAndPlainDatabasesUnderTheBoardRoot)
{
    TempBoardRoot board;
    writeBoardCmdline(board);
    ToolRun keyed = runTool({"/data/vtl/tmp/xel.db"}, board.environment());
    ASSERT_EQ(keyed.exitCode, 0) << keyed.output;
    const std::string path = board.path("/data/vtl/tmp/xel.db");
    // An encrypted file does not start with SQLite's clear header, while the plain build further
    // down must.
    EXPECT_NE(fileHead(path), kSqliteHeader);
    char key[VTLUTILS_DB_KEY_BUFFER_SIZE] = {};
    ASSERT_EQ(vtlutils_getDBcypher(key), 0);
    // Reading a factory row with the board's key shows that the file was encrypted with that key
    // and that the factory data was applied.
    auto rows =
        storetest::readWithSqlCipher(path, key, "SELECT name, severity, pid FROM log_runtime WHERE name = 'PERIPHD'");
    EXPECT_EQ(rows.output, "PERIPHD|INFO|0\n");
    // The key must not leak into what the tool prints.
    EXPECT_EQ(keyed.output.find(key), std::string::npos);

    ToolRun plain = runTool({"--plain", "/data/vtl/tmp/plain.db"}, board.environment());
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_EQ(fileHead(board.path("/data/vtl/tmp/plain.db")), kSqliteHeader);

    EXPECT_EQ(runTool({}, board.environment()).exitCode, 2);
}

TEST(DatabaseBuilder, FoldersHaveFixedModesAndAnUnsafePlaceIsRefused)
{
    // The child inherits the mask. Under 0000 nothing is taken off a requested mode, under 0022
    // group and other write are, so equal results under both mean that the modes do not depend on
    // the caller's mask.
    for (const mode_t mask : {mode_t{0000}, mode_t{0022}}) {
        SCOPED_TRACE(mask);
        TempBoardRoot board;
        writeBoardCmdline(board);
        const mode_t previous = umask(mask);
        ToolRun keyed = runTool({"/data/vtl/tmp/xel.db"}, board.environment());
        // The mask belongs to the whole test process, so it is put back before an assertion can
        // leave the test.
        umask(previous);
        ASSERT_EQ(keyed.exitCode, 0) << keyed.output;
        auto modeOf = [&](const char *p) {
            struct stat st {};
            EXPECT_EQ(stat(board.path(p).c_str(), &st), 0) << p;
            // Keeps the permission, set-id and sticky bits and drops the file type.
            return st.st_mode & 07777;
        };
        EXPECT_EQ(modeOf("/data"), 0750u);
        EXPECT_EQ(modeOf("/data/vtl"), 0750u);
        EXPECT_EQ(modeOf("/data/vtl/tmp"), 0700u);
        EXPECT_EQ(modeOf("/data/vtl/tmp/xel.db"), 0600u);
        if (fs::exists(board.path("/customapps"))) {
            EXPECT_EQ(modeOf("/customapps"), 0750u);
        }
        // Another user cannot move the database away.
        const std::string db = board.path("/data/vtl/tmp/xel.db");
        // Renaming needs write access to the folder, not to the file, so a child tries it as
        // another user.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first, because after giving up root the process may no longer change
            // it. Exit code 2 means the switch failed, 1 that the file was moved and 0 that the
            // move was refused. _exit keeps the child from running the test program's exit
            // handlers.
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(2);
            }
            _exit(rename(db.c_str(), (db + ".moved").c_str()) == 0 ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    // The open refuses a folder others can write and a file another user
    // owns; a folder of an earlier builder (0755) is fine.
    TempBoardRoot board;
    writeBoardCmdline(board);
    ASSERT_EQ(runTool({"/data/vtl/tmp/xel.db"}, board.environment()).exitCode, 0);
    const std::string folder = board.path("/data/vtl/tmp");
    const std::string db = folder + "/xel.db";
    // 0757 shows that write access for others alone is enough for a refusal. In the last case the
    // folder is private and only the file's owner is wrong. Changing owners needs root.
    const struct {
        mode_t folderMode;
        uid_t owner;
        bool opens;
    } cases[] = {{0755, 0, true}, {0777, 0, false}, {0757, 0, false}, {0700, 65534, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.folderMode) + " " + std::to_string(c.owner));
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(chown(db.c_str(), c.owner, 0), 0);
        sqlite3 *handle = nullptr;
        vtllog::Capture log;
        const uint32_t rc = db_openFile(db.c_str(), 0, &handle);
        EXPECT_EQ(rc == 0, c.opens);
        if (!c.opens) {
            EXPECT_TRUE(log.contains("The database " + db + " is not opened"));
        }
        // Goes by the handle and not by the result, so a handle given out along with an error is
        // closed as well.
        if (handle != nullptr) {
            db_closeFile(handle);
        }
        ASSERT_EQ(chown(db.c_str(), 0, 0), 0);
    }
}

// A build that fails says what failed; only a missing key is told about the
// board's serial number.
TEST(DatabaseBuilder, ToolSaysWhatFailedAndHintsAtTheSerialOnlyWithoutAKey)
{
    // Must outlive the table below, which keeps a pointer into this string.
    const std::string kKeyHint = "board serial number";
    const struct {
        const char *what;
        bool cmdline;
        const char *folder; // made where the database goes
        const char *file;   // written where the database's folder goes
        const char *said;
    } cases[] = {
        {"a folder at the database's name", true, "/data/vtl/tmp/xel.db", nullptr,
         "cannot rename the new database to "},
        {"a file at its folder's name", true, nullptr, "/data/vtl/tmp", "cannot create "},
        {"no serial number", false, nullptr, nullptr, kKeyHint.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempBoardRoot board;
        if (c.cmdline) {
            writeBoardCmdline(board);
        }
        if (c.folder != nullptr) {
            // A folder at the target name makes the final rename fail, since a file cannot replace
            // a directory.
            fs::create_directories(board.path(c.folder));
        }
        if (c.file != nullptr) {
            board.writeFile(c.file, "not a folder");
        }
        const ToolRun run = runTool({"/data/vtl/tmp/xel.db"}, board.environment());
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        // Checked both ways: the hint must appear without a serial number and must stay away from
        // the other failures, where it would mislead.
        EXPECT_EQ(run.output.find(kKeyHint) != std::string::npos, !c.cmdline) << run.output;
    }
}

TEST(DatabaseBuilder, ToolWithoutBoardRootNeverWritesTheMachineData)
{
    const std::string machinePath = "/data/vtl/tmp/panel_mkdb_refusal_probe.db";
    // Without this check a file left from before would make the last expectation fail for the
    // wrong reason.
    ASSERT_FALSE(fs::exists(machinePath));
    // An empty variable counts as no board root. The plain build needs no key, so the refusal
    // cannot come from a missing one.
    ToolRun refused = runTool({"--plain", machinePath}, {{BOARDENV_ROOT_VAR, ""}});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find(BOARDENV_ROOT_VAR), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(machinePath));

    // An explicit path elsewhere is fine.
    TempBoardRoot scratch(false);
    const std::string explicitPath = scratch.root() + "/explicit.db";
    ToolRun written = runTool({"--plain", explicitPath}, {{BOARDENV_ROOT_VAR, ""}});
    EXPECT_EQ(written.exitCode, 0) << written.output;
    EXPECT_EQ(fileHead(explicitPath), kSqliteHeader);
}

TEST(DatabaseBuilder, AppliesSchemaThenFactoryByNameAndLeavesNothingOnFailure)
{
    TempBoardRoot board;
    writeBoardCmdline(board);
    const std::string folder = board.root() + "/dbsrc";
    board.writeFile("/dbsrc/schema/b.sql", "CREATE TABLE b (x);");
    board.writeFile("/dbsrc/schema/a.sql", "CREATE TABLE a (x);");
    // Inserts into the table that schema/b.sql creates, so the build works only if the whole
    // schema runs before any factory file.
    board.writeFile("/dbsrc/factory/a.sql", "INSERT INTO b VALUES (1);");
    board.writeFile("/dbsrc/schema/notes.txt", "not SQL");
    const auto files = dbfactory::sqlFiles(folder);
    // Four files were written; notes.txt is left out because it is not SQL.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(fs::path(files[0]).filename(), "a.sql");
    EXPECT_EQ(fs::path(files[1]).filename(), "b.sql");
    EXPECT_EQ(fs::path(files[2]).parent_path().filename(), "factory");

    const std::string out = board.writeFile("/out/xel.db", "previous database");
    std::string error;
    EXPECT_EQ(dbfactory::build(out, folder, false, error), 0u) << error;

    // The successful build has replaced this file, so known contents are put back for the failing
    // one.
    board.writeFile("/out/xel.db", "previous database");
    // Sorts last, so the build fails after the schema and the first factory file have already been
    // applied.
    board.writeFile("/dbsrc/factory/b.sql", "INSERT INTO nowhere VALUES (1);");
    EXPECT_NE(dbfactory::build(out, folder, false, error), 0u);
    EXPECT_NE(error.find("b.sql"), std::string::npos) << error;
    EXPECT_EQ(readFile(out), "previous database") << "replaced whole or not at all";
    size_t entries = 0;
    for (const auto &entry : fs::directory_iterator(board.root() + "/out")) {
        (void)entry;
        ++entries;
    }
    // Only the previous database may remain; a leftover work file would make it 2.
    EXPECT_EQ(entries, 1u) << "no partial file left";
}

} // namespace
