/*
 * The protocol handlers of the radio generations: one object per device for
 * its life, made by ovar_handler_creator. A handler fills the header of every
 * outgoing radio message of its generation and turns received messages into
 * device events and replies.
 *
 * This header carries the operations the core calls; the generations' own
 * message handling grows in their classes.
 */
#ifndef PERIPHD_EXT_RF_MSG_HANDLER_H
#define PERIPHD_EXT_RF_MSG_HANDLER_H

#include "Device.h"
#include "RfStatus.h"
#include "rf_mdl_vtl.h"

#include <cstdint>
#include <vector>

/* Application tokens of outgoing messages (part of the retry key). */
typedef uint16_t E_deviceRfMessage_msgTokenNumber;

/* Opcode/sub-opcode keys, opcode in the high byte. */
constexpr uint16_t rfOpKey(uint8_t opcode, uint8_t subOpcode)
{
    return static_cast<uint16_t>(opcode << 8 | subOpcode);
}
constexpr uint16_t kOpConfigDeviceResp = 0x0416;
constexpr uint16_t kOpGetDeviceInfoResp = 0x0418;
constexpr uint16_t kOpHandshake = 0x0602;
constexpr uint16_t kOpEvent = 0x0606;
constexpr uint16_t kOpConstData = 0x0607;
constexpr uint16_t kOpSlaveLearn = 0x0608;

/* Fill results. */
constexpr uint32_t kFillOk = 0;
constexpr uint32_t kFillRefused = 2;

class ExtRFMsgHandler {
  public:
    virtual ~ExtRFMsgHandler() = default;

    /* A received message of a learned, active device. */
    virtual void ExternalRfMessageHandler(mdl_ovar_msg_type *message, Device *device);
    /* The events a received message carries (status bits against the
     * stored status). */
    virtual std::vector<Event> getNewEvents(mdl_ovar_msg_type *message, Device *device);
    /* The handshake reply to a received message. */
    virtual void sendRfHandshakeMsg(std::vector<Event> &events, mdl_ovar_msg_type *message, Device *device);
    virtual int StartSendConfigurationParams(E_DEV_ConfigurationSendingType_t sendingType, Device *device);
    virtual void SetConfigurationOnAfterAddDevice(Device *device, bool configureAfterAdd);

    /* Zeroes the record and stores every argument in its field; 2 for a null
     * record or a protocol above 5. */
    virtual uint32_t deviceRfMessage_FillHeaderMsg2Send(mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode,
                                                        mdl_ovar_protocol_enum protocol, uint8_t rfId,
                                                        uint8_t deviceType, uint8_t serialLsb, uint8_t isBroadcast,
                                                        uint8_t openRxTime, uint16_t statusBits, uint8_t isUrgent,
                                                        uint32_t serialNumber, bool isWakeupMsg, bool isWaitForAck,
                                                        uint32_t payloadLength, E_Rf_MsgType msgType,
                                                        E_deviceRfMessage_msgTokenNumber token);

    /* The generation's name for logs and tests. */
    virtual const char *handlerName() const = 0;

  protected:
    /* The fill shared by every generation: steps 1 to 3. */
    static uint32_t fillCommon(mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode,
                               mdl_ovar_protocol_enum protocol, uint8_t rfId, uint8_t deviceType, uint8_t serialLsb,
                               uint8_t isBroadcast, uint8_t openRxTime, uint16_t statusBits, uint8_t isUrgent,
                               uint32_t serialNumber, bool isWakeupMsg, bool isWaitForAck, uint32_t payloadLength,
                               E_Rf_MsgType msgType, E_deviceRfMessage_msgTokenNumber token);
};

/* The first generation and its relatives: the fill ends with defineTxDelay,
 * and the status model of the peripherals is kept here. */
