// Dispatch of every record of "/DevMqttQ": periphd's topic through its
// command tables, the security state multicast, the connection notices,
// "Process/ALL" and the sirens topic.
#include "BackendReports/BackendReport.h"
#include "DataUpload/DataUpload.h"
#include "DevMgr.h"
#include "DeviceLearn.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "SecurityMdl/SecurityMdl.h"
#include "Supervision.h"
#include "cameras/Cameras.h"
#include "db_Users.h"
#include "deviceRsuApi_vtl.h"
#include "inputs/Jy5LogsDownloader.h"
#include "jsonprotocol_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "program_commands.h"
#include "radiod_vtl.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "tag_readers/Lq5.h"
#include "vtllog.h"
#include "vtlmqttc.h"

#include <cstring>

namespace {

// Upper length bound for rows whose records may run past the bytes the handler reads. Rows for
// fixed-size records repeat their exact size instead.
constexpr uint32_t kMaxData = DEV_MQTT_QUEUE_DATA_MAX;

// Result of the handler that ran last (message thread only).
int g_result = 0;

DevMgr &mgr()
{
    return DevMgr::getInstance();
}

// Gives the pointer as it stands at the moment of the call. The pass-through helpers test it for
// null before they look a device up.
DeviceDB *registry()
{
    return DevMgr::m_deviceDb;
}

// Hands the whole record, command included, to one device. A null device is dropped without a log
// line, so callers can pass a lookup result straight in.
void passTo(Device *device, const program::Received &m)
{
    if (device != nullptr) {
        device->InternalMqttMsgHandler(m.record.topicId, m.record.command, m.record.length, m.record.data);
    }
}

// Device pass-through: data[0] the RF id, the type fixed by the command or
// given in data[1].
void devicePassThrough(const program::Received &m, uint32_t type)
{
    // data[0] is read here with no length test, so each row that leads to this helper must ask for
    // at least one byte.
    if (registry() != nullptr) {
        passTo(registry()->getDeviceById(m.record.data[0], type), m);
    }
}

// The control panel is found as id 0 of type RF_API_DEV_TYPE_CP, so nothing in the record's data
// selects the target. The signature is that of a handler, which lets the PERIPHD_CP_BUTTON_PRESS
// row name this function directly.
void panelPassThrough(const program::Received &m)
{
    if (registry() != nullptr) {
        passTo(registry()->getDeviceById(0, RF_API_DEV_TYPE_CP), m);
    }
}

// End of the line for a periphd code: the second table calls it for codes without a row, and
// dispatchDeviceManager() calls it for codes outside its range. The -1 left in g_result is what
// the second table's caller gets back.
void logUnsupported(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: 1.Unsupported command[%x] from [%s]", m.record.command, m.record.sender);
    g_result = -1;
}

// Used in two ways: both tables take it as their length refusal, and handlers call it themselves
// when the length needed depends on the content, as in onImSst() and onConfiguration(). The caller
// must still return afterwards, since this only logs and sets g_result.
void logWrongLength(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "PERIPHD: command[%x] from [%s] refused: %u data bytes", m.record.command,
               m.record.sender, m.record.length);
    g_result = -1;
}

// ---- Codes handled in the first dispatcher -------------------------------------------

void onRfMessage(const program::Received &m)
{
    mgr().messageHandler(m);
}

// The id is byte 0 and the type byte 4; bytes 1 to 3 are not read. The row's minimum of 5 is what
// makes data[4] valid.
void onAddDeviceToMap(const program::Received &m)
{
    // One byte: the rest of the receive buffer is not this record's.
    const uint32_t type = m.record.data[4];
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Add device to map. type: %x, id: %d", type, m.record.data[0]);
    registry()->addDeviceToDeviceDB(m.record.data[0], type, true, false, false);
}

void onDeleteAllFromMap(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Delete all devices from DB");
    registry()->deleteAllDevicesFromDeviceDB();
}

void onStartRsu(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: RSU of device type 0x%02X is requested", m.record.data[0]);
    mgr().startRsu(m.record.data[0]);
}

void onStartBit(const program::Received &m)
{
    mgr().startBit(m.record.data[0], m.record.data[1]);
}

void onCalibrationStart(const program::Received &m)
{
    mgr().calibrationStart(m.record.data[0], m.record.data[1]);
}

void onGetEntryCount(const program::Received &m)
{
    mgr().getEntryCount(static_cast<char>(m.record.data[0]));
}

void onSendIgc(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received PERIPHD_SEND_IGC");
    uint32_t partition = 0;
    // The data is a plain byte buffer with no promise of alignment, so multi-byte fields are
    // copied out with memcpy rather than read through a cast pointer. The same pattern is used
    // throughout these handlers.
    std::memcpy(&partition, m.record.data, sizeof partition);
    mgr().AddIgcMessage(partition);
}

void onTruxStatePrint(const program::Received &m)
{
    mgr().updateTruxStatePrint(m.record.data, m.record.length);
}

void onTruxKeepAlivePrint(const program::Received &)
{
    mgr().printTruxKeepAliveEnabled();
}

void onArmAwarenessUpdate(const program::Received &m)
{
    mgr().armAwarenessUpdate(m.record.data[0], m.record.data[1]);
}

void onPlimsotUpdate(const program::Received &m)
{
    mgr().plimsotUpdateAllLq5(m.record.data, m.record.length);
}

void onVirtualBeaconDecision(const program::Received &m)
{
    mgr().virtualBeaconDecision(m.record.data, m.record.length);
}

void onRsuCommandHax(const program::Received &m)
{
    mgr().rsuCommandHax(m.record.data, m.record.length);
}

void onPrintRsuStatus(const program::Received &)
{
    mgr().printRSUStatus();
}

void onPrintDb(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Print DB is requested");
    registry()->printDeviceDB();
}

