/*
 * The protocol handlers of the radio generations: one object per device for
 * its life, made by ovar_handler_creator. A handler fills the header of every
 * outgoing radio message of its generation and turns received messages into
 * device events and replies.
 *
 * This header carries the operations the core calls; the generations' own
 * message handling lives in their classes.
 */
#ifndef PERIPHD_EXT_RF_MSG_HANDLER_H
#define PERIPHD_EXT_RF_MSG_HANDLER_H

#include "DataUpload/DataUpload.h"
#include "Device.h"
#include "RfStatus.h"
#include "Supervision.h"
#include "rf_mdl_vtl.h"
#include "shmem.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class KeptRecord;

/* A record's payload length field as it stands (the field is unaligned),
 * and the bytes of payload it can mean: radio input never reaches past the
 * payload area. */
inline uint32_t rfPayloadLength(const mdl_ovar_msg_type *m)
{
    uint32_t length = 0;
    std::memcpy(&length, &m->payloadLength, sizeof length);
    return length;
}
inline uint32_t rfPayloadBytes(const mdl_ovar_msg_type *m)
{
    const uint32_t length = rfPayloadLength(m);
    return length < MDL_OVAR_PAYLOAD_MAX ? length : MDL_OVAR_PAYLOAD_MAX;
}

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

/* The firmware-update boot request of the first generation: 8 bytes. */
struct S_RfApi_RsuBootReq {
    uint8_t bytes[8];
};

/* The walk-test command of the Ovar1+ family, also its payload: 6 bytes. */
#pragma pack(push, 1)
struct U_RfApiE1p_EnterWalkTest {
    uint8_t command;   /* 0 enter, otherwise exit */
    uint16_t duration; /* little-endian */
    uint8_t walkTestWindow;
    uint8_t rfTestTimeout;
    uint8_t rfTestInterval;
};
/* The payload of the old keypad status command: 4 bytes. */
struct mdl_ovar1Old_kpd_status_type {
    uint8_t lsbSystemState;
    uint8_t partitionCode;
    uint8_t duration;
    uint8_t actionSystemState;
};
#pragma pack(pop)
static_assert(sizeof(U_RfApiE1p_EnterWalkTest) == 6, "walk-test command is 6 bytes");
static_assert(sizeof(mdl_ovar1Old_kpd_status_type) == 4, "keypad status is 4 bytes");

/* A learn candidate as a learn message names it; fields a message does not
 * carry stay 0. */
struct s_DeviceNode {
    uint32_t serialNumber;
    uint8_t deviceType;
    uint8_t localId;
};

class ExtRFMsgHandler {
  public:
    ExtRFMsgHandler();
    virtual ~ExtRFMsgHandler() = default;

    /* A received message of a learned, active device: last seen, signal
     * values, events, the handshake reply before any event is worked, each
     * event's reports and security processing, then the generation's own
     * handling. */
    virtual void ExternalRfMessageHandler(mdl_ovar_msg_type *message, Device *device);
    /* Each event's reports and security processing (of a message just
     * answered, or of one kept by a periphd that ended before it had worked
     * it); reports queued meanwhile belong to the kept message (nothing kept:
     * none). How many detection reports the events queued. */
    unsigned workEvents(const std::vector<Event> &events, mdl_ovar_msg_type *message, Device *device,
                        const KeptRecord &kept);

