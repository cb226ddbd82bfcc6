// The Jy5 smoke and heat detector with the panel's own classes, the Qub+
// bridge and back-end reports: three learned detectors (3, 4 with its status
// link on, 5 with it off); the radio peer plays the detectors, security and
// filestored are peers publishing on the broker. Then the log downloader.
#include "board_time.h"
#include "boardenv.h"
#include "filestored_vtl.h"
#include "inputs/Jy5.h"
#include "inputs/Jy5LogsDownloader.h"
#include "periphd_families.h"
#include "rf_api_vtl.h"
#include "vtllog_capture.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

using namespace periphdtest;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kJy5 = RF_API_DEV_TYPE_JY5;
constexpr uint8_t kSnooze = 7;

uint32_t serialOf(uint8_t id)
{
    return 0x53000000u | id;
}

class Jy5Test : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        // The panel's classes, bridge and reports.
        DeviceDB::setFamilyFactory(nullptr);
        SecurityMdl::setInstance(nullptr);
        BackendReport::setInstance(nullptr);
        shm->noDBParameters._posesoTimeApplied = 1; // the clock is trusted
        for (uint8_t id : {3, 4, 5}) {
            global[id] = learn(id, serialOf(id), kJy5);
            shm->rfInputs[id].rfInputs_common_enabled = 1;
            shm->rfInputs[id].rfinputs_jy2_safetysnooze = kSnooze;
        }
        shm->rfInputs[4].rfinputs_jy5_statusLink = 1;
        // periphd's client takes its topic from the broker, as the program's does.
        mqttc_disconnect();
        ASSERT_EQ(mqttc_connect(broker.host().c_str(), broker.port(), "PERIPHD",
                                program::brokerCallback<DevMgr::mqttMessageArrived>),
                  0);
        ASSERT_EQ(vtlmqttc_topicSubscribe(vtl_getTopicName(TOPIC_DEVICE_MANAGER)), 0);
    }
    Jy5 *jy5(uint8_t id) { return device<Jy5>(id, kJy5); }

    /* A peer's record on periphd's topic. */
    bool toPeriphd(const char *sender, uint16_t command, const Bytes &data)
    {
        return spy->publishRecord(vtl_getTopicName(TOPIC_DEVICE_MANAGER), sender, command, TOPIC_DEVICE_MANAGER, data);
    }
    /* Security's command 77 to the RF inputs. */
    bool fromSecurity(uint32_t command, uint32_t id, uint32_t type)
    {
        const uint32_t words[3] = {command, id, type};
        const auto *b = reinterpret_cast<const uint8_t *>(words);
        return toPeriphd("SECURIT", PERIPHD_RF_INPUTS_COMMAND, Bytes(b, b + sizeof words));
    }
    /* A radio message of a detector. */
    bool fromJy5(uint8_t id, uint8_t opcode, uint8_t subOpcode, const Bytes &payload)
    {
        mdl_ovar_msg_type m = ovar1Message(id, kJy5, serialOf(id), opcode, subOpcode, ++number);
        m.protocol = MDL_OVAR1_PLUS;
        std::memcpy(m.payload, payload.data(), std::min(payload.size(), sizeof m.payload));
        m.payloadLength = static_cast<uint32_t>(payload.size());
        return peer->sendRadioMessage(m);
    }
    /* Its event message: the status word (bit 0 smoke, 1 heat, 2 bias, 3
     * pre-smoke, 4 hush) and event ids. */
    bool status(uint8_t id, uint16_t word, const std::vector<uint16_t> &events = {})
    {
        Bytes p = {0, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
        if (!events.empty()) {
            p.insert(p.end(), {0, 0});
        }
        for (uint16_t e : events) {
            p.insert(p.end(), {static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8)});
        }
        return fromJy5(id, 6, 6, p);
    }
    /* The messages periphd gave radiod for a detector. */
    std::vector<mdl_ovar_msg_type> sentTo(uint8_t id, int opcode, int subOpcode)
    {
        std::vector<mdl_ovar_msg_type> out;
        for (const mdl_ovar_msg_type &m : radioMessagesIn(peer->received(), opcode, subOpcode)) {
            if (m.rfId == id) {
                out.push_back(m);
            }
        }
        return out;
    }
    bool waitSent(uint8_t id, int opcode, int subOpcode, size_t n)
    {
        return waitFor([&] { return sentTo(id, opcode, subOpcode).size() >= n; });
    }
    static Bytes payloadOf(const mdl_ovar_msg_type &m) { return Bytes(m.payload, m.payload + m.payloadLength); }
    /* The data of the monitoring events of a code, in order. */
    std::vector<std::string> dataOf(const std::string &code)
    {
        std::vector<std::string> out;
        for (const auto &r : msme(spy->records())) {
            if (codeOf(r) == code) {
                out.push_back(textOf(r).substr(POSESE_HEADER_LENGTH));
            }
        }
        return out;
    }
    /* periphd's requests to security: {partition, command, id, type} each. */
    std::vector<std::vector<uint32_t>> requests()
    {
        std::vector<std::vector<uint32_t>> out;
        for (const auto &r : spy->records()) {
            Sec_input_msg m{};
            if (r.topic == "Process/SECURITY_MANAGER" && r.sender == "PERIPHD" && r.data.size() == sizeof m) {
                std::memcpy(&m, r.data.data(), sizeof m);
                out.push_back({m.partition, m.command, m.deviceId, m.deviceType});
            }
        }
        return out;
    }

    int32_t global[6] = {};
    uint8_t number = 0;
};

