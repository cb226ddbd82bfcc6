// The hax_sys_config table module: loading the row into the Hax system
// configuration block, the block setter with its manifest version, and the
// print, on a test board's database and shared area.
#include "db_Hax_system_config.h"
#include "db_RsuHaxParameters.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using storetest::loggedAt;

// An unusual text, so that a search of the log for it can only hit the password itself.
constexpr char kApnPassword[] = "ApnS3cret#1";

// Both directions are tested against one record: the load must produce it from the row, and the
// setter must bring it into the block and the row.
class HaxSystemConfig : public storetest::SingleRowTableTest {
  protected:
    HaxSystemConfig() : SingleRowTableTest("hax_sys_config") {}

    haxsysconfig_tbl_t &block() { return shm->haxSysConfig; }

    // A record with a distinct value in every field and zero padding.
    static haxsysconfig_tbl_t record()
    {
        // Starts from zeros because the tests compare with memcmp, which also sees the pad fields
        // and the bytes behind the end of each text.
        haxsysconfig_tbl_t r{};
        std::strcpy(r.manifestVersion, "replaced by the URL's");
        std::strcpy(r.apnListVersion, "v1.7");
        r.wifiSupported = 1;
        r.ethSupported = 0;
        r.cellSupported = 1;
        r.msgStorageDuration = 72;
        r.certificationTimeExpiry = 365;
        // The row holds this as -1, and the print shows -1 as well, since it formats the 32 bits
        // as signed.
        r.learningDuration = 0xFFFFFFFFu; // past INT32_MAX: round-trips as its 32 bits
        r.rssiCheckInterval = 3600;
        r.rssiCheckIntervalAfterReset = 60;
        r.rssiCheckIntervalAfterResetDuration = 900;
        r.tamperRestoreDuration = 123456;
        r.sendConfigToBSInterval = 300;
        r.walktestInterval = 10;
        r.walktestDuration = 200;
        r.blockingWindow = 30;
        r.defaultdeviceinfointerval_qmv = 11;
        r.defaultdeviceinfointerval_z9 = 12;
        r.defaultdeviceinfointerval_trkpd = 13;
        r.defaultdeviceinfointerval_gav = 14;
        r.defaultdeviceinfointerval_jy2 = 15;
        r.defaultdeviceinfointerval_nopv = 16;
        r.defaultdeviceinfointerval_qlv = 17;
        r.installationWalkTestDuration = 1800;
        r.signalStrengthWalkTestDuration = 600;
        r.WalktestDeviceInfoInterval = 5;
        r.blockingWindowForLearn = 120;
        r.delayBetweenComfortVideos = 40000;
        r.armStateFirstAckDuration = 8;
        r.armStateFirstAckRetries = 3;
        r.IncrementDelay = 250;
        r.timeoutVideoPubResponse = 20;
        r.numRetriesVideoPubRequest = 4;
        r.numSecurityVideoRetries = 6;
        r.securityVideoRetryDelay = 65535;
        std::strcpy(r.apn, "internet.example");
        std::strcpy(r.apnUserName, "apn-user");
        std::strcpy(r.apnPass, kApnPassword);
        r.ifSmokeThenTakeVideo = 1;
        r.bsmTemporaryDisableDurarion = 9;
        r.bsmSendPanelInfoInterval = 1440;
        r.bsmSendDeviceInfo = 1;
        r.bsmMqttKeepAlive = 90;
        r.bsmLedBlinkInterval = 500;
        r.zwaveEnabled = 1;
        return r;
    }
};

