/*
 * Checks how a command table chooses a function by command and data length, and which tables count
 * as well formed. The handlers append a short text to g_calls, so that a test can compare the
 * result of dispatch with the function that really ran. That list is shared, so the tests that
 * dispatch clear it first. Record encodes and decodes real bytes, which gives dispatch a record in
 * the form a payload would have.
 */
#include "probe_core.h"
#include "program_commands.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_calls;

void onA(const program::Received &m)
{
    g_calls.push_back("A" + std::to_string(m.record.length));
}
void onB(const program::Received &m)
{
    g_calls.push_back("B" + std::to_string(m.record.length));
}
void onUnsupported(const program::Received &m)
{
    g_calls.push_back("unsupported " + std::to_string(m.record.command));
}
void onWrongLength(const program::Received &m)
{
    g_calls.push_back("length " + std::to_string(m.record.command));
}

// Command 3 takes no data and command 9 takes 2 to 6 bytes, with both ends allowed.
const program::CommandRow kRows[] = {{3, 0, 0, onA}, {9, 2, 6, onB}};

// A received record as the frame hands it over.
struct Record {
    std::vector<uint8_t> bytes;
    // Points into bytes, so it is valid only while this Record lives and its buffer is not
    // resized; a copy would still point at the first one's buffer.
    program::Received received{};
    Record(uint16_t command, uint32_t length)
    {
        bytes.resize(VTL_MQTTPAYLOAD_HEADER_SIZE + length);
        std::vector<uint8_t> data(length, 0x5A);
        vtl_encodePayload(bytes.data(), bytes.size(), "PEER", command, TOPIC_UNITTEST_MDL, data.data(), length);
        received.topic = "Process/UNITTEST_MDL";
        received.bytes = bytes.data();
        received.size = bytes.size();
        EXPECT_TRUE(vtl_decodePayload(received.bytes, received.size, &received.record));
    }
};

TEST(CommandTable, TheLengthIsCheckedBeforeTheHandlerAndUnknownCommandsTakeTheirPath)
{
    const auto table = program::commandTable("Process/UNITTEST_MDL", kRows, onUnsupported, onWrongLength);
    const struct {
        uint16_t command;
        uint32_t length;
        program::Dispatch result;
        const char *call;
    } cases[] = {
        {3, 0, program::Dispatch::Handled, "A0"},
        {3, 1, program::Dispatch::WrongLength, "length 3"},
        {9, 1, program::Dispatch::WrongLength, "length 9"},
        {9, 2, program::Dispatch::Handled, "B2"},
        {9, 6, program::Dispatch::Handled, "B6"},
        {9, 7, program::Dispatch::WrongLength, "length 9"},
        {4, 0, program::Dispatch::Unsupported, "unsupported 4"},
    };
    for (const auto &c : cases) {
        g_calls.clear();
        Record record(c.command, c.length);
        EXPECT_EQ(program::dispatch(table, record.received), c.result) << c.command << "/" << c.length;
        // Comparing the whole list also shows that no second function ran for the record.
        EXPECT_EQ(g_calls, std::vector<std::string>{c.call}) << c.command << "/" << c.length;
    }
}

TEST(CommandTable, WithoutItsOwnPathsARefusedCommandRunsNoHandler)
{
    const auto table = program::commandTable("Process/UNITTEST_MDL", kRows);
    g_calls.clear();
    Record unknown(4, 0);
    Record tooLong(3, 2);
    // Without the two fallback functions the caller still learns the reason from the result. The
    // second record has 2 bytes where the row for command 3 allows 0.
    EXPECT_EQ(program::dispatch(table, unknown.received), program::Dispatch::Unsupported);
    EXPECT_EQ(program::dispatch(table, tooLong.received), program::Dispatch::WrongLength);
    EXPECT_TRUE(g_calls.empty());
}

TEST(CommandTable, AWellFormedTableHasHandlersRangesAndOneRowPerCommand)
{
    EXPECT_TRUE(program::isWellFormed(probe::kCommands));
    EXPECT_TRUE(program::isWellFormed(program::commandTable("t", kRows)));
    // Each of the three tables breaks one rule: a command listed twice, although its ranges 0 to 0
    // and 1 to 1 do not overlap, a minimum of 4 above a maximum of 2, and a null handler.
    const program::CommandRow twice[] = {{3, 0, 0, onA}, {3, 1, 1, onB}};
    const program::CommandRow backwards[] = {{3, 4, 2, onA}};
    const program::CommandRow noHandler[] = {{3, 0, 0, nullptr}};
    EXPECT_FALSE(program::isWellFormed(program::commandTable("t", twice)));
    EXPECT_FALSE(program::isWellFormed(program::commandTable("t", backwards)));
    EXPECT_FALSE(program::isWellFormed(program::commandTable("t", noHandler)));
    // The minimum of 5 covers the four id bytes and the battery byte that onDeviceStatus reads
    // unchecked. Command 4 is a gap in the probe's table, so the lookup gives null.
    EXPECT_EQ(program::findCommand(probe::kCommands, 2)->minLength, 5u);
    EXPECT_EQ(program::findCommand(probe::kCommands, 4), nullptr);
}

} // namespace
