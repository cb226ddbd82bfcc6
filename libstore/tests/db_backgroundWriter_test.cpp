// The background writer: coalescing by key, order, flush, one thread for
// every write of the process, and the flush at exit.
#include "ChildProcess.h"
#include "TestUtil.h"
#include "db_backgroundWriter.h"
#include "device_store_fixture.h"
#include "shmem_devices.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace writer = db_backgroundWriter;

// Holds the worker inside a job until released.
class Gate {
  public:
    void enqueueBlocker(const std::string &key)
    {
        writer::enqueue(key, [this](bool) {
            std::unique_lock<std::mutex> lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            return 0u;
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

// What jobs ran, in order.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> runs;
    writer::Job job(const std::string &what)
    {
        return [this, what](bool) {
            std::lock_guard<std::mutex> lock(mutex);
            runs.push_back(what);
            return 0u;
        };
    }
};

TEST(BackgroundWriter, PendingJobOfAKeyIsReplacedAndKeepsItsPlace)
{
    Gate gate;
    Journal journal;
    gate.enqueueBlocker("gate");
    writer::enqueue("a", journal.job("a1"));
    writer::enqueue("b", journal.job("b1"));
    for (int i = 2; i <= 100; ++i) {
        writer::enqueue("a", journal.job("a" + std::to_string(i)));
    }
    writer::enqueue("c", journal.job("c1"));
    EXPECT_FALSE(writer::flush(20ms)); // still held
    gate.open();
    ASSERT_TRUE(writer::flush(5s));
    EXPECT_EQ(journal.runs, (std::vector<std::string>{"a100", "b1", "c1"}));
}

TEST(BackgroundWriter, JobQueuedWhileItsKeyRunsRunsAfterIt)
{
    Gate gate;
    Journal journal;
    gate.enqueueBlocker("k");
    writer::enqueue("k", journal.job("k2"));
    gate.open();
    ASSERT_TRUE(writer::flush(5s));
    EXPECT_EQ(journal.runs, std::vector<std::string>{"k2"});
}

TEST(BackgroundWriter, FlushFromAJobDoesNotWaitForItself)
{
    std::atomic<int> inside{-1};
    writer::enqueue("self", [&inside](bool) {
        inside = writer::flush(1s) ? 1 : 0;
        return 0u;
    });
    ASSERT_TRUE(writer::flush(5s));
    EXPECT_EQ(inside.load(), 0);
}

// A job queued with a wait stays behind later jobs until its time, and runs
// at once when its key is queued without a wait or at a flush.
TEST(BackgroundWriter, AWaitingJobRunsAtItsTimeOrWhenHurried)
{
    Journal journal;
    std::atomic<int> probes{0};
    const auto probe = [&probes](bool) {
        ++probes;
        return 0u;
    };
    const auto ranProbe = [&probes](int n) { return paneltest::waitUntil([&] { return probes >= n; }, 10s); };

    writer::enqueueWithin("late", journal.job("late"), 1h);
    writer::enqueue("probe", probe);
    ASSERT_TRUE(ranProbe(1));
    EXPECT_TRUE(journal.runs.empty()); // queued first, but its hour has not come

    writer::enqueueWithin("late", journal.job("late again"), 1h); // replaces it, keeps its place
    writer::enqueue("late", journal.job("now"));                  // the same key without a wait
    writer::enqueue("probe", probe);
    ASSERT_TRUE(ranProbe(2));
    EXPECT_EQ(journal.runs, std::vector<std::string>{"now"});

    writer::enqueueWithin("flushed", journal.job("flushed"), 1h);
    writer::enqueueWithin("soon", journal.job("soon"), 50ms);
    ASSERT_TRUE(paneltest::waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(journal.mutex);
            return journal.runs.size() == 2;
        },
        10s));
    EXPECT_EQ(journal.runs.back(), "soon");
    ASSERT_TRUE(writer::flush(5s));
    EXPECT_EQ(journal.runs, (std::vector<std::string>{"now", "soon", "flushed"}));
}

// A store that refuses every write while full, as a full file system makes
// the database do; what it took, in order.
class RefusingStore {
  public:
    static constexpr uint32_t kFull = 15 + SQLITE_FULL;