const Bytes kTwoSounds = {E_JY5_SMOKE_ALARM_EXT_DETECT_SOUND, 1, 3, E_JY5_SAFETY_SOUND, 1, 3};

TEST_F(Jy5Test, TheInterconnectSoundsLinkedDetectorsUntilTheSmokeEndsOrADisarm)
{
    learn(2, 0x00000A02, RF_API_DEV_TYPE_JY2); // an old smoke detector
    startManager();
    vtllog::Capture log;
    // Detector 3 raised the smoke: the linked detector 4 sounds, 5 does not.
    ASSERT_TRUE(fromSecurity(SEC_SAFETY_SMOKE_EVENT, 3, kJy5));
    ASSERT_TRUE(waitSent(4, 22, 1, 1));
    EXPECT_EQ(payloadOf(sentTo(4, 22, 1)[0]), kTwoSounds);
    // Detector 5 raises one too; 4 hears it again.
    ASSERT_TRUE(fromSecurity(SEC_SAFETY_SMOKE_EVENT, 5, kJy5));
    ASSERT_TRUE(waitSent(4, 22, 1, 2));
    EXPECT_TRUE(sentTo(3, 22, -1).empty());
    EXPECT_TRUE(sentTo(5, 22, -1).empty());
    EXPECT_EQ(jy5(3)->smokeState, kJy5Origin);
    EXPECT_EQ(jy5(4)->smokeState, kJy5Sounding);

    // The end of 3's smoke keeps 4 sounding while 5's goes on; its end stops 4.
    ASSERT_TRUE(fromSecurity(SEC_SAFETY_SMOKE_SUBSIDED_EVENT, 3, kJy5));
    ASSERT_TRUE(fromSecurity(SEC_SAFETY_SMOKE_SUBSIDED_EVENT, 5, kJy5));
    ASSERT_TRUE(waitSent(4, 22, 2, 1));
    ASSERT_TRUE(waitCode("SBT", 1));
    EXPECT_EQ(sentTo(4, 22, 2).size(), 1u);
    EXPECT_TRUE(sentTo(4, 22, 2)[0].payloadLength == 0);
    EXPECT_EQ(log.count("Keep interconnected 4 playing audio because a smoke event is in progress"), 1u);
    EXPECT_EQ(jy5(4)->smokeState, kJy5Idle);

    // A disarm stops the detectors that sound for another; the origin keeps its state.
    ASSERT_TRUE(fromSecurity(SEC_SAFETY_SMOKE_EVENT, 3, kJy5));
    ASSERT_TRUE(waitSent(4, 22, 1, 3));
    ASSERT_TRUE(fromSecurity(SEC_CMD_DISARM, 0, 0));
    ASSERT_TRUE(waitSent(4, 22, 2, 2));
    ASSERT_TRUE(waitCode("SBT", 2));
    EXPECT_EQ(dataOf("SBT"), (std::vector<std::string>{"004", "004"}));
    EXPECT_EQ(jy5(3)->smokeState, kJy5Origin);
    EXPECT_TRUE(sentTo(3, 22, 2).empty());
    EXPECT_TRUE(sentTo(5, 22, -1).empty());

    // The old detector's smoke sounds the linked Jy5 too, and its end, whatever
    // object takes the record first, stops it.
    ASSERT_TRUE(fromSecurity(SEC_SAFETY_SMOKE_SUBSIDED_EVENT, 3, kJy5));
    ASSERT_TRUE(fromSecurity(SEC_SAFETY_SMOKE_EVENT, 2, RF_API_DEV_TYPE_JY2));
    ASSERT_TRUE(waitSent(4, 22, 1, 4));
    ASSERT_TRUE(fromSecurity(SEC_SAFETY_SMOKE_SUBSIDED_EVENT, 2, RF_API_DEV_TYPE_JY2));
    ASSERT_TRUE(waitSent(4, 22, 2, 3));
    ASSERT_TRUE(waitCode("SBT", 3));
    EXPECT_EQ(codes("SBT"), 3u);
}

