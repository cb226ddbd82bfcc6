/*
 * The RF sirens: the base the manager drives (`Siren`) and its models, the
 * Ovar1 indoor siren `Wyl`, the same siren on old firmware `Wyl_Ovar1Old`,
 * and the Ovar2 siren `Gav`.
 *
 * A siren sounds on the partition states security multicasts (topic 12), on
 * the requests of "Multicast/SIRENS_TOPIC" (topic 44) and on the siren test
 * (periphd command 21). It keeps its alarm times, the partition and type of
 * the last alarm and a 2-hour service mode. Timer expiries run on the
 * timers' threads and take the registry lock, as the message thread holds it.
 */
#ifndef PERIPHD_SIREN_H
#define PERIPHD_SIREN_H

#include "Device.h"
#include "db_Sirens.h"
#include "periphd_vtl.h"
#include "utils_ctimer_vtl.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>

/* Siren types of the alarm START (and of the siren request's byte 4). */
enum mdl_ovar1_siren_type_enum : uint32_t {
    SIREN_TYPE_SECURITY = 1,
    SIREN_TYPE_SAFETY = 2,
    SIREN_TYPE_PERIMETER = 3,
    SIREN_TYPE_OTHER = 4,
    SIREN_TYPE_CHIME = 5,
    SIREN_TYPE_ENTRY_EXIT = 6,
    SIREN_TYPE_OLD_EXIT_BEEPS = 10,
    SIREN_TYPE_NONE = 11,
};

/* Application tokens of the siren messages (the third part of a retry key). */
enum SirenRetryKind : uint16_t {
    SIREN_RETRY_NONE = 0,
    SIREN_RETRY_START = 1,
    SIREN_RETRY_STOP = 2,
    SIREN_RETRY_PAUSE = 3,
    SIREN_RETRY_RESUME = 4,
    SIREN_RETRY_OPERATION_MODE = 6,
    SIREN_RETRY_SERVICE_MODE = 7,
    SIREN_RETRY_PERIMETER_TYPE = 8,
    SIREN_RETRY_CONFIG = 12,
    SIREN_RETRY_KEYPAD_STATUS = 25,
    SIREN_RETRY_GAV_COMMAND = 27,
};

/* Data of periphd command 21: the siren's local id and the test level. */
struct S_Periphd_SirenTestRequestCmd_tag {
    uint8_t sirenId;
    uint8_t level;
};
static_assert(sizeof(S_Periphd_SirenTestRequestCmd_tag) == 2, "a siren test request is 2 bytes");

class Siren : public Device {
  public:
    explicit Siren(uint8_t rfId);
    ~Siren() override;

