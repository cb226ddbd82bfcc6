// Table `partition_info`: the arming state and statistics of partitions 0 to
// 7, loaded into the first eight partition records of controlPanelStatus.
// Record 8 (FDN) has no row and lives in the shared area only. Also the
// setters of the partition records: state changes with their arming
// statistics, the alarm flags, the previous arm type, the arming ability, the
// usage-counter reset and the maintenance mode.

#include "db_PartitionInfo.h"

#include "board_seams.h"
#include "common_vtl.h"
#include "db.h"
#include "db_backgroundWriter.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "security_vtl.h"
#include "shmem.h"
#include "vtlutils_strings.h"
#include "vtlutils_time.h"

#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace {

int partition_info_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// State 0 is the alarm state, and other programs read the record while it is
// reloaded: the state is never cleared, and the row's value replaces the old
// one in a single store, so a reader sees either of the two and nothing else.
void clearAllButState(const db_table::RowContext &row)
{
    static_assert(offsetof(partitioninfo_tbl_t, state) == 0, "the state comes first");
    constexpr size_t from = sizeof(partitioninfo_tbl_t::state);
    std::memset(row.record + from, 0, sizeof(partitioninfo_tbl_t) - from);
}

int parseState(const db_table::RowContext &, const db_table::Column &, void *field, const char *text)
{
    const uint32_t state = static_cast<uint32_t>(safe_atoi(text));
    __atomic_store_n(static_cast<uint32_t *>(field), state, __ATOMIC_RELAXED);
    return 0;
}

void printState(const db_table::RowContext &, const db_table::Column &column, const void *field)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %u", column.name,
               static_cast<unsigned>(__atomic_load_n(static_cast<const uint32_t *>(field), __ATOMIC_RELAXED)));
}

const db_table::Codec kState{parseState, nullptr, printState};

#define PI(name, kind) DBT_RECORD(partitioninfo_tbl_t, #name, name, kind)

constexpr db_table::Column kColumns[] = {
    db_table::customColumn("id", &db_table::kKeyCodec), // selects the record; printed
    PI(state, Custom).withCodec(&kState),
    PI(armForced, Int),
    PI(armedAfterAlarm, Flag),
    PI(alarmInMemory, Flag),
    PI(numberOfArms, Int),
    PI(timeInArmStateMinutes, Int),
    PI(lastDisarmTimestamp, Int).printAs(db_table::PrintForm::Time),
    PI(lastArmOrArmDelayTimestamp, Int).printAs(db_table::PrintForm::Time),
    PI(lastAlarmTimestamp, Int).printAs(db_table::PrintForm::Time),
    PI(firstAlarmAfterDisarmTimestamp, Int).printAs(db_table::PrintForm::Time),
};
static_assert(std::size(kColumns) == 11, "one description per column");

} // namespace

