// The dialers, ktzKeys and firmwareVersionsUrls table modules: dialer ids in
// their slots, the dialer count, NULL values, the caller's single-dialer
// record, the single-row tables and the prints.
#include "db_Dialers.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace {

using storetest::loggedAt;

class Dialers : public storetest::KeyedTableTest {
  protected:
    Dialers() : KeyedTableTest("dialers", "dialers_id") {}

    // OR REPLACE lets a test write the same id again with other values. The order of the values is
    // the table's column order, in which the port stands before the phone number, unlike in the
    // print. The texts are put in quotes as they are, so they must not contain a quote.
    void insertDialer(int id, int type, int channel, int port, const std::string &phone, const std::string &address)
    {
        exec("INSERT OR REPLACE INTO dialers VALUES (" + std::to_string(id) + ", " + std::to_string(type) + ", " +
             std::to_string(channel) + ", " + std::to_string(port) + ", '" + phone + "', '" + address + "')");
    }
    // Takes the zero-based slot and not the dialer id: id 5 is slot(4).
    dialers_tbl_t &slot(int index) { return shm->Dialers[index]; }
};

// Ids 1 and 16 are the ends of the 16 slots: id n fills slot n - 1 and
// nothing else.
TEST_F(Dialers, IdLoadsIntoSlotIdMinusOneAndNowhereElse)
{
    insertDialer(1, 2, 1, 443, "0541234567", "broker.example.net");
    insertDialer(16, 1, 3, 65535, "+97250000000", "10.1.2.3");
    // A copy of the whole shared area, in which only the count and the two end slots are then
    // changed. Comparing all of it catches a write to a neighbouring slot or to any other table's
    // block.
    shared_memory_s expected = *shm;
    expected.dialersCount = 2;
    dialers_tbl_t &first = expected.Dialers[0];
    first.dialers_id = 1;
    first.dialers_commType = 2;
    first.dialers_commChannel = 1;
    first.dialers_srvPort = 443;
    std::strcpy(first.dialers_phoneNumber, "0541234567");
    std::strcpy(first.dialers_ipOrDomain, "broker.example.net");
    dialers_tbl_t &last = expected.Dialers[15];
    last.dialers_id = 16;
    last.dialers_commType = 1;
    last.dialers_commChannel = 3;
    last.dialers_srvPort = 65535;
    std::strcpy(last.dialers_phoneNumber, "+97250000000");
    std::strcpy(last.dialers_ipOrDomain, "10.1.2.3");

    // Done after the copy was taken, so the expected slot still has zeros behind its texts. A load
    // that wrote only the columns would leave 0x5A bytes there and fail the comparison.
    std::memset(&slot(0), 0x5A, sizeof(dialers_tbl_t)); // cleared by the load
    ASSERT_EQ(vtldb_getDialers(shm, 1), 0u);
    ASSERT_EQ(vtldb_getDialers(shm, 16), 0u);
    EXPECT_EQ(std::memcmp(shm, &expected, sizeof expected), 0);
    EXPECT_EQ(slot(0).dialers_srvPort, 443);
    EXPECT_EQ(slot(15).dialers_srvPort, 65535);
    EXPECT_STREQ(slot(15).dialers_ipOrDomain, "10.1.2.3");
}

TEST_F(Dialers, IdOutsideTheSlotsIsRefusedWithoutAnyChange)
{
    // Rows exist for 0 and 17, so the refusal below is due to the id and not to a missing row.
    insertDialer(0, 1, 1, 1, "1", "a");
    insertDialer(17, 1, 1, 1, "1", "a");
    // A slot in use and a count that matches it give the failed calls something to spoil, which an
    // empty area would not.
    slot(3).dialers_id = 4;
    shm->dialersCount = 1;
    const shared_memory_s before = *shm;
    for (int32_t id : {0, 17, -1, INT32_MIN, INT32_MAX}) {
        vtllog::Capture capture;
        EXPECT_EQ(vtldb_getDialers(shm, id), 4u) << id;
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_ERROR, "Invalid index in Data Base")) << id;
    }
    EXPECT_EQ(std::memcmp(shm, &before, sizeof before), 0);
    EXPECT_EQ(vtldb_getDialers(nullptr, 1), 2u);
}

