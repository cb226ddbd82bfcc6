// Bench commands of the front panel: indications, LEDs, keys, sounds and the
// internal siren. Almost all act through frontd's topic; two read LEDs from
// the panel microcontroller (a round trip), one drives a Zep LED directly.
#include "benchcmd.h"

#include "common_vtl.h"
#include "frontd_vtl.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "pcd_api.h"
#include "periphd_vtl.h"
#include "shmem.h"
#include "shmem_status.h"
#include "zepboard.h"

#include <cctype>
#include <cstring>

namespace {

// frontd's indication states the bench asks for.
constexpr uint16_t kSingleLedTestOn = FRONTD_STATE_ENTER_TELIT_UNITTEST_MODE;
// Sent last when a colour is switched off and first when the all-LED test ends; kSingleLedTestOn
// is its counterpart.
constexpr uint16_t kSingleLedTestOff = FRONTD_STATE_EXIT_TELIT_UNITTEST_MODE;
constexpr uint16_t kSingleLedGreen = FRONTD_STATE_TEST_TURN_ON_GREEN_STATE;
constexpr uint16_t kSingleLedRed = FRONTD_STATE_TEST_TURN_ON_RED_STATE;
constexpr uint16_t kSingleLedYellow = FRONTD_STATE_TEST_TURN_ON_YELLOW_STATE;
// One state switches off whichever colour is lit, which is why the three colour-off commands send
// the same pair.
constexpr uint16_t kLedsOff = FRONTD_STATE_TEST_TURN_OFF_COLOR_STATE;
constexpr uint16_t kLedTestStart = FRONTD_STATE_TEST_LED_ON_STANDING_STATE;
constexpr uint16_t kLedTestEnd = FRONTD_STATE_TEST_LED_OFF_STANDING_STATE;
constexpr uint16_t kAlarmOn = FRONTD_STATE_SWITCH_BEEP_STATE;

// The microcontroller commands of the LED round trips.
constexpr uint32_t kNxpReadLed = 2;
// Placed in result->NXP_CMD together with the status TEST_SEND_CMD_TO_NXP; the read of a single
// LED uses kNxpReadLed in the same way.
constexpr uint32_t kNxpReadAllLeds = 14;

// The 25-key front (plastic version 4) has keys up to 24, the others up to 21.
constexpr uint32_t kLastKeyFullFront = 24;
// It also applies when shared memory is missing, as the plastic version then counts as 0.
constexpr uint32_t kLastKeyOtherFronts = 21;
// Inclusive: a press of exactly 3000 ms is already a long one.
constexpr uint32_t kLongPressMs = 3000;
// Added to the key code of a long press. Since plain codes end at 24, long ones start at 25 and
// the two ranges do not overlap.
constexpr uint8_t kLongPressAdd = 25;

// The position is the status value read from shared memory, so the order must not change: 3 is
// "orange" and 8, the last, is "blink red/green/orange".
const char *const kLedStatusNames[] = {"none",
                                       "red",
                                       "green",
                                       "orange",
                                       "blink red",
                                       "blink green",
                                       "blink orange",
                                       "blink red/green",
                                       "blink red/green/orange"};
// Indexed by the colour number from the microcontroller's reply: 0 is "no color", 2 is "green" and
// 5 is "triple".
const char *const kLedColourNames[] = {"no color", "red", "green", "orange", "blue", "triple"};
const char *const kBlinkNames[] = {"steady", "fast", "slow", "orange", "blue", "triple"};

// The array size is deduced from the argument, so the bound follows the table when names are
// added. With the nine status names, 8 is the last valid value and 9 yields "unknown".
template <size_t N> const char *nameIn(const char *const (&names)[N], uint32_t value)
{
    return value < N ? names[value] : "unknown";
}

// May be null; the commands here that use it then fall back to 0 for the value they wanted to
// read.
const shared_memory_s *area()
{
    return vtldb_getSharedMemory();
}

// One request per state, in the order of the list. The order matters to the callers, which enter
// test mode before lighting a colour and leave it after switching the LEDs off.
void indicate(std::initializer_list<uint16_t> states)
{
    for (uint16_t state : states) {
        benchcmd::requestIndication(state);
    }
}

int frontd(uint16_t command, const void *data, uint32_t length)
{
    return benchcmd::publish(TOPIC_FRONTD_TOPIC, command, data, length);
}

// Siren commands go to the multicast siren topic, not to frontd's own, although their command
// names begin with FRONTD. A stop passes null and length 0.
int internalSirens(uint16_t command, const void *data, uint32_t length)
{
    return benchcmd::publish(TOPIC_MULTICAST_SIRENS_TOPIC, command, data, length);
}

// True for one or more hexadecimal digits. An empty text is refused, and so is a prefix such as
// "0x", because of the "x".
bool hexDigitsOnly(const char *text)
{
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        // The cast is needed because isxdigit is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        if (std::isxdigit(static_cast<unsigned char>(*text)) == 0) {
            return false;
        }
    }
    return true;
}

