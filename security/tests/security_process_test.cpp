// The security program as a process under the board's supervisor: a start
// over partitions left in alarm, exit time and entry time.
#include "ProgramBoard.h"
#include "SpySubscriber.h"
#include "shmem.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Words = std::array<uint32_t, 8>;

// Runs the security binary under the board's supervisor and checks what its start does with
// partition states already in the shared record. The states are written and the spy is subscribed
// before board.start, because the changes under test are published during start-up. The test then
// reads the results from the same record and ends the program.
const paneltest::BoardProgram kSecurity{"SECURITY", "/customapps/bin/security", SECURITY_PATH,
                                        {},         {"POST_INIT_LOAD"},         false};

TEST(SecurityProcess, AStartOverTimedStatesArmsAndAnnouncesEachOnce)
{
    paneltest::ProgramBoard board;
    shared_memory_s *shm = getSharedMemoryWritable();
    ASSERT_NE(shm, nullptr);
    partitioninfo_tbl_t *p = shm->controlPanelStatus.partitions;
    p[PARTITION_PERIMETER].state = STATE_ALARM;
    p[PARTITION_ANNEX].state = STATE_EXIT_TIME;
    p[PARTITION_24_HOURS].state = STATE_ENTRY_TIME;
    p[PARTITION_PANIC].state = STATE_ALARM;
    p[PARTITION_FDN].state = STATE_ALARM; // stale: FDN always starts disarmed
    paneltest::SpySubscriber spy(board.broker().port(), board.broker().host());
    spy.subscribe("Multicast/SECURITY_UPDATE_STATE");
    board.start({kSecurity});
    // Five states are prepared but four records are expected: FDN goes back to disarmed without a
    // message.
    ASSERT_TRUE(spy.waitForCount(4)) << board.supervisor().output();
    // Nothing more arrives after the four changes.
    EXPECT_FALSE(spy.waitForCount(5, std::chrono::milliseconds(500)));
    std::vector<Words> updates;
    for (const paneltest::SpyRecord &r : spy.records()) {
        Words w{};
        ASSERT_EQ(r.data.size(), sizeof w);
        std::memcpy(w.data(), r.data.data(), sizeof w);
        EXPECT_EQ(r.sender, "SECURIT");
        updates.push_back(w);
    }
    // The partitions initialize in the order of an unordered map, so the records are sorted before
    // they are compared. Word 0 is the partition and 2 in word 1 means armed.
    std::sort(updates.begin(), updates.end());
    EXPECT_EQ(updates, (std::vector<Words>{{3, 2, 20, 0, 0, 0, 0, 0},
                                           {4, 2, 20, 0, 0, 0, 0, 0},
                                           {5, 2, 20, 0, 0, 0, 0, 0},
                                           {7, 2, 20, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(p[PARTITION_PERIMETER].armedAfterAlarm, 1);
    // PANIC also went from alarm to armed, but unlike PERIMETER it does not get the mark.
    EXPECT_EQ(p[PARTITION_PANIC].armedAfterAlarm, 0);
    EXPECT_EQ(p[PARTITION_ANNEX].state, static_cast<uint32_t>(STATE_ARM));
    EXPECT_EQ(p[PARTITION_FDN].state, static_cast<uint32_t>(STATE_DISARM));
    EXPECT_EQ(board.terminate("SECURITY"), "exit 0");
}

} // namespace
