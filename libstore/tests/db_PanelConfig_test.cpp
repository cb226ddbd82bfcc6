// The panel_config table module: the loader and its conversions, the
// readers, the predicates, the print, the emptying of the device tables and
// the setters, on a test board's database and shared area.
#include "DrivenClock.h"
#include "db_PanelConfig.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"
#include "vtlutils_time.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using storetest::DeviceStoreTest;

// 00:00 UTC of a day.
int64_t utcMidnight(int year, int month, int day)
{
    // The fields of tm count years from 1900 and months from 0, so 31 December 2030 becomes 130,
    // 11 and 31. Hour, minute and second stay zero from the initializer.
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    return vtlutils_timegm_to_epoch(&tm);
}

// The helpers name no row: they rely on panel_config holding a single one, which an UPDATE without
// WHERE changes and a plain SELECT returns.
class PanelConfig : public DeviceStoreTest {
  protected:
    // The literal goes into the statement unchanged. Text therefore needs its own single quotes,
    // while numbers and NULL are given bare.
    void set(const std::string &column, const std::string &literal)
    {
        exec("UPDATE panel_config SET " + column + " = " + literal);
    }
    // Any column as its text (an integer column read as text would not be).
    std::string rowText(const std::string &column)
    {
        // The argument is pasted in as an SQL expression, so a call such as
        // rowText("length(gprsApns_VoLTE_apn)") works as well as a plain column name.
        return queryText("SELECT CAST(" + column + " AS TEXT) FROM panel_config");
    }
    int32_t rowInt(const std::string &column) { return queryInt("SELECT " + column + " FROM panel_config"); }
    // Renaming the table makes later statements on panel_config fail while the database itself
    // stays open. This is how the tests reach the error paths; load() cannot succeed afterwards in
    // the same test.
    void breakTable() { exec("ALTER TABLE panel_config RENAME TO panel_config_elsewhere"); }
    uint32_t load() { return vtldb_getPanelConfig(shm); }
};

TEST_F(PanelConfig, FactoryRowFillsItsFieldsAndLeavesEveryOtherByte)
{
    // Fields of the same members that other tables or the run time own.
    shm->cellular.dialerConfig_smsAckTimeout = 0xBEEF;
    // The values set in this block are compared again at the end of the test. They sit in the same
    // structures as loaded fields, so a loader that cleared a whole member before filling it would
    // lose them.
    shm->cellular.cycle_mqtt = 9;
    std::strcpy(shm->cellular.banned_networks_to_remove_list, "21401");
    shm->wifi.wifiRssi = -61;
    shm->power.power_v220Present = 1;
    shm->timerDelay.sectimers[2].KF = 77;
    shm->panelParameters.qubPlusHwRevision = 3;
    shm->otherParameters.enhancedSupervisoryEndTime_nsec = 12345;
    shm->controlPanelStatus.chimeButtonStatus = 1;

    testing::internal::CaptureStdout();
    ASSERT_EQ(load(), 0u);
    const std::string out = testing::internal::GetCapturedStdout();
    // The factory table has 180 columns, numbered from 0 to 179. A change of the schema has to be
    // followed here and in the unknown-column test, which expects the number 180 for an added one.
    EXPECT_NE(out.find("[DB_PC]:panel_config_tbl_parser_cb Callback: argc = 180\n"), std::string::npos) << out;

    EXPECT_STREQ(shm->accountNumber.accountNumber, "00000000");
    EXPECT_EQ(shm->timerDelay.timerDelay_entryTimer, 30);
    EXPECT_EQ(shm->timerDelay.timerDelay_partArmExitTimer, 30);
    EXPECT_EQ(shm->sound.sound_beepLevel, 4);
    EXPECT_EQ(shm->sound.sound_entryExitBeepsInPanel, 1);
    EXPECT_EQ(shm->sound.sound_sirenDuration, 180);
    EXPECT_STREQ(shm->localization.localization_country, "Spain");
    EXPECT_STREQ(shm->localization.localization_timeZone, "Europe/Madrid");
    EXPECT_EQ(shm->localization.localization_enableAutomaticClockSynchronizationFromCellularNetwork, 1);
    ASSERT_EQ(shm->localization.localization_ntpServerUrlsCount, 1);
    EXPECT_STREQ(shm->localization.localization_ntpServerUrls[0], "pool.ntp.org");
    EXPECT_EQ(shm->periodic.periodic_periodicTestPeriod_numberOfRetries, 3);
    EXPECT_EQ(shm->periodic.periodic_periodicCommunicationStatus_statusPeriod, 60u);
    EXPECT_EQ(shm->cellular.cellular_enableCellularModule, 1);
    EXPECT_EQ(shm->cellular.cellular_restartDurationForNoConnectionOnStartup, 3600u);
    EXPECT_EQ(shm->panelParameters.panel_config_requirePinCodeForDisarm, 1);
    EXPECT_EQ(shm->panelParameters.panel_efmLq5_tagBlockingPeriod, 15);
    EXPECT_EQ(shm->panelParameters.panel_supervisory_supervisoryLossTime, 24);
    EXPECT_EQ(shm->panelParameters.tagReaders_lockDuration, 5);
    EXPECT_EQ(shm->panelParameters.tagReaders_numberOfRetries, 3);
    // Empty text has no single meaning for dates: these two fields turn it into -1, the battery
    // installation time below into 0.
    EXPECT_EQ(shm->otherParameters.inactivity_detectionTime, -1); // an empty date
    EXPECT_EQ(shm->passwords.panel_tools_password_expiration_date, -1);
    EXPECT_EQ(shm->controlPanelMirelParams.batteryinstallationdatetimemirel, 0);
    EXPECT_EQ(shm->cellular.preferred_network_enabled, 0);

    EXPECT_EQ(shm->cellular.dialerConfig_smsAckTimeout, 0xBEEF);
    EXPECT_EQ(shm->cellular.cycle_mqtt, 9);
    EXPECT_STREQ(shm->cellular.banned_networks_to_remove_list, "21401");
    EXPECT_EQ(shm->wifi.wifiRssi, -61);
    EXPECT_EQ(shm->power.power_v220Present, 1);
    EXPECT_EQ(shm->timerDelay.sectimers[2].KF, 77);
    EXPECT_EQ(shm->panelParameters.qubPlusHwRevision, 3);
    EXPECT_EQ(shm->otherParameters.enhancedSupervisoryEndTime_nsec, 12345u);
    EXPECT_EQ(shm->controlPanelStatus.chimeButtonStatus, 1);
}

