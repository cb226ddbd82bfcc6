// The Danalock door lock with the panel's own class: the door conditions,
// the anti-replay counter and retries, the lock's own reports, calibration,
// locking before arming, and its configuration payload. The lock's radio
// messages reach the radio peer; its events reach the broker spy.
#include "board_seams.h"
#include "board_time.h"
#include "magnets/Magnet.h"
#include "outputs/Danalock.h"
#include "periphd_families.h"
#include "shmem_enhancedSupervision.h"
#include "shmem_runtimeFlags.h"
#include "tlv/RfTlvBuilders.h"

using namespace periphdtest;

namespace {

constexpr uint8_t kLock = 1;
constexpr uint8_t kDoor = 3;

class DanalockTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        DeviceDB::setFamilyFactory(nullptr); // the panel's own classes
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_EQ(board_timeSetRate(0.001), 0); // the lock's 10-s waits move only when the test moves them
        door = learn(kDoor, 0x39000003, types::Magnet);
        lockId = learn(kLock, 0x57000001, types::Danalock);
        shm->Devices[door].status._supervisory = 1;
        shm->detectors[kDoor].rfDetectors_magnetParams_magnet = 1; // the reed contact is in use
        shm->Devices[door].status._isTampered = shm->Devices[door].status._tamperBack = 0;
        shm->Devices[door].constData.CD_softwareVersion = 2;
        shm->Devices[lockId].constData.CD_softwareVersion = 2;
        shm->Devices[lockId].status._supervisory = 1;
        rfoutputs_tbl_t &row = shm->rfOutputs[kLock];
        row.rfOutputs_common_enabled = 1;
        row.rfOutputs_dlck_linkedMagnet = kDoor;
        row.rfOutputs_dlck_antiReplyAttackCounter = 41;
        vtldb_setArmDisarmInitiator(5, 1); // a keypad user: the action list is kept
    }
    Danalock *lock() { return device<Danalock>(kLock, types::Danalock); }
    /* Waits until the thread that sent the lock's last message (the message
     * thread or a timer's) let the registry go: its answer timer is armed. */
    static void settle() { RegistryLock registry = lockRegistry(); }
    /* The lock commands radiod was given: {lock, counter low, counter high}. */
    std::vector<std::vector<uint8_t>> lockCommands()
    {
        std::vector<std::vector<uint8_t>> out;
        for (const mdl_ovar_msg_type &m : radioMessagesIn(peer->received(), 21, 4)) {
            out.push_back({m.payload[0], m.payload[1], m.payload[2]});
        }
        return out;
    }
    /* The LSC events' fields: action, authentication, user, result, age. */
    std::vector<std::string> lscEvents()
    {
        std::vector<std::string> out;
        for (const auto &r : msme(spy->records())) {
            if (codeOf(r) == "LSC") {
                const std::string t = textOf(r);
                const std::string d = t.substr(t.size() - 19, 13);
                out.push_back(d.substr(3, 1) + " " + d.substr(4, 2) + " " + d.substr(6, 2) + " " + d.substr(8, 2) +
                              " " + d.substr(10, 3));
            }
        }
        return out;
    }
    bool waitLsc(size_t n)
    {
        return waitFor([&] { return lscEvents().size() >= n; });
    }
    void lockStatus(uint8_t subOpcode, std::vector<uint8_t> payload, uint8_t number)
    {
        mdl_ovar_msg_type m = ovar1Message(kLock, types::Danalock, 0x57000001, 21, subOpcode, number);
        m.protocol = MDL_OVAR1_PLUS;
        std::memcpy(m.payload, payload.data(), payload.size());
        m.payloadLength = static_cast<uint32_t>(payload.size());
        RegistryLock registry = lockRegistry();
        lock()->ProcessUniqueMessage(&m);
    }

    int32_t door = 0;
    int32_t lockId = 0;
};

