// What the table engine does for every table description of libstore, run
// over the descriptions themselves: each module's own tests then cover only
// what is its own (hooks, codecs, setters, print forms).
#include "db_tables.h"
#include "device_store_fixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using storetest::DeviceStoreTest;

// Checks the table engine over one list of descriptions: one test compares each description's
// columns with the schema, and three load rows and compare the result code and the raw bytes of
// shared memory. Those three take only what keyedTables() selects, and firstKey() gives two of
// them a key whose record lies inside the array. A description that is not in this list gets none
// of these checks.
const db_table::Table *const kAllTables[] = {
    &db_tables::cc1352,
    &db_tables::const_data,
    &db_tables::dialerConfig,
    &db_tables::dialers,
    &db_tables::ktzKeys,
    &db_tables::firmwareVersionsUrls,
    &db_tables::dialersSequences,
    &db_tables::hax_sys_config,
    &db_tables::incoming_phones,
    &db_tables::key_fobs,
    &db_tables::mefa_profiles,
    &db_tables::mqtt_servers,
    &db_tables::mqtt_server_topics,
    &db_tables::mqtt_server_users,
    &db_tables::outgoing_phones,
    &db_tables::panel_config,
    &db_tables::panel_status,
    &db_tables::partition_info,
    &db_tables::plimsot_keys,
    &db_tables::rf_detectors,
    &db_tables::rf_inputs,
    &db_tables::rf_outputs,
    &db_tables::rsuHaxParameters,
    &db_tables::rsuParameters,
    &db_tables::sec_timers,
    &db_tables::sirens,
    &db_tables::tag_readers,
    &db_tables::tags,
    &db_tables::user_interfaces,
    &db_tables::users,
    &db_tables::video_profiles,
    &db_tables::video_servers,
};

// The tables whose rows load into one record per key.
std::vector<const db_table::Table *> keyedTables()
{
    std::vector<const db_table::Table *> keyed;
    for (const db_table::Table *t : kAllTables) {
        // The tests build their SQL from the key column and work out record addresses from the
        // count, so both must be present.
        if (t->keyColumn != nullptr && t->recordCount > 0 &&
            (t->family == db_table::Family::Indexed || t->family == db_table::Family::Device)) {
            keyed.push_back(t);
        }
    }
    return keyed;
}

// The first key that has a record.
int32_t firstKey(const db_table::Table &t)
{
    // A device key is its own record index, so key 1 means the second record. An indexed table
    // puts keyBase in the first.
    return t.family == db_table::Family::Device ? 1 : t.keyBase;
}

class TablesEngine : public DeviceStoreTest {
  protected:
    void deleteRow(const db_table::Table &t, int32_t key)
    {
        exec(std::string("DELETE FROM ") + t.table + " WHERE " + t.keyColumn + " = " + std::to_string(key));
    }
};

TEST_F(TablesEngine, EveryDescriptionNamesItsTableColumnsInOrder)
{
    for (const db_table::Table *t : kAllTables) {
        storetest::expectDescriptionMatchesSchema(*t);
    }
}

TEST_F(TablesEngine, AMissingRowLeavesTheSharedRecordAsItWas)
{
    // With nothing selected, the loops would pass without checking anything.
    ASSERT_FALSE(keyedTables().empty());
    for (const db_table::Table *t : keyedTables()) {
        SCOPED_TRACE(t->table);
        const int32_t key = firstKey(*t);
        deleteRow(*t, key);
        // A nonzero fill makes a wrongly cleared device record show up; over zeroed memory,
        // clearing would change nothing.
        std::memset(shm->Devices, 0x5A, sizeof shm->Devices);
        const shared_memory_s before = *shm;
        EXPECT_EQ(db_table::load(*t, shm, key), 0u);
        EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
        EXPECT_EQ(db_table::load(*t, nullptr, key), 2u);
    }
}

TEST_F(TablesEngine, ARowWithoutARecordIsRefusedWithoutWriting)
{
    for (const db_table::Table *t : keyedTables()) {
        SCOPED_TRACE(t->table);
        // The first key past the end: 10 records hold device keys up to 9, or keys 1 to 10 when
        // keyBase is 1.
        const int32_t past = t->family == db_table::Family::Device ? static_cast<int32_t>(t->recordCount)
                                                                   : t->keyBase + static_cast<int32_t>(t->recordCount);
        // The row has to exist, since a missing row loads with result 0 and the range would go
        // untested.
        exec(std::string("INSERT OR REPLACE INTO ") + t->table + " (" + t->keyColumn + ") VALUES (" +
             std::to_string(past) + ")");
        // Copying the whole segment also catches a write that lands outside the table's own
        // records.
        const shared_memory_s before = *shm;
        EXPECT_EQ(db_table::load(*t, shm, past), 19u);
        EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    }
}

TEST_F(TablesEngine, AnUnknownColumnFailsTheLoadAfterTheKnownColumnsAreTaken)
{
    for (const db_table::Table *t : keyedTables()) {
        SCOPED_TRACE(t->table);
        const int32_t key = firstKey(*t);
        exec(std::string("INSERT OR REPLACE INTO ") + t->table + " (" + t->keyColumn + ") VALUES (" +
             std::to_string(key) + ")");
        // The new column goes to the end of the table, behind the ones the description knows.
        exec(std::string("ALTER TABLE ") + t->table + " ADD COLUMN engine_test_future INTEGER DEFAULT 1");
        // The same key-to-record rule as in firstKey(): device key 1 lies one recordSize past
        // recordOffset, and key keyBase lies at recordOffset itself.
        uint8_t *record =
            reinterpret_cast<uint8_t *>(shm) + t->recordOffset +
            static_cast<size_t>(key - (t->family == db_table::Family::Device ? 0 : t->keyBase)) * t->recordSize;
        std::memset(record, 0xEE, t->recordSize);
        EXPECT_EQ(db_table::load(*t, shm, key), 19u);
        // The record was cleared and filled from the row's known columns.
        EXPECT_NE(std::vector<uint8_t>(record, record + t->recordSize), std::vector<uint8_t>(t->recordSize, 0xEE));
    }
}

} // namespace
