// Device learning: the learn thread, its state tables and handlers.
#include "learn/DeviceLearnThread.h"

#include "BackendReports/BackendReport.h"
#include "DevMgr.h"
#include "DeviceConstData.h"
#include "DeviceDB.h"
#include "DeviceRfMessage.h"
#include "board_seams.h"
#include "board_time.h"
#include "boardenv.h"
#include "db_DeviceLearning.h"
#include "db_RfDetectors.h"
#include "db_RfInputs.h"
#include "db_TagReaders.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// sendMessageToMq writes to this queue and threadMain is its one reader in this code, so a radio
// step runs on the learn thread and not on the caller's.
constexpr const char *kQueueName = "/DeviceLearnMq";
constexpr long kQueueMessages = 5;
// mq_receive refuses a buffer smaller than the queue's message size, so threadMain sizes its
// buffer from this constant, and sendMessageToMq cuts longer records down to it. All three must
// stay equal.
constexpr long kQueueMessageSize = 226;
// The message thread waits this long for room, then drops the record.
constexpr uint32_t kSendWaitMs = 200;

constexpr uint32_t kTimerSeconds = 10;
// handleRecord picks this longer window when the one-device start names a Danalock. A later
// newCdtHandler or startLearningMsgHandler restarts the timer with the plain 10 s.
constexpr uint32_t kTimerSecondsDanalock = 20;

// The sum secondCdtHandler builds from an LQ5's payload must reach this value: 3 * 65536 + 1 * 256
// + 0 = 196864. Bytes 3, 1, 0 just pass, while 3, 0, 255 give 196863 and are turned away.
constexpr uint32_t kLq5FirstVersion = 196864;
constexpr uint16_t kSession = 4095;
constexpr uint32_t kStatusAdded = 11;

uint32_t u32At(const uint8_t *p)
{
    // Payload fields start at any byte offset, so the value is copied rather than read through a
    // cast pointer, which could be misaligned. The bytes are taken in the host's order.
    uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A serial in the second generation's byte order.
uint32_t flipped(const uint8_t *p)
{
    uint32_t serial = 0;
    Ovar2FlippSerial(u32At(p), serial);
    return serial;
}

mdl_ovar_msg_type messageOf(const uint8_t *data, uint32_t length)
{
    // A short record leaves the remaining fields at zero and a long one is cut at the structure's
    // size. The handlers therefore read payload bytes without checking the length themselves.
    mdl_ovar_msg_type m{};
    std::memcpy(&m, data, std::min<size_t>(length, sizeof m));
    return m;
}

// Rows 1 to 205 (0 is the panel).
const Devices_s *rowOf(uint32_t globalId)
{
    // Id 0 doubles as the "not found" answer of findDeviceInShMem, so callers may pass that answer
    // straight in and test just the returned pointer.
    return globalId > 0 ? deviceRow(globalId) : nullptr;
}

bool publish(uint16_t command, const void *data, uint32_t length)
{
    return vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), length, MOD_NAME, command,
                                   TOPIC_DEVICE_MANAGER, data) == 0;
}

void sendPde(uint8_t localId, uint32_t type)
{
    MESSENGER_SendPDEEvent(4, 1, localId, rfDevTypeToPdePoseseDevType(localId, type), 0xFFFFFFFFu, kSession);
}

bool setLearned(uint8_t globalId)
{
    // The lambda changes the learned state alone; the other flags in the status stay as they are.
    return modifyDeviceStatus(globalId, [](deviceStatus_s &s) { s._learned = LEARNED_STATE_LEARNED; }) == 0;
}

// While this is null, makeHandler falls back to ovar_handler_creator.
DeviceLearnThread::HandlerFactory g_factory = nullptr;

} // namespace

// ---- The tables --------------------------------------------------------------------------------

#define LEARN_CELL(fn, next)                                                                                           \
    {                                                                                                                  \
        &DeviceLearnThread::fn, #fn, next                                                                              \
    }
#define I(next) LEARN_CELL(illegalMsgHandler, next)
#define NEWCD(next) LEARN_CELL(newCdtHandler, next)
#define FIRSTCD(next) LEARN_CELL(firstCDMsgHandler, next)
#define START(next) LEARN_CELL(startLearningMsgHandler, next)
#define SL(next) LEARN_CELL(slHandler, next)
#define HS(next) LEARN_CELL(hsHandler, next)
#define SECOND(next) LEARN_CELL(secondCdtHandler, next)
#define WRONGSL(next) LEARN_CELL(wrongStateSLOvar2MsgHandler, next)
#define SECONDPLUS(next) LEARN_CELL(secondCdtOvar1PlusHandler, next)
#define SECOND2PLUS(next) LEARN_CELL(secondCdtOvar2PlusHandler, next)
#define ENCRYPT(next) LEARN_CELL(establishEncryptionHandler, next)
// No handler, and next state 0: landing on such a cell does nothing except send the state machine
// back to the start.
#define NONE                                                                                                           \
    {                                                                                                                  \
        nullptr, "none", 0                                                                                             \
    }

