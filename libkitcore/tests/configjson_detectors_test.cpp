/*
 * Fills a zeroed shared record by hand and compares the detector JSON that the Qub+ and Xel
 * builders make from it. The first test goes through the section builder, which picks rows from
 * the device table and sorts them into one array per model. The others call the builders of single
 * models, which take two ids: the global id selects the device row, and the local id selects the
 * detector record. Each test starts from its own fresh record, so a member that a case does not
 * set reads as zero, false or an empty text.
 */
#include "configjson_fixture.h"
#include "rf_api_vtl.h"

namespace {

using nlohmann::json;

TEST_F(ConfigJsonTest, DetectorsAreListedByModelInGlobalIdOrder)
{
    // Trux at global ids 5, 2, 9; a stub listed, a free row not; a Z9 and a
    // magnet of another model in no array; the last detector row is read.
    device(5, RF_API_DEV_TYPE_TRUX, 4);
    // The rows are filled in the order 5, 2, 9, while the expected ids 1, 4, 8 are the local ids
    // read by rising global id.
    device(2, RF_API_DEV_TYPE_TRUX, 1);
    device(9, RF_API_DEV_TYPE_TRUX, 8, LEARNED_STATE_STUB);
    device(11, RF_API_DEV_TYPE_TRUX, 10, LEARNED_STATE_FREE);
    device(12, RF_API_DEV_TYPE_Z9, 11);
    device(13, 2, 12);
    device(129, RF_API_DEV_TYPE_FOG, 128, LEARNED_STATE_CANDIDATE);
    // Were the scan to run one row past 129, this row would add a second entry to "fogs".
    device(130, RF_API_DEV_TYPE_FOG, 0); // the first key fob row
    json document;
    qubp_.to_json_rfDetectors(document, &state());
    const json &section = document["rfDetectors"];
    // Six arrays for Qub+: truxs, fogs and the four empty ones checked below. The Z9 row adds no
    // array of its own.
    ASSERT_EQ(section.size(), 6u) << section.dump();
    std::vector<int> truxIds;
    for (const json &block : section["truxs"]) {
        truxIds.push_back(block["device"]["id"]);
    }
    EXPECT_EQ(truxIds, (std::vector<int>{1, 4, 8}));
    ASSERT_EQ(section["fogs"].size(), 1u);
    EXPECT_EQ(section["fogs"][0]["device"]["id"], 128);
    for (const char *empty : {"qmveps", "qmves", "qmvs", "zurks"}) {
        // A model without devices still gets an array, so neither null nor a missing member
        // passes.
        EXPECT_EQ(section[empty], json::array()) << empty;
    }
    EXPECT_TRUE(log_.contains("In to_json_rfDetectors"));
    EXPECT_TRUE(log_.contains("Out to_json_rfDetectors"));

    json xel;
    xel_.to_json_rfDetectors(xel, &state());
    // Xel has an "intvs" array, which is not among the six of Qub+.
    EXPECT_EQ(xel["rfDetectors"]["intvs"], json::array());
    EXPECT_EQ(xel["rfDetectors"]["truxs"].size(), 3u);
}

TEST_F(ConfigJsonTest, DeviceObjectCarriesIdentityAndConstantData)
{
    // The serial number is written as eight upper-case hex digits with leading zeros: 0x1A2B
    // becomes "00001A2B".
    struct Case {
        uint32_t serial;
        const char *manufacturer;
        const char *serialText;
        const char *manufacturerText;
    } cases[] = {
        {0x1A2B, "VTL", "00001A2B", "VTL"},
        {0xFFFFFFFF, "ABCDEF", "FFFFFFFF", "ABCDEF"},
    };
    for (const Case &c : cases) {
        Devices_s &row = device(40, RF_API_DEV_TYPE_QMVE, 39, 1, c.serial);
        // Both passes reuse row 40. setText clears the whole field first, so nothing of the
        // previous manufacturer remains.
        setText(row.constData.CD_manufacturer, c.manufacturer);
        row.constData.CD_manufacturerNumber = 1;
        row.constData.CD_manufacturerYear = 24;
        row.constData.CD_manufacturerWeek = 7;
        row.constData.CD_softwareVersion = 3;
        row.constData.CD_softwareSubVersion = 2;
        row.constData.CD_hardwareVersion = 9;
        json block;
        qubp_.to_json_rfCommon(block, &state(), 40);
        // The whole object is compared, so an extra member fails too. The id is the local 39, not
        // the global 40.
        EXPECT_EQ(block, json::parse(std::string(R"({"device": {"id": 39, "serialNumber": ")") + c.serialText +
                                     R"(", "deviceType": 60, "manufacturer": ")" + c.manufacturerText +
                                     R"(", "manufacturerNumber": 1, "manufacturerYear": 24, "manufacturerWeek": 7,
                          "softwareVersion": 3, "softwareSubVersion": 2, "hardwareVersion": 9}})"));
    }
}

