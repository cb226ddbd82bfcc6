// The two command queues of radiod and their threads.
#include "MqttMessageProcessor.h"

#include "OvarParser/OvarParser.h"
#include "RadioManager/RadioManager.h"
#include "RadioManager/RadioOperations.h"
#include "RsuManager/RsuManager.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "logging_vtl.h"
#include "os_utils.h"
#include "radiod_vtl.h"
#include "rf_mdl.h"
#include "rf_mdl_vtl.h"
#include "vtlmqttc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Written by the starts and the close; sent to from the broker's thread.
std::atomic<mqd_t> g_commandQueue{static_cast<mqd_t>(-1)};
// Filled by deferRecord on the command thread and drained by the outgoing thread. A value of -1
// means closed: a send to it fails and is logged.
std::atomic<mqd_t> g_outgoingQueue{static_cast<mqd_t>(-1)};

// Queues the whole raw record rather than the decoded message, so the outgoing thread can decode
// it again just as the command thread did.
void deferRecord(const program::Received &message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "sending cmd type %u to outgoing commands queue\r\n", message.record.command);
    // Priority 0 throughout keeps deferred records in the order they came. When the outgoing queue
    // is full, the command thread waits here for room, so a slow transmission can hold up later
    // commands. A failed send is logged and the record is lost.
    if (mq_send(g_outgoingQueue, reinterpret_cast<const char *>(message.bytes), RF_MQTT_QUEUE_MESSAGE_SIZE, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to send message %s", strerror(errno));
    }
}

// Runs on either thread: on the command thread for urgent commands and audio, on the outgoing
// thread for deferred records. Both tables demand at least MDL_OVAR_MSG_SIZE data bytes before it
// is reached.
void transmitNow(const program::Received &message)
{
    mdl_ovar_msg_type record;
    std::memcpy(&record, message.record.data, sizeof record);
    OvarParser_BuildAndSendCmdMessageToRf(&record);
}

// Data messages and non-urgent commands wait their turn on the outgoing
// thread; urgent commands and audio go to the chip at once.
void onSendRfMessage(const program::Received &message)
{
    // The two deciding bytes are read in place by their offsets; the full copy into a record is
    // left to transmitNow.
    const uint8_t type = message.record.data[offsetof(mdl_ovar_msg_type, msgType)];
    const uint8_t urgent = message.record.data[offsetof(mdl_ovar_msg_type, isUrgent)];
    // A data message is deferred whatever its urgent byte says; a command only when that byte is
    // 0. A command with isUrgent 1 therefore overtakes everything still waiting on the outgoing
    // queue.
    if (type == RF_MSG_TYPE_DATA || (type == RF_MSG_TYPE_CMD && urgent == 0)) {
        deferRecord(message);
        return;
    }
    transmitNow(message);
}

// Drops all that waits on the outgoing queue, which includes deferred session configurations, time
// slots and encryption requests, not just radio messages. A record the outgoing thread has already
// taken still goes out.
void onClearRfMessagesQueue(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "RADIOD_MQTT_API_CMD_TYPE_CLEAR_RF_MESSAGES_QUEUE");
    os_utils_clear_queue(g_outgoingQueue);
}

// Copies the request out of the data bytes, which need not be aligned for the struct. The rows
// that lead here require RADIOD_GTS_REQUEST_SIZE data bytes at least.
S_Radiod_GtsRequest gtsOf(const program::Received &m)
{
    S_Radiod_GtsRequest r{};
    std::memcpy(&r, m.record.data, sizeof r);
    return r;
}

// Use the pointer only while the handler runs: the message is a local of the HandleRecord
// functions, and the reader clears its buffer before the next record.
const uint8_t *data(const program::Received &m)
{
    return m.record.data;
}

