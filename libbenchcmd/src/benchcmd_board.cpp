// Bench commands of the board itself: analogue inputs, GPIOs, the revision
// straps, the service cable, the panel tamper and the real-time clock. The
// names of hardware this board lacks stay callable and answer a fixed text,
// so a bench script written for another board runs to its end.
#include "benchcmd.h"

#include "board_seams.h"
#include "common_vtl.h"
#include "logging_vtl.h"
#include "periphd_vtl.h"
#include "shmem.h"
#include "vtlutils_time.h"
#include "zepboard.h"

#include <ctime>

namespace {

// The service cable's detection line.
constexpr int kServiceCableGpio = 5;
// Multiplier from the raw ADC reading to millionths of the value that TEST_PG90_READ_ADC prints;
// the division by 1000000 there completes the conversion.
constexpr float kAdcScale = 4.32226f;

// Any nonzero value picks the second text, not just 1. The result is one of the two pointers
// passed in, so it lives as long as the caller's texts; the callers here pass literals.
const char *offOn(uint32_t value, const char *off, const char *on)
{
    return value != 0 ? on : off;
}

// A board call that failed: logged with its code, status 5, no text.
bool boardCallFailed(benchcmd::Call &call, int rc, const char *what)
{
    // Only 0 counts as success; every other code, positive or negative, is a failure. Callers must
    // return at once on true, because the output variable they handed to the board call may hold
    // no reading.
    if (rc == 0) {
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: %s returned %d\r\n", what, rc);
    call.status(TEST_FAILURE);
    return true;
}

} // namespace

BENCH_COMMAND(TEST_PG90_HARDEN_TAMPER_TEST_ON_OFF)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    // The byte is sent as parsed, not reduced to 0 or 1, while the reply calls every nonzero value
    // ON.
    const uint8_t mode = static_cast<uint8_t>(benchcmd::hex(call.param(0), 1));
    benchcmd::publish(TOPIC_DEVICE_MANAGER, PERIPHD_SEND_CP_TAMPER_TEST_CMD, &mode, sizeof mode, benchcmd::kTestSender);
    call.say("WALL TAMPER TEST MODE: %s\n", offOn(mode, "OFF", "ON"));
}

BENCH_COMMAND(TEST_PG90_CP_TAMPER)
{
    // The value is checked before the count.
    const uint32_t open = benchcmd::dec(call.param(0), 1);
    // A line with two parameters and a first value of 2 is therefore answered as an illegal
    // setting, not as a wrong count.
    if (open > 1) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: Invalid setting: %u, use [0=CLOSE, 1=OPEN]\n", call.exported, open);
        return;
    }
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS, benchcmd::kCloseOpenHint)) {
        return;
    }
    const uint8_t one = 1;
    // Open and close differ in the message id alone; the payload byte is 1 in both cases.
    if (benchcmd::publish(TOPIC_DEVICE_MANAGER, open != 0 ? PERIPHD_CP_TAMPER_OPEN : PERIPHD_CP_TAMPER_CLOSE, &one,
                          sizeof one) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "CP tamper simulation failed\n");
    }
    call.say("CP TAMPER SET: %s\n", offOn(open, "CLOSE", "OPEN"));
}

BENCH_COMMAND(TEST_PG90_READ_TAMPER)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    const uint8_t open = shm != nullptr ? shm->Devices[PANEL_GLOBAL_ID].status._isTampered : 0;
    call.say("Cp tamper is %s\n", offOn(open, "close", "open"));
}