TEST_F(HaxSystemConfig, LoadTakesEveryColumnQuietlyWithoutClearingTheBlock)
{
    // Three values are meant to change on the way in: the 100 letters are cut to 79, the flag 5
    // becomes 1, and -1 becomes 0xFFFFFFFF. The other columns must arrive in the block as the
    // values that record() holds.
    exec("UPDATE hax_sys_config SET manifestVersion = '" + std::string(100, 'm') +
         "', apnListVersion = 'v1.7', wifiSupported = 5, ethSupported = 0, cellSupported = 1, "
         "msgStorageDuration = 72, certificationTimeExpiry = 365, learningDuration = -1, rssiCheckInterval = 3600, "
         "rssiCheckIntervalAfterReset = 60, rssiCheckIntervalAfterResetDuration = 900, "
         "tamperRestoreDuration = 123456, sendConfigToBSInterval = 300, walktestInterval = 10, "
         "walktestDuration = 200, blockingWindow = 30, defaultdeviceinfointerval_qmv = 11, "
         "defaultdeviceinfointerval_z9 = 12, defaultdeviceinfointerval_trkpd = 13, "
         "defaultdeviceinfointerval_gav = 14, defaultdeviceinfointerval_jy2 = 15, "
         "defaultdeviceinfointerval_nopv = 16, defaultdeviceinfointerval_qlv = 17, "
         "installationWalkTestDuration = 1800, signalStrengthWalkTestDuration = 600, "
         "WalktestDeviceInfoInterval = 5, blockingWindowForLearn = 120, delayBetweenComfortVideos = 40000, "
         "armStateFirstAckDuration = 8, armStateFirstAckRetries = 3, IncrementDelay = 250, "
         "timeoutVideoPubResponse = 20, numRetriesVideoPubRequest = 4, numSecurityVideoRetries = 6, "
         "securityVideoRetryDelay = 65535, apn = 'internet.example', apnUserName = 'apn-user', apnPass = '" +
         std::string(kApnPassword) +
         "', ifSmokeThenTakeVideo = 1, bsmTemporaryDisableDurarion = 9, bsmSendPanelInfoInterval = 1440, "
         "bsmSendDeviceInfo = 1, bsmMqttKeepAlive = 90, bsmLedBlinkInterval = 500, zwaveEnabled = 1");
    // Unlike a loader that clears its block first, this one writes only what the columns supply.
    // Whoever needs a clean block must clear it before the call.
    block().pad_0 = 0x5A; // bytes no column fills stay
    block().pad_249[2] = 0x5B;

    // The capture encloses the load alone, so any output to stdout during the load fails the test.
    testing::internal::CaptureStdout();
    ASSERT_EQ(vtldb_getHaxSysConfigParams(shm), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // record() carries the same values as the row, apart from the manifest version and the two
    // marked pad bytes, which are adjusted here before the whole block is compared.
    haxsysconfig_tbl_t expected = record();
    std::memset(expected.manifestVersion, 'm', 79); // the first 79 characters, terminated
    expected.manifestVersion[79] = '\0';
    expected.pad_0 = 0x5A;
    expected.pad_249[2] = 0x5B;
    EXPECT_EQ(std::memcmp(&block(), &expected, sizeof expected), 0);
    EXPECT_EQ(block().wifiSupported, 1); // flags are 0 or 1
    EXPECT_EQ(vtldb_getHaxSysConfigParams(nullptr), 2u);
}

TEST_F(HaxSystemConfig, UnknownColumnGives19WithoutALineAndTheKnownColumnsAreTaken)
{
    exec("UPDATE hax_sys_config SET zwaveEnabled = 1");
    // The default gives the existing row a value in the new column, so the load meets it with data
    // and not as NULL.
    exec("ALTER TABLE hax_sys_config ADD COLUMN future INTEGER DEFAULT 1");
    testing::internal::CaptureStdout();
    EXPECT_EQ(vtldb_getHaxSysConfigParams(shm), 19u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(block().zwaveEnabled, 1);
}

TEST_F(HaxSystemConfig, SetterCopiesTheRecordDerivesTheManifestVersionAndStoresEveryColumn)
{
    // Must be set before the setter runs, which derives the manifest version from it: the part
    // behind the last slash without ".json". The dots inside the version stay, so "cp_7.3.0.json"
    // gives "cp_7.3.0".
    std::strcpy(shm->rsuHaxParameters.manifestUrl, "https://updates.example.net/hax/cp_7.3.0.json");
    const haxsysconfig_tbl_t r = record();
    vtllog::Capture capture;
    // The setter is not handed the shared area, yet block() below shows the change: it finds the
    // area by itself.
    ASSERT_EQ(vtldb_modifyHaxSysConfigParams(&r), 0u);

    haxsysconfig_tbl_t expected = r;
    // The record's own text is 21 characters long and the derived one 8. Clearing the field first
    // demands that no rest of the longer text stays behind the new one.
    std::memset(expected.manifestVersion, 0, sizeof expected.manifestVersion);
    std::strcpy(expected.manifestVersion, "cp_7.3.0");
    EXPECT_EQ(std::memcmp(&block(), &expected, sizeof expected), 0);
    EXPECT_EQ(column("manifestVersion"), "cp_7.3.0");
    EXPECT_EQ(column("sendConfigToBSInterval"), "300");
    EXPECT_EQ(column("tamperRestoreDuration"), "123456");
    EXPECT_EQ(column("apnPass"), kApnPassword);

    // The block is emptied so that the second comparison rests on the row alone. A column that the
    // setter failed to store would show here as a difference.
    std::memset(&block(), 0, sizeof block());
    ASSERT_EQ(vtldb_getHaxSysConfigParams(shm), 0u);
    EXPECT_EQ(std::memcmp(&block(), &expected, sizeof expected), 0);
    EXPECT_TRUE(capture.noneContains(kApnPassword));

    // A null record gives 45, whereas the loader answers a null area with 2.
    EXPECT_EQ(vtldb_modifyHaxSysConfigParams(nullptr), 45u);
}

TEST_F(HaxSystemConfig, RefusedStatementLeavesTheTableBehindTheBlockAndIsReturned)
{
    breakTable();
    const haxsysconfig_tbl_t r = record();
    vtllog::Capture capture;
    // The block is changed before the statement runs and is not put back when it fails. The shared
    // area then holds the new values and the table the old ones, and the result of 16 is what
    // tells the caller so.
    EXPECT_EQ(vtldb_modifyHaxSysConfigParams(&r), 16u);
    EXPECT_EQ(block().tamperRestoreDuration, 123456u);
    EXPECT_STREQ(block().apnPass, kApnPassword);
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_ERROR, "SQL error"));
    // The failure is logged, but that line must not carry the values of the statement, as the
    // password is one of them.
    EXPECT_TRUE(capture.noneContains(kApnPassword));
}

TEST_F(HaxSystemConfig, PrintLogsEveryFieldWithoutHeaderAndNeverThePassword)
{
    // Assigned directly, without the setter, so the manifest version is printed as the record has
    // it and no database access is involved.
    block() = record();
    vtllog::Capture capture;
    vtldb_haxSysConfigTbl_print(shm);
    const char *lines[] = {" manifestVersion = replaced by the URL's",
                           " apnListVersion = v1.7",
                           " wifiSupported = 1",
                           " learningDuration = -1", // " %s = %i"
                           " securityVideoRetryDelay = 65535",
                           " apn = internet.example",
                           " apnUserName = apn-user",
                           " apnPass = [hidden]",
                           " zwaveEnabled = 1"};
    for (const char *line : lines) {
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_DETAIL, line)) << line;
    }
    // One line for each of the 45 fields. With no header among them, a new field changes this
    // number by one.
    EXPECT_EQ(capture.size(), 45u);
    EXPECT_FALSE(capture.contains("struct details"));
    EXPECT_TRUE(capture.noneContains(kApnPassword));
}

} // namespace
