// The phone table modules (incoming white list, outgoing numbers): loading,
// the remote setters and the print, table-driven over both tables.
#include "db_IncomingPhones.h"
#include "db_OutgoingPhones.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using storetest::DeviceStoreTest;

// What differs between the two tables.
struct PhoneTable {
    const char *name;
    const char *table;
    const char *idColumn;
    const char *numberColumn;
    int firstId, lastId; // the ids the table holds
    int slotOfId;        // the shared slot of id is id + slotOfId
    uint32_t (*load)(shared_memory_s *, int32_t);
    void (*print)(const shared_memory_s *, int32_t, const char *);
    // The arguments are the id, the number and the action. The tests pass 1 and 2 to store a
    // number, 3 to delete the row and 7 as an action the setters do not know.
    uint32_t (*update)(uint8_t, const char *, uint32_t);
    // Ends in the action number the unknown-action test passes, so the 7 there and the 7 in these
    // texts must change together.
    const char *invalidAction;
    const char *rowType;
};

// Both ends of each range follow from slotOfId: incoming ids 1 and 10 use slots 0 and 9, outgoing
// ids 0 and 19 use slots 0 and 19.
const PhoneTable kTables[] = {
    {"incoming", "incoming_phones", "incomingphones_id", "incomingphones_number", 1, 10, -1, vtldb_getIncomingPhones,
     vtldb_incomingphonesTbl_print, vtldb_updateIncomingCalls,
     "Invalid action while trying to update Incoming Phones table. action:7", "incomingphones_tbl_t"},
    {"outgoing", "outgoing_phones", "outgoingphones_id", "outgoingphones_number", 0, 19, 0, vtldb_getOutgoingPhones,
     vtldb_outgoingphonesTbl_print, vtldb_updateOutgoingCalls,
     "Invalid action while trying to update Outgoing Phones table. action:7", "outgoingphones_tbl_t"},
};

// The row helpers go straight to the database and slot() straight to the shared area, so a test
// can compare the two sides without relying on the module it checks.
class Phones : public DeviceStoreTest {
  protected:
    // The name text chooses the array, so renaming "incoming" in kTables would send its ids to the
    // outgoing slots. The index is not checked: incoming id 0 would give -1, so callers must stay
    // between firstId and lastId.
    char *slot(const PhoneTable &t, int id)
    {
        const int s = id + t.slotOfId;
        return std::strcmp(t.name, "incoming") == 0 ? shm->incomingPhones[s].incomingphones_number
                                                    : shm->outgoingPhones[s].outgoingphones_number;
    }
    // The statement names no columns and gives two values, so it fits the table only until a test
    // adds a column to it. The number is pasted between quotes and must not hold a quote itself.
    void insertRow(const PhoneTable &t, int id, const std::string &number)
    {
        exec(std::string("INSERT OR REPLACE INTO ") + t.table + " VALUES (" + std::to_string(id) + ", '" + number +
             "')");
    }
    std::string rowNumber(const PhoneTable &t, int id)
    {
        return queryText(std::string("SELECT ") + t.numberColumn + " FROM " + t.table + " WHERE " + t.idColumn + " = " +
                         std::to_string(id));
    }
    // A count tells a deleted row from a row whose number is empty.
    int32_t rowCount(const PhoneTable &t, int id)
    {
        return queryInt(std::string("SELECT COUNT(*) FROM ") + t.table + " WHERE " + t.idColumn + " = " +
                        std::to_string(id));
    }
};

TEST_F(Phones, LoadFillsTheSlotOfEveryIdAndNothingOutsideTheSlots)
{
    for (const PhoneTable &t : kTables) {
        SCOPED_TRACE(t.name);
        for (int id : {t.firstId, t.lastId}) {
            insertRow(t, id, "0541234" + std::to_string(id));
            // Twenty bytes of 'x' leave no terminator. The longest number here, "054123419", has 9
            // characters, so a zero in byte 19 shows that the load clears the slot beyond the
            // text.
            std::memset(slot(t, id), 'x', 20); // cleared by the load
            ASSERT_EQ(t.load(shm, id), 0u);
            EXPECT_STREQ(slot(t, id), ("0541234" + std::to_string(id)).c_str());
            EXPECT_EQ(slot(t, id)[19], '\0');
        }
        // A missing row changes nothing.
        std::strcpy(slot(t, t.firstId + 1), "kept");
        EXPECT_EQ(t.load(shm, t.firstId + 1), 0u);
        EXPECT_STREQ(slot(t, t.firstId + 1), "kept");

        // Ids without a slot are refused without writing.
        insertRow(t, t.firstId - 1, "111");
        insertRow(t, t.lastId + 1, "222");
        // Rows now exist for both outside ids, so the refusals below come from the id and not from
        // a missing row. The copy of the whole area would show a write to any neighbouring field.
        const shared_memory_s before = *shm;
        EXPECT_EQ(t.load(shm, t.firstId - 1), 19u);
        EXPECT_EQ(t.load(shm, t.lastId + 1), 19u);
        EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
        EXPECT_EQ(t.load(nullptr, t.firstId), 2u);

        // A further column still fills the number and fails the load.
        exec(std::string("ALTER TABLE ") + t.table + " ADD COLUMN extra INTEGER");
        // Emptied first, so that the number found afterwards must come from the load that returned
        // 19.
        std::strcpy(slot(t, t.lastId), "");
        EXPECT_EQ(t.load(shm, t.lastId), 19u);
        EXPECT_STREQ(slot(t, t.lastId), ("0541234" + std::to_string(t.lastId)).c_str());
    }
}

