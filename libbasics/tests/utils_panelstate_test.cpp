// Panel-state predicates on prepared shared records (fields set directly),
// and the end of an expired detector bypass on a test board with its
// database and a real broker.
#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "common_vtl.h"
#include "db.h"
#include "kitcore.h"
#include "security_vtl.h"
#include "shmem.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"
#include "vtlutils.h"

#include <array>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace paneltest;

namespace {

// Device type codes are written here as plain numbers and stored straight into the deviceType
// field, so the predicates are checked against the numbers themselves.
constexpr uint32_t kQmv = 38, kTrux = 57, kQmvep = 59, kQmve = 60, kUx3 = 61, kZurk = 67, kZ9 = 85, kDanalock = 87;
constexpr uint32_t kSiren = 133;

// One-letter names keep a row of nine partition states on a single line. The position in a row is
// the partition id: 0 full, 1 day, 2 night, 3 perimeter, 4 annex, 6 safety, 7 panic, 8 FDN.
constexpr uint32_t A = STATE_ALARM, D = STATE_DISARM, X = STATE_EXIT_TIME, R = STATE_ARM, E = STATE_ENTRY_TIME;

// The level must match exactly while the text may be any part of the line. A message logged at
// another level therefore counts as missing.
bool loggedAt(const vtllog::Capture &capture, int level, const std::string &text)
{
    for (const vtllog::CapturedLine &line : capture.lines()) {
        if (line.level == level && line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A fresh shared area of its own board, every partition disarmed.
class PanelState : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The area has to be initialised before a writable pointer can be taken from it. A fatal
        // failure here in SetUp makes gtest skip the test body, so no test runs on a null shm.
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        // A process keeps its first mapping for life: start every test clean.
        std::memset(shm, 0, sizeof *shm);
        // Disarm is written explicitly after the wipe, so no test depends on how a zeroed state
        // field would be read.
        setStates({D, D, D, D, D, D, D, D, D});
    }
    // KeyFobOfAUser switches the product codename. Resetting it after every test keeps that choice
    // from reaching the next one in the same process.
    void TearDown() override { kitcore_testResetProductCodename(); }

    // The id indexes the array unchecked, so callers stay within 0 to PARTITION_FDN.
    partitioninfo_tbl_t &partition(uint32_t id) { return shm->controlPanelStatus.partitions[id]; }
    void setStates(const std::array<uint32_t, 9> &states)
    {
        for (uint32_t id = 0; id < states.size(); ++id) {
            partition(id).state = states[id];
        }
    }

    // A learned device row with its family record id.
    Devices_s &device(uint32_t globalId, uint32_t type, uint8_t localId)
    {
        // The row is filled in, not cleared: a test that reuses one id in a loop keeps fields from
        // the previous round unless it sets them again. The returned reference lets the caller add
        // a serial number or change the learned state.
        Devices_s &row = shm->Devices[globalId];
        row.deviceType = type;
        row.localId = localId;
        row.status._learned = LEARNED_STATE_LEARNED;
        return row;
    }
    // A detector of local id L (global id L + 1).
    rfdetectors_tbl_t &detector(uint8_t localId, uint32_t type)
    {
        // Two records describe one detector: its row in Devices, found by global id, and its
        // family record, found by local id. The predicates take the global id, so detector(10,
        // ...) is asked about as 11.
        device(localId + RFDETECTORS_GLOBAL_ID_OFFSET, type, localId);
        return shm->detectors[localId];
    }

    TempBoardRoot board;
    shared_memory_s *shm = nullptr;
};

// ---- Without the shared area ---------------------------------------------------------

TEST(PanelStateWithoutArea, EveryPredicateGivesItsNoAnswer)
{
    TempBoardRoot board;
    // The mapping lasts as long as the process, so this test must run before any PanelState test
    // in the same process. The assertion stops it early, as with a mapped area the expectations
    // below would be testing something else.
    ASSERT_EQ(vtldb_getSharedMemory(), nullptr) << "this test needs a process that has not mapped the area";
    vtllog::Capture capture;
    EXPECT_EQ(IsPanelInAlarmOrArmAfterAlarm(), 0);
    EXPECT_FALSE(IsPanelInAlarm());
    EXPECT_FALSE(IsPanelInDisarmNotEmergemcyPartitions());
    // 5 is also the answer for a fully disarmed panel, so a caller can't tell a missing area from
    // "nothing armed" by this value.
    EXPECT_EQ(getCurArmType(), 5u);
    EXPECT_EQ(getQubpPartitionEntryTime(0), 0u);
    uint32_t out = 77;
    // FIND_ARM_TYPE has to read partition states and so fails with 2 when there is no area. An
    // explicit arm type such as partial1 is resolved from the names alone, which the next call
    // shows.
    EXPECT_EQ(vtlutils_getSecPartition("main", "FIND_ARM_TYPE", &out), 2u);
    EXPECT_EQ(vtlutils_getSecPartition("main", "partial1", &out), 0u) << "names need no shared area";
    EXPECT_EQ(out, 1u);
    EXPECT_FALSE(vtlutils_isZoneBypassed(2, 0));
    EXPECT_EQ(vtlutils_isDeviceExistsAndActive(0, 0), -1);
    EXPECT_EQ(vtlutils_isSafetySirenInProgress(), 0u);
    EXPECT_EQ(check_dial_table_id(1, 2, 0), -1);
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_ERROR, "failure allocating shmem"));
    EXPECT_FALSE(isNoPSMandNoMirelMode(0));
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_ERROR, "Shared memory pointer is null in isNoPSMandNoMirelMode"));
}

// ---- Partitions ------------------------------------------------------------------------

