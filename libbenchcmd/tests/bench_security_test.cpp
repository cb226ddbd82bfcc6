// The partitions', users' and security settings' bench commands: requests to
// the security program, the listing of partitions and users, and the
// settings stored through libstore.
#include "BenchBoard.h"

#include "db_UserInterfaces.h"
#include "security_vtl.h"

#include <cstring>

namespace benchtest {
namespace {

// Checks the bench commands for partitions, users and security settings by what they answer, send,
// store and log. security() builds the request expected on the security program's topic: device 1,
// the linked partition at MAX_PARTITION_ID and all other fields zero, compared as raw bytes. The
// fixture adds three users once for the whole suite, and the tests then run tables of lines
// through check() or single lines through run(). Stored results are read from the shared record,
// which the tests also write to set up a state.
Message security(uint32_t partition, uint32_t command)
{
    Sec_input_msg request{};
    request.partition = partition;
    request.linkedPartition = MAX_PARTITION_ID;
    request.command = command;
    request.deviceId = 1;
    return to("Process/SECURITY_MANAGER", 0, bytesOf(request));
}

// The users are added once and not put back between tests, so a test that removes one, as the
// listing test does with user 5, leaves the suite without it.
class SecurityCommands : public BenchCommands {
  public:
    // This static method hides the one in BenchCommands, and GoogleTest calls just this one, so
    // the base's set-up has to be called by hand, and first, because adding users needs the board
    // it prepares.
    static void SetUpTestSuite()
    {
        BenchCommands::SetUpTestSuite();
        // A code user's serial holds the digits of the code in hexadecimal, 0x1357 for 1357.
        // Printing the serial would therefore give the code away, which is what the listing test
        // looks for.
        addUser(1, USERINTERFACE_TYPE_PIN_CODE, 0x1357, USERINTERFACE_LEVEL_MASTER, 1357, "Owner");
        addUser(5, USERINTERFACE_TYPE_PIN_CODE, 0x4817, 1, 4817, "Nanny");
        // A key fob has a serial that is no code, so the listing may show it in full.
        addUser(6, USERINTERFACE_TYPE_KEY_FOB, 0xA1B2C3D4, 3, 98, "Fob");
    }

