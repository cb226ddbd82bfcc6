// The README's run step as a person runs it: the panel starts on a fresh
// board, upkeepd boots it, and Ctrl-C, SIGTERM or a closed terminal ends it
// with nothing left behind; what a run killed with SIGKILL left, the next
// start removes. Another user's objects at a board's names are neither
// followed nor removed. Two whole boards run side by side, one of them
// from a checkout that only root may enter: everything the board runs and
// loads is in its board root. A board root of the user's choice (on a file
// system of its own) gets the board's user only on what the command made.
#include "ChildProcess.h"
#include "OtherUser.h"
#include "TestUtil.h"
#include "board_root_support.h"
#include "run_command_support.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <linux/magic.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <regex>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using boardroot::markAsBoardRoot;
using boardroot::ownerAndMode;
using boardroot::ownerOf;
using namespace runcommand;

bool listening(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// A home folder of a user of this machine (or root's $HOME): the script
// names that reason before any other for such a folder.
bool isHomeFolder(const std::string &folder)
{
    std::error_code ec;
    const fs::path wanted = fs::weakly_canonical(folder, ec);
    std::vector<std::string> homes;
    setpwent();
    while (const passwd *entry = getpwent()) {
        homes.emplace_back(entry->pw_dir ? entry->pw_dir : "");
    }
    endpwent();
    homes.emplace_back(getenv("HOME") ? getenv("HOME") : "");
    for (const std::string &home : homes) {
        if (!home.empty() && home != "/" && fs::weakly_canonical(home, ec) == wanted) {
            return true;
        }
    }
    return false;
}

// A tool on the command's PATH that, at its first call, marks the call and
// waits (at most two minutes) for the case's word before it runs the real
// tool: the command holds still at that step while the case acts. Only
// root may run it (the board's user finds the real one).
class PausedTool {
  public:
    PausedTool(const std::string &folder, const std::string &tool)
        : bin_(folder + "/bin"), reached_(folder + "/reached-" + tool), go_(folder + "/go-" + tool)
    {
        fs::create_directories(bin_);
        std::ofstream(bin_ + "/" + tool) << "#!/bin/sh\nif [ ! -e " << go_ << " ]; then\n  : >" << reached_
                                         << "\n  i=0\n  while [ ! -e " << go_
                                         << " ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done\nfi\n"
                                         << "PATH=\"${PATH#*:}\" exec " << tool << " \"$@\"\n";
        fs::permissions(bin_ + "/" + tool, fs::perms::owner_all);
    }
    // The command's PATH: the stub first.
    std::string path() const { return bin_ + ":" + getenv("PATH"); }
    // Whether the command called the tool (false once it ended without).
    bool reached(paneltest::ChildProcess &run) const
    {
        paneltest::waitUntil([&] { return fs::exists(reached_) || !run.running(); }, kBoardStart,
                             std::chrono::milliseconds(10));
        return fs::exists(reached_);
    }
    void go() const { std::ofstream(go_) << "go\n"; }
    // The next call waits again.
    void again() const
    {
        fs::remove(reached_);
        fs::remove(go_);
    }

  private:
    std::string bin_, reached_, go_;
};

// A folder "to" of links to every entry of "from" but the one named
// "except", which the test makes itself (a build with one file changed).
void linkAllBut(const std::string &from, const std::string &to, const std::string &except)
{
    fs::create_directories(to);
    for (const auto &entry : fs::directory_iterator(from)) {
        if (entry.path().filename() != except) {
            fs::create_symlink(entry.path(), to + "/" + entry.path().filename().string());
        }
    }
}

// Files are told by what they are (paneltest::fileId): a board's processes
// run in a mount namespace of their own, whose paths (the text of
// /proc/<pid>/maps and /proc/<pid>/exe) read from inside a chroot show the
// chroot's place on the machine in front; the magic links /proc/<pid>/exe
// and /proc/<pid>/map_files/* lead to the files themselves.
using paneltest::FileId;
using paneltest::fileId;

// Every regular file under the folders, by what it is (links not followed).
std::map<FileId, std::string> filesUnder(const std::vector<std::string> &folders)
{
    std::map<FileId, std::string> files;
    for (const std::string &folder : folders) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            struct stat st {};
            if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                files.emplace(FileId{st.st_dev, st.st_ino}, it->path().string());
            }
        }
    }
    return files;
}

// The files the board's user's processes of a board run and have mapped
// (programs, libraries, plug-ins).
std::set<FileId> filesTheBoardLoads(const std::string &root)
{
    std::set<FileId> files;
    for (pid_t pid : paneltest::boardProcesses(root)) {
        const std::string proc = "/proc/" + std::to_string(pid);
        if (paneltest::statusValue(proc + "/status", "Uid:") == 0) {
            continue; // the command itself
        }
        if (const auto exe = fileId(proc + "/exe")) {
            files.insert(*exe);
        }
        std::error_code ec;
        for (fs::directory_iterator it(proc + "/map_files", ec), end; !ec && it != end; it.increment(ec)) {
            if (const auto mapped = fileId(it->path())) {
                files.insert(*mapped);
            }
        }
    }
    return files;
}

// Whether a hard link from one path to a folder can be made: both on one
// mount (link() refuses across mounts, even two of one file system).
bool oneMount(const std::string &a, const std::string &b)
{
    struct statx x {};
    struct statx y {};
    if (statx(AT_FDCWD, a.c_str(), 0, STATX_MNT_ID, &x) != 0 || statx(AT_FDCWD, b.c_str(), 0, STATX_MNT_ID, &y) != 0) {
        return false;
    }
    if ((x.stx_mask & y.stx_mask & STATX_MNT_ID) == 0) {
        return x.stx_dev_major == y.stx_dev_major && x.stx_dev_minor == y.stx_dev_minor;
    }
    return x.stx_mnt_id == y.stx_mnt_id;
}

