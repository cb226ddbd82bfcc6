// Log severity through a stand-in script, the remote log configuration, log
// archives, and the log key, on a test board.
#include "FixtureDatabase.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_testing.h"
#include "db.h"
#include "kitcore_logs.h"
#include "shmem.h"
#include "vtllog_capture.h"
#include "vtlutils_crypto.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace paneltest;
namespace fs = std::filesystem;

namespace {

// A stand-in of an outside script: it notes its arguments and its standard
// input next to itself, then ends with exitCode.
void installScript(TempBoardRoot &board, const std::string &systemPath, int exitCode)
{
    board.writeFile(systemPath, "#!/bin/sh\necho \"args: $*\" >> \"$0.calls\"\ncat >> \"$0.calls\"\nexit " +
                                    std::to_string(exitCode) + "\n");
    ASSERT_EQ(chmod(board.path(systemPath).c_str(), 0755), 0);
}

TEST(KitcoreLogs, SeverityGoesToTheScriptForKnownNamesOnly)
{
    TempBoardRoot board;
    const std::string calls = board.path("/data/vtl/scripts/chsevr.sh.calls");
    installScript(board, "/data/vtl/scripts/chsevr.sh", 0);
    EXPECT_EQ(changeAllProcessLogSeverity("all", "DEBUG"), 0u);
    EXPECT_EQ(readFile(calls), "args: 3\nDEBUG \n");
    fs::remove(calls);
    EXPECT_EQ(changeAllProcessLogSeverity("periphd", "TRACE"), 0u);
    EXPECT_EQ(readFile(calls), "args: 5\nperiphd \nTRACE \n");
    fs::remove(calls);

    vtllog::Capture log;
    EXPECT_EQ(changeAllProcessLogSeverity("periphd", "debug"), 69u);
    EXPECT_EQ(changeAllProcessLogSeverity("cellnetd", "INFO"), 69u);
    EXPECT_FALSE(fs::exists(calls)); // nothing started
    EXPECT_TRUE(log.contains("wrong severity level"));
    EXPECT_TRUE(log.contains("wrong process name"));

    installScript(board, "/data/vtl/scripts/chsevr.sh", 1);
    EXPECT_EQ(changeAllProcessLogSeverity("all", "INFO"), 69u);
    fs::remove(board.path("/data/vtl/scripts/chsevr.sh"));
    EXPECT_EQ(changeAllProcessLogSeverity("all", "INFO"), 69u);
}

TEST(KitcoreLogs, RemoteLogConfiguration)
{
    TempBoardRoot board;
    syslog_conf_t conf{true, "old", 1, "OLD"};
    EXPECT_EQ(get_syslog_configuration(&conf), -1); // no file
    board.writeFile(KITCORE_SYSLOG_CONFIG_PATH,
                    R"({"syslog": {"active": false, "ip": "192.0.2.9", "port": 514, "logLevel": "WARN"}})");
    EXPECT_EQ(get_syslog_configuration(&conf), -1);
    EXPECT_EQ(conf.active, false);
    EXPECT_EQ(conf.ip + ":" + std::to_string(conf.port) + ":" + conf.logLevel, "192.0.2.9:514:WARN");
    board.writeFile(KITCORE_SYSLOG_CONFIG_PATH,
                    R"({"syslog": {"active": true, "ip": "192.0.2.10", "port": 515, "logLevel": "LOUD"}})");
    EXPECT_EQ(get_syslog_configuration(&conf), -1);
    EXPECT_EQ(conf.ip, "192.0.2.9"); // unknown level: left as it was
    board.writeFile(KITCORE_SYSLOG_CONFIG_PATH,
                    R"({"syslog": {"active": true, "ip": "192.0.2.10", "port": "515", "logLevel": "INFO"}})");
    EXPECT_EQ(get_syslog_configuration(&conf), -1);
    board.writeFile(KITCORE_SYSLOG_CONFIG_PATH,
                    R"({"syslog": {"active": true, "ip": "192.0.2.10", "port": 515, "logLevel": "INFO"}})");
    EXPECT_EQ(get_syslog_configuration(&conf), 0);
    EXPECT_EQ(conf.port, 515);
}

TEST(KitcoreLogs, ArchivesJoinTheProgramsLogsOldestFirst)
{
    TempBoardRoot board;
    const auto now = fs::file_time_type::clock::now();
    const struct {
        const char *name;
        const char *text;
        int ageSeconds;
    } files[] = {{"log4cplus_periphd.log", "newest\n", 0},
                 {"log4cplus_periphd.log.2", "oldest\n", 200},
                 {"log4cplus_periphd.log.1", "middle\n", 100},
                 {"log4cplus_periphd.log.lock", "lock\n", 300},
                 {"log4cplus_periphdx.log", "other program\n", 300}};
    for (const auto &f : files) {
        board.writeFile(std::string(KITCORE_LOGS_DIR) + f.name, f.text);
        fs::last_write_time(board.path(std::string(KITCORE_LOGS_DIR) + f.name),
                            now - std::chrono::seconds(f.ageSeconds));
    }
    board.writeFile("/data/.keep", "");
    std::string plain = "/data/out.log";
    ASSERT_EQ(logs_concat_and_archive(plain, "periphd", 0), 0);
    EXPECT_EQ(plain, "/data/out.log");
    EXPECT_EQ(readFile(board.path(plain)), "oldest\nmiddle\nnewest\n");

    std::string packed = "/data/out.log";
    ASSERT_EQ(logs_concat_and_archive(packed, "periphd", 1), 0);
    EXPECT_EQ(packed, "/data/out.log.gz");
    EXPECT_EQ(commandOutput("gunzip -c " + board.path(packed)), "oldest\nmiddle\nnewest\n");
    std::string none = "/data/none.log";
    ASSERT_EQ(logs_concat_and_archive(none, "seriald", 1), 0);
    EXPECT_EQ(none, "/data/none.log.gz");
    EXPECT_TRUE(fs::exists(board.path(none)));
    EXPECT_EQ(commandOutput("gunzip -c " + board.path(none)), "");

    std::string encoded = "/data/out.log.gz";
    EXPECT_EQ(base64_enc_log_file(encoded), 0);
    EXPECT_EQ(encoded, "/data/out.log.gz.b64");
    EXPECT_EQ(readFile(board.path(encoded)), commandOutput("base64 " + board.path("/data/out.log.gz")));
    std::string missing = "/data/missing";
    EXPECT_NE(base64_enc_log_file(missing), 0);
    EXPECT_EQ(missing, "/data/missing.b64");

    installScript(board, "/data/vtl/scripts/aggregate-logs", 0);
    fs::create_directories(board.path("/tmp"));
    EXPECT_EQ(logs_history_concat_and_archive("/tmp/history name.tar"), 0);
    // One argument, a board path like every path of a command on a simulated board.
    EXPECT_EQ(readFile(board.path("/data/vtl/scripts/aggregate-logs.calls")),
              "args: " + board.path("/tmp/history name.tar") + "\n");
    installScript(board, "/data/vtl/scripts/aggregate-logs", 2);
    EXPECT_EQ(logs_history_concat_and_archive("x.tar"), 1);
}

// A board whose shared area holds the panel serial number.
class LogKey : public ::testing::Test {
  protected:
    void SetUp() override
    {
        db_cleanup();
        makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
    }
    void TearDown() override { db_cleanup(); }
    std::string key()
    {
        std::string k;
        EXPECT_EQ(generate_log_key(k), 0);
        return k;
    }
    TempBoardRoot board;
    shared_memory_s *shm = nullptr;
};

TEST_F(LogKey, SameEverywhereNeverShownAndEncryptsBothWays)
{
    shm->panelParameters.panel_config_serialNumber = 0x1A2B3C4C; // even
    board::RecordingCommands commands;
    std::string first;
    vtllog::Capture log;
    {
        board::ScopedCommands noCommands(commands);
        first = key();
        EXPECT_EQ(key(), first);
    }
    ASSERT_EQ(first.size(), 16u);
    // 439041147^65537 mod 10^16: its squares overflow 64 bits on the way.
    EXPECT_EQ(first, "5430798948056187");
    EXPECT_TRUE(commands.calls().empty()); // computed here: on no command line
    EXPECT_TRUE(log.noneContains(first));

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        std::string k;
        generate_log_key(k);
        (void)!write(fds[1], k.data(), k.size());
        _exit(0);
    }
    close(fds[1]);
    char fromChild[32] = {};
    EXPECT_EQ(read(fds[0], fromChild, sizeof fromChild), 16);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(std::string(fromChild), first);

