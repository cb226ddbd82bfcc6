// The software update's road on the whole board, in netns_run's namespace:
// the station programs the update server ("PF") and the package's path
// ("PX") through the real messenger; upkeepd downloads the package from the
// test HTTPS server, verifies it, stops the programs and installs it: the
// real radiod copies the new radio-chip image into the chip's file store and
// starts it, opkg (a script) installs the modem packages, radiod is stopped
// and the board power-cycled. After the restart upkeepd finds the new
// versions running and the station hears IVT, ICR and IPR in frames. A
// second package whose modem packages fail is rolled back, the board
// power-cycled again and the station hears IRS 8.
#include "FileServers.h"
#include "NetNamespace.h"
#include "RsuPackageBuilder.h"
#include "alarm_road.h"
#include "board_time.h"
#include "db.h"
#include "radiod_vtl.h"
#include "upkeepd_update_road.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace alarmroad;
using namespace std::chrono_literals;
using upkeepdtest::storedStatusWord;

namespace {

namespace fs = std::filesystem;
namespace netns = paneltest::netns;

constexpr const char kBackup[] = "/customapps/versions/cp_backup/";
constexpr const char kUpgrade[] = "/customapps/versions/cp_upgrade/";
constexpr const char kVerified[] = "Image Verified. Broadcast notification sent. starting in 10 seconds";

// A radio-chip image: its header holds the version (BCD) at byte 127.
std::string radioImage(uint8_t major, uint8_t minor, uint8_t patch)
{
    std::string image(400, '\0');
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i * 13 + 7);
    }
    image[127] = static_cast<char>(major);
    image[128] = static_cast<char>(minor);
    image[129] = static_cast<char>(patch);
    return image;
}

// The chip's version record once it runs an image of this version.
std::vector<uint8_t> versionRecord(uint8_t major, uint8_t minor, uint8_t patch)
{
    std::vector<uint8_t> record = sim::RadioChipSim::defaultVersionRecord();
    record[0] = major;
    record[1] = minor;
    record[2] = patch;
    return record;
}

class UpdateRoad : public ::testing::Test {
  protected:
    void SetUp() override
    {
        PANEL_REQUIRE_NET_NAMESPACE();
        paneltest::TempBoardRoot &root = road.board.board();
        // The production record with what the ICR event reports of it.
        root.writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868950000,
            "hardwareRevisionHex": "08", "productionLine": "01", "productionYear": "24", "productionWeek": "10"})");
        certs = std::make_unique<paneltest::TestCertificates>(
            root.path("/sim/certs"), std::vector<std::string>{std::string("IP:") + netns::kAddress});
        certs->installOnBoard();
        // The installed package: the chip runs its radio-chip version (1.2.3).
        rsutest::PackageBuilder installed(root.path("/sim/old"));
        installed.packageVersion = "4.1.0.233.2.10";
        installed.modem = "LE910C1_37.0.1.0.3.409.ipk";
        installed.radio = "CC1352_1.2.3.0.0.1.bin";
        installed.build(root.path(std::string(kBackup) + "backup.tgz"));
        root.writeFile(std::string(kBackup) + "manifest.json", installed.manifest());
        // The new package with a new radio-chip image, and a later one with
        // the same image and new modem packages.
        rsutest::PackageBuilder next(root.path("/sim/new"));
        next.radioImage = radioImage(2, 1, 0);
        next.build(root.path("/sim/files/panel.tgz"));
        rsutest::PackageBuilder later(root.path("/sim/later"));
        later.packageVersion = "4.1.0.233.2.18";
        later.modem = "LE910C1_37.0.1.0.3.411.ipk";
        later.radioImage = next.radioImage;
        later.build(root.path("/sim/files/later.tgz"));
        ASSERT_NO_FATAL_FAILURE(upkeepdtest::installOpkg(root, "37.0.1.0.3.409", "37.0.1.0.3.410", false));
        server = std::make_unique<paneltest::HttpsTestServer>(
            *certs, paneltest::HttpsTestServer::Options{"", "0.0.0.0", true, root.path("/sim/files")});
        // Board time: the verification's 10 s objection window is stepped over.
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_TRUE(road.start()) << road.diagnostics();
    }

    // The station's "PF" and "PX" for a package on the test server.
    void askForUpdate(const std::string &path, uint16_t session)
    {
        ASSERT_TRUE(road.spy->publishRecord("Process/MSME", "DIALMGR", 1, TOPIC_MSME,
                                            upkeepdtest::serverCommand(2, netns::kAddress, server->port(), session)));
        ASSERT_TRUE(road.spy->publishRecord("Process/MSME", "DIALMGR", 1, TOPIC_MSME,
                                            upkeepdtest::pathCommand(path, static_cast<uint16_t>(session + 1))));
    }
    // Waits (answering the station frames) until the programs logged text n times.
    bool logged(const std::string &text, size_t n = 1, std::chrono::seconds timeout = 90s)
    {
        return road.deliverFramesUntil(
            [&] {
                const std::string logs = road.board.programLogs();
                size_t count = 0;
                for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + 1)) {
                    ++count;
                }
                return count >= n;
            },
            timeout);
    }
    // Every program of the road reported ready after the board's power cycle number cycle.
    bool upAgain(size_t cycle)
    {
        for (const char *name : Road::kRoadReports) {
            if (!road.board.waitReadyAfterPowerCycle(name, 90s, cycle)) {
                return false;
            }
        }
        return true;
    }
    size_t journalCalls(const std::string &call, const std::string &name = "")
    {
        size_t n = 0;
        for (const paneltest::SupervisorCall &c : road.board.supervisor().journal()) {
            n += c.call == call && (name.empty() || c.name == name) ? 1 : 0;
        }
        return n;
    }
    // upkeepd's requests to radiod: command and length.
    std::vector<std::pair<uint16_t, size_t>> radiodRequests() const
    {
        std::vector<std::pair<uint16_t, size_t>> out;
        for (const paneltest::SpyRecord &r : road.spy->recordsOn("Process/RF_MANAGER")) {
            if (r.sender == "RSU") {
                out.emplace_back(r.command, r.data.size());
            }
        }
        return out;
    }
    std::string frames(size_t from = 0) const
    {
        std::string out;
        const auto all = road.spy->recordsOn("Process/DIAL_MANAGER");
        for (size_t i = from; i < all.size(); ++i) {
            out += all[i].command == 0 ? frameOf(all[i]) + "\n" : std::string();
        }
        return out;
    }

    Road road;
    std::unique_ptr<paneltest::TestCertificates> certs;
    std::unique_ptr<paneltest::HttpsTestServer> server;
};

