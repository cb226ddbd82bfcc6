// The RF detectors table module: loading, insert, stub activation, count,
// predicates, print and write-back, and the setters of detector settings, on
// a test board's database and shared area (and a real broker for the
// replacement of a detector).
#include "DrivenClock.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "db_RfDetectors.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "periphd_vtl.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"
#include "vtlutils_time.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// These are the decimal values of the device type column. Log lines may show them in hexadecimal:
// kQmv, 38, appears as 0x26 in the replacement message.
constexpr uint32_t kQmv = 38, kTrux = 57, kQmvep = 59, kQmve = 60, kZurk = 67, kFog = 70, kZ9 = 85;

// Adds to the shared device tests what is special to detectors: their own record next to the
// device row, and ways to load a row or make its updates fail.
class RfDetectors : public storetest::DeviceFamilyTest {
  protected:
    RfDetectors()
        : DeviceFamilyTest({"rf_detectors", "rfDetectors", RFDETECTORS_GLOBAL_ID_OFFSET, vtldb_getRfDetectors})
    {
    }

    // Takes the local id, 0 to 128. Functions that take a global id count one higher, so detector
    // 4 is passed to them as 5 and detector 128 as 129.
    rfdetectors_tbl_t &detector(int localId) { return shm->detectors[localId]; }

    // A row with the table's defaults, loaded into the shared area.
    void learn(int localId, uint32_t type, const std::string &serial = "0000ABCD", int learned = 1)
    {
        // Row and area agree after this, which the setter tests need as their starting point. A
        // failed ASSERT leaves this helper but not the test that called it.
        insertRow(localId, serial, type, learned);
        ASSERT_EQ(vtldb_getRfDetectors(shm, localId), 0u);
    }
    // Every UPDATE of the table fails (of one column only, when named).
    void refuseUpdates(const std::string &column = "")
    {
        // RAISE(ABORT) undoes the statement and makes it fail, while inserts and reads go on
        // working. With a column the trigger fires for each UPDATE that names it in SET, even if
        // the value stays the same. The trigger has a fixed name, so it must be dropped before a
        // second call in the same test.
        exec("CREATE TRIGGER refuse BEFORE UPDATE " + (column.empty() ? "" : "OF " + column + " ") +
             "ON rf_detectors BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
};

// The form in which a bypass expiry is stored: the day padded with a space, as in "Feb  3", and a
// newline at the end.
std::string asctimeText(int64_t t)
{
    return db_table::formatDate(t, "%a %b %e %H:%M:%S %Y\n");
}

TEST_F(RfDetectors, LoadTakesEveryColumnIntoDeviceRowRecordAndStatusBlock)
{
    // The values go in by position, so they must follow the order of the table's columns, and a
    // new column needs a value here. Many numbers are used once, such as 11 to 18, so that two
    // swapped columns would show.
    exec("INSERT INTO rf_detectors VALUES (5, '00abcdef', 60, 4, 3, 1, 7, 'Mon Jan  1 12:30:00 2024', 1, 1, 0, 1, 0, "
         "1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 87, -10, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, -2147483647, 1, 'Front door', -70, "
         "'03-04-2024 05:06:07', '11-12-23 13:14:15', 9, 10, 200, 1, 'clip_0001.mp4', 6, 1, 2, 1, 11, 12, 13, 14, 1, "
         "15, 16, 17, 18, 1, 1, 0, 4, 1, 1, '-1', 1, 0, 1, 0, 1, 0, 6, 19, 1, 1, 1, 20, 21, 22, 240, 1440, 1, 23, 24, "
         "X'00112233445566778899AABBCCDDEEFF', 1, 1, 25, 300, 600, 'QR-17', 3600, 1, 1, 1, 15)");
    // Fields no column fills are cleared by the load.
    std::strcpy(device(5).constData.CD_manufacturer, "XXXX");
    detector(5).rfDetectors_qmve_sliderDetection = 9;
    detector(5).rfdetectors_fog_lastDoneIgnitionTime = 1234;

    ASSERT_EQ(vtldb_getRfDetectors(shm, 5), 0u);
    const Devices_s &d = device(5);
    const deviceStatus_s &st = d.status;
    const rfdetectors_tbl_t &r = detector(5);
    EXPECT_EQ(d.localId, 5);
    // The serial number is stored as hexadecimal text, and lower-case digits are read as well.
    EXPECT_EQ(d.serialNumber, 0xABCDEFu);
    EXPECT_EQ(d.deviceType, kQmve);
    EXPECT_EQ(r.rfDetectors_protocol, 4);
    EXPECT_EQ(r.zoneMode.mode_hours24DirectEntryexitWalkThrough, 3);
    EXPECT_EQ(r.zoneMode.mode_chime, 1);
    EXPECT_EQ(r.zoneMode.mode_bypass, 1); // 7 is a set flag
    // The same conversion gives the expected value, so this checks that the text reaches the right
    // field and not how it is parsed.
    EXPECT_EQ(r.zoneMode.mode_bypassExpiry, bypass_string_to_time("Mon Jan  1 12:30:00 2024"));
    EXPECT_EQ(r.zoneMode.mode_inactivity, 1);
    EXPECT_EQ(r.zoneMode.scenario_full, 1);
    EXPECT_EQ(r.zoneMode.scenario_scenario1, 0);
    EXPECT_EQ(r.zoneMode.scenario_scenario2, 1);
    EXPECT_EQ(r.zoneMode.scenario_annex, 0);
    EXPECT_EQ(r.zoneMode.scenario_perimetral, 1);
    EXPECT_EQ(r.zoneMode.mode_type, 3);
    EXPECT_EQ(st._isTampered, 1);
    EXPECT_EQ(st._tamperBack, 1);
    EXPECT_EQ(st._batteryTamper, 1);
    EXPECT_EQ(st._alarm, 1);
    EXPECT_EQ(st._alarm2, 1);
    EXPECT_EQ(st._supervisory, 1);
    EXPECT_EQ(st._learned, 1);
    EXPECT_EQ(st._lowBat, 1);
    EXPECT_EQ(st._batteryLevel, 87);
    EXPECT_EQ(st._temperature, -10);
    EXPECT_EQ(st._extTempSupervisory, 1);
    EXPECT_EQ(st._armed, 1);
    EXPECT_EQ(st._alarm3, 1);
    EXPECT_EQ(st._alarm4, 0);
    EXPECT_EQ(st._pulse1, 1);
    EXPECT_EQ(st._pulse2, 0);
    EXPECT_EQ(st._eventPanic, 1);
    EXPECT_EQ(st._eventDeadBat, 1);
    EXPECT_EQ(st._rsuRequired, 1);
    EXPECT_EQ(st._resetRequired, 1);
    // The column holds a signed number and the field is an unsigned word: -2147483647 plus 2^32 is
    // 2147483649, or 0x80000001. The top bit must survive the load.
    EXPECT_EQ(st._configurationUpdateRequired, 0x80000001u);
    EXPECT_EQ(st._bypassTamper, 1);
    EXPECT_STREQ(r.rfDetectors_common_zoneLabel, "Front door");
    EXPECT_EQ(st._radioLevel, -70);
    EXPECT_EQ(d.lastSeen, date_string_to_time("03-04-2024 05:06:07"));
    // The row has the year as "23" and the expectation as "2023": both forms must give the same
    // time.
    EXPECT_EQ(r.rfDetectors_lastDetectionTime, date_string_to_time("11-12-2023 13:14:15"));
    EXPECT_EQ(r.rfDetectors_common_firstPriorityCamera, 9);
    EXPECT_EQ(r.rfDetectors_common_secondPriorityCamera, 10);
    EXPECT_EQ(st._lqi, 200);
    EXPECT_EQ(r.rfDetectors_cameraParams_armAwareness, 1);
    EXPECT_STREQ(r.rfDetectors_cameraParams_lastVideoCaptured, "clip_0001.mp4");
    EXPECT_EQ(r.rfDetectors_qmve_sensitivity, 6);
    EXPECT_EQ(r.rfDetectors_qmve_isPetImmune, 1);
    // Kept as 2, unlike the bypass flag, where 7 becomes 1. This column is a value and must not be
    // reduced to a flag.
    EXPECT_EQ(r.rfDetectors_qmve_ledEnabled, 2);
    EXPECT_EQ(r.rfDetectors_mefa_ledEnabled, 1);
    EXPECT_EQ(r.rfDetectors_mefa_lowBattProfile, 11);
    EXPECT_EQ(r.rfDetectors_mefa_normalProfile, 12);
    EXPECT_EQ(r.rfDetectors_mefa_comfortProfile, 13);
    EXPECT_EQ(r.rfDetectors_mefa_irMode, 14);
    EXPECT_EQ(r.rfDetectors_mefa_irSlidingWindowEnabled, 1);
    EXPECT_EQ(r.rfDetectors_mefa_irSlidingWindow, 15);
    EXPECT_EQ(r.rfDetectors_mefa_luxLevel, 16);
    EXPECT_EQ(r.rfDetectors_mefa_cameraMainVersion, 17);
    EXPECT_EQ(r.rfDetectors_mefa_cameraSubVersion, 18);
    EXPECT_EQ(r.rfDetectors_magnetParams_enableLed, 1);
    EXPECT_EQ(r.rfDetectors_magnetParams_shock, 1);
    EXPECT_EQ(r.rfDetectors_magnetParams_magnet, 0);
    EXPECT_EQ(r.zoneMode2.mode_hours24DirectEntryexitWalkThrough, 4);
    EXPECT_EQ(r.zoneMode2.mode_chime, 1);
    EXPECT_EQ(r.zoneMode2.mode_bypass, 1);
    // The text '-1' in the row is the mark of a bypass without an end.
    EXPECT_EQ(r.zoneMode2.mode_bypassExpiry, RF_DETECTOR_BYPASS_NEVER_EXPIRES);
    EXPECT_EQ(r.zoneMode2.mode_inactivity, 1);
    EXPECT_EQ(r.zoneMode2.scenario_full, 0);
    EXPECT_EQ(r.zoneMode2.scenario_scenario1, 1);
    EXPECT_EQ(r.zoneMode2.scenario_scenario2, 0);
    EXPECT_EQ(r.zoneMode2.scenario_annex, 1);
    EXPECT_EQ(r.zoneMode2.scenario_perimetral, 0);
    EXPECT_EQ(r.zoneMode2.mode_type, 6);
    EXPECT_EQ(r.rfDetectors_trux_shockAttenuation, 19);
    EXPECT_EQ(r.rfDetectors_trux_externalMagnet, 1);
    EXPECT_EQ(r.rfDetectors_trux_MirelCabinetMagnet, 1);
    EXPECT_EQ(r.rfDetectors_bvq_calibrationRequired, 1);
    EXPECT_EQ(r.rfDetectors_bvq_grossShock, 20);
    EXPECT_EQ(r.rfDetectors_bvq_repetitiveShock, 21);
    EXPECT_EQ(r.rfDetectors_bvq_surfaceType, 22);
    EXPECT_EQ(r.rfDetectors_periodicSupervisory, 240u);
    EXPECT_EQ(r.rfDetectors_newDevicesCommon_periodicBitExecution, 1440u);
    EXPECT_EQ(r.rfDetectors_zurk_flashEnable, 1);
    EXPECT_EQ(r.rfDetectors_zurk_shutterStatus, 23);
    EXPECT_EQ(r.rfDetectors_zurk_ledEnabled, 24);
    // The key starts with a zero byte, so a load that treated it as text would stop at once. Hence
    // the comparison of all 16 bytes.
    const uint8_t key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(std::memcmp(r.rfDetectors_zurk_encrypt_key, key, sizeof key), 0);
    EXPECT_EQ(r.rfdetectors_fog_enabled, 1);
    EXPECT_EQ(r.rfdetectors_fog_wiredconnection, 1);
    EXPECT_EQ(r.rfdetectors_fog_resistormode, 25);
    EXPECT_EQ(r.rfdetectors_fog_firstprioritycameradelay, 300);
    EXPECT_EQ(r.rfdetectors_fog_secondprioritycameradelay, 600);
    EXPECT_STREQ(r.rfdetectors_fog_qrlabel, "QR-17");
    EXPECT_EQ(d.infoInterval, 3600);
    EXPECT_EQ(r.rfDetectors_z9_tamperEnabled, 1);
    EXPECT_EQ(st._criticalBat, 1);
    EXPECT_EQ(r.rfdetectors_trux_drtevkosolution_printstate2uart, 1);
    EXPECT_EQ(r.rfdetectors_enhancedPeriodicSupervisory, 15u);
    EXPECT_STREQ(d.constData.CD_manufacturer, "");
    EXPECT_EQ(r.rfDetectors_qmve_sliderDetection, 0);
    EXPECT_EQ(r.rfdetectors_fog_lastDoneIgnitionTime, 0);
}

TEST_F(RfDetectors, BypassExpiryTextsAndTheTruxAlarm)
{
    const std::string timed = "Tue Feb 13 10:11:12 2024";
    // Each case gives the text for both zones and what each must become. The second case has a
    // trailing newline in one zone only, and both must read as the same time. The logged flag
    // stands for the message about the value 5.
    struct Case {
        std::string expiry;
        std::string expiry2;
        int32_t expected;
        int32_t expected2;
        bool logged;
    } cases[] = {
        {"-1", "-1", -1, -1, false},
        {timed, timed + "\n", static_cast<int32_t>(bypass_string_to_time(timed.c_str())),
         static_cast<int32_t>(bypass_string_to_time(timed.c_str())), false},
        {"5", "5", 0, -1, true}, // an unknown number; the second zone reads what does not parse as never
        {"0", "junk", 0, -1, false},
    };
    learn(7, kQmv);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expiry);
        // There is no WHERE because row 7 is the only one in the table. The same holds for the
        // updates further down.
        exec("UPDATE rf_detectors SET rfDetectors_zoneMode_mode_bypassExpiry = '" + c.expiry +
             "', rfDetectors_magnetParams_zoneMode2_mode_bypassExpiry = '" + c.expiry2 + "'");
        vtllog::Capture capture;
        ASSERT_EQ(vtldb_getRfDetectors(shm, 7), 0u);
        EXPECT_EQ(detector(7).zoneMode.mode_bypassExpiry, c.expected);
        EXPECT_EQ(detector(7).zoneMode2.mode_bypassExpiry, c.expected2);
        EXPECT_EQ(capture.contains("unknown bypass expiry field [5]"), c.logged);
    }

