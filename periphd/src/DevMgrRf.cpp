// Entry of radio messages and radio events, configuration requests, and the
// small services the learn and update code call.
#include "DevMgr.h"
#include "DeviceLearn.h"
#include "DeviceRfMessage.h"
#include "ExtRFMsgHandler.h"
#include "db_DeviceLearning.h"
#include "db_PanelConfig.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtllog.h"
#include "vtlutils_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Payload fields need not be aligned for a 32-bit read, so the bytes are copied instead of casting
// the pointer. The value keeps the host's byte order.
uint32_t u32At(const uint8_t *p)
{
    uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The Ovar2 byte order of a serial number in a payload.
uint32_t ovar2Serial(const uint8_t *p)
{
    uint32_t serial = 0;
    Ovar2FlippSerial(u32At(p), serial);
    return serial;
}

// Tells whether a message belongs to the learn exchange. MDL_OVAR2 and MDL_OVAR1_OLD use opcodes
// of their own for this, while the other generations put it under opcode 6 and tell the steps
// apart by sub-opcode.
bool isLearnProtocolCmd(const mdl_ovar_msg_type *m)
{
    if (m->protocol == MDL_OVAR2 || m->protocol == MDL_OVAR1_OLD) {
        return m->opcode == 1 || m->opcode == 2 || m->opcode == 4;
    }
    return m->opcode == 6 && (m->subOpcode == 2 || m->subOpcode == 7 || m->subOpcode == 8);
}

// Gets the device serial out of a learn message. MDL_OVAR2 has it two bytes into the payload in
// flipped order, the opcode 6 form at the very start in plain order. On false, serial is left
// untouched, so callers must check the result before using it.
bool getSerialFromLearningMsg(const mdl_ovar_msg_type *m, uint32_t &serial)
{
    if (m->protocol == MDL_OVAR2 && (m->opcode == 2 || m->opcode == 4)) {
        serial = ovar2Serial(m->payload + 2);
        return true;
    }
    if (m->protocol != MDL_OVAR2 && m->opcode == 6 && (m->subOpcode == 7 || m->subOpcode == 8)) {
        serial = u32At(m->payload);
        return true;
    }
    return false;
}

// The first row 1 to 205 with the serial in the learned state.
bool rowWithSerialInState(uint32_t serial, uint8_t state)
{
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s *r = deviceRow(id);
        // The first row with the serial decides, whatever its state; a later row with the same
        // serial is not looked at.
        if (r != nullptr && r->serialNumber == serial) {
            return r->status._learned == state;
        }
    }
    return false;
}

// True for a device whose row is still a stub, which lets messageHandler pass its message to the
// learn thread even when no learn mode is on. Limited to the two Ovar2 generations.
bool isHaxDeviceExistsNotActivated(const mdl_ovar_msg_type *m)
{
    uint32_t serial = 0;
    if ((m->protocol != MDL_OVAR2_PLUS && m->protocol != MDL_OVAR2) || !getSerialFromLearningMsg(m, serial)) {
        return false;
    }
    return rowWithSerialInState(serial, LEARNED_STATE_STUB);
}

bool isHaxDeviceExistsActivated(const mdl_ovar_msg_type *m)
{
    uint32_t serial = 0;
    // With another product codename this gives false even for a learned device, so such a device's
    // learn message can still go to the learn thread during learning.
    if (getProductCodename() != 1 || !getSerialFromLearningMsg(m, serial)) {
        return false;
    }
    return rowWithSerialInState(serial, LEARNED_STATE_LEARNED);
}

// The whole record, header and data plus its spare bytes, as the learn
// thread takes it (zero-filled past what arrived).
std::vector<uint8_t> wholeRecord(const program::Received &record, const mdl_ovar_msg_type *message)
{
    const uint32_t length = record.record.length;
    // Four spare bytes follow the data: a record with 20 data bytes gives a buffer of the header
    // size plus 24.
    std::vector<uint8_t> bytes(VTL_MQTTPAYLOAD_HEADER_SIZE + length + 4, 0);
    // Bounded by both sizes, so a record shorter than its header claims leaves zeros at the end
    // instead of reading past the input.
    std::memcpy(bytes.data(), record.bytes, std::min(record.size, bytes.size()));
    if (message != nullptr) {
        // Puts the caller's edited message over the raw data, so changes such as a corrected rfId
        // reach the learn thread. It writes at most length bytes and so stays inside the data
        // part.
        std::memcpy(bytes.data() + VTL_MQTTPAYLOAD_HEADER_SIZE, message, std::min<size_t>(length, sizeof *message));
    }
    return bytes;
}

