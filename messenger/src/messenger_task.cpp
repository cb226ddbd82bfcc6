// The messenger's frame: start-up, the broker callback, the two queues and
// their writers, event intake, and the wait object of remote arm commands.

#include "board_seams.h"
#include "board_time.h"
#include "boardenv.h"
#include "logging_vtl.h"
#include "messenger.h"
#include "program_commands.h"
#include "shmem.h"
#include "shmem_status.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_panelstate.h"
#include "vtlutils_time.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <thread>

// Connects the message broker to two worker threads through two POSIX message queues. A record
// arrives in the broker callback, is sorted by topic and then by command, and is queued as an
// event or a command or handled in place. runMessenger fixes the order: subscriptions, then queues
// and threads, then program::ready, which lets waiting records in. The stop wakes and joins the
// threads, writes queued events as lost, destroys the timers and closes the queues. Apart from
// this, a mutex and condition variable let a remote arm command wait for the state of its
// partition.
char MOD_NAME[MOD_NAME_SIZE] = {};

namespace {

// Minus one marks a queue that is not open. The stop tests for this value before it drains or
// closes a queue and puts it back afterwards, so a second stop closes nothing twice.
mqd_t eventQueue = static_cast<mqd_t>(-1);
mqd_t commandQueue = static_cast<mqd_t>(-1);
pthread_t eventThread{};
pthread_t commandThread{};
// Set once pthread_create has succeeded and cleared after the join. The stop joins a thread solely
// on this flag, because a zeroed pthread_t cannot be told from a real one.
bool eventThreadRunning = false;
bool commandThreadRunning = false;
uint32_t eventsSent = 0; // callback thread only

// System-event kind of the event records.
constexpr int kSystemEventPosese = 5;

// Maps a two-letter device code to the first global id of its device group. Adding the device
// number of an event to that offset gives the index of the device in shared memory, as
// MESSENGER_TlbDevice does.
struct DeviceCode {
    char code[3];
    int offset;
};
constexpr DeviceCode kDeviceCodes[] = {
    {"PR", RFDETECTORS_GLOBAL_ID_OFFSET}, {"PP", RFDETECTORS_GLOBAL_ID_OFFSET},
    {"VR", RFDETECTORS_GLOBAL_ID_OFFSET}, {"MR", RFDETECTORS_GLOBAL_ID_OFFSET},
    {"MC", RFDETECTORS_GLOBAL_ID_OFFSET}, {"KF", KEYFOBS_GLOBAL_ID_OFFSET},
    {"KR", KEYPADS_GLOBAL_ID_OFFSET},     {"KV", KEYPADS_GLOBAL_ID_OFFSET},
    {"KC", KEYPADS_GLOBAL_ID_OFFSET},     {"KB", KEYPADS_GLOBAL_ID_OFFSET},
    {"BT", RFINPUTS_GLOBAL_ID_OFFSET},    {"FR", RFINPUTS_GLOBAL_ID_OFFSET},
    {"FC", RFINPUTS_GLOBAL_ID_OFFSET},    {"GR", RFINPUTS_GLOBAL_ID_OFFSET},
    {"GC", RFINPUTS_GLOBAL_ID_OFFSET},    {"WR", RFINPUTS_GLOBAL_ID_OFFSET},
    {"WC", RFINPUTS_GLOBAL_ID_OFFSET},    {"SR", RFDETECTORS_GLOBAL_ID_OFFSET},
    {"SC", RFDETECTORS_GLOBAL_ID_OFFSET}, {"CE", PANEL_GLOBAL_ID},
    {"ZC", SIRENS_GLOBAL_ID_OFFSET},      {"TI", TAGREADERS_GLOBAL_ID_OFFSET},
    {"TO", TAGREADERS_GLOBAL_ID_OFFSET},  {"XR", RFDETECTORS_GLOBAL_ID_OFFSET},
    {"MP", RFDETECTORS_GLOBAL_ID_OFFSET}, {"YR", RFDETECTORS_GLOBAL_ID_OFFSET},
    {"YS", RFDETECTORS_GLOBAL_ID_OFFSET}, {"WQ", RFDETECTORS_GLOBAL_ID_OFFSET},
    {"YP", RFDETECTORS_GLOBAL_ID_OFFSET}, {"FG", RFDETECTORS_GLOBAL_ID_OFFSET},
    {"XP", RFDETECTORS_GLOBAL_ID_OFFSET}, {"XI", RFDETECTORS_GLOBAL_ID_OFFSET},
    {"CO", RFINPUTS_GLOBAL_ID_OFFSET},    {"VE", SIRENS_GLOBAL_ID_OFFSET},
    {"B3", RFINPUTS_GLOBAL_ID_OFFSET},    {"DR", RFOUTPUTS_GLOBAL_ID_OFFSET},
};
// A row lost or added by mistake stops the build here. A new device code needs this number raised
// as well.
static_assert(std::size(kDeviceCodes) == 36, "36 device codes");

// The wait object of remote arm and disarm commands.
std::mutex securityMutex;
std::condition_variable securityCv;
// There is one slot for the whole program, so one command can wait at a time: a second
// MESSENGER_SecurityWaitBegin would overwrite the partition the first one expects. Access is under
// securityMutex.
MessengerSecuritySynch g_synchObjects{MESSENGER_NO_PARTITION, false, {}};

} // namespace

