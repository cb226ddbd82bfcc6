// The SPI transport's frames, their validation and the dispatcher tables.
#include "Framer/Framer.h"

#include "Framer/FramerDrivers.h"
#include "RadioCom/RadioCom.h"
#include "RadioSystem/sysOsVtl/sysOsVtl.h"
#include "RadioSystem/sysOsVtl/sysUtils.h"
#include "logging_vtl.h"

#include <cstring>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace {

// Builds and checks the frames of the SPI transport and routes them to handlers through two
// tables. A received frame is routed by header bytes 5 and 6, the outcome of a sent one by bytes 4
// and 7. The radio adapter's handlers pass what arrives to RadioCom_NewPacketArrived, or wake a
// caller that awaits a response. That choice rests on g_responseAwaited and g_lastFrame, both
// guarded by g_responseLock. RfFramer_Init has to create the two signals before commands are sent.
constexpr uint32_t kAdapterPayloadMax = 265;

int rfResponse(uint8_t status, uint8_t b4, uint8_t b6, uint8_t b7, const uint8_t *payload, uint32_t length)
{
    return RfFramer_SimulatorResponseHandler(status, b4, b6, b7, payload, length);
}
int rfMessage(uint8_t type, uint8_t b4, uint8_t b6, uint8_t b7, const uint8_t *payload, uint32_t length)
{
    return RfFramer_SimulatorMsgHandler(type, b4, b6, b7, payload, length);
}

// Entries not listed here are null, as is the whole second table; dispatch answers
// FRAMER_STATUS_NO_HANDLER for them.
FramerHandler g_tables[2][FRAMER_HANDLERS_PER_TABLE] = {{nullptr, nullptr, rfResponse, rfMessage}, {}};

// The adapter's two signals, bit 1 of each: a sent frame was acknowledged;
// the chip's response came. A response goes to the one waiting for it (who
// hands it to the link unless told to keep it), or to the link straight
// away when nobody waits: each response reaches the link once.
constexpr uint32_t kSignalBit = 2u;
// The descriptor stays -1 until RfFramer_Init, and takeSignal then reports the signal as not set.
sysOsVtl_signal_t g_ackSignal{PTHREAD_MUTEX_INITIALIZER, 0, 0, -1};
sysOsVtl_signal_t g_responseSignal{PTHREAD_MUTEX_INITIALIZER, 0, 0, -1};
std::mutex g_responseLock;
bool g_responseAwaited = false;
// Holds the latest response only: each new one overwrites it, padded with zeros to the full size.
uint8_t g_lastFrame[kAdapterPayloadMax] = {};

// Takes a signal already set, without waiting.
bool takeSignal(sysOsVtl_signal_t &signal)
{
    // A zero timeout in poll keeps the read from blocking when the signal is not set.
    struct pollfd readable {
        signal.eventFd, POLLIN, 0
    };
    uint64_t counter = 0;
    return signal.eventFd >= 0 && poll(&readable, 1, 0) == 1 &&
           read(signal.eventFd, &counter, sizeof counter) == static_cast<ssize_t>(sizeof counter);
}

// Changes the flag and drains the signal under the lock the response handler also holds, so no
// response can set the signal between the two steps. A leftover signal would end the next wait at
// once, with an old frame.
void awaitResponse(bool awaited)
{
    std::lock_guard<std::mutex> lock(g_responseLock);
    g_responseAwaited = awaited;
    if (!awaited) {
        (void)takeSignal(g_responseSignal); // a response that came too late
    }
}

// The CRC leaves out the last three bytes, itself and ETX: 8 bytes are covered in an 11-byte
// frame. A length below 3 would wrap around; both callers have made sure of at least
// FRAMER_OVERHEAD.
uint16_t crcOf(const uint8_t *frame, uint32_t length)
{
    return sysUtils_Crc16(0, frame, length - 3);
}

// Hands the handler header bytes 4, 6 and 7 and the payload. Whatever nonzero value the handler
// returns becomes FRAMER_STATUS_HANDLER_FAILED.
int dispatch(FramerHandler handler, uint8_t first, const uint8_t *frame, uint32_t length)
{
    if (handler == nullptr) {
        return FRAMER_STATUS_NO_HANDLER;
    }
    const int payloadLength = Framer_CommonCalcPayloadLengthFromFrameLength(length);
    if (payloadLength < 0) {
        return FRAMER_STATUS_BAD_LENGTH;
    }
    return handler(first, frame[4], frame[6], frame[7], frame + 8, static_cast<uint32_t>(payloadLength)) == 0
               ? FRAMER_STATUS_SUCCESS
               : FRAMER_STATUS_HANDLER_FAILED;
}

} // namespace