TEST_F(DanalockTest, LockingNeedsAClosedDoorRetriesWithItsCounterThenGivesUp)
{
    shm->Devices[door].status._alarm = 1; // the door is open
    startManager();
    ASSERT_NE(lock(), nullptr);
    ASSERT_EQ(shm->Devices[door].status._isOpen, 1);
    // The door is open: refused (result 6), no radio message.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_DANALOCK_REMOTE_LOCK_UNLOCK, {1, kLock});
    ASSERT_TRUE(waitLsc(1));
    EXPECT_EQ(lscEvents()[0], "1 04 99 06 000");
    EXPECT_TRUE(lockCommands().empty());

    // Closed: the command carries the next counter, stored first; each 10-s
    // silence resends it unchanged, three times; then "no answer" (8).
    shm->Devices[door].status._isOpen = 0;
    shm->Devices[door].status._alarm = 0;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_DANALOCK_REMOTE_LOCK_UNLOCK, {1, kLock});
    ASSERT_TRUE(waitFor([&] { return lockCommands().size() == 1; }));
    EXPECT_EQ(shm->rfOutputs[kLock].rfOutputs_dlck_antiReplyAttackCounter, 42);
    for (size_t sends = 2; sends <= 4; ++sends) {
        settle();
        ASSERT_EQ(board_timeAdvance(10000), 0);
        ASSERT_TRUE(waitFor([&] { return lockCommands().size() == sends; })) << sends;
    }
    settle();
    ASSERT_EQ(board_timeAdvance(10000), 0);
    ASSERT_TRUE(waitLsc(2));
    EXPECT_EQ(lockCommands(), (std::vector<std::vector<uint8_t>>(4, {1, 42, 0})));
    EXPECT_EQ(lscEvents()[1].substr(0, 11), "1 04 99 08 ");

    // A dead battery makes the give-up result 5; unlocking checks no door
    // and is never retried.
    shm->Devices[door].status._isOpen = 1;
    shm->Devices[lockId].status._eventDeadBat = 1;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_DANALOCK_REMOTE_LOCK_UNLOCK, {2, kLock});
    ASSERT_TRUE(waitFor([&] { return lockCommands().size() == 5; }));
    settle();
    ASSERT_EQ(board_timeAdvance(10000), 0);
    ASSERT_TRUE(waitLsc(3));
    EXPECT_EQ(lockCommands().back(), (std::vector<uint8_t>{0, 43, 0}));
    EXPECT_EQ(lscEvents()[2].substr(0, 11), "2 04 99 05 ");
    EXPECT_EQ(lockCommands().size(), 5u);
}

TEST_F(DanalockTest, TheLocksOwnReportsAndItsCalibration)
{
    shm->Devices[lockId].status._alarm = 1; // stored: unlocked
    startManager();
    ASSERT_NE(lock(), nullptr);
    // Reported locked while stored unlocked: the stored state flips, action
    // lock, authentication 4 (no manual operation).
    lockStatus(1, {1, 10, 0}, 1);
    ASSERT_TRUE(waitLsc(1));
    EXPECT_EQ(lscEvents()[0], "1 04 99 00 010");
    EXPECT_EQ(shm->Devices[lockId].status._alarm, 0);
    // An old lock reports its age as unknown.
    shm->Devices[lockId].constData.CD_softwareVersion = 1;
    lockStatus(1, {0, 10, 0}, 2);
    ASSERT_TRUE(waitLsc(2));
    EXPECT_EQ(lscEvents()[1].substr(0, 2) + lscEvents()[1].substr(11), "2 999");

    // Calibration: the door must differ from the calibration position and be
    // supervised; the lock's answer gives ACR 0, a refusal ACR 2.
    shm->rfOutputs[kLock].rfOutputs_dlck_doorStatusForCalibration = 1;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_DANALOCK_AUTO_CALIBRATION_REQUEST_CMD, {kLock});
    ASSERT_TRUE(waitFor([&] { return radioMessagesIn(peer->received(), 21, 7).size() == 1; }));
    lockStatus(2, {}, 3);
    shm->rfOutputs[kLock].rfOutputs_dlck_doorStatusForCalibration = 0;
    command(TOPIC_DEVICE_MANAGER, PERIPHD_DANALOCK_AUTO_CALIBRATION_REQUEST_CMD, {kLock});
    ASSERT_TRUE(waitFor([&] {
        size_t n = 0;
        for (const auto &r : msme(spy->records())) {
            n += codeOf(r) == "ACR" ? 1 : 0;
        }
        return n == 2;
    }));
    // A door-status request nobody answers: USM 19 after 10 s.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_DANALOCK_GET_STATUS, {kLock});
    ASSERT_TRUE(waitFor([&] { return radioMessagesIn(peer->received(), 21, 5).size() == 1; }));
    settle();
    ASSERT_EQ(board_timeAdvance(10000), 0);
    ASSERT_TRUE(waitFor([&] {
        for (const auto &r : msme(spy->records())) {
            if (codeOf(r) == "USM") {
                return true;
            }
        }
        return false;
    }));
}

