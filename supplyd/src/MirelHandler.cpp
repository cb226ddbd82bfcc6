// The battery bank of a Mirel installation: the energy the panel draws is
// estimated (the cellular link by technology and signal, a fixed amount per
// video, entry or exit time and alarm) and the remaining capacity reported.
#include "board_seams.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "program_commands.h"
#include "security_vtl.h"
#include "shmem_status.h"
#include "supplyd.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The limit is inclusive: 662687999 is the last second of 1990 in UTC, and updateBatteryUsage()
// replaces a stored date at or below it.
constexpr int32_t kLatestUnsetInstallation = 662687999; // before 1991: the date was never set
// Compared with >=, so -102 still counts as good and -103 as bad. It matters only for technology 3
// and above.
constexpr int16_t kGoodLteRsrp = -102;

struct powerUsage_t {
    const char *name;
    uint32_t mW;
};

// By pwUsageType_e; 3 is the periodic cellular check and has no entry.
enum pwUsageType_e : uint32_t {
    GSM_GOOD_LTE = 0,
    GSM_BAD_LTE = 1,
    GSM_2G = 2,
    GSM_CHECK = 3,
    TAKE_VIDEO = 4,
    ENTRY_EXIT = 5,
    ALARM = 6,
};
// Indexed directly by pwUsageType_e, so the order must follow the enum; the blank fourth entry
// keeps TAKE_VIDEO at index 4. The first three values are continuous power, multiplied by elapsed
// time, while the last three are charged once per event as milliwatt-hours.
constexpr powerUsage_t kUsage[] = {
    {"GSM_GOOD_LTE", 350}, {"GSM_BAD_LTE", 365}, {"GSM_2G", 280}, {"", 0},
    {"TAKE_VIDEO", 8},     {"ENTRY_EXIT", 8},    {"ALARM", 65},
};

const char *technologyName(uint8_t technology)
{
    switch (technology) {
    case 0:
        return "NOT_ATTACHED";
    case 1:
        return "G2_ATTACHED";
    case 2:
        return "G3_ATTACHED";
    // Every value from 3 up is named 4G, the same split updateBatteryUsage() makes when it picks
    // the power.
    default:
        return "G4_ATTACHED";
    }
}

std::string localDate(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d-%m-%Y %H:%M", &local);
    return text;
}

// The command callbacks are plain functions that receive only the message, so they find the
// handler here. It is set only while handleMirelCommands() dispatches on this thread and is null
// otherwise; a callback must not be used outside that dispatch.
thread_local PowerManagerZEP::MirelHandler *tHandler = nullptr;

void onConfigure(const program::Received &m)
{
    controlPanelMirelParams_s record{};
    std::memcpy(&record, m.record.data, sizeof record);
    // A factor of 0 gives no check interval and a capacity of 0 no
    // percentage: such a record is refused and the one in force kept.
    if (record.energyCalculationFactorMirel == 0 || record.batterynominalcapacitymirel == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL,
                   "Battery-bank configuration with factor %u and capacity %u Wh sent from module [%s] is refused",
                   static_cast<unsigned>(record.energyCalculationFactorMirel),
                   static_cast<unsigned>(record.batterynominalcapacitymirel), m.record.sender);
        return;
    }
    CTimer<PowerManagerZEP::MirelHandler> &timer = tHandler->timer();
    // A running timer is stopped before the record changes, so the new factor and the old interval
    // do not work together. A paused one is left paused, because the state is tested again below.
    if (timer.GetState() == CTIMER_RUNNING) {
        timer.Stop();
    }
    // Stored before initialize() is called, since that reads the configuration through record_ and
    // not from this local copy.
    vtldb_ModifyMirelParameters(&record);
    MESSENGER_SendBCREvent(1, supplyd::kSession);
    if (timer.GetState() == CTIMER_PAUSED) {
        // With AC removed only the interval changes; onAcRestored() does the resuming, and it
        // needs to find the timer still paused.
        timer.SetInterval(PowerManagerZEP::MirelHandler::getGSMCheckTimerInterval(record));
    } else {
        tHandler->initialize();
    }
}

void onNewEvent(const program::Received &m)
{
    // Events count only while accounting runs, so a video taken during an AC pause or before the
    // start adds nothing.
    if (tHandler->timer().GetState() != CTIMER_RUNNING) {
        return;
    }
    S_Mirel_NewEvent event{};
    std::memcpy(&event, m.record.data, sizeof event);
    const uint8_t current = vtldb_getSharedMemory()->noDBParameters._radioTech;
    switch (event.event) {
    case MIREL_EVENT_RADIO_TECH_CHANGED:
        // The time since the last update is charged at the technology carried by the event, not
        // the one in shared memory. GSM_CHECK adds no fixed amount on top.
        tHandler->updateBatteryUsage(false, GSM_CHECK, event.radioTechnology);
        break;
    case MIREL_EVENT_VIDEO_TAKEN:
        tHandler->updateBatteryUsage(false, TAKE_VIDEO, current);
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unknown event [%d] for command MIREL_MQTT_COMMAND_NEW_EVENT",
                   static_cast<int>(event.event));
        break;
    }
}

