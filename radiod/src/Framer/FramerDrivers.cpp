// The SPI transport's exchanges, its event queue and its drivers.
#include "Framer/FramerDrivers.h"

#include "boardenv.h"
#include "logging_vtl.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <mqueue.h>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char *kEventQueue = "/FramerQ";
constexpr long kEventMessages = 3;
constexpr long kEventSize = 264;
constexpr uint32_t kEventSend = 0;
constexpr uint32_t kEventReceive = 1;
constexpr size_t kEventHeader = 8; // u32 kind, u16 unused, u16 frame length

// The SPI device of each port: none is configured on this board.
constexpr std::array<const char *, 0> kSpiPorts{};

mqd_t g_events = static_cast<mqd_t>(-1);
std::mutex g_txBuffer;
uint8_t g_localBuffer[FRAMER_FRAME_MAX];

int noTransfer(uint8_t *, const uint8_t *, uint32_t)
{
    return -1;
}
int noWait()
{
    return FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE;
}
const FramerLink kNoLink{noTransfer, noWait, noWait};
const FramerLink *g_link = &kNoLink;

int exchange(uint8_t *receive, const uint8_t *transmit, uint32_t length)
{
    if (g_link->waitReady() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to wait for Ready state");
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "before FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE\r\n");
        return FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE;
    }
    if (g_link->transfer(receive, transmit, length) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FRAMER_STATUS_FAILED_TO_SET_SPI_DRIVER_TRANSACTION\r\n");
        return FRAMER_STATUS_SPI_TRANSFER_FAILED;
    }
    if (g_link->waitNotReady() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to wait for Not Ready state");
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "after FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE\r\n");
        return FRAMER_STATUS_FAILED_TO_WAIT_FOR_SLAVE_READY_STATE;
    }
    return FRAMER_STATUS_SUCCESS;
}

int sendFixed(uint8_t type)
{
    uint8_t frame[FRAMER_OVERHEAD];
    Framer_CommonFixedFrame(type, frame);
    return Framer_SpiSend(frame, sizeof frame);
}

int encapsulateAndQueue(uint8_t type, const FramerRequest *request)
{
    std::lock_guard<std::mutex> lock(g_txBuffer);
    uint8_t event[kEventSize] = {};
    uint32_t length = 0;
    const int built = Framer_CommonEncapsulate(type, request, event + kEventHeader, &length);
    if (built != FRAMER_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer failed to Encapsulate packet %d\r\n", built);
        return built;
    }
    std::memcpy(event, &kEventSend, sizeof kEventSend);
    const uint16_t frameLength = static_cast<uint16_t>(length);
    std::memcpy(event + 6, &frameLength, sizeof frameLength);
    if (g_events == static_cast<mqd_t>(-1) ||
        mq_send(g_events, reinterpret_cast<const char *>(event), sizeof event, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer failed push to mailbox %d\r\n", FRAMER_STATUS_MAILBOX_FULL);
        return FRAMER_STATUS_MAILBOX_FULL;
    }
    return FRAMER_STATUS_SUCCESS;
}

std::string gpioPath(int gpio, const char *leaf)
{
    return boardenv::path("/sys/class/gpio/gpio" + std::to_string(gpio) + "/" + leaf);
}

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

int SpiDrv_Open(uint32_t port, const SpiDrv_Setup *setup)
{
    if (setup == nullptr || !setup->master) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid param, not supports slave configuration\r\n");
        return -1;
    }
    if (port >= kSpiPorts.size()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid param\r\n");
        return -1;
    }
    const int fd = open(kSpiPorts[port], O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "spi open failed, %d\r\n", errno);
        return -1;
    }
    uint32_t mode = setup->mode | (setup->noChipSelect ? SPI_NO_CS : 0u);
    uint8_t bits = setup->bitsPerWord;
    uint32_t speed = setup->speedHz;
    const char *failure = nullptr;
    if (ioctl(fd, SPI_IOC_WR_MODE32, &mode) < 0) {
        failure = "failed to configure mode\r\n";
    } else if (ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0) {
        failure = "failed to configure bits length\r\n";
    } else if (ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
        failure = "failed to configure speed\r\n";
    } else if (ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed) < 0) {
        failure = "failed to read speed\r\n";
    }
    if (failure != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", failure);
        close(fd);
        return -1;
    }
    if (speed != setup->speedHz) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "set baud is different than requested, %d", static_cast<int>(speed));
    }
    return fd;
}

