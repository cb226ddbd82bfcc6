// Detector settings, the wireless sirens' tests and the cameras' bench
// commands.
#include "BenchBoard.h"

#include "db_PanelConfig.h"

#include <cstring>

namespace benchtest {
namespace {

// Detector n (1 to 128) learned with a type and its magnet and shock inputs.
void detector(shared_memory_s &s, int n, uint32_t type, bool magnet, bool shock)
{
    // The device rows run one ahead of the detector rows: detector 5 is Devices[6] but
    // detectors[5], with serial number 0x105. Only the fields written here change, so zone modes
    // set by earlier rows survive a second call.
    Devices_s &row = s.Devices[1 + n];
    row.status._learned = LEARNED_STATE_LEARNED;
    row.deviceType = type;
    row.serialNumber = 0x100 + n;
    s.detectors[n].rfDetectors_magnetParams_magnet = magnet ? 1 : 0;
    s.detectors[n].rfDetectors_magnetParams_shock = shock ? 1 : 0;
}

Message wyl(const Bytes &request)
{
    // The common record holds a sender of 7 characters.
    return to("Multicast/SIRENS_TOPIC", 0, request, "WYL Tes");
}

std::string texts(const std::vector<Message> &messages)
{
    // Joins the answer texts in the order they were published. The text starts after 5 leading
    // bytes, so a shorter record, or one of exactly 5 bytes, adds nothing.
    std::string out;
    for (const Message &m : messages) {
        if (m.topic == "Process/MDL" && m.data.size() > 5) {
            out.append(m.data.begin() + 5, m.data.end());
        }
    }
    return out;
}

class DetectorCommands : public BenchCommands {};

TEST_F(DetectorCommands, AnswerAndSendWhatTheirTableSays)
{
    // Detector 5 has both inputs on, which the partition checks treat as configured for shock;
    // detector 6 below has both off. Running the same command on each shows the refusals that
    // depend on it.
    const auto shockTrux = [](shared_memory_s &s) { detector(s, 5, 57, true, true); };
    const auto plainQmv = [](shared_memory_s &s) { detector(s, 6, 38, false, false); };
    // Later rows build on earlier ones: detector 6 is set up by the partition rows and used again
    // for its mode and magnet, and detector 7 is freed by its mode row before SET_MAGNET_CAP
    // reports it missing. In SET_RFD_PARTITION the second value picks the zone and the last five
    // are FULL, DAY, NIGHT, PERIMETER and ANNEX, so 5,1,1,0,1,0,1 gives FULL, NIGHT and ANNEX in
    // ZONEMODE2. The siren number is read as hexadecimal: "a" travels as 10. TAKE_VIDEO sends
    // three 32-bit values, here 6, 2 and 1.
    check({
        // Sirens.
        {"TEST_WYL:5,10;", 4, "", {to("Process/DEVICE_MANAGER", 21, {5, 0}, "TEST_90")}},
        {"TEST_WYL:5,2;", 4, "", {to("Process/DEVICE_MANAGER", 21, {5, 2}, "TEST_90")}},
        {"TEST_WYL:5,4;", 6, ""},
        {"TEST_WYL:5;", 2, "TEST_PG90_TEST_WYL: received 1 params instead of 2.\n"},
        {"START_WYL:3;", 4, "", {wyl({41, 3, 1, 0, 1, 2})}},
        {"STOP_WYL:3;", 4, "", {wyl({41, 3, 2, 0, 0, 2})}},
        {"START_CHIME_WYL:3;", 4, "", {wyl({41, 3, 1, 0, 5, 2})}},
        {"OPERATION_MODE_WYL:3;", 4, "", {wyl({41, 3, 5, 0, 0, 2})}},
        {"SERVICE_MODE_WYL:a;", 4, "", {wyl({41, 10, 6, 0, 0, 2})}},
        {"COMMAND_ALL_SIRENS:7;", 4, "Command 7 sent to dev_mgr", {to("Multicast/SIRENS_TOPIC", 7)}},
        // Zones: checks before any setter.
        {"SET_RFD_PARTITION:5,0,1,1,1,1,1;", 6, "A magnet configured as shock can't be in perimetral.", {}, shockTrux},
        {"SET_RFD_PARTITION:5,1,1,1,1,1,1;", 6, "A magnet configured as shock can't be in perimetral.", {}, shockTrux},
        {"SET_RFD_PARTITION:5,1,1,0,1,0,1;",
         4,
         "Device RF-ID 5 partitions set to (FULL,,NIGHT,,ANNEX) in ZONEMODE2\n",
         {},
         shockTrux},
        {"SET_RFD_PARTITION:6,0,1,1,0,1,0;",
         4,
         "Device RF-ID 6 partitions set to (FULL,DAY,,PERIMETER,) in ZONEMODE\n",
         {},
         plainQmv},
        {"SET_RFD_PARTITION:6,1,1,1,0,0,0;",
         6,
         "Can't update shock cfg because the device is not configured as shock.",
         {},
         plainQmv},
        {"SET_RFD_PARTITION:129,0,1,1,0,0,0;", 6, "129 : invalid RF detecor ID"},
        {"SET_RFD_PARTITION:5,0,1;", 2, "TEST_PG90_SET_RFD_PARTITION: received 3 params instead of 7.\n"},
        {"SET_RFD_MODE:6,0,2;", 4, "Device RF-ID 6 mode is now  E_DEVICE_ARM_TYPE_ENTRY_EXIT (Zone 1) "},
        {"SET_RFD_MODE:5,1,4;",
         4,
         "Device RF-ID 5 mode is now  E_DEVICE_ARM_TYPE_IMMEDIATE (Zone 1)  E_DEVICE_ARM_TYPE_WALK_THROUGH (Zone 2)",
         {},
         [](shared_memory_s &s) {
             // The reply names the modes of both zones, so zone 1 is given mode 1 (IMMEDIATE)
             // beforehand; the line itself changes only zone 2, to mode 4.
             detector(s, 5, 57, true, true);
             s.detectors[5].zoneMode.mode_hours24DirectEntryexitWalkThrough = 1;
         }},
        {"SET_RFD_MODE:6,0,5;", 6, "5 : invalid RF detector mode"},
        {"SET_RFD_MODE:7,0,1;",
         6,
         "RF detector 7 is not learn and activated.",
         {},
         [](shared_memory_s &s) { s.Devices[8].status._learned = LEARNED_STATE_FREE; }},
        {"SET_MAGNET_CAP:6,1,0;", 4,
         "RfDetector ID 6 set as (MAGNET, ) - You need to reset the device to trigger configuration\n"},
        {"SET_MAGNET_CAP:0,1,0;", 6, "0 : invalid RF detecor ID"},
        {"SET_MAGNET_CAP:129,1,0;", 6, "129 : invalid RF detecor ID"},
        {"SET_MAGNET_CAP:7,1,0;", 6, "RF detector ID 7 does not exist."},
        {"DEVICE_LOG_RF:enable,Qmvep;", 4, ""},
        {"DEVICE_LOG_RF:on,Qmv;", 6, "TEST_PG90_DEVICE_LOG_RF: param 1 must be either 'enable' or 'disable'.\n"},
        {"DEVICE_LOG_RF:enable,Mefa;", 6,
         "TEST_PG90_DEVICE_LOG_RF: param 2 must be a device type (Qmv, Lq5, Magnet, Qmve, Mefa, Zurk, Fog, "
         "Z9MagnetShock, Wyl, Cvo, Jy2, Jy3, Danalock), unknown Mefa.\n"},
        {"SET_ZURK_KEY:6,0123456789ABCDEF0123456789ABCDE;", 6, "TEST_PG90_SET_ZURK_KEY: received Wrong Key Length\n"},
        {"SET_ZURK_KEY:6,0123456789ABCDEF0123456789ABCDEX;", 6, "TEST_PG90_SET_ZURK_KEY: received Wrong Key Length\n"},
        // Cameras.
        {"TAKE_VIDEO:6,2;", 4, "", {to("Process/DEVICE_MANAGER", 10, {6, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0})}},
        {"CHANGE_VIDEO_PROFILE:2,5,1000,4,10,3;", 4,
         " videoProfileId=2 \n numberOfPictures=5 \n interval=1000 \n resolution=4 \n quality=10 \n qmvepProfile=3 \n"},
        {"CHANGE_VIDEO_PROFILE:2,5,1001,4,10,3;", 6, ""},
        {"CHANGE_VIDEO_PROFILE:2,5,1000,4,0,9;", 6, ""},
        {"CHANGE_VIDEO_PROFILE:12,5,1000,4,10,3;", 6, ""},
        {"PRINT_VIDEO_PROFILE:2;", 4,
         " videoProfileId=2 \n numberOfPictures=5 \n interval=1000 \n resolution=4 \n quality=10 \n"},
        {"PRINT_VIDEO_PROFILE:0;", 6, ""},
        {"CHANGE_CAMERA_FLASH_MODE:2;", 4, " Camera flash Mode=2 \n"},
        {"CHANGE_CAMERA_FLASH_MODE:3;", 6, ""},
        {"VIDEO_NAME:1;", 0, "TEST_PG90_VIDEO_NAME: received 1 params instead of 0.\n"},
        {"SET_VIDEO_SERVER:video.example.net,3;", 4,
         "New Video server address (video.example.net) DialersNumber = [0x03]\n"},
        {"SET_VIDEO_SERVER:" + std::string(101, 'a') + ",3;", 6,
         "Invalid Video server address (" + std::string(101, 'a') +
             "). Length is 101 bigger than DIALERS_MAX_IPORDOMAIN_LEN.\n"},
    });
    // The replies only say what was done; these checks read the record itself after the whole
    // table has run. They also show that the refused rows left the accepted values alone.
    const shared_memory_s &s = shared();
    EXPECT_EQ(s.detectors[5].zoneMode2.scenario_full, 1);
    EXPECT_EQ(s.detectors[5].zoneMode2.scenario_scenario2, 1);
    // Zone 2 holds the 4 from SET_RFD_MODE:5,1,4, while the 2 of SET_RFD_MODE:6,0,2 is found in
    // zone 1 of detector 6 below.
    EXPECT_EQ(s.detectors[5].zoneMode2.mode_hours24DirectEntryexitWalkThrough, 4);
    EXPECT_EQ(s.detectors[6].zoneMode.scenario_perimetral, 1);
    EXPECT_EQ(s.detectors[6].zoneMode.mode_hours24DirectEntryexitWalkThrough, 2);
    // The setup of detector 6 cleared this input, so the 1 comes from SET_MAGNET_CAP:6,1,0.
    EXPECT_EQ(s.detectors[6].rfDetectors_magnetParams_magnet, 1);
    // The accepted DEVICE_LOG_RF row names Qmvep, yet the flag it is checked against is this one;
    // the row that names Mefa is refused.
    EXPECT_EQ(s.panelParameters.panel_log_captureMefaSignals, 1);
    // The row asking for 1001 comes after the accepted one and is refused, so a handler that
    // stored before checking would leave 1001 here.
    EXPECT_EQ(s.videoProfiles[2].videoProfiles_qmve_intervalBetweenPictures, 1000);
}

// A Zurk's key is stored for Zurks only, and logged nowhere.
TEST_F(DetectorCommands, AZurkKeyIsStoredAndNotLogged)
{
    const std::string key = "00112233445566778899AABBCCDDEEFF";
    // The same key is sent to a detector of type 67, which takes it, and to one of type 38, which
    // ends in status 5 without any text. Each hook sets the type just before its line runs.
    check({{"SET_ZURK_KEY:9," + key + ";", 4, "", {}, [](shared_memory_s &s) { detector(s, 9, 67, false, false); }},
           {"SET_ZURK_KEY:6," + key + ";", 5, "", {}, [](shared_memory_s &s) { detector(s, 6, 38, false, false); }}});
    // The 32 hexadecimal digits are stored as 16 raw bytes, two digits to a byte, in the order
    // typed.
    const uint8_t expected[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(std::memcmp(shared().detectors[9].rfDetectors_zurk_encrypt_key, expected, sizeof expected), 0);
    EXPECT_FALSE(log().contains(key));
    // The first eight digits are looked for as well, to catch a shortened key. They contain no
    // letters, so upper or lower case makes no difference.
    EXPECT_FALSE(log().contains("00112233"));
}

// The clip files of the photo folder, one text each.
TEST_F(DetectorCommands, VideoNameListsTheClipsOfThePhotoFolder)
{
    // This has to run before the files are written, as it needs the folder to be absent. The board
    // root is shared by the suite, so another case that creates the folder earlier would break it.
    check({{"VIDEO_NAME:", 5, "TEST_PG90_VIDEO_NAME: cannot open /customapps/photos/\n"}});
    board().writeFile("/customapps/photos/VIDEOFILE_12_1.mp4", "clip");
    board().writeFile("/customapps/photos/VIDEOFILE_12_2.mp4", "clip");
    board().writeFile("/customapps/photos/PICTURE_3.jpg", "picture");
    // run() is called directly because check() would demand the records in a fixed order, and a
    // folder's listing order isn't fixed; the searches below accept either order.
    const Outcome out = run("VIDEO_NAME:");
    EXPECT_EQ(out.status, 4u);
    EXPECT_EQ(out.reply, "");
    const std::string listed = texts(out.messages);
    EXPECT_NE(listed.find("\nVIDEOFILE_12_1.mp4"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\nVIDEOFILE_12_2.mp4"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("PICTURE"), std::string::npos) << listed;
    // Two records for three files: one for each clip and none for the picture, nor any closing
    // record.
    EXPECT_EQ(out.messages.size(), 2u);
}

} // namespace
} // namespace benchtest
