/*
 * TagReader: the base of the readers driven by scenario objects (the Lq5
 * and the keypad tag reader). A reader points to one scenario, its
 * current one, and hands it every key, tag, clone report and security state
 * change. The scenario objects are shared by all readers of a model, so
 * everything that belongs to one reader and one interaction lives here: the
 * last key and tag, the pending arm or disarm, and the timers.
 *
 * Threads: the message thread holds periphd's registry lock for a whole
 * record; a timer expiry takes the same lock before it touches the reader
 * (or gives up while the reader is being destroyed), so the fields below are
 * never written by two threads at once.
 */
#ifndef PERIPHD_TAG_READER_H
#define PERIPHD_TAG_READER_H

#include "Device.h"
#include "db_TagReaders.h"
#include "utils_ctimer_vtl.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class TrBaseScenario;

/* What a presented tag is, as the secure-tag check tells it. */
enum E_TagType : uint32_t {
    TAG_TYPE_STANDARD = 0,
    TAG_TYPE_KTZ_LOCKED = 1,
    TAG_TYPE_KTZ_UNLOCKED = 2,
};

/* The function a reader's key carries (the tag_readers columns). */
enum eTrButtonFunction : uint32_t {
    TR_BUTTON_FULL_ARM = 0,
    TR_BUTTON_DAY_ARM = 1,
    TR_BUTTON_NIGHT_ARM = 2,
    TR_BUTTON_PERIMETER_ARM = 3,
    TR_BUTTON_ANNEX_ARM = 4,
    TR_BUTTON_DOOR_LOCK = 5,
    TR_BUTTON_RF_OUTPUT = 6,
    TR_BUTTON_STATUS = 7,
    TR_BUTTON_PANIC = 8,
    TR_BUTTON_NONE = 9,
};

/* tagReaders_lq5_functionality of a reader in authentication mode: keys act
 * only together with a valid tag. */
constexpr uint8_t kTrAuthenticationMode = 2;

class TagReader : public Device {
  public:
    explicit TagReader(uint8_t rfId);
    ~TagReader() override;

    /* ---- Operations the models give ---- */
    virtual const char *Name() = 0;
    virtual void SetSleepScenario() = 0;
    virtual void SetTagScenario(uint64_t serial) = 0;
    virtual void SetCodeScenario(const std::string &) {}
    virtual void SetCodeAndTagScenario(const std::string &, uint64_t) {}
    virtual void SetTagLearningScenario() = 0;
    /* Expiry of one of the reader's timers (a timer thread). */
    virtual void OnTimeOut(void *timerId);
    virtual void SendDeviceStatusToServer(uint32_t) {}

    /* ---- Device ---- */
    void ProcessUniqueMessage(mdl_ovar_msg_type *) override {}
    /* A tamper opening of a reader whose partition is not disarmed and whose
     * zone is not bypassed. */
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &partition,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override;
    /* Security state changes go to the current scenario; commands 26 and 30
     * start and end tag learning. */
    int InternalMqttMsgHandler(uint32_t topicId, uint16_t command, uint32_t length, const uint8_t *data) override;
    void SetDeviceStatusBits(dev_mgmt_ovar_events_enum event) override;

    /* The timers' start and stop hooks. */
    void OnStart();
    void OnStop();
    /* The system-log line of a tag handed to the scenario. */
    void writeTagEventToSystemLog();

    /* ---- What the scenarios read ---- */
    bool isArmSentByMe() const { return armSentByMe; }
    bool GetExitBeepsPlayed() const { return exitBeepsPlayed; }
    /* The reader's record of the shared area; null without one. */
    const tagreaders_tbl_t *readerRecord() const;
    /* The reader is in authentication mode. */
    bool isAuthenticationMode() const;
    /* The reader's serial number (its device row). */
    uint32_t readerSerial() const;
    /* A timer counts as running while it has a timer id. */
    static bool isRunning(const CTimer<TagReader> &timer) { return timer.GetTimerId() != nullptr; }

    /* ---- Per reader and interaction (the scenarios write them) ---- */
    TrBaseScenario *currentScenario = nullptr; // not owned: the model's program-wide objects
    uint8_t lastButton = 0;
    uint64_t lastTagSerial = 0;
    uint8_t lastTagUidLength = 0;
    bool armSentByMe = false;
    std::unique_ptr<CTimer<TagReader>> waitTagPresentTimer;
    std::unique_ptr<CTimer<TagReader>> forceTimer;
    std::unique_ptr<CTimer<TagReader>> tagValidTimer;
    std::unique_ptr<CTimer<TagReader>> tagBlockTimer;
    // Bounds a scenario's wait for security's answer to its request: an
    // answer lost (security restarted) would hold the reader for ever.
    std::unique_ptr<CTimer<TagReader>> securityAnswerTimer;
    bool disarmSentByMe = false;
    bool exitBeepsPlayed = false;
    bool inAlarmAtDisarm = false;

  protected:
    // Set first in the destructor: an expiry waiting for the registry then
    // gives up instead of waiting for a thread that waits for it.
    std::atomic<bool> m_destroying{false};
};

#endif