    // A Trux's stored alarm flag is not taken; another type's is.
    exec("UPDATE rf_detectors SET rfDetectors_status_alarm = 1");
    // The row says alarm in both rounds. The Trux goes first and must read 0, then the other type
    // shows that the same stored flag is otherwise taken.
    for (uint32_t type : {kTrux, kQmv}) {
        exec("UPDATE rf_detectors SET rfDetectors_device_deviceType = " + std::to_string(type));
        ASSERT_EQ(vtldb_getRfDetectors(shm, 7), 0u);
        EXPECT_EQ(device(7).status._alarm, type == kTrux ? 0 : 1) << type;
    }
}

TEST_F(RfDetectors, MissingRowUnknownColumnAndRowsPastTheRecords)
{
    // Seeds both the record and the device row. A load that finds its row clears the fields no
    // column fills, so the clearing must wait until a row has been found.
    std::strcpy(detector(5).rfDetectors_common_zoneLabel, "kept");
    device(5).serialNumber = 0x55;
    EXPECT_EQ(vtldb_getRfDetectors(shm, 5), 0u);
    EXPECT_STREQ(detector(5).rfDetectors_common_zoneLabel, "kept");
    EXPECT_EQ(device(5).serialNumber, 0x55u);
    EXPECT_EQ(vtldb_getRfDetectors(nullptr, 5), 2u);

    // Local id 128 is the last with a record. Row 129 is really in the table, so the 19 below is
    // the answer to its id and not to an empty result.
    learn(128, kZ9, "00000080");
    exec("INSERT INTO rf_detectors (rfDetectors_device_id, rfDetectors_device_serialNumber) VALUES (129, '00000081')");
    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_getRfDetectors(shm, 129), 19u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);

    exec("ALTER TABLE rf_detectors ADD COLUMN rfDetectors_future INTEGER DEFAULT 7");
    // The parser's diagnostic goes to standard output and not to the log, so the log capture would
    // miss it. Each start must be matched by GetCapturedStdout before another capture can begin.
    testing::internal::CaptureStdout();
    const uint32_t result = vtldb_getRfDetectors(shm, 128);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 19u);
    EXPECT_EQ(device(128).serialNumber, 0x80u);
    EXPECT_EQ(detector(128).rfDetectors_periodicSupervisory, 60u); // the table's default
    // The table had 97 columns, with indexes 0 to 96. The added one makes 98 and gets index 97,
    // the first the parser does not know. The known columns are loaded all the same, although the
    // result is 19.
    EXPECT_NE(out.find("[DB_RFD]:rf_detectors_tbl_parser_cb Callback: argc = 98\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[DB_RFD]: problematic index = 97\n"), std::string::npos) << out;
}

