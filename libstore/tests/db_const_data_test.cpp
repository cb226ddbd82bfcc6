// The constant-data table module: loading into the device row found by type
// and local id, the general and the generation-specific stores (payloads are
// outside input: short ones change nothing), delete and print, on a test
// board's database and shared area.
#include "db_const_data.h"
#include "db_const_data_payload.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using storetest::DeviceStoreTest;

// The type number selects the device family, and the family's offset plus the local id gives the
// row in Devices. In the cases below detectors start at 1, kDanalock at 164 and sirens at 197, so
// one local id means a different row for each of these families.
constexpr uint32_t kQmv = 38;   // detector
constexpr uint32_t kQmvep = 59; // detector that swaps its camera minor and build bytes
constexpr uint32_t kWyl = 41;   // siren
constexpr uint32_t kDanalock = 87;

class ConstData : public DeviceStoreTest {
  protected:
    Devices_s &device(uint32_t globalId) { return shm->Devices[globalId]; }

    // Starts with a space so it can follow a column list or COUNT(*) directly. Both conditions are
    // needed, since families share local ids.
    std::string where(int localId, uint32_t type)
    {
        return " FROM const_data WHERE CD_device_local_id = " + std::to_string(localId) +
               " AND CD_device_type = " + std::to_string(type);
    }
    int32_t rowInt(const std::string &column, int localId, uint32_t type)
    {
        return queryInt("SELECT " + column + where(localId, type));
    }
    std::string rowText(const std::string &column, int localId, uint32_t type)
    {
        return queryText("SELECT " + column + where(localId, type));
    }
    // The whole row as text, for "nothing changed" checks.
    std::string rowDump(int localId, uint32_t type)
    {
        // The two key columns are left out: column 2 is written here by name and the loop goes on
        // from 3, in the order of the module's own column list. In SQL a NULL joined with || makes
        // the whole result NULL, so each column gets its own COALESCE; an unset column then shows
        // as the word NULL instead of wiping out the dump.
        std::string sql = "SELECT COALESCE(CD_manufacturer, 'NULL')";
        for (uint32_t i = 3; i < CONST_DATA_COLUMNS; ++i) {
            sql += std::string(" || ',' || COALESCE(") + db_tables::const_data.columns[i].name + ", 'NULL')";
        }
        return queryText(sql + where(localId, type));
    }

    // The numbers go in as manufacturer number 3, year 24, week 17, hardware version 2, software
    // version 5, sub-version 9 and customer number 1. Hardware comes before software here, whereas
    // in the table the two software columns come first.
    uint32_t general(uint8_t localId, uint32_t type, const char *code = "1A2B3C")
    {
        return vtldb_fillGeneralConstData(localId, type, 3, 24, 17, 2, 5, 9, 1, code);
    }
};

