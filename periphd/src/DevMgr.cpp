/*
 * Starts periphd's device manager and moves messages between the broker, one message thread and
 * radiod. Broker messages are copied into a POSIX queue without waiting; the message thread takes
 * them off one at a time, checks their length and passes them to the handler. Messages for radiod
 * go the other way, straight into a second queue from the calling thread. Start-up opens the
 * queues, builds the device registry, resumes the work kept from the last run and then subscribes
 * to the topics. At a stop a flag and an empty wake-up record bring the message thread to rest
 * before delayed reports are settled.
 */
#include "DevMgr.h"

#include "DataUpload/DataUpload.h"
#include "inputs/Jy5LogsDownloader.h"
#include "DeviceLearn.h"
#include "ExtRFMsgHandler.h"
#include "KeptDetections.h"
#include "Supervision.h"
#include "boardenv.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "os_utils.h"
#include "program_frame.h"
#include "shmem.h"
#include "shmem_runtime.h"
#include "vtlmqttc.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mqueue.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

char MOD_NAME[MOD_NAME_SIZE] = "PERIPHD";

const shared_memory_s *DevMgr::m_shmem = nullptr;
DeviceDB *DevMgr::m_deviceDb = nullptr;
DevicesInfoHandler *DevMgr::m_devicesInfoHandler = nullptr;
std::atomic<uint32_t> DevMgr::m_deviceTypeToLearn{0};
std::atomic<uint8_t> DevMgr::m_learningModeUID{0};
// internalInit writes these same three values back under m_ipmMutex, so a change here has to be
// made there too.
S_Periphd_IpmLearnModeCmd DevMgr::m_ipmModeLearnigDevData = {14, 10, 0};
std::mutex DevMgr::m_ipmMutex;
// Starts at 0 and is posted once, at the end of a successful internalInit, after m_devMgrInitOk
// has been set. A start that fails returns without posting it.
sem_t DevMgr::m_semDevMgrInit;
std::atomic<bool> DevMgr::m_devMgrInitOk{false};
std::atomic<bool> DevMgr::m_rsuActive{false};
std::set<uint8_t> DevMgr::danalockIndexList;
std::timed_mutex DevMgr::danalockActionMutex;

namespace {

constexpr uint32_t kTopicIdToRadiod = TOPIC_RF_MANAGER;
constexpr uint32_t kMaxRadiodData = MDL_OVAR_MSG_SIZE;

// Both are -1 while no queue is open. They are set before the message thread is created, so that
// thread reads them without a lock.
mqd_t g_rfQueue = static_cast<mqd_t>(-1);
mqd_t g_devQueue = static_cast<mqd_t>(-1);
pthread_t g_messageThread;

// The receive buffer of the message thread, used by no other thread.
uint8_t g_receiveBuffer[DEV_MQTT_QUEUE_MESSAGE_SIZE];

// At a stop the message thread takes no record after the one it works on:
// a radio message would be answered while its events could no longer be
// published. What stays in "/DevMqttQ" waits there for the next start, and a
// device that heard no handshake sends again.
std::atomic<bool> g_messageThreadStarted{false};
std::atomic<bool> g_stopping{false};
std::mutex g_parkMutex;
std::condition_variable g_parkCv;
bool g_parked = false;
// Bounds the stop: when the record in work takes longer than this, beforeDisconnect logs it and
// goes on.
constexpr auto kParkWait = std::chrono::seconds(2);

// The message thread's resting place; it does not return. g_parked is set under the mutex, so
// beforeDisconnect either finds it already true or is woken by the notify. The thread stays alive
// instead of ending.
[[noreturn]] void parkMessageThread()
{
    {
        std::lock_guard<std::mutex> lock(g_parkMutex);
        g_parked = true;
    }
    g_parkCv.notify_all();
    for (;;) {
        // pause() returns after a signal handler has run, so the loop puts the thread back to
        // sleep.
        pause(); // the process ends around it
    }
}

// Called after a failed send: a current count equal to the maximum shows that the queue was full.
// It may change errno, so callers save or log theirs first.
void logQueueAttributes(mqd_t queue)
{
    struct mq_attr attributes {};
    if (mq_getattr(queue, &attributes) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "mq_getattr error : %s", strerror(errno));
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Maximum # of messages on queue:   %ld", attributes.mq_maxmsg);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Maximum message size:             %ld", attributes.mq_msgsize);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " # of messages currently in queue %ld", attributes.mq_curmsgs);
}

// Read anew for each send, so a changed test mode takes effect with the next message. Without
// shared memory the mode reads as 0.
uint32_t testModeWord()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area == nullptr ? 0 : area->noDBParameters._devMgrTestMode;
}

