// The panel_status table module: loading the row into the panel part, the
// ignore bitmaps blob, the setters and the print, on a test board's database
// and shared area.
#include "DrivenClock.h"
#include "db_PanelStatus.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using storetest::DeviceStoreTest;

// Start value of the driven clock, in seconds. Tests that expect "now" compare with this exact
// number instead of reading the real time.
constexpr int64_t kNow = 1700000000;

class PanelStatus : public DeviceStoreTest {
  protected:
    // Returns a reference into the shared area, not a copy. Most setters take no area argument, so
    // this is where their effect is seen; a test that needs a before and after view must copy the
    // struct itself.
    panelstatus_tbl_t &panel() { return shm->controlPanelStatus; }
    // Reads one column as text, so a 64-bit value is compared digit for digit. The name is pasted
    // into the SQL, so pass plain column names, and the query has no WHERE because these tests
    // work with a single row.
    std::string column(const std::string &name)
    {
        return queryText("SELECT CAST(" + name + " AS TEXT) FROM panel_status");
    }
    // Makes each later statement on panel_status fail while the connection stays open. column()
    // fails from then on too, so tests call this after their last look at the row.
    void breakTable() { exec("ALTER TABLE panel_status RENAME TO panel_status_elsewhere"); }

    paneltest::DrivenClock clock{board::ManualClock::kDefaultMonotonicMs, kNow};
};