TEST_F(RfDetectors, RadioKeyIsTheStoredBlobNeverReadPastAndNeverPrinted)
{
    learn(3, kZurk);
    // The value is the SQL literal put in the row, and expected is what all 16 bytes must be after
    // the load. The first key has a zero byte in its middle, which must not end the copy.
    struct Case {
        std::string value;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"X'5345435245544B4559000102030405FF'", {'S', 'E', 'C', 'R', 'E', 'T', 'K', 'E', 'Y', 0, 1, 2, 3, 4, 5, 0xFF}},
        {"X'414243'", {'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, // short: the rest stays clear
        {"NULL", std::vector<uint8_t>(16, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        exec("UPDATE rf_detectors SET rfDetectors_zurk_encrypt_key = " + c.value);
        // Filled with another byte first, so zeros after a short or missing blob prove that the
        // load cleared them. For X'414243' that is 3 bytes copied and 13 cleared.
        std::memset(detector(3).rfDetectors_zurk_encrypt_key, 0x77, 16);
        ASSERT_EQ(vtldb_getRfDetectors(shm, 3), 0u);
        EXPECT_EQ(std::vector<uint8_t>(detector(3).rfDetectors_zurk_encrypt_key,
                                       detector(3).rfDetectors_zurk_encrypt_key + 16),
                  c.expected);
    }

    const uint8_t key[16] = {'S', 'E', 'C', 'R', 'E', 'T', 'K', 'E', 'Y', '-', 'Z', 'U', 'R', 'K', '!', '!'};
    // Opened before the key is stored, so the search for leaks covers the setter's log lines as
    // well as those of the print.
    vtllog::Capture capture;
    ASSERT_EQ(vtldb_ModifyEncryptKeyDeviceInstance(3, key), 0u);
    EXPECT_EQ(rowText("hex(rfDetectors_zurk_encrypt_key)", 3), "538BE31D0C3B1E0EE0D03CA4FBB98AF3");
    // Stored as text, the key could give the same hex digits, so the type is checked separately.
    EXPECT_EQ(rowText("typeof(rfDetectors_zurk_encrypt_key)", 3), "blob");
    vtldb_rfdetectorsTbl_print(shm, 3, "test");
    EXPECT_TRUE(capture.contains(" rfDetectors_zurk_encrypt_key = [hidden]"));
    EXPECT_TRUE(capture.noneContains("SECRETKEY"));
    // The same nine characters in hexadecimal: hiding the plain text alone would not be enough.
    EXPECT_TRUE(capture.noneContains("5345435245544B4559"));
}

TEST_F(RfDetectors, InsertStubActivationAndTheirRefusals)
{
    EXPECT_EQ(addRfDetectorsDevice(0x1A2B, kQmv, 1, 7, LEARNED_STATE_CANDIDATE), 0u);
    // Serial numbers are stored as eight upper-case hexadecimal digits, with zeros in front.
    EXPECT_EQ(rowText("rfDetectors_device_serialNumber", 7), "00001A2B");
    EXPECT_EQ(rowInt("rfDetectors_device_deviceType", 7), static_cast<int32_t>(kQmv));
    EXPECT_EQ(rowInt("rfDetectors_status_learned", 7), LEARNED_STATE_CANDIDATE);
    // No argument names this value or the inactivity flag below; the insert sets both for the new
    // detector.
    EXPECT_EQ(rowInt("rfDetectors_zoneMode_mode_hours24DirectEntryexitWalkThrough", 7), 2);
    EXPECT_EQ(rowInt("rfDetectors_zoneMode_mode_inactivity", 7), 1);
    // A zero serial number and ids outside 0 to 128 are refused before the insert, which is why
    // one row remains in the count below.
    EXPECT_EQ(addRfDetectorsDevice(0, kQmv, 1, 8, 1), 45u);
    EXPECT_EQ(addRfDetectorsDevice(5, kQmv, 1, -1, 1), 45u);
    EXPECT_EQ(addRfDetectorsDevice(5, kQmv, 1, 129, 1), 45u);
    EXPECT_EQ(queryInt("SELECT COUNT(*) FROM rf_detectors"), 1);

    learn(128, kTrux, "00000001", LEARNED_STATE_STUB);
    ASSERT_EQ(vtldb_activateStubRfDetector(128, 0xCAFE, LEARNED_STATE_LEARNED), 0u);
    EXPECT_EQ(rowText("rfDetectors_device_serialNumber", 128), "0000CAFE");
    EXPECT_EQ(rowInt("rfDetectors_status_learned", 128), 1);
    // Activation writes the row and then loads it, so the area shows the new serial number without
    // another call.
    EXPECT_EQ(device(128).serialNumber, 0xCAFEu);
    EXPECT_EQ(device(128).status._learned, LEARNED_STATE_LEARNED);
    EXPECT_EQ(vtldb_activateStubRfDetector(129, 0xCAFE, 1), 45u);
    EXPECT_EQ(vtldb_activateStubRfDetector(5, 0, 1), 45u);

    vtllog::Capture capture;
    // The unknown column makes the load after the UPDATE fail, while the UPDATE itself still
    // works. This separates the two steps of the activation.
    exec("ALTER TABLE rf_detectors ADD COLUMN rfDetectors_future INTEGER");
    EXPECT_EQ(vtldb_activateStubRfDetector(128, 0xBEEF, 1), 0u); // the UPDATE's result stands
    EXPECT_TRUE(capture.contains("vtldb_getRfDetectors FAILED"));
    refuseUpdates();
    EXPECT_NE(vtldb_activateStubRfDetector(128, 0xBEEF, 1), 0u);
    EXPECT_TRUE(capture.contains("SQL error. Failed to execute this transaction: UPDATE rf_detectors SET"));
}

// One value per column for the write-back round trip; variants 0 and 1
// differ in every column.
std::string generatedRow(int localId, int variant)
{
    // k key, s serial, y type, i small integer, f flag, x bypass expiry, l learned state, n negative integer,
    // w 32-bit word, t text, d date, b blob, h 16-bit integer
    static const std::string kForms =
        "ksyiiffxffffffifffffflfinffffffffffwftnddiiiftififiiiifiiiifffiffxffffffiifffiiiwwfiibffihhthfffw";
    // One letter per column, so a column added to the table needs its letter at the same place
    // here. The EXPECT only reports a difference; the INSERT would then have the wrong number of
    // values.
    EXPECT_EQ(kForms.size(), static_cast<size_t>(RF_DETECTORS_COLUMNS));
    std::string values;
    for (size_t i = 0; i < kForms.size(); ++i) {
        const int n = static_cast<int>(i);
        std::string v;
        switch (kForms[i]) {
        case 'k':
            v = std::to_string(localId);
            break;
        case 's':
            v = variant ? "'12345678'" : "'0000ABCD'";
            break;
        case 'y':
            v = std::to_string(variant ? kZ9 : kQmv);
            break;
        case 'i':
            v = std::to_string(n + 10 * variant + 1);
            break;
        case 'f':
            // Neighbouring flags differ, and each flag turns over between the variants: flag 5 is
            // 1 in variant 0 and 0 in variant 1. A flag that is not written, or is written to the
            // next column, is noticed.
            v = std::to_string((n + variant) % 2);
            break;
        case 'x':
            // Column 65 is the expiry of the second zone and takes the opposite form to the first.
            // Variant 1 has a date in column 7 and '-1' in column 65, so one row tests both forms
            // and a mix-up of the zones.
            v = (variant ^ (n == 65)) ? "'Tue Feb 13 10:11:12 2024'" : "'-1'";
            break;
        case 'l':
            v = variant ? "2" : "1";
            break;
        case 'n':
            // Negative numbers for the signed columns: column 38 in variant 1 gives -38 - 1 = -39,
            // the radio level the print test looks for.
            v = std::to_string(-n - variant);
            break;
        case 'w':
            // Above 65535, so a field or a binding of 16 bits would lose part of it. Column 96 in
            // variant 1 gives 200096.
            v = std::to_string(100000 * (variant + 1) + n);
            break;
        case 't':
            // The column number is part of the text, so a text in the wrong field can be traced:
            // column 37 in variant 1 gives "text37-1".
            v = "'text" + std::to_string(n) + "-" + std::to_string(variant) + "'";
            break;
        case 'd':
            v = variant ? "'06-07-2024 08:09:10'" : "'01-02-2023 03:04:05'";
            break;
        case 'b':
            v = variant ? "X'00FF00FF0102030405060708090A0B0C'" : "X'A0A1A2A3A4A5A6A7A8A9AAABACADAEAF'";
            break;
        case 'h':
            v = std::to_string(1000 * (variant + 1) + n);
            break;
        default:
            ADD_FAILURE() << kForms[i];
        }
        values += (i == 0 ? "" : ", ") + v;
    }
    return "INSERT INTO rf_detectors VALUES (" + values + ")";
}

TEST_F(RfDetectors, WriteBackStoresEveryColumnOfEveryLearnedRowAndReloadsTheSameValues)
{
    // Row 128 holds variant 0 in the table; the shared area gets variant 1 (as
    // row 3 loads it), so every column of row 128 must be written to read back.
    exec(generatedRow(128, 0));
    exec(generatedRow(3, 1));
    ASSERT_EQ(vtldb_getRfDetectors(shm, 128), 0u);
    ASSERT_EQ(vtldb_getRfDetectors(shm, 3), 0u);
    // Copies and not references, because the area is written and loaded again before they are
    // compared.
    Devices_s expectedDevice = device(3);
    // The copy comes from row 3 and still has its id. Without this the device row of detector 128
    // would claim to be detector 3.
    expectedDevice.localId = 128;
    const rfdetectors_tbl_t expectedRecord = detector(3);
    device(128) = expectedDevice;
    detector(128) = expectedRecord;
    shm->rfDetectorsCount = 1; // the counter says one; ids 3 and 128 are learned

    ASSERT_EQ(vtldb_setRfDetectorsTableFromShmem(), 0u);
    EXPECT_EQ(rowText("rfDetectors_device_serialNumber", 128), "12345678");
    EXPECT_EQ(rowText("rfDetectors_common_lastSeen", 128), "06-07-2024 08:09:10");
    // The row started with '-1' here, so the date must come from the write-back. It is stored with
    // the newline that asctimeText adds.
    EXPECT_EQ(rowText("rfDetectors_zoneMode_mode_bypassExpiry", 128),
              asctimeText(bypass_string_to_time("Tue Feb 13 10:11:12 2024")));
    // The opposite case: the row held a date, and the value without an end must replace it as the
    // text "-1".
    EXPECT_EQ(rowText("rfDetectors_magnetParams_zoneMode2_mode_bypassExpiry", 128), "-1");
    EXPECT_EQ(rowText("typeof(rfDetectors_zurk_encrypt_key)", 128), "blob");

    // The last check goes back through the loader, so a value stored in a form the loader cannot
    // read fails here even if the row looked right.
    expectReloadGives(128, detector(128), expectedDevice, expectedRecord);
}

TEST_F(RfDetectors, PrintShowsEveryColumnInItsOrder)
{
    exec(generatedRow(9, 1));
    ASSERT_EQ(vtldb_getRfDetectors(shm, 9), 0u);
    vtllog::Capture capture;
    // Without a caller's name the print uses another heading. Both prints go into the same
    // capture, which is why the lines are separated below.
    vtldb_rfdetectorsTbl_print(shm, 9, nullptr);
    vtldb_rfdetectorsTbl_print(shm, 9, "test");
    EXPECT_TRUE(capture.contains("=== >>> rfdetectors_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains("==> [test]:rfdetectors_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains(" rfDetectors_device_serialNumber = 0x12345678"));
    EXPECT_TRUE(capture.contains(" rfDetectors_common_radioLevel = -39"));
    EXPECT_TRUE(capture.contains(" rfDetectors_zoneMode_mode_bypassExpiry = Tue Feb 13 10:11:12 2024"));
    // The second zone's expiry is printed as an unsigned number, so -1 appears as 4294967295,
    // while the first zone's is printed as a date.
    EXPECT_TRUE(capture.contains(" rfDetectors_magnetParams_zoneMode2_mode_bypassExpiry = 4294967295"));
    EXPECT_TRUE(capture.contains(" rfDetectors_common_zoneLabel = text37-1"));
    EXPECT_TRUE(capture.contains(" rfdetectors_enhancedPeriodicSupervisory = 200096"));

    std::vector<std::string> lines;
    for (const vtllog::CapturedLine &line : capture.lines()) {
        // The heading of the second print empties the list and is then added itself, so lines ends
        // up with that print alone: one heading and one line per column.
        if (line.text.find("==> [test]") != std::string::npos) {
            lines.clear();
        }
        lines.push_back(line.text);
    }
    EXPECT_EQ(lines.size(), 1u + RF_DETECTORS_COLUMNS);
    // The space in front and the " = " behind keep a column from matching a longer name that
    // contains it. A column that is not found gives lines.size(), one past the last line.
    auto at = [&](const std::string &column) {
        auto it = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string &l) { return l.find(" " + column + " = ") != std::string::npos; });
        return it - lines.begin();
    };
    // The print does not follow the table's order. There the zone label comes right after the
    // tamper bypass, as columns 37 and 36, but here two columns from the table's end are printed
    // between them.
    EXPECT_EQ(at("rfDetectors_status_critical_bat"), at("rfDetectors_status_bypassTamper") + 1);
    EXPECT_EQ(at("rfdetectors_enhancedPeriodicSupervisory"), at("rfDetectors_status_bypassTamper") + 2);
    EXPECT_EQ(at("rfDetectors_common_zoneLabel"), at("rfDetectors_status_bypassTamper") + 3);
    EXPECT_EQ(at("rfdetectors_trux_drtevkosolution_printstate2uart"), at("rfDetectors_trux_MirelCabinetMagnet") + 1);
    EXPECT_EQ(at("rfDetectors_bvq_calibrationRequired"), at("rfDetectors_trux_MirelCabinetMagnet") + 2);
    EXPECT_EQ(at("rfDetectors_z9_tamperEnabled"), static_cast<long>(lines.size()) - 1);
}

TEST_F(RfDetectors, CountOfLearnedRowsOfAType)
{
    for (int id = 1; id <= 4; ++id) {
        // Rows 1 to 4 are of one type with the learned states 0 to 3. State 0 must not count and
        // the other three must.
        exec("INSERT INTO rf_detectors (rfDetectors_device_id, rfDetectors_device_serialNumber, "
             "rfDetectors_device_deviceType, rfDetectors_status_learned) VALUES (" +
             std::to_string(id) + ", '0000000" + std::to_string(id) + "', 60, " + std::to_string(id - 1) + ")");
    }
    // A learned row of another type, so a count that ignored the type would give 4.
    exec("INSERT INTO rf_detectors (rfDetectors_device_id, rfDetectors_device_serialNumber, "
         "rfDetectors_device_deviceType, rfDetectors_status_learned) VALUES (9, '00000009', 38, 1)");
    // Starts at a value the query cannot give, so the 3 must have been written.
    uint8_t count = 99;
    ASSERT_EQ(vtldb_getNumberLearnedRfDetectors(&count, 1, kQmve), 0u);
    EXPECT_EQ(count, 3); // learned, stub and candidate
    EXPECT_EQ(vtldb_getNumberLearnedRfDetectors(nullptr, 1, kQmve), 45u);
    EXPECT_EQ(vtldb_getNumberLearnedRfDetectors(&count, 0, kQmve), 45u);

    breakTable();
    vtllog::Capture capture;
    count = 99;
    EXPECT_EQ(vtldb_getNumberLearnedRfDetectors(&count, 1, kQmve), 16u);
    // On a database error the caller's variable keeps its old value, so the result has to be
    // checked before the count is used.
    EXPECT_EQ(count, 99);
    EXPECT_TRUE(capture.contains("Failed to get number of learned RF detectors:DB error: SQL logic error (query: "
                                 "'SELECT COUNT(*) FROM rf_detectors"));
}

TEST_F(RfDetectors, DetectorAndShockOnlyPredicates)
{
    // Global ids: 1 to 129 belong to detectors, and the pairs test both sides of each end as well
    // as the largest uint8_t.
    const std::pair<int, int> groups[] = {{0, 0}, {1, 1}, {2, 1}, {129, 1}, {130, 0}, {255, 0}};
    for (const auto &[id, expected] : groups) {
        EXPECT_EQ(vtldb_isRfDetector(static_cast<uint8_t>(id)), expected) << id;
    }
    // Shock-only needs all three: a Z9 or Trux, the shock sensor on and the magnet off. Each of
    // the last three cases breaks one of them.
    struct Case {
        uint32_t type;
        uint8_t shock, magnet;
        int expected;
    } cases[] = {{kZ9, 1, 0, 1}, {kTrux, 1, 0, 1}, {kZ9, 1, 1, 0}, {kZ9, 0, 0, 0}, {kQmv, 1, 0, 0}};
    for (const Case &c : cases) {
        device(4).deviceType = c.type;
        device(4).localId = 4;
        detector(4).rfDetectors_magnetParams_shock = c.shock;
        detector(4).rfDetectors_magnetParams_magnet = c.magnet;
        // Detector 4 is asked for by its global id, 5.
        EXPECT_EQ(vtldb_isMagnetShockOnly(5), c.expected) << c.type << " " << int(c.shock) << int(c.magnet);
    }
    // A device row whose local id has no record is no detector to read.
    device(4).localId = 200;
    // The device row is valid, but its local id 200 is past the last record, 128. The function
    // must check that id before it uses it as an index.
    EXPECT_EQ(vtldb_isMagnetShockOnly(5), 0);
    EXPECT_EQ(vtldb_isMagnetShockOnly(130), 0);
    EXPECT_EQ(vtldb_isMagnetShockOnly(1000), 0);
}

TEST_F(RfDetectors, LastSeenAtStartFollowsTheTrustedClock)
{
    // A driven clock with a fixed wall time, so the stored time can be compared exactly.
    paneltest::DrivenClock clock(board::ManualClock::kDefaultMonotonicMs, 1700000123);
    Devices_s &learned = shm->Devices[3];
    // Index 150 is beyond the detectors: the function works on the whole Devices array and takes
    // its index directly, not a detector's local id.
    Devices_s &stub = shm->Devices[150]; // any device row
    learned.status._learned = LEARNED_STATE_LEARNED;
    stub.status._learned = LEARNED_STATE_STUB;
    learned.lastSeen = stub.lastSeen = 5;

    vtllog::Capture capture;
    EXPECT_EQ(vtldb_UpdateDeviceLastSeen(shm, 3), 0u); // a clock not trusted: cleared
    EXPECT_EQ(learned.lastSeen, 0);
    EXPECT_EQ(stub.lastSeen, 5);
    EXPECT_TRUE(capture.contains("Wrong time. Set last seen tozero"));

    // This flag is what makes the clock trusted. The wall time is the same in both halves of the
    // test, yet without the flag it is not used.
    shm->noDBParameters._posesoTimeApplied = 1;
    EXPECT_EQ(vtldb_UpdateDeviceLastSeen(shm, 3), 0u);
    EXPECT_EQ(vtldb_UpdateDeviceLastSeen(shm, 150), 0u);
    EXPECT_EQ(learned.lastSeen, 1700000123); // learned: seen now
    EXPECT_EQ(stub.lastSeen, 5);             // a stub keeps its time
    // The record count is one past the last valid index, so it must be refused.
    EXPECT_EQ(vtldb_UpdateDeviceLastSeen(shm, DEVICES_SHMEM_RECORDS), 45u);
    EXPECT_EQ(vtldb_UpdateDeviceLastSeen(nullptr, 3), 2u);
}

// ---- Setters -----------------------------------------------------------------

rfdetectors_tbl_t intrusionRecord()
{
    // Holds settings the setter stores in the row, plus two fields it only copies to the area: the
    // chime of the second zone and the zone label. The tests use those two to tell the area and
    // the row apart.
    rfdetectors_tbl_t r{};
    r.rfDetectors_magnetParams_shock = 1;
    r.zoneMode.mode_hours24DirectEntryexitWalkThrough = 4;
    r.zoneMode.scenario_annex = 1;
    r.zoneMode.mode_bypass = 1;
    r.zoneMode2.mode_type = 6;
    r.zoneMode2.mode_chime = 1; // not a stored setting
    r.rfDetectors_periodicSupervisory = 720;
    r.rfDetectors_mefa_irSlidingWindow = 9;
    std::strcpy(r.rfDetectors_common_zoneLabel, "Only shared");
    return r;
}

TEST_F(RfDetectors, IntrusionSettingsReachTheAreaOnlyWhenTheRowWasWritten)
{
    learn(128, kTrux);
    const rfdetectors_tbl_t record = intrusionRecord();
    ASSERT_EQ(vtldb_ModifyIntrusionDeviceInstance(&record, 128), 0u);
    // The area takes the record as it is, including fields the UPDATE leaves out. Callers should
    // therefore pass a complete record, since a field left at zero is cleared in the area too.
    EXPECT_EQ(std::memcmp(&detector(128), &record, sizeof record), 0); // the whole record
    EXPECT_EQ(rowInt("rfDetectors_magnetParams_shock", 128), 1);
    EXPECT_EQ(rowInt("rfDetectors_zoneMode_mode_hours24DirectEntryexitWalkThrough", 128), 4);
    EXPECT_EQ(rowInt("rfDetectors_zoneMode_scenario_annex", 128), 1);
    EXPECT_EQ(rowInt("rfDetectors_zoneMode_mode_bypass", 128), 1);
    EXPECT_EQ(rowInt("rfDetectors_magnetParams_zoneMode2_mode_type", 128), 6);
    EXPECT_EQ(rowInt("rfDetectors_periodicSupervisory", 128), 720);
    EXPECT_EQ(rowInt("rfDetectors_mefa_irSlidingWindow", 128), 9);
    // The chime and the label stay at the table's defaults, so a later load from the row would
    // bring those defaults back into the area.
    EXPECT_EQ(rowInt("rfDetectors_magnetParams_zoneMode2_mode_chime", 128), 0);
    EXPECT_EQ(rowText("rfDetectors_common_zoneLabel", 128), "");

    // Taken after the successful call and compared once at the end, so it covers the refused ids,
    // the null record and both refused updates.
    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_ModifyIntrusionDeviceInstance(&record, 129), 72u);
    EXPECT_EQ(vtldb_ModifyIntrusionDeviceInstance(&record, -1), 72u);
    EXPECT_EQ(vtldb_ModifyIntrusionDeviceInstance(nullptr, 5), 72u);
    rfdetectors_tbl_t other = record;
    other.rfDetectors_periodicSupervisory = 30;
    refuseUpdates();
    // The serial number differs from the stored one, so this call would replace the detector. With
    // the row refused, neither the record nor the serial number or learned state may change in the
    // area.
    EXPECT_NE(vtldb_ModifyIntrusionDeviceInstanceSN(&other, 128, 0x1234), 0u);
    EXPECT_NE(vtldb_ModifyIntrusionDeviceInstance(&other, 128), 0u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
}

TEST_F(RfDetectors, ReplacementBySerialNumberTellsPeriphdAndWaitsForThePairing)
{
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    // Subscribed before anything is published, so the first record the spy counts is the first one
    // sent.
    spy.subscribe(topicNameTable[TOPIC_DEVICE_MANAGER]);
    // The messenger's process connection, as the remote command has it.
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "MESSENG", nullptr), 0);
    // Ends the connection on every way out, also when an ASSERT returns early. It is declared
    // after the broker and so is destroyed before it, while there is still a broker to disconnect
    // from.
    struct Disconnect {
        ~Disconnect() { mqttc_disconnect(); }
    } disconnect;

    learn(128, kQmv, "0000ABCD");
    const rfdetectors_tbl_t record = intrusionRecord();
    vtllog::Capture capture;
    // The same serial number replaces nothing.
    ASSERT_EQ(vtldb_ModifyIntrusionDeviceInstanceSN(&record, 128, 0xABCD), 0u);
    EXPECT_FALSE(capture.contains("will be replaced"));
    // Another one does: once.
    ASSERT_EQ(vtldb_ModifyIntrusionDeviceInstanceSN(&record, 128, 0x12345678), 0u);
    ASSERT_TRUE(spy.waitForCount(1));
    const paneltest::SpyRecord r = spy.records().at(0);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.sender, "P1");
    EXPECT_EQ(r.command, PERIPHD_DELETE_DEVICE);
    EXPECT_EQ(r.topicId, static_cast<uint32_t>(TOPIC_DEVICE_MANAGER));
    EXPECT_EQ(r.data, std::vector<uint8_t>{129}); // the global id of detector 128
    EXPECT_TRUE(capture.contains(
        "Poseso P1 : RFD #128 type 0x26 s/n 0000ABCD will be replaced by type 0x26 s/n 12345678 after pairing."));

    EXPECT_EQ(device(128).serialNumber, 0x12345678u);
    // The new detector is not paired yet, so it goes back to a stub. The new serial number is
    // already in place for the pairing to find.
    EXPECT_EQ(device(128).status._learned, LEARNED_STATE_STUB);
    EXPECT_EQ(std::memcmp(&detector(128), &record, sizeof record), 0);
    // The area is checked directly, but the row is read only after drain(), so that writes still
    // waiting have reached the database.
    drain();
    EXPECT_EQ(rowText("rfDetectors_device_serialNumber", 128), "12345678");
    EXPECT_EQ(rowInt("rfDetectors_status_learned", 128), LEARNED_STATE_STUB);
    // Nothing else was published (a record sent after this one arrives after it).
    ASSERT_EQ(vtlmqttc_messagePublish(topicNameTable[TOPIC_DEVICE_MANAGER], 0, "TEST", 0, TOPIC_DEVICE_MANAGER, nullptr), 0u);
    ASSERT_TRUE(spy.waitForCount(2));
    EXPECT_EQ(spy.records().at(1).sender, "TEST");
}