    virtual void SendRfMsgPanelTimeStamp(Device *device);
    /* The events a received message carries. */
    virtual std::vector<Event> getNewEvents(mdl_ovar_msg_type *message, Device *device);
    virtual void ExtractDeviceEvents(const mdl_ovar_msg_type *, StatusBits &) {}
    /* The handshake reply to a received message: the send result, or the
     * black-list answer when none is sent. */
    virtual int sendRfHandshakeMsg(std::vector<Event> &events, mdl_ovar_msg_type *message, Device *device);
    virtual void DeviceEventHandler(dev_mgmt_ovar_events_enum, mdl_ovar_msg_type *, Device *, bool) {}
    virtual void ProcessMessage(mdl_ovar_msg_type *, Device *) {}
    virtual void FillCdAndManufacturer(uint8_t, const mdl_ovar_msg_type *) {}
    virtual int ConfigResponseProcessing(uint8_t, uint8_t, mdl_ovar_msg_type *, Device *) { return -1; }
    /* A device-info response: whether the status changed. */
    virtual bool GetDeviceInfoResponseHandler(mdl_ovar_msg_type *message, Device *device);
    virtual uint8_t GetOpenRxTimeAccordingToEvent(std::vector<Event> &, Device *) { return 0; }
    virtual int StartSendConfigurationParams(E_DEV_ConfigurationSendingType_t sendingType, Device *device);
    virtual void SetConfigurationOnAfterAddDevice(Device *device, bool configureAfterAdd);
    virtual int RfMessage_SendHS(uint8_t, uint8_t, uint32_t, uint8_t) { return -1; }
    /* Asks radiod to establish the encryption of a device being learned. */
    virtual int TriggerRfEncryption(const shared_memory_s *, const mdl_ovar_msg_type *, uint32_t) { return 0; }
    virtual void setConfigurationAfterLearning(const mdl_ovar_msg_type *, const s_DeviceNode &) {}
    /* The device-info (walk-test) settings message of the installation mode
     * and the tests; the first generation has none to send. */
    virtual int SetDeviceInfoMsg2Send(const shared_memory_s *, uint32_t, uint8_t, uint8_t, mdl_ovar_protocol_enum,
                                      DevicesInfoHandler::deviceInfo_cmd_t)
    {
        return 0;
    }
    virtual void handleConstDataMsg(mdl_ovar_msg_type *, Device *) {}
    virtual int SendBootRequest(Device *, const S_RfApi_RsuBootReq *, bool) { return 0; }
    /* Block firmware-update requests of the Ovar1+ family: 0, or -1 when
     * not sent. */
    virtual int SendRsuStartRequest(Device *, const void *, bool) { return 0; }
    virtual int SendRsuKillRequest(Device *) { return 0; }
    virtual int SendRsuDataPacket(Device *, const void *, uint32_t) { return 0; }
    virtual int SendRsuValidateRequest(Device *) { return 0; }
    virtual int SendRsuStartBurnRequest(Device *) { return 0; }
    virtual void SendMsgToStartConfigOrRsu(mdl_ovar_msg_type *, Device *) {}
    virtual int sendRsuDataPacket(Device *, DeviceRsuStateSystem *) { return -1; }
    /* The bytes of the device-info elements and where they start. */
    virtual uint32_t GetDeviceInfoTlvsDataSize(const mdl_ovar_msg_type *message);
    virtual uint32_t GetDeviceInfoTlvsStartIdx(const mdl_ovar_msg_type *) { return 0; }
    /* One device-info element (big-endian tag, length, value) into the
     * status copy: whether it changed. */
    virtual bool ParseDeviceInfoParameter(const uint8_t *, deviceStatus_s *, Device *, bool &, int8_t &, int8_t)
    {
        return false;
    }
    virtual bool UpdateBatteryLevel(deviceStatus_s *status, uint8_t level);
    virtual bool UpdateTemperature(Device *device, deviceStatus_s *status, int8_t temperature);
    virtual uint8_t SetRsuOpenRxTime4HsMsg(Device *, dev_mgmt_ovar_events_enum) { return 0; }
    /* The base rule: a change only outside 4 dBm of the last reported RSSI. */
    virtual bool RssiChangedWithHysteresis(const Device &device, int8_t rssi);
    /* A walk test on the device; -1 where the generation has none. */
    virtual int startWalkTest(Device *, U_RfApiE1p_EnterWalkTest &) { return -1; }