namespace db_tables {

// Only the records with a row: FDN (8) is never loaded from the table.
extern constexpr db_table::Table partition_info = [] {
    db_table::Table t = db_table::indexedTable<partitioninfo_tbl_t>(offsetof(shared_memory_s, controlPanelStatus) +
                                                                        offsetof(panelstatus_tbl_t, partitions),
                                                                    PARTITION_INFO_ROWS, 0);
    t.table = "partition_info";
    t.keyColumn = "id";
    t.tag = "DB_PI";
    t.parserName = "partition_info_tbl_parser_cb";
    t.loaderName = "vtldb_getPartitionInfo";
    t.rowType = "partitioninfo_tbl_t";
    t.parser = partition_info_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    t.clearOnLoad = clearAllButState;
    t.unknownColumn = db_table::ignoreUnknownColumn; // columns 11 and beyond: 4 without a printed line
    return t;
}();
static_assert(db_table::isValid(partition_info), "partition_info description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::partition_info;

int partition_info_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

// ---- Partition records ----------------------------------------------------------

constexpr uint32_t kPartitionRecords = MAX_PARTITION_ID;  // 0 to 8, FDN included
constexpr uint32_t kMainPartitions = PARTITION_ANNEX + 1; // full, day, night, perimeter, annex

// A partition number the shared area has a record for; others are logged.
bool isPartition(uint32_t partition, const char *caller)
{
    if (partition < kPartitionRecords) {
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s: partition %u out of range", caller, static_cast<unsigned>(partition));
    return false;
}

uint32_t stateOf(const partitioninfo_tbl_t &record)
{
    return __atomic_load_n(&record.state, __ATOMIC_RELAXED);
}

bool isOn(const partitioninfo_tbl_t &record)
{
    return stateOf(record) != STATE_DISARM;
}

double armingStartOf(const partitioninfo_tbl_t &record)
{
    double start = 0.0;
    __atomic_load(&record.armingStartUptime, &start, __ATOMIC_RELAXED);
    return start;
}

// The uptime in seconds; 0 (logged) when "/proc/uptime" cannot be read.
double currentUptime()
{
    double uptime = 0.0;
    if (utils_get_cp_uptime(&uptime, nullptr) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Can't read the uptime");
        return 0.0;
    }
    return uptime;
}

// Writes a whole record over the stored one. Everything after the state goes
// first (the arming start in one store), then the state in one aligned store:
// other programs read the record meanwhile, and a state that passed through
// 0 would read as an alarm.
void storeRecord(partitioninfo_tbl_t &stored, const partitioninfo_tbl_t &next)
{
    constexpr size_t from = offsetof(partitioninfo_tbl_t, armForced);
    static_assert(offsetof(partitioninfo_tbl_t, armingStartUptime) < from, "the arming start is stored on its own");
    std::memcpy(reinterpret_cast<uint8_t *>(&stored) + from, reinterpret_cast<const uint8_t *>(&next) + from,
                sizeof(partitioninfo_tbl_t) - from);
    double start = next.armingStartUptime;
    __atomic_store(&stored.armingStartUptime, &start, __ATOMIC_RELAXED);
    __atomic_store_n(&stored.state, next.state, __ATOMIC_RELEASE);
}

// Disarming: the whole minutes armed, counted from the arming or from the
// last usage-counter reset when that came later, go to the statistics.
void addArmedMinutes(partitioninfo_tbl_t &next, const panelstatus_tbl_t &panel, double uptime, int64_t now)
{
    int64_t armedSeconds = static_cast<int64_t>(uptime - next.armingStartUptime);
    const int64_t armedAt = now - armedSeconds;
    const int64_t reset = panel.lastIUSCountersReset;
    if (reset > armedAt) {
        armedSeconds = now - reset;
    }
    if (reset > now) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "One of the parameter greater then current time lastIUSCountersReset[%ld] changedTime[%ld]",
                   static_cast<long>(reset), static_cast<long>(now));
        return;
    }
    if (armedSeconds > 0) {
        next.timeInArmStateMinutes += static_cast<uint32_t>(armedSeconds / 60);
    }
}

void applyTransition(partitioninfo_tbl_t &next, uint32_t storedState, const panelstatus_tbl_t &panel)
{
    const int64_t now = static_cast<int64_t>(board_time());
    const uint32_t stamp = static_cast<uint32_t>(now);
    if (next.state == STATE_ARM && storedState != STATE_ALARM) {
        ++next.numberOfArms;
        next.armingStartUptime = currentUptime();
    }
    if (next.state == STATE_DISARM) {
        const double uptime = currentUptime();
        addArmedMinutes(next, panel, uptime, now);
        next.armingStartUptime = uptime;
        next.armForced = 0;
        next.lastDisarmTimestamp = stamp;
        next.firstAlarmAfterDisarmTimestamp = 0;
    }
    if (next.state == STATE_EXIT_TIME || next.state == STATE_ARM) {
        next.lastArmOrArmDelayTimestamp = stamp;
    }
    if (next.state == STATE_ALARM) {
        next.lastAlarmTimestamp = stamp;
        if (next.firstAlarmAfterDisarmTimestamp == 0) {
            next.firstAlarmAfterDisarmTimestamp = stamp;
        }
    }
}

// Times and counters are stored as their signed 32-bit value: the loader
// reads them back into the same bits.
int32_t asColumn(uint32_t value)
{
    return static_cast<int32_t>(value);
}

// A partition's row is written by the caller and, after a refusal, by the
// background writer: each reads the record as the shared area holds it and
// writes it under the statement lock (which its statement takes anyway), so
// an older state never lands after a newer one.

// The statistics columns of a state change, from the stored record.
uint32_t writePartitionRow(uint32_t partition)
{
    const auto statement = db_internal::statementLock();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    const partitioninfo_tbl_t &record = shm->controlPanelStatus.partitions[partition];
    db_internal::Params params;
    params.integer("state", asColumn(stateOf(record)))
        .integer("armForced", asColumn(record.armForced))
        .integer("armedAfterAlarm", record.armedAfterAlarm)
        .integer("numberOfArms", asColumn(record.numberOfArms))
        .integer("timeInArmStateMinutes", asColumn(record.timeInArmStateMinutes))
        .integer("lastDisarmTimestamp", asColumn(record.lastDisarmTimestamp))
        .integer("lastArmOrArmDelayTimestamp", asColumn(record.lastArmOrArmDelayTimestamp))
        .integer("lastAlarmTimestamp", asColumn(record.lastAlarmTimestamp))
        .integer("firstAlarmAfterDisarmTimestamp", asColumn(record.firstAlarmAfterDisarmTimestamp));
    return db_table::updateRow(kTable, static_cast<int32_t>(partition), params);
}

// One flag column, from the stored record; the statement for the log.
uint32_t writePartitionFlag(uint8_t partitioninfo_tbl_t::*flag, const char *column, uint32_t partition,
                            std::string *sql)
{
    const auto statement = db_internal::statementLock();
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    db_internal::Params params;
    params.integer(column, shm->controlPanelStatus.partitions[partition].*flag);
    return db_table::updateRow(kTable, static_cast<int32_t>(partition), params, sql);
}

// A row the database refused for now (a full file system, the database held
// elsewhere) is written again, with the record as it is then, until it
// lands: the state the panel acted on must be the one it starts with.
void keepRefusedRow(uint32_t result, const std::string &key, db_backgroundWriter::Job write)
{
    if (db_internal::mayPassLater(result)) {
        db_backgroundWriter::enqueueRefused(key, std::move(write));
    }
}

void updatePartitionRow(uint32_t partition)
{
    const uint32_t result = writePartitionRow(partition);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Can't update partition_info of partition %u: %u",
                   static_cast<unsigned>(partition), static_cast<unsigned>(result));
        keepRefusedRow(result, "partitionInfo:" + std::to_string(partition),
                       [partition](bool) { return writePartitionRow(partition); });
    }
}