TEST_F(RfDetectors, CameraRecordSettersCopyFirstThenStore)
{
    learn(6, kQmvep);
    // Zeroed and then given settings of both camera models, so each setter can be shown to store
    // its own columns and leave the other's alone.
    rfdetectors_tbl_t record{};
    record.rfDetectors_cameraParams_armAwareness = 1;
    record.rfDetectors_mefa_luxLevel = 33;
    record.rfDetectors_newDevicesCommon_periodicBitExecution = 1440;
    record.rfDetectors_zurk_flashEnable = 1;
    record.rfDetectors_zurk_shutterStatus = 2;
    vtllog::Capture capture;
    ASSERT_EQ(vtldb_ModifyQmvepInstance(&record, 6), 0u);
    EXPECT_TRUE(capture.contains("Modify request for id: 6"));
    EXPECT_EQ(rowInt("rfDetectors_cameraParams_armAwareness", 6), 1);
    EXPECT_EQ(rowInt("rfDetectors_mefa_luxLevel", 6), 33);
    EXPECT_EQ(rowInt("rfDetectors_newDevicesCommon_periodicBitExecution", 6), 1440);
    // The whole record was passed, but the Qmvep setter's UPDATE leaves this column out. It is
    // stored once the Zurk setter runs on the same record below.
    EXPECT_EQ(rowInt("rfDetectors_zurk_flashEnable", 6), 0); // not a Qmvep setting
    ASSERT_EQ(vtldb_ModifyZurkInstance(&record, 6), 0u);
    EXPECT_EQ(rowInt("rfDetectors_zurk_flashEnable", 6), 1);
    EXPECT_EQ(rowInt("rfDetectors_zurk_shutterStatus", 6), 2);

    // Local id 0 is refused here as well, so the camera setters take ids 1 to 128.
    for (int id : {0, 129, -3}) {
        EXPECT_EQ(vtldb_ModifyQmvepInstance(&record, id), 72u) << id;
        EXPECT_EQ(vtldb_ModifyZurkInstance(&record, id), 72u) << id;
    }
    EXPECT_EQ(vtldb_ModifyQmvepInstance(nullptr, 6), 72u);
    EXPECT_EQ(vtldb_ModifyZurkInstance(nullptr, 6), 72u);

    // Shared first: the area keeps the new record when the row refuses it.
    refuseUpdates();
    record.rfDetectors_mefa_luxLevel = 44;
    EXPECT_NE(vtldb_ModifyQmvepInstance(&record, 6), 0u);
    // The area and the row now disagree, so a caller that gets an error cannot assume that nothing
    // changed.
    EXPECT_EQ(detector(6).rfDetectors_mefa_luxLevel, 44);
}