    void setFull(bool full) { full_ = full; }
    // A write of value under key: answers kFull while the store is full.
    writer::Job write(int value)
    {
        return [this, value](bool again) {
            std::lock_guard<std::mutex> lock(mutex_);
            tries.push_back({value, again});
            if (full_) {
                return kFull;
            }
            stored.push_back(value);
            return 0u;
        };
    }
    size_t triesSoFar()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return tries.size();
    }
    std::vector<int> storedSoFar()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return stored;
    }

    struct Try {
        int value;
        bool again;
    };
    std::vector<Try> tries;
    std::vector<int> stored;

  private:
    std::mutex mutex_;
    std::atomic<bool> full_{false};
};

// A refused write is kept and tried again, at growing waits (never in a
// loop), until it lands; the newest value of its key is the one that lands;
// one line says the refusal, one the storing.
TEST(BackgroundWriter, ARefusedWriteLandsLaterWithTheNewestValueAndOneLineEachWay)
{
    vtllog::Capture capture;
    RefusingStore store;
    store.setFull(true);
    writer::enqueue("refused:1", store.write(1));
    ASSERT_TRUE(paneltest::waitUntil([&] { return store.triesSoFar() >= 2; }, 10s)); // tried again
    writer::enqueue("refused:1", store.write(2)); // a newer value while the first is kept
    const size_t triesAtTwo = store.triesSoFar();
    ASSERT_TRUE(paneltest::waitUntil([&] { return store.triesSoFar() >= triesAtTwo + 2; }, 10s));
    // Waits of 250 ms, 500 ms, 1 s, 2 s ...: not a loop.
    const size_t before = store.triesSoFar();
    std::this_thread::sleep_for(1s);
    EXPECT_LE(store.triesSoFar(), before + 2);
    store.setFull(false);
    ASSERT_TRUE(paneltest::waitUntil([&] { return !store.storedSoFar().empty(); }, 10s));
    ASSERT_TRUE(writer::flush(5s));

    EXPECT_EQ(store.stored, std::vector<int>{2});
    bool newerTried = false;
    for (size_t i = 0; i < store.tries.size(); ++i) {
        EXPECT_EQ(store.tries[i].again, i > 0) << i; // only the first try may say its own failure
        newerTried = newerTried || store.tries[i].value == 2;
        EXPECT_TRUE(!newerTried || store.tries[i].value == 2) << "the older value came back after the newer one";
    }
    EXPECT_EQ(capture.count("Background write refused (28), written again until the database takes it: refused:1"),
              1u);
    EXPECT_EQ(capture.count("Background write stored once the database took it: refused:1"), 1u);
    EXPECT_EQ(capture.count("refused:1"), 2u);

    // A refusal the caller has said already: kept without a line of its own.
    store.setFull(true);
    writer::enqueueRefused("refused:2", store.write(3));
    const size_t tries = store.triesSoFar();
    ASSERT_TRUE(paneltest::waitUntil([&] { return store.triesSoFar() > tries; }, 10s));
    store.setFull(false);
    ASSERT_TRUE(paneltest::waitUntil([&] { return store.storedSoFar().size() == 2; }, 10s));
    ASSERT_TRUE(writer::flush(5s)); // the writer says it stored the value just after storing it
    EXPECT_EQ(store.storedSoFar().back(), 3);
    EXPECT_EQ(capture.count("Background write refused"), 1u);
    EXPECT_EQ(capture.count("Background write stored once the database took it: refused:2"), 1u);
}

