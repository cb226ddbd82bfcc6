// The update's installation in the test process: the versions distribution
// (radio chip through a radiod played by the test on the broker, the modem
// packages through a board opkg script, the database copy and the rollback,
// the FOTA start, the peripheral hand-over) and the checks after the reboot.
// The reboots end in the power seam; the waits pass on board time, which the
// test moves only where a silence is scripted.
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "NetNamespace.h"
#include "RsuPackageBuilder.h"
#include "ScriptedModem.h"
#include "SimSupervisor.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_seams.h"
#include "board_time.h"
#include "common_vtl.h"
#include "db.h"
#include "db_PanelStatus.h"
#include "periphd_vtl.h"
#include "radiod_vtl.h"
#include "rf_api_vtl.h"
#include "rsu-common/rsu.h"
#include "rsu-telit/RsuInstallation.h"
#include "rsu-telit/RsuTelitCommon.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "shmem_status.h"
#include "upkeepd_irs.h"
#include "upkeepd_vtl.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using paneltest::SpyRecord;

// The board's reboot, taken and ended here: the reboot never returns.
struct RebootTaken {};
class EndingPower : public board::Power {
  public:
    int reboot(const char *reason) override
    {
        reasons.push_back(reason);
        throw RebootTaken{};
    }
    std::vector<std::string> reasons;
};

// What the played radiod does with one request.
struct RadiodAnswer {
    enum Kind { Reply, Silent } kind = Reply;
    uint32_t code = 0;              // reply number (80, 81, 82)
    std::vector<uint8_t> data = {}; // reply data
};

std::string allText(const vtllog::Capture &log)
{
    std::string out;
    for (const vtllog::CapturedLine &line : log.lines()) {
        out += line.text + "\n";
    }
    return out;
}

// The position of the first line holding text; the number of lines when none.
size_t lineOf(const vtllog::Capture &log, const std::string &text)
{
    const std::vector<vtllog::CapturedLine> lines = log.lines();
    size_t i = 0;
    while (i < lines.size() && lines[i].text.find(text) == std::string::npos) {
        ++i;
    }
    return i;
}

std::vector<uint8_t> versionRecord(uint8_t major, uint8_t minor, uint8_t patch)
{
    return {major, minor, patch, 0, 4, 0x2C, 0x01};
}

class InstallTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        PANEL_REQUIRE_NET_NAMESPACE();
        paneltest::makeFixtureDatabase(board_);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        ASSERT_EQ(vtldb_reflectPanelDBTablesOnShmem(), 0u);
        ASSERT_EQ(RSU_CreateDirs(), 1);
        ASSERT_EQ(RSU_CreateMailboxes(), 1);
        fs::create_directories(board_.path("/tmp"));
        for (const char *topic : {"Process/RF_MANAGER", "Process/DEVICE_MANAGER", "Process/MSME"}) {
            spy_.subscribe(topic);
        }
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "UPKEEPD", nullptr), 0);
        ASSERT_EQ(board_timeStart(), 0);
        ASSERT_EQ(board_timeSetRate(0.001), 0); // board time moves when the test moves it
        installOpkg("37.0.1.0.3.410");
    }
    void TearDown() override { mqttc_disconnect(); }

    // The board's opkg: notes its arguments (board root taken out) in
    // "calls", lists the installed "ZEP" package, exits once with "<verb>.exit".
    void installOpkg(const std::string &installed)
    {
        const std::string dir = board_.path("/data/opkg/bin");
        fs::create_directories(dir);
        board_.writeFile("/data/opkg/bin/installed", "base-files - 3.0\nZEP - " + installed + "\n");
        board_.writeFile("/data/opkg/bin/opkg",
                         "#!/bin/sh\nd=$(dirname \"$0\")\necho \"$*\" | sed \"s#" + board_.root() +
                             "##g\" >> \"$d/calls\"\n"
                             "[ \"$1\" = list-installed ] && cat \"$d/installed\"\n"
                             "[ \"$1\" = install ] && [ -e \"$d/damage\" ] && echo damaged > " +
                             board_.path(VTLDB_PATH) + "\n"
                             "[ -e \"$d/$1.exit\" ] || exit 0\n"
                             "s=$(cat \"$d/$1.exit\"); rm \"$d/$1.exit\"; exit $s\n");
        ASSERT_EQ(chmod((dir + "/opkg").c_str(), 0755), 0);
    }
    std::string opkgCalls() const { return paneltest::readFile(board_.path("/data/opkg/bin/calls")); }

    void setPanelPackage(uint8_t suType, uint8_t deviceType = 0)
    {
        rsuparameters_tbl_t &p = getSharedMemoryWritable()->rsuParameters;
        p = rsuparameters_tbl_t{};
        strncpy(p.rsu_filePath, "/fw/panel.tgz", sizeof p.rsu_filePath - 1);
        p.rsu_deviceType = deviceType;
        RSU_SetSuType(suType, 0);
    }

    // The new package in the upgrade folder, the installed one's manifest
    // (and archive) in the backup folder.
    void packages(const std::string &newRadio, const std::string &installedRadio)
    {
        rsutest::PackageBuilder installed(board_.path("/sim/old"));
        installed.radio = installedRadio;
        installed.build(board_.path(std::string(RSU_BACKUP_DIR) + "backup.tgz"));
        board_.writeFile(RSU_OLD_MANIFEST, installed.manifest());
        builder_.radio = newRadio;
        builder_.build(board_.path(std::string(RSU_UPGRADE_DIR) + "panel.tgz"));
    }

    std::vector<SpyRecord> radiodRequests() const
    {
        std::vector<SpyRecord> out;
        for (const SpyRecord &r : spy_.records()) {
            if (r.topic == "Process/RF_MANAGER") {
                out.push_back(r);
            }
        }
        return out;
    }

    // Runs body in a thread of its own while the test plays radiod: each new
    // request gets script's answer; a silence moves board time until the
    // waiting side has logged the end of its wait. Also moves board time
    // while idle() says the body sleeps or waits for something else.
    void play(const std::function<void()> &body, const std::function<RadiodAnswer(const SpyRecord &)> &script,
              const char *silenceEnds = "mq recv failed", const std::function<bool()> &idle = {})
    {
        std::atomic<bool> done{false};
        std::thread runner([&] {
            body();
            done = true;
        });
        size_t handled = radiodRequests().size(); // earlier requests were answered then
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            const std::vector<SpyRecord> requests = radiodRequests();
            for (; handled < requests.size(); ++handled) {
                if (requests[handled].command == RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE) {
                    continue;
                }
                const RadiodAnswer answer = script(requests[handled]);
                if (answer.kind == RadiodAnswer::Silent) {
                    const size_t ended = log_.count(silenceEnds);
                    while (!done && log_.count(silenceEnds) == ended) {
                        board_timeAdvance(1000);
                        std::this_thread::sleep_for(2ms);
                    }
                } else {
                    ASSERT_EQ(RSU_MailboxSendToNonBlockingMailboxHandler(answer.code, answer.data.data(),
                                                                         static_cast<uint32_t>(answer.data.size()), 0),
                              1);
                }
            }
            if (idle && idle()) {
                board_timeAdvance(1000);
            }
            std::this_thread::sleep_for(2ms);
        }
        runner.join();
        ASSERT_TRUE(done);
    }

    // radiod with a chip at chipVersion: answers every request.
    static std::function<RadiodAnswer(const SpyRecord &)> chipAt(std::vector<uint8_t> chipVersion)
    {
        return [chipVersion](const SpyRecord &r) {
            return RadiodAnswer{RadiodAnswer::Reply, uint32_t(r.command) + 72u,
                                r.command == RADIOD_MQTT_API_CMD_TYPE_GET_VERSION_FROM_CC1352 ? chipVersion
                                                                                               : std::vector<uint8_t>{}};
        };
    }

    static uint16_t storedWord()
    {
        uint32_t value = 0xFFFFFFFF;
        EXPECT_EQ(transact_getvalue(&value, sizeof value, "SELECT rsuStatus FROM panel_status;", nullptr), 0u);
        return static_cast<uint16_t>(value);
    }

    static std::string path20(const SpyRecord &r)
    {
        return std::string(reinterpret_cast<const char *>(r.data.data() + RADIOD_REPLY_PATH_AT));
    }

    paneltest::TempBoardRoot board_;
    paneltest::MosquittoBroker broker_;
    paneltest::SpySubscriber spy_;
    rsutest::PackageBuilder builder_{board_.path("/sim/pkg")};
    vtllog::Capture log_;
};

