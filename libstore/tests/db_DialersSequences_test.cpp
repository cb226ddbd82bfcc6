// The dialersSequences table module: step lists, the cleared block, the
// dial-sequence setter (database first, for every type) and the print.
#include "db_DialersSequences.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using storetest::loggedAt;
using Steps = std::array<uint8_t, DIAL_SEQUENCE_STEPS>;

// Each test works on the shared area behind shm and on the database that exec() and the query
// helpers reach, so a case can set a row, call the module and compare both sides.
class DialersSequences : public storetest::DeviceStoreTest {
  protected:
    dialsequences_tbl_t &block() { return shm->dialSequences; }
    // Copies a raw step array into a std::array, because arrays have no == of their own and
    // EXPECT_EQ needs one. The reference parameter fixes the length, so memcpy cannot run past the
    // field.
    static Steps steps(const uint8_t (&field)[DIAL_SEQUENCE_STEPS])
    {
        Steps s;
        std::memcpy(s.data(), field, s.size());
        return s;
    }
};

// What the setter's types map to.
struct Type {
    uint32_t type;
    const char *name;
    const char *sequenceColumn;
    const char *retriesColumn;
    // Pointers to members rather than addresses: the same entry can be applied to the shared block
    // or to a local expected copy, as in expected.*t.steps.
    uint8_t (dialsequences_tbl_t::*steps)[DIAL_SEQUENCE_STEPS];
    uint8_t dialsequences_tbl_t::*retries;
};

// The name comes from #type, so it is the enumerator's spelling, which the setter's log line must
// show. With kind message and what Test, the pasted column and the pasted field are both
// dialersSequences_message_protocolTest_sequence, so the two cannot drift apart.
#define TYPE(type, kind, what)                                                                                         \
    {                                                                                                                  \
        type, #type, "dialersSequences_" #kind "_protocol" #what "_sequence",                                          \
            "dialersSequences_" #kind "_protocol" #what "_retries",                                                    \
            &dialsequences_tbl_t::dialersSequences_##kind##_protocol##what##_sequence,                                 \
            &dialsequences_tbl_t::dialersSequences_##kind##_protocol##what##_retries                                   \
    }

const Type kTypes[] = {
    TYPE(E_DS_TEST_MSG_SEQ, message, Test),         TYPE(E_DS_COMFORT_MSG_SEQ, message, Comfort),
    TYPE(E_DS_SECURITY_MSG_SEQ, message, Security), TYPE(E_DS_TEST_VIDEO_SEQ, video, Test),
    TYPE(E_DS_COMFORT_VIDEO_SEQ, video, Comfort),   TYPE(E_DS_SECURITY_VIDEO_SEQ, video, Security),
};

#undef TYPE

TEST_F(DialersSequences, StepListsLoadTheFirstTwoCharactersOfUpToSixElements)
{
    struct ListCase {
        const char *text; // NULL: a NULL value
        Steps loaded;
    };
    // A seventh element is dropped and missing ones stay 0. "123" gives 12, since only two
    // characters are read; "1x" gives 1 and "x1" gives 0. An empty element still takes its place,
    // so "1,,3" puts 3 in the third step and not the second. Empty text and NULL both give six
    // zeros.
    const ListCase cases[] = {
        {"1,2,3", {1, 2, 3, 0, 0, 0}},
        {"1,2,3,4,5,6,7", {1, 2, 3, 4, 5, 6}},
        {"01,16,00,00,00,00", {1, 16, 0, 0, 0, 0}},
        {"123,4", {12, 4, 0, 0, 0, 0}},
        {"1x,x1,9", {1, 0, 9, 0, 0, 0}},
        {"1,,3", {1, 0, 3, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0, 0}},
        {nullptr, {0, 0, 0, 0, 0, 0}},
    };
    for (const ListCase &c : cases) {
        // Text is put in quotes and NULL is not, so the last case stores a real SQL NULL and not
        // the word. The string also names the case in the trace.
        const std::string value = c.text != nullptr ? "'" + std::string(c.text) + "'" : "NULL";
        SCOPED_TRACE(value);
        // No WHERE clause is needed, as the table is used as a single row.
        exec("UPDATE dialersSequences SET dialersSequences_video_protocolComfort_sequence = " + value);
        std::memset(&block(), 0x5A, sizeof block()); // cleared by the load
        ASSERT_EQ(vtldb_getDialersSequences(shm), 0u);
        EXPECT_EQ(steps(block().dialersSequences_video_protocolComfort_sequence), c.loaded);
    }
}

