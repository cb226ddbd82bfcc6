// The SPI transport's exchanges, its event queue and its drivers.
#include "Framer/FramerDrivers.h"

#include "RadioSystem/sysOsVtl/sysOsVtl.h"
#include "board_seams.h"
#include "board_time.h"
#include "boardenv.h"
#include "logging_vtl.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <mqueue.h>
#include <mutex>
#include <string>
#include <sys/select.h>
#include <unistd.h>

namespace {

// Moves frames over SPI with a GPIO handshake, on one thread fed by a message queue.
// Framer_ApiSendCommand and Framer_ApiSendResponse encode a frame into a shared buffer and queue
// it, while the slave-request interrupt queues a receive event. Framer_ThreadMgr takes the events
// one by one, runs the exchanges and gives the outcome to the dispatcher. Framer_ApiInit has to
// run first: it creates the queue, then starts the thread and waits for it. The gpio_ functions
// work on the sysfs files and stand apart from this path.
constexpr const char *kEventQueue = "/FramerQ";
// With three events waiting, a sender blocks until the thread takes one, and an interrupt's
// request is dropped.
constexpr long kEventMessages = 3;
// The 8-byte event header plus the longest frame, 256 bytes. Queue messages, g_localBuffer and the
// thread's buffer share this size and must change together.
constexpr long kEventSize = 264;
constexpr uint32_t kEventSend = 0;
constexpr uint32_t kEventReceive = 1;
constexpr size_t kEventHeader = 8; // u32 kind, u16 unused, u16 frame length
constexpr uint32_t kSlaveWaitMs = 600;
constexpr uint32_t kResetPulseMs = 50;

// Stays -1 until Framer_PortInitEventMechanism; putting and waiting then fail and are counted.
mqd_t g_events = static_cast<mqd_t>(-1);
// Guards g_localBuffer from the encoding of a frame until the queue has taken its copy.
pthread_mutex_t g_txBufferMutex = PTHREAD_MUTEX_INITIALIZER;
uint8_t g_localBuffer[kEventSize];
std::atomic<uint32_t> g_putMailFailures{0};
std::atomic<uint32_t> g_waitEventFailures{0};
// Set by Framer_SpiInit on the framer thread, before its first exchange.
int g_spiHandle = -1;

// Set by the slave-ready interrupt: the slave took the last exchange.
std::mutex g_slaveReadyLock;
std::condition_variable g_slaveReadyChanged;
bool g_slaveReadyFlag = false;

// The flag stays set until clearSlaveReadyFlag, so an interrupt that comes before the wait begins
// is still seen.
void slaveReadyInterrupt(void)
{
    std::lock_guard<std::mutex> lock(g_slaveReadyLock);
    g_slaveReadyFlag = true;
    g_slaveReadyChanged.notify_all();
}

// Forgets the interrupt of the exchange before; left set, the flag would end the next wait before
// the slave had taken anything. The line's interrupt is off meanwhile, so the handler does not set
// the flag halfway.
void clearSlaveReadyFlag()
{
    GpioDrv_DisableGpioInterrupt(board::kRadioSpiSlaveReadyLine);
    {
        std::lock_guard<std::mutex> lock(g_slaveReadyLock);
        g_slaveReadyFlag = GpioDrv_ClearGpioInterrupt(0) != 0;
    }
    GpioDrv_EnableGpioInterrupt(board::kRadioSpiSlaveReadyLine);
}

// An interrupt must not wait: a full queue drops the request (counted).
void slaveRequestInterrupt(void)
{
    // Only the kind is filled in. Framer_PortPutMail pads these 8 bytes to a full queue message.
    uint8_t event[kEventHeader] = {};
    std::memcpy(event, &kEventReceive, sizeof kEventReceive);
    (void)Framer_PortPutMail(event, sizeof event, 0);
}

// One exchange: ready level, chip select low, the transfers, chip select
// high, the slave's interrupt. transfers gives a status: a failed transfer
// ends the exchange without the slave's interrupt.
template <class Transfers> int exchange(Transfers transfers)
{
    // The slave is ready when its line reads 0. On a timeout the chip select has not been touched.
    if (Framer_SpiWaitForSlaveReadyState() != FRAMER_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "before FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE\r\n");
        return FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE;
    }
    // Must come before chip select goes low: the interrupt that this exchange brings about would
    // otherwise be wiped out with the old one.
    clearSlaveReadyFlag();
    GpioDrv_ClearPin(board::kRadioSpiChipSelectLine);
    const int rc = transfers();
    GpioDrv_SetPin(board::kRadioSpiChipSelectLine);
    // Other failures, such as FRAMER_STATUS_FRAME_TOO_LONG, still wait for the slave's interrupt,
    // since the transfers themselves worked. If that wait fails, its status replaces the earlier
    // one.
    if (rc == FRAMER_STATUS_SPI_TRANSFER_FAILED || rc == FRAMER_STATUS_LENGTH_READ_FAILED ||
        rc == FRAMER_STATUS_PAYLOAD_READ_FAILED) {
        return rc;
    }
    if (Framer_SpiWaitForSlaveNotReadyState() != FRAMER_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "after FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE\r\n");
        return FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE;
    }
    return rc;
}