int queueToLearnThread(const std::vector<uint8_t> &bytes)
{
    return deviceLearn_SendMessageToMq(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

} // namespace

// ---- Radio messages ---------------------------------------------------------------------

void DevMgr::messageHandler(const program::Received &record)
{
    // Works on a zeroed local copy: a short record leaves its missing fields at 0, and the
    // corrections below do not alter the received bytes.
    mdl_ovar_msg_type message{};
    std::memcpy(&message, record.record.data, std::min<size_t>(record.record.length, sizeof message));
    mdl_ovar_msg_type *m = &message;
    // Every step below chooses by the generation, and some cast it to its
    // enum: a value radiod never writes is refused before any use.
    if (m->protocol > MDL_OVAR2_PLUS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device Manager: RF message of unknown protocol %u dropped", m->protocol);
        return;
    }

    // A UX3 message is matched to the key fob rows by serial, and the row's localId replaces the
    // rfId it came with. This has to happen before checkDeviceStatus, which looks the device up by
    // that id.
    if (m->deviceType == RF_API_DEV_TYPE_UX3) {
        const shared_memory_s *area = vtldb_getSharedMemory();
        for (uint32_t id = KEYFOBS_GLOBAL_ID_OFFSET + 1;
             area != nullptr && id <= KEYFOBS_GLOBAL_ID_OFFSET + MAX_KEYFOBS_DEVICES; ++id) {
            const Devices_s &row = area->Devices[id];
            // Unused rows must be skipped: one holding 0xFFFFFFFF would otherwise match a message
            // that carries the same value in place of its serial.
            if (row.serialNumber == 0 || row.serialNumber == 0xFFFFFFFFu) {
                continue;
            }
            // When the header serial is all ones, the real serial is taken from the first four
            // payload bytes; otherwise the header serial is compared directly.
            if ((m->serialNumber == 0xFFFFFFFFu && row.serialNumber == u32At(m->payload)) ||
                row.serialNumber == m->serialNumber) {
                m->rfId = row.localId;
                break;
            }
            // Here the serial sits one byte too high. With serialNumber 0x123456AB and serialLsb
            // 0xFF, the row must hold 0x00123456; the message then gets that serial and serialLsb
            // 0x56, which the low-byte test in checkDeviceStatus needs.
            if (m->serialLsb == 0xFF && row.serialNumber == (m->serialNumber >> 8)) {
                m->serialNumber = m->serialNumber >> 8;
                m->serialLsb = static_cast<uint8_t>(m->serialNumber & 0xFF);
                m->rfId = row.localId;
                break;
            }
        }
    }

    // Status 1 means a new message, or a retry to be handled in full, from a learned device.
    // Status 4 is a retry that only needs its handshake. Status 0 falls through to the learn path
    // below.
    const int status = checkDeviceStatus(m);
    if (status == 1) {
        Device *device = m_deviceDb->getDeviceById(m->rfId, m->deviceType);
        if (device == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Manager: RF message not handled because device not found");
            return;
        }
        if (device->getHandler() != nullptr) {
            device->getHandler()->ExternalRfMessageHandler(m, device);
        }
        return;
    }
    if (status == 4) {
        Device *device = m_deviceDb->getDeviceById(m->rfId, m->deviceType);
        if (device != nullptr && device->getHandler() != nullptr) {
            // The events are worked out again only to build the handshake;
            // ExternalRfMessageHandler is not called on this path, so the retry does not go
            // through normal handling a second time.
            std::vector<Event> events = device->getHandler()->getNewEvents(m, device);
            device->getHandler()->sendRfHandshakeMsg(events, m, device);
        }
        return;
    }
    if (m->deviceType == RF_API_DEV_TYPE_UX3) {
        // No learned device accepted the message, so the id found or received above is replaced by
        // 0x20 before the learn path copies the message.
        m->rfId = 0x20;
    }
    if (!isLearnProtocolCmd(m)) {
        return;
    }
    const bool learning = vtldb_getLearnMode() != 0;
    // The order of these tests matters. The type check comes last because on a mismatch it ends
    // the learn mode, which must not happen when no learning runs or when the sender is already
    // learned.
    bool toLearnThread = learning && !isHaxDeviceExistsActivated(m) && isHaxDeviceTypeAsRequestedToLearn(m);
    if (!toLearnThread) {
        // A stub may finish its learning without an open learn mode, and also after the type check
        // above has refused it.
        toLearnThread = isHaxDeviceExistsNotActivated(m);
    }
    if (toLearnThread) {
        if (queueToLearnThread(wholeRecord(record, m)) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Handling deviceLearn_SendMessageToMq failed");
        }
        return;
    }
    int result = 0;
    // What remains is a learn message from a device that is already learned, or a stub of a
    // generation not caught above.
    processDeviceExistAndNotActivated(m, record, result);
    if (result == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Error in handling ExistAndNotActivated device message");
    }
}

// Decides whether a message comes from a learned device and whether it is new. It returns 0 for
// unknown or refused, 1 for handle it, and 4 for a retry to be answered with a handshake only. A
// new message is also recorded in the device, so calling this twice for one message can change the
// second answer.
int DevMgr::checkDeviceStatus(mdl_ovar_msg_type *m)
{
    // Id 255 is not looked up and goes straight to the learn path.
    if (m->rfId == 255) {
        return 0;
    }
    // These two message forms of an old-generation QMVE are treated as coming from an unknown
    // device even if the id matches one, so that they reach the learn path instead of the normal
    // handler.
    if (m->deviceType == RF_API_DEV_TYPE_QMVE && m->protocol == MDL_OVAR1_OLD &&
        ((m->opcode == 4 && m->msgNumber == 0) || (m->opcode == 2 && m->msgNumber == 1))) {
        return 0;
    }
    Device *device = m_deviceDb == nullptr ? nullptr : m_deviceDb->getDeviceById(m->rfId, m->deviceType);
    if (device == nullptr) {
        return 0;
    }
    const Devices_s *row = device->row();
    bool ignored = false;
    if (m->protocol == MDL_OVAR1_OLD && m->deviceType == RF_API_DEV_TYPE_UX3 &&
        device->getDeviceType() != RF_API_DEV_TYPE_UX3) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Ignore UX3 ovar1old message with mismatch device type");
        ignored = true;
    } else if (m->protocol == MDL_OVAR1_OLD && m->deviceType == RF_API_DEV_TYPE_FOG) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Ignore FOG ovar1old message");
        ignored = true;
    }
    // The id alone is not enough, since another device may be using the same one. The low serial
    // byte must agree as well: a row with serial 0x0012344A accepts only serialLsb 0x4A.
    if (row == nullptr || row->status._learned != LEARNED_STATE_LEARNED ||
        static_cast<uint8_t>(row->serialNumber & 0xFF) != m->serialLsb || ignored) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device ID[%x] Type[%x] SerialLSB[%x] not exist or not activated ()", m->rfId,
                   m->deviceType, m->serialLsb);
        return 0;
    }
    // Must run before SetLastMsgRfIdf below, since the message would otherwise be compared with
    // itself.
    if (device->checkIsRetryMsg(m)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Manager: Received retry message. Rcv Msg Num[0x%02x] OpCode [0x%02x]\n",
                   m->msgNumber, m->opcode);
        return device->processRetryMsg(m) ? 1 : 4;
    }
    device->SetLastMsgRfIdf(m);
    return 1;
}

