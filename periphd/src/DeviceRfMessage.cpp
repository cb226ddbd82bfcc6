// Builders of outgoing radio messages.
#include "DeviceRfMessage.h"

#include "DevMgr.h"
#include "DeviceDB.h"
#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "ExtRFMsgHandler.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "radiod_vtl.h"
#include "rf_api_vtl.h"
#include "tag_readers/Lq5.h"

#include <cstring>
#include <memory>

// Each header field is set by hand here, without an ExtRFMsgHandler, and whatever is not named
// below stays 0, among it the urgent and wait-for-acknowledge flags. Id, type and serial byte are
// all 0xFF, so no single device is named. Call this before writing the payload, since the memset
// would wipe it.
void deviceRfMessage_FillOpenRxBroadcastHeader(mdl_ovar_msg_type *msg)
{
    std::memset(msg, 0, sizeof *msg);
    msg->protocol = MDL_OVAR1;
    msg->opcode = 6;    // GENERAL
    msg->subOpcode = 5; // OPEN_RX_TO_LIST_OF_DEVICES
    msg->isBroadcast = 1;
    msg->isWakeupMsg = 1;
    msg->rfId = 0xFF;
    msg->deviceType = 0xFF;
    msg->serialLsb = 0xFF;
    msg->token = 23;
    msg->msgType = RF_MSG_TYPE_CMD;
}

namespace {

// Goes above bit 15 of the retry key in deviceRfMessage_SendTrOutputMsg, and the retry machine
// copies it from there into the message. It lies within tokens 1 to 34, so erasing a device's
// retry requests also ends a pending reader message.
constexpr uint16_t kTokenTagReader = 20;

using Handler = std::unique_ptr<ExtRFMsgHandler>;

// Queues the whole fixed-size record, not just the payload bytes in use, so the length inside the
// header must already be right. True says only that the queue call returned 0; it tells nothing
// about the device's answer.
bool sendRecord(const mdl_ovar_msg_type &msg)
{
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, RADIOD_MQTT_API_CMD_TYPE_SEND_RF_MSG, &msg, sizeof msg) == 0;
}

// Writes the low bytes of v, lowest first, and drops the rest: 0x00123456 with bytes = 3 gives 56
// 34 12. bytes must not exceed 4, because shifting a 32-bit value by 32 or more is undefined.
void putLe(uint8_t *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Writes four bytes, highest first: 0x00123456 gives 00 12 34 56.
void putBe(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
    }
}

// The master learn of the first generation and its plus variant: the device
// is named by id, type and serial low byte; the panel's identity follows its
// serial, except for the Ux3 keyfob, which is addressed by the rest of its
// own serial and id 32.
int ovar1MasterLearn(uint32_t serial, uint32_t panelId, uint8_t type, uint8_t rfId, mdl_ovar_protocol_enum protocol)
{
    // The creator gets device type 0 here, while the real type goes into the header below; the
    // other three learn functions pass the real type to the creator.
    Handler handler(ovar_handler_creator(protocol, 0));
    if (!handler) {
        return 2;
    }
    const uint8_t serialLsb = static_cast<uint8_t>(serial & 0xFF);
    mdl_ovar_msg_type msg{};
    // The 10 is the payload length and must match the writes below: 4 bytes of serial, 3 of
    // identity, then id, serial byte and type.
    if (handler->deviceRfMessage_FillHeaderMsg2Send(&msg, 6, 9, protocol, rfId, type, serialLsb, 1, 0, 0, 0, 0, false,
                                                    false, 10, RF_MSG_TYPE_CMD, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "ML Header build failed");
        return 2;
    }
    putLe(msg.payload, serial, 4);
    // For a Ux3 with serial 0x12345678 the shift leaves 0x123456, written as 56 34 12, and the
    // remaining 78 follows in payload[8]. For other types only the low 24 bits of panelId are
    // sent.
    putLe(msg.payload + 4, type == RF_API_DEV_TYPE_UX3 ? serial >> 8 : panelId, 3);
    msg.payload[7] = type == RF_API_DEV_TYPE_UX3 ? 32 : rfId;
    msg.payload[8] = serialLsb;
    msg.payload[9] = type;
    if (!sendRecord(msg)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "Master Learn from Panel Failed");
        return 2;
    }
    return 0;
}