void onCbkRequest(const program::Received &)
{
    tHandler->sendPoseseCBK();
}

void onAcRemoved(const program::Received &)
{
    if (tHandler->timer().GetState() == CTIMER_RUNNING) {
        tHandler->timer().Pause();
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "PowerManagerZEP::Mirel: CP AC removed -> Pausing Mirel");
    }
}

void onAcRestored(const program::Received &)
{
    if (tHandler->timer().GetState() == CTIMER_PAUSED) {
        // The clock is restarted before the timer resumes, so that the paused time is not charged.
        // Otherwise a two-hour pause on good 4G with factor 1 would add 700 mWh at the next check.
        tHandler->restartAccountingClock();
        tHandler->timer().Resume();
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "PowerManagerZEP::Mirel: CP AC restored -> Resuming Mirel");
    }
}

void onUnknownMirel(const program::Received &m)
{
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unknown Mirel command [%d]", static_cast<int>(m.record.command));
}

void onWrongLength(const program::Received &m)
{
    if (m.record.command == MIREL_MQTT_COMMAND_CONFIGURE) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Invalid payload for cmd MIREL_MQTT_COMMAND_CONFIGURE. Sent from module [%s]",
                   m.record.sender);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Invalid payload for cmd MIREL_MQTT_COMMAND_NEW_EVENT. Sent from module [%s]",
                   m.record.sender);
    }
}

constexpr uint32_t kAnyLength = 0xFFFF;
const program::CommandRow kMirelRows[] = {
    {MIREL_MQTT_COMMAND_CONFIGURE, MIREL_CONFIGURE_SIZE, MIREL_CONFIGURE_SIZE, onConfigure},
    {MIREL_MQTT_COMMAND_NEW_EVENT, MIREL_NEW_EVENT_SIZE, MIREL_NEW_EVENT_SIZE, onNewEvent},
    {MIREL_MQTT_COMMAND_CBK_REQUEST, 0, kAnyLength, onCbkRequest},
    {MIREL_MQTT_COMMAND_AC_REMOVED, 0, kAnyLength, onAcRemoved},
    {MIREL_MQTT_COMMAND_AC_RESTORED, 0, kAnyLength, onAcRestored},
};

// onConfigure() copies sizeof record bytes from the payload, while its row is declared with
// MIREL_CONFIGURE_SIZE; the two must stay equal or the copy would not match the message.
static_assert(sizeof(controlPanelMirelParams_s) == MIREL_CONFIGURE_SIZE, "the configuration is libstore's record");

} // namespace

// The explicit extern gives the table external linkage; a const at namespace scope would otherwise
// be local to this file.
extern const program::CommandTable kMirelTable =
    program::commandTable("Process/POWER_MANAGER_MIREL_TOPIC", kMirelRows, onUnknownMirel, onWrongLength);

// record_ points into shared memory rather than at a copy, so later reads follow that record. The
// timer is only made periodic here; initialize() starts it.
PowerManagerZEP::MirelHandler::MirelHandler(PowerManagerZEP &manager)
    : manager_(manager), record_(&vtldb_getSharedMemory()->controlPanelMirelParams), timer_(this)
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "PowerManagerZEP::Mirel: new Mirel handler added. CP is Mirel [%s]",
               record_->panelinstalledasmirel ? "yes" : "no");
    timer_.SetTimerType(PERIODIC);
}

PowerManagerZEP::MirelHandler::~MirelHandler()
{
    timer_.Stop();
}

// The interval shrinks as the factor grows, and updateBatteryUsage() multiplies by the same
// factor, so a check costs about the same energy whatever the factor. Factor 1 gives 900000 ms and
// factor 60 gives 15000 ms; both charge 87.5 mWh per check on good 4G. A factor of 0 yields 0,
// which initialize() does not start.
long PowerManagerZEP::MirelHandler::getGSMCheckTimerInterval(const controlPanelMirelParams_s &record)
{
    const long factor = record.energyCalculationFactorMirel;
    const long interval = factor > 0 ? 900000 / factor : 0;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "PowerManagerZEP::Mirel: GSM check timer is [%d] msec.",
               static_cast<int>(interval));
    return interval;
}