TEST_F(DialersSequences, RowFillsEveryFieldOfTheBlock)
{
    exec("UPDATE dialersSequences SET "
         "dialersSequences_message_protocolTest_sequence = '1,2', dialersSequences_message_protocolTest_retries = 1, "
         "dialersSequences_message_protocolComfort_sequence = '3', "
         "dialersSequences_message_protocolComfort_retries = 2, "
         "dialersSequences_message_protocolSecurity_sequence = '4,5,6,7,8,9', "
         "dialersSequences_message_protocolSecurity_retries = 3, "
         "dialersSequences_video_protocolTest_sequence = '10', dialersSequences_video_protocolTest_retries = 4, "
         "dialersSequences_video_protocolComfort_sequence = '11', "
         "dialersSequences_video_protocolComfort_retries = 5, "
         "dialersSequences_video_protocolSecurity_sequence = '12,16', "
         "dialersSequences_video_protocolSecurity_retries = 6, dialersSequences_stun_protocolId = 7, "
         "dialersSequences_stun_protocolRetries = 8, dialersSequences_voice_sequence = 9, "
         "dialersSequences_voice_retries = NULL");
    // The row holds NULL for this column. The 99 makes sure that the 0 expected below comes from
    // the load and was not there before.
    block().dialersSequences_voice_retries = 99;
    ASSERT_EQ(vtldb_getDialersSequences(shm), 0u);
    // Filled by position, so the values must follow the field order of dialsequences_tbl_t. A
    // field added or moved there has to be added or moved here too.
    const dialsequences_tbl_t expected = {{1, 2, 0, 0, 0, 0},
                                          1,
                                          {3, 0, 0, 0, 0, 0},
                                          2,
                                          {4, 5, 6, 7, 8, 9},
                                          3,
                                          {10, 0, 0, 0, 0, 0},
                                          4,
                                          {11, 0, 0, 0, 0, 0},
                                          5,
                                          {12, 16, 0, 0, 0, 0},
                                          6,
                                          7,
                                          8,
                                          9,
                                          0};
    EXPECT_EQ(std::memcmp(&block(), &expected, sizeof expected), 0);

    // A column the module does not know turns the result into 19, yet the known ones are still
    // loaded: the protocol id reads 7 after the second load as well. A caller that treats 19 as
    // "nothing loaded" would be wrong.
    exec("ALTER TABLE dialersSequences ADD COLUMN extra INTEGER");
    EXPECT_EQ(vtldb_getDialersSequences(shm), 19u);
    EXPECT_EQ(block().dialersSequences_stun_protocolId, 7);
    EXPECT_EQ(vtldb_getDialersSequences(nullptr), 2u);
}