// Both checks come before the first write, so a refused request leaves out and length untouched.
// With a 16-byte payload n is 27: bytes 1 and 2 hold 0 and 27, the CRC sits at 24 and 25, ETX at
// 26.
int Framer_CommonEncapsulate(uint8_t type, const FramerRequest *request, uint8_t *out, uint32_t *length)
{
    if (type > FRAMER_TYPE_READ) {
        return FRAMER_STATUS_BAD_TYPE;
    }
    // The length field is one byte, so n can reach 266; payloads above 245 bytes are refused
    // below.
    const uint32_t n = FRAMER_OVERHEAD + (request != nullptr ? request->length : 0);
    if (n > FRAMER_FRAME_MAX) {
        return FRAMER_STATUS_FRAME_TOO_LONG;
    }
    out[0] = FRAMER_STX;
    out[1] = static_cast<uint8_t>(n >> 8);
    out[2] = static_cast<uint8_t>(n);
    out[3] = type;
    // Without a request the four header bytes stay zero.
    std::memset(out + 4, 0, 4);
    if (request != nullptr) {
        std::memcpy(out + 4, request->header, 4);
        if (request->length > 0) {
            std::memcpy(out + 8, request->payload, request->length);
        }
    }
    // Computed last, because it covers the length, type, header and payload written above.
    const uint16_t crc = crcOf(out, n);
    out[n - 3] = static_cast<uint8_t>(crc >> 8);
    out[n - 2] = static_cast<uint8_t>(crc);
    out[n - 1] = FRAMER_ETX;
    *length = n;
    return FRAMER_STATUS_SUCCESS;
}

// The result is dropped, so a type above FRAMER_TYPE_READ would leave out unfilled. A null request
// makes exactly 11 bytes, which is all the room out has.
void Framer_CommonFixedFrame(uint8_t type, uint8_t out[FRAMER_OVERHEAD])
{
    uint32_t length = 0;
    (void)Framer_CommonEncapsulate(type, nullptr, out, &length);
}

// Errors are negative to keep them apart from lengths. The length itself is not checked against
// any limit here; the caller compares it with its buffer.
int Framer_CommonCalcFrameLength(const uint8_t *frame)
{
    if (frame[0] != FRAMER_STX) {
        return -FRAMER_STATUS_BAD_STX;
    }
    return frame[1] << 8 | frame[2];
}

int Framer_CommonCalcPayloadLengthFromFrameLength(uint32_t frameLength)
{
    // Tested before the subtraction, which would wrap around for a shorter frame.
    if (frameLength < FRAMER_OVERHEAD) {
        return -FRAMER_STATUS_BAD_LENGTH;
    }
    return static_cast<int>(frameLength - FRAMER_OVERHEAD);
}

int Framer_CommonIsValidHeader(const uint8_t *frame, uint32_t length)
{
    if (length < 4 || frame[0] != FRAMER_STX) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Stx");
        return FRAMER_STATUS_BAD_STX;
    }
    // The announced length must equal the number of bytes received: a frame that announces 11 is
    // refused when 12 are given.
    const uint32_t announced = static_cast<uint32_t>(frame[1] << 8 | frame[2]);
    if (announced != length || length < FRAMER_OVERHEAD || length > FRAMER_FRAME_MAX) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Length");
        return FRAMER_STATUS_BAD_LENGTH;
    }
    if (frame[3] > FRAMER_TYPE_READ) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Type");
        return FRAMER_STATUS_BAD_TYPE;
    }
    return FRAMER_STATUS_SUCCESS;
}

// The header check goes first because it proves a length of at least 11, which the indexes counted
// from the end rely on. Its different failures all come back as FRAMER_STATUS_BAD_HEADER; the log
// tells which one it was.
int Framer_CommonIsValidPacket(const uint8_t *frame, uint32_t length)
{
    if (Framer_CommonIsValidHeader(frame, length) != FRAMER_STATUS_SUCCESS) {
        return FRAMER_STATUS_BAD_HEADER;
    }
    if (frame[length - 1] != FRAMER_ETX) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Etx");
        return FRAMER_STATUS_BAD_ETX;
    }
    const uint16_t crc = crcOf(frame, length);
    if (frame[length - 3] != static_cast<uint8_t>(crc >> 8) || frame[length - 2] != static_cast<uint8_t>(crc)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Crc");
        return FRAMER_STATUS_BAD_CRC;
    }
    return FRAMER_STATUS_SUCCESS;
}

FramerHandler *Framer_DispatcherTablesGetTable(uint32_t index)
{
    return index < 2 ? g_tables[index] : nullptr;
}

// Reads bytes 5 and 6 without looking at the length, so the frame must have passed
// Framer_CommonIsValidPacket, as it has in Framer_ThreadMgrReceive.
int Framer_Dispatcher(const uint8_t *frame, uint32_t length)
{
    FramerHandler *table = Framer_DispatcherTablesGetTable(frame[5]);
    if (table == nullptr || frame[6] >= FRAMER_HANDLERS_PER_TABLE) {
        return FRAMER_STATUS_NO_HANDLER;
    }
    return dispatch(table[frame[6]], frame[3], frame, length);
}

// The sender picks who hears of the outcome: a command with header 0, 0, 8, 2 comes back to table
// 0, entry 2.
int Framer_DispatcherNotify(uint8_t status, const uint8_t *frame, uint32_t length)
{
    FramerHandler *table = Framer_DispatcherTablesGetTable(frame[4]);
    if (table == nullptr || frame[7] >= FRAMER_HANDLERS_PER_TABLE) {
        return FRAMER_STATUS_NO_HANDLER;
    }
    return dispatch(table[frame[7]], status, frame, length);
}