// A queue record as the dispatch takes it; false for one whose data length
// disagrees with the bytes received (broker records carry exactly the data,
// radiod's three spare bytes more).
bool decodeQueueRecord(const uint8_t *bytes, size_t size, program::Received &out)
{
    if (!program::decodeRecord(bytes, size, DEV_MQTT_QUEUE_NAME, out)) {
        return false;
    }
    // The subtraction is unsigned, so one comparison covers both directions. With 10 bytes of
    // data, a record of header + 13 leaves 3 and passes, and header + 14 leaves 4 and is refused.
    // Header + 9 would wrap to a huge number and is refused as well.
    return size - VTL_MQTTPAYLOAD_HEADER_SIZE - out.record.length <= 3;
}

} // namespace

// ---- Sending to radiod ------------------------------------------------------------

int PERIPHD_SendDirectlyToRadiodQueue(const char *sender, uint16_t command, const void *data, uint32_t length)
{
    // Returns 0 when the message was queued or a test mode held it back, 3 when the data is too
    // long and 2 when the queue did not take it. A caller therefore cannot tell a held-back
    // message from a sent one by the result.
    const uint32_t mode = testModeWord();
    if (mode == DEVMGR_TEST_MODE_SILENT || mode == DEVMGR_TEST_MODE_DUMP) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DEV_MGR is in test mode, the message was not sent to RADIOD");
        if (mode == DEVMGR_TEST_MODE_DUMP && data != nullptr) {
            VTLLOG_MEMSHOW(data, length);
        }
        return 0;
    }
    // Built in this call's own storage: any thread may send at any time.
    uint8_t record[VTL_MQTTPAYLOAD_HEADER_SIZE + kMaxRadiodData + 3] = {};
    if (sender != nullptr) {
        std::strncpy(reinterpret_cast<char *>(record), sender, MOD_NAME_SIZE);
    }
    // strncpy leaves no terminator when the sender fills the whole field, so the last byte is set
    // here.
    record[MOD_NAME_SIZE - 1] = '\0';
    // The header is laid out by hand: command at byte 8, topic id at 12, data length at 16, each
    // in the machine's own byte order. The command takes two bytes, so bytes 10 and 11 keep the
    // zero from the initialiser.
    std::memcpy(record + 8, &command, sizeof command);
    std::memcpy(record + 12, &kTopicIdToRadiod, sizeof kTopicIdToRadiod);
    uint32_t dataLength = 0;
    // Null data makes a record without data whatever length says: null with length 40 goes out
    // with a data length of 0. The size limit is checked before the copy because the record has a
    // fixed size on the stack.
    if (data != nullptr) {
        if (length > kMaxRadiodData) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "length is too big %u", length);
            return 3;
        }
        dataLength = length;
        if (dataLength != 0) {
            std::memcpy(record + VTL_MQTTPAYLOAD_HEADER_SIZE, data, dataLength);
        }
    }
    std::memcpy(record + 16, &dataLength, sizeof dataLength);
    struct timespec deadline {};
    // mq_timedsend takes an absolute time, so the deadline is worked out just before the call. A
    // queue that stays full until then fails the send, and the message is not tried again here.
    os_utils_calc_abstimeout(&deadline, 0, 10);
    const int rc = mq_timedsend(g_rfQueue, reinterpret_cast<const char *>(record), DEV_MQTT_QUEUE_SEND_SIZE(dataLength),
                                0, &deadline);
    if (rc == 0) {
        return 0;
    }
    // Saved first, since the logging calls may overwrite errno.
    const int error = errno;
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL,
               "Failed to send message to Rf manager direct message queue descriptor %d, rc = %d, errno %d [%s]\n",
               static_cast<int>(g_rfQueue), rc, error, strerror(error));
    logQueueAttributes(g_rfQueue);
    return 2;
}

// ---- Queues and the message thread ------------------------------------------------

