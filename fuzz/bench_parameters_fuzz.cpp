// The bench commands that read their parameters as numbers, signed numbers,
// hexadecimal texts, codes, times, names and lists: a line's parameters (as seriald parses
// them) through the chosen handler, as a command or as the
// microcontroller's answer. Never a read past a parameter, a row or a
// record. The board has a shared record and no broker: what a handler
// would send fails and is dropped.
#include "benchcmd.h"
#include "fuzz_board.h"
#include "seriald.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
// Declared by hand with C linkage, so the symbol names carry no parameter types: a declaration
// that differs from its definition still links and then passes wrong arguments. Each one must also
// match bench_handler_t to fit the table below.
TEST_RESULT *TEST_PG90_RF_SEND_SIGFOX_MSG(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_HARDEN_RF_SET_TX_POWER(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_RF_SIGFOX_TEST_MODE(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_GET_PANEL_FREQUENCY(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_HARDEN_RF_SIGFOX_CW(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_GET_LED_STATUS(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_PRESS_BUTTON(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_HARDEN_ZEP_SINGLE_LED(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_GET_RSSI(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_GET_INACTIVITY_BIT(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_READ_DEVICE_CONSTANT_DATA(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_CONFIG_DEVICE(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_DRTEVKOHOMESOLUTION_SET_TRUXES(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_TEST_WYL(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_PRINT_VIDEO_PROFILE(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_READ_ADC(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_GPIO_INIT(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_AT_COMMAND_PIPE(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_SIMUL_DEVICE_EVENT(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_SET_DURESS_CODE(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_SEND_FROM_BLUETOOTH(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_RUN_MAINTENANCE_CMD(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_SET_TCPDUMPLOG_CONFIG(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_ARM_HAX(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_DISARM_HAX(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_SET_SECU_TIMERS_HAX(TEST_RESULT *, int, char **, int, char *);
TEST_RESULT *TEST_PG90_SET_NXP_SERIAL_NUMBER(TEST_RESULT *, int, char **, int, char *);
}

namespace {

// The position in this table is what an input selects, so adding, removing or reordering entries
// makes saved inputs reach other handlers. The selector has seven bits, so entries past the 128th
// would never be reached.
const bench_handler_t kHandlers[] = {
    TEST_PG90_RF_SEND_SIGFOX_MSG,
    TEST_PG90_HARDEN_RF_SET_TX_POWER,
    TEST_PG90_RF_SIGFOX_TEST_MODE,
    TEST_PG90_GET_PANEL_FREQUENCY,
    TEST_PG90_HARDEN_RF_SIGFOX_CW,
    TEST_PG90_GET_LED_STATUS,
    TEST_PG90_PRESS_BUTTON,
    TEST_PG90_HARDEN_ZEP_SINGLE_LED,
    TEST_PG90_GET_RSSI,
    TEST_PG90_GET_INACTIVITY_BIT,
    TEST_PG90_READ_DEVICE_CONSTANT_DATA,
    TEST_PG90_CONFIG_DEVICE,
    TEST_PG90_DRTEVKOHOMESOLUTION_SET_TRUXES,
    TEST_PG90_TEST_WYL,
    TEST_PG90_PRINT_VIDEO_PROFILE,
    TEST_PG90_READ_ADC,
    TEST_PG90_GPIO_INIT,
    TEST_PG90_AT_COMMAND_PIPE,
    TEST_PG90_SIMUL_DEVICE_EVENT,
    TEST_PG90_SET_DURESS_CODE,
    TEST_PG90_SEND_FROM_BLUETOOTH,
    TEST_PG90_RUN_MAINTENANCE_CMD,
    TEST_PG90_SET_TCPDUMPLOG_CONFIG,
    TEST_PG90_ARM_HAX,
    TEST_PG90_DISARM_HAX,
    TEST_PG90_SET_SECU_TIMERS_HAX,
    TEST_PG90_SET_NXP_SERIAL_NUMBER,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The size test comes first because data[0] is read below and size - 1 would wrap around on an
    // empty input.
    if (size < 1 || fuzzboard::boardArea() == nullptr) {
        return 0;
    }
    const size_t count = sizeof kHandlers / sizeof *kHandlers;
    // Bit 0 of the first byte is the command type and the upper seven bits pick the handler. With
    // 27 entries, 0x41 gives 32 % 27 = 5, TEST_PG90_GET_LED_STATUS, with command type 1.
    const bench_handler_t handler = kHandlers[(data[0] >> 1) % count];
    const int commandType = data[0] & 1;
    // The parameters as seriald hands them: the line "X:<input>" parsed.
    PG90_proto_handler &parser = PG90_proto_handler::getInstance();
    // The hex escape ends at X only because X is no hex digit; a name starting with A to F or a
    // digit would be swallowed by it. The explicit length keeps zero bytes of the input in the
    // line.
    const std::string line = std::string("\xAFX:") + std::string(reinterpret_cast<const char *>(data + 1), size - 1);
    if (parser.decode(line) != 1) {
        return 0;
    }
    // Handlers take writable char pointers, so they get copies of the parameters. All copies are
    // made before any pointer is taken: a push_back that reallocates can move the strings and
    // leave earlier pointers dangling.
    std::vector<std::string> texts;
    for (int i = 0; i < parser.paramCount(); ++i) {
        texts.push_back(parser.param(i));
    }
    // Slots past the last parameter stay null. The writes below rely on the parser's limit of
    // BENCH_MAX_PARAMS.
    std::vector<char *> params(BENCH_MAX_PARAMS, nullptr);
    for (size_t i = 0; i < texts.size(); ++i) {
        params[i] = texts[i].data();
    }
    TEST_RESULT result;
    std::vector<char> reply(BENCH_REPLY_SIZE, '\0');
    TEST_RESULT *out = handler(&result, commandType, params.data(), static_cast<int>(texts.size()), reply.data());
    // The handler must return the result it was given and leave the reply terminated inside its
    // buffer. The buffer starts zeroed, so a nonzero last byte means the text filled it; testing
    // that byte first also keeps strlen within bounds.
    if (out != &result || reply.back() != '\0' || std::strlen(reply.data()) >= BENCH_REPLY_SIZE) {
        __builtin_trap();
    }
    return 0;
}
