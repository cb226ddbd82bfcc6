// The radio chip's and Sigfox's bench commands: the requests to radiod and
// the radio settings.
#include "BenchBoard.h"

#include "TestUtil.h"
#include "productionFile.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace benchtest {
namespace {

// Runs radio and Sigfox bench lines through the bench library and checks what each one gives back,
// sends out and leaves behind. A test hands check() rows holding the line, the expected status and
// reply text, the messages expected on the bus and, where needed, a step that prepares the shared
// record and a product to run as. radio() builds such an expected message, addressed to
// RF_MANAGER, and concat() puts longer payloads together. What the commands store is then read
// back from the shared record, the production file, the log or the supervisor's journal.
Message radio(uint16_t command, const Bytes &data = {})
{
    return to("Process/RF_MANAGER", command, data);
}

// Appends the parts in the order given, so a payload can be written field by field as it lies in
// the request. Nothing is put between the parts and an empty one adds nothing, so a field of fixed
// width must be passed at its full width.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

class RadioCommands : public BenchCommands {};

TEST_F(RadioCommands, AnswerAndSendWhatTheirTableSays)
{
    // The request expected when RF_SEND_SIGFOX_MSG is given length 3: 4 bytes from the first
    // parameter, 16 from the second, the message 0A0B0C filled with nine zeros to 12 bytes, then
    // the length 3 and the last parameter 7.
    const Bytes sigfox =
        concat({{0x00, 0x11, 0xAA, 0xBB},
                {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF},
                {0x0A, 0x0B, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                {3, 7}});
    // 4 + 16 + 12 + 2 = 34. A slip in the expected bytes stops the test here, before a row
    // compares a real request with them.
    ASSERT_EQ(sigfox.size(), 34u);
    // Status 4 is a command carried out, 5 one that failed, 6 a refused value, and 2 or 3 a wrong
    // number of parameters. A row without messages expects none from its command. The Sigfox
    // length has two limits: 13 is over the 12-byte field, while 12 fits it but asks for more than
    // the three bytes that 0A0B0C holds. Some numbers are read as hexadecimal: the carrier's "a"
    // arrives as 10, and module "f" is refused as 15.
    check({
        // Transmit power: a leading '-' negates two digits, else three.
        {"RF_SET_TX_POWER:-10;", 4, "", {radio(14, {0xF6})}},
        {"RF_SET_TX_POWER:20;", 4, "", {radio(14, {0x14})}},
        {"RF_SET_TX_POWER:-123;", 4, "", {radio(14, {static_cast<uint8_t>(-12)})}},
        {"RF_SET_TX_POWER:", 2, "TEST_PG90_HARDEN_RF_SET_TX_POWER: received 0 params instead of 1.\n"},
        {"RF_GET_TX_POWER:", 4, "", {radio(15)}},
        // Sigfox.
        {"RF_SEND_SIGFOX_MSG:0011AABB,00112233445566778899AABBCCDDEEFF,3,0A0B0C,7;", 4, "", {radio(21, sigfox)}},
        {"RF_SEND_SIGFOX_MSG:0011AABB,00112233445566778899AABBCCDDEEFF,13,0A0B0C,7;", 6, ""},
        {"RF_SEND_SIGFOX_MSG:0011AABB,00112233445566778899AABBCCDDEEFF,12,0A0B0C,7;", 6,
         "TEST_PG90_RF_SEND_SIGFOX_MSG: a hexadecimal parameter is too short.\n"},
        {"RF_SEND_SIGFOX_MSG:0011,00112233445566778899AABBCCDDEEFF,0,00,7;", 6,
         "TEST_PG90_RF_SEND_SIGFOX_MSG: a hexadecimal parameter is too short.\n"},
        {"RF_SEND_SIGFOX_MSG:1,2,3,4,5,6;", 2, "received 6 params instead of 5.\n"},
        {"RF_SIGFOX_TEST_MODE:Gx;", 4, "", {radio(24, {'G'})}},
        {"RF_SIGFOX_TEST_MODE:D;", 6, "No such test mode\n"},
        {"RF_SIGFOX_TEST_MODE:A,B;", 3, "received 2 params instead of 1.\n"},
        {"RF_SIGFOX_CW:1,1,868130000;", 4, "", {radio(22, concat({u32(868130000), {1}}))}},
        {"RF_CMD_SIGFOX_UPDATE_PARAMS:0,0,868130000;", 4, "", {radio(23, concat({u32(868130000), {0}}))}},
        {"RF_SIGFOX_CW:1,1;", 2, "received 2 params instead of 3.\n"},
        {"PERIODIC_CARRIER_CW:1;", 4, "", {radio(37, concat({u32(86873000), {1}}))}},
        {"PERIODIC_CARRIER_CW:1,1;", 3, "received 2 params instead of 1.\n"},
        // The chip's own tests: radiod reports their answers (11).
        {"READ_VOLTAGE:", 11, "", {radio(1, {0x29, 0})}},
        {"READ_ACCELEROMETER_X_Y_Z:", 11, "", {radio(1, {0x2B})}},
        {"READ_FLASH_ID:", 11, "", {radio(1, {0x23, 0})}},
        {"GET_CC_GPIO:7;", 11, "", {radio(1, {0x27, 1, 7})}},
        {"GET_CC_GPIO:", 2, "TEST_PG90_HARDEN_GET_CC_GPIO: received 0 params instead of 1 (GPIO_NUM).\n"},
        {"SET_CC_GPIO:7,1;", 4, "", {radio(1, {0x28, 2, 7, 1})}},
        {"SET_CC_GPIO:7,2;", 6, "TEST_PG90_HARDEN_SET_CC_GPIO: Received level 2, legal values [0=LOW,1=HIGH]\n"},
        {"START_STOP_CARRIER:1,a;", 4, "", {radio(13, {1, 10})}},
        {"RF_START_PER_TEST:1000;", 11, "", {radio(30, u32(1000))}},
        {"RF_STOP_PER_TEST:", 11, "", {radio(30, u32(0))}},
        {"RF_GET_PER_RESULT:", 11, "", {radio(31)}},
        {"RF_SET_RADIO_MODE:3;", 4, "", {radio(27, {3})}},
        {"RF_TEST_EXTERNAL_FLASH:", 11, "", {radio(26)}},
        {"SEND_SHUTDOWN_MSG:", 4, "", {radio(34)}},
        {"DISABLE_BEACONS:true;", 4, "", {radio(36, {1})}},
        {"DISABLE_BEACONS:yes;", 6,
         "TEST_PG90_HARDEN_DISABLE_BEACONS: param 1 must be either 'true' or 'false'.\nUsage: DISABLE_BEACONS "
         "<true/false>\n"},
        {"SET_VIRTUAL_BEACON:1;", 4, "Virtual Beacon set to  = OVAR1PLUS_BEACON_VIRTUAL_16", {radio(38, {1})}},
        {"SET_VIRTUAL_BEACON:2;", 6, "TEST_PG90_SET_VIRTUAL_BEACON: received wrong param.\n"},
        // Settings.
        {"GET_RF_VERSION:",
         5,
         "Failed to fetch version from device Check if RF manager started\r\n",
         {},
         [](shared_memory_s &s) {
             // An all-zero version stands for a chip whose version has not been read, so the
             // command must fail with 5 and not print 0.0.0.
             s.cc1352[0].appVersionMajor = s.cc1352[0].appVersionMinor = 0, s.cc1352[0].appVersionBuild = 0;
         }},
        {"GET_RF_VERSION:",
         4,
         "RF CC1352 version 1.2.3\r\n",
         {},
         [](shared_memory_s &s) {
             // The same command now finds a version in the shared record and prints it as
             // major.minor.build, without a request to radiod.
             s.cc1352[0].appVersionMajor = 1;
             s.cc1352[0].appVersionMinor = 2;
             s.cc1352[0].appVersionBuild = 3;
         }},
        {"GET_PANEL_FREQUENCY:1;",
         4,
         "Panel frequency = [868000000] Hz, cc1352 cc1352Module = [1] \n",
         {},
         [](shared_memory_s &s) { s.cc1352[1].peripheralsFrequency = 868000000; }},
        {"GET_PANEL_FREQUENCY:1;",
         4,
         "Panel channel = [0x1A], cc1352 cc1352Module = [1] \n",
         {},
         [](shared_memory_s &s) { s.cc1352[1].peripheralsChannel = 0x1A; },
         PRODUCT_CODENAME_HAX},
        {"GET_PANEL_FREQUENCY:3;", 6, "TEST_PG90_GET_PANEL_FREQUENCY: no radio module 3 (0 to 2).\n"},
        {"GET_PANEL_FREQUENCY:f;", 6, "TEST_PG90_GET_PANEL_FREQUENCY: no radio module 15 (0 to 2).\n"},
        {"SET_PANEL_FREQUENCY:5,868000000;", 5, "Failed to write changes to Production File\n"},
        {"SET_SIGFOX_DAILY_MESSAGES_COUNTER:256;", 6, "too large sigfox daily message counter (256).\n"},
        {"SET_SIGFOX_DAILY_MESSAGES_COUNTER:1,2;", 3, "received 2 params instead of 1.\n"},
        {"SET_SIGFOX_MAXIMUM_DAILY_MESSAGES:140;", 4, ""},
        {"PREVENT_SIGFOX_APPLICATION_MESSAGES:false;", 4, ""},
        {"SET_SIGFOX_KEEP_ALIVE_TIME:7,8,0,24,60;", 4, ""},
        {"SET_SIGFOX_KEEP_ALIVE_TIME:7,25,0,24,60;", 6, ""},
        {"SET_SIGFOX_KEEP_ALIVE_TIME:7,8,0,24;", 2,
         "TEST_PG90_SET_SIGFOX_KEEP_ALIVE_TIME: received 4 params instead of 5.\n"},
        {"GET_SIGFOX_KEY_ID:1;", 3, ""},
    });
    // These reads come after the whole table, so they see what the accepted rows stored and that
    // later rows left it alone.
    EXPECT_EQ(shared().sigfox.sigfox_maximumDailyMessages, 140);
    EXPECT_EQ(shared().sigfox.sigfox_keepAlivePeriod, 7);
    // SET_VIRTUAL_BEACON:1 stored this value; the refused SET_VIRTUAL_BEACON:2 that followed must
    // not have replaced it.
    EXPECT_EQ(shared().noDBParameters._virtualBeaconActive, 1);
}

// The key is the bench's to read, never the log's.
TEST_F(RadioCommands, TheSigfoxIdentityIsShownButNotLogged)
{
    const std::string key = "0123456789ABCDEF0123456789ABCDEF";
    check(
        {{"GET_SIGFOX_KEY_ID:", 4, "Sigfox Key = [" + key + "] Sigfox Id = [00C0FFEE]\n", {}, [&](shared_memory_s &s) {
              // The row's preparation puts the key and the identifier into the shared record
              // before the line runs, so the reply has known values to show.
              std::snprintf(s.sigfox.sigfox_key, sizeof s.sigfox.sigfox_key, "%s", key.c_str());
              std::snprintf(s.sigfox.sigfox_id, sizeof s.sigfox.sigfox_id, "00C0FFEE");
          }}});
    // The reply above must hold the whole key, so its absence here shows that the reply text was
    // not copied to the log.
    EXPECT_FALSE(log().contains(key));
}

// The frequency goes to the production file under the board root, then
// radiod reloads its configuration.
TEST_F(RadioCommands, AFrequencyIsWrittenToTheProductionFileAndRadiodReloads)
{
    // The file must exist with a known frequency before the commands run. The serial number is
    // there as a bystander: it shows later whether the rest of the file survives the rewrite.
    board().writeFile(PRODUCTION_FILE_PATH, R"({"peripheralsFrequency": 868000000, "serialNumber": "00000042"})");
    // Each successful write is followed by command 17 to radiod. The offset of 150000 fails with 5
    // and expects no message, so radiod is not told to reload for a change that was not stored.
    check({{"SET_PANEL_FREQUENCY:0,869000000;",
            4,
            "The Panel frequency = [869000000] Hz, cc1352 Module = [0] \n",
            {radio(17)}},
           {"SET_PANEL_FREQUENCY_OFFSET:0,-1500;",
            4,
            "The Panel frequencyOffset = [-1500] Hz, cc1352 Channel = [0] \n",
            {radio(17)}},
           {"SET_PANEL_FREQUENCY_OFFSET:0,150000;", 5, "Failed to write changes to ProductionFile\n"}});
    // The file is read again from the disk, so the checks see what was really written; text that
    // is no longer valid JSON makes parse() throw and the test fail.
    const nlohmann::json file = nlohmann::json::parse(paneltest::readFile(board().path(PRODUCTION_FILE_PATH)));
    EXPECT_EQ(file["peripheralsFrequency"], 869000000);
    EXPECT_EQ(file["serialNumber"], "00000042");
    // The shared record must agree with the file: module 0 moved from 868000000 to 869000000 in
    // both.
    EXPECT_EQ(shared().cc1352[0].peripheralsFrequency, 869000000u);
}

// A periodic carrier ends when radiod starts afresh.
TEST_F(RadioCommands, StoppingThePeriodicCarrierRestartsRadiod)
{
    paneltest::SimSupervisor &pcd = supervisor();
    // Waits until radiod has reported ready. Without this the command could overlap radiod's first
    // start, and the journal would not show a plain stop and start.
    ASSERT_TRUE(pcd.waitForJournal([](const std::vector<paneltest::SupervisorCall> &j) {
        return std::any_of(j.begin(), j.end(), [](const paneltest::SupervisorCall &c) {
            return c.caller == "RADIOD" && c.call == "ready";
        });
    })) << pcd.output();
    // Parameter 0 sends radiod no message, unlike PERIODIC_CARRIER_CW:1, which sends command 37;
    // the work shows only in the supervisor's journal.
    check({{"PERIODIC_CARRIER_CW:0;", 4, ""}});
    std::vector<std::string> calls;
    for (const paneltest::SupervisorCall &c : pcd.journal()) {
        // The bench's requests (the program's own ready reports aside).
        if (c.caller != "supervisor" && c.name == "RADIOD" && (c.call == "terminate" || c.call == "start")) {
            // Joins the call and its result, so one comparison covers both what was asked and how
            // it ended, as in "terminate 0".
            calls.push_back(c.call + " " + c.result);
        }
    }
    // The whole list is compared, so a start before the terminate, a repeated request or a result
    // other than 0 fails the test.
    EXPECT_EQ(calls, (std::vector<std::string>{"terminate 0", "start 0"}));
}

} // namespace
} // namespace benchtest
