// The Hax edition's bench commands: JSON messages for the JSON protocol
// module (the clock and the UUID fixed), files handed on, device flags, the
// LED manager and a siren.
#include "BenchBoard.h"

#include "board_testing.h"
#include "kitcore_state.h"
#include "security_vtl.h"

#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace benchtest {
namespace {

// A fixed value in place of a random one lets whole JSON texts be compared character for
// character.
constexpr const char *kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
// 1700000000 in Central European time (winter): one hour ahead of UTC.
constexpr const char *kTime = "2023-11-14T23:13:20.000+01:00";

// The payload is the bare text without a terminating zero, so a stray byte at the end would make
// the comparison fail. Command 1 is the default for the messages built in these tests.
Message toJsonProtocol(const std::string &text, uint16_t command = 1)
{
    return to("Process/JsonProtocol", command, Bytes(text.begin(), text.end()));
}

// The way back from toJsonProtocol(): the whole payload is text, with no header to skip.
std::string textOf(const Message &m)
{
    return std::string(m.data.begin(), m.data.end());
}

// Pins down what would otherwise vary from run to run: time zone, clock, UUID and the state of the
// partitions. With these fixed, the commands write the same JSON each time.
class HaxCommands : public BenchCommands {
  protected:
    void SetUp() override
    {
        // The rule is written out, so the result does not depend on zone files of the host: one
        // hour ahead of UTC, summer time from the last Sunday of March to the last Sunday of
        // October. The final 1 replaces a TZ that is already set.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // Makes the C library take up the new TZ value at once.
        tzset();
        kitcore_testSetUuid(kUuid);
        // The disarm tests need a known start, in which no zone has anything to disarm. They then
        // arm or alarm single partitions.
        for (partitioninfo_tbl_t &p : shared().controlPanelStatus.partitions) {
            p.state = STATE_DISARM;
        }
    }
    // The UUID override is global to the process and would otherwise reach tests that come later.
    void TearDown() override
    {
        kitcore_testResetUuid();
        BenchCommands::TearDown();
    }

