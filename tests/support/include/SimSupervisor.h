/*
 * The supervisor of a simulated board (sim/, pcd_supervisor) run for one
 * test: it writes the table into the board ("/sim/table.json"), starts the
 * supervisor as a child process on that board and waits until its socket
 * answers. The destructor stops it (SIGTERM: it stops its programs first).
 *
 * The supervisor's programs are system paths of the board: installProgram
 * puts a built program into the board, as it would be installed there
 * (TempBoardRoot::placeBuildFile).
 */
#ifndef PANEL_TEST_SIM_SUPERVISOR_H
#define PANEL_TEST_SIM_SUPERVISOR_H

#include "ChildProcess.h"
#include "TempBoardRoot.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace paneltest {

/* One line of the supervisor's journal. */
struct SupervisorCall {
    std::string caller; // a program's table name, "supervisor", or the command name of an outside caller
    std::string call;   // ready, get_rule_state, start, terminate, kill, power_cycle; exit (supervisor)
    std::string name;   // the process or rule, "-" when none
    std::string result; // "0", "-3", "0 state 3", "exit 0", "signal 9"
    bool operator==(const SupervisorCall &o) const
    {
        return caller == o.caller && call == o.call && name == o.name && result == o.result;
    }
};

class SimSupervisor {
  public:
    /* Throws std::runtime_error when the supervisor does not answer within
     * 10 s. extraEnv goes over the board's variables (the broker's, say). */
    SimSupervisor(const std::string &supervisorPath, const TempBoardRoot &board, const std::string &tableJson,
                  const std::map<std::string, std::string> &extraEnv = {});
    ~SimSupervisor();
    SimSupervisor(const SimSupervisor &) = delete;
    SimSupervisor &operator=(const SimSupervisor &) = delete;

    /* SIGTERM, then waits; true when it ended by itself with exit code 0. */
    bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(15));

    /* The journal so far, and a bounded wait for a condition on it. */
    std::vector<SupervisorCall> journal() const;
    bool waitForJournal(const std::function<bool(const std::vector<SupervisorCall> &)> &condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    /* How many lines equal the given one. */
    size_t count(const SupervisorCall &line) const;

    std::string output() const { return process_->output(); }
    ChildProcess &process() { return *process_; }

    /* Makes systemPath of the board a symbolic link to a program of this
     * machine (a build output). */
    static void installProgram(const TempBoardRoot &board, const std::string &systemPath, const std::string &program);

  private:
    std::string journalPath_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace paneltest

#endif
