/*
 * Runs helper programs as child processes and checks from outside what they touched: files,
 * message queues, broker traffic and kernel limits. The first two tests use the isolation probe,
 * once with two complete panels running together and once with no board root. The last two run
 * programs through the IPC namespace runner and check its queue limits and its messages about
 * folders it cannot enter. Where the machine itself could be changed, its state is read before the
 * child starts or the child's marker is looked for afterwards.
 */
#include "ChildProcess.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "boardenv.h"
#include "common_vtl.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace paneltest;
using namespace std::chrono_literals;

namespace {

// The one message a probe left in its queue, decoded.
std::string queuedMarker(const std::string &name)
{
    // Non-blocking, so an empty queue makes mq_receive fail at once and yields "<no record>"
    // instead of hanging the test.
    mqd_t q = mq_open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (q == static_cast<mqd_t>(-1)) {
        return "<no queue>";
    }
    // mq_receive fails with EMSGSIZE when the buffer is smaller than the queue's message size; the
    // probe creates its queue with 674 bytes, so 1024 is enough.
    std::vector<char> buffer(1024);
    // Receiving removes the message, so a second call for the same queue would not find it again.
    ssize_t n = mq_receive(q, buffer.data(), buffer.size(), nullptr);
    mq_close(q);
    vtl_payload_view view{};
    if (n < 0 || !vtl_decodePayload(buffer.data(), static_cast<size_t>(n), &view)) {
        return "<no record>";
    }
    return std::string(reinterpret_cast<const char *>(view.data), view.length);
}

// Counts exact matches among the valid records, so a message delivered twice gives 2 and fails a
// check for 1.
size_t recordsWithData(const SpySubscriber &spy, const std::string &marker)
{
    size_t n = 0;
    for (const SpyRecord &r : spy.records()) {
        n += r.valid && r.dataText() == marker ? 1 : 0;
    }
    return n;
}

// One board root with its own broker, plus the marker by which its probe's traces are recognised.
struct Panel {
    TempBoardRoot board{false};
    MosquittoBroker broker{false};
    std::string marker;

    std::map<std::string, std::string> environment() const
    {
        auto env = board.environment();
        auto brokerEnv = broker.environment();
        // insert keeps the existing entry when a key is in both maps, so the board's value would
        // win over the broker's.
        env.insert(brokerEnv.begin(), brokerEnv.end());
        return env;
    }
};

} // namespace

TEST(Isolation, TwoPanelsSideBySideTouchNeitherEachOtherNorTheMachine)
{
    const char *machineFiles[] = {"/data/vtl/tmp/probe.txt", "/tmp/probe.txt"};
    std::map<std::string, std::string> before;
    for (const char *f : machineFiles) {
        // The "<absent>" text lets one comparison at the end catch a file created, removed or
        // rewritten.
        before[f] = fs::exists(f) ? readFile(f) : "<absent>";
    }
    const bool machineQueueBefore = queueExists("/DevMqttQ");

    Panel a, b;
    // The process id keeps markers of different test runs apart, so a file left by an earlier run
    // is not taken for this one's.
    a.marker = "probeA-" + std::to_string(getpid());
    b.marker = "probeB-" + std::to_string(getpid());
    ASSERT_NE(a.broker.port(), b.broker.port());
    ASSERT_NE(a.board.ipcPrefix(), b.board.ipcPrefix());
    // Both spies subscribe before the probes start, since a broker passes an ordinary message only
    // to those already subscribed.
    SpySubscriber spyA(a.broker.port(), "127.0.0.1", std::vector<std::string>{"#"});
    SpySubscriber spyB(b.broker.port(), "127.0.0.1", std::vector<std::string>{"#"});

    ChildProcess probeA(ISOLATION_PROBE, {a.marker}, a.environment());
    // Started before the first probe is waited for, so the two can overlap and a shared name would
    // have a chance to collide.
    ChildProcess probeB(ISOLATION_PROBE, {b.marker}, b.environment());
    ASSERT_TRUE(probeA.wait(30s));
    ASSERT_TRUE(probeB.wait(30s));
    ASSERT_EQ(probeA.exitCode(), 0) << probeA.output();
    ASSERT_EQ(probeB.exitCode(), 0) << probeB.output();

    for (const Panel *p : {&a, &b}) {
        SCOPED_TRACE(p->marker);
        // Files under the panel's own root.
        for (const char *f : machineFiles) {
            EXPECT_EQ(readFile(p->board.path(f)), p->marker) << f;
        }
        // Its queue carries its own prefix and its own record.
        EXPECT_EQ(queuedMarker(p->board.ipcName("/DevMqttQ")), p->marker);
        // Its connection went to its own broker, which saw no other probe.
        EXPECT_TRUE(p->broker.waitForLog(" as " + p->marker, 1s)) << p->broker.log();
    }
    // The other half of the broker check: neither log may show the other panel's marker as a
    // client.
    EXPECT_EQ(a.broker.countInLog(" as " + b.marker), 0);
    EXPECT_EQ(b.broker.countInLog(" as " + a.marker), 0);
    // Each spy's record may come later than the probes' exit on a busy machine.
    EXPECT_TRUE(spyA.waitFor([](const std::vector<SpyRecord> &r) { return !r.empty(); }));
    EXPECT_TRUE(spyB.waitFor([](const std::vector<SpyRecord> &r) { return !r.empty(); }));
    EXPECT_EQ(recordsWithData(spyA, a.marker), 1u);
    EXPECT_EQ(recordsWithData(spyA, b.marker), 0u);
    EXPECT_EQ(recordsWithData(spyB, b.marker), 1u);
    EXPECT_EQ(recordsWithData(spyB, a.marker), 0u);
    // The "#" subscription covers all topics except those starting with "$", so a stray message
    // from elsewhere would show up here.
    for (const SpyRecord &r : spyA.records()) {
        EXPECT_EQ(r.topic, "Process/UNITTEST_MDL");
        EXPECT_EQ(r.sender, "PROBE");
        EXPECT_EQ(r.topicId, static_cast<uint32_t>(TOPIC_UNITTEST_MDL));
    }

    // The machine's own names were left alone.
    for (const char *f : machineFiles) {
        EXPECT_EQ(fs::exists(f) ? readFile(f) : "<absent>", before[f]) << f;
    }
    EXPECT_EQ(queueExists("/DevMqttQ"), machineQueueBefore);
    // Looks through the mqueue file system as well, where it is mounted; a queue that was there
    // beforehand is tolerated.
    EXPECT_FALSE(fs::exists("/dev/mqueue/DevMqttQ") && !machineQueueBefore);
}

