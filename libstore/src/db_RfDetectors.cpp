// Table `rf_detectors`: the radio detectors, local ids 1 to 128 (global ids 2
// to 129). A row is split between the device row and the detector record of
// its local id. Besides the table-module pattern this module has the setters
// of single detector settings and the small predicates on detectors.

#include "db_RfDetectors.h"

#include "board_seams.h"
#include "common_vtl.h"
#include "db.h"
#include "db_backgroundWriter.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_strings.h"
#include "vtlutils_time.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <type_traits>

namespace {

// libstore's refusal of a Modify...Instance setter (no vtl_error_e code).
constexpr uint32_t kModifyRefused = 72;

// The sender of the delete request of a replaced detector.
constexpr char kReplaceSender[] = "P1";

// Each of these texts is a format for VTLLOG_EXT: the two SQL ones take the statement's text as
// their single argument, the index one takes an int, hence the casts of localId at the call sites.
constexpr char kFailedTransaction[] = "SQL error. Failed to execute this transaction: %s";
constexpr char kFailedQuery[] = "SQL error. SQL query is %s";
constexpr char kInvalidIndex[] = "Invalid index: %d";

// Declared ahead of its body because the two need each other: the table description stores this
// function's address, and the body reads the finished description through kTable.
int rf_detectors_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// ---- Conversions that the engine does not know --------------------------------

// The stored text of a bypass expiry: "-1" for a bypass that never ends, else
// the asctime text of the local time.
std::string bypassExpiryText(int32_t expiry)
{
    // The sentinel is written as text of its own and not as a date, so that parseBypassExpiry can
    // tell a bypass without end from a real time when the row is read back.
    if (expiry == RF_DETECTOR_BYPASS_NEVER_EXPIRES) {
        return "-1";
    }
    // The newline at the end belongs to the asctime form. printBypassExpiry formats the same date
    // without it, so that the log line does not break in two.
    return db_table::formatDate(expiry, "%a %b %e %H:%M:%S %Y\n");
}

// Shared by the codecs of both zones, so the two expiry columns are stored in the same text form
// although they are parsed and printed differently. The four bytes are read as signed, which keeps
// a negative sentinel negative.
void bindBypassExpiry(const db_table::RowContext &, const db_table::Column &column, const void *field,
                      db_internal::Params &params)
{
    const int32_t expiry = static_cast<int32_t>(db_table::readInteger(field, sizeof(int32_t), true));
    params.text(column.name, bypassExpiryText(expiry).c_str());
}

// Repeats the choice made in bypassExpiryText rather than calling it, because the log wants the
// date without the newline. A change to the stored form has to be made in both places.
void printBypassExpiry(const db_table::RowContext &, const db_table::Column &column, const void *field)
{
    const int32_t expiry = static_cast<int32_t>(db_table::readInteger(field, sizeof(int32_t), true));
    const std::string text =
        expiry == RF_DETECTOR_BYPASS_NEVER_EXPIRES ? "-1" : db_table::formatDate(expiry, "%a %b %e %H:%M:%S %Y");
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %s", column.name, text.c_str());
}

// The first zone's expiry: "-1", an asctime text, or a number that no writer
// produces (logged, read as 0: not bypassed).
int parseBypassExpiry(const db_table::RowContext &, const db_table::Column &, void *field, const char *text)
{
    // A result of -1 means that the text is no date, and it is then tried as a number. The stored
    // "-1" becomes the sentinel in this way, "0" gives 0 without a log entry, and "17" is logged
    // and gives 0.
    int64_t expiry = bypass_string_to_time(text);
    if (expiry == -1) {
        const int32_t number = safe_atoi(text);
        if (number == RF_DETECTOR_BYPASS_NEVER_EXPIRES) {
            expiry = RF_DETECTOR_BYPASS_NEVER_EXPIRES;
        } else {
            if (number != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "unknown bypass expiry field [%d]", static_cast<int>(number));
            }
            expiry = 0;
        }
    }
    db_table::storeDate(field, sizeof(int32_t), true, expiry);
    return 0;
}

// The second zone's expiry: an asctime text; anything else reads as never.
int parseBypassExpiry2(const db_table::RowContext &, const db_table::Column &, void *field, const char *text)
{
    // There is no second try as a number as in parseBypassExpiry: what the conversion returns goes
    // straight into the field, including its -1 for a text that is no date.
    db_table::storeDate(field, sizeof(int32_t), true, bypass_string_to_time(text));
    return 0;
}

// Narrowing to 32 bits before widening to unsigned long fixes the printed form: a field holding -1
// appears as 4294967295, also where long has 64 bits and would otherwise give a 20-digit number.
void printExpiryTime(const db_table::RowContext &, const db_table::Column &column, const void *field)
{
    const uint32_t bits = static_cast<uint32_t>(db_table::readInteger(field, sizeof(int32_t), true));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %lu", column.name, static_cast<unsigned long>(bits));
}

// The functions stand in the order parse, bind, print. Both zones share the bind step, so a change
// to the stored text affects both columns and must stay readable for both parsers.
constexpr db_table::Codec kBypassExpiry{parseBypassExpiry, bindBypassExpiry, printBypassExpiry};
constexpr db_table::Codec kBypassExpiry2{parseBypassExpiry2, bindBypassExpiry, printExpiryTime};

// A Trux reports its alarm through its own inputs: the stored flag is not
// taken for it. Written back and printed like any flag.
int parseAlarm(const db_table::RowContext &row, const db_table::Column &, void *field, const char *text)
{
    // This needs the device type of the same row, which is parsed earlier because its column comes
    // first in kColumns. For a Trux the field is left as it was, neither set nor cleared; for the
    // other types a nonzero number becomes 1.
    if (row.device->deviceType != RF_API_DEV_TYPE_TRUX) {
        db_table::storeInteger(field, 1, safe_atoll(text) != 0 ? 1 : 0);
    }
    return 0;
}

// The stored value is reduced to 0 or 1 whatever the byte holds, while printFlag shows the byte
// itself: a field of 2 is stored as 1 and printed as 2.
void bindFlag(const db_table::RowContext &, const db_table::Column &column, const void *field,
              db_internal::Params &params)
{
    params.integer(column.name, db_table::readInteger(field, 1, false) != 0 ? 1 : 0);
}

void printFlag(const db_table::RowContext &, const db_table::Column &column, const void *field)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %u", column.name,
               static_cast<unsigned>(db_table::readInteger(field, 1, false)));
}

constexpr db_table::Codec kAlarm{parseAlarm, bindFlag, printFlag};

// The radio key: 16 bytes of a blob. The row parser gets the value as the
// bytes SQLite holds, with no length, and a key may contain zero bytes: the
// stored length is asked for, so that a short value is never read past.
int parseKey(const db_table::RowContext &row, const db_table::Column &column, void *field, const char *text)
{
    // Clearing comes first so that each early return below leaves a defined key of zeros, and a
    // short value leaves zeros behind its last byte instead of the remains of an earlier key.
    std::memset(field, 0, RF_DETECTOR_ENCRYPT_KEY_SIZE);
    if (text == nullptr) {
        return 0;
    }
    // The cast matters: length() of a text value counts characters up to the first zero byte,
    // while for a blob it counts bytes. Without it a key stored as text with a zero byte inside
    // would come out too short.
    static const char kLengthSql[] = "SELECT length(CAST(rfDetectors_zurk_encrypt_key AS BLOB)) FROM rf_detectors "
                                     "WHERE rfDetectors_device_id = ?1";
    db_internal::Params params;
    params.integer("rfDetectors_device_id", row.key);
    // Starting from -1 makes a query that reports success without delivering a value count as
    // unreadable, just like a failed one. In both cases the bytes in text are not touched.
    int32_t length = -1;
    if (transact_getvalue(&length, 0, kLengthSql, params.record()) != VTL_NO_ERROR || length < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s of detector %d unreadable: read as zeros", column.name,
                   static_cast<int>(row.key));
        return 0;
    }
    // The smaller of the two lengths guards both buffers. A stored value of 10 bytes fills 10 and
    // leaves the last 6 zero; one of 20 bytes is cut to the 16 that the field holds.
    std::memcpy(field, text, std::min<size_t>(static_cast<size_t>(length), RF_DETECTOR_ENCRYPT_KEY_SIZE));
    return 0;
}

