// Technical information (ITU) and inventory (IVT): the walks over the device
// rows, the entries they render and the requests they refuse.
#include "DrivenClock.h"
#include "Manifest.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "kitcore.h"
#include "msgkit_fixture.h"
#include "rf_api_vtl.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace msgkittest;

namespace {

// Two reports about the learned devices are checked as the messenger gets them: ITU packs four
// 18-character entries into an event, IVT seven 11-character ones, and places left over are filled
// up. The tests set rows in shared memory, send through FillTechnicalInfo and
// MESSENGER_SendITUEvent, through transmitTechnicalInfo or through MESSENGER_SendIVTEvent, and
// compare the text that came through the broker. In requests class 99 means all types and number
// 99 all devices. The argument order differs: transmitTechnicalInfo takes the class and then the
// number, MESSENGER_SendIVTEvent the number and then the class.
const char *const kManifest = R"({
  "PackageVersion": "1.2.13.233.0.7",
  "ReleaseDateTime": "2026-11-30 10:00",
  "ManifestContent": {
    "nxp": {"newSWVersion": "3.1.4", "BinaryName": "nxp.bin", "minSWVersionToUpdate": "3.0.0"},
    "vtlTelit": {"newSWVersion": "25.30.216", "BinaryName": "telit.bin", "minSWVersionToUpdate": "25.0.0"},
    "cc1352": {"newSWVersion": "7.2.0", "BinaryName": "cc.bin", "minSWVersionToUpdate": "7.0.0"}
  }
})";

// Fills a place without a device: class 99, number 99, then zeros except for the temperature,
// where 200 is the way 0 degrees is written.
const std::string kEmpty = "999900000000200000";

class TechnicalInfo : public MsgkitTest {
  protected:
    void SetUp() override
    {
        MsgkitTest::SetUp();
        shm->Devices[0].deviceType = kPanel;
        spy.subscribe("Process/MSME");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "MESSENG", nullptr), 0);
    }
    void TearDown() override { mqttc_disconnect(); }

    // The data of every event published so far.
    std::vector<std::string> published()
    {
        // The tests count on each call to return just what arrived since the previous one: the
        // loop over the entry cases sends one event per round and expects exactly one back.
        std::vector<std::string> out;
        for (const paneltest::SpyRecord &r : settled(spy)) {
            out.push_back(eventData(r));
        }
        return out;
    }

    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
};

TEST_F(TechnicalInfo, EntriesRenderRadioTemperatureBatteryAndStatus)
{
    // The first entry splits into class 01, number 07, supervision 2, battery 1, tamper 1, radio
    // 170 for -70, level 99 because 150 is capped, temperature 105 for -5, and LQI 042. The status
    // digits are codes and not the raw flags: a clear supervisory flag gives 2 and a set one 1,
    // while a clear tamper flag gives 1 and a set one 2.
    struct Case {
        const char *name;
        int8_t rssi, temperature;
        uint8_t battery, lowBat, supervisory, tamper;
        uint32_t type;
        uint8_t major;
        const char *entry;
    };
    // class, number 07, supervision, battery status, tamper, radio, level, temperature, LQI 042
    const Case cases[] = {
        {"rssi -70, temp -5", -70, -5, 150, 0, 0, 0, kTrux, 2, "010721117099105042"},
        {"rssi 0, temp 0, faults", 0, 0, 40, 1, 1, 1, kTrux, 2, "010712210140200042"},
        {"no level, low battery", -10, 21, 0, 1, 0, 0, kTrux, 2, "010722111011021042"},
        {"no level, a device without one", -10, 21, 0, 0, 0, 0, kTrux, 1, "010721111000021042"},
        {"no level, a device that has one", -10, 21, 0, 0, 0, 0, kTrux, 2, "010720111000021042"},
        {"Ux3 keyfob: user 9, no supervision", -10, 21, 80, 0, 1, 0, 61, 2, "030901111080021042"},
    };
    // Keyfobs are listed under their user's number, so local 7 shows as 09.
    shm->keyFobs[7].keyfobs_user_userId = 9;
    for (const Case &c : cases) {
        // Rows are reused from round to round, so the fields an entry is built from are written
        // again each time.
        Devices_s &d = learn(c.type == 61 ? 137 : 8, 7, c.type);
        d.status._radioLevel = c.rssi;
        d.status._temperature = c.temperature;
        d.status._batteryLevel = c.battery;
        d.status._lowBat = c.lowBat;
        d.status._supervisory = c.supervisory;
        d.status._isTampered = c.tamper;
        d.status._lqi = 42;
        d.constData.CD_softwareVersion = c.major;
        TechnicalInfoEntry entry{};
        FillTechnicalInfo(shm, &entry, c.type == 61 ? 137 : 8);
        MESSENGER_SendITUEvent(&entry, 1, 7);
        const std::vector<std::string> data = published();
        ASSERT_EQ(data.size(), 1u) << c.name;
        EXPECT_EQ(data[0], c.entry + kEmpty + kEmpty + kEmpty) << c.name;
    }
}

