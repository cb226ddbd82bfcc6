// The safety machine of the Hax edition: flood, smoke and gas, a fixed
// snooze, dismissals reported to the back end.

#include "SafetyMachine.h"
#include "Security.h"
#include "jsoncommEvents.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "vtlmqttc.h"

// Fits the common machine to the Hax edition by filling its action table and adding what a
// dismissal sends. disarmHandler marks the events through dismissAll, which calls onDismissed for
// each one newly dismissed, then stops the sirens and updates the mirror.
SafetyMachineHaxp::SafetyMachineHaxp()
{
    className_ = "SafetyMachineHaxp";
    addHaxpActions(actions_);
}

void SafetyMachineHaxp::onDismissed(const SafetyEvent &event)
{
    jsoncommEvents::sendSafetyAlarmDismissed(event.deviceId, event.deviceType, safetyKindOf(event.event));
}

bool SafetyMachineHaxp::disarmHandler()
{
    // Passing false keeps the event times, so the snooze goes on after a dismissal.
    const bool dismissed = dismissAll("SafetyMachineHaxp", false);
    if (dismissed) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "STOPING SIRENS");
        vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MULTICAST_SIRENS_TOPIC), 0, MOD_NAME, SIRENS_STOP_ALL,
                                TOPIC_MULTICAST_SIRENS_TOPIC, nullptr);
        vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SMART_RULES), 0, MOD_NAME, 10, TOPIC_SMART_RULES, nullptr);
        const uint8_t over = 0;
        vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_POWER_MANAGER), 1, MOD_NAME, 24, TOPIC_POWER_MANAGER, &over);
    }
    // Runs even when nothing was dismissed.
    reflectEventsOnShmem();
    return dismissed;
}