    void ConstDataHandler(mdl_ovar_msg_type *message) override;
    int InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum) override {}

    /* Sends one siren command (E_SirenCommand_tag) of a siren type, start
     * delay and duration in seconds: 0 sent or retried, 2 a START that would
     * not sound (duration not above the delay), kNotServed a command the
     * siren does not take (nothing sent), else the model's result. */
    virtual int SendSirenCommandHandler(uint8_t command, uint8_t sirenType, uint16_t startDelay, uint8_t duration,
                                        bool retry, sec_partition partition);
    virtual void BuildSirenTestCommand(const S_Periphd_SirenTestRequestCmd_tag &request);
    virtual void DisarmHandler(sec_partition partition, uint32_t reason, int exitTime);
    virtual void ArmHandler(sec_partition partition, uint32_t reason, int exitTime);
    virtual void AlarmHandler(sec_partition partition, uint32_t reason, int exitTime);
    virtual void EntryHandler(sec_partition, uint32_t, int) {}
    virtual void ExitHandler(sec_partition, uint32_t, int) {}
    virtual void FailHandler(sec_partition partition, uint32_t reason, int exitTime);
    /* The radio payload of a command: its length. */
    virtual uint32_t FillSirenBuffer(uint8_t *payload, uint8_t subOpCode, uint8_t sirenType, uint16_t startDelay,
                                     uint8_t duration);
    virtual uint8_t GetSubOpCode(uint8_t command);
    virtual uint8_t GetOpCode() { return 10; }
    virtual int PauseSirenHandler(const S_Periphd_SirenRequestCmd_tag &request);
    virtual int ResumeSirenHandler(const S_Periphd_SirenRequestCmd_tag &request);
    virtual int OperationModeHandler(const S_Periphd_SirenRequestCmd_tag &request);
    virtual int ServiceModeHandler(const S_Periphd_SirenRequestCmd_tag &request);
    virtual uint32_t FillSirenTestPayload(uint8_t *payload, uint8_t level);
    virtual uint8_t getSirenDurationByPartitionId(sec_partition partition);

    int BuildSirenCommand(S_Periphd_SirenRequestCmd_tag request);
    /* Mode byte of the siren row of a local id: 4 sound and strobe, 2 strobe
     * only, 3 sound only, 1 neither; 8 more for a perimeter sound. */
    static uint8_t GetSirenMode(uint8_t localId, uint8_t sirenType);
    /* Volume bits of the siren row of a local id for a siren type. */
    static uint8_t GetSirenSoundLevel(uint8_t localId, uint8_t sirenType);
    static bool isSilentPanicEnabled();
    void updateSirenService(bool on);
    /* true: start the service-mode period; false: restore it after a start. */
    virtual void initServiceMode(bool enter);
    void OnTimeOut(void *timerId);

    /* The level-to-volume maps (a level missing reads as 0) and the bells. */
    static const std::map<uint32_t, uint8_t> mapSirenSecurityLevel2SirenVolume;
    static const std::map<uint32_t, uint8_t> mapSirenPerimeterLevel2SirenVolume;
    static const std::map<uint32_t, uint8_t> mapSirenEntryExitLevel2SirenVolume;
    static const std::map<uint32_t, uint8_t> mapSirenOtherLevel2SirenVolume;
    static const uint8_t Bells_Array[30];
    static constexpr int kNotServed = 4;

    /* For printouts and tests. */
    time_t alarmEndTime() const { return m_AlarmEndTime; }
    sec_partition alarmPartition() const { return m_AlarmPartition; }
    uint8_t lastCommand() const { return m_LastCommand; }
    CTimer<Siren> *serviceModeTimer() const { return m_ServiceModeTimer.get(); }

  protected:
    /* The siren record of a local id 1 to 8; null otherwise. */
    static const sirens_s *sirenRecord(uint8_t localId);
    static const shared_memory_s *area();
    /* Retry key of this siren: local id | type << 8 | kind << 16. */
    uint32_t retryKey(uint16_t kind) const;
    /* Builds a radio message to this siren with the handler's header fill:
     * false when the fill failed (logged). */
    bool buildMessage(mdl_ovar_msg_type &message, uint8_t opcode, uint8_t subOpCode, bool retry, bool waitForAck,
                      const uint8_t *payload, uint32_t length);
    /* The siren type an alarm of a partition sounds before a model's own
     * rules (1 security, 3 perimeter, 2 safety); 0 for none: a silent panic,
     * or an illegal partition (logged with the model's name). */
    static uint8_t alarmSirenType(sec_partition partition, const char *model);
    /* Flag, time stamp and the 2-hour timer. */
    void enterServiceMode();
    void startTimer(CTimer<Siren> &timer, long ms);

    /* Set first by the destructors: an expiry then gives up the registry. */
    std::atomic<bool> m_destroying{false};
    std::unique_ptr<CTimer<Siren>> m_ServiceModeTimer;
    time_t m_AlarmStartTime;
    time_t m_AlarmEndTime;
    uint32_t m_SirenType = 0;
    sec_partition m_AlarmPartition = MAX_PARTITION_ID;
    uint32_t m_StartAfterStop = 0;
    uint8_t m_LastCommand = SIREN_COMMAND_DUMMY;
};

/* The Ovar1 indoor siren. */
class Wyl : public Siren {
  public:
    explicit Wyl(uint8_t rfId);
    uint8_t SetRsuOpenRxTime4HsMsg(dev_mgmt_ovar_events_enum event) override;
    uint8_t GetFrontTamperNumber() override { return 0; }
    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &info,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;
    void AlarmHandler(sec_partition partition, uint32_t reason, int exitTime) override;
    void EntryHandler(sec_partition partition, uint32_t reason, int exitTime) override;
    void ExitHandler(sec_partition partition, uint32_t reason, int exitTime) override;
    int ResumeSirenHandler(const S_Periphd_SirenRequestCmd_tag &request) override;
    const char *className() const override { return "Wyl"; }

    /* Whether the siren's sound (or strobe) is on for a partition. */
    bool IsSirenAlarmEnable(sec_partition partition);

  protected:
    Wyl(uint8_t rfId, ExtRFMsgHandler *handler, mdl_ovar_protocol_enum protocol);
    time_t m_EntryExitEndTime = 0;
};

/* The Wyl on old firmware: 19-byte siren messages and the old keypad status;
 * a START_AFTER_STOP comes back 200 ms later through the sirens topic. */
