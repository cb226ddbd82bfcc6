/*
 * The supervisor of a simulated board: it stands in for the board's
 * process-control daemon. It starts the programs of its table, hears their
 * ready reports, answers rule and process states, starts, terminates and
 * kills programs on request, starts again a program that ended without being
 * asked (within the table's respawn policy), and power-cycles the board.
 * Every call is written to its journal.
 *
 * One thread, one poll loop: requests that have to wait for a program to end
 * (terminate, kill) are answered when it has ended or its bound has passed,
 * while other callers are served meanwhile.
 *
 * It only ever signals processes it started and has not yet reaped (a reaped
 * pid may belong to anyone), and checks that the process is still its child.
 */
#ifndef SIM_SUPERVISOR_H
#define SIM_SUPERVISOR_H

#include "SupervisorTable.h"
#include "board_supervisor.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sim {

struct SupervisorOptions {
    std::string socketPath;  // where it listens (a real path)
    std::string journalPath; // its journal (a real path)
    std::string boardRoot;   // the programs' working folder
    std::string ipcPrefix;   // the board's POSIX objects, cleared by a power cycle
    /* What the programs get besides the supervisor's own environment:
     * "NAME=value" (the board-environment variables). */
    std::vector<std::string> environment;
    /* How long a SIGKILLed program may take to be reaped. */
    int killBoundMs = 5000;
    /* The board's queue file system, through which a power cycle lists the
     * board's queues (clearBoardIpcObjects); -1: it mounts one itself. */
    int queueFolder = -1;
};

class Supervisor {
  public:
    Supervisor(SupervisorTable table, SupervisorOptions options);
    ~Supervisor();
    Supervisor(const Supervisor &) = delete;
    Supervisor &operator=(const Supervisor &) = delete;

    /* Blocks the signals it serves, opens the journal and the socket. false
     * with the reason when it cannot (another supervisor on this board, a
     * socket name too long for a socket address). */
    bool open(std::string &error);
    /* Starts the table and serves until SIGTERM, SIGINT or SIGHUP; then stops
     * every program and removes the socket. Returns the exit code. */
    int run();

  private:
    enum class Phase { Stopped, Running, Terminating, Killing };

    struct Waiter {
        int fd;
        uint16_t call;
        std::string caller;
    };

    struct Program {
        const TableEntry *entry = nullptr;
        pid_t pid = -1;
        bool ready = false;
        Phase phase = Phase::Stopped;
        int64_t deadline = 0; // Terminating, Killing: when the next step is due (0: none)
        std::vector<Waiter> waiters;
        std::deque<uint64_t> respawns; // board time (ms) of its restarts within the policy's window
        bool startAfterKill = false;   // it asked for its own kill: started again once reaped
    };

    struct Connection {
        pid_t pid = -1;
        uid_t uid = 0;
        bool busy = false; // its request is being served
    };

    // Starts the programs in start order, one order value at a time: the
    // programs of an order that report ready hold the later orders until
    // their reports come (or they end), as the board's daemon does.
    void startAll(const char *why);
    void startPending();
    bool spawn(Program &p);
    void stopAll();
    bool signalChild(Program &p, int signal);
    void reapChildren();
    // requested: the end follows a stop the supervisor made (a request, a
    // power cycle, the board's stop); any other end of a running program is
    // a crash or an exit of its own, and the respawn policy answers it.
    void ended(Program &p, int status, bool requested);
    void respawn(Program &p);
    void checkDeadlines();
    void acceptClients();
    void readRequest(int fd);
    void serve(int fd, const board_supervisorRequest_s &request);
    void serveStop(int fd, uint16_t call, const std::string &caller, Program &p);
    void finishPowerCycle();
    // Children of the supervisor that are none of its programs: descendants
    // of programs, handed over as their subreaper. endStrays kills them.
    // whole: false when the process list could not be read through.
    std::vector<pid_t> strayChildren(bool &whole) const;
    void endStrays();

    void answer(int fd, uint16_t call, int32_t result, int32_t state, const std::string &caller,
                const std::string &name);
    void drop(int fd);
    void journal(const std::string &caller, const std::string &call, const std::string &name,
                 const std::string &result);

    Program *programNamed(const std::string &name);
    Program *programOf(pid_t peer);
    std::string callerName(pid_t peer);
    int32_t processState(const Program &p) const;
    int32_t ruleState(const std::string &rule) const;
    bool anyAlive() const;
    int pollTimeoutMs() const;

    std::vector<const TableEntry *> pendingStart_; // this boot's programs not started yet
    std::vector<const TableEntry *> startedNow_;   // started in this boot
    std::string startReason_;

    SupervisorTable table_;
    SupervisorOptions options_;
    std::vector<Program> programs_;
    std::map<int, Connection> connections_;
    std::vector<std::string> environment_; // whole environment of the programs
    int listenFd_ = -1;
    int signalFd_ = -1;
    int journalFd_ = -1;
    bool cycling_ = false; // a power cycle is under way: programs are stopping
    bool shuttingDown_ = false;
};

} // namespace sim

#endif
