/*
 * Seams between the panel's code and the machine it runs on.
 *
 * Everything that acts on the machine itself goes through here: running
 * commands (system, popen, exec), rebooting, setting the system clock, reading
 * and clearing the kernel log, the clock that logic takes "now" from, and
 * the SPI ports and GPIO lines of the radio chip's SPI link.
 * Each seam has a board implementation (installed by default) and can be
 * replaced in a process (tests, simulators) through the board:: setters.
 *
 * The board implementations refuse every real action on the machine whenever
 * a board root is set (boardenv_isSimulated): a reboot, a clock change or a
 * kernel-log clear is then recorded in the seam journal and answered with
 * success, as the simulated board "did" it. Commands run on a simulated
 * board get their board paths resolved under the root, and the commands that
 * would reboot, set the clock or clear the kernel log are routed to those
 * seams instead of being run.
 */
#ifndef BOARD_SEAMS_H
#define BOARD_SEAMS_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Commands --------------------------------------------------------- */
/* Same results as system(3), popen(3) and pclose(3). */
int board_system(const char *command);
FILE *board_popen(const char *command, const char *mode);
int board_pclose(FILE *stream);
/* Starts the program at path with argv (NULL-terminated, argv[0] included) in
 * a child process whose standard input, output and error are the given
 * descriptors (-1 keeps the parent's). Returns the child's pid, or -1. The
 * caller reaps the child. */
pid_t board_spawn(const char *path, char *const argv[], int stdinFd, int stdoutFd, int stderrFd);

/* ---- Power ------------------------------------------------------------ */
/* Reboots the board (sync first). Returns only when refused or failed: 0 when
 * the request was taken (a simulated board records it, and its supervisor,
 * when one runs the board, power-cycles it: board_supervisor.h), -1 on
 * failure. */
int board_reboot(const char *reason);

/* ---- System clock ------------------------------------------------------ */
/* Sets the real-time clock. 0 on success, -1 on failure. */
int board_setRealtimeClock(const struct timespec *when);

/* ---- Kernel log ------------------------------------------------------- */
/* As klogctl: the size of the log buffer, a read of the whole buffer (returns
 * the bytes read) and a clear. -1 on failure. */
int board_klogSize(void);
int board_klogRead(char *buffer, int length);
int board_klogClear(void);
/* As klogctl's "size unread" and "read" (which consumes what it returns, and
 * is asked only when something is unread): the bytes not read yet, and a
 * read of at most length of them. -1 on failure. */
int board_klogSizeUnread(void);
int board_klogReadUnread(char *buffer, int length);

/* ---- Test processes ------------------------------------------------------ */
/* 1 in a test process: one that links the board's testing library
 * (board_testing.h). Such a process never acts on the machine it runs on:
 * without a board root, a reboot, the clock, the kernel log, commands and
 * routes are refused there (see board::refusedMachineCalls). */
int board_isTestProcess(void);
/* For code about to act on the machine itself (no board root): 0 when it
 * may; in a test process -1 with errno EPERM, after the call was recorded
 * and reported (seam as in the journal: "reboot", "set-clock", "klog",
 * "command", "route"; detail: what was asked). */
int board_machineCallAllowed(const char *seam, const char *detail);

/* ---- Clock for logic ----------------------------------------------------- */
/* "Now" for every decision by elapsed time. A test installs a driven clock. */
void board_clockMonotonic(struct timespec *out);
void board_clockRealtime(struct timespec *out);
uint64_t board_monotonicMs(void);
time_t board_time(void);
/* A pause; a driven clock advances instead of waiting. */
void board_sleepMs(uint32_t ms);

#ifdef __cplusplus
}

#include <string>
#include <vector>

/*
 * C++ side: one small interface per seam. A setter installs a replacement for
 * the whole process and returns the one it replaces; nullptr stands for the
 * board implementation both ways (passing it restores the board
 * implementation, getting it back means the board implementation was
 * installed). The caller keeps a replacement alive while it is installed and
 * stops the threads that use it before taking it out. Tests use the Scoped*
 * installers, and the replacements of board_testing.h (ManualClock,
 * RecordingCommands).
 */