// A flush tries a kept write once more and does not wait for it; a failure
// that no later try can mend is said and dropped.
TEST(BackgroundWriter, AFlushTriesAKeptWriteOnceAndAFailureThatCannotPassIsDropped)
{
    vtllog::Capture capture;
    RefusingStore store;
    store.setFull(true);
    writer::enqueueWithin("kept", store.write(1), 1h);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(writer::flush(30s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    const size_t tries = store.triesSoFar();
    EXPECT_GE(tries, 1u);
    EXPECT_LE(tries, 2u);
    EXPECT_FALSE(writer::flush(30s));
    EXPECT_GT(store.triesSoFar(), tries); // each flush tries it again
    store.setFull(false);
    EXPECT_TRUE(writer::flush(30s));
    EXPECT_EQ(store.storedSoFar(), std::vector<int>{1});

    std::atomic<int> runs{0};
    writer::enqueue("broken", [&runs](bool) {
        ++runs;
        return 15u + SQLITE_CONSTRAINT;
    });
    ASSERT_TRUE(writer::flush(5s));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(capture.contains("Background write failed (34), not stored: broken"));
}

using BackgroundStatusWrites = storetest::DeviceStoreTest;

TEST_F(BackgroundStatusWrites, BurstFromManyThreadsEndsWithTheLastValueOnOneWorker)
{
    exec("INSERT INTO sirens (sirens_device_id) VALUES (1)");
    ASSERT_EQ(vtldb_updateDeviceStatus(198, deviceStatus_s{}), 0u); // the worker is running
    ASSERT_TRUE(writer::flush(5s));
    const int before = paneltest::threadCount();
    ASSERT_GT(before, 0);

    constexpr int kThreads = 8;
    constexpr int kPerThread = 125;
    std::atomic<int> maxThreads{before};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            int n = paneltest::threadCount();
            int seen = maxThreads.load();
            while (n > seen && !maxThreads.compare_exchange_weak(seen, n)) {
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                deviceStatus_s status{};
                status._learned = 1;
                status._batteryLevel = static_cast<uint8_t>(t * kPerThread + i);
                vtldb_updateDeviceStatus(198, status);
            }
        });
    }
    for (std::thread &p : producers) {
        p.join();
    }
    deviceStatus_s last{};
    last._learned = 1;
    last._batteryLevel = 250;
    ASSERT_EQ(vtldb_updateDeviceStatus(198, last), 0u); // the 1001st change
    ASSERT_TRUE(writer::flush(10s));
    done = true;
    sampler.join();

    EXPECT_EQ(queryInt("SELECT sirens_status_batteryLevel FROM sirens WHERE sirens_device_id = 1"), 250);
    // The producers and the sampler, nothing per write.
    EXPECT_LE(maxThreads.load(), before + kThreads + 1);
}

TEST_F(BackgroundStatusWrites, PendingWriteIsFlushedAtNormalExit)
{
    exec("INSERT INTO sirens (sirens_device_id) VALUES (2)");
    paneltest::ChildProcess child(LIBSTORE_SHMEM_PROBE, {"status", "199", "91"}, board.environment());
    ASSERT_TRUE(child.wait());
    ASSERT_EQ(child.exitCode(), 0) << child.output();
    EXPECT_EQ(queryInt("SELECT sirens_status_batteryLevel FROM sirens WHERE sirens_device_id = 2"), 91);
}

} // namespace

