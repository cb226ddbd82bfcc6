// The table-module engine: the row parser, loader, print, row insert, stub
// activation and write-back that every table module shares, driven by the
// module's description (db_table.h).

#include "db_table.h"

#include "common_vtl.h"
#include "db_DeviceLearning.h"
#include "db_backgroundWriter.h"
#include "db_internal.h"
#include "logging_vtl.h"
#include "vtlutils_strings.h"
#include "vtlutils_time.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

namespace db_table {

namespace {

// Guards against a missing array only, so index must be below argc. An entry can itself be null,
// as SQLite hands over an SQL NULL, and the readers of the text have to cope with that.
const char *valueOf(char **argv, int index)
{
    return argv != nullptr ? argv[index] : nullptr;
}

// The text of a char-array field, never reading past it.
std::string textOf(const void *field, unsigned width)
{
    const char *text = static_cast<const char *>(field);
    return std::string(text, strnlen(text, width));
}

// Steps over whole records from the table's first one. With keyBase 1, recordSize 40 and key 3 the
// entry is 2, so the record starts 80 bytes after recordOffset. A single-row table uses entry 0
// whatever the key.
uint8_t *recordOf(const Table &t, shared_memory_s *area, int32_t key)
{
    if (!hasRecord(t, key)) {
        return nullptr; // Located tables: found by the table's locator only
    }
    // Widened to 64 bits before the subtraction, so no key and base can overflow it; hasRecord has
    // already refused keys outside the table.
    const int64_t entry = t.family == Family::SingleRow ? 0 : static_cast<int64_t>(key) - t.keyBase;
    return reinterpret_cast<uint8_t *>(area) + t.recordOffset + static_cast<size_t>(entry) * t.recordSize;
}

// Takes one column's text into its field.
int parseColumn(const RowContext &row, const Column &c, const char *text)
{
    // Skipped columns count as success. They still take up a position in the row, so the
    // description must list them to keep the later columns aligned.
    if (c.kind == Kind::Skip || (c.options & kNoLoad) != 0) {
        return 0;
    }
    void *field = fieldOf(row, c);
    // Comes before the null check: a codec gets the row as well and may work without a field of
    // its own. A custom column with no parse function is accepted and ignored.
    if (c.kind == Kind::Custom) {
        return c.codec != nullptr && c.codec->parse != nullptr ? c.codec->parse(row, c, field, text) : 0;
    }
    // The row has no place for this column, for example a Status column in a row without a device.
    // That is no error.
    if (field == nullptr) {
        return 0;
    }
    switch (c.kind) {
    case Kind::Int:
        // 64-bit fields take the whole range; the others a 32-bit value.
        storeInteger(field, c.width, c.width == 8 ? safe_atoll(text) : safe_atoi(text));
        break;
    // Stores exactly 0 or 1. Reading 64 bits and comparing before the store matters: 256 cut to a
    // one-byte field would become 0 and turn a set flag off.
    case Kind::Flag:
        storeInteger(field, c.width, safe_atoll(text) != 0 ? 1 : 0);
        break;
    case Kind::Text:
        vtlutils_strlcpy(static_cast<char *>(field), text != nullptr ? text : "", c.width);
        break;
    case Kind::HexSerial:
        storeInteger(field, c.width, static_cast<int64_t>(readSerial64(text)));
        break;
    // An SQL NULL becomes -1, the unset date, which formatDate turns back into an empty text.
    case Kind::Date:
        storeDate(field, c.width, c.isSigned, text != nullptr ? date_string_to_time(text) : -1);
        break;
    default:
        break;
    }
    return 0;
}

// The order of key, serial, type, learned state and then the extras is the order in which
// insertDeviceRow binds its values. Change both together, or values land in the wrong columns.
std::string columnList(const Table &t, std::initializer_list<ExtraValue> extras)
{
    std::string list = std::string(t.keyColumn) + ", " + t.serialColumn + ", " + t.typeColumn + ", " + t.learnedColumn;
    for (const ExtraValue &extra : extras) {
        list += ", ";
        list += extra.column;
    }
    return list;
}

// Whether a device row of the family holds the serial number and type (logged).
bool isKnownDevice(const Table &t, const shared_memory_s *area, uint32_t serialNumber, uint32_t deviceType)
{
    // Ids are tried from 1 up until isLocalId refuses one. Both serial number and type must match,
    // so the same serial under another type counts as a new device.
    for (int32_t localId = 1; isLocalId(t, localId); ++localId) {
        const Devices_s &row = deviceRow(t, area, localId);
        if (row.serialNumber == serialNumber && row.deviceType == deviceType) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Device already exists deviceType 0x%02X, serialNumber 0x%08X",
                       static_cast<unsigned>(deviceType), static_cast<unsigned>(serialNumber));
            return true;
        }
    }
    return false;
}

} // namespace