void onTestModeRequest(const program::Received &m)
{
    RadioManager_HandleTestModeRequest(data(m), m.record.length);
}
void onTestModeSetObject(const program::Received &m)
{
    RadioManager_HandleTestModeSetObject(data(m), m.record.length);
}
void onTestModeGetObject(const program::Received &m)
{
    RadioManager_HandleTestModeGetObject(data(m), m.record.length);
}
// Outgoing thread only: the command table defers this request, and the outgoing table runs it
// here.
void onGtsNow(const program::Received &m)
{
    RadioManager_HandleRfDataSessionConfigMsg(gtsOf(m));
}
void onExtendedGtsNow(const program::Received &m)
{
    RadioManager_HandleRfExtendedGts(gtsOf(m));
}
void onEncryptionNow(const program::Received &m)
{
    RadioManager_HandleEstablishEncryption(data(m));
}
// Audio time slots go to the chip at once; the others wait their turn.
void onExtendedGts(const program::Received &m)
{
    // The kind is looked at before any queueing, so an audio slot is handled on the command thread
    // and can pass deferred records that came earlier.
    if (gtsOf(m).actionKind == RF_ACTION_KIND_AUDIO) {
        onExtendedGtsNow(m);
    } else {
        deferRecord(m);
    }
}
void onGetVersion(const program::Received &m)
{
    RadioManager_HandleGetVersionFromCC1352Req(data(m), m.record.length);
}
void onUpdateImage(const program::Received &m)
{
    RadioManager_HandleUpdateImageInCC1352Req(data(m), m.record.length);
}
void onStartBootloader(const program::Received &m)
{
    RadioManager_HandleSetStartRsuBootloaderReq(data(m), m.record.length);
}
void onRebootModule(const program::Received &m)
{
    RadioManager_HandleRebootRfModuleReq(data(m), m.record.length);
}
void onRsuStatus(const program::Received &m)
{
    RadioManager_HandleGetRsuExecStatusReq(data(m), m.record.length);
}
void onCarrierWave(const program::Received &m)
{
    RadioManager_HandleCarrierWaveReq(data(m));
}
void onSetTxPower(const program::Received &m)
{
    // The data byte is taken as signed, so a negative power can be asked for: 0xF6 becomes -10.
    RadioManager_HandleSetTxPowerReq(static_cast<int8_t>(data(m)[0]));
}
void onGetTxPower(const program::Received &)
{
    RadioManager_HandleGetTxPowerReq();
}
void onPendingAddresses(const program::Received &m)
{
    RadioManager_HandleSetListPendingAddress(data(m));
}
void onReload(const program::Received &)
{
    RadioManager_HandleReloadConfigurationFromDbReq();
}
void onOffsetRatio(const program::Received &)
{
    RadioManager_UARTPrintOffsetRatioFromCC();
}
void onSigfoxParams(const program::Received &m)
{
    // The outcome is squeezed to one byte, 1 for any nonzero result and 0 otherwise, and is
    // published either way, so the sigfox manager hears of a failure too.
    const uint8_t ok = RadioManager_HandleSigfoxUpdateParams(data(m), 0) != 0 ? 1 : 0;
    if (vtlmqttc_messagePublish("Process/SIGFOX_MANAGER_TOPIC", 1, RADIOD_MODULE_NAME, 1, TOPIC_SIGFOX_MANAGER_TOPIC,
                                &ok) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: vtlmqttc_messagePublish failure\r\n");
    }
}
void onSigfoxMessage(const program::Received &m)
{
    RadioManager_HandleSigfoxMsg(data(m), m.record.length & 0xFFu);
}
void onSigfoxParamsAndMessage(const program::Received &m)
{
    // The result is not looked at and nothing is published, unlike onSigfoxParams; the message
    // part is handed on in either case.
    RadioManager_HandleSigfoxUpdateParams(data(m), 0);
    // The message follows the parameters directly. Its length comes from byte 12 of the message
    // part itself, not from the record's length.
    RadioManager_HandleSigfoxMsg(data(m) + RADIOD_SIGFOX_PARAMS_SIZE, data(m)[RADIOD_SIGFOX_PARAMS_SIZE + 12]);
}
void onSigfoxCwOn(const program::Received &m)
{
    RadioManager_HandleSigfoxCw(data(m), 1);
}
void onSigfoxCwOff(const program::Received &m)
{
    RadioManager_HandleSigfoxCw(data(m), 0);
}
void onSigfoxTestMode(const program::Received &m)
{
    RadioManager_HandleSigfoxTestMode(static_cast<char>(data(m)[0]));
}
void onBackgroundRssi(const program::Received &)
{
    RadioManager_HandlePg90GetBackgroundRssi();
}
void onExternalFlash(const program::Received &)
{
    // The flash test runs between two resets: the first leaves the chip with its radio closed, the
    // second waits until the radio is open again. A failed first reset is only logged, so the test
    // and the second reset still happen. The command thread serves nothing else meanwhile.
    if (resetSlaveAndDisableRfOpen(3, 3000) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to reset CC1352\n");
    }
    RadioManager_HandlePg90TestExternalFlash();
    if (resetSlaveAndWaitForRfOpen(1, 3, 3, 3000) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to reset CC1352\n");
    }
}
void onRadioMode(const program::Received &m)
{
    RadioManager_HandleSetRadioMode(data(m)[0]);
}
void onSigfoxLibVersion(const program::Received &)
{
    RadioManager_HandlePg90GetSigfoxLibVersion();
}
void onLedsConfigure(const program::Received &m)
{
    RadioManager_HandleLedsConfigure(data(m));
}
void onStartPerTest(const program::Received &m)
{
    // Copied because the data bytes may be unaligned, and read in the host's byte order: on a
    // little-endian board the bytes 10 27 00 00 (hex) give 10000.
    uint32_t expected = 0;
    std::memcpy(&expected, data(m), sizeof expected);
    RadioManager_StartPERTest(expected);
}
void onPrintPerTest(const program::Received &)
{
    RadioManager_PrintPERTestCounter(RadioManager_PERExpected(), RadioManager_PERReceived());
}
void onWatchdogKeepAlive(const program::Received &)
{
    RadioManager_WatchdogKeepAlive();
}
void onWatchdogLonger(const program::Received &)
{
    RadioManager_WatchdogSetLongerInterval();
}
void onShutdown(const program::Received &)
{
    RadioManager_HandleSetShutdown();
}
void onCcGpio(const program::Received &m)
{
    RadioManager_SetCcGpio(data(m)[0], data(m)[1]);
}
void onBeaconFilter(const program::Received &m)
{
    // Any nonzero byte asks for the beacons to be disabled, 0 for them to be enabled.
    const int disable = data(m)[0] != 0 ? 1 : 0;
    // Nonzero means success here, the reverse of the calls in this file that return 0 when they
    // succeed.
    if (RadioManager_PeriodicBeaconFilter(disable) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Panel beacons are %s", disable ? "disabled" : "enabled");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to %s panel beacons", disable ? "disable" : "enable");
    }
}
// The periodic carrier goes on until the program ends: it runs on a thread
// of its own, so the command thread keeps serving (the watchdog keep-alive
// above all).
void onPeriodicCarrier(const program::Received &m)
{
    // The row for this command accepts any length from 0 up, so the buffer starts zeroed and the
    // copy is capped at its size: 2 data bytes fill the first two and leave the rest 0, and
    // surplus data is ignored.
    uint8_t bytes[RADIOD_SIGFOX_CW_SIZE] = {};
    std::memcpy(bytes, data(m), std::min<uint32_t>(m.record.length, sizeof bytes));
    RadioManager_StartPeriodicCarrier(bytes);
}
void onVirtualBeacon(const program::Received &m)
{
    RadioManager_HandleVirtualBeaconCtrl(data(m)[0]);
}
void onJammingLogs(const program::Received &m)
{
    RadioManager_HandleJammingLogs(data(m)[0]);
}