// One table of cases drives a column, a load and a look at the shared field. Results are compared
// as text so that flags, wide integers, floats and strings fit the same structure.
TEST_F(PanelConfig, ColumnsConvertAsTheirFormsSay)
{
    const std::string longCountry(60, 'c');
    struct Case {
        // The literal is SQL source, including its quotes. Two cases may name the same column,
        // since each update replaces the value before.
        const char *column;
        std::string literal;
        std::function<std::string(const shared_memory_s &)> field;
        std::string expected;
    };
    // The 64-bit parameter matters for the wide cases: 1099511627781 is 2^40 + 5 and would shrink
    // to 5 in 32 bits, and 3000000000 lies above the largest signed 32-bit value.
    auto num = [](int64_t v) { return std::to_string(v); };
    // Serial numbers are read as hexadecimal text. Strings are cut to their field: nine account
    // digits keep eight, and sixty characters of country keep 55. NULL becomes empty text or zero,
    // a flag of 7 becomes 1, and signed columns keep -5 and -1.
    const std::vector<Case> cases = {
        {"virtualSerialNumber", "'00abcdef'", [&](auto &s) { return num(s.panelParameters.virtualSerialNumber); },
         num(0xABCDEF)},
        {"panel_config_serialNumber", "'1A2B3C4D'",
         [&](auto &s) { return num(s.panelParameters.panel_config_serialNumber); }, num(0x1A2B3C4D)},
        {"accountNumber", "'123456789'", [](auto &s) { return std::string(s.accountNumber.accountNumber); },
         "12345678"},
        {"localization_country", "'" + longCountry + "'",
         [](auto &s) { return std::string(s.localization.localization_country); }, longCountry.substr(0, 55)},
        {"localization_zoneLabel", "NULL", [](auto &s) { return std::string(s.localization.localization_zoneLabel); },
         ""},
        {"sound_beepLevel", "NULL", [&](auto &s) { return num(s.sound.sound_beepLevel); }, "0"},
        {"sound_enableSilentPanic", "7", [&](auto &s) { return num(s.sound.sound_enableSilentPanic); }, "1"},
        {"power_v220MessageDelayTimeout", "-5", [&](auto &s) { return num(s.power.power_v220MessageDelayTimeout); },
         "-5"},
        {"panel_efmLq5_tagBlockingPeriod", "-1",
         [&](auto &s) { return num(s.panelParameters.panel_efmLq5_tagBlockingPeriod); }, "-1"},
        {"wifi_homeRouter_encryptionType", "3", [&](auto &s) { return num(s.wifi.wifi_homeRouter_encryptionType); },
         "3"},
        {"ux3Lock_ux3UnlockTimeWindow", "200", [&](auto &s) { return num(s.ux3Lock.ux3Lock_ux3UnlockTimeWindow); },
         "200"},
        {"voiceExtenders_phoneCallRingingDuration", "45",
         [&](auto &s) { return num(s.timerDelay.voiceExtenders_phoneCallRingingDuration); }, "45"},
        {"perimeter_enablePerimeterNotificationBeepsInControlPanel", "1",
         [&](auto &s) { return num(s.perimeterBeeps.perimeter_enablePerimeterNotificationBeepsInControlPanel); }, "1"},
        {"IMSI_number", "214070123456789", [&](auto &s) { return num(static_cast<int64_t>(s.cellular.IMSI_number)); },
         "214070123456789"},
        {"batteryUsageMirel", "1099511627781",
         [&](auto &s) { return num(static_cast<int64_t>(s.controlPanelMirelParams.batteryUsageMirel)); },
         "1099511627781"},
        {"enhancedSupervisoryEndTime", "3000000000",
         [&](auto &s) { return num(s.otherParameters.enhancedSupervisoryEndTime); }, "3000000000"},
        {"cfg_last_modification_reason", "3",
         [&](auto &s) { return num(s.panelParameters.cfg_last_modification_reason); }, "3"},
        {"inactivity_detectionTime", "'03-04-2024 05:06:07'",
         [&](auto &s) { return num(s.otherParameters.inactivity_detectionTime); },
         num(date_string_to_time("03-04-2024 05:06:07"))},
        {"inactivity_detectionTime", "'2024-03-04'",
         [&](auto &s) { return num(s.otherParameters.inactivity_detectionTime); }, "-1"},
        {"panel_tools_password_expiration_date", "'31/12/2030'",
         [&](auto &s) { return num(s.passwords.panel_tools_password_expiration_date); },
         num(utcMidnight(2030, 12, 31))},
        {"panel_tools_password_expiration_date", "'31/12/2030 10:20'",
         [&](auto &s) { return num(s.passwords.panel_tools_password_expiration_date); },
         num(utcMidnight(2030, 12, 31) + 10 * 3600 + 20 * 60)},
        {"panel_tools_password_expiration_date", "'someday'",
         [&](auto &s) { return num(s.passwords.panel_tools_password_expiration_date); }, "-1"},
        {"batteryinstallationdatetimemirel", "'05-03-2024 14:30'",
         [&](auto &s) { return num(s.controlPanelMirelParams.batteryinstallationdatetimemirel); },
         num(date_string_to_time("03-05-2024 14:30:00"))},
        {"batteryinstallationdatetimemirel", "''",
         [&](auto &s) { return num(s.controlPanelMirelParams.batteryinstallationdatetimemirel); }, "0"},
        {"panel_latitude", "41.387917", [](auto &s) { return std::to_string(s.panelParameters.panel_latitude); },
         std::to_string(41.387917f)},
        {"panel_longitude", "NULL", [](auto &s) { return std::to_string(s.panelParameters.panel_longitude); },
         std::to_string(0.0f)},
    };
    // The date columns use different forms. The detection time is month first, the battery time
    // day first, so '05-03-2024 14:30' equals "03-05-2024 14:30:00" for date_string_to_time. The
    // password expiry is day first with slashes, in UTC, with an optional time: 10:20 adds 37200
    // seconds to midnight.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = " + c.literal);
        // Values of earlier cases stay in the row, so each load also passes over them. It still
        // has to answer 0, which means that an unreadable detection time or expiry gives -1
        // without failing the load.
        exec("UPDATE panel_config SET " + std::string(c.column) + " = " + c.literal);
        std::memset(shm, 0x5A, sizeof *shm); // every field the column fills is overwritten
        ASSERT_EQ(load(), 0u);
        EXPECT_EQ(c.field(*shm), c.expected);
    }
}

TEST_F(PanelConfig, NtpServerListSplitsAtCommas)
{
    // Longer than an entry can hold: the splitter keeps the first 39 characters and goes on with
    // the next name instead of refusing the list.
    const std::string longName(45, 'n');
    // Empty pieces between, before and after commas are dropped and take no slot, so
    // ",,only.org,," gives one entry. Of twelve names the first ten are kept and the rest ignored.
    struct Case {
        const char *text;
        std::vector<std::string> entries;
    } const cases[] = {
        {"a.org,b.org,,c.org", {"a.org", "b.org", "c.org"}},
        {",,only.org,,", {"only.org"}},
        {"", {}},
        {"1,2,3,4,5,6,7,8,9,10,11,12", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char entries[NTP_SERVER_URLS_MAX][NTP_SERVER_URL_SIZE] = {};
        // The returned count is asserted, not just expected, because the loop below uses the
        // expected size to index the array.
        ASSERT_EQ(splitNtpServerUrls(entries, c.text), c.entries.size());
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(entries[i], c.entries[i]);
        }
    }
    char entries[NTP_SERVER_URLS_MAX][NTP_SERVER_URL_SIZE] = {};
    // Null is treated like empty text: no entries and no error value.
    EXPECT_EQ(splitNtpServerUrls(entries, nullptr), 0);
    ASSERT_EQ(splitNtpServerUrls(entries, (longName + ",x").c_str()), 2);
    EXPECT_EQ(entries[0], longName.substr(0, 39));
    EXPECT_STREQ(entries[1], "x");

    // Through the loader: twelve names keep ten, an empty text none.
    set("localization_ntpServerUrls", "'s1,s2,s3,s4,s5,s6,s7,s8,s9," + longName + ",s11,s12'");
    // The long name stands tenth, in the last slot, so this one load checks both the cut to 39
    // characters and the dropping of s11 and s12.
    ASSERT_EQ(load(), 0u);
    EXPECT_EQ(shm->localization.localization_ntpServerUrlsCount, 10);
    EXPECT_EQ(shm->localization.localization_ntpServerUrls[9], longName.substr(0, 39));
    set("localization_ntpServerUrls", "''");
    ASSERT_EQ(load(), 0u);
    EXPECT_EQ(shm->localization.localization_ntpServerUrlsCount, 0);
}

