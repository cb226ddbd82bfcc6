// The road of an alarm on a full file system: the board's writable folders
// (the database's, the logs', the temporary one that holds camera clips)
// share one small file system, which fills while the magnet keeps opening in
// the armed full partition. The panel keeps taking and sending alarms: every
// opening reaches the station once, no program ends, a program started
// again on the full file system comes back, and the board is never
// power-cycled on its own.
#include "alarm_road.h"
#include "db.h"
#include "db_ProcessRegistry.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace alarmroad;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The folders of the board that its programs write.
constexpr const char *kWritten[] = {"/data", "/customapps/logs", "/tmp"};

// One small tmpfs, in this test's own mount namespace, that holds the
// board's written folders (bound onto their places in the board root).
class SmallFileSystem {
  public:
    SmallFileSystem()
    {
        // Before any thread: a mount namespace is unshared per process.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            throw std::runtime_error(std::string("no mount namespace: ") + std::strerror(errno));
        }
    }
    ~SmallFileSystem() { release(); }
    /* The board's folders are its own again, the tmpfs and its folder gone
     * (a failure fails the case): before the board root is removed, which
     * cannot remove a folder something is mounted on. */
    void release()
    {
        for (auto it = bound_.rbegin(); it != bound_.rend(); ++it) {
            EXPECT_EQ(umount2(it->c_str(), MNT_DETACH), 0) << *it << ": " << std::strerror(errno);
        }
        bound_.clear();
        if (!folder_.empty()) {
            EXPECT_EQ(umount2(folder_.c_str(), MNT_DETACH), 0) << folder_ << ": " << std::strerror(errno);
            std::error_code ec;
            EXPECT_TRUE(fs::remove(folder_, ec)) << folder_ << ": " << ec.message();
            folder_.clear();
        }
    }
    /* Moves the board's written folders onto a tmpfs of this size. */
    void take(const paneltest::TempBoardRoot &root, const char *size)
    {
        folder_ = (fs::temp_directory_path() / "panel-flash-XXXXXX").string();
        if (mkdtemp(&folder_[0]) == nullptr ||
            mount("tmpfs", folder_.c_str(), "tmpfs", 0, (std::string("mode=0755,size=") + size).c_str()) != 0) {
            throw std::runtime_error("no tmpfs at " + folder_ + ": " + std::strerror(errno));
        }
        for (const char *written : kWritten) {
            const std::string place = root.path(written);
            fs::create_directories(place);
            fs::create_directories(fs::path(folder_ + written).parent_path());
            fs::copy(place, folder_ + written, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            if (mount((folder_ + written).c_str(), place.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                throw std::runtime_error("cannot bind " + place + ": " + std::strerror(errno));
            }
            bound_.push_back(place);
        }
    }
    /* Writes a file until the file system refuses more; true once no
     * block is free. */
    bool fill() const
    {
        if (FILE *f = std::fopen((folder_ + "/filler").c_str(), "wb")) {
            std::setvbuf(f, nullptr, _IONBF, 0);
            const std::vector<char> block(4096, 'F');
            while (std::fwrite(block.data(), 1, block.size(), f) > 0) {
            }
            std::fclose(f);
        }
        struct statvfs space {};
        return statvfs(folder_.c_str(), &space) == 0 && space.f_bavail == 0;
    }
    /* Space again: the filler goes. */
    void free() const { fs::remove(folder_ + "/filler"); }

  private:
    std::string folder_;
    std::vector<std::string> bound_;
};

class FullDiskRoad : public ::testing::Test {
  protected:
    void SetUp() override { road = std::make_unique<Road>(); }
    // The reverse of the case: the board's programs stop, the small file
    // system leaves the board's folders, then the board goes.
    void TearDown() override
    {
        if (road) {
            road->board.stopPrograms();
        }
        flash.release();
        road.reset();
    }

    // One opening: the contact closes, then opens, each message sent again
    // until the handshake comes.
    bool opening()
    {
        if (!road->magnetUntilHandshake(false, ++number) || !road->magnetUntilHandshake(true, ++number)) {
            return false;
        }
        ++openings;
        return paneltest::waitUntil([&] { return road->eventsInFrames("OSRT") >= openings; });
    }
    std::string counts() const
    {
        return std::to_string(road->eventsInFrames("OSRT")) + " openings at the station for " +
               std::to_string(openings) + "\n--- journal ---\n" +
               paneltest::readFile(road->board.board().path("/sim/pcd.journal"));
    }

    SmallFileSystem flash; // first: the namespace is unshared before any thread (released in TearDown)
    std::unique_ptr<Road> road;
    uint8_t number = 0x40;
    size_t openings = 0;
};

} // namespace

