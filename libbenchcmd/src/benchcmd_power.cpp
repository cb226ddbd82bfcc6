// Bench commands of the power supply, the battery and the Mirel battery
// bank: readings of the shared area, requests to supplyd, and battery-bank
// configurations sent whole to supplyd's battery-bank handler, which stores
// and applies them.
#include "benchcmd.h"

#include "board_seams.h"
#include "common_vtl.h"
#include "db_PanelConfig.h"
#include "db_RfDetectors.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_panelSettings.h"
#include "shmem_status.h"
#include "supplyd_vtl.h"

#include <cstring>
#include <ctime>

namespace {

// The microcontroller's battery-charger reading.
constexpr uint32_t kNxpReadBatteryCharger = 4;
// Written as the nominal capacity each time START_NOW begins a run; that command gives the bench
// no way to choose another value.
constexpr uint32_t kMirelStartCapacity = 5055;
// The highest detector number SET_MIREL_TRUX accepts. Numbering there starts at 1, so this value
// itself is still legal.
constexpr uint32_t kMaxMirelDetector = MAX_RF_DETECTORS_DEVICES;

// The record goes out as raw bytes with its own sizeof as the length, so a new field or changed
// padding would silently alter the message. The assertion stops the build instead.
static_assert(sizeof(controlPanelMirelParams_s) == MIREL_CONFIGURE_SIZE, "the battery-bank record is 32 bytes");

// The battery bank's record as the area holds it, changed by the command and
// sent whole; supplyd stores it. The publish result.
template <class Change> int sendMirelRecord(const shared_memory_s &shm, Change change)
{
    // The change is made on a local copy because the area is read-only here. Fields that the
    // change does not touch go out with the values they hold at this moment, which is what lets a
    // command alter one setting without naming the others.
    controlPanelMirelParams_s record = shm.controlPanelMirelParams;
    change(record);
    return benchcmd::publish(TOPIC_POWER_MANAGER_MIREL_TOPIC, MIREL_MQTT_COMMAND_CONFIGURE, &record, sizeof record);
}

// The accounting starts afresh.
void restartAccounting(controlPanelMirelParams_s &r)
{
    // Shared by the enable, reset-date and start-now commands. It also clears MirelStarted, so a
    // caller that wants a started bank must set that flag after this call, as START_NOW does.
    r.MirelStarted = 0;
    r.batteryUsageMirel = 0;
    r.TLCSentMirel = 0;
}

// For commands whose missing-area reply carries the exported command name. The refusal is already
// made when null comes back, so the caller has nothing left to do but return.
const shared_memory_s *areaWithReply(benchcmd::Call &call)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        call.refuse(TEST_FAILURE, "%s: Failed to get shared memory.\n", call.exported);
    }
    return shm;
}

// The status is the caller's choice because the stubs differ: two of them answer TEST_SUCCESS and
// READ_BATTERY_PARAMETERS answers TEST_FAILURE, with nearly the same text.
void notSupportedHere(benchcmd::Call &call, uint32_t status, const char *text)
{
    call.status(status);
    call.say("%s", text);
}

} // namespace