TEST_F(PanelConfig, MalformedBatteryInstallationTimeKeepsTheFieldAndFailsTheLoad)
{
    set("batteryinstallationdatetimemirel", "'5-3-2024 14:30'");
    set("sound_beepLevel", "7");
    set("preferred_network_mcc", "'214'"); // after column 166
    // A value that is neither 0 nor -1, the results of empty and unreadable dates elsewhere, so
    // finding it afterwards proves that the field was left alone.
    shm->controlPanelMirelParams.batteryinstallationdatetimemirel = 1234;
    vtllog::Capture capture;
    // The day and month lack their leading zeros; '05-03-2024 14:30' would be taken. Unlike the
    // other date columns, a malformed text here makes the whole load answer 19.
    EXPECT_EQ(load(), 19u);
    EXPECT_TRUE(capture.contains("Invalid date time provided for field batteryinstallationdatetimemirel = "
                                 "'5-3-2024 14:30'"));
    EXPECT_EQ(shm->controlPanelMirelParams.batteryinstallationdatetimemirel, 1234);
    // The error does not stop the walk through the columns: the beep level and the network code,
    // which comes after the faulty column, are both stored. A result of 19 therefore leaves a
    // mostly refreshed area, not the old one.
    EXPECT_EQ(shm->sound.sound_beepLevel, 7);
    EXPECT_STREQ(shm->cellular.preferred_network_mcc, "214");
}

TEST_F(PanelConfig, PreferredNetworkExpiryDecidesTheFlagAndIsCapped)
{
    const int64_t now = 1700000000;
    // The loader compares the expiry with the current time, so the clock is set to a known second.
    // With a running clock the exact value of now + 300 could not be expected.
    paneltest::DrivenClock clock(board::ManualClock::kDefaultMonotonicMs, now);
    // The expiry must lie strictly in the future for the flag to be set, so 0 seconds ahead gives
    // 0. From 60000 seconds, which is 1000 minutes, the time is replaced by now + 300; 59940
    // seconds, or 999 minutes, is kept.
    struct Case {
        int64_t ahead;
        uint8_t flag;
        int64_t stored;
    } const cases[] = {
        {600, 1, now + 600},     // 10 minutes
        {59940, 1, now + 59940}, // 999 minutes
        {60000, 1, now + 300},   // 1000 minutes: now + 5 minutes
        {0, 0, now},             // not in the future
        {-3600, 0, now - 3600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ahead);
        set("preferred_network_exparation_time", std::to_string(now + c.ahead));
        // Seven is neither of the two results, so the load has to write the flag in both
        // directions.
        shm->cellular.preferred_network_enabled = 7;
        // A new capture for each case keeps the warning of the capped case from being found in the
        // cases after it.
        vtllog::Capture capture;
        ASSERT_EQ(load(), 0u);
        EXPECT_EQ(shm->cellular.preferred_network_enabled, c.flag);
        EXPECT_EQ(shm->cellular.preferred_network_exparation_time, c.stored);
        // The comparison works both ways: the warning has to appear for 60000 and has to be
        // missing for the other four cases.
        EXPECT_EQ(capture.contains("Invalid preferredNetworkExpirationTime = (currentTime + 1000 min). Set to "
                                   "(currentTime + 5 min)"),
                  c.ahead == 60000);
    }
}

TEST_F(PanelConfig, UnknownColumnIsLoggedWhileTheOthersAreStillTaken)
{
    // SQLite adds the column at the end, so it gets number 180, the first after the known 0 to
    // 179, and that is the number the log message carries.
    exec("ALTER TABLE panel_config ADD COLUMN panel_future INTEGER DEFAULT 1");
    set("sound_beepLevel", "6");
    vtllog::Capture capture;
    EXPECT_EQ(load(), 19u);
    EXPECT_TRUE(capture.contains("Missing parameter: 180"));
    EXPECT_EQ(shm->sound.sound_beepLevel, 6);
    // A missing area is told apart from a bad column: 2 here, 19 above.
    EXPECT_EQ(vtldb_getPanelConfig(nullptr), 2u);
}

TEST_F(PanelConfig, ReadersTakeTheDatabaseAndFallBackOnFailure)
{
    char account[ACCOUNT_NUMBER_SIZE];
    // The reader does not pad: '1234' comes back as four characters. Only "0", empty text and NULL
    // are replaced by eight zeros. Padding is done when a number is set, as the account-number
    // setter's test shows.
    struct {
        const char *stored;
        const char *read;
    } const accounts[] = {
        {"'1234'", "1234"}, {"'00012345'", "00012345"}, {"'0'", "00000000"}, {"''", "00000000"}, {"NULL", "00000000"}};
    for (const auto &a : accounts) {
        set("accountNumber", a.stored);
        // No zero byte is left in the buffer, so the string comparison holds only if the reader
        // writes its own terminator.
        std::memset(account, 'x', sizeof account);
        EXPECT_EQ(vtldb_getAccountNumber(account), 0u) << a.stored;
        EXPECT_STREQ(account, a.read) << a.stored;
    }
    set("localization_timeZone", "'America/Bogota'");
    char zone[LOCALIZATION_TIME_ZONE_SIZE];
    EXPECT_EQ(vtldb_getTimeZone(zone), 0u);
    EXPECT_STREQ(zone, "America/Bogota");
    int32_t automatic = 7;
    // Only 1 counts as on; a stored 2 reads as 0. Since 2 follows 1 here, the result also shows
    // that the output is rewritten and does not keep the earlier 1.
    for (int stored : {1, 2, 0}) {
        set("localization_automaticTimeZone", std::to_string(stored));
        EXPECT_EQ(vtldb_getAutomaticTimeZone(&automatic), 0u);
        EXPECT_EQ(automatic, stored == 1 ? 1 : 0) << stored;
    }
    // A null output pointer gives 45 in these readers, while the loader answers 2 for a null area.
    EXPECT_EQ(vtldb_getAccountNumber(nullptr), 45u);
    EXPECT_EQ(vtldb_getTimeZone(nullptr), 45u);
    EXPECT_EQ(vtldb_getAutomaticTimeZone(nullptr), 45u);

    set("localization_automaticTimeZone", "1");
    breakTable();
    // When the query fails the caller still gets usable defaults next to the nonzero result: eight
    // zeros, an empty zone and 0.
    EXPECT_NE(vtldb_getAccountNumber(account), 0u);
    EXPECT_STREQ(account, "00000000");
    EXPECT_NE(vtldb_getTimeZone(zone), 0u);
    // The buffer held "America/Bogota" from the successful read, so the empty text shows that a
    // failed read replaces old contents.
    EXPECT_STREQ(zone, "");
    EXPECT_NE(vtldb_getAutomaticTimeZone(&automatic), 0u);
    EXPECT_EQ(automatic, 0);
}