TEST_F(ConstData, LoadFillsTheConstantDataOfTheDeviceRowFoundByType)
{
    // Without a column list the values follow the table's column order, keys first. The texts are
    // longer than their fields to show the cut. The numbers after the keys differ from one another
    // except 24, which is both year and reset reason, so a mixed-up pair of columns would show.
    // 200 would turn negative in a signed byte.
    exec("INSERT INTO const_data VALUES (5, 38, 'ABCDEFGHI', 1, 24, 10, 7, 8, 3, 4, 'APPX', 11, 12, 13, 'MDMX', 14, "
         "15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 200)");
    Devices_s &d = device(RFDETECTORS_GLOBAL_ID_OFFSET + 5);
    d.serialNumber = 0x1234;
    d.localId = 5;
    d.status._learned = LEARNED_STATE_LEARNED;
    Devices_s expected = d;

    testing::internal::CaptureStdout();
    ASSERT_EQ(vtldb_getConstData(shm, 5, kQmv), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // no progress lines

    const const_data_tbl_t &cd = d.constData;
    EXPECT_STREQ(cd.CD_manufacturer, "ABCDEF"); // cut to its field
    EXPECT_STREQ(cd.CD_applicationName, "APP");
    EXPECT_STREQ(cd.CD_modemApplicationName, "MDM");
    const std::vector<uint8_t> numbers = {
        cd.CD_manufacturerNumber, cd.CD_manufacturerYear,  cd.CD_manufacturerWeek,      cd.CD_softwareVersion,
        cd.CD_softwareSubVersion, cd.CD_hardwareVersion,   cd.CD_customerNumber,        cd.CD_buildVersion,
        cd.CD_subSubVersion,      cd.CD_memoryMapVersion,  cd.CD_modemHardwareVersion,  cd.CD_modemMajorVersion,
        cd.CD_modemMinorVersion,  cd.CD_modemBuildVersion, cd.CD_modemMemoryMapVersion, cd.CD_bootHardwareVersion,
        cd.CD_bootMajorVersion,   cd.CD_bootMinorVersion,  cd.CD_bootBuildVersion,      cd.CD_bootMemoryMapVersion,
        cd.CD_resetReason,        cd.CD_cameraMajorVer,    cd.CD_cameraMinorVer,        cd.CD_cameraBuildVer,
        cd.CD_HWCapabilities};
    EXPECT_EQ(numbers, (std::vector<uint8_t>{1,  24, 10, 7,  8,  3,  4,  11, 12, 13, 14, 15, 16,
                                             17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 200}));
    // Nothing else of the row is touched: no clearing, no local id.
    std::memcpy(&expected.constData, &cd, sizeof cd);
    // The loaded block was first copied into the expected row, so this comparison is about the
    // bytes outside constData only.
    EXPECT_EQ(std::memcmp(&expected, &d, sizeof d), 0);

    // The same local id of another family is another device.
    exec("INSERT INTO const_data (CD_device_local_id, CD_device_type, CD_manufacturer) VALUES (5, 41, 'SIREN5')");
    ASSERT_EQ(vtldb_getConstData(shm, 5, kWyl), 0u);
    EXPECT_STREQ(device(SIRENS_GLOBAL_ID_OFFSET + 5).constData.CD_manufacturer, "SIREN5");
    EXPECT_STREQ(cd.CD_manufacturer, "ABCDEF");
}

TEST_F(ConstData, MissingRowLeavesTheDeviceRowAsItWas)
{
    std::strcpy(device(RFDETECTORS_GLOBAL_ID_OFFSET + 3).constData.CD_manufacturer, "KEPT01");
    const shared_memory_s before = *shm;
    // No matching row is not an error: the load returns 0 just as after a success, so the result
    // doesn't tell a caller whether anything was loaded.
    EXPECT_EQ(vtldb_getConstData(shm, 3, kQmv), 0u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_EQ(vtldb_getConstData(nullptr, 3, kQmv), 2u);
}

TEST_F(ConstData, UnknownColumnIsLoggedAndTheKnownOnesAreTaken)
{
    exec("INSERT INTO const_data (CD_device_local_id, CD_device_type, CD_manufacturer, CD_HWCapabilities) "
         "VALUES (2, 38, 'XYZ123', 9)");
    exec("ALTER TABLE const_data ADD COLUMN CD_future INTEGER DEFAULT 1");
    vtllog::Capture capture;
    // ADD COLUMN appends, so CD_future has index 30, after the known columns 0 to 29. The load
    // reports 19 though the known fields have been written; a row refused for its key gives the
    // same 19 with nothing written, so the code alone doesn't say which happened.
    EXPECT_EQ(vtldb_getConstData(shm, 2, kQmv), 19u);
    EXPECT_STREQ(device(RFDETECTORS_GLOBAL_ID_OFFSET + 2).constData.CD_manufacturer, "XYZ123");
    EXPECT_EQ(device(RFDETECTORS_GLOBAL_ID_OFFSET + 2).constData.CD_HWCapabilities, 9);
    EXPECT_TRUE(storetest::loggedAt(capture, 50000, "unknown param 30:"));
}

// A row whose pair names no device row of its own family is refused whole:
// a type of no family, or a local id past the family, would write into
// another device's row.
TEST_F(ConstData, RowWithoutItsOwnDeviceRowIsRefusedWithoutWriting)
{
    struct Case {
        int localId;
        uint32_t type;
    };
    // Type 200 belongs to no family; the others are one past the last local id of theirs. With
    // kDanalock, 164 + 33 = 197 is the row of siren local id 0, so an unchecked write would land
    // in another family.
    for (const Case &c : {Case{5, 200}, Case{9, kWyl}, Case{129, kQmv}, Case{33, kDanalock}}) {
        SCOPED_TRACE(std::to_string(c.localId) + "/" + std::to_string(c.type));
        exec("INSERT INTO const_data (CD_device_local_id, CD_device_type, CD_manufacturer) VALUES (" +
             std::to_string(c.localId) + ", " + std::to_string(c.type) + ", 'WRONG1')");
        const shared_memory_s before = *shm;
        EXPECT_EQ(vtldb_getConstData(shm, c.localId, c.type), 19u);
        EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    }
}

TEST_F(ConstData, GeneralStoreReplacesTheRowAndKeepsTheSpecificFieldsOfTheDeviceRow)
{
    const uint8_t payload[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 6, 7};
    // The order matters: the specific store updates an existing row, so the general one has to
    // create it first. Payload bytes 14 to 17, here 4 to 7, then go to the camera fields and the
    // capabilities.
    ASSERT_EQ(general(7, kQmv), 0u);
    ASSERT_EQ(vtldb_fillSpecificOVAR1PlusCd(7, kQmv, payload, sizeof payload), 0u);
    EXPECT_EQ(rowInt("CD_cameraMajorVer", 7, kQmv), 4);

    // The second general store is an INSERT OR REPLACE naming only the keys and eight general
    // columns. SQLite drops the old row, and the columns not named go back to their defaults,
    // while the device row has just its general fields overwritten. Table and device row therefore
    // differ until the next load.
    ASSERT_EQ(vtldb_fillGeneralConstData(7, kQmv, 4, 25, 18, 3, 6, 10, 2, "9Z8Y7X"), 0u);
    const const_data_tbl_t &cd = device(RFDETECTORS_GLOBAL_ID_OFFSET + 7).constData;
    EXPECT_STREQ(cd.CD_manufacturer, "9Z8Y7X");
    EXPECT_EQ(cd.CD_manufacturerNumber, 4);
    EXPECT_EQ(cd.CD_manufacturerYear, 25);
    EXPECT_EQ(cd.CD_manufacturerWeek, 18);
    EXPECT_EQ(cd.CD_hardwareVersion, 3);
    EXPECT_EQ(cd.CD_softwareVersion, 6);
    EXPECT_EQ(cd.CD_softwareSubVersion, 10);
    EXPECT_EQ(cd.CD_customerNumber, 2);
    EXPECT_EQ(cd.CD_cameraMajorVer, 4); // the device row keeps its specific fields

    EXPECT_EQ(rowDump(7, kQmv), "9Z8Y7X,4,25,18,6,10,3,2,,0,0,0,,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM const_data"), 1);

    // A reload gives the table's values back: the specific ones are empty.
    ASSERT_EQ(vtldb_getConstData(shm, 7, kQmv), 0u);
    EXPECT_STREQ(cd.CD_manufacturer, "9Z8Y7X");
    EXPECT_EQ(cd.CD_softwareSubVersion, 10);
    EXPECT_EQ(cd.CD_cameraMajorVer, 0);
}

TEST_F(ConstData, ManufacturerCodeTakesAtMostSixCharacters)
{
    const char unterminated[6] = {'Q', 'W', 'E', 'R', 'T', 'Y'};
    // The array has no terminator, so the store must stop after six characters by itself; a plain
    // string copy would run past its end.
    ASSERT_EQ(general(1, kWyl, unterminated), 0u);
    EXPECT_STREQ(device(SIRENS_GLOBAL_ID_OFFSET + 1).constData.CD_manufacturer, "QWERTY");
    ASSERT_EQ(general(2, kWyl, "ABCDEFGHIJ"), 0u);
    EXPECT_EQ(rowText("CD_manufacturer", 2, kWyl), "ABCDEF");

    const shared_memory_s before = *shm;
    EXPECT_EQ(general(3, kWyl, nullptr), 2u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM const_data WHERE CD_device_local_id = 3"), 0);
}

// Both ends of the families; every store checks the same way.
TEST_F(ConstData, StoresCheckTheDeviceRowAtBothEndsOfTheFamilies)
{
    struct Case {
        uint8_t localId;
        uint32_t type;
        int globalId; // of the accepted pair; the logged id otherwise
        bool accepted;
    };
    // The global id is family offset plus local id: 1 + 128 = 129 is the last detector and 130 is
    // refused, 197 + 8 = 205 is the last siren. Detector local id 0 is accepted as well. For type
    // 200 there is no offset to add, so the logged index is the local id 5 itself.
    const Case cases[] = {
        {0, kQmv, 1, true},         {128, kQmv, 129, true},      {129, kQmv, 130, false},
        {8, kWyl, 205, true},       {9, kWyl, 206, false},       {255, kWyl, 452, false},
        {32, kDanalock, 196, true}, {33, kDanalock, 197, false}, {5, 200, 5, false},
    };
    const uint8_t payload[32] = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.localId) + "/" + std::to_string(c.type));
        const shared_memory_s before = *shm;
        vtllog::Capture capture;
        // A braced list is evaluated from left to right, so the general store has made the row
        // before the three updates run on it.
        const std::vector<uint32_t> results = {
            general(c.localId, c.type), vtldb_fillSpecificOVAR1PlusCd(c.localId, c.type, payload, sizeof payload),
            vtldb_fillSpecificOVAR2Cd(c.localId, c.type, payload, sizeof payload),
            vtldb_fillSpecificOVAR2PlusCd(c.localId, c.type, payload, sizeof payload)};
        if (c.accepted) {
            EXPECT_EQ(results, std::vector<uint32_t>(4, 0u));
            EXPECT_STREQ(shm->Devices[c.globalId].constData.CD_manufacturer, "1A2B3C");
            EXPECT_EQ(rowText("CD_manufacturer", c.localId, c.type), "1A2B3C");
        } else {
            EXPECT_EQ(results, std::vector<uint32_t>(4, 45u));
            // One message per store, each with the computed global id: 197 + 255 = 452 shows that
            // the sum isn't cut to 8 bits.
            EXPECT_EQ(capture.count("Invalid index: " + std::to_string(c.globalId)), 4u);
            EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
            EXPECT_EQ(queryInt("SELECT COUNT(*)" + where(c.localId, c.type)), 0);
        }
    }
    EXPECT_EQ(vtldb_fillSpecificOVAR1Cd(), 0u);
}

