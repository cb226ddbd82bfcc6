// The back-end reports of the Hax edition (records on the broker, calls of
// the back end's event library) and the all-devices status file of the other
// editions, with periphd's own reports and a real broker.
#include "BackendReports/BackendReport.h"
#include "BackendReports/RfStatuses.h"
#include "DrivenClock.h"
#include "jsoncommEvents.h"
#include "jsonprotocol_vtl.h"
#include "periphd_fixture.h"
#include "rf_api_vtl.h"
#include "vtllog_capture.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using namespace periphdtest;

namespace {

using Bytes = std::vector<uint8_t>;

// The status file copies its productSchemaVersion from this "const" value. A schema without the
// property makes the build of the file fail, as the result 12 test shows.
constexpr const char kSchema[] = R"({"properties": {"productSchemaVersion": {"const": "233.10.00.00.07"}}})";

// Lets an expected record be written field by field: the parts are appended in the order given,
// without padding, so each caller spells out its own filler zeros.
Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The 16-byte device status record.
Bytes statusRecord(uint8_t id, uint32_t type, uint8_t inAlarm, uint8_t flag, uint32_t status)
{
    // The zeros after the id and after the two flags keep the layout at four groups of four bytes:
    // id at offset 0, type at 4, alarm and flag at 8 and 9, status at 12.
    return join({{id, 0, 0, 0}, le32(type), {inAlarm, flag, 0, 0}, le32(status)});
}

// Shared base of the report tests: it starts each one without a reports object or recorded library
// calls, and offers drain() for the broker side and fixtures() for the files that the status file
// is built from.
class ReportsTest : public ManagerTest {
  protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        // The reports object outlives a test, so it is dropped here and each test then gets the
        // one of its own edition.
        BackendReport::setInstance(nullptr);
        // The recorded calls are kept outside the fixture; the clip test compares the whole list,
        // so leftovers would break it.
        jsoncommEvents::testing::clear();
    }
    // What periphd published since the last call (a marker it publishes
    // after them comes back last).
    std::vector<paneltest::SpyRecord> drain()
    {
        // Static, so that marker names stay unique over all tests in the process: a marker from an
        // earlier drain can never end a later one too soon.
        static int marker = 0;
        const std::string name = "MARK" + std::to_string(++marker);
        // The marker's name is passed as the sender, which is what the spy looks for below. It
        // goes out after the records under test, so once it arrives they have arrived too, and no
        // sleep is needed.
        vtlmqttc_messagePublish("Process/CU_TOPIC", 0, name.c_str(), 1, TOPIC_CU_TOPIC, nullptr);
        std::vector<paneltest::SpyRecord> before;
        // EXPECT rather than ASSERT, since an ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(spy->takeUntilSender(name, before));
        std::vector<paneltest::SpyRecord> out;
        for (const auto &r : before) {
            // Records of other senders, such as commands that the test itself sends, are dropped.
            // An empty result therefore means that periphd published nothing, not that the broker
            // was silent.
            if (r.sender == "PERIPHD") {
                out.push_back(r);
            }
        }
        return out;
    }
    std::string statusFile() const { return board.path(RF_ALL_DEVICES_STATUS_FILE); }
    // The default uptime covers every field of "runningTime": 93784 s is 1 day (86400) plus 7384
    // s, which is 2 h, 3 min and 4 s, so "1, 02:03:04". The half second is cut off.
    void fixtures(const char *uptime = "93784.50 100.00\n")
    {
        std::filesystem::create_directories(board.path("/tmp"));
        board.writeFile("/proc/uptime", uptime);
        board.writeFile("/data/vtl/files/gifnoc.json", kSchema);
    }
};

} // namespace