TEST_F(PanelConfig, InactivityAndChimePredicatesFollowTheFeatureAndTheButton)
{
    // Feature 0 leaves inactivity off and feature 1 turns it on, and in both the chime follows the
    // button. With 2 the roles change: the chime is on and inactivity follows the button. For 3
    // and 255 both are off, whatever the button says.
    struct {
        uint8_t feature;
        uint8_t button;
        int inactivity;
        int chime;
    } const cases[] = {
        {0, 0, 0, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}, {1, 1, 1, 1},   {2, 0, 0, 1},
        {2, 1, 1, 1}, {3, 0, 0, 0}, {3, 1, 0, 0}, {255, 1, 0, 0},
    };
    for (const auto &c : cases) {
        shm->otherParameters.inactivity_featureEnable = c.feature;
        shm->controlPanelStatus.chimeButtonStatus = c.button;
        // The casts make the failure message show numbers; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(vtldb_IsInactivityEnabled(), c.inactivity) << int(c.feature) << "/" << int(c.button);
        EXPECT_EQ(vtldb_IsChimeEnabled(), c.chime) << int(c.feature) << "/" << int(c.button);
    }
}

TEST_F(PanelConfig, EmptyingTheDeviceTablesStopsAtTheFirstFailure)
{
    // Table name and column prefix are listed as pairs because one cannot be derived from the
    // other by a single rule: rf_detectors uses rfDetectors, but key_fobs uses keyfobs.
    const char *tables[][2] = {{"rf_detectors", "rfDetectors"}, {"tag_readers", "tagReaders"}, {"key_fobs", "keyfobs"},
                               {"rf_inputs", "rfInputs"},       {"rf_outputs", "rfOutputs"},   {"sirens", "sirens"}};
    auto fill = [&] {
        for (auto &t : tables) {
            // OR REPLACE lets the helper run again even if a row conflicting with the new one is
            // still in the table.
            exec(std::string("INSERT OR REPLACE INTO ") + t[0] + " (" + t[1] + "_device_id, " + t[1] +
                 "_device_serialNumber) VALUES (1, '00000001')");
        }
    };
    auto rows = [&](const char *table) { return queryInt(std::string("SELECT COUNT(*) FROM ") + table); };
    fill();
    shm->Devices[2].serialNumber = 0x1234;
    EXPECT_EQ(vtldb_emptyDeviceTables(), 0u);
    for (auto &t : tables) {
        EXPECT_EQ(rows(t[0]), 0) << t[0];
    }
    // The function empties database tables and leaves the device records in the shared area as
    // they were; a caller that wants those cleared has to do it separately.
    EXPECT_EQ(shm->Devices[2].serialNumber, 0x1234u);

    fill();
    // With the third table gone, the two before it are already emptied and stay so, while
    // rf_inputs and sirens keep their rows. The deletions are not undone as a group, so a nonzero
    // result can mean a partly emptied set.
    exec("ALTER TABLE key_fobs RENAME TO key_fobs_elsewhere");
    vtllog::Capture capture;
    EXPECT_NE(vtldb_emptyDeviceTables(), 0u);
    EXPECT_TRUE(capture.contains("could not delete key_fobs"));
    EXPECT_EQ(rows("rf_detectors"), 0);
    EXPECT_EQ(rows("tag_readers"), 0);
    EXPECT_EQ(rows("rf_inputs"), 1);
    EXPECT_EQ(rows("sirens"), 1);
}

TEST_F(PanelConfig, PrintShowsTheListedColumnsAndNoSecret)
{
    // Distinct values, one for each secret column set below, so that finding one of them in the
    // log points to the column it leaked from. A secret column added to the table needs an entry
    // here and a set() call.
    const std::vector<std::string> secrets = {"4711",
                                              "8642",
                                              "9753",
                                              "wifi-Passphrase",
                                              "testApnSecret",
                                              "comfortApnSecret",
                                              "securityApnSecret",
                                              "volteSecret",
                                              "sosSecret",
                                              "toolsSecret"};
    set("password_duressPinCode", "'4711'");
    set("password_cmsDtmfCode", "'8642'");
    set("cellular_simPinCode", "'9753'");
    set("wifi_homeRouter_password", "'wifi-Passphrase'");
    set("gprsApns_testScenarioConfiguration_password", "'testApnSecret'");
    set("gprsApns_comfortScenarioConfiguration_password", "'comfortApnSecret'");
    set("gprsApns_securityScenarioConfiguration_password", "'securityApnSecret'");
    set("gprsApns_VoLTE_password", "'volteSecret'");
    set("gprsApns_SOS_password", "'sosSecret'");
    set("panel_tools_password", "'toolsSecret'");
    set("virtualSerialNumber", "'00ABCDEF'");
    set("localization_ntpServerUrls", "'a.pool,b.pool'");
    set("panel_latitude", "41.5");
    set("power_v220MessageDelayTimeout", "120");
    set("cellular_restartDurationForNoConnectionOnStartup", "7200");
    set("batterynominalcapacitymirel", "5000");

    // The capture starts before the load, so the secrets are searched for in what the loader logs
    // as well as in the print.
    vtllog::Capture capture;
    ASSERT_EQ(load(), 0u);
    vtldb_panelconfigTbl_print(shm, "test");
    EXPECT_TRUE(capture.contains("==> [test]:panelconfig_tbl_t struct details:"));
    // The serial number is printed as a number, not as the stored text: '00ABCDEF' loses its
    // leading zeros and its capitals.
    EXPECT_TRUE(capture.contains(" virtualSerialNumber = 0xabcdef"));
    EXPECT_TRUE(capture.contains(" localization_ntpServerUrls[0] = a.pool"));
    EXPECT_TRUE(capture.contains(" localization_ntpServerUrls[1] = b.pool"));
    EXPECT_TRUE(capture.contains(" panel_latitude = 41.500000"));
    EXPECT_TRUE(capture.contains(" power_v220MessageDelayTimeout = 120"));
    EXPECT_TRUE(capture.contains(" cellular_restartDurationForNoConnectionOnStartup = 7200"));
    EXPECT_TRUE(capture.contains(" batterynominalcapacitymirel = 5000"));
    EXPECT_TRUE(capture.contains(" localization_country = Spain"));
    for (const char *hidden :
         {"password_duressPinCode", "password_cmsDtmfCode", "cellular_simPinCode", "wifi_homeRouter_password",
          "gprsApns_testScenarioConfiguration_password", "gprsApns_comfortScenarioConfiguration_password",
          "gprsApns_securityScenarioConfiguration_password"}) {
        // These seven columns keep their line in the print, with a fixed text in place of the
        // value.
        EXPECT_TRUE(capture.contains(std::string(" ") + hidden + " = [hidden]")) << hidden;
    }
    // Columns the print leaves out.
    for (const char *absent :
         {" sound_enablePerimeterSirenInPanel =", " miscellaneous_sendComfortDelayInformation =", " IMSI_number =",
          " gprsApns_VoLTE_apn =", " panel_tools_password", " preferred_network_exparation_time ="}) {
        // The entry " panel_tools_password" has no equals sign, so it also covers the columns
        // whose names merely begin with it, such as the identifier and the expiry date.
        EXPECT_FALSE(capture.contains(absent)) << absent;
    }
    for (const std::string &secret : secrets) {
        EXPECT_TRUE(capture.noneContains(secret)) << secret;
    }

    // Without clearing, the heading of the first print would still be in the capture and the next
    // check would fail.
    capture.clear();
    // A null name drops the heading altogether, unlike the capture-profile print, which then uses
    // a general one. The fields are printed all the same.
    vtldb_panelconfigTbl_print(shm, nullptr);
    EXPECT_FALSE(capture.contains("struct details"));
    EXPECT_TRUE(capture.contains(" accountNumber = 00000000"));
}

