// The service UART: its session (reader and parser threads), writes, baud
// rate, the port events and the end of the maintenance mode after two quiet
// hours.
#include "board_seams.h"
#include "board_time.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db_PartitionInfo.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "seriald.h"
#include "vtlmqttc.h"
#include "vtlutils_mcu.h"
#include "zepboard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Runs the UART with two detached threads: the reader moves bytes from the device into the shared
// ring, and the parser takes them out and hands them to the maintenance or the bench handler by
// their first byte. connected_ keeps both loops going; clearing it and waking the ring's waiters
// ends them. closeSession waits for the threads before it closes the device, and a reader that
// failed starts a new session as its last act. The parser also keeps the quiet-time limits, using
// its read time-out as the clock.
constexpr long kRingFullWaitMs = 5000;
// The longest gap allowed between two bytes of a bench line.
constexpr long kLineByteMs = 20;
// Counts the start byte as well.
constexpr size_t kLineMax = 250;

speed_t speedOf(unsigned baud)
{
    switch (baud) {
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    case 3000000:
        return B3000000;
    default:
        return B115200;
    }
}

void requestIndication(uint16_t state)
{
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_FRONTD_TOPIC), sizeof state, "SERIALD", 0, TOPIC_FRONTD_TOPIC,
                            &state);
}

} // namespace

UartSerialPort_mgr::UartSerialPort_mgr()
{
    maintenance_.setPort(this);
}

// Returns 0 on failure and a nonzero value otherwise. The plug-ins are loaded before the session
// starts, because the parser may hand over a command as soon as it runs.
int UartSerialPort_mgr::initialize()
{
    if (!maintenance_.initialize()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "maintenance_proto_handlerr : error during init.");
        return 0;
    }
    maintenance_.setPort(this);
    if (SerialPort_mgr::initialize() == 0 || !PG90_proto_handler::getInstance().hasLibrary()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "lib_handle is nullptr ");
        return 0;
    }
    shm_ = vtldb_getSharedMemory();
    sessionThread();
    if (shm_ != nullptr && shm_->controlPanelStatus.prog90Enable != 0) {
        usb_minib_power(1);
        return shm_->controlPanelStatus.prog90Enable;
    }
    return 1;
}

void UartSerialPort_mgr::sessionThread()
{
    // Held until both threads are recorded. A reader that fails at once then waits in closeSession
    // until the parser's flag and id are set.
    std::lock_guard<std::recursive_mutex> lock(m_mtxStopSession);
    if (startSession(120000) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sessionThread failed to start");
        return;
    }
    // Set here and not in the thread, so that closeSession also waits for a parser that has not
    // been scheduled yet.
    parserRunning_ = true;
    std::thread parser([this] { parserThread(); });
    parserId_ = parser.get_id();
    parser.detach();
}

// Returns 0 when the reader was started, 1 when the device cannot be opened and 2 when a session
// exists already. sessionThread adds a parser only after 0.
int UartSerialPort_mgr::startSession(long)
{
    if (session_) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The UART session %d is already running", uart_);
        return 2;
    }
    const std::string path = boardenv::path(SERIALD_UART_PATH);
    // O_NOCTTY keeps the UART from becoming the process's controlling terminal, and O_CLOEXEC
    // keeps it out of programs the process executes.
    uart_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_SYNC | O_CLOEXEC);
    if (uart_ < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to open COM: %s \n\r", std::strerror(errno));
        return 1;
    }
    PG90_proto_handler::getInstance().setSerialPort(uart_);
    // Emptied before the reader starts, so that bytes left by an earlier session are not parsed in
    // this one.
    m_rxBuff().reset();
    if (shm_ == nullptr) {
        shm_ = vtldb_getSharedMemory();
    }
    changeBaudRate();
    session_ = true;
    connected_ = true;
    readerFailed_ = false;
    readerRunning_ = true;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Starting a new UART session");
    std::thread reader([this] { readerThread(); });
    readerId_ = reader.get_id();
    reader.detach();
    return 0;
}

// Makes a single write and returns the bytes the driver took, which can be fewer than length. A
// return of 0 also stands for a closed connection, null bytes or a write error.
int UartSerialPort_mgr::writeSerialPort(const unsigned char *bytes, unsigned length)
{
    if (!connected_ || bytes == nullptr) {
        return 0;
    }
    const ssize_t written = write(uart_, bytes, length);
    if (written < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "m2mb_bt_spp_send_data error num %d", errno);
        return 0;
    }
    stats_dataSent += static_cast<uint64_t>(written);
    return static_cast<int>(written);
}