// The count is the number of used slots, whoever filled them: a dialer loaded
// twice counts once, a missing row counts nothing.
TEST_F(Dialers, CountFollowsTheUsedSlots)
{
    insertDialer(5, 1, 1, 80, "", "a.example");
    ASSERT_EQ(vtldb_getDialers(shm, 5), 0u);
    EXPECT_EQ(shm->dialersCount, 1);
    ASSERT_EQ(vtldb_getDialers(shm, 5), 0u);
    EXPECT_EQ(shm->dialersCount, 1);

    // A missing row is not an error: the result is 0, as for a dialer that was found. To tell them
    // apart a caller must look at dialers_id, which stays 0 in an unused slot.
    EXPECT_EQ(vtldb_getDialers(shm, 6), 0u); // no row: nothing changes
    EXPECT_EQ(slot(5).dialers_id, 0);
    EXPECT_EQ(shm->dialersCount, 1);

    // Id 12 sits in slot 9, where the loader would not put it. The count must therefore go by a
    // nonzero id in a slot and not by whether the id fits its position. Slots 1, 4 and 9 are then
    // in use, which gives 3.
    slot(9).dialers_id = 12; // placed in a free slot by the keep-alive setter
    insertDialer(2, 1, 1, 80, "", "b.example");
    ASSERT_EQ(vtldb_getDialers(shm, 2), 0u);
    EXPECT_EQ(shm->dialersCount, 3);
}

TEST_F(Dialers, NullValuesLoadAsZeroAndRunsOfZeroDigits)
{
    exec("INSERT INTO dialers VALUES (3, NULL, NULL, NULL, NULL, NULL)");
    ASSERT_EQ(vtldb_getDialers(shm, 3), 0u);
    EXPECT_EQ(slot(2).dialers_id, 3);
    EXPECT_EQ(slot(2).dialers_commType, 0);
    EXPECT_EQ(slot(2).dialers_commChannel, 0);
    EXPECT_EQ(slot(2).dialers_srvPort, 0);
    // A NULL text becomes a full run of '0' characters and not an empty string, so code that tests
    // for an empty phone number or address does not notice it. The run fills the usable length: 15
    // for the phone number and 99 for the address.
    EXPECT_EQ(std::string(slot(2).dialers_phoneNumber), std::string(15, '0'));
    EXPECT_EQ(std::string(slot(2).dialers_ipOrDomain), std::string(99, '0'));

    dialers_tbl_t record;
    // The fill shows that the record is cleared as a whole, as the pad bytes checked below belong
    // to no column.
    std::memset(&record, 0x5A, sizeof record);
    ASSERT_EQ(vtldb_getSingleDialer(&record, 3), 0u);
    EXPECT_EQ(record.dialers_id, 3);
    EXPECT_EQ(record.dialers_srvPort, 0);
    // The same NULL gives 24 zeros here and 15 in the shared slot, since the two loaders use
    // different limits for the phone number.
    EXPECT_EQ(std::string(record.dialers_phoneNumber), std::string(24, '0'));
    EXPECT_EQ(std::string(record.dialers_ipOrDomain), std::string(99, '0'));
    EXPECT_EQ(record.pad_3, 0);
    EXPECT_EQ(record.pad_131, 0);
}