    /* ---- Clip transfer: the upload calls these for every step that depends
     * on the radio protocol. Results: 0 handled (1 where the session may
     * end), -1 a message was not sent, -3 the clip file was not written, -5
     * too many retries, -6 the live stream refused data. ---- */
    virtual int videoStartSessionHandler(DataUpload &, Device *) { return 0; }
    virtual int videoPacketHandler(DataUpload &, mdl_ovar_msg_type *, Device *) { return 0; }
    virtual int videoResultHandler(DataUpload &, mdl_ovar_msg_type *, Device *) { return 1; }
    virtual bool videoStopHandler(DataUpload &, uint16_t, Device *) { return false; }
    virtual int killAckHandler(DataUpload &, Device *) { return 1; }
    virtual int videoOverflowHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device);
    virtual int videoTimerTimeoutHandler(DataUpload &, void *) { return 0; }
    virtual bool isVideoFinishedSuccessfully(const mdl_ovar_msg_type *) { return false; }
    virtual int sendVideoKillMsg(DataUpload &, Device *) { return 0; }
    virtual int sendVideoGetMsg(Device *, uint8_t) { return 0; }
    virtual int sendVideoPacketResponseMsg(Device *, uint8_t, uint32_t, uint32_t) { return 0; }
    /* The end of a transfer cancels a recovery broadcast (Qmve 2x cameras). */
    virtual void sendCleanQmve2XRxOpen() {}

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

    bool isSecurityEvent(Device *device, dev_mgmt_ovar_events_enum event);
    bool walkThroughDeviceSendTakeVid(Device *device, dev_mgmt_ovar_events_enum event);
    void DeviceRfHandlerExecute(bool isSecurity, Device *device, mdl_ovar_msg_type *message,
                                dev_mgmt_ovar_events_enum event);
    void ProcessSecurityConnectedCameras(Device *device);
    bool UpdateBatteryLevelWithHysteresis(deviceStatus_s *status, uint8_t level);
    bool UpdateTemperatureWithHysteresis(deviceStatus_s *status, int8_t temperature);
    bool AllowSendingDeviceInfoToServer(const Device &device);
    /* After constant data were stored (Zep only): the configuration-change
     * notice to upkeepd when the row's constant data changed. */
    void checkAndSendposeseCFU(const Devices_s &previous, uint8_t globalId);

  protected:
    /* The fill shared by every generation: steps 1 to 3. */
    static uint32_t fillCommon(mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode,
                               mdl_ovar_protocol_enum protocol, uint8_t rfId, uint8_t deviceType, uint8_t serialLsb,
                               uint8_t isBroadcast, uint8_t openRxTime, uint16_t statusBits, uint8_t isUrgent,
                               uint32_t serialNumber, bool isWakeupMsg, bool isWaitForAck, uint32_t payloadLength,
                               E_Rf_MsgType msgType, E_deviceRfMessage_msgTokenNumber token);

    const shared_memory_s *m_shmem;
    uint32_t m_batteryHysteresis = 5;
    uint32_t m_temperatureHysteresis = 2;
};

