// The run command's broker, its stop, its records and what root writes into
// a board root, met as another local user (uid 65534, no capabilities) and
// as the board itself would meet them: a listener of that user on the
// broker's port before the broker binds it, a broker that ends while the
// board runs, a simulator that cannot end on SIGTERM and a process the
// board left behind, a killed run whose board root is in another "/tmp"
// than the next start sees, and an earlier board's files (0666) that the
// other user holds open.
#include "BoardUser.h"
#include "ChildProcess.h"
#include "OtherUser.h"
#include "TestUtil.h"
#include "board_root_support.h"
#include "run_command_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using boardroot::markAsBoardRoot;
using boardroot::ownerAndMode;
using namespace runcommand;
using namespace std::chrono_literals;

// At the end of a case, every process of a board's user still running
// ended with SIGKILL, sent as that user (kill -1 reaches that user's
// processes alone): whatever a command under test left, no board outlives
// its case. Declared before the command, so that the command's own stop
// comes first.
struct BoardUserEndedAtExit {
    std::optional<uid_t> user;
    ~BoardUserEndedAtExit()
    {
        if (user) {
            paneltest::ChildProcess end("/bin/bash", {"-c", "kill -KILL -1"}, {}, *user, paneltest::ChildPowers::None);
            end.wait();
        }
    }
};

// The first program of that name on PATH.
std::string onPath(const std::string &name)
{
    std::string folders = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
        const size_t colon = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, colon - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = colon + 1;
    }
    return "";
}

// Whether a process has ended (gone, or a zombie for its parent to reap).
bool processEnded(pid_t pid)
{
    const std::string state = paneltest::statusText("/proc/" + std::to_string(pid) + "/status", "State:");
    return state.empty() || state[0] == 'Z';
}

// Another user's listener that answers as a broker: a CONNACK for every
// CONNECT, a SUBACK for every SUBSCRIBE, a PINGRESP for every PINGREQ; it
// prints "listening" once it listens and "connection" for each one it takes.
constexpr const char *kAnswersAsABroker = R"(
import socket, sys, threading
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", int(sys.argv[1])))
listener.listen(64)
print("listening", flush=True)
def exactly(c, n):
    data = b""
    while len(data) < n:
        more = c.recv(n - len(data))
        if not more:
            raise EOFError
        data += more
    return data
def serve(c):
    try:
        while True:
            kind = exactly(c, 1)[0] >> 4
            length, shift = 0, 0
            while True:
                byte = exactly(c, 1)[0]
                length |= (byte & 127) << shift
                shift += 7
                if byte < 128:
                    break
            body = exactly(c, length)
            if kind == 1:
                c.sendall(b"\x20\x02\x00\x00")
            elif kind == 8:
                c.sendall(b"\x90\x03" + body[:2] + b"\x00")
            elif kind == 12:
                c.sendall(b"\xd0\x00")
    except (EOFError, OSError):
        c.close()
while True:
    c, _ = listener.accept()
    print("connection", flush=True)
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";

