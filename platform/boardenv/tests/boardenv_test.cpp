#include "OtherUser.h"
#include "TestUtil.h"
#include "boardenv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <mqueue.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <string>
#include <thread>
#include <atomic>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Sets the board variables for one test and restores them after it.
class BoardEnvTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const char *v : {BOARDENV_ROOT_VAR, BOARDENV_IPC_PREFIX_VAR, BOARDENV_BROKER_HOST_VAR,
                              BOARDENV_BROKER_PORT_VAR}) {
            unsetenv(v);
        }
        boardenv_reload();
    }
    static void set(const char *var, const char *value)
    {
        setenv(var, value, 1);
        boardenv_reload();
    }
};

TEST_F(BoardEnvTest, UnsetMeansTheBoardsOwnValues)
{
    TearDown();
    char out[64];
    EXPECT_STREQ(boardenv_root(), "");
    EXPECT_EQ(boardenv_isSimulated(), 0);
    EXPECT_STREQ(boardenv_path("/data/vtl/tmp/xel.db", out, sizeof out), "/data/vtl/tmp/xel.db");
    EXPECT_STREQ(boardenv_ipcName("/DevMqttQ", out, sizeof out), "/DevMqttQ");
    EXPECT_STREQ(boardenv_brokerHost(), "127.0.0.1");
    EXPECT_EQ(boardenv_brokerPort(), 1883);
}

TEST_F(BoardEnvTest, RootPrefixAndBrokerAreApplied)
{
    set(BOARDENV_ROOT_VAR, "/tmp/board7//");
    set(BOARDENV_IPC_PREFIX_VAR, "t7_");
    set(BOARDENV_BROKER_HOST_VAR, "127.0.0.2");
    set(BOARDENV_BROKER_PORT_VAR, "41883");
    char out[64];
    EXPECT_EQ(boardenv_isSimulated(), 1);
    EXPECT_STREQ(boardenv_path("/proc/cmdline", out, sizeof out), "/tmp/board7/proc/cmdline");
    EXPECT_STREQ(boardenv_path("relative/file", out, sizeof out), "relative/file");
    EXPECT_STREQ(boardenv_ipcName("/panelSharedMemory", out, sizeof out), "/t7_panelSharedMemory");
    EXPECT_STREQ(boardenv_brokerHost(), "127.0.0.2");
    EXPECT_EQ(boardenv_brokerPort(), 41883);
    EXPECT_EQ(boardenv::path("/data/x"), "/tmp/board7/data/x");
}

// A test reloads the board's settings between its cases while threads that
// live for the whole process (timers, readers) still ask for paths: each of
// them sees the old settings or the new ones, never a value being replaced.
TEST_F(BoardEnvTest, AReloadWhileOtherThreadsAskForPathsGivesThemOneSettingOrTheOther)
{
    // Longer than a short string's own buffer: each load allocates its text.
    const std::string first = "/tmp/" + std::string(60, 'a');
    const std::string second = "/tmp/" + std::string(90, 'b');
    set(BOARDENV_ROOT_VAR, first.c_str());
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const std::string got = boardenv::path("/data/x");
                if (got != first + "/data/x" && got != second + "/data/x") {
                    ++wrong;
                }
            }
        });
    }
    for (int i = 0; i < 20000; ++i) {
        set(BOARDENV_ROOT_VAR, (i % 2 == 0 ? second : first).c_str());
    }
    stop = true;
    for (std::thread &t : readers) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(BoardEnvTest, RefusesWhatDoesNotFit)
{
    set(BOARDENV_ROOT_VAR, "/tmp/a-rather-long-board-root");
    char small[16] = "untouched";
    EXPECT_EQ(boardenv_path("/data/vtl/tmp/xel.db", small, sizeof small), nullptr);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(boardenv_ipcName("NoSlash", small, sizeof small), nullptr);
    EXPECT_EQ(boardenv_path(nullptr, small, sizeof small), nullptr);
}

TEST_F(BoardEnvTest, BadPortKeepsTheDefault)
{
    for (const char *bad : {"0", "65536", "12ab", "-5"}) {
        set(BOARDENV_BROKER_PORT_VAR, bad);
        EXPECT_EQ(boardenv_brokerPort(), 1883) << bad;
    }
}

}  // namespace

