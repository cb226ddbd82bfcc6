#include "boardenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cerrno>
#include <fcntl.h>
#include <mqueue.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Sets the board variables for one test and restores them after it.
class BoardEnvTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const char *v : {BOARDENV_ROOT_VAR, BOARDENV_IPC_PREFIX_VAR, BOARDENV_BROKER_HOST_VAR,
                              BOARDENV_BROKER_PORT_VAR}) {
            unsetenv(v);
        }
        boardenv_reload();
    }
    static void set(const char *var, const char *value)
    {
        setenv(var, value, 1);
        boardenv_reload();
    }
};

TEST_F(BoardEnvTest, UnsetMeansTheBoardsOwnValues)
{
    TearDown();
    char out[64];
    EXPECT_STREQ(boardenv_root(), "");
    EXPECT_EQ(boardenv_isSimulated(), 0);
    EXPECT_STREQ(boardenv_path("/data/vtl/tmp/xel.db", out, sizeof out), "/data/vtl/tmp/xel.db");
    EXPECT_STREQ(boardenv_ipcName("/DevMqttQ", out, sizeof out), "/DevMqttQ");
    EXPECT_STREQ(boardenv_brokerHost(), "127.0.0.1");
    EXPECT_EQ(boardenv_brokerPort(), 1883);
}

TEST_F(BoardEnvTest, RootPrefixAndBrokerAreApplied)
{
    set(BOARDENV_ROOT_VAR, "/tmp/board7//");
    set(BOARDENV_IPC_PREFIX_VAR, "t7_");
    set(BOARDENV_BROKER_HOST_VAR, "127.0.0.2");
    set(BOARDENV_BROKER_PORT_VAR, "41883");
    char out[64];
    EXPECT_EQ(boardenv_isSimulated(), 1);
    EXPECT_STREQ(boardenv_path("/proc/cmdline", out, sizeof out), "/tmp/board7/proc/cmdline");
    EXPECT_STREQ(boardenv_path("relative/file", out, sizeof out), "relative/file");
    EXPECT_STREQ(boardenv_ipcName("/panelSharedMemory", out, sizeof out), "/t7_panelSharedMemory");
    EXPECT_STREQ(boardenv_brokerHost(), "127.0.0.2");
    EXPECT_EQ(boardenv_brokerPort(), 41883);
    EXPECT_EQ(boardenv::path("/data/x"), "/tmp/board7/data/x");
}

TEST_F(BoardEnvTest, RefusesWhatDoesNotFit)
{
    set(BOARDENV_ROOT_VAR, "/tmp/a-rather-long-board-root");
    char small[16] = "untouched";
    EXPECT_EQ(boardenv_path("/data/vtl/tmp/xel.db", small, sizeof small), nullptr);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(boardenv_ipcName("NoSlash", small, sizeof small), nullptr);
    EXPECT_EQ(boardenv_path(nullptr, small, sizeof small), nullptr);
}

TEST_F(BoardEnvTest, BadPortKeepsTheDefault)
{
    for (const char *bad : {"0", "65536", "12ab", "-5"}) {
        set(BOARDENV_BROKER_PORT_VAR, bad);
        EXPECT_EQ(boardenv_brokerPort(), 1883) << bad;
    }
}

}  // namespace

TEST_F(BoardEnvTest, QueuesAreClosedToOtherUsers)
{
    set(BOARDENV_IPC_PREFIX_VAR, ("qm" + std::to_string(getpid()) + "_").c_str());
    const mqd_t queue = boardenv::openQueue("/ModeProbeQ", O_RDWR, 4, 16);
    ASSERT_NE(queue, static_cast<mqd_t>(-1)) << errno;
    struct stat st {};
    ASSERT_EQ(fstat(queue, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    ASSERT_EQ(mq_send(queue, "x", 1, 0), 0);
    // Another user (nobody) can neither open it to read nor to write.
    const std::string name = boardenv::ipcName("/ModeProbeQ");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        const bool read = mq_open(name.c_str(), O_RDONLY) != static_cast<mqd_t>(-1);
        const bool write = mq_open(name.c_str(), O_WRONLY) != static_cast<mqd_t>(-1);
        _exit(read || write ? 1 : (errno == EACCES ? 0 : 3));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    mq_close(queue);
    mq_unlink(name.c_str());
}
