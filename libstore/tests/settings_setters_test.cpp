// Settings setters on a test board: what a setter stores is seen by another
// program, reaches its row and comes back from a fresh fill; refused values
// and refused statements leave what they should.
#include "DrivenClock.h"
#include "db_Dialers.h"
#include "db_ProcessRegistry.h"
#include "db_Sirens.h"
#include "db_TagReaders.h"
#include "device_store_fixture.h"
#include "rf_api_vtl.h"
#include "shmem_cellularNetworks.h"
#include "shmem_deviceSettings.h"
#include "shmem_mainBroker.h"
#include "shmem_panelSettings.h"
#include "shmem_reflection.h"
#include "shmem_reports.h"
#include "shmem_sigfox.h"

#include <functional>
#include <gtest/gtest.h>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using storetest::DeviceStoreTest;

// Checks the settings setters in the three places they touch: the shared area shm, the database
// rows and the log. The Settings fixture registers four devices and fills the area from the
// database. expectRoundTrip() then compares chosen fields as the setters left them, as a second
// program reads them and as a fresh fill brings them back. The fill clears the area first, so a
// value that never reached its row is lost there. The remaining tests cover refused values,
// statements refused by triggers, and settings whose row and area are expected to differ.
constexpr int32_t kTrux = 5, kQmv = 6, kReader = 2, kSiren = 3;

// Fields are handled as places in the area, not as values, so that one list serves this process,
// the probe program and the area after a refill.
class Settings : public DeviceStoreTest {
  protected:
    void SetUp() override
    {
        DeviceStoreTest::SetUp();
        // The device ids double as array indexes in the area: detector 6 is shm->detectors[6] and
        // also the row whose rfDetectors_device_id is 6.
        ASSERT_EQ(addRfDetectorsDevice(0xD0000005u, RF_API_DEV_TYPE_TRUX, 0, kTrux, 1), 0u);
        ASSERT_EQ(addRfDetectorsDevice(0xD0000006u, RF_API_DEV_TYPE_QMV, 0, kQmv, 1), 0u);
        ASSERT_EQ(addTagReaderDevice(0x7A000002u, RF_API_DEV_TYPE_LQ5, 0, kReader, 1), 0u);
        ASSERT_EQ(addSirenDevice(0x51000003u, RF_API_DEV_TYPE_WYL, 0, kSiren, 1), 0u);
        fill();
    }

    // upkeepd's fill into a cleared area: whatever the area holds after it
    // came from the database.
    void fill()
    {
        // Only the content is cleared and the area stays at its address, so references into it
        // taken before a fill, such as status in the last test, remain usable after it.
        std::memset(shm, 0, sizeof *shm);
        vtldb_reflectPanelDBTablesOnShmem();
    }

    // An offset is kept instead of a pointer, because another process may map the same area at a
    // different address.
    struct Field {
        std::string name;
        size_t offset;
        size_t length;
    };
    // The member has to lie inside *shm, as its offset is the distance from the start of the area.
    // It is taken by reference, so an array keeps its type and sizeof gives its full length,
    // including the bytes behind a text's terminator.
    template <typename T> Field field(const std::string &name, const T &member) const
    {
        return Field{name, static_cast<size_t>(reinterpret_cast<const char *>(&member) - reinterpret_cast<char *>(shm)),
                     sizeof member};
    }
    // Gives two lower-case digits per byte in memory order: the bytes 10 and 255 become "0aff".
    // The probe's output has to use the same form, since the two are compared as text.
    std::string hex(const Field &f) const
    {
        std::ostringstream out;
        const auto *bytes = reinterpret_cast<const unsigned char *>(shm) + f.offset;
        for (size_t i = 0; i < f.length; ++i) {
            // The width holds for the next output alone, so it is set again for each byte. Without
            // the cast the byte would be printed as a character.
            out << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(bytes[i]);
        }
        return out.str();
    }
    // The fields as another program of the board reads them.
    std::vector<std::string> seenByAnotherProgram(const std::vector<Field> &fields)
    {
        // Each field becomes one argument of the form offset:length, so 4 bytes at offset 100 are
        // asked for as "100:4". The answers are matched to the fields by their order.
        std::vector<std::string> args{"bytes"};
        for (const Field &f : fields) {
            args.push_back(std::to_string(f.offset) + ":" + std::to_string(f.length));
        }
        paneltest::ChildProcess probe(LIBSTORE_SHMEM_PROBE, args, board.environment());
        EXPECT_TRUE(probe.wait(std::chrono::seconds(30)));
        EXPECT_EQ(probe.exitCode(), 0) << probe.output();
        std::vector<std::string> seen;
        std::istringstream lines(probe.output());
        for (std::string line; std::getline(lines, line);) {
            // Other lines in the probe's output are skipped. rfind() with position 0 tests the
            // start of the line alone, and substr(6) drops the 6 characters of "bytes ".
            if (line.rfind("bytes ", 0) == 0) {
                seen.push_back(line.substr(6));
            }
        }
        return seen;
    }
    // The order of the steps matters: the bytes are noted first, then the other program reads the
    // area the setters left, and the fill comes last because it wipes that state. After this call
    // the area holds what the database gave.
    void expectRoundTrip(const std::vector<Field> &fields)
    {
        std::vector<std::string> stored;
        for (const Field &f : fields) {
            stored.push_back(hex(f));
        }
        const std::vector<std::string> seen = seenByAnotherProgram(fields);
        // The loop below uses one index for both lists, so a probe that answered fewer lines has
        // to end the check here.
        ASSERT_EQ(seen.size(), fields.size());
        // Rows may still be waiting in the background writer. A fill that ran ahead of them would
        // bring back the old values and blame the setter.
        EXPECT_TRUE(db_backgroundWriter::flush(std::chrono::seconds(10)));
        fill();
        for (size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(seen[i], stored[i]) << fields[i].name << " as another program sees it";
            EXPECT_EQ(hex(fields[i]), stored[i]) << fields[i].name << " after a fresh fill";
        }
    }

