/*
 * Keyfobs: the common base `KeyFob` and the two models, `Ux3` (first
 * generation, enciphered buttons, LED answers, lock window) and `Ux2`
 * (second generation, Hax edition, a one-byte status answer).
 *
 * What a button does lives in the scenario objects (UX3Scenarios.h,
 * UX2Scenarios.h): one object per scenario class, shared by every keyfob;
 * what belongs to one keyfob (the scenario names, the time of its last
 * command, its current scenario) lives here. Everything runs in periphd's
 * message thread, which holds the registry lock for a whole record.
 */
#ifndef PERIPHD_KEYFOB_H
#define PERIPHD_KEYFOB_H

#include "BaseRfTlvParameterBuilder.h"
#include "Device.h"

#include <cstdint>
#include <ctime>
#include <map>

class KeyFob;

/* The scenario names of both models (one numbering). */
enum E_KF_ScenarioName : uint32_t {
    KF_SCEN_FULL_ARM = 0,
    KF_SCEN_PART_ARM = 1,
    KF_SCEN_PERIMETER_ARM = 2,
    KF_SCEN_ANNEX_ARM = 3,
    KF_SCEN_DISARM = 4,
    KF_SCEN_STATUS = 5,
    KF_SCEN_DAY_ARM = 6,
    KF_SCEN_NIGHT_ARM = 7,
    KF_SCEN_FORCE_FULL_ARM = 8,
    KF_SCEN_FORCE_PART_ARM = 9,
    KF_SCEN_FORCE_PERIMETER_ARM = 10,
    KF_SCEN_FORCE_ANNEX_ARM = 11,
    KF_SCEN_FORCE_DAY_ARM = 12,
    KF_SCEN_FORCE_NIGHT_ARM = 13,
    KF_SCEN_PANIC = 14,
    KF_SCEN_NONE = 15,
};

/* The reply codes of the keyfob's answer frames. */
constexpr uint8_t KF_REPLY_REQUEST_APPROVED = 0x64;
constexpr uint8_t KF_REPLY_STATUS = 0x66;

/* The LED picture of a Ux3 answer. */
struct UX3_leds_status {
    uint8_t on[8] = {};
    uint8_t blink[8] = {};
    uint32_t value = 0; /* the display code; its low byte is sent */
};

/* A button's scenario. */
class KFBaseScenario {
  public:
    virtual ~KFBaseScenario() = default;
    virtual void executeScenario(KeyFob *keyfob) = 0;
    /* A "Multicast/SECURITY_UPDATE_STATE" record (Sec_mqtt_output_msg). */
    virtual void securtyMngHandler(KeyFob *keyfob, uint32_t topicId, uint16_t command, uint32_t length,
                                   const uint8_t *data) = 0;
    virtual void sendCmdToSecurity(KeyFob *keyfob, sec_cmd command, sec_partition partition) = 0;
    virtual void KfStatusLeds(KeyFob *keyfob) = 0;
};

class KeyFob : public Device {
  public:
    explicit KeyFob(uint8_t rfId);
    ~KeyFob() override;

    /* ---- The keyfob slots ---- */
    /* The answer frame of a reply code with its payload: 0 queued to radiod. */
    virtual int sendRfMessage(uint8_t rfId, uint32_t serial, const uint8_t *payload, uint32_t length,
                              uint8_t replyCode) = 0;
    virtual uint32_t getCurrentScenName() const { return m_currentScenName; }
    /* Ux3: data is a UX3_leds_status; Ux2: the status code (first byte). */
    virtual void statusUpdate(const void *data) = 0;
    virtual void requestApproved(const void *data) = 0;
    virtual void CheckAndSendDeviceConfig() {}

