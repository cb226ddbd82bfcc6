// Status and run-time setters on a test board: the shared fields, the rows
// that go with some of them, and what happens without the shared area.
#include "DrivenClock.h"
#include "db_PanelConfig.h"
#include "device_store_fixture.h"
#include "kitcore.h"
#include "shmem_devices.h"
#include "shmem_runtimeFlags.h"
#include "shmem_status.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using storetest::DeviceStoreTest;

// Calls the setters on the fixture's board and compares what they leave in up to three places: the
// shared area, the database row and the captured log. Refused input is checked by its answer and
// by the old value still standing. The clock is driven by hand where a result depends on the
// second, and the product codename where it depends on the edition. The last test runs on a
// fixture without the area and checks that the setters then leave the database and the DNS file
// alone.
class Status : public DeviceStoreTest {
  protected:
    void TearDown() override
    {
        // The codename set by the power manager test would otherwise carry over into later tests
        // of the same process, so it is put back before the base fixture is taken down.
        kitcore_testResetProductCodename();
        DeviceStoreTest::TearDown();
    }
};

TEST_F(Status, RunTimeValuesAreCheckedOrCutAsTheirFieldsNeed)
{
    vtllog::Capture log;
    // A reference, not a copy: it follows the setter calls below.
    const noDBParameters_s &b = shm->noDBParameters;
    // A code that is not recognised is stored as 25 and logged, as with 7. Code 25 itself is valid
    // and gives no bad-code line, so the stored value alone cannot tell the two apart. 0x1FF is
    // wider than a byte and must be judged by its full value.
    struct TsuCase {
        uint32_t code;
        uint32_t stored;
        bool badLine;
    } const tsuCases[] = {{7, 25, true}, {25, 25, false}, {20, 20, false}, {0, 0, false}, {0x1FF, 25, true}};
    for (const TsuCase &c : tsuCases) {
        // Cleared for each row, because contains() would still find the line of an earlier bad
        // code.
        log.clear();
        vtldb_updateTsuErrorStatus(c.code);
        EXPECT_EQ(b._tsuErrorStatus, c.stored) << c.code;
        EXPECT_EQ(log.contains("Bad TSU error code"), c.badLine) << c.code;
    }
    // The log now holds just the last row, 0x1FF, so both lines below depend on that row staying
    // last: the bad code is printed as received, and 25 appears as 0x19.
    EXPECT_TRUE(log.contains("Bad TSU error code 0x1ff."));
    EXPECT_TRUE(log.contains("TSU error set to 0x19 (MP_TSU_OTHER_ERROR)."));

    // Leading blanks and control characters are skipped, the text ends at the next space, and at
    // most 15 characters are kept: the 20 letters A to T are cut after O. A null pointer gives an
    // empty model.
    struct ModelCase {
        const char *text;
        const char *stored;
    } const modelCases[] = {{"  LE910C1-EU rev2", "LE910C1-EU"},
                            {"\t\x01LE910", "LE910"},
                            {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},
                            {nullptr, ""}};
    for (const ModelCase &c : modelCases) {
        vtldb_updateTelitModel(c.text);
        EXPECT_STREQ(b._modemModel, c.stored) << (c.text != nullptr ? c.text : "(null)");
    }

    // Both setters get the same text and take different parts of it: the six digits after the last
    // dot, and the three digits after the B. Text without such a part, or null, gives zeros of the
    // same width.
    vtldb_updateTelitAppSoftwarePackageVersion("25.30.228-A0F.001234-B005");
    vtldb_updateTelitBetaAppSoftwarePackageVersion("25.30.228-A0F.001234-B005");
    EXPECT_STREQ(b._modemAppVersion, "001234");
    EXPECT_STREQ(b._modemBetaAppVersion, "005");
    vtldb_updateTelitAppSoftwarePackageVersion("25.30.228");
    vtldb_updateTelitBetaAppSoftwarePackageVersion(nullptr);
    EXPECT_STREQ(b._modemAppVersion, "000000");
    EXPECT_STREQ(b._modemBetaAppVersion, "000");
    // 200 characters are cut to 127, and the stored text must still end in a terminator for this
    // comparison to hold.
    const std::string longVersion(200, 'v');
    vtldb_updateTelitSoftwarePackageVersion(longVersion.c_str());
    EXPECT_EQ(std::string(b._modemSoftwarePackageVersion), longVersion.substr(0, 127));

    // Null is accepted with answer 0 and stores a placeholder address instead of an empty text.
    EXPECT_EQ(vtldb_updateIpAddress(nullptr), 0u);
    EXPECT_STREQ(b._ipAddress, "000.000.000.000");
    // The address has 15 characters, the longest a dotted IPv4 address can be; the port behind it
    // is not stored.
    EXPECT_EQ(vtldb_updateIpAddress("192.168.100.200:8080"), 0u);
    EXPECT_STREQ(b._ipAddress, "192.168.100.200");

    // 2 is accepted and 3 is refused with 4, so the field must still hold 2 afterwards.
    EXPECT_EQ(vtldb_updateDeviceInfoStatus(2), 0u);
    EXPECT_EQ(vtldb_updateDeviceInfoStatus(3), 4u);
    EXPECT_EQ(b._deviceInfoStatus, 2u);
    EXPECT_TRUE(log.contains("Bad deviceInfoStatus 3"));

    EXPECT_EQ(vtldb_updateRsuCommand(0xABCD), 0u);
    EXPECT_EQ(b._rsuCommand, 0xABCDu);
    EXPECT_EQ(vtldb_clearRsuCommand(), 0u);
    EXPECT_EQ(b._rsuCommand, 0u);

    vtlshmem_updateDeviceSwVer(205);
    vtlshmem_updateDeviceSwVer(206); // ignored
    EXPECT_EQ(shm->Devices[205].constData.CD_softwareVersion, 4);
    vtldb_setKfSupervisoryStatus(131);
    EXPECT_EQ(shm->Devices[131].status._supervisory, 1);

    // An unknown state yields a printable text and a log line, not a null pointer.
    EXPECT_STREQ(stringFromPowerState(5), "E_POWER_SAVE_MODE_ON_REPORTED");
    EXPECT_STREQ(stringFromPowerState(7), "ERR ENUM");
    EXPECT_TRUE(log.contains("7 is not a valid powerState"));
}

