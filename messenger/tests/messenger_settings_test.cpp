// The station's settings through the real path: video of the voice line,
// communication method and phone numbers, periodic messages, cellular,
// Wi-Fi and keep-alive settings, the back-end broker and Sigfox, the
// software update's start, the configuration download, the service
// password and the battery bank.
#include "cellnetd_vtl.h"
#include "db_IncomingPhones.h"
#include "frontd_vtl.h"
#include "messenger_fixture.h"
#include "rf_api_vtl.h"
#include "shmem_cellular.h"
#include "shmem_runtimeFlags.h"
#include "upkeepd_vtl.h"

#include <atomic>
#include <functional>
#include <thread>

using namespace msgtest;

namespace {

// Adds the Wi-Fi manager's topic and three helpers to RemoteCommandTest. The tests pass a
// two-character command and its fixed-width data to run(), then compare the answer (usm, or
// frontd() for a DTMF source), the events, and the records sent to the other processes. Within one
// test the shared area keeps what earlier steps stored, so the order of the steps matters.
class RemoteSettings : public RemoteCommandTest {
  protected:
    void SetUp() override
    {
        RemoteCommandTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it is checked here
        // before spy is used.
        if (!HasFatalFailure()) {
            spy->subscribe("Process/WIFI_MANAGER_TOPIC");
        }
    }
    // Fills a field with spaces up to its fixed width, so that the next field starts at the right
    // place. A text longer than width is cut, because resize also shortens.
    static std::string padded(const std::string &text, size_t width)
    {
        std::string s = text;
        s.resize(width, ' ');
        return s;
    }
    // Reads a text field out of a binary record. strnlen stops at the first zero or at the field's
    // end, so a field filled to its last byte needs no terminator. The caller must know that at +
    // size lies within the data.
    static std::string textAt(const paneltest::SpyRecord &r, size_t at, size_t size)
    {
        const char *p = reinterpret_cast<const char *>(r.data.data() + at);
        return std::string(p, strnlen(p, size));
    }
    // The records of "Process/MSME" with a command other than an event's.
    std::vector<paneltest::SpyRecord> methodChanges() const
    {
        std::vector<paneltest::SpyRecord> out;
        for (const auto &r : on("Process/MSME")) {
            if (r.command == MSME_CMD_COMM_METHOD) {
                out.push_back(r);
            }
        }
        return out;
    }
};

TEST_F(RemoteSettings, VideoOfTheVoiceLine)
{
    Outcome o = run("21", "AB12", E_SOURCE_TYPE_DTMF, 0);
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:99"}));
    EXPECT_TRUE(requests(o).empty());
    // The time stamp is the only difference between the two runs of "21": without it frontd gets
    // 99 and no request leaves, with it the request goes out and frontd gets 98.
    vtldb_updateWinOnTimeStampOnEvent(1);
    o = run("21", "AB12", E_SOURCE_TYPE_DTMF, 0);
    ASSERT_EQ(o.on["Process/DEVICE_MANAGER"].size(), 1u);
    const paneltest::SpyRecord &find = o.on["Process/DEVICE_MANAGER"][0];
    EXPECT_EQ(find.command, 16);
    // The request has a fixed size of 24 bytes: the four characters of the command's data, then
    // zeros.
    std::vector<uint8_t> expected{'A', 'B', '1', '2'};
    expected.resize(24, 0);
    EXPECT_EQ(find.data, expected);
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:98"}));

    o = run("25", "0000");
    EXPECT_EQ(requests(o), (std::vector<std::string>{"41:255,255"}));
    EXPECT_EQ(o.on["Process/DEVICE_MANAGER"][0].sender, "");
    // "26" and "27" lead to the same request, 42 without data.
    EXPECT_EQ(requests(run("26", "")), (std::vector<std::string>{"42:"}));
    EXPECT_EQ(requests(run("27", "")), (std::vector<std::string>{"42:"}));
}

TEST_F(RemoteSettings, MethodPhonesAndPeriodicMessages)
{
    // "E1": the method change goes to the event thread, and is notified.
    Outcome o = run("E1", "2");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(notices(o), kNotified);
    // Stops the test here when there is no record, since back() on an empty vector is undefined.
    ASSERT_FALSE(methodChanges().empty());
    EXPECT_EQ(methodChanges().back().data, std::vector<uint8_t>{MESSENGER_COMM_METHOD_ITS});

    // "92": the installation code moves ITS to CCS; in another method nothing changes.
    shared_memory_s *area = getSharedMemoryWritable();
    // The starting state is written straight into the shared area, so the check of the code does
    // not depend on what "E1" left there.
    area->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_ITS;
    area->otherParameters.panel_installationRandomCode = 4321;
    o = run("92", "1234", E_SOURCE_TYPE_DTMF, 0);
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:99"}));
    EXPECT_TRUE(methodChanges().empty());
    o = run("92", "4321", E_SOURCE_TYPE_DTMF, 0);
    EXPECT_EQ(frontd(o), (std::vector<std::string>{"0:98"}));
    ASSERT_EQ(methodChanges().size(), 1u);
    EXPECT_EQ(methodChanges()[0].data, std::vector<uint8_t>{MESSENGER_COMM_METHOD_CCS});
    // With NTS stored, even a code that does not match 4321 is answered 00, and no method change
    // is published.
    area->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_NTS;
    o = run("92", "0000");
    EXPECT_EQ(o.usm, "00");
    EXPECT_TRUE(methodChanges().empty());

    // "P5": a consult of all slots names the slots that hold a number.
    ASSERT_EQ(vtldb_updateIncomingCalls(1, "600111222", 1), 0u);
    ASSERT_EQ(vtldb_updateIncomingCalls(4, "600444555", 1), 0u);
    // The data is an operation digit, a two-digit slot and the number: 0, 99, 000000000 asks for
    // all slots. Slots 1 and 4 were filled above, hence two PCI events.
    o = run("P5", "099000000000");
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PCI", "PCI"}));
    // Operation 2 on slot 01 with the number that slot 1 already holds is refused with 16.
    EXPECT_EQ(run("P5", "201600111222").usm, "16");
    // "P6": slots 3 to 10 taken, an add with slot 0 is refused, never answered for slot 0.
    for (uint8_t slot = 3; slot <= 10; ++slot) {
        ASSERT_EQ(vtldb_updateOutgoingCalls(slot, "600000000", 2), 0u) << int(slot);
    }
    o = run("P6", "100600777888");
    EXPECT_EQ(o.usm, "19");
    EXPECT_TRUE(o.events.empty());
    // Operation 2, slot 02, number 600777888: the slot number is also the index in outgoingPhones,
    // so the number is found in entry 2.
    o = run("P6", "202600777888");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"PCO"}));
    EXPECT_STREQ(shm->outgoingPhones[2].outgoingphones_number, "600777888");

    // "PS" all zeros only reports.
    o = run("PS", "0000000000");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"PCS"}));
    EXPECT_TRUE(o.on["Process/LTE_NET_TOPIC"].empty());

    // "38": 999999 keeps the timer, stores the retries, no command 112.
    o = run("38", "999999898");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"IPT"}));
    EXPECT_EQ(shm->periodic.periodic_periodicTestPeriod_numberOfRetries, 8);
    EXPECT_EQ(shm->periodic.periodic_periodicTestPeriod_delayBetweenRetries, 98);
    // Other records for upkeepd are allowed here; only the command for a changed timer must be
    // missing.
    for (const auto &r : o.on["Process/UPKEEPD"]) {
        EXPECT_NE(r.command, UPKEEPD_PERIODIC_TEST_CHANGED);
    }

    // "39": unchanged, still answered.
    getSharedMemoryWritable()->periodic.periodic_periodicItr_isEnabled = 0;
    o = run("39", "0000000");
    EXPECT_EQ(o.usm, "00");
    EXPECT_TRUE(notices(o).empty());

    // "PM": keeps enable and period, sends IMH now, tells upkeepd.
    o = run("PM", "90000001");
    ASSERT_EQ(codes(o), (std::vector<std::string>{"IMH"}));
    EXPECT_EQ(o.sessions, (std::vector<uint16_t>{4095}));
    // upkeepd may get several records, so the loop looks for one with both the restart command and
    // the data 1, wherever it stands.
    bool imhRestart = false;
    for (const auto &r : o.on["Process/UPKEEPD"]) {
        imhRestart = imhRestart || (r.command == UPKEEPD_IMH_RESTART && r.data == std::vector<uint8_t>{1});
    }
    EXPECT_TRUE(imhRestart);
}

