/*
 * Sends what the program asks of the machine (commands, reboot, clocks, kernel log, SPI, GPIO)
 * through replaceable seams. The C functions near the end pick the current implementation from an
 * atomic slot, where null stands for the board's own object. The power, clock-setting and
 * kernel-log objects first look for a simulated board and then journal or imitate the act in
 * files; otherwise they go through the MachineOps table, whose real entries check once more before
 * the kernel is reached. The journal, the refused calls, the table and the open popen streams are
 * shared by the whole process, each under its own mutex.
 */
#include "board_seams.h"

#include "board_commands.h"
#include "board_machine.h"
#include "board_supervisor.h"
#include "board_time_internal.h"
#include "boardenv.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

namespace board {
namespace detail {
namespace {

// klogctl actions (linux/syslog.h names them; the header is not for user space).
constexpr int kSyslogRead = 2;
// Reading with this action leaves the messages in place, while kSyslogRead consumes them. That is
// why read() and readUnread() use different actions.
constexpr int kSyslogReadAll = 3;
constexpr int kSyslogClear = 5;
constexpr int kSyslogSizeBuffer = 10;
constexpr int kSyslogSizeUnread = 9;

// Second guard: even these refuse on a simulated board and in a test
// process, whatever calls them.
bool refused(const char *seam, const std::string &detail)
{
    // Checked first, so a test that has set a board root is refused quietly, without an entry in
    // g_refused or a report.
    if (boardenv_isSimulated()) {
        errno = EPERM;
        return true;
    }
    // Zero means allowed, so anything else counts as refused. errno has then been set by the
    // callee.
    return board_machineCallAllowed(seam, detail.c_str()) != 0;
}

int realReboot(int command)
{
    return refused("reboot", "reboot(2)") ? -1 : ::reboot(command);
}

int realClockSettime(clockid_t id, const struct timespec *when)
{
    return refused("set-clock", "clock_settime(2)") ? -1 : ::clock_settime(id, when);
}

int realKlogctl(int type, char *buffer, int length)
{
    return refused("klog", "klogctl(" + std::to_string(type) + ")") ? -1 : ::klogctl(type, buffer, length);
}

void realSync()
{
    // sync has no result, so a refusal here is silent and unrecorded. In BoardPower::reboot the
    // reboot entry called right after it is the one that reports.
    if (!boardenv_isSimulated() && !board_isTestProcess()) {
        ::sync();
    }
}

int realSystem(const char *command)
{
    return refused("command", command) ? -1 : ::system(command);
}

FILE *realPopen(const char *command, const char *mode)
{
    return refused("command", command) ? nullptr : ::popen(command, mode);
}

int realPclose(FILE *stream)
{
    // Not guarded: the stream comes from a popen that was already let through, and a refusal here
    // would leave the stream and its child behind.
    return ::pclose(stream);
}

pid_t realSpawn(const char *path, char *const argv[], int stdinFd, int stdoutFd, int stderrFd)
{
    std::string text = path;
    // Starts at the second argument because argv[0] only repeats the program name: path "/bin/ls"
    // with {"ls", "-l"} gives "/bin/ls -l". argv must therefore hold at least argv[0] before its
    // closing null.
    for (char *const *a = argv + 1; *a; ++a) {
        text += std::string(" ") + *a;
    }
    return refused("command", text) ? -1 : spawnWithFds(path, argv, stdinFd, stdoutFd, stderrFd);
}

std::mutex g_opsMutex;
// Filled by position, so the order must follow the fields of MachineOps.
MachineOps g_ops = {realSync, realReboot, realClockSettime, realKlogctl, realSystem, realPopen, realPclose, realSpawn};

} // namespace

MachineOps realMachineOps()
{
    // Built afresh instead of read from g_ops, so the real entries can be had even while another
    // table is installed.
    return MachineOps{realSync,   realReboot, realClockSettime, realKlogctl,
                      realSystem, realPopen,  realPclose,       realSpawn};
}

MachineOps machineOps()
{
    std::lock_guard<std::mutex> lock(g_opsMutex);
    // Hands out a copy, so the caller uses the entries without holding the lock and keeps one
    // consistent table even if setMachineOps runs meanwhile.
    return g_ops;
}

MachineOps setMachineOps(const MachineOps &ops)
{
    std::lock_guard<std::mutex> lock(g_opsMutex);
    MachineOps previous = g_ops;
    g_ops = ops;
    return previous;
}

} // namespace detail

/* ---- Seam journal ---------------------------------------------------- */

namespace {

// Entries kept in this process, in order; add runs also() under the same
// lock, so that what it writes keeps that order too.
class Entries {
  public:
    // also() runs with the mutex held and must not call back into the same Entries, since
    // std::mutex is not recursive. The entry is stored first, so it stays in memory even when
    // also() cannot write it.
    template <class Also> void add(const JournalEntry &entry, Also also)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(entry);
        also();
    }
    std::vector<JournalEntry> all() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A copy made under the lock, so callers can walk it while other threads add entries.
        return entries_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<JournalEntry> entries_;
};

Entries g_journal;
Entries g_refused; // what a test process asked of the machine

// One entry is one line of the file.
std::string oneLine(const std::string &s)
{
    std::string out = s;
    for (char &c : out) {
        // Tabs go too, because a journal line is seam, tab, detail: a tab inside the seam would
        // shift the border. Each character becomes one space, so "a\tb\n" turns into "a b ".
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    return out;
}

void appendToBoardFile(const std::string &line)
{
    std::string file = boardenv::path(kJournalPath);
    std::string dir = file.substr(0, file.rfind('/'));
    // Creates the last folder only. If its parent is missing, mkdir fails with ENOENT and the
    // entry stays in memory alone; an existing folder is the normal case.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        return;
    }
    // O_APPEND places every write at the current end of the file, so processes that share the
    // journal do not overwrite each other's lines.
    int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    // One write per line: lines of several processes do not mix.
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
}

} // namespace