TEST_F(ReportsTest, HaxDeviceStatusFollowsTheEventTableAndTheModelRefinements)
{
    // Codename 1 selects the Hax edition. It is set before the reports object is fetched.
    kitcore_testSetProductCodename(1);
    HaxpBackendReports *reports = HaxpBackendReports::getInstance();
    ASSERT_EQ(BackendReport::getInstance(), reports);
    learn(5, 0x11223344, RF_API_DEV_TYPE_TRUX);
    learn(6, 0x55000006, RF_API_DEV_TYPE_Z9);
    learn(7, 0x3B000007, RF_API_DEV_TYPE_NOPV);
    learn(8, 0x86000008, RF_API_DEV_TYPE_QMV_ALT);
    // The magnet is in the full partition, which is in alarm.
    shm->detectors[5].zoneMode.scenario_full = 1;
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ALARM;
    RecordingDevice trux("Trux", 5, RF_API_DEV_TYPE_TRUX);
    RecordingDevice z9("Z9", 6, RF_API_DEV_TYPE_Z9);
    RecordingDevice nopv("Nopv", 7, RF_API_DEV_TYPE_NOPV);
    RecordingDevice qmv("Qmv", 8, RF_API_DEV_TYPE_QMV_ALT);
    // These three are taken out of every partition in both zones, so the alarm of the full
    // partition reaches the Trux alone. The expected alarm byte below depends on it.
    for (uint8_t id : {6, 7, 8}) {
        for (zoneMode_s *z : {&shm->detectors[id].zoneMode, &shm->detectors[id].zoneMode2}) {
            z->scenario_full = z->scenario_scenario1 = z->scenario_scenario2 = 0;
            z->scenario_annex = z->scenario_perimetral = 0;
        }
    }
    // Checks the set-up first: without this alarm, a wrong alarm byte in the rows below would look
    // like a fault of the report.
    const bool inAlarmFull = Device::IsOnePartitionInAlarm(trux.getGlobalId());
    ASSERT_TRUE(inAlarmFull);

    struct Row {
        Device *device;
        dev_mgmt_ovar_events_enum event;
        int status; // -1: no record
    };
    // The same event can give another status by model. PULSE_ALARM_1_EVENT is 10 for the Trux and
    // the Nopv but 8 for the Z9 and the Qmv; INFO_SHOCK_EVENT is 20 for the Trux and the Z9 but 8
    // for the Nopv.
    const Row rows[] = {
        {&trux, FRONT_TAMPER_OPEN_EVENT, 2},     {&trux, BACK_TAMPER_OPEN_EVENT, 2},
        {&trux, FRONT_TAMPER_CLOSE_EVENT, 3},    {&trux, BACK_TAMPER_CLOSE_EVENT, 3},
        {&trux, LOW_BAT_EVENT, 0},               {&trux, LOW_BAT_RESTORE_EVENT, 1},
        {&trux, PULSE_ALARM_1_EVENT, 10},        {&trux, PULSE_ALARM_2_EVENT, 10},
        {&trux, TOGGLE_ALARM_1_OPEN_EVENT, 13},  {&trux, TOGGLE_ALARM_1_CLOSE_EVENT, 14},
        {&trux, DEAD_BAT_EVENT, 18},             {&trux, INFO_BTN_RELEASE_EVENT, 19},
        {&trux, INFO_SHOCK_EVENT, 20},           {&trux, SUPERVISORY_EVENT, -1},
        {&trux, TOGGLE_ALARM_2_OPEN_EVENT, -1},  {&z9, PULSE_ALARM_1_EVENT, 8},
        {&z9, PULSE_ALARM_2_EVENT, 9},           {&z9, INFO_SHOCK_EVENT, 20},
        {&nopv, PULSE_ALARM_2_EVENT, 8},         {&nopv, TOGGLE_ALARM_1_OPEN_EVENT, 22},
        {&nopv, TOGGLE_ALARM_1_CLOSE_EVENT, 23}, {&nopv, INFO_SHOCK_EVENT, 8},
        {&nopv, PULSE_ALARM_1_EVENT, 10},        {&qmv, PULSE_ALARM_1_EVENT, 8},
        {&qmv, PULSE_ALARM_2_EVENT, 10},
    };
    // Throws away whatever the set-up published, so that the count of one record in the first row
    // is that row's own.
    drain();
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.device->className()) + " event " + std::to_string(row.event));
        // 99 is no status of the table, so finding it afterwards proves that an event without a
        // record left the last status alone, and any other value was written by this row.
        row.device->lastJsonDeviceStatus = 99;
        // A new capture for each row, so a message logged by an earlier row cannot satisfy the
        // check.
        vtllog::Capture log;
        const int rc = reports->sendSecurityReportByEvent(row.event, row.device);
        const std::vector<paneltest::SpyRecord> records = drain();
        if (row.status < 0) {
            EXPECT_TRUE(records.empty());
            EXPECT_EQ(row.device->lastJsonDeviceStatus, 99u);
            // Supervision is ignored; an event without a status is refused.
            EXPECT_EQ(rc, row.event == SUPERVISORY_EVENT ? 0 : 4);
            EXPECT_TRUE(log.contains(row.event == SUPERVISORY_EVENT ? "Ignoring event" : "Unhandeled event"));
            continue;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(row.device->lastJsonDeviceStatus, static_cast<uint32_t>(row.status));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].topic, "Process/JsonProtocol");
        EXPECT_EQ(records[0].command, 103);
        EXPECT_EQ(records[0].data, statusRecord(row.device->getRfId(), row.device->getDeviceType(),
                                                row.device == &trux ? 1 : 0, 0, static_cast<uint32_t>(row.status)));
    }

    // A tag reader's status never carries an alarm; a failed publish is the result.
    EXPECT_EQ(reports->sendDeviceStatusChangedEvent(3, RF_API_DEV_TYPE_TAG_READER, 11, true, true), 0);
    // An Lq5 is listed among the tag readers in the status file, yet it keeps its alarm byte here:
    // the alarm is masked for RF_API_DEV_TYPE_TAG_READER, not for the whole family.
    EXPECT_EQ(reports->sendDeviceStatusChangedEvent(3, RF_API_DEV_TYPE_LQ5, 11, true, true), 0);
    const std::vector<paneltest::SpyRecord> records = drain();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].data, statusRecord(3, RF_API_DEV_TYPE_TAG_READER, 0, 1, 11));
    EXPECT_EQ(records[1].data, statusRecord(3, RF_API_DEV_TYPE_LQ5, 1, 1, 11));
}