int PERIPHD_DirectQueueToRadiodInit()
{
    // Opens both queues and then starts the message thread, in that order because the thread may
    // receive, and its work may send, as soon as it exists. After a failure both descriptors are
    // -1 again. The result is 0, 2 for a queue, or the thread creation's own code.
    g_rfQueue = boardenv::openQueue(RF_MQTT_QUEUE_NAME, O_WRONLY, RF_MQTT_QUEUE_MESSAGES, RF_MQTT_QUEUE_MESSAGE_SIZE);
    if (g_rfQueue == static_cast<mqd_t>(-1)) {
        const int error = errno;
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device Manager: Error Failed to open direct queue for rf errno %d, [%s]", error,
                   strerror(error));
        return 2;
    }
    // Opened for both directions: the message thread receives from it, while the broker callback
    // and the stop's wake-up send into it.
    g_devQueue = boardenv::openQueue(DEV_MQTT_QUEUE_NAME, O_RDWR, DEV_MQTT_QUEUE_MESSAGES, DEV_MQTT_QUEUE_MESSAGE_SIZE);
    if (g_devQueue == static_cast<mqd_t>(-1)) {
        const int error = errno;
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Device Manager: Error Failed to open direct queue for device manager errno %d, [%s]", error,
                   strerror(error));
        mq_close(g_rfQueue);
        g_rfQueue = static_cast<mqd_t>(-1);
        return 2;
    }
    const int rc = os_utils_create_thread(&g_messageThread, "msgArrived", message_arrived_thread, nullptr);
    // Tells beforeDisconnect whether there is a thread to wait for; without one it would sit out
    // the whole kParkWait.
    g_messageThreadStarted = rc == 0;
    if (rc != 0) {
        mq_close(g_rfQueue);
        mq_close(g_devQueue);
        g_rfQueue = static_cast<mqd_t>(-1);
        g_devQueue = static_cast<mqd_t>(-1);
    }
    return rc;
}

// Works each record to its end before the next receive, which is why one static buffer is enough.
// The stop flag is read on both sides of the receive: before it, for a stop that came while a
// record was in work, and after it, for one that came while the thread slept.
void *message_arrived_thread(void *)
{
    for (;;) {
        if (g_stopping) {
            parkMessageThread();
        }
        // The buffer has the message size the queue is opened with. mq_receive fails with EMSGSIZE
        // when the buffer is smaller than the queue's message size, and that failure ends the
        // process below.
        const ssize_t bytesRead =
            mq_receive(g_devQueue, reinterpret_cast<char *>(g_receiveBuffer), sizeof g_receiveBuffer, nullptr);
        if (g_stopping) {
            // This record has already left the queue and will not be there at the next start, so
            // it is logged. The empty wake-up record has length 0 and is passed over.
            if (bytesRead > 0) {
                DevMgr::logNotTakenAtStop(g_receiveBuffer, static_cast<size_t>(bytesRead));
            }
            parkMessageThread();
        }
        if (bytesRead > 0) {
            DevMgr::handleQueueRecord(g_receiveBuffer, static_cast<size_t>(bytesRead));
            continue;
        }
        if (bytesRead == 0) {
            continue; // no writer sends an empty record
        }
        if (errno == EINTR) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "mq_receive was interrupted");
            continue;
        }
        const int error = errno;
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "mq_receive failed bytesRead %d, errno %d [%s]\n", static_cast<int>(bytesRead),
                   error, strerror(error));
        // Ends the whole process, not just this thread: without its receive loop periphd would run
        // on and handle no messages.
        exit(1);
    }
    return nullptr;
}

// Runs on the message thread. The length is checked here, before the handler relies on it.
void DevMgr::handleQueueRecord(const uint8_t *bytes, size_t size)
{
    program::Received message{};
    if (!decodeQueueRecord(bytes, size, message)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Dropped a record of %zu bytes on %s: its data length disagrees", size,
                   DEV_MQTT_QUEUE_NAME);
        return;
    }
    mqttMessageHandler(message);
}

