// The rendering helpers, the code and device-code tables, and the two other
// publishes of the core module as a listener on a real broker sees them.
#include "DrivenClock.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "msgkit_fixture.h"
#include "rf_api_vtl.h"
#include "vtlmqttc.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace msgkittest;

namespace {

using Bytes = std::vector<uint8_t>;

std::string rendered(void (*render)(char *, const struct tm *), const struct tm &time, size_t length)
{
    std::string text(length + 1, '#');
    render(text.data(), &time);
    return text;
}

TEST(MsgkitRendering, DigitsSignalLevelsAndDates)
{
    char out[17] = {};
    EXPECT_EQ(UtilsNum2decstr(12345, out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), "345");
    EXPECT_EQ(UtilsNum2hexstr(0xBEEF, out, 6), 6u);
    EXPECT_EQ(std::string(out, 6), "00BEEF");
    EXPECT_EQ(UtilsLongNum2hexstr(0x1122334455667788ull, out, 16), 16u);
    EXPECT_EQ(std::string(out, 16), "1122334455667788");
    struct {
        int32_t rssi;
        const char *text;
    } const levels[] = {{-60, "160"}, {-1, "101"}, {0, "101"}, {25, "101"}, {-120, "220"}};
    for (const auto &l : levels) {
        UtilsConvertRssiToPoseseRepresentation(l.rssi, out);
        EXPECT_EQ(std::string(out, 3), l.text) << l.rssi;
    }
    EXPECT_EQ(digitToChar(7), '7');
    EXPECT_EQ(hex2ascii(9), '9');
    EXPECT_EQ(hex2ascii(11), 'B');

    struct tm time {};
    time.tm_year = 2026 - 1900;
    time.tm_mon = 11; // December
    time.tm_mday = 4;
    time.tm_hour = 7;
    time.tm_min = 5;
    time.tm_sec = 9;
    EXPECT_EQ(rendered(BuildSeiDataTime, time, 14), "04122026070509#"); // nothing written after
    EXPECT_EQ(rendered(BuildTimeStamp, time, 12), "261204070509#");
    EXPECT_EQ(SYSTEM_LOG_PRINT(42), 42);
}

TEST(MsgkitTables, DataLengthsAndDeviceCodes)
{
    struct {
        const char *text;
        uint32_t length;
    } const lengths[] = {{"KTZ", 20}, {"BCR", 19}, {"ZZZ", 0}, {"MR2", 82}, {"KTZ and more", 20}, {"KT", 0}};
    for (const auto &l : lengths) {
        EXPECT_EQ(POSESE_get_lenght(l.text), l.length) << l.text;
    }
    // Every code of the table that carries data fits the messenger's 107 characters.
    for (uint32_t i = 0; i < POSESE_CODE_SLOTS; ++i) {
        EXPECT_LE(POSESE_HEADER_LENGTH + POSESE_get_lenght(POSESE_ConvertEventCodeId(i)), 107u) << i;
    }
    EXPECT_EQ(POSESE_ConvertDeviceTypeToDeviceCode("FG"), 51u);
    EXPECT_EQ(POSESE_ConvertDeviceTypeToDeviceCode("YS"), 53u);
    EXPECT_EQ(POSESE_ConvertDeviceTypeToDeviceCode("YP"), 0u);
    EXPECT_EQ(POSESE_ConvertDeviceTypeToDeviceCode("ZZ"), 255u);
    EXPECT_EQ(POSESE_ConvertDeviceTypeToDeviceCode(std::string(2, '\0').c_str()), 255u);
}

class PdeDeviceType : public MsgkitTest {};

TEST_F(PdeDeviceType, ByTypeAndTheDetectorsShockFlag)
{
    struct {
        uint32_t type;
        uint8_t shock;
        char code;
    } const cases[] = {{RF_API_DEV_TYPE_QMV, 0, '4'},   {RF_API_DEV_TYPE_TRUX, 1, 'B'}, {RF_API_DEV_TYPE_TRUX, 0, 'C'},
                       {RF_API_DEV_TYPE_QMVEP, 0, 'J'}, {RF_API_DEV_TYPE_QMVE, 0, 'D'}, {RF_API_DEV_TYPE_ZURK, 0, 'H'},
                       {RF_API_DEV_TYPE_FOG, 0, 'I'},   {RF_API_DEV_TYPE_Z9, 1, 'L'},   {RF_API_DEV_TYPE_Z9, 0, 'K'},
                       {RF_API_DEV_TYPE_JY5, 1, 'C'}};
    for (const auto &c : cases) {
        shm->detectors[7].rfDetectors_magnetParams_shock = c.shock;
        EXPECT_EQ(rfDevTypeToPdePoseseDevType(7, c.type), c.code) << c.type << " shock " << int(c.shock);
    }
    EXPECT_EQ(rfDevTypeToPdePoseseDevType(500, RF_API_DEV_TYPE_TRUX), 'C'); // no such record
}

class CoreCommands : public MsgkitTest {
  protected:
    void SetUp() override
    {
        MsgkitTest::SetUp();
        spy.subscribe("Process/MSME");
        spy.subscribe("Process/DEVICE_MANAGER");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "MESSENG", nullptr), 0);
    }
    void TearDown() override { mqttc_disconnect(); }
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
};

