// The shared area between processes: one creates it, others map it and see
// each other's writes; a re-creation works in place under their mappings.
#include "shmem.h"

#include "ChildProcess.h"
#include "OtherUser.h"
#include "TempBoardRoot.h"
#include "vtllog_capture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using paneltest::ChildProcess;
using paneltest::TempBoardRoot;

class SharedAreaTest : public ::testing::Test {
  protected:
    // Runs the probe program (another process of the panel) to its end.
    int probe(const std::vector<std::string> &args)
    {
        ChildProcess child(LIBSTORE_SHMEM_PROBE, args, board.environment());
        EXPECT_TRUE(child.wait());
        return child.exitCode();
    }
    std::string imei(const shared_memory_s *shm)
    {
        return std::string(shm->noDBParameters._imei, sizeof shm->noDBParameters._imei);
    }
    TempBoardRoot board;
};

TEST_F(SharedAreaTest, MissingAreaIsRetriedUntilItExists)
{
    EXPECT_EQ(vtldb_getSharedMemory(), nullptr);
    EXPECT_EQ(vtldb_getSharedMemory(), nullptr);
    ASSERT_EQ(probe({"create"}), 0);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    ASSERT_NE(shm, nullptr);
    EXPECT_EQ(vtldb_getSharedMemory(), shm); // mapped once per process
}

TEST_F(SharedAreaTest, ReaderSeesWhatAnotherProcessWrites)
{
    ASSERT_EQ(probe({"create"}), 0);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    ASSERT_NE(shm, nullptr);
    // A new area never shows a partition in state 0, the alarm state.
    for (const partitioninfo_tbl_t &p : shm->controlPanelStatus.partitions) {
        EXPECT_EQ(p.state, static_cast<uint32_t>(STATE_DISARM));
    }
    EXPECT_NE(shm->noDBParameters._startTime.seconds | shm->noDBParameters._startTime.nanoseconds, 0);

    ASSERT_EQ(probe({"write", "356938035643809", "12345678"}), 0);
    EXPECT_EQ(imei(shm), "356938035643809");
    EXPECT_STREQ(shm->accountNumber.accountNumber, "12345678");
    EXPECT_EQ(shm->controlPanelStatus.partitions[PARTITION_FULL].state, static_cast<uint32_t>(STATE_ARM));
}

TEST_F(SharedAreaTest, RecreationUnderAReaderKeepsWhatItShould)
{
    ASSERT_EQ(probe({"create"}), 0);
    const shared_memory_s *shm = vtldb_getSharedMemory();
    ASSERT_NE(shm, nullptr);
    ASSERT_EQ(probe({"write", "356938035643809", "12345678"}), 0);
    const noDBMonotonicTime_s firstStart = shm->noDBParameters._startTime;

    // With the keep flag: the run-time block survives, the configuration is
    // cleared for the refill, and the partitions keep their state until then.
    ASSERT_EQ(probe({"recreate-keep"}), 0);
    EXPECT_EQ(vtldb_getSharedMemory(), shm);
    EXPECT_EQ(imei(shm), "356938035643809");
    EXPECT_STREQ(shm->accountNumber.accountNumber, "");
    EXPECT_EQ(shm->controlPanelStatus.partitions[PARTITION_FULL].state, static_cast<uint32_t>(STATE_ARM));
    EXPECT_TRUE(std::memcmp(&firstStart, &shm->noDBParameters._startTime, sizeof firstStart) != 0)
        << "the start time is stamped anew";

    // Without it (boot): the run-time block starts from zero.
    ASSERT_EQ(probe({"create"}), 0);
    EXPECT_EQ(imei(shm), std::string(sizeof shm->noDBParameters._imei, '\0'));
    EXPECT_EQ(shm->controlPanelStatus.partitions[PARTITION_FULL].state, static_cast<uint32_t>(STATE_ARM));
}

TEST_F(SharedAreaTest, CreationInProcessLogsTheSizeAndRestrictsAccess)
{
    vtllog::Capture log;
    ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
    EXPECT_TRUE(log.contains("Size of shared memory: 100024 bytes"));
    ASSERT_NE(getSharedMemoryWritable(), nullptr);

    // The record holds PINs and keys: no access for other users.
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm/" + board.ipcPrefix() + "panelSharedMemory").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    getSharedMemoryWritable()->noDBParameters._csqLevel = 17;
    vtldb_resetNoDBParameters();
    EXPECT_EQ(vtldb_getSharedMemory()->noDBParameters._csqLevel, 0);
}