// Payload bytes i hold the value 100 + i, so each field shows where it came from.
std::vector<uint8_t> numberedPayload(size_t length)
{
    // Starting at 100 keeps the values apart from zeroed fields. They stay distinct and fit a byte
    // up to a length of 156, where the last is 255; the longest payload here has 32 bytes and ends
    // at 131.
    std::vector<uint8_t> payload(length);
    for (size_t i = 0; i < length; ++i) {
        payload[i] = static_cast<uint8_t>(100 + i);
    }
    return payload;
}

TEST_F(ConstData, SpecificStoresTakeTheirBytesIntoDeviceRowAndTableRow)
{
    using Fill = uint32_t (*)(uint8_t, uint32_t, const uint8_t *, uint32_t);
    struct Case {
        const char *name;
        Fill fill;
        uint32_t type;
        size_t length;
        std::vector<std::pair<std::string, int>> numbers; // column, payload byte
        std::vector<std::pair<std::string, std::string>> texts;
    };
    const std::vector<std::pair<std::string, int>> camera = {
        {"CD_cameraMajorVer", 14}, {"CD_cameraMinorVer", 15}, {"CD_cameraBuildVer", 16}, {"CD_HWCapabilities", 17}};
    // The camera swap depends on type and store together: for kQmvep the Ovar1+ store takes the
    // minor version from byte 16 and the build from byte 15, while the Ovar2+ store reads the same
    // type in plain order, 15 then 16. The reset reason also moves, from byte 31 in Ovar2 to byte
    // 13 in Ovar2+.
    const Case cases[] = {
        {"Ovar1+", vtldb_fillSpecificOVAR1PlusCd, kQmv, 18, camera, {}},
        {"Ovar1+ Qmvep",
         vtldb_fillSpecificOVAR1PlusCd,
         kQmvep,
         18,
         {{"CD_cameraMajorVer", 14}, {"CD_cameraMinorVer", 16}, {"CD_cameraBuildVer", 15}, {"CD_HWCapabilities", 17}},
         {}},
        {"Ovar2",
         vtldb_fillSpecificOVAR2Cd,
         kQmv,
         32,
         {{"CD_buildVersion", 16},
          {"CD_memoryMapVersion", 17},
          {"CD_modemHardwareVersion", 21},
          {"CD_modemMajorVersion", 22},
          {"CD_modemMinorVersion", 23},
          {"CD_modemBuildVersion", 24},
          {"CD_modemMemoryMapVersion", 25},
          {"CD_bootHardwareVersion", 26},
          {"CD_bootMajorVersion", 27},
          {"CD_bootMinorVersion", 28},
          {"CD_bootBuildVersion", 29},
          {"CD_bootMemoryMapVersion", 30},
          {"CD_resetReason", 31}},
         {{"CD_applicationName", "APP"}, {"CD_modemApplicationName", "MDM"}}},
        {"Ovar2+",
         vtldb_fillSpecificOVAR2PlusCd,
         kQmvep,
         18,
         {{"CD_subSubVersion", 12},
          {"CD_resetReason", 13},
          {"CD_cameraMajorVer", 14},
          {"CD_cameraMinorVer", 15},
          {"CD_cameraBuildVer", 16},
          {"CD_HWCapabilities", 17}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM const_data");
        // The cases share local id 4, so table and shared area are both emptied; otherwise a field
        // left by the case before could pass for one this store wrote.
        std::memset(shm, 0, sizeof *shm);
        ASSERT_EQ(general(4, c.type), 0u);
        std::vector<uint8_t> payload = numberedPayload(c.length);
        if (c.length == 32) { // Ovar2: the two names
            std::memcpy(payload.data() + 10, "APP", 3);
            std::memcpy(payload.data() + 18, "MDM", 3);
        }
        ASSERT_EQ(c.fill(4, c.type, payload.data(), static_cast<uint32_t>(payload.size())), 0u);

        Devices_s &d = device(RFDETECTORS_GLOBAL_ID_OFFSET + 4);
        for (const auto &[column, byte] : c.numbers) {
            EXPECT_EQ(rowInt(column, 4, c.type), payload[byte]) << column;
        }
        for (const auto &[column, text] : c.texts) {
            EXPECT_EQ(rowText(column, 4, c.type), text) << column;
        }
        // Every store changes only its own fields of the device row; a reload
        // from the table gives the same block back.
        const const_data_tbl_t stored = d.constData;
        EXPECT_STREQ(stored.CD_manufacturer, "1A2B3C");
        EXPECT_EQ(stored.CD_softwareSubVersion, 9);
        // Cleared first so that the comparison can't succeed on values still in place. memcmp
        // covers the whole block, so the bytes after the text terminators have to match too.
        std::memset(&d.constData, 0, sizeof d.constData);
        ASSERT_EQ(vtldb_getConstData(shm, 4, c.type), 0u);
        EXPECT_EQ(std::memcmp(&d.constData, &stored, sizeof stored), 0);
        EXPECT_EQ(rowDump(4, c.type).find("NULL"), std::string::npos);
    }
}

// The payload is outside input: a short (or missing) one is refused with
// nothing read past it and nothing changed.
TEST_F(ConstData, ShortPayloadIsRefusedAndChangesNothing)
{
    using Fill = uint32_t (*)(uint8_t, uint32_t, const uint8_t *, uint32_t);
    struct Case {
        const char *name;
        Fill fill;
        uint32_t needed;
    };
    const Case cases[] = {{"Ovar1+", vtldb_fillSpecificOVAR1PlusCd, 18},
                          {"Ovar2", vtldb_fillSpecificOVAR2Cd, 32},
                          {"Ovar2+", vtldb_fillSpecificOVAR2PlusCd, 18}};
    // A row has to exist, or an UPDATE that slipped through would match nothing and leave no trace
    // to compare.
    ASSERT_EQ(general(6, kQmvep), 0u);
    const std::string rowBefore = rowDump(6, kQmvep);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t length : {0u, 1u, c.needed - 1}) {
            // An exact-size heap copy: ASan reports any read past the payload.
            std::vector<uint8_t> bytes = numberedPayload(c.needed);
            // Length 0 still gets a real pointer, so the call meets the length check, which gives
            // 3, rather than the null check, which gives 2.
            uint8_t *payload = new uint8_t[length > 0 ? length : 1];
            std::memcpy(payload, bytes.data(), length);
            const shared_memory_s before = *shm;
            vtllog::Capture capture;
            EXPECT_EQ(c.fill(6, kQmvep, payload, length), 3u) << length;
            delete[] payload;
            EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0) << length;
            EXPECT_EQ(rowDump(6, kQmvep), rowBefore) << length;
            EXPECT_TRUE(capture.contains("payload of " + std::to_string(length) + " bytes, " +
                                         std::to_string(c.needed) + " needed"));
        }
        EXPECT_EQ(c.fill(6, kQmvep, nullptr, c.needed), 2u);
        EXPECT_EQ(rowDump(6, kQmvep), rowBefore);
        // The index of the case is used as the Generation value, so the order of the cases array
        // must follow that enum. c has to stay a reference: the address of a copy wouldn't lie
        // within the array.
        EXPECT_EQ(const_data_payload::minimumLength(static_cast<const_data_payload::Generation>(&c - cases)), c.needed);
    }
}

