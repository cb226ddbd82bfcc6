// The packet-capture logger with fake tcpdump scripts under the board root
// and a PATH of the test's own: no tcpdump of the machine ever runs.
#include "TcpDumpLog.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "kitcore.h"
#include "vtllog_capture.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace paneltest;
using namespace std::chrono_literals;

namespace {

// A tcpdump that answers --version, appends its arguments (one per line and
// a closing "--") to "<itself>.argv", prints two records and waits.
std::string fakeTcpdump(const std::string &version)
{
    // The version probe leaves before anything is recorded, so it never counts as a run. The
    // closing "--" is written after the last argument, which lets runs() tell a finished list from
    // one still being written. The exec puts sleep in the shell's place under the same pid, so
    // ending that pid leaves no child behind.
    return "#!/bin/sh\n"
           "if [ \"$1\" = \"--version\" ]; then echo \"tcpdump version " +
           version +
           "\"; echo \"libpcap version 1.10.3\"; exit 0; fi\n"
           "for word in \"$@\"; do printf '%s\\n' \"$word\"; done >> \"$0.argv\"\n"
           "echo -- >> \"$0.argv\"\n"
           "echo 'IP 10.0.0.1 > 10.0.0.2: first'\n"
           "printf '\\tcontinued one\\n\\tcontinued two\\n'\n"
           "echo 'IP 10.0.0.3 > 10.0.0.4: second'\n"
           "exec sleep 600\n";
}

// The logger is a singleton that outlives each test, while the board root, the log capture and the
// changed PATH belong to one test. Every test writes its scripts and configuration before Start(),
// then polls for effects, because the work happens on another thread and in a child process.
class TcpDumpLogTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A std::string cannot be built from a null pointer, so an unset PATH is kept as empty
        // text. The copy is needed because setenv may invalidate what getenv returned.
        savedPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        // Only the test's own folder of programs (and sh, sleep).
        const std::string own = board_.path("/path-bin");
        // The test's folder comes first, so a fake installed there is found before a program of
        // the same name further on.
        setenv("PATH", (own + ":/usr/bin:/bin").c_str(), 1);
        installScript("/path-bin/.keep", "");
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early with the logger still running. Stopping it here ends
        // it before board_ and capture_ are destroyed.
        TcpDumpLog::getInstance().Stop();
        setenv("PATH", savedPath_.c_str(), 1);
    }

    std::string installScript(const std::string &systemPath, const std::string &content)
    {
        const std::string path = board_.writeFile(systemPath, content);
        chmod(path.c_str(), 0755);
        return path;
    }
    void configure(const std::string &content, time_t modified = 0)
    {
        const std::string path = board_.writeFile(TCPDUMP_LOG_CONFIG_PATH, content);
        // The mode is set explicitly so the umask cannot decide it: the logger refuses a
        // configuration file that others may write.
        chmod(path.c_str(), 0644);
        if (modified != 0) {
            // The first entry is the access time, the second the modification time. Relative
            // AUTO_DISABLE values count from the latter.
            struct timespec times[2] = {{modified, 0}, {modified, 0}};
            utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
    }
    // The argument lists the fake at systemPath was started with.
    std::vector<std::vector<std::string>> runs(const std::string &systemPath) const
    {
        std::vector<std::vector<std::string>> out;
        const std::string file = board_.path(systemPath) + ".argv";
        // No file means that the fake has not recorded a run yet, so a polling caller gets an
        // empty list instead of a read error.
        if (access(file.c_str(), F_OK) != 0) {
            return out;
        }
        std::vector<std::string> current;
        for (const std::string &line : splitLines(readFile(file))) {
            // A list is added only at its closing mark: "-i", "any", "--" gives one run of two
            // words, and words without a mark after them are left out.
            if (line == "--") {
                out.push_back(current);
                current.clear();
            } else {
                current.push_back(line);
            }
        }
        return out;
    }
    static std::vector<std::string> splitLines(const std::string &text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        // Text after the last newline is dropped, so "a\nb" gives only "a" and a half-written line
        // is not taken for a whole one.
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
            lines.push_back(text.substr(start, nl - start));
        }
        return lines;
    }

    TempBoardRoot board_;
    vtllog::Capture capture_;
    std::string savedPath_;
};

