// The board root tool (sim/panel_board_root) against what an earlier board's
// user or another local user (65534) leaves in or around a board root: a
// process whose main thread has ended, a /proc that is no list of the
// machine's processes, files that others could write, access lists (a
// default one on the way, which the mode does not show), and an empty
// folder of root's, which is taken as one the command made.
#include "ChildProcess.h"
#include "OtherUser.h"
#include "TestUtil.h"
#include "board_root_support.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace boardroottool {

namespace fs = std::filesystem;
using boardroot::boardRootTool;
using boardroot::markAsBoardRoot;
using boardroot::openArgs;
using boardroot::ownerAndMode;
using boardroot::ownerOf;

// A uid of the boards' range that no run takes (above every process id).
constexpr uid_t kEarlier = 1600000000u + 4194403u;
constexpr uid_t kNext = 1600000000u + 4194404u;

const std::string kAccessList = "system.posix_acl_access";
const std::string kDefaultList = "system.posix_acl_default";

// An access list entry as the kernel keeps it (what setfacl writes).
struct ListEntry {
    uint16_t tag;
    uint16_t permissions;
    uint32_t id;
};
constexpr uint16_t kOwnerEntry = 0x01, kUserEntry = 0x02, kGroupOwnerEntry = 0x04, kMaskEntry = 0x10,
                   kOthersEntry = 0x20;
constexpr uint32_t kNoId = 0xffffffffu;

// The list "u::rwx,u:<uid>:<permissions>,g::r-x,m::<mask>,o::r-x".
std::vector<ListEntry> listFor(uid_t uid, uint16_t permissions, uint16_t mask = 7)
{
    return {{kOwnerEntry, 7, kNoId},
            {kUserEntry, permissions, uid},
            {kGroupOwnerEntry, 5, kNoId},
            {kMaskEntry, mask, kNoId},
            {kOthersEntry, 5, kNoId}};
}

// Sets an access list of path (its access or its default one): 0, or the
// error (EOPNOTSUPP where the file system keeps none).
int setList(const std::string &path, const std::string &list, const std::vector<ListEntry> &entries)
{
    std::string value;
    const auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            value += static_cast<char>(v >> (8 * i) & 0xff);
        }
    };
    put(2, 4);
    for (const ListEntry &e : entries) {
        put(e.tag, 2);
        put(e.permissions, 2);
        put(e.id, 4);
    }
    return setxattr(path.c_str(), list.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
}

bool hasList(const std::string &path, const std::string &list)
{
    return lgetxattr(path.c_str(), list.c_str(), nullptr, 0) >= 0;
}

#define ASSERT_LIST_SET(path, list, entries)                                                                           \
    do {                                                                                                               \
        const int error = setList(path, list, entries);                                                                \
        if (error == EOPNOTSUPP) {                                                                                     \
            GTEST_SKIP() << "the file system of " << (path) << " keeps no access lists";                               \
        }                                                                                                              \
        ASSERT_EQ(error, 0) << (path);                                                                                 \
    } while (0)

// A board root of root's used before, whose "proc" folder an earlier board's
// user owns.
std::string reusedRoot(const std::string &folder)
{
    const std::string root = folder + "/board";
    markAsBoardRoot(root);
    fs::create_directory(root + "/proc");
    if (chown((root + "/proc").c_str(), kEarlier, kEarlier) != 0) {
        return "";
    }
    return root;
}

std::string refusedFor(uid_t uid)
{
    const std::string id = std::to_string(uid);
    return "processes of uid " + id + ", a board's user that owns part of it, still run: end them (pkill -U " + id +
           "), then start again";
}

