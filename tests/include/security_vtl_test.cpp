/*
 * Checks the names given to the security enumerations and the byte layout of the security records.
 * The name tests run in a fixture that captures log lines, because a lookup has two results: the
 * string returned and, for an invalid value in most tables, a fatal line. The record tests copy
 * structs to bytes and compare them with values written out by hand, which fixes sizes, offsets
 * and little-endian order. The request is also sent through the common record's encoder and
 * decoder.
 */
#include "common_vtl.h"
#include "security_vtl.h"
#include "logging_vtl.h"

#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Collects the log lines of one test.
class SecurityNames : public ::testing::Test {
  protected:
    struct Line {
        int level;
        std::string text;
    };
    // The hook receives this fixture as its context, so TearDown has to remove it before the
    // object goes away.
    void SetUp() override { vtllog_setCaptureHook(&SecurityNames::capture, this); }
    void TearDown() override { vtllog_setCaptureHook(nullptr, nullptr); }

    // The hook is a plain function pointer, so this has to be static and gets the fixture back
    // from context. Output of other kinds is ignored and does not disturb the counts.
    static void capture(void *context, int kind, int level, const char *text)
    {
        auto *self = static_cast<SecurityNames *>(context);
        if (kind == VTLLOG_KIND_LINE) {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->lines.push_back({level, text});
        }
    }
    // True when exactly one line was logged, at `level`, ending in `text`.
    ::testing::AssertionResult loggedOnce(int level, const std::string &text)
    {
        // Compares only the end of the line, so whatever the logger puts in front does not matter.
        // The lines are cleared on success alone, which lets the next case start from zero.
        std::lock_guard<std::mutex> lock(mutex);
        if (lines.size() != 1) {
            return ::testing::AssertionFailure() << lines.size() << " lines logged";
        }
        const Line &l = lines[0];
        // The sizes are compared first: with a shorter line the subtraction would wrap around and
        // compare would throw.
        bool endsWith =
            l.text.size() >= text.size() && l.text.compare(l.text.size() - text.size(), text.size(), text) == 0;
        if (l.level != level || !endsWith) {
            return ::testing::AssertionFailure() << "logged [" << l.level << "] " << l.text;
        }
        lines.clear();
        return ::testing::AssertionSuccess();
    }
    size_t lineCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines.size();
    }

    std::mutex mutex;
    std::vector<Line> lines;
};

// The MAX_ values have names of their own and are valid input, so the first invalid value lies
// after them.
TEST_F(SecurityNames, NamesAtBothEndsOfEveryTable)
{
    EXPECT_STREQ(stringFromSec_partition(PARTITION_FULL), "PARTITION_FULL");
    EXPECT_STREQ(stringFromSec_partition(PARTITION_FDN), "PARTITION_FDN");
    EXPECT_STREQ(stringFromSec_partition(MAX_PARTITION_ID), "MAX_PARTITION_ID");
    EXPECT_STREQ(stringFromSec_state(STATE_ALARM), "STATE_ALARM");
    EXPECT_STREQ(stringFromSec_state(STATE_ENTRY_TIME), "STATE_ENTRY_TIME");
    EXPECT_STREQ(stringFromSec_state(MAX_SEC_STATE), "MAX_SEC_STATE");
    EXPECT_STREQ(stringFromSec_cmd(SEC_CMD_ARM_PARTITION), "SEC_CMD_ARM_PARTITION");
    EXPECT_STREQ(stringFromSec_cmd(SEC_SAFETY_FLOOD_EVENT), "SEC_SAFETY_FLOOD_EVENT");
    EXPECT_STREQ(stringFromSec_cmd(SEC_SAFETY_GAS_SUBSIDED_EVENT), "SEC_SAFETY_GAS_SUBSIDED_EVENT");
    EXPECT_STREQ(stringFromSec_cmd(MAX_SEC_CMD), "MAX_SEC_CMD");
    EXPECT_STREQ(stringFromSec_update_state_fail_reason(SEC_REASON_TAMPER_OPEN), "SEC_REASON_TAMPER_OPEN");
    EXPECT_STREQ(stringFromSec_update_state_fail_reason(SEC_REASON_STOP_EXIT_FOR_CERTIFICATION),
                 "SEC_REASON_STOP_EXIT_FOR_CERTIFICATION");
    EXPECT_STREQ(stringFromSec_update_state_fail_reason(MAX_UPDATE_STATE_FAIL_REASON), "MAX_UPDATE_STATE_FAIL_REASON");
    EXPECT_STREQ(stringFromSec_Update_cmd(SECURITY_UPDATE_TO_DISARM_STATE_CMD), "SECURITY_UPDATE_TO_DISARM_STATE_CMD");
    EXPECT_STREQ(stringFromSec_Update_cmd(SECURITY_UPDATE_LINKED_ARM_STATE_CMD),
                 "SECURITY_UPDATE_LINKED_ARM_STATE_CMD");
    EXPECT_STREQ(stringFromSec_Update_cmd(MAX_SECURITY_UPDATE_STATE), "MAX_SECURITY_UPDATE_STATE");
    EXPECT_STREQ(stringFromDEVICE_ARM_TYPE_E(E_DEVICE_ARM_TYPE_NONE), "E_DEVICE_ARM_TYPE_NONE");
    EXPECT_STREQ(stringFromDEVICE_ARM_TYPE_E(E_DEVICE_ARM_TYPE_PERIMETER), "E_DEVICE_ARM_TYPE_PERIMETER");
    // A valid lookup must not log; one stray line from any call above shows here.
    EXPECT_EQ(lineCount(), 0u);
}