int transfer(uint8_t *receive, const uint8_t *transmit, uint32_t length)
{
    // The driver answers 1 for success, unlike the framer's functions, where success is 0.
    if (SpiDrv_Transaction(g_spiHandle, receive, transmit, length) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FRAMER_STATUS_FAILED_TO_SET_SPI_DRIVER_TRANSACTION\r\n");
        return FRAMER_STATUS_SPI_TRANSFER_FAILED;
    }
    return FRAMER_STATUS_SUCCESS;
}

// Even these 11-byte frames take a full exchange, with both waits for the slave.
int sendFixed(uint8_t type)
{
    uint8_t frame[FRAMER_OVERHEAD];
    Framer_CommonFixedFrame(type, frame);
    return Framer_SpiSend(frame, sizeof frame);
}

// The event carries its kind in bytes 0 to 3, the frame length in bytes 6 and 7 and the frame from
// byte 8. A 16-byte payload makes a 27-byte frame, which fills bytes 8 to 34. The event's own
// fields are in the machine's byte order, unlike the length inside the frame.
int encapsulateAndQueue(uint8_t type, const FramerRequest *request)
{
    // Nothing to release here: a failed acquire has already switched the interrupt back on.
    if (Framer_PortAcquireLocalTxBuffer() != 0) {
        return FRAMER_STATUS_MAILBOX_FULL;
    }
    uint8_t *event = Framer_PortGetLocalBuffer();
    // The buffer is reused, so a shorter frame would otherwise carry the tail of an earlier one
    // into the queue.
    std::memset(event, 0, kEventSize);
    uint32_t length = 0;
    int rc = Framer_CommonEncapsulate(type, request, event + kEventHeader, &length);
    if (rc != FRAMER_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer failed to Encapsulate packet %d\r\n", rc);
    } else {
        std::memcpy(event, &kEventSend, sizeof kEventSend);
        const uint16_t frameLength = static_cast<uint16_t>(length);
        std::memcpy(event + 6, &frameLength, sizeof frameLength);
        // Waits for room while still holding the buffer, so other senders wait behind this one.
        // The queue copies the event, which is why the buffer can be released right after.
        rc = Framer_PortPutMail(event, kEventSize, 1);
        if (rc != FRAMER_STATUS_SUCCESS) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer failed push to mailbox %d\r\n", rc);
        }
    }
    Framer_PortReleaseLocalTxBuffer();
    return rc;
}

std::string gpioPath(int gpio, const char *leaf)
{
    return boardenv::path("/sys/class/gpio/gpio" + std::to_string(gpio) + "/" + leaf);
}

// Returns -1 when the file does not open and -2 when the write fails or is short; gpio_direction
// tells the two apart. The text goes out in one write, because sysfs takes each write as a
// complete value.
int writeText(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const ssize_t n = write(fd, text.data(), text.size());
    close(fd);
    return n == static_cast<ssize_t>(text.size()) ? 0 : -2;
}

} // namespace

// ---- SPI driver -----------------------------------------------------------------------

const SpiDrv_Setup spi_init{1, 3900000, 0, SPI_MODE_1, 8};

