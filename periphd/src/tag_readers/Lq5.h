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

#include "tag_readers/TagReader.h"
#include "tag_readers/TrBaseScenario.h"
#include "tag_readers/TrSecurityScenario.h"
#include "tag_readers/TrSleepScenario.h"
#include "tag_readers/TrTagScenario.h"

#include <cstdint>
#include <map>
#include <memory>

/* The secure-tag information byte behind a tag's UID record. */
struct S_RfApi_Ui_Plimsot_TagInfos {
    uint8_t bits;
};
static_assert(sizeof(S_RfApi_Ui_Plimsot_TagInfos) == 1, "the tag information is one byte");

/* Sub-opcodes of the reader's USER_INTERFACE messages (opcode 5). */
enum E_Lq5UserInterface : uint8_t {
    LQ5_UI_USER_INPUT = 2,
    LQ5_UI_TAG_UID = 3,
    LQ5_UI_CLONED_TAG_UID = 12,
    LQ5_UI_TAG_KEYS_LOCK_TAG_ACK = 14,
    LQ5_UI_TAG_KEYS_TABLE_ACK = 16,
};

class Lq5 : public TagReader {
  public:
    /* The reader's secure-tag handling. A tag is handled as a standard tag
     * and no key table is sent, as for a reader below version 6.06. */
    class PlimsotHandler {
      public:
        explicit PlimsotHandler(Lq5 &reader) : m_reader(reader) {}
        virtual ~PlimsotHandler() = default;
        /* The reader is learned and its version is above 6.05. */
        static bool isTrSupportPlimsot(uint8_t rfId);
        /* Whether a presented tag may go on to the scenario, and its type. */
        virtual bool handleTag(const S_RfApi_Ui_Plimsot_TagInfos *info, const uint64_t &serial, E_TagType &tagType);
        virtual void handleTagLockAck(const uint8_t *payload, uint32_t length);
        virtual void handleTableTxAck(const uint8_t *payload, uint32_t length);
        /* Starts sending the secure-tag key table to the reader. */
        virtual void sendKeysToDevice(bool updateOthers);

      protected:
        Lq5 &m_reader;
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
    static TrBaseScenario panicScenario;
    static TrBaseScenario statusScenario;
    static TrTagScenario tagScenario;
    static TrSleepScenario sleepScenario;
    static TrBaseScenario tagLearningScenario;
    /* Key function to scenario. */
    static const std::map<uint32_t, TrBaseScenario *> mButtonsToScenarios;

  private:
    /* The function of a key code; TR_BUTTON_NONE for a code without one. */
    uint32_t keyFunction(uint8_t key) const;
    void userInterfaceMessage(mdl_ovar_msg_type *message);

    std::unique_ptr<PlimsotHandler> m_plimsotHandler;
};

#endif