class Wyl_Ovar1Old : public Wyl {
  public:
    explicit Wyl_Ovar1Old(uint8_t rfId);
    ~Wyl_Ovar1Old() override;
    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    void ConstDataHandler(mdl_ovar_msg_type *message) override;
    int SetConfigurationOn(uint32_t bits, E_DEV_ConfigurationSendingType_t type) override;
    void fillRfHandshakeMsgPayload(mdl_ovar_msg_type *message, uint8_t value) override;
    int SendSirenCommandHandler(uint8_t command, uint8_t sirenType, uint16_t startDelay, uint8_t duration, bool retry,
                                sec_partition partition) override;
    void BuildSirenTestCommand(const S_Periphd_SirenTestRequestCmd_tag &request) override;
    const char *className() const override { return "Wyl_Ovar1Old"; }

    /* The old mode byte (sound and perimeter sound add 8) and the OR of all
     * four volume maps, of the siren row of a local id. */
    static uint8_t GetSirenMode(uint8_t localId);
    static uint8_t GetSirenSoundLevel(uint8_t localId);
    void SendConfigurationMsg();
    void sendSirenPayloadMsg(uint8_t *payload, uint8_t sirenType);
    void sendKpdStatusMsg(uint8_t lsbSystemState, uint8_t actionSystemState, sec_partition partition,
                          uint8_t duration);
    void FillSirenTestMessage(mdl_ovar_msg_type &message, uint8_t mode, uint8_t level, uint8_t time);
    void OnTimeOut(void *timerId);
    bool startPending() const { return m_PendingStart.pending != 0; }

    static constexpr uint32_t kPayloadSize = 19;
    static constexpr uint32_t kHandshakePayloadSize = 15;

  private:
    struct PendingStart {
        uint8_t sirenType = 0;
        uint16_t startDelay = 0;
        uint8_t duration = 0;
        uint8_t pending = 0;
    };
    std::unique_ptr<CTimer<Wyl_Ovar1Old>> m_StartAfterStopTimer;
    PendingStart m_PendingStart;
};

/* The Ovar2 siren: a 5-byte command, a priority between siren types,
 * back-end status reports and smart-rule answers. */
class Gav : public Siren {
  public:
    explicit Gav(uint8_t rfId);
    ~Gav() override;
    uint8_t GetFrontTamperNumber() override { return 0; }
    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &info,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;
    void RfEventUniqueHandler(const S_Radiod_Event *event) override;
    uint8_t RfStrengthTranslated(uint8_t lqi, int8_t rssi) override;
    int SendSirenCommandHandler(uint8_t command, uint8_t sirenType, uint16_t startDelay, uint8_t duration, bool retry,
                                sec_partition partition) override;
    void ArmHandler(sec_partition partition, uint32_t reason, int exitTime) override;
    void AlarmHandler(sec_partition partition, uint32_t reason, int exitTime) override;
    void EntryHandler(sec_partition partition, uint32_t reason, int exitTime) override;
    void ExitHandler(sec_partition partition, uint32_t reason, int exitTime) override;
    uint8_t getSirenDurationByPartitionId(sec_partition partition) override;
    const char *className() const override { return "Gav"; }

    /* The raw level setting of the siren row for a siren type. */
    static uint8_t GetGavSoundLevel(uint8_t localId, uint8_t sirenType);
    void sendDeviceStatusChangedJson(uint32_t deviceType, uint8_t deviceId, uint8_t commandCode);
    void sendRuleResponse(bool ok, uint32_t error, uint8_t command);
    void OnTimeOut(void *timerId);
    bool isInAlarm() const { return m_IsInAlarm != 0; }

    static constexpr uint32_t kPayloadSize = 5;
    static constexpr uint8_t kOpCode = 91;

  private:
    /* The 5-byte payload: duration, level, code, pause half-time, pause flag. */
    static void fillGavPayload(uint8_t *payload, uint8_t localId, uint8_t commandCode, uint8_t sirenType,
                               uint8_t duration);
    /* Rank of a siren type; a type without one ranks lowest (0). */
    uint32_t priorityOf(uint32_t sirenType) const;
    void setSirenPriorityMap();

    uint32_t m_CurrentSirenType = SIREN_TYPE_NONE;
    uint8_t m_IsInAlarm = 0;
    sec_partition m_SoundingPartition = MAX_PARTITION_ID;
    std::unique_ptr<CTimer<Gav>> m_AlarmTimer;
    std::map<uint32_t, uint32_t> m_PriorityMap;
};

#endif
