// The configuration reports: one event per device of the family, in order of
// global id, with the device's stored settings.
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "msgkit_fixture.h"
#include "rf_api_vtl.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace msgkittest;

namespace {

class ConfigurationReports : public MsgkitTest {
  protected:
    void SetUp() override
    {
        MsgkitTest::SetUp();
        // Jy5 devices at global ids 157 and 160 (RF inputs 2 and 5).
        for (uint8_t local : {5, 2}) {
            learn(RFINPUTS_GLOBAL_ID_OFFSET + local, local, RF_API_DEV_TYPE_JY5, "JY5000");
            rfinputs_tbl_t &r = shm->rfInputs[local];
            r.rfinputs_jy5_preSmokeThreshold = 3;
            r.rfinputs_jy5_preLowBattAlarm = 12;
            r.rfInputs_common_infointerval = 240;
            r.rfInputs_common_periodicBitExec = 1440;
            r.rfinputs_jy2_safetysnooze = 15;
            r.rfinputs_jy5_smokeLevelMonitoring = 7;
            r.rfinputs_jy5_temperatureLevelMonitoring = 8;
            r.rfinputs_jy5_heatAlarmMonitoring = 1;
        }
        // Mefa cameras at global ids 1 (never a detector), 4 and 130 (past the detectors).
        for (uint32_t global : {1u, 4u, 130u}) {
            learn(global, static_cast<uint8_t>(global - 1), RF_API_DEV_TYPE_QMVEP, "MEFA00");
        }
        rfdetectors_tbl_t &mefa = shm->detectors[3];
        mefa.rfDetectors_cameraParams_armAwareness = 1;
        mefa.rfDetectors_mefa_ledEnabled = 0;
        mefa.rfDetectors_periodicSupervisory = 120;
        mefa.rfDetectors_newDevicesCommon_periodicBitExecution = 10080;
        mefa.rfDetectors_mefa_irMode = 2;
        learn(8, 7, RF_API_DEV_TYPE_Z9, "Z9Z9Z9");
        shm->detectors[7].rfDetectors_magnetParams_enableLed = 1;
        shm->detectors[7].rfDetectors_bvq_grossShock = 4;
        shm->detectors[7].rfDetectors_bvq_surfaceType = 2;
        shm->Devices[0].deviceType = kPanel;
        spy.subscribe("Process/MSME");
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "MESSENG", nullptr), 0);
    }
    void TearDown() override { mqttc_disconnect(); }
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
};

TEST_F(ConfigurationReports, OneEventPerDeviceOfTheFamilyInOrder)
{
    // After the action and device number; characters 18 to 20 and the last are 0.
    const std::string jy5 = "3122400144015000070810";
    // Panel events (global id 0): the panel's device code and no manufacturer.
    expectGolden(
        spy,
        {
            {"PSM walk", [] { MESSENGER_SendPSMEvent(1, 0, 21); }, 0, 0, 3, 21, "ICE000000NPSM", "1002" + jy5},
            {"(second device)", [] {}, 0, 0, 3, 21, "ICE000000NPSM", "1005" + jy5},
            {"PIN walk", [] { MESSENGER_SendPINEvent(0, 0, 22); }, 0, 0, 3, 22, "ICE000000NPIN", "003100120100802"},
            {"CNI one", [] { MESSENGER_SendCNIEvent(1, 7, 23); }, 0, 0, 3, 23, "ICE000000NCNI", "107142"},
        });
}

TEST_F(ConfigurationReports, RefusedActionsAndNumbersWithoutARecordSendNothing)
{
    vtllog::Capture log;
    MESSENGER_SendCNIEvent(2, 0, 1);
    MESSENGER_SendPSMEvent(0, 200, 1); // no RF-input record 200
    MESSENGER_SendCNIEvent(0, 7, 77);
    ASSERT_TRUE(spy.waitForCount(1));
    EXPECT_FALSE(spy.waitForCount(2, std::chrono::milliseconds(300)));
    EXPECT_EQ(spy.records()[0].data[16], 77);
    EXPECT_TRUE(log.contains("Invalid arguments CNI event"));
    EXPECT_TRUE(log.contains("Device number 200 has no PSM record"));
}

} // namespace