/* The first generation and its relatives: the event model, the reaction to
 * device events, constant data, the configuration sequence, device-info
 * parameters, the open-RX value of the handshake and the firmware-update
 * boot request and data packet. */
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
    void ExtractDeviceEvents(const mdl_ovar_msg_type *message, StatusBits &current) override;
    virtual std::vector<Event> ParseAndSaveDeviceStatus(const mdl_ovar_msg_type *message, StatusBits previous,
                                                        StatusBits current, Device *device);
    virtual void updateStatus(StatusBits bits, uint8_t globalId);
    virtual bool IsConstDataMessage(const mdl_ovar_msg_type *message);
    virtual bool IsGenEventMessage(const mdl_ovar_msg_type *message);

    virtual void zeroRetriesOnPacket() {}
    /* The header fill with token 0; 1 on failure (logged). */
    virtual int fillConfigHeaderMsg2Send(mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode,
                                         mdl_ovar_protocol_enum protocol, uint8_t rfId, uint8_t deviceType,
                                         uint8_t serialLsb, uint8_t isBroadcast, uint8_t openRxTime,
                                         uint16_t statusBits, uint8_t isUrgent, uint32_t serialNumber, bool isWakeupMsg,
                                         bool isWaitForAck, uint32_t payloadLength, E_Rf_MsgType msgType);
    virtual int sendRfConfigMsg(mdl_ovar_msg_type &message, Device *device, E_DEV_ConfigurationSendingType_t type,
                                uint32_t key);
    virtual bool updateQmveClass(Device *device);

    void DeviceEventHandler(dev_mgmt_ovar_events_enum event, mdl_ovar_msg_type *message, Device *device,
                            bool isSecurity) override;
    void FillCdAndManufacturer(uint8_t globalId, const mdl_ovar_msg_type *message) override;
    int ConfigResponseProcessing(uint8_t opcode, uint8_t subOpcode, mdl_ovar_msg_type *message,
                                 Device *device) override;
    uint8_t GetOpenRxTimeAccordingToEvent(std::vector<Event> &events, Device *device) override;
    int StartSendConfigurationParams(E_DEV_ConfigurationSendingType_t sendingType, Device *device) override;
    void handleConstDataMsg(mdl_ovar_msg_type *message, Device *device) override;
    int SendBootRequest(Device *device, const S_RfApi_RsuBootReq *request, bool eventDriven) override;
    void SendMsgToStartConfigOrRsu(mdl_ovar_msg_type *message, Device *device) override;
    int sendRsuDataPacket(Device *device, DeviceRsuStateSystem *context) override;
    uint32_t GetDeviceInfoTlvsDataSize(const mdl_ovar_msg_type *message) override;
    bool ParseDeviceInfoParameter(const uint8_t *element, deviceStatus_s *status, Device *device, bool &rssiChanged,
                                  int8_t &rssi, int8_t lqi) override;
    uint8_t SetRsuOpenRxTime4HsMsg(Device *device, dev_mgmt_ovar_events_enum event) override;
    bool RssiChangedWithHysteresis(const Device &, int8_t) override { return true; }

    int videoStartSessionHandler(DataUpload &upload, Device *device) override;
    int videoTimerTimeoutHandler(DataUpload &upload, void *timer) override;

  protected:
    /* The RSSI a device reports in its old rssi message or handshake. */
    static void storeReportedRssi(const mdl_ovar_msg_type *message, Device *device);
    /* The highest set bit of a configuration word (0 for none): the step. */
    static int highestPendingBit(uint32_t word);
    /* A configuration step's payload from the device's builder into the
     * filled header, then the send and the system event: 0, or -1. */
    int sendConfigurationStep(mdl_ovar_msg_type &message, Device *device, int bit,
                              E_DEV_ConfigurationSendingType_t sendingType);
    /* The clip header then, for a first frame. */
    static bool writeClipHeader(DataUpload &upload);
    /* Values of a clip: its last frame, its packets, the packets of a frame. */
    static uint32_t lastFrameOf(const VideoInfo &v);
    static uint32_t totalPacketsOf(const VideoInfo &v);
    static uint32_t packetsInFrame(const VideoInfo &v, uint32_t frame);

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

    void ProcessMessage(mdl_ovar_msg_type *message, Device *device) override;
    int sendRfHandshakeMsg(std::vector<Event> &events, mdl_ovar_msg_type *message, Device *device) override;
    int RfMessage_SendHS(uint8_t rfId, uint8_t deviceType, uint32_t serialNumber, uint8_t openRxTime) override;
    void SetConfigurationOnAfterAddDevice(Device *device, bool flag) override;

    int videoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device) override;
    bool videoStopHandler(DataUpload &, uint16_t code, Device *) override { return code == 12; }
    bool isVideoFinishedSuccessfully(const mdl_ovar_msg_type *message) override { return message->payload[0] == 2; }
    int sendVideoKillMsg(DataUpload &upload, Device *device) override;
    int sendVideoGetMsg(Device *device, uint8_t videoId) override;
    int sendVideoPacketResponseMsg(Device *device, uint8_t code, uint32_t mask, uint32_t frame) override;

    virtual void CommonGetOpenRxTimeAccordingToRfMessage(uint8_t &openRxTime, const mdl_ovar_msg_type *message,
                                                         Device *device);
    /* The handshake header: opcode 6, sub-opcode 2, urgent, no acknowledge
     * wait, no payload, token 0 (the opcode, sub-opcode, broadcast, status
     * and urgent arguments are not used). */
    virtual uint32_t deviceRfMessage_FillHSMsg(mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode,
                                               mdl_ovar_protocol_enum protocol, uint8_t rfId, uint8_t deviceType,
                                               uint8_t serialLsb, uint8_t isBroadcast, uint8_t openRxTime,
                                               uint16_t statusBits, uint8_t isUrgent, uint32_t serialNumber,
                                               bool isWakeupMsg);
};

/* The Qmve and Zurk cameras: a battery-removal message has no events. */
class OVAR1QMVEHandler : public OVAR1Handler {
  public:
    const char *handlerName() const override { return "OVAR1QMVEHandler"; }
    std::vector<Event> getNewEvents(mdl_ovar_msg_type *message, Device *device) override;
};

/* The old first-generation protocol: a message type in the opcode, no
 * sub-opcode; an old handshake whose status word and payload the device
 * gives; configuration as first-generation messages. */
class OVAR1OldHandler : public OVAR1CommonHandler {
  public:
    void defineTxDelay(mdl_ovar_msg_type *message) override;
    const char *handlerName() const override { return "OVAR1OldHandler"; }

