// The safety machine common to both editions: events, repeats, restores and
// the mirror in the shared area.

#include "SafetyMachine.h"

#include "Security.h"
#include "board_seams.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "shmem_status.h"
#include "vtlmqttc.h"
#include "vtlutils_names.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Remembers each safety event and decides when the edition's action for it runs. Events enter
// through safetyEventHandler and their ends through safetyRestoreHandler, while the editions'
// disarmHandler calls dismissAll; reflectEventsOnShmem then copies the result to the shared area.
// events_ holds the data and order_ the same keys in first-seen order, so an entry must be added
// to or removed from both together. The single machine lives in the static below and is built by
// getInstance on first use.
std::unique_ptr<SafetyMachine> &instance()
{
    static std::unique_ptr<SafetyMachine> machine;
    return machine;
}

} // namespace

uint32_t safetyKindOf(uint32_t event)
{
    switch (event) {
    case SEC_SAFETY_FLOOD_EVENT:
        return HAX_ALARM_TYPE_FLOOD;
    case SEC_SAFETY_SMOKE_EVENT:
        return HAX_ALARM_TYPE_SMOKE;
    case SEC_SAFETY_GAS_EVENT:
        return HAX_ALARM_TYPE_GAS;
    default:
        return HAX_ALARM_TYPE_NONE;
    }
}

bool publishSafetySirens(uint8_t duration)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "STARTING SIRENS");
    if (securityShmem() == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to read shmem");
        return false;
    }
    // Value-initialised, so the fields not set here go out as zero.
    S_Periphd_SirenRequestCmd_tag request{};
    request.command = SIREN_COMMAND_START;
    request.sirenType = 2; // the safety siren
    request.duration = duration;
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MULTICAST_SIRENS_TOPIC), sizeof request, MOD_NAME, SIRENS_REQUEST,
                            TOPIC_MULTICAST_SIRENS_TOPIC, &request);
    return true;
}

namespace {

const char *cmdName(uint32_t command)
{
    return command < MAX_SEC_CMD ? sec_cmd_names[command] : "MAX_SEC_CMD";
}

// A restored event that nobody has dismissed still counts as running, so pruning keeps it.
bool running(const SafetyEventData &d)
{
    return d.time != 0 && d.disarmed == 0;
}

} // namespace

SafetyMachine &SafetyMachine::getInstance()
{
    // Taken by reference, so the assignment below fills the static itself.
    std::unique_ptr<SafetyMachine> &machine = instance();
    if (!machine) {
        if (getProductCodename() == PRODUCT_CODENAME_HAX) {
            machine = std::make_unique<SafetyMachineHaxp>();
        } else {
            machine = std::make_unique<SafetyMachineQubp>();
        }
    }
    return *machine;
}

// Destroys the machine, so references from an earlier getInstance must not be used afterwards. The
// next getInstance checks the product again and builds a new one.
void SafetyMachine::reset()
{
    instance().reset();
}

void SafetyMachine::safetyEventHandler(unsigned int deviceId, RF_API_DEV_TYPE_E deviceType, sec_cmd event)
{
    const time_t now = board_time();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SafetyMachine::safetyEventHandler deviceId [%d] deviceType [%s] secCmd [%s] ",
               static_cast<int>(deviceId), getDeviceTypeName(deviceType), cmdName(event));
    // The event is part of the key, so one device can have smoke and gas entries side by side.
    const SafetyEvent key{deviceId, static_cast<uint32_t>(deviceType), event};
    const auto action = actions_.find(event);
    const auto known = events_.find(key);
    if (known != events_.end()) {
        SafetyEventData &data = known->second;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "SafetyMachine::safetyEventHandler event already exist, disarmed [%d] restored [%d]",
                   static_cast<int>(data.disarmed), static_cast<int>(data.restored));
        if (action == actions_.end()) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SafetyMachine::safetyEventHandler event not found");
        } else {
            // Signed, so a clock that was set back gives a negative age, which is not past the
            // snooze. With the Hax snooze of 5400, a repeat at 5400 seconds stays quiet and one at
            // 5401 acts; a restored event acts at once. Where a dismissal cleared the time to 0,
            // the age is the whole clock value.
            const int64_t since = static_cast<int64_t>(now) - static_cast<int64_t>(data.time);
            if (since > static_cast<int64_t>(getSafetySnoozeTime(deviceId)) || data.restored != 0) {
                action->second->run(deviceId, deviceType);
            }
            // Stored whether or not the action ran, so the snooze counts from the latest repeat.
            // Clearing both marks lets the event be dismissed and restored again.
            data = SafetyEventData{now, 0, 0};
        }
    } else {
        events_[key] = SafetyEventData{now, 0, 0};
        order_.push_back(key);
        if (action == actions_.end()) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SafetyMachineQubp::safetyEventHandler error");
        } else {
            action->second->run(deviceId, deviceType);
        }
    }
    reflectEventsOnShmem();
}

