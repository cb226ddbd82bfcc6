// Hax: power and battery conditions go to the back-end event library instead
// of station events, and the battery save mode shuts Ethernet down after a
// while on battery (suspended while an alarm runs).
#include "board_seams.h"
#include "common_vtl.h"
#include "jsoncommEvents.h"
#include "logging_vtl.h"
#include "radiod_vtl.h"
#include "security_vtl.h"
#include "supplyd.h"
#include "vtlmqttc.h"

#include <cstring>
#include <string>

namespace {

// Values of JsonProtocolCommPanelStatuses and BatteryIndication.
enum : uint32_t {
    kStatusAcPresent = 3,
    kStatusAcLost = 4,
    kStatusExtremeLow = 5,
    kStatusExtremeLowEnded = 6,
    kStatusDead = 12,
    kStatusDeadEnded = 13,
    kStatusChargerFault = 14,
    kStatusNoBattery = 15,
    kStatusBatteryBack = 16,
    kStatusBadBattery = 17,
    kStatusSaveModeStarted = 24,
    kStatusSaveModeEnded = 25,
    kStatusSaveModeSuspended = 26,
    kStatusSaveModeResumed = 27,
};
// These go out through panelInfo(), a separate event from the statuses above. Low, good and fully
// charged announce themselves by this value alone; dead and extreme low send a status as well.
enum : uint32_t { kInfoLow = 2, kInfoDead = 3, kInfoExtremeLow = 8, kInfoGood = 9, kInfoFullyCharged = 10 };

// Compared with power_v220FailureMessageEnabled. handleAcStateChange() tests for 1 and treats
// other values as save mode enabled, while requestSetConfigurationBSM() tests for exactly 2, so a
// 3 would start the mode on a mains loss but not on a configuration request.
constexpr uint8_t kBsmOff = 1;
constexpr uint8_t kBsmOn = 2;
constexpr uint16_t kCcmPowerSaveChange = 139;
constexpr uint16_t kLedManagerPowerSave = 6;
constexpr const char *kIfaceScript = "/data/vtl/scripts/vtl-iface-up";

} // namespace

PowerManagerHax::PowerManagerHax()
{
    // Start from what shared memory already holds, so a condition recorded before the start is not
    // announced again. With lowBattery stored as 1, for example, the first low indication is
    // dropped in freshBlock().
    reported_ = shm_->noDBParameters._powerManagerStatus;
}

// Hands the record on whole, whatever its topic. The payload points at the message's own data, so
// it must not be used after the message is gone.
bool PowerManagerHax::extractPayload(const program::Received &message, uint32_t &length, const uint8_t *&payload)
{
    payload = message.record.data;
    length = message.record.length;
    return true;
}

// True means the send returned 0. handleBatteryIndicationExtremeLow() relies on that to decide
// whether the dead condition may be closed; the other callers go on regardless.
bool PowerManagerHax::statusChanged(uint32_t status)
{
    if (jsoncommEvents::sendPanelStatusChanged(status) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "HaxPanel: failed to send 'panelStatusChanged' event to JsonProtocol module");
        return false;
    }
    return true;
}

// A failed send is logged and dropped. The callers still run remember(), so the same indication
// does not bring the value out again until another condition has replaced it.
void PowerManagerHax::panelInfo(uint32_t value)
{
    if (jsoncommEvents::sendPanelInfo(value) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "HaxPanel: failed to send 'panelStatusChanged' event to JsonProtocol module");
    }
}

// The length of 1 matches the single byte behind the pointer: 1 when battery save mode starts or
// resumes, 0 when it is suspended or ends.
void PowerManagerHax::ledManager(uint8_t on)
{
    vtlmqttc_messagePublish("Process/LED_MANAGER_TOPIC", 1, supplyd::kSenderLedManager, kLedManagerPowerSave,
                            TOPIC_LED_MANAGER_TOPIC, &on);
}

// Sent on entering power save and again on leaving it, with no payload, so the message itself does
// not say which of the two happened.
void PowerManagerHax::ccmRaw()
{
    vtlmqttc_messagePublish("Process/CcmRaw", 0, "PWRMGR", kCcmPowerSaveChange, TOPIC_CCMRAW, nullptr);
}

// Makes the current status the base for the next comparison. Call it after afterBatteryRestore(),
// which still needs the previous reported_ to see which conditions are ending.
void PowerManagerHax::remember()
{
    reported_ = status_;
}

