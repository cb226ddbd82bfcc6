// Records and tables of the radio chips, capture and video profiles, update
// parameters, dialers, Hax system configuration, certificates, the main
// back-end broker and Sigfox. The byte layouts are fixed by static_asserts in
// the headers; here we check what those cannot: that the tables' columns
// stand in the order the loaders read them by, and that the factory content
// holds every row the setters update in place.
#include "db_Cc1352.h"
#include "db_Certs.h"
#include "db_DialerConfig.h"
#include "db_Dialers.h"
#include "db_DialersSequences.h"
#include "db_Hax_system_config.h"
#include "db_MefaProfiles.h"
#include "db_RsuHaxParameters.h"
#include "db_RsuParameters.h"
#include "db_Servers.h"
#include "db_VideoProfiles.h"
#include "schema_helpers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The sizeof operand is never evaluated, so each row only reads the declared size of a member and
// builds no record that matters. A changed array size fails here even when the record's total size
// stays the same.
TEST(SettingsRecords, TextCapacitiesKeepRoomForTheTerminator)
{
    // Loaders cut a text to capacity - 1 characters; the other programs rely
    // on these maximum lengths.
    struct Case {
        size_t capacity;
        // Longest text the field may hold, without its closing null; the expected capacity is this
        // number plus one, for example 24 characters for a 25-byte label.
        size_t maxCharacters;
    };
    const Case cases[] = {
        {sizeof(cc1352_tbl_t{}.cc1352_rfProtocol), 6},
        {sizeof(mefaprofiles_tbl_t{}.mefaProfiles_label), 24},
        {sizeof(videoprofiles_tbl_t{}.videoProfiles_name), 19},
        {sizeof(rsuparameters_tbl_t{}.rsu_filePath), 70},
        {sizeof(rsuhaxparameters_tbl_t{}.manifestUrl), 255},
        {sizeof(haxsysconfig_tbl_t{}.manifestVersion), 79},
        {sizeof(dialers_tbl_t{}.dialers_phoneNumber), 24},
        {sizeof(dialers_tbl_t{}.dialers_ipOrDomain), 99},
        {sizeof(ktzKeys_tbl_t{}.ktzKeys_domain), 99},
        {sizeof(sigfox_s{}.sigfox_id), 8},
        {sizeof(sigfox_s{}.sigfox_key), 32},
        {sizeof(mainBroker_s{}.server_userpwd), 31},
        {sizeof(mqttTopic_s{}.topic_name), 127},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.capacity, c.maxCharacters + 1);
    // This is a lower bound and not an equality: the buffer may be longer than the shared digits
    // need, but must never be too short for them and the terminator.
    EXPECT_GE(DIALER_PHONE_NUMBER_SIZE, DIALER_SHARED_PHONE_DIGITS + 1);
}

// One entry drives three things: which schema script the fixture applies, whether a factory script
// follows it, and the column list that the order test and the generated UPDATE statements use.
struct TableColumns {
    const char *table;
    // When false, the fixture applies no factory script, so tests on such a table have to insert
    // their own rows.
    bool hasFactory;
    std::vector<std::string> columns; // in the order the loader reads them
};

