// Panel-state predicates on prepared shared records, text tools, and the file
// and process helpers on a test board.
#include "FixtureDatabase.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "db.h"
#include "kitcore_files.h"
#include "kitcore_state.h"
#include "rf_api_vtl.h"
#include "security_vtl.h"
#include "shmem.h"
#include "vtllog_capture.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace paneltest;
namespace fs = std::filesystem;

namespace {

// A fresh shared area of a board with its database, every partition disarmed.
class KitcoreState : public ::testing::Test {
  protected:
    void SetUp() override
    {
        db_cleanup();
        makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        shm = getSharedMemoryWritable();
        ASSERT_NE(shm, nullptr);
        std::memset(shm, 0, sizeof *shm);
        for (partitioninfo_tbl_t &p : shm->controlPanelStatus.partitions) {
            p.state = STATE_DISARM;
        }
    }
    void TearDown() override { db_cleanup(); }

    Devices_s &learned(uint32_t globalId, uint32_t type)
    {
        Devices_s &d = shm->Devices[globalId];
        d.deviceType = type;
        d.localId = static_cast<uint8_t>(globalId - RFDETECTORS_GLOBAL_ID_OFFSET);
        d.status._learned = LEARNED_STATE_LEARNED;
        return d;
    }

    TempBoardRoot board;
    shared_memory_s *shm = nullptr;
};

TEST_F(KitcoreState, OpenTampersPerDeviceKindBypassAndPanelSwitch)
{
    learned(3, RF_API_DEV_TYPE_JY5).status._isTampered = 1; // a Jy5: never reported
    EXPECT_EQ(vtlutils_isDeviceTamperOpened(0), 0);

    shm->Devices[0].status._isTampered = 1; // the panel's own tamper
    EXPECT_EQ(vtlutils_isDeviceTamperOpened(0), 0);
    shm->panelParameters.panel_config_tamperEnabled = 1;
    EXPECT_EQ(vtlutils_isDeviceTamperOpened(0), 1);

    learned(5, RF_API_DEV_TYPE_TRUX).status._isTampered = 2; // a magnet, one zone bypassed
    shm->detectors[4].rfDetectors_magnetParams_magnet = 1;
    shm->detectors[4].rfDetectors_magnetParams_shock = 1;
    shm->detectors[4].zoneMode.mode_bypass = 1;
    shm->detectors[4].zoneMode.mode_bypassExpiry = -1;
    vtllog::Capture log;
    EXPECT_EQ(vtlutils_isDeviceTamperOpened(0), 2);
    EXPECT_TRUE(log.contains("Tamper of device 5 is open."));
    EXPECT_EQ(vtlutils_isDeviceTamperOpened(1), 0); // a device tamper: not the panel's
    shm->detectors[4].zoneMode2.mode_bypass = 1;    // both zones bypassed: skipped
    shm->detectors[4].zoneMode2.mode_bypassExpiry = -1;
    EXPECT_EQ(vtlutils_isDeviceTamperOpened(0), 1);
}

TEST_F(KitcoreState, TagsPartitionsIgnoreListAndDigests)
{
    userinterfaces_tbl_t &tag = shm->userInterfaces[7];
    tag.userInterfaces_id = 7;
    tag.userInterfaces_type = USERINTERFACE_TYPE_TAG;
    tag.userInterfaces_serialNumber = 0x1122334455667788ull;
    EXPECT_EQ(getTagUserId(0x1122334455667788ull), -1); // stored but inactive
    tag.userInterfaces_active = 1;
    EXPECT_EQ(getTagUserId(0x1122334455667788ull), 7);
    shm->userInterfaces[32] = tag; // the guard's record is not searched
    tag.userInterfaces_active = 0;
    EXPECT_EQ(getTagUserId(0x1122334455667788ull), -1);

    EXPECT_TRUE(isCPInDisarmOrArm());
    shm->controlPanelStatus.partitions[PARTITION_NIGHT].state = STATE_ENTRY_TIME;
    vtllog::Capture log;
    EXPECT_FALSE(isCPInDisarmOrArm());
    EXPECT_TRUE(log.contains("CP not in ARM or DISARM_MODE: partition PARTITION_NIGHT is state STATE_ENTRY_TIME ."));

    learned(3, RF_API_DEV_TYPE_QMV);
    learned(4, RF_API_DEV_TYPE_QMV);
    EXPECT_EQ(utils_ignoreListOfDevices(PARTITION_FULL, {}), 0u);
    EXPECT_EQ(utils_ignoreListOfDevices(PARTITION_FULL, {3, 250, 4}), 4u); // 250 is no device
    const uint8_t *ignored = shm->controlPanelStatus.ignoredDevices[PARTITION_IGN_FDN];
    EXPECT_NE(ignored[0] & (1u << 3), 0u);
    EXPECT_EQ(ignored[0] & (1u << 4), 0u); // never reached

    const std::string content(100000, 'x');
    board.writeFile("/data/clip.bin", content + "tail");
    uint8_t digest[MD5_DIGEST_SIZE];
    ASSERT_TRUE(utilsGetMd5Hash(board.path("/data/clip.bin").c_str(), digest));
    std::string hex;
    for (uint8_t b : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    EXPECT_EQ(commandOutput("md5sum " + board.path("/data/clip.bin")).substr(0, 32), hex);
    EXPECT_FALSE(utilsGetMd5Hash(board.path("/data/none.bin").c_str(), digest));
}

TEST(KitcoreText, SplitDigitsUuidsAndJsonKeys)
{
    EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(split("a,b,", ','), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(split("", ',').empty());
    EXPECT_TRUE(utils_isDigitStr("0123"));
    EXPECT_FALSE(utils_isDigitStr("12a"));
    EXPECT_TRUE(utils_isDigitStr(""));

    std::set<std::string> uuids;
    for (int i = 0; i < 20; ++i) {
        const std::string u = generateUuid();
        ASSERT_EQ(u.size(), 36u);
        EXPECT_EQ(u[14], '4'); // version 4
        EXPECT_EQ(u.find_first_not_of("0123456789abcdef-"), std::string::npos) << u;
        uuids.insert(u);
    }
    EXPECT_EQ(uuids.size(), 20u);
    EXPECT_EQ(generateVoidUuid(), "00000000-0000-0000-0000-000000000000");

    std::string ca, caFile = "ca.pem", key, keyFile = "key.pem";
    KeyValueFileList list{{"ca", ca, caFile}, {"key", key, keyFile}};
    EXPECT_TRUE(parseJsonKeys(R"({"ca": "CERT", "key": "KEY"})", list));
    EXPECT_EQ(ca + key, "CERTKEY");
    ca.clear();
    EXPECT_FALSE(parseJsonKeys(R"({"ca": "C2", "key": 5})", list));
    EXPECT_EQ(ca, "C2"); // earlier keys keep their values
    EXPECT_FALSE(parseJsonKeys("not json", list));
}

// ---- Files and commands ---------------------------------------------------------------

class KitcoreFiles : public ::testing::Test {
  protected:
    std::set<std::string> entries(const std::string &systemPath)
    {
        std::set<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(board.path(systemPath))) {
            names.insert(fs::relative(e.path(), board.path(systemPath)).string());
        }
        return names;
    }
    TempBoardRoot board;
};

TEST_F(KitcoreFiles, CommandOutputAndStatus)
{
    std::string output = "old";
    int status = -1, error = -1;
    EXPECT_TRUE(exec_and_read_from_shell("true", output, &status, &error));
    EXPECT_EQ(output, "");
    EXPECT_FALSE(exec_and_read_from_shell("echo partial; exit 3", output, &status, &error));
    EXPECT_EQ(status, 3);
    EXPECT_EQ(output, "partial\n");
    const std::string longLine(700, 'z');
    EXPECT_TRUE(exec_and_read_from_shell("printf '%s\\n%s' " + longLine + " end", output, &status));
    EXPECT_EQ(output, longLine + "\nend");
    EXPECT_EQ(exec_and_read_from_shell("printf abc"), "abc");
}

TEST_F(KitcoreFiles, DeletingAndEmptyingAsTheFactoryRestoreDoes)
{
    board.writeFile("/data/vtl/certs/a.pem", "a");
    board.writeFile("/data/vtl/certs/sub/b.pem", "b");
    board.writeFile("/data/vtl/keep.conf", "k");
    EXPECT_EQ(vtlutils_deleteFiles("/data/vtl/certs/*"), 0u);
    EXPECT_TRUE(fs::exists(board.path("/data/vtl/certs")));
    EXPECT_TRUE(entries("/data/vtl/certs").empty());
    EXPECT_TRUE(fs::exists(board.path("/data/vtl/keep.conf")));
    EXPECT_EQ(vtlutils_deleteFiles("/data/vtl/nothing/*"), 0u);
    EXPECT_EQ(vtlutils_deleteFiles("/data/vtl/nothing"), 0u);

    board.writeFile("/customapps/versions/cp_backup/manifest.json", "m");
    board.writeFile("/customapps/versions/cp_backup/old.bin", "o");
    board.writeFile("/customapps/versions/cp_upgrade/manifest.json", "u");
    board.writeFile("/customapps/versions/cp_upgrade/deep/x.bin", "x");
    board.writeFile("/customapps/versions/readme.txt", "r");
    EXPECT_EQ(vtlutils_emptyExcept("/customapps/versions/", "cp_backup", 0), 0u);
    EXPECT_EQ(entries("/customapps/versions"),
              (std::set<std::string>{"cp_backup", "cp_backup/manifest.json", "cp_backup/old.bin", "cp_upgrade",
                                     "readme.txt"}));
    EXPECT_EQ(vtlutils_emptyExcept("/customapps/versions/cp_backup", "manifest.json", 1), 0u);
    EXPECT_EQ(entries("/customapps/versions/cp_backup"), (std::set<std::string>{"manifest.json"}));
    EXPECT_EQ(vtlutils_emptyExcept("/customapps/missing/", "x", 0), 65u);

    board.writeFile("/data/factory.db", "factory");
    EXPECT_EQ(vtlutils_replaceFileWith("/data/vtl/tmp/xel.db", "/data/factory.db"), 65u); // no such folder
    board.writeFile("/data/vtl/tmp/xel.db", "current");
    EXPECT_EQ(vtlutils_replaceFileWith("/data/vtl/tmp/xel.db", "/data/factory.db"), 0u);
    EXPECT_EQ(readFile(board.path("/data/vtl/tmp/xel.db")), "factory");
    // Whole or not at all: nothing is left beside the target, and a failed
    // replacement leaves the old file.
    EXPECT_EQ(entries("/data/vtl/tmp"), (std::set<std::string>{"xel.db"}));
    EXPECT_EQ(vtlutils_replaceFileWith("/data/vtl/tmp/xel.db", "/data/missing.db"), 65u);
    EXPECT_EQ(readFile(board.path("/data/vtl/tmp/xel.db")), "factory");
    EXPECT_EQ(entries("/data/vtl/tmp"), (std::set<std::string>{"xel.db"}));
}

// An entry that cannot be removed (its folder is a read-only mount, in a
// mount namespace of a child process) makes both removals answer 65.
TEST_F(KitcoreFiles, AnEntryThatCannotBeRemovedIsReported)
{
    board.writeFile("/customapps/photos/locked/p1.jpg", "p");
    board.writeFile("/customapps/photos/free.jpg", "f");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string locked = board.path("/customapps/photos/locked");
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(locked.c_str(), locked.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, locked.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            _exit(100);
        }
        const uint32_t emptied = vtlutils_emptyExcept("/customapps/", "", 0);
        const uint32_t deleted = vtlutils_deleteFiles("/customapps/photos/*");
        _exit(emptied == 65 && deleted == 65 && !fs::exists(board.path("/customapps/photos/free.jpg")) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "no private mount namespace here (root is needed)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(KitcoreFiles, ComparingAndSavingFiles)
{
    board.writeFile("/data/a", "0123456789");
    board.writeFile("/data/b", "0123456789X");
    board.writeFile("/data/c", "0123456789");
    board.writeFile("/data/empty", "");
    vtllog::Capture log;
    EXPECT_FALSE(compareFileContentsCompact("/data/a", "/data/b"));
    EXPECT_TRUE(log.contains("Files differ: sizes are different."));
    EXPECT_TRUE(compareFileContentsCompact("/data/a", "/data/c"));
    EXPECT_FALSE(compareFileContentsCompact("/data/empty", "/data/empty"));
    EXPECT_FALSE(compareFileContentsCompact("/data/none", "/data/a"));
    EXPECT_TRUE(log.contains("Failed to read file: /data/none"));
    EXPECT_EQ(readFileToBytes("/data/a").size(), 10u);

    std::string ca = "CERT", caFile = "ca.pem", key = "KEY", keyFile = "key.pem";
    KeyValueFileList list{{"ca", ca, caFile}, {"key", key, keyFile}};
    EXPECT_FALSE(saveListToFilesystem("/data/vtl/missing/", list));
    EXPECT_EQ(caFile + keyFile, "ca.pemkey.pem"); // nothing written, names kept
    EXPECT_EQ(log.count("unable to save the key"), 2u);
    board.writeFile("/data/vtl/certs/.keep", "");
    EXPECT_TRUE(saveListToFilesystem("/data/vtl/certs/", list));
    EXPECT_EQ(caFile, "/data/vtl/certs/ca.pem");
    EXPECT_EQ(readFile(board.path("/data/vtl/certs/key.pem")), "KEY");
}

} // namespace
