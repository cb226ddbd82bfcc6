// Decoding received radio messages and building transmit objects.
#include "OvarParser.h"

#include "RadioManager/RadioManager.h"
#include "RadioSystem/sysOsVtl/sysUtils.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "rf_mdl.h"
#include "vtlutils_names.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Offsets in the received object 1.2.
constexpr int kRxModemKind = 0;
// The length counts the bytes of the radio message that follows the OVAR_RX_HEADER_SIZE bytes of
// object header, not the whole object.
constexpr int kRxLength = 1;
constexpr int kRxRssi = 2;
constexpr int kRxLqi = 3;
// Four bytes wide, up to offset 7. The frequency offset takes two bytes from 10 and the serial
// number four from 17, so the device id follows directly at 21.
constexpr int kRxChipValue = 4;
constexpr int kRxMsgNumber = 8;
constexpr int kRxMsgType = 9;
constexpr int kRxFrequencyOffset = 10;
constexpr int kRxBroadcast = 13;
constexpr int kRxUrgent = 14;
constexpr int kRxPlusFlag = 16;
constexpr int kRxSerial = 17;
constexpr int kRxDeviceId = 21;
constexpr int kRxDeviceType = 22;

// Offsets in the transmit object.
constexpr int kTxModemKind = 1;
constexpr int kTxRetries = 2;
constexpr int kTxMsgType = 3;
// Two bytes wide, like the token at 24. The destination takes four bytes from 27, up to the device
// id at 31.
constexpr int kTxFlags = 6;
constexpr int kTxAnswerExpected = 10;
constexpr int kTxExpectedType = 11;
constexpr int kTxExpectedOpcode = 12;
constexpr int kTxExpectedSubOpcode = 13;
constexpr int kTxDelay = 20;
// First of three consecutive bytes, 21 to 23, which are written only for an MDL_OVAR1_PLUS wakeup.
constexpr int kTxWakeupPlus = 21;
constexpr int kTxToken = 24;
constexpr int kTxDestination = 27;
constexpr int kTxDeviceId = 31;
constexpr int kTxDeviceType = 32;
constexpr int kTxLength = 33;

// Stands in byte 3 of an Ovar1 radio message. On reception it selects MDL_OVAR1; any other value
// there is taken as the opcode of an MDL_OVAR1_OLD message.
constexpr uint8_t kOvar1Marker = 0xFA;
constexpr uint8_t kPerOpcode = 4;
constexpr uint8_t kPerSubOpcode = 36;

// Message numbers of transmissions, one sequence per counter. MDL_OVAR1 and MDL_OVAR1_OLD share
// this one; MDL_OVAR2 messages take no number from any of the three.
std::atomic<uint8_t> g_ovar1Counter{0};
std::atomic<uint8_t> g_ovar1PlusCounter{0};
std::atomic<uint8_t> g_ovar2PlusCounter{0};

// Reception runs on the object thread only; the record is the one static
// record of the receive path.
mdl_ovar_msg_type g_rxRecord;

const uint8_t *radioMessage(const uint8_t *objectPayload)
{
    return objectPayload + OVAR_RX_HEADER_SIZE;
}

// A byte of the radio message; 0 past its length (a short message must not
// be read beyond its end).
uint8_t messageByte(const uint8_t *objectPayload, int at)
{
    // Index 1 is kRxLength. Callers can therefore read fixed positions before they know that the
    // message is long enough; takePayload then refuses the short ones.
    return at < objectPayload[1] ? objectPayload[OVAR_RX_HEADER_SIZE + at] : 0;
}

