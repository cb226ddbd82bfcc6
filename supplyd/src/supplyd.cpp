// The base power manager: start-up, dispatch, power states, the mains (TAC)
// reports with their delay, and the battery reports.
#include "supplyd.h"

#include "board_seams.h"
#include "cloudlinkd_vtl.h"
#include "common_vtl.h"
#include "db_PanelStatus.h"
#include "frontd_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "pcd_api.h"
#include "program_commands.h"
#include "security_vtl.h"
#include "shmem_devices.h"
#include "shmem_panelSettings.h"
#include "vtllog.h"
#include "vtlmqttc.h"
#include "vtlutils_mcu.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <stdexcept>
#include <string>

namespace supplyd {

// Wall-clock time as nanoseconds since the epoch, the unit of acOutageNs_, acRestoreNs_ and
// kValidClockNs. The seconds are widened to 64 bits before the multiplication, because a 32-bit
// product would overflow after about two seconds.
int64_t nowNs()
{
    struct timespec ts {};
    board_clockRealtime(&ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Tells a synchronised clock from one still near its power-on value. Timestamps below
// kValidClockNs are not written to the database, and the outage arithmetic does not use them.
bool isValidClock(int64_t ns)
{
    return ns >= kValidClockNs;
}

// Formats a timestamp for the log in UTC, whole seconds only; 0 gives "01-01-1970 00:00:00".
// gmtime_r fills a local struct, so the broker thread and the timer thread can both call this at
// once.
std::string clockText(int64_t ns)
{
    const time_t seconds = static_cast<time_t>(ns / 1000000000LL);
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%d-%m-%Y %H:%M:%S", &utc);
    return text;
}

} // namespace supplyd

using namespace supplyd;

char MOD_NAME[MOD_NAME_SIZE] = "PWRMGR";

namespace {

constexpr const char *kModule = "PWRMGR";
constexpr uint32_t kLargestRecord = 256; // the microcontroller link's records are a few bytes

// The manager that receives broker records. It does not own the object: it points into gOwned
// after startInstance(), or at whatever setInstance() was given, and the destructor clears it.
PowerManager *gManager = nullptr;
std::unique_ptr<PowerManager> gOwned;

// The manager and the payload of the message being dispatched (the tables'
// handlers take only the message).
thread_local PowerManager *tManager = nullptr;
// Points into the record being dispatched, not at a copy, so it is valid only until
// handleMessage() returns. A handler must not keep it for later work.
thread_local const uint8_t *tPayload = nullptr;
thread_local uint32_t tLength = 0;

// Sends one message and logs a failure without retrying. The bool lets a caller stop a sequence;
// most callers here ignore it.
bool publish(const char *topic, uint32_t topicId, uint16_t command, const char *sender, const void *data,
             uint32_t length)
{
    const int rc = vtlmqttc_messagePublish(topic, length, sender, command, topicId, data);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "MQTT message publish failed with code: %d", rc);
    }
    return rc == 0;
}

// Reads the payload as a little-endian 16-bit value: bytes 0x10 0x0E give 0x0E10, which is 3600. A
// single byte is returned as it is and an empty payload gives 0, so the voltage handler has a
// value to log when it refuses the length.
uint16_t payloadU16()
{
    if (tLength >= 2) {
        return static_cast<uint16_t>(tPayload[0] | (tPayload[1] << 8));
    }
    return tLength == 1 ? tPayload[0] : 0;
}

// Handlers that take one byte log their own wrong length.
bool oneByte(const char *what)
{
    if (tLength != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s Wrong payload length = %d, user_payload = %d", what,
                   static_cast<int>(tLength), tLength > 0 ? tPayload[0] : 0);
        return false;
    }
    return true;
}

// ---- "Process/POWER_MANAGER" -----------------------------------------------

void onAcState(const program::Received &)
{
    if (!oneByte("E_POWER_INDICATION_AC_STATE")) {
        return;
    }
    // Only the value 1 means mains present; any other byte is taken as an outage. The state change
    // goes first, so reportPowerState() sees the updated status.
    tManager->handleAcStateChange(tPayload[0] == 1);
    tManager->reportPowerState(POWER_INDICATION_AC_STATE);
}
void onPsmEntered(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "NXP Entered Power Save Mode");
}
void onPsmExited(const program::Received &)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "NXP Exited from Power Save Mode");
}
// Shared by the rows that need no payload: the command number itself is the indication passed on.
void onPowerIndication(const program::Received &m)
{
    tManager->reportPowerState(m.record.command);
}
void onEnforce(const program::Received &)
{
    tManager->enforcePowerSaveMode();
}
void onShutdown(const program::Received &)
{
    tManager->handleShutdownRequest();
}
// Gives known but unused commands a row of their own, so that they do not reach onUnknown and fill
// the log with warnings.
void onIgnored(const program::Received &) {}
void onBsmConfiguration(const program::Received &)
{
    tManager->requestSetConfigurationBSM();
}
void onSafety(const program::Received &)
{
    tManager->handleSafetyEvent(tPayload, tLength);
}
void onWorkLowPower(const program::Received &)
{
    // The payload can be empty, since a bare six-byte frame is accepted, so the length is checked
    // before the first byte is read. Any non-zero byte enables the mode.
    if (tLength < 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Work in low-power mode without its byte");
        return;
    }
    tManager->requestWorkLowPowerMode(tPayload[0] != 0);
}

void onUnknown(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unknown command type: %d", static_cast<int>(m.record.command));
}
void onTooLong(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Record of %u bytes for command %d sent by %s is refused",
               static_cast<unsigned>(m.record.length), static_cast<int>(m.record.command), m.record.sender);
}

