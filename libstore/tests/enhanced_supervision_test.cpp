// The enhanced supervision test on a test board: a driven real-time clock, a
// real broker with a listener on periphd's topic, and the rows it writes.
#include "DrivenClock.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "db_RfInputs.h"
#include "db_Sirens.h"
#include "device_store_fixture.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem_enhancedSupervision.h"
#include "vtlmqttc.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using storetest::DeviceStoreTest;

// Runs the enhanced supervision calls for a detector, a siren and two RF inputs, and compares
// their effect in the shared area, the database, the log and the messages to periphd. Each test
// starts with the devices stored and loaded and the message client connected. Starting a test sets
// a short period on one device and an end time for the panel; reading the period does not end it,
// only the timer check does. The driven clock lets that end pass without waiting.
constexpr int32_t kDetector = 5, kSiren = 3, kJy2 = 1, kJy5 = 2;
// The calls under test take global ids, while the shared records, the tables and the messages use
// local ones: detector 5 has global id 6.
constexpr uint32_t kDetectorGlobal = RFDETECTORS_GLOBAL_ID_OFFSET + kDetector;
constexpr uint32_t kSirenGlobal = SIRENS_GLOBAL_ID_OFFSET + kSiren;
constexpr uint32_t kJy2Global = RFINPUTS_GLOBAL_ID_OFFSET + kJy2;
constexpr uint32_t kJy5Global = RFINPUTS_GLOBAL_ID_OFFSET + kJy5;

class EnhancedSupervision : public DeviceStoreTest {
  protected:
    void SetUp() override
    {
        DeviceStoreTest::SetUp();
        ASSERT_EQ(addRfDetectorsDevice(0xD0000005u, RF_API_DEV_TYPE_TRUX, 0, kDetector, 1), 0u);
        // Loads the row just added into the shared area, which the base fixture has cleared; the
        // add has to come first.
        ASSERT_EQ(vtldb_getRfDetectors(shm, kDetector), 0u);
        ASSERT_EQ(addSirenDevice(0x51000003u, RF_API_DEV_TYPE_WYL, 0, kSiren, 1), 0u);
        ASSERT_EQ(vtldb_getSirens(shm, kSiren), 0u);
        ASSERT_EQ(addRfInputsDevice(0x1A000001u, 0, RF_API_DEV_TYPE_JY2, 3, kJy2, 1), 0u);
        ASSERT_EQ(addRfInputsDevice(0x1A000002u, 0, RF_API_DEV_TYPE_JY5, 3, kJy5, 1), 0u);
        ASSERT_EQ(vtldb_getRfInputs(shm, kJy2), 0u);
        ASSERT_EQ(vtldb_getRfInputs(shm, kJy5), 0u);
        // Set after the loads, which fill the same records. These are the default periods, in
        // minutes, that must return once a test ends.
        shm->detectors[kDetector].rfDetectors_periodicSupervisory = 120;
        shm->rfInputs[kJy5].rfInputs_common_infointerval = 90;
        // Subscribed before anything is published, so that the start message of a test is not
        // missed.
        spy.subscribe("Process/DEVICE_MANAGER");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "MESSENG", nullptr), 0);
    }
    void TearDown() override
    {
        // Disconnects while the broker is still running, as the fixture's members are destroyed
        // only after TearDown.
        mqttc_disconnect();
        DeviceStoreTest::TearDown();
    }

    paneltest::DrivenClock clock;
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
};

