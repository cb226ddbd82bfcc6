// Xel and Zep: the radio chip watches the battery and reports percentages.
// Zep adds the delayed mains indications, the low-power state 7 and the
// battery bank.
#include "board_seams.h"
#include "common_vtl.h"
#include "frontd_vtl.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "radiod_vtl.h"
#include "shmem_devices.h"
#include "supplyd.h"
#include "vtlmqttc.h"

namespace {

// The byte sent with this command is inverted: 1 means mains is off.
constexpr uint16_t kLedManagerAcState = 6;
// Used both to start the timer and, divided by 1000, as the least outage age in
// setBadBeepACFaultLed(); the two must stay equal.
constexpr long kIndicationDelayMs = 11000;
// The two limits are adjacent on purpose of the comparison in exitLowPowerIfWaiting(): 20 is above
// 19, so an extreme low indication is enough to leave low power mode when the stored value is 19
// or less.
constexpr uint32_t kCriticalPercent = 19;
constexpr uint32_t kExtremeLowPercent = 20;

} // namespace

// ---- Xel --------------------------------------------------------------------------

PowerManagerXEL::PowerManagerXEL() = default;

// Battery records are cut down to their first byte; records of other topics pass whole. With data
// 55, 23 the handlers get 55 and a length of 1, while 23 goes into supplyd_2. An empty battery
// record is refused, so no handler reads a first byte that is not there.
bool PowerManagerXEL::extractPayload(const program::Received &message, uint32_t &length, const uint8_t *&payload)
{
    payload = message.record.data;
    length = message.record.length;
    if (message.record.topicId != TOPIC_BATT_MANAGER) {
        return true;
    }
    if (length < 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Battery record without data for command %d sent by %s",
                   static_cast<int>(message.record.command), message.record.sender);
        return false;
    }
    // The chip sends a second byte with each battery record; a record
    // without it keeps the last one.
    if (length >= 2) {
        // status_ is also changed by handlers that hold this lock, so the update and its storing
        // belong under it together.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        status_.supplyd_2 = payload[1];
        storeStatus();
    }
    length = 1;
    return true;
}

// The percentage is kept in batteryVoltage, and a voltage record also ends the dead and low
// conditions. The restored reports are sent only when a flag was set: with lowBattery at 1, a 55
// reports the restore once and a following 60 reports nothing.
void PowerManagerXEL::handleBatteryIndicationVoltage(uint32_t value, uint32_t)
{
    // Reload, change, store: unlike the Hax handlers, these leave the fields they do not touch as
    // they were.
    reloadStatus();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Battery Indication: Voltage percentage: %u", value);
    status_.batteryVoltage = static_cast<uint16_t>(value);
    status_.batteryPresent = 1;
    if (status_.deadBattery != 0) {
        status_.deadBattery = 0;
        reportDeadBatteryRestored();
    }
    if (status_.lowBattery != 0) {
        status_.lowBattery = 0;
        reportLowBatteryRestored();
    }
    storeStatus();
}

void PowerManagerXEL::handleBatteryIndicationLow(uint8_t value)
{
    reloadStatus();
    status_.lowBattery = 1;
    status_.batteryPresent = 1;
    status_.batteryVoltage = value;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Low Battery Indication: %u%%", static_cast<unsigned>(value));
    // A low battery is no longer a dead one, so the dead condition is closed before low is
    // reported. Low itself is reported on every call; there is no check for repeats here.
    if (status_.deadBattery != 0) {
        status_.deadBattery = 0;
        reportDeadBatteryRestored();
    }
    reportLowBattery();
    storeStatus();
}

// lowBattery is left as it is. If it was set, the next voltage record closes both conditions.
void PowerManagerXEL::handleBatteryIndicationDead(uint8_t value)
{
    reloadStatus();
    status_.deadBattery = 1;
    status_.batteryPresent = 1;
    status_.batteryVoltage = value;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Dead Battery Indication: %u%%", static_cast<unsigned>(value));
    reportDeadBattery();
    storeStatus();
}

