// seriald's start-up and the local broker's messages.
#include "seriald.h"

#include "common_vtl.h"
#include "logging_vtl.h"
#include "program_commands.h"
#include "shmem_panelSettings.h"
#include "vtlutils_process.h"

#include <cstring>

namespace {

// Stops at the first zero byte or at size, whichever comes first, so a zero-padded or unterminated
// record both give a clean line; size 0 gives an empty string.
std::string textFrom(const uint8_t *bytes, size_t size)
{
    return std::string(reinterpret_cast<const char *>(bytes), strnlen(reinterpret_cast<const char *>(bytes), size));
}

// ---- "Process/SERIALD": from the microcontroller link -----------------------------------------------

void onOwnTopic(const program::Received &m)
{
    const uint8_t *d = m.record.data;
    const uint32_t length = m.record.length;
    // Bytes 1 and 2 are read below, so a shorter record ends here; the log shows -1 when even the
    // opcode byte is absent.
    if (length < 3) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unknown %d opcode", length > 1 ? d[1] : -1);
        return;
    }
    const uint8_t opcode = d[1];
    const uint8_t protocol = d[2];
    // Both values are clamped so that a header-only record cannot wrap the unsigned subtraction.
    // With the payload at byte 5, a 4-byte record gives d + 4 and size 0, and a 12-byte record
    // gives d + 5 and size 7.
    const uint8_t *payload = d + (length > SERIALD_PAYLOAD_AT ? SERIALD_PAYLOAD_AT : length);
    const size_t payloadSize = length > SERIALD_PAYLOAD_AT ? length - SERIALD_PAYLOAD_AT : 0;
    switch (opcode) {
    case SERIALD_OPCODE_COMMAND:
        if (protocol == SERIALD_PROTOCOL_BENCH) {
            const std::string line = textFrom(payload, payloadSize);
            // The same enable rule as on the port.
            PG90_proto_handler::getInstance().intake(line);
        } else if (protocol == SERIALD_PROTOCOL_MAINTENANCE) {
            // The whole structure must have arrived, because the copy below takes its full size;
            // extra bytes after it are ignored.
            if (payloadSize < sizeof(Maint_proto_data)) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Maintenance request of %zu bytes dropped", payloadSize);
                return;
            }
            Maint_proto_data request{};
            // Copied rather than cast, as the payload sits at an arbitrary offset in a byte buffer
            // and may not be aligned for the structure.
            std::memcpy(&request, payload, sizeof request);
            // The length field is the sender's own number, so it is capped to the data array's
            // size before the handler counts by it.
            if (request.length > MAINT_PROTO_DATA_SIZE) {
                request.length = MAINT_PROTO_DATA_SIZE;
            }
            seriald::serialPortMgr().maintenance().run_command(0, request, nullptr);
        }
        break;
    case SERIALD_OPCODE_NXP_ANSWER:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Receives answer from NXP.");
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Protocol type is: %d ", protocol);
        if (protocol == SERIALD_PROTOCOL_BENCH) {
            PG90_proto_handler::getInstance().get_answer(textFrom(payload, payloadSize));
        }
        break;
    case SERIALD_OPCODE_BAUD_RATE:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Receives command to change the baud rate");
        seriald::serialPortMgr().changeBaudRate();
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unknown %d opcode", opcode);
        break;
    }
}

// ---- "Process/MDL": text for the port, filexferd's and the IP protocol's frames -------------------------

void onMdl(const program::Received &m)
{
    const uint8_t *d = m.record.data;
    const uint32_t length = m.record.length;
    UartSerialPort_mgr &port = seriald::serialPortMgr();
    // Tested before the sender, so a text record is written to the port unframed whoever sent it.
    // Bench replies that seriald itself publishes on this topic reach the port this way.
    if (m.record.command == 0 && length >= 2 && d[1] == 2) {
        if (length > SERIALD_PAYLOAD_AT) {
            port.writeSerialPort(d + SERIALD_PAYLOAD_AT, length - SERIALD_PAYLOAD_AT);
        }
        return;
    }
    if (std::strncmp(m.record.sender, "FILEXFE", MOD_NAME_SIZE) == 0) {
        // The lock is taken here for the forwarding call. The mutex is not recursive, so the
        // forward methods must not lock it again.
        std::lock_guard<std::mutex> lock(port.maintenance().frameMutex());
        port.maintenance().forwardFrameToPC(d, length);
        return;
    }
    if (m.record.command == 0 && length >= 2 && d[1] == 1) {
        std::lock_guard<std::mutex> lock(port.maintenance().frameMutex());
        port.maintenance().forwardIPFrameToPC(d, length);
    }
}

// ---- "Process/DEVICE_MANAGER": periphd's answers to a waiting command ---------------------------------