// ---- Helpers -----------------------------------------------------------------

void bindColumn(const RowContext &row, const Column &c, db_internal::Params &params)
{
    // Adds the field's value to params in the form parseColumn reads back. Kinds other than Custom
    // need a row in which the field exists, since its bytes are read directly.
    const void *field = fieldOf(row, c);
    if (c.kind == Kind::Custom) {
        // A codec's bind must add exactly one parameter: writeBack numbers its placeholders by
        // counting columns, so one too many or too few would shift each later value, the key
        // included.
        if (c.codec != nullptr && c.codec->bind != nullptr) {
            c.codec->bind(row, c, field, params);
        } else {
            params.text(c.name, ""); // keeps the parameter numbering
        }
        return;
    }
    switch (c.kind) {
    case Kind::Int:
        // Eight-byte values travel as decimal text, which safe_atoll reads back on load. Narrower
        // ones go as 32-bit integers: an unsigned four-byte 0xFFFFFFFF is bound as -1, and storing
        // -1 on load gives 0xFFFFFFFF again.
        if (c.width == 8) {
            params.text(c.name, std::to_string(readInteger(field, 8, c.isSigned)).c_str());
        } else {
            // What safe_atoi reads back into the same field.
            params.integer(c.name,
                           static_cast<int32_t>(static_cast<uint32_t>(readInteger(field, c.width, c.isSigned))));
        }
        break;
    // Any nonzero byte pattern is written as 1, matching what parseColumn stores.
    case Kind::Flag:
        params.integer(c.name, readInteger(field, c.width, false) != 0 ? 1 : 0);
        break;
    case Kind::Text:
        params.text(c.name, textOf(field, c.width).c_str());
        break;
    case Kind::HexSerial:
        params.text(c.name, formatSerial64(static_cast<uint64_t>(readInteger(field, c.width, false))).c_str());
        break;
    case Kind::Date:
        params.text(c.name, formatDate(readDate(field, c.width, c.isSigned)).c_str());
        break;
    default:
        break;
    }
}

void printColumn(const RowContext &row, const Column &c)
{
    // Skip and None leave no line at all, while secret and hidden columns below still show their
    // name.
    if (c.kind == Kind::Skip || c.printForm == PrintForm::None) {
        return;
    }
    const void *field = fieldOf(row, c);
    // Checked before the codec is called, so a custom print function never gets to log a column
    // marked kSecret.
    if ((c.options & kSecret) != 0 || c.printForm == PrintForm::Hidden) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = [hidden]", c.name);
        return;
    }
    if (c.kind == Kind::Custom) {
        if (c.codec != nullptr && c.codec->print != nullptr) {
            c.codec->print(row, c, field);
        }
        return;
    }
    if (field == nullptr) {
        return;
    }
    if (c.kind == Kind::Text) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %s", c.name, textOf(field, c.width).c_str());
        return;
    }
    PrintForm form = c.printForm;
    // The default form follows the kind: serials in hex, dates as a time value, signed integers
    // signed and the rest unsigned. A form set in the description wins over this.
    if (form == PrintForm::Default) {
        form = c.kind == Kind::HexSerial             ? PrintForm::Hex
               : c.kind == Kind::Date                ? PrintForm::Time
               : (c.kind == Kind::Int && c.isSigned) ? PrintForm::Signed
                                                     : PrintForm::Unsigned;
    }
    // The sign is extended for the Signed form only. A signed one-byte -1 thus prints as 0xFF in
    // hex; extended first, it would print as 0xFFFFFFFF.
    const int64_t value = c.kind == Kind::Date ? readDate(field, c.width, c.isSigned)
                                               : readInteger(field, c.width, c.isSigned && form == PrintForm::Signed);
    if (c.width == 8) {
        switch (form) {
        case PrintForm::Signed:
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %" PRId64, c.name, value);
            break;
        case PrintForm::Hex:
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = 0x%" PRIX64, c.name, static_cast<uint64_t>(value));
            break;
        case PrintForm::HexLower:
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = 0x%" PRIx64, c.name, static_cast<uint64_t>(value));
            break;
        case PrintForm::HexBare:
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %" PRIx64, c.name, static_cast<uint64_t>(value));
            break;
        // Takes Unsigned and Time alike, so an unset eight-byte date (-1) shows as
        // 18446744073709551615.
        default:
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %" PRIu64, c.name, static_cast<uint64_t>(value));
            break;
        }
        return;
    }
    // Fields of up to 32 bits print as the board prints them (its long is 32 bits).
    const uint32_t bits = static_cast<uint32_t>(value);
    switch (form) {
    case PrintForm::Signed:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %d", c.name, static_cast<int>(static_cast<int32_t>(bits)));
        break;
    case PrintForm::Hex:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = 0x%X", c.name, static_cast<unsigned>(bits));
        break;
    case PrintForm::HexLower:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = 0x%x", c.name, static_cast<unsigned>(bits));
        break;
    case PrintForm::HexBare:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %x", c.name, static_cast<unsigned>(bits));
        break;
    // Prints the raw seconds. An unset date has all 32 bits set and shows as 4294967295.
    case PrintForm::Time:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %lu", c.name, static_cast<unsigned long>(bits));
        break;
    default:
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %u", c.name, static_cast<unsigned>(bits));
        break;
    }
}

