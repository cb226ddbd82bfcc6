// The users table module: loading, insert and remove by index with the users
// header over record 0, the current user id and the print, on a test board's
// database and shared area.
#include "db_Users.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Drives the users table module from both ends: rows are written with plain SQL or through the
// module, then the shared records and the stored columns are compared. Users sit in the shared
// array at their own id, and record 0 carries the header with the current user id and the user
// count. That is why the tests keep checking the header next to the records. Refused or failed
// calls are checked by comparing the whole shared area with a copy taken just before.
constexpr char kAccessCode[] = "482915";
// The blanks are part of the value, so a load or store that trimmed or reformatted the hours would
// fail the comparisons.
constexpr char kArmMain[] = " 8: 0-12:30,14: 0-18: 0";

class Users : public storetest::KeyedTableTest {
  protected:
    Users() : KeyedTableTest("users", "user_id") {}

    // The id is the index with no offset, so user(5) is users[5] and user(0) would be the header's
    // bytes.
    users_tbl_t &user(int index) { return shm->users[index]; }
    // Returns a copy. Call it again after each module call, since an earlier result does not
    // follow the shared area.
    users_header_s header() { return storetest::recordHeader<users_header_s>(shm->users); }
    void setHeader(uint32_t currentUser, uint32_t count)
    {
        storetest::setRecordHeader(shm->users, users_header_s{currentUser, count});
    }

    // Starts from an all-zero record, padding included, because the tests compare whole records
    // with memcmp. The copies are unbounded, so a text put here must fit its field: the access
    // code takes 10 characters and the terminator.
    static users_tbl_t makeUser(uint8_t id, uint8_t delay = 15)
    {
        users_tbl_t u{};
        u.user_id = id;
        u.user_disarmAfterAlarmOnly = 1;
        u.user_disarmAfterIntrusionAlarmDelay = delay;
        std::strcpy(u.user_accessCode, kAccessCode);
        std::strcpy(u.user_arm_main_hours, kArmMain);
        std::strcpy(u.user_arm_perimeter_hours, "0: 0-23:59");
        std::strcpy(u.user_disarm_main_hours, "7:30- 9: 0");
        std::strcpy(u.user_disarm_perimeter_hours, "");
        return u;
    }
};

TEST_F(Users, LoadTakesEveryColumnIntoAClearedRecordAndLeavesTheHeader)
{
    // The flag column gets 3, not 1, and must still be read as 1 below.
    exec("INSERT INTO users VALUES (5, '" + std::string(kAccessCode) + "', 3, 20, '" + kArmMain + "', 'b', 'c', 'd')");
    setHeader(4, 7);
    // Stale bytes in the whole record make any byte that the load neither clears nor fills
    // visible.
    std::memset(&user(5), 0xA5, sizeof(users_tbl_t));

    ASSERT_EQ(vtldb_getUserParams(shm, 5), 0u);
    const users_tbl_t &u = user(5);
    EXPECT_EQ(u.user_id, 5);
    EXPECT_STREQ(u.user_accessCode, kAccessCode);
    EXPECT_EQ(u.user_disarmAfterAlarmOnly, 1);
    EXPECT_EQ(u.user_disarmAfterIntrusionAlarmDelay, 20);
    EXPECT_STREQ(u.user_arm_main_hours, kArmMain);
    EXPECT_STREQ(u.user_arm_perimeter_hours, "b");
    EXPECT_STREQ(u.user_disarm_main_hours, "c");
    EXPECT_STREQ(u.user_disarm_perimeter_hours, "d");
    // No column writes the padding, so zeros here can only come from clearing the record before it
    // is filled.
    EXPECT_EQ(u.pad_254[0], 0);
    EXPECT_EQ(u.pad_254[1], 0);
    EXPECT_EQ(header().currentUserId, 4u);
    EXPECT_EQ(header().numberOfUsers, 7u);
}

