// The dialerConfig table module: the row spread over cellular, dialerConfig
// and sigfox, loaded without clearing; the print, which never shows the
// Sigfox key.
#include "db_DialerConfig.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Checks how one dialerConfig row travels from the database into shared memory and then into the
// log. Each test changes the row with SQL, calls vtldb_getDialerConfig on shm and reads the fields
// back. A single table pairs integer columns with their fields and drives both the load test and
// the print test, while the two text columns, the Sigfox id and key, are handled by hand. The
// remaining tests cover overlong and NULL values and a column the loader does not know.
class DialerConfig : public storetest::DeviceStoreTest {};

// A column, the value stored, and the field it must reach.
struct Case {
    // Also the name the print must show, since the same string is used in the SQL and in the log
    // check.
    const char *column;
    int64_t stored;
    // Differs from stored where the loader reduces a flag to 0 or 1: a stored 5 in
    // stunCellular_disarmEnabled must load as 1.
    int64_t loaded;
    // Widens every field to int64_t, so members of different integer types can share one table and
    // one comparison.
    int64_t (*field)(const shared_memory_s &);
};

// The path is pasted after "s.", so it can name a member inside a nested block. The lambda
// captures nothing, which is what lets it convert to the plain function pointer in Case.
#define FIELD(path) [](const shared_memory_s &s) -> int64_t { return s.path; }

// Integer columns only. A new one needs a row here, and the print test will then expect its name
// in the log too.
const Case kCases[] = {
    {"dialerConfig_smsAckTimeout", 65000, 65000, FIELD(cellular.dialerConfig_smsAckTimeout)},
    {"dialerConfig_smsNumberOfRetry", 2, 2, FIELD(cellular.dialerConfig_smsNumberOfRetry)},
    {"dialerConfig_smsRetryTimeout", 3, 3, FIELD(cellular.dialerConfig_smsRetryTimeout)},
    {"dialerConfig_smsMinRssiLevel", 4, 4, FIELD(cellular.dialerConfig_smsMinRssiLevel)},
    {"dialerConfig_gprsAckTimeout", 500, 500, FIELD(cellular.dialerConfig_gprsAckTimeout)},
    {"dialerConfig_gprsNumberOfRetry", 6, 6, FIELD(cellular.dialerConfig_gprsNumberOfRetry)},
    {"dialerConfig_gprsRetryTimeout", 7, 7, FIELD(cellular.dialerConfig_gprsRetryTimeout)},
    {"dialerConfig_gprsMinRssiLevel", 8, 8, FIELD(cellular.dialerConfig_gprsMinRssiLevel)},
    {"dialerConfig_minCellularVoiceLevel", 9, 9, FIELD(cellular.dialerConfig_minCellularVoiceLevel)},
    {"mqtt_ackTimeout", 1000, 1000, FIELD(dialerConfig.mqtt_ackTimeout)},
    {"mqtt_numberOfRetries", 11, 11, FIELD(dialerConfig.mqtt_numberOfRetries)},
    {"mqtt_retryTimeout", 12, 12, FIELD(dialerConfig.mqtt_retryTimeout)},
    {"stunCellular_disarmEnabled", 5, 1, FIELD(dialerConfig.stunCellular_disarmEnabled)},
    {"stunCellular_disarmMessageInterval", 1300, 1300, FIELD(dialerConfig.stunCellular_disarmMessageInterval)},
    {"stunCellular_armEnabled", 1, 1, FIELD(dialerConfig.stunCellular_armEnabled)},
    {"stunCellular_armMessageInterval", 1500, 1500, FIELD(dialerConfig.stunCellular_armMessageInterval)},
    {"stunCellular_lowPowerEnabled", 0, 0, FIELD(dialerConfig.stunCellular_lowPowerEnabled)},
    {"stunCellular_lowPowerMessageInterval", 1700, 1700, FIELD(dialerConfig.stunCellular_lowPowerMessageInterval)},
    {"stunMqtt_mqttStunInterval", 1800, 1800, FIELD(dialerConfig.stunMqtt_mqttStunInterval)},
    {"stunMqtt_cellularIntervalWhenMqttIsWorking", 1900, 1900,
     FIELD(dialerConfig.stunMqtt_cellularIntervalWhenMqttIsWorking)},
    {"cycle_sms", 20, 20, FIELD(cellular.cycle_sms)},
    {"cycle_cellular", 21, 21, FIELD(cellular.cycle_cellular)},
    {"cycle_mqtt", 22, 22, FIELD(cellular.cycle_mqtt)},
    {"sigfox_enable", 1, 1, FIELD(sigfox.sigfox_enable)},
    {"sigfox_enableBootReason", 7, 1, FIELD(sigfox.sigfox_enableBootReason)},
    {"sigfox_txSignalStrength", 25, 25, FIELD(sigfox.sigfox_txSignalStrength)},
    {"sigfox_keepAlivePeriod", 3, 3, FIELD(sigfox.sigfox_keepAlivePeriod)},
    {"sigfox_keepAliveWindowHourStartTime", 22, 22, FIELD(sigfox.sigfox_keepAliveWindowHourStartTime)},
    {"sigfox_keepAliveWindowMinuteStartTime", 30, 30, FIELD(sigfox.sigfox_keepAliveWindowMinuteStartTime)},
    {"sigfox_keepWindowDurationAlive", 165, 165, FIELD(sigfox.sigfox_keepWindowDurationAlive)},
    {"sigfox_maximumDailyMessages", 140, 140, FIELD(sigfox.sigfox_maximumDailyMessages)},
    {"sigfox_cyclicCounter", 127, 127, FIELD(sigfox.sigfox_cyclicCounter)},
    {"sigfox_dailyCounter", 255, 255, FIELD(sigfox.sigfox_dailyCounter)},
    {"sigfox_timestampOfYearLastSentKeepAlive", 1700000000, 1700000000,
     FIELD(sigfox.sigfox_timestampOfYearLastSentKeepAlive)},
    {"sigfox_timestampOfYearLastResetDaylyCounter", 1700086400, 1700086400,
     FIELD(sigfox.sigfox_timestampOfYearLastResetDaylyCounter)},
    {"sigfox_finalHourForRandomWindow", 1, 1, FIELD(sigfox.sigfox_finalHourForRandomWindow)},
    {"sigfox_finalMinuteForRandomWindow", 15, 15, FIELD(sigfox.sigfox_finalMinuteForRandomWindow)},
};

