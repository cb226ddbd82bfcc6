// The engine behind every table module of libstore: a module describes its
// table once, as data, and its functions are thin wrappers over the engine.
//
// A description is a constexpr array of columns, in table order (the row
// parser takes columns by index), and a Table that names the table, its key,
// its family and where its records live in the shared panel-state record
// (db_Sirens.cpp is the model to copy):
//
//   #define SIREN(name, member, kind) DBT_RECORD(sirens_s, name, member, kind)
//   constexpr db_table::Column kColumns[] = {
//       DBT_DEVICE("sirens_device_id", localId, Int),            // 0, the key
//       DBT_STATUS("sirens_device_rfLevel", _radioLevel, Int),
//       DBT_DEVICE("sirens_device_serialNumber", serialNumber, HexSerial),
//       SIREN("sirens_common_label", sirens_common_label, Text),
//       DBT_DEVICE("sirens_device_lastSeen", lastSeen, Date),
//       DBT_STATUS("sirens_status_tamper", _tamperBack, Flag).locatedBy(sirenTamper),
//       DBT_SKIP("some_unused_column"),
//       SIREN("x_pin", x_pin, Text).secret(),
//   };
//   namespace db_tables {   // declared in db_tables.h, so that tests can check it against the schema
//   extern constexpr db_table::Table sirens = [] {
//       db_table::Table t = db_table::deviceTable<sirens_s>(offsetof(shared_memory_s, Sirens),
//                                                           SIRENS_GLOBAL_ID_OFFSET, MAX_SIRENS_DEVICES);
//       t.table = "sirens"; t.keyColumn = "sirens_device_id"; t.tag = "DB_S"; ...
//       t.parser = sirens_tbl_parser_cb;
//       t.columns = kColumns; t.columnCount = std::size(kColumns);
//       return t;
//   }();
//   static_assert(db_table::isValid(sirens), "sirens description");
//   }
//
//   static int sirens_tbl_parser_cb(void *area, int argc, char **argv, char **names)   // declared before the Table
//   { return db_table::parseRow(kTable, area, argc, argv, names, __FILE__, __LINE__); }
//   uint32_t vtldb_getSirens(shared_memory_s *area, int32_t localId) { return db_table::load(kTable, area, localId); }
//
// A column's field width and signedness come from the member's declaration
// (nested members such as "zoneMode.mode_chime" work too); the kind says how
// the text of the column converts (see Kind). A kind that does not fit its
// member is refused at compile time: declare the arrays constexpr.
#ifndef DB_TABLE_H
#define DB_TABLE_H

#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "shmem.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