// The full field size is bound as a blob, so zero bytes inside the key are kept and the row gets
// the whole key even when a shorter value was read before.
void bindKey(const db_table::RowContext &, const db_table::Column &column, const void *field,
             db_internal::Params &params)
{
    params.blob(column.name, field, RF_DETECTOR_ENCRYPT_KEY_SIZE);
}

// The codec has no print function, and the column is marked secret in kColumns as well. Keep both
// when the key's handling changes, since the other columns are written to the log by the table's
// print.
constexpr db_table::Codec kKey{parseKey, bindKey, nullptr};

// ---- The table -----------------------------------------------------------------

#define RFD(name, member, kind) DBT_RECORD(rfdetectors_tbl_t, name, member, kind)

// The position in this list is the column's index, on which the numbers in kPrintOrder rest. The
// macro of each entry says where its field lives: in the device row, in that row's status, or in
// the detector record. Custom entries need a codec, and an entry whose parser reads another field,
// as the alarm does, must follow that field.
constexpr db_table::Column kColumns[] = {
    DBT_DEVICE("rfDetectors_device_id", localId, Int), // 0
    DBT_DEVICE("rfDetectors_device_serialNumber", serialNumber, HexSerial),
    DBT_DEVICE("rfDetectors_device_deviceType", deviceType, Int),
    RFD("rfDetectors_protocol", rfDetectors_protocol, Int),
    RFD("rfDetectors_zoneMode_mode_hours24DirectEntryexitWalkThrough", zoneMode.mode_hours24DirectEntryexitWalkThrough,
        Int),
    RFD("rfDetectors_zoneMode_mode_chime", zoneMode.mode_chime, Flag), // 5
    RFD("rfDetectors_zoneMode_mode_bypass", zoneMode.mode_bypass, Flag),
    RFD("rfDetectors_zoneMode_mode_bypassExpiry", zoneMode.mode_bypassExpiry, Custom).withCodec(&kBypassExpiry),
    RFD("rfDetectors_zoneMode_mode_inactivity", zoneMode.mode_inactivity, Flag),
    RFD("rfDetectors_zoneMode_scenario_full", zoneMode.scenario_full, Flag),
    RFD("rfDetectors_zoneMode_scenario_scenario1", zoneMode.scenario_scenario1, Flag), // 10
    RFD("rfDetectors_zoneMode_scenario_scenario2", zoneMode.scenario_scenario2, Flag),
    RFD("rfDetectors_zoneMode_scenario_annex", zoneMode.scenario_annex, Flag),
    RFD("rfDetectors_zoneMode_scenario_perimetral", zoneMode.scenario_perimetral, Flag),
    RFD("rfDetectors_zoneMode_mode_type", zoneMode.mode_type, Int),
    DBT_STATUS("rfDetectors_status_tamper", _isTampered, Flag), // 15
    DBT_STATUS("rfDetectors_status_tamperBack", _tamperBack, Flag),
    DBT_STATUS("rfDetectors_status_batteryTamper", _batteryTamper, Flag),
    DBT_STATUS("rfDetectors_status_alarm", _alarm, Custom).withCodec(&kAlarm), // after the type (column 2)
    DBT_STATUS("rfDetectors_status_alarm2", _alarm2, Flag),
    DBT_STATUS("rfDetectors_status_supervisory", _supervisory, Flag), // 20
    DBT_STATUS("rfDetectors_status_learned", _learned, Int),
    DBT_STATUS("rfDetectors_status_lowBat", _lowBat, Flag),
    DBT_STATUS("rfDetectors_status_batteryLevel", _batteryLevel, Int),
    DBT_STATUS("rfDetectors_status_temperature", _temperature, Int).printAs(db_table::PrintForm::Unsigned),
    DBT_STATUS("rfDetectors_status_extTempSupervisory", _extTempSupervisory, Flag), // 25
    DBT_STATUS("rfDetectors_status_armed", _armed, Flag),
    DBT_STATUS("rfDetectors_status_alarm3", _alarm3, Flag),
    DBT_STATUS("rfDetectors_status_alarm4", _alarm4, Flag),
    DBT_STATUS("rfDetectors_status_pulse1", _pulse1, Flag),
    DBT_STATUS("rfDetectors_status_pulse2", _pulse2, Flag), // 30
    DBT_STATUS("rfDetectors_status_eventPanic", _eventPanic, Flag),
    DBT_STATUS("rfDetectors_status_eventDeadBat", _eventDeadBat, Flag),
    DBT_STATUS("rfDetectors_status_rsuRequired", _rsuRequired, Flag),
    DBT_STATUS("rfDetectors_status_resetRequired", _resetRequired, Flag).notInStatusWriteBack(),
    DBT_STATUS("rfDetectors_status_configurationUpdateRequired", _configurationUpdateRequired, Int)
        .notInStatusWriteBack(), // 35
    DBT_STATUS("rfDetectors_status_bypassTamper", _bypassTamper, Flag).notInStatusWriteBack(),
    RFD("rfDetectors_common_zoneLabel", rfDetectors_common_zoneLabel, Text),
    DBT_STATUS("rfDetectors_common_radioLevel", _radioLevel, Int),
    DBT_DEVICE("rfDetectors_common_lastSeen", lastSeen, Date),
    RFD("rfDetectors_lastDetectionTime", rfDetectors_lastDetectionTime, Date), // 40
    RFD("rfDetectors_common_firstPriorityCamera", rfDetectors_common_firstPriorityCamera, Int),
    RFD("rfDetectors_common_secondPriorityCamera", rfDetectors_common_secondPriorityCamera, Int),
    DBT_STATUS("rfDetectors_common_lqi", _lqi, Int),
    RFD("rfDetectors_cameraParams_armAwareness", rfDetectors_cameraParams_armAwareness, Flag),
    RFD("rfDetectors_cameraParams_lastVideoCaptured", rfDetectors_cameraParams_lastVideoCaptured, Text), // 45
    RFD("rfDetectors_qmve_sensitivity", rfDetectors_qmve_sensitivity, Int),
    RFD("rfDetectors_qmve_isPetImmune", rfDetectors_qmve_isPetImmune, Flag),
    RFD("rfDetectors_qmve_ledEnabled", rfDetectors_qmve_ledEnabled, Int),
    RFD("rfDetectors_mefa_ledEnabled", rfDetectors_mefa_ledEnabled, Flag),
    RFD("rfDetectors_mefa_lowBattProfile", rfDetectors_mefa_lowBattProfile, Int), // 50
    RFD("rfDetectors_mefa_normalProfile", rfDetectors_mefa_normalProfile, Int),
    RFD("rfDetectors_mefa_comfortProfile", rfDetectors_mefa_comfortProfile, Int),
    RFD("rfDetectors_mefa_irMode", rfDetectors_mefa_irMode, Int),
    RFD("rfDetectors_mefa_irSlidingWindowEnabled", rfDetectors_mefa_irSlidingWindowEnabled, Flag),
    RFD("rfDetectors_mefa_irSlidingWindow", rfDetectors_mefa_irSlidingWindow, Int), // 55
    RFD("rfDetectors_mefa_luxLevel", rfDetectors_mefa_luxLevel, Int),
    RFD("rfDetectors_mefa_cameraMainVersion", rfDetectors_mefa_cameraMainVersion, Int),
    RFD("rfDetectors_mefa_cameraSubVersion", rfDetectors_mefa_cameraSubVersion, Int),
    RFD("rfDetectors_magnetParams_enableLed", rfDetectors_magnetParams_enableLed, Flag),
    RFD("rfDetectors_magnetParams_shock", rfDetectors_magnetParams_shock, Flag), // 60
    RFD("rfDetectors_magnetParams_magnet", rfDetectors_magnetParams_magnet, Flag),
    RFD("rfDetectors_magnetParams_zoneMode2_mode_hours24DirectEntryexitWalkThrough",
        zoneMode2.mode_hours24DirectEntryexitWalkThrough, Int),
    RFD("rfDetectors_magnetParams_zoneMode2_mode_chime", zoneMode2.mode_chime, Flag),
    RFD("rfDetectors_magnetParams_zoneMode2_mode_bypass", zoneMode2.mode_bypass, Flag),
    RFD("rfDetectors_magnetParams_zoneMode2_mode_bypassExpiry", zoneMode2.mode_bypassExpiry, Custom)
        .withCodec(&kBypassExpiry2), // 65
    RFD("rfDetectors_magnetParams_zoneMode2_mode_inactivity", zoneMode2.mode_inactivity, Flag),
    RFD("rfDetectors_magnetParams_zoneMode2_scenario_full", zoneMode2.scenario_full, Flag),
    RFD("rfDetectors_magnetParams_zoneMode2_scenario_scenario1", zoneMode2.scenario_scenario1, Flag),
    RFD("rfDetectors_magnetParams_zoneMode2_scenario_scenario2", zoneMode2.scenario_scenario2, Flag),
    RFD("rfDetectors_magnetParams_zoneMode2_scenario_annex", zoneMode2.scenario_annex, Flag), // 70
    RFD("rfDetectors_magnetParams_zoneMode2_scenario_perimetral", zoneMode2.scenario_perimetral, Flag),
    RFD("rfDetectors_magnetParams_zoneMode2_mode_type", zoneMode2.mode_type, Int),
    RFD("rfDetectors_trux_shockAttenuation", rfDetectors_trux_shockAttenuation, Int),
    RFD("rfDetectors_trux_externalMagnet", rfDetectors_trux_externalMagnet, Flag),
    RFD("rfDetectors_trux_MirelCabinetMagnet", rfDetectors_trux_MirelCabinetMagnet, Flag), // 75
    RFD("rfDetectors_bvq_calibrationRequired", rfDetectors_bvq_calibrationRequired, Flag),
    RFD("rfDetectors_bvq_grossShock", rfDetectors_bvq_grossShock, Int),
    RFD("rfDetectors_bvq_repetitiveShock", rfDetectors_bvq_repetitiveShock, Int),
    RFD("rfDetectors_bvq_surfaceType", rfDetectors_bvq_surfaceType, Int),
    RFD("rfDetectors_periodicSupervisory", rfDetectors_periodicSupervisory, Int), // 80
    RFD("rfDetectors_newDevicesCommon_periodicBitExecution", rfDetectors_newDevicesCommon_periodicBitExecution, Int),
    RFD("rfDetectors_zurk_flashEnable", rfDetectors_zurk_flashEnable, Flag),
    RFD("rfDetectors_zurk_shutterStatus", rfDetectors_zurk_shutterStatus, Int),
    RFD("rfDetectors_zurk_ledEnabled", rfDetectors_zurk_ledEnabled, Int),
    RFD("rfDetectors_zurk_encrypt_key", rfDetectors_zurk_encrypt_key, Custom).withCodec(&kKey).secret(), // 85
    RFD("rfdetectors_fog_enabled", rfdetectors_fog_enabled, Flag),
    RFD("rfdetectors_fog_wiredconnection", rfdetectors_fog_wiredconnection, Flag),
    RFD("rfdetectors_fog_resistormode", rfdetectors_fog_resistormode, Int),
    RFD("rfdetectors_fog_firstprioritycameradelay", rfdetectors_fog_firstprioritycameradelay, Int),
    RFD("rfdetectors_fog_secondprioritycameradelay", rfdetectors_fog_secondprioritycameradelay, Int), // 90
    RFD("rfdetectors_fog_qrlabel", rfdetectors_fog_qrlabel, Text),
    DBT_DEVICE("rfDetectors_infoInterval", infoInterval, Int),
    RFD("rfDetectors_z9_tamperEnabled", rfDetectors_z9_tamperEnabled, Flag),
    DBT_STATUS("rfDetectors_status_critical_bat", _criticalBat, Flag),
    RFD("rfdetectors_trux_drtevkosolution_printstate2uart", rfdetectors_trux_drtevkosolution_printstate2uart,
        Flag), // 95
    RFD("rfdetectors_enhancedPeriodicSupervisory", rfdetectors_enhancedPeriodicSupervisory, Int),
};
// This compares the count alone. Two entries that changed places would pass here; the assertion
// below kPrintOrder catches that just for the columns it names.
static_assert(std::size(kColumns) == RF_DETECTORS_COLUMNS, "one description per column");