// Returns a descriptor that the caller owns, or -1. Only master setups are accepted.
int SpiDrv_Open(uint32_t port, const SpiDrv_Setup *setup)
{
    if (setup == nullptr || !setup->master) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid param, not supports slave configuration\r\n");
        return -1;
    }
    board::SpiPorts &ports = board::spiPorts();
    const std::string device = ports.devicePath(port);
    if (device.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid param\r\n");
        return -1;
    }
    const int fd = ports.open(device);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "spi open failed, %d\r\n", errno);
        return -1;
    }
    // SPI_NO_CS tells the kernel to leave the chip select line alone, for callers that drive it
    // themselves as exchange does.
    uint32_t mode = setup->mode | (setup->noChipSelect ? SPI_NO_CS : 0u);
    uint8_t bits = setup->bitsPerWord;
    uint32_t speed = setup->speedHz;
    const char *failure = nullptr;
    // The first setting that fails ends the chain, and the descriptor is closed below. The last
    // step reads the speed back into the same variable, for the comparison with the requested one.
    if (ports.ioctl(fd, SPI_IOC_WR_MODE32, &mode) < 0) {
        failure = "failed to configure mode\r\n";
    } else if (ports.ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0) {
        failure = "failed to configure bits length\r\n";
    } else if (ports.ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
        failure = "failed to configure speed\r\n";
    } else if (ports.ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed) < 0) {
        failure = "failed to read speed\r\n";
    }
    if (failure != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", failure);
        ports.close(fd);
        return -1;
    }
    // A different speed is only reported; the port stays open and usable.
    if (speed != setup->speedHz) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "set baud is different than requested, %d", static_cast<int>(speed));
    }
    return fd;
}

// SPI sends and receives at the same time, so both buffers must hold length bytes. The ioctl
// returns the number of bytes moved, and anything but the full length counts as a failure.
int SpiDrv_Transaction(int handle, uint8_t *receive, const uint8_t *transmit, uint32_t length)
{
    // Zeroed so that the speed and word size left unset fall back to those configured in
    // SpiDrv_Open.
    struct spi_ioc_transfer message {};
    message.tx_buf = reinterpret_cast<uintptr_t>(transmit);
    message.rx_buf = reinterpret_cast<uintptr_t>(receive);
    message.len = length;
    return board::spiPorts().ioctl(handle, SPI_IOC_MESSAGE(1), &message) == static_cast<int>(length) ? 1 : 0;
}

// ---- GPIO driver -----------------------------------------------------------------------------

// The pin list of this board is empty.
const uint32_t gpioPinConfigs[] = {GPIO_PIN_LIST_END};

// A pin that cannot be exported is logged and skipped, so the result is 0 in each case. With the
// list holding just its end mark, the loop body does not run.
int GpioDrv_Open(void)
{
    for (const uint32_t *pin = gpioPinConfigs; *pin != GPIO_PIN_LIST_END; ++pin) {
        if (gpio_export(static_cast<int>(*pin)) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to set gpio");
        }
    }
    return 0;
}
void GpioDrv_SetPin(uint32_t pin)
{
    board::gpioLines().set(pin, 1);
}
void GpioDrv_ClearPin(uint32_t pin)
{
    board::gpioLines().set(pin, 0);
}
int GpioDrv_GetPin(uint32_t pin)
{
    return board::gpioLines().get(pin);
}
int GpioDrv_RegisterGpioInterrupt(uint32_t pin, void (*handler)(void))
{
    return board::gpioLines().registerInterrupt(pin, handler);
}
void GpioDrv_EnableGpioInterrupt(uint32_t pin)
{
    board::gpioLines().enableInterrupt(pin, true);
}
void GpioDrv_DisableGpioInterrupt(uint32_t pin)
{
    board::gpioLines().enableInterrupt(pin, false);
}
// Touches no line and gives back its argument; clearSlaveReadyFlag passes 0 and so gets a cleared
// flag.
int GpioDrv_ClearGpioInterrupt(int value)
{
    return value;
}

int gpio_export(int gpio)
{
    // A value file that opens shows that the line is exported; the kernel refuses to export a line
    // twice.
    const int fd = open(gpioPath(gpio, "value").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd); // already exported
        return 0;
    }
    if (writeText(boardenv::path("/sys/class/gpio/export"), std::to_string(gpio)) != 0) {
        perror("Export failed");
        return -2;
    }
    return 0;
}

int gpio_unexport(int gpio)
{
    if (writeText(boardenv::path("/sys/class/gpio/unexport"), std::to_string(gpio)) != 0) {
        std::fprintf(stderr, "Failed to open gpio %d\n", gpio);
        return -1;
    }
    return 0;
}

