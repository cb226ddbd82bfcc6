// The program events on a fixture shared area: the rendered settings, the
// events that split over several records, the ranges they refuse, the
// interface reported flag and the secrets that never reach the log.
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "db.h"
#include "db_UserInterfaces.h"
#include "msgkit_fixture.h"
#include "rf_api_vtl.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace msgkittest;

namespace {

// Sends program events from prepared settings and compares the published text field by field,
// including events that need several records and calls that must be refused. A test writes
// settings into the shared area, calls the builders, and collects the data with published(), or
// hands a table to expectGolden. This helper gives the header of an event that concerns the panel
// itself, which the table rows share. InterfaceReport puts a database underneath, because
// reporting an interface also updates its stored row.
std::string panel(const char *code, char type = 'I')
{
    return std::string(1, type) + "CE000000N" + code;
}

class ProgramGroup : public MsgkitTest {
  protected:
    void SetUp() override
    {
        MsgkitTest::SetUp();
        shm->Devices[0].deviceType = kPanel;
        spy.subscribe("Process/MSME");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "MESSENG", nullptr), 0);
    }
    void TearDown() override { mqttc_disconnect(); }

    // Takes the records that came since the last call, in order of arrival, and keeps their event
    // data without the header. An empty result is how tests show that nothing was sent.
    std::vector<std::string> published()
    {
        std::vector<std::string> out;
        for (const paneltest::SpyRecord &r : settled(spy)) {
            out.push_back(eventData(r));
        }
        return out;
    }

    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
};

