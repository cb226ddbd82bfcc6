// The configuration payloads of the device models, byte for byte: the
// framework's contract (bits, empty sets, the cleared area) and one golden
// table per builder, with the settings that change an item.
#include "DrivenClock.h"
#include "board_seams.h"
#include "inputs/Jy5.h"
#include "magnets/Magnet.h"
#include "periphd_families.h"
#include "shmem_enhancedSupervision.h"
#include "tlv/RfTlvBuilders.h"
#include "vtllog_capture.h"
#include "vtlutils_time.h"

#include <ctime>
#include <unistd.h>

using namespace periphdtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Camera double whose flash mode and walk-test path are plain public fields, because the camera
// builders ask the device for them instead of reading them from shared memory.
class TestCamera : public CameraDouble<Cameras> {
  public:
    TestCamera(uint8_t rfId, uint32_t type, uint8_t flash) : CameraDouble("TestCamera", rfId, type), flash(flash)
    {
        // The handler left by the base constructor is deleted before the pointer is replaced,
        // otherwise it would leak.
        delete m_handler;
        m_handler = new OVAR1Handler();
    }
    uint8_t GetFlashMode() override { return flash; }
    bool needWalkTestDisablePath() override { return walkTestPath; }
    uint8_t flash;
    // True by default, so the arm-awareness item in CameraPayloads depends on the pending bits and
    // the communication method alone.
    bool walkTestPath = true;
};

// Fixture for the golden tables. A test learns a device, writes its settings into shared memory,
// then compares what build() returns with the expected bytes. Settings are read when a payload is
// built, so a test can change a field and build again with the same device object.
class TlvTest : public PeriphdTest {
  protected:
    /* The payload of a bit: empty for a result of 0 or below. */
    static Bytes build(BaseRfTlvParameterBuilder *builder, Device *device, uint32_t bit, int32_t *result = nullptr)
    {
        uint8_t area[MDL_OVAR_PAYLOAD_MAX];
        // Filled with a non-zero pattern so that a byte the builder claims but neither writes nor
        // clears shows up in the comparison instead of passing as zero.
        std::memset(area, 0xEE, sizeof area);
        // The payload starts at position 0, so the positive result can be used directly as the
        // number of bytes to copy.
        const int32_t n = builder->BuildPayload(device, bit, area, 0);
        if (result != nullptr) {
            *result = n;
        }
        // An error and an empty set both come back as an empty vector. A test that must tell -1
        // from 0 passes the result pointer.
        return n > 0 ? Bytes(area, area + n) : Bytes();
    }
    // Takes the global id that learn() returns, not the local id that indexes the detector, input
    // and reader tables. The result is cut to one byte, which is why the tables write the high
    // byte of this period as a literal 0.
    uint8_t period(int32_t globalId) { return static_cast<uint8_t>(vtldb_getSupervisoryPeriod(globalId)); }
    uint8_t localOf(int32_t globalId) { return shm->Devices[globalId].localId; }
    // Switches whether the builders may send the time. The network synchronization setting is
    // cleared in both states, so they differ in the applied-time flag alone.
    void clockTrusted(bool on)
    {
        shm->noDBParameters._posesoTimeApplied = on ? 1 : 0;
        shm->localization.localization_enableAutomaticClockSynchronizationFromCellularNetwork = 0;
    }
};

// A whole item as it appears in several tables: two identifier bytes, a length of 6, then six
// value bytes, nine in total. Most expected items below have this shape, so offsets into a payload
// are sums of 3 plus the value length.
const Bytes kInfoPeriod = {0x00, 0x03, 0x06, 0x05, 0xA0, 0x00, 0x02, 0x00, 0x01};

// Joins the items in argument order. The comparison therefore fixes the order of items in a
// payload, not just their contents.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

} // namespace