    // Returns a reference, so tests can also put values straight into the area without a setter.
    // The id is used as the index without a range check.
    rfdetectors_tbl_t &detector(int32_t id) { return shm->detectors[id]; }
};

// Each setter here changes a device or the video profiles. The clock is set to a known time, so
// stored times can be compared exactly, both as numbers in the area and as text in the rows.
TEST_F(Settings, DeviceSettingsAndScenariosComeBackFromTheirRows)
{
    // 2026-11-25 10:20:30 UTC: the board has no zone of its own.
    paneltest::DrivenClock clock(board::ManualClock::kDefaultMonotonicMs, 1795602030);
    // Copied before the setters run, because profile 4 is expected to come through the scenario
    // call unchanged.
    const videoprofiles_tbl_t profile4 = shm->videoProfiles[4];

    // Starts from the detector's present zone mode: the setter takes the whole struct, so bits
    // that are not set here are passed on with the values they already had.
    zoneMode_s zone = detector(kTrux).zoneMode;
    zone.mode_hours24DirectEntryexitWalkThrough = 3;
    zone.mode_chime = 1;
    zone.scenario_full = 1;
    zone.scenario_scenario2 = 1;
    zone.scenario_perimetral = 1;
    zone.mode_type = 1;
    zoneMode_s shockZone = detector(kTrux).zoneMode2;
    shockZone.mode_chime = 1;
    shockZone.mode_type = 6;
    shockZone.scenario_annex = 1;

    // The lambdas run later, in list order. They refer to zone and shockZone instead of copying
    // them, so both have to outlive the loop.
    const std::vector<std::pair<const char *, std::function<uint32_t()>>> setters = {
        {"zone mode", [&] { return vtldb_updateRfDetectorZoneMode(kTrux, zone); }},
        {"second zone mode", [&] { return vtldb_updateRfDetectorZoneMode2(kTrux, shockZone); }},
        {"magnet and shock", [&] { return vtldb_updateRfDetectorMode(kTrux, 1, 0); }},
        {"inactivity", [&] { return vtldb_updateInactiveBit(kQmv, 1); }},
        {"supervision", [&] { return vtldb_updateRfDetectorSupervisoryTimeout(kQmv, 45); }},
        {"last detection", [&] { return vtldb_updateLastDetectionTime(kQmv); }},
        {"perimeter sound", [&] { return vtldb_updateDeviceEnablePerimeterSound(kSiren, 1); }},
        {"Lq5 indoor", [&] { return vtldb_setLq5Indoor(kReader, 1); }},
        {"reader lock", [&] { return vtldb_setTagReaderIsLocked(kReader, 1, 1795605630); }},
        {"scenarios", [&] { return vtldb_programScenario("12300000000"); }},
    };
    for (const auto &[name, set] : setters) {
        EXPECT_EQ(set(), 0u) << name;
    }

    EXPECT_EQ(detector(kTrux).zoneMode.mode_chime, 1);
    EXPECT_EQ(detector(kQmv).rfDetectors_lastDetectionTime, 1795602030);
    // The digits of "12300000000" belong to the profiles in order, starting with profile 1. The
    // checks show their effect: 1 enables without automatic transmission, 2 disables, 3 enables
    // with it, and the 0 for profile 4 leaves that profile untouched.
    const videoprofiles_tbl_t *p = shm->videoProfiles;
    EXPECT_EQ(std::make_pair(p[1].videoProfiles_enable, p[1].videoProfiles_transmitVideoAutomatically),
              std::make_pair(uint8_t{1}, uint8_t{0}));
    EXPECT_EQ(p[2].videoProfiles_enable, 0);
    EXPECT_EQ(std::make_pair(p[3].videoProfiles_enable, p[3].videoProfiles_transmitVideoAutomatically),
              std::make_pair(uint8_t{1}, uint8_t{1}));
    EXPECT_EQ(std::memcmp(&p[4], &profile4, sizeof profile4), 0);

    // The round trip shows that the three views agree, not that the value is the right one. Values
    // that matter in themselves are checked directly above, such as the chime bit and the
    // detection time.
    expectRoundTrip({field("zone mode", detector(kTrux).zoneMode), field("second zone mode", detector(kTrux).zoneMode2),
                     field("magnet", detector(kTrux).rfDetectors_magnetParams_magnet),
                     field("shock", detector(kTrux).rfDetectors_magnetParams_shock),
                     field("inactivity", detector(kQmv).zoneMode.mode_inactivity),
                     field("supervision", detector(kQmv).rfDetectors_periodicSupervisory),
                     field("last detection", detector(kQmv).rfDetectors_lastDetectionTime),
                     field("perimeter sound", shm->Sirens[kSiren].sirens_siren_wylSound_enablePerimeterSound),
                     field("exit beeps", shm->TagReaders[kReader].tagReaders_lq5_enableExitBeeps),
                     field("functionality", shm->TagReaders[kReader].tagReaders_lq5_functionality),
                     field("locked", shm->TagReaders[kReader].tagReaders_islocked),
                     field("lock expiry", shm->TagReaders[kReader].tagReaders_lockExpiry),
                     field("profiles 1 to 4", shm->videoProfiles[1]), field("profile 2", shm->videoProfiles[2]),
                     field("profile 3", shm->videoProfiles[3]), field("profile 4", shm->videoProfiles[4])});
    // The area holds this time as a number, but the row holds text, with the month before the day.
    EXPECT_EQ(queryText("SELECT rfDetectors_lastDetectionTime FROM rf_detectors WHERE rfDetectors_device_id = 6"),
              "11-25-2026 10:20:30");
    // This column uses another text form than the detection time. The expiry passed in was
    // 1795605630, which is 3600 seconds after the clock's 10:20:30 and so reads 11:20:30.
    EXPECT_EQ(queryText("SELECT tagReaders_lockExpiry FROM tag_readers WHERE tagReaders_device_id = 2"),
              "Wed Nov 25 11:20:30 2026");
}

