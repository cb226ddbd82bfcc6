// The background writer: coalescing by key, order, flush, one thread for
// every write of the process, and the flush at exit.
#include "ChildProcess.h"
#include "db_backgroundWriter.h"
#include "device_store_fixture.h"
#include "shmem_devices.h"

#include <atomic>
#include <condition_variable>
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
        writer::enqueue(key, [this] {
            std::unique_lock<std::mutex> lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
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
        return [this, what] {
            std::lock_guard<std::mutex> lock(mutex);
            runs.push_back(what);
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
    writer::enqueue("self", [&inside] { inside = writer::flush(1s) ? 1 : 0; });
    ASSERT_TRUE(writer::flush(5s));
    EXPECT_EQ(inside.load(), 0);
}

int threadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stoi(line.substr(8));
        }
    }
    return -1;
}

using BackgroundStatusWrites = storetest::DeviceStoreTest;

TEST_F(BackgroundStatusWrites, BurstFromManyThreadsEndsWithTheLastValueOnOneWorker)
{
    exec("INSERT INTO sirens (sirens_device_id) VALUES (1)");
    ASSERT_EQ(vtldb_updateDeviceStatus(198, deviceStatus_s{}), 0u); // the worker is running
    ASSERT_TRUE(writer::flush(5s));
    const int before = threadCount();
    ASSERT_GT(before, 0);

    constexpr int kThreads = 8;
    constexpr int kPerThread = 125;
    std::atomic<int> maxThreads{before};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            int n = threadCount();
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
