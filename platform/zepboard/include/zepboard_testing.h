/*
 * Scripting and reading the Zep board stand-in.
 *
 * Results: a function answers, in this order of precedence,
 *   - the result set in this process with zepboard::setResult,
 *   - the result given in the board file kResultsPath: lines
 *     "<function> <integer>" (read at every call, so a test can script a
 *     program that runs in another process; '#' starts a comment),
 *   - 0.
 * Call log: the last kCallsKept calls are kept in this process
 * (zepboard::calls, zepboard::ledHistory) and, on a simulated board, every
 * call is appended to the board file kCallLogPath as
 * "<function>\t<arguments>\t<result>\t<board clock ms>\n" (the board's
 * monotonic clock, so another process reads when a LED changed).
 *
 * The amplifier keeps the state last set; get_speaker_zep_amp reports it.
 *
 * Readings (what get_adc, gpio_get_value, read_hw_ver and
 * read_model_revision hand back) are scripted the same way: set in this
 * process with zepboard::setReading, else the board file's line
 * "<reading> <integer>" (kResultsPath), else 0. The readings are named
 * "adc.<channel>", "gpio.<number>", "hw_ver" and "model_revision"; an output
 * configured by gpio_set_direction_value reads back its level in the
 * process that configured it.
 */
#ifndef ZEPBOARD_TESTING_H
#define ZEPBOARD_TESTING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zepboard {

constexpr const char *kResultsPath = "/sim/zepboard.results";
constexpr const char *kCallLogPath = "/sim/zepboard.calls";
// Calls kept in the process: older ones are dropped from it (not from the
// board file), so a program's memory stays flat however long it runs.
constexpr size_t kCallsKept = 4096;

struct Call {
    std::string function;
    std::string arguments; // as "a, b", empty when none
    int result = 0;
    uint64_t atMs = 0; // the board's monotonic clock at the call; not compared
    bool operator==(const Call &o) const
    {
        return function == o.function && arguments == o.arguments && result == o.result;
    }
};

void setResult(const std::string &function, int result);
void clearResults();

std::vector<Call> calls();
void clearCalls();

/* A reading of a board input (see above); clearReadings forgets those set
 * in this process. */
void setReading(const std::string &reading, long value);
void clearReadings();

/* The calls of a board call log (another process's). */
std::vector<Call> callsOf(const std::string &callLog);

/* The LED history of this process: (board ms, led, on) of every set_zep_led
 * among the calls kept. */
struct LedChange {
    uint64_t atMs;
    int led;
    int on;
};
std::vector<LedChange> ledHistory();
/* The same read from a board call log (another process's). */
std::vector<LedChange> ledHistoryOf(const std::string &callLog);

/* The keypad controller's pending events: queued in this process, or, for a
 * program in another process, appended as raw bytes to the board file
 * kKeypadEventsPath (each process reads it from where it stopped). */
constexpr const char *kKeypadEventsPath = "/sim/zepboard.keypad";
void queueKeypadEvents(const std::vector<uint8_t> &events);
/* Queues events and writes the input events that announce them to the
 * device at devicePath in one step: the reader never sees the events
 * without their announcement (it drops events it finds pending when its
 * wait times out). Until the announcement is read from the device the
 * controller reports no interrupt. False when the device could not be
 * written. */
/* The same for a program in another process: events appended to the board
 * file kKeypadEventsPath, then the input events written to the device. */
bool announceBoardKeypadEvents(const std::vector<uint8_t> &events, const std::string &devicePath,
                               const std::vector<uint8_t> &inputEvents);
/* Events queued in this process and not yet read by the board library. */
size_t keypadEventsPending();
bool announceKeypadEvents(const std::vector<uint8_t> &events, const std::string &devicePath,
                          const std::vector<uint8_t> &inputEvents);
inline uint8_t keypadEvent(bool pressed, int code)
{
    return static_cast<uint8_t>((pressed ? 0x80 : 0) | (code & 0x7F));
}
/* The service cable's state that usb_minib_connected reports; also scripted
 * by the board file's line "usb_minib_state <0|1>" (kResultsPath). */
void setMiniUsbConnected(bool connected);

/* Two input events as the GPIO-keys device delivers them (16 bytes each, the
 * 32-bit layout: seconds, microseconds, u16 type, u16 code, s32 value): the
 * first of type and code with value, the second the synchronisation. */
std::vector<uint8_t> inputEventPair(uint32_t seconds, uint32_t microseconds, uint16_t type, uint16_t code,
                                    int32_t value);

/* Used by the stand-in's functions: the scripted result of function, logged
 * with its arguments. */
int answerCall(const std::string &function, const std::string &arguments);

} // namespace zepboard

#endif