// A process of the earlier board's user whose main thread has ended while
// another thread runs (its leader a zombie in /proc) still runs: "runs"
// names the user, and the root that user owns part of is refused, taken
// only once the process has ended.
TEST(RunCommand, ItsBoardRootToolCountsAProcessWhoseMainThreadEndedAsRunning)
{
    paneltest::ScratchFolder scratch("panel-board-root");
    const std::string root = reusedRoot(scratch.path);
    ASSERT_FALSE(root.empty());
    // That user may not reach the build (a checkout in a closed folder, as
    // "/root"): it runs a copy beside the root.
    const std::string probe = scratch.path + "/hidden_process_probe";
    ASSERT_EQ(chmod(scratch.path.c_str(), 0755), 0);
    fs::copy_file(HIDDEN_PROCESS_PROBE, probe);
    fs::permissions(probe, fs::perms(0755));
    paneltest::ChildProcess hidden(probe, {}, {}, kEarlier);
    ASSERT_TRUE(hidden.waitForOutput("the main thread ends")) << hidden.output();
    const std::string leader = "/proc/" + std::to_string(hidden.pid()) + "/status";
    ASSERT_TRUE(paneltest::waitUntil([&] { return paneltest::statusText(leader, "State:").rfind('Z', 0) == 0; },
                                     std::chrono::seconds(30), std::chrono::milliseconds(5)))
        << paneltest::statusText(leader, "State:");

    const auto runs = boardRootTool({"runs", std::to_string(kEarlier)});
    EXPECT_EQ(runs.exitCode, 0);
    EXPECT_EQ(runs.fields, std::vector<std::string>{std::to_string(kEarlier) + "\n"});
    const auto refused = boardRootTool(openArgs(root));
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_EQ(refused.fields, (std::vector<std::string>{"refused", refusedFor(kEarlier)}));
    EXPECT_EQ(ownerOf(root + "/proc"), kEarlier);

    hidden.kill(SIGKILL);
    ASSERT_TRUE(hidden.wait());
    EXPECT_EQ(boardRootTool({"runs", std::to_string(kEarlier)}).exitCode, 1);
    const auto taken = boardRootTool(openArgs(root));
    EXPECT_EQ(taken.exitCode, 0) << ::testing::PrintToString(taken.fields);
    EXPECT_EQ(ownerOf(root + "/proc"), 0u);
}

// In a mount namespace of its own whose /proc is a tmpfs (with the tool's own
// folder of the kernel's bound into it, which the sanitizers read): no list
// of the machine's processes. Whether a board's user runs cannot be told:
// "runs" says so (exit 3), and a root a board's user owns part of is
// refused, never taken as if none ran.
TEST(RunCommand, ItsBoardRootToolTellsNoOneRunsOnlyFromTheKernelsProcessList)
{
    paneltest::ScratchFolder scratch("panel-board-root");
    const std::string root = reusedRoot(scratch.path);
    ASSERT_FALSE(root.empty());
    const std::string real = scratch.path + "/real-proc";
    fs::create_directory(real);
    const std::string mounts =
        "real=\"$1\"; shift; mount --bind /proc \"$real\" && mount -t tmpfs none /proc && "
        "mkdir /proc/self /proc/$$ && mount --bind \"$real/$$\" /proc/self && mount --bind \"$real/$$\" /proc/$$ && "
        "exec \"$@\"";
    const std::vector<std::string> withoutList{
        "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", mounts, "sh", real};
    const std::string why = "/proc is not the kernel's list of processes (no proc file system is mounted there): "
                            "whether a board's user runs cannot be told";

    const auto runs = boardRootTool({"runs", std::to_string(kEarlier)}, "/dev/null", withoutList);
    EXPECT_EQ(runs.exitCode, 3) << ::testing::PrintToString(runs.fields);
    ASSERT_FALSE(runs.fields.empty());
    EXPECT_NE(runs.fields.back().find("panel_board_root: " + why), std::string::npos) << runs.fields.back();
    const auto refused = boardRootTool(openArgs(root), "/dev/null", withoutList);
    EXPECT_EQ(refused.exitCode, 4) << ::testing::PrintToString(refused.fields);
    EXPECT_EQ(refused.fields, (std::vector<std::string>{"refused", why}));
    EXPECT_EQ(ownerOf(root + "/proc"), kEarlier);
}

