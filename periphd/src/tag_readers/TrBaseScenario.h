/*
 * TrBaseScenario: the root of the tag readers' scenario classes (the State
 * pattern). A reader model makes one object of each of its scenario classes
 * at program start and all its readers share them: a scenario keeps no
 * per-reader state, only the few fields each class lists, which are
 * therefore shared by every reader of the model.
 *
 * The base holds what several scenarios share: the dispatch of a security
 * state change to the matching answer, the look-up of a tag among the user
 * interfaces, the readers' timers, the feedback blocks of LEDs and beeps
 * sent to an Lq5 reader, the arm-action codes and the SRC report.
 */
#ifndef PERIPHD_TR_BASE_SCENARIO_H
#define PERIPHD_TR_BASE_SCENARIO_H

#include "BackendReports/BackendReport.h"
#include "security_vtl.h"
#include "tag_readers/TagReader.h"

#include <cstdint>
#include <ctime>
#include <string>

struct shared_memory_s;

/* The scenario ids (GetNameString gives their display names). */
enum E_TR_ScenarioName_tag : uint32_t {
    TR_SLEEP_SCENARIO = 0,
    TR_FULL_ARM_SCENARIO = 1,
    TR_DAY_ARM_SCENARIO = 2,
    TR_NIGHT_ARM_SCENARIO = 3,
    TR_PERIMETER_ARM_SCENARIO = 4,
    TR_ANNEX_ARM_SCENARIO = 5,
    TR_DOOR_LOCK_SCENARIO = 6,
    TR_RF_OUTPUT_SCENARIO = 7,
    TR_PANIC_SCENARIO = 8,
    TR_STATUS_SCENARIO = 9,
    TR_TAG_SCENARIO = 10,
    TR_TAG_LEARNING_SCENARIO = 11,
    TR_CODE_AND_OR_TAG_SCENARIO = 12,
};

/* What a scenario's tag validation answers. */
enum E_TR_TagValidationResult_tag : int {
    TR_TAG_VALID = 0,
    TR_TAG_NOT_VALID = 1,
    TR_TAG_VALID_FULL_ARM_ONLY = 2,
    TR_TAG_DISARM_FULL_AND_PERIMETER = 3,
    TR_TAG_PERIMETER_ONLY = 4,
    TR_TAG_ANNEX_ONLY = 5,
    TR_TAG_ACCESS_ONLY = 6,
    TR_TAG_NOT_ALLOWED_NOW = 7,
    TR_TAG_DISARM_MAIN_PARTITIONS_ONLY = 8,
};

/* Outputs of a reader's feedback item. */
enum E_TR_Output : uint8_t {
    TR_OUTPUT_GREEN_LED = 5,
    TR_OUTPUT_RED_LED = 6,
    TR_OUTPUT_BUZZER = 7,
};
/* Modes of the lights and patterns of the buzzer. */
constexpr uint8_t kTrLedFlash = 1;
constexpr uint8_t kTrLedLit = 3;
constexpr uint8_t kTrBeepGood = 5;
constexpr uint8_t kTrBeepBad = 6;
constexpr uint8_t kTrBeepLearning = 7;
constexpr uint8_t kTrBeepExitEntry = 8;
constexpr uint8_t kTrBeepExitTone = 11;

/* One feedback block for a reader: a 3-byte header and 4-byte items, sent
 * in one radio message. */
class TrFeedback {
  public:
    explicit TrFeedback(uint8_t rfId);
    void item(uint8_t delay, uint8_t output, uint8_t mode, uint8_t parameter);
    void beep(uint8_t pattern, uint8_t delay = 0);
    void light(uint8_t output, uint8_t mode, uint8_t parameter = 0) { item(0, output, mode, parameter); }
    /* The arm-status lights (armed), or the green light (not armed). */
    void statusLights(const bool lights[4], bool armed, bool blink, uint8_t duration);
    /* Beep items only when the reader's beeps are enabled. */
    bool beepsEnabled() const;
    /* The header, then the block to the reader: at once, or waiting for it. */
    int send(bool eventDriven = false);
    uint8_t items() const { return m_items; }