TEST_F(SecurityNames, EveryNameIsTheEnumeratorsOwn)
{
    // Spot checks in the middle, where an off-by-one in a table would show.
    EXPECT_STREQ(stringFromSec_partition(PARTITION_24_HOURS), "PARTITION_24_HOURS");
    EXPECT_STREQ(stringFromSec_state(STATE_EXIT_TIME), "STATE_EXIT_TIME");
    EXPECT_STREQ(stringFromSec_cmd(SEC_DETECTION_JAMMING_EVENT), "SEC_DETECTION_JAMMING_EVENT");
    EXPECT_STREQ(stringFromSec_update_state_fail_reason(SEC_REASON_CANT_ARM_LINKED_PART),
                 "SEC_REASON_CANT_ARM_LINKED_PART");
    EXPECT_STREQ(stringFromSec_Update_cmd(SECURITY_UPDATE_STATE_FAIL_CMD), "SECURITY_UPDATE_STATE_FAIL_CMD");
    EXPECT_STREQ(stringFromDEVICE_ARM_TYPE_E(E_DEVICE_ARM_TYPE_24_HOURS), "E_DEVICE_ARM_TYPE_24_HOURS");
    // The position is the value on the wire: smoke is 2 and gas is 3, so reordering the list would
    // change the meaning of stored events.
    const char *alarms[] = {"none", "flood", "smoke", "gas", "intrusion", "panic", "duress", "shock"};
    for (uint32_t i = 0; i < HAX_ALARM_TYPE_COUNT; ++i) {
        EXPECT_STREQ(hax_alarmType_names[i], alarms[i]);
    }
    EXPECT_STREQ(hax_alarmType_names[HAX_ALARM_TYPE_GAS], "gas");
}