// Gate shared by the battery level handlers. It refuses a condition that was already reported;
// otherwise it wipes status_ so the caller can set its own flag and the old level disappears. Low,
// good, low shows the effect: good leaves lowBattery at 0 in reported_ after remember(), so the
// second low passes again.
bool PowerManagerHax::freshBlock(uint8_t powerManagerStatus_s::*flag)
{
    if (reported_.*flag != 0) {
        return false;
    }
    // Mains is tracked by handleAcStateChange(), not by the battery handlers, so it has to be
    // carried over the wipe. Without this a battery indication would turn mainsPresent to 0.
    const uint8_t ac = shm_->noDBParameters._powerManagerStatus.mainsPresent;
    status_ = powerManagerStatus_s{};
    status_.mainsPresent = ac;
    return true;
}

// Closes conditions that were open in the last reported status. After extreme low, a good
// indication sends 6; if dead was recorded too, 13 follows.
void PowerManagerHax::afterBatteryRestore()
{
    if (reported_.lowBatteryHax != 0) {
        statusChanged(kStatusExtremeLowEnded);
    }
    if (reported_.deadBattery != 0) {
        statusChanged(kStatusDeadEnded);
    }
}

// Clears just the presence flag and sends no event. The announced removal comes from
// reportPowerState(), which keeps batteryRemoved_ for it.
void PowerManagerHax::handleBatteryIndicationExist(uint8_t)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Battery Indication: Not Exist");
    status_.batteryPresent = 0;
    storeStatus();
}

void PowerManagerHax::handleBatteryIndicationLow(uint8_t)
{
    // A repeat stops here, before status_ is touched, so neither shared memory nor the event
    // library sees it.
    if (!freshBlock(&powerManagerStatus_s::lowBattery)) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Battery Indication: Low");
    status_.lowBattery = 1;
    status_.batteryPresent = 1;
    storeStatus();
    panelInfo(kInfoLow);
    afterBatteryRestore();
    remember();
}

void PowerManagerHax::handleBatteryIndicationGood(uint8_t)
{
    if (!freshBlock(&powerManagerStatus_s::batteryGood)) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Battery Indication: Good");
    status_.batteryGood = 1;
    status_.batteryPresent = 1;
    storeStatus();
    panelInfo(kInfoGood);
    afterBatteryRestore();
    remember();
}

void PowerManagerHax::handleBatteryIndicationFullyCharged(uint8_t)
{
    if (!freshBlock(&powerManagerStatus_s::fullyCharged)) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Battery Indication: Fully Charged");
    status_.fullyCharged = 1;
    status_.batteryPresent = 1;
    storeStatus();
    panelInfo(kInfoFullyCharged);
    afterBatteryRestore();
    remember();
}

void PowerManagerHax::handleBatteryIndicationExtremeLow(uint8_t)
{
    if (!freshBlock(&powerManagerStatus_s::lowBatteryHax)) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Battery Indication: Extreme Low");
    status_.lowBatteryHax = 1;
    status_.batteryPresent = 1;
    // Keep the dead flag through the wipe; it may be dropped below only after its end event has
    // gone out.
    status_.deadBattery = shm_->noDBParameters._powerManagerStatus.deadBattery;
    panelInfo(kInfoExtremeLow);
    statusChanged(kStatusExtremeLow);
    // If this send fails, deadBattery stays 1 in status_ and, through remember(), in reported_. A
    // later low, good or fully charged indication then sends the end event from
    // afterBatteryRestore(). For that reason the status is stored after the events here, not
    // before them as in the other level handlers.
    if (reported_.deadBattery != 0 && statusChanged(kStatusDeadEnded)) {
        status_.deadBattery = 0;
    }
    storeStatus();
    remember();
}

