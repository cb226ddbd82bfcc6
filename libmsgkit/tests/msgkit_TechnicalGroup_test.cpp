// The TBB event on a real broker: the record the messenger receives on
// "Process/MSME", byte for byte, and the events that are refused or rejected.
#include "DrivenClock.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "kitcore.h"
#include "msgkit.h"
#include "msgkit_fixture.h"
#include "rf_api_vtl.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using msgkittest::MsgkitTest;

namespace {

// Technical events are sent through the MESSENGER_Send calls to a real MQTT broker, and what a
// subscriber gets back is compared with records written out by hand. A record is a 28-byte binary
// prefix followed by text, so fixed offsets recur in the checks: byte 16 is the low half of the
// session, 49 is the letter before the event code and 53 starts the code data. Both fixtures
// subscribe the spy before they connect the client, because a record published earlier could be
// missed. Refusals are checked through the captured log and an accepted event sent last.
constexpr const char *kMsme = "Process/MSME";

// The 28-byte prefix of a TBB record, as the messenger reads it.
std::vector<uint8_t> tbbPrefix(uint16_t session)
{
    // These rows add up to 16 bytes, each number low byte first. The text length is fixed at 33,
    // so a text of another length would not fit this prefix.
    std::vector<uint8_t> bytes = {
        0,  0, 0, 0, // dial sequence: comfort
        2,  0, 0, 0, // class: technical
        0,  0, 0, 0, // time of its taking (below)
        3,           // priority
        0,           // reserved
        33, 0,       // text length: 25 + 8
    };
    // The session lands at bytes 16 and 17, low byte first: 4095 (0x0FFF) becomes 0xFF, 0x0F.
    bytes.push_back(static_cast<uint8_t>(session & 0xFF));
    bytes.push_back(static_cast<uint8_t>(session >> 8));
    bytes.resize(28, 0); // dialer list and reserved bytes
    // Built on the test's clock.
    const uint32_t takenAt = static_cast<uint32_t>(board::ManualClock::kDefaultRealtimeSec);
    // Overwrites four of the zeros above at the offset given by the PoseseEvent layout. The value
    // is known in advance because the fixture holds a DrivenClock.
    std::memcpy(bytes.data() + offsetof(PoseseEvent, takenAt), &takenAt, sizeof takenAt);
    return bytes;
}

// The text goes in without a terminating zero: 28 + 33 = 61 bytes, the length expected of the
// received records.
std::vector<uint8_t> tbbRecord(uint16_t session, const std::string &text)
{
    std::vector<uint8_t> bytes = tbbPrefix(session);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// Members are built in the order declared and destroyed in reverse, so the clock and the broker
// exist before the spy and outlive it.
class TbbEvent : public MsgkitTest {
  protected:
    void SetUp() override
    {
        MsgkitTest::SetUp();
        spy.subscribe(kMsme);
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "TBBTEST", nullptr), 0);
        // Calls name the device by its global id 5, while the text carries its local number 4. The
        // data 20004000 reads as kind 2, flag 0, device 004, value 000.
        learn(5, 4, msgkittest::kTrux);
        shm->detectors[4].rfDetectors_magnetParams_magnet = 1;
    }
    void TearDown() override { mqttc_disconnect(); }

    paneltest::DrivenClock clock;
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
};

