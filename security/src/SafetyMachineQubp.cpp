// The safety machine of the Qub+, Xel and Zep editions: smoke only, the
// snooze of the smoke detector's input, dismissal tells periphd's RF inputs.

#include "SafetyMachine.h"
#include "Security.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "vtlmqttc.h"

SafetyMachineQubp::SafetyMachineQubp()
{
    className_ = "SafetyMachineQubp";
    addQubpActions(actions_);
}

unsigned int SafetyMachineQubp::getSafetySnoozeTime(unsigned int deviceId)
{
    const shared_memory_s *shm = securityShmem();
    if (shm == nullptr || deviceId < 1 || deviceId > MAX_RF_INPUTS_DEVICES) {
        // Not an RF input's id: no snooze, every repeat acts.
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "No safety snooze for device %u", deviceId);
        return 0;
    }
    return static_cast<unsigned int>(shm->rfInputs[deviceId].rfinputs_jy2_safetysnooze) * 60u;
}

bool SafetyMachineQubp::disarmHandler()
{
    const bool dismissed = dismissAll("SafetyMachineQubp", true);
    if (dismissed) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "STOPING SIRENS");
        vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MULTICAST_SIRENS_TOPIC), 0, MOD_NAME, SIRENS_STOP_ALL,
                                TOPIC_MULTICAST_SIRENS_TOPIC, nullptr);
        const uint32_t command[3] = {SEC_CMD_DISARM, 0, 0};
        vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof command, MOD_NAME,
                                PERIPHD_RF_INPUTS_COMMAND, TOPIC_DEVICE_MANAGER, command);
    }
    reflectEventsOnShmem();
    return dismissed;
}