TEST_F(Settings, PanelReportAndBrokerSettingsComeBackFromTheirRows)
{
    paneltest::DrivenClock clock;
    // A copy of the present delays, so that the fields not set below go back to the setter as they
    // were.
    timerDelay_s delays = shm->timerDelay;
    delays.timerDelay_entryTimer = 30;
    delays.timerDelay_exitTimer = 45;
    delays.timerDelay_partArmEntryTimer = 20;
    delays.timerDelay_partArmExitTimer = 25;
    delays.sectimers[2] = sectimers_tbl_t{11, 12, 13};
    // The setter gets a pointer to this record when its lambda runs, so it has to live until the
    // loop is done. The key is also searched for in the log afterwards.
    const sigfoxIdKey_s credentials{"0A1B2C3D", "00112233445566778899AABBCCDDEEFF"};

    // PG91 has to come before PG90. While PG91 is off, PG90 is not kept in its row, and its round
    // trip would then fail after the fill.
    const std::vector<std::pair<const char *, std::function<uint32_t()>>> setters = {
        {"PG91", [] { return vtldb_setProgram91(1); }},
        {"PG90", [] { return vtldb_setProgram90(1); }},
        {"beeps", [] { return vtldb_setEntryExitBeepsInPanel(1); }},
        {"silent panic", [] { return vtldb_setSilentPanic(1); }},
        {"unlock duration", [] { return vtldb_setUnlockButtonDurationAfterDisarm(300); }},
        {"linked lock", [] { return vtldb_setlinkedDanalockForUnlock(2); }},
        {"magnetic events", [] { return vtldb_enableMagneticsEvents(1); }},
        {"led", [] { return vtldb_enableLed(1); }},
        {"print period", [] { return vtldb_updateUartpKeepAlivePrintPeriod(15); }},
        {"home care", [] { return vtldb_enableDrTevkoHomeSolution(1); }},
        {"SD button", [] { return vtldb_updateSDButtonStatus(2); }},
        {"chime button", [] { return vtldb_updateChimeButtonStatus(1); }},
        {"installation", [] { return vtldb_updateInstallationCompleteIndication(1); }},
        {"delays", [&] { return vtldb_updateTimerDelay(delays, 40, 180); }},
        {"test period", [] { return vtldb_updatePeriodicTestParams(7, 12, 30, 3, 2); }},
        {"reset period", [] { return vtldb_updatePeriodicResetPeriod(1, 2, 3); }},
        {"ITR", [] { return vtldb_updatePeriodicItrTimer(2, 4, 6); }},
        {"ITR on", [] { return vtldb_enablePeriodicItr(1); }},
        {"status message", [] { return vtldb_programCommStatusPeriodicMsg(1, 600, 1); }},
        {"keep-alive", [] { return vtldb_programPeriodicPingPeriodicity('1', 1, 120, 1, 240, 1, 480); }},
        {"MQTT keep-alive", [] { return vtldb_programStunKeepAliveMQTTPeriodicity('4', 30, 900); }},
        {"keep-alive dialer", [] { return vtldb_programPingDestinationAddress(9, 0, 1, 2, "stun.example.net", 3478); }},
        {"broker", [] { return vtldb_programMainPBrokerConnectParameters("broker.example.net", 8884, 90); }},
        {"interfaces", [] { return vtldb_programMainPBrokerSupportedInterfaces(3); }},
        {"auth", [] { return vtldb_programMainPBrokerAuthParameters(1, 1, "panel-user", "s3cret-pw"); }},
        {"topic", [] { return vtldb_programMainPBrokerTopic(3, 2, 1, "panel/events", 1, 0, "hello", 1); }},
        {"report period", [] { return vtldb_updateReportSeenCellularNetworksPeriodic(7); }},
        {"banned", [] { return vtldb_addToBannedNetworkList("42501", 60); }},
        {"preferred", [] { return vtldb_enablePreferredNetwork(1, "425", "03", 120); }},
        {"sigfox", [] { return vtldb_updateSigFoxFunctionality(1, 1); }},
        {"sigfox window", [] { return vtldb_updateSigFoxKeepAlivePeriod(3, 22, 30, 1, 15); }},
        {"sigfox key", [&] { return vtldb_updateSigFoxKeyId(&credentials, 1); }},
        {"sigfox limit", [] { return vtldb_setSigFoxDailyCounterLimit(20); }},
        {"sigfox daily", [] { return vtldb_setSigFoxDailyCounter(5); }},
        {"sigfox cyclic", [] { return vtldb_incrementSigFoxCyclicCounter(); }},
    };
    // Read before the setters, as the keep-alive call for dialer 9 is expected to add a dialer and
    // raise the count by one.
    const uint16_t dialersBefore = shm->dialersCount;
    // Has to start before the setters: the password and key checks below prove something only if
    // the lines written by those calls were captured.
    vtllog::Capture log;
    for (const auto &[name, set] : setters) {
        EXPECT_EQ(set(), 0u) << name;
    }
    EXPECT_EQ(shm->dialersCount, dialersBefore + 1); // the new keep-alive dialer is counted
    EXPECT_TRUE(log.noneContains("s3cret-pw"));
    EXPECT_TRUE(log.noneContains(credentials.sigfox_key));
    // The window was given as 22:30 to 01:15 and crosses midnight: 90 minutes up to 24:00 and 75
    // after it make 165.
    EXPECT_EQ(shm->sigfox.sigfox_keepWindowDurationAlive, 165);
    // The ringing duration is the second argument of the delays call, not a member of the delays
    // passed in.
    EXPECT_EQ(shm->timerDelay.voiceExtenders_phoneCallRingingDuration, 40);

    const panelstatus_tbl_t &status = shm->controlPanelStatus;
    // Text fields are compared over their whole length, so bytes behind the terminator count as
    // well: a setter that left the rest of an older, longer text there would differ from a fresh
    // fill. Where a whole block such as periodic or sigfox is listed, the same holds for fields no
    // setter here touched.
    expectRoundTrip({field("PG90", status.prog90Enable),
                     field("PG91", status.prog91Enable),
                     field("sound", shm->sound),
                     field("panel parameters", shm->panelParameters),
                     field("home care", shm->otherParameters.drtevkosolution_uart_print_seconds),
                     field("home care control", shm->otherParameters.drtevkosolution_ctrl),
                     field("SD button", status.callSDButtonStatus),
                     field("chime button", status.chimeButtonStatus),
                     field("installation", status.installationCompleteIndication),
                     field("delays", shm->timerDelay.timerDelay_entryTimer),
                     field("sec timers", shm->timerDelay.sectimers),
                     field("periodic", shm->periodic),
                     field("keep-alive", shm->dialerConfig),
                     field("dialer count", shm->dialersCount),
                     field("broker address", shm->mainBroker.server_address),
                     field("broker port", shm->mainBroker.server_port),
                     field("broker keep-alive", shm->mainBroker.server_keep_alive),
                     field("broker user", shm->mainBroker.server_username),
                     field("broker password used", shm->mainBroker.server_pwd),
                     field("broker password", shm->mainBroker.server_userpwd),
                     field("broker secure", shm->mainBroker.server_secure),
                     field("broker interfaces", shm->mainBroker.server_mqtt_supported_interfaces),
                     field("topic name", shm->mqttTopics[3].topic_name),
                     field("report period", shm->cellular.cellular_reportSeenCellularNetworksPeriodic),
                     field("banned", shm->cellular.banned_networks_list),
                     field("banned expiry", shm->cellular.banned_networks_exparation_time),
                     field("preferred", shm->cellular.preferred_network_mcc),
                     field("preferred mnc", shm->cellular.preferred_network_mnc),
                     field("preferred on", shm->cellular.preferred_network_enabled),
                     field("preferred expiry", shm->cellular.preferred_network_exparation_time),
                     field("sigfox", shm->sigfox)});
    // The area was refilled by the round trip, so this password came from its row.
    EXPECT_EQ(std::string(shm->mainBroker.server_userpwd), "s3cret-pw");
    // The fill puts a dialer in the slot of its id; the setter took the lowest free slot.
    const dialers_tbl_t *stun = nullptr;
    // The search goes by id because the slot may have changed with the fill. A null result means
    // that the dialer did not come back at all.
    for (const dialers_tbl_t &d : shm->Dialers) {
        stun = d.dialers_id == 9 ? &d : stun;
    }
    ASSERT_NE(stun, nullptr);
    // Type 1 is what the keep-alive setter works with: in the test of refused values, an existing
    // dialer of type 2 is turned down as not being STUN.
    EXPECT_EQ(stun->dialers_commType, 1);
    EXPECT_EQ(stun->dialers_commChannel, 2);
    EXPECT_EQ(stun->dialers_srvPort, 3478);
    EXPECT_STREQ(stun->dialers_ipOrDomain, "stun.example.net");
}