TEST_F(Jy5Test, AHushStopsTheInterconnectOrSilencesOneDetector)
{
    startManager();
    // No smoke event: the hushed detector stops its own sound, nothing more.
    ASSERT_TRUE(status(4, 0x10));
    ASSERT_TRUE(waitSent(4, 22, 2, 1));

    // During 3's alarm a hush on 4 leaves it hushed, with ISH and the silence
    // time; its later button release reports SBT.
    ASSERT_TRUE(fromSecurity(SEC_SAFETY_SMOKE_EVENT, 3, kJy5));
    ASSERT_TRUE(waitSent(4, 22, 1, 1));
    ASSERT_TRUE(status(4, 0x10));
    ASSERT_TRUE(waitCode("ISH", 1));
    EXPECT_EQ(dataOf("ISH")[0].substr(0, 7), "0040007");
    EXPECT_EQ(jy5(4)->smokeState, kJy5Hushed);
    ASSERT_TRUE(status(4, 0x00, {INFO_BTN_RELEASE_EVENT}));
    ASSERT_TRUE(waitCode("SBT", 1));
    EXPECT_EQ(jy5(4)->smokeState, kJy5Idle);

    // A hush on the origin stops every detector that sounds for it or was
    // hushed (SBT each) and reports its own ISH.
    ASSERT_TRUE(fromSecurity(SEC_SAFETY_SMOKE_EVENT, 3, kJy5));
    ASSERT_TRUE(waitSent(4, 22, 1, 2));
    ASSERT_TRUE(status(4, 0x10));
    ASSERT_TRUE(waitCode("ISH", 2));
    ASSERT_TRUE(status(3, 0x10));
    ASSERT_TRUE(waitCode("ISH", 3));
    ASSERT_TRUE(waitCode("SBT", 2));
    EXPECT_EQ(dataOf("SBT"), (std::vector<std::string>{"004", "004"}));
    EXPECT_EQ(dataOf("ISH")[2].substr(0, 3), "003");
    ASSERT_TRUE(waitSent(4, 22, 2, 2));
    EXPECT_TRUE(sentTo(3, 22, 2).empty());
    EXPECT_EQ(jy5(3)->smokeState, kJy5Origin);
    EXPECT_EQ(jy5(4)->smokeState, kJy5Idle);
    EXPECT_EQ(codes("ISH"), 3u);
}