// The second check of the single-LED commands: an on/off value.
bool boolean(benchcmd::Call &call, uint8_t value)
{
    // On false the status and the reply are already set, so callers just return.
    if (value <= 1) {
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "2.TEST_ILLEGAL_PARAM [%hhu]", value);
    call.refuse(TEST_ILLEGAL_PARAM, "Parameter is not boolean %hhu\n", value);
    return false;
}

} // namespace

BENCH_COMMAND(TEST_PG90_HARDEN_TEST_BUTTONS)
{
    // The product check runs first; on HAX the parameter count is not looked at.
    if (call.refusedOnHax() || !call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    // A negative result means the text is not a valid switch value, so it has to be tested before
    // the narrowing to an unsigned byte, which would turn -1 into 255.
    const int on = benchcmd::charSwitch(call.param(0));
    if (on < 0) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    if (vtldb_setTestButtonsMode(static_cast<uint8_t>(on)) != 0) {
        call.status(TEST_FAILURE);
    }
}

BENCH_COMMAND(TEST_PG90_HARDEN_TEST_ALL_LEDS)
{
    if (call.refusedOnHax() || !call.atLeast(1)) {
        return;
    }
    const uint32_t mode = benchcmd::dec(call.param(0), 1);
    // Mode 3 starts the test and mode 0 ends it; other values are refused below with TEST_FAILURE
    // and change nothing.
    if (mode == 3) {
        // Test mode has to be entered before the LEDs are asked to light, so the order of the two
        // states matters.
        indicate({kSingleLedTestOn, kLedTestStart});
        return;
    }
    if (mode != 0) {
        call.status(TEST_FAILURE);
        return;
    }
    // Leaves the modes that mode 3 entered, then asks for the operational LED again.
    indicate({kSingleLedTestOff, kLedTestEnd, FRONTD_INDICATION_OPERATIONAL_LED_ON});
    const uint8_t endOfTest[6] = {6, 3, 0, 0, 0, 0};
    benchcmd::publish(TOPIC_MDL, 0, endOfTest, sizeof endOfTest);
    // frontd starts afresh to show the panel's state again; failures are
    // not the bench's to report.
    PcdProcessName frontdName{};
    pcd_setProcessName(&frontdName, PCD_GROUP_ZEP, "FRONTD");
    // The start is tried only if the termination succeeded, so a frontd that could not be stopped
    // is not started a second time.
    if (PCD_api_terminate_process(&frontdName) == PCD_OK) {
        PCD_api_start_process(&frontdName, 0);
    }
}

BENCH_COMMAND(TEST_PG90_TEST_LEDS)
{
    if (call.refusedOnHax() || !call.atLeast(1)) {
        return;
    }
    const uint32_t state = benchcmd::hex(call.param(0), 2);
    // The operational LED is requested first and the bench's own state second. The state is typed
    // in hexadecimal, so "1A" asks for state 26.
    indicate({FRONTD_INDICATION_OPERATIONAL_LED_ON, static_cast<uint16_t>(state)});
    call.say("test leds 0x%02x\n", state);
}

BENCH_COMMAND(TEST_PG90_GET_LED_STATUS)
{
    const unsigned edition = getProductCodename();
    // These two products keep a single LED status in shared memory, so the answer is given at
    // once. The others need the round trip to the microcontroller handled below.
    if (edition == PRODUCT_CODENAME_HAX || edition == PRODUCT_CODENAME_XEL) {
        VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "GET_LED_STATUS on %s", getProductName(edition));
        if (call.count > 0) {
            call.refuse(TEST_TOO_MANY_PARAMS, "Get Led Status - too many parameters\n");
            return;
        }
        const shared_memory_s *shm = area();
        const uint32_t status = shm != nullptr ? shm->controlPanelStatus.ledStatus : 0;
        call.say("Led : status=%u (%s)\n", status, nameIn(kLedStatusNames, status));
        return;
    }
    // Two passes share this command. With commandType 0 it takes the bench's LED number and asks
    // for the microcontroller command; otherwise the parameters are LED, colour and blink, to be
    // put into words.
    if (call.commandType == 0) {
        // The LED number goes to the microcontroller as it was typed: only a
        // hexadecimal number, never an empty one.
        if (!call.atLeast(1, TEST_ILLEGAL_PARAM)) {
            return;
        }
        if (!hexDigitsOnly(call.param(0))) {
            call.refuse(TEST_ILLEGAL_PARAM, "%s is not a valid hex number.", call.param(0));
            return;
        }
        // The reply text is the argument of the microcontroller command here, not a message for
        // the bench, so nothing else may be written into it.
        call.say("%s", call.param(0));
        call.status(TEST_SEND_CMD_TO_NXP);
        call.result->NXP_CMD = kNxpReadLed;
        return;
    }
    // Parameters 05, 02 and 01 give "Led 5 (0x05) : color=2 (green) blink=1 (fast)". Numbers
    // beyond the name tables show as "unknown".
    const uint32_t led = benchcmd::hex(call.param(0), 2);
    const uint32_t colour = benchcmd::hex(call.param(1), 2);
    const uint32_t blink = benchcmd::hex(call.param(2), 2);
    call.say("Led %u (0x%02x) : color=%u (%s) blink=%u (%s)\n", led, led, colour, nameIn(kLedColourNames, colour),
             blink, nameIn(kBlinkNames, blink));
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "%s", call.replyBuffer);
}