// The earlier board's user's files in a root used again (no process of that
// user left): one that its group or others could write (0666, or through
// an access list) goes, as another user may have opened it then and still
// hold it; one that none could write keeps its content without its access
// list. The hand-over then gives what the command made (here under umask
// 000) without write for the group or others, nor a set-user-id bit; a kept
// path keeps its mode.
TEST(RunCommand, ItsBoardRootToolLeavesNoFileWritableByOthersToTheNextBoard)
{
    paneltest::ScratchFolder scratch("panel-board-root");
    const std::string root = scratch.path + "/board";
    markAsBoardRoot(root);
    const std::string sim = root + "/sim";
    struct Left {
        const char *name;
        mode_t mode;
        std::vector<ListEntry> list; // its access list, when any
        bool stays;
    } left[] = {
        {"mosquitto.conf", 0666, {}, false},
        {"table.json", 0644, listFor(paneltest::kOtherUser, 6, 6), false},
        {"chip.log", 0644, listFor(paneltest::kOtherUser, 4, 4), true},
        {"modem.log", 0644, {}, true},
    };
    std::map<std::string, std::pair<uid_t, mode_t>> before;
    for (const Left &l : left) {
        const std::string path = sim + "/" + l.name;
        std::ofstream(path) << "the earlier board's\n";
        ASSERT_EQ(chmod(path.c_str(), l.mode), 0);
        if (!l.list.empty()) {
            ASSERT_LIST_SET(path, kAccessList, l.list); // (its mask becomes the group's bits)
        }
        ASSERT_EQ(chown(path.c_str(), kEarlier, kEarlier), 0);
        before[l.name] = ownerAndMode(path);
    }
    ASSERT_EQ(chown(sim.c_str(), kEarlier, kEarlier), 0);

    const auto taken = boardRootTool(openArgs(root));
    ASSERT_EQ(taken.exitCode, 0) << ::testing::PrintToString(taken.fields);
    EXPECT_EQ(ownerAndMode(sim), std::make_pair(0u, static_cast<mode_t>(S_IFDIR | 0755)));
    for (const Left &l : left) {
        const std::string path = sim + "/" + l.name;
        if (!l.stays) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << l.name;
            continue;
        }
        EXPECT_EQ(ownerAndMode(path), before[l.name]) << l.name;
        EXPECT_FALSE(hasList(path, kAccessList)) << l.name;
        EXPECT_EQ(paneltest::readFile(path), "the earlier board's\n") << l.name;
    }

    // What the command writes and makes there, under umask 000.
    const mode_t umaskBefore = umask(0);
    std::ofstream(sim + "/mosquitto.conf") << "listener\n";
    fs::create_directory(root + "/cache");
    std::ofstream(root + "/kept.txt") << "mine\n";
    umask(umaskBefore);
    ASSERT_EQ(chmod((sim + "/mosquitto.conf").c_str(), 06777), 0);
    ASSERT_EQ(chmod((root + "/cache").c_str(), 0777), 0);
    ASSERT_EQ(chmod((root + "/kept.txt").c_str(), 0666), 0);
    const std::string keep = scratch.path + "/keep";
    std::ofstream(keep) << std::string("kept.txt\0sim/made-by-panel-board\0", 33);
    const auto given = boardRootTool({"handover", root, std::to_string(kNext)}, keep);
    EXPECT_EQ(given.exitCode, 0) << ::testing::PrintToString(given.fields);
    EXPECT_EQ(ownerAndMode(sim + "/mosquitto.conf"), std::make_pair(kNext, static_cast<mode_t>(S_IFREG | 0755)));
    EXPECT_EQ(ownerAndMode(sim + "/modem.log"), std::make_pair(kNext, static_cast<mode_t>(S_IFREG | 0644)));
    EXPECT_EQ(ownerAndMode(root + "/cache"), std::make_pair(kNext, static_cast<mode_t>(S_IFDIR | 0755)));
    EXPECT_EQ(ownerAndMode(root), std::make_pair(kNext, static_cast<mode_t>(S_IFDIR | 0755)));
    EXPECT_EQ(ownerAndMode(root + "/kept.txt"), std::make_pair(0u, static_cast<mode_t>(S_IFREG | 0666)));
}

