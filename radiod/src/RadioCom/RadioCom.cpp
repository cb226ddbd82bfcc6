// The object exchange with the radio chip: frames, the object thread, set
// and get.
#include "RadioCom.h"

#include "RadioComService.h"
#include "RadioSystem/sysOsVtl/sysOsVtl.h"
#include "RadioSystem/sysOsVtl/sysUtils.h"
#include "boardenv.h"
#include "logging_vtl.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mqueue.h>
#include <mutex>
#include <vector>

namespace {

RadioComObjHandler newObjCallback = nullptr;
sysOsVtl_mail_t g_rxMail;
pthread_mutex_t radioComTxMutex;
sem_t responseSem;
sem_t objectGetSem;
RadioComRxObject radioComRxObject;

// The last status or invalid frame; written by the receive thread, read by
// the exchanging thread after responseSem.
std::mutex g_responseLock;
uint8_t responsePacket[RADIOCOM_FRAME_MAX];

// The awaited get: written by the requesting thread, read by the object thread.
std::mutex g_getLock;
uint8_t lastGetContainer = 0;
uint8_t lastGetObjNum = 0;
bool isWaitForResponse = false;
RadioComRxObject *pLastGetResponseObject = nullptr;

constexpr const char *kRxMailName = "/RadComRxQ";

// On the simulated board the chip is a thread of a busy PC, not a chip on a
// UART of its own: its answers get ten times the time the board gives them.
constexpr uint32_t kSimulatedAnswerFactor = 10;

uint32_t answerTime(uint32_t ms)
{
    return boardenv_isSimulated() != 0 ? ms * kSimulatedAnswerFactor : ms;
}
constexpr uint32_t kRxMailCount = 3;

// Object frames "/RadComRxQ" could not take yet, oldest first (allocated
// only while held). The UART thread never waits for the object thread: the
// status frame that answers a set may be behind them on the link, and a set
// left waiting there stops the handshakes that let periphd, and so the
// object thread, drain the queues. The bound covers a busy machine's
// scheduling stalls: after radiod sat out a few hundred milliseconds, the
// UART thread reads what the link carried meanwhile in one go, faster than
// the object thread takes it (1,024 frames of a magnet's 41 bytes are 0.45 s
// of the link at 921,600 baud). Past it an arriving object frame is dropped.
struct HeldFrames {
    std::deque<std::vector<uint8_t>> frames;
    unsigned long droppedInRun = 0; // since the queue last took a frame
    unsigned long droppedTotal = 0;
};
std::mutex g_heldLock;
HeldFrames g_held;
std::atomic<bool> g_rxMailOpen{false};

// One try, no wait: true when the queue took the frame. A frame the queue
// refuses for another reason than being full is dropped as taken (logged).
bool tryQueue(const uint8_t *frame)
{
    static const struct timespec kPast {};
    if (mq_timedsend(g_rxMail.queue, reinterpret_cast<const char *>(frame), g_rxMail.messageSize, 0, &kPast) == 0) {
        return true;
    }
    if (errno == ETIMEDOUT || errno == EAGAIN || errno == EINTR) {
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sysOsVtl_MailSend: %s: %s", g_rxMail.name, strerror(errno));
    return true;
}

// Moves held frames into the queue while it has room; g_heldLock held.
void moveHeldFrames()
{
    while (!g_held.frames.empty() && tryQueue(g_held.frames.front().data())) {
        g_held.frames.pop_front();
        if (g_held.droppedInRun != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL,
                       "RadioCom object queue takes frames again: %lu frames dropped while it was full (%lu in all)",
                       g_held.droppedInRun, g_held.droppedTotal);
            g_held.droppedInRun = 0;
        }
    }
}

// An object frame from the UART thread: queued, held back behind earlier
// ones, or dropped when too many are held.
void queueObjectFrame(const uint8_t *frame)
{
    std::lock_guard<std::mutex> lock(g_heldLock);
    if (g_rxMailOpen) {
        moveHeldFrames();
        if (g_held.frames.empty() && tryQueue(frame)) {
            return;
        }
    }
    if (g_held.frames.size() == RADIOCOM_HELD_FRAMES_MAX) {
        if (g_held.droppedInRun++ == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL,
                       "RadioCom object queue full: object %u.%u dropped, the next ones are dropped while it stays "
                       "full\n",
                       frame[3], frame[4]);
        }
        ++g_held.droppedTotal;
        return;
    }
    g_held.frames.emplace_back(frame, frame + RADIOCOM_FRAME_MAX);
}

