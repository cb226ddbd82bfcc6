/*
 * The magnet contacts: the door and window detectors, the start of the road
 * of one alarm. `Trux` (first generation, reed or wired external magnet, a
 * shock input and a back tamper; it can lock a linked Danalock again after
 * the door closed and echo its state to the panel microcontroller),
 * `Trux_Ovar1Old` (the same with old firmware) and `Qlv` (second generation).
 */
#ifndef PERIPHD_MAGNET_H
#define PERIPHD_MAGNET_H

#include "Device.h"
#include "db_RfDetectors.h"
#include "utils_ctimer_vtl.h"

#include <atomic>
#include <memory>

class Magnet : public Device {
  public:
    explicit Magnet(uint8_t rfId);
    sec_cmd ConvertDeviceEventToSecurityEvent(dev_mgmt_ovar_events_enum event) override;
    bool IsActivityEvent(dev_mgmt_ovar_events_enum event) override;
    int InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data) override;
    E_DEV_ConfigurationSendingType_t GetConfigurationSendingType(uint32_t) override
    {
        return E_DEV_CONFIGURATION_SEND_ON_MESSAGE;
    }

  protected:
    /* The detector record of this magnet; null without a shared area. */
    const rfdetectors_tbl_t *detector() const;
    bool isExternalMagnet() const;
    bool zoneBypassed(uint32_t zone) const;
};

class Trux : public Magnet {
  public:
    explicit Trux(uint8_t rfId);
    ~Trux() override;

    uint8_t SetRsuOpenRxTime4HsMsg(dev_mgmt_ovar_events_enum event) override;
    uint8_t GetFrontTamperNumber() override { return 0; }
    bool SendSecuritySpecificEventPosese(dev_mgmt_ovar_events_enum event, bool bypassed) override;
    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &info,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override;
    bool IsThisWTVideoCommandEvent(sec_cmd command, dev_mgmt_ovar_events_enum event,
                                   devicePartitionInformation_t &info) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;
    uint8_t Alarm1OpenRxTime() override;
    void TrigConfigRsuByEventDevice(dev_mgmt_ovar_events_enum event) override;
    void DeviceSpecificEventHandler(dev_mgmt_ovar_events_enum event, bool isSecurityEvent,
                                    mdl_ovar_msg_type *message) override;
    const char *className() const override { return "Trux"; }

    /* The local id of the Danalock linked to this magnet, 0 when none. */
    uint8_t isMagnetLinked2Dlck();
    void autoLocklHandler(dev_mgmt_ovar_events_enum event);
    void printStateToUart(dev_mgmt_ovar_events_enum event);
    /* Expiry of the auto-lock timer. */
    void OnTimeOut(void *timerId);
    CTimer<Trux> &autoLockTimer() { return *m_autoLockTimer; }

    /* Set by TrigConfigRsuByEventDevice: start the firmware update at once. */
    bool startRsuImmediately = false;

  protected:
    Trux(uint8_t rfId, ExtRFMsgHandler *handler, mdl_ovar_protocol_enum protocol);

  private:
    // Set first in the destructor: an expiry waiting for the registry then
    // gives up instead of waiting for a thread that waits for it.
    std::atomic<bool> m_destroying{false};
    std::unique_ptr<CTimer<Trux>> m_autoLockTimer;
};

class Trux_Ovar1Old : public Trux {
  public:
    explicit Trux_Ovar1Old(uint8_t rfId);
    int SetConfigurationOn(uint32_t, E_DEV_ConfigurationSendingType_t) override { return 0; }
    void fillRfHandshakeMsgPayload(mdl_ovar_msg_type *message, uint8_t rxOpenTime) override;
    uint16_t getHandshakeStatus() override;
    /* The 16-bit status word of the old handshake. */
    uint16_t handshakeStatusWord();
    const char *className() const override { return "Trux_Ovar1Old"; }
};

class Qlv : public Magnet {
  public:
    explicit Qlv(uint8_t rfId);
    uint8_t GetFrontTamperNumber() override { return 0; }
    bool SendSecuritySpecificEventPosese(dev_mgmt_ovar_events_enum, bool) override { return false; }
    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &info,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;
    bool needToSendEventToServer(dev_mgmt_ovar_events_enum event) override;
    const char *className() const override { return "Qlv"; }
};

#endif
