// Cellular, SIM, network and Wi-Fi status on a test board's shared area and
// database: the modem setters, the signal report in the system log, the radio
// technology and its notice to the battery bank over a real broker, the
// last-provider file, the cellular settings of panel_config and the Wi-Fi link
// state.
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "device_store_fixture.h"
#include "shmem_cellular.h"
#include "supplyd_vtl.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <climits>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A path as the programs on the board see it. The tests pass it through board.path() to reach the
// actual file below the test board's own directory.
constexpr const char *kLastProvider = "/data/vtl/tmp/last_mcc_mnc.txt";

// Joins the two places a setter can write to: the shared area, reached through shm and block(),
// and the single row of panel_config, read with column(). Tests compare the two to see which was
// written and in what order.
class Cellular : public storetest::SingleRowTableTest {
  protected:
    Cellular() : SingleRowTableTest("panel_config") {}

    // A reference into the live shared area, not a copy: tests preset fields through it before a
    // call and read the results through it afterwards.
    noDBParameters_s &block() { return shm->noDBParameters; }
    // Takes the whole array by its size and does not look for a terminator, because a full ICCID
    // fills the field. Unused bytes therefore show up as null characters in the result; imei()
    // works the same way.
    std::string iccid() { return std::string(block()._iccid, sizeof block()._iccid); }
    std::string imei() { return std::string(block()._imei, sizeof block()._imei); }

    // Every later UPDATE of panel_config is refused by the database.
    void refuseUpdates()
    {
        // ABORT undoes the refused statement and makes it return an error, while reads go on
        // working. The trigger stays in place, so a test calls this only after the updates that
        // are meant to succeed.
        exec("CREATE TRIGGER refuse_updates BEFORE UPDATE ON panel_config BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }

    // The system-log records written so far.
    static std::vector<vtllog::CapturedLine> systemEvents(const vtllog::Capture &capture)
    {
        // Ordinary log lines are left out, so a test can count reports without being disturbed by
        // the messages a setter writes on the way.
        std::vector<vtllog::CapturedLine> events;
        for (const vtllog::CapturedLine &line : capture.lines()) {
            if (line.kind == VTLLOG_KIND_SYSTEM_EVENT) {
                events.push_back(line);
            }
        }
        return events;
    }

    bool fileExists(const char *systemPath)
    {
        // True for a directory as well as a file, and false for whatever reason stat fails.
        struct stat st;
        return stat(board.path(systemPath).c_str(), &st) == 0;
    }
};

// ---- Modem and SIM ---------------------------------------------------------------------

TEST_F(Cellular, ModemAndSimSettersStoreTheirFields)
{
    // Pairs a setter call with a check of the field it should fill. The check gets the block as an
    // argument, so one loop can run all the cases.
    struct Case {
        const char *what;
        std::function<uint32_t()> set;
        std::function<bool(const noDBParameters_s &)> stored;
    } const cases[] = {
        {"registration", [] { return vtldb_updateCellularNetworkRegistrationFlag(1); },
         [](const noDBParameters_s &b) { return b._isCellularRegistered == 1; }},
        {"module version", [] { return vtldb_updateModuleSoftwareVersion(0x12345678u); },
         [](const noDBParameters_s &b) { return b._moduleSoftwareVersion == 0x12345678u; }},
        {"SIM card", [] { return vtldb_updateSimCardAvailable(1); },
         [](const noDBParameters_s &b) { return b._isSimCardAvailable == 1; }},
        {"voice mode", [] { return vtldb_updateVoiceOperationModeInShmem(3); },
         [](const noDBParameters_s &b) { return b._voiceOperationMode == 3u; }},
        {"SIM codes", [] { return vtldb_updateSimProviderCodesInShmem("214", "07"); },
         [](const noDBParameters_s &b) { return std::string(b._simMcc) == "214" && std::string(b._simMnc) == "07"; }},
        {"SIM codes cut to 4", [] { return vtldb_updateSimProviderCodesInShmem("123456", "98765"); },
         [](const noDBParameters_s &b) {
             // Codes longer than four characters are cut, here from six and five. Reading the
             // fields as C strings also requires that a terminator follows the fourth character.
             return std::string(b._simMcc) == "1234" && std::string(b._simMnc) == "9876";
         }},
    };
    for (const Case &c : cases) {
        // Clearing the block first means a value left by the case before cannot satisfy the check;
        // the two cases with SIM codes write the same fields.
        std::memset(&block(), 0, sizeof(noDBParameters_s));
        EXPECT_EQ(c.set(), 0u) << c.what;
        EXPECT_TRUE(c.stored(block())) << c.what;
    }
    // Either code being null is enough for result 2.
    EXPECT_EQ(vtldb_updateSimProviderCodesInShmem(nullptr, "07"), 2u);
    EXPECT_EQ(vtldb_updateSimProviderCodesInShmem("214", nullptr), 2u);
}

TEST_F(Cellular, IccidIsRightAlignedDigitsAndImeiFifteenCharacters)
{
    vtllog::Capture capture;
    // Digits are taken up to the first other character. Here that gives 8 digits, and 12 zeros in
    // front fill the field to 20.
    EXPECT_EQ(vtldb_updateICCID("12345678A"), 0u);
    EXPECT_EQ(iccid(), "00000000000012345678");
    // Of these 25 digits the first 20 are kept and the last five dropped.
    EXPECT_EQ(vtldb_updateICCID("8934071234567890123456789"), 0u); // only 20 digits fit
    EXPECT_EQ(iccid(), "89340712345678901234");

    // With no digit at the start there is nothing to store: the result is 4 and the ICCID from
    // before stays. A null pointer gets its own result, 2.
    EXPECT_EQ(vtldb_updateICCID("A8934"), 4u);
    EXPECT_EQ(vtldb_updateICCID(""), 4u);
    EXPECT_EQ(iccid(), "89340712345678901234");
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_DETAIL, "Invalid ICCID: A8934"));
    EXPECT_EQ(vtldb_updateICCID(nullptr), 2u);

