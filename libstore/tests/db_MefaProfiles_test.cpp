// The capture-profiles table module: loading into the profile records and
// the print, on a test board's database and shared area.
#include "db_MefaProfiles.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using storetest::DeviceStoreTest;

class MefaProfiles : public DeviceStoreTest {
  protected:
    // The values are positional, so the fourteen of them must follow the table's column order. The
    // label is pasted between quotes as it stands, so it must not contain a single quote.
    void insertProfile(int id, const std::string &label)
    {
        exec("INSERT INTO mefa_profiles VALUES (" + std::to_string(id) + ", '" + label +
             "', 2, 25, 50, 2000000, 7, 30, 8, 3, 5, 9, 4, 1)");
    }
};

TEST_F(MefaProfiles, LoadFillsTheRecordOfEveryProfileId)
{
    for (int id : {0, 2}) {
        SCOPED_TRACE(id);
        insertProfile(id, "Front door, day and night!"); // 26 characters: cut to 24
        // A nonzero fill makes the later checks meaningful: the padding bytes can only read 0 if
        // the loader cleared the whole record before filling it.
        std::memset(&shm->mefaProfiles[id], 0xEE, sizeof(mefaprofiles_tbl_t));
        // The loader prints its callback line to standard output, not to the captured log, and the
        // whole output is compared, so an extra printed line would fail the test.
        testing::internal::CaptureStdout();
        ASSERT_EQ(vtldb_getQmvepProfiles(shm, id), 0u);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DB_PRO]:mefa_profiles_tbl_parser_cb Callback: argc = 14\n");
        const mefaprofiles_tbl_t &p = shm->mefaProfiles[id];
        EXPECT_EQ(p.mefaProfiles_profileNumber, id);
        EXPECT_STREQ(p.mefaProfiles_label, "Front door, day and nigh");
        EXPECT_EQ(p.mefaProfiles_captureType, 2);
        EXPECT_EQ(p.mefaProfiles_video_videoFrameRate, 25);
        EXPECT_EQ(p.mefaProfiles_video_gop, 50);
        EXPECT_EQ(p.mefaProfiles_video_bitRate, 2000000u);
        EXPECT_EQ(p.mefaProfiles_video_videoQuality, 7);
        EXPECT_EQ(p.mefaProfiles_video_videoDuration, 30u);
        EXPECT_EQ(p.mefaProfiles_jpg_compressionRatio, 8);
        EXPECT_EQ(p.mefaProfiles_jpg_intervalBetweenImages, 3);
        EXPECT_EQ(p.mefaProfiles_jpg_numberOfImages, 5);
        EXPECT_EQ(p.mefaProfiles_motionDetectionEnabled, 1); // 9 is a set flag
        EXPECT_EQ(p.mefaProfiles_imageResolution, 4);
        EXPECT_EQ(p.mefaProfiles_colourSpace, 1);
        EXPECT_EQ(p.pad_33[0], 0); // the record is cleared first
        EXPECT_EQ(p.pad_47, 0);
    }
}

TEST_F(MefaProfiles, UnknownColumnIsRefusedSilentlyAfterTheKnownOnes)
{
    insertProfile(1, "extra");
    // SQLite appends the new column after the existing ones, so the fourteen known values are
    // already in the record when the loader meets it and answers 19. The record is therefore
    // filled although the load reports failure.
    exec("ALTER TABLE mefa_profiles ADD COLUMN mefaProfiles_future INTEGER DEFAULT 1");
    testing::internal::CaptureStdout();
    EXPECT_EQ(vtldb_getQmvepProfiles(shm, 1), 19u);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("problematic"), std::string::npos);
    EXPECT_STREQ(shm->mefaProfiles[1].mefaProfiles_label, "extra");
    EXPECT_EQ(shm->mefaProfiles[1].mefaProfiles_colourSpace, 1);
}

TEST_F(MefaProfiles, PrintNamesTheRowTypeAndEveryField)
{
    insertProfile(2, "Garage");
    ASSERT_EQ(vtldb_getQmvepProfiles(shm, 2), 0u);
    vtllog::Capture capture;
    vtldb_mefaprofilesTbl_print(shm, 2, "test");
    // A null caller name still gives a heading, but the general one without a name in brackets.
    vtldb_mefaprofilesTbl_print(shm, 2, nullptr);
    EXPECT_TRUE(capture.contains("==> [test]:mefaprofiles_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains("=== >>> mefaprofiles_tbl_t struct details:"));
    // Each print gives fifteen lines, the heading and one for each of the fourteen columns, so two
    // prints give thirty. A new column changes this count and the argc expected above.
    EXPECT_EQ(capture.size(), 2u * 15u);
    EXPECT_TRUE(capture.contains(" mefaProfiles_label = Garage"));
    EXPECT_TRUE(capture.contains(" mefaProfiles_video_bitRate = 2000000"));
    EXPECT_TRUE(capture.contains(" mefaProfiles_colourSpace = 1"));
}

} // namespace