void onDeleteDevice(const program::Received &m)
{
    registry()->deleteDevice(m.record.data[0]);
}

void onDeleteAllDevices(const program::Received &)
{
    registry()->deleteAllDevices();
}

void onRfEvent(const program::Received &m)
{
    mgr().RfEventHandler(m);
}

void onPrintDevicesVersion(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Print devices version is requested");
    registry()->printDevicesVersion();
}

// The device is looked up by id and type together, and only one that speaks MDL_OVAR2 leads to a
// report. Both refusals log a warning and return without touching g_result.
void onFrontTamperOpenReport(const program::Received &m)
{
    const uint8_t id = m.record.data[0];
    const uint8_t type = m.record.data[1];
    Device *device = registry()->getDeviceById(id, type);
    if (device == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                   "Failed to get device object (id [%d], type [0x%x]). Are the devices initialized yet?", id, type);
        return;
    }
    if (device->getProtocol() != MDL_OVAR2) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "periphd message [%d] is supported for OVAR2 only", m.record.command);
        return;
    }
    BackendReport::getInstance()->sendSecurityReportByEvent(FRONT_TAMPER_OPEN_EVENT, device);
}

void onVideoPublishResponse(const program::Received &m)
{
    RtspUpload::getInstance()->SendUrlResponseToOfflineRtspUpload(m.record.data, m.record.length);
}

void onAddAllExistingDevices(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD_ADD_ALL_EXISTING_DEVICES");
    registry()->addAllExistingDevices();
    // This is the same call a PERIPHD_VIRTUAL_BEACON_DECISION record leads to, made here directly
    // with first byte 1 and the rest zero. The array has the size which that row sets as its
    // minimum, so both paths give the method a full decision.
    const uint8_t decision[PERIPHD_VIRTUAL_MSG_DECISION_SIZE] = {1, 0, 0, 0, 0, 0, 0, 0};
    mgr().virtualBeaconDecision(decision, sizeof decision);
}

void onDeleteSigfoxKey(const program::Received &)
{
    // The notice to the Sigfox manager goes out only after the key was deleted with result 0; any
    // other result ends the handler silently. The message carries no data, only command 5.
    if (registry()->deleteSigfoxKey() != 0) {
        return;
    }
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SIGFOX_MANAGER_TOPIC), 0, MOD_NAME, 5,
                                TOPIC_SIGFOX_MANAGER_TOPIC, nullptr) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FAILED TO PUBLISH SIGFOX DISABLE AND(OR) DELETE KEY/ID MESSAGE");
    }
}

// ---- Learn modes, keep-alive, installation mode ------------------------------------------

void onEnterLearnMode(const program::Received &m)
{
    uint32_t type = 0;
    std::memcpy(&type, m.record.data, sizeof type);
    // The wanted type is stored before learning starts, so the mode never begins with the type of
    // an earlier request.
    DevMgr::m_deviceTypeToLearn = type;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Enter learning mode arrived");
    mgr().enterLearningMode();
}

void onEnterIpmLearnMode(const program::Received &m)
{
    S_Periphd_IpmLearnModeCmd request{};
    std::memcpy(&request, m.record.data, sizeof request);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Enter IP Protocol learning mode arrived. DevRfId = [%d]", request.devRfId);
    // Pending traffic is cut off before learning starts: first the application-level retries, then
    // what is queued in radiod. A failure to reach radiod is logged but does not stop the learn
    // mode.
    DeviceRfMessageAppRetry::getInstance()->StopAllRetrying();
    if (PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, RADIOD_MQTT_API_CMD_TYPE_CLEAR_RF_MESSAGES_QUEUE, nullptr, 0) !=
        0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't send RADIOD_MQTT_API_CMD_TYPE_CLEAR_RF_MESSAGES_QUEUE message ");
    }
    mgr().enterIPMLearningMode();
    mgr().setIPMDevData(request);
    // Rebuilds the record for the learn queue as header, data and four extra zero bytes. With 10
    // data bytes the buffer is the header size plus 14. The copy is bounded by the smaller of
    // source and target, and whatever it does not fill stays zero.
    std::vector<uint8_t> record(VTL_MQTTPAYLOAD_HEADER_SIZE + m.record.length + 4, 0);
    std::memcpy(record.data(), m.bytes, std::min(m.size, record.size()));
    if (deviceLearn_SendMessageToMq(record.data(), static_cast<uint32_t>(record.size())) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Manager: deviceLearn_SendMessageToMq fail");
    }
}

void onEnterLq5LearnMode(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Enter LQ5 only learning mode arrived");
    mgr().enterLQ5LearningMode();
}

void onEnterKeyfobLearnMode(const program::Received &)
{
    // The user id is taken from DevMgr, not from this record. Id 0 is a valid request here: it
    // stands for the next available user id.
    const uint8_t user = DevMgr::getLearningUID();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Enter KeyFob learning mode arrived (user id = %d %s)\n", user,
               user == 0 ? "= Find the next available user id" : "");
    mgr().enterUX3LearningMode();
}

void onEnterRfInputLearnMode(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Enter Rf Input only learning mode arrived");
    mgr().enterRfInputLearningMode();
}

void onExitLearnMode(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Exit learning mode arrived");
    mgr().exitLearningMode(m.record.data, m.record.length, false);
}

void onCheckKeepAlive(const program::Received &)
{
    DeviceKeepAlive::getInstance()->CheckAllDevicesAndArmKeepAliveTimer();
}

