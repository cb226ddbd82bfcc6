/*
 * DevMgr: periphd's manager. Start-up, the two queues shared with radiod,
 * the broker callback that only forwards into "/DevMqttQ", the message thread
 * through which every command and radio message passes one at a time, the
 * dispatch of periphd's topic, and the entry of radio messages and events.
 */
#ifndef PERIPHD_DEV_MGR_H
#define PERIPHD_DEV_MGR_H

#include "DeviceDB.h"
#include "common_vtl.h"
#include "periphd_vtl.h"
#include "program_frame.h"
#include "rf_mdl_vtl.h"
#include "utils_ctimer_vtl.h"
#include "utils_trigger_vtl.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore.h>
#include <set>
#include <string>
#include <vector>

struct shared_memory_s;
class DevicesInfoHandler;

/* periphd's module name: the sender of everything it publishes or queues. */
extern char MOD_NAME[MOD_NAME_SIZE];

/* The one primitive towards radiod: 0 sent (or suppressed in test mode), 2
 * the send failed, 3 more than 202 data bytes. Any thread. */
int PERIPHD_SendDirectlyToRadiodQueue(const char *sender, uint16_t command, const void *data, uint32_t length);

/* Opens both queues and starts the message thread: 0, 2 when a queue cannot
 * be opened, or the thread-creation result. */
int PERIPHD_DirectQueueToRadiodInit();

/* The message thread's body. */
void *message_arrived_thread(void *arg);

/* The error text of a result code, "out of range" past the table. */
const char *periphdErrorText(int code);

/* The periphd process: 0 never (it sleeps), or the failing step's code. */
int periphd_main(int argc, char **argv);

class DevMgr {
  public:
    static DevMgr &getInstance();
    ~DevMgr();
    DevMgr(const DevMgr &) = delete;
    DevMgr &operator=(const DevMgr &) = delete;

    int internalInit();

    /* Broker callback: copies the record into "/DevMqttQ"; the frame
     * returns 1 for it. */
    static void mqttMessageArrived(const program::Received &message);
    /* One record as read from "/DevMqttQ": a record whose data length
     * disagrees with the bytes read is dropped (logged), any other goes to
     * mqttMessageHandler. */
    static void handleQueueRecord(const uint8_t *bytes, size_t size);
    /* Every record of the queue, in the message thread. */
    static void mqttMessageHandler(const program::Received &message);
    /* The stop's step while the broker connection is still open: the
     * message thread takes no further record (one it read meanwhile is
     * logged, logNotTakenAtStop) and the delayed detection reports are
     * settled (Device::settleDelayedReportsAtStop). */
    static void beforeDisconnect();
    static void logNotTakenAtStop(const uint8_t *bytes, size_t size);
    int internalMessageHandler(const program::Received &message);

    /* Radio messages and events. */
    void messageHandler(const program::Received &message);
    int checkDeviceStatus(mdl_ovar_msg_type *message);
    void RfEventHandler(const program::Received &message);
    int internalConfigurationHandler(const S_Periphd_ConfigCmd_tag &request);
    static void writeRfEventToSystemLog(const mdl_ovar_msg_type *message, Device *device);
    static bool isOvar1OldDevice(uint32_t type, uint8_t globalId);
    /* Whether radio messages and events of the type go to the system event
     * log (the panel's switch per type; other types are logged as not
     * supported). */
    static bool rfLogSwitchOn(uint32_t type);
    void refreshDeviceInstance(uint8_t globalId);
    void addDeviceToDB(uint8_t rfId, uint32_t type, bool flag, bool value);
    static uint8_t FindDeviceExistingInShmem(uint32_t serial);

    /* Start-up steps. */
    /* What a periphd that ended (killed, crashed) kept of the radio messages
     * it had answered: their events are worked, their reports sent. */
    void resumeKeptDetections();
    void setInitConfiguration();
    void setTiltSensitivity();
    void deleteRsuFiles();
    void deleteVidErasedCameras();
    void sirenInitServiceMode();
    void virtualBeaconDecision(const uint8_t *request, uint32_t length);