// The full serial goes to the header call, and the payload carries only its low byte. The 6
// payload bytes are the low 24 bits of the panel id, lowest byte first, then id, serial byte and
// type.
int ovar1OldMasterLearn(uint32_t serial, uint32_t panelId, uint8_t type, uint8_t rfId)
{
    Handler handler(ovar_handler_creator(MDL_OVAR1_OLD, type));
    if (!handler) {
        return 2;
    }
    const uint8_t serialLsb = static_cast<uint8_t>(serial & 0xFF);
    mdl_ovar_msg_type msg{};
    if (handler->deviceRfMessage_FillHeaderMsg2Send(&msg, 3, 0, MDL_OVAR1_OLD, rfId, type, serialLsb, 1, 0, 0, 0,
                                                    serial, false, false, 6, RF_MSG_TYPE_CMD, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "ML Header build failed");
        return 2;
    }
    putLe(msg.payload, panelId, 3);
    msg.payload[3] = rfId;
    msg.payload[4] = serialLsb;
    msg.payload[5] = type;
    if (!sendRecord(msg)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "Master Learn from Panel Failed");
        return 2;
    }
    return 0;
}

// Serial and panel id both go out highest byte first, and the panel id keeps all four bytes. The
// length of 12 is two 4-byte numbers plus four single bytes, the last of them 0. The full serial
// is in the payload only; the header call gets 0 for it.
int ovar2MasterLearn(uint32_t serial, uint32_t panelId, uint8_t type, uint8_t rfId)
{
    Handler handler(ovar_handler_creator(MDL_OVAR2, type));
    if (!handler) {
        return 2;
    }
    const uint8_t serialLsb = static_cast<uint8_t>(serial & 0xFF);
    mdl_ovar_msg_type msg{};
    if (handler->deviceRfMessage_FillHeaderMsg2Send(&msg, 3, 0, MDL_OVAR2, rfId, type, serialLsb, 1, 0, 0, 0, 0, false,
                                                    false, 12, RF_MSG_TYPE_CMD, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "ML Header build failed");
        return 2;
    }
    putBe(msg.payload, serial);
    putBe(msg.payload + 4, panelId);
    msg.payload[8] = rfId;
    msg.payload[9] = serialLsb;
    msg.payload[10] = type;
    msg.payload[11] = 0;
    if (!sendRecord(msg)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "Master Learn from Panel Failed");
        return 2;
    }
    return 0;
}

// The byte order is mixed: the serial goes lowest byte first, as in ovar1MasterLearn, but the
// panel id highest first, as in ovar2MasterLearn, so the two helpers are not interchangeable here.
// The length is 11 because there is no closing zero byte.
int ovar2PlusMasterLearn(uint32_t serial, uint32_t panelId, uint8_t type, uint8_t rfId)
{
    Handler handler(ovar_handler_creator(MDL_OVAR2_PLUS, type));
    if (!handler) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "RF_msg_handler null ");
        return 2;
    }
    const uint8_t serialLsb = static_cast<uint8_t>(serial & 0xFF);
    mdl_ovar_msg_type msg{};
    if (handler->deviceRfMessage_FillHeaderMsg2Send(&msg, 6, 9, MDL_OVAR2_PLUS, rfId, type, serialLsb, 1, 0, 0, 0,
                                                    serial, false, false, 11, RF_MSG_TYPE_CMD, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "ML Header build failed");
        return 2;
    }
    putLe(msg.payload, serial, 4);
    putBe(msg.payload + 4, panelId);
    msg.payload[8] = rfId;
    msg.payload[9] = serialLsb;
    msg.payload[10] = type;
    if (!sendRecord(msg)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "Master Learn Ovar2Plus from Panel Failed");
        return 2;
    }
    return 0;
}

// A command of the first-generation fill to one device: opcode, sub-opcode,
// the device's full serial, acknowledge wait; no payload.
int32_t sendDeviceCommand(mdl_ovar_protocol_enum protocol, uint8_t opcode, uint8_t subOpcode, uint8_t rfId,
                          uint8_t type, uint32_t serial, uint8_t isUrgent, bool isWakeup)
{
    Handler handler(ovar_handler_creator(protocol, type));
    if (!handler) {
        return -1;
    }
    mdl_ovar_msg_type msg{};
    if (handler->deviceRfMessage_FillHeaderMsg2Send(&msg, opcode, subOpcode, protocol, rfId, type,
                                                    static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, isUrgent, serial,
                                                    isWakeup, true, 0, RF_MSG_TYPE_CMD, 0) != 0) {
        return -1;
    }
    // A missing handler, a refused header and a failed queue call all end in -1, so a caller
    // cannot tell them apart.
    return sendRecord(msg) ? 0 : -1;
}