void onUnexpectedCommand(const program::Received &message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received Unexpected cmd_type, from [%s], for topic [%s], cmd_type [%d]\r\n",
               message.record.sender, vtl_getTopicName(message.record.topicId), message.record.command);
}

// Shared by both tables. The record is dropped without an answer to its sender.
void onWrongLength(const program::Received &message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "cmd_type [%d] from [%s] with %u data bytes dropped", message.record.command,
               message.record.sender, message.record.length);
}

void onUnknownOutgoing(const program::Received &message)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received unknown MQTT cmd type %u\r\n", message.record.command);
}

// The most data a queue record can hold; as a row's maximum it sets no limit of its own.
constexpr uint32_t kAny = RF_MQTT_QUEUE_DATA_MAX;
// Each row gives a command, its least and greatest data length, and its handler. The handlers read
// fixed offsets without checking the length, so a row's minimum must cover all that its handler
// reads: onCcGpio, for one, reads bytes 0 and 1. A command that is given deferRecord, directly or
// through its handler, also needs a row in kOutgoingRows that does the work.
const program::CommandRow kCommandRows[] = {
    {RADIOD_MQTT_API_CMD_TYPE_SEND_RF_MSG, MDL_OVAR_MSG_SIZE, kAny, onSendRfMessage},
    {RADIOD_MQTT_API_CMD_TYPE_TEST_MODE_REQUEST, 1, RADIOD_TEST_REQUEST_MAX, onTestModeRequest},
    {RADIOD_MQTT_API_CMD_TYPE_TEST_MODE_SET_OBJECT, RADIOD_TEST_OBJECT_HEADER_SIZE, RADIOD_TEST_REQUEST_MAX,
     onTestModeSetObject},
    {RADIOD_MQTT_API_CMD_TYPE_TEST_MODE_GET_OBJECT, RADIOD_TEST_OBJECT_HEADER_SIZE, RADIOD_TEST_REQUEST_MAX,
     onTestModeGetObject},
    {RADIOD_MQTT_API_CMD_TYPE_RF_DATA_SESSION_CONFIG, RADIOD_GTS_REQUEST_SIZE, kAny, deferRecord},
    {RADIOD_MQTT_API_CMD_TYPE_RF_EXTENDED_GTS, RADIOD_GTS_REQUEST_SIZE, kAny, onExtendedGts},
    {RADIOD_MQTT_API_CMD_TYPE_ESTABLISH_ENCRYPTION, RADIOD_ENCRYPTION_REQUEST_SIZE, kAny, deferRecord},
    {RADIOD_MQTT_API_CMD_TYPE_CLEAR_RF_MESSAGES_QUEUE, 0, kAny, onClearRfMessagesQueue},
    {RADIOD_MQTT_API_CMD_TYPE_GET_VERSION_FROM_CC1352, RADIOD_REPLY_REQUEST_SIZE, kAny, onGetVersion},
    {RADIOD_MQTT_API_CMD_TYPE_UPDATE_IMAGE_IN_CC1352, RADIOD_REPLY_REQUEST_SIZE, kAny, onUpdateImage},
    {RADIOD_MQTT_API_CMD_TYPE_SET_START_RSU_BOOTLOADER, RADIOD_REPLY_REQUEST_SIZE, kAny, onStartBootloader},
    {RADIOD_MQTT_API_CMD_TYPE_REBOOT_RF_MODULE, RADIOD_REPLY_REQUEST_SIZE, kAny, onRebootModule},
    {RADIOD_MQTT_API_CMD_TYPE_GET_RSU_EXEC_STATUS, RADIOD_REPLY_REQUEST_SIZE, kAny, onRsuStatus},
    {RADIOD_MQTT_API_CMD_TYPE_CARRIER_WAVE, 2, kAny, onCarrierWave},
    {RADIOD_MQTT_API_CMD_TYPE_SET_TX_POWER, 1, kAny, onSetTxPower},
    {RADIOD_MQTT_API_CMD_TYPE_GET_TX_POWER, 0, kAny, onGetTxPower},
    {RADIOD_MQTT_API_CMD_TYPE_SET_LIST_PENDING_ADDRESS, RADIOD_PENDING_LIST_SIZE, kAny, onPendingAddresses},
    {RADIOD_MQTT_API_CMD_TYPE_RELOAD_CONFIGURATION_FROM_DB, 0, kAny, onReload},
    {RADIOD_MQTT_API_CMD_TYPE_PRINT_OFFSET_RATIO, 0, kAny, onOffsetRatio},
    {RADIOD_MQTT_API_CMD_TYPE_SIGFOX_UPDATE_PARAMS, RADIOD_SIGFOX_PARAMS_SIZE, kAny, onSigfoxParams},
    {RADIOD_MQTT_API_CMD_TYPE_SIGFOX_MSG, 0, kAny, onSigfoxMessage},
    {RADIOD_MQTT_API_CMD_TYPE_SIGFOX_PARAMS_AND_MSG, RADIOD_SIGFOX_PARAMS_AND_MSG_SIZE, kAny, onSigfoxParamsAndMessage},
    {RADIOD_MQTT_API_CMD_TYPE_SIGFOX_CW_ON, RADIOD_SIGFOX_CW_SIZE, kAny, onSigfoxCwOn},
    {RADIOD_MQTT_API_CMD_TYPE_SIGFOX_CW_OFF, RADIOD_SIGFOX_CW_SIZE, kAny, onSigfoxCwOff},
    {RADIOD_MQTT_API_CMD_TYPE_SIGFOX_TEST_MODE, 1, kAny, onSigfoxTestMode},
    {RADIOD_MQTT_API_CMD_TYPE_GET_BACKGROUND_RSSI, 0, kAny, onBackgroundRssi},
    {RADIOD_MQTT_API_CMD_TYPE_TEST_EXTERNAL_FLASH, 0, kAny, onExternalFlash},
    {RADIOD_MQTT_API_CMD_TYPE_SET_RADIO_MODE, 1, kAny, onRadioMode},
    {RADIOD_MQTT_API_CMD_TYPE_GET_SIGFOX_LIB_VERSION, 0, kAny, onSigfoxLibVersion},
    {RADIOD_MQTT_API_CMD_TYPE_LEDS_CONFIGURE, RADIOD_LEDS_CONFIGURE_SIZE, kAny, onLedsConfigure},
    {RADIOD_MQTT_API_CMD_TYPE_START_PER_TEST, 4, kAny, onStartPerTest},
    {RADIOD_MQTT_API_CMD_TYPE_PRINT_PER_TEST_COUNTER, 0, kAny, onPrintPerTest},
    {RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE, 0, kAny, onWatchdogKeepAlive},
    {RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_SET_LONGER_INTERVAL, 0, kAny, onWatchdogLonger},
    {RADIOD_MQTT_API_CMD_TYPE_SET_SHUTDOWN, 0, kAny, onShutdown},
    {RADIOD_MQTT_API_CMD_TYPE_SET_CC_GPIO, RADIOD_SET_CC_GPIO_SIZE, kAny, onCcGpio},
    {RADIOD_MQTT_API_CMD_TYPE_PERIODIC_BEACON_FILTER, 1, kAny, onBeaconFilter},
    {RADIOD_MQTT_API_CMD_TYPE_RF_CW_PERIODIC_ON_OFF, 0, kAny, onPeriodicCarrier},
    {RADIOD_MQTT_API_CMD_TYPE_VIRTUAL_BEACON_CTRL, 1, kAny, onVirtualBeacon},
    {RADIOD_MQTT_API_CMD_TYPE_CONTROL_JAMMING_LOGS, 1, kAny, onJammingLogs},
};
const program::CommandTable kCommandTable =
    program::commandTable("/RfMqttQ", kCommandRows, onUnexpectedCommand, onWrongLength);