// Names a record that was received but will not be worked. It decodes for the log alone and does
// not call the handler.
void DevMgr::logNotTakenAtStop(const uint8_t *bytes, size_t size)
{
    program::Received message{};
    if (!decodeQueueRecord(bytes, size, message)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Record of %zu bytes not handled: periphd is stopping", size);
        return;
    }
    const vtl_payload_view &r = message.record;
    // The length is checked before the copy below, so the structure is filled entirely from the
    // record; a longer record is accepted and its rest ignored.
    if (r.topicId == TOPIC_DEVICE_MANAGER && r.command == PERIPHD_RF_MESSAGE && r.length >= sizeof(mdl_ovar_msg_type)) {
        mdl_ovar_msg_type radio;
        // Copied into a local because the data lies in a byte buffer that need not be aligned for
        // the structure.
        std::memcpy(&radio, r.data, sizeof radio);
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Radio message of device RF id %u (type %u, serial %08X) not answered: periphd is stopping",
                   static_cast<unsigned>(radio.rfId), static_cast<unsigned>(radio.deviceType),
                   static_cast<unsigned>(radio.serialNumber));
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Record not handled (periphd is stopping): topic id %u, command %u, sender %s",
               static_cast<unsigned>(r.topicId), static_cast<unsigned>(r.command), r.sender);
}

void DevMgr::beforeDisconnect()
{
    // Set before the wake-up is sent. The other way round, the thread could take the wake-up, see
    // no stop and go back to sleep in its receive.
    g_stopping = true;
    if (g_messageThreadStarted) {
        // An empty record ahead of the others wakes a thread asleep in its
        // receive; with a full queue it is not asleep. One left unread is
        // skipped at the next start.
        const struct timespec past {
        };
        // Priority 1 puts it ahead of the broker's records, which are sent with priority 0. The
        // deadline lies in the past, so a full queue fails at once instead of holding up the stop.
        mq_timedsend(g_devQueue, "", 0, 1, &past);
        std::unique_lock<std::mutex> lock(g_parkMutex);
        // The predicate also covers a thread that parked before this wait began, when its notify
        // met no waiter.
        if (!g_parkCv.wait_for(lock, kParkWait, [] { return g_parked; })) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The message thread still works on a record at the stop");
        }
    }
    // Comes after the wait: a parked message thread can no longer start new work while the delayed
    // reports are settled.
    Device::settleDelayedReportsAtStop();
}

// The broker callback that runPeriphd registers. It puts the raw record into the device queue and
// leaves decoding to the message thread, so a slow handler does not hold up the broker's side. The
// queue keeps its own copy of the bytes.
void DevMgr::mqttMessageArrived(const program::Received &message)
{
    // Never waits: a full queue fails at once and the message is dropped.
    struct timespec past {};
    const int rc = mq_timedsend(g_devQueue, reinterpret_cast<const char *>(message.bytes), message.size, 0, &past);
    if (rc == 0) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to send message to Device Manager mqtt message queue [%d, %s]\n", rc,
               strerror(errno));
    logQueueAttributes(g_devQueue);
}

// ---- The manager --------------------------------------------------------------------

DevMgr &DevMgr::getInstance()
{
    // Never destroyed: the message, upload and timer threads use its registry
    // until the process ends (the board's program ends without destructors;
    // a test or fuzz process runs them at its exit, while those threads run).
    static DevMgr *const instance = new DevMgr();
    return *instance;
}

DevMgr::DevMgr() : m_takingVideoTimer(std::make_unique<CTimer<DevMgr>>(this)) {}

DevMgr::~DevMgr()
{
    delete m_deviceDb;
    m_deviceDb = nullptr;
    delete m_devicesInfoHandler;
    m_devicesInfoHandler = nullptr;
    sem_destroy(&m_semDevMgrInit);
    if (m_takingVideoTimer) {
        m_takingVideoTimer->Stop();
    }
}