int RfFramer_SimulatorResponseHandler(uint8_t status, uint8_t, uint8_t, uint8_t, const uint8_t *payload,
                                      uint32_t length)
{
    // Here the value is no error: Framer_ThreadMgrHandleEvent passes it once the chip has
    // acknowledged a frame.
    if (status == FRAMER_STATUS_NO_HANDLER) {
        return sysOsVtl_SignalSet(&g_ackSignal, kSignalBit) == 0 ? 0 : -1; // the sent frame was acknowledged
    }
    if (status == 1) {
        uint8_t copy[kAdapterPayloadMax] = {};
        std::memcpy(copy, payload, length < sizeof copy ? length : sizeof copy);
        {
            // Storing the frame and testing the flag under one lock gives the response either to
            // the waiter or to the link, not to both.
            std::lock_guard<std::mutex> lock(g_responseLock);
            std::memcpy(g_lastFrame, copy, sizeof copy);
            if (g_responseAwaited) {
                return sysOsVtl_SignalSet(&g_responseSignal, kSignalBit) == 0 ? 0 : -1;
            }
        }
        // Called after the lock is released, so the link's work does not hold up a thread that
        // needs g_responseLock.
        RadioCom_NewPacketArrived(copy);
        return 0;
    }
    // Any other status fails, and a failed handler makes Framer_ThreadMgr end the program.
    return -1;
}

// Does not look at g_responseAwaited: a message reaches the link even while a response is awaited.
int RfFramer_SimulatorMsgHandler(uint8_t, uint8_t, uint8_t, uint8_t, const uint8_t *payload, uint32_t length)
{
    uint8_t copy[kAdapterPayloadMax] = {};
    std::memcpy(copy, payload, length < sizeof copy ? length : sizeof copy);
    RadioCom_NewPacketArrived(copy);
    return 0;
}

int RfFramer_TakeResponseSignal(void)
{
    return takeSignal(g_ackSignal) ? 1 : 0;
}

int RfFramer_Init(void)
{
    if (sysOsVtl_SignalCreate(&g_ackSignal) != 0) {
        return -1;
    }
    if (sysOsVtl_SignalCreate(&g_responseSignal) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Rf Simulator: signal not created");
        return -1;
    }
    return 0;
}

int RfFramer_WaitResponseFromRadio(uint8_t *copy, int keep, uint32_t timeoutMs)
{
    {
        std::lock_guard<std::mutex> lock(g_responseLock);
        // Needed by callers that come here directly. A signal already set is kept, so a response
        // that arrived before this call still ends the wait.
        g_responseAwaited = true;
    }
    uint32_t flags = 0;
    const int waited = sysOsVtl_SignalWait(&g_responseSignal, kSignalBit, &flags, timeoutMs);
    // Done before the result is looked at, so after a timeout too later responses go to the link
    // again.
    awaitResponse(false);
    if (waited != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RfDrv framer TO\n");
        return -1;
    }
    uint8_t frame[kAdapterPayloadMax];
    {
        std::lock_guard<std::mutex> lock(g_responseLock);
        std::memcpy(frame, g_lastFrame, sizeof frame);
    }
    // The link frame: its 16-bit length (bytes 5 and 6) and 9 bytes more.
    const uint32_t frameLength = 9u + (frame[5] | static_cast<uint32_t>(frame[6]) << 8);
    // The caller's buffer needs room for the whole link frame: with 16 in bytes 5 and 6, 25 bytes
    // are copied, and never more than 265.
    if (copy != nullptr) {
        std::memcpy(copy, frame, frameLength < sizeof frame ? frameLength : sizeof frame);
    }
    if (!keep) {
        RadioCom_NewPacketArrived(frame);
    }
    return 0;
}

int RfFramer_SendCmdToRadio(const uint8_t *frame, uint32_t length)
{
    if (length > FRAMER_PAYLOAD_MAX) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RF fail send\n");
        return -1;
    }
    // The limit above makes the cast to one byte lossless. Bytes 4 and 7, here 0 and 2, lead the
    // acknowledgement back to rfResponse. Success means the command is queued, not yet sent.
    const FramerRequest request{{0, 0, 8, 2}, static_cast<uint8_t>(length), frame};
    if (Framer_ApiSendCommand(&request) != FRAMER_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RF fail send\n");
        return -1;
    }
    return 0;
}

int RfFramer_SendCmdToRadioAndWait(const uint8_t *frame, uint32_t length, uint8_t *copy, int keep, uint32_t timeoutMs)
{
    // Awaited before it is sent: the response may come before the wait starts.
    awaitResponse(true);
    if (RfFramer_SendCmdToRadio(frame, length) != 0) {
        // Without this the next response would be held for a waiter that does not exist.
        awaitResponse(false);
        return -1;
    }
    return RfFramer_WaitResponseFromRadio(copy, keep, timeoutMs);
}