// Whatever the umask, and whatever mode an older queue of the same name had,
// a board queue ends with exactly its mode, and no other user opens it.
TEST_F(BoardEnvTest, QueuesAreClosedToOtherUsersWhateverTheUmask)
{
    set(BOARDENV_IPC_PREFIX_VAR, ("qm" + std::to_string(getpid()) + "_").c_str());
    const std::string name = boardenv::ipcName("/ModeProbeQ");
    struct Case {
        const char *what;
        bool recreate;
        mode_t mode;       // recreateQueue's argument; openQueue sets 0660
        bool olderOpenOne; // a queue of the name, open to everyone, exists
    };
    const Case cases[] = {
        {"openQueue, new", false, 0660, false},
        {"openQueue, an older open one", false, 0660, true},
        {"recreateQueue 0600", true, 0600, true},
        {"recreateQueue 0660", true, 0660, false},
        {"recreateQueue 0", true, 0, false},
    };
    for (const mode_t umaskValue : {mode_t{000}, mode_t{022}}) {
        for (const Case &c : cases) {
            const std::string what = std::string(c.what) + ", umask 0" + std::to_string(umaskValue);
            const mode_t previous = umask(umaskValue);
            if (c.olderOpenOne) {
                struct mq_attr attributes {};
                attributes.mq_maxmsg = 4;
                attributes.mq_msgsize = 16;
                const mqd_t older = mq_open(name.c_str(), O_RDWR | O_CREAT, 0666, &attributes);
                ASSERT_NE(older, static_cast<mqd_t>(-1)) << what;
                ASSERT_EQ(fchmod(older, 0666), 0);
                mq_close(older);
            }
            const mqd_t queue = c.recreate ? boardenv::recreateQueue("/ModeProbeQ", 4, 16, c.mode)
                                           : boardenv::openQueue("/ModeProbeQ", O_RDWR, 4, 16);
            umask(previous);
            ASSERT_NE(queue, static_cast<mqd_t>(-1)) << what << ": " << errno;
            struct stat st {};
            ASSERT_EQ(fstat(queue, &st), 0);
            EXPECT_EQ(st.st_mode & 0777, c.mode) << what;
            EXPECT_EQ(mq_send(queue, "x", 1, 0), 0) << what; // the program's own descriptor works
            EXPECT_EQ(paneltest::otherUserQueueAccess(name), "") << what;
            mq_close(queue);
            mq_unlink(name.c_str());
        }
    }
    // A mode that opens the queue to other users is refused, and nothing is made.
    errno = 0;
    EXPECT_EQ(boardenv::recreateQueue("/ModeProbeQ", 4, 16, 0666), static_cast<mqd_t>(-1));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(paneltest::queueExists(name));
}

// A queue that another user made first and holds open: whatever its mode is
// set to, that user still has its own descriptor. A reader makes its queue
// anew, a writer refuses it; nothing the other user sends reaches the
// program, nothing the program sends reaches that user.
TEST_F(BoardEnvTest, AQueueAnotherUserMadeFirstIsNeverUsed)
{
    set(BOARDENV_IPC_PREFIX_VAR, ("qo" + std::to_string(getpid()) + "_").c_str());
    const std::string name = boardenv::ipcName("/OwnerProbeQ");
    struct Case {
        const char *what;
        int flags;       // openQueue's; -1: recreateQueue
        bool madeAnew;   // else refused
    };
    const Case cases[] = {
        {"openQueue, its reader", O_RDWR, true},
        {"openQueue, a reader only", O_RDONLY, true},
        {"openQueue, a writer", O_WRONLY, false},
        {"recreateQueue", -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mq_unlink(name.c_str());
        paneltest::OtherUsersObject other(paneltest::OtherUsersObject::Kind::Queue, name, 16, 4);
        ASSERT_TRUE(other.made()) << other.error();
        errno = 0;
        const mqd_t queue = c.flags < 0 ? boardenv::recreateQueue("/OwnerProbeQ", 4, 16, 0600)
                                        : boardenv::openQueue("/OwnerProbeQ", c.flags, 4, 16);
        if (!c.madeAnew) {
            EXPECT_EQ(queue, static_cast<mqd_t>(-1));
            EXPECT_EQ(errno, EPERM);
            EXPECT_EQ(paneltest::queueOwner(name), static_cast<long>(paneltest::kOtherUser));
            continue;
        }
        ASSERT_NE(queue, static_cast<mqd_t>(-1)) << strerror(errno);
        struct stat st {};
        ASSERT_EQ(fstat(queue, &st), 0);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(paneltest::queueOwner(name), static_cast<long>(geteuid()));
        EXPECT_EQ(paneltest::otherUserQueueAccess(name), "");
        ASSERT_TRUE(other.send("INJECTED"));
        struct mq_attr attributes {};
        ASSERT_EQ(mq_getattr(queue, &attributes), 0);
        EXPECT_EQ(attributes.mq_curmsgs, 0) << "the other user's message reached the program";
        if (c.flags != O_RDONLY) {
            ASSERT_EQ(mq_send(queue, "panel", 5, 0), 0);
            EXPECT_EQ(other.waiting(), 1) << "the program's message reached the other user";
        }
        mq_close(queue);
    }
    mq_unlink(name.c_str());
}

namespace {

// The other user's socket at a path (a name no open takes).
int bindSocketAsOtherUser(const std::string &path)
{
    return paneltest::asOtherUser([&] {
        umask(0);
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return s >= 0 && boardenv::bindSocket(s, path.c_str()) == 0 ? 0 : 1;
    });
}

// The names a removal of this process in "/dev/shm" moved aside and left there.
std::vector<std::string> leftAside()
{
    return paneltest::leftAside("/dev/shm", getpid());
}

// The lines boardenv gives its reporter while one lives.
class ReportedLines {
  public:
    ReportedLines()
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        boardenv_setReporter(take);
    }
    ~ReportedLines() { boardenv_setReporter(nullptr); }
    ReportedLines(const ReportedLines &) = delete;
    ReportedLines &operator=(const ReportedLines &) = delete;
    std::string all() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        std::string text;
        for (const std::string &line : lines()) {
            text += line + "\n";
        }
        return text;
    }

  private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    static void take(int failure, const char *text)
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back(std::string(failure != 0 ? "failure: " : "") + text);
    }
};

