#include "OtherUser.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "vtllog_capture.h"
#include "vtlutils.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace paneltest;

namespace {

TEST(TempFile, OnlyTheTwoTemporaryFolders)
{
    struct Case {
        const char *path;
        bool temp;
    } const cases[] = {
        {"/tmp/x.log", true},  {"/tmp/", true},        {"/var/volatile/tmp/a", true},
        {"/tmpfile", false},   {"/tmp", false},        {"tmp/x", false},
        {"/var/tmp/x", false}, {"/data/tmp/x", false}, {"/var/volatile/tmpx", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vtlutils_is_temp_file(c.path), c.temp) << c.path;
    }
    EXPECT_FALSE(vtlutils_is_temp_file(nullptr));
}

class SysFiles : public ::testing::Test {
  protected:
    TempBoardRoot board;
};

TEST_F(SysFiles, AFixedNameIsMadeAnewAndNoLinkOnTheWayIsFollowed)
{
    // Another user's links in a shared folder, to a canary file and folder.
    board.writeFile("/data/canary.txt", "canary");
    board.writeFile("/data/canaries/inside.txt", "canary");
    std::filesystem::create_directories(board.path("/tmp"));
    std::filesystem::create_symlink(board.path("/data/canary.txt"), board.path("/tmp/fixed.txt"));
    std::filesystem::create_symlink(board.path("/data/canaries"), board.path("/tmp/folder"));

    const mode_t previous = umask(0); // the mode is set whatever the umask
    const int fd = vtlutils_createFresh("/tmp/fixed.txt", 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "ours", 4), 4);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    close(fd);
    umask(previous);
    EXPECT_FALSE(std::filesystem::is_symlink(board.path("/tmp/fixed.txt")));
    EXPECT_EQ(readFile(board.path("/data/canary.txt")), "canary");
    board.writeFile("/tmp/a folder/inside.txt", "kept");
    EXPECT_EQ(vtlutils_createFresh("/tmp/a folder", 0600), -1); // a folder is not removed
    EXPECT_EQ(vtlutils_createFresh(nullptr, 0600), -1);

    const struct {
        const char *folder;
        bool opens;
    } folders[] = {
        {"/tmp/folder/", false},  {"/tmp/folder/made/", false}, {"/tmp/../data/", false},
        {"/tmp/own/made/", true}, {"/tmp/a folder", true},
    };
    for (const auto &f : folders) {
        const int dir = vtlutils_openFolderNoFollow(f.folder, 0700);
        EXPECT_EQ(dir >= 0, f.opens) << f.folder;
        if (dir >= 0) {
            close(dir);
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(board.path("/tmp/own/made")));
    // A folder to keep the program's files in: its own, and no one else may
    // put a name in it.
    std::filesystem::create_directories(board.path("/tmp/open"));
    ASSERT_EQ(chmod(board.path("/tmp/open").c_str(), 0777), 0);
    std::filesystem::create_directories(board.path("/tmp/others"));
    ASSERT_EQ(chown(board.path("/tmp/others").c_str(), geteuid() + 1, static_cast<gid_t>(-1)), 0);
    for (const auto &f : {std::make_pair("/tmp/own/made/", true), std::make_pair("/tmp/open/", false),
                          std::make_pair("/tmp/others/", false), std::make_pair("/tmp/folder/", false)}) {
        const int dir = vtlutils_openOwnFolder(f.first, 0700);
        EXPECT_EQ(dir >= 0, f.second) << f.first;
        if (dir >= 0) {
            close(dir);
        }
    }
    EXPECT_EQ(std::vector<std::string>{"inside.txt"}, [&] {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(board.path("/data/canaries"))) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }());
}