// Nearly every column gets its own value, so two columns loaded into each other's fields would
// show up as a mismatch.
TEST_F(PanelStatus, LoadTakesEveryColumnIntoThePanelPart)
{
    // Several values exceed 1 on purpose. Battery status 5, installation indication 9 and dead
    // battery 2 must load as 1, while tamper 2, button status 3 and chime 4 must load unchanged,
    // which separates flag columns from number columns.
    exec("UPDATE panel_status SET currentUserId = 7, panel_tamper = 2, panel_batteryStatus = 5, prog90Enable = 1, "
         "rsuStatus = 4660, callSDButtonStatus = 3, panel_bootReason = 11, chimeButtonStatus = 4, "
         "installationCompleteIndication = 9, maintenance_modeEnable = 1, guardCodeEnabled = 1, "
         "lastIUSCountersReset = 1600000000, "
         "periodicPowerOn = 101, periodicPowerOff = 102, periodicCPIN = 103, periodicSlowCommand = 104, "
         "periodicSelfReset = 105, periodicRegistration = 106, periodicGPRSAttachment = 107, "
         "periodicResetCounter = 108, PermanentPowerOn = 1, PermanentPowerOff = 2, PermanentCPIN = 3, "
         "PermanentSlowCommand = 4, PermanentSelfReset = 5, PermanentRegistration = 6, "
         "PermanentGPRSAttachment = 7, PermanentResetCounter = 65535, power_cp_powerState = 6, "
         "power_cp_lowBattery = 1, power_cp_deadBattery = 2, communicationMethodRevert = 3, prog91Enable = 1, "
         "system_clock_ac_connected = 1700000000123456789, system_clock_ac_restored = -5, last_ac_status = 0, "
         "lastACRestore_time = 1690000000, syslogCommInfoExpire_time = -1, prevRsuStatus = 4097, "
         "mqttSystemLogsExpire_time = 1800000000, workModeLowPowerMode = 1, "
         "lastSeenCellularNetworksReport = 1650000000");
    // Run-time fields and the safety events are cleared; partitions are kept.
    panel().rcuStatus = 9;
    panel().learnMode = 9;
    panel().ledStatus = 9;
    panel().lastLongPreambleTimeStamp = 9;
    panel().safetyEventInfo[3].time = 9;
    panel().partitions[0].state = STATE_ARM;
    panel().partitions[8].state = STATE_DISARM;
    panel().partitions[2].numberOfArms = 12;

    ASSERT_EQ(vtldb_getPanelStatus(shm), 0u);
    const panelstatus_tbl_t &p = panel();
    EXPECT_EQ(p.currentUserId, 7);
    EXPECT_EQ(p.panel_tamper, 2);
    EXPECT_EQ(p.panel_batteryStatus, 1); // flags are 0 or 1
    EXPECT_EQ(p.prog90Enable, 1);
    EXPECT_EQ(p.rsuStatus, 4660);
    EXPECT_EQ(p.callSDButtonStatus, 3);
    EXPECT_EQ(p.chimeButtonStatus, 4);
    EXPECT_EQ(p.installationCompleteIndication, 1);
    EXPECT_EQ(p.maintenance_modeEnable, 1);
    EXPECT_EQ(p.lastIUSCountersReset, 1600000000);
    // The array holds the Permanent counters first and the periodic ones after them, the reverse
    // of the UPDATE above. PermanentResetCounter lands at index 7 and periodicPowerOn at index 8.
    // The value 65535 checks that the full unsigned 16-bit range survives the load.
    const uint16_t counters[MODEM_STATISTICS_COUNTERS] = {1,   2,   3,   4,   5,   6,   7,   65535,
                                                          101, 102, 103, 104, 105, 106, 107, 108};
    for (int i = 0; i < MODEM_STATISTICS_COUNTERS; ++i) {
        EXPECT_EQ(p.modemStatistics[i], counters[i]) << "counter " << i;
    }
    EXPECT_EQ(p.power_cp_powerState, 6u);
    EXPECT_EQ(p.power_cp_lowBattery, 1);
    EXPECT_EQ(p.power_cp_deadBattery, 1);
    EXPECT_EQ(p.communicationMethodRevert, 3);
    EXPECT_EQ(p.prog91Enable, 1);
    EXPECT_EQ(p.system_clock_ac_connected, 1700000000123456789); // a nanosecond clock keeps all 64 bits
    // A negative stored value must come back negative, so the column is read as signed.
    EXPECT_EQ(p.system_clock_ac_restored, -5);
    EXPECT_EQ(p.last_ac_status, 0);
    EXPECT_EQ(p.lastACRestore_time, 1690000000);
    EXPECT_EQ(p.syslogCommInfoExpire_time, -1);
    EXPECT_EQ(p.prevRsuStatus, 4097);
    EXPECT_EQ(p.mqttSystemLogsExpire_time, 1800000000);
    EXPECT_EQ(p.workModeLowPowerMode, 1);
    EXPECT_EQ(p.lastSeenCellularNetworksReport, 1650000000);

    EXPECT_EQ(p.rcuStatus, 0);
    EXPECT_EQ(p.learnMode, 0u);
    EXPECT_EQ(p.ledStatus, 0u);
    EXPECT_EQ(p.lastLongPreambleTimeStamp, 0);
    EXPECT_EQ(p.safetyEventInfo[3].time, 0u);
    EXPECT_EQ(p.partitions[0].state, static_cast<uint32_t>(STATE_ARM));
    EXPECT_EQ(p.partitions[8].state, static_cast<uint32_t>(STATE_DISARM));
    EXPECT_EQ(p.partitions[2].numberOfArms, 12u);
    // A null area is refused with its own code, 2, so a caller can tell it from a successful load.
    EXPECT_EQ(vtldb_getPanelStatus(nullptr), 2u);
}

// The load corrects this column instead of copying it: a stored time that is zero, NULL or later
// than the clock is replaced by the clock's current time.
TEST_F(PanelStatus, CounterResetTimeIsNeverInTheFuture)
{
    // The stored side is SQL text so that NULL can be a case. A plain cast of 4294967295 to
    // int32_t would give -1, and the expected kNow rules that result out.
    const struct {
        const char *stored;
        int32_t loaded;
    } cases[] = {
        {"1699996400", 1699996400}, // an hour ago: as it is
        {"1700000000", 1700000000}, // now
        {"1700003600", kNow},       // an hour ahead: now
        {"0", kNow},
        {"NULL", kNow},
        {"4294967295", kNow}, // unsigned, far ahead
    };
    for (const auto &c : cases) {
        exec(std::string("UPDATE panel_status SET lastIUSCountersReset = ") + c.stored);
        ASSERT_EQ(vtldb_getPanelStatus(shm), 0u) << c.stored;
        EXPECT_EQ(panel().lastIUSCountersReset, c.loaded) << c.stored;
    }
}