// The second half of the deferred commands: these are the codes that deferRecord can put on the
// outgoing queue. The handlers here must do the work themselves. With onSendRfMessage or
// onExtendedGts in place of transmitNow or onExtendedGtsNow, a record would be deferred again and
// circle through the queue without end.
const program::CommandRow kOutgoingRows[] = {
    {RADIOD_MQTT_API_CMD_TYPE_SEND_RF_MSG, MDL_OVAR_MSG_SIZE, kAny, transmitNow},
    {RADIOD_MQTT_API_CMD_TYPE_RF_DATA_SESSION_CONFIG, RADIOD_GTS_REQUEST_SIZE, kAny, onGtsNow},
    {RADIOD_MQTT_API_CMD_TYPE_RF_EXTENDED_GTS, RADIOD_GTS_REQUEST_SIZE, kAny, onExtendedGtsNow},
    {RADIOD_MQTT_API_CMD_TYPE_ESTABLISH_ENCRYPTION, RADIOD_ENCRYPTION_REQUEST_SIZE, kAny, onEncryptionNow},
};
const program::CommandTable kOutgoingTable =
    program::commandTable(RF_OUT_CMD_QUEUE_NAME, kOutgoingRows, onUnknownOutgoing, onWrongLength);

// A record from a queue as the command tables take it; false for a record
// whose length exceeds the queue's record.
bool decodeRecord(const uint8_t *record, const char *queueName, program::Received &out)
{
    return program::decodeRecord(record, RF_MQTT_QUEUE_MESSAGE_SIZE, queueName, out);
}