TEST_F(TechnicalInfo, PanelWhileChargingReportsAnEstimatedLevel)
{
    // The monotonic clock starts at 1,000,000 ms, the same moment as the 1000 seconds stored below
    // as the start of charging, so the minutes advanced equal the charging time.
    paneltest::DrivenClock clock{1'000'000, 1'700'000'000};
    Devices_s &panel = shm->Devices[0];
    // The stored level stays at 50 while the reported one is 70 after 60 minutes and 80 after 400.
    panel.status._batteryLevel = 50;
    shm->noDBParameters._powerManagerStatus.charging = 1;
    shm->controlPanelStatus.power_cp_charging = 1;
    shm->controlPanelStatus.power_cp_chargingStartTime = 1000; // monotonic seconds
    struct Case {
        uint64_t minutes;
        uint8_t expected;
    };
    for (const Case c : {Case{60, 70}, Case{400, 80}}) {
        // Advancing adds to the time already passed, so the second round takes off the first hour:
        // 400 - 60 = 340 minutes.
        clock.advance(c.minutes * 60'000 - (c.minutes == 400 ? 60 * 60'000 : 0));
        TechnicalInfoEntry entry{};
        FillTechnicalInfo(shm, &entry, 0);
        EXPECT_EQ(entry.batteryLevel, c.expected) << c.minutes;
        EXPECT_EQ(entry.serverDeviceType, 0u);
        EXPECT_EQ(entry.supervisionStatus, 0u);
    }
    // A charging fault makes the panel's battery status 2.
    shm->noDBParameters._powerManagerStatus.secondBatteryFailure = 1;
    TechnicalInfoEntry entry{};
    FillTechnicalInfo(shm, &entry, 0);
    EXPECT_EQ(entry.batteryStatus, 2u);
}

// Nine detectors make events of 4, 4 and 1 entries, and the keyfob must not appear among them.
// Offset 54 is 3 x 18, the fourth entry of an event; from 18 on the last event holds three empty
// places.
TEST_F(TechnicalInfo, ClassWalkSendsFourEntriesAnEventAndSingleDevicesOnlyTheirOwn)
{
    for (uint8_t local = 1; local <= 9; ++local) {
        learn(RFDETECTORS_GLOBAL_ID_OFFSET + local, local, kTrux);
    }
    learn(KEYFOBS_GLOBAL_ID_OFFSET + 1, 1, RF_API_DEV_TYPE_KEYFOB); // another class
    EXPECT_EQ(transmitTechnicalInfo(1, 99, 12), 0u);
    const std::vector<std::string> data = published();
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].substr(0, 4), "0101");
    EXPECT_EQ(data[1].substr(0, 4), "0105");
    EXPECT_EQ(data[1].substr(54, 4), "0108");
    EXPECT_EQ(data[2].substr(0, 4), "0109");
    EXPECT_EQ(data[2].substr(18), kEmpty + kEmpty + kEmpty);

    EXPECT_EQ(transmitTechnicalInfo(1, 4, 12), 0u);
    // The result is 0 here as well, so 0 says that the request was legal, not that an event went
    // out.
    EXPECT_EQ(transmitTechnicalInfo(1, 50, 12), 0u); // not learned: nothing
    EXPECT_EQ(transmitTechnicalInfo(0, 0, 12), 0u);
    const std::vector<std::string> single = published();
    ASSERT_EQ(single.size(), 2u);
    EXPECT_EQ(single[0].substr(0, 4), "0104");
    EXPECT_EQ(single[1].substr(0, 4), "0000");
}

// The check and the transmission have to agree on what is legal: both return 4 for the panel class
// with a device number, for a detector class with number 0 and for class 99 with one specific
// number.
TEST_F(TechnicalInfo, IllegalRequestsAreRefusedWithNothingSent)
{
    vtllog::Capture log;
    struct Case {
        uint32_t requestedClass;
        uint8_t number;
        const char *message;
    };
    for (const Case c :
         {Case{0, 3, "Panel device type received illegal ID: 3"}, Case{1, 0, "Received panel device ID, for type: 1"},
          Case{99, 5, "Received specific device ID 5, for type ALL_TYPES."}}) {
        EXPECT_EQ(checkTransmitTechnicalInfo(c.requestedClass, c.number), 4u);
        EXPECT_EQ(transmitTechnicalInfo(c.requestedClass, c.number, 1), 4u);
        EXPECT_TRUE(log.contains(c.message)) << c.message;
    }
    MESSENGER_SendITUEvent(nullptr, 1, 1);
    // Four entries are the most an event holds; five are refused as a whole rather than cut short.
    TechnicalInfoEntry five[5] = {};
    MESSENGER_SendITUEvent(five, 5, 1);
    // The number comes first in these calls: device 5 of class 99, then device 1 of class 12.
    MESSENGER_SendIVTEvent(5, 99, 0, 1);
    MESSENGER_SendIVTEvent(1, 12, 0, 1);
    EXPECT_TRUE(published().empty());
    EXPECT_TRUE(log.contains("Illegal request, type = ALL_TYPES, with specific device ID: 5"));
    EXPECT_TRUE(log.contains("Illegal device type: 12 with device ID: 1"));
}