// The rows allow any length from 0 to kLargestRecord, so the table does not check payload sizes.
// Each handler that reads tPayload must check tLength itself or pass it on to a method that does.
const program::CommandRow kPowerRows[] = {
    {POWER_INDICATION_AC_STATE, 0, kLargestRecord, onAcState},
    {POWER_INDICATION_NXP_PSM_ENTERED, 0, kLargestRecord, onPsmEntered},
    {POWER_INDICATION_NXP_PSM_EXITED, 0, kLargestRecord, onPsmExited},
    {POWER_INDICATION_CHARGER_FAULT, 0, kLargestRecord, onPowerIndication},
    {POWER_INDICATION_NO_BATTERY, 0, kLargestRecord, onPowerIndication},
    {POWER_INDICATION_BAD_BATTERY, 0, kLargestRecord, onPowerIndication},
    {POWER_INDICATION_CHARGING, 0, kLargestRecord, onPowerIndication},
    {POWER_INDICATION_BATTERY_PRESENT, 0, kLargestRecord, onPowerIndication},
    {POWER_INDICATION_ENFORCE_PSM, 0, kLargestRecord, onEnforce},
    {POWER_INDICATION_SHUTDOWN_REQUEST, 0, kLargestRecord, onShutdown},
    {POWER_INDICATION_IGNORED_21, 0, kLargestRecord, onIgnored},
    {POWER_MANAGER_CMD_BEFORE_REBOOT, 0, kLargestRecord, onIgnored},
    {POWER_INDICATION_BSM_CONFIGURATION, 0, kLargestRecord, onBsmConfiguration},
    {POWER_INDICATION_SAFETY_EVENT, 0, kLargestRecord, onSafety},
    {POWER_INDICATION_WORK_LOW_POWER, 0, kLargestRecord, onWorkLowPower},
};

// ---- "Process/BATT_MANAGER" ------------------------------------------------

void onVoltage(const program::Received &)
{
    // The real length goes along with the value, because the manager accepts exactly two bytes and
    // payloadU16() alone cannot show that the payload was shorter or longer.
    tManager->handleBatteryIndicationVoltage(payloadU16(), tLength);
    tManager->updateBatteryStatus();
}
void onLow(const program::Received &)
{
    if (oneByte("E_BATTERY_INDICATION_LOW_STATE")) {
        tManager->handleBatteryIndicationLow(tPayload[0]);
        tManager->updateBatteryStatus();
    }
}
void onDead(const program::Received &)
{
    if (oneByte("E_BATTERY_INDICATION_DEAD_STATE")) {
        tManager->handleBatteryIndicationDead(tPayload[0]);
        tManager->updateBatteryStatus();
    }
}
// Presence and charging are not part of the device row that updateBatteryStatus() writes, so this
// handler and onCharger leave that row alone.
void onExist(const program::Received &)
{
    if (oneByte("E_BATTERY_INDICATION_EXIST_STATE")) {
        tManager->handleBatteryIndicationExist(tPayload[0]);
    }
}
void onCharger(const program::Received &)
{
    if (oneByte("E_BATTERY_INDICATION_CHARGER_STATE")) {
        tManager->handleBatteryIndicationCharger(tPayload[0]);
    }
}
void onAll(const program::Received &)
{
    // The six bytes are voltage (two), low, dead, present and charging.
    // handleBatteryIndicationAll() indexes all of them without looking at the length, so this
    // check is what keeps it inside the payload.
    if (tLength != 6) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "E_BATTERY_INDICATION_ALL_PARAMS Wrong payload length = %d",
                   static_cast<int>(tLength));
        return;
    }
    tManager->handleBatteryIndicationAll(tPayload, tLength);
}
// Turns a one-byte manager method into a plain function for the table. The method is a template
// argument because a table entry has no room for a bound object or method pointer. Unlike
// oneByte(), it accepts longer payloads and uses only the first byte.
template <void (PowerManager::*Handler)(uint8_t)> void onByte(const program::Received &m)
{
    if (tLength < 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Battery indication %d without its byte", static_cast<int>(m.record.command));
        return;
    }
    (tManager->*Handler)(tPayload[0]);
    tManager->updateBatteryStatus();
}

const program::CommandRow kBatteryRows[] = {
    {E_BATTERY_INDICATION_VOLTAGE_VALUE, 0, kLargestRecord, onVoltage},
    {E_BATTERY_INDICATION_LOW_STATE, 0, kLargestRecord, onLow},
    {E_BATTERY_INDICATION_DEAD_STATE, 0, kLargestRecord, onDead},
    {E_BATTERY_INDICATION_EXIST_STATE, 0, kLargestRecord, onExist},
    {E_BATTERY_INDICATION_CHARGER_STATE, 0, kLargestRecord, onCharger},
    {E_BATTERY_INDICATION_ALL_PARAMS, 0, kLargestRecord, onAll},
    {E_BATTERY_INDICATION_EXTREME_LOW, 0, kLargestRecord, onByte<&PowerManager::handleBatteryIndicationExtremeLow>},
    {E_BATTERY_INDICATION_GOOD, 0, kLargestRecord, onByte<&PowerManager::handleBatteryIndicationGood>},
    {E_BATTERY_INDICATION_FULLY_CHARGED, 0, kLargestRecord, onByte<&PowerManager::handleBatteryIndicationFullyCharged>},
    {21, 0, kLargestRecord, onIgnored},
    {22, 0, kLargestRecord, onIgnored},
    {23, 0, kLargestRecord, onIgnored},
    {24, 0, kLargestRecord, onIgnored},
    {25, 0, kLargestRecord, onIgnored},
    {26, 0, kLargestRecord, onIgnored},
};

} // namespace

// A const object at namespace scope is private to its source file by default; extern gives the two
// tables external linkage so that other sources can refer to them.
extern const program::CommandTable kPowerTable =
    program::commandTable("Process/POWER_MANAGER", kPowerRows, onUnknown, onTooLong);
extern const program::CommandTable kBatteryTable =
    program::commandTable("Process/BATT_MANAGER", kBatteryRows, onUnknown, onTooLong);

// ---- instance ------------------------------------------------------------------

std::unique_ptr<PowerManager> PowerManager::create(unsigned edition)
{
    switch (edition) {
    case PRODUCT_CODENAME_HAX:
        return std::make_unique<PowerManagerHax>();
    case PRODUCT_CODENAME_XEL:
        return std::make_unique<PowerManagerXEL>();
    case PRODUCT_CODENAME_ZEP:
        return std::make_unique<PowerManagerZEP>();
    default:
        return std::unique_ptr<PowerManager>(new PowerManager());
    }
}

