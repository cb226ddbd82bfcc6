/*
 * The Lq5 tag reader of the old protocol (a reader whose small
 * microcontroller reports raw keys and tags): the panel holds the whole key
 * and tag logic of these readers (arming by key, with or without an
 * authenticating tag, disarming by tag, force arming after a refused arm,
 * panic and duress, access-only users, the '*' status, exit and entry beeps,
 * tag learning and the remote reset) and answers with short messages that
 * set the reader's LEDs and beeps. Everything runs on periphd's message
 * thread except the reset sender, a thread the object joins when it goes.
 */
#ifndef PERIPHD_LQ5_OLD_H
#define PERIPHD_LQ5_OLD_H

#include "Device.h"
#include "db_TagReaders.h"
#include "security_vtl.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class Lq5_Ovar1Old : public Device {
  public:
    enum PicState : uint32_t {
        LQ5_PIC_IDLE = 0,
        LQ5_PIC_ARM_REQUESTED = 1,
        LQ5_PIC_ARM_LINKED_REQUESTED = 2,
        LQ5_PIC_EXIT_TIME = 3,
    };
    /* Message types of the old protocol (the reader's and the panel's). */
    enum : uint8_t {
        MSG_STATUS = 0,
        MSG_HANDSHAKE = 1,
        MSG_STATUS_SUPERVISORY = 5,
        TR_LEFT_BUTTON_CMD = 160,
        TR_PANIC_COMMAND = 163,
        CHECK_SOS_ACK = 165,
        TR_REQ_APRV_MASTER = 167,
        TR_REQ_N_APRV_MASTER = 168,
        RECEIVED_SOS_ACK = 175,
        DIDNT_RECV_SOS_ACK = 176,
        TR_UPRIGHT_BUTTON_COMMAND = 177,
        TR_LOWLEFT_BUTTON_COMMAND = 178,
        TR_LOWRIGHT_BUTTON_COMMAND = 179,
        TR_STAR_BUTTON_COMMAND = 180,
        TAG_8_BYTE_PRESENT = 181,
        TAG_8_BYTE_APPROVED = 182,
        TAG_8_BYTE_UNSET_APRV = 184,
        TAG_READ_FAIL = 186,
    };
    /* The 13-byte tag reply. */
    static constexpr uint32_t kTagReplySize = 13;

    explicit Lq5_Ovar1Old(uint8_t rfId);
    ~Lq5_Ovar1Old() override;

    /* ---- Device ---- */
    void writeUIEventToSysLog(mdl_ovar_msg_type *message) override;
    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    void ConstDataHandler(mdl_ovar_msg_type *message) override;
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &partition,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override;
    int InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;
    void GetOpenRxTimeAccordingToRfMessage(uint8_t &rxOpen, mdl_ovar_msg_type *message) override;
    int SetConfigurationOn(uint32_t bits, E_DEV_ConfigurationSendingType_t sendingType) override;
    bool IsMsgInHandshakeBlackList(const mdl_ovar_msg_type *message) override;
    const char *className() const override { return "Lq5_Ovar1Old"; }

    /* CRC-16/CCITT-FALSE of the tag's serial bytes. */
    static uint16_t getTagSerialNumberCRC16(const uint8_t *data, uint32_t length);

    /* ---- The reader's state (message thread) ---- */
    PicState picState = LQ5_PIC_IDLE;
    bool forceArm = false;
    uint32_t forceArmTime = 0;
    uint8_t lastKey = 0xFF;
    uint32_t lastKeyTime = 0;
    uint8_t tagUserId = 32;
    uint32_t tagTime = 0;
    uint32_t tagLearningStart = 0;
    bool tagLearningRequested = false;
    std::atomic<bool> resetRequired{false};
    sec_partition exitBeepsPartition = MAX_PARTITION_ID;
    std::vector<std::pair<sec_partition, uint32_t>> pendingDisarms;

    /* Clears forceArm after 30 s; the flag. */
    bool checkAndUpdateForceArm();
    /* A key within the last 6 s. */
    bool isKeyWasPressed() const;
    /* The security state the reader shows. */
    static uint8_t getSecurityState();
    static bool isAlarmInMemory(bool strict);

  private:
    const tagreaders_tbl_t *record() const;
    bool authenticationMode() const;
    uint8_t beepsBit() const;
    sec_partition keyPartition(uint8_t key) const;
    sec_partition levelKeyPartition(uint8_t level, uint8_t key) const;
    static std::vector<sec_partition> disarmList(uint8_t level);
    uint8_t userLevel() const;

    void sendCommandToLq5Pic(uint8_t type, uint8_t subType, uint32_t length, const uint8_t *payload);
    void handshake(uint8_t rxOpen);
    void tagReply(uint8_t type, uint64_t serial, uint8_t state, uint8_t alarmBit, uint8_t byte12);
    void publishSecurity(sec_partition partition, uint32_t linked, sec_cmd command, uint16_t exitTime);
    void takePictures(uint32_t scenario, uint32_t user);

    void ArmKeysHandler(uint8_t key);
    void armCP(sec_partition partition);
    void TagsHandler(uint8_t type, const uint8_t *payload, uint32_t length);
    /* False when the user's level has nothing to disarm (nothing asked; the
     * not-approved reply instead). */
    bool disarmCP(uint32_t interfaceId);
    /* In authentication mode, the reader's linked door lock after a disarm. */
    void unlockLinkedLock();
    void accessOnlyHandler(uint32_t controlType);
    void PanicHandler(uint8_t type);
    void StarButtonHandler();
    void SupervisoryHandler();
    void SecurityHandler(const Sec_mqtt_output_msg &update);
    void sendPoseseArmUCU(sec_partition partition);
    void notifyExitTime(uint32_t exitTime, sec_partition partition);
    void notifyArmFail(uint32_t reason, uint32_t linkedReason);
    void endTagLearning(const uint8_t *data, uint32_t length);
    void resetDevice();

    std::atomic<bool> m_destroying{false};
    std::thread m_resetThread;
    std::mutex m_resetMutex;
    std::condition_variable m_resetWake;
};

#endif