// Takes 2 for an output that starts high, 1 for an output and anything else for an input. "high"
// sets direction and level in one step, so the line does not go low in between. The result is -1
// when the file does not open, else -2, -3 or -4 for high, out and in.
int gpio_direction(int gpio, int direction)
{
    const char *value = direction == 2 ? "high" : direction == 1 ? "out" : "in";
    const int rc = writeText(gpioPath(gpio, "direction"), value);
    if (rc == -1) {
        perror("Couldn't open IRQ file");
        return -1;
    }
    if (rc != 0) {
        perror(direction == 2   ? "Couldn't set GPIO direction to high"
               : direction == 1 ? "Couldn't set GPIO direction to out"
                                : "Couldn't set GPIO directio to in");
        return direction == 2 ? -2 : direction == 1 ? -3 : -4;
    }
    return 0;
}

// With both arguments zero the edge becomes "none", which turns edge reports off.
int gpio_setedge(int gpio, int rising, int falling)
{
    const char *edge = rising && falling ? "both" : rising ? "rising" : falling ? "falling" : "none";
    if (writeText(gpioPath(gpio, "edge"), edge) != 0) {
        perror(rising && falling ? "Failed to set IRQ to both falling & rising"
               : rising          ? "Failed to set IRQ to rising"
                                 : "Failed to set IRQ to falling");
        return -1;
    }
    return 0;
}

// The caller owns the descriptor and has to close it; -1 on failure.
int gpio_getfd(int gpio)
{
    const int fd = open(gpioPath(gpio, "value").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "Failed to open gpio %d value\n", gpio);
        perror("gpio failed");
    }
    return fd;
}

int gpio_read(int gpio)
{
    const int fd = open(gpioPath(gpio, "value").c_str(), O_RDONLY | O_CLOEXEC);
    char c = 0;
    // The read is tried only on an open file, and the descriptor is closed only if there is one.
    if (fd < 0 || read(fd, &c, 1) != 1) {
        perror("GPIO Read failed");
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    close(fd);
    // The file holds the level as a digit, so '1' gives 1.
    return c - '0';
}

// Failure is 1 here, not a negative value as in the other gpio_ functions.
int gpio_write(int gpio, int value)
{
    // The kernel reads the value file as a number (kstrtol): no blank before
    // it, at most a newline after it; "0\n" and "1\n" are the two characters.
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d\n", value);
    if (writeText(gpioPath(gpio, "value"), std::string(text, static_cast<size_t>(length))) != 0) {
        perror("failed to set gpio");
        return 1;
    }
    return 0;
}

// Blocks without a time limit until an edge comes, then returns the level read after it, or -1.
// The edges to report must have been chosen with gpio_setedge.
int gpio_select(int gpio)
{
    const int fd = open(gpioPath(gpio, "value").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        perror("Couldn't open the value file");
        return -1;
    }
    // The first read clears the pending edge; a new edge is an exception.
    char c = 0;
    if (read(fd, &c, 1) != 1) {
        perror("GPIO Read failed");
    }
    fd_set exceptions;
    int ready;
    do {
        // select changes the set it is given, so the set is rebuilt before each retry after a
        // signal.
        FD_ZERO(&exceptions);
        FD_SET(fd, &exceptions);
        ready = select(fd + 1, nullptr, nullptr, &exceptions, nullptr);
    } while (ready < 0 && errno == EINTR);
    c = 0;
    // The first read moved the file position; without going back to the start the new level would
    // not be read.
    if (ready < 0 || lseek(fd, 0, SEEK_SET) < 0 || read(fd, &c, 1) != 1) {
        perror("GPIO Read failed");
        close(fd);
        return -1;
    }
    close(fd);
    return c - '0';
}

// ---- the exchanges ------------------------------------------------------------------------------

int Framer_SpiWaitForSlaveReadyState(void)
{
    // One deadline for the whole wait, 600 ms from now. The line is read before the deadline is
    // tested, so a slave that is already ready passes without a sleep.
    const uint64_t deadline = board_waitDeadline(kSlaveWaitMs);
    while (GpioDrv_GetPin(board::kRadioSpiSlaveReadyLine) != 0) {
        if (board_waitSliceNs(deadline) <= 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to wait for Ready state");
            return FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE;
        }
        usleep(1000);
    }
    return FRAMER_STATUS_SUCCESS;
}

// Waits for the interrupt's flag and not for the line's level, so a short change between two looks
// is not missed. It leaves the flag set: the caller has to clear it before the action whose
// interrupt it awaits.
int Framer_SpiWaitForSlaveNotReadyState(void)
{
    std::unique_lock<std::mutex> lock(g_slaveReadyLock);
    if (!board::waitUntil(g_slaveReadyChanged, lock, board_waitDeadline(kSlaveWaitMs),
                          [] { return g_slaveReadyFlag; })) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to wait for Not Ready state");
        return FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE;
    }
    return FRAMER_STATUS_SUCCESS;
}