TEST_F(InstallTest, ThePanelPackageIsInstalledAndTheChipGetsAnImageOnlyWhenItNeedsOne)
{
    const std::string installedRadio = "CC1352_2.1.0.0.4.300.bin";
    struct Case {
        const char *what;
        std::string newRadio;
        std::vector<uint8_t> chip;
        bool transfer;
    } cases[] = {
        {"same versions", installedRadio, versionRecord(2, 1, 0), false},
        {"subpatch differs", "CC1352_2.1.0.0.4.301.bin", versionRecord(2, 1, 0), true},
        {"chip differs from the installed package", installedRadio, versionRecord(2, 0, 9), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        packages(c.newRadio, installedRadio);
        setPanelPackage(RSU_SU_TYPE_RSU);
        fs::remove(board_.path("/data/opkg/bin/calls"));
        spy_.clear();
        log_.clear();
        RsuComponentNames names;
        RsuStateVersionsDistribution state(names);
        EXPECT_EQ(state.getName(), "Rsu State Version Distribution");
        int result = 0;
        play([&] { result = state.Action(); }, chipAt(c.chip));
        ASSERT_EQ(result, Status::SUCCESS) << allText(log_);
        // SU status 5 in the database, stored before the extraction.
        EXPECT_EQ(storedWord() & 0x0F, RSU_SU_STAT_DISTRIBUTING);
        EXPECT_LT(lineOf(log_, "Extracting archive package..."), lineOf(log_, "Verifying package validity..."));
        EXPECT_TRUE(fs::exists(board_.path(std::string(RSU_UPGRADE_DIR) + "manifest.json")));
        EXPECT_FALSE(fs::exists(board_.path(RSU_NEW_MANIFEST)));
        EXPECT_TRUE(fs::exists(board_.path(RSU_DB_ROLLBACK)));

        const std::vector<SpyRecord> requests = radiodRequests();
        std::vector<uint16_t> commands;
        for (const SpyRecord &r : requests) {
            commands.push_back(r.command);
            EXPECT_EQ(r.sender, "RSU");
            ASSERT_GE(r.data.size(), 24u);
            uint16_t reply = 0;
            uint32_t topic = 0;
            memcpy(&reply, r.data.data() + RADIOD_REPLY_COMMAND_AT, 2);
            memcpy(&topic, r.data.data() + RADIOD_REPLY_TOPIC_AT, 4);
            EXPECT_EQ(reply, 0x500 + 72 + r.command);
            EXPECT_EQ(topic, uint32_t{TOPIC_UPKEEPD});
            EXPECT_EQ(r.data.size(), r.command == RADIOD_MQTT_API_CMD_TYPE_UPDATE_IMAGE_IN_CC1352 ? 124u : 24u);
        }
        if (c.transfer) {
            EXPECT_EQ(commands, (std::vector<uint16_t>{8, 9, 10}));
            EXPECT_EQ(path20(requests[1]), "/tmp/RSU/" + c.newRadio);
            EXPECT_TRUE(log_.contains("CC1352 allow setting indication bit true"));
        } else {
            EXPECT_EQ(commands, (std::vector<uint16_t>{8}));
            EXPECT_TRUE(log_.contains("-> CC1352 already has version 2.1.0.0.4.300, software update is not required"));
            EXPECT_TRUE(log_.contains("CC1352 allow setting indication bit false"));
        }
        // The modem package equals the installed one: no opkg run.
        EXPECT_EQ(opkgCalls(), "list-installed\n");
        EXPECT_TRUE(log_.contains("Telit does not need upgrade, versions are identical, skipping..."));
    }

    // A new modem version: the change is recorded, the database closed, then opkg.
    installOpkg("37.0.1.0.3.409");
    fs::remove(board_.path("/data/opkg/bin/calls"));
    packages(installedRadio, installedRadio);
    log_.clear();
    RsuComponentNames names;
    RsuStateVersionsDistribution state(names);
    int result = 0;
    play([&] { result = state.Action(); }, chipAt(versionRecord(2, 1, 0)));
    ASSERT_EQ(result, Status::SUCCESS) << allText(log_);
    EXPECT_TRUE(log_.contains("Telit version are not identical, manifest ver: '37.0.1.0.3.410', currently installed "
                              "ver: '37.0.1.0.3.409'"));
    EXPECT_EQ(opkgCalls(), "list-installed\ninstall --force-reinstall --force-downgrade /tmp/RSU/" + builder_.modem +
                               " /tmp/RSU/Zeta.ipk /tmp/RSU/alpha.ipk\n");
    EXPECT_LT(lineOf(log_, "Update CFU after a CP update via RSU."),
              lineOf(log_, "manually closing database before panel installation"));

    // OnSuccess: radiod's keep-alive, 2 s, radiod stopped.
    paneltest::SimSupervisor supervisor(
        PANEL_SUPERVISOR, board_,
        nlohmann::json{{"processes",
                        {{{"name", "RADIOD"},
                          {"outside", {{"state", 2}, {"start", 0}, {"terminate", 0}, {"kill", 0}}}}}}}
            .dump());
    spy_.clear();
    play([&] { state.OnSuccess(); }, chipAt({}), "mq recv failed",
         [&] { return !log_.contains("Terminate LE910C1 applications before reboot"); });
    const std::vector<SpyRecord> keepAlive = radiodRequests();
    ASSERT_EQ(keepAlive.size(), 1u);
    EXPECT_EQ(keepAlive[0].command, RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE);
    EXPECT_EQ(keepAlive[0].data.size(), 0u);
    EXPECT_TRUE(log_.contains("terminate process RADIOD OK!"));
    size_t stops = 0;
    for (const paneltest::SupervisorCall &call : supervisor.journal()) {
        stops += call.call == "terminate" && call.name == "RADIOD" && call.result == "0";
    }
    EXPECT_EQ(stops, 1u);
    EXPECT_TRUE(log_.contains("Proceed to initialization and recovery"));
}

TEST_F(InstallTest, RequestsAreTriedThreeTimesALateReplyIsDroppedAndALongPathIsNeverSent)
{
    packages("CC1352_2.1.0.0.4.301.bin", "CC1352_2.1.0.0.4.300.bin");
    setPanelPackage(RSU_SU_TYPE_RSU);
    RsuComponentNames names;
    RsuStateVersionsDistribution state(names);
    // Version: silent once, then answered; image: a late 80, then silence twice.
    int versionAsked = 0, imageAsked = 0;
    int result = 0;
    play([&] { result = state.Action(); },
         [&](const SpyRecord &r) {
             if (r.command == RADIOD_MQTT_API_CMD_TYPE_GET_VERSION_FROM_CC1352) {
                 return ++versionAsked == 1 ? RadiodAnswer{RadiodAnswer::Silent}
                                            : RadiodAnswer{RadiodAnswer::Reply, 80, versionRecord(2, 1, 0)};
             }
             return ++imageAsked == 1 ? RadiodAnswer{RadiodAnswer::Reply, 80, versionRecord(2, 1, 0)}
                                      : RadiodAnswer{RadiodAnswer::Silent};
         });
    EXPECT_EQ(result, Status::FAIL);
    EXPECT_EQ(versionAsked, 2);
    EXPECT_EQ(imageAsked, 3);
    EXPECT_TRUE(log_.contains("readBytes 264 resp.cmd 80"));
    EXPECT_EQ(log_.count("mq recv failed"), 3u);
    EXPECT_TRUE(log_.contains("flash_version_image_to_CC1352"));
    EXPECT_TRUE(log_.contains("Communication with CC1352 failed"));
    EXPECT_EQ(state.information().irsCode, 9u);
    // No database copy and no opkg after a radio-chip failure.
    EXPECT_FALSE(fs::exists(board_.path(RSU_DB_ROLLBACK)));

    // A component name that does not fit the 104 bytes: no request at all.
    builder_.files.clear();
    const std::string longName = "CC1352_2.1.0.0.4.301" + std::string(72, 'x') + ".bin";
    packages(longName, "CC1352_2.1.0.0.4.300.bin");
    spy_.clear();
    log_.clear();
    play([&] { result = state.Action(); }, chipAt(versionRecord(2, 1, 0)));
    EXPECT_EQ(result, Status::FAIL);
    std::vector<uint16_t> commands;
    for (const SpyRecord &r : radiodRequests()) {
        commands.push_back(r.command);
    }
    EXPECT_EQ(commands, std::vector<uint16_t>{8});
    EXPECT_EQ(state.information().irsCode, 9u);
}

TEST_F(InstallTest, EveryFailureStoresItsCodeAndReboots)
{
    const std::string radio = "CC1352_2.1.0.0.4.300.bin";
    struct Case {
        const char *what;
        std::function<void()> arrange;
        uint32_t code;
        bool rollback;
    } cases[] = {
        {"package invalid",
         [&] {
             packages(radio, radio);
             builder_.build(board_.path(std::string(RSU_UPGRADE_DIR) + "panel.tgz"),
                            [](const std::string &dir) { rsutest::writeText(dir + "/RSU/alpha.ipk", "changed"); });
         },
         3, false},
        {"radio chip silent", [&] { packages(radio, radio); }, 9, false},
        {"database copy", [&] {
             packages(radio, radio);
             fs::create_directories(board_.path(std::string(RSU_DB_ROLLBACK) + "/blocked"));
         },
         8, false},
        {"opkg failing", [&] {
             packages(radio, radio);
             installOpkg("37.0.1.0.3.409");
             board_.writeFile("/data/opkg/bin/install.exit", "1");
             board_.writeFile("/data/opkg/bin/damage", ""); // the failed install spoils the database
         },
         8, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(board_.path(RSU_DB_ROLLBACK));
        fs::remove(board_.path("/data/opkg/bin/install.exit"));
        fs::remove(board_.path("/data/opkg/bin/damage"));
        installOpkg("37.0.1.0.3.410");
        c.arrange();
        fs::remove(board_.path("/data/opkg/bin/calls"));
        setPanelPackage(RSU_SU_TYPE_RSU);
        RSU_SetSuIRSn(0, 1);
        log_.clear();
        RsuComponentNames names;
        RsuStateVersionsDistribution state(names);
        int result = 0;
        const bool silentChip = c.code == 9;
        play([&] { result = state.Action(); },
             silentChip ? std::function<RadiodAnswer(const SpyRecord &)>(
                              [](const SpyRecord &) { return RadiodAnswer{RadiodAnswer::Silent}; })
                        : chipAt(versionRecord(2, 1, 0)));
        ASSERT_EQ(result, Status::FAIL) << allText(log_);
        EXPECT_EQ(state.information().irsCode, c.code);
        EndingPower power;
        board::ScopedPower installPower(power);
        ASSERT_EQ(board_timeSetRate(1000), 0); // the reboot's second
        EXPECT_THROW(state.OnFail(), RebootTaken);
        ASSERT_EQ(board_timeSetRate(0.001), 0);
        EXPECT_EQ(power.reasons, std::vector<std::string>{"sync; reboot"});
        EXPECT_TRUE(log_.contains("REBOOT CP, boot reason = 11, [System reboot after RSU.]"));
        EXPECT_EQ(RSU_GetSuIRSn(), c.code);
        // The word reaches the database: restored after a rollback, never spoilt.
        EXPECT_EQ((storedWord() >> 8) & 0xFF, c.code);
        EXPECT_EQ(storedWord() & 0x0F, RSU_SU_STAT_DISTRIBUTING);
        EXPECT_EQ(log_.contains("Rolling back to the last successfully installed Telit package"), c.rollback);
        if (c.rollback) {
            // The backup package's packages put back, forced.
            EXPECT_TRUE(log_.contains("Extraction command: /bin/tar -xvf /customapps/versions/cp_backup//backup.tgz"));
            EXPECT_EQ(opkgCalls(), "list-installed\n"
                                   "install --force-reinstall --force-downgrade /tmp/RSU/" +
                                       builder_.modem +
                                       " /tmp/RSU/Zeta.ipk /tmp/RSU/alpha.ipk\n"
                                       "install --force-reinstall --force-downgrade /tmp/RSU/" +
                                       builder_.modem + " /tmp/RSU/Zeta.ipk /tmp/RSU/alpha.ipk\n");
            EXPECT_TRUE(fs::is_empty(board_.path(RSU_UPGRADE_DIR)));
            EXPECT_FALSE(log_.contains("TELIT ROLLBACK FAILED")) << allText(log_);
            EXPECT_FALSE(fs::exists(board_.path(RSU_DB_ROLLBACK)));
        } else {
            EXPECT_EQ(opkgCalls().find("install "), std::string::npos);
        }
    }
}

} // namespace