TEST_F(RfDetectors, KeyAndLedSettersFollowTheDeviceModel)
{
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    learn(1, kQmv);
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_ModifyEncryptKeyDeviceInstance(1, key), 72u);
    EXPECT_TRUE(capture.contains("Device id number [1] is not ZURK!"));
    EXPECT_EQ(
        std::vector<uint8_t>(detector(1).rfDetectors_zurk_encrypt_key, detector(1).rfDetectors_zurk_encrypt_key + 16),
        std::vector<uint8_t>(16, 0));
    EXPECT_EQ(rowText("hex(rfDetectors_zurk_encrypt_key)", 1), std::string(32, '0'));
    EXPECT_EQ(vtldb_ModifyEncryptKeyDeviceInstance(129, key), 72u);
    EXPECT_EQ(vtldb_ModifyEncryptKeyDeviceInstance(1, nullptr), 72u);

    // The device type decides which LED column is written. Qmve and Zurk keep the value 5, while
    // Qmvep reduces 7 to the flag 1.
    struct Case {
        uint32_t type;
        uint8_t value;
        const char *column;
        int expected; // -1: refused
    } cases[] = {
        {kQmve, 5, "rfDetectors_qmve_ledEnabled", 5},
        {kZurk, 5, "rfDetectors_zurk_ledEnabled", 5},
        {kQmvep, 7, "rfDetectors_mefa_ledEnabled", 1},
        {kQmv, 1, nullptr, -1},
    };
    // Each case gets a row of its own from 2 on, because row 1 is in use. The LED fields therefore
    // start at 0, which the sums below depend on.
    int id = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        learn(id, c.type);
        const uint32_t result = vtldb_ModifyLedEnabledDeviceInstance(id, c.value);
        const rfdetectors_tbl_t &r = detector(id);
        if (c.expected < 0) {
            EXPECT_EQ(result, 72u);
            // The capture runs over all cases, and the id in the message ties the line to this
            // one.
            EXPECT_TRUE(capture.contains("Device id number [" + std::to_string(id) + "] is not QMVEP/ZURK/QMVE!"));
            EXPECT_EQ(r.rfDetectors_qmve_ledEnabled + r.rfDetectors_zurk_ledEnabled + r.rfDetectors_mefa_ledEnabled, 0);
        } else {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(rowInt(c.column, id), c.expected);
            // The sum of the three LED fields equals the expected value only if the other two
            // stayed 0, so one comparison also catches a write to a wrong model's field.
            EXPECT_EQ(r.rfDetectors_qmve_ledEnabled + r.rfDetectors_zurk_ledEnabled + r.rfDetectors_mefa_ledEnabled,
                      c.expected);
        }
        ++id;
    }
    EXPECT_EQ(vtldb_ModifyLedEnabledDeviceInstance(0, 1), 72u);
    EXPECT_EQ(vtldb_ModifyLedEnabledDeviceInstance(129, 1), 72u);
}

