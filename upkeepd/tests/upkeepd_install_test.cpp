// The update's installation in the test process: the versions distribution
// (radio chip through a radiod played by the test on the broker, the modem
// packages through a board opkg script, the database copy and the rollback,
// the FOTA start, the peripheral hand-over) and the checks after the reboot.
// The reboots end in the power seam; the waits pass on board time, which the
// test moves only where a silence is scripted.
#include "DrivenClock.h"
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
#include "productionFile.h"
#include "radiod_vtl.h"
#include "rf_api_vtl.h"
#include "rsu-common/rsu.h"
#include "rsu-telit/RsuInstallation.h"
#include "rsu-telit/RsuTelitCommon.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "shmem_status.h"
#include "upkeepd_irs.h"
#include "upkeepd_power.h"
#include "upkeepd_vtl.h"
#include "vtllog_capture.h"
#include "vtlmqttc.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using paneltest::SpyRecord;

using upkeepdtest::EndingPower;
using upkeepdtest::RebootTaken;

// What the played radiod does with one request.
struct RadiodAnswer {
    // RadiodAnswer{RadiodAnswer::Silent} leaves code and data at their defaults. play() reads
    // those two only for a Reply.
    enum Kind { Reply, Silent } kind = Reply;
    uint32_t code = 0;              // reply number (80, 81, 82)
    std::vector<uint8_t> data = {}; // reply data
};

// Used as the message of failed assertions, so that a failing run shows how far the code under
// test came.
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
    // One snapshot is searched, so lines logged meanwhile cannot shift the index. Callers compare
    // two positions with EXPECT_LT; if the text expected first is missing, its position is the
    // number of lines and the check fails.
    const std::vector<vtllog::CapturedLine> lines = log.lines();
    size_t i = 0;
    while (i < lines.size() && lines[i].text.find(text) == std::string::npos) {
        ++i;
    }
    return i;
}

std::vector<uint8_t> versionRecord(uint8_t major, uint8_t minor, uint8_t patch)
{
    // The last two bytes are a little-endian number: 0x2C, 0x01 is 0x012C, or 300.
    // versionRecord(2, 1, 0) therefore stands for 2.1.0.0.4.300, the version that the code under
    // test logs for it. The last three numbers (0, 4, 300) are the same for every record made
    // here.
    return {major, minor, patch, 0, 4, 0x2C, 0x01};
}