#undef RFD

constexpr uint16_t col(const char *name)
{
    return db_table::columnIndex(kColumns, name);
}

// A column's index as a constant: a misspelt name does not compile.
#define COL(name) (std::integral_constant<uint16_t, col(name)>::value)

// Column order, except that the critical battery and the enhanced period
// follow the status columns and the print-state flag follows the Trux flags.
constexpr std::array<uint16_t, RF_DETECTORS_COLUMNS> kPrintOrder = [] {
    // Worked through, the order is 0 to 36, then 94 and 96, then 37 to 75, then 95, then 76 to 93.
    // The 94 entries the loop takes in turn and the 3 inserted ones fill the 97 places exactly.
    std::array<uint16_t, RF_DETECTORS_COLUMNS> order{};
    size_t n = 0;
    for (uint16_t i = 0; i < RF_DETECTORS_COLUMNS; ++i) {
        // These three are placed by the branches below. Without the skip they would appear twice,
        // and the writes would run past the end of the array, which stops the constant evaluation
        // and so the build.
        if (i == 94 || i == 95 || i == 96) {
            continue;
        }
        order[n++] = i;
        if (i == 36) {
            order[n++] = 94;
            order[n++] = 96;
        } else if (i == 75) {
            order[n++] = 95;
        }
    }
    return order;
}();
// Ties the bare numbers used in kPrintOrder to column names. Inserting a column ahead of one of
// them fails to compile here, instead of quietly printing the columns in another order.
static_assert(COL("rfDetectors_status_bypassTamper") == 36 && COL("rfDetectors_status_critical_bat") == 94 &&
                  COL("rfdetectors_enhancedPeriodicSupervisory") == 96 &&
                  COL("rfDetectors_trux_MirelCabinetMagnet") == 75 &&
                  COL("rfdetectors_trux_drtevkosolution_printstate2uart") == 95,
              "print order anchors");

} // namespace

namespace db_tables {

// A constexpr object at namespace scope has internal linkage unless declared extern; with it,
// other modules can refer to this description. The lambda first takes the common device-table
// settings for the detectors array in shared memory, the offset from local to global ids and the
// highest local id, then fills in this table's own names, parser and columns.
extern constexpr db_table::Table rf_detectors = [] {
    db_table::Table t = db_table::deviceTable<rfdetectors_tbl_t>(
        offsetof(shared_memory_s, detectors), RFDETECTORS_GLOBAL_ID_OFFSET, MAX_RF_DETECTORS_DEVICES);
    t.table = "rf_detectors";
    t.keyColumn = "rfDetectors_device_id";
    t.serialColumn = "rfDetectors_device_serialNumber";
    t.typeColumn = "rfDetectors_device_deviceType";
    t.learnedColumn = "rfDetectors_status_learned";
    t.tag = "DB_RFD";
    t.parserName = "rf_detectors_tbl_parser_cb";
    t.loaderName = "vtldb_getRfDetectors";
    t.rowType = "rfdetectors_tbl_t";
    t.parser = rf_detectors_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    t.printOrder = kPrintOrder.data();
    t.printOrderCount = kPrintOrder.size();
    return t;
}();
// The finished description is checked by the compiler, so one that isValid rejects stops the build
// and does not show up first when a row is loaded.
static_assert(db_table::isValid(rf_detectors), "rf_detectors description");

} // namespace db_tables