TEST_F(RfDetectors, CameraVersionsGoToTheAreaOnly)
{
    learn(128, kQmvep);
    EXPECT_EQ(vtldb_ModifyQmvepVersion(128, 1, 2, 3, 4, 5), 0u);
    const const_data_tbl_t &cd = device(128).constData;
    EXPECT_EQ(cd.CD_softwareVersion, 1);
    EXPECT_EQ(cd.CD_softwareSubVersion, 2);
    EXPECT_EQ(cd.CD_hardwareVersion, 3);
    EXPECT_EQ(cd.CD_cameraMajorVer, 4);
    EXPECT_EQ(cd.CD_cameraMinorVer, 5);
    // The camera version is kept twice, in the constant data of the device and in the detector
    // record, and the setter must fill both.
    EXPECT_EQ(detector(128).rfDetectors_mefa_cameraMainVersion, 4);
    EXPECT_EQ(detector(128).rfDetectors_mefa_cameraSubVersion, 5);
    // The row is not updated, so the next load of this detector would put the table's version back
    // into the record.
    EXPECT_EQ(rowInt("rfDetectors_mefa_cameraMainVersion", 128), 0);
    const shared_memory_s before = *shm;
    // Unlike the other setters this one returns 0 for an id it does not accept. The comparison of
    // the area is what shows that the call did nothing.
    EXPECT_EQ(vtldb_ModifyQmvepVersion(0, 9, 9, 9, 9, 9), 0u);
    EXPECT_EQ(vtldb_ModifyQmvepVersion(129, 9, 9, 9, 9, 9), 0u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);
}

TEST_F(RfDetectors, BypassOfBothZonesForGoodOrUntilATime)
{
    learn(128, kTrux);
    // The arguments are the local id, the bypass flag and the expiry, with -1 for a bypass without
    // an end. One call sets both zones.
    ASSERT_EQ(vtldb_ModifyBypassExpiry(128, 1, -1), 0u);
    for (const zoneMode_s *z : {&detector(128).zoneMode, &detector(128).zoneMode2}) {
        EXPECT_EQ(z->mode_bypass, 1);
        EXPECT_EQ(z->mode_bypassExpiry, -1);
    }
    EXPECT_EQ(rowText("rfDetectors_zoneMode_mode_bypassExpiry", 128), "-1");
    EXPECT_EQ(rowText("rfDetectors_magnetParams_zoneMode2_mode_bypassExpiry", 128), "-1");
    EXPECT_EQ(rowInt("rfDetectors_magnetParams_zoneMode2_mode_bypass", 128), 1);

    const int32_t until = static_cast<int32_t>(date_string_to_time("06-07-2024 08:09:10"));
    ASSERT_EQ(vtldb_ModifyBypassExpiry(128, 1, until), 0u);
    EXPECT_EQ(rowText("rfDetectors_zoneMode_mode_bypassExpiry", 128), asctimeText(until));
    ASSERT_EQ(vtldb_ModifyBypassExpiry(128, 0, 0), 0u); // unbypass
    // Clears the record, so nothing from the earlier calls can satisfy the checks after the
    // reload.
    std::memset(&detector(128), 0, sizeof(rfdetectors_tbl_t));
    ASSERT_EQ(vtldb_ModifyBypassExpiry(128, 1, until), 0u);
    // The expiry has gone from number to text and back. Getting the same second for both zones
    // shows that the writer and the loader agree on the form.
    ASSERT_EQ(vtldb_getRfDetectors(shm, 128), 0u);
    EXPECT_EQ(detector(128).zoneMode.mode_bypassExpiry, until);
    EXPECT_EQ(detector(128).zoneMode2.mode_bypassExpiry, until);

    vtllog::Capture capture;
    EXPECT_EQ(vtldb_ModifyBypassExpiry(129, 1, -1), 72u);
    EXPECT_TRUE(capture.contains("Invalid index: 129"));
    EXPECT_EQ(vtldb_ModifyBypassExpiry(-1, 1, -1), 72u);
    refuseUpdates();
    // Lifts the bypass while the row refuses it. The area already shows the zone as active, but
    // the row still has it bypassed.
    EXPECT_NE(vtldb_ModifyBypassExpiry(128, 0, 0), 0u);
    EXPECT_TRUE(capture.contains("SQL error. Failed to execute this transaction: UPDATE rf_detectors SET"));
    EXPECT_EQ(detector(128).zoneMode.mode_bypass, 0); // shared first
}