TEST_F(PanelState, AlarmPredicatesReadPartitionsZeroToSeven)
{
    // The three int answers differ in which partitions they skip: none, panic (7), or both annex
    // (4) and panic. The last bool asks whether the non-emergency partitions are disarmed, so an
    // alarm in safety or panic leaves it true.
    struct Case {
        const char *what;
        std::array<uint32_t, 9> states;
        int armedAfterAlarmOf; // partition with the flag, -1 none
        int alarmOrAfter, exceptPanic, exceptAnnexPanic;
        bool inAlarm, mainDisarmed;
    };
    // Take "annex alarm": partition 4 holds A, so the plain and the except-panic answers are 1,
    // the except-annex-panic answer is 0, the panel is in alarm, and it no longer counts as
    // disarmed. With the same A in partition 7, the except-panic answer drops to 0 and the disarm
    // answer stays true.
    const Case cases[] = {
        {"all disarmed", {D, D, D, D, D, D, D, D, D}, -1, 0, 0, 0, false, true},
        {"entry time is no alarm", {D, E, D, D, D, D, D, D, D}, -1, 0, 0, 0, false, false},
        {"exit time", {X, D, D, D, D, D, D, D, D}, -1, 0, 0, 0, false, false},
        {"panic alarm", {D, D, D, D, D, D, D, A, D}, -1, 1, 0, 0, true, true},
        {"annex alarm", {D, D, D, D, A, D, D, D, D}, -1, 1, 1, 0, true, false},
        {"safety alarm", {D, D, D, D, D, D, A, D, D}, -1, 1, 1, 1, true, true},
        {"armed after an alarm", {D, D, R, D, D, D, D, D, D}, 2, 1, 1, 1, false, false},
        {"panic armed after an alarm", {D, D, D, D, D, D, D, R, D}, 7, 1, 0, 0, false, true},
        {"FDN is not read", {D, D, D, D, D, D, D, D, A}, 8, 0, 0, 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setStates(c.states);
        for (uint32_t id = 0; id <= PARTITION_FDN; ++id) {
            // Flags survive from one case to the next in the shared area, so the loop writes all
            // nine, clearing those that the case does not name.
            partition(id).armedAfterAlarm = static_cast<int>(id) == c.armedAfterAlarmOf ? 1 : 0;
        }
        EXPECT_EQ(IsPanelInAlarmOrArmAfterAlarm(), c.alarmOrAfter);
        EXPECT_EQ(IsPanelInAlarmOrArmAfterAlarmExceptPanic(), c.exceptPanic);
        EXPECT_EQ(IsPanelInAlarmOrArmAfterAlarmExceptAnnexPanic(), c.exceptAnnexPanic);
        EXPECT_EQ(IsPanelInAlarm(), c.inAlarm);
        EXPECT_EQ(IsPanelInDisarmNotEmergemcyPartitions(), c.mainDisarmed);
    }
}

TEST_F(PanelState, ArmTypeFromFullDayNightPerimeterAndAnnex)
{
    struct Case {
        std::array<uint32_t, 5> states; // full, day, night, perimeter, annex
        uint32_t armType;
    };
    // Any of arm, alarm, exit time and entry time counts as on. Among the main partitions day
    // outranks night and night outranks full, giving 1, 2 or 0. Perimeter and annex then shift the
    // result: with perimeter 6 to 8, with annex 9 to 11, with both 12 to 14, in the order full,
    // day, night. With no main partition on, perimeter is 3, annex 4, both 15 and nothing 5. So
    // {R, D, R, D, D} is 2, and {D, D, R, E, R} is night with both, 14.
    const Case cases[] = {
        {{D, D, D, D, D}, 5},  {{D, R, D, R, D}, 7},  {{R, D, D, D, X}, 9},  {{D, E, D, D, D}, 1},
        {{R, D, R, D, D}, 2},  {{R, R, R, D, D}, 1},  {{A, D, D, R, R}, 12}, {{D, D, D, R, D}, 3},
        {{D, D, D, D, E}, 4},  {{D, D, D, A, R}, 15}, {{D, D, X, D, R}, 11}, {{D, R, D, R, R}, 13},
        {{D, D, R, E, R}, 14}, {{D, D, R, R, D}, 8},  {{R, D, D, R, D}, 6},  {{D, R, D, D, R}, 10},
        {{R, D, D, D, D}, 0},  {{7, 9, D, D, D}, 5}, // states out of range are not "on"
    };
    // Partitions 5 to 8 are not written here and stay disarmed from SetUp.
    for (const Case &c : cases) {
        for (uint32_t id = 0; id < c.states.size(); ++id) {
            partition(id).state = c.states[id];
        }
        EXPECT_EQ(getCurArmType(), c.armType)
            << c.states[0] << c.states[1] << c.states[2] << c.states[3] << c.states[4];
    }
}

TEST_F(PanelState, ArmForcedTwoOutranksOneAndFdnIsNotRead)
{
    struct Case {
        std::array<uint32_t, 9> forced;
        uint32_t expected;
    };
    // In the third row a 1 at partition 1 comes before the 2 at partition 5, and the answer is
    // still 2, so the search can't stop at the first forced partition. The last row has its 2 in
    // FDN alone and gives 0.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{0, 0, 0, 0, 0, 0, 0, 1, 0}, 1},
        {{0, 1, 0, 0, 0, 2, 0, 1, 0}, 2},
        {{0, 0, 0, 0, 0, 0, 0, 0, 2}, 0},
    };
    for (const Case &c : cases) {
        for (uint32_t id = 0; id < c.forced.size(); ++id) {
            partition(id).armForced = c.forced[id];
        }
        EXPECT_EQ(getCurArmForced(), c.expected);
    }
}

TEST_F(PanelState, EntryTimeOfPartialPartitionsIsThePartialOne)
{
    // Timers are held in seconds and returned multiplied by 1000. The value 65535 becomes
    // 65535000, which no longer fits in 16 bits, so the product must be formed in a wider type.
    shm->timerDelay.timerDelay_entryTimer = 30;
    shm->timerDelay.timerDelay_partArmEntryTimer = 65535;
    // Partitions 1, 2 and 4 take the partial-arm timer and the others the normal one. Id 9 lies
    // past FDN and still gets the normal entry time instead of an error.
    const uint32_t expected[] = {30000, 65535000, 65535000, 30000, 65535000, 30000, 30000, 30000, 30000, 30000};
    for (uint32_t id = 0; id < 10; ++id) {
        EXPECT_EQ(getQubpPartitionEntryTime(id), expected[id]) << id;
    }
}

