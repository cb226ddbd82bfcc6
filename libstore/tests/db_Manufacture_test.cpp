// The panel's identity and radio settings: shared fields, panel_config and
// the production file under a test board's root.
#include "Manifest.h"
#include "db_Manufacture.h"
#include "device_store_fixture.h"
#include "kitcore.h"
#include "productionFile.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using storetest::DeviceStoreTest;

// Tests here may switch the product codename, so the fixture adds the matching clean-up to the
// store fixture, plus a reader for the raw text of the production file under the board's root.
class Manufacture : public DeviceStoreTest {
  protected:
    // The codename is put back before the base class takes its own state down; otherwise a HAX or
    // XEL choice could carry over into the next test of the same process.
    void TearDown() override
    {
        kitcore_testResetProductCodename();
        DeviceStoreTest::TearDown();
    }
    std::string productionFile() const { return paneltest::readFile(board.path(PRODUCTION_FILE_PATH)); }
};

TEST_F(Manufacture, SerialNumbersAndProductionDataReachTheRecordAndTheRow)
{
    // The text is read as hexadecimal: the shared field gets a number, while the row keeps the
    // eight characters as text.
    EXPECT_EQ(vtldb_updateCPSerialNumber("1A2B3C4D"), 0u);
    EXPECT_EQ(shm->panelParameters.panel_config_serialNumber, 0x1A2B3C4Du);
    EXPECT_EQ(queryText("SELECT panel_config_serialNumber FROM panel_config"), "1A2B3C4D");
    EXPECT_EQ(vtldb_updateVirtualSerialNumber("0000beef"), 0u);
    EXPECT_EQ(shm->panelParameters.virtualSerialNumber, 0xBEEFu);
    // Seven digits, nine digits and eight characters with a G are refused with 4, and null with 2.
    // The number set above must survive all four calls.
    for (const char *bad : {"1A2B3C4", "1A2B3C4DE", "1A2B3C4G"}) {
        EXPECT_EQ(vtldb_updateCPSerialNumber(bad), 4u) << bad;
    }
    EXPECT_EQ(vtldb_updateCPSerialNumber(nullptr), 2u);
    EXPECT_EQ(shm->panelParameters.panel_config_serialNumber, 0x1A2B3C4Du);

    // week 05, year 21, line 07, hardware 40, plastic 02
    EXPECT_EQ(vtldb_updateNxpManufactureParams("CAFE0001052107400"
                                               "2"),
              0u);
    // A reference into the shared area, so the checks after the JSON import below see the new
    // values without reading it again.
    const panelParameters_s &p = shm->panelParameters;
    EXPECT_EQ(p.panel_config_serialNumber, 0xCAFE0001u);
    EXPECT_EQ(p.panel_config_manufacturerWeek, 0x05);
    EXPECT_EQ(p.panel_config_manufacturerYear, 0x21);
    EXPECT_EQ(p.panel_config_manufacturerNumber, 0x07);
    EXPECT_EQ(p.panel_config_hardwareVersion, 0x40);
    EXPECT_EQ(p.panel_config_plasticVersion, 0x02);
    // One query checks two columns: 256 * 0x40 + 0x02 = 0x4002. The pairs are hexadecimal too, so
    // year "21" is stored as 0x21, which is 33.
    EXPECT_EQ(queryInt("SELECT panel_config_plasticVersion + 256 * panel_config_hardwareVersion FROM panel_config"),
              0x4002);
    // Nineteen characters, one more than the eight serial digits and five pairs accepted above.
    EXPECT_EQ(vtldb_updateNxpManufactureParams("CAFE00010521074002X"), 4u);

    board.writeFile(PRODUCTION_FILE_PATH, R"({"productionLine": "08", "hardwareRevisionHex": "61",
        "productionYear": "22", "productionWeek": "0A"})");
    EXPECT_EQ(vtldb_updateManufactureParamsFromJson(), 0u);
    EXPECT_EQ(p.panel_config_manufacturerNumber, 0x08);
    EXPECT_EQ(p.panel_config_hardwareVersion, 0x61);
    EXPECT_EQ(queryInt("SELECT panel_config_manufacturerWeek FROM panel_config"), 0x0A);
    EXPECT_EQ(p.panel_config_plasticVersion, 0x02); // not in the file

    EXPECT_EQ(vtldb_updateQubPlusHwRevision(3), 0u);
    EXPECT_EQ(p.qubPlusHwRevision, 3);
}