TEST_F(TbbEvent, MessengerReceivesTheRecordByteForByte)
{
    vtllog::Capture capture;
    // Status 1 comes out as D in front of TBB and status 0 as A. The last argument is the session,
    // and 65535 is the largest its two bytes can hold.
    MESSENGER_SendTBBEvent(5, msgkittest::kTrux, 1, 2, 0, 0, 65535); // an expired bypass has ended
    MESSENGER_SendTBBEvent(5, msgkittest::kTrux, 0, 2, 1, 48, 17);   // bypassed for 48 hours, answering a command
    ASSERT_TRUE(spy.waitForCount(2));

    const std::vector<paneltest::SpyRecord> records = spy.recordsOn(kMsme);
    ASSERT_EQ(records.size(), 2u);
    for (const paneltest::SpyRecord &r : records) {
        EXPECT_TRUE(r.valid);
        // The client is connected as TBBTEST, so the sender in the record does not come from the
        // client id of the connection.
        EXPECT_EQ(r.sender, "messeng") << "the 8-byte sender field holds 7 characters";
        EXPECT_EQ(r.command, 0);
        EXPECT_EQ(r.topicId, 3u);
        EXPECT_EQ(r.length, 61u);
    }
    //                 X arm force time   open alarm fault type code manufacturer status code data
    EXPECT_EQ(records[0].data, tbbRecord(65535, "XDN999999NNNSMRVTL123DTBB"
                                                "20004000"));
    // Here the flag and the value are set: 21004048 is kind 2, flag 1, device 004, value 048.
    EXPECT_EQ(records[1].data, tbbRecord(17, "XDN999999NNNSMRVTL123ATBB"
                                             "21004048"));
    // The logged line does not tell a D event from an A event, so both sends are counted under one
    // text.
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
    // Each row breaks one argument and keeps the others valid: global id 0 and 206, status 2, kind
    // 0 and 4, flag 2, value 1000. Kind 3 and value 999, sent at the end of the test, are accepted
    // and mark the upper edge of those two ranges.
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

    // The two incomplete devices end differently. A missing device code drops the event, while a
    // missing manufacturer is logged and the event still goes out with 000000 in that field. That
    // makes device 13 the first of the two records expected below.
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

// A failed publish is logged but does not keep the system event line from being written. TearDown
// disconnects once more after this test, so mqttc_disconnect has to accept a connection that is
// already closed.
TEST_F(TbbEvent, LostBrokerIsLoggedAndTheLineStillWritten)
{
    mqttc_disconnect();
    vtllog::Capture capture;
    MESSENGER_SendTBBEvent(5, msgkittest::kTrux, 1, 2, 0, 0, 65535);
    EXPECT_TRUE(capture.contains("Fail to send posese event to messenger"));
    EXPECT_TRUE(capture.contains("POSESE: EventCode [ TBB ]", VTLLOG_KIND_SYSTEM_EVENT));
}

} // namespace

// ---- The other technical events -------------------------------------------------------

namespace {

using namespace msgkittest;

// These are global ids. The radio input offset is 155, as the 154 and 165 in the refusal test
// show, so kInput is 156 while its local number is 1.
constexpr uint32_t kMagnet = 6, kInput = RFINPUTS_GLOBAL_ID_OFFSET + 1, kKeyfob = KEYFOBS_GLOBAL_ID_OFFSET + 3;
constexpr uint32_t kFog = 20;

class TechnicalGroup : public MsgkitTest {
  protected:
    void SetUp() override
    {
        MsgkitTest::SetUp();
        Devices_s &magnet = learn(kMagnet, 5, kTrux, "0V917W");
        // A negative level is written as a 1 and two digits, so -60 with LQI 100 appears as 160100
        // at the end of the TTS, TSS and TS2 data.
        magnet.status._radioLevel = -60;
        magnet.status._lqi = 100;
        shm->detectors[5].rfDetectors_magnetParams_magnet = 1;
        learn(kInput, 1, RF_API_DEV_TYPE_JY5, "JY5INP");
        learn(kKeyfob, 3, RF_API_DEV_TYPE_UX3, "UX3KEY");
        // A keyfob event can carry the user instead of the device: the TLB row expects 017
        // although the keyfob's local number is 3.
        shm->keyFobs[3].keyfobs_user_userId = 17;
        Devices_s &fog = learn(kFog, 19, RF_API_DEV_TYPE_FOG, "FOG001");
        fog.status._radioLevel = -70;
        fog.status._lqi = 55;
        shm->Devices[0].deviceType = kPanel;
        spy.subscribe("Process/MSME");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "PERIPHD", nullptr), 0);
    }
    void TearDown() override
    {
        // The codename is held by kitcore and not by the fixture, so without this reset a test's
        // choice would carry over to the next test in the process.
        kitcore_testResetProductCodename();
        mqttc_disconnect();
    }
    paneltest::DrivenClock clock;
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
};