namespace board {

class Commands {
  public:
    virtual ~Commands() = default;
    virtual int system(const char *command) = 0;
    virtual FILE *popen(const char *command, const char *mode) = 0;
    virtual int pclose(FILE *stream) = 0;
    virtual pid_t spawn(const char *path, char *const argv[], int stdinFd, int stdoutFd, int stderrFd) = 0;
};

class Power {
  public:
    virtual ~Power() = default;
    virtual int reboot(const char *reason) = 0;
};

class SystemClock {
  public:
    virtual ~SystemClock() = default;
    virtual int setRealtime(const struct timespec &when) = 0;
};

class KernelLog {
  public:
    virtual ~KernelLog() = default;
    virtual int size() = 0;
    virtual int read(char *buffer, int length) = 0;
    virtual int clear() = 0;
    /* The unread part; a replacement without one has nothing unread. */
    virtual int sizeUnread() { return 0; }
    virtual int readUnread(char *, int) { return 0; }
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual struct timespec monotonic() = 0;
    virtual struct timespec realtime() = 0;
    virtual void sleepMs(uint32_t ms) = 0;
};

/*
 * The board's SPI ports (spidev devices), as the SPI driver reaches them.
 * The board's port table is empty (no port has a device): a simulated slave
 * installs a replacement that gives its port a device.
 */
class SpiPorts {
  public:
    virtual ~SpiPorts() = default;
    /* The device of a port (a system path, "/dev/spidev1.0"); "" for a port
     * without one. */
    virtual std::string devicePath(uint32_t port) = 0;
    /* As open(2) for reading and writing (the path resolved under the board
     * root), ioctl(2) with the spidev requests and close(2). */
    virtual int open(const std::string &path) = 0;
    virtual int ioctl(int fd, unsigned long request, void *argument) = 0;
    virtual int close(int fd) = 0;
};

/*
 * The board's GPIO lines, as the GPIO driver reaches them. The board's pin
 * list is empty, so its lines do nothing: a set is dropped, every line reads
 * 0 and no interrupt comes. A simulated slave installs lines of its own.
 */
class GpioLines {
  public:
    virtual ~GpioLines() = default;
    virtual void set(uint32_t line, int level) = 0;
    virtual int get(uint32_t line) = 0;
    /* handler runs, on a thread of the lines, at each edge of the line while
     * its interrupt is enabled (registering enables it). 0 on success. */
    virtual int registerInterrupt(uint32_t line, void (*handler)(void)) = 0;
    virtual void enableInterrupt(uint32_t line, bool enabled) = 0;
};

/* The radio chip's SPI link where a board wires it (this one does not): its
 * port and its lines. Chip select and reset are outputs (reset active high,
 * chip select active low); the slave drives slave-ready (0 = ready for a
 * transfer, an interrupt when it has taken one) and slave-request (an
 * interrupt when it has a frame to send). */
constexpr uint32_t kRadioSpiPort = 0;
constexpr uint32_t kRadioSpiChipSelectLine = 60;
constexpr uint32_t kRadioSpiResetLine = 61;
constexpr uint32_t kRadioSpiSlaveReadyLine = 62;
constexpr uint32_t kRadioSpiSlaveRequestLine = 63;

Commands *setCommands(Commands *replacement);
Power *setPower(Power *replacement);
SystemClock *setSystemClock(SystemClock *replacement);
KernelLog *setKernelLog(KernelLog *replacement);
Clock *setClock(Clock *replacement);
SpiPorts *setSpiPorts(SpiPorts *replacement);
GpioLines *setGpioLines(GpioLines *replacement);
/* The implementations in use. */
SpiPorts &spiPorts();
GpioLines &gpioLines();

/* The board implementations, for replacements that pass some calls on. */
Commands &boardCommands();
Power &boardPower();
SystemClock &boardSystemClock();
KernelLog &boardKernelLog();
Clock &boardClock();
SpiPorts &boardSpiPorts();
GpioLines &boardGpioLines();

/* Installs a replacement for the life of the object, then puts back the one
 * it replaced. */
template <class Seam, Seam *(*Install)(Seam *)> class ScopedSeam {
  public:
    explicit ScopedSeam(Seam &replacement) : previous_(Install(&replacement)) {}
    ~ScopedSeam() { Install(previous_); }
    ScopedSeam(const ScopedSeam &) = delete;
    ScopedSeam &operator=(const ScopedSeam &) = delete;

  private:
    Seam *previous_;
};

using ScopedCommands = ScopedSeam<Commands, setCommands>;
using ScopedPower = ScopedSeam<Power, setPower>;
using ScopedSystemClock = ScopedSeam<SystemClock, setSystemClock>;
using ScopedKernelLog = ScopedSeam<KernelLog, setKernelLog>;
using ScopedClock = ScopedSeam<Clock, setClock>;
using ScopedSpiPorts = ScopedSeam<SpiPorts, setSpiPorts>;
using ScopedGpioLines = ScopedSeam<GpioLines, setGpioLines>;

/*
 * Seam journal: what a simulated board was asked to do on the machine and
 * refused. Each entry is kept in this process and appended, as the line
 * "<seam>\t<detail>\n", to the board file kJournalPath (resolved under the
 * board root), so that a test sees what another process asked.
 *   "reboot"      detail: the reason text, or the command that asked
 *                 ("sync; reboot", "reboot -idf", poweroff, halt, shutdown)
 *   "set-clock"   detail: "<seconds>.<nanoseconds, 9 digits>" since the epoch,
 *                 or the command that asked ("date -s ...", "hwclock -s")
 *   "klog-clear"  detail: "" (also when "dmesg -c" asked)
 *   "module"      detail: the command that asked (insmod, rmmod, modprobe)
 *
 * Commands on a simulated board (board_system, board_popen, board_spawn):
 *   - absolute paths whose first folder is a board folder (cache, customapps,
 *     data, etc, run, sys, tmp, var) get the board root in front, in the
 *     command text and in spawned arguments, so that the board's scripts and
 *     tools are small scripts under the root; system tools ("/bin", "/sbin",
 *     "/usr", "/dev", "/proc") are used as they are. A path already under the
 *     root is left alone.
 *   - a command that would reboot, set the clock, clear the kernel log or load
 *     or remove a kernel module (anywhere in a list, pipeline or "sh -c" text)
 *     is not run at all: its requests go to the seams (Power, the journal,
 *     KernelLog) and it answers as a command that succeeded (exit code 0).
 */
constexpr const char *kJournalPath = "/sim/seams.journal";
/* The kernel log of a simulated board: this board file stands for the
 * kernel's buffer (missing means empty); the buffer size is kSimKlogSize. */
constexpr const char *kSimKernelLogPath = "/sim/kernel.log";
constexpr int kSimKlogSize = 128 * 1024;
/* How much of the simulated log was consumed by reads of the unread part. */
constexpr const char *kSimKernelLogReadPath = "/sim/kernel.log.read";

struct JournalEntry {
    std::string seam;
    std::string detail;
    bool operator==(const JournalEntry &o) const { return seam == o.seam && detail == o.detail; }
};

std::vector<JournalEntry> journal();
void clearJournal();
/* Records one entry (used by the board implementations and simulators). */
void recordInJournal(const std::string &seam, const std::string &detail);

/*
 * What a test process without a board root asked of the machine and was
 * refused (board_machineCallAllowed), in order. Each refusal is also written
 * to standard error and handed to the reporter, which the testing library
 * sets so that the running test fails.
 */
std::vector<JournalEntry> refusedMachineCalls();
void clearRefusedMachineCalls();
using MachineCallReporter = void (*)(const JournalEntry &refused);
MachineCallReporter setMachineCallReporter(MachineCallReporter reporter);
namespace detail {
/* Makes this process a test process, for good (the testing library does it
 * as the process starts). */
void markTestProcess();
} // namespace detail

} // namespace board

#endif /* __cplusplus */

#endif /* BOARD_SEAMS_H */