// Copies a received payload; false (logged) when it does not fit the record.
bool takePayload(mdl_ovar_msg_type *record, const uint8_t *from, int length, int recordLength)
{
    // Callers subtract their header size from the received length, so a message shorter than its
    // header arrives here negative: a 2-byte Plus message gives 2 - 3 = -1. This test must precede
    // the cast to size_t, which would turn -1 into a huge copy.
    if (length < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Length issue %d", length);
        record->payloadLength = 0;
        return false;
    }
    // Both lengths are checked because recordLength may exceed the number of bytes copied: Ovar2
    // passes one more than it copies.
    if (length > MDL_OVAR_PAYLOAD_MAX || recordLength > MDL_OVAR_PAYLOAD_MAX) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received payload of %d bytes is longer than %d, message dropped", recordLength,
                   MDL_OVAR_PAYLOAD_MAX);
        record->payloadLength = 0;
        return false;
    }
    std::memcpy(record->payload, from, static_cast<size_t>(length));
    // Stores the length the protocol reports, not the count copied. A 5-byte Ovar2 message copies
    // 4 bytes and stores 5; payload[4] is then the zero left by the memset in
    // OvarParser_DecodeMessageFromRf.
    record->payloadLength = static_cast<uint32_t>(recordLength);
    return true;
}

// Both Plus generations start with three bytes: number, opcode and sub-opcode. A message of
// exactly 3 bytes is accepted with an empty payload. The urgent mark comes from the object header,
// and the protocol has to be set by the caller.
int plusParser(const uint8_t *objectPayload, mdl_ovar_msg_type *record)
{
    const int length = objectPayload[kRxLength];
    record->msgNumber = messageByte(objectPayload, 0);
    record->opcode = messageByte(objectPayload, 1);
    record->subOpcode = messageByte(objectPayload, 2);
    record->isUrgent = objectPayload[kRxUrgent];
    return takePayload(record, radioMessage(objectPayload) + 3, length - 3, length - 3) ? 1 : 0;
}

// Returns the value before the increment, so a sequence starts at 0 and goes from 255 back to 0.
// The atomic step keeps two concurrent builds from drawing the same number.
uint8_t nextCounter(std::atomic<uint8_t> &counter)
{
    return counter.fetch_add(1);
}

// Logs and returns false, so that a caller can refuse in one statement. The format must take
// exactly one 32-bit argument.
bool refuse(const char *format, uint32_t value)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, format, value);
    return false;
}

