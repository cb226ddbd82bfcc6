// The base power manager: dispatch and its refusals, mains loss and return
// with their TAC reports, and the battery reports (Qub+, Xel and Zep share
// them).
#include "program_commands.h"
#include "supplyd_fixture.h"
#include "vtllog_capture.h"

#include <algorithm>

using namespace supplydtest;

namespace {

// Adds nothing to the fixture; it gives these cases their own suite name.
class PowerBase : public SupplydTest {};

TEST(SupplydTables, EveryTableIsWellFormed)
{
    for (const program::CommandTable *table : {&kPowerTable, &kBatteryTable, &kMirelTable}) {
        EXPECT_TRUE(program::isWellFormed(*table)) << table->name;
    }
}

// Each refusal is recognised by its log line; the case then compares the status record, the power
// state and the published records with what they were before the first bad record.
TEST_F(PowerBase, DispatchRefusesWhatItCannotReadAndChangesNothing)
{
    start(PRODUCT_CODENAME_QUBP);
    make();
    vtllog::Capture log;
    // Copied after make(), so whatever the manager's start writes is already in it and the
    // comparison at the end sees just the refused records.
    const powerManagerStatus_s before = shm->noDBParameters._powerManagerStatus;

    // send() adds six frame bytes for this edition, yet the log says 5: the length is checked
    // after the frame is taken off.
    send(TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_ALL_PARAMS, {0x10, 0x0E, 1, 1, 1});
    EXPECT_TRUE(log.contains("E_BATTERY_INDICATION_ALL_PARAMS Wrong payload length = 5"));
    send(TOPIC_POWER_MANAGER, POWER_INDICATION_AC_STATE, {0, 0});
    EXPECT_TRUE(log.contains("E_POWER_INDICATION_AC_STATE Wrong payload length = 2"));
    raw(13, 1, {1, 2, 3, 4, 5, 6, 7});
    EXPECT_TRUE(log.contains("Unknown topic"));
    // Shorter than the microcontroller link's frame: never read.
    raw(TOPIC_POWER_MANAGER, POWER_INDICATION_AC_STATE, {0, 0, 0, 0, 0});
    EXPECT_TRUE(log.contains("is shorter than its frame"));
    // An empty payload still goes out as six frame bytes, so it passes the frame check and is
    // refused for its command number.
    send(TOPIC_POWER_MANAGER, 77, {});
    EXPECT_TRUE(log.contains("Unknown command type: 77"));

    EXPECT_EQ(std::memcmp(&before, &shm->noDBParameters._powerManagerStatus, sizeof before), 0);
    EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_OFF));
    EXPECT_TRUE(published().empty());
}

// The same mains loss on the three editions that share the base handling,
// each with its own framing of the microcontroller link's record.
TEST_F(PowerBase, MainsLossMulticastsTheStateTurnsWifiAndTheLinkAndWritesTheSystemEvent)
{
    for (unsigned edition : {PRODUCT_CODENAME_QUBP, PRODUCT_CODENAME_XEL, PRODUCT_CODENAME_ZEP}) {
        SCOPED_TRACE(edition);
        start(edition);
        // With reporting off the state stays at E_POWER_SAVE_MODE_ON; a reported loss would move
        // it on to E_POWER_SAVE_MODE_ON_REPORTED.
        shm->power.power_v220FailureMessageEnabled = supplyd::kReportNo;
        make();
        vtllog::Capture log;
        ac(false);
        // Looking consumes the records, so one look is kept and the state, wifi and link checks
        // all read from it.
        const auto records = published();
        EXPECT_EQ(states(records), std::vector<uint32_t>{E_POWER_SAVE_MODE_ON});
        EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_ON));
        const auto wifi = std::find_if(records.begin(), records.end(),
                                       [](const auto &r) { return r.topic == "Process/WIFI_MANAGER_TOPIC"; });
        ASSERT_NE(wifi, records.end());
        EXPECT_EQ(wifi->command, 1u);
        EXPECT_EQ(wifi->data, std::vector<uint8_t>(std::begin("restart_cmd"), std::end("restart_cmd")));
        const auto link = std::find_if(records.begin(), records.end(),
                                       [](const auto &r) { return r.topic == "Process/MQTTCOM_TOPIC"; });
        ASSERT_NE(link, records.end());
        EXPECT_EQ(link->command, 4u);
        EXPECT_EQ(link->sender, "PWRMNG");
        // The payload is text, the digit '0' with its terminator, and not a binary zero.
        EXPECT_EQ(link->data, (std::vector<uint8_t>{'0', 0}));
        EXPECT_TRUE(log.contains("PowerState:=E_POWER_STATE_LOW", VTLLOG_KIND_SYSTEM_EVENT));
        EXPECT_EQ(shm->noDBParameters._powerManagerStatus.mainsPresent, 0);
        EXPECT_EQ(shm->controlPanelStatus.last_ac_status, 0);
        // The record holds nanoseconds. The driven clock has not moved since the fixture set it to
        // kNow seconds, so the value can be compared exactly.
        EXPECT_EQ(shm->controlPanelStatus.system_clock_ac_connected, kNow * 1000000000LL);
        // TearDown runs once, after the last edition. The manager and the broker connection must
        // go here, before the next start() sets up the database and connects again.
        manager.reset();
        mqttc_disconnect();
    }
}

