// The station's requests through the real path: device tests and queries,
// video, logs and uploads, certificates, panel information and the reset,
// Sigfox and the cellular networks, inactivity and chime.
#include "TcpDumpLog.h"
#include "board_testing.h"
#include "db_RfDetectors.h"
#include "filestored_vtl.h"
#include "frontd_vtl.h"
#include "messenger_fixture.h"
#include "rf_api_vtl.h"
#include "shmem_sigfox.h"
#include "upkeepd_vtl.h"

#include <filesystem>
#include <sys/stat.h>

using namespace msgtest;

namespace {

class RemoteRequests : public RemoteCommandTest {
  protected:
    // A text field of the given width, blank-padded.
    static std::string padded(const std::string &text, size_t width)
    {
        std::string s = text;
        s.resize(width, ' ');
        return s;
    }
    static std::string textAt(const paneltest::SpyRecord &r, size_t at, size_t size)
    {
        const char *p = reinterpret_cast<const char *>(r.data.data() + at);
        return std::string(p, strnlen(p, size));
    }
};

// The reboot that never returns ends at the power seam.
struct PowerCycled {};
class EndingPower : public board::Power {
  public:
    int reboot(const char *) override { throw PowerCycled{}; }
};

TEST_F(RemoteRequests, DeviceTestsAndQueries)
{
    EXPECT_EQ(run("F8", "0").usm, "16");
    Outcome o = run("F8", "5");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(requests(o), (std::vector<std::string>{"40:53"})); // the character '5'

    EXPECT_EQ(run("GS", "000").usm, "16");
    EXPECT_EQ(run("GS", "200").usm, "16"); // no RF input row past 8
    learn(3, RF_API_DEV_TYPE_JY5);
    o = run("GS", "003");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(requests(o), (std::vector<std::string>{"76:3"}));

    o = run("FT", "000");
    EXPECT_EQ(requests(o), (std::vector<std::string>{"33:0,70"}));
    EXPECT_EQ(run("FT", "200").usm, "16");

    // "CL" and "RF" log their publish by name.
    EXPECT_EQ(run("CL", "03B05").usm, "16"); // calibration is type 58 only
    o = run("CL", "03A05");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(requests(o), (std::vector<std::string>{"38:5,58"}));
    EXPECT_TRUE(log.contains("CL command is translated and published with rc 0"));
    EXPECT_EQ(run("RF", "").usm, "00");
    EXPECT_TRUE(log.contains("RF command is translated and published with rc 0"));

    // Fog generation while every partition is disarmed and the certification policy holds.
    getSharedMemoryWritable()->otherParameters.fogActivationPermissionPolicy4Certification = 1;
    o = run("FS", "00601020304");
    EXPECT_EQ(o.usm, "17");
    EXPECT_TRUE(requests(o).empty());
    // Allowed: the fog and its trigger key go to periphd; the key is not logged.
    getSharedMemoryWritable()->otherParameters.fogActivationPermissionPolicy4Certification = 0;
    learn(6, RF_API_DEV_TYPE_FOG);
    log.clear();
    o = run("FS", "006A1B2C3D4");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(requests(o), (std::vector<std::string>{"46:6,161,178,195,212"}));
    for (const char *key : {"A1B2C3D4", "a1b2c3d4", "161][178][195][212", "161,178,195,212"}) {
        EXPECT_TRUE(log.noneContains(key)) << key;
    }
    EXPECT_TRUE(log.contains("POSESO: Opcode [ FS ] Args [ 006XXXXXXXX ]"));

    // "QR": a consult of every detector reports the first stored enhanced
    // period; KAL 04 for every device is refused.
    learn(7, RF_API_DEV_TYPE_TRUX);
    getSharedMemoryWritable()->detectors[7].rfdetectors_enhancedPeriodicSupervisory = 15;
    o = run("QR", "010005100060");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"QRP"}));
    EXPECT_EQ(o.events, (std::vector<std::string>{"QRP 010015000000"}));
    EXPECT_EQ(o.sessions, (std::vector<uint16_t>{65535}));
    EXPECT_EQ(run("QR", "110004100060").usm, "16");

    // "P8": a key of a tag reader, stored and notified.
    learn(2, RF_API_DEV_TYPE_LQ5);
    o = run("P8", "240251&00");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"PKD"}));
    EXPECT_EQ(shm->TagReaders[2].tagReaders_lq5_lowerLeft, 1u);
    EXPECT_EQ(notices(o), kNotified);
    EXPECT_EQ(run("P8", "240951&00").usm, "16"); // reader 9 does not exist

    // Bounded numbers: "CU" past the detectors reads no row.
    EXPECT_EQ(run("CU", "00100010").usm, "16");
}