    shm->panelParameters.panel_config_serialNumber = 0x1A2B3C4C + 0x2F; // the odd number it was made into
    EXPECT_EQ(key(), first);
    shm->panelParameters.panel_config_serialNumber = 0x1001; // odd: used as it is
    board.writeFile(KITCORE_LOG_KEY_EXPONENT_PATH, "log_key_exponent=3\n");
    ASSERT_EQ(chmod(board.path(KITCORE_LOG_KEY_EXPONENT_PATH).c_str(), 0600), 0);
    EXPECT_EQ(key(), "0000068769820673"); // 4097^3
    EXPECT_FALSE(generate_calc_log_key_command().empty());

    const std::string original(5000, 'L');
    board.writeFile("/data/logs.tar.gz", original);
    std::string path = "/data/logs.tar.gz";
    EXPECT_EQ(encrypt_log_file(path, key()), 0);
    EXPECT_EQ(path, "/data/logs.tar.gz.enc");
    const std::string k = key();
    ASSERT_EQ(
        vtlutils_crypt_aes128ecb(path.c_str(), "/data/back", reinterpret_cast<const unsigned char *>(k.data()), 0), 0);
    EXPECT_EQ(readFile(board.path("/data/back")), original);

    board.writeFile("/data/clip.mp4", "clip bytes");
    EXPECT_EQ(encrypt_video_file("/data/clip.mp4", "/data/clip.enc"), 0);
    EXPECT_NE(readFile(board.path("/data/clip.enc")), "clip bytes");
    EXPECT_EQ(decrypt_video_file("/data/clip.enc", "/data/clip.out"), 0);
    EXPECT_EQ(readFile(board.path("/data/clip.out")), "clip bytes");