// Writes one error line and one system event that name the event by its three-letter code. Data
// that is null or too short to hold a header is still reported, with "---" as its code, so the
// loss leaves a trace in either case.
void MESSENGER_ReportLostEvent(const void *data, uint32_t length, const char *why)
{
    char code[4] = "---";
    if (data != nullptr && length >= POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH) {
        // The code sits at offset 22 of the text, behind the record prefix. Three bytes are copied
        // into four, so the terminator of "---" stays in place for the %s below.
        std::memcpy(code, static_cast<const uint8_t *>(data) + POSESE_PREFIX_SIZE + 22, 3);
    }
    char text[96];
    std::snprintf(text, sizeof text, "POSESE: Lost [ %s ] Reason [ %s ]", code, why);
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", text);
    LOG_system_event(kSystemEventPosese, text);
}

namespace {

// One try: a deadline already past makes a full queue fail at once, so the
// broker callback never blocks on it.
int sendToEventQueue(const void *message, size_t size, uint32_t priority)
{
    const struct timespec past {
    };
    if (mq_timedsend(eventQueue, static_cast<const char *>(message), size, priority, &past) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mq_send failed (errno = %d) !", errno);
        return 0;
    }
    return 1;
}

void onEvent(const program::Received &message)
{
    MESSENGER_EventIntake(message.record.data, message.record.length);
}

// Hands the command to the command thread and waits up to one second for room in its queue. If
// that fails, the command is answered as lost, so its sender is not left without a reply.
void onCommand(const program::Received &message)
{
    if (MESSENGER_Send2PosesoEventHandler(0, message.record.data, message.record.length, 1, 1) == 0) {
        MESSENGER_AnswerLostCommand(message.record.data, message.record.length);
    }
}

void onDeliveryReport(const program::Received &message)
{
    MESSENGER_HandleDeliveryReport(message.record.data, message.record.length);
}

void onMethodRequest(const program::Received &message)
{
    MESSENGER_Send2eventHandler(MESSENGER_MSG_COMM_METHOD, message.record.data, message.record.length, 1);
}

// An event the frame could not hand over (the messenger ended before it
// took its records) is written as lost, as one the queue refused.
void onNotTaken(const program::Received &message, const char *why)
{
    // The command number is compared only after the topic matched, because numbers have their
    // meaning within a topic. Records other than events pass without a report.
    if (std::strcmp(message.topic, vtl_getTopicName(TOPIC_MSME)) == 0 &&
        message.record.command == MSME_CMD_POSESE_EVENT) {
        MESSENGER_ReportLostEvent(message.record.data, message.record.length, why);
    }
}

void onWrongCommand(const program::Received &message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Wrong command type was received: %d \n\r",
               static_cast<int>(message.record.command));
}

