// Table `panel_status`: the single row of the panel's persistent status,
// loaded into the panel part controlPanelStatus of the shared area, and the
// setters of its columns that live with the table.

#include "db_PanelStatus.h"

#include "board_seams.h"
#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

constexpr const char *kTableName = "panel_status";

int panel_status_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// ---- Special columns ----------------------------------------------------------

// lastIUSCountersReset: an unsigned decimal; 0 or a time still to come reads
// as now, so a reset time is never in the future.
int parseCountersReset(const db_table::RowContext &, const db_table::Column &, void *field, const char *text)
{
    const uint64_t stored = text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
    const int64_t now = static_cast<int64_t>(board_time());
    const int64_t value = (stored == 0 || stored > static_cast<uint64_t>(now)) ? now : static_cast<int64_t>(stored);
    db_table::storeInteger(field, sizeof(int32_t), value);
    return 0;
}

void printCountersReset(const db_table::RowContext &, const db_table::Column &column, const void *field)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %d", column.name,
               static_cast<int>(db_table::readInteger(field, sizeof(int32_t), true)));
}

const db_table::Codec kCountersReset{parseCountersReset, nullptr, printCountersReset};

// The bytes of the ignoredDevices blob, which may be shorter than its length
// field says. The parser sees the value as text only, so the real size comes
// from the database (the smallest of all rows, so no row is read past its end).
uint32_t storedBlobBytes()
{
    static const char kSql[] = "SELECT min(length(CAST(ignoredDevices AS BLOB))) FROM panel_status";
    int32_t bytes = -1;
    if (transact_getvalue(&bytes, 0, kSql, nullptr) != VTL_NO_ERROR || bytes < 0) {
        return 0;
    }
    return static_cast<uint32_t>(bytes);
}

// ignoredDevices: a 16-bit big-endian length, then the bitmap bytes; at most
// the 96 bytes of the three bitmaps are taken. NULL leaves them cleared.
int parseIgnoredDevices(const db_table::RowContext &, const db_table::Column &, void *field, const char *text)
{
    if (text == nullptr) {
        return 0;
    }
    const uint32_t available = storedBlobBytes();
    if (available < 2) {
        return 0;
    }
    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    uint32_t length = (static_cast<uint32_t>(bytes[0]) << 8) | bytes[1];
    if (length > IGNORED_DEVICES_SIZE) {
        length = IGNORED_DEVICES_SIZE;
    }
    if (length > available - 2) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "ignoredDevices holds %u bitmap bytes, fewer than its length %u",
                   static_cast<unsigned>(available - 2), static_cast<unsigned>(length));
        length = available - 2;
    }
    std::memcpy(field, bytes + 2, length);
    return 0;
}

const db_table::Codec kIgnoredDevices{parseIgnoredDevices, nullptr, nullptr};

// A load clears the panel part, except the partition records: other programs
// read the area meanwhile, and a cleared state (0) reads as an alarm. The
// partitions keep their values until partition_info reloads them.
void clearAllButPartitions(const db_table::RowContext &row)
{
    constexpr size_t from = offsetof(panelstatus_tbl_t, safetyEventInfo);
    static_assert(from == sizeof(panelstatus_tbl_t::partitions), "the partitions come first");
    std::memset(row.record + from, 0, sizeof(panelstatus_tbl_t) - from);
}

#define PS(name, member, kind) DBT_RECORD(panelstatus_tbl_t, name, member, kind)
#define MODEM(name, entry) PS(name, modemStatistics[entry], Int)

