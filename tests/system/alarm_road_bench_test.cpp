// The road bench's own start and end (its measurement runs by hand, not
// here): a start that cannot be made names the call that failed and its
// error, exits without an abort and leaves nothing; a stop signal once the
// board runs ends it with nothing left; past its set-up it keeps no
// capability but the one its end needs.
//
// Each case runs under ipcns_run --test-program: its own mount namespace,
// where it puts a tmpfs of its own on "/dev/shm" (and, where a case says so,
// on the bench's temporary folder), so that what the bench leaves there is
// told from what other runs of the machine make. The bench runs in the
// case's namespaces, as its user, with its capabilities (as under
// ipcns_run --test-program by hand).
#include "OtherUser.h"
#include "TempBoardRoot.h"
#include "alarm_road_bench_children.h"
#include "TestUtil.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <linux/capability.h>
#include <string>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A tmpfs mounted for the case (in its private mount namespace), unmounted
// at its end.
class CaseMount {
  public:
    CaseMount(const std::string &at, const std::string &options) : at_(at)
    {
        mounted_ = mount("panel-bench-case", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        error_ = mounted_ ? "" : std::string(strerror(errno));
    }
    ~CaseMount()
    {
        if (mounted_) {
            umount2(at_.c_str(), MNT_DETACH);
        }
    }
    CaseMount(const CaseMount &) = delete;
    CaseMount &operator=(const CaseMount &) = delete;
    bool mounted() const { return mounted_; }
    const std::string &error() const { return error_; }

  private:
    std::string at_;
    bool mounted_ = false;
    std::string error_;
};

// Fills a file system: a file that takes what room is left.
void fill(const std::string &file)
{
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << file << ": " << strerror(errno);
    const std::vector<char> block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
}

// The names in a folder.
std::vector<std::string> namesIn(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// The bench, started as the leader of a process group of its own, its
// output in a file of the case's folder.
class Bench {
  public:
    Bench(const std::string &tmpdir, const std::string &output, const std::vector<std::string> &args) : output_(output)
    {
        std::vector<std::string> argStrings{ALARM_ROAD_BENCH};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : argStrings) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        const std::string tmp = "TMPDIR=" + tmpdir;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int nullFd = open("/dev/null", O_RDONLY);
            if (fd < 0 || nullFd < 0 || dup2(nullFd, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 ||
                putenv(const_cast<char *>(tmp.c_str())) != 0) {
                _exit(127);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ > 0) {
            setpgid(pid_, pid_); // either side may set it first
        }
    }
    ~Bench()
    {
        if (pid_ > 0 && !ended_) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
    }
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const { return paneltest::readFile(output_); }
    /* Bounded wait for a text in the output; false when the bench ended first. */
    bool waitForOutput(const std::string &text, std::chrono::seconds bound)
    {
        return paneltest::waitUntil(
                   [&] { return output().find(text) != std::string::npos || ended(); }, bound,
                   std::chrono::milliseconds(20)) &&
               output().find(text) != std::string::npos;
    }
    /* Bounded wait for the end; false when it did not end. */
    bool waitForEnd(std::chrono::seconds bound)
    {
        return paneltest::waitUntil([&] { return ended(); }, bound, std::chrono::milliseconds(20));
    }
    int status() const { return status_; }

  private:
    bool ended()
    {
        if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
            ended_ = true;
        }
        return ended_;
    }

    std::string output_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

// The bench's temporary folder in the case's folder: deep enough that the
// board's sockets lie further down than a socket address reaches, whatever
// the temporary folder of the run.
constexpr char kDeepTmp[] = "a-temporary-folder-whose-path-is-longer-than-a-socket-address-holds";

// The case's folder: the bench's TMPDIR (kDeepTmp) and its output beside it.
class CaseFolder {
  public:
    CaseFolder()
    {
        std::string folder = (fs::temp_directory_path() / "panel-bench-case-XXXXXX").string();
        if (mkdtemp(&folder[0]) != nullptr) {
            path_ = folder;
            fs::create_directory(tmp());
            // The bench runs as a user of its own: a temporary folder as
            // "/tmp" is.
            chmod(path_.c_str(), 0755);
            chmod(tmp().c_str(), 01777);
        }
    }
    ~CaseFolder()
    {
        if (path_.empty()) {
            return;
        }
        // A bench that failed to take its board down leaves its mounts in
        // this namespace: the folder goes all the same (the case fails on
        // what was left).
        std::ifstream mounts("/proc/self/mountinfo");
        std::vector<std::string> under;
        for (std::string line; std::getline(mounts, line);) {
            std::istringstream fields(line);
            std::string id, parent, device, root, point;
            fields >> id >> parent >> device >> root >> point;
            if (point.rfind(path_ + "/", 0) == 0) {
                under.push_back(point);
            }
        }
        for (auto it = under.rbegin(); it != under.rend(); ++it) {
            umount2(it->c_str(), MNT_DETACH);
        }
        paneltest::removeTree(path_);
    }
    CaseFolder(const CaseFolder &) = delete;
    CaseFolder &operator=(const CaseFolder &) = delete;
    bool made() const { return !path_.empty(); }
    std::string tmp() const { return path_ + "/" + kDeepTmp; }
    std::string path(const std::string &name) const { return path_ + "/" + name; }
    std::string output() const { return path_ + "/bench.out"; }

  private:
    std::string path_;
};

// True where a folder is a mount of its own.
bool mountedAt(const std::string &folder)
{
    struct stat at {};
    struct stat parent {};
    return stat(folder.c_str(), &at) == 0 && stat((folder + "/..").c_str(), &parent) == 0 && at.st_dev != parent.st_dev;
}

// The board root of the bench whose temporary folder is tmp: the
// "panel-board-*" in its own folder ("panel-bench-*"); "" when none.
std::string boardRootIn(const std::string &tmp)
{
    std::error_code error;
    for (const auto &bench : fs::directory_iterator(tmp, error)) {
        if (bench.path().filename().string().rfind("panel-bench-", 0) != 0) {
            continue;
        }
        for (const auto &board : fs::directory_iterator(bench.path(), error)) {
            if (board.path().filename().string().rfind("panel-board-", 0) == 0) {
                return board.path().string();
            }
        }
    }
    return "";
}

// The mounts of this file need the case's own mount namespace.
bool ownMountNamespace()
{
    const char *named = std::getenv(paneltest::kMountNamespaceVar);
    return named != nullptr && paneltest::currentMountNamespace() == named;
}

// The processes whose board root lies in folder.
std::vector<pid_t> boardProcessesUnder(const std::string &folder)
{
    std::vector<pid_t> found;
    const std::string marker = std::string("PANEL_BOARD_ROOT=") + folder + "/";
    std::error_code error;
    for (const auto &entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string environ = paneltest::readFile((entry.path() / "environ").string());
        for (char &c : environ) {
            c = c == '\0' ? '\n' : c;
        }
        if (('\n' + environ).find('\n' + marker) != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

// A capability set of a status file ("CapEff:" ...), or all ones when absent.
uint64_t capabilitySet(const std::string &status, const char *set)
{
    const std::string text = paneltest::readFile(status);
    const size_t at = text.find(std::string("\n") + set);
    return at == std::string::npos ? ~uint64_t{0} : std::strtoull(text.c_str() + at + 1 + std::strlen(set), nullptr, 16);
}

// The POSIX queues of this IPC namespace (the bench's too) whose names carry
// the board prefix of a bench's process.
std::vector<std::string> queuesOf(pid_t bench)
{
    return paneltest::TempBoardRoot::queueNames("pt" + std::to_string(bench) + "x");
}

// What a bench that ended may not leave: a name in its temporary folder or
// in the case's "/dev/shm" (but kept, the case's own), a queue of its board,
// a process of its board or of its group.
void expectNothingLeft(const CaseFolder &folder, const Bench &bench, const std::vector<std::string> &kept = {})
{
    EXPECT_EQ(namesIn(folder.tmp()), std::vector<std::string>{}) << "left in the temporary folder";
    EXPECT_EQ(namesIn("/dev/shm"), kept) << "left in /dev/shm";
    EXPECT_EQ(queuesOf(bench.pid()), std::vector<std::string>{}) << "queues left";
    EXPECT_EQ(boardProcessesUnder(folder.tmp()), std::vector<pid_t>{}) << "board processes left";
    EXPECT_TRUE(paneltest::waitUntil([&] { return kill(-bench.pid(), 0) != 0; }, std::chrono::seconds(10),
                                     std::chrono::milliseconds(20)))
        << "processes left in the bench's group";
}

// A start that cannot be made, whatever its step (no room for a part, or
// seriald's plug-ins that cannot be placed before the board's supervisor
// exists: their build folder is empty in the case's namespace): the call and
// its error said, exit code 1 (no abort, no sanitizer's report), nothing left.
TEST(AlarmRoadBench, AStartThatCannotBeMadeNamesTheCallAndItsErrorAndLeavesNothing)
{
    if (!ownMountNamespace()) {
        GTEST_SKIP() << "needs ipcns_run's mount namespace of its own";
    }
    struct Case {
        const char *what;
        const char *shmOptions; // the tmpfs on /dev/shm
        bool shmFilled;
        const char *tmpOptions; // a tmpfs on the temporary folder, or none
        const char *emptied;    // a folder of the build hidden by an empty tmpfs, or none
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"no inode left in /dev/shm",
         "mode=1777,size=64k,nr_inodes=2",
         true,
         nullptr,
         nullptr,
         {"mkdtemp /dev/shm/panel-broker-store-XXXXXX: ", "No space left on device"}},
        {"no room left in /dev/shm", "mode=1777,size=64k", true, nullptr, nullptr,
         {"shared memory", "No space left on device"}},
        {"no inode left in the temporary folder",
         "mode=1777,size=1m",
         true,
         "mode=1777,nr_inodes=1",
         nullptr,
         {"mkdtemp ", "/panel-bench-XXXXXX: ", "No space left on device"}},
        {"seriald's plug-ins not there, before the supervisor is made",
         "mode=1777,size=64m",
         false,
         nullptr,
         MAINT_PLUGIN_DIR,
         {std::string("seriald's plug-ins: copy ") + MAINT_PLUGIN_DIR +
          "/libmaint_cp.so into the board: No such file or directory"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder folder;
        ASSERT_TRUE(folder.made());
        CaseMount shm("/dev/shm", c.shmOptions);
        ASSERT_TRUE(shm.mounted()) << shm.error();
        if (c.shmFilled) {
            fill("/dev/shm/filler");
        }
        std::vector<std::unique_ptr<CaseMount>> mounts;
        const auto mountAt = [&mounts](const std::string &at, const char *options) {
            mounts.push_back(std::make_unique<CaseMount>(at, options));
            return mounts.back()->mounted() ? std::string() : at + ": " + mounts.back()->error();
        };
        if (c.tmpOptions != nullptr) {
            ASSERT_EQ(mountAt(folder.tmp(), c.tmpOptions), "");
        }
        if (c.emptied != nullptr) {
            ASSERT_EQ(mountAt(c.emptied, "mode=0755,size=64k"), "");
        }
        Bench bench(folder.tmp(), folder.output(), {"0", "1"});
        ASSERT_GT(bench.pid(), 0);
        ASSERT_TRUE(bench.waitForEnd(std::chrono::seconds(120))) << bench.output();
        const std::string output = bench.output();
        EXPECT_TRUE(WIFEXITED(bench.status()) && WEXITSTATUS(bench.status()) == 1)
            << "status " << bench.status() << "\n"
            << output;
        EXPECT_NE(output.find("alarm_road_bench: cannot run: "), std::string::npos) << output;
        for (const std::string &text : c.said) {
            EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
        }
        for (const char *failed : {"runtime error", "terminate called", "could not be unmounted", "was not unmounted"}) {
            EXPECT_EQ(output.find(failed), std::string::npos) << failed << "\n" << output;
        }
        expectNothingLeft(folder, bench, c.shmFilled ? std::vector<std::string>{"filler"} : std::vector<std::string>{});
    }
}

// Past its set-up the bench keeps no capability in any thread and gains none
// by exec, its unmounter of the board's "/var/volatile" CAP_SYS_ADMIN alone,
// as a user of its own that the board's user cannot signal; a stop signal to
// its group, or to the bench alone, ends it with 128 + the signal, the
// board's processes gone and nothing left.
TEST(AlarmRoadBench, PastItsSetUpItKeepsNoCapabilityAndAStopSignalLeavesNothing)
{
    if (!ownMountNamespace()) {
        GTEST_SKIP() << "needs ipcns_run's mount namespace of its own";
    }
    struct Case {
        const char *what;
        int signal;
        bool toGroup;
    };
    const Case cases[] = {
        {"SIGINT to the bench's group", SIGINT, true},
        {"SIGTERM to the bench alone", SIGTERM, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CaseFolder folder;
        ASSERT_TRUE(folder.made());
        CaseMount shm("/dev/shm", "mode=1777,size=64m");
        ASSERT_TRUE(shm.mounted()) << shm.error();
        // A flood long enough that the bench is still at it when stopped.
        Bench bench(folder.tmp(), folder.output(), {"0", "60"});
        ASSERT_GT(bench.pid(), 0);
        ASSERT_TRUE(bench.waitForOutput("capabilities past the set-up", std::chrono::seconds(180))) << bench.output();
        // The main thread: no set left, no new privileges; every other
        // thread: nothing permitted, effective or ambient.
        const std::string proc = "/proc/" + std::to_string(bench.pid());
        EXPECT_NE(paneltest::readFile(proc + "/status").find("NoNewPrivs:\t1\n"), std::string::npos);
        for (const char *set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:", "CapBnd:"}) {
            EXPECT_EQ(capabilitySet(proc + "/status", set), 0u) << set;
        }
        std::error_code error;
        size_t threads = 0;
        for (const auto &task : fs::directory_iterator(proc + "/task", error)) {
            ++threads;
            for (const char *set : {"CapPrm:", "CapEff:", "CapAmb:"}) {
                EXPECT_EQ(capabilitySet((task.path() / "status").string(), set), 0u)
                    << "thread " << task.path().filename() << " " << set;
            }
        }
        EXPECT_GT(threads, 1u);
        ASSERT_FALSE(queuesOf(bench.pid()).empty()) << "the board's queues are seen here";
        // Its unmounter keeps CAP_SYS_ADMIN alone.
        const std::vector<pid_t> unmounters = alarmroadbench::childrenNamed(bench.pid(), "benchUnmount");
        ASSERT_EQ(unmounters.size(), 1u);
        const std::string unmounter = "/proc/" + std::to_string(unmounters[0]) + "/status";
        for (const char *set : {"CapPrm:", "CapEff:", "CapBnd:"}) {
            EXPECT_EQ(capabilitySet(unmounter, set), 1ULL << CAP_SYS_ADMIN) << set;
        }
        for (const char *set : {"CapInh:", "CapAmb:"}) {
            EXPECT_EQ(capabilitySet(unmounter, set), 0u) << set;
        }
        EXPECT_NE(paneltest::readFile(unmounter).find("NoNewPrivs:\t1\n"), std::string::npos);
        // Real, effective and saved user its own; its file-system user the
        // board's (this case's, the bench's).
        std::istringstream ids(paneltest::statusText(unmounter, "Uid:"));
        uid_t real = 0, effective = 0, saved = 0, files = 0;
        ASSERT_TRUE(ids >> real >> effective >> saved >> files) << paneltest::readFile(unmounter);
        EXPECT_NE(real, geteuid());
        EXPECT_EQ(effective, real);
        EXPECT_EQ(saved, real);
        EXPECT_EQ(files, geteuid());
        // The board's user (its programs) can neither kill nor trace it.
        const pid_t target = unmounters[0];
        EXPECT_EQ(paneltest::asOtherUser(
                      [target] {
                          const bool killed = kill(target, SIGKILL) == 0;
                          const int killError = errno;
                          const bool traced = ptrace(PTRACE_ATTACH, target, nullptr, nullptr) == 0;
                          return (killed || killError != EPERM ? 1 : 0) | (traced || errno != EPERM ? 2 : 0);
                      },
                      geteuid()),
                  0)
            << "1: the board's user killed benchUnmount, 2: traced it";
        // Nor does the board's user turn its unmount elsewhere: the board's
        // "/var" moved aside and a link in its place to a folder with a mount
        // of the case's, the board's mount goes and the case's stays.
        const std::string root = boardRootIn(folder.tmp());
        ASSERT_FALSE(root.empty());
        const std::string decoy = folder.path("decoy");
        ASSERT_TRUE(fs::create_directories(decoy + "/volatile"));
        CaseMount decoyMount(decoy + "/volatile", "mode=0755,size=64k");
        ASSERT_TRUE(decoyMount.mounted()) << decoyMount.error();
        const std::string var = root + "/var";
        const std::string moved = root + "/var.moved";
        ASSERT_EQ(paneltest::asOtherUser(
                      [&] { return rename(var.c_str(), moved.c_str()) == 0 && symlink(decoy.c_str(), var.c_str()) == 0 ? 0 : 1; },
                      geteuid()),
                  0);

        ASSERT_EQ(kill(c.toGroup ? -bench.pid() : bench.pid(), c.signal), 0);
        ASSERT_TRUE(bench.waitForEnd(std::chrono::seconds(90))) << bench.output();
        EXPECT_TRUE(WIFEXITED(bench.status()) && WEXITSTATUS(bench.status()) == 128 + c.signal)
            << "status " << bench.status() << "\n"
            << bench.output();
        for (const char *failed : {"was not unmounted", "could not be unmounted"}) {
            EXPECT_EQ(bench.output().find(failed), std::string::npos) << failed;
        }
        EXPECT_TRUE(mountedAt(decoy + "/volatile")) << "the case's mount was unmounted for the board's";
        expectNothingLeft(folder, bench);
    }
}

// Its shortest run to its own end (a second of flood, no detection): the
// verdict's exit code (0, or 2 where a busy machine failed the flood), no
// warning of its database connection (closed before the board root goes;
// left open, SQLite found the file unlinked at the close), nothing left.
TEST(AlarmRoadBench, AShortRunEndsWithNothingLeftAndItsDatabaseClosedFirst)
{
    if (!ownMountNamespace()) {
        GTEST_SKIP() << "needs ipcns_run's mount namespace of its own";
    }
    CaseFolder folder;
    ASSERT_TRUE(folder.made());
    CaseMount shm("/dev/shm", "mode=1777,size=64m");
    ASSERT_TRUE(shm.mounted()) << shm.error();
    Bench bench(folder.tmp(), folder.output(), {"0", "1"});
    ASSERT_GT(bench.pid(), 0);
    ASSERT_TRUE(bench.waitForEnd(std::chrono::seconds(240))) << bench.output();
    const std::string output = bench.output();
    EXPECT_TRUE(WIFEXITED(bench.status()) && (WEXITSTATUS(bench.status()) == 0 || WEXITSTATUS(bench.status()) == 2))
        << "status " << bench.status() << "\n"
        << output;
    EXPECT_NE(output.find("flood verdict: "), std::string::npos) << output;
    EXPECT_EQ(output.find("file unlinked while open"), std::string::npos) << output;
    expectNothingLeft(folder, bench);
}

} // namespace