// The generation-specific part of a transmit object; false when refused.
bool fillByProtocol(uint8_t *object, mdl_ovar_msg_type *record, uint16_t &flags, uint32_t &messageLength)
{
    // The object must already be zeroed and hold the common part, since the cases below overwrite
    // some of its fields and leave others as they are. Each case checks the payload length before
    // it copies anything or draws a message number, so a refused message uses up no number.
    uint8_t *message = object + OVAR_TX_HEADER_SIZE;
    const uint32_t payload = record->payloadLength;
    switch (record->protocol) {
    case MDL_OVAR1:
    case MDL_OVAR1_OLD: {
        if (payload > OVAR1_PAYLOAD_MAX) {
            return refuse("wrong O1 message length %d\r\n", payload);
        }
        if (record->isUrgent != 0 && record->isBroadcast != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "wrong config of broadcast and urgent\r\n");
            return false;
        }
        // An MDL_OVAR1_OLD answer is recognised by one type byte, an MDL_OVAR1 answer by opcode
        // and sub-opcode, hence the different fields.
        if (record->isWaitForAck != 0) {
            object[kTxAnswerExpected] = 1;
            if (record->protocol == MDL_OVAR1_OLD) {
                object[kTxExpectedType] = record->expectedOpcode;
                VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Exp response config. MsgType 0x%x", record->expectedOpcode);
            } else {
                object[kTxExpectedOpcode] = record->expectedOpcode;
                object[kTxExpectedSubOpcode] = record->expectedSubOpcode;
                VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Exp response config. OpCode 0x%x, SubOpCode 0x%x\r\n",
                           record->expectedOpcode, record->expectedSubOpcode);
            }
            // Replaces the 5 retries that OvarParser_CommonFillMessageToSend sets for an
            // acknowledged message to a single device.
            object[kTxRetries] = record->isManyRetriesRequired != 0 ? 30 : 2;
            if (record->isManyRetriesRequired != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "ManyRetriesRequired is set, %u retries", object[kTxRetries]);
            }
        }
        if (record->isWakeupMsg != 0) {
            flags |= OVAR_TX_FLAG_WAKEUP;
        }
        if (record->isUrgent != 0) {
            flags |= OVAR_TX_FLAG_URGENT;
        }
        sysUtils_PutU16(message, record->statusBits);
        // The number is also kept in the record, where PrintTxPacket reads it after the build.
        record->msgNumber = nextCounter(g_ovar1Counter);
        message[2] = record->msgNumber;
        if (record->protocol == MDL_OVAR1_OLD) {
            message[3] = record->opcode;
            std::memcpy(message + 4, record->payload, payload);
            messageLength = payload + 4;
            // The common part leaves destination and device type at zero for a broadcast; this
            // form carries both, with the full serial number.
            if (record->isBroadcast != 0) {
                sysUtils_PutU32(object + kTxDestination, record->serialNumber);
                object[kTxDeviceType] = record->deviceType;
            }
        } else {
            // The header is 9 bytes here against 4 in the old form: 10 payload bytes give a
            // message of 19 bytes, or 14 in the old form.
            message[3] = kOvar1Marker;
            message[4] = record->opcode;
            message[5] = record->subOpcode;
            message[6] = RF_API_DEV_TYPE_CP; // the sender
            message[7] = record->deviceType;
            message[8] = record->openRxTime;
            std::memcpy(message + 9, record->payload, payload);
            messageLength = payload + 9;
        }
        // The Ux3 keyfob is addressed by its full serial number.
        if (record->deviceType == RF_API_DEV_TYPE_UX3) {
            // Overwrites the low serial byte, or the zero of a broadcast, left by the common part,
            // so it has to run after it.
            sysUtils_PutU32(object + kTxDestination, record->serialNumber);
        }
        object[kTxModemKind] = MODEM_TYPE_OVAR1;
        return true;
    }
    case MDL_OVAR1_PLUS:
    case MDL_OVAR2_PLUS: {
        if (payload > OVAR_PLUS_PAYLOAD_MAX) {
            return refuse("Plus payload of %u bytes does not fit the radio message\r\n", payload);
        }
        if (record->protocol == MDL_OVAR1_PLUS) {
            if (record->isWakeupMsg != 0) {
                flags |= OVAR_TX_FLAG_WAKEUP;
                // Replaces the common value of 5 retries, or the 0 of a message without
                // acknowledgement.
                object[kTxRetries] = 2;
                object[kTxWakeupPlus] = 0;
                object[kTxWakeupPlus + 1] = 1;
                object[kTxWakeupPlus + 2] = 0;
            }
            if (record->isUrgent != 0) {
                flags |= OVAR_TX_FLAG_URGENT;
            }
            // The common part writes the device type only for messages to one device, so a
            // broadcast gets it here.
            if (record->isBroadcast != 0) {
                object[kTxDeviceType] = record->deviceType;
            }
            record->msgNumber = nextCounter(g_ovar1PlusCounter);
            object[kTxModemKind] = MODEM_TYPE_OVAR1_PLUS;
        } else {
            // Both second generation protocols use MODEM_TYPE_OVAR2; this flag is what tells the
            // Plus form apart in the transmit object.
            flags |= OVAR_TX_FLAG_SECOND_GENERATION_PLUS;
            if (record->isWakeupMsg != 0) {
                flags |= OVAR_TX_FLAG_WAKEUP;
                object[kTxRetries] = 20;
            }
            record->msgNumber = nextCounter(g_ovar2PlusCounter);
            object[kTxModemKind] = MODEM_TYPE_OVAR2;
        }
        message[0] = record->msgNumber;
        message[1] = record->opcode;
        message[2] = record->subOpcode;
        // Mirrors plusParser: the payload starts behind number, opcode and sub-opcode, so 10
        // payload bytes make a message of 13.
        std::memcpy(message + 3, record->payload, payload);
        messageLength = payload + 3;
        return true;
    }
    case MDL_OVAR2: {
        if (payload > MDL_OVAR_PAYLOAD_MAX) {
            return refuse("Ovar2 payload of %u bytes does not fit the radio message\r\n", payload);
        }
        if (record->isWakeupMsg != 0) {
            flags |= OVAR_TX_FLAG_WAKEUP;
            object[kTxRetries] = 20;
        }
        // This generation is addressed by the whole serial number, passed through
        // sysUtils_Invert4Bytes, in place of the low byte written by the common part.
        sysUtils_PutU32(object + kTxDestination, sysUtils_Invert4Bytes(record->serialNumber));
        message[0] = record->opcode;
        std::memcpy(message + 1, record->payload, payload);
        // In a record to transmit, payloadLength excludes the opcode, while a received Ovar2
        // record includes it. A record received with length 5 and sent back unchanged would become
        // a 6-byte message.
        messageLength = payload + 1;
        object[kTxModemKind] = MODEM_TYPE_OVAR2;
        return true;
    }
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot transmit cmd msg from unknown Ovar type\r\n");
        return false;
    }
}

} // namespace