// Updates the stored status from an indication and raises the ITU event for a battery failure. A
// mains indication goes to setACState() and leaves the stored battery status alone.
void PowerManagerXEL::reportPowerState(PowerIndication indication)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    reloadStatus();
    switch (indication) {
    case POWER_INDICATION_AC_STATE:
        setACState();
        return;
    case POWER_INDICATION_CHARGER_FAULT:
    case POWER_INDICATION_BAD_BATTERY:
        status_.secondBatteryFailure = 1;
        status_.batteryVoltage = 0;
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Received Charging Issue state %d from CC1352", static_cast<int>(indication));
        break;
    case POWER_INDICATION_NO_BATTERY:
        // secondBatteryFailure is not cleared here, so a fault seen before the battery went away
        // still counts and raises no second event.
        status_.batteryPresent = 0;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Power Mgr working without battery");
        break;
    case POWER_INDICATION_CHARGING:
        status_.batteryPresent = 1;
        status_.secondBatteryFailure = 0;
        status_.charging = 1;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Power Mgr recevied update battery charging");
        break;
    case POWER_INDICATION_BATTERY_PRESENT:
        status_.batteryPresent = 1;
        status_.secondBatteryFailure = 0;
        status_.charging = 0;
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Power status unknown can not report");
        return;
    }
    storeStatus();
    // One event per failure. Fault, fault, battery present, fault sends on the first and the last:
    // the present indication clears the failure and with it ituSent_.
    if (status_.secondBatteryFailure != 0 && !ituSent_) {
        TechnicalInfoEntry entry{};
        FillTechnicalInfo(shm_, &entry, 0);
        MESSENGER_SendITUEvent(&entry, 1, supplyd::kSession);
        ituSent_ = true;
    } else if (status_.secondBatteryFailure == 0) {
        ituSent_ = false;
    }
}

void PowerManagerXEL::updateBatteryStatus()
{
    // Work on a copy of the whole row, so the columns not set below are written back with their
    // present values.
    deviceStatus_s row = shm_->Devices[0].status;
    row._batteryLevel = static_cast<uint8_t>(percentage());
    // The byte after the battery level in the panel's row takes the chip's
    // second byte.
    row._temperature = static_cast<int8_t>(status_.supplyd_2);
    row._lowBat = status_.lowBattery;
    // Kept as the exact opposite of _lowBat, so one of the two is set in every update.
    row._lowBatRestored = status_.lowBattery ? 0 : 1;
    vtldb_updateDeviceStatus(0, row);
}

void PowerManagerXEL::setACState()
{
    const uint8_t off = status_.mainsPresent != 0 ? 0 : 1;
    vtlmqttc_messagePublish("Process/LED_MANAGER_TOPIC", 1, supplyd::kSenderLedManager, kLedManagerAcState,
                            TOPIC_LED_MANAGER_TOPIC, &off);
}

// ---- Zep --------------------------------------------------------------------------

PowerManagerZEP::PowerManagerZEP()
    : timer_(std::make_unique<CTimer<PowerManagerZEP>>(this)), lastAcState_(status_.mainsPresent),
      mirel_(std::make_unique<MirelHandler>(*this))
{
    // The timer fires once per start; setACState() starts it again for the next outage.
    timer_->SetTimerType(SINGLE_SHOT);
}

PowerManagerZEP::~PowerManagerZEP()
{
    // The timer calls back into this object, so it has to be stopped and destroyed before the
    // members it uses go away.
    timer_->Stop();
    timer_.reset();
    mirel_.reset();
}

// For every topic the handlers see at most one byte. Unlike Xel it does not take the second byte
// into the status, and an empty record is passed on with length 0 instead of being refused.
bool PowerManagerZEP::extractPayload(const program::Received &message, uint32_t &length, const uint8_t *&payload)
{
    payload = message.record.data;
    length = message.record.length > 0 ? 1 : 0;
    return true;
}

// Acts on changes of mains. The first report after the start passes even if it equals
// lastAcState_, so the LEDs, the mode and the Mirel side are set up once from the actual state.
void PowerManagerZEP::setACState()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const uint8_t ac = status_.mainsPresent;
    if (!firstAcReport_ && ac == lastAcState_) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Received AC status same as before: %d", ac);
        return;
    }
    const bool mirelRunning = isMirelInstalled() && isMirelStarted();
    if (ac != 0) {
        // Mains is back before the delay ran out, so the pending bad beep and LED change must not
        // follow.
        timer_->Stop();
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Recevied AC Connected - Sound Good Beep & Turn on Leds workMode = %d",
                   shm_->controlPanelStatus.workModeLowPowerMode);
        if (mirelRunning) {
            vtlmqttc_messagePublish("Process/POWER_MANAGER_MIREL_TOPIC", 0, "PWRMGR", MIREL_MQTT_COMMAND_AC_RESTORED,
                                    TOPIC_POWER_MANAGER_MIREL_TOPIC, nullptr);
        } else if ((firstAcReport_ && shm_->controlPanelStatus.workModeLowPowerMode == 0) || status_.deadBattery != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       "AC available but the battery is dead - entering LPM until battery critical");
            setState(E_POWER_SAVE_MODE_LOW_POWER);
        }
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Handling AC fault state in ZEP power manager:");
        if (mirelRunning) {
            vtlmqttc_messagePublish("Process/POWER_MANAGER_MIREL_TOPIC", 0, "PWRMGR", MIREL_MQTT_COMMAND_AC_REMOVED,
                                    TOPIC_POWER_MANAGER_MIREL_TOPIC, nullptr);
        }
        // The setting decides when the local LEDs and beep follow the outage. Immediate and No
        // behave alike here, and an unknown value is logged without any indication.
        switch (shm_->power.power_v220FailureMessageEnabled) {
        case supplyd::kReportDelay:
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "AC fault configured to: Yes with delay");
            timer_->Start(kIndicationDelayMs);
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Recevied AC fault set timer to turn of Leds for %d seconds",
                       static_cast<int>(kIndicationDelayMs / 1000));
            break;
        case supplyd::kReportImmediate:
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "AC fault configured to: Immediate");
            setBadBeepACFaultLed(true);
            break;
        case supplyd::kReportNo:
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "AC fault configured to: No");
            setBadBeepACFaultLed(true);
            break;
        default:
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Incorrect power fault report type");
            break;
        }
    }
    firstAcReport_ = false;
    lastAcState_ = ac;
}