PowerManager &PowerManager::startInstance()
{
    // The new manager is complete before the old one is released, so a throwing constructor leaves
    // the current instance in place. On a second call the old manager's destructor clears
    // gManager, which is why gManager is set only after this assignment.
    gOwned = create(getProductCodename());
    gManager = gOwned.get();
    return *gManager;
}

// Throws instead of returning null, so callers need no check but must not call it before
// startInstance() or setInstance().
PowerManager &PowerManager::getMng()
{
    if (gManager == nullptr) {
        throw std::logic_error("no power manager");
    }
    return *gManager;
}

// Installs a manager without taking ownership: the caller keeps the object alive and destroys it.
// Passing null is allowed, and records that arrive afterwards are logged and dropped.
void PowerManager::setInstance(PowerManager *manager)
{
    gManager = manager;
}

PowerManager::PowerManager()
{
    shm_ = vtldb_getSharedMemory();
    if (shm_ == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Cannot get shared memory handle, exiting...");
        throw std::runtime_error("no shared memory");
    }
    // The reported flags are rebuilt from shared memory so that a restart of the process neither
    // repeats a report nor loses its counterpart. If supplyd restarts during an outage that was
    // already reported, faultReported_ is true and the restore is still sent when mains returns.
    faultReported_ = shm_->controlPanelStatus.power_cp_powerState == E_POWER_SAVE_MODE_ON_REPORTED;
    lowReported_ = shm_->controlPanelStatus.power_cp_lowBattery != 0;
    deadReported_ = shm_->controlPanelStatus.power_cp_deadBattery != 0;
    status_ = shm_->noDBParameters._powerManagerStatus;
    // The HAX product keeps its low-battery flag in a separate status field, so the saved value
    // has to be put back into the field that edition uses.
    if (getProductCodename() == PRODUCT_CODENAME_HAX) {
        status_.lowBatteryHax = shm_->controlPanelStatus.power_cp_lowBattery;
    } else {
        status_.lowBattery = shm_->controlPanelStatus.power_cp_lowBattery;
    }
    storeStatus();
    // The field names mislead here: system_clock_ac_connected holds the moment mains was lost.
    // handleAcStateChange() writes it through vtldb_updateACConnectedSystemClock() in its
    // disconnect branch.
    acOutageNs_ = shm_->controlPanelStatus.system_clock_ac_connected;
    acRestoreNs_ = shm_->controlPanelStatus.system_clock_ac_restored;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "ACOutageSystemClock: %s, ACRestoreSystemClock: %s",
               clockText(acOutageNs_).c_str(), clockText(acRestoreNs_).c_str());
}

PowerManager::~PowerManager()
{
    // Clears the pointer only if it still refers to this object, so destroying an old manager
    // cannot detach a newer one that has already been installed.
    if (gManager == this) {
        gManager = nullptr;
    }
}

int PowerManager::startFrame(int argc, char **argv)
{
    program::StartUp startUp;
    startUp.brokerCallback = program::brokerCallback<PowerManager::mqttMessageArrived>;
    startUp.sharedRecord = true;
    const int rc = program::start(argc, argv, startUp, MOD_NAME);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "%s Initialization problem - Exit: [%s(%d)]", MOD_NAME,
                   vtl_getErrorString(static_cast<uint32_t>(rc)), rc);
        return rc;
    }
    return 0;
}

// Subscribes to the topics one by one and announces readiness only when all of them succeeded. The
// first failure ends the sequence and its code is returned, which makes main() exit with 1.
int PowerManager::subscribeAndReady()
{
    for (uint32_t topic : {TOPIC_BATT_MANAGER, TOPIC_POWER_MANAGER, TOPIC_MULTICAST_SECURITY_UPDATE_STATE, TOPIC_ALL,
                           TOPIC_POWER_MANAGER_MIREL_TOPIC}) {
        const int sub = program::subscribe({topic});
        if (sub != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Can't subscribe on constant %s topic :(%d) %s", vtl_getTopicName(topic),
                       sub, vtl_getErrorString(static_cast<uint32_t>(sub)));
            return sub;
        }
    }
    return program::ready();
}

// Never returns; main() gives it a detached thread. It is the only clock behind the delayed mains
// reports and the only place where stored reports are sent later.
void PowerManager::run()
{
    for (;;) {
        board_sleepMs(5000);
        // The argument must match the sleep above, 5000 ms and 5 s, because the countdown
        // subtracts it and does not measure time. The time spent in the check itself is not
        // counted, so a delay can run slightly long.
        checkTimerNotifyAcChange(5);
    }
}

// ---- dispatch -------------------------------------------------------------------

void PowerManager::mqttMessageArrived(const program::Received &message)
{
    if (gManager != nullptr) {
        gManager->handleMessage(message);
        return;
    }
    // The frame hands records over once the manager is made; this is a
    // record of a manager already gone.
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No power manager for the record on %s (command %u, sender %s): dropped",
               message.topic, static_cast<unsigned>(message.record.command), message.record.sender);
}

