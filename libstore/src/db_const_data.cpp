// Table `const_data`: the constant data of every learned device, one row per
// (local id, device type). The values live in the constant-data block of the
// device's row, found through the group offset of the device type.

#include "db_const_data.h"

#include "common_vtl.h"
#include "db.h"
#include "db_const_data_payload.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_devices_internal.h"
#include "vtlutils_strings.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Keeps device constant data in step between the shared device rows and a database table. A device
// is named by local id and type; the type's group offset turns that pair into a global id, and
// loads, stores and prints reach a device row only after that id has passed its range checks. A
// load runs a SELECT whose rows come back through the parser callback. A store writes the shared
// record first and then binds the columns from it into one statement. The general fill creates or
// replaces the database row, so it goes before a specific fill, which only updates a row that
// exists.
constexpr uint32_t kLastGlobalId = DEVICES_SHMEM_RECORDS - 1;
constexpr int kFirstValueColumn = 2; // columns 0 and 1 are the key

// Both callbacks are declared ahead: the table description stores their addresses, while their
// bodies need the finished description.
int const_data_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);
bool locateConstDataRow(const db_table::Table &t, shared_memory_s *area, int argc, char **argv,
                        db_table::RowContext &row);

#define CD(name, kind) DBT_RECORD(const_data_tbl_t, #name, name, kind)

// The two key columns have to stay first: the SQL below takes their names from entries 0 and 1,
// and printing starts after them. The value columns are looked up by name, so their order is free
// for the stores.
constexpr db_table::Column kColumns[] = {
    DBT_SKIP("CD_device_local_id"), // the key: the locator reads it
    DBT_SKIP("CD_device_type"),
    CD(CD_manufacturer, Text),
    CD(CD_manufacturerNumber, Int).printAs(db_table::PrintForm::Signed),
    CD(CD_manufacturerYear, Int).printAs(db_table::PrintForm::Signed),
    CD(CD_manufacturerWeek, Int).printAs(db_table::PrintForm::Signed),
    CD(CD_softwareVersion, Int),
    CD(CD_softwareSubVersion, Int),
    CD(CD_hardwareVersion, Int),
    CD(CD_customerNumber, Int),
    CD(CD_applicationName, Text),
    CD(CD_buildVersion, Int),
    CD(CD_subSubVersion, Int),
    CD(CD_memoryMapVersion, Int),
    CD(CD_modemApplicationName, Text),
    CD(CD_modemHardwareVersion, Int),
    CD(CD_modemMajorVersion, Int),
    CD(CD_modemMinorVersion, Int),
    CD(CD_modemBuildVersion, Int),
    CD(CD_modemMemoryMapVersion, Int),
    CD(CD_bootHardwareVersion, Int),
    CD(CD_bootMajorVersion, Int),
    CD(CD_bootMinorVersion, Int),
    CD(CD_bootBuildVersion, Int),
    CD(CD_bootMemoryMapVersion, Int),
    CD(CD_resetReason, Int),
    CD(CD_cameraMajorVer, Int),
    CD(CD_cameraMinorVer, Int),
    CD(CD_cameraBuildVer, Int),
    CD(CD_HWCapabilities, Int),
};
static_assert(std::size(kColumns) == CONST_DATA_COLUMNS, "one description per column");

#undef CD

// The index of a column by name; an unknown name fails to compile.
constexpr uint8_t column(const char *name)
{
    // The narrowing cast loses nothing while the table has fewer than 256 columns.
    return static_cast<uint8_t>(db_table::columnIndex(kColumns, name));
}

} // namespace