// The record holds the sub-command in bytes 0 to 3, a device id in byte 4 and a device type in
// bytes 8 to 11. The row can demand only the first four bytes, because sub-commands 0 to 3 use
// nothing else.
void onImSst(const program::Received &m)
{
    DevicesInfoHandler *handler = DevMgr::m_devicesInfoHandler;
    uint32_t sub = 0;
    std::memcpy(&sub, m.record.data, sizeof sub);
    // Sub-commands 4 and 5 read the id and type, so they need all 12 bytes. A record of 8 bytes
    // with sub-command 5 is refused here, while one of 4 bytes with sub-command 0 goes on.
    if ((sub == 4 || sub == 5) && m.record.length < 12) {
        logWrongLength(m);
        return;
    }
    uint32_t type = 0;
    if (m.record.length >= 12) {
        std::memcpy(&type, m.record.data + 8, sizeof type);
    }
    // Without a devices info handler the command is dropped and g_result is left alone. The length
    // test comes first, so a short record is still logged in that state.
    if (handler == nullptr) {
        return;
    }
    switch (sub) {
    case 0:
        handler->startIM();
        break;
    case 1:
        handler->extendIM();
        break;
    case 2:
        handler->endIM();
        break;
    case 3:
        handler->endSST();
        break;
    case 4:
        handler->returnToDefault(m.record.data[4], type);
        break;
    case 5:
        handler->startSST(m.record.data[4], type);
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Bad IM command");
        g_result = -1;
        break;
    }
}

void onInactivity(const program::Received &m)
{
    InactivityService::getInstance()->internalMqttMsgHandler(m.record);
}

// Links the two tables: a code with no row in kFirstRows arrives here and is tried again in
// kInternalRows. The return value is dropped, so on this path a failure shows up only in the log.
void toInternal(const program::Received &m)
{
    mgr().internalMessageHandler(m);
}

void onCommandSirens(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Stop some sirens is requested");
    mgr().commandSirens(m.record.data, m.record.length);
}

void onDeleteErasedVideoCameras(const program::Received &)
{
    mgr().deleteVidErasedCameras();
}

// A secure tag's key: frontd's request (27), the key-service thread's answer (83).
void onPlimsotKeyRequest(const program::Received &m)
{
    S_Periphd_Plimsot_KeyRequest request{};
    std::memcpy(&request, m.record.data, sizeof request);
    // The local buffer is zeroed and only its first size-minus-one bytes are filled, so the uid
    // ends in a null byte even when the record's field uses its full width.
    char uid[sizeof request.uid] = {};
    std::memcpy(uid, request.uid, sizeof uid - 1);
    Lq5::PlimsotHandler::requestKey(uid, request.lockTag != 0, request.userId, request.rfId);
}

void onPlimsotKeysRequest(const program::Received &m)
{
    S_Periphd_Plimsot_KeyRequest record{};
    std::memcpy(&record, m.record.data, sizeof record);
    // The pointer refers to a copy in this stack frame and is valid only until this function
    // returns.
    Lq5::PlimsotHandler::handleKeysRequest(&record);
    std::memset(record.key, 0, sizeof record.key);
}

// Each row gives a code, the least and greatest data length, and the handler. Handlers index the
// data without tests of their own, so the minimum must cover the highest byte read:
// onFrontTamperOpenReport() uses data[0] and data[1], hence 2. If a handler starts to read
// further, raise its minimum in the same change.
const program::CommandRow kFirstRows[] = {
    {PERIPHD_RF_MESSAGE, MDL_OVAR_MSG_SIZE, MDL_OVAR_MSG_SIZE, onRfMessage},
    {PERIPHD_ENTER_LEARN_MODE, 4, kMaxData, onEnterLearnMode},
    {PERIPHD_ENTER_IPM_LEARN_MODE, sizeof(S_Periphd_IpmLearnModeCmd), kMaxData, onEnterIpmLearnMode},
    {PERIPHD_ENTER_LQ5_LEARN_MODE, 0, kMaxData, onEnterLq5LearnMode},
    {PERIPHD_ENTER_KEYFOB_LEARN_MODE, 0, kMaxData, onEnterKeyfobLearnMode},
    {PERIPHD_ENTER_RF_INPUT_LEARN_MODE, 0, kMaxData, onEnterRfInputLearnMode},
    {PERIPHD_EXIT_LEARN_MODE, 1, kMaxData, onExitLearnMode},
    {PERIPHD_ADD_DEVICE_TO_MAP, 5, kMaxData, onAddDeviceToMap},
    {PERIPHD_DELETE_ALL_FROM_MAP, 0, kMaxData, onDeleteAllFromMap},
    {PERIPHD_PRINT_DB, 0, kMaxData, onPrintDb},
    {PERIPHD_PRINT_RSU_STATUS, 0, kMaxData, onPrintRsuStatus},
    {PERIPHD_DELETE_DEVICE, 1, kMaxData, onDeleteDevice},
    {PERIPHD_DELETE_ALL_DEVICES, 0, kMaxData, onDeleteAllDevices},
    {PERIPHD_RF_EVENT, 1, sizeof(S_Radiod_Event), onRfEvent},
    {PERIPHD_PRINT_DEVICES_VERSION, 0, kMaxData, onPrintDevicesVersion},
    {PERIPHD_FRONT_TAMPER_OPEN_REPORT, 2, kMaxData, onFrontTamperOpenReport},
    {PERIPHD_VIDEO_PUBLISH_RESPONSE, 0, kMaxData, onVideoPublishResponse},
    {PERIPHD_ADD_ALL_EXISTING_DEVICES, 0, kMaxData, onAddAllExistingDevices},
    {PERIPHD_DELETE_SIGFOX_KEY, 0, kMaxData, onDeleteSigfoxKey},
    {PERIPHD_CHECK_KEEP_ALIVE, 0, kMaxData, onCheckKeepAlive},
    {PERIPHD_IM_SST_COMMAND, 4, kMaxData, onImSst},
    {PERIPHD_COMMAND_SIRENS, 2, kMaxData, onCommandSirens},
    {PERIPHD_DELETE_ERASED_VIDEO_CAMERAS, 0, kMaxData, onDeleteErasedVideoCameras},
    {PERIPHD_PLIMSOT_KEY_REQUEST, PERIPHD_PLIMSOT_KEY_REQUEST_SIZE, PERIPHD_PLIMSOT_KEY_REQUEST_SIZE,
     onPlimsotKeyRequest},
    {PERIPHD_PLIMSOT_KEYS_REQUEST, PERIPHD_PLIMSOT_KEY_REQUEST_SIZE, PERIPHD_PLIMSOT_KEY_REQUEST_SIZE,
     onPlimsotKeysRequest},
};