int SpiDrv_Transaction(int handle, uint8_t *receive, const uint8_t *transmit, uint32_t length)
{
    struct spi_ioc_transfer transfer {};
    transfer.tx_buf = reinterpret_cast<uintptr_t>(transmit);
    transfer.rx_buf = reinterpret_cast<uintptr_t>(receive);
    transfer.len = length;
    return ioctl(handle, SPI_IOC_MESSAGE(1), &transfer) == static_cast<int>(length) ? 1 : 0;
}

// ---- GPIO driver -----------------------------------------------------------------------------

int GpioDrv_Open(void)
{
    // The pin list of this board is empty: nothing to set.
    return 0;
}
void GpioDrv_SetPin(uint32_t) {}
void GpioDrv_ClearPin(uint32_t) {}
int GpioDrv_GetPin(uint32_t)
{
    return 0;
}
int GpioDrv_RegisterGpioInterrupt(uint32_t, void (*)(void))
{
    return 0;
}
void GpioDrv_EnableGpioInterrupt(uint32_t) {}
void GpioDrv_DisableGpioInterrupt(uint32_t) {}
int GpioDrv_ClearGpioInterrupt(int value)
{
    return value;
}

int gpio_export(int gpio)
{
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
    if (fd < 0 || read(fd, &c, 1) != 1) {
        perror("GPIO Read failed");
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    close(fd);
    return c - '0';
}

int gpio_write(int gpio, int value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%2d", value);
    if (writeText(gpioPath(gpio, "value"), std::string(text, 2)) != 0) {
        perror("failed to set gpio");
        return 1;
    }
    return 0;
}

// ---- the exchanges ------------------------------------------------------------------------------

void Framer_SetLink(const FramerLink *link)
{
    g_link = link != nullptr ? link : &kNoLink;
}

int Framer_SpiSend(const uint8_t *frame, uint32_t length)
{
    uint8_t ignored[FRAMER_FRAME_MAX];
    return exchange(ignored, frame, length);
}

int Framer_SpiRead(uint8_t *buffer, uint32_t length)
{
    uint8_t zeros[FRAMER_FRAME_MAX] = {};
    return exchange(buffer, zeros, length);
}

int Framer_SpiReadLengthAndReceive(uint8_t *buffer, uint32_t room, uint32_t *length)
{
    int rc = Framer_SpiRead(buffer, 3);
    if (rc != FRAMER_STATUS_SUCCESS) {
        return FRAMER_STATUS_LENGTH_READ_FAILED;
    }
    const int announced = Framer_CommonCalcFrameLength(buffer);
    if (announced < 0) {
        return -announced;
    }
    if (static_cast<uint32_t>(announced) > room || announced > FRAMER_FRAME_MAX || announced < FRAMER_OVERHEAD) {
        return FRAMER_STATUS_FRAME_TOO_LONG;
    }
    rc = Framer_SpiRead(buffer + 3, static_cast<uint32_t>(announced) - 3);
    if (rc != FRAMER_STATUS_SUCCESS) {
        return FRAMER_STATUS_PAYLOAD_READ_FAILED;
    }
    *length = static_cast<uint32_t>(announced);
    return FRAMER_STATUS_SUCCESS;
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
        return FRAMER_STATUS_INVALID_PACKET;
    }
    rc = Framer_CommonSendAck();
    if (rc != FRAMER_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send Ack: %d\r\n", rc);
    }
    return FRAMER_STATUS_SUCCESS;
}

// ---- event queue and the thread's work --------------------------------------------------------------

int Framer_PortInitEventMechanism(void)
{
    g_events = boardenv::recreateQueue(kEventQueue, kEventMessages, kEventSize, 0600);
    if (g_events == static_cast<mqd_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to initialize message queue\r\n");
        return FRAMER_STATUS_EVENT_QUEUE_SETUP_FAILED;
    }
    return FRAMER_STATUS_SUCCESS;
}

int Framer_ApiSendCommand(const FramerRequest *request)
{
    return encapsulateAndQueue(FRAMER_TYPE_COMMAND, request);
}

