// What the run command's cases share: the command started as in a terminal
// of its own, the fields of its header, what of a board is left, and a file
// system of a case's own (the owners and modes of what it left, and a board
// root's mark, are board_root_support.h's).
#ifndef PANEL_TEST_RUN_COMMAND_SUPPORT_H
#define PANEL_TEST_RUN_COMMAND_SUPPORT_H

#include "ChildProcess.h"
#include "TestUtil.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <vector>

namespace runcommand {

namespace fs = std::filesystem;

// How long a run command may take to set a board up and boot it: on a
// loaded machine (the sanitizer build's tools and programs beside other
// tests and builds) its first lines can take minutes. A hang still ends at
// the case's own bound.
constexpr std::chrono::seconds kBoardStart{180};

// The board's user of a run command of that pid.
inline uid_t boardUserOf(pid_t command)
{
    return 1600000000u + static_cast<uid_t>(command);
}

inline std::string field(const std::string &output, const std::string &label)
{
    std::smatch match;
    const std::regex line(label + R"(:\s+(\S+))");
    return std::regex_search(output, match, line) ? match[1].str() : std::string();
}

inline bool anyShmWithPrefix(const std::string &prefix)
{
    for (const auto &entry : fs::directory_iterator("/dev/shm")) {
        const std::string name = entry.path().filename();
        if (name.rfind(prefix, 0) == 0 || name.rfind("sem." + prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// The prefix of the run command of that pid that a name of /dev/shm with
// that ending shows, as anyone who lists the folder reads it; "" when none.
inline std::string prefixShown(pid_t command, const std::string &ending)
{
    const std::regex shown("pb" + std::to_string(command) + "x[0-9]+_" + ending);
    for (const auto &entry : fs::directory_iterator("/dev/shm")) {
        const std::string name = entry.path().filename();
        if (std::regex_match(name, shown)) {
            return name.substr(0, name.size() - ending.size());
        }
    }
    return "";
}

// A scratch folder of the test (root's, 0700 as mkdtemp makes it), removed
// at the end; it holds only what the test puts there.
struct Scratch : paneltest::ScratchFolder {
    Scratch() : ScratchFolder("panel-run") {}
};

// The run command started as in a terminal of its own (setsid: a process
// group of its own). Should a check fail while it runs, the end of the test
// stops the whole board as Ctrl-C does, so that no board outlives the test.
class CommandRun : public paneltest::ChildProcess {
  public:
    explicit CommandRun(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {})
        : ChildProcess("/usr/bin/setsid", args, env)
    {
    }
    ~CommandRun()
    {
        if (running()) {
            ::kill(-pid(), SIGINT);
            wait(std::chrono::seconds(40));
        }
    }
};

// A file system of its own (a tmpfs) at a folder, for this test's process
// and what it starts: the build's files cannot be linked there; or a
// /dev/shm that no other case's run command sees.
struct OtherFileSystem {
    explicit OtherFileSystem(const std::string &folder, const char *options = "mode=0755,size=1g") : folder(folder)
    {
        fs::create_directory(folder);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, options) != 0) {
            throw std::runtime_error("no tmpfs at " + folder + ": " + std::strerror(errno));
        }
    }
    ~OtherFileSystem() { umount2(folder.c_str(), MNT_DETACH); }
    std::string folder;
};

// Whether a process of that user runs (zombies aside).
inline bool userRunsProcesses(uid_t uid)
{
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string status = paneltest::readFile(entry.path().string() + "/status");
        if (status.find("\nUid:\t" + std::to_string(uid) + "\t") != std::string::npos &&
            status.find("\nState:\tZ") == std::string::npos) {
            return true;
        }
    }
    return false;
}

// A shared folder as "/tmp" is (1777, root's) in the case's scratch folder,
// which the other user may enter.
inline std::string sharedFolder(const Scratch &scratch)
{
    fs::permissions(scratch.path, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    const std::string shared = scratch.path + "/shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    return shared;
}

} // namespace runcommand

#endif