// Returns a string literal for any value, so the result can go straight into a %s.
const char *ProtocolTypeToString(uint32_t protocol)
{
    switch (protocol) {
    case MDL_OVAR1:
        return "Ovar1";
    case MDL_OVAR1_OLD:
        return "Ovar1Old";
    case MDL_OVAR2:
        return "Ovar2";
    case MDL_OVAR1_PLUS:
        return "Ovar1+";
    case MDL_OVAR2_PLUS:
        return "Ovar2+";
    default:
        return "Invalid Protocol type";
    }
}

const char *MessageTypeToString(uint8_t type)
{
    switch (type) {
    case RF_MSG_TYPE_CMD:
        return "Cmd";
    case RF_MSG_TYPE_DATA:
        return "Data";
    case RF_MSG_TYPE_AUDIO:
        return "Audio";
    default:
        return "Invalid Message type";
    }
}

// Reads the full object header without checking its size, so the caller must have done that. It
// runs before the parser of the generation, which may then replace fields such as the device type.
void OvarParser_FillCommonRxHeader(const uint8_t *objectPayload, mdl_ovar_msg_type *record)
{
    record->rfId = objectPayload[kRxDeviceId];
    record->deviceType = objectPayload[kRxDeviceType];
    record->serialNumber = sysUtils_GetU32(objectPayload + kRxSerial);
    // The low byte serves as the short address: 0x12345678 gives 0x78.
    record->serialLsb = static_cast<uint8_t>(record->serialNumber & 0xFF);
    record->isBroadcast = objectPayload[kRxBroadcast];
    // The byte is a signed value in dBm: 0xC4 becomes -60. The frequency offset below is signed
    // too, so 0xFF9C becomes -100 Hz.
    record->rssi = static_cast<int8_t>(objectPayload[kRxRssi]);
    record->lqi = objectPayload[kRxLqi];
    record->frequencyOffset = static_cast<int16_t>(sysUtils_GetU16(objectPayload + kRxFrequencyOffset));
    record->radioInfo = sysUtils_GetU32(objectPayload + kRxChipValue);
    record->msgType = objectPayload[kRxMsgType];
}

int Ovar1Parser_ConsumeMessageFromRf(const uint8_t *objectPayload, mdl_ovar_msg_type *record)
{
    const uint8_t *message = radioMessage(objectPayload);
    const int length = objectPayload[kRxLength];
    // Low byte first: the bytes 0x34 0x12 give 0x1234.
    record->statusBits = static_cast<uint16_t>(messageByte(objectPayload, 0) | messageByte(objectPayload, 1) << 8);
    record->msgNumber = messageByte(objectPayload, 2);
    // A message of 3 bytes or fewer reads as 0 here and so cannot match the marker.
    if (messageByte(objectPayload, 3) == kOvar1Marker) {
        record->protocol = MDL_OVAR1;
        record->opcode = messageByte(objectPayload, 4);
        record->subOpcode = messageByte(objectPayload, 5);
        // The type given in the message replaces the one taken from the object header.
        record->deviceType = messageByte(objectPayload, 6);
        // Bytes 7 and 8 are skipped; the payload starts at 9. A 20-byte message has 11 payload
        // bytes, and one of 8 bytes gives -1 and is dropped.
        return takePayload(record, message + 9, length - 9, length - 9) ? 1 : 0;
    }
    record->protocol = MDL_OVAR1_OLD;
    // A message of only status bits and number is valid and has no opcode. Without this case, 3 -
    // 4 = -1 would have it dropped; shorter messages do end that way.
    if (length == 3) {
        record->opcode = 0;
        record->payloadLength = 0;
        return 1;
    }
    record->opcode = messageByte(objectPayload, 3);
    return takePayload(record, message + 4, length - 4, length - 4) ? 1 : 0;
}

