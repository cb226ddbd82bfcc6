// The tags table module: loading, insert and remove by index with the tags
// header over record 0, the look-up by 64-bit serial number and the print,
// on a test board's database and shared area.
#include "db_Tags.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

constexpr char kPasscode[] = "59317";

class Tags : public storetest::KeyedTableTest {
  protected:
    Tags() : KeyedTableTest("tags", "tag_id") {}

    tags_tbl_t &tag(int index) { return shm->tags[index]; }
    tags_header_s header() { return storetest::recordHeader<tags_header_s>(shm->tags); }
    void setHeader(uint32_t firstFree, uint32_t count)
    {
        storetest::setRecordHeader(shm->tags, tags_header_s{firstFree, count});
    }
    int32_t rowCount() { return queryInt("SELECT COUNT(*) FROM tags"); }

    static tags_tbl_t makeTag(uint64_t serial, uint8_t userId = 3, uint8_t bypass = 0, const char *passcode = kPasscode)
    {
        tags_tbl_t t{};
        t.tag_serialNumber = serial;
        t.tag_bypass = bypass;
        t.tag_userId = userId;
        std::strncpy(t.tag_passcode, passcode, sizeof t.tag_passcode - 1);
        return t;
    }
};

TEST_F(Tags, LoadTakesEveryColumnIntoAClearedRecordAndLeavesTheHeader)
{
    exec("INSERT INTO tags VALUES (7, 'E004015012345678', 5, '" + std::string(kPasscode) + "', 9)");
    setHeader(8, 6);
    std::memset(&tag(7), 0xA5, sizeof(tags_tbl_t)); // the load must clear what it does not fill
    const tags_tbl_t neighbour = tag(8);

    ASSERT_EQ(vtldb_getTagParams(shm, 7), 0u);
    EXPECT_EQ(tag(7).tag_serialNumber, UINT64_C(0xE004015012345678)); // all 64 bits
    EXPECT_EQ(tag(7).tag_bypass, 1);
    EXPECT_STREQ(tag(7).tag_passcode, kPasscode);
    EXPECT_EQ(tag(7).tag_userId, 9);
    for (uint8_t pad : tag(7).pad_21) {
        EXPECT_EQ(pad, 0);
    }
    EXPECT_EQ(header().firstFreeTagIndex, 8u);
    EXPECT_EQ(header().numberOfTags, 6u);
    EXPECT_EQ(std::memcmp(&tag(8), &neighbour, sizeof neighbour), 0);
}

TEST_F(Tags, LoadRefusesRowsOutsideTagsOneTo32AndWarnsOfUnknownColumns)
{
    exec("INSERT INTO tags VALUES (0, 'FFFFFFFF', 1, '1', 1)"); // would lie over the header
    exec("INSERT INTO tags VALUES (1, '11', 0, '', 1)");
    exec("INSERT INTO tags VALUES (32, '32', 0, '', 2)");
    exec("INSERT INTO tags VALUES (33, '33', 0, '', 3)");
    ASSERT_EQ(vtldb_getTagParams(shm, 1), 0u);
    ASSERT_EQ(vtldb_getTagParams(shm, 32), 0u);
    EXPECT_EQ(tag(1).tag_serialNumber, 0x11u);
    EXPECT_EQ(tag(32).tag_serialNumber, 0x32u);
    setHeader(2, 2);
    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_getTagParams(shm, 0), 19u);
    EXPECT_EQ(vtldb_getTagParams(shm, 33), 19u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_EQ(vtldb_getTagParams(nullptr, 1), 2u);

    exec("ALTER TABLE tags ADD COLUMN tag_future INTEGER DEFAULT 1");
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_getTagParams(shm, 1), 19u);
    EXPECT_EQ(tag(1).tag_serialNumber, 0x11u); // the known columns are still taken
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_WARNING, "unknown param 5:"));
}