TEST_F(RemoteSettings, CellularWifiAndKeepAlive)
{
    Outcome o = run("MS", "1025");
    EXPECT_EQ(o.usm, "00");
    ASSERT_EQ(o.on["Process/LTE_NET_TOPIC"].size(), 1u);
    EXPECT_EQ(o.on["Process/LTE_NET_TOPIC"][0].command, 14);

    // "PJ": cellnetd (the test) confirms, then refuses.
    std::atomic<int> answer{1};
    std::atomic<bool> done{false};
    // The confirmation has to arrive while run() is still working on the command, so a second
    // thread polls the topic every 5 ms and publishes the answer from there. It uses the test's
    // local variables by reference and must be joined before they go out of scope.
    std::thread cellnetd([&] {
        size_t answered = 0;
        while (!done) {
            size_t asked = 0;
            for (const auto &r : on("Process/LTE_NET_TOPIC")) {
                asked += r.command == LTE_NET_CMD_JAMMING_DETECTION ? 1 : 0;
            }
            if (asked > answered) {
                ++answered;
                spy->publishRecord("Process/MESSENG_TOPIC", "LTE_NET", LTE_NET_ANSWER_JAMMING_DETECTION,
                                   TOPIC_MESSENG_TOPIC, {static_cast<uint8_t>(answer.load())});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Up to the join the checks are EXPECT only: an ASSERT would leave the function with the
    // thread still joinable, and its destructor would end the whole program.
    o = run("PJ", "11");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"PJD"}));
    EXPECT_EQ(notices(o), kNotified);
    answer = 0;
    o = run("PJ", "00");
    EXPECT_EQ(o.usm, "00");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"PJD"}));
    EXPECT_TRUE(notices(o).empty());
    // The thread's loop ends only on this flag, so it must be set before join() or the join would
    // wait forever.
    done = true;
    cellnetd.join();
    EXPECT_EQ(run("PJ", "21").usm, "16");

    // "VA": an oversized stored user name is refused; a change tells cellnetd.
    std::memset(getSharedMemoryWritable()->gprsApns.SOS.userName, 'u', 29);
    o = run("VA", "02" + std::string(70, ' '));
    EXPECT_EQ(o.usm, "17");
    EXPECT_TRUE(o.events.empty());
    o = run("VA", "11" + padded("ims.example", 30) + padded("imsuser", 28) + padded("ApnSecret12", 12));
    EXPECT_EQ(codes(o), (std::vector<std::string>{"VAP"}));
    ASSERT_EQ(o.on["Process/LTE_NET_TOPIC"].size(), 1u);
    EXPECT_EQ(o.on["Process/LTE_NET_TOPIC"][0].command, 3);

    // "PZ": 0000 leaves, 9999 disables, 0600 sets.
    const uint16_t disarmBefore = shm->dialerConfig.stunCellular_disarmMessageInterval;
    // After "20" come three groups of four: 0000 for the disarm interval, 9999 for arm and 0600
    // for low power. So the first keeps its old value, armEnabled becomes 0 and the last is stored
    // as 600.
    o = run("PZ", "20000099990600");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"IPZ"}));
    EXPECT_EQ(shm->dialerConfig.stunCellular_disarmMessageInterval, disarmBefore);
    EXPECT_EQ(shm->dialerConfig.stunCellular_armEnabled, 0);
    EXPECT_EQ(shm->dialerConfig.stunCellular_lowPowerMessageInterval, 600);

    // "W1": a passphrase needs encryption 3; a new SSID restarts the Wi-Fi manager.
    EXPECT_EQ(run("W1", "31" + padded("WifiSecretPass", 64) + "0").usm, "16");
    o = run("W1", "11" + padded("HomeNet", 64) + "3");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"WIS"}));
    EXPECT_STREQ(shm->wifi.wifi_homeRouter_ssid, "HomeNet");
    ASSERT_EQ(o.on["Process/WIFI_MANAGER_TOPIC"].size(), 1u);
    EXPECT_EQ(o.on["Process/WIFI_MANAGER_TOPIC"][0].data.size(), 12u);
    o = run("W1", "31" + padded("WifiSecretPass", 64) + "3");
    EXPECT_EQ(o.usm, "00");
    // Checked at the end, when both the Wi-Fi passphrase and the APN password of "VA" have passed
    // through the commands.
    EXPECT_TRUE(log.noneContains("WifiSecretPass"));
    EXPECT_TRUE(log.noneContains("ApnSecret12"));
}