bool DevMgr::isHaxDeviceTypeAsRequestedToLearn(const mdl_ovar_msg_type *m)
{
    // Read once, so that the comparison and the log lines use the same value even if another
    // thread resets the requested type meanwhile.
    const uint32_t requested = m_deviceTypeToLearn.load();
    if (getProductCodename() != 1 || requested == 0) {
        return true;
    }
    const uint32_t actual = DeviceLearn::getInstance()->learnCandidateType(m);
    if (actual == requested) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "true :  Actual DeviceType :0x%2x", actual);
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "false : requested DeviceType : 0x%2x, Actual DeviceType :0x%2x", requested,
               actual);
    // A mismatch closes the learn mode here. The zeroed record means no success, and the true flag
    // makes exitLearningMode report the wrong type rather than a general failure. Callers must
    // expect this side effect from what looks like a plain query.
    const uint8_t exitRecord[sizeof(S_Periphd_ExitLearnModeCmd)] = {};
    exitLearningMode(exitRecord, sizeof exitRecord, true);
    return false;
}

// Sorts a learn message by generation into the slave-learn or the constant-data step and takes
// serial and type from where that generation keeps them. Result stays 0 for opcodes and protocols
// not listed, which the caller logs.
void DevMgr::processDeviceExistAndNotActivated(mdl_ovar_msg_type *m, const program::Received &record, int &result)
{
    result = 0;
    switch (m->protocol) {
    case MDL_OVAR2:
        if (m->opcode == 2) {
            const uint32_t serial = ovar2Serial(m->payload + 2);
            // The type follows directly after the serial, which fills payload bytes 2 to 5.
            const uint8_t type = m->payload[6];
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SLAVE_LEARN serial num = %x  type = %x filppedSerial =  0x%08X",
                       u32At(m->payload + 2), type, serial);
            result = processSlaveLearnMsg(serial, type, m);
        } else if (m->opcode == 4) {
            result = processConstDataMsg(ovar2Serial(m->payload + 2), record);
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "return FALSE no such opcode = %x", m->opcode);
        }
        return;
    case MDL_OVAR1_OLD:
        if (m->opcode == 2) {
            result = processSlaveLearnMsg(m->serialNumber, m->deviceType, m);
        } else if (m->opcode == 4) {
            result = processConstDataMsg(u32At(m->payload), record);
        }
        return;
    case MDL_OVAR1:
    case MDL_OVAR1_PLUS:
    case MDL_OVAR2_PLUS:
        if (m->opcode == 6 && m->subOpcode == 7) {
            result = processConstDataMsg(u32At(m->payload), record);
        } else if (m->opcode == 6 && m->subOpcode == 8) {
            if (m->protocol == MDL_OVAR2_PLUS) {
                // For this generation the type is the byte after the four-byte serial. It must be
                // set before the call, which uses it to find the device.
                m->deviceType = m->payload[4];
            }
            result = processSlaveLearnMsg(u32At(m->payload), m->deviceType, m);
        }
        return;
    default:
        return;
    }
}