BENCH_COMMAND(TEST_PG90_READ_RTC)
{
    const time_t now = board_time();
    struct tm local {};
    // The conversion uses the system's local time zone and fills the caller's own struct, so no
    // static buffer is shared with other threads.
    localtime_r(&now, &local);
    // tm_mon counts from 0 and tm_year from 1900, hence the two corrections: January 2024 is held
    // as 0 and 124 and prints as 01/2024. The day comes before the month.
    call.say("Current data and time are: %02d/%02d/%d %02d:%02d:%02d \n", local.tm_mday, local.tm_mon + 1,
             local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}

BENCH_COMMAND(TEST_PG90_WRITE_RTC)
{
    // Without a date there is nothing to set.
    if (!call.atLeast(1, TEST_ILLEGAL_PARAM)) {
        return;
    }
    const int64_t when = bypass_string_to_time(call.param(0));
    // A result of -1 means there is no time to set, and the clock is left as it is. Any other
    // value is taken as whole seconds, with the nanoseconds set to 0.
    if (when != -1) {
        const struct timespec clock {
            static_cast<time_t>(when), 0
        };
        if (board_setRealtimeClock(&clock) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Setting the clock to %s failed", call.param(0));
        }
    }
    call.say("Set data and time are: %s \n", call.param(0));
}

BENCH_COMMAND(TEST_PG90_READ_ADC)
{
    if (!call.atLeast(1)) {
        return;
    }
    const uint32_t channel = benchcmd::dec(call.param(0), 1);
    // Channels count from 1, so 0 and 4 are both refused before the board is asked.
    if (channel < 1 || channel > 3) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: Invalid ADC number: %u\n", call.exported, channel);
        return;
    }
    unsigned int raw = 0;
    if (boardCallFailed(call, get_adc(static_cast<int>(channel), &raw), "get_adc")) {
        return;
    }
    // A raw reading of 100000 gives 100000 * 4.32226 / 1000000 = 0.432226 and prints as 0.432. The
    // raw number is printed beside it, so the scaling can be checked by hand.
    const float scaled = static_cast<float>(raw) * kAdcScale / 1000000.0f;
    call.say("ADC %u: %u, VTL value: %.3f\n", channel, raw, static_cast<double>(scaled));
}

BENCH_COMMAND(TEST_PG90_GET_GPIO_LEVEL)
{
    if (!call.atLeast(1)) {
        return;
    }
    int level = 0;
    if (boardCallFailed(call, gpio_get_value(static_cast<int>(benchcmd::dec(call.param(0), 2)), &level),
                        "gpio_get_value")) {
        return;
    }
    // Any nonzero level reads as HIGH.
    call.say("%s", level != 0 ? "HIGH\n" : "LOW\n");
}

BENCH_COMMAND(TEST_PG90_GPIO_INIT)
{
    if (!call.atLeast(3, 0, " (gpio number, direction, value).\n")) {
        return;
    }
    const uint32_t gpio = benchcmd::dec(call.param(0), 2);
    const uint32_t direction = benchcmd::dec(call.param(1), 1);
    const uint32_t value = benchcmd::dec(call.param(2), 1);
    // The direction is checked first because it decides what the third parameter means: a level
    // for an output, a pull setting for an input. After this check the direction can only be 0 or
    // 1, which the next two tests rely on.
    if (direction > 1) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: Received direction %u, legal values [0=IN,1=OUT]\n", call.exported,
                    direction);
        return;
    }
    if (direction == 1 && value > 1) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: Received level %u, legal values [0=LOW,1=HIGH]\n", call.exported, value);
        return;
    }
    // The value 2 is legal for inputs only: direction 0 with value 2 asks for an input without
    // pull, while direction 1 with value 2 was refused above.
    if (direction == 0 && value > 2) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: Received pull value %u, legal values [0=DOWN,1=UP,2=NO PULL]\n",
                    call.exported, value);
        return;
    }
    if (boardCallFailed(
            call,
            gpio_set_direction_value(static_cast<int>(gpio), static_cast<int>(direction), static_cast<int>(value)),
            "gpio_set_direction_value")) {
        return;
    }
    call.say("Set GPIO #%u Direction=%u, Value=%u\n", gpio, direction, value);
}

BENCH_COMMAND(TEST_PG90_HARDEN_PRINT_HW_REV)
{
    unsigned char strap = 0;
    if (boardCallFailed(call, read_hw_ver(&strap), "read_hw_ver")) {
        return;
    }
    // The low four bits are also shown one by one: a strap value of 0x0A prints as 0xA with D3=1,
    // D2=0, D1=1, D0=0. Bits above the fourth would show in the hex number only.
    call.say("HW Revision: 0x%hhX [D3=%hhu,D2=%hhu,D1=%hhu,D0=%hhu]\n", strap, (strap >> 3) & 1, (strap >> 2) & 1,
             (strap >> 1) & 1, strap & 1);
}