namespace db_table {

struct Column;
struct Table;

// How the records of a table sit in the shared area.
enum class Family : uint8_t {
    Device,    // a device table: device row Devices_s at globalOffset + key, and a family record per key
    Indexed,   // one record of an array per key (entry key - keyBase)
    SingleRow, // one block, no key
    Located,   // keyed by more than one column: the table's locateRow finds a row's records from
               // the row's values (its columns may be fields of the device row it finds)
};

// Which record a column's field is in.
enum class Target : uint8_t {
    Device, // the device row (Devices_s)
    Status, // the status block of the device row (deviceStatus_s)
    Record, // the family record, the array entry or the block
    None,   // no field (Skip)
};

// How a column's text converts into its field and back.
enum class Kind : uint8_t {
    Int,       // decimal; NULL reads 0; stored into the field's width (signedness of the field)
    Flag,      // integer stored as 1 when non-zero, else 0
    Text,      // copied, cut to the field's size - 1 and terminated; NULL reads ""
    HexSerial, // up to 32 hexadecimal digits up to the first other character, kept to the
               // field's width (32 or 64 bits); NULL reads 0; written back as 8 upper-case
               // hexadecimal digits, 16 when the value needs more than 32 bits
    Date,      // local "%m-%d-%Y %H:%M:%S" (2-digit years are 20yy, trailing blanks allowed);
               // NULL, any other text, or a date the field cannot hold read -1; written back in
               // the same form, -1 as an empty text
    Skip,      // a column the table has and the module does not read or write
    Custom,    // converted by the column's Codec
};

// The form of a column's print line; Default follows the kind.
enum class PrintForm : uint8_t {
    Default,  // Int " %s = %d" (signed field) or " %s = %u", Flag " %s = %u", HexSerial " %s = 0x%X",
              // Date " %s = %lu", Text " %s = %s"; a secret " %s = [hidden]"
    Unsigned, // " %s = %u"
    Signed,   // " %s = %d"
    Hex,      // " %s = 0x%X"
    HexLower, // " %s = 0x%x"
    HexBare,  // " %s = %x"
    Time,     // " %s = %lu"
    Hidden,   // " %s = [hidden]"
    None,     // not printed
};

// Column options.
enum : uint8_t {
    kSecret = 1,            // a PIN, code, password or key: its value is never printed
    kNoLoad = 2,            // the loader does not read it (the write-back still writes it)
    kNoWriteBack = 4,       // the write-back leaves it out
    kNoStatusWriteBack = 8, // a device status column that the status write-back leaves out
};

// What a hook sees of the row being handled.
struct RowContext {
    shared_memory_s *area; // the area as the caller mapped it (read only in print and write-back)
    const Table *table;
    int32_t key;       // the key (local id or index); 0 for a single row
    Devices_s *device; // device tables: the device row; else NULL
    uint8_t *record;   // the family record, array entry or block
};

// Conversion of a Custom column. field is the column's member (NULL when the
// column has no member). Each hook may be NULL: nothing is done.
struct Codec {
    // Stores text (NULL for a NULL value); returns 0, or 4 to make the
    // parser's result 4 (the remaining columns are still taken).
    int (*parse)(const RowContext &row, const Column &column, void *field, const char *text);
    // Adds exactly one parameter, the column's value, for the write-back.
    void (*bind)(const RowContext &row, const Column &column, const void *field, db_internal::Params &params);
    // Logs the column's print line(s) at level 30000.
    void (*print)(const RowContext &row, const Column &column, const void *field);
};

// A field that depends on the row (for example on the device type already
// taken from an earlier column): returns the field's address, of the width
// and signedness the column was declared with.
using Locator = void *(*)(const RowContext &row);

// The records of a row of a Located table, from the row's values (argv may
// be NULL, any value NULL): sets row.key, row.device and row.record; false
// when the row has no place in the shared area (nothing is written then).
using RowLocator = bool (*)(const Table &t, shared_memory_s *area, int argc, char **argv, RowContext &row);

struct Column {
    const char *name;
    Target target;
    Kind kind;
    uint16_t width;  // bytes of the field
    bool isSigned;   // a signed integer field
    uint32_t offset; // in the target record
    uint8_t options; // kSecret, kNoLoad, kNoWriteBack, kNoStatusWriteBack
    PrintForm printForm;
    Locator locator;
    const Codec *codec;

    constexpr Column secret() const { return with(options | kSecret); }
    constexpr Column notLoaded() const { return with(options | kNoLoad); }
    constexpr Column notWrittenBack() const { return with(options | kNoWriteBack); }
    constexpr Column notInStatusWriteBack() const { return with(options | kNoStatusWriteBack); }
    constexpr Column printAs(PrintForm form) const
    {
        Column c = *this;
        c.printForm = form;
        return c;
    }
    constexpr Column locatedBy(Locator fn) const
    {
        Column c = *this;
        c.locator = fn;
        return c;
    }
    constexpr Column withCodec(const Codec *fn) const
    {
        Column c = *this;
        c.codec = fn;
        return c;
    }

  private:
    constexpr Column with(unsigned o) const
    {
        Column c = *this;
        c.options = static_cast<uint8_t>(o);
        return c;
    }
};

struct Table {
    const char *table = nullptr;      // "sirens"
    const char *keyColumn = nullptr;  // "sirens_device_id"; NULL for a single-row table
    const char *tag = nullptr;        // short tag of the parser's prints ("DB_S")
    const char *parserName = nullptr; // "sirens_tbl_parser_cb"
    const char *loaderName = nullptr; // "vtldb_getSirens" (failed reloads)
    const char *rowType = nullptr;    // "sirens_tbl_t" (print header)
    db_tbl_parser_cb parser = nullptr;
    Family family = Family::Device;