BENCH_COMMAND(TEST_PG90_GET_ALL_LED_STATUS)
{
    // The same two passes as for a single LED: commandType 0 sends the request, and the other pass
    // hands the returned text on unchanged.
    if (call.commandType == 0) {
        if (!call.exactlySilent(0, TEST_TOO_MANY_PARAMS)) {
            return;
        }
        call.status(TEST_SEND_CMD_TO_NXP);
        call.result->NXP_CMD = kNxpReadAllLeds;
        return;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "All led status : %s", call.param(0));
    call.say("%s", call.param(0));
}

BENCH_COMMAND(TEST_PG90_PRESS_BUTTON)
{
    // XEL takes a duration and no key number, and the press goes to periphd rather than to frontd.
    if (getProductCodename() == PRODUCT_CODENAME_XEL) {
        if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS, " (duration)\n")) {
            return;
        }
        const uint32_t durationMs = benchcmd::dec(call.param(0), 5);
        call.say("Received duration (msec) = %u\nOk\n", durationMs);
        // Whole seconds, rounded down: 2500 ms is sent as 2, and anything under 1000 ms as 0. The
        // reply still shows the milliseconds.
        const uint32_t seconds = durationMs / 1000;
        if (benchcmd::publish(TOPIC_DEVICE_MANAGER, PERIPHD_CP_BUTTON_PRESS, &seconds, sizeof seconds) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "mqtt message sending failed\n");
            call.status(TEST_FAILURE);
        }
        return;
    }
    if (!call.exactly(2, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const uint32_t key = benchcmd::hex(call.param(0), 2);
    const uint32_t durationMs = benchcmd::dec(call.param(1), 5);
    const shared_memory_s *shm = area();
    // The plastic version decides the highest key, the key's name and whether codes are
    // translated. Without shared memory it is 0.
    const uint8_t plastic = shm != nullptr ? shm->panelParameters.panel_config_plasticVersion : 0;
    const bool fullFront = plastic == FRONTD_FULL_FRONT_PLASTIC;
    const uint32_t last = fullFront ? kLastKeyFullFront : kLastKeyOtherFronts;
    // Checked before the name lookup and the translation, so both work with keys known to exist in
    // the range of this front.
    if (key > last) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s - 0x%02x: invalid buttons.\n", call.exported, key);
        return;
    }
    // Looked up with the number as typed, before translation, so the reply names the key that was
    // asked for and not the code sent.
    const char *name = frontd_keyName(key, plastic);
    uint8_t code = static_cast<uint8_t>(key);
    // Keys 5, 7, 22, 23 and 24 are sent as 1, 15, 8, 7 and 5. The switch reads the original key
    // and sets the code once, so 23 becomes 7 and is not carried on to 15. Other keys keep their
    // number.
    if (fullFront) {
        // The 25-key front reuses the codes of the keys it dropped.
        switch (key) {
        case 1:
        case 8:
        case 15:
            call.refuse(TEST_ILLEGAL_PARAM, "%s - 0x%02x: feature removed.\n", call.exported, key);
            return;
        case 5:
            code = 1;
            break;
        case 7:
            code = 15;
            break;
        case 22:
            code = 8;
            break;
        case 23:
            code = 7;
            break;
        case 24:
            code = 5;
            break;
        default:
            break;
        }
    }
    // Applied after the translation: key 24 on the full front becomes 5, and held for 3000 ms it
    // is sent as 30. On the other fronts key 5 held that long also gives 30.
    if (durationMs >= kLongPressMs) {
        code = static_cast<uint8_t>(code + kLongPressAdd);
    }
    call.say("Received button1 = %s duration = %u\nOk\n", name, durationMs);
    // Cleared first, so the bytes other than the code go out as zero. The sender is named
    // explicitly in the publish call, which the other commands here leave at its default.
    uint8_t press[6] = {};
    press[FRONTD_KEY_PRESS_CODE_OFFSET] = code;
    benchcmd::publish(TOPIC_FRONTD_TOPIC, FRONTD_KEY_PRESS, press, sizeof press, FRONTD_KEY_PRESS_SENDER);
}