TEST(RunCommand, TwoBoardsBootSideBySideAndLeaveNothingBehind)
{
    // The first board runs from a checkout and build that only root may
    // enter (as a clone under /root is), with the file server: filestored,
    // the server and the board's scripts, which run without capabilities,
    // still fetch and apply a downloaded configuration.
    Scratch closed;
    fs::create_directory_symlink(PANEL_SOURCE_DIR, closed.path + "/checkout");
    fs::create_directory_symlink(PANEL_BUILD_DIR, closed.path + "/build");
    std::vector<std::unique_ptr<CommandRun>> runs;
    runs.push_back(std::make_unique<CommandRun>(std::vector<std::string>{
        "bash", closed.path + "/checkout/scripts/panel-board.sh", closed.path + "/build", "--file-server"}));
    runs.push_back(std::make_unique<CommandRun>(std::vector<std::string>{"bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR}));
    struct Board {
        std::string root, prefix;
        int port;
        std::string store; // the broker's store folder
    };
    std::vector<Board> boards;
    for (auto &run : runs) {
        ASSERT_TRUE(run->waitForOutput("journal  UPKEEPD\tready\tUPKEEPD\t0", kBoardStart)) << run->output();
        EXPECT_TRUE(run->waitForOutput("get_rule_state\tPOST_INIT_LOAD\t0 state 3")) << run->output();
        EXPECT_TRUE(run->waitForOutput("Process/ALL sender=sysmgr command=4 topicId=0 length=4")) << run->output();
        // Each board's queues are charged to a user of its own: two whole
        // boards fit side by side.
        EXPECT_TRUE(run->waitForOutput("journal  MESSENGER\tready\tMESSENGER\t0")) << run->output();
        const std::string output = run->output();
        boards.push_back({field(output, "Board root"), field(output, "IPC prefix"),
                          std::stoi(field(output, "Broker").substr(std::string("127.0.0.1:").size())), ""});
        // The line to paste for the examples, and the board's state in one line.
        EXPECT_NE(output.find("\nexport PANEL_BROKER_PORT=" + std::to_string(boards.back().port) +
                              " PANEL_BOARD_ROOT=" + boards.back().root + " PANEL_IPC_PREFIX=" + boards.back().prefix +
                              " PATH="),
                  std::string::npos)
            << output;
        EXPECT_TRUE(run->waitForOutput("state    partitions full=disarm")) << run->output();
        // The broker saves its store at every change into memory (a folder
        // of its own on a tmpfs, the board's user's alone): a killed broker
        // finds it, and no save on the road of an alarm waits for a disk.
        std::smatch location;
        const std::string config = paneltest::readFile(boards.back().root + "/sim/mosquitto.conf");
        ASSERT_TRUE(std::regex_search(config, location, std::regex("\npersistence_location (\\S+?)/?\n"))) << config;
        const std::string store = boards.back().store = location[1].str();
        struct statfs storeFs {};
        ASSERT_EQ(statfs(store.c_str(), &storeFs), 0) << store;
        EXPECT_EQ(static_cast<unsigned long>(storeFs.f_type), static_cast<unsigned long>(TMPFS_MAGIC)) << store;
        EXPECT_TRUE(paneltest::waitUntil([&] { return fs::exists(store + "/mosquitto.db"); })) << store;
        struct stat folder {};
        ASSERT_EQ(stat(store.c_str(), &folder), 0) << store;
        EXPECT_EQ(folder.st_mode & 07777, 0700u) << store;
        EXPECT_NE(folder.st_uid, 0u) << store;
        EXPECT_EQ(folder.st_uid, ownerOf(store + "/mosquitto.db")) << store;
        // Its "/var/volatile" is in RAM as on the board, the board's user's,
        // in a mount namespace of the board's own: a tmpfs as the board's
        // programs see it, and nothing in this machine's mount table.
        const std::string volatileFolder = boards.back().root + "/var/volatile";
        pid_t program = 0;
        for (pid_t pid : paneltest::boardProcesses(boards.back().root)) {
            program = paneltest::statusValue("/proc/" + std::to_string(pid) + "/status", "Uid:") != 0 ? pid : program;
        }
        ASSERT_NE(program, 0) << "no process of the board's user";
        const std::string seen = "/proc/" + std::to_string(program) + "/root" + volatileFolder;
        struct statfs ram {};
        ASSERT_EQ(statfs(seen.c_str(), &ram), 0) << seen;
        EXPECT_EQ(static_cast<unsigned long>(ram.f_type), static_cast<unsigned long>(TMPFS_MAGIC)) << seen;
        EXPECT_EQ(ownerAndMode(seen), std::make_pair(folder.st_uid, static_cast<mode_t>(S_IFDIR | 0755))) << seen;
        EXPECT_EQ(paneltest::readFile("/proc/self/mountinfo").find(volatileFolder), std::string::npos);
    }
    // What each board runs and loads is in its board root, never in the
    // build: the board's user could not enter the first board's build. A
    // file of the checkout or the build that a board loads is one its board
    // root holds. The root's are hard links to the build's files where the
    // two are on one mount (and the build's files are not writable by
    // others), else copies; either way with the build's owner and mode.
    const std::map<FileId, std::string> built = filesUnder({PANEL_SOURCE_DIR, PANEL_BUILD_DIR});
    for (const Board &board : boards) {
        const std::set<FileId> loaded = filesTheBoardLoads(board.root);
        const std::map<FileId, std::string> inRoot = filesUnder({board.root});
        for (const FileId &file : loaded) {
            if (const auto ofBuild = built.find(file); ofBuild != built.end()) {
                EXPECT_EQ(inRoot.count(file), 1u) << ofBuild->second;
            }
        }
        for (const auto &[file, from] :
             std::map<std::string, std::string>{{"/customapps/bin/radiod", "/radiod/radiod"},
                                                {"/sim/tools/pcd_supervisor", "/sim/pcd_supervisor"},
                                                {"/sim/tools/lib/libstore.so", "/libstore/libstore.so"}}) {
            const std::string build = PANEL_BUILD_DIR + from;
            const auto placed = fileId(board.root + file);
            ASSERT_TRUE(placed) << file;
            EXPECT_EQ(loaded.count(*placed), 1u) << file;
            const auto [owner, mode] = ownerAndMode(build);
            EXPECT_EQ(placed == fileId(build), oneMount(build, board.root) && (mode & 022) == 0) << file;
            EXPECT_EQ(ownerAndMode(board.root + file), std::make_pair(owner, static_cast<mode_t>(mode & ~022))) << file;
        }
    }
    // filestored waits for requests; only the board with the file server
    // has its certificates.
    for (size_t i = 0; i < boards.size(); ++i) {
        const std::string log = boards[i].root + "/customapps/logs/log4cplus_filestored.log";
        EXPECT_TRUE(paneltest::waitUntil([&] {
            return paneltest::readFile(log).find("Initialization successful") != std::string::npos;
        })) << paneltest::readFile(log);
        EXPECT_EQ(paneltest::readFile(log).find("KEY certificate is missing") != std::string::npos, i == 1)
            << paneltest::readFile(log);
    }
    EXPECT_NE(boards[0].root, boards[1].root);
    EXPECT_NE(boards[0].prefix, boards[1].prefix);
    EXPECT_NE(boards[0].port, boards[1].port);

    // The README's download on the first board: filestored fetches the
    // document from the file server, upkeepd's scripts apply it, the
    // station hears PVH with 00.
    nlohmann::json document = nlohmann::json::parse(paneltest::readFile(CONFIGJSON_TEST_DATA "/golden_qubp.json"));
    document["controlPanel"]["accountNumber"] = "00004321";
    {
        std::ofstream out(boards[0].root + "/sim/file-server/files/cfg.json");
        out << document.dump(4);
    }
    paneltest::ChildProcess download(
        PANEL_PEER, {"transfer", "download", "cfg.json"},
        {{"PANEL_BROKER_PORT", std::to_string(boards[0].port)}, {"PANEL_BOARD_ROOT", boards[0].root}});
    ASSERT_TRUE(download.wait());
    EXPECT_EQ(download.exitCode(), 0) << download.output();
    ASSERT_TRUE(runs[0]->waitForOutput("event code=PVH", kBoardStart)) << runs[0]->output();
    std::smatch pvh;
    const std::string output = runs[0]->output();
    ASSERT_TRUE(std::regex_search(output, pvh, std::regex("event code=PVH [^\n]* data=(\\w+)\n")));
    EXPECT_EQ(pvh[1].str(), "00") << output;
    // An applied configuration reboots the board a second later: a request
    // made meanwhile may reach an upkeepd that is stopping. The history is
    // asked once the board is back as at its first boot.
    ASSERT_TRUE(runs[0]->waitForOutput("journal  UPKEEPD\tpower_cycle", kBoardStart)) << runs[0]->output();
    ASSERT_TRUE(paneltest::waitUntil(
        [&] {
            const std::string now = runs[0]->output();
            return now.find("journal  MESSENGER\tready", now.find("journal  UPKEEPD\tpower_cycle")) !=
                   std::string::npos;
        },
        kBoardStart, std::chrono::milliseconds(50)))
        << runs[0]->output();
    // The log history's archive is the board's aggregate-logs' (PWI 00).
    paneltest::ChildProcess history(
        PANEL_PEER, {"transfer", "history", "x"},
        {{"PANEL_BROKER_PORT", std::to_string(boards[0].port)}, {"PANEL_BOARD_ROOT", boards[0].root}});
    ASSERT_TRUE(history.wait());
    ASSERT_TRUE(runs[0]->waitForOutput("event code=PWI", kBoardStart)) << runs[0]->output();
    EXPECT_TRUE(std::regex_search(runs[0]->output(), std::regex("event code=PWI [^\n]* data=00"))) << runs[0]->output();
    // A panel button pressed by root (as from the README's second terminal)
    // comes back from frontd, which runs as the board's user; pressed once
    // frontd reads the keypad's input device (a press before that has no
    // reader to announce it to).
    const std::string keypadDevice = boards[1].root + "/dev/input/event1";
    ASSERT_TRUE(paneltest::waitUntil(
        [&] {
            const int fd = open(keypadDevice.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                return false;
            }
            close(fd);
            return true;
        },
        std::chrono::seconds(60)))
        << "frontd never opened " << keypadDevice;
    paneltest::ChildProcess button(
        PANEL_PEER, {"button", "22"},
        {{"PANEL_BROKER_PORT", std::to_string(boards[1].port)}, {"PANEL_BOARD_ROOT", boards[1].root}});
    ASSERT_TRUE(button.wait());
    EXPECT_EQ(button.exitCode(), 0) << button.output();
    EXPECT_TRUE(
        runs[1]->waitForOutput("Process/FRONTD_TOPIC sender=MDL_VTL command=0 topicId=4 length=6 data=000000000000"))
        << runs[1]->output();

    // Ctrl-C (SIGINT to the whole foreground group) ends the first; SIGTERM
    // to the command alone ends the second just as well.
    ASSERT_EQ(kill(-runs[0]->pid(), SIGINT), 0);
    ASSERT_EQ(kill(runs[1]->pid(), SIGTERM), 0);
    for (size_t i = 0; i < runs.size(); ++i) {
        ASSERT_TRUE(runs[i]->wait(std::chrono::seconds(40))) << runs[i]->output();
        EXPECT_EQ(runs[i]->exitCode(), 0) << runs[i]->output();
        EXPECT_NE(runs[i]->output().find("panel-board: stopped"), std::string::npos);
        EXPECT_FALSE(fs::exists(boards[i].root)) << boards[i].root;
        EXPECT_FALSE(anyShmWithPrefix(boards[i].prefix)) << boards[i].prefix;
        EXPECT_FALSE(fs::exists(boards[i].store)) << boards[i].store;
        EXPECT_FALSE(listening(boards[i].port)) << boards[i].port;
        EXPECT_TRUE(paneltest::waitUntil([&] { return paneltest::boardProcesses(boards[i].root).empty(); },
                                         std::chrono::seconds(10)));
    }
}

// The run command in a terminal of its own (a pseudo-terminal): what it
// prints, and closing the terminal as a person closes the window.
class TerminalRun {
  public:
    explicit TerminalRun(const std::vector<std::string> &args)
    {
        std::vector<char *> argv;
        std::vector<std::string> words(args);
        for (std::string &w : words) {
            argv.push_back(&w[0]);
        }
        argv.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ < 0) {
            throw std::runtime_error("forkpty failed");
        }
    }
    ~TerminalRun()
    {
        if (master_ >= 0 && pid_ > 0) {
            closeAndWait(); // the board ends as at a closed window
        }
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    const std::string &output() const { return output_; }
    bool waitForOutput(const std::string &text, std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n <= 0) {
                    return false; // the terminal's other end is gone
                }
                output_.append(buffer, static_cast<size_t>(n));
            }
        }
        return true;
    }
    // Closes the terminal and waits (bounded) for the command's end: its exit
    // code, or -1.
    int closeAndWait(std::chrono::seconds timeout = std::chrono::seconds(40))
    {
        close(master_);
        master_ = -1;
        paneltest::waitUntil([this] { return waitpid(pid_, &status_, WNOHANG) == pid_; }, timeout,
                             std::chrono::milliseconds(20));
        return status_ >= 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -1;
    std::string output_;
};

// Ends a board as SIGTERM does (exit code 0) and waits, bounded, until none
// of its processes runs.
void stopWithSigterm(paneltest::ChildProcess &run, const std::string &root)
{
    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    ASSERT_TRUE(run.wait(std::chrono::seconds(40))) << run.output();
    EXPECT_EQ(run.exitCode(), 0) << run.output();
    EXPECT_TRUE(
        paneltest::waitUntil([&] { return paneltest::boardProcesses(root).empty(); }, std::chrono::seconds(10)));
}

TEST(RunCommand, ARootFolderGetsTheBoardsUserOnlyOnWhatTheCommandMade)
{
    Scratch scratch;
    const uid_t builtBy = ownerOf(PANEL_BUILD_DIR "/db/panel_json2db");
    // Folders it never takes: nothing there changes owner or mode.
    fs::create_directory(scratch.path + "/home");
    fs::create_directory(scratch.path + "/files");
    std::ofstream(scratch.path + "/files/mine.txt") << "mine\n";
    struct Refused {
        const char *name;
        std::string folder;
        std::string home;
        const char *reason;
        std::string watched; // a path whose owner and mode must not change
    } refused[] = {
        {"the machine's root", "/", "", "it is the machine's root folder", "/"},
        {"a home folder (even empty)", scratch.path + "/home", scratch.path + "/home", "it is a home folder",
         scratch.path + "/home"},
        {"the checkout", PANEL_SOURCE_DIR, "", "it is the checkout or its build folder", PANEL_SOURCE_DIR},
        {"a new folder in the checkout", PANEL_SOURCE_DIR "/board", "", "inside the checkout", PANEL_SOURCE_DIR},
        // A clone under /root: that folder is refused as a home folder first.
        {"the folder holding the checkout", fs::path(PANEL_SOURCE_DIR).parent_path().string(), "",
         isHomeFolder(fs::path(PANEL_SOURCE_DIR).parent_path().string()) ? "it is a home folder"
                                                                         : "it holds the checkout",
         fs::path(PANEL_SOURCE_DIR).parent_path().string()},
        {"a folder of someone else's files", scratch.path + "/files", "", "is not empty and is not a board root",
         scratch.path + "/files/mine.txt"},
    };
    // Should a refusal ever fail, the tools that would make or take files
    // fail first: the script stops before it touches anything.
    fs::create_directory(scratch.path + "/bin");
    for (const char *tool : {"mkdir", "mktemp", "chown", "ln", "cp", "xargs"}) {
        std::ofstream(scratch.path + "/bin/" + tool) << "#!/bin/sh\nexit 1\n";
        fs::permissions(scratch.path + "/bin/" + tool, fs::perms::owner_all);
    }
    const std::string path = scratch.path + "/bin:" + getenv("PATH");
    for (const Refused &r : refused) {
        const auto before = ownerAndMode(r.watched);
        CommandRun run(
            {"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR, "--root", r.folder},
            {{"PATH", path}, {"HOME", r.home.empty() ? std::string(getenv("HOME") ? getenv("HOME") : "") : r.home}});
        ASSERT_TRUE(run.wait()) << r.name;
        EXPECT_EQ(run.exitCode(), 1) << r.name << "\n" << run.output();
        EXPECT_NE(run.output().find(r.reason), std::string::npos) << r.name << "\n" << run.output();
        EXPECT_EQ(ownerAndMode(r.watched), before) << r.name;
    }
    EXPECT_FALSE(fs::exists(PANEL_SOURCE_DIR "/board"));

    // A board root in a folder the board's user cannot enter: it says which
    // folder and what to change.
    const std::string unreachable = scratch.path + "/board";
    {
        CommandRun closed({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR, "--root", unreachable});
        ASSERT_TRUE(closed.wait(kBoardStart)) << closed.output();
        EXPECT_EQ(closed.exitCode(), 1) << closed.output();
        EXPECT_NE(closed.output().find(scratch.path + " lets no other user in: open it to others (chmod o+x " +
                                       scratch.path + ")"),
                  std::string::npos)
            << closed.output();
    }
    fs::remove_all(unreachable);

    // An empty folder of root's, on another file system: taken as one the
    // command made, it and what the command puts in it become the board's
    // user's, except the build's files, copied with their owner; the board
    // runs from them, and upkeepd makes its folders at the board's top
    // (after its ready report: a root it could not write ended it there).
    // Closing the terminal ends the board with exit code 0 and keeps it.
    fs::permissions(scratch.path, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    const std::string root = scratch.path + "/empty";
    OtherFileSystem otherFileSystem(root);
    std::string prefix;
    uid_t firstBoardUser = 0;
    {
        TerminalRun run({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR, "--root", root});
        ASSERT_TRUE(run.waitForOutput("journal  UPKEEPD\tready\tUPKEEPD\t0", kBoardStart)) << run.output();
        prefix = field(run.output(), "IPC prefix");
        const uid_t boardUser = 1600000000u + static_cast<uid_t>(run.pid());
        firstBoardUser = boardUser;
        EXPECT_EQ(ownerOf(root), boardUser);
        EXPECT_EQ(ownerOf(root + "/sim"), boardUser);
        const auto upkeepdEnded = [&] {
            return paneltest::readFile(root + "/sim/pcd.journal").find("supervisor\texit\tUPKEEPD") !=
                   std::string::npos;
        };
        EXPECT_TRUE(paneltest::waitUntil([&] { return fs::exists(root + "/cache/fota_redbend") || upkeepdEnded(); },
                                         kBoardStart, std::chrono::milliseconds(50)));
        EXPECT_TRUE(fs::is_directory(root + "/cache/fota_redbend"));
        EXPECT_FALSE(upkeepdEnded()) << paneltest::readFile(root + "/sim/pcd.journal");
        // The tools and their libraries are root's: the board's user cannot
        // leave a library there for the next board, or for root.
        EXPECT_EQ(ownerOf(root + "/sim/tools"), 0u);
        EXPECT_EQ(ownerOf(root + "/sim/tools/lib"), 0u);
        EXPECT_EQ(ownerOf(root + "/data/vtl/tmp/xel.db"), boardUser);
        for (const char *file : {"/sim/tools/panel_json2db", "/customapps/bin/upkeepd", "/sim/tools/lib/libstore.so"}) {
            EXPECT_EQ(fs::hard_link_count(root + file), 1u) << file;
            EXPECT_EQ(ownerOf(root + file), builtBy) << file;
        }
        EXPECT_EQ(ownerOf(PANEL_BUILD_DIR "/db/panel_json2db"), builtBy);
        EXPECT_EQ(run.closeAndWait(), 0) << run.output();
    }
    EXPECT_TRUE(fs::exists(root + "/data/vtl/tmp/xel.db"));
    EXPECT_FALSE(anyShmWithPrefix(prefix)) << prefix;
    EXPECT_TRUE(
        paneltest::waitUntil([&] { return paneltest::boardProcesses(root).empty(); }, std::chrono::seconds(10)));

    // It takes its own board root again; a file put there stays its owner's.
    // What an earlier board's user left among the tools' libraries (here
    // libraries every program loads, not libraries at all) is loaded by
    // no one, root included: the board comes up without it.
    // The same user's link at a file root writes there, to a file of root's
    // outside the board, and its pipe at another, are neither followed nor
    // waited on; its link beside a file of its own, as the board's time
    // zone link is, stays.
    std::ofstream(root + "/mine.txt") << "mine\n";
    for (const char *library : {"/sim/tools/lib/libc.so.6", "/sim/tools/lib/libstdc++.so.6"}) {
        std::ofstream(root + library) << "not a library\n";
        ASSERT_EQ(lchown((root + library).c_str(), firstBoardUser, firstBoardUser), 0) << library;
    }
    const std::string victim = scratch.path + "/victim";
    std::ofstream(victim) << "root's\n";
    fs::remove(root + "/proc/cmdline");
    fs::create_symlink(victim, root + "/proc/cmdline");
    fs::remove(root + "/proc/stat");
    ASSERT_EQ(mkfifo((root + "/proc/stat").c_str(), 0600), 0);
    fs::create_symlink("VantrelManufactureInfo.json", root + "/data/vtl/etc/itsOwnLink");
    for (const char *planted : {"/proc/cmdline", "/proc/stat", "/data/vtl/etc/itsOwnLink"}) {
        ASSERT_EQ(lchown((root + planted).c_str(), firstBoardUser, firstBoardUser), 0) << planted;
    }
    CommandRun again({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR, "--root", root});
    ASSERT_TRUE(again.waitForOutput("journal  UPKEEPD\tready\tUPKEEPD\t0", kBoardStart)) << again.output();
    EXPECT_FALSE(fs::exists(root + "/sim/tools/lib/libc.so.6"));
    EXPECT_FALSE(fs::exists(root + "/sim/tools/lib/libstdc++.so.6"));
    EXPECT_EQ(paneltest::readFile(victim), "root's\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root + "/proc/cmdline")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root + "/proc/stat")));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root + "/data/vtl/etc/itsOwnLink")));
    EXPECT_EQ(ownerOf(root + "/mine.txt"), 0u);
    EXPECT_EQ(ownerOf(root + "/sim"), 1600000000u + static_cast<uid_t>(again.pid()));
    stopWithSigterm(again, root);
}

// Started under umask 000, from a build whose messenger anyone may write
// (a build made under that umask): nothing of the board root is writable by
// the group or others, the messenger runs from a copy of the board's own,
// and the board boots on its database.
TEST(RunCommand, UnderAPermissiveUmaskNothingOfTheBoardIsWritableByOthers)
{
    Scratch scratch;
    const std::string build = scratch.path + "/build";
    linkAllBut(PANEL_BUILD_DIR, build, "messenger");
    fs::create_directory(build + "/messenger");
    fs::copy_file(PANEL_BUILD_DIR "/messenger/messenger", build + "/messenger/messenger");
    fs::permissions(build + "/messenger/messenger", fs::perms::all);

    CommandRun run({"bash", "-c", "umask 000 && exec bash \"$@\"", "umask-000", PANEL_BOARD_SCRIPT, build});
    ASSERT_TRUE(run.waitForOutput("journal  UPKEEPD\tready\tUPKEEPD\t0", kBoardStart)) << run.output();
    EXPECT_TRUE(run.waitForOutput("journal  MESSENGER\tready\tMESSENGER\t0")) << run.output();
    EXPECT_TRUE(run.waitForOutput("state    partitions full=disarm")) << run.output();
    const std::string root = field(run.output(), "Board root");
    ASSERT_FALSE(root.empty()) << run.output();
    EXPECT_EQ(fs::hard_link_count(root + "/customapps/bin/messenger"), 1u);

    // Links are followed by no one here; everything else is checked as it is.
    std::vector<std::string> open;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
            continue;
        }
        // The supervisor's socket: its programs connect to it as the board's
        // own group.
        const mode_t closed = S_ISSOCK(st.st_mode) ? S_IWOTH : S_IWGRP | S_IWOTH;
        if ((st.st_mode & closed) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            open.push_back(it->path().string() + " " + mode);
        }
    }
    EXPECT_TRUE(open.empty()) << ::testing::PrintToString(open);

    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    ASSERT_TRUE(run.wait(std::chrono::seconds(40))) << run.output();
    EXPECT_EQ(run.exitCode(), 0) << run.output();
}

// A step of making the board that fails says which one and why: here the
// configuration database's tool ends with an error of its own. The run ends
// with exit code 1 and leaves no temporary board root behind.
TEST(RunCommand, AFailedDatabaseStepShowsTheToolsErrorAndTheStep)
{
    Scratch scratch;
    const std::string build = scratch.path + "/build";
    linkAllBut(PANEL_BUILD_DIR, build, "db");
    linkAllBut(PANEL_BUILD_DIR "/db", build + "/db", "panel_mkdb");
    std::ofstream(build + "/db/panel_mkdb")
        << "#!/bin/sh\necho \"panel_mkdb: no key in $PANEL_BOARD_ROOT/proc/cmdline\" >&2\nexit 3\n";
    fs::permissions(build + "/db/panel_mkdb", fs::perms::owner_all);

    CommandRun run({"/bin/bash", PANEL_BOARD_SCRIPT, build});
    ASSERT_TRUE(run.wait(kBoardStart)) << run.output();
    EXPECT_EQ(run.exitCode(), 1) << run.output();
    EXPECT_NE(run.output().find("panel-board: making the board's configuration database failed (" + build +
                                "/db/panel_mkdb /data/vtl/tmp/xel.db):"),
              std::string::npos)
        << run.output();
    std::smatch match;
    const std::string output = run.output();
    ASSERT_TRUE(std::regex_search(output, match, std::regex(R"(panel_mkdb: no key in (\S+)/proc/cmdline)"))) << output;
    EXPECT_FALSE(fs::exists(match[1].str())) << "the temporary board root " << match[1].str();
}

// Files of root's that only root may read and write, as another user's link
// may point to; removed with the scratch folder.
std::vector<std::string> rootsSecrets(const Scratch &scratch, int count)
{
    std::vector<std::string> secrets;
    for (int i = 0; i < count; ++i) {
        secrets.push_back(scratch.path + "/secret-" + std::to_string(i));
        std::ofstream(secrets.back()) << "root's\n";
        fs::permissions(secrets.back(), fs::perms::owner_read | fs::perms::owner_write);
    }
    return secrets;
}

constexpr std::pair<uid_t, mode_t> kRootsSecret{0, S_IFREG | 0600};

// Another user's links to files at the given paths (true when all were made).
bool linkAsOtherUser(const std::vector<std::string> &targets, const std::vector<std::string> &links)
{
    return paneltest::asOtherUser([&] {
               for (size_t i = 0; i < links.size(); ++i) {
                   if (symlink(targets[i].c_str(), links[i].c_str()) != 0) {
                       return 1;
                   }
               }
               return 0;
           }) == 0;
}

// Paths a case made (or that another user made for it) in the shared
// folders, removed at its end whatever happened; a link itself, never what
// it points to.
struct Planted {
    ~Planted()
    {
        for (const std::string &path : paths) {
            paneltest::removeTree(path); // a failure fails the case: it would stay in a shared folder
        }
    }
    std::vector<std::string> paths;
};

// Once the broker's store folder, whose name shows the board's prefix, is
// made, another user links names of that prefix in /dev/shm to files of
// root's. The command pauses at that point (its first rm, which removes the
// folder its names were made in, waits for the case's word) so that the
// links are there before the board's objects are given to the board's user.
TEST(RunCommand, AnotherUsersLinksAtTheBoardsPrefixAreNeitherFollowedNorRemoved)
{
    // No other run's record: the command's first rm is the one of its names.
    OtherFileSystem ownSharedMemory("/dev/shm", "mode=1777,size=256m");
    Scratch scratch;
    const std::vector<std::string> secrets = rootsSecrets(scratch, 2);
    const PausedTool rmStep(scratch.path, "rm");

    CommandRun run({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR}, {{"PATH", rmStep.path()}});
    ASSERT_TRUE(rmStep.reached(run)) << run.output();
    const std::string prefix = prefixShown(run.pid(), "broker");
    ASSERT_FALSE(prefix.empty()) << run.output();
    Planted planted;
    planted.paths = {"/dev/shm/" + prefix + "zz", "/dev/shm/sem." + prefix + "zz"};
    ASSERT_TRUE(linkAsOtherUser(secrets, planted.paths));
    rmStep.go();

    ASSERT_TRUE(run.waitForOutput("export PANEL_BROKER_PORT=", kBoardStart)) << run.output();
    // What the board made at its prefix is its user's; root's files stay
    // root's, and the links their maker's.
    const uid_t boardUser = 1600000000u + static_cast<uid_t>(run.pid());
    EXPECT_EQ(ownerOf("/dev/shm/" + prefix + "broker"), boardUser);
    EXPECT_EQ(ownerOf("/dev/shm/" + prefix + "panelSharedMemory"), boardUser);
    for (size_t i = 0; i < secrets.size(); ++i) {
        EXPECT_EQ(ownerAndMode(secrets[i]), kRootsSecret) << secrets[i];
        EXPECT_EQ(ownerOf(planted.paths[i]), paneltest::kOtherUser) << planted.paths[i];
    }

    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    ASSERT_TRUE(run.wait(std::chrono::seconds(40))) << run.output();
    EXPECT_EQ(run.exitCode(), 0) << run.output();
    // The board's objects are gone; the other user's links are theirs.
    for (const char *name : {"broker", "panelSharedMemory", "run"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status("/dev/shm/" + prefix + name))) << name;
    }
    for (size_t i = 0; i < secrets.size(); ++i) {
        EXPECT_EQ(ownerOf(planted.paths[i]), paneltest::kOtherUser) << planted.paths[i];
        EXPECT_EQ(ownerAndMode(secrets[i]), kRootsSecret) << secrets[i];
    }
}

// The start time of a process (field 22 of its stat, after the name in
// parentheses), as the run command records its own; "" when none runs.
std::string startTime(pid_t pid)
{
    const std::string stat = paneltest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(") ");
    if (name == std::string::npos) {
        return "";
    }
    std::istringstream fields(stat.substr(name + 2));
    std::string value;
    for (int i = 0; i < 20; ++i) {
        if (!(fields >> value)) {
            return "";
        }
    }
    return value;
}

// A run command killed with SIGKILL (its whole group, as a closed session
// or the OOM killer's group kill may do) cannot clean up: its board root,
// the broker's store and the shared area stay. The next start removes them
// and says so in one line; what another user made at the killed run's
// names stays theirs. Beside it, records of runs that are not to be taken:
// one another user wrote, one of a process that still runs, one of a
// command that ended while its board's user still runs processes; a record
// whose process id runs again with another start time is another process's
// and is taken.
TEST(RunCommand, WhatAKilledRunLeftIsRemovedAtTheNextStart)
{
    // Any start of a run command by root takes what a killed run left: a
    // run of another case (or of another test run on the machine) must not
    // take it before this case's next start does.
    OtherFileSystem ownSharedMemory("/dev/shm", "mode=1777,size=256m");
    Scratch scratch;
    const std::vector<std::string> secrets = rootsSecrets(scratch, 1);
    Planted planted;
    std::string prefix, root;
    {
        CommandRun killed({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR});
        ASSERT_TRUE(killed.waitForOutput("export PANEL_BROKER_PORT=", kBoardStart)) << killed.output();
        prefix = field(killed.output(), "IPC prefix");
        root = field(killed.output(), "Board root");
        ASSERT_FALSE(prefix.empty() || root.empty()) << killed.output();
        ASSERT_EQ(::kill(-killed.pid(), SIGKILL), 0);
        ASSERT_TRUE(killed.wait(std::chrono::seconds(40)));
    }
    // Its board ended with it (a process killed with much memory takes a
    // while to end; a zombie waiting for its parent holds nothing).
    const uid_t killedBoardUser = 1600000000u + static_cast<uid_t>(std::stoul(prefix.substr(2)));
    ASSERT_TRUE(paneltest::waitUntil([&] { return !userRunsProcesses(killedBoardUser); }, std::chrono::seconds(60),
                                     std::chrono::milliseconds(50)))
        << killedBoardUser;
    const std::vector<std::string> left = {root, "/dev/shm/" + prefix + "broker",
                                           "/dev/shm/" + prefix + "panelSharedMemory"};
    planted.paths = left;
    for (const std::string &path : left) {
        ASSERT_TRUE(fs::exists(path)) << path;
    }
    const std::string othersLink = "/dev/shm/" + prefix + "zz";
    planted.paths.push_back(othersLink);
    ASSERT_TRUE(linkAsOtherUser(secrets, {othersLink}));

    // A command that has ended, whose board's user still runs a process.
    paneltest::ChildProcess ended("/bin/true", {});
    ASSERT_TRUE(ended.wait());
    const std::string endedBoardUser = std::to_string(1600000000u + static_cast<uid_t>(ended.pid()));
    paneltest::ChildProcess stillRuns("/usr/bin/setpriv", {"--reuid", endedBoardUser, "--regid", endedBoardUser,
                                                           "--clear-groups", "tail", "-f", "/dev/null"});
    ASSERT_TRUE(paneltest::waitUntil([&] {
        return paneltest::statusValue("/proc/" + std::to_string(stillRuns.pid()) + "/status", "Uid:") ==
               std::stol(endedBoardUser);
    }));
    struct Recorded {
        const char *name;
        uid_t writer;
        pid_t pid;
        std::string start;
        bool taken;
        std::string prefix, root;
    } recorded[] = {
        {"another user's record", paneltest::kOtherUser, getpid(), "1", false, "", ""},
        {"a process that still runs", 0, getpid(), startTime(getpid()), false, "", ""},
        {"its pid runs again, started later", 0, getpid(), "1", true, "", ""},
        {"its board's user still runs", 0, ended.pid(), "1", false, "", ""},
    };
    for (size_t i = 0; i < std::size(recorded); ++i) {
        Recorded &r = recorded[i];
        // Above the numbers the command takes: no run's prefix.
        r.prefix = "pb" + std::to_string(r.pid) + "x" + std::to_string(900000 + i) + "_";
        r.root = "/tmp/panel-board-" + r.prefix + "Case";
        const std::string record = "/dev/shm/" + r.prefix + "run";
        planted.paths.insert(planted.paths.end(), {r.root, "/dev/shm/" + r.prefix + "broker", record});
        ASSERT_TRUE(fs::create_directory(r.root)) << r.root;
        ASSERT_TRUE(fs::create_directory("/dev/shm/" + r.prefix + "broker")) << r.prefix;
        const std::string content = "start=" + r.start + "\nroot=" + r.root + "\n";
        if (r.writer == 0) {
            std::ofstream(record) << content;
        } else {
            ASSERT_TRUE(paneltest::makeAsOtherUser(record, content, r.writer)) << r.name;
        }
    }

    CommandRun next({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR});
    ASSERT_TRUE(next.waitForOutput("export PANEL_BROKER_PORT=", kBoardStart)) << next.output();
    const std::string output = next.output();
    std::smatch removed;
    ASSERT_TRUE(std::regex_search(output, removed, std::regex("panel-board: removed what [^\n]*\n"))) << output;
    // What went, counted as it went: the record, the store and the shared
    // area (the other user's link stays).
    EXPECT_NE(removed.str().find(prefix + " (its record and 2 objects in /dev/shm, its board root " + root + ")"),
              std::string::npos)
        << removed.str();
    for (const std::string &path : left) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    }
    EXPECT_FALSE(fs::exists("/dev/shm/" + prefix + "run"));
    EXPECT_EQ(ownerOf(othersLink), paneltest::kOtherUser);
    EXPECT_EQ(ownerAndMode(secrets[0]), kRootsSecret);
    for (const Recorded &r : recorded) {
        for (const std::string &path : {r.root, "/dev/shm/" + r.prefix + "broker", "/dev/shm/" + r.prefix + "run"}) {
            EXPECT_EQ(fs::exists(path), !r.taken) << r.name << ": " << path;
        }
    }
    // The one whose board's user still runs is named, with what to do.
    std::smatch kept;
    ASSERT_TRUE(std::regex_search(output, kept, std::regex("panel-board: kept what [^\n]*\n"))) << output;
    EXPECT_NE(kept.str().find(recorded[3].prefix + " (processes of its board's user " + endedBoardUser),
              std::string::npos)
        << kept.str();

    ASSERT_EQ(kill(next.pid(), SIGTERM), 0);
    ASSERT_TRUE(next.wait(std::chrono::seconds(40))) << next.output();
    EXPECT_EQ(next.exitCode(), 0) << next.output();
    EXPECT_FALSE(anyShmWithPrefix(field(output, "IPC prefix"))) << output;
}

