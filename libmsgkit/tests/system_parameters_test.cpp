// Panel values of the event header: the fault, open and alarm flags, the arm
// type shown by each kind of event, a device's manufacturer, and the time
// since the last arm change from the uptime and the partitions' arming start.
#include "msgkit.h"
#include "DrivenClock.h"
#include "msgkit_fixture.h"
#include "vtllog_capture.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

using msgkittest::MsgkitTest;

namespace {

class PanelStatus : public MsgkitTest {
  protected:
    // Asks for the header values of an event of the panel itself. Only the event code and the
    // periodic flag vary, since these two decide whether the previous or the current arming is
    // shown.
    PosesePanelStatus statusFor(uint32_t code, uint8_t periodic = 0)
    {
        PoseseEventDescriptor descriptor{code, msgkittest::kPanel, POSESE_EVENT_STATUS_NONE, E_EVENT_TYPE_TECHNICAL,
                                         periodic};
        PosesePanelStatus status{};
        getPanelStatus(&status, &descriptor);
        return status;
    }
};

TEST_F(PanelStatus, FaultComesFromDevicesThePowerBlockAndThePanelTamper)
{
    // Each case makes its change to a quiet panel with one healthy device, so the expected fault
    // can be traced to that change alone.
    struct Case {
        const char *what;
        std::function<void(shared_memory_s &)> set;
        uint8_t fault;
    } const cases[] = {
        {"quiet panel", [](shared_memory_s &) {}, 0},
        {"device tamper", [](shared_memory_s &s) { s.Devices[5].status._isTampered = 1; }, 1},
        {"device low battery", [](shared_memory_s &s) { s.Devices[5].status._lowBat = 1; }, 1},
        {"Ux3 low battery",
         [](shared_memory_s &s) {
             // A low battery is left out of the fault flag for device type 61, whereas the same
             // bit on the Trux row of the case above raises it.
             s.Devices[5].deviceType = 61;
             s.Devices[5].status._lowBat = 1;
         },
         0},
        {"battery tamper", [](shared_memory_s &s) { s.Devices[5].status._batteryTamper = 1; }, 1},
        {"supervision lost", [](shared_memory_s &s) { s.Devices[5].status._supervisory = 0; }, 1},
        {"tamper bypassed",
         [](shared_memory_s &s) {
             // The bypass flag cancels the tamper that would otherwise count, as the plain tamper
             // case shows.
             s.Devices[5].status._isTampered = 1;
             s.Devices[5].status._bypassTamper = 1;
         },
         0},
        {"not learned",
         [](shared_memory_s &s) {
             s.Devices[5].status._isTampered = 1;
             // Only the learned state differs from the tamper case: a row in the stub state does
             // not contribute to the fault.
             s.Devices[5].status._learned = LEARNED_STATE_STUB;
         },
         0},
        {"no mains", [](shared_memory_s &s) { s.noDBParameters._powerManagerStatus.mainsPresent = 0; }, 1},
        {"dead battery", [](shared_memory_s &s) { s.noDBParameters._powerManagerStatus.deadBattery = 1; }, 1},
        {"no battery", [](shared_memory_s &s) { s.noDBParameters._powerManagerStatus.batteryPresent = 0; }, 1},
        {"panel tamper", [](shared_memory_s &s) { s.Devices[0].status._isTampered = 1; }, 1},
    };
    for (const Case &c : cases) {
        // The order is needed: quietPanel clears the whole area, learn then fills row 5, and the
        // case's change comes last. Were learn to run after the change, it would write the learned
        // and supervisory fields again and undo the cases that alter them.
        quietPanel();
        learn(5, 4, msgkittest::kTrux);
        c.set(*shm);
        const PosesePanelStatus status = statusFor(POSESE_CODE_TBB);
        EXPECT_EQ(status.fault, c.fault) << c.what;
        // Open, alarm and time status are checked in every case too, so a cause of fault must not
        // spill over into the other header values. The time status is unknown because quietPanel
        // leaves no arm change behind.
        EXPECT_EQ(status.open, 0) << c.what;
        EXPECT_EQ(status.alarm, 0) << c.what;
        EXPECT_EQ(status.timeStatus, POSESE_TIME_STATUS_UNKNOWN) << c.what;
    }
}

TEST_F(PanelStatus, OpenMagnetAndAlarmFlags)
{
    // The open bit sits in the device row, while the magnet setting sits in the detector record
    // found through local id 4.
    learn(5, 4, msgkittest::kTrux).status._isOpen = 1;
    shm->detectors[4].rfDetectors_magnetParams_magnet = 1;
    EXPECT_EQ(statusFor(POSESE_CODE_TBB).open, 1);
    shm->Devices[5].status._bypassTamper = 1;
    EXPECT_EQ(statusFor(POSESE_CODE_TBB).open, 0) << "a tamper-bypassed device counts for nothing";

    shm->controlPanelStatus.partitions[PARTITION_PANIC].state = STATE_ALARM;
    EXPECT_EQ(statusFor(POSESE_CODE_TBB).alarm, 1);
    // The alarm state is taken back before the next cause is set, so armedAfterAlarm is shown to
    // raise the flag by itself, with every partition disarmed.
    shm->controlPanelStatus.partitions[PARTITION_PANIC].state = STATE_DISARM;
    shm->controlPanelStatus.partitions[PARTITION_NIGHT].armedAfterAlarm = 1;
    EXPECT_EQ(statusFor(POSESE_CODE_TBB).alarm, 1);
    shm->controlPanelStatus.partitions[PARTITION_NIGHT].armedAfterAlarm = 0;
    shm->controlPanelStatus.partitions[PARTITION_FDN].state = STATE_ALARM;
    EXPECT_EQ(statusFor(POSESE_CODE_TBB).alarm, 0) << "FDN mirrors the main partitions";
}

TEST_F(PanelStatus, ArmChangeEventsShowThePreviousArmingOthersTheCurrentOne)
{
    // The current arming is type 0 with force 1 and the stored previous one is type 5 with force
    // 0. Both values differ, so either source can be recognised in the result.
    shm->controlPanelStatus.partitions[PARTITION_FULL].state = STATE_ARM;
    shm->controlPanelStatus.partitions[PARTITION_FULL].armForced = 1;
    shm->noDBParameters._prevArmType = 5;
    shm->noDBParameters._prevArmForced = 0;
    for (uint32_t code : {POSESE_CODE_IAE, POSESE_CODE_IDE, POSESE_CODE_IUS, POSESE_CODE_UCU}) {
        const PosesePanelStatus status = statusFor(code);
        EXPECT_EQ(status.armType, 5u) << code;
        EXPECT_EQ(status.armForce, 0u) << code;
    }
    // IUS appears in both groups: as a plain event it shows the previous arming, but with the
    // periodic flag set it shows the current one, just like TBB.
    for (const PosesePanelStatus &status : {statusFor(POSESE_CODE_TBB), statusFor(POSESE_CODE_IUS, 1)}) {
        EXPECT_EQ(status.armType, 0u);
        EXPECT_EQ(status.armForce, 1u);
    }
    vtllog::Capture capture;
    getPanelStatus(nullptr, nullptr);
    EXPECT_TRUE(capture.contains("POSESE_ERROR_INVALID_ARGUMENTS"));
}

TEST_F(PanelStatus, ManufacturerOfADeviceRow)
{
    // The manufacturer is exactly six characters: the hex escape ends before Z, which is no hex
    // digit. A following character from 0 to 9 or A to F would be drawn into the escape and change
    // the length.
    learn(7, 6, 38, "AB12\x01Z");
    // There is no room for a terminator, so the result has to be compared by length.
    char out[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    vtllog::Capture capture;
    GetDeviceManufacturer(7, out);
    EXPECT_EQ(std::string(out, 6), "AB12\x01Z") << "kept as stored";
    EXPECT_TRUE(capture.contains("Manufacturer is not according to document. Check manufacturer DevId."));

    // The buffer is filled beforehand to show that an id out of range leaves the caller's bytes as
    // they were. A caller must therefore initialise its buffer.
    char untouched[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    GetDeviceManufacturer(206, untouched);
    EXPECT_EQ(std::string(untouched, 6), "xxxxxx");
    EXPECT_TRUE(capture.contains("deviceId=206 is outside the bounds of the shmem->Devices array"));
}

class LastArmChange : public MsgkitTest {
  protected:
    // Writes the file under the temporary board root, not the host's own. The first number is the
    // uptime in seconds, which the arming starts are measured against.
    void uptime(const char *text) { board.writeFile("/proc/uptime", text); }
    void armingStart(uint32_t partition, double uptime)
    {
        shm->controlPanelStatus.partitions[partition].armingStartUptime = uptime;
    }
};

TEST_F(LastArmChange, SmallestTimeSinceAnArmingOrDisarmingOfTheFirstFivePartitions)
{
    uptime("1000.75 20.00\n");
    uint32_t seconds = 0;
    // All arming starts are still zero here, and zero means that no start is recorded; otherwise
    // the answer would be 1000 seconds.
    EXPECT_EQ(getLastPanelArmChangedTimeValue(&seconds), -1) << "no arm change since the area was made";
    EXPECT_EQ(seconds, 0xFFFFFFFFu);

    armingStart(PARTITION_FULL, 100.0);
    // At an uptime of 1000.75 this partition gives 60.5 s and PARTITION_FULL gives 900.75 s, so
    // 60.5 wins and is cut to 60. PARTITION_24_HOURS would give 1.75 s and win if it were counted.
    armingStart(PARTITION_ANNEX, 940.25);
    armingStart(PARTITION_NIGHT, 1200.0);   // after now: not counted
    armingStart(PARTITION_24_HOURS, 999.0); // not one of the five
    vtllog::Capture capture;
    EXPECT_EQ(getLastPanelArmChangedTimeValue(&seconds), 0);
    EXPECT_EQ(seconds, 60u);
    EXPECT_TRUE(capture.contains("[Last Arm change] delta[60.500000] info[4] time[60]"));

    // PARTITION_FULL still has its start at 100, so the difference is 4999999900 s, above the
    // 4294967295 that fits the result. It is reported as unknown instead of being wrapped to a
    // small number.
    uptime("5000000000.0 1.0\n"); // beyond 32 bits of seconds
    armingStart(PARTITION_ANNEX, 0.0);
    armingStart(PARTITION_NIGHT, 0.0);
    EXPECT_EQ(getLastPanelArmChangedTimeValue(&seconds), -1);
    EXPECT_EQ(seconds, 0xFFFFFFFFu);
}

TEST_F(LastArmChange, ASimulatedBoardIsUpForItsMonotonicTime)
{
    // No "/proc/uptime" on the board: its monotonic clock says how long it is up.
    paneltest::DrivenClock clock(1000000);
    // The clock counts in milliseconds: 1000000 is an uptime of 1000 s, less the start at 10 s
    // gives 990. The advance by 60000 adds a minute, hence 1050 further down.
    armingStart(PARTITION_DAY, 10.0);
    uint32_t seconds = 0;
    EXPECT_EQ(getLastPanelArmChangedTimeValue(&seconds), 0);
    EXPECT_EQ(seconds, 990u);
    clock.advance(60000);
    EXPECT_EQ(getLastPanelArmChangedTimeValue(&seconds), 0);
    EXPECT_EQ(seconds, 1050u);

    vtllog::Capture capture;
    EXPECT_EQ(getLastPanelArmChangedTimeValue(nullptr), -1);
    EXPECT_TRUE(capture.contains("POSESE_ERROR_INVALID_ARGUMENTS"));
}

} // namespace

// ---- The getters the builders and other programs read --------------------------------

namespace {

class PanelValues : public msgkittest::MsgkitTest {};

TEST_F(PanelValues, DeviceRowsArmingAndInterfaces)
{
    Devices_s &row = learn(5, 4, msgkittest::kTrux);
    row.serialNumber = 0x1A2B3C4D;
    row.status._radioLevel = -61;
    row.status._lqi = 77;
    shm->panelParameters.panel_config_serialNumber = 0xCAFE;
    // getDeviceMode is asked for global id 5 but finds its value in record 4, through the local id
    // of the row.
    shm->detectors[4].zoneMode.mode_hours24DirectEntryexitWalkThrough = 3;

    uint8_t u8 = 0;
    int8_t s8 = 0;
    GetDeviceRelId(5, &u8);
    EXPECT_EQ(u8, 4);
    EXPECT_EQ(GetDeviceRelativeId(5), 4);
    GetDeviceRssi(5, &s8);
    EXPECT_EQ(s8, -61);
    getDeviceMode(5, &u8);
    EXPECT_EQ(u8, 3);
    // A recognisable value is put in first, so an unwritten output can be told from one set to
    // zero.
    u8 = 42;
    GetDeviceLqi(300, &u8); // past the rows: untouched
    EXPECT_EQ(u8, 42);

    char serial[26] = {};
    // The serial is written as hex digits filled with zeros to the given width. The 26th byte
    // stays zero from the initializer and ends the string.
    GetDeviceSerialNumber(5, serial, 25, 0xFFFFFFFF);
    EXPECT_STREQ(serial, "000000000000000001A2B3C4D");
    // Id 0 is the panel, whose serial comes from the panel parameters and not from a device row.
    // Only nine characters are compared because the digits of the previous call still follow them.
    GetDeviceSerialNumber(0, serial, 9, 0xFFFFFFFF);
    EXPECT_EQ(std::string(serial, 9), "00000CAFE");
    // Row 9 was never filled, and the digits come from the last argument: 0xABC is written in
    // place of a stored serial. The calls above pass 0xFFFFFFFF and get the stored one.
    GetDeviceSerialNumber(9, serial, 12, 0xABC);
    EXPECT_EQ(std::string(serial, 12), "000000000ABC");

    // The value is limited to 99999, the largest number of five digits, so 120000 does not come
    // through.
    shm->otherParameters.inactivity_inactivityTimeWindow = 120000;
    uint32_t minutes = 0;
    getInactivityTimeValueInMins(&minutes);
    EXPECT_EQ(minutes, 99999u);

    partitioninfo_tbl_t *p = shm->controlPanelStatus.partitions;
    // The times are kept in minutes and returned in hours: 600 gives 10 for the total, while day
    // and night are added first, 120 + 60 = 180, which gives 3 for the partial time.
    p[PARTITION_FULL].timeInArmStateMinutes = 600;
    p[PARTITION_DAY].timeInArmStateMinutes = 120;
    p[PARTITION_NIGHT].timeInArmStateMinutes = 60;
    p[PARTITION_FULL].numberOfArms = 7;
    p[PARTITION_DAY].numberOfArms = 2;
    p[PARTITION_NIGHT].numberOfArms = 3;
    uint32_t total = 0, partial = 0, perimeter = 0, annex = 0;
    GetArmTimes(&total, &partial, &perimeter, &annex);
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(partial, 3u);
    uint8_t arms[4] = {};
    GetConnectionsNumber(&arms[0], &arms[1], &arms[2], &arms[3]);
    EXPECT_EQ(arms[0], 7);
    // The partial count is the sum for day and night as well, 2 + 3.
    EXPECT_EQ(arms[1], 5);

    userinterfaces_tbl_t ui{};
    ui.userInterfaces_id = 9;
    struct {
        uint8_t level, privilege;
    } const levels[] = {{0, 1}, {4, 5}, {5, 98}, {6, 6}, {7, 98}};
    // Levels 0 and 4 come out one higher, 6 comes out as itself, and 5 and 7 share the value 98.
    for (const auto &l : levels) {
        ui.userInterfaces_securityLevel = l.level;
        GetInterfacePrivilege(&ui, &u8);
        EXPECT_EQ(u8, l.privilege) << int(l.level);
    }
    ui.userInterfaces_type = USERINTERFACE_TYPE_TAG;
    ui.userInterfaces_tag_is_KTZ = 1;
    GetInterfaceType(&ui, &u8);
    EXPECT_EQ(u8, 4);
    uint32_t colour = 0;
    ui.userInterfaces_type = USERINTERFACE_TYPE_PIN_CODE;
    GetInterfaceColorCode(&ui, &colour);
    EXPECT_EQ(colour, static_cast<uint32_t>('c'));
    ui.userInterfaces_type = USERINTERFACE_TYPE_KEY_FOB;
    // The key fob is found by its user id, which matches the id of the interface, and not by its
    // position: record 2 belongs to user 9.
    shm->keyFobs[2].keyfobs_user_userId = 9;
    shm->keyFobs[2].keyfobs_scenario_scenarioId = 3;
    GetInterfaceButtonFunctionality(&ui, &u8);
    EXPECT_EQ(u8, 3);
    GetKeyfobModel(&ui, &u8);
    EXPECT_EQ(u8, 3);
    // With no matching record the functionality is the letter 'c', not zero and not the value left
    // from the call before.
    ui.userInterfaces_id = 10; // no keyfob of its own
    GetInterfaceButtonFunctionality(&ui, &u8);
    EXPECT_EQ(u8, 'c');

    // Keeps the given number of low bytes: three of them leave 0x667788. A count above the eight
    // bytes of the value returns it whole.
    EXPECT_EQ(LeaveNMSBytes(0x1122334455667788ull, 3), 0x667788ull);
    EXPECT_EQ(LeaveNMSBytes(0x1122334455667788ull, 9), 0x1122334455667788ull);
    char imei[16] = {};
    GetImeCode(imei);
    EXPECT_STREQ(imei, "229999999999933");
    char address[16] = {};
    getGPRSIPAddress(address);
    // Only a non-empty text is required, so the test does not depend on a particular address.
    EXPECT_NE(address[0], '\0');
    char icc[21] = {};
    EXPECT_EQ(GetSimIccCode(icc), 0u);
}

} // namespace

namespace {

TEST_F(PanelValues, ModemPowerAndPanelSettings)
{
    noDBParameters_s &modem = shm->noDBParameters;
    modem._signalQualityValue = 5;
    modem._radioTech = 3;
    // The lengths include the terminator of each text. The two codes are joined digit by digit,
    // and the leading zero of the second is kept: "425" and "01" give 42501, not 4251.
    std::memcpy(modem._providerMcc, "425", 4);
    std::memcpy(modem._providerMnc, "01", 3);
    modem._moduleSoftwareVersion = 0x01020304;
    modem._csqLevel = 23;
    shm->sound.sound_sirenDuration = 180;
    shm->power.power_v220MessageDelayTimeout = 300;
    shm->power.power_v220Present = 1;
    shm->controlPanelStatus.power_cp_deadBattery = 1;
    shm->otherParameters.incomingPhones_useWhiteList = 0;

    uint8_t u8 = 0, a = 0, b = 0, c = 0;
    uint16_t w1 = 0, w2 = 0;
    uint32_t u32 = 0;
    getGSMCoverage(&u8);
    EXPECT_EQ(u8, 5);
    getGSMTechnology(&u8);
    EXPECT_EQ(u8, 3);
    getNetworkOperatorCode(&u32);
    EXPECT_EQ(u32, 42501u);
    GetGsmFirmwareVersion(&u32);
    EXPECT_EQ(u32, 0x01020304u);
    GetGsmRssi(&u8);
    EXPECT_EQ(u8, 23);
    // The test stores nothing for this value and the area is cleared, yet 99 is expected and not
    // zero.
    GetGsmBer(&u8);
    EXPECT_EQ(u8, 99);
    GetInternalSirenParam(&a, &b, &c);
    EXPECT_EQ(a, 180);
    GetACFaultParam(&a, &w1, &b, &w2);
    // The delay of 300 needs the 16-bit output; it would not fit in eight bits.
    EXPECT_EQ(w1, 300);
    EXPECT_EQ(b, 1); // mains present
    GetBatteryParam(&a, &b, &c);
    // The dead battery flag is the one set above in controlPanelStatus; the one in the power
    // manager block is still zero.
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 0); // a battery is present
    // With the white list switched off the status is 2, so the stored flag is translated and not
    // passed on as it is.
    GetIncomingCallsStatus(&u8);
    EXPECT_EQ(u8, 2);
}

} // namespace