void SafetyMachine::safetyRestoreHandler(unsigned int deviceId, RF_API_DEV_TYPE_E deviceType, sec_cmd restore)
{
    // Relies on each restore command being its event's command plus one: restore 16 looks up event
    // 15.
    const SafetyEvent key{deviceId, static_cast<uint32_t>(deviceType), static_cast<uint32_t>(restore) - 1};
    const auto known = events_.find(key);
    if (known == events_.end()) {
        return;
    }
    SafetyEventData &data = known->second;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "SafetyMachine::safetyRestoreHandler deviceId [%d] deviceType [%s] safetyEvent [%s] restored [%d]",
               static_cast<int>(deviceId), getDeviceTypeName(deviceType), cmdName(restore),
               static_cast<int>(data.restored));
    // The mark makes further restores of the same event do nothing until a repeat clears it.
    if (data.restored == 0) {
        const auto action = actions_.find(restore);
        if (action == actions_.end()) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SafetyMachineQubp::safetyRestoreHandler error");
        } else {
            action->second->run(deviceId, deviceType);
            data.restored = 1;
        }
    }
    reflectEventsOnShmem();
}

// Entries are marked and not erased, so a later repeat still finds its history. The mirror is not
// updated here; the caller must do that afterwards.
bool SafetyMachine::dismissAll(const char *className, bool clearTime)
{
    bool dismissed = false;
    for (const SafetyEvent &key : order_) {
        SafetyEventData &data = events_[key];
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "%s::disarmHandler deviceId [%d] deviceType [%s] safetyEvent [%s] disarmed [%d]", className,
                   static_cast<int>(key.deviceId), getDeviceTypeName(key.deviceType), cmdName(key.event),
                   static_cast<int>(data.disarmed));
        if (data.disarmed == 0) {
            data.disarmed = 1;
            if (clearTime) {
                data.time = 0;
            }
            dismissed = true;
            onDismissed(key);
        }
    }
    return dismissed;
}

void SafetyMachine::reflectEventsOnShmem()
{
    // The block holds 50 events: events that are over (dismissed and
    // subsided, then any other not running) make room, oldest first; a
    // running event is never dropped.
    const auto prune = [&](auto droppable) {
        // The loop stops as soon as the list fits. The map entry goes first, because its key is
        // read through the list node that the next line destroys.
        for (auto it = order_.begin(); it != order_.end() && order_.size() > MAX_SAFETY_EVENTS;) {
            if (droppable(events_[*it])) {
                events_.erase(*it);
                it = order_.erase(it);
            } else {
                ++it;
            }
        }
    };
    prune([](const SafetyEventData &d) { return d.disarmed != 0 && d.restored != 0; });
    // Has an effect only if the first pass left more than 50. With 51 events of which one is
    // dismissed and subsided, the first pass drops that one and this pass does nothing.
    prune([](const SafetyEventData &d) { return !running(d); });
    if (order_.size() > MAX_SAFETY_EVENTS) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "safety events overflow");
    }
    safetyEventInfo_s block[MAX_SAFETY_EVENTS];
    // Slots beyond the last event stay all zero.
    std::memset(block, 0, sizeof block);
    size_t n = 0;
    for (const SafetyEvent &key : order_) {
        // Reached only when more than 50 events are running: the 50 first seen are mirrored, the
        // rest stay in the machine.
        if (n == MAX_SAFETY_EVENTS) {
            break;
        }
        const SafetyEventData &data = events_[key];
        safetyEventInfo_s &r = block[n++];
        r.kind = safetyKindOf(key.event);
        r.time = static_cast<uint32_t>(data.time);
        r.deviceId = static_cast<uint8_t>(key.deviceId);
        r.deviceType = key.deviceType;
        r.disarmed = data.disarmed;
    }
    if (vtldb_updateSafetyEventInfo(block) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "reflectEventsOnShmem failed");
    }
}
