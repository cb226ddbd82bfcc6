// The safety actions of the Hax edition: the back-end alarm, the safety
// sirens, the smart-rules engine, and camera clips on smoke.

#include "Manifest.h"
#include "SafetyMachine.h"
#include "Security.h"
#include "jsoncommEvents.h"
#include "kitcore_state.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "vtlmqttc.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Carries out the safety events of the Hax edition as messages to other parts of the system.
// addHaxpActions fills the table that SafetyMachine looks commands up in. An alarm is reported
// through jsoncommEvents, then goes to the sirens, then to the smart rules with its kind; a
// restore only reports the reset. The actions keep no state between runs, and what they need from
// the shared area is read anew on each run.
constexpr uint16_t kSmartRulesSafetyAlarm = 12;
constexpr uint32_t kVideoScenarioSafety = 21;
constexpr size_t kTakeVideoSize = 180;
constexpr size_t kUuidOffset = 140;

void smartRules(uint32_t kind)
{
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SMART_RULES), sizeof kind, MOD_NAME, kSmartRulesSafetyAlarm,
                            TOPIC_SMART_RULES, &kind);
}

// Every learned camera records a clip, in ascending global id.
void takeVideos()
{
    // The cameras come under two device types, so two lookups are joined into one list.
    std::list<uint8_t> cameras = getDevicesIndexByType(RF_API_DEV_TYPE_QMV_ALT);
    std::list<uint8_t> more = getDevicesIndexByType(RF_API_DEV_TYPE_QMVEP);
    cameras.splice(cameras.end(), more);
    std::vector<uint8_t> ids(cameras.begin(), cameras.end());
    // The joined lists are not in id order as a whole: {4, 9} followed by {2} becomes 2, 4, 9.
    std::sort(ids.begin(), ids.end());
    const shared_memory_s *shm = securityShmem();
    for (uint8_t g : ids) {
        // Zeroed anew for each camera, so every byte not set below goes out as 0.
        uint8_t record[kTakeVideoSize] = {};
        record[0] = 1;
        record[1] = shm != nullptr ? shm->Devices[g].localId : 0;
        const uint32_t scenario = kVideoScenarioSafety;
        std::memcpy(record + 8, &scenario, sizeof scenario);
        const std::string uuid = generateUuid();
        // At most 36 characters are copied, so the text ends by byte 176 and the last four bytes
        // of the record stay zero.
        std::memcpy(record + kUuidOffset, uuid.c_str(), std::min<size_t>(uuid.size(), 36));
        vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sizeof record, MOD_NAME, PERIPHD_TAKE_VIDEO_HAX,
                                TOPIC_DEVICE_MANAGER, record);
    }
}

// Serves flood and gas, which differ only in log name and kind. The name is kept as a bare
// pointer, so it must outlive the action; addHaxpActions passes literals.
class AlarmAction : public SafetyAction {
  public:
    AlarmAction(const char *name, uint32_t kind) : name_(name), kind_(kind) {}
    void run(unsigned int deviceId, RF_API_DEV_TYPE_E deviceType) override
    {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s::run", name_);
        jsoncommEvents::sendAlarm(deviceId, deviceType, PARTITION_SAFETY, kind_);
        sendBroadcastSafetyAlarmHaxp();
        smartRules(kind_);
    }

  private:
    const char *name_;
    uint32_t kind_;
};

// Unlike AlarmAction, this one reads a setting first, so without the shared area the run ends
// before anything is sent.
class SafetySmokeEventActionHaxp : public SafetyAction {
  public:
    void run(unsigned int deviceId, RF_API_DEV_TYPE_E deviceType) override
    {
        const shared_memory_s *shm = securityShmem();
        if (shm == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to read shmem");
            return;
        }
        const uint8_t video = shm->haxSysConfig.ifSmokeThenTakeVideo;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SafetySmokeEventActionHaxp::run ifSmokeThenTakeVideo [%d]",
                   static_cast<int>(video));
        jsoncommEvents::sendAlarm(deviceId, deviceType, PARTITION_SAFETY, HAX_ALARM_TYPE_SMOKE);
        sendBroadcastSafetyAlarmHaxp();
        if (video != 0) {
            takeVideos();
        }
        smartRules(HAX_ALARM_TYPE_SMOKE);
    }
};

// Reports the end of the hazard but leaves the sirens alone; they are stopped by the machine's
// disarmHandler.
class RestoreAction : public SafetyAction {
  public:
    RestoreAction(const char *name, uint32_t kind) : name_(name), kind_(kind) {}
    void run(unsigned int deviceId, RF_API_DEV_TYPE_E deviceType) override
    {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s::run", name_);
        jsoncommEvents::sendAlarmReset(deviceId, deviceType, kind_);
    }

  private:
    const char *name_;
    uint32_t kind_;
};

} // namespace

void sendBroadcastSafetyAlarmHaxp()
{
    const shared_memory_s *shm = securityShmem();
    // Without the shared area the duration falls back to 0, but publishSafetySirens then returns
    // false as well, so neither message below goes out.
    if (!publishSafetySirens(shm != nullptr ? shm->sound.sound_sirenDuration : 0)) {
        return;
    }
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_SMART_RULES), 0, MOD_NAME, 9, TOPIC_SMART_RULES, nullptr);
    // The counterpart is in SafetyMachineHaxp::disarmHandler, which publishes the same power
    // manager message with 0 once an event is dismissed.
    const uint8_t started = 1;
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_POWER_MANAGER), 1, MOD_NAME, 24, TOPIC_POWER_MANAGER, &started);
}

void addHaxpActions(std::unordered_map<uint32_t, std::unique_ptr<SafetyAction>> &actions)
{
    actions[SEC_SAFETY_FLOOD_EVENT] = std::make_unique<AlarmAction>("SafetyFloodEventActionHaxp", HAX_ALARM_TYPE_FLOOD);
    actions[SEC_SAFETY_GAS_EVENT] = std::make_unique<AlarmAction>("SafetyGasEventActionHaxp", HAX_ALARM_TYPE_GAS);
    actions[SEC_SAFETY_SMOKE_EVENT] = std::make_unique<SafetySmokeEventActionHaxp>();
    // A restore carries the same kind as its event, so that the reset names the alarm it ends.
    actions[SEC_SAFETY_FLOOD_SUBSIDED_EVENT] =
        std::make_unique<RestoreAction>("SafetyFloodRestoreActionHaxp", HAX_ALARM_TYPE_FLOOD);
    actions[SEC_SAFETY_SMOKE_SUBSIDED_EVENT] =
        std::make_unique<RestoreAction>("SafetySmokeRestoreActionHaxp", HAX_ALARM_TYPE_SMOKE);
    actions[SEC_SAFETY_GAS_SUBSIDED_EVENT] =
        std::make_unique<RestoreAction>("SafetyGasRestoreActionHaxp", HAX_ALARM_TYPE_GAS);
}