  private:
    uint8_t m_rfId;
    uint8_t m_block[160] = {};
    uint8_t m_length = 3;
    uint8_t m_items = 0;
};

class TrBaseScenario {
  public:
    explicit TrBaseScenario(E_TR_ScenarioName_tag id);
    virtual ~TrBaseScenario();
    TrBaseScenario(const TrBaseScenario &) = delete;
    TrBaseScenario &operator=(const TrBaseScenario &) = delete;

    /* ---- The operations every scenario answers (-1: no action) ---- */
    virtual int StartScenario(TagReader &reader);
    /* Stops the tag wait and the force window and puts the reader to sleep. */
    virtual int StopScenario(TagReader &reader, bool success);
    virtual int SecondPress(TagReader &reader);
    virtual int CodeUiHandler(TagReader &reader, const std::string &code);
    virtual int CodeAndTagUiHandler(TagReader &reader, const std::string &code, uint64_t tagSerial);
    virtual int TagUiHandler(TagReader &reader, bool authenticationMode, uint64_t tagSerial, E_TagType &tagType);
    /* The reader reported a cloned tag (lastTagSerial): bad beep, red flash,
     * SRC, sleep. */
    virtual int CloneTagUiHandler(TagReader &reader);
    virtual int IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface);
    /* The user-interface id (1 to 32) of an active tag; -1 otherwise. */
    virtual int IsTagLearnedAndActive(TagReader &reader, uint64_t tagSerial);
    virtual void StartTagBlockTimeout(TagReader &reader);
    virtual void StartWaitTagPresentTimer(TagReader &reader);
    virtual int SecurityUpdateToArmResponse(TagReader &reader, sec_partition partition);
    virtual int SecurityUpdateToAlarmResponse(TagReader &reader);
    virtual int SecurityUpdateToEntryTimeResponse(TagReader &reader, sec_partition partition);
    virtual int SecurityUpdateToExitTimeResponse(TagReader &reader, sec_partition partition);
    virtual int SecurityUpdateToDisarmResponse(TagReader &reader, sec_partition partition);
    virtual int SecurityUpdateFailTamperOpenResponse(TagReader &reader, sec_partition partition);
    virtual int SecurityUpdateFailPartitionOpenResponse(TagReader &reader, sec_partition partition);
    virtual int SecurityUpdateFailPartitionAlreadyArmedResponse(TagReader &reader, sec_partition partition);
    virtual int SecurityUpdateFailOtherPartitionArmedResponse(TagReader &reader, sec_partition partition);
    virtual int SecurityUpdateFailPartitionEmptyResponse(TagReader &reader, sec_partition partition, bool playBadBeep);
    virtual int SecurityUpdateFailAlreadyDisarmedResponse(TagReader &reader, sec_partition partition);
    virtual int SecurityUpdateFailSosAlarmResponse(TagReader &reader, sec_partition partition);
    /* An empty block: the reader ends whatever it plays. */
    virtual int StopAllBeeps(const shared_memory_s *area, uint8_t rfId);
    virtual int GoodDisarmBeeps(TagReader &reader, const shared_memory_s *area, uint8_t rfId);
    /* Security did not answer the scenario's request in time: the refusal,
     * and the reader sleeps again. Here only the sleep. */
    virtual int SecurityAnswerTimedOut(TagReader &reader);

    /* ---- Shared members ---- */
    /* A state change of security (command 1 of its multicast): the panel's
     * bad beep for a refusal, then the answer of the update code. 0. */
    int SecurityResponse(TagReader &reader, uint32_t topic, uint16_t command, uint32_t length, const uint8_t *data);

    int GoodArmBeeps(TagReader &reader, const shared_memory_s *area, uint8_t rfId);
    int BadArmBeeps(const shared_memory_s *area, uint8_t rfId);
    int BadOtherPartitionArmBeeps(const shared_memory_s *area, uint8_t rfId);
    int BadPartitionArmSosAlarmBeeps(const shared_memory_s *area, uint8_t rfId);
    int BadArmEmptyPartitionBeeps(const shared_memory_s *area, uint8_t rfId, bool playBadBeep);
    int BadDisarmBeeps(const shared_memory_s *area, uint8_t rfId);
    int GoodLearningBeep(const shared_memory_s *area, uint8_t rfId);
    int BadLearningBeep(const shared_memory_s *area, uint8_t rfId);
    int entryBeeps(const shared_memory_s *area, uint8_t rfId, sec_partition partition);
    int TagNotValidBeeps(const shared_memory_s *area, uint8_t rfId, bool playBadBeep);
    int TagNotPresentedBeeps(const shared_memory_s *area, uint8_t rfId);
    int AccessGreenLed(const shared_memory_s *area, uint8_t rfId);
    int AccessRedLed(const shared_memory_s *area, uint8_t rfId);
    int AlreadyDisarm(const shared_memory_s *area, uint8_t rfId);
    /* The arm-status lights of the reader's keys: true when they describe
     * armed partitions (true with no light: all disarmed). */
    bool BuildButtonStatus(const shared_memory_s *area, uint8_t rfId, bool lights[4]);
    static bool isPartInArmAlarmOrExitTime(const partitioninfo_tbl_t &record);
    void StartTagValidTimeout(TagReader &reader);
    void StartForceTimeout(TagReader &reader);
    /* The scenario waits for security's answer to the request it sent. */
    void StartSecurityAnswerTimeout(TagReader &reader);
    ArmActionType ConvertScenarioToPoseseArmActionType(sec_partition partition) const;
    void PrepareSrcMessage(TagReader &reader, int userInterface);
    int getLastTagUserIdIfAttended(TagReader &reader);
    int getLastTagUserIdIfAuth(TagReader &reader);
    /* Starts a reader timer one-shot for ms, stopping it first. */
    static void startTimer(CTimer<TagReader> &timer, long ms);
    /* The first steps of a tag shown during an interaction: ignored while
     * the reader is blocked; outside authentication mode it disarms as from
     * sleep (the disarm blocks the reader itself: a blocking period started
     * first would make it ignore this very tag); in authentication mode the
     * blocking period starts. True when the tag was dealt with here
     * (result: what to return). */
    bool tagTakenBeforeValidation(TagReader &reader, bool authenticationMode, uint64_t tagSerial, int &result);
    /* The door of the reader's linked lock is unlocked through command 79. */
    void sendCmdToDanalock(TagReader &reader, sec_partition partition);
    bool SendDisarmMsgCheck(TagReader &reader, sec_partition partition);

    E_TR_ScenarioName_tag id() const { return scenarioName; }
    const char *GetNameString() const { return GetNameString(scenarioName); }
    static const char *GetNameString(uint32_t id);

    /* When the entry or exit beeps that a reader of this object last started
     * end (seconds); shared by the model's readers. */
    int32_t beepsEndTime = 0;

  protected:
    /* The linked cameras take a video of the scenario for a user. */
    static void takeLinkedVideo(TagReader &reader, uint32_t videoScenario, int userInterface);
    /* Stores who armed or disarmed: type 2 and the tag's user in
     * authentication mode, else type 10 and 99. */
    static void storeInitiator(TagReader &reader);
    /* The security level of an active tag; -1 when no user interface has it. */
    static int tagSecurityLevel(uint64_t tagSerial);
    /* A partition's record; a disarmed dummy when it has none. */
    static const partitioninfo_tbl_t &partition(const shared_memory_s *area, uint32_t p);

    E_TR_ScenarioName_tag scenarioName;
};

/* The user-interface id of an active tag among the shared records 1 to 32
 * (no database access: every tag passes here); -1 when none has it. */
int trFindActiveTag(const shared_memory_s *area, uint64_t tagSerial);

#endif
