#include "OtherUser.h"
#include "TestUtil.h"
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

// Whatever the umask, and whatever mode an older queue of the same name had,
// a board queue ends with exactly its mode, and no other user opens it.
TEST_F(BoardEnvTest, QueuesAreClosedToOtherUsersWhateverTheUmask)
{
    set(BOARDENV_IPC_PREFIX_VAR, ("qm" + std::to_string(getpid()) + "_").c_str());
    const std::string name = boardenv::ipcName("/ModeProbeQ");
    struct Case {
        const char *what;
        bool recreate;
        mode_t mode;       // recreateQueue's argument; openQueue sets 0660
        bool olderOpenOne; // a queue of the name, open to everyone, exists
    };
    const Case cases[] = {
        {"openQueue, new", false, 0660, false},
        {"openQueue, an older open one", false, 0660, true},
        {"recreateQueue 0600", true, 0600, true},
        {"recreateQueue 0660", true, 0660, false},
        {"recreateQueue 0", true, 0, false},
    };
    for (const mode_t umaskValue : {mode_t{000}, mode_t{022}}) {
        for (const Case &c : cases) {
            const std::string what = std::string(c.what) + ", umask 0" + std::to_string(umaskValue);
            const mode_t previous = umask(umaskValue);
            if (c.olderOpenOne) {
                struct mq_attr attributes {};
                attributes.mq_maxmsg = 4;
                attributes.mq_msgsize = 16;
                const mqd_t older = mq_open(name.c_str(), O_RDWR | O_CREAT, 0666, &attributes);
                ASSERT_NE(older, static_cast<mqd_t>(-1)) << what;
                ASSERT_EQ(fchmod(older, 0666), 0);
                mq_close(older);
            }
            const mqd_t queue = c.recreate ? boardenv::recreateQueue("/ModeProbeQ", 4, 16, c.mode)
                                           : boardenv::openQueue("/ModeProbeQ", O_RDWR, 4, 16);
            umask(previous);
            ASSERT_NE(queue, static_cast<mqd_t>(-1)) << what << ": " << errno;
            struct stat st {};
            ASSERT_EQ(fstat(queue, &st), 0);
            EXPECT_EQ(st.st_mode & 0777, c.mode) << what;
            EXPECT_EQ(mq_send(queue, "x", 1, 0), 0) << what; // the program's own descriptor works
            EXPECT_EQ(paneltest::otherUserQueueAccess(name), "") << what;
            mq_close(queue);
            mq_unlink(name.c_str());
        }
    }
    // A mode that opens the queue to other users is refused, and nothing is made.
    errno = 0;
    EXPECT_EQ(boardenv::recreateQueue("/ModeProbeQ", 4, 16, 0666), static_cast<mqd_t>(-1));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(paneltest::queueExists(name));
}

// A queue that another user made first and holds open: whatever its mode is
// set to, that user still has its own descriptor. A reader makes its queue
// anew, a writer refuses it; nothing the other user sends reaches the
// program, nothing the program sends reaches that user.
TEST_F(BoardEnvTest, AQueueAnotherUserMadeFirstIsNeverUsed)
{
    set(BOARDENV_IPC_PREFIX_VAR, ("qo" + std::to_string(getpid()) + "_").c_str());
    const std::string name = boardenv::ipcName("/OwnerProbeQ");
    struct Case {
        const char *what;
        int flags;       // openQueue's; -1: recreateQueue
        bool madeAnew;   // else refused
    };
    const Case cases[] = {
        {"openQueue, its reader", O_RDWR, true},
        {"openQueue, a reader only", O_RDONLY, true},
        {"openQueue, a writer", O_WRONLY, false},
        {"recreateQueue", -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mq_unlink(name.c_str());
        paneltest::OtherUsersObject other(paneltest::OtherUsersObject::Kind::Queue, name, 16, 4);
        ASSERT_TRUE(other.made()) << other.error();
        errno = 0;
        const mqd_t queue = c.flags < 0 ? boardenv::recreateQueue("/OwnerProbeQ", 4, 16, 0600)
                                        : boardenv::openQueue("/OwnerProbeQ", c.flags, 4, 16);
        if (!c.madeAnew) {
            EXPECT_EQ(queue, static_cast<mqd_t>(-1));
            EXPECT_EQ(errno, EPERM);
            EXPECT_EQ(paneltest::queueOwner(name), static_cast<long>(paneltest::kOtherUser));
            continue;
        }
        ASSERT_NE(queue, static_cast<mqd_t>(-1)) << strerror(errno);
        struct stat st {};
        ASSERT_EQ(fstat(queue, &st), 0);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(paneltest::queueOwner(name), static_cast<long>(geteuid()));
        EXPECT_EQ(paneltest::otherUserQueueAccess(name), "");
        ASSERT_TRUE(other.send("INJECTED"));
        struct mq_attr attributes {};
        ASSERT_EQ(mq_getattr(queue, &attributes), 0);
        EXPECT_EQ(attributes.mq_curmsgs, 0) << "the other user's message reached the program";
        if (c.flags != O_RDONLY) {
            ASSERT_EQ(mq_send(queue, "panel", 5, 0), 0);
            EXPECT_EQ(other.waiting(), 1) << "the program's message reached the other user";
        }
        mq_close(queue);
    }
    mq_unlink(name.c_str());
}