BENCH_COMMAND(TEST_PG90_TEST_GSM_LED)
{
    if (call.refusedOnHax() || !call.atLeastSilent(1)) {
        return;
    }
    const uint32_t mode = benchcmd::dec(call.param(0), 1);
    // Refused before an indication is sent, so a wrong mode leaves the LEDs untouched.
    if (mode > 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error: wrong led mode %u\r\n", mode);
        call.refuse(TEST_FAILURE, "wrong led mode %u\n", mode);
        return;
    }
    benchcmd::requestIndication(FRONTD_INDICATION_OPERATIONAL_LED_ON);
    // The mode is widened to two bytes because the message length is taken from this variable;
    // changing its type would change the payload.
    const uint16_t on = static_cast<uint16_t>(mode);
    frontd(FRONTD_GSM_LED, &on, sizeof on);
    call.say("gsm led test %u\n", mode);
}

BENCH_COMMAND(TEST_PG90_HARDEN_TEST_AUDIO)
{
    if (!call.exactly(1, TEST_TOO_MANY_PARAMS)) {
        return;
    }
    const uint32_t sample = benchcmd::dec(call.param(0), 1);
    // Samples 0 to 6 are accepted, and the number is sent as a single byte.
    if (sample > 6) {
        call.refuse(TEST_ILLEGAL_PARAM, "%s: invalid sample num (%u).\n", call.exported, sample);
        return;
    }
    const uint8_t byte = static_cast<uint8_t>(sample);
    frontd(FRONTD_AUDIO_TEST, &byte, sizeof byte);
}

BENCH_COMMAND(TEST_PG90_HARDEN_ZEP_SINGLE_LED)
{
    if (!call.exactly(2, TEST_ILLEGAL_PARAM)) {
        return;
    }
    const uint8_t led = static_cast<uint8_t>(benchcmd::dec(call.param(0), 2));
    // LEDs 0 to 25 are accepted. The length test refuses texts of three or more characters, even
    // "005", whose value would fit.
    if (led >= 26 || std::strlen(call.param(0)) >= 3) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "1.TEST_ILLEGAL_PARAM [%hhu]", led);
        call.refuse(TEST_ILLEGAL_PARAM, "Parameter is illegal %hhu\n", led);
        return;
    }
    const uint8_t on = static_cast<uint8_t>(benchcmd::dec(call.param(1), 1));
    if (!boolean(call, on)) {
        return;
    }
    // Reached only with an LED number below 26 and an on value of 0 or 1; the call acts at once,
    // without a message to frontd.
    set_zep_led(led, on);
}

BENCH_COMMAND(TEST_PG90_HARDEN_ENTER_EXIT_ZEP_SINGLE_LED)
{
    if (!call.exactly(1, TEST_ILLEGAL_PARAM)) {
        return;
    }
    const uint8_t enter = static_cast<uint8_t>(benchcmd::dec(call.param(0), 1));
    // Sends the same enter and exit states as the colour commands below, but without choosing a
    // colour.
    if (boolean(call, enter)) {
        benchcmd::requestIndication(enter != 0 ? kSingleLedTestOn : kSingleLedTestOff);
    }
}

// The single-LED test's colours: on, and off again.
#define BENCH_INDICATIONS(symbol, ...)                                                                                 \
    BENCH_COMMAND(symbol)                                                                                              \
    {                                                                                                                  \
        indicate({__VA_ARGS__});                                                                                       \
    }