TEST_F(PanelState, DisarmTimestampOfMainPerimeterAndSafety)
{
    // The main zone covers partitions 0 to 2 and reports the latest of them. The newest time sits
    // in the middle one, so taking the first or the last partition would give a wrong value. FDN
    // holds the highest time of all and would show up if it were read.
    partition(0).lastDisarmTimestamp = 1700000100;
    partition(1).lastDisarmTimestamp = 1700000300;
    partition(2).lastDisarmTimestamp = 1700000200;
    partition(3).lastDisarmTimestamp = 1600000000;
    partition(6).lastDisarmTimestamp = 1500000000;
    partition(8).lastDisarmTimestamp = 1800000000; // FDN: not a zone's
    uint32_t t = 0;
    EXPECT_EQ(vtlutils_getDisarmTimestamp("main", &t), 0u);
    EXPECT_EQ(t, 1700000300u);
    EXPECT_EQ(vtlutils_getDisarmTimestamp("perimeter", &t), 0u);
    EXPECT_EQ(t, 1600000000u);
    EXPECT_EQ(vtlutils_getDisarmTimestamp("safety", &t), 0u);
    EXPECT_EQ(t, 1500000000u);

    // Panic is a known zone for vtlutils_getSecPartition but is refused here, and zone names are
    // case sensitive. The preset 42 shows that a refused call leaves the output alone.
    for (const char *zone : {"panic", "Main", ""}) {
        vtllog::Capture capture;
        t = 42;
        EXPECT_EQ(vtlutils_getDisarmTimestamp(zone, &t), 4u) << zone;
        EXPECT_EQ(t, 42u);
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_WARNING,
                             "Disarm timestamp currently supported only in zones: main, perimeter, safety"));
    }
    // A null zone counts as an unknown name (4), while a null output pointer has its own result
    // (2).
    EXPECT_EQ(vtlutils_getDisarmTimestamp(nullptr, &t), 4u);
    EXPECT_EQ(vtlutils_getDisarmTimestamp("main", nullptr), 2u);
}

// ---- Zone names, arm types and alarm types ---------------------------------------------

TEST_F(PanelState, SecPartitionFromZoneAndArmType)
{
    struct Case {
        const char *zone;
        const char *armType;
        std::array<uint32_t, 9> states;
        uint32_t result, partition;
        const char *log; // logged at 70000, or nullptr
    };
    const std::array<uint32_t, 9> allDisarmed = {D, D, D, D, D, D, D, D, D};
    // FIND_ARM_TYPE picks the partition from the current states: with day in entry time and night
    // in exit time, day wins and the result is 1. If no partition of the zone is on, the call
    // returns 4 without logging, unlike an unknown name, which is logged. Safety and panic have
    // one partition and accept any arm type, even an empty one.
    const Case cases[] = {
        {"main", "full", allDisarmed, 0, 0, nullptr},
        {"main", "partial1", allDisarmed, 0, 1, nullptr},
        {"main", "partial2", allDisarmed, 0, 2, nullptr},
        {"main", "FIND_ARM_TYPE", {D, D, R, D, D, D, D, D, D}, 0, 2, nullptr},
        {"main", "FIND_ARM_TYPE", {D, E, X, D, D, D, D, D, D}, 0, 1, nullptr},
        {"main", "FIND_ARM_TYPE", {D, D, D, R, D, D, D, D, R}, 4, 0, nullptr},
        {"main", "partial3", allDisarmed, 4, 0, "bad arm_type partial3 for zone main"},
        {"perimeter", "full", allDisarmed, 0, 3, nullptr},
        {"perimeter", "FIND_ARM_TYPE", {D, D, D, A, D, D, D, D, D}, 0, 3, nullptr},
        {"perimeter", "FIND_ARM_TYPE", {R, D, D, D, D, D, D, D, D}, 4, 0, nullptr},
        {"perimeter", "partial1", allDisarmed, 4, 0, "bad zone (perimeter - partial1)"},
        {"safety", "anything", allDisarmed, 0, 6, nullptr},
        {"panic", "", allDisarmed, 0, 7, nullptr},
        {"garage", "full", allDisarmed, 4, 0, "bad zone (garage - full)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " / " + c.armType);
        setStates(c.states);
        vtllog::Capture capture;
        // 99 is no partition id, so finding it afterwards proves that a failed call did not write
        // its output.
        uint32_t out = 99;
        EXPECT_EQ(vtlutils_getSecPartition(c.zone, c.armType, &out), c.result);
        EXPECT_EQ(out, c.result == 0 ? c.partition : 99u);
        if (c.log != nullptr) {
            EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_ERROR, c.log));
        } else {
            // A null log in the table is a claim of its own: the call must log nothing at all, at
            // any level.
            EXPECT_EQ(capture.lines().size(), 0u);
        }
    }
    uint32_t out = 0;
    EXPECT_EQ(vtlutils_getSecPartition(nullptr, "full", &out), 4u);
    EXPECT_EQ(vtlutils_getSecPartition("main", "full", nullptr), 2u);
}