    // Nineteen characters are given and the first 15 stored, which fills the field and leaves no
    // room for a terminator.
    EXPECT_EQ(vtldb_updateIMEI("3569380356438091234"), 0u);
    EXPECT_EQ(imei(), "356938035643809");
    EXPECT_EQ(vtldb_updateIMEI("35693"), 0u); // a short text is never read past its end
    // The ten bytes after the short text must be null, so nothing of the longer number stored
    // before is left behind it.
    EXPECT_EQ(imei(), std::string("35693") + std::string(10, '\0'));
    EXPECT_EQ(vtldb_updateIMEI(nullptr), 2u);
}

// ---- Signal report ---------------------------------------------------------------------

TEST_F(Cellular, CsqLevelFromRssi)
{
    // Values from 1 to 31 are stored as they are, and 101 to 191 are mapped onto the same range;
    // the expected levels fit one step for every three, as (150 - 101) / 3 + 1 = 17. The
    // neighbours 32, 99, 100 and 192 and a negative value give 0, which pins down both edges of
    // each range.
    struct Case {
        int32_t rssi;
        uint8_t level;
    } const cases[] = {{150, 17}, {99, 0}, {31, 31}, {1, 1}, {32, 0}, {100, 0}, {101, 1}, {191, 31}, {192, 0}, {-5, 0}};
    for (const Case &c : cases) {
        // 77 is not an expected level, so a case that expects 0 passes only if the setter really
        // wrote it.
        block()._csqLevel = 77;
        EXPECT_EQ(vtldb_updateCSQLevel(c.rssi, 1, 2, -90), 0u) << c.rssi;
        EXPECT_EQ(block()._csqLevel, c.level) << c.rssi;
    }

    // rssi 0 keeps the level and writes no record, but stores the rest.
    block()._csqLevel = 12;
    // Created after the loop, so the reports of the earlier calls are not in it and an empty list
    // speaks for the rssi 0 call alone.
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_updateCSQLevel(0, 5, 3, -110), 0u);
    EXPECT_EQ(block()._csqLevel, 12);
    EXPECT_EQ(block()._signalQualityValue, 5);
    EXPECT_EQ(block()._signalQualityMethod, 3);
    EXPECT_EQ(block()._rsrp, -110);
    EXPECT_TRUE(systemEvents(capture).empty());
}