// Names are compared with the database as plain text, so unusual spellings such as
// bsmTemporaryDisableDurarion must match the schema letter for letter. When a column is added or
// moved, the schema, the loader and this list have to change together.
const std::vector<TableColumns> kTables = {
    {"cc1352", false, {"cc1352_id", "cc1352_rfProtocol", "cc1352_defaultDataBitRate", "cc1352_frequencyOffset"}},
    {"mefa_profiles",
     false,
     {"mefaProfiles_profileNumber", "mefaProfiles_label", "mefaProfiles_captureType",
      "mefaProfiles_video_videoFrameRate", "mefaProfiles_video_gop", "mefaProfiles_video_bitRate",
      "mefaProfiles_video_videoQuality", "mefaProfiles_video_videoDuration", "mefaProfiles_jpg_compressionRatio",
      "mefaProfiles_jpg_intervalBetweenImages", "mefaProfiles_jpg_numberOfImages",
      "mefaProfiles_motionDetectionEnabled", "mefaProfiles_imageResolution", "mefaProfiles_colourSpace"}},
    {"video_profiles",
     true,
     {"videoProfiles_id", "videoProfiles_name", "videoProfiles_enable", "videoProfiles_transmitVideoAutomatically",
      "videoProfiles_qmve_numberOfPicturePerSet", "videoProfiles_qmve_format",
      "videoProfiles_qmve_intervalBetweenPictures", "videoProfiles_qmve_resolution", "videoProfiles_qmve_quality",
      "videoProfiles_relatedCameras_firstPriorityCamera", "videoProfiles_relatedCameras_secondPriorityCamera",
      "videoProfiles_qmvep_profile"}},
    {"rsuParameters",
     true,
     {"rsu_serverAddress", "rsu_serverUserName", "rsu_serverPassword", "rsu_filePath", "rsu_serverPort", "rsu_type",
      "rsu_deviceType"}},
    {"rsuHaxParameters", true, {"manifestUrl", "intervalForCheckingRsu", "retriesToDownloadRsu", "timeoutForRetries"}},
    {"dialers",
     false,
     {"dialers_id", "dialers_commType", "dialers_commChannel", "dialers_srvPort", "dialers_phoneNumber",
      "dialers_ipOrDomain"}},
    {"ktzKeys", true, {"ktzKeys_commChannel", "ktzKeys_domain"}},
    {"firmwareVersionsUrls",
     true,
     {"firmwareVersionsUrls_fotaPublicEndpoint", "firmwareVersionsUrls_fotaPrivateEndpoint"}},
    {"dialerConfig",
     true,
     {"dialerConfig_smsAckTimeout",
      "dialerConfig_smsNumberOfRetry",
      "dialerConfig_smsRetryTimeout",
      "dialerConfig_smsMinRssiLevel",
      "dialerConfig_gprsAckTimeout",
      "dialerConfig_gprsNumberOfRetry",
      "dialerConfig_gprsRetryTimeout",
      "dialerConfig_gprsMinRssiLevel",
      "dialerConfig_minCellularVoiceLevel",
      "mqtt_ackTimeout",
      "mqtt_numberOfRetries",
      "mqtt_retryTimeout",
      "stunCellular_disarmEnabled",
      "stunCellular_disarmMessageInterval",
      "stunCellular_armEnabled",
      "stunCellular_armMessageInterval",
      "stunCellular_lowPowerEnabled",
      "stunCellular_lowPowerMessageInterval",
      "stunMqtt_mqttStunInterval",
      "stunMqtt_cellularIntervalWhenMqttIsWorking",
      "cycle_sms",
      "cycle_cellular",
      "cycle_mqtt",
      "sigfox_enable",
      "sigfox_enableBootReason",
      "sigfox_txSignalStrength",
      "sigfox_keepAlivePeriod",
      "sigfox_keepAliveWindowHourStartTime",
      "sigfox_keepAliveWindowMinuteStartTime",
      "sigfox_keepWindowDurationAlive",
      "sigfox_maximumDailyMessages",
      "sigfox_cyclicCounter",
      "sigfox_dailyCounter",
      "sigfox_timestampOfYearLastSentKeepAlive",
      "sigfox_timestampOfYearLastResetDaylyCounter",
      "sigfox_id",
      "sigfox_key",
      "sigfox_finalHourForRandomWindow",
      "sigfox_finalMinuteForRandomWindow"}},
    {"dialersSequences",
     true,
     {"dialersSequences_message_protocolTest_sequence", "dialersSequences_message_protocolTest_retries",
      "dialersSequences_message_protocolComfort_sequence", "dialersSequences_message_protocolComfort_retries",
      "dialersSequences_message_protocolSecurity_sequence", "dialersSequences_message_protocolSecurity_retries",
      "dialersSequences_video_protocolTest_sequence", "dialersSequences_video_protocolTest_retries",
      "dialersSequences_video_protocolComfort_sequence", "dialersSequences_video_protocolComfort_retries",
      "dialersSequences_video_protocolSecurity_sequence", "dialersSequences_video_protocolSecurity_retries",
      "dialersSequences_stun_protocolId", "dialersSequences_stun_protocolRetries", "dialersSequences_voice_sequence",
      "dialersSequences_voice_retries"}},
    {"hax_sys_config",
     true,
     {"manifestVersion",
      "apnListVersion",
      "wifiSupported",
      "ethSupported",
      "cellSupported",
      "msgStorageDuration",
      "certificationTimeExpiry",
      "learningDuration",
      "rssiCheckInterval",
      "rssiCheckIntervalAfterReset",
      "rssiCheckIntervalAfterResetDuration",
      "tamperRestoreDuration",
      "sendConfigToBSInterval",
      "walktestInterval",
      "walktestDuration",
      "blockingWindow",
      "defaultdeviceinfointerval_qmv",
      "defaultdeviceinfointerval_z9",
      "defaultdeviceinfointerval_trkpd",
      "defaultdeviceinfointerval_gav",
      "defaultdeviceinfointerval_jy2",
      "defaultdeviceinfointerval_nopv",
      "defaultdeviceinfointerval_qlv",
      "installationWalkTestDuration",
      "signalStrengthWalkTestDuration",
      "WalktestDeviceInfoInterval",
      "blockingWindowForLearn",
      "delayBetweenComfortVideos",
      "armStateFirstAckDuration",
      "armStateFirstAckRetries",
      "IncrementDelay",
      "timeoutVideoPubResponse",
      "numRetriesVideoPubRequest",
      "numSecurityVideoRetries",
      "securityVideoRetryDelay",
      "apn",
      "apnUserName",
      "apnPass",
      "ifSmokeThenTakeVideo",
      "bsmTemporaryDisableDurarion",
      "bsmSendPanelInfoInterval",
      "bsmSendDeviceInfo",
      "bsmMqttKeepAlive",
      "bsmLedBlinkInterval",
      "zwaveEnabled"}},
    {"certs", true, {"cert_type", "val"}},
};

