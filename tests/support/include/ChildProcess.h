/*
 * A program run as a child process of a test, with extra environment
 * variables and its standard output and error captured in a file.
 */
#ifndef PANEL_TEST_CHILD_PROCESS_H
#define PANEL_TEST_CHILD_PROCESS_H

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace paneltest {

/* What a child keeps of the test program's capabilities. */
enum class ChildPowers {
    Inherited, // the test program's (a runner or the run command under test)
    None,      // none, with no new privileges (Unprivileged.h): what runs beside
               // a board, the supervisor, a simulator, a server
};

class ChildProcess {
  public:
    /* Starts path with args (argv[0] is path). env entries are set in the
     * child's environment over the parent's; an empty value removes the
     * variable. With user, the child becomes that user without capabilities
     * before the program starts (as a simulated board's programs run; exit
     * 126 when it cannot). With ChildPowers::None the program holds no
     * capability whatever the test program holds (exit 126 when they cannot
     * be dropped). passed: descriptors of this process the program gets at
     * the same numbers (every other one is close-on-exec here). Throws
     * std::runtime_error when it cannot start. */
    ChildProcess(const std::string &path, const std::vector<std::string> &args,
                 const std::map<std::string, std::string> &env = {}, std::optional<uid_t> user = std::nullopt,
                 ChildPowers powers = ChildPowers::Inherited, const std::vector<int> &passed = {});
    /* Kills a child still running (SIGKILL) and reaps it. */
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }
    /* Waits for the end; true when it ended within the limit. */
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool running();
    /* Waits until the output holds text; false when the program ended
     * without it or the limit passed. */
    bool waitForOutput(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    /* Exit code (0-255), or -1 when it was killed by a signal or is running. */
    int exitCode() const { return exitCode_; }
    /* Standard output and error so far. */
    std::string output() const;
    void kill(int signal);

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    int exitCode_ = -1;
    bool ended_ = false;
    std::string outputPath_;
};

} // namespace paneltest

#endif