// A queue's reader thread and the event that ends it
// (MqttMessageProcessor_Close).
struct Reader {
    const char *name;
    // The thread's entry point, which hands this same reader to readRecords.
    void *(*body)(void *);
    void (*handle)(const uint8_t *record);
    // A copy of the descriptor, not owned: closeQueue closes it, after the thread has ended.
    mqd_t queue = static_cast<mqd_t>(-1);
    // An event descriptor owned by the reader, made by startReader and closed by stopReader; -1
    // when there is none.
    int stop = -1;
    pthread_t thread{};
    // True from the thread's creation until it is joined, so stopReader knows whether there is a
    // thread to wait for.
    bool runs = false;
};

// Declared ahead because the readers below name their thread functions, while those functions in
// turn use the readers.
void *MqttRxThread(void *);
void *HandleOutgoingCmdMsgsThread(void *);

Reader g_commandReader{"IntMsgRxThread", MqttRxThread, MqttMessageProcessor_HandleRecord};
Reader g_outgoingReader{"IntOutCmdMsgsThread", HandleOutgoingCmdMsgsThread, MqttMessageProcessor_HandleOutgoingRecord};

// The wait belongs to the receive: a failure of either is the receive's.
[[noreturn]] void receiveFailed(ssize_t bytesRead)
{
    VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "mq_receive failed bytesRead %d, errno %d [%s]\n", static_cast<int>(bytesRead),
               errno, strerror(errno));
    // Ends the whole program, not just the thread; otherwise radiod would go on running with
    // nobody taking records from this queue.
    exit(1);
}