TEST_F(TcpDumpLogTest, TheDefaultCommandFollowsTheVersionAndEachRecordIsLoggedWhole)
{
    const struct {
        const char *version;
        std::vector<std::string> args;
    } cases[] = {{"4.8.0", {"-t", "-nn", "-vv", "-i", "any", "--immediate-mode", "-l"}},
                 {"4.7.0", {"-t", "-nn", "-vv", "-i", "any", "-l"}}};
    TcpDumpLog &log = TcpDumpLog::getInstance();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        installScript("/customapps/bin/tcpdump", fakeTcpdump(c.version));
        // Without this the second case would find the first one's list too, and the wait for
        // exactly one run could not succeed.
        unlink((board_.path("/customapps/bin/tcpdump") + ".argv").c_str());
        configure("ENABLE = 1\n");
        ASSERT_TRUE(log.Start());
        ASSERT_TRUE(waitUntil([&] { return runs("/customapps/bin/tcpdump").size() == 1; }, 30s));
        EXPECT_EQ(runs("/customapps/bin/tcpdump")[0], c.args);
        // The capture keeps the lines of the earlier case: count this run's.
        const size_t run = static_cast<size_t>(&c - cases) + 1;
        // Lines that begin with a tab belong to the record before them and are logged with it in
        // one entry. The second record has no successor, since the fake then sleeps, so it must be
        // logged without waiting for another line.
        EXPECT_TRUE(waitUntil(
            [&] {
                return capture_.count("[TCPDUMP] IP 10.0.0.1 > 10.0.0.2: first\n\tcontinued one\n\tcontinued two") ==
                           run &&
                       capture_.count("[TCPDUMP] IP 10.0.0.3 > 10.0.0.4: second") == run;
            },
            30s));
        // The fake may print before the thread has stored its pid.
        EXPECT_TRUE(waitUntil([&] { return log.tcpdumpPid() > 0; }, 30s));
        // Kept before Stop(), which resets the stored pid to 0.
        const pid_t child = log.tcpdumpPid();
        ASSERT_GT(child, 0);
        EXPECT_TRUE(log.Stop());
        EXPECT_FALSE(log.isRunning());
        EXPECT_EQ(log.tcpdumpPid(), 0);
        // Signal 0 delivers nothing and only tests whether the pid exists. An ended but unreaped
        // child would still exist, so failure shows that it was waited for.
        EXPECT_NE(kill(child, 0), 0); // ended and reaped
    }
    EXPECT_TRUE(capture_.contains("[TCPDUMPLOG] WARNING: tcpdump 4.7.0 is an old version"));
}

TEST_F(TcpDumpLogTest, ShellCharactersReachTcpdumpAsWordsAndAChangedFileRestartsIt)
{
    installScript("/customapps/bin/tcpdump", fakeTcpdump("4.9.3"));
    // The file is dated a minute back so that the rewrite below gets a different modification time
    // even when it follows within the same second.
    configure("ENABLE = 1\nTCPDUMP_ARGS = -i any ; $(touch pwned) | cat\n", time(nullptr) - 60);
    TcpDumpLog &log = TcpDumpLog::getInstance();
    ASSERT_TRUE(log.Start());
    ASSERT_TRUE(waitUntil([&] { return runs("/customapps/bin/tcpdump").size() == 1; }, 30s));
    // The value is split at blanks only, so "$(touch pwned)" arrives as two words. Configured
    // arguments replace the default ones, but "--immediate-mode" and "-l" are still appended.
    EXPECT_EQ(runs("/customapps/bin/tcpdump")[0],
              (std::vector<std::string>{"-i", "any", ";", "$(touch", "pwned)", "|", "cat", "--immediate-mode", "-l"}));
    // A shell would have created the file in the working directory; the board root is checked as
    // well.
    EXPECT_NE(access("pwned", F_OK), 0);
    EXPECT_NE(access(board_.path("/pwned").c_str(), F_OK), 0);

    // No Start() follows: the running thread has to notice the new file and replace tcpdump by
    // itself.
    configure("ENABLE = 1\nTCPDUMP_ARGS = -i rmnet_data0\n");
    ASSERT_TRUE(waitUntil([&] { return runs("/customapps/bin/tcpdump").size() == 2; }, 30s));
    EXPECT_EQ(runs("/customapps/bin/tcpdump")[1],
              (std::vector<std::string>{"-i", "rmnet_data0", "--immediate-mode", "-l"}));
    EXPECT_TRUE(capture_.contains("[TCPDUMPLOG] INFO: Configuration file change has been detected"));

    // Disabled in the file: tcpdump and the thread end.
    configure("ENABLE = 0\n");
    EXPECT_TRUE(waitUntil([&] { return !log.isRunning() || log.tcpdumpPid() == 0; }, 30s));
    EXPECT_TRUE(waitUntil([&] { return capture_.contains("Exits the TcpDumpLog thread"); }, 30s));
}