// ---- Codes of the second dispatcher ------------------------------------------------------

void onConfiguration(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: Configuration is requested");
    // An empty record is accepted and does nothing: g_result stays 0. Lengths 1 to 7 are refused,
    // which is why the row's minimum is 0 and the real limit is tested here.
    if (m.record.length == 0) {
        return;
    }
    if (m.record.length < 8) {
        logWrongLength(m);
        return;
    }
    S_Periphd_ConfigCmd_tag request{};
    // Copies no more than the record holds and no more than the structure can take. Fields a
    // shorter record does not reach keep the zero they were initialised with, and bytes beyond the
    // structure are ignored.
    std::memcpy(&request, m.record.data, std::min<uint32_t>(m.record.length, sizeof request));
    // Both configuration codes share this handler. For the "all" code the device id is forced to
    // 0, whatever the record carried.
    if (m.record.command == PERIPHD_CONFIGURATION_ALL) {
        request.deviceId = 0;
    }
    g_result = mgr().internalConfigurationHandler(request);
}

void onSirenTest(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: case PERIPHD_SEND_SIREN_TEST_CMD Call DeviceId = [%d]", m.record.data[0]);
    Device *siren = registry()->getDeviceById(m.record.data[0], RF_API_DEV_TYPE_WYL);
    if (siren != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: case SIRENS_SEND_SIREN_CMD Call DeviceId = [%d]", m.record.data[0]);
        passTo(siren, m);
    }
}

// Bound to both the enter and the exit code, so its log text appears for either. The record goes
// to each LQ5 reader unchanged, and the command in it is the only thing that tells the two apart.
void onTagLearning(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: Set All LQ5 to TAG Learning Mode");
    for (Device *reader : registry()->getAllDevicesByType(RF_API_DEV_TYPE_LQ5)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: Call Device Handler\n");
        passTo(reader, m);
    }
}

void onZurkShutterStatus(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD_GetZurkShutterStatus is requested deviceId [%d]", m.record.data[0]);
    devicePassThrough(m, RF_API_DEV_TYPE_ZURK);
}

// Unlike the fixed-type pass-throughs, the sender picks the device type in data[1], so the row
// asks for two bytes.
void onDeviceCommand(const program::Received &m)
{
    devicePassThrough(m, m.record.data[1]);
}

void onCpTamperTest(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: case PERIPHD_SEND_CP_TAMPER_TEST_CMD detected");
    panelPassThrough(m);
}

void onCpPushButtonTest(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: case PERIPHD_SEND_CP_PUSHBUTTON_TEST_CMD detected");
    panelPassThrough(m);
}

// data[0] is an entry number within the RF detectors' range here, not an RF id as in most
// neighbouring handlers.
void onCameraAssociatedToSecurity(const program::Received &m)
{
    Device *device = registry()->getDeviceByEntry(m.record.data[0], RFDETECTORS_GLOBAL_ID_OFFSET);
    // A dynamic_cast of a null pointer gives null, so an unknown entry and a device of another
    // class both end in the same "Not a camera" branch.
    Cameras *camera = dynamic_cast<Cameras *>(device);
    if (camera == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not a camera");
        return;
    }
    camera->SetAssociatedToSecurity();
}

void onFogIbhRequest(const program::Received &m)
{
    devicePassThrough(m, RF_API_DEV_TYPE_FOG);
}

// The answer reuses the request's 12 bytes: response topic in 0 to 3, response command in 4 and 5,
// result in 8 to 11. Only the result is overwritten, so the sender gets the other bytes back as it
// sent them.
void onRfDevicesStatusRequest(const program::Received &m)
{
    uint8_t answer[12] = {};
    std::memcpy(answer, m.record.data, sizeof answer);
    uint32_t topic = 0;
    uint16_t command = 0;
    std::memcpy(&topic, answer, sizeof topic);
    std::memcpy(&command, answer + 4, sizeof command);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "msg->responseTopicIndex %d", topic);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "msg->respnoseCmdType    %d", command);
    const uint32_t result = BackendReport::getInstance()->createRfAllDevicesStatusJsonFile();
    std::memcpy(answer + 8, &result, sizeof result);
    const char *resultText = periphdErrorText(static_cast<int>(result));
    // TOPIC_END as response topic means that no answer is published. The status file has already
    // been created by then, and its result is only logged.
    if (topic == TOPIC_END) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "generating rf devices status response: %s", resultText);
        return;
    }
    const int rc = vtlmqttc_messagePublish(vtl_getTopicName(topic), sizeof answer, MOD_NAME, command, topic, answer);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "mqtt publish return code: %s, generating rf devices status response: %s",
               periphdErrorText(rc), resultText);
}

void onRfInputsCommand(const program::Received &m)
{
    // One record serves all devices in the RF inputs' entry range. No byte is examined here to
    // choose among them.
    for (Device *input : registry()->getAllDevicesByEntry(RFINPUTS_GLOBAL_ID_OFFSET)) {
        passTo(input, m);
    }
}

void onCpTamper(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: case PERIPHD_CP_TAMPER detected");
    panelPassThrough(m);
}

// ---- Cameras ---------------------------------------------------------------------------------

