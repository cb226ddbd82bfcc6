// The table-module engine: conversions of the row parser, unknown columns,
// keys without a record, and the print, on a description of a test record.
#include "db_table.h"
#include "vtllog_capture.h"
#include "vtlutils_time.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Covers the widths and signs the row parser has to fill, since the conversion depends on the
// column's kind and on the size of the field behind it. text holds four characters and a
// terminator.
struct TestRecord {
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint8_t flag;
    char text[5];
    uint32_t serial;
    int32_t date;
    uint32_t udate;
    int64_t date64;
    char pin[8];
};

#define COLUMN(member, kind) DBT_RECORD(TestRecord, #member, member, kind)

// The position is the column index in a row, and tests address it by number: i32 is 4, text is 8.
// The last entry names a column that has no field; it counts as known, so with 15 columns the
// first unknown index is 15.
constexpr db_table::Column kColumns[] = {
    COLUMN(i8, Int),      COLUMN(u8, Int),
    COLUMN(i16, Int),     COLUMN(u16, Int),
    COLUMN(i32, Int),     COLUMN(u32, Int),
    COLUMN(i64, Int),     COLUMN(flag, Flag),
    COLUMN(text, Text),   COLUMN(serial, HexSerial),
    COLUMN(date, Date),   COLUMN(udate, Date),
    COLUMN(date64, Date), COLUMN(pin, Text).secret(),
    DBT_SKIP("unused"),
};
constexpr uint32_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

// Declared ahead because the table description holds the parser's address and the parser in turn
// uses the description.
int testParser(void *, int, char **, char **);

// The record sits at the start of an area of its own.
constexpr db_table::Table kTable = [] {
    db_table::Table t = db_table::singleRowTable<TestRecord>(0);
    t.table = "test_table";
    t.tag = "DB_T";
    t.parserName = "test_tbl_parser_cb";
    t.loaderName = "vtldb_getTest";
    t.rowType = "test_tbl_t";
    t.parser = testParser;
    t.columns = kColumns;
    t.columnCount = kColumnCount;
    return t;
}();
static_assert(db_table::isValid(kTable), "test description");

int testParser(void *area, int argc, char **argv, char **names)
{
    return db_table::parseRow(kTable, area, argc, argv, names, __FILE__, __LINE__);
}

class TableEngine : public ::testing::Test {
  protected:
    TableEngine() : area(new shared_memory_s()) {}

    TestRecord &record() { return *reinterpret_cast<TestRecord *>(area.get()); }

    // Parses one row whose column index holds text and every other column
    // is NULL.
    int parseOne(uint32_t index, const char *text, int extraColumns = 0)
    {
        std::vector<char *> values(kColumnCount + extraColumns, nullptr);
        std::vector<std::string> nameTexts;
        for (uint32_t i = 0; i < values.size(); ++i) {
            nameTexts.push_back(i < kColumnCount ? kColumns[i].name : "extra");
        }
        // The name pointers are collected only after nameTexts is complete: growing that vector
        // moves its strings, and short ones usually keep their characters inside the object, so
        // earlier pointers could dangle.
        std::vector<char *> names;
        for (std::string &n : nameTexts) {
            names.push_back(&n[0]);
        }
        std::string copy = text != nullptr ? text : "";
        // An empty text and NULL stay different here: the first becomes a pointer to an empty
        // string, the second a null pointer.
        values[index] = text != nullptr ? &copy[0] : nullptr;
        return testParser(area.get(), static_cast<int>(values.size()), values.data(), names.data());
    }

    std::unique_ptr<shared_memory_s> area;
};

enum Field { I8, U8, I16, U16, I32, U32, I64, FLAG, SERIAL, DATE, UDATE, DATE64 };

// Widening to 64 bits keeps the sign of the field's own type, so an int8_t of -56 and a uint8_t of
// 200 don't compare equal.
int64_t fieldValue(const TestRecord &r, Field f)
{
    switch (f) {
    case I8:
        return r.i8;
    case U8:
        return r.u8;
    case I16:
        return r.i16;
    case U16:
        return r.u16;
    case I32:
        return r.i32;
    case U32:
        return r.u32;
    case I64:
        return r.i64;
    case FLAG:
        return r.flag;
    case SERIAL:
        return r.serial;
    case DATE:
        return r.date;
    case UDATE:
        return r.udate;
    case DATE64:
        return r.date64;
    }
    return 0;
}

// SERIAL is 8 in the enum but column 9 in a row, DATE64 is 11 but column 12; a column inserted in
// the table has to be matched here.
uint32_t columnOf(Field f)
{
    return f <= FLAG ? static_cast<uint32_t>(f) : static_cast<uint32_t>(f) + 1; // the text column sits after FLAG
}

struct Case {
    Field field;
    const char *text;
    int64_t expected;
};

