/*
 * Device: the base class of every peripheral object of periphd, and of the
 * panel itself. One object per learned device, held by the registry
 * (DeviceDB). All persistent state lives in the device's row of the shared
 * panel-state area; the object reads the row when it needs a value and writes
 * the status block back through libstore.
 */
#ifndef PERIPHD_DEVICE_H
#define PERIPHD_DEVICE_H

#include "KeptDetections.h"
#include "RfStatus.h"
#include "db_PartitionInfo.h"
#include "db_RfDetectors.h"
#include "db_RfInputs.h"
#include "db_RfOutputs.h"
#include "db_VideoProfiles.h"
#include "rf_mdl_vtl.h"
#include "security_vtl.h"
#include "shmem_devices.h"
#include "utils_ctimer_vtl.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

class ExtRFMsgHandler;
class DeviceRsuStateSystem;
class BaseRfTlvParameterBuilder;
/* One partition of a device: the partition, its current state, the zone
 * (0 the first zone of a detector, 1 its second; 0 for other devices) and
 * the fifth word of the partition's record. */
struct devicePartitionInformation_t {
    sec_partition partition = PARTITION_FULL;
    sec_state state = STATE_DISARM;
    uint32_t zone = 0;
    uint32_t word4 = 0;
};

/* Kinds of a delayed detection report: 1 and 2 SRF, 4 and 8 SRT. */
enum DeviceDetectionSrtSrfPoseseType_t : uint8_t {
    DEVICE_DETECTION_NONE = 0,
    DEVICE_DETECTION_SRF_1 = 1,
    DEVICE_DETECTION_SRF_2 = 2,
    DEVICE_DETECTION_SRT_2 = 4,
    DEVICE_DETECTION_SRT_3 = 8,
};

/* How a configuration goes out: 0 on the device's next message, 1 through
 * the wake-on-radio queue, 2 at once. */
enum E_DEV_ConfigurationSendingType_t : uint32_t {
    E_DEV_CONFIGURATION_SEND_ON_MESSAGE = 0,
    E_DEV_CONFIGURATION_SEND_WOR = 1,
    E_DEV_CONFIGURATION_SEND_NOW = 2,
};

enum device_secu_bit : uint32_t {
    DEVICE_STATE_IS_OPEN = 0,
    DEVICE_STATE_IS_CLOSE = 1,
    DEVICE_TAMPER_IS_OPEN = 2,
    DEVICE_TAMPER_IS_CLOSE = 3,
};
const char *deviceSecuBitName(uint32_t value);

/* Configuration-request bits of the status block. */
constexpr uint32_t kConfigResetBit = 1;

/* Number of video scenario slots of allVideoProfiles. */
constexpr size_t kVideoProfileSlots = 25;

