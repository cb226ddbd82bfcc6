// The Qub+ edition's partitions: the road of an alarm, the refusals, linked
// arming, the shared exit window, the safety machine and bad requests.
#include "db_PartitionInfo.h"
#include "security_fixture.h"
#include "vtllog_capture.h"

#include <functional>
#include <thread>

using namespace sectest;

namespace {

// Takes the Qub+ partitions through arming, detections, refusals and safety events, with the clock
// moved by hand and partition timers fired through expire(). An update record has eight words:
// partition, kind, reason, device, seconds, then the linked partition, its state and its reason.
// Kinds 1 to 5 are disarmed, armed, exit time, entry time and alarm, 6 is a refusal and 7 a
// linked-arm result. Reason 20 goes with accepted changes. SetUp learns detector 5 (global id 6)
// and leaves boot() to the test, and updates() also discards what came on other topics.
class Qubp : public SecurityTest {
  protected:
    void SetUp() override
    {
        start(PRODUCT_CODENAME_QUBP);
        detector(5, E_DEVICE_ARM_TYPE_ENTRY_EXIT);
    }
};

// One timer serves three stages, so expire() means something different each time: the end of the
// exit time arms, the end of the entry time raises the alarm, and the end of the siren time
// returns to armed.
TEST_F(Qubp, ArmExitEntryAlarmSirenAndDisarm)
{
    boot();
    updates();
    vtllog::Capture log;
    request(PARTITION_FULL, SEC_CMD_ARM_PARTITION);
    // The request carries delay 0, so the 30 seconds come from the exit timer that start() put
    // into the shared record.
    EXPECT_EQ(updates(), (std::vector<Words>{{0, 3, 20, 0, 30, 0, 0, 0}}));
    EXPECT_EQ(state(PARTITION_FDN), STATE_EXIT_TIME); // mirrored, never multicast
    expire(PARTITION_FULL);
    EXPECT_EQ(updates(), (std::vector<Words>{{0, 2, 20, 0, 30, 0, 0, 0}}));
    request(PARTITION_FULL, SEC_DETECTION_WITH_ENTRY_TIME_EVENT);
    EXPECT_EQ(updates(), (std::vector<Words>{{0, 4, 20, 0, 0, 0, 0, 0}}));
    expire(PARTITION_FULL);
    EXPECT_EQ(updates(), (std::vector<Words>{{0, 5, 20, 0, 0, 0, 0, 0}}));
    // The 60 is the siren duration from the shared record, again because the request gave no time.
    EXPECT_TRUE(log.contains("Start the PARTITION_FULL Siren for 60 seconds."));
    EXPECT_EQ(state(PARTITION_FDN), STATE_ALARM);
    EXPECT_EQ(shm->controlPanelStatus.partitions[PARTITION_FULL].alarmInMemory, 1);
    expire(PARTITION_FULL);
    EXPECT_EQ(updates(), (std::vector<Words>{{0, 2, 20, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(shm->controlPanelStatus.partitions[PARTITION_FULL].armedAfterAlarm, 1);
    request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION);
    EXPECT_EQ(updates(), (std::vector<Words>{{0, 1, 20, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(state(PARTITION_FULL), STATE_DISARM);
    EXPECT_EQ(state(PARTITION_FDN), STATE_DISARM);
    EXPECT_EQ(shm->controlPanelStatus.partitions[PARTITION_FULL].armedAfterAlarm, 0);
    EXPECT_EQ(shm->controlPanelStatus.partitions[PARTITION_FULL].alarmInMemory, 1); // kept until a second disarm
    // The partition's row holds what the record holds.
    shared_memory_s copy{};
    // Read into an empty copy, so the values checked next can only come from the database row and
    // not from the live record.
    ASSERT_EQ(vtldb_getPartitionInfo(&copy, PARTITION_FULL), 0u);
    EXPECT_EQ(copy.controlPanelStatus.partitions[PARTITION_FULL].state, static_cast<uint32_t>(STATE_DISARM));
    EXPECT_EQ(copy.controlPanelStatus.partitions[PARTITION_FULL].alarmInMemory, 1);
    request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION); // already disarmed: memory cleared, refused
    // Reason 6 is the refusal for a partition that is already disarmed. The request still has an
    // effect: it clears the alarm memory.
    EXPECT_EQ(updates(), (std::vector<Words>{{0, 6, 6, 0, 0, 9, 0, 20}}));
    EXPECT_EQ(shm->controlPanelStatus.partitions[PARTITION_FULL].alarmInMemory, 0);
}

TEST_F(Qubp, RefusalsCarryTheirReasonAndDevice)
{
    struct Case {
        const char *name;
        std::function<void(Qubp &)> prepare;
        uint32_t partition, command;
        Words expected;
    };
    // Commands 0, 1 and 2 are the normal, the immediate and the forced arm. The device word is a
    // global id for a tamper or lost supervision (6) but an RF id for an open detector (7 for
    // global id 8). In the last row the forced arm ignores the only detector of FULL, which leaves
    // nothing to arm and gives reason 13.
    const std::vector<Case> cases = {
        {"empty", [](Qubp &t) { t.row(6).status._learned = 0; }, 0, 0, {0, 6, 5, 0, 0, 9, 0, 20}},
        {"learn mode", [](Qubp &t) { t.shm->controlPanelStatus.learnMode = 1; }, 0, 0, {0, 6, 7, 0, 0, 9, 0, 20}},
        {"maintenance",
         [](Qubp &t) { t.shm->controlPanelStatus.maintenance_modeEnable = 1; },
         0,
         0,
         {0, 6, 9, 0, 0, 9, 0, 20}},
        {"installation",
         [](Qubp &t) { t.shm->controlPanelStatus.installationCompleteIndication = 0; },
         0,
         0,
         {0, 6, 8, 0, 0, 9, 0, 20}},
        {"panel tamper",
         [](Qubp &t) {
             // Both fields are needed: the panel's tamper is looked at only while its enable
             // switch is on.
             t.shm->panelParameters.panel_config_tamperEnabled = 1;
             t.row(0).status._isTampered = 1;
         },
         0,
         0,
         {0, 6, 0, 0, 0, 9, 0, 20}},
        {"tamper in the partition", [](Qubp &t) { t.row(6).status._isTampered = 1; }, 0, 0, {0, 6, 1, 6, 0, 9, 0, 20}},
        {"supervision lost",
         [](Qubp &t) {
             t.shm->miscellaneous.miscellaneous_blockarmingifdevicedidnotcommunicate = 1;
             t.row(6).status._supervisory = 0;
         },
         0,
         0,
         {0, 6, 11, 6, 0, 9, 0, 20}},
        {"open immediate detector",
         [](Qubp &t) {
             t.detector(7, E_DEVICE_ARM_TYPE_IMMEDIATE);
             t.row(8).status._isOpen = 1;
         },
         0,
         0,
         {0, 6, 2, 7, 0, 9, 0, 20}},
        {"open entry/exit detector, immediate arm",
         [](Qubp &t) { t.row(6).status._isOpen = 1; },
         0,
         1,
         {0, 6, 2, 5, 0, 9, 0, 20}},
        {"all ignored", [](Qubp &t) { t.row(6).status._isTampered = 1; }, 0, 2, {0, 6, 13, 0, 0, 9, 0, 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh start for each row: the rows change the shared record.
        gSecurity.clear();
        // Learns detector 5 afresh, which also wipes the tamper, open, supervision or unlearned
        // flag that the previous row set on global id 6.
        detector(5, E_DEVICE_ARM_TYPE_ENTRY_EXIT);
        row(0).status._isTampered = 0;
        shm->panelParameters.panel_config_tamperEnabled = 0;
        shm->controlPanelStatus.learnMode = 0;
        shm->controlPanelStatus.maintenance_modeEnable = 0;
        shm->controlPanelStatus.installationCompleteIndication = 1;
        shm->miscellaneous.miscellaneous_blockarmingifdevicedidnotcommunicate = 0;
        // Unlearns the detector that the open-immediate row added, so the rows after it have only
        // detector 5 in FULL.
        row(8).status = deviceStatus_s{};
        // A start takes over the states found in the record, so they are put back to disarmed
        // before boot().
        for (uint32_t p = 0; p < MAX_PARTITION_ID; ++p) {
            shm->controlPanelStatus.partitions[p].state = STATE_DISARM;
        }
        vtldb_cleanIgnoredDeviceList(PARTITION_FDN);
        boot();
        // Applied after boot(), so the fault appears in a running program and is met by the arm
        // request, not by the start.
        c.prepare(*this);
        updates();
        vtllog::Capture log;
        request(c.partition, c.command);
        EXPECT_EQ(updates(), std::vector<Words>{c.expected});
        EXPECT_EQ(state(c.partition), STATE_DISARM);
        // The reason word doubles as the index into the name table, so the log line and the
        // published record are checked against the same number.
        EXPECT_TRUE(log.contains(std::string("Partition:=PARTITION_FULL, Reason:") +
                                 sec_update_state_fail_reason_names[c.expected[2]]));
        clock.advance(61'000); // the system-event lines are limited per minute
    }
}

TEST_F(Qubp, NotDisarmedPanicAndForcedArmsIgnore)
{
    // The false keeps this detector out of FULL, so DAY has a detector of its own and is not
    // refused as empty.
    detector(7, E_DEVICE_ARM_TYPE_IMMEDIATE, false).zoneMode.scenario_scenario1 = 1; // DAY
    boot();
    request(PARTITION_FULL, SEC_CMD_ARM_PARTITION_IMMEDIATE);
    updates();
    request(PARTITION_DAY, SEC_CMD_ARM_PARTITION);
    // Reason 3: DAY cannot arm while FULL is armed.
    EXPECT_EQ(updates(), (std::vector<Words>{{1, 6, 3, 0, 0, 9, 0, 20}}));
    // FULL is disarmed first so that the next refusal of DAY can only come from the PANIC alarm,
    // which shows as reason 18.
    request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION);
    request(PARTITION_PANIC, SEC_PANIC_EVENT);
    updates();
    request(PARTITION_DAY, SEC_CMD_ARM_PARTITION);
    EXPECT_EQ(updates(), (std::vector<Words>{{1, 6, 18, 7, 0, 9, 0, 20}}));
    request(PARTITION_PANIC, SEC_CMD_DISARM_PARTITION); // PANIC disarms to ARM
    updates();
    // A forced arm ignores the open tamper of a second FULL detector.
    detector(9, E_DEVICE_ARM_TYPE_ENTRY_EXIT);
    // RF id 9 is global id 10. Detector 5 stays untouched, so after the tampered one is ignored
    // FULL still has a device and the forced arm succeeds.
    row(10).status._isTampered = 1;
    request(PARTITION_FULL, SEC_CMD_FORCE_ARM_PARTITION);
    EXPECT_EQ(updates(), (std::vector<Words>{{0, 3, 20, 0, 30, 0, 0, 0}}));
    EXPECT_EQ(shm->controlPanelStatus.partitions[PARTITION_FULL].armForced, 2u);
    EXPECT_EQ(vtldb_isDeviceIgnored(PARTITION_FULL, 10), 1);
}

TEST_F(Qubp, SecondPartitionLeavesWithTheFirstAndLinkedArmingReports)
{
    // The default for full stays true, so this detector belongs to both FULL and PERIMETER.
    detector(7, E_DEVICE_ARM_TYPE_ENTRY_EXIT).zoneMode.scenario_perimetral = 1;
    detector(8, E_DEVICE_ARM_TYPE_ENTRY_EXIT, false).zoneMode.scenario_annex = 1;
    boot();
    request(PARTITION_FULL, SEC_CMD_ARM_PARTITION);
    updates();
    clock.advance(10'000);
    request(PARTITION_PERIMETER, SEC_CMD_ARM_PARTITION);
    // PERIMETER joins the exit window that FULL opened: 30 seconds less the 10 that have passed
    // gives 20, not a fresh 30 or the part-arm time of 15.
    EXPECT_EQ(updates(), (std::vector<Words>{{3, 3, 20, 0, 20, 0, 0, 0}}));
    request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION);
    request(PARTITION_PERIMETER, SEC_CMD_DISARM_PARTITION);
    updates();
    // Moves well past the old window, so the next arm starts again with the full 30 seconds.
    clock.advance(60'000);
    // Arming FULL with ANNEX linked: both leave, then the linked-arm result.
    request(PARTITION_FULL, SEC_CMD_ARM_PARTITION, 0, PARTITION_ANNEX);
    // ANNEX announces its exit with 0 seconds. The closing record of kind 7 carries the result of
    // FULL and then, in its last three words, partition 4, state 3 and reason 20.
    EXPECT_EQ(updates(),
              (std::vector<Words>{{0, 3, 20, 0, 30, 0, 0, 0}, {4, 3, 20, 0, 0, 0, 0, 0}, {0, 7, 20, 0, 30, 4, 3, 20}}));
    // Arming FULL again: refused, and so is the linked ANNEX.
    request(PARTITION_FULL, SEC_CMD_ARM_PARTITION, 0, PARTITION_ANNEX);
    // FULL is refused with reason 4 and ANNEX with 14. The closing record repeats both reasons,
    // with 0 where the state of ANNEX stood before.
    EXPECT_EQ(updates(),
              (std::vector<Words>{{0, 6, 4, 9, 0, 9, 0, 20}, {4, 6, 14, 9, 0, 9, 0, 20}, {0, 7, 4, 0, 30, 4, 0, 14}}));
}

TEST_F(Qubp, CertificationReturnsAnExitWithAnOpenEntryDoorToDisarm)
{
    shm->panelParameters.entryExitDeviceAccordingToCertification = 1;
    boot();
    request(PARTITION_FULL, SEC_CMD_ARM_PARTITION);
    updates();
    // Opened only after the arm was accepted, so it is the check at the end of the exit time that
    // finds it.
    row(6).status._isOpen = 1;
    expire(PARTITION_FULL);
    // One record only: the partition goes back to disarmed, but no separate record of kind 1
    // follows. On the second way below there is one.
    EXPECT_EQ(updates(), (std::vector<Words>{{0, 6, 19, 0, 0, 9, 0, 20}}));
    EXPECT_EQ(state(PARTITION_FULL), STATE_DISARM);
    // An immediate detection during the exit time does the same through a disarm.
    row(6).status._isOpen = 0;
    request(PARTITION_FULL, SEC_CMD_ARM_PARTITION);
    updates();
    request(PARTITION_FULL, SEC_DETECTION_IMMEDIATE_EVENT);
    EXPECT_EQ(updates(), (std::vector<Words>{{0, 6, 19, 0, 0, 9, 0, 20}, {0, 1, 20, 0, 0, 0, 0, 0}}));
}

TEST_F(Qubp, DetectionsByStateAndTheFdnTamperAlarm)
{
    detector(7, E_DEVICE_ARM_TYPE_ENTRY_EXIT, false).zoneMode.scenario_scenario1 = 1;
    boot();
    request(PARTITION_FULL, SEC_DETECTION_IMMEDIATE_EVENT); // disarmed: nothing
    EXPECT_TRUE(updates().empty());
    request(PARTITION_FULL, SEC_CMD_ARM_PARTITION_IMMEDIATE);
    updates();
    // A tamper on disarmed DAY raises the alarm of FULL through FDN.
    request(PARTITION_DAY, SEC_TAMPER_EVENT);
    // The record names partition 0, FULL, although the tamper came in for DAY. The detection
    // itself is remembered on DAY, as the next check shows.
    EXPECT_EQ(updates(), (std::vector<Words>{{0, 5, 20, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(gSecurity[PARTITION_DAY]->record().lastDetectionCmd, SEC_TAMPER_EVENT);
    // PANIC takes only panic events; 24 hours goes to alarm from ARM.
    request(PARTITION_PANIC, SEC_TAMPER_EVENT);
    request(PARTITION_24_HOURS, SEC_DETECTION_24_HOURS_EVENT);
    // Covers both requests above, so the single record for partition 5 also proves that PANIC
    // published nothing for the tamper.
    EXPECT_EQ(updates(), (std::vector<Words>{{5, 5, 20, 0, 0, 0, 0, 0}}));
}

TEST_F(Qubp, SmokeRunsTheSafetyMachine)
{
    // The snooze is kept per RF input. Device 3 of the request is the input at this global id, and
    // its entry in rfInputs supplies the minutes.
    shm->Devices[RFINPUTS_GLOBAL_ID_OFFSET + 3].status._learned = LEARNED_STATE_LEARNED;
    shm->rfInputs[3].rfinputs_jy2_safetysnooze = 5; // minutes
    boot();
    published("");
    request(PARTITION_SAFETY, SEC_SAFETY_SMOKE_EVENT, 0, MAX_PARTITION_ID, 3, 55);
    const std::vector<paneltest::SpyRecord> sirens = published("Multicast/SIRENS_TOPIC");
    ASSERT_EQ(sirens.size(), 1u);
    EXPECT_EQ(sirens[0].command, 0u);
    EXPECT_EQ(sirens[0].data, (std::vector<uint8_t>{0, 0, 1, 0, 2, 180}));
    const safetyEventInfo_s &e = shm->controlPanelStatus.safetyEventInfo[0];
    EXPECT_EQ(e.kind, 2u);
    EXPECT_EQ(e.time, static_cast<uint32_t>(kNow));
    EXPECT_EQ(e.deviceId, 3);
    EXPECT_EQ(e.deviceType, 55u);
    EXPECT_EQ(e.disarmed, 0);
    EXPECT_GT(shm->noDBParameters._voiceWindowOpenTime, 0u);

    request(PARTITION_SAFETY, SEC_SAFETY_SMOKE_EVENT, 0, MAX_PARTITION_ID, 3, 55); // within the snooze
    // The clock has not moved since the first event, so the repeat lies inside the five minutes
    // and sounds no siren.
    EXPECT_TRUE(published("Multicast/SIRENS_TOPIC").empty());
    request(PARTITION_SAFETY, SEC_SAFETY_SMOKE_SUBSIDED_EVENT, 0, MAX_PARTITION_ID, 3, 55);
    const std::vector<paneltest::SpyRecord> restore = published("Process/DEVICE_MANAGER");
    ASSERT_EQ(restore.size(), 1u);
    EXPECT_EQ(restore[0].command, 77u);
    EXPECT_EQ(words(restore[0])[0], 0u); // 12 bytes: not the 32 of words()
    const uint32_t *r = reinterpret_cast<const uint32_t *>(restore[0].data.data());
    ASSERT_EQ(restore[0].data.size(), 12u);
    // The first word of this 12-byte record tells the cases apart: 16 when the smoke subsides, 15
    // when it starts (checked in the next test) and 5 for the disarm, where device and type are 0.
    EXPECT_EQ(r[0], 16u);
    EXPECT_EQ(r[1], 3u);
    EXPECT_EQ(r[2], 55u);

    request(PARTITION_SAFETY, SEC_CMD_DISARM_PARTITION);
    const std::vector<paneltest::SpyRecord> stop = published("");
    std::vector<std::string> seen;
    for (const paneltest::SpyRecord &m : stop) {
        seen.push_back(m.topic + " " + std::to_string(m.command) + " " + std::to_string(m.data.size()));
        if (m.topic == "Process/DEVICE_MANAGER") {
            const uint32_t *w = reinterpret_cast<const uint32_t *>(m.data.data());
            EXPECT_EQ(w[0], 5u);
            EXPECT_EQ(w[1], 0u);
            EXPECT_EQ(w[2], 0u);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Multicast/SIRENS_TOPIC 1 0", "Process/DEVICE_MANAGER 77 12"}));
    // The event stays in the block and is only marked as disarmed.
    EXPECT_EQ(shm->controlPanelStatus.safetyEventInfo[0].disarmed, 1);
    request(PARTITION_SAFETY, SEC_CMD_DISARM_PARTITION);
    EXPECT_EQ(updates(), (std::vector<Words>{{6, 6, 6, 6, 0, 9, 0, 20}}));
}

// Looks at the requests that go out beside the siren message. The test before drops them, because
// its first published() call returns the siren topic alone and empties the spy.
TEST_F(Qubp, SmokeEventPublishesItsRequests)
{
    boot();
    published("");
    request(PARTITION_SAFETY, SEC_SAFETY_SMOKE_EVENT, 0, MAX_PARTITION_ID, 3, 55);
    bool devices = false, frontd = false;
    for (const paneltest::SpyRecord &r : published("")) {
        if (r.topic == "Process/DEVICE_MANAGER") {
            ASSERT_EQ(r.data.size(), 12u);
            const uint32_t *w = reinterpret_cast<const uint32_t *>(r.data.data());
            devices = r.command == 77 && w[0] == 15 && w[1] == 3 && w[2] == 55;
        }
        if (r.topic == "Process/FRONTD_TOPIC") {
            frontd = r.command == 0 && r.data == std::vector<uint8_t>{12, 0};
        }
    }
    EXPECT_TRUE(devices);
    EXPECT_TRUE(frontd);

    // A device that is no RF input has no snooze: a repeat a second later acts again.
    vtllog::Capture log;
    request(PARTITION_SAFETY, SEC_SAFETY_SMOKE_EVENT, 0, MAX_PARTITION_ID, 200, 55);
    clock.advance(1000);
    request(PARTITION_SAFETY, SEC_SAFETY_SMOKE_EVENT, 0, MAX_PARTITION_ID, 200, 55);
    // The clock moved by only one second, so two siren messages mean that no snooze held back the
    // second event.
    EXPECT_EQ(published("Multicast/SIRENS_TOPIC").size(), 2u);
    EXPECT_TRUE(log.contains("No safety snooze for device 200"));
}

TEST_F(Qubp, TheSafetyMirrorMakesRoomButNeverDropsARunningEvent)
{
    boot();
    vtllog::Capture log;
    // Fifty floods (stored without an action on this edition), all over.
    for (uint32_t id = 1; id <= 50; ++id) {
        request(PARTITION_SAFETY, SEC_SAFETY_FLOOD_EVENT, 0, MAX_PARTITION_ID, id, 21);
        request(PARTITION_SAFETY, SEC_SAFETY_FLOOD_SUBSIDED_EVENT, 0, MAX_PARTITION_ID, id, 21);
    }
    // This disarm marks the fifty floods as over, which is what lets the 51st event take the place
    // of one of them.
    request(PARTITION_SAFETY, SEC_CMD_DISARM_PARTITION);
    request(PARTITION_SAFETY, SEC_SAFETY_SMOKE_EVENT, 0, MAX_PARTITION_ID, 3, 55); // the 51st
    const safetyEventInfo_s *block = shm->controlPanelStatus.safetyEventInfo;
    // Searched by kind and device, so the test does not depend on which slot was reused.
    const auto smoke = std::find_if(block, block + MAX_SAFETY_EVENTS,
                                    [](const safetyEventInfo_s &e) { return e.kind == 2 && e.deviceId == 3; });
    ASSERT_NE(smoke, block + MAX_SAFETY_EVENTS);
    EXPECT_EQ(smoke->disarmed, 0);
    EXPECT_FALSE(log.contains("safety events overflow"));
    // Fifty running events fill the block; one more is logged and the running ones stay.
    for (uint32_t id = 100; id < 150; ++id) {
        request(PARTITION_SAFETY, SEC_SAFETY_FLOOD_EVENT, 0, MAX_PARTITION_ID, id, 21);
    }
    EXPECT_TRUE(log.contains("safety events overflow"));
    // A time of 0 marks an unused slot, so only occupied slots that are not disarmed are counted.
    const auto running = std::count_if(block, block + MAX_SAFETY_EVENTS,
                                       [](const safetyEventInfo_s &e) { return e.time != 0 && e.disarmed == 0; });
    EXPECT_EQ(running, MAX_SAFETY_EVENTS);
    EXPECT_NE(std::find_if(block, block + MAX_SAFETY_EVENTS,
                           [](const safetyEventInfo_s &e) { return e.kind == 2 && e.deviceId == 3; }),
              block + MAX_SAFETY_EVENTS);
}

TEST_F(Qubp, BadRequestsChangeAndPublishNothing)
{
    boot();
    updates();
    vtllog::Capture log;
    // A copy of the whole shared record, so the memcmp below catches a change in any field and not
    // just in the partitions.
    const shared_memory_s before = *shm;
    Sec_input_msg m{};
    // Partition 0 is FULL, so this request would arm it at once if one of the calls below let it
    // through. They stop at different checks: envelope command, length and topic.
    m.command = SEC_CMD_ARM_PARTITION_IMMEDIATE;
    const auto *bytes = reinterpret_cast<const uint8_t *>(&m);
    gSecurity.handleRequest(TOPIC_SECURITY_MANAGER, 3, "TESTER", bytes, sizeof m);
    gSecurity.handleRequest(TOPIC_SECURITY_MANAGER, 0, "TESTER", bytes, sizeof m - 1);
    gSecurity.handleRequest(TOPIC_ALL, 0, "TESTER", bytes, sizeof m);
    request(PARTITION_FULL, MAX_SEC_CMD);
    request(12, SEC_CMD_ARM_PARTITION);
    EXPECT_TRUE(updates().empty());
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_TRUE(log.contains("Invalid cmd_type= 3 sent by module TESTER"));
    EXPECT_TRUE(log.contains("Invalid security CMD 19 sent by module TESTER"));
    EXPECT_TRUE(log.contains("Invalid partition id (12) for command SEC_CMD_ARM_PARTITION"));
    // Command 5 disarms the panel whatever the partition number.
    request(PARTITION_FULL, SEC_CMD_ARM_PARTITION_IMMEDIATE);
    updates();
    // No partition has the id 77, but the dispatcher skips the lookup for this command.
    request(77, SEC_CMD_DISARM);
    EXPECT_EQ(state(PARTITION_FULL), STATE_DISARM);
}

// Fires the exit timer on a second thread while the main thread disarms. If the expiry gets the
// lock first, FULL arms and is then disarmed; if the disarm wins, the late expiry must not arm it
// again. Thirty rounds give both orders a chance.
TEST_F(Qubp, DisarmRacingTheExitExpiryNeverEndsArmed)
{
    boot();
    for (int i = 0; i < 30; ++i) {
        request(PARTITION_FULL, SEC_CMD_ARM_PARTITION);
        Partition *full = gSecurity[PARTITION_FULL];
        // Taken before the thread starts and captured by value, so the thread does not touch the
        // partition object to fetch it.
        const sigval value = full->timer().GetSigval();
        std::thread expiry([value] { CTimer<Partition>::TimerThreadFunc(value); });
        request(PARTITION_FULL, SEC_CMD_DISARM_PARTITION);
        // Joined before the assertion: a failed ASSERT returns from the test, and destroying a
        // thread that is still joinable would end the process.
        expiry.join();
        ASSERT_EQ(state(PARTITION_FULL), STATE_DISARM) << i;
        // One second more than the 30-second exit time, so the next round opens a new window and
        // does not join the old one.
        clock.advance(31'000);
    }
}

} // namespace