#undef FIELD

// 32 characters, the longest key the load keeps. It is one 16-character run written twice, which
// the print test relies on.
const char kSigfoxKey[] = "0123456789ABCDEF0123456789ABCDEF";

TEST_F(DialerConfig, RowReachesItsFieldsInThreeBlocksAndNothingIsClearedFirst)
{
    for (const Case &c : kCases) {
        exec(std::string("UPDATE dialerConfig SET ") + c.column + " = " + std::to_string(c.stored));
    }
    // Text values need SQL quotes and a string comparison, so these two columns cannot go through
    // kCases.
    exec(std::string("UPDATE dialerConfig SET sigfox_id = '1A2B3C4D', sigfox_key = '") + kSigfoxKey + "'");
    // Fields of the same blocks that other tables or the run time fill.
    shm->cellular.cellular_ringTone = 7;
    // Set before the load, so a load that cleared the whole cellular block first would wipe these
    // values and fail the checks below.
    shm->cellular.cellular_enableCellularModule = 1;
    std::strcpy(shm->cellular.cellular_simPhoneNumber, "0541111111");

    ASSERT_EQ(vtldb_getDialerConfig(shm), 0u);
    for (const Case &c : kCases) {
        EXPECT_EQ(c.field(*shm), c.loaded) << c.column;
    }
    EXPECT_STREQ(shm->sigfox.sigfox_id, "1A2B3C4D");
    EXPECT_STREQ(shm->sigfox.sigfox_key, kSigfoxKey);
    EXPECT_EQ(shm->cellular.cellular_ringTone, 7);
    EXPECT_EQ(shm->cellular.cellular_enableCellularModule, 1);
    EXPECT_STREQ(shm->cellular.cellular_simPhoneNumber, "0541111111");
    // A null target is reported with code 2, distinct from the 0 of a good load.
    EXPECT_EQ(vtldb_getDialerConfig(nullptr), 2u);
}