// Answers a learned device that asks to be learned again: it builds a master-learn message with
// the panel's id and then resets the device's configuration requests. Returns 1 once the message
// is built, and 0 if the device is unknown, not learned or the build fails.
int DevMgr::processSlaveLearnMsg(uint32_t serial, uint32_t type, mdl_ovar_msg_type *m)
{
    Device *device = m_deviceDb->getDeviceBySerial(type, serial);
    if (device == nullptr) {
        return 0;
    }
    const Devices_s *row = device->row();
    if (row == nullptr || row->status._learned != LEARNED_STATE_LEARNED) {
        return 0;
    }
    uint32_t panelId = 0;
    if (const shared_memory_s *area = vtldb_getSharedMemory()) {
        // A non-zero virtual serial takes precedence over the configured one. Without the shared
        // area the id stays 0.
        panelId = area->panelParameters.virtualSerialNumber != 0 ? area->panelParameters.virtualSerialNumber
                                                                 : area->panelParameters.panel_config_serialNumber;
    }
    if (deviceRfMessage_BuildMasterLearnMsg2Send(device->getFullDeviceSerial(), panelId, static_cast<uint8_t>(type),
                                                 device->getRfId(),
                                                 static_cast<mdl_ovar_protocol_enum>(m->protocol)) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "ML msg build failed");
        return 0;
    }
    // Old requests are dropped only after the message was built, so a failed build leaves them as
    // they were.
    device->ConfigClearBits();
    // Devices of these two generations, QMVE excepted, finish with no request pending; the rest
    // get requests 16 and 8, marked for sending on a message.
    if ((m->protocol == MDL_OVAR2_PLUS || m->protocol == MDL_OVAR1_OLD) && type != RF_API_DEV_TYPE_QMVE) {
        return 1;
    }
    device->SetConfigurationOn(16, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
    device->SetConfigurationOn(8, E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
    return 1;
}

// Resumes the learning of a device that has only a stub row. It picks the learn mode by the type
// stored in that row, not by the type in the message, and then queues the received record. Returns
// 1 only if the record was queued; a serial with no row, or whose first row is not a stub, gives 0
// and changes no mode.
int DevMgr::processConstDataMsg(uint32_t serial, const program::Received &record)
{
    mdl_ovar_msg_type message{};
    std::memcpy(&message, record.record.data, std::min<size_t>(record.record.length, sizeof message));
    virtualBeaconDecisionInCdt(&message);
    const Devices_s *found = nullptr;
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s *r = deviceRow(id);
        if (r != nullptr && r->serialNumber == serial) {
            found = r;
            break;
        }
    }
    if (found == nullptr || found->status._learned != LEARNED_STATE_STUB) {
        return 0;
    }
    // The mode is entered before the record is queued, so that it is already set when the learn
    // thread takes the record.
    switch (found->deviceType) {
    case RF_API_DEV_TYPE_LQ5:
        enterLQ5LearningMode();
        break;
    case RF_API_DEV_TYPE_UX3:
        enterUX3LearningMode();
        break;
    case RF_API_DEV_TYPE_CVO:
        enterRfInputLearningMode();
        break;
    default:
        enterLearningMode();
        break;
    }
    if (queueToLearnThread(wholeRecord(record, nullptr)) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Manager: Start Learning of existing device");
        return 1;
    }
    const uint8_t exitRecord[sizeof(S_Periphd_ExitLearnModeCmd)] = {};
    // Nothing will be learned after a failed queueing, so the mode just entered is closed again.
    // The zeroed record makes this a general failure, with beep and status report.
    exitLearningMode(exitRecord, sizeof exitRecord, false);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Manager: deviceLearn_SendMessageToMq fail 1");
    return 0;
}