void onWrongLength(const program::Received &message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Command %d with %u data bytes dropped", static_cast<int>(message.record.command),
               static_cast<unsigned>(message.record.length));
}

// A command record is at most 256 bytes; an event record at most 379.
const program::CommandRow kMsmeRows[] = {
    {MSME_CMD_POSESE_EVENT, POSESE_PREFIX_SIZE, MESSENGER_MAX_RECORD_LENGTH - 1, onEvent},
    {MSME_CMD_POSESO_COMMAND, POSESO_COMMAND_HEADER_SIZE, MESSENGER_COMMAND_RECORD_SIZE, onCommand},
    {MSME_CMD_DELIVERY_REPORT, sizeof(MessengerDeliveryReport), 4096, onDeliveryReport},
    {MSME_CMD_COMM_METHOD, 1, 1, onMethodRequest},
};
const program::CommandTable kMsmeTable =
    program::commandTable("Process/MSME", kMsmeRows, onWrongCommand, onWrongLength);

// Installer test: the two reports of the installation go on the comfort
// sequence, every other event on the test sequence. false: drop the event.
bool checkCommunicationMethodITS(PoseseEvent &record)
{
    // Without shared memory the communication method is unknown, so the sequence cannot be chosen
    // and the caller writes the event as lost.
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return false;
    }
    if (shm->panelParameters.panel_config_communicationMethod != MESSENGER_COMM_METHOD_ITS) {
        return true;
    }
    const char *code = record.text + 22;
    if (MESSENGER_isCode(code, "TFC")) {
        // A TFC reports the fault of its own sequence, and only that
        // sequence's delivery report ends the fault.
        return true;
    }
    if (MESSENGER_isCode(code, "ISC") || MESSENGER_isCode(code, "ICP")) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                   "During ITS, Exception for ISC and ICP Posese to be using Comfort sequence, Posese %.3s", code);
        // The sequence in the record itself is rewritten, so the later fault check and the
        // forwarding both see the new one. During ITS an ISC that came in for the security
        // sequence leaves on comfort, and an event such as SRT leaves on test.
        record.dialSequence = POSESE_DIAL_COMFORT;
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "During ITS, Poseses %.3s is directed to Test sequence", code);
        record.dialSequence = POSESE_DIAL_TEST;
    }
    return true;
}

// Runs the process from start-up to stop and returns 1 when a step of the start fails. The broker
// callback is registered first, but the records wait until program::ready, because the handlers
// write to queues that are opened further down.
int runMessenger(int argc, char **argv)
{
    program::StartUp startUp;
    startUp.brokerCallback = MESSENGER_mqttMessageArrived;
    startUp.sharedRecord = true;
    startUp.notTaken = onNotTaken;
    const int rc = program::start(argc, argv, startUp, MOD_NAME);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, " %s Initialization problem - Exit: [%s(%d)]\n", MOD_NAME,
                   vtl_getErrorString(static_cast<uint32_t>(rc)), rc);
        return 1;
    }
    for (uint32_t topic : {static_cast<uint32_t>(TOPIC_MSME), static_cast<uint32_t>(TOPIC_ALL)}) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Topic: %s", vtl_getTopicName(topic));
        const int sub = vtlmqttc_topicSubscribe(vtl_getTopicName(topic));
        if (sub != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Can't subscribe on constant %s topic :(%d) %s", vtl_getTopicName(topic),
                       sub, vtl_getErrorString(static_cast<uint32_t>(sub)));
            return 1;
        }
    }
    POSESA_LoadChecksumMask();
    vtlutils_followBoardTimeZone(); // before the threads that read local time
    if (MESSENGER_InitPoseseHandler() != 0 || MESSENGER_InitPosesoHandler() != 0) {
        return 1;
    }
    // Only now, with both queues open, do the records that waited at the
    // broker (an alarm published while the messenger restarted) reach them.
    program::ready();
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Init MSME was successful\n");
    // The stop handler passes true, so events still queued or kept for a faulty sequence are
    // written as lost before the process ends.
    program::runUntilStop([] { MESSENGER_StopHandlers(true); });
}

} // namespace