TEST_F(Phones, LongNumberIsWholeInTheTableAndCutTo19InTheSlot)
{
    const std::string number = "+9725412345678901234567"; // 23 characters
    const std::string longer = number + "89";             // 25
    for (const PhoneTable &t : kTables) {
        SCOPED_TRACE(t.name);
        ASSERT_EQ(t.update(4, longer.c_str(), 1), 0u);
        EXPECT_EQ(rowNumber(t, 4), longer);
        // A slot has 20 bytes, so 19 characters and the terminator fill it. The setter still
        // returns 0, which means a caller is not told of the cut.
        EXPECT_EQ(std::string(slot(t, 4)), longer.substr(0, 19));
        // Without clearing, the text left by the setter would satisfy the next check even if the
        // load wrote nothing.
        std::memset(slot(t, 4), 0, 20);
        ASSERT_EQ(t.load(shm, 4), 0u);
        EXPECT_EQ(std::string(slot(t, 4)), longer.substr(0, 19));

        ASSERT_EQ(t.update(4, "0987", 2), 0u); // action 2 replaces as well
        EXPECT_EQ(rowNumber(t, 4), "0987");
        EXPECT_STREQ(slot(t, 4), "0987");
    }
}

// Both setters take ids 1 to 10 only, the slots of the remote command: for
// the outgoing table ids 0 and 11 to 19 are loaded but never changed here.
TEST_F(Phones, SetterTakesIdsOneToTenOnly)
{
    for (const PhoneTable &t : kTables) {
        SCOPED_TRACE(t.name);
        for (uint8_t id : {uint8_t{1}, uint8_t{10}}) {
            EXPECT_EQ(t.update(id, "123", 1), 0u) << int(id);
            EXPECT_EQ(rowNumber(t, id), "123");
            EXPECT_STREQ(slot(t, id), "123");
        }
        // Incoming id 0 has no slot, so the marker is set for the outgoing table alone. A text in
        // that slot makes a wrongly accepted id 0 visible in the comparison below.
        if (t.slotOfId == 0) {
            std::strcpy(slot(t, 0), "zero");
        }
        const shared_memory_s before = *shm;
        for (uint8_t id : {uint8_t{0}, uint8_t{11}, uint8_t{19}, uint8_t{255}}) {
            EXPECT_EQ(t.update(id, "999", 1), 4u) << int(id);
            EXPECT_EQ(rowCount(t, id), 0) << int(id);
        }
        EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    }
}

TEST_F(Phones, DeleteAndUnknownActionsChangeTheSlotFirst)
{
    for (const PhoneTable &t : kTables) {
        SCOPED_TRACE(t.name);
        insertRow(t, 6, "0501111111");
        ASSERT_EQ(t.load(shm, 6), 0u);
        // Delete: the row goes, the slot keeps the text it was given.
        EXPECT_EQ(t.update(6, "", 3), 0u);
        EXPECT_EQ(rowCount(t, 6), 0);
        EXPECT_STREQ(slot(t, 6), "");
        EXPECT_EQ(t.update(6, nullptr, 3), 0u); // no row left, NULL counts as empty

        insertRow(t, 7, "0502222222");
        vtllog::Capture capture;
        // An unknown action returns 0 like a success. The slot has the new number while the row
        // keeps the old one, and the log line is the sign of it.
        EXPECT_EQ(t.update(7, "0503333333", 7), 0u);
        EXPECT_STREQ(slot(t, 7), "0503333333");
        EXPECT_EQ(rowNumber(t, 7), "0502222222");
        // An ASSERT, because with no matching line the loop below would check nothing and pass.
        ASSERT_TRUE(capture.contains(t.invalidAction));
        for (const auto &line : capture.lines()) {
            if (line.text.find(t.invalidAction) != std::string::npos) {
                EXPECT_EQ(line.level, 80000);
            }
        }
    }
}

TEST_F(Phones, RefusedStatementReports4WithTheStatement)
{
    for (const PhoneTable &t : kTables) {
        SCOPED_TRACE(t.name);
        // With the table renamed, both the INSERT and the DELETE fail on a missing table, whatever
        // their values are.
        exec(std::string("ALTER TABLE ") + t.table + " RENAME TO elsewhere_" + t.table);
        vtllog::Capture capture;
        EXPECT_EQ(t.update(2, "0504444444", 1), 4u);
        EXPECT_STREQ(slot(t, 2), "0504444444"); // the slot is ahead of the table
        EXPECT_TRUE(capture.contains(std::string("SQL error. SQL query is INSERT OR REPLACE INTO ") + t.table + " (" +
                                     t.idColumn + "," + t.numberColumn + ") VALUES (?1,?2)"));
        EXPECT_EQ(t.update(2, "", 3), 4u);
        EXPECT_TRUE(capture.contains(std::string("SQL error. SQL query is DELETE FROM ") + t.table + " WHERE " +
                                     t.idColumn + " = 2"));
    }
}

TEST_F(Phones, PrintShowsTheIdAndTheNumber)
{
    for (const PhoneTable &t : kTables) {
        SCOPED_TRACE(t.name);
        insertRow(t, 3, "0545555555");
        ASSERT_EQ(t.load(shm, 3), 0u);
        vtllog::Capture capture;
        t.print(shm, 3, "test");
        EXPECT_TRUE(capture.contains(std::string("==> [test]:") + t.rowType + " struct details:"));
        EXPECT_TRUE(capture.contains(std::string(" ") + t.idColumn + " = 3"));
        EXPECT_TRUE(capture.contains(std::string(" ") + t.numberColumn + " = 0545555555"));
    }
}

} // namespace
