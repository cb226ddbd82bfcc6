// The children of a process that run a program of a given name: for the
// road bench (its supervisor at a stop) and its test (the bench's
// unmounter). The name is the child's comm, which needs no right to the
// child's memory to read (a child that holds capabilities its reader has
// not shows its comm all the same).
#ifndef PANEL_SYSTEM_ALARM_ROAD_BENCH_CHILDREN_H
#define PANEL_SYSTEM_ALARM_ROAD_BENCH_CHILDREN_H

#include "TestUtil.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace alarmroadbench {

/* The children of any thread of parent whose comm is name. */
inline std::vector<pid_t> childrenNamed(pid_t parent, const std::string &name)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task", error)) {
        std::istringstream children(paneltest::readFile((task.path() / "children").string()));
        for (pid_t child; children >> child;) {
            std::string comm = paneltest::readFile("/proc/" + std::to_string(child) + "/comm");
            while (!comm.empty() && comm.back() == '\n') {
                comm.pop_back();
            }
            if (comm == name) {
                found.push_back(child);
            }
        }
    }
    return found;
}

} // namespace alarmroadbench

#endif