// Another user watches /dev/shm as fast as the kernel tells (inotify) and,
// the moment a name shows a board's prefix (the run's record, made first),
// puts a folder holding a folder with a file at the board's shared area and
// at the broker's store, which the board's programs (without capabilities)
// could neither use nor remove. The command's next step waits until both
// stand there. The board comes up all the same on a new board root, and on
// the same root again (its database there already: upkeepd, not
// panel_demo_board, gives the shared area its first image); its names are
// its own user's, and nothing of the other user's is left at its prefix.
TEST(RunCommand, TheBoardComesUpWhileAnotherUserPlantsAtItsNamesAsTheyShow)
{
    // The watch plants at every board's prefix: only this case's see it.
    OtherFileSystem ownSharedMemory("/dev/shm", "mode=1777,size=256m");
    Scratch scratch;
    fs::permissions(scratch.path, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    const std::string root = scratch.path + "/board";
    // With --root, the command's first mktemp makes the folder of its names.
    const PausedTool mktemp(scratch.path, "mktemp");
    paneltest::OtherUsersWatch watch(
        "/dev/shm", "pb", {{"panelSharedMemory", paneltest::Planted::Folder}, {"broker", paneltest::Planted::Folder}});
    ASSERT_TRUE(watch.watching()) << watch.error();
    for (const char *start : {"a new board root", "the same board root again"}) {
        mktemp.again();
        CommandRun run({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR, "--root", root}, {{"PATH", mktemp.path()}});
        ASSERT_TRUE(mktemp.reached(run)) << start << "\n" << run.output();
        // The prefix, as the other user reads it from the record.
        const std::string prefix = prefixShown(run.pid(), "run");
        ASSERT_FALSE(prefix.empty()) << start;
        ASSERT_TRUE(paneltest::waitUntil([&] {
            for (const char *name : {"panelSharedMemory", "broker"}) {
                const auto stood = ownerAndMode("/dev/shm/" + prefix + name);
                if (stood.first != paneltest::kOtherUser || !S_ISDIR(stood.second)) {
                    return false;
                }
            }
            return true;
        })) << start;
        mktemp.go();

        ASSERT_TRUE(run.waitForOutput("journal  UPKEEPD\tready\tUPKEEPD\t0", kBoardStart)) << start << "\n"
                                                                                           << run.output();
        EXPECT_TRUE(run.waitForOutput("state    partitions full=disarm")) << start << "\n" << run.output();
        EXPECT_EQ(field(run.output(), "IPC prefix"), prefix);
        const uid_t boardUser = 1600000000u + static_cast<uid_t>(run.pid());
        EXPECT_EQ(ownerAndMode("/dev/shm/" + prefix + "panelSharedMemory"),
                  std::make_pair(boardUser, static_cast<mode_t>(S_IFREG | 0660)))
            << start;
        EXPECT_EQ(ownerAndMode("/dev/shm/" + prefix + "broker"),
                  std::make_pair(boardUser, static_cast<mode_t>(S_IFDIR | 0700)))
            << start;
        for (const auto &entry : fs::directory_iterator("/dev/shm")) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) {
                EXPECT_NE(ownerOf(entry.path()), paneltest::kOtherUser) << start << ": " << entry.path();
            }
        }

        ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
        ASSERT_TRUE(run.wait(std::chrono::seconds(40))) << run.output();
        EXPECT_EQ(run.exitCode(), 0) << start << "\n" << run.output();
        EXPECT_TRUE(
            paneltest::waitUntil([&] { return paneltest::boardProcesses(root).empty(); }, std::chrono::seconds(10)));
    }
}