constexpr db_table::Column kColumns[] = {
    PS("currentUserId", currentUserId, Int),                                             // 0
    PS("panel_tamper", panel_tamper, Int),                                               // 1
    PS("panel_batteryStatus", panel_batteryStatus, Flag),                                // 2
    PS("prog90Enable", prog90Enable, Flag),                                              // 3
    PS("rsuStatus", rsuStatus, Int).printAs(db_table::PrintForm::HexBare),               // 4
    PS("callSDButtonStatus", callSDButtonStatus, Int),                                   // 5
    DBT_SKIP("panel_bootReason"),                                                        // 6: read on demand
    PS("chimeButtonStatus", chimeButtonStatus, Int),                                     // 7
    PS("installationCompleteIndication", installationCompleteIndication, Flag),          // 8
    PS("maintenance_modeEnable", maintenance_modeEnable, Flag),                          // 9
    DBT_SKIP("guardCodeEnabled"),                                                        // 10
    PS("lastIUSCountersReset", lastIUSCountersReset, Custom).withCodec(&kCountersReset), // 11
    PS("ignoredDevices", ignoredDevices, Custom).withCodec(&kIgnoredDevices),            // 12
    MODEM("periodicPowerOn", MODEM_STATISTICS_PERIODIC_FIRST + 0),                       // 13
    MODEM("periodicPowerOff", MODEM_STATISTICS_PERIODIC_FIRST + 1),
    MODEM("periodicCPIN", MODEM_STATISTICS_PERIODIC_FIRST + 2),
    MODEM("periodicSlowCommand", MODEM_STATISTICS_PERIODIC_FIRST + 3),
    MODEM("periodicSelfReset", MODEM_STATISTICS_PERIODIC_FIRST + 4),
    MODEM("periodicRegistration", MODEM_STATISTICS_PERIODIC_FIRST + 5),
    MODEM("periodicGPRSAttachment", MODEM_STATISTICS_PERIODIC_FIRST + 6),
    MODEM("periodicResetCounter", MODEM_STATISTICS_PERIODIC_FIRST + 7),
    MODEM("PermanentPowerOn", MODEM_STATISTICS_PERMANENT_FIRST + 0), // 21
    MODEM("PermanentPowerOff", MODEM_STATISTICS_PERMANENT_FIRST + 1),
    MODEM("PermanentCPIN", MODEM_STATISTICS_PERMANENT_FIRST + 2),
    MODEM("PermanentSlowCommand", MODEM_STATISTICS_PERMANENT_FIRST + 3),
    MODEM("PermanentSelfReset", MODEM_STATISTICS_PERMANENT_FIRST + 4),
    MODEM("PermanentRegistration", MODEM_STATISTICS_PERMANENT_FIRST + 5),
    MODEM("PermanentGPRSAttachment", MODEM_STATISTICS_PERMANENT_FIRST + 6),
    MODEM("PermanentResetCounter", MODEM_STATISTICS_PERMANENT_FIRST + 7),
    PS("power_cp_powerState", power_cp_powerState, Int),                       // 29
    PS("power_cp_lowBattery", power_cp_lowBattery, Flag),                      // 30
    PS("power_cp_deadBattery", power_cp_deadBattery, Flag),                    // 31
    PS("communicationMethodRevert", communicationMethodRevert, Int),           // 32
    PS("prog91Enable", prog91Enable, Flag),                                    // 33
    PS("system_clock_ac_connected", system_clock_ac_connected, Int),           // 34: all 64 bits
    PS("system_clock_ac_restored", system_clock_ac_restored, Int),             // 35
    PS("last_ac_status", last_ac_status, Flag),                                // 36
    PS("lastACRestore_time", lastACRestore_time, Int),                         // 37
    PS("syslogCommInfoExpire_time", syslogCommInfoExpire_time, Int),           // 38
    PS("prevRsuStatus", prevRsuStatus, Int),                                   // 39
    PS("mqttSystemLogsExpire_time", mqttSystemLogsExpire_time, Int),           // 40
    PS("workModeLowPowerMode", workModeLowPowerMode, Flag),                    // 41
    PS("lastSeenCellularNetworksReport", lastSeenCellularNetworksReport, Int), // 42
};
static_assert(std::size(kColumns) == 43, "one description per column");

// The print: the user, tamper and battery, both switches, the update status,
// the buttons, installation and maintenance, the counter reset, the power.
constexpr uint16_t kPrintOrder[] = {0, 1, 2, 3, 33, 4, 5, 7, 8, 9, 11, 29, 30, 31};

} // namespace