namespace db_tables {

// Unlike a table indexed by one id, this one finds its record through a locator, since the place
// depends on two key values and lies inside a larger device row.
extern constexpr db_table::Table const_data = [] {
    db_table::Table t = db_table::locatedTable<const_data_tbl_t>(locateConstDataRow);
    t.table = "const_data";
    t.keyColumn = "CD_device_local_id";
    t.tag = "DB_CD";
    t.parserName = "const_data_tbl_parser_cb";
    t.loaderName = "vtldb_getConstData";
    t.rowType = "const_data_tbl_t";
    t.parser = const_data_tbl_parser_cb;
    t.keepOnLoad = true; // the device row's other data stays
    t.quiet = true;
    t.unknownColumn = db_table::warnUnknownColumn;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    return t;
}();
static_assert(db_table::isValid(const_data), "const_data description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::const_data;

// ---- The device row of a (local id, device type) ----------------------------

// The global id of a device: its type's group offset + local id. false when
// that is no row of the device's own family (a type of no family, or a local
// id past the family, would name another device's row).
bool globalIdOf(int64_t localId, uint32_t deviceType, int64_t &globalId)
{
    const uint32_t offset = vtldb_getDeviceIdGlobalOffsetByType(deviceType);
    // Added in 64 bits, so a large local id cannot wrap round into a valid row number.
    globalId = static_cast<int64_t>(offset) + localId;
    // The sum is handed out even when the answer is false, because callers log it; it may be used
    // as an index only after true. With an offset of 40 and a family size of 8, local ids 0 to 8
    // give 40 to 48, and local id 9 is refused although row 49 may exist for another family.
    return offset != 0 && localId >= 0 && localId <= familySize(offset) && globalId >= 1 && globalId <= kLastGlobalId;
}

// Points row at the device and at the constant data inside it. On false, row is left as it was, so
// callers must not use it.
bool rowOfDevice(shared_memory_s *area, int64_t localId, uint32_t deviceType, db_table::RowContext &row)
{
    int64_t globalId = 0;
    if (area == nullptr || !globalIdOf(localId, deviceType, globalId)) {
        return false;
    }
    row = db_table::RowContext{area, &kTable, static_cast<int32_t>(localId), &area->Devices[globalId], nullptr};
    // Column offsets count from the start of the constant data, not of the device row, so record
    // has to point here before a column is read or written.
    row.record = reinterpret_cast<uint8_t *>(&row.device->constData);
    return true;
}

bool locateConstDataRow(const db_table::Table &, shared_memory_s *area, int argc, char **argv,
                        db_table::RowContext &row)
{
    if (argc < 2 || argv == nullptr) {
        return false;
    }
    // The key is taken by position, not by name: a query given to this parser must return the
    // local id first and the device type second.
    return rowOfDevice(area, safe_atoi(argv[0]), static_cast<uint32_t>(safe_atoi(argv[1])), row);
}

// Has the shape of an SQLite row callback: one call per result row, with the values as text.
int const_data_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

// The writable device row of a store; logs "Invalid index: %d" when there is
// none for the pair.
uint32_t storeRow(uint8_t localId, uint32_t deviceType, db_table::RowContext &row)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    if (!rowOfDevice(shm, localId, deviceType, row)) {
        // rowOfDevice keeps the global id to itself, so it is worked out again here for the
        // message.
        int64_t globalId = 0;
        globalIdOf(localId, deviceType, globalId);
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index: %d", static_cast<int>(globalId));
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    return VTL_NO_ERROR;
}

// Runs a statement that returns no rows. The logged SQL holds placeholders instead of the bound
// values. When this runs, the shared record already has the new values, so a failure reported here
// concerns the database row alone.
uint32_t runStore(const std::string &sql, db_internal::Params &params)
{
    uint32_t result = transact_getreclist(nullptr, sql.c_str(), params.record());
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error. SQL query is %s", sql.c_str());
    }
    return result;
}

// ---- Generation-specific constant data ------------------------------------------

// One field of a payload: the column it fills and its first payload byte (a
// text takes the field's size - 1 bytes and is terminated).
struct PayloadField {
    uint8_t column;
    uint8_t byte;
    uint8_t byteOfQmvep; // a Qmvep reports its camera minor and build versions swapped
};

// The column is given by name and resolved while the tables below are compiled, so a misspelt name
// stops the build.
constexpr PayloadField field(const char *name, uint8_t byte, uint8_t byteOfQmvep)
{
    return PayloadField{column(name), byte, byteOfQmvep};
}
// For a field that sits at the same byte for every device type.
constexpr PayloadField field(const char *name, uint8_t byte)
{
    return field(name, byte, byte);
}

// If byte 15 holds 3 and byte 16 holds 7, the camera version is minor 3, build 7; for a Qmvep the
// same bytes give minor 7, build 3.
constexpr PayloadField kOvar1Plus[] = {
    field("CD_cameraMajorVer", 14),
    field("CD_cameraMinorVer", 15, 16),
    field("CD_cameraBuildVer", 16, 15),
    field("CD_HWCapabilities", 17),
};

// The texts have room for bytes 10 to 15 and 18 to 20 before the next field begins. Widening one
// of them in the record would make it read its neighbour's bytes, and the length assertion would
// not notice, as it sees only the furthest end.
constexpr PayloadField kOvar2[] = {
    field("CD_applicationName", 10),      field("CD_buildVersion", 16),         field("CD_memoryMapVersion", 17),
    field("CD_modemApplicationName", 18), field("CD_modemHardwareVersion", 21), field("CD_modemMajorVersion", 22),
    field("CD_modemMinorVersion", 23),    field("CD_modemBuildVersion", 24),    field("CD_modemMemoryMapVersion", 25),
    field("CD_bootHardwareVersion", 26),  field("CD_bootMajorVersion", 27),     field("CD_bootMinorVersion", 28),
    field("CD_bootBuildVersion", 29),     field("CD_bootMemoryMapVersion", 30), field("CD_resetReason", 31),
};

// Lists only what this payload carries. Fields not named here, such as the application names, keep
// their value in both the shared record and the database row. The camera bytes are not swapped for
// any device type here.
constexpr PayloadField kOvar2Plus[] = {
    field("CD_subSubVersion", 12),  field("CD_resetReason", 13),    field("CD_cameraMajorVer", 14),
    field("CD_cameraMinorVer", 15), field("CD_cameraBuildVer", 16), field("CD_HWCapabilities", 17),
};

// Lets tables of different length be handled alike. It points at the constant tables above and
// owns nothing.
struct GenerationFields {
    const PayloadField *fields;
    size_t count;
};

// Decoding, the length check and the UPDATE all take their fields from here, so they cannot
// disagree about a generation. A value outside the enumeration is treated as Ovar2Plus.
constexpr GenerationFields fieldsOf(const_data_payload::Generation generation)
{
    switch (generation) {
    case const_data_payload::Generation::Ovar1Plus:
        return {kOvar1Plus, std::size(kOvar1Plus)};
    case const_data_payload::Generation::Ovar2:
        return {kOvar2, std::size(kOvar2)};
    default:
        return {kOvar2Plus, std::size(kOvar2Plus)};
    }
}

// Payload bytes a field takes.
constexpr uint32_t bytesOf(const db_table::Column &c)
{
    // A text's last byte is the terminator, which the payload does not carry: a text field 7 bytes
    // wide takes 6 payload bytes. Other kinds are copied at full width.
    return c.kind == db_table::Kind::Text ? c.width - 1u : c.width;
}

// Finds the end of the furthest field, whatever the order of the table.
constexpr uint32_t lengthNeeded(const_data_payload::Generation generation)
{
    const GenerationFields g = fieldsOf(generation);
    uint32_t length = 0;
    for (size_t i = 0; i < g.count; ++i) {
        const uint32_t width = bytesOf(kColumns[g.fields[i].column]);
        // The larger of the two positions counts, so one minimum covers a Qmvep too. For the
        // Ovar1Plus camera minor version that is byte 16, which ends at 17; the capabilities at
        // byte 17 raise the result to 18.
        const uint32_t first = g.fields[i].byte > g.fields[i].byteOfQmvep ? g.fields[i].byte : g.fields[i].byteOfQmvep;
        length = first + width > length ? first + width : length;
    }
    return length;
}

// These pin the payload lengths: a changed field width or position that moves the end stops the
// build instead of silently changing which payloads are accepted.
static_assert(lengthNeeded(const_data_payload::Generation::Ovar1Plus) == 18, "Ovar1+ ends at byte 17");
static_assert(lengthNeeded(const_data_payload::Generation::Ovar2) == 32, "Ovar2 ends at byte 31");
static_assert(lengthNeeded(const_data_payload::Generation::Ovar2Plus) == 18, "Ovar2+ ends at byte 17");

const char *generationName(const_data_payload::Generation generation)
{
    switch (generation) {
    case const_data_payload::Generation::Ovar1Plus:
        return "Ovar1+";
    case const_data_payload::Generation::Ovar2:
        return "Ovar2";
    default:
        return "Ovar2+";
    }
}

// Stores a generation's fields from the payload in the device row, then in
// the row's columns with one UPDATE.
uint32_t fillSpecific(const_data_payload::Generation generation, uint8_t localId, uint32_t deviceType,
                      const uint8_t *data, uint32_t length)
{
    db_table::RowContext row;
    // Looked up before the payload is examined, so an unknown device is reported as such even when
    // its payload is bad too.
    uint32_t result = storeRow(localId, deviceType, row);
    if (result != VTL_NO_ERROR) {
        return result;
    }
    const_data_tbl_t &cd = row.device->constData;
    // The length is checked before the first byte is written, so a refused payload leaves the
    // shared record unchanged and no SQL is run.
    if (!const_data_payload::decode(generation, deviceType, data, length, cd)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s constant data of device %u type %u: payload of %u bytes, %u needed",
                   generationName(generation), static_cast<unsigned>(localId), static_cast<unsigned>(deviceType),
                   data != nullptr ? static_cast<unsigned>(length) : 0u,
                   static_cast<unsigned>(const_data_payload::minimumLength(generation)));
        return data != nullptr ? VTL_WRONG_SIZE : VTL_NULL_POINTER;
    }