int messenger_main(int argc, char **argv)
{
    return runMessenger(argc, argv);
}

int MESSENGER_mqttMessageArrived(void *context, char *topicName, int topicLength, MQTTAsync_message *message)
{
    return program::brokerCallback<MESSENGER_onMessage>(context, topicName, topicLength, message);
}

// Sends a message to its handler by topic. Jamming updates and security states have handlers of
// their own, messages on the common topic are dropped, and the rest goes through the command table
// of the messenger. The topic tests must come first, since the table looks at the command and not
// at the topic.
void MESSENGER_onMessage(const program::Received &message)
{
    const char *topic = message.topic;
    if (std::strcmp(topic, vtl_getTopicName(TOPIC_MESSENG_TOPIC)) == 0) {
        handle_Jamming_Update_Topic(message);
        return;
    }
    if (std::strcmp(topic, vtl_getTopicName(TOPIC_MULTICAST_SECURITY_UPDATE_STATE)) == 0) {
        MESSENGER_HandleSecurityState(message.record.data, message.record.length);
        return;
    }
    if (std::strcmp(topic, vtl_getTopicName(TOPIC_ALL)) == 0) {
        return;
    }
    program::dispatch(kMsmeTable, message);
}

// The topic number is given twice, once turned into the topic name and once as it is. Zero means
// the client accepted the message; the callers in this program treat other values as failure.
int MESSENGER_Publish(uint32_t topic, const char *sender, uint16_t command, const void *data, uint32_t length)
{
    return vtlmqttc_messagePublish(vtl_getTopicName(topic), length, sender, command, topic, data);
}

// Compares exactly three bytes without looking for a terminator, so it can be used directly on the
// code inside an event text. Both arguments must have three readable bytes.
bool MESSENGER_isCode(const char *code, const char *name)
{
    return std::memcmp(code, name, 3) == 0;
}