// Brings the manager up step by step and returns 0, or -1 at the first required step that fails.
// Steps already done are not undone then, and runPeriphd hands the code back to its caller. The
// order matters: the registry has to exist before the steps that use it, and the ready flag and
// semaphore come last.
int DevMgr::internalInit()
{
    m_devMgrInitOk = false;
    if (sem_init(&m_semDevMgrInit, 0, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Error with sem_init() : %s", strerror(errno));
    }
    m_shmem = vtldb_getSharedMemory();
    m_learningModeUID = 0;
    {
        std::lock_guard<std::mutex> lock(m_ipmMutex);
        m_ipmModeLearnigDevData = S_Periphd_IpmLearnModeCmd{14, 10, 0};
    }

    if (PERIPHD_DirectQueueToRadiodInit() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device Manager: Error  PERIPHD_DirectQueueToRadiodInit fail");
        return -1;
    }
    if (deviceLearnThread_init() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "deviceLearnThread_init fail");
        return -1;
    }
    if (DataUpload::getInstance()->dataUploadThread_init() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "dataUploadThread_init fail");
        return -1;
    }
    if (RtspUpload::getInstance()->OfflineRtspUpload_init() < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "OfflineRtspUpload_init fail");
        return -1;
    }
    // For product codename 1 the downloader is not initialised at all, as the left side of the &&
    // already decides.
    if (getProductCodename() != 1 && Jy5LogsDownloader::getInstance()->initialize() != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Jy5LogsDownloader initialize fail");
        return -1;
    }
    {
        // The message thread is already running by now, so the registry is created and filled
        // under its lock.
        RegistryLock lock = lockRegistry();
        m_deviceDb = new DeviceDB();
        m_deviceDb->addAllLearnedDevicesFromSmToDeviceDB();
    }
    // The registry lock has been let go here, so it is not held across these messages; it is taken
    // again for the control panel.
    setInitConfiguration();
    const uint8_t decision[PERIPHD_VIRTUAL_MSG_DECISION_SIZE] = {1, 0, 0, 0, 0, 0, 0, 0};
    virtualBeaconDecision(decision, sizeof decision);
    {
        RegistryLock lock = lockRegistry();
        m_deviceDb->addControlPanelToDeviceDB();
    }
    setTiltSensitivity();
    InactivityService::getInstance()->serviceInit();
    // Keeps to this place because it is given the registry pointer, which is null until the block
    // above has run.
    m_devicesInfoHandler = new DevicesInfoHandler(m_deviceDb);
    m_triggers = std::make_unique<Triggers<DevMgr>>(this);
    deleteVidErasedCameras();
    deleteRsuFiles();
    // Needs the filled registry: a kept record whose device is not found is forgotten, so running
    // this before the learned devices are added would throw the kept work away.
    resumeKeptDetections();
    // Set before the semaphore is posted, so a thread released by the post finds the flag true.
    m_devMgrInitOk = true;
    sirenInitServiceMode();
    if (sem_post(&m_semDevMgrInit) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Error with sem_post() : %s", strerror(errno));
    }
    return 0;
}

#ifdef PERIPHD_TEST_HOOKS
namespace {
// Test builds only: with PERIPHD_TEST_END_AT_RESUME set, periphd ends
// (SIGABRT) when it begins to resume a kept record, as a record whose work
// crashes it would.
void endAtResumeForTests()
{
    // The environment is read at the first call and remembered; an empty value counts as not set.
    static const char *const end = std::getenv("PERIPHD_TEST_END_AT_RESUME");
    if (end != nullptr && end[0] != '\0') {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Test hook: periphd ends while it resumes a kept record");
        // abort() runs no destructors, so the record the caller has just adopted is left as a
        // crash would leave it.
        std::abort();
    }
}
} // namespace
#endif

// Finishes what the last run had begun. A kept message has its events worked by the device's
// handler, and a kept report is taken up again by Device. The registry lock is held over the whole
// loop, so a device found for a record stays valid while it is worked.
void DevMgr::resumeKeptDetections()
{
    const std::vector<kept::Found> found = kept::found();
    if (found.empty()) {
        return;
    }
    RegistryLock lock = lockRegistry();
    for (const kept::Found &f : found) {
        // What is built of it tells when it was taken, not when it resumed.
        const msgkit::TakingTime taking(f.takenAtMs);
        // The registry's key is the global id.
        Device *device = m_deviceDb->getDeviceByEntry(f.globalId, 0);
        // The record is forgotten, otherwise it would turn up again at the next start. The
        // remaining records are still worked.
        if (device == nullptr || device->getHandler() == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Lost what periphd kept of device glob %d when it ended: no such device",
                       f.globalId);
            kept::forget(f);
            continue;
        }
        // Counted as begun until it is released: a resume that ends periphd
        // at two starts is set aside at the third.
        KeptRecord record = kept::adopt(f);
#ifdef PERIPHD_TEST_HOOKS
        endAtResumeForTests();
#endif
        if (f.isMessage) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       "Working %zu events of device glob %d (RF id %d, type 0x%02X) answered before periphd ended",
                       f.events.size(), f.globalId, device->getRfId(), device->getDeviceType());
            // The found records are const, while the handler is given a pointer to a message of
            // its own.
            mdl_ovar_msg_type message = f.message;
            device->getHandler()->workEvents(f.events, &message, device, record);
        } else {
            // The record is handed on by move, so nothing after this call may use it in this pass.
            Device::resumeKeptReport(device, f.partition, static_cast<DeviceDetectionSrtSrfPoseseType_t>(f.kind),
                                     f.waitsForEntryDelay, std::move(record));
        }
    }
}