// The UART driver's wait hook: the held frames move on whenever the queue
// has room, also while no byte arrives.
int moveHeldFramesBeforeWait()
{
    if (!g_rxMailOpen) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_heldLock);
    moveHeldFrames();
    return !g_held.frames.empty() ? static_cast<int>(g_rxMail.queue) : -1;
}

uint32_t frameLength(const uint8_t *frame)
{
    return RADIOCOM_HEADER_SIZE + (static_cast<uint32_t>(frame[5]) | static_cast<uint32_t>(frame[6]) << 8) +
           RADIOCOM_CRC_SIZE;
}

int8_t responseStatus()
{
    std::lock_guard<std::mutex> lock(g_responseLock);
    return static_cast<int8_t>(responsePacket[RADIOCOM_HEADER_SIZE]);
}

void *RadioComRxThreadFunc(void *)
{
    uint8_t frame[RADIOCOM_FRAME_MAX];
    for (;;) {
        if (sysOsVtl_MailGet(&g_rxMail, frame, SYS_OS_WAIT_FOREVER) != 0) {
            continue;
        }
        if (RadioCom_ObjectFromFrame(frame, &radioComRxObject) != 1 || newObjCallback == nullptr) {
            continue;
        }
        const uint8_t type = frame[2];
        if (type == RADIOCOM_TYPE_GET) {
            newObjCallback(&radioComRxObject, 1);
            continue;
        }
        bool awaited = false;
        {
            std::lock_guard<std::mutex> lock(g_getLock);
            // The object of the last get: delivered while the get waits,
            // dropped after (it came too late).
            if (radioComRxObject.container == lastGetContainer && radioComRxObject.object == lastGetObjNum) {
                awaited = true;
                if (isWaitForResponse && pLastGetResponseObject != nullptr) {
                    std::memcpy(pLastGetResponseObject, &radioComRxObject, sizeof radioComRxObject);
                    isWaitForResponse = false;
                    sysOsVtl_SemaphorePost(&objectGetSem);
                }
            }
        }
        if (!awaited) {
            newObjCallback(&radioComRxObject, 0);
        }
    }
    return nullptr;
}

} // namespace

int RadioCom_ObjectFromFrame(const uint8_t *frame, RadioComRxObject *object)
{
    const uint32_t length = static_cast<uint32_t>(frame[5]) | static_cast<uint32_t>(frame[6]) << 8;
    if (length > RADIOCOM_PAYLOAD_MAX) {
        return 0;
    }
    const uint16_t crc = sysUtils_Crc16(0xFFFF, frame, RADIOCOM_HEADER_SIZE + length);
    const uint16_t carried =
        static_cast<uint16_t>(frame[RADIOCOM_HEADER_SIZE + length] | frame[RADIOCOM_HEADER_SIZE + length + 1] << 8);
    if (crc != carried) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "bad radiocom packet crc\n");
        return 0;
    }
    const uint8_t type = frame[2];
    if (type != RADIOCOM_TYPE_GET && type != RADIOCOM_TYPE_SET) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received radioCom object when not expecting\r\n");
        return 0;
    }
    std::memset(object, 0, sizeof *object);
    object->container = frame[3];
    object->object = frame[4];
    object->length = static_cast<uint16_t>(length);
    std::memcpy(object->payload, frame + RADIOCOM_HEADER_SIZE, length);
    return 1;
}

