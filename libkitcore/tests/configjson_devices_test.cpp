/*
 * Checks the JSON lists of key fobs, sirens, tag readers, user interfaces, RF inputs and RF
 * outputs. For the radio devices a case fills a device row at the offset of its kind, then the
 * settings record that the row's local id selects, and the builders join the two into one block.
 * User interfaces have a table of their own and are sorted by type and id, and the KTZ tags also
 * depend on keys held in the board's shared area. Two tests end with an emptied record, to fix
 * what a section looks like when nothing is in it.
 */
#include "FixtureDatabase.h"
#include "configjson_fixture.h"
#include "db_PlimsotKeys.h"
#include "rf_api_vtl.h"

namespace {

using nlohmann::json;

// Keeps the order of the array, so one comparison checks both which devices were picked and how
// they are sorted.
std::vector<int> localIds(const json &array)
{
    std::vector<int> ids;
    for (const json &block : array) {
        ids.push_back(block["device"]["id"]);
    }
    return ids;
}

TEST_F(ConfigJsonTest, KeyFobsSirensAndTagReadersListOneModelEach)
{
    device(KEYFOBS_GLOBAL_ID_OFFSET + 7, RF_API_DEV_TYPE_UX3, 7);
    device(KEYFOBS_GLOBAL_ID_OFFSET + 2, RF_API_DEV_TYPE_UX3, 2, LEARNED_STATE_STUB);
    device(KEYFOBS_GLOBAL_ID_OFFSET + 3, 135, 3); // Ux2
    // Settings are indexed by local id: keyFobs[2] belongs to the row at offset + 2, which is
    // listed first because its global id is lower than that of fob 7.
    state().keyFobs[2].keyfobs_user_userId = 5;
    state().keyFobs[2].keyfobs_scenario_scenarioId = 1;
    device(SIRENS_GLOBAL_ID_OFFSET + 1, RF_API_DEV_TYPE_WYL, 1);
    device(SIRENS_GLOBAL_ID_OFFSET + 2, 133, 2);                // Gav
    device(SIRENS_GLOBAL_ID_OFFSET + 3, RF_API_DEV_TYPE_VE, 3); // Xel voice extender
    device(SIRENS_GLOBAL_ID_OFFSET + 4, RF_API_DEV_TYPE_VE, 4, LEARNED_STATE_FREE);
    // The voice extender keeps its settings in the siren table, here under local id 3. The Wyl
    // reads Sirens[1], so its own chime stays 0.
    state().Sirens[3].sirens_common_periodicSupervisory = 60;
    state().Sirens[3].sirens_ve_voiceCallSoundLevel = 2;
    state().Sirens[3].sirens_siren_wylSound_chime = 3;
    device(TAGREADERS_GLOBAL_ID_OFFSET + 1, RF_API_DEV_TYPE_LQ5, 1);
    device(TAGREADERS_GLOBAL_ID_OFFSET + 2, RF_API_DEV_TYPE_LQ5, 2);
    device(TAGREADERS_GLOBAL_ID_OFFSET + 3, 145, 3); // keypad tag reader
    state().TagReaders[1].tagReaders_lq5_lowerRight = 4;
    state().TagReaders[2].tagReaders_lq5_lowerRight = 3;
    state().TagReaders[2].tagReaders_lq5_lowerLeft = 2;

    json document;
    qubp_.to_json_keyFobs(document, &state());
    qubp_.to_json_sirens(document, &state());
    qubp_.to_json_tagReaders(document, &state());
    EXPECT_EQ(localIds(document["keyfobs"]["ux3s"]), (std::vector<int>{2, 7}));
    EXPECT_EQ(document["keyfobs"]["ux3s"][0]["user"]["userId"], 5);
    EXPECT_EQ(document["keyfobs"]["ux3s"][0]["scenario"]["scenarioId"], 1);
    ASSERT_EQ(localIds(document["sirens"]["wyls"]), (std::vector<int>{1}));
    EXPECT_EQ(document["sirens"]["wyls"][0]["siren"],
              json::parse(R"({"enableSound": false, "enableFlashLightsStrobes": false,
                              "wylSound": {"enablePerimeterSound": false, "perimeterSound": 0,
                                           "securitySound": 0, "entryExitBeeps": 0, "chime": 0}})"));
    // Qub+ leaves the member out altogether, whereas Xel writes "ves" even when it is empty.
    EXPECT_FALSE(document["sirens"].contains("ves")); // Qub+
    ASSERT_EQ(document["tagReaders"]["lq5s"].size(), 2u);
    // lowerRight is not copied as stored: 4 is written as 2, and 3 as 1 in the next block. The
    // lowerLeft value 2 stays 2.
    EXPECT_EQ(document["tagReaders"]["lq5s"][0]["lq5"]["lowerRight"], 2);
    EXPECT_EQ(document["tagReaders"]["lq5s"][1]["lq5"]["lowerRight"], 1);
    EXPECT_EQ(document["tagReaders"]["lq5s"][1]["lq5"]["lowerLeft"], 2);

    // Xel: the voice extenders flattened under "sound", built from their row.
    json xel;
    xel_.to_json_sirens(xel, &state());
    ASSERT_EQ(xel["sirens"]["ves"].size(), 1u);
    const json &ve = xel["sirens"]["ves"][0];
    EXPECT_EQ(ve["device"]["id"], 3);
    EXPECT_EQ(ve["sound"]["chime"], 3);
    // The case sets just the 60; 10080 comes from the builder. The member is called
    // newDeviceCommon here, but newDevicesCommon in the detector and Jy5 blocks.
    EXPECT_EQ(ve["newDeviceCommon"], json::parse(R"({"periodicSupervisory": 60, "periodicBitExecution": 10080})"));
    EXPECT_EQ(ve["ve"]["voiceCallSoundLevel"], 2);

    json none;
    // Replaces the whole record, so none of the rows above is left for the empty case.
    ConfigJsonTest::state() = shared_memory_s{};
    xel_.to_json_keyFobs(none, &state());
    xel_.to_json_sirens(none, &state());
    xel_.to_json_tagReaders(none, &state());
    EXPECT_EQ(none, json::parse(R"({"keyfobs": {"ux3s": []}, "sirens": {"wyls": [], "ves": []},
                                    "tagReaders": {"lq5s": []}})"));
}

TEST_F(ConfigJsonTest, UserInterfacesAreSortedByKind)
{
    // One field, pinCodeColor, serves two purposes: the PIN for type 1 and the colour for key fobs
    // and tags.
    struct Row {
        uint8_t id, type;
        uint64_t serial;
        uint32_t pinCodeColor;
        uint8_t ktz;
    } rows[] = {
        {1, 1, 0, 7, 0},          // master
        {2, 1, 0, 12345, 0},      // PIN: lowest four digits
        {3, 1, UINT64_MAX, 1, 0}, // never written
        {4, 2, 0x55, 0, 0},       // key fob, default colour
        {5, 2, 0, 5, 0},          // key fob without serial: left out
        {6, 3, 0xABCDEF12, 5, 0}, // plain tag
        {7, 3, 0x1234, 0, 1},     // KTZ tag with a Plimsot key
        {8, 3, 0x5678, 0, 1},     // KTZ tag without one
        {9, 4, 0x99, 0, 0},       // type 4: left out
        {32, 1, 0, 42, 0},        // guard
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        // The index is not the id: the guard, id 32, lies at index 10. The builder has to find
        // master and guard by the id field.
        userinterfaces_tbl_t &r = state().userInterfaces[i + 1];
        r.userInterfaces_id = rows[i].id;
        r.userInterfaces_type = rows[i].type;
        r.userInterfaces_serialNumber = rows[i].serial;
        r.userInterfaces_pinCodeColor = rows[i].pinCodeColor;
        r.userInterfaces_tag_is_KTZ = rows[i].ktz;
        r.userInterfaces_tag_revision = 1;
        r.userInterfaces_active = 1;
    }
    // The Plimsot key slots are read from the shared area of this board.
    paneltest::makeFixtureDatabase(board_);
    // The database and the shared area must exist before a key is added. The rows above stay in
    // the hand-made record; just the key goes to the board, under the serial number of tag 7 as 16
    // hex digits.
    ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
    ASSERT_EQ(vtldb_addPlimsotKey("0000000000001234", "00112233445566778899AABBCCDDEEFF", 0), 0u);

    json document;
    qubp_.to_json_userInterfaces(document, &state());
    const json &ui = document["userInterfaces"];
    EXPECT_EQ(ui["master"]["code"]["pinCode"], "0007");
    EXPECT_EQ(ui["guard"]["code"]["pinCode"], "0042");
    ASSERT_EQ(ui["codes"].size(), 1u);
    // The PIN keeps its lowest four digits, 12345 giving "2345", and is padded at the front, 7
    // giving "0007". Master and guard are not repeated in this list.
    EXPECT_EQ(ui["codes"][0], json::parse(R"({"id": 2, "type": 1, "label": "", "securityLevel": 0,
                                             "attendance": false, "active": true, "code": {"pinCode": "2345"}})"));
    ASSERT_EQ(ui["keyfobs"].size(), 1u);
    // A stored colour of 0 is written as 98 for a key fob.
    EXPECT_EQ(ui["keyfobs"][0]["ux3"]["color"], 98);
    // Six entries are written even though the case sets no lock.
    EXPECT_EQ(ui["keyfobs"][0]["linkedLocks"].size(), 6u);
    ASSERT_EQ(ui["tags"].size(), 3u);
    EXPECT_EQ(ui["tags"][0]["tag"], json::parse(R"({"serialNumber": "00000000ABCDEF12", "color": 5,
                                                   "kTZTag": 0, "revision": 1})"));
    // kTZTag has three values: 0 for a plain tag, 1 for a KTZ tag with a key, 2 for one without.
    EXPECT_EQ(ui["tags"][1]["tag"]["kTZTag"], 1);
    // The row stores revision 1, but the tag with a key is written as 2, while the plain tag keeps
    // its 1.
    EXPECT_EQ(ui["tags"][1]["tag"]["revision"], 2);
    EXPECT_EQ(ui["tags"][2]["tag"]["kTZTag"], 2);
    EXPECT_TRUE(log_.noneContains("00112233445566778899AABBCCDDEEFF"));

    json empty;
    ConfigJsonTest::state() = shared_memory_s{};
    qubp_.to_json_userInterfaces(empty, &state());
    // An absent master or guard is null, while a list without entries is an empty array.
    EXPECT_EQ(empty["userInterfaces"],
              json::parse(R"({"codes": [], "keyfobs": [], "tags": [], "master": null, "guard": null})"));
}

TEST_F(ConfigJsonTest, RfInputsAndOutputsNeedARealSerialNumber)
{
    // For inputs the serial number decides, not the learned state: this free row with serial 1 is
    // listed, and the learned row 2 with serial 0 is not.
    device(RFINPUTS_GLOBAL_ID_OFFSET + 1, RF_API_DEV_TYPE_CVO, 1, LEARNED_STATE_FREE, 1); // listed anyway
    device(RFINPUTS_GLOBAL_ID_OFFSET + 2, RF_API_DEV_TYPE_CVO, 2, 1, 0);                  // no serial
    // A row of type RF_INPUT ends up in "cvos" as well, as id 3.
    device(RFINPUTS_GLOBAL_ID_OFFSET + 3, RF_API_DEV_TYPE_RF_INPUT, 3, 1, 0x33);
    device(RFINPUTS_GLOBAL_ID_OFFSET + 4, RF_API_DEV_TYPE_JY2, 4, 1, 0x44);
    device(RFINPUTS_GLOBAL_ID_OFFSET + 5, 138, 5, 1, 0x55); // second-generation Jy2
    device(RFINPUTS_GLOBAL_ID_OFFSET + 6, RF_API_DEV_TYPE_JY5, 6, 1, 0x66);
    state().rfInputs[4].rfinputs_jy2_safetysnooze = 9;
    // Jy5 has no field of its own for this: its hushTime is read from the jy2 field, and its
    // periodicSupervisory from the common info interval.
    state().rfInputs[6].rfinputs_jy2_safetysnooze = 9;
    state().rfInputs[6].rfInputs_common_infointerval = 240;
    state().rfInputs[3].rfInputs_input_ledEnabled = 1;
    device(RFOUTPUTS_GLOBAL_ID_OFFSET + 1, RF_API_DEV_TYPE_DANALOCK, 1, LEARNED_STATE_STUB, 0x71);
    // Outputs do check the state: this free row is left out in spite of its serial number, while
    // the stub before it is listed.
    device(RFOUTPUTS_GLOBAL_ID_OFFSET + 2, RF_API_DEV_TYPE_DANALOCK, 2, LEARNED_STATE_FREE, 0x72);
    // A serial number with all bits set counts as none, just as 0 does for the inputs.
    device(RFOUTPUTS_GLOBAL_ID_OFFSET + 3, RF_API_DEV_TYPE_DANALOCK, 3, 1, 0xFFFFFFFF);
    device(RFOUTPUTS_GLOBAL_ID_OFFSET + 4, RF_API_DEV_TYPE_RF_OUTPUT, 4, 1, 0x74);
    rfoutputs_tbl_t &lock = state().rfOutputs[1];
    lock.rfOutputs_dlck_holdBackLatch = 1;
    lock.rfOutputs_dlck_doorStatusForCalibration = 2;
    std::memset(lock.rfOutputs_dlck_cylinderInfo, 'C', sizeof lock.rfOutputs_dlck_cylinderInfo - 1);

    json document;
    qubp_.to_json_rfInputs(document, &state());
    qubp_.to_json_rfOutputs(document, &state());
    const json &inputs = document["rfInputs"];
    EXPECT_EQ(localIds(inputs["cvos"]), (std::vector<int>{1, 3}));
    EXPECT_EQ(inputs["cvos"][1]["cvo"]["ledEnabled"], true);
    EXPECT_EQ(localIds(inputs["jy2s"]), (std::vector<int>{4}));
    EXPECT_EQ(inputs["jy2s"][0]["jy2"]["safetySnooze"], 9);
    ASSERT_EQ(localIds(inputs["jy5s"]), (std::vector<int>{6}));
    EXPECT_EQ(inputs["jy5s"][0]["jy5"]["hushTime"], 9);
    EXPECT_EQ(inputs["jy5s"][0]["newDevicesCommon"]["periodicSupervisory"], 240);
    ASSERT_EQ(localIds(document["rfOutputs"]["danalocks"]), (std::vector<int>{1}));
    const json &danaLock = document["rfOutputs"]["danalocks"][0]["danaLock"];
    EXPECT_EQ(danaLock["holdBackLatch"], 1);
    EXPECT_EQ(danaLock["doorStatusForCalibration"], 2);
    EXPECT_EQ(danaLock["extraInfo"]["cylinderInfo"], std::string(62, 'C'));
    // Guards against added or lost members; extraInfo counts as one of the 14.
    EXPECT_EQ(danaLock.size(), 14u);
}

} // namespace