TEST_F(ProgramGroup, GoldenTableOfTheProgramEvents)
{
    // PCS fills the number with leading zeros to ten digits, giving 0001234567.
    std::strcpy(shm->cellular.cellular_simPhoneNumber, "1234567");
    dialers_tbl_t &dialer = shm->Dialers[3];
    dialer.dialers_id = 9;
    dialer.dialers_srvPort = 0x1F90;
    std::strcpy(dialer.dialers_ipOrDomain, "192.168.1.20");
    shm->Dialers[4].dialers_id = 10;
    std::strcpy(shm->Dialers[4].dialers_ipOrDomain, "station.example");
    Devices_s &detector = learn(6, 5, kTrux);
    // PDE sends this serial when the caller passes 0xFFFFFFFF, and otherwise the number passed, as
    // 0x12 in the second PDE row. Either is filled with zeros to 25 hexadecimal digits.
    detector.serialNumber = 0xABCDE;
    detector.status._isTampered = 1;
    detector.status._supervisory = 0;
    zoneMode_s &zone = shm->detectors[5].zoneMode;
    zone.mode_hours24DirectEntryexitWalkThrough = 3;
    zone.scenario_full = 1;
    zone.scenario_scenario2 = 1;
    zone.scenario_perimetral = 1;
    rfoutputs_tbl_t &lock = shm->rfOutputs[2];
    lock.rfOutputs_dlck_holdBackLatch = 12;
    lock.rfOutputs_dlck_asyncCylinder = 1;
    lock.rfOutputs_dlck_batteryLowPercentage = 25;
    lock.rfOutputs_dlck_lockBeforeFullArm = 1;
    lock.rfOutputs_newDevicesCommon_periodicBitExecution = 1440;
    lock.rfOutputs_dlck_autoLockTime = 30;
    lock.rfOutputs_dlck_linkedMagnet = 7;
    // A lock has two records: its settings in rfOutputs under the local id, and its radio state in
    // Devices under the global one. LCI reads from both, so both must be filled.
    Devices_s &lockRow = learn(RFOUTPUTS_GLOBAL_ID_OFFSET + 2, 2, RF_API_DEV_TYPE_DANALOCK);
    // A negative level is sent as a 1 and two digits: -60 becomes 160, followed by the link
    // quality as 090. ICW and WIC write theirs the same way.
    lockRow.status._radioLevel = -60;
    lockRow.status._lqi = 90;
    dialerconfig_tbl_t &pings = shm->dialerConfig;
    pings.stunCellular_disarmEnabled = 1;
    pings.stunCellular_disarmMessageInterval = 60;
    // The interval is there to show that it is ignored: the cellular IPZ row reads 1, 0060, 0000,
    // 1440.
    pings.stunCellular_armMessageInterval = 30; // not enabled
    pings.stunCellular_lowPowerEnabled = 1;
    pings.stunCellular_lowPowerMessageInterval = 1440;
    // The MQTT row of IPZ carries these two as 0015 and 0720, after an unused 0000.
    pings.stunMqtt_mqttStunInterval = 15;
    pings.stunMqtt_cellularIntervalWhenMqttIsWorking = 720;
    std::strcpy(shm->mainBroker.server_address, "broker.example");
    // MR1 writes this port in decimal, while IPY writes its port in hexadecimal.
    shm->mainBroker.server_port = 8883;
    shm->mainBroker.server_secure = 1;
    shm->mainBroker.server_qos = 1;
    shm->wifi.wifiConnected = 1;
    shm->wifi.wifiRssi = -55;
    // Some numbers go out as the character with that code: types 38 and 75 in PDE as & and K, and
    // the sixth value of PKD, 65, as A. KTZ turns 255 into 00, and PCI fills its last number to
    // nine digits.
    expectGolden(
        spy,
        {
            {"PCS", [] { MESSENGER_SendPCSEvent(1); }, 0, 0, 2, 1, panel("PCS"), "0001234567"},
            {"IPY hex", [] { MESSENGER_SendIPYEvent(1, 9, 1, 2); }, 0, 0, 3, 2, panel("IPY"),
             "109C0A80114" + std::string(35, ' ') + "1F90"},
            {"IPY name", [] { MESSENGER_SendIPYEvent(0, 10, 1, 3); }, 0, 0, 3, 3, panel("IPY"),
             "010station.example" + std::string(28, ' ') + "0000"},
            {"PDE zone digits", [] { MESSENGER_SendPDEEvent(1, 0, 5, 38, 0xFFFFFFFFu, 4); }, 0, 0, 2, 4, panel("PDE"),
             "10&3222005" + std::string(20, '0') + "ABCDE" + "100"},
            {"PDE type 75", [] { MESSENGER_SendPDEEvent(2, 1, 5, 75, 0x12u, 5); }, 0, 0, 2, 5, panel("PDE"),
             "21K0099005" + std::string(23, '0') + "12" + "100"},
            {"KTZ 255", [] { MESSENGER_SendKTZEvent(255, "TAG-0000000000AB", 3, 6); }, 0, 2, 3, 6, "ICE000000NKTZ",
             "00TAG-0000000000AB03"},
            {"LCI", [] { MESSENGER_SendLCIEvent(1, 2, 7); }, 0, 0, 2, 7, "IDRVTL123NLCI",
             "10021210250100014400300160090"},
            {"LDI", [] { MESSENGER_SendLDIEvent(0, 2, 8); }, 0, 0, 2, 8, "IDRVTL123NLDI", "0002007"},
            {"IPZ cellular", [] { MESSENGER_SendIPZEvent('1', 9); }, 0, 0, 3, 9, panel("IPZ"), "1006000001440"},
            {"IPZ MQTT", [] { MESSENGER_SendIPZEvent('4', 10); }, 0, 0, 3, 10, panel("IPZ"), "4000000150720"},
            {"CSL at the limit", [] { MESSENGER_SendCSLEvent(2, 14400, 11); }, 0, 0, 2, 11, panel("CSL"), "214400"},
            {"MR1", [] { MESSENGER_SendMR1Event(0, 12); }, 0, 0, 3, 12, panel("MR1"),
             "0broker.example" + std::string(50, ' ') + "8883" + "0005"},
            {"WIC", [] { MESSENGER_SendWICEvent(1, 0, 13); }, 0, 0, 3, 13, panel("WIC"), "1100155"},
            {"QWI", [] { MESSENGER_SendQWIEvent(1, "jy5.log", 1, 14); }, 0, 0, 2, 14, panel("QWI"),
             "01jy5.log" + std::string(38, ' ') + "1"},
            {"PKD sixth as a character", [] { MESSENGER_SendPKDEvent(1, 2, 3, 4, 5, 65, 15); }, 0, 0, 2, 15,
             panel("PKD"), "1230405A"},
            {"PCI", [] { MESSENGER_SendPCIEvent(3, 1, 7, 52123456, 16); }, 0, 0, 2, 16, panel("PCI"), "3107052123456"},
        },
        "XDN999999NNS"); // the tampered detector shows in the panel part
}