BENCH_COMMAND(TEST_PG90_HARDEN_GET_POWER_STATE)
{
    if (!call.exactly(0, TEST_TOO_MANY_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm != nullptr) {
        call.say("%s\n", stringFromPowerState(shm->controlPanelStatus.power_cp_powerState));
    }
}

// The stored flag is reduced to 0 or 1, so the bench sees the same digit for every non-zero value.
BENCH_COMMAND(TEST_PG90_HARDEN_IS_BATTERY_EXISTS)
{
    const shared_memory_s *shm = call.area("failed to get shmem\r\n");
    if (shm != nullptr) {
        call.say("%d\n", shm->noDBParameters._powerManagerStatus.batteryPresent != 0 ? 1 : 0);
    }
}

BENCH_COMMAND(TEST_PG90_GET_CHARGER_STATE)
{
    const shared_memory_s *shm = call.area("failed to get shmem\r\n");
    if (shm != nullptr) {
        call.say("%s\n", shm->noDBParameters._powerManagerStatus.charging != 0 ? "Charging" : "Not Charging");
    }
}

BENCH_COMMAND(TEST_PG90_READ_BAT_CHARGER)
{
    // This command has two passes. With commandType 0 it prints nothing: it puts the wanted
    // reading in NXP_CMD and answers with the status that asks for the microcontroller exchange.
    // With any other type it takes parameter 0 as the reading and formats it.
    if (call.commandType == 0) {
        call.result->NXP_CMD = kNxpReadBatteryCharger;
        call.status(TEST_SEND_CMD_TO_NXP);
        return;
    }
    call.say("BatteryChargerStatus = [%hhu] \n", static_cast<unsigned char>(benchcmd::dec(call.param(0), 1)));
}

BENCH_COMMAND(TEST_PG90_READ_CHARGING_STATUS)
{
    notSupportedHere(call, TEST_SUCCESS, "Functionality not supported for this target - please use GET_CC_GPIO\n");
}

BENCH_COMMAND(TEST_PG90_GET_BATTERY_VOLTAGE)
{
    notSupportedHere(call, TEST_SUCCESS, "Functionality not supported for this target\n");
}

BENCH_COMMAND(TEST_PG90_READ_BATTERY_PARAMETERS)
{
    notSupportedHere(call, TEST_FAILURE, "Functionality not supported for this target\n");
}

BENCH_COMMAND(TEST_PG90_POWER_FORCE_POWER_SAVE)
{
    // The area is fetched just as a precondition; nothing is read from it. The request itself
    // carries no payload, so the command code says everything.
    if (call.area("failed to get shmem\r\n") != nullptr) {
        benchcmd::publish(TOPIC_POWER_MANAGER, POWER_INDICATION_ENFORCE_PSM, nullptr, 0);
    }
}

BENCH_COMMAND(TEST_PG90_CPUI_POWER_SAVE_MODE)
{
    if (call.refusedUnlessZep() || !call.atLeast(1)) {
        return;
    }
    // 0 leaves power saving (mains present for supplyd), any other value
    // enters it.
    const bool exit = benchcmd::dec(call.param(0), 1) == 0;
    // The flag means mains present, so it is the reverse of power saving: parameter 0 gives exit =
    // true and flag 1, while parameter 1 gives exit = false and flag 0. The same flag goes to the
    // stored state and to supplyd, which keeps the two in step.
    const uint8_t flag = exit ? 1 : 0;
    vtldb_updatePowerBatteryState(flag, flag, 0, 0);
    benchcmd::publish(TOPIC_POWER_MANAGER, POWER_INDICATION_AC_STATE, &flag, sizeof flag);
    call.say("%s power save mode\n", exit ? "Exit" : "Enter");
}

BENCH_COMMAND(TEST_PG90_SET_WORK_LOW_POWER_MODE)
{
    // The parameter count is tested first, so a call with the wrong count is refused before the
    // area is looked up and is not refused twice.
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS) || areaWithReply(call) == nullptr) {
        return;
    }
    // Only 1 switches it on; the reply says what was sent.
    const uint8_t on = benchcmd::dec(call.param(0), 1) == 1 ? 1 : 0;
    benchcmd::publish(TOPIC_POWER_MANAGER, POWER_INDICATION_WORK_LOW_POWER, &on, sizeof on);
    call.say("%s Work in Low Power mode\n", on != 0 ? "Enable" : "Disable");
}

BENCH_COMMAND(TEST_PG90_SET_MIREL_EN_DIS)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    const uint8_t installed = benchcmd::dec(call.param(0), 1) != 0 ? 1 : 0;
    // Enabling and disabling follow the same path: both clear the accounting and put the energy
    // factor back to 1, so a factor set earlier has to be sent again after this command.
    sendMirelRecord(*shm, [installed](controlPanelMirelParams_s &r) {
        r.panelinstalledasmirel = installed;
        restartAccounting(r);
        r.energyCalculationFactorMirel = 1;
    });
    call.say("Mirel is now %s\n", installed != 0 ? "ENABLED" : "DISABLED");
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", call.replyBuffer);
}