// Reads three decimal digits from left to right: "047" gives 0, then 4, then 47. On a non-digit it
// returns false and value holds what was read so far, 4 for "04x", so callers must test the result
// first.
bool MESSENGER_ThreeDigits(const char *digits, uint32_t &value)
{
    value = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (digits[i] < '0' || digits[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint32_t>(digits[i] - '0');
    }
    return true;
}

// Compares two characters, so the code may stand in the middle of an event text without a
// terminator. The result is an offset and not a device index; -1 means null or a code that is not
// in the table.
int DevPosesoIdentificator2DevEntry(const char *code)
{
    if (code == nullptr) {
        return -1;
    }
    for (const DeviceCode &row : kDeviceCodes) {
        if (row.code[0] == code[0] && row.code[1] == code[1]) {
            return row.offset;
        }
    }
    return -1;
}

// Checks an incoming event, stamps it and decides its way: to the event thread while its dial
// sequence works, or to the fault state while it does not. Runs in the broker callback. The range
// checks matter beyond this method, since the sequence and the class index arrays in the fault
// code without another test.
void MESSENGER_EventIntake(const uint8_t *data, uint32_t length)
{
    PoseseEvent record{};
    // The record is copied into a zeroed structure of fixed size, so a short message cannot leave
    // stale fields and a long one cannot write past the end. The text length it claims is compared
    // with the received length next.
    std::memcpy(&record, data, std::min<size_t>(length, sizeof record));
    // The text must lie inside what arrived and hold at least its header.
    if (record.textLength < POSESE_HEADER_LENGTH ||
        POSESE_PREFIX_SIZE + static_cast<size_t>(record.textLength) > length ||
        record.textLength > POSESE_MAX_TEXT_LENGTH) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Event record of %u bytes with text length %u dropped",
                   static_cast<unsigned>(length), static_cast<unsigned>(record.textLength));
        return;
    }
    // From here the length follows from the text length, so bytes that trailed the text are
    // neither queued nor stored.
    length = POSESE_PREFIX_SIZE + record.textLength;
    // Must run before the sequence is range-checked, because during an installer test it replaces
    // the sequence of the record.
    if (!checkCommunicationMethodITS(record)) {
        MESSENGER_ReportLostEvent(&record, length, "no shared state");
        return;
    }
    if (record.dialSequence > POSESE_DIAL_TEST) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "wrong dial sequence");
        return;
    }
    if (record.comFaultClass > POSESE_CLASS_VIDEO_ALARM) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "wrong com fault");
        return;
    }
    if (record.priority > MESSENGER_PRIORITY_MAX_EVENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "priority value exceeds the max");
        // A priority that is too high is lowered rather than refused: the event is still worth
        // delivering, and the levels above the event maximum stay free for control messages.
        record.priority = MESSENGER_PRIORITY_MAX_EVENT;
    }
    // An event keeps the time its program stamped when it built it (it may
    // have waited in that program's broker client through a broker outage).
    const time_t now = board_time();
    MESSENGER_StampAtIntake(record, now, vtlutils_isSynchedTime(now));
    const char *code = record.text + 22;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[MESSENGER] [%c%c%c][%s][%s]", code[0], code[1], code[2],
               MESSENGER_DialSequenceName(record.dialSequence), MESSENGER_ClassName(record.comFaultClass));
    if (MESSENGER_isCode(code, "TLB")) {
        const int device = MESSENGER_TlbDevice(record.text, record.textLength);
        // -2 stands for a key fob user without a device id, and the event is dropped. -1 means the
        // text names no device record; such an event is still forwarded, just without a stored
        // status.
        if (device == -2) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Unable to save the TLB posese status");
            return;
        }
        if (device >= 0) {
            const char status = record.text[21];
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TLB detected, Status [%d][%c]", device, status);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "apply ack trusted delivery");
            // The status letter is stored before the event is sent. It stays until the ACK of this
            // TLB clears it, and after a comfort fault the devices whose letter is still 'A' or
            // 'D' are reported again.
            vtldb_updateDeviceStatusMsmeTlbAckState(static_cast<uint32_t>(device), static_cast<uint8_t>(status));
        }
    }
    if (!MESSENGER_isComFault(record.dialSequence)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[TFC not stored for [%s][%s]] forward to dialer ...",
                   MESSENGER_DialSequenceName(record.dialSequence), MESSENGER_ClassName(record.comFaultClass));
        MESSENGER_Send2eventHandler(MESSENGER_MSG_EVENT, &record, length, record.priority);
        return;
    }
    MESSENGER_HandleEventDuringFault(record, length);
}

