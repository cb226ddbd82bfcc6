/*
 * The Lq5 tag reader (first generation): a wall unit with five keys, a tag
 * antenna, LEDs and a beeper. Its user-interface messages (keys, tags,
 * cloned tags, secure-tag acknowledgements), enciphered or not, become calls
 * on the reader's current scenario; a key selects the scenario of the
 * function the reader's record gives it. The reader keeps its receiver open
 * for answers and configuration, and a pending firmware update starts on a
 * key or tag message.
 */
#ifndef PERIPHD_LQ5_H
#define PERIPHD_LQ5_H

#include "DeviceRfMessageAppRetry/DeviceRfMessageAppRetry.h"
#include "db_PlimsotKeys.h"
#include "msgkit.h"
#include "periphd_vtl.h"
#include "tag_readers/TagReader.h"
#include "tag_readers/TrBaseScenario.h"
#include "tag_readers/TrPanicScenario.h"
#include "tag_readers/TrSecurityScenario.h"
#include "tag_readers/TrSleepScenario.h"
#include "tag_readers/TrStatusScenario.h"
#include "tag_readers/TrTagLearningScenario.h"
#include "tag_readers/TrTagScenario.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* The secure-tag information byte behind a tag's UID record. */
struct S_RfApi_Ui_Plimsot_TagInfos {
    uint8_t bits;
};
static_assert(sizeof(S_RfApi_Ui_Plimsot_TagInfos) == 1, "the tag information is one byte");

/* Bits of the secure-tag information byte. */
enum : uint8_t {
    PLIMSOT_TAG_INFO_PLIMSOT = 0x80,
    PLIMSOT_TAG_INFO_LOCKED = 0x40,
    PLIMSOT_TAG_INFO_IN_TABLE = 0x20,
    PLIMSOT_TAG_INFO_VERIFIED = 0x10,
    PLIMSOT_TAG_INFO_INIT_FAILURE = 0x08,
};

/* The reader's lock acknowledgement: the UID (most significant byte first),
 * two unused bytes, the lock status. */
struct S_RfApi_Ui_Plimsot_TagLockAck {
    uint8_t uid[8];
    uint8_t unused[2];
    uint8_t status;
};
static_assert(sizeof(S_RfApi_Ui_Plimsot_TagLockAck) == 11, "the lock acknowledgement is 11 bytes");
enum : uint8_t {
    LOCK_ACK_SUCCESS = 0,
    LOCK_ACK_MOVED_NO_TAG = 1,
    LOCK_ACK_ERROR = 2,
};

/* The reader's key-table acknowledgement: non-zero OK. */
struct S_RfApi_Ui_Plimsot_TableAck {
    uint8_t status;
};

/* Sub-opcodes of the reader's USER_INTERFACE messages (opcode 5). */
enum E_Lq5UserInterface : uint8_t {
    LQ5_UI_USER_INPUT = 2,
    LQ5_UI_TAG_UID = 3,
    LQ5_UI_CLONED_TAG_UID = 12,
    LQ5_UI_TAG_KEYS_LOCK_TAG = 13,
    LQ5_UI_TAG_KEYS_LOCK_TAG_ACK = 14,
    LQ5_UI_TAG_KEYS_TABLE = 15,
    LQ5_UI_TAG_KEYS_TABLE_ACK = 16,
};

/* Base64 text (standard alphabet, at most 256 decoded bytes) as upper-case
 * hexadecimal digits with a terminating NUL; false (logged) when nothing
 * decodes or the digits do not fit into size bytes. */
bool base64ToHexString(const std::string &in, char *out, unsigned size);

class Lq5 : public TagReader {
  public:
    /* The reader's secure-tag (Plimsot) handling: each tag's 16-byte key
     * fetched from the key service, kept in the shared key slots, sent to
     * the capable readers as a key table, and written into a new tag by a
     * lock. The service's transfers and the table transfer run on threads of
     * their own; the reader's messages and the key answers come on periphd's
     * message thread. Keys are never logged. */
    class PlimsotHandler {
      public:
        /* The number of key slots the panel keeps. */
        static constexpr uint32_t kMaxKeys = MAX_PLIMSOT_TAGS;
        /* Bytes of one key-table entry (UID, key) and of a packet's table data. */
        static constexpr uint32_t kTableEntry = 24;
        static constexpr uint32_t kPacketData = 110;

        explicit PlimsotHandler(Lq5 &reader);
        virtual ~PlimsotHandler();
        PlimsotHandler(const PlimsotHandler &) = delete;
        PlimsotHandler &operator=(const PlimsotHandler &) = delete;

        /* The reader is learned and its version is above 6.05. */
        static bool isTrSupportPlimsot(uint8_t rfId);
        /* Exactly 32 hexadecimal digits. */
        static bool isValidPlimsotKeyFormat(const char *key);
        /* The UID text without its 7th and 8th digits, as the service names a tag. */
        static std::string getUIDforHttpRequests(const char *uid);
        /* The key service's JSON answer into the record: written flag, key
         * text and status 0 when the key is valid; the status is left as it
         * is otherwise (logged, never the key). */
        static void parseKeyAnswer(const std::string &body, S_Periphd_Plimsot_KeyRequest &record);
        /* The key table of the used slots (one zero entry for none), in slot order. */
        static std::vector<uint8_t> buildKeyTable();

