// The safety actions of the Qub+, Xel and Zep editions: a smoke alarm opens
// the voice window, starts the safety sirens, tells the RF inputs and lights
// the panel; its end tells the RF inputs.

#include "SafetyMachine.h"
#include "Security.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "shmem_runtimeFlags.h"
#include "vtlmqttc.h"

namespace {

// Turns the smoke event and its end into messages for the Qub+ family of editions. addQubpActions
// registers both actions, which SafetyMachine then runs by command. Both go through tellRfInputs,
// whose record is three 32-bit words with the command first, the same layout that
// SafetyMachineQubp::disarmHandler sends with zero ids.
void tellRfInputs(uint32_t command, unsigned int deviceId, RF_API_DEV_TYPE_E deviceType)
{
    const uint32_t record[3] = {command, deviceId, static_cast<uint32_t>(deviceType)};
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof record, MOD_NAME, PERIPHD_RF_INPUTS_COMMAND,
                            TOPIC_DEVICE_MANAGER, record);
}

class SafetySmokeEventActionQubp : public SafetyAction {
  public:
    void run(unsigned int deviceId, RF_API_DEV_TYPE_E deviceType) override
    {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SafetySmokeEventActionQubp::run");
        vtldb_updateWinOnTimeStampOnEvent(1);
        sendBroadcastSafetyAlarmQubp();
        tellRfInputs(SEC_SAFETY_SMOKE_EVENT, deviceId, deviceType);
        // Held in a 16-bit local because the payload length is taken from its size.
        const uint16_t state = FRONTD_INDICATION_OPERATIONAL_LED_ON;
        vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_FRONTD_TOPIC), sizeof state, MOD_NAME, FRONTD_INDICATION,
                                TOPIC_FRONTD_TOPIC, &state);
    }
};

class SafetySmokeRestoreActionQubp : public SafetyAction {
  public:
    void run(unsigned int deviceId, RF_API_DEV_TYPE_E deviceType) override
    {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SafetySmokeRestoreActionQubp::run");
        tellRfInputs(SEC_SAFETY_SMOKE_SUBSIDED_EVENT, deviceId, deviceType);
    }
};

} // namespace

void sendBroadcastSafetyAlarmQubp()
{
    // The duration is fixed here, not read from the settings, and must fit in 8 bits. The result
    // is ignored, so the caller's later steps run even when no siren request went out.
    publishSafetySirens(180);
}

void addQubpActions(std::unordered_map<uint32_t, std::unique_ptr<SafetyAction>> &actions)
{
    // Only smoke has actions: a flood or gas event is still remembered by the machine, but finds
    // nothing to run and is logged as an error.
    actions[SEC_SAFETY_SMOKE_EVENT] = std::make_unique<SafetySmokeEventActionQubp>();
    actions[SEC_SAFETY_SMOKE_SUBSIDED_EVENT] = std::make_unique<SafetySmokeRestoreActionQubp>();
}
