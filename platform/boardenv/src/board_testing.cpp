#include "board_testing.h"

#include "board_commands.h"

#include <cerrno>
#include <sys/wait.h>

// A process that links this library is a test process (board_seams.h):
// the link option of the library pulls this symbol, and with it the
// marking below, into every executable that links it.
extern "C" const int board_testingLinked = 1;

namespace board {
namespace {

// The comma expression runs markTestProcess during static initialisation; the stored true only
// gives the call a variable to hang on.
const bool g_testProcessMarked = (detail::markTestProcess(), true);

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSec = 1000000000;

int64_t toNs(const struct timespec &ts)
{
    // Together with fromNs this keeps time as one integer: 1 s and 500000000 ns become 1500000000,
    // and fromNs splits it again by division and remainder.
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

struct timespec fromNs(int64_t ns)
{
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(ns / kNsPerSec);
    ts.tv_nsec = static_cast<long>(ns % kNsPerSec);
    return ts;
}

} // namespace

ManualClock::ManualClock(uint64_t monotonicMs, int64_t realtimeSec)
    : monotonicNs_(static_cast<int64_t>(monotonicMs) * kNsPerMs), realtimeNs_(realtimeSec * kNsPerSec)
{
}

ManualClock::ManualClock(const struct timespec &monotonic, const struct timespec &realtime)
    : monotonicNs_(toNs(monotonic)), realtimeNs_(toNs(realtime))
{
}

void ManualClock::advance(uint64_t ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Both clocks move by the same amount, so their distance changes only through setRealtime.
    monotonicNs_ += static_cast<int64_t>(ms) * kNsPerMs;
    realtimeNs_ += static_cast<int64_t>(ms) * kNsPerMs;
}

uint64_t ManualClock::monotonicMs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<uint64_t>(monotonicNs_ / kNsPerMs);
}

std::vector<uint32_t> ManualClock::sleeps() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

uint64_t ManualClock::sleptMs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t sum = 0;
    for (uint32_t s : sleeps_) {
        sum += s;
    }
    return sum;
}

void ManualClock::clearSleeps()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Forgets the recorded pauses but does not turn the time back.
    sleeps_.clear();
}

struct timespec ManualClock::monotonic()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fromNs(monotonicNs_);
}

struct timespec ManualClock::realtime()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fromNs(realtimeNs_);
}

void ManualClock::sleepMs(uint32_t ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns at once: the pause is noted and both clocks jump ahead by it, so a loop that waits
    // for a deadline still gets there.
    sleeps_.push_back(ms);
    monotonicNs_ += static_cast<int64_t>(ms) * kNsPerMs;
    realtimeNs_ += static_cast<int64_t>(ms) * kNsPerMs;
}

int ManualClock::setRealtime(const struct timespec &when)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Moves the wall clock only, as on a real system, where setting the time leaves monotonic time
    // alone.
    realtimeNs_ = toNs(when);
    return 0;
}

/* ---- RecordingCommands ------------------------------------------------ */

void RecordingCommands::answer(const std::string &prefix, int exitCode, const std::string &output)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A second answer for the same prefix replaces the first, including one set by failToStart.
    scripts_[prefix] = Script{exitCode, output, false};
}

void RecordingCommands::failToStart(const std::string &prefix)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[prefix] = Script{0, "", true};
}

std::vector<RecordingCommands::Call> RecordingCommands::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<std::string> RecordingCommands::commands() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const Call &c : calls_) {
        texts.push_back(c.command);
    }
    return texts;
}

void RecordingCommands::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Drops the recorded calls only; the scripted answers stay in force.
    calls_.clear();
}

// Takes no lock itself, so the caller must hold mutex_.
RecordingCommands::Script RecordingCommands::scriptFor(const std::string &command) const
{
    const Script *best = nullptr;
    size_t bestLength = 0;
    for (const auto &entry : scripts_) {
        // The longest matching prefix wins: with scripts for "ls" and "ls -l", the command "ls -l
        // /tmp" gets the second. The test for no best yet lets an empty prefix match as a fallback
        // for everything else.
        if (command.compare(0, entry.first.size(), entry.first) == 0 && (!best || entry.first.size() > bestLength)) {
            best = &entry.second;
            bestLength = entry.first.size();
        }
    }
    return best ? *best : Script{};
}

