// The user-interface setters: adding and modifying users with their checks,
// the guard user's PIN and its default setting, the arm counters, and the
// duress PIN and PIN-required settings, on a test board's database and
// shared area.
#include "db_UserInterfaces.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"
#include "vtlutils_strings.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

using storetest::loggedAt;

constexpr uint8_t kPin = USERINTERFACE_TYPE_PIN_CODE;
constexpr uint8_t kFob = USERINTERFACE_TYPE_KEY_FOB;
constexpr uint8_t kTag = USERINTERFACE_TYPE_TAG;

// A PIN as the keypad enters it: its digits as the serial number, and as a number.
struct Code {
    uint64_t serial;
    uint32_t number;
    const char *text;
};
constexpr Code k7305{0x7305, 7305, "7305"};
constexpr Code k4711{0x4711, 4711, "4711"};

class UserInterfaceSetters : public storetest::KeyedTableTest {
  protected:
    UserInterfaceSetters() : KeyedTableTest("user_interfaces", "userInterfaces_id") {}

    void SetUp() override
    {
        KeyedTableTest::SetUp();
        ASSERT_EQ(vtldb_getUserInterfaces(shm, USERINTERFACE_GUARD_ID), 0u); // the factory guard
        // Every record but the guard's free, as the reflection leaves an empty table.
        for (int id = 0; id < USERINTERFACE_GUARD_ID; ++id) {
            record(id).userInterfaces_serialNumber = USERINTERFACE_SERIAL_FREE;
        }
    }

    userinterfaces_tbl_t &record(int id) { return shm->userInterfaces[id]; }
    int32_t rowCount() { return queryInt("SELECT COUNT(*) FROM user_interfaces"); }

    // An active level-1 PIN user at id (0: the first free record).
    int32_t addPinUser(int32_t id, const Code &code, uint8_t level = 1)
    {
        return vtldb_addUserInterface(id, code.serial, kPin, level, 1, 0, 0, 1, 1, code.number, 0, 0, 0, 0, 0, 0, 0);
    }

    void setDuress(const char *text) { vtlutils_strlcpy(shm->passwords.password_duressPinCode, text, 5); }