void PowerManagerHax::handleBatteryIndicationDead(uint8_t)
{
    if (!freshBlock(&powerManagerStatus_s::deadBattery)) {
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Battery Indication: Dead");
    status_.deadBattery = 1;
    status_.batteryPresent = 1;
    // A dead battery does not end the extreme low condition. Carrying the flag over lets the next
    // low, good or fully charged indication close both, with 6 and then 13.
    status_.lowBatteryHax = shm_->noDBParameters._powerManagerStatus.lowBatteryHax;
    storeStatus();
    panelInfo(kInfoDead);
    statusChanged(kStatusDead);
    remember();
    // The shutdown request goes last, after the state has been stored and the dead events have
    // been handed over.
    vtlmqttc_messagePublish("Process/RF_MANAGER", 0, "PWRMGR", RADIOD_MQTT_API_CMD_TYPE_SET_SHUTDOWN, TOPIC_RF_MANAGER,
                            nullptr);
}

// Turns charger and presence indications into events, one per change. Mains indications are left
// to handleAcStateChange(). reportedIndication_ filters repeats, and batteryRemoved_ remembers
// that a return of the battery still has to be announced.
void PowerManagerHax::reportPowerState(PowerIndication indication)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (indication == POWER_INDICATION_AC_STATE) {
        return;
    }
    // A level handler may have set batteryPresent since the removal. After no battery and then
    // good, for instance, the next indication sends 16 here and returns without being evaluated
    // itself.
    if (batteryRemoved_ && status_.batteryPresent != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "send Restore After battery Remove");
        batteryRemoved_ = false;
        statusChanged(kStatusBatteryBack);
        storeStatus();
        remember();
        return;
    }
    if (indication == reportedIndication_) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "same power state not sending notification previous power state = %d current state = %d",
                   static_cast<int>(reportedIndication_), static_cast<int>(indication));
        return;
    }
    const powerManagerStatus_s &shared = shm_->noDBParameters._powerManagerStatus;
    // Rebuild from shared memory with mains and the battery levels only. batteryPresent and
    // secondBatteryFailure start at 0, so each case below sets just what applies to it.
    status_ = powerManagerStatus_s{};
    status_.mainsPresent = shared.mainsPresent;
    status_.lowBattery = shared.lowBattery;
    status_.lowBatteryHax = shared.lowBatteryHax;
    status_.deadBattery = shared.deadBattery;
    status_.batteryGood = shared.batteryGood;
    status_.fullyCharged = shared.fullyCharged;
    switch (indication) {
    case POWER_INDICATION_CHARGER_FAULT:
        status_.secondBatteryFailure = 1;
        // A charger fault counts as a removal, so charging or battery present afterwards sends 16.
        // A bad battery does not set this flag.
        batteryRemoved_ = true;
        statusChanged(kStatusChargerFault);
        break;
    case POWER_INDICATION_NO_BATTERY:
        batteryRemoved_ = true;
        statusChanged(kStatusNoBattery);
        break;
    case POWER_INDICATION_BAD_BATTERY:
        status_.secondBatteryFailure = 1;
        statusChanged(kStatusBadBattery);
        break;
    case POWER_INDICATION_CHARGING:
    case POWER_INDICATION_BATTERY_PRESENT:
        status_.batteryPresent = 1;
        // With no removal pending, a charging or present battery is no news: it is remembered, but
        // not sent or stored. Remembering it matters, since bad battery, charging, bad battery
        // must report the second fault instead of dropping it as a repeat.
        if (!batteryRemoved_) {
            reported_ = status_;
            reportedIndication_ = indication;
            return;
        }
        batteryRemoved_ = false;
        statusChanged(kStatusBatteryBack);
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Power status = %d unknown can not report", static_cast<int>(indication));
        return;
    }
    storeStatus();
    reported_ = status_;
    reportedIndication_ = indication;
}

// Filters repeated mains states, then either just reports the change or drives the save mode,
// depending on the setting.
void PowerManagerHax::handleAcStateChange(bool connected)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", connected ? "AC Power Connected" : "AC Power Not Connected");
    const uint8_t shared = shm_->noDBParameters._powerManagerStatus.mainsPresent;
    // The first indication after the start passes even when it equals shared memory, so the mains
    // state is announced and acted on once; from then on equal values stop here.
    if (!firstAcIndication_ && (connected ? 1 : 0) == shared) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Same E_POWER_INDICATION_AC_STATE prev = %d current = %d", shared,
                   connected ? 1 : 0);
        return;
    }
    firstAcIndication_ = false;
    status_.mainsPresent = connected ? 1 : 0;
    // Store before branching: the timer check and endBatterySaveMode() read mainsPresent from
    // shared memory, not from status_.
    storeStatus();
    if (shm_->power.power_v220FailureMessageEnabled == kBsmOff) {
        statusChanged(connected ? kStatusAcPresent : kStatusAcLost);
    } else if (connected) {
        endPowerSaveMode();
    } else {
        startPowerSaveMode();
    }
}

// Takes the link as up when UP appears in the flag list that ip prints between angle brackets.
// From "rmnet_data0: <UP,LOWER_UP> mtu 1500" the flags are "UP,LOWER_UP", giving true. It is a
// substring search, so LOWER_UP matches as well. Error text is merged into the output; without a
// '<' the answer is false.
bool PowerManagerHax::isLTEStatusUP()
{
    FILE *pipe = board_popen("ip link show dev rmnet_data0 2>&1", "r");
    if (pipe == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot open pipe to check Ethernet link");
        return false;
    }
    std::string text;
    char buffer[256];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, n);
    }
    // Read the error flag before the stream is closed; afterwards the pointer may no longer be
    // used.
    const bool failed = ferror(pipe) != 0;
    board_pclose(pipe);
    if (failed) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error occured reading from pipe to check Ethernet link");
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "After running LTE link command result is = %s", text.c_str());
    const size_t open = text.find('<');
    if (open == std::string::npos) {
        return false;
    }
    const size_t close = text.find('>', open);
    // If the closing bracket is absent, the rest of the text is searched.
    const std::string flags = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    return flags.find("UP") != std::string::npos;
}