BENCH_COMMAND(TEST_PG90_SET_MIREL_TRUX)
{
    if (!call.exactly(2, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint32_t detector = benchcmd::dec(call.param(0), 3);
    // The bounds are tested while the number is still unsigned, before the cast to int32_t.
    // Detector 0 is refused because the numbering starts at 1.
    if (detector < 1 || detector > kMaxMirelDetector) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    const uint8_t on = benchcmd::dec(call.param(1), 1) != 0 ? 1 : 0;
    // Unlike the other Mirel settings, this flag belongs to a detector and not to the battery-bank
    // record, so it is stored directly and no record is published.
    const uint32_t rc = vtldb_UpdateMagnetMirel(on, static_cast<int32_t>(detector));
    if (rc != 0) {
        call.refuse(TEST_FAILURE, "Error: vtldb_UpdateMagnetMirel() failed (error code: %u)\n", rc);
        return;
    }
    call.say("RF Detector [%u] truxMirelEnable [%d] \n", detector, on);
}

BENCH_COMMAND(TEST_PG90_SET_MIREL_WIFI)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    const uint8_t on = benchcmd::dec(call.param(0), 1) != 0 ? 1 : 0;
    // A single field changes and the accounting is left running. The result is that of the
    // publish, so success here means the record was sent, not that supplyd has already stored it.
    const int rc = sendMirelRecord(*shm, [on](controlPanelMirelParams_s &r) { r.wifiEnabledMirelPgCommand = on; });
    if (rc != 0) {
        call.refuse(TEST_FAILURE, "Error: vtldb_ModifyMirelParameters() failed (error code: %d)\n", rc);
        return;
    }
    call.say("wifiMirelEnable [%d] \n", on);
}

BENCH_COMMAND(TEST_PG90_SET_MIREL_FACTOR)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint16_t factor = static_cast<uint16_t>(benchcmd::dec(call.param(0), 5));
    // Zero is refused before the area is fetched, so an illegal factor never reaches the record.
    if (factor == 0) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    sendMirelRecord(*shm, [factor](controlPanelMirelParams_s &r) { r.energyCalculationFactorMirel = factor; });
    call.say("energyCalculationFactor [%u] \n", factor);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", call.replyBuffer);
}

BENCH_COMMAND(TEST_PG90_SET_MIREL_RESET_DATE)
{
    if (!call.exactly(0, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    // Date and accounting are cleared in one record, so supplyd receives them together and not as
    // two separate changes.
    const int rc = sendMirelRecord(*shm, [](controlPanelMirelParams_s &r) {
        r.batteryinstallationdatetimemirel = 0;
        restartAccounting(r);
    });
    if (rc != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    call.say("Mirel Battery Installation Date Time Mirel has been reset");
}

BENCH_COMMAND(TEST_PG90_SET_MIREL_START_NOW)
{
    if (!call.exactly(0, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = call.area();
    if (shm == nullptr) {
        return;
    }
    const time_t now = board_time();
    // The order inside the change matters: restartAccounting clears MirelStarted, so the flag is
    // set to 1 after it. Swapping the two lines would send a bank that has a date and a capacity
    // but is not started.
    sendMirelRecord(*shm, [now](controlPanelMirelParams_s &r) {
        r.batteryinstallationdatetimemirel = static_cast<int32_t>(now);
        r.batterynominalcapacitymirel = kMirelStartCapacity;
        restartAccounting(r);
        r.MirelStarted = 1;
    });
    // The reply formats the same instant that was put in the record, so the two cannot differ by a
    // minute. The text takes 16 characters and a terminator, for example "05/03/2024 09:07", well
    // inside the 32 bytes.
    struct tm local {};
    localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%d/%m/%Y %H:%M", &local);
    call.say("Mirel BID set to [%s]. Restart Mirel to (re)start monitoring.", date);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", call.replyBuffer);
}

BENCH_COMMAND(TEST_PG90_GET_MIREL_STATUS)
{
    if (!call.exactly(0, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = areaWithReply(call);
    if (shm != nullptr) {
        // The values come from the shared area, not from the last request, so a setting just sent
        // shows here once supplyd has stored it.
        const controlPanelMirelParams_s &r = shm->controlPanelMirelParams;
        call.say("Panel Installed As Mirel[%d] \r\n WIFI Mirel Enable[%d] \r\n", r.panelinstalledasmirel,
                 r.wifiEnabledMirelPgCommand);
    }
}