// Silences the message only: parseRow still reports VTL_INVALID_PARAMETER for the row after
// calling this hook.
void ignoreUnknownColumn(const Table &, int) {}

void warnUnknownColumn(const Table &, int index)
{
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "unknown param %d:", index);
}

// Prints the key the row was located by and leaves the field unread, so it also works where the
// record holds no copy of the key. For a single-row table rowOf sets that key to 0.
void printKey(const RowContext &row, const Column &column, const void *)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %d", column.name, static_cast<int>(row.key));
}

// Keeps the low bytes of the value, so 300 in a one-byte field becomes 44; callers that care check
// the range first, as storeDate does. The copy through memcpy works at any alignment and for any
// field type.
void storeInteger(void *field, unsigned width, int64_t value)
{
    switch (width) {
    case 1: {
        uint8_t v = static_cast<uint8_t>(value);
        std::memcpy(field, &v, sizeof v);
        break;
    }
    case 2: {
        uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(field, &v, sizeof v);
        break;
    }
    case 4: {
        uint32_t v = static_cast<uint32_t>(value);
        std::memcpy(field, &v, sizeof v);
        break;
    }
    case 8: {
        uint64_t v = static_cast<uint64_t>(value);
        std::memcpy(field, &v, sizeof v);
        break;
    }
    // A width other than 1, 2, 4 or 8 writes nothing, and readInteger returns 0 for it.
    default:
        break;
    }
}

// The counterpart of storeInteger. The flag decides how narrow fields widen: a byte 0xFF gives -1
// when signed and 255 when not.
int64_t readInteger(const void *field, unsigned width, bool isSigned)
{
    switch (width) {
    case 1: {
        uint8_t v;
        std::memcpy(&v, field, sizeof v);
        return isSigned ? static_cast<int8_t>(v) : v;
    }
    case 2: {
        uint16_t v;
        std::memcpy(&v, field, sizeof v);
        return isSigned ? static_cast<int16_t>(v) : v;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, field, sizeof v);
        return isSigned ? static_cast<int32_t>(v) : static_cast<int64_t>(v);
    }
    // The signed flag has no effect at full width: the bit pattern is handed back, and callers
    // cast it to uint64_t where they need the unsigned value.
    case 8: {
        uint64_t v;
        std::memcpy(&v, field, sizeof v);
        return static_cast<int64_t>(v);
    }
    default:
        return 0;
    }
}

// Makes a time that does not fit a four-byte field unset instead of letting it wrap to another
// date. In a signed field 2147483648 is one past the limit and is stored as -1.
void storeDate(void *field, unsigned width, bool isSigned, int64_t time)
{
    if (width == 4) {
        const int64_t low = isSigned ? INT32_MIN : 0;
        // The unsigned limit is one below the maximum because 0xFFFFFFFF itself marks an unset
        // date.
        const int64_t high = isSigned ? INT32_MAX : static_cast<int64_t>(UINT32_MAX) - 1;
        if (time < low || time > high) {
            time = -1; // 0xFFFFFFFF in an unsigned field
        }
    }
    storeInteger(field, width, time);
}

// Undoes storeDate: in an unsigned four-byte field the unset mark reads as 4294967295 and must
// become -1 again, or formatDate would print it as a real date.
int64_t readDate(const void *field, unsigned width, bool isSigned)
{
    int64_t value = readInteger(field, width, isSigned);
    if (width == 4 && !isSigned && value == static_cast<int64_t>(UINT32_MAX)) {
        return -1;
    }
    return value;
}

// Gives an empty text for an unset date and for each failure below, so a caller cannot tell these
// apart.
std::string formatDate(int64_t time, const char *format)
{
    if (time == -1) {
        return std::string();
    }
    vtlutils_followBoardTimeZone(); // the zone the date parser reads in
    const time_t t = static_cast<time_t>(time);
    struct tm local {};
    char text[32] = {};
    // The first test catches a time_t too narrow for the value. strftime returns 0 when the text
    // does not fit its 32 bytes, and the buffer must not be used then.
    if (static_cast<int64_t>(t) != time || localtime_r(&t, &local) == nullptr ||
        strftime(text, sizeof text, format, &local) == 0) {
        return std::string();
    }
    return text;
}

// Pads to eight digits, so 0x1A becomes "0000001A"; nine bytes hold the digits and the terminator.
std::string formatSerial(uint32_t serialNumber)
{
    char text[9];
    snprintf(text, sizeof text, "%08X", static_cast<unsigned>(serialNumber));
    return text;
}