class OVAR1CommonHandler : public ExtRFMsgHandler {
  public:
    uint32_t deviceRfMessage_FillHeaderMsg2Send(mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode,
                                                mdl_ovar_protocol_enum protocol, uint8_t rfId, uint8_t deviceType,
                                                uint8_t serialLsb, uint8_t isBroadcast, uint8_t openRxTime,
                                                uint16_t statusBits, uint8_t isUrgent, uint32_t serialNumber,
                                                bool isWakeupMsg, bool isWaitForAck, uint32_t payloadLength,
                                                E_Rf_MsgType msgType, E_deviceRfMessage_msgTokenNumber token) override;
    virtual void defineTxDelay(mdl_ovar_msg_type *message) = 0;

    std::vector<Event> getNewEvents(mdl_ovar_msg_type *message, Device *device) override;
    virtual StatusBits getPreviousStatus(uint8_t globalId);
    virtual void ExtractDeviceEvents(const mdl_ovar_msg_type *message, StatusBits &current);
    virtual std::vector<Event> ParseAndSaveDeviceStatus(const mdl_ovar_msg_type *message, StatusBits previous,
                                                        StatusBits current, Device *device);
    virtual void updateStatus(StatusBits bits, uint8_t globalId);
    virtual bool IsConstDataMessage(const mdl_ovar_msg_type *message);
    virtual bool IsGenEventMessage(const mdl_ovar_msg_type *message);

  protected:
    /* The status bits a received message reports, before its event ids. */
    virtual StatusBits messageStatus(const mdl_ovar_msg_type *message, const StatusBits &previous);
    /* Ovar1+: little-endian event ids, a status word in the event message,
     * the critical-battery bit kept in the store. */
    virtual bool plusGeneration() const { return false; }
};

class OVAR1Handler : public OVAR1CommonHandler {
  public:
    void defineTxDelay(mdl_ovar_msg_type *message) override;
    const char *handlerName() const override { return "OVAR1Handler"; }
};

class OVAR1OldHandler : public OVAR1CommonHandler {
  public:
    void defineTxDelay(mdl_ovar_msg_type *message) override;
    const char *handlerName() const override { return "OVAR1OldHandler"; }
};

class RF_LQ5Pic_handler : public OVAR1OldHandler {
  public:
    const char *handlerName() const override { return "RF_LQ5Pic_handler"; }
};

class RF_OVAR1_QMVE2x_handler : public OVAR1OldHandler {
  public:
    const char *handlerName() const override { return "RF_OVAR1_QMVE2x_handler"; }
};

class OVAR1PlusHandler : public OVAR1Handler {
  public:
    const char *handlerName() const override { return "OVAR1PlusHandler"; }

  protected:
    StatusBits messageStatus(const mdl_ovar_msg_type *message, const StatusBits &previous) override;
    bool plusGeneration() const override { return true; }
};

class OVAR2PlusHandler : public OVAR1Handler {
  public:
    /* The serial low byte comes from the serial number; no transmit delay. */
    uint32_t deviceRfMessage_FillHeaderMsg2Send(mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode,
                                                mdl_ovar_protocol_enum protocol, uint8_t rfId, uint8_t deviceType,
                                                uint8_t serialLsb, uint8_t isBroadcast, uint8_t openRxTime,
                                                uint16_t statusBits, uint8_t isUrgent, uint32_t serialNumber,
                                                bool isWakeupMsg, bool isWaitForAck, uint32_t payloadLength,
                                                E_Rf_MsgType msgType, E_deviceRfMessage_msgTokenNumber token) override;
    const char *handlerName() const override { return "OVAR2PlusHandler"; }
};

/* The second generation: its own fill and message handling. */
class OVAR2Handler : public ExtRFMsgHandler {
  public:
    const char *handlerName() const override { return "OVAR2Handler"; }
};

/* A new handler object for the protocol (the caller owns it), or null for a
 * protocol outside 0..4. */
ExtRFMsgHandler *ovar_handler_creator(uint32_t protocol, uint8_t deviceType);

#endif
