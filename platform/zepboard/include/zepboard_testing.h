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
 * "<function>\t<arguments>\t<result>\n".
 */
#ifndef ZEPBOARD_TESTING_H
#define ZEPBOARD_TESTING_H

#include <string>
#include <vector>

namespace zepboard {

constexpr const char *kResultsPath = "/sim/zepboard.results";
constexpr const char *kCallLogPath = "/sim/zepboard.calls";

struct Call {
    std::string function;
    std::string arguments; // as "a, b", empty when none
    int result = 0;
    bool operator==(const Call &o) const
    {
        return function == o.function && arguments == o.arguments && result == o.result;
    }
};

void setResult(const std::string &function, int result);
void clearResults();

std::vector<Call> calls();
void clearCalls();

/* Used by the stand-in's functions: the scripted result of function, logged
 * with its arguments. */
int answerCall(const std::string &function, const std::string &arguments);

} // namespace zepboard

#endif