// Covers what the builders share, with Trux as the example: the result codes, the clearing of the
// area, the short answers to the low bits and the position handling of a single item.
TEST_F(TlvTest, TheFrameworkClearsTheAreaRefusesUnknownBitsAndReportsEmptySets)
{
    const int32_t id = learn(5, 0x11223344, 57);
    Trux trux(5);
    ASSERT_EQ(trux.getBuilder(), TruxRfTlvParameterBuilder::Instance());
    vtllog::Capture log;
    uint8_t area[MDL_OVAR_PAYLOAD_MAX];
    std::memset(area, 0xEE, sizeof area);
    // An unknown bit gives -1, yet the area has been cleared by then: all MDL_OVAR_PAYLOAD_MAX
    // bytes go from 0xEE to 0.
    EXPECT_EQ(trux.getBuilder()->BuildPayload(&trux, 6, area, 0), -1);
    EXPECT_EQ(Bytes(area, area + sizeof area), Bytes(sizeof area, 0));
    EXPECT_TRUE(log.contains("Error Unknown Configuration bit = 6", vtllog::Capture::kAnyKind));

    // Starts at a value that is neither the error result -1 nor the empty result 0, so the check
    // below proves that the builder's result was stored. Bit 5 is known but has nothing to send,
    // which gives 0 and a different log line from bit 6.
    int32_t n = -2;
    EXPECT_TRUE(build(trux.getBuilder(), &trux, 5, &n).empty());
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(log.contains("payloadSet is NULL or EMPTY", vtllog::Capture::kAnyKind));

    // Reset and queries.
    EXPECT_EQ(build(trux.getBuilder(), &trux, 0), Bytes({0x00}));
    EXPECT_EQ(build(trux.getBuilder(), &trux, 1), Bytes({0x00, 0x07}));
    EXPECT_EQ(build(trux.getBuilder(), &trux, 2), Bytes({0x00, 0x04}));
    EXPECT_EQ(build(trux.getBuilder(), &trux, 3), Bytes({0x00, 0x01, 0x00, 0x02}));

    // An item writes at the position it is given.
    InformationMsgPeriodTlv info;
    std::memset(area, 0, sizeof area);
    // Build returns the next free position, not the length: nine bytes written from position 7
    // give 16. This lets one item's result serve as the next item's start.
    EXPECT_EQ(info.Build(&trux, area, 7), 16u);
    EXPECT_EQ(Bytes(area + 7, area + 16), kInfoPeriod);

    // One instance, its name logged at every call.
    vtllog::Capture again;
    // Counted in a fresh capture because the earlier calls in this test were logged too. The two
    // calls in this line account for the expected 2.
    EXPECT_EQ(TruxRfTlvParameterBuilder::Instance(), TruxRfTlvParameterBuilder::Instance());
    EXPECT_EQ(again.count("TruxRfTlvParameterBuilder::Instance"), 2u);
    (void)id;
}

TEST_F(TlvTest, TruxConfigurationIsTwentySixBytesWithItsMaskAndAttenuation)
{
    // Two ids are in play: 5 is the local id used by Trux and the detector table, while the
    // returned global id is the one period() needs.
    const int32_t id = learn(5, 0x11223344, 57);
    Trux trux(5);
    rfdetectors_tbl_t &d = shm->detectors[5];
    d.rfDetectors_magnetParams_enableLed = 1;
    struct Case {
        uint8_t magnet, shock, external, sensitivity, mask, attenuation;
    };
    // With an external magnet the mask is 0x05 whether the other two settings are both on or both
    // off. Without it the mask starts at 0x10, gains 0x01 when the magnet is off and 0x04 when
    // shock is off, so magnet on with shock off gives 0x14. Sensitivity 0, 25, 50, 75 and 100 maps
    // to attenuation 11, 31, 50, 70 and 89.
    for (const Case &c : {Case{1, 1, 0, 50, 0x10, 50}, Case{0, 1, 0, 0, 0x11, 11}, Case{1, 1, 1, 100, 0x05, 89},
                          Case{0, 0, 1, 25, 0x05, 31}, Case{1, 0, 0, 75, 0x14, 70}}) {
        d.rfDetectors_magnetParams_magnet = c.magnet;
        d.rfDetectors_magnetParams_shock = c.shock;
        d.rfDetectors_trux_externalMagnet = c.external;
        d.rfDetectors_trux_shockAttenuation = c.sensitivity;
        // Item sizes are 4 + 4 + 5 + 4 + 9, which makes the 26 bytes. Attenuation comes before the
        // mask.
        const Bytes expected = cat({{0x12, 0x00, 0x01, c.attenuation},
                                    {0x12, 0x02, 0x01, c.mask},
                                    {0x00, 0x01, 0x02, period(id), 0x00},
                                    {0x00, 0x02, 0x01, 0x01},
                                    kInfoPeriod});
        EXPECT_EQ(build(trux.getBuilder(), &trux, 4), expected) << int(c.magnet) << int(c.shock) << int(c.external);
        // The conversion is also checked on its own, so a failure here separates a wrong mapping
        // from a wrongly placed item.
        EXPECT_EQ(TruxSensitivityTlv::convertSensetivetyToAttenuation(c.sensitivity), c.attenuation);
    }
}