int Framer_SpiSend(const uint8_t *frame, uint32_t length)
{
    // Each byte sent brings one back; this buffer takes them and so limits the frame to 256 bytes.
    uint8_t ignored[FRAMER_FRAME_MAX];
    if (length > sizeof ignored) {
        return FRAMER_STATUS_FRAME_TOO_LONG;
    }
    return exchange([&] { return transfer(ignored, frame, length); });
}

int Framer_SpiRead(uint8_t *buffer, uint32_t length)
{
    // Sent only to clock the slave's bytes in.
    static const uint8_t zeros[FRAMER_FRAME_MAX] = {};
    if (length > sizeof zeros) {
        return FRAMER_STATUS_FRAME_TOO_LONG;
    }
    return exchange([&] { return transfer(buffer, zeros, length); });
}

// Reads a frame of unknown length in one exchange: three bytes first, then the rest while chip
// select stays low. For E7 00 1B the length is 27, so 24 more bytes go to buffer + 3. length is
// written only on success.
int Framer_SpiReadLengthAndReceive(uint8_t *buffer, uint32_t room, uint32_t *length)
{
    static const uint8_t zeros[FRAMER_FRAME_MAX] = {};
    if (room < 3) {
        return FRAMER_STATUS_FRAME_TOO_LONG;
    }
    uint32_t announced = 0;
    const int rc = exchange([&] {
        if (transfer(buffer, zeros, 3) != FRAMER_STATUS_SUCCESS) {
            return FRAMER_STATUS_LENGTH_READ_FAILED;
        }
        const int n = Framer_CommonCalcFrameLength(buffer);
        if (n < 0) {
            announced = 3; // no frame start: validation refuses it
            return FRAMER_STATUS_SUCCESS;
        }
        // Refused before the second transfer, which would otherwise write past the buffer.
        if (static_cast<uint32_t>(n) > room || n > FRAMER_FRAME_MAX) {
            return FRAMER_STATUS_FRAME_TOO_LONG;
        }
        // A length of 3 or less needs no second transfer. It still counts as a success here, and
        // Framer_CommonIsValidPacket then refuses the frame.
        announced = static_cast<uint32_t>(n);
        if (announced > 3 && transfer(buffer + 3, zeros, announced - 3) != FRAMER_STATUS_SUCCESS) {
            return FRAMER_STATUS_PAYLOAD_READ_FAILED;
        }
        return FRAMER_STATUS_SUCCESS;
    });
    if (rc == FRAMER_STATUS_SUCCESS) {
        *length = announced < 3 ? 3 : announced;
    }
    return rc;
}

int Framer_CommonSendAck(void)
{
    return sendFixed(FRAMER_TYPE_ACK);
}
int Framer_CommonSendNack(void)
{
    return sendFixed(FRAMER_TYPE_NACK);
}
int Framer_CommonSendRead(void)
{
    return sendFixed(FRAMER_TYPE_READ);
}

// Takes two exchanges, one for the frame and one to read the 11-byte answer. Nothing is sent
// again: a nack, an invalid answer or a timeout goes back to the caller as a status.
int Framer_ThreadMgrSendAndWaitForAck(const uint8_t *frame, uint32_t length)
{
    int rc = Framer_SpiSend(frame, length);
    if (rc != FRAMER_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send packet %d\r\n", rc);
        return FRAMER_STATUS_SEND_FAILED;
    }
    uint8_t answer[FRAMER_OVERHEAD] = {};
    rc = Framer_SpiRead(answer, sizeof answer);
    if (rc != FRAMER_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to receive Ack %d\r\n", rc);
        return FRAMER_STATUS_NO_ACK;
    }
    // Checked before the type is read, so damaged bytes are not taken for an ack or a nack.
    if (Framer_CommonIsValidPacket(answer, sizeof answer) != FRAMER_STATUS_SUCCESS) {
        return FRAMER_STATUS_INVALID_PACKET;
    }
    if (answer[3] == FRAMER_TYPE_NACK) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to wait for Ack, got Nack instead\r\n");
        return FRAMER_STATUS_NACK;
    }
    if (answer[3] != FRAMER_TYPE_ACK) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to wait for Ack, got invalid packet type %d\r\n", answer[3]);
        return FRAMER_STATUS_BAD_TYPE;
    }
    return FRAMER_STATUS_SUCCESS;
}