TEST(Isolation, ProbeRefusesToRunOnTheMachineItself)
{
    ChildProcess probe(ISOLATION_PROBE, {"probeC"}, {{BOARDENV_ROOT_VAR, ""}});
    ASSERT_TRUE(probe.wait(10s));
    // The probe gets its one argument, so 2 comes from its board root check, which precedes every
    // write; a failed step would give 1.
    EXPECT_EQ(probe.exitCode(), 2);
    // The file may exist for other reasons; only this probe's marker in it counts as a failure.
    EXPECT_FALSE(fs::exists("/data/vtl/tmp/probe.txt") && readFile("/data/vtl/tmp/probe.txt") == "probeC");
}

TEST(Isolation, IpcNamespaceRunnerLeavesTheMachineQueueLimitsAlone)
{
    const std::string limits[] = {"/proc/sys/fs/mqueue/msg_max", "/proc/sys/fs/mqueue/msgsize_max",
                                  "/proc/sys/fs/mqueue/queues_max"};
    std::map<std::string, std::string> before;
    for (const auto &l : limits) {
        before[l] = readFile(l);
    }
    // On Linux these limits belong to the IPC namespace, so the same path read inside the runner
    // can show another value than outside.
    ChildProcess inside(IPCNS_RUN, {"/bin/cat", limits[0]});
    ASSERT_TRUE(inside.wait(10s));
    EXPECT_EQ(inside.exitCode(), 0) << inside.output();
    // stol stops at the newline after the number, but throws if the output does not begin with
    // one.
    EXPECT_GE(std::stol(inside.output()), 256);
    for (const auto &l : limits) {
        EXPECT_EQ(readFile(l), before[l]) << l;
    }
}

// The board's user may not enter a folder of root's alone (a checkout under
// "/root", 0700): ipcns_run names that folder for the program or a library
// it loads, before the loader's bare "cannot open shared object file"; a test
// program keeps the capabilities that let it in.
TEST(Isolation, IpcNamespaceRunnerNamesTheFolderItsUserCannotEnter)
{
    ScratchFolder scratch("ipcns-reach");
    // Opens the outer folder to everyone, so that the closed folder below is the one that stops
    // the board's user.
    ASSERT_EQ(chmod(scratch.path.c_str(), 0755), 0) << std::strerror(errno);
    const std::string closed = scratch.path + "/closed";
    ASSERT_TRUE(fs::create_directories(closed + "/lib"));
    ASSERT_EQ(chmod(closed.c_str(), 0700), 0) << std::strerror(errno);
    // The copy keeps its file name, because the loader searches LD_LIBRARY_PATH by that name.
    const std::string library = closed + "/lib/" + fs::path(BOARDENV_LIBRARY).filename().string();
    fs::copy_file(BOARDENV_LIBRARY, library);
    const std::string program = closed + "/reach_probe";
    fs::copy_file(REACH_PROBE, program);
    // The build's own folder may be closed too (a checkout under "/root"):
    // the open library is a copy in a folder every user may enter.
    const std::string openLibraries = scratch.path + "/open";
    ASSERT_TRUE(fs::create_directories(openLibraries));
    fs::copy_file(BOARDENV_LIBRARY, openLibraries + "/" + fs::path(BOARDENV_LIBRARY).filename().string());
    // Owner 0 is expected because the test's own process creates the folder, so this case holds
    // only when run as root.
    const std::string keptOut = "cannot enter " + closed + " (owner 0, mode 0700), on the way to ";

    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string libraryPath;
        int exitCode;
        std::string output;
    } cases[] = {
        {"a library in the closed folder", {REACH_PROBE}, closed + "/lib", 126,
         keptOut + library + " (a library of " + REACH_PROBE + ")"},
        {"the program in the closed folder", {program}, openLibraries, 126, keptOut + program + ": "},
        {"a test program", {"--test-program", program}, closed + "/lib", 0, "/ReachProbeQ\n"},
    };
    for (const auto &c : cases) {
        ChildProcess run(IPCNS_RUN, c.args, {{"LD_LIBRARY_PATH", c.libraryPath}});
        ASSERT_TRUE(run.wait(10s)) << c.what;
        EXPECT_EQ(run.exitCode(), c.exitCode) << c.what << ": " << run.output();
        // A substring search, so the runner or the loader may print more around the expected text.
        EXPECT_NE(run.output().find(c.output), std::string::npos) << c.what << ": " << run.output();
    }
}