TEST_F(Jy5Test, EventsReachSecurityTheStationAndTheDetector)
{
    learn(7, 0x46000007, RF_API_DEV_TYPE_FOG); // a fog generator, detector row 7
    startManager();
    const auto detection = [&](dev_mgmt_ovar_events_enum event) {
        RegistryLock lock = lockRegistry();
        devicePartitionInformation_t info{};
        DeviceDetectionSrtSrfPoseseType_t kind = DEVICE_DETECTION_SRF_1;
        EXPECT_FALSE(jy5(3)->IsThisSecurityEvent(MAX_SEC_CMD, event, info, kind));
        return kind;
    };
    // Inside the fog's masking window smoke reaches neither security nor the
    // station; heat passes it and is reported as TAN.
    shm->panelParameters.panel_fogs_maskingwindowtimeduringfog = 5;
    shm->detectors[7].rfdetectors_fog_lastDoneIgnitionTime = static_cast<int32_t>(board_time()) - 240;
    EXPECT_EQ(detection(TOGGLE_ALARM_1_OPEN_EVENT), DEVICE_DETECTION_NONE);
    ASSERT_TRUE(status(3, 0x01));
    ASSERT_TRUE(status(3, 0x03));
    ASSERT_TRUE(status(3, 0x00));
    ASSERT_TRUE(waitCode("TAN", 2));
    EXPECT_EQ(requests(),
              (std::vector<std::vector<uint32_t>>{{PARTITION_SAFETY, SEC_SAFETY_SMOKE_EVENT, 3, kJy5},
                                                  {PARTITION_SAFETY, SEC_SAFETY_SMOKE_SUBSIDED_EVENT, 3, kJy5}}));

    // Outside it, smoke and its end go to security and, as detection kinds 4
    // and 8, to the station (SRT); a disabled input gives no kind.
    shm->detectors[7].rfdetectors_fog_lastDoneIgnitionTime = 0;
    EXPECT_EQ(detection(TOGGLE_ALARM_1_OPEN_EVENT), DEVICE_DETECTION_SRT_2);
    EXPECT_EQ(detection(TOGGLE_ALARM_1_CLOSE_EVENT), DEVICE_DETECTION_SRT_3);
    EXPECT_EQ(detection(TOGGLE_ALARM_2_OPEN_EVENT), DEVICE_DETECTION_NONE);
    shm->rfInputs[3].rfInputs_common_enabled = 0;
    EXPECT_EQ(detection(TOGGLE_ALARM_1_OPEN_EVENT), DEVICE_DETECTION_NONE);
    shm->rfInputs[3].rfInputs_common_enabled = 1;
    ASSERT_TRUE(status(3, 0x01));
    ASSERT_TRUE(waitCode("SRT", 1));
    // The end once the partition's report timer has ended: a report queued
    // while the timer's expiry is still under way waits for the next one.
    ASSERT_TRUE(waitFor([] { return devicePartitionTimer(PARTITION_SAFETY)->GetTimerId() == nullptr; }));
    ASSERT_TRUE(status(3, 0x00));
    ASSERT_TRUE(waitCode("SRT", 2));
    EXPECT_EQ(codes("SRT"), 2u);
    EXPECT_EQ(requests().size(), 4u);

    // Two pre-low-battery reports without constant data between: one PLB.
    vtllog::Capture log;
    ASSERT_TRUE(status(3, 0x00, {FOG_CRITICAL_BATTERY_EVENT}));
    ASSERT_TRUE(status(3, 0x00));
    ASSERT_TRUE(status(3, 0x00, {FOG_CRITICAL_BATTERY_EVENT}));
    ASSERT_TRUE(waitFor([&] { return log.contains("Pre-low batt event have already sent - not sending again."); }));
    // The smoke level only while it is monitored; a sensor problem asks for
    // a BIT (and marks that the level before it was taken).
    ASSERT_TRUE(fromJy5(3, 22, 5, {41}));
    ASSERT_TRUE(fromJy5(3, 4, 72, {}));
    ASSERT_TRUE(waitSent(3, 15, 1, 1));
    shm->rfInputs[3].rfinputs_jy5_smokeLevelMonitoring = 1;
    ASSERT_TRUE(fromJy5(3, 22, 5, {42}));
    ASSERT_TRUE(waitCode("GSL", 1));
    EXPECT_EQ(dataOf("GSL"), (std::vector<std::string>{"003042"}));
    EXPECT_EQ(codes("PLB"), 1u);
    // The temperature is stored, then reported as ITU.
    shm->rfInputs[3].rfinputs_jy5_heatAlarmMonitoring = 1;
    ASSERT_TRUE(fromJy5(3, 22, 7, {37}));
    ASSERT_TRUE(waitCode("ITU", 1));
    EXPECT_EQ(shm->Devices[global[3]].status._temperature, 37);

    // A peer's sound test and smoke-level request reach the detector.
    ASSERT_TRUE(toPeriphd("MESSENG", PERIPHD_JY5_SOUND_TEST_CMD, {3, 0, 0, 0, E_JY5_DOORBELL_CHIME_SOUND, 0, 0, 0}));
    ASSERT_TRUE(toPeriphd("MESSENG", PERIPHD_JY5_GET_SMOKE_LEVEL_CMD, {3}));
    ASSERT_TRUE(waitSent(3, 22, 4, 1));
    EXPECT_EQ(payloadOf(sentTo(3, 22, 4)[0]), (Bytes{0, 7}));
    ASSERT_EQ(sentTo(3, 22, 1).size(), 1u);
    EXPECT_EQ(payloadOf(sentTo(3, 22, 1)[0]), (Bytes{E_JY5_DOORBELL_CHIME_SOUND, 1, 3, 0xFF, 1, 3}));
    const mdl_ovar_msg_type sound = sentTo(3, 22, 1)[0];
    EXPECT_TRUE(sound.protocol == MDL_OVAR1_PLUS && sound.serialNumber == serialOf(3));
}