TEST_F(PanelState, HaxPartitionIsTheInverseOfTheZoneNames)
{
    const char *zones[] = {"main", "perimeter", "safety", "panic"};
    const char *arms[] = {"full", "partial1", "partial2"};
    for (uint32_t p : {0u, 1u, 2u, 3u, 6u, 7u}) {
        uint32_t zone = 99, arm = 99;
        ASSERT_EQ(vtlutils_getHaxPartition(p, &zone, &arm), 0u) << p;
        // These two limits guard the name arrays used below, so they are fatal assertions: a wrong
        // answer ends the test before it can index past the end.
        ASSERT_LT(zone, 4u);
        ASSERT_LT(arm, 3u);
        uint32_t back = 99;
        EXPECT_EQ(vtlutils_getSecPartition(zones[zone], arms[arm], &back), 0u);
        EXPECT_EQ(back, p);
    }
    // Annex (4), 5 and FDN (8) have no zone name to map back to. The id is logged as a signed
    // number, so 0xFFFFFFFF appears as -1.
    for (uint32_t p : {4u, 5u, 8u, 9u, 0xFFFFFFFFu}) {
        vtllog::Capture capture;
        uint32_t zone = 99, arm = 99;
        EXPECT_EQ(vtlutils_getHaxPartition(p, &zone, &arm), 4u);
        EXPECT_EQ(zone, 99u);
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_ERROR, "bad partition id " + std::to_string(static_cast<int>(p))));
    }
    uint32_t zone = 0;
    EXPECT_EQ(vtlutils_getHaxPartition(0, &zone, nullptr), 2u);
}

TEST_F(PanelState, HaxAlarmTypeByName)
{
    const char *names[] = {"flood", "smoke", "gas", "intrusion", "panic", "duress", "shock"};
    for (uint32_t i = 0; i < 7; ++i) {
        uint32_t type = 0;
        EXPECT_EQ(vtlutils_getHaxAlarmType(names[i], &type), 0u);
        // Alarm types count from 1 in the order of the names, flood being 1 and shock 7.
        EXPECT_EQ(type, i + 1);
    }
    for (const char *bad : {"none", "Flood", "", "fire"}) {
        vtllog::Capture capture;
        uint32_t type = 99;
        EXPECT_EQ(vtlutils_getHaxAlarmType(bad, &type), 4u) << bad;
        EXPECT_EQ(type, 99u);
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_ERROR, std::string("bad alarm type '") + bad + "'"));
    }
    // With both arguments null the result is 2, so the missing output pointer takes precedence
    // over the missing name.
    EXPECT_EQ(vtlutils_getHaxAlarmType(nullptr, nullptr), 2u);
}

// ---- Devices ------------------------------------------------------------------------------

TEST_F(PanelState, DeviceTypePredicates)
{
    struct Case {
        uint32_t type;
        bool magnet, camera;
    };
    const Case cases[] = {
        {kTrux, true, false}, {kZ9, true, false},   {kQmv, false, true},  {kQmvep, false, true},
        {kQmve, false, true}, {kZurk, false, true}, {kUx3, false, false}, {0, false, false},
    };
    for (const Case &c : cases) {
        // The same row is rewritten for every type, so the answers can differ through deviceType
        // alone.
        device(40, c.type, 39);
        EXPECT_EQ(IsDeviceMagnetType(40), c.magnet) << c.type;
        EXPECT_EQ(vtlutils_isCameraDevice(40), c.camera) << c.type;
    }
    // 205 is the highest device id accepted and 206 the first one refused. Ids past the end give
    // false.
    shm->Devices[205].deviceType = kQmv;
    EXPECT_TRUE(vtlutils_isCameraDevice(205));
    EXPECT_FALSE(vtlutils_isCameraDevice(206));
    EXPECT_FALSE(IsDeviceMagnetType(0xFFFFFFFFu));
}

