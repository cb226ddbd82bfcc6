// The cc1352 table module: loading a radio chip's record, the version kept in
// the shared area only, and the print.
#include "db_Cc1352.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using storetest::DeviceStoreTest;

class Cc1352 : public DeviceStoreTest {
  protected:
    cc1352_tbl_t &chip(int id) { return shm->cc1352[id]; }
};

TEST_F(Cc1352, LoadClearsTheWholeRecordAndFillsItFromTheRow)
{
    exec("INSERT INTO cc1352 VALUES (1, 'FSK_50K_LONG', 5, -40000)");
    std::memset(&chip(1), 0xA5, sizeof(cc1352_tbl_t)); // run-time fields and version included
    std::memset(&chip(2), 0x5A, sizeof(cc1352_tbl_t));
    const cc1352_tbl_t neighbour = chip(2);

    ASSERT_EQ(vtldb_getCc1352(shm, 1), 0u);
    cc1352_tbl_t expected{};
    expected.cc1352_id = 1;
    std::strcpy(expected.cc1352_rfProtocol, "FSK_50"); // 6 characters
    expected.cc1352_defaultDataBitRate = 5;
    expected.cc1352_frequencyOffset = -40000;
    EXPECT_EQ(std::memcmp(&chip(1), &expected, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(&chip(2), &neighbour, sizeof neighbour), 0);

    // No row: nothing changes; a row past the three chips is refused.
    chip(0).appVersionMajor = 3;
    EXPECT_EQ(vtldb_getCc1352(shm, 0), 0u);
    EXPECT_EQ(chip(0).appVersionMajor, 3);
    exec("INSERT INTO cc1352 VALUES (3, 'X', 1, 1)");
    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_getCc1352(shm, 3), 19u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_EQ(vtldb_getCc1352(nullptr, 1), 2u);
}

TEST_F(Cc1352, VersionIsKeptInTheAreaUntilTheNextLoadOfTheChip)
{
    exec("INSERT INTO cc1352 VALUES (0, 'OOK', 1, 0)");
    ASSERT_EQ(vtldb_cc1352_update_verison(0, 4, 12, 250), 0u);
    ASSERT_EQ(vtldb_cc1352_update_verison(2, 1, 2, 3), 0u);
    EXPECT_EQ(chip(0).appVersionMajor, 4);
    EXPECT_EQ(chip(0).appVersionMinor, 12);
    EXPECT_EQ(chip(0).appVersionBuild, 250);
    EXPECT_EQ(chip(2).appVersionBuild, 3);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM cc1352"), 1);

    ASSERT_EQ(vtldb_getCc1352(shm, 0), 0u); // chip 0 has a row: its version is cleared
    ASSERT_EQ(vtldb_getCc1352(shm, 2), 0u); // chip 2 has none: kept
    EXPECT_EQ(chip(0).appVersionMajor, 0);
    EXPECT_EQ(chip(0).appVersionBuild, 0);
    EXPECT_EQ(chip(2).appVersionBuild, 3);

    const shared_memory_s before = *shm;
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_cc1352_update_verison(3, 9, 9, 9), 4u);
    EXPECT_EQ(vtldb_cc1352_update_verison(255, 9, 9, 9), 4u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_TRUE(capture.contains("3"));
    EXPECT_EQ(capture.count("", vtllog::Capture::kAnyKind), 2u);
}

TEST_F(Cc1352, UnknownColumnGives19WithoutAPrintedLine)
{
    exec("INSERT INTO cc1352 VALUES (2, 'GFSK', 3, 12)");
    exec("ALTER TABLE cc1352 ADD COLUMN future INTEGER");
    testing::internal::CaptureStdout();
    const uint32_t result = vtldb_getCc1352(shm, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 19u);
    EXPECT_STREQ(chip(2).cc1352_rfProtocol, "GFSK");
    EXPECT_EQ(chip(2).cc1352_frequencyOffset, 12);
    EXPECT_NE(out.find("[DB_CC]:cc1352_tbl_parser_cb Callback: argc = 5\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("problematic index"), std::string::npos) << out;
}

TEST_F(Cc1352, PrintShowsIdProtocolBitRateAndOffset)
{
    exec("INSERT INTO cc1352 VALUES (1, 'OOK', 2, -1500)");
    ASSERT_EQ(vtldb_getCc1352(shm, 1), 0u);
    vtllog::Capture capture;
    vtldb_cc1352Tbl_print(shm, 1, nullptr);
    EXPECT_TRUE(capture.contains("=== >>> cc1352_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains(" cc1352_id = 1"));
    EXPECT_TRUE(capture.contains(" cc1352_rfProtocol = OOK"));
    EXPECT_TRUE(capture.contains(" cc1352_defaultDataBitRate = 2"));
    EXPECT_TRUE(capture.contains(" cc1352_frequencyOffset = -1500"));
}

} // namespace