    int sendRfHandshakeMsg(std::vector<Event> &events, mdl_ovar_msg_type *message, Device *device) override;
    void ProcessMessage(mdl_ovar_msg_type *message, Device *device) override;
    void SetConfigurationOnAfterAddDevice(Device *device, bool flag) override;
    int RfMessage_SendHS(uint8_t rfId, uint8_t deviceType, uint32_t serialNumber, uint8_t openRxTime) override;
    int fillConfigHeaderMsg2Send(mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode,
                                 mdl_ovar_protocol_enum protocol, uint8_t rfId, uint8_t deviceType, uint8_t serialLsb,
                                 uint8_t isBroadcast, uint8_t openRxTime, uint16_t statusBits, uint8_t isUrgent,
                                 uint32_t serialNumber, bool isWakeupMsg, bool isWaitForAck, uint32_t payloadLength,
                                 E_Rf_MsgType msgType) override;
    int sendRfConfigMsg(mdl_ovar_msg_type &message, Device *device, E_DEV_ConfigurationSendingType_t type,
                        uint32_t key) override;
    bool IsConstDataMessage(const mdl_ovar_msg_type *message) override;
    bool IsGenEventMessage(const mdl_ovar_msg_type *) override { return false; }

    int videoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device) override;
    int videoTimerTimeoutHandler(DataUpload &upload, void *timer) override;
    bool isVideoFinishedSuccessfully(const mdl_ovar_msg_type *message) override { return message->payload[4] == 2; }
    int sendVideoKillMsg(DataUpload &upload, Device *device) override;
    int sendVideoGetMsg(Device *device, uint8_t videoId) override;
    /* frame is the absolute packet number the answer names. */
    int sendVideoPacketResponseMsg(Device *device, uint8_t code, uint32_t mask, uint32_t frame) override;

    /* The old keypad status ("SKD"), retried under token 25. */
    int RfMessage_SendKPDStatus(mdl_ovar1Old_kpd_status_type &status, sec_partition partition, uint8_t duration);

  protected:
    /* The old handshake (1/0, protocol 1) or, with ovar1Form, the
     * first-generation one (6/2, protocol 0), with the device's status word
     * and payload; 4 for an unknown device. */
    int sendHandshake(uint8_t rfId, uint8_t deviceType, uint32_t serialNumber, uint8_t openRxTime, bool ovar1Form);
};

/* Old Jy2 smoke detectors: both protocol variants; the handshake form by
 * hardware revision. */
class RF_OVAR1OLD_JY2_handler : public OVAR1OldHandler {
  public:
    const char *handlerName() const override { return "RF_OVAR1OLD_JY2_handler"; }
    void ProcessMessage(mdl_ovar_msg_type *message, Device *device) override;
    int RfMessage_SendHS(uint8_t rfId, uint8_t deviceType, uint32_t serialNumber, uint8_t openRxTime) override;
    int SendBootRequest(Device *device, const S_RfApi_RsuBootReq *request, bool eventDriven) override;
    int sendRsuDataPacket(Device *device, DeviceRsuStateSystem *context) override;
};

/* Lq5 readers with a PIC: the first-generation handshake only when the
 * reader asks for an open-RX time. */
class RF_LQ5Pic_handler : public OVAR1OldHandler {
  public:
    const char *handlerName() const override { return "RF_LQ5Pic_handler"; }
    int sendRfHandshakeMsg(std::vector<Event> &events, mdl_ovar_msg_type *message, Device *device) override;
    int RfMessage_SendHS(uint8_t rfId, uint8_t deviceType, uint32_t serialNumber, uint8_t openRxTime) override;
};

/* Qmve 2x cameras: the old protocol, Ovar1 after an update, clips frame by
 * frame with a recovery broadcast when a camera stops answering. */
