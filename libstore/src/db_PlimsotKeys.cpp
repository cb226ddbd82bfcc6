// Table `plimsot_keys` and the Plimsot key slots of the shared area: the keys
// of the secure tags that the Lq5 readers need, one row per tag UID, at most
// MAX_PLIMSOT_TAGS slots. A row is not addressed by a key: it takes the slot of
// its UID, else the first free one. A UID never holds two slots, so the
// table's one row per UID and the slots always name the same key.
//
// The key text is a secret: it is bound into statements and copied between
// slots and callers, never logged.

#include "db_PlimsotKeys.h"

#include "common_vtl.h"
#include "db.h"
#include "db_UserInterfaces.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "shmem.h"
#include "vtlmqttc.h"
#include "vtlutils_strings.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string.h>
#include <string>

namespace {

constexpr char kSyncSender[] = "DB_SO";
constexpr uint32_t kNotFound = VTL_CYCLE_PERMANENT; // 70: callers compare with it
constexpr uint32_t kNoSlot = VTL_GENERAL_ERROR;     // 1: all slots used, or no slot of the UID

// Slot operations of one process never interleave (periphd's message thread
// adds keys while a command may synchronise them).
std::mutex gSlotMutex;

int plimsot_keys_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// A UID as a slot holds it: at most 16 characters, the rest of the 17 bytes zero.
struct Uid {
    char text[PLIMSOT_TAG_UID_SIZE] = {};
};

Uid storedUid(const char *text)
{
    Uid uid;
    if (text != nullptr) {
        std::memcpy(uid.text, text, strnlen(text, PLIMSOT_TAG_UID_SIZE - 1));
    }
    return uid;
}

bool isUsed(const plimsotkeys_tbl_t &slot)
{
    return slot.plimsotkeys_tagUid[0] != '\0';
}

// The used slot whose 17 UID bytes are uid's; -1 when there is none.
int slotOfUid(const shared_memory_s &area, const char *uid)
{
    for (int i = 0; i < MAX_PLIMSOT_TAGS; ++i) {
        const plimsotkeys_tbl_t &slot = area.plimsotKeys[i];
        if (isUsed(slot) && std::memcmp(slot.plimsotkeys_tagUid, uid, PLIMSOT_TAG_UID_SIZE) == 0) {
            return i;
        }
    }
    return -1;
}

// Where a key of uid goes: the UID's slot, else the first free one; -1 when
// neither exists.
int slotForUid(const shared_memory_s &area, const Uid &uid)
{
    const int own = uid.text[0] != '\0' ? slotOfUid(area, uid.text) : -1;
    if (own >= 0) {
        return own;
    }
    for (int i = 0; i < MAX_PLIMSOT_TAGS; ++i) {
        if (!isUsed(area.plimsotKeys[i])) {
            return i;
        }
    }
    return -1;
}

const char *uidOfRow(int argc, char **argv)
{
    return argc > 0 && argv != nullptr ? argv[0] : nullptr;
}

bool locateSlot(const db_table::Table &t, shared_memory_s *area, int argc, char **argv, db_table::RowContext &row)
{
    const int slot = slotForUid(*area, storedUid(uidOfRow(argc, argv)));
    if (slot < 0) {
        return false;
    }
    row = db_table::RowContext{area, &t, slot, nullptr, reinterpret_cast<uint8_t *>(&area->plimsotKeys[slot])};
    return true;
}

#define SLOT(name, member, kind) DBT_RECORD(plimsotkeys_tbl_t, name, member, kind)

constexpr db_table::Column kColumns[] = {
    SLOT("plimsotkeys_tagUid", plimsotkeys_tagUid, Text),
    SLOT("plimsotkeys_tagKey", plimsotkeys_tagKey, Text).secret(),
    SLOT("plimsotkeys_written", plimsotkeys_written, Flag),
};

} // namespace

