// The station's configuration commands through the real path: a command
// record on "Process/MSME", the command thread, the handler, and what it
// publishes (its answer events, periphd's requests, frontd's indications,
// upkeepd's notice), read on a spy; libstore's rows on a fixture database.
#include "db.h"
#include "db_DeviceLearning.h"
#include "db_RfDetectors.h"
#include "frontd_vtl.h"
#include "messenger_fixture.h"
#include "periphd_vtl.h"
#include "rf_api_vtl.h"

#include <chrono>
#include <map>

using namespace msgtest;
using namespace std::chrono_literals;

namespace {

class ConfigCommands : public RemoteCommandTest {};

TEST_F(ConfigCommands, MagnetAndCameraSettings)
{
    // "CN": every detector number is examined; a Z9 learned but not activated is configured too.
    learn(5, RF_API_DEV_TYPE_Z9, LEARNED_STATE_STUB);
    learn(100, RF_API_DEV_TYPE_Z9);
    learn(7, RF_API_DEV_TYPE_TRUX);
    Outcome o = run("CN", "100132");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"CNI", "CNI"}));
    EXPECT_EQ(requests(o), (std::vector<std::string>{"19:16,59,5", "19:16,59,100"}));
    EXPECT_EQ(shm->detectors[5].rfDetectors_bvq_grossShock, 3);
    EXPECT_EQ(shm->detectors[100].rfDetectors_bvq_surfaceType, 2);
    EXPECT_EQ(shm->detectors[100].rfDetectors_magnetParams_enableLed, 1);
    EXPECT_EQ(run("CN", "200000").usm, "16");

    // "CM": a consult of every Trux goes ten pairs an event (23 of them).
    learn(10, RF_API_DEV_TYPE_TRUX);
    for (uint8_t local = 50; local <= 70; ++local) {
        learn(local, RF_API_DEV_TYPE_TRUX);
    }
    o = run("CM", "099900");
    EXPECT_EQ(o.usm, "00");
    ASSERT_EQ(codes(o), (std::vector<std::string>{"CMI", "CMI", "CMI"}));
    std::vector<size_t> pairs;
    for (const std::string &e : o.events) {
        size_t n = 0;
        for (size_t at = 6; at + 5 <= e.size(); at += 5) {
            n += e.substr(at, 5) != "00000" ? 1 : 0;
        }
        pairs.push_back(n);
    }
    EXPECT_EQ(pairs, (std::vector<size_t>{10, 10, 3}));
    o = run("CM", "105007");
    EXPECT_EQ(shm->detectors[7].rfDetectors_trux_shockAttenuation, 50);
    EXPECT_EQ(requests(o), (std::vector<std::string>{"19:16,57,7"}));
    EXPECT_EQ(o.on["Process/DEVICE_MANAGER"][0].sender, "Periphd");
    EXPECT_EQ(notices(o), kNotified);

    // "PI": slider detection cannot be changed; an action other than 0 or 1 is refused.
    learn(12, RF_API_DEV_TYPE_QMVE);
    EXPECT_EQ(run("PI", "10112").usm, "02");
    EXPECT_EQ(run("PI", "20012").usm, "16");
    o = run("PI", "12012");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"PII"}));
    EXPECT_EQ(shm->detectors[12].rfDetectors_qmve_sensitivity, 2);

    // "LP": a consult of a magnet's number reports the next camera above it.
    o = run("LP", "0100");
    EXPECT_EQ(o.usm, "00");
    ASSERT_EQ(codes(o), (std::vector<std::string>{"LPI"}));
    EXPECT_NE(o.events[0].find("12"), std::string::npos) << o.events[0];
    EXPECT_EQ(o.sessions[0], 4095);
    EXPECT_EQ(run("LP", "0130").usm, "19"); // no camera at or above 13

    // "40": the magnetics events.
    o = run("40", "11");
    EXPECT_EQ(o.events, (std::vector<std::string>{"IMF 400999000"})); // 4: on
    EXPECT_EQ(run("40", "01").usm, "16");

    // "93" by DTMF on a detector that is not a Zurk: the bad beep, no answer.
    o = run("93", "107", E_SOURCE_TYPE_DTMF, 0);
    EXPECT_EQ(o.usm, "");
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:99"}));
    EXPECT_EQ(o.on["Process/FRONTD_TOPIC"][0].sender, "MESSENG");
    learn(40, RF_API_DEV_TYPE_ZURK);
    o = run("93", "140", E_SOURCE_TYPE_DTMF, 0);
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:98"}));
    EXPECT_EQ(shm->detectors[40].rfDetectors_zurk_flashEnable, 1);
    EXPECT_EQ(codes(o), (std::vector<std::string>{"IX1"}));
}

