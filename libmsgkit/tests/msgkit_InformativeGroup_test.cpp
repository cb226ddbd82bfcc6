// The informative events on a fixture shared area: what each builder reads
// and renders, the algorithms (operator code, ISC dialer list, identity
// reports, battery bank) and the arguments they refuse.
#include "DrivenClock.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "kitcore.h"
#include "msgkit_fixture.h"
#include "productionFile.h"
#include "rf_api_vtl.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace msgkittest;

namespace {

constexpr int64_t kNow = 1'781'000'000; // 2026-06-09, the test board's clock

// The header positions 12 to 24 of a panel event: event type, the panel's
// device code, no manufacturer, status N, the code.
std::string panel(char type, const char *code)
{
    return std::string(1, type) + "CE000000N" + code;
}

// The tests share one pattern: fill the shared area, call builders, then compare what the spy
// received. The spy listens on two topics because INI can send a request to the cellular side in
// place of an event. TearDown also takes back the product codename, which would otherwise outlive
// the test.
class InformativeGroup : public MsgkitTest {
  protected:
    void SetUp() override
    {
        MsgkitTest::SetUp();
        shm->Devices[0].deviceType = kPanel;
        kitcore_testSetProductCodename(PRODUCT_CODENAME_QUBP);
        spy.subscribe("Process/MSME");
        spy.subscribe("Process/LTE_NET_TOPIC");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "MESSENG", nullptr), 0);
    }
    void TearDown() override
    {
        mqttc_disconnect();
        kitcore_testResetProductCodename();
    }

    // Sets the network state that INI, IWA, VCI and the identity reports print. The level is fixed
    // at 17, which is why the expected INI and IWA data start with 17. The codes are strings, so a
    // leading zero in the MNC is kept.
    void cellular(const char *mcc, const char *mnc, uint8_t technology, uint8_t volte)
    {
        noDBParameters_s &n = shm->noDBParameters;
        std::strcpy(n._providerMcc, mcc);
        std::strcpy(n._providerMnc, mnc);
        n._radioTech = technology;
        n._volteStatus = volte;
        n._csqLevel = 17;
    }

    paneltest::DrivenClock clock{board::ManualClock::kDefaultMonotonicMs, kNow};
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
};