// Looks a table up by the text of its name. An unknown name throws, which GoogleTest reports as a
// failure of the running test, so a mistyped name cannot pass unnoticed. The result refers to the
// shared constant list; copy the columns before changing them.
const TableColumns &tableOf(const std::string &name)
{
    for (const TableColumns &t : kTables)
        if (name == t.table)
            return t;
    throw std::runtime_error("no table " + name);
}

// Each test gets its own set-up with the listed tables created and filled, then runs plain SQL
// through value() for single numbers and changes() for writes. Updates made by one test are
// therefore not an input for the next.
class SettingsSchema : public schematest::SchemaTest {
  protected:
    void SetUp() override
    {
        // An ASSERT inside a called function leaves only that function. The wrapper turns a fatal
        // failure there into a return from here, so no script is applied after a failed set-up.
        ASSERT_NO_FATAL_FAILURE(SchemaTest::SetUp());
        // Schema first, then factory content, as a new database is built.
        for (const TableColumns &t : kTables) {
            ASSERT_NO_FATAL_FAILURE(apply(t.table));
        }
        // A separate loop, so that all the tables exist before the first factory script runs,
        // whatever the order of the list.
        for (const TableColumns &t : kTables) {
            if (t.hasFactory) {
                ASSERT_NO_FATAL_FAILURE(apply(t.table, "factory"));
            }
        }
    }

    // Gives the first column of the first row as an integer, or -1 when there is no row. An SQL
    // null reads as 0, so a query that can yield null needs another check beside it.
    long long value(const std::string &sql)
    {
        sqlite3_stmt *st = nullptr;
        // A failed prepare is recorded but does not stop the function: the statement stays null,
        // stepping it returns an error and not a row, and finalizing null does nothing, so the
        // caller gets -1.
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        long long v = -1;
        if (sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }

    // Runs a statement whose parameters stay unbound (null) and gives the
    // number of rows it changed, or -1 when it failed.
    int changes(const std::string &sql, const std::string &text = "")
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
            return -1;
        }
        // Only a non-empty text is bound, and to the first parameter. An empty one leaves that
        // parameter null like the others.
        if (!text.empty())
            sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        // The change count belongs to the connection, so it can still be read after the statement
        // is finalized. SQLite counts each row an UPDATE matches, even when the new value equals
        // the old. A row refused by a constraint ends the step with an error and gives -1, which
        // no expected count equals.
        return rc == SQLITE_DONE ? sqlite3_changes(db) : -1;
    }

    // "UPDATE t SET (a, b, ...) = (?1, ?2, ...)" over the given columns, the
    // form the whole-row setters use.
    static std::string rowUpdate(const std::string &table, const std::vector<std::string> &cols)
    {
        // For the columns a and b of table t this builds "UPDATE t SET (a, b) = (?1, ?2)". There
        // is no WHERE clause, so the number of changed rows is the number of rows in the table.
        // The column list must not be empty, or the SQL would not parse.
        std::string names, params;
        for (size_t i = 0; i < cols.size(); ++i) {
            names += (i ? ", " : "") + cols[i];
            params += (i ? ", ?" : "?") + std::to_string(i + 1);
        }
        return "UPDATE " + table + " SET (" + names + ") = (" + params + ")";
    }
};

TEST_F(SettingsSchema, ColumnsStandInTheOrderTheLoadersReadThem)
{
    // Whole lists are compared, so a missing, extra or swapped column fails alike, and the table's
    // name in the message tells which one.
    for (const TableColumns &t : kTables)
        EXPECT_EQ(columns(t.table), t.columns) << t.table;
}