// ---- Radio events --------------------------------------------------------------------------

void DevMgr::RfEventHandler(const program::Received &record)
{
    // Zeroed first, so that the reads at fixed offsets below find 0 where a short record ended.
    S_Radiod_Event event{};
    std::memcpy(&event, record.record.data, std::min<size_t>(record.record.length, sizeof event));
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&event);
    const uint8_t code = event.rfEvent;
    uint8_t rfId = bytes[RADIOD_EVENT_RF_ID_AT];
    uint8_t type = bytes[RADIOD_EVENT_DEVICE_TYPE_AT];
    // Low byte first: the bytes 0x17 and 0x00 give token 23.
    uint16_t token = static_cast<uint16_t>(bytes[RADIOD_EVENT_TOKEN_AT] | bytes[RADIOD_EVENT_TOKEN_AT + 1] << 8);
    if (code == RF_EVENT_ATTACH_SUCCESS || code == RF_EVENT_ATTACH_FAIL) {
        token = 0xFFFF;
    } else if (code == RF_EVENT_SOURCE_SHORT_ADDRESS_MATCHING_DONE ||
               code == RF_EVENT_SOURCE_SHORT_ADDRESS_MATCHING_FAIL) {
        // The address-matching events keep the id and type at offsets of their own, so the values
        // read above are replaced before they are used.
        rfId = bytes[RADIOD_EVENT_MATCH_RF_ID_AT];
        type = bytes[RADIOD_EVENT_MATCH_TYPE_AT];
        token = 0xFFFF;
    }
    // Only the values 3 and 4 have an effect below: they send the event to the learn thread while
    // a learn mode is on. With 0 or 1 the event goes on to the device in either case.
    int relevance = 0;
    switch (type) {
    case RF_API_DEV_TYPE_NOPV:
    case RF_API_DEV_TYPE_JY5:
    case RF_API_DEV_TYPE_DANALOCK:
        relevance = 3;
        break;
    case RF_API_DEV_TYPE_Z9:
        relevance = getProductCodename() == 1 ? 4 : 3;
        break;
    case RF_API_DEV_TYPE_QMV:
        relevance = 1;
        break;
    default:
        break;
    }
    // During learning these events go to the learn thread alone; the return keeps the registered
    // device from seeing them, even if queueing fails.
    if (vtldb_getLearnMode() != 0 && (relevance == 3 || relevance == 4)) {
        if (queueToLearnThread(wholeRecord(record, nullptr)) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Manager: deviceLearn_SendMessageToMq fail");
        }
        return;
    }
    if (code == RF_EVENT_TX_DONE && token == 23) {
        return;
    }
    Device *device = m_deviceDb->getDeviceById(rfId, type);
    if (device == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device Manager: PERIPHD_RfEventHandler no match for device id [%d] type [%x]",
                   rfId, type);
        return;
    }
    device->RfEventHandler(&event);
}