TEST_F(RfDetectors, ModelParameterSettersBypassFirstAndReportEveryFailure)
{
    learn(10, kQmv);
    learn(11, kTrux);
    learn(12, kZ9);
    ASSERT_EQ(vtldb_setQMVParameters(1, 900, 1, 10), 0u);
    EXPECT_EQ(detector(10).rfDetectors_qmve_isPetImmune, 1);
    EXPECT_EQ(device(10).infoInterval, 900);
    EXPECT_EQ(rowInt("rfDetectors_infoInterval", 10), 900);
    EXPECT_EQ(rowText("rfDetectors_zoneMode_mode_bypassExpiry", 10), "-1");
    EXPECT_EQ(detector(10).zoneMode.mode_bypass, 1);

    // The arguments are the interval, the bypass flag, the chime and the id. The Qlv setter works
    // on a Trux here.
    ASSERT_EQ(vtldb_setQLVParameters(1200, 0, 1, 11), 0u);
    EXPECT_EQ(device(11).infoInterval, 1200);
    EXPECT_EQ(detector(11).zoneMode.mode_chime, 1);
    EXPECT_EQ(rowInt("rfDetectors_zoneMode_mode_chime", 11), 1);

    ASSERT_EQ(vtldb_setZ9Parameters(1, 5, 7, 2, 1440, 1, 25, 600, 0, 1, 12), 0u);
    const rfdetectors_tbl_t &z9 = detector(12);
    // The division drops the remainder: 25 / 10 gives 2, in the area and in the row.
    EXPECT_EQ(z9.rfDetectors_mefa_irSlidingWindow, 2); // 25 in tenths
    EXPECT_EQ(rowInt("rfDetectors_mefa_irSlidingWindow", 12), 2);
    EXPECT_EQ(z9.rfDetectors_magnetParams_enableLed, 1);
    EXPECT_EQ(z9.rfDetectors_bvq_grossShock, 7);
    EXPECT_EQ(z9.rfDetectors_bvq_surfaceType, 2);
    EXPECT_EQ(z9.rfDetectors_newDevicesCommon_periodicBitExecution, 1440u);
    EXPECT_EQ(z9.rfDetectors_z9_tamperEnabled, 1);
    EXPECT_EQ(rowInt("rfDetectors_z9_tamperEnabled", 12), 1);
    EXPECT_EQ(rowInt("rfDetectors_infoInterval", 12), 600);

    vtllog::Capture capture;
    for (uint32_t result : {vtldb_setQMVParameters(1, 1, 1, 129), vtldb_setQLVParameters(1, 1, 1, 129),
                            vtldb_setZ9Parameters(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 129)}) {
        EXPECT_EQ(result, 72u);
    }
    // One line for each of the three setters, so none of them refuses the index silently.
    EXPECT_EQ(capture.count("Invalid index: 129"), 3u);

    // The bypass is stored, the parameters are refused: the failure is reported.
    refuseUpdates("rfDetectors_infoInterval");
    // The trigger watches the interval column only, so the UPDATE of the bypass passes and the one
    // with the parameters fails. The result must report the second failure although the first step
    // worked.
    EXPECT_EQ(vtldb_setQMVParameters(0, 60, 0, 10), 34u);
    EXPECT_EQ(device(10).infoInterval, 60); // written in any case
    EXPECT_TRUE(capture.contains("SQL error. SQL query is UPDATE rf_detectors SET rfDetectors_qmve_isPetImmune"));
    EXPECT_EQ(vtldb_setQLVParameters(60, 1, 0, 11), 34u);
    // The interval and the chime keep the values of the earlier call, as the Qlv setter copies
    // them only after the row was written. The bypass from its first step is in place, so a failed
    // call can still have changed the area.
    EXPECT_EQ(device(11).infoInterval, 1200); // database first
    EXPECT_EQ(detector(11).zoneMode.mode_chime, 1);
    EXPECT_EQ(detector(11).zoneMode.mode_bypass, 1);
    EXPECT_EQ(vtldb_setZ9Parameters(0, 0, 0, 0, 0, 0, 0, 60, 0, 0, 12), 34u);
    EXPECT_EQ(device(12).infoInterval, 60);

    // A refused bypass stops the Qlv and Z9 setters before their parameters.
    exec("DROP TRIGGER refuse");
    // The old trigger had to go first because the name is reused. Now the first step fails and the
    // parameter columns would be accepted, the reverse of the case above.
    refuseUpdates("rfDetectors_zoneMode_mode_bypass");
    EXPECT_EQ(vtldb_setQLVParameters(300, 0, 0, 11), 34u);
    EXPECT_TRUE(capture.contains("Failed to modify bypass in DB for device ID: 11"));
    // Still 1200 and not 300: the row would have taken the interval, so the setter must have
    // stopped after the bypass.
    EXPECT_EQ(rowInt("rfDetectors_infoInterval", 11), 1200);
    EXPECT_EQ(vtldb_setZ9Parameters(0, 0, 0, 0, 0, 0, 0, 300, 0, 0, 12), 34u);
    EXPECT_TRUE(capture.contains("vtldb_ModifyBypassExpiry( 12, 0 ) failed!"));
    // The 60 comes from the earlier refused call, which wrote the area in any case. The 300 of
    // this call must not appear.
    EXPECT_EQ(device(12).infoInterval, 60);
    // The Qmv setter stores its parameters even after a failed bypass, so a result of 34 here does
    // not mean that the interval is unchanged.
    EXPECT_EQ(vtldb_setQMVParameters(1, 300, 0, 10), 34u); // goes on, and says so
    EXPECT_EQ(rowInt("rfDetectors_infoInterval", 10), 300);
}

TEST_F(RfDetectors, DatabaseFirstSettersLeaveTheAreaWhenTheRowRefuses)
{
    // The byte order is calibration required, gross shock, repetitive shock and surface type, as
    // the stored check below takes them apart.
    const uint8_t bvq[4] = {1, 20, 21, 3};
    // Each case pairs a setter with a check of the area and one column of the row. New
    // database-first setters can be added as a case, with values that differ from the defaults so
    // that stored() is false beforehand.
    struct Case {
        const char *name;
        std::function<uint32_t(int32_t)> call;
        std::function<bool(const rfdetectors_tbl_t &)> stored;
        const char *column;
        int32_t value;
    } cases[] = {
        {"bvq", [&](int32_t id) { return vtldb_UpdateBvqParameters(bvq, id); },
         [](const rfdetectors_tbl_t &r) {
             return r.rfDetectors_bvq_calibrationRequired == 1 && r.rfDetectors_bvq_grossShock == 20 &&
                    r.rfDetectors_bvq_repetitiveShock == 21 && r.rfDetectors_bvq_surfaceType == 3;
         },
         "rfDetectors_bvq_repetitiveShock", 21},
        {"magnet", [](int32_t id) { return vtldb_UpdateMagnetParameters(9, 1, 1, id); },
         [](const rfdetectors_tbl_t &r) {
             return r.rfDetectors_trux_shockAttenuation == 9 && r.rfDetectors_magnetParams_magnet == 1 &&
                    r.rfDetectors_magnetParams_enableLed == 1;
         },
         "rfDetectors_trux_shockAttenuation", 9},
        {"cabinet", [](int32_t id) { return vtldb_UpdateMagnetMirel(1, id); },
         [](const rfdetectors_tbl_t &r) { return r.rfDetectors_trux_MirelCabinetMagnet == 1; },
         "rfDetectors_trux_MirelCabinetMagnet", 1},
    };
    // Detector 128 is for the calls that succeed. Detector 1 is left untouched until the refusal,
    // so a stored value found there could only come from the refused call.
    learn(1, kTrux);
    learn(128, kTrux);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.call(128), 0u);
        EXPECT_TRUE(c.stored(detector(128)));
        EXPECT_EQ(rowInt(c.column, 128), c.value);
        EXPECT_EQ(c.call(129), 72u);
        EXPECT_EQ(c.call(-1), 72u);
    }
    EXPECT_EQ(vtldb_UpdateBvqParameters(nullptr, 1), 72u);
    refuseUpdates();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(1), 34u);
        // The row refused, so the area must not have the values either. This is the opposite of
        // the camera setters, which copy first.
        EXPECT_FALSE(c.stored(detector(1)));
    }
}