// The board's broker is the one the command started: another user who
// listens on the port the broker is about to take, and answers there as a
// broker, is never taken for it (the command sees that the listener is not
// a socket of its broker's process, and the broker takes another port);
// nothing of the board connects to that listener, and the configuration
// that names the port and the store is the board's user's alone. Killed
// while the board runs, the broker ends the board: the command says why,
// with exit code 1, and leaves nothing.
TEST(RunCommand, TheBoardsBrokerIsTheOneItStartedAndItsEndEndsTheBoard)
{
    Scratch scratch;
    const std::string marks = sharedFolder(scratch);
    const std::string bin = scratch.path + "/bin";
    fs::create_directory(bin);
    fs::permissions(bin, fs::perms(0755));
    const std::string mosquitto = onPath("mosquitto");
    ASSERT_FALSE(mosquitto.empty());
    // The broker as the board's user starts it, held at its first start
    // (two minutes at the most) once it has shown the port its
    // configuration names: the other user listens there meanwhile.
    std::ofstream(bin + "/mosquitto") << "#!/bin/sh\nif [ ! -e " << marks << "/port ]; then\n"
                                      << "  sed -n 's/^listener \\([0-9]*\\) .*/\\1/p' \"$2\" >" << marks
                                      << "/port.new\n"
                                      << "  mv " << marks << "/port.new " << marks << "/port\n"
                                      << "  i=0\n  while [ ! -e " << marks << "/go ] && [ $i -lt 1200 ]; do\n"
                                      << "    sleep 0.1\n    i=$((i + 1))\n  done\nfi\n"
                                      << "exec " << mosquitto << " \"$@\"\n";
    fs::permissions(bin + "/mosquitto", fs::perms(0755));

    BoardUserEndedAtExit ended;
    CommandRun run({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR}, {{"PATH", bin + ":" + getenv("PATH")}});
    const uid_t boardUser = ended.user.emplace(boardUserOf(run.pid()));
    ASSERT_TRUE(paneltest::waitUntil([&] { return fs::exists(marks + "/port") || !run.running(); }, kBoardStart, 10ms))
        << run.output();
    std::smatch shown;
    const std::string portFile = paneltest::readFile(marks + "/port");
    ASSERT_TRUE(std::regex_match(portFile, shown, std::regex("([0-9]+)\n"))) << portFile << run.output();
    const std::string taken = shown[1].str();
    paneltest::ChildProcess theirs("/usr/bin/python3", {"-c", kAnswersAsABroker, taken}, {}, paneltest::kOtherUser,
                                   paneltest::ChildPowers::None);
    ASSERT_TRUE(theirs.waitForOutput("listening")) << theirs.output();

    ASSERT_TRUE(run.waitForOutput("export PANEL_BROKER_PORT=", kBoardStart)) << run.output();
    std::ofstream(marks + "/go") << "go\n";
    const std::string output = run.output();
    EXPECT_NE(output.find("panel-board: port " + taken + " is taken by another process: the broker tries another"),
              std::string::npos)
        << output;
    const std::string broker = field(output, "Broker");
    ASSERT_EQ(broker.rfind("127.0.0.1:", 0), 0u) << output;
    const std::string port = broker.substr(std::string("127.0.0.1:").size());
    EXPECT_NE(port, taken);
    EXPECT_NE(output.find("export PANEL_BROKER_PORT=" + port + " "), std::string::npos) << output;
    // The board's programs up on its own broker; none of it ever asked the
    // other user's listener.
    EXPECT_TRUE(run.waitForOutput("journal  UPKEEPD\tready\tUPKEEPD\t0", kBoardStart)) << run.output();
    EXPECT_EQ(theirs.output().find("connection"), std::string::npos) << theirs.output();
    const std::string root = field(output, "Board root");
    const std::string prefix = field(output, "IPC prefix");
    const std::string conf = root + "/sim/mosquitto.conf";
    EXPECT_EQ(ownerAndMode(conf), std::make_pair(boardUser, static_cast<mode_t>(S_IFREG | 0600)));
    EXPECT_NE(paneltest::readFile(conf).find("listener " + port + " 127.0.0.1\n"), std::string::npos);
    EXPECT_EQ(paneltest::asOtherUser([&] {
                  const int fd = open(conf.c_str(), O_RDONLY | O_CLOEXEC);
                  return fd >= 0 ? 0 : errno == EACCES ? 1 : 2;
              }),
              1);

    pid_t killed = -1;
    const auto brokerFile = paneltest::fileId(mosquitto);
    for (pid_t pid : paneltest::boardProcesses(root)) {
        if (paneltest::fileId("/proc/" + std::to_string(pid) + "/exe") == brokerFile) {
            killed = pid;
        }
    }
    ASSERT_GT(killed, 0) << "no broker of the board";
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    ASSERT_TRUE(run.wait(60s)) << run.output();
    EXPECT_FALSE(userRunsProcesses(boardUser));
    EXPECT_EQ(run.exitCode(), 1) << run.output();
    EXPECT_NE(run.output().find("panel-board: the broker (pid " + std::to_string(killed) + ", port " + port +
                                ") ended: the board stops"),
              std::string::npos)
        << run.output();
    EXPECT_FALSE(fs::exists(root)) << root;
    EXPECT_FALSE(anyShmWithPrefix(prefix)) << prefix;
}