TEST_F(FullDiskRoad, TheBoardKeepsSendingAlarmsAndStartsAgainOnAFullFileSystem)
{
    Road &r = *road;
    flash.take(r.board.board(), "24m");
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();
    ASSERT_TRUE(r.armFull()) << r.diagnostics();
    DialManager dialManager(r);
    ASSERT_TRUE(opening()) << counts() << r.diagnostics();

    ASSERT_TRUE(flash.fill());
    // Past the camera's repeat window, the next opening takes a clip again,
    // written into the full folder.
    ASSERT_TRUE(r.advanceBoardTime(11 * 1000)) << r.diagnostics();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(opening()) << counts() << r.diagnostics();
    }
    EXPECT_TRUE(r.nothingEndedOrRebooted()) << counts();

    // A program that ends is started again: it registers itself and opens
    // its log on the full file system, comes back, and the road goes on
    // through it. upkeepd's end power-cycles the board instead (once).
    const paneltest::TempBoardRoot &root = r.board.board();
    for (const char *name : {"PERIPHD", "UPKEEPD"}) {
        SCOPED_TRACE(name);
        const paneltest::SupervisorCall ready{name, "ready", name, "0"};
        const size_t readyBefore = r.board.supervisor().count(ready);
        const std::string path = std::string("/customapps/bin/") + (name[0] == 'P' ? "periphd" : "upkeepd");
        const pid_t pid = paneltest::boardProcess(root.path(path), root.root());
        ASSERT_GT(pid, 0) << r.diagnostics();
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        if (std::string(name) == "UPKEEPD") {
            for (const char *program : Road::kRoadReports) {
                ASSERT_TRUE(r.board.waitReadyAfterPowerCycle(program, 60s)) << program << "\n"
                                                                            << counts() << r.diagnostics();
            }
        } else {
            ASSERT_TRUE(paneltest::waitUntil([&] { return r.board.supervisor().count(ready) > readyBefore; }, 60s))
                << counts() << r.diagnostics();
        }
        ASSERT_TRUE(opening()) << counts() << r.diagnostics();
    }

    // The log files refuse lines (at the latest the started programs' own
    // lines fill what the files' last blocks held): a program says so once
    // on stderr (the supervisor's output), where its failures now go.
    EXPECT_TRUE(paneltest::waitUntil(
        [&] { return r.board.supervisor().output().find(".log cannot be written") != std::string::npos; }))
        << r.board.supervisor().output();

    std::this_thread::sleep_for(1s); // absence: no alarm twice, no second power cycle
    EXPECT_EQ(r.eventsInFrames("OSRT"), openings) << counts();
    const std::vector<paneltest::SupervisorCall> journal = r.board.supervisor().journal();
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const paneltest::SupervisorCall &c) { return c.call == "power_cycle"; }),
              1)
        << counts();
}

namespace {

// A column of the board's database as the programs left it; -1 without a row.
int32_t stored(const std::string &sql)
{
    int32_t value = -1;
    return transact_getvalue(&value, 0, sql.c_str(), nullptr) == 0 ? value : -1;
}

} // namespace