// The area is first brought into states that make the setters refuse, then each bad call must
// answer its code and change nothing. The preparation writes to the area alone, so area and rows
// are each compared with their own earlier state.
TEST_F(Settings, RefusedValuesChangeNeitherTheAreaNorTheRows)
{
    // Set straight in the area: it makes this magnet a shock magnet, which the perimeter scenario
    // asked for below must not accept.
    detector(kTrux).rfDetectors_magnetParams_shock = 1;
    zoneMode_s perimeter = detector(kTrux).zoneMode;
    perimeter.scenario_perimetral = 1;
    // The other three delays get usable values, which leaves the exit delay of 0 as the reason for
    // the refusal.
    timerDelay_s noExit = shm->timerDelay;
    noExit.timerDelay_entryTimer = 30;
    noExit.timerDelay_exitTimer = 0;
    noExit.timerDelay_partArmEntryTimer = 20;
    noExit.timerDelay_partArmExitTimer = 25;
    // Ids run one ahead of the slots, so slot 8 would get id 9; it takes 10 instead, and dialer 9
    // is neither found nor given a free slot. Slot 3, with id 4, gets type 2 for the case of an
    // existing dialer of the wrong type.
    for (int i = 0; i < MAX_DIALERS; ++i) { // every slot used, none by dialer 9
        shm->Dialers[i].dialers_id = static_cast<uint8_t>(i == 8 ? 10 : i + 1);
        shm->Dialers[i].dialers_commType = i == 3 ? 2 : 1;
    }
    sigfox_s &sigfox = shm->sigfox;
    // From 255 the increment has to be refused with code 17 and leave the counter where it is.
    sigfox.sigfox_dailyCounter = 255;

    // Taken after the preparation above, since those direct writes belong to the state that has to
    // survive the calls.
    const auto areaBefore = std::make_unique<shared_memory_s>(*shm);
    // A sample of the tables the refused setters would write: the perimeter bits of all detectors,
    // the exit delay with the banned list, the number of dialers and the Sigfox counter.
    const std::string rowsBefore =
        queryText("SELECT group_concat(rfDetectors_zoneMode_scenario_perimetral) FROM rf_detectors") +
        queryText("SELECT CAST(timerDelay_exitTimer AS TEXT) || banned_networks_list FROM panel_config") +
        queryText("SELECT CAST(count(*) AS TEXT) FROM dialers") +
        queryText("SELECT CAST(sigfox_dailyCounter AS TEXT) FROM dialerConfig");

    vtllog::Capture log;
    // Code 45 is expected for the detector, siren, reader and video server numbers that are out of
    // range. This is no general rule, as topic 30 and dialer 17 answer 4 like the bad values do.
    // The calls run in the loop below, not while the list is built.
    struct Refusal {
        const char *name;
        std::function<uint32_t()> set;
        uint32_t result;
    } const refusals[] = {
        {"shock magnet in perimeter", [&] { return vtldb_updateRfDetectorZoneMode(kTrux, perimeter); }, 4},
        {"bypass of a shock magnet in perimeter",
         [&] { return vtldb_updateRfDetectorZoneModeBypass(kTrux, 1, perimeter); }, 4},
        {"second zone mode of a Qmv", [&] { return vtldb_updateRfDetectorZoneMode2(kQmv, perimeter); }, 4},
        {"detector 0", [] { return vtldb_updateInactiveBit(0, 1); }, 45},
        {"detector 129", [] { return vtldb_updateRfDetectorMode(129, 1, 1); }, 45},
        {"siren 9", [] { return vtldb_updateDeviceEnablePerimeterSound(9, 1); }, 45},
        {"reader 0", [] { return vtldb_setLq5Indoor(0, 1); }, 45},
        {"Qmve value 3", [] { return vtldb_updateQmveConfiguration(kQmv, 3, 0); }, 4},
        {"no Qmve learned", [] { return vtldb_updateQmveConfiguration(0, 1, 0); }, 4},
        {"scenario 12", [] { return updateVideoPhotoTransmission(1, 1, 12); }, 4},
        {"exit delay 0", [&] { return vtldb_updateTimerDelay(noExit, 40, 180); }, 4},
        {"MQTT keep-alive kind '3'", [] { return vtldb_programStunKeepAliveMQTTPeriodicity('3', 30, 900); }, 4},
        {"all dialer slots used", [] { return vtldb_programPingDestinationAddress(9, 0, 1, 2, "a.b", 1); }, 4},
        {"dialer 17", [] { return vtldb_programPingDestinationAddress(17, 0, 1, 2, "a.b", 1); }, 4},
        {"a dialer of type 2", [] { return vtldb_programPingDestinationAddress(4, 0, 1, 2, "a.b", 1); }, 4},
        {"video server of slot 16", [] { return vtldb_updateVideoServerAddress("a.b", 16); }, 45},
        {"topic 30", [] { return vtldb_programMainPBrokerTopic(30, 1, 1, "t", 0, 0, "m", 1); }, 4},
        {"banned expiry 1000", [] { return vtldb_addToBannedNetworkList("42501", 1000); }, 4},
        {"banned MCCMNC of 4", [] { return vtldb_addToBannedNetworkList("4250", 10); }, 4},
        {"banned MCCMNC not digits", [] { return vtldb_addToBannedNetworkList("425;1", 10); }, 4},
        {"report period of 100 days", [] { return vtldb_updateReportSeenCellularNetworksPeriodic(100); }, 4},
        {"preferred MCC of 2", [] { return vtldb_enablePreferredNetwork(1, "42", "01", 10); }, 4},
        {"preferred expiry 1000", [] { return vtldb_enablePreferredNetwork(1, "425", "01", 1000); }, 4},
        {"Sigfox daily counter at 255", [] { return vtldb_incrementSigFoxDailyCounter(); }, 17},
    };
    for (const Refusal &r : refusals) {
        EXPECT_EQ(r.set(), r.result) << r.name;
    }
    // The whole area is compared once, after all the calls, so a failure here does not say which
    // of them wrote. A wrong result code reported by the loop is the first place to look.
    EXPECT_EQ(std::memcmp(areaBefore.get(), shm, sizeof *shm), 0);
    EXPECT_EQ(queryText("SELECT group_concat(rfDetectors_zoneMode_scenario_perimetral) FROM rf_detectors") +
                  queryText("SELECT CAST(timerDelay_exitTimer AS TEXT) || banned_networks_list FROM panel_config") +
                  queryText("SELECT CAST(count(*) AS TEXT) FROM dialers") +
                  queryText("SELECT CAST(sigfox_dailyCounter AS TEXT) FROM dialerConfig"),
              rowsBefore);
    EXPECT_TRUE(log.contains("A magnet configured as shock can't be in perimeter."));
    // Device 6 is kQmv, so this line belongs to the refused second zone mode.
    EXPECT_TRUE(log.contains("Can't update the shock cfg of the device 6 of type 26."));
    // Written for dialer 9, which found all slots taken.
    EXPECT_TRUE(log.contains("Can't save dialer data in shmem->Dialers!"));
    EXPECT_TRUE(log.contains("its type is not STUN (id = 4, type = 2)."));
}