// One ready item per partition in the layout of deviceRfMessage_BuildTrOutput: group 0, output 1
// to 4, pattern 3, parameter 3. The last two bytes are only starting values: the parameter is
// overwritten for each armed item, the pattern when flashing.
const uint8_t kArmedStatusOutputPattern[4][4] = {{0, 1, 3, 3}, {0, 2, 3, 3}, {0, 3, 3, 3}, {0, 4, 3, 3}};
// Output 5, copied out unchanged, so the caller's parameter and flashing flag have no effect on
// it.
const uint8_t kDisarmedStatusOutputPattern[4] = {0, 5, 3, 3};

} // namespace

int deviceRfMessage_BuildMasterLearnMsg2Send(uint32_t serial, uint32_t panelId, uint8_t deviceType, uint8_t rfId,
                                             mdl_ovar_protocol_enum protocol)
{
    switch (protocol) {
    // Both variants share one payload layout; the protocol is passed on because it still selects
    // the handler and goes into the header.
    case MDL_OVAR1:
    case MDL_OVAR1_PLUS:
        return ovar1MasterLearn(serial, panelId, deviceType, rfId, protocol);
    case MDL_OVAR1_OLD:
        return ovar1OldMasterLearn(serial, panelId, deviceType, rfId);
    case MDL_OVAR2:
        return ovar2MasterLearn(serial, panelId, deviceType, rfId);
    case MDL_OVAR2_PLUS:
        return ovar2PlusMasterLearn(serial, panelId, deviceType, rfId);
    default:
        return 2;
    }
}

// Each term moves one byte: 0x12345678 becomes 0x78563412, and a second call restores it. in is
// passed by value, so out may refer to the same variable.
void Ovar2FlippSerial(uint32_t in, uint32_t &out)
{
    out = (in & 0xFF) << 24 | (in & 0xFF00) << 8 | (in >> 8 & 0xFF00) | in >> 24;
}

int32_t deviceRfMessage_BuildTakeVideoMsg2Send(mdl_ovar_msg_type *msg, uint8_t videoToken, uint8_t flashMode,
                                               uint32_t scenario)
{
    // The range test comes before the table access, so a scenario beyond the slots ends in the
    // same null as an unset profile.
    const videoprofiles_tbl_t *profile = scenario < kVideoProfileSlots ? Device::allVideoProfiles[scenario] : nullptr;
    if (profile == nullptr) {
        // The caller's contract: a scenario whose profile is set.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No video profile for scenario %u", scenario);
        // msg is left untouched. The result is 0 here as well as after a full build, so it does
        // not reveal a missing profile.
        return 0;
    }
    const uint16_t interval = profile->videoProfiles_qmve_intervalBetweenPictures;
    uint8_t *p = msg->payload;
    p[0] = profile->videoProfiles_qmve_numberOfPicturePerSet;
    p[1] = 0;
    // Whole hundreds only: 250 gives 2 and anything under 100 gives 0. The quotient fits the byte
    // up to an interval of 25599.
    p[2] = static_cast<uint8_t>(interval / 100);
    p[3] = profile->videoProfiles_qmve_resolution;
    p[4] = profile->videoProfiles_qmve_quality;
    p[5] = flashMode;
    p[6] = 3;
    p[7] = 0;
    p[8] = 1;
    p[9] = 0;
    p[10] = videoToken;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "payload.PicturesNumber[%d], payload.resolution[%d], payload.fps[%d], FPS[%d], quality[%d], "
               "videoScenario[%d]",
               p[0], p[3], p[2], interval, p[4], scenario);
    return 0;
}

// The return value is the offset of the first item, so a block is built by adding up what each
// builder returns: a header and two items take 3 + 2 * 4 = 11 bytes. itemCount is written as given
// and is not compared with the items that follow.
uint8_t deviceRfMessage_BuildTrOutputsHeader(uint8_t group, uint8_t itemCount, uint8_t *buf)
{
    buf[0] = group;
    buf[1] = 0;
    buf[2] = itemCount;
    return 3;
}

// The one place that fixes the item layout; the beep, exit/entry and red LED builders only supply
// constants to it. buf needs room for 4 bytes, and no value is checked.
uint8_t deviceRfMessage_BuildTrOutput(uint8_t group, uint8_t output, uint8_t pattern, uint8_t parameter, uint8_t *buf)
{
    buf[0] = group;
    buf[1] = output;
    buf[2] = pattern;
    buf[3] = parameter;
    return 4;
}