// A flag of a partition record and its column: nothing when it holds the
// value already; else the record first, then the row.
uint32_t setPartitionFlag(uint8_t partitioninfo_tbl_t::*flag, const char *column, uint8_t value, uint32_t partition,
                          const char *caller)
{
    if (!isPartition(partition, caller)) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    partitioninfo_tbl_t &record = shm->controlPanelStatus.partitions[partition];
    if (record.*flag == value) {
        return VTL_NO_ERROR;
    }
    record.*flag = value;
    std::string sql;
    const uint32_t result = writePartitionFlag(flag, column, partition, &sql);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s: SQL error %u. SQL query is %s", caller, static_cast<unsigned>(result),
                   sql.c_str());
        keepRefusedRow(result, std::string("partitionFlag:") + column + ":" + std::to_string(partition),
                       [flag, column, partition](bool) { return writePartitionFlag(flag, column, partition, nullptr); });
    }
    return result;
}

// The previous arm type by the main arming (rows: full, day, night, none) and
// the extra partitions (columns: none, annex, perimeter, both).
constexpr uint32_t kArmTypes[4][4] = {
    {0, 9, 6, 12},
    {1, 10, 7, 13},
    {2, 11, 8, 14},
    {5, 4, 3, 15},
};

uint32_t armTypeOf(const panelstatus_tbl_t &panel)
{
    bool on[kMainPartitions];
    for (uint32_t p = 0; p < kMainPartitions; ++p) {
        on[p] = isOn(panel.partitions[p]);
    }
    // Day wins over night, night over full.
    const uint32_t main = on[PARTITION_DAY] ? 1 : on[PARTITION_NIGHT] ? 2 : on[PARTITION_FULL] ? 0 : 3;
    const uint32_t extra = (on[PARTITION_ANNEX] ? 1u : 0u) + (on[PARTITION_PERIMETER] ? 2u : 0u);
    return kArmTypes[main][extra];
}

// 2 when a partition 0 to 7 was armed with force 2, else 1 when one was with
// 1, else 0.
uint32_t forcedMarkerOf(const panelstatus_tbl_t &panel)
{
    uint32_t marker = 0;
    for (uint32_t p = 0; p < PARTITION_INFO_ROWS; ++p) {
        const uint32_t forced = panel.partitions[p].armForced;
        if (forced == 2) {
            return 2;
        }
        if (forced == 1) {
            marker = 1;
        }
    }
    return marker;
}

// A panel_status column of the reset and maintenance setters; a failure is
// logged with the statement.
uint32_t updatePanelStatusColumn(const char *column, int32_t value)
{
    db_internal::Params params;
    params.integer(column, value);
    std::string sql;
    const uint32_t result = db_table::updateRow(db_tables::panel_status, 0, params, &sql);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SQL error is %u. SQL query is %s", static_cast<unsigned>(result), sql.c_str());
    }
    return result;
}

} // namespace

extern "C" {

uint32_t vtldb_getPartitionInfo(struct shared_memory_s *area, int32_t id)
{
    return db_table::load(kTable, area, id);
}

void vtldb_partitioninfoTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller)
{
    db_table::print(kTable, area, id, caller);
}

