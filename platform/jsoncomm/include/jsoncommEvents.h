/*
 * The back-end JSON protocol event library, as the panel's programs call it
 * (stand-in: each call is logged and recorded; nothing leaves the process).
 * Every call answers 0 on success.
 */
#ifndef JSONCOMM_EVENTS_H
#define JSONCOMM_EVENTS_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace jsoncommEvents {

// An alarm of a device on a partition, of an alarm kind (hax_alarmType).
int sendAlarm(uint32_t deviceId, uint32_t deviceType, uint32_t partition, uint32_t alarmType);
// The alarm of a device is over (kind 1 flood, 2 smoke, 3 gas).
int sendAlarmReset(uint32_t deviceId, uint32_t deviceType, uint32_t kind);
// A change of the panel's status (tamper, learn mode, installation mode,
// signal-strength test), as a JsonProtocolCommPanelStatuses value.
int sendPanelStatusChanged(uint32_t status);
// A battery condition of the panel, as a BatteryIndication value.
int sendPanelInfo(uint32_t batteryIndication);
// A signal-strength test started for one device.
struct SSTStartedRecord {
    uint32_t localId;
    uint32_t deviceType;
};
int sendSSTStartedEvent(const SSTStartedRecord &record);
// The user dismissed a running safety alarm.
int sendSafetyAlarmDismissed(uint32_t deviceId, uint32_t deviceType, uint32_t kind);
// A clip upload ended (its identifier, a video type and a completion status).
int videoCompletionNotification(uint32_t deviceId, uint32_t deviceType, const std::string &uuid, uint32_t videoType,
                                uint32_t status);
// Asks the back end where to publish a clip taken at a time (seconds since
// the epoch); the answer comes back as periphd command 54.
int videoPublishRequest(uint32_t deviceId, uint32_t deviceType, const std::string &uuid, uint32_t videoType,
                        time_t taken);

namespace testing {

struct Call {
    std::string name;
    std::vector<uint32_t> arguments; // a time as its low 32 bits
    std::string text;                // a clip identifier, when the call has one
};

// The calls so far, in order (failed ones too).
std::vector<Call> calls();
void clear();
// The next n calls answer 1.
void failNext(int n);

} // namespace testing
} // namespace jsoncommEvents

#endif