// Values that fit 32 bits get the same eight digits as formatSerial, so both write one spelling
// for one serial. Larger ones take sixteen: 0x100000000 gives "0000000100000000".
std::string formatSerial64(uint64_t serialNumber)
{
    char text[17];
    if (serialNumber <= UINT32_MAX) {
        snprintf(text, sizeof text, "%08" PRIX32, static_cast<uint32_t>(serialNumber));
    } else {
        snprintf(text, sizeof text, "%016" PRIX64, serialNumber);
    }
    return text;
}

// Reads hex digits of either case up to the first other character. "1A" gives 26, while "0x1A"
// gives 0, because the x ends the number. Null and empty text give 0 too.
uint64_t readSerial64(const char *text)
{
    // The same digits the 32-bit reader takes; a 32-bit field keeps their low half.
    uint64_t value = 0;
    for (int i = 0; text != nullptr && i < 32; ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        // Each digit shifts the earlier ones up by four bits; beyond sixteen digits the first ones
        // fall out at the top, so the last sixteen remain.
        value = (value << 4) | digit;
    }
    return value;
}

// Finds the places of a row in the shared area, the step that loading, printing and writing back
// all start from. True means row.record is set, and row.device too for a Device table. On false
// the context must not be used for field access.
bool rowOf(const Table &t, shared_memory_s *area, int32_t key, RowContext &row)
{
    // Filled before any check, so a failed call leaves no pointers from an earlier row behind.
    // Single-row tables get key 0 whatever was passed.
    row = RowContext{area, &t, t.family == Family::SingleRow ? 0 : key, nullptr, nullptr};
    if (area == nullptr) {
        return false;
    }
    if (t.family == Family::Device) {
        // The key is checked before deviceRow is called, since that call indexes the device rows
        // with it.
        if (!hasRecord(t, key)) {
            return false;
        }
        row.device = &deviceRow(t, area, key);
    }
    row.record = recordOf(t, area, row.key);
    return row.record != nullptr;
}

// A column's own locator takes precedence over its target and offset. Null means the row lacks the
// part the column lives in; parseColumn and printColumn pass over such a column.
void *fieldOf(const RowContext &row, const Column &column)
{
    if (column.locator != nullptr) {
        return column.locator(row);
    }
    uint8_t *base = nullptr;
    switch (column.target) {
    case Target::Device:
        base = reinterpret_cast<uint8_t *>(row.device);
        break;
    case Target::Status:
        // The address of status may be formed only from a real device; from a null one it would
        // yield a small non-null address that passes the later check.
        base = row.device != nullptr ? reinterpret_cast<uint8_t *>(&row.device->status) : nullptr;
        break;
    case Target::Record:
        base = row.record;
        break;
    default:
        break;
    }
    return base != nullptr ? base + column.offset : nullptr;
}

// ---- The pattern's parts -------------------------------------------------------

int parseRow(const Table &t, void *area, int argc, char **argv, char **names, const char *file, uint32_t line)
{
    if (!t.quiet) {
        printf("[%s]:", t.tag);
        printf("%s Callback: argc = %d\n", t.parserName, argc);
    }
    check_parser_cb_parameters(argc, argv, names, file, t.parserName, line);

    // Column 0 must be the key in each table that is not single-row. For Located tables the number
    // serves the error message only, as their locator works from the column values.
    const int32_t key = (t.family != Family::SingleRow && argc > 0) ? safe_atoi(valueOf(argv, 0)) : 0;
    RowContext row;
    // A located row needs at least one of the two pointers; with neither there would be nothing to
    // load into.
    const bool located = t.family == Family::Located
                             ? area != nullptr && t.locateRow != nullptr &&
                                   t.locateRow(t, static_cast<shared_memory_s *>(area), argc, argv, row) &&
                                   (row.device != nullptr || row.record != nullptr)
                             : rowOf(t, static_cast<shared_memory_s *>(area), key, row);
    if (!located) {
        // A row whose key has no place in the shared area must not write past it.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s: row %d of %s has no place in the shared area", t.parserName,
                   static_cast<int>(key), t.table);
        return VTL_INVALID_PARAMETER;
    }
    // Clears what an earlier load left, so columns absent from this row do not keep old values.
    // Tables with keepOnLoad retain them instead.
    if (!t.keepOnLoad) {
        if (row.device != nullptr) {
            std::memset(row.device, 0, sizeof *row.device);
        }
        // The hook replaces the clearing of the record only; the device row has already been
        // zeroed above.
        if (t.clearOnLoad != nullptr) {
            t.clearOnLoad(row);
        } else if (row.record != nullptr) {
            std::memset(row.record, 0, t.recordSize);
        }
    }
    // Set after the clearing, which would wipe it. It is also set with keepOnLoad, so the device
    // row carries its id whether or not a column stores it.
    if (row.device != nullptr && t.family == Family::Device) {
        row.device->localId = static_cast<uint8_t>(key);
    }

    int result = 0;
    for (int i = 0; i < argc; ++i) {
        // The database row has more columns than the description. The surplus is reported and the
        // known columns stay loaded, but the row's result becomes an error.
        if (static_cast<uint32_t>(i) >= t.columnCount) {
            if (t.unknownColumn != nullptr) {
                t.unknownColumn(t, i);
            } else {
                printf("[%s]:", t.tag);
                printf(" problematic index = %d\n", i);
            }
            result = VTL_INVALID_PARAMETER;
            continue;
        }
        // A bad column does not end the row: the rest are still parsed, and the error is returned
        // at the end.
        if (parseColumn(row, t.columns[i], valueOf(argv, i)) != 0) {
            result = VTL_INVALID_PARAMETER;
        }
    }
    // Runs after errors too, so the hook must cope with a row that is only partly filled.
    if (t.afterLoad != nullptr) {
        t.afterLoad(row);
    }
    return result;
}