TEST_F(ConstData, FailedStatementIsLoggedWithTheStatementAfterTheDeviceRowChanged)
{
    // With the table renamed the statements fail, which separates the two steps of a store: the
    // device row is written first and isn't taken back when the SQL fails, so it can be ahead of
    // the table.
    exec("ALTER TABLE const_data RENAME TO const_data_elsewhere");
    vtllog::Capture capture;
    EXPECT_NE(general(2, kQmv), 0u);
    EXPECT_STREQ(device(RFDETECTORS_GLOBAL_ID_OFFSET + 2).constData.CD_manufacturer, "1A2B3C");
    EXPECT_TRUE(capture.contains("SQL error. SQL query is INSERT OR REPLACE INTO const_data (CD_device_local_id, "
                                 "CD_device_type, CD_manufacturer, CD_manufacturerNumber, CD_manufacturerYear, "
                                 "CD_manufacturerWeek, CD_hardwareVersion, CD_softwareVersion, "
                                 "CD_softwareSubVersion, CD_customerNumber) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                                 "?9, ?10)"));

    const std::vector<uint8_t> payload = numberedPayload(18);
    EXPECT_NE(vtldb_fillSpecificOVAR2PlusCd(2, kQmv, payload.data(), 18), 0u);
    EXPECT_EQ(device(RFDETECTORS_GLOBAL_ID_OFFSET + 2).constData.CD_resetReason, payload[13]);
    EXPECT_TRUE(capture.contains("SQL error. SQL query is UPDATE const_data SET CD_subSubVersion = ?1"));
}

TEST_F(ConstData, DeleteRemovesOnlyThatDevicesRow)
{
    ASSERT_EQ(general(3, kQmv), 0u);
    ASSERT_EQ(general(3, kWyl), 0u);
    // Both rows have local id 3, so a delete that matched the local id alone would take the
    // siren's row as well.
    ASSERT_EQ(vtldb_deleteConstData(3, kQmv), 0u);
    EXPECT_EQ(queryInt("SELECT COUNT(*)" + where(3, kQmv)), 0);
    EXPECT_EQ(queryInt("SELECT COUNT(*)" + where(3, kWyl)), 1);
}

TEST_F(ConstData, PrintLogsTheTwentyEightFieldsWithoutHeader)
{
    ASSERT_EQ(general(2, kDanalock), 0u);
    const std::vector<uint8_t> payload = numberedPayload(32);
    ASSERT_EQ(vtldb_fillSpecificOVAR2Cd(2, kDanalock, payload.data(), 32), 0u);
    vtllog::Capture capture;
    vtldb_constDataTbl_print(shm, 2, kDanalock);
    const std::vector<vtllog::CapturedLine> lines = capture.lines();
    ASSERT_EQ(lines.size(), 28u);
    for (const vtllog::CapturedLine &line : lines) {
        EXPECT_EQ(line.level, 30000) << line.text;
    }
    EXPECT_NE(lines.front().text.find(" CD_manufacturer = 1A2B3C"), std::string::npos);
    EXPECT_TRUE(capture.contains(" CD_manufacturerYear = 24"));
    // 131 is byte 31 of the numbered payload. The Ovar2 store doesn't take the capabilities, which
    // is why the last line shows 0.
    EXPECT_TRUE(capture.contains(" CD_resetReason = 131"));
    EXPECT_NE(lines.back().text.find(" CD_HWCapabilities = 0"), std::string::npos);
    EXPECT_FALSE(capture.contains("struct details"));
}

} // namespace