BENCH_COMMAND(TEST_PG90_HARDEN_PRINT_MODEL_REV)
{
    unsigned char strap = 0;
    if (boardCallFailed(call, read_model_revision(&strap), "read_model_revision")) {
        return;
    }
    // Same bit layout as the hardware revision: 0x05 prints as 0x5 with ID3=0, ID2=1, ID1=0,
    // ID0=1.
    call.say("Model Revision: 0x%hhX [ID3=%hhu,ID2=%hhu,ID1=%hhu,ID0=%hhu]\n", strap, (strap >> 3) & 1,
             (strap >> 2) & 1, (strap >> 1) & 1, strap & 1);
}

BENCH_COMMAND(TEST_PG90_HARDEN_DETECT_UART)
{
    int level = 0;
    // The same read as in TEST_PG90_GET_GPIO_LEVEL, but on a fixed line; a high level means that
    // the cable is plugged in.
    if (boardCallFailed(call, gpio_get_value(kServiceCableGpio, &level), "gpio_get_value")) {
        return;
    }
    call.say("%s", level != 0 ? "UART cable connection detected\n" : "UART cable connection NOT detected\n");
}

BENCH_COMMAND(TEST_PG90_GET_QUB_PLUS_HW_REVISION)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    // The revision comes from the shared panel parameters and not from a board call, so without
    // shared memory there is nothing to report.
    if (shm == nullptr) {
        call.refuse(TEST_FAILURE, "Failed to read shared memory");
        return;
    }
    // Printed in hex without a prefix: a stored 16 appears as 10.
    call.say("Qub Plus HW revision %x", shm->panelParameters.qubPlusHwRevision);
}

// Hardware of other boards.
BENCH_NOT_SUPPORTED(TEST_PG90_PUSHBUTTON_TEST_ON_OFF)
BENCH_NOT_SUPPORTED(TEST_PG90_GET_GPIO_DIRECTION)
BENCH_NOT_SUPPORTED(TEST_PG90_GET_GPIO_PULL)
BENCH_NOT_SUPPORTED(TEST_PG90_EXT_CARD_DET)
BENCH_NOT_SUPPORTED(TEST_PG90_EXT_SPARE_OD)
BENCH_NOT_SUPPORTED(TEST_PG90_RF1_DET)
BENCH_NOT_SUPPORTED(TEST_PG90_RF2_DET)
BENCH_NOT_SUPPORTED(TEST_PG90_RF3_DET)
BENCH_NOT_SUPPORTED(TEST_PG90_READ_PUSHBUTTON)
BENCH_NOT_SUPPORTED(TEST_PG90_RF2_VBUS)
BENCH_NOT_SUPPORTED(TEST_PG90_RF3_VBUS)
BENCH_NOT_SUPPORTED(TEST_PG90_EXT_USB_VBUS)
BENCH_NOT_SUPPORTED(TEST_PG90_EXT_WKUP)
BENCH_NOT_SUPPORTED(TEST_PG90_EXT_RESET)
BENCH_NOT_SUPPORTED(TEST_PG90_FORCE_LTE_VBUS)
BENCH_NOT_SUPPORTED(TEST_PG90_BUZZER)
BENCH_NOT_SUPPORTED(TEST_PG90_EXP_LED)
BENCH_NOT_SUPPORTED(TEST_PG90_USB_DET)
BENCH_NOT_SUPPORTED(TEST_PG90_ZWAVE_DET)
BENCH_NOT_SUPPORTED(TEST_PG90_ZWAVE_POWER)
BENCH_NOT_SUPPORTED(TEST_PG90_ZWAVE_SUSPEND)
BENCH_NOT_SUPPORTED(TEST_PG90_ZWAVE_RESET)
BENCH_NOT_SUPPORTED(TEST_PG90_ZWAVE_FW_VERSION)