// Routes a record by topic. Only the power and battery topics carry the microcontroller link's
// frame, so only they are unpacked and sent through the tables; the other topics pass the whole
// message to one method each.
void PowerManager::handleMessage(const program::Received &message)
{
    const uint32_t topic = message.record.topicId;
    if (topic == TOPIC_POWER_MANAGER || topic == TOPIC_BATT_MANAGER) {
        uint32_t length = 0;
        const uint8_t *payload = nullptr;
        if (!extractPayload(message, length, payload)) {
            return;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_TRACE, "Payload extracted length = %d, user payload data = %d ",
                   static_cast<int>(length), length > 0 ? payload[0] : 0);
        // Held for the whole dispatch, so the timer thread cannot change the pending flags halfway
        // through a handler. The mutex is recursive because handlers reach methods such as
        // setState() and sendTAC() that lock it again.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        tManager = this;
        tPayload = payload;
        tLength = length;
        program::dispatch(topic == TOPIC_POWER_MANAGER ? kPowerTable : kBatteryTable, message);
        tManager = nullptr;
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    switch (topic) {
    case TOPIC_MULTICAST_SECURITY_UPDATE_STATE:
        if (message.record.command == 1) {
            handleSecurityEvent(message);
        }
        break;
    case TOPIC_ALL:
        handleBroadcastMessages(message);
        break;
    case TOPIC_POWER_MANAGER_MIREL_TOPIC:
        handleMirelCommands(message);
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unknown topic");
        break;
    }
}

// Yields a view into the record, not a copy. A record of 8 bytes gives a payload of 2, and one of
// exactly 6 bytes is valid with length 0, so callers must check the length before they read
// through the pointer.
bool PowerManager::extractPayload(const program::Received &message, uint32_t &length, const uint8_t *&payload)
{
    // The microcontroller link's frame: five bytes before the payload, one
    // after it.
    if (message.record.length < 6) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Record of %u bytes for command %d sent by %s is shorter than its frame",
                   static_cast<unsigned>(message.record.length), static_cast<int>(message.record.command),
                   message.record.sender);
        return false;
    }
    payload = message.record.data + 5;
    length = message.record.length - 6;
    return true;
}

// ---- power state ----------------------------------------------------------------

uint32_t PowerManager::state() const
{
    return shm_->controlPanelStatus.power_cp_powerState;
}

bool PowerManager::isMirelInstalled() const
{
    return shm_->controlPanelMirelParams.panelinstalledasmirel != 0;
}
bool PowerManager::isMirelStarted() const
{
    return shm_->controlPanelMirelParams.MirelStarted != 0;
}

// Moves to a new power state with its side effects: Wi-Fi restart, back-end notice, LEDs and
// beeps, system event and multicast. Returns 1 if the transition ran and 0 if the panel was
// already there.
uint32_t PowerManager::setState(uint32_t newState)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "newState  = %d", static_cast<int>(newState));
    const uint32_t current = state();
    // A state and its REPORTED form count as the same here. If the state is already ON_REPORTED, a
    // repeated ON must not take it back to ON, or the same outage would be reported twice. A Mirel
    // request is let through even when repeated.
    if ((newState == E_POWER_SAVE_MODE_OFF && current == E_POWER_SAVE_MODE_OFF_REPORTED) ||
        (newState == E_POWER_SAVE_MODE_ON && current == E_POWER_SAVE_MODE_ON_REPORTED) ||
        (newState == current && newState != E_POWER_MIREL_MODE_ON)) {
        return 0;
    }
    // The Mirel mode is a request only and is never stored: it becomes OFF, and isMirelInstalled()
    // below then chooses the matching indications.
    if (newState == E_POWER_MIREL_MODE_ON) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Setting Power Save Mode to E_POWER_SAVE_MODE_OFF");
        newState = E_POWER_SAVE_MODE_OFF;
    }
    vtldb_updatePowerSavingModeActive(newState);
    if (newState == E_POWER_SAVE_MODE_OFF) {
        if (isMirelInstalled()) {
            setAcRestoredMode4Mirel();
        } else {
            setAcRestoredMode(current);
        }
    } else if (newState == E_POWER_SAVE_MODE_ON || newState == E_POWER_SAVE_MODE_LOW_POWER) {
        setAcFaultMode();
    }
    // The event and the multicast come after the database update because publishStateChange()
    // reads the state back through state() instead of taking newState.
    writeSystemEvent(newState);
    publishStateChange();
    return 1;
}

// The reported and unreported forms share one text, since whether the server knows about an outage
// does not change the power state. A value outside the switch keeps the BATTERY_MODE_DISABLED text
// set at the top.
void PowerManager::writeSystemEvent(uint32_t s)
{
    const char *text = "PowerState:=E_POWER_STATE_BATTERY_MODE_DISABLED";
    switch (s) {
    case E_POWER_SAVE_MODE_OFF:
    case E_POWER_SAVE_MODE_OFF_REPORTED:
        text = "PowerState:=E_POWER_STATE_NORMAL";
        break;
    case E_POWER_SAVE_MODE_ON:
    case E_POWER_SAVE_MODE_ON_REPORTED:
        text = "PowerState:=E_POWER_STATE_LOW";
        break;
    case E_POWER_SAVE_MODE_BATTERY_MODE_ON:
        text = "PowerState:=E_POWER_STATE_BATTERY_MODE_ON";
        break;
    case E_POWER_SAVE_MODE_LOW_POWER:
        text = "PowerState:=E_POWER_SAVE_MODE_LOW_POWER";
        break;
    default:
        break;
    }
    limited_log_system_event(kPowerStateLimitId, kPowerStateCategory, text);
}

void PowerManager::publishStateChange()
{
    const uint32_t value = state();
    publish("Multicast/POWER_MULTICAST_TOPIC", TOPIC_MULTICAST_POWER_MULTICAST_TOPIC, POWER_MULTICAST_STATE_CMD,
            kModule, &value, sizeof value);
}

namespace {

// The Wi-Fi manager restarts (it follows the power state on its own).
bool restartWifi(const char *failure)
{
    static const char kRestart[] = "restart_cmd";
    const int rc = vtlmqttc_messagePublish("Process/WIFI_MANAGER_TOPIC", sizeof kRestart, "", 1,
                                           TOPIC_WIFI_MANAGER_TOPIC, kRestart);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, failure, rc);
    }
    return rc == 0;
}

// The back-end link's power command: "0" on battery, "1" on mains.
bool notifyCloudLink(const char *state)
{
    // The length of 2 is the digit and its terminating zero, so the argument must be a
    // one-character string.
    const int rc = vtlmqttc_messagePublish("Process/MQTTCOM_TOPIC", 2, kSenderCloudlink,
                                           MQTT_CMD_POWER_OUTAGE_AND_RESTORATION, TOPIC_MQTTCOM_TOPIC, state);
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "failed to notify MQTTCOM %d\n", rc);
    }
    return rc == 0;
}

} // namespace