TEST_F(Status, ConfigurationValuesReachTheAreaAndTheirColumns)
{
    vtllog::Capture log;
    // Row and area both start from 7, so that the refused 100 can be seen to change neither; 99 is
    // the highest value accepted.
    exec("UPDATE dialerConfig SET cycle_mqtt = 7");
    shm->cellular.cycle_mqtt = 7;
    EXPECT_EQ(vtldb_setCycleMqtt_timeout(100), 4u);
    EXPECT_EQ(shm->cellular.cycle_mqtt, 7);
    EXPECT_EQ(queryInt("SELECT cycle_mqtt FROM dialerConfig"), 7);
    EXPECT_EQ(vtldb_setCycleMqtt_timeout(99), 0u);
    EXPECT_EQ(shm->cellular.cycle_mqtt, 99);
    EXPECT_EQ(queryInt("SELECT cycle_mqtt FROM dialerConfig"), 99);

    // Read back as text because a number of 15 digits does not fit in 32 bits.
    EXPECT_EQ(vtldb_updateIMSInumber(425010123456789ull), 0u);
    EXPECT_EQ(shm->cellular.IMSI_number, 425010123456789ull);
    EXPECT_EQ(queryText("SELECT CAST(IMSI_number AS TEXT) FROM panel_config"), "425010123456789");

    // The five values differ from each other, so two swapped columns would show in the joined
    // text. The first argument selects the profile row.
    EXPECT_EQ(updateVideoProfile(3, 5, 1500, 2, 7, 9), 0u);
    EXPECT_EQ(shm->videoProfiles[3].videoProfiles_qmve_intervalBetweenPictures, 1500);
    EXPECT_EQ(queryText("SELECT videoProfiles_qmve_numberOfPicturePerSet || ',' || "
                        "videoProfiles_qmve_intervalBetweenPictures || ',' || videoProfiles_qmve_resolution || ',' "
                        "|| videoProfiles_qmve_quality || ',' || videoProfiles_qmvep_profile FROM video_profiles "
                        "WHERE videoProfiles_id = 3"),
              "5,1500,2,7,9");
    EXPECT_EQ(updateVideoProfile(12, 1, 1, 1, 1, 1), 0u); // no such profile: nothing

    // The version also picks the layout named in the log: 4 gives Xel_New and 3 gives Yod.
    EXPECT_EQ(updatePlasticVersion(4), 0u);
    EXPECT_EQ(shm->panelParameters.panel_config_plasticVersion, 4);
    EXPECT_EQ(queryInt("SELECT panel_config_plasticVersion FROM panel_config"), 4);
    EXPECT_TRUE(log.contains("Plastic version is 4. Layout Xel_New"));
    EXPECT_EQ(updatePlasticVersion(3), 0u);
    EXPECT_TRUE(log.contains("Plastic version is 3. Layout Yod"));

    EXPECT_EQ(updateSemiArmAwareTimer(30), 0u);
    EXPECT_EQ(vtldb_updateQmvepFlash(2), 0u);
    // Checks two columns with one number: 30 * 10 + 2 = 302.
    EXPECT_EQ(queryInt("SELECT videoProfiles_semiArmAware * 10 + videoProfiles_cameraFlashMode FROM panel_config"),
              302);

    // Starts the column at 0 so that the first call brings no change. The check that nothing was
    // logged has to come before the enabling call, since the capture keeps its lines.
    exec("UPDATE panel_config SET miscellaneous_sendComfortDelayInformation = 0");
    EXPECT_EQ(vtldb_updateSendComfortDelayInformation(0), 0u); // unchanged: nothing
    EXPECT_FALSE(log.contains("Comfort Delay Information"));
    EXPECT_EQ(vtldb_updateSendComfortDelayInformation(1), 0u);
    EXPECT_EQ(queryInt("SELECT miscellaneous_sendComfortDelayInformation FROM panel_config"), 1);
    EXPECT_TRUE(log.contains("Sending posese Comfort Delay Information (CDI) was enabled."));
}