// Publishes two records of two 32-bit words each, {16, 0} and then {8, 0}. A failed one is logged,
// and neither the other nor the start-up depends on it.
void DevMgr::setInitConfiguration()
{
    for (uint32_t request : {16u, 8u}) {
        const uint32_t record[2] = {request, 0};
        const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof record, MOD_NAME,
                                               PERIPHD_CONFIGURATION_ALL, TOPIC_DEVICE_MANAGER, record);
        if (rc != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Configuration request %u was not published: %s", request,
                       vtl_getErrorString(static_cast<uint32_t>(rc)));
        }
    }
}

// Byte 5 of the seven carries the panel's setting. Without shared memory it stays 0 and the
// message is still sent. m_shmem has to be set first, which internalInit does near its beginning.
void DevMgr::setTiltSensitivity()
{
    uint8_t record[7] = {16, 202, 0, 0, 0, 0, 0};
    if (m_shmem != nullptr) {
        record[5] = m_shmem->panelParameters.panel_config_tiltTamperSensitivity;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TAMPER dst : %d ", record[0]);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TAMPER opcode : %d ", record[1]);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "msg->pExtPl[0] : %d ", record[5]);
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MDL), sizeof record, MOD_NAME, 0, TOPIC_MDL, record);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SetTiltSensitivity Couldn't publish message. Error is: %s",
                   vtl_getErrorString(static_cast<uint32_t>(rc)));
    }
}

// ---- Process entry ---------------------------------------------------------------------

const char *periphdErrorText(int code)
{
    // The range is checked on the signed value, before the cast: -1 would otherwise become
    // 4294967295 and be passed on as an error number.
    return code < 0 || code >= VTL_ERROR_COUNT ? "out of range" : vtl_getErrorString(static_cast<uint32_t>(code));
}

namespace {

// The main thread's whole run. Any result other than 0 from the start, the initialisation or a
// subscription ends it with that code.
int runPeriphd(int argc, char **argv)
{
    const std::vector<uint32_t> topics = {TOPIC_DEVICE_MANAGER, TOPIC_MULTICAST_SECURITY_UPDATE_STATE,
                                          TOPIC_CCMBROADCAST, TOPIC_ALL, TOPIC_MULTICAST_SIRENS_TOPIC};
    program::StartUp startUp;
    // Set before program::start, which takes the callback and the stop hook along with the other
    // settings.
    startUp.brokerCallback = program::brokerCallback<DevMgr::mqttMessageArrived>;
    startUp.sharedRecord = true;
    startUp.beforeDisconnect = DevMgr::beforeDisconnect;
    const int rc = program::start(argc, argv, startUp, MOD_NAME);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%s Initialization problem - Exit: [%s(%d)]\n", MOD_NAME, periphdErrorText(rc),
                   rc);
        return rc;
    }
    const int init = DevMgr::getInstance().internalInit();
    if (init != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: Init fail\n");
        return init;
    }
    // Subscribing waits until internalInit has succeeded, so messages that come through these
    // subscriptions find the queue open and the registry built. The first topic that fails ends
    // the start.
    for (uint32_t topic : topics) {
        const int sub = vtlmqttc_topicSubscribe(vtl_getTopicName(topic));
        if (sub != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Can't subscribe on constant %s topic :(%d) %s", vtl_getTopicName(topic),
                       sub, periphdErrorText(sub));
            return sub;
        }
    }
    // Reported once all the topics are subscribed. The notice that follows carries no data, and if
    // it cannot be published that is logged and periphd runs on.
    program::ready();
    const int published = vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_ALL), 0, MOD_NAME, 5, TOPIC_ALL, nullptr);
    if (published != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The start-up notice was not published: %s", periphdErrorText(published));
    }
    // Everything else happens in the other threads.
    program::runUntilStop(nullptr);
}

} // namespace

// Turns a standard exception from the main thread into a log line and exit code 1. An exception in
// another thread does not arrive here.
int periphd_main(int argc, char **argv)
{
    try {
        return runPeriphd(argc, argv);
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Exception in periphd: %s", e.what());
        return 1;
    }
}