namespace db_tables {

extern constexpr db_table::Table panel_status = [] {
    db_table::Table t = db_table::singleRowTable<panelstatus_tbl_t>(offsetof(shared_memory_s, controlPanelStatus));
    t.table = kTableName;
    t.tag = "DB_PS";
    t.parserName = "panel_status_tbl_parser_cb";
    t.loaderName = "vtldb_getPanelStatus";
    t.rowType = "panelstatus_tbl_t";
    t.parser = panel_status_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    t.printOrder = kPrintOrder;
    t.printOrderCount = std::size(kPrintOrder);
    t.clearOnLoad = clearAllButPartitions;
    t.unknownColumn = db_table::ignoreUnknownColumn; // columns 43 and beyond: 4 without a printed line
    return t;
}();
static_assert(db_table::isValid(panel_status), "panel_status description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::panel_status;

int panel_status_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

// Runs a statement whose text holds only numbers and this table's names; a
// failure is logged with the statement at 80000.
uint32_t runUpdate(const char *sql)
{
    const uint32_t result = transact_fast(sql);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error is %d. SQL query is %s", static_cast<int>(result), sql);
    }
    return result;
}

// A setter of one column, shared field first: write(panel) sets the field of
// the panel status, then "UPDATE panel_status SET <column>=<value>" runs
// (a failure logged with it). 2 without a writable area.
template <typename Write> uint32_t setColumn(const char *column, int64_t value, Write write)
{
    return db_table::setSharedFirst([&](shared_memory_s &shm) { write(shm.controlPanelStatus); },
                                    [&] {
                                        return runUpdate(db_table::numberUpdate(kTable, {{column, value}}).c_str());
                                    });
}

const char *bootReasonName(uint32_t reason)
{
    switch (reason) {
    case SOFT_RESET_TYPE_POWER_ON:
        return "Power On";
    case SOFT_RESET_TYPE_BROWN_OUT:
        return "Brownout";
    case SOFT_RESET_TYPE_EXTERNAL:
        return "External";
    case SOFT_RESET_TYPE_SOFTWARE:
        return "Software";
    case SOFT_RESET_TYPE_NO_RF:
        return "No RF";
    case SOFT_RESET_TYPE_PANEL_UPGRADE:
        return "Panel Upgrade";
    case SOFT_RESET_TYPE_PERIODIC_RESET:
        return "Periodic Reset";
    case SOFT_RESET_TYPE_CONNECTION_LOSS:
        return "Connection loss";
    default:
        return "Unknown reboot reason";
    }
}

constexpr int kBootReasonEvent = 33;

} // namespace