// The shared slots keep 15 digits, the caller's record 24; addresses 99
// characters. The table keeps them whole.
TEST_F(Dialers, LongTextsAreCutToTheirField)
{
    // Twenty digits lie between the two limits: the shared slot keeps "123456789012345" and the
    // caller's record keeps them all. Thirty digits pass both, and the record then ends after
    // "123456789012345678901234".
    const std::string twenty = "12345678901234567890";
    const std::string thirty = twenty + "1234567890";
    const std::string address(120, 'h');
    insertDialer(7, 4, 2, 8883, twenty, address);
    ASSERT_EQ(vtldb_getDialers(shm, 7), 0u);
    EXPECT_EQ(std::string(slot(6).dialers_phoneNumber), twenty.substr(0, 15));
    EXPECT_EQ(std::string(slot(6).dialers_ipOrDomain), address.substr(0, 99));

    dialers_tbl_t record{};
    ASSERT_EQ(vtldb_getSingleDialer(&record, 7), 0u);
    EXPECT_EQ(std::string(record.dialers_phoneNumber), twenty);
    EXPECT_EQ(record.dialers_commType, 4);
    EXPECT_EQ(record.dialers_commChannel, 2);
    EXPECT_EQ(record.dialers_srvPort, 8883);

    insertDialer(7, 4, 2, 8883, thirty, address);
    ASSERT_EQ(vtldb_getSingleDialer(&record, 7), 0u);
    EXPECT_EQ(std::string(record.dialers_phoneNumber), thirty.substr(0, 24));
    // Only the copies in memory are shortened. The full number is still in the row, so writing a
    // loaded record back would lose digits.
    EXPECT_EQ(rowText("dialers_phoneNumber", 7), thirty);
}

TEST_F(Dialers, SingleDialerLeavesNoEarlierDialerAndTouchesNoCount)
{
    insertDialer(1, 1, 1, 5000, "1", "one.example");
    dialers_tbl_t record{};
    ASSERT_EQ(vtldb_getSingleDialer(&record, 1), 0u);
    EXPECT_EQ(record.dialers_srvPort, 5000);
    // The record still holds dialer 1 when a dialer without a row is asked for. The call returns 0
    // all the same and hands back a zeroed record, so a reused record cannot pass the old port
    // 5000 off as that of dialer 2.
    ASSERT_EQ(vtldb_getSingleDialer(&record, 2), 0u); // no row
    const dialers_tbl_t zero{};
    EXPECT_EQ(std::memcmp(&record, &zero, sizeof zero), 0);
    // This loader serves the caller's record only; neither the count nor the slot of dialer 1 in
    // the shared area changes.
    EXPECT_EQ(shm->dialersCount, 0);
    EXPECT_EQ(slot(0).dialers_id, 0);
    EXPECT_EQ(vtldb_getSingleDialer(nullptr, 1), 2u);
}

TEST_F(Dialers, UnknownColumnFailsTheLoadButTheKnownOnesAreTaken)
{
    insertDialer(9, 1, 2, 1883, "555", "c.example");
    exec("ALTER TABLE dialers ADD COLUMN extra INTEGER");
    // 19 reports the added column, not a failed read. Both loaders still deliver the known fields
    // along with it.
    EXPECT_EQ(vtldb_getDialers(shm, 9), 19u);
    EXPECT_EQ(slot(8).dialers_srvPort, 1883);
    EXPECT_STREQ(slot(8).dialers_ipOrDomain, "c.example");
    dialers_tbl_t record{};
    EXPECT_EQ(vtldb_getSingleDialer(&record, 9), 19u);
    EXPECT_STREQ(record.dialers_ipOrDomain, "c.example");
}

TEST_F(Dialers, PrintShowsTheSlotInItsOrderAndRefusesOtherSlots)
{
    insertDialer(16, 2, 3, 4443, "0529999999", "d.example");
    ASSERT_EQ(vtldb_getDialers(shm, 16), 0u);
    vtllog::Capture capture;
    // The print takes the slot index, so dialer 16 is asked for as 15.
    vtldb_dialersTbl_print(shm, 15, "test");
    const char *expected[] = {
        "==> [test]:dialers_tbl_t struct details:",
        " dialers_id = 16",
        " dialers_commType = 2",
        " dialers_commChannel = 3",
        " dialers_phoneNumber = 0529999999",
        " dialers_ipOrDomain = d.example",
        " dialers_srvPort = 4443",
    };
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), std::size(expected));
    // Compared line by line, so the order counts too: the port comes last, after the address.
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_NE(lines[i].text.find(expected[i]), std::string::npos) << lines[i].text;
        EXPECT_EQ(lines[i].level, VTLLOG_LEVEL_DETAIL);
    }

    vtllog::Capture refused;
    // 16 is a valid dialer id but not a valid slot. Each refused index leaves exactly one line,
    // hence 3 in all, and none of them shows a field.
    for (int32_t slot : {-1, 16, INT32_MAX}) {
        vtldb_dialersTbl_print(shm, slot, "test");
    }
    EXPECT_FALSE(refused.contains("dialers_id ="));
    EXPECT_EQ(refused.lines().size(), 3u);
}