namespace db_tables {

extern constexpr db_table::Table plimsot_keys = [] {
    db_table::Table t = db_table::locatedTable<plimsotkeys_tbl_t>(locateSlot);
    t.table = "plimsot_keys";
    t.keyColumn = "plimsotkeys_tagUid";
    t.tag = "DB_PI";
    t.parserName = "plimsot_keys_tbl_parser_cb";
    t.loaderName = "vtldb_getPlimsotKeys";
    t.rowType = "plimsotkeys_tbl_t";
    t.parser = plimsot_keys_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    return t;
}();
static_assert(db_table::isValid(plimsot_keys), "plimsot_keys description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::plimsot_keys;

int plimsot_keys_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    if (area != nullptr &&
        slotForUid(*static_cast<const shared_memory_s *>(area), storedUid(uidOfRow(argc, argv))) < 0) {
        VTLLOG_EXT(
            VTLLOG_LEVEL_ERROR,
            "The plimsot_keys table has more than %d rows (MAX_PLIMSOT_TAGS=%d). The extra rows will be ignored!",
            MAX_PLIMSOT_TAGS, MAX_PLIMSOT_TAGS);
        return 1; // ends the query: the remaining rows are not read
    }
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

// The statements of the slot operations: the table's own names, values bound.
std::string insertStatement()
{
    return std::string("INSERT OR REPLACE INTO ") + kTable.table + " (" + kColumns[0].name + ", " + kColumns[1].name +
           ", " + kColumns[2].name + ") VALUES (?1,?2,?3)";
}

// The tag's serial number from its UID text, most significant digit first;
// false when the text is no hexadecimal number of at most 64 bits.
bool serialOfUid(const char *text, uint64_t &serial)
{
    uint8_t bytes[sizeof serial] = {};
    const int count = vtlutils_hexStringToBinary(text, bytes, sizeof bytes, true);
    if (count < 0) {
        return false;
    }
    serial = 0;
    for (size_t i = sizeof bytes; i > 0; --i) {
        serial = (serial << 8) | bytes[i - 1];
    }
    return true;
}

} // namespace

extern "C" {

uint32_t vtldb_getPlimsotKeys(struct shared_memory_s *area)
{
    if (area == nullptr) {
        return VTL_NULL_POINTER;
    }
    char query[150];
    snprintf(query, sizeof query, "SELECT * FROM %s", kTable.table);
    std::lock_guard<std::mutex> lock(gSlotMutex);
    return transact_getTblRecord(area, query, kTable.parser);
}

uint32_t vtldb_addPlimsotKey(const char *tagUid, const char *tagKey, uint8_t written)
{
    const Uid uid = storedUid(tagUid);
    if (uid.text[0] == '\0' || tagKey == nullptr) {
        // An empty UID marks a free slot: its key could never be found again.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't add Plimsot key: no tag UID or no key.");
        return VTL_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(gSlotMutex);
    shared_memory_s *area = getSharedMemoryWritable();
    if (area == nullptr) {
        return VTL_NULL_POINTER;
    }
    const int index = slotForUid(*area, uid);
    if (index < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't add Plimsot key of tag UID %s : Max number (%d) reached.", uid.text,
                   MAX_PLIMSOT_TAGS);
        return kNoSlot;
    }

    plimsotkeys_tbl_t entry{};
    std::memcpy(entry.plimsotkeys_tagUid, uid.text, sizeof uid.text);
    std::memcpy(entry.plimsotkeys_tagKey, tagKey, strnlen(tagKey, PLIMSOT_TAG_KEY_SIZE - 1));
    entry.plimsotkeys_written = written != 0 ? 1 : 0;

    const std::string sql = insertStatement();
    db_internal::Params params;
    params.text(kColumns[0].name, entry.plimsotkeys_tagUid)
        .text(kColumns[1].name, entry.plimsotkeys_tagKey)
        .integer(kColumns[2].name, entry.plimsotkeys_written);
    const uint32_t result = transact_getreclist(nullptr, sql.c_str(), params.record());
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error [%u] while storing the Plimsot key of tag UID %s.",
                   static_cast<unsigned>(result), uid.text);
    }

    // The readers need the key even when the database refused it.
    area->plimsotKeys[index] = entry;
    explicit_bzero(&entry, sizeof entry);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Plimsot key of tag UID %s added at index %d.", uid.text, index);
    return result;
}