// The siren's configuration is its supervision period alone. The current reader adds the
// information period and the entry-beep item, while the old reader sends just the latter.
TEST_F(TlvTest, SirenAndTagReaderPayloads)
{
    const int32_t siren = learn(3, 0x01020304, 0x29);
    const int32_t reader = learn(4, 0x05060708, 0x28);
    RecordingDevice wyl("Wyl", 3, 0x29);
    RecordingDevice lq5("LQ5", 4, 0x28);
    shm->TagReaders[4].tagReaders_lq5_enableEntryBeeps = 1;
    EXPECT_EQ(build(WylRfTlvParameterBuilder::Instance(), &wyl, 4), Bytes({0x00, 0x01, 0x02, period(siren), 0x00}));
    EXPECT_EQ(build(WylRfTlvParameterBuilder::Instance(), &wyl, 1), Bytes({0x00, 0x07}));
    // The information period comes first here and the supervision period last, unlike in the Trux
    // table: 9 + 6 + 5 = 20 bytes.
    const Bytes lq5Config =
        cat({kInfoPeriod, {0x00, 0x07, 0x03, 0x01, 0x00, 0x00}, {0x00, 0x01, 0x02, period(reader), 0x00}});
    EXPECT_EQ(build(LQ5RfTlvParameterBuilder::Instance(), &lq5, 4), lq5Config);
    EXPECT_EQ(lq5Config.size(), 20u);
    // The old reader has its configuration only.
    EXPECT_EQ(build(LQ5OldRfTlvParameterBuilder::Instance(), &lq5, 4), Bytes({0x00, 0x07, 0x03, 0x01, 0x00, 0x00}));
    // The old reader has no reset payload, so bit 0 is empty where the Trux builder answers with a
    // single 0x00.
    EXPECT_TRUE(build(LQ5OldRfTlvParameterBuilder::Instance(), &lq5, 0).empty());
}