class Device {
  public:
    explicit Device(uint8_t rfId);
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    /* ---- Virtual operations, with the base behaviour ---- */
    virtual sec_cmd ConvertDeviceEventSpecificToSecurityEvent(dev_mgmt_ovar_events_enum event);
    virtual uint8_t GetMagneticTamperNumber();
    virtual const char *getDeviceOperationName(uint8_t operation);
    virtual void writeUIEventToSysLog(mdl_ovar_msg_type *message);
    virtual ~Device();
    virtual uint8_t ReadOpenRxRequest();
    virtual uint8_t SetRsuOpenRxTime4HsMsg(dev_mgmt_ovar_events_enum event);
    virtual void deviceStartRsu(dev_mgmt_ovar_events_enum event);
    virtual uint8_t GetFrontTamperNumber();
    virtual uint8_t GetBackTamperNumber();
    virtual bool SendSecuritySpecificEventPosese(dev_mgmt_ovar_events_enum event, bool bypassed);
    virtual void setRsuRequest(bool on);
    virtual bool checkIsRetryMsg(const mdl_ovar_msg_type *message);
    virtual sec_cmd ConvertDeviceEventToSecurityEvent(dev_mgmt_ovar_events_enum event);
    virtual uint32_t getFullDeviceSerial();
    virtual void setLedPulseDetection();
    virtual void ProcessUniqueMessage(mdl_ovar_msg_type *message) = 0;
    virtual void ConstDataHandler(mdl_ovar_msg_type *message);
    virtual bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event,
                                     devicePartitionInformation_t &partition,
                                     DeviceDetectionSrtSrfPoseseType_t &kind) = 0;
    virtual bool IsThisSafetyEvent(dev_mgmt_ovar_events_enum event);
    virtual bool IsThisWTVideoCommandEvent(sec_cmd command, dev_mgmt_ovar_events_enum event,
                                           devicePartitionInformation_t &partition);
    virtual int InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data) = 0;
    virtual void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) = 0;
    virtual uint8_t Alarm1OpenRxTime();
    virtual int Alarm1Handler(bool on);
    virtual int Alarm2Handler(bool on);
    virtual void BatteryStatusChangeHandler(dev_mgmt_ovar_events_enum event);
    virtual int ConfigDeviceRespHandler(mdl_ovar_msg_type *message);
    virtual void GetOpenRxTimeAccordingToRfMessage(uint8_t &value, mdl_ovar_msg_type *message);
    virtual void OpenRxTimeForConfigAsResponse(uint8_t &value);
    virtual bool SendSecurityEventPosese(dev_mgmt_ovar_events_enum event);
    virtual void updateLastSeen(mdl_ovar_msg_type *message);
    virtual void RfEventUniqueHandler(const S_Radiod_Event *event);
    virtual void startBitHandler();
    virtual void CalibrationOn();
    virtual int DecryptMessage(mdl_ovar_msg_type *message);
    virtual void ChangeArmState(bool armed);
    virtual void ChangeArmStateUnconditional(bool armed);
    virtual void ArmedAndIdleHandler();
    virtual void TrigConfigRsuByEventDevice(dev_mgmt_ovar_events_enum event);
    virtual void handleSendArmAwareness(devicePartitionInformation_t &partition, dev_mgmt_ovar_events_enum event,
                                        std::set<Device *> &devices);
    virtual void postConfigurationHandler();
    virtual int SetConfigurationOn(uint32_t bits, E_DEV_ConfigurationSendingType_t sendingType);
    virtual void setConfigurationOff(uint32_t bits);
    virtual E_DEV_ConfigurationSendingType_t GetConfigurationSendingType(uint32_t bit);
    virtual bool IsMsgInHandshakeBlackList(const mdl_ovar_msg_type *message);
    virtual bool IsMsgInHandshakeBlackListUnique(const mdl_ovar_msg_type *message);
    virtual void ConfigResponseProcessingUnique(mdl_ovar_msg_type *message);
    virtual bool GetIsWorDevice();
    virtual bool IsActivityEvent(dev_mgmt_ovar_events_enum event);
    virtual void updateTamperState();
    virtual uint8_t getCfgOpCode(uint32_t bit);
    virtual uint8_t getCfgSubOpCode(uint32_t bit);
    virtual uint8_t RfStrengthTranslated(uint8_t lqi, int8_t rssi);
    virtual void fillRfHandshakeMsgPayload(mdl_ovar_msg_type *message, uint8_t value);
    virtual uint16_t getHandshakeStatus();
    virtual bool needToSendEventToServer(dev_mgmt_ovar_events_enum event);
    virtual void DeviceSpecificEventHandler(dev_mgmt_ovar_events_enum event, bool isSecurityEvent,
                                            mdl_ovar_msg_type *message);
    virtual uint8_t getLastArmScenName();
    /* A repeat the device still wants worked (it may rewrite the message):
     * true; false drops it. */
    virtual bool processRetryMsg(mdl_ovar_msg_type *message);
    virtual time_t GetPanelTimeStamp();
    virtual bool needWalkTestDisablePath();
    virtual void stopRetryMachineGetVideoMsg();

    /* The name of the object's class (the registry's printout). */
    virtual const char *className() const = 0;

    /* ---- Identity ---- */
    uint8_t getRfId() const { return m_rfId; }
    uint8_t getGroupOffset() const { return m_groupOffset; }
    /* (RF id + group offset) mod 256: the device's row. */
    uint8_t getGlobalId() const { return static_cast<uint8_t>(m_rfId + m_groupOffset); }
    mdl_ovar_protocol_enum getProtocol() const { return m_protocol; }
    ExtRFMsgHandler *getHandler() const { return m_handler; }
    DeviceRsuStateSystem *getRsuContext() const { return m_rsuContext; }
    BaseRfTlvParameterBuilder *getBuilder() const { return m_builder; }
    uint8_t getRsuTarget() const { return m_rsuTarget; }
    const std::string &getImagePath() const { return m_imagePath; }
    uint32_t getDeviceType() const;
    /* Version in the low byte, sub-version in the high byte. */
    uint16_t getDeviceVersion() const;

    /* ---- The row ---- */
    /* The device's row of the shared area; null without an area. */
    const Devices_s *row() const;
    deviceStatus_s readStatus() const;

    /* Read-modify-write of the status block, serialised per device, then
     * stored through libstore. */
    void modifyStatus(const std::function<void(deviceStatus_s &)> &change) const;

    /* A reader's or keyfob's enciphered message deciphered in place against
     * the row's sequence number; a newer number is stored through
     * storeSequence (local id) before anything acts on the message; a
     * refused store is logged with the family's storeFailure line.
     * ovar1Decryption's result: 0 taken. */
    uint32_t decipherWithSequence(mdl_ovar_msg_type *message,
                                  uint32_t (*storeSequence)(uint32_t sequence, uint16_t localId),
                                  const char *storeFailure);

    /* ---- Shared device logic ---- */
    void SetIsWorDevice(bool on) { m_isWor = on; }
    bool IsDeviceBypassed() const;
    uint8_t IsSendNonZeroOpenRxEnable() const;
    DEVICE_ARM_TYPE_E getDeviceArmType() const;
    DEVICE_ARM_TYPE_E getMagnetShockArmType() const;
    void setBitOpen(device_secu_bit value);
    void setBitTamper(device_secu_bit value);
    void ConfigClearBits();
    bool IsDeviceDuringRsu() const;
    int checkAndSendConfig(dev_mgmt_ovar_events_enum event);
    void SetLastDeviceInfoSentToServerTimestamp();
    time_t getLastDeviceInfoSentToServerTimestamp() const { return m_lastDeviceInfoSent; }
    void DevInfoFailedSendITU(uint16_t token);
    static void RetryMachineCallback(const uint32_t *key);
    void RfEventHandler(const S_Radiod_Event *event);
    void SendDevTechInfo(const mdl_ovar_msg_type *message);
    void enablePendingBit();
    void disablePendingBit();
    void initPendingBit();
    void triggerSmartRules(const char *name);
    void triggerSmartRules(const char *name, int8_t value);
    static void writeRfmEventToSystemLog(uint32_t type, uint8_t id, dev_mgmt_ovar_events_enum event);
    static uint32_t createMsgIdf(const mdl_ovar_msg_type *message);
    void SetLastMsgRfIdf(const mdl_ovar_msg_type *message);
    static bool isVideoReadyMsg(const mdl_ovar_msg_type *message);
    static bool isWobDevice(uint32_t type);
    uint8_t RfStrengthTranslatedForHaxOldDevices(uint8_t lqi, int8_t rssi);
    uint8_t RfStrengthTranslatedForHaxDevicesWithCC1352(uint8_t lqi, int8_t rssi);
    static uint32_t getPartitonEntryTime(sec_partition partition);
    static bool IsCP_Disarmed();
    static void FillAllVideoProfiles();
    /* Per video scenario, the shared area's profile record or null. */
    static const videoprofiles_tbl_t *allVideoProfiles[kVideoProfileSlots];

    /* Whether any partition of the device is other than disarmed. */
    virtual bool isInNotDisarmedPartition();

    /* ---- Partitions, chime, delayed detection reports ---- */
    static std::vector<devicePartitionInformation_t> GetDevicePartitionStateAndId(uint8_t globalId);
    static bool IsDeviceInPartition(sec_partition partition, uint8_t globalId);
    static bool IsOnePartitionInArm(uint8_t globalId);
    static bool IsOnePartitionInAlarm(uint8_t globalId);
    static bool IsOnePartitionNotDisarmed(uint8_t globalId);
    static bool IsOnePartitionInEntry(uint8_t globalId);
    static bool Zone1IsOnePartitionNotDisarmed(uint8_t globalId);
    static bool Zone2IsOnePartitionNotDisarmed(uint8_t globalId);
    static bool IsDeviceIgnored(const devicePartitionInformation_t &entry, uint8_t globalId);
    static sec_cmd secType2SecEvent(DEVICE_ARM_TYPE_E armType);
    int isThisSecurityEventDevicePartionsLoop(dev_mgmt_ovar_events_enum event);
    void chimeHandler(dev_mgmt_ovar_events_enum event, bool isSecurityEvent);
    /* Queues a detection report and starts or keeps the partition's timer:
     * 1 queued, 0 not. */
    int DetectionSrfSrtPoseseHandler(dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &entry,
                                     sec_cmd command, DeviceDetectionSrtSrfPoseseType_t kind);
    /* A partition was disarmed: its delayed detection reports are dropped. */
    static void StopTimerAndCleanDelayedPosesesForPartition(sec_partition partition);
    /* The exit time of a partition ended: the reports queued before it was
     * armed are dropped; a detection made while it was already armed (an
     * alarm whose arm notice came late) keeps its report and the timer. */
    static void CleanDelayedPosesesOfTheExitTime(sec_partition partition);
    /* Marks the queued reports of the camera whose clip is being uploaded:
     * true when one waits. */
    static bool delayedDataUploadHandler(uint8_t cameraRfId);
    static void delayedVcfPoseseHandler(uint8_t globalId, uint32_t scenario, uint32_t fault, uint16_t value);
    /* Queued reports, in order: {partition, global id, kind}, for printouts
     * and tests. */
    struct QueuedReport {
        sec_partition partition;
        uint8_t globalId;
        uint8_t kind;
    };
    static std::vector<QueuedReport> queuedReports();

    /* Expiry of one of the class-wide partition timers. */
    static void partitionTimerExpired(void *timerId);
    /* periphd stops: a queued report due at once is sent now, while the
     * broker connection is open; one that waits for its partition's entry
     * delay is left kept for the next start (logged as lost with its device
     * when it could not be kept). No report is left queued. */
    static void settleDelayedReportsAtStop();
    /* A report that a periphd which ended (stopped, killed, crashed) kept
     * for its next start (record: its kept record, released once settled):
     * sent now when it was due within its quarter second; when it waited for
     * an entry delay, dropped if the partition was disarmed since, queued
     * again for the rest of the delay while the shared area shows the
     * partition in its entry time, else sent now (the delay ended in an
     * alarm). */
    static void resumeKeptReport(Device *device, sec_partition partition, DeviceDetectionSrtSrfPoseseType_t kind,
                                 bool waitedForEntryDelay, KeptRecord record);

    /* Flags the protocol handlers use. */
    bool ITUSentAfterPairing = true;
    /* The last JSON device status the Hax reports stored for the device. */
    uint32_t lastJsonDeviceStatus = 0;
    int8_t lastReportedRssi = 0;
    uint8_t sendDeviceInfoWithConstData = 1;
    uint8_t installationCommand = 0;
    uint8_t addressMatching = 0;
    uint8_t configurationOn = 0;
    /* The walk-through detection kind kept during an exit time; the message
     * thread and the partition timers' threads both touch it. */
    std::atomic<DeviceDetectionSrtSrfPoseseType_t> pendingDetectionKind{DEVICE_DETECTION_NONE};

    /* A command to frontd with its 16-bit value: whether it was published
     * (a failure is logged). */
    static bool publishFrontd(uint16_t command, uint16_t value);
    /* The keypad's status refreshes (FRONTD_STATUS_REFRESH) of a burst are
     * merged: one at once, the rest of the next kRefreshMergeMs in one at its
     * end (the publish result is then not known: true). */
    static constexpr int kRefreshMergeMs = 50;
    /* Returns once every refresh asked for has been published (tests). */
    static void waitFrontdRefreshesSent();
    /* While one lives on a thread, the keypad's status refreshes asked there
     * are held and sent once, when the last one ends. */
    class HoldFrontdRefresh {
      public:
        HoldFrontdRefresh();
        ~HoldFrontdRefresh();
        HoldFrontdRefresh(const HoldFrontdRefresh &) = delete;
        HoldFrontdRefresh &operator=(const HoldFrontdRefresh &) = delete;
    };

  protected:
    /* For the Hax back end: whether an event goes to the server as one of
     * the device's partitions is not disarmed (logged when none is). */
    bool reportedUnlessAllPartitionsDisarmed(dev_mgmt_ovar_events_enum event);
    /* Whether a contact closing on its first zone ends a detection of the
     * partition (an SRT restore): not disarmed, and in alarm, in its entry
     * delay or armed after an alarm. */
    static bool closingEndsDetection(const devicePartitionInformation_t &info);
    /* Sets what a family constructor sets, from the type tables: group
     * offset, protocol generation and its handler. */
    void setFamilyDefaults(uint32_t deviceType);
    /* Set by the family constructors. */
    uint8_t m_groupOffset = 0;
    uint8_t m_rsuTarget = 255;
    DeviceRsuStateSystem *m_rsuContext = nullptr; // owned
    std::string m_imagePath;
    ExtRFMsgHandler *m_handler = nullptr; // owned
    mdl_ovar_protocol_enum m_protocol = MDL_OVAR1;
    BaseRfTlvParameterBuilder *m_builder = nullptr; // not owned
    bool m_isWor = false;
    /* Number, opcode and sub-opcode of the device's last message. */
    const uint8_t *lastMsgIdf() const { return m_lastMsgIdf; }

  private:
    /* A deleted device leaves no queued report behind. */
    static void forgetDelayedReports(const Device *device);
    static int sendQueuedReports(uint32_t partition);
    /* Starts or keeps the partition's timer for a report just queued. */
    void startPartitionTimerFor(const devicePartitionInformation_t &entry, sec_cmd command);
    void sendPendingMark(uint8_t mark);

    time_t m_lastDeviceInfoSent = 0;
    uint8_t m_lastMsgIdf[3] = {0, 0, 0};
    uint8_t m_rfId;
};