void onTakeVideo(const program::Received &m)
{
    g_result = mgr().internalTakeVideoHandler(m.record.data, m.record.length);
}

// Success is not answered from here; only a failure publishes a JSON_ACK. A failed publish is
// logged and leaves g_result at the video handler's own code.
void onTakeVideoHax(const program::Received &m)
{
    g_result = mgr().internalTakeVideoHaxHandler(m.record.data, m.record.length);
    if (g_result == 0) {
        return;
    }
    // Turns the internal result into the acknowledgement code: -3 becomes 27, -2 becomes 26, and
    // any other non-zero result, such as -1, becomes 2.
    const uint32_t ack = g_result == -3 ? 27 : g_result == -2 ? 26 : 2;
    if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_JSONPROTOCOL), sizeof ack, MOD_NAME, JSON_ACK,
                                TOPIC_JSONPROTOCOL, &ack) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The take-video answer was not published");
    }
}

void onMissingVideoReady(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: PERIPHD_MISSING_VIDEO_READY_CMD\n");
    g_result = mgr().internalMissingVideoReadyHandler(m.record.data[0]);
}

void onVideoStopHax(const program::Received &m)
{
    // The argument is the second data byte. The first is not read, yet the row must ask for two
    // bytes to cover this one.
    g_result = mgr().internalVideoStopHaxHandler(m.record.data[1]);
}

// The fields are bytes 0 and 1, a four-byte scenario at offset 4, and byte 8; bytes 2 and 3 are
// skipped. Byte 8 sets the row's minimum of 9.
void onTakeConnectedDeviceVideo(const program::Received &m)
{
    uint32_t scenario = 0;
    std::memcpy(&scenario, m.record.data + 4, sizeof scenario);
    if (mgr().internalTakeConnectedDeviceVideoHandler(m.record.data[0], m.record.data[1], scenario, m.record.data[8]) !=
        0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "PERIPHD: DevMgr::getInstance().internalTakeConnectedDeviceVideoHandler failed\n");
        g_result = -1;
    }
}

// Two codes share this handler, and the last argument is true only for
// FIND_VIDEO_FILE_PART_SEI_CMD. Any non-zero result is flattened to -1, so the caller does not see
// the original code.
void onFindVideoFile(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: POSESO V1 (FIND_VIDEO_FILE_CMD) is requested");
    if (mgr().internalFindVideoFileHandler(m.record.data, m.record.length,
                                           m.record.command == FIND_VIDEO_FILE_PART_SEI_CMD) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: PERIPHD_InternalFindVideoFileHandler failed\n");
        g_result = -1;
    }
}

void onFindVideoDetection(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: POSESO V6 (FIND_VIDEO_DETECTION_CMD) is requested");
    g_result = mgr().internalFindVideoDetectionHandler();
}

void onFindVideoDetectionAll(const program::Received &)
{
    g_result = mgr().internalFindVideoDetectionAllDevicesHandler();
}

void onVideoAck(const program::Received &m)
{
    g_result = mgr().videoAckHandler(m.record.data, m.record.length);
}

void onDeleteDeviceContent(const program::Received &m)
{
    mgr().deleteDeviceContent(m.record.data[0]);
}

void onQmvepWalkTest(const program::Received &m)
{
    mgr().setQmvepWalkTest(m.record.data[0], m.record.data[1], m.record.data[2]);
}

void onGetSpecificVideo(const program::Received &m)
{
    mgr().getSpecificVideo(m.record.data[0], m.record.data[1]);
}

// Only the pointer is passed on, not the length. The 39 bytes demanded by the row are thus all
// that updateToolsPassword() can count on.
void onUpdateToolsPassword(const program::Received &m)
{
    mgr().updateToolsPassword(m.record.data);
}

// ---- Sirens, fog generators, locks, device tests ----------------------------------------------

void onAllSirensChime(const program::Received &)
{
    mgr().chimeAllSirens();
}

// Four fog codes lead here and the command tells them apart. The length is not passed on, so what
// may be read for each code is set by its row: 5 bytes to start generating, 2 for either
// activation code, none for the restore.
void onFog(const program::Received &m)
{
    mgr().fogCommand(m.record.command, m.record.data);
}

// Eight lock codes with different layouts share this handler. Their minimum lengths run from 1 to
// 14, so the command and the length are both passed along with the data.
void onDanalock(const program::Received &m)
{
    mgr().danalockCommand(m.record.command, m.record.data, m.record.length);
}

void onInactivityNopv(const program::Received &)
{
    mgr().inactivityNopv();
}

void onStartLid(const program::Received &m)
{
    mgr().startLidTest(m.record.data[0]);
}

// The device id is byte 0 and the sound a four-byte value at offset 4, which gives the row's
// minimum of 8. Bytes 1 to 3 are not read.
void onJy5SoundTest(const program::Received &m)
{
    uint32_t sound = 0;
    std::memcpy(&sound, m.record.data + 4, sizeof sound);
    mgr().startJy5SoundTest(m.record.data[0], sound);
}

void onJy5LogsDownload(const program::Received &m)
{
    mgr().jy5LogsDownload(m.record.data, m.record.length);
}

void onJy5SmokeLevel(const program::Received &m)
{
    mgr().getJy5SmokeLevel(m.record.data[0]);
}

// The event is queued with the downloader under its event kind. The row allows an empty record, so
// a length of 0 can reach the queue.
void onJy5LogsDownloaderEvent(const program::Received &m)
{
    Jy5LogsDownloader::getInstance()->queueRequest(Jy5LogsDownloader::kKindEvent, m.record.data, m.record.length);
}