TEST_F(RemoteRequests, VideoRequests)
{
    learn(7, RF_API_DEV_TYPE_QMVE);
    learn(8, RF_API_DEV_TYPE_ZURK);
    // Outside an alarm and with the voice window closed: no video.
    Outcome o = run("V2", "005");
    EXPECT_EQ(o.usm, "12");
    EXPECT_TRUE(requests(o).empty());

    // A user request for a detector that is not a camera: every camera only reports.
    o = run("V3", "005");
    EXPECT_EQ(o.usm, "15");
    ASSERT_EQ(o.on["Process/DEVICE_MANAGER"].size(), 1u);
    const paneltest::SpyRecord &take = o.on["Process/DEVICE_MANAGER"][0];
    EXPECT_EQ(take.command, PERIPHD_TAKE_VIDEO);
    EXPECT_EQ(take.sender, "V3 Proc");
    EXPECT_EQ(take.data, (std::vector<uint8_t>{0, 0, 0, 0, 7, 0, 0, 0, 1, 1, 0, 0}));

    EXPECT_EQ(run("V4", "000").usm, "16");
    EXPECT_EQ(run("V4", "0A1").usm, "02");

    for (videoprofiles_tbl_t &profile : getSharedMemoryWritable()->videoProfiles) {
        profile.videoProfiles_enable = profile.videoProfiles_id == 7 ? 1 : profile.videoProfiles_enable;
    }
    o = run("V5", "0007008050060");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(o.on["Process/DEVICE_MANAGER"].size(), 2u);
}