// Shows the outage on the LEDs and sounds the beep. Callers that have already decided pass true;
// the timer passes false, which adds the check of the outage's age.
void PowerManagerZEP::setBadBeepACFaultLed(bool immediate)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Whole seconds are compared: 10.9 seconds gives 10, which is below 11, and nothing is shown;
    // 11.0 passes. A timer left from an earlier outage therefore cannot signal a newer, shorter
    // one.
    if (!immediate && (supplyd::nowNs() - acOutageNs_) / 1000000000LL < kIndicationDelayMs / 1000) {
        return;
    }
    indication(FRONTD_INDICATION_MAIN_POWER_OFF);
    // In low power mode the LEDs still change, but no beep is sounded.
    if (state() != E_POWER_SAVE_MODE_LOW_POWER) {
        indication(FRONTD_INDICATION_BAD_BEEP);
    }
    indication(FRONTD_INDICATION_POWER_SAVE_LED_ON);
}

// Counterpart for the return of mains. The caller passes the earlier state because the current one
// may already have changed; coming from low power mode, the beep is left out.
void PowerManagerZEP::setGoodBeepACRestoreLed(uint32_t previous)
{
    indication(FRONTD_INDICATION_MAIN_POWER_ON);
    if (previous != E_POWER_SAVE_MODE_LOW_POWER) {
        indication(FRONTD_INDICATION_GOOD_BEEP);
    }
    indication(FRONTD_INDICATION_POWER_SAVE_LED_OFF);
    indication(FRONTD_INDICATION_OPERATIONAL_LED_ON);
    const uint8_t mcu[6] = {6, 3, 0, 0, 0, 0};
    vtlmqttc_messagePublish("Process/MDL", sizeof mcu, "PWRMGR", 0, TOPIC_MDL, mcu);
}

void PowerManagerZEP::OnTimeOut(void *)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Leds & Sound timer ended. Switch Off leds & Sound bad beep");
    setBadBeepACFaultLed(false);
}

// Shows the outage without waiting for the delay. The timer is stopped first, otherwise it would
// beep a second time for the same outage. With mains present the request has no effect.
void PowerManagerZEP::enforcePowerSaveMode()
{
    if (shm_->noDBParameters._powerManagerStatus.mainsPresent != 0) {
        return;
    }
    timer_->Stop();
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Recevied Force power save mode - Sound Bad Beep & Turn off Led");
    setBadBeepACFaultLed(true);
}

void PowerManagerZEP::handleShutdownRequest()
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Dead Battery, Perform Graceful Shutdown...");
    vtlmqttc_messagePublish("Process/RF_MANAGER", 0, "PWRMGR", RADIOD_MQTT_API_CMD_TYPE_SET_SHUTDOWN, TOPIC_RF_MANAGER,
                            nullptr);
}

void PowerManagerZEP::handleSecurityEvent(const program::Received &message)
{
    mirel_->handleSecurityEvent(message);
}
void PowerManagerZEP::handleMirelCommands(const program::Received &message)
{
    mirel_->handleMirelCommands(message);
}

void PowerManagerZEP::handleBroadcastMessages(const program::Received &message)
{
    if (message.record.command == 4) {
        mirel_->initialize();
    }
}

// Adds the low battery indication and the removal flag around the Xel handling, which still does
// the storing. Mains and unknown indications fall through to it unchanged.
void PowerManagerZEP::reportPowerState(PowerIndication indication)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PowerManagerZEP::reportPowerState");
    switch (indication) {
    case POWER_INDICATION_CHARGER_FAULT:
    case POWER_INDICATION_NO_BATTERY:
    case POWER_INDICATION_BAD_BATTERY:
        // Returning here also skips the Xel part, so the fault is neither stored nor raised as an
        // ITU event.
        if (shm_->controlPanelStatus.workModeLowPowerMode != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "No Battery but configured to work in regular mode - not entering PSM");
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "send CPUI_LOW_BATTERY_CONDITION_ON_STATE");
        if (!isMirelInstalled() && state() != E_POWER_SAVE_MODE_LOW_POWER) {
            // The parameter hides the member function of the same name, so this-> is required.
            this->indication(FRONTD_INDICATION_LOW_BATTERY_ON);
        }
        batteryRemoved_ = true;
        break;
    case POWER_INDICATION_CHARGING:
    case POWER_INDICATION_BATTERY_PRESENT:
        if (batteryRemoved_) {
            notifyBatteryRemovedStateOff();
        }
        break;
    default:
        break;
    }
    PowerManagerXEL::reportPowerState(indication);
}

