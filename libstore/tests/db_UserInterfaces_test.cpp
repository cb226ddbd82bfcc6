// The user-interfaces table module: loading, row insert, modify and delete,
// the Danalock links, the look-up by serial number, the two reporting flags
// and the print, on a test board's database and shared area.
#include "db_UserInterfaces.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// A PIN used by the tests: its digits as the serial number, and as a number.
constexpr uint64_t kPinSerial = 0x7305;
// Same four digits in two bases: 0x7305 is 29445 in decimal, while 7305 is 0x1c89 in hexadecimal.
// A PIN row carries the first as its serial number and the second in its colour field, so mixing
// up the two constants makes the comparisons fail.
constexpr uint32_t kPinNumber = 7305;

// The table name and its key column go to the base fixture, so the tests below can read a cell
// with just a column name and an id.
class UserInterfaces : public storetest::KeyedTableTest {
  protected:
    UserInterfaces() : KeyedTableTest("user_interfaces", "userInterfaces_id") {}

    // The id is the array index, with no offset, so record 0 exists beside the ids that users
    // have. The reference points into the shared area itself: one taken before a call also shows
    // what that call changes.
    userinterfaces_tbl_t &record(int id) { return shm->userInterfaces[id]; }

    int32_t rowCount(int id)
    {
        return queryInt("SELECT COUNT(*) FROM user_interfaces WHERE userInterfaces_id = " + std::to_string(id));
    }
    // A row with every column given: type, serial text, colour, active.
    void insertRow(int id, int type, const std::string &serial, int colour, int active = 1)
    {
        // Values go in by position, so they must match the table's 21 columns in number and order.
        // OR REPLACE lets a test insert the same id again and start from a fresh row. The serial
        // is quoted to stay text, which keeps its leading zeros.
        exec("INSERT OR REPLACE INTO user_interfaces VALUES (" + std::to_string(id) + ", " + std::to_string(type) +
             ", '" + serial + "', 'user', 1, 0, 0, 1, 0, " + std::to_string(active) + ", " + std::to_string(colour) +
             ", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)");
    }
};

TEST_F(UserInterfaces, LoadTakesEveryColumnIntoAClearedRecord)
{
    // The six link columns hold different numbers (11 and 21 to 25), so a load that swaps two of
    // them is caught. The flags 5 and 7 are neither 0 nor 1, to show that a set flag is loaded as
    // 1.
    exec("INSERT INTO user_interfaces VALUES (7, 3, 'e004015012345678', 'Front door tag', 2, 1, 0, 1, 5, 1, 4, 3, "
         "250, 11, 21, 22, 23, 24, 25, 1, 7)");
    std::memset(&record(7), 0xA5, sizeof(userinterfaces_tbl_t)); // the load must clear every byte it does not fill

    ASSERT_EQ(vtldb_getUserInterfaces(shm, 7), 0u);
    const userinterfaces_tbl_t &r = record(7);
    EXPECT_EQ(r.userInterfaces_id, 7);
    EXPECT_EQ(r.userInterfaces_type, USERINTERFACE_TYPE_TAG);
    EXPECT_EQ(r.userInterfaces_serialNumber, UINT64_C(0xE004015012345678)); // all 64 bits
    EXPECT_STREQ(r.userInterfaces_label, "Front door tag");
    EXPECT_EQ(r.userInterfaces_securityLevel, 2);
    EXPECT_EQ(r.userInterfaces_attendance, 1);
    EXPECT_EQ(r.userInterfaces_perimiterUser, 0);
    EXPECT_EQ(r.userInterfaces_fullArm, 1);
    EXPECT_EQ(r.userInterfaces_annex, 1); // 5 is a set flag
    EXPECT_EQ(r.userInterfaces_active, 1);
    EXPECT_EQ(r.userInterfaces_pinCodeColor, 4u);
    EXPECT_EQ(r.userInterfaces_tag_revision, 3);
    // 250 needs all eight bits of an unsigned byte; read through a signed one it would come back
    // as -6.
    EXPECT_EQ(r.userInterfaces_numOfConnections, 250);
    EXPECT_EQ(r.userInterfaces_linkedDanalockForUnlock, 11);
    EXPECT_EQ(r.userInterfaces_linkedDanalockForLock1, 21);
    EXPECT_EQ(r.userInterfaces_linkedDanalockForLock2, 22);
    EXPECT_EQ(r.userInterfaces_linkedDanalockForLock3, 23);
    EXPECT_EQ(r.userInterfaces_linkedDanalockForLock4, 24);
    EXPECT_EQ(r.userInterfaces_linkedDanalockForLock5, 25);
    EXPECT_EQ(r.userInterfaces_PUI_sent, 1);
    EXPECT_EQ(r.userInterfaces_tag_is_KTZ, 1);
    // No column fills the padding, so these bytes would still be 0xA5 if the load did not clear
    // the record first.
    for (uint8_t pad : {r.pad_2[0], r.pad_2[5], r.pad_85[0], r.pad_85[2], r.pad_102[0], r.pad_102[1]}) {
        EXPECT_EQ(pad, 0);
    }
    // The label is much shorter than its field, so the zero in the last byte comes from the
    // clearing, not from the copied text.
    EXPECT_EQ(r.userInterfaces_label[sizeof r.userInterfaces_label - 1], '\0');
}