// Puts one message on the event queue and returns 1, or 0 when it was not queued. Past the
// argument check, a failed message of the event type is written as lost here, so callers need not
// report it again.
int MESSENGER_Send2eventHandler(uint32_t type, const void *data, uint32_t length, uint32_t priority)
{
    if (type >= MESSENGER_MSG_TYPES || length >= MESSENGER_MAX_RECORD_LENGTH || (length != 0 && data == nullptr)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad arguments");
        return 0;
    }
    if (length > 27) {
        PoseseEvent head{};
        std::memcpy(&head, data, std::min<size_t>(length, sizeof head));
        // The added one makes the limit strict: a text exactly as long as MESSENGER_MAX_GROUP_TEXT
        // is refused already.
        if (head.textLength + 1u > MESSENGER_MAX_GROUP_TEXT) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "Exceeds maximum length of Posese. Not sending (%s), payloadLength = %d, "
                       "ABSOLUTE_MAX_PAYLOAD_LEN = %d",
                       "event", static_cast<int>(head.textLength), static_cast<int>(MESSENGER_MAX_GROUP_TEXT));
            MESSENGER_ReportLostEvent(data, length, "too long");
            return 0;
        }
    }
    struct mq_attr attributes {};
    if (type == MESSENGER_MSG_EVENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "[POSESE] [%d] events sent to messenger", static_cast<int>(++eventsSent));
        if (mq_getattr(eventQueue, &attributes) != 0) {
            // The pause goes in only when the queue is empty, ahead of the first event of a burst.
            // It is a bare type word without data and has control priority.
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mq_getattr failed (errno = %d) !", errno);
        } else if (attributes.mq_curmsgs == 0) {
            // Lets events that arrive together be taken in priority order.
            const uint32_t pause = MESSENGER_MSG_PAUSE;
            sendToEventQueue(&pause, sizeof pause, MESSENGER_PRIORITY_CONTROL);
        }
    }
    // The queue is asked again because the pause may have taken a place since the first call.
    if (mq_getattr(eventQueue, &attributes) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mq_getattr failed (errno = %d) !", errno);
        if (type == MESSENGER_MSG_EVENT) {
            MESSENGER_ReportLostEvent(data, length, "no event queue");
        }
        return 0;
    }
    if (attributes.mq_curmsgs >= attributes.mq_maxmsg) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Queue is full (attr.mq_curmsgs >= attr.mq_maxmsg) !");
        if (type == MESSENGER_MSG_EVENT) {
            MESSENGER_ReportLostEvent(data, length, "queue full");
        }
        return 0;
    }
    MessengerEventMessage message{};
    message.type = type;
    if (length != 0) {
        std::memcpy(message.data, data, length);
    }
    // A full queue here (another writer was faster) fails at once.
    const int sent = sendToEventQueue(&message, sizeof message.type + length, priority);
    if (sent == 0 && type == MESSENGER_MSG_EVENT) {
        MESSENGER_ReportLostEvent(data, length, "queue send failed");
    }
    return sent;
}

// Queues a command for the command thread and waits up to timeoutSeconds for room. Unlike events,
// commands travel as whole structures with their real length in a field. Type 0 is the single type
// accepted; the stop writes its wake message of type 1 to the queue directly.
int MESSENGER_Send2PosesoEventHandler(uint32_t type, const void *data, uint32_t length, uint32_t priority,
                                      uint32_t timeoutSeconds)
{
    if (type != 0 || length > MESSENGER_COMMAND_RECORD_SIZE || (length != 0 && data == nullptr)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad arguments: Max Len: %lu, Len: %lu ",
                   static_cast<unsigned long>(MESSENGER_COMMAND_RECORD_SIZE), static_cast<unsigned long>(length));
        return 0;
    }
    MessengerCommandMessage message{};
    message.type = type;
    if (length != 0) {
        std::memcpy(message.command, data, length);
    }
    message.length = static_cast<uint16_t>(length);
    struct timespec deadline {};
    // mq_timedsend takes an absolute time of the real-time clock, so the timeout is added to the
    // current time rather than passed as a duration.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutSeconds;
    if (mq_timedsend(commandQueue, reinterpret_cast<const char *>(&message), sizeof message, priority, &deadline) !=
        0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed mq_timedsend");
        return 0;
    }
    return 1;
}

namespace {

// Private to this program: created anew, empty, with no access for others.
bool openQueue(mqd_t &queue, const char *name, long depth, long size)
{
    queue = boardenv::recreateQueue(name, depth, size, 0);
    if (queue == static_cast<mqd_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "fail mq_open %d\n", errno);
        return false;
    }
    return true;
}

} // namespace

bool MESSENGER_OpenEventQueue()
{
    return openQueue(eventQueue, MESSENGER_EVENT_QUEUE, MESSENGER_EVENT_QUEUE_DEPTH, MESSENGER_EVENT_MESSAGE_SIZE);
}