// Asks the slave with a read frame, fetches its frame, then answers with an ack or a nack. On
// success buffer holds a validated frame, which Framer_Dispatcher relies on.
int Framer_ThreadMgrReceive(uint8_t *buffer, uint32_t room, uint32_t *length)
{
    int rc = Framer_CommonSendRead();
    if (rc != FRAMER_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send read packet %d\r\n", rc);
        return FRAMER_STATUS_READ_REQUEST_FAILED;
    }
    rc = Framer_SpiReadLengthAndReceive(buffer, room, length);
    if (rc == FRAMER_STATUS_FRAME_TOO_LONG) {
        return rc;
    }
    if (rc != FRAMER_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to receive Response/Command packet from slave %d\r\n", rc);
        return FRAMER_STATUS_RECEIVE_FAILED;
    }
    if (Framer_CommonIsValidPacket(buffer, *length) != FRAMER_STATUS_SUCCESS) {
        rc = Framer_CommonSendNack();
        if (rc != FRAMER_STATUS_SUCCESS) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send Nack: %d\r\n", rc);
        }
        // The status is the same whether or not the nack went out, since the frame is unusable
        // either way.
        return FRAMER_STATUS_INVALID_PACKET;
    }
    rc = Framer_CommonSendAck();
    // A failed ack is only logged: the frame itself is valid and still goes to its handler.
    if (rc != FRAMER_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send Ack: %d\r\n", rc);
    }
    return FRAMER_STATUS_SUCCESS;
}

// ---- set-up, interrupts and the handshake --------------------------------------------------------

int Framer_SpiInit(void)
{
    (void)GpioDrv_Open();
    g_spiHandle = SpiDrv_Open(board::kRadioSpiPort, &spi_init);
    return g_spiHandle < 0 ? FRAMER_STATUS_SPI_SETUP_FAILED : FRAMER_STATUS_SUCCESS;
}

int Framer_SpiInitSlaveReadyInterrupt(void)
{
    // The handler is registered before the line's interrupt is enabled, so the first interrupt
    // finds it in place.
    if (GpioDrv_RegisterGpioInterrupt(board::kRadioSpiSlaveReadyLine, slaveReadyInterrupt) != 0) {
        return FRAMER_STATUS_SPI_SETUP_FAILED;
    }
    GpioDrv_EnableGpioInterrupt(board::kRadioSpiSlaveReadyLine);
    return FRAMER_STATUS_SUCCESS;
}

int Framer_PortInitSlaveRequestInterrupt(void)
{
    if (GpioDrv_RegisterGpioInterrupt(board::kRadioSpiSlaveRequestLine, slaveRequestInterrupt) != 0) {
        return FRAMER_STATUS_SPI_SETUP_FAILED;
    }
    GpioDrv_EnableGpioInterrupt(board::kRadioSpiSlaveRequestLine);
    return FRAMER_STATUS_SUCCESS;
}

// Pulses the reset line for 50 ms and then expects the slave's interrupt, followed by its ready
// level. The flag is cleared before the interrupt is set up, so one left from earlier cannot pass
// for the answer to this reset.
int Framer_ThreadMgrSlaveHandshake(void)
{
    {
        std::lock_guard<std::mutex> lock(g_slaveReadyLock);
        g_slaveReadyFlag = false;
    }
    GpioDrv_SetPin(board::kRadioSpiResetLine);
    if (Framer_SpiInitSlaveReadyInterrupt() != FRAMER_STATUS_SUCCESS) {
        GpioDrv_ClearPin(board::kRadioSpiResetLine);
        return FRAMER_STATUS_SPI_SETUP_FAILED;
    }
    (void)sysOsVtl_Sleep(kResetPulseMs);
    GpioDrv_ClearPin(board::kRadioSpiResetLine);
    if (Framer_SpiWaitForSlaveNotReadyState() != FRAMER_STATUS_SUCCESS) {
        return FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE;
    }
    // Enabled only after the slave has answered the reset, so its earlier signals queue no receive
    // events.
    if (Framer_PortInitSlaveRequestInterrupt() != FRAMER_STATUS_SUCCESS) {
        return FRAMER_STATUS_SPI_SETUP_FAILED;
    }
    return Framer_SpiWaitForSlaveReadyState();
}

// ---- event queue and the thread's work --------------------------------------------------------------