TEST_F(ProgramGroup, EventsThatSpanSeveralRecords)
{
    // ICW: sixteen values an event.
    std::vector<uint16_t> values(20);
    for (uint16_t i = 0; i < 20; ++i) {
        // Every value differs, so one that is lost or shifted between the records would show.
        values[i] = static_cast<uint16_t>(0x100 + i);
    }
    learn(5, 4, kTrux);
    // Twenty values make two records: sixteen, then the last four with 48 zeros to fill the block.
    // Both state the total of 20, not their own share.
    MESSENGER_SendICWEvent(5, 0xAB, 2, 20, values.data(), -70, 9, 1);
    MESSENGER_SendICWEvent(5, 0xAB, 2, 16, values.data(), -70, 9, 1);
    // No values still give one record with a block of zeros, and the null pointer is accepted with
    // this count.
    MESSENGER_SendICWEvent(5, 0xAB, 2, 0, nullptr, -70, 9, 1);
    const std::vector<std::string> icw = published();
    ASSERT_EQ(icw.size(), 4u);
    std::string sixteen;
    for (int i = 0; i < 16; ++i) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "%04X", 0x100 + i);
        sixteen += hex;
    }
    EXPECT_EQ(icw[0], "04AB220" + sixteen + "170009");
    EXPECT_EQ(icw[1], "04AB220" + std::string("0110011101120113") + std::string(48, '0') + "170009");
    EXPECT_EQ(icw[2], "04AB216" + sixteen + "170009");
    EXPECT_EQ(icw[3], "04AB200" + std::string(64, '0') + "170009");

    // PBI: five readers an event, learned or prepared readers only.
    for (uint8_t local = 1; local <= 8; ++local) {
        Devices_s &r = learn(TAGREADERS_GLOBAL_ID_OFFSET + local - 1, local, kLq5);
        // Reader 8 is free and must be left out; reader 3 is prepared but not learned, and still
        // counts.
        r.status._learned = local == 8 ? LEARNED_STATE_FREE : local == 3 ? LEARNED_STATE_STUB : LEARNED_STATE_LEARNED;
        shm->TagReaders[local].tagReaders_lq5_enableEntryBeeps = local % 2;
    }
    // Reader 0 asks for all of them: 1 to 5 in the first record, 6 and 7 in the second. An entry
    // is the beep digit and a two-digit id, so reader 1 gives 101, reader 2 gives 002, and an
    // unused place 000.
    MESSENGER_SendPBIEvent(1, 0, 0, 2);
    // With a reader named, a single record holds that one and four unused places.
    MESSENGER_SendPBIEvent(2, 1, 3, 2);
    const std::vector<std::string> pbi = published();
    ASSERT_EQ(pbi.size(), 3u);
    EXPECT_EQ(pbi[0], "10101002103004105");
    EXPECT_EQ(pbi[1], "10006107000000000");
    EXPECT_EQ(pbi[2], "21103000000000000");
}

TEST_F(ProgramGroup, RangesAreRefusedWithNothingSent)
{
    vtllog::Capture log;
    // One below and one above the range 155 to 164.
    for (uint32_t id : {154u, 165u}) {
        MESSENGER_SendTANEvent(id, 0, 1);
        MESSENGER_SendGSLEvent(id, 1, 1);
        MESSENGER_SendSBTEvent(id, 1);
        MESSENGER_SendISHEvent(id, 0, 10, 1);
        MESSENGER_SendPLBEvent(id, 1);
    }
    // One more than the 14400 that the golden table shows being accepted.
    MESSENGER_SendCSLEvent(0, 14401, 1);
    MESSENGER_SendSMQEvent(3, 0, 1);
    // 33 is refused although the larger 255 is accepted in the golden table, where it is sent as
    // 00.
    MESSENGER_SendKTZEvent(33, "T", 0, 1);
    MESSENGER_SendLCIEvent(0, 33, 1); // past the locks
    MESSENGER_SendLDIEvent(0, 0, 1);
    MESSENGER_SendIPYEvent(0, 12, 0, 1);                  // no such dialer
    MESSENGER_SendPUKEvent(1, 0, 146, 0xFFFFFFFFu, 0, 1); // not a type-40 reader
    MESSENGER_SendMR3Event(0, MQTT_TOPIC_SLOTS, 1);
    MESSENGER_SendPDEEvent(1, 0, 5, 39, 0, 1);
    // Covers the whole series of calls at once; the log lines then tell some of the reasons apart.
    EXPECT_TRUE(published().empty());
    EXPECT_TRUE(log.contains("Invalid arguments in posese: [TAN]"));
    EXPECT_TRUE(log.contains("Invalid arguments PLB event"));
    EXPECT_TRUE(log.contains("Invalid argument duration 14401 CSL event"));
    EXPECT_TRUE(log.contains("Can't find dialer id = 12"));
    EXPECT_TRUE(log.contains("Not supported device 0"));

    // Both ends of the smoke range are taken.
    learn(155, 0, RF_API_DEV_TYPE_JY5);
    learn(164, 9, RF_API_DEV_TYPE_JY5);
    MESSENGER_SendGSLEvent(155, 5, 1);
    MESSENGER_SendTANEvent(164, 1, 1);
    const std::vector<std::string> taken = published();
    ASSERT_EQ(taken.size(), 2u);
    // The data starts with the local id, so 155 gives 000 and 164 gives 009.
    EXPECT_EQ(taken[0], "000005");
    EXPECT_EQ(taken[1], "009101000");

    // PII for every camera takes the first Qmve of the detectors, the last detector included.
    const uint8_t lastDetector = MAX_RF_DETECTORS_DEVICES;
    // Local ids run up to and including the maximum, so a search that stopped one earlier would
    // find no camera here and send nothing.
    learn(RFDETECTORS_GLOBAL_ID_OFFSET + lastDetector, lastDetector, RF_API_DEV_TYPE_QMVE);
    shm->detectors[lastDetector].rfDetectors_qmve_sensitivity = 3;
    shm->detectors[lastDetector].rfDetectors_qmve_sliderDetection = 1;
    MESSENGER_SendPIIEvent(1, 0, 0, 1);
    EXPECT_EQ(published(), std::vector<std::string>{"103100"});
}