TEST_F(RemoteRequests, LogsUploadsAndTheSoftwareUpdateServer)
{
    // "PW": Wi-Fi needs security; a secure URL without protocol gets https.
    Outcome o = run("PW", "100" + padded("logs.example.net/up", 78) + "0");
    EXPECT_EQ(o.usm, "16");
    EXPECT_TRUE(o.on["Process/UPKEEPD"].empty());
    o = run("PW", "111" + padded("logs.example.net/up", 78) + "1");
    EXPECT_EQ(o.usm, "00");
    ASSERT_EQ(o.on["Process/UPKEEPD"].size(), 1u);
    const paneltest::SpyRecord &upload = o.on["Process/UPKEEPD"][0];
    EXPECT_EQ(upload.command, UPKEEPD_LOG_HISTORY_UPLOAD);
    ASSERT_EQ(upload.data.size(), 552u);
    EXPECT_EQ(textAt(upload, 0, 128), "");
    EXPECT_EQ(textAt(upload, 128, 200), "https://logs.example.net/up");
    EXPECT_EQ(upload.data[328] | upload.data[329] << 8, 5000);
    EXPECT_EQ(textAt(upload, 390, 16), "wlan0");
    EXPECT_EQ(u32At(upload.data, 408), 13u);
    EXPECT_EQ(upload.data[414], 1);
    EXPECT_TRUE(log.noneContains("PW command is"));
    EXPECT_EQ(run("PW", "111" + padded("ftp://logs.example.net", 78) + "1").usm, "16");
    // A plain channel takes http or https, nothing else.
    EXPECT_EQ(run("PW", "000" + padded("file:///etc/shadow", 78) + "0").usm, "16");

    // "PV": the file name is the text after the last "/"; a bare name only.
    o = run("PV", "01" + padded("cfg.example.net/panels/p1.json", 80));
    ASSERT_EQ(o.on["Process/UPKEEPD"].size(), 1u);
    EXPECT_EQ(o.on["Process/UPKEEPD"][0].command, UPKEEPD_JSON_UPLOAD);
    EXPECT_EQ(textAt(o.on["Process/UPKEEPD"][0], 0, 128), "p1.json");
    EXPECT_EQ(textAt(o.on["Process/UPKEEPD"][0], 128, 200), "https://cfg.example.net/panels");
    EXPECT_TRUE(log.contains("PV command is translated and published with rc 0"));
    EXPECT_EQ(run("PV", "01" + padded("cfg.example.net/panels/..", 80)).usm, "16");

    // "QW": plain means http.
    EXPECT_EQ(run("QW", "0005300" + padded("ftp://logs.example.net", 75) + "0").usm, "16");
    o = run("QW", "0005300" + padded("http://logs.example.net", 75) + "0");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(requests(o).size(), 1u);

    // "PQ": the capture configuration written (as the capture logger accepts
    // it), read back, and deleted with setting 9.
    std::filesystem::create_directories(board.path("/data/vtl/etc"));
    o = run("PQ", "10000300030");
    EXPECT_EQ(o.usm, "00");
    const std::string conf = board.path(TCPDUMP_LOG_CONFIG_PATH);
    const std::string text = paneltest::readFile(conf);
    EXPECT_EQ(text.rfind("# TcpDumpLog configuration file", 0), 0u);
    EXPECT_NE(text.find("ENABLE = 1\nTCPDUMP_PATH = /customapps/bin/tcpdump\nTCPDUMP_ARGS = -t -nn -i wlan0\n"
                        "AUTO_DISABLE = +30m\n"),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(lstat(conf.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 022, 0u);
    EXPECT_EQ(o.on["Process/UPKEEPD"].size(), 1u); // 190: the capture starts
    o = run("PQ", "00000000000");
    EXPECT_EQ(o.events, (std::vector<std::string>{"PQI 00000100030"}));
    o = run("PQ", "10000900000");
    EXPECT_TRUE(o.events.empty());
    EXPECT_FALSE(std::filesystem::exists(conf));

    // "PF": no FTP update on a European panel; the credentials never logged.
    std::strcpy(getSharedMemoryWritable()->noDBParameters._modemModel, "LE910C4-EU");
    const std::string server =
        padded("rsu.example.net", 43) + "0015" + padded("installer", 12) + padded("Pw0rdSecret", 12);
    EXPECT_EQ(run("PF", "1" + server).usm, "18");
    o = run("PF", "2" + server);
    EXPECT_EQ(o.usm, "00");
    EXPECT_STREQ(shm->rsuParameters.rsu_serverAddress, "rsu.example.net");
    EXPECT_EQ(shm->rsuParameters.rsu_serverPort, 0x15);
    EXPECT_TRUE(log.noneContains("Pw0rdSecret"));
    EXPECT_TRUE(log.noneContains("installer"));
}

TEST_F(RemoteRequests, CertificateRequests)
{
    const std::string server = padded("certs.example.net", 53);
    EXPECT_EQ(run("CP", "1" + server + "0000" + "01BB" + padded("/crt", 10) + padded("/key", 10)).usm, "16");
    EXPECT_EQ(run("CP", "5" + server + "0050" + "01BB" + padded("/crt", 10) + padded("/key", 10)).usm, "16");
    Outcome o = run("CP", "1" + server + "0050" + "01BB" + padded("/crt", 10) + padded("/key", 10));
    EXPECT_EQ(o.usm, "00");
    ASSERT_EQ(o.on["Process/CU_TOPIC"].size(), 1u);
    const paneltest::SpyRecord &record = o.on["Process/CU_TOPIC"][0];
    EXPECT_EQ(record.command, 1);
    ASSERT_EQ(record.data.size(), 462u);
    EXPECT_EQ(record.data[0], 1);
    EXPECT_EQ(textAt(record, 1, 201), "certs.example.net");
    EXPECT_EQ(record.data[202] | record.data[203] << 8, 0x50);
    EXPECT_EQ(record.data[204] | record.data[205] << 8, 443);
    EXPECT_EQ(textAt(record, 206, 128), "/crt");
    EXPECT_EQ(textAt(record, 334, 128), "/key");
    EXPECT_TRUE(log.contains("CP command is translated and published with rc 0"));

    EXPECT_EQ(run("CF", "01" + padded("/certs/ca.pem", 40) + padded("token-1", 36)).usm, "16");
    o = run("CF", "00" + padded("/certs/ca.pem", 40) + padded("token-1", 36));
    ASSERT_EQ(o.on["Process/CU_TOPIC"].size(), 1u);
    EXPECT_EQ(o.on["Process/CU_TOPIC"][0].command, 2);
    EXPECT_EQ(o.on["Process/CU_TOPIC"][0].data.size(), 174u);
    EXPECT_EQ(textAt(o.on["Process/CU_TOPIC"][0], 136, 38), "token-1");
    EXPECT_TRUE(log.contains(" published with rc 0"));
}

TEST_F(RemoteRequests, PanelInformationAndSystemCommands)
{
    EXPECT_EQ(run("F0", "0005").usm, "16"); // the panel has no device number
    EXPECT_EQ(run("DS", "13010203040517").usm, "16");
    Outcome o = run("DS", "13010203040516");
    EXPECT_EQ(o.usm, "00");

    o = run("MQ", "12");
    EXPECT_EQ(o.usm, "00");
    ASSERT_EQ(o.on["Process/MQTTCOM_TOPIC"].size(), 1u);
    EXPECT_EQ(o.on["Process/MQTTCOM_TOPIC"][0].sender, "MQ_MSG");
    EXPECT_EQ(o.on["Process/MQTTCOM_TOPIC"][0].data,
              std::vector<uint8_t>(std::begin("reconnect_cmd"), std::end("reconnect_cmd")));
    EXPECT_EQ(codes(o), (std::vector<std::string>{"MQT", "CFU"}));
    EXPECT_EQ(run("MQ", "14").usm, "16");

    o = run("W4", "");
    ASSERT_EQ(o.on["Process/MQTTCOM_TOPIC"].size(), 1u);
    EXPECT_EQ(o.on["Process/MQTTCOM_TOPIC"][0].data.size(), 13u);

    o = run("PO", "11");
    ASSERT_EQ(o.on["Process/LED_MANAGER_TOPIC"].size(), 1u);
    EXPECT_EQ(o.on["Process/LED_MANAGER_TOPIC"][0].command, 7);
    EXPECT_EQ(o.on["Process/LED_MANAGER_TOPIC"][0].sender, "LEDMIF");
    EXPECT_EQ(shm->panelParameters.panel_config_enableLed, 1);

    o = run("*6", "7", E_SOURCE_TYPE_DTMF, 0);
    EXPECT_TRUE(log.contains("Bad beep"));
    EXPECT_TRUE(o.on["Process/VOICE_MANAGER_TOPIC"].empty());

    o = run("CB", "0");
    EXPECT_EQ(o.usm, "00");
    ASSERT_EQ(o.on["Process/POWER_MANAGER_MIREL_TOPIC"].size(), 1u);
    EXPECT_EQ(o.on["Process/POWER_MANAGER_MIREL_TOPIC"][0].command, 2);

    // "E4": the answer, the reset report, then the reboot 20 s later (board
    // time), here in the test's own thread.
    EndingPower power;
    board::ScopedPower usePower(power);
    spy->clear();
    PosesoResult result{};
    const uint64_t before = clock.monotonicMs();
    EXPECT_THROW(operate_poseso(result, E_SOURCE_TYPE_NET, "000000000000000", 'E', '4', "", 0, 12), PowerCycled);
    EXPECT_GE(clock.monotonicMs() - before, 20000u);
    EXPECT_TRUE(spy->waitFor([](const std::vector<paneltest::SpyRecord> &records) {
        std::string seen;
        for (const auto &r : records) {
            if (r.topic == "Process/MSME" && r.command == MSME_CMD_POSESE_EVENT) {
                seen += textOf(r).substr(22, 3);
            }
        }
        return seen == "USMIOR";
    }));
}

TEST_F(RemoteRequests, SigfoxAndCellularNetworks)
{
    const std::string id = "0000000A", key = "0123456789ABCDEF0123456789ABCDEF";
    EXPECT_EQ(run("SI", "1" + std::string(8, '0') + key).usm, "16");
    EXPECT_NE(std::string(shm->sigfox.sigfox_key, 32), key);
    Outcome o = run("SI", "1" + id + key);
    EXPECT_EQ(o.usm, "00");
    ASSERT_EQ(o.on["Process/SIGFOX_MANAGER_TOPIC"].size(), 1u);
    EXPECT_EQ(o.on["Process/SIGFOX_MANAGER_TOPIC"][0].command, 4);
    EXPECT_TRUE(log.noneContains(key));

    ASSERT_EQ(vtldb_updateSigFoxFunctionality(0, 0), 0u);
    o = run("SF", "2" + id + key);
    EXPECT_EQ(o.usm, "19");
    EXPECT_TRUE(o.on["Process/SIGFOX_MANAGER_TOPIC"].empty());

    // "SL": the minutes left of the preferred network.
    cellular_s &cellular = getSharedMemoryWritable()->cellular;
    cellular.preferred_network_enabled = 1;
    std::strcpy(cellular.preferred_network_mcc, "214");
    std::strcpy(cellular.preferred_network_mnc, "07");
    struct Case {
        int64_t left;
        const char *minutes;
    };
    for (const Case &c : {Case{90, "001"}, Case{-30, "000"}, Case{20 * 3600, "999"}}) {
        cellular.preferred_network_exparation_time = static_cast<int32_t>(kNow + c.left);
        o = run("SL", "00000000000");
        ASSERT_EQ(o.events.size(), 1u);
        EXPECT_EQ(o.events[0].substr(o.events[0].size() - 3), c.minutes) << c.left;
    }

    // "BN": duration 0 lifts the ban, and cellnetd updates the SIM.
    o = run("BN", "1121407 000"); // 214-07: a two-digit MNC ends at the blank
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(o.on["Process/LTE_NET_TOPIC"].size(), 1u);
    EXPECT_EQ(o.on["Process/LTE_NET_TOPIC"][0].command, 9);
    EXPECT_NE(std::string(shm->cellular.banned_networks_to_remove_list).find("21407"), std::string::npos);
}

TEST_F(RemoteRequests, InactivityAndChime)
{
    otherParameters_s block = shm->otherParameters;
    block.inactivity_featureEnable = 1;
    ASSERT_EQ(vtldb_updateOtherParametersConfiguration(&block), 0u);
    Outcome o = run("35", "00100");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(shm->otherParameters.inactivity_featureEnable, 0);
    ASSERT_EQ(codes(o), (std::vector<std::string>{"IIC"}));
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"2:0"}));

    EXPECT_EQ(run("35", "05001").usm, "16");
    learn(5, RF_API_DEV_TYPE_Z9);
    learn(6, RF_API_DEV_TYPE_QMVE);
    o = run("35", "99000");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(shm->detectors[5].zoneMode.mode_inactivity, 1);
    EXPECT_EQ(shm->detectors[5].zoneMode2.mode_chime, 1);
    EXPECT_EQ(shm->detectors[6].zoneMode.mode_chime, 1);
    EXPECT_EQ(shm->detectors[6].zoneMode2.mode_chime, 0);
    EXPECT_EQ(notices(o), kNotified);
}

} // namespace