/* The row of a global id in the shared area; null without an area or for
 * an id past the rows. */
const Devices_s *deviceRow(uint32_t globalId);
/* The record of a partition 0 to 8 in the shared area; null otherwise. */
const partitioninfo_tbl_t *partitionRecord(uint32_t partition);
/* A partition's state; disarmed when it has no record. */
sec_state partitionState(uint32_t partition);
/* The detector record of a detector's local id; null otherwise. */
const rfdetectors_tbl_t *detectorRecord(uint8_t localId);
/* The RF input and RF output records of a local id; null otherwise. */
const rfinputs_tbl_t *inputRecord(uint8_t localId);
const rfoutputs_tbl_t *outputRecord(uint8_t localId);

/* Read-modify-write of the status block of a row (global id 0 to 205),
 * serialised per row, then stored through libstore (shared area and database
 * write-back). Two threads changing different fields of one device keep both
 * changes. */
uint32_t modifyDeviceStatus(uint8_t globalId, const std::function<void(deviceStatus_s &)> &change);

/* Owner of the class-wide partition timers. They outlive every device, so
 * their owner is not a device (a deleted first device would leave them
 * pointing at nothing). */
struct DevicePartitionTimerOwner {
    void OnTimeOut(void *timerId) { Device::partitionTimerExpired(timerId); }
};

/* The nine class-wide single-shot partition timers (partitions 0 to 8),
 * made by the first device; null for another partition or before that. */
CTimer<DevicePartitionTimerOwner> *devicePartitionTimer(uint32_t partition);

#endif
