/*
 * The radio inputs: smoke and heat detectors (the Ovar2 `Jy2` and the old
 * `Jy2_Ovar1Old`) and the `Cvo` button. A smoke alarm goes to security as a
 * safety command for the SAFETY partition; security's safety machine answers
 * every input with command 77, which marks the detector that raised it.
 */
#ifndef PERIPHD_RF_INPUTS_H
#define PERIPHD_RF_INPUTS_H

#include "Device.h"
#include "db_RfInputs.h"
#include "security_vtl.h"

#include <atomic>

class RfInputs : public Device {
  public:
    explicit RfInputs(uint8_t rfId);
    int InternalMqttMsgHandler(uint32_t, uint16_t, uint32_t, const uint8_t *) override { return 0; }
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum) override {}
    E_DEV_ConfigurationSendingType_t GetConfigurationSendingType(uint32_t) override
    {
        return E_DEV_CONFIGURATION_SEND_NOW;
    }

  protected:
    bool inputEnabled() const;
    /* One request to security for this input (device id and type in it when asked). */
    void publishSecurityInput(uint32_t partition, sec_cmd command, bool withDevice);
};

class SmokeDetector : public RfInputs {
  public:
    explicit SmokeDetector(uint8_t rfId);
    sec_cmd ConvertDeviceEventToSecurityEvent(dev_mgmt_ovar_events_enum event) override;
    int InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;
    virtual void sendSmokeEventToSecurity(sec_cmd command);
    virtual void onSuperVisoryEvent() = 0;

    /* Whether a fog generator fired within the panel's masking window. */
    bool isInFogMaskDuration() const;
    /* Whether a Jy5 or an old Jy2 raised the smoke event in progress (one
     * other than the detector of local id `except`, when given). */
    static bool isSafetyEventInProgress(int except = -1);

    /* 0 idle, 1 this detector raised the smoke event in progress, 2 it
     * sounds for another detector, 3 it was hushed meanwhile. */
    std::atomic<uint32_t> smokeState{0};
};

/* The Ovar2 smoke detector (RF_API_DEV_TYPE_JY2_ALT). */
class Jy2 : public SmokeDetector {
  public:
    explicit Jy2(uint8_t rfId);
    ~Jy2() override;
    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &info,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override;
    uint8_t RfStrengthTranslated(uint8_t lqi, int8_t rssi) override;
    bool needToSendEventToServer(dev_mgmt_ovar_events_enum event) override;
    void onSuperVisoryEvent() override { sendSupervisoryHandShake(); }
    const char *className() const override { return "Jy2"; }

    /* The answer to its supervision message, published to radiod directly. */
    void sendSupervisoryHandShake();

  private:
    uint8_t m_handshakeLength = 7;
    uint8_t m_handshakeByte0 = 1;
    uint8_t m_handshakeByte1 = 0;
    uint8_t m_subsidedSent = 1;
};

/* The old-protocol smoke detector (RF_API_DEV_TYPE_JY2). */
class Jy2_Ovar1Old : public SmokeDetector {
  public:
    explicit Jy2_Ovar1Old(uint8_t rfId);
    ~Jy2_Ovar1Old() override;
    void deviceStartRsu(dev_mgmt_ovar_events_enum event) override;
    uint8_t GetFrontTamperNumber() override { return 0; }
    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    bool IsThisSecurityEvent(sec_cmd, dev_mgmt_ovar_events_enum, devicePartitionInformation_t &,
                             DeviceDetectionSrtSrfPoseseType_t &) override
    {
        return false;
    }
    bool IsThisSafetyEvent(dev_mgmt_ovar_events_enum event) override;
    int SetConfigurationOn(uint32_t bits, E_DEV_ConfigurationSendingType_t sendingType) override;
    bool IsMsgInHandshakeBlackList(const mdl_ovar_msg_type *message) override;
    void fillRfHandshakeMsgPayload(mdl_ovar_msg_type *message, uint8_t status) override;
    void DeviceSpecificEventHandler(dev_mgmt_ovar_events_enum event, bool isSecurityEvent,
                                    mdl_ovar_msg_type *message) override;
    void onSuperVisoryEvent() override;
    const char *className() const override { return "Jy2_Ovar1Old"; }

    /* The local time in 40 bits: seconds, minutes, hours, day, month (0-11)
     * and years since 1900 from bit 0 up; bytes 0-3 little-endian, byte 4
     * the years shifted right by 6. */
    static void Get_Condensed_RTC(uint8_t *out);

  private:
    uint8_t m_enabledShift = 2;
    uint16_t m_supervisoryMask = 0x4000;
    uint8_t m_subsidedSent = 1;
};

/* The radio button input (RF_API_DEV_TYPE_CVO): panic when pressed, tamper when its
 * case opens. */
class Cvo : public RfInputs {
  public:
    explicit Cvo(uint8_t rfId);
    uint8_t SetRsuOpenRxTime4HsMsg(dev_mgmt_ovar_events_enum event) override;
    uint8_t GetFrontTamperNumber() override { return 0; }
    sec_cmd ConvertDeviceEventToSecurityEvent(dev_mgmt_ovar_events_enum event) override;
    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &info,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;
    void GetOpenRxTimeAccordingToRfMessage(uint8_t &value, mdl_ovar_msg_type *message) override;
    bool SendSecurityEventPosese(dev_mgmt_ovar_events_enum event) override;
    const char *className() const override { return "Cvo"; }
};

#endif