// The message numbers run from 1 to 28 in the order of the calls, so each record can be matched to
// its row. The values set first are chosen so that each shows up in the expected text.
TEST_F(InformativeGroup, GoldenTableOfTheInformativeEvents)
{
    // Technology 3 with VoLTE on prints as 4 in INI (17 4 42501), while IWA keeps the 3 (17 3
    // 42501).
    cellular("425", "01", 3, 1);
    shm->panelParameters.panel_config_plasticVersion = 2;
    // IMD starts with twelve flags. These two set the first and the last of them, and the Jy3 flag
    // below leaves no mark. The record ends with the reset period as 072330: 7 days, 23 hours, 30
    // minutes.
    shm->panelParameters.panel_log_captureQmvSignals = 1;
    shm->panelParameters.panel_log_captureDanalockSignals = 1;
    shm->panelParameters.panel_log_captureJy3Signals = 1; // not among the twelve
    shm->periodic.periodic_periodicResetPeriod_days = 7;
    shm->periodic.periodic_periodicResetPeriod_hours = 23;
    shm->periodic.periodic_periodicResetPeriod_minutes = 30;
    shm->userInterfaces[32].userInterfaces_pinCodeColor = 4711;
    shm->otherParameters.panel_installationRandomCode = 321;
    // The age of the last reset is printed in hours with four digits, so 12000 hours is held at
    // 9999.
    shm->controlPanelStatus.lastIUSCountersReset = static_cast<int32_t>(kNow - 12000 * 3600);
    for (int i = 0; i < 16; ++i) {
        // Each counter holds its own number from 1 to 16, which makes the order visible: IMH
        // prints 9 to 16 and then 1 to 8, five digits each.
        shm->controlPanelStatus.modemStatistics[i] = static_cast<uint16_t>(i + 1);
    }
    shm->videoProfiles[1].videoProfiles_enable = 1;
    shm->videoProfiles[2].videoProfiles_enable = 1;
    shm->videoProfiles[2].videoProfiles_transmitVideoAutomatically = 1;
    shm->panelParameters.panel_fogs_maskingwindowtimeduringfog = 60;
    shm->mainBroker.server_mqtt_supported_interfaces = 3;
    shm->otherParameters.rsuTargetDeviceType = 87;
    shm->otherParameters.rsuTargetModule = 2;
    shm->otherParameters.rsuTargetRecorded = 1;
    // Copies the four digits without a terminator. ICD prints them after its two arguments: 2, 1
    // and 2468 give 212468.
    std::memcpy(shm->passwords.password_cmsDtmfCode, "2468", 4);
    // No manufacturer is given here, and the IMF row expects VTL123, the one learn supplies. For
    // the panel, which has no radio values, the same event prints 999000 in their place.
    Devices_s &magnet = learn(6, 5, kTrux);
    magnet.status._radioLevel = -70;
    magnet.status._lqi = 42;
    learn(RFOUTPUTS_GLOBAL_ID_OFFSET + 1, 1, RF_API_DEV_TYPE_DANALOCK);
    // ITM prints each byte as two hex digits, so 32 bytes become 64 characters: AB01 and sixty
    // zeros.
    const uint8_t itm[32] = {0xAB, 0x01};
    std::string itmData = "AB01" + std::string(60, '0');
    // Opened before the table runs, so that the checks after it cover the log lines of all these
    // events.
    vtllog::Capture log;
    expectGolden(
        spy,
        {
            {"INI 4G VoLTE", [] { MESSENGER_SendINIEvent(1, 0); }, 1, 0, 3, 1, panel('I', "INI"), "17442501"},
            {"IWA no VoLTE digit", [] { MESSENGER_SendIWAEvent(2); }, 1, 0, 2, 2, panel('I', "IWA"), "17342501"},
            {"IAE last nine", [] { MESSENGER_SendIAEEvent(1, 5, "123456789012", 3); }, 0, 1, 3, 3, panel('S', "IAE"),
             "15456789012"},
            {"IDE padded", [] { MESSENGER_SendIDEEvent(2, "42", 4); }, 1, 0, 3, 4, panel('S', "IDE"), "2000000042"},
            {"IGC", [] { MESSENGER_SendIGCEvent(5); }, 1, 0, 3, 5, panel('S', "IGC"), "4711"},
            {"IMD", [] { MESSENGER_SendIMDEvent(6); }, 0, 0, 3, 6, panel('I', "IMD"), "1000000000010000072330"},
            {"IUS reset age capped", [] { MESSENGER_SendIUSEvent(7, 0); }, 0, 0, 3, 7, panel('I', "IUS"),
             std::string(60, '0') + "9999"},
            {"IMH counters 9 to 16 first", [] { MESSENGER_SendIMHEvent(8); }, 0, 0, 3, 8, panel('I', "IMH"),
             "00009000100001100012000130001400015000160000100002000030000400005000060000700008"},
            {"ISP", [] { MESSENGER_SendISPEvent(9); }, 0, 0, 2, 9, panel('I', "ISP"), "132222222220000"},
            {"ICP", [] { MESSENGER_SendICPEvent(10); }, 2, 2, 3, 10, panel('T', "ICP"), "03210"},
            {"ICA", [] { MESSENGER_SendICAEvent(11); }, 0, 0, 3, 11, panel('I', "ICA"), "9898"},
            {"IRP", [] { MESSENGER_SendIRPEvent(12); }, 0, 0, 3, 12, panel('I', "IRP"), "2"},
            {"IFM", [] { MESSENGER_SendIFMEvent(7, 13); }, 1, 0, 3, 13, "SFG000000NIFM", "012007"},
            {"MQT", [] { MESSENGER_SendMQTEvent(1, 14); }, 0, 0, 3, 14, panel('I', "MQT"), "13"},
            {"IRS lock module", [] { MESSENGER_SendIRSEvent(3, 0, 0, 15); }, 0, 0, 3, 15, panel('I', "IRS"), "XX9903"},
            {"IRS panel", [] { MESSENGER_SendIRSEvent(60, 1, 0, 16); }, 0, 0, 3, 16, panel('I', "IRS"), "CC9960"},
            {"ICD", [] { MESSENGER_SendICDEvent(2, 1, 17); }, 0, 0, 5, 17, panel('I', "ICD"), "212468"},
            {"IMF panel", [] { MESSENGER_SendIMFEvent(0, 3, 18); }, 0, 0, 3, 18, "IMR000000NIMF", "300999000"},
            {"IMF device", [] { MESSENGER_SendIMFEvent(6, 1, 19); }, 0, 0, 3, 19, "IMRVTL123NIMF", "105170042"},
            {"IOR panel", [] { MESSENGER_SendIOREvent(0, 9, 13, 20); }, 0, 0, 2, 20, panel('I', "IOR"), "00013"},
            {"IPL", [] { MESSENGER_SendIPLEvent(3, 2, 9999, 21); }, 0, 0, 2, 21, panel('I', "IPL"), "3299990A000001"},
            {"IED", [] { MESSENGER_SendIEDEvent(1, 5, 22); }, 0, 0, 3, 22, panel('I', "IED"),
             "1005" + std::string(60, '0')},
            {"ITM", [&] { MESSENGER_SendITMEvent(itm, 23); }, 0, 0, 3, 23, panel('I', "ITM"), itmData},
            {"PNN", [] { MESSENGER_SendPNNEvent(1, "42501", 7, 24); }, 0, 0, 3, 24, panel('I', "PNN"), "142501 007"},
            {"SMI", [] { MESSENGER_SendSMIEvent(25, "scan", 4); }, 0, 0, 3, 25, panel('I', "SMI"),
             "scan" + std::string(73, ' ')},
            {"TLC", [] { MESSENGER_SendTLCEvent(100, 99999, 12, 26); }, 0, 0, 3, 26, panel('I', "TLC"), "100999990012"},
            {"CBK not Mirel", [] { MESSENGER_SendCBKEvent(50, 10, 5, 27); }, 0, 0, 3, 27, panel('I', "CBK"),
             std::string(23, '0')},
            {"ICS", [] { MESSENGER_SendICSEvent(9, 4, 1, 28); }, 0, 0, 3, 28, "IFR000000NICS", "419"},
        });
    // The DTMF code (ICD) and the guard code (IGC) travel to the station only.
    EXPECT_TRUE(log.noneContains("2468"));
    EXPECT_TRUE(log.noneContains("4711"));
}