    std::string writeGuardSetting(const std::string &content, mode_t mode = 0600)
    {
        const std::string path = board.writeFile(USERINTERFACE_GUARD_PIN_CONF_PATH, content);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
};

TEST_F(UserInterfaceSetters, AddTakesTheLowestFreeRecordFromTwoAndWritesRowThenRecord)
{
    record(3).userInterfaces_serialNumber = 0x33; // in use (type 3 below)
    record(3).userInterfaces_type = kTag;
    const uint16_t countBefore = shm->userInterfacesCount;
    vtllog::Capture capture;

    ASSERT_EQ(vtldb_addUserInterface(0, k7305.serial, kPin, 2, 1, 1, 0, 1, 1, k7305.number, 1, 7, 1, 2, 3, 4, 5), 2);
    EXPECT_EQ(shm->userInterfacesCount, countBefore + 1);
    const userinterfaces_tbl_t &r = record(2);
    EXPECT_EQ(r.userInterfaces_id, 2);
    EXPECT_EQ(r.userInterfaces_serialNumber, k7305.serial);
    EXPECT_EQ(r.userInterfaces_pinCodeColor, k7305.number);
    EXPECT_EQ(r.userInterfaces_securityLevel, 2);
    EXPECT_EQ(r.userInterfaces_fullArm, 1);
    EXPECT_EQ(r.userInterfaces_perimiterUser, 1);
    EXPECT_EQ(r.userInterfaces_annex, 0);
    EXPECT_EQ(r.userInterfaces_active, 1);
    EXPECT_EQ(r.userInterfaces_attendance, 1);
    EXPECT_EQ(r.userInterfaces_linkedDanalockForUnlock, 0);            // the record's links are cleared ...
    EXPECT_EQ(rowInt("userInterfaces_linkedDanalockForUnlock", 2), 7); // ... the row keeps the given ones
    EXPECT_EQ(rowText("userInterfaces_serialNumber", 2), "7305");
    EXPECT_EQ(rowInt("userInterfaces_pinCodeColor", 2), 7305);

    // A given free id; a key fob is no PIN user.
    EXPECT_EQ(vtldb_addUserInterface(5, 0xABCD, kFob, 1, 0, 0, 0, 1, 0, 98, 0, 0, 0, 0, 0, 0, 0), 5);
    EXPECT_TRUE(capture.contains("specificId[5]"));
    EXPECT_EQ(rowText("userInterfaces_serialNumber", 5), "000000000000ABCD");

    // A reload gives the record as the setter wrote it, the row's links aside.
    userinterfaces_tbl_t written = r;
    ASSERT_EQ(vtldb_getUserInterfaces(shm, 2), 0u);
    written.userInterfaces_linkedDanalockForUnlock = 7;
    written.userInterfaces_linkedDanalockForLock1 = 1;
    written.userInterfaces_linkedDanalockForLock2 = 2;
    written.userInterfaces_linkedDanalockForLock3 = 3;
    written.userInterfaces_linkedDanalockForLock4 = 4;
    written.userInterfaces_linkedDanalockForLock5 = 5;
    EXPECT_EQ(std::memcmp(&written, &record(2), sizeof written), 0);
    EXPECT_TRUE(capture.noneContains(k7305.text));
}

TEST_F(UserInterfaceSetters, AddOfTheMasterGoesToRecordOneWithoutPartitionFlagsOrLinks)
{
    ASSERT_EQ(vtldb_addUserInterface(0, k7305.serial, kPin, 0, 1, 1, 1, 1, 1, k7305.number, 0, 9, 9, 9, 9, 9, 9),
              USERINTERFACE_MASTER_ID);
    EXPECT_EQ(record(1).userInterfaces_securityLevel, 0);
    EXPECT_EQ(record(1).userInterfaces_fullArm, 0);
    EXPECT_EQ(rowInt("userInterfaces_fullArm", 1), 0);
    EXPECT_EQ(rowInt("userInterfaces_annex", 1), 0);
    EXPECT_EQ(rowInt("userInterfaces_linkedDanalockForLock5", 1), 0);
    EXPECT_EQ(rowInt("userInterfaces_active", 1), 1);

    // A second master is a duplicate.
    vtllog::Capture capture;
    EXPECT_EQ(addPinUser(0, k4711, 0), -2);
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_ERROR, "Found duplicated User Interface Entry"));
}

TEST_F(UserInterfaceSetters, AddRefusalsChangeNothing)
{
    ASSERT_EQ(addPinUser(0, k7305), 2);
    ASSERT_EQ(vtldb_addUserInterface(0, 0xF0B, kFob, 1, 0, 0, 0, 1, 0, 98, 0, 0, 0, 0, 0, 0, 0), 3);
    setDuress("0123"); // the PIN 123 (its digits 0x123)

    struct {
        const char *what;
        int32_t id;
        uint64_t serial;
        uint8_t type;
        uint8_t level;
        uint32_t pin;
        int32_t result;
        const char *log;
    } const cases[] = {
        {"guard level", 0, 0x1111, kPin, 5, 1111, -1, "Add guard user currently is prohibited"},
        {"same key fob", 0, 0xF0B, kFob, 1, 98, -2, "Found duplicated User Interface Entry"},
        {"PIN in use", 0, 0x9999, kPin, 1, 7305, -2, "Found a user interface entry with a duplicated PIN code"},
        {"duress PIN", 0, 0x123, kPin, 1, 123, -2,
         "Can't add User Interface. The PIN code must be different from the duress code."},
        {"record in use", 2, 0x1111, kPin, 1, 1111, -1, "User Interface Entry [2] is not empty"},
        {"unknown level", 0, 0x1111, kPin, 7, 1111, -1, "Unknown security level: 7"},
        {"master's record", 1, 0x1111, kPin, 1, 1111, -1, "Failed to add User Interface. Bad index: 1"},
        {"guard's record", 32, 0x1111, kPin, 1, 1111, -1, "is not empty"},
        {"past the records", 33, 0x1111, kPin, 1, 1111, -1, "Failed to add User Interface. Bad index: 33"},
        {"negative id", -1, 0x1111, kPin, 1, 1111, -1, "Failed to add User Interface. Bad index: -1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t rows = rowCount();
        const shared_memory_s before = *shm;
        vtllog::Capture capture;
        EXPECT_EQ(vtldb_addUserInterface(c.id, c.serial, c.type, c.level, 0, 0, 0, 1, 0, c.pin, 0, 0, 0, 0, 0, 0, 0),
                  c.result);
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_ERROR, c.log));
        EXPECT_EQ(rowCount(), rows);
        EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    }

    // With records 2 to 31 in use there is no room.
    for (int id = 4; id <= 31; ++id) {
        ASSERT_EQ(addPinUser(0, Code{0x1000u + static_cast<uint64_t>(id), 1000u + static_cast<uint32_t>(id), ""}), id);
    }
    vtllog::Capture capture;
    EXPECT_EQ(addPinUser(0, k4711), -1);
    EXPECT_TRUE(capture.contains("Failed to add User Interface. Bad index: 32"));
    EXPECT_EQ(record(32).userInterfaces_active, 0);
}

