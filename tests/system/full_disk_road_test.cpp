// The road of an alarm on a full file system: the board's writable folders
// (the database's, the logs', the temporary one that holds camera clips)
// share one small file system, which fills while the magnet keeps opening in
// the armed full partition. The panel keeps taking and sending alarms: every
// opening reaches the station once, no program ends, a program started
// again on the full file system comes back, and the board is never
// power-cycled on its own.
#include "alarm_road.h"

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
    ~SmallFileSystem()
    {
        for (auto it = bound_.rbegin(); it != bound_.rend(); ++it) {
            umount2(it->c_str(), MNT_DETACH);
        }
        if (!folder_.empty()) {
            umount2(folder_.c_str(), MNT_DETACH);
            std::error_code ignored;
            fs::remove(folder_, ignored);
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

  private:
    std::string folder_;
    std::vector<std::string> bound_;
};

class FullDiskRoad : public ::testing::Test {
  protected:
    void SetUp() override { road = std::make_unique<Road>(); }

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

    SmallFileSystem flash; // first: the namespace is unshared before any thread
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
    // The log files refuse lines: a program says so once on stderr (the
    // supervisor's output), where its failures now go.
    EXPECT_NE(r.board.supervisor().output().find(".log cannot be written"), std::string::npos)
        << r.board.supervisor().output();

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

    std::this_thread::sleep_for(1s); // absence: no alarm twice, no second power cycle
    EXPECT_EQ(r.eventsInFrames("OSRT"), openings) << counts();
    const std::vector<paneltest::SupervisorCall> journal = r.board.supervisor().journal();
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const paneltest::SupervisorCall &c) { return c.call == "power_cycle"; }),
              1)
        << counts();
}