TEST_F(TableEngine, NumbersFlagsSerialsAndDatesConvertByKindAndWidth)
{
    const int64_t jan2024 = date_string_to_time("01-02-2024 03:04:05");
    ASSERT_GT(jan2024, 0);
    const int64_t year2099 = date_string_to_time("12-31-99 23:59:59");
    // The two-digit year 99 must give a time past INT32_MAX, else the 32-bit and 64-bit date cases
    // below wouldn't differ.
    ASSERT_GT(year2099, INT32_MAX);

    // Numbers for the narrow fields are read as 32 bits and then cut: 300 - 256 = 44, 200 - 256 =
    // -56, -40000 + 65536 = 25536. A serial stops at the first non-hex character. Spaces after a
    // date are accepted, an x isn't. A missing or unreadable date is -1, which an unsigned field
    // shows as UINT32_MAX. The cases run on one record, so the NULL after 300 also shows that NULL
    // overwrites the 44 with 0.
    const Case cases[] = {
        {I8, "-5", -5},
        {I8, "200", -56}, // the 32-bit value cut to the field's 8 bits
        {U8, "300", 44},
        {U8, nullptr, 0},
        {I16, "-40000", 25536},
        {U16, "65535", 65535},
        {I32, "-2147483648", INT32_MIN},
        {I32, "99999999999", INT32_MAX}, // decimal text saturates at 32 bits
        {I32, "12abc", 12},
        {U32, "-1", UINT32_MAX},
        {U32, nullptr, 0},
        {I64, "9000000000", 9000000000LL},
        {FLAG, "7", 1},
        {FLAG, "-1", 1},
        {FLAG, "0", 0},
        {FLAG, nullptr, 0},
        {SERIAL, "0A0B0C0D", 0x0A0B0C0D},
        {SERIAL, "deadbeef", 0xDEADBEEF},
        {SERIAL, "12G4", 0x12},
        {SERIAL, "-1", 0},
        {SERIAL, nullptr, 0},
        {SERIAL, "0000000000000000000000000000002F", 0x2F},
        {DATE, "01-02-2024 03:04:05", jan2024},
        {DATE, "01-02-2024 03:04:05   ", jan2024},
        {DATE, "01-02-2024 03:04:05x", -1},
        {DATE, "2024-01-02 03:04:05x", -1},
        {DATE, "", -1},
        {DATE, nullptr, -1},
        {DATE, "12-31-99 23:59:59", -1}, // past 2038: a 32-bit field cannot hold it
        {DATE64, "12-31-99 23:59:59", year2099},
        {UDATE, "01-02-2024 03:04:05", jan2024},
        {UDATE, "", UINT32_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("field ") + std::to_string(c.field) + " text " + (c.text ? c.text : "NULL"));
        ASSERT_EQ(parseOne(columnOf(c.field), c.text), 0);
        EXPECT_EQ(fieldValue(record(), c.field), c.expected);
    }
}

TEST_F(TableEngine, TextsAreCutAndAlwaysTerminated)
{
    const struct {
        const char *text;
        const char *expected;
    } cases[] = {{"abcdefg", "abcd"}, {"ab", "ab"}, {"", ""}, {nullptr, ""}};
    for (const auto &c : cases) {
        // Column 8 is the text. Its five bytes take abcd and the terminator from abcdefg, and NULL
        // gives the same empty text as an empty value.
        ASSERT_EQ(parseOne(8, c.text), 0);
        EXPECT_STREQ(record().text, c.expected);
        EXPECT_EQ(record().text[sizeof record().text - 1], '\0');
    }
}

TEST_F(TableEngine, UnknownColumnGives4AndTheKnownColumnsAreStillTaken)
{
    testing::internal::CaptureStdout();
    // Two extra columns make 17 in all, so the unknown indexes are 15 and 16. Both are reported,
    // on standard output rather than in the captured log, and the result 4 doesn't undo the known
    // fields.
    const int result = parseOne(4, "1234", 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 4);
    EXPECT_EQ(record().i32, 1234);
    EXPECT_NE(out.find("[DB_T]:test_tbl_parser_cb Callback: argc = 17\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[DB_T]: problematic index = 15\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[DB_T]: problematic index = 16\n"), std::string::npos) << out;
}

TEST_F(TableEngine, NullValuesAreReportedByTheParameterCheck)
{
    vtllog::Capture capture;
    // Only column 0 has a value. A NULL in another column is logged, but the parse still returns
    // 0: it's a report and not a failure.
    ASSERT_EQ(parseOne(0, "1"), 0);
    EXPECT_TRUE(capture.contains("Column u8 has a value of null"));
    EXPECT_FALSE(capture.contains("Column i8 has a value of null"));
}

