// The UART receive thread and the frame writer.
#include "RadioComService.h"

#include "RadioCom/RadioCom.h"
#include "RadioSystem/sysOsVtl/sysOsVtl.h"
#include "logging_vtl.h"

#include <atomic>
#include <cstring>

namespace {

pthread_mutex_t g_txMutex;
// Set once the receive thread exists and cleared first in the close; RadioComService_SendPacket
// refuses frames outside that span.
std::atomic<bool> g_active{false};
// The receive thread, while it runs; it reads until the close.
pthread_t g_rxThread;
// Tells the close whether there is a thread to join, so a close without an open, or a second one,
// skips the join.
bool g_rxThreadRuns = false;
// Ends the receive loop and silences the length error for the read that the close cuts short.
std::atomic<bool> g_closing{false};

constexpr uint8_t kDelimiter = 0x43;

const uint8_t *readUart(void *, uint32_t count, uint32_t *received)
{
    return UartDrv_Rx(UartDrv_Handle(), count, received);
}

void *UartRxThread(void *)
{
    uint8_t frame[RADIOCOM_FRAME_MAX];
    while (!g_closing) {
        if (RadioComService_ReadFrame(readUart, nullptr, frame) == 1) {
            // The frame buffer is reused on the next pass; the callee copies what it keeps before
            // it returns.
            RadioCom_NewPacketArrived(frame);
        }
    }
    return nullptr;
}

} // namespace

// Reads the delimiter alone, so after stray bytes or a broken frame the calls advance one byte at
// a time until 0x43 turns up. The CRC is stored but not compared here.
int RadioComService_ReadFrame(RadioComReadFn read, void *context, uint8_t *frame)
{
    uint32_t n = 0;
    const uint8_t *in = read(context, 1, &n);
    if (n != 1) {
        if (!g_closing) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Length issue, Expected 1, Arrived %u", n);
        }
        return 0;
    }
    if (in[0] != kDelimiter) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Expected Delimiter 0x%x, received 0x%x", kDelimiter, in[0]);
        return 0;
    }
    frame[0] = kDelimiter;
    constexpr uint32_t kHeaderRest = RADIOCOM_HEADER_SIZE - 1;
    in = read(context, kHeaderRest, &n);
    if (n != kHeaderRest) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Length issue, Expected %zu, Arrived %u", static_cast<size_t>(kHeaderRest), n);
        return 0;
    }
    std::memcpy(frame + 1, in, kHeaderRest);
    // Low byte first: 0x20 0x00 gives 32, so 34 bytes are still to come and the whole frame has
    // 41.
    const uint32_t length = static_cast<uint32_t>(frame[5]) | static_cast<uint32_t>(frame[6]) << 8;
    // The driver reads at most 256 bytes at once: payloads above 254 bytes
    // cannot come with their CRC and are dropped here.
    const uint32_t rest = length + RADIOCOM_CRC_SIZE;
    in = read(context, rest, &n);
    // This check must precede the copy: the length field can announce up to 65535 bytes, while
    // frame holds 265.
    if (n != rest) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to read RadioCom's Payload, expected %u bytes, read %u\r\n", rest, n);
        return 0;
    }
    std::memcpy(frame + RADIOCOM_HEADER_SIZE, in, rest);
    return 1;
}

// Must precede RadioComService_Open, whose thread reads from the UART opened here.
int RadioComService_Init(const UartDrv_Settings *settings)
{
    if (UartDrv_Open(0, settings) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "UART init error");
        return 0;
    }
    if (sysOsVtl_MutexCreate(&g_txMutex) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RadioCom Mutex init error");
        return 0;
    }
    return 1;
}

int RadioComService_Open(void)
{
    static const sysOsVtl_threadDef_t kRxThread{3, 1, 16384, "uartRxThread"};
    if (sysOsVtl_ThreadCreateJoinable(UartRxThread, nullptr, &kRxThread, &g_rxThread) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to create radio com thread thread\r\n");
        return 0;
    }
    g_rxThreadRuns = true;
    g_active = true;
    return 1;
}

void RadioComService_Close(void)
{
    g_active = false;
    if (g_rxThreadRuns) {
        // Raised before the stop, so that the thread, once its read returns, leaves the loop
        // instead of reading again.
        g_closing = true;
        UartDrv_Stop();
        pthread_join(g_rxThread, nullptr);
        g_rxThreadRuns = false;
        // Lowered again, or the thread of a later open would end at once.
        g_closing = false;
    }
    // g_txMutex is created only after a successful UART open, so this return also avoids locking
    // one that never existed.
    if (UartDrv_Handle() < 0) {
        return;
    }
    // No send writes to the handle while it closes.
    sysOsVtl_MutexLock(&g_txMutex, SYS_OS_WAIT_FOREVER);
    UartDrv_Close();
    sysOsVtl_MutexUnlock(&g_txMutex);
}

int RadioComService_SendPacket(const uint8_t *frame, uint32_t length)
{
    if (!g_active) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Com is not active yet");
        return 0;
    }
    sysOsVtl_MutexLock(&g_txMutex, SYS_OS_WAIT_FOREVER);
    const int rc = UartDrv_Tx(UartDrv_Handle(), frame, length);
    sysOsVtl_MutexUnlock(&g_txMutex);
    // 1 means the driver took the frame; the chip's answer arrives separately through the receive
    // thread.
    return rc == 1 ? 1 : 0;
}