// Walks one device through the magnet, curtain and shock builders. Settings written for one part
// stay in force for the later ones, so the order of the blocks matters when a case is added.
TEST_F(TlvTest, Z9PayloadsByModeClockAndEdition)
{
    const int32_t id = learn(7, 0x77777777, 85);
    RecordingDevice z9("Z9", 7, 85);
    rfdetectors_tbl_t &d = shm->detectors[7];
    d.rfDetectors_magnetParams_enableLed = 1; // stored 1: the device gets 0
    // Distinct bytes make the byte order visible: 0x0102 appears in the payload as 0x02, 0x01.
    d.rfDetectors_newDevicesCommon_periodicBitExecution = 0x0102;
    d.rfDetectors_z9_tamperEnabled = 1;
    d.zoneMode.mode_type = 1;
    d.zoneMode2.mode_type = 0;
    // The stored period is in minutes and the device gets seconds, low byte first, in two bytes.
    const uint16_t seconds = static_cast<uint16_t>(vtldb_getSupervisoryPeriod(id) * 60);
    // Four items of 4, 5, 5 and 4 bytes: LED, supervision, periodic test and capabilities. The
    // last byte is 0x03 for tamper on with modes 1 and 0.
    const Bytes head = {0x01,
                        0x12,
                        0x01,
                        0x00,
                        0x03,
                        0x00,
                        0x02,
                        static_cast<uint8_t>(seconds),
                        static_cast<uint8_t>(seconds >> 8),
                        0x09,
                        0x00,
                        0x02,
                        0x02,
                        0x01,
                        0x03,
                        0x12,
                        0x01,
                        0x03};
    vtllog::Capture log;
    clockTrusted(false);
    // With an untrusted clock the time item is left out altogether, not sent as zero, so the
    // payload is exactly these 18 bytes.
    EXPECT_EQ(build(Z9MagnetRfTlvParameterBuilder::Instance(), &z9, 4), head);
    EXPECT_TRUE(log.contains("Z9LedEnable Disabled", vtllog::Capture::kAnyKind));
    clockTrusted(true);
    {
        // The time item carries the board's time (here a driven clock far
        // from this machine's).
        paneltest::DrivenClock clock;
        const Bytes withTime = build(Z9MagnetRfTlvParameterBuilder::Instance(), &z9, 4);
        // The trusted clock adds one item of seven bytes, three of header and four of time, after
        // the unchanged 18.
        ASSERT_EQ(withTime.size(), 25u);
        EXPECT_EQ(Bytes(withTime.begin(), withTime.begin() + 18), head);
        EXPECT_EQ(Bytes(withTime.begin() + 18, withTime.begin() + 21), Bytes({0x0F, 0x00, 0x04}));
        uint32_t stamp = 0;
        std::memcpy(&stamp, withTime.data() + 21, 4);
        // Compared without tolerance, so board_time() must give the same second here as it gave
        // the builder. The driven clock has to stay alive until this check.
        EXPECT_EQ(stamp, static_cast<uint32_t>(board_time()));
    }
    EXPECT_EQ(build(Z9MagnetRfTlvParameterBuilder::Instance(), &z9, 0), Bytes({0x00}));
    EXPECT_TRUE(build(Z9MagnetRfTlvParameterBuilder::Instance(), &z9, 1).empty());

    // Curtain and motion: capabilities 0x0C, then the blocking window.
    d.rfDetectors_z9_tamperEnabled = 0;
    d.zoneMode.mode_type = 2;
    d.zoneMode2.mode_type = 3;
    d.rfDetectors_mefa_irSlidingWindowEnabled = 1;
    d.rfDetectors_mefa_irSlidingWindow = 9;
    // The comparison starts after the first 14 bytes. The window item comes first, with enabled as
    // 1 and the window as 9, and the capabilities byte 0x0C closes the payload for tamper off with
    // modes 2 and 3.
    const Bytes pir = build(Z9PirCurRfTlvParameterBuilder::Instance(), &z9, 4);
    EXPECT_EQ(Bytes(pir.begin() + 14, pir.end()), Bytes({0x04, 0x00, 0x02, 0x01, 0x09, 0x03, 0x12, 0x01, 0x0C}));

    // Shock sensitivity by edition; the Hax edition's supervision from the
    // device's interval or the panel default.
    d.rfDetectors_bvq_surfaceType = 2;
    struct Case {
        unsigned edition;
        uint8_t level, sensitivity;
    };
    // Editions 3 and 0 repeat the level in both halves of the byte, so 7 becomes 0x77. Edition 1
    // writes the level as decimal digits, so 12 becomes 0x12 and 10 becomes 0x10, not 0x0C and
    // 0x0A.
    for (const Case &c : {Case{3, 7, 0x77}, Case{0, 5, 0x55}, Case{1, 7, 0x07}, Case{1, 12, 0x12}, Case{1, 10, 0x10}}) {
        kitcore_testSetProductCodename(c.edition);
        d.rfDetectors_bvq_grossShock = c.level;
        const Bytes shock = build(Z9ShockRfTlvParameterBuilder::Instance(), &z9, 4);
        ASSERT_EQ(shock.size(), 26u);
        // The slice holds two neighbouring items, the sensitivity and the surface type. The latter
        // stays 2 through all the cases.
        EXPECT_EQ(Bytes(shock.begin() + 9, shock.begin() + 17),
                  Bytes({0x00, 0x12, 0x01, c.sensitivity, 0x50, 0x12, 0x01, 0x02}))
            << c.edition << " " << int(c.level);
    }
    // Set explicitly so that the supervision checks below do not depend on which case ends the
    // table above.
    kitcore_testSetProductCodename(1);
    shm->Devices[id].infoInterval = 0;
    shm->haxSysConfig.defaultdeviceinfointerval_z9 = 0;
    const Bytes none = build(Z9ShockRfTlvParameterBuilder::Instance(), &z9, 4);
    // With neither a device interval nor a panel default, the item is still present and carries a
    // period of 0.
    EXPECT_EQ(Bytes(none.begin() + 4, none.begin() + 9), Bytes({0x03, 0x00, 0x02, 0x00, 0x00}));
    shm->haxSysConfig.defaultdeviceinfointerval_z9 = 4;
    // The panel default of 4 minutes is used because the device interval is 0: 4 * 60 = 240, which
    // fits in the low byte at offset 7.
    EXPECT_EQ(build(Z9ShockRfTlvParameterBuilder::Instance(), &z9, 4)[7], 240);
    shm->Devices[id].infoInterval = 2;
    // A non-zero device interval wins over the panel default, which is still 4: 2 * 60 = 120.
    EXPECT_EQ(build(Z9ShockRfTlvParameterBuilder::Instance(), &z9, 4)[7], 120);
}