void PowerManagerZEP::MirelHandler::OnStart()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "PowerManagerZEP::Mirel: GSM Check periodic timer started. Interval is %ld [ms]",
               timer_.GetInterval());
}

void PowerManagerZEP::MirelHandler::OnStop()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "PowerManagerZEP::Mirel: GSM Check periodic timer stopped.");
}

uint8_t PowerManagerZEP::MirelHandler::technology() const
{
    return vtldb_getSharedMemory()->noDBParameters._radioTech;
}

void PowerManagerZEP::MirelHandler::restartAccountingClock()
{
    std::lock_guard<std::mutex> guard(usageLock_);
    board_clockMonotonic(&last_);
    lastSet_ = true;
}

void PowerManagerZEP::MirelHandler::initialize()
{
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "PowerManagerZEP::Mirel: Mirel handler initialization.");
    if (record_->panelinstalledasmirel == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "PowerManagerZEP::Mirel: The CP is not configured as Mirel");
        return;
    }
    if (record_->MirelStarted != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "PowerManagerZEP::Mirel: Mirel was started on the [%s]",
                   localDate(record_->batteryinstallationdatetimemirel).c_str());
        const long interval = getGSMCheckTimerInterval(*record_);
        if (interval > 0) {
            timer_.Start(interval);
        }
    }
    // Reset before the forced report below, which itself lowers the threshold: a bank at 85%
    // reports at once and is next reported at 80%.
    threshold_ = 90;
    sendPoseseCBK();
}

void PowerManagerZEP::MirelHandler::sendPoseseCBK()
{
    updateBatteryUsage(true, GSM_CHECK, technology());
}

void PowerManagerZEP::MirelHandler::OnTimeOut(void *)
{
    if (record_->panelinstalledasmirel != 0 && record_->MirelStarted != 0) {
        updateBatteryUsage(false, GSM_CHECK, technology());
    } else {
        // The timer is periodic, so it stops itself here once the record no longer says installed
        // and started.
        timer_.Stop();
    }
}

void PowerManagerZEP::MirelHandler::handleMirelCommands(const program::Received &message)
{
    tHandler = this;
    program::dispatch(kMirelTable, message);
    tHandler = nullptr;
}

void PowerManagerZEP::MirelHandler::handleSecurityEvent(const program::Received &message)
{
    // The code occupies bytes 4 to 7 of the payload, hence the minimum of 8. It is copied out
    // because the bytes need not be aligned for a uint32_t.
    if (timer_.GetState() != CTIMER_RUNNING || message.record.length < 8) {
        return;
    }
    uint32_t code = 0;
    std::memcpy(&code, message.record.data + 4, sizeof code);
    if (code == SECURITY_UPDATE_TO_EXIT_STATE_CMD || code == SECURITY_UPDATE_TO_ENTRY_STATE_CMD) {
        updateBatteryUsage(false, ENTRY_EXIT, technology());
    } else if (code == SECURITY_UPDATE_TO_ALARM_STATE_CMD) {
        updateBatteryUsage(false, ALARM, technology());
    }
}

