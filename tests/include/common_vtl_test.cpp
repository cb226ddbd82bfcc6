/*
 * Pins down the byte layout of the common record and the texts returned for topic ids and result
 * codes. A record is a 20-byte header, followed by the data. vtl_encodePayload returns the total
 * number of bytes written, or 0 when it refuses, and vtl_decodePayload checks a buffer and fills a
 * view of it. The expected bytes are written out by hand, so a change of field order, padding or
 * byte order fails here even if encoding and decoding still agree with each other.
 */
#include "common_vtl.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(CommonRecord, LayoutOfTheHeader)
{
    EXPECT_EQ(sizeof(vtl_mqttpayload_type_s), 20u);

    uint8_t buf[64];
    // The 0xEE fill shows which bytes the encoder wrote: the alignment bytes must turn into zeros
    // and byte 20 must stay as it was.
    memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(vtl_encodePayload(buf, sizeof buf, "SECURIT", 0x1234, TOPIC_SECURITY_MANAGER, nullptr, 0), 20u);
    const uint8_t expected[20] = {'S',  'E',  'C', 'U', 'R', 'I', 'T', 0, // sender, NUL at byte 7
                                  0x34, 0x12, 0,   0,                     // command, alignment
                                  11,   0,    0,   0,                     // topic id
                                  0,    0,    0,   0};                    // length 0
    EXPECT_EQ(0, memcmp(buf, expected, sizeof expected));
    EXPECT_EQ(buf[20], 0xEE); // nothing after a record without data
}

TEST(CommonRecord, SenderIsZeroFilledAndCutToSevenCharacters)
{
    uint8_t buf[32];
    memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(vtl_encodePayload(buf, sizeof buf, "LTE", 1, TOPIC_ALL, nullptr, 0), 20u);
    const uint8_t lte[8] = {'L', 'T', 'E', 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(buf, lte, 8));

    // Nine characters go in and the first seven are kept, so byte 7 stays free for the NUL.
    ASSERT_EQ(vtl_encodePayload(buf, sizeof buf, "MESSENGER", 1, TOPIC_ALL, nullptr, 0), 20u);
    EXPECT_EQ(0, memcmp(buf, "MESSENG\0", 8));

    // A null sender is accepted and gives eight zero bytes. The buffer still holds MESSENG from
    // the call before, so the encoder has to clear the field itself.
    ASSERT_EQ(vtl_encodePayload(buf, sizeof buf, nullptr, 1, TOPIC_ALL, nullptr, 0), 20u);
    EXPECT_EQ(0, memcmp(buf, "\0\0\0\0\0\0\0\0", 8));
}

TEST(CommonRecord, RoundTripWithData)
{
    const uint8_t data[] = {1, 2, 3, 4, 5};
    // 20 header bytes and 5 data bytes fill the buffer exactly, so an exact fit must be accepted.
    uint8_t buf[25];
    ASSERT_EQ(vtl_encodePayload(buf, sizeof buf, "PERIPHD", 23, TOPIC_DEVICE_MANAGER, data, sizeof data), 25u);

    vtl_payload_view view;
    ASSERT_TRUE(vtl_decodePayload(buf, sizeof buf, &view));
    EXPECT_STREQ(view.sender, "PERIPHD");
    EXPECT_EQ(view.command, 23);
    EXPECT_EQ(view.topicId, 5u);
    EXPECT_EQ(view.length, 5u);
    // The view points into the caller's buffer and holds no copy of the data, so buf has to
    // outlive it.
    EXPECT_EQ(view.data, buf + 20);
    EXPECT_EQ(0, memcmp(view.data, data, sizeof data));
}

TEST(CommonRecord, EncodeRefusesWhatDoesNotFit)
{
    const uint8_t data[4] = {};
    // 23 bytes are the header and three more: four data bytes need 24 and are refused, three end
    // exactly at the limit.
    uint8_t buf[23];
    EXPECT_EQ(vtl_encodePayload(buf, sizeof buf, "A", 1, 1, data, 4), 0u); // needs 24
    EXPECT_EQ(vtl_encodePayload(buf, 19, "A", 1, 1, nullptr, 0), 0u);
    // Null data is refused only together with a length other than 0; the records without data
    // above pass null and 0.
    EXPECT_EQ(vtl_encodePayload(buf, sizeof buf, "A", 1, 1, nullptr, 2), 0u);
    EXPECT_EQ(vtl_encodePayload(nullptr, sizeof buf, "A", 1, 1, nullptr, 0), 0u);
    EXPECT_EQ(vtl_encodePayload(buf, sizeof buf, "A", 1, 1, data, 3), 23u);
}

