/*
 * Seam replacements for tests, in the board environment library so that every
 * test executable has them.
 *
 *   ManualClock        a clock that moves only when driven: advance(ms), and
 *                      sleepMs advances it instead of waiting. It is also a
 *                      SystemClock, so that setting the real-time clock moves
 *                      its real-time reading.
 *   RecordingCommands  records every command and answers with scripted results
 *                      chosen by the longest matching command prefix.
 *   StopAtRebootCommands  RecordingCommands that end a reboot, which would
 *                      never return, by throwing RebootReached.
 */
#ifndef BOARD_TESTING_H
#define BOARD_TESTING_H

#include "board_seams.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace board {

class ManualClock : public Clock, public SystemClock {
  public:
    static constexpr uint64_t kDefaultMonotonicMs = 1000000;   // 1000 s after boot
    static constexpr int64_t kDefaultRealtimeSec = 1700000000; // 2023-11-14 22:13:20 UTC

    explicit ManualClock(uint64_t monotonicMs = kDefaultMonotonicMs, int64_t realtimeSec = kDefaultRealtimeSec);
    ManualClock(const struct timespec &monotonic, const struct timespec &realtime);

    /* Moves both clocks forward. */
    void advance(uint64_t ms);
    uint64_t monotonicMs() const;
    /* The pauses asked through sleepMs, in order, and their sum. */
    std::vector<uint32_t> sleeps() const;
    uint64_t sleptMs() const;
    void clearSleeps();

    struct timespec monotonic() override;
    struct timespec realtime() override;
    void sleepMs(uint32_t ms) override;
    /* Jumps the real-time reading only, as setting the system clock does. */
    int setRealtime(const struct timespec &when) override;

  private:
    mutable std::mutex mutex_;
    int64_t monotonicNs_;
    int64_t realtimeNs_;
    std::vector<uint32_t> sleeps_;
};

/*
 * Records every command and runs none of them. Each answers with the script of
 * the longest prefix of its text that was given to answer() or failToStart();
 * without one: exit code 0 and no output. The text of a spawn is its path and
 * arguments joined by single spaces ("/customapps/bin/ffmpeg -i in.h264").
 *   system    returns the status a shell would (exit code << 8) or -1
 *   popen     a stream of the scripted output ("r"); a "w" stream takes what
 *             the caller writes, found in Call::input after pclose
 *   pclose    the status, as system
 *   spawn     a real child that writes the output to its standard output and
 *             ends with the exit code; the caller reaps it as usual
 */
class RecordingCommands : public Commands {
  public:
    enum class Kind { System, Popen, Spawn };
    struct Call {
        Kind kind;
        std::string command;
        std::vector<std::string> argv; // spawn only: argv[0] included
        std::string input;             // written to a "w" stream
    };

    void answer(const std::string &prefix, int exitCode, const std::string &output = "");
    /* Commands with this prefix cannot be started: system and spawn give -1,
     * popen NULL, with errno ENOENT. */
    void failToStart(const std::string &prefix);

    std::vector<Call> calls() const;
    std::vector<std::string> commands() const;
    void clear();

    int system(const char *command) override;
    FILE *popen(const char *command, const char *mode) override;
    int pclose(FILE *stream) override;
    pid_t spawn(const char *path, char *const argv[], int stdinFd, int stdoutFd, int stderrFd) override;

  private:
    struct Script {
        int exitCode = 0;
        std::string output;
        bool failToStart = false;
    };
    struct OpenStream {
        int exitCode;
        size_t call;
        bool writing;
    };
    Script scriptFor(const std::string &command) const; // mutex_ held
    size_t record(Kind kind, const std::string &command, std::vector<std::string> argv = {});

    mutable std::mutex mutex_;
    std::map<std::string, Script> scripts_;
    std::vector<Call> calls_;
    std::map<FILE *, OpenStream> open_;
};

/* Thrown by StopAtRebootCommands where the board would restart. */
struct RebootReached {};

class StopAtRebootCommands : public RecordingCommands {
  public:
    /* Records the command, then throws RebootReached when it reboots (its
     * text holds "reboot", as "sync; reboot"). */
    int system(const char *command) override;
};

} // namespace board

#endif /* BOARD_TESTING_H */