// Same row layout and the same rule on minimum lengths as kFirstRows. It also binds handlers
// defined further up beside the first dispatcher's, such as onStartRsu() and onSendIgc(). A code
// added here must lie between 10 and 251, or dispatchDeviceManager() refuses it before this table
// is searched.
const program::CommandRow kInternalRows[] = {
    {PERIPHD_TAKE_VIDEO, 11, kMaxData, onTakeVideo},
    {PERIPHD_TAKE_VIDEO_HAX, 180, kMaxData, onTakeVideoHax},
    {PERIPHD_MISSING_VIDEO_READY_CMD, 1, kMaxData, onMissingVideoReady},
    {PERIPHD_VIDEO_STOP_HAX, 2, kMaxData, onVideoStopHax},
    {PERIPHD_TAKE_CONNECTED_DEVICE_VIDEO, 9, kMaxData, onTakeConnectedDeviceVideo},
    {FIND_VIDEO_FILE_CMD, 1, kMaxData, onFindVideoFile},
    {FIND_VIDEO_FILE_PART_SEI_CMD, 1, kMaxData, onFindVideoFile},
    {FIND_VIDEO_DETECTION_CMD, 0, kMaxData, onFindVideoDetection},
    {PERIPHD_ALL_SIRENS_COMMAND, 0, kMaxData, onAllSirensChime},
    {PERIPHD_VIDEO_ACK, 17, kMaxData, onVideoAck},
    {PERIPHD_DELETE_DEVICE_CONTENT_CMD, 1, kMaxData, onDeleteDeviceContent},
    {PERIPHD_SET_QMVEP_WALK_TEST, 3, kMaxData, onQmvepWalkTest},
    {PERIPHD_GET_SPECIFIC_VIDEO, 2, kMaxData, onGetSpecificVideo},
    {PERIPHD_FIND_VIDEO_DETECTION_ALL, 0, kMaxData, onFindVideoDetectionAll},
    {PERIPHD_FOG_START_GENERATING, 5, kMaxData, onFog},
    {PERIPHD_FOG_ACTIVATION_DEACTIVATION, 2, kMaxData, onFog},
    {PERIPHD_FOG_ACTIVATION_DEACTIVATION_ALL, 2, kMaxData, onFog},
    {PERIPHD_FOG_RESTORE_ACTIVATION_DEACTIVATION_ALL, 0, kMaxData, onFog},
    {PERIPHD_INACTIVITY_NOPV, 0, kMaxData, onInactivityNopv},
    {PERIPHD_DANALOCK_AUTO_CALIBRATION_REQUEST_CMD, 1, kMaxData, onDanalock},
    {PERIPHD_DANALOCK_REMOTE_LOCK_UNLOCK, 2, kMaxData, onDanalock},
    {PERIPHD_DANALOCK_USER_REMOTE_LOCK_UNLOCK, 3, kMaxData, onDanalock},
    {PERIPHD_DANALOCK_BUTTON_LOCK_UNLOCK, 2, kMaxData, onDanalock},
    {PERIPHD_DANALOCK_BUTTON_LOCK_ALL, 1, kMaxData, onDanalock},
    {PERIPHD_DANALOCK_GET_STATUS, 1, kMaxData, onDanalock},
    {PERIPHD_SET_DANALOCK_MODE, 14, kMaxData, onDanalock},
    {PERIPHD_TAGREADER_SET_DANALOCK_MODE, 10, kMaxData, onDanalock},
    {PERIPHD_START_LID_CMD, 1, kMaxData, onStartLid},
    {PERIPHD_JY5_SOUND_TEST_CMD, 8, kMaxData, onJy5SoundTest},
    {PERIPHD_JY5_LOGS_DOWNLOAD, 222, kMaxData, onJy5LogsDownload},
    {PERIPHD_JY5_GET_SMOKE_LEVEL_CMD, 1, kMaxData, onJy5SmokeLevel},
    {PERIPHD_JY5_LOGS_DOWNLOADER_EVENT, 0, kMaxData, onJy5LogsDownloaderEvent},
    {PERIPHD_UPDATE_TOOLS_PASSWORD, 39, kMaxData, onUpdateToolsPassword},
    {PERIPHD_CONFIGURATION, 0, kMaxData, onConfiguration},
    {PERIPHD_START_RSU, 1, kMaxData, onStartRsu},
    {PERIPHD_START_BIT_CMD, 2, kMaxData, onStartBit},
    {PERIPHD_CALIBRATION_START, 2, kMaxData, onCalibrationStart},
    {PERIPHD_GET_ENTRY_COUNT, 1, kMaxData, onGetEntryCount},
    {PERIPHD_SEND_IGC, 4, kMaxData, onSendIgc},
    {PERIPHD_TRUX_STATE_PRINT, 16, kMaxData, onTruxStatePrint},
    {PERIPHD_TRUX_KEEP_ALIVE_PRINT, 0, kMaxData, onTruxKeepAlivePrint},
    {PERIPHD_ARM_AWARENESS_UPDATE, 2, kMaxData, onArmAwarenessUpdate},
    {PERIPHD_PLIMSOT_UPDATE_ALL_LQ5, 0, kMaxData, onPlimsotUpdate},
    {PERIPHD_VIRTUAL_BEACON_DECISION, PERIPHD_VIRTUAL_MSG_DECISION_SIZE, kMaxData, onVirtualBeaconDecision},
    {PERIPHD_RSU_COMMAND_HAX, sizeof(deviceRsuApi_vtl::RsuCmd_s), kMaxData, onRsuCommandHax},
    {PERIPHD_CONFIGURATION_ALL, 0, kMaxData, onConfiguration},
    {PERIPHD_SEND_SIREN_TEST_CMD, 1, kMaxData, onSirenTest},
    {PERIPHD_LQ5_ENTER_TAG_LEARNING, 0, kMaxData, onTagLearning},
    {PERIPHD_LQ5_EXIT_TAG_LEARNING, 0, kMaxData, onTagLearning},
    {PERIPHD_GET_ZURK_SHUTTER_STATUS, 1, kMaxData, onZurkShutterStatus},
    {PERIPHD_DEVICE_COMMAND, 2, kMaxData, onDeviceCommand},
    {PERIPHD_SEND_CP_TAMPER_TEST_CMD, 1, kMaxData, onCpTamperTest},
    {PERIPHD_SEND_CP_PUSHBUTTON_TEST_CMD, 1, kMaxData, onCpPushButtonTest},
    {PERIPHD_CP_BUTTON_PRESS, sizeof(S_Periphd_ButtonPress), kMaxData, panelPassThrough},
    {PERIPHD_CAMERA_ASSOCIATED_TO_SECURITY, 1, kMaxData, onCameraAssociatedToSecurity},
    {PERIPHD_FOG_IBH_REQUEST, 1, kMaxData, onFogIbhRequest},
    {PERIPHD_RF_DEVICES_STATUS_REQUEST, 12, kMaxData, onRfDevicesStatusRequest},
    {PERIPHD_RF_INPUTS_COMMAND, 12, kMaxData, onRfInputsCommand},
    {PERIPHD_CP_TAMPER_OPEN, 1, kMaxData, onCpTamper},
    {PERIPHD_CP_TAMPER_CLOSE, 1, kMaxData, onCpTamper},
    {PERIPHD_INACTIVITY_SETTINGS, 0, kMaxData, onInactivity},
    {PERIPHD_INACTIVITY_RESTART_LOCAL, 0, kMaxData, onInactivity},
    {PERIPHD_INACTIVITY_RESTART_REMOTE, 0, kMaxData, onInactivity},
};

} // namespace

