// The arm scenarios of the Lq5 reader.
#include "tag_readers/TrSecurityScenario.h"

#include "SecurityMdl/SecurityMdl.h"
#include "db_UserInterfaces.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "shmem.h"
#include "vtlutils_syslog.h"

namespace {

constexpr uint16_t kSession = 4095;
constexpr uint32_t kUacAccessFromArming = 2;
constexpr uint32_t kVideoArmed = 11;
constexpr uint32_t kVideoAccess = 19;

// A missing shared-memory area reads as the option being off, so a full arming then sends no
// perimeter request.
bool perimeterWithFull()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area != nullptr && area->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm != 0;
}

// Decides in reportArming between holding an arming report and sending it; without shared memory
// the report is sent at once.
bool certificationReport()
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area != nullptr && area->panelParameters.entryExitDeviceAccordingToCertification != 0;
}

// The partition indexes the status table directly, so p must be a real partition. Without shared
// memory the answer is STATE_DISARM, which makes keepFullArmed decline and lets the refusal take
// its normal course.
sec_state stateOf(sec_partition p)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    return area == nullptr ? STATE_DISARM : static_cast<sec_state>(area->controlPanelStatus.partitions[p].state);
}

} // namespace

// ---- Requests --------------------------------------------------------------------------------

void TrSecurityScenario::SendSecurityCommand(TagReader &reader, sec_cmd command, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sending security cmd [%d] to partition [%d]", command, p);
    SecurityMdl::publishSecurityInput(p, command);
    writeSecurityCmdToSystemLog(command, p, "TAG READER");
    storeInitiator(reader);
}

// Key presses and tags both request their arming here. The pending flag is raised only for the
// full partition, and the perimeter command goes out later, when security answers for full.
// doubleArmCmd carries the command over: with the option on, a forced full arming is followed by a
// forced perimeter arming, and a plain one by a plain one.
void TrSecurityScenario::armRequest(TagReader &reader, sec_cmd command, sec_partition p)
{
    SendSecurityCommand(reader, command, p);
    StartSecurityAnswerTimeout(reader);
    if (perimeterWithFull() && p == PARTITION_FULL) {
        doubleArmPending = true;
        doubleArmCmd = command;
    }
}

// In authentication mode the running tagValidTimer stands for a recently accepted tag; without it
// no command goes to security. Otherwise ButtonPressHandler takes the press with the command of
// ArmCmd(), which a derived scenario can replace.
int TrSecurityScenario::StartScenario(TagReader &reader)
{
    if (reader.isAuthenticationMode() && !TagReader::isRunning(*reader.tagValidTimer)) {
        // No valid tag in the last 6 s: the key waits for one.
        StartWaitTagPresentTimer(reader);
        TagNotPresentedBeeps(vtldb_getSharedMemory(), reader.getRfId());
        return 0;
    }
    ButtonPressHandler(reader, ArmCmd());
    return 0;
}

// Takes the same path as a first press, so in authentication mode the last tag is validated again
// before the force command is sent.
int TrSecurityScenario::SecondPress(TagReader &reader)
{
    ButtonPressHandler(reader, SEC_CMD_FORCE_ARM_PARTITION);
    return 0;
}

void TrSecurityScenario::ButtonPressHandler(TagReader &reader, sec_cmd command)
{
    int userInterface = 0;
    // Outside authentication mode IsTagValid is not called: the press counts as valid and
    // userInterface stays 0.
    const int result =
        reader.isAuthenticationMode() ? IsTagValid(reader, reader.lastTagSerial, userInterface) : TR_TAG_VALID;
    switch (result) {
    case TR_TAG_VALID:
    // Of the validators in this file only that of TrFullArmScenario gives this result, so
    // PartitionId() is the full partition here.
    case TR_TAG_VALID_FULL_ARM_ONLY:
        armRequest(reader, command, PartitionId());
        break;
    case TR_TAG_ACCESS_ONLY:
        TrAccessOnlyTagProcess(reader, userInterface);
        break;
    default:
        StopFailSecurityScenario(reader);
        break;
    }
}