// The next record of the reader's queue; false once the reader is to stop.
bool receive(const Reader &reader, uint8_t *record)
{
    // A queue descriptor is a file descriptor: the record and the stop are
    // waited for together.
    struct pollfd waits[2] = {{reader.queue, POLLIN, 0}, {reader.stop, POLLIN, 0}};
    for (;;) {
        waits[0].revents = waits[1].revents = 0;
        // No time limit: a thread with an empty queue sleeps here until a record comes or
        // stopReader writes the stop event.
        const int ready = poll(waits, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "mq_receive was interrupted");
                continue;
            }
            receiveFailed(ready);
        }
        // Looked at before the queue, so a stop wins over waiting records. Those stay on the
        // queue, and openCommandQueue clears them at the next start.
        if (waits[1].revents != 0) {
            return false;
        }
        if (waits[0].revents == 0) {
            continue;
        }
        // The number of bytes received is not passed on, so the buffer is cleared each time: after
        // a short record the handler finds zeros, not the tail of the previous one.
        std::memset(record, 0, RF_MQTT_QUEUE_MESSAGE_SIZE);
        // Taken without waiting: a time already past, as the descriptor's
        // writers keep it blocking.
        const struct timespec past {};
        const ssize_t bytesRead =
            mq_timedreceive(reader.queue, reinterpret_cast<char *>(record), RF_MQTT_QUEUE_MESSAGE_SIZE, nullptr, &past);
        if (bytesRead >= 0) {
            return true;
        }
        // ETIMEDOUT means the record was gone by the time it was to be taken, for instance because
        // onClearRfMessagesQueue emptied the outgoing queue after the poll. The loop then goes
        // back to waiting, where a stop is noticed too; a blocking receive would miss it.
        if (errno == EINTR) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "mq_receive was interrupted");
        } else if (errno != ETIMEDOUT) {
            receiveFailed(bytesRead);
        }
    }
}

// Runs each record of the reader's queue, until MqttMessageProcessor_Close.
void readRecords(const Reader &reader)
{
    // One buffer for the thread's whole life. Records are handled one after another on this
    // thread, so a slow handler delays all those behind it.
    uint8_t record[RF_MQTT_QUEUE_MESSAGE_SIZE];
    while (receive(reader, record)) {
        reader.handle(record);
    }
}

// "/RfMqttQ": periphd's direct writes and the broker's messages.
void *MqttRxThread(void *)
{
    readRecords(g_commandReader);
    return nullptr;
}

// "/RfOutCmdMsgsQ": the deferred radio transmissions.
void *HandleOutgoingCmdMsgsThread(void *)
{
    readRecords(g_outgoingReader);
    return nullptr;
}

bool startReader(Reader &reader, mqd_t queue)
{
    // Queue and stop event are set before the thread is created, because the thread reads both
    // from the reader as soon as it runs.
    reader.queue = queue;
    // Starts at 0, so it does not show as readable until stopReader writes to it.
    reader.stop = eventfd(0, EFD_CLOEXEC);
    if (reader.stop < 0) {
        return false;
    }
    if (os_utils_create_thread(&reader.thread, reader.name, reader.body, nullptr) != 0) {
        // Without a thread stopReader will do nothing, so the event has to be closed here. The
        // queue is left to the caller, who closes it through MqttMessageProcessor_Close.
        close(reader.stop);
        reader.stop = -1;
        return false;
    }
    reader.runs = true;
    return true;
}

