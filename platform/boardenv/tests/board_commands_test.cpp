/*
 * Checks what happens to a command given as shell text, as a stream or as an argument vector. On a
 * simulated board, commands that would act on the machine become journal entries, while others run
 * with board paths moved under the root and without capabilities. With no root, text goes
 * unchanged to a MachineOps table, which Tripwires replaces here, and RecordingCommands replaces
 * execution altogether with scripted answers. The fixture tests combine three kinds of evidence:
 * the journal, the marks left in guard/ran and a Tripwires total of zero.
 */
#include "BoardUser.h"
#include "board_commands.h"
#include "board_root_fixture.h"
#include "board_seams.h"
#include "board_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using board::JournalEntry;
using board::detail::Route;
using boardtest::SimulatedBoard;
using boardtest::Tripwires;

// Routes are listed in the order their commands stand in the text; an empty list means the text is
// run, not routed.
struct RouteCase {
    const char *command;
    std::vector<Route> routes;
};

// A name counts only where a command can stand, so "echo reboot" and "rebooter" yield nothing,
// while a path, busybox, a leading assignment or the text after sh -c is looked through. Options
// decide the rest: date is routed when it sets the time, by -s, --set or a bare digit operand, but
// not when it prints or formats one.
TEST(BoardCommandReader, FindsTheCommandsThatActOnTheMachine)
{
    const std::vector<RouteCase> cases = {
        {"sync; reboot", {Route::Reboot}},
        {"sync && reboot", {Route::Reboot}},
        {"reboot -idf", {Route::Reboot}},
        {"/sbin/reboot", {Route::Reboot}},
        {"  busybox reboot", {Route::Reboot}},
        {"sh -c 'sync; /sbin/reboot -f' > /dev/null 2>&1", {Route::Reboot}},
        {"poweroff", {Route::Reboot}},
        {"shutdown -r now", {Route::Reboot}},
        {"init 6", {Route::Reboot}},
        {"date -s '2024-01-01 10:00:00'", {Route::SetClock}},
        {"date --set=\"2024-01-01\"", {Route::SetClock}},
        {"date -u -s 2024.01.01-10:00", {Route::SetClock}},
        {"date 010112002024", {Route::SetClock}},
        {"hwclock -s", {Route::SetClock}},
        {"hwclock --hctosys", {Route::SetClock}},
        {"hwclock -w -u", {Route::SetClock}},
        {"dmesg -c", {Route::KlogClear}},
        {"dmesg -C", {Route::KlogClear}},
        {"dmesg --clear >/dev/null", {Route::KlogClear}},
        {"rmmod gpio_keys > /dev/null", {Route::Module}},
        {"insmod /data/gpio-keys tgpios=4 pull_arr=1", {Route::Module}},
        {"X=1 dmesg -c | grep usb; sync; reboot", {Route::KlogClear, Route::Reboot}},
        // Run as they are.
        {"date", {}},
        {"date +%s", {}},
        {"date -d @1700000000 '+%Y-%m-%d'", {}},
        {"date -Iseconds", {}},
        {"hwclock -r", {}},
        {"dmesg", {}},
        {"dmesg | grep -c usb", {}},
        {"echo reboot", {}},
        {"echo 'sync; reboot' > /tmp/x", {}},
        {"rebooter", {}},
        {"/customapps/bin/ffmpeg -i /tmp/a.h264 /tmp/a.mp4", {}},
        {"# reboot", {}},
    };
    for (const RouteCase &c : cases) {
        EXPECT_EQ(board::detail::commandRoutes(c.command), c.routes) << c.command;
    }
    // The vector is already split into words, yet the argument after sh -c is still read as shell
    // text. To echo, "reboot" is plain data.
    EXPECT_EQ(board::detail::argvRoutes({"/sbin/reboot", "-f"}), std::vector<Route>{Route::Reboot});
    EXPECT_EQ(board::detail::argvRoutes({"/bin/sh", "-c", "hwclock --systohc"}), std::vector<Route>{Route::SetClock});
    EXPECT_TRUE(board::detail::argvRoutes({"/bin/echo", "reboot"}).empty());
}