bool MESSENGER_OpenCommandQueue()
{
    return openQueue(commandQueue, MESSENGER_COMMAND_QUEUE, MESSENGER_COMMAND_QUEUE_DEPTH,
                     MESSENGER_COMMAND_MESSAGE_SIZE);
}

// Opens the event queue, creates the timers and starts the event thread, in that order, since the
// thread uses the first two from its start. Returns 0, or -1 at the first step that fails.
int MESSENGER_InitPoseseHandler()
{
    if (!MESSENGER_OpenEventQueue()) {
        return -1;
    }
    // The timers exist before the thread that restarts them.
    if (!MESSENGER_CreateTimers()) {
        return -1;
    }
    if (pthread_create(&eventThread, nullptr, MESSENGER_event_handler, nullptr) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "failed to create event handler thread\n");
        return -1;
    }
    eventThreadRunning = true;
    return 0;
}

int MESSENGER_InitPosesoHandler()
{
    if (!MESSENGER_OpenCommandQueue()) {
        return -1;
    }
    if (pthread_create(&commandThread, nullptr, MESSENGER_poseso_event_handler, nullptr) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "failed to create poseso event handler thread\n");
        return -1;
    }
    commandThreadRunning = true;
    return 0;
}

namespace messenger_internal {
std::atomic<bool> stopping{false};
}

// Ends both threads, then releases what they used. With reportLost, the events left behind are
// written to the log one by one and counted.
void MESSENGER_StopHandlers(bool reportLost)
{
    messenger_internal::stopping = true;
    // Wake each reader with a message it skips; it sees the stop flag after it.
    if (eventThreadRunning) {
        const uint32_t wake = MESSENGER_MSG_TYPES;
        sendToEventQueue(&wake, sizeof wake, MESSENGER_PRIORITY_CONTROL + 1);
        pthread_join(eventThread, nullptr);
        eventThreadRunning = false;
    }
    if (reportLost) {
        // The queues are made anew at the next start: what they and the
        // fault state still hold is written as lost, never dropped unseen.
        size_t lost = 0;
        MessengerEventMessage message{};
        ssize_t n = 0;
        const struct timespec past {
        };
        // The event thread has been joined, so nobody else reads the queue. The deadline in the
        // past makes the receive fail once the queue is empty, which ends the loop. Pause and wake
        // messages carry another type and are not counted.
        while (eventQueue != static_cast<mqd_t>(-1) &&
               (n = mq_timedreceive(eventQueue, reinterpret_cast<char *>(&message), sizeof message, nullptr,
                                    &past)) >= 0) {
            if (message.type == MESSENGER_MSG_EVENT && static_cast<size_t>(n) > sizeof message.type) {
                MESSENGER_ReportLostEvent(message.data, static_cast<uint32_t>(n) - sizeof message.type, "stopped");
                ++lost;
            }
        }
        lost += MESSENGER_ReportGroupAsLost("stopped");
        lost += MESSENGER_ReportKeptAsLost("stopped");
        VTLLOG_EXT(lost != 0 ? VTLLOG_LEVEL_ERROR : VTLLOG_LEVEL_NOTABLE, "%zu events lost at the stop", lost);
    }
    if (commandThreadRunning) {
        MessengerCommandMessage wake{};
        wake.type = 1;
        mq_send(commandQueue, reinterpret_cast<const char *>(&wake), sizeof wake, 31);
        pthread_join(commandThread, nullptr);
        commandThreadRunning = false;
    }
    // After the event thread (which restarts them), before the queue closes
    // (which their expiries write).
    MESSENGER_DestroyTimers();
    // Closed last, after both threads are joined and the timers destroyed, so none of them can use
    // a closed descriptor.
    for (mqd_t *queue : {&eventQueue, &commandQueue}) {
        if (*queue != static_cast<mqd_t>(-1)) {
            mq_close(*queue);
            *queue = static_cast<mqd_t>(-1);
        }
    }
    // The flag is cleared again so that handlers started later in the same process do not stop at
    // once.
    messenger_internal::stopping = false;
}