void PowerManagerZEP::notifyBatteryRemovedStateOff()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "send CPUI_LOW_BATTERY_CONDITION_OFF_STATE");
    indication(FRONTD_INDICATION_LOW_BATTERY_OFF);
    // Clearing the flag keeps the off indication to one per removal, however many battery
    // indications follow.
    batteryRemoved_ = false;
}

// Compares the stored charge with the new one, so call it after reloadStatus() and before
// batteryVoltage is overwritten. Stored 15 and new 40 crosses 19 and switches the mode off; 15 to
// 18 does not, nor does 25 to 40.
void PowerManagerZEP::exitLowPowerIfWaiting(uint32_t value)
{
    if (state() == E_POWER_SAVE_MODE_LOW_POWER && status_.batteryVoltage <= kCriticalPercent &&
        value > kCriticalPercent) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "CP was waiting for the battery to be CRITICAL_LEVEL_VOLTAGE level - Exiting PSM.");
        setState(E_POWER_SAVE_MODE_OFF);
    }
}

void PowerManagerZEP::zepVoltage(uint32_t value)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    reloadStatus();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Battery Indication: Voltage percentage: %u", value);
    exitLowPowerIfWaiting(value);
    // Must follow the check above, since it replaces the stored charge that the check compares.
    PowerManagerXEL::handleBatteryIndicationVoltage(value, 1);
}

void PowerManagerZEP::handleBatteryIndicationVoltage(uint32_t value, uint32_t)
{
    // Only the low byte counts as the percentage: 0x137 becomes 0x37, which is 55.
    zepVoltage(value & 0xFFu);
}

void PowerManagerZEP::handleBatteryIndicationLow(uint8_t)
{
    if (shm_->controlPanelStatus.workModeLowPowerMode != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "Low battery indication received while simulating existing battery - ignoring");
        return;
    }
    // The argument is ignored and 40 stands in as the charge. It takes the voltage path, so it
    // clears the dead and low flags; on Zep lowBattery is raised by the extreme low indication
    // instead.
    zepVoltage(40);
    // A level indication shows that a battery is there again, so a pending removal ends here.
    if (batteryRemoved_) {
        notifyBatteryRemovedStateOff();
    }
}

void PowerManagerZEP::handleBatteryIndicationDead(uint8_t)
{
    if (shm_->controlPanelStatus.workModeLowPowerMode != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "Dead battery indication received while simulating existing battery - ignoring");
        return;
    }
    // Stores 1 as the charge. That is below the critical level, so a later reading above 19 can
    // end low power mode.
    PowerManagerXEL::handleBatteryIndicationDead(1);
    if (batteryRemoved_) {
        notifyBatteryRemovedStateOff();
    }
}

void PowerManagerZEP::handleBatteryIndicationExtremeLow(uint8_t)
{
    if (shm_->controlPanelStatus.workModeLowPowerMode != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "Extreme Low battery indication received while simulating existing battery - ignoring");
        return;
    }
    // Held across both steps, so the stored charge cannot change between the check and the update.
    // The Xel handler is passed 20, sets lowBattery and closes a dead condition. After a dead
    // indication, the stored 1 and the new 20 also end low power mode.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    reloadStatus();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Battery Indication: Voltage percentage: %u", kExtremeLowPercent);
    exitLowPowerIfWaiting(kExtremeLowPercent); // above the critical level: only the stored value decides
    PowerManagerXEL::handleBatteryIndicationLow(kExtremeLowPercent);
    if (batteryRemoved_) {
        notifyBatteryRemovedStateOff();
    }
}

void PowerManagerZEP::handleBatteryIndicationGood(uint8_t)
{
    // A fixed 70 stands for good. Unlike low, dead and extreme low, this one and fully charged are
    // accepted whatever workModeLowPowerMode says.
    zepVoltage(70);
    if (batteryRemoved_) {
        notifyBatteryRemovedStateOff();
    }
}

void PowerManagerZEP::handleBatteryIndicationFullyCharged(uint8_t)
{
    // Fully charged is recorded as 99 and, like good, closes open dead and low conditions through
    // the voltage path.
    zepVoltage(99);
    if (batteryRemoved_) {
        notifyBatteryRemovedStateOff();
    }
}