class InstallTest : public ::testing::Test {
  protected:
    // The order matters. The database is made before shared memory reflects its tables, and the
    // spy subscribes before the client connects, so no message published by the code under test
    // can precede the subscription.
    void SetUp() override
    {
        PANEL_REQUIRE_NET_NAMESPACE();
        paneltest::makeFixtureDatabase(board_);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        ASSERT_EQ(vtldb_reflectPanelDBTablesOnShmem(), 0u);
        // The RSU_ calls here report success with 1, whereas the vtldb_, mqttc_ and board_time
        // calls report it with 0. Mixing the two up would turn a failed setup into a pass.
        ASSERT_EQ(RSU_CreateDirs(), 1);
        ASSERT_EQ(RSU_CreateMailboxes(), 1);
        fs::create_directories(board_.path("/tmp"));
        for (const char *topic : {"Process/RF_MANAGER", "Process/DEVICE_MANAGER", "Process/MSME"}) {
            spy_.subscribe(topic);
        }
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "UPKEEPD", nullptr), 0);
        ASSERT_EQ(board_timeStart(), 0);
        // At this rate a real second adds only a millisecond of board time. Even the 120 real
        // seconds that play() allows add about 0.12 s, so a wait of seconds runs out only through
        // board_timeAdvance() or a raised rate.
        ASSERT_EQ(board_timeSetRate(0.001), 0); // board time moves when the test moves it
        installOpkg("37.0.1.0.3.410");
    }
    // Runs before the fixture's members are destroyed, so the client leaves while the broker still
    // exists.
    void TearDown() override { mqttc_disconnect(); }

    // The board's opkg: notes its arguments (board root taken out) in
    // "calls", lists the installed "ZEP" package, exits once with "<verb>.exit".
    void installOpkg(const std::string &installed)
    {
        const std::string dir = board_.path("/data/opkg/bin");
        fs::create_directories(dir);
        // The unrelated first row makes the reader pick out the ZEP row instead of taking whatever
        // is listed first.
        board_.writeFile("/data/opkg/bin/installed", "base-files - 3.0\nZEP - " + installed + "\n");
        // sed uses # as its delimiter because the board root contains slashes; with the root
        // removed, tests can compare plain board paths. "calls" is only ever appended to. The exit
        // file is removed once used, so a second install succeeds, whereas "damage" stays and
        // makes each later install overwrite the database again.
        board_.writeFile("/data/opkg/bin/opkg", "#!/bin/sh\nd=$(dirname \"$0\")\necho \"$*\" | sed \"s#" +
                                                    board_.root() +
                                                    "##g\" >> \"$d/calls\"\n"
                                                    "[ \"$1\" = list-installed ] && cat \"$d/installed\"\n"
                                                    "[ \"$1\" = install ] && [ -e \"$d/damage\" ] && echo damaged > " +
                                                    board_.path(VTLDB_PATH) +
                                                    "\n"
                                                    "[ -e \"$d/$1.exit\" ] || exit 0\n"
                                                    "s=$(cat \"$d/$1.exit\"); rm \"$d/$1.exit\"; exit $s\n");
        ASSERT_EQ(chmod((dir + "/opkg").c_str(), 0755), 0);
    }
    std::string opkgCalls() const { return paneltest::readFile(board_.path("/data/opkg/bin/calls")); }

    void setPanelPackage(uint8_t suType, uint8_t deviceType = 0)
    {
        rsuparameters_tbl_t &p = getSharedMemoryWritable()->rsuParameters;
        // Clears every field that an earlier case of the same test left behind. Callers that need
        // a status or a failure code must therefore set it after this method, as
        // RecoveryTest::installed() does.
        p = rsuparameters_tbl_t{};
        // The struct was zeroed just before and the copy stops one byte short of the field, so the
        // path stays terminated. Its file name, panel.tgz, is the name packages() gives the
        // archive in the upgrade folder.
        strncpy(p.rsu_filePath, "/fw/panel.tgz", sizeof p.rsu_filePath - 1);
        p.rsu_deviceType = deviceType;
        RSU_SetSuType(suType, 0);
    }

    // The new package in the upgrade folder, the installed one's manifest
    // (and archive) in the backup folder.
    void packages(const std::string &newRadio, const std::string &installedRadio)
    {
        // A second builder with its own source folder keeps the installed package apart from
        // builder_, which goes on describing the new one. Only the radio image is set differently
        // here. Whether the modem needs an install is steered separately, through the version
        // given to installOpkg().
        rsutest::PackageBuilder installed(board_.path("/sim/old"));
        installed.radio = installedRadio;
        installed.build(board_.path(std::string(RSU_BACKUP_DIR) + "backup.tgz"));
        board_.writeFile(RSU_OLD_MANIFEST, installed.manifest());
        builder_.radio = newRadio;
        builder_.build(board_.path(std::string(RSU_UPGRADE_DIR) + "panel.tgz"));
    }

    std::vector<SpyRecord> radiodRequests() const
    {
        // Copies the matching records in the order in which the spy saw them. The list only grows
        // until spy_.clear(), which is why play() can keep an index into it.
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
        // Written by the runner thread and polled by the test thread, hence atomic. Plain
        // variables that body fills, such as a result, may be read by the caller only because
        // play() joins the runner before it returns.
        std::atomic<bool> done{false};
        std::thread runner([&] {
            body();
            done = true;
        });
        size_t handled = radiodRequests().size(); // earlier requests were answered then
        // The limit is in real time on purpose: board time hardly moves by itself and could not
        // end a stuck run.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            const std::vector<SpyRecord> requests = radiodRequests();
            for (; handled < requests.size(); ++handled) {
                // A keep-alive expects no reply. Answering it would leave a message in the mailbox
                // that the next request would take for its own.
                if (requests[handled].command == RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE) {
                    continue;
                }
                const RadiodAnswer answer = script(requests[handled]);
                if (answer.kind == RadiodAnswer::Silent) {
                    // The count is taken first, so exactly one more such line ends this silence,
                    // even if earlier waits have already logged the same text. Each turn moves
                    // board time by 1000 ms. The check of done keeps the loop from spinning on
                    // when the body finishes without logging.
                    const size_t ended = log_.count(silenceEnds);
                    while (!done && log_.count(silenceEnds) == ended) {
                        board_timeAdvance(1000);
                        std::this_thread::sleep_for(2ms);
                    }
                } else {
                    // The reply goes straight into the mailbox the requester reads, not back over
                    // the broker. An answer's code may deliberately differ from the one the
                    // request asked for, which is how a late reply is played.
                    ASSERT_EQ(RSU_MailboxSendToNonBlockingMailboxHandler(answer.code, answer.data.data(),
                                                                         static_cast<uint32_t>(answer.data.size()), 0),
                              1);
                }
            }
            // Asked about every 2 ms, and each true adds one board second, so a wait of 300 s
            // passes in a few hundred turns. A test may also use idle as a hook that acts by
            // itself and returns false.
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
            // The reply number is the command plus 72: 8 gives 80, 9 gives 81 and 10 gives 82.
            // Only the version request gets data back; the other replies are empty.
            return RadiodAnswer{RadiodAnswer::Reply, uint32_t(r.command) + 72u,
                                r.command == RADIOD_MQTT_API_CMD_TYPE_GET_VERSION_FROM_CC1352 ? chipVersion
                                                                                              : std::vector<uint8_t>{}};
        };
    }

    static uint16_t storedWord()
    {
        // Starts with all bits set, so a query that leaves the value untouched yields 0xFFFF and
        // cannot pass for a cleared word of 0. The tests read the word as status in the low four
        // bits, type in the next four and failure code in the high byte: 0x0945 is code 9, type 4,
        // status 5.
        uint32_t value = 0xFFFFFFFF;
        EXPECT_EQ(transact_getvalue(&value, sizeof value, "SELECT rsuStatus FROM panel_status;", nullptr), 0u);
        return static_cast<uint16_t>(value);
    }

    static std::string path20(const SpyRecord &r)
    {
        // Reads up to the terminating zero, so the record must be an image request. The caller
        // uses it only after the sizes of the records have been checked.
        return std::string(reinterpret_cast<const char *>(r.data.data() + RADIOD_REPLY_PATH_AT));
    }

    // The order of the members counts. builder_ takes its folder from board_, and the spy comes
    // after the broker. Destruction runs the other way, so the board's folder goes last.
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
        // True when the image must be sent, which happens for either of two reasons: the new
        // package differs from the installed one (301 against 300), or the chip itself runs
        // something else (2.0.9) although both packages agree.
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
        // The opkg script appends to this file, so without the removal the exact comparison below
        // would also see the calls of the case before. Removing a file that does not exist is no
        // error.
        fs::remove(board_.path("/data/opkg/bin/calls"));
        spy_.clear();
        log_.clear();
        RsuComponentNames names;
        RsuStateVersionsDistribution state(names);
        EXPECT_EQ(state.getName(), "Rsu State Version Distribution");
        int result = 0;
        // Action() blocks until radiod has replied, so it cannot run on the thread that plays
        // radiod.
        play([&] { result = state.Action(); }, chipAt(c.chip));
        ASSERT_EQ(result, Status::SUCCESS) << allText(log_);
        // SU status 5 in the database, stored before the extraction.
        EXPECT_EQ(storedWord() & 0x0F, RSU_SU_STAT_DISTRIBUTING);
        EXPECT_LT(lineOf(log_, "Extracting archive package..."), lineOf(log_, "Verifying package validity..."));
        EXPECT_TRUE(fs::exists(board_.path(std::string(RSU_UPGRADE_DIR) + "manifest.json")));
        EXPECT_FALSE(fs::exists(board_.path(RSU_NEW_MANIFEST)));
        // The copy for a rollback is made even when neither the chip nor the modem needs anything,
        // as in the first case.
        EXPECT_TRUE(fs::exists(board_.path(RSU_DB_ROLLBACK)));

        const std::vector<SpyRecord> requests = radiodRequests();
        std::vector<uint16_t> commands;
        for (const SpyRecord &r : requests) {
            commands.push_back(r.command);
            EXPECT_EQ(r.sender, "RSU");
            // Must stop the test when it fails, because the copies below read at fixed offsets
            // inside these 24 bytes.
            ASSERT_GE(r.data.size(), 24u);
            uint16_t reply = 0;
            uint32_t topic = 0;
            // Copied byte by byte because the fields lie inside a byte buffer, where a cast
            // pointer might be misaligned.
            memcpy(&reply, r.data.data() + RADIOD_REPLY_COMMAND_AT, 2);
            memcpy(&topic, r.data.data() + RADIOD_REPLY_TOPIC_AT, 4);
            // Each request names the reply it expects: for the version request, command 8, that is
            // 0x500 + 80 = 0x550.
            EXPECT_EQ(reply, 0x500 + 72 + r.command);
            EXPECT_EQ(topic, uint32_t{TOPIC_UPKEEPD});
            EXPECT_EQ(r.data.size(), r.command == RADIOD_MQTT_API_CMD_TYPE_UPDATE_IMAGE_IN_CC1352 ? 124u : 24u);
        }
        if (c.transfer) {
            // Command 8 asks for the version and 9 carries the image path. A transfer adds 9 and
            // 10, in that order, after the version is known.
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
    // Only the calls of the next run may be in the file when it is compared. The listed modem
    // version is now one below the manifest's 410, so this run has to install.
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
    // The modem package comes first and all packages go into a single opkg call. Zeta before alpha
    // agrees with byte order (Z is 0x5A, a is 0x61) but not with an order that ignores case. The
    // two force options let opkg accept a package of the same or an older version.
    EXPECT_EQ(opkgCalls(), "list-installed\ninstall --force-reinstall --force-downgrade /tmp/RSU/" + builder_.modem +
                               " /tmp/RSU/Zeta.ipk /tmp/RSU/alpha.ipk\n");
    EXPECT_LT(lineOf(log_, "Update CFU after a CP update via RSU."),
              lineOf(log_, "manually closing database before panel installation"));

    // OnSuccess: radiod's keep-alive, 2 s, radiod stopped.
    paneltest::SimSupervisor supervisor(
        PANEL_SUPERVISOR, board_,
        nlohmann::json{
            {"processes",
             {{{"name", "RADIOD"}, {"outside", {{"state", 2}, {"start", 0}, {"terminate", 0}, {"kill", 0}}}}}}}
            .dump());
    spy_.clear();
    // Board time moves only until the line about terminating the applications appears. That
    // carries OnSuccess() through its pause and then leaves the clock alone.
    play([&] { state.OnSuccess(); }, chipAt({}), "mq recv failed",
         [&] { return !log_.contains("Terminate LE910C1 applications before reboot"); });
    // The spy hears the keep-alive a moment after OnSuccess published it.
    ASSERT_TRUE(paneltest::waitUntil([&] { return !radiodRequests().empty(); })) << allText(log_);
    const std::vector<SpyRecord> keepAlive = radiodRequests();
    ASSERT_EQ(keepAlive.size(), 1u);
    EXPECT_EQ(keepAlive[0].command, RADIOD_MQTT_API_CMD_TYPE_WATCHDOG_KEEP_ALIVE);
    EXPECT_EQ(keepAlive[0].data.size(), 0u);
    EXPECT_TRUE(log_.contains("terminate process RADIOD OK!"));
    size_t stops = 0;
    for (const paneltest::SupervisorCall &call : supervisor.journal()) {
        // Adds 1 for each journal entry that meets all three conditions, so a refused or repeated
        // stop changes the sum.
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
    // The script runs on the test's own thread, inside play(), so its two counters need no
    // protection. An image request answered with 80 instead of 81 uses up one of the three tries,
    // just as a silence does.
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
    // One silence for the version request and two for the image. The late reply ended its wait
    // with a message, so it adds no such line.
    EXPECT_EQ(log_.count("mq recv failed"), 3u);
    EXPECT_TRUE(log_.contains("flash_version_image_to_CC1352"));
    EXPECT_TRUE(log_.contains("Communication with CC1352 failed"));
    EXPECT_EQ(state.information().irsCode, 9u);
    // No database copy and no opkg after a radio-chip failure.
    EXPECT_FALSE(fs::exists(board_.path(RSU_DB_ROLLBACK)));

    // A component name that does not fit the 104 bytes: no request at all.
    builder_.files.clear();
    // The name has 20 + 72 + 4 = 96 characters. With the 9 of "/tmp/RSU/" in front, the path is
    // 105 long, one more than the field holds.
    const std::string longName = "CC1352_2.1.0.0.4.301" + std::string(72, 'x') + ".bin";
    packages(longName, "CC1352_2.1.0.0.4.300.bin");
    spy_.clear();
    log_.clear();
    // The chip would answer everything here, so the failure can come only from the length check
    // made before the image request is sent.
    play([&] { result = state.Action(); }, chipAt(versionRecord(2, 1, 0)));
    EXPECT_EQ(result, Status::FAIL);
    std::vector<uint16_t> commands;
    for (const SpyRecord &r : radiodRequests()) {
        commands.push_back(r.command);
    }
    EXPECT_EQ(commands, std::vector<uint16_t>{8});
    EXPECT_TRUE(log_.contains("Image path too long for the request (105 bytes)"));
    EXPECT_EQ(state.information().irsCode, 9u);
}

TEST_F(InstallTest, EveryFailureStoresItsCodeAndReboots)
{
    const std::string radio = "CC1352_2.1.0.0.4.300.bin";
    struct Case {
        const char *what;
        std::function<void()> arrange;
        // The failure code expected in shared memory and in the database: 3 for an invalid
        // package, 9 for the radio chip, 8 for the database copy as well as for opkg.
        uint32_t code;
        // True only where opkg had already begun to change the installed packages. The earlier
        // failures leave nothing to put back.
        bool rollback;
    } cases[] = {
        {"package invalid",
         [&] {
             // The first build makes a sound archive. The second replaces it with one whose
             // alpha.ipk was altered through the callback, so the content no longer agrees with
             // the manifest.
             packages(radio, radio);
             builder_.build(board_.path(std::string(RSU_UPGRADE_DIR) + "panel.tgz"),
                            [](const std::string &dir) { rsutest::writeText(dir + "/RSU/alpha.ipk", "changed"); });
         },
         3, false},
        {"radio chip silent", [&] { packages(radio, radio); }, 9, false},
        {"database copy",
         [&] {
             packages(radio, radio);
             // A directory with something in it stands where the copy should go. It can be neither
             // opened as a file nor taken away by a plain remove, so the copy fails.
             fs::create_directories(board_.path(std::string(RSU_DB_ROLLBACK) + "/blocked"));
         },
         8, false},
        {"opkg failing",
         [&] {
             // The older installed version is needed to get as far as opkg at all. The exit file
             // makes only the first install fail, while "damage" also spoils the database during
             // the rollback's install. The stored word can then be right only if the database copy
             // is put back after that.
             packages(radio, radio);
             installOpkg("37.0.1.0.3.409");
             board_.writeFile("/data/opkg/bin/install.exit", "1");
             board_.writeFile("/data/opkg/bin/damage", ""); // the failed install spoils the database
         },
         8, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The database case leaves a directory here, which a plain remove would refuse. All of
        // this resetting comes before arrange(), because arrange() may replace the opkg version
        // and add the marker files again.
        fs::remove_all(board_.path(RSU_DB_ROLLBACK));
        fs::remove(board_.path("/data/opkg/bin/install.exit"));
        fs::remove(board_.path("/data/opkg/bin/damage"));
        installOpkg("37.0.1.0.3.410");
        c.arrange();
        fs::remove(board_.path("/data/opkg/bin/calls"));
        setPanelPackage(RSU_SU_TYPE_RSU);
        // Clears the code of the case before, so that the code found at the end was stored by this
        // one.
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
        // The reboot is noted in reasons and thrown as RebootTaken, so OnFail() ends at the point
        // where the board would go down instead of running on. The scoped object puts this power
        // in place for one case only.
        EndingPower power;
        board::ScopedPower installPower(power);
        // OnFail() runs on this thread, with nobody to advance board time for it. At rate 1000 its
        // one-second pause takes about a real millisecond; the slow rate is set again right after,
        // because the next case relies on it.
        ASSERT_EQ(board_timeSetRate(1000), 0); // the reboot's second
        EXPECT_THROW(state.OnFail(), RebootTaken);
        ASSERT_EQ(board_timeSetRate(0.001), 0);
        EXPECT_EQ(power.reasons, std::vector<std::string>{"sync; reboot"});
        EXPECT_TRUE(log_.contains("REBOOT CP, boot reason = 11, [System reboot after RSU.]"));
        EXPECT_EQ(RSU_GetSuIRSn(), c.code);
        // The word reaches the database: restored after a rollback, never spoilt.
        EXPECT_EQ((storedWord() >> 8) & 0xFF, c.code);
        // The status stays at 5 through the reboot, with the code beside it in the high byte. That
        // is the state RecoveryTest starts from when it checks that a stored failure gets
        // reported.
        EXPECT_EQ(storedWord() & 0x0F, RSU_SU_STAT_DISTRIBUTING);
        EXPECT_EQ(log_.contains("Rolling back to the last successfully installed Telit package"), c.rollback);
        if (c.rollback) {
            // The backup package's packages put back, forced.
            EXPECT_TRUE(log_.contains("Extraction command: /bin/tar -xvf /customapps/versions/cp_backup//backup.tgz"));
            // The install line appears twice: the attempt that failed and the rollback from the
            // backup archive. Both name the same files because the two packages differ in nothing
            // that opkg is given.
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
            // The blank after "install" is essential: it keeps "list-installed", which is called
            // in successful checks too, from matching.
            EXPECT_EQ(opkgCalls().find("install "), std::string::npos);
        }
    }
}

// The events of one kind ("IVT", "IPR", "IRS") a spy saw on "Process/MSME".
std::vector<std::string> events(const std::vector<SpyRecord> &records, const std::string &kind)
{
    std::vector<std::string> out;
    for (const SpyRecord &r : records) {
        const std::string text = r.dataText();
        // The kind may stand anywhere in the payload, since a status letter can come before it.
        if (r.topic == "Process/MSME" && text.find(kind) != std::string::npos) {
            out.push_back(text);
        }
    }
    return out;
}

// The IPR events as their status letter, code and state ("AIPR3").
std::vector<std::string> iprEvents(const std::vector<SpyRecord> &records)
{
    std::vector<std::string> out;
    for (const std::string &text : events(records, "IPR")) {
        const size_t at = text.find("IPR");
        // Takes the letter before "IPR", the three letters themselves and the last character of
        // the text. When nothing precedes "IPR" there is no status letter, so the whole text is
        // returned and shows up in the failed comparison.
        out.push_back(at > 0 ? text.substr(at - 1, 4) + text.back() : text);
    }
    return out;
}

// What the ICR event reports besides the shared area's defaults: the
// production record and the modem's versions (cellnetd's, on the board).
void identityForIcr(const paneltest::TempBoardRoot &board)
{
    board.writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "hardwareRevisionHex": "08",
                                             "productionLine": "01", "productionYear": "24", "productionWeek": "10"})");
    shared_memory_s *shm = getSharedMemoryWritable();
    // The lengths include the terminating zero: six characters plus one here, three plus one
    // below.
    std::memcpy(shm->noDBParameters._modemAppVersion, "250226", 7);
    std::memcpy(shm->noDBParameters._modemBetaAppVersion, "000", 4);
}