    /* Keyfob events are never security events. */
    bool IsThisSecurityEvent(sec_cmd, dev_mgmt_ovar_events_enum, devicePartitionInformation_t &,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override
    {
        kind = DEVICE_DETECTION_NONE;
        return false;
    }
    uint8_t getLastArmScenName() override { return static_cast<uint8_t>(m_lastArmScenName); }
    bool IsMsgInHandshakeBlackListUnique(const mdl_ovar_msg_type *) override { return false; }

    /* ---- What the scenarios use ---- */
    /* The keyfob's user interface (keyfobs_user_userId). */
    uint8_t userIndex() const;
    /* The partial-arm scenario of the keyfob (keyfobs_scenario_scenarioId). */
    uint8_t partArmScenarioId() const;
    /* userInterfaces_active of the keyfob's user. */
    bool isUserActive() const;
    /* The user's userInterfaces_securityLevel, also cached. */
    uint32_t get_UX3_UI_security_level();
    uint32_t uiSecurityLevel() const { return m_uiSecurityLevel; }
    void setCurrentScenName(uint32_t name) { m_currentScenName = name; }
    void setLastArmScenName(uint32_t name) { m_lastArmScenName = name; }
    void setScenarioNames(uint32_t name) { m_currentScenName = m_lastArmScenName = name; }
    /* The board's monotonic now as the time of this keyfob's last arm,
     * disarm or panic command. */
    void recordLastCommandTime();
    /* Whole seconds of the stored time. */
    int64_t getLastCommandTime() const { return m_lastCommandTimeNs / 1000000000; }
    /* Whole seconds since the last command. */
    int64_t secondsSinceLastCommand() const;
    KFBaseScenario *currentScenario() const { return m_currentScenario; }
    void setCurrentScenario(KFBaseScenario *scenario) { m_currentScenario = scenario; }

    /* ---- The shared scenario objects (made on first use, never destroyed) ---- */
    static KFBaseScenario *UX3_statusScenario();
    static KFBaseScenario *UX3_fullArmScenario();
    static KFBaseScenario *UX3_partArmScenario();
    static KFBaseScenario *UX3_perimiterScenario();
    static KFBaseScenario *UX3_annexScenario();
    static KFBaseScenario *UX3_disarmScenario();
    static KFBaseScenario *UX3_forceArmScenario();
    static KFBaseScenario *UX3_forcePartArmScenario();
    static KFBaseScenario *UX3_forcePerimeterArmScenario();
    static KFBaseScenario *UX3_forceAnnexArmScenario();
    static KFBaseScenario *UX3_panicScenario();
    static KFBaseScenario *UX3_danalockScenario();
    static KFBaseScenario *UX2_fullArmScenario();
    static KFBaseScenario *UX2_dayArmScenario();
    static KFBaseScenario *UX2_nightArmScenario();
    static KFBaseScenario *UX2_disarmScenario();
    static KFBaseScenario *UX2_statusScenario();
    static KFBaseScenario *UX2_forceArmScenario();
    static KFBaseScenario *UX2_forceDayArmScenario();
    static KFBaseScenario *UX2_forceNightArmScenario();
    static KFBaseScenario *UX2_panicScenario();
    /* Button code to scenario: the Ux3's sub-opcode, the Ux2's opcode. */
    static const std::map<uint8_t, KFBaseScenario *> &OVAR1_commands_to_scenarios();
    static const std::map<uint8_t, KFBaseScenario *> &OVAR2_commands_to_scenarios();

  protected:
    /* Sends the answer frame: fills it through the keyfob's handler. */
    int sendReply(uint8_t opcode, uint8_t subOpcode, uint8_t openRxTime, const uint8_t *payload, uint32_t length);

  private:
    uint32_t m_currentScenName = KF_SCEN_NONE;
    uint32_t m_lastArmScenName = KF_SCEN_NONE;
    int64_t m_lastCommandTimeNs = 0;
    uint32_t m_uiSecurityLevel = 0;
    KFBaseScenario *m_currentScenario;
};

class Ux3 : public KeyFob {
  public:
    explicit Ux3(uint8_t rfId);
    ~Ux3() override;

    const char *getDeviceOperationName(uint8_t operation) override;
    void writeUIEventToSysLog(mdl_ovar_msg_type *message) override;
    bool checkIsRetryMsg(const mdl_ovar_msg_type *message) override;
    bool processRetryMsg(mdl_ovar_msg_type *message) override;
    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    int InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;
    bool SendSecurityEventPosese(dev_mgmt_ovar_events_enum event) override;
    int DecryptMessage(mdl_ovar_msg_type *message) override;
    E_DEV_ConfigurationSendingType_t GetConfigurationSendingType(uint32_t) override
    {
        return E_DEV_CONFIGURATION_SEND_ON_MESSAGE;
    }
    bool IsMsgInHandshakeBlackListUnique(const mdl_ovar_msg_type *message) override;
    void ConfigResponseProcessingUnique(mdl_ovar_msg_type *message) override;
    uint8_t getCfgOpCode(uint32_t bit) override;
    uint8_t getCfgSubOpCode(uint32_t bit) override;
    const char *className() const override { return "Ux3"; }

    int sendRfMessage(uint8_t rfId, uint32_t serial, const uint8_t *payload, uint32_t length,
                      uint8_t replyCode) override;
    void statusUpdate(const void *data) override;
    void requestApproved(const void *data) override;
    void CheckAndSendDeviceConfig() override;

    /* The 3-byte answer payload of an LED picture: two bits per LED (01
     * lit, 10 blinking, and every lit LED blinks while the battery is low),
     * then the display code's low byte. */
    void fillRFPayload(const UX3_leds_status &leds, uint8_t payload[3]) const;
    /* The lock window, run before every button's scenario. */
    void handleUx3Lock(uint8_t button);
    /* The last moment the keyfob was unlocked or used within its window. */
    const struct timespec &lockTimeStamp() const { return m_lockTimeStamp; }

  private:
    struct timespec m_lockTimeStamp {};
};

class Ux2 : public KeyFob {
  public:
    explicit Ux2(uint8_t rfId);
    ~Ux2() override;

    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    int InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum) override {}
    uint8_t RfStrengthTranslated(uint8_t lqi, int8_t rssi) override
    {
        return RfStrengthTranslatedForHaxOldDevices(lqi, rssi);
    }
    const char *className() const override { return "Ux2"; }

    int sendRfMessage(uint8_t rfId, uint32_t serial, const uint8_t *payload, uint32_t length,
                      uint8_t replyCode) override;
    void statusUpdate(const void *data) override;
    void requestApproved(const void *data) override;
};

/* The Ux3's lock configuration (configuration set 4): the lock flag, three
 * zero bytes and the unlock window in seconds (a stored 1 is sent as 10). */
class UX3ConfigTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override;
};

class UX3RfTlvParameterBuilder : public BaseRfTlvParameterBuilder {
  public:
    static UX3RfTlvParameterBuilder *Instance();
    UX3RfTlvParameterBuilder(); /* fills the sets; use Instance() */
};

/* Publishes a record of the keyfob scenarios on a topic, under periphd's
 * module name unless a sender is given: false when it failed (logged). */
bool kfPublish(uint32_t topicId, uint16_t command, const void *data, uint32_t length, const char *sender = nullptr);
/* A scenario's request to security: no device, the previous-state flag set. */
bool kfRequestSecurity(sec_partition partition, uint32_t linkedPartition, sec_cmd command, uint16_t exitTime);

/* The unlock window of the lock configuration: the stored value in seconds,
 * where a stored 1 means 10. */
uint32_t ux3UnlockTimeWindowSeconds();

#endif