void PowerManager::setAcFaultMode()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Turning OFF WiFi going to PSM");
    // The steps form a chain: if the Wi-Fi restart cannot be published, the back-end is not told,
    // and if either fails there is no LED change and no beep. The power state has already been
    // stored by then and is not rolled back.
    if (restartWifi("failed to disable wifi %d\n") && notifyCloudLink("0")) {
        setBadBeepACFaultLed(false);
    }
}

void PowerManager::setAcRestoredMode(uint32_t previous)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Turning ON WiFi on return from PSM");
    // The same chain as for an outage, with "1" for mains. The state before the change is handed
    // on for the LED step; the base version does not use it.
    if (restartWifi("failed to enable wifi %d\n") && notifyCloudLink("1")) {
        setGoodBeepACRestoreLed(previous);
    }
}

// A Mirel panel still shows main power as off and tells the back-end "0" when mains returns, and
// its Wi-Fi is not restarted. The steps are independent here: one failed publish does not stop the
// next.
void PowerManager::setAcRestoredMode4Mirel()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Panel installed as Mirel, not turning ON WiFi on return from PSM");
    indication(FRONTD_INDICATION_MAIN_POWER_OFF);
    indication(FRONTD_INDICATION_POWER_SAVE_LED_ON);
    indication(FRONTD_INDICATION_GOOD_BEEP);
    notifyCloudLink("0");
}

// The value goes out as its two bytes in the machine's own byte order, so the receiver has to read
// it as a 16-bit integer of the same layout.
void PowerManager::indication(uint16_t value)
{
    publish("Process/FRONTD_TOPIC", TOPIC_FRONTD_TOPIC, FRONTD_INDICATION, kModule, &value, sizeof value);
}

void PowerManager::setBadBeepACFaultLed(bool)
{
    indication(FRONTD_INDICATION_MAIN_POWER_OFF);
    indication(FRONTD_INDICATION_BAD_BEEP);
}

void PowerManager::setGoodBeepACRestoreLed(uint32_t)
{
    indication(FRONTD_INDICATION_MAIN_POWER_ON);
    indication(FRONTD_INDICATION_GOOD_BEEP);
}

// Builds the same frame that extractPayload() takes apart: five bytes before the payload, the
// single request byte, and one byte after it. That makes 7 bytes in all.
void PowerManager::microcontrollerRequest(uint8_t kind, char letter, uint8_t request)
{
    const uint8_t bytes[7] = {kind, static_cast<uint8_t>(letter), 0, 0, 0, request, 0};
    if (vtlmqttc_messagePublish("Process/MDL", sizeof bytes, kSenderMicrocontroller, 1, TOPIC_MDL, bytes) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtlmqttc_messagePublish \n");
    }
}

void PowerManager::requestBatteryState(uint8_t request)
{
    microcontrollerRequest(0xFE, 'x', request);
}
void PowerManager::requestPowerState(uint8_t request)
{
    microcontrollerRequest(0xFD, 'y', request);
}

void PowerManager::requestWorkLowPowerMode(bool enable)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Requesting Work Low Power Mode: %s", enable ? "Enable" : "Disable");
    // The low and dead battery handlers check workModeLowPowerMode and ignore their indications
    // while it is set, so that a missing battery is not reported as a low or dead one.
    vtldb_updateWorkModeLowPowerMode(enable ? 1 : 0);
    if (enable) {
        // From now on the panel behaves as if a battery were present.
        handleBatteryIndicationVoltage(70, 1);
        updateBatteryStatus();
    } else {
        // Beside the broker thread: the handler returns and the reboot's
        // announcement leaves before the reboot.
        program::rebootAside([] { vtlutils_RebootSystem(5, 8, 0, "Update Work mode in Low Power Mode: "); });
    }
}

// The base manager takes no action on these requests and indications. The dispatch code still
// calls them, so on this manager such a record ends here without changing any state.
void PowerManager::reportPowerState(PowerIndication) {}
void PowerManager::handleBatteryIndicationExtremeLow(uint8_t) {}
void PowerManager::handleBatteryIndicationGood(uint8_t) {}
void PowerManager::handleBatteryIndicationFullyCharged(uint8_t) {}
void PowerManager::requestSetConfigurationBSM() {}
void PowerManager::handleSecurityEvent(const program::Received &) {}
void PowerManager::handleSafetyEvent(const uint8_t *, uint32_t) {}
void PowerManager::handleMirelCommands(const program::Received &) {}
void PowerManager::enforcePowerSaveMode() {}
void PowerManager::handleShutdownRequest() {}
void PowerManager::handleBroadcastMessages(const program::Received &) {}

// ---- mains ----------------------------------------------------------------------

void PowerManager::handleAcStateChange(bool connected)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "%s", connected ? "AC Power Connected" : "AC Power Not Connected");
    status_.mainsPresent = connected ? 1 : 0;
    storeStatus();
    // Read before anything else changes, because the last line of this method overwrites the
    // stored value. It is what separates a real change from a repeated report.
    const uint8_t lastAc = shm_->controlPanelStatus.last_ac_status;
    if (connected) {
        // The time is kept in memory even when the clock is not yet valid, but only a valid one
        // reaches the database. sendTAC() replaces an invalid time when the report is sent.
        acRestoreNs_ = nowNs();
        if (isValidClock(acRestoreNs_)) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Saving current ac connection timestamp in database: %s",
                       clockText(acRestoreNs_).c_str());
            vtldb_updateACRestoredSystemClock(acRestoreNs_);
        }
        // The state must change before reportAcRestored() runs, since that method decides from
        // state() whether a restore is due.
        setState(isMirelInstalled() ? E_POWER_MIREL_MODE_ON : E_POWER_SAVE_MODE_OFF);
        reportAcRestored();
        if (lastAc == 0 && acOutageNs_ != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Saving the time of AC restore in the DB");
            vtldb_updateLastACRestoreTime();
        }
    } else {
        // Only the first report of an outage sets its start. Without this check a repeated "not
        // connected" would move the start forward and shorten the reported duration.
        if (lastAc == 1) {
            acOutageNs_ = nowNs();
            if (isValidClock(acOutageNs_)) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Saving current ac disconnection timestamp in database: %s",
                           clockText(acOutageNs_).c_str());
                vtldb_updateACConnectedSystemClock(acOutageNs_);
            }
        }
        setState(E_POWER_SAVE_MODE_ON);
        reportAcFault();
        // A battery that ran low while mains was present was only noted, as it did not matter
        // then. Now that the panel depends on it, the report is made up for. mainsPresent was
        // cleared at the top, so reportLowBattery() no longer holds it back.
        if (lowSuppressedOnAc_ && status_.lowBattery != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Reporting low battery after AC fault");
            reportLowBattery();
        }
        if (deadSuppressedOnAc_ && status_.deadBattery != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Reporting dead battery after AC fault");
            reportDeadBattery();
        }
    }
    vtldb_updateLastAcStatus(connected ? 1 : 0);
}