TEST_F(Cellular, SignalReportNamesTechnologyMethodAndValue)
{
    // The class decides the name of the measurement method and the scale on which the value is
    // read: RSRQ for 3, signal-to-noise ratio for 2, BER for 1 and none for 0. The detailed
    // technology supplies the name in the first bracket, where 18 and 0 give different texts.
    struct Case {
        uint8_t radioClass;
        uint32_t detailed;
        uint8_t value;
        const char *text;
    } const cases[] = {
        {3, 4, 2,
         "RadioTech:=[LTE (4G)], RSSI=[150], Signal Quality Measurement Method=[RSRQ], Signal Quality=[-8...-7 dBm], "
         "Signal Quality Value=[2] Reference Signal Received Power=[-95]"},
        {2, 7, 7,
         "RadioTech:=[HSPA (3G)], RSSI=[150], Signal Quality Measurement Method=[Signal-to noise ratio], Signal "
         "Quality=[-24...-23 dBm], Signal Quality Value=[7] Reference Signal Received Power=[-95]"},
        {1, 17, 0,
         "RadioTech:=[GPRS (2G)], RSSI=[150], Signal Quality Measurement Method=[BER], Signal Quality=[less than "
         "0.2%], Signal Quality Value=[0] Reference Signal Received Power=[-95]"},
        {1, 16, 8,
         "RadioTech:=[EDGE (2G)], RSSI=[150], Signal Quality Measurement Method=[BER], Signal Quality=[not known or "
         "not detectable], Signal Quality Value=[8] Reference Signal Received Power=[-95]"},
        {0, 18, 3,
         "RadioTech:=[<No technology selected>], RSSI=[150], Signal Quality Measurement Method=[None], Signal "
         "Quality=[Unknown], Signal Quality Value=[3] Reference Signal Received Power=[-95]"},
        {0, 0, 3,
         "RadioTech:=[<Unknown>], RSSI=[150], Signal Quality Measurement Method=[None], Signal Quality=[Unknown], "
         "Signal Quality Value=[3] Reference Signal Received Power=[-95]"},
    };
    for (const Case &c : cases) {
        // The report takes both technology fields from the shared area, not from the call's
        // arguments, so they have to be set before it.
        block()._radioTech = c.radioClass;
        block()._radioTechDetailed = c.detailed;
        vtllog::Capture capture;
        // The method argument is 9 in every case, yet the expected method names differ, so the
        // name must come from the class and not from this argument.
        ASSERT_EQ(vtldb_updateCSQLevel(150, c.value, 9, -95), 0u);
        const std::vector<vtllog::CapturedLine> events = systemEvents(capture);
        // Stops the test when there is no record, because the first one is read right after.
        ASSERT_EQ(events.size(), 1u) << c.text;
        // For a system event the captured level carries the report's category, not a severity.
        EXPECT_EQ(events[0].level, CELLULAR_SIGNAL_REPORT_CATEGORY);
        // The record as the logging library wrote it: its own prefix, then the report.
        const std::string &text = events[0].text;
        // Only the end of the text is compared, which leaves the library free in what it puts in
        // front. The size is checked first because the subtraction would wrap around for a shorter
        // text.
        const std::string expected = std::string("EVENT_CS [36] ") + c.text;
        EXPECT_TRUE(text.size() >= expected.size() &&
                    text.compare(text.size() - expected.size(), expected.size(), expected) == 0)
            << text;
    }
}

// ---- Radio technology ------------------------------------------------------------------