// A stop ends every process of the board within its bound, whatever holds
// on: the modem simulator stopped (it cannot end on SIGTERM, as one that
// spins in its exit never ends) and a process of the board's user that
// ignores SIGINT, SIGTERM and SIGHUP and is none of the board shell's
// (what a program or simulator left behind). Ctrl-C, and once the stop is
// under way (the supervisor has ended), a second Ctrl-C and a SIGTERM: the
// command ends within the bound, names what it killed, and when it returns
// no process of its board runs and nothing of it is left.
TEST(RunCommand, ItsStopEndsEveryProcessOfTheBoardWithinItsBound)
{
    BoardUserEndedAtExit ended;
    CommandRun run({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR});
    const uid_t boardUser = ended.user.emplace(boardUserOf(run.pid()));
    ASSERT_TRUE(run.waitForOutput("journal  UPKEEPD\tready\tUPKEEPD\t0", kBoardStart)) << run.output();
    const std::string root = field(run.output(), "Board root");
    const std::string prefix = field(run.output(), "IPC prefix");
    const pid_t modem = paneltest::boardProcess(PANEL_BUILD_DIR "/sim/modem_sim", root);
    const pid_t supervisor = paneltest::boardProcess(PANEL_BUILD_DIR "/sim/pcd_supervisor", root);
    ASSERT_GT(modem, 0) << run.output();
    ASSERT_GT(supervisor, 0) << run.output();
    ASSERT_EQ(kill(modem, SIGSTOP), 0);
    paneltest::ChildProcess leftBehind("/bin/sh", {"-c", "trap '' INT TERM HUP; while :; do sleep 1; done"}, {},
                                       boardUser, paneltest::ChildPowers::None);
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return paneltest::statusValue("/proc/" + std::to_string(leftBehind.pid()) + "/status", "Uid:") ==
               static_cast<long>(boardUser);
    }));

    ASSERT_EQ(kill(-run.pid(), SIGINT), 0);
    ASSERT_TRUE(paneltest::waitUntil([&] { return processEnded(supervisor) || !run.running(); }, 60s)) << run.output();
    kill(-run.pid(), SIGINT);
    kill(run.pid(), SIGTERM);
    ASSERT_TRUE(run.wait(60s)) << run.output();
    EXPECT_FALSE(userRunsProcesses(boardUser));
    EXPECT_EQ(run.exitCode(), 0) << run.output();
    EXPECT_NE(
        run.output().find("panel-board: modem_sim (pid " + std::to_string(modem) + ") did not end on SIGTERM: SIGKILL"),
        std::string::npos)
        << run.output();
    EXPECT_NE(run.output().find("panel-board: stopped"), std::string::npos) << run.output();
    EXPECT_FALSE(fs::exists(root)) << root;
    EXPECT_FALSE(anyShmWithPrefix(prefix)) << prefix;
}