TEST_F(DanalockTest, LocksBeforeAPartialArmAndReportsAnAlarmDuringTheExitTime)
{
    rfdetectors_tbl_t &d = shm->detectors[kDoor];
    d.rfDetectors_magnetParams_magnet = 1;
    d.zoneMode.scenario_scenario1 = 1; // the day partition
    d.zoneMode.scenario_full = 0;
    d.zoneMode.scenario_scenario2 = d.zoneMode.scenario_annex = d.zoneMode.scenario_perimetral = 0;
    shm->rfOutputs[kLock].rfOutputs_dlck_lockBeforePartialArm = 1;
    shm->Devices[lockId].status._alarm = 1; // stored: unlocked
    startManager();
    const auto state = [&](uint32_t partition, uint32_t update) {
        std::vector<uint8_t> data(32, 0);
        std::memcpy(data.data(), &partition, 4);
        std::memcpy(data.data() + 4, &update, 4);
        command(TOPIC_MULTICAST_SECURITY_UPDATE_STATE, 1, data);
    };
    state(PARTITION_DAY, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
    ASSERT_TRUE(waitFor([&] { return lockCommands().size() == 1; }));
    state(PARTITION_DAY, SECURITY_UPDATE_TO_ARM_STATE_CMD);
    ASSERT_TRUE(waitFor([&] { return lockCommands().size() == 2; }));
    EXPECT_EQ(lockCommands()[0][0], 1);
    EXPECT_EQ(lock()->action(), static_cast<uint32_t>(E_DANALOCK_ACTION_LOCK_BEFORE_ARM));
    // Another partition's arming leaves it alone; an alarm in the exit time
    // reports result 2.
    state(PARTITION_FULL, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
    state(PARTITION_DAY, SECURITY_UPDATE_TO_EXIT_STATE_CMD);
    ASSERT_TRUE(waitFor([&] { return lockCommands().size() == 3; }));
    state(PARTITION_DAY, SECURITY_UPDATE_TO_ALARM_STATE_CMD);
    ASSERT_TRUE(waitLsc(1));
    EXPECT_EQ(lscEvents().back().substr(0, 2) + lscEvents().back().substr(8, 2), "3 02");
}

TEST_F(DanalockTest, TheDoorsAutoLockLocksAndTheLocksAnswerIsReported)
{
    shm->rfOutputs[kLock].rfOutputs_dlck_autoLockTime = 2; // minutes
    startManager();
    Trux *magnet = nullptr;
    {
        RegistryLock registry = lockRegistry();
        magnet = dynamic_cast<Trux *>(DevMgr::m_deviceDb->getDeviceById(kDoor, types::Magnet));
        ASSERT_NE(magnet, nullptr);
        magnet->DeviceSpecificEventHandler(TOGGLE_ALARM_1_CLOSE_EVENT, false, nullptr);
    }
    ASSERT_EQ(board_timeAdvance(120000), 0);
    ASSERT_TRUE(waitFor([&] { return lockCommands().size() == 1; }));
    EXPECT_EQ(shm->noDBParameters._armDisarmInitiatorType, 8);
    // The lock reports it locked: LSC action 1, the auto-lock initiator and
    // user 99, its age counted from when the door closed; the LED indication.
    mdl_ovar_msg_type m = ovar1Message(kLock, types::Danalock, 0x57000001, 6, 6, 7);
    m.protocol = MDL_OVAR1_PLUS;
    {
        RegistryLock registry = lockRegistry();
        lock()->DeviceSpecificEventHandler(TOGGLE_ALARM_1_CLOSE_EVENT, false, &m);
    }
    ASSERT_TRUE(waitLsc(1));
    const std::string lsc = lscEvents()[0];
    EXPECT_EQ(lsc.substr(0, 11), "1 08 99 00 ");
    EXPECT_GE(std::stoi(lsc.substr(11)), 120);
    EXPECT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &all) {
        return std::any_of(all.begin(), all.end(), [](const paneltest::SpyRecord &r) {
            return r.topic == "Process/FRONTD_TOPIC" && r.command == FRONTD_INDICATION &&
                   r.data == std::vector<uint8_t>{FRONTD_INDICATION_OPERATIONAL_LED_ON, 0};
        });
    }));
    EXPECT_EQ(lock()->action(), static_cast<uint32_t>(E_DANALOCK_ACTION_UNKNOWN));
}