    board.writeFile(KITCORE_LOG_KEY_ADDEND_PATH, "log_key_addend=2\n"); // even: refused
    ASSERT_EQ(chmod(board.path(KITCORE_LOG_KEY_ADDEND_PATH).c_str(), 0600), 0);
    std::string refused;
    EXPECT_EQ(generate_log_key(refused), 2);
}

TEST_F(LogKey, EveryOutputIsMadeAnewNeverThroughALinkAtItsName)
{
    // Another user's links at the names the log steps write, each to a
    // canary: the canaries stay, the steps still work.
    board.writeFile("/customapps/logs/log4cplus_system.log", "system log lines\n");
    board.writeFile("/tmp/.keep", "");
    installScript(board, "/data/vtl/scripts/aggregate-logs", 0);
    board.writeFile("/data/vtl/scripts/aggregate-logs", "#!/bin/sh\necho 'history lines' > \"$1\"\n");
    const std::string k = key();
    const struct {
        const char *link; // the name the step writes
        std::function<int()> step;
        const char *expected; // what the step leaves at the name (empty: not checked)
    } cases[] = {
        {"/tmp/log4cplus.log.gz",
         [] {
             std::string name = "/tmp/log4cplus.log";
             return logs_concat_and_archive(name, "system", 1);
         },
         ""},
        {"/tmp/plain.log",
         [] {
             std::string name = "/tmp/plain.log";
             return logs_concat_and_archive(name, "system", 0);
         },
         "system log lines\n"},
        {"/tmp/log4cplus.log", [] { return logs_history_concat_and_archive("/tmp/log4cplus.log"); }, "history lines\n"},
        {"/tmp/log4cplus.log.enc",
         [&] {
             std::string name = "/tmp/log4cplus.log";
             return encrypt_log_file(name, k);
         },
         ""},
        {"/tmp/log4cplus.log.b64",
         [] {
             std::string name = "/tmp/log4cplus.log";
             return base64_enc_log_file(name);
         },
         "aGlzdG9yeSBsaW5lcwo=\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        board.writeFile("/data/vtl/etc/canary.txt", "canary");
        fs::remove(board.path(c.link));
        fs::create_symlink(board.path("/data/vtl/etc/canary.txt"), board.path(c.link));
        EXPECT_EQ(c.step(), 0);
        EXPECT_EQ(readFile(board.path("/data/vtl/etc/canary.txt")), "canary");
        EXPECT_FALSE(fs::is_symlink(board.path(c.link)));
        if (*c.expected != '\0') {
            EXPECT_EQ(readFile(board.path(c.link)), c.expected);
        }
    }
    EXPECT_EQ(commandOutput("gunzip -c " + board.path("/tmp/log4cplus.log.gz")), "system log lines\n");
    std::string back = "/tmp/back";
    ASSERT_EQ(vtlutils_crypt_aes128ecb("/tmp/log4cplus.log.enc", back.c_str(),
                                       reinterpret_cast<const unsigned char *>(k.data()), 0),
              0);
    EXPECT_EQ(readFile(board.path(back)), "history lines\n");
}

TEST(LogKeyWithoutArea, NoKeyAndTheTargetIsLeftAlone)
{
    TempBoardRoot board;
    board.writeFile("/data/clip.mp4", "clip bytes");
    board.writeFile("/data/clip.enc", "previous");
    std::string key;
    EXPECT_EQ(generate_log_key(key), 2);
    EXPECT_TRUE(generate_calc_log_key_command().empty());
    EXPECT_EQ(encrypt_video_file("/data/clip.mp4", "/data/clip.enc"), 1);
    EXPECT_EQ(readFile(board.path("/data/clip.enc")), "previous");
}

} // namespace
