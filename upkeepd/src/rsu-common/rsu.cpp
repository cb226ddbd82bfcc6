// The software-update handler (rsu.h).
#include "rsu.h"

#include "board_time.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db_PanelStatus.h"
#include "logging_vtl.h"
#include "rsu-telit/RsuProcedure.h"
#include "shmem.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Carries software-update records between the command dispatcher and the update procedure, and
// packs the update's progress into one status word. Start-up opens the modem client, makes the
// folders and the two queues, then starts the procedure thread; each step counts as done before
// the next begins. Both send functions share one routine that refuses a full queue, while the
// receive functions differ in which queue they read and how long they wait. The status getters and
// setters work on bit fields of a single word, read from the shared area and written back through
// the database layer.
std::atomic<mqd_t> rsu_event_mq{static_cast<mqd_t>(-1)};
std::atomic<mqd_t> rsu_resp_mq{static_cast<mqd_t>(-1)};
mcm_client_handle_type rsu_mcm_handle = 0;

const char *const kRsuDirs[] = {
    "/customapps/versions/",        "/customapps/versions/cp_upgrade/", "/customapps/versions/cp_backup/",
    "/customapps/versions/report/", "/customapps/versions/trux/",       "/customapps/versions/qmve/",
    "/customapps/versions/zurk/",   "/customapps/versions/fog/",        "/customapps/versions/qmvep/",
    "/customapps/versions/wyl/",    "/customapps/versions/ux3/",        "/customapps/versions/lq5/",
    "/cache/fota_redbend",          "/customapps/versions/cvo/",        "/customapps/versions/ym/",
    "/customapps/versions/wq/",     "/customapps/versions/danalock/",   "/customapps/versions/z9/",
    "/customapps/versions/jy5/",    "/customapps/versions/jy2/",
};
const size_t kRsuDirCount = sizeof kRsuDirs / sizeof kRsuDirs[0];

namespace {

constexpr mode_t kRsuDirMode = 0700;
constexpr uint8_t kSuStatMask = 0x0F;
constexpr uint8_t kSuTypeShift = 4;
constexpr uint8_t kSuTypeMask = 0x0F;
constexpr uint8_t kSuIrsShift = 8;
// A send to a mailbox that is not full never waits; the bound only covers a
// record that fills it meanwhile (real time: it measures the reader).
constexpr long kRsuSendBoundNs = 10 * 1000 * 1000;

// Returns 1 only once the record is queued. Data may be null when length is 0, and 256 bytes is
// the largest payload. Before the mailboxes exist the descriptor is -1, so mq_getattr fails and
// the send is refused.
int sendRecord(mqd_t queue, uint32_t code, const void *data, uint32_t length, unsigned priority)
{
    if (length > RSU_MAILBOX_DATA_SIZE || (data == nullptr && length > 0)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad arguments: Max Len: %lu, Len: %lu ",
                   static_cast<unsigned long>(RSU_MAILBOX_DATA_SIZE), static_cast<unsigned long>(length));
        return 0;
    }
    struct mq_attr attributes {};
    if (mq_getattr(queue, &attributes) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mq_getattr failed (errno = %s) !", strerror(errno));
        return 0;
    }
    // Checked first so that a full queue is refused at once. Another sender can still take the
    // last slot before the send below, and the deadline covers that case.
    if (attributes.mq_curmsgs >= attributes.mq_maxmsg) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Queue is full (attr.mq_curmsgs >= attr.mq_maxmsg) !");
        return 0;
    }
    // Zeroing the record matters because all of it is sent: bytes past length reach the reader as
    // zeros instead of stack contents.
    RsuMailboxRecord record{};
    record.code = code;
    if (length > 0) {
        std::memcpy(record.data, data, length);
    }
    record.length = length;
    struct timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += kRsuSendBoundNs;
    // Carries into the seconds, because mq_timedsend rejects a nanosecond part of a full second or
    // more. For example 995,000,000 + 10,000,000 gives 1,005,000,000, which becomes 5,000,000 and
    // one second more.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    if (mq_timedsend(queue, reinterpret_cast<const char *>(&record), sizeof record, priority, &deadline) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed mq_timedsend \n\r");
        return 0;
    }
    return 1;
}