TEST_F(Users, LoadCutsLongTextsAndRefusesRowsOutsideUsersOneTo32)
{
    const std::string longHours(80, '1');
    // 13 characters of code are cut to 10, and 80 of hours to USER_HOURS_SIZE - 1, which leaves
    // room for the terminator.
    exec("INSERT INTO users VALUES (1, '0123456789ABC', 0, 0, '" + longHours + "', '', '', '')");
    exec("INSERT INTO users VALUES (0, '1', 1, 1, '', '', '', '')"); // would lie over the header
    exec("INSERT INTO users VALUES (32, '', 0, 0, '', '', '', '')");
    exec("INSERT INTO users VALUES (33, '', 0, 0, '', '', '', '')");
    ASSERT_EQ(vtldb_getUserParams(shm, 1), 0u);
    EXPECT_EQ(std::string(user(1).user_accessCode), "0123456789");
    EXPECT_EQ(std::string(user(1).user_arm_main_hours), longHours.substr(0, USER_HOURS_SIZE - 1));
    ASSERT_EQ(vtldb_getUserParams(shm, 32), 0u);
    EXPECT_EQ(user(32).user_id, 32);

    setHeader(3, 2);
    const shared_memory_s before = *shm;
    // Rows 0 and 33 both exist in the table, so 19 refuses a row that was found and does not
    // report a missing one.
    EXPECT_EQ(vtldb_getUserParams(shm, 0), 19u);
    EXPECT_EQ(vtldb_getUserParams(shm, 33), 19u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);

    // The table has eight columns, numbered from 0, so the added one is reported as param 8.
    exec("ALTER TABLE users ADD COLUMN user_future INTEGER DEFAULT 1");
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_getUserParams(shm, 32), 19u);
    EXPECT_EQ(user(32).user_id, 32);
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_WARNING, "unknown param 8:"));
}

TEST_F(Users, InsertStoresEveryColumnAndCountsANewUserOnce)
{
    const users_tbl_t inserted = makeUser(5);
    ASSERT_EQ(vtldb_insertUserByIndex(&inserted, 5), 0u);
    // The second insert finds slot 5 taken and replaces the row, so the count stays at 1.
    ASSERT_EQ(vtldb_insertUserByIndex(&inserted, 5), 0u);
    EXPECT_EQ(header().numberOfUsers, 1u);
    EXPECT_EQ(rowText("user_accessCode", 5), kAccessCode);
    EXPECT_EQ(rowInt("user_disarmAfterAlarmOnly", 5), 1);
    EXPECT_EQ(rowInt("user_disarmAfterIntrusionAlarmDelay", 5), 15);
    EXPECT_EQ(rowText("user_arm_main_hours", 5), kArmMain);
    EXPECT_EQ(rowText("user_arm_perimeter_hours", 5), "0: 0-23:59");
    EXPECT_EQ(rowText("user_disarm_main_hours", 5), "7:30- 9: 0");
    EXPECT_EQ(rowText("user_disarm_perimeter_hours", 5), "");
    EXPECT_EQ(std::memcmp(&user(5), &inserted, sizeof inserted), 0);

    // A reload gives the same record.
    std::memset(&user(5), 0, sizeof(users_tbl_t));
    ASSERT_EQ(vtldb_getUserParams(shm, 5), 0u);
    EXPECT_EQ(std::memcmp(&user(5), &inserted, sizeof inserted), 0);

    // A caller's record without the id gets the row's id: inserted twice, counted once.
    const users_tbl_t withoutId = makeUser(0, 30);
    // The record says id 0 but the index is 9. Slot, row and count must go by the index, otherwise
    // the second insert would look like another new user.
    ASSERT_EQ(vtldb_insertUserByIndex(&withoutId, 9), 0u);
    ASSERT_EQ(vtldb_insertUserByIndex(&withoutId, 9), 0u);
    EXPECT_EQ(user(9).user_id, 9);
    EXPECT_EQ(user(9).user_disarmAfterIntrusionAlarmDelay, 30);
    EXPECT_EQ(header().numberOfUsers, 2u);
}