// An area that another user made first, and keeps open, is never the
// panel's: a program that attaches (as periphd and radiod do) does not use
// it, and upkeepd's creation at boot makes it anew, so nothing that user
// writes through its descriptor reaches the panel's record, nor the record
// that user. Once the process has mapped the area, a re-creation stays in
// place and refuses such an object.
TEST_F(SharedAreaTest, AnAreaAnotherUserMadeFirstIsNeverUsed)
{
    using paneltest::OtherUsersObject;
    const std::string name = board.ipcName(SHARED_MEMORY_NAME);
    const std::string refused = "Shared memory " + name + " belongs to another user (uid 65534): not used";
    vtllog::Capture log;
    auto other = std::make_unique<OtherUsersObject>(OtherUsersObject::Kind::SharedMemory, name,
                                                    sizeof(shared_memory_s));
    ASSERT_TRUE(other->made()) << other->error();
    EXPECT_EQ(vtldb_getSharedMemory(), nullptr);
    EXPECT_EQ(getSharedMemoryWritable(), nullptr);
    EXPECT_TRUE(log.contains(refused));

    ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
    EXPECT_TRUE(log.contains("Shared memory " + name + " belonged to another user (uid 65534): made anew"));
    EXPECT_EQ(paneltest::sharedMemoryOwner(name), static_cast<long>(geteuid()));
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    shared_memory_s *shm = getSharedMemoryWritable();
    ASSERT_NE(shm, nullptr);
    const size_t account = offsetof(shared_memory_s, accountNumber);
    ASSERT_TRUE(other->write(account, std::string("66666666") + '\0'));
    EXPECT_STREQ(shm->accountNumber.accountNumber, "");
    std::snprintf(shm->accountNumber.accountNumber, sizeof shm->accountNumber.accountNumber, "%s", "12345678");
    EXPECT_EQ(other->read(account, 8), "66666666");
    // Another program of the panel finds the panel's record.
    ASSERT_EQ(probe({"write", "356938035643809", "87654321"}), 0);
    EXPECT_STREQ(shm->accountNumber.accountNumber, "87654321");
    other.reset();

    // The name given to another user's object again while this process
    // keeps its mappings: the re-creation refuses it and leaves it there.
    ASSERT_EQ(shm_unlink(name.c_str()), 0);
    other = std::make_unique<OtherUsersObject>(OtherUsersObject::Kind::SharedMemory, name, sizeof(shared_memory_s));
    ASSERT_TRUE(other->made()) << other->error();
    EXPECT_NE(vtldb_initSharedMemory(1), 0u);
    EXPECT_TRUE(log.contains("Shared memory " + name + " belonged to another user (uid 65534): not used"));
    EXPECT_EQ(paneltest::sharedMemoryOwner(name), static_cast<long>(paneltest::kOtherUser));
    EXPECT_STREQ(shm->accountNumber.accountNumber, "87654321");
}

// What else than an object another user puts at the area's name (a folder
// that holds a folder and a file, a link that leads nowhere, a pipe): every
// program that attaches refuses it at once, and upkeepd's creation at boot
// removes it and makes the area anew, so no such planting stops a boot. On a
// simulated board, whose programs run as a user that may not remove another
// user's name from "/dev/shm", the creation refuses it with its line and
// leaves it as it is.
TEST_F(SharedAreaTest, NothingAnotherUserPutsAtTheAreasNameStopsABoot)
{
    using paneltest::Planted;
    const std::string name = board.ipcName(SHARED_MEMORY_NAME);
    const std::string path = "/dev/shm" + name;
    const struct {
        Planted planted;
        const char *word;
    } cases[] = {{Planted::Folder, "folder"}, {Planted::DanglingLink, "link"}, {Planted::Pipe, "pipe"}};
    // The simulated board's user runs the probe from the board: the checkout
    // may be closed to other users.
    ASSERT_TRUE(board.placeBuildFile(LIBSTORE_SHMEM_PROBE, "/usr/bin/shmem_probe"));
    ASSERT_EQ(chmod(board.root().c_str(), 0711), 0) << "the probe's user passes through the root";
    const std::string boardProbe = board.path("/usr/bin/shmem_probe");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        ASSERT_EQ(paneltest::plantAsOtherUser(path, c.planted), 0);
        const std::string stood = "Shared memory " + name + " is a " + c.word + " of uid 65534, not a shared object";
        const std::string stoodAtBoot =
            "Shared memory " + name + " was a " + c.word + " of uid 65534, not a shared object";

        ChildProcess attach(LIBSTORE_SHMEM_PROBE, {"bytes", "0:8"}, board.environment());
        ASSERT_TRUE(attach.wait()) << "another program's attach waits on it";
        EXPECT_EQ(attach.exitCode(), 1);
        EXPECT_NE(attach.output().find(stood + ": not used"), std::string::npos) << attach.output();

        ChildProcess simulated(boardProbe, {"create"}, board.environment(), 65533);
        ASSERT_TRUE(simulated.wait());
        EXPECT_EQ(simulated.exitCode(), 1) << simulated.output();
        EXPECT_NE(simulated.output().find(stoodAtBoot + ": not used"), std::string::npos) << simulated.output();
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, paneltest::kOtherUser);

        ChildProcess boot(LIBSTORE_SHMEM_PROBE, {"create"}, board.environment());
        ASSERT_TRUE(boot.wait());
        EXPECT_EQ(boot.exitCode(), 0) << boot.output();
        EXPECT_NE(boot.output().find(stoodAtBoot + ": made anew"), std::string::npos) << boot.output();
        EXPECT_EQ(paneltest::sharedMemoryOwner(name), static_cast<long>(geteuid()));
        ASSERT_EQ(shm_unlink(name.c_str()), 0);
    }
}

} // namespace