class RF_OVAR1_QMVE2x_handler : public OVAR1CommonHandler {
  public:
    const char *handlerName() const override { return "RF_OVAR1_QMVE2x_handler"; }
    void defineTxDelay(mdl_ovar_msg_type *message) override;
    std::vector<Event> getNewEvents(mdl_ovar_msg_type *message, Device *device) override;
    int sendRfHandshakeMsg(std::vector<Event> &events, mdl_ovar_msg_type *message, Device *device) override;
    void ProcessMessage(mdl_ovar_msg_type *message, Device *device) override;
    uint8_t GetOpenRxTimeAccordingToEvent(std::vector<Event> &events, Device *device) override;
    int StartSendConfigurationParams(E_DEV_ConfigurationSendingType_t sendingType, Device *device) override;
    void SetConfigurationOnAfterAddDevice(Device *device, bool flag) override;
    int RfMessage_SendHS(uint8_t rfId, uint8_t deviceType, uint32_t serialNumber, uint8_t openRxTime) override;
    void sendCleanQmve2XRxOpen() override;
    int SendBootRequest(Device *device, const S_RfApi_RsuBootReq *request, bool eventDriven) override;
    int videoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device) override;
    int videoTimerTimeoutHandler(DataUpload &upload, void *timer) override;
    bool isVideoFinishedSuccessfully(const mdl_ovar_msg_type *message) override;
    int sendVideoKillMsg(DataUpload &upload, Device *device) override;
    int sendVideoGetMsg(Device *device, uint8_t videoId) override;
    int sendVideoPacketResponseMsg(Device *device, uint8_t status, uint32_t mask, uint32_t packet) override;
    uint32_t GetDeviceInfoTlvsStartIdx(const mdl_ovar_msg_type *) override { return 0; }
    bool IsConstDataMessage(const mdl_ovar_msg_type *message) override;
    bool IsGenEventMessage(const mdl_ovar_msg_type *) override { return false; }
    void zeroRetriesOnPacket() override { m_retriesOnPacket = 0; }
    virtual uint32_t getRetriesOnPacket() const { return m_retriesOnPacket.load(); }
    virtual bool isExceedRetriesOnPacket(uint16_t limit) const { return m_retriesOnPacket.load() >= limit; }
    virtual void incrementtRetriesOnPacket() { ++m_retriesOnPacket; }

    void CommonGetOpenRxTimeAccordingToRfMessage(uint8_t &openRxTime, const mdl_ovar_msg_type *message, Device *device);
    /* The accurate RX-open broadcast of a camera: value, type 60, its id. */
    void deviceRfMessage_FillOpenRxQMVEBroadcastHeader(mdl_ovar_msg_type *message);
    int sendAccurateRxOpenQMVE(uint8_t rfId, uint8_t value, bool wakeUp);
    /* No learned tag reader or siren has the camera's RF id. */
    static bool isNotFoundSameTrOrSirenId(uint8_t rfId);
    void closedRxPacketRecovery(uint8_t rfId, uint32_t packet);
    uint8_t recoveryDevice() const { return m_recoveryDevice.load(); }

  private:
    std::atomic<uint32_t> m_retriesOnPacket{0};
    std::atomic<uint8_t> m_recoveryDevice{0};
};

/* Ovar1+: status and device information in device-info responses,
 * little-endian fields, the radio's time slot for bulk transfers, block
 * firmware updates and link encryption. */
class OVAR1PlusHandler : public OVAR1Handler {
  public:
    const char *handlerName() const override { return "OVAR1PlusHandler"; }
    /* radiod command 6: the device's serial (from its row), RF id and type. */
    int TriggerRfEncryption(const shared_memory_s *area, const mdl_ovar_msg_type *message, uint32_t globalId) override;

    void ProcessMessage(mdl_ovar_msg_type *message, Device *device) override;
    int ConfigResponseProcessing(uint8_t opcode, uint8_t subOpcode, mdl_ovar_msg_type *message,
                                 Device *device) override;
    void SendRfMsgPanelTimeStamp(Device *device) override;
    int startWalkTest(Device *device, U_RfApiE1p_EnterWalkTest &command) override;
    void SetConfigurationOnAfterAddDevice(Device *device, bool flag) override;
    void FillCdAndManufacturer(uint8_t globalId, const mdl_ovar_msg_type *message) override;
    uint32_t GetDeviceInfoTlvsDataSize(const mdl_ovar_msg_type *message) override;
    uint32_t GetDeviceInfoTlvsStartIdx(const mdl_ovar_msg_type *message) override;
    bool ParseDeviceInfoParameter(const uint8_t *element, deviceStatus_s *status, Device *device, bool &rssiChanged,
                                  int8_t &rssi, int8_t lqi) override;

    /* The request record: u32 then u8. */
    int SendRsuStartRequest(Device *device, const void *request, bool flag) override;
    /* The 109-byte packet record, length data bytes after its 4-byte head. */
    int SendRsuDataPacket(Device *device, const void *packet, uint32_t length) override;
    int SendRsuValidateRequest(Device *device) override;
    int SendRsuStartBurnRequest(Device *device) override;
    int SendRsuKillRequest(Device *device) override;