int Framer_PortInitEventMechanism(void)
{
    g_events = boardenv::recreateQueue(kEventQueue, kEventMessages, kEventSize, 0600);
    if (g_events == static_cast<mqd_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to initialize message queue\r\n");
        return FRAMER_STATUS_EVENT_QUEUE_SETUP_FAILED;
    }
    if (sysOsVtl_MutexCreate(&g_txBufferMutex) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to initialize Mutex\r\n");
        return FRAMER_STATUS_MUTEX_SETUP_FAILED;
    }
    return FRAMER_STATUS_SUCCESS;
}

// Queues the event at the full size: an 8-byte event is padded with zeros to 264 bytes. With wait
// set it blocks until there is room, else a full queue fails at once. FRAMER_STATUS_MAILBOX_FULL
// stands for every failure, also for a queue that was never created.
int Framer_PortPutMail(const uint8_t *event, uint32_t size, int wait)
{
    uint8_t message[kEventSize] = {};
    std::memcpy(message, event, size < sizeof message ? size : sizeof message);
    int rc = -1;
    if (g_events != static_cast<mqd_t>(-1)) {
        if (wait) {
            do {
                rc = mq_send(g_events, reinterpret_cast<const char *>(message), sizeof message, 0);
            } while (rc != 0 && errno == EINTR);
        } else {
            const struct timespec past {
            }; // an expired deadline: no wait for room
            rc = mq_timedsend(g_events, reinterpret_cast<const char *>(message), sizeof message, 0, &past);
        }
    }
    if (rc != 0) {
        ++g_putMailFailures;
        return FRAMER_STATUS_MAILBOX_FULL;
    }
    return FRAMER_STATUS_SUCCESS;
}

// room must be at least kEventSize, or mq_receive refuses to deliver. Signals restart the wait,
// and size is written only on success.
int Framer_PortWaitEvent(uint8_t *event, uint32_t room, uint32_t *size)
{
    ssize_t n = -1;
    if (g_events != static_cast<mqd_t>(-1)) {
        do {
            n = mq_receive(g_events, reinterpret_cast<char *>(event), room, nullptr);
        } while (n < 0 && errno == EINTR);
    }
    if (n < 0) {
        ++g_waitEventFailures;
        return -1;
    }
    *size = static_cast<uint32_t>(n);
    return 0;
}

// To be used only between Framer_PortAcquireLocalTxBuffer and Framer_PortReleaseLocalTxBuffer.
uint8_t *Framer_PortGetLocalBuffer(void)
{
    return g_localBuffer;
}

// Each success must be paired with Framer_PortReleaseLocalTxBuffer, which also turns the
// slave-request interrupt on again. After a failure the caller must not release, as the interrupt
// is back on and the mutex is not held.
int Framer_PortAcquireLocalTxBuffer(void)
{
    GpioDrv_DisableGpioInterrupt(board::kRadioSpiSlaveRequestLine);
    if (sysOsVtl_MutexLock(&g_txBufferMutex, SYS_OS_WAIT_FOREVER) != 0) {
        GpioDrv_EnableGpioInterrupt(board::kRadioSpiSlaveRequestLine);
        return -1;
    }
    return 0;
}

void Framer_PortReleaseLocalTxBuffer(void)
{
    (void)sysOsVtl_MutexUnlock(&g_txBufferMutex);
    GpioDrv_EnableGpioInterrupt(board::kRadioSpiSlaveRequestLine);
}

uint32_t Framer_PortPutMailFailures(void)
{
    return g_putMailFailures;
}

uint32_t Framer_PortWaitEventFailures(void)
{
    return g_waitEventFailures;
}

// Returns once the frame is queued. Whether the chip acknowledged it shows later, through
// Framer_DispatcherNotify on the framer thread.
int Framer_ApiSendCommand(const FramerRequest *request)
{
    return encapsulateAndQueue(FRAMER_TYPE_COMMAND, request);
}

int Framer_ApiSendResponse(const FramerRequest *request)
{
    return encapsulateAndQueue(FRAMER_TYPE_RESPONSE, request);
}