TEST_F(PanelState, ZoneBypassByFamilyModelAndZone)
{
    DrivenClock clock;
    // Expiries are signed 32-bit times, with -1 meaning that the bypass does not run out. Both
    // values are taken from the driven clock, which this test does not move, so they stay 60
    // seconds ahead and one second behind.
    const int32_t later = static_cast<int32_t>(board_time()) + 60;
    const int32_t past = static_cast<int32_t>(board_time()) - 1;
    struct Case {
        const char *what;
        uint32_t type;
        uint8_t magnet, shock;    // magnet-contact inputs in use
        uint8_t bypass1, bypass2; // first and second zone flags
        int32_t expiry1, expiry2; // their expiries
        bool zone0, zone1;        // answers for input 0 and 1
    };
    // For the two magnet types input 0 asks the first zone and input 1 the second, and an input
    // that is not in use counts as bypassed with both flags clear. Other detectors answer both
    // inputs from the first zone, so a flag in the second one changes nothing. Expiry matters for
    // input 0 alone: "magnet second zone" has run out and still reads as bypassed.
    const Case cases[] = {
        {"not bypassed", kQmv, 0, 0, 0, 0, -1, -1, false, false},
        {"bypassed for good", kQmv, 0, 0, 1, 0, -1, -1, true, true},
        {"bypassed until later", kQmv, 0, 0, 1, 0, later, -1, true, true},
        {"other detectors ask their one zone", kQmve, 0, 0, 0, 1, -1, -1, false, false},
        {"expiry is not asked for input 1", kQmv, 0, 0, 1, 0, past, -1, false, true},
        {"magnet zones", kTrux, 1, 1, 1, 0, -1, -1, true, false},
        {"magnet second zone", kZ9, 1, 1, 0, 1, -1, past, false, true},
        {"magnet input off", kTrux, 0, 1, 0, 0, -1, -1, true, false},
        {"shock input off", kZ9, 1, 0, 0, 0, -1, -1, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rfdetectors_tbl_t &d = detector(10, c.type);
        d.rfDetectors_magnetParams_magnet = c.magnet;
        d.rfDetectors_magnetParams_shock = c.shock;
        d.zoneMode.mode_bypass = c.bypass1;
        d.zoneMode.mode_bypassExpiry = c.expiry1;
        d.zoneMode2.mode_bypass = c.bypass2;
        d.zoneMode2.mode_bypassExpiry = c.expiry2;
        // Asking for input 0 would end the expired bypass, which updates the table and publishes
        // an event. This fixture has neither database nor broker, so the step is left to the
        // ExpiredBypass tests.
        if (c.expiry1 == past) {
            // The expired first zone is only read for input 1 here.
            EXPECT_EQ(vtlutils_isZoneBypassed(11, 1), c.zone1);
            EXPECT_EQ(d.zoneMode.mode_bypass, 1);
            continue;
        }
        EXPECT_EQ(vtlutils_isZoneBypassed(11, 0), c.zone0);
        EXPECT_EQ(vtlutils_isZoneBypassed(11, 1), c.zone1);
    }

    // Tag readers by their flag, RF inputs by being disabled.
    device(TAGREADERS_GLOBAL_ID_OFFSET + 2, 40, 2);
    EXPECT_FALSE(vtlutils_isZoneBypassed(TAGREADERS_GLOBAL_ID_OFFSET + 2, 0));
    shm->TagReaders[2].tagReaders_lq5_bypass = 1;
    EXPECT_TRUE(vtlutils_isZoneBypassed(TAGREADERS_GLOBAL_ID_OFFSET + 2, 0));
    device(RFINPUTS_GLOBAL_ID_OFFSET + 8, 43, 8);
    // The wiped record has its enabled field at 0, and a disabled RF input reads as bypassed.
    EXPECT_TRUE(vtlutils_isZoneBypassed(RFINPUTS_GLOBAL_ID_OFFSET + 8, 0));
    shm->rfInputs[8].rfInputs_common_enabled = 1;
    EXPECT_FALSE(vtlutils_isZoneBypassed(RFINPUTS_GLOBAL_ID_OFFSET + 8, 0));
    // Other devices, and ids that are no device.
    device(SIRENS_GLOBAL_ID_OFFSET + 1, kSiren, 1).bypass = 1;
    // The bypass field of the Devices row itself is set here and has no effect on a siren's
    // answer.
    EXPECT_FALSE(vtlutils_isZoneBypassed(SIRENS_GLOBAL_ID_OFFSET + 1, 0));
    EXPECT_FALSE(vtlutils_isZoneBypassed(206, 0));
    EXPECT_FALSE(vtlutils_isZoneBypassed(0xFFFFFFFFu, 0));
}

TEST_F(PanelState, MagnetOpenAndCameraLidClosed)
{
    struct Case {
        const char *what;
        uint32_t type;
        uint8_t magnetInUse, open, bypass;
        bool magnetOpen, lidClosed;
    };
    // Both predicates give false for a bypassed detector, whatever its contact says. The magnet
    // answer also needs a magnet type with its magnet input in use. The lid answer is the reverse
    // of the open flag and is given for kQmvep alone, so kQmve with the same fields gives false.
    const Case cases[] = {
        {"open magnet", kTrux, 1, 1, 0, true, false},
        {"open Z9", kZ9, 1, 1, 0, true, false},
        {"closed magnet", kTrux, 1, 0, 0, false, false},
        {"magnet input off", kTrux, 0, 1, 0, false, false},
        {"bypassed magnet", kZ9, 1, 1, 1, false, false},
        {"open detector of another model", kQmv, 1, 1, 0, false, false},
        {"camera lid closed", kQmvep, 0, 0, 0, false, true},
        {"camera lid open", kQmvep, 0, 1, 0, false, false},
        {"bypassed camera", kQmvep, 0, 0, 1, false, false},
        {"another camera", kQmve, 0, 0, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rfdetectors_tbl_t &d = detector(128, c.type);
        d.rfDetectors_magnetParams_magnet = c.magnetInUse;
        d.rfDetectors_magnetParams_shock = 1;
        d.zoneMode.mode_bypass = c.bypass;
        // Without an expiry the bypass can't run out during the query, so nothing tries to end it
        // in a database that this fixture lacks.
        d.zoneMode.mode_bypassExpiry = -1;
        // The open flag lives in the Devices row under the global id, while the settings above are
        // in the family record under the local id 128.
        shm->Devices[129].status._isOpen = c.open;
        EXPECT_EQ(IsMagnetOpen(129), c.magnetOpen);
        EXPECT_EQ(IsCameraLidClosed(129), c.lidClosed);
    }
    EXPECT_FALSE(IsMagnetOpen(206));
    EXPECT_FALSE(IsCameraLidClosed(206));
}

TEST_F(PanelState, ActiveDeviceBySerialAndType)
{
    // Two learned rows share serial and type, and the lower id wins. Once row 20 is a stub the
    // search passes over it and finds 30.
    device(20, kQmv, 19).serialNumber = 0xABCDu;
    device(30, kQmv, 29).serialNumber = 0xABCDu;
    EXPECT_EQ(vtlutils_isDeviceExistsAndActive(0xABCD, kQmv), 20);
    shm->Devices[20].status._learned = LEARNED_STATE_STUB;
    EXPECT_EQ(vtlutils_isDeviceExistsAndActive(0xABCD, kQmv), 30);
    EXPECT_EQ(vtlutils_isDeviceExistsAndActive(0xABCD, kQmve), -1);
    EXPECT_EQ(vtlutils_isDeviceExistsAndActive(0xABCE, kQmv), -1);
    device(205, kSiren, 8).serialNumber = 7;
    EXPECT_EQ(vtlutils_isDeviceExistsAndActive(7, kSiren), 205);
    // Row 0 is the panel, never a device.
    device(0, 8, 0).serialNumber = 9;
    EXPECT_EQ(vtlutils_isDeviceExistsAndActive(9, 8), -1);
}

TEST_F(PanelState, DanalockInTheRfOutputSlots)
{
    EXPECT_FALSE(isDanalockExistAndActived());
    device(196, kDanalock, 32).status._learned = LEARNED_STATE_STUB;
    EXPECT_FALSE(isDanalockExistAndActived());
    // The type alone is not enough: 197 and 163 lie just outside the RF output slots, one above
    // and one below, and a learned lock there is ignored. Slot 196 is inside, yet counts only once
    // its state changes from stub to learned.
    device(197, kDanalock, 1); // a siren slot
    device(163, kDanalock, 8); // an RF input slot
    EXPECT_FALSE(isDanalockExistAndActived());
    shm->Devices[196].status._learned = LEARNED_STATE_LEARNED;
    EXPECT_TRUE(isDanalockExistAndActived());
}

TEST_F(PanelState, QmvepProfileSupportFromVersion)
{
    struct Case {
        uint32_t type;
        uint8_t major, minor, build;
        bool supported;
    };
    // The lowest supported version is 1.3.2, compared number by number from the left. So 1.4.0
    // passes although its last number is below 2, and 0.9.9 fails although its other numbers are
    // higher. Other device types fail at any version.
    const Case cases[] = {
        {kQmvep, 1, 3, 2, true},  {kQmvep, 1, 3, 1, false}, {kQmvep, 1, 4, 0, true}, {kQmvep, 2, 0, 0, true},
        {kQmvep, 1, 2, 9, false}, {kQmvep, 0, 9, 9, false}, {kQmve, 2, 0, 0, false}, {kZurk, 1, 3, 2, false},
    };
    for (const Case &c : cases) {
        Devices_s &row = device(60, c.type, 59);
        row.constData.CD_softwareVersion = c.major;
        row.constData.CD_softwareSubVersion = c.minor;
        // The third number of the version is read from the CD_hardwareVersion field, so that is
        // where the build must go.
        row.constData.CD_hardwareVersion = c.build;
        EXPECT_EQ(isQmvepVersionSupportProfile(60), c.supported)
            << c.type << " " << int(c.major) << "." << int(c.minor) << "." << int(c.build);
    }
    EXPECT_FALSE(isQmvepVersionSupportProfile(206));
}

TEST_F(PanelState, KeyFobOfAUser)
{
    // Learned Ux3 fobs 3 and 10; fob 5 removed (its row keeps user 9), fob 6
    // a Ux2 with user 11: neither is a user's key fob.
    const struct {
        uint32_t keyFob;
        uint8_t user;
        uint32_t type;
        uint8_t learned;
        uint32_t serial;
    } fobs[] = {
        {3, 7, RF_API_DEV_TYPE_UX3, 1, 0x11111111u},
        {10, 30, RF_API_DEV_TYPE_UX3, 1, 0x22222222u},
        {5, 9, RF_API_DEV_TYPE_UX3, LEARNED_STATE_FREE, DEVICE_NO_SERIAL_NUMBER},
        {6, 11, RF_API_DEV_TYPE_UX2, 1, 0x33333333u},
    };
    for (const auto &f : fobs) {
        // A fob is spread over two records: the user in keyFobs and the type and learned state in
        // Devices, at the same index plus the family offset. The lookup returns the index, 3 or
        // 10, and not the global id.
        shm->keyFobs[f.keyFob].keyfobs_user_userId = f.user;
        Devices_s &device = shm->Devices[KEYFOBS_GLOBAL_ID_OFFSET + f.keyFob];
        device.deviceType = f.type;
        device.status._learned = f.learned;
        device.serialNumber = f.serial;
    }
    {
        vtllog::Capture capture;
        EXPECT_EQ(getUX3IdFromUser(7), 3u);
        EXPECT_EQ(getUX3IdFromUser(30), 10u);
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_DETAIL, "Found UX3 Id 3 for the user ID 7"));
    }
    // Zero is worth asking because untouched fob records hold user 0 and would match on the user
    // alone. They are neither learned nor Ux3, so the answer stays 0, which is also the "not
    // found" value.
    for (uint32_t user : {9u, 11u, 0u}) {
        vtllog::Capture capture;
        EXPECT_EQ(getUX3IdFromUser(user), 0u) << user;
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_NOTABLE,
                             "Can't find any corresponding KeyFob for the user " + std::to_string(user)));
    }
    // User 7 was found above, so the 0 now comes from the product check. This step goes last, as
    // every lookup after it would be refused until TearDown resets the codename.
    kitcore_testSetProductCodename(PRODUCT_CODENAME_HAX);
    vtllog::Capture capture;
    EXPECT_EQ(getUX3IdFromUser(7), 0u);
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_FATAL, "getUX3IdFromUser not available on the project Hax+."));
}