int TrSecurityScenario::TagUiHandler(TagReader &reader, bool authenticationMode, uint64_t tagSerial, E_TagType &)
{
    int taken = 0;
    // When this returns true the tag is already dealt with, and taken holds the value to return;
    // the validation and arming below must not run for it.
    if (tagTakenBeforeValidation(reader, authenticationMode, tagSerial, taken)) {
        return taken;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    int userInterface = 0;
    switch (IsTagValid(reader, tagSerial, userInterface)) {
    case TR_TAG_VALID:
        // A tag sends the plain arm command, neither ArmCmd() nor the force command. The user's
        // arm counter changes with the request, before security has answered, and a later refusal
        // does not take it back.
        armRequest(reader, SEC_CMD_ARM_PARTITION, PartitionId());
        vtldb_modifyUserInterfaceArmCounterByAuthenticatedUserId(userInterface);
        break;
    case TR_TAG_VALID_FULL_ARM_ONLY:
        armRequest(reader, SEC_CMD_ARM_PARTITION, PARTITION_FULL);
        vtldb_modifyUserInterfaceArmCounterByAuthenticatedUserId(userInterface);
        break;
    case TR_TAG_ACCESS_ONLY:
        TrAccessOnlyTagProcess(reader, userInterface);
        break;
    default: {
        // With no current scenario the object's own id decides. The range test needs the arm
        // scenario ids to stay contiguous from TR_FULL_ARM_SCENARIO to TR_ANNEX_ARM_SCENARIO; an
        // id inside it passes false to TagNotValidBeeps, which leaves out the bad beep.
        const uint32_t current = reader.currentScenario != nullptr ? reader.currentScenario->id() : scenarioName;
        const bool arming = current >= TR_FULL_ARM_SCENARIO && current <= TR_ANNEX_ARM_SCENARIO;
        if (arming) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Don't play bad beep for tag not valid in scenario %s",
                       GetNameString(current));
        }
        TagNotValidBeeps(area, reader.getRfId(), !arming);
        StopFailSecurityScenario(reader);
        break;
    }
    }
    return 0;
}

// No security command is sent for an access-only tag. The full scenario answers with the green LED
// and a UAC event, the others with the red LED and no event; both then end the interaction.
void TrSecurityScenario::TrAccessOnlyTagProcess(TagReader &reader, int userInterface)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (scenarioName == TR_FULL_ARM_SCENARIO) {
        AccessGreenLed(area, reader.getRfId());
        MESSENGER_SendUACEvent(reader.getGlobalId(), kUacAccessFromArming, static_cast<uint32_t>(userInterface),
                               kSession);
    } else {
        AccessRedLed(area, reader.getRfId());
    }
    // The bounds are needed because userInterface indexes the table. Id 0 is also what validate
    // leaves when no user was accepted, so it takes no video.
    if (reader.isAuthenticationMode() && area != nullptr && userInterface > 0 &&
        userInterface < USERINTERFACES_RECORDS && area->userInterfaces[userInterface].userInterfaces_attendance != 0) {
        takeLinkedVideo(reader, kVideoAccess, userInterface);
    }
    StopSuccessSecurityScenario(reader);
}

// ---- Ending an interaction --------------------------------------------------------------------

void TrSecurityScenario::StopSuccessSecurityScenario(TagReader &reader)
{
    reader.armSentByMe = true;
    doubleArmPending = false;
    StopScenario(reader, true);
}

// Clearing doubleArmPending matters to all readers of the model, since the object is shared: a
// flag left set would make the next answer for the full partition send a perimeter command.
void TrSecurityScenario::StopFailSecurityScenario(TagReader &reader)
{
    reader.armSentByMe = false;
    doubleArmPending = false;
    StopScenario(reader, true);
}

// After a refused perimeter the flag stays set on purpose of the answer still to come:
// SecurityUpdateToDisarmResponse sees it, skips the disarm beeps and clears it. A refusal of any
// other partition only clears the flag, as no perimeter command has gone out.
void TrSecurityScenario::DoublePartSecFailResponseHandler(TagReader &reader, sec_partition p)
{
    if (!doubleArmPending) {
        return;
    }
    if (p == PARTITION_PERIMETER) {
        // The full partition was armed for this arming only.
        SendSecurityCommand(reader, SEC_CMD_DISARM_PARTITION, PARTITION_FULL);
        return;
    }
    doubleArmPending = false;
}

void TrSecurityScenario::DoublePartSecFailResponseAndStopHandler(TagReader &reader, sec_partition p)
{
    // This must come before the stop, which clears doubleArmPending; in the other order a refused
    // perimeter would leave the full partition armed.
    DoublePartSecFailResponseHandler(reader, p);
    StopFailSecurityScenario(reader);
}

// ---- Reports ----------------------------------------------------------------------------------

void TrSecurityScenario::SendUCUHandler(TagReader &reader, sec_partition p, int userInterface)
{
    MESSENGER_SendUCUEvent(reader.getGlobalId(), ConvertScenarioToPoseseArmActionType(p),
                           static_cast<uint32_t>(userInterface), kSession);
}

