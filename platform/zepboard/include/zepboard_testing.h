/*
 * Scripting and reading the Zep board stand-in.
 *
 * Results: a function answers, in this order of precedence,
 *   - the result set in this process with zepboard::setResult,
 *   - the result given in the board file kResultsPath: lines
 *     "<function> <integer>" (read at every call, so a test can script a
 *     program that runs in another process; '#' starts a comment),
 *   - 0.
 * Call log: every call is kept in this process (zepboard::calls) and, on a
 * simulated board, appended to the board file kCallLogPath as
 * "<function>\t<arguments>\t<result>\t<board clock ms>\n" (the board's
 * monotonic clock, so another process reads when a LED changed).
 *
 * The amplifier keeps the state last set; get_speaker_zep_amp reports it.
 */
#ifndef ZEPBOARD_TESTING_H
#define ZEPBOARD_TESTING_H

#include <cstdint>
#include <string>
#include <vector>

namespace zepboard {

constexpr const char *kResultsPath = "/sim/zepboard.results";
constexpr const char *kCallLogPath = "/sim/zepboard.calls";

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

/* The calls of a board call log (another process's). */
std::vector<Call> callsOf(const std::string &callLog);

/* The LED history of this process: (board ms, led, on) of every set_zep_led. */
struct LedChange {
    uint64_t atMs;
    int led;
    int on;
};
std::vector<LedChange> ledHistory();
/* The same read from a board call log (another process's). */
std::vector<LedChange> ledHistoryOf(const std::string &callLog);

/* Used by the stand-in's functions: the scripted result of function, logged
 * with its arguments. */
int answerCall(const std::string &function, const std::string &arguments);

} // namespace zepboard

#endif