mqd_t MESSENGER_eventQueue()
{
    return eventQueue;
}

mqd_t MESSENGER_commandQueue()
{
    return commandQueue;
}

// Must be called before the arm command is sent: a state that arrives while no partition is
// expected is ignored, so a quick answer would be missed. Clearing answered and reply keeps the
// result of an earlier command from ending this wait.
void MESSENGER_SecurityWaitBegin(uint32_t partition)
{
    std::lock_guard<std::mutex> lock(securityMutex);
    g_synchObjects.expectedPartition = partition;
    g_synchObjects.answered = false;
    g_synchObjects.reply = Sec_mqtt_output_msg{};
}

// Waits until the state of the expected partition has arrived and copies it out under the lock. On
// timeout it returns false and leaves reply untouched. MESSENGER_SecurityWaitEnd is still needed
// in both cases, as the partition stays expected.
bool MESSENGER_SecurityWaitFor(uint32_t timeoutMs, Sec_mqtt_output_msg &reply)
{
    std::unique_lock<std::mutex> lock(securityMutex);
    if (!board::waitUntil(securityCv, lock, board_waitDeadline(timeoutMs), [] { return g_synchObjects.answered; })) {
        return false;
    }
    reply = g_synchObjects.reply;
    return true;
}

void MESSENGER_SecurityWaitEnd()
{
    std::lock_guard<std::mutex> lock(securityMutex);
    g_synchObjects.expectedPartition = MESSENGER_NO_PARTITION;
    g_synchObjects.answered = false;
}

// Runs in the broker callback and wakes the waiting command when the partition matches. A second
// matching state before the waiter has the lock replaces the first, so the waiter sees the newest.
// Bytes beyond the structure are ignored.
void MESSENGER_HandleSecurityState(const uint8_t *data, uint32_t length)
{
    if (length < sizeof(Sec_mqtt_output_msg)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "State change of %u bytes dropped", static_cast<unsigned>(length));
        return;
    }
    Sec_mqtt_output_msg state{};
    std::memcpy(&state, data, sizeof state);
    std::lock_guard<std::mutex> lock(securityMutex);
    if (g_synchObjects.expectedPartition != MESSENGER_NO_PARTITION &&
        state.partition == g_synchObjects.expectedPartition) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Expected partition_id received: %u", static_cast<unsigned>(state.partition));
        g_synchObjects.reply = state;
        g_synchObjects.answered = true;
        securityCv.notify_all();
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Ignored - partition_id received: %u", static_cast<unsigned>(state.partition));
    }
}

// Finds the device index behind a TLB text: the device code at offset 13 gives the group, the
// three digits after the header give the number. "MC" with "005" becomes
// RFDETECTORS_GLOBAL_ID_OFFSET + 5.
int MESSENGER_TlbDevice(const char *text, size_t length)
{
    if (length < POSESE_HEADER_LENGTH + 3) {
        return -1;
    }
    const int offset = DevPosesoIdentificator2DevEntry(text + 13);
    if (offset < 0) {
        return -1;
    }
    uint32_t number = 0;
    if (!MESSENGER_ThreeDigits(text + POSESE_HEADER_LENGTH, number)) {
        return -1;
    }
    // For key fobs the digits name a user and not a device, so they are translated first. Zero
    // means the user has no key fob id.
    if (offset == KEYFOBS_GLOBAL_ID_OFFSET) {
        number = getUX3IdFromUser(number);
        if (number == 0) {
            return -2;
        }
    }
    const uint32_t id = static_cast<uint32_t>(offset) + number;
    // The sum is checked against the size of the device table, because both callers use it as an
    // index into that table.
    return id < DEVICES_SHMEM_RECORDS ? static_cast<int>(id) : -1;
}