TEST(CommonRecord, DecodeRefusesTruncatedBuffersAndOversizedLengths)
{
    const uint8_t data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    uint8_t buf[28];
    ASSERT_EQ(vtl_encodePayload(buf, sizeof buf, "FRONTD", 0, TOPIC_FRONTD_TOPIC, data, 8), 28u);
    vtl_payload_view view;
    // 0, 1 and 19 cannot hold the header, 20 holds the header without its data, and 27 is one byte
    // short of 20 + 8.
    for (size_t size : {0, 1, 19, 20, 27}) {
        EXPECT_FALSE(vtl_decodePayload(buf, size, &view)) << size;
    }
    EXPECT_TRUE(vtl_decodePayload(buf, 28, &view));

    // A length field far beyond the buffer (also one that would wrap a 32-bit sum).
    for (uint32_t length : {9u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFF0u}) {
        // The length field starts at offset 16. 9 is one more than the data present, and
        // 0xFFFFFFF0 + 20 wraps to 4 in 32 bits, which would pass a check made on the sum.
        memcpy(buf + 16, &length, 4);
        EXPECT_FALSE(vtl_decodePayload(buf, sizeof buf, &view)) << length;
    }
    EXPECT_FALSE(vtl_decodePayload(nullptr, 28, &view));
    EXPECT_FALSE(vtl_decodePayload(buf, 28, nullptr));
}

TEST(CommonRecord, DecodedSenderIsAlwaysTerminated)
{
    std::vector<uint8_t> buf(20, 0);
    memset(buf.data(), 'X', 8); // a peer that filled all eight bytes
    vtl_payload_view view;
    ASSERT_TRUE(vtl_decodePayload(buf.data(), buf.size(), &view));
    // Eight X on the wire come out as seven, because the view keeps a place for the terminator
    // whatever the peer sent.
    EXPECT_STREQ(view.sender, "XXXXXXX");
    EXPECT_EQ(view.length, 0u);
}

TEST(TopicTable, NamesByIdAndTheEndMarker)
{
    struct Case {
        uint32_t id;
        const char *name;
    } cases[] = {
        {TOPIC_ALL, "Process/ALL"},
        {TOPIC_DEVICE_MANAGER, "Process/DEVICE_MANAGER"},
        {TOPIC_SECURITY_MANAGER, "Process/SECURITY_MANAGER"},
        {TOPIC_MULTICAST_SECURITY_UPDATE_STATE, "Multicast/SECURITY_UPDATE_STATE"},
        {TOPIC_CCM_TESTUNIT, "Process/Ccm/TestUnit"},
        {TOPIC_JSONPROTOCOL, "Process/JsonProtocol"},
        {TOPIC_POWER_MANAGER_MIREL_TOPIC, "Process/POWER_MANAGER_MIREL_TOPIC"},
        {46, "Topic/End"},
        {47, "Topic/End"},
        {0xFFFFFFFFu, "Topic/End"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(vtl_getTopicName(c.id), c.name) << c.id;
    }
    EXPECT_EQ(TOPIC_POWER_MANAGER_MIREL_TOPIC, 45);
    // Each id below the count needs a name of its own, so an end marker reached too early in the
    // table shows here.
    for (uint32_t id = 0; id < VTL_TOPIC_COUNT; ++id) {
        EXPECT_STRNE(vtl_getTopicName(id), "Topic/End") << id;
    }
}

TEST(ResultCodes, MessagesAndOutOfRange)
{
    struct Case {
        uint32_t code;
        const char *text;
    } cases[] = {
        {0, "No error"},
        {VTL_DB_SQLITE_BASE + 5, "DB: The database file is locked"}, // SQLITE_BUSY
        {VTL_DB_SQLITE_BASE + 7, "DB: A malloc() failed"},           // SQLITE_NOMEM
        {VTL_MQTT_BASE + 1, "MQTT: Generic MQTT failure"},           // client result -1
        {VTL_MQTT_BASE + 14, "MQTT: Protocol prefix in serverURI should be tcp:// or ssl://"},
        {70, "Cycle Permanent"},
        {71, "Last Error"},
        {72, "out of range"},
        {0xFFFFFFFFu, "out of range"},
    };
    // SQLite codes are added to their base as they are, while the client's negative results are
    // added by magnitude, -1 becoming base + 1. 71 is the last code with a text and 72 the first
    // without.
    for (const auto &c : cases) {
        EXPECT_STREQ(vtl_getErrorString(c.code), c.text) << c.code;
    }
    EXPECT_EQ(VTL_DB_BUSY, 20);
    EXPECT_EQ(VTL_DB_NOMEM, 22);
    EXPECT_EQ(VTL_LAST_ERROR, 71);
}

} // namespace