// An attach that a pipe at the name holds is let go (a writer opens the
// pipe), so that the case ends; true when it was held.
bool attachWithin(const std::string &path, std::function<void()> attach)
{
    auto done = std::async(std::launch::async, std::move(attach));
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        return false;
    }
    const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    done.wait();
    if (writer >= 0) {
        close(writer);
    }
    return true;
}

} // namespace

// What another user puts at the shared area's name ("/dev/shm/<name>") that
// is not an object of the board's: a program that attaches refuses it at
// once (a pipe does not hold its open), and the board's creation, as root
// (the test process may remove other users' names), removes it (a folder
// with what it holds, a link as a link, never what it leads to) and makes
// the object anew as its own.
TEST_F(BoardEnvTest, WhatStandsAtTheSharedAreasNameIsRemovedAndTheObjectMadeAnew)
{
    const std::string prefix = "sa" + std::to_string(getpid()) + "_";
    set(BOARDENV_IPC_PREFIX_VAR, prefix.c_str());
    const std::string path = "/dev/shm" + boardenv::ipcName("/AreaProbe");
    const std::string target = "/dev/shm/" + prefix + "theirs";
    using paneltest::Planted;
    struct Case {
        const char *what;
        std::function<bool()> plant;
        mode_t type;
    };
    const Case cases[] = {
        {"a folder that holds a folder and a file",
         [&] { return paneltest::plantAsOtherUser(path, Planted::Folder) == 0; }, S_IFDIR},
        {"a dangling link", [&] { return paneltest::plantAsOtherUser(path, Planted::DanglingLink) == 0; }, S_IFLNK},
        {"a link to another user's file",
         [&] {
             return paneltest::makeAsOtherUser(target, std::string("theirs")) &&
                    paneltest::asOtherUser([&] { return symlink(target.c_str(), path.c_str()) == 0 ? 0 : 1; }) == 0;
         },
         S_IFLNK},
        {"a pipe", [&] { return paneltest::plantAsOtherUser(path, Planted::Pipe) == 0; }, S_IFIFO},
        {"a socket", [&] { return bindSocketAsOtherUser(path) == 0; }, S_IFSOCK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.plant());
        boardenv::Found found;
        int attached = -2;
        int error = 0;
        EXPECT_FALSE(attachWithin(path, [&] {
            attached = boardenv::openSharedMemory("/AreaProbe", O_RDONLY, false, 0660, false, &found);
            error = errno;
        })) << "the attach waited on what stands there";
        EXPECT_EQ(attached, -1);
        EXPECT_EQ(error, EPERM);
        EXPECT_EQ(found.owner, paneltest::kOtherUser);
        EXPECT_EQ(found.type, c.type);

        found = boardenv::Found{};
        const int object = boardenv::openSharedMemory("/AreaProbe", O_RDWR, true, 0660, true, &found);
        ASSERT_GE(object, 0) << strerror(errno);
        EXPECT_EQ(found.owner, paneltest::kOtherUser);
        EXPECT_EQ(found.type, c.type);
        struct stat made {};
        struct stat named {};
        ASSERT_EQ(fstat(object, &made), 0);
        ASSERT_EQ(lstat(path.c_str(), &named), 0);
        EXPECT_TRUE(S_ISREG(named.st_mode));
        EXPECT_EQ(named.st_ino, made.st_ino);
        EXPECT_EQ(named.st_uid, geteuid());
        EXPECT_EQ(named.st_mode & 07777, 0660u);
        close(object);
        EXPECT_EQ(leftAside(), std::vector<std::string>{}) << "what was removed is left aside";
        if (c.type == S_IFLNK && access(target.c_str(), F_OK) == 0) {
            EXPECT_EQ(paneltest::readFile(target), "theirs");
        }
        shm_unlink(boardenv::ipcName("/AreaProbe").c_str());
        unlink(target.c_str());
    }
}