TEST_F(SecurityNames, OutOfRangeGivesErrEnumAndOneFatalLine)
{
    struct Case {
        const char *(*name)(uint32_t);
        uint32_t value;
        const char *line;
    } cases[] = {
        {stringFromSec_partition, 10, "10 is not a valid sec_partition"},
        {stringFromSec_state, 6, "6 is not a valid sec_state"},
        {stringFromSec_cmd, 20, "20 is not a valid sec_cmd"},
        {stringFromSec_update_state_fail_reason, 21, "21 is not a valid sec_update_state_fail_reason"},
        {stringFromSec_Update_cmd, 9, "9 is not a valid sec_update_cmd"},
        {stringFromSec_Update_cmd, 0, "0 is not a valid sec_update_cmd"}, // no code 0: not read before the table
        {stringFromSec_partition, 0xFFFFFFFFu, "-1 is not a valid sec_partition"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(c.name(c.value), "ERR ENUM") << c.line;
        EXPECT_TRUE(loggedOnce(VTLLOG_LEVEL_FATAL, c.line));
    }
    // This lookup has a fallback text of its own instead of ERR ENUM.
    EXPECT_STREQ(stringFromDEVICE_ARM_TYPE_E(6), "Unknown E_DeviceArmType");
    EXPECT_STREQ(stringFromDEVICE_ARM_TYPE_E(0xFFFFFFFFu), "Unknown E_DeviceArmType");
}

TEST(SecurityRecords, RequestLayout)
{
    EXPECT_EQ(sizeof(Sec_input_msg), 28u);
    Sec_input_msg msg;
    // The comparison covers all 28 bytes, so the gaps between the fields must be zero too, and
    // assigning the fields alone would not set them.
    memset(&msg, 0, sizeof msg);
    msg.partition = PARTITION_SAFETY;
    msg.linkedPartition = MAX_PARTITION_ID;
    msg.command = SEC_CMD_DISARM_PARTITION;
    msg.exitTime = 0x0102;
    msg.updatePrevState = 1;
    msg.deviceId = 0x0A0B0C0D;
    msg.deviceType = 0x53;
    uint8_t wire[28];
    memcpy(wire, &msg, sizeof wire);
    // The low byte comes first: exitTime 0x0102 is 02 01 at offset 12, and deviceId 0x0A0B0C0D is
    // 0D 0C 0B 0A at offset 20.
    const uint8_t expected[28] = {6, 0, 0, 0, 9, 0, 0,    0,    4,    0,    0,    0, 0x02, 0x01,
                                  0, 0, 1, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0x53, 0, 0,    0};
    EXPECT_EQ(0, memcmp(wire, expected, sizeof wire));

    // It travels in the common record with command 0 on topic 11.
    uint8_t buf[48];
    // 20 header bytes and 28 bytes of request fill the 48 exactly.
    ASSERT_EQ(vtl_encodePayload(buf, sizeof buf, "FRONTD", 0, TOPIC_SECURITY_MANAGER, &msg, sizeof msg), 48u);
    vtl_payload_view view;
    ASSERT_TRUE(vtl_decodePayload(buf, sizeof buf, &view));
    ASSERT_EQ(view.length, SEC_INPUT_MSG_SIZE);
    Sec_input_msg back;
    // Copied instead of cast, because view.data points into a byte buffer that promises no
    // alignment for the struct.
    memcpy(&back, view.data, sizeof back);
    EXPECT_EQ(back.deviceId, 0x0A0B0C0Du);
    EXPECT_EQ(back.exitTime, 0x0102);
}

TEST(SecurityRecords, MulticastAndSafetyEventLayout)
{
    EXPECT_EQ(sizeof(Sec_mqtt_output_msg), 32u);
    // The refusal template {9, 8, 20, 0, 0, 9, 0, 20} as eight little-endian words.
    const Sec_mqtt_output_msg refusal = {MAX_PARTITION_ID,
                                         MAX_SECURITY_UPDATE_STATE,
                                         MAX_UPDATE_STATE_FAIL_REASON,
                                         0,
                                         0,
                                         MAX_PARTITION_ID,
                                         0,
                                         MAX_UPDATE_STATE_FAIL_REASON};
    uint8_t wire[32];
    memcpy(wire, &refusal, sizeof wire);
    const uint32_t words[8] = {9, 8, 20, 0, 0, 9, 0, 20};
    for (int i = 0; i < 8; ++i) {
        // Builds each word from its bytes by shifting, so the expected order is little-endian
        // whatever the host uses. The casts come first because a byte would be promoted to int,
        // and a high one shifted by 24 would reach the sign bit.
        uint32_t w = static_cast<uint32_t>(wire[4 * i]) | static_cast<uint32_t>(wire[4 * i + 1]) << 8 |
                     static_cast<uint32_t>(wire[4 * i + 2]) << 16 | static_cast<uint32_t>(wire[4 * i + 3]) << 24;
        EXPECT_EQ(w, words[i]) << "word " << i;
    }

    EXPECT_EQ(sizeof(safetyEventInfo_s), 20u);
    safetyEventInfo_s block[MAX_SAFETY_EVENTS];
    // 50 events of 20 bytes with no gap between them.
    EXPECT_EQ(sizeof block, 1000u);
    memset(block, 0, sizeof block);
    // Fills the last event, which starts at 49 * 20 = 980. A different element size would move it
    // away from the offset compared below.
    block[49].kind = HAX_ALARM_TYPE_SMOKE;
    block[49].time = 0x11223344;
    block[49].deviceId = 7;
    block[49].deviceType = 0x53;
    block[49].disarmed = 1;
    uint8_t raw[1000];
    memcpy(raw, block, sizeof raw);
    const uint8_t last[20] = {2, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 7, 0, 0, 0, 0x53, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(0, memcmp(raw + 980, last, sizeof last));
}

} // namespace