TEST_F(Manufacture, RadioValuesAreCheckedPerEditionAndSavedInTheProductionFile)
{
    // The serial number is there to show, at the end of the test, that rewriting radio values
    // keeps the file's other entries.
    board.writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D"})");
    kitcore_testSetProductCodename(PRODUCT_CODENAME_XEL);
    EXPECT_EQ(vtlProdFile_updatePanelFrequency(1, 868000000, 0, 1), 0u);
    EXPECT_EQ(shm->cc1352[1].peripheralsFrequency, 868000000u);
    uint32_t stored = 0;
    ASSERT_EQ(getValueFromProductionFile("peripheralsFrequency", &stored), 1);
    EXPECT_EQ(stored, 868000000u);
    EXPECT_EQ(vtlProdFile_updatePanelFrequency(1, 950000000, 0, 1), 4u);
    EXPECT_EQ(shm->cc1352[1].peripheralsFrequency, 868000000u);

    // The accepted range depends on the edition: 950000000 was refused with 4 under XEL and passes
    // here with channel 0x1A, which the file keeps as the lower-case hexadecimal text "1a".
    kitcore_testSetProductCodename(PRODUCT_CODENAME_HAX);
    EXPECT_EQ(vtlProdFile_updatePanelFrequency(0, 950000000, 0x1A, 1), 0u);
    char channel[PRODUCTION_FILE_MAX_TEXT + 1] = "";
    ASSERT_EQ(getValueFromProductionFile("peripheralsChannel", channel), 1);
    EXPECT_STREQ(channel, "1a");
    EXPECT_EQ(vtlProdFile_updatePanelFrequency(0, 868000000, 0x1B, 0), 4u);
    EXPECT_EQ(vtlProdFile_updatePanelFrequency(3, 868000000, 0x1A, 0), 4u);

    EXPECT_EQ(vtlProdFile_updatePanelFrequencyOffset(2, 100000, 1), 0u);
    EXPECT_EQ(shm->cc1352[2].cc1352_frequencyOffset, 100000);
    // The limit of 100000 is inclusive. Index 2 is accepted and index 3 refused, as in the
    // frequency setter.
    EXPECT_EQ(vtlProdFile_updatePanelFrequencyOffset(2, 100001, 1), 4u);
    EXPECT_EQ(vtlProdFile_updatePanelFrequencyOffset(3, 0, 1), 4u);
    EXPECT_NE(productionFile().find("\"peripheralsFrequencyOffset\": 100000"), std::string::npos);
    EXPECT_NE(productionFile().find("\"serialNumber\": \"1A2B3C4D\""), std::string::npos);

    // A file that cannot be written keeps the shared value and answers 1.
    ASSERT_EQ(unlink(board.path(PRODUCTION_FILE_PATH).c_str()), 0);
    // A result of 1 differs from 4: the value was valid and is already in the shared area, so a
    // caller cannot take a nonzero answer to mean that nothing changed.
    EXPECT_EQ(vtlProdFile_updatePanelFrequencyOffset(0, -5000, 1), 1u);
    EXPECT_EQ(shm->cc1352[0].cc1352_frequencyOffset, -5000);
}

TEST_F(Manufacture, ThePanelsManufacturerCodeIsMadeOfItsProductionDataAndVersion)
{
    board.writeFile(MANIFEST_UPGRADE_PATH, R"({"PackageVersion": "1.0.0.233.0.0", "ReleaseDateTime": "x"})");
    kitcore_testSetProductCodename(PRODUCT_CODENAME_XEL);
    panelParameters_s &p = shm->panelParameters;
    p.panel_config_manufacturerNumber = 7;
    p.panel_config_hardwareVersion = 0x40;
    p.panel_config_manufacturerYear = 0x21;
    p.panel_config_manufacturerWeek = 0x05;
    // A marker just behind the six characters the call fills. It shows that no terminator is
    // written, which is why the string below is built with an explicit length of 7.
    shm->Devices[0].constData.CD_manufacturer[6] = 'T';
    vtldb_updateIridiumManufactureParams();
    EXPECT_EQ(std::string(shm->Devices[0].constData.CD_manufacturer, 7), "033438T"); // the seventh byte untouched
}

} // namespace