namespace {

using Row = DeviceLearnThread::Cell[9];

// Columns: event 0 (never dispatched), CD, SL, HS, other CD, other SL, other
// HS, encryption result, one-device start (handled before the table).
const Row kOvar1[5] = {
    {NONE, NEWCD(1), I(0), I(0), NEWCD(1), I(0), I(0), NONE, NONE},
    {NONE, NEWCD(1), SL(2), I(1), NEWCD(1), I(1), I(1), NONE, NONE},
    {NONE, SECOND(0), SL(2), HS(3), NEWCD(1), I(2), I(2), NONE, NONE},
    {NONE, SECOND(0), I(3), I(3), NEWCD(1), I(3), I(3), NONE, NONE},
    {NONE, NEWCD(1), I(0), I(0), NEWCD(1), I(0), I(0), NONE, NONE},
};
// The slave learn opens an attempt here: a CD in state 0 is just logged, and START moves to state
// 2. From there the second CD finishes, with or without a handshake (state 3) in between.
const Row kOvar1Old[5] = {
    {NONE, FIRSTCD(0), START(2), I(0), FIRSTCD(0), START(2), I(0), NONE, NONE},
    {NONE, I(0), I(0), I(0), I(0), I(0), I(0), NONE, NONE},
    {NONE, SECOND(0), SL(2), HS(3), FIRSTCD(1), START(2), I(2), NONE, NONE},
    {NONE, SECOND(0), I(3), I(3), FIRSTCD(0), I(3), I(3), NONE, NONE},
    {NONE, I(0), I(0), I(0), I(0), I(0), I(0), NONE, NONE},
};
// As in the table above, START opens the attempt. A repeated slave learn from the candidate is
// answered again through WRONGSL without leaving the state, while another device's message in
// state 2 drops back to 0. State 4 has empty cells, yet it can be met, since the current state is
// shared by all protocols and kOvar1Plus uses 4.
const Row kOvar2[5] = {
    {NONE, FIRSTCD(0), START(2), I(0), FIRSTCD(0), START(2), I(0), NONE, NONE},
    {NONE, I(0), I(0), I(0), I(0), I(0), I(0), NONE, NONE},
    {NONE, SECOND(0), WRONGSL(2), HS(3), I(0), I(0), I(0), NONE, NONE},
    {NONE, SECOND(0), WRONGSL(3), I(3), I(3), I(3), I(3), NONE, NONE},
    {NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE},
};
// The usual path is CD (state 1), slave learn (3), second CD (4), encryption result (0). The
// second CD does not finish the attempt here: state 4 waits for the encryption event, and a CD
// from another device in that wait starts over with the new candidate. State 2 belongs to other
// protocols, so whatever arrives in it resets to 0.
const Row kOvar1Plus[5] = {
    {NONE, NEWCD(1), I(0), I(0), NEWCD(1), I(0), I(0), I(0), NONE},
    {NONE, NEWCD(1), SL(3), I(1), NEWCD(1), I(1), I(1), I(1), NONE},
    {NONE, I(0), I(0), I(0), I(0), I(0), I(0), I(0), NONE},
    {NONE, SECONDPLUS(4), SL(3), I(3), NEWCD(1), I(3), I(3), I(0), NONE},
    {NONE, NEWCD(1), I(4), I(4), NEWCD(1), I(4), I(4), ENCRYPT(0), NONE},
};
// Slave learn moves straight to state 3 and the second CD completes the attempt. No cell handles
// an encryption result, because handleRecord looks that event up in kOvar1Plus whatever protocol
// was in progress.
const Row kOvar2Plus[5] = {
    {NONE, FIRSTCD(0), START(3), I(0), FIRSTCD(0), START(3), I(0), NONE, NONE},
    {NONE, I(0), I(0), I(0), I(0), I(0), I(0), NONE, NONE},
    {NONE, I(0), I(0), I(0), I(0), I(0), I(0), NONE, NONE},
    {NONE, SECOND2PLUS(0), WRONGSL(3), I(3), FIRSTCD(0), I(3), I(3), NONE, NONE},
    {NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE},
};

} // namespace

#undef LEARN_CELL
#undef I
#undef NEWCD
#undef FIRSTCD
#undef START
#undef SL
#undef HS
#undef SECOND
#undef WRONGSL
#undef SECONDPLUS
#undef SECOND2PLUS
#undef ENCRYPT
#undef NONE

// Looks up what to do for one event in one state. Values outside the 5 by 9 tables yield an empty
// cell, so a bad index cannot read past them; the caller then runs nothing and goes to state 0.
const DeviceLearnThread::Cell &DeviceLearnThread::cell(uint32_t protocol, uint32_t state, uint32_t event)
{
    static const Cell none = {nullptr, "none", 0};
    if (state > 4 || event > 8) {
        return none;
    }
    switch (protocol) {
    case MDL_OVAR1_OLD:
        return kOvar1Old[state][event];
    case MDL_OVAR2:
        return kOvar2[state][event];
    case MDL_OVAR1_PLUS:
        return kOvar1Plus[state][event];
    case MDL_OVAR2_PLUS:
        return kOvar2Plus[state][event];
    // MDL_OVAR1 takes this branch, and so does a protocol value that none of the cases names.
    default:
        return kOvar1[state][event];
    }
}

// ---- Service -------------------------------------------------------------------------------------

DeviceLearn *DeviceLearn::getInstance()
{
    // An installed replacement wins over the real thread object, which is then not even created by
    // this call.
    if (DeviceLearn *installed = Replaceable<DeviceLearn>::installed()) {
        return installed;
    }
    return &DeviceLearnThread::instance();
}

DeviceLearnThread &DeviceLearnThread::instance()
{
    // Never destroyed: the thread runs to the end of the process.
    static DeviceLearnThread *const self = static_cast<DeviceLearnThread *>(keptToTheEnd(new DeviceLearnThread()));
    return *self;
}

DeviceLearnThread::DeviceLearnThread() : m_timer(std::make_unique<CTimer<DeviceLearnThread>>(this))
{
    // One expiry per start: each attempt has to arm the timer anew, and a failed attempt is
    // reported once.
    m_timer->SetTimerType(SINGLE_SHOT);
}

void DeviceLearnThread::setHandlerFactory(HandlerFactory factory)
{
    g_factory = factory;
}

ExtRFMsgHandler *DeviceLearnThread::makeHandler(uint32_t protocol, uint8_t type)
{
    return g_factory != nullptr ? g_factory(protocol, type) : ovar_handler_creator(protocol, type);
}

int DeviceLearnThread::threadInit()
{
    if (!startsThreadsOn(this, "DeviceLearnThread::threadInit")) {
        return -1;
    }
    // The queue must exist and be stored in m_queue before the thread starts, because threadMain
    // reads m_queue in its first receive.
    const mqd_t queue = boardenv::recreateQueue(kQueueName, kQueueMessages, kQueueMessageSize, 0600);
    if (queue == static_cast<mqd_t>(-1)) {
        // errno is saved before logging, since the log call may change it. The same is done in
        // sendMessageToMq.
        const int error = errno;
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to create device learn thread mq, reason: %s\n", strerror(error));
        return error != 0 ? error : -1;
    }
    m_queue = queue;
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, &DeviceLearnThread::threadMain, this);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to create device learn thread, reason: %s\n", strerror(rc));
        // The stored descriptor is invalidated before the queue is closed, so that sendMessageToMq
        // starts returning -1 instead of picking up a closed descriptor.
        m_queue = static_cast<mqd_t>(-1);
        mq_close(queue);
    } else {
        // Nobody joins this thread; its loop has no way out.
        pthread_detach(thread);
    }
    // Runs whether or not the thread could be created, so the process starts outside learn mode in
    // both cases.
    vtldb_setLearnMode(MOD_NAME, 0);
    return rc;
}

