// Table `tags`: identification tags, ids 1 to 32 in shared records 1 to 32.
// Record 0 is no tag: its first 8 bytes are the tags header, so the module's
// records start at record 1 and no row, key or index ever reaches record 0.

#include "db_Tags.h"

#include "common_vtl.h"
#include "db.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr int32_t kFirstTag = 1;
constexpr int32_t kTagCount = TAGS_RECORDS - 1;

int tags_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

#define TAG(name, member, kind) DBT_RECORD(tags_tbl_t, name, member, kind)

constexpr db_table::Column kColumns[] = {
    db_table::customColumn("tag_id", &db_table::kKeyCodec), // selects the record
    TAG("tag_serialNumber", tag_serialNumber, HexSerial),   TAG("tag_bypass", tag_bypass, Flag),
    TAG("tag_passcode", tag_passcode, Text).secret(),       TAG("tag_userId", tag_userId, Int),
};

// Id, serial number, user id, bypass; the passcode is left out.
constexpr uint16_t kPrintOrder[] = {0, 1, 4, 2};

} // namespace

namespace db_tables {

extern constexpr db_table::Table tags = [] {
    db_table::Table t =
        db_table::indexedTable<tags_tbl_t>(offsetof(shared_memory_s, tags) + sizeof(tags_tbl_t), kTagCount, kFirstTag);
    t.table = "tags";
    t.keyColumn = "tag_id";
    t.tag = "DB_TAG";
    t.parserName = "tags_tbl_parser_cb";
    t.loaderName = "vtldb_getTagParams";
    t.rowType = "tags_tbl_t";
    t.parser = tags_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    t.printOrder = kPrintOrder;
    t.printOrderCount = std::size(kPrintOrder);
    t.unknownColumn = db_table::warnUnknownColumn;
    return t;
}();
static_assert(db_table::isValid(tags), "tags description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::tags;

int tags_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

// The lowest index 1 to 32 whose serial number is 0; 0 when all are used.
uint32_t firstFreeIndex(const shared_memory_s &area)
{
    for (int32_t index = kFirstTag; index <= kTagCount; ++index) {
        if (area.tags[index].tag_serialNumber == 0) {
            return static_cast<uint32_t>(index);
        }
    }
    return 0;
}

// The header after a slot changed from used to free or back: the number of
// tags follows the slots (never below 0) and the first free index is
// recomputed.
void updateHeader(shared_memory_s &area, bool wasUsed, bool isUsed)
{
    tags_header_s header = db_table::recordHeader<tags_header_s>(area.tags);
    db_table::countRecordChange(header.numberOfTags, wasUsed, isUsed);
    header.firstFreeTagIndex = firstFreeIndex(area);
    db_table::setRecordHeader(area.tags, header);
}

} // namespace

extern "C" {

uint32_t vtldb_getTagParams(struct shared_memory_s *area, int32_t id)
{
    return db_table::load(kTable, area, id);
}

void vtldb_tagsTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller)
{
    db_table::print(kTable, area, id, caller);
}

uint32_t vtldb_insertTagByIndex(const tags_tbl_t *record, int32_t index, uint8_t count)
{
    if (!db_table::checkRecordKey(kTable, index, __func__, "tag")) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    if (record == nullptr) {
        return VTL_INVALID_PARAMETER;
    }
    // The slot gets what a reload of the row gives: a terminated passcode, zero padding.
    tags_tbl_t tag;
    std::memcpy(&tag, record, sizeof tag);
    db_table::terminateText(tag.tag_passcode);
    std::memset(tag.pad_21, 0, sizeof tag.pad_21);

    return db_table::setDatabaseFirst(
        [&] {
            char sql[200];
            snprintf(sql, sizeof sql, "INSERT OR REPLACE INTO %s (%s, %s, %s, %s, %s) VALUES (?1,?2,?3,?4,?5)",
                     kTable.table, kTable.keyColumn, "tag_serialNumber", "tag_bypass", "tag_passcode", "tag_userId");
            db_internal::Params params;
            params.integer(kTable.keyColumn, index)
                .text("tag_serialNumber", db_table::formatSerial64(tag.tag_serialNumber).c_str())
                .integer("tag_bypass", tag.tag_bypass)
                .text("tag_passcode", tag.tag_passcode)
                .integer("tag_userId", tag.tag_userId);
            const uint32_t result = transact_getreclist(nullptr, sql, params.record());
            if (result != VTL_NO_ERROR) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Insert of tag index %d failed: %u", static_cast<int>(index),
                           static_cast<unsigned>(result));
            }
            return result;
        },
        [&](shared_memory_s &area) {
            const bool wasUsed = area.tags[index].tag_serialNumber != 0;
            area.tags[index] = tag;
            if (count != 0) {
                updateHeader(area, wasUsed, tag.tag_serialNumber != 0);
            }
        });
}

uint32_t vtldb_removeTagByIndex(int32_t index)
{
    if (!db_table::checkRecordKey(kTable, index, __func__, "tag")) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    return db_table::setDatabaseFirst([&] { return db_table::deleteRow(kTable, index); },
                                      [&](shared_memory_s &area) {
                                          const bool wasUsed = area.tags[index].tag_serialNumber != 0;
                                          std::memset(&area.tags[index], 0, sizeof area.tags[index]);
                                          updateHeader(area, wasUsed, false);
                                      });
}

uint32_t vtldb_checkTagSerialNumberIndex(uint64_t serialNumber)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr || serialNumber == 0) {
        return 0; // a serial number of 0 marks a free slot, never a tag
    }
    for (int32_t index = kFirstTag; index <= kTagCount; ++index) {
        if (area->tags[index].tag_serialNumber == serialNumber) {
            return static_cast<uint32_t>(index);
        }
    }
    return 0;
}

} // extern "C"