    const GenerationFields g = fieldsOf(generation);
    std::string sql = std::string("UPDATE ") + kTable.table + " SET ";
    db_internal::Params params;
    // Names, placeholder numbers and bound values advance together. The values are read from the
    // shared record, which is why decoding has to come first.
    for (size_t i = 0; i < g.count; ++i) {
        const db_table::Column &c = kColumns[g.fields[i].column];
        sql += std::string(i == 0 ? "" : ", ") + c.name + " = ?" + std::to_string(i + 1);
        db_table::bindColumn(row, c, params);
    }
    // The key takes the two numbers after the fields: with the four Ovar1Plus fields, ?1 to ?4 are
    // set and ?5 and ?6 select the row. An UPDATE that matches no row is no SQL error and stores
    // nothing.
    sql += std::string(" WHERE (") + kColumns[0].name + " = ?" + std::to_string(g.count + 1) + " AND " +
           kColumns[1].name + " = ?" + std::to_string(g.count + 2) + ")";
    // Bound last, local id before type, to match the numbers in the WHERE clause.
    params.integer(kColumns[0].name, localId).integer(kColumns[1].name, static_cast<int32_t>(deviceType));
    return runStore(sql, params);
}

} // namespace

// ---- Payload decoding ---------------------------------------------------------------