TEST_F(Status, BatteryBankParametersLoadBackAsStored)
{
    // Starts zeroed, so that fields not set below compare equal in the memcmp over the whole
    // struct.
    controlPanelMirelParams_s params{};
    // 1700000040 is 28333334 * 60. The column's text is 16 characters long, enough for a date and
    // time down to the minute, so spare seconds would not come back.
    params.batteryinstallationdatetimemirel = 1700000040; // a whole minute
    params.batterynominalcapacitymirel = 120000;
    params.batterylownotificationmirel = 15;
    params.panelinstalledasmirel = 1;
    params.MirelStarted = 1;
    // Above 4294967295, so a 32-bit step on the way to the column or back would cut it.
    params.batteryUsageMirel = 5000000000ull;
    params.TLCSentMirel = 1;
    params.energyCalculationFactorMirel = 300;
    params.wifiEnabledMirelPgCommand = 1;
    EXPECT_EQ(vtldb_ModifyMirelParameters(&params), 0u);
    EXPECT_EQ(std::memcmp(&shm->controlPanelMirelParams, &params, sizeof params), 0);

    // Loading into a second, zeroed record proves that the values come from the database and not
    // from the area just written. It is on the heap because the record is large.
    auto loaded = std::make_unique<shared_memory_s>();
    ASSERT_EQ(vtldb_getPanelConfig(loaded.get()), 0u);
    EXPECT_EQ(std::memcmp(&loaded->controlPanelMirelParams, &params, sizeof params), 0);
    EXPECT_EQ(queryInt("SELECT length(batteryinstallationdatetimemirel) FROM panel_config"), 16);
}