// A start that shares "/dev/shm" with another tree (a chroot with a "/tmp"
// of its own, here a folder on the disk bound at "/tmp" in a mount
// namespace) cannot see the board roots of runs killed there: it leaves
// their records and objects, saying so, whether their roots stand or were
// removed meanwhile. A start in that tree sees both: it removes the root
// that stands, and the record and objects of both.
TEST(RunCommand, AKilledRunWhoseRootIsInAnotherTmpIsLeftForAStartThatSeesIt)
{
    OtherFileSystem ownSharedMemory("/dev/shm", "mode=1777,size=256m");
    Scratch scratch;
    const std::string otherTmp = scratch.path + "/other-tmp";
    fs::create_directory(otherTmp);
    fs::permissions(otherTmp, fs::perms::all | fs::perms::sticky_bit);
    const auto inOtherTree = [&](const std::vector<std::string> &command) {
        std::vector<std::string> args = {"/usr/bin/unshare",
                                         "--mount",
                                         "--propagation",
                                         "private",
                                         "/bin/sh",
                                         "-c",
                                         "mount --bind \"$0\" /tmp && exec \"$@\"",
                                         otherTmp};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    };
    const std::vector<std::string> command = {"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR};
    // Two runs there, killed with SIGKILL (their whole groups) once each
    // record names its board root and the root holds its mark: their names
    // in /dev/shm are made, nothing of their boards runs yet.
    struct Killed {
        std::string prefix, root;
    } killed[2];
    {
        std::vector<std::unique_ptr<CommandRun>> runs;
        for (size_t i = 0; i < std::size(killed); ++i) {
            runs.push_back(std::make_unique<CommandRun>(inOtherTree(command),
                                                        std::map<std::string, std::string>{{"TMPDIR", "/tmp"}}));
        }
        for (size_t i = 0; i < std::size(killed); ++i) {
            CommandRun &run = *runs[i];
            Killed &k = killed[i];
            ASSERT_TRUE(paneltest::waitUntil(
                [&] {
                    k.prefix = prefixShown(run.pid(), "run");
                    std::smatch root;
                    const std::string record = paneltest::readFile("/dev/shm/" + k.prefix + "run");
                    if (k.prefix.empty() || !std::regex_search(record, root, std::regex("\nroot=(/tmp/\\S+)\n"))) {
                        return !run.running();
                    }
                    k.root = root[1].str();
                    return fs::exists(otherTmp + k.root.substr(4) + "/sim/made-by-panel-board") || !run.running();
                },
                kBoardStart, 10ms));
            ASSERT_TRUE(run.running()) << run.output();
            ASSERT_EQ(kill(-run.pid(), SIGKILL), 0);
            ASSERT_TRUE(run.wait(40s));
            EXPECT_TRUE(paneltest::waitUntil([&] { return !userRunsProcesses(boardUserOf(run.pid())); }, 60s));
        }
    }
    // The second one's root is gone meanwhile (a clean-up of that "/tmp").
    ASSERT_TRUE(paneltest::removeTree(otherTmp + killed[1].root.substr(4)));
    const auto left = [&](const Killed &k) {
        for (const char *name : {"run", "broker", "panelSharedMemory"}) {
            if (!fs::exists("/dev/shm/" + k.prefix + name)) {
                return false;
            }
        }
        return true;
    };
    for (const Killed &k : killed) {
        ASSERT_TRUE(left(k)) << k.prefix;
    }
    // Each start ends right after its look at the records: its first
    // mktemp fails.
    for (const std::string &folder : {scratch.path + "/bin", otherTmp + "/bin"}) {
        fs::create_directory(folder);
        std::ofstream(folder + "/mktemp") << "#!/bin/sh\nexit 1\n";
        fs::permissions(folder + "/mktemp", fs::perms::owner_all);
    }

    {
        CommandRun here(command, {{"PATH", scratch.path + "/bin:" + getenv("PATH")}});
        ASSERT_TRUE(here.wait(kBoardStart)) << here.output();
        EXPECT_EQ(here.exitCode(), 1) << here.output();
        const std::string output = here.output();
        EXPECT_EQ(output.find("panel-board: removed what"), std::string::npos) << output;
        std::smatch kept;
        ASSERT_TRUE(
            std::regex_search(output, kept, std::regex("panel-board: kept what 2 killed run\\(s\\) left: [^\n]*")))
            << output;
        for (const Killed &k : killed) {
            EXPECT_NE(kept.str().find(k.prefix + " (its board root " + k.root +
                                      " is in another /tmp than this start sees: a start that sees it removes it)"),
                      std::string::npos)
                << kept.str();
            EXPECT_TRUE(left(k)) << k.prefix;
        }
        EXPECT_TRUE(fs::exists(otherTmp + killed[0].root.substr(4)));
    }
    {
        CommandRun there(inOtherTree(command),
                         {{"PATH", "/tmp/bin:" + std::string(getenv("PATH"))}, {"TMPDIR", "/tmp"}});
        ASSERT_TRUE(there.wait(kBoardStart)) << there.output();
        EXPECT_EQ(there.exitCode(), 1) << there.output();
        const std::string output = there.output();
        std::smatch removed;
        ASSERT_TRUE(std::regex_search(
            output, removed, std::regex("panel-board: removed what 2 killed run\\(s\\) of this command left: [^\n]*")))
            << output;
        EXPECT_NE(removed.str().find(killed[0].prefix + " (its record and 2 objects in /dev/shm, its board root " +
                                     killed[0].root + ")"),
                  std::string::npos)
            << removed.str();
        EXPECT_NE(removed.str().find(killed[1].prefix + " (its record and 2 objects in /dev/shm)"), std::string::npos)
            << removed.str();
        EXPECT_EQ(output.find("panel-board: kept what"), std::string::npos) << output;
    }
    for (const Killed &k : killed) {
        EXPECT_FALSE(anyShmWithPrefix(k.prefix)) << k.prefix;
    }
    EXPECT_FALSE(fs::exists(otherTmp + killed[0].root.substr(4)));
}

// Another user's process that opens files for appending and keeps the
// descriptors; on the word, it writes a line through each of them.
class HeldForAppending {
  public:
    explicit HeldForAppending(const std::vector<std::string> &paths)
    {
        int toChild[2] = {-1, -1};
        int fromChild[2] = {-1, -1};
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<const char *> names;
        for (const std::string &path : paths) {
            names.push_back(path.c_str());
        }
        std::vector<int> fds(names.size(), -1);
        child_ = fork();
        if (child_ == 0) {
            // (a fork of a process with threads: system calls only)
            char opened = paneltest::becomeBoardUser(paneltest::kOtherUser, 0) == 0 ? 1 : 0;
            for (size_t i = 0; i < names.size() && opened == 1; ++i) {
                fds[i] = open(names[i], O_WRONLY | O_APPEND | O_CLOEXEC);
                opened = fds[i] >= 0 ? 1 : 0;
            }
            if (write(fromChild[1], &opened, 1) != 1) {
                _exit(1);
            }
            char line[256];
            const ssize_t length = read(toChild[0], line, sizeof line);
            char written = 0;
            for (size_t i = 0; i < fds.size() && length > 0; ++i) {
                written += fds[i] >= 0 && write(fds[i], line, static_cast<size_t>(length)) == length ? 1 : 0;
            }
            _exit(write(fromChild[1], &written, 1) == 1 ? 0 : 1);
        }
        close(toChild[0]);
        close(fromChild[1]);
        toChild_ = toChild[1];
        fromChild_ = fromChild[0];
        char opened = 0;
        opened_ = child_ > 0 && read(fromChild_, &opened, 1) == 1 && opened == 1;
    }
    ~HeldForAppending()
    {
        close(toChild_);
        close(fromChild_);
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }
    HeldForAppending(const HeldForAppending &) = delete;
    HeldForAppending &operator=(const HeldForAppending &) = delete;

    bool opened() const { return opened_; }
    // How many of the descriptors took the line whole.
    size_t writeEach(const std::string &line)
    {
        char written = 0;
        if (write(toChild_, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            read(fromChild_, &written, 1) != 1) {
            return 0;
        }
        return static_cast<size_t>(written);
    }

  private:
    pid_t child_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    bool opened_ = false;
};

// A board root used again whose earlier board's user had the files root
// writes there (the kernel command line, the broker's configuration, the
// supervisor's table, a script upkeepd runs, the modem's script, the
// journal) open to everyone (0666) while another user opened them for
// writing, and closed them to others (0644) since, so that the take-back
// keeps them; the other user still holds them open. After the start each
// is a new file of the board's user, with a mode no other user can write
// (the broker's configuration no other user can read), the other user can
// open none of them for writing, and what it writes
// through its descriptors reaches nothing the board reads, its journal
// shown here included.
TEST(RunCommand, WhatRootWritesInAnEarlierBoardsRootIsMadeAnewNeverWrittenThrough)
{
    Scratch scratch;
    fs::permissions(scratch.path, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    const std::string root = scratch.path + "/board";
    markAsBoardRoot(root);
    const uid_t earlier = 1600000000u + 4194404u; // above every process id
    for (const char *folder : {"", "/sim", "/proc", "/data", "/data/vtl", "/data/vtl/scripts"}) {
        fs::create_directories(root + folder);
        fs::permissions(root + folder, fs::perms(0755));
        if (*folder != '\0') {
            ASSERT_EQ(chown((root + folder).c_str(), earlier, earlier), 0) << folder;
        }
    }
    const std::map<std::string, mode_t> written = {
        {"/proc/cmdline", 0644},          {"/sim/mosquitto.conf", 0600},
        {"/sim/table.json", 0644},        {"/data/vtl/scripts/aggregate-logs", 0755},
        {"/sim/modem_script.json", 0644}, {"/sim/pcd.journal", 0644}};
    std::map<std::string, paneltest::FileId> planted;
    std::vector<std::string> paths;
    for (const auto &[path, mode] : written) {
        std::ofstream(root + path) << "the earlier board's\n";
        ASSERT_EQ(chmod((root + path).c_str(), 0666), 0) << path;
        ASSERT_EQ(chown((root + path).c_str(), earlier, earlier), 0) << path;
        planted[path] = *paneltest::fileId(root + path);
        paths.push_back(root + path);
    }
    HeldForAppending held(paths);
    ASSERT_TRUE(held.opened());
    for (const std::string &path : paths) {
        ASSERT_EQ(chmod(path.c_str(), 0644), 0) << path;
    }

    BoardUserEndedAtExit ended;
    CommandRun run({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR, "--root", root});
    const uid_t boardUser = ended.user.emplace(boardUserOf(run.pid()));
    ASSERT_TRUE(run.waitForOutput("journal  UPKEEPD\tready\tUPKEEPD\t0", kBoardStart)) << run.output();
    EXPECT_EQ(held.writeEach("written by uid 65534\n"), paths.size());
    for (const auto &[path, mode] : written) {
        const std::string file = root + path;
        EXPECT_TRUE(paneltest::fileId(file) != planted[path]) << path;
        EXPECT_EQ(ownerAndMode(file), std::make_pair(boardUser, static_cast<mode_t>(S_IFREG | mode))) << path;
        EXPECT_EQ(paneltest::readFile(file).find("uid 65534"), std::string::npos) << path;
        EXPECT_EQ(paneltest::asOtherUser([&] {
                      const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
                      return fd >= 0 ? 0 : errno == EACCES ? 1 : 2;
                  }),
                  1)
            << path;
    }
    EXPECT_EQ(run.output().find("uid 65534"), std::string::npos) << run.output();

    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    ASSERT_TRUE(run.wait(60s)) << run.output();
    EXPECT_EQ(run.exitCode(), 0) << run.output();
}

} // namespace