TEST_F(ProgramGroup, BrokerWifiAndApnSecretsReachTheStationButNotTheLog)
{
    std::strcpy(shm->mainBroker.server_username, "panel-user");
    std::strcpy(shm->mainBroker.server_userpwd, "Br0kerSecret");
    shm->mainBroker.server_pwd = 1;
    std::strcpy(shm->wifi.wifi_homeRouter_ssid, "home");
    std::strcpy(shm->wifi.wifi_homeRouter_password, "WifiSecret99");
    vtllog::Capture log;
    MESSENGER_SendMR2Event(1, 1);
    MESSENGER_SendWISEvent(2, 1);
    // The caller passes these two texts already filled with blanks, 58 characters together. After
    // the two leading digits the password therefore starts at 60, where the check below looks for
    // it.
    MESSENGER_SendVAPEvent(1, 2, "internet.example.com          ", "apnuser                     ", "ApnSecret123", 1);
    const std::vector<std::string> data = published();
    ASSERT_EQ(data.size(), 3u);
    // The name is filled with blanks to 68 characters before the password follows.
    EXPECT_EQ(data[0], "12panel-user" + std::string(58, ' ') + "Br0kerSecret");
    EXPECT_EQ(data[1], "20WifiSecret99" + std::string(52, ' ') + "0");
    EXPECT_EQ(data[2].substr(0, 2), "12");
    EXPECT_EQ(data[2].substr(60), "ApnSecret123");
    for (const char *secret : {"Br0kerSecret", "WifiSecret99", "ApnSecret123"}) {
        EXPECT_TRUE(log.noneContains(secret)) << secret;
    }
}

class InterfaceReport : public ProgramGroup {
  protected:
    void SetUp() override
    {
        // The database has to be in place before the rest of the fixture, and TearDown takes
        // things apart the other way round.
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        ProgramGroup::SetUp();
    }
    void TearDown() override
    {
        ProgramGroup::TearDown();
        db_cleanup();
    }
};

TEST_F(InterfaceReport, ReportedInterfaceIsMarkedInTheRecordAndTheRow)
{
    ASSERT_EQ(transact_fast("INSERT OR REPLACE INTO user_interfaces VALUES (8, 3, '00000001E0040150', 'tag', 1, 1, "
                            "0, 1, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)"),
              0u);
    // Copies the row into the shared record that the builder is given by pointer.
    ASSERT_EQ(vtldb_getUserInterfaces(shm, 8), 0u);
    userinterfaces_tbl_t &record = shm->userInterfaces[8];
    MESSENGER_SendPUIEvent(1, 0, 8, &record, 1); // second 0: no mark
    EXPECT_EQ(record.userInterfaces_PUI_sent, 0);
    MESSENGER_SendPUIEvent(1, 1, 8, &record, 2);
    EXPECT_EQ(record.userInterfaces_PUI_sent, 1);
    // Cleared in memory, so that the 1 found after reloading can have come from the row alone.
    record.userInterfaces_PUI_sent = 0;
    ASSERT_EQ(vtldb_getUserInterfaces(shm, 8), 0u); // the row holds it too
    EXPECT_EQ(record.userInterfaces_PUI_sent, 1);
    const std::vector<std::string> data = published();
    // The first call was published as well: its second argument decides about the mark, not about
    // sending.
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[1].substr(0, 5), "11308");
    EXPECT_EQ(data[1].size(), 39u);
}

} // namespace