// Ends the reader after the record it is running, if any.
void stopReader(Reader &reader)
{
    // A reader that never started, or was stopped before, has nothing to join or close. This lets
    // MqttMessageProcessor_Close run after a start that got only partway.
    if (!reader.runs) {
        return;
    }
    // An event descriptor takes writes of 8 bytes, hence the type. Nothing reads the value back,
    // so the event stays raised, and a thread busy with a record finds it at its next poll.
    const uint64_t one = 1;
    if (write(reader.stop, &one, sizeof one) < 0) {
        // A fresh counter takes one: the write does not fail.
    }
    // Comes before the close: until it has ended, the thread may still be polling the stop event.
    // The wait lasts as long as the handler that is running.
    pthread_join(reader.thread, nullptr);
    close(reader.stop);
    reader.stop = -1;
    reader.runs = false;
}

// The exchange puts -1 in place before closing, so a second call finds nothing to close and later
// senders no longer see the old descriptor.
void closeQueue(std::atomic<mqd_t> &queue)
{
    const mqd_t open = queue.exchange(static_cast<mqd_t>(-1));
    if (open != static_cast<mqd_t>(-1)) {
        mq_close(open);
    }
}

// An open, emptied queue, or -1. The failure text is a log format that must take the queue's name,
// errno and the error text, in that order.
mqd_t openCommandQueue(const char *name, const char *failure)
{
    // Opened for reading and writing, as the one descriptor serves both the senders and the reader
    // thread.
    const mqd_t queue = boardenv::openQueue(name, O_RDWR, RF_MQTT_QUEUE_MESSAGES, RF_MQTT_QUEUE_MESSAGE_SIZE);
    if (queue == static_cast<mqd_t>(-1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, failure, name, errno, strerror(errno));
        return queue;
    }
    // Whatever the previous run left is not for this one.
    if (os_utils_clear_queue(queue) < 0) {
        mq_close(queue);
        return static_cast<mqd_t>(-1);
    }
    return queue;
}

} // namespace

const program::CommandTable &MqttMessageProcessor_CommandTable(void)
{
    return kCommandTable;
}

const program::CommandTable &MqttMessageProcessor_OutgoingTable(void)
{
    return kOutgoingTable;
}

int RadioManager_IsDuringRsu(void)
{
    return RfMdl_IsRsuInProgress();
}

// Used twice: it sets a command's priority on the queue and decides whether it may run while an
// RSU is in progress. A command allowed here thus also overtakes the others at all times.
int RadioManager_IsAllowedCmdDuringRsu(uint16_t command)
{
    // A range by number: any code between these two is allowed, so a new command numbered inside
    // it would be let through as well.
    return (command >= RADIOD_MQTT_API_CMD_TYPE_GET_VERSION_FROM_CC1352 &&
            command <= RADIOD_MQTT_API_CMD_TYPE_GET_RSU_EXEC_STATUS) ||
                   command == RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE
               ? 1
               : 0;
}

int RadioManager_IsValidTopic(uint32_t topicId)
{
    // Valid ids run from 0 to VTL_TOPIC_COUNT - 1. A negative id turns into a large unsigned
    // number and is refused too.
    if (topicId < VTL_TOPIC_COUNT) {
        return 1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Response topic does not exist id\n");
    return 0;
}

// Runs on the sender's thread and only queues. The caller must supply a full
// RF_MQTT_QUEUE_MESSAGE_SIZE bytes, as all of them are sent.
void MqttMessageProcessor_NewMessageEvent(const uint8_t *record)
{
    uint16_t command = 0;
    // The command is the 16-bit field at byte 8 of the record, picked out without decoding the
    // rest because only the priority depends on it.
    std::memcpy(&command, record + 8, sizeof command);
    // A message queue delivers higher priorities first and equal ones in order of arrival. With
    // ten radio messages waiting at 0, a watchdog keep-alive at 1 is the next record taken.
    const unsigned priority = RadioManager_IsAllowedCmdDuringRsu(command) ? 1 : 0;
    if (mq_send(g_commandQueue, reinterpret_cast<const char *>(record), RF_MQTT_QUEUE_MESSAGE_SIZE, priority) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Failed to send message %s", strerror(errno));
    }
}

// Runs one record on the command thread. Length, topic and RSU state are checked in that order
// before the table is consulted; a record that fails a check is logged and dropped, with no reply.
void MqttMessageProcessor_HandleRecord(const uint8_t *record)
{
    program::Received message{};
    if (!decodeRecord(record, RF_MQTT_QUEUE_NAME, message)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Dropped a record of %s longer than the queue's record", RF_MQTT_QUEUE_NAME);
        return;
    }
    const vtl_payload_view &r = message.record;
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Received MQTT, from [%s], for topic [%s], cmd_type [%d]\r\n", r.sender,
               vtl_getTopicName(r.topicId), r.command);
    // MqttMessageProcessor_Subscribe also listens to TOPIC_ALL, but only records for the radio's
    // own topic carry commands for this table.
    if (r.topicId != TOPIC_RF_MANAGER) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Received Unexpected MQTT, from [%s], for topic [%s], cmd_type [%d]\r\n",
                   r.sender, vtl_getTopicName(r.topicId), r.command);
        return;
    }
    // Judged when the command is about to run, not when it was queued, so one that was waiting
    // when the RSU began is refused as well.
    if (RadioManager_IsDuringRsu() && !RadioManager_IsAllowedCmdDuringRsu(r.command)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Failed to handle CmdType %u, RADIOD API is disabled, (due to an RSU in progress)", r.command);
        return;
    }
    program::dispatch(kCommandTable, message);
}