// Reads one row again from the database into the shared area through the table's parser. A
// single-row table is read without a WHERE clause, so its key is ignored.
uint32_t load(const Table &t, shared_memory_s *area, int32_t key)
{
    if (area == nullptr || t.parser == nullptr) {
        return VTL_NULL_POINTER;
    }
    char query[150];
    if (t.family == Family::SingleRow) {
        snprintf(query, sizeof query, "SELECT * FROM %s", t.table);
    } else {
        snprintf(query, sizeof query, "SELECT * FROM %s WHERE %s = %d", t.table, t.keyColumn, static_cast<int>(key));
    }
    return transact_getTblRecord(area, query, t.parser);
}

// Logs the row as it stands in shared memory; the database is not asked. Tables that rowOf cannot
// find by key, the Located ones, end in the error message.
void print(const Table &t, const shared_memory_s *area, int32_t key, const char *caller)
{
    RowContext row;
    // The const is dropped only because rowOf takes a writable area.
    if (!rowOf(t, const_cast<shared_memory_s *>(area), key, row)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s: no record %d to print", t.rowType, static_cast<int>(key));
        return;
    }
    if (caller != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "==> [%s]:%s struct details:", caller, t.rowType);
    } else if (!t.headerOnlyForCaller) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "=== >>> %s struct details:", t.rowType);
    }
    // With a print order only the columns it names appear, in that order. Its entries are indexes
    // into the columns, so they must be adjusted when the columns change places.
    const uint32_t count = t.printOrder != nullptr ? t.printOrderCount : t.columnCount;
    for (uint32_t i = 0; i < count; ++i) {
        printColumn(row, t.columns[t.printOrder != nullptr ? t.printOrder[i] : i]);
    }
}

// Writes the row to the database only; the shared area changes when the row is loaded. Serial
// number 0 is refused like an id without a record. As a replace, it drops an existing row with the
// same key, and columns not named here get their defaults.
uint32_t insertDeviceRow(const Table &t, int32_t localId, uint32_t serialNumber, uint32_t deviceType,
                         uint32_t learnedState, std::initializer_list<ExtraValue> extras)
{
    // A row past the family's records could never be loaded.
    if (serialNumber == 0 || !hasRecord(t, localId)) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    std::string values = "?1,?2,?3,?4";
    for (size_t i = 0; i < extras.size(); ++i) {
        // The four fixed values come first, so extra 0 is parameter 5: two extras add ",?5,?6".
        values += ",?" + std::to_string(i + 5);
    }
    const std::string sql =
        std::string("INSERT OR REPLACE INTO ") + t.table + " (" + columnList(t, extras) + ") VALUES (" + values + ")";
    db_internal::Params params;
    params.integer(t.keyColumn, localId)
        .text(t.serialColumn, formatSerial(serialNumber).c_str())
        .integer(t.typeColumn, static_cast<int32_t>(deviceType))
        .integer(t.learnedColumn, static_cast<int32_t>(learnedState));
    for (const ExtraValue &extra : extras) {
        params.integer(extra.column, extra.value);
    }
    return transact_getreclist(nullptr, sql.c_str(), params.record());
}