// On technology 3 the flag replaces the INI event with command 4 on the other topic, with no data;
// on technology 2 the event goes out as usual.
TEST_F(InformativeGroup, IniOnA4GRegistrationWithTheRequestFlagAsksCellnetdOnly)
{
    cellular("425", "01", 3, 0);
    MESSENGER_SendINIEvent(4095, 1);
    // settled hands over what has arrived and starts afresh, which is why the second call below
    // again finds a single record at index 0.
    const std::vector<paneltest::SpyRecord> records = settled(spy);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].topic, "Process/LTE_NET_TOPIC");
    EXPECT_EQ(records[0].command, 4u);
    EXPECT_EQ(records[0].topicId, 41u);
    EXPECT_EQ(records[0].sender, "messeng"); // the envelope keeps seven characters
    EXPECT_TRUE(records[0].data.empty());
    // Off 4G the flag changes nothing.
    cellular("425", "01", 2, 1);
    // VoLTE is on here, but the digit stays 2: only technology 3 is raised by it.
    MESSENGER_SendINIEvent(4095, 1);
    const std::vector<paneltest::SpyRecord> ini = settled(spy);
    ASSERT_EQ(ini.size(), 1u);
    EXPECT_EQ(eventData(ini[0]), "17242501");
}

// INI has room for two MNC digits and VCI for three. INI drops the leading zero of 012 but cuts
// 123 to its first two digits, so both print as 12; VCI pads 45 to 045.
TEST_F(InformativeGroup, NetworkCodesInIniAndVci)
{
    struct Case {
        const char *mnc, *ini, *vci;
    };
    shm->noDBParameters._radioTechForVci = 3;
    shm->noDBParameters._voiceTalkStartPoint.seconds = 0; // no call: result 1, duration 0
    for (const Case c :
         {Case{"012", "42512", "425012"}, Case{"123", "42512", "425123"}, Case{"45", "42545", "425045"}}) {
        cellular("425", c.mnc, 2, 1);
        MESSENGER_SendINIEvent(1, 0);
        MESSENGER_SendVCIEvent(9, 1);
        const std::vector<paneltest::SpyRecord> records = settled(spy);
        ASSERT_EQ(records.size(), 2u) << c.mnc;
        // 17 is the level and 2 the technology; the network code follows.
        EXPECT_EQ(eventData(records[0]), std::string("172") + c.ini) << c.mnc;
        // The record opens with the technology kept for VCI (3) and the level (17), then result 1
        // and a duration of six zeros; the last digit is the call status passed in.
        EXPECT_EQ(eventData(records[1]), std::string("3171000000") + "1" + c.vci + "9") << c.mnc;
    }
}