namespace const_data_payload {

uint32_t minimumLength(Generation generation)
{
    return lengthNeeded(generation);
}

// Copies a generation's fields into cd and touches no other member. It needs neither shared memory
// nor the database.
bool decode(Generation generation, uint32_t deviceType, const uint8_t *data, size_t length, const_data_tbl_t &cd)
{
    // This one test covers every copy below, since the minimum reaches past the last byte that any
    // field of the generation reads.
    if (data == nullptr || length < minimumLength(generation)) {
        return false;
    }
    const GenerationFields g = fieldsOf(generation);
    uint8_t *record = reinterpret_cast<uint8_t *>(&cd);
    for (size_t i = 0; i < g.count; ++i) {
        const PayloadField &f = g.fields[i];
        const db_table::Column &c = kColumns[f.column];
        const uint8_t *from = data + (deviceType == RF_API_DEV_TYPE_QMVEP ? f.byteOfQmvep : f.byte);
        uint8_t *to = record + c.offset;
        std::memcpy(to, from, bytesOf(c));
        if (c.kind == db_table::Kind::Text) {
            // Lands on the field's last byte, so the text ends inside its field even when the
            // payload fills it.
            to[bytesOf(c)] = '\0';
        }
    }
    return true;
}

} // namespace const_data_payload

// ---- Interfaces ---------------------------------------------------------------------

