// The edition managers: Hax's battery save mode and back-end events, Xel's
// charger-fault report, Zep's delayed indications, low-power state and
// commands, and the battery bank of a Mirel installation.
#include "board_testing.h"
#include "radiod_vtl.h"
#include "security_vtl.h"
#include "supplyd_fixture.h"
#include "vtllog_capture.h"

#include <algorithm>

using namespace supplydtest;

namespace {

// Each test sets the edition and the shared settings, calls make(), feeds messages in as the
// broker would, and checks the saved state and what went out. published() and events() hand over
// what came since the last read, so an unread record turns up in the next check. jsonCalls() keeps
// its whole history until it is cleared, which is why its expected lists grow through a test.
class Editions : public SupplydTest {
  protected:
    // The cast is unchecked, so call this only after start(PRODUCT_CODENAME_ZEP) and make(); with
    // another edition's manager the behaviour is undefined.
    PowerManagerZEP &manager_zep() { return static_cast<PowerManagerZEP &>(*manager); }
};

// Walks one outage through the states: save mode on at the mains loss, battery mode after the
// delay, disabled by an alarm, battery mode again on disarming, and off some seconds after the
// mains return.
TEST_F(Editions, HaxBatterySaveModeFollowsMainsAlarmsAndDisarming)
{
    start(PRODUCT_CODENAME_HAX);
    shm->power.power_v220FailureMessageEnabled = 2; // battery save mode on
    shm->power.power_v220MessageDelayTimeout = 2;
    shm->haxSysConfig.bsmTemporaryDisableDurarion = 1;
    board::RecordingCommands commands;
    // Canned output for the query of the cellular link, here with the UP flag; the recorder also
    // keeps the commands in order, so the interface scripts can be checked without running them.
    commands.answer("ip link show dev rmnet_data0", 0,
                    "4: rmnet_data0: <POINTOPOINT,UP,LOWER_UP> mtu 1500 qdisc pfifo_fast state UNKNOWN\n");
    board::ScopedCommands useCommands(commands);
    make();

    ac(false);
    EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_ON));
    EXPECT_EQ(jsonCalls("sendPanelStatusChanged"), std::vector<uint32_t>{4});
    auto records = published();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const auto &r) { return r.topic == "Process/CcmRaw" && r.command == 139; }),
              1);
    EXPECT_EQ(commands.commands().back(), "/data/vtl/scripts/vtl-iface-up shutdown");

    // The timeout of 2 is in minutes: 115 seconds are still short of it, and 115 + 5 = 120 reach
    // it.
    checks(115);
    EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_ON));
    checks(5);
    EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_BATTERY_MODE_ON));
    records = published("Process/LED_MANAGER_TOPIC");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().sender, "LEDMIF");
    EXPECT_EQ(records.back().command, 6u);
    EXPECT_EQ(records.back().data, std::vector<uint8_t>{1});

    // An alarm suspends battery mode for bsmTemporaryDisableDurarion minutes, so 1 becomes a delay
    // of 60 seconds.
    security(SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_BATTERY_MODE_DISABLED));
    EXPECT_EQ(manager->delaySeconds(), 60);
    checks(30);
    security(SECURITY_UPDATE_TO_ALARM_STATE_CMD); // a second alarm: the time starts again
    EXPECT_EQ(manager->delaySeconds(), 60);
    // Disarming does not wait for the 60 seconds just restarted; battery mode is back at once.
    security(SECURITY_UPDATE_TO_DISARM_STATE_CMD);
    EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_BATTERY_MODE_ON));

    // The mains return does not end the mode by itself: it still holds after 10 seconds and is off
    // after 10 + 5 = 15.
    ac(true);
    checks(10);
    EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_BATTERY_MODE_ON));
    checks(5);
    EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_OFF));
    // The whole history in order. The second alarm only restarted the time, so 26 appears once,
    // and the mains return, 3, follows the 25 that ends the mode.
    EXPECT_EQ(jsonCalls("sendPanelStatusChanged"), (std::vector<uint32_t>{4, 24, 26, 27, 25, 3}));
    const auto ifaces = commands.commands();
    EXPECT_EQ(ifaces[ifaces.size() - 2], "/data/vtl/scripts/vtl-iface-up enable");
    EXPECT_EQ(ifaces.back(), "/data/vtl/scripts/vtl-iface-up init");
}