TEST_F(ConfigCommands, SmokeDetectorLockAndTagReaderSettings)
{
    // "PD": every failed check is logged, and the command refused.
    Outcome o = run("PD", pd(1, 0, 3, 0, 30, 0, 4, 0, 50, 50, 1, 2));
    EXPECT_EQ(o.usm, "16");
    EXPECT_TRUE(log.contains("hush Button Smoke Alarm values are 5-15 instead got 4"));
    EXPECT_TRUE(log.contains("Reserved value are 0-1 instead got 2"));
    EXPECT_TRUE(log.contains("Wrong values passed to Poseso PD"));
    // A full value is checked: 300 is no device-information period.
    EXPECT_EQ(run("PD", pd(1, 0, 3, 0, 300, 0, 10, 0, 50, 50, 1, 0)).usm, "16");
    EXPECT_TRUE(log.contains("periodic Device Info values are 1-255 instead got 300"));

    learn(3, RF_API_DEV_TYPE_JY5);
    o = run("PD", pd(0, 0, 2, 0, 10, 0, 10, 0, 50, 50, 1, 0));
    EXPECT_EQ(o.usm, "00");
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PSM"}));
    o = run("PD", pd(1, 3, 2, 0, 20, 3600, 12, 0, 50, 60, 1, 0));
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(shm->rfInputs[3].rfInputs_common_periodicBitExec, 3600);
    EXPECT_EQ(shm->rfInputs[3].rfinputs_jy2_safetysnooze, 12);
    EXPECT_EQ(requests(o), (std::vector<std::string>{"19:16,83,3"}));
    EXPECT_EQ(notices(o), kNotified);

    // "44": disabling resets every Jy5 and Jy2.
    o = run("44", "10");
    EXPECT_EQ(requests(o), (std::vector<std::string>{"20:1,83,0", "20:1,55,0"}));
    EXPECT_EQ(codes(o), (std::vector<std::string>{"ICS"}));
    EXPECT_EQ(run("44", "01").usm, "16");

    // "LD": a magnet on its external input cannot be linked; numbers are bounded.
    learn(2, RF_API_DEV_TYPE_DANALOCK);
    const int32_t magnet = learn(9, RF_API_DEV_TYPE_TRUX);
    ASSERT_GT(magnet, 0);
    getSharedMemoryWritable()->detectors[9].rfDetectors_magnetParams_magnet = 1;
    getSharedMemoryWritable()->detectors[9].rfDetectors_trux_externalMagnet = 1;
    EXPECT_EQ(run("LD", "1002009").usm, "20");
    EXPECT_EQ(run("LD", "1002900").usm, "16");
    EXPECT_EQ(run("LC", "10400000000000000000000").usm, "16"); // lock 40
    getSharedMemoryWritable()->detectors[9].rfDetectors_trux_externalMagnet = 0;
    o = run("LD", "1002009");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"LDI"}));

    // "LC": stored, then periphd applies it.
    o = run("LC", "10020510550101010000300");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(shm->rfOutputs[2].rfOutputs_dlck_holdBackLatch, 5);
    EXPECT_EQ(shm->rfOutputs[2].rfOutputs_dlck_autoLockTime, 30);
    EXPECT_EQ(requests(o), (std::vector<std::string>{"19:16,87,2"}));

    // "PB": 9 changes nothing and still answers; readers not learned are skipped.
    learn(2, RF_API_DEV_TYPE_LQ5);
    o = run("PB", "1900");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"PBI"}));
    EXPECT_TRUE(requests(o).empty());
    o = run("PB", "1100");
    EXPECT_EQ(requests(o), (std::vector<std::string>{"19:16,40,2"}));
    EXPECT_EQ(shm->TagReaders[2].tagReaders_lq5_enableEntryBeeps, 1);
}