int RadioCom_Init(RadioComObjHandler handler, const UartDrv_Settings *settings)
{
    newObjCallback = handler;
    UartDrv_SetWaitHook(moveHeldFramesBeforeWait);
    if (RadioComService_Init(settings) != 1 || RadioComService_Open() != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RadioCom failed to init...exiting\r\n");
        return 0;
    }
    if (sysOsVtl_MailCreate(kRxMailName, kRxMailCount, RADIOCOM_FRAME_MAX, &g_rxMail) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to create simulator mail queue\n");
        return 0;
    }
    g_rxMailOpen = true;
    if (sysOsVtl_MutexCreate(&radioComTxMutex) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RadioCom create mutex");
        return 0;
    }
    if (sysOsVtl_SemaphoreCreate(&responseSem, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RadioCom failed to create responseSem semaphore");
        return 0;
    }
    if (sysOsVtl_SemaphoreCreate(&objectGetSem, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RadioCom failed to create objectGetSem semaphore");
        return 0;
    }
    static const sysOsVtl_threadDef_t kObjectThread{3, 1, 16384, "rcomRxThread"};
    if (sysOsVtl_ThreadCreate(RadioComRxThreadFunc, nullptr, &kObjectThread) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Failed to create RadioCom Rx thread\n");
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "UART guard timer functionality is disabled");
    return 1;
}

void RadioCom_Close(void)
{
    RadioComService_Close();
}

uint32_t RadioCom_BuildPacket(uint8_t container, uint8_t object, uint8_t type, const uint8_t *payload, uint32_t length,
                              uint8_t *frame)
{
    if (length > RADIOCOM_PAYLOAD_MAX) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Sim Tx too large!\r\n");
        return 0;
    }
    frame[0] = RADIOCOM_DELIMITER;
    frame[1] = RADIOCOM_VERSION;
    frame[2] = type;
    frame[3] = container;
    frame[4] = object;
    frame[5] = static_cast<uint8_t>(length & 0xFF);
    frame[6] = static_cast<uint8_t>(length >> 8);
    if (length > 0 && payload != nullptr) {
        std::memcpy(frame + RADIOCOM_HEADER_SIZE, payload, length);
    } else if (length > 0) {
        std::memset(frame + RADIOCOM_HEADER_SIZE, 0, length);
    }
    const uint16_t crc = sysUtils_Crc16(0xFFFF, frame, RADIOCOM_HEADER_SIZE + length);
    frame[RADIOCOM_HEADER_SIZE + length] = static_cast<uint8_t>(crc & 0xFF);
    frame[RADIOCOM_HEADER_SIZE + length + 1] = static_cast<uint8_t>(crc >> 8);
    return RADIOCOM_HEADER_SIZE + length + RADIOCOM_CRC_SIZE;
}

int RadioCom_SendPacket(uint8_t container, uint8_t object, uint8_t type, const uint8_t *payload, uint32_t length)
{
    uint8_t frame[RADIOCOM_FRAME_MAX];
    const uint32_t size = RadioCom_BuildPacket(container, object, type, payload, length, frame);
    if (size == 0 || RadioComService_SendPacket(frame, size) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RadioCom send packet errro\r\n");
        return 0;
    }
    return 1;
}

uint16_t RadioCom_SetObject(uint8_t container, uint8_t object, const uint8_t *payload, uint32_t length,
                            uint32_t timeoutMs)
{
    if (sysOsVtl_MutexLock(&radioComTxMutex, SYS_OS_WAIT_FOREVER) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RadioCom send packet errro\r\n");
        return 0;
    }
    uint16_t result = 0;
    sysOsVtl_SemaphoreClear(&responseSem);
    RadioCom_SendPacket(container, object, RADIOCOM_TYPE_SET, payload, length);
    if (timeoutMs != 0) {
        const uint32_t wait = timeoutMs < RADIOCOM_DEFAULT_TIMEOUT_MS ? RADIOCOM_DEFAULT_TIMEOUT_MS : timeoutMs;
        if (sysOsVtl_SemaphoreWait(&responseSem, answerTime(wait)) == 0) {
            result = static_cast<uint16_t>(1 | static_cast<uint8_t>(responseStatus()) << 8);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to wait for STATUS response\r\n");
        }
    }
    sysOsVtl_MutexUnlock(&radioComTxMutex);
    return result;
}

RadioComGetResult *RadioCom_GetObject(uint8_t container, uint8_t object, const uint8_t *request, uint32_t length,
                                      RadioComGetResult *result, uint32_t timeoutMs)
{
    if (result == nullptr) {
        return nullptr;
    }
    std::memset(result, 0, sizeof *result);
    if (sysOsVtl_MutexLock(&radioComTxMutex, SYS_OS_WAIT_FOREVER) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RadioCom send packet errro\r\n");
        return result;
    }
    {
        std::lock_guard<std::mutex> lock(g_getLock);
        pLastGetResponseObject = &result->object;
        lastGetContainer = container;
        lastGetObjNum = object;
        isWaitForResponse = true;
    }
    sysOsVtl_SemaphoreClear(&objectGetSem);
    sysOsVtl_SemaphoreClear(&responseSem);
    RadioCom_SendPacket(container, object, RADIOCOM_TYPE_GET, request, length);
    if (sysOsVtl_SemaphoreWait(&objectGetSem, answerTime(timeoutMs)) == 0) {
        result->result = RADIOCOM_GET_OBJECT;
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to wait for SET object, check if there is STATUS instead\r\n");
        {
            std::lock_guard<std::mutex> lock(g_getLock);
            isWaitForResponse = false;
        }
        // The object may have come between the time-out and the flag.
        if (sysOsVtl_SemaphoreWait(&objectGetSem, 0) == 0) {
            result->result = RADIOCOM_GET_OBJECT;
        } else if (sysOsVtl_SemaphoreWait(&responseSem, 0) == 0) {
            result->result = RADIOCOM_GET_STATUS;
            result->status = responseStatus();
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to wait for STATUS response\r\n");
        }
    }
    {
        // A late object must not be written into a result the caller reuses.
        std::lock_guard<std::mutex> lock(g_getLock);
        pLastGetResponseObject = nullptr;
    }
    sysOsVtl_MutexUnlock(&radioComTxMutex);
    return result;
}

void RadioCom_SendStatus(uint8_t container, uint8_t object, int8_t status)
{
    const uint8_t byte = static_cast<uint8_t>(status);
    RadioCom_SendPacket(container, object, RADIOCOM_TYPE_STATUS, &byte, 1);
}

void RadioCom_SendInvObjContainer(uint8_t container, uint8_t object)
{
    RadioCom_SendPacket(container, object, RADIOCOM_TYPE_INVALID_CONTAINER, nullptr, 0);
}

void RadioCom_SendInvObj(uint8_t container, uint8_t object)
{
    RadioCom_SendPacket(container, object, RADIOCOM_TYPE_INVALID_OBJECT, nullptr, 0);
}

void RadioCom_GetLatestResponseObject(uint8_t *out)
{
    if (out != nullptr) {
        std::lock_guard<std::mutex> lock(g_responseLock);
        std::memcpy(out, responsePacket, sizeof responsePacket);
    }
}

void RadioCom_NewPacketArrived(const uint8_t *frame)
{
    const uint8_t type = frame[2];
    switch (type) {
    case RADIOCOM_TYPE_STATUS: {
        std::lock_guard<std::mutex> lock(g_responseLock);
        std::memcpy(responsePacket, frame, frameLength(frame));
    }
        sysOsVtl_SemaphorePost(&responseSem);
        return;
    case RADIOCOM_TYPE_INVALID_OBJECT:
    case RADIOCOM_TYPE_INVALID_CONTAINER: {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   type == RADIOCOM_TYPE_INVALID_OBJECT
                       ? "Received invalid object. Container %i | objNum %i\r\n"
                       : "Received invalid object container. Container %i | objNum %i\r\n",
                   frame[3], frame[4]);
        std::lock_guard<std::mutex> lock(g_responseLock);
        std::memcpy(responsePacket, frame, frameLength(frame));
        return;
    }
    default: {
        uint8_t message[RADIOCOM_FRAME_MAX] = {};
        std::memcpy(message, frame, frameLength(frame));
        queueObjectFrame(message);
        return;
    }
    }
}