void PowerManager::reportAcFault()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A waiting restore is dropped because mains has failed again. Each report method cancels the
    // opposite one first, which keeps at most one of the two pending flags set, as
    // checkTimerNotifyAcChange() requires.
    if (restorePending_) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Was waiting to report AC Restored, canceling restored report.");
        restorePending_ = false;
    }
    if (state() == E_POWER_SAVE_MODE_ON_REPORTED) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Power State already LOW and reported, no need to report.");
    } else if (faultPending_) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Already reporting AC Fault, nothing to be done.");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Reporting AC Fault");
        sendAcReport(true);
    }
}

void PowerManager::reportAcRestored()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Hides short outages: with a 30-minute delay and mains back after 5 minutes, the waiting
    // fault is cancelled here. As faultReported_ is still false, the next checks skip the restore
    // as well, and the server hears of neither.
    if (faultPending_) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Was waiting to report AC Fault, canceling fault report.");
        faultPending_ = false;
    }
    const uint32_t s = state();
    if (s == E_POWER_SAVE_MODE_OFF_REPORTED) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Power State already OFF and Reported, no need to report.");
    } else if (s == E_POWER_SAVE_MODE_OFF && !faultReported_) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Don't send TAC because AC Fault was not reported");
    } else if (restorePending_) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Already reporting AC Restored, nothing to be done.");
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Reporting AC Restored");
        sendAcReport(false);
    }
}

// Decides from the panel settings whether a mains report is dropped, sent now or delayed. With
// kReportNo nothing is sent and no flag is set, so the state stays unreported. The ITS
// communication method overrides a configured delay.
void PowerManager::sendAcReport(bool fault)
{
    const uint8_t setting = shm_->power.power_v220FailureMessageEnabled;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "pwr220vFaultReport [%d]", setting);
    if (setting == kReportNo) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Fault report configured to NO, nothing to do.");
    } else if (setting == kReportImmediate) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Fault report configured to IMMEDIATE, sending TAC POSESE now");
        sendTAC(fault);
    } else if (shm_->panelParameters.panel_config_communicationMethod == kCommunicationMethodIts) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Communication method is ITS, sending TAC POSESE now");
        sendTAC(fault);
    } else if (setting == kReportDelay) {
        // A restore after a reported outage may skip the delay. The limit is in minutes and is
        // compared in seconds: with a limit of 30, an outage of 45 minutes gives 2700 > 1800 and
        // is sent now. At exactly 1800 seconds, or with either clock invalid, the timer is used.
        if (!fault && faultReported_) {
            faultReported_ = false;
            const int64_t maxDelay = static_cast<int64_t>(shm_->power.power_v220MessageDelayTimeout) * 60;
            const int64_t elapsed = (acRestoreNs_ - acOutageNs_) / 1000000000LL;
            if (isValidClock(acOutageNs_) && isValidClock(acRestoreNs_) && elapsed > maxDelay) {
                VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                           "Reporting DTAC now because elapsed time = [%lld] sec > max_delay [%lld] sec",
                           static_cast<long long>(elapsed), static_cast<long long>(maxDelay));
                sendTAC(false);
                return;
            }
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Fault report configured to DELAY, setting timer.");
        // One countdown serves both kinds of report, so starting it replaces whatever remained of
        // an earlier one. The flag set next tells the timer which report to send.
        setTimerNotifyAcChange();
        (fault ? faultPending_ : restorePending_) = true;
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "sendAcReport: Error, unexpected state, messageFaultReport = %u", setting);
    }
}

// Computes the wait in seconds from settings in minutes. A delay of 30 with a range of 10 gives
// between 1800 and 2400 seconds, both ends included. A delay of 0 becomes 10 seconds, before the
// random part is added.
void PowerManager::setTimerNotifyAcChange()
{
    const int64_t configured = static_cast<int64_t>(shm_->power.power_v220MessageDelayTimeout) * 60;
    const int64_t range = static_cast<int64_t>(shm_->power.power_v220RangeLimitForFailRandom) * 60;
    int64_t value = configured == 0 ? 10 : configured;
    // The random part spreads the reports of many panels that lose mains together. The generator
    // is static so that it is seeded once and then continues its sequence.
    if (range > 0) {
        static std::mt19937_64 generator(std::random_device{}());
        value += std::uniform_int_distribution<int64_t>(0, range)(generator);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Settings configured delay = [%lld], range limit = %u",
               static_cast<long long>(configured),
               static_cast<unsigned>(shm_->power.power_v220RangeLimitForFailRandom));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Set new wait timer value: [%lld]", static_cast<long long>(value));
    delay_ = value;
}