TEST_F(DanalockTest, ConfigurationPayloadAndTheTimeItem)
{
    startManager();
    shm->rfOutputs[kLock].rfOutputs_dlck_holdBackLatch = 7;
    shm->rfOutputs[kLock].rfOutputs_dlck_asyncCylinder = 1;
    shm->rfOutputs[kLock].rfOutputs_dlck_batteryLowPercentage = 20;
    shm->rfOutputs[kLock].rfOutputs_dlck_enableLed = 1;
    shm->rfOutputs[kLock].rfOutputs_newDevicesCommon_periodicBitExecution = 300;
    uint8_t buf[MDL_OVAR_PAYLOAD_MAX];
    const auto build = [&] {
        RegistryLock registry = lockRegistry();
        const int32_t n = DlckRfTlvParameterBuilder::Instance()->BuildPayload(lock(), 4, buf, 0);
        return std::vector<uint8_t>(buf, buf + std::max(n, 0));
    };
    const uint32_t minutes = vtldb_getSupervisoryPeriod(static_cast<uint32_t>(lockId));
    const uint16_t seconds = static_cast<uint16_t>(std::min<uint32_t>(minutes * 60, 0xFFFF));
    const std::vector<uint8_t> head = {0x03,
                                       0x00,
                                       2,
                                       static_cast<uint8_t>(seconds),
                                       static_cast<uint8_t>(seconds >> 8),
                                       0x09,
                                       0x00,
                                       2,
                                       0x2C,
                                       0x01,
                                       0x00,
                                       0x20,
                                       1,
                                       0,
                                       0x01,
                                       0x20,
                                       2,
                                       7,
                                       0,
                                       0x02,
                                       0x20,
                                       1,
                                       1,
                                       0x03,
                                       0x20,
                                       1,
                                       20};
    // The clock is not trusted: no time item; the enabled LED is sent as 0.
    shm->noDBParameters._posesoTimeApplied = 0;
    shm->localization.localization_enableAutomaticClockSynchronizationFromCellularNetwork = 0;
    std::vector<uint8_t> expected = head;
    expected.insert(expected.end(), {0x01, 0x12, 2, 0, 0});
    EXPECT_EQ(build(), expected);
    shm->noDBParameters._posesoTimeApplied = 1;
    EXPECT_EQ(build().size(), expected.size() + 7);
    // The reset item asks the lock for its reset answer.
    RegistryLock registry = lockRegistry();
    EXPECT_EQ(DlckRfTlvParameterBuilder::Instance()->BuildPayload(lock(), 0, buf, 0), 1);
}

} // namespace