// Reached when mains is lost with save mode enabled. It reports the loss, then starts the
// countdown that checkTimerNotifyAcChange() runs down. The LTE check and the Ethernet shutdown
// happen here at once, not at the end of the countdown, and also when an alarm is active.
void PowerManagerHax::startPowerSaveMode()
{
    setState(E_POWER_SAVE_MODE_ON);
    statusChanged(kStatusAcLost);
    bool alarm = false;
    for (const partitioninfo_tbl_t &p : shm_->controlPanelStatus.partitions) {
        alarm = alarm || p.state == STATE_ALARM;
    }
    if (alarm) {
        // An alarm in one partition is enough. This replaces the state set above with the
        // suspended one and takes the delay from the suspension time instead of the message delay.
        disableBatterySaveMode(false);
    } else {
        const int minutes = shm_->power.power_v220MessageDelayTimeout;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "setting timer for %d", minutes * 60);
        // The setting is in minutes and delay_ in seconds, so 5 gives 300.
        delay_ = static_cast<int64_t>(minutes) * 60;
    }
    ccmRaw();
    if (isLTEStatusUP()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "LTE is UP stopping Ethernet");
        board_system((std::string(kIfaceScript) + " shutdown").c_str());
        // Remembered so that endBatterySaveMode() restarts Ethernet only if it was shut down here.
        ethernetDisabled_ = true;
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "There is no valid LTE link , not disconnecting Ethernet ");
    }
}

// Leaving takes effect late. While a mode is active the AC present event is held back until
// endBatterySaveMode() runs: with checks every 5 seconds, 15 goes to 10, 5 and 0, and the third
// check ends it. If mains drops again before that, startPowerSaveMode() sets a new delay.
void PowerManagerHax::endPowerSaveMode()
{
    if (state() == E_POWER_SAVE_MODE_OFF) {
        statusChanged(kStatusAcPresent);
    } else {
        delay_ = 15; // the five-second check ends the save mode
    }
}

void PowerManagerHax::startBatterySaveMode(bool resumed)
{
    setState(E_POWER_SAVE_MODE_BATTERY_MODE_ON);
    ledManager(1);
    // Nothing is left to count down in this state. Without mains the timer check finds no branch
    // for it, so the mode lasts until mains returns, an alarm suspends it or the setting turns it
    // off.
    delay_ = 0;
    statusChanged(resumed ? kStatusSaveModeResumed : kStatusSaveModeStarted);
}

void PowerManagerHax::startPowerBatterySaveMode()
{
    startBatterySaveMode(false);
}

void PowerManagerHax::endBatterySaveMode()
{
    // Look at the state before it is reset below. Leaving from the waiting or the suspended state
    // sends no 25, because battery save mode was not running then.
    if (state() == E_POWER_SAVE_MODE_BATTERY_MODE_ON) {
        statusChanged(kStatusSaveModeEnded);
    }
    // A configuration request can end the mode while still on battery; AC present must not be
    // announced in that case.
    if (shm_->noDBParameters._powerManagerStatus.mainsPresent != 0) {
        statusChanged(kStatusAcPresent);
    }
    setState(E_POWER_SAVE_MODE_OFF);
    ledManager(0);
    ccmRaw();
    if (ethernetDisabled_) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Ethernet is Disabled, starting...");
        board_system((std::string(kIfaceScript) + " enable").c_str());
        board_system((std::string(kIfaceScript) + " init").c_str());
        ethernetDisabled_ = false;
    }
}

void PowerManagerHax::disableBatterySaveMode(bool extend)
{
    // When extending, the state, the LED and the event are already in place, so just the time is
    // renewed.
    if (!extend) {
        setState(E_POWER_SAVE_MODE_BATTERY_MODE_DISABLED);
        ledManager(0);
        statusChanged(kStatusSaveModeSuspended);
    }
    // The full duration starts over rather than being added. With 10 minutes set and 200 seconds
    // left, another alarm brings delay_ back to 600.
    delay_ = static_cast<int64_t>(shm_->haxSysConfig.bsmTemporaryDisableDurarion) * 60;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Disable BSM for duration of [%lld] seconds", static_cast<long long>(delay_));
}

