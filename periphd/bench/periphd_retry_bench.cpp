// The retry machine under load, run by hand (not a test): 200 devices each
// with a retried message (1.1 s between sends, five resends, then the
// give-up), on real POSIX timers, read from "/RfMqttQ" by the radio peer.
// Prints the sends, the threads of the process (before, most while the
// retries run, after), its resident memory, and the same for 200 sleeping
// devices whose messages leave through the wake-on-radio queue.
//
//   build/test/tests/support/ipcns_run --test-program build/test/periphd/periphd_retry_bench [devices]
#include "DevMgr.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "FixtureDatabase.h"
#include "RadioPeer.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "WorMachine/WorMachine.h"
#include "kitcore.h"
#include "shmem.h"
#include "shmem_reflection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<int> g_givenUp{0};
void givenUp(const uint32_t *)
{
    ++g_givenUp;
}

/* Runs the retries of n devices until every one gave up; prints the figures. */
void run(const char *what, int n, mdl_ovar_protocol_enum protocol, bool wake, sim::RadioPeer &peer)
{
    DeviceRfMessageAppRetry *machine = DeviceRfMessageAppRetry::getInstance();
    g_givenUp = 0;
    peer.clearReceived();
    const int threadsBefore = paneltest::threadCount();
    const long memoryBefore = paneltest::residentKiB();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        mdl_ovar_msg_type m{};
        m.protocol = protocol;
        m.rfId = static_cast<uint8_t>(i % 250 + 1);
        m.deviceType = static_cast<uint8_t>(57 + i / 250);
        m.opcode = 4;
        m.subOpcode = 21;
        m.msgType = RF_MSG_TYPE_CMD;
        m.isWakeupMsg = wake ? 1 : 0;
        m.payloadLength = 26;
        machine->StartRetrying(m, DeviceRfMessageAppRetry::makeKey(m.rfId, m.deviceType, 12), 0, 0, 0, 0, 1, 5,
                               givenUp);
    }
    int mostThreads = paneltest::threadCount();
    long mostMemory = paneltest::residentKiB();
    while (g_givenUp.load() < n && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        mostThreads = std::max(mostThreads, paneltest::threadCount());
        mostMemory = std::max(mostMemory, paneltest::residentKiB());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t sent = peer.received().size();
    machine->StopAllRetrying();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::printf("%s: %d devices, %zu messages sent in %.1f s (%d gave up); threads %d before, at most %d, %d after; "
                "resident memory %ld KiB before, at most %ld, %ld after\n",
                what, n, sent, seconds, g_givenUp.load(), threadsBefore, mostThreads, paneltest::threadCount(),
                memoryBefore, mostMemory, paneltest::residentKiB());
}

} // namespace

int main(int argc, char **argv)
{
    const int devices = argc > 1 ? std::atoi(argv[1]) : 200;
    paneltest::TempBoardRoot board;
    paneltest::makeFixtureDatabase(board);
    if (vtldb_initSharedMemory(0) != 0) {
        std::fprintf(stderr, "no shared area\n");
        return 1;
    }
    vtldb_reflectPanelDBTablesOnShmem();
    kitcore_testSetProductCodename(3);
    sim::RadioPeer peer;
    if (PERIPHD_DirectQueueToRadiodInit() != 0) {
        std::fprintf(stderr, "no queues (queues at full size need ipcns_run)\n");
        return 1;
    }
    run("direct (Ovar2)", devices, MDL_OVAR2, false, peer);
    run("wake-on-radio (Ovar1)", devices, MDL_OVAR1, true, peer);
    return 0;
}