// The board's supervisor with radiod and the messenger in the given states.
std::unique_ptr<paneltest::SimSupervisor> supervisorWith(const paneltest::TempBoardRoot &board, int radiod,
                                                         int messenger)
{
    nlohmann::json rows = nlohmann::json::array();
    for (const auto &[name, state] : {std::pair<const char *, int>{"RADIOD", radiod}, {"MESSENGER", messenger}}) {
        // In these rows state 2 serves as running and 0 as not running. The start, terminate and
        // kill calls all answer 0, the result that counts as success in the journal.
        rows.push_back({{"name", name}, {"outside", {{"state", state}, {"start", 0}, {"terminate", 0}, {"kill", 0}}}});
    }
    return std::make_unique<paneltest::SimSupervisor>(PANEL_SUPERVISOR, board,
                                                      nlohmann::json{{"processes", rows}}.dump());
}

class RecoveryTest : public InstallTest {
  protected:
    // An installed package waiting for its checks: the new package in the
    // upgrade folder, the old one in the backup folder, the word at 5.
    void installed(uint8_t suType, uint8_t irs = 0)
    {
        packages("CC1352_2.1.0.0.4.301.bin", "CC1352_2.1.0.0.4.300.bin");
        // The manifest is laid out as the extraction before the reboot leaves it, next to the
        // archive. The type, status and code follow afterwards because setPanelPackage() clears
        // the parameters first.
        board_.writeFile(std::string(RSU_UPGRADE_DIR) + "manifest.json", builder_.manifest());
        setPanelPackage(suType);
        RSU_SetSuStat(RSU_SU_STAT_DISTRIBUTING, 0);
        RSU_SetSuIRSn(irs, 1);
    }
    // Action, then OnSuccess or OnFail as the procedure calls them.
    int runState(RsuStateSystemInitializationAndRecovery &state, const std::vector<uint8_t> &chip)
    {
        int result = 0;
        // OnSuccess() and OnFail() run inside play() too, since the wait for the messenger needs
        // board time to move. Time starts to move with the first waiting line in the log, so
        // callers must clear log_ beforehand.
        play(
            [&] {
                result = state.Action();
                if (result == Status::SUCCESS) {
                    state.OnSuccess();
                } else {
                    state.OnFail();
                }
            },
            chipAt(chip), "mq recv failed", [this] { return log_.contains("Waiting for MESSENGER to begin its run"); });
        return result;
    }
};