// Another user who knows how a removal names what it moves aside takes those
// names first, with a folder of that user's at the shared area's name: the
// folder is removed all the same and the object made, and what that user
// made beside it is left alone. A process's id at a boot is much the same
// each time, so names of this process's id and a count from 0 are taken (a
// removal's count starts at 0 in each process).
TEST_F(BoardEnvTest, AsideNamesTakenInAdvanceStopNoRemoval)
{
    const std::string prefix = "st" + std::to_string(getpid()) + "_";
    set(BOARDENV_IPC_PREFIX_VAR, prefix.c_str());
    const std::string path = "/dev/shm" + boardenv::ipcName("/AsideProbe");
    constexpr int kTaken = 60000;
    const paneltest::OtherUsersFiles taken("/dev/shm", paneltest::guessableAsideNames(getpid(), kTaken));
    ASSERT_TRUE(taken.made());
    ASSERT_EQ(paneltest::plantAsOtherUser(path, paneltest::Planted::Folder), 0);
    ReportedLines lines;
    const int object = boardenv::openSharedMemory("/AsideProbe", O_RDWR, true, 0660, true, nullptr);
    const int error = errno;
    EXPECT_GE(object, 0) << strerror(error) << "\n" << lines.all();
    EXPECT_EQ(lines.all().find("made again"), std::string::npos) << lines.all();
    struct stat named {};
    ASSERT_EQ(lstat(path.c_str(), &named), 0);
    EXPECT_TRUE(S_ISREG(named.st_mode) && named.st_uid == geteuid()) << "not the panel's object at the name";
    EXPECT_EQ(taken.standing(), size_t{kTaken}) << "names the other user made were taken";
    EXPECT_EQ(paneltest::leftAside("/dev/shm", getpid(), taken.names()), std::vector<std::string>{})
        << "what was removed is left aside";
    if (object >= 0) {
        close(object);
    }
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// However long a folder another user put at the shared area's name takes to
// empty (its owner decides how much it holds), the name is free only between
// the move aside and the making: the object stands at the name before the
// first name in the folder is removed.
TEST_F(BoardEnvTest, TheObjectIsMadeBeforeAFolderMovedAsideIsEmptied)
{
    const std::string prefix = "so" + std::to_string(getpid()) + "_";
    set(BOARDENV_IPC_PREFIX_VAR, prefix.c_str());
    const std::string path = "/dev/shm" + boardenv::ipcName("/OrderProbe");
    constexpr int kFiles = 20000;
    const int shm = open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string leaf = path.substr(std::strlen("/dev/shm/"));
    const int planted = paneltest::asOtherUser([&] {
        if (mkdirat(shm, leaf.c_str(), 0755) != 0) {
            return 1;
        }
        const int folder = openat(shm, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        for (int i = 0; folder >= 0 && i < kFiles; ++i) {
            char name[16] = "f";
            for (int n = i, at = 1; at < 6; n /= 10, ++at) {
                name[at] = static_cast<char>('0' + n % 10); // system calls only in the child
            }
            const int file = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (file < 0) {
                return 1;
            }
            close(file);
        }
        return folder >= 0 ? 0 : 1;
    });
    close(shm);
    ASSERT_EQ(planted, 0);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_DELETE), 0) << strerror(errno);
    auto made = std::async(std::launch::async,
                           [] { return boardenv::openSharedMemory("/OrderProbe", O_RDWR, true, 0660, true, nullptr); });
    struct pollfd event {watch, POLLIN, 0};
    ASSERT_EQ(poll(&event, 1, 30000), 1) << "nothing in the folder was removed";
    struct stat named {};
    const bool standing = lstat(path.c_str(), &named) == 0;
    EXPECT_TRUE(standing && S_ISREG(named.st_mode) && named.st_uid == geteuid())
        << "the name was free while what stood there was emptied";
    const int object = made.get();
    EXPECT_GE(object, 0) << strerror(errno);
    if (object >= 0) {
        close(object);
    }
    close(watch);
    EXPECT_EQ(leftAside(), std::vector<std::string>{}) << "what was removed is left aside";
    shm_unlink(boardenv::ipcName("/OrderProbe").c_str());
}