// The beep is output 7 with parameter 0. pattern arrives as an int and is cut to its low byte, so
// 256 would be sent as 0.
uint8_t deviceRfMessage_BuildTrBeepOutput(uint8_t group, uint8_t *buf, int pattern)
{
    return deviceRfMessage_BuildTrOutput(group, 7, static_cast<uint8_t>(pattern), 0, buf);
}

// The same output 7 as the plain beep, but here the pattern is fixed at 8 and the parameter is the
// caller's.
uint8_t deviceRfMessage_BuildTrExitEntryBeepOutput(uint8_t group, uint8_t parameter, uint8_t *buf)
{
    return deviceRfMessage_BuildTrOutput(group, 7, 8, parameter, buf);
}

// Output 6 with pattern 3, the value the armed partition items carry when they are not flashing.
uint8_t deviceRfMessage_BuildTrRedStatusLedOutput(uint8_t group, uint8_t parameter, uint8_t *buf)
{
    return deviceRfMessage_BuildTrOutput(group, 6, 3, parameter, buf);
}

uint8_t deviceRfMessage_BuildTrStatusOutputs(const bool *partitions, uint8_t armed, bool flashing, uint8_t parameter,
                                             uint8_t *buf)
{
    // When disarmed, partitions is not read and 4 bytes are written whatever the other arguments
    // say.
    if (armed == 0) {
        std::memcpy(buf, kDisarmedStatusOutputPattern, 4);
        return 4;
    }
    uint8_t written = 0;
    // Items are packed without gaps: with partitions 0 and 2 set, outputs 1 and 3 land at buf and
    // buf + 4 and the result is 8. Armed with no partition set writes nothing and returns 0, so
    // the item count must come from the result, not from the armed state.
    for (int p = 0; p < 4; ++p) {
        if (!partitions[p]) {
            continue;
        }
        uint8_t *item = buf + written;
        std::memcpy(item, kArmedStatusOutputPattern[p], 4);
        if (flashing) {
            item[2] = 4;
        }
        item[3] = parameter;
        written = static_cast<uint8_t>(written + 4);
    }
    return written;
}

int32_t deviceRfMessage_SendTrOutputMsg(uint8_t rfId, uint32_t serial, const uint8_t *block, uint8_t length,
                                        bool retried)
{
    // Must precede the memcpy below, which copies length bytes into the fixed payload array.
    if (length > MDL_OVAR_PAYLOAD_MAX) {
        return -1;
    }
    Handler handler(ovar_handler_creator(MDL_OVAR1, RF_API_DEV_TYPE_LQ5));
    if (!handler) {
        return -1;
    }
    uint8_t openRx = 0;
    if (!retried) {
        // The reader keeps its receiver open for what waits for it.
        const Devices_s *row = deviceRow(146u + rfId);
        // A missing row counts as nothing waiting. Either bit of 0x18, or a required firmware
        // update, makes openRx 5 for a reader that supports Plimsot and 2 for one that does not. A
        // retried message skips this lookup and keeps 0.
        if (row != nullptr &&
            ((row->status._configurationUpdateRequired & 0x18u) != 0 || row->status._rsuRequired != 0)) {
            openRx = Lq5::PlimsotHandler::isTrSupportPlimsot(rfId) ? 5 : 2;
        }
    }
    mdl_ovar_msg_type msg{};
    if (handler->deviceRfMessage_FillHeaderMsg2Send(&msg, 5, 1, MDL_OVAR1, rfId, RF_API_DEV_TYPE_LQ5,
                                                    static_cast<uint8_t>(serial & 0xFF), 0, openRx, 0, retried ? 0 : 1,
                                                    serial, retried, true, length, RF_MSG_TYPE_CMD, 0) != 0) {
        return -1;
    }
    std::memcpy(msg.payload, block, length);
    if (retried) {
        // The key holds the id in bits 0 to 7, the type in bits 8 to 15 and the token above. Id
        // and type name the reader and the token is fixed, so a newer retried block replaces one
        // still pending for the same reader.
        const uint32_t key =
            rfId | static_cast<uint32_t>(RF_API_DEV_TYPE_LQ5) << 8 | static_cast<uint32_t>(kTokenTagReader) << 16;
        DeviceRfMessageAppRetry::getInstance()->StartEventDrivenRetrying(msg, key, nullptr);
        // Here 0 means only that the message was passed to the retry machine, whose start call
        // returns nothing. With a null callback, a later give-up is not reported back either.
        return 0;
    }
    return sendRecord(msg) ? 0 : -1;
}

int deviceRfMessage_StartBitMsg(uint8_t rfId, uint8_t deviceType, uint32_t serial)
{
    const bool z9 = deviceType == RF_API_DEV_TYPE_Z9;
    return sendDeviceCommand(MDL_OVAR1_PLUS, 15, 1, rfId, deviceType, serial, z9 ? 1 : 0, !z9);
}