// ---- Configuration requests ------------------------------------------------------------------

int DevMgr::internalConfigurationHandler(const S_Periphd_ConfigCmd_tag &request)
{
    // Logs the pending flags after the request was set. The row is read again for each call and
    // may be missing, which is logged as 0.
    auto configured = [&](Device *device) {
        const Devices_s *row = device->row();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Configuration is set for device ID: %d Type: %X Request: %d",
                   device->getRfId(), device->getDeviceType(),
                   row == nullptr ? 0 : row->status._configurationUpdateRequired);
    };
    // A device id selects a single device, which chooses the sending type itself. Id 0 addresses
    // the registered devices of the requested type instead.
    if (request.deviceId != 0) {
        Device *device = m_deviceDb->getDeviceById(request.deviceId, request.deviceType);
        if (device == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device %d is not learned", request.deviceId);
            return 0;
        }
        device->SetConfigurationOn(request.configRequest, device->GetConfigurationSendingType(request.configRequest));
        configured(device);
        return 0;
    }
    for (auto it = m_deviceDb->GetBegin(); it != m_deviceDb->GetEnd(); ++it) {
        Device *device = it->second;
        if (device == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device %d is not learned", it->first);
            continue;
        }
        if (device->getRfId() == 0 || device->getDeviceType() != request.deviceType) {
            continue;
        }
        // The two plus generations are told at once; the others get the request marked for sending
        // on a message.
        const bool plus = device->getProtocol() == MDL_OVAR1_PLUS || device->getProtocol() == MDL_OVAR2_PLUS;
        device->SetConfigurationOn(request.configRequest,
                                   plus ? E_DEV_CONFIGURATION_SEND_NOW : E_DEV_CONFIGURATION_SEND_ON_MESSAGE);
        configured(device);
    }
    return 0;
}

// ---- Small services ---------------------------------------------------------------------------

bool DevMgr::isOvar1OldDevice(uint32_t type, uint8_t globalId)
{
    const Devices_s *r = deviceRow(globalId);
    // A missing row counts as version 0 and so falls under every version limit below: an unknown
    // LQ5 is reported as old, as is version 3, while version 4 is not.
    const uint8_t major = r == nullptr ? 0 : r->constData.CD_softwareVersion;
    switch (type) {
    case RF_API_DEV_TYPE_QMV:
        return true;
    case RF_API_DEV_TYPE_LQ5:
        return major <= 3;
    case RF_API_DEV_TYPE_WYL:
    case RF_API_DEV_TYPE_TRUX:
        return major <= 1;
    case RF_API_DEV_TYPE_QMVE:
        return major <= 2;
    default:
        return false;
    }
}

void DevMgr::refreshDeviceInstance(uint8_t globalId)
{
    const Devices_s *r = deviceRow(globalId);
    if (r == nullptr) {
        return;
    }
    // Held until the function returns, so others who take the registry lock cannot see the moment
    // between removal and re-adding when the device is absent.
    RegistryLock lock = lockRegistry();
    m_deviceDb->deleteDevice(globalId);
    m_deviceDb->addDeviceToDeviceDB(r->localId, r->deviceType, false, false, false);
}

// Adds under the registry lock and passes true as the third argument, where refreshDeviceInstance
// passes false for a device it rebuilds.
void DevMgr::addDeviceToDB(uint8_t rfId, uint32_t type, bool flag, bool value)
{
    RegistryLock lock = lockRegistry();
    m_deviceDb->addDeviceToDeviceDB(rfId, type, true, flag, value);
}

// Returns the row number of a device with this serial, or 0 for none, which is unambiguous because
// the search starts at row 1.
uint8_t DevMgr::FindDeviceExistingInShmem(uint32_t serial)
{
    for (uint32_t id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        const Devices_s *r = deviceRow(id);
        // The state test is a range over the enum's numeric order, so reordering its values would
        // change which rows match. A row with the right serial but another state does not stop the
        // search.
        if (r != nullptr && r->serialNumber == serial && r->status._learned >= LEARNED_STATE_LEARNED &&
            r->status._learned <= LEARNED_STATE_CANDIDATE) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Found Device learnedStatus %d serialNumber %x", r->status._learned,
                       serial);
            return static_cast<uint8_t>(id);
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No Device with serialNumber %x", serial);
    return 0;
}