int Ovar1PlusParser_ConsumeMessageFromRf(const uint8_t *objectPayload, mdl_ovar_msg_type *record)
{
    return plusParser(objectPayload, record);
}

int Ovar2PlusParser_ConsumeMessageFromRf(const uint8_t *objectPayload, mdl_ovar_msg_type *record)
{
    return plusParser(objectPayload, record);
}

int Ovar2Parser_ConsumeMessageFromRf(const uint8_t *objectPayload, mdl_ovar_msg_type *record)
{
    const uint8_t *message = radioMessage(objectPayload);
    const int length = objectPayload[kRxLength];
    record->opcode = messageByte(objectPayload, 0);
    // The radio message starts directly with the opcode, so the number is taken from the object
    // header instead.
    record->msgNumber = objectPayload[kRxMsgNumber];
    // The second generation counts its opcode in the payload length.
    return takePayload(record, message + 1, length - 1, length) ? 1 : 0;
}

// Returns 1 for a complete record and 0 for a dropped message, whose record may be partly filled
// and should not be used. The record is cleared first, so fields that a protocol does not carry,
// such as the sub-opcode of MDL_OVAR2, read as 0.
int OvarParser_DecodeMessageFromRf(const uint8_t *objectPayload, uint32_t length, mdl_ovar_msg_type *record)
{
    std::memset(record, 0, sizeof *record);
    // The header test comes first because the second test reads the length byte inside that
    // header. A message of 10 bytes needs an object of at least OVAR_RX_HEADER_SIZE + 10 bytes.
    if (length < OVAR_RX_HEADER_SIZE ||
        OVAR_RX_HEADER_SIZE + static_cast<uint32_t>(objectPayload[kRxLength]) > length) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Radio message of %u bytes does not fit its object of %u bytes, dropped",
                   length >= OVAR_RX_HEADER_SIZE ? objectPayload[kRxLength] : 0u, length);
        return 0;
    }
    OvarParser_FillCommonRxHeader(objectPayload, record);
    int complete = 0;
    switch (objectPayload[kRxModemKind]) {
    case MODEM_TYPE_OVAR1:
        // Provisional: the parser sets the protocol again, to MDL_OVAR1_OLD when the marker is
        // absent.
        record->protocol = MDL_OVAR1;
        complete = Ovar1Parser_ConsumeMessageFromRf(objectPayload, record);
        break;
    case MODEM_TYPE_OVAR1_PLUS:
        record->protocol = MDL_OVAR1_PLUS;
        complete = Ovar1PlusParser_ConsumeMessageFromRf(objectPayload, record);
        break;
    case MODEM_TYPE_OVAR2:
        // The modem kind is the same for both second generation forms, so the flag in the object
        // header decides.
        if (objectPayload[kRxPlusFlag] != 0) {
            record->protocol = MDL_OVAR2_PLUS;
            complete = Ovar2PlusParser_ConsumeMessageFromRf(objectPayload, record);
        } else {
            record->protocol = MDL_OVAR2;
            complete = Ovar2Parser_ConsumeMessageFromRf(objectPayload, record);
        }
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot transmit data msg from unknown modem type\r\n");
        return 0;
    }
    return complete;
}

void OvarParser_ConsumeMessageFromRf(const uint8_t *objectPayload, uint32_t length)
{
    if (OvarParser_DecodeMessageFromRf(objectPayload, length, &g_rxRecord) == 0) {
        return;
    }
    PrintRxPacket(&g_rxRecord);
    // While a PER test runs, no radio message goes on to the device queue: matching ones are
    // counted and answered, the others are only printed.
    if (RadioManager_IsPERTest()) {
        if (OvarParser_IsPerTestMessage(&g_rxRecord)) {
            OvarParser_HandlePerTestMessage(&g_rxRecord);
        }
        return;
    }
    RfMdl_SendDirectlyToDevQueue(RADIOD_MODULE_NAME, RADIOD_DEV_CMD_RF_MESSAGE, &g_rxRecord, sizeof g_rxRecord);
}