    // Has to be declared before useClock, which refers to it: members are built in this order and
    // destroyed in reverse, so the clock outlives its use.
    board::ManualClock clock;
    board::ScopedClock useClock{clock};
};

TEST_F(HaxCommands, ArmingIsWrittenAsTheJsonProtocolMessage)
{
    // The five parameters 5,10,0,0,1 read as user 5, delay 10 and one triplet: zone 0 is "main",
    // armType 0 is "full" and 1 sets force. The text is compared whole, including the indent of
    // four and the missing line break at the end.
    const std::string golden = std::string("{\n"
                                           "    \"messageTimestamp\": \"") +
                               kTime +
                               "\",\n"
                               "    \"guid\": \"" +
                               kUuid +
                               "\",\n"
                               "    \"name\": \"arm\",\n"
                               "    \"initiatorUserId\": 5,\n"
                               "    \"zones\": [\n"
                               "        {\n"
                               "            \"zone\": \"main\",\n"
                               "            \"armType\": \"full\",\n"
                               "            \"force\": true\n"
                               "        }\n"
                               "    ],\n"
                               "    \"armDelay\": 10\n"
                               "}";
    // User and delay are followed by triplets, hence the minimum of five; a sixth parameter begins
    // a triplet that is not complete. Arguments are counted from 1, so in 5,10,0,0,1,1,0,2 the bad
    // forceArm of the second triplet is number 8.
    check({
        {"ARM_HAX:5,10,0,0,1;", 4, "json sent to sysmgr :\n" + golden, {toJsonProtocol(golden)},
         nullptr, PRODUCT_CODENAME_HAX},
        {"ARM_HAX:5,10,0,0,1,2;", 2, "TEST_PG90_ARM_HAX: incomplete zones triplets.\n"},
        {"ARM_HAX:5,10,0;", 2, "TEST_PG90_ARM_HAX: received 3 params instead of 5 minimum.\n"},
        {"ARM_HAX:5,10,4,0,0;", 5, "TEST_PG90_ARM_HAX: bad zone value 4 for arg 3.\n"},
        {"ARM_HAX:5,10,0,3,0;", 5, "TEST_PG90_ARM_HAX: bad armType value 3 for arg 4.\n"},
        {"ARM_HAX:5,10,0,0,1,1,0,2;", 5, "TEST_PG90_ARM_HAX: bad forceArm value 2 for arg 8.\n"},
    });
}

// A zone is disarmed while one of its partitions is not; safety and panic
// while in alarm.
TEST_F(HaxCommands, DisarmingTakesOnlyTheZonesThatNeedIt)
{
    // Nothing to disarm still counts as success, with status 4 and no message. The second row
    // shows that a panic partition which is armed, but not in alarm, is left as it is.
    check({
        {"DISARM_HAX:5,0;", 4, "\nzone main already STATE_DISARM for arg 2.\nno zone to disarm."},
        {"DISARM_HAX:5,3;",
         4,
         "\nzone panic already STATE_ARM for arg 2.\nno zone to disarm.",
         {},
         [](shared_memory_s &s) { s.controlPanelStatus.partitions[PARTITION_PANIC].state = STATE_ARM; }},
        {"DISARM_HAX:5;", 2, "TEST_PG90_DISARM_HAX: received 1 params instead of 2 minimum.\n"},
        {"DISARM_HAX:5,4;", 5, "TEST_PG90_DISARM_HAX: bad zone value 4 for arg 2.\n"},
    });
    // Done after the table, because its first row needs zone main disarmed. The day partition now
    // makes main need disarming, and the alarm does the same for panic.
    shared().controlPanelStatus.partitions[PARTITION_DAY].state = STATE_ARM;
    shared().controlPanelStatus.partitions[PARTITION_PANIC].state = STATE_ALARM;
    // User 7 asks for zones 0, 1 and 3. Zone 1, perimeter, is disarmed already, so it is named in
    // the reply as argument 3 and left out of the JSON, which lists main and panic.
    const Outcome out = run("DISARM_HAX:7,0,1,3;");
    EXPECT_EQ(out.status, 4u);
    ASSERT_EQ(out.messages.size(), 1u);
    const std::string json = textOf(out.messages[0]);
    // The remark about the skipped zone comes first, then the JSON that was sent, in one reply.
    EXPECT_EQ(out.reply, "\nzone perimeter already STATE_DISARM for arg 3.\njson sent to sysmgr :\n" + json);
    EXPECT_NE(json.find("\"name\": \"disarm\",\n    \"initiatorUserId\": 7,\n    \"zones\": [\n        {\n"
                        "            \"zone\": \"main\"\n        },\n        {\n            \"zone\": \"panic\"\n"
                        "        }\n    ]\n}"),
              std::string::npos)
        << json;
}

TEST_F(HaxCommands, AlarmsPanelCommandsAndTimersAreWrittenFromTheirNames)
{
    // 0,1,4,30 are zone main, armType partial1, alarm type intrusion and a remaining duration of
    // 30.
    const Outcome alarm = run("SET_ALARM_HAX:0,1,4,30;");
    ASSERT_EQ(alarm.messages.size(), 1u);
    EXPECT_NE(textOf(alarm.messages[0])
                  .find("\"name\": \"setAlarm\",\n    \"zone\": \"main\",\n    \"armType\": \"partial1\",\n"
                        "    \"alarmType\": \"intrusion\",\n    \"alarmRemainingDuration\": 30\n}"),
              std::string::npos);
    const Outcome installation = run("START_IM_HAX:");
    ASSERT_EQ(installation.messages.size(), 1u);
    EXPECT_NE(textOf(installation.messages[0])
                  .find("\"name\": \"panelCommand\",\n    \"panelCommand\": \"startInstallationMode\"\n}"),
              std::string::npos);
    const Outcome device = run("IM_RETURN_DEFLT_HAX:3,QMV;");
    ASSERT_EQ(device.messages.size(), 1u);
    // This message carries an event time besides the message time; with the clock standing still
    // both are the same, so the whole text can be compared.
    EXPECT_EQ(textOf(device.messages[0]), std::string("{\n    \"messageTimestamp\": \"") + kTime +
                                              "\",\n    \"eventTimestamp\": \"" + kTime + "\",\n    \"guid\": \"" +
                                              kUuid +
                                              "\",\n    \"name\": \"deviceInfoReturnToDefault\",\n    \"deviceId\": 3,\n"
                                              "    \"deviceType\": \"QMV\"\n}");
    // 180 and 30 are the alarm and entry timers, then come groups of four: zone 0 with armType 1,
    // 10 and 15, and zone 7 with 0, 5 and 6. Zone 7 does not exist. It is not refused, but written
    // as "ERR ENUM" and logged.
    const Outcome timers = run("SET_SECU_TIMERS_HAX:180,30,0,1,10,15,7,0,5,6;");
    ASSERT_EQ(timers.messages.size(), 1u);
    const std::string json = textOf(timers.messages[0]);
    // rfind with position 0 matches at the very start or not at all, so this checks the beginning
    // of the text.
    EXPECT_EQ(json.rfind(std::string("{\n    \"encrypted\": false,\n    \"name\": \"setConfiguration\",\n    \"type\": "
                                     "\"securityTimers\",\n    \"messageTimestamp\": \"") +
                             kTime,
                         0),
              0u)
        << json;
    EXPECT_NE(json.find("\"alarmTimer\": 180,\n                \"entryTimer\": 30,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"zone\": \"main\",\n                        \"armType\": \"partial1\","), std::string::npos);
    EXPECT_NE(json.find("\"deviceType\": \"TR\",\n                                \"delay\": 15"), std::string::npos);
    EXPECT_NE(json.find("\"zone\": \"ERR ENUM\""), std::string::npos);
    // The size in the reply is the length of the JSON in bytes, without a terminating zero.
    EXPECT_EQ(timers.reply, "json sent to sysmgr (size = " + std::to_string(json.size()) + ") :\n" + json);
    EXPECT_TRUE(log().contains("7 is not a valid hax_zoneType"));

    // Too few parameters give status 2, too many status 3 and a value out of range status 5. For
    // the timers six is the minimum, two timers and one group of four, so a seventh leaves a group
    // unfinished.
    check({
        {"SET_ALARM_HAX:0,0,6,30;", 5, "TEST_PG90_SET_ALARM_HAX: bad alarmType value 6 for arg 3.\n"},
        {"SET_ALARM_HAX:0,1;", 2, "TEST_PG90_SET_ALARM_HAX: received 2 params instead of 4.\n"},
        {"START_ENTRY_BEEPS_HAX:2,3,10;", 5, "TEST_PG90_START_ENTRY_BEEPS_HAX: bad armType value 3 for arg 2.\n"},
        {"START_IM_HAX:1;", 3, "TEST_PG90_START_IM_HAX: received 1 params instead of 0.\n"},
        {"START_SST_HAX:3;", 2, "TEST_PG90_START_SST_HAX: received 1 params instead of 2.\n"},
        {"SET_SECU_TIMERS_HAX:30,20,0,0,10,15,1;", 2, "TEST_PG90_SET_SECU_TIMERS_HAX: incomplete zones definition.\n"},
        {"SET_SECU_TIMERS_HAX:30,20;", 2, "TEST_PG90_SET_SECU_TIMERS_HAX: received 2 params instead of 6 minimum.\n"},
    });
}

TEST_F(HaxCommands, DirectActionsReachTheLedManagerTheSirensAndTheDeviceRows)
{
    // The LED and siren messages carry their own sender names, so these are given in full. For
    // device 3 the parameters 1,0 mean magnet open and tamper closed.
    check({
        {"TEST_LED_HAX:1;", 4, "test led On\n", {to("Process/LED_MANAGER_TOPIC", 5, {1}, "LEDMIF")}},
        {"TEST_LED_HAX:0;", 4, "test led Off\n", {to("Process/LED_MANAGER_TOPIC", 5, {0}, "LEDMIF")}},
        {"TEST_LED_HAX:", 2, ""},
        {"START_GAV:2,1;", 4, "", {to("Multicast/SIRENS_TOPIC", 0, {41, 2, 1, 0, 1, 2}, "WYL Tes")}},
        {"START_GAV:2;", 2, "TEST_PG90_START_GAV: received 1 params instead of 2.\n"},
        {"UPDATE_DEVICE_STATUS_HAX:3,1,0;", 4, "device glob id 3 : magnet [open] tamper [close]"},
        {"SET_SUPERVISIONLOSS:3,1;", 4, ""},
        {"SET_SUPERVISIONLOSS:3;", 2, "TEST_PG90_SET_SUPERVISIONLOSS: received 1 params instead of 2.\n"},
    });
    // Read after the commands have run, since the two that change the row send no message; the
    // supervision flag has no reply text either.
    const deviceStatus_s &s = shared().Devices[3].status;
    EXPECT_EQ(s._isOpen, 1);
    EXPECT_EQ(s._isTampered, 0);
    EXPECT_EQ(s._supervisory, 1);
}

// Only a bounded regular file under "/tmp/" is handed on.
TEST_F(HaxCommands, AJsonFileUnderTmpIsHandedOnUnchanged)
{
    const std::string text = "{\"name\": \"arm\"}";
    board().writeFile("/tmp/arm.json", text);
    board().writeFile("/tmp/empty.json", "");
    // One byte more than the limit of 65536.
    board().writeFile("/tmp/large.json", std::string(64 * 1024 + 1, ' '));
    // Writing a file inside it is what creates the folder.
    board().writeFile("/tmp/folder/.keep", "");
    board().writeFile("/data/vtl/etc/secret.conf", "TopSecretValue");
    // The link's own name lies under /tmp/, but its target does not. It has to be refused, so the
    // check must follow the link and not just compare the name.
    ASSERT_EQ(symlink(board().path("/data/vtl/etc/secret.conf").c_str(), board().path("/tmp/link.json").c_str()), 0);
    // A missing file gets the same answer as one that lies elsewhere, so the reply does not tell
    // whether such a path exists.
    const std::string outside = "TEST_PG90_RUN_JSON_FILE: only a file under /tmp/ can be sent.\n";
    check({
        {"RUN_JSON_FILE:/tmp/arm.json;", 4, "json sent to sysmgr :\n" + text, {toJsonProtocol(text)}},
        {"SIMUL_ZWAVE_RULE_EVENT:/tmp/arm.json;",
         4,
         "json sent to sysmgr :\n" + text,
         {to("Process/SMART_RULES", 8, Bytes(text.begin(), text.end()))}},
        {"RUN_JSON_FILE:/tmp/empty.json;", 5, "Could not read file /tmp/empty.json"},
        {"RUN_JSON_FILE:/tmp/none.json;", 6, outside},
        {"RUN_JSON_FILE:/data/vtl/etc/secret.conf;", 6, outside},
        {"RUN_JSON_FILE:/tmp/../data/vtl/etc/secret.conf;", 6, outside},
        {"RUN_JSON_FILE:/tmp/link.json;", 6, outside},
        {"RUN_JSON_FILE:/tmp/folder;",
         6,
         "TEST_PG90_RUN_JSON_FILE: /tmp/folder is not a regular file of at most 65536 bytes.\n"},
        {"RUN_JSON_FILE:/tmp/large.json;",
         6,
         "TEST_PG90_RUN_JSON_FILE: /tmp/large.json is not a regular file of at most 65536 bytes.\n"},
        {"RUN_JSON_FILE:", 2, "sendJsonFile: received 0 params instead of 1.\n"},
    });
    // The refused file's content must not turn up in the log either.
    EXPECT_TRUE(log().noneContains("TopSecretValue"));
}

} // namespace
} // namespace benchtest