TEST_F(UserInterfaces, KeyFobsAndTagsStoredWithoutColourLoadColour98)
{
    // The colour is replaced only when two conditions meet: the stored value is 0 and the type is
    // key fob or tag. A PIN keeps its 0, since the field holds its number, and a colour such as 5
    // passes through unchanged.
    struct {
        int type;
        int stored;
        uint32_t loaded;
    } const cases[] = {
        {USERINTERFACE_TYPE_KEY_FOB, 0, 98}, {USERINTERFACE_TYPE_TAG, 0, 98},
        {USERINTERFACE_TYPE_PIN_CODE, 0, 0}, {USERINTERFACE_TYPE_KEY_FOB, 5, 5},
        {USERINTERFACE_TYPE_TAG, 98, 98},    {USERINTERFACE_TYPE_PIN_CODE, 1234, 1234},
    };
    for (const auto &c : cases) {
        // Each pass replaces row 4, so no colour is left over from the case before.
        insertRow(4, c.type, "0000000000000004", c.stored);
        ASSERT_EQ(vtldb_getUserInterfaces(shm, 4), 0u);
        EXPECT_EQ(record(4).userInterfaces_pinCodeColor, c.loaded) << "type " << c.type << " stored " << c.stored;
    }
}

TEST_F(UserInterfaces, LoadRefusesRowsWithoutARecordAndUnknownColumnsQuietly)
{
    // Both ends of the records load; an id past them writes nothing.
    insertRow(1, USERINTERFACE_TYPE_KEY_FOB, "0000000000000011", 1);
    // Row 33 does exist in the table, so the refusal below comes from the missing record and not
    // from an empty query result.
    insertRow(33, USERINTERFACE_TYPE_KEY_FOB, "0000000000000033", 1);
    EXPECT_EQ(vtldb_getUserInterfaces(shm, 1), 0u);
    EXPECT_EQ(record(1).userInterfaces_serialNumber, 0x11u);
    // Nothing was inserted for id 32 here: this is the factory guard's row, and it doubles as the
    // upper end of the range.
    EXPECT_EQ(vtldb_getUserInterfaces(shm, 32), 0u);
    EXPECT_EQ(record(32).userInterfaces_id, 32);
    // A copy of the whole shared area, not just of one record, so that a write past the last
    // record into whatever follows it would show up too.
    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_getUserInterfaces(shm, 33), 19u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_EQ(vtldb_getUserInterfaces(nullptr, 1), 2u);

    // A 22nd column: the known ones are still taken, the load fails, nothing is printed about it.
    exec("ALTER TABLE user_interfaces ADD COLUMN userInterfaces_future INTEGER DEFAULT 1");
    // The parser's message is looked for on standard output, so that is captured around this one
    // load instead of using the log capture.
    testing::internal::CaptureStdout();
    const uint32_t result = vtldb_getUserInterfaces(shm, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // The load reports failure although the record has been filled, so a non-zero result does not
    // mean that the record is unchanged.
    EXPECT_EQ(result, 19u);
    EXPECT_EQ(record(1).userInterfaces_serialNumber, 0x11u);
    EXPECT_EQ(record(1).userInterfaces_tag_is_KTZ, 0);
    EXPECT_NE(out.find("[DB_UI]:user_interfaces_tbl_parser_cb Callback: argc = 22\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("problematic index"), std::string::npos) << out;
}

// The factory's guard user follows the row format: its PIN's digits as the
// serial number and the PIN as a number in the colour field.
TEST_F(UserInterfaces, FactoryGuardRowLoadsInTheRowFormat)
{
    ASSERT_EQ(vtldb_getUserInterfaces(shm, USERINTERFACE_GUARD_ID), 0u);
    const userinterfaces_tbl_t &guard = record(USERINTERFACE_GUARD_ID);
    EXPECT_EQ(guard.userInterfaces_type, USERINTERFACE_TYPE_PIN_CODE);
    // The stored text 3142 is read as hexadecimal, giving 0x3142 or 12610, while the colour field
    // below holds the decimal number 3142.
    EXPECT_EQ(guard.userInterfaces_serialNumber, 0x3142u);
    EXPECT_EQ(guard.userInterfaces_pinCodeColor, 3142u);
    EXPECT_EQ(guard.userInterfaces_securityLevel, 5);
    EXPECT_EQ(guard.userInterfaces_active, 0);

    // The keypad looks the code up by its digits read as hexadecimal.
    EXPECT_EQ(vtldb_findUserInterface(shm, 0, 0x3142), -1); // inactive
    exec("UPDATE user_interfaces SET userInterfaces_active = 1 WHERE userInterfaces_id = 32");
    // The look-up searches the shared records, not the table, so the changed row has to be loaded
    // again before the guard can be found.
    ASSERT_EQ(vtldb_getUserInterfaces(shm, USERINTERFACE_GUARD_ID), 0u);
    EXPECT_EQ(vtldb_findUserInterface(shm, 0, 0x3142), USERINTERFACE_GUARD_ID);
}

// Each case makes the full round trip: number to stored text through the insert, then text back to
// number through the load.
TEST_F(UserInterfaces, InsertWritesTheStoredSerialFormAndReloadsTheSameRecord)
{
    struct {
        int id;
        uint8_t type;
        uint64_t serial;
        const char *stored;
    } const cases[] = {
        {2, USERINTERFACE_TYPE_PIN_CODE, kPinSerial, "7305"},
        {3, USERINTERFACE_TYPE_PIN_CODE, 0x0042, "0042"}, // a PIN with leading zeros keeps four digits
        {4, USERINTERFACE_TYPE_KEY_FOB, 0xABCD1234, "00000000ABCD1234"},
        {5, USERINTERFACE_TYPE_TAG, UINT64_C(0xE004015012345678), "E004015012345678"},
    };
    for (const auto &c : cases) {
        // The row is created beforehand with a sent flag of 1 and 9 connections. Without these
        // values the zeros checked after the insert would prove nothing.
        exec("INSERT INTO user_interfaces (userInterfaces_id, userInterfaces_PUI_sent, userInterfaces_numOfConnections)"
             " VALUES (" +
             std::to_string(c.id) + ", 1, 9)");
        // Key fobs and tags get colour 3 because a 0 would come back from the load as 98 and the
        // comparison below would fail.
        const uint32_t colour = c.type == USERINTERFACE_TYPE_PIN_CODE ? kPinNumber : 3;
        // The arguments give full arm before perimeter user, the reverse of the column order: the
        // 1, 0 after attendance comes back as fullArm 1 and perimiterUser 0. The id follows the
        // colour, then come the tag revision, the unlock link and the five lock links.
        ASSERT_EQ(addUserInterface(c.serial, c.type, "Lab", 2, 1, 1, 0, 1, 1, colour, c.id, 2, 7, 1, 2, 3, 4, 5), 0u)
            << c.id;
        // PINs are stored with four digits and the other types with sixteen upper-case ones, so
        // 0xABCD1234 gains eight leading zeros.
        EXPECT_EQ(rowText("userInterfaces_serialNumber", c.id), c.stored);
        EXPECT_EQ(rowInt("userInterfaces_PUI_sent", c.id), 0);
        EXPECT_EQ(rowInt("userInterfaces_numOfConnections", c.id), 0); // a replaced row starts anew

        ASSERT_EQ(vtldb_getUserInterfaces(shm, c.id), 0u);
        const userinterfaces_tbl_t &r = record(c.id);
        EXPECT_EQ(r.userInterfaces_serialNumber, c.serial) << c.id;
        EXPECT_EQ(r.userInterfaces_type, c.type);
        EXPECT_STREQ(r.userInterfaces_label, "Lab");
        EXPECT_EQ(r.userInterfaces_securityLevel, 2);
        EXPECT_EQ(r.userInterfaces_attendance, 1);
        EXPECT_EQ(r.userInterfaces_fullArm, 1);
        EXPECT_EQ(r.userInterfaces_perimiterUser, 0);
        EXPECT_EQ(r.userInterfaces_annex, 1);
        EXPECT_EQ(r.userInterfaces_active, 1);
        EXPECT_EQ(r.userInterfaces_pinCodeColor, colour);
        EXPECT_EQ(r.userInterfaces_tag_revision, 2);
        EXPECT_EQ(r.userInterfaces_linkedDanalockForUnlock, 7);
        EXPECT_EQ(r.userInterfaces_linkedDanalockForLock1, 1);
        EXPECT_EQ(r.userInterfaces_linkedDanalockForLock5, 5);
        EXPECT_EQ(r.userInterfaces_tag_is_KTZ, 0);
    }
    // A null label is stored empty.
    ASSERT_EQ(addUserInterface(0x99, USERINTERFACE_TYPE_KEY_FOB, nullptr, 1, 0, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0),
              0u);
    EXPECT_EQ(rowText("userInterfaces_label", 6), "");
}

TEST_F(UserInterfaces, ModifyRewritesTheElevenColumnsOfItsRowOnly)
{
    insertRow(9, USERINTERFACE_TYPE_PIN_CODE, "1111", 1111);
    // Gives two columns outside the modify values that differ from insertRow's zeros, so that
    // resetting them would be noticed.
    exec("UPDATE user_interfaces SET userInterfaces_linkedDanalockForUnlock = 4, userInterfaces_PUI_sent = 1 "
         "WHERE userInterfaces_id = 9");
    // A neighbouring row that must survive the first modify, which would overwrite it if the
    // statement were not limited to its own id.
    insertRow(10, USERINTERFACE_TYPE_PIN_CODE, "2222", 2222);

    ASSERT_EQ(modifyUserInterface(kPinSerial, USERINTERFACE_TYPE_PIN_CODE, "", 3, 1, 0, 1, 0, 0, kPinNumber, 9), 0u);
    EXPECT_EQ(rowText("userInterfaces_serialNumber", 9), "7305");
    EXPECT_EQ(rowInt("userInterfaces_securityLevel", 9), 3);
    EXPECT_EQ(rowInt("userInterfaces_attendance", 9), 1);
    EXPECT_EQ(rowInt("userInterfaces_perimiterUser", 9), 1);
    EXPECT_EQ(rowInt("userInterfaces_active", 9), 0);
    EXPECT_EQ(rowInt("userInterfaces_pinCodeColor", 9), static_cast<int32_t>(kPinNumber));
    EXPECT_EQ(rowText("userInterfaces_label", 9), "");
    EXPECT_EQ(rowInt("userInterfaces_linkedDanalockForUnlock", 9), 4); // not a column of the modify
    EXPECT_EQ(rowInt("userInterfaces_PUI_sent", 9), 1);
    EXPECT_EQ(rowText("userInterfaces_serialNumber", 10), "2222");

    ASSERT_EQ(modifyUserInterface(UINT64_C(0x0102030405060708), USERINTERFACE_TYPE_TAG, "t", 1, 0, 0, 0, 0, 1, 0, 10),
              0u);
    EXPECT_EQ(rowText("userInterfaces_serialNumber", 10), "0102030405060708");
    ASSERT_EQ(vtldb_getUserInterfaces(shm, 10), 0u);
    EXPECT_EQ(record(10).userInterfaces_serialNumber, UINT64_C(0x0102030405060708));
    // The modify was given colour 0, and a tag stored with 0 loads as 98.
    EXPECT_EQ(record(10).userInterfaces_pinCodeColor, 98u);
}

TEST_F(UserInterfaces, InsertAndModifyRefuseAZeroSerialAndIdsWithoutARecord)
{
    // The zero-serial case aims at this existing row, so a refused call that still wrote something
    // would change its serial number.
    insertRow(5, USERINTERFACE_TYPE_KEY_FOB, "0000000000000005", 1);
    vtllog::Capture capture;
    struct {
        uint64_t serial;
        int32_t id;
    } const cases[] = {{0, 5}, {kPinSerial, -1}, {kPinSerial, 33}};
    for (const auto &c : cases) {
        EXPECT_EQ(addUserInterface(c.serial, USERINTERFACE_TYPE_PIN_CODE, "", 1, 0, 0, 0, 0, 1, kPinNumber, c.id, 0, 0,
                                   0, 0, 0, 0, 0),
                  45u)
            << c.id;
        EXPECT_EQ(modifyUserInterface(c.serial, USERINTERFACE_TYPE_PIN_CODE, "", 1, 0, 0, 0, 0, 1, kPinNumber, c.id),
                  45u)
            << c.id;
    }
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM user_interfaces"), 2); // row 5 and the factory guard
    EXPECT_EQ(rowText("userInterfaces_serialNumber", 5), "0000000000000005");
    // Two lines, because the insert and the modify each refuse id 33 once.
    EXPECT_EQ(capture.count("invalid parameter for user interface index 33"), 2u);
    EXPECT_TRUE(capture.contains("invalid parameter for user interface index -1"));
    EXPECT_TRUE(capture.noneContains("7305"));
}

TEST_F(UserInterfaces, RemoveDeletesTheRow)
{
    insertRow(12, USERINTERFACE_TYPE_KEY_FOB, "0000000000000012", 1);
    EXPECT_EQ(vtldb_check_userinterface_with_userid(12), 1);
    EXPECT_EQ(removeUserInterface(12), 0u);
    EXPECT_EQ(vtldb_check_userinterface_with_userid(12), 0);
    // Deleting an id that has no row is a success, as an SQL DELETE that matches nothing is not an
    // error.
    EXPECT_EQ(removeUserInterface(12), 0u); // already gone
    breakTable();
    EXPECT_NE(removeUserInterface(12), 0u);
    // The check has three answers: 1 for a row, 0 for none and -1 when the query itself fails.
    // Testing it as a plain true or false would take a failure for an existing user.
    EXPECT_EQ(vtldb_check_userinterface_with_userid(12), -1);
}

TEST_F(UserInterfaces, LockLinksGoToTheRecordFirstThenTheRow)
{
    insertRow(31, USERINTERFACE_TYPE_KEY_FOB, "0000000000000031", 1);
    // The row was inserted but not loaded, so the links found in the record below were put there
    // by this call.
    ASSERT_EQ(vtldb_modifyUserInterfaceLockInterraction(31, 9, 1, 2, 3, 4, 99), 0u);
    const userinterfaces_tbl_t &r = record(31);
    EXPECT_EQ(r.userInterfaces_linkedDanalockForUnlock, 9);
    EXPECT_EQ(r.userInterfaces_linkedDanalockForLock1, 1);
    EXPECT_EQ(r.userInterfaces_linkedDanalockForLock4, 4);
    EXPECT_EQ(r.userInterfaces_linkedDanalockForLock5, 99);
    EXPECT_EQ(rowInt("userInterfaces_linkedDanalockForLock3", 31), 3);
    EXPECT_EQ(rowInt("userInterfaces_linkedDanalockForLock5", 31), 99);
    EXPECT_EQ(vtldb_get_linkedDanalockForUnlock_Value(31), 9);
    EXPECT_EQ(vtldb_get_linkedDanalockForUnlock_Value(30), 0); // no row

    // Ids past the records change nothing.
    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_modifyUserInterfaceLockInterraction(33, 1, 1, 1, 1, 1, 1), 45u);
    EXPECT_EQ(vtldb_modifyUserInterfaceLockInterraction(-1, 1, 1, 1, 1, 1, 1), 45u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);

    // A refused statement leaves the record ahead of the row.
    breakTable();
    vtllog::Capture capture;
    EXPECT_NE(vtldb_modifyUserInterfaceLockInterraction(31, 5, 0, 0, 0, 0, 0), 0u);
    // r refers to the live record, so it already shows the new link although the statement failed.
    // A caller that gets an error here cannot assume that the record kept its old value.
    EXPECT_EQ(r.userInterfaces_linkedDanalockForUnlock, 5);
    // The message prints the id in hexadecimal: 31 appears as 1f.
    EXPECT_TRUE(capture.contains("UPDATE of userinterface failed for id 1f"));
    EXPECT_EQ(vtldb_get_linkedDanalockForUnlock_Value(31), -1);
}

TEST_F(UserInterfaces, ReportingFlagsGoToTheRecordFirstThenTheRow)
{
    // Both setters follow the same contract, so the loop takes the function, the record's flag as
    // a pointer to member, and the column name from a table.
    struct {
        uint32_t (*setter)(int32_t);
        uint8_t userinterfaces_tbl_t::*flag;
        const char *column;
    } const cases[] = {
        {vtldb_setPUISent, &userinterfaces_tbl_t::userInterfaces_PUI_sent, "userInterfaces_PUI_sent"},
        {vtldb_setTagAsKTZ, &userinterfaces_tbl_t::userInterfaces_tag_is_KTZ, "userInterfaces_tag_is_KTZ"},
    };
    for (const auto &c : cases) {
        // Replacing the row and loading it sets both flags back to 0, so the second setter does
        // not start from what the first one left.
        insertRow(8, USERINTERFACE_TYPE_TAG, "0000000000000008", 1);
        ASSERT_EQ(vtldb_getUserInterfaces(shm, 8), 0u);
        ASSERT_EQ(c.setter(8), 0u) << c.column;
        EXPECT_EQ(record(8).*c.flag, 1) << c.column;
        EXPECT_EQ(rowInt(c.column, 8), 1) << c.column;

        const shared_memory_s before = *shm;
        EXPECT_EQ(c.setter(33), 45u) << c.column;
        EXPECT_EQ(c.setter(-1), 45u) << c.column;
        EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0) << c.column;
    }

    breakTable();
    vtllog::Capture capture;
    // Cleared by hand, so that the 1 seen after the failed call must come from that call.
    record(3).userInterfaces_PUI_sent = 0;
    EXPECT_NE(vtldb_setPUISent(3), 0u);
    EXPECT_EQ(record(3).userInterfaces_PUI_sent, 1);
    EXPECT_TRUE(capture.contains("Query failed UPDATE user_interfaces SET userInterfaces_PUI_sent=1 WHERE "
                                 "userInterfaces_id=3"));
}

TEST_F(UserInterfaces, FindTakesTheLowestActiveRecordAndNeverLogsTheSerial)
{
    // The look-up uses the records alone, so they are filled directly without any rows. Records 2,
    // 5 and 9 share one serial: 2 is passed over as inactive, and 5 wins over 9 by its lower id.
    record(2).userInterfaces_serialNumber = kPinSerial; // inactive
    record(5).userInterfaces_serialNumber = kPinSerial;
    record(5).userInterfaces_active = 1;
    record(9).userInterfaces_serialNumber = kPinSerial;
    record(9).userInterfaces_active = 1;
    record(32).userInterfaces_serialNumber = UINT64_C(0xFFFFFFFF00000001);
    record(32).userInterfaces_active = 1;
    record(0).userInterfaces_serialNumber = 0x55; // record 0 is never a user
    record(0).userInterfaces_active = 1;

    vtllog::Capture capture;
    EXPECT_EQ(vtldb_findUserInterface(shm, 0, kPinSerial), 5);
    EXPECT_EQ(vtldb_findUserInterface(shm, 0, UINT64_C(0xFFFFFFFF00000001)), 32);
    // Compared on the low 32 bits alone, this would match record 32, whose serial ends in
    // 00000001.
    EXPECT_EQ(vtldb_findUserInterface(shm, 0, 0x00000001), -1); // all 64 bits compare
    EXPECT_EQ(vtldb_findUserInterface(shm, 0, 0x55), -1);
    EXPECT_EQ(vtldb_findUserInterface(nullptr, 0, kPinSerial), -1);
    EXPECT_TRUE(capture.contains("Found UI [5]"));
    // The three misses are the short serial, record 0's serial and the null area. All five calls
    // log the line that starts the search, even the one with the null area.
    EXPECT_EQ(capture.count("UI not found"), 3u);
    EXPECT_EQ(capture.count("Look for serialNumber"), 5u);
    // The serial is searched for in both bases, since a log line could print it either way.
    for (const char *secret : {"7305", "29445" /* 0x7305 */}) {
        EXPECT_TRUE(capture.noneContains(secret)) << secret;
    }
}

TEST_F(UserInterfaces, PrintShowsItsColumnsButNeverAPin)
{
    insertRow(3, USERINTERFACE_TYPE_KEY_FOB, "00000000ABCD1234", 6);
    ASSERT_EQ(addUserInterface(kPinSerial, USERINTERFACE_TYPE_PIN_CODE, "Pin user", 1, 0, 0, 0, 0, 1, kPinNumber, 4, 0,
                               0, 0, 0, 0, 0, 0),
              0u);
    ASSERT_EQ(vtldb_getUserInterfaces(shm, 3), 0u);
    ASSERT_EQ(vtldb_getUserInterfaces(shm, 4), 0u);
    // The guard is the second PIN user; its row comes from the factory data and not from the
    // insert function.
    ASSERT_EQ(vtldb_getUserInterfaces(shm, USERINTERFACE_GUARD_ID), 0u);

    vtllog::Capture capture;
    vtldb_userinterfacesTbl_print(shm, 3, "test");
    EXPECT_TRUE(capture.contains("==> [test]:userinterfaces_tbl_t struct details:"));
    // A key fob's serial is printed, in lower-case hexadecimal and without the leading zeros of
    // the stored text.
    EXPECT_TRUE(capture.contains(" userInterfaces_serialNumber = abcd1234"));
    EXPECT_TRUE(capture.contains(" userInterfaces_pinCodeColor = 6"));
    EXPECT_TRUE(capture.contains(" userInterfaces_label = user"));
    EXPECT_TRUE(capture.contains(" userInterfaces_numOfConnections = 0"));
    EXPECT_FALSE(capture.contains("userInterfaces_linkedDanalockForUnlock"));
    EXPECT_FALSE(capture.contains("userInterfaces_PUI_sent"));

    capture.clear();
    // With a null caller name the heading changes its form, and the print still goes ahead.
    vtldb_userinterfacesTbl_print(shm, 4, nullptr);
    vtldb_userinterfacesTbl_print(shm, USERINTERFACE_GUARD_ID, nullptr);
    EXPECT_TRUE(capture.contains("=== >>> userinterfaces_tbl_t struct details:"));
    EXPECT_EQ(capture.count(" userInterfaces_serialNumber = [hidden]"), 2u);
    EXPECT_EQ(capture.count(" userInterfaces_pinCodeColor = [hidden]"), 2u);
    EXPECT_TRUE(capture.contains(" userInterfaces_label = Pin user"));
    // Both forms of the test PIN are covered: 7305 as the serial's digits or the decimal number,
    // 1c89 and 29445 as the same values in the other base. For the guard, 3142 matches both the
    // hexadecimal serial and the decimal colour.
    for (const char *secret : {"7305", "1c89" /* 7305 */, "29445" /* 0x7305 */, "3142"}) {
        EXPECT_TRUE(capture.noneContains(secret)) << secret;
    }
}

} // namespace