int RadioCom_PipeMessage(const uint8_t *frame, size_t size, uint8_t *answer, uint32_t *answerLength)
{
    if (frame == nullptr || answer == nullptr || answerLength == nullptr || size < RADIOCOM_HEADER_SIZE) {
        return 0;
    }
    const uint8_t type = frame[2];
    const uint8_t container = frame[3];
    const uint8_t object = frame[4];
    uint32_t length = static_cast<uint32_t>(frame[5]) | static_cast<uint32_t>(frame[6]) << 8;
    if (length > size - RADIOCOM_HEADER_SIZE) {
        return 0; // the frame announces more than it carries
    }
    const uint8_t *payload = frame + RADIOCOM_HEADER_SIZE;
    if (type == RADIOCOM_TYPE_SET) {
        const uint16_t set = RadioCom_SetObject(container, object, payload, length, RADIOCOM_DEFAULT_TIMEOUT_MS);
        if (RADIOCOM_SET_ANSWERED(set)) {
            std::lock_guard<std::mutex> lock(g_responseLock);
            *answerLength = frameLength(responsePacket);
            std::memcpy(answer, responsePacket, *answerLength);
            return 1;
        }
    }
    if (type != RADIOCOM_TYPE_GET) {
        return 0;
    }
    RadioComGetResult result;
    RadioCom_GetObject(container, object, payload, length, &result, RADIOCOM_DEFAULT_TIMEOUT_MS);
    if (result.result == RADIOCOM_GET_OBJECT) {
        *answerLength = RadioCom_BuildPacket(result.object.container, result.object.object, RADIOCOM_TYPE_SET,
                                             result.object.payload, result.object.length, answer);
        return 1;
    }
    if (result.result == RADIOCOM_GET_STATUS) {
        std::lock_guard<std::mutex> lock(g_responseLock);
        *answerLength = RADIOCOM_FRAME_MAX;
        std::memcpy(answer, responsePacket, *answerLength);
        return 1;
    }
    return 0;
}