    void PrintDeviceInfoToSysLog(const shared_memory_s *area, Device *device, const mdl_ovar_msg_type *message);

    int videoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device) override;
    int videoResultHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device) override;
    bool videoStopHandler(DataUpload &, uint16_t, Device *) override { return isGtsOpen.load() == 0; }
    int killAckHandler(DataUpload &upload, Device *device) override;
    int videoTimerTimeoutHandler(DataUpload &upload, void *timer) override;
    bool isVideoFinishedSuccessfully(const mdl_ovar_msg_type *message) override { return message->payload[0] == 0; }
    int sendVideoKillMsg(DataUpload &upload, Device *device) override;
    int sendVideoGetMsg(Device *device, uint8_t videoId) override;
    int sendVideoPacketResponseMsg(Device *device, uint8_t code, uint32_t mask, uint32_t frame) override;

    /* Set while the radio's guaranteed time slot is open. */
    std::atomic<uint8_t> isGtsOpen{0};

  protected:
    StatusBits messageStatus(const mdl_ovar_msg_type *message, const StatusBits &previous) override;
    bool plusGeneration() const override { return true; }
    /* Data without wake-up inside the open slot, else a command with wake-up. */
    void transferMode(mdl_ovar_msg_type &message) const;
};

/* Ovar2+ (Hax): the Ovar1+ message set with its own fill, hysteresis on
 * battery and temperature, back-end reports and the information button. */
class OVAR2PlusHandler : public OVAR1PlusHandler {
  public:
    OVAR2PlusHandler();
    /* The serial low byte comes from the serial number; no transmit delay. */
    uint32_t deviceRfMessage_FillHeaderMsg2Send(mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode,
                                                mdl_ovar_protocol_enum protocol, uint8_t rfId, uint8_t deviceType,
                                                uint8_t serialLsb, uint8_t isBroadcast, uint8_t openRxTime,
                                                uint16_t statusBits, uint8_t isUrgent, uint32_t serialNumber,
                                                bool isWakeupMsg, bool isWaitForAck, uint32_t payloadLength,
                                                E_Rf_MsgType msgType, E_deviceRfMessage_msgTokenNumber token) override;
    const char *handlerName() const override { return "OVAR2PlusHandler"; }

    void SetConfigurationOnAfterAddDevice(Device *device, bool flag) override;
    void FillCdAndManufacturer(uint8_t globalId, const mdl_ovar_msg_type *message) override;
    void handleConstDataMsg(mdl_ovar_msg_type *message, Device *device) override;
    int SetDeviceInfoMsg2Send(const shared_memory_s *area, uint32_t serialNumber, uint8_t deviceType, uint8_t rfId,
                              mdl_ovar_protocol_enum protocol, DevicesInfoHandler::deviceInfo_cmd_t command) override;
    bool UpdateBatteryLevel(deviceStatus_s *status, uint8_t level) override;
    bool UpdateTemperature(Device *device, deviceStatus_s *status, int8_t temperature) override;
    bool GetDeviceInfoResponseHandler(mdl_ovar_msg_type *message, Device *device) override;
    void DeviceEventHandler(dev_mgmt_ovar_events_enum event, mdl_ovar_msg_type *message, Device *device,
                            bool isSecurity) override;
    bool RssiChangedWithHysteresis(const Device &device, int8_t rssi) override
    {
        return ExtRFMsgHandler::RssiChangedWithHysteresis(device, rssi);
    }
    int startWalkTest(Device *, U_RfApiE1p_EnterWalkTest &) override { return -1; }

    int videoStartSessionHandler(DataUpload &upload, Device *device) override;
    int videoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device) override;
    int videoTimerTimeoutHandler(DataUpload &upload, void *timer) override;
    int sendVideoGetMsg(Device *device, uint8_t videoId) override;
    /* The live-stream request (streaming mode in the flags' bit 0). */
    int sendGetStreamVideoMsg(Device *device, uint8_t videoId, uint8_t packetsPerBlock, uint8_t flags);
};

/* The second generation: a 16-bit status word in every message, no
 * handshake from the base flow, its own device-info pair. */
class OVAR2Handler : public ExtRFMsgHandler {
  public:
    const char *handlerName() const override { return "OVAR2Handler"; }