TEST_F(UserInterfaceSetters, AddThatTheDatabaseRefusesLeavesTheRecordFree)
{
    breakTable();
    const shared_memory_s before = *shm;
    vtllog::Capture capture;
    EXPECT_EQ(addPinUser(0, k7305), -1);
    EXPECT_EQ(addPinUser(0, k7305, 0), -1);
    EXPECT_TRUE(capture.contains("Failed to add User Interface. DB Error: "));
    EXPECT_TRUE(capture.contains("Can't add another User Interface. DB Error: "));
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
}

TEST_F(UserInterfaceSetters, ModifyWritesRowThenRecordAndKeepsTheTagRevisionAsAFlag)
{
    ASSERT_EQ(addPinUser(0, k7305), 2);
    record(2).userInterfaces_tag_revision = 6;
    record(2).userInterfaces_PUI_sent = 1;
    vtllog::Capture capture;

    ASSERT_EQ(vtldb_modifyUserInterface(2, k4711.serial, kPin, 3, 1, 1, 0, 1, 1, k4711.number), 0);
    EXPECT_EQ(record(2).userInterfaces_serialNumber, k4711.serial);
    EXPECT_EQ(record(2).userInterfaces_pinCodeColor, k4711.number);
    EXPECT_EQ(record(2).userInterfaces_securityLevel, 3);
    EXPECT_EQ(record(2).userInterfaces_tag_revision, 1);
    EXPECT_EQ(record(2).userInterfaces_PUI_sent, 0);
    EXPECT_EQ(rowText("userInterfaces_serialNumber", 2), "4711");
    EXPECT_EQ(rowInt("userInterfaces_pinCodeColor", 2), 4711);
    EXPECT_EQ(rowInt("userInterfaces_securityLevel", 2), 3);
    EXPECT_EQ(vtldb_findUserInterface(shm, 0, k4711.serial), 2);

    // A serial number of 0 keeps the stored PIN.
    ASSERT_EQ(vtldb_modifyUserInterface(2, 0, kPin, 1, 0, 0, 0, 1, 1, 1234), 0);
    EXPECT_EQ(record(2).userInterfaces_pinCodeColor, k4711.number);
    EXPECT_EQ(rowText("userInterfaces_serialNumber", 2), "4711");
    EXPECT_TRUE(capture.contains("Modify User Interface: index[2] sn[hidden] type[1] secLevel[3]"));
    EXPECT_TRUE(capture.noneContains(k4711.text));
    EXPECT_TRUE(capture.noneContains(k7305.text));

    // A tag given no serial number keeps its own.
    ASSERT_EQ(vtldb_addUserInterface(0, UINT64_C(0xE004015012345678), kTag, 1, 0, 0, 0, 1, 0, 4, 1, 0, 0, 0, 0, 0, 0),
              3);
    ASSERT_EQ(vtldb_modifyUserInterface(3, 0, kTag, 2, 0, 0, 0, 1, 0, 5), 0);
    EXPECT_EQ(rowText("userInterfaces_serialNumber", 3), "E004015012345678");
    EXPECT_EQ(record(3).userInterfaces_pinCodeColor, 5u);
    EXPECT_TRUE(capture.contains("Empty SN for tag index 3 was fixed to [E004015012345678]"));

    // A key fob's user interface changes when a learned key fob with its serial number names it.
    ASSERT_EQ(vtldb_addUserInterface(0, 0xABCD, kFob, 1, 0, 0, 0, 1, 0, 98, 0, 0, 0, 0, 0, 0, 0), 4);
    shm->Devices[KEYFOBS_GLOBAL_ID_OFFSET + 10].serialNumber = 0xABCD;
    shm->keyFobs[10].keyfobs_user_userId = 4;
    ASSERT_EQ(vtldb_modifyUserInterface(4, 0xABCD, kFob, 2, 1, 0, 0, 1, 0, 7), 0);
    EXPECT_EQ(rowInt("userInterfaces_pinCodeColor", 4), 7);

    // A reload gives what the setter wrote.
    for (int id : {2, 3, 4}) {
        userinterfaces_tbl_t written = record(id);
        ASSERT_EQ(vtldb_getUserInterfaces(shm, id), 0u);
        written.userInterfaces_tag_revision = record(id).userInterfaces_tag_revision; // the row keeps the revision
        EXPECT_EQ(std::memcmp(&written, &record(id), sizeof written), 0) << id;
    }
}