// A record of a mailbox within the bound (board time); -1 with errno.
ssize_t receiveWithin(mqd_t queue, RsuMailboxRecord *record, uint32_t seconds)
{
    // Multiplied in 64 bits and then capped, so a long wait cannot wrap into a short one:
    // 4,294,968 s is 4,294,968,000 ms, just over the 32-bit limit, and is cut to UINT32_MAX.
    const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
    const uint64_t deadline = board_waitDeadline(ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms));
    return board_mqReceiveUntil(queue, reinterpret_cast<char *>(record), sizeof *record, nullptr, deadline);
}

// Without the shared area the word reads as 0, which callers see as the start stage, no SU type
// and IRS number 0.
uint16_t statusWord()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area != nullptr ? area->controlPanelStatus.rsuStatus : 0;
}

// Replaces the bits of mask (at shift) and stores the word.
uint8_t setField(uint8_t value, uint8_t mask, uint8_t shift, uint8_t persist)
{
    // Masking before the shift keeps an oversized value out of the neighbouring fields. With the
    // word 0x0723, setting the type to 4 clears bits 4-7 to 0x0703 and gives 0x0743; status 3 and
    // IRS number 7 stay.
    const uint8_t masked = static_cast<uint8_t>(value & mask);
    const uint16_t word = static_cast<uint16_t>((statusWord() & ~(mask << shift)) | (masked << shift));
    vtldb_setRsuStatus(word, persist);
    return masked;
}

} // namespace

int RSU_InitModemClient()
{
    // One client for the program's life: a second start of the handler
    // would leave the first client (and its thread) open for nothing.
    static bool clientOpen = false;
    if (clientOpen) {
        return 1;
    }
    // Cleared so that the text logged on failure does not come from some earlier call.
    errno = 0;
    if (mcm_client_init(&rsu_mcm_handle, nullptr, nullptr) != MCM_STATUS_SUCCESS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mcm_client_init failed (%s)", strerror(errno));
        return 0;
    }
    // Set only after success, so a failed start is tried again at the next call.
    clientOpen = true;
    return 1;
}

// Stops at the first folder that cannot be made; later ones are then not tried. Paths that already
// exist are left as they are, including their mode.
int RSU_CreateDirs()
{
    for (size_t i = 0; i < kRsuDirCount; ++i) {
        const std::string folder = boardenv::path(kRsuDirs[i]);
        struct stat status {};
        if (stat(folder.c_str(), &status) == 0) {
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s doesn't exists, creating..", kRsuDirs[i]);
        // Parents first: a simulated board has no "/cache" partition.
        if (!boardenv::makeFolders(folder, kRsuDirMode) || stat(folder.c_str(), &status) != 0 ||
            !S_ISDIR(status.st_mode)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mkdir(%s, 0700): %s", kRsuDirs[i], strerror(errno != 0 ? errno : ENOTDIR));
            return 0;
        }
    }
    return 1;
}

int RSU_CreateMailboxes()
{
    // Made once per run: upkeepd makes them before it takes records, and the
    // handler's start keeps what they hold by then.
    if (rsu_event_mq != static_cast<mqd_t>(-1) && rsu_resp_mq != static_cast<mqd_t>(-1)) {
        return 1;
    }
    for (auto *mailbox : {&rsu_event_mq, &rsu_resp_mq}) {
        const char *name = mailbox == &rsu_event_mq ? RSU_EVENT_MAILBOX : RSU_RESP_MAILBOX;
        const mqd_t queue = boardenv::recreateQueue(name, RSU_MAILBOX_MESSAGES, sizeof(RsuMailboxRecord), 0);
        if (queue == static_cast<mqd_t>(-1)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "fail mq_open %d\n", errno);
            return 0;
        }
        // Stored only once the queue exists, so other threads read either -1 or a usable
        // descriptor.
        mailbox->store(queue);
    }
    return 1;
}

int RSU_CreateStateMachineContext()
{
    // Detached because the thread function loops forever and is never joined. std::thread reports
    // a failed start by throwing, which becomes the 0 result here.
    try {
        std::thread(RSU_CreateStateMachine).detach();
    } catch (const std::exception &) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "failed to create rsu state machine thread\n");
        return 0;
    }
    return 1;
}

int RSU_InitRsuHandler()
{
    // The order counts: short-circuiting ends at the first failed step, and the thread comes last
    // so that the queues and folders exist before it runs. The steps return 1 for success, but
    // this function returns 0 for it.
    if (RSU_InitModemClient() == 0 || RSU_CreateDirs() == 0 || RSU_CreateMailboxes() == 0 ||
        RSU_CreateStateMachineContext() == 0) {
        return 1;
    }
    return 0;
}