TEST_F(TableEngine, PrintShowsEveryFieldButNeverASecret)
{
    TestRecord &r = record();
    r.i8 = -5;
    // Above INT32_MAX, so printing through a signed 32-bit type would show a negative number.
    r.u32 = 4000000000u;
    r.flag = 1;
    std::strcpy(r.text, "abcd");
    r.serial = 0xDEADBEEF;
    r.date = 1700000000;
    std::strcpy(r.pin, "4711");

    vtllog::Capture capture;
    db_table::print(kTable, area.get(), 0, "unit");
    db_table::print(kTable, area.get(), 0, nullptr);
    EXPECT_TRUE(capture.contains("==> [unit]:test_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains("=== >>> test_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains(" i8 = -5"));
    EXPECT_TRUE(capture.contains(" u32 = 4000000000"));
    EXPECT_TRUE(capture.contains(" flag = 1"));
    EXPECT_TRUE(capture.contains(" text = abcd"));
    EXPECT_TRUE(capture.contains(" serial = 0xDEADBEEF"));
    EXPECT_TRUE(capture.contains(" date = 1700000000"));
    EXPECT_TRUE(capture.contains(" pin = [hidden]"));
    // The pin's digits must be missing from both prints, not just from its own line.
    EXPECT_TRUE(capture.noneContains("4711"));
    EXPECT_FALSE(capture.contains("unused"));
}

TEST(TableEngineKeys, LocalIdsRecordKeysAndDeviceRowsAtBothEndsOfAFamily)
{
    db_table::Table family = db_table::deviceTable<TestRecord>(0, 146, 8); // global ids 147 to 154
    family.table = "family";
    family.keyColumn = "family_id";
    const db_table::Table indexed = db_table::indexedTable<TestRecord>(0, 10, 1); // keys 1 to 10
    // Key 0 separates the two checks on a family: it isn't a local id, yet it has a record. The
    // indexed table, which starts at 1, has none for 0 but still has 9 and 10.
    const struct {
        int32_t key;
        bool localId, familyRecord, indexedRecord;
    } cases[] = {{-1, false, false, false}, {0, false, true, false},  {1, true, true, true},    {8, true, true, true},
                 {9, false, false, true},   {10, false, false, true}, {11, false, false, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(db_table::isLocalId(family, c.key), c.localId) << c.key;
        EXPECT_EQ(db_table::hasRecord(family, c.key), c.familyRecord) << c.key;
        EXPECT_EQ(db_table::hasRecord(indexed, c.key), c.indexedRecord) << c.key;
    }
    std::unique_ptr<shared_memory_s> area(new shared_memory_s());
    EXPECT_EQ(&db_table::deviceRow(family, area.get(), 1), &area->Devices[147]);
    EXPECT_EQ(&db_table::deviceRow(family, area.get(), 8), &area->Devices[154]);
}

TEST(TableEngineText, StatementsOfNumbersKeyedAndSingleRow)
{
    db_table::Table family = db_table::deviceTable<TestRecord>(0, 146, 8);
    family.table = "family";
    family.keyColumn = "family_id";
    EXPECT_EQ(db_table::numberUpdate(family, {{"a", 1}, {"b", -2}}, 8),
              "UPDATE family SET a=1, b=-2 WHERE family_id=8");
    // A single-row table has no key column, so no WHERE is added. INT64_MIN checks the end of the
    // range, where negating the number first would overflow.
    EXPECT_EQ(db_table::numberUpdate(kTable, {{"i64", INT64_MIN}}), "UPDATE test_table SET i64=-9223372036854775808");
}

TEST(TableEngineText, StoredFormsOfSerialsAndDates)
{
    EXPECT_EQ(db_table::formatSerial(0xA), "0000000A");
    EXPECT_EQ(db_table::formatSerial(0xDEADBEEF), "DEADBEEF");
    // 64-bit serials: 8 digits while they fit in 32 bits, else 16; read back whole.
    EXPECT_EQ(db_table::formatSerial64(0xFFFFFFFFu), "FFFFFFFF");
    EXPECT_EQ(db_table::formatSerial64(UINT64_C(0x100000000)), "0000000100000000");
    EXPECT_EQ(db_table::readSerial64("0000000100000000"), UINT64_C(0x100000000));
    EXPECT_EQ(db_table::readSerial64("e004015012345678 "), UINT64_C(0xE004015012345678));
    EXPECT_EQ(db_table::readSerial64("1G"), 1u);
    EXPECT_EQ(db_table::readSerial64(nullptr), 0u);
    // -1 is what the parser stores for an empty date, so writing it back as empty text keeps the
    // round trip.
    EXPECT_EQ(db_table::formatDate(-1), "");
    const std::string text = db_table::formatDate(1700000000);
    // The shape is checked, ten characters of date, one between and eight of time, and then the
    // way back, but not the digits themselves.
    ASSERT_EQ(text.size(), 19u);
    EXPECT_EQ(text[2], '-');
    EXPECT_EQ(text[5], '-');
    EXPECT_EQ(date_string_to_time(text.c_str()), 1700000000);
}

} // namespace