int Framer_ApiSendResponse(const FramerRequest *request)
{
    return encapsulateAndQueue(FRAMER_TYPE_RESPONSE, request);
}

int Framer_PortWaitEvent(uint8_t *event, uint32_t room, uint32_t *size)
{
    if (g_events == static_cast<mqd_t>(-1)) {
        return -1;
    }
    const ssize_t n = mq_receive(g_events, reinterpret_cast<char *>(event), room, nullptr);
    if (n < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to wait for event\r\n");
        return -1;
    }
    *size = static_cast<uint32_t>(n);
    return 0;
}

int Framer_ThreadMgrHandleEvent(const uint8_t *event, uint32_t size)
{
    uint32_t kind = 0;
    if (size < kEventHeader) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unexpected event\r\n");
        return FRAMER_STATUS_BAD_TYPE;
    }
    std::memcpy(&kind, event, sizeof kind);
    if (kind == kEventSend) {
        uint16_t length = 0;
        std::memcpy(&length, event + 6, sizeof length);
        if (length > size - kEventHeader) {
            return FRAMER_STATUS_BAD_LENGTH;
        }
        const int rc = Framer_ThreadMgrSendAndWaitForAck(event + kEventHeader, length);
        if (rc != FRAMER_STATUS_SUCCESS) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer thread failed to send packet %d\r\n", rc);
            return rc;
        }
        const int notified = Framer_DispatcherNotify(FRAMER_STATUS_NO_HANDLER, event + kEventHeader, length);
        if (notified != FRAMER_STATUS_SUCCESS) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer thread failed to notify status: %u, return with error: %u\r\n",
                       static_cast<unsigned>(FRAMER_STATUS_NO_HANDLER), static_cast<unsigned>(notified));
        }
        return notified;
    }
    if (kind == kEventReceive) {
        uint32_t length = 0;
        int rc = Framer_ThreadMgrReceive(g_localBuffer, sizeof g_localBuffer, &length);
        if (rc != FRAMER_STATUS_SUCCESS) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer Thread failed to receive packet %d\r\n", rc);
            return rc;
        }
        rc = Framer_Dispatcher(g_localBuffer, length);
        if (rc != FRAMER_STATUS_SUCCESS) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer thread failed to execute %d\r\n", rc);
        }
        return rc;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unexpected event\r\n");
    return FRAMER_STATUS_BAD_TYPE;
}

// ---- the thread and the radio adapter ------------------------------------------------------------

namespace {

std::atomic<bool> g_threadReady{false};
std::atomic<uint32_t> g_sendFailures{0};
int g_spiHandle = -1;

void framerThread()
{
    g_spiHandle = SpiDrv_Open(0, &spi_init);
    if (g_spiHandle < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer failed to initialize Spi %d\r\n", FRAMER_STATUS_SPI_SETUP_FAILED);
        for (;;) {
            pause(); // no chip to reach: the thread idles
        }
    }
    g_threadReady = true;
    uint8_t event[kEventSize];
    for (;;) {
        uint32_t size = 0;
        if (Framer_PortWaitEvent(event, sizeof event, &size) != 0) {
            continue;
        }
        if (Framer_ThreadMgrHandleEvent(event, size) != FRAMER_STATUS_SUCCESS) {
            exit(-1); // the transport cannot go on without its peer
        }
    }
}

} // namespace

int Framer_ApiInit(void)
{
    const int rc = Framer_PortInitEventMechanism();
    if (rc != FRAMER_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Framer failed to initialize event mechanism %d\r\n", rc);
        return -1;
    }
    g_threadReady = false;
    std::thread(framerThread).detach();
    while (!g_threadReady) {
        usleep(1000);
    }
    return 0;
}

int RfFramer_SendCmdToRadio(const uint8_t *frame, uint32_t length)
{
    if (length > FRAMER_PAYLOAD_MAX) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RF fail send\n");
        return -1;
    }
    const FramerRequest request{{0, 0, 8, 2}, static_cast<uint8_t>(length), frame};
    if (Framer_ApiSendCommand(&request) != FRAMER_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RF fail send\n");
        ++g_sendFailures;
        return -1;
    }
    return 0;
}