TEST_F(DialerConfig, LongAndNullCredentialsAreCutOrCleared)
{
    // Both values are two characters too long: the id has 10 and must keep its first 8, the key
    // has 34 and must keep its first 32.
    exec(std::string("UPDATE dialerConfig SET sigfox_id = '1A2B3C4D5E', sigfox_key = '") + kSigfoxKey + "FF'");
    ASSERT_EQ(vtldb_getDialerConfig(shm), 0u);
    EXPECT_STREQ(shm->sigfox.sigfox_id, "1A2B3C4D");
    EXPECT_STREQ(shm->sigfox.sigfox_key, kSigfoxKey);

    exec("UPDATE dialerConfig SET sigfox_id = NULL, sigfox_key = NULL, mqtt_ackTimeout = NULL");
    // A nonzero start value proves that the load writes 0 for a NULL column instead of skipping
    // it. The id and key likewise still hold text from the first load.
    shm->dialerConfig.mqtt_ackTimeout = 9;
    ASSERT_EQ(vtldb_getDialerConfig(shm), 0u);
    EXPECT_STREQ(shm->sigfox.sigfox_id, "");
    EXPECT_STREQ(shm->sigfox.sigfox_key, "");
    EXPECT_EQ(shm->dialerConfig.mqtt_ackTimeout, 0);
}

TEST_F(DialerConfig, UnknownColumnFailsTheLoadButTheKnownOnesAreTaken)
{
    exec("UPDATE dialerConfig SET sigfox_finalMinuteForRandomWindow = 45");
    exec("ALTER TABLE dialerConfig ADD COLUMN extra INTEGER");
    // A nonzero result does not mean shared memory is untouched: the load returns 19 for the extra
    // column, yet the 45 has arrived.
    EXPECT_EQ(vtldb_getDialerConfig(shm), 19u);
    EXPECT_EQ(shm->sigfox.sigfox_finalMinuteForRandomWindow, 45u);
}

TEST_F(DialerConfig, PrintShowsEveryFieldButTheSigfoxKey)
{
    exec(std::string("UPDATE dialerConfig SET sigfox_id = '1A2B3C4D', sigfox_key = '") + kSigfoxKey +
         "', mqtt_ackTimeout = 1000, stunCellular_armEnabled = 1, sigfox_timestampOfYearLastSentKeepAlive = "
         "1700000000");
    // Created before the load, so the key checks at the end cover what the load logs as well as
    // the print.
    vtllog::Capture capture;
    ASSERT_EQ(vtldb_getDialerConfig(shm), 0u);
    vtldb_dialerconfigTbl_print(shm, "test");
    EXPECT_TRUE(capture.contains("==> [test]:dialerconfig_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains(" mqtt_ackTimeout = 1000"));
    EXPECT_TRUE(capture.contains(" stunCellular_armEnabled = 1"));
    EXPECT_TRUE(capture.contains(" sigfox_timestampOfYearLastSentKeepAlive = 1700000000"));
    EXPECT_TRUE(capture.contains(" sigfox_id = \"1A2B3C4D\""));
    // The leading space and the " = " pin the whole column name, so a longer name that merely ends
    // or begins the same way cannot match.
    for (const Case &c : kCases) {
        EXPECT_TRUE(capture.contains(std::string(" ") + c.column + " = ")) << c.column;
    }
    EXPECT_FALSE(capture.contains("sigfox_key"));
    EXPECT_TRUE(capture.noneContains(kSigfoxKey));
    // Half the key is enough to fail, which also catches a print that shows it cut short.
    EXPECT_TRUE(capture.noneContains("0123456789ABCDEF"));
}

} // namespace
