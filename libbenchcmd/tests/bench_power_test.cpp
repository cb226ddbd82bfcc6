// The power, battery and battery-bank bench commands: readings, requests to
// supplyd, and the battery bank's 32-byte record as supplyd receives it.
#include "BenchBoard.h"

#include "board_testing.h"
#include "shmem_status.h"

#include <cstring>
#include <ctime>

namespace benchtest {
namespace {

// The battery bank's record as it travels, written field by field at its
// offsets (little-endian): date, capacity, low-level notification,
// installed, started, four zero bytes, usage, TLC sent, a zero byte, energy
// factor, Wi-Fi enabled, three zero bytes.
struct Mirel {
    // These defaults are the base record that holdBase stores. Most are nonzero, so a command that
    // clears or loses a field changes the bytes sent. The usage value needs five bytes, so it also
    // reaches the upper half of its eight-byte field.
    uint32_t date = 0x11223344;
    uint32_t capacity = 1000;
    uint16_t low = 20;
    uint8_t installed = 1;
    uint8_t started = 1;
    uint64_t usage = 0x0102030405;
    uint8_t tlcSent = 1;
    uint16_t factor = 3;
    uint8_t wifi = 0;

    Bytes bytes() const
    {
        // Starting from zeros fills the gaps that no put covers: bytes 12 to 15, 25, and 29 to 31.
        Bytes b(32, 0);
        // Writes the lowest byte first, whatever the host's byte order: date 0x11223344 becomes 44
        // 33 22 11, and a factor of 250 becomes FA 00 at offsets 26 and 27.
        auto put = [&b](size_t at, uint64_t value, size_t width) {
            for (size_t i = 0; i < width; ++i) {
                b[at + i] = static_cast<uint8_t>(value >> (8 * i));
            }
        };
        put(0, date, 4);
        put(4, capacity, 4);
        put(8, low, 2);
        put(10, installed, 1);
        put(11, started, 1);
        put(16, usage, 8);
        put(24, tlcSent, 1);
        put(26, factor, 2);
        put(28, wifi, 1);
        return b;
    }
};

Message toSupplyd(uint16_t command, const Bytes &data = {})
{
    return to("Process/POWER_MANAGER", command, data);
}

// The battery bank has its own topic, apart from toSupplyd's, with command 0 and the full 32
// bytes.
Message toMirel(const Mirel &m)
{
    return to("Process/POWER_MANAGER_MIREL_TOPIC", 0, m.bytes());
}

// The area holds the base record before each battery-bank case.
void holdBase(shared_memory_s &s)
{
    // The bytes are copied straight over the area's structure, so its layout has to match the
    // offsets in Mirel::bytes().
    const Bytes b = Mirel{}.bytes();
    std::memcpy(&s.controlPanelMirelParams, b.data(), b.size());
}

class PowerCommands : public BenchCommands {};

TEST_F(PowerCommands, ReadingsAndRequestsToSupplyd)
{
    // CPUI_POWER_SAVE_MODE sends the opposite of its parameter: 0 leaves power save and sends 1,
    // while 1 enters it and sends 0. SET_WORK_LOW_POWER_MODE sends 1 for 1.
    check({
        {"GET_POWER_STATE:",
         4,
         "E_POWER_MIREL_MODE_ON\n",
         {},
         [](shared_memory_s &s) { s.controlPanelStatus.power_cp_powerState = E_POWER_MIREL_MODE_ON; }},
        {"GET_POWER_STATE:1;", 3, "TEST_PG90_HARDEN_GET_POWER_STATE: received 1 params instead of 0.\n"},
        {"IS_BATTERY_EXISTS:",
         4,
         "1\n",
         {},
         [](shared_memory_s &s) { s.noDBParameters._powerManagerStatus.batteryPresent = 1; }},
        {"GET_CHARGER_STATE:",
         4,
         "Charging\n",
         {},
         [](shared_memory_s &s) { s.noDBParameters._powerManagerStatus.charging = 1; }},
        {"READ_CHARGING_STATUS:1;", 4, "Functionality not supported for this target - please use GET_CC_GPIO\n"},
        {"GET_BATTERY_VOLTAGE:", 4, "Functionality not supported for this target\n"},
        {"READ_BATTERY_PARAMETERS:", 5, "Functionality not supported for this target\n"},
        {"POWER_FORCE_POWER_SAVE:", 4, "", {toSupplyd(10)}},
        {"CPUI_POWER_SAVE_MODE:0;", 4, "Exit power save mode\n", {toSupplyd(1, {1})}},
        {"CPUI_POWER_SAVE_MODE:1;", 4, "Enter power save mode\n", {toSupplyd(1, {0})}},
        {"CPUI_POWER_SAVE_MODE:1;", 5, "TEST_PG90_CPUI_POWER_SAVE_MODE: not available on product Xel.\n", {}, nullptr,
         PRODUCT_CODENAME_XEL},
        {"SET_WORK_LOW_POWER_MODE:1;", 4, "Enable Work in Low Power mode\n", {toSupplyd(25, {1})}},
        // Only 1 switches it on: the reply says what supplyd was sent.
        {"SET_WORK_LOW_POWER_MODE:2;", 4, "Disable Work in Low Power mode\n", {toSupplyd(25, {0})}},
        {"SET_WORK_LOW_POWER_MODE:", 2, "TEST_PG90_SET_WORK_LOW_POWER_MODE: received 0 params instead of 1.\n"},
    });
    EXPECT_EQ(shared().controlPanelStatus.power_cp_powerState, 0u);

    // The charger through the microcontroller: the request, then its answer.
    const Outcome asked = run("READ_BAT_CHARGER:");
    // Status 7 with an empty reply is the first half of the exchange, naming request 4 for the
    // microcontroller. The text comes from the second run, which brings the value 3 as its
    // parameter.
    EXPECT_EQ(asked.status, 7u);
    EXPECT_EQ(asked.nxpCommand, 4u);
    EXPECT_EQ(asked.reply, "");
    const Outcome answered = run("READ_BAT_CHARGER:3;", 1);
    EXPECT_EQ(answered.status, 4u);
    EXPECT_EQ(answered.reply, "BatteryChargerStatus = [3] \n");
}

// Each configuration is the area's record with the command's fields changed,
// sent whole.
TEST_F(PowerCommands, BatteryBankConfigurationsGoToSupplydWhole)
{
    // SET_MIREL_START_NOW stores the current time, so the clock is held at a known second to make
    // the record and the reply predictable.
    board::ManualClock clock;
    board::ScopedClock useClock(clock);
    const time_t now = board::ManualClock::kDefaultRealtimeSec;
    struct tm local {};
    // The reply shows local time, so the expected text is converted with the time zone of the
    // machine running the test.
    localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%d/%m/%Y %H:%M", &local);

    // Disabling keeps the date, capacity and low-level notification, and puts the factor back to
    // 1, not 0.
    Mirel disabled;
    disabled.installed = 0;
    disabled.started = 0;
    disabled.usage = 0;
    disabled.tlcSent = 0;
    disabled.factor = 1;
    Mirel wifi;
    wifi.wifi = 1;
    Mirel factor;
    factor.factor = 250;
    // Unlike disabling, a reset leaves the bank installed and keeps its factor of 3; it clears the
    // date.
    Mirel reset;
    reset.date = 0;
    reset.started = 0;
    reset.usage = 0;
    reset.tlcSent = 0;
    // The date becomes the clock's time and the capacity goes from 1000 to 5055. The started flag
    // is 1, as in the base record.
    Mirel started;
    started.date = static_cast<uint32_t>(now);
    started.capacity = 5055;
    started.usage = 0;
    started.tlcSent = 0;
    // Each configuration row calls holdBase first, so a change made by one row does not show up in
    // the next record. A factor of 0 is refused and lists no message. For SET_MIREL_TRUX, detector
    // 3 is accepted while 0 and 129 are refused.
    check({
        {"SET_MIREL_EN_DIS:0;", 4, "Mirel is now DISABLED\n", {toMirel(disabled)}, holdBase},
        {"SET_MIREL_WIFI:1;", 4, "wifiMirelEnable [1] \n", {toMirel(wifi)}, holdBase},
        {"SET_MIREL_FACTOR:250;", 4, "energyCalculationFactor [250] \n", {toMirel(factor)}, holdBase},
        {"SET_MIREL_FACTOR:0;", 6, "", {}, holdBase},
        {"SET_MIREL_RESET_DATE:", 4, "Mirel Battery Installation Date Time Mirel has been reset", {toMirel(reset)},
         holdBase},
        {"SET_MIREL_START_NOW:",
         4,
         std::string("Mirel BID set to [") + date + "]. Restart Mirel to (re)start monitoring.",
         {toMirel(started)},
         holdBase},
        {"SET_MIREL_START_NOW:1;", 2, "TEST_PG90_SET_MIREL_START_NOW: received 1 params instead of 0.\n"},
        {"GET_MIREL_STATUS:", 4, "Panel Installed As Mirel[1] \r\n WIFI Mirel Enable[0] \r\n", {}, holdBase},
        {"SET_MIREL_TRUX:3,1;", 4, "RF Detector [3] truxMirelEnable [1] \n"},
        {"SET_MIREL_TRUX:0,1;", 6, ""},
        {"SET_MIREL_TRUX:129,1;", 6, ""},
        {"SET_MIREL_TRUX:3;", 2, "TEST_PG90_SET_MIREL_TRUX: received 1 params instead of 2.\n"},
    });
}

} // namespace
} // namespace benchtest