void onDeviceManager(const program::Received &m)
{
    // Maps the record's command to the trigger number a waiting maintenance command may be held
    // on: 0 to 4, 6 to 1, 28 to 3, and 29 or 30 to 2. The idle value kNoTrigger (5) is outside
    // this range, so no answer here can equal it.
    Maintenance_proto_handler &maintenance = seriald::serialPortMgr().maintenance();
    void *data = const_cast<uint8_t *>(m.record.data);
    switch (m.record.command) {
    case 0:
        maintenance.checkTrigger(4, data);
        break;
    case 6:
        maintenance.checkTrigger(1, data);
        break;
    case 28:
        maintenance.checkTrigger(3, data);
        break;
    case 29:
    case 30:
        // Trigger 2 gets m.bytes where the others get m.record.data, so its consumer has to read
        // from a different starting point.
        maintenance.checkTrigger(2, const_cast<uint8_t *>(m.bytes));
        break;
    default:
        break;
    }
}

// ---- "Process/BT_MANAGER" -------------------------------------------------------------------------------

void onBtConnected(const program::Received &)
{
    seriald::serialPortMgr().maintenancePortConnected();
}

void onBtDisconnected(const program::Received &)
{
    seriald::serialPortMgr().maintenancePortDisconnected();
    seriald::serialPortMgr().clearBluetoothSession();
}

void onBtFrame(const program::Received &m)
{
    // The row's minimum length of 2 in kBtRows keeps length - 1 from wrapping and leaves at least
    // one byte. The pointer is never null, which would mean reading from the port instead.
    seriald::serialPortMgr().maintenance().readMaintFrame(m.record.data + 1, m.record.length - 1);
}

void onBtOpenLock(const program::Received &)
{
    seriald::serialPortMgr().maintenance().toolAuthOpenLock();
}

void ignore(const program::Received &) {}

// Each row holds a command, its smallest and largest record length, and its handler.
const program::CommandRow kBtRows[] = {
    {SERIALD_BT_PORT_CONNECTED, 0, UINT32_MAX, onBtConnected},
    {SERIALD_BT_PORT_DISCONNECTED, 0, UINT32_MAX, onBtDisconnected},
    {SERIALD_BT_FRAME, 2, UINT32_MAX, onBtFrame},
    {SERIALD_BT_OPEN_LOCK, 0, UINT32_MAX, onBtOpenLock},
};
const program::CommandTable kBtTable = program::commandTable("Process/BT_MANAGER", kBtRows, ignore);

} // namespace

// Built on the first call, which C++ makes thread-safe, so the broker's callback and the start-up
// share one manager whichever comes first.
UartSerialPort_mgr &seriald::serialPortMgr()
{
    // Never destroyed: its session threads may run while the process ends.
    static auto *manager = new UartSerialPort_mgr();
    return *manager;
}

// Routes by topic id. TOPIC_ALL is subscribed too, but has no case here and falls through to the
// default.
void seriald::onBrokerMessage(const program::Received &m)
{
    switch (m.record.topicId) {
    case TOPIC_SERIALD:
        onOwnTopic(m);
        break;
    case TOPIC_MDL:
        onMdl(m);
        break;
    case TOPIC_DEVICE_MANAGER:
        onDeviceManager(m);
        break;
    case TOPIC_BT_MANAGER:
        program::dispatch(kBtTable, m);
        break;
    default:
        break;
    }
}

int seriald::mqttMessageArrived(void *context, char *topic, int length, MQTTAsync_message *message)
{
    return program::brokerCallback<seriald::onBrokerMessage>(context, topic, length, message);
}

// Order matters: the program frame starts first, then a leftover tool bench is closed, then the
// port opens, and readiness is reported last. A failure returns early, so ready() is not called
// and main exits with 1.
int seriald::initialize(int argc, char **argv)
{
    program::StartUp startUp;
    startUp.brokerCallback = mqttMessageArrived;
    startUp.sharedRecord = true;
    startUp.topics = {TOPIC_SERIALD, TOPIC_DEVICE_MANAGER, TOPIC_MDL, TOPIC_BT_MANAGER, TOPIC_ALL};
    char name[MOD_NAME_SIZE] = {};
    const int started = program::start(argc, argv, startUp, name);
    if (started != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, " %s Initialization problem - Exit: [%s(%d)]\n", name,
                   vtl_getErrorString(static_cast<uint32_t>(started)), started);
        return started;
    }
    // Done before the port starts, so no line typed there can run on an enable left by a tool
    // whose login ended with the previous process.
    PG90_proto_handler::getInstance().closeBenchOfAnEndedSession();
    // Here 0 means failure, the opposite of program::start above.
    if (serialPortMgr().initialize() == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "seriald : error during init.");
        return 4;
    }
    vtldb_setBaudRateChanged(0);
    vtldb_updateInstallationCompleteIndication(1);
    program::ready();
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "seriald initialized correctly");
    return 0;
}