// Unlike SendUCUHandler this also passes the partition itself, so the held record keeps it next to
// the action type derived from it.
void TrSecurityScenario::KeepUCUHandler(TagReader &reader, sec_partition p, int userInterface)
{
    QubpBackendReports::getInstance()->fillUcuInfo(reader.getGlobalId(), ConvertScenarioToPoseseArmActionType(p),
                                                   static_cast<uint32_t>(userInterface), p);
}

void TrSecurityScenario::reportArming(TagReader &reader, sec_partition p, int userInterface)
{
    if (certificationReport()) {
        KeepUCUHandler(reader, p, userInterface);
    } else {
        SendUCUHandler(reader, p, userInterface);
    }
}

// ---- Security's answers -------------------------------------------------------------------------

int TrSecurityScenario::SecurityUpdateToArmResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrSecurityScenario: SecurityUpdateToArmResponse");
    // First half of a double arming: security accepted full, so the perimeter follows with the
    // same command and a fresh answer timeout. The interaction stays open and the flag stays set,
    // so the perimeter's own answer passes this test and finishes the work below.
    if (doubleArmPending && p == PARTITION_FULL) {
        SendSecurityCommand(reader, doubleArmCmd, PARTITION_PERIMETER);
        StartSecurityAnswerTimeout(reader);
        reader.exitBeepsPlayed = false;
        return 0;
    }
    const int attended = getLastTagUserIdIfAuth(reader);
    if (attended > 0) {
        takeLinkedVideo(reader, kVideoArmed, attended);
    }
    StopSuccessSecurityScenario(reader);
    reader.exitBeepsPlayed = false;
    return 0;
}

// Reports the arming and gives the feedback when the exit time starts. In a double arming the
// answer for full only triggers the perimeter request; the answer for the perimeter then reports
// both partitions, so nothing is reported for full before the perimeter is settled.
int TrSecurityScenario::SecurityUpdateToExitTimeResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrSecurityScenario: SecurityUpdateToExitTimeResponse");
    if (doubleArmPending && p == PARTITION_FULL) {
        SendSecurityCommand(reader, doubleArmCmd, PARTITION_PERIMETER);
        StartSecurityAnswerTimeout(reader);
        return 0;
    }
    int userInterface = 0;
    if (reader.isAuthenticationMode()) {
        // A tag that is no longer learned or active gives a negative id; it is raised to 0 so that
        // the unsigned conversion in the report does not turn it into a huge number.
        userInterface = std::max(IsTagLearnedAndActive(reader, reader.lastTagSerial), 0);
    }
    // The flag must still be set here, so this test comes before StopSuccessSecurityScenario
    // clears it.
    if (doubleArmPending) {
        reportArming(reader, PARTITION_FULL, userInterface);
        reportArming(reader, PARTITION_PERIMETER, userInterface);
    } else {
        reportArming(reader, p, userInterface);
    }
    const tagreaders_tbl_t *record = reader.readerRecord();
    // Both the general beep option and the exit beep option must be on in the reader's record;
    // otherwise exitBeepsPlayed keeps its former value.
    if (record != nullptr && record->tagReaders_lq5_enableBeeps != 0 && record->tagReaders_lq5_enableExitBeeps != 0) {
        reader.exitBeepsPlayed = true;
    }
    GoodArmBeeps(reader, vtldb_getSharedMemory(), reader.getRfId());
    const int attended = getLastTagUserIdIfAuth(reader);
    if (attended > 0) {
        takeLinkedVideo(reader, kVideoArmed, attended);
    }
    StopSuccessSecurityScenario(reader);
    return 0;
}

int TrSecurityScenario::SecurityUpdateToDisarmResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrSecurityScenario: SecurityUpdateToDisarmResponse partitionId[%d]", p);
    reader.exitBeepsPlayed = false;
    // A disarm that only takes back the full partition of a failed double arming is silent,
    // because the reader has already signalled the refusal.
    if (!doubleArmPending) {
        GoodDisarmBeeps(reader, vtldb_getSharedMemory(), reader.getRfId());
    }
    doubleArmPending = false;
    reader.armSentByMe = false;
    return 0;
}

int TrSecurityScenario::SecurityUpdateToAlarmResponse(TagReader &reader)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrSecurityScenario: SecurityUpdateToAlarmResponse");
    StopFailSecurityScenario(reader);
    return 0;
}

