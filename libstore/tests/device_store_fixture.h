// A test board with its database and the shared area created in the test
// process, for the device-row and table-module tests; fixtures of keyed and
// single-row tables and device families on it; and a check that a table
// module's description matches the table's columns.
#ifndef LIBSTORE_TESTS_DEVICE_STORE_FIXTURE_H
#define LIBSTORE_TESTS_DEVICE_STORE_FIXTURE_H

#include "db.h"
#include "db_backgroundWriter.h"
#include "db_internal.h"
#include "db_table.h"
#include "shmem.h"
#include "store_fixture.h"
#include "vtllog_capture.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace storetest {

class DeviceStoreTest : public StoreTest {
  protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        // A process keeps its first mapping for life: start every test clean.
        std::memset(shm, 0, sizeof *shm);
    }
    void TearDown() override
    {
        // No write of this test may land in the next test's database.
        EXPECT_TRUE(db_backgroundWriter::flush(std::chrono::seconds(10)));
        StoreTest::TearDown();
    }

    // The first column of a one-row query, as an integer (-1 without a row)
    // or a text.
    static int32_t queryInt(const std::string &sql)
    {
        int32_t value = -1;
        EXPECT_EQ(transact_getvalue(&value, 0, sql.c_str(), nullptr), 0u) << sql;
        return value;
    }
    static std::string queryText(const std::string &sql)
    {
        char text[256] = {};
        EXPECT_EQ(transact_getvalue(text, sizeof text, sql.c_str(), nullptr), 0u) << sql;
        return text;
    }
    static void exec(const std::string &sql) { ASSERT_EQ(transact_fast(sql.c_str()), 0u) << sql; }

    shared_memory_s *shm = nullptr;
};

// Another program's write transaction on the board's database, held until
// released: every write of the other processes waits behind it.
class HeldWriteLock {
  public:
    explicit HeldWriteLock(const std::string &path)
    {
        EXPECT_EQ(db_openFile(path.c_str(), 0, &handle_), 0u);
        EXPECT_EQ(db_execFile(handle_, "BEGIN IMMEDIATE;"), 0u);
    }
    ~HeldWriteLock() { release(); }
    void release()
    {
        if (handle_ != nullptr) {
            EXPECT_EQ(db_execFile(handle_, "COMMIT;"), 0u);
            db_closeFile(handle_);
            handle_ = nullptr;
        }
    }

  private:
    sqlite3 *handle_ = nullptr;
};

// Another program reading the board's database, its read lock held until
// released: no other process can commit meanwhile.
class HeldReadLock {
  public:
    explicit HeldReadLock(const std::string &path)
    {
        EXPECT_EQ(db_openFile(path.c_str(), 0, &handle_), 0u);
        EXPECT_EQ(db_execFile(handle_, "BEGIN; SELECT COUNT(*) FROM sqlite_master;"), 0u);
    }
    ~HeldReadLock() { release(); }
    void release()
    {
        if (handle_ != nullptr) {
            EXPECT_EQ(db_execFile(handle_, "COMMIT;"), 0u);
            db_closeFile(handle_);
            handle_ = nullptr;
        }
    }

  private:
    sqlite3 *handle_ = nullptr;
};