// The dialer list travels in bytes 18 to 25 of the record, ahead of the text, so it is compared as
// raw bytes and not through eventData.
TEST_F(InformativeGroup, IscPutsTheComfortSequencesSmsDialersFirst)
{
    dialsequences_tbl_t &seq = shm->dialSequences;
    const uint8_t comfort[DIAL_SEQUENCE_STEPS] = {3, 5, 0, 0, 0, 0};
    std::memcpy(seq.dialersSequences_message_protocolComfort_sequence, comfort, sizeof comfort);
    seq.dialersSequences_message_protocolComfort_retries = 2;
    // Row 0 holds id 3, so the numbers in the sequence are dialer ids and not row positions.
    shm->Dialers[0].dialers_id = 3;
    shm->Dialers[0].dialers_commType = 1; // IP
    shm->Dialers[4].dialers_id = 5;       // SMS: type and channel 0
    shm->panelParameters.panel_config_communicationMethod = 1;
    MESSENGER_SendISCEvent(30);
    // The first event is already built, so this change touches only the second one.
    shm->Dialers[4].dialers_commChannel = 2; // no SMS dialer left
    MESSENGER_SendISCEvent(31);
    const std::vector<paneltest::SpyRecord> records = settled(spy);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(eventData(records[0]), "2");
    const std::vector<uint8_t> withSms(records[0].data.begin() + 18, records[0].data.begin() + 26);
    // The SMS dialer 5 leads, then the sequence 3, 5 appears twice, with retries at 2.
    EXPECT_EQ(withSms, (std::vector<uint8_t>{5, 3, 5, 3, 5, 0, 0, 1}));
    const std::vector<uint8_t> without(records[1].data.begin() + 18, records[1].data.begin() + 26);
    // Without an SMS dialer the whole list is zero, although the sequence and its retries are
    // unchanged.
    EXPECT_EQ(without, std::vector<uint8_t>(8, 0));
}

TEST_F(InformativeGroup, IdentityReportsReadTheProductionFile)
{
    noDBParameters_s &n = shm->noDBParameters;
    cellular("425", "012", 3, 0);
    n._csqLevel = 130; // extended: (130 - 98) / 3 = 10
    n._signalQualityValue = 5;
    std::strcpy(n._modemAppVersion, "M0H.01");
    std::strcpy(n._modemBetaAppVersion, "B02");
    // Copies exactly the 15 digits, without a terminator.
    std::memcpy(n._imei, "356938035643809", 15);
    n._moduleSoftwareVersion = 2530;
    shm->panelParameters.panel_config_plasticVersion = 3;
    shm->panelParameters.panel_config_hardwareVersion = 4;
    // No production file yet: nothing sent.
    vtllog::Capture log;
    // The file is looked for on each call: this one fails, and the same call succeeds once the
    // file has been written.
    MESSENGER_SendICREvent(1);
    EXPECT_TRUE(settled(spy).empty());
    EXPECT_TRUE(log.contains("Fail to get info from production file."));

    board.writeFile(PRODUCTION_FILE_PATH,
                    R"({"productionWeek": "07", "productionYear": "26", "productionLine": "A3"})");
    MESSENGER_SendICREvent(1);
    MESSENGER_SendICNEvent(2);
    const std::vector<paneltest::SpyRecord> records = settled(spy);
    ASSERT_EQ(records.size(), 2u);
    // The part both reports share: the IMEI, twenty zeros for a field left unset here, the network
    // code with MNC 012 shortened to 12, then level 10 and quality 05.
    const std::string identity = "356938035643809" + std::string(20, '0') + "42512" + "1005";
    // Both reports end with the production week and year, 07 and 26; the production line A3 is not
    // printed.
    EXPECT_EQ(eventData(records[0]), "07M0H.01B02" + identity + "3" + "2" + "0726");
    EXPECT_EQ(eventData(records[1]), "0702530" + identity + "3" + "4" + "0726");
}