class DialerEndpoints : public storetest::DeviceStoreTest {};

TEST_F(DialerEndpoints, SingleRowsLoadIntoTheirBlocksAndNullClears)
{
    const std::string longUrl = "https://" + std::string(120, 'u');
    exec("UPDATE ktzKeys SET ktzKeys_commChannel = 3, ktzKeys_domain = 'keys.example.com:8443'");
    exec("UPDATE firmwareVersionsUrls SET firmwareVersionsUrls_fotaPublicEndpoint = '" + longUrl +
         "', firmwareVersionsUrls_fotaPrivateEndpoint = 'https://private.example'");
    ASSERT_EQ(vtldb_getKtzKeys(shm), 0u);
    ASSERT_EQ(vtldb_getFirmwareVersionsUrls(shm), 0u);
    EXPECT_EQ(shm->ktzKeys.ktzKeys_commChannel, 3);
    EXPECT_STREQ(shm->ktzKeys.ktzKeys_domain, "keys.example.com:8443");
    EXPECT_EQ(std::string(shm->firmwareVersionsUrls.firmwareVersionsUrls_fotaPublicEndpoint), longUrl.substr(0, 99));
    EXPECT_STREQ(shm->firmwareVersionsUrls.firmwareVersionsUrls_fotaPrivateEndpoint, "https://private.example");

    vtllog::Capture capture;
    vtldb_ktzKeysTbl_print(shm, nullptr);
    vtldb_firmwareVersionsUrlsTbl_print(shm, "test");
    EXPECT_TRUE(capture.contains("=== >>> ktzKeys_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains(" ktzKeys_commChannel = 3"));
    EXPECT_TRUE(capture.contains(" ktzKeys_domain = keys.example.com:8443"));
    EXPECT_TRUE(capture.contains("==> [test]:firmwareVersionsUrls_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains(" firmwareVersionsUrls_fotaPrivateEndpoint = https://private.example"));

    // Here NULL text loads as an empty string, unlike in the dialers table, where it gives a run
    // of zeros. The earlier values are still in the blocks, so the load must overwrite them.
    exec("UPDATE ktzKeys SET ktzKeys_commChannel = NULL, ktzKeys_domain = NULL");
    exec("UPDATE firmwareVersionsUrls SET firmwareVersionsUrls_fotaPublicEndpoint = NULL");
    ASSERT_EQ(vtldb_getKtzKeys(shm), 0u);
    ASSERT_EQ(vtldb_getFirmwareVersionsUrls(shm), 0u);
    EXPECT_EQ(shm->ktzKeys.ktzKeys_commChannel, 0);
    EXPECT_STREQ(shm->ktzKeys.ktzKeys_domain, "");
    EXPECT_STREQ(shm->firmwareVersionsUrls.firmwareVersionsUrls_fotaPublicEndpoint, "");
    // Its column was not set to NULL, so clearing one endpoint must leave the other one loaded.
    EXPECT_STREQ(shm->firmwareVersionsUrls.firmwareVersionsUrls_fotaPrivateEndpoint, "https://private.example");

    exec("ALTER TABLE ktzKeys ADD COLUMN extra INTEGER");
    EXPECT_EQ(vtldb_getKtzKeys(shm), 19u);
    EXPECT_EQ(vtldb_getKtzKeys(nullptr), 2u);
    EXPECT_EQ(vtldb_getFirmwareVersionsUrls(nullptr), 2u);
}

} // namespace