TEST_F(UserInterfaceSetters, ModifyRefusalsChangeNothing)
{
    ASSERT_EQ(addPinUser(0, k7305, 0), 1); // the master
    ASSERT_EQ(addPinUser(0, k4711), 2);
    ASSERT_EQ(vtldb_addUserInterface(0, 0xABCD, kFob, 1, 0, 0, 0, 1, 0, 98, 0, 0, 0, 0, 0, 0, 0), 3);
    shm->Devices[KEYFOBS_GLOBAL_ID_OFFSET + 1].serialNumber = 0xABCD;
    shm->keyFobs[1].keyfobs_user_userId = 9; // another user's key fob
    record(5).userInterfaces_type = 7;       // a record of an unknown type
    record(5).userInterfaces_serialNumber = 0x55;
    record(6).userInterfaces_type = kPin; // a PIN record that was removed
    setDuress("2580");

    struct {
        const char *what;
        int32_t id;
        uint64_t serial;
        uint8_t type;
        uint8_t level;
        uint8_t active;
        uint8_t attendance;
        uint32_t pin;
        int32_t result;
        const char *log;
    } const cases[] = {
        {"id 0", 0, 0x1111, kPin, 1, 1, 0, 1111, 4, "Can't modify User Interface. Bad index: 0"},
        {"id 33", 33, 0x1111, kPin, 1, 1, 0, 1111, 4, "Can't modify User Interface. Bad index: 33"},
        {"access without attendance", 2, 0x1111, kPin, 4, 1, 0, 1111, 4, "Attendence should be always yes"},
        {"another type", 2, 0x1111, kTag, 1, 1, 0, 1111, 4,
         "Can't modify. UI index [2] did not match type given [3] shmem [1]"},
        {"duress PIN", 2, 0x2580, kPin, 1, 1, 0, 2580, 4,
         "Can't modify. The pin code must be different from the duress code."},
        {"master off", 1, 0x1111, kPin, 0, 0, 0, 1111, 4, "The master user PIN code cannot be disabled"},
        {"PIN of the master", 2, k7305.serial, kPin, 1, 1, 0, k7305.number, -2,
         "Found a user interface entry with a duplicated PIN code"},
        {"removed PIN user", 6, 0x1111, kPin, 1, 1, 0, 1111, 4, "Can't modify. User Interface not found"},
        {"key fob of another user", 3, 0xABCD, kFob, 1, 1, 0, 98, 4, "no key fob with serial number"},
        {"unknown type", 5, 0x55, 7, 1, 1, 0, 0, 4, "Can't modify. Unknown User Interface type"},
        {"guard level", 2, 0x1111, kPin, 5, 1, 0, 1111, 4, "Modify guard user is prohibited"},
        {"guard record", 32, 0x1111, kPin, 1, 1, 0, 1111, 4, "Modify guard user is prohibited"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string row2 = rowText("userInterfaces_serialNumber", 2);
        const shared_memory_s before = *shm;
        vtllog::Capture capture;
        EXPECT_EQ(vtldb_modifyUserInterface(c.id, c.serial, c.type, c.level, 0, 0, 0, c.active, c.attendance, c.pin),
                  c.result);
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_ERROR, c.log));
        EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
        EXPECT_EQ(rowText("userInterfaces_serialNumber", 2), row2);
        EXPECT_EQ(rowInt("userInterfaces_active", 32), 0);
    }

    // A level above 6 is accepted and changes nothing.
    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_modifyUserInterface(2, 0x1111, kPin, 7, 1, 1, 1, 1, 1, 1111), 0);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_EQ(rowText("userInterfaces_serialNumber", 2), "4711");

    // A refused statement leaves the record as it was.
    breakTable();
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_modifyUserInterface(2, 0x1111, kPin, 1, 1, 1, 1, 1, 1, 1111), 4);
    EXPECT_TRUE(capture.contains("Can't modify User Interface. DB Error: "));
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
}