int32_t deviceRfMessage_OpenCloseGts(bool open, uint8_t rfId, uint8_t deviceType, uint8_t serial, E_Rf_ActionKind kind)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "deviceRfMessage_OpenCloseGts [%d]", open ? 1 : 0);
    const uint8_t offset = DeviceDB::getDeviceIdGlobalOffset(deviceType);
    // 255 marks an unknown type and is tested before the offset is used in the sum below.
    if (offset == 255) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device type offset not found");
        return -1;
    }
    S_Radiod_GtsRequest request{};
    request.open = open ? 1 : 0;
    request.serial = serial;
    request.rfId = rfId;
    request.deviceType = deviceType;
    // An offset of 40 and rfId 3 give 43. The sum is stored in one byte, so it has to stay below
    // 256.
    request.globalId = static_cast<uint8_t>(offset + rfId);
    request.actionKind = static_cast<uint8_t>(kind);
    uint16_t command = 0;
    switch (kind) {
    case RF_ACTION_KIND_RSU:
        command = RADIOD_MQTT_API_CMD_TYPE_RF_DATA_SESSION_CONFIG;
        break;
    case RF_ACTION_KIND_AUDIO:
        command = RADIOD_MQTT_API_CMD_TYPE_RF_EXTENDED_GTS;
        break;
    case RF_ACTION_KIND_VIDEO: {
        // Video has no command of its own: products 0 and 3 use the one for firmware updates,
        // product 2 the one for audio. Any other value, such as 1, is refused before anything is
        // queued.
        const int edition = getProductCodename();
        if (edition == 0 || edition == 3) {
            command = RADIOD_MQTT_API_CMD_TYPE_RF_DATA_SESSION_CONFIG;
        } else if (edition == 2) {
            command = RADIOD_MQTT_API_CMD_TYPE_RF_EXTENDED_GTS;
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unkown product [%d]", edition);
            return -1;
        }
        break;
    }
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad action kind %d", static_cast<int>(kind));
        return -1;
    }
    // The size is the named constant rather than sizeof request, so the number of bytes sent does
    // not depend on how the struct is padded.
    return PERIPHD_SendDirectlyToRadiodQueue(MOD_NAME, command, &request, RADIOD_GTS_REQUEST_SIZE) == 0 ? 0 : -1;
}

int32_t deviceRfMessage_BuildQmvepProfileUpdate(uint8_t rfId, uint8_t deviceType, uint32_t serial, uint8_t protocol,
                                                uint8_t profile)
{
    if (protocol != MDL_OVAR1_PLUS) {
        return 0;
    }
    Handler handler(ovar_handler_creator(MDL_OVAR1_PLUS, deviceType));
    if (!handler) {
        return -1;
    }
    mdl_ovar_msg_type msg{};
    if (handler->deviceRfMessage_FillHeaderMsg2Send(&msg, 4, 24, MDL_OVAR1_PLUS, rfId, deviceType,
                                                    static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial, true, true,
                                                    0, RF_MSG_TYPE_CMD, 0) != 0) {
        return -1;
    }
    // The profile item lies beyond the (zero) payload length, as the camera
    // has always been sent it.
    const uint8_t item[5] = {24, 0, 2, profile, 0};
    // These five bytes still reach radiod although the header says length 0, because sendRecord
    // queues the complete record.
    std::memcpy(msg.payload, item, sizeof item);
    return sendRecord(msg) ? 0 : -1;
}

int32_t deviceRfMessage_SendKillRsu(uint8_t rfId, uint8_t deviceType, uint32_t serial, uint8_t)
{
    // A Ux3 is addressed by id 32 whatever rfId says, matching the id its master learn gave it.
    // The unnamed last parameter is ignored.
    return sendDeviceCommand(MDL_OVAR1, 7, 9, deviceType == RF_API_DEV_TYPE_UX3 ? 32 : rfId, deviceType, serial, 0,
                             false);
}

int32_t deviceRfMessage_SendCopyFromStorage(uint8_t rfId, uint8_t deviceType, uint32_t serial, uint8_t)
{
    // Differs from the kill command only in the sub-opcode, 7 instead of 9, and needs the same id
    // 32 for a Ux3.
    return sendDeviceCommand(MDL_OVAR1, 7, 7, deviceType == RF_API_DEV_TYPE_UX3 ? 32 : rfId, deviceType, serial, 0,
                             false);
}