TEST_F(Cellular, RadioTechnologyClassAndDetailedTechnology)
{
    // Without registration the technology is ignored: class not attached, detail 18. With it, 1
    // and 4 count as 4G, 3, 5 and 12 as 3G, and 2, 13 and 17 as 2G. 0, 18 and 19 belong to no
    // class, but their number is still stored as the detail.
    struct Case {
        uint32_t technology;
        uint8_t registered;
        uint8_t radioClass;
        uint32_t detailed;
    } const cases[] = {
        {4, 0, NOT_ATTACHED, 18}, {4, 1, G4_ATTACHED, 4},    {1, 1, G4_ATTACHED, 1},   {2, 1, G2_ATTACHED, 2},
        {3, 1, G3_ATTACHED, 3},   {5, 1, G3_ATTACHED, 5},    {12, 1, G3_ATTACHED, 12}, {13, 1, G2_ATTACHED, 13},
        {17, 1, G2_ATTACHED, 17}, {18, 1, NOT_ATTACHED, 18}, {0, 1, NOT_ATTACHED, 0},  {19, 1, NOT_ATTACHED, 19},
    };
    for (const Case &c : cases) {
        block()._radioTech = 2;
        // No case expects 7, so each detailed technology that is checked must have been written by
        // the call.
        block()._radioTechDetailed = 7;
        EXPECT_EQ(vtldb_updateRadioTechnologyInShmem(c.technology, c.registered), 0u) << c.technology;
        EXPECT_EQ(block()._radioTech, c.radioClass) << c.technology << "/" << int(c.registered);
        EXPECT_EQ(block()._radioTechDetailed, c.detailed) << c.technology << "/" << int(c.registered);
    }

    // The value saved for a voice call appears in the log line beside the two new ones, so it is
    // given a recognisable number first.
    block()._radioTechForVci = 2;
    vtllog::Capture capture;
    vtldb_updateRadioTechnologyInShmem(4, 0);
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_NOTABLE, "radioTechDetailed (18) radioTech (0) VCI (2)"));
}

TEST_F(Cellular, RadioTechnologyForAVoiceCallIsSaved)
{
    // G4_ATTACHED has the value 3, the number expected in the saved field and in the message.
    block()._radioTech = G4_ATTACHED;
    vtllog::Capture capture;
    vtldb_saveRadioTechForVCI();
    EXPECT_EQ(block()._radioTechForVci, 3u);
    // The flag marks the copy as taken; the saved number alone could not tell that.
    EXPECT_EQ(block()._radioTechForVciSaved, 1);
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_DETAIL, "Current radio technology 3 (G4_ATTACHED) saved."));
}