TEST_F(RfDetectors, QmveSensitivityOfOneRowOrOfEveryQmve)
{
    learn(1, kQmve);
    learn(2, kQmve);
    learn(3, kQmv);
    // Id 0 selects every row of type Qmve. Row 3 is of another type and shows that the type limits
    // the UPDATE.
    ASSERT_EQ(vtldb_updateQmveParametersDB(0, 3), 0u);
    EXPECT_EQ(rowInt("rfDetectors_qmve_sensitivity", 1), 3);
    EXPECT_EQ(rowInt("rfDetectors_qmve_sensitivity", 2), 3);
    EXPECT_EQ(rowInt("rfDetectors_qmve_sensitivity", 3), 0);
    ASSERT_EQ(vtldb_updateQmveParametersDB(2, 9), 0u);
    EXPECT_EQ(rowInt("rfDetectors_qmve_sensitivity", 1), 3);
    EXPECT_EQ(rowInt("rfDetectors_qmve_sensitivity", 2), 9);
    // This setter changes the database only, so the area still has 0. Whoever calls it must update
    // the shared field as well.
    EXPECT_EQ(detector(2).rfDetectors_qmve_sensitivity, 0); // the caller's field
}

TEST_F(RfDetectors, FogGeneratorSettingsStatusAndIgnitionTime)
{
    learn(128, kFog);
    learn(4, kQmvep);
    learn(5, kZurk);
    // The arguments are the id, the wired flag and the resistor mode, then each camera with its
    // delay, 4 with 30 and 5 with 60, and at the end the arm awareness of the two cameras.
    ASSERT_EQ(vtldb_updateFogParametersDB(128, 1, 2, 4, 30, 5, 60, 1, 1), 0u);
    const rfdetectors_tbl_t &fog = detector(128);
    EXPECT_EQ(fog.rfdetectors_fog_wiredconnection, 1);
    EXPECT_EQ(fog.rfdetectors_fog_resistormode, 2);
    EXPECT_EQ(fog.rfDetectors_common_firstPriorityCamera, 4);
    EXPECT_EQ(fog.rfdetectors_fog_firstprioritycameradelay, 30);
    EXPECT_EQ(fog.rfDetectors_common_secondPriorityCamera, 5);
    EXPECT_EQ(fog.rfdetectors_fog_secondprioritycameradelay, 60);
    EXPECT_EQ(rowInt("rfdetectors_fog_secondprioritycameradelay", 128), 60);
    EXPECT_EQ(rowInt("rfDetectors_common_firstPriorityCamera", 128), 4);
    // The call for the fog generator also changes the records of the two cameras it names, one a
    // Qmvep and one a Zurk.
    EXPECT_EQ(detector(4).rfDetectors_cameraParams_armAwareness, 1);
    EXPECT_EQ(detector(5).rfDetectors_cameraParams_armAwareness, 1);
    EXPECT_EQ(rowInt("rfDetectors_cameraParams_armAwareness", 4), 0); // the camera's row keeps its own

    const shared_memory_s before = *shm;
    EXPECT_EQ(vtldb_updateFogParametersDB(0, 1, 2, 4, 30, 5, 60, 0, 0), 45u);
    EXPECT_EQ(vtldb_updateFogParametersDB(129, 1, 2, 4, 30, 5, 60, 0, 0), 45u);
    // The camera ids are checked like the generator's own. One bad id refuses the whole call,
    // including the settings of the generator and of the other camera.
    EXPECT_EQ(vtldb_updateFogParametersDB(128, 1, 2, 129, 30, 5, 60, 0, 0), 45u);
    EXPECT_EQ(vtldb_updateFogParametersDB(128, 1, 2, 4, 30, 255, 60, 0, 0), 45u);
    EXPECT_EQ(vtldb_updateFogStatusDB(0, 1), 45u);
    EXPECT_EQ(vtldb_updateFogStatusDB(129, 1), 45u);
    EXPECT_EQ(vtldb_updateFogLastDoneIgnitionTime(0, 5), 45u);
    EXPECT_EQ(vtldb_updateFogLastDoneIgnitionTime(129, 5), 45u);
    EXPECT_EQ(std::memcmp(&before, shm, sizeof before), 0);

    // A burst of switches ends with the last flag in the row.
    for (uint8_t enabled : {1, 0, 1}) {
        ASSERT_EQ(vtldb_updateFogStatusDB(128, enabled), 0u);
    }
    EXPECT_EQ(fog.rfdetectors_fog_enabled, 1);
    // The area has the last flag at once, but the row is read after drain() because writes may
    // still be waiting. Their order matters: an older flag written last would leave 0 or a stale
    // value.
    drain();
    EXPECT_EQ(rowInt("rfdetectors_fog_enabled", 128), 1);

    ASSERT_EQ(vtldb_updateFogLastDoneIgnitionTime(128, 1700000000), 0u);
    // The table has no column for this time, and a load clears the field, so it lasts only until
    // the detector is loaded again.
    EXPECT_EQ(fog.rfdetectors_fog_lastDoneIgnitionTime, 1700000000);
}

TEST_F(RfDetectors, ArmAwarenessAndTruxStatePrintFlags)
{
    learn(128, kTrux);
    // Both setters have the same shape, so a pointer to the member lets one loop check the right
    // field of the record for each.
    struct Case {
        std::function<uint32_t(int32_t, uint8_t)> set;
        const char *column;
        const char *log;
        uint8_t rfdetectors_tbl_t::*field;
    } cases[] = {
        {vtldb_setArmAwarness, "rfDetectors_cameraParams_armAwareness",
         "Update of armAwareness settings for device rf id 128 to ",
         &rfdetectors_tbl_t::rfDetectors_cameraParams_armAwareness},
        {vtldb_setPrintMagnetState2Uart, "rfdetectors_trux_drtevkosolution_printstate2uart",
         "Update of drTevkoSolutionPrintTruxState2Uart settings for device rf id 128 to ",
         &rfdetectors_tbl_t::rfdetectors_trux_drtevkosolution_printstate2uart},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.column);
        vtllog::Capture capture;
        // Any value but 0 counts as set: 7 must become 1 in the area and in the row, and read
        // "true" in the log.
        ASSERT_EQ(c.set(128, 7), 0u);
        EXPECT_EQ(detector(128).*c.field, 1);
        EXPECT_EQ(rowInt(c.column, 128), 1);
        EXPECT_TRUE(capture.contains(std::string(c.log) + "true"));
        ASSERT_EQ(c.set(128, 0), 0u);
        EXPECT_EQ(rowInt(c.column, 128), 0);
        EXPECT_TRUE(capture.contains(std::string(c.log) + "false"));
        EXPECT_EQ(c.set(0, 1), 45u);
        EXPECT_EQ(c.set(129, 1), 45u);
    }
}

TEST_F(RfDetectors, BlobParametersBindTheirBytesAndAnEmptyBlobIsNoNull)
{
    exec("CREATE TABLE blobs (id INTEGER, value BLOB)");
    const uint8_t bytes[3] = {0, 'x', 0};
    db_internal::Params params;
    // Parameters are matched by their place in the chain, from ?1 to ?4, so the names may repeat
    // for the second row.
    params.integer("id", 1).blob("value", bytes, sizeof bytes).integer("id", 2).blob("value", nullptr, 0);
    ASSERT_EQ(transact_getreclist(nullptr, "INSERT INTO blobs VALUES (?1, ?2), (?3, ?4)", params.record()), 0u);
    // The first byte is zero, so a length taken from the text would be 0. All three bytes arrive
    // only if the given size is used.
    EXPECT_EQ(queryText("SELECT hex(value) FROM blobs WHERE id = 1"), "007800");
    // SQLite binds a null pointer as NULL, and joining NULL to anything gives NULL. The text
    // "blob0" therefore shows a real blob of length 0.
    EXPECT_EQ(queryText("SELECT typeof(value) || length(value) FROM blobs WHERE id = 2"), "blob0");
}

} // namespace