// The settings are minutes: a delay of 3 gives at least 180 s, and a random range of 2 adds up to
// 120 s, so the report may fall anywhere from 180 to 300 s.
TEST_F(PowerBase, DelayedFaultIsReportedWithinTheDelayAndItsRandomRange)
{
    start(PRODUCT_CODENAME_QUBP);
    shm->power.power_v220FailureMessageEnabled = supplyd::kReportDelay;
    shm->power.power_v220MessageDelayTimeout = 3;
    shm->power.power_v220RangeLimitForFailRandom = 2;
    make();
    ac(false);
    ASSERT_TRUE(manager->faultPending());
    EXPECT_GE(manager->delaySeconds(), 180);
    EXPECT_LE(manager->delaySeconds(), 300);
    (void)events();
    int elapsed = 0;
    // The bound on elapsed ends the loop if the fault never leaves the pending state; elapsed is
    // then 305 and the upper limit below fails.
    while (manager->faultPending() && elapsed <= 300) {
        checks(5);
        elapsed += 5;
    }
    EXPECT_GE(elapsed, 180);
    EXPECT_LE(elapsed, 300);
    EXPECT_EQ(events(), std::vector<std::string>{"ATAC000"});
    EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_ON_REPORTED));

    // Back after a reported outage longer than the delay: reported at once
    // with its whole minutes.
    clock.advance(10 * 60 * 1000 - uint64_t(elapsed) * 1000);
    ac(true);
    EXPECT_EQ(events(), std::vector<std::string>{"DTAC010"});
    EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_OFF_REPORTED));
}

TEST_F(PowerBase, AFaultEndedWithinTheDelayIsNeverReported)
{
    start(PRODUCT_CODENAME_QUBP);
    shm->power.power_v220FailureMessageEnabled = supplyd::kReportDelay;
    make();
    ac(false);
    // 60 s is well inside the 180 s delay; start() leaves the random range at 0.
    checks(60);
    ac(true);
    EXPECT_FALSE(manager->faultPending());
    EXPECT_FALSE(manager->restorePending());
    // Runs far past the delay, so a report left waiting by either the loss or the return would
    // show up here.
    checks(600);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(state(), uint32_t(E_POWER_SAVE_MODE_OFF));
}

TEST_F(PowerBase, ImmediateAndItsReportAtOnceAndAnUnknownOutageIs999)
{
    struct Case {
        const char *why;
        uint8_t setting;
        uint8_t method;
    };
    // The second case keeps the delay setting but changes the communication method to 1, which
    // must override the delay. No checks() run before events(), so the report has to come from
    // handling the mains record itself.
    for (const Case &c : {Case{"immediate", supplyd::kReportImmediate, 0}, Case{"ITS", supplyd::kReportDelay, 1}}) {
        SCOPED_TRACE(c.why);
        start(PRODUCT_CODENAME_QUBP);
        shm->power.power_v220FailureMessageEnabled = c.setting;
        shm->panelParameters.panel_config_communicationMethod = c.method;
        make();
        ac(false);
        EXPECT_EQ(events(), std::vector<std::string>{"ATAC000"});
        clock.advance(7 * 60 * 1000);
        ac(true);
        EXPECT_EQ(events(), std::vector<std::string>{"DTAC007"});
        manager.reset();
        mqttc_disconnect();
    }
    // A fault never seen by this panel (no outage time): 999 minutes.
    start(PRODUCT_CODENAME_QUBP);
    // Set after start(), which resets both fields to mains present, and before make(). start()
    // also leaves system_clock_ac_connected at 0, so there is no loss time to count from.
    shm->controlPanelStatus.power_cp_powerState = E_POWER_SAVE_MODE_ON_REPORTED;
    shm->controlPanelStatus.last_ac_status = 0;
    make();
    ac(true);
    EXPECT_EQ(events(), std::vector<std::string>{"DTAC999"});
}