TEST_F(Cellular, ClassChangeTellsAStartedBatteryBankOnly)
{
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    const char *topic = topicNameTable[TOPIC_POWER_MANAGER_MIREL_TOPIC];
    // The spy subscribes before the setter is called, as the broker would not deliver a notice
    // published earlier.
    spy.subscribe(topic);
    // cellnetd's process connection.
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "LTE", nullptr), 0);
    // A failed ASSERT returns from the test at once, so the connection is closed by a destructor.
    // Locals are destroyed in reverse order, which means the disconnect happens while the broker
    // is still running.
    struct Disconnect {
        ~Disconnect() { mqttc_disconnect(); }
    } disconnect;

    controlPanelMirelParams_s &mirel = shm->controlPanelMirelParams;
    // Both flags are needed for a notice; further down each is cleared in turn to show that one
    // alone is not enough.
    mirel.panelinstalledasmirel = 1;
    mirel.MirelStarted = 1;
    // The starting class decides what counts as a change: from 4G, technology 3 moves the class
    // from 3 to 2.
    block()._radioTech = G4_ATTACHED;
    vtllog::Capture capture;
    ASSERT_EQ(vtldb_updateRadioTechnologyInShmem(3, 1), 0u); // 4G -> 3G
    // The record arrives asynchronously, so the test waits for it and stops if it never comes;
    // reading the first record would otherwise throw.
    ASSERT_TRUE(spy.waitForCount(1));
    const paneltest::SpyRecord r = spy.records().at(0);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.sender, "Messeng"); // "Messenger" in the record's 7-character sender field
    EXPECT_EQ(r.command, MIREL_MQTT_COMMAND_NEW_EVENT);
    EXPECT_EQ(r.topicId, static_cast<uint32_t>(TOPIC_POWER_MANAGER_MIREL_TOPIC));
    // The payload is compared byte by byte, so its length and byte order are fixed too: eight
    // bytes, with 3 in the lowest byte of the second group of four.
    EXPECT_EQ(r.data, (std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0}));
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_NOTABLE,
                                    "New radio tech detected (3 -> 2). Updating Mirel battery level"));

    // The same class again, or a bank not installed or not started: nothing.
    ASSERT_EQ(vtldb_updateRadioTechnologyInShmem(7, 1), 0u);
    // The next two calls do change the class, first to 2G and then to 4G, each with one of the
    // flags cleared.
    mirel.MirelStarted = 0;
    ASSERT_EQ(vtldb_updateRadioTechnologyInShmem(2, 1), 0u);
    mirel.MirelStarted = 1;
    mirel.panelinstalledasmirel = 0;
    ASSERT_EQ(vtldb_updateRadioTechnologyInShmem(4, 1), 0u);
    // The class is stored whether or not the battery bank is told.
    EXPECT_EQ(block()._radioTech, G4_ATTACHED);
    // A record sent after them arrives after anything they had sent.
    ASSERT_EQ(vtlmqttc_messagePublish(topic, 0, "TEST", 0, TOPIC_POWER_MANAGER_MIREL_TOPIC, nullptr), 0u);
    ASSERT_TRUE(spy.waitForCount(2));
    EXPECT_EQ(spy.records().at(1).sender, "TEST");
    EXPECT_EQ(capture.count("New radio tech detected"), 1u);
}

// ---- Last-provider file ------------------------------------------------------------------

TEST_F(Cellular, ProviderCodesAreStoredAndKeptInTheLastProviderFile)
{
    // The SIM number has to be stored first because it becomes the third line of the file. It has
    // 22 digits here, of which the file shows the 20 that were kept.
    ASSERT_EQ(vtldb_updateICCID("8934071234567890123456"), 0u);
    ASSERT_EQ(vtldb_updateProviderCodesInShmem("214", "07"), 0u);
    EXPECT_STREQ(block()._providerMcc, "214");
    EXPECT_STREQ(block()._providerMnc, "07");
    // The format is one item on each line, in the order MCC, MNC, SIM, each closed by a line feed.
    // Reading depends on that order.
    EXPECT_EQ(paneltest::readFile(board.path(kLastProvider)), "214\n07\n89340712345678901234\n");

    char mcc[VTLDB_LAST_PROVIDER_CODE_SIZE] = "x";
    char mnc[VTLDB_LAST_PROVIDER_CODE_SIZE] = "x";
    EXPECT_EQ(vtldb_getLastProviderMccMnc(mcc, mnc), 0u);
    EXPECT_STREQ(mcc, "214");
    EXPECT_STREQ(mnc, "07");
    // Reading a valid file must not remove it; only an invalid one or one for another SIM is
    // deleted.
    EXPECT_TRUE(fileExists(kLastProvider));

    // A null or empty code changes nothing.
    for (const auto &codes : std::vector<std::pair<const char *, const char *>>{
             {nullptr, "01"}, {"310", nullptr}, {"", "01"}, {"310", ""}}) {
        // One unusable code is enough to ignore both, and the result is still 0, so a caller
        // cannot tell from it whether anything was stored.
        EXPECT_EQ(vtldb_updateProviderCodesInShmem(codes.first, codes.second), 0u);
    }
    EXPECT_STREQ(block()._providerMcc, "214");
    EXPECT_EQ(paneltest::readFile(board.path(kLastProvider)), "214\n07\n89340712345678901234\n");

    // A new provider replaces the whole file; nothing is left beside it.
    ASSERT_EQ(vtldb_updateProviderCodesInShmem("310", "590"), 0u);
    // The second code is now three characters long instead of two, and the SIM line is written
    // again with it.
    EXPECT_EQ(paneltest::readFile(board.path(kLastProvider)), "310\n590\n89340712345678901234\n");
    EXPECT_FALSE(fileExists("/data/vtl/tmp/last_mcc_mnc.txt.tmp"));

    // A file that cannot be written is skipped; the codes are stored all the same.
    ASSERT_EQ(vtldb_deleteLastProviderMccMnc(), 0u);
    // A directory with the name of the temporary file makes opening that file for writing fail,
    // whatever the user's rights.
    ASSERT_EQ(mkdir(board.path("/data/vtl/tmp/last_mcc_mnc.txt.tmp").c_str(), 0755), 0);
    EXPECT_EQ(vtldb_updateProviderCodesInShmem("222", "01"), 0u);
    EXPECT_STREQ(block()._providerMcc, "222");
    EXPECT_FALSE(fileExists(kLastProvider));
}