TEST_F(RemoteSettings, BackEndBrokerAndSigfox)
{
    const std::string address = padded("broker.example.net", 64);
    // The port is read as decimal, so the A in 88A3 is refused with 16.
    EXPECT_EQ(run("M1", "1" + address + "88A3" + "00AB").usm, "16");
    Outcome o = run("M1", "1" + address + "8883" + "00AB");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"MR1"}));
    // The keep-alive is hexadecimal, unlike the port: 00AB is 10 * 16 + 11 = 171.
    EXPECT_EQ(shm->mainBroker.server_keep_alive, 171);
    EXPECT_EQ(shm->mainBroker.server_port, 8883);
    ASSERT_EQ(o.on["Process/MQTTCOM_TOPIC"].size(), 1u);
    EXPECT_EQ(o.on["Process/MQTTCOM_TOPIC"][0].data.size(), 14u);
    // With a leading 0 the command only reports: the zero port is not refused and the MQTT process
    // is told nothing.
    o = run("M1", "0" + address + "0000" + "0000");
    EXPECT_EQ(codes(o), (std::vector<std::string>{"MR1"}));
    EXPECT_TRUE(o.on["Process/MQTTCOM_TOPIC"].empty());

    o = run("M2", "12" + padded("panel", 68) + padded("BrokerPw1234", 12));
    EXPECT_EQ(codes(o), (std::vector<std::string>{"MR2"}));
    EXPECT_EQ(shm->mainBroker.server_secure, 0);
    EXPECT_EQ(shm->mainBroker.server_pwd, 1);
    EXPECT_TRUE(log.noneContains("BrokerPw1234"));
    EXPECT_EQ(run("M3", "17" + padded("topic", 80)).usm, "16");

    o = run("SE", "11");
    ASSERT_EQ(o.on["Process/SIGFOX_MANAGER_TOPIC"].size(), 2u);
    EXPECT_EQ(o.on["Process/SIGFOX_MANAGER_TOPIC"][0].command, 6);
    EXPECT_EQ(o.on["Process/SIGFOX_MANAGER_TOPIC"][1].command, 8);
    // The last four digits are the final time: 2400 has hour 24, one more than the largest
    // allowed.
    EXPECT_EQ(run("SK", "00108302400").usm, "16");
    EXPECT_TRUE(log.contains("Too large final hour 24"));
    EXPECT_EQ(run("SK", "1010830002A").usm, "16"); // a consult validates too
}