// Looks up the panel's log switch for a device type. Without the shared area logging is off; an
// unlisted type is also off, but leaves an error line. A new device type needs its own case here
// before its events can be logged.
bool DevMgr::rfLogSwitchOn(uint32_t type)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr) {
        return false;
    }
    const panelParameters_s &p = area->panelParameters;
    uint8_t on = 0;
    switch (type) {
    case RF_API_DEV_TYPE_QMV:
        on = p.panel_log_captureQmvSignals;
        break;
    case RF_API_DEV_TYPE_LQ5:
        on = p.panel_log_captureLq5Signals;
        break;
    case RF_API_DEV_TYPE_WYL:
        on = p.panel_log_captureWylSignals;
        break;
    case RF_API_DEV_TYPE_CVO:
        on = p.panel_log_captureCvoSignals;
        break;
    case RF_API_DEV_TYPE_JY2:
        on = p.panel_log_captureJy2Signals;
        break;
    case RF_API_DEV_TYPE_TRUX:
        on = p.panel_log_captureMagnetSignals;
        break;
    case RF_API_DEV_TYPE_QMVEP:
        on = p.panel_log_captureMefaSignals;
        break;
    case RF_API_DEV_TYPE_QMVE:
        on = p.panel_log_captureQmveSignals;
        break;
    case RF_API_DEV_TYPE_ZURK:
        on = p.panel_log_captureZurkSignals;
        break;
    case RF_API_DEV_TYPE_FOG:
        on = p.panel_log_captureFogSignals;
        break;
    case RF_API_DEV_TYPE_JY5:
        on = p.panel_log_captureJy5Signals;
        break;
    case RF_API_DEV_TYPE_Z9:
        on = p.panel_log_captureZ9MagnetShockSignals;
        break;
    case RF_API_DEV_TYPE_DANALOCK:
        on = p.panel_log_captureDanalockSignals;
        break;
    case RF_API_DEV_TYPE_JY3:
        on = p.panel_log_captureJy3Signals;
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "device type 0x%X not supported", type);
        return false;
    }
    return on != 0;
}

void DevMgr::writeRfEventToSystemLog(const mdl_ovar_msg_type *m, Device *device)
{
    if (device == nullptr || !rfLogSwitchOn(m->deviceType)) {
        return;
    }
    const deviceStatus_s s = device->readStatus();
    uint16_t status = 0;
    // This generation's status word is put together from the stored flags, so it shows the device
    // state rather than the bits of this message. For example, _alarm with _lowBat gives 0x2001.
    if (device->getProtocol() == MDL_OVAR1_PLUS) {
        status = static_cast<uint16_t>((s._alarm ? 1u : 0u) | (s._alarm2 ? 2u : 0u) | (s._alarm3 ? 4u : 0u) |
                                       (s._alarm4 ? 8u : 0u) | (s._tamperBack ? 0x40u : 0u) |
                                       (s._isTampered ? 0x80u : 0u) | (s._lowBat ? 0x2000u : 0u));
    } else {
        // For the other generations the raw status bits of the message are logged as they arrived.
        std::memcpy(&status, &m->statusBits, sizeof status);
    }
    char text[200] = {};
    // A device reading below 1 is left out of the text, so the line does not show it as a measured
    // value. In both forms snprintf cuts the text at 199 characters.
    if (s._deviceRssi >= 1) {
        snprintf(
            text, sizeof text,
            "RF: DeviceType [ %s ] DeviceId [ %d ] DeviceSnLsb [ 0x%02x ] Status [ 0X%04x ] RSSI seen by panel [ %d "
            "] Temperature [ %d ] RSSI from Device [ %d] MessageNumber [ %d ]",
            getDeviceTypeName(m->deviceType), m->rfId, m->serialLsb, status, m->rssi, s._temperature, s._deviceRssi,
            m->msgNumber);
    } else {
        snprintf(
            text, sizeof text,
            "RF: DeviceType [ %s ] DeviceId [ %d ] DeviceSnLsb [ 0x%02x ] Status [ 0X%04x ] RSSI seen by panel [ %d "
            "] Temperature [ %d ] MessageNumber [ %d ]",
            getDeviceTypeName(m->deviceType), m->rfId, m->serialLsb, status, m->rssi, s._temperature, m->msgNumber);
    }
    LOG_system_event(24, text);
}