namespace {

// A short name for the functions below. It is bound to a constant, so it is usable before any
// dynamic initialization of the program runs.
const db_table::Table &kTable = db_tables::rf_detectors;

// The signature is that of an SQLite row callback, which has no place for a table description.
// This function supplies kTable and leaves the work to the shared row parser.
int rf_detectors_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

// One UPDATE of the row of row.key setting the columns to the values of
// their fields in row (which may hold copies not yet in the shared area). Only
// the module's own names are in the statement, every value is bound: a
// failure is logged at 80000 with failureLog and the statement's text.
uint32_t updateColumns(const db_table::RowContext &row, const uint16_t *columns, size_t count,
                       const char *failureLog = kFailedTransaction)
{
    // The values are read from the row's fields at this moment, so a caller has to set the fields
    // before it calls. Listing a column whose field was not changed simply writes its present
    // value again.
    db_internal::Params params;
    for (size_t i = 0; i < count; ++i) {
        db_table::bindColumn(row, kColumns[columns[i]], params);
    }
    std::string sql;
    const uint32_t result = db_table::updateRow(kTable, row.key, params, &sql);
    if (result != VTL_NO_ERROR) {
        // failureLog is used as the format string itself, with the statement as its one argument.
        // A text passed here must therefore contain exactly one %s and no other conversion.
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, failureLog, sql.c_str());
    }
    return result;
}

// Lets callers write the columns in braces. The list's storage lasts until the call returns, which
// is long enough because the other overload does not keep the pointer.
uint32_t updateColumns(const db_table::RowContext &row, std::initializer_list<uint16_t> columns,
                       const char *failureLog = kFailedTransaction)
{
    return updateColumns(row, columns.begin(), columns.size(), failureLog);
}

// The shared row of a detector (device row and detector record) in the
// writable mapping; false without the area or for a local id outside 0 to 128.
bool sharedRow(int32_t localId, db_table::RowContext &row)
{
    // Local id 0 gets through here, as it has a place in the shared arrays though no detector uses
    // it. Setters that must refuse 0 test isLocalId before they call this.
    return db_table::rowOf(kTable, getSharedMemoryWritable(), localId, row);
}

// A row context over copies of the detector's device row and record, for
// setters that write the shared area only after the statement succeeded.
struct RowCopy {
    // The row context points at the two copies inside the same object. A RowCopy must therefore
    // not be copied or moved: the new object's context would still point into the old one.
    Devices_s device;
    rfdetectors_tbl_t record;
    db_table::RowContext row;

    // The context starts as the shared one, so the key and the area stay those of the real row,
    // and only the device and record pointers are turned to the copies. Binding then reads the
    // copies while the statement still addresses the right row.
    explicit RowCopy(const db_table::RowContext &shared) : row(shared)
    {
        std::memcpy(&device, shared.device, sizeof device);
        std::memcpy(&record, shared.record, sizeof record);
        row.device = &device;
        row.record = reinterpret_cast<uint8_t *>(&record);
    }
};

// The context holds the record as plain bytes because the table engine serves several record
// types. The cast is right only for a row made from kTable or a RowCopy of one.
rfdetectors_tbl_t &recordOf(const db_table::RowContext &row)
{
    return *reinterpret_cast<rfdetectors_tbl_t *>(row.record);
}

// A setter that changes the shared row only once the database has the new
// values: apply(row) sets the fields of a copy of the row, the columns are
// stored from the copy (a failure logged and returned), then apply sets the
// same fields of the shared row.
template <typename Apply>
uint32_t updateThenApply(const db_table::RowContext &row, std::initializer_list<uint16_t> columns, Apply apply)
{
    // apply runs twice, once on the copy and once on the shared row. It must do nothing but assign
    // values that stay the same between the runs: an increment would count twice in shared memory,
    // and a log call would appear twice.
    RowCopy copy(row);
    apply(copy.row);
    const uint32_t result = updateColumns(copy.row, columns);
    // A failed statement ends the call here, and the shared row keeps its old values, so memory
    // does not run ahead of the database.
    if (result != VTL_NO_ERROR) {
        return result;
    }
    // The fields are set anew instead of copying the whole copy back. The copy was taken before
    // the statement ran, and writing it back would undo what others changed in the other fields
    // meanwhile.
    apply(row);
    return result;
}

// A setter of one column of a detector, shared field first: the local id (1
// to 128, else logged, 45), write(record) sets the field of the detector's
// record (and logs what the setter logs; 2 without a writable area), then the
// column is stored.
template <typename Write> uint32_t setColumn(int32_t localId, uint16_t column, Write write)
{
    // This test also refuses 0, which sharedRow would accept. It stands ahead of everything else,
    // so a bad id changes neither the shared memory nor the database.
    if (!db_table::isLocalId(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, kInvalidIndex, static_cast<int>(localId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    // Declared outside both lambdas because they share it: the first fills it while setting the
    // field, and the second binds the column from it. The second therefore depends on the first
    // having run.
    db_table::RowContext row;
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) {
            db_table::rowOf(kTable, &shm, localId, row);
            write(recordOf(row));
        },
        [&] { return updateColumns(row, {column}); });
}

// The 34 settings of a detector record that the intrusion setters store,
// then the serial number (the replacing setter only).
constexpr uint16_t kIntrusionColumns[] = {
    COL("rfDetectors_magnetParams_shock"),
    COL("rfDetectors_magnetParams_magnet"),
    COL("rfDetectors_zoneMode_mode_chime"),
    COL("rfDetectors_zoneMode_mode_inactivity"),
    COL("rfDetectors_zoneMode_mode_hours24DirectEntryexitWalkThrough"),
    COL("rfDetectors_zoneMode_scenario_full"),
    COL("rfDetectors_zoneMode_scenario_annex"),
    COL("rfDetectors_zoneMode_scenario_scenario2"),
    COL("rfDetectors_zoneMode_scenario_scenario1"),
    COL("rfDetectors_zoneMode_scenario_perimetral"),
    COL("rfDetectors_zoneMode_mode_type"),
    COL("rfDetectors_magnetParams_zoneMode2_mode_hours24DirectEntryexitWalkThrough"),
    COL("rfDetectors_magnetParams_zoneMode2_scenario_full"),
    COL("rfDetectors_magnetParams_zoneMode2_scenario_annex"),
    COL("rfDetectors_magnetParams_zoneMode2_scenario_scenario2"),
    COL("rfDetectors_magnetParams_zoneMode2_scenario_scenario1"),
    COL("rfDetectors_magnetParams_zoneMode2_scenario_perimetral"),
    COL("rfDetectors_magnetParams_zoneMode2_mode_type"),
    COL("rfDetectors_magnetParams_enableLed"),
    COL("rfDetectors_trux_shockAttenuation"),
    COL("rfDetectors_bvq_grossShock"),
    COL("rfDetectors_bvq_repetitiveShock"),
    COL("rfDetectors_periodicSupervisory"),
    COL("rfDetectors_cameraParams_armAwareness"),
    COL("rfDetectors_mefa_ledEnabled"),
    COL("rfDetectors_newDevicesCommon_periodicBitExecution"),
    COL("rfDetectors_mefa_irMode"),
    COL("rfDetectors_zoneMode_mode_bypass"),
    COL("rfDetectors_qmve_isPetImmune"),
    COL("rfDetectors_qmve_ledEnabled"),
    COL("rfDetectors_zurk_ledEnabled"),
    COL("rfDetectors_mefa_luxLevel"),
    COL("rfDetectors_mefa_irSlidingWindowEnabled"),
    COL("rfDetectors_mefa_irSlidingWindow"),
    COL("rfDetectors_device_serialNumber"),
};
// The last entry is left out of this count, so the serial number has to stay last in
// kIntrusionColumns and a new setting goes in front of it. The assertion below then asks for the
// new number.
constexpr size_t kIntrusionSettings = std::size(kIntrusionColumns) - 1;
static_assert(kIntrusionSettings == 34, "34 settings");

// Stores the intrusion settings of record (and, with a serial number, the
// serial number) in the row of localId; only when that succeeded, copies the
// whole record into the shared area.
uint32_t modifyIntrusion(const rfdetectors_tbl_t *record, int32_t localId, const uint32_t *serialNumber)
{
    db_table::RowContext shared;
    if (record == nullptr || !sharedRow(localId, shared)) {
        return kModifyRefused;
    }
    // The caller's record replaces the copied one as a whole, and the columns are bound from
    // there. The context already points at copy.record, so nothing has to be redirected.
    RowCopy copy(shared);
    std::memcpy(&copy.record, record, sizeof copy.record);
    if (serialNumber != nullptr) {
        // The new serial number is put into the copied device row alone. The shared one still
        // holds the old number when this function returns, which
        // vtldb_ModifyIntrusionDeviceInstanceSN needs for its comparison.
        copy.device.serialNumber = *serialNumber;
    }
    // The same list serves both setters: with a serial number 35 columns are written in one
    // statement, without one the first 34. Settings and serial number are thus stored together or
    // not at all.
    const uint32_t result = updateColumns(copy.row, kIntrusionColumns,
                                          serialNumber != nullptr ? std::size(kIntrusionColumns) : kIntrusionSettings);
    if (result != VTL_NO_ERROR) {
        return result;
    }
    std::memmove(shared.record, record, sizeof(rfdetectors_tbl_t)); // the caller may pass the shared record
    return result;
}

} // namespace

