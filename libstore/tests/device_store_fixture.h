// A test board with its database and the shared area created in the test
// process, for the device-row and table-module tests; and a check that a
// table module's description matches the table's columns.
#ifndef LIBSTORE_TESTS_DEVICE_STORE_FIXTURE_H
#define LIBSTORE_TESTS_DEVICE_STORE_FIXTURE_H

#include "db.h"
#include "db_backgroundWriter.h"
#include "db_internal.h"
#include "db_table.h"
#include "shmem.h"
#include "store_fixture.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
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
