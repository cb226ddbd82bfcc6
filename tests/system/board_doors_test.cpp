// The whole board holds its doors whatever the umask it starts under: no
// other user of the machine opens any queue its programs made, every
// program runs as the board's user without a capability or root's group,
// and what the test program starts beside them (the broker, the
// supervisor) holds none of the test program's capabilities.
#include "alarm_road.h"
#include "filexferd_vtl.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/vfs.h>

using namespace alarmroad;

namespace {

const char *const kPrograms[] = {"upkeepd",  "filexferd", "seriald", "supplyd",    "radiod",   "periphd",
                                 "security", "messenger", "frontd",  "cloudlinkd", "cellnetd", "filestored"};

// Whether the process holds a descriptor of a queue file system's root (the
// one its supervisor lists the board's queues through); a queue of its own is
// no such folder.
bool holdsQueueFolder(pid_t pid)
{
    constexpr unsigned long kQueueFileSystem = 0x19800202; // the kernel's mqueue magic
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code failed;
    for (const auto &fd : std::filesystem::directory_iterator(fds, failed)) {
        struct stat st {};
        struct statfs fs {};
        if (stat(fd.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && statfs(fd.path().c_str(), &fs) == 0 &&
            static_cast<unsigned long>(fs.f_type) == kQueueFileSystem) {
            return true;
        }
    }
    return false;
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
        EXPECT_EQ(paneltest::privilegesHeld(pid), "") << exe;
        EXPECT_FALSE(holdsQueueFolder(pid)) << exe << " holds the supervisor's view of the board's queues";
        const std::string status = "/proc/" + std::to_string(pid) + "/status";
        std::istringstream groups(paneltest::statusText(status, "Groups:") + " " +
                                  paneltest::statusText(status, "Gid:"));
        for (std::string id; groups >> id;) {
            EXPECT_NE(id, "0") << exe << ": root's group";
        }
    }
    EXPECT_EQ(programs, std::size(kPrograms));
    // The broker every local user reaches on the loopback, and the
    // supervisor, which starts the programs as they are.
    EXPECT_EQ(paneltest::privilegesHeld(road.board.broker().pid()), "") << "the broker";
    EXPECT_EQ(paneltest::privilegesHeld(road.board.supervisor().process().pid()), "") << "the supervisor";
    EXPECT_TRUE(holdsQueueFolder(road.board.supervisor().process().pid())); // what it lists at a power cycle
}

INSTANTIATE_TEST_SUITE_P(Umask, BoardDoors, ::testing::Values(mode_t{000}, mode_t{022}),
                         [](const ::testing::TestParamInfo<mode_t> &info) {
                             return info.param == 0 ? std::string("Umask000") : std::string("Umask022");
                         });

} // namespace