extern "C" {

// ---- Table module ----------------------------------------------------------------

uint32_t vtldb_getRfDetectors(struct shared_memory_s *area, int32_t localId)
{
    return db_table::load(kTable, area, localId);
}

// The unnamed parameter has no use here because this table has no manufacturer column. The list at
// the end gives columns whose starting value for a new row is set explicitly, each as a name and a
// number.
uint32_t addRfDetectorsDevice(uint32_t serialNumber, uint32_t deviceType, uint32_t /*manufacturer*/, int32_t localId,
                              uint8_t learnedState)
{
    // A new detector is an entry/exit zone that counts for inactivity.
    return db_table::insertDeviceRow(kTable, localId, serialNumber, deviceType, learnedState,
                                     {{"rfDetectors_zoneMode_mode_hours24DirectEntryexitWalkThrough", 2},
                                      {"rfDetectors_zoneMode_mode_inactivity", 1}});
}

uint32_t vtldb_activateStubRfDetector(int32_t localId, uint32_t serialNumber, uint8_t learnedState)
{
    // The rules keep their defaults except for the log text of a failed update, which becomes the
    // same one the setters of this module use.
    db_table::StubRules rules;
    rules.updateFailedLog = kFailedTransaction;
    return db_table::activateStub(kTable, localId, serialNumber, learnedState, rules);
}

uint32_t vtldb_setRfDetectorsTableFromShmem(void)
{
    return db_table::writeBack(kTable);
}

void vtldb_rfdetectorsTbl_print(const struct shared_memory_s *area, int32_t localId, const char *caller)
{
    db_table::print(kTable, area, localId, caller);
}

uint32_t vtldb_getNumberLearnedRfDetectors(uint8_t *count, uint8_t flag, uint32_t deviceType)
{
    // A flag of 0 is refused like a missing pointer; any other value has no further influence on
    // the count. The caller's count is not touched on this path.
    if (count == nullptr || flag == 0) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    std::string sql;
    const uint32_t result = db_table::countLearned(kTable, deviceType, count, &sql);
    if (result != VTL_NO_ERROR) {
        // Codes above the base carry SQLite's own code added to it: base + 5 gives 5, which
        // sqlite3_errstr describes as a locked database. A code at or below the base has no SQLite
        // counterpart and is described as the general SQLITE_ERROR.
        const int sqliteResult =
            result > VTL_DB_SQLITE_BASE ? static_cast<int>(result - VTL_DB_SQLITE_BASE) : SQLITE_ERROR;
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to get number of learned RF detectors:DB error: %s (query: '%s')",
                   sqlite3_errstr(sqliteResult), sql.c_str());
    }
    return result;
}

int vtldb_isRfDetector(uint8_t globalId)
{
    return globalId >= RFDETECTORS_GLOBAL_ID_OFFSET &&
                   globalId <= RFDETECTORS_GLOBAL_ID_OFFSET + MAX_RF_DETECTORS_DEVICES
               ? 1
               : 0;
}

int vtldb_isMagnetShockOnly(uint32_t globalId)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // The range is tested before the cast to one byte. Without that, a global id of 258 would be
    // cut to 2 and taken for a detector.
    if (shm == nullptr || globalId > UINT8_MAX || vtldb_isRfDetector(static_cast<uint8_t>(globalId)) == 0) {
        return 0;
    }
    const Devices_s &device = shm->Devices[globalId];
    // The record index comes from the device row and not from the argument, so it is compared with
    // the size of the detectors array before it is used. Types other than Trux and Z9 answer 0
    // whatever their magnet settings say.
    if ((device.deviceType != RF_API_DEV_TYPE_TRUX && device.deviceType != RF_API_DEV_TYPE_Z9) ||
        device.localId >= RFDETECTORS_SHMEM_RECORDS) {
        return 0;
    }
    const rfdetectors_tbl_t &record = shm->detectors[device.localId];
    // The answer is 1 for shock on and magnet off. With both on, both off, or the magnet alone, it
    // is 0.
    return record.rfDetectors_magnetParams_shock != 0 && record.rfDetectors_magnetParams_magnet == 0 ? 1 : 0;
}