TEST_F(ReportsTest, HaxRecordsOfAdditionsDeviceInformationAndClips)
{
    kitcore_testSetProductCodename(1);
    HaxpBackendReports *reports = HaxpBackendReports::getInstance();
    learn(6, 0x55000006, RF_API_DEV_TYPE_Z9);
    RecordingDevice z9("Z9", 6, RF_API_DEV_TYPE_Z9);
    paneltest::DrivenClock clock;
    drain();

    reports->sendDeviceAddedEvent(6, RF_API_DEV_TYPE_Z9, 0x55000006);
    reports->sendDeviceModifiedEvent(7);
    // At most once an hour (board time) for each device.
    EXPECT_TRUE(reports->SufficentTimeSinceLastDeviceInfoReportToServer(z9));
    // Sending the report starts the hour for this device.
    reports->sendDeviceInfoReport(&z9, 95, -3, 4);
    // One second short of the hour, so still refused. The refused check does not restart the hour,
    // or the next one would fail as well.
    clock.advance(3599 * 1000ull);
    EXPECT_FALSE(reports->SufficentTimeSinceLastDeviceInfoReportToServer(z9));
    // Now exactly 3600 s have passed, which is enough: the limit itself counts as sufficient.
    clock.advance(1000);
    EXPECT_TRUE(reports->SufficentTimeSinceLastDeviceInfoReportToServer(z9));
    // Clips of the rule scenarios go to the smart-rules engine.
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    for (uint32_t scenario : {22u, 23u, 24u}) {
        reports->videoUploadStatus(6, RF_API_DEV_TYPE_Z9, uuid, scenario, 2);
    }
    std::vector<paneltest::SpyRecord> records = drain();
    // One addition, one modification, one device information and three clips, in the order they
    // were sent; the checks below go by position.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].command, 114);
    EXPECT_EQ(records[0].data, join({{6, 0, 0, 0}, le32(RF_API_DEV_TYPE_Z9), le32(0x55000006)}));
    EXPECT_EQ(records[1].command, 115);
    // A modification carries the bare id in one byte, without the padding and type of the other
    // device records.
    EXPECT_EQ(records[1].data, Bytes{7});
    EXPECT_EQ(records[2].command, 122);
    // The signed -3 travels as one byte in two's complement: 256 - 3 = 253, or 0xFD.
    EXPECT_EQ(records[2].data, join({{6, 0, 0, 0}, le32(RF_API_DEV_TYPE_Z9), {95, 0xFD, 4, 0}}));
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].topic, "Process/JsonProtocol");
    }
    for (uint8_t scenario = 22; scenario <= 24; ++scenario) {
        // The clips follow the three device records, so scenario 22 is at index 3 and scenario 24
        // at index 5.
        const paneltest::SpyRecord &r = records[3 + scenario - 22];
        EXPECT_EQ(r.topic, "Process/SMART_RULES");
        EXPECT_EQ(r.command, 6);
        // This record is packed and starts with the type, not the id: 3 bytes, the 36 characters
        // of the uuid, its closing zero and a 4-byte status, 44 bytes in all with nothing to align
        // the status.
        Bytes expected = {RF_API_DEV_TYPE_Z9, 6, scenario};
        expected.insert(expected.end(), uuid.begin(), uuid.end());
        expected.push_back(0);
        expected = join({expected, le32(2)});
        EXPECT_EQ(r.data, expected) << int(scenario);
    }

    // Every other clip: the back end's event library, by video type.
    for (uint32_t scenario : {7u, 21u, 5u}) {
        reports->videoUploadStatus(6, RF_API_DEV_TYPE_Z9, uuid, scenario, 1);
    }
    struct tm taken {};
    taken.tm_year = 126;
    taken.tm_mon = 11;
    taken.tm_mday = 24;
    taken.tm_hour = 18;
    // Leaves it to mktime to find out whether daylight saving applies, so the test holds in any
    // time zone.
    taken.tm_isdst = -1;
    // mktime normalises its argument and fills in tm_isdst, so it works on a copy and the reports
    // still get the structure as set above.
    struct tm copy = taken;
    const uint32_t seconds = static_cast<uint32_t>(mktime(&copy));
    // Unlike completions, publish requests of the rule scenarios 22 to 24 go to the library too.
    for (uint32_t scenario : {7u, 21u, 22u, 23u, 24u, 5u}) {
        reports->videoPublishRequest(6, RF_API_DEV_TYPE_Z9, uuid, scenario, taken);
    }
    std::vector<std::string> calls;
    // Each call is flattened to one line, name first and then the numbers, so that a mismatch
    // prints readably and the order of calls is compared as well.
    for (const auto &c : jsoncommEvents::testing::calls()) {
        std::string line = c.name;
        for (uint32_t a : c.arguments) {
            line += " " + std::to_string(a);
        }
        calls.push_back(line + (c.text == uuid ? " uuid" : ""));
    }
    const std::string t = std::to_string(seconds);
    // The third number is the video type: scenario 7 gives 1, 21 gives 3, 22 and 23 give 2, while
    // 24 and 5 give 0.
    const std::vector<std::string> expected = {
        "videoCompletionNotification 6 85 1 1 uuid",  "videoCompletionNotification 6 85 3 1 uuid",
        "videoCompletionNotification 6 85 0 1 uuid",  "videoPublishRequest 6 85 1 " + t + " uuid",
        "videoPublishRequest 6 85 3 " + t + " uuid", "videoPublishRequest 6 85 2 " + t + " uuid",
        "videoPublishRequest 6 85 2 " + t + " uuid", "videoPublishRequest 6 85 0 " + t + " uuid",
        "videoPublishRequest 6 85 0 " + t + " uuid"};
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(drain().empty());

    // No status file on this edition.
    EXPECT_EQ(BackendReport::getInstance()->createRfAllDevicesStatusJsonFile(), VTL_GENERAL_ERROR);
    EXPECT_FALSE(std::filesystem::exists(statusFile()));
}