// A code missing here is not an error yet: the fallback is toInternal(), which leads to the second
// table.
const program::CommandTable kPeriphdFirstTable =
    program::commandTable("Process/DEVICE_MANAGER", kFirstRows, toInternal, logWrongLength);
// The chain ends with this table, so its fallback reports the code as unsupported. The topic is
// the same as in the first table.
const program::CommandTable kPeriphdInternalTable =
    program::commandTable("Process/DEVICE_MANAGER", kInternalRows, logUnsupported, logWrongLength);

// Entry point for each queued record. It waits for initialisation, refreshes the learning user id,
// takes the registry lock and then routes by topic. The lock is held until the function returns,
// so the handlers below run under it, and a slow one delays whoever else wants the registry.
void DevMgr::mqttMessageHandler(const program::Received &message)
{
    if (!m_devMgrInitOk.load()) {
        if (sem_wait(&m_semDevMgrInit) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Error with sem_wait() : %s", strerror(errno));
        } else {
            // Later records need not wait; the semaphore is posted once.
            sem_post(&m_semDevMgrInit);
        }
    }
    // The learning user id is refreshed on every record, before any handler can start a learn mode
    // that uses it. If the shared memory is not available, the previous id is kept.
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area != nullptr) {
        users_header_s header{};
        std::memcpy(&header, &area->users[0], sizeof header);
        // Only the low byte of the current user id is kept: 5 stays 5, and 0x0105 would also give
        // 5.
        m_learningModeUID = static_cast<uint8_t>(header.currentUserId & 0xFF);
    }
    // One record at a time holds the registry: no timer or learn thread
    // changes it under a handler.
    RegistryLock lock = lockRegistry();
    DevMgr &self = getInstance();
    const vtl_payload_view &r = message.record;
    switch (r.topicId) {
    case TOPIC_ALL:
        // The length is tested before data[0] is read, so an empty command 3 record falls through
        // to the unsupported branch. So does one whose first byte is not 0.
        if (r.command == 3 && r.length >= 1 && static_cast<int8_t>(r.data[0]) == 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Shuting down dev_mgr process to apply the new configuration");
            // The process does not stop itself here. It asks for the reset by publishing command
            // 141 without data to TOPIC_UPKEEPD, and carries on with later records meanwhile.
            if (vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_UPKEEPD), 0, MOD_NAME, 141, TOPIC_UPKEEPD, nullptr) !=
                0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "FAILED TO NOTIFY SYSNGR THAT NEED TO RESET PERIPHD");
            }
        } else if (r.command == 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: recived broadcast reset message");
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: Unsupported command[%x] from [%s]", r.command, r.sender);
        }
        break;
    case TOPIC_DEVICE_MANAGER:
        program::dispatch(kPeriphdFirstTable, message);
        break;
    case TOPIC_CCMBROADCAST:
        // Commands 0 and 2 are both treated as a restored connection. Other commands on this topic
        // are ignored without a log line.
        if (r.command == 0 || r.command == 2) {
            RtspUpload::getInstance()->SendConnectionRestoreToOfflineRtspUpload();
        }
        break;
    case TOPIC_MULTICAST_SIRENS_TOPIC:
        self.sirenTopic(message);
        break;
    default:
        self.internalMessageHandler(message);
        break;
    }
}

// Reached from the first table's fallback and from the default topic branch. A DEVICE_MANAGER
// record given to it directly skips the first table, so a code that has a row only there would be
// reported as unsupported.
int DevMgr::internalMessageHandler(const program::Received &message)
{
    const vtl_payload_view &r = message.record;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: New Internal message parsing: Topic id [%d], cmd id [%d]\n", r.topicId,
               r.command);
    if (r.topicId == TOPIC_DEVICE_MANAGER) {
        return dispatchDeviceManager(message);
    }
    if (r.topicId == TOPIC_MULTICAST_SECURITY_UPDATE_STATE) {
        // securityUpdateState() writes g_result only when it refuses a record, so it has to be
        // cleared first or an earlier failure would be returned.
        g_result = 0;
        securityUpdateState(message);
        return g_result;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PERIPHD: Unsupported command");
    return -1;
}