int RSU_MailboxSendToBlockingMailboxHandler(uint32_t code, const void *data, uint32_t length, unsigned priority)
{
    return sendRecord(rsu_event_mq, code, data, length, priority);
}

int RSU_MailboxSendToNonBlockingMailboxHandler(uint32_t code, const void *data, uint32_t length, unsigned priority)
{
    return sendRecord(rsu_resp_mq, code, data, length, priority);
}

// On success length gets the size of the whole received message, not the payload size, which is in
// record->length. After a failure length is untouched.
int RSU_MailboxRecvHandler(RsuMailboxRecord *record, ssize_t *length)
{
    ssize_t received = -1;
    if (record != nullptr && length != nullptr) {
        do {
            // A signal can interrupt the wait without any record having arrived, so EINTR starts
            // it again. The buffer must hold a full RsuMailboxRecord, since mq_receive refuses one
            // smaller than the queue's message size.
            received = mq_receive(rsu_event_mq, reinterpret_cast<char *>(record), sizeof *record, nullptr);
        } while (received < 0 && errno == EINTR);
    }
    if (received < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, ">>>>>>>>>>>>>>>> RSU_MailboxRecvHandler RSU_FAIL (%ld)",
                   static_cast<long>(received));
        return 0;
    }
    *length = received;
    return 1;
}

int RSU_NBMailboxRecvHandlerTimed(RsuMailboxRecord *record, ssize_t *length, uint32_t seconds)
{
    // Null arguments take the same path as an empty mailbox: -1, a progress line and 0.
    const ssize_t received = record != nullptr && length != nullptr ? receiveWithin(rsu_event_mq, record, seconds) : -1;
    if (received < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, ">>>>>>>>>>>>>>>> RSU_MailboxRecvHandler RSU_FAIL (%ld) (mailbox empty)",
                   static_cast<long>(received));
        return 0;
    }
    *length = received;
    return 1;
}

int RSU_NonBlockingMailboxRecvHandler(RsuMailboxRecord *record, ssize_t *length, uint32_t seconds)
{
    if (record == nullptr || length == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "bad arguments");
        return 0;
    }
    const ssize_t received = receiveWithin(rsu_resp_mq, record, seconds);
    if (received < 0) {
        // A timeout is an ordinary outcome and gets at most a detail line. With seconds 0 it is
        // not logged, which keeps polling and RSU_MailboxRecvClear quiet.
        if (errno != ETIMEDOUT) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mq_timedreceive(%d): %s", static_cast<int>(rsu_resp_mq.load()),
                       strerror(errno));
        } else if (seconds != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "mq_timedreceive: Timeout - %d seconds elapsed", static_cast<int>(seconds));
        }
        return 0;
    }
    *length = received;
    return 1;
}

int RSU_MailboxRecvClear()
{
    RsuMailboxRecord record{};
    ssize_t length = 0;
    int cleared = 0;
    // Polls with a wait of 0 until a receive fails, normally because the queue is empty. Records
    // in the event mailbox are not touched.
    while (RSU_NonBlockingMailboxRecvHandler(&record, &length, 0) != 0) {
        ++cleared;
    }
    if (cleared == 0) {
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cleared %d old message(s)", cleared);
    return 1;
}

uint8_t RSU_GetSuStat()
{
    return static_cast<uint8_t>(statusWord() & kSuStatMask);
}

uint8_t RSU_GetSuType()
{
    return static_cast<uint8_t>((statusWord() >> kSuTypeShift) & kSuTypeMask);
}

uint8_t RSU_GetSuIRSn()
{
    // Needs no mask: shifting the 16-bit word right by 8 leaves just the upper byte.
    return static_cast<uint8_t>(statusWord() >> kSuIrsShift);
}

uint8_t RSU_SetSuStat(uint8_t value, uint8_t persist)
{
    return setField(value, kSuStatMask, 0, persist);
}

uint8_t RSU_SetSuType(uint8_t value, uint8_t persist)
{
    return setField(value, kSuTypeMask, kSuTypeShift, persist);
}

uint8_t RSU_SetSuIRSn(uint8_t value, uint8_t persist)
{
    return setField(value, 0xFF, kSuIrsShift, persist);
}

int RSU_ResetSuStat(uint8_t persist)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Resetting SU Status");
    // Clears the stage, the type and the IRS number together, so a caller that still needs one of
    // them must read it first.
    const uint32_t stored = vtldb_setRsuStatus(0, persist);
    if (stored != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unable to reset RSU status parameter, error code %s",
                   vtl_getErrorString(stored));
        return -1;
    }
    return 0;
}