TEST(BoardCommandReader, PutsTheRootBeforeBoardPathsOnly)
{
    const std::string root = "/tmp/b7";
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"/customapps/bin/ffmpeg -i /tmp/in.h264 -y /data/out.mp4",
         "/tmp/b7/customapps/bin/ffmpeg -i /tmp/b7/tmp/in.h264 -y /tmp/b7/data/out.mp4"},
        {"/bin/base64 /data/vtl/log>/data/vtl/log.b64 2>/dev/null",
         "/bin/base64 /tmp/b7/data/vtl/log>/tmp/b7/data/vtl/log.b64 2>/dev/null"},
        {"FOO=/var/run/x sh -c '/data/vtl/scripts/chsevr.sh 1'",
         "FOO=/tmp/b7/var/run/x sh -c '/tmp/b7/data/vtl/scripts/chsevr.sh 1'"},
        {"/etc/init.d/sdaemon-telit.rc start;ls /cache", "/tmp/b7/etc/init.d/sdaemon-telit.rc start;ls /tmp/b7/cache"},
        {"cat /proc/cmdline /dev/null /usr/bin/x /sbin/y", "cat /proc/cmdline /dev/null /usr/bin/x /sbin/y"},
        {"/tmp/b7/data/x /tmp/b7", "/tmp/b7/data/x /tmp/b7"}, // already resolved
        {"/database/x /datax http://host/data/x a/data/b", "/database/x /datax http://host/data/x a/data/b"},
    };
    std::string out;
    for (const auto &c : cases) {
        // The same string serves all cases without being cleared, so each call has to replace its
        // contents, not append.
        ASSERT_TRUE(board::detail::rewriteBoardPaths(c.first, root, out)) << c.first;
        EXPECT_EQ(out, c.second) << c.first;
    }
    // A root the shell would read differently is never put into a command.
    EXPECT_FALSE(board::detail::rewriteBoardPaths("ls /data", "/tmp/my board", out));
    EXPECT_FALSE(board::detail::rewriteBoardPaths("ls /data", "/tmp/x;reboot", out));
    // An unusable root matters only if it would be inserted: this text holds no board path, so the
    // call succeeds and copies it unchanged.
    EXPECT_TRUE(board::detail::rewriteBoardPaths("ls /usr", "/tmp/my board", out));
    EXPECT_EQ(out, "ls /usr");
}

// Commands of a simulated board. PATH starts with a folder of stand-ins that
// leave a mark, so a routed command that was run anyway shows.
class SimulatedCommands : public SimulatedBoard {
  protected:
    void SetUp() override
    {
        SimulatedBoard::SetUp();
        for (const char *tool : {"reboot", "poweroff", "date", "hwclock", "dmesg", "rmmod", "insmod"}) {
            writeFile(std::string("/guard/") + tool, "#!/bin/sh\necho \"$0 $*\" >> \"$PANEL_BOARD_ROOT/guard/ran\"\n",
                      true);
        }
        const char *path = std::getenv("PATH");
        path_.emplace("PATH", boardenv::path("/guard") + ":" + (path ? path : ""));
    }
    void TearDown() override
    {
        // Dropped before the base class tears down, the reverse of SetUp, because PATH points into
        // the simulated root.
        path_.reset();
        SimulatedBoard::TearDown();
    }
    std::string ran() { return readFile("/guard/ran"); }

  private:
    std::optional<paneltest::ScopedEnv> path_;
};

// A routed command must look successful to its caller whichever function was used: status 0 from
// board_system, a stream that ends at once from board_popen, and a child that can be waited for
// from board_spawn.
TEST_F(SimulatedCommands, MachineCommandsGoToTheSeams)
{
    EXPECT_EQ(board_system("sync; reboot"), 0);
    EXPECT_EQ(board_system("date -s '2030-01-01 00:00'"), 0);
    EXPECT_EQ(board_system("dmesg -c > /dev/null"), 0);
    EXPECT_EQ(board_system("rmmod gpio_keys > /dev/null"), 0);
    FILE *p = board_popen("reboot -idf", "r");
    ASSERT_NE(p, nullptr);
    char line[16];
    EXPECT_EQ(fgets(line, sizeof line, p), nullptr);
    EXPECT_EQ(board_pclose(p), 0);
    char *const argv[] = {const_cast<char *>("hwclock"), const_cast<char *>("-s"), nullptr};
    pid_t child = board_spawn("hwclock", argv, -1, -1, -1);
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);

    EXPECT_EQ(ran(), "");
    EXPECT_EQ(Tripwires::total(), 0);
    // Entries keep the order of the calls. Shell texts are journalled whole, the spawned vector is
    // joined with spaces to "hwclock -s", and klog-clear carries no text.
    std::vector<JournalEntry> expected = {{"reboot", "sync; reboot"}, {"set-clock", "date -s '2030-01-01 00:00'"},
                                          {"klog-clear", ""},         {"module", "rmmod gpio_keys > /dev/null"},
                                          {"reboot", "reboot -idf"},  {"set-clock", "hwclock -s"}};
    EXPECT_EQ(board::journal(), expected);
    // The journal is also a file under the root, with kind and text separated by a tab; position 0
    // shows that the first call opens it.
    EXPECT_EQ(readFile(board::kJournalPath).find("reboot\tsync; reboot\n"), 0u);
}