// Each type changes its own columns and fields only; a reload gives the same
// block.
TEST_F(DialersSequences, SetterStoresTheRowThenTheBlockForEveryType)
{
    ASSERT_EQ(vtldb_getDialersSequences(shm), 0u);
    uint8_t n = 0;
    for (const Type &t : kTypes) {
        SCOPED_TRACE(t.name);
        ++n;
        // The setter is given the steps twice, as bytes for the block and as text for the row. For
        // the third type these are {3, 16, 0, 2, 0, 0} and "03,16,00,02,00,00", with 5 retries.
        // The counter makes the values differ by type, so a write to the wrong column cannot pass
        // unnoticed.
        const uint8_t newSteps[DIAL_SEQUENCE_STEPS] = {n, 16, 0, 2, 0, 0};
        const std::string text = "0" + std::to_string(n) + ",16,00,02,00,00";
        // Taken afresh in each round, so it carries the changes of the types before. Only two
        // fields are then altered, and the comparison of the whole block fails if the setter
        // touches another one.
        dialsequences_tbl_t expected = block();
        std::memcpy(expected.*t.steps, newSteps, sizeof newSteps);
        expected.*t.retries = static_cast<uint8_t>(n + 2);

        vtllog::Capture capture;
        ASSERT_EQ(vtldb_updateDialSequence(t.type, static_cast<uint8_t>(n + 2), newSteps, text.c_str()), 0u);
        EXPECT_EQ(std::memcmp(&block(), &expected, sizeof expected), 0);
        // The row keeps the text exactly as it was passed, leading zeros included; it is not
        // rebuilt from the bytes.
        EXPECT_EQ(queryText(std::string("SELECT ") + t.sequenceColumn + " FROM dialersSequences"), text);
        EXPECT_EQ(queryInt(std::string("SELECT ") + t.retriesColumn + " FROM dialersSequences"), n + 2);
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_DETAIL, "DB UPDATED"));
        // The log shows the byte array and not the text: for the first type it reads ": 1 16 0 2 0
        // 0", followed by 3 retries.
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_DETAIL, std::string("seqType: ") + t.name + " \n") &&
                    capture.contains(": " + std::to_string(n) + " 16 0 2 0 0\nnumOfRetries " + std::to_string(n + 2)));

        // The block is emptied first, so an equal result can only have come from the row. This
        // shows that the text and the bytes given to the setter agree once the text is parsed.
        std::memset(&block(), 0, sizeof block());
        ASSERT_EQ(vtldb_getDialersSequences(shm), 0u);
        EXPECT_EQ(std::memcmp(&block(), &expected, sizeof expected), 0);
    }
}

TEST_F(DialersSequences, UnknownTypeChangesNothing)
{
    const uint8_t newSteps[DIAL_SEQUENCE_STEPS] = {1, 2, 3, 4, 5, 6};
    const dialsequences_tbl_t before = block();
    // A type without a sequence returns 17, the same code as a failed update, so the code alone
    // does not tell the two apart. The log line does.
    for (uint32_t type : {3u, 7u, UINT32_MAX}) {
        vtllog::Capture capture;
        EXPECT_EQ(vtldb_updateDialSequence(type, 1, newSteps, "01,02,03,04,05,06"), 17u) << type;
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_DETAIL, "vtldb_updateDialSequence ERROR!")) << type;
        EXPECT_FALSE(capture.contains("DB UPDATED"));
    }
    EXPECT_EQ(std::memcmp(&block(), &before, sizeof before), 0);
    EXPECT_EQ(queryText("SELECT dialersSequences_message_protocolTest_sequence FROM dialersSequences"), "0,0,0,0,0,0");
    // The type is valid here, so the 2 is due to the null argument alone. Either of the two step
    // forms being null is enough to refuse the call.
    EXPECT_EQ(vtldb_updateDialSequence(E_DS_TEST_MSG_SEQ, 1, nullptr, "01"), 2u);
    EXPECT_EQ(vtldb_updateDialSequence(E_DS_TEST_MSG_SEQ, 1, newSteps, nullptr), 2u);
    EXPECT_EQ(std::memcmp(&block(), &before, sizeof before), 0);
}