// The keyfob disarms the armed panel while the file system is full (after
// periphd was started again on it); space comes back, and the board starts
// again: the panel is disarmed, the keyfob's disarm played again is refused
// as a replay (its sequence number was kept), and the registry names the
// periphd that runs. Each of these writes is refused while the disk is full;
// dropped, the board would come back armed, take the recorded disarm, and the
// registry would keep the earlier periphd's pid.
TEST_F(FullDiskRoad, WhatThePanelActedOnWhileFullIsStoredOnceThereIsSpace)
{
    Road &r = *road;
    const paneltest::TempBoardRoot &root = r.board.board();
    flash.take(root, "24m");
    db_cleanup(); // this process reads the database the programs write, on the small file system
    ASSERT_EQ(board_timeStart(), 0);
    ASSERT_TRUE(r.start()) << r.diagnostics();
    // The keyfob's answer must follow its press within 2 s of board time.
    ASSERT_EQ(board_timeSetRate(0.1), 0);
    const auto answers = [&] { return r.keyfobAnswers(); };
    const auto press = [&](const std::vector<uint8_t> &message) {
        const size_t before = answers().size();
        r.chip->sendObject(1, 2, message);
        return paneltest::waitUntil([&] { return answers().size() > before; }, 30s) ? answers().back()
                                                                                     : std::string("no answer");
    };
    const auto disarmRequests = [&] {
        size_t n = 0;
        for (const auto &x : r.spy->records()) {
            n += x.topic == "Process/SECURITY_MANAGER" && x.sender == "PERIPHD" &&
                         x.data.size() == sizeof(Sec_input_msg) && word(x.data, 2) == SEC_CMD_DISARM
                     ? 1
                     : 0;
        }
        return n;
    };
    DialManager dialManager(r);
    uint8_t number = 0;
    EXPECT_EQ(press(sim::demoKeyfobMessage(sim::kKeyfobFullArm, ++number, 1)),
              "keyfob answer: request approved, LED 0 on, display 3");

    ASSERT_TRUE(flash.fill());
    const std::string periphdPath = root.path("/customapps/bin/periphd");
    const paneltest::SupervisorCall ready{"PERIPHD", "ready", "PERIPHD", "0"};
    const size_t readyBefore = r.board.supervisor().count(ready);
    const pid_t earlier = paneltest::boardProcess(periphdPath, root.root());
    ASSERT_GT(earlier, 0);
    ASSERT_EQ(kill(earlier, SIGKILL), 0);
    ASSERT_TRUE(paneltest::waitUntil([&] { return r.board.supervisor().count(ready) > readyBefore; }, 60s))
        << r.diagnostics();
    const pid_t periphd = paneltest::boardProcess(periphdPath, root.root());
    ASSERT_GT(periphd, 0);
    const std::vector<uint8_t> disarm = sim::demoKeyfobMessage(sim::kKeyfobDisarm, ++number, 2);
    EXPECT_EQ(press(disarm), "keyfob answer: request approved, LED 3 on, display 3");
    const size_t disarms = disarmRequests();
    ASSERT_EQ(disarms, 1u);
    // Refused by the full file system (said in the log, or on stderr once
    // the log refuses lines).
    EXPECT_TRUE(paneltest::waitUntil([&] {
        return (r.board.programLogs() + r.board.supervisor().output())
                   .find("Can't update partition_info of partition 0: 28") != std::string::npos;
    })) << r.diagnostics();
    EXPECT_NE(stored("SELECT state FROM partition_info WHERE id = 0"), STATE_DISARM); // still the arming

    flash.free();
    EXPECT_TRUE(paneltest::waitUntil(
        [&] {
            int32_t pid = 0;
            return stored("SELECT state FROM partition_info WHERE id = 0") == STATE_DISARM &&
                   stored("SELECT keyfobs_lastSequenceNumber FROM key_fobs WHERE keyfobs_device_id = 10") == 2 &&
                   vtldb_getProcPIDByName(&pid, "PERIPHD") == 0 && pid == periphd;
        },
        20s))
        << "partition 0 " << stored("SELECT state FROM partition_info WHERE id = 0") << ", keyfob's number "
        << stored("SELECT keyfobs_lastSequenceNumber FROM key_fobs WHERE keyfobs_device_id = 10") << ", periphd "
        << stored("SELECT pid FROM log_runtime WHERE name = 'PERIPHD'") << " (running: " << periphd << ", before "
        << earlier << ")";

    // The board starts again from its database: upkeepd's end power-cycles it.
    const pid_t upkeepd = paneltest::boardProcess(root.path("/customapps/bin/upkeepd"), root.root());
    ASSERT_GT(upkeepd, 0);
    ASSERT_EQ(kill(upkeepd, SIGKILL), 0);
    for (const char *program : Road::kRoadReports) {
        ASSERT_TRUE(r.board.waitReadyAfterPowerCycle(program, 60s)) << program << "\n" << r.diagnostics();
    }
    ASSERT_TRUE(r.board.waitLogged("Security initialized correctly", 2, 60s)) << r.diagnostics();
    EXPECT_EQ(stored("SELECT state FROM partition_info WHERE id = 0"), STATE_DISARM);
    EXPECT_EQ(press(sim::demoKeyfobMessage(sim::kKeyfobStatus, ++number, 0)), "keyfob answer: status, LED 3 on, display 3");
    // The disarm recorded during the full time, played again: refused.
    r.chip->sendObject(1, 2, disarm);
    ASSERT_TRUE(r.waitForEvent("SRA")) << r.diagnostics();
    press(sim::demoKeyfobMessage(sim::kKeyfobStatus, ++number, 0)); // everything before it is handled
    EXPECT_EQ(disarmRequests(), disarms) << r.diagnostics();
}