uint32_t vtldb_updateControlPanelPartitionsInfos(partitioninfo_tbl_t record, uint32_t partition)
{
    if (!isPartition(partition, "vtldb_updateControlPanelPartitionsInfos")) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    partitioninfo_tbl_t &stored = shm->controlPanelStatus.partitions[partition];
    const uint32_t storedState = stateOf(stored);

    // The caller brings the state and its flags; the statistics are ours.
    partitioninfo_tbl_t next = record;
    next.armingStartUptime = armingStartOf(stored);
    constexpr size_t from = offsetof(partitioninfo_tbl_t, numberOfArms);
    std::memcpy(reinterpret_cast<uint8_t *>(&next) + from, reinterpret_cast<const uint8_t *>(&stored) + from,
                sizeof(partitioninfo_tbl_t) - from);
    if (next.state != storedState) {
        applyTransition(next, storedState, shm->controlPanelStatus);
    }
    storeRecord(stored, next);

    if (partition < PARTITION_INFO_ROWS) { // FDN lives in the shared area only
        updatePartitionRow(partition);
    }
    return VTL_NO_ERROR;
}

uint32_t vtldb_updateControlPanelArmAfterAlarm(uint8_t value, uint32_t partition)
{
    return setPartitionFlag(&partitioninfo_tbl_t::armedAfterAlarm, "armedAfterAlarm", value, partition,
                            "vtldb_updateControlPanelArmAfterAlarm");
}

uint32_t vtldb_updateControlPanelAlarmInMemory(uint8_t value, uint32_t partition)
{
    return setPartitionFlag(&partitioninfo_tbl_t::alarmInMemory, "alarmInMemory", value, partition,
                            "vtldb_updateControlPanelAlarmInMemory");
}

uint32_t vtldb_updatePreviousPartitionsState(uint32_t partition, uint8_t takeChangeTime)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    const panelstatus_tbl_t &panel = shm->controlPanelStatus;
    // The perimeter follows the full arming on its own: its own exit time
    // would otherwise overwrite the arm type the full arming is about to give.
    if (shm->miscellaneous.miscellaneous_enableAutomaticPerimeterArmOnFullArm != 0 &&
        partition == PARTITION_PERIMETER && stateOf(panel.partitions[PARTITION_FULL]) == STATE_EXIT_TIME) {
        return VTL_NO_ERROR;
    }
    noDBParameters_s &noDb = shm->noDBParameters;
    const uint32_t armType = armTypeOf(panel);
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "About to update _prevArmType from [%d] to = [%d]",
               static_cast<int>(noDb._prevArmType), static_cast<int>(armType));
    noDb._prevArmType = armType;
    noDb._prevArmForced = forcedMarkerOf(panel);
    if (takeChangeTime == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Skips updating noDBParameters._prevArmChangeTimeValue");
        return VTL_NO_ERROR;
    }
    uint32_t seconds = 0;
    getLastPanelArmChangedTimeValue(&seconds); // 0xFFFFFFFF when no arm change is known
    noDb._prevArmChangeTimeValue = seconds;
    return VTL_NO_ERROR;
}

uint32_t vtldb_updateArmingAbility(uint32_t ability, uint32_t partition)
{
    if (!isPartition(partition, "vtldb_updateArmingAbility")) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    shm->armingAbility[partition] = ability;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "vtldb_updateArmingAbility changing arming ability = %x for partition = %x",
               static_cast<unsigned>(ability), static_cast<unsigned>(partition));
    return VTL_NO_ERROR;
}

uint32_t vtldb_setlastIUSCountersReset(int32_t time)
{
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) {
            shm.controlPanelStatus.lastIUSCountersReset = time;
            for (uint32_t p = 0; p < PARTITION_INFO_ROWS; ++p) {
                shm.controlPanelStatus.partitions[p].numberOfArms = 0;
                shm.controlPanelStatus.partitions[p].timeInArmStateMinutes = 0;
            }
            for (uint32_t id = 1; id < USERINTERFACES_RECORDS; ++id) {
                shm.userInterfaces[id].userInterfaces_numOfConnections = 0;
            }
        },
        [&] {
            return updatePanelStatusColumn("lastIUSCountersReset", time) == VTL_NO_ERROR ? VTL_NO_ERROR
                                                                                         : VTL_GENERAL_ERROR;
        });
}

uint32_t vtldb_setMaintenanceMode(uint8_t value, uint8_t save)
{
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) { shm.controlPanelStatus.maintenance_modeEnable = value; },
        [&] {
            if (save != 0) {
                updatePanelStatusColumn("maintenance_modeEnable", value);
            }
            return static_cast<uint32_t>(VTL_NO_ERROR);
        });
}

} // extern "C"