TEST_F(Editions, HaxBatteryEventsGoOutOnceAndTheDeadBatteryShutsTheRadioDown)
{
    start(PRODUCT_CODENAME_HAX);
    // With 1 in place of the 2 used above, the save mode is off, so the mains changes at the end
    // must leave the state at E_POWER_SAVE_MODE_OFF.
    shm->power.power_v220FailureMessageEnabled = 1;
    make();
    send(TOPIC_BATT_MANAGER, 3, {0});
    // The same report again must add nothing: one panel info, one status change and one radio
    // shutdown are expected for the two messages.
    send(TOPIC_BATT_MANAGER, 3, {0});
    EXPECT_EQ(jsonCalls("sendPanelInfo"), std::vector<uint32_t>{3});
    EXPECT_EQ(jsonCalls("sendPanelStatusChanged"), std::vector<uint32_t>{12});
    const auto radio = published("Process/RF_MANAGER");
    ASSERT_EQ(radio.size(), 1u);
    EXPECT_EQ(radio[0].command, uint16_t(RADIOD_MQTT_API_CMD_TYPE_SET_SHUTDOWN));

    // Out of dead by a good battery; then no battery, and its return.
    send(TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_GOOD, {1});
    // Without this the 12 already checked would still head the lists compared below.
    jsoncommEvents::testing::clear();
    send(TOPIC_POWER_MANAGER, POWER_INDICATION_NO_BATTERY, {});
    send(TOPIC_POWER_MANAGER, POWER_INDICATION_CHARGING, {});
    // Only the first charging indication after a missing battery reports its return; this repeat
    // must not add a second 16.
    send(TOPIC_POWER_MANAGER, POWER_INDICATION_CHARGING, {});
    EXPECT_EQ(jsonCalls("sendPanelStatusChanged"), (std::vector<uint32_t>{15, 16}));
    // With the save mode off, mains changes only report themselves.
    ac(false);
    ac(true);
    EXPECT_EQ(jsonCalls("sendPanelStatusChanged"), (std::vector<uint32_t>{15, 16, 4, 3}));
    EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_OFF));
}

TEST_F(Editions, XelReportsAChargerFaultOncePerFaultPeriod)
{
    start(PRODUCT_CODENAME_XEL);
    make();
    auto itu = [&] {
        size_t n = 0;
        for (const std::string &e : events()) {
            // The three-letter code stands after one leading character. compare throws
            // std::out_of_range on an empty string, so an event must not be empty.
            n += e.compare(1, 3, "ITU") == 0 ? 1 : 0;
        }
        return n;
    };
    send(TOPIC_POWER_MANAGER, POWER_INDICATION_CHARGER_FAULT, {});
    send(TOPIC_POWER_MANAGER, POWER_INDICATION_CHARGER_FAULT, {});
    EXPECT_EQ(itu(), 1u);
    send(TOPIC_POWER_MANAGER, POWER_INDICATION_CHARGING, {});
    // Charging closes the fault period and a bad battery opens the next. The earlier ITU has
    // already been read, so the 1 counted here is a new one.
    send(TOPIC_POWER_MANAGER, POWER_INDICATION_BAD_BATTERY, {});
    EXPECT_EQ(itu(), 1u);
    // Percentages with the chip's second byte.
    send(TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_VOLTAGE_VALUE, {55, 9});
    // Xel's BatteryVoltageToPercentage keeps only the low byte, so 55 is taken as the percentage
    // without a voltage table; the second byte, 9, is stored in its own field.
    EXPECT_EQ(shm->Devices[0].status._batteryLevel, 55);
    EXPECT_EQ(shm->noDBParameters._powerManagerStatus.supplyd_2, 9);
}