TEST_F(SimulatedCommands, BoardScriptsRunUnderTheRoot)
{
    // The script's own paths are its business: it is given the root in PANEL_BOARD_ROOT.
    writeFile("/data/vtl/scripts/chsevr.sh",
              "#!/bin/sh\n"
              "echo \"$*\" >> \"$PANEL_BOARD_ROOT/data/vtl/chsevr.args\"\n"
              "echo \"ok:$1\"\n"
              "[ \"$1\" = fail ] && exit 3\n"
              "exit 0\n",
              true);

    // Arguments are rewritten as well as the program, so the script receives /tmp/two with the
    // root in front, while /dev/null is left as it is.
    EXPECT_EQ(board_system("/data/vtl/scripts/chsevr.sh one /tmp/two > /dev/null"), 0);
    int status = board_system("/data/vtl/scripts/chsevr.sh fail >/dev/null");
    // board_system returns a wait status, not an exit code: the script's exit 3 has to be unpacked
    // with WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);

    FILE *p = board_popen("/data/vtl/scripts/chsevr.sh hello", "r");
    ASSERT_NE(p, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    EXPECT_STREQ(line, "ok:hello\n");
    EXPECT_EQ(board_pclose(p), 0);
    EXPECT_EQ(readFile("/data/vtl/chsevr.args"), "one " + root_ + "/tmp/two\nfail\nhello\n");

    // A write stream, its redirection resolved under the root too.
    mkdir(boardenv::path("/tmp").c_str(), 0755);
    p = board_popen("cat > /tmp/fed.txt", "w");
    ASSERT_NE(p, nullptr);
    fputs("fed through the pipe\n", p);
    // Closing ends cat's input and waits for it to exit, so the file is complete before it is read
    // back.
    EXPECT_EQ(board_pclose(p), 0);
    EXPECT_EQ(readFile("/tmp/fed.txt"), "fed through the pipe\n");
    EXPECT_EQ(ran(), "");
}

TEST_F(SimulatedCommands, SpawnRunsTheBoardToolWithRedirectedOutput)
{
    // Writes one line to each output stream, so the result file shows that both were redirected,
    // and exits with a code of its own to be told from a failed start.
    writeFile("/customapps/bin/ffmpeg", "#!/bin/sh\necho \"ffmpeg $*\"\necho oops >&2\nexit 4\n", true);
    std::string outFile = root_ + "/spawn.out";
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    char *const argv[] = {const_cast<char *>("ffmpeg"), const_cast<char *>("-i"), const_cast<char *>("/tmp/in.h264"),
                          const_cast<char *>("out=/data/out.mp4"), nullptr};
    pid_t child = board_spawn("/customapps/bin/ffmpeg", argv, -1, fd, fd);
    // The child holds its own copy of the descriptor, so the parent's can go as soon as the spawn
    // returns.
    close(fd);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    // Paths are rewritten in each argument, even behind "out=", whereas argv[0] and "-i" pass
    // through unchanged.
    EXPECT_EQ(readFile("/spawn.out"), "ffmpeg -i " + root_ + "/tmp/in.h264 out=" + root_ + "/data/out.mp4\noops\n");

    char *const missing[] = {const_cast<char *>("nothing"), nullptr};
    // A program that cannot be started is reported to the caller as -1, with no child to wait for.
    // A null program gets the same answer.
    EXPECT_EQ(board_spawn("/customapps/bin/nothing", missing, -1, -1, -1), -1);
    EXPECT_EQ(board_spawn(nullptr, missing, -1, -1, -1), -1);
}

// The command reader knows the forms the panel uses; whatever else a text
// does, its programs run without any capability (reboot, clock, modules,
// kernel log, network, mounts among them) and with the SysRq trigger leading
// nowhere. The stand-ins on PATH record what they were given.
TEST_F(SimulatedCommands, TextsTheReaderDoesNotKnowRunWithoutTheMachinesCapabilities)
{
    for (const char *tool : {"reboot", "systemctl", "timedatectl", "ip", "modprobe"}) {
        // Each run appends exactly four lines, the unit in which they are read back below. The
        // fallback "absent" keeps that count on a machine without the trigger.
        writeFile(std::string("/guard/") + tool,
                  "#!/bin/sh\n"
                  "{ echo \"$(basename \"$0\") $*\"; grep CapBnd /proc/self/status;\n"
                  "  grep CapEff /proc/self/status; { stat -L -c %F /proc/sysrq-trigger 2>/dev/null || echo absent; }; } >> \"$PANEL_BOARD_ROOT/guard/ran\"\n",
                  true);
    }
    const char *const texts[] = {
        "timeout 5 reboot",
        "$(echo reboot)",
        "systemctl reboot",
        "ip route add 10.99.0.0/24 dev lo",
        "timedatectl set-time '2030-01-01 00:00:00'",
        "eval modprobe dummy",
    };
    for (const char *text : texts) {
        board_system(text);
    }
    FILE *p = board_popen("timeout 5 reboot", "r");
    ASSERT_NE(p, nullptr);
    // Waits for the command to end, so its four lines are written before the marks are read.
    board_pclose(p);
    char *const argv[] = {const_cast<char *>("systemctl"), const_cast<char *>("reboot"), nullptr};
    const pid_t child = board_spawn("systemctl", argv, -1, -1, -1);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    // Each run: the tool's line, its bounding and effective sets, the trigger.
    std::istringstream lines(ran());
    std::string tool, bounding, effective, trigger;
    int runs = 0;
    while (std::getline(lines, tool) && std::getline(lines, bounding) && std::getline(lines, effective) &&
           std::getline(lines, trigger)) {
        ++runs;
        for (const std::string &set : {bounding, effective}) {
            // A line reads like "CapEff:", a tab and hex digits. The text after the colon is
            // parsed in base 16, where stoull skips the tab; 0 means that no capability is left.
            const uint64_t bits = std::stoull(set.substr(set.find(':') + 1), nullptr, 16);
            EXPECT_EQ(bits, 0u) << tool << ": " << set;
        }
        // The machine's trigger, where it has one, is /dev/null for them.
        if (geteuid() == 0) {
            EXPECT_TRUE(trigger == "character special file" || trigger == "absent") << tool << ": " << trigger;
        }
    }
    // Six texts, one stream and one spawn make eight. Without this count, an empty mark file would
    // pass the loop unnoticed.
    EXPECT_EQ(runs, 8) << ran();
    EXPECT_EQ(Tripwires::total(), 0);
}

// A board that runs as a user of its own keeps its commands off the rest of
// the machine, whatever their text: no path through another process's root,
// no signal to a process outside the board, no device of the machine. Only
// access is checked: nothing is written or read there.
TEST_F(SimulatedCommands, ACommandReachesNoProcessOutsideTheBoardNorADevice)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the board as a user of its own";
    }
    // Adding the process id gives test programs running at the same time different users, and the
    // sum still fits a 32-bit uid.
    const uid_t boardUser = 1600000000u + static_cast<uid_t>(getpid());
    ASSERT_EQ(std::system(("chown -R " + std::to_string(boardUser) + " " + root_).c_str()), 0);
    // Prints seven lines in a fixed order, which the indexes below rely on. The /dev listing is
    // folded into one line so that its length cannot shift the others, and kill -0 tests
    // permission without sending a signal.
    const std::string probe =
        "{ [ -e /proc/1/root/proc/sys/kernel/hostname ] && echo root-path || echo no-root-path;"
        "  [ -w /proc/sys/kernel/hostname ] && echo settings-writable || echo settings-read-only;"
        "  kill -0 1 2>/dev/null && echo signal || echo no-signal;"
        "  ls /dev | tr '\\n' ' '; echo;"
        "  { [ -e /dev/kmsg ] || [ -e /dev/mem ] || [ -e /dev/watchdog ]; } && echo device || echo no-device;"
        "  echo fine > /dev/null && echo null-works;"
        "  grep CapEff /proc/self/status; } > \"$PANEL_BOARD_ROOT/guard/ran\"";
    // Through board_system, board_spawn and board_popen.
    for (int way = 0; way < 3; ++way) {
        // Emptied for each pass so that an earlier result cannot satisfy the checks, then handed
        // to the board's user, who has to write it.
        writeFile("/guard/ran", "");
        ASSERT_EQ(std::system(("chown -R " + std::to_string(boardUser) + " " + root_ + "/guard").c_str()), 0);
        // The change of user happens in a child, so the test process stays root and can still run
        // chown for the next pass.
        const pid_t board = fork();
        ASSERT_GE(board, 0);
        if (board == 0) {
            // The board's program, as privileged as a test program's user
            // may be: its commands are confined all the same.
            if (paneltest::becomeBoardUser(boardUser, paneltest::kTestProgramCapabilities) != 0) {
                // The codes 90 to 93 tell the parent which step failed. _exit leaves at once,
                // without running the test program's exit handlers in the forked copy.
                _exit(90);
            }
            int status = -1;
            if (way == 0) {
                status = board_system(probe.c_str());
            } else if (way == 2) {
                FILE *stream = board_popen(probe.c_str(), "r");
                if (!stream) {
                    _exit(93);
                }
                status = board_pclose(stream);
            } else {
                char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                                      const_cast<char *>(probe.c_str()), nullptr};
                const pid_t child = board_spawn("/bin/sh", argv, -1, -1, -1);
                if (child <= 0 || waitpid(child, &status, 0) != child) {
                    _exit(91);
                }
            }
            // Status starts at -1, so a command that never ran ends as 92, just like one that
            // failed.
            _exit(status == 0 ? 0 : 92);
        }
        int status = -1;
        ASSERT_EQ(waitpid(board, &status, 0), board);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << ran();
        std::istringstream lines(ran());
        std::vector<std::string> got;
        for (std::string line; std::getline(lines, line);) {
            got.push_back(line);
        }
        ASSERT_EQ(got.size(), 7u) << ran();
        EXPECT_EQ(got[0], "no-root-path");
        EXPECT_EQ(got[1], "settings-read-only");
        EXPECT_EQ(got[2], "no-signal");
        EXPECT_EQ(got[4], "no-device") << got[3];
        EXPECT_EQ(got[5], "null-works");
        EXPECT_EQ(got[6], "CapEff:\t0000000000000000");
    }
    EXPECT_EQ(Tripwires::total(), 0);
}

