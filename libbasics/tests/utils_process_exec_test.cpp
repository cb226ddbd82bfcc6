#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "vtllog_capture.h"
#include "vtlutils.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace paneltest;
using namespace std::chrono_literals;

namespace {

// Programs are small scripts on a test board, named by their board paths: the
// command seam must resolve those under the root for them to run at all.
class ExecCmd : public ::testing::Test {
  protected:
    // Writes an executable script at a board path; returns the board path.
    // The script finds the board's files under $B.
    std::string script(const std::string &name, const std::string &body)
    {
        std::string systemPath = "/data/vtl/scripts/" + name;
        std::string real = board.writeFile(systemPath, "#!/bin/sh\nB='" + board.root() + "'\n" + body);
        chmod(real.c_str(), 0755);
        return systemPath;
    }

    // The pid a script wrote into its board file (it writes $$ before it
    // execs, so this is the program exec_cmd started).
    pid_t pidFrom(const std::string &systemPath)
    {
        std::string text;
        waitUntil([&] { return !(text = readFile(board.path(systemPath))).empty(); }, 30s);
        return text.empty() ? -1 : static_cast<pid_t>(std::stoi(text));
    }

    // Gone for good: not running and not left as a zombie.
    static bool reaped(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

    TempBoardRoot board;
    vtllog::Capture capture;
};

TEST_F(ExecCmd, EndTextHandsBackItsChunkAndEndsTheProgram)
{
    std::string cmd = script("ready.sh", "echo $$ > $B/data/vtl/ready.pid\n"
                                         "echo 'starting'\n"
                                         "sleep 0.1\n"
                                         "echo \"$1 READY $2\"\n"
                                         "exec sleep 30\n");
    char out[EXEC_CMD_OUTPUT_SIZE];
    memset(out, 'x', sizeof out);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exec_cmd((cmd + " modem up").c_str(), 10, "READY", out), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 9s) << "the end text ended it, not the 10 s limit";
    EXPECT_NE(strstr(out, "modem READY up\n"), nullptr) << out;
    EXPECT_EQ(out[sizeof out - 1], '\0');
    EXPECT_TRUE(capture.contains("End string detected"));
    EXPECT_TRUE(capture.contains("exec_cmd() ret value: 1"));
    // The script was still running (sleep 30): terminated and reaped.
    pid_t pid = pidFrom("/data/vtl/ready.pid");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(reaped(pid));
}

TEST_F(ExecCmd, EndOfOutputWithoutTheEndTextGivesZeroAndAnEmptyOutput)
{
    struct Case {
        const char *body;
        const char *endText;
    } const cases[] = {
        {"exit 0\n", "DONE"},              // silent exit
        {"echo 'almost DON'\n", "DONE"},   // output without the end text
        {"echo 'DONE'\nexit 3\n", nullptr} // no end text to look for
    };
    for (const Case &c : cases) {
        std::string cmd = script("quiet.sh", std::string("echo $$ > $B/data/vtl/quiet.pid\n") + c.body);
        char out[EXEC_CMD_OUTPUT_SIZE];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(exec_cmd(cmd.c_str(), 5, c.endText, out), 0) << c.body;
        EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '\0')) << c.body;
        pid_t pid = pidFrom("/data/vtl/quiet.pid");
        EXPECT_TRUE(pid > 0 && reaped(pid)) << c.body;
        std::filesystem::remove(board.path("/data/vtl/quiet.pid"));
    }
}

TEST_F(ExecCmd, TimeOutTerminatesAndReapsTheProgram)
{
    struct Case {
        const char *name;
        const char *body;
    } const cases[] = {
        {"silent", "exec sleep 30\n"},
        // Keeps printing without the end text: the budget covers the whole run.
        {"chatty", "while :; do echo tick; sleep 0.05; done\n"},
        // Ignores SIGTERM: killed after a short grace rather than waited for.
        {"stubborn", "trap '' TERM\nexec sleep 30\n"},
    };
    for (const Case &c : cases) {
        std::string pidFile = std::string("/data/vtl/") + c.name + ".pid";
        std::string cmd = script(std::string(c.name) + ".sh", "echo $$ > $B" + pidFile + "\n" + c.body);
        char out[EXEC_CMD_OUTPUT_SIZE];
        memset(out, 'x', sizeof out);
        capture.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(exec_cmd(cmd.c_str(), 1, "NEVER", out), -1) << c.name;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 900ms) << c.name;
        EXPECT_LT(took, 15s) << c.name << ": ended at the limit, not by the program";
        EXPECT_EQ(out[0], '\0') << c.name;
        EXPECT_TRUE(capture.contains("probing timed out")) << c.name;
        pid_t pid = pidFrom(pidFile);
        EXPECT_TRUE(pid > 0 && reaped(pid)) << c.name;
    }
}

