// The sec_timers table module: loading the four partition groups' timers,
// null values, missing rows and columns, and the print.
#include "db_SecTimers.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using storetest::DeviceStoreTest;

class SecTimers : public DeviceStoreTest {
  protected:
    // Partition group and array index are the same number, starting at 0.
    sectimers_tbl_t &timers(int group) { return shm->timerDelay.sectimers[group]; }
};

TEST_F(SecTimers, EachRowFillsTheRecordOfItsGroupOnly)
{
    // Every group gets its own values: group 2, for example, has 12, 22 and 253. A record filled
    // from another group's row would not match.
    exec("UPDATE sec_timers SET KF = 10 + partition, TR = 20 + partition, RULE = 255 - partition");
    // These two fields share the timerDelay block with the records but are not in sec_timers, so
    // the loads must leave them alone.
    shm->timerDelay.timerDelay_partArmExitTimer = 77;
    shm->timerDelay.voiceExtenders_phoneCallRingingDuration = 66;
    // All groups are loaded before the first check, so a load that spills into another group's
    // record is noticed.
    for (int group = 0; group < SECTIMERS_PARTITION_GROUPS; ++group) {
        ASSERT_EQ(vtldb_getHaxSecTimers(shm, group), 0u) << group;
    }
    for (int group = 0; group < SECTIMERS_PARTITION_GROUPS; ++group) {
        EXPECT_EQ(timers(group).KF, 10 + group) << group;
        EXPECT_EQ(timers(group).TR, 20 + group) << group;
        EXPECT_EQ(timers(group).RULE, 255 - group) << group;
    }
    EXPECT_EQ(shm->timerDelay.timerDelay_partArmExitTimer, 77);
    EXPECT_EQ(shm->timerDelay.voiceExtenders_phoneCallRingingDuration, 66);
    EXPECT_EQ(vtldb_getHaxSecTimers(nullptr, 0), 2u);
}

TEST_F(SecTimers, NullValueLoadsZeroAndTheOtherValuesComeFromTheRow)
{
    exec("UPDATE sec_timers SET KF = 15, TR = NULL, RULE = 45 WHERE partition = 2");
    // The record starts with values other than zero, so the 0 expected for TR must have been
    // written by the load.
    timers(2) = sectimers_tbl_t{1, 2, 3};
    ASSERT_EQ(vtldb_getHaxSecTimers(shm, 2), 0u);
    EXPECT_EQ(timers(2).KF, 15);
    EXPECT_EQ(timers(2).TR, 0);
    EXPECT_EQ(timers(2).RULE, 45);
}

TEST_F(SecTimers, UnknownColumnIsLoggedAsMissingAndGives19)
{
    exec("ALTER TABLE sec_timers ADD COLUMN EXTRA INTEGER");
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_getHaxSecTimers(shm, 0), 19u);
    EXPECT_EQ(timers(0).KF, 30); // the known columns are taken
    bool warned = false;
    for (const auto &line : capture.lines()) {
        // The columns partition, KF, TR and RULE take positions 0 to 3, which puts the added one
        // at 4.
        warned = warned || (line.level == VTLLOG_LEVEL_WARNING &&
                            line.text.find("Missing column at position 4") != std::string::npos);
    }
    EXPECT_TRUE(warned);
}

TEST_F(SecTimers, PrintShowsTheThreeTimers)
{
    exec("UPDATE sec_timers SET KF = 200, TR = 0, RULE = 60 WHERE partition = 3");
    ASSERT_EQ(vtldb_getHaxSecTimers(shm, 3), 0u);
    vtllog::Capture capture;
    vtldb_sectimersTbl_print(shm, 3, "test");
    EXPECT_TRUE(capture.contains("==> [test]:sectimers_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains(" KF = 200"));
    EXPECT_TRUE(capture.contains(" TR = 0"));
    EXPECT_TRUE(capture.contains(" RULE = 60"));
    // The partition number is left out of the print, so a reader of the log has to get the group
    // from the caller's text.
    EXPECT_FALSE(capture.contains("partition ="));
}

} // namespace