// Works on the area the caller passes and on a global id, so it serves devices of other kinds than
// detectors too. It changes memory alone; no statement is run here.
uint32_t vtldb_UpdateDeviceLastSeen(struct shared_memory_s *area, uint32_t globalId)
{
    if (area == nullptr) {
        return VTL_NULL_POINTER;
    }
    if (globalId >= DEVICES_SHMEM_RECORDS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, kInvalidIndex, static_cast<int>(globalId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    Devices_s &device = area->Devices[globalId];
    const int64_t now = static_cast<int64_t>(board_time());
    // While the clock has no plausible time, 0 is put in place of a date that would be wrong. This
    // happens whatever the learned state is, so an earlier good value is replaced as well.
    if (!vtlutils_isSystemTimeOk(now)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Wrong time. Set last seen tozero");
        device.lastSeen = 0;
    } else if (device.status._learned == LEARNED_STATE_LEARNED) {
        // Just a learned device gets the time; for the others the value stays as it was and the
        // call still reports success. The field's own size is passed on, so the call follows the
        // field if its width changes.
        db_table::storeDate(&device.lastSeen, sizeof device.lastSeen, true, now);
    }
    return VTL_NO_ERROR;
}

// ---- Record setters ----------------------------------------------------------------

uint32_t vtldb_ModifyIntrusionDeviceInstance(const rfdetectors_tbl_t *record, int32_t localId)
{
    // Without a serial number the 34 settings are stored and the device row keeps its identity, so
    // nothing has to be paired again.
    return modifyIntrusion(record, localId, nullptr);
}

uint32_t vtldb_ModifyIntrusionDeviceInstanceSN(const rfdetectors_tbl_t *record, int32_t localId, uint32_t serialNumber)
{
    // Storing comes first: if it fails, the shared serial number, the delete request and the
    // status below are all left alone. Its success also shows that the shared area exists and that
    // the id has a row, which the lines below rely on without testing again.
    const uint32_t result = modifyIntrusion(record, localId, &serialNumber);
    if (result != VTL_NO_ERROR) {
        return result;
    }
    const uint32_t globalId = kTable.globalOffset + static_cast<uint32_t>(localId);
    Devices_s &device = db_table::deviceRow(kTable, getSharedMemoryWritable(), localId);
    // The old number is kept before it is overwritten, as both the comparison and the log entry
    // need it.
    const uint32_t previous = device.serialNumber;
    device.serialNumber = serialNumber;
    // The same serial number means that the settings of the present device were edited. It stays
    // paired, so no delete request is sent and its learned state is kept.
    if (serialNumber == previous) {
        return result;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
               "Poseso P1 : RFD #%d type 0x%02x s/n %08X will be replaced by type 0x%02x s/n %08X after pairing.",
               static_cast<int>(localId), static_cast<unsigned>(device.deviceType), static_cast<unsigned>(previous),
               static_cast<unsigned>(device.deviceType), static_cast<unsigned>(serialNumber));

    // periphd drops the old device's object until the new device pairs.
    const uint8_t target = static_cast<uint8_t>(globalId);
    // The payload is the single byte of the global id; the highest one, 129 for local id 128,
    // fits. The size passed must match the byte behind the pointer.
    const int published = vtlmqttc_messagePublish(topicNameTable[TOPIC_DEVICE_MANAGER], sizeof target, kReplaceSender,
                                                  PERIPHD_DELETE_DEVICE, TOPIC_DEVICE_MANAGER, &target);
    // A failed publication is logged and nothing more. The new serial number is already in the
    // database and in shared memory, so the device must still be put into the waiting state below.
    if (published != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Delete request of device global ID [%d] not published: %d",
                   static_cast<int>(globalId), published);
    }

    // The whole status is copied and one field changed, so the other flags go to
    // vtldb_updateDeviceStatus with their present values. The shared status is not written
    // directly here.
    deviceStatus_s status;
    std::memcpy(&status, &device.status, sizeof status);
    status._learned = LEARNED_STATE_STUB; // waits for the new device to pair
    vtldb_updateDeviceStatus(globalId, status);
    return result;
}

uint32_t vtldb_ModifyQmvepInstance(const rfdetectors_tbl_t *record, int32_t localId)
{
    // The id test refuses 0, which sharedRow would let pass. Unlike modifyIntrusion, this setter
    // changes shared memory before the database.
    db_table::RowContext row;
    if (!db_table::isLocalId(kTable, localId) || record == nullptr || !sharedRow(localId, row)) {
        return kModifyRefused;
    }
    // memmove allows the caller to pass the shared record itself, where source and target are the
    // same bytes. The columns are then bound from the shared row, so the copy has to come before
    // updateColumns.
    std::memmove(row.record, record, sizeof(rfdetectors_tbl_t));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Modify request for id: %d", static_cast<int>(localId));
    // The whole record has gone to shared memory, but the statement covers these ten columns. A
    // further setting that this call should store has to be added to the list.
    return updateColumns(row, {COL("rfDetectors_cameraParams_armAwareness"), COL("rfDetectors_mefa_ledEnabled"),
                               COL("rfDetectors_periodicSupervisory"),
                               COL("rfDetectors_newDevicesCommon_periodicBitExecution"), COL("rfDetectors_mefa_irMode"),
                               COL("rfDetectors_zoneMode_mode_bypass"), COL("rfDetectors_qmve_isPetImmune"),
                               COL("rfDetectors_mefa_luxLevel"), COL("rfDetectors_mefa_irSlidingWindowEnabled"),
                               COL("rfDetectors_mefa_irSlidingWindow")});
}

uint32_t vtldb_ModifyZurkInstance(const rfdetectors_tbl_t *record, int32_t localId)
{
    db_table::RowContext row;
    if (!db_table::isLocalId(kTable, localId) || record == nullptr || !sharedRow(localId, row)) {
        return kModifyRefused;
    }
    // The record is replaced as a whole in shared memory, while the statement stores just the
    // flash and shutter columns from it.
    std::memmove(row.record, record, sizeof(rfdetectors_tbl_t));
    return updateColumns(row, {COL("rfDetectors_zurk_flashEnable"), COL("rfDetectors_zurk_shutterStatus")});
}

// ---- Field setters ---------------------------------------------------------------

uint32_t vtldb_ModifyEncryptKeyDeviceInstance(int32_t localId, const uint8_t *key)
{
    db_table::RowContext row;
    if (!db_table::isLocalId(kTable, localId) || key == nullptr || !sharedRow(localId, row)) {
        return kModifyRefused;
    }
    // The type is tested before the key is copied, so a wrong id cannot leave a key in the record
    // of another kind of detector.
    if (row.device->deviceType != RF_API_DEV_TYPE_ZURK) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device id number [%d] is not ZURK!", static_cast<int>(localId));
        return kModifyRefused;
    }
    // RF_DETECTOR_ENCRYPT_KEY_SIZE bytes are read from key without a length from the caller, so
    // the buffer must hold at least that many. The shared record has the new key before the
    // statement runs and keeps it if the statement fails.
    std::memcpy(recordOf(row).rfDetectors_zurk_encrypt_key, key, RF_DETECTOR_ENCRYPT_KEY_SIZE);
    // The statement binds the key: its text holds none.
    return updateColumns(row, {COL("rfDetectors_zurk_encrypt_key")});
}

uint32_t vtldb_ModifyLedEnabledDeviceInstance(int32_t localId, uint8_t value)
{
    db_table::RowContext row;
    if (!db_table::isLocalId(kTable, localId) || !sharedRow(localId, row)) {
        return kModifyRefused;
    }
    rfdetectors_tbl_t &record = recordOf(row);
    uint16_t column;
    // Each type has its own LED field and column, and both must be chosen together: updateColumns
    // stores what the chosen column's field holds. The default branch returns, so column has a
    // value whenever the statement is reached.
    switch (row.device->deviceType) {
    case RF_API_DEV_TYPE_QMVE:
        record.rfDetectors_qmve_ledEnabled = value;
        column = COL("rfDetectors_qmve_ledEnabled");
        break;
    case RF_API_DEV_TYPE_ZURK:
        record.rfDetectors_zurk_ledEnabled = value;
        column = COL("rfDetectors_zurk_ledEnabled");
        break;
    case RF_API_DEV_TYPE_QMVEP:
        // This column is a flag, so the value is reduced to 0 or 1, while the two other types keep
        // the number as given: 2 stays 2 for a QMVE and becomes 1 for a QMVEP.
        record.rfDetectors_mefa_ledEnabled = value != 0 ? 1 : 0;
        column = COL("rfDetectors_mefa_ledEnabled");
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Device id number [%d] is not QMVEP/ZURK/QMVE!", static_cast<int>(localId));
        return kModifyRefused;
    }
    return updateColumns(row, {column});
}

uint32_t vtldb_ModifyQmvepVersion(int32_t localId, uint8_t swVersion, uint8_t swSubVersion, uint8_t hwVersion,
                                  uint8_t cameraVersion, uint8_t cameraSubVersion)
{
    db_table::RowContext row;
    // An id without a row is passed over and success is returned, so a caller cannot learn from
    // the result whether the versions were taken.
    if (!db_table::isLocalId(kTable, localId) || !sharedRow(localId, row)) {
        return VTL_NO_ERROR;
    }
    // The camera version is kept twice, in the device's constant data and in the detector record,
    // and both are set here so that they agree. No statement is run: the call changes shared
    // memory alone.
    const_data_tbl_t &constData = row.device->constData;
    constData.CD_softwareVersion = swVersion;
    constData.CD_softwareSubVersion = swSubVersion;
    constData.CD_hardwareVersion = hwVersion;
    constData.CD_cameraMajorVer = cameraVersion;
    constData.CD_cameraMinorVer = cameraSubVersion;
    recordOf(row).rfDetectors_mefa_cameraMainVersion = cameraVersion;
    recordOf(row).rfDetectors_mefa_cameraSubVersion = cameraSubVersion;
    return VTL_NO_ERROR;
}

uint32_t vtldb_ModifyBypassExpiry(int32_t localId, uint8_t bypass, int32_t expiry)
{
    // This test lets 0 pass, unlike isLocalId, and logs the ids it refuses. The sharedRow call
    // after it then fails for want of a shared area.
    if (!db_table::hasRecord(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, kInvalidIndex, static_cast<int>(localId));
        return kModifyRefused;
    }
    db_table::RowContext row;
    if (!sharedRow(localId, row)) {
        return kModifyRefused;
    }
    // The settings are those of the detector the device row names (the same
    // id for a learned detector); the row of localId is written.
    const uint8_t recordId = row.device->localId;
    // The id read from shared memory serves as an array index below, so it is held against the
    // number of records first.
    if (recordId >= RFDETECTORS_SHMEM_RECORDS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, kInvalidIndex, static_cast<int>(recordId));
        return kModifyRefused;
    }
    rfdetectors_tbl_t &record = row.area->detectors[recordId];
    // Both zones get the same bypass and expiry, so a detector with two zones is bypassed as a
    // whole. Shared memory changes here, before the statement, and keeps the values if that fails.
    record.zoneMode.mode_bypass = bypass;
    record.zoneMode.mode_bypassExpiry = expiry;
    record.zoneMode2.mode_bypass = bypass;
    record.zoneMode2.mode_bypassExpiry = expiry;
    // The context is turned to the record just changed, so that updateColumns binds these values.
    // Its key is still localId, which decides the row that is written.
    row.record = reinterpret_cast<uint8_t *>(&record);
    return updateColumns(row, {COL("rfDetectors_zoneMode_mode_bypass"), COL("rfDetectors_zoneMode_mode_bypassExpiry"),
                               COL("rfDetectors_magnetParams_zoneMode2_mode_bypass"),
                               COL("rfDetectors_magnetParams_zoneMode2_mode_bypassExpiry")});
}