    /* Learn modes, firmware updates and supervision the core calls. */
    /* Learn modes: the mode of the shared area, the panel status to the
     * back end, and what the learn thread reads. The exit record is
     * S_Periphd_ExitLearnModeCmd (shorter records are zero-filled). */
    void exitLearningMode(const uint8_t *record, uint32_t length, bool wrongType);
    /* The exit after the device of a global id was learned. */
    void exitLearningModeLearned(uint8_t globalId);
    void enterLearningMode();
    void enterIPMLearningMode();
    void setIPMDevData(const S_Periphd_IpmLearnModeCmd &request);
    void enterLQ5LearningMode();
    void enterUX3LearningMode();
    void enterRfInputLearningMode();
    static uint8_t getLearningUID() { return m_learningModeUID.load(); }
    static S_Periphd_IpmLearnModeCmd getIpmModeLearnigDevData();
    /* Starts watching a learned siren's status (sirens module). */
    void startSirenStatusTimer(uint8_t globalId);
    int virtualBeaconDecisionInCdt(const mdl_ovar_msg_type *message);
    /* Firmware updates: command 34 marks a type's devices whose image fits
     * and starts the wake-on-radio ones; a stop ends every device's attempt
     * with an RsuInfoCodes_e reason; command 63 prints the status. */
    void startRsu(uint8_t deviceType);
    /* Command 35 (deviceRsuApi_vtl::RsuCmd_s), the Hax edition's manifest update. */
    void rsuCommandHax(const uint8_t *data, uint32_t length);
    void stopRsu(uint32_t reason);
    void printRSUStatus();
    /* 16 the image fits the device, 2 it does not, 3 it cannot be used. */
    uint32_t checkRSUFileHeader(Device *device);
    uint32_t CheckDeviceMatchRSUType(uint8_t target, const char *headerName, uint32_t type, uint8_t deviceTarget);
    /* The 16-byte header name (a NUL is not required) against the type's name. */
    static bool MatchNameRSUHeader(const char *headerName, const char *typeName);
    /* The usable image's size after adaptation (a Trux+ image of the other
     * product is cut to the Qub+ one), 0 on failure. */
    static long tryOptimizeYOD_TRUXP_RSU_File(const std::string &path);
    /* The first non-zero update request among the type's devices, else 0. */
    static uint8_t isTypeRequiredRSU(uint32_t type);
    void addElement2WorDevicesRsuList(uint8_t type);
    /* Guard-code senders of a partition (a timer running holds the IGC
     * report until its end), and the connected cameras' video. */
    void AddIgcSender(uint32_t partition);
    void DeleteIgcSender(uint32_t partition);
    /* Whether an IGC report waits for the partition's timer. */
    bool IgcReportHeld(uint32_t partition);
    void AddIgcMessage(uint32_t partition);
    void CheckSendIgcMessage(uint32_t partition, int sent);
    void sendGuardCodePosese(uint32_t partition);
    /* Device tests and maintenance (commands 33, 38, 40, 85, 86). */
    void startBit(uint8_t rfId, uint8_t type);
    void calibrationStart(uint8_t rfId, uint8_t type);
    /* INE with the 64 entries the selector names: 1, or 0 for another selector. */
    int getEntryCount(char selector);
    void updateTruxStatePrint(const uint8_t *bits, uint32_t length);
    void printTruxKeepAliveEnabled();
    /* Command 44: a device's arm awareness after an arm state change. */
    void armAwarenessUpdate(uint8_t rfId, uint8_t type);
    /* Command 84: the key table to every Lq5 reader that supports it, but
     * the one named (when one is). */
    void plimsotUpdateAllLq5(const uint8_t *data, uint32_t length);
    /* Camera commands (10 to 17, 31, 32, 37, 41, 42, 80, 88): results as
     * the dispatcher reports them (0 done, negative refused). */
    int internalTakeVideoHandler(const uint8_t *data, uint32_t length);
    int internalTakeVideoHaxHandler(const uint8_t *data, uint32_t length);
    int internalMissingVideoReadyHandler(uint8_t rfId);
    int internalVideoStopHaxHandler(uint8_t rfId);
    int internalTakeConnectedDeviceVideoHandler(uint8_t firstCamera, uint8_t secondCamera, uint32_t scenario,
                                                uint8_t user);
    /* The SEI text (at most 24 characters) of a stored clip: 0 handed to the
     * dial manager (or reported as unreadable), -1 not found. */
    int internalFindVideoFileHandler(const uint8_t *data, uint32_t length, bool partial);
    int internalFindVideoDetectionHandler();
    int internalFindVideoDetectionAllDevicesHandler();
    int videoAckHandler(const uint8_t *data, uint32_t length);
    void deleteDeviceContent(uint8_t rfId);
    void setQmvepWalkTest(uint8_t rfId, uint8_t action, uint8_t duration);
    void getSpecificVideo(uint8_t rfId, uint8_t index);
    /* Command 88's 39 bytes. */
    void updateToolsPassword(const uint8_t *data);
    /* Clip files by SEI: the path under "/customapps/photos/", 0 found. */
    static int getFileNameByFullSei(std::string &dst, const std::string &sei);
    static int getFileNameByPartSei(std::string &dst, const std::string &sei);
    /* The cameras' stale capture records and the upload's own. */
    void internalRemoveOldVideoInfoHandler();
    void ArmVideoReadyTimer(long ms);
    int DisarmTakingVideoTimer();
    /* Whether a Qmvep camera is learned and active. */
    bool isQmvepExistsAndActive();
    /* Adds the cameras to arm for a partition's security event. */
    void internalSendArmAwareness(devicePartitionInformation_t &info, std::set<Device *> &devices);
    void sendMessageSirens(const S_Periphd_SirenRequestCmd_tag &request);
    void commandAllSirens(uint8_t command);
    /* Command 39: u8 count, u8 command, then the siren ids. */
    int commandSirens(const uint8_t *request, uint32_t length);
    /* Command 22: a short chime on every siren set to chime. */
    void chimeAllSirens();
    /* Commands 46 to 49. */
    void fogCommand(uint16_t command, const uint8_t *data);
    /* Commands 65 to 71 and 79. */
    void danalockCommand(uint16_t command, const uint8_t *data, uint32_t length);
    /* A lock's action (E_DanalockActionsList) and the front panel's
     * feedback once every lock asked has answered. Any thread. */
    static void handleDanalockAction(uint8_t index, uint8_t action);
    /* Commands 62, 73 to 76. */
    void inactivityNopv();
    void startLidTest(uint8_t rfId);
    void startJy5SoundTest(uint8_t rfId, uint32_t sound);
    void getJy5SmokeLevel(uint8_t rfId);
    void jy5LogsDownload(const uint8_t *data, uint32_t length);
    static const char *sirenCommandName(uint8_t command);
    void rfDetectorUpdatePeriodicSupervisory(uint32_t on, uint8_t globalId);
    /* Trux image kind by size (1 Qub+ Trux, 2 Yod Trux+, 3 Qub+ Trux+, 0
     * unreadable) and the size. */
    static uint32_t getTruxRsuFileType(const char *path);
    static uint32_t getTruxRsuFileType(const char *path, long &size);