        /* Whether a presented tag may go on to the scenario, and its type. */
        virtual bool handleTag(const S_RfApi_Ui_Plimsot_TagInfos *info, const uint64_t &serial, E_TagType &tagType);
        virtual void handleTagLockAck(const uint8_t *payload, uint32_t length);
        virtual void handleTableTxAck(const uint8_t *payload, uint32_t length);
        /* Starts sending the key table to the reader (a thread of its own). */
        virtual void sendKeysToDevice(bool updateOthers);
        /* Sends the lock of a tag with its stored key. */
        void sendLockToDevice(const char *uid);
        /* Bad beep (when asked and enabled) and the red light; ends tag learning. */
        void notifyErrorOnLq5(bool badBeep, E_KTZ_PlimsotStatus reason);

        /* Asks the key service for a tag's key (a thread of its own). */
        static void requestKey(const char *uid, bool lockTag, uint8_t userId, uint8_t rfId);
        /* A key the key-service thread obtained (message thread). */
        static void handleKeysRequest(const S_Periphd_Plimsot_KeyRequest *record);
        /* Tells the key service that a tag's key was written (a thread of its own). */
        static void setPlimsotKeyAsWritten(const char *uid);
        static void setPlimsotWrittenAndSendPUI(const char *uid);
        static void sendPoseseKTZ(uint8_t userId, const char *uid, E_KTZ_PlimsotStatus status, uint8_t rfId);

        /* A key request or lock is in progress (younger than 10 whole seconds). */
        static bool requestInProgress();
        /* Waits (bounded, real time) until no key-service or written-report
         * thread runs: true when none does. */
        static bool waitServiceThreads(uint32_t ms);

        uint32_t tableState() const { return m_tableState.load(); }

      protected:
        void transfer();
        bool readerInTagLearning();

        Lq5 &m_reader;
        std::atomic<uint32_t> m_tableState{0};
        std::atomic<bool> m_updateOtherReaders{false};
        DeviceRfMessageAppRetry::U_AppRetryKey_t m_retryKey;
        std::atomic<bool> m_destroying{false};
        std::atomic<bool> m_transferRunning{false};
        std::thread m_transfer;
        std::mutex m_waitMutex;
        std::condition_variable m_wake;
    };

    explicit Lq5(uint8_t rfId);
    ~Lq5() override;

    /* ---- Device ---- */
    const char *getDeviceOperationName(uint8_t operation) override;
    void writeUIEventToSysLog(mdl_ovar_msg_type *message) override;
    uint8_t SetRsuOpenRxTime4HsMsg(dev_mgmt_ovar_events_enum event) override;
    /* A message of the reader (periphd's message thread). */
    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    void GetOpenRxTimeAccordingToRfMessage(uint8_t &rxOpen, mdl_ovar_msg_type *message) override;
    void OpenRxTimeForConfigAsResponse(uint8_t &rxOpen) override;
    /* An enciphered message in place; its sequence number stored before
     * anything acts on it. 0, else the decipher's failure. */
    int DecryptMessage(mdl_ovar_msg_type *message) override;
    E_DEV_ConfigurationSendingType_t GetConfigurationSendingType(uint32_t bit) override;
    /* A reader that beeps during the entry time can be reached at any time. */
    bool GetIsWorDevice() override;
    const char *className() const override { return "Lq5"; }

    /* ---- TagReader ---- */
    const char *Name() override { return "Lq5"; }
    void SetSleepScenario() override;
    void SetTagScenario(uint64_t serial) override;
    void SetTagLearningScenario() override;

    /* Selects the scenario of a key: false (nothing changes) for a key
     * without a scenario. */
    bool SetCurrentScenario(uint8_t key);
    /* The pending configuration, only while the panel is disarmed and not
     * in alarm. */
    int StartSendLq5ConfigurationParams(E_DEV_ConfigurationSendingType_t sendingType);
    /* Starts a pending firmware update on a key or tag message: 16 started,
     * 5 not. */
    int StartLq5Rsu(const mdl_ovar_msg_type *message);
    PlimsotHandler *plimsotHandler() { return m_plimsotHandler.get(); }

    /* The serial number of a tag's UID record (its length byte first): an
     * 8-byte UID when the length is 10, else a 4-byte one, most significant
     * byte first. False when the payload does not hold it. */
    static bool ExtractTagSerialNumber(const uint8_t *payload, uint32_t length, uint64_t &serial);

    /* The model's scenarios, shared by every Lq5 reader. */
    static TrFullArmScenario fullArmScenario;
    static TrDayArmScenario dayArmScenario;
    static TrNightArmScenario nightArmScenario;
    static TrPerimeterArmScenario perimiterScenario;
    static TrAnnexArmScenario annexScenario;
    static TrPanicScenario panicScenario;
    static TrStatusScenario statusScenario;
    static TrTagScenario tagScenario;
    static TrSleepScenario sleepScenario;
    static TrTagLearningScenario tagLearningScenario;
    /* Key function to scenario. */
    static const std::map<uint32_t, TrBaseScenario *> mButtonsToScenarios;

  private:
    /* The function of a key code; TR_BUTTON_NONE for a code without one. */
    uint32_t keyFunction(uint8_t key) const;
    void userInterfaceMessage(mdl_ovar_msg_type *message);

    std::unique_ptr<PlimsotHandler> m_plimsotHandler;
};

#endif