TEST_F(ConfigCommands, FogGenerators)
{
    learn(5, RF_API_DEV_TYPE_QMVE);
    learn(6, RF_API_DEV_TYPE_FOG);
    learn(8, RF_API_DEV_TYPE_TRUX);
    // "FH": a camera is no generator; number 0 goes to every generator.
    Outcome o = run("FH", "0051");
    EXPECT_EQ(o.usm, "16");
    EXPECT_TRUE(requests(o).empty());
    o = run("FH", "0001");
    EXPECT_EQ(requests(o), (std::vector<std::string>{"48:0,1"}));
    o = run("FH", "0060");
    EXPECT_EQ(requests(o), (std::vector<std::string>{"47:6,0"}));

    // "FP": a camera linked with its delay times 5; 999 keeps the camera.
    o = run("FP", "006005004000000");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(shm->detectors[6].rfDetectors_common_firstPriorityCamera, 5);
    EXPECT_EQ(shm->detectors[6].rfdetectors_fog_firstprioritycameradelay, 20);
    EXPECT_EQ(requests(o), (std::vector<std::string>{"61:5"}));
    o = run("FP", "006999012000000");
    EXPECT_EQ(shm->detectors[6].rfdetectors_fog_firstprioritycameradelay, 60);
    // A magnet named as camera keeps the current one (status 2) and its
    // delay, and the kept camera is announced all the same.
    o = run("FP", "006008003000000");
    EXPECT_EQ(shm->detectors[6].rfDetectors_common_firstPriorityCamera, 5);
    EXPECT_EQ(shm->detectors[6].rfdetectors_fog_firstprioritycameradelay, 60);
    ASSERT_EQ(codes(o), (std::vector<std::string>{"IFP"}));
    EXPECT_EQ(o.events[0].substr(4), "006008002000002");
    EXPECT_EQ(requests(o), (std::vector<std::string>{"61:5"}));

    // "FB": the wired input, then periphd's two requests.
    o = run("FB", "00611");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(shm->detectors[6].rfdetectors_fog_wiredconnection, 1);
    EXPECT_EQ(requests(o), (std::vector<std::string>{"64:6", "19:16,70,6"}));

    // "FM": the masking window in steps of 5.
    o = run("FM", "256");
    EXPECT_EQ(o.usm, "16");
    EXPECT_EQ(o.events, (std::vector<std::string>{"IFM 000001"}));
    o = run("FM", "255");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(shm->panelParameters.panel_fogs_maskingwindowtimeduringfog, 1275);
}

TEST_F(ConfigCommands, ZonesInactivityAndPanelOptions)
{
    learn(4, RF_API_DEV_TYPE_TRUX);
    // "30": no expiry, or a day from now; the TBB event and frontd's refresh follow.
    Outcome o = run("30", "04000");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"TBB"}));
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"3:0"}));
    EXPECT_EQ(shm->detectors[4].zoneMode.mode_bypass, 1);
    EXPECT_EQ(shm->detectors[4].zoneMode.mode_bypassExpiry, -1);
    o = run("30", "04024", E_SOURCE_TYPE_DTMF, 0);
    EXPECT_EQ(o.usm, "");
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"3:0", "0:98"}));
    EXPECT_EQ(o.sessions, (std::vector<uint16_t>{4095}));
    EXPECT_EQ(shm->detectors[4].zoneMode.mode_bypassExpiry, static_cast<int32_t>(kNow + 86400));
    EXPECT_EQ(run("32", "00").usm, "17");
    EXPECT_EQ(run("32", "05").usm, "16");
    o = run("32", "04");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"TBB"}));
    EXPECT_EQ(shm->detectors[4].zoneMode.mode_bypass, 0);

    // "36": 0 reports the stored window, with session 4095 and no notice.
    o = run("36", "00000");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"IIT"}));
    EXPECT_EQ(o.sessions, (std::vector<uint16_t>{4095}));
    EXPECT_TRUE(notices(o).empty());
    o = run("36", "00090");
    EXPECT_EQ(shm->otherParameters.inactivity_inactivityTimeWindow, 90u);
    EXPECT_EQ(notices(o), kNotified);

    // "TS": a consult with supervision off and 120 stored stores 2.
    getSharedMemoryWritable()->panelParameters.panel_supervisory_supervisoryEnabled = 0;
    getSharedMemoryWritable()->panelParameters.panel_supervisory_supervisoryLossTime = 120;
    o = run("TS", "10");
    EXPECT_EQ(o.events, (std::vector<std::string>{"TSA 02"}));
    EXPECT_EQ(shm->panelParameters.panel_supervisory_supervisoryLossTime, 2);
    o = run("TS", "00");
    EXPECT_EQ(requests(o), (std::vector<std::string>{"43:"}));
    EXPECT_EQ(o.on["Process/DEVICE_MANAGER"][0].sender, "messeng");
    EXPECT_EQ(run("TS", "20").usm, "16");

    // "PT": stored, then answered.
    o = run("PT", "112");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"PCT"}));
    EXPECT_EQ(shm->panelParameters.panel_config_tamperOperative, 2);
    EXPECT_EQ(run("PT", "113").usm, "16");

    // "P9": all '0' stores nothing new, answers ISP and notifies; '9' at the end keeps quiet.
    o = run("P9", "0000000000000000");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"ISP"}));
    EXPECT_EQ(notices(o), kNotified);
    o = run("P9", "3000000000000009");
    EXPECT_TRUE(notices(o).empty());
    EXPECT_EQ(run("P9", "4000000000000000").usm, "17");

    // "DI": session 65535.
    o = run("DI", "11");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(o.sessions, (std::vector<uint16_t>{65535}));
    EXPECT_EQ(shm->miscellaneous.miscellaneous_sendComfortDelayInformation, 1);
    EXPECT_EQ(run("DI", "21").usm, "16");
}

