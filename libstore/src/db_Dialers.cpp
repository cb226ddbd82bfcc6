// Tables `dialers` (communication channels, ids 1 to 16, kept in the 16
// dialer slots: id n loads into slot n - 1), `ktzKeys` and
// `firmwareVersionsUrls` (single rows). The dialer slots are shared with the
// keep-alive destination setter, which places a dialer in any free slot; the
// loader keeps dialersCount as the number of used slots for both.

#include "db_Dialers.h"

#include "common_vtl.h"
#include "db.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace {

int Dialers_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);
int Dialer_parser_cb(void *record, int argc, char **argv, char **columnNames);
int KtzKeys_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);
int FirmwareVersionsUrls_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// The shared slots keep the first 15 characters of a phone number; a
// caller's record keeps all its field holds (24).
constexpr size_t kWholeField = 0;

// A text column kept to at most Limit characters (kWholeField: the field's
// size - 1); a NULL value reads as that many "0" characters, terminated.
template <size_t Limit>
int parseZeroFilledText(const db_table::RowContext &, const db_table::Column &column, void *field, const char *text)
{
    const size_t room = static_cast<size_t>(column.width) - 1;
    const size_t limit = Limit == kWholeField ? room : std::min(Limit, room);
    char *out = static_cast<char *>(field);
    std::memset(out, 0, column.width);
    if (text == nullptr) {
        std::memset(out, '0', limit);
    } else {
        std::memcpy(out, text, strnlen(text, limit));
    }
    return 0;
}

void printText(const db_table::RowContext &, const db_table::Column &column, const void *field)
{
    const char *text = static_cast<const char *>(field);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, " %s = %s", column.name, std::string(text, strnlen(text, column.width)).c_str());
}

constexpr db_table::Codec kSharedPhoneNumber{parseZeroFilledText<DIALER_SHARED_PHONE_DIGITS>, nullptr, printText};
constexpr db_table::Codec kZeroFilledText{parseZeroFilledText<kWholeField>, nullptr, printText};

// dialersCount follows the slots rather than the loads: loading a dialer
// again must not count it twice.
void recountDialers(const db_table::RowContext &row)
{
    vtldb_recountDialers(row.area);
}

#define DIALER(name, member, kind) DBT_RECORD(dialers_tbl_t, name, member, kind)

constexpr db_table::Column kDialerColumns[] = {
    DIALER("dialers_id", dialers_id, Int),
    DIALER("dialers_commType", dialers_commType, Int),
    DIALER("dialers_commChannel", dialers_commChannel, Int),
    DIALER("dialers_srvPort", dialers_srvPort, Int),
    DIALER("dialers_phoneNumber", dialers_phoneNumber, Custom).withCodec(&kSharedPhoneNumber),
    DIALER("dialers_ipOrDomain", dialers_ipOrDomain, Custom).withCodec(&kZeroFilledText),
};
static_assert(std::size(kDialerColumns) == DIALERS_COLUMN_COUNT, "one description per column");

// The caller's record of vtldb_getSingleDialer keeps the whole phone number.
constexpr db_table::Column kSingleDialerColumns[] = {
    kDialerColumns[0],
    kDialerColumns[1],
    kDialerColumns[2],
    kDialerColumns[3],
    DIALER("dialers_phoneNumber", dialers_phoneNumber, Custom).withCodec(&kZeroFilledText),
    kDialerColumns[5],
};
static_assert(std::size(kSingleDialerColumns) == DIALERS_COLUMN_COUNT, "one description per column");

#undef DIALER

// id, type, channel, phone number, address, port.
constexpr uint16_t kDialerPrintOrder[] = {0, 1, 2, 4, 5, 3};

constexpr db_table::Column kKtzKeysColumns[] = {
    DBT_RECORD(ktzKeys_tbl_t, "ktzKeys_commChannel", ktzKeys_commChannel, Int),
    DBT_RECORD(ktzKeys_tbl_t, "ktzKeys_domain", ktzKeys_domain, Text),
};
static_assert(std::size(kKtzKeysColumns) == KTZKEYS_COLUMN_COUNT, "one description per column");

constexpr db_table::Column kFirmwareUrlsColumns[] = {
    DBT_RECORD(firmwareVersionsUrls_tbl_t, "firmwareVersionsUrls_fotaPublicEndpoint",
               firmwareVersionsUrls_fotaPublicEndpoint, Text),
    DBT_RECORD(firmwareVersionsUrls_tbl_t, "firmwareVersionsUrls_fotaPrivateEndpoint",
               firmwareVersionsUrls_fotaPrivateEndpoint, Text),
};
static_assert(std::size(kFirmwareUrlsColumns) == FIRMWAREVERSIONSURLS_COLUMN_COUNT, "one description per column");

} // namespace