TEST_F(PowerBase, ReportsWaitForTheDialManagerAndLeaveInOrder)
{
    start(PRODUCT_CODENAME_QUBP);
    shm->noDBParameters._dialMngUpAndRunning = 0;
    make();
    ac(false);
    clock.advance(2 * 60 * 1000);
    ac(true);
    // The loss and the return each queue a report while the dial manager is down.
    EXPECT_EQ(manager->queuedTacReports(), 2u);
    checks(5);
    EXPECT_TRUE(events().empty());
    shm->noDBParameters._dialMngUpAndRunning = 1;
    checks(5);
    // The minutes are those between loss and return, 2 here, and the ten seconds spent waiting in
    // the queue do not count.
    EXPECT_EQ(events(), (std::vector<std::string>{"ATAC000", "DTAC002"}));
    EXPECT_EQ(manager->queuedTacReports(), 0u);
}

TEST_F(PowerBase, VoltageToPercentage)
{
    start(PRODUCT_CODENAME_QUBP);
    make();
    // The scale runs from 2700 to 4100 mV, 14 mV to a percent, rounded down: 4099 gives 1399 / 14
    // = 99. A reading below the scale, such as 0, gives 0 and must not wrap around.
    for (auto [mV, percent] : {std::pair{2700u, 0u}, {2714u, 1u}, {4099u, 99u}, {4100u, 100u}, {0u, 0u}}) {
        EXPECT_EQ(manager->BatteryVoltageToPercentage(mV), percent) << mV;
    }
}

TEST_F(PowerBase, LowBatteryIsHeldBackOnMainsReportedOnceAndRestoredOnlyAfterAReport)
{
    start(PRODUCT_CODENAME_QUBP);
    // Keeps TAC reports out of events(), so the exact comparisons below see battery reports alone.
    shm->power.power_v220FailureMessageEnabled = supplyd::kReportNo;
    make();
    // Low byte first: 0x0E42 is 3650, and (3650 - 2700) / 14 rounds down to 67.
    send(TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_VOLTAGE_VALUE, {0x42, 0x0E}); // 3650 mV: 67 %
    // In this record 0 means the battery is low and 1 that it has recovered. The device status
    // changes at once even though the report is held.
    send(TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_LOW_STATE, {0});
    EXPECT_TRUE(events().empty()) << "held back while on mains";
    EXPECT_EQ(shm->Devices[0].status._batteryLevel, 67);
    EXPECT_EQ(shm->Devices[0].status._lowBat, 1);
    EXPECT_EQ(shm->Devices[0].status._lowBatRestored, 0);

    // Losing mains releases the held report without another low record; its data is the percentage
    // padded to six digits.
    ac(false);
    EXPECT_EQ(events(), std::vector<std::string>{"ATLB000067"});
    send(TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_LOW_STATE, {0});
    EXPECT_TRUE(events().empty()) << "one report for two lows";
    send(TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_LOW_STATE, {1});
    EXPECT_EQ(events(), std::vector<std::string>{"DTLB000067"});
    EXPECT_EQ(shm->Devices[0].status._lowBat, 0);
    EXPECT_EQ(shm->Devices[0].status._lowBatRestored, 1);
    // A restore without a report before it sends nothing; so does a dead
    // battery restored that was never reported.
    send(TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_LOW_STATE, {1});
    send(TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_DEAD_STATE, {1});
    EXPECT_TRUE(events().empty());
    // Mains is still lost here, so the dead battery is reported at once, with the percentage
    // stored earlier.
    send(TOPIC_BATT_MANAGER, E_BATTERY_INDICATION_DEAD_STATE, {0});
    EXPECT_EQ(events(), std::vector<std::string>{"ATEB000067"});
}

} // namespace