TEST_F(Editions, ZepShowsADelayedMainsFaultElevenSecondsLaterUnlessMainsReturns)
{
    start(PRODUCT_CODENAME_ZEP);
    shm->power.power_v220FailureMessageEnabled = supplyd::kReportDelay;
    shm->controlPanelStatus.workModeLowPowerMode = 1; // no state 7 at the first report
    make();
    ac(false);
    // With the delayed setting the fault only starts the timer; the indications come from its
    // callback.
    EXPECT_TRUE(indications(published()).empty());
    EXPECT_EQ(manager_zep().timer().GetState(), CTIMER_RUNNING);
    clock.advance(11000);
    // Moving the test clock does not run the callback, so the test calls the timer's thread
    // function itself with the timer's own signal value.
    CTimer<PowerManagerZEP>::TimerThreadFunc(manager_zep().timer().GetSigval());
    EXPECT_EQ(indications(published()), (std::vector<uint16_t>{39, 99, 2}));

    ac(true);
    EXPECT_EQ(indications(published()), (std::vector<uint16_t>{38, 98, 3, 12}));
    ac(false);
    clock.advance(5000);
    ac(true); // back within the 11 s: the timer is stopped
    EXPECT_NE(manager_zep().timer().GetState(), CTIMER_RUNNING);
    const auto shown = indications(published());
    // The outage lasted 5 of the 11 seconds, so its fault indication 99 must not appear at all.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 99), 0);
    vtllog::Capture log;
    // A repeated mains state is recognised against the last one and only logged.
    ac(true);
    EXPECT_TRUE(log.contains("Received AC status same as before: 1"));
}

TEST_F(Editions, ZepLowPowerStateWaitsForTheBatteryAndItsCommands)
{
    start(PRODUCT_CODENAME_ZEP);
    make();
    ac(true); // the first report on mains with a battery taken as dead
    EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_LOW_POWER));
    send(TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_VOLTAGE_VALUE, {15});
    // 15 and 19 are both below the 20 percent at which the low-power state ends, so neither may
    // leave it.
    send(TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_VOLTAGE_VALUE, {19});
    EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_LOW_POWER));
    (void)published();
    send(TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_VOLTAGE_VALUE, {20});
    EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_OFF));
    // An ordinary restore shows 38, 98, 3, 12; after the low-power state the 98 is left out.
    EXPECT_EQ(indications(published()), (std::vector<uint16_t>{38, 3, 12})) << "no good beep after state 7";

    // Low state: 40 %, and the restore of an earlier low battery.
    send(TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_EXTREME_LOW, {0});
    EXPECT_EQ(shm->noDBParameters._powerManagerStatus.batteryVoltage, 20);
    send(TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_LOW_STATE, {0});
    EXPECT_EQ(shm->noDBParameters._powerManagerStatus.batteryVoltage, 40);
    EXPECT_EQ(shm->noDBParameters._powerManagerStatus.lowBattery, 0);

    // Command 11: the radio's shutdown; with work-in-low-power on, no
    // indication 33 for a missing battery.
    send(TOPIC_POWER_MANAGER, POWER_INDICATION_SHUTDOWN_REQUEST, {});
    const auto radio = published("Process/RF_MANAGER");
    ASSERT_EQ(radio.size(), 1u);
    EXPECT_EQ(radio[0].command, uint16_t(RADIOD_MQTT_API_CMD_TYPE_SET_SHUTDOWN));
    shm->controlPanelStatus.workModeLowPowerMode = 1;
    send(TOPIC_POWER_MANAGER, POWER_INDICATION_NO_BATTERY, {});
    EXPECT_TRUE(indications(published()).empty());
    shm->controlPanelStatus.workModeLowPowerMode = 0;
    // The silent report before this one must not use up the indication: once the setting is
    // cleared, a repeated report still shows 33.
    send(TOPIC_POWER_MANAGER, POWER_INDICATION_NO_BATTERY, {});
    EXPECT_EQ(indications(published()), std::vector<uint16_t>{33});
    send(TOPIC_POWER_MANAGER, POWER_INDICATION_CHARGING, {});
    EXPECT_EQ(indications(published()), std::vector<uint16_t>{34});
    // Command 25 with 0, the reboot that leaves the mode, runs beside the
    // broker thread: supplyd_process_tests follows it to the board's reboot.
}