// Gives an existing row its serial number and learned state, then loads it so that shared memory
// agrees with the database. The type column is left as it is.
uint32_t activateStub(const Table &t, int32_t localId, uint32_t serialNumber, uint32_t learnedState,
                      const StubRules &rules)
{
    if (serialNumber == 0 || !hasRecord(t, localId) || (rules.refuseLocalIdZero && localId == 0)) {
        if (rules.invalidIndexLog != nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, rules.invalidIndexLog, static_cast<int>(localId));
        }
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    char sql[256];
    snprintf(sql, sizeof sql, "UPDATE %s SET %s = ?1, %s = ?2 WHERE %s = ?3", t.table, t.learnedColumn, t.serialColumn,
             t.keyColumn);
    db_internal::Params params;
    params.integer(t.learnedColumn, static_cast<int32_t>(learnedState))
        .text(t.serialColumn, formatSerial(serialNumber).c_str())
        .integer(t.keyColumn, localId);
    // A failed update does not return yet: the reload below still brings shared memory to what the
    // database holds.
    uint32_t result = transact_getreclist(nullptr, sql, params.record());
    if (result != 0 && rules.updateFailedLog != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, rules.updateFailedLog, sql);
    }
    if (load(t, getSharedMemoryWritable(), localId) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s FAILED", t.loaderName);
        // With a nonzero reloadFailedResult the reload error replaces the update's result.
        // Otherwise it is only logged, and the caller gets the result of the update.
        if (rules.reloadFailedResult != 0) {
            return rules.reloadFailedResult;
        }
    }
    return result;
}

// Changes shared memory only. The last-seen time is reset so that a new device does not inherit
// the one of the slot's former device.
void markDeviceLearned(Devices_s &device, uint8_t learnedState, uint32_t serialNumber, uint32_t deviceType,
                       const char *manufacturerCode)
{
    device.status._learned = learnedState;
    device.serialNumber = serialNumber;
    device.deviceType = deviceType;
    device.lastSeen = 0;
    // Clears the whole array first, so no tail of a longer earlier code stays behind the new
    // terminator.
    std::memset(device.constData.CD_manufacturer, 0, sizeof device.constData.CD_manufacturer);
    vtlutils_strlcpy(device.constData.CD_manufacturer, manufacturerCode, sizeof device.constData.CD_manufacturer);
}

// Returns the shared area to work on, or null for an unsupported manufacturer, a missing area or a
// device already known. The caller learns the cause only from the log, and a missing area is not
// logged here.
shared_memory_s *admitAddedDevice(const Table &t, uint32_t manufacturer, uint32_t serialNumber, uint32_t deviceType)
{
    if (manufacturer != VTLDB_MANUFACTURER_VANTREL) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Manufacturer is currently not supported");
        return nullptr;
    }
    shared_memory_s *area = getSharedMemoryWritable();
    if (area == nullptr || isKnownDevice(t, area, serialNumber, deviceType)) {
        return nullptr;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "vtldb_addDevice Adding Device deviceType 0x%02X, serialNumber 0x%08X",
               static_cast<unsigned>(deviceType), static_cast<unsigned>(serialNumber));
    return area;
}

// Expects the row in the database already, loads it and then sets the learned values over it. The
// order matters, because a load may clear the device row and would wipe values set before it.
// Neither area nor localId is checked here.
int32_t adoptAddedDevice(const Table &t, shared_memory_s *area, int32_t localId, uint8_t learnedState,
                         uint32_t serialNumber, uint32_t deviceType, const char *manufacturerCode)
{
    // A failed load is logged only; the device is still marked learned in shared memory from the
    // arguments.
    if (load(t, area, localId) != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s FAILED", t.loaderName);
    }
    Devices_s &device = deviceRow(t, area, localId);
    // Set here as well, since after a failed load the parser may not have filled it.
    device.localId = static_cast<uint8_t>(localId);
    markDeviceLearned(device, learnedState, serialNumber, deviceType, manufacturerCode);
    // Turns the family's own id into the global one: with a globalOffset of 100, local id 3
    // becomes 103.
    return static_cast<int32_t>(t.globalOffset) + localId;
}

// Asks the database, not shared memory. The statement text is handed out before it runs, so a
// caller can log it on failure; count is written on success only.
uint32_t countLearned(const Table &t, uint32_t deviceType, uint8_t *count, std::string *statement)
{
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + t.table + " WHERE " + t.learnedColumn +
                            " != ?1 AND " + t.typeColumn + " = ?2";
    if (statement != nullptr) {
        *statement = sql;
    }
    db_internal::Params params;
    params.integer(t.learnedColumn, LEARNED_STATE_FREE).integer(t.typeColumn, static_cast<int32_t>(deviceType));
    int32_t value = 0;
    const uint32_t result = transact_getvalue(&value, 0, sql.c_str(), params.record());
    if (result == VTL_NO_ERROR) {
        *count = static_cast<uint8_t>(value);
    }
    return result;
}