TEST_F(Jy5Test, BitResultsByWhoAskedOnBoardTime)
{
    ASSERT_EQ(board_timeStart(), 0);
    startManager();
    vtllog::Capture log;
    // The BIT type digit of each ICW event, in order.
    const auto types = [&] {
        std::string t;
        for (const std::string &d : dataOf("ICW")) {
            t += d.substr(4, 1);
        }
        return t;
    };
    const auto release = [&](size_t n) {
        ASSERT_TRUE(status(3, 0x00, {INFO_BTN_RELEASE_EVENT}));
        ASSERT_TRUE(waitFor([&] { return log.count("Long button press") >= n; }));
    };
    // Asked for by the panel: type 1.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_START_BIT_CMD, {3, kJy5});
    ASSERT_TRUE(waitSent(3, 15, 1, 1));
    ASSERT_TRUE(fromJy5(3, 15, 2, {0}));
    ASSERT_TRUE(waitCode("ICW", 1));
    // 200 s after a button release, without failures: type 2 and the
    // test-pass sound.
    release(1);
    ASSERT_EQ(board_timeAdvance(200 * 1000), 0);
    ASSERT_TRUE(fromJy5(3, 15, 2, {0}));
    ASSERT_TRUE(waitCode("ICW", 2));
    ASSERT_TRUE(waitSent(3, 22, 1, 1));
    EXPECT_EQ(payloadOf(sentTo(3, 22, 1)[0]), (Bytes{E_JY5_TEST_RESULT_PASS_SOUND, 1, 3, 0xFF, 1, 3}));
    // 301 s after: periodic, with its failed tests.
    release(2);
    ASSERT_EQ(board_timeAdvance(301 * 1000), 0);
    ASSERT_TRUE(fromJy5(3, 15, 2, {2, 0x11, 0x22}));
    ASSERT_TRUE(waitCode("ICW", 3));
    // A disabled input ignores the periodic results.
    shm->rfInputs[3].rfInputs_common_enabled = 0;
    ASSERT_TRUE(fromJy5(3, 15, 2, {0}));
    ASSERT_TRUE(waitFor([&] { return log.contains("Ignoring periodic BIT results because the device is disabled"); }));
    EXPECT_EQ(types(), "120");
    EXPECT_EQ(dataOf("ICW")[2].substr(5, 10), "0200110022");
    EXPECT_EQ(sentTo(3, 22, 1).size(), 1u);
}

// ---- The log downloader --------------------------------------------------------------------

constexpr char kUrl[] = "https://logs.example.net/jy5";

