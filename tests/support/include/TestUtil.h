/*
 * Small helpers that many tests share: waiting for a condition with a short
 * poll and a bounded deadline, looking at POSIX queues and files, and setting
 * environment variables for a while.
 */
#ifndef PANEL_TEST_UTIL_H
#define PANEL_TEST_UTIL_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace paneltest {

/* Polls condition every poll until it holds (true) or timeout has passed
 * (false). The condition is tried at least once. The default bound is
 * generous: a sanitizer build on a busy machine starts processes slowly, and
 * a wait that holds returns at once anyway. */
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(30),
               std::chrono::milliseconds poll = std::chrono::milliseconds(1));

/* A folder of the caller's own in the temporary folder ("<stem>-XXXXXX"),
 * removed with what it holds at the end of its scope. */
/* Removes a file or a folder of the test with everything in it. A removal
 * that fails (a folder something is still mounted on, say) writes a line
 * with the path and the error to standard error and, in a test executable,
 * fails the running case (or the run, between cases): what a test made in
 * the temporary folder is gone at its end, or the test says why not. True
 * when nothing is left (also when there was nothing). */
bool removeTree(const std::string &path);

struct ScratchFolder {
    explicit ScratchFolder(const std::string &stem);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    std::string path;
};

/* True when a POSIX message queue of that name (with its leading slash)
 * exists in this process's IPC namespace. */
bool queueExists(const std::string &posixName);

/* What another user of this machine (nobody) may do with the POSIX message
 * queue of that name: "" when it can open it neither to read nor to write;
 * else "read", "write", "read write", or why it could not be tried. The
 * process must be able to change its user (root, or CAP_SETUID and
 * CAP_SETGID). */
std::string otherUserQueueAccess(const std::string &posixName);

/* The whole content of a file; empty when it cannot be read. */
std::string readFile(const std::string &path);
/* The bytes of a base64 text (line breaks and padding skipped). */
std::string base64Decode(const std::string &text);

/* The processes of this machine whose environment puts them on the board
 * root (PANEL_BOARD_ROOT=root): a board's programs and tools. */
std::vector<pid_t> boardProcesses(const std::string &root);

/* What a file is, wherever it is seen from: its device and inode (of what a
 * link leads to); none when it cannot be looked at. */
using FileId = std::pair<dev_t, ino_t>;
std::optional<FileId> fileId(const std::string &path);

/* The board's process that runs executable: a file under the board root, or
 * a build output (then the board's hard link or copy of it, a file of that
 * name under the root). Told by the file /proc/<pid>/exe leads to, not by
 * its text. -1 when none runs. */
pid_t boardProcess(const std::string &executable, const std::string &root);

/* The number after a "Name:" line of a /proc status file (a process's or a
 * thread's); -1 when the file or the line is not there. */
long statusValue(const std::string &statusPath, const std::string &name);
/* The text after a "Name:" line of a /proc status file, without the blanks
 * around it ("0000000000000000" for "CapEff:"); empty when the file or the
 * line is not there. */
std::string statusText(const std::string &statusPath, const std::string &name);
/* What a running process holds of privileges, from its status file: empty
 * when its effective, permitted, ambient and inheritable capability sets
 * are empty and it has "no new privileges"; else the lines that differ
 * ("CapEff: 00000000082cb5ff", "NoNewPrivs: 0"), one per line. */
std::string privilegesHeld(pid_t pid);
/* The same from a copy of a status file (of a process that has ended). */
std::string privilegesHeld(const std::string &statusPath);

/* From /proc/<pid>/status (0: this process): the resident memory in KiB and
 * the number of threads; -1 when the process is gone. */
long residentKiB(pid_t pid = 0);
int threadCount(pid_t pid = 0);

/* How many threads of a process (0: this one) bear that name. */
int threadsNamed(const std::string &name, pid_t pid = 0);

/* How often the threads of a process (0: this one) have gone to sleep so far
 * (their voluntary context switches: each is a later wake-up), summed; only
 * the threads of that name when one is given. */
long threadSleeps(pid_t pid = 0, const std::string &name = "");

/* What a command line of the test (a tool of this machine that only reads,
 * such as md5sum or base64) prints on its standard output. */
std::string commandOutput(const std::string &command);

/* Sets and unsets environment variables for its life, then puts the old
 * values back (unset ones are unset again). boardenv_reload() is called after
 * both, so the board environment follows at once. */
class ScopedEnv {
  public:
    /* Variable name -> new value; std::nullopt unsets it. */
    using Values = std::map<std::string, std::optional<std::string>>;

    explicit ScopedEnv(const Values &values);
    ScopedEnv(const std::string &name, const std::optional<std::string> &value) : ScopedEnv(Values{{name, value}}) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    Values old_;
};

/* A removal that must happen even when this process ends by exit() before
 * its owner's destructor runs: the child of a death test ends inside its
 * case, with the case's board and broker still there. The destructor runs
 * the action (once); exit() and quick_exit() (a case that ran past its
 * bound: CaseBound.cpp) run every action this process still holds, newest
 * first. A forked child runs none of its parent's. */
class ExitCleanup {
  public:
    explicit ExitCleanup(std::function<void()> action);
    ~ExitCleanup();
    ExitCleanup(const ExitCleanup &) = delete;
    ExitCleanup &operator=(const ExitCleanup &) = delete;

    /* Runs every action this process still holds: for a program that ends
     * by _exit() (a bench whose threads never end). */
    static void runAll();

  private:
    uint64_t id_;
};

} // namespace paneltest

#endif