// The blob starts with a two-byte length, high byte first, followed by the bitmap bytes. The load
// takes the smallest of that length, the bytes really present and 96, and zeroes the rest of the
// array.
TEST_F(PanelStatus, IgnoreBitmapsBlobLoadsItsLengthButNeverMoreThan96Bytes)
{
    std::string all96, tenBytes;
    // Builds 96 bytes as hex digits: 01, 08, 0F and so on. Since 7 is odd, no value repeats within
    // 96 steps, so a copy that starts at the wrong offset cannot match.
    for (int i = 0; i < 96; ++i) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02X", (i * 7 + 1) & 0xFF);
        all96 += hex;
    }
    // Each row makes a different limit decide. 00C1 is 193, so the cap of 96 applies; 000A is 10,
    // so the length applies; 40 hex digits are 20 bytes, so the end of the blob applies. A blob
    // too short to hold the length loads nothing.
    const struct {
        const char *what;
        std::string value;
        size_t loaded;
    } cases[] = {
        {"stored form, length 193", "X'00C1" + all96 + "'", 96},
        {"length 10", "X'000A" + all96 + "'", 10},
        {"length 96", "X'0060" + all96 + "'", 96},
        {"length field larger than the blob", "X'00C1" + all96.substr(0, 40) + "'", 20},
        {"length only", "X'00C1'", 0},
        {"one byte", "X'00'", 0},
        {"NULL", "NULL", 0},
    };
    for (const auto &c : cases) {
        // The fill shows that bytes past the loaded part are really cleared and not just left as
        // they were.
        std::memset(panel().ignoredDevices, 0xEE, sizeof panel().ignoredDevices);
        exec("UPDATE panel_status SET ignoredDevices = " + c.value);
        ASSERT_EQ(vtldb_getPanelStatus(shm), 0u) << c.what;
        const uint8_t *bytes = &panel().ignoredDevices[0][0];
        for (size_t i = 0; i < IGNORED_DEVICES_SIZE; ++i) {
            const uint8_t expected = i < c.loaded ? static_cast<uint8_t>((i * 7 + 1) & 0xFF) : 0;
            ASSERT_EQ(bytes[i], expected) << c.what << ", byte " << i;
        }
    }
}