TEST_F(Users, RemoveClearsTheSlotAndCountsOnlyAUserThatWasThere)
{
    const users_tbl_t u = makeUser(3);
    ASSERT_EQ(vtldb_insertUserByIndex(&u, 3), 0u);
    // The record still says id 3; the index 4 decides where it goes, so this is a second user.
    ASSERT_EQ(vtldb_insertUserByIndex(&u, 4), 0u);
    ASSERT_EQ(header().numberOfUsers, 2u);

    ASSERT_EQ(vtldb_removeUserByIndex(3), 0u);
    EXPECT_EQ(header().numberOfUsers, 1u);
    // An aggregate gives a row even when nothing matches, so a deleted user reads as 0.
    EXPECT_EQ(rowInt("COUNT(*)", 3), 0);
    const users_tbl_t cleared{};
    EXPECT_EQ(std::memcmp(&user(3), &cleared, sizeof cleared), 0);

    ASSERT_EQ(vtldb_removeUserByIndex(3), 0u); // nothing there any more
    EXPECT_EQ(header().numberOfUsers, 1u);
    ASSERT_EQ(vtldb_removeUserByIndex(4), 0u);
    EXPECT_EQ(header().numberOfUsers, 0u);
    setHeader(0, 0);
    // The slot is occupied while the count is 0. Removing it must leave 0, as the unsigned count
    // would otherwise wrap to 4294967295.
    user(6).user_id = 6; // a slot the header did not count
    ASSERT_EQ(vtldb_removeUserByIndex(6), 0u);
    EXPECT_EQ(header().numberOfUsers, 0u);
}

TEST_F(Users, IndexesOutsideOneTo32AndFailedStatementsChangeNothing)
{
    const users_tbl_t u = makeUser(1);
    const shared_memory_s before = *shm;
    // 255 still fits the 8-bit user id but lies past the last user, 32; 0 would hit the header.
    for (int32_t index : {-1, 0, 33, 255}) {
        EXPECT_EQ(vtldb_insertUserByIndex(&u, index), 45u) << index;
        EXPECT_EQ(vtldb_removeUserByIndex(index), 45u) << index;
    }
    EXPECT_EQ(vtldb_insertUserByIndex(nullptr, 1), 4u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM users"), 0);

    ASSERT_EQ(vtldb_insertUserByIndex(&u, 1), 0u);
    ASSERT_EQ(vtldb_insertUserByIndex(&u, 32), 0u);
    EXPECT_EQ(user(32).user_id, 32);
    EXPECT_EQ(header().numberOfUsers, 2u);

    // From here statements on the table fail. Slot 7 is empty and slot 32 is in use, so storing or
    // clearing the record before the statement has succeeded would show in the comparison.
    breakTable();
    const shared_memory_s stored = *shm;
    EXPECT_NE(vtldb_insertUserByIndex(&u, 7), 0u);
    EXPECT_NE(vtldb_removeUserByIndex(32), 0u);
    EXPECT_EQ(std::memcmp(&stored, shm, sizeof stored), 0);
}

TEST_F(Users, CurrentUserIdGoesIntoTheHeaderOnly)
{
    const users_tbl_t u = makeUser(1);
    ASSERT_EQ(vtldb_insertUserByIndex(&u, 1), 0u);
    const users_tbl_t first = user(1);
    // The call takes no shared memory pointer, yet its effect must appear in this fixture's area.
    vtldb_setUserIdInUsersCommon(17);
    EXPECT_EQ(header().currentUserId, 17u);
    EXPECT_EQ(header().numberOfUsers, 1u);
    // User 1 lies directly behind the header's record, so a write running past record 0 would
    // change it.
    EXPECT_EQ(std::memcmp(&user(1), &first, sizeof first), 0);
    vtldb_setUserIdInUsersCommon(0);
    EXPECT_EQ(header().currentUserId, 0u);
}

TEST_F(Users, PrintShowsEveryFieldButNeverTheAccessCode)
{
    const users_tbl_t u = makeUser(8);
    // Capturing starts before the insert and the load, so the access code must be missing from
    // their log lines too, not just from the print.
    vtllog::Capture capture;
    ASSERT_EQ(vtldb_insertUserByIndex(&u, 8), 0u);
    ASSERT_EQ(vtldb_getUserParams(shm, 8), 0u);
    vtldb_usersTbl_print(shm, 8, nullptr);
    EXPECT_TRUE(capture.contains("=== >>> users_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains(" user_id = 8"));
    EXPECT_TRUE(capture.contains(" user_disarmAfterAlarmOnly = 1"));
    EXPECT_TRUE(capture.contains(" user_disarmAfterIntrusionAlarmDelay = 15"));
    EXPECT_TRUE(capture.contains(std::string(" user_arm_main_hours = ") + kArmMain));
    // An empty text still gets its line, with nothing after the equals sign.
    EXPECT_TRUE(capture.contains(" user_disarm_perimeter_hours = "));
    EXPECT_FALSE(capture.contains("user_accessCode"));
    EXPECT_TRUE(capture.noneContains(kAccessCode));
}

} // namespace
