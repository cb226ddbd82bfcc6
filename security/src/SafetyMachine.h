// Smoke, flood and gas: every (device, event) pair remembered, new events and
// repeats after their snooze acted on, restores, the dismissal by a SAFETY
// disarm, and the mirror of the events in the shared area.
#ifndef SECURITY_SAFETY_MACHINE_H
#define SECURITY_SAFETY_MACHINE_H

#include "rf_api_vtl.h"
#include "security_vtl.h"

#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>

struct SafetyEvent {
    uint32_t deviceId;
    uint32_t deviceType;
    uint32_t event; // sec_cmd 13, 15 or 17
    bool operator==(const SafetyEvent &o) const
    {
        return deviceId == o.deviceId && deviceType == o.deviceType && event == o.event;
    }
};

struct SafetyEventHash {
    size_t operator()(const SafetyEvent &e) const
    {
        return std::hash<uint64_t>()((static_cast<uint64_t>(e.deviceId) << 32) ^
                                     (static_cast<uint64_t>(e.deviceType) << 8) ^ e.event);
    }
};

struct SafetyEventData {
    time_t time;
    uint8_t disarmed;
    uint8_t restored;
};

class SafetyAction {
  public:
    virtual ~SafetyAction() = default;
    virtual void run(unsigned int deviceId, RF_API_DEV_TYPE_E deviceType) = 0;
};

class SafetyMachine {
  public:
    virtual ~SafetyMachine() = default;
    static SafetyMachine &getInstance();
    // Tests start over with an empty machine of the running edition.
    static void reset();

    virtual bool disarmHandler() = 0;
    virtual unsigned int getSafetySnoozeTime(unsigned int deviceId) = 0;

    void safetyEventHandler(unsigned int deviceId, RF_API_DEV_TYPE_E deviceType, sec_cmd event);
    void safetyRestoreHandler(unsigned int deviceId, RF_API_DEV_TYPE_E deviceType, sec_cmd restore);
    void reflectEventsOnShmem();

  protected:
    // Marks every event not yet dismissed; true when one was.
    bool dismissAll(const char *className, bool clearTime);
    // Told of each event as it is dismissed.
    virtual void onDismissed(const SafetyEvent &) {}
    // Events in the order they were first seen, so the mirror is stable.
    std::unordered_map<SafetyEvent, SafetyEventData, SafetyEventHash> events_;
    std::list<SafetyEvent> order_;
    std::unordered_map<uint32_t, std::unique_ptr<SafetyAction>> actions_;
    const char *className_ = "SafetyMachine";
};

class SafetyMachineQubp : public SafetyMachine {
  public:
    SafetyMachineQubp();
    bool disarmHandler() override;
    unsigned int getSafetySnoozeTime(unsigned int deviceId) override;
};

class SafetyMachineHaxp : public SafetyMachine {
  public:
    SafetyMachineHaxp();
    bool disarmHandler() override;
    void onDismissed(const SafetyEvent &event) override;
    unsigned int getSafetySnoozeTime(unsigned int) override { return 5400; }
};

// The alarm kind (hax_alarmType) of a safety event command: 1 flood, 2
// smoke, 3 gas, 0 for any other.
uint32_t safetyKindOf(uint32_t event);
// Publishes the safety siren request {0, 0, start, 0, 2, duration}; false
// (logged) without the shared area.
bool publishSafetySirens(uint8_t duration);
// Safety sirens on, one per edition.
void sendBroadcastSafetyAlarmQubp();
void sendBroadcastSafetyAlarmHaxp();
// The safety actions of each edition, by command.
void addQubpActions(std::unordered_map<uint32_t, std::unique_ptr<SafetyAction>> &actions);
void addHaxpActions(std::unordered_map<uint32_t, std::unique_ptr<SafetyAction>> &actions);

#endif