TEST_F(ReportsTest, StatusFileListsTheLearnedDevicesOfEachFamilyInOrder)
{
    fixtures();
    // Detectors: a Trux bypassed on both zones, an open Trux bypassed on its
    // second zone only, a Qmv camera; a Z9, a Qlv and a Gav are never listed.
    const int32_t both = learn(9, 0x0000AB09, RF_API_DEV_TYPE_TRUX);
    // Learned after id 9 but expected before it: the list goes by id, not by order of learning.
    const int32_t one = learn(3, 0x0000AB03, RF_API_DEV_TYPE_TRUX);
    learn(4, 0x26000004, RF_API_DEV_TYPE_QMV);
    learn(5, 0x55000005, RF_API_DEV_TYPE_Z9);
    learn(6, 0x84000006, RF_API_DEV_TYPE_QLV);
    learn(1, 0x85000001, RF_API_DEV_TYPE_GAV);
    // Learned too, yet the "jy2s" list is expected to stay empty: the alternative type does not
    // count as a Jy2.
    learn(2, 0x8A000002, RF_API_DEV_TYPE_JY2_ALT);
    // Only a stub, so it must be missing from "truxs" although its type fits.
    learn(10, 0x0000AB0A, RF_API_DEV_TYPE_TRUX, LEARNED_STATE_STUB);
    for (int32_t id : {both, one}) {
        rfdetectors_tbl_t &d = shm->detectors[shm->Devices[id].localId];
        d.rfDetectors_magnetParams_magnet = 1;
        d.rfDetectors_magnetParams_shock = 1;
        // The file reports a bypass only when both zones have one: id 9 gives true, and id 3,
        // bypassed in its second zone alone, gives false.
        d.zoneMode.mode_bypass = id == both ? 1 : 0;
        d.zoneMode.mode_bypassExpiry = RF_DETECTOR_BYPASS_NEVER_EXPIRES;
        d.zoneMode2.mode_bypass = 1;
    }
    shm->Devices[both].status._isTampered = 0;
    shm->Devices[one].status._isOpen = 1;
    shm->Devices[one].status._isTampered = 1;
    // The file shows this flag inverted: 1 here becomes "supervisory": false, and the devices left
    // at 0 read true.
    shm->Devices[one].status._supervisory = 1;
    // An RF input inside the ids 1 to 8, a siren in service, a reader, a lock.
    vtldb_setLearnMode(MOD_NAME, LEARN_MODE_RF_INPUTS); // a button input is learned only so
    learn(3, 0x2B000003, RF_API_DEV_TYPE_CVO);
    vtldb_setLearnMode(MOD_NAME, 0);
    shm->rfInputs[3].rfInputs_common_enabled = 1;
    learn(4, 0x53000004, RF_API_DEV_TYPE_JY5);
    // A disabled input is still listed, with "active" false.
    shm->rfInputs[4].rfInputs_common_enabled = 0;
    learn(2, 0x29000002, RF_API_DEV_TYPE_WYL);
    shm->Devices[SIRENS_GLOBAL_ID_OFFSET + 2].status._service = 1;
    learn(1, 0x28000001, RF_API_DEV_TYPE_LQ5);
    learn(7, 0x57000007, RF_API_DEV_TYPE_DANALOCK);
    shm->rfOutputs[7].rfOutputs_common_enabled = 1;
    // Set although the expected lock entry has no "tamper" key: the whole array is compared, so
    // the key would be noticed if it appeared.
    shm->Devices[RFOUTPUTS_GLOBAL_ID_OFFSET + 7].status._isTampered = 1;
    // Entry 0 is the control panel itself, which gives "tamper": true in its section.
    shm->Devices[0].status._isTampered = 1;
    shm->wifi.wifi_enableWifi = 1;
    shm->wifi.wifiRssi = -61;
    shm->noDBParameters._csqLevel = 17;

    ASSERT_EQ(QubpBackendReports::getInstance()->createRfAllDevicesStatusJsonFile(), VTL_NO_ERROR);
    const std::string text = paneltest::readFile(statusFile());
    ASSERT_FALSE(text.empty());
    // Line end, indentation and key order are checked on the raw text, because parsing would hide
    // them.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("\n    \"controlPanel\": {\n        \"cellularRssi\": 17,"), std::string::npos) << text;
    const nlohmann::json doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["productSchemaVersion"], "233.10.00.00.07");
    EXPECT_EQ(doc["controlPanel"],
              nlohmann::json::parse(R"({"cellularRssi": 17, "communicationMethod": )" +
                                    std::to_string(shm->panelParameters.panel_config_communicationMethod) +
                                    R"(, "runningTime": "1, 02:03:04", "tamper": true, "wifiRssi": -61})"));
    // A family without learned devices keeps its key with an empty array instead of being left
    // out.
    for (const char *name : {"fogs", "qmveps", "qmves", "zurks"}) {
        EXPECT_EQ(doc["rfDetectors"][name], nlohmann::json::array()) << name;
    }
    EXPECT_EQ(doc["rfDetectors"]["truxs"], nlohmann::json::parse(R"([
        {"id": 3, "serialNumber": "0000AB03", "deviceType": 57, "tamper": true, "supervisory": false,
         "learned": true, "lowBatt": false, "bypass": false, "openMagnet": true},
        {"id": 9, "serialNumber": "0000AB09", "deviceType": 57, "tamper": false, "supervisory": true,
         "learned": true, "lowBatt": false, "bypass": true, "openMagnet": false}])"));
    EXPECT_EQ(doc["rfDetectors"]["qmvs"].size(), 1u);
    EXPECT_EQ(doc["rfDetectors"]["qmvs"][0]["serialNumber"], "26000004");
    // Serial numbers are eight hexadecimal digits as text, types are decimal numbers: 0x2B is 43.
    EXPECT_EQ(doc["rfInputs"], nlohmann::json::parse(R"({"cvos": [
        {"id": 3, "serialNumber": "2B000003", "deviceType": 43, "tamper": false, "supervisory": true,
         "learned": true, "lowBatt": false, "active": true}], "jy2s": [], "jy5s": [
        {"id": 4, "serialNumber": "53000004", "deviceType": 83, "tamper": false, "supervisory": true,
         "learned": true, "lowBatt": false, "active": false}]})"));
    EXPECT_EQ(doc["sirens"]["wyls"][0]["service"], true);
    EXPECT_EQ(doc["tagReaders"]["lq5s"][0]["deviceType"], 40);
    EXPECT_EQ(doc["rfOutputs"], nlohmann::json::parse(R"({"danalocks": [
        {"id": 7, "serialNumber": "57000007", "deviceType": 87, "supervisory": true, "learned": true,
         "lowBatt": false, "enabled": true}]})"));

    // Wi-Fi: its signal only when it is on and known.
    struct WifiCase {
        uint8_t enabled;
        int32_t rssi;
        int expected;
    };
    // 0 stands for "no signal": an unknown value with Wi-Fi on, or a stale -61 with Wi-Fi off,
    // must not reach the file.
    for (const WifiCase c : {WifiCase{1, WIFI_RSSI_UNKNOWN, 0}, WifiCase{0, -61, 0}, WifiCase{1, -45, -45}}) {
        shm->wifi.wifi_enableWifi = c.enabled;
        shm->wifi.wifiRssi = c.rssi;
        EXPECT_EQ(createControlPanel(shm)["wifiRssi"], c.expected) << int(c.enabled) << " " << c.rssi;
    }
}