TEST_F(PanelState, DialerIndexById)
{
    shm->Dialers[0] = dialers_tbl_t{};
    shm->Dialers[3].dialers_id = 5;
    shm->Dialers[3].dialers_commType = 0;
    shm->Dialers[3].dialers_commChannel = 2;
    shm->Dialers[15].dialers_id = 16;
    shm->Dialers[15].dialers_commType = 2;
    shm->Dialers[15].dialers_commChannel = 1;
    struct Case {
        uint32_t id, channel, type;
        int32_t index;
        const char *log;
    };
    // The result is the slot index, not the id: dialer 5 sits in slot 3 and gives 3. Id, channel
    // and type must all match. Ids are accepted from 1 to 16, and 0 must be refused because an
    // empty slot such as Dialers[0] carries that id.
    const Case cases[] = {
        {5, 2, 0, 3, nullptr},
        {16, 1, 2, 15, nullptr},
        {5, 1, 0, -1, nullptr},
        {5, 2, 2, -1, nullptr},
        {0, 2, 0, -1, "zero or not in range index: [0]"},
        {17, 2, 0, -1, "zero or not in range index: [17]"},
        {9, 2, 0, -1, "dialer id not found in Data base"},
    };
    for (const Case &c : cases) {
        vtllog::Capture capture;
        EXPECT_EQ(check_dial_table_id(c.id, c.channel, c.type), c.index) << c.id;
        // Here a null log means that logging is not checked, not that the call must be silent.
        if (c.log != nullptr) {
            EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_ERROR, c.log)) << c.id;
        }
    }
}

TEST_F(PanelState, NoPowerSavingAndNoMirel)
{
    for (uint32_t state = 0; state <= 6; ++state) {
        EXPECT_EQ(isNoPSMandNoMirelMode(state), state == 0 || state == 4) << state;
    }
    // The mirel flag overrides the state: 0 and 4, the two accepted states above, are now refused
    // as well.
    shm->controlPanelMirelParams.panelinstalledasmirel = 1;
    EXPECT_FALSE(isNoPSMandNoMirelMode(0));
    EXPECT_FALSE(isNoPSMandNoMirelMode(4));
}

