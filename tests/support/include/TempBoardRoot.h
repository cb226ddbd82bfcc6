/*
 * A board of its own for one test: a fresh temporary board root and a unique
 * prefix for POSIX object names.
 *
 * With setEnvironment (the default) the process uses it at once:
 * PANEL_BOARD_ROOT and PANEL_IPC_PREFIX are set and boardenv_reload() is
 * called; the destructor restores both variables and reloads again. Without
 * it, the board is only prepared (for child processes: environment()).
 *
 * At the end the folder is removed, and every POSIX message queue and shared
 * memory object whose name starts with the prefix is unlinked (in this
 * process's IPC namespace).
 */
#ifndef PANEL_TEST_TEMP_BOARD_ROOT_H
#define PANEL_TEST_TEMP_BOARD_ROOT_H

#include <map>
#include <memory>
#include <string>

namespace paneltest {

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
    /* The variables that put a child process on this board. */
    std::map<std::string, std::string> environment() const;

    /* Unlinks the queues and shared memory objects whose names start with
     * prefix; returns how many. Also used by the destructor. */
    static int unlinkIpcObjects(const std::string &prefix);

  private:
    std::string root_;
    std::string ipcPrefix_;
    std::unique_ptr<ScopedEnv> env_; // with setEnvironment
};

} // namespace paneltest

#endif