// The board's own power cycle (upkeepd killed with SIGKILL) while another
// user watches /dev/shm as fast as the kernel tells and, the moment a name
// showing a board's prefix is gone, puts a folder holding a folder with a
// file at the board's shared area, which upkeepd (without capabilities)
// could neither use nor remove: the board would power-cycle for ever. The
// area keeps its name through the cycle, emptied in place, so the board
// comes back up after one cycle, with its area its own user's and the
// summary showing the partitions again.
TEST(RunCommand, TheBoardsPowerCycleLeavesNoNameOfItsOwnForAnotherUserToTake)
{
    OtherFileSystem ownSharedMemory("/dev/shm", "mode=1777,size=256m");
    CommandRun run({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR});
    // The whole board up: every program has the area mapped.
    ASSERT_TRUE(run.waitForOutput("journal  MESSENGER\tready\tMESSENGER\t0", kBoardStart)) << run.output();
    const std::string prefix = field(run.output(), "IPC prefix");
    const std::string root = field(run.output(), "Board root");
    const std::string area = "/dev/shm/" + prefix + "panelSharedMemory";
    const uid_t boardUser = 1600000000u + static_cast<uid_t>(run.pid());
    {
        paneltest::OtherUsersWatch watch("/dev/shm", "pb", {{"panelSharedMemory", paneltest::Planted::Folder}});
        ASSERT_TRUE(watch.watching()) << watch.error();
        const pid_t upkeepd = paneltest::boardProcess(root + "/customapps/bin/upkeepd", root);
        ASSERT_GT(upkeepd, 0) << run.output();
        ASSERT_EQ(kill(upkeepd, SIGKILL), 0);
        // The whole board up again after the cycle, or a second cycle (a
        // start refused).
        const std::string cycle = "journal  supervisor\tpower_cycle\tUPKEEPD\t";
        const std::string up = "journal  MESSENGER\tready\tMESSENGER\t0";
        size_t at = std::string::npos;
        ASSERT_TRUE(paneltest::waitUntil(
            [&] {
                const std::string now = run.output();
                at = now.find(cycle);
                return at != std::string::npos &&
                       (now.find(up, at) != std::string::npos || now.find(cycle, at + 1) != std::string::npos);
            },
            kBoardStart, std::chrono::milliseconds(50)))
            << run.output();
        const std::string after = run.output().substr(at);
        ASSERT_NE(after.find("journal  UPKEEPD\tready\tUPKEEPD\t0"), std::string::npos) << run.output();
        ASSERT_NE(after.find(up), std::string::npos) << run.output();
        EXPECT_EQ(after.find(cycle, 1), std::string::npos) << run.output();
        EXPECT_EQ(ownerAndMode(area), std::make_pair(boardUser, static_cast<mode_t>(S_IFREG | 0660)));
        for (const auto &entry : fs::directory_iterator("/dev/shm")) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) {
                EXPECT_NE(ownerOf(entry.path()), paneltest::kOtherUser) << entry.path();
            }
        }
        // The summary, which read the area all through the cycle, still runs.
        const std::vector<pid_t> processes = paneltest::boardProcesses(root);
        EXPECT_TRUE(std::any_of(processes.begin(), processes.end(), [](pid_t pid) {
            const std::string command = paneltest::readFile("/proc/" + std::to_string(pid) + "/cmdline");
            return command.find("panel_peer") != std::string::npos &&
                   command.find(std::string("\0summary\0", 9)) != std::string::npos;
        })) << run.output();
    }

    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    ASSERT_TRUE(run.wait(std::chrono::seconds(40))) << run.output();
    EXPECT_EQ(run.exitCode(), 0) << run.output();
    EXPECT_TRUE(
        paneltest::waitUntil([&] { return paneltest::boardProcesses(root).empty(); }, std::chrono::seconds(10)));
}