TEST_F(RemoteSettings, UpdateDownloadPasswordAndBatteryBank)
{
    // "PX": the target decides the device type, the kind and the command.
    Outcome o = run("PX", "zz" + padded("/fw/modem.bin", 70));
    ASSERT_EQ(o.on["Process/UPKEEPD"].size(), 1u);
    EXPECT_EQ(o.on["Process/UPKEEPD"][0].command, 1285);
    EXPECT_EQ(shm->rsuParameters.rsu_deviceType, 0);
    EXPECT_STREQ(shm->rsuParameters.rsu_filePath, "/fw/modem.bin");
    o = run("PX", "3B" + padded("/fw/cam.bin", 70));
    EXPECT_EQ(o.on["Process/UPKEEPD"][0].command, 1281);
    EXPECT_EQ(shm->rsuParameters.rsu_deviceType, 0x3B);
    EXPECT_EQ(shm->rsuParameters.rsu_target, 0u);
    // G is not a hexadecimal digit, so "3G" cannot be a device type as "3B" is; its 3 ends up as
    // the target.
    run("PX", "3G" + padded("/fw/cam.bin", 70));
    EXPECT_EQ(shm->rsuParameters.rsu_target, 3u);

    // "PU": the download request, refused while the panel is busy.
    ASSERT_EQ(vtldb_updateVoiceOperationModeInShmem(1), 0u); // a voice call
    EXPECT_EQ(run("PU", "91" + padded("cfg.example.net/dir/c.json", 80)).usm, "19");
    // Idle has to be restored, or the requests below would be refused with 19 for the call and not
    // for the reason each of them tests.
    ASSERT_EQ(vtldb_updateVoiceOperationModeInShmem(16), 0u); // idle
    EXPECT_EQ(run("PU", "00" + padded("https://cfg.example.net/c.json", 80)).usm, "16");
    o = run("PU", "91" + padded("cfg.example.net/dir/c.json", 80));
    ASSERT_EQ(o.on["Process/UPKEEPD"].size(), 1u);
    const paneltest::SpyRecord &request = o.on["Process/UPKEEPD"][0];
    EXPECT_EQ(request.command, UPKEEPD_JSON_DOWNLOAD);
    // The offsets read below are valid only for this size, so a different one ends the test.
    ASSERT_EQ(request.data.size(), 552u);
    EXPECT_EQ(textAt(request, 0, 200), "https://cfg.example.net/dir/c.json");
    // The low byte comes first: 5000 is 0x1388, stored as 0x88, 0x13.
    EXPECT_EQ(request.data[200] | request.data[201] << 8, 5000);
    EXPECT_EQ(textAt(request, 262, 16), "");
    EXPECT_EQ(textAt(request, 278, 128), "c.json");
    EXPECT_EQ(u32At(request.data, 408), 13u);
    // Busy: an alarm, an update, a video (the call is above).
    shared_memory_s *area = getSharedMemoryWritable();
    const uint32_t quiet = area->controlPanelStatus.partitions[2].state;
    // Each entry switches one busy state on or off. Off puts the partition back to the state saved
    // in quiet, so it does not disturb the next entry.
    const std::vector<std::pair<const char *, std::function<void(bool)>>> busy{
        {"alarm", [&](bool on) { area->controlPanelStatus.partitions[2].state = on ? STATE_ALARM : quiet; }},
        {"update", [&](bool on) { area->controlPanelStatus.rsuStatus = on ? 1 : 0; }},
        {"video", [&](bool on) { area->noDBParameters._isVideoTransfering = on ? 1 : 0; }},
    };
    for (const auto &state : busy) {
        state.second(true);
        o = run("PU", "91" + padded("cfg.example.net/dir/c.json", 80));
        // Switched off before the checks, so that each state is tested alone and none stays on
        // after the loop.
        state.second(false);
        EXPECT_EQ(o.usm, "19") << state.first;
        EXPECT_TRUE(o.on["Process/UPKEEPD"].empty()) << state.first;
    }
    EXPECT_EQ(run("PU", "91" + padded("cfg.example.net/dir/..", 80)).usm, "16");

    // "RE": a camera not learned; the panel's password with today's and yesterday's date.
    o = run("RE", "0000ABCD3B" + std::string("Abc.12345678") + "pid000000001" + "01012030");
    EXPECT_EQ(o.usm, "00");
    ASSERT_EQ(codes(o), (std::vector<std::string>{"PER"}));
    EXPECT_EQ(o.events[0].substr(4, 1), "1");
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X", shm->panelParameters.panel_config_serialNumber);
    char today[9], yesterday[9];
    const time_t now = kNow;
    // 86400 * 2 seconds is two days before kNow; that date is answered with result 5.
    const time_t before = kNow - 86400 * 2;
    // gmtime returns a shared static buffer, so each date is formatted before the next call
    // overwrites it.
    std::strftime(today, sizeof today, "%d%m%Y", gmtime(&now));
    std::strftime(yesterday, sizeof yesterday, "%d%m%Y", gmtime(&before));
    // The panel's own serial number with device type 00 addresses the panel and not a camera.
    o = run("RE", std::string(serial) + "00" + "NewPass.0001" + "pid000000002" + yesterday);
    EXPECT_EQ(o.events[0].substr(4, 1), "5");
    o = run("RE", std::string(serial) + "00" + "NewPass.0001" + "pid000000002" + today);
    EXPECT_EQ(o.events[0].substr(4, 1), "0");
    EXPECT_EQ(o.on["Process/BT_MANAGER"].size(), 1u);
    EXPECT_TRUE(log.noneContains("NewPass.0001"));
    learn(9, RF_API_DEV_TYPE_QMVEP);
    // The device learned with 9 is read from entry 10 of Devices, not from entry 9.
    const uint32_t cameraSerial = shm->Devices[10].serialNumber;
    std::snprintf(serial, sizeof serial, "%08X", cameraSerial);
    o = run("RE", std::string(serial) + "3B" + "CamPass.0001" + "pid000000003" + today);
    ASSERT_EQ(requests(o).size(), 1u);
    EXPECT_EQ(o.on["Process/DEVICE_MANAGER"][0].command, 88);
    EXPECT_EQ(o.on["Process/DEVICE_MANAGER"][0].data.size(), 39u);

    // "BC": refused (19) while the panel is not installed as Mirel (bank data
    // is taken only by a panel installed as a battery bank), then a future
    // date, a low notice too late, a date normalised.
    EXPECT_EQ(run("BC", "1251201120000100030").usm, "19");
    getSharedMemoryWritable()->controlPanelMirelParams.panelinstalledasmirel = 1;
    EXPECT_EQ(run("BC", "1301201120000100030").usm, "16"); // 2030
    // The last three digits are the low notice and the three before them the 100 found again in
    // the record below: 400 lies beyond 100 and is refused, 030 is accepted.
    EXPECT_EQ(run("BC", "1250301120000100400").usm, "16"); // low notice at 400 days
    // February 2025 has 28 days, so the 30th is carried over to 2 March; the command is accepted
    // and not refused. tm_mon counts from 0, which makes March 2.
    o = run("BC", "1250230120000100030");                  // 30 February 2025
    EXPECT_EQ(o.usm, "00");
    ASSERT_EQ(o.on["Process/POWER_MANAGER_MIREL_TOPIC"].size(), 1u);
    const paneltest::SpyRecord &bank = o.on["Process/POWER_MANAGER_MIREL_TOPIC"][0];
    EXPECT_EQ(bank.command, 0);
    ASSERT_EQ(bank.data.size(), 32u);
    const time_t installed = static_cast<time_t>(u32At(bank.data, 0));
    struct tm local {};
    localtime_r(&installed, &local);
    EXPECT_EQ(local.tm_mon, 2); // March
    EXPECT_EQ(local.tm_mday, 2);
    EXPECT_EQ(u32At(bank.data, 4), 100u);
}

} // namespace