  private:
    // A user as the keypad or the back-end would add it (row and record).
    static void addUser(int32_t id, uint8_t type, uint64_t serial, uint8_t level, uint32_t pin, const char *label)
    {
        // The call must return the id it was given. A failed assertion leaves only this helper,
        // before the label is written for a user that was not added.
        ASSERT_EQ(vtldb_addUserInterface(id, serial, type, level, 1, 0, 0, 1, 0, pin, 0, 0, 0, 0, 0, 0, 0), id);
        // The label is no argument of the call above, so it is written straight into the shared
        // record. The id is used as the array index, without an offset.
        std::snprintf(shared().userInterfaces[id].userInterfaces_label, USERINTERFACE_LABEL_SIZE, "%s", label);
    }
};

// Each command has its own range, so the rows try the values at its edge.
TEST_F(SecurityCommands, ArmingAndEventsReachTheSecurityProgramWithinTheirRanges)
{
    // Arming takes partitions up to 6 (PARTITION_SAFETY) and refuses 7, while disarming also takes
    // 7 (PARTITION_PANIC) and refuses 8. DISARM names no partition and sends MAX_PARTITION_ID.
    // SIMUL_DEVICE_EVENT reads both parameters as hexadecimal: 9 is still accepted, as
    // MAX_PARTITION_ID, but A is refused as 10, and event 13 is refused as 19. The refused rows
    // expect no request.
    check({
        {"ARM_PARTITION:6;",
         4,
         "ARM command sent to partition PARTITION_SAFETY\n",
         {security(PARTITION_SAFETY, SEC_CMD_ARM_PARTITION)}},
        {"ARM_PARTITION:7;", 6, "TEST_PG90_ARM_PARTITION: unknown partition ID (7).\n"},
        {"ARM_PARTITION_IMMEDIATE:1;",
         4,
         "ARM IMMEDIATE command sent to partition PARTITION_DAY\n",
         {security(PARTITION_DAY, SEC_CMD_ARM_PARTITION_IMMEDIATE)}},
        {"FORCE_ARM_PARTITION:0;",
         4,
         "FORCE ARM command sent to partition PARTITION_FULL\n",
         {security(PARTITION_FULL, SEC_CMD_FORCE_ARM_PARTITION)}},
        {"DISARM_PARTITION:7;",
         4,
         "DISARM command sent to partition PARTITION_PANIC\n",
         {security(PARTITION_PANIC, SEC_CMD_DISARM_PARTITION)}},
        {"DISARM_PARTITION:8;", 6, "TEST_PG90_DISARM_PARTITION: unknown partition ID (8).\n"},
        {"ARM_PARTITION:", 2, "TEST_PG90_ARM_PARTITION: received 0 params instead of 1.\n"},
        {"ARM_PARTITION:1;", 2, "Qub+ command only.", {}, nullptr, PRODUCT_CODENAME_HAX},
        {"DISARM:", 4, "DISARM command sent", {security(MAX_PARTITION_ID, SEC_CMD_DISARM)}},
        {"DISARM:1;", 3, ""},
        // The event is hexadecimal: 0C is the panic.
        {"SIMUL_DEVICE_EVENT:9,0C;",
         4,
         "Sending event SEC_PANIC_EVENT to partition MAX_PARTITION_ID",
         {security(MAX_PARTITION_ID, SEC_PANIC_EVENT)}},
        {"SIMUL_DEVICE_EVENT:A,1;", 6, "TEST_PG90_SIMUL_DEVICE_EVENT: unknown partition ID (10).\n"},
        {"SIMUL_DEVICE_EVENT:1,13;", 6, "TEST_PG90_SIMUL_DEVICE_EVENT: unknown event ID (19).\n"},
        {"SIMUL_DEVICE_EVENT:1;", 2, "TEST_PG90_SIMUL_DEVICE_EVENT: received 1 params instead of 2.\n"},
    });
    // The arming commands' records in the system log; DISARM writes none.
    EXPECT_TRUE(log().contains("Command:=SEC_CMD_ARM_PARTITION, Partition:=PARTITION_SAFETY, Media:=PG90",
                               VTLLOG_KIND_SYSTEM_EVENT));
    // The comma after the name matters: it keeps the search from matching
    // SEC_CMD_DISARM_PARTITION, which DISARM_PARTITION sent in the same table.
    EXPECT_FALSE(log().contains("Command:=SEC_CMD_DISARM,", VTLLOG_KIND_SYSTEM_EVENT));
    EXPECT_TRUE(log().contains("Type [ SEC_PANIC_EVENT ] Partition [ MAX_PARTITION_ID ] Media [ PG90 ]",
                               VTLLOG_KIND_SYSTEM_EVENT));
}

TEST_F(SecurityCommands, PartitionStatesAreListedByName)
{
    shared_memory_s &s = shared();
    // Puts every partition into a known state first, so that nothing left by an earlier command
    // shows in the listing. The reference makes the loop write to the shared record itself.
    for (partitioninfo_tbl_t &p : s.controlPanelStatus.partitions) {
        p.state = STATE_DISARM;
    }
    // One armed partition with an alarm in memory stands out from the others, so a listing that
    // mixed up partitions or flags would fail.
    s.controlPanelStatus.partitions[PARTITION_PERIMETER].state = STATE_ARM;
    s.controlPanelStatus.partitions[PARTITION_PERIMETER].alarmInMemory = 1;
    // 9 is not a valid state. It checks that the listing prints a placeholder and goes on when a
    // state has no name.
    s.controlPanelStatus.partitions[PARTITION_FDN].state = 9;
    const Outcome out = run("PRINT_PARTITION_STATE:");
    EXPECT_EQ(out.status, 4u);
    // rfind() with position 0 can match only at the start, so this checks how the reply begins and
    // leaves out the elapsed time that follows, which varies.
    EXPECT_EQ(out.reply.rfind("Security state is: Time Since Last Arm/Disarm ", 0), 0u) << out.reply;
    EXPECT_NE(out.reply.find("PARTITION_FULL          : STATE_DISARM     (arm after alarm = Off alarm in memory = "
                             "Off)\n"),
              std::string::npos)
        << out.reply;
    EXPECT_NE(out.reply.find("PARTITION_PERIMETER     : STATE_ARM        (arm after alarm = Off alarm in memory = "
                             "On)\n"),
              std::string::npos);
    // The placeholder is padded like a real name: "ERR ENUM" with nine spaces and "STATE_DISARM"
    // with five both fill 17 columns, so the table stays aligned.
    EXPECT_NE(out.reply.find("PARTITION_FDN           : ERR ENUM         "), std::string::npos);
    // The listing shows just the placeholder; the number itself goes to the log.
    EXPECT_TRUE(log().contains("9 is not a valid sec_state"));
}

// Users are listed without their codes; a duress code may be no user's code,
// and the refusal names neither the code nor the user.
TEST_F(SecurityCommands, UsersAreListedAndRemovedAndNoReplyOrLogHoldsTheirCodes)
{
    // Taken before anything is removed and compared as a whole. User 32 is in the list although
    // this suite did not add it, and it is inactive with an empty label. Sixteen asterisks take
    // the place of a code user's serial, as wide as the fob's sixteen digits.
    const Outcome listed = run("PRINT_USERS:");
    EXPECT_EQ(listed.reply, "01 - E_UI_CODE_TYPE - **************** - Owner - Master - Attendance:NO - Active:YES\r\n"
                            "05 - E_UI_CODE_TYPE - **************** - Nanny - Standard - Attendance:NO - Active:YES\r\n"
                            "06 - E_UI_KEYFOB - 00000000A1B2C3D4 - Fob - Full Arm - Attendance:NO - Active:YES\r\n"
                            "32 - E_UI_CODE_TYPE - **************** -  - Guard - Attendance:NO - Active:NO\r\n");
    // A duress code must be four digits, not 0000 and not a code in use: 4817 is user 5's, so this
    // row must run before that user is removed below. Users 1 and 33 are refused with 6.
    check({
        {"SET_DURESS_CODE:0000;", 6, "TEST_PG90_SET_DURESS_CODE: [0000] Invalid pincode (not 0000)"},
        {"SET_DURESS_CODE:12345;", 6, "TEST_PG90_SET_DURESS_CODE: [12345] Invalid pincode (need 4 numbers exactly)"},
        {"SET_DURESS_CODE:12a4;", 6, "TEST_PG90_SET_DURESS_CODE: [12a4] Invalid pincode (need numbers 0-9 only)"},
        {"SET_DURESS_CODE:4817;", 6, "TEST_PG90_SET_DURESS_CODE: this code is a user's code, choose another one\n"},
        {"SET_DURESS_CODE:2580;", 4, "TEST_PG90_SET_DURESS_CODE: the duress code was changed\n"},
        {"SET_DURESS_CODE:", 2, "TEST_PG90_SET_DURESS_CODE: received 0 params instead of 1.\n"},
        {"REMOVE_USER:1;", 6, ""},
        {"REMOVE_USER:33;", 6, ""},
        {"REMOVE_USER:", 2, "TEST_PG90_REMOVE_USER: received 0 params instead of 1.\n"},
        {"REMOVE_USER:7;", 4, "Error with vtldb_removeUserInterface(userId = 7, Type = 0)"},
    });
    // Of the codes tried, 2580 alone was accepted, and the line without a parameter that came
    // after it did not clear it.
    EXPECT_STREQ(shared().passwords.password_duressPinCode, "2580");
    // The reply to a removal lists the users that remain, so the fob must still be there and the
    // removed user's label must not.
    const Outcome removed = run("REMOVE_USER:5;");
    EXPECT_EQ(removed.status, 4u);
    EXPECT_EQ(removed.reply.find("Nanny"), std::string::npos) << removed.reply;
    EXPECT_NE(removed.reply.find("06 - E_UI_KEYFOB"), std::string::npos) << removed.reply;
    // Removal frees the slot by giving it the free serial; the other users keep their ids, as the
    // fob still listed as 06 shows.
    EXPECT_EQ(shared().userInterfaces[5].userInterfaces_serialNumber, USERINTERFACE_SERIAL_FREE);
    // The owner's code, the removed user's and the new duress code. The listing is searched for a
    // code or a serial with the same digits, and the log for traces of the commands that handled
    // them.
    for (const char *code : {"1357", "4817", "2580"}) {
        EXPECT_EQ(listed.reply.find(code), std::string::npos) << code;
        EXPECT_TRUE(log().noneContains(code)) << code;
    }
}

TEST_F(SecurityCommands, SettingsAreStoredAndReadBack)
{
    // The rows run in order on one shared record, so GET_FOG_PERMISSION answers ENABLED because of
    // the row before it. Limits are tried on both sides: 30 and 31, 8 and 9, 255 and 256.
    // SET_REQUIRE_PINCODE takes "x" as Disable instead of refusing it. The random code 42 is
    // printed as 0042, padded to four digits.
    check({
        {"SET_SECU_TIMERS:30,45,20,25,90;",
         4,
         "Security timers are:\n entryTimer=30 s\n exitTimer=45 s\n partArmEntryTimer=20 s\n partArmExitTimer=25 s\n "
         "siren duration=90 s\n"},
        {"SET_SECU_TIMERS:30,45,20,25;", 2, "TEST_PG90_SET_SECU_TIMERS: received 4 params instead of 5.\n"},
        {"SET_SECU_TIMERS:30,45,20,25,0;", 5, ""},
        {"SET_REQUIRE_PINCODE:1;", 4, "require pincode is now Enable"},
        {"SET_REQUIRE_PINCODE:x;", 4, "require pincode is now Disable"},
        {"SET_UNLOCK_BUTTON_DURATION_AFTER_DISARM:30;", 4, "The parameter unlockButtonDurationAfterDisarm is now 30"},
        {"SET_UNLOCK_BUTTON_DURATION_AFTER_DISARM:31;",
         6,
         "TEST_PG90_SET_UNLOCK_BUTTON_DURATION_AFTER_DISARM: unlockButtonDurationAfterDisarm is 31, it should be in "
         "the range [0,30].\n"},
        {"SET_LINKED_DANALOCK_FOR_UNLOCK:8;", 4, "The parameter linkedDanalockForUnlock is now 8"},
        {"SET_LINKED_DANALOCK_FOR_UNLOCK:9;",
         6,
         "TEST_PG90_SET_LINKED_DANALOCK_FOR_UNLOCK: linkedDanalockForUnlock is 9, it should be in the range [0,8].\n"},
        {"SET_PANIC_SILENT:1;", 4, "silent panic is now Enable"},
        {"BLOCK_ARMING:1;", 4, ""},
        {"BLOCK_ARMING:2;", 6, ""},
        {"CERTIFICATIONCONTROL:1F;", 4, ""},
        {"CHANGE_ARMAWARE_TIMER:255;", 4, "Arm Aware Time=255"},
        {"CHANGE_ARMAWARE_TIMER:256;", 6, ""},
        {"SET_FOG_PERMISSION:1;", 4, "ENABLED fog activation permission\n"},
        {"GET_FOG_PERMISSION:", 4, "Fog activation permission status is: ENABLED\n"},
        {"GET_FOG_PERMISSION:", 5, "TEST_PG90_GET_FOG_PERMISSION: not available on product Xel.\n", {}, nullptr,
         PRODUCT_CODENAME_XEL},
        {"GET_INSTALLATION_RANDOM_CODE:",
         4,
         "Temporary random pin code is: 0042\n",
         {},
         [](shared_memory_s &s) { s.otherParameters.panel_installationRandomCode = 42; }},
    });
    const shared_memory_s &s = shared();
    // The exit timer is the second of the five values of SET_SECU_TIMERS, after the entry timer of
    // 30.
    EXPECT_EQ(s.timerDelay.timerDelay_exitTimer, 45);
    // Still 1 from BLOCK_ARMING:1, since the refused BLOCK_ARMING:2 must store nothing.
    EXPECT_EQ(s.miscellaneous.miscellaneous_blockarmingifdevicedidnotcommunicate, 1);
    EXPECT_EQ(s.panelParameters.entryExitDeviceAccordingToCertification, 1);
    // The largest accepted time is still there after 256 was refused; cut to eight bits, 256 would
    // have become 0.
    EXPECT_EQ(s.videoProfileSettings.videoProfiles_semiArmAware, 255);
}

} // namespace
} // namespace benchtest