// ---- Setters --------------------------------------------------------------------------

TEST_F(PanelConfig, SingleFieldSettersWriteTheFieldThenTheRow)
{
    // The row is compared as text and the shared field as a 64-bit number, so signed values such
    // as -12 and unsigned ones such as 254 go through the same table.
    struct Case {
        const char *name;
        std::function<uint32_t()> call;
        const char *column;
        std::string row;
        std::function<int64_t(const shared_memory_s &)> field;
        int64_t value;
    };
    const std::vector<Case> cases = {
        {"supervisory loss time", [] { return vtldb_updateSupervisoryLossTime(-12); },
         "panel_supervisory_supervisoryLossTime", "-12",
         [](auto &s) { return s.panelParameters.panel_supervisory_supervisoryLossTime; }, -12},
        {"communication method", [] { return vtldb_updateCommMethod(3); }, "panel_config_communicationMethod", "3",
         [](auto &s) { return s.panelParameters.panel_config_communicationMethod; }, 3},
        {"block arming", [] { return vtldb_ModifyblockArming(1); },
         "miscellaneous_blockarmingifdevicedidnotcommunicate", "1",
         [](auto &s) { return s.miscellaneous.miscellaneous_blockarmingifdevicedidnotcommunicate; }, 1},
        {"perimeter on full arm", [] { return vtldb_ModifyPerimeterArmOnFullArm(1); },
         "miscellaneous_enableAutomaticPerimeterArmOnFullArm", "1",
         [](auto &s) { return s.miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm; }, 1},
        {"gsm led", [] { return vtldb_ModifyGsmLed(0); }, "panel_config_enableCellularLed", "0",
         [](auto &s) { return s.panelParameters.panel_config_enableCellularLed; }, 0},
        {"camera token", [] { return vtldb_updateCameraToken(254); }, "cameraSd_token", "254",
         [](auto &s) { return s.otherParameters.cameraSd_token; }, 254},
        {"fog permission", [] { return vtldb_ModifyFogActivationPermission(1); },
         "fogActivationPermissionPolicy4Certification", "1",
         [](auto &s) { return s.otherParameters.fogActivationPermissionPolicy4Certification; }, 1},
        {"installation code", [] { return vtldb_ModifyInstallationRandomCode(9999); }, "panel_installationRandomCode",
         "9999", [](auto &s) { return s.otherParameters.panel_installationRandomCode; }, 9999},
        {"guard pin state", [] { return vtldb_ModifyGuardPincodeState(3); }, "guardPincodeState", "3",
         [](auto &s) { return s.otherParameters.guardPincodeState; }, 3},
        {"flood protection", [] { return vtldb_Modify_ddos_prevention(1); }, "panel_ddos_prevention", "1",
         [](auto &s) { return s.panelParameters.panel_ddos_prevention; }, 1},
    };
    // The cases share one row and run in order. Clearing the area and loading again after each one
    // checks that setter and loader agree on the column, its sign and its width.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.call(), 0u);
        EXPECT_EQ(c.field(*shm), c.value);
        EXPECT_EQ(rowText(c.column), c.row);
        // The row loads back into the same value.
        std::memset(shm, 0, sizeof *shm);
        ASSERT_EQ(load(), 0u);
        EXPECT_EQ(c.field(*shm), c.value);
    }

    // Shared first: a refused statement leaves the new value in the area.
    breakTable();
    vtllog::Capture capture;
    // The field is 1 here, loaded from the row the "block arming" case wrote, so reading 0
    // afterwards proves that the setter changed it before the statement failed. Area and row then
    // differ until the next successful write or load.
    EXPECT_NE(vtldb_ModifyblockArming(0), 0u);
    EXPECT_EQ(shm->miscellaneous.miscellaneous_blockarmingifdevicedidnotcommunicate, 0);
    EXPECT_TRUE(capture.contains("BlockArmingIfDeviceDidNotCommunicate <= false"));
    // The logged statement shows the placeholder ?1 and not the value, because the value is bound
    // separately.
    EXPECT_TRUE(capture.contains("SQL error. SQL query is UPDATE panel_config SET "
                                 "miscellaneous_blockarmingifdevicedidnotcommunicate = ?1"));
    EXPECT_NE(vtldb_ModifyGuardPincodeState(1), 0u);
    EXPECT_EQ(shm->otherParameters.guardPincodeState, 1);
    EXPECT_TRUE(capture.contains("Update guardPincodeState : 1 "));
}

TEST_F(PanelConfig, AccountNumberIsRightAlignedAndZeroPadded)
{
    // Short numbers get zeros on the left, long ones lose their tail: "1234567890" keeps its first
    // eight digits, not its last. Empty text is accepted and becomes eight zeros.
    struct {
        const char *text;
        const char *stored;
    } const cases[] = {{"123", "00000123"}, {"1234567890", "12345678"}, {"", "00000000"}, {"87654321", "87654321"}};
    for (const auto &c : cases) {
        ASSERT_EQ(vtldb_setAccountNumber(c.text), 0u) << c.text;
        EXPECT_STREQ(shm->accountNumber.accountNumber, c.stored);
        EXPECT_EQ(rowText("accountNumber"), c.stored);
    }
    EXPECT_EQ(vtldb_setAccountNumber(nullptr), 45u);
    EXPECT_EQ(rowText("accountNumber"), "87654321");
    // Decimal digits only: anything else is refused and nothing changes.
    for (const char *text : {"../x", "12/4", "..", "0000ABCD", "1234 ", "-123", "12345678/.."}) {
        // The whole text is checked before it is cut. "12345678/.." begins with eight good digits
        // and is still refused, and so is "1234 " for its trailing space.
        EXPECT_EQ(vtldb_setAccountNumber(text), static_cast<uint32_t>(VTL_INVALID_PARAMETER)) << text;
        EXPECT_STREQ(shm->accountNumber.accountNumber, "87654321");
        EXPECT_EQ(rowText("accountNumber"), "87654321");
    }
}

