/*
 * Disarm at the keypad with a user code, a tag, or both. The decision of
 * what to disarm, the requests and the handling of security's answers are
 * those of the Lq5's tag disarm; this scenario validates differently (users
 * with access codes and permitted hours, guard users only after an alarm,
 * tags with passcodes), counts wrong codes and tags and locks the keypad
 * after too many, and answers with the keypad's replies and records for the
 * back-end JSON module.
 *
 * enteredCode, authenticationType, authenticatedUserId and wrongAttempts
 * belong to the one object all keypads share: wrong attempts on two keypads
 * add up, and a code entered on one replaces that of another. They are used
 * on the message thread and from a reader's timer expiry, both under
 * periphd's registry lock.
 */
#ifndef PERIPHD_TR_KPD_CODE_AND_OR_TAG_SCENARIO_H
#define PERIPHD_TR_KPD_CODE_AND_OR_TAG_SCENARIO_H

#include "tag_readers/TrTagScenario.h"

#include <ctime>
#include <string>

enum userAuthenticationType : uint32_t {
    CODE_ONLY = 0,
    TAG_ONLY = 1,
    CODE_AND_TAG = 2,
};

class TrKpdCodeAndOrTagScenario : public TrTagScenario {
  public:
    TrKpdCodeAndOrTagScenario() : TrTagScenario(TR_CODE_AND_OR_TAG_SCENARIO) {}

    void SetCodeOnlyScenarioType() { authenticationType = CODE_ONLY; }
    void SetTagOnlyScenarioType() { authenticationType = TAG_ONLY; }
    void SetCodeAndTagScenarioType() { authenticationType = CODE_AND_TAG; }
    static const char *TypeName(uint32_t type);

    int StartScenario(TagReader &reader) override;
    int IsTagValid(TagReader &reader, uint64_t tagSerial, int &userId) override;
    /* The tags row (1 to 32) of a tag that is not bypassed; -1 otherwise, and
     * always for a code alone. */
    int IsTagLearnedAndActive(TagReader &reader, uint64_t tagSerial) override;
    /* The lock: tagBlockTimer for tagReaders_lockDuration minutes. */
    void StartTagBlockTimeout(TagReader &reader) override;
    int GoodDisarmBeeps(TagReader &reader, const shared_memory_s *area, uint8_t rfId) override;
    int OnPartitionsAlreadyDisarmed(TagReader &reader, E_TR_TagValidationResult_tag result,
                                    int userInterface) override;
    int OnUserHasNoDisarmPermission(TagReader &reader, E_TR_TagValidationResult_tag result,
                                    int userInterface) override;
    int OnUserHasAccessOnlyPermission(TagReader &reader, E_TR_TagValidationResult_tag result,
                                      int userInterface) override;
    int OnAlarmCancellation(TagReader &reader, sec_cmd command, sec_partition partition,
                            const sec_state (&states)[MAX_PARTITION_ID]) override;
    int SendDisarmEventMessageToServer(TagReader &reader, ArmActionType code, int tagIndex,
                                       sec_partition partition) override;
    int SendDisarmSuccessMessageToDevice(TagReader &reader, sec_partition partition) override;
    int SendDisarmFailedAlreadyDisarmedMessageToDevice(TagReader &reader) override;

    virtual E_TR_TagValidationResult_tag IsCodeValid(TagReader &reader, const std::string &code, int &userId);

    /* A wrong code or tag: the refusal, and the lock after too many. */
    void CodeOrTagNotCorrectHandler(TagReader &reader, uint32_t type);
    /* The permissions of the user whose access code it is; 7 for none. */
    E_TR_TagValidationResult_tag IsCodeExists(TagReader &reader, const std::string &code, int &userId);
    /* What users row u may disarm now: 3, 4 or 8; 7 for nothing. */
    E_TR_TagValidationResult_tag GetUserPermissions(TagReader &reader, int u);
    /* The latest first alarm after a disarm of full, day, night and
     * perimeter; 0 when none is stored. */
    time_t GetFirstAlarmAfterDisarmTimestamp();

    std::string enteredCode;
    int32_t authenticatedUserId = -1;
    uint32_t authenticationType = CODE_ONLY;
    uint16_t wrongAttempts = 0;
};

#endif