uint32_t vtldb_setQMVParameters(uint8_t petImmune, uint16_t infoInterval, uint8_t bypass, int32_t localId)
{
    // The parameters are checked ahead of the bypass call, although that call makes the same
    // tests, because the settings below are written even after a failed bypass and need a valid
    // row of their own.
    if (!db_table::hasRecord(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, kInvalidIndex, static_cast<int>(localId));
        return kModifyRefused;
    }
    db_table::RowContext row;
    if (!sharedRow(localId, row)) {
        return kModifyRefused;
    }
    // A failed bypass does not hold up the other settings; it is still reported.
    const uint32_t bypassResult = vtldb_ModifyBypassExpiry(localId, bypass, RF_DETECTOR_BYPASS_NEVER_EXPIRES);
    // These two fields live in different places, the detector record and the device row, yet one
    // statement stores both, as the context leads to either.
    recordOf(row).rfDetectors_qmve_isPetImmune = petImmune;
    row.device->infoInterval = infoInterval;
    const uint32_t result =
        updateColumns(row, {COL("rfDetectors_qmve_isPetImmune"), COL("rfDetectors_infoInterval")}, kFailedQuery);
    // When both steps fail the bypass code is returned; the other failure has already been logged
    // by updateColumns. A result of 0 therefore means that both succeeded.
    return bypassResult != VTL_NO_ERROR ? bypassResult : result;
}

uint32_t vtldb_setQLVParameters(uint16_t infoInterval, uint8_t bypass, uint8_t chime, int32_t localId)
{
    if (!db_table::hasRecord(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, kInvalidIndex, static_cast<int>(localId));
        return kModifyRefused;
    }
    db_table::RowContext row;
    if (!sharedRow(localId, row)) {
        return kModifyRefused;
    }
    const uint32_t bypassResult = vtldb_ModifyBypassExpiry(localId, bypass, RF_DETECTOR_BYPASS_NEVER_EXPIRES);
    // Here a failed bypass ends the call before the interval and the chime are touched, in
    // contrast to vtldb_setQMVParameters, which goes on.
    if (bypassResult != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to modify bypass in DB for device ID: %d", static_cast<int>(localId));
        return bypassResult;
    }
    // These two settings reach shared memory only after they are stored. The bypass set above is
    // not taken back if this statement fails.
    return updateThenApply(row, {COL("rfDetectors_infoInterval"), COL("rfDetectors_zoneMode_mode_chime")},
                           [&](const db_table::RowContext &r) {
                               r.device->infoInterval = infoInterval;
                               recordOf(r).zoneMode.mode_chime = chime;
                           });
}

uint32_t vtldb_setZ9Parameters(uint8_t petImmune, uint8_t enableLed, uint8_t grossShock, uint8_t surfaceType,
                               uint32_t bitPeriod, uint8_t slidingEnabled, uint32_t slidingWindow,
                               uint16_t infoInterval, uint8_t bypass, uint8_t tamperEnabled, int32_t localId)
{
    if (!db_table::hasRecord(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, kInvalidIndex, static_cast<int>(localId));
        return kModifyRefused;
    }
    db_table::RowContext row;
    if (!sharedRow(localId, row)) {
        return kModifyRefused;
    }
    const uint32_t bypassResult = vtldb_ModifyBypassExpiry(localId, bypass, RF_DETECTOR_BYPASS_NEVER_EXPIRES);
    // As for the QLV, the remaining settings depend on the bypass being stored: on failure none of
    // them is changed.
    if (bypassResult != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtldb_ModifyBypassExpiry( %d, %d ) failed!", static_cast<int>(localId),
                   static_cast<int>(bypass));
        return bypassResult;
    }
    // Apart from the tamper switch, the Z9 uses record fields named after other detector families,
    // so a change to one of those columns concerns it too. The window is divided by 10 and kept in
    // one byte: 125 gives 12, the remainder being dropped, and the argument must not exceed 2559
    // for the quotient to fit.
    rfdetectors_tbl_t &record = recordOf(row);
    record.rfDetectors_qmve_isPetImmune = petImmune;
    record.rfDetectors_magnetParams_enableLed = enableLed != 0 ? 1 : 0;
    record.rfDetectors_bvq_grossShock = grossShock;
    record.rfDetectors_bvq_surfaceType = surfaceType;
    record.rfDetectors_newDevicesCommon_periodicBitExecution = bitPeriod;
    record.rfDetectors_mefa_irSlidingWindowEnabled = slidingEnabled;
    // The device reports the window in tenths.
    record.rfDetectors_mefa_irSlidingWindow = static_cast<uint8_t>(slidingWindow / 10);
    record.rfDetectors_z9_tamperEnabled = tamperEnabled;
    row.device->infoInterval = infoInterval;
    // All fields are set in shared memory before this one statement stores them. If it fails, the
    // code is returned and logged with the query text, and shared memory keeps the new values.
    return updateColumns(row,
                         {COL("rfDetectors_qmve_isPetImmune"), COL("rfDetectors_magnetParams_enableLed"),
                          COL("rfDetectors_bvq_grossShock"), COL("rfDetectors_bvq_surfaceType"),
                          COL("rfDetectors_newDevicesCommon_periodicBitExecution"),
                          COL("rfDetectors_mefa_irSlidingWindowEnabled"), COL("rfDetectors_mefa_irSlidingWindow"),
                          COL("rfDetectors_infoInterval"), COL("rfDetectors_z9_tamperEnabled")},
                         kFailedQuery);
}

uint32_t vtldb_UpdateBvqParameters(const uint8_t *values, int32_t localId)
{
    db_table::RowContext row;
    // values must lead to at least four bytes, in the order calibration, gross shock, repetitive
    // shock, surface type. The length cannot be checked here; just a missing pointer is refused.
    if (values == nullptr || !sharedRow(localId, row)) {
        return kModifyRefused;
    }
    // The lambda holds the pointer and not the bytes, and it runs before and after the statement.
    // The caller's four bytes must stay unchanged until this returns, or memory and database would
    // differ.
    return updateThenApply(row,
                           {COL("rfDetectors_bvq_calibrationRequired"), COL("rfDetectors_bvq_grossShock"),
                            COL("rfDetectors_bvq_repetitiveShock"), COL("rfDetectors_bvq_surfaceType")},
                           [values](const db_table::RowContext &r) {
                               rfdetectors_tbl_t &record = recordOf(r);
                               record.rfDetectors_bvq_calibrationRequired = values[0];
                               record.rfDetectors_bvq_grossShock = values[1];
                               record.rfDetectors_bvq_repetitiveShock = values[2];
                               record.rfDetectors_bvq_surfaceType = values[3];
                           });
}

uint32_t vtldb_UpdateMagnetParameters(uint8_t shockAttenuation, uint8_t magnet, uint8_t enableLed, int32_t localId)
{
    db_table::RowContext row;
    if (!sharedRow(localId, row)) {
        return kModifyRefused;
    }
    // The three arguments are captured by value, so both runs of the lambda set the same. The
    // shock flag is not among them: with it on, clearing the magnet here makes
    // vtldb_isMagnetShockOnly answer 1 for a Trux or Z9.
    return updateThenApply(row,
                           {COL("rfDetectors_magnetParams_magnet"), COL("rfDetectors_magnetParams_enableLed"),
                            COL("rfDetectors_trux_shockAttenuation")},
                           [=](const db_table::RowContext &r) {
                               rfdetectors_tbl_t &record = recordOf(r);
                               record.rfDetectors_trux_shockAttenuation = shockAttenuation;
                               record.rfDetectors_magnetParams_magnet = magnet;
                               record.rfDetectors_magnetParams_enableLed = enableLed;
                           });
}