extern "C" {

uint32_t vtldb_getPanelStatus(struct shared_memory_s *area)
{
    return db_table::load(kTable, area, 0);
}

void vtldb_panelstatusTbl_print(const struct shared_memory_s *area, const char *caller)
{
    db_table::print(kTable, area, 0, caller);
}

uint32_t vtldb_setRsuStatus(uint16_t status, uint8_t save)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    panelstatus_tbl_t &panel = shm->controlPanelStatus;
    panel.rsuStatus = status;
    if (status != 0) {
        panel.prevRsuStatus = status;
    }
    if (!save) {
        return VTL_NO_ERROR;
    }
    const std::string sql =
        db_table::numberUpdate(kTable, {{"rsuStatus", panel.rsuStatus}, {"prevRsuStatus", panel.prevRsuStatus}});
    if (transact_fast(sql.c_str()) != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is %s", sql.c_str());
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    return VTL_NO_ERROR;
}

uint32_t vtldb_getPanelRebootReason(uint32_t *out)
{
    if (out == nullptr) {
        return VTL_NULL_POINTER;
    }
    char sql[150];
    snprintf(sql, sizeof sql, "SELECT %s from %s", "panel_bootReason", kTableName);
    return transact_getvalue(out, sizeof *out, sql, nullptr);
}

uint32_t vtldb_updatePanelRebootReason(uint32_t reason)
{
    char text[64];
    snprintf(text, sizeof text, "BootReason:=%s", bootReasonName(reason));
    LOG_system_event(kBootReasonEvent, text);

    static const char kSql[] = "UPDATE panel_status SET panel_bootReason = ?1";
    db_internal::Params params;
    params.integer("panel_bootReason", static_cast<int32_t>(reason));
    return transact_getreclist(nullptr, kSql, params.record());
}

uint32_t vtldb_saveIgnoredDevicesInDb(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    // The copy is taken inside the write transaction that stores it: a
    // program that copied earlier can never store its older copy last.
    db_internal::WriteTransaction transaction;
    uint8_t bitmaps[IGNORED_DEVICES_SIZE];
    std::memcpy(bitmaps, shm->controlPanelStatus.ignoredDevices, sizeof bitmaps);
    char digits[2 * IGNORED_DEVICES_SIZE + 1];
    for (size_t i = 0; i < sizeof bitmaps; ++i) {
        snprintf(digits + 2 * i, 3, "%02X", static_cast<unsigned>(bitmaps[i]));
    }
    // The length field keeps the value every stored blob carries.
    constexpr size_t kStoredLength = 2 * IGNORED_DEVICES_SIZE + 1; // 193, 0x00C1
    char sql[300];
    snprintf(sql, sizeof sql, "UPDATE %s SET %s=X'%04zX%s'", kTableName, "ignoredDevices", kStoredLength, digits);
    if (transact_fast(sql) != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is '%s'", sql);
        return VTL_DB_ERROR;
    }
    return VTL_NO_ERROR;
}

uint32_t vtldb_updatePowerBatteryState(uint32_t powerState, uint8_t lowBattery, uint8_t deadBattery,
                                       uint8_t batteryState)
{
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) {
            panelstatus_tbl_t &panel = shm.controlPanelStatus;
            panel.power_cp_powerState = powerState;
            panel.power_cp_lowBattery = lowBattery;
            panel.power_cp_deadBattery = deadBattery;
            shm.noDBParameters._batteryState = batteryState;
        },
        [&] {
            // A power state past INT32_MAX is stored as its signed 32-bit value.
            return runUpdate(db_table::numberUpdate(kTable, {{"power_cp_deadBattery", deadBattery},
                                                             {"power_cp_lowBattery", lowBattery},
                                                             {"power_cp_powerState", static_cast<int32_t>(powerState)}})
                                 .c_str());
        });
}

uint32_t vtldb_updateCommMethodRevert(uint8_t value)
{
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) { shm.controlPanelStatus.communicationMethodRevert = value; },
        [&] {
            db_internal::Params params;
            params.integer("communicationMethodRevert", value);
            return db_table::updateRow(kTable, 0, params);
        },
        VTL_GENERAL_ERROR);
}

uint32_t vtldb_updateACConnectedSystemClock(int64_t clock)
{
    return setColumn("system_clock_ac_connected", clock,
                     [&](panelstatus_tbl_t &panel) { panel.system_clock_ac_connected = clock; });
}

uint32_t vtldb_updateACRestoredSystemClock(int64_t clock)
{
    return setColumn("system_clock_ac_restored", clock,
                     [&](panelstatus_tbl_t &panel) { panel.system_clock_ac_restored = clock; });
}

uint32_t vtldb_updateLastAcStatus(uint8_t status)
{
    return setColumn("last_ac_status", status, [&](panelstatus_tbl_t &panel) { panel.last_ac_status = status; });
}

uint32_t vtldb_updateLastACRestoreTime(void)
{
    const int32_t now = static_cast<int32_t>(board_time());
    return setColumn("lastACRestore_time", now, [&](panelstatus_tbl_t &panel) { panel.lastACRestore_time = now; });
}

uint32_t vtldb_updateSyslogCommInfoExpireTime(int32_t time)
{
    return setColumn("syslogCommInfoExpire_time", time,
                     [&](panelstatus_tbl_t &panel) { panel.syslogCommInfoExpire_time = time; });
}

uint32_t vtldb_updateMqttSystemLogsExpireTime(int32_t time)
{
    return setColumn("mqttSystemLogsExpire_time", time,
                     [&](panelstatus_tbl_t &panel) { panel.mqttSystemLogsExpire_time = time; });
}

uint32_t vtldb_updateWorkModeLowPowerMode(uint8_t enabled)
{
    return setColumn("workModeLowPowerMode", enabled,
                     [&](panelstatus_tbl_t &panel) { panel.workModeLowPowerMode = enabled; });
}

} // extern "C"
