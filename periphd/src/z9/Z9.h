/*
 * The Z9 multi-sensor (device type 0x55): one detector that the installer
 * sets up as a magnet contact, a motion (PIR or curtain) detector or a shock
 * sensor on its second zone. `Z9_sd` speaks Ovar1+ (Qub+, Xel, Zep), `Z9_haxp`
 * Ovar2+ (Hax); the registry picks one by edition.
 */
#ifndef PERIPHD_Z9_H
#define PERIPHD_Z9_H

#include "Device.h"
#include "db_RfDetectors.h"

class Z9 : public Device {
  public:
    explicit Z9(uint8_t rfId);

    void setRsuRequest(bool on) override;
    int InternalMqttMsgHandler(uint32_t, uint16_t, uint32_t, const uint8_t *) override { return 0; }
    /* The first time, the configuration builder is chosen from the two
     * zones' types; a configuration queued for the next message sets the
     * pending bit. */
    int SetConfigurationOn(uint32_t bits, E_DEV_ConfigurationSendingType_t sendingType) override;
    E_DEV_ConfigurationSendingType_t GetConfigurationSendingType(uint32_t) override
    {
        return E_DEV_CONFIGURATION_SEND_ON_MESSAGE;
    }

  protected:
    /* The detector record of this Z9; null without a shared area. */
    const rfdetectors_tbl_t *detector() const { return detectorRecord(getRfId()); }
    bool zoneBypassed(uint32_t zone) const;
    uint8_t zoneArmType(uint32_t zone) const;
};

class Z9_sd : public Z9 {
  public:
    explicit Z9_sd(uint8_t rfId);
    ~Z9_sd() override = default;

    uint8_t GetFrontTamperNumber() override { return 0; }
    uint8_t GetBackTamperNumber() override { return 1; }
    bool SendSecuritySpecificEventPosese(dev_mgmt_ovar_events_enum event, bool bypassed) override;
    sec_cmd ConvertDeviceEventToSecurityEvent(dev_mgmt_ovar_events_enum event) override;
    /* The built-in test's result (opcode 0x0F). */
    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    void ConstDataHandler(mdl_ovar_msg_type *message) override;
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &info,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override;
    bool IsThisWTVideoCommandEvent(sec_cmd command, dev_mgmt_ovar_events_enum event,
                                   devicePartitionInformation_t &info) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;
    void RfEventUniqueHandler(const S_Radiod_Event *event) override;
    void startBitHandler() override;
    void postConfigurationHandler() override;
    int SetConfigurationOn(uint32_t bits, E_DEV_ConfigurationSendingType_t sendingType) override;
    bool IsActivityEvent(dev_mgmt_ovar_events_enum event) override;
    uint8_t RfStrengthTranslated(uint8_t, int8_t) override { return 0; }
    bool needToSendEventToServer(dev_mgmt_ovar_events_enum) override { return false; }
    const char *className() const override { return "Z9_sd"; }
};

class Z9_haxp : public Z9 {
  public:
    explicit Z9_haxp(uint8_t rfId);
    ~Z9_haxp() override = default;

    sec_cmd ConvertDeviceEventToSecurityEvent(dev_mgmt_ovar_events_enum event) override;
    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &info,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;
    /* The acknowledgement of its device-information request lets the
     * installation mode's trigger of this device go. */
    void RfEventUniqueHandler(const S_Radiod_Event *event) override;
    void startBitHandler() override {}
    void postConfigurationHandler() override;
    int SetConfigurationOn(uint32_t bits, E_DEV_ConfigurationSendingType_t sendingType) override;
    uint8_t RfStrengthTranslated(uint8_t lqi, int8_t rssi) override
    {
        return RfStrengthTranslatedForHaxDevicesWithCC1352(lqi, rssi);
    }
    bool needToSendEventToServer(dev_mgmt_ovar_events_enum event) override;
    const char *className() const override { return "Z9_haxp"; }
};

#endif