// Code 19 does not mean that nothing was loaded: the known columns are already in the shared area
// when it is returned.
TEST_F(PanelStatus, UnknownColumnGives19WithoutAPrintedLineAndTheKnownColumnsAreTaken)
{
    exec("UPDATE panel_status SET currentUserId = 4");
    // SQLite appends a new column at the end, so the known columns come before the unknown one.
    // The count of 44 printed by the callback includes it.
    exec("ALTER TABLE panel_status ADD COLUMN future INTEGER DEFAULT 1");
    testing::internal::CaptureStdout();
    const uint32_t result = vtldb_getPanelStatus(shm);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 19u);
    EXPECT_EQ(panel().currentUserId, 4);
    EXPECT_NE(out.find("[DB_PS]:panel_status_tbl_parser_cb Callback: argc = 44\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("problematic index"), std::string::npos) << out;
}

// The second argument chooses whether the row is written as well as the area. A non-zero status
// goes into both the current and the previous field; zero changes only the current one.
TEST_F(PanelStatus, RsuStatusKeepsTheLastNonZeroStatusAsPrevious)
{
    ASSERT_EQ(vtldb_setRsuStatus(0x0501, 1), 0u);
    EXPECT_EQ(panel().rsuStatus, 0x0501);
    EXPECT_EQ(panel().prevRsuStatus, 0x0501);
    EXPECT_EQ(column("rsuStatus"), "1281");
    EXPECT_EQ(column("prevRsuStatus"), "1281");

    ASSERT_EQ(vtldb_setRsuStatus(0, 1), 0u);
    EXPECT_EQ(panel().rsuStatus, 0);
    EXPECT_EQ(panel().prevRsuStatus, 0x0501);
    EXPECT_EQ(column("rsuStatus"), "0");
    EXPECT_EQ(column("prevRsuStatus"), "1281");

    // With 0 as second argument the row keeps the old status, so the reload below brings back 0
    // and the value 0x0302 is lost.
    ASSERT_EQ(vtldb_setRsuStatus(0x0302, 0), 0u); // shared area only
    EXPECT_EQ(panel().rsuStatus, 0x0302);
    EXPECT_EQ(column("rsuStatus"), "0");

    ASSERT_EQ(vtldb_getPanelStatus(shm), 0u);
    EXPECT_EQ(panel().rsuStatus, 0);
    EXPECT_EQ(panel().prevRsuStatus, 0x0501);

    breakTable();
    vtllog::Capture capture;
    // The area is updated before the statement runs. After a failure it holds 7 while the row does
    // not, and nothing rolls it back.
    EXPECT_EQ(vtldb_setRsuStatus(7, 1), 45u);
    EXPECT_EQ(panel().rsuStatus, 7);
    EXPECT_TRUE(capture.contains("SQL error. SQL query is UPDATE panel_status SET rsuStatus=7, prevRsuStatus=7"));
}

// The reason goes to the row and to one system event, not to the shared area, so reading it back
// needs the database.
TEST_F(PanelStatus, RebootReasonIsStoredNamedInASystemEventAndReadBack)
{
    // Reasons are single codes, not bits to be combined: 3 is unknown although 1 and 2 have names,
    // and 10 has a name of its own. A code without a name is still stored as given.
    const struct {
        uint32_t reason;
        const char *name;
    } cases[] = {
        {1, "Power On"},
        {2, "Brownout"},
        {4, "External"},
        {8, "Software"},
        {10, "No RF"},
        {11, "Panel Upgrade"},
        {12, "Periodic Reset"},
        {13, "Connection loss"},
        {3, "Unknown reboot reason"},
        {0, "Unknown reboot reason"},
    };
    for (const auto &c : cases) {
        vtllog::Capture capture;
        const panelstatus_tbl_t before = panel();
        ASSERT_EQ(vtldb_updatePanelRebootReason(c.reason), 0u) << c.reason;
        EXPECT_EQ(capture.count(std::string("BootReason:=") + c.name, VTLLOG_KIND_SYSTEM_EVENT), 1u) << c.reason;
        bool category33 = false;
        for (const auto &line : capture.lines()) {
            category33 = category33 || (line.kind == VTLLOG_KIND_SYSTEM_EVENT && line.level == 33);
        }
        EXPECT_TRUE(category33) << c.reason;
        // A start value outside the tested codes proves that the getter wrote the variable, also
        // for reason 0.
        uint32_t stored = 0xFFFFFFFF;
        ASSERT_EQ(vtldb_getPanelRebootReason(&stored), 0u);
        EXPECT_EQ(stored, c.reason);
        EXPECT_EQ(std::memcmp(&before, &panel(), sizeof before), 0) << "the shared area is not changed";
    }

    exec("DELETE FROM panel_status");
    // A missing row still returns 0, so the return code does not reveal it. Only the low byte is
    // checked as cleared here; callers should set their variable to zero beforehand.
    uint32_t noRow = 0x11111111;
    EXPECT_EQ(vtldb_getPanelRebootReason(&noRow), 0u);
    EXPECT_EQ(noRow & 0xFFu, 0u); // only the first byte, as for a text
}

TEST_F(PanelStatus, IgnoreBitmapsAreSavedInTheStoredFormAndReloadTheSame)
{
    // Gives A0 for the first byte and FF for the byte at index 95, so 96 bytes fill the range
    // without wrapping and each is different.
    for (size_t i = 0; i < IGNORED_DEVICES_SIZE; ++i) {
        (&panel().ignoredDevices[0][0])[i] = static_cast<uint8_t>(0xA0 + i);
    }
    uint8_t saved[IGNORED_DEVICES_SIZE];
    std::memcpy(saved, panel().ignoredDevices, sizeof saved);
    ASSERT_EQ(vtldb_saveIgnoredDevicesInDb(), 0u);
    const std::string stored = queryText("SELECT hex(ignoredDevices) FROM panel_status");
    // Two length bytes give 4 hex digits and each bitmap byte gives 2 more. The size is asserted
    // first because substr needs the text to be there.
    ASSERT_EQ(stored.size(), 4u + 2 * IGNORED_DEVICES_SIZE);
    // The saved length field is 00C1, or 193, although fewer bytes follow it. The reload below
    // works because the loader limits the length to the bytes present.
    EXPECT_EQ(stored.substr(0, 8), "00C1A0A1");

    std::memset(panel().ignoredDevices, 0, sizeof saved);
    ASSERT_EQ(vtldb_getPanelStatus(shm), 0u);
    EXPECT_EQ(std::memcmp(panel().ignoredDevices, saved, sizeof saved), 0);

    breakTable();
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_saveIgnoredDevicesInDb(), 16u);
    EXPECT_TRUE(capture.contains("SQL error. SQL query is 'UPDATE panel_status SET ignoredDevices=X'00C1A0A1"));
}