// The number before the text is the session and repeats the last argument of the call. Device
// numbers are not uniform: TBL, TBE, TBD and TWC carry 006, the magnet's global id, while TSS,
// TBR, TLB and TEB carry 005, its local number. Values out of range are clamped: 1500 becomes 999
// in TAC, 100000 becomes 99999 in TFC, and in TLB 250 becomes 100 and 0 becomes 1. The input has
// no radio reading, which SKD shows as 101000.
TEST_F(TechnicalGroup, EveryBuilderPublishesItsRecord)
{
    // The bytes are printed in array order, two hex digits each, between the device number and the
    // radio fields: 019, 01A23BC4, 170, 055.
    const uint8_t fogStatus[4] = {0x01, 0xA2, 0x3B, 0xC4};
    // Texts shorter than their place in the record are padded with spaces on the right. The
    // lambdas hold the report and fogStatus by reference, so both must stay alive while
    // expectGolden runs them.
    CertificateReport report{0, 2, "ca.pem", "0123456789abcdef", "2612"};
    // In the PRT row the numbers are two digits wide except the first, fifth, ninth and last, so
    // its data splits into 2 00 01 02 9 10 11 12 1 99 98 97 2.
    expectGolden(
        spy,
        {
            {"TTS", [] { MESSENGER_SendTTSEvent(kMagnet, 2, 0, 7); }, 1, 2, 3, 7, "SMR0V917WATTS", "2005160100"},
            {"TSS", [] { MESSENGER_SendTSSEvent(kMagnet, 1, 8); }, 0, 2, 2, 8, "TMR0V917WDTSS", "005160100"},
            {"TBL", [] { MESSENGER_SendTBLEvent(kMagnet, kTrux, 0, 9); }, 0, 2, 2, 9, "TMR0V917WATBL", "006"},
            {"TBE", [] { MESSENGER_SendTBEEvent(kMagnet, kTrux, 1, 9); }, 1, 2, 2, 9, "TMR0V917WDTBE", "006"},
            {"TFT", [] { MESSENGER_SendTFTEvent(5, 99, 999, 1); }, 0, 2, 3, 1, "TCE000000NTFT", "599999"},
            {"TAC", [] { MESSENGER_SendTACEvent(1, 1500, 2); }, 0, 2, 3, 2, "TCE000000DTAC", "999"},
            {"TFC", [] { MESSENGER_SendTFCEvent(1, 3, 100000, 3); }, 1, 2, 5, 3, "TCE000000NTFC", "A99999"},
            {"TBD", [] { MESSENGER_SendTBDEvent(kMagnet, kTrux, 1, 2, 123, 4); }, 0, 2, 3, 4, "SMR0V917WDTBD",
             "200600123"},
            {"TBR", [] { MESSENGER_SendTBREvent(kMagnet, kTrux, 0, 5); }, 0, 2, 3, 5, "TMR0V917WATBR", "005"},
            {"TFG", [&] { MESSENGER_SendTFGEvent(kFog, fogStatus, 4095); }, 1, 2, 3, 4095, "IFGFOG001NTFG",
             "01901A23BC4170055"},
            {"TFM", [] { MESSENGER_SendTFMEvent(kInput, 1, 6); }, 1, 2, 2, 6, "TFRJY5INPDTFM", "001"},
            {"SKD", [] { MESSENGER_SendSKDEvent(kInput, 0, 7); }, 1, 2, 2, 7, "TFRJY5INPASKD", "001101000"},
            {"TWC", [] { MESSENGER_SendTWCEvent(kMagnet, 8); }, 0, 2, 2, 8, "SMR0V917WNTWC", "006"},
            {"TLB keyfob", [] { MESSENGER_SendTLBEvent(kKeyfob, RF_API_DEV_TYPE_UX3, 0, 0, 9); }, 0, 2, 2, 9,
             "TKFUX3KEYATLB", "017001"},
            {"TLB", [] { MESSENGER_SendTLBEvent(kMagnet, kTrux, 1, 250, 9); }, 0, 2, 2, 9, "TMR0V917WDTLB", "005100"},
            {"TEB", [] { MESSENGER_SendTEBEvent(kMagnet, kTrux, 5, 40, 10); }, 0, 2, 2, 10, "TMR0V917WNTEB", "005040"},
            {"TSA", [] { MESSENGER_SendTSAEvent(0, 10, 11); }, 0, 2, 2, 11, "ICE000000NTSA", "00"},
            {"TS2", [] { MESSENGER_SendTS2Event(kMagnet, kTrux, 1, 12); }, 0, 2, 2, 12, "TCE0V917WDTS2", "3905160100"},
            {"PRT", [] { MESSENGER_SendPRTEvent(2, 0, 1, 2, 9, 10, 11, 12, 1, 99, 98, 97, 2, 13); }, 0, 0, 2, 13,
             "ICE000000NPRT", "2000102910111219998972"},
            {"CPR", [&] { MESSENGER_SendCPREvent(report, 14); }, 0, 2, 3, 14, "TCE000000NCPR",
             "00002ca.pem                   0123456789abcdef                2612  "},
            {"PRF", [] { MESSENGER_SendPRFEvent(kFog, 0xABC, -70, 55, 15); }, 0, 2, 3, 15, "TFGFOG001NPRF",
             "019ABC170055"},
        });
}