// Hands one record to the learn thread and returns 0, -1 when there is no queue, or the errno of
// the failed send. The decoding at the top serves the log line alone: a record that does not
// decode is still queued, and getCommandFromMessage discards it on the other side.
int DeviceLearnThread::sendMessageToMq(const void *record, uint32_t size)
{
    vtl_payload_view view{};
    if (vtl_decodePayload(record, size, &view) && view.command == PERIPHD_RF_MESSAGE && view.length >= 13) {
        const mdl_ovar_msg_type m = messageOf(view.data, view.length);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DEV LEARN: Send OpCode[%d] SubOpCode[%d] len[%d]\n", m.opcode, m.subOpcode,
                   size);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DEV LEARN: Send OpCode[%d] SubOpCode[%d] len[%d]\n", 0, 0, size);
    }
    const mqd_t queue = m_queue.load();
    if (queue == static_cast<mqd_t>(-1)) {
        return -1;
    }
    // mq_send refuses messages above the queue's size, so a longer record goes out with its tail
    // missing. A record of 300 bytes is queued as its first 226.
    const size_t length = std::min<size_t>(size, kQueueMessageSize);
    // A learn thread that does not drain must not stall every radio message
    // and command behind it.
    if (board_mqSendUntil(queue, static_cast<const char *>(record), length, 0, board_waitDeadline(kSendWaitMs)) != 0) {
        const int error = errno;
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to send message to device learn queue [%d]\n", error);
        // A failure with errno 0 must not look like success, hence the -1.
        return error != 0 ? error : -1;
    }
    return 0;
}

uint32_t DeviceLearnThread::learnCandidateType(const mdl_ovar_msg_type *message)
{
    // Uses the same classification as the learn thread, so a caller outside it sees the type that
    // slHandler would see. For opcodes the classification does not know, the answer is 0, except
    // with MDL_OVAR1_OLD, where the header's type is returned whatever the opcode.
    return getDeviceNodeFromLearnRfMsg(*message).deviceType;
}

void *DeviceLearnThread::threadMain(void *arg)
{
    DeviceLearnThread *self = static_cast<DeviceLearnThread *>(arg);
    pthread_setname_np(pthread_self(), "deviceLearn"); // a name tells it in a thread list
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Learn Thread created\n");
    self->m_currentState.store(0);
    self->m_candidateSerial.store(0);
    // Allocated once and reused for each record; handlers get pointers into it, which hold valid
    // data just until the next receive.
    std::vector<uint8_t> buffer(kQueueMessageSize);
    for (;;) {
        const ssize_t n =
            mq_receive(self->m_queue.load(), reinterpret_cast<char *>(buffer.data()), buffer.size(), nullptr);
        if (n <= 0) {
            // An interrupted receive is retried at once. Other errors wait 10 ms first, otherwise
            // a broken queue would keep this loop spinning at full load.
            if (errno != EINTR) {
                board_sleepMs(10);
            }
            continue;
        }
        self->handleRecord(buffer.data(), static_cast<size_t>(n));
    }
    return nullptr;
}

// ---- Classification ---------------------------------------------------------------------------

s_DeviceNode DeviceLearnThread::getDeviceNodeFromLearnRfMsg(const mdl_ovar_msg_type &m)
{
    // Builds serial, type and local id from wherever this protocol and opcode keep them. An opcode
    // without a rule leaves the node all zero, which getCommandFromMessage then compares like a
    // real serial.
    s_DeviceNode node{};
    switch (m.protocol) {
    case MDL_OVAR1_PLUS:
    case MDL_OVAR2_PLUS:
        // A subOpcode 2 handshake keeps the empty node here. That makes no difference to the
        // outcome, since both plus tables treat the candidate's handshake and another device's
        // handshake alike.
        if (m.subOpcode == 7 || m.subOpcode == 8) {
            node = {u32At(m.payload), m.payload[4], m.rfId};
        }
        if (m.protocol == MDL_OVAR2_PLUS) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "getDeviceNodeFromLearnRfMsgOvar2p SubOpCode= %x  serialNumber = %x deviceType=%x ", m.subOpcode,
                       node.serialNumber, node.deviceType);
        }
        break;
    case MDL_OVAR2:
        if (m.opcode == 2 || m.opcode == 4) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ovar2 serial before reversal %x", u32At(m.payload + 2));
            // The slave learn (opcode 2) carries its local id in payload byte 7, the CD (opcode 4)
            // in the header. The serial starts at byte 2 in both and is flipped, so that it
            // compares equal to the serials stored in the device rows.
            node = {flipped(m.payload + 2), m.payload[6], m.opcode == 2 ? m.payload[7] : m.rfId};
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ovar2 serial after reversal %x", node.serialNumber);
        } else if (m.opcode == 1) {
            // A handshake carries just the low part of the serial, which is why
            // getCommandFromMessage compares a single byte for it.
            node = {m.serialLsb, m.deviceType, m.rfId};
        }
        break;
    case MDL_OVAR1_OLD:
        // Only the CD has its serial in the payload; the other opcodes are read from the header,
        // as are type and local id for all of them.
        node = {m.opcode == 4 ? u32At(m.payload) : m.serialNumber, m.deviceType, m.rfId};
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Node serial = %x, type = %x, id = %d", node.serialNumber,
                   node.deviceType, node.localId);
        break;
    default:
        if (m.subOpcode == 7) {
            node = {u32At(m.payload), m.payload[4], m.rfId};
        } else if (m.subOpcode == 8) {
            // The slave learn takes its type from the header, unlike the CD above, which has it in
            // payload byte 4.
            node = {u32At(m.payload), m.deviceType, m.rfId};
        } else if (m.subOpcode == 2) {
            node = {m.serialLsb, m.deviceType, m.rfId};
        }
        break;
    }
    return node;
}