TEST_F(EnhancedSupervision, ATestRunsUntilItsEndIsSeenForTheDeviceThenTheDefaultComesBack)
{
    const int64_t now = board::ManualClock::kDefaultRealtimeSec;
    vtllog::Capture log;
    EXPECT_EQ(vtldb_setEnhancedSupervisoryPeriod(kDetectorGlobal, 5, 30, 1), 1u);
    EXPECT_EQ(shm->detectors[kDetector].rfdetectors_enhancedPeriodicSupervisory, 5u);
    // 30 minutes are 1800 seconds on top of the clock's start time, which stands still until the
    // test advances it.
    EXPECT_EQ(shm->otherParameters.enhancedSupervisoryEndTime, static_cast<uint32_t>(now + 1800));
    EXPECT_NE(shm->Devices[kDetectorGlobal].status._configurationUpdateRequired & 0x10u, 0u);
    EXPECT_EQ(queryInt("SELECT enhancedSupervisoryEndTime FROM panel_config"), static_cast<int32_t>(now + 1800));
    EXPECT_EQ(queryInt("SELECT rfdetectors_enhancedPeriodicSupervisory FROM rf_detectors WHERE "
                       "rfDetectors_device_id = 5"),
              5);
    EXPECT_TRUE(log.contains("Enhance Supervisory period test started for device Id [5], type [0x39], Duration [30 "
                             "min], Period [each 5 min]"));

    // Devices outside the feature, a Jy2, and a stop without a test: nothing.
    EXPECT_EQ(vtldb_setEnhancedSupervisoryPeriod(KEYFOBS_GLOBAL_ID_OFFSET + 1, 5, 30, 1), 0u);
    EXPECT_EQ(vtldb_setEnhancedSupervisoryPeriod(KEYPADS_GLOBAL_ID_OFFSET + 1, 5, 30, 1), 0u);
    EXPECT_EQ(vtldb_setEnhancedSupervisoryPeriod(kJy2Global, 5, 30, 1), 0u);
    EXPECT_TRUE(log.contains("Enhance Supervisory period feature not available for JY2 (Id [1])"));
    // The detector's test is running at this point, yet stopping the siren returns 0: a stop
    // counts only for a device that has a test of its own.
    EXPECT_EQ(vtldb_setEnhancedSupervisoryPeriod(kSirenGlobal, 0, 0, 0), 0u);

    // The stored enhanced periods, read by the family of the global id.
    EXPECT_EQ(vtldb_getStoredEnhancedSupervisoryPeriod(kDetectorGlobal), 5u);
    EXPECT_EQ(vtldb_getStoredEnhancedSupervisoryPeriod(kSirenGlobal), 0u);
    EXPECT_EQ(vtldb_getStoredEnhancedSupervisoryPeriod(KEYFOBS_GLOBAL_ID_OFFSET + 1), 0u);
    // One past the last device row, so it belongs to no family and gives 0.
    EXPECT_EQ(vtldb_getStoredEnhancedSupervisoryPeriod(DEVICES_SHMEM_RECORDS), 0u);

    EXPECT_EQ(vtldb_getSupervisoryPeriod(kDetectorGlobal), 5u);
    // Before the end the check only logs the time left, still the full 1800 seconds because the
    // clock has not moved.
    checkEnhancedSupervisoryTimer(kDetectorGlobal, 0);
    EXPECT_TRUE(log.contains("Enhanced Supervisory period test is running. Time remaining [1800 sec]"));
    // In milliseconds: 1860 seconds, 60 past the end of the test.
    clock.advance(31 * 60 * 1000);
    EXPECT_EQ(vtldb_getSupervisoryPeriod(kDetectorGlobal), 5u); // until the device is checked
    checkEnhancedSupervisoryTimer(kDetectorGlobal, 0);
    EXPECT_EQ(shm->otherParameters.enhancedSupervisoryEndTime, 0u);
    EXPECT_EQ(shm->detectors[kDetector].rfdetectors_enhancedPeriodicSupervisory, 0u);
    EXPECT_EQ(queryInt("SELECT enhancedSupervisoryEndTime FROM panel_config"), 0);
    EXPECT_EQ(queryInt("SELECT rfdetectors_enhancedPeriodicSupervisory FROM rf_detectors WHERE "
                       "rfDetectors_device_id = 5"),
              0);
    EXPECT_EQ(vtldb_getSupervisoryPeriod(kDetectorGlobal), 120u);

    // periphd is told twice: at the start and when the device's test stopped.
    ASSERT_TRUE(spy.waitForCount(2));
    // Waits briefly for a third message that must not come: the refused calls and the check during
    // the test publish nothing.
    EXPECT_FALSE(spy.waitForCount(3, std::chrono::milliseconds(300)));
    for (const paneltest::SpyRecord &r : spy.records()) {
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.topicId, 5u);
        EXPECT_EQ(r.command, PERIPHD_CONFIGURATION);
        EXPECT_EQ(r.sender, "Messeng"); // "Messenger" in the record's 7-character sender field
        // Three 32-bit words, low byte first: the same 0x10 as in the device's update flags, the
        // device type, and the local id 5, not the global 6.
        EXPECT_EQ(r.data, (std::vector<uint8_t>{0x10, 0, 0, 0, RF_API_DEV_TYPE_TRUX, 0, 0, 0, kDetector, 0, 0, 0}));
    }
}

TEST_F(EnhancedSupervision, DefaultPeriodsPerFamilyAndAForcedEnd)
{
    EXPECT_EQ(vtldb_getSupervisoryPeriod(kSirenGlobal), 60u); // a Wyl always reports hourly
    EXPECT_EQ(shm->Sirens[kSiren].sirens_common_periodicSupervisory, 60u);
    EXPECT_EQ(vtldb_getSupervisoryPeriod(kJy5Global), 90u); // an RF input: its information interval
    vtllog::Capture log;
    EXPECT_EQ(vtldb_getSupervisoryPeriod(KEYFOBS_GLOBAL_ID_OFFSET + 1), 0u);
    EXPECT_TRUE(log.contains("is not part of the enhanced supervisory feature."));

    EXPECT_EQ(vtldb_setEnhancedSupervisoryPeriod(kJy5Global, 2, 10, 1), 1u);
    EXPECT_EQ(vtldb_getSupervisoryPeriod(kJy5Global), 2u);
    EXPECT_EQ(queryInt("SELECT rfinputs_enhancedPeriodicSupervisory FROM rf_inputs WHERE rfInputs_device_id = 2"), 2);
    // The clock has not moved since the start, so the test's 10 minutes are not over; the second
    // argument 1 ends it at once, where 0 above left a running test alone.
    checkEnhancedSupervisoryTimer(kJy5Global, 1);
    EXPECT_EQ(shm->otherParameters.enhancedSupervisoryEndTime, 0u);
    // Back to the information interval set in SetUp, which the test's period of 2 had only
    // covered.
    EXPECT_EQ(vtldb_getSupervisoryPeriod(kJy5Global), 90u);
    EXPECT_TRUE(log.contains("setting back to default supervisory period now"));
}

} // namespace