void recordInJournal(const std::string &seam, const std::string &detail)
{
    // Cleaned once, so the copy in memory and the line in the file hold the same text.
    const JournalEntry entry{oneLine(seam), oneLine(detail)};
    g_journal.add(entry, [&entry] {
        if (boardenv_isSimulated()) {
            appendToBoardFile(entry.seam + "\t" + entry.detail + "\n");
        }
    });
}

std::vector<JournalEntry> journal()
{
    return g_journal.all();
}

void clearJournal()
{
    // Empties the list in memory only; lines already in the board's journal file stay.
    g_journal.clear();
}

/* ---- Test processes ---------------------------------------------------- */

namespace {
// Goes from false to true and is not set back here. It is initialised at compile time, so a static
// initialiser in another source file can mark the process before this file's own dynamic
// initialisation has run.
std::atomic<bool> g_testProcess{false};
std::atomic<MachineCallReporter> g_reporter{nullptr};
} // namespace

void detail::markTestProcess()
{
    g_testProcess.store(true);
}

std::vector<JournalEntry> refusedMachineCalls()
{
    return g_refused.all();
}

void clearRefusedMachineCalls()
{
    g_refused.clear();
}

MachineCallReporter setMachineCallReporter(MachineCallReporter reporter)
{
    // Returns the previous reporter, so a caller can put it back; null means that nobody is told.
    return g_reporter.exchange(reporter);
}

/* ---- Board implementations ---------------------------------------------- */