namespace {

class ProcessExit : public storetest::DeviceStoreTest {
  protected:
    void SetUp() override
    {
        storetest::DeviceStoreTest::SetUp();
        std::string rows;
        for (int id = 1; id <= kRows; ++id) {
            rows += "INSERT INTO rf_detectors (rfDetectors_device_id) VALUES (" + std::to_string(id) + ");";
        }
        exec(rows);
    }
    std::string integrity() { return queryText("PRAGMA integrity_check"); }
    // Every row holds the level, or its write is logged as dropped or
    // abandoned on the way out: the exit bound (5 s) may end before a busy
    // machine has stored them all, but never silently. How many were stored.
    int storedOrLoggedAsDropped(int level, const std::string &output)
    {
        int stored = 0;
        for (int id = 1; id <= kRows; ++id) {
            if (queryInt("SELECT rfDetectors_status_batteryLevel FROM rf_detectors WHERE rfDetectors_device_id = " +
                         std::to_string(id)) == level) {
                ++stored;
                continue;
            }
            const std::string key = "deviceStatus:" + std::to_string(RFDETECTORS_GLOBAL_ID_OFFSET + id);
            bool logged = false;
            for (size_t at = output.find(key); at != std::string::npos && !logged; at = output.find(key, at + 1)) {
                const size_t end = at + key.size();
                logged = end == output.size() || !std::isdigit(static_cast<unsigned char>(output[end]));
            }
            EXPECT_TRUE(logged) << "row " << id << " was neither stored nor logged as dropped";
        }
        return stored;
    }
    static constexpr int kRows = 120;
    // Detector local id 1 (global ids are the family's offset plus the local id).
    const std::string kFirstGlobalId = std::to_string(RFDETECTORS_GLOBAL_ID_OFFSET + 1);
};

TEST_F(ProcessExit, ExitWithWritesHeldBehindAnotherProgramsLockEndsWithItsStatus)
{
    storetest::HeldWriteLock lock(dbPath);
    paneltest::ChildProcess child(LIBSTORE_SHMEM_PROBE, {"burst", kFirstGlobalId, std::to_string(kRows), "77", "exit"},
                                  board.environment());
    // The writer's 5 s bound, then the dropped writes are logged and the
    // process ends normally: no crash, no hang in the libraries' teardown.
    ASSERT_TRUE(child.wait(60s)) << child.output();
    EXPECT_EQ(child.exitCode(), 0) << child.output();
    EXPECT_NE(child.output().find("Background write dropped on the way out: deviceStatus:"), std::string::npos)
        << child.output();
    lock.release();
    EXPECT_EQ(integrity(), "ok");
}

TEST_F(ProcessExit, StopBySignalStoresTheQueuedWritesFirstAndSigkillKeepsTheFileSound)
{
    const struct {
        int signal;
        bool kept;
    } cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGKILL, false}};
    int level = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.signal);
        ++level;
        storetest::HeldWriteLock lock(dbPath);
        paneltest::ChildProcess child(LIBSTORE_SHMEM_PROBE, {"burst", kFirstGlobalId, std::to_string(kRows),
                                                             std::to_string(level), "wait"},
                                      board.environment());
        ASSERT_TRUE(child.waitForOutput("queued")) << child.output();
        child.kill(c.signal);
        // The lock goes only after the signal: the writes are still queued
        // when it arrives.
        std::this_thread::sleep_for(300ms);
        lock.release();
        ASSERT_TRUE(child.wait(60s)) << child.output();
        EXPECT_EQ(child.exitCode(), -1) << "ended by its signal; " << child.output();
        if (c.kept) {
            EXPECT_GT(storedOrLoggedAsDropped(level, child.output()), 0) << child.output();
        }
        EXPECT_EQ(integrity(), "ok");
    }
}

TEST_F(ProcessExit, ASecondStopSignalDoesNotCutTheStoringShort)
{
    // A user who presses Ctrl-C twice, a supervisor that repeats its SIGTERM.
    const struct {
        int first, second;
        std::chrono::milliseconds gap;
    } cases[] = {{SIGTERM, SIGTERM, 2ms}, {SIGTERM, SIGTERM, 50ms}, {SIGINT, SIGTERM, 2ms}, {SIGINT, SIGTERM, 50ms}};
    int level = 30;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second) + " after " +
                     std::to_string(c.gap.count()) + " ms");
        ++level;
        storetest::HeldWriteLock lock(dbPath);
        paneltest::ChildProcess child(LIBSTORE_SHMEM_PROBE, {"burst", kFirstGlobalId, std::to_string(kRows),
                                                             std::to_string(level), "wait"},
                                      board.environment());
        ASSERT_TRUE(child.waitForOutput("queued")) << child.output();
        child.kill(c.first);
        std::this_thread::sleep_for(c.gap);
        child.kill(c.second);
        std::this_thread::sleep_for(300ms);
        lock.release();
        ASSERT_TRUE(child.wait(60s)) << child.output();
        EXPECT_EQ(child.exitCode(), -1) << "ended by its signal; " << child.output();
        EXPECT_GT(storedOrLoggedAsDropped(level, child.output()), 0) << child.output();
        EXPECT_EQ(integrity(), "ok");
    }
}