extern "C" {

// The ids only select the database row; the place in shared memory comes from the key columns of
// the row that is returned.
uint32_t vtldb_getConstData(struct shared_memory_s *area, int32_t localId, uint32_t deviceType)
{
    if (area == nullptr) {
        return VTL_NULL_POINTER;
    }
    // The longest query, with two numbers of eleven characters, has 94 characters, so it is not
    // cut short.
    char query[160];
    snprintf(query, sizeof query, "SELECT * FROM %s WHERE (%s=%d AND %s=%d)", kTable.table, kColumns[0].name,
             static_cast<int>(localId), kColumns[1].name, static_cast<int>(deviceType));
    return transact_getTblRecord(area, query, kTable.parser);
}

// Removes the database row only; the constant data in shared memory stays. The pair is not checked
// against the device families, and deleting a row that does not exist is no SQL error.
uint32_t vtldb_deleteConstData(int32_t localId, uint32_t deviceType)
{
    const std::string sql = std::string("DELETE FROM ") + kTable.table + " WHERE (" + kColumns[0].name + "=?1 AND " +
                            kColumns[1].name + "=?2)";
    db_internal::Params params;
    params.integer(kColumns[0].name, localId).integer(kColumns[1].name, static_cast<int32_t>(deviceType));
    return transact_getreclist(nullptr, sql.c_str(), params.record());
}

uint32_t vtldb_fillGeneralConstData(uint8_t localId, uint32_t deviceType, uint8_t manufacturerNumber, uint8_t year,
                                    uint8_t week, uint8_t hardwareVersion, uint8_t softwareVersion,
                                    uint8_t softwareSubVersion, uint8_t customerNumber, const char *manufacturerCode)
{
    // The code is six characters; the caller's buffer need not be terminated.
    char code[CD_MANUFACTURER_SIZE] = {};
    if (manufacturerCode != nullptr) {
        // At most the buffer size less one is copied into a zeroed buffer, so code is terminated
        // however long the input is.
        std::memcpy(code, manufacturerCode, strnlen(manufacturerCode, sizeof code - 1));
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "manufacturerDigest = %s", code);
    if (manufacturerCode == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No manufacturer code for device %u type %u", static_cast<unsigned>(localId),
                   static_cast<unsigned>(deviceType));
        return VTL_NULL_POINTER;
    }
    db_table::RowContext row;
    uint32_t result = storeRow(localId, deviceType, row);
    if (result != VTL_NO_ERROR) {
        return result;
    }
    const_data_tbl_t &cd = row.device->constData;
    // Copies the zero padding as well, so a shorter code leaves nothing of a longer one behind.
    // The member must not be wider than code.
    std::memcpy(cd.CD_manufacturer, code, sizeof cd.CD_manufacturer);
    cd.CD_manufacturerNumber = manufacturerNumber;
    cd.CD_manufacturerYear = year;
    cd.CD_manufacturerWeek = week;
    cd.CD_softwareVersion = softwareVersion;
    cd.CD_softwareSubVersion = softwareSubVersion;
    cd.CD_hardwareVersion = hardwareVersion;
    cd.CD_customerNumber = customerNumber;

    // The row is replaced whole: the specific columns return to their defaults.
    static constexpr uint8_t kStored[] = {
        column("CD_manufacturer"),       column("CD_manufacturerNumber"), column("CD_manufacturerYear"),
        column("CD_manufacturerWeek"),   column("CD_hardwareVersion"),    column("CD_softwareVersion"),
        column("CD_softwareSubVersion"), column("CD_customerNumber"),
    };
    std::string names = std::string(kColumns[0].name) + ", " + kColumns[1].name;
    std::string values = "?1, ?2";
    db_internal::Params params;
    params.integer(kColumns[0].name, localId).integer(kColumns[1].name, static_cast<int32_t>(deviceType));
    for (size_t i = 0; i < std::size(kStored); ++i) {
        const db_table::Column &c = kColumns[kStored[i]];
        names += std::string(", ") + c.name;
        // Numbers 1 and 2 belong to the key, so the eight stored columns take ?3 to ?10.
        values += ", ?" + std::to_string(i + 3);
        db_table::bindColumn(row, c, params);
    }
    // Only the database row loses its specific values here; those in shared memory stay until a
    // specific fill writes them.
    const std::string sql =
        std::string("INSERT OR REPLACE INTO ") + kTable.table + " (" + names + ") VALUES (" + values + ")";
    return runStore(sql, params);
}

uint32_t vtldb_fillSpecificOVAR1Cd(void)
{
    return VTL_NO_ERROR; // Ovar1 devices report no specific constant data
}

uint32_t vtldb_fillSpecificOVAR1PlusCd(uint8_t localId, uint32_t deviceType, const uint8_t *data, uint32_t length)
{
    return fillSpecific(const_data_payload::Generation::Ovar1Plus, localId, deviceType, data, length);
}

// Needs 32 payload bytes, where the two Plus generations need 18.
uint32_t vtldb_fillSpecificOVAR2Cd(uint8_t localId, uint32_t deviceType, const uint8_t *data, uint32_t length)
{
    return fillSpecific(const_data_payload::Generation::Ovar2, localId, deviceType, data, length);
}

uint32_t vtldb_fillSpecificOVAR2PlusCd(uint8_t localId, uint32_t deviceType, const uint8_t *data, uint32_t length)
{
    return fillSpecific(const_data_payload::Generation::Ovar2Plus, localId, deviceType, data, length);
}

void vtldb_constDataTbl_print(const struct shared_memory_s *area, int32_t localId, uint32_t deviceType)
{
    if (area == nullptr) {
        return;
    }
    db_table::RowContext row;
    // The row context holds writable pointers, hence the cast; the device row is only read here.
    if (!rowOfDevice(const_cast<shared_memory_s *>(area), localId, deviceType, row)) {
        int64_t globalId = 0;
        globalIdOf(localId, deviceType, globalId);
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index: %d", static_cast<int>(globalId));
        return;
    }
    // The key entries are skipped because they have no member in the record to print.
    for (size_t i = kFirstValueColumn; i < std::size(kColumns); ++i) {
        db_table::printColumn(row, kColumns[i]);
    }
}

} // extern "C"