    std::vector<Event> getNewEvents(mdl_ovar_msg_type *message, Device *device) override;
    void ExtractDeviceEvents(const mdl_ovar_msg_type *, StatusBits &) override {}
    int sendRfHandshakeMsg(std::vector<Event> &, mdl_ovar_msg_type *, Device *) override { return 0; }
    void DeviceEventHandler(dev_mgmt_ovar_events_enum event, mdl_ovar_msg_type *message, Device *device,
                            bool isSecurity) override;
    void ProcessMessage(mdl_ovar_msg_type *message, Device *device) override;
    void FillCdAndManufacturer(uint8_t globalId, const mdl_ovar_msg_type *message) override;
    int ConfigResponseProcessing(uint8_t, uint8_t, mdl_ovar_msg_type *, Device *) override { return 0; }
    bool GetDeviceInfoResponseHandler(mdl_ovar_msg_type *, Device *) override { return false; }
    uint8_t GetOpenRxTimeAccordingToEvent(std::vector<Event> &, Device *) override { return 0; }
    uint32_t deviceRfMessage_FillHeaderMsg2Send(mdl_ovar_msg_type *message, uint8_t opcode, uint8_t subOpcode,
                                                mdl_ovar_protocol_enum protocol, uint8_t rfId, uint8_t deviceType,
                                                uint8_t serialLsb, uint8_t isBroadcast, uint8_t openRxTime,
                                                uint16_t statusBits, uint8_t isUrgent, uint32_t serialNumber,
                                                bool isWakeupMsg, bool isWaitForAck, uint32_t payloadLength,
                                                E_Rf_MsgType msgType, E_deviceRfMessage_msgTokenNumber token) override;
    int StartSendConfigurationParams(E_DEV_ConfigurationSendingType_t sendingType, Device *device) override;
    void SetConfigurationOnAfterAddDevice(Device *device, bool flag) override;
    int RfMessage_SendHS(uint8_t rfId, uint8_t deviceType, uint32_t serialNumber, uint8_t openRxTime) override;
    void setConfigurationAfterLearning(const mdl_ovar_msg_type *message, const s_DeviceNode &node) override;
    bool ParseDeviceInfoParameter(const uint8_t *, deviceStatus_s *, Device *, bool &, int8_t &, int8_t) override
    {
        return false;
    }
    int SetDeviceInfoMsg2Send(const shared_memory_s *area, uint32_t serialNumber, uint8_t deviceType, uint8_t rfId,
                              mdl_ovar_protocol_enum protocol, DevicesInfoHandler::deviceInfo_cmd_t command) override;
    bool UpdateBatteryLevel(deviceStatus_s *status, uint8_t level) override;
    bool UpdateTemperature(Device *device, deviceStatus_s *status, int8_t temperature) override;

    /* The status word from the device's status block. */
    uint16_t getPreviousStatus(uint8_t globalId);
    /* The word's seven stored bits into the status block. */
    void updateStatus(uint16_t bits, uint8_t globalId);
    void DeviceInfoMsgHandler(mdl_ovar_msg_type *message, Device *device);
    void sendDeviceInfoToDevice(mdl_ovar_msg_type *message, Device *device);

    int videoStartSessionHandler(DataUpload &upload, Device *device) override;
    int videoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device) override;
    int videoResultHandler(DataUpload &, mdl_ovar_msg_type *, Device *) override { return 1; }
    bool videoStopHandler(DataUpload &, uint16_t, Device *) override { return false; }
    int killAckHandler(DataUpload &, Device *) override { return 1; }
    int videoOverflowHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device) override;
    int videoTimerTimeoutHandler(DataUpload &upload, void *timer) override;
    bool isVideoFinishedSuccessfully(const mdl_ovar_msg_type *) override { return true; }
    int sendVideoKillMsg(DataUpload &upload, Device *device) override;
    int sendVideoGetMsg(Device *device, uint8_t videoId) override;
    int sendVideoPacketResponseMsg(Device *, uint8_t, uint32_t, uint32_t) override { return 0; }
    int securityVideoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device);
    int comfortVideoPacketHandler(DataUpload &upload, mdl_ovar_msg_type *message, Device *device);
};

/* A new handler object for the protocol (the caller owns it), or null for a
 * protocol outside 0..4. */
ExtRFMsgHandler *ovar_handler_creator(uint32_t protocol, uint8_t deviceType);

#endif