TEST_F(Cellular, LastProviderFileIsCheckedAndDeletedWhenInvalidOrForAnotherSim)
{
    ASSERT_EQ(vtldb_updateICCID("89340712345678901234"), 0u);
    const std::string sim = "89340712345678901234";
    // Lines missing at the end are accepted, but a line that is present has to be valid:
    // "214\n07\n" passes, while a further empty line is an invalid SIM number. Codes may have up
    // to three characters and the SIM number up to 20. The 19-digit case is the start of the
    // stored number and still counts as another SIM, so the comparison has to cover the full
    // length.
    struct Case {
        const char *what;
        std::string content;
        uint32_t result;
        // Each valid code is handed out even when the result is 1, as with another SIM, and a code
        // that is missing or too long leaves its buffer alone. Callers must look at the result,
        // and should preset both buffers since 0 does not promise that both were filled.
        const char *mcc; // expected, "x" when untouched
        const char *mnc;
        // Part of the expected message, or null for the cases that keep the file.
        const char *log;
    } const cases[] = {
        {"valid", "310\n590\n" + sim + "\n", 0, "310", "590", nullptr},
        {"no final line feed", "214\n07\n" + sim, 0, "214", "07", nullptr},
        {"SIM line missing", "214\n07\n", 0, "214", "07", nullptr},
        {"only the MCC", "214\n", 0, "214", "x", nullptr},
        {"empty file", "", 0, "x", "x", nullptr},
        {"another SIM", "214\n07\n89340712345678909999\n", 1, "214", "07",
         "SIM card change detected (89340712345678909999 <> 89340712345678901234). The "
         "/data/vtl/tmp/last_mcc_mnc.txt file will be deleted."},
        {"shorter SIM", "214\n07\n8934071234567890123\n", 1, "214", "07", "SIM card change detected"},
        {"MCC too long", "21407\n07\n" + sim + "\n", 1, "x", "07",
         "Invalid MCC=\"21407\" in /data/vtl/tmp/last_mcc_mnc.txt. The file will be deleted."},
        {"MNC too long", "214\n0700\n" + sim + "\n", 1, "214", "x",
         "Invalid MNC=\"0700\" in /data/vtl/tmp/last_mcc_mnc.txt. The file will be deleted."},
        {"SIM too long", "214\n07\n" + sim + "5\n", 1, "214", "07",
         "Invalid SIM_ICC=\"893407123456789012345\" in /data/vtl/tmp/last_mcc_mnc.txt. The file will be deleted."},
        {"empty SIM line", "214\n07\n\n", 1, "214", "07", "Invalid SIM_ICC=\"\""},
    };
    for (const Case &c : cases) {
        // Written anew for each case, because the invalid ones delete it.
        board.writeFile(kLastProvider, c.content);
        char mcc[VTLDB_LAST_PROVIDER_CODE_SIZE] = "x";
        char mnc[VTLDB_LAST_PROVIDER_CODE_SIZE] = "x";
        vtllog::Capture capture;
        EXPECT_EQ(vtldb_getLastProviderMccMnc(mcc, mnc), c.result) << c.what;
        EXPECT_STREQ(mcc, c.mcc) << c.what;
        EXPECT_STREQ(mnc, c.mnc) << c.what;
        // The file survives exactly when the result is 0.
        EXPECT_EQ(fileExists(kLastProvider), c.result == 0) << c.what;
        if (c.log != nullptr) {
            EXPECT_TRUE(capture.contains(c.log)) << c.what;
            EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_NOTABLE,
                                            "File /data/vtl/tmp/last_mcc_mnc.txt was successfully deleted"))
                << c.what;
        }
    }

    // No file at all.
    vtllog::Capture capture;
    char mcc[VTLDB_LAST_PROVIDER_CODE_SIZE] = "x";
    char mnc[VTLDB_LAST_PROVIDER_CODE_SIZE] = "x";
    // The last case of the table deleted the file, so nothing has to be removed here. The result
    // 70 tells a missing file from an invalid one, and the buffers stay untouched.
    EXPECT_EQ(vtldb_getLastProviderMccMnc(mcc, mnc), 70u);
    EXPECT_STREQ(mcc, "x");
    EXPECT_TRUE(
        storetest::loggedAt(capture, VTLLOG_LEVEL_DETAIL, "The file /data/vtl/tmp/last_mcc_mnc.txt does not exist"));
    // Deleting a file that is not there counts as a failure, with the system's reason in the log.
    EXPECT_EQ(vtldb_deleteLastProviderMccMnc(), 1u);
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_ERROR,
                                    "Deleting file /data/vtl/tmp/last_mcc_mnc.txt failed (No such file or directory)"));
    // The file is still missing, so a result of 2 and not 70 shows that the pointers are checked
    // before the file.
    EXPECT_EQ(vtldb_getLastProviderMccMnc(nullptr, mnc), 2u);
    EXPECT_EQ(vtldb_getLastProviderMccMnc(mcc, nullptr), 2u);
}