// The first three arguments go to the area and the row. The fourth, the battery state, goes to
// noDBParameters only, so it has no column to compare.
TEST_F(PanelStatus, PowerBatteryStateReachesTheAreaAndTheRow)
{
    ASSERT_EQ(vtldb_updatePowerBatteryState(4, 1, 0, 77), 0u);
    EXPECT_EQ(panel().power_cp_powerState, 4u);
    EXPECT_EQ(panel().power_cp_lowBattery, 1);
    EXPECT_EQ(panel().power_cp_deadBattery, 0);
    EXPECT_EQ(shm->noDBParameters._batteryState, 77);
    EXPECT_EQ(column("power_cp_powerState"), "4");
    EXPECT_EQ(column("power_cp_lowBattery"), "1");
    EXPECT_EQ(column("power_cp_deadBattery"), "0");

    breakTable();
    vtllog::Capture capture;
    EXPECT_NE(vtldb_updatePowerBatteryState(1, 0, 1, 3), 0u);
    EXPECT_EQ(panel().power_cp_powerState, 1u); // written before the statement
    EXPECT_TRUE(capture.contains("SQL error is"));
    // The statement names the columns in a different order from the arguments: the call (1, 0, 1,
    // 3) gives dead battery 1, low battery 0 and power state 1.
    EXPECT_TRUE(capture.contains("SQL query is UPDATE panel_status SET power_cp_deadBattery=1, "
                                 "power_cp_lowBattery=0, power_cp_powerState=1"));
}

TEST_F(PanelStatus, CommunicationMethodRevertIsBoundAndStored)
{
    ASSERT_EQ(vtldb_updateCommMethodRevert(3), 0u);
    EXPECT_EQ(panel().communicationMethodRevert, 3);
    EXPECT_EQ(column("communicationMethodRevert"), "3");
    breakTable();
    EXPECT_NE(vtldb_updateCommMethodRevert(1), 0u);
    EXPECT_EQ(panel().communicationMethodRevert, 1);
}