TEST_F(Status, LastConfigurationChangeIsStoredOncePerSecondAndReason)
{
    // The clock stands still until advance(), so the first three updates fall in the same second.
    paneltest::DrivenClock clock;
    vtllog::Capture log;
    EXPECT_EQ(updateCfgLastModificationTime(REASON_REMOTE_CFG), 0u);
    // An update is skipped with 16 when both second and reason match the last one. Another reason
    // in the same second is stored, and so is the same reason one second later.
    EXPECT_EQ(updateCfgLastModificationTime(REASON_REMOTE_CFG), 16u);
    EXPECT_TRUE(log.contains("The last modification time and reason are identicals. Won't update"));
    EXPECT_EQ(updateCfgLastModificationTime(REASON_DIY), 0u);
    clock.advance(1000);
    EXPECT_EQ(updateCfgLastModificationTime(REASON_DIY), 0u);
    // An unknown reason is refused with 4 before anything is stored: the checks below still find
    // reason 3.
    EXPECT_EQ(updateCfgLastModificationTime(4), 4u);
    EXPECT_TRUE(log.contains("Unknow config last modification reason 4."));

    // One advance of 1000 ms was made, so the stored time is the clock's starting second plus 1.
    const uint32_t now = static_cast<uint32_t>(board::ManualClock::kDefaultRealtimeSec + 1);
    EXPECT_EQ(shm->panelParameters.cfg_last_modification_time, now);
    EXPECT_EQ(shm->panelParameters.cfg_last_modification_reason, 3u);
    EXPECT_EQ(queryInt("SELECT cfg_last_modification_time FROM panel_config"), static_cast<int32_t>(now));
    EXPECT_EQ(queryInt("SELECT cfg_last_modification_reason FROM panel_config"), 3);
    EXPECT_TRUE(log.contains("reason [3-REASON_DIY]"));
}