uint32_t vtldb_UpdateMagnetMirel(uint8_t flag, int32_t localId)
{
    db_table::RowContext row;
    if (!sharedRow(localId, row)) {
        return kModifyRefused;
    }
    // The single flag is stored first and appears in the shared record once the statement has
    // succeeded.
    return updateThenApply(row, {COL("rfDetectors_trux_MirelCabinetMagnet")}, [flag](const db_table::RowContext &r) {
        recordOf(r).rfDetectors_trux_MirelCabinetMagnet = flag;
    });
}

uint32_t vtldb_updateQmveParametersDB(int32_t localId, uint8_t sensitivity)
{
    // This setter works on the database alone: the sensitivity in the shared records is not
    // changed here. The order of the params calls gives the placeholders their values, the
    // sensitivity as ?1 and the type or the id as ?2.
    db_internal::Params params;
    params.integer("rfDetectors_qmve_sensitivity", sensitivity);
    const char *sql;
    if (localId == 0) {
        // Every Qmve.
        sql = "UPDATE rf_detectors SET rfDetectors_qmve_sensitivity = ?1 WHERE rfDetectors_device_deviceType = ?2";
        params.integer("rfDetectors_device_deviceType", static_cast<int32_t>(RF_API_DEV_TYPE_QMVE));
    } else {
        // One detector is chosen by its id without a look at its type. An id that no row has
        // matches nothing, which SQLite does not treat as an error.
        sql = "UPDATE rf_detectors SET rfDetectors_qmve_sensitivity = ?1 WHERE rfDetectors_device_id = ?2";
        params.integer("rfDetectors_device_id", localId);
    }
    const uint32_t result = transact_getreclist(nullptr, sql, params.record());
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, kFailedTransaction, sql);
    }
    return result;
}

uint32_t vtldb_updateFogParametersDB(int32_t localId, uint8_t wired, uint8_t resistorMode, uint8_t firstCamera,
                                     uint16_t firstDelay, uint8_t secondCamera, uint16_t secondDelay,
                                     uint8_t firstCameraArmAwareness, uint8_t secondCameraArmAwareness)
{
    // Camera ids are detector ids too (0 none): each one indexes the detector records.
    if (!db_table::isLocalId(kTable, localId) || !db_table::hasRecord(kTable, firstCamera) ||
        !db_table::hasRecord(kTable, secondCamera)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, kInvalidIndex, static_cast<int>(localId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    db_table::RowContext row;
    // The id has passed the test above, so a failure here means that there is no shared area,
    // which explains the different code.
    if (!sharedRow(localId, row)) {
        return VTL_NULL_POINTER;
    }
    // Shared memory is filled first and the six columns are bound from it. The cameras are kept as
    // local ids, with 0 for no camera.
    rfdetectors_tbl_t &fog = recordOf(row);
    fog.rfdetectors_fog_wiredconnection = wired;
    fog.rfdetectors_fog_resistormode = resistorMode;
    fog.rfdetectors_fog_firstprioritycameradelay = firstDelay;
    fog.rfdetectors_fog_secondprioritycameradelay = secondDelay;
    fog.rfDetectors_common_firstPriorityCamera = firstCamera;
    fog.rfDetectors_common_secondPriorityCamera = secondCamera;
    // The cameras' own rows keep their stored arm awareness.
    if (firstCamera != 0) {
        row.area->detectors[firstCamera].rfDetectors_cameraParams_armAwareness = firstCameraArmAwareness;
    }
    // Record 0 belongs to no camera, so it is left alone. If both ids name the same camera, the
    // second awareness value is the one that remains.
    if (secondCamera != 0) {
        row.area->detectors[secondCamera].rfDetectors_cameraParams_armAwareness = secondCameraArmAwareness;
    }
    return updateColumns(
        row, {COL("rfdetectors_fog_wiredconnection"), COL("rfdetectors_fog_resistormode"),
              COL("rfdetectors_fog_firstprioritycameradelay"), COL("rfdetectors_fog_secondprioritycameradelay"),
              COL("rfDetectors_common_firstPriorityCamera"), COL("rfDetectors_common_secondPriorityCamera")});
}

uint32_t vtldb_updateFogStatusDB(int32_t localId, uint8_t enabled)
{
    if (!db_table::isLocalId(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, kInvalidIndex, static_cast<int>(localId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    db_table::RowContext row;
    if (!sharedRow(localId, row)) {
        return VTL_NULL_POINTER;
    }
    // Set before the job is queued, since the job reads this field and not the argument: queued
    // first, it might run early and store the old flag.
    recordOf(row).rfdetectors_fog_enabled = enabled;
    // Written in the background from the flag as it is when the write runs.
    db_backgroundWriter::enqueue("fogStatus:" + std::to_string(localId), [localId](bool again) {
        // The job captures the id alone and looks the rest up when it runs. The casts on the early
        // returns are needed because a lambda without a stated return type must return the same
        // type everywhere.
        if (!db_table::isLocalId(kTable, localId)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "updateFogStatusDB: Invalid index: %d", static_cast<int>(localId));
            return static_cast<uint32_t>(VTL_NO_ERROR);
        }
        const shared_memory_s *shm = vtldb_getSharedMemory();
        // Without the shared area there is no flag to store, so the job ends with success and
        // nothing is written.
        if (shm == nullptr) {
            return static_cast<uint32_t>(VTL_NO_ERROR);
        }
        static const char kSql[] =
            " UPDATE rf_detectors SET rfdetectors_fog_enabled = ?1  WHERE  rfDetectors_device_id = ?2";
        db_internal::Params params;
        params.integer("rfdetectors_fog_enabled", shm->detectors[localId].rfdetectors_fog_enabled)
            .integer("rfDetectors_device_id", localId);
        const uint32_t result = transact_getreclist(nullptr, kSql, params.record());
        // again tells a repeated run from the first, so a lasting failure is logged once and not
        // at each attempt. The code is returned either way for the background writer to judge.
        if (result != VTL_NO_ERROR && !again) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, kFailedTransaction, kSql);
        }
        return result;
    });
    // Success means that the flag is set in shared memory and the write is queued. A later failure
    // of the statement does not reach this caller.
    return VTL_NO_ERROR;
}

uint32_t vtldb_updateFogLastDoneIgnitionTime(int32_t localId, int32_t time)
{
    if (!db_table::isLocalId(kTable, localId)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, kInvalidIndex, static_cast<int>(localId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    db_table::RowContext row;
    if (!sharedRow(localId, row)) {
        return VTL_NULL_POINTER;
    }
    // The time is kept in shared memory alone: kColumns has no column for it, so it cannot be read
    // back from the database.
    recordOf(row).rfdetectors_fog_lastDoneIgnitionTime = time;
    return VTL_NO_ERROR;
}

uint32_t vtldb_setArmAwarness(int32_t localId, uint8_t flag)
{
    // setColumn checks the id, runs this lambda on the shared record and then stores the column.
    // The log entry is written in the shared-memory step, so it appears even when the statement
    // fails afterwards. Any nonzero flag becomes 1, so 5 is kept as 1 and logged as true.
    return setColumn(localId, COL("rfDetectors_cameraParams_armAwareness"), [&](rfdetectors_tbl_t &record) {
        record.rfDetectors_cameraParams_armAwareness = flag != 0 ? 1 : 0;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Update of armAwareness settings for device rf id %d to %s",
                   static_cast<int>(localId), flag != 0 ? "true" : "false");
    });
}

uint32_t vtldb_setPrintMagnetState2Uart(int32_t localId, uint8_t flag)
{
    // Follows the same path as vtldb_setArmAwarness with another column. The column named here and
    // the field set in the lambda must belong together, since the statement stores the field of
    // the named column.
    return setColumn(localId, COL("rfdetectors_trux_drtevkosolution_printstate2uart"), [&](rfdetectors_tbl_t &record) {
        record.rfdetectors_trux_drtevkosolution_printstate2uart = flag != 0 ? 1 : 0;
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "Update of drTevkoSolutionPrintTruxState2Uart settings for device rf id %d to %s",
                   static_cast<int>(localId), flag != 0 ? "true" : "false");
    });
}

} // extern "C"