// Turns a queued record into a table column. EV_NONE means "ignore": handleRecord then returns
// without touching the state, so unrelated traffic cannot disturb an attempt.
uint32_t DeviceLearnThread::getCommandFromMessage(const uint8_t *record, size_t size) const
{
    vtl_payload_view view{};
    if (!vtl_decodePayload(record, size, &view)) {
        return EV_NONE;
    }
    switch (view.command) {
    case PERIPHD_RF_EVENT:
        // Both outcomes of the key exchange become one event; establishEncryptionHandler tells
        // them apart, taking 5 as success and anything else as failure. Other values of this byte
        // are ignored.
        return view.length >= 1 && (view.data[0] == 5 || view.data[0] == 6) ? EV_ENCRYPTION : EV_NONE;
    case PERIPHD_ENTER_IPM_LEARN_MODE:
        return EV_IPM;
    case PERIPHD_RF_MESSAGE:
        break;
    default:
        return EV_NONE;
    }
    const mdl_ovar_msg_type m = messageOf(view.data, view.length);
    const uint32_t current = m_candidateSerial.load();
    const uint32_t received = getDeviceNodeFromLearnRfMsg(m).serialNumber;
    uint32_t base = EV_NONE;
    bool lowBytesOnly = false;
    if (m.protocol == MDL_OVAR1_OLD || m.protocol == MDL_OVAR2) {
        base = m.opcode == 4 ? EV_CD : m.opcode == 2 ? EV_SL : m.opcode == 1 ? EV_HS : EV_NONE;
        // For these two protocols all three message kinds are matched on the last byte of the
        // serial, even where the full serial is known. Serials 0x1122C4 and 0x3344C4 thus count as
        // the same device.
        lowBytesOnly = true;
    } else {
        base = m.subOpcode == 7 ? EV_CD : m.subOpcode == 8 ? EV_SL : m.subOpcode == 2 ? EV_HS : EV_NONE;
        // For the remaining protocols the low byte decides just for an opcode 6 handshake;
        // everything else must match on the whole serial.
        lowBytesOnly = m.opcode == 6 && m.subOpcode == 2;
    }
    if (base == EV_NONE) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Error: unknown message type from learn candidate");
        return EV_NONE;
    }
    bool same = false;
    if (lowBytesOnly) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DEV LEARN: Curr LSB[%x] Rcv LSB[%x]\n", current & 0xFF, received & 0xFF);
        same = (current & 0xFF) == (received & 0xFF);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DEV LEARN: Curr SN[%x] Rcv SN[%x]\n", current, received);
        same = current == received;
    }
    // The "other device" columns lie three to the right of the candidate's own. A slave learn is
    // column 2 from the candidate and 2 + 3 = 5 from anyone else, so the event values and the
    // table columns must keep this spacing.
    return same ? base : base + 3;
}

// Runs one record through the state machine: classify, look up the cell, call its handler, store
// the next state. Handlers run under the lock taken here, and exitLearnFail takes it again, so the
// registry lock has to be re-entrant.
void DeviceLearnThread::handleRecord(const uint8_t *record, size_t size)
{
    // The registry lock for the whole step, as the message thread holds it
    // for a whole record.
    RegistryLock lock = lockRegistry();
    const uint32_t event = getCommandFromMessage(record, size);
    vtl_payload_view view{};
    if (event == EV_NONE || !vtl_decodePayload(record, size, &view)) {
        return;
    }
    // The one-device start merely arms the timer; state and candidate stay as they were. Bytes 4
    // to 7 hold the device type, and a record too short to contain them gets type 0 and so the 10
    // s window.
    if (event == EV_IPM) {
        const uint32_t type = view.length >= 8 ? u32At(view.data + 4) : 0;
        startLearningTimer(type == RF_API_DEV_TYPE_DANALOCK ? kTimerSecondsDanalock : kTimerSeconds);
        return;
    }
    // The encryption event carries no radio header to read a protocol from, so the one table with
    // an ENCRYPT cell is chosen directly.
    const uint32_t protocol =
        event == EV_ENCRYPTION ? static_cast<uint32_t>(MDL_OVAR1_PLUS) : messageOf(view.data, view.length).protocol;
    const uint32_t state = m_currentState.load();
    const Cell &c = cell(protocol, state, event);
    // A negative result is only logged. The next state is taken all the same, and an attempt that
    // stalls this way is ended by the running timer.
    if (c.handler != nullptr && (this->*c.handler)(view.data, view.length) < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Event handler failed for message number: %d\n", event);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " deviceLearnThread  gDeviceLearnParams currentState = %d next state= %d", state,
               c.next);
    // Stored after the handler returns, so it overwrites any state the handler set itself.
    // Handlers that call exitLearnFail sit in cells whose next state is 0, which keeps both in
    // agreement; a new cell that can fail this way must also lead to 0.
    m_currentState.store(c.next);
}

// The learned state is part of the search key, so the same serial has to be looked up once per
// state it may be in. The scan returns the first match, or 0 for none, as row 0 is the panel's.
uint8_t DeviceLearnThread::findDeviceInShMem(uint32_t serial, uint8_t status)
{
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s *r = rowOf(id);
        if (r != nullptr && r->serialNumber == serial && r->status._learned == status) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Found Device learnedStatus %d serialNumber %x", status, serial);
            return static_cast<uint8_t>(id);
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No Device with learnedStatus %d and serialNumber %x", status, serial);
    return 0;
}

// ---- Timer ---------------------------------------------------------------------------------------

int DeviceLearnThread::startLearningTimer(uint32_t seconds)
{
    // Starting again replaces the earlier deadline. m_timerArmed follows the outcome, and
    // OnTimeOut trusts that flag rather than the timer itself.
    m_timer->Start(static_cast<long>(seconds) * 1000L);
    if (m_timer->GetState() != CTIMER_RUNNING) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to set timer in device learn thread, reason: %s\n", strerror(errno));
        m_timerArmed = false;
        return -1;
    }
    m_timerArmed = true;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Learn timer set to %u s", seconds);
    return 0;
}

void DeviceLearnThread::expireNow()
{
    // A 1 ms timer is used in place of a direct exitLearnFail because slHandler's cells lead to
    // state 2 or 3: handleRecord would store that over the 0 set by the failure. OnTimeOut has to
    // wait for the registry lock, so it runs after the step is finished.
    m_timer->Start(1);
    if (m_timer->GetState() != CTIMER_RUNNING) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to expire timer in device learn thread");
        return;
    }
    m_timerArmed = true;
}

void DeviceLearnThread::disarmTimer()
{
    // Stopping does not recall an expiry that is already waiting for the registry lock; clearing
    // the flag makes that one return without effect.
    m_timer->Stop();
    m_timerArmed = false;
}

void DeviceLearnThread::OnTimeOut(void *)
{
    RegistryLock lock = lockRegistry();
    if (!m_timerArmed) {
        return; // the attempt ended while this expiry waited
    }
    m_timerArmed = false;
    exitLearnFail();
}

// ---- Messages -------------------------------------------------------------------------------------

void DeviceLearnThread::publishExit(bool success, uint32_t globalId)
{
    // The layout is filled by hand: byte 0 is the result, bytes 4 to 7 the global id, and the
    // bytes between stay zero. establishEncryptionHandler builds the same record on its own.
    uint8_t record[sizeof(S_Periphd_ExitLearnModeCmd)] = {};
    record[0] = success ? 1 : 0;
    std::memcpy(record + 4, &globalId, sizeof globalId);
    if (!publish(PERIPHD_EXIT_LEARN_MODE, record, sizeof record)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, success ? "Sending Exit learning is fail" : "Exit learning mode failed\n");
    }
}

bool DeviceLearnThread::publishGoodBeep()
{
    return Device::publishFrontd(FRONTD_INDICATION, FRONTD_INDICATION_LEARN_GOOD_BEEP);
}