TEST_F(InformativeGroup, BatteryBankRecordOfAMirelInstallation)
{
    controlPanelMirelParams_s &mirel = shm->controlPanelMirelParams;
    mirel.panelinstalledasmirel = 1;
    mirel.batteryinstallationdatetimemirel = 1'700'000'000; // 2023-11-14 22:13 UTC
    mirel.batterynominalcapacitymirel = 5000;
    mirel.batterylownotificationmirel = 20;
    // The installation time is printed as local time, so the zone has to be set before the first
    // event is built.
    setenv("TZ", "UTC0", 1);
    tzset();
    MESSENGER_SendBCREvent(1, 1);
    MESSENGER_SendCBKEvent(77, 1234, 56, 2);
    mirel.batteryinstallationdatetimemirel = 315532800; // 1980: not a real date
    MESSENGER_SendBCREvent(0, 3);
    const std::vector<paneltest::SpyRecord> records = settled(spy);
    ASSERT_EQ(records.size(), 3u);
    // After the leading 1 come the date and time 2311142213, the capacity as 05000 and the
    // low-battery level as 020.
    EXPECT_EQ(eventData(records[0]), "1231114221305000020");
    // The same date is followed by the three arguments in the order 1234, 56, 77, padded to five,
    // four and three digits.
    EXPECT_EQ(eventData(records[1]), "12311142213012340056077");
    // A 1980 date is treated as not set: ten zeros stand in its place, and the capacity and level
    // are still printed.
    EXPECT_EQ(eventData(records[2]), "0000000000005000020");
}

// Several calls sit one step past a value accepted elsewhere in these tests: TLC level 101 after
// 100, VCI status 10 after 9, IOR 14 after 13.
TEST_F(InformativeGroup, RefusedArgumentsSendNothing)
{
    vtllog::Capture log;
    MESSENGER_SendIAEEvent(3, 1, "1", 1);
    MESSENGER_SendIAEEvent(1, 1, nullptr, 1);
    MESSENGER_SendIDEEvent(0, "1", 1);
    MESSENGER_SendISDEvent(3, 1);
    MESSENGER_SendIRAEvent(2, 0, 0, 0, 1, 1);
    MESSENGER_SendIICEvent(100, 0, 0, 0, 0, 1);
    MESSENGER_SendIOMEvent(206, 1, 1);
    MESSENGER_SendIOREvent(0, 0, 14, 1);
    // The golden table sends the same 60 with a second argument of 1, and there it is accepted.
    MESSENGER_SendIRSEvent(60, 0, 0, 1);
    MESSENGER_SendIMFEvent(0, 5, 1);
    MESSENGER_SendIMFEvent(170, 1, 1); // local id 0
    MESSENGER_SendIBHEvent(1, 0, 0, 0, 1);
    MESSENGER_SendIBHEvent(130, 0, 0, 0, 1);
    MESSENGER_SendCMTEvent(130, 0, 0, 1);
    MESSENGER_SendCMTEvent(1, 2, 0, 1);
    MESSENGER_SendTLCEvent(101, 0, 0, 1);
    MESSENGER_SendCBKEvent(0, 100000, 0, 1);
    MESSENGER_SendVCIEvent(10, 1);
    MESSENGER_SendPGOEvent(2, 0, 1);
    // This test never sets the guard code in interface row 32, so it is still 0, and IGC sends
    // nothing for that.
    MESSENGER_SendIGCEvent(1); // guard code 0
    // The spy listens on both topics, so this also rules out a request to the cellular side.
    EXPECT_TRUE(settled(spy).empty());
    EXPECT_TRUE(log.contains("Invalid arguments IAE event"));
    EXPECT_TRUE(log.contains("Invalid magnet event type 5, IMF event"));
    EXPECT_TRUE(log.contains("Invalid device ID 130, IBH event"));
    EXPECT_TRUE(log.contains("Invalid device ID 130 for CMT event"));
    EXPECT_TRUE(log.contains("Invalid arguments for TLC event: batteryLevel=101"));
    EXPECT_TRUE(log.contains("Invalid VCI callStatus (10) provided."));
    EXPECT_TRUE(log.contains("Invalid ''action'' argument in  PGO event"));
}

} // namespace