TEST_F(ConfigCommands, PanelInformationButtonsAndIndications)
{
    // "91": every siren stops.
    Outcome o = run("91", "", E_SOURCE_TYPE_DTMF, 0);
    ASSERT_EQ(o.on["Multicast/SIRENS_TOPIC"].size(), 1u);
    EXPECT_EQ(o.on["Multicast/SIRENS_TOPIC"][0].command, SIRENS_STOP_ALL);
    EXPECT_EQ(codes(o), (std::vector<std::string>{"ISD"}));
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:98"}));

    // "33", "34": the call button.
    o = run("33", "0");
    EXPECT_EQ(o.events, (std::vector<std::string>{"ILS 1"}));
    EXPECT_EQ(shm->controlPanelStatus.callSDButtonStatus, 1);
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"1:0"}));
    o = run("34", "10", E_SOURCE_TYPE_DTMF, 0);
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:99"}));
    o = run("34", "22");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"IBC"}));
    EXPECT_EQ(shm->controlPanelStatus.callSDButtonStatus, 2);

    // "PL", "SR", "TM".
    EXPECT_EQ(run("PL", "2").usm, "16");
    o = run("PL", "1");
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:12", "9:1"}));
    EXPECT_EQ(run("SR", "012345678").usm, "16");
    EXPECT_EQ(run("SR", "100000000").usm, "16");
    o = run("SR", "10000ABCD");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(shm->panelParameters.virtualSerialNumber, 0xABCDu);
    o = run("TM", "");
    EXPECT_EQ(notices(o), (std::vector<std::string>{"4,1"}));

    // "PE" 1 closes the installation: maintenance off, the service port
    // disconnected, the panel's indications, and ITS instead of NTS.
    ASSERT_EQ(vtldb_setMaintenanceMode(1, 1), 0u);
    getSharedMemoryWritable()->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_NTS;
    o = run("PE", "1");
    EXPECT_EQ(shm->controlPanelStatus.maintenance_modeEnable, 0);
    EXPECT_EQ(o.on["Process/BT_MANAGER"].size(), 1u);
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:11", "0:106", "0:12"}));
    EXPECT_EQ(codes(o), (std::vector<std::string>{"PEI"}));
    EXPECT_EQ(o.sessions, (std::vector<uint16_t>{4095}));
    bool methodChange = false;
    for (const auto &r : on("Process/MSME")) {
        methodChange = methodChange || (r.command == MSME_CMD_COMM_METHOD && r.data == std::vector<uint8_t>{1});
    }
    EXPECT_TRUE(methodChange);
    o = run("PE", "0");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"PEI"}));
    EXPECT_TRUE(frontd(o).empty());
}

TEST_F(ConfigCommands, AFailedStoreIsAnsweredAsAFailure)
{
    learn(7, RF_API_DEV_TYPE_TRUX);
    learn(40, RF_API_DEV_TYPE_ZURK);
    learn(3, RF_API_DEV_TYPE_JY5);
    failUpdates("rf_detectors");
    failUpdates("rf_inputs");
    failUpdates("panel_config");
    struct Case {
        const char *code;
        std::string arguments;
        uint32_t source;
        const char *usm;
    } cases[] = {
        {"CM", "105007", E_SOURCE_TYPE_NET, "17"},
        {"93", "140", E_SOURCE_TYPE_DTMF, ""},
        {"PD", pd(1, 3, 2, 0, 20, 3600, 12, 0, 50, 60, 1, 0), E_SOURCE_TYPE_NET, "17"},
        {"PT", "112", E_SOURCE_TYPE_NET, "17"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const Outcome o = run(c.code, c.arguments, c.source, c.source == E_SOURCE_TYPE_DTMF ? 0 : 12);
        EXPECT_EQ(o.usm, c.usm);
        EXPECT_TRUE(o.events.empty()); // no answer claims the values
        EXPECT_TRUE(requests(o).empty());
        EXPECT_TRUE(notices(o).empty());
        if (c.source == E_SOURCE_TYPE_DTMF) {
            EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:99"}));
        }
    }
}

} // namespace
