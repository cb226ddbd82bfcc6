// The wireless devices' bench commands: learning, adding and deleting,
// configuration, lists and the partner feature's selection.
#include "BenchBoard.h"

#include "db_UserInterfaces.h"
#include "db_Users.h"

#include <cstring>

namespace benchtest {
namespace {

// Builds the message expected at the device manager; the data stays empty for commands that send a
// bare number. The sender is left to the default of to(), whereas the deletion check further down
// has to name "DB_lib", because the library sends that one.
Message periphd(uint16_t command, const Bytes &data = {})
{
    return to("Process/DEVICE_MANAGER", command, data);
}

// Two u32 words come first, the request and the device type, then the id in one byte with three
// zero bytes after it. CONFIG_DEVICE:3; on a row of type 38 is thus expected as request 8, type 38
// and the bytes 2, 0, 0, 0.
Bytes configRequest(uint32_t request, uint32_t type, uint8_t id)
{
    Bytes out = u32(request);
    const Bytes t = u32(type);
    out.insert(out.end(), t.begin(), t.end());
    out.insert(out.end(), {id, 0, 0, 0});
    return out;
}

// Writes three fields of the row straight into shared memory, without going through a command.
// localId is left alone, so a test that depends on it has to set it as well.
void learn(shared_memory_s &s, int globalId, uint32_t type, uint32_t serial)
{
    s.Devices[globalId].status._learned = LEARNED_STATE_LEARNED;
    s.Devices[globalId].deviceType = type;
    s.Devices[globalId].serialNumber = serial;
}

// The first users record holds a users_header_s, so its bytes are copied into an object of that
// type instead of being read through a cast pointer.
uint32_t currentUser(const shared_memory_s &s)
{
    users_header_s header{};
    std::memcpy(&header, &s.users[0], sizeof header);
    return header.currentUserId;
}

class DeviceCommands : public BenchCommands {};

TEST_F(DeviceCommands, AnswerAndSendWhatTheirTableSays)
{
    // A number n is expected as bit (n - 1) % 8 of byte (n - 1) / 8: 1 gives byte 0 = 0x01, 64
    // gives byte 7 = 0x80 and 65 gives byte 8 = 0x01. 200 would need byte 24, past these 16 bytes,
    // so it must leave no trace.
    Bytes truxes(16, 0);
    truxes[0] = 0x01;
    truxes[7] = 0x80;
    truxes[8] = 0x01;
    // A row holds the typed command, the status, the reply, the messages sent and a function that
    // prepares shared memory. State carries over between rows, so their order counts: the
    // keep-alive period of 30 is sent before the row that prints it. GET_RSSI and the inactivity
    // commands read their ids as hex: ce is 206, one beyond 205, and 80 is 128, the last detector.
    check({
        {"CONFIG_DEVICE:0;", 4, "configure command sent for all devices\n", {periphd(20, configRequest(16, 0, 0))}},
        {"CONFIG_DEVICE:3;",
         4,
         "configure command sent for device id [2] type [0x26] \n",
         {periphd(19, configRequest(8, 38, 2))},
         [](shared_memory_s &s) { learn(s, 3, 38, 0x1234); }},
        {"CONFIG_DEVICE:4;",
         4,
         "configure command sent for device id [3] type [0x39] \n",
         {periphd(19, configRequest(16, 57, 3))},
         [](shared_memory_s &s) { learn(s, 4, 57, 0x1235); }},
        {"CONFIG_DEVICE:5;",
         5,
         "Device global index [5] is not exist and activated",
         {},
         [](shared_memory_s &s) { s.Devices[5].status._learned = LEARNED_STATE_FREE; }},
        {"CONFIG_DEVICE:", 2, "TEST_PG90_CONFIG_DEVICE: received 0 params instead of 1.\n"},
        {"ENTER_LEARNING_MODE:",
         4,
         "Enter learning mode for all types of device beside LQ5 and TAGs...\n",
         {periphd(1, u32(0))}},
        {"ENTER_LQ5_LEARNING_MODE:",
         4,
         "Enter learning mode for LQ5 device type only...\n",
         {periphd(3, Bytes(202, 0))}},
        {"ENTER_TAG_LEARNING_MODE:", 4, "Enter learning mode for TAGs magnets only...\n", {periphd(26, Bytes(202, 0))}},
        {"EXIT_LEARNING_MODE:", 4, "Exit learning mode.\n", {periphd(6, Bytes(12, 0))}},
        // Only one digit of the user is read: 10 learns for user 1.
        {"ENTER_KF_LEARNING_MODE:10;",
         4,
         "Enter learning mode for KF. User id will be 1 ...\n",
         {periphd(4)},
         [](shared_memory_s &s) { s.userInterfaces[1].userInterfaces_serialNumber = UINT64_MAX; }},
        {"ENTER_KF_LEARNING_MODE:0;",
         4,
         "Enter learning mode for KF. User id will be 0  =Find the next available user id...\n",
         {periphd(4)}},
        {"ENTER_KF_LEARNING_MODE:2;",
         6,
         "user 2 is not available.",
         {},
         [](shared_memory_s &s) {
             // A type together with a real serial number makes user 2 taken, so the command is
             // refused and no learning message goes out. User 1 above counts as free because its
             // serial number is UINT64_MAX.
             s.userInterfaces[2].userInterfaces_type = 1;
             s.userInterfaces[2].userInterfaces_serialNumber = 5;
         }},
        {"DRTEVKOHOMESOLUTION_SET_TRUXES:1,64,65,200;", 4, "", {periphd(85, truxes)}},
        {"DRTEVKOHOMESOLUTION_SET_TRUXES:", 4, "", {periphd(85, Bytes(16, 0))}},
        {"DRTEVKOHOMESOLUTION_SET_UART_KEEP_ALIVE_PRINT_TIME:30;", 4, "", {to("Process/UPKEEPD", 143)}},
        {"DRTEVKOHOMESOLUTION_SET_UART_KEEP_ALIVE_PRINT_TIME:1,2;", 3, ""},
        {"DRTEVKOHOMESOLUTION_UART_PRINT_STATUS:",
         4,
         "The periodicUartKeepAlivePrintPeriodSeconds is 30\n",
         {periphd(86)}},
        {"DRTEVKOHOMESOLUTION_ENABLE:1;", 4, "CP DRTEVKOSOLUTION_CTRL SET: ENABLED\n"},
        {"DRTEVKOHOMESOLUTION_ENABLE:2;", 6,
         "TEST_PG90_DRTEVKOHOMESOLUTION_ENABLE: Invalid setting: 2, use [0=CLOSE, 1=OPEN]\n"},
        {"RSU_START:26;", 4, "", {periphd(34, {0x26})}},
        {"RSU_START:", 2, "TEST_PG90_RSU_START: received 0 params instead of 1.\n"},
        {"CHECK_RSU_STATUS:", 4, "", {periphd(63)}},
        {"DISPLAY_ALL_DEVICES:", 4, "", {periphd(9)}},
        {"GET_ALL_DEVS_VERS:", 4, "", {periphd(36)}},
        {"GET_ALL_DEVS_VERS:1;", 2, ""},
        {"SET_DEVICES_ACTIVATED:", 4, "", {periphd(60)}},
        {"DELETE_ALL_DEVICES:", 4, "", {periphd(24), indication(98), to("Process/FRONTD_TOPIC", 3, u16(0))}},
        // Rows and flags within their bounds only.
        {"GET_RSSI:39,4;",
         4,
         " RSSI = [-71] dB   DeviceType = [0x39], GlobalDeviceId  = [4]\n",
         {},
         [](shared_memory_s &s) { s.Devices[4].status._radioLevel = -71; }},
        {"GET_RSSI:39,ce;", 6, "TEST_PG90_GET_RSSI: global id 206 beyond 205.\n"},
        {"GET_INACTIVITY_BIT:80;",
         4,
         " GlobalDeviceId = [0x80], Get Inactivity bit = [1]\n",
         {},
         [](shared_memory_s &s) { s.detectors[128].zoneMode.mode_inactivity = 1; }},
        {"GET_INACTIVITY_BIT:81;", 6, "TEST_PG90_GET_INACTIVITY_BIT: detector 129 beyond 128.\n"},
        {"GET_INACTIVITY_BIT:", 6, "TEST_PG90_GET_INACTIVITY_BIT: received 0 params instead of 1.\n"},
        {"SET_INACTIVITY_BIT:3,1;", 4, " GlobalDeviceId = [0x03], Set Inactivity bit = [1]\n"},
        {"SET_INACTIVITY_BIT:ff,1;", 6, "TEST_PG90_SET_INACTIVITY_BIT: detector 255 beyond 128.\n"},
        {"SET_SUPERVISORY_TIMEOUT:90;", 4, "A New SupervisoryTimeout for all RF Devices = [90]  min\n"},
        {"READ_DEVICE_CONSTANT_DATA:01,1;", 6, "Device group was not found.\n"},
    });
    // User 0 was the last one accepted, after user 1 and before the refused user 2, so a 0 here
    // shows that a refusal leaves the stored user alone.
    EXPECT_EQ(currentUser(shared()), 0u);
    // The reply merely echoes the request; the stored bit shows that the write took place.
    EXPECT_EQ(shared().detectors[3].zoneMode.mode_inactivity, 1);
    // The row with the invalid setting 2 came later, and the 1 stored before it must still stand.
    EXPECT_EQ(shared().otherParameters.drtevkosolution_ctrl, 1);
    EXPECT_EQ(shared().detectors[1].rfDetectors_periodicSupervisory, 90u);
}

// Kept apart from the table, where a later row stores user 0 and hides this result. Here the
// learning for user 1 comes last, so its number can be read back.
TEST_F(DeviceCommands, AKeyFobIsLearnedForTheUserGiven)
{
    check({{"ENTER_KF_LEARNING_MODE:10;",
            4,
            "Enter learning mode for KF. User id will be 1 ...\n",
            {periphd(4)},
            [](shared_memory_s &s) { s.userInterfaces[1].userInterfaces_serialNumber = UINT64_MAX; }}});
    EXPECT_EQ(currentUser(shared()), 1u);
}

// Adding and deleting go through libstore's rows; a deletion refreshes
// frontd (libstore tells periphd and frontd of the removal itself).
TEST_F(DeviceCommands, AddAndDeleteChangeTheRowsThroughTheStore)
{
    // Type and serial number are typed in hex, so 39 is found again as 57 below. The second row,
    // with type 01, is refused with status 6.
    check({{"ADD_DEVICE:00C0FFEE,39;", 4, ""}, {"ADD_DEVICE:00C0FFEF,01;", 6, ""}});
    // -1 means that no row was found. ASSERT_GT below then ends the test before the value could be
    // used as an index.
    int row = -1;
    for (int id = 1; id < DEVICES_SHMEM_RECORDS; ++id) {
        if (shared().Devices[id].serialNumber == 0x00C0FFEE) {
            row = id;
        }
    }
    ASSERT_GT(row, 0);
    EXPECT_EQ(shared().Devices[row].deviceType, 57u);
    // A device added by command is a stub, not yet a learned one.
    EXPECT_EQ(shared().Devices[row].status._learned, LEARNED_STATE_STUB);

    const Outcome deleted = run("DELETE_DEVICE:39,00C0FFEE;");
    EXPECT_EQ(deleted.status, 4u);
    EXPECT_NE(shared().Devices[row].serialNumber, 0x00C0FFEEu);
    // Guards front() and the step back by two below, and asks for at least one message of the
    // library besides the bench's own two.
    ASSERT_GE(deleted.messages.size(), 3u);
    EXPECT_EQ(deleted.messages.front(), to("Process/DEVICE_MANAGER", 23, {static_cast<uint8_t>(row)}, "DB_lib"));
    // Just the last two messages are the bench's own. Comparing them apart leaves open how many
    // the library sends before them.
    const std::vector<Message> ours(deleted.messages.end() - 2, deleted.messages.end());
    EXPECT_EQ(ours, (std::vector<Message>{indication(98), to("Process/FRONTD_TOPIC", 3, u16(0))}));

    // No such device: frontd is refreshed all the same.
    check({{"DELETE_DEVICE:39,00C0FFEE;", 4, "", {indication(98), to("Process/FRONTD_TOPIC", 3, u16(0))}},
           {"DELETE_DEVICE:39;", 2,
            "TEST_PG90_DELETE_DEVICE: received 1 params instead of 2 (DEVICE TYPE, SERIAL NUMBER)\n"}});
}

// The CLI lists go to seriald's own output; a removed row is no device.
TEST_F(DeviceCommands, TheCliListsPrintTheLearnedRows)
{
    // Local id 3 and global id 4 differ on purpose, so the printed line shows which of the two
    // stands where.
    learn(shared(), 4, 57, 0x00C0FFEE);
    shared().Devices[4].localId = 3;
    shared().Devices[4].constData.CD_softwareVersion = 6;
    shared().Devices[4].constData.CD_softwareSubVersion = 1;
    // The lists are printed to stdout and the replies stay empty, so the capture has to start
    // before the commands run and end before the text is searched.
    testing::internal::CaptureStdout();
    check({{"DISPLAY_ALL_DEVICES_CLI:", 4, ""},
           {"GET_ALL_DEVS_VERS_CLI:", 4, ""},
           {"GET_ALL_DEVS_VERS_CLI:1;", 3, "TEST_PG90_GET_ALL_DEVS_VERS_CLI: received 1 params instead of 0.\n"}});
    const std::string out = testing::internal::GetCapturedStdout();
    // The search ends at "Last seen=" because the text after it is not fixed by this test.
    EXPECT_NE(out.find("Device id RF: 3 Global: 4 of 206 SN=00C0FFEE Type=0x39 (TRUXP) Last seen="), std::string::npos)
        << out;
    EXPECT_NE(out.find("Device Type 0x39 "), std::string::npos) << out;
    EXPECT_NE(out.find(" | Device Id 3 | Device Version 6.1\nOK\n"), std::string::npos) << out;

    // The constant data of the rows that hold a serial number only.
    shared().Devices[5].serialNumber = DEVICE_NO_SERIAL_NUMBER;
    const Outcome all = run("READ_ALL_CONSTANT_DATA:");
    EXPECT_EQ(all.reply, "\n\r");
    std::string text;
    for (const Message &m : all.messages) {
        // The first five bytes of a message are its header; the text pieces are joined behind
        // them, since one line may be split over two messages.
        text.append(m.data.begin() + 5, m.data.end());
    }
    EXPECT_NE(text.find("SerialNumber    = [0x00c0ffee]"), std::string::npos) << text;
    // Row 5 was given the marker for no serial number; had it been listed, this value would show
    // up in the text.
    EXPECT_EQ(text.find("0xffffffff"), std::string::npos) << text;
}

} // namespace
} // namespace benchtest