// ---- Cellular settings -----------------------------------------------------------------------

TEST_F(Cellular, SimCenterGoesToTheAreaFirstThenTheRow)
{
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_updateSimCenter("+3460000000000000000123"), 0u);
    EXPECT_STREQ(shm->cellular.cellular_simCenterPhoneNumber, "+346000000000000000");
    // The row holds the same shortened number as the area, so the two do not differ after an
    // overlong input.
    EXPECT_EQ(column("cellular_simCenterPhoneNumber"), "+346000000000000000");
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_DETAIL,
                                    "UPDATE panel_config SET cellular_simCenterPhoneNumber = ?1"));

    refuseUpdates();
    // The refused update shows the order: the area already has the new number while the row keeps
    // the old one. After such a failure the two differ until a later update succeeds.
    EXPECT_NE(vtldb_updateSimCenter("+34611"), 0u); // the refusal is reported
    EXPECT_STREQ(shm->cellular.cellular_simCenterPhoneNumber, "+34611");
    EXPECT_EQ(column("cellular_simCenterPhoneNumber"), "+346000000000000000");
    EXPECT_EQ(vtldb_updateSimCenter(nullptr), 45u);
}

TEST_F(Cellular, SimPhoneNumberGoesToTheRowFirstThenTheArea)
{
    EXPECT_EQ(vtldb_programSimPhoneNumber("+34611222333"), 0u);
    EXPECT_STREQ(shm->cellular.cellular_simPhoneNumber, "+34611222333");
    EXPECT_EQ(column("cellular_simPhoneNumber"), "+34611222333");
    // The 23 characters are cut to 19, which leaves room for the terminator.
    EXPECT_EQ(vtldb_programSimPhoneNumber("12345678901234567890123"), 0u);
    EXPECT_STREQ(shm->cellular.cellular_simPhoneNumber, "1234567890123456789");

    refuseUpdates();
    vtllog::Capture capture;
    // Here the row is written first, so a refusal ends the call before the area is touched and
    // both keep the number from before.
    EXPECT_NE(vtldb_programSimPhoneNumber("+34699"), 0u);
    EXPECT_STREQ(shm->cellular.cellular_simPhoneNumber, "1234567890123456789");
    EXPECT_TRUE(
        storetest::loggedAt(capture, VTLLOG_LEVEL_DETAIL,
                            "*****SQL error. SQL query is UPDATE panel_config SET cellular_simPhoneNumber = ?1******"));
    EXPECT_EQ(vtldb_programSimPhoneNumber(nullptr), 45u);
}