// The final call is the accepted one, and its session 77 sets it apart. A refused event that got
// out would arrive earlier and take index 0, and the 300 ms wait would catch a second record. The
// TTS, TFT and TAC refusals have no log check, so they rest on these two checks.
TEST_F(TechnicalGroup, RefusalsPublishNothing)
{
    vtllog::Capture log;
    // The report accepted in the golden test starts with 0; a 3 in that place is refused.
    CertificateReport failed{3, 0, "", "", ""};
    MESSENGER_SendTFMEvent(RFINPUTS_GLOBAL_ID_OFFSET - 1, 0, 1);  // 154
    MESSENGER_SendTFMEvent(RFINPUTS_GLOBAL_ID_OFFSET + 10, 0, 1); // 165
    MESSENGER_SendTSAEvent(1, 10, 1);
    MESSENGER_SendCPREvent(failed, 1);
    // The type passed in decides here, not the learned one: kMagnet was learned as kTrux, yet the
    // call is dropped as a Z9.
    MESSENGER_SendTEBEvent(kMagnet, RF_API_DEV_TYPE_Z9, 0, 50, 1);
    MESSENGER_SendTTSEvent(kMagnet, 10, 0, 1);
    MESSENGER_SendTFTEvent(0, 1, 1, 1);
    MESSENGER_SendTACEvent(2, 1, 1);
    MESSENGER_SendTJSEvent(2, 1, 0);
    MESSENGER_SendTFMEvent(kInput, 0, 77); // accepted, and last
    ASSERT_TRUE(spy.waitForCount(1));
    EXPECT_FALSE(spy.waitForCount(2, std::chrono::milliseconds(300)));
    EXPECT_EQ(spy.records()[0].data[16], 77);
    EXPECT_EQ(log.count("Invalid arguments TFM event"), 2u);
    EXPECT_TRUE(log.contains("Invalid arguments TSA event"));
    EXPECT_TRUE(log.contains("Invalid arguments CPR event"));
    EXPECT_TRUE(log.contains("Not sending dead bat events for Z9 SD"));
    EXPECT_TRUE(log.contains("Invalid arguments TJS event"));
}