// A folder on the way to a board root, the root itself or a folder of
// root's in a root used again whose default access list lets another user
// write into what is made in it (which its mode does not show: each is
// 0755) is refused, naming it, and nothing is made; one whose list lets
// another user only read, or lets write only a trusted user, or whose mask
// bounds the entry to reading, is taken.
TEST(RunCommand, ItsBoardRootToolRefusesAFolderWhoseDefaultListLetsAnotherUserWrite)
{
    paneltest::ScratchFolder scratch("panel-board-root");
    const uid_t other = paneltest::kOtherUser;
    // The list is set on "listed" (under the case's folder; "" that folder),
    // of that mode; "board" there is the root given; a refusal follows the
    // case's folder's path unless it begins with "it ", "" when it is taken.
    struct Case {
        const char *name;
        std::string listed;
        mode_t mode;
        std::vector<ListEntry> list;
        bool reused;
        std::vector<std::string> trust;
        std::string refusal;
    };
    const std::vector<ListEntry> othersWrite{
        {kOwnerEntry, 7, kNoId}, {kGroupOwnerEntry, 5, kNoId}, {kOthersEntry, 7, kNoId}};
    const std::string heir = " has a default access list that lets uid 65534 write into what is made in it";
    const std::string othersHeir = "/board/data in it has a default access list that lets others write into what is "
                                   "made in it";
    const Case cases[] = {
        {"a folder on the way", "", 0755, listFor(other, 7), false, {}, " on the way to it" + heir},
        {"a sticky folder on the way", "", 01777, listFor(other, 7), false, {}, " on the way to it" + heir},
        {"the empty root", "board", 0755, listFor(other, 7), false, {}, "it" + heir},
        {"root's folder in a reused root", "board/data", 0755, othersWrite, true, {}, othersHeir},
        {"another user's reading", "", 0755, listFor(other, 5), false, {}, ""},
        {"a trusted user's writing", "", 0755, listFor(4242, 7), false, {"--trust", "4242"}, ""},
        {"writing the mask bounds", "", 0755, listFor(other, 7, 5), false, {}, ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string folder = scratch.path + "/case-" + std::to_string(n++);
        const std::string root = folder + "/board";
        fs::create_directory(folder);
        if (c.reused) {
            markAsBoardRoot(root);
        }
        const std::string listed = c.listed.empty() ? folder : folder + "/" + c.listed;
        fs::create_directories(listed);
        ASSERT_EQ(chmod(listed.c_str(), c.mode), 0) << c.name;
        ASSERT_LIST_SET(listed, kDefaultList, c.list);

        const auto answer = boardRootTool(openArgs(root, c.trust));
        if (c.refusal.empty()) {
            EXPECT_EQ(answer.exitCode, 0) << c.name << ": " << ::testing::PrintToString(answer.fields);
            continue;
        }
        EXPECT_EQ(answer.exitCode, 4) << c.name;
        const std::string named = c.refusal.rfind("it ", 0) == 0 ? c.refusal : folder + c.refusal;
        EXPECT_EQ(answer.fields, (std::vector<std::string>{"refused", named})) << c.name;
        EXPECT_EQ(fs::exists(root), !c.listed.empty()) << c.name;
    }
}

// An empty folder of root's (as "mkdir -m 755 /srv/myboard" makes it) is
// taken as a folder the command made: nothing of it keeps its owner, and
// the hand-over gives it to the board's user (whose programs make folders
// at the board's top).
TEST(RunCommand, ItsBoardRootToolTakesAnEmptyFolderOfRootsAsOneItMade)
{
    paneltest::ScratchFolder scratch("panel-board-root");
    const std::string root = scratch.path + "/myboard";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    const auto taken = boardRootTool(openArgs(root));
    EXPECT_EQ(taken.exitCode, 0);
    EXPECT_EQ(taken.fields, (std::vector<std::string>{"ok", root, "empty"}));
    EXPECT_EQ(boardRootTool({"handover", root, std::to_string(kNext)}).exitCode, 0);
    EXPECT_EQ(ownerAndMode(root), std::make_pair(kNext, static_cast<mode_t>(S_IFDIR | 0755)));
}

} // namespace boardroottool