// Applies the level held in shared memory; without shared memory level 0 is used, which is 115200.
void UartSerialPort_mgr::changeBaudRate()
{
    const unsigned level = shm_ != nullptr ? shm_->noDBParameters._baudRateLevel : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Baud rate level of the UART is %u", level);
    if (uart_ < 0) {
        return;
    }
    struct termios tty {};
    if (tcgetattr(uart_, &tty) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "tcgetattr: %s", std::strerror(errno));
    }
    const speed_t speed = speedOf(seriald_baudOfLevel(level));
    cfmakeraw(&tty);
    cfsetispeed(&tty, speed);
    cfsetospeed(&tty, speed);
    // CREAD switches the receiver on, and CLOCAL ignores the modem control lines. IGNPAR below
    // drops bytes that arrive with parity or framing errors.
    tty.c_cflag |= CS8 | CREAD | CLOCAL;
    tty.c_iflag |= IGNPAR;
    // A read returns as soon as one byte is there; readerThread polls first, so it does not block
    // in read while a session closes.
    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 0;
    // Discards input not yet read, which may have arrived at the previous speed.
    tcflush(uart_, TCIFLUSH);
    if (tcsetattr(uart_, TCSANOW, &tty) != 0) {
        // A pseudo-terminal takes the speed and mode but no driver settings.
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "tcsetattr: %s", std::strerror(errno));
    }
}

// Ends the session from any thread, the reader and parser included. A second caller finds session_
// cleared and returns early.
void UartSerialPort_mgr::closeSession()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Closing the UART SPP session");
    std::lock_guard<std::recursive_mutex> lock(m_mtxStopSession);
    bluetoothSession_ = false;
    if (!session_) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No Bluetooth session is runnning");
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Closing the UART session %d", uart_);
    connected_ = false;
    {
        // Taking the ring's lock after clearing connected_ closes the gap between a thread's check
        // and its sleep; without it the wake-up could be missed.
        std::lock_guard<std::mutex> ring(m_mtxRing);
        m_cvClient.notify_all();
        m_cvServer.notify_all();
    }
    // The threads end by themselves once the session is down; a thread that
    // closes the session does not wait for itself.
    const std::thread::id self = std::this_thread::get_id();
    auto waitFor = [&](std::atomic<bool> &running, std::thread::id id, const char *which, const char *ended) {
        if (id == self) {
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Waiting for the %s thread to finish...", which);
        // This wait runs with m_mtxStopSession held, so both threads have to clear their running
        // flag before they ask for that lock.
        while (running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", ended);
    };
    waitFor(readerRunning_, readerId_, "first", "Wait for the first thread ended");
    waitFor(parserRunning_, parserId_, "second", "Wait for the second thread ended");
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "UART session %d terminated", uart_);
    session_ = false;
    maintenance_.toolSessionEnded();
    // Closed last, because both threads may use the descriptor until their flags are down.
    close(uart_);
    uart_ = -1;
}

void UartSerialPort_mgr::maintenancePortConnected()
{
    // The name has the form run_function builds, here for protocol 0x00 and command 0xE1. It is
    // looked up in the CP plug-in, and nothing happens if it is absent.
    maintenance_.processMaintProtoMsgCmd("MAINT_PROTO_0x00_CMD_CODE_0xE1");
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm != nullptr && shm->controlPanelStatus.prog90Enable != 0) {
        board_sleepMs(250);
        vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(kBanner), std::strlen(kBanner), 2);
    }
}

void UartSerialPort_mgr::maintenancePortDisconnected()
{
    // Only the tool's session ends; the UART stays open and both threads keep running.
    maintenance_.toolSessionEnded();
}

void UartSerialPort_mgr::readerThread()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Before isConnected_loop, print Announcement");
    vtlutils_SendDataToNXP(reinterpret_cast<const uint8_t *>(kBanner), std::strlen(kBanner), 2);
    CircularFifo<unsigned char, 2048> &ring = m_rxBuff();
    unsigned char chunk[512];
    while (connected_) {
        // A bounded wait, so that a closing session is noticed.
        struct pollfd in {
            uart_, POLLIN, 0
        };
        const int ready = poll(&in, 1, 100);
        // A time-out and a poll error are treated alike: the loop goes round and checks connected_
        // again, at the latest after about 100 ms.
        if (ready <= 0 || !connected_) {
            continue;
        }
        const ssize_t got = read(uart_, chunk, sizeof chunk);
        if (got <= 0) {
            if (got < 0 && errno != EAGAIN && errno != EINTR) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "read: %s", std::strerror(errno));
                readerFailed_ = true;
                connected_ = false;
            } else if (got == 0) {
                // Poll can report a descriptor as ready while read yields nothing; the pause keeps
                // the loop from spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            continue;
        }
        for (ssize_t i = 0; i < got && connected_; ++i) {
            // When the ring is full the byte is kept and pushed again after each wake-up. If the
            // parser frees no room within 5 seconds, the session is given up as a reader failure.
            while (!ring.push(chunk[i])) {
                std::unique_lock<std::mutex> lock(m_mtxRing);
                const uint64_t deadline = board_waitDeadline(kRingFullWaitMs);
                if (!board::waitUntil(m_cvServer, lock, deadline, [&] { return ring.size() < 2048 || !connected_; })) {
                    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Processing timeout after 5 s");
                    readerFailed_ = true;
                    connected_ = false;
                    m_cvClient.notify_all();
                    break;
                }
                if (!connected_) {
                    break;
                }
            }
            ++stats_dataReceive;
        }
        // One wake-up serves the whole chunk. The lock makes sure that a parser about to sleep
        // either sees the new bytes or gets the signal.
        std::lock_guard<std::mutex> lock(m_mtxRing);
        m_cvClient.notify_all();
    }
    // Must come before closeSession: another thread that is closing holds the session lock and
    // waits for this flag.
    readerRunning_ = false;
    // Copied first, since a new session started after the close resets readerFailed_.
    const bool failed = readerFailed_;
    closeSession();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "First thread ended");
    if (failed) {
        // A reader failure is no reason to leave the port deaf: a new session.
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "The UART session ended on a reader failure: starting a new one");
        board_sleepMs(100);
        // Runs on the ending reader thread, which starts its own successor. If another thread has
        // opened a session meanwhile, startSession returns 2 and nothing is added.
        sessionThread();
    }
}