TEST_F(Cellular, ConnectToLastOperatorIsStoredOnlyWhenTheRowIs)
{
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_updateConnectToLastConnectedCellularOperator(1), 0u);
    EXPECT_EQ(shm->cellular.cellular_connectToLastConnectedCellularOperator, 1);
    EXPECT_EQ(column("cellular_connectToLastConnectedCellularOperator"), "1");
    EXPECT_EQ(vtldb_isConnectToLastConnectedCellularOperator(), 1);
    EXPECT_TRUE(storetest::loggedAt(capture, VTLLOG_LEVEL_DETAIL,
                                    "Updated connectToLastConnectedCellularOperator in shmem and db (1)"));

    refuseUpdates();
    // The result is 16 when the row cannot be written. The area is left at 1, so readers of the
    // setting never see a value that the database did not take.
    EXPECT_EQ(vtldb_updateConnectToLastConnectedCellularOperator(0), 16u);
    EXPECT_EQ(shm->cellular.cellular_connectToLastConnectedCellularOperator, 1);
    EXPECT_EQ(vtldb_isConnectToLastConnectedCellularOperator(), 1);
    EXPECT_EQ(column("cellular_connectToLastConnectedCellularOperator"), "1");
    EXPECT_TRUE(storetest::loggedAt(
        capture, VTLLOG_LEVEL_FATAL,
        "SQL error. SQL query is 'UPDATE panel_config SET cellular_connectToLastConnectedCellularOperator = ?1'"));
}

// ---- Wi-Fi link state ---------------------------------------------------------------------------

TEST_F(Cellular, WifiRssiIsKeptBetweenUnknownAndZero)
{
    // Values above 0 are stored as 0 and values below -9999 as -9999. The cases stand on and just
    // beside both limits, and the smallest 32-bit number checks that the lower limit holds at the
    // end of the type's range.
    struct Case {
        int32_t value;
        int32_t stored;
    } const cases[] = {{5, 0},         {0, 0},         {-1, -1},        {-60, -60},
                       {-9998, -9998}, {-9999, -9999}, {-10000, -9999}, {INT32_MIN, -9999}};
    for (const Case &c : cases) {
        EXPECT_EQ(vtldb_wifi_update_rssi(c.value), 0u) << c.value;
        EXPECT_EQ(shm->wifi.wifiRssi, c.stored) << c.value;
    }
}

TEST_F(Cellular, WifiDisconnectionClearsTheLinkState)
{
    // Address and signal are set before the connection is reported, so the checks also show that a
    // value of 1 leaves them as they are; only a disconnection clears them.
    EXPECT_EQ(vtldb_wifi_update_has_ip(1), 0u);
    EXPECT_EQ(vtldb_wifi_update_rssi(-55), 0u);
    EXPECT_EQ(vtldb_wifi_update_connected(1), 0u);
    EXPECT_EQ(shm->wifi.wifiConnected, 1u);
    EXPECT_EQ(shm->wifi.wifiHasIp, 1u);
    EXPECT_EQ(shm->wifi.wifiRssi, -55);

    EXPECT_EQ(vtldb_wifi_update_connected(0), 0u);
    EXPECT_EQ(shm->wifi.wifiConnected, 0u);
    EXPECT_EQ(shm->wifi.wifiHasIp, 0u);
    // The signal goes back to the unknown value and not to 0, because 0 is also what a reading at
    // the upper limit is stored as.
    EXPECT_EQ(shm->wifi.wifiRssi, WIFI_RSSI_UNKNOWN);
}

} // namespace