class Jy5LogsTest : public Jy5Test {
  protected:
    void SetUp() override
    {
        Jy5Test::SetUp();
        std::snprintf(shm->accountNumber.accountNumber, sizeof shm->accountNumber.accountNumber, "1234");
        shm->panelParameters.panel_config_serialNumber = 0x1A2B3C4D;
        ASSERT_TRUE(boardenv::makeFolders(board.path("/tmp"), 0755));
        // Board time a hundred times slower than real time: no time-out ends
        // a step before the peers answer; the tests step it past the waits.
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_EQ(board_timeSetRate(0.01), 0);
    }
    /* The messenger's request of command 75. */
    bool requestLogs(uint16_t id, uint8_t compress = 1)
    {
        Bytes r(kJy5LogRequestSize, 0);
        std::memcpy(r.data(), &id, sizeof id);
        r[2] = static_cast<uint8_t>(kJy5);
        std::memcpy(r.data() + kJy5LogRequestIfaceAt, "wlan0", 5);
        r[19] = 1;
        std::memcpy(r.data() + kJy5LogRequestUrlAt, kUrl, sizeof kUrl);
        r[kJy5LogRequestCompressAt] = compress;
        return toPeriphd("MESSENG", PERIPHD_JY5_LOGS_DOWNLOAD, r);
    }
    /* periphd's upload requests to filestored, in order. */
    std::vector<paneltest::SpyRecord> uploads() { return uploadsIn(spy->records()); }
    static std::vector<paneltest::SpyRecord> uploadsIn(const std::vector<paneltest::SpyRecord> &records)
    {
        std::vector<paneltest::SpyRecord> out;
        for (const auto &r : records) {
            if (r.topic == "Process/FILESTORED" && r.command == FILESTORED_UPLOAD_LOG && r.sender == "PERIPHD") {
                out.push_back(r);
            }
        }
        return out;
    }
    bool waitUploads(size_t n)
    {
        return spy->waitFor([&](const std::vector<paneltest::SpyRecord> &all) { return uploadsIn(all).size() >= n; });
    }
    static std::string pathOf(const paneltest::SpyRecord &upload)
    {
        return std::string(reinterpret_cast<const char *>(upload.data.data()),
                           strnlen(reinterpret_cast<const char *>(upload.data.data()), FILESTORED_PATH_SIZE));
    }
    /* filestored's answer: the result and the path it echoes. */
    bool answerAsFilestored(uint32_t result, const std::string &path)
    {
        FilestoredUploadReply reply{};
        reply.result = result;
        reply.httpStatus = 200;
        reply.dataLength = static_cast<uint32_t>(path.size());
        std::memcpy(reply.data, path.data(), path.size());
        const auto *b = reinterpret_cast<const uint8_t *>(&reply);
        return toPeriphd("FILESTO", PERIPHD_JY5_LOGS_DOWNLOADER_EVENT,
                         Bytes(b, b + FILESTORED_UPLOAD_REPLY_HEADER_SIZE + path.size()));
    }
    /* The QWI events: result digits, file name, compress flag. */
    struct Qwi {
        std::string result, name, compress;
        bool operator==(const Qwi &o) const { return result == o.result && name == o.name && compress == o.compress; }
    };
    std::vector<Qwi> qwi()
    {
        std::vector<Qwi> out;
        for (const std::string &d : dataOf("QWI")) {
            std::string name = d.substr(2, 45);
            name.erase(name.find_last_not_of(' ') + 1);
            out.push_back({d.substr(0, 2), name, d.substr(47, 1)});
        }
        return out;
    }
    static bool exists(const std::string &file)
    {
        struct stat st {};
        return stat(file.c_str(), &st) == 0;
    }
};