// ---- Safety events ---------------------------------------------------------------------------

TEST_F(PanelState, SafetyEventInProgressUntilEnded)
{
    safetyEventInfo_s *events = shm->controlPanelStatus.safetyEventInfo;
    EXPECT_FALSE(vtlutils_isSafetyEventInProgress());
    // A record counts as in progress when it has a start time and is not marked disarmed. Record 0
    // fails the second condition and record 7 the first.
    events[0].time = 1700000000;
    events[0].disarmed = 1;
    events[7].deviceId = 12; // no start time: a free record
    EXPECT_FALSE(vtlutils_isSafetyEventInProgress());
    // Two events are now running and just one is named in the log. Record 20 has both the lower
    // index and the later start, so this data does not show which of the two decides.
    events[49].time = 1700000000;
    events[49].deviceId = 33;
    events[49].deviceType = 0x37;
    events[20].time = 1700000005;
    events[20].deviceId = 21;
    events[20].deviceType = 0x53;
    vtllog::Capture capture;
    EXPECT_TRUE(vtlutils_isSafetyEventInProgress());
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_NOTABLE,
                         "Safety event in progress because of the device RfId 21 of type 0x53."));
    EXPECT_FALSE(capture.contains("RfId 33"));
}

TEST_F(PanelState, SafetySirenWindowOfTheMostRecentAlarm)
{
    DrivenClock clock;
    const uint32_t now = static_cast<uint32_t>(board_time());
    struct Case {
        const char *what;
        std::vector<int64_t> ago; // seconds before now of each event's start
        uint32_t left;
    };
    // The siren window is 180 seconds and the answer is what is left of it: 30 seconds after the
    // start gives 150, 179 gives 1 and 180 gives 0. With events 100, 30 and 170 seconds old the
    // newest counts, so 150 and not 80 or 10. An age of zero or less also gives 0, so a start in
    // the future can't yield a huge unsigned remainder.
    const Case cases[] = {
        {"none", {}, 0},
        {"30 s after", {30}, 150},
        {"200 s after", {200}, 0},
        {"the most recent counts", {100, 30, 170}, 150},
        {"last second", {179}, 1},
        {"window over", {180}, 0},
        {"not yet a second", {0}, 0},
        {"start in the future", {-20}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cases hold between none and three events, so leftovers from a longer case would
        // otherwise count in a shorter one.
        std::memset(shm->controlPanelStatus.safetyEventInfo, 0, sizeof shm->controlPanelStatus.safetyEventInfo);
        for (size_t i = 0; i < c.ago.size(); ++i) {
            safetyEventInfo_s &e = shm->controlPanelStatus.safetyEventInfo[i * 10];
            e.time = static_cast<uint32_t>(now - c.ago[i]);
            e.disarmed = 1; // the siren window does not end with the event
            e.deviceId = static_cast<uint8_t>(i + 1);
            e.deviceType = 0x37;
        }
        EXPECT_EQ(vtlutils_isSafetySirenInProgress(), c.left);
    }
    std::memset(shm->controlPanelStatus.safetyEventInfo, 0, sizeof shm->controlPanelStatus.safetyEventInfo);
    // The fields are filled by position, so this line depends on the order in which
    // safetyEventInfo_s declares them. The log text below checks that the start time, device id
    // and type landed in the right places.
    shm->controlPanelStatus.safetyEventInfo[5] = safetyEventInfo_s{2, now - 30, 9, {}, 0x37, 0, {}};
    vtllog::Capture capture;
    clock.advance(500); // half a second: still 30 whole seconds
    EXPECT_EQ(vtlutils_isSafetySirenInProgress(), 150u);
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_NOTABLE,
                         "Safety alarm is running for 30 sec for the device RfId 9 of type 0x37."));
}

// ---- The end of an expired bypass -------------------------------------------------------------

// A detector with a timed bypass in the table and the shared area of a test
// board, the process connected to a real broker, and a listener on the
// messenger's topic.
class ExpiredBypass : public PanelState {
  protected:
    void SetUp() override
    {
        db_cleanup(); // a connection of an earlier test's board
        makeFixtureDatabase(board);
        PanelState::SetUp();
        // The listener subscribes before the process connects and publishes, so an event sent
        // early in a test is not missed.
        spy.subscribe(topicNameTable[TOPIC_MSME]);
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "PERIPHD", nullptr), 0);
    }
    void TearDown() override
    {
        // Teardown undoes the setup from the end: first the broker connection, then the database,
        // then the base fixture.
        mqttc_disconnect();
        db_cleanup();
        PanelState::TearDown();
    }

    void learnDetector(int32_t localId, uint32_t type)
    {
        ASSERT_EQ(addRfDetectorsDevice(0xABC0u + static_cast<uint32_t>(localId), type, 0, localId, 1), 0u);
        // The first call stores the detector in the table. The second loads it into the shared
        // area, where the predicates look, so a test needs both before it asks about global id
        // localId + 1.
        ASSERT_EQ(vtldb_getRfDetectors(shm, localId), 0u);
    }
    static int32_t rowInt(const std::string &column, int32_t localId)
    {
        // The preset -1 keeps a failed query from passing as a cleared flag, which is 0.
        int32_t value = -1;
        const std::string sql =
            "SELECT " + column + " FROM rf_detectors WHERE rfDetectors_device_id = " + std::to_string(localId);
        EXPECT_EQ(transact_getvalue(&value, 0, sql.c_str(), nullptr), 0u) << sql;
        return value;
    }
    static std::string rowText(const std::string &column, int32_t localId)
    {
        char text[64] = {};
        const std::string sql =
            "SELECT " + column + " FROM rf_detectors WHERE rfDetectors_device_id = " + std::to_string(localId);
        EXPECT_EQ(transact_getvalue(text, sizeof text, sql.c_str(), nullptr), 0u) << sql;
        return text;
    }
    // No further record arrives within a short, bounded wait.
    void expectNoMoreThan(size_t n)
    {
        // This waits for one record too many and expects the wait to time out, so a passing call
        // costs the full 300 ms. It also passes when fewer than n records came, which is why
        // callers first wait for the expected one.
        EXPECT_FALSE(spy.waitForCount(n + 1, std::chrono::milliseconds(300))) << spy.count() << " records";
    }

    // Members are destroyed in reverse order, so the subscriber goes before the broker it listens
    // to. The board belongs to the base class and outlives all three.
    DrivenClock clock;
    MosquittoBroker broker;
    SpySubscriber spy;
};