TEST_F(PanelStatus, OneColumnSettersWriteTheAreaThenTheRowAndReloadTheSame)
{
    // One setter call with the text expected in the row and a check of the area. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    struct Case {
        const char *column;
        uint32_t (*set)();
        const char *stored;
        bool (*inArea)(const panelstatus_tbl_t &);
    };
    // The first value needs more than 32 bits and more digits than a double can hold exactly; the
    // next two are the limits of a signed 32-bit number. The restore time setter takes no argument
    // and stores the clock's time, hence kNow.
    const Case cases[] = {
        {"system_clock_ac_connected", [] { return vtldb_updateACConnectedSystemClock(1700000000987654321); },
         "1700000000987654321",
         [](const panelstatus_tbl_t &p) { return p.system_clock_ac_connected == 1700000000987654321; }},
        {"system_clock_ac_connected", [] { return vtldb_updateACConnectedSystemClock(-2147483648LL); }, "-2147483648",
         [](const panelstatus_tbl_t &p) { return p.system_clock_ac_connected == -2147483648LL; }},
        {"system_clock_ac_restored", [] { return vtldb_updateACRestoredSystemClock(2147483647); }, "2147483647",
         [](const panelstatus_tbl_t &p) { return p.system_clock_ac_restored == 2147483647; }},
        {"last_ac_status", [] { return vtldb_updateLastAcStatus(0); }, "0",
         [](const panelstatus_tbl_t &p) { return p.last_ac_status == 0; }},
        {"lastACRestore_time", [] { return vtldb_updateLastACRestoreTime(); }, "1700000000",
         [](const panelstatus_tbl_t &p) { return p.lastACRestore_time == kNow; }},
        {"syslogCommInfoExpire_time", [] { return vtldb_updateSyslogCommInfoExpireTime(-1); }, "-1",
         [](const panelstatus_tbl_t &p) { return p.syslogCommInfoExpire_time == -1; }},
        {"mqttSystemLogsExpire_time", [] { return vtldb_updateMqttSystemLogsExpireTime(1700864000); }, "1700864000",
         [](const panelstatus_tbl_t &p) { return p.mqttSystemLogsExpire_time == 1700864000; }},
        {"workModeLowPowerMode", [] { return vtldb_updateWorkModeLowPowerMode(1); }, "1",
         [](const panelstatus_tbl_t &p) { return p.workModeLowPowerMode == 1; }},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(c.set(), 0u) << c.column;
        EXPECT_TRUE(c.inArea(panel())) << c.column;
        EXPECT_EQ(column(c.column), c.stored) << c.column;
        // Overwrites all of the panel part behind the partitions, so the value checked after the
        // reload must come from the row. The partitions are left out because a load keeps them.
        // The address arithmetic relies on partitions being the first member.
        std::memset(reinterpret_cast<uint8_t *>(&panel()) + sizeof panel().partitions, 0x5A,
                    sizeof(panelstatus_tbl_t) - sizeof panel().partitions);
        ASSERT_EQ(vtldb_getPanelStatus(shm), 0u);
        EXPECT_TRUE(c.inArea(panel())) << c.column << " after a reload";
    }

    breakTable();
    for (const Case &c : cases) {
        // Clears what the first loop left in the area before the same setters run against the
        // missing table.
        std::memset(reinterpret_cast<uint8_t *>(&panel()) + sizeof panel().partitions, 0,
                    sizeof(panelstatus_tbl_t) - sizeof panel().partitions);
        // A new capture for each pass ties the logged statement to this setter alone.
        vtllog::Capture capture;
        EXPECT_NE(c.set(), 0u) << c.column;
        EXPECT_TRUE(c.inArea(panel())) << c.column << ": the area is written before the statement";
        EXPECT_TRUE(capture.contains(std::string("SQL query is UPDATE panel_status SET ") + c.column + "="))
            << c.column;
    }
}

// The print takes its values from the shared area, so the row is loaded first. A null title is
// allowed and selects a different heading.
TEST_F(PanelStatus, PrintShowsTheStatusFieldsWithTheUpdateStatusInHexadecimal)
{
    // rsuStatus 427 is 1 * 256 + 10 * 16 + 11, printed as 1ab in lower case without a prefix.
    // PermanentCPIN gets a value here so that its absence below shows the modem counters are not
    // printed.
    exec("UPDATE panel_status SET currentUserId = 5, rsuStatus = 427, power_cp_powerState = 3, "
         "lastIUSCountersReset = 1600000000, PermanentCPIN = 9");
    ASSERT_EQ(vtldb_getPanelStatus(shm), 0u);
    vtllog::Capture capture;
    vtldb_panelstatusTbl_print(shm, "test");
    vtldb_panelstatusTbl_print(shm, nullptr);
    EXPECT_TRUE(capture.contains("==> [test]:panelstatus_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains("=== >>> panelstatus_tbl_t struct details:"));
    for (const char *line :
         {" currentUserId = 5", " rsuStatus = 1ab", " power_cp_powerState = 3", " lastIUSCountersReset = 1600000000",
          " prog91Enable = 0", " chimeButtonStatus = 0", " maintenance_modeEnable = 0", " power_cp_deadBattery = 0"}) {
        // Two matches are expected because the print ran twice, so the fields must appear with and
        // without a title.
        EXPECT_EQ(capture.count(line), 2u) << line;
    }
    EXPECT_FALSE(capture.contains("PermanentCPIN"));
    EXPECT_FALSE(capture.contains("ignoredDevices"));
}

} // namespace