namespace {

// A simulated board run by a supervisor (sim/) is power-cycled by it: every
// program stops, the board's POSIX objects go and the programs start again.
// Without a supervisor the journal entry is all there is. The supervisor
// answers before it starts the cycle.
constexpr int kPowerCycleReplyMs = 5000;

// Nobody listening counts as success: ENOENT is a missing socket file, ECONNREFUSED a socket file
// without a listener. Other failures, such as a timeout or a malformed answer, give -1.
int powerCycleSimulatedBoard()
{
    // Zeroed first, so a field that is not set below does not carry stack contents to the other
    // process.
    board_supervisorRequest_s request{};
    request.magic = BOARD_SUPERVISOR_MAGIC;
    request.version = BOARD_SUPERVISOR_VERSION;
    request.call = BOARD_SUPERVISOR_POWER_CYCLE;
    board_supervisorReply_s reply{};
    if (board_supervisorCall(&request, &reply, kPowerCycleReplyMs) != 0) {
        // No supervisor here, or only the socket of one that has ended.
        return errno == ENOENT || errno == ECONNREFUSED ? 0 : -1;
    }
    // The exchange worked, but the supervisor can still decline; any non-zero result becomes -1.
    return reply.result == 0 ? 0 : -1;
}

class BoardPower : public Power {
  public:
    int reboot(const char *reason) override
    {
        if (boardenv_isSimulated()) {
            // Journalled before the supervisor is asked, because the power cycle stops this
            // program too and a later entry might never be written.
            recordInJournal("reboot", reason ? reason : "");
            return powerCycleSimulatedBoard();
        }
        // One copy for both calls, so sync and reboot come from the same table.
        detail::MachineOps ops = detail::machineOps();
        // The reboot call restarts the machine at once without writing back cached file data, so
        // sync has to come first.
        ops.sync();
        return ops.reboot(RB_AUTOBOOT) == 0 ? 0 : -1;
    }
};

class BoardSystemClock : public SystemClock {
  public:
    int setRealtime(const struct timespec &when) override
    {
        // Checked ahead of the simulated branch, so a bad time fails alike on both kinds of board.
        // Nanoseconds run from 0 to 999999999, and times before the epoch are refused.
        if (when.tv_nsec < 0 || when.tv_nsec >= 1000000000L || when.tv_sec < 0) {
            errno = EINVAL;
            return -1;
        }
        if (boardenv_isSimulated()) {
            char text[48];
            // The nine-digit padding keeps the fraction right: 5 s and 42 ns become "5.000000042",
            // not "5.42". The longest text takes 29 characters and a terminator, well within the
            // buffer.
            std::snprintf(text, sizeof text, "%" PRId64 ".%09ld", static_cast<int64_t>(when.tv_sec),
                          static_cast<long>(when.tv_nsec));
            recordInJournal("set-clock", text);
            // The request is only journalled; no clock is changed.
            return 0;
        }
        return detail::machineOps().clockSettime(CLOCK_REALTIME, &when) == 0 ? 0 : -1;
    }
};

class BoardKernelLog : public KernelLog {
  public:
    int size() override
    {
        if (boardenv_isSimulated()) {
            return kSimKlogSize;
        }
        return detail::machineOps().klogctl(detail::kSyslogSizeBuffer, nullptr, 0);
    }

    int read(char *buffer, int length) override
    {
        if (!buffer || length < 0) {
            errno = EINVAL;
            return -1;
        }
        if (boardenv_isSimulated()) {
            return readSimulated(buffer, length);
        }
        return detail::machineOps().klogctl(detail::kSyslogReadAll, buffer, length);
    }

    int clear() override
    {
        if (boardenv_isSimulated()) {
            recordInJournal("klog-clear", "");
            // The simulated buffer is emptied too, so a later read sees what
            // a cleared log shows. A missing file is an empty log already.
            std::string file = boardenv::path(kSimKernelLogPath);
            if (truncate(file.c_str(), 0) != 0 && errno != ENOENT) {
                return -1;
            }
            // Without the mark, unread data starts at offset 0 again. If a mark of 500 stayed and
            // 300 new bytes arrived before the next read, simulatedUnread would pull it back to
            // 300 and those bytes would count as read.
            unlink(boardenv::path(kSimKernelLogReadPath).c_str());
            return 0;
        }
        return detail::machineOps().klogctl(detail::kSyslogClear, nullptr, 0) < 0 ? -1 : 0;
    }

    int sizeUnread() override
    {
        if (boardenv_isSimulated()) {
            off_t size = 0;
            off_t from = 0;
            if (!simulatedUnread(size, from)) {
                return -1;
            }
            // simulatedUnread limits the difference to kSimKlogSize, so it fits an int. Asking for
            // the size does not move the mark.
            return static_cast<int>(size - from);
        }
        return detail::machineOps().klogctl(detail::kSyslogSizeUnread, nullptr, 0);
    }