// The guard is looked up by the keypad as every PIN user: by its code's
// digits read as hexadecimal digits. A new guard code must be found at once,
// and an inactive guard never.
TEST_F(UserInterfaceSetters, GuardPinIsFoundAtOnceAndNeverOnceDeactivated)
{
    vtllog::Capture capture;
    ASSERT_EQ(vtldb_modifyGuardPin(k4711.number), 0u);
    const userinterfaces_tbl_t &guard = record(USERINTERFACE_GUARD_ID);
    EXPECT_EQ(guard.userInterfaces_active, 1);
    EXPECT_EQ(guard.userInterfaces_pinCodeColor, k4711.number);
    EXPECT_EQ(vtldb_findUserInterface(shm, 0, k4711.serial), USERINTERFACE_GUARD_ID); // no reload needed
    EXPECT_EQ(rowText("userInterfaces_serialNumber", USERINTERFACE_GUARD_ID), "4711");
    EXPECT_EQ(rowInt("userInterfaces_pinCodeColor", USERINTERFACE_GUARD_ID), 4711);
    EXPECT_EQ(rowInt("userInterfaces_active", USERINTERFACE_GUARD_ID), 1);

    // The row reloads into the same record.
    const userinterfaces_tbl_t written = guard;
    ASSERT_EQ(vtldb_getUserInterfaces(shm, USERINTERFACE_GUARD_ID), 0u);
    EXPECT_EQ(std::memcmp(&written, &guard, sizeof written), 0);

    // Leading zeros are digits too.
    ASSERT_EQ(vtldb_modifyGuardPin(42), 0u);
    EXPECT_EQ(rowText("userInterfaces_serialNumber", USERINTERFACE_GUARD_ID), "0042");
    EXPECT_EQ(vtldb_findUserInterface(shm, 0, 0x42), USERINTERFACE_GUARD_ID);

    ASSERT_EQ(vtldb_deactivateGuard(), 0u);
    EXPECT_EQ(guard.userInterfaces_active, 0);
    EXPECT_EQ(guard.userInterfaces_pinCodeColor, 3142u);
    EXPECT_EQ(guard.userInterfaces_serialNumber, 0x3142u);
    EXPECT_EQ(rowText("userInterfaces_serialNumber", USERINTERFACE_GUARD_ID), "3142"); // the factory form
    EXPECT_EQ(rowInt("userInterfaces_pinCodeColor", USERINTERFACE_GUARD_ID), 3142);
    EXPECT_EQ(rowInt("userInterfaces_active", USERINTERFACE_GUARD_ID), 0);
    for (uint64_t code : {UINT64_C(0x42), UINT64_C(0x3142), k4711.serial}) {
        EXPECT_EQ(vtldb_findUserInterface(shm, 0, code), -1) << std::hex << code;
    }
    EXPECT_TRUE(capture.contains("Updated guard to 'inactive' in shmem and db"));

    EXPECT_EQ(vtldb_modifyGuardPin(10000), 4u);
    EXPECT_EQ(guard.userInterfaces_active, 0);
    for (const char *secret : {"4711", "3142", "0042", "12615" /* 0x3142 */}) {
        EXPECT_TRUE(capture.noneContains(secret)) << secret;
    }
}