// Charges the link for the time since the previous call, adds the fixed amount of an event type,
// stores the total and then decides on the reports. A forced call reports whatever the threshold.
// The total is in microwatt-hours, so dividing by 1000000 gives the watt-hours of the capacity.
void PowerManagerZEP::MirelHandler::updateBatteryUsage(bool forced, uint32_t type, uint8_t tech)
{
    // Held from the copy of the record to its last store, so two callers cannot both add to the
    // same old total. The mutex is not recursive: nothing called from here may call
    // restartAccountingClock().
    std::lock_guard<std::mutex> guard(usageLock_);
    const bool running =
        record_->panelinstalledasmirel != 0 && record_->MirelStarted != 0 && timer_.GetState() != CTIMER_PAUSED;
    // The request is still answered, with zeros, and neither the usage nor the clock is touched.
    if (forced && !running) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Posese CBK requested with Mirel not started or in pause.");
        MESSENGER_SendCBKEvent(0, 0, 0, supplyd::kSession);
        return;
    }
    controlPanelMirelParams_s record = *record_;
    const int64_t now = board_time();
    // A date taken while the board clock is itself before 1991 stays under the limit, so a later
    // call replaces it again once the clock has moved on.
    if (record.batteryinstallationdatetimemirel <= kLatestUnsetInstallation &&
        now > record.batteryinstallationdatetimemirel) {
        const int64_t before = record.batteryinstallationdatetimemirel;
        record.batteryinstallationdatetimemirel = static_cast<int32_t>(now);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "PowerManagerZEP::Mirel: Battery Installation Date Time updated from %s to %s.",
                   localDate(before).c_str(), localDate(now).c_str());
    }
    struct timespec clock {};
    board_clockMonotonic(&clock);
    const uint32_t factor = record.energyCalculationFactorMirel;
    // The first call has no earlier instant to measure from and only sets the baseline.
    if (lastSet_) {
        const int16_t rsrp = vtldb_getSharedMemory()->noDBParameters._rsrp;
        // Technologies 0 to 2, not attached included, are all charged at the 2G power, whatever
        // the signal.
        const pwUsageType_e mode = tech < 3 ? GSM_2G : (rsrp >= kGoodLteRsrp ? GSM_GOOD_LTE : GSM_BAD_LTE);
        // The nanosecond part may be negative and the sum still holds: from 10.9 s to 12.1 s is 2
        // - 0.8 = 1.2 s.
        const double seconds =
            static_cast<double>(clock.tv_sec - last_.tv_sec) + static_cast<double>(clock.tv_nsec - last_.tv_nsec) / 1e9;
        const uint64_t increment =
            static_cast<uint64_t>(static_cast<double>(factor) * kUsage[mode].mW * (seconds / 3600.0) * 1000.0);
        record.batteryUsageMirel += increment;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "PowerManagerZEP::Mirel: [%s] techno[%d](%s) RSRP [%d] GSMBatteryUsage[+%lld uW] GSMPowerUsage[%d "
                   "mW] Duration[%f sec] Factor[%d] Total battery Usage[%lld uW](%d W)",
                   kUsage[mode].name, tech, technologyName(tech), rsrp, static_cast<long long>(increment),
                   static_cast<int>(kUsage[mode].mW), seconds, static_cast<int>(factor),
                   static_cast<long long>(record.batteryUsageMirel),
                   static_cast<int>(record.batteryUsageMirel / 1000000));
    }
    last_ = clock;
    lastSet_ = true;
    // The range keeps the index inside kUsage and leaves out the link modes, already charged by
    // time. The factor is not applied: an alarm adds 65000 and a video 8000.
    if (type > GSM_CHECK && type <= ALARM) {
        const uint64_t increment = static_cast<uint64_t>(kUsage[type].mW) * 1000;
        record.batteryUsageMirel += increment;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "PowerManagerZEP::Mirel: [%s] eventBatteryUsage[+%lld uW] Factor[%d] Total battery Usage[%lld "
                   "uW](%d W)",
                   kUsage[type].name, static_cast<long long>(increment), static_cast<int>(factor),
                   static_cast<long long>(record.batteryUsageMirel),
                   static_cast<int>(record.batteryUsageMirel / 1000000));
    }
    vtldb_ModifyMirelParameters(&record);

    const uint64_t capacity = record.batterynominalcapacitymirel;
    const uint64_t used = record.batteryUsageMirel / 1000000;
    // Held at 0 once usage passes the capacity, as the unsigned subtraction would wrap to a huge
    // remainder.
    const uint64_t remaining = used < capacity ? capacity - used : 0;
    const uint32_t percent = capacity > 0 ? static_cast<uint32_t>(remaining * 100 / capacity) : 0;
    // The days left are estimated at the good-4G power whatever the mode. A
    // count past 16 bits is held at the largest one: cut, it would read as a
    // nearly empty bank.
    const uint64_t wholeDays = static_cast<uint64_t>(static_cast<double>(remaining) / (350.0 * 24.0 / 1000.0));
    const uint16_t days = static_cast<uint16_t>(std::min<uint64_t>(wholeDays, UINT16_MAX));
    if (forced || static_cast<int>(percent) <= threshold_) {
        MESSENGER_SendCBKEvent(percent, static_cast<uint32_t>(remaining), days, supplyd::kSession);
        if (percent > 10) {
            // The next report falls at the next multiple of ten strictly below the current
            // percentage: 85 gives 80, and 80 gives 70 so that the same level is not repeated.
            threshold_ = static_cast<int8_t>(((percent - 1) / 10) * 10);
        } else if (threshold_ >= 0) {
            // From 10% down each lost percent is reported. At 0 the threshold becomes -1, which no
            // percentage can reach, so only forced reports follow.
            threshold_ = static_cast<int8_t>(static_cast<int>(percent) - 1);
        }
    }
    // Sent once when the days left fall to the configured number. The flag is stored in the
    // record, so later updates do not repeat it while it stays set.
    if (record.TLCSentMirel == 0 && record.batterylownotificationmirel >= days) {
        MESSENGER_SendTLCEvent(percent, static_cast<uint32_t>(remaining), days, supplyd::kSession);
        record.TLCSentMirel = 1;
        vtldb_ModifyMirelParameters(&record);
    }
}