TEST_F(RecoveryTest, TheNewVersionsRunSoThePackageBecomesTheBackupAndTheStationHearsIt)
{
    for (uint8_t suType : {RSU_SU_TYPE_RSU, RSU_SU_TYPE_LSU}) {
        SCOPED_TRACE(static_cast<int>(suType));
        auto supervisor = supervisorWith(board_, 2, 2);
        installed(suType);
        identityForIcr(board_);
        spy_.clear();
        log_.clear();
        RsuStateSystemInitializationAndRecovery state;
        EXPECT_EQ(state.getName(), "Rsu State System Initialization And Recovery");
        // The chip reports 2.1.0 with a last number of 300, while the new package's image is 301,
        // and the check still succeeds. The last number thus does not decide here, unlike before
        // the installation, where 300 against 301 causes a transfer.
        ASSERT_EQ(runState(state, versionRecord(2, 1, 0)), Status::SUCCESS) << allText(log_);
        EXPECT_TRUE(log_.contains("Telit installed version: 37.0.1.0.3.410"));
        EXPECT_TRUE(log_.contains("Fetched after RSU CC1352 version: Major 2 Minor 1 Patch 0"));
        EXPECT_TRUE(fs::is_empty(board_.path(RSU_UPGRADE_DIR)));
        // The new package takes over the backup role completely: its manifest replaces the old
        // one, its archive moves in and the previous archive goes. A later rollback would then
        // restore this version.
        EXPECT_EQ(paneltest::readFile(board_.path(RSU_OLD_MANIFEST)), builder_.manifest());
        EXPECT_TRUE(fs::exists(board_.path(std::string(RSU_BACKUP_DIR) + "panel.tgz")));
        EXPECT_FALSE(fs::exists(board_.path(std::string(RSU_BACKUP_DIR) + "backup.tgz")));
        EXPECT_TRUE(log_.contains("Qub+ Package Version successfully deployed:4.1.0.233.2.17"));
        // The panel's inventory (device 0, type 0), the production record
        // from its own thread, and IPR (0, 3) and (1, 3), or (1, 1) for a local update.
        ASSERT_TRUE(spy_.waitFor([&](const auto &records) {
            // Only the number of each kind is awaited, because the ICR event comes from a thread
            // of its own and may arrive before or after the others.
            return events(records, "IVT").size() == 1 && events(records, "ICR").size() == 1 &&
                   events(records, "IPR").size() == (suType == RSU_SU_TYPE_LSU ? 1u : 2u);
        })) << allText(log_);
        EXPECT_TRUE(log_.contains("MESSENGER_SendIVTEvent deviceId [0] deviceType [0]"));
        const std::vector<std::string> ipr =
            suType == RSU_SU_TYPE_LSU ? std::vector<std::string>{"DIPR1"} : std::vector<std::string>{"AIPR3", "DIPR3"};
        EXPECT_EQ(iprEvents(spy_.records()), ipr);
        EXPECT_TRUE(log_.contains("Start a thread for sending ICN message"));
        EXPECT_TRUE(events(spy_.records(), "IRS").empty());
        // The whole word is zero, not just its status, so the next start finds no installation
        // left to check.
        EXPECT_EQ(storedWord(), 0);
        EXPECT_EQ(RSU_GetSuStat(), 0);
    }
}

