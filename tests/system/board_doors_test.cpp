// The whole board holds its doors whatever the umask it starts under: no
// other user of the machine opens any queue its programs made, and every
// program runs as the board's user without a capability or root's group.
#include "alarm_road.h"
#include "filexferd_vtl.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using namespace alarmroad;

namespace {

const char *const kPrograms[] = {"upkeepd",  "filexferd", "seriald", "supplyd",    "radiod",   "periphd",
                                 "security", "messenger", "frontd",  "cloudlinkd", "cellnetd", "filestored"};

// The value of a "Name:" line of a /proc status text ("" when absent).
std::string statusLine(const std::string &status, const std::string &name)
{
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            const size_t value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return "";
}

class BoardDoors : public ::testing::TestWithParam<mode_t> {};

TEST_P(BoardDoors, NoOtherUserOpensAQueueAndNoProgramHoldsAPrivilege)
{
    const mode_t previous = umask(GetParam()); // the supervisor and its programs inherit it
    Road road;
    const bool started = road.start();
    umask(previous);
    ASSERT_TRUE(started) << road.diagnostics();

    const paneltest::TempBoardRoot &root = road.board.board();
    const std::vector<std::string> queues = paneltest::TempBoardRoot::queueNames(root.ipcPrefix());
    for (const char *expected : {"/DeviceLearnMq", "/DevMqttQ", FILEXFERD_QUEUE_NAME}) {
        EXPECT_NE(std::find(queues.begin(), queues.end(), root.ipcName(expected)), queues.end()) << expected;
    }
    for (const std::string &queue : queues) {
        EXPECT_EQ(paneltest::otherUserQueueAccess(queue), "") << queue;
    }

    size_t programs = 0;
    for (const pid_t pid : paneltest::boardProcesses(root.root())) {
        const std::string exe =
            std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe").filename().string();
        if (std::find(std::begin(kPrograms), std::end(kPrograms), exe) == std::end(kPrograms)) {
            continue; // the board's tools and simulators
        }
        ++programs;
        const std::string status = paneltest::readFile("/proc/" + std::to_string(pid) + "/status");
        for (const char *set : {"CapEff", "CapPrm", "CapAmb", "CapInh"}) {
            EXPECT_EQ(statusLine(status, set), "0000000000000000") << exe << " " << set;
        }
        std::istringstream groups(statusLine(status, "Groups") + " " + statusLine(status, "Gid"));
        for (std::string id; groups >> id;) {
            EXPECT_NE(id, "0") << exe << ": root's group";
        }
        EXPECT_EQ(statusLine(status, "NoNewPrivs"), "1") << exe;
    }
    EXPECT_EQ(programs, std::size(kPrograms));
}

INSTANTIATE_TEST_SUITE_P(Umask, BoardDoors, ::testing::Values(mode_t{000}, mode_t{022}),
                         [](const ::testing::TestParamInfo<mode_t> &info) {
                             return info.param == 0 ? std::string("Umask000") : std::string("Umask022");
                         });

} // namespace