// Writes the values collected in params to one row, taking the column names from the parameters
// themselves. At least one value must be bound, or the SET list is empty. The key is appended to
// the caller's params, so they should not be reused for another row.
uint32_t updateRow(const Table &t, int32_t key, db_internal::Params &params, std::string *statement)
{
    const db_record_t *values = params.record();
    std::string sql = std::string("UPDATE ") + t.table + " SET ";
    for (uint32_t i = 0; i < values->fldlen; ++i) {
        sql += (i == 0 ? "" : ", ") + std::string(values->fields[i].name) + " = ?" + std::to_string(i + 1);
    }
    // The placeholder number is taken before the key is added, while fldlen still counts the SET
    // values alone: with two values the key is ?3.
    if (t.family != Family::SingleRow) {
        sql += std::string(" WHERE ") + t.keyColumn + " = ?" + std::to_string(values->fldlen + 1);
        params.integer(t.keyColumn, key);
    }
    if (statement != nullptr) {
        *statement = sql;
    }
    return transact_getreclist(nullptr, sql.c_str(), params.record());
}

uint32_t updateRowLogged(const Table &t, int32_t key, db_internal::Params &params)
{
    std::string sql;
    const uint32_t result = updateRow(t, key, params, &sql);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SQL error %d. SQL query is %s", static_cast<int>(result), sql.c_str());
    }
    return result;
}

// Writes the columns from firstColumn to the end; starting at 1 leaves out the key. A Skip column
// binds nothing, and since updateRow builds its list from what was bound, the numbering still
// fits. Unlike writeBack, this does not look at kNoWriteBack.
uint32_t updateRecord(const RowContext &row, size_t firstColumn)
{
    const Table &t = *row.table;
    db_internal::Params params;
    for (size_t i = firstColumn; i < t.columnCount; ++i) {
        bindColumn(row, t.columns[i], params);
    }
    return updateRowLogged(t, row.key, params);
}

// For rows found by key. Located tables have to come with their own RowContext to the overload
// below.
uint32_t updateNamedColumns(const Table &t, shared_memory_s *area, int32_t key,
                            std::initializer_list<const char *> columns, std::string *statement)
{
    RowContext row;
    if (!rowOf(t, area, key, row)) {
        return VTL_INVALID_PARAMETER;
    }
    return updateNamedColumns(row, columns, statement);
}

// Looks up each name in the description and binds the matching field. All names are resolved
// before the statement runs, so one bad name leaves the database unchanged and statement unset.
uint32_t updateNamedColumns(const RowContext &row, std::initializer_list<const char *> columns, std::string *statement)
{
    const Table &t = *row.table;
    db_internal::Params params;
    for (const char *name : columns) {
        const Column *column = nullptr;
        // Ends at the first match, so of two columns with the same name the earlier one is
        // written.
        for (size_t i = 0; i < t.columnCount && column == nullptr; ++i) {
            if (sameColumnName(t.columns[i].name, name)) {
                column = &t.columns[i];
            }
        }
        if (column == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Table %s has no column %s", t.table, name);
            return VTL_INVALID_PARAMETER;
        }
        if (column->kind == Kind::Custom && (column->codec == nullptr || column->codec->bind == nullptr)) {
            // Such a column would be written as an empty text.
            VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Column %s of %s cannot be written back", name, t.table);
            return VTL_INVALID_PARAMETER;
        }
        bindColumn(row, *column, params);
    }
    return updateRow(t, row.key, params, statement);
}

// Checks and logs in one step; function and what only shape the message.
bool checkRecordKey(const Table &t, int32_t key, const char *function, const char *what)
{
    if (!hasRecord(t, key)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s: invalid %s index %d", function, what, static_cast<int>(key));
        return false;
    }
    return true;
}

// Removes the database row only; the record in shared memory keeps its values. Deleting a key that
// has no row is no error in SQL.
uint32_t deleteRow(const Table &t, int32_t key)
{
    char sql[150];
    snprintf(sql, sizeof sql, "DELETE FROM %s WHERE %s = %d", t.table, t.keyColumn, static_cast<int>(key));
    const uint32_t result = transact_getreclist(nullptr, sql, nullptr);
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SQL error [%u] while executing [%s].", static_cast<unsigned>(result), sql);
    }
    return result;
}

// Only builds the text; running it is up to the caller. Values 3 for A and 5 for B with key 2 give
// "SET A=3, B=5 WHERE" and then the key column "=2". The list must not be empty. Values stand
// directly in the text, which works because they are numbers.
std::string numberUpdate(const Table &t, std::initializer_list<ColumnNumber> values, int32_t key)
{
    std::string sql = std::string("UPDATE ") + t.table + " SET ";
    bool first = true;
    for (const ColumnNumber &v : values) {
        sql += (first ? "" : ", ") + std::string(v.column) + "=" + std::to_string(v.value);
        first = false;
    }
    if (t.family != Family::SingleRow) {
        sql += std::string(" WHERE ") + t.keyColumn + "=" + std::to_string(key);
    }
    return sql;
}

// Sequence-number rows are written by the caller and by the background
// writer: each reads the newest value and writes it under the statement
// lock (which its statement takes anyway, and a write transaction holds), so
// an older value never lands after a newer one.
static uint32_t writeSequenceNumberRow(uint32_t (*writeRow)(uint16_t localId, bool logFailure), uint16_t localId,
                                       bool logFailure)
{
    // The named object holds the lock until writeRow has returned; an unnamed temporary would
    // release it before the write began.
    const auto statement = db_internal::statementLock();
    return writeRow(localId, logFailure);
}