// Runs the one countdown that all states share; what its end means depends on mains and state.
// seconds is the time passed since the previous call.
void PowerManagerHax::checkTimerNotifyAcChange(int64_t seconds)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const uint32_t s = state();
    if (s == E_POWER_SAVE_MODE_OFF) {
        return;
    }
    delay_ -= seconds;
    if (delay_ > 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Timer not yet elapsed, New timer value = [%lld] seconds",
                   static_cast<long long>(delay_));
        return;
    }
    // Mains is checked first, so when it has returned the mode ends instead of battery save mode
    // starting or resuming.
    if (shm_->noDBParameters._powerManagerStatus.mainsPresent != 0) {
        endBatterySaveMode();
    } else if (s == E_POWER_SAVE_MODE_ON) {
        startBatterySaveMode(false);
    } else if (s == E_POWER_SAVE_MODE_BATTERY_MODE_DISABLED) {
        startBatterySaveMode(true);
    }
}

// Applies a changed setting at once. Turning it off ends whatever mode is active. Turning it on
// during an outage goes straight to battery save mode, without the delay; with mains present
// nothing happens until the next loss.
void PowerManagerHax::requestSetConfigurationBSM()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "received mqtt to set BSM config");
    const uint8_t setting = shm_->power.power_v220FailureMessageEnabled;
    if (setting == kBsmOff && state() != E_POWER_SAVE_MODE_OFF) {
        endBatterySaveMode();
    } else if (setting == kBsmOn && shm_->noDBParameters._powerManagerStatus.mainsPresent == 0) {
        startPowerBatterySaveMode();
    }
}

void PowerManagerHax::handleSecurityEvent(const program::Received &message)
{
    // With mains back, delay_ may hold the short countdown to the end of the mode; an alarm
    // handled now would overwrite it with the suspension time.
    if (shm_->noDBParameters._powerManagerStatus.mainsPresent != 0) {
        return;
    }
    // The code is four bytes at offset 4, so the record needs 4 + 4 = 8 bytes. memcpy avoids
    // reading a uint32_t from a possibly unaligned address.
    if (message.record.length < 8) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Security state of %u bytes sent by %s is refused",
                   static_cast<unsigned>(message.record.length), message.record.sender);
        return;
    }
    uint32_t code = 0;
    std::memcpy(&code, message.record.data + 4, sizeof code);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "update_state = %d", static_cast<int>(code));
    const uint32_t s = state();
    // Disarming resumes a suspended mode, an alarm suspends a running one, and an alarm during
    // suspension restarts its time.
    if (code == SECURITY_UPDATE_TO_DISARM_STATE_CMD && s == E_POWER_SAVE_MODE_BATTERY_MODE_DISABLED) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "CP is disarmed leaving Temporary Disable Mode");
        startBatterySaveMode(true);
    } else if (code == SECURITY_UPDATE_TO_ALARM_STATE_CMD && s == E_POWER_SAVE_MODE_BATTERY_MODE_ON) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Battery Save Mode Alam deteceted moving to Disable Battery Save mode");
        disableBatterySaveMode(false);
    } else if (code == SECURITY_UPDATE_TO_ALARM_STATE_CMD && s == E_POWER_SAVE_MODE_BATTERY_MODE_DISABLED) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Battery Save Mode Alam detected Extend Timer of Disable Battery Save mode");
        disableBatterySaveMode(true);
    }
}

// Follows the same transitions as handleSecurityEvent(), with the first payload byte as the
// condition: nonzero suspends or extends, zero resumes a suspended mode. The length test must come
// before that byte is read.
void PowerManagerHax::handleSafetyEvent(const uint8_t *payload, uint32_t length)
{
    if (shm_->noDBParameters._powerManagerStatus.mainsPresent != 0 || length < 1) {
        return;
    }
    const uint32_t s = state();
    if (payload[0] != 0 && s == E_POWER_SAVE_MODE_BATTERY_MODE_ON) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "Battery Save Mode Safety Alarm detected - moving to Disable Battery Save mode");
        disableBatterySaveMode(false);
    } else if (payload[0] != 0 && s == E_POWER_SAVE_MODE_BATTERY_MODE_DISABLED) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "Battery Save Mode Safety Alam detected - Extend Timer of Disable Battery Save mode");
        disableBatterySaveMode(true);
    } else if (payload[0] == 0 && s == E_POWER_SAVE_MODE_BATTERY_MODE_DISABLED) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Safety alarm Disarmed - resume Battery Save Mode");
        startBatterySaveMode(true);
    }
}