void DeviceLearnThread::RequestVirtualBeaconUpdate(uint32_t type)
{
    // Other types return without sending anything.
    if (type != RF_API_DEV_TYPE_NOPV && type != RF_API_DEV_TYPE_JY5 && type != RF_API_DEV_TYPE_DANALOCK) {
        return;
    }
    const uint8_t decision[PERIPHD_VIRTUAL_MSG_DECISION_SIZE] = {};
    if (!publish(PERIPHD_VIRTUAL_BEACON_DECISION, decision, sizeof decision)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Update virtual beacon from map failed");
    }
}

// ---- Handlers ---------------------------------------------------------------------------------------

int DeviceLearnThread::illegalMsgHandler(const uint8_t *, uint32_t)
{
    // The work is done by the cell's next state: I(0) abandons the sequence, I(3) stays in place.
    // Timer and candidate serial are left alone in either case.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Illegal message arrived. current state [%d]", m_currentState.load());
    return 0;
}

int DeviceLearnThread::firstCDMsgHandler(const uint8_t *, uint32_t)
{
    // In the tables that use this handler the attempt begins with the slave learn, so neither a
    // candidate is set nor the timer started here.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "First Const Data message arrived. current state [%d]", m_currentState.load());
    return 0;
}

int DeviceLearnThread::hsHandler(const uint8_t *, uint32_t)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Handshake received");
    return 0;
}

void DeviceLearnThread::setNewCandidate(const mdl_ovar_msg_type &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "setNewCandidate current state %x", m_currentState.load());
    // getCommandFromMessage compares later messages with this serial, so it decides from now on
    // which device counts as the candidate.
    m_candidateSerial.store(getDeviceNodeFromLearnRfMsg(m).serialNumber);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DEV LEARN: newCdtHandler curr SN[%x]", m_candidateSerial.load());
}

int DeviceLearnThread::newCdtHandler(const uint8_t *data, uint32_t length)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "newCdtHandler Recieved new CD request");
    // The newest device wins: a CD from another serial replaces the candidate and gets a fresh 10
    // s, even in the middle of an attempt.
    setNewCandidate(messageOf(data, length));
    return startLearningTimer(kTimerSeconds);
}

int DeviceLearnThread::startLearningMsgHandler(const uint8_t *data, uint32_t length)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "startLearningMsgHandler Recieved new SL request");
    setNewCandidate(messageOf(data, length));
    // If the timer cannot run, the slave learn goes unanswered. Otherwise slHandler could create a
    // candidate row with no timeout to remove it.
    const int rc = startLearningTimer(kTimerSeconds);
    return rc != 0 ? rc : slHandler(data, length);
}

int DeviceLearnThread::wrongStateSLOvar2MsgHandler(const uint8_t *data, uint32_t length)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Slave learn message arrived , sending ML. current state [%d]",
               m_currentState.load());
    // The device repeats its slave learn when it needs the answer again, so the answer is resent.
    // The timer is not restarted, which keeps a device that repeats itself within the original 10
    // s.
    return slHandler(data, length);
}

// Writes the table entry that belongs to a newly added device, with the table chosen by type and
// the entry by local id. Each index is checked against its table's size first.
void DeviceLearnThread::UpdateDeviceParametersInDB(uint8_t globalId, uint32_t type)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    const Devices_s *row = rowOf(globalId);
    if (area == nullptr || row == nullptr) {
        return;
    }
    const uint8_t localId = row->localId;
    switch (type) {
    case RF_API_DEV_TYPE_JY5:
        if (localId < RFINPUTS_SHMEM_RECORDS) {
            // Works on a copy, so the shared table is changed through the database call and not
            // directly.
            rfinputs_tbl_t record = area->rfInputs[localId];
            record.rfinputs_enhancedPeriodicSupervisory = 20;
            vtldb_ModifyJy5Instance(&record, localId);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5 %d : setting supervisory time to %d minutes", localId,
                       area->rfInputs[localId].rfinputs_enhancedPeriodicSupervisory);
        }
        return;
    case RF_API_DEV_TYPE_LQ5:
        // The entry is written back with the values it already holds; the default case does the
        // same for detectors.
        if (localId < TAGREADERS_SHMEM_RECORDS &&
            vtldb_ModifyTagReaderDeviceInstance(&area->TagReaders[localId], localId) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "vtldb_ModifyTagReaderDeviceInstance FAIL");
        }
        return;
    // These types get no table entry from here.
    case RF_API_DEV_TYPE_WYL:
    case RF_API_DEV_TYPE_JY2:
    case RF_API_DEV_TYPE_UX3:
    case RF_API_DEV_TYPE_GAV:
    case RF_API_DEV_TYPE_UX2_ALT:
    case RF_API_DEV_TYPE_JY2_ALT:
    case RF_API_DEV_TYPE_SNIFFER:
        return;
    default:
        if (localId < RFDETECTORS_SHMEM_RECORDS &&
            vtldb_ModifyIntrusionDeviceInstance(&area->detectors[localId], localId) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "vtldb_ModifyIntrusionDeviceInstance FAIL");
        }
        return;
    }
}