// Puts the number into shared memory first and into the database second, because writeRow gets no
// value and has to fetch the newest one itself.
uint32_t setLastSequenceNumber(const Table &t, uint16_t localId, uint32_t sequenceNumber,
                               uint32_t (*writeRow)(uint16_t localId, bool logFailure))
{
    if (!isLocalId(t, localId)) {
        return 0;
    }
    shared_memory_s *area = getSharedMemoryWritable();
    if (area == nullptr) {
        return 0;
    }
    // An atomic store, so a reader in another thread or process never sees half a number. Relaxed
    // order is enough for that; it promises nothing about other fields.
    __atomic_store_n(&deviceRow(t, area, localId).lastSequenceNumber, sequenceNumber, __ATOMIC_RELAXED);
    // An anti-replay counter is stored before the caller acts on the frame:
    // a counter left behind by a crash would let the same frames in again.
    const uint32_t result = writeSequenceNumberRow(writeRow, localId, true);
    if (db_internal::mayPassLater(result)) {
        // Never said stored when it was not: the row is written again from
        // the background writer (with the newest value then) until the
        // database takes it.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "The last sequence number %u of %s %u is not stored yet: it is stored as soon as the database "
                   "takes it",
                   static_cast<unsigned>(sequenceNumber), t.table, static_cast<unsigned>(localId));
        // The task captures the id and the writer but not the number, so a later call's newer
        // value is what gets written. Its name holds table and id, which keeps the rows apart. It
        // passes false for logFailure, as the refusal has been logged above.
        db_backgroundWriter::enqueueRefused(
            std::string("lastSequenceNumber:") + t.table + ":" + std::to_string(localId),
            [writeRow, localId](bool) { return writeSequenceNumberRow(writeRow, localId, false); });
    } else if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The last sequence number %u of %s %u cannot be stored: %u",
                   static_cast<unsigned>(sequenceNumber), t.table, static_cast<unsigned>(localId),
                   static_cast<unsigned>(result));
    }
    // The result is 0 on each path, so a caller can learn of a number that was not stored only
    // from the log.
    return 0;
}

// Copies the device rows from shared memory to the database with one UPDATE each. Rows must
// already exist there: an UPDATE that matches none changes nothing and reports no error.
uint32_t writeBack(const Table &t)
{
    shared_memory_s *area = const_cast<shared_memory_s *>(vtldb_getSharedMemory());
    if (area == nullptr || t.family != Family::Device) {
        return VTL_NULL_POINTER;
    }
    // One statement text for every row: the values are bound.
    std::string sql = std::string("UPDATE ") + t.table + " SET";
    int parameter = 0;
    // Starts at 1 because column 0 is the key, which belongs in the WHERE clause.
    for (uint32_t i = 1; i < t.columnCount; ++i) {
        const Column &c = t.columns[i];
        // The same test decides below which values are bound. The two must stay alike, or
        // placeholders and values no longer match.
        if (c.kind == Kind::Skip || (c.options & kNoWriteBack) != 0) {
            continue;
        }
        sql += parameter == 0 ? " " : ", ";
        ++parameter;
        sql += std::string(c.name) + " = ?" + std::to_string(parameter);
    }
    if (parameter == 0) {
        return 0;
    }
    // The key takes the number after the last column: with columns A and B written as ?1 and ?2,
    // it is ?3.
    sql += std::string(" WHERE ") + t.keyColumn + " = ?" + std::to_string(parameter + 1);

    // Every row that is not free, gaps in the local ids included.
    for (uint32_t localId = 1; localId <= t.maxLocalId; ++localId) {
        RowContext row;
        // rowOf has to come first, as it sets row.device, which the second test reads. Free slots
        // are passed over so that their empty values do not overwrite a database row.
        if (!rowOf(t, area, static_cast<int32_t>(localId), row) || row.device->status._learned == LEARNED_STATE_FREE) {
            continue;
        }
        db_internal::Params params;
        for (uint32_t i = 1; i < t.columnCount; ++i) {
            const Column &c = t.columns[i];
            if (c.kind != Kind::Skip && (c.options & kNoWriteBack) == 0) {
                bindColumn(row, c, params);
            }
        }
        // Bound last, to match the highest placeholder number in the statement.
        params.integer(t.keyColumn, static_cast<int32_t>(localId));
        // A failed row is logged and the others are still written; the final 0 therefore does not
        // mean that each row was stored.
        if (transact_getreclist(nullptr, sql.c_str(), params.record()) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Write-back of %s row %u failed", t.table, static_cast<unsigned>(localId));
        }
    }
    return 0;
}

} // namespace db_table
