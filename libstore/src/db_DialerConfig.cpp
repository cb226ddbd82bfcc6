// Table `dialerConfig`: the single row of acknowledge time-outs, retries,
// signal thresholds, keep-alive intervals, cycle counts and the Sigfox
// settings and counters. Its columns lie in three members of the area (the
// SMS, GPRS and cycle fields inside cellular, dialerConfig and sigfox), so the
// description addresses the whole area as the row's record. The row is loaded
// without clearing anything first: cellular belongs to panel_config too.

#include "db_DialerConfig.h"

#include "db.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtlutils_strings.h"

#include <iterator>

namespace {

int DialerConfig_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// The Sigfox id: a text like any other, printed quoted with its 8 characters.
int parseSigfoxId(const db_table::RowContext &, const db_table::Column &column, void *field, const char *text)
{
    vtlutils_strlcpy(static_cast<char *>(field), text != nullptr ? text : "", column.width);
    return 0;
}

void printSigfoxId(const db_table::RowContext &, const db_table::Column &column, const void *field)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = \"%8.8s\"", column.name, static_cast<const char *>(field));
}

constexpr db_table::Codec kSigfoxId{parseSigfoxId, nullptr, printSigfoxId};

#define DC(name, member, kind) DBT_RECORD(shared_memory_s, name, member, kind)

constexpr db_table::Column kColumns[] = {
    DC("dialerConfig_smsAckTimeout", cellular.dialerConfig_smsAckTimeout, Int), // 0
    DC("dialerConfig_smsNumberOfRetry", cellular.dialerConfig_smsNumberOfRetry, Int),
    DC("dialerConfig_smsRetryTimeout", cellular.dialerConfig_smsRetryTimeout, Int),
    DC("dialerConfig_smsMinRssiLevel", cellular.dialerConfig_smsMinRssiLevel, Int),
    DC("dialerConfig_gprsAckTimeout", cellular.dialerConfig_gprsAckTimeout, Int),
    DC("dialerConfig_gprsNumberOfRetry", cellular.dialerConfig_gprsNumberOfRetry, Int),
    DC("dialerConfig_gprsRetryTimeout", cellular.dialerConfig_gprsRetryTimeout, Int),
    DC("dialerConfig_gprsMinRssiLevel", cellular.dialerConfig_gprsMinRssiLevel, Int),
    DC("dialerConfig_minCellularVoiceLevel", cellular.dialerConfig_minCellularVoiceLevel, Int),
    DC("mqtt_ackTimeout", dialerConfig.mqtt_ackTimeout, Int),
    DC("mqtt_numberOfRetries", dialerConfig.mqtt_numberOfRetries, Int), // 10
    DC("mqtt_retryTimeout", dialerConfig.mqtt_retryTimeout, Int),
    DC("stunCellular_disarmEnabled", dialerConfig.stunCellular_disarmEnabled, Flag),
    DC("stunCellular_disarmMessageInterval", dialerConfig.stunCellular_disarmMessageInterval, Int),
    DC("stunCellular_armEnabled", dialerConfig.stunCellular_armEnabled, Flag),
    DC("stunCellular_armMessageInterval", dialerConfig.stunCellular_armMessageInterval, Int),
    DC("stunCellular_lowPowerEnabled", dialerConfig.stunCellular_lowPowerEnabled, Flag),
    DC("stunCellular_lowPowerMessageInterval", dialerConfig.stunCellular_lowPowerMessageInterval, Int),
    DC("stunMqtt_mqttStunInterval", dialerConfig.stunMqtt_mqttStunInterval, Int),
    DC("stunMqtt_cellularIntervalWhenMqttIsWorking", dialerConfig.stunMqtt_cellularIntervalWhenMqttIsWorking, Int),
    DC("cycle_sms", cellular.cycle_sms, Int), // 20
    DC("cycle_cellular", cellular.cycle_cellular, Int),
    DC("cycle_mqtt", cellular.cycle_mqtt, Int),
    DC("sigfox_enable", sigfox.sigfox_enable, Flag),
    DC("sigfox_enableBootReason", sigfox.sigfox_enableBootReason, Flag),
    DC("sigfox_txSignalStrength", sigfox.sigfox_txSignalStrength, Int),
    DC("sigfox_keepAlivePeriod", sigfox.sigfox_keepAlivePeriod, Int),
    DC("sigfox_keepAliveWindowHourStartTime", sigfox.sigfox_keepAliveWindowHourStartTime, Int),
    DC("sigfox_keepAliveWindowMinuteStartTime", sigfox.sigfox_keepAliveWindowMinuteStartTime, Int),
    DC("sigfox_keepWindowDurationAlive", sigfox.sigfox_keepWindowDurationAlive, Int),
    DC("sigfox_maximumDailyMessages", sigfox.sigfox_maximumDailyMessages, Int), // 30
    DC("sigfox_cyclicCounter", sigfox.sigfox_cyclicCounter, Int),
    DC("sigfox_dailyCounter", sigfox.sigfox_dailyCounter, Int),
    DC("sigfox_timestampOfYearLastSentKeepAlive", sigfox.sigfox_timestampOfYearLastSentKeepAlive, Int),
    DC("sigfox_timestampOfYearLastResetDaylyCounter", sigfox.sigfox_timestampOfYearLastResetDaylyCounter, Int),
    DC("sigfox_id", sigfox.sigfox_id, Custom).withCodec(&kSigfoxId),
    DC("sigfox_key", sigfox.sigfox_key, Text).secret().printAs(db_table::PrintForm::None), // never in a log
    DC("sigfox_finalHourForRandomWindow", sigfox.sigfox_finalHourForRandomWindow, Int),
    DC("sigfox_finalMinuteForRandomWindow", sigfox.sigfox_finalMinuteForRandomWindow, Int), // 38
};
static_assert(std::size(kColumns) == DIALERCONFIG_COLUMN_COUNT, "one description per column");

#undef DC

} // namespace

namespace db_tables {

extern constexpr db_table::Table dialerConfig = [] {
    // The row's "record" is the whole area: its columns spread over three members.
    db_table::Table t = db_table::singleRowTable<shared_memory_s>(0);
    t.table = "dialerConfig";
    t.tag = "DB_DC";
    t.parserName = "DialerConfig_tbl_parser_cb";
    t.loaderName = "vtldb_getDialerConfig";
    t.rowType = "dialerconfig_tbl_t";
    t.parser = DialerConfig_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    t.keepOnLoad = true; // never clear the area: most of it belongs to other tables
    return t;
}();
static_assert(db_table::isValid(dialerConfig), "dialerConfig description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::dialerConfig;

int DialerConfig_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

} // namespace

extern "C" {

uint32_t vtldb_getDialerConfig(struct shared_memory_s *area)
{
    return db_table::load(kTable, area, 0);
}

void vtldb_dialerconfigTbl_print(const struct shared_memory_s *area, const char *caller)
{
    db_table::print(kTable, area, 0, caller);
}

} // extern "C"