// Covers the smoke and heat detector's items, whose values go low byte first. The time stamp needs
// care: it is the local wall-clock time encoded as if it were UTC, so it runs ahead of the real
// epoch by the zone's offset.
TEST_F(TlvTest, Jy5ItemsLowByteFirstWithTheLocalTimeCountedAsUtc)
{
    const int32_t id = learn(3, 0x53000003, 83);
    // The board's zone nine hours east of UTC.
    ASSERT_FALSE(board.copyHostFile("/usr/share/zoneinfo/Asia/Tokyo", std::string(VTLUTILS_TIMEZONE_DIR) + "Asia/Tokyo")
                     .empty());
    // The target is relative, so it is resolved from the directory that holds the link.
    ASSERT_EQ(symlink("zoneinfo/Asia/Tokyo", board.path(VTLUTILS_TIMEZONE_LINK).c_str()), 0);
    // The C library takes TZ before the system's zone file, so a value from the machine running
    // the test must be out of the way before the board's zone is followed.
    paneltest::ScopedEnv tz{"TZ", std::nullopt};
    vtlutils_followBoardTimeZone();
    Jy5 jy5(3);
    ASSERT_EQ(jy5.getBuilder(), Jy5RfTlvParameterBuilder::Instance());
    shm->otherParameters.enhancedSupervisoryEndTime = 1;
    rfinputs_tbl_t &r = shm->rfInputs[3];
    r.rfinputs_enhancedPeriodicSupervisory = 60;
    r.rfInputs_common_periodicBitExec = 0x0102;
    r.rfInputs_input_ledEnabled = 1;
    r.rfinputs_jy5_preSmokeThreshold = 35;
    r.rfinputs_jy2_safetysnooze = 7;
    r.rfinputs_jy5_preLowBattAlarm = 30;
    r.rfinputs_jy5_heatAlarmMonitoring = 1;
    r.rfinputs_jy5_smokeLevelMonitoring = 12;
    r.rfinputs_jy5_temperatureLevelMonitoring = 200;
    clockTrusted(false); // written whatever the clock
    // The builder's clock: time() reads a coarser one that can still show
    // the last second just after the builder saw the next.
    const time_t before = board_time();
    const Bytes payload = build(jy5.getBuilder(), &jy5, 4);
    const time_t after = board_time();
    // Nine items carry two value bytes, 5 bytes each, and the time item takes 7: 9 * 5 + 7 = 52.
    ASSERT_EQ(payload.size(), 52u);
    const Bytes expected = cat({{0x03, 0x00, 0x02, 0x10, 0x0E}, // 60 minutes as 3600 s
                                {0x09, 0x00, 0x02, 0x02, 0x01},
                                {0x0F, 0x00, 0x04, 0, 0, 0, 0},
                                {0x02, 0x00, 0x02, 0x01, 0x00},
                                {0x23, 0x00, 0x02, 35, 0x00},
                                {0x21, 0x00, 0x02, 7, 0x00},
                                {0x20, 0x00, 0x02, 30, 0x00},
                                {0x25, 0x00, 0x02, 0x01, 0x00},
                                {0x26, 0x00, 0x02, 12, 0x00},
                                {0x27, 0x00, 0x02, 200, 0x00}});
    Bytes masked = payload;
    // The time value sits at bytes 13 to 16, after two items of 5 bytes and a 3-byte header. It is
    // blanked here so the rest can be compared exactly, and checked separately below.
    std::fill(masked.begin() + 13, masked.begin() + 17, 0);
    EXPECT_EQ(masked, expected);
    uint32_t stamp = 0;
    std::memcpy(&stamp, payload.data() + 13, 4);
    // The stamp must lie between the two clock readings plus nine hours, 32400 seconds. A range is
    // needed because the second may change during the build.
    EXPECT_GE(stamp, static_cast<uint32_t>(before + 9 * 3600));
    EXPECT_LE(stamp, static_cast<uint32_t>(after + 9 * 3600));
    // A period longer than 16 bits of seconds is sent as the longest.
    r.rfinputs_enhancedPeriodicSupervisory = 2000;
    // 2000 minutes are 120000 seconds, above the 65535 that two bytes hold. The value is capped at
    // 0xFFFF; plain truncation would give 54464, a much shorter period.
    const Bytes longest = build(jy5.getBuilder(), &jy5, 4);
    EXPECT_EQ(Bytes(longest.begin(), longest.begin() + 5), Bytes({0x03, 0x00, 0x02, 0xFF, 0xFF}));
    EXPECT_EQ(build(jy5.getBuilder(), &jy5, 0), Bytes({0x00}));
    EXPECT_EQ(build(jy5.getBuilder(), &jy5, 3), Bytes({0x00, 0x01, 0x00, 0x02}));
    // Bits 1 and 2 have no payload for this device, although the Trux builder answers both.
    for (uint32_t bit : {1u, 2u, 5u}) {
        EXPECT_TRUE(build(jy5.getBuilder(), &jy5, bit).empty()) << bit;
    }
    (void)id;
}