// Answers a slave learn: makes sure the device has a row, then sends it the master learn message
// with the local id from that row. It is called for the first slave learn and for repeats, so it
// must cope with a row that already exists.
int DeviceLearnThread::slHandler(const uint8_t *data, uint32_t length)
{
    const mdl_ovar_msg_type m = messageOf(data, length);
    const s_DeviceNode node = getDeviceNodeFromLearnRfMsg(m);
    const uint32_t mode = vtldb_getLearnMode();
    // Mode 1 excludes LQ5 and mode 3 accepts nothing else. The refusal comes before a row is
    // created, so nothing needs cleaning up.
    if ((mode == 1 && node.deviceType == RF_API_DEV_TYPE_LQ5) ||
        (mode == 3 && node.deviceType != RF_API_DEV_TYPE_LQ5)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't learn this device in this learn mode");
        return -1;
    }
    // A stub row means the serial was registered beforehand. Such a device keeps its row and local
    // id, and skips the checks and the insertion in the else branch.
    uint8_t globalId = findDeviceInShMem(node.serialNumber, LEARNED_STATE_STUB);
    if (globalId != 0) {
        const Devices_s *row = rowOf(globalId);
        if (row != nullptr && row->deviceType == RF_API_DEV_TYPE_UX3) {
            deviceStatus_s status = row->status;
            // From here on a UX3 counts as a candidate, so deviceLearn_CleanLearnCandidate removes
            // its row if the attempt fails. Stubs of other types stay stubs until the second CD.
            status._learned = LEARNED_STATE_CANDIDATE;
            shmem_updateDeviceStatus(globalId, status);
        }
    } else {
        // A FOG without a stub row can be learned in mode 2 alone.
        if (node.deviceType == RF_API_DEV_TYPE_FOG && mode != 2) {
            return -1;
        }
        uint32_t localId = 0;
        if (mode == 2) {
            const S_Periphd_IpmLearnModeCmd announced = DevMgr::getIpmModeLearnigDevData();
            // Mode 2 learns one announced device: the type must match the announcement, and the
            // local id comes from it. In the other modes 0 is passed as the local id.
            if (announced.word1 != node.deviceType) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Wrong device type in IPM mode, requiredDev:0x%2x, RealDev:0x%2x",
                           announced.word1, node.deviceType);
                return -1;
            }
            localId = announced.devRfId;
        }
        // A positive result is the new row's global id; the other results mean that no row was
        // added.
        const int32_t added = vtldb_addDevice(static_cast<int32_t>(localId), node.serialNumber, 1, node.deviceType,
                                              LEARNED_STATE_CANDIDATE, DevMgr::getLearningUID());
        if (added > 0) {
            globalId = static_cast<uint8_t>(added);
            UpdateDeviceParametersInDB(globalId, node.deviceType);
        } else if (added == VTLDB_ADD_DEVICE_EXISTS && findDeviceInShMem(node.serialNumber, LEARNED_STATE_LEARNED)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device already exists - Exit learning mode unsuccessfully");
            // The serial already belongs to a learned device, so the attempt is ended early
            // instead of running out its 10 s. The learned row survives, as the cleanup removes
            // candidates only.
            expireNow();
            return -1;
        } else {
            // A repeated slave learn ends up here: its first one created the candidate row, which
            // is now found and answered again with the same local id.
            globalId = findDeviceInShMem(node.serialNumber, LEARNED_STATE_CANDIDATE);
            if (globalId == 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SL problem with device global ID - device not found");
                return -1;
            }
        }
    }
    const Devices_s *row = rowOf(globalId);
    if (row == nullptr) {
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SL device global ID is %d", globalId);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "shmem record: SN[%x] Learned[%d] lastSeen[%ld] DeviceId[%d] DeviceType[%x]",
               row->serialNumber, row->status._learned, static_cast<long>(row->lastSeen), row->localId,
               row->deviceType);
    uint32_t panelSerial = 0;
    if (const shared_memory_s *area = vtldb_getSharedMemory()) {
        // A non-zero virtual serial takes precedence over the configured one. Without shared
        // memory the master learn goes out with 0.
        panelSerial = area->panelParameters.virtualSerialNumber != 0 ? area->panelParameters.virtualSerialNumber
                                                                     : area->panelParameters.panel_config_serialNumber;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Building ML: Ovar = %u, panelSerial = 0x%x, deviceType = 0x%x, rfId = %u, serialNumber = 0x%x",
               m.protocol, panelSerial, node.deviceType, row->localId, node.serialNumber);
    // The local id is read from the row, not from the message, so the device is told the id that
    // was really stored for it.
    if (deviceRfMessage_BuildMasterLearnMsg2Send(node.serialNumber, panelSerial, node.deviceType, row->localId,
                                                 static_cast<mdl_ovar_protocol_enum>(m.protocol)) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "ML msg build/send failed");
        return -1;
    }
    // Reached only after the master learn was handed over, so a failed send does not count as
    // contact.
    vtldb_updateLastSeen(globalId, static_cast<int64_t>(board_time()));
    return 0;
}