TEST_F(UserInterfaceSetters, GuardStatementRefusedLeavesNoUsableGuard)
{
    ASSERT_EQ(vtldb_modifyGuardPin(k4711.number), 0u);
    breakTable();
    const userinterfaces_tbl_t &guard = record(USERINTERFACE_GUARD_ID);
    vtllog::Capture capture;

    // A new code that the database refused is not taken.
    EXPECT_EQ(vtldb_modifyGuardPin(k7305.number), 16u);
    EXPECT_EQ(guard.userInterfaces_pinCodeColor, k4711.number);
    EXPECT_EQ(vtldb_findUserInterface(shm, 0, k7305.serial), -1);

    // A deactivation that the database refused still ends the code here.
    EXPECT_EQ(vtldb_deactivateGuard(), 16u);
    EXPECT_EQ(guard.userInterfaces_active, 0);
    EXPECT_EQ(vtldb_findUserInterface(shm, 0, k4711.serial), -1);
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_FATAL,
                         "SQL error. SQL query is UPDATE user_interfaces SET userInterfaces_pinCodeColor = ?1, "
                         "userInterfaces_serialNumber = ?2, userInterfaces_active = ?3 WHERE userInterfaces_id = ?4"));
    for (const char *secret : {"4711", "7305", "3142"}) {
        EXPECT_TRUE(capture.noneContains(secret)) << secret;
    }
}

TEST_F(UserInterfaceSetters, DefaultGuardPinComesFromTheSettingsFile)
{
    const userinterfaces_tbl_t &guard = record(USERINTERFACE_GUARD_ID);
    struct {
        const char *what;
        std::string content;
        mode_t mode;
        uint32_t pin;
    } const cases[] = {
        {"setting", "# guard\nguard_default_pin = 8520\n", 0600, 8520},
        {"leading zero", "guard_default_pin=0007\n", 0644, 7},
        {"group-writable", "guard_default_pin=8520\n", 0620, 3142},
        {"five digits", "guard_default_pin=85201\n", 0600, 3142},
        {"not digits", "guard_default_pin=85x0\n", 0600, 3142},
        {"other name", "guard_pin=8520\n", 0600, 3142},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeGuardSetting(c.content, c.mode);
        ASSERT_EQ(vtldb_modifyGuardPin(k4711.number), 0u);
        vtllog::Capture capture;
        ASSERT_EQ(vtldb_deactivateGuard(), 0u);
        EXPECT_EQ(guard.userInterfaces_pinCodeColor, c.pin);
        EXPECT_EQ(guard.userInterfaces_active, 0);
        EXPECT_EQ(rowInt("userInterfaces_pinCodeColor", USERINTERFACE_GUARD_ID), static_cast<int32_t>(c.pin));
        EXPECT_EQ(capture.contains("refused"), c.pin == 3142);
        EXPECT_TRUE(capture.noneContains("8520"));
    }
    EXPECT_EQ(rowText("userInterfaces_serialNumber", USERINTERFACE_GUARD_ID), "3142");
}

TEST_F(UserInterfaceSetters, ArmCountersCountInTheRecordOnly)
{
    record(0).userInterfaces_numOfConnections = 255;
    EXPECT_EQ(vtldb_modifyUserInterfaceArmCounter(0), 0u);
    EXPECT_EQ(record(0).userInterfaces_numOfConnections, 0); // wraps
    EXPECT_EQ(vtldb_modifyUserInterfaceArmCounter(31), 0u);
    EXPECT_EQ(record(31).userInterfaces_numOfConnections, 1);

    ASSERT_EQ(addPinUser(0, k7305), 2);
    record(3).userInterfaces_active = 0;
    EXPECT_EQ(vtldb_modifyUserInterfaceArmCounterByAuthenticatedUserId(2), 0u);
    EXPECT_EQ(record(2).userInterfaces_numOfConnections, 1);
    EXPECT_EQ(rowInt("userInterfaces_numOfConnections", 2), 0);

    const shared_memory_s before = *shm;
    vtllog::Capture capture;
    for (int32_t index : {-1, 32, 33}) {
        EXPECT_EQ(vtldb_modifyUserInterfaceArmCounter(index), 4u) << index;
    }
    for (int32_t userId : {0, 32, -1}) {
        EXPECT_EQ(vtldb_modifyUserInterfaceArmCounterByAuthenticatedUserId(userId), 4u) << userId;
    }
    EXPECT_EQ(vtldb_modifyUserInterfaceArmCounterByAuthenticatedUserId(3), 4u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_ERROR, "Can't modify User Interface. Bad index: 32"));
    EXPECT_TRUE(
        loggedAt(capture, VTLLOG_LEVEL_ERROR, "Can't modify User Interface. The given userId doesn't exist. [0]"));
    EXPECT_TRUE(
        loggedAt(capture, VTLLOG_LEVEL_ERROR, "Can't modify User Interface. The given userId doesn't active. [3]"));
}