// The on commands enter the single-LED test before naming the colour; the off commands clear the
// LEDs while still in the test and leave it afterwards.
BENCH_INDICATIONS(TEST_PG90_QRX2M_LEDS_GREEN_ON, kSingleLedTestOn, kSingleLedGreen)
BENCH_INDICATIONS(TEST_PG90_QRX2M_LEDS_RED_ON, kSingleLedTestOn, kSingleLedRed)
BENCH_INDICATIONS(TEST_PG90_QRX2M_LEDS_YELLOW_ON, kSingleLedTestOn, kSingleLedYellow)
BENCH_INDICATIONS(TEST_PG90_QRX2M_LEDS_GREEN_OFF, kLedsOff, kSingleLedTestOff)
BENCH_INDICATIONS(TEST_PG90_QRX2M_LEDS_RED_OFF, kLedsOff, kSingleLedTestOff)
BENCH_INDICATIONS(TEST_PG90_QRX2M_LEDS_YELLOW_OFF, kLedsOff, kSingleLedTestOff)

BENCH_COMMAND(TEST_PG90_HARDEN_SET_BUTTON_LAYOUT_TYPE)
{
    if (!call.exactly(1, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    // Sent to frontd as four bytes. The names are compared exactly, including case, and an unknown
    // one is refused before anything is published.
    uint32_t layout = 0;
    if (std::strcmp(call.param(0), "Yod") == 0) {
        layout = 3;
    } else if (std::strcmp(call.param(0), "Xel_New") == 0) {
        layout = 4;
    } else {
        call.refuse(TEST_ILLEGAL_PARAM, "Unknown layout type [%s]", call.param(0));
        return;
    }
    frontd(FRONTD_KEYPAD_LAYOUT, &layout, sizeof layout);
    call.say("Buttons layout type is now %s", call.param(0));
}

BENCH_COMMAND(TEST_PG90_HARDEN_GET_BUTTON_LAYOUT_TYPE)
{
    if (!call.exactly(0, TEST_NOT_ENOUGH_PARAMS)) {
        return;
    }
    const shared_memory_s *shm = area();
    const uint8_t layout = shm != nullptr ? shm->panelParameters.panel_config_plasticVersion : 0;
    // Matches the numbers of the set command: 3 reads back as "Yod" and 4 as "Xel_New". Missing
    // shared memory counts as 0 and so reads as "Yod".
    call.say("Buttons layout type is %s", layout > 3 ? "Xel_New" : "Yod");
    VTLLOG_EXT(VTLLOG_LEVEL_PROGRESS, "%s", call.replyBuffer);
}

BENCH_COMMAND(TEST_PG90_INTERNAL_SIREN_ON_OFF)
{
    if (!call.atLeast(1)) {
        return;
    }
    const uint32_t what = benchcmd::dec(call.param(0), 2);
    if (what > 2) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    // 0 stops the sirens with a command that needs no payload, and the function ends before a
    // start request is built.
    if (what == 0) {
        internalSirens(FRONTD_INTERNAL_SIREN_STOP_ALL, nullptr, 0);
        call.say("Command STOP for internal sirens was sent to dev_mgr");
        return;
    }
    const bool security = what == 1;
    // The fields are filled by position, so their order must follow the struct's declaration.
    // Choice 1 (security) ends in 1 and 30, choice 2 (safety) in 2 and 180.
    const S_Periphd_SirenRequestCmd_tag start{0,
                                              0,
                                              SIREN_COMMAND_START,
                                              0,
                                              static_cast<uint8_t>(security ? 1 : 2),
                                              static_cast<uint8_t>(security ? 30 : 180)};
    internalSirens(FRONTD_INTERNAL_SIREN_REQUEST, &start, sizeof start);
    call.say("Command START for %s siren was sent to dev_mgr", security ? "security" : "safety");
}

BENCH_COMMAND(TEST_PG90_SET_INTERNAL_SIREN_VOLUME)
{
    if (!call.atLeast(1)) {
        return;
    }
    const uint32_t volume = benchcmd::dec(call.param(0), 2);
    // Levels 0 to 10 are valid. The value is sent as four bytes, the full width of the variable.
    if (volume >= 11) {
        call.status(TEST_ILLEGAL_PARAM);
        return;
    }
    internalSirens(FRONTD_INTERNAL_SIREN_VOLUME, &volume, sizeof volume);
    call.say("The request to change the volume level to %u has been sent", volume);
}

BENCH_COMMAND(TEST_PG90_HARDEN_ALARM_ON)
{
    // The alarm is requested as a frontd indication, not through the siren topic used by
    // TEST_PG90_INTERNAL_SIREN_ON_OFF.
    benchcmd::requestIndication(kAlarmOn);
    call.say("Send  ALARN_ON  Command\n");
}

BENCH_COMMAND(TEST_PG90_ALARM_OFF)
{
    call.say("stopEeBeeps  Send ALARM OFF command \n");
}