// Records: event id, then its time (100000000: 3 March 1973, 09:46:40 UTC).
const Bytes kSmokeRecord = {0x01, 0x00, 0xE1, 0xF5, 0x05};
const Bytes kHeatRecord = {0x0E, 0x00, 0xE1, 0xF5, 0x05};
const Bytes kBadRecord = {0x10, 0x00, 0xE1, 0xF5, 0x05};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST_F(Jy5LogsTest, EveryDetectorInTurnThroughTheRadioAndFilestored)
{
    startManager();
    vtllog::Capture log;
    ASSERT_TRUE(requestLogs(0));
    // The detectors are asked in the registry's order, one after the other.
    const auto asked = [&](size_t n) {
        EXPECT_TRUE(waitFor([&] { return radioMessagesIn(peer->received(), 4, 32).size() >= n; }));
        const auto all = radioMessagesIn(peer->received(), 4, 32);
        return all.size() >= n ? all[n - 1].rfId : uint8_t{0};
    };

    // The first: its log in two data messages becomes a text file.
    const uint8_t first = asked(1);
    EXPECT_EQ(payloadOf(sentTo(first, 4, 32)[0]), (Bytes{0}));
    ASSERT_TRUE(fromJy5(first, 4, 33, {0, 10}));
    ASSERT_TRUE(fromJy5(first, 4, 34, kSmokeRecord));
    ASSERT_TRUE(fromJy5(first, 4, 34, kHeatRecord));
    ASSERT_TRUE(waitUploads(1));
    const paneltest::SpyRecord upload = uploads()[0];
    const std::string path = pathOf(upload);
    const std::string id = std::to_string(first);
    EXPECT_TRUE(std::regex_match(path, std::regex("/tmp/1234_[0-9]{14}_53_0" + id + "_1A2B3C4D\\.log"))) << path;
    std::stringstream text;
    text << std::ifstream(board.path(path)).rdbuf();
    EXPECT_EQ(text.str(), "53," + id + ",19730303094640,Smoke Alarm activated\n53," + id +
                              ",19730303094640,HEAT Alarm activated\n");
    // The request: filestored's upload form, the reply to periphd's command 78.
    ASSERT_EQ(upload.data.size(), FILESTORED_REQUEST_SIZE + path.size());
    FilestoredRequest request{};
    std::memcpy(&request, upload.data.data(), upload.data.size());
    EXPECT_STREQ(request.form.upload.url, kUrl);
    EXPECT_EQ(request.form.upload.port, 5000);
    EXPECT_STREQ(request.form.upload.iface, "wlan0");
    EXPECT_EQ(request.replyWanted, 1);
    EXPECT_EQ(request.replyTopic, static_cast<uint32_t>(TOPIC_DEVICE_MANAGER));
    EXPECT_EQ(request.replyCommand, PERIPHD_JY5_LOGS_DOWNLOADER_EVENT);
    EXPECT_EQ(request.compress, 1);
    EXPECT_EQ(request.dataLength, path.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(request.data)), path);

    // An answer for another file is skipped; the one for this file ends it.
    ASSERT_TRUE(answerAsFilestored(FILESTORED_RESULT_OK, "/tmp/other.log"));
    ASSERT_TRUE(waitFor([&] { return log.contains("unexpected upload ack for file /tmp/other.log - skipping"); }));
    EXPECT_TRUE(exists(board.path(path)));
    EXPECT_TRUE(qwi().empty());
    ASSERT_TRUE(answerAsFilestored(FILESTORED_RESULT_OK, path));
    ASSERT_TRUE(waitCode("QWI", 1));
    const std::string name = path.substr(5);
    EXPECT_GT(name.size(), 23u); // filestored's shortest log name
    EXPECT_FALSE(exists(board.path(path)));

    // The second has an empty log: QWI 3, no file.
    ASSERT_TRUE(fromJy5(asked(2), 4, 33, {0, 0}));
    ASSERT_TRUE(waitCode("QWI", 2));

    // The third: filestored stays silent three times 15 s: QWI 2, the file goes.
    const uint8_t third = asked(3);
    ASSERT_TRUE(fromJy5(third, 4, 33, {0, 5}));
    ASSERT_TRUE(fromJy5(third, 4, 34, kSmokeRecord));
    for (size_t n = 2; n <= 4; ++n) {
        ASSERT_TRUE(waitUploads(n));
        ASSERT_EQ(board_timeAdvance(15 * 1000), 0);
    }
    ASSERT_TRUE(waitCode("QWI", 3));
    const std::string path3 = pathOf(uploads()[1]);
    EXPECT_EQ(pathOf(uploads()[3]), path3);
    EXPECT_FALSE(exists(board.path(path3)));
    EXPECT_EQ(qwi(), (std::vector<Qwi>{{"00", name, "1"}, {"03", "", "1"}, {"02", path3.substr(5), "1"}}));
    EXPECT_EQ(uploads().size(), 4u);
    // One request to each detector: no attempt was repeated.
    const auto all = radioMessagesIn(peer->received(), 4, 32);
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ((std::set<uint8_t>{all[0].rfId, all[1].rfId, all[2].rfId}), (std::set<uint8_t>{3, 4, 5}));
}

