// The TBB event on a real broker: the record the messenger receives on
// "Process/MSME", byte for byte, and the events that are refused or rejected.
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "msgkit.h"
#include "msgkit_fixture.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using msgkittest::MsgkitTest;

namespace {

constexpr const char *kMsme = "Process/MSME";

// The 28-byte prefix of a TBB record, as the messenger reads it.
std::vector<uint8_t> tbbPrefix(uint16_t session)
{
    std::vector<uint8_t> bytes = {
        0,  0, 0, 0, // dial sequence: comfort
        2,  0, 0, 0, // class: technical
        0,  0, 0, 0, // reserved
        3,           // priority
        0,           // reserved
        33, 0,       // text length: 25 + 8
    };
    bytes.push_back(static_cast<uint8_t>(session & 0xFF));
    bytes.push_back(static_cast<uint8_t>(session >> 8));
    bytes.resize(28, 0); // dialer list and reserved bytes
    return bytes;
}

std::vector<uint8_t> tbbRecord(uint16_t session, const std::string &text)
{
    std::vector<uint8_t> bytes = tbbPrefix(session);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

class TbbEvent : public MsgkitTest {
  protected:
    void SetUp() override
    {
        MsgkitTest::SetUp();
        spy.subscribe(kMsme);
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "TBBTEST", nullptr), 0);
        learn(5, 4, msgkittest::kTrux);
        shm->detectors[4].rfDetectors_magnetParams_magnet = 1;
    }
    void TearDown() override { mqttc_disconnect(); }

    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
};

TEST_F(TbbEvent, MessengerReceivesTheRecordByteForByte)
{
    vtllog::Capture capture;
    MESSENGER_SendTBBEvent(5, msgkittest::kTrux, 1, 2, 0, 0, 65535); // an expired bypass has ended
    MESSENGER_SendTBBEvent(5, msgkittest::kTrux, 0, 2, 1, 48, 17);   // bypassed for 48 hours, answering a command
    ASSERT_TRUE(spy.waitForCount(2));

    const std::vector<paneltest::SpyRecord> records = spy.recordsOn(kMsme);
    ASSERT_EQ(records.size(), 2u);
    for (const paneltest::SpyRecord &r : records) {
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.sender, "messeng") << "the 8-byte sender field holds 7 characters";
        EXPECT_EQ(r.command, 0);
        EXPECT_EQ(r.topicId, 3u);
        EXPECT_EQ(r.length, 61u);
    }
    //                 X arm force time   open alarm fault type code manufacturer status code data
    EXPECT_EQ(records[0].data, tbbRecord(65535, "XDN999999NNNSMRVTL123DTBB"
                                                "20004000"));
    EXPECT_EQ(records[1].data, tbbRecord(17, "XDN999999NNNSMRVTL123ATBB"
                                             "21004048"));
    EXPECT_EQ(capture.count("POSESE: EventCode [ TBB ] EventType [ E_EVENT_TYPE_SECURITY ] DeviceType [ TRUX ] "
                            "DeviceId [ 4 ]",
                            VTLLOG_KIND_SYSTEM_EVENT),
              2u);
}

TEST_F(TbbEvent, RefusedArgumentsAndRejectedTextsSendNothing)
{
    learn(12, 11, 132);                               // a type without a device code
    learn(13, 12, msgkittest::kTrux, "\0\0\0\0\0\0"); // no manufacturer
    vtllog::Capture capture;
    struct Arguments {
        uint32_t globalId, status, kind, flag, value;
    } const refused[] = {
        {0, 1, 2, 0, 0}, {206, 1, 2, 0, 0}, {5, 2, 2, 0, 0},    {5, 1, 0, 0, 0},
        {5, 1, 4, 0, 0}, {5, 1, 2, 2, 0},   {5, 1, 2, 0, 1000},
    };
    for (const Arguments &a : refused) {
        MESSENGER_SendTBBEvent(a.globalId, msgkittest::kTrux, a.status, a.kind, a.flag, a.value, 4095);
    }
    EXPECT_EQ(capture.count("Invalid arguments TBB event"), std::size(refused));

    MESSENGER_SendTBBEvent(12, 132, 1, 2, 0, 0, 4095);
    EXPECT_TRUE(capture.contains("[POSESE] null detected in data. event rejected!"));
    MESSENGER_SendTBBEvent(13, msgkittest::kTrux, 1, 2, 0, 0, 4095);
    EXPECT_TRUE(capture.contains("[POSESE] null detected in device Manufacturer field"));
    MESSENGER_SendTBBEvent(5, msgkittest::kTrux, 1, 3, 0, 999, 4095);

    // One client publishes in order: once the last event is in, every one
    // published before it is too.
    ASSERT_TRUE(spy.waitForCount(2));
    const std::vector<paneltest::SpyRecord> records = spy.recordsOn(kMsme);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].data, tbbRecord(4095, "XDN999999NNNSMR000000DTBB"
                                               "20012000"));
    EXPECT_EQ(records[1].data, tbbRecord(4095, "XDN999999NNNSMRVTL123DTBB"
                                               "30004999"));
}

TEST_F(TbbEvent, LostBrokerIsLoggedAndTheLineStillWritten)
{
    mqttc_disconnect();
    vtllog::Capture capture;
    MESSENGER_SendTBBEvent(5, msgkittest::kTrux, 1, 2, 0, 0, 65535);
    EXPECT_TRUE(capture.contains("Fail to send posese event to messenger"));
    EXPECT_TRUE(capture.contains("POSESE: EventCode [ TBB ]", VTLLOG_KIND_SYSTEM_EVENT));
}

} // namespace