uint32_t vtldb_setPlimsotWritten(const char *tagUid)
{
    if (tagUid == nullptr) {
        return VTL_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(gSlotMutex);
    shared_memory_s *area = getSharedMemoryWritable();
    if (area == nullptr) {
        return VTL_NULL_POINTER;
    }
    const int index = slotOfUid(*area, tagUid);
    if (index < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't update Plimsot written flag of tag UID %s : tag not found.",
                   storedUid(tagUid).text);
        return kNoSlot;
    }
    plimsotkeys_tbl_t &slot = area->plimsotKeys[index];
    const std::string update =
        std::string("UPDATE ") + kTable.table + " SET " + kColumns[2].name + " = 1 WHERE " + kTable.keyColumn + " = ?1";
    db_internal::Params params;
    params.text(kColumns[0].name, slot.plimsotkeys_tagUid);
    const uint32_t result = transact_getreclist(nullptr, update.c_str(), params.record());
    if (result != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error [%u] while executing [%s].", static_cast<unsigned>(result),
                   update.c_str());
    }
    slot.plimsotkeys_written = 1;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Plimsot written flag of tag UID %s set to true.", slot.plimsotkeys_tagUid);
    return result;
}

uint32_t vtldb_getPlimsotKey(const char *tagUid, char *tagKey, uint8_t *written)
{
    if (tagUid == nullptr || tagKey == nullptr) {
        return VTL_INVALID_PARAMETER;
    }
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr) {
        return VTL_NULL_POINTER;
    }
    std::lock_guard<std::mutex> lock(gSlotMutex);
    const int index = slotOfUid(*area, tagUid);
    if (index < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "No Plimsot key found for tag UID [%s]", storedUid(tagUid).text);
        return kNotFound;
    }
    const plimsotkeys_tbl_t &slot = area->plimsotKeys[index];
    std::memcpy(tagKey, slot.plimsotkeys_tagKey, PLIMSOT_TAG_KEY_SIZE);
    if (written != nullptr) {
        *written = slot.plimsotkeys_written;
    }
    return VTL_NO_ERROR;
}

uint8_t vtldb_getPlimsots(char (*tagUids)[PLIMSOT_TAG_UID_SIZE], char (*tagKeys)[PLIMSOT_TAG_KEY_SIZE])
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    if (area == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(gSlotMutex);
    uint8_t count = 0;
    for (const plimsotkeys_tbl_t &slot : area->plimsotKeys) {
        if (!isUsed(slot)) {
            continue;
        }
        if (tagUids != nullptr && tagKeys != nullptr) {
            std::memcpy(tagUids[count], slot.plimsotkeys_tagUid, PLIMSOT_TAG_UID_SIZE);
            std::memcpy(tagKeys[count], slot.plimsotkeys_tagKey, PLIMSOT_TAG_KEY_SIZE);
        }
        ++count;
    }
    return count;
}

void vtldb_syncPlimsotKeys(void)
{
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(gSlotMutex);
        shared_memory_s *area = getSharedMemoryWritable();
        if (area == nullptr) {
            return;
        }
        const std::string sql = std::string("DELETE FROM ") + kTable.table + " WHERE " + kTable.keyColumn + " = ?1";
        for (int index = 0; index < MAX_PLIMSOT_TAGS; ++index) {
            plimsotkeys_tbl_t &slot = area->plimsotKeys[index];
            if (!isUsed(slot)) {
                continue;
            }
            uint64_t serial = 0;
            if (serialOfUid(slot.plimsotkeys_tagUid, serial) && vtldb_findUserInterface(area, 0, serial) > 0) {
                continue;
            }
            db_internal::Params params;
            params.text(kColumns[0].name, slot.plimsotkeys_tagUid);
            const uint32_t result = transact_getreclist(nullptr, sql.c_str(), params.record());
            if (result != VTL_NO_ERROR) {
                VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "SQL error [%u] while executing [%s].", static_cast<unsigned>(result),
                           sql.c_str());
            }
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Plimsot key of tag UID %s removed from index %d.",
                       slot.plimsotkeys_tagUid, index);
            explicit_bzero(&slot, sizeof slot);
            removed = true;
        }
    }
    if (!removed) {
        return;
    }
    // periphd sends the new key table to the readers.
    const int published = vtlmqttc_messagePublish(topicNameTable[TOPIC_DEVICE_MANAGER], 0, kSyncSender,
                                                  PERIPHD_PLIMSOT_UPDATE_ALL_LQ5, TOPIC_DEVICE_MANAGER, nullptr);
    if (published != VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Plimsot key table update not published: %d", published);
    }
}

} // extern "C"
