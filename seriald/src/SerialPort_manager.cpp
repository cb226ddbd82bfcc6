// The port manager's shared part: the ring between the reader and the
// parser, and reading from it.
#include "board_time.h"
#include "logging_vtl.h"
#include "seriald.h"

// Holds the state that a reader and a parser thread share: a byte ring, the lock and conditions
// for waiting on it, and running totals. readSerialPort is the consuming side; it wakes a producer
// that waits for room on m_cvServer and itself waits for bytes on m_cvClient.
std::mutex SerialPort_mgr::m_mtxRing;
std::condition_variable SerialPort_mgr::m_cvClient;
std::condition_variable SerialPort_mgr::m_cvServer;
std::recursive_mutex SerialPort_mgr::m_mtxStopSession;
std::atomic<uint64_t> SerialPort_mgr::stats_dataReceive{0};
std::atomic<uint64_t> SerialPort_mgr::stats_dataProcess{0};
std::atomic<uint64_t> SerialPort_mgr::stats_maxBufSize{0};
std::atomic<uint64_t> SerialPort_mgr::stats_dataSent{0};

CircularFifo<unsigned char, 2048> &SerialPort_mgr::m_rxBuff()
{
    // Never destroyed: the session threads may run while the process ends.
    static auto *ring = new CircularFifo<unsigned char, 2048>();
    return *ring;
}

int SerialPort_mgr::initialize()
{
    PG90_proto_handler &bench = PG90_proto_handler::getInstance();
    // A library that is already loaded is kept, so a repeated call does not load it again.
    if (!bench.hasLibrary() && bench.initialize() == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Upg90_proto_handler : error during init.");
        return 0;
    }
    if (!bench.hasLibrary()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Upg90_proto_handler : lib_handle null ptr");
        return 0;
    }
    return 1;
}

// Returns fewer bytes than asked for when the connection ends or a wait runs out. The time-out
// starts anew at each wait, so it limits the gap between bytes and not the whole read.
unsigned SerialPort_mgr::readSerialPort(unsigned char *buffer, unsigned length, long timeoutMs)
{
    unsigned taken = 0;
    CircularFifo<unsigned char, 2048> &ring = m_rxBuff();
    while (taken < length && isConnected()) {
        unsigned char byte = 0;
        if (ring.pop(byte)) {
            buffer[taken++] = byte;
            m_cvServer.notify_all();
            continue;
        }
        std::unique_lock<std::mutex> lock(m_mtxRing);
        const uint64_t deadline = board_waitDeadline(static_cast<uint32_t>(timeoutMs));
        if (!board::waitUntil(m_cvClient, lock, deadline, [&] { return !ring.empty() || !isConnected(); })) {
            break;
        }
    }
    stats_dataProcess += taken;
    const uint64_t backlog = stats_dataReceive.load() - stats_dataProcess.load();
    uint64_t largest = stats_maxBufSize.load();
    // A failed exchange reloads largest, so the loop ends once another thread has stored a higher
    // peak.
    while (backlog > largest && !stats_maxBufSize.compare_exchange_weak(largest, backlog)) {
    }
    return taken;
}

unsigned seriald_baudOfLevel(unsigned level)
{
    static const unsigned kBauds[] = {115200, 460800, 921600, 3000000};
    // Unknown levels give 0, which the UART's speedOf turns into 115200.
    return level < 4 ? kBauds[level] : 0;
}