TEST_F(PanelConfig, TextSettersCutTheAreaAndStoreTheCallerText)
{
    // The field in the area takes 255 characters but the row gets the full 300, so the two may
    // differ in length after a successful call.
    const std::string apn300(300, 'a');
    ASSERT_EQ(vtldb_Modify_VoLTE_Apn(apn300.c_str(), "volteUser", "volteSecret"), 0u);
    EXPECT_EQ(shm->gprsApns.VoLTE.apn, apn300.substr(0, 255));
    EXPECT_EQ(rowText("length(gprsApns_VoLTE_apn)"), "300");
    EXPECT_STREQ(shm->gprsApns.VoLTE.password, "volteSecret");
    EXPECT_EQ(rowText("gprsApns_VoLTE_userName"), "volteUser");

    // Both texts have 40 characters, nine of the password's being "sosSecret". The area keeps the
    // first 31 of each and the row all 40.
    const std::string user40(40, 'u'), secret40 = "sosSecret" + std::string(31, 's');
    vtllog::Capture capture;
    ASSERT_EQ(vtldb_Modify_SOS_Apn("sos.apn", "sosUser", "sosPassword1"), 0u);
    ASSERT_EQ(vtldb_Modify_SOS_UserName(user40.c_str()), 0u);
    ASSERT_EQ(vtldb_Modify_SOS_Password(secret40.c_str()), 0u);
    EXPECT_STREQ(shm->gprsApns.SOS.apn, "sos.apn");
    EXPECT_EQ(shm->gprsApns.SOS.userName, user40.substr(0, 31));
    EXPECT_EQ(shm->gprsApns.SOS.password, secret40.substr(0, 31));
    EXPECT_EQ(rowText("gprsApns_SOS_userName"), user40);
    EXPECT_EQ(rowText("gprsApns_SOS_password"), secret40);
    EXPECT_TRUE(capture.contains("Update SOS_Apn: [sos.apn]"));
    // The access point and the user name are logged in full, but the password setter logs just its
    // title. The two checks below cover the password given with the access point and the one set
    // by itself.
    EXPECT_TRUE(capture.contains("Update SOS_UserName: [" + user40 + "]"));
    EXPECT_TRUE(capture.contains("Update SOS_Password"));
    EXPECT_TRUE(capture.noneContains("sosPassword1"));
    EXPECT_TRUE(capture.noneContains("sosSecret"));

    // The start time is cut to "08:30" in the area, which holds hours and minutes, while the row
    // keeps "08:30:00". The days are a bit mask: 0x1F has the five lowest bits set and is stored
    // as 31.
    ASSERT_EQ(vtldb_setInactivityHaxParam(90, "08:30:00", "17:45", 0x1F), 0u);
    EXPECT_EQ(shm->inactivityHaxParams.inactivity_haxp_duration, 90);
    EXPECT_STREQ(shm->inactivityHaxParams.inactivity_haxp_startTime, "08:30");
    EXPECT_STREQ(shm->inactivityHaxParams.inactivity_haxp_endTime, "17:45");
    EXPECT_EQ(shm->inactivityHaxParams.inactivity_haxp_days, 0x1F);
    EXPECT_EQ(rowText("inactivity_haxp_startTime"), "08:30:00");
    EXPECT_EQ(rowInt("inactivity_haxp_days"), 0x1F);
    EXPECT_TRUE(capture.contains("Update of inactivity settings : Duration 90 min, Start 08:30:00, End 17:45, "
                                 "Days 0x1f."));

    char name[BLUETOOTH_FRIENDLY_NAME_SIZE] = "Hall panel";
    ASSERT_EQ(vtldb_setBluetoothFriendlyName(name), 0u);
    EXPECT_STREQ(shm->panelParameters.bluetooth_friendly_name, "Hall panel");
    EXPECT_EQ(rowText("bluetooth_friendly_name"), "Hall panel");

    // Each call gets a single null among its arguments, and that is enough for 45. The calls run
    // while the list is built, before the loop looks at the first result.
    for (uint32_t result : {vtldb_Modify_VoLTE_Apn(nullptr, "u", "p"), vtldb_Modify_SOS_Apn("a", nullptr, "p"),
                            vtldb_Modify_SOS_UserName(nullptr), vtldb_Modify_SOS_Password(nullptr),
                            vtldb_setInactivityHaxParam(1, nullptr, "x", 0), vtldb_setBluetoothFriendlyName(nullptr),
                            vtldb_Modify_Tools_Primary_Password(nullptr, "p", 0)}) {
        EXPECT_EQ(result, 45u);
    }
}

TEST_F(PanelConfig, ToolsPasswordKeepsTwelveCharactersAndTheExpiryDay)
{
    std::strcpy(shm->passwords.panel_tools_password_id, "previous");
    // The text is month first, so this is 15 June. Noon keeps the time well away from both
    // midnights, so the day written to the row is not decided by a small zone shift. The value,
    // about 1.9 thousand million, still fits the int32_t parameter.
    const int64_t expiry = date_string_to_time("06-15-2030 12:00:00"); // local noon
    vtllog::Capture capture;
    ASSERT_EQ(
        vtldb_Modify_Tools_Primary_Password("ID-0123456789ABC", "toolSecret-123456", static_cast<int32_t>(expiry)), 0u);
    // Both texts are cut to twelve characters: "ID-0123456789ABC" keeps "ID-012345678". Here the
    // cut text goes into the row too, in contrast to the SOS and VoLTE setters, which store what
    // the caller passed.
    EXPECT_STREQ(shm->passwords.panel_tools_password_id, "ID-012345678");
    EXPECT_STREQ(shm->passwords.panel_tools_password, "toolSecret-1");
    EXPECT_EQ(shm->passwords.panel_tools_password_expiration_date, expiry);
    EXPECT_EQ(rowText("panel_tools_password_id"), "ID-012345678");
    EXPECT_EQ(rowText("panel_tools_password"), "toolSecret-1");
    EXPECT_EQ(rowText("panel_tools_password_expiration_date"), "15/06/2030");

    std::memset(&shm->passwords, 0, sizeof shm->passwords);
    ASSERT_EQ(load(), 0u);
    EXPECT_STREQ(shm->passwords.panel_tools_password, "toolSecret-1");
    // The row holds just the day, so the time of day is lost on reload: noon in the area before,
    // 00:00 UTC of 15 June 2030 after. Code that compares the expiry has to allow for that shift.
    EXPECT_EQ(shm->passwords.panel_tools_password_expiration_date, utcMidnight(2030, 6, 15));
    EXPECT_TRUE(capture.noneContains("toolSecret"));
}