class Mirel : public SupplydTest {
  protected:
    // Technology 3 at -90 gives the 350 mW draw that msFor and the expected day counts rest on, so
    // changing either breaks those numbers. The installation date is the current time, so the bank
    // starts full.
    void startBank(uint32_t capacityWh, uint16_t factor = 1, uint16_t lowDays = 0)
    {
        start(PRODUCT_CODENAME_ZEP);
        shm->noDBParameters._radioTech = 3;
        shm->noDBParameters._rsrp = -90;
        make();
        controlPanelMirelParams_s record{};
        record.batteryinstallationdatetimemirel = static_cast<int32_t>(kNow);
        record.batterynominalcapacitymirel = capacityWh;
        record.batterylownotificationmirel = lowDays;
        record.panelinstalledasmirel = 1;
        record.MirelStarted = 1;
        record.energyCalculationFactorMirel = factor;
        configure(record);
    }
    void configure(const controlPanelMirelParams_s &record, const char *sender = "MESSENG")
    {
        // The record travels as its raw bytes, so the payload must be exactly sizeof record long;
        // another length is refused.
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&record);
        raw(TOPIC_POWER_MANAGER_MIREL_TOPIC, MIREL_MQTT_COMMAND_CONFIGURE,
            std::vector<uint8_t>(bytes, bytes + sizeof record), sender);
    }
    // Looks the handler up through the current manager on every call, because a test may replace
    // the manager; don't keep the reference across that.
    PowerManagerZEP::MirelHandler &bank() { return static_cast<PowerManagerZEP &>(*manager).mirel(); }
    // One tick of the check timer after the time of one interval.
    void tick(uint64_t ms)
    {
        // The clock moves first because the callback charges the energy for the time since the
        // last accounting.
        clock.advance(ms);
        CTimer<PowerManagerZEP::MirelHandler>::TimerThreadFunc(bank().timer().GetSigval());
    }
    // Cellular energy to spend: the time at 350 mW (good 4G) for a number
    // of watt-hours.
    static uint64_t msFor(double wattHours) { return static_cast<uint64_t>(wattHours / 0.350 * 3600.0 * 1000.0); }
    // Reads all waiting events and drops those with other codes, so a second call for another code
    // finds nothing from before.
    std::vector<std::string> codes(const std::string &code)
    {
        std::vector<std::string> out;
        for (const std::string &e : events()) {
            if (e.compare(1, 3, code) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }
};

TEST_F(Mirel, AConfigurationIsStoredConfirmedAndStartsTheAccounting)
{
    startBank(5055);
    EXPECT_EQ(shm->controlPanelMirelParams.batterynominalcapacitymirel, 5055u);
    EXPECT_EQ(bank().timer().GetState(), CTIMER_RUNNING);
    EXPECT_EQ(bank().timer().GetInterval(), 900000);
    const auto all = events();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].substr(1, 3), "BCR");
    EXPECT_EQ(all[1].substr(1, 3), "CBK");
    EXPECT_NE(all[1].find("100"), std::string::npos) << all[1];
    // At 350 mW a day takes 0.35 * 24 = 8.4 Wh, so 5055 Wh last 5055 / 8.4 = 601.8 days, cut to
    // 601.
    EXPECT_NE(all[1].find("601"), std::string::npos) << all[1];

    // Refused: a wrong length, a factor or a capacity of 0.
    vtllog::Capture log;
    raw(TOPIC_POWER_MANAGER_MIREL_TOPIC, MIREL_MQTT_COMMAND_CONFIGURE, std::vector<uint8_t>(31), "TESTER");
    EXPECT_TRUE(log.contains("Invalid payload for cmd MIREL_MQTT_COMMAND_CONFIGURE. Sent from module [TESTER]"));
    // A copy of the accepted record with only the factor changed, so the refusal can come from
    // nothing else; the stored factor stays 1 and no BCR goes out.
    controlPanelMirelParams_s zero = shm->controlPanelMirelParams;
    zero.energyCalculationFactorMirel = 0;
    configure(zero, "TESTER");
    EXPECT_EQ(shm->controlPanelMirelParams.energyCalculationFactorMirel, 1);
    EXPECT_TRUE(codes("BCR").empty());

    // After a start, "Process/ALL" command 4 (the boot reason) starts it.
    manager = PowerManager::create(PRODUCT_CODENAME_ZEP);
    // The shared record still says the bank is started, but making a manager does not start the
    // timer.
    EXPECT_NE(bank().timer().GetState(), CTIMER_RUNNING);
    raw(TOPIC_ALL, 4, {1, 0, 0, 0}, "sysmgr");
    EXPECT_EQ(bank().timer().GetState(), CTIMER_RUNNING);
}