    /* Timer and trigger owners' hooks. */
    void OnTimeOut(void *timerId);
    int32_t OnTrigger(int32_t id, trig_const_t reason, void *userData, void *eventData);

    /* Process-wide state. */
    static const shared_memory_s *m_shmem;
    static DeviceDB *m_deviceDb;
    static DevicesInfoHandler *m_devicesInfoHandler;
    static std::atomic<uint32_t> m_deviceTypeToLearn;
    static std::atomic<uint8_t> m_learningModeUID;
    static S_Periphd_IpmLearnModeCmd m_ipmModeLearnigDevData; /* under m_ipmMutex */
    static std::mutex m_ipmMutex;
    static sem_t m_semDevMgrInit;
    static std::atomic<bool> m_devMgrInitOk;
    static std::atomic<bool> m_rsuActive;
    static std::set<uint8_t> danalockIndexList;
    static std::timed_mutex danalockActionMutex;

    Triggers<DevMgr> *triggers() { return m_triggers.get(); }

  private:
    DevMgr();
    int dispatchDeviceManager(const program::Received &message);
    void securityUpdateState(const program::Received &message);
    void sirenTopic(const program::Received &message);
    void processDeviceExistAndNotActivated(mdl_ovar_msg_type *message, const program::Received &record, int &result);
    int processSlaveLearnMsg(uint32_t serial, uint32_t type, mdl_ovar_msg_type *message);
    int processConstDataMsg(uint32_t serial, const program::Received &record);
    bool isHaxDeviceTypeAsRequestedToLearn(const mdl_ovar_msg_type *message);
    void sendBroadcastTakeVideo(const std::vector<Device *> &cameras, uint32_t messageScenario, uint32_t scenario,
                                uint8_t user);
    void keyfobDanalockMode(const uint8_t *data);
    void tagReaderDanalockMode(const uint8_t *data);

    std::unique_ptr<Triggers<DevMgr>> m_triggers;
    std::unique_ptr<CTimer<DevMgr>> m_takingVideoTimer;
    uint8_t m_unnamed0 = 0xFF;
    uint8_t m_videoDetectionWindowSec = 180;
    uint8_t m_unnamed2 = 0;
    std::mutex m_guardCodeMutex;
    struct GuardCode {
        uint8_t timerActive = 0;
        uint8_t reportPending = 0;
    } m_guardCode[9];
};

#endif