// Writes the fields common to the protocols into an object that the caller has zeroed. It must run
// before fillByProtocol, which overrides retries and destination where a generation differs.
void OvarParser_CommonFillMessageToSend(uint8_t *object, const mdl_ovar_msg_type *record)
{
    uint16_t flags = 0;
    // A broadcast gets neither the acknowledgement flag nor these retries, even when the record
    // asks for an acknowledgement.
    if (record->isBroadcast == 0 && record->isWaitForAck != 0) {
        flags = OVAR_TX_FLAG_WAIT_FOR_ACK;
        object[kTxRetries] = 5;
        if (record->isLongResponseWait != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "Wait 100 ms and not 20 ms for expected response and Increment the msg counter each retry");
            flags += OVAR_TX_FLAG_LONG_RESPONSE_WAIT;
        }
    }
    object[kTxMsgType] = record->msgType;
    if (record->isBroadcast != 0) {
        flags |= OVAR_TX_FLAG_BROADCAST;
    } else {
        object[kTxDeviceType] = record->deviceType;
        object[kTxDeviceId] = record->rfId;
        // Only the low serial byte is the default address. Ovar2 and the Ux3 keyfob replace it
        // with a value made from the full serial number.
        sysUtils_PutU32(object + kTxDestination, record->serialLsb);
    }
    object[kTxDelay] = record->txDelay;
    sysUtils_PutU16(object + kTxToken, record->token);
    sysUtils_PutU16(object + kTxFlags, flags);
}

// Returns the number of object bytes in use, header included, or 0 when the message is refused. It
// also changes the record: the numbered protocols store their message number in it.
uint32_t OvarParser_BuildCmdMessage(mdl_ovar_msg_type *record, uint8_t object[OVAR_TX_OBJECT_SIZE])
{
    std::memset(object, 0, OVAR_TX_OBJECT_SIZE);
    OvarParser_CommonFillMessageToSend(object, record);
    uint16_t flags = sysUtils_GetU16(object + kTxFlags);
    uint32_t messageLength = 0;
    if (!fillByProtocol(object, record, flags, messageLength)) {
        // On refusal the object keeps its common part, token included, with a message length of 0.
        return 0;
    }
    // fillByProtocol adds its bits to the local copy, so the flags have to be written back.
    sysUtils_PutU16(object + kTxFlags, flags);
    object[kTxLength] = static_cast<uint8_t>(messageLength);
    return OVAR_TX_HEADER_SIZE + messageLength;
}

int OvarParser_BuildAndSendCmdMessageToRf(mdl_ovar_msg_type *record)
{
    uint8_t object[OVAR_TX_OBJECT_SIZE];
    if (OvarParser_BuildCmdMessage(record, object) == 0) {
        // Protocol values above MDL_OVAR2_PLUS get no failure report, just the error logged by
        // fillByProtocol.
        if (record->protocol <= MDL_OVAR2_PLUS) {
            // A refused message leaves nothing for the chip; periphd hears
            // of it as of any failed transmission.
            RadioManager_HandleFailedSendRfMessage(object);
        }
        return 0;
    }
    // Must follow the build, because the message number is assigned there.
    PrintTxPacket(record);
    return RadioManager_RfSendMsg(object);
}