// On the board itself (no root) a command reaches the machine as written,
// through the table that the tripwires stand in for here.
TEST(BoardCommands, OnTheBoardCommandsReachTheMachineUnchanged)
{
    // A simulated board would rewrite or route these commands before they reached the table, so
    // the test is meaningful only without a root.
    ASSERT_EQ(boardenv_isSimulated(), 0);
    Tripwires::reset();
    // The table is shared by the whole process; the previous one is kept and put back at the end.
    board::detail::MachineOps previous = board::detail::setMachineOps(Tripwires::ops());
    EXPECT_EQ(board_system("printf '%s' /data/vtl > /tmp/out"), 0);
    EXPECT_EQ(Tripwires::lastCommand, "printf '%s' /data/vtl > /tmp/out");
    FILE *p = board_popen("cat /data/vtl/tmp/x", "r");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(board_pclose(p), 0);
    EXPECT_EQ(Tripwires::lastCommand, "cat /data/vtl/tmp/x");
    char *const argv[] = {const_cast<char *>("insmod"), const_cast<char *>("/data/gpio-keys"), nullptr};
    // The -1 is the tripwire's answer, passed on as it came. For a spawn lastCommand holds just
    // the program, with /sbin unchanged.
    EXPECT_EQ(board_spawn("/sbin/insmod", argv, -1, -1, -1), -1);
    EXPECT_EQ(Tripwires::lastCommand, "/sbin/insmod");
    EXPECT_EQ(Tripwires::commands, 3);
    board::detail::setMachineOps(previous);
}