TEST_F(SettingsSchema, SingleRowTablesHoldExactlyOneRowForTheirSetters)
{
    // Of the tables with factory content, video_profiles and certs are left out because they hold
    // one row for each profile or kind.
    const char *single[] = {"rsuParameters", "rsuHaxParameters", "ktzKeys",       "firmwareVersionsUrls",
                            "dialerConfig",  "dialersSequences", "hax_sys_config"};
    for (const char *table : single) {
        // The count and the update complement each other: an empty table would let an UPDATE
        // succeed while changing nothing, and the update also proves that every listed column
        // exists and accepts null.
        EXPECT_EQ(value(std::string("SELECT COUNT(*) FROM ") + table), 1) << table;
        // Each whole-row setter must change exactly that row.
        EXPECT_EQ(changes(rowUpdate(table, tableOf(table).columns)), 1) << table;
    }
    // The Hax block setter writes every column but the manifest version, which
    // the manifest derivation writes alone.
    std::vector<std::string> hax = tableOf("hax_sys_config").columns;
    // Works on a copy and relies on manifestVersion standing first in the list. The parameters are
    // numbered anew, so ?1 now belongs to apnListVersion.
    hax.erase(hax.begin());
    EXPECT_EQ(changes(rowUpdate("hax_sys_config", hax)), 1);
    // The only call that binds a text; the manifest version is written without touching the rest
    // of the row.
    EXPECT_EQ(changes("UPDATE hax_sys_config SET manifestVersion = ?1", "pkg_1.2.3"), 1);
}

TEST_F(SettingsSchema, SigfoxDailyCounterTimesWorkOnTheFactoryRow)
{
    // STRFTIME returns text; adding 0 makes it a number before it is stored. Counter and reset
    // time change in one statement, so neither can be updated without the other.
    EXPECT_EQ(changes("UPDATE dialerConfig SET sigfox_dailyCounter = 0, "
                      "sigfox_timestampOfYearLastResetDaylyCounter = (STRFTIME('%s','now') + 0)"),
              1);
    // A null reset time would make the difference null, which value() reads as 0. The update
    // before it is checked to have changed one row, so the time read here is the one just written.
    long long elapsed =
        value("SELECT (STRFTIME('%s','now') - (SELECT sigfox_timestampOfYearLastResetDaylyCounter from dialerConfig))");
    EXPECT_GE(elapsed, 0);
    // The clock may move on between the two statements, so a few seconds are allowed and an exact
    // 0 is not demanded.
    EXPECT_LE(elapsed, 5);
}

TEST_F(SettingsSchema, EveryVideoProfileAndCertificateKindHasItsRow)
{
    // Ids run from 0 to VIDEO_PROFILES_RECORDS - 1. One changed row for each id, together with the
    // total count below, proves that there are no gaps, duplicates or extra profiles.
    for (int id = 0; id < VIDEO_PROFILES_RECORDS; ++id)
        EXPECT_EQ(changes("UPDATE video_profiles SET videoProfiles_enable = 1 WHERE videoProfiles_id = " +
                          std::to_string(id)),
                  1)
            << "video profile " << id;
    EXPECT_EQ(value("SELECT COUNT(*) FROM video_profiles"), VIDEO_PROFILES_RECORDS);

    // The kinds are matched as text, so a spelling that differs from the stored one, PUBLICK_KEY
    // included, would change no row and fail.
    for (const char *kind : {"CERTIFICATE_AUTHORITY", "CERTIFICATE_AUTHORITY_KWB", "PRIVATE_KEY", "PUBLICK_KEY"})
        EXPECT_EQ(changes(std::string("UPDATE certs SET val = 'x' WHERE cert_type = '") + kind + "'"), 1) << kind;
    // Ties the number of factory rows to the constant in the header, so a kind added on one side
    // only is noticed.
    EXPECT_EQ(value("SELECT COUNT(*) FROM certs"), CERT_TYPE_COUNT);
    // No key material is built in.
    EXPECT_EQ(value("SELECT COUNT(*) FROM certs WHERE val IS NOT NULL AND val <> 'x'"), 0);
}

TEST_F(SettingsSchema, RowsOutsideTheLoadersRangeCanBeStored)
{
    // The loaders, not the schema, refuse ids outside their range; a stored
    // row with such an id must stay readable so that they can report it.
    EXPECT_EQ(changes("INSERT INTO dialers (dialers_id, dialers_commType) VALUES (17, 1)"), 1);
    // Both ends are tried: 17 above and 0 below the range. The columns left out of the INSERT must
    // accept null or have a default.
    EXPECT_EQ(changes("INSERT INTO dialers (dialers_id, dialers_commType) VALUES (0, 1)"), 1);
    // A kind the factory content does not know is accepted too, so cert_type must not be limited
    // by a constraint.
    EXPECT_EQ(changes("INSERT INTO certs (cert_type, val) VALUES ('OTHER', 'x')"), 1);
}

} // namespace
