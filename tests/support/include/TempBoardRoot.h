/*
 * A board of its own for one test: a fresh temporary board root and a unique
 * prefix for POSIX object names.
 *
 * With setEnvironment (the default) the process uses it at once:
 * PANEL_BOARD_ROOT and PANEL_IPC_PREFIX are set and boardenv_reload() is
 * called; the destructor restores both variables and reloads again. Without
 * it, the board is only prepared (for child processes: environment()).
 *
 * The board's "/var/volatile" is in RAM as on the board: a tmpfs of its
 * own (mode 0755, this process's user's), where the process runs in a
 * mount namespace whose mounts are private (kMountNamespaceVar) and may
 * mount; elsewhere (a test program outside ipcns_run, a bench without the
 * capability) a folder of the root like the others.
 *
 * At the end the folder is removed, and every POSIX message queue and shared
 * memory object whose name starts with the prefix is unlinked (in this
 * process's IPC namespace); also when the process ends by exit() before the
 * destructor runs (a death test's child, see ExitCleanup).
 *
 * One test case, one process: ctest runs every case as a process of its own
 * (gtest_discover_tests), and some cases need that. libstore maps the shared
 * panel-state area once per process and keeps the mapping for the process's
 * life, as a program on the board does; so a case that shares the area with
 * another process (a child probe, a second program) must be the first in its
 * process to map it: a later case of the same process would still read the
 * first case's board while its child maps the new board's. Running a test
 * executable whole (without a filter) is therefore not supported for those
 * cases (in libstore_tests: SharedAreaTest.*, the RefillTest kept-run-time
 * case, IgnoreLists.TheLastStoredListsAreTakenWhenTheyAreStored and
 * DeviceLearning.KillWhileLearningOrRemoving...).
 */
#ifndef PANEL_TEST_TEMP_BOARD_ROOT_H
#define PANEL_TEST_TEMP_BOARD_ROOT_H

#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace paneltest {

/* Names the mount namespace ("mnt:[<inode>]") that ipcns_run or netns_run
 * made for the program they run, with its mounts private: nothing mounted
 * there reaches the machine, and it all goes with the program. */
constexpr const char *kMountNamespaceVar = "PANEL_MOUNT_NAMESPACE";

/* This process's mount namespace as kMountNamespaceVar names one; "" when
 * it cannot be read. */
inline std::string currentMountNamespace()
{
    char link[64];
    const ssize_t n = readlink("/proc/self/ns/mnt", link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

class ExitCleanup;
class ScopedEnv;

class TempBoardRoot {
  public:
    explicit TempBoardRoot(bool setEnvironment = true);
    ~TempBoardRoot();
    TempBoardRoot(const TempBoardRoot &) = delete;
    TempBoardRoot &operator=(const TempBoardRoot &) = delete;

    /* The board root folder (absolute, no trailing slash). */
    const std::string &root() const { return root_; }
    /* The instance prefix of POSIX object names (no slash). */
    const std::string &ipcPrefix() const { return ipcPrefix_; }
    /* A system path under this root, whatever the process's environment:
     * path("/data/vtl/tmp/xel.db") == root() + "/data/vtl/tmp/xel.db". */
    std::string path(const std::string &systemPath) const;
    /* A POSIX object name with this prefix: "/DevMqttQ" -> "/<prefix>DevMqttQ". */
    std::string ipcName(const std::string &name) const;
    /* Creates the parent folders of a system path under this root and writes
     * the file; returns its real path. */
    std::string writeFile(const std::string &systemPath, const std::string &content) const;
    /* Copies a file of this machine (hostPath) to a system path under this
     * root, creating its folders; returns the real path, or "" when the file
     * cannot be read. */
    std::string copyHostFile(const std::string &hostPath, const std::string &systemPath) const;
    /* Puts a program, plug-in or tool of the build at a system path of this
     * board, with the build's libraries it loads, where the board's user
     * (without capabilities) may run it whatever folder holds the checkout:
     * a hard link, or a copy on another file system. */
    bool placeBuildFile(const std::string &buildFile, const std::string &systemPath) const;
    /* The variables that put a child process on this board (and its loader
     * on the board's copies of the build's libraries). */
    std::map<std::string, std::string> environment() const;

    /* The names ("/<prefix>...") of the queues whose names start with
     * prefix, in this process's IPC namespace. */
    static std::vector<std::string> queueNames(const std::string &prefix);
    /* Unlinks the queues and shared memory objects whose names start with
     * prefix; returns how many. Also used by the destructor. */
    static int unlinkIpcObjects(const std::string &prefix);

  private:
    std::string root_;
    std::string ipcPrefix_;
    std::unique_ptr<ScopedEnv> env_; // with setEnvironment
    std::unique_ptr<ExitCleanup> removal_;
};

} // namespace paneltest

#endif