TEST_F(Mirel, CapacityIsReportedAtEachTenPercentThenEachPercentAndTheLowNoticeOnce)
{
    startBank(100, 1, 5); // 100 Wh: 1 Wh is one percent; 5 days is 42 Wh
    (void)events();
    std::vector<std::string> sent;
    // 1 Wh at 350 mW takes about 10,285,714 ms, rounded down; the extra second makes sure each
    // tick passes its percent. Over 100 ticks the extra adds only about 0.01 Wh, too little to
    // skip a percent.
    const uint64_t step = msFor(1.0) + 1000;
    int tlc = 0;
    for (int i = 0; i < 100; ++i) {
        tick(step);
        for (const std::string &e : events()) {
            if (e.compare(1, 3, "CBK") == 0) {
                sent.push_back(e);
            }
            tlc += e.compare(1, 3, "TLC") == 0 ? 1 : 0;
        }
    }
    // 90, 80 ... 20, 10, then 9 ... 0, and nothing after 0 %.
    EXPECT_EQ(sent.size(), 9u + 10u);
    // The notice is due near 42 percent, yet many ticks follow below it; TLCSentMirel records that
    // it went out and keeps it from repeating.
    EXPECT_EQ(tlc, 1);
    EXPECT_EQ(shm->controlPanelMirelParams.TLCSentMirel, 1);
    // After the report at 0 percent the threshold drops below zero, which no capacity can reach,
    // so the reports end.
    EXPECT_LT(bank().threshold(), 0);
}

TEST_F(Mirel, EventsPausesAndResumesCountTheRightEnergy)
{
    startBank(5055);
    const uint64_t start = shm->controlPanelMirelParams.batteryUsageMirel;
    uint32_t words[2] = {MIREL_EVENT_VIDEO_TAKEN, 3};
    std::vector<uint8_t> video(reinterpret_cast<uint8_t *>(words), reinterpret_cast<uint8_t *>(words) + 8);
    raw(TOPIC_POWER_MANAGER_MIREL_TOPIC, MIREL_MQTT_COMMAND_NEW_EVENT, video, "PERIPHD");
    // Usage counts in millionths of a watt-hour, so three videos cost 8 mWh.
    EXPECT_EQ(shm->controlPanelMirelParams.batteryUsageMirel - start, 8000u) << "no time passed: the video alone";

    // Paused for an hour: not counted; then a quarter of an hour at 350 mW.
    raw(TOPIC_POWER_MANAGER_MIREL_TOPIC, MIREL_MQTT_COMMAND_AC_REMOVED, {}, "PWRMGR");
    EXPECT_EQ(bank().timer().GetState(), CTIMER_PAUSED);
    raw(TOPIC_POWER_MANAGER_MIREL_TOPIC, MIREL_MQTT_COMMAND_NEW_EVENT, video, "PERIPHD"); // not while paused
    clock.advance(3600 * 1000);
    raw(TOPIC_POWER_MANAGER_MIREL_TOPIC, MIREL_MQTT_COMMAND_AC_RESTORED, {}, "PWRMGR");
    EXPECT_EQ(bank().timer().GetState(), CTIMER_RUNNING);
    const uint64_t resumed = shm->controlPanelMirelParams.batteryUsageMirel;
    tick(900000);
    // 350 mW for a quarter of an hour is 87.5 mWh, or 87,500. If resuming did not restart the
    // accounting clock, the paused hour would be charged too and give 437,500.
    EXPECT_EQ(shm->controlPanelMirelParams.batteryUsageMirel - resumed, 87500u);
    // An alarm adds 65 mWh; a drop 92 % -> 85 % reports once at 85.
    security(SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    // No time passes between the tick and the alarm, so the difference is the alarm's 65,000
    // alone.
    EXPECT_EQ(shm->controlPanelMirelParams.batteryUsageMirel - resumed, 87500u + 65000u);
}

// 550,590 Wh at 8.4 Wh a day last 65,546 days, and 65,546 - 65,536 leaves the 10 that a cut would
// give.
TEST_F(Mirel, DaysBeyondSixteenBitsAreHeldAtTheLargestCountNotCut)
{
    // 65,546 days: cut to 16 bits they would read as 10, under the low
    // notice of 30 days, and a full bank would be reported as nearly empty.
    startBank(550590, 1, 30);
    EXPECT_TRUE(codes("TLC").empty());
    EXPECT_EQ(shm->controlPanelMirelParams.TLCSentMirel, 0);
}

TEST_F(Mirel, ADropAcrossTwoStepsReportsOnceAtItsValue)
{
    startBank(100);
    // 92 percent is still above the first threshold of 90, so nothing is due yet.
    tick(msFor(8.0) + 1000); // 92 %
    (void)events();
    tick(msFor(7.0)); // 85 %
    const auto cbk = codes("CBK");
    ASSERT_EQ(cbk.size(), 1u);
    // The next threshold is the ten below the reported 85, not 90 less one percent.
    EXPECT_EQ(bank().threshold(), 80);
}

} // namespace