TEST_F(PanelConfig, RecordSettersCopyTheRecordAndStoreTheirColumns)
{
    // Loading first gives the copies below the factory values, so the fields a block does not
    // change are written back as they were.
    ASSERT_EQ(load(), 0u);

    timerDelay_s timers = shm->timerDelay;
    timers.timerDelay_entryTimer = 45;
    timers.timerDelay_exitTimer = 60;
    timers.timerDelay_partArmEntryTimer = 15;
    timers.timerDelay_partArmExitTimer = 20;
    timers.voiceExtenders_phoneCallRingingDuration = 9; // copied, not stored
    ASSERT_EQ(vtldb_updateTimersConfiguration(&timers), 0u);
    // The whole record is compared, including fields without a stored column of their own in this
    // setter. The ringing duration shows the difference: 9 in the area, still 0 in the row, and so
    // gone after the next load.
    EXPECT_EQ(std::memcmp(&shm->timerDelay, &timers, sizeof timers), 0);
    EXPECT_EQ(rowInt("timerDelay_partArmExitTimer"), 20);
    EXPECT_EQ(rowInt("voiceExtenders_phoneCallRingingDuration"), 0);

    // Silent panic and entry/exit beeps reach the area only; a reload restores them.
    sound_s sound = shm->sound;
    sound.sound_beepLevel = 2;
    sound.sound_sirenDuration = 90;
    sound.sound_internalSirenSoundLevel = 1;
    sound.sound_enableSilentPanic = 1;
    sound.sound_entryExitBeepsInPanel = 0;
    ASSERT_EQ(vtldb_updateSoundConfiguration(&sound), 0u);
    EXPECT_EQ(shm->sound.sound_enableSilentPanic, 1);
    EXPECT_EQ(rowInt("sound_sirenDuration"), 90);
    EXPECT_EQ(rowInt("sound_enableSilentPanic"), 0);
    // The reload separates the two kinds of field: the beep level of 2 was stored and stays, while
    // silent panic returns to 0 and the entry/exit beeps to 1 from the row.
    ASSERT_EQ(load(), 0u);
    EXPECT_EQ(shm->sound.sound_enableSilentPanic, 0);
    EXPECT_EQ(shm->sound.sound_entryExitBeepsInPanel, 1);
    EXPECT_EQ(shm->sound.sound_beepLevel, 2);

    power_s power = shm->power;
    power.power_v220FailureMessageEnabled = 1;
    // The delay is signed, and the minus sign has to survive the way into the row.
    power.power_v220MessageDelayTimeout = -30;
    power.power_v220RangeLimitForFailRandom = 600;
    ASSERT_EQ(vtldb_updatePowerConfiguration(&power), 0u);
    EXPECT_EQ(rowInt("power_v220MessageDelayTimeout"), -30);
    EXPECT_EQ(rowInt("power_v220RangeLimitForFailRandom"), 600);

    panelParameters_s panel = shm->panelParameters;
    panel.panel_config_enableLowBatteryLed = 0;
    panel.panel_supervisory_supervisoryLossTime = -2;
    // Tilt tamper is not a plain flag: 2 must reach the row as 2 and not be reduced to 1.
    panel.panel_config_enableTiltTamper = 2;
    panel.panel_log_captureDanalockSignals = 1;
    panel.entryExitDeviceAccordingToCertification = 1;
    // Above 32767, so a signed 16-bit step on the way to the row would turn it negative.
    panel.panel_fogs_maskingwindowtimeduringfog = 65000;
    panel.panel_config_hardwareVersion = 44; // copied, not stored
    ASSERT_EQ(vtldb_updatePanelParametersConfiguration(&panel), 0u);
    EXPECT_EQ(shm->panelParameters.panel_config_hardwareVersion, 44);
    EXPECT_EQ(rowInt("panel_config_enableLowBatteryLed"), 0);
    EXPECT_EQ(rowInt("panel_supervisory_supervisoryLossTime"), -2);
    EXPECT_EQ(rowInt("panel_config_enableTiltTamper"), 2);
    EXPECT_EQ(rowInt("panel_log_captureDanalockSignals"), 1);
    EXPECT_EQ(rowInt("panel_fogs_maskingwindowtimeduringfog"), 65000);
    EXPECT_EQ(rowInt("panel_config_hardwareVersion"), 0);

    // The detection time reads back as the same second.
    otherParameters_s other = shm->otherParameters;
    other.incomingPhones_useWhiteList = 1;
    other.inactivity_featureEnable = 2;
    other.inactivity_inactivityTimeWindow = 720;
    other.inactivity_detectionTime = 1700001234;
    other.inactivity_lastSentMsgType = 5;
    ASSERT_EQ(vtldb_updateOtherParametersConfiguration(&other), 0u);
    // The time is stored as text in the local date form, not as a number, so the expected value
    // comes from the same formatter the table code offers.
    EXPECT_EQ(rowText("inactivity_detectionTime"), db_table::formatDate(1700001234));
    // Cleared so that the second found after the load can only come from the row's text.
    shm->otherParameters.inactivity_detectionTime = 0;
    ASSERT_EQ(load(), 0u);
    EXPECT_EQ(shm->otherParameters.inactivity_detectionTime, 1700001234);
    EXPECT_EQ(shm->otherParameters.inactivity_inactivityTimeWindow, 720u);

    cellular_s cellular = shm->cellular;
    cellular.cellular_ringTone = 4;
    std::strcpy(cellular.cellular_simCenterPhoneNumber, "+34600000000");
    std::strcpy(cellular.cellular_simPinCode, "2468");
    std::strcpy(cellular.cellular_provider_mcc, "214");
    std::strcpy(cellular.cellular_provider_mnc, "07");
    cellular.cellular_restartDurationForNoConnectionOnStartup = 7200;
    cellular.cellular_SmsOverIP = 1;
    cellular.dialerConfig_smsAckTimeout = 300; // copied, not stored here
    ASSERT_EQ(vtldb_setCellularParameters(&cellular), 0u);
    EXPECT_EQ(shm->cellular.dialerConfig_smsAckTimeout, 300);
    EXPECT_EQ(rowText("cellular_simCenterPhoneNumber"), "+34600000000");
    EXPECT_EQ(rowText("cellular_simPinCode"), "2468");
    EXPECT_EQ(rowText("cellular_provider_mnc"), "07");
    EXPECT_EQ(rowInt("cellular_restartDurationForNoConnectionOnStartup"), 7200);
    EXPECT_EQ(rowInt("cellular_SmsOverIP"), 1);

    // All five entries into the area, the security entry into the row.
    gprsApns_s apns{};
    std::strcpy(apns.testScenarioConfiguration.apn, "test.apn");
    std::strcpy(apns.securityScenarioConfiguration.apn, "security.apn");
    std::strcpy(apns.securityScenarioConfiguration.userName, "secUser");
    std::strcpy(apns.securityScenarioConfiguration.password, "secPass");
    std::strcpy(apns.SOS.apn, "sos.apn");
    ASSERT_EQ(vtldb_modifyApnV4(&apns), 0u);
    // The record started out zeroed, so the area's other entries are overwritten with empty ones
    // as well. A caller that wants to change one entry has to fill in the rest first.
    EXPECT_EQ(std::memcmp(&shm->gprsApns, &apns, sizeof apns), 0);
    EXPECT_EQ(rowText("gprsApns_securityScenarioConfiguration_apn"), "security.apn");
    EXPECT_EQ(rowText("gprsApns_securityScenarioConfiguration_password"), "secPass");
    // Set to "test.apn" in the area but not written, so a later load would bring back the empty
    // text from the row.
    EXPECT_EQ(rowText("gprsApns_testScenarioConfiguration_apn"), "");
    EXPECT_EQ(rowText("gprsApns_SOS_apn"), "");

    for (uint32_t result :
         {vtldb_updateTimersConfiguration(nullptr), vtldb_updateSoundConfiguration(nullptr),
          vtldb_updatePowerConfiguration(nullptr), vtldb_updatePanelParametersConfiguration(nullptr),
          vtldb_updateOtherParametersConfiguration(nullptr), vtldb_updatePasswordsConfiguration(nullptr),
          vtldb_setCellularParameters(nullptr), vtldb_updateLocalizationConfiguration(nullptr),
          vtldb_setSetTagReaderLockControl(nullptr), vtldb_setEntryExitPolicy4CertificationControl(nullptr)}) {
        // Setters that take a whole record answer 1 for null, while the access-point setter below
        // and the text setters answer 45. Callers cannot test for one common code.
        EXPECT_EQ(result, 1u);
    }
    EXPECT_EQ(vtldb_modifyApnV4(nullptr), 45u);
    // The entry timer still has the value stored at the start of the test, so the null calls did
    // not touch that column.
    EXPECT_EQ(rowInt("timerDelay_entryTimer"), 45);
}

TEST_F(PanelConfig, PanelParameterPartsComeFromTheCallersRecord)
{
    // Zero apart from three fields. If a setter copied the whole record, the tamper flag set to 1
    // in the area two lines further on would turn to 0.
    panelParameters_s record{};
    record.tagReaders_lockDuration = 10;
    record.tagReaders_numberOfRetries = 4;
    record.entryExitDeviceAccordingToCertification = 1;
    shm->panelParameters.panel_config_tamperEnabled = 1;
    ASSERT_EQ(vtldb_setSetTagReaderLockControl(&record), 0u);
    ASSERT_EQ(vtldb_setEntryExitPolicy4CertificationControl(&record), 0u);
    EXPECT_EQ(shm->panelParameters.tagReaders_lockDuration, 10);
    EXPECT_EQ(shm->panelParameters.tagReaders_numberOfRetries, 4);
    EXPECT_EQ(shm->panelParameters.entryExitDeviceAccordingToCertification, 1);
    EXPECT_EQ(shm->panelParameters.panel_config_tamperEnabled, 1); // the rest of the record is not taken
    EXPECT_EQ(rowInt("tagReaders_lockDuration"), 10);
    EXPECT_EQ(rowInt("tagReaders_numberOfRetries"), 4);
    EXPECT_EQ(rowInt("entryExitDeviceAccordingToCertification"), 1);
}