// Another user who knows the pid of a starting command links every name
// its record would take with a number of 15 bits such as bash's $RANDOM
// ("pb<pid>x<0 to 32767>_run"), half to a pipe of theirs, half to /dev/null. The command neither waits
// on the pipe nor records its run into /dev/null: its record is its own
// regular file with one link, holding its start time, the /tmp it sees and
// its board root.
TEST(RunCommand, LinksAtTheNamesOfARunsRecordAreNeitherFollowedNorWaitedOn)
{
    OtherFileSystem ownSharedMemory("/dev/shm", "mode=1777,size=256m");
    Scratch scratch;
    // The command's first id comes before its record.
    const PausedTool id(scratch.path, "id");
    CommandRun run({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR}, {{"PATH", id.path()}});
    ASSERT_TRUE(id.reached(run)) << run.output();
    const std::string pipe = "/dev/shm/theirs-pipe";
    ASSERT_EQ(paneltest::plantAsOtherUser(pipe, paneltest::Planted::Pipe), 0);
    std::vector<std::string> targets, links;
    for (int n = 0; n < 32768; ++n) {
        targets.push_back(n % 2 == 0 ? pipe : "/dev/null");
        links.push_back("/dev/shm/pb" + std::to_string(run.pid()) + "x" + std::to_string(n) + "_run");
    }
    ASSERT_TRUE(linkAsOtherUser(targets, links));
    id.go();

    ASSERT_TRUE(run.waitForOutput("export PANEL_BROKER_PORT=", kBoardStart)) << run.output();
    const std::string record = "/dev/shm/" + field(run.output(), "IPC prefix") + "run";
    EXPECT_EQ(ownerAndMode(record), std::make_pair(0u, static_cast<mode_t>(S_IFREG | 0644)));
    EXPECT_EQ(fs::hard_link_count(record), 1u);
    struct stat tmp {};
    ASSERT_EQ(stat("/tmp", &tmp), 0);
    EXPECT_EQ(paneltest::readFile(record), "start=" + startTime(run.pid()) + "\ntmp=" + std::to_string(tmp.st_dev) +
                                               ":" + std::to_string(tmp.st_ino) +
                                               "\nroot=" + field(run.output(), "Board root") + "\n");

    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    ASSERT_TRUE(run.wait(std::chrono::seconds(40))) << run.output();
    EXPECT_EQ(run.exitCode(), 0) << run.output();
    EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
    // The other user's names stay theirs, as they were.
    EXPECT_EQ(ownerAndMode(pipe), std::make_pair(paneltest::kOtherUser, static_cast<mode_t>(S_IFIFO | 0666)));
    size_t theirs = 0;
    for (const std::string &link : links) {
        theirs += ownerAndMode(link).first == paneltest::kOtherUser && fs::is_symlink(fs::symlink_status(link));
    }
    EXPECT_EQ(theirs, links.size());
}