// Database first for every type, the video security sequence included.
TEST_F(DialersSequences, FailedUpdateLeavesTheBlockAsItWas)
{
    // With the table renamed, the UPDATE finds nothing to work on and fails for each type, while
    // the shared area stays usable for the comparison.
    exec("ALTER TABLE dialersSequences RENAME TO dialersSequences_elsewhere");
    const uint8_t newSteps[DIAL_SEQUENCE_STEPS] = {5, 5, 5, 5, 5, 5};
    const dialsequences_tbl_t before = block();
    for (const Type &t : kTypes) {
        vtllog::Capture capture;
        EXPECT_EQ(vtldb_updateDialSequence(t.type, 4, newSteps, "05,05,05,05,05,05"), 17u) << t.name;
        // The logged statement holds the placeholders ?1 and ?2: the steps and the retries are
        // bound, and only the two column names are formatted into the text.
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_DETAIL,
                             std::string("*****SQL error. SQL query is UPDATE dialersSequences SET ") +
                                 t.sequenceColumn + " = ?1, " + t.retriesColumn + " = ?2******"))
            << t.name;
        EXPECT_FALSE(capture.contains("seqType:")) << t.name;
    }
    EXPECT_EQ(std::memcmp(&block(), &before, sizeof before), 0);
}

// Column names are formatted into the statement: only the table's own pass.
TEST_F(DialersSequences, StatementTakesOnlyTheTablesColumns)
{
    // The pairs are a column name with a further statement behind it, a column of another table, a
    // null name, and one column named twice. Each has one valid half, apart from the last, where
    // both names exist but must differ.
    const char *const refused[][2] = {
        {"dialersSequences_voice_retries = 1; DROP TABLE dialers; --", "dialersSequences_voice_retries"},
        {"dialersSequences_voice_sequence", "panel_config_serialNumber"},
        {nullptr, "dialersSequences_voice_retries"},
        {"dialersSequences_voice_retries", "dialersSequences_voice_retries"},
    };
    for (const auto &columns : refused) {
        vtllog::Capture capture;
        // The sense is the reverse of the vtldb_ functions: here 0 means that nothing was written
        // and 1 that the row was updated.
        EXPECT_EQ(updateDialSequenceDB(columns[0], columns[1], "1", 1), 0);
        EXPECT_FALSE(capture.contains("DB UPDATED"));
    }
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM dialers"), 0); // still there
    EXPECT_EQ(queryInt("SELECT dialersSequences_voice_retries FROM dialersSequences"), 0);

    // The voice columns pass the same check, although no entry of kTypes leads to them.
    EXPECT_EQ(updateDialSequenceDB("dialersSequences_voice_sequence", "dialersSequences_voice_retries", "4", 2), 1);
    EXPECT_EQ(queryInt("SELECT dialersSequences_voice_sequence FROM dialersSequences"), 4);
    EXPECT_EQ(queryInt("SELECT dialersSequences_voice_retries FROM dialersSequences"), 2);
}

TEST_F(DialersSequences, PrintShowsTheSequencesAsTextAndTheFurtherFields)
{
    // Three steps are stored but six are printed, "4,16,1,0,0,0", because the print reads the
    // loaded block and not the row. The load therefore has to come first.
    exec("UPDATE dialersSequences SET dialersSequences_message_protocolSecurity_sequence = '4,16,1', "
         "dialersSequences_message_protocolSecurity_retries = 3, dialersSequences_voice_sequence = 2");
    ASSERT_EQ(vtldb_getDialersSequences(shm), 0u);
    vtllog::Capture capture;
    // A null caller name gives the "=== >>>" header; a given name would be shown in brackets
    // instead.
    vtldb_dialerssequencesTbl_print(shm, nullptr);
    EXPECT_TRUE(capture.contains("=== >>> dialsequences_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains(" dialersSequences_message_protocolSecurity_sequence = 4,16,1,0,0,0"));
    EXPECT_TRUE(capture.contains(" dialersSequences_message_protocolSecurity_retries = 3"));
    EXPECT_TRUE(capture.contains(" dialersSequences_voice_sequence = 2"));
    EXPECT_EQ(capture.size(), 17u); // the header and 16 columns
}

} // namespace