TEST_F(TcpDumpLogTest, AutoDisableTimesAreAbsoluteOrRelativeToTheFileAndExpire)
{
    installScript("/customapps/bin/tcpdump", fakeTcpdump("4.9.3"));
    TcpDumpLog &log = TcpDumpLog::getInstance();
    // Three hours back puts "+2h" one hour in the past, while "+1d2h" (26 hours) still lies 23
    // hours ahead.
    const time_t fileTime = time(nullptr) - 3 * 3600;
    const auto local = [](time_t when) {
        struct tm t {};
        localtime_r(&when, &t);
        char text[64];
        strftime(text, sizeof text, "%d-%b-%Y %H:%M:%S", &t);
        return std::string(text);
    };

    configure("ENABLE = 1\nAUTO_DISABLE = +2h\n", fileTime);
    EXPECT_FALSE(log.Start());
    EXPECT_TRUE(capture_.contains("AUTO_DISABLE date/time has expired (" + local(fileTime + 7200) + " (" +
                                  local(fileTime) + " +2h)). TcpDumpLog will be disabled now"));
    EXPECT_TRUE(capture_.contains("[TCPDUMPLOG] INFO: TcpDumpLog is disabled"));

    configure("ENABLE = 1\nAUTO_DISABLE = +1d2h\n", fileTime);
    EXPECT_TRUE(log.Start());
    EXPECT_TRUE(capture_.contains("TcpDumpLog will be automatically disabled on " + local(fileTime + 26 * 3600) + " (" +
                                  local(fileTime) + " +1d2h)"));
    log.Stop();

    // An absolute date does not depend on the file's time, and without a time of day it means
    // midnight.
    configure("ENABLE = 1\nAUTO_DISABLE = 31.12.2030\n", fileTime);
    EXPECT_TRUE(log.Start());
    EXPECT_TRUE(capture_.contains("TcpDumpLog will be automatically disabled on 31-Dec-2030 00:00:00"));
    log.Stop();

    // In turn: no number, a number without a unit, an unknown unit, a nine-digit number, and a
    // word that is neither a date nor an offset.
    for (const char *invalid : {"+", "+5", "+1x", "+123456789s", "tomorrow"}) {
        SCOPED_TRACE(invalid);
        configure(std::string("ENABLE = 1\nAUTO_DISABLE = ") + invalid + "\n", fileTime);
        EXPECT_TRUE(log.Start()); // enabled, without an automatic end
        EXPECT_TRUE(capture_.contains(
            std::string("Invalid AUTO_DISABLE date/time in configuration file (AUTO_DISABLE = ") + invalid + ")"));
        log.Stop();
    }
}

TEST_F(TcpDumpLogTest, AnExecutableThatIsMissingOrOutsideItsFolderFallsBackOnceThenDisables)
{
    installScript("/path-bin/tcpdump", fakeTcpdump("4.9.3"));
    TcpDumpLog &log = TcpDumpLog::getInstance();
    // The first path does not exist. The second is a working executable, so only its folder can be
    // the reason to refuse it.
    for (const char *path : {"/customapps/bin/none", "/tmp/tcpdump"}) {
        SCOPED_TRACE(path);
        installScript("/tmp/tcpdump", fakeTcpdump("4.9.3")); // never run: outside the allowed folder
        configure(std::string("ENABLE = 1\nTCPDUMP_PATH = ") + path + "\n");
        ASSERT_TRUE(log.Start());
        EXPECT_TRUE(capture_.contains(std::string("Missing or incorrect executable (") + path + ")?"));
        EXPECT_TRUE(waitUntil([&] { return !runs("/path-bin/tcpdump").empty(); }, 30s));
        log.Stop();
        // Removed after Stop(), so the next pass waits for a run of its own and not for this one's
        // list.
        unlink((board_.path("/path-bin/tcpdump") + ".argv").c_str());
    }
    EXPECT_TRUE(runs("/tmp/tcpdump").empty());

    // With the fallback gone as well, no version can be read and Start() itself fails.
    unlink(board_.path("/path-bin/tcpdump").c_str());
    configure("ENABLE = 1\nTCPDUMP_PATH = /customapps/bin/none\n");
    EXPECT_FALSE(log.Start());
    EXPECT_TRUE(capture_.contains(
        "Cannot get tcpdump version - missing or incorrect executable? TcpDumpLog will be disabled!"));
}

TEST_F(TcpDumpLogTest, NothingStartsInTheHaxEditionOrFromAFileOthersMayChange)
{
    installScript("/customapps/bin/tcpdump", fakeTcpdump("4.9.3"));
    configure("ENABLE = 1\n");
    TcpDumpLog &log = TcpDumpLog::getInstance();
    kitcore_testSetProductCodename(PRODUCT_CODENAME_HAX);
    EXPECT_FALSE(log.Start());
    // The codename is reset before the later checks, which would otherwise be refused for the
    // edition and prove nothing about the file.
    kitcore_testResetProductCodename();
    // The edition is checked before the configuration is read, so not even the loading line
    // appears.
    EXPECT_FALSE(capture_.contains("(Re)loading configuration"));

    chmod(board_.path(TCPDUMP_LOG_CONFIG_PATH).c_str(), 0666);
    EXPECT_FALSE(log.Start());
    EXPECT_TRUE(capture_.contains("[TCPDUMPLOG] ERROR: Unable to read file " TCPDUMP_LOG_CONFIG_PATH));
    // Covers both refusals above, as neither may have started the fake.
    EXPECT_TRUE(runs("/customapps/bin/tcpdump").empty());

    unlink(board_.path(TCPDUMP_LOG_CONFIG_PATH).c_str());
    EXPECT_FALSE(log.Start());
    EXPECT_TRUE(capture_.contains("Missing configuration file. TcpDumpLog will be fully disabled!"));
}

} // namespace