// panel_shm_name, the command's one way to its names in /dev/shm, on what
// another user (or root itself) may have put at a name of a shared folder:
// it makes no record there, reads and writes none of it (and waits on no
// pipe), and "place" puts the command's own at the name all the same,
// leaving what stood there in the command's folder.
TEST(RunCommand, ItsNamesToolTakesNothingThatStoodAtAName)
{
    Scratch scratch;
    const std::vector<std::string> secrets = rootsSecrets(scratch, 1);
    // The other user's links are made by path: the way to the folder is open.
    fs::permissions(scratch.path, fs::perms::others_exec, fs::perm_options::add);
    const std::string shared = scratch.path + "/shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const std::string own = scratch.path + "/own"; // the command's folder, root's alone
    fs::create_directory(own);
    fs::permissions(own, fs::perms::owner_all);
    // The tool with a file as its standard input; exec: the child is the tool
    // itself, so a tool that waited is the one ended at the test's bound.
    const auto tool = [&](const std::string &verb, const std::string &path, const std::string &input = "",
                          const std::string &to = "") {
        std::ofstream(scratch.path + "/input") << input;
        std::vector<std::string> args = {"-c", "exec \"$@\" <\"$0\"", scratch.path + "/input", PANEL_SHM_NAME, verb,
                                         path};
        if (!to.empty()) {
            args.push_back(to);
        }
        paneltest::ChildProcess run("/bin/sh", args);
        const bool ended = run.wait(std::chrono::seconds(20));
        return std::make_pair(ended ? run.exitCode() : -1, run.output());
    };

    // At a free name: made (this user's, 0644), read, written anew.
    const std::string mine = shared + "/mine";
    EXPECT_EQ(tool("create", mine, "start=1\nroot=\n").first, 0);
    EXPECT_EQ(ownerAndMode(mine), std::make_pair(0u, static_cast<mode_t>(S_IFREG | 0644)));
    EXPECT_EQ(tool("read", mine), std::make_pair(0, std::string("start=1\nroot=\n")));
    EXPECT_EQ(tool("write", mine, "start=1\nroot=/tmp/b\n").first, 0);
    EXPECT_EQ(paneltest::readFile(mine), "start=1\nroot=/tmp/b\n");
    EXPECT_EQ(tool("create", mine, "again\n").first, 3);
    EXPECT_EQ(paneltest::readFile(mine), "start=1\nroot=/tmp/b\n");

    const std::string theirPipe = shared + "/their-pipe";
    ASSERT_EQ(paneltest::plantAsOtherUser(theirPipe, paneltest::Planted::Pipe), 0);
    struct Stood {
        const char *name;
        std::function<bool(const std::string &)> put;
        uid_t owner;
        mode_t type;
    } stood[] = {
        {"another user's link to root's file", [&](const std::string &at) { return linkAsOtherUser(secrets, {at}); },
         paneltest::kOtherUser, S_IFLNK},
        {"another user's link to a pipe of theirs",
         [&](const std::string &at) { return linkAsOtherUser({theirPipe}, {at}); }, paneltest::kOtherUser, S_IFLNK},
        {"another user's pipe",
         [](const std::string &at) { return paneltest::plantAsOtherUser(at, paneltest::Planted::Pipe) == 0; },
         paneltest::kOtherUser, S_IFIFO},
        {"another user's file", [](const std::string &at) { return paneltest::makeAsOtherUser(at, "theirs\n"); },
         paneltest::kOtherUser, S_IFREG},
        {"another user's folder",
         [](const std::string &at) { return paneltest::plantAsOtherUser(at, paneltest::Planted::Folder) == 0; },
         paneltest::kOtherUser, S_IFDIR},
        {"a second name of root's file",
         [&](const std::string &at) {
             std::error_code error;
             fs::create_hard_link(secrets[0], at, error);
             return !error;
         },
         0, S_IFREG},
    };
    for (size_t i = 0; i < std::size(stood); ++i) {
        const Stood &s = stood[i];
        const std::string at = shared + "/stood-" + std::to_string(i);
        ASSERT_TRUE(s.put(at)) << s.name;
        EXPECT_EQ(tool("create", at, "start=1\n").first, 3) << s.name;
        const auto read = tool("read", at);
        EXPECT_EQ(read.first, 1) << s.name << ": " << read.second;
        EXPECT_EQ(read.second.find("root's"), std::string::npos) << s.name;
        EXPECT_NE(read.second.find("not used"), std::string::npos) << s.name << ": " << read.second;
        EXPECT_EQ(tool("write", at, "start=1\n").first, 1) << s.name;
        EXPECT_EQ(ownerAndMode(at).first, s.owner) << s.name;
        EXPECT_EQ(ownerAndMode(at).second & S_IFMT, s.type) << s.name;

        // Placed all the same: the command's own at the name, what stood
        // there in the command's folder.
        const std::string ours = own + "/ours-" + std::to_string(i);
        std::ofstream(ours) << "ours\n";
        EXPECT_EQ(tool("place", ours, "", at).first, 0) << s.name;
        EXPECT_EQ(ownerAndMode(at), std::make_pair(0u, static_cast<mode_t>(S_IFREG | 0644))) << s.name;
        EXPECT_EQ(paneltest::readFile(at), "ours\n") << s.name;
        EXPECT_EQ(ownerAndMode(ours).first, s.owner) << s.name;
        EXPECT_EQ(ownerAndMode(ours).second & S_IFMT, s.type) << s.name;
    }
    // And at a free name.
    std::ofstream(own + "/ours") << "ours\n";
    EXPECT_EQ(tool("place", own + "/ours", "", shared + "/free").first, 0);
    EXPECT_EQ(paneltest::readFile(shared + "/free"), "ours\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(own + "/ours")));
    EXPECT_EQ(ownerAndMode(secrets[0]), kRootsSecret);
    EXPECT_EQ(paneltest::readFile(secrets[0]), "root's\n");
    EXPECT_EQ(ownerAndMode(theirPipe).second & S_IFMT, static_cast<mode_t>(S_IFIFO));
}

// Stand-ins in the scratch folder's "bin" for the installers and the build,
// which record any call in the file returned, and for unshare, which ends
// with unshareExit.
std::string recordingInstallers(const Scratch &scratch, int unshareExit)
{
    fs::create_directory(scratch.path + "/bin");
    const std::string calls = scratch.path + "/calls";
    for (const char *tool : {"apt-get", "dpkg-query", "dpkg-deb", "curl", "cmake"}) {
        const std::string path = scratch.path + "/bin/" + tool;
        std::ofstream(path) << "#!/bin/sh\necho \"" << tool << " $*\" >> " << calls << "\nexit 1\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    std::ofstream(scratch.path + "/bin/unshare") << "#!/bin/sh\nexit " << unshareExit << "\n";
    fs::permissions(scratch.path + "/bin/unshare", fs::perms::owner_all);
    return calls;
}

TEST(RunCommand, TheNamespaceCheckComesBeforeAnythingIsInstalled)
{
    // A machine that forbids unshare; the installers and the build record
    // any call.
    Scratch scratch;
    const std::string calls = recordingInstallers(scratch, 1);
    for (const char *command : {"run-tests.sh", "run-panel.sh"}) {
        paneltest::ChildProcess run("/bin/bash", {PANEL_SOURCE_DIR "/scripts/" + std::string(command)},
                                    {{"PATH", scratch.path + "/bin:" + getenv("PATH")}});
        ASSERT_TRUE(run.wait()) << command;
        EXPECT_EQ(run.exitCode(), 1) << command << "\n" << run.output();
        EXPECT_NE(run.output().find("does not let root create"), std::string::npos) << run.output();
        EXPECT_EQ(paneltest::readFile(calls), "") << command;
    }
}

// The test command's temporary folder (TMPDIR, of any length) is checked
// before anything is installed: one that is not there, and one on a way that
// another user may not take, are named with what to do.
TEST(RunCommand, TheTestCommandsTemporaryFolderIsCheckedBeforeAnythingIsInstalled)
{
    Scratch scratch;
    const std::string calls = recordingInstallers(scratch, 0); // namespaces taken as made
    fs::permissions(scratch.path, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    const std::string closed = scratch.path + "/closed";
    fs::create_directories(closed + "/tmp");
    fs::permissions(closed, fs::perms::owner_all);
    struct Case {
        const char *what;
        std::string tmpdir;
        std::string said;
    };
    const Case cases[] = {
        {"a folder that is not there", scratch.path + "/none", scratch.path + "/none, and it is not a folder"},
        {"a folder in one that others may not enter", closed + "/tmp",
         closed + " lets no other user in:"},
    };
    for (const Case &c : cases) {
        paneltest::ChildProcess run("/bin/bash", {PANEL_SOURCE_DIR "/scripts/run-tests.sh"},
                                    {{"PATH", scratch.path + "/bin:" + getenv("PATH")}, {"TMPDIR", c.tmpdir}});
        ASSERT_TRUE(run.wait()) << c.what;
        EXPECT_EQ(run.exitCode(), 1) << c.what << "\n" << run.output();
        EXPECT_NE(run.output().find(c.said), std::string::npos) << c.what << "\n" << run.output();
        EXPECT_NE(run.output().find("Nothing was installed."), std::string::npos) << c.what << "\n" << run.output();
        EXPECT_EQ(paneltest::readFile(calls), "") << c.what;
    }
}

// Another user's board root made before the start, once: a folder of its
// own with the mark and links where root writes the kernel command line
// and a script it makes runnable (to files of root's that only root may
// read and write).
int plantBoardRootAsOtherUser(const std::string &root, const std::vector<std::string> &secrets)
{
    return paneltest::asOtherUser([&] {
        umask(022);
        for (const char *folder : {"", "/sim", "/proc", "/data", "/data/vtl", "/data/vtl/scripts"}) {
            if (mkdir((root + folder).c_str(), 0755) != 0) {
                return 1;
            }
        }
        const int mark = open((root + "/sim/made-by-panel-board").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (mark < 0 || close(mark) != 0) {
            return 2;
        }
        return symlink(secrets[0].c_str(), (root + "/proc/cmdline").c_str()) == 0 &&
                       symlink(secrets[1].c_str(), (root + "/data/vtl/scripts/aggregate-logs").c_str()) == 0
                   ? 0
                   : 3;
    });
}

// A --root that another user made, or could have made or changed, before
// the start (once, or again and again in a loop) is refused with the reason
// and what to give instead, and nothing is written there: root's files that
// its links lead to stay as they were. So is a board root whose earlier
// board's user still runs a process (here a loop that puts its link back
// at once), which keeps what it has.
TEST(RunCommand, ARootAnotherUserCouldHaveMadeOrStillHoldsIsRefused)
{
    Scratch scratch;
    const std::string shared = sharedFolder(scratch);
    const std::vector<std::string> secrets = rootsSecrets(scratch, 2);
    // Should a refusal ever fail, the tools that would make or take files
    // fail first (the run stops soon after).
    fs::create_directory(scratch.path + "/bin");
    for (const char *tool : {"mktemp", "chown", "ln", "cp"}) {
        std::ofstream(scratch.path + "/bin/" + tool) << "#!/bin/sh\nexit 1\n";
        fs::permissions(scratch.path + "/bin/" + tool, fs::perms::owner_all);
    }
    const std::string path = scratch.path + "/bin:" + getenv("PATH");
    const auto rootsFolder = [&](const std::string &folder, fs::perms perms) {
        fs::create_directories(folder);
        fs::permissions(folder, perms);
        return true;
    };
    const auto setMode = [](const std::string &at, mode_t m) { return chmod(at.c_str(), m) == 0; };
    const uid_t otherUser = paneltest::kOtherUser;
    struct Case {
        const char *name;
        std::string root;
        std::function<bool()> make;
        std::string reason;
    } cases[] = {
        {"another user's empty folder", shared + "/empty-theirs",
         [&] { return paneltest::makeAsOtherUser(shared + "/empty-theirs", std::nullopt); }, "it is uid 65534's"},
        {"another user's board root with links to root's files", shared + "/myboard",
         [&] { return plantBoardRootAsOtherUser(shared + "/myboard", secrets) == 0; }, "it is uid 65534's"},
        {"another user's file", shared + "/a-file",
         [&] { return paneltest::makeAsOtherUser(shared + "/a-file", "theirs\n"); }, "is not a folder"},
        {"root's board root in another user's folder", shared + "/theirs/board",
         [&] {
             if (!paneltest::makeAsOtherUser(shared + "/theirs", std::nullopt)) {
                 return false;
             }
             markAsBoardRoot(shared + "/theirs/board");
             return true;
         },
         shared + "/theirs on the way to it is uid 65534's"},
        {"root's board root in a folder anyone may write", scratch.path + "/open/board",
         [&] {
             markAsBoardRoot(scratch.path + "/open/board");
             return setMode(scratch.path + "/open", 0777);
         },
         scratch.path + "/open on the way to it may be written by others (mode 0777)"},
        {"root's folder that anyone may add names to", scratch.path + "/sticky",
         [&] { return rootsFolder(scratch.path + "/sticky", fs::perms::all | fs::perms::sticky_bit); },
         "it may be written by others (mode 1777)"},
        {"another user's link to an empty folder of root's", shared + "/link",
         [&] {
             return rootsFolder(scratch.path + "/roots-empty", fs::perms(0755)) &&
                    linkAsOtherUser({scratch.path + "/roots-empty"}, {shared + "/link"});
         },
         shared + "/link is a link of uid 65534"},
        {"a mark of another user's", scratch.path + "/their-mark",
         [&] {
             markAsBoardRoot(scratch.path + "/their-mark");
             return chown((scratch.path + "/their-mark/sim/made-by-panel-board").c_str(), otherUser, otherUser) == 0;
         },
         "its sim/made-by-panel-board is not root's own regular file"},
        {"a mark that is a link to root's file", scratch.path + "/linked-mark",
         [&] {
             fs::create_directories(scratch.path + "/linked-mark/sim");
             fs::create_symlink(secrets[0], scratch.path + "/linked-mark/sim/made-by-panel-board");
             return true;
         },
         "its sim/made-by-panel-board is not root's own regular file (a link)"},
    };
    const auto secretsKept = [&] {
        for (const std::string &secret : secrets) {
            if (ownerAndMode(secret) != kRootsSecret || paneltest::readFile(secret) != "root's\n") {
                return false;
            }
        }
        return true;
    };
    const auto refused = [&](const std::string &name, const std::string &root, const std::string &reason) {
        CommandRun run({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR, "--root", root}, {{"PATH", path}});
        ASSERT_TRUE(run.wait(std::chrono::seconds(60))) << name;
        EXPECT_EQ(run.exitCode(), 1) << name << "\n" << run.output();
        EXPECT_NE(run.output().find("--root " + root + " is refused: "), std::string::npos) << name << "\n"
                                                                                           << run.output();
        EXPECT_NE(run.output().find(reason), std::string::npos) << name << "\n" << run.output();
        EXPECT_NE(run.output().find("for example\n  /srv/myboard"), std::string::npos) << name << "\n"
                                                                                        << run.output();
        EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/customapps"))) << name;
        EXPECT_TRUE(secretsKept()) << name;
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(c.make()) << c.name;
        refused(c.name, c.root, c.reason);
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(shared + "/myboard/proc/cmdline")));
    EXPECT_EQ(ownerOf(shared + "/myboard/proc/cmdline"), otherUser);
    EXPECT_TRUE(fs::is_empty(scratch.path + "/roots-empty"));

    // A name another user makes again as soon as it is gone.
    {
        paneltest::OtherUsersLoop loop(paneltest::OtherUsersLoop::Kind::Folder, shared + "/looped");
        ASSERT_TRUE(loop.made()) << loop.error();
        refused("another user's folder made again in a loop", shared + "/looped", "it is uid 65534's");
    }

    // A board root of root's whose earlier board's user (none of this
    // machine's runs) owns a folder and runs a process that puts its link
    // at the kernel command line back at once.
    const std::string root = scratch.path + "/held";
    markAsBoardRoot(root);
    fs::permissions(scratch.path + "/held", fs::perms(0755));
    fs::create_directory(root + "/proc");
    const uid_t earlier = 1600000000u + 4194400u; // above every process id
    ASSERT_EQ(chown((root + "/proc").c_str(), earlier, earlier), 0);
    const std::string earlierUser = std::to_string(earlier);
    paneltest::ChildProcess loop("/usr/bin/setpriv",
                                 {"--reuid", earlierUser, "--regid", earlierUser, "--clear-groups", "/bin/sh", "-c",
                                  "while :; do ln -sfn \"$0\" \"$1/proc/cmdline\" 2>/dev/null; done", secrets[0], root});
    ASSERT_TRUE(paneltest::waitUntil([&] { return fs::is_symlink(fs::symlink_status(root + "/proc/cmdline")); }));
    refused("a board root whose earlier board's user runs", root,
            "processes of uid " + earlierUser + ", a board's user that owns part of it, still run: end them (pkill -U " +
                earlierUser + "), then start again");
    EXPECT_EQ(ownerOf(root + "/proc"), earlier);
    loop.kill(SIGKILL);
    ASSERT_TRUE(loop.wait());
}

// The run command killed alone (its board goes on as its user): a start
// with the same --root is refused while that board's user runs, naming it
// and how to end it, and takes nothing. Once it has ended, that user's
// plantings made before the next start (links where root writes the kernel
// command line and makes a script runnable, a link at "tmp" to a folder of
// root's, a set-user-id file of its own) are neither followed nor kept as
// they were: the board comes up in the root taken back, its mark root's.
// The root is a new folder in a shared folder as "/tmp", made by the
// command itself.
TEST(RunCommand, ARootWhoseEarlierBoardStillRunsIsRefusedAndTakenBackOnceItEnds)
{
    OtherFileSystem ownSharedMemory("/dev/shm", "mode=1777,size=256m");
    Scratch scratch;
    const std::string shared = sharedFolder(scratch);
    const std::vector<std::string> secrets = rootsSecrets(scratch, 2);
    const std::string rootsOwn = scratch.path + "/roots-own";
    fs::create_directory(rootsOwn);
    const std::string root = shared + "/board";
    uid_t earlier = 0;
    {
        CommandRun first({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR, "--root", root});
        ASSERT_TRUE(first.waitForOutput("journal  UPKEEPD\tready\tUPKEEPD\t0", kBoardStart)) << first.output();
        earlier = 1600000000u + static_cast<uid_t>(first.pid());
        EXPECT_EQ(ownerOf(root), earlier);
        EXPECT_EQ(ownerAndMode(root + "/sim/made-by-panel-board"), std::make_pair(0u, static_cast<mode_t>(S_IFREG | 0644)));
        ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
        ASSERT_TRUE(first.wait(std::chrono::seconds(40)));
    }
    ASSERT_TRUE(userRunsProcesses(earlier));
    const std::string earlierUser = std::to_string(earlier);
    {
        CommandRun again({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR, "--root", root});
        ASSERT_TRUE(again.wait(std::chrono::seconds(60))) << again.output();
        EXPECT_EQ(again.exitCode(), 1) << again.output();
        EXPECT_NE(again.output().find("processes of uid " + earlierUser + ", a board's user that owns part of it, "
                                      "still run: end them (pkill -U " + earlierUser + ")"),
                  std::string::npos)
            << again.output();
        EXPECT_EQ(ownerOf(root), earlier);
        EXPECT_EQ(ownerOf(root + "/sim"), earlier);
    }
    // The earlier board ended as the refusal says.
    paneltest::ChildProcess pkill("/usr/bin/pkill", {"-KILL", "-U", earlierUser});
    ASSERT_TRUE(pkill.wait());
    ASSERT_TRUE(paneltest::waitUntil([&] { return !userRunsProcesses(earlier); }, std::chrono::seconds(60),
                                     std::chrono::milliseconds(50)));
    ASSERT_EQ(paneltest::asOtherUser(
                  [&] {
                      const std::string at = root;
                      if (unlink((at + "/proc/cmdline").c_str()) != 0 ||
                          symlink(secrets[0].c_str(), (at + "/proc/cmdline").c_str()) != 0 ||
                          unlink((at + "/data/vtl/scripts/aggregate-logs").c_str()) != 0 ||
                          symlink(secrets[1].c_str(), (at + "/data/vtl/scripts/aggregate-logs").c_str()) != 0 ||
                          rename((at + "/tmp").c_str(), (at + "/tmp.before").c_str()) != 0 ||
                          symlink(rootsOwn.c_str(), (at + "/tmp").c_str()) != 0) {
                          return 1;
                      }
                      const int own = open((at + "/sim/own-setuid").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
                      return own >= 0 && fchmod(own, 04755) == 0 && close(own) == 0 ? 0 : 2;
                  },
                  earlier),
              0);

    CommandRun next({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR, "--root", root});
    ASSERT_TRUE(next.waitForOutput("journal  UPKEEPD\tready\tUPKEEPD\t0", kBoardStart)) << next.output();
    const uid_t boardUser = 1600000000u + static_cast<uid_t>(next.pid());
    for (const std::string &secret : secrets) {
        EXPECT_EQ(ownerAndMode(secret), kRootsSecret) << secret;
        EXPECT_EQ(paneltest::readFile(secret), "root's\n") << secret;
    }
    EXPECT_EQ(ownerAndMode(rootsOwn), std::make_pair(0u, static_cast<mode_t>(S_IFDIR | 0755)));
    EXPECT_EQ(ownerAndMode(root + "/proc/cmdline"), std::make_pair(boardUser, static_cast<mode_t>(S_IFREG | 0644)));
    EXPECT_EQ(ownerAndMode(root + "/data/vtl/scripts/aggregate-logs"),
              std::make_pair(boardUser, static_cast<mode_t>(S_IFREG | 0755)));
    EXPECT_EQ(ownerAndMode(root + "/tmp"), std::make_pair(boardUser, static_cast<mode_t>(S_IFDIR | 0755)));
    EXPECT_EQ(ownerAndMode(root + "/sim/own-setuid"), std::make_pair(boardUser, static_cast<mode_t>(S_IFREG | 0755)));
    EXPECT_EQ(ownerAndMode(root + "/sim/made-by-panel-board"), std::make_pair(0u, static_cast<mode_t>(S_IFREG | 0644)));
    EXPECT_EQ(ownerOf(root), boardUser);
    EXPECT_EQ(ownerOf(root + "/sim"), boardUser);
    stopWithSigterm(next, root);
}

// The board root tool's hand-over changes owners through the folders that
// hold each name, never through a link: a link at a folder's place (to a
// folder of root's outside) becomes the board's user's itself, what it
// leads to stays root's; the kept paths, the skipped subtree and a file
// with a second name keep their owners.
TEST(RunCommand, ItsBoardRootToolHandsOverNothingThroughALink)
{
    Scratch scratch;
    const std::string root = scratch.path + "/board";
    const std::string outside = scratch.path + "/outside";
    fs::create_directories(root + "/a/b");
    fs::create_directories(root + "/sim/tools");
    fs::create_directories(outside + "/inner");
    std::ofstream(root + "/a/b/file") << "x\n";
    std::ofstream(root + "/kept") << "x\n";
    std::ofstream(root + "/sim/tools/tool") << "x\n";
    fs::create_hard_link(root + "/kept", root + "/a/second-name");
    fs::create_symlink(outside, root + "/tmp");
    fs::create_symlink(outside + "/inner", root + "/a/b/inner");
    const std::string input = scratch.path + "/keep";
    std::ofstream(input) << std::string("kept\0.\0", 8);
    const uid_t given = 1600000000u + 4194401u;
    const auto run =
        boardroot::boardRootTool({"handover", root, std::to_string(given), "--skip", "sim/tools"}, input);
    EXPECT_EQ(run.exitCode, 0) << ::testing::PrintToString(run.fields);
    for (const char *mine : {"/a", "/a/b", "/a/b/file", "/sim", "/tmp", "/a/b/inner"}) {
        EXPECT_EQ(ownerOf(root + mine), given) << mine;
    }
    for (const std::string &kept : {root, root + "/kept", root + "/sim/tools", root + "/sim/tools/tool", outside,
                                   outside + "/inner", root + "/a/second-name"}) {
        EXPECT_EQ(ownerOf(kept), 0u) << kept;
    }
}

// The board root tool on a board root used again: a folder of an earlier
// board's user that anyone may write is taken back to root's and closed
// before its names are read; that user's link out of the root, its link
// that goes up, its pipe and a second name of root's file go, its link to
// its own file below stays, its set-user-id file loses the bit; the mark
// and root's file are kept paths. A name of another user's in that folder
// is refused, naming it.
TEST(RunCommand, ItsBoardRootToolTakesAReusedRootBackBeforeItReadsIt)
{
    Scratch scratch;
    const std::vector<std::string> secrets = rootsSecrets(scratch, 1);
    const std::string root = scratch.path + "/board";
    markAsBoardRoot(root);
    fs::permissions(root, fs::perms(0755));
    const uid_t earlier = 1600000000u + 4194402u;
    const std::string data = root + "/data";
    fs::create_directories(data + "/zoneinfo");
    std::ofstream(data + "/zoneinfo/Madrid") << "zone\n";
    std::ofstream(data + "/own-setuid") << "x\n";
    std::ofstream(root + "/mine.txt") << "mine\n";
    fs::create_symlink("zoneinfo/Madrid", data + "/localtime");
    fs::create_symlink(secrets[0], data + "/out");
    fs::create_symlink("../mine.txt", data + "/up");
    ASSERT_EQ(mkfifo((data + "/pipe").c_str(), 0600), 0);
    fs::create_hard_link(secrets[0], data + "/second-name");
    for (const char *entry : {"", "/zoneinfo", "/zoneinfo/Madrid", "/own-setuid", "/localtime", "/out", "/up", "/pipe"}) {
        ASSERT_EQ(lchown((data + entry).c_str(), earlier, earlier), 0) << entry;
    }
    ASSERT_EQ(chmod((data + "/own-setuid").c_str(), 04755), 0);
    ASSERT_EQ(chmod(data.c_str(), 0777), 0);
    const auto open = [&] {
        const auto run = boardroot::boardRootTool(boardroot::openArgs(root));
        return std::make_pair(run.exitCode, run.fields);
    };
    // Another user's file in the folder anyone may write: refused.
    fs::permissions(scratch.path, fs::perms::others_exec, fs::perm_options::add);
    ASSERT_TRUE(paneltest::makeAsOtherUser(data + "/theirs", "theirs\n"));
    const auto refused = open();
    EXPECT_EQ(refused.first, 4);
    ASSERT_EQ(refused.second.size(), 2u) << ::testing::PrintToString(refused.second);
    EXPECT_EQ(refused.second[1], data + "/theirs in it is uid 65534's, neither root's nor a board's of this command");
    fs::remove(data + "/theirs");

    const auto taken = open();
    EXPECT_EQ(taken.first, 0);
    ASSERT_GE(taken.second.size(), 3u) << ::testing::PrintToString(taken.second);
    EXPECT_EQ(taken.second[0], "ok");
    EXPECT_EQ(taken.second[2], "reused");
    const std::set<std::string> kept(taken.second.begin() + 3, taken.second.end());
    EXPECT_EQ(kept, (std::set<std::string>{".", "sim", "sim/made-by-panel-board", "mine.txt"}));
    EXPECT_EQ(ownerAndMode(data), std::make_pair(0u, static_cast<mode_t>(S_IFDIR | 0755)));
    EXPECT_EQ(ownerAndMode(data + "/zoneinfo"), std::make_pair(0u, static_cast<mode_t>(S_IFDIR | 0755)));
    EXPECT_EQ(ownerAndMode(data + "/own-setuid"), std::make_pair(earlier, static_cast<mode_t>(S_IFREG | 0755)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(data + "/localtime")));
    for (const char *gone : {"/out", "/up", "/pipe", "/second-name"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(data + gone))) << gone;
    }
    EXPECT_EQ(ownerAndMode(secrets[0]), kRootsSecret);
    EXPECT_EQ(paneltest::readFile(secrets[0]), "root's\n");
}

// The broker counts as up only once it answers as a broker: a "broker"
// whose port takes connections but that never acknowledges one ends the
// run, within its bound, with exit code 1 and the reason, before the board
// starts.
TEST(RunCommand, ABrokerThatTakesConnectionsButNeverAnswersIsNotUp)
{
    Scratch scratch;
    fs::permissions(scratch.path, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    const std::string bin = scratch.path + "/bin";
    fs::create_directory(bin);
    std::ofstream(bin + "/mosquitto")
        << "#!/bin/sh\n# A port that takes connections and answers nothing.\n"
           "port=\"$(sed -n 's/^listener \\([0-9]*\\) .*/\\1/p' \"$2\")\"\n"
           "exec python3 -c 'import socket, sys\n"
           "s = socket.socket()\ns.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
           "s.bind((\"127.0.0.1\", int(sys.argv[1])))\ns.listen(16)\nheld = []\n"
           "while True:\n    held.append(s.accept()[0])\n' \"$port\"\n";
    fs::permissions(bin + "/mosquitto", fs::perms(0755));
    CommandRun run({"/bin/bash", PANEL_BOARD_SCRIPT, PANEL_BUILD_DIR}, {{"PATH", bin + ":" + getenv("PATH")}});
    ASSERT_TRUE(run.wait(kBoardStart)) << run.output();
    EXPECT_EQ(run.exitCode(), 1) << run.output();
    EXPECT_NE(run.output().find("the broker did not answer as a broker on port"), std::string::npos) << run.output();
    EXPECT_EQ(run.output().find("The board is up"), std::string::npos) << run.output();
    EXPECT_EQ(run.output().find("journal  "), std::string::npos) << run.output();
}

} // namespace
