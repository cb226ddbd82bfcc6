// What the run command's cases share about board roots: an entry's owner
// and mode as they stand, a board root's mark, and the board root tool
// (sim/panel_board_root) run on its own.
#ifndef PANEL_SYSTEM_BOARD_ROOT_SUPPORT_H
#define PANEL_SYSTEM_BOARD_ROOT_SUPPORT_H

#include "ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace boardroot {

// The owner and mode of a path (not followed when it is a link).
inline std::pair<uid_t, mode_t> ownerAndMode(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return {static_cast<uid_t>(-1), 0};
    }
    return {st.st_uid, st.st_mode};
}

inline uid_t ownerOf(const std::string &path)
{
    return ownerAndMode(path).first;
}

// A board root's mark, as the command writes it, in a folder of root's.
inline void markAsBoardRoot(const std::string &root)
{
    std::filesystem::create_directories(root + "/sim");
    std::ofstream(root + "/sim/made-by-panel-board") << "A board root of scripts/panel-board.sh.\n";
}

// The tool's exit code and its output's fields (each ended by a NUL; what
// it says on standard error is in the last one).
struct ToolAnswer {
    int exitCode = -1;
    std::vector<std::string> fields;
};

// The board root tool with args, run as root; input (a file) on its
// standard input when given; around, a command that runs it (its words
// before the tool's) when given.
inline ToolAnswer boardRootTool(const std::vector<std::string> &args, const std::string &input = "/dev/null",
                                const std::vector<std::string> &around = {})
{
    std::vector<std::string> command(around);
    command.insert(command.end(),
                   {"/bin/sh", "-c", "exec \"$@\" <\"$0\"", input, PANEL_BUILD_DIR "/sim/panel_board_root"});
    command.insert(command.end(), args.begin(), args.end());
    const std::string program = command.front();
    command.erase(command.begin());
    paneltest::ChildProcess run(program, command);
    ToolAnswer answer;
    if (!run.wait()) {
        return answer;
    }
    answer.exitCode = run.exitCode();
    std::istringstream out(run.output());
    for (std::string field; std::getline(out, field, '\0');) {
        answer.fields.push_back(field);
    }
    return answer;
}

// The options of "open" that the run command gives (the boards' users, the
// mark) before the path's own.
inline std::vector<std::string> openArgs(const std::string &root, const std::vector<std::string> &more = {})
{
    std::vector<std::string> args{"open",       root,       "--board-users",          "1600000000",
                                  "1700000000", "--marker", "sim/made-by-panel-board"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

} // namespace boardroot

#endif