    int readUnread(char *buffer, int length) override
    {
        if (!buffer || length < 0) {
            errno = EINVAL;
            return -1;
        }
        if (!boardenv_isSimulated()) {
            // With nothing unread, the kernel's action waits for a message, whereas the simulated
            // path below returns 0 at once.
            return detail::machineOps().klogctl(detail::kSyslogRead, buffer, length);
        }
        off_t size = 0;
        off_t from = 0;
        if (!simulatedUnread(size, from)) {
            return -1;
        }
        int fd = open(boardenv::path(kSimKernelLogPath).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // A missing log passes simulatedUnread as empty and ends here with 0 bytes.
            return errno == ENOENT ? 0 : -1;
        }
        // Takes the oldest unread bytes first, unlike readSimulated. With size 1000, offset 200
        // and length 300 it returns bytes 200 to 499 and leaves the mark at 500.
        const off_t want = std::min<off_t>(size - from, length);
        int got = 0;
        while (got < want) {
            ssize_t n = pread(fd, buffer + got, static_cast<size_t>(want - got), from + got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // End of file or an error ends the loop, and what was read until then is still
            // returned and marked.
            if (n <= 0) {
                break;
            }
            got += static_cast<int>(n);
        }
        close(fd);
        // What was read is consumed: the offset is kept beside the log.
        const std::string mark = std::to_string(from + got);
        const std::string markPath = boardenv::path(kSimKernelLogReadPath);
        // O_TRUNC matters because the number can get shorter: "90" written over "1200" would
        // otherwise read as 9000. If the mark cannot be opened, the bytes are still returned and
        // the next call delivers them again.
        int out = open(markPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0) {
            (void)!write(out, mark.data(), mark.size());
            close(out);
        }
        return got;
    }

  private:
    // The simulated log's size and the offset read so far; the unread part is
    // at most the ring buffer's size (older bytes are overwritten).
    static bool simulatedUnread(off_t &size, off_t &from)
    {
        struct stat st {};
        if (stat(boardenv::path(kSimKernelLogPath).c_str(), &st) != 0) {
            size = 0;
            from = 0;
            // A missing log is a valid empty one; for any other stat error the caller returns -1
            // with errno as stat left it.
            return errno == ENOENT;
        }
        size = st.st_size;
        from = 0;
        FILE *mark = std::fopen(boardenv::path(kSimKernelLogReadPath).c_str(), "r");
        if (mark != nullptr) {
            long long value = 0;
            // An unreadable or negative mark is ignored, so reading starts from the beginning of
            // the log.
            if (std::fscanf(mark, "%lld", &value) == 1 && value >= 0) {
                from = static_cast<off_t>(value);
            }
            std::fclose(mark);
        }
        if (from > size) {
            from = size; // the log was replaced: only new bytes are unread
        }
        // Runs after the clamp above, so the difference is not negative. A log that is ten bytes
        // more than kSimKlogSize ahead of the mark loses its ten oldest unread bytes.
        if (size - from > kSimKlogSize) {
            from = size - kSimKlogSize;
        }
        return true;
    }

    // As the kernel's ring buffer: the newest kSimKlogSize bytes, of which a
    // read returns the last `length`.
    static int readSimulated(char *buffer, int length)
    {
        std::string file = boardenv::path(kSimKernelLogPath);
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return errno == ENOENT ? 0 : -1;
        }
        struct stat st {};
        // Asks the open descriptor, not the path, so the size belongs to the very file being read
        // even if the log is replaced meanwhile.
        if (fstat(fd, &st) != 0) {
            close(fd);
            return -1;
        }
        off_t want = st.st_size;
        if (want > kSimKlogSize) {
            want = kSimKlogSize;
        }
        // The smaller of ring size and caller's buffer wins. When kSimKlogSize is no limit, a
        // 1000-byte log read with length 300 yields bytes 700 to 999.
        if (want > length) {
            want = length;
        }
        int got = 0;
        while (got < want) {
            // got moves both the target and the file offset, so a short read goes on where it
            // stopped.
            ssize_t n = pread(fd, buffer + got, static_cast<size_t>(want - got), st.st_size - want + got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<int>(n);
        }
        close(fd);
        return got;
    }
};

class BoardClock : public Clock {
  public:
    // A simulated board with its own time (board_time.h) runs on it.
    struct timespec monotonic() override
    {
        struct timespec ts;
        // ts is filled only when boardtime reports true; otherwise it stays unset and the system
        // clock is read instead.
        return boardtime::monotonic(ts) ? ts : now(CLOCK_MONOTONIC);
    }
    struct timespec realtime() override
    {
        struct timespec ts;
        return boardtime::realtime(ts) ? ts : now(CLOCK_REALTIME);
    }
    void sleepMs(uint32_t ms) override
    {
        if (boardtime::sleepMs(ms)) {
            return;
        }
        struct timespec left;
        // Split because tv_nsec must stay below one second: 2500 ms becomes 2 s and 500000000 ns.
        // When interrupted, nanosleep writes the remaining time back into left, so the loop sleeps
        // only the rest.
        left.tv_sec = static_cast<time_t>(ms / 1000u);
        left.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
        // A signal handler does not shorten the pause.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

  private:
    static struct timespec now(clockid_t id)
    {
        // Zeroed, so a failing clock_gettime yields time zero rather than random values.
        struct timespec ts {};
        clock_gettime(id, &ts);
        return ts;
    }
};

// The board's port table is empty: no SPI port has a device.
class BoardSpiPorts : public SpiPorts {
  public:
    std::string devicePath(uint32_t) override { return ""; }
    int open(const std::string &path) override { return ::open(boardenv::path(path).c_str(), O_RDWR | O_CLOEXEC); }
    int ioctl(int fd, unsigned long request, void *argument) override { return ::ioctl(fd, request, argument); }
    // The leading :: is needed: a plain close(fd) would find this member and call itself without
    // end.
    int close(int fd) override { return ::close(fd); }
};

// The board's pin list is empty: its lines do nothing.
class BoardGpioLines : public GpioLines {
  public:
    void set(uint32_t, int) override {}
    int get(uint32_t) override { return 0; }
    // The handler is dropped and never called, yet the result is 0.
    int registerInterrupt(uint32_t, void (*)(void)) override { return 0; }
    void enableInterrupt(uint32_t, bool) override {}
};

// The slots do not own what they point to: a replacement must stay alive for as long as it is
// installed or in use.
std::atomic<Commands *> g_commands{nullptr};
std::atomic<Power *> g_power{nullptr};
std::atomic<SystemClock *> g_systemClock{nullptr};
std::atomic<KernelLog *> g_kernelLog{nullptr};
std::atomic<Clock *> g_clock{nullptr};
std::atomic<SpiPorts *> g_spiPorts{nullptr};
std::atomic<GpioLines *> g_gpioLines{nullptr};

// Installs a replacement; the board implementation is kept as nullptr.
template <class Seam> Seam *exchange(std::atomic<Seam *> &slot, Seam *replacement, Seam &board)
{
    // Installing the board object itself is stored as null, so the setters return null whenever
    // the board implementation was in place. Passing that null back later restores it.
    if (replacement == &board) {
        replacement = nullptr;
    }
    return slot.exchange(replacement, std::memory_order_acq_rel);
}

template <class Seam> Seam &current(std::atomic<Seam *> &slot, Seam &board)
{
    // Pairs with the release in exchange(), so whatever was written to the replacement before it
    // was installed is visible to the thread that picks it up here.
    Seam *s = slot.load(std::memory_order_acquire);
    return s ? *s : board;
}

Commands &commands()
{
    return current(g_commands, boardCommands());
}
Power &power()
{
    return current(g_power, boardPower());
}
SystemClock &systemClock()
{
    return current(g_systemClock, boardSystemClock());
}
KernelLog &kernelLog()
{
    return current(g_kernelLog, boardKernelLog());
}
Clock &clock()
{
    return current(g_clock, boardClock());
}

// Which implementation opened a stream, so that it is closed by the same one
// even when the seam was replaced meanwhile.
std::mutex g_streamsMutex;
// board_popen adds a stream and board_pclose removes it. An implementation must outlive the
// streams listed for it.
std::map<FILE *, Commands *> g_streams;

} // namespace

// Never destroyed: a program's exit paths may still use them.
Power &boardPower()
{
    // Created on the first call, and the language makes sure that two threads do not both create
    // it. The static is a plain pointer, so no destructor runs at exit.
    static Power *p = new BoardPower();
    return *p;
}

SystemClock &boardSystemClock()
{
    static SystemClock *s = new BoardSystemClock();
    return *s;
}

KernelLog &boardKernelLog()
{
    static KernelLog *k = new BoardKernelLog();
    return *k;
}

Clock &boardClock()
{
    static Clock *c = new BoardClock();
    return *c;
}

SpiPorts &boardSpiPorts()
{
    static SpiPorts *s = new BoardSpiPorts();
    return *s;
}

GpioLines &boardGpioLines()
{
    static GpioLines *g = new BoardGpioLines();
    return *g;
}

SpiPorts &spiPorts()
{
    return current(g_spiPorts, boardSpiPorts());
}

GpioLines &gpioLines()
{
    return current(g_gpioLines, boardGpioLines());
}

SpiPorts *setSpiPorts(SpiPorts *replacement)
{
    return exchange(g_spiPorts, replacement, boardSpiPorts());
}

GpioLines *setGpioLines(GpioLines *replacement)
{
    return exchange(g_gpioLines, replacement, boardGpioLines());
}

Commands *setCommands(Commands *replacement)
{
    // Streams that are already open still go back to the old implementation through g_streams, so
    // it must not be destroyed before they are closed.
    return exchange(g_commands, replacement, boardCommands());
}

Power *setPower(Power *replacement)
{
    return exchange(g_power, replacement, boardPower());
}

SystemClock *setSystemClock(SystemClock *replacement)
{
    return exchange(g_systemClock, replacement, boardSystemClock());
}

KernelLog *setKernelLog(KernelLog *replacement)
{
    return exchange(g_kernelLog, replacement, boardKernelLog());
}

Clock *setClock(Clock *replacement)
{
    return exchange(g_clock, replacement, boardClock());
}

} // namespace board

extern "C" {

int board_isTestProcess(void)
{
    return board::g_testProcess.load() ? 1 : 0;
}

// Looks at the test mark only. A caller has to rule out a board root first, as refused() does, or
// a simulated call in a test would be recorded as refused.
int board_machineCallAllowed(const char *seam, const char *detail)
{
    if (!board_isTestProcess()) {
        return 0;
    }
    const board::JournalEntry entry{board::oneLine(seam ? seam : ""), board::oneLine(detail ? detail : "")};
    // The lock is released again before the reporter runs, so the reporter may itself call
    // refusedMachineCalls().
    board::g_refused.add(entry, [] {});
    // Seen even where no test listens (a tool that links the testing library).
    std::fprintf(stderr, "board: a test process without a board root asked the machine: %s %s (refused)\n",
                 entry.seam.c_str(), entry.detail.c_str());
    // Loaded once into a local, so a reporter removed by another thread between the check and the
    // call cannot leave a null pointer here.
    if (board::MachineCallReporter report = board::g_reporter.load()) {
        report(entry);
    }
    // Set last, because fprintf and the reporter may change errno.
    errno = EPERM;
    return -1;
}

int board_system(const char *command)
{
    return board::commands().system(command);
}

FILE *board_popen(const char *command, const char *mode)
{
    // Fetched once, so the object recorded for the stream is the one that opened it, even if
    // setCommands runs in between.
    board::Commands &impl = board::commands();
    FILE *stream = impl.popen(command, mode);
    if (stream) {
        std::lock_guard<std::mutex> lock(board::g_streamsMutex);
        // Assignment also replaces a leftover entry, should the C library reuse the address of a
        // stream that was closed by other means.
        board::g_streams[stream] = &impl;
    }
    return stream;
}

int board_pclose(FILE *stream)
{
    board::Commands *impl = nullptr;
    {
        // The lock ends with this block: pclose may wait for a child, and holding it would stall
        // other threads in board_popen and board_pclose.
        std::lock_guard<std::mutex> lock(board::g_streamsMutex);
        auto it = board::g_streams.find(stream);
        if (it != board::g_streams.end()) {
            impl = it->second;
            // Removed before the stream is closed. Afterwards its address may already belong to a
            // new stream, whose entry would then be erased.
            board::g_streams.erase(it);
        }
    }
    if (!impl) {
        errno = ECHILD; // not a stream of board_popen
        return -1;
    }
    return impl->pclose(stream);
}

pid_t board_spawn(const char *path, char *const argv[], int stdinFd, int stdoutFd, int stderrFd)
{
    return board::commands().spawn(path, argv, stdinFd, stdoutFd, stderrFd);
}

int board_reboot(const char *reason)
{
    return board::power().reboot(reason);
}

int board_setRealtimeClock(const struct timespec *when)
{
    if (!when) {
        errno = EINVAL;
        return -1;
    }
    return board::systemClock().setRealtime(*when);
}

int board_klogSize(void)
{
    return board::kernelLog().size();
}

int board_klogRead(char *buffer, int length)
{
    return board::kernelLog().read(buffer, length);
}

int board_klogClear(void)
{
    return board::kernelLog().clear();
}

int board_klogSizeUnread(void)
{
    return board::kernelLog().sizeUnread();
}

int board_klogReadUnread(char *buffer, int length)
{
    return board::kernelLog().readUnread(buffer, length);
}

void board_clockMonotonic(struct timespec *out)
{
    if (out) {
        *out = board::clock().monotonic();
    }
}

void board_clockRealtime(struct timespec *out)
{
    if (out) {
        *out = board::clock().realtime();
    }
}

uint64_t board_monotonicMs(void)
{
    struct timespec ts = board::clock().monotonic();
    // Both parts come from one reading, and the fraction is cut, not rounded: 12 s and 345678901
    // ns give 12345.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

time_t board_time(void)
{
    return board::clock().realtime().tv_sec;
}

void board_sleepMs(uint32_t ms)
{
    board::clock().sleepMs(ms);
}

} // extern "C"