void PowerManager::checkTimerNotifyAcChange(int64_t seconds)
{
    {
        // The queue lock is released at the end of this block, before lock_ is taken. sendTAC()
        // takes them in the opposite order, lock_ and then queueLock_, so holding both here could
        // deadlock the two threads.
        std::lock_guard<std::mutex> queueGuard(queueLock_);
        while (!tacQueue_.empty() && shm_->noDBParameters._dialMngUpAndRunning != 0) {
            // Copied, not referenced, because pop_front() destroys the element before the message
            // is sent. Reports leave in the order in which they were stored.
            const posese_tac_params_s report = tacQueue_.front();
            tacQueue_.pop_front();
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sending a stored TAC POSESE to server, isFaulty=%u, Time=%umin",
                       report.status == 0 ? 1u : 0u, static_cast<unsigned>(report.minutes));
            MESSENGER_SendTACEvent(report.status, report.minutes, kSession);
        }
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!faultPending_ && !restorePending_) {
        return;
    }
    // With a wait of 10 seconds and steps of 5, the first call leaves 5 and returns; the second
    // reaches 0 and goes on to send.
    delay_ -= seconds;
    if (delay_ > 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "Timer not yet elapsed, New timer value = [%lld] seconds",
                   static_cast<long long>(delay_));
        return;
    }
    if (faultPending_ && restorePending_) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "illegal state - reporting both AC Fault & Restored.");
        return;
    }
    // Without a valid clock the report could not be given a sensible duration. The pending flag
    // stays set and delay_ stays at or below 0, so each later step tries again until the clock is
    // set.
    if (!isValidClock(nowNs())) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "System clock not yet synced.");
        return;
    }
    if (faultPending_) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "reportingAcFault, sendTAC(true);");
        sendTAC(true);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "reportingAcRestored, sendTAC(false);");
        sendTAC(false);
    }
}

// Sends the report, clears its pending flag and records that the server has been told. Status 0
// means mains failed and 1 means mains restored.
void PowerManager::sendTAC(bool fault)
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const int64_t now = nowNs();
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Sending TAC POSESE to server, isFaulty = %u", fault ? 1u : 0u);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "ACOutageSystemClock: %s, ACRestoreSystemClock: %s, now: %s",
               clockText(acOutageNs_).c_str(), clockText(acRestoreNs_).c_str(), clockText(now).c_str());
    if (fault) {
        // The outage can begin before the clock is synchronised. The time of sending then stands
        // in for its start, in memory only; the database is not updated here.
        if (!isValidClock(acOutageNs_)) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "ACOutageSystemClock: %s NOT SET... FIXING",
                       clockText(acOutageNs_).c_str());
            acOutageNs_ = now;
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "ACOutageSystemClock: %s FIXED", clockText(acOutageNs_).c_str());
        }
        const int64_t minutes = isValidClock(acRestoreNs_) ? (now - acOutageNs_) / 60000000000LL : 0;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "ATAC %lld", static_cast<long long>(minutes));
        sendTACtoMessenger(0, static_cast<uint16_t>(minutes));
        faultPending_ = false;
        faultReported_ = true;
        // Written straight to the database, not through setState(): the mains situation has not
        // changed, so Wi-Fi, LEDs and the multicast must not run again. From here on a repeated
        // outage is recognised as already reported.
        vtldb_updatePowerSavingModeActive(E_POWER_SAVE_MODE_ON_REPORTED);
    } else {
        if (!isValidClock(acRestoreNs_)) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "ACRestoreSystemClock: %s NOT SET... FIXING",
                       clockText(acRestoreNs_).c_str());
            acRestoreNs_ = now;
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "ACRestoreSystemClock: %s FIXED", clockText(acRestoreNs_).c_str());
        }
        // The length of the outage in whole minutes: lost at 10:00:00 and back at 10:45:30 gives
        // 45. When the start is unknown, the fixed value 999 is sent instead.
        const int64_t minutes = isValidClock(acOutageNs_) ? (acRestoreNs_ - acOutageNs_) / 60000000000LL : 999;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "DTAC %lld", static_cast<long long>(minutes));
        // The message field has 16 bits. A clock set back during the outage could make the
        // difference negative, and a very long outage could exceed 65535; both are limited here
        // because the cast alone would wrap.
        sendTACtoMessenger(1, static_cast<uint16_t>(minutes < 0 ? 0 : (minutes > 0xFFFF ? 0xFFFF : minutes)));
        restorePending_ = false;
        faultReported_ = false;
        vtldb_updatePowerSavingModeActive(E_POWER_SAVE_MODE_OFF_REPORTED);
    }
}

// Sends at once if the dial manager is running, otherwise stores the report for the five-second
// check. The minutes are stored as computed now, so waiting in the queue does not change them. The
// queue is in memory and does not survive a restart.
void PowerManager::sendTACtoMessenger(uint32_t status, uint16_t minutes)
{
    if (shm_->noDBParameters._dialMngUpAndRunning != 0) {
        MESSENGER_SendTACEvent(status, minutes, kSession);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "Storing a TAC POSESE (to send when dial_manager is ready), isFaulty=%u, Time=%umin",
               status == 0 ? 1u : 0u, static_cast<unsigned>(minutes));
    std::lock_guard<std::mutex> queueGuard(queueLock_);
    tacQueue_.push_back(posese_tac_params_s{status, minutes});
}

// Takes the queue lock because the broker thread may add a report while the timer thread removes
// one.
size_t PowerManager::queuedTacReports()
{
    std::lock_guard<std::mutex> queueGuard(queueLock_);
    return tacQueue_.size();
}

// ---- battery ---------------------------------------------------------------------

void PowerManager::storeStatus()
{
    vtldb_updatePowerManagerStatus(&status_);
}

// Replaces every field of status_ with the shared copy, so local changes that were not stored are
// lost.
void PowerManager::reloadStatus()
{
    status_ = shm_->noDBParameters._powerManagerStatus;
}

// Linear between 2700 mV and 4100 mV, 14 mV for each percent, rounded down: 3400 mV gives 700 / 14
// = 50. The two limits also keep the unsigned subtraction from wrapping below 2700 mV, and 4099 mV
// would still give 99.
uint32_t PowerManager::BatteryVoltageToPercentage(uint32_t mV)
{
    if (mV > 4099) {
        return 100;
    }
    if (mV < 2701) {
        return 0;
    }
    return (mV - 2700) / 14;
}