// Type 85 falls back to class 1 in both functions, so such a device is reported as a detector
// instead of dropping out. Class 99 does not match everything: 200 passes and 254 does not.
TEST_F(TechnicalInfo, ServerClassesOfRfTypes)
{
    vtllog::Capture log;
    EXPECT_EQ(getServerDeviceType(8), 0u);
    EXPECT_EQ(getServerDeviceType(61), 3u);
    EXPECT_EQ(getServerDeviceType(87), 7u);
    EXPECT_EQ(getServerDeviceType(85), 1u); // unlisted: warned, a detector
    EXPECT_TRUE(log.contains("Unexpected RF device type: 85"));
    EXPECT_TRUE(isDeviceOfType(85, 1));
    EXPECT_FALSE(isDeviceOfType(254, 99));
    EXPECT_TRUE(isDeviceOfType(200, 99));
    EXPECT_FALSE(isDeviceOfType(200, 1));
    EXPECT_TRUE(isDeviceOfType(40, 6));
    EXPECT_FALSE(isDeviceOfType(40, 5));
}

TEST_F(TechnicalInfo, InventoryOfAllDevicesSpansEventsAndKeyfobsGoByUser)
{
    // The panel's version comes from the package version in this file, so the file must be in
    // place before the first inventory request.
    board.writeFile(MANIFEST_UPGRADE_PATH, kManifest);
    shm->panelParameters.panel_config_plasticVersion = 2;
    kitcore_testSetProductCodename(PRODUCT_CODENAME_QUBP);
    for (uint8_t local = 1; local <= 5; ++local) {
        Devices_s &d = learn(RFDETECTORS_GLOBAL_ID_OFFSET + local, local, kTrux);
        // Version 3.14 with hardware 2 gives 1031402 after the type code and the number: software
        // type 1, then 03, 14 and 02.
        d.constData.CD_softwareVersion = 3;
        d.constData.CD_softwareSubVersion = 14;
        d.constData.CD_hardwareVersion = 2;
    }
    Devices_s &lock = learn(RFOUTPUTS_GLOBAL_ID_OFFSET + 2, 2, RF_API_DEV_TYPE_DANALOCK);
    lock.constData.CD_softwareVersion = 1;
    lock.constData.CD_softwareSubVersion = 7;
    // The lock takes two entries. Its own software 1.7 is listed under 57, and the modem under XX,
    // where 4.21, build 6 and hardware 3 read 0421 and 63.
    lock.constData.CD_modemMajorVersion = 4;
    lock.constData.CD_modemMinorVersion = 21;
    lock.constData.CD_modemBuildVersion = 6;
    lock.constData.CD_modemHardwareVersion = 3;
    MESSENGER_SendIVTEvent(99, 99, 0, 5);
    const std::vector<std::string> data = published();
    // The panel, five detectors and the lock fill the seven places of the first event. The modem
    // entry opens the second, followed by 6 x 11 = 66 zeros.
    ASSERT_EQ(data.size(), 2u);
    std::string entries = "00001010237"; // the panel: package 1.2.13, plastic version 2
    for (const char *local : {"01", "02", "03", "04", "05"}) {
        entries += std::string("39") + local + "1031402";
    }
    entries += "57022010700"; // the lock itself, software type 2
    EXPECT_EQ(data[0], entries);
    EXPECT_EQ(data[1], "XX021042163" + std::string(66, '0'));

    // Keyfobs asked by user number; the panel's second package.
    learn(KEYFOBS_GLOBAL_ID_OFFSET + 3, 3, RF_API_DEV_TYPE_UX3);
    // Local number and user differ, so the request for 17 finds the keyfob and the one for 3 finds
    // nothing.
    shm->keyFobs[3].keyfobs_user_userId = 17;
    MESSENGER_SendIVTEvent(17, 3, 0, 5);
    MESSENGER_SendIVTEvent(0, 10, 0, 5);
    MESSENGER_SendIVTEvent(3, 3, 0, 5); // no keyfob of user 3
    const std::vector<std::string> more = published();
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[0].substr(0, 11), "3D171000000");
    EXPECT_EQ(more[1].substr(0, 11), "ZZ001010237");
    kitcore_testSetProductCodename(PRODUCT_CODENAME_ZEP); // hardware digit 8
    MESSENGER_SendIVTEvent(0, 0, 0, 5);
    const std::vector<std::string> zep = published();
    // TearDown of this fixture just disconnects, so the codename is reset here, ahead of an ASSERT
    // that could leave the test early.
    kitcore_testResetProductCodename();
    ASSERT_EQ(zep.size(), 1u);
    EXPECT_EQ(zep[0], "00001010238" + std::string(66, '0'));
}

// No manifest is written in this test. The missing panel version stops the whole inventory,
// including the entry of the detector learned here.
TEST_F(TechnicalInfo, InventoryWithoutAPackageVersionSendsNothing)
{
    vtllog::Capture log;
    learn(2, 1, kTrux);
    MESSENGER_SendIVTEvent(99, 99, 0, 5);
    EXPECT_TRUE(published().empty());
    EXPECT_TRUE(log.contains("Can't fill CP SW Version."));
}

} // namespace