// Where the program may not remove what stands at a name (the simulated
// board runs as a user of its own, without capabilities, and "/dev/shm" and
// the queue file system are sticky), it refuses it at once and leaves it
// as it is: another user's queue at a reader's or a private queue's name,
// and a folder, a link or a pipe at the shared area's name.
TEST_F(BoardEnvTest, AProgramThatMayNotRemoveWhatStandsAtANameRefusesItAtOnce)
{
    const std::string prefix = "sr" + std::to_string(getpid()) + "_";
    set(BOARDENV_IPC_PREFIX_VAR, prefix.c_str());
    const std::string queue = boardenv::ipcName("/RefusedProbeQ");
    const std::string area = boardenv::ipcName("/RefusedProbe");
    paneltest::OtherUsersObject other(paneltest::OtherUsersObject::Kind::Queue, queue, 16, 4);
    ASSERT_TRUE(other.made()) << other.error();
    using paneltest::Planted;
    for (const Planted planted : {Planted::Folder, Planted::DanglingLink, Planted::Pipe}) {
        SCOPED_TRACE(paneltest::nameOf(planted));
        ASSERT_EQ(paneltest::plantAsOtherUser("/dev/shm" + area, planted), 0);
        struct stat before {};
        ASSERT_EQ(lstat(("/dev/shm" + area).c_str(), &before), 0);
        // 0: refused (EPERM) within the bound; else what happened.
        const int refused = paneltest::asOtherUser(
            [&] {
                const auto start = std::chrono::steady_clock::now();
                const int reader = boardenv::openQueue("/RefusedProbeQ", O_RDWR, 4, 16);
                const int readerError = errno;
                const int own = boardenv::recreateQueue("/RefusedProbeQ", 4, 16, 0600);
                const int ownError = errno;
                const int object = boardenv::openSharedMemory("/RefusedProbe", O_RDWR, true, 0660, true, nullptr);
                const int objectError = errno;
                if (reader >= 0 || own >= 0 || object >= 0) {
                    return 1;
                }
                if (readerError != EPERM || ownError != EPERM || objectError != EPERM) {
                    return 2;
                }
                return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(boardenv::kMakeAnewBoundMs)
                           ? 0
                           : 3;
            },
            65533);
        EXPECT_EQ(refused, 0) << "1: taken, 2: another error, 3: refused only after the bound";
        struct stat after {};
        ASSERT_EQ(lstat(("/dev/shm" + area).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, paneltest::kOtherUser);
        paneltest::removeTree("/dev/shm" + area);
    }
    EXPECT_EQ(paneltest::queueOwner(queue), static_cast<long>(paneltest::kOtherUser));
    mq_unlink(queue.c_str());
}

// Another user's process that makes the name again each time it is gone
// (it races every removal): the board's reader, a program's private queue
// and the shared area's creation still make their object anew at every
// start, and once made, the loop never gets the name back.
TEST_F(BoardEnvTest, ALoopThatMakesTheNameAgainStopsNoStart)
{
    set(BOARDENV_IPC_PREFIX_VAR, ("sl" + std::to_string(getpid()) + "_").c_str());
    using Loop = paneltest::OtherUsersLoop;
    struct Case {
        const char *what;
        Loop::Kind kind; // Folder: a folder at the shared area's name
        const char *name;
        std::function<int()> start;
    };
    const auto area = [] { return boardenv::openSharedMemory("/LoopProbe", O_RDWR, true, 0660, true, nullptr); };
    const Case cases[] = {
        {"openQueue, its reader", Loop::Kind::Queue, "/LoopProbeQ",
         [] { return static_cast<int>(boardenv::openQueue("/LoopProbeQ", O_RDWR, 4, 16)); }},
        {"recreateQueue", Loop::Kind::Queue, "/LoopProbeQ",
         [] { return static_cast<int>(boardenv::recreateQueue("/LoopProbeQ", 4, 16, 0600)); }},
        {"the shared area's creation", Loop::Kind::SharedMemory, "/LoopProbe", area},
        {"the shared area's creation, against a loop that makes a folder", Loop::Kind::Folder, "/LoopProbe", area},
    };
    constexpr int kStarts = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool queue = c.kind == Loop::Kind::Queue;
        const std::string name = boardenv::ipcName(c.name);
        const auto owner = [&] { return queue ? paneltest::queueOwner(name) : paneltest::sharedMemoryOwner(name); };
        Loop loop(c.kind, c.kind == Loop::Kind::Folder ? "/dev/shm" + name : name);
        ASSERT_TRUE(loop.made()) << loop.error();
        int failed = 0;
        for (int start = 0; start < kStarts; ++start) {
            ASSERT_TRUE(loop.madeAgain());
            const int object = c.start();
            if (object < 0) {
                ++failed;
                continue;
            }
            EXPECT_EQ(owner(), static_cast<long>(geteuid()));
            queue ? mq_close(object) : close(object);
            // The next start meets the loop's object again.
            queue ? mq_unlink(name.c_str()) : shm_unlink(name.c_str());
        }
        EXPECT_EQ(failed, 0) << "of " << kStarts << " starts";
        loop.stop();
        queue ? mq_unlink(name.c_str()) : shm_unlink(name.c_str());
        std::error_code ignored;
        std::filesystem::remove_all("/dev/shm" + name, ignored);
    }
    EXPECT_EQ(leftAside(), std::vector<std::string>{}) << "what was removed is left aside";
}

