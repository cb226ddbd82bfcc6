/*
 * Answers test commands with records on one topic, so that a test can see from outside what
 * happened in the program. Until startUpDone sets its flag, onBrokerMessage answers each record
 * with 197; after that it dispatches by the table, whose length ranges let the handlers read their
 * data without checks of their own. The stop is a handshake: command 5 asks for it,
 * beforeDisconnect announces itself and waits, and onNotTaken wakes it.
 */
#include "probe_core.h"

#include "board_seams.h"
#include "shmem.h"
#include "shmem_devices.h"
#include "utils_ctimer_vtl.h"
#include "vtlmqttc.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace probe {

char MOD_NAME[MOD_NAME_SIZE] = "PROBE";

namespace {

void answer(uint16_t command, const void *data, uint32_t length)
{
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_CCM_TESTUNIT), length, MOD_NAME, command, TOPIC_CCM_TESTUNIT, data);
}

void onEcho(const program::Received &message)
{
    answer(101, message.record.data, message.record.length);
}

void onDeviceStatus(const program::Received &message)
{
    uint32_t globalId = 0;
    std::memcpy(&globalId, message.record.data, sizeof globalId);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // The whole stored status is taken, so that only the battery level differs in the update. An
    // id of 206 or more reads entry 0 here, but the update still gets the id as sent, and its
    // return code is the answer.
    deviceStatus_s status = shm->Devices[globalId < 206 ? globalId : 0].status;
    status._batteryLevel = message.record.data[4];
    const uint32_t rc = vtldb_updateDeviceStatus(globalId, status);
    answer(102, &rc, sizeof rc);
}

// A delay as a program arms one (an exit delay, say): a timer of the
// board, reporting how much board time it saw pass.
class Delay {
  public:
    Delay() { timer_.SetTimerType(SINGLE_SHOT); }
    void start(uint32_t ms)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Stored before the timer starts, so that even a timeout that comes at once measures
            // from this start and not from an earlier one.
            startedMs_ = board_monotonicMs();
        }
        timer_.Start(static_cast<long>(ms));
        answer(104, nullptr, 0); // armed: a step of board time from here on ends it
    }
    void OnTimeOut(void * /*timerId*/)
    {
        uint32_t elapsed = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            elapsed = static_cast<uint32_t>(board_monotonicMs() - startedMs_);
        }
        answer(103, &elapsed, sizeof elapsed);
    }

  private:
    std::mutex mutex_;
    uint64_t startedMs_ = 0;
    // Declared after the mutex and the start time, so that both exist before the timer gets its
    // pointer to this object.
    CTimer<Delay> timer_{this};
};

Delay *g_delay = new Delay; // lives as long as the process: its timer may fire at any time

void onDelay(const program::Received &message)
{
    uint32_t ms = 0;
    std::memcpy(&ms, message.record.data, sizeof ms);
    g_delay->start(ms);
}

void onUnsupported(const program::Received &message)
{
    answer(199, &message.record.command, sizeof message.record.command);
}

void onWrongLength(const program::Received &message)
{
    answer(198, &message.record.command, sizeof message.record.command);
}

// The stop's step before the disconnect, once command 5 asked for it.
std::mutex g_stopMutex;
std::condition_variable g_stopCv;
bool g_stopStepAsked = false;
// Not reset once set: a record refused before beforeDisconnect begins to wait ends that wait at
// once.
bool g_refusedAtStop = false;

void onStopStep(const program::Received &)
{
    {
        std::lock_guard<std::mutex> lock(g_stopMutex);
        g_stopStepAsked = true;
    }
    // Sent after the flag is set, so that a stop begun on seeing this answer finds the step asked
    // for.
    answer(105, nullptr, 0);
}

const program::CommandRow kRows[] = {
    {1, 0, 8, onEcho},
    {2, 5, 5, onDeviceStatus},
    {3, 4, 4, onDelay},
    {5, 0, 0, onStopStep},
};

} // namespace

const program::CommandTable kCommands =
    program::commandTable("Process/UNITTEST_MDL", kRows, onUnsupported, onWrongLength);

namespace {
std::atomic<bool> g_startedUp{false};
}

void startUpDone()
{
    g_startedUp = true;
}

void onBrokerMessage(const program::Received &message)
{
    if (!g_startedUp) {
        answer(197, &message.record.command, sizeof message.record.command);
        return;
    }
    program::dispatch(kCommands, message);
}

void beforeDisconnect()
{
    std::unique_lock<std::mutex> lock(g_stopMutex);
    if (!g_stopStepAsked) {
        return;
    }
    answer(106, nullptr, 0);
    // The wait releases the mutex, which onNotTaken needs to set the flag. The time limit lets the
    // stop go on when no record comes.
    g_stopCv.wait_for(lock, std::chrono::seconds(10), [] { return g_refusedAtStop; });
}

void onNotTaken(const program::Received &message, const char * /*why*/)
{
    // Answered before the flag is set, because beforeDisconnect may return as soon as it is, and
    // the disconnect follows.
    answer(107, &message.record.command, sizeof message.record.command);
    std::lock_guard<std::mutex> lock(g_stopMutex);
    g_refusedAtStop = true;
    g_stopCv.notify_all();
}

} // namespace probe
