// The stand-in of the back-end JSON protocol event library.

#include "jsoncommEvents.h"

#include "logging_vtl.h"

#include <mutex>

namespace jsoncommEvents {

namespace {

// Guards gCalls and gFailures together, so recording a call and taking its failure are one step
// for callers in several threads.
std::mutex gMutex;
std::vector<testing::Call> gCalls;
// Calls still to fail; zero or less means success.
int gFailures = 0;

// Stores the call first and takes a failure after, so a call that answers 1 is in the list as
// well. After failNext(2), three calls answer 1, 1 and 0.
int record(const char *name, std::vector<uint32_t> arguments, const std::string &text = std::string())
{
    std::lock_guard<std::mutex> lock(gMutex);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "jsoncommEvents::%s (%zu arguments)", name, arguments.size());
    gCalls.push_back({name, std::move(arguments), text});
    if (gFailures > 0) {
        --gFailures;
        return 1;
    }
    return 0;
}

} // namespace

int sendAlarm(uint32_t deviceId, uint32_t deviceType, uint32_t partition, uint32_t alarmType)
{
    return record("sendAlarm", {deviceId, deviceType, partition, alarmType});
}

int sendAlarmReset(uint32_t deviceId, uint32_t deviceType, uint32_t kind)
{
    return record("sendAlarmReset", {deviceId, deviceType, kind});
}

int sendPanelStatusChanged(uint32_t status)
{
    return record("sendPanelStatusChanged", {status});
}

int sendPanelInfo(uint32_t batteryIndication)
{
    return record("sendPanelInfo", {batteryIndication});
}

int sendSSTStartedEvent(const SSTStartedRecord &started)
{
    return record("sendSSTStartedEvent", {started.localId, started.deviceType});
}

int sendSafetyAlarmDismissed(uint32_t deviceId, uint32_t deviceType, uint32_t kind)
{
    return record("sendSafetyAlarmDismissed", {deviceId, deviceType, kind});
}

int videoCompletionNotification(uint32_t deviceId, uint32_t deviceType, const std::string &uuid, uint32_t videoType,
                                uint32_t status)
{
    // The identifier goes into text, not among the numbers, so videoType is arguments[2] and
    // status arguments[3].
    return record("videoCompletionNotification", {deviceId, deviceType, videoType, status}, uuid);
}

int videoPublishRequest(uint32_t deviceId, uint32_t deviceType, const std::string &uuid, uint32_t videoType,
                        time_t taken)
{
    // The cast drops the high bits of a 64-bit time: 0x100000005 is stored as 5.
    return record("videoPublishRequest", {deviceId, deviceType, videoType, static_cast<uint32_t>(taken)}, uuid);
}

namespace testing {

std::vector<Call> calls()
{
    std::lock_guard<std::mutex> lock(gMutex);
    // The copy is made before the lock is released, so the caller can walk it while other threads
    // add calls.
    return gCalls;
}

void clear()
{
    std::lock_guard<std::mutex> lock(gMutex);
    gCalls.clear();
    // Failures not yet used up are cancelled too.
    gFailures = 0;
}

void failNext(int n)
{
    std::lock_guard<std::mutex> lock(gMutex);
    // Replaces what was left, without adding: failNext(2) and then failNext(3) gives three
    // failures.
    gFailures = n;
}

} // namespace testing
} // namespace jsoncommEvents