// Runs the second table and returns the outcome through g_result, since the handlers themselves
// return nothing.
int DevMgr::dispatchDeviceManager(const program::Received &message)
{
    const uint16_t code = message.record.command;
    // Codes 9 and 252 are refused here with -1, while 10 and 251 are still looked up.
    if (code < 10 || code > 251) {
        logUnsupported(message);
        return -1;
    }
    // Many handlers never set a result. Clearing it here makes those count as success instead of
    // repeating the previous record's code.
    g_result = 0;
    program::dispatch(kPeriphdInternalTable, message);
    return g_result;
}

void DevMgr::securityUpdateState(const program::Received &message)
{
    const vtl_payload_view &r = message.record;
    // The inactivity service sees each record of this topic, even one with a command or length
    // that is refused below. The upload service does too, but only for product codename 1.
    InactivityService::getInstance()->internalMqttMsgHandler(r);
    if (getProductCodename() == 1) {
        RtspUpload::getInstance()->InternalMqttMsgHandler(r);
    }
    if (r.command != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "2.PERIPHD: Unsupported command[%x]", r.command);
        g_result = -1;
        return;
    }
    // The record is a four-byte partition followed by a four-byte update code. This topic does not
    // pass through a command table, so the length has to be tested here.
    if (r.length < 8) {
        logWrongLength(message);
        return;
    }
    uint32_t partition = 0;
    uint32_t update = 0;
    std::memcpy(&partition, r.data, sizeof partition);
    std::memcpy(&update, r.data + 4, sizeof update);
    // Only the steps special to one state live in this switch. Every update code, including those
    // with no case, goes on to the report and the device loop below.
    switch (update) {
    case SECURITY_UPDATE_TO_DISARM_STATE_CMD:
        Device::StopTimerAndCleanDelayedPosesesForPartition(static_cast<sec_partition>(partition));
        break;
    case SECURITY_UPDATE_TO_ARM_STATE_CMD:
        stopRsu(10);
        SecurityMdl::getInstance()->postExittimeRoutine(m_deviceDb, partition);
        break;
    case SECURITY_UPDATE_TO_ALARM_STATE_CMD:
        limited_log_system_event(2, 7, "Event:=24_7 ALARM DETECTION");
        if (m_triggers) {
            // The cast is there because check() takes a non-const pointer, while the record is
            // read-only to this method. The whole payload is passed, starting with the partition.
            m_triggers->check(0, const_cast<uint8_t *>(r.data));
        }
        break;
    case SECURITY_UPDATE_STATE_FAIL_CMD:
        if (m_triggers) {
            m_triggers->check(0, const_cast<uint8_t *>(r.data));
        }
        break;
    default:
        break;
    }
    BackendReport::getInstance()->clearUcuInfo(r.data, r.length);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s >> %s", stringFromSec_partition(partition), stringFromSec_Update_cmd(update));
    if (m_deviceDb != nullptr) {
        // The devices are told last, after the state's own steps and the backend report. All of
        // them get the record, whatever partition it names.
        for (Device *device : m_deviceDb->getAllDevices()) {
            passTo(device, message);
        }
    }
}

// Handles two kinds of command: SIRENS_REQUEST, which carries a full request structure, and the
// plain codes 1 to 3, which act on all sirens and read no data.
void DevMgr::sirenTopic(const program::Received &message)
{
    const vtl_payload_view &r = message.record;
    switch (r.command) {
    case SIRENS_REQUEST: {
        if (r.length < PERIPHD_SIREN_REQUEST_SIZE) {
            logWrongLength(message);
            return;
        }
        S_Periphd_SirenRequestCmd_tag request{};
        std::memcpy(&request, r.data, sizeof request);
        // This must stay ahead of the voice-call test. It is rewritten to an ordinary resume and
        // sent at once; were it rewritten but then tested, an active-call flag would have it
        // refused like any other resume.
        if (request.command == SIREN_COMMAND_RESUME_AFTER_VOICE) {
            request.command = SIREN_COMMAND_RESUME;
            sendMessageSirens(request);
            return;
        }
        const shared_memory_s *area = vtldb_getSharedMemory();
        // Without shared memory the call state is unknown and counts as no call, so the request is
        // sent.
        const bool voiceCall = area != nullptr && area->noDBParameters._voiceCallIsActive == 1;
        if (!voiceCall) {
            sendMessageSirens(request);
            return;
        }
        // During a voice call only requests that silence sirens pass: stop and pause are sent,
        // while the three that would make them sound are logged and dropped. Any other command is
        // dropped without a log line.
        switch (request.command) {
        case SIREN_COMMAND_START:
        case SIREN_COMMAND_RESUME:
        case SIREN_COMMAND_START_AFTER_STOP:
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "periphd sirens %s is requested, but voice call is active, refusing... ",
                       sirenCommandName(request.command));
            break;
        case SIREN_COMMAND_STOP:
        case SIREN_COMMAND_PAUSE:
            sendMessageSirens(request);
            break;
        default:
            break;
        }
        return;
    }
    case 1:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "periphd Stop all sirens is requested");
        commandAllSirens(SIREN_COMMAND_STOP);
        return;
    case 2:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "periphd  Pause all sirens is requested");
        commandAllSirens(SIREN_COMMAND_PAUSE);
        return;
    case 3:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "periphd  Resume all sirens is requested");
        // Uses the after-voice form of resume, whereas codes 1 and 2 pass on plain stop and pause.
        commandAllSirens(SIREN_COMMAND_RESUME_AFTER_VOICE);
        return;
    default:
        // Codes up to 8 that have no case above are ignored silently; from 9 on a warning is
        // logged.
        if (r.command > 8) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "periphd Unsupported sirens command %d ", r.command);
        }
        return;
    }
}