TEST_F(Status, ModemCountersHaxZoneTimesAndDeviceBytes)
{
    vtllog::Capture log;
    // The two sets share no value, so counters that land in the wrong half would show. The second
    // argument chooses the half: 0 for periodic, 1 for permanent.
    const uint16_t periodic[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint16_t permanent[8] = {11, 12, 13, 14, 15, 16, 17, 18};
    EXPECT_EQ(vtldb_ModifyModemStatistics(periodic, 0), 0u);
    EXPECT_EQ(vtldb_ModifyModemStatistics(permanent, 1), 0u);
    EXPECT_EQ(shm->controlPanelStatus.modemStatistics[MODEM_STATISTICS_PERIODIC_FIRST + 1], 2);
    EXPECT_EQ(shm->controlPanelStatus.modemStatistics[MODEM_STATISTICS_PERMANENT_FIRST + 7], 18);
    // The reset counter columns take the last of the eight values, not the third: elements 0, 1
    // and 7 give 1, 2, 8 and 11, 12, 18.
    EXPECT_EQ(queryText("SELECT periodicPowerOn || ',' || periodicPowerOff || ',' || periodicResetCounter || ',' || "
                        "PermanentPowerOn || ',' || PermanentPowerOff || ',' || PermanentResetCounter FROM "
                        "panel_status"),
              "1,2,8,11,12,18");

    // The first four stamps go to the named times of the partition, in the order of the query
    // below; the other four fill haxZoneInfo, so its element 3 holds 8.
    const uint32_t stamps[HAX_ZONE_TIMESTAMPS] = {101, 102, 103, 104, 5, 6, 7, 8};
    updateHaxZoneInfo(HAX_ZONE_MAIN, HAX_ARM_PARTIAL1, stamps); // partition 1
    const partitioninfo_tbl_t &day = shm->controlPanelStatus.partitions[PARTITION_DAY];
    EXPECT_EQ(day.lastDisarmTimestamp, 101u);
    EXPECT_EQ(day.firstAlarmAfterDisarmTimestamp, 104u);
    EXPECT_EQ(day.haxZoneInfo[3], 8u);
    EXPECT_EQ(queryText("SELECT lastDisarmTimestamp || ',' || lastArmOrArmDelayTimestamp || ',' || "
                        "lastAlarmTimestamp || ',' || firstAlarmAfterDisarmTimestamp FROM partition_info WHERE id = 1"),
              "101,102,103,104");
    // None of the three calls may store anything: a bad zone type, a bad arm type, and a pair that
    // leads to no partition. The first stamp would land in lastDisarmTimestamp, so a 9 there in
    // any partition betrays a write.
    const uint32_t others[HAX_ZONE_TIMESTAMPS] = {9, 9, 9, 9, 9, 9, 9, 9};
    updateHaxZoneInfo(4, HAX_ARM_FULL, others);
    updateHaxZoneInfo(HAX_ZONE_MAIN, 3, others);
    updateHaxZoneInfo(HAX_ZONE_PERIMETER, HAX_ARM_PARTIAL1, others); // no partition
    EXPECT_TRUE(log.contains("4 is not a valid hax_zoneType"));
    EXPECT_TRUE(log.contains("3 is not a valid hax_armType"));
    for (const partitioninfo_tbl_t &p : shm->controlPanelStatus.partitions) {
        EXPECT_NE(p.lastDisarmTimestamp, 9u);
    }

    constexpr uint32_t kSirenType = 133;
    // A device's index in the area is the first index of its type plus its number within the type,
    // here 2. The pending-bit call below passes that 2 with the type and must reach the same
    // entry.
    const uint32_t siren = vtldb_getDeviceIdGlobalOffsetByType(kSirenType) + 2;
    shm->Devices[siren].status._learned = LEARNED_STATE_LEARNED;
    shm->Devices[siren].status._supervisory = 1;
    EXPECT_EQ(vtldb_updateDeviceStatusMsmeTlbAckState(siren, 'A'), 0u);
    EXPECT_EQ(shm->Devices[siren].status._msmeTlbAckState, 'A');
    EXPECT_EQ(shm->Devices[siren].status._supervisory, 1); // the rest of the block kept
    // This setter takes the global index, and 206 is already outside the range; it answers 45, as
    // the pending-bit setter does for number 250.
    EXPECT_EQ(vtldb_updateDeviceStatusMsmeTlbAckState(206, 'A'), 45u);
    EXPECT_TRUE(log.contains("Invalid index: 206"));

    EXPECT_EQ(vtldb_updateDevicePendingBitState(2, kSirenType, 1), 0u);
    EXPECT_EQ(shm->Devices[siren].pendingBitState, 1);
    EXPECT_EQ(vtldb_updateDevicePendingBitState(250, kSirenType, 1), 45u);
    EXPECT_TRUE(log.contains("Invalid device global id: "));
}

TEST_F(Status, PowerManagerRecordIsKeptWholeAndLowBatteryComesPerEdition)
{
    shm->controlPanelStatus.power_cp_powerState = E_POWER_SAVE_MODE_ON;
    powerManagerStatus_s status{};
    status.batteryVoltage = 3712;
    // This byte and supplyd_13 are checked through the memcmp alone, which shows that the record
    // is stored whole.
    status.supplyd_2 = 0xA5;
    // The two low-battery flags differ on purpose, so that the result tells which one the edition
    // used: XEL takes this one and gives 1, HAX takes the other and gives 0.
    status.lowBattery = 1;
    status.lowBatteryHax = 0;
    status.deadBattery = 1;
    status.secondBatteryFailure = 3;
    status.mainsPresent = 1;
    status.supplyd_13 = 0x5A;

    struct Case {
        unsigned edition;
        uint8_t low;
        uint8_t mains;
    } const cases[] = {{PRODUCT_CODENAME_XEL, 1, 1}, {PRODUCT_CODENAME_HAX, 0, 0}};
    for (const Case &c : cases) {
        kitcore_testSetProductCodename(c.edition);
        // Set back before each pass; otherwise the 1 from the XEL pass would still stand when HAX,
        // which does not copy mainsPresent here, is expected to leave 0.
        shm->power.power_v220Present = 0;
        EXPECT_EQ(vtldb_updatePowerManagerStatus(&status), 0u) << c.edition;
        EXPECT_EQ(std::memcmp(&shm->noDBParameters._powerManagerStatus, &status, sizeof status), 0);
        EXPECT_EQ(shm->controlPanelStatus.power_cp_lowBattery, c.low) << c.edition;
        EXPECT_EQ(shm->controlPanelStatus.power_cp_deadBattery, 1);
        EXPECT_EQ(shm->controlPanelStatus.power_cp_powerState, 1u);
        // The battery state comes from secondBatteryFailure, the one input set to 3.
        EXPECT_EQ(shm->noDBParameters._batteryState, 3);
        EXPECT_EQ(shm->power.power_v220Present, c.mains) << c.edition;
        EXPECT_EQ(queryInt("SELECT power_cp_lowBattery FROM panel_status"), c.low) << c.edition;
    }
}

TEST_F(Status, VoiceWindowClosesAfterTenMinutesAndEndsTheCall)
{
    paneltest::DrivenClock clock;
    vtllog::Capture log;
    // The window must be open before the call starts, since its opening second is what the
    // remaining time is counted from.
    vtldb_updateWinOnTimeStampOnEvent(1);
    EXPECT_EQ(vtldb_updateVoiceCallStatus(1), 0u);
    vtldb_setVoiceTalkStartPoint(1);
    const int32_t started = shm->noDBParameters._voiceTalkStartPoint.seconds;
    EXPECT_NE(started, 0);
    // With no registration event received, starting the talk saves technology 1 as a default and
    // logs that.
    EXPECT_EQ(shm->noDBParameters._radioTechForVciSaved, 1);
    EXPECT_TRUE(log.contains("No voice registration event received yet, init. of tech for VCI"));
    // Five seconds pass so that a start point stamped anew would differ from the first one.
    clock.advance(5000);
    vtldb_setVoiceTalkStartPoint(1); // already started: kept
    EXPECT_EQ(shm->noDBParameters._voiceTalkStartPoint.seconds, started);

    // 5 + 594 = 599 seconds since the opening leaves 1 of the 600; one more second closes the
    // window.
    clock.advance(594 * 1000);
    EXPECT_EQ(vtldb_getVoiceWindowLeftTime(), 1u);
    EXPECT_EQ(shm->noDBParameters._voiceCallIsActive, 1);
    clock.advance(1000);
    // Asking for the time left is what ends the call: once it reaches 0, the same call clears the
    // active flag and the talk start and stamps the change time with the current monotonic second.
    EXPECT_EQ(vtldb_getVoiceWindowLeftTime(), 0u);
    EXPECT_EQ(shm->noDBParameters._voiceCallIsActive, 0);
    EXPECT_EQ(shm->noDBParameters._voiceTalkStartPoint.seconds, 0);
    EXPECT_EQ(shm->noDBParameters._voiceCallChangeTime.seconds, static_cast<int32_t>(clock.monotonicMs() / 1000));
    EXPECT_TRUE(log.contains("because the voice window is closed."));
}

TEST_F(Status, DnsServersOfAnInterfaceRewriteThePermanentFile)
{
    // Each call rewrites the file from the servers kept for the three interfaces, so the earlier
    // ones stay in it. The order is Ethernet, Wi-Fi, LTE, not the order of the calls, and a null
    // server gives no line.
    EXPECT_EQ(vtldb_setDNSservers_ETH("10.0.0.53", "10.0.0.54"), 0u);
    EXPECT_EQ(vtldb_setDNSservers_LTE("172.16.0.1", nullptr), 0u);
    const std::string longServer(150, '1');
    EXPECT_EQ(vtldb_setDNSservers_WIFI(nullptr, longServer.c_str()), 0u);
    // A server name is cut to 99 characters, both in the area and in the file.
    EXPECT_EQ(std::string(shm->noDBParameters._dnsServers[NODB_DNS_WIFI][1]), longServer.substr(0, 99));
    EXPECT_EQ(paneltest::readFile(board.path("/data/permanent-dns.conf")),
              "nameserver 10.0.0.53\nnameserver 10.0.0.54\nnameserver " + longServer.substr(0, 99) +
                  "\nnameserver 172.16.0.1\n");
}

// A process of a board whose shared area does not exist: nothing is written
// anywhere, and the setters answer as documented.
using StatusWithoutArea = storetest::StoreTest;

TEST_F(StatusWithoutArea, NothingIsWrittenAndTheSevenFlagsAnswerOne)
{
    // The fixture makes no area. If one were mapped, the setters would succeed and the answers
    // below would say nothing.
    ASSERT_EQ(getSharedMemoryWritable(), nullptr);
    // These seven report the missing area with 1, while most setters below answer 2; callers
    // cannot rely on one common error code.
    for (uint32_t result :
         {vtldb_updateVolteStatus(1), vtldb_updateVoiceCallStatus(1), vtldb_updateDialMngUpAndRunning(1),
          vtldb_updatePosesePanicAcked(1), vtldb_updateDetectionINIisSent(1), vtldb_posesoTimeApplied(),
          vtldb_updatelastLongPreambleTimeStamp()}) {
        EXPECT_EQ(result, 1u);
    }
    vtllog::Capture log;
    EXPECT_EQ(vtldb_setCycleMqtt_timeout(42), 2u);
    EXPECT_EQ(updateCfgLastModificationTime(REASON_DIY), 2u);
    EXPECT_EQ(vtldb_updateIMSInumber(1234), 2u);
    EXPECT_EQ(updatePlasticVersion(2), 2u);
    const uint16_t counters[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(vtldb_ModifyModemStatistics(counters, 0), 2u);
    powerManagerStatus_s status{};
    EXPECT_EQ(vtldb_updatePowerManagerStatus(&status), 2u);
    EXPECT_TRUE(log.contains("getSharedMemoryWritable() error."));
    EXPECT_EQ(vtldb_setTestButtonsMode(1), 2u);
    EXPECT_TRUE(log.contains("Shared memory access failed"));
    vtldb_updateRsuDownloadStatus(1);
    EXPECT_TRUE(log.contains("Failed getting writeable pointer to shmem"));
    EXPECT_EQ(vtldb_setDNSservers_LTE("10.0.0.1", "10.0.0.2"), 2u);
    EXPECT_FALSE(std::filesystem::exists(board.path("/data/permanent-dns.conf")));
    // This one answers 0 even without the area, so its answer does not prove a write.
    EXPECT_EQ(vtldb_updateRCUStatus(1), 0u);

    char text[64] = {};
    // Joins the columns that the refused calls would have changed into one text. The ifnull()
    // calls matter: in SQL, joining a NULL makes the whole result NULL.
    ASSERT_EQ(transact_getvalue(text, sizeof text,
                                "SELECT cycle_mqtt || ',' || (SELECT ifnull(cfg_last_modification_reason, '') || ',' "
                                "|| ifnull(IMSI_number, '') || ',' || panel_config_plasticVersion FROM panel_config) "
                                "|| ',' || (SELECT periodicPowerOn FROM panel_status) FROM dialerConfig",
                                nullptr),
              0u);
    // Looks for values passed above: 42 for the cycle, 9 for the counters and 1234 for the IMSI.
    // The comma before the 9 ties it to the start of a column.
    EXPECT_EQ(std::string(text).find("42"), std::string::npos) << text;
    EXPECT_EQ(std::string(text).find(",9"), std::string::npos) << text;
    EXPECT_EQ(std::string(text).find("1234"), std::string::npos) << text;
}

} // namespace
