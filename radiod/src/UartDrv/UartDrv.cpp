// The radio chip's UART on a Linux serial device.
#include "UartDrv.h"

#include "boardenv.h"
#include "logging_vtl.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

int g_handle = -1;
uint8_t g_rxBuffer[UART_DRV_RX_MAX];
// Bytes read from the link and not yet asked for.
uint8_t g_ahead[4096];
uint32_t g_aheadStart = 0;
uint32_t g_aheadEnd = 0;
constexpr int64_t kPartialReadLimitMs = 1000;
// The read time-out the UART is set up with (VTIME 1): the pace of the
// partial-read limit inside a count.
constexpr int kReadSliceMs = 100;
std::atomic<UartDrv_WaitHook> g_waitHook{nullptr};
// UartDrv_Stop's wake-up of the reader (made with the first open, kept).
int g_stopEvent = -1;
std::atomic<bool> g_stopped{false};

int64_t nowMs()
{
    // Real time: the limit is about bytes on the wire, not board time.
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int failOpen(int fd)
{
    if (fd >= 0) {
        close(fd);
    }
    return 0;
}

} // namespace

int UartDrv_Open(int /*port*/, const UartDrv_Settings *settings)
{
    if (settings == nullptr) {
        return 0;
    }
    char path[512];
    boardenv_path(settings->path, path, sizeof path);
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "fd invalid whilst trying to open com port %s: %s\n", settings->path,
                   strerror(errno));
        return 0;
    }
    if (tcflush(fd, TCIOFLUSH) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error failed to flush input output buffers %s\n", strerror(errno));
        return failOpen(fd);
    }
    // Low latency is a serial-driver flag; a device without the serial
    // driver's settings (the simulated board's pty) runs without it.
    struct serial_struct serial {};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Error failed to get latency current value: %s\n", strerror(errno));
    } else {
        serial.flags |= ASYNC_LOW_LATENCY;
        if (ioctl(fd, TIOCSSERIAL, &serial) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Error failed to set Low latency: %s\n", strerror(errno));
        }
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error failed to set file flags: %s\n", strerror(errno));
        return failOpen(fd);
    }
    struct termios tty {};
    if (tcgetattr(fd, &tty) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error failed to get current configuration: %s\n", strerror(errno));
        return failOpen(fd);
    }
    if (cfsetospeed(&tty, static_cast<speed_t>(settings->baudCode)) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error failed to set output baud rate: %s\n", strerror(errno));
        return failOpen(fd);
    }
    if (cfsetispeed(&tty, static_cast<speed_t>(settings->baudCode)) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error failed to set input baud rate: %s\n", strerror(errno));
        return failOpen(fd);
    }
    tty.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tty.c_cflag |= CS8 | CREAD | CLOCAL;
    tty.c_iflag |= IGNBRK;
    tty.c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tty.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tty.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
    tty.c_cc[VMIN] = 0;
    tty.c_cc[VTIME] = 1;
    if (tcsetattr(fd, TCSANOW, &tty) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error failed to set new configuration: %s\n", strerror(errno));
        return failOpen(fd);
    }
    if (g_stopEvent < 0) {
        g_stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    if (g_handle >= 0) {
        close(g_handle);
    }
    g_handle = fd;
    return 1;
}

void UartDrv_Stop(void)
{
    g_stopped = true;
    const uint64_t one = 1;
    if (g_stopEvent >= 0 && write(g_stopEvent, &one, sizeof one) < 0) {
        // A counter near its limit still wakes the reader.
    }
}

void UartDrv_Close(void)
{
    if (g_handle >= 0) {
        close(g_handle);
        g_handle = -1;
    }
    g_aheadStart = g_aheadEnd = 0;
    uint64_t taken = 0;
    if (g_stopEvent >= 0 && read(g_stopEvent, &taken, sizeof taken) < 0) {
        // Nothing was posted.
    }
    g_stopped = false;
}

void UartDrv_SetWaitHook(UartDrv_WaitHook hook)
{
    g_waitHook = hook;
}

int UartDrv_Handle(void)
{
    return g_handle;
}

const uint8_t *UartDrv_Rx(int handle, uint32_t count, uint32_t *received)
{
    if (handle < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "UartDrv Error: async rx error - peripheral error");
        exit(1);
    }
    *received = 0;
    if (count > UART_DRV_RX_MAX) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Param Error: Invalid length %u, max length %zu", count,
                   static_cast<size_t>(UART_DRV_RX_MAX));
        return g_rxBuffer;
    }
    int64_t partialSince = -1;
    while (*received < count) {
        // Bytes read ahead by an earlier call come first.
        if (g_aheadStart < g_aheadEnd) {
            const uint32_t take = std::min<uint32_t>(count - *received, g_aheadEnd - g_aheadStart);
            std::memcpy(g_rxBuffer + *received, g_ahead + g_aheadStart, take);
            g_aheadStart += take;
            *received += take;
            if (partialSince < 0) {
                partialSince = nowMs();
            }
            continue;
        }
        // Sleep until the link has bytes (or the reader's held-back work
        // finds room, or a stop comes): an idle link wakes nobody. Before
        // the count's first byte there is no limit; after it, the read
        // time-out's slices.
        if (g_stopped) {
            break;
        }
        const UartDrv_WaitHook hook = g_waitHook.load();
        struct pollfd fds[3] = {
            {handle, POLLIN, 0}, {g_stopEvent, POLLIN, 0}, {hook != nullptr ? hook() : -1, POLLOUT, 0}};
        // Without a stop event (none could be made) the stop is seen at the
        // end of a slice.
        const int ready = poll(fds, fds[2].fd >= 0 ? 3 : 2, partialSince >= 0 || g_stopEvent < 0 ? kReadSliceMs : -1);
        if (ready > 0 && fds[1].revents != 0) {
            break;
        }
        if (ready < 0 && errno != EINTR) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Uart Error: [%d, %s]", errno, strerror(errno));
            exit(1);
        }
        ssize_t n = 0;
        if (ready > 0 && fds[0].revents != 0) {
            // One read takes whatever the link holds (a burst of frames), not
            // only this call's count: a frame is read in three calls.
            n = read(handle, g_ahead, sizeof g_ahead);
        } else if (ready != 0) {
            continue; // room for held-back work, or a signal
        }
        if (n > 0) {
            g_aheadStart = 0;
            g_aheadEnd = static_cast<uint32_t>(n);
            continue;
        }
        if (n == 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0) {
            errno = EIO; // a link that hung up reads nothing for ever
            n = -1;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Uart Error: [%d, %s]", errno, strerror(errno));
            exit(1);
        }
        if (partialSince >= 0 && nowMs() - partialSince > kPartialReadLimitMs) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "UartDrv_Rx: Error, timeout while reading\r\n");
            break;
        }
    }
    return g_rxBuffer;
}

int UartDrv_Tx(int handle, const uint8_t *bytes, uint32_t length)
{
    uint32_t written = 0;
    while (written < length) {
        const ssize_t n = write(handle, bytes + written, length - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return 4;
        }
        written += static_cast<uint32_t>(n);
    }
    return 1;
}

void UartDrv_FlushRx(void)
{
    g_aheadStart = g_aheadEnd = 0;
    if (g_handle >= 0) {
        tcflush(g_handle, TCIFLUSH);
    }
}

int UartDrv_RegisterHandle(int /*handle*/)
{
    return 1;
}