TEST_F(ConfigJsonTest, ModelBlocksHoldTheirMembers)
{
    // All-zero records: the members each model writes, with nothing else.
    device(3, RF_API_DEV_TYPE_TRUX, 2);
    json trux;
    qubp_.to_json_rfTrux(trux, &state(), 3, 2);
    EXPECT_EQ(trux["trux"], json::parse(R"({"shockAttenuation": 0, "externalMagnet": false,
                                            "mirelCabinetMagnet": false})"));
    // Checks just the count: mode and scenario together hold nine members.
    EXPECT_EQ(trux["zoneMode"]["mode"].size() + trux["zoneMode"]["scenario"].size(), 9u);
    EXPECT_EQ(trux["magnetParams"]["zoneMode2"]["scenario"],
              json::parse(R"({"annex": false, "full": false, "scenario1": false, "scenario2": false})"));
    EXPECT_EQ(trux["common"], json::parse(R"({"zoneLabel": "", "firstPriorityCamera": 0,
                                              "secondPriorityCamera": 0})"));

    json zurk;
    // Row 3 is still a Trux. The method called decides the shape of the block, not the device type
    // in the row.
    qubp_.to_json_rfZurk(zurk, &state(), 3, 2);
    EXPECT_EQ(zurk["zoneMode"], json::parse(R"({"mode": {"bypass": false, "hours24DirectEntryexitWalkThrough": 0},
                                                "scenario": {"perimetral": false}})"));
    json fog;
    qubp_.to_json_rfFog(fog, &state(), 3, 2);
    EXPECT_EQ(fog["zoneMode"], json::parse(R"({"mode": {"bypass": false}})"));

    json qmv;
    qubp_.to_json_rfQmv(qmv, &state(), 3, 2);
    std::vector<std::string> keys;
    // The JSON object iterates its keys in alphabetical order, so the list shows which members
    // exist, not the order they were written in.
    for (auto it = qmv.begin(); it != qmv.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"common", "device", "qmv", "zoneMode"}));

    // Values come from the detector record of the local id, flags as booleans.
    rfdetectors_tbl_t &d = state().detectors[5];
    // 2 rather than 1, so that a flag copied as a number would not pass for true.
    d.rfDetectors_qmve_ledEnabled = 2;
    d.rfDetectors_qmve_sensitivity = 3;
    d.rfDetectors_bvq_grossShock = 4;
    d.rfDetectors_bvq_surfaceType = 1;
    d.rfDetectors_newDevicesCommon_periodicBitExecution = -1;
    d.rfDetectors_periodicSupervisory = 90;
    d.zoneMode.mode_hours24DirectEntryexitWalkThrough = 3;
    d.zoneMode2.scenario_perimetral = 1;
    // The last byte stays zero and ends the text. The 62 letters expected below mean a field of 63
    // bytes.
    std::memset(d.rfDetectors_common_zoneLabel, 'L', sizeof d.rfDetectors_common_zoneLabel - 1);
    device(6, RF_API_DEV_TYPE_Z9, 5);
    json qmve;
    qubp_.to_json_rfQmve(qmve, &state(), 6, 5);
    EXPECT_EQ(qmve["qmve"], json::parse(R"({"sensitivity": 3, "isPetImmune": false, "ledEnabled": true})"));
    EXPECT_EQ(qmve["zoneMode"]["mode"]["hours24DirectEntryexitWalkThrough"], 3);
    EXPECT_EQ(qmve["common"]["zoneLabel"], std::string(62, 'L'));
    json z9;
    qubp_.to_json_rfZ9SD(z9, &state(), 6, 5);
    EXPECT_EQ(z9["device"]["deviceType"], RF_API_DEV_TYPE_Z9);
    // Z9 takes its members from the bvq fields: grossShock 4 becomes shockSensitivity, surfaceType
    // 1 becomes mountingSurface.
    EXPECT_EQ(z9["Z9"], json::parse(R"({"shockSensitivity": 4, "mountingSurface": 1})"));
    EXPECT_EQ(z9["newDevicesCommon"], json::parse(R"({"periodicBitExecution": -1, "periodicSupervisory": 90})"));
    // scenario_perimetral is 1 in the record, yet this block leaves the member out instead of
    // writing it.
    EXPECT_FALSE(z9["magnetParams"]["zoneMode2"]["scenario"].contains("perimetral"));
    json qmvep;
    qubp_.to_json_rfQmvep(qmvep, &state(), 6, 5);
    // False although the qmve flag of the same record is 2: the two models do not share that
    // field.
    EXPECT_EQ(qmvep["qmvep"], json::parse(R"({"ledEnabled": false})"));
    // The logged name has a lower-case q, unlike the method's own name.
    EXPECT_TRUE(log_.contains("Out to_json_rfqmvep"));
}

} // namespace