void UartSerialPort_mgr::parserThread()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Start second thread");
    uint64_t portQuietSince = board_monotonicMs();
    while (connected_) {
        // Two quiet hours of the port end maintenance mode; two hours
        // without a frame or line of a logged-in tool (which may talk by
        // Bluetooth) end its login, whether maintenance mode is on or not.
        uint64_t due = portQuietSince + kSerialdQuietMs;
        if (maintenance_.loggedIn()) {
            // The earlier limit decides. With the port quiet since 900 and the tool's last
            // activity at 600, the wait ends at 600 plus kSerialdQuietMs.
            due = std::min(due, maintenance_.lastToolActivityMs() + kSerialdQuietMs);
        }
        const uint64_t now = board_monotonicMs();
        unsigned char byte = 0;
        // A limit already passed gives a time-out of 0 and not a negative one; a byte waiting in
        // the ring is still taken.
        if (readSerialPort(&byte, 1, due > now ? static_cast<long>(due - now) : 0) == 1) {
            // Any byte restarts the port's quiet time, even one that is then reported as invalid.
            portQuietSince = board_monotonicMs();
            if (!processInputData(byte)) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Invalid data received (0x%02x). ", byte);
            }
            continue;
        }
        if (!connected_) {
            break;
        }
        // Read again, because the wait above may have lasted for hours.
        const uint64_t after = board_monotonicMs();
        if (after - portQuietSince >= kSerialdQuietMs) {
            // Starts a new period; otherwise the limit would stay in the past, and the loop would
            // run without waiting and repeat the switch-off.
            portQuietSince = after;
            const shared_memory_s *shm = vtldb_getSharedMemory();
            if (shm != nullptr && shm->controlPanelStatus.maintenance_modeEnable != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The CP MUST go out from maintanence mode after 2 hours");
                maintenanceModeOff();
            }
        }
        if (maintenance_.loggedIn() && after - maintenance_.lastToolActivityMs() >= kSerialdQuietMs) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "No frame of the service tool for 2 hours: its login ends");
            maintenance_.toolSessionEnded();
        }
    }
    parserRunning_ = false;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Second thread ended");
}

// Collects a line up to its newline, a gap of more than 20 ms or 250 bytes, and returns true in
// each case. A line cut short has no line break, so decode finds no parameters in it. Bytes beyond
// the 250th stay in the ring and are examined as new input.
bool UartSerialPort_mgr::readBenchLine(std::string &line)
{
    // processInputData has already taken the start byte, and the bench parser expects it at index
    // 0.
    line.assign(1, static_cast<char>(BENCH_LINE_START));
    while (line.size() < kLineMax) {
        unsigned char byte = 0;
        if (readSerialPort(&byte, 1, kLineByteMs) != 1) {
            break;
        }
        line.push_back(static_cast<char>(byte));
        if (byte == '\n') {
            break;
        }
    }
    return true;
}

// Returns false for a byte that starts nothing and also for a bench line that was refused, so
// parserThread logs both as invalid data.
bool UartSerialPort_mgr::processInputData(unsigned char byte)
{
    if (byte == MAINT_FRAME_START) {
        // The frame's remaining bytes are left to the maintenance handler; its outcome does not
        // reach the caller.
        maintenance_.readMaintFrame(nullptr);
        return true;
    }
    if (byte == BENCH_LINE_START) {
        std::string line;
        readBenchLine(line);
        return PG90_proto_handler::getInstance().intake(line);
    }
    return false;
}

void UartSerialPort_mgr::maintenanceModeOff()
{
    maintenance_.toolSessionEnded();
    vtldb_setMaintenanceMode(0, 1);
    // One message per state, published in the order of the list.
    for (uint16_t state : {FRONTD_STATE_PULGIN_INDICATION_LED_OFF_STATE, FRONTD_STATE_PLUG_OUT_BEEP_STATE,
                           FRONTD_STATE_OPERATIONAL_LED_ON_STATE}) {
        requestIndication(state);
    }
}