// Goes through the camera builders in turn. Video settings come from shared profiles, the rest
// from the detector row of each camera, and the later parts reuse rows and settings made by the
// earlier ones.
TEST_F(TlvTest, CameraPayloads)
{
    kitcore_testSetProductCodename(0); // an edition that learns these cameras
    // Fills the profiles before the loop overrides four fields in two of them, so the overrides
    // are what the builders read.
    Device::FillAllVideoProfiles();
    for (int i : {1, 9}) {
        // Profiles 1 and 9 get different values in every overridden field, so the payload shows
        // which one was used. Profile 1 holds 2, 199, 3, 4 and profile 9 holds 10, 999, 11, 12.
        // The interval is sent in whole hundreds, rounded down: 199 goes out as 1 and 999 as 9.
        shm->videoProfiles[i].videoProfiles_qmve_numberOfPicturePerSet = static_cast<uint8_t>(i + 1);
        shm->videoProfiles[i].videoProfiles_qmve_intervalBetweenPictures = static_cast<uint16_t>(100 * i + 99);
        shm->videoProfiles[i].videoProfiles_qmve_resolution = static_cast<uint8_t>(i + 2);
        shm->videoProfiles[i].videoProfiles_qmve_quality = static_cast<uint8_t>(i + 3);
    }
    // Cameras take the lowest free local id (a requested one looks for a prepared stub).
    const int32_t qmveId = learn(0, 0x22222222, 0x3C);
    TestCamera qmve(localOf(qmveId), 0x3C, 6);
    rfdetectors_tbl_t &q = shm->detectors[localOf(qmveId)];
    q.rfDetectors_qmve_sensitivity = 2;
    q.rfDetectors_qmve_ledEnabled = 1;
    // 0x18 sets pending bits 3 and 4. Bit 3 is the one that arm awareness needs.
    shm->Devices[qmveId].status._configurationUpdateRequired = 0x18;
    shm->panelParameters.panel_config_communicationMethod = 0;
    const Bytes qmveConfig = build(QmveRfTlvParameterBuilder::Instance(), &qmve, 4);
    // Sensitivity 2 is sent as 0. In the video item, 2, 0, 1, 3, 4 come from profile 1 and the 6
    // after them is the camera's flash mode.
    EXPECT_EQ(qmveConfig, cat({{0x00, 0x01, 0x02, period(qmveId), 0x00},
                               kInfoPeriod,
                               {0x00, 0x05, 0x01, 0x00},
                               {0x10, 0x02, 0x09, 2, 0, 1, 3, 4, 6, 3, 0, 1},
                               {0x00, 0x06, 0x01, 0x01},
                               {0x00, 0x02, 0x01, 0x01}}));
    // Any other sensitivity is 1; a perimeter detector takes profile 9; arm
    // awareness needs the pending bit 3, a method other than 1 and the walk-test path.
    q.rfDetectors_qmve_sensitivity = 3;
    q.zoneMode.scenario_perimetral = 1;
    shm->panelParameters.panel_config_communicationMethod = 1;
    const Bytes perimeter = build(QmveRfTlvParameterBuilder::Instance(), &qmve, 4);
    // Skips the supervision and information period items, 5 + 9 bytes, which these settings do not
    // affect. Arm awareness falls to 0 through the communication method alone, as bit 3 is still
    // pending.
    EXPECT_EQ(Bytes(perimeter.begin() + 14, perimeter.end()), cat({{0x00, 0x05, 0x01, 0x01},
                                                                   {0x10, 0x02, 0x09, 10, 0, 9, 11, 12, 6, 3, 0, 1},
                                                                   {0x00, 0x06, 0x01, 0x00},
                                                                   {0x00, 0x02, 0x01, 0x01}}));

    // Zurk: profile 9 always, quality 0 and 0 in the seventh byte.
    const int32_t zurkId = learn(0, 0x33333333, 0x43);
    TestCamera zurk(localOf(zurkId), 0x43, 1);
    const Bytes zurkConfig = build(ZurkRfTlvParameterBuilder::Instance(), &zurk, 4);
    ASSERT_EQ(zurkConfig.size(), 5u + 4 + 9 + 5 + 4 + 12 + 4 + 4);
    // The video item starts at 27, the sum of the first five item sizes above. Its quality is 0
    // although profile 9 holds 12, and the next byte is this camera's flash mode, 1.
    EXPECT_EQ(Bytes(zurkConfig.begin() + 27, zurkConfig.begin() + 39),
              Bytes({0x10, 0x02, 0x09, 10, 0, 9, 11, 0, 1, 0, 0, 1}));

    // Qmvep with a firmware that takes profiles, flash mode 0, profile 3: 13.
    const int32_t qmvepId = learn(0, 0x44444444, 0x3B);
    const uint8_t qmvepLocal = localOf(qmvepId);
    shm->Devices[qmvepId].constData.CD_softwareVersion = 1;
    shm->Devices[qmvepId].constData.CD_softwareSubVersion = 3;
    shm->Devices[qmvepId].constData.CD_hardwareVersion = 2;
    shm->videoProfiles[1].videoProfiles_qmvep_profile = 3;
    shm->videoProfileSettings.videoProfiles_cameraFlashMode = 0;
    shm->videoProfileSettings.videoProfiles_semiArmAware = 1;
    shm->detectors[qmvepLocal].rfDetectors_mefa_ledEnabled = 1;
    shm->detectors[qmvepLocal].rfDetectors_newDevicesCommon_periodicBitExecution = 30;
    RecordingDevice qmvep("Qmvep", qmvepLocal, 0x3B);
    // Keeps the time item out of the payload, so the whole table can be compared byte for byte.
    clockTrusted(false);
    const uint16_t seconds = static_cast<uint16_t>(vtldb_getSupervisoryPeriod(qmvepId) * 60);
    EXPECT_EQ(build(QmvepRfTlvParameterBuilder::Instance(), &qmvep, 4), Bytes({0x03,
                                                                               0x00,
                                                                               0x02,
                                                                               static_cast<uint8_t>(seconds),
                                                                               static_cast<uint8_t>(seconds >> 8),
                                                                               0x09,
                                                                               0x00,
                                                                               0x02,
                                                                               30,
                                                                               0,
                                                                               0x02,
                                                                               0x00,
                                                                               0x01,
                                                                               0x01,
                                                                               0x1A,
                                                                               0x00,
                                                                               0x02,
                                                                               0x01,
                                                                               0x00,
                                                                               0x18,
                                                                               0x00,
                                                                               0x01,
                                                                               13}));
    EXPECT_EQ(build(QmvepRfTlvParameterBuilder::Instance(), &qmvep, 0), Bytes({0x00}));
    EXPECT_TRUE(build(QmvepRfTlvParameterBuilder::Instance(), &qmvep, 2).empty());

    // Nopv: 50 bytes with the time stamp, 43 without.
    shm->detectors[qmvepLocal].rfDetectors_periodicSupervisory = 5;
    shm->detectors[qmvepLocal].rfDetectors_qmve_isPetImmune = 1;
    shm->detectors[qmvepLocal].rfDetectors_mefa_luxLevel = 7;
    shm->detectors[qmvepLocal].rfDetectors_mefa_irSlidingWindowEnabled = 1;
    shm->detectors[qmvepLocal].rfDetectors_mefa_irSlidingWindow = 12;
    EXPECT_EQ(build(NopvRfTlvParameterBuilder::Instance(), &qmvep, 4).size(), 43u);
    clockTrusted(true);
    const Bytes nopv = build(NopvRfTlvParameterBuilder::Instance(), &qmvep, 4);
    ASSERT_EQ(nopv.size(), 50u);
    EXPECT_EQ(Bytes(nopv.begin(), nopv.begin() + 17), Bytes({0x03, 0x00, 0x02, 0x2C, 0x01, 0x04, 0x00, 0x02, 0x01, 0x0C,
                                                             0x05, 0x00, 0x01, 0x01, 0x07, 0x00, 0x01}));
    EXPECT_EQ(nopv[17], 1); // pet immune: IR mode 1
    EXPECT_EQ(Bytes(nopv.end() - 4, nopv.end()), Bytes({0x19, 0x00, 0x01, 0x01}));

    // Qmv: the whole record, the same for every bit.
    const int32_t qmvId = learn(0, 0x66666666, 0x86);
    RecordingDevice qmv("Qmv", localOf(qmvId), 0x86);
    for (uint32_t bit : {0u, 4u, 5u}) {
        mdl_ovar_msg_type m{};
        // This builder fills a whole message instead of a payload area, so the buffer must be an
        // mdl_ovar_msg_type. It returns 0 on success, which build() would turn into an empty
        // vector, hence the direct call.
        ASSERT_EQ(QmvRfTlvParameterBuilder::Instance()->BuildPayload(&qmv, bit, reinterpret_cast<uint8_t *>(&m), 0), 0);
        EXPECT_EQ(m.opcode, 33);
        EXPECT_EQ(m.subOpcode, 0); // the second generation's fill: no sub-opcode, no transmit delay
        EXPECT_EQ(m.txDelay, 0);
        EXPECT_EQ(m.expectedOpcode, 0);
        EXPECT_EQ(m.protocol, static_cast<uint32_t>(MDL_OVAR2));
        EXPECT_EQ(m.deviceType, 0x86);
        EXPECT_EQ(m.isWakeupMsg, 1);
        EXPECT_EQ(m.isWaitForAck, 1);
        EXPECT_EQ(m.payloadLength, 28u);
        EXPECT_EQ(Bytes(m.payload, m.payload + 6), Bytes({0x00, 0x19, 0x01, 0x01, 0x00, 0x0E}));
        EXPECT_EQ(Bytes(m.payload + 18, m.payload + 28), Bytes({0x00, 0x01, 0x03, 0x98, 0, 0, 0, 0x01, 0x05, 0x00}));
    }
}