TEST_F(UpdateRoad, ThePackageIsInstalledReportedAfterTheRebootAndAFailingOneRolledBack)
{
    paneltest::TempBoardRoot &root = road.board.board();
    sim::RadioChipSim &chip = *road.chip;

    // ---- the new package ----
    ASSERT_NO_FATAL_FAILURE(askForUpdate("/panel.tgz", 0x41));
    ASSERT_TRUE(logged(kVerified)) << road.diagnostics();
    ASSERT_EQ(board_timeAdvance(10000), 0);
    // radiod writes the image into the chip's store, verifies and starts it;
    // the chip runs it from its next start.
    ASSERT_TRUE(road.deliverFramesUntil([&] { return !chip.received(0, 3).empty(); }, 90s))
        << road.diagnostics() << road.receivedFrames();
    chip.alwaysGet(0, 0, sim::ChipAnswer::withObject(versionRecord(2, 1, 0)));
    // After the restart opkg answers once cellnetd has read the modem: the
    // ICR event carries the modem's versions (without them it is refused).
    root.writeFile("/data/opkg/bin/hold", "");
    const std::string image = radioImage(2, 1, 0);
    EXPECT_EQ(chip.storedFile("RSU1"), std::vector<uint8_t>(image.begin(), image.end()));
    EXPECT_EQ(chip.received(0, 2).size(), 1u); // the store's verification

    // radiod kept alive, then stopped; the reboot for the update.
    ASSERT_TRUE(logged("Proceed to initialization and recovery")) << road.diagnostics();
    const size_t firstFrame = road.spy->recordsOn("Process/DIAL_MANAGER").size();
    ASSERT_TRUE(upAgain(1)) << road.diagnostics();
    // upkeepd resumes the procedure at its after-reboot checks.
    ASSERT_TRUE(logged("Loaded progress Rsu State System Initialization And Recovery - 5")) << road.diagnostics();
    ASSERT_TRUE(road.board.waitReadyAfterPowerCycle("LTE_NETWORK_MGR", 90s, 1)) << road.diagnostics();
    fs::remove(root.path("/data/opkg/bin/hold"));
    // The new versions run: IVT, ICR and the two IPR of a remote update
    // reach the station in frames (the ICR's thread first waits up to ten
    // checks of a second while the modem reports a radio technology).
    ASSERT_TRUE(road.deliverFramesUntil(
        [&] {
            return road.eventsInFrames("IVT", firstFrame) >= 1 && road.eventsInFrames("ICR", firstFrame) >= 1 &&
                   road.eventsInFrames("AIPR3", firstFrame) >= 1 && road.eventsInFrames("DIPR3", firstFrame) >= 1;
        },
        120s))
        << road.diagnostics() << frames(firstFrame);
    EXPECT_TRUE(road.logsContain("REBOOT CP, boot reason = 11"));
    EXPECT_EQ(journalCalls("power_cycle"), 1u);
    EXPECT_EQ(journalCalls("terminate", "RADIOD"), 1u);
    // Version, image and start indication before the reboot, the version after it.
    using Request = std::pair<uint16_t, size_t>;
    const std::vector<Request> requests = radiodRequests();
    EXPECT_EQ(std::vector<Request>(requests.begin(), requests.begin() + std::min<size_t>(requests.size(), 3)),
              (std::vector<Request>{{RADIOD_MQTT_API_CMD_TYPE_GET_VERSION_FROM_CC1352, RADIOD_REPLY_REQUEST_SIZE},
                                    {RADIOD_MQTT_API_CMD_TYPE_UPDATE_IMAGE_IN_CC1352, RADIOD_REPLY_REQUEST_PATH_SIZE},
                                    {RADIOD_MQTT_API_CMD_TYPE_SET_START_RSU_BOOTLOADER, RADIOD_REPLY_REQUEST_SIZE}}));
    EXPECT_EQ(std::count(requests.begin(), requests.end(), Request{RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE, 0}),
              1);
    EXPECT_EQ(paneltest::readFile(root.path("/data/opkg/bin/calls")), "list-installed\ninstall\nlist-installed\n");
    // The new package is the backup now.
    EXPECT_TRUE(paneltest::waitUntil([] { return storedStatusWord() == 0; })) << storedStatusWord();
    EXPECT_EQ(paneltest::readFile(root.path(std::string(kBackup) + "panel.tgz")),
              paneltest::readFile(root.path("/sim/files/panel.tgz")));
    EXPECT_FALSE(fs::exists(root.path(std::string(kBackup) + "backup.tgz")));
    EXPECT_TRUE(fs::is_empty(root.path(kUpgrade)));

    // ---- a later package whose modem packages fail ----
    // The chip already runs its image: no transfer. opkg fails once; the
    // backup's packages are put back and the database restored.
    ASSERT_NO_FATAL_FAILURE(upkeepdtest::installOpkg(root, "37.0.1.0.3.410", "37.0.1.0.3.410", true));
    const size_t writes = chip.received(5, 1).size();
    ASSERT_NO_FATAL_FAILURE(askForUpdate("/later.tgz", 0x51));
    ASSERT_TRUE(logged(kVerified, 2)) << road.diagnostics();
    ASSERT_EQ(board_timeAdvance(10000), 0);
    ASSERT_TRUE(logged("Rebooting, then proceed to initialization and recovery")) << road.diagnostics();
    const size_t secondFrame = road.spy->recordsOn("Process/DIAL_MANAGER").size();
    ASSERT_TRUE(upAgain(2)) << road.diagnostics();
    // The stored code reaches the station once: the panel's package, 8.
    ASSERT_TRUE(road.deliverFramesUntil([&] { return road.eventsInFrames("IRS000008", secondFrame) >= 1; }, 120s))
        << road.diagnostics() << frames(secondFrame);
    EXPECT_TRUE(road.logsContain("already has version 2.1.0.0.4.300, software update is not required"));
    EXPECT_EQ(chip.received(5, 1).size(), writes);
    EXPECT_EQ(chip.received(0, 3).size(), 1u);
    EXPECT_TRUE(road.logsContain("Rolling back to the last successfully installed Telit package"));
    EXPECT_EQ(paneltest::readFile(root.path("/data/opkg/bin/calls")),
              "list-installed\ninstall\nlist-installed\nlist-installed\ninstall\ninstall\n");
    EXPECT_EQ(journalCalls("power_cycle"), 2u);
    EXPECT_FALSE(fs::exists(root.path("/data/vtl/tmp/xel.rollback.db")));
    EXPECT_TRUE(paneltest::waitUntil([] { return storedStatusWord() == 0; })) << storedStatusWord();
    EXPECT_TRUE(fs::exists(root.path(std::string(kBackup) + "panel.tgz")));
    EXPECT_TRUE(fs::is_empty(root.path(kUpgrade)));
    EXPECT_EQ(road.eventsInFrames("IVT", secondFrame), 0u);
    std::this_thread::sleep_for(1s); // absence: the code is reported once
    EXPECT_EQ(road.eventsInFrames("IRS000008", secondFrame), 1u) << frames(secondFrame);
}

} // namespace