// A program's private queue that its earlier run left is opened again and
// emptied, not removed: no start gives another user a moment to take the
// name. One of another size, or one that was open to other users (one of
// them may hold it), is made anew.
TEST_F(BoardEnvTest, AProgramsOwnPrivateQueueIsKeptAndEmptied)
{
    set(BOARDENV_IPC_PREFIX_VAR, ("sk" + std::to_string(getpid()) + "_").c_str());
    const std::string name = boardenv::ipcName("/KeptProbeQ");
    const auto inode = [](mqd_t queue) {
        struct stat st {};
        return fstat(queue, &st) == 0 ? st.st_ino : 0;
    };
    const mqd_t first = boardenv::recreateQueue("/KeptProbeQ", 4, 16, 0600);
    ASSERT_NE(first, static_cast<mqd_t>(-1)) << strerror(errno);
    for (const char *left : {"one", "two", "three"}) {
        ASSERT_EQ(mq_send(first, left, std::strlen(left), 0), 0);
    }
    const ino_t made = inode(first);
    mq_close(first);

    const mqd_t again = boardenv::recreateQueue("/KeptProbeQ", 4, 16, 0600);
    ASSERT_NE(again, static_cast<mqd_t>(-1)) << strerror(errno);
    EXPECT_EQ(inode(again), made) << "removed and made anew";
    struct mq_attr attributes {};
    ASSERT_EQ(mq_getattr(again, &attributes), 0);
    EXPECT_EQ(attributes.mq_curmsgs, 0) << "what the earlier run left is read";
    EXPECT_EQ(attributes.mq_flags & O_NONBLOCK, 0) << "the program's reads no longer wait";
    ASSERT_EQ(mq_send(again, "new", 3, 0), 0);
    char message[16];
    EXPECT_EQ(mq_receive(again, message, sizeof message, nullptr), 3);
    ASSERT_EQ(fchmod(again, 0606), 0); // as an older start may have left it
    mq_close(again);

    const mqd_t opened = boardenv::recreateQueue("/KeptProbeQ", 4, 16, 0600);
    ASSERT_NE(opened, static_cast<mqd_t>(-1)) << strerror(errno);
    EXPECT_NE(inode(opened), made) << "a queue that was open to other users is kept";
    const ino_t closed = inode(opened);
    mq_close(opened);
    const mqd_t larger = boardenv::recreateQueue("/KeptProbeQ", 8, 16, 0600);
    ASSERT_NE(larger, static_cast<mqd_t>(-1)) << strerror(errno);
    EXPECT_NE(inode(larger), closed) << "a queue of another size is kept";
    ASSERT_EQ(mq_getattr(larger, &attributes), 0);
    EXPECT_EQ(attributes.mq_maxmsg, 8);
    mq_close(larger);
    mq_unlink(name.c_str());
}