void PrintRxPacket(const mdl_ovar_msg_type *r)
{
    const char *typeName = getDeviceTypeName(r->deviceType);
    const char *broadcast = r->isBroadcast != 0 ? ", BROADCAST" : "";
    // These three protocols have a sub-opcode to print. Both Plus forms share one set of name
    // tables, and MDL_OVAR1 has its own.
    switch (r->protocol) {
    case MDL_OVAR1:
    case MDL_OVAR1_PLUS:
    case MDL_OVAR2_PLUS: {
        const bool ovar1 = r->protocol == MDL_OVAR1;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Rx[#%02hhx]: %s, %s, %s[%u], Lsb=0x%02x, 0x%02X-%s, 0x%02X-%s%s, (%hhd [dBm], LQI %hhu, %hd [Hz])",
                   r->msgNumber, ProtocolTypeToString(r->protocol), MessageTypeToString(r->msgType), typeName, r->rfId,
                   r->serialLsb, r->opcode, ovar1 ? getOvar1OpcodeName(r->opcode) : getOvarPlusOpcodeName(r->opcode),
                   r->subOpcode,
                   ovar1 ? getOvar1SubOpcodeName(r->opcode, r->subOpcode)
                         : getOvarPlusSubOpcodeName(r->opcode, r->subOpcode),
                   broadcast, r->rssi, r->lqi, r->frequencyOffset);
        break;
    }
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "Rx[#%02hhx]: %s, %s, %s[%u], Lsb=0x%02x, 0x%02X-%s%s, (%hhd [dBm], LQI %hhu, %hd [Hz])",
                   r->msgNumber, ProtocolTypeToString(r->protocol), MessageTypeToString(r->msgType), typeName, r->rfId,
                   r->serialLsb, r->opcode,
                   r->protocol == MDL_OVAR1_OLD ? getOvar1OldMessageTypeString(r->opcode)
                                                : getOvar2MessageTypeName(r->opcode),
                   broadcast, r->rssi, r->lqi, r->frequencyOffset);
        break;
    }
}

// Prints what the record asks for, not the flags in the built object: a broadcast that requests an
// acknowledgement shows both.
void PrintTxPacket(const mdl_ovar_msg_type *r)
{
    const char *typeName = getDeviceTypeName(r->deviceType);
    const char *ack = r->isWaitForAck != 0 ? ", Wait for Ack" : "";
    const char *wakeup = r->isWakeupMsg != 0 ? ", Wakeup Msg" : "";
    const char *broadcast = r->isBroadcast != 0 ? ", BROADCAST" : "";
    const char *urgent = r->isUrgent != 0 ? ", Urgent" : "";
    switch (r->protocol) {
    case MDL_OVAR1:
    case MDL_OVAR1_PLUS:
    case MDL_OVAR2_PLUS: {
        const bool ovar1 = r->protocol == MDL_OVAR1;
        VTLLOG_EXT(
            VTLLOG_LEVEL_DETAIL,
            "Tx[#%02hhx]: %s, %s, %s[%u], Lsb=0x%02X, 0x%02X-%s, 0x%02X-%s, Token 0x%X%s%s%s%s\r\n", r->msgNumber,
            ProtocolTypeToString(r->protocol), MessageTypeToString(r->msgType), typeName, r->rfId, r->serialLsb,
            r->opcode, ovar1 ? getOvar1OpcodeName(r->opcode) : getOvarPlusOpcodeName(r->opcode), r->subOpcode,
            ovar1 ? getOvar1SubOpcodeName(r->opcode, r->subOpcode) : getOvarPlusSubOpcodeName(r->opcode, r->subOpcode),
            r->token, ack, wakeup, broadcast, urgent);
        break;
    }
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Tx[#%02hhx]: %s, %s, %s[%u], Lsb=0x%02X, 0x%02X-%s, Token 0x%X%s%s%s%s\r\n",
                   r->msgNumber, ProtocolTypeToString(r->protocol), MessageTypeToString(r->msgType), typeName, r->rfId,
                   r->serialLsb, r->opcode,
                   r->protocol == MDL_OVAR1_OLD ? getOvar1OldMessageTypeString(r->opcode)
                                                : getOvar2MessageTypeName(r->opcode),
                   r->token, ack, wakeup, broadcast, urgent);
        break;
    }
}

// Records decoded as MDL_OVAR1_OLD or MDL_OVAR2 keep sub-opcode 0 and so cannot match.
int OvarParser_IsPerTestMessage(const mdl_ovar_msg_type *record)
{
    return record->opcode == kPerOpcode && record->subOpcode == kPerSubOpcode ? 1 : 0;
}

// Does not check for a running test itself; OvarParser_ConsumeMessageFromRf does so before
// calling. The answer goes out in the protocol in which the message came.
void OvarParser_HandlePerTestMessage(const mdl_ovar_msg_type *record)
{
    RadioManager_IncreasePERCounter();
    RadioManager_SendPERResponse(record->protocol);
}