TEST(RecordingCommands, RecordsAndAnswersAsScripted)
{
    board::RecordingCommands commands;
    // An answer is a command prefix, an exit code and optional output. aggregate-logs matches only
    // this one and gets 2, returned as wait status 2 << 8 = 512; chsevr.sh matches the next one
    // too, which is longer and gives 0.
    commands.answer("/data/vtl/scripts/", 2);
    commands.answer("/data/vtl/scripts/chsevr.sh", 0, "armed\n");
    commands.answer("/customapps/bin/ffmpeg", 1, "encoded\n");
    // Shows up as -1 from board_system and as a null stream from board_popen; both attempts are
    // still recorded.
    commands.failToStart("/bin/base64");
    board::ScopedCommands installed(commands);

    // Longest prefix wins; no script means success.
    EXPECT_EQ(board_system("/data/vtl/scripts/aggregate-logs"), 2 << 8);
    EXPECT_EQ(board_system("/data/vtl/scripts/chsevr.sh 3"), 0);
    EXPECT_EQ(board_system("sync; reboot"), 0);
    EXPECT_EQ(board_system("/bin/base64 /tmp/x"), -1);

    FILE *p = board_popen("/data/vtl/scripts/chsevr.sh 4", "r");
    ASSERT_NE(p, nullptr);
    char line[32] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    EXPECT_STREQ(line, "armed\n");
    EXPECT_EQ(board_pclose(p), 0);
    EXPECT_EQ(board_popen("/bin/base64 /tmp/y", "r"), nullptr);

    // What is written to a "w" stream is kept; the stream is closed by the
    // implementation that opened it even after the seam changed back.
    p = board_popen("gzip > /tmp/x.gz", "w");
    ASSERT_NE(p, nullptr);
    fputs("payload", p);
    board::setCommands(nullptr);
    EXPECT_EQ(board_pclose(p), 0);
    // Back in place before the spawn below, which would otherwise go to the default implementation
    // and not be recorded.
    board::setCommands(&commands);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char *const argv[] = {const_cast<char *>("ffmpeg"), const_cast<char *>("-i"), const_cast<char *>("in"), nullptr};
    pid_t child = board_spawn("/customapps/bin/ffmpeg", argv, -1, fds[1], -1);
    // With the parent's write end still open, the read below would block forever if the child
    // wrote nothing.
    close(fds[1]);
    ASSERT_GT(child, 0);
    char out[32] = {};
    ssize_t n = read(fds[0], out, sizeof out - 1);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A failed read returns -1, which would turn into a huge length; it is treated as empty output
    // instead.
    EXPECT_EQ(std::string(out, n > 0 ? static_cast<size_t>(n) : 0), "encoded\n");
    EXPECT_EQ(WEXITSTATUS(status), 1);

    // Calls are kept in order, whichever function made them. For a spawn the text is the program
    // path followed by the arguments after argv[0], while the argv field checked below keeps
    // "ffmpeg" as it was passed.
    std::vector<std::string> expected = {"/data/vtl/scripts/aggregate-logs",
                                         "/data/vtl/scripts/chsevr.sh 3",
                                         "sync; reboot",
                                         "/bin/base64 /tmp/x",
                                         "/data/vtl/scripts/chsevr.sh 4",
                                         "/bin/base64 /tmp/y",
                                         "gzip > /tmp/x.gz",
                                         "/customapps/bin/ffmpeg -i in"};
    EXPECT_EQ(commands.commands(), expected);
    std::vector<board::RecordingCommands::Call> calls = commands.calls();
    EXPECT_EQ(calls[6].kind, board::RecordingCommands::Kind::Popen);
    EXPECT_EQ(calls[6].input, "payload");
    EXPECT_EQ(calls[7].argv, (std::vector<std::string>{"ffmpeg", "-i", "in"}));
    commands.clear();
    EXPECT_TRUE(commands.calls().empty());
    // A null stream, as a failed board_popen returns, can be passed on to board_pclose and yields
    // -1.
    EXPECT_EQ(board_pclose(nullptr), -1);
}

} // namespace