// readdir's end and its failure are told apart: a folder that cannot be read
// (here through a descriptor that only names it, which the kernel does not
// list: EBADF) is a failure with a line, never an empty folder. A walk that
// its caller ends early ends there.
TEST(BoardFolders, AFolderThatCannotBeReadIsAFailureNotAnEmptyFolder)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/boardenv-folder-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr) << strerror(errno);
    for (const char *name : {"a", "b", "c"}) {
        std::FILE *file = std::fopen((folder + "/" + name).c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    struct Case {
        const char *what;
        int flags;    // of the folder's descriptor
        size_t takes; // names the walk takes before it ends itself
        int result;
        size_t seen;
    };
    const Case cases[] = {
        {"a folder that can be read", O_RDONLY, 10, 0, 3},
        {"a walk ended after one name", O_RDONLY, 1, 0, 1},
        {"a folder that cannot be read", O_PATH, 10, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = open(folder.c_str(), c.flags | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << strerror(errno);
        DIR *listed = fdopendir(fd);
        ASSERT_NE(listed, nullptr) << strerror(errno);
        ReportedLines lines;
        std::vector<std::string> seen;
        errno = 0;
        const int result = boardenv::readFolder(listed, "the probe's folder", [&](const struct dirent &e) {
            seen.emplace_back(e.d_name);
            return seen.size() < c.takes;
        });
        const int error = errno;
        closedir(listed);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(seen.size(), c.seen);
        for (const std::string &name : seen) {
            EXPECT_TRUE(name == "a" || name == "b" || name == "c") << name;
        }
        if (c.result != 0) {
            EXPECT_EQ(error, EBADF);
            EXPECT_NE(lines.all().find("failure: the probe's folder: the folder could not be read"), std::string::npos)
                << lines.all();
        } else {
            EXPECT_EQ(lines.all(), "");
        }
    }
    std::filesystem::remove_all(folder);
}

// A unix socket deeper than a socket address reaches: bound and connected
// through its folder, with the folder's own rights (another user who may
// pass the folders on the way is still kept out of a closed one), also from
// a thread whose descriptors are its own; a name too long by itself is
// refused.
TEST(BoardSockets, APathOfAnyLengthIsBoundAndReachedWithTheRightsOfItsFolder)
{
    paneltest::ScratchFolder scratch("boardenv-socket");
    const std::string &top = scratch.path;
    const std::string way = top + "/" + std::string(100, 'o');
    const std::string closed = way + "/closed";
    ASSERT_EQ(mkdir(way.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    ASSERT_EQ(chmod(top.c_str(), 0755), 0);
    ASSERT_EQ(chmod(way.c_str(), 0755), 0);
    const std::string path = closed + "/s.sock";
    ASSERT_GT(path.size(), sizeof(sockaddr_un::sun_path));
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(boardenv::bindSocket(server, path.c_str()), 0) << strerror(errno);
    ASSERT_EQ(listen(server, 4), 0);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(boardenv::connectSocket(client, path.c_str()), 0) << strerror(errno);
    EXPECT_EQ(paneltest::asOtherUser([&path] {
                  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                  return boardenv::connectSocket(fd, path.c_str()) == 0 ? 0 : (errno == EACCES ? 1 : 2);
              }),
              1);
    // From a thread with a descriptor table of its own: its own descriptor
    // of the folder, which the process's table does not hold.
    std::thread([&closed] {
        ASSERT_EQ(unshare(CLONE_FILES), 0) << strerror(errno);
        const int own = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(boardenv::bindSocket(own, (closed + "/t.sock").c_str()), 0) << strerror(errno);
        close(own);
    }).join();
    ASSERT_EQ(lstat((closed + "/t.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    const int another = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    errno = 0;
    EXPECT_EQ(boardenv::bindSocket(another, (closed + "/" + std::string(110, 'n')).c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    for (const int fd : {server, client, another}) {
        close(fd);
    }
}