// Ten runs, two per case: each run starts a process that opens the keyed
// database and stores its rows, which takes seconds on a busy machine.
class FirstUseIsAQueuedWrite : public ProcessExit, public ::testing::WithParamInterface<int> {};

TEST_P(FirstUseIsAQueuedWrite, TheProcessExitsCleanly)
{
    // The writer thread opens the database (and starts OpenSSL) itself: the
    // exit must stop it before any library's clean-up, every time.
    int level = 50 + GetParam();
    for (int run = GetParam(); run < GetParam() + 2; ++run) {
        SCOPED_TRACE(run);
        ++level;
        paneltest::ChildProcess child(LIBSTORE_SHMEM_PROBE, {"burst", kFirstGlobalId, std::to_string(kRows),
                                                             std::to_string(level % 200), "exit"},
                                      board.environment());
        ASSERT_TRUE(child.wait(60s)) << child.output();
        ASSERT_EQ(child.exitCode(), 0) << child.output();
        EXPECT_GT(storedOrLoggedAsDropped(level % 200, child.output()), 0) << child.output();
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FirstUseIsAQueuedWrite, ::testing::Values(0, 2, 4, 6, 8));

TEST_F(ProcessExit, KeyFobSequenceNumberIsStoredBeforeItIsAcknowledged)
{
    exec("INSERT INTO key_fobs (keyfobs_device_id) VALUES (3)");
    for (int round = 0; round < 3; ++round) {
        paneltest::ChildProcess child(LIBSTORE_SHMEM_PROBE, {"keyfob-seq", "3"}, board.environment());
        ASSERT_TRUE(child.waitForOutput("ack " + std::to_string(20 + 10 * round))) << child.output();
        child.kill(SIGKILL);
        ASSERT_TRUE(child.wait(20s));
        const std::string out = child.output();
        const size_t last = out.rfind("ack ");
        ASSERT_NE(last, std::string::npos);
        const int acknowledged = std::stoi(out.substr(last + 4));
        EXPECT_GE(queryInt("SELECT keyfobs_lastSequenceNumber FROM key_fobs WHERE keyfobs_device_id = 3"),
                  acknowledged);
        EXPECT_EQ(integrity(), "ok");
    }
}

TEST_F(ProcessExit, ACounterTheDatabaseRefusedIsStoredOnceItIsFree)
{
    exec("INSERT INTO key_fobs (keyfobs_device_id) VALUES (4)");
    storetest::HeldWriteLock lock(dbPath); // held past the busy bound
    paneltest::ChildProcess child(LIBSTORE_SHMEM_PROBE, {"keyfob-seq-once", "4", "777"}, board.environment());
    ASSERT_TRUE(child.waitForOutput("answered 0", 60s)) << child.output();
    EXPECT_NE(child.output().find("The last sequence number 777 of key_fobs 4 is not stored yet"), std::string::npos)
        << child.output();
    EXPECT_NE(queryInt("SELECT keyfobs_lastSequenceNumber FROM key_fobs WHERE keyfobs_device_id = 4"), 777);
    lock.release();
    EXPECT_TRUE(paneltest::waitUntil(
        [&] { return queryInt("SELECT keyfobs_lastSequenceNumber FROM key_fobs WHERE keyfobs_device_id = 4") == 777; },
        60s))
        << child.output();
    child.kill(SIGKILL);
    ASSERT_TRUE(child.wait(20s));
}

} // namespace