TEST_F(PanelConfig, DatabaseFirstSettersChangeTheAreaOnlyWhenTheRowWasWritten)
{
    ASSERT_EQ(load(), 0u);
    localization_s loc = shm->localization;
    std::strcpy(loc.localization_country, "Portugal");
    std::strcpy(loc.localization_timeZone, "Europe/Lisbon");
    loc.localization_automaticTimeZone = 1;
    // The count decides how many server names are joined with commas for the single text column;
    // the loader splits them again, which the reload below checks with the third name.
    loc.localization_ntpServerUrlsCount = 3;
    std::strcpy(loc.localization_ntpServerUrls[0], "one.pool");
    std::strcpy(loc.localization_ntpServerUrls[1], "two.pool");
    std::strcpy(loc.localization_ntpServerUrls[2], "three.pool");
    ASSERT_EQ(vtldb_updateLocalizationConfiguration(&loc), 0u);
    EXPECT_EQ(std::memcmp(&shm->localization, &loc, sizeof loc), 0);
    EXPECT_EQ(rowText("localization_ntpServerUrls"), "one.pool,two.pool,three.pool");
    EXPECT_EQ(rowText("localization_timeZone"), "Europe/Lisbon");
    // Cleared first, so the names and the country found after the load are known to come from the
    // row.
    std::memset(&shm->localization, 0, sizeof shm->localization);
    ASSERT_EQ(load(), 0u);
    EXPECT_EQ(shm->localization.localization_ntpServerUrlsCount, 3);
    EXPECT_STREQ(shm->localization.localization_ntpServerUrls[2], "three.pool");
    EXPECT_STREQ(shm->localization.localization_country, "Portugal");

    wifi_s wifi = shm->wifi;
    wifi.wifi_enableWifi = 1;
    std::strcpy(wifi.wifi_homeRouter_ssid, "HomeNet");
    std::strcpy(wifi.wifi_homeRouter_password, "wifiSecret!");
    wifi.wifi_homeRouter_encryptionType = 3;
    // The signal strength belongs to the run time and the loader leaves it alone, but this setter
    // copies the whole record, so the caller's value replaces the one in the area.
    wifi.wifiRssi = -40;
    ASSERT_EQ(vtldb_updateWifiParameters(&wifi, 1), 0u);
    EXPECT_EQ(std::memcmp(&shm->wifi, &wifi, sizeof wifi), 0);
    EXPECT_EQ(rowText("wifi_homeRouter_ssid"), "HomeNet");
    EXPECT_EQ(rowText("wifi_homeRouter_password"), "wifiSecret!");
    EXPECT_EQ(rowInt("wifi_homeRouter_encryptionType"), 3);

    // writeDatabase 0: the area only.
    wifi_s areaOnly = wifi;
    std::strcpy(areaOnly.wifi_homeRouter_ssid, "Elsewhere");
    ASSERT_EQ(vtldb_updateWifiParameters(&areaOnly, 0), 0u);
    EXPECT_STREQ(shm->wifi.wifi_homeRouter_ssid, "Elsewhere");
    EXPECT_EQ(rowText("wifi_homeRouter_ssid"), "HomeNet");

    // The coordinates go into the statement with six decimals. For these values that is enough to
    // read back the identical float, so the comparison after the reload can be exact.
    ASSERT_EQ(vtldb_modifyPanelLocation(41.387917f, 2.169919f), 0u);
    EXPECT_EQ(shm->panelParameters.panel_latitude, 41.387917f);
    EXPECT_EQ(rowText("panel_latitude"), "41.387917");
    shm->panelParameters.panel_longitude = 0;
    ASSERT_EQ(load(), 0u);
    EXPECT_EQ(shm->panelParameters.panel_longitude, 2.169919f);

    breakTable();
    vtllog::Capture capture;
    // A copy of the entire area, so the byte comparison after the three failing calls also catches
    // a change in a field no one thought to check. These setters write the row first and touch the
    // area only on success.
    const shared_memory_s before = *shm;
    localization_s other = loc;
    std::strcpy(other.localization_country, "France");
    EXPECT_NE(vtldb_updateLocalizationConfiguration(&other), 0u);
    wifi_s otherWifi = wifi;
    std::strcpy(otherWifi.wifi_homeRouter_password, "otherWifiSecret");
    EXPECT_NE(vtldb_updateWifiParameters(&otherWifi, 1), 0u);
    EXPECT_NE(vtldb_modifyPanelLocation(1.0f, 2.0f), 0u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    // This statement carries its numbers in the text, so they appear in the log, unlike the
    // setters that bind values to placeholders. The Wi-Fi password must not show up this way,
    // which the last check confirms.
    EXPECT_TRUE(capture.contains("SQL error. SQL query is UPDATE panel_config SET panel_latitude=1.000000, "
                                 "panel_longitude=2.000000"));
    EXPECT_TRUE(capture.noneContains("otherWifiSecret"));
}

TEST_F(PanelConfig, SecretsReachTheRowButNeverTheLog)
{
    // Started before the first setter, so one capture covers the successful writes, the load, the
    // print and the failing statements.
    vtllog::Capture capture;
    passwords_s passwords = {};
    std::strcpy(passwords.password_duressPinCode, "1397");
    std::strcpy(passwords.password_cmsDtmfCode, "2486");
    ASSERT_EQ(vtldb_updatePasswordsConfiguration(&passwords), 0u);
    EXPECT_EQ(rowText("password_duressPinCode"), "1397");
    EXPECT_EQ(rowText("password_cmsDtmfCode"), "2486");
    ASSERT_EQ(load(), 0u);
    EXPECT_STREQ(shm->passwords.password_duressPinCode, "1397");
    vtldb_panelconfigTbl_print(shm, "secrets");

    // The failing statements' logs carry no value either.
    breakTable();
    std::strcpy(passwords.password_duressPinCode, "5555");
    // The row write fails but the new code is already in the area: this setter works in the
    // opposite order to the localization, Wi-Fi and location setters.
    EXPECT_NE(vtldb_updatePasswordsConfiguration(&passwords), 0u);
    EXPECT_STREQ(shm->passwords.password_duressPinCode, "5555"); // shared first
    EXPECT_NE(vtldb_Modify_SOS_Password("sosFailSecret"), 0u);
    EXPECT_NE(vtldb_Modify_Tools_Primary_Password("id", "toolFailSecret", 0), 0u);
    // Guards the loop below: with an empty log the search for secrets would succeed without
    // proving anything.
    EXPECT_GT(capture.size(), 0u);
    // The first two codes were written and printed successfully; the other three belong to the
    // calls that failed, whose error messages are the likelier place for a value to slip out.
    for (const char *secret : {"1397", "2486", "5555", "sosFailSecret", "toolFailSecret"}) {
        EXPECT_TRUE(capture.noneContains(secret)) << secret;
    }
}

} // namespace