// What another user without root (nobody) made first in a shared folder
// (the board's "/tmp", mode 1777 as on the board).
class SharedFolder : public SysFiles {
  protected:
    void SetUp() override
    {
        std::filesystem::create_directories(board.path("/tmp"));
        ASSERT_EQ(chmod(board.path("/tmp").c_str(), 01777), 0);
        tmp = open(board.path("/tmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(tmp, 0);
    }
    void TearDown() override { close(tmp); }
    int tmp = -1;
};

TEST_F(SharedFolder, AnotherUsersFileIsMadeAnewOrLeftAloneNeverWrittenInto)
{
    ASSERT_TRUE(makeAsOtherUser(board.path("/tmp/theirs.txt"), "theirs"));
    // The other user keeps its file open to read what the panel writes.
    const int kept = open(board.path("/tmp/theirs.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(kept, 0);

    // A program that is not root cannot remove it from the sticky folder:
    // refused, and the file stays as it was.
    EXPECT_EQ(asOtherUser(
                  [&] {
                      const int fd = vtlutils_createFreshAt(tmp, "theirs.txt", 0600);
                      return fd < 0 && (errno == EPERM || errno == EACCES) ? 0 : 1;
                  },
                  65533),
              0);
    EXPECT_EQ(readFile(board.path("/tmp/theirs.txt")), "theirs");

    // Root removes it and makes its own.
    const int fd = vtlutils_createFresh("/tmp/theirs.txt", 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "ours", 4), 4);
    close(fd);
    struct stat st {};
    ASSERT_EQ(lstat(board.path("/tmp/theirs.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    char seen[16] = {};
    EXPECT_EQ(read(kept, seen, sizeof seen), 6);
    EXPECT_STREQ(seen, "theirs");
    close(kept);
}

// What else than a file another user puts at a name made anew: root removes
// it (a folder with what it holds, a link as a link) and makes its file; a
// program that is not root cannot remove it from the sticky folder, refuses
// it and leaves it as it is.
TEST_F(SharedFolder, WhateverAnotherUserPutAtTheNameIsRemovedOrLeftAlone)
{
    for (const Planted planted : {Planted::Folder, Planted::DanglingLink, Planted::Pipe}) {
        SCOPED_TRACE(nameOf(planted));
        const std::string path = board.path("/tmp/planted.txt");
        ASSERT_EQ(plantAsOtherUser(path, planted), 0);
        struct stat before {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        EXPECT_EQ(asOtherUser(
                      [&] {
                          const int fd = vtlutils_createFreshAt(tmp, "planted.txt", 0600);
                          return fd < 0 && (errno == EPERM || errno == EACCES) ? 0 : 1;
                      },
                      65533),
                  0);
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);

        const int fd = vtlutils_createFresh("/tmp/planted.txt", 0600);
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_EQ(write(fd, "ours", 4), 4);
        close(fd);
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_EQ(after.st_uid, geteuid());
        EXPECT_EQ(readFile(path), "ours");
        // Nothing of the other user's is left aside in the folder.
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(board.path("/tmp"))) {
            names.push_back(e.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"planted.txt"});
        std::filesystem::remove(path);
    }
}

// Another user's process that makes the file again each time it is gone:
// the panel still makes its file anew at every try.
TEST_F(SharedFolder, ALoopThatMakesTheFileAgainDoesNotStopItsMaking)
{
    const std::string path = board.path("/tmp/raced.txt");
    OtherUsersLoop loop(OtherUsersLoop::Kind::File, path);
    ASSERT_TRUE(loop.made()) << loop.error();
    constexpr int kTries = 20;
    int failed = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        ASSERT_TRUE(loop.madeAgain());
        const int fd = vtlutils_createFresh("/tmp/raced.txt", 0600);
        if (fd < 0) {
            ++failed;
            continue;
        }
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid());
        close(fd);
        ASSERT_EQ(unlink(path.c_str()), 0); // the loop's again for the next try
    }
    EXPECT_EQ(failed, 0) << "of " << kTries << " tries";
}

TEST_F(SharedFolder, AFixedNameIsReadOnlyAsThePanelsOwnRegularFile)
{
    board.writeFile("/data/vtl/etc/secret.conf", "secret");
    board.writeFile("/tmp/ours.bin", "ours");
    ASSERT_TRUE(makeAsOtherUser(board.path("/tmp/theirs.bin"), "theirs"));
    std::filesystem::create_symlink(board.path("/data/vtl/etc/secret.conf"), board.path("/tmp/link.bin"));
    ASSERT_EQ(link(board.path("/data/vtl/etc/secret.conf").c_str(), board.path("/tmp/second.bin").c_str()), 0);
    ASSERT_EQ(mkfifo(board.path("/tmp/pipe.bin").c_str(), 0666), 0);
    ASSERT_TRUE(makeAsOtherUser(board.path("/tmp/folder"), std::nullopt));
    board.writeFile("/tmp/folder/ours.bin", "ours, in another user's folder");
    const struct {
        const char *path;
        int error; // 0: opens
    } cases[] = {
        {"/tmp/ours.bin", 0},
        {"/tmp/theirs.bin", EPERM},
        {"/tmp/link.bin", ELOOP},
        {"/tmp/second.bin", EPERM},
        {"/tmp/pipe.bin", EINVAL},
        {"/tmp/missing.bin", ENOENT},
        {"/tmp/folder/ours.bin", EPERM},
        {"/tmp/", EINVAL},
    };
    for (const auto &c : cases) {
        errno = 0;
        const int fd = vtlutils_openOwnFile(c.path);
        EXPECT_EQ(fd >= 0 ? 0 : errno, c.error) << c.path;
        if (fd >= 0) {
            char got[8] = {};
            EXPECT_EQ(read(fd, got, sizeof got - 1), 4) << c.path; // a blocking read of the whole file
            EXPECT_STREQ(got, "ours");
            close(fd);
        }
    }
    EXPECT_EQ(vtlutils_openOwnFile(nullptr), -1);
}

// What is handed on by name (to libcurl, paho, the cipher) is only the
// panel's own file: each one that is not is named in the log.
TEST_F(SharedFolder, OnlyThePanelsOwnFilesAreHandedOnByName)
{
    vtllog::Capture log;
    board.writeFile("/tmp/own.pem", "own");
    ASSERT_TRUE(makeAsOtherUser(board.path("/tmp/theirs.pem"), "theirs"));
    EXPECT_TRUE(vtlutils_isOwnFile("/tmp/own.pem"));
    EXPECT_TRUE(vtlutils_ownTlsFiles("/tmp/own.pem", nullptr, "/tmp/own.pem"));
    EXPECT_FALSE(vtlutils_ownTlsFiles("/tmp/own.pem", "/tmp/theirs.pem", "/tmp/missing.pem"));
    EXPECT_TRUE(log.contains("The TLS file /tmp/theirs.pem is not the panel's own: Operation not permitted"));
    EXPECT_TRUE(log.contains("The TLS file /tmp/missing.pem is not the panel's own: No such file or directory"));
    EXPECT_FALSE(log.contains("/tmp/own.pem is not"));

    const unsigned char key[VTLUTILS_AES128_KEY_LENGTH] = {};
    EXPECT_EQ(vtlutils_crypt_aes128ecb("/tmp/theirs.pem", "/tmp/out.enc", key, 1), 4);
    EXPECT_TRUE(log.contains("Error opening input file: /tmp/theirs.pem"));
    EXPECT_EQ(vtlutils_crypt_aes128ecb("/tmp/own.pem", "/tmp/out.enc", key, 1), 0);
}

TEST_F(SharedFolder, AFolderBelowTheSharedOneMustBeTheProgramsOwnAllTheWay)
{
    // "/tmp/certificates" made first by the other user: its "ca/" would be
    // the panel's, and still theirs to swap.
    ASSERT_TRUE(makeAsOtherUser(board.path("/tmp/certificates"), std::nullopt));
    // A folder of the panel that anyone may write in, on the way.
    std::filesystem::create_directories(board.path("/tmp/open"));
    ASSERT_EQ(chmod(board.path("/tmp/open").c_str(), 0777), 0);
    const struct {
        const char *folder;
        bool opens;
    } cases[] = {
        {"/tmp/certificates/ca/", false},
        {"/tmp/certificates/", false},
        {"/tmp/open/own/", false},
        {"/tmp/own/deeper/", true},
        {"/tmp/", false /* the shared folder is no folder of its own */},
    };
    for (const auto &c : cases) {
        errno = 0;
        const int dir = vtlutils_openOwnFolder(c.folder, 0700);
        EXPECT_EQ(dir >= 0, c.opens) << c.folder;
        EXPECT_EQ(dir >= 0 ? 0 : errno, c.opens ? 0 : EPERM) << c.folder;
        if (dir >= 0) {
            close(dir);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(board.path("/tmp/certificates/ca")));
    EXPECT_FALSE(std::filesystem::exists(board.path("/tmp/open/own")));
    // Only a walk for the program's own folders asks this.
    const int dir = vtlutils_openFolderNoFollow("/tmp/certificates/", 0700);
    EXPECT_GE(dir, 0);
    close(dir);
}

TEST_F(SysFiles, AllocFileToBuffLoadsWholeFiles)
{
    // Binary content across several 256-byte reads.
    std::string content;
    for (int i = 0; i < 1000; ++i) {
        content += static_cast<char>(i * 7);
    }
    for (const std::string &c : {content, std::string()}) {
        board.writeFile("/data/vtl/blob.bin", c);
        char *buffer = nullptr;
        EXPECT_EQ(allocFileToBuff("/data/vtl/blob.bin", &buffer), static_cast<long>(c.size()));
        ASSERT_NE(buffer, nullptr); // an empty file also gets a buffer
        EXPECT_EQ(std::string(buffer, c.size()), c);
        free(buffer);
    }

    char sentinel = 0;
    char *buffer = &sentinel;
    EXPECT_EQ(allocFileToBuff("/data/vtl/missing.bin", &buffer), -1);
    EXPECT_EQ(buffer, &sentinel);
    EXPECT_EQ(allocFileToBuff(nullptr, &buffer), -1);
    EXPECT_EQ(allocFileToBuff("/data/vtl/blob.bin", nullptr), -1);
}

TEST_F(SysFiles, AllocFileToBuffNeverReadsPastTheSizeItTook)
{
    // A kernel file reports size 0 but has content: it stands for a file that
    // grew after its size was read. The sanitizer catches any overrun.
    std::string link = board.path("/data/vtl/version");
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    std::filesystem::create_symlink("/proc/version", link);
    char *buffer = nullptr;
    EXPECT_EQ(allocFileToBuff("/data/vtl/version", &buffer), 0);
    free(buffer);
}

TEST_F(SysFiles, AllocFileToBuffOpensReadOnly)
{
    // A file its owner may only read, loaded by a child that lacks the
    // capability to override file modes (this test runs as root).
    std::string real = board.writeFile("/data/vtl/readonly.bin", "locked");
    chmod(real.c_str(), 0444);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) == 0) {
            data[CAP_DAC_OVERRIDE / 32].effective &= ~(1u << (CAP_DAC_OVERRIDE % 32));
            syscall(SYS_capset, &header, data);
        }
        char *buffer = nullptr;
        long got = allocFileToBuff("/data/vtl/readonly.bin", &buffer);
        bool ok = got == 6 && buffer != nullptr && memcmp(buffer, "locked", 6) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(SysFiles, ReadTelitFwFileTakesTheFirstLineWithItsEnd)
{
    char out[64];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(vtlutils_readTelitFwFile(out, sizeof out), 2); // missing
    EXPECT_STREQ(out, "");

    board.writeFile("/var/run/version", "");
    EXPECT_EQ(vtlutils_readTelitFwFile(out, sizeof out), 2); // empty
    EXPECT_STREQ(out, "");

    board.writeFile("/var/run/version", "25.30.228-A0F.001234-B005\nsecond line\n");
    EXPECT_EQ(vtlutils_readTelitFwFile(out, sizeof out), 0);
    EXPECT_STREQ(out, "25.30.228-A0F.001234-B005\n");

    char small[9];
    memset(small, 'x', sizeof small);
    EXPECT_EQ(vtlutils_readTelitFwFile(small, sizeof small), 0);
    EXPECT_STREQ(small, "25.30.22"); // cut to size - 1
    EXPECT_EQ(vtlutils_readTelitFwFile(nullptr, 8), 2);
}

TEST(ModemVersion, ApplicationAndBetaNumbers)
{
    struct Case {
        const char *text;
        size_t size;
        int app;
        const char *appOut;
        int beta;
        const char *betaOut;
    } const cases[] = {
        {"25.30.228-A0F.001234-B005", 6, 0, "001234", 2, "005"}, // three beta digits only
        {"25.30.228-A0F.001234-B005", 3, 0, "001", 0, "005"},
        {"25.30.228-A0F.0012a4-B0x5", 6, 2, "", 2, "0"},
        {"25.30.228-A0F.0012a4-B0x5", 2, 0, "00", 2, "0"}, // digits cut at the letter
        {"25.30.228-A0F.123456", 6, 0, "123456", 2, ""},   // no "-B"
        {"A0F.12", 6, 2, "", 2, ""},                       // too few digits
        {"25.30.228-B005", 3, 2, "", 2, ""},               // no "A0F."
        {"A0F.1234567890-B123", 6, 0, "123456", 2, "123"}, // six characters at most
    };
    for (const Case &c : cases) {
        char out[16];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(getAppModemVersion(c.text, out, c.size), c.app) << c.text << " " << c.size;
        EXPECT_STREQ(out, c.appOut) << c.text << " " << c.size;
        EXPECT_EQ(out[c.size + 1], 'x') << c.text; // out holds size + 1 bytes

        memset(out, 'x', sizeof out);
        EXPECT_EQ(getAppBetaModemVersion(c.text, out, c.size), c.beta) << c.text << " " << c.size;
        EXPECT_STREQ(out, c.betaOut) << c.text << " " << c.size;
        EXPECT_EQ(out[c.size + 1], 'x') << c.text;
    }
    char out[8];
    EXPECT_EQ(getAppModemVersion(nullptr, out, 6), 2);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(getAppBetaModemVersion(nullptr, out, 3), 2);
    EXPECT_EQ(getAppModemVersion("A0F.123456", nullptr, 6), 2);
}

} // namespace