void PowerManager::handleBatteryIndicationVoltage(uint32_t value, uint32_t length)
{
    // A value from a payload of the wrong size is only logged; the last good voltage stays in
    // place.
    if (length != 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "E_BATTERY_INDICATION_VOLTAGE_VALUE Wrong payload length = %d, user_payload = %d",
                   static_cast<int>(length), static_cast<int>(value));
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Battery Indication: Voltage: %hu [mV]", static_cast<unsigned short>(value));
    status_.batteryVoltage = static_cast<uint16_t>(value);
    storeStatus();
}

void PowerManager::handleBatteryIndicationLow(uint8_t value)
{
    // In this mode the panel acts as if a battery were present, so a reading about the real one is
    // dropped before it touches the status or leads to a report.
    if (shm_->controlPanelStatus.workModeLowPowerMode != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "Low battery indication received while simulating existing battery - ignoring");
        return;
    }
    // The byte is inverted: 0 means the battery is low, and any other value means it has
    // recovered. The dead-battery byte follows the same rule.
    status_.lowBattery = value == 0 ? 1 : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Battery Indication: %s, %u%%",
               status_.lowBattery ? "Low battery" : "Low battery RESTORE", percentage());
    storeStatus();
    if (status_.lowBattery) {
        reportLowBattery();
    } else {
        reportLowBatteryRestored();
    }
}

void PowerManager::handleBatteryIndicationDead(uint8_t value)
{
    if (shm_->controlPanelStatus.workModeLowPowerMode != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "Dead battery indication received while simulating existing battery - ignoring");
        return;
    }
    status_.deadBattery = value == 0 ? 1 : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Battery Indication: %s, %u%%",
               status_.deadBattery ? "Dead battery" : "Dead battery RESTORE", percentage());
    // Stored before reporting, so shared memory already shows the new condition when the event
    // goes out.
    storeStatus();
    if (status_.deadBattery) {
        reportDeadBattery();
    } else {
        reportDeadBatteryRestored();
    }
}

// Sends a low-battery event once per episode and only while the panel runs without mains. On mains
// the condition is just remembered in lowSuppressedOnAc_, and handleAcStateChange() calls this
// again when mains fails.
void PowerManager::reportLowBattery()
{
    if (status_.mainsPresent != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Battery is low but AC is connected, no need to report");
        lowSuppressedOnAc_ = true;
        return;
    }
    // A condition that was held back on mains is sent even if lowReported_ is already set;
    // otherwise an earlier report would hide it during the new outage.
    if (lowReported_ && !lowSuppressedOnAc_) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "no need to report");
        return;
    }
    lowReported_ = true;
    lowSuppressedOnAc_ = false;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Reporting Low Battery");
    MESSENGER_SendTLBEvent(0, 8, 0, percentage(), kSession);
}

void PowerManager::reportLowBatteryRestored()
{
    // A restore is sent only if the low state was reported. A battery that ran low and recovered
    // while on mains produces no event at all; only the held-back flag is cleared.
    if (lowReported_) {
        lowReported_ = false;
        lowSuppressedOnAc_ = false;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Reporting Low Battery Restored");
        MESSENGER_SendTLBEvent(0, 8, 1, percentage(), kSession);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "no need to report");
    lowSuppressedOnAc_ = false;
}

// Works like reportLowBattery() with its own pair of flags, so a battery that goes from low to
// dead produces both events and neither blocks the other.
void PowerManager::reportDeadBattery()
{
    if (status_.mainsPresent != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Battery is dead but AC is connected, no need to report");
        deadSuppressedOnAc_ = true;
        return;
    }
    if (deadReported_ && !deadSuppressedOnAc_) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "no need to report");
        return;
    }
    deadReported_ = true;
    deadSuppressedOnAc_ = false;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Reporting Dead Battery");
    MESSENGER_SendTEBEvent(0, 8, 0, percentage(), kSession);
}

void PowerManager::reportDeadBatteryRestored()
{
    // Depends on deadReported_ alone: the restore goes out even if mains is back by then, because
    // the server still has the dead battery on record.
    if (deadReported_) {
        deadReported_ = false;
        deadSuppressedOnAc_ = false;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Reporting Dead Battery Restored");
        MESSENGER_SendTEBEvent(0, 8, 1, percentage(), kSession);
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "no need to report");
    deadSuppressedOnAc_ = false;
}

void PowerManager::handleBatteryIndicationExist(uint8_t value)
{
    // Here 1 means present and every other value absent, the opposite sense to the low and dead
    // bytes, where 0 is the condition.
    status_.batteryPresent = value == 1 ? 1 : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Battery Indication: %s",
               status_.batteryPresent ? "Battery exists" : "Battery not exists");
    storeStatus();
}

void PowerManager::handleBatteryIndicationCharger(uint8_t value)
{
    status_.charging = value == 1 ? 1 : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Battery Indication: %s", status_.charging ? "Charging" : "Not Charging");
    storeStatus();
}

// Applies a combined report through the single handlers. The bytes 0x10 0x0E 0 1 1 0 mean 3600 mV,
// low, not dead, present and not charging. The caller must have checked that there are six bytes.
void PowerManager::handleBatteryIndicationAll(const uint8_t *payload, uint32_t)
{
    // The voltage goes first, so the new value is already in status_ when the low and dead steps
    // send their events. The length 2 is what the handler demands for a full value.
    handleBatteryIndicationVoltage(static_cast<uint32_t>(payload[0] | (payload[1] << 8)), 2);
    handleBatteryIndicationLow(payload[2]);
    handleBatteryIndicationDead(payload[3]);
    handleBatteryIndicationExist(payload[4]);
    handleBatteryIndicationCharger(payload[5]);
}

// Mirrors the battery into the status row of device 0. The row is read, changed and written back
// whole, so fields not set here keep their values. The low and restored flags are always
// opposites.
void PowerManager::updateBatteryStatus()
{
    deviceStatus_s row = shm_->Devices[0].status;
    row._batteryLevel = static_cast<uint8_t>(percentage());
    row._lowBat = status_.lowBattery;
    row._lowBatRestored = status_.lowBattery ? 0 : 1;
    vtldb_updateDeviceStatus(0, row);
}
