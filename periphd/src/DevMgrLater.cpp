// Operations the core calls whose own modules (learn modes, video, sirens,
// firmware updates, guard code and virtual beacon, message builders) are not
// part of this build yet: each logs what it was asked and does nothing, so
// the callers run their own steps as they will with the modules in place.
#include "DevMgr.h"
#include "DeviceRfMessage.h"
#include "logging_vtl.h"

void DevMgr::deleteRsuFiles() {}

void DevMgr::deleteVidErasedCameras() {}

void DevMgr::sirenInitServiceMode() {}

void DevMgr::virtualBeaconDecision(const uint8_t *request, uint32_t length)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Virtual beacon decision asked (mode %u): not available in this build",
               request != nullptr && length > 0 ? request[0] : 0u);
}

int DevMgr::virtualBeaconDecisionInCdt(const mdl_ovar_msg_type *)
{
    return 0;
}

void DevMgr::exitLearningMode(const uint8_t *, uint32_t, bool wrongType)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Leaving learn mode asked%s: not available in this build",
               wrongType ? " (wrong device type)" : "");
}

void DevMgr::enterLearningMode()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Learn mode asked: not available in this build");
}

void DevMgr::enterLQ5LearningMode()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Tag reader learn mode asked: not available in this build");
}

void DevMgr::enterUX3LearningMode()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Keyfob learn mode asked: not available in this build");
}

void DevMgr::enterRfInputLearningMode()
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RF input learn mode asked: not available in this build");
}

void DevMgr::stopRsu(uint32_t reason)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Stop of peripheral updates asked (reason %u): none runs in this build", reason);
}

void DevMgr::AddIgcSender(uint32_t) {}

void DevMgr::DeleteIgcSender(uint32_t) {}

void DevMgr::CheckSendIgcMessage(uint32_t, int) {}

int DevMgr::internalTakeConnectedDeviceVideoHandler(uint8_t firstCamera, uint8_t secondCamera, uint32_t scenario,
                                                    uint8_t)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Video of cameras %d and %d (scenario %u) asked: not available in this build",
               firstCamera, secondCamera, scenario);
    return -1;
}

void DevMgr::rfDetectorUpdatePeriodicSupervisory(uint32_t, uint8_t) {}

uint32_t DevMgr::getTruxRsuFileType(const char *)
{
    return 0;
}

void DevMgr::sendMessageSirens(const S_Periphd_SirenRequestCmd_tag &request)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren request %s for siren %d: not available in this build",
               sirenCommandName(request.command), request.sirenId);
}

void DevMgr::commandAllSirens(uint8_t command)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Siren request %s for every siren: not available in this build",
               sirenCommandName(command));
}

const char *DevMgr::sirenCommandName(uint8_t command)
{
    static const char *const names[] = {
        "SIREN_COMMAND_DUMMY",
        "SIREN_COMMAND_START",
        "SIREN_COMMAND_STOP",
        "SIREN_COMMAND_PAUSE",
        "SIREN_COMMAND_RESUME",
        "SIREN_COMMAND_OPERATION_MODE",
        "SIREN_COMMAND_SERVICE_MODE",
        "SIREN_COMMAND_START_AFTER_STOP",
        "SIREN_COMMAND_RESUME_AFTER_VOICE",
    };
    return command < sizeof names / sizeof names[0] ? names[command] : "ERR ENUM";
}

void DevMgr::OnTimeOut(void *) {}

int32_t DevMgr::OnTrigger(int32_t, trig_const_t, void *, void *)
{
    return 1;
}

int deviceRfMessage_BuildMasterLearnMsg2Send(uint32_t, uint32_t, uint8_t deviceType, uint8_t rfId,
                                             mdl_ovar_protocol_enum)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Master-learn answer to device 0x%x id %d: not available in this build", deviceType,
               rfId);
    return -1;
}

int deviceRfMessage_StartBitMsg(uint8_t rfId, uint8_t deviceType, uint32_t)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Built-in test of device 0x%x id %d: not available in this build", deviceType,
               rfId);
    return -1;
}