TEST_F(ReportsTest, StatusFileThatCannotBeBuiltOrWrittenGivesResult12)
{
    struct Case {
        const char *name;
        std::function<void()> prepare;
    };
    // Each case spoils one thing that the file needs and leaves the rest intact, so the failure
    // has a single cause.
    const Case cases[] = {
        {"no schema", [&] { std::filesystem::remove(board.path("/data/vtl/files/gifnoc.json")); }},
        {"no version in the schema", [&] { board.writeFile("/data/vtl/files/gifnoc.json", R"({"properties": {}})"); }},
        {"unreadable uptime", [&] { board.writeFile("/proc/uptime", "garbage\n"); }},
        // The file cannot be written: a folder stands at its path.
        {"not writable", [&] { std::filesystem::create_directories(statusFile()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Comes before prepare(), since it puts back the schema and uptime that the previous case
        // removed or spoiled.
        fixtures();
        std::filesystem::remove(statusFile());
        c.prepare();
        vtllog::Capture log;
        EXPECT_EQ(QubpBackendReports::getInstance()->createRfAllDevicesStatusJsonFile(), VTL_JSON_FILE_ERROR);
        EXPECT_TRUE(log.contains("Error generating json file"));
        // Asks for a regular file rather than for existence, because in the last case a folder
        // stands at this path.
        EXPECT_FALSE(std::filesystem::is_regular_file(statusFile()));
        std::filesystem::remove_all(statusFile());
    }
}

TEST_F(ReportsTest, StatusRequestAnswersOnItsTopicButNotOnTopicEnd)
{
    fixtures();
    startManager();
    // Drops what the manager published while starting, so the empty drain after the request speaks
    // for the request alone.
    drain();
    // Topic 46 ("Topic/End"): the file is written, nothing is sent.
    command(TOPIC_DEVICE_MANAGER, PERIPHD_RF_DEVICES_STATUS_REQUEST, join({le32(TOPIC_END), {1, 0, 0, 0}, le32(0)}));
    // The manager handles the command on its own time, so the test waits for the file before it
    // looks for an answer.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(statusFile()); }));
    EXPECT_TRUE(drain().empty());

    // The Hax edition answers 1 and writes nothing.
    std::filesystem::remove(statusFile());
    // Switched while the manager runs: the edition is looked up when the request is handled, not
    // once at the start.
    kitcore_testSetProductCodename(1);
    command(TOPIC_DEVICE_MANAGER, PERIPHD_RF_DEVICES_STATUS_REQUEST,
            join({le32(TOPIC_FILEXFERD_TOPIC), {1, 0, 0, 0}, le32(0)}));
    std::vector<uint8_t> answer;
    ASSERT_TRUE(published("Process/FILEXFERD_TOPIC", 1, &answer));
    // The answer repeats the first eight bytes of the request, its topic and the 1, and carries
    // the result in the last four.
    EXPECT_EQ(answer, join({le32(TOPIC_FILEXFERD_TOPIC), {1, 0, 0, 0}, le32(1)}));
    EXPECT_FALSE(std::filesystem::exists(statusFile()));
}