// Any result but FRAMER_STATUS_SUCCESS makes Framer_ThreadMgr end the program. Events that are too
// short or of an unknown kind are therefore logged and reported as a success.
int Framer_ThreadMgrHandleEvent(const uint8_t *event, uint32_t size)
{
    uint32_t kind = 0;
    if (size < kEventHeader) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unexpected event\r\n");
        return FRAMER_STATUS_SUCCESS;
    }
    std::memcpy(&kind, event, sizeof kind);
    if (kind == kEventSend) {
        uint16_t length = 0;
        std::memcpy(&length, event + 6, sizeof length);
        // The size test above keeps this subtraction from wrapping. A full 264-byte event allows a
        // frame of up to 256 bytes.
        if (length > size - kEventHeader) {
            return FRAMER_STATUS_BAD_LENGTH;
        }
        const int rc = Framer_ThreadMgrSendAndWaitForAck(event + kEventHeader, length);
        if (rc != FRAMER_STATUS_SUCCESS) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer thread failed to send packet %d\r\n", rc);
            return rc;
        }
        // Reached only after an ack. The status passed is the value that
        // RfFramer_SimulatorResponseHandler reads as acknowledged, so the two places must change
        // together.
        const int notified = Framer_DispatcherNotify(FRAMER_STATUS_NO_HANDLER, event + kEventHeader, length);
        if (notified != FRAMER_STATUS_SUCCESS) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer thread failed to notify status: %u, return with error: %u\r\n",
                       static_cast<unsigned>(FRAMER_STATUS_NO_HANDLER), static_cast<unsigned>(notified));
        }
        return notified;
    }
    if (kind == kEventReceive) {
        uint8_t frame[FRAMER_FRAME_MAX];
        uint32_t length = 0;
        int rc = Framer_ThreadMgrReceive(frame, sizeof frame, &length);
        if (rc != FRAMER_STATUS_SUCCESS) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer Thread failed to receive packet %d\r\n", rc);
            return rc;
        }
        // A frame that no table entry handles gives a nonzero status here and so ends the program,
        // just as a failed transfer does.
        rc = Framer_Dispatcher(frame, length);
        if (rc != FRAMER_STATUS_SUCCESS) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer thread failed to execute %d\r\n", rc);
        }
        return rc;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unexpected event\r\n");
    return FRAMER_STATUS_SUCCESS; // logged and skipped: the thread goes on
}

// ---- the thread --------------------------------------------------------------------------------

namespace {

const sysOsVtl_threadDef_t framerThread{5, 1, 16384, "framerThread"};
// Written by the framer thread and polled by the one that starts it, hence atomic.
std::atomic<bool> g_threadReady{false};

void *Framer_ThreadMgr(void *)
{
    const int spi = Framer_SpiInit();
    if (spi != FRAMER_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer failed to initialize Spi %d\r\n", spi);
        for (;;) {
            pause(); // no chip to reach: the thread idles
        }
    }
    if (Framer_ThreadMgrSlaveHandshake() != FRAMER_STATUS_SUCCESS) {
        // Every exchange waits for the slave again: the first that fails ends the program.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE\r\n");
    }
    // Set after the handshake, whether it worked or not; this is what lets Framer_ThreadMgr_Init
    // return.
    g_threadReady = true;
    uint8_t event[kEventSize];
    for (;;) {
        uint32_t size = 0;
        if (Framer_PortWaitEvent(event, sizeof event, &size) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to wait for event\r\n");
            continue;
        }
        // Events are handled one at a time on this thread, so exchanges for sending and receiving
        // do not overlap on the bus.
        if (Framer_ThreadMgrHandleEvent(event, size) != FRAMER_STATUS_SUCCESS) {
            exit(-1); // the transport cannot go on without its peer
        }
    }
    return nullptr;
}

} // namespace

int Framer_ThreadMgr_Init(void)
{
    g_putMailFailures = 0;
    g_waitEventFailures = 0;
    // Reset before the thread exists; done later, it could wipe out the thread's own report and
    // leave the loop below waiting.
    g_threadReady = false;
    if (sysOsVtl_ThreadCreate(Framer_ThreadMgr, nullptr, &framerThread) != 0) {
        return -1;
    }
    // Looks every millisecond, so callers get control back only after the handshake has been tried
    // and the port is open.
    while (!g_threadReady) {
        (void)sysOsVtl_uSleep(1000);
    }
    return 0;
}

int Framer_ApiInit(void)
{
    // The queue comes first because the thread reads from it, and the slave-request interrupt that
    // the thread sets up writes to it.
    int rc = Framer_PortInitEventMechanism();
    if (rc != FRAMER_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer failed to initialize event mechanism %d\r\n", rc);
        return -1;
    }
    rc = Framer_ThreadMgr_Init();
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer failed to initialize thread %d\r\n", rc);
        return -1;
    }
    return 0;
}