TEST_F(Jy5LogsTest, LogsThatCannotBeTakenAreAskedForAgainAFewTimes)
{
    startManager();
    vtllog::Capture log;
    ASSERT_TRUE(requestLogs(3, 0));
    // Each attempt answered, each log unusable: an unknown event id (the
    // translation fails, the lines before it stay), more than announced, more
    // than the buffer holds.
    struct Attempt {
        uint8_t announced;
        std::vector<Bytes> data;
        const char *logged;
    };
    const Bytes big(160, 0x01);
    const Attempt attempts[] = {
        {10, {cat({kSmokeRecord, kBadRecord})}, "Unknown event Id (0x10) in the translator input (pos = 10)."},
        {5, {cat({kSmokeRecord, kSmokeRecord})}, "past the 5 announced"},
        {255, {big, Bytes(100, 0x01)}, "past the 255 announced (buffer 250)"},
        {5, {kBadRecord}, "Unknown event Id (0x10) in the translator input (pos = 5)."},
        {10, {cat({kSmokeRecord, kSmokeRecord, kSmokeRecord})}, "past the 10 announced"},
    };
    size_t n = 0;
    for (const Attempt &a : attempts) {
        ++n;
        ASSERT_TRUE(waitSent(3, 4, 32, n)) << n;
        ASSERT_TRUE(fromJy5(3, 4, 33, {0, a.announced}));
        for (const Bytes &d : a.data) {
            ASSERT_TRUE(fromJy5(3, 4, 34, d));
        }
        ASSERT_TRUE(waitFor([&] { return log.contains(a.logged); })) << a.logged;
    }
    ASSERT_TRUE(waitCode("QWI", 1));
    EXPECT_EQ(qwi(), (std::vector<Qwi>{{"03", "", "0"}}));
    EXPECT_EQ(sentTo(3, 4, 32).size(), 5u);
    EXPECT_TRUE(uploads().empty());
    EXPECT_TRUE(log.contains("Jy5 3 : max retryfor SEND_GET_LOG_DATA"));

    // An id past the detectors' (259: 3 in its low byte) names none.
    ASSERT_TRUE(requestLogs(259));
    ASSERT_TRUE(waitCode("QWI", 2));
    // Silence: three requests 2 s apart, then QWI 3.
    ASSERT_TRUE(requestLogs(4));
    for (size_t k = 1; k <= 3; ++k) {
        ASSERT_TRUE(waitSent(4, 4, 32, k));
        ASSERT_EQ(board_timeAdvance(2 * 1000), 0);
    }
    ASSERT_TRUE(waitCode("QWI", 3));
    EXPECT_TRUE(log.contains("No Jy5 with Rf ID 259"));
    EXPECT_EQ(sentTo(3, 4, 32).size(), 5u);
    EXPECT_EQ(sentTo(4, 4, 32).size(), 3u);
    EXPECT_EQ(qwi().size(), 3u);
}

TEST_F(Jy5LogsTest, TheTranslatorWritesOneLinePerRecord)
{
    const Jy5LogsDownloader downloader; // no worker: the translator alone
    const auto lines = [&](const std::string &path) {
        std::stringstream text;
        text << std::ifstream(board.path(path)).rdbuf();
        return text.str();
    };
    std::string path;
    Bytes all;
    for (uint8_t id = 1; id <= 15; ++id) {
        all.insert(all.end(), {id, 0x00, 0xE1, 0xF5, 0x05});
    }
    ASSERT_TRUE(downloader.translateBytesToText(9, static_cast<uint8_t>(all.size()), all.data(), path));
    const std::string text = lines(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);
    EXPECT_NE(text.find("53,9,19730303094640,Pre-Low Battery Event\n"), std::string::npos);
    EXPECT_NE(text.find("53,9,19730303094640,HEAT Alarm restored\n"), std::string::npos);

    struct Case {
        Bytes data;
        uint8_t length;
        bool ok;
        const char *file; // what is left in the file
    };
    const Bytes full(250, 0x01);
    const Case cases[] = {
        {kSmokeRecord, 5, true, "53,9,19730303094640,Smoke Alarm activated\n"},
        {cat({kSmokeRecord, kSmokeRecord}), 7, false, nullptr},
        {full, 250, true, nullptr},
        {Bytes(255, 0x01), 255, false, nullptr},
        {cat({kSmokeRecord, kBadRecord, kSmokeRecord}), 15, false, "53,9,19730303094640,Smoke Alarm activated\n"},
        {{0x00, 0, 0, 0, 0}, 5, false, ""},
    };
    for (const Case &c : cases) {
        path.clear();
        EXPECT_EQ(downloader.translateBytesToText(9, c.length, c.data.data(), path), c.ok) << int(c.length);
        if (c.file != nullptr) {
            EXPECT_EQ(lines(path), c.file) << int(c.length);
        }
    }
    // A stored account number that is no number names no file: the local time
    // alone opens the name, still longer than filestored's shortest.
    std::snprintf(shm->accountNumber.accountNumber, sizeof shm->accountNumber.accountNumber, "12AB");
    ASSERT_TRUE(downloader.translateBytesToText(9, 5, kSmokeRecord.data(), path));
    EXPECT_TRUE(std::regex_match(path, std::regex(R"(/tmp/[0-9]{14}_53_09_1A2B3C4D\.log)"))) << path;
}

} // namespace