TEST_F(RecoveryTest, AStoredOrFoundFailureIsReportedOnceTheMessengerRuns)
{
    struct Case {
        const char *what;
        // A code stored before the reboot is reported as it stands, even though the versions in
        // that case all match. With 0 here, the failure has to be found by comparing versions.
        uint8_t storedIrs;
        std::string opkgVersion;
        std::vector<uint8_t> chip;
        uint32_t reported;
    } cases[] = {
        {"failure stored before the reboot", 8, "37.0.1.0.3.410", versionRecord(2, 1, 0), 8},
        // Only a part of the manifest's version: no match.
        {"modem version only contained in the name", 0, "37.0.1.0.3.41", versionRecord(2, 1, 0), 8},
        {"radio chip runs another version", 0, "37.0.1.0.3.410", versionRecord(2, 1, 1), 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto supervisor = supervisorWith(board_, 2, 2);
        installed(RSU_SU_TYPE_RSU, c.storedIrs);
        // Must follow SetUp(), which listed 410. In the second case the shorter 37.0.1.0.3.41 is a
        // true prefix of the manifest's version, so a mere substring search would wrongly accept
        // it.
        installOpkg(c.opkgVersion);
        spy_.clear();
        log_.clear();
        RsuStateSystemInitializationAndRecovery state;
        EXPECT_EQ(runState(state, c.chip), Status::FAIL);
        EXPECT_EQ(state.information().irsCode, c.reported);
        ASSERT_TRUE(spy_.waitFor([](const auto &records) { return upkeepdtest::irsEvents(records).size() == 1; }));
        const std::string irs = upkeepdtest::irsEvents(spy_.records())[0];
        // The event ends in a two-digit code. stoul reads it as decimal, so "08" gives 8 and the
        // leading zero does not make it octal.
        EXPECT_EQ(std::stoul(irs.substr(irs.size() - 2)), c.reported) << irs;
        // The old backup stays; the upgrade folder is emptied.
        EXPECT_TRUE(fs::exists(board_.path(std::string(RSU_BACKUP_DIR) + "backup.tgz")));
        EXPECT_TRUE(fs::is_empty(board_.path(RSU_UPGRADE_DIR)));
        EXPECT_EQ(storedWord(), 0);
        EXPECT_TRUE(events(spy_.records(), "IVT").empty());
    }

    // No messenger within 300 s: nothing sent, the word stays for the next start.
    auto supervisor = supervisorWith(board_, 2, 0);
    installed(RSU_SU_TYPE_RSU, 8);
    spy_.clear();
    log_.clear();
    RsuStateSystemInitializationAndRecovery state;
    EXPECT_EQ(runState(state, versionRecord(2, 1, 0)), Status::FAIL);
    // One line for each board second of the wait, hence 300. play() supplies these seconds through
    // its idle check.
    EXPECT_EQ(log_.count("Waiting for MESSENGER to begin its run"), 300u);
    EXPECT_TRUE(log_.contains("Fail to send ISR [E_RSU_INFO_RSU_FAIL]"));
    // The status is still 5 here, whereas the cases above end with a cleared word. The unsent
    // report is therefore not lost.
    EXPECT_EQ(storedWord() & 0x0F, RSU_SU_STAT_DISTRIBUTING);
    EXPECT_TRUE(upkeepdtest::irsEvents(spy_.records()).empty());
}

TEST_F(InstallTest, AServiceToolsGoAheadIsAwaitedAndAPeripheralPackageGoesToPeriphd)
{
    // Three records that are no go-ahead: given up.
    setPanelPackage(RSU_SU_TYPE_TSU, RF_API_DEV_TYPE_DANALOCK);
    RsuComponentNames names;
    RsuStateVersionsDistribution state(names);
    // The three messages are queued before Action() starts, so it finds each at once. That is why
    // it can run on this thread without anyone moving board time.
    for (uint32_t n : {1u, 2u, 3u}) {
        ASSERT_EQ(RSU_MailboxSendToBlockingMailboxHandler(n, nullptr, 0, 0), 1);
    }
    EXPECT_EQ(state.Action(), Status::ABORT);
    EXPECT_EQ(log_.count("Irelevant command received: readBytes 264 resp.cmd"), 3u);
    EXPECT_TRUE(log_.contains("No request arrived - rejected"));

    // The go-ahead within 30 s: a peripheral package is handed to periphd,
    // and the procedure ends without a reboot.
    log_.clear();
    RSU_SetSuStat(RSU_SU_STAT_DOWNLOADED, 0);
    int result = 0;
    bool goAheadSent = false;
    play([&] { result = state.Action(); }, chipAt({}), "mq recv failed",
         [&] {
             if (!goAheadSent && log_.contains("Waiting for a command to continue...")) {
                 // Leaves one second of the 30. The hook sends the go-ahead only after the waiting
                 // line has appeared, and the flag keeps it from sending a second one. It returns
                 // false because it moves board time itself.
                 board_timeAdvance(29000);
                 goAheadSent = RSU_MailboxSendToBlockingMailboxHandler(TSU_TOOL_GO_AHEAD, nullptr, 0, 0) == 1;
             }
             return false;
         });
    // ABORT is the normal end here: the work passes to periphd, so there is nothing for the
    // following states to do.
    EXPECT_EQ(result, Status::ABORT);
    EXPECT_TRUE(log_.contains("Intercepted the call to install pack"));
    EXPECT_TRUE(log_.contains("Finish State Machine for Device RSU"));
    // The message travels through the broker, so it may reach the spy after Action() has returned.
    ASSERT_TRUE(spy_.waitFor([](const auto &records) {
        for (const SpyRecord &r : records) {
            if (r.topic == "Process/DEVICE_MANAGER") {
                return true;
            }
        }
        return false;
    }));
    for (const SpyRecord &r : spy_.records()) {
        if (r.topic == "Process/DEVICE_MANAGER") {
            EXPECT_EQ(r.command, PERIPHD_START_RSU);
            EXPECT_EQ(r.sender, "RSU");
            EXPECT_EQ(r.data, std::vector<uint8_t>{RF_API_DEV_TYPE_DANALOCK});
        }
    }
    // Stays installed until the end of the test. It first shows that the hand-over causes no
    // reboot and later catches the one after the aborted panel package.
    EndingPower power;
    board::ScopedPower installPower(power);
    state.OnAbort();
    EXPECT_TRUE(power.reasons.empty());
    EXPECT_EQ(RSU_GetSuStat(), 0);
    EXPECT_EQ(RSU_GetSuType(), 0);

    // No go-ahead for a panel package: error status 2 and a reboot.
    setPanelPackage(RSU_SU_TYPE_TSU);
    log_.clear();
    // An idle check that is always true adds a board second on every turn, so the wait for the
    // go-ahead runs out within moments.
    play([&] { result = state.Action(); }, chipAt({}), "mq recv failed", [] { return true; });
    EXPECT_EQ(result, Status::ABORT);
    EXPECT_EQ(vtldb_getSharedMemory()->noDBParameters._errorStatus, 2);
    ASSERT_EQ(board_timeSetRate(1000), 0);
    EXPECT_THROW(state.OnAbort(), RebootTaken);
    EXPECT_TRUE(log_.contains("REBOOT CP, boot reason = 11, [System reboot after aborted TSU.]"));
    // The spy is not cleared anywhere in this test, so this covers all three runs: radiod is never
    // asked before a go-ahead for a panel package.
    EXPECT_TRUE(radiodRequests().empty());
}

TEST_F(InstallTest, AFotaIsStartedAndItsResultReadAfterTheModemsReboot)
{
    sim::ScriptedModem modem;
    ASSERT_TRUE(modem.start());
    ASSERT_EQ(RSU_InitModemClient(), 1);
    modem.onAt("AT#CGMR", "\r\n#CGMR: M0F.410006\r\n\r\nOK\r\n");
    modem.onAt("AT#SWPKGV", "\r\n25.30.416-P0F.416300\r\nM0F.410006\r\n\r\nOK\r\n");
    modem.onAt("AT#OTAUP=2", "\r\nOK\r\n");
    board_.writeFile(RSU_OPKG_CONF, "src/gz zep file:///data/feed\n");
    setPanelPackage(RSU_SU_TYPE_FOTA);
    // A different reason is stored first, so the 11 read back below must have been written by
    // Action().
    ASSERT_EQ(vtldb_updatePanelRebootReason(SOFT_RESET_TYPE_POWER_ON), 0u);
    RsuComponentNames names;
    RsuStateVersionsDistribution state(names);
    EXPECT_EQ(state.Action(), Status::SUCCESS) << allText(log_);
    // The start command has to be the last one sent, after the version queries. It is recorded
    // with its closing carriage return.
    EXPECT_EQ(modem.atCommands().back(), "AT#OTAUP=2\r");
    EXPECT_EQ(paneltest::readFile(board_.path(RSU_FOTA_PREVIOUS_VERSION)), "M0F.410006");
    EXPECT_EQ(paneltest::readFile(board_.path(RSU_OPKG_CONF_BACKUP)), "src/gz zep file:///data/feed\n");
    uint32_t reason = 0;
    ASSERT_EQ(vtldb_getPanelRebootReason(&reason), 0u);
    EXPECT_EQ(reason, 11u);
    EXPECT_EQ(storedWord() & 0xFF, 0x45); // type 4, status 5
    // The system reset waits 65535 s for the modem's own reboot.
    {
        EndingPower power;
        board::ScopedPower installPower(power);
        RsuStateSystemReset reset(names);
        // This clock lets the long wait pass without real time going by, and its readings before
        // and after give the exact length. The surrounding block ends both the clock and the power
        // seam before the recovery part begins.
        paneltest::DrivenClock clock;
        const uint64_t start = clock.monotonicMs();
        EXPECT_THROW(reset.Action(), RebootTaken);
        EXPECT_EQ(clock.monotonicMs() - start, 65535u * 1000u);
        EXPECT_EQ(power.reasons, std::vector<std::string>{"sync; reboot"});
    }

    // After the modem's reboot: result "0" is a success.
    auto supervisor = supervisorWith(board_, 2, 2);
    // Overwritten on purpose: only a restore from the copy made by Action() can bring the original
    // line back.
    board_.writeFile(RSU_OPKG_CONF, "changed by the update\n");
    board_.writeFile(RSU_FOTA_RESULT_CODE, "0\n");
    board_.writeFile(RSU_FOTA_RESULT_TEXT, "line one\n\n\nline two\n");
    identityForIcr(board_);
    RsuStateSystemInitializationAndRecovery recovery;
    spy_.clear();
    log_.clear();
    EXPECT_EQ(recovery.Action(), Status::SUCCESS);
    recovery.OnSuccess();
    // Both versions are the same because the scripted modem still gives its old answer. The
    // success therefore rests on the result code, not on a changed version.
    EXPECT_TRUE(log_.contains("FOTA INSTALATION RESULT  : SUCCESSFUL [M0F.410006 -> M0F.410006]"));
    EXPECT_EQ(log_.count("line one"), 1u);
    EXPECT_EQ(paneltest::readFile(board_.path(RSU_OPKG_CONF)), "src/gz zep file:///data/feed\n");
    // The inventory of the panel's second package (class 10), two IPR.
    EXPECT_TRUE(log_.contains("MESSENGER_SendIVTEvent deviceId [0] deviceType [10]"));
    ASSERT_TRUE(spy_.waitFor(
        [](const auto &records) { return events(records, "IPR").size() == 2 && events(records, "ICR").size() == 1; }));
    EXPECT_EQ(iprEvents(spy_.records()), (std::vector<std::string>{"AIPR3", "DIPR3"}));
    EXPECT_EQ(storedWord(), 0);

    // A missing result file: IRS 6 in the modem form.
    setPanelPackage(RSU_SU_TYPE_FOTA);
    // The successful run cleared the word, so the status must be set to 5 again before the same
    // recovery object can find a FOTA to check.
    RSU_SetSuStat(RSU_SU_STAT_DISTRIBUTING, 1);
    // Without this file the result counts as -1, not as 0, so an update that left no result is not
    // taken for a success.
    fs::remove(board_.path(RSU_FOTA_RESULT_CODE));
    spy_.clear();
    log_.clear();
    EXPECT_EQ(recovery.Action(), Status::FAIL);
    recovery.OnFail();
    EXPECT_TRUE(log_.contains("/cache/fota_redbend/installation_result_code.txt : <file not exists!>"));
    EXPECT_TRUE(log_.contains("FOTA INSTALATION RESULT  : UNSUCCESSFUL (ERROR CODE -1) !!!"));
    ASSERT_TRUE(spy_.waitFor([](const auto &records) { return upkeepdtest::irsEvents(records).size() == 1; }));
    const std::string irs = upkeepdtest::irsEvents(spy_.records())[0];
    EXPECT_EQ(irs.substr(irs.size() - 2), "06") << irs;
    EXPECT_EQ(irs.substr(irs.size() - 6, 2), "ZZ") << irs; // the modem's form
    EXPECT_EQ(storedWord(), 0);
}

} // namespace