// Runs one deferred record on the outgoing thread. Topic and RSU state were checked before the
// record was deferred and are not checked again.
void MqttMessageProcessor_HandleOutgoingRecord(const uint8_t *record)
{
    program::Received message{};
    if (!decodeRecord(record, RF_OUT_CMD_QUEUE_NAME, message)) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Received MQTT cmd type %u\r\n", message.record.command);
    program::dispatch(kOutgoingTable, message);
}

// Gives 1 when both queues are open and both readers run, and 0 otherwise with everything undone.
int MqttMessageProcessor_Init(void)
{
    // Another start (a test's, on a board of its own) ends the readers of
    // the one before: each queue has one reader, and it reads the queue
    // opened last, never one the start before opened.
    MqttMessageProcessor_Close();
    g_commandQueue = openCommandQueue(RF_MQTT_QUEUE_NAME, "Failed to create mail queue %s. errno %d, [%s]\n");
    if (g_commandQueue == static_cast<mqd_t>(-1)) {
        return 0;
    }
    // Both queues are opened before either reader starts, since the command reader may defer its
    // very first record to this one.
    g_outgoingQueue = openCommandQueue(RF_OUT_CMD_QUEUE_NAME, "Failed to create cmd mail queue %s. errno %d, [%s]\n");
    if (g_outgoingQueue == static_cast<mqd_t>(-1)) {
        // Copes with a half-finished start: readers that do not run and queues that are -1 are
        // passed over. The failure paths below rely on the same.
        MqttMessageProcessor_Close();
        return 0;
    }
    if (!startReader(g_commandReader, g_commandQueue)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "failed to create mqtt rx thread");
        MqttMessageProcessor_Close();
        return 0;
    }
    if (!startReader(g_outgoingReader, g_outgoingQueue)) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "failed to create mqtt rx cmd thread");
        MqttMessageProcessor_Close();
        return 0;
    }
    return 1;
}

// May be called repeatedly, or with nothing started. It must not be called from a command handler,
// because the handler's thread would then have to wait for its own end.
void MqttMessageProcessor_Close(void)
{
    // The command reader first: a record it defers waits for room on the
    // outgoing queue, which the outgoing reader makes.
    stopReader(g_commandReader);
    stopReader(g_outgoingReader);
    // Queues are closed only once both threads have ended: each reader polls its own copy of the
    // descriptor, and closing it earlier would leave the thread waiting on a number that another
    // file could be given.
    closeQueue(g_commandQueue);
    closeQueue(g_outgoingQueue);
}

// Gives 1 on success and 0 on failure, while the client's calls give 0 on success.
// MqttMessageProcessor_Init belongs before it: until the command queue is open, a message that
// arrives cannot be queued and is lost.
int MqttMessageProcessor_Subscribe(void)
{
    int rc = vtlmqttc_topicSubscribe(vtl_getTopicName(TOPIC_ALL));
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mqtt Processor init fail BROADCAST_TOPIC %d\n", rc);
        return 0;
    }
    rc = vtlmqttc_topicSubscribe(vtl_getTopicName(TOPIC_RF_MANAGER));
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mqtt Processor init fail RF_MANAGER_TOPIC %d\n", rc);
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Mqtt Processor init success - connected to broker\n");
    return 1;
}
