#include "BrokerStandIn.h"
#include "ChildProcess.h"
#include "DrivenClock.h"
#include "FileServers.h"
#include "MosquittoBroker.h"
#include "NetNamespace.h"
#include "OtherUser.h"
#include "ProcessTree.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_seams.h"
#include "boardenv.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

// The sanitizers' symbolizer, in a build that has them (the probe is built
// as this program is).
extern "C" void __sanitizer_symbolize_pc(void *pc, const char *format, char *out, size_t size) __attribute__((weak));

namespace fs = std::filesystem;
using namespace paneltest;
using namespace std::chrono_literals;

namespace {

std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "<unset>";
}

} // namespace

TEST(TempBoardRoot, MovesTheBoardAndCleansUpEverythingWithItsPrefix)
{
    setenv(BOARDENV_ROOT_VAR, "/outer", 1);
    unsetenv(BOARDENV_IPC_PREFIX_VAR);
    boardenv_reload();
    std::string rootDir, queue, shm;
    const std::string foreignQueue = "/ptforeign" + std::to_string(getpid()) + "q";
    {
        TempBoardRoot board;
        rootDir = board.root();
        EXPECT_TRUE(fs::is_directory(rootDir));
        EXPECT_EQ(boardenv::path("/data/vtl/tmp/xel.db"), rootDir + "/data/vtl/tmp/xel.db");
        EXPECT_EQ(boardenv::ipcName("/DevMqttQ"), "/" + board.ipcPrefix() + "DevMqttQ");
        EXPECT_EQ(board.ipcName("/DevMqttQ"), boardenv::ipcName("/DevMqttQ"));
        std::string written = board.writeFile("/data/vtl/etc/a.json", "{}");
        EXPECT_EQ(written, rootDir + "/data/vtl/etc/a.json");

        // Objects a test leaves behind, and one of somebody else.
        queue = board.ipcName("/DevMqttQ");
        mq_attr attr{};
        attr.mq_maxmsg = 4;
        attr.mq_msgsize = 64;
        mqd_t q = mq_open(queue.c_str(), O_CREAT | O_RDWR, 0600, &attr);
        ASSERT_NE(q, static_cast<mqd_t>(-1)) << strerror(errno);
        mq_close(q);
        q = mq_open(foreignQueue.c_str(), O_CREAT | O_RDWR, 0600, &attr);
        ASSERT_NE(q, static_cast<mqd_t>(-1)) << strerror(errno);
        mq_close(q);
        shm = board.ipcName("/panelSharedMemory");
        int fd = shm_open(shm.c_str(), O_CREAT | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    EXPECT_FALSE(fs::exists(rootDir));
    EXPECT_FALSE(queueExists(queue));
    EXPECT_FALSE(fs::exists("/dev/shm" + shm));
    EXPECT_TRUE(queueExists(foreignQueue));
    mq_unlink(foreignQueue.c_str());
    EXPECT_EQ(env(BOARDENV_ROOT_VAR), "/outer");
    EXPECT_EQ(env(BOARDENV_IPC_PREFIX_VAR), "<unset>");
    EXPECT_STREQ(boardenv_root(), "/outer");
    unsetenv(BOARDENV_ROOT_VAR);
    boardenv_reload();
}

TEST(TempBoardRoot, TwoBoardsGetDifferentRootsAndPrefixes)
{
    TempBoardRoot a(false), b(false);
    EXPECT_NE(a.root(), b.root());
    EXPECT_NE(a.ipcPrefix(), b.ipcPrefix());
    EXPECT_EQ(a.environment().at(BOARDENV_ROOT_VAR), a.root());
}

// The board's "/var/volatile" is in RAM as on the board: a tmpfs of each
// board's own, this user's (mode 0755), in the private mount namespace that
// ipcns_run (or netns_run, below) made for this program; nothing of it
// reaches the machine's mount table, and it goes with the board. Where the
// namespace is not one of those, nothing is mounted.
TEST(TempBoardRoot, ItsVolatileFolderIsInRamInAPrivateMountNamespace)
{
    const std::string named = env(kMountNamespaceVar);
    ASSERT_EQ(named, currentMountNamespace()) << "not run through ipcns_run";
    std::string rootDir;
    {
        TempBoardRoot a(false), b(false);
        rootDir = a.root();
        struct statfs ram {};
        ASSERT_EQ(statfs(a.path("/var/volatile").c_str(), &ram), 0);
        EXPECT_EQ(static_cast<unsigned long>(ram.f_type), static_cast<unsigned long>(TMPFS_MAGIC));
        struct stat st {};
        struct stat other {};
        ASSERT_EQ(stat(a.path("/var/volatile").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        ASSERT_EQ(stat(b.path("/var/volatile").c_str(), &other), 0);
        EXPECT_NE(st.st_dev, other.st_dev) << "two boards share one RAM folder";
        a.writeFile("/var/volatile/periphd-kept/records", "kept");
        EXPECT_EQ(readFile(a.path("/var/volatile/periphd-kept/records")), "kept");
        EXPECT_EQ(readFile("/proc/1/mountinfo").find(rootDir), std::string::npos)
            << "the board's mount is in the machine's table";
    }
    EXPECT_FALSE(fs::exists(rootDir));

    // Elsewhere the folder is not made: the programs make it where they use it.
    ScopedEnv elsewhere(kMountNamespaceVar, std::string("mnt:[1]"));
    TempBoardRoot plain(false);
    EXPECT_FALSE(fs::exists(plain.path("/var/volatile")));
}

// A board whose root cannot be removed (a file system still mounted in it,
// in a mount namespace of a child's own) fails the case that made it, and
// says which folder and why on standard error; nothing removes it later.
TEST(TempBoardRoot, ABoardThatCannotBeRemovedFailsItsCaseNamingTheFolderAndTheError)
{
    ScratchFolder scratch("board-removal");
    const std::string lines = scratch.path + "/stderr";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // One thread here: the namespace holds the whole child.
        const int err = open(lines.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || dup2(err, 2) < 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(100);
        }
        testing::TestPartResultArray failures;
        std::string root;
        {
            testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            TempBoardRoot board(false);
            root = board.root();
            if (mkdir(board.path("/tmp").c_str(), 0700) != 0 ||
                mount("tmpfs", board.path("/tmp").c_str(), "tmpfs", 0, "size=64k") != 0) {
                _exit(101);
            }
        }
        const std::string expected = "cannot remove " + root + ": Device or resource busy";
        const bool failed = failures.size() == 1 &&
                            std::string(failures.GetTestPartResult(0).message()).find(expected) != std::string::npos;
        const bool said = readFile(lines).find(expected + "\n") != std::string::npos;
        // What the test made goes now.
        const bool cleaned = umount2((root + "/tmp").c_str(), MNT_DETACH) == 0 && removeTree(root);
        _exit(!failed ? 2 : !said ? 3 : !cleaned ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the case did not fail with the folder and the error, 3: no line on "
                                         "standard error, 4: the board was left; "
                                      << readFile(lines);
}

// A board's process is told by the file it runs, not by the text of
// /proc/<pid>/exe: a program started in a mount namespace of its own from a
// place mounted there only (the text a board's process shows inside a
// chroot is no path here either) is found by its file under the board root
// and by the build output the board holds a hard link or copy of.
TEST(BoardProcess, IsToldByTheFileItRunsNotByThePathItShows)
{
    ScratchFolder scratch("board-process");
    const std::string build = scratch.path + "/board-process-probe";
    const std::string elsewhere = scratch.path + "/elsewhere";
    fs::copy_file("/bin/sleep", build);
    ASSERT_EQ(chmod(build.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    TempBoardRoot board(false);
    const std::string systemPath = "/customapps/bin/board-process-probe";
    ASSERT_TRUE(board.placeBuildFile(build, systemPath));

    // What the child runs is made before the fork.
    const std::string program = elsewhere + systemPath;
    const std::string marker = "PANEL_BOARD_ROOT=" + board.root();
    char *const argv[] = {const_cast<char *>("board-process-probe"), const_cast<char *>("60"), nullptr};
    char *const envp[] = {const_cast<char *>(marker.c_str()), nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(board.root().c_str(), elsewhere.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            _exit(100);
        }
        execve(program.c_str(), argv, envp);
        _exit(101);
    }
    const bool started = waitUntil([&] {
        const std::vector<pid_t> pids = boardProcesses(board.root());
        return std::find(pids.begin(), pids.end(), child) != pids.end();
    });
    char shown[PATH_MAX] = {0};
    const ssize_t length = readlink(("/proc/" + std::to_string(child) + "/exe").c_str(), shown, sizeof shown - 1);
    if (started) {
        EXPECT_GT(length, 0);
        // The text names the place mounted in the child only (with a
        // chroot's place in front, seen from inside one), not the board's.
        const std::string text(shown);
        const std::string tail = elsewhere + systemPath;
        EXPECT_TRUE(text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
            << text;
        EXPECT_EQ(boardProcess(board.path(systemPath), board.root()), child);
        EXPECT_EQ(boardProcess(build, board.root()), child);
        EXPECT_EQ(boardProcess("/bin/sh", board.root()), -1);
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(started) << "the probe did not start: " << status;
}

TEST(MosquittoBroker, RestartsOnTheSamePortAndTheSpyFollows)
{
    unsetenv(BOARDENV_BROKER_PORT_VAR);
    boardenv_reload();
    {
        MosquittoBroker broker;
        const int port = broker.port();
        EXPECT_NE(port, 1883);
        EXPECT_EQ(boardenv_brokerPort(), port);
        EXPECT_STREQ(boardenv_brokerHost(), "127.0.0.1");

        SpySubscriber spy;
        spy.subscribe("Process/ALL");
        EXPECT_TRUE(broker.waitForLog(spy.clientId() + " 1 Process/ALL"));

        broker.stop();
        EXPECT_FALSE(acceptsConnections("127.0.0.1", port));
        broker.start();
        EXPECT_EQ(broker.port(), port);
        EXPECT_TRUE(acceptsConnections("127.0.0.1", port));

        // The spy reconnects and subscribes again by itself.
        ASSERT_TRUE(broker.waitForLog(spy.clientId() + " 1 Process/ALL", 1ms));
        auto resubscribed = [&] { return broker.countInLog(spy.clientId() + " 1 Process/ALL") >= 2; };
        ASSERT_TRUE(waitUntil(resubscribed, 10s, 10ms)) << broker.log();
        SpySubscriber peer;
        ASSERT_TRUE(peer.publishRecord("Process/ALL", "UPKEEPD", 1, 0));
        EXPECT_TRUE(spy.waitForCount(1));
    }
    EXPECT_EQ(env(BOARDENV_BROKER_PORT_VAR), "<unset>");
    EXPECT_EQ(boardenv_brokerPort(), 1883);
}

TEST(MosquittoBroker, TwoBrokersSideBySideWithoutTheEnvironment)
{
    MosquittoBroker a(false), b(false);
    EXPECT_NE(a.port(), b.port());
    EXPECT_EQ(env(BOARDENV_BROKER_PORT_VAR), "<unset>");
    SpySubscriber onA(a.port(), "127.0.0.1", std::vector<std::string>{"#"});
    SpySubscriber onB(b.port(), "127.0.0.1", std::vector<std::string>{"#"});
    SpySubscriber peerA(a.port(), "127.0.0.1");
    ASSERT_TRUE(peerA.publishRecord("Process/MSME", "MESSENG", 2, 3, {1}));
    EXPECT_TRUE(onA.waitForCount(1));
    EXPECT_FALSE(onB.waitForCount(1, 200ms));
}

// The board's broker keeps its store in memory: a folder of its own on a
// tmpfs, which goes with the broker (every board of a test run makes one;
// RestartRoad shows a killed broker reads it again).
TEST(MosquittoBroker, AStoreInMemoryGoesWithTheBroker)
{
    std::string folder;
    {
        MosquittoBroker broker(false, "", BrokerStore::Memory);
        folder = broker.storeFolder();
        struct statfs store {};
        ASSERT_EQ(statfs(folder.c_str(), &store), 0) << folder;
        EXPECT_EQ(static_cast<unsigned long>(store.f_type), static_cast<unsigned long>(TMPFS_MAGIC)) << folder;
        struct stat mode {};
        ASSERT_EQ(stat(folder.c_str(), &mode), 0);
        EXPECT_EQ(mode.st_mode & 07777, 0700u);
        broker.stop(); // saves the store
        EXPECT_TRUE(fs::exists(folder + "/mosquitto.db"));
        broker.start();
    }
    EXPECT_FALSE(fs::exists(folder)) << folder;
}

// A broker sent SIGTERM as soon as its port took a connection, before its
// loop ran, lost the signal now and then on a busy core and ran on until it
// was killed, its store not saved. It counts as started once it answers as
// a broker, and a stop right after a start ends it by itself every time, a
// new broker or one started again.
TEST(MosquittoBroker, EveryStopRightAfterAStartEndsTheBrokerByItself)
{
    constexpr int kStarts = 100;
    for (int i = 0; i < kStarts && !::testing::Test::HasFailure(); ++i) { // each kill costs the stop's bound
        MosquittoBroker broker(false, "", BrokerStore::Memory);
        const std::string saved = broker.storeFolder() + "/mosquitto.db";
        EXPECT_TRUE(broker.stop()) << "start " << i << ": killed\n" << broker.log();
        EXPECT_TRUE(fs::exists(saved)) << "start " << i;
        fs::remove(saved);
        broker.start();
        EXPECT_TRUE(broker.stop()) << "restart " << i << ": killed\n" << broker.log();
        EXPECT_TRUE(fs::exists(saved)) << "restart " << i;
    }
}

// The starts' own client leaves no line in the log the tests read: a test
// counting connections counts the programs' alone.
TEST(MosquittoBroker, ItsLogHoldsNoLineOfItsOwnStartsClient)
{
    MosquittoBroker broker(false);
    broker.stop();
    broker.start();
    const std::string log = broker.log();
    EXPECT_EQ(log.find("New client connected"), std::string::npos) << log;
    EXPECT_EQ(log.find("New connection"), std::string::npos) << log;
    EXPECT_EQ(log.find("disconnected"), std::string::npos) << log;
    EXPECT_EQ(broker.countInLog(" running"), 2) << log;
    SpySubscriber spy(broker.port(), broker.host());
    spy.subscribe("Process/ALL");
    EXPECT_TRUE(broker.waitForLog(spy.clientId() + " 1 Process/ALL"));
    EXPECT_EQ(broker.countInLog("New client connected"), 1) << broker.log();
}

// The servers the test support starts for a case, which every local user
// reaches on the loopback, and the openssl runs that make their
// certificates hold none of the test program's capabilities (the supervisor
// and the broker of a whole board: BoardDoors).
TEST(MosquittoBroker, ItAndTheFileServersHoldNoneOfTheTestProgramsCapabilities)
{
    const std::string self = "/proc/self/status";
    ASSERT_NE(statusText(self, "CapEff:"), "0000000000000000") << "a test program with nothing to keep from them";
    TempBoardRoot board;
    MosquittoBroker broker(false);
    TestCertificates certs(board.path("/sim/certs"), {"IP:127.0.0.1"});
    HttpsTestServer https(certs, HttpsTestServer::Options{});
    fs::create_directories(board.path("/sim/ftp/files"));
    FtpTestServer ftp(board.path("/sim/ftp/files"), "user", "password", board.path("/sim/ftp"));
    for (const auto &[what, pid] : {std::pair<const char *, pid_t>{"the broker", broker.pid()},
                                    {"the HTTPS server", https.pid()},
                                    {"the FTP server", ftp.pid()}}) {
        EXPECT_EQ(privilegesHeld(pid), "") << what;
        // The test program may drop them from its bounding set too.
        EXPECT_EQ(statusText("/proc/" + std::to_string(pid) + "/status", "CapBnd:"), "0000000000000000") << what;
    }
    // The openssl that made their certificates, as it saw itself.
    const std::string opensslStatus = certs.dir + "openssl.status";
    runOpenssl({"enc", "-in", "/proc/self/status", "-out", opensslStatus});
    ASSERT_EQ(statusText(opensslStatus, "Name:"), "openssl");
    EXPECT_EQ(privilegesHeld(opensslStatus), "") << "openssl";
    EXPECT_EQ(statusText(opensslStatus, "CapBnd:"), "0000000000000000") << "openssl";
    // Its own plain socket is no door to it: another user does not reach
    // it (the folder is this user's, 0700).
    const char *socketPath = broker.socketPath().c_str();
    EXPECT_EQ(asOtherUser([socketPath] {
                  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                  const int result = boardenv::connectSocket(fd, socketPath) == 0 ? 0 : (errno == EACCES ? 1 : 2);
                  close(fd);
                  return result;
              }),
              1);
    // And it still saves its store and ends by itself.
    EXPECT_TRUE(broker.stop());
    EXPECT_TRUE(fs::exists(broker.storeFolder() + "/mosquitto.db"));
}

// The stand-in's port lies below the kernel's automatic ports, and one that
// another listener holds is refused, not shared. At its hand-over a real
// broker answers on the port, and a connection the stand-in held is
// dropped.
TEST(BrokerStandIn, RefusesATakenPortAndHandsItsOwnToARealBroker)
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int automatic = 0;
    ASSERT_TRUE(range >> automatic);
    const int port = handOverPort();
    if (automatic > 2024) {
        EXPECT_LT(port, automatic);
    }
    BrokerStandIn silent(BrokerStandIn::Mode::Hold, port);
    EXPECT_THROW(BrokerStandIn(BrokerStandIn::Mode::Refuse, port), std::runtime_error);

    const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(held, reinterpret_cast<const sockaddr *>(&to), sizeof to), 0);
    ASSERT_TRUE(silent.waitForConnections(1));
    std::unique_ptr<MosquittoBroker> broker = silent.replaceWithBroker();
    SpySubscriber spy(port, "127.0.0.1");
    EXPECT_TRUE(spy.connected());
    // Dropped: its end (or a reset) is there to read.
    pollfd ended{held, POLLIN, 0};
    const int ready = poll(&ended, 1, 30000);
    char byte = 0;
    const ssize_t got = ready == 1 ? recv(held, &byte, 1, 0) : 1;
    close(held);
    EXPECT_LE(got, 0) << "still held";
}

TEST(SpySubscriber, DecodesRecordsAndKeepsWhatItCannotDecode)
{
    MosquittoBroker broker;
    SpySubscriber spy;
    spy.subscribe("Process/#");
    SpySubscriber peer;
    ASSERT_TRUE(peer.publishRecord("Process/MDL", "RADIOD", 35, 1, {0xAA, 0xBB, 0xCC}));
    ASSERT_TRUE(peer.publishRaw("Process/MDL", {1, 2, 3, 4, 5}));
    ASSERT_TRUE(spy.waitForCount(2));
    auto r = spy.records();
    EXPECT_TRUE(r[0].valid);
    EXPECT_EQ(r[0].topic, "Process/MDL");
    EXPECT_EQ(r[0].sender, "RADIOD");
    EXPECT_EQ(r[0].command, 35);
    EXPECT_EQ(r[0].topicId, 1u);
    EXPECT_EQ(r[0].data, (std::vector<uint8_t>{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(r[0].rawSize, 23u);
    EXPECT_FALSE(r[1].valid);
    EXPECT_EQ(r[1].rawSize, 5u);
}

TEST(DrivenClock, DrivesTheBoardClockOnlyWhileInstalled)
{
    {
        DrivenClock clock(5000);
        EXPECT_EQ(board_monotonicMs(), 5000u);
        board_sleepMs(60 * 60 * 1000);
        EXPECT_EQ(board_monotonicMs(), 5000u + 3600000u);
        int ticks = 0;
        clock.advanceInSteps(1000, 300, [&] { ++ticks; });
        EXPECT_EQ(ticks, 4);
        EXPECT_EQ(clock.monotonicMs(), 5000u + 3600000u + 1000u);
    }
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    EXPECT_NEAR(static_cast<double>(board_monotonicMs()), now.tv_sec * 1000.0 + now.tv_nsec / 1e6, 1000.0);
}

// The executable runs under ipcns_run: its own IPC namespace with the board's
// queue limits.
TEST(IpcNamespace, FullSizeQueueOpensInItsOwnNamespace)
{
    char self[64] = {}, init[64] = {};
    ASSERT_GT(readlink("/proc/self/ns/ipc", self, sizeof self - 1), 0);
    if (readlink("/proc/1/ns/ipc", init, sizeof init - 1) > 0) {
        EXPECT_STRNE(self, init) << "not in an IPC namespace of its own";
    }
    // Queue memory is charged to a user of the run's own, not to root's
    // budget that every other run on the machine shares.
    EXPECT_NE(getuid(), 0u);
    EXPECT_NE(geteuid(), 0u);
    TempBoardRoot board;
    std::string name = boardenv::ipcName("/DevMqttQ");
    mq_attr attr{};
    attr.mq_maxmsg = 256;
    attr.mq_msgsize = 674;
    mqd_t q = mq_open(name.c_str(), O_CREAT | O_RDWR, 0664, &attr);
    ASSERT_NE(q, static_cast<mqd_t>(-1)) << strerror(errno);
    mq_attr got{};
    ASSERT_EQ(mq_getattr(q, &got), 0);
    EXPECT_EQ(got.mq_maxmsg, 256);
    std::vector<char> msg(674, 'x');
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(mq_send(q, msg.data(), msg.size(), 0), 0) << i << ": " << strerror(errno);
    }
    mq_close(q);
}

// netns_run gives a program a network namespace of its own with the board's
// cellular link, and a private mount namespace that it names; this
// executable itself runs on the machine's network, where the guard of the
// route tests must refuse.
TEST(NetNamespace, RunnerMakesTheLinkAndTheGuardRefusesElsewhere)
{
    EXPECT_NE(netns::whyNotInNamespace(), "");

    ChildProcess child(PANEL_NETNS_RUN, {"/bin/sh", "-c",
                                         "readlink /proc/self/ns/net; echo \"$PANEL_NET_NAMESPACE\"; "
                                         "readlink /proc/self/ns/mnt; echo \"$PANEL_MOUNT_NAMESPACE\"; "
                                         "cat /proc/net/route; ls /sys/class/net"});
    ASSERT_TRUE(child.wait());
    ASSERT_EQ(child.exitCode(), 0) << child.output();
    std::istringstream out(child.output());
    std::string identity, named, mounts, mountsNamed;
    std::getline(out, identity);
    std::getline(out, named);
    std::getline(out, mounts);
    std::getline(out, mountsNamed);
    EXPECT_EQ(identity, named);
    EXPECT_NE(identity, netns::currentNamespace());
    EXPECT_EQ(mounts, mountsNamed);
    EXPECT_NE(mounts, currentMountNamespace());
    // Default route via 198.51.100.1 (hexadecimal in the kernel's byte order)
    // on rmnet_data0, and the namespace's own /sys.
    EXPECT_NE(child.output().find("rmnet_data0\t00000000\t016433C6"), std::string::npos) << child.output();
    EXPECT_NE(child.output().find("\nlo\nrmnet_data0\n"), std::string::npos) << child.output();

    ChildProcess missing(PANEL_NETNS_RUN, {"/nonexistent/program"});
    ASSERT_TRUE(missing.wait());
    EXPECT_EQ(missing.exitCode(), 127);
}

// A case that leaves a thread of its own running fails, named with the
// thread and the function that started it; the cases whose threads ended
// (joined, or detached on their last step) pass. With
// PANEL_CASE_THREADS=report the same is only written.
TEST(CaseThreads, ACaseThatLeavesAThreadRunningFailsNamingWhereItStarted)
{
    for (const bool report : {false, true}) {
        SCOPED_TRACE(report ? "report" : "fail");
        ChildProcess probe(CASE_BOUND_PROBE, {"--gtest_filter=CaseThreadsProbe.*"},
                           {{"PANEL_CASE_THREADS", report ? "report" : ""}});
        ASSERT_TRUE(probe.wait(60s)) << probe.output();
        const std::string output = probe.output();
        EXPECT_EQ(probe.exitCode(), report ? 0 : 1) << output;
        EXPECT_NE(output.find("CaseThreadsProbe.LeavesAThreadRunning left threads of its own running past its end"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("probeLeftOn ("), std::string::npos) << output;
        if (__sanitizer_symbolize_pc != nullptr) { // else the starter is named by its addresses
            EXPECT_NE(output.find("leaveAWaitingThread"), std::string::npos) << output;
        }
        EXPECT_EQ(output.find("CaseThreadsProbe.JoinsItsThread left"), std::string::npos) << output;
        EXPECT_EQ(output.find("CaseThreadsProbe.ItsDetachedThreadEndsSoonAfter left"), std::string::npos) << output;
        EXPECT_NE(output.find("[       OK ] CaseThreadsProbe.JoinsItsThread"), std::string::npos) << output;
        EXPECT_NE(output.find("[       OK ] CaseThreadsProbe.ItsDetachedThreadEndsSoonAfter"), std::string::npos)
            << output;
        EXPECT_EQ(output.find("CASE-THREADS ") != std::string::npos, report) << output;
    }
}

// Each case's bound (PANEL_CASE_BOUND, set by the registration): a case, or
// a suite's set-up, that runs past it ends the program with its name and
// status 124, and with it what the case started (a child that ignores
// SIGTERM, a grandchild in a session of its own) and its board root. The
// cases before it run as usual. Without the setting nothing is bounded.
TEST(CaseBound, AHangEndsAtItsBoundNamedWithWhatItStarted)
{
    struct Run {
        const char *filter;
        const char *bound; // "": unset
        int exitCode;
        const char *line; // on standard error; nullptr: no case ran past its bound
    };
    const Run runs[] = {
        {"CaseBoundProbe.EndsInTime:CaseBoundProbe.Hangs", "0.5", 124,
         "\nCaseBoundProbe.Hangs ran past its bound of 0.5 s: ended\n"},
        {"CaseBoundProbeSetUp.*", "0.5", 124,
         "the set-up of suite CaseBoundProbeSetUp ran past its bound of 0.5 s: ended\n"},
        {"CaseBoundProbe.TakesASecond", "", 0, nullptr},
        {"CaseBoundProbe.EndsInTime", "soon", 0, nullptr}, // not a bound: said, and ignored
    };
    TempBoardRoot folder(false);
    const std::string recordPath = folder.root() + "/record";
    for (const Run &r : runs) {
        SCOPED_TRACE(r.filter);
        fs::remove(recordPath);
        ChildProcess probe(CASE_BOUND_PROBE, {std::string("--gtest_filter=") + r.filter},
                           {{"PANEL_CASE_BOUND", r.bound}, {"CASE_BOUND_PROBE_RECORD", recordPath}});
        ASSERT_TRUE(probe.wait(60s)) << probe.output();
        const std::string output = probe.output();
        EXPECT_EQ(probe.exitCode(), r.exitCode) << output;
        if (r.line == nullptr) {
            EXPECT_EQ(output.find("ran past its bound"), std::string::npos) << output;
            continue;
        }
        EXPECT_NE(output.find(r.line), std::string::npos) << output;
        EXPECT_EQ(output.find("EndsInTime ran past"), std::string::npos) << output;
        if (std::string(r.filter).find("Hangs") == std::string::npos) {
            continue;
        }
        EXPECT_NE(output.find("[       OK ] CaseBoundProbe.EndsInTime"), std::string::npos) << output;
        std::istringstream record(readFile(recordPath));
        int processes = 0;
        pid_t pid = 0;
        unsigned long long start = 0;
        while (record >> pid >> start) {
            ++processes;
            EXPECT_TRUE(waitUntil([&] { return !processRuns(pid, start); }, 10s)) << "process " << pid << " still runs";
        }
        EXPECT_EQ(processes, 3) << readFile(recordPath);
        record.clear();
        std::string root;
        record >> root;
        ASSERT_FALSE(root.empty()) << readFile(recordPath);
        EXPECT_FALSE(fs::exists(root)) << root;
    }
}