// Completes an attempt for the protocols without key exchange: checks that the device took its id,
// marks the row learned, registers the device, sends the handshake and configuration, and reports
// the result. The checks come first because a rejected message must leave the row unlearned.
int DeviceLearnThread::secondCdtHandler(const uint8_t *data, uint32_t length)
{
    const mdl_ovar_msg_type m = messageOf(data, length);
    const s_DeviceNode node = getDeviceNodeFromLearnRfMsg(m);
    // A broadcast CD shows that the device is still sending its first one and has not taken up the
    // answer, so the attempt is given up. The return is 0 because the failure has been dealt with.
    if (m.protocol == MDL_OVAR2 && m.isBroadcast != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "OVAR2 Received First CD message while expecting for Second CD for device serial = %x",
                   node.serialNumber);
        exitLearnFail();
        return 0;
    }
    // A candidate row is preferred; a stub is the case of a pre-registered device whose status
    // slHandler left alone.
    uint8_t globalId = findDeviceInShMem(node.serialNumber, LEARNED_STATE_CANDIDATE);
    if (globalId == 0) {
        globalId = findDeviceInShMem(node.serialNumber, LEARNED_STATE_STUB);
    }
    const Devices_s *row = rowOf(globalId);
    // The sender must use the local id it was given: a row with local id 5 rejects a message with
    // rfId 4. MDL_OVAR2 is exempt from this check, and a UX3 may also answer with rfId 32.
    if (row == nullptr || !(m.protocol == MDL_OVAR2 || row->localId == m.rfId ||
                            (row->deviceType == RF_API_DEV_TYPE_UX3 && m.rfId == 32))) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device in shared memory not found");
        return -1;
    }
    const uint8_t localId = row->localId;
    const uint32_t type = row->deviceType;
    if (type == RF_API_DEV_TYPE_LQ5) {
        // Payload byte 11 is not part of the version. The first factor is unsigned, so the whole
        // sum is computed unsigned.
        const uint32_t version = static_cast<uint32_t>(m.payload[9]) * 65536u + m.payload[10] * 256u + m.payload[12];
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 ReceivedVer  = %x", version);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 LQ5VerStartVer  = %x", kLq5FirstVersion);
        if (version < kLq5FirstVersion) {
            // The row goes away at once rather than waiting for the timeout, but the timer keeps
            // running and still reports the failed attempt.
            if (vtldb_removeDevice(globalId) != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 remove problem. DeviceId = %d ", localId);
            }
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 version not supported, must be more than 6.1.0");
            return -1;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: Found device Global ID [%d]", globalId);
    // Must be read before setLearned overwrites the status; afterwards a former stub looks like
    // any other learned device.
    const bool wasRegistered = row->status._learned == LEARNED_STATE_STUB;
    if (!setLearned(globalId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Second CD handler: failed to update device status");
        return -1;
    }
    DevMgr &mgr = DevMgr::getInstance();
    mgr.rfDetectorUpdatePeriodicSupervisory(wasRegistered, globalId);
    std::unique_ptr<ExtRFMsgHandler> handler(makeHandler(m.protocol, static_cast<uint8_t>(type)));
    if (!handler) {
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending HS: id = %d, type = %x, serial = %x", localId, type, node.serialNumber);
    if (!publishGoodBeep()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Failed to CPUI_NotifyStateChange in device learn thread");
    }
    handler->FillCdAndManufacturer(globalId, &m);
    // The same steps also run outside learn mode. In that case neither the "device added" event
    // nor the exit message is sent.
    const bool learning = vtldb_getLearnMode() != 0;
    if (learning) {
        BackendReport::getInstance()->sendDeviceAddedEvent(localId, type, node.serialNumber);
    }
    if (type == RF_API_DEV_TYPE_ZURK) {
        vtldb_setArmAwarness(localId, 1);
    }
    BackendReport::getInstance()->sendDeviceStatusChangedEvent(localId, type, kStatusAdded, true, false);
    // The device object has to be registered before the lookup below can find it.
    mgr.addDeviceToDB(localId, type, true, wasRegistered);
    handler->RfMessage_SendHS(localId, static_cast<uint8_t>(type), node.serialNumber, m.protocol == MDL_OVAR1 ? 5 : 0);
    Device *device = DevMgr::m_deviceDb != nullptr ? DevMgr::m_deviceDb->getDeviceById(localId, type) : nullptr;
    // Configuration follows the handshake and needs the device object; if none is found, both
    // calls are skipped and the learning still counts as complete.
    if (device != nullptr) {
        handler->SetConfigurationOnAfterAddDevice(device, true);
        handler->setConfigurationAfterLearning(&m, node);
    }
    mgr.startSirenStatusTimer(globalId);
    // The attempt is closed before success is announced: no candidate is left to match, and the
    // timeout can no longer publish a failure after it.
    m_candidateSerial.store(0);
    disarmTimer();
    if (learning) {
        publishExit(true, globalId);
    }
    switch (m.protocol) {
    case MDL_OVAR1:
        if (type == RF_API_DEV_TYPE_LQ5) {
            MESSENGER_SendPUKEvent(4, 1, globalId, 0xFFFFFFFFu, 5, kSession);
        } else if (type == RF_API_DEV_TYPE_UX3) {
            BackendReport::getInstance()->sendDeviceInfoReport(device, 0, 0, 0);
            // The keyfob's user: the user interface that carries its serial.
            const shared_memory_s *area = vtldb_getSharedMemory();
            for (uint32_t user = 1; area != nullptr && user < USERINTERFACES_RECORDS; ++user) {
                if (area->userInterfaces[user].userInterfaces_serialNumber == node.serialNumber) {
                    MESSENGER_SendPUIEvent(4, 1, user, &area->userInterfaces[user], kSession);
                    break;
                }
            }
        } else if (type != RF_API_DEV_TYPE_WYL && type != RF_API_DEV_TYPE_CVO && type != RF_API_DEV_TYPE_JY2 &&
                   type != RF_API_DEV_TYPE_JY5) {
            sendPde(localId, type);
        }
        break;
    case MDL_OVAR1_OLD:
        // Selects by table position rather than by single type: the event goes out for types whose
        // global offset is 1.
        if (vtldb_getDeviceIdGlobalOffsetByType(type) == 1) {
            sendPde(localId, type);
        } else if (type == RF_API_DEV_TYPE_LQ5) {
            BackendReport::getInstance()->sendDeviceInfoReportByGlobalId(globalId);
            MESSENGER_SendPUKEvent(4, 1, globalId, 0xFFFFFFFFu, 4, kSession);
        }
        break;
    default:
        break;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Exit from learning mode");
    return 0;
}

// Stores the device's data and starts the key exchange. The row is not marked learned here, and
// candidate serial and timer stay active, because establishEncryptionHandler needs the serial to
// find the row and the timer covers an answer that does not come.
int DeviceLearnThread::secondCdtOvar1PlusHandler(const uint8_t *data, uint32_t length)
{
    const mdl_ovar_msg_type m = messageOf(data, length);
    const s_DeviceNode node = getDeviceNodeFromLearnRfMsg(m);
    const uint8_t offset = DeviceDB::getDeviceIdGlobalOffset(node.deviceType);
    if (offset == 255) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device type offset not found");
        return -1;
    }
    // The row is computed instead of searched: with offset 1 and rfId 4 it is row 5. An offset of
    // 255 means an unknown type and was rejected above.
    const uint32_t globalId = offset + m.rfId;
    std::unique_ptr<ExtRFMsgHandler> handler(makeHandler(MDL_OVAR1_PLUS, node.deviceType));
    if (!handler) {
        return -1;
    }
    handler->FillCdAndManufacturer(static_cast<uint8_t>(globalId), &m);
    return handler->TriggerRfEncryption(vtldb_getSharedMemory(), &m, globalId);
}

// Finishes what secondCdtOvar1PlusHandler started, once the radio reports the key exchange. The
// event has no serial or id, so the device is identified by the remembered candidate.
int DeviceLearnThread::establishEncryptionHandler(const uint8_t *data, uint32_t length)
{
    // Of the two values that pass getCommandFromMessage, 5 continues and 6 ends the attempt. An
    // empty record is treated as a failure too.
    if (length < 1 || data[0] != 5) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Establish encryption received with value [%d]", length >= 1 ? data[0] : 0);
        exitLearnFail();
        return 0;
    }
    // Copied out first, since the member is cleared further down.
    const uint32_t serial = m_candidateSerial.load();
    uint8_t globalId = findDeviceInShMem(serial, LEARNED_STATE_CANDIDATE);
    if (globalId == 0) {
        globalId = findDeviceInShMem(serial, LEARNED_STATE_STUB);
    }
    const Devices_s *row = rowOf(globalId);
    if (row == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device not found");
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Attach key succeded, Found device Global ID [%d]", globalId);
    if (!setLearned(globalId)) {
        return -1;
    }
    // Cleared only once the row is marked learned. If that step fails, the timer keeps running and
    // ends the attempt later.
    m_candidateSerial.store(0);
    disarmTimer();
    const uint8_t localId = row->localId;
    const uint32_t type = row->deviceType;
    uint8_t add[8] = {};
    // Byte 0 holds the local id and byte 4 the low byte of the type. The device is registered
    // through this message, where the other second-CD handlers call addDeviceToDB directly.
    add[0] = localId;
    add[4] = static_cast<uint8_t>(type);
    if (!publish(PERIPHD_ADD_DEVICE_TO_MAP, add, sizeof add)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Update device DB failed\n");
    }
    if (!publishGoodBeep()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Failed to CPUI_NotifyStateChange in device learn thread\n");
    }
    // Published without looking at the learn mode, unlike in secondCdtHandler. The registration
    // message was sent before it, so it comes first on the topic.
    uint8_t exit[sizeof(S_Periphd_ExitLearnModeCmd)] = {1};
    const uint32_t id = globalId;
    std::memcpy(exit + 4, &id, sizeof id);
    if (!publish(PERIPHD_EXIT_LEARN_MODE, exit, sizeof exit)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Exit learning mode failed\n");
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Exit learning mode success\n");
    // Follow-up events depend on the type: JY5 sends a report but no PDE event, a Danalock sends
    // its own two events instead, and a sniffer sends none. They are skipped if the exit message
    // could not be published.
    switch (type) {
    case RF_API_DEV_TYPE_NOPV:
        sendPde(localId, type);
        BackendReport::getInstance()->sendDeviceInfoReportByGlobalId(globalId);
        RequestVirtualBeaconUpdate(type);
        break;
    case RF_API_DEV_TYPE_JY5:
        BackendReport::getInstance()->sendDeviceInfoReportByGlobalId(globalId);
        RequestVirtualBeaconUpdate(type);
        break;
    case RF_API_DEV_TYPE_DANALOCK:
        MESSENGER_SendPHDEvent(4, 1, 1, localId, 0xFFFFFFFFu, kSession);
        MESSENGER_SendACQEvent(localId, 1, kSession);
        BackendReport::getInstance()->sendDeviceInfoReportByGlobalId(globalId);
        RequestVirtualBeaconUpdate(type);
        break;
    case RF_API_DEV_TYPE_SNIFFER:
        break;
    default:
        sendPde(localId, type);
        break;
    }
    return 0;
}

// The second CD completes the attempt here as in secondCdtHandler, but the device gets an
// information message instead of a handshake, and the local id in the message is not checked
// against the row.
int DeviceLearnThread::secondCdtOvar2PlusHandler(const uint8_t *data, uint32_t length)
{
    const mdl_ovar_msg_type m = messageOf(data, length);
    const s_DeviceNode node = getDeviceNodeFromLearnRfMsg(m);
    if (m.isBroadcast != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received First CD message while expecting for Second CD for device serial = %x",
                   node.serialNumber);
        exitLearnFail();
        return 0;
    }
    uint8_t globalId = findDeviceInShMem(node.serialNumber, LEARNED_STATE_CANDIDATE);
    if (globalId == 0) {
        globalId = findDeviceInShMem(node.serialNumber, LEARNED_STATE_STUB);
    }
    const Devices_s *row = rowOf(globalId);
    if (row == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device not found");
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "secondCdtHandler deviceId = %x serial = %x found in shmem  globalDeviceId = %d",
               row->localId, node.serialNumber, globalId);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: Found device Global ID [%u]", globalId);
    std::unique_ptr<ExtRFMsgHandler> handler(makeHandler(MDL_OVAR2_PLUS, static_cast<uint8_t>(row->deviceType)));
    if (!handler) {
        return -1;
    }
    const uint8_t localId = row->localId;
    const uint32_t type = row->deviceType;
    const uint32_t mode = vtldb_getLearnMode();
    if (type == RF_API_DEV_TYPE_Z9) {
        // Done before setLearned, so that on failure the row is still a candidate and
        // exitLearnFail can remove it.
        if (SetHWCapabilities(globalId, m.payload[17]) != 0) {
            exitLearnFail();
            // Any value that is not negative keeps handleRecord from logging a handler error; the
            // failure has already been published.
            return 4;
        }
        // A Z9 learned in mode 1 starts out as closed, whatever its row said before.
        if (mode == 1) {
            modifyDeviceStatus(globalId, [](deviceStatus_s &s) { s._isOpen = 0; });
        }
    }
    if (!setLearned(globalId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Second CD handler: failed to update device status");
        return -1;
    }
    DevMgr::getInstance().addDeviceToDB(localId, type, false, false);
    handler->FillCdAndManufacturer(globalId, &m);
    m_candidateSerial.store(0);
    disarmTimer();
    // Outside learn mode the device is reported as modified rather than added, and the exit step
    // at the end is skipped.
    if (mode != 0) {
        BackendReport::getInstance()->sendDeviceAddedEvent(localId, type, node.serialNumber);
    } else {
        BackendReport::getInstance()->sendDeviceModifiedEvent(globalId);
    }
    BackendReport::getInstance()->sendDeviceStatusChangedEvent(localId, type, kStatusAdded, true, false);
    handler->SetDeviceInfoMsg2Send(vtldb_getSharedMemory(), node.serialNumber, static_cast<uint8_t>(type), localId,
                                   MDL_OVAR2_PLUS, DevicesInfoHandler::DEVICE_INFO_AFTER_LEARNING);
    if (mode != 0) {
        DevMgr::getInstance().exitLearningModeLearned(globalId);
    }
    return 0;
}

// ---- Failure ----------------------------------------------------------------------------------------

void DeviceLearnThread::deviceLearn_CleanLearnCandidate()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Cleaning candidate");
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Learning failed clean candidate");
    if (vtldb_getSharedMemory() == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Shared memory zero address error\n");
        return;
    }
    // Each row in the candidate state goes, not just the one of the current serial, because a
    // newer device may have replaced an earlier candidate whose row was left behind. Stubs and
    // learned devices stay.
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s *row = rowOf(id);
        if (row == nullptr || row->status._learned != LEARNED_STATE_CANDIDATE) {
            continue;
        }
        // Read out before the removal, as the failure message below still needs them and the row
        // may be cleared by then.
        const uint32_t serial = row->serialNumber;
        const uint32_t type = row->deviceType;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Removing device serial = %x, type = %x\n", serial, type);
        if (vtldb_removeDevice(id) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Exit device delete failed device serial = %x, type = %x\n", serial, type);
            // The first failed removal ends the sweep; candidates in higher rows then remain until
            // the next failed attempt.
            return;
        }
    }
}

// The single way an attempt ends in failure, reached from the timer and from handlers that reject
// a message. It takes the lock itself so that both kinds of caller get the same protection.
void DeviceLearnThread::exitLearnFail()
{
    RegistryLock lock = lockRegistry();
    // Disarmed first so that a second expiry cannot report the same failure again. The exit
    // message comes last, when rows, state and serial are back at their starting values, and
    // carries id 0 because no device was learned.
    disarmTimer();
    deviceLearn_CleanLearnCandidate();
    m_currentState.store(0);
    m_candidateSerial.store(0);
    publishExit(false, 0);
}