namespace db_tables {

// Key n in slot n - 1.
extern constexpr db_table::Table dialers = [] {
    db_table::Table t = db_table::indexedTable<dialers_tbl_t>(offsetof(shared_memory_s, Dialers), MAX_DIALERS, 1);
    t.table = "dialers";
    t.keyColumn = "dialers_id";
    t.tag = "DB_DI";
    t.parserName = "Dialers_tbl_parser_cb";
    t.loaderName = "vtldb_getDialers";
    t.rowType = "dialers_tbl_t";
    t.parser = Dialers_tbl_parser_cb;
    t.columns = kDialerColumns;
    t.columnCount = std::size(kDialerColumns);
    t.printOrder = kDialerPrintOrder;
    t.printOrderCount = std::size(kDialerPrintOrder);
    t.afterLoad = recountDialers;
    return t;
}();
static_assert(db_table::isValid(dialers), "dialers description");

// A row read into a caller's record: the parser is handed the record where
// the others get the area, so the record is the block at offset 0.
extern constexpr db_table::Table singleDialer = [] {
    db_table::Table t = db_table::singleRowTable<dialers_tbl_t>(0);
    t.table = "dialers";
    t.keyColumn = "dialers_id";
    t.tag = "DB_DI";
    t.parserName = "Dialer_parser_cb";
    t.loaderName = "vtldb_getSingleDialer";
    t.rowType = "dialers_tbl_t";
    t.parser = Dialer_parser_cb;
    t.columns = kSingleDialerColumns;
    t.columnCount = std::size(kSingleDialerColumns);
    return t;
}();
static_assert(db_table::isValid(singleDialer), "single dialer description");

extern constexpr db_table::Table ktzKeys = [] {
    db_table::Table t = db_table::singleRowTable<ktzKeys_tbl_t>(offsetof(shared_memory_s, ktzKeys));
    t.table = "ktzKeys";
    t.tag = "DB_DI";
    t.parserName = "KtzKeys_tbl_parser_cb";
    t.loaderName = "vtldb_getKtzKeys";
    t.rowType = "ktzKeys_tbl_t";
    t.parser = KtzKeys_tbl_parser_cb;
    t.columns = kKtzKeysColumns;
    t.columnCount = std::size(kKtzKeysColumns);
    return t;
}();
static_assert(db_table::isValid(ktzKeys), "ktzKeys description");

extern constexpr db_table::Table firmwareVersionsUrls = [] {
    db_table::Table t =
        db_table::singleRowTable<firmwareVersionsUrls_tbl_t>(offsetof(shared_memory_s, firmwareVersionsUrls));
    t.table = "firmwareVersionsUrls";
    t.tag = "DB_DI";
    t.parserName = "FirmwareVersionsUrls_tbl_parser_cb";
    t.loaderName = "vtldb_getFirmwareVersionsUrls";
    t.rowType = "firmwareVersionsUrls_tbl_t";
    t.parser = FirmwareVersionsUrls_tbl_parser_cb;
    t.columns = kFirmwareUrlsColumns;
    t.columnCount = std::size(kFirmwareUrlsColumns);
    return t;
}();
static_assert(db_table::isValid(firmwareVersionsUrls), "firmwareVersionsUrls description");

} // namespace db_tables

namespace {

const db_table::Table &kDialers = db_tables::dialers;
const db_table::Table &kSingleDialer = db_tables::singleDialer;

int Dialers_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kDialers, area, argc, argv, columnNames, __FILE__, __LINE__);
}

int Dialer_parser_cb(void *record, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kSingleDialer, record, argc, argv, columnNames, __FILE__, __LINE__);
}

int KtzKeys_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(db_tables::ktzKeys, area, argc, argv, columnNames, __FILE__, __LINE__);
}

int FirmwareVersionsUrls_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(db_tables::firmwareVersionsUrls, area, argc, argv, columnNames, __FILE__, __LINE__);
}

} // namespace

extern "C" {

uint32_t vtldb_getDialers(struct shared_memory_s *area, int32_t id)
{
    if (!db_table::hasRecord(kDialers, id)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid index in Data Base");
        return VTL_INVALID_PARAMETER;
    }
    return db_table::load(kDialers, area, id);
}

uint32_t vtldb_getSingleDialer(dialers_tbl_t *record, int32_t id)
{
    if (record == nullptr) {
        return VTL_NULL_POINTER;
    }
    // Cleared before the query, so that an id without a row leaves no
    // earlier dialer in the caller's record.
    std::memset(record, 0, sizeof *record);
    char query[150];
    snprintf(query, sizeof query, "SELECT * FROM %s WHERE %s = %d", kSingleDialer.table, kSingleDialer.keyColumn,
             static_cast<int>(id));
    return transact_getTblRecord(record, query, kSingleDialer.parser);
}

void vtldb_dialersTbl_print(const struct shared_memory_s *area, int32_t slot, const char *caller)
{
    if (slot < 0 || slot >= MAX_DIALERS) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "dialers_tbl_t: no slot %d to print", static_cast<int>(slot));
        return;
    }
    db_table::print(kDialers, area, slot + kDialers.keyBase, caller);
}

uint32_t vtldb_getKtzKeys(struct shared_memory_s *area)
{
    return db_table::load(db_tables::ktzKeys, area, 0);
}

uint32_t vtldb_getFirmwareVersionsUrls(struct shared_memory_s *area)
{
    return db_table::load(db_tables::firmwareVersionsUrls, area, 0);
}

void vtldb_ktzKeysTbl_print(const struct shared_memory_s *area, const char *caller)
{
    db_table::print(db_tables::ktzKeys, area, 0, caller);
}

void vtldb_firmwareVersionsUrlsTbl_print(const struct shared_memory_s *area, const char *caller)
{
    db_table::print(db_tables::firmwareVersionsUrls, area, 0, caller);
}

} // extern "C"

extern "C" void vtldb_recountDialers(struct shared_memory_s *area)
{
    if (area == nullptr) {
        return;
    }
    uint16_t count = 0;
    for (const dialers_tbl_t &slot : area->Dialers) {
        if (slot.dialers_id != 0) {
            ++count;
        }
    }
    area->dialersCount = count;
}