TEST_F(UserInterfaceSetters, RecordPredicatesAndShmemWritesStayInsideTheRecords)
{
    record(4).userInterfaces_serialNumber = 0x44;
    record(4).userInterfaces_type = kFob;
    record(5).userInterfaces_serialNumber = 0x55;
    record(5).userInterfaces_type = 4;
    struct {
        int32_t id;
        int free;
    } const cases[] = {{4, 0}, {5, 1}, {6, 1} /* all ones */, {33, 1}, {-1, 1}};
    for (const auto &c : cases) {
        EXPECT_EQ(vtldb_IsUserInterfaceRecordFree(shm, c.id), c.free) << c.id;
    }
    EXPECT_EQ(vtldb_isUiDuplicated(shm, 2, 0x44, kFob), 1);
    EXPECT_EQ(vtldb_isUiDuplicated(shm, 2, 0x44, kTag), 0);
    EXPECT_EQ(vtldb_isUiDuplicated(shm, 5, 0, kPin), 1); // the factory guard is in use
    EXPECT_EQ(vtldb_isUiDuplicated(shm, 0, 0, kPin), 0);
    EXPECT_EQ(vtldb_isPinCodeDuplicated(shm, 0, 3142), 0); // the guard's PIN is not among 1 to 31

    const shared_memory_s before = *shm;
    vtldb_UpdateUserInterfaceShmem(shm, 33, 1, kPin, 1, 1, 1, 1, 1, 1, 1, 1);
    vtldb_UpdateUserInterfaceShmem(shm, -1, 1, kPin, 1, 1, 1, 1, 1, 1, 1, 1);
    vtldb_UpdateUserInterfaceIndirectLockShmem(shm, 33, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
}

TEST_F(UserInterfaceSetters, DuressPinAndPinRequiredGoToTheFieldThenTheRow)
{
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_updateDuressPincode("98765"), 0u);
    EXPECT_STREQ(shm->passwords.password_duressPinCode, "9876");
    EXPECT_EQ(queryText("SELECT password_duressPinCode FROM panel_config"), "9876");
    EXPECT_EQ(vtldb_setRequirePinCodeFlag(1), 0u);
    EXPECT_EQ(shm->panelParameters.panel_config_requirePinCode, 1);
    EXPECT_EQ(queryInt("SELECT panel_config_requirePinCode FROM panel_config"), 1);
    EXPECT_EQ(vtldb_updateDuressPincode(nullptr), 4u);

    // A refused statement is reported; the field keeps the new value.
    exec("ALTER TABLE panel_config RENAME TO panel_config_elsewhere");
    EXPECT_NE(vtldb_updateDuressPincode("1357"), 0u);
    EXPECT_STREQ(shm->passwords.password_duressPinCode, "1357");
    EXPECT_NE(vtldb_setRequirePinCodeFlag(0), 0u);
    EXPECT_EQ(shm->panelParameters.panel_config_requirePinCode, 0);
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_FATAL,
                         "SQL error. SQL query is UPDATE panel_config SET password_duressPinCode = ?1"));
    for (const char *secret : {"9876", "1357"}) {
        EXPECT_TRUE(capture.noneContains(secret)) << secret;
    }
}

} // namespace