// For the panel, global id 0, the reported tamper number can differ from the one given. On ZEP
// with plastic version 1 a 1 turns into 0 and a 0 into 2, while 5 stays. On XEL a 1 stays with
// plastic version 2 and turns into 0 with version 3.
TEST_F(TechnicalGroup, PanelTamperNumberPerEdition)
{
    struct Case {
        unsigned edition;
        uint8_t plastic;
        uint32_t given;
        char reported;
    } const cases[] = {{PRODUCT_CODENAME_ZEP, 1, 1, '0'}, {PRODUCT_CODENAME_ZEP, 1, 0, '2'},
                       {PRODUCT_CODENAME_ZEP, 1, 5, '5'}, {PRODUCT_CODENAME_XEL, 2, 1, '1'},
                       {PRODUCT_CODENAME_XEL, 3, 1, '0'}, {PRODUCT_CODENAME_QUBP, 2, 4, '4'}};
    for (const Case &c : cases) {
        // Edition and plastic version change between sends, so the number has to be worked out
        // inside each call. Events arrive in sending order, which lets r[i] be matched with
        // cases[i].
        kitcore_testSetProductCodename(c.edition);
        shm->panelParameters.panel_config_plasticVersion = c.plastic;
        MESSENGER_SendTTSEvent(0, c.given, 0, 1);
    }
    ASSERT_TRUE(spy.waitForCount(std::size(cases)));
    const std::vector<paneltest::SpyRecord> r = spy.records();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(static_cast<char>(r[i].data[53]), cases[i].reported) << i;
    }
}

// Radio jamming measured on the board's monotonic clock, and the jamming
// alarm asked of the security manager while something is armed.
TEST_F(TechnicalGroup, RadioJammingDurationAndAlarmRequest)
{
    spy.subscribe("Process/SECURITY_MANAGER");
    // The alarm request depends on an armed partition, so one is armed before the first start
    // event.
    shm->controlPanelStatus.partitions[PARTITION_NIGHT].state = STATE_ARM;
    vtllog::Capture log;
    MESSENGER_SendTJSEvent(0, 1, 0);
    // The clock advances in milliseconds. These 30 seconds are less than a minute and are still
    // reported as 001.
    clock.advance(30 * 1000);
    MESSENGER_SendTJSEvent(1, 1, 0);
    MESSENGER_SendTJSEvent(0, 1, 0);
    // 17 hours are 1020 minutes, more than three digits can hold, so the report says 999.
    clock.advance(17ull * 3600 * 1000);
    MESSENGER_SendTJSEvent(1, 1, 0);
    MESSENGER_SendTJSEvent(1, 1, 0); // never started
    // Kind 2 is not measured: the third argument, 42, goes into the record as 042.
    MESSENGER_SendTJSEvent(1, 2, 42);
    // Six jamming events and two requests to the security manager.
    ASSERT_TRUE(spy.waitForCount(8));
    std::vector<std::string> jamming;
    std::vector<paneltest::SpyRecord> security;
    // Records of both topics come mixed in order of arrival, so they are split by topic first.
    // Offset 49 is 28 + 21, and eight characters take in the A or D, TJS and four digits of data.
    for (const paneltest::SpyRecord &r : spy.records()) {
        if (r.topic == "Process/MSME") {
            jamming.push_back(textOf(r.data, 49, 8));
        } else {
            security.push_back(r);
        }
    }
    EXPECT_EQ(jamming,
              (std::vector<std::string>{"ATJS1001", "DTJS1001", "ATJS1001", "DTJS1999", "DTJS1001", "DTJS2042"}));
    EXPECT_TRUE(log.contains("Got Rf Jamming Ended without it ever Started"));
    ASSERT_EQ(security.size(), 2u); // one per start
    const std::vector<uint8_t> expected = {5, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0};
    EXPECT_EQ(security[0].data, expected);
    EXPECT_EQ(security[0].sender, "MESSENG");
    EXPECT_EQ(security[0].command, 0u);
    EXPECT_EQ(shm->noDBParameters._onlyJammingAlarm, 1);
}

} // namespace