TEST_F(CoreCommands, CommunicationMethodAndRemoteCommandsReachTheirPrograms)
{
    EXPECT_EQ(MESSENGER_changeCommunicationMethod(MESSENGER_COMM_METHOD_CCS), 1u);
    EXPECT_EQ(MESSENGER_changeCommunicationMethod(MESSENGER_COMM_METHOD_NTS), 1u);
    const uint8_t command[] = {0x10, 0x20, 0x30, 0x40, 0x50};
    sendPosesoEventToMessenger(command, sizeof command);

    ASSERT_TRUE(spy.waitForCount(5));
    const std::vector<paneltest::SpyRecord> r = spy.records();
    ASSERT_EQ(r.size(), 5u);
    struct Expected {
        const char *topic;
        uint16_t command;
        Bytes data;
    } const expected[] = {{"Process/MSME", 3, {3}},
                          {"Process/DEVICE_MANAGER", 49, {}},
                          {"Process/MSME", 3, {0}},
                          {"Process/DEVICE_MANAGER", 48, {0, 0}},
                          {"Process/MSME", 1, {0x10, 0x20, 0x30, 0x40, 0x50}}};
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].topic, expected[i].topic) << i;
        EXPECT_EQ(r[i].command, expected[i].command) << i;
        EXPECT_EQ(r[i].data, expected[i].data) << i;
        EXPECT_EQ(r[i].sender, "messeng") << i; // "messenger" in the record's 7-character sender field
    }

    mqttc_disconnect(); // the messenger cannot be told: 0
    EXPECT_EQ(MESSENGER_changeCommunicationMethod(MESSENGER_COMM_METHOD_ITS), 0u);
}

// An event tells when it was built, wherever it waits on its road: the
// record's time word and the header's time status are those of its building
// on the board clock, not of its arrival at the messenger. Built on a thread
// that works something taken earlier (msgkit::TakingTime), they are those of
// that taking: the time status as of then, unknown when an arm change came
// since, as of now for a taking the clock puts after now; nested, the inner
// holds, and another thread builds its own as of now.
TEST_F(CoreCommands, EveryEventCarriesTheTimeOfItsBuildingOrTakingAndItsTimeStatusAsOfThen)
{
    // 2025-12-15 12:00:00 UTC, up 1000 s, armed 42 s ago; 7 s before that change.
    constexpr int64_t kBuilt = 1765800000;
    paneltest::DrivenClock clock{1'000'000, kBuilt};
    shm->controlPanelStatus.partitions[PARTITION_FULL].armingStartUptime = 958.0;
    shm->noDBParameters._prevArmChangeTimeValue = 7;
    auto stamp = [](const paneltest::SpyRecord &r) {
        uint32_t takenAt = 0;
        std::memcpy(&takenAt, r.data.data() + offsetof(PoseseEvent, takenAt), sizeof takenAt);
        return std::to_string(takenAt) + " " + std::string(r.data.begin() + 31, r.data.begin() + 37);
    };
    const std::string built = std::to_string(kBuilt);
    const std::string later = std::to_string(kBuilt + 90);
    MESSENGER_SendISCEvent(4095);
    MESSENGER_SendIDEEvent(2, "42", 4095); // reports an arm change: the time status before it
    clock.advance(90000);
    MESSENGER_SendISCEvent(4095);
    const std::string taken = std::to_string(kBuilt + 30); // up 1030 s, armed 72 s before
    {
        const msgkit::TakingTime taking((kBuilt + 30) * 1000);
        MESSENGER_SendISCEvent(4095);
        {
            const msgkit::TakingTime now(0);
            MESSENGER_SendISCEvent(4095);
        }
        std::thread other([] { MESSENGER_SendISCEvent(4095); });
        other.join();
        MESSENGER_SendISCEvent(4095);
        // The day partition armed after the taking: the change before it is
        // gone.
        shm->controlPanelStatus.partitions[PARTITION_DAY].armingStartUptime = 1050.0;
        MESSENGER_SendISCEvent(4095);
        shm->controlPanelStatus.partitions[PARTITION_DAY].armingStartUptime = 0.0;
    }
    {
        const msgkit::TakingTime ahead((kBuilt + 120) * 1000); // the clock was set back since
        MESSENGER_SendISCEvent(4095);
    }
    {
        const msgkit::TakingTime unset(1577836800000); // taken before the clock was set
        MESSENGER_SendISCEvent(4095);
    }
    MESSENGER_SendISCEvent(4095);
    clock.clock().setRealtime(timespec{1577836800, 0}); // 2020: a clock never set
    MESSENGER_SendISCEvent(4095);
    ASSERT_TRUE(spy.waitForCount(12));
    std::vector<std::string> stamps;
    for (const paneltest::SpyRecord &r : spy.records()) {
        stamps.push_back(stamp(r));
    }
    EXPECT_EQ(stamps, (std::vector<std::string>{
                          built + " 000042", built + " 000007", later + " 000132", taken + " 000072", later + " 000132",
                          later + " 000132", taken + " 000072", taken + " 999999",
                          std::to_string(kBuilt + 120) + " 000132", "0 999999", later + " 000132", "0 999999"}));
}

TEST_F(PdeDeviceType, AStampIsATimeOfASetClockWithSixDigitsOfTimeStatus)
{
    struct {
        uint32_t takenAt;
        const char *timeStatus;
        uint16_t textLength;
        bool stamped;
    } const cases[] = {
        {1765800000, "000042", 35, true},  {1765800000, "999999", 25, true}, {0, "000042", 35, false},
        {1577836800, "000042", 35, false}, {7, "000042", 35, false},         {1765800000, "0000 2", 35, false},
        {1765800000, "000042", 24, false},
    };
    for (const auto &c : cases) {
        PoseseEvent record{};
        std::memcpy(record.text, "XDN", 3);
        std::memcpy(record.text + 3, c.timeStatus, 6);
        record.takenAt = c.takenAt;
        record.textLength = c.textLength;
        EXPECT_EQ(POSESE_HasStamp(&record), c.stamped) << c.takenAt << " " << c.timeStatus << " " << c.textLength;
    }
    EXPECT_FALSE(POSESE_HasStamp(nullptr));
}

} // namespace