// Another program's trigger refuses every UPDATE of a table.
void refuseUpdatesOf(const std::string &table)
{
    // The table name is part of the trigger name, because trigger names have to be unique within a
    // database and a test calls this for several tables. RAISE(ABORT) makes the UPDATE fail and
    // undoes what it changed; INSERT statements are not affected.
    ASSERT_EQ(transact_fast(("CREATE TRIGGER refuse_" + table + " BEFORE UPDATE ON " + table +
                             " BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                                .c_str()),
              0u);
}

// Setters follow one of two orders, which shows when the statement fails. Those that write the
// database first leave the area at the old value. Those that write the area first keep the new
// value there and just return the error, so area and row differ until the next fill.
TEST_F(Settings, RefusedStatementsLeaveTheAreaAsEachFlowSays)
{
    // The triggers stay for the rest of the test, so from here on an UPDATE of these four tables
    // fails.
    for (const char *table : {"panel_config", "panel_status", "dialerConfig", "rf_detectors"}) {
        refuseUpdatesOf(table);
    }
    vtllog::Capture log;
    // Database first: the shared field keeps its old value.
    shm->cellular.cellular_reportSeenCellularNetworksPeriodic = 2;
    EXPECT_EQ(vtldb_updateReportSeenCellularNetworksPeriodic(9), 16u);
    EXPECT_EQ(shm->cellular.cellular_reportSeenCellularNetworksPeriodic, 2);
    EXPECT_EQ(vtldb_addToBannedNetworkList("42501", 10), 16u);
    EXPECT_STREQ(shm->cellular.banned_networks_list, "");
    EXPECT_NE(vtldb_setSigFoxDailyCounterLimit(20), 0u);
    EXPECT_EQ(shm->sigfox.sigfox_maximumDailyMessages, 0);
    // The period asked for is the present one plus 5, so it differs from the stored value whatever
    // that is, and an unchanged area means that the new value was held back.
    const uint32_t statusPeriod = shm->periodic.periodic_periodicCommunicationStatus_statusPeriod;
    EXPECT_NE(vtldb_programCommStatusPeriodicMsg(1, statusPeriod + 5, 1), 0u);
    EXPECT_EQ(shm->periodic.periodic_periodicCommunicationStatus_statusPeriod, statusPeriod);
    // Shared first: the new value stays, the failure is answered.
    EXPECT_NE(vtldb_enableLed(1), 0u);
    EXPECT_EQ(shm->panelParameters.panel_config_enableLed, 1);
    // The same order as for the LED: the inactivity bit is already set in the area when its UPDATE
    // is refused.
    EXPECT_NE(vtldb_updateInactiveBit(kQmv, 1), 0u);
    EXPECT_EQ(detector(kQmv).zoneMode.mode_inactivity, 1);
    // The time of the report is put into the area before the statement, so it is no longer 0 even
    // though the call answers 16.
    EXPECT_EQ(vtldb_updateLastCellularNetworksReportNow(), 16u);
    EXPECT_NE(shm->controlPanelStatus.lastSeenCellularNetworksReport, 0);
    // The stored value runs no statement.
    EXPECT_EQ(vtldb_updateChimeButtonStatus(shm->controlPanelStatus.chimeButtonStatus), 0u);
    // The ^ 1 flips the lowest bit, which makes the value differ from the stored one. The setter
    // then has to run its UPDATE and meets the trigger.
    EXPECT_NE(vtldb_updateChimeButtonStatus(shm->controlPanelStatus.chimeButtonStatus ^ 1), 0u);
    EXPECT_TRUE(log.contains("SQL error. SQL query is 'UPDATE panel_config"));

    // Main broker: a refused server row answers 45 and leaves the shared block.
    ASSERT_EQ(transact_fast("CREATE TRIGGER refuse_servers BEFORE INSERT ON mqtt_servers "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              0u);
    // One copy serves both calls, since the first has to leave the block exactly as the second
    // expects to find it.
    const mainBroker_s before = shm->mainBroker;
    EXPECT_EQ(vtldb_programMainPBrokerConnectParameters("other.example.net", 1883, 30), 45u);
    EXPECT_EQ(vtldb_programMainPBrokerAuthParameters(0, 0, "someone", "another-secret"), 45u);
    EXPECT_EQ(std::memcmp(&before, &shm->mainBroker, sizeof before), 0);
    // The check on the panel_config line above shows that a failed statement is logged together
    // with its SQL text. For this refused call the password must not get into the log that way.
    EXPECT_TRUE(log.noneContains("another-secret"));
}

// Collects cases where the row and the area are expected to hold different values, or where one
// argument decides whether another is used. These cannot go through expectRoundTrip(), which
// demands equal bytes.
TEST_F(Settings, SwitchesKeepAliveGroupsJammingAndLongBrokerAddress)
{
    panelstatus_tbl_t &status = shm->controlPanelStatus;
    // Written straight into the area, so that the PG90 setter finds PG91 off.
    status.prog91Enable = 0;
    EXPECT_EQ(vtldb_setProgram90(1), 0u);
    EXPECT_EQ(queryInt("SELECT prog90Enable FROM panel_status"), 0); // PG91 off: not kept
    EXPECT_EQ(vtldb_setProgram91(1), 0u);
    // The query packs both switches into one number, PG90 as the tens and PG91 as the units. 11
    // means that switching PG91 on also stored PG90, which had been waiting in the area since the
    // call above.
    EXPECT_EQ(queryInt("SELECT prog90Enable * 10 + prog91Enable FROM panel_status"), 11);
    EXPECT_EQ(vtldb_setProgram91(0), 0u);
    // Switching PG91 off clears both columns, while the area goes on showing PG90 as set.
    EXPECT_EQ(queryInt("SELECT prog90Enable * 10 + prog91Enable FROM panel_status"), 0);
    EXPECT_EQ(status.prog90Enable, 1); // until the next fill
    fill();
    EXPECT_EQ(status.prog90Enable, 0);

    dialerconfig_tbl_t &keepAlive = shm->dialerConfig;
    // The area and the row start with the same values, enabled with an interval of 77, so a change
    // on either side can be seen.
    keepAlive.stunCellular_disarmEnabled = 1;
    keepAlive.stunCellular_disarmMessageInterval = 77;
    exec("UPDATE dialerConfig SET stunCellular_disarmEnabled = 1, stunCellular_disarmMessageInterval = 77");
    // The first group is switched off and offered an interval of 9999. Only the switch is taken
    // and the interval stays 77, while the enabled low-power group does take its 480.
    EXPECT_EQ(vtldb_programPeriodicPingPeriodicity('1', 0, 9999, 0, 0, 1, 480), 0u);
    EXPECT_EQ(keepAlive.stunCellular_disarmEnabled, 0);
    EXPECT_EQ(keepAlive.stunCellular_disarmMessageInterval, 77);
    EXPECT_EQ(keepAlive.stunCellular_lowPowerMessageInterval, 480);
    // The switch counts as thousands in this sum: 77 means off with the interval kept, whereas a
    // group still enabled would give 1077.
    EXPECT_EQ(queryInt("SELECT stunCellular_disarmEnabled * 1000 + stunCellular_disarmMessageInterval FROM "
                       "dialerConfig"),
              77);

    EXPECT_EQ(vtldb_programProgramGsmJammingDetection(1, 0), 0u);
    // The column holds 10 while the area field of the same name holds 1, so the row is not a plain
    // copy of the area here.
    EXPECT_EQ(queryInt("SELECT jamming_sequenceReplyDetection FROM panel_config"), 10);
    EXPECT_EQ(shm->jamming.jamming_sequenceReplyDetection, 1);
    EXPECT_EQ(shm->jamming.jamming_radioJammingDetection, 1);

    // With 80 characters the address fits the shared field, but the row takes just the first 64,
    // so the two differ after this call.
    const std::string address(80, 'a');
    EXPECT_EQ(vtldb_programMainPBrokerConnectParameters(address.c_str(), 8883, 60), 0u);
    EXPECT_EQ(std::string(shm->mainBroker.server_address), address);
    EXPECT_EQ(queryText("SELECT server_address FROM mqtt_servers WHERE server_index = 0"), address.substr(0, 64));
    // The last argument is 0 here and 1 in the round trip test. With 0 the topic is put into the
    // area and no row is written, as the count below confirms.
    EXPECT_EQ(vtldb_programMainPBrokerTopic(5, 9, 8, "only/shared", 0, 0, "m", 0), 0u);
    EXPECT_STREQ(shm->mqttTopics[5].topic_name, "only/shared");
    EXPECT_EQ(queryInt("SELECT count(*) FROM mqtt_server_topics WHERE topic_name = 'only/shared'"), 0);

    EXPECT_EQ(vtldb_updateQmveConfiguration(0, 0, 0), 0u); // nothing asked, nothing searched
    // This call takes no device id. The fixture put no detector into slot 128, yet the new period
    // is expected there too, so the change is not limited to registered devices.
    EXPECT_EQ(vtldb_updateSupervisoryTimeout(90), 0u);
    EXPECT_EQ(detector(128).rfDetectors_periodicSupervisory, 90u);
    EXPECT_EQ(vtldb_enableJY(1), 0u);
}

} // namespace