size_t RecordingCommands::record(Kind kind, const std::string &command, std::vector<std::string> argv)
{
    calls_.push_back(Call{kind, command, std::move(argv), ""});
    // The index lets popen remember its call, so pclose can add the input later. The caller must
    // hold mutex_.
    return calls_.size() - 1;
}

int RecordingCommands::system(const char *command)
{
    if (!command) {
        return 1; // as system(NULL): a shell is there
    }
    std::lock_guard<std::mutex> lock(mutex_);
    record(Kind::System, command);
    Script s = scriptFor(command);
    if (s.failToStart) {
        errno = ENOENT;
        return -1;
    }
    // Callers expect a wait status, not a bare exit code: 3 becomes 768, from which WEXITSTATUS
    // gives 3. The mask keeps the low eight bits, as a real exit does.
    return W_EXITCODE(s.exitCode & 0xff, 0);
}

FILE *RecordingCommands::popen(const char *command, const char *mode)
{
    if (!command || !mode || (mode[0] != 'r' && mode[0] != 'w')) {
        errno = EINVAL;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    size_t call = record(Kind::Popen, command);
    Script s = scriptFor(command);
    if (s.failToStart) {
        errno = ENOENT;
        return nullptr;
    }
    // A temporary file gives the caller a genuine stream without starting a process. For reading
    // it is filled beforehand and rewound, or the caller would begin at its end.
    FILE *stream = std::tmpfile();
    if (!stream) {
        return nullptr;
    }
    bool writing = mode[0] == 'w';
    if (!writing) {
        std::fwrite(s.output.data(), 1, s.output.size(), stream);
        std::rewind(stream);
    }
    open_[stream] = OpenStream{s.exitCode, call, writing};
    return stream;
}

int RecordingCommands::pclose(FILE *stream)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(stream);
    if (it == open_.end()) {
        errno = ECHILD;
        return -1;
    }
    OpenStream o = it->second;
    open_.erase(it);
    if (o.writing) {
        std::string input;
        // Written data must be flushed and the position reset before the same stream can be read
        // back.
        std::fflush(stream);
        std::rewind(stream);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
            input.append(buffer, n);
        }
        // What the caller wrote is known only at this point, so input stays empty until the stream
        // is closed.
        calls_[o.call].input = input;
    }
    std::fclose(stream);
    return W_EXITCODE(o.exitCode & 0xff, 0);
}

pid_t RecordingCommands::spawn(const char *path, char *const argv[], int stdinFd, int stdoutFd, int stderrFd)
{
    if (!path || !argv) {
        errno = EINVAL;
        return -1;
    }
    std::vector<std::string> args;
    std::string text = path;
    // args keeps argv[0], whereas the text used for matching starts with path and skips it.
    for (char *const *a = argv; *a; ++a) {
        args.emplace_back(*a);
        if (a != argv) {
            text += " ";
            text += *a;
        }
    }
    Script s;
    {
        // Held for the bookkeeping only and released before the child process is started.
        std::lock_guard<std::mutex> lock(mutex_);
        record(Kind::Spawn, text, args);
        s = scriptFor(text);
    }
    if (s.failToStart) {
        errno = ENOENT;
        return -1;
    }
    std::string code = std::to_string(s.exitCode & 0xff);
    // Output and exit code are passed as $1 and $2 instead of being pasted into the script, so
    // quotes or dollar signs in them are not interpreted; the second "sh" fills $0. printf with
    // '%s' also leaves percent signs alone.
    char *const answer[] = {const_cast<char *>("sh"),
                            const_cast<char *>("-c"),
                            const_cast<char *>("printf '%s' \"$1\"; exit \"$2\""),
                            const_cast<char *>("sh"),
                            const_cast<char *>(s.output.c_str()),
                            const_cast<char *>(code.c_str()),
                            nullptr};
    // Starts a real child, so the caller gets a pid to wait for and the output arrives on the
    // descriptor it passed.
    return detail::spawnWithFds("/bin/sh", answer, stdinFd, stdoutFd, stderrFd);
}

int StopAtRebootCommands::system(const char *command)
{
    // Recorded first, so the command is still listed in calls() after the exception. The text is
    // matched anywhere, so "echo reboot" throws as well.
    const int rc = RecordingCommands::system(command);
    if (std::string(command).find("reboot") != std::string::npos) {
        throw RebootReached{};
    }
    return rc;
}

} // namespace board