    // Records: recordCount entries of recordSize bytes at recordOffset of
    // shared_memory_s; the entry of key k is k - keyBase.
    uint32_t recordOffset = 0;
    uint32_t recordSize = 0;
    uint32_t recordCount = 0;
    int32_t keyBase = 0;

    // Device tables: global id = globalOffset + local id, local ids 1 to
    // maxLocalId; the columns written by the row insert and stub activation.
    uint32_t globalOffset = 0;
    uint32_t maxLocalId = 0;
    const char *serialColumn = nullptr;
    const char *typeColumn = nullptr;
    const char *learnedColumn = nullptr;

    const Column *columns = nullptr;
    uint32_t columnCount = 0;

    // Optional.
    const uint16_t *printOrder = nullptr; // column indexes in print order; NULL: table order
    uint32_t printOrderCount = 0;
    bool keepOnLoad = false; // a load does not clear the record first
    // Replaces the clearing of the record before a row is taken (unless
    // keepOnLoad), for records that must keep some bytes while other
    // programs read them during a reload.
    void (*clearOnLoad)(const RowContext &row) = nullptr;
    bool quiet = false;                                 // the parser prints no progress lines
    RowLocator locateRow = nullptr;                     // Located tables: finds a row's records
    bool headerOnlyForCaller = false;                   // print: no header line without a caller's label
    void (*afterLoad)(const RowContext &row) = nullptr; // after all columns of a row are taken
    // A column index past the description: default prints "[%s]:" and
    // " problematic index = %d\n"; a hook replaces that. The result is 4 either way.
    void (*unknownColumn)(const Table &table, int index) = nullptr;
};

// ---- Building descriptions ---------------------------------------------------

// Compile-time checks of a column against its member; a failing check makes
// the constant expression ill-formed ("throw" is never reached otherwise).
constexpr Column makeColumn(const char *name, Target target, Kind kind, size_t offset, size_t width, bool isSigned,
                            bool isArray, bool isCharArray)
{
    if (kind == Kind::Text && !isCharArray) {
        throw "a Text column needs a char array member";
    }
    if ((kind == Kind::Int || kind == Kind::Flag || kind == Kind::HexSerial || kind == Kind::Date) &&
        (isArray || (width != 1 && width != 2 && width != 4 && width != 8))) {
        throw "an integer column needs an integer member of 1, 2, 4 or 8 bytes";
    }
    if ((kind == Kind::HexSerial || kind == Kind::Date) && width < 4) {
        throw "serial numbers and dates need at least 32 bits";
    }
    if (width > UINT16_MAX) {
        throw "member too large for a column";
    }
    return Column{name,     target,
                  kind,     static_cast<uint16_t>(width),
                  isSigned, static_cast<uint32_t>(offset),
                  0,        PrintForm::Default,
                  nullptr,  nullptr};
}

constexpr Column skipColumn(const char *name)
{
    return Column{name, Target::None, Kind::Skip, 0, false, 0, 0, PrintForm::None, nullptr, nullptr};
}

// A Custom column without a member (the codec finds its fields itself).
constexpr Column customColumn(const char *name, const Codec *codec)
{
    return Column{name, Target::None, Kind::Custom, 0, false, 0, 0, PrintForm::Default, nullptr, codec};
}

// M is a reference for an array element ("counters[8]"): decltype of a
// subscript names one.
template <typename M> struct MemberTraits {
    using Element = std::remove_cv_t<std::remove_all_extents_t<std::remove_reference_t<M>>>;
    static constexpr bool isSigned = std::is_integral<Element>::value && std::is_signed<Element>::value;
    static constexpr bool isArray = std::is_array<std::remove_reference_t<M>>::value;
    static constexpr bool isCharArray = isArray && std::is_same<Element, char>::value;
};

#define DBT_MEMBER_(Type, member)                                                                                      \
    offsetof(Type, member), sizeof(std::declval<Type &>().member),                                                     \
        ::db_table::MemberTraits<decltype(std::declval<Type &>().member)>::isSigned,                                   \
        ::db_table::MemberTraits<decltype(std::declval<Type &>().member)>::isArray,                                    \
        ::db_table::MemberTraits<decltype(std::declval<Type &>().member)>::isCharArray

// A field of the device row, of its status block, or of the family record.
#define DBT_DEVICE(name, member, kind)                                                                                 \
    ::db_table::makeColumn(name, ::db_table::Target::Device, ::db_table::Kind::kind, DBT_MEMBER_(Devices_s, member))
#define DBT_STATUS(name, member, kind)                                                                                 \
    ::db_table::makeColumn(name, ::db_table::Target::Status, ::db_table::Kind::kind,                                   \
                           DBT_MEMBER_(deviceStatus_s, member))
#define DBT_RECORD(RecordType, name, member, kind)                                                                     \
    ::db_table::makeColumn(name, ::db_table::Target::Record, ::db_table::Kind::kind, DBT_MEMBER_(RecordType, member))
#define DBT_SKIP(name) ::db_table::skipColumn(name)

// Starting points of a Table; the module sets the names and columns.
template <typename Record> constexpr Table deviceTable(size_t recordOffset, uint32_t globalOffset, uint32_t maxLocalId)
{
    Table t{};
    t.family = Family::Device;
    t.recordOffset = static_cast<uint32_t>(recordOffset);
    t.recordSize = sizeof(Record);
    t.recordCount = maxLocalId + 1;
    t.globalOffset = globalOffset;
    t.maxLocalId = maxLocalId;
    return t;
}

template <typename Record> constexpr Table indexedTable(size_t recordOffset, uint32_t recordCount, int32_t keyBase)
{
    Table t{};
    t.family = Family::Indexed;
    t.recordOffset = static_cast<uint32_t>(recordOffset);
    t.recordSize = sizeof(Record);
    t.recordCount = recordCount;
    t.keyBase = keyBase;
    return t;
}

template <typename Record> constexpr Table singleRowTable(size_t recordOffset)
{
    Table t{};
    t.family = Family::SingleRow;
    t.recordOffset = static_cast<uint32_t>(recordOffset);
    t.recordSize = sizeof(Record);
    t.recordCount = 1;
    return t;
}

// A table keyed by more than one column: locateRow finds each row's
// records (Record: the type of row.record, which Record columns address).
template <typename Record> constexpr Table locatedTable(RowLocator locateRow)
{
    Table t{};
    t.family = Family::Located;
    t.recordSize = sizeof(Record);
    t.locateRow = locateRow;
    return t;
}

// Consistency of a description, for a static_assert in the module (the
// parser's address is no constant expression: it is checked at run time).
constexpr bool isValid(const Table &t)
{
    if (t.table == nullptr || t.columns == nullptr || t.columnCount == 0 || t.tag == nullptr ||
        t.parserName == nullptr || t.loaderName == nullptr || t.rowType == nullptr || t.recordSize == 0) {
        return false;
    }
    // A Located table's records are wherever its locator finds them (like the
    // parser's, the locator's address is checked at run time).
    if (t.family != Family::Located &&
        (t.recordCount == 0 || static_cast<size_t>(t.recordOffset) + static_cast<size_t>(t.recordSize) * t.recordCount >
                                   sizeof(shared_memory_s))) {
        return false;
    }
    if (t.family != Family::SingleRow && t.keyColumn == nullptr) {
        return false;
    }
    if (t.family == Family::Device &&
        (t.maxLocalId + 1 > t.recordCount || t.globalOffset + t.maxLocalId >= DEVICES_SHMEM_RECORDS ||
         t.serialColumn == nullptr || t.typeColumn == nullptr || t.learnedColumn == nullptr)) {
        return false;
    }
    for (uint32_t i = 0; i < t.columnCount; ++i) {
        const Column &c = t.columns[i];
        if (c.name == nullptr) {
            return false;
        }
        size_t limit = c.target == Target::Device   ? sizeof(Devices_s)
                       : c.target == Target::Status ? sizeof(deviceStatus_s)
                       : c.target == Target::Record ? t.recordSize
                                                    : 0;
        if (static_cast<size_t>(c.offset) + c.width > limit) {
            return false;
        }
        if ((t.family == Family::Indexed || t.family == Family::SingleRow) &&
            (c.target == Target::Device || c.target == Target::Status)) {
            return false;
        }
        if (c.kind == Kind::Custom && c.codec == nullptr) {
            return false;
        }
    }
    for (uint32_t i = 0; t.printOrder != nullptr && i < t.printOrderCount; ++i) {
        if (t.printOrder[i] >= t.columnCount) {
            return false;
        }
    }
    return true;
}

// ---- The pattern's parts -----------------------------------------------------

// The row parser (the body of <table>_tbl_parser_cb): prints "[%s]:" and
// "%s Callback: argc = %d\n" (unless quiet), checks the arguments
// (check_parser_cb_parameters with file and line), takes the key from column 0
// (Located tables: the locator finds the row), clears the device row and the
// record (unless keepOnLoad; clearOnLoad, when set, clears the record),
// stores the local id in the device row (device tables), then converts every
// column by index. A key outside the table's records changes nothing and
// gives 4; an unknown column index gives 4 while the other columns are still
// taken. 0 otherwise.
int parseRow(const Table &t, void *area, int argc, char **argv, char **names, const char *file, uint32_t line);

// The loader: "SELECT * FROM %s WHERE %s = %d" (single row: "SELECT * FROM %s")
// in a 150-character buffer through transact_getTblRecord with the table's
// parser. 0, the access layer's code (19 when the parser refused a row), or 2
// for a NULL area.
uint32_t load(const Table &t, shared_memory_s *area, int32_t key);

// The print at level 30000: "==> [%s]:%s struct details:" with the caller's
// label, or "=== >>> %s struct details:" (nothing when headerOnlyForCaller),
// then one line per column (see
// PrintForm); a secret never shows its value. Nothing for a NULL area or a
// key outside the records (logged).
void print(const Table &t, const shared_memory_s *area, int32_t key, const char *caller);

// An extra integer column of a row insert.
struct ExtraValue {
    const char *column;
    int32_t value;
};

// The row insert of a device table: "INSERT OR REPLACE INTO %s (%s, %s, %s, %s)
// VALUES (?1,?2,?3,?4)" of key, serial number (8 upper-case hexadecimal
// digits), device type and learned state, then the extra columns. 45 before
// any SQL for a serial number of 0 or a local id outside 0 to maxLocalId.
uint32_t insertDeviceRow(const Table &t, int32_t localId, uint32_t serialNumber, uint32_t deviceType,
                         uint32_t learnedState, std::initializer_list<ExtraValue> extras = {});

// What differs between the families in stub activation.
struct StubRules {
    bool refuseLocalIdZero = false;        // key fobs: local id 0 is refused too
    const char *invalidIndexLog = nullptr; // "%d" line at 70000 for a refused local id or serial; NULL: none
    const char *updateFailedLog = nullptr; // "%s" line at 80000 with the statement; NULL: none
    uint32_t reloadFailedResult = 0;       // result of a failed reload; 0: the UPDATE's result stands
};

// Stub activation: local id (0 to maxLocalId) and serial number (not 0) are
// checked (45), then "UPDATE %s SET %s = ?1, %s = ?2 WHERE %s = ?3" with the
// learned state, the serial number as 8 upper-case hexadecimal digits and the
// local id, then the row is reloaded into the writable area (a failure logs
// "<loader> FAILED" at 70000). Returns the UPDATE's result, or
// reloadFailedResult when set and the reload failed.
uint32_t activateStub(const Table &t, int32_t localId, uint32_t serialNumber, uint32_t learnedState,
                      const StubRules &rules);

// The write-back of a device table: for every local id 1 to maxLocalId whose
// device row is not free (learned state not 0), one UPDATE of every column
// after the key that is written back, with the values the loader would take
// back. Failures are logged, not returned. 0, or 2 without a shared area.
uint32_t writeBack(const Table &t);

// ---- Keys and device rows ----------------------------------------------------

// A local id of a device of a device table's family: 1 to maxLocalId (row 0
// of a family is its offset row, never a device).
constexpr bool isLocalId(const Table &t, int32_t localId)
{
    return localId >= 1 && static_cast<uint32_t>(localId) <= t.maxLocalId;
}

// A key that has a record in the shared area: device tables 0 (the offset
// row) to maxLocalId, indexed tables keyBase to keyBase + recordCount - 1, any
// key of a single-row table; never a key of a Located table.
constexpr bool hasRecord(const Table &t, int32_t key)
{
    switch (t.family) {
    case Family::Device:
        return key >= 0 && static_cast<uint32_t>(key) <= t.maxLocalId;
    case Family::Indexed:
        return static_cast<int64_t>(key) - t.keyBase >= 0 &&
               static_cast<int64_t>(key) - t.keyBase < static_cast<int64_t>(t.recordCount);
    case Family::SingleRow:
        return true;
    default:
        return false;
    }
}

// The device row of a local id of a device table (global id globalOffset +
// localId); the caller has checked the id (hasRecord or isLocalId).
inline Devices_s &deviceRow(const Table &t, shared_memory_s *area, int32_t localId)
{
    return area->Devices[t.globalOffset + static_cast<uint32_t>(localId)];
}

inline const Devices_s &deviceRow(const Table &t, const shared_memory_s *area, int32_t localId)
{
    return area->Devices[t.globalOffset + static_cast<uint32_t>(localId)];
}

// The manufacturer code of a device row by manufacturer number: number 1
// (VTLDB_MANUFACTURER_VANTREL) is the only manufacturer, 0 is none.
inline constexpr const char *kManufacturerCodes[] = {"", "151617"};

constexpr bool sameColumnName(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The index of a column by its name in a description's columns; a name they
// do not have fails to compile where the index is used as a constant
// (std::integral_constant<uint16_t, columnIndex(kColumns, "...")>::value).
template <typename Columns> constexpr uint16_t columnIndex(const Columns &columns, const char *name)
{
    for (size_t i = 0; i < std::size(columns); ++i) {
        if (sameColumnName(columns[i].name, name)) {
            return static_cast<uint16_t>(i);
        }
    }
    throw "the table has no such column";
}

// A device row as a learning leaves it: learned state, serial number and
// type set, no last-seen time, and the manufacturer code (cut to its field,
// the rest of the field zero).
void markDeviceLearned(Devices_s &device, uint8_t learnedState, uint32_t serialNumber, uint32_t deviceType,
                       const char *manufacturerCode);

// Adding a learned device to a family (RF inputs and outputs).
// admitAddedDevice, the first steps: the manufacturer must be
// VTLDB_MANUFACTURER_VANTREL (else "Manufacturer is currently not supported"
// at 70000), the writable area there, and no device row of the family (local
// ids 1 to maxLocalId) may hold the serial number and type yet ("Device
// already exists deviceType 0x%02X, serialNumber 0x%08X" at 30000); then
// "vtldb_addDevice Adding Device deviceType 0x%02X, serialNumber 0x%08X" at
// 30000 and the writable area is returned (NULL: refused). adoptAddedDevice,
// once the row is inserted: reloads it into the area (a failure logged
// "<loader> FAILED" at 70000), marks its device row learned
// (markDeviceLearned, local id set) and returns its global id.
shared_memory_s *admitAddedDevice(const Table &t, uint32_t manufacturer, uint32_t serialNumber, uint32_t deviceType);
int32_t adoptAddedDevice(const Table &t, shared_memory_s *area, int32_t localId, uint8_t learnedState,
                         uint32_t serialNumber, uint32_t deviceType, const char *manufacturerCode);

// The number of rows of a device table with a device of the type that is not
// free: "SELECT COUNT(*) FROM <table> WHERE <learned column> != ?1 AND <type
// column> = ?2". 0 or the access layer's code; count is written on success
// only; statement (when not NULL) gets the text, for a failure log.
uint32_t countLearned(const Table &t, uint32_t deviceType, uint8_t *count, std::string *statement = nullptr);

// ---- Setters -------------------------------------------------------------------

// The flow of a setter of shared fields and their columns, in the setter's
// order. write(area) changes the fields of the writable area (and logs what
// the setter logs there); update() runs the UPDATE (and logs its failure) and
// returns its result. The setter's own checks (arguments, indexes) come
// before either.
//
// Shared field first: without a writable area nothing is done and the result
// is noArea; else the UPDATE's result.
template <typename Write, typename Update>
uint32_t setSharedFirst(Write &&write, Update &&update, uint32_t noArea = VTL_NULL_POINTER)
{
    shared_memory_s *area = getSharedMemoryWritable();
    if (area == nullptr) {
        return noArea;
    }
    write(*area);
    return update();
}

// Database first: a failed UPDATE's result is returned as it is and the
// fields stay; after a successful one the area is taken (noArea without it)
// and the fields are written.
template <typename Update, typename Write>
uint32_t setDatabaseFirst(Update &&update, Write &&write, uint32_t noArea = VTL_NULL_POINTER)
{
    const uint32_t result = update();
    if (result != VTL_NO_ERROR) {
        return result;
    }
    shared_memory_s *area = getSharedMemoryWritable();
    if (area == nullptr) {
        return noArea;
    }
    write(*area);
    return result;
}

// One UPDATE of a row with bound values: "UPDATE <table> SET <c1> = ?1,
// <c2> = ?2, ..." over the columns params holds, in their order, then for a
// keyed table " WHERE <key column> = ?n" with key bound last. Runs it and
// returns the access layer's result; statement (when not NULL) gets the text,
// for a failure log.
uint32_t updateRow(const Table &t, int32_t key, db_internal::Params &params, std::string *statement = nullptr);

// updateRow with its failure logged: "SQL error %d. SQL query is %s" (result
// and statement) at 70000.
uint32_t updateRowLogged(const Table &t, int32_t key, db_internal::Params &params);

// The UPDATE of a whole record (the setters of single-row tables): the
// table's columns from firstColumn on, with the values of their fields in row
// (a caller's copy or the shared record), by updateRowLogged.
uint32_t updateRecord(const RowContext &row, size_t firstColumn = 0);

// The UPDATE of some columns of the row of key (updateRow), named in any
// order, with the values of their fields in the area's records, converted as
// the write-back converts them. 4 (nothing run) for a key without a record
// or a name the table does not have.
uint32_t updateNamedColumns(const Table &t, shared_memory_s *area, int32_t key,
                            std::initializer_list<const char *> columns, std::string *statement = nullptr);
// The same from the fields of a row context (which may point at copies not
// yet in the shared area).
uint32_t updateNamedColumns(const RowContext &row, std::initializer_list<const char *> columns,
                            std::string *statement = nullptr);

// The removal of the row of a key: "DELETE FROM %s WHERE %s = %d" in a
// 150-character buffer; a failure logged "SQL error [%u] while executing
// [%s]." at 70000. The access layer's result.
uint32_t deleteRow(const Table &t, int32_t key);

// A column and the number a statement of numbers only sets it to.
struct ColumnNumber {
    const char *column;
    int64_t value;
};

// The text "UPDATE <table> SET <c1>=<v1>, <c2>=<v2>, ..." and, for a keyed
// table, " WHERE <key column>=<key>": the table's own names and numbers only,
// for setters that run and log such a statement.
std::string numberUpdate(const Table &t, std::initializer_list<ColumnNumber> values, int32_t key = 0);

// The sequence-number setter of a device family whose rows keep the last
// radio sequence number: for a local id of a device (else 0, nothing done) the
// number goes at once into the device row of the writable area (0 without
// it), then writeRow(localId, true) stores it before the call returns (an
// anti-replay counter must survive a crash right after the frame it let in).
// A row the database refuses for now (db_internal::mayPassLater) is logged
// once and handed to the background writer, which writes the row's newest
// value with writeRow(localId, false) (no line of its own) until it lands.
// writeRow reads the value from the device row when it runs; its runs never
// overlap.
uint32_t setLastSequenceNumber(const Table &t, uint16_t localId, uint32_t sequenceNumber,
                               uint32_t (*writeRow)(uint16_t localId, bool logFailure));

// A key that has a record (hasRecord); any other is logged "<function>:
// invalid <what> index %d" at 70000.
bool checkRecordKey(const Table &t, int32_t key, const char *function, const char *what);

// A text field as a reload leaves it: cut to its size, the last byte the
// terminator.
template <size_t N> void terminateText(char (&field)[N])
{
    field[N - 1] = '\0';
}

// ---- Tables whose record 0 holds a header ------------------------------------

// The header that lies over the first bytes of record 0 (tags, users), read
// and written with memcpy: records start at record 1.
template <typename Header, typename Record, size_t N> Header recordHeader(const Record (&records)[N])
{
    static_assert(sizeof(Header) <= sizeof(Record), "the header lies inside record 0");
    Header header;
    std::memcpy(&header, &records[0], sizeof header);
    return header;
}

template <typename Header, typename Record, size_t N> void setRecordHeader(Record (&records)[N], const Header &header)
{
    static_assert(sizeof(Header) <= sizeof(Record), "the header lies inside record 0");
    std::memcpy(&records[0], &header, sizeof header);
}

// A header's count of used records after one record changed from used to
// free or back: one more, or one less but never below 0. Whether it changed.
template <typename Count> bool countRecordChange(Count &count, bool wasUsed, bool isUsed)
{
    if (isUsed && !wasUsed) {
        ++count;
        return true;
    }
    if (wasUsed && !isUsed && count > 0) {
        --count;
        return true;
    }
    return false;
}

// ---- Helpers for modules and hooks -------------------------------------------

// One column of a row: the print line(s) of print, and the one parameter
// the write-back binds (the value the loader takes back). For modules whose
// rows the engine cannot find by one key (Located tables).
void printColumn(const RowContext &row, const Column &column);
void bindColumn(const RowContext &row, const Column &column, db_internal::Params &params);

// Hooks several tables share: unknownColumn that refuses a row without a
// line, or with "unknown param %d:" at 50000; and the print of a key column
// without a field of its own (" %s = %d" of the row's key), as a codec.
void ignoreUnknownColumn(const Table &table, int index);
void warnUnknownColumn(const Table &table, int index);
void printKey(const RowContext &row, const Column &column, const void *field);
constexpr Codec kKeyCodec{nullptr, nullptr, printKey}; // one copy per module: its address is a constant

// Where a column's field is in a row; NULL for a column without one.
void *fieldOf(const RowContext &row, const Column &column);

// The row context of a key; false when the key is outside the records.
bool rowOf(const Table &t, shared_memory_s *area, int32_t key, RowContext &row);

// Integer fields of 1, 2, 4 or 8 bytes.
void storeInteger(void *field, unsigned width, int64_t value);
int64_t readInteger(const void *field, unsigned width, bool isSigned);

// A date field (see Kind::Date): store a time (a value the field cannot hold
// becomes -1), read it back (-1 for an unsigned 32-bit field holding
// 0xFFFFFFFF).
void storeDate(void *field, unsigned width, bool isSigned, int64_t time);
int64_t readDate(const void *field, unsigned width, bool isSigned);

// The stored date text: local time "%m-%d-%Y %H:%M:%S" (or another strftime
// format of local time); -1 gives "".
std::string formatDate(int64_t time, const char *format = "%m-%d-%Y %H:%M:%S");

// The stored serial-number text: 8 upper-case hexadecimal digits.
std::string formatSerial(uint32_t serialNumber);

// A 64-bit serial number (tags, user interfaces): its text is 8 upper-case
// hexadecimal digits when it fits in 32 bits, else 16; read back from at most
// 32 hexadecimal digits up to the first other character (NULL reads 0),
// keeping the low 64 bits.
std::string formatSerial64(uint64_t serialNumber);
uint64_t readSerial64(const char *text);

} // namespace db_table

#endif