TEST_F(ExecCmd, CommandLimits)
{
    // The mark is made before the output that ends the wait, so it can never
    // appear after the next case has removed it.
    std::string cmd = script("args.sh", "touch $B/data/vtl/ran\necho \"ARGS=$#\"\n");
    auto withArgs = [&](int n) {
        std::string text = cmd;
        for (int i = 0; i < n; ++i) {
            text += " a" + std::to_string(i);
        }
        return text;
    };
    // Blanks of any run length separate words; one long word pads to a length.
    auto ofLength = [&](size_t length) {
        std::string text = cmd + " \t ";
        return text + std::string(length - text.size(), 'p');
    };
    struct Case {
        std::string command;
        const char *endText;
        int expected;
        const char *logLine;
    } const cases[] = {
        {withArgs(17), "ARGS=17", 1, "command[17]: a16"}, // 18 words
        {withArgs(18), "ARGS=18", -2, "Too many parameters in command, max value is 20"},
        {ofLength(511), "ARGS=1", 1, "Executing command with timeout 5"},
        {ofLength(512), "ARGS=1", -2, "Command execution is too long"},
        {"", "ARGS", -2, "given command is empty"},
        {" \t ", "ARGS", -2, "given command is empty"},
        {"/data/vtl/scripts/missing arg", "ARGS", -2, "Error popen2, returned -1, errno(2)"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(board.path("/data/vtl/ran"));
        capture.clear();
        char out[EXEC_CMD_OUTPUT_SIZE];
        std::strcpy(out, "stale output of an earlier run");
        EXPECT_EQ(exec_cmd(c.command.c_str(), 5, c.endText, out), c.expected) << c.command;
        EXPECT_TRUE(capture.contains(c.logLine)) << c.command;
        if (c.expected < 0) {
            EXPECT_STREQ(out, "") << c.command;
        }
        if (c.expected < 0) {
            EXPECT_FALSE(std::filesystem::exists(board.path("/data/vtl/ran"))) << c.command;
        }
    }
    EXPECT_EQ(exec_cmd(nullptr, 5, "x", nullptr), -2);
}

TEST(Popen2, PipesBothWaysAndReportsAProgramThatCannotStart)
{
    TempBoardRoot board; // the programs run as a simulated board's
    const char *const cat[] = {"cat", nullptr};
    int in = -1;
    int out = -1;
    int error = 0;
    pid_t pid = popen2(cat, &in, &out, &error);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(write(in, "ping\n", 5), 5);
    close(in);
    char buffer[16] = {};
    size_t got = 0;
    ssize_t n;
    while (got < sizeof buffer - 1 && (n = read(out, buffer + got, sizeof buffer - 1 - got)) > 0) {
        got += static_cast<size_t>(n);
    }
    close(out);
    EXPECT_STREQ(buffer, "ping\n");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The descriptors handed back do not leak into later programs.
    pid = popen2(cat, &in, &out, nullptr);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(fcntl(in, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(fcntl(out, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    close(in);
    close(out);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    const char *const missing[] = {"panel-no-such-program", nullptr};
    in = out = -1;
    EXPECT_LT(popen2(missing, &in, &out, &error), 0);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(in, -1);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(popen2(nullptr, nullptr, nullptr, &error), -1);
    EXPECT_EQ(error, EINVAL);
}

TEST(FindProcessId, FindsAHelperByTheNameItWasStartedWith)
{
    TempBoardRoot board;
    // A copy of sleep under a name no other process has, started by its
    // board path: that path is its first command-line word.
    std::string name = "/data/vtl/bin/panel-helper-" + std::to_string(getpid());
    std::string real = board.path(name);
    std::filesystem::create_directories(std::filesystem::path(real).parent_path());
    std::filesystem::copy_file("/bin/sleep", real);
    const char *const argv[] = {name.c_str(), "30", nullptr};
    pid_t pid = popen2(argv, nullptr, nullptr, nullptr);
    ASSERT_GT(pid, 0);

    // The child may not have reached its exec yet: until then it shows our
    // own command line.
    EXPECT_TRUE(paneltest::waitUntil([&] { return vtlutils_findProcessId(name.c_str()) == pid; }));
    EXPECT_EQ(vtlutils_findProcessId(real.c_str()), -1); // not how it was started
    EXPECT_EQ(vtlutils_findProcessId(std::filesystem::path(name).filename().c_str()), -1);
    EXPECT_EQ(vtlutils_findProcessId((name + "x").c_str()), -1);
    EXPECT_EQ(vtlutils_findProcessId(nullptr), -1);
    EXPECT_EQ(vtlutils_findProcessId(""), -1);

    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    EXPECT_EQ(vtlutils_findProcessId(name.c_str()), -1);
}

} // namespace
