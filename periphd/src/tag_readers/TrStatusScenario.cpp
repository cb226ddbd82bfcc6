// The status key of the Lq5 and the keypad.
#include "tag_readers/TrStatusScenario.h"

#include "DevMgr.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "tag_readers/TrKpdSecurityScenario.h"
#include "vtlutils_panelstate.h"

#include <algorithm>

// Answers at once outside authentication mode, where the short-circuit test skips validation, or
// when the last tag is still valid. With no tag window running it waits for a tag, and
// TagUiHandler replies. The operational LED indication is published on each of these paths.
int TrStatusScenario::StartScenario(TagReader &reader)
{
    const bool authentication = reader.isAuthenticationMode();
    if (authentication && !TagReader::isRunning(*reader.tagValidTimer)) {
        StartWaitTagPresentTimer(reader);
        TagNotPresentedBeeps(vtldb_getSharedMemory(), reader.getRfId());
    } else {
        int userInterface = 0;
        if (!authentication || IsTagValid(reader, reader.lastTagSerial, userInterface) == TR_TAG_VALID) {
            StatusReply(reader);
        }
    }
    Device::publishFrontd(FRONTD_INDICATION, FRONTD_INDICATION_OPERATIONAL_LED_ON);
    return 0;
}

// Accepts a learned and active tag of any security level, since showing the status changes nothing
// in security. Unlike the arm scenarios' validation it starts no tag-valid window.
int TrStatusScenario::IsTagValid(TagReader &reader, uint64_t tagSerial, int &userInterface)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TrStatusScenario::IsTagValid [%lld]\n", static_cast<long long>(tagSerial));
    userInterface = 0;
    const int id = IsTagLearnedAndActive(reader, tagSerial);
    if (id < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TAG NOT VALID(not found)");
        return TR_TAG_NOT_VALID;
    }
    userInterface = id;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR: TAG VALID");
    return TR_TAG_VALID;
}

int TrStatusScenario::TagUiHandler(TagReader &reader, bool authenticationMode, uint64_t tagSerial, E_TagType &)
{
    int taken = 0;
    if (tagTakenBeforeValidation(reader, authenticationMode, tagSerial, taken)) {
        return taken;
    }
    int userInterface = 0;
    if (IsTagValid(reader, tagSerial, userInterface) == TR_TAG_VALID) {
        StatusReply(reader);
    }
    return 0;
}

// Three outcomes: a red flash when the button status cannot be built, the lights of the keys when
// at least one of the four is set, and a green flash when none is. With lights {false, true,
// false, false} the count is 1, so the key lights are shown.
int TrStatusScenario::StatusBeep(TagReader &reader)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "TR:TrStatusScenario::StatusBeep");
    TrFeedback block(reader.getRfId());
    bool lights[4] = {};
    if (!BuildButtonStatus(vtldb_getSharedMemory(), reader.getRfId(), lights)) {
        block.light(TR_OUTPUT_RED_LED, kTrLedFlash);
    } else if (std::count(lights, lights + 4, true) > 0) {
        block.statusLights(lights, true, false, 3);
    } else {
        block.light(TR_OUTPUT_GREEN_LED, kTrLedFlash);
    }
    const int rc = block.send();
    // Runs even if the send failed; the caller learns of that only from rc.
    StopScenario(reader, true);
    return rc;
}

// A failed send is only logged: the scenario still stops and the result is 0.
int TrKpdStatusScenario::StatusReply(TagReader &reader)
{
    const uint8_t alarm = IsPanelInAlarmOrArmAfterAlarm() != 0 ? 1 : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "alarm_in_memory = %d", alarm);
    if (TrKpdSecurityScenario::SendStatusReply(
            reader, TrKpdSecurityScenario::GetPanelSecurityState(vtldb_getSharedMemory(), reader.getRfId()), alarm,
            0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Send Status Reply failed\n");
    }
    StopScenario(reader, true);
    return 0;
}