// The interaction is not stopped here, unlike after most other refusals: it stays open for the
// force window. If the perimeter was the one refused, full is disarmed first, and a second press
// of the key starts again with a forced full arming.
int TrSecurityScenario::SecurityUpdateFailTamperOpenResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrSecurityScenario: SecurityUpdateFailTamperOpenResponse");
    BadArmBeeps(vtldb_getSharedMemory(), reader.getRfId());
    DoublePartSecFailResponseHandler(reader, p);
    // A second press of the key within the window forces the arming.
    StartForceTimeout(reader);
    return 0;
}

int TrSecurityScenario::SecurityUpdateFailPartitionOpenResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrSecurityScenario: SecurityUpdateFailPartitionOpenResponse");
    BadArmBeeps(vtldb_getSharedMemory(), reader.getRfId());
    DoublePartSecFailResponseHandler(reader, p);
    StartForceTimeout(reader);
    return 0;
}

// Applies only when all three conditions hold: a double arming is pending, the refused partition
// is the perimeter, and full is still counting its exit time. Otherwise it returns false and the
// caller signals the refusal, which disarms full again if a double arming was pending.
bool TrSecurityScenario::keepFullArmed(TagReader &reader, sec_partition p, const char *why)
{
    if (!doubleArmPending || p != PARTITION_PERIMETER || stateOf(PARTITION_FULL) != STATE_EXIT_TIME) {
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", why);
    // Must be cleared before the call below. With the flag set, that call would take
    // PARTITION_FULL as the first half and request the perimeter again; cleared, it reports full
    // alone and ends the interaction as a success.
    doubleArmPending = false;
    SecurityUpdateToExitTimeResponse(reader, PARTITION_FULL);
    return true;
}

int TrSecurityScenario::SecurityUpdateFailPartitionAlreadyArmedResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrSecurityScenario: SecurityUpdateFailPartitionAlreadyArmedResponse");
    if (keepFullArmed(reader, p, "Keep FULL armed when PERIMETER is already arm.")) {
        return 0;
    }
    BadArmBeeps(vtldb_getSharedMemory(), reader.getRfId());
    DoublePartSecFailResponseAndStopHandler(reader, p);
    return 0;
}

// There is no keepFullArmed here: if the perimeter is refused for this reason, the full partition
// is disarmed even while in exit time.
int TrSecurityScenario::SecurityUpdateFailOtherPartitionArmedResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrSecurityScenario: SecurityUpdateFailOtherPartitionArmedResponse");
    BadOtherPartitionArmBeeps(vtldb_getSharedMemory(), reader.getRfId());
    DoublePartSecFailResponseAndStopHandler(reader, p);
    return 0;
}

int TrSecurityScenario::SecurityUpdateFailPartitionEmptyResponse(TagReader &reader, sec_partition p, bool playBadBeep)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrSecurityScenario: SecurityUpdateFailPartitionEmptyResponse");
    if (keepFullArmed(reader, p, "Keep FULL armed when PERIMETER is empty.")) {
        return 0;
    }
    BadArmEmptyPartitionBeeps(vtldb_getSharedMemory(), reader.getRfId(), playBadBeep);
    DoublePartSecFailResponseAndStopHandler(reader, p);
    return 0;
}

int TrSecurityScenario::SecurityUpdateFailSosAlarmResponse(TagReader &reader, sec_partition p)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrSecurityScenario: SecurityUpdateFailSosAlarmResponse");
    BadPartitionArmSosAlarmBeeps(vtldb_getSharedMemory(), reader.getRfId());
    DoublePartSecFailResponseAndStopHandler(reader, p);
    return 0;
}

// Ending the interaction also drops a pending double arming, so a late answer for full no longer
// sends the perimeter command.
int TrSecurityScenario::SecurityAnswerTimedOut(TagReader &reader)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "TrSecurityScenario: no answer of security to the arming");
    BadArmBeeps(vtldb_getSharedMemory(), reader.getRfId());
    StopFailSecurityScenario(reader);
    return 0;
}

int TrSecurityScenario::SecurityUpdateFailAlreadyDisarmedResponse(TagReader &reader, sec_partition)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TrSecurityScenario: SecurityUpdateFailAlreadyDisarmedResponse");
    BadDisarmBeeps(vtldb_getSharedMemory(), reader.getRfId());
    StopFailSecurityScenario(reader);
    return 0;
}

// ---- Tag validation --------------------------------------------------------------------------