TEST_F(Tags, InsertWritesTheSerialIn8Or16DigitsAndAReloadGivesTheSameTag)
{
    const struct {
        uint64_t serial;
        const char *stored;
    } cases[] = {
        {0x1, "00000001"},
        {0xFFFFFFFF, "FFFFFFFF"},
        {UINT64_C(0x100000001), "0000000100000001"},
        {UINT64_C(0xE004015012345678), "E004015012345678"},
    };
    for (const auto &c : cases) {
        const tags_tbl_t inserted = makeTag(c.serial, 4, 1);
        ASSERT_EQ(vtldb_insertTagByIndex(&inserted, 5, 0), 0u) << c.stored;
        EXPECT_EQ(rowText("tag_serialNumber", 5), c.stored);
        EXPECT_EQ(rowInt("tag_bypass", 5), 1);
        EXPECT_EQ(rowText("tag_passcode", 5), kPasscode);
        EXPECT_EQ(rowInt("tag_userId", 5), 4);
        EXPECT_EQ(std::memcmp(&tag(5), &inserted, sizeof inserted), 0);

        std::memset(&tag(5), 0, sizeof(tags_tbl_t));
        ASSERT_EQ(vtldb_getTagParams(shm, 5), 0u);
        EXPECT_EQ(std::memcmp(&tag(5), &inserted, sizeof inserted), 0) << c.stored;
    }
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(Tags, HeaderFollowsInsertsAndRemovals)
{
    // Counted insert into an empty table.
    const tags_tbl_t first = makeTag(0xA1);
    ASSERT_EQ(vtldb_insertTagByIndex(&first, 1, 1), 0u);
    EXPECT_EQ(header().numberOfTags, 1u);
    EXPECT_EQ(header().firstFreeTagIndex, 2u);

    // An insert without count leaves the header alone.
    const tags_tbl_t second = makeTag(0xA2);
    ASSERT_EQ(vtldb_insertTagByIndex(&second, 2, 0), 0u);
    EXPECT_EQ(header().numberOfTags, 1u);
    EXPECT_EQ(header().firstFreeTagIndex, 2u);

    // Replacing the tag of a used index counts no new tag.
    const tags_tbl_t replacement = makeTag(0xB1);
    ASSERT_EQ(vtldb_insertTagByIndex(&replacement, 1, 1), 0u);
    EXPECT_EQ(header().numberOfTags, 1u);
    EXPECT_EQ(header().firstFreeTagIndex, 3u);
    EXPECT_EQ(tag(1).tag_serialNumber, 0xB1u);

    ASSERT_EQ(vtldb_removeTagByIndex(1), 0u);
    EXPECT_EQ(header().numberOfTags, 0u);
    EXPECT_EQ(header().firstFreeTagIndex, 1u);
    EXPECT_EQ(rowInt("COUNT(*)", 1), 0);
    const tags_tbl_t cleared{};
    EXPECT_EQ(std::memcmp(&tag(1), &cleared, sizeof cleared), 0);

    // Removing with the number at 0 leaves it 0; removing a free slot counts nothing.
    ASSERT_EQ(vtldb_removeTagByIndex(2), 0u);
    EXPECT_EQ(header().numberOfTags, 0u);
    setHeader(1, 1);
    ASSERT_EQ(vtldb_removeTagByIndex(7), 0u);
    EXPECT_EQ(header().numberOfTags, 1u);
}

TEST_F(Tags, FirstFreeIndexIsZeroWhenAll32AreUsed)
{
    // As the keypad learns: always at the first free index.
    setHeader(1, 0);
    for (uint32_t index = 1; index <= 32; ++index) {
        ASSERT_EQ(header().firstFreeTagIndex, index);
        const tags_tbl_t t = makeTag(0x1000u + index);
        ASSERT_EQ(vtldb_insertTagByIndex(&t, static_cast<int32_t>(index), 1), 0u);
    }
    EXPECT_EQ(header().numberOfTags, 32u);
    EXPECT_EQ(header().firstFreeTagIndex, 0u);
    ASSERT_EQ(vtldb_removeTagByIndex(17), 0u);
    EXPECT_EQ(header().numberOfTags, 31u);
    EXPECT_EQ(header().firstFreeTagIndex, 17u);
}

TEST_F(Tags, IndexesOutsideOneTo32AreRefusedWithNothingWritten)
{
    const tags_tbl_t t = makeTag(0x77);
    setHeader(0, 32); // a full table: the keypad would pass index 0
    const shared_memory_s before = *shm;
    for (int32_t index : {-1, 0, 33, 1000}) {
        EXPECT_EQ(vtldb_insertTagByIndex(&t, index, 1), 45u) << index;
        EXPECT_EQ(vtldb_removeTagByIndex(index), 45u) << index;
    }
    EXPECT_EQ(vtldb_insertTagByIndex(nullptr, 1, 1), 4u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
    EXPECT_EQ(rowCount(), 0);

    // Both ends of the array.
    EXPECT_EQ(vtldb_insertTagByIndex(&t, 1, 0), 0u);
    EXPECT_EQ(vtldb_insertTagByIndex(&t, 32, 0), 0u);
    EXPECT_EQ(tag(32).tag_serialNumber, 0x77u);
    EXPECT_EQ(vtldb_removeTagByIndex(32), 0u);
    EXPECT_EQ(tag(32).tag_serialNumber, 0u);
}

TEST_F(Tags, FailedStatementsLeaveTheSharedAreaAsItWas)
{
    const tags_tbl_t existing = makeTag(0x55);
    ASSERT_EQ(vtldb_insertTagByIndex(&existing, 3, 1), 0u);
    breakTable();
    const shared_memory_s before = *shm;
    const tags_tbl_t other = makeTag(0x66);
    EXPECT_NE(vtldb_insertTagByIndex(&other, 4, 1), 0u);
    EXPECT_NE(vtldb_removeTagByIndex(3), 0u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
}

TEST_F(Tags, SerialNumberLookUpComparesAll64Bits)
{
    const tags_tbl_t low = makeTag(0x1);
    const tags_tbl_t high = makeTag(UINT64_C(0x100000001));
    ASSERT_EQ(vtldb_insertTagByIndex(&high, 4, 1), 0u);
    ASSERT_EQ(vtldb_insertTagByIndex(&low, 9, 1), 0u);
    ASSERT_EQ(vtldb_insertTagByIndex(&high, 12, 1), 0u);
    EXPECT_EQ(vtldb_checkTagSerialNumberIndex(UINT64_C(0x100000001)), 4u); // the lowest index
    EXPECT_EQ(vtldb_checkTagSerialNumberIndex(0x1), 9u);
    EXPECT_EQ(vtldb_checkTagSerialNumberIndex(0x2), 0u);
    EXPECT_EQ(vtldb_checkTagSerialNumberIndex(0), 0u); // free slots hold 0: no tag
}

TEST_F(Tags, PrintShowsIdSerialUserAndBypassButNeverThePasscode)
{
    const tags_tbl_t t = makeTag(UINT64_C(0x100000001), 6, 1);
    ASSERT_EQ(vtldb_insertTagByIndex(&t, 2, 1), 0u);
    vtllog::Capture capture;
    vtldb_tagsTbl_print(shm, 2, "unit");
    EXPECT_TRUE(capture.contains("==> [unit]:tags_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains(" tag_id = 2"));
    EXPECT_TRUE(capture.contains(" tag_serialNumber = 0x100000001"));
    EXPECT_TRUE(capture.contains(" tag_userId = 6"));
    EXPECT_TRUE(capture.contains(" tag_bypass = 1"));
    EXPECT_FALSE(capture.contains("tag_passcode"));
    ASSERT_EQ(vtldb_getTagParams(shm, 2), 0u);
    EXPECT_TRUE(capture.noneContains(kPasscode));
}

} // namespace