// Whether the capture holds a line at level that contains text.
inline bool loggedAt(const vtllog::Capture &capture, int level, const std::string &text)
{
    for (const vtllog::CapturedLine &line : capture.lines()) {
        if (line.level == level && line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The tests of a table module whose rows have a key: a column of a row read
// back, and a table that makes every later statement on it fail.
class KeyedTableTest : public DeviceStoreTest {
  protected:
    KeyedTableTest(std::string table, std::string keyColumn)
        : table_(std::move(table)), keyColumn_(std::move(keyColumn))
    {
    }

    std::string rowText(const std::string &column, int key) { return queryText(selectColumn(column, key)); }
    int32_t rowInt(const std::string &column, int key) { return queryInt(selectColumn(column, key)); }
    void breakTable() { exec("ALTER TABLE " + table_ + " RENAME TO " + table_ + "_elsewhere"); }
    // Waits for the background writes.
    static void drain() { ASSERT_TRUE(db_backgroundWriter::flush(std::chrono::seconds(10))); }

    const std::string table_;
    const std::string keyColumn_;

  private:
    std::string selectColumn(const std::string &column, int key) const
    {
        return "SELECT " + column + " FROM " + table_ + " WHERE " + keyColumn_ + " = " + std::to_string(key);
    }
};

// The tests of a single-row table module: its one row is rowid 1.
class SingleRowTableTest : public KeyedTableTest {
  protected:
    explicit SingleRowTableTest(std::string table) : KeyedTableTest(std::move(table), "rowid") {}

    // Any column of the row as its text.
    std::string column(const std::string &name) { return rowText("CAST(" + name + " AS TEXT)", 1); }
};

// The header that lies over the first bytes of record 0 of a table's records
// (tags, users), and its write.
template <typename Header, typename Record> Header recordHeader(const Record *records)
{
    Header header;
    std::memcpy(&header, &records[0], sizeof header);
    return header;
}

template <typename Header, typename Record> void setRecordHeader(Record *records, const Header &header)
{
    std::memcpy(&records[0], &header, sizeof header);
}

// A device family as its tests see it: its table, the prefix of its columns
// (<prefix>_device_id, _device_serialNumber, _device_deviceType and
// _status_learned), the global id offset of its device rows, and its loader.
struct DeviceFamily {
    const char *table;
    const char *prefix;
    uint32_t globalOffset;
    uint32_t (*load)(shared_memory_s *area, int32_t localId);
};

// The tests of a device family's table module.
class DeviceFamilyTest : public KeyedTableTest {
  protected:
    explicit DeviceFamilyTest(const DeviceFamily &family)
        : KeyedTableTest(family.table, std::string(family.prefix) + "_device_id"), family_(family)
    {
    }

    Devices_s &device(int localId) { return shm->Devices[family_.globalOffset + localId]; }

    // A row with the table's defaults and the given serial number (text),
    // device type and learned state.
    void insertRow(int localId, const std::string &serial, uint32_t type, int learned = 1)
    {
        const std::string p = family_.prefix;
        exec("INSERT INTO " + table_ + " (" + keyColumn_ + ", " + p + "_device_serialNumber, " + p +
             "_device_deviceType, " + p + "_status_learned) VALUES (" + std::to_string(localId) + ", '" + serial +
             "', " + std::to_string(type) + ", " + std::to_string(learned) + ")");
    }

    // A device row as the area holds a learned device.
    void markLearned(int localId, uint32_t serial, uint32_t type, uint8_t state = LEARNED_STATE_LEARNED)
    {
        device(localId).serialNumber = serial;
        device(localId).deviceType = type;
        device(localId).status._learned = state;
    }

    // The device row and the family record (shared) of a local id, cleared
    // and loaded again from the table, hold what was written there.
    template <typename Record>
    void expectReloadGives(int localId, Record &shared, const Devices_s &written, const Record &record)
    {
        std::memset(&device(localId), 0, sizeof(Devices_s));
        std::memset(&shared, 0, sizeof(Record));
        ASSERT_EQ(family_.load(shm, localId), 0u) << localId;
        EXPECT_EQ(std::memcmp(&device(localId), &written, sizeof written), 0) << localId;
        EXPECT_EQ(std::memcmp(&shared, &record, sizeof record), 0) << localId;
    }

  private:
    const DeviceFamily family_;
};

// The column names of a table of the board's database, in table order.
inline std::vector<std::string> tableColumns(const std::string &table)
{
    db_reclist_t list{};
    const std::string sql = "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid";
    EXPECT_EQ(transact_getreclist(&list, sql.c_str(), nullptr), 0u);
    std::vector<std::string> names;
    for (const db_record_t *r = list.first; r != nullptr; r = r->next) {
        names.emplace_back(r->fields[0].value.text);
    }
    vtldb_reclist_free(&list);
    return names;
}

// A module's description names the table's columns in table order.
inline void expectDescriptionMatchesSchema(const db_table::Table &t)
{
    std::vector<std::string> described;
    for (uint32_t i = 0; i < t.columnCount; ++i) {
        described.emplace_back(t.columns[i].name);
    }
    EXPECT_EQ(described, tableColumns(t.table)) << t.table;
    EXPECT_NE(t.parser, nullptr) << t.table;
}

} // namespace storetest

#endif