int TrSecurityScenario::validate(TagReader &reader, uint64_t tagSerial, int &userInterface,
                                 Validity (*byLevel)(int level))
{
    // Reset first, so a caller never sees an old id after a refusal. byLevel is a plain function
    // pointer, so the lambdas passed to it must not capture anything.
    userInterface = 0;
    const int id = IsTagLearnedAndActive(reader, tagSerial);
    const shared_memory_s *area = vtldb_getSharedMemory();
    // A negative id must be caught before it indexes the table below; missing shared memory counts
    // as a tag not found.
    if (id < 0 || area == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TAG NOT VALID(not found)");
        return TR_TAG_NOT_VALID;
    }
    const Validity v = byLevel(area->userInterfaces[id].userInterfaces_securityLevel);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", v.log);
    if (v.result == TR_TAG_VALID || v.result == TR_TAG_VALID_FULL_ARM_ONLY || v.result == TR_TAG_ACCESS_ONLY) {
        userInterface = id;
    }
    // Only a fully valid tag starts the window. After a full-arm-only or access-only tag no timer
    // is started here, so that tag alone does not let a later key press through StartScenario.
    if (v.result == TR_TAG_VALID) {
        StartTagValidTimeout(reader);
    }
    return v.result;
}

// The only validator here that accepts the full-arm level. Such a tag arms from this scenario,
// while in TrDayArmScenario the same tag falls to the default case and is refused with
// userInterface 0.
int TrFullArmScenario::IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TrFullArmScenario::IsTagValid [%lld]\n", static_cast<long long>(tagSerial));
    return validate(reader, tagSerial, userInterface, [](int level) -> Validity {
        switch (level) {
        case USERINTERFACE_LEVEL_STANDARD:
            return {TR_TAG_VALID, "TR: TAG VALID"};
        case USERINTERFACE_LEVEL_FULL_ARM:
            return {TR_TAG_VALID_FULL_ARM_ONLY, "TR: TAG VALID(full arm only)"};
        case USERINTERFACE_LEVEL_ACCESS_ONLY:
            return {TR_TAG_ACCESS_ONLY, "TR: TAG acees only"};
        default:
            return {TR_TAG_NOT_VALID, "TAG NOT VALID(not standarde and not full arm)"};
        }
    });
}

int TrDayArmScenario::IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TrDayArmScenario::IsTagValid [%lld]\n", static_cast<long long>(tagSerial));
    return validate(reader, tagSerial, userInterface, [](int level) -> Validity {
        switch (level) {
        case USERINTERFACE_LEVEL_STANDARD:
            return {TR_TAG_VALID, "TAG VALID"};
        case USERINTERFACE_LEVEL_ACCESS_ONLY:
            return {TR_TAG_ACCESS_ONLY, "TAG access only"};
        default:
            return {TR_TAG_NOT_VALID, "TAG NOT VALID(not standard)"};
        }
    });
}

int TrNightArmScenario::IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TrNightArmScenario::IsTagValid\n");
    return validate(reader, tagSerial, userInterface, [](int level) -> Validity {
        switch (level) {
        case USERINTERFACE_LEVEL_STANDARD:
            return {TR_TAG_VALID, "TAG VALID"};
        case USERINTERFACE_LEVEL_ACCESS_ONLY:
            return {TR_TAG_ACCESS_ONLY, "TR: TAG acees only"};
        default:
            return {TR_TAG_NOT_VALID, "TAG NOT VALID(not standard)"};
        }
    });
}

// Access-only tags are refused here like unknown levels, so they get no LED or video from
// TrAccessOnlyTagProcess.
int TrPerimeterArmScenario::IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TrPerimeterArmScenario::IsTagValid\n");
    return validate(reader, tagSerial, userInterface, [](int level) -> Validity {
        if (level == USERINTERFACE_LEVEL_STANDARD || level == USERINTERFACE_LEVEL_PERIMETER) {
            return {TR_TAG_VALID, "TAG VALID"};
        }
        return {TR_TAG_NOT_VALID, "TAG NOT VALID(not standard or perimeter)"};
    });
}

// Accepts the annex level alone; even a standard tag, valid in the other four arm scenarios, is
// refused.
int TrAnnexArmScenario::IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TrAnnexArmScenario::IsTagValid\n");
    return validate(reader, tagSerial, userInterface, [](int level) -> Validity {
        if (level == USERINTERFACE_LEVEL_ANNEX) {
            return {TR_TAG_VALID, "TAG VALID"};
        }
        return {TR_TAG_NOT_VALID, "TAG NOT VALID(not annex)"};
    });
}