TEST_F(ExpiredBypass, EndsOnceInRecordAndTableWithOneEvent)
{
    learnDetector(5, kQmv);
    const int32_t until = static_cast<int32_t>(board_time()) + 60;
    // This one setter writes the flag and the expiry to the table and the shared record. Local id
    // 5 here is global id 6 in the queries below.
    ASSERT_EQ(vtldb_ModifyBypassExpiry(5, 1, until), 0u);

    EXPECT_TRUE(vtlutils_isZoneBypassed(6, 0));
    // The bypass runs out 60 seconds after the start. It is asked at 59 seconds and again at 61,
    // one second either side of the limit.
    clock.advance(59 * 1000);
    EXPECT_TRUE(vtlutils_isZoneBypassed(6, 0));
    expectNoMoreThan(0);

    clock.advance(2 * 1000); // expired a second ago
    vtllog::Capture capture;
    // The query itself ends the bypass: on finding the first zone expired it clears both zones in
    // the shared record and the table, and sends the event. Nothing in this test ends it
    // separately.
    EXPECT_FALSE(vtlutils_isZoneBypassed(6, 0));
    for (const zoneMode_s *zone : {&shm->detectors[5].zoneMode, &shm->detectors[5].zoneMode2}) {
        EXPECT_EQ(zone->mode_bypass, 0);
        EXPECT_EQ(zone->mode_bypassExpiry, -1);
    }
    EXPECT_EQ(rowInt("rfDetectors_zoneMode_mode_bypass", 5), 0);
    EXPECT_EQ(rowInt("rfDetectors_magnetParams_zoneMode2_mode_bypass", 5), 0);
    EXPECT_EQ(rowText("rfDetectors_zoneMode_mode_bypassExpiry", 5), "-1");

    // Asked again, and by the other predicates: nothing more to end.
    EXPECT_FALSE(vtlutils_isZoneBypassed(6, 0));
    EXPECT_FALSE(IsCameraLidClosed(6));
    // The event travels through the broker and arrives some time after the call returns, so the
    // test waits for it before counting and reading records.
    ASSERT_TRUE(spy.waitForCount(1));
    expectNoMoreThan(1);
    const SpyRecord event = spy.records().at(0);
    EXPECT_EQ(event.topic, topicNameTable[TOPIC_MSME]);
    EXPECT_TRUE(event.valid);
    // Kind 2 (expiry), flag 0, local id 5, value 0; no remote command answered.
    EXPECT_NE(event.dataText().find("TBB20005000"), std::string::npos) << event.dataText();
    // The size is asserted first because the next line reads bytes 16 and 17, low byte first. Both
    // being 0xFF gives 65535.
    ASSERT_GE(event.data.size(), 18u);
    EXPECT_EQ(event.data[16] | (event.data[17] << 8), 65535);
    EXPECT_FALSE(capture.contains("Failed to end"));
}

TEST_F(ExpiredBypass, NeverExpiringAndSecondZoneBypassesStay)
{
    learnDetector(7, kQmv);
    learnDetector(9, kTrux);
    ASSERT_EQ(vtldb_ModifyBypassExpiry(7, 1, RF_DETECTOR_BYPASS_NEVER_EXPIRES), 0u);
    // Both inputs must be in use, since a magnet input that is off reads as bypassed regardless of
    // its flag, and the checks below would prove nothing.
    shm->detectors[9].rfDetectors_magnetParams_magnet = 1;
    shm->detectors[9].rfDetectors_magnetParams_shock = 1;
    ASSERT_EQ(vtldb_ModifyBypassExpiry(9, 1, static_cast<int32_t>(board_time()) + 10), 0u);

    // Ten years are 315360000000 milliseconds, too many for 32 bits. The ull suffix makes the
    // whole product 64 bits wide.
    clock.advance(10ull * 365 * 24 * 3600 * 1000); // ten years
    EXPECT_TRUE(vtlutils_isZoneBypassed(8, 0));
    // The magnet's second zone keeps its expired bypass: only the first zone's ends.
    EXPECT_TRUE(vtlutils_isZoneBypassed(10, 1));
    // The setter was called once for detector 9 and the second zone carries the bypass too. Asking
    // about input 1 leaves it in place although its time is long past, and no event is sent.
    EXPECT_EQ(shm->detectors[9].zoneMode2.mode_bypass, 1);
    expectNoMoreThan(0);

    // Input 0 asks the first zone, whose expiry is honoured, so this call ends the bypass. The
    // second zone is cleared along with it, in the record and in the table.
    EXPECT_FALSE(vtlutils_isZoneBypassed(10, 0));
    EXPECT_EQ(shm->detectors[9].zoneMode2.mode_bypass, 0) << "the setter ends both zones";
    EXPECT_EQ(rowInt("rfDetectors_magnetParams_zoneMode2_mode_bypass", 9), 0);
    ASSERT_TRUE(spy.waitForCount(1));
    expectNoMoreThan(1);
    // The single event names local id 9 as 009. Detector 7 sends none, as its bypass does not
    // expire.
    EXPECT_NE(spy.records().at(0).dataText().find("TBB20009000"), std::string::npos);
}

} // namespace
