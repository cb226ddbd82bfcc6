// The video-profiles table module: loading into the profile records and the
// print, on a test board's database and shared area.
#include "db_VideoProfiles.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

using storetest::DeviceStoreTest;

// Checks how rows of the video profiles table reach the shared records and how a record is
// printed. Each test writes or removes rows with SQL, loads by profile id and reads the record at
// that same index; unlike the users, id 0 is an ordinary record. The parser's own line goes to
// standard output while the print goes to the log, so the two are captured by different means.
class VideoProfiles : public DeviceStoreTest {
  protected:
    // Replaces the row because the factory data already holds profiles. The name goes into the SQL
    // unescaped, so it must not contain a single quote.
    void setProfile(int id, const std::string &name)
    {
        exec("INSERT OR REPLACE INTO video_profiles VALUES (" + std::to_string(id) + ", '" + name +
             "', 1, 3, 4, 2, 65000, 6, 7, 8, 9, 2)");
    }
};

TEST_F(VideoProfiles, LoadFillsTheRecordOfEveryProfileId)
{
    for (int id : {0, 11}) {
        SCOPED_TRACE(id);
        setProfile(id, "Entrance camera scenario"); // 24 characters: cut to 19
        // Filled with 0xEE so that the zero padding byte checked below proves the clearing.
        std::memset(&shm->videoProfiles[id], 0xEE, sizeof(videoprofiles_tbl_t));
        testing::internal::CaptureStdout();
        ASSERT_EQ(vtldb_getVideoProfiles(shm, id), 0u);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DB_VP]:video_profiles_tbl_parser_cb Callback: argc = 12\n");
        const videoprofiles_tbl_t &p = shm->videoProfiles[id];
        EXPECT_EQ(p.videoProfiles_id, static_cast<uint32_t>(id));
        EXPECT_STREQ(p.videoProfiles_name, "Entrance camera sce");
        EXPECT_EQ(p.videoProfiles_enable, 1);
        EXPECT_EQ(p.videoProfiles_transmitVideoAutomatically, 1); // 3 is a set flag
        EXPECT_EQ(p.videoProfiles_qmve_numberOfPicturePerSet, 4);
        EXPECT_EQ(p.videoProfiles_qmve_format, 2);
        // 65000 needs all 16 unsigned bits; read as a signed 16-bit number it would be -536.
        EXPECT_EQ(p.videoProfiles_qmve_intervalBetweenPictures, 65000);
        EXPECT_EQ(p.videoProfiles_qmve_resolution, 6);
        EXPECT_EQ(p.videoProfiles_qmve_quality, 7);
        EXPECT_EQ(p.videoProfiles_relatedCameras_firstPriorityCamera, 8);
        EXPECT_EQ(p.videoProfiles_relatedCameras_secondPriorityCamera, 9);
        EXPECT_EQ(p.videoProfiles_qmvep_profile, 2);
        EXPECT_EQ(p.pad_35[4], 0); // the record is cleared first
    }
}

TEST_F(VideoProfiles, FactoryRowsLoadAndAMissingRowLeavesTheRecord)
{
    for (int id = 0; id < VIDEO_PROFILES_RECORDS; ++id) {
        // Set against the factory value, so the 0 expected below must have come from the row.
        shm->videoProfiles[id].videoProfiles_enable = 1;
        ASSERT_EQ(vtldb_getVideoProfiles(shm, id), 0u);
        EXPECT_EQ(shm->videoProfiles[id].videoProfiles_id, static_cast<uint32_t>(id));
        EXPECT_EQ(shm->videoProfiles[id].videoProfiles_enable, 0);
    }
    exec("DELETE FROM video_profiles WHERE videoProfiles_id = 4");
    std::strcpy(shm->videoProfiles[4].videoProfiles_name, "kept");
    // A missing row still answers 0 and leaves the old record uncleared, so the result alone does
    // not tell a caller that the profile was loaded.
    EXPECT_EQ(vtldb_getVideoProfiles(shm, 4), 0u);
    EXPECT_STREQ(shm->videoProfiles[4].videoProfiles_name, "kept");
    EXPECT_EQ(vtldb_getVideoProfiles(nullptr, 4), 2u);
}

TEST_F(VideoProfiles, UnknownColumnIsRefusedSilentlyAfterTheKnownOnes)
{
    setProfile(5, "extra");
    exec("ALTER TABLE video_profiles ADD COLUMN videoProfiles_future INTEGER DEFAULT 1");
    testing::internal::CaptureStdout();
    // The load fails, but only after the twelve known columns are stored: the name and the last
    // known column, checked below, hold the new row's values. A caller that gets 19 must not
    // assume an untouched record.
    EXPECT_EQ(vtldb_getVideoProfiles(shm, 5), 19u);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("problematic"), std::string::npos);
    EXPECT_STREQ(shm->videoProfiles[5].videoProfiles_name, "extra");
    EXPECT_EQ(shm->videoProfiles[5].videoProfiles_qmvep_profile, 2);
}

TEST_F(VideoProfiles, PrintNamesTheRowTypeAndEveryField)
{
    setProfile(3, "Hall");
    ASSERT_EQ(vtldb_getVideoProfiles(shm, 3), 0u);
    // Created after the load, so the count below covers the two prints alone.
    vtllog::Capture capture;
    vtldb_videoprofilesTbl_print(shm, 3, "test");
    vtldb_videoprofilesTbl_print(shm, 3, nullptr);
    EXPECT_TRUE(capture.contains("==> [test]:videoprofiles_tbl_t struct details:"));
    EXPECT_TRUE(capture.contains("=== >>> videoprofiles_tbl_t struct details:"));
    // Each print is one heading and twelve fields, 13 lines, so two prints give 26. A new field
    // changes this number.
    EXPECT_EQ(capture.size(), 2u * 13u);
    EXPECT_TRUE(capture.contains(" videoProfiles_name = Hall"));
    EXPECT_TRUE(capture.contains(" videoProfiles_qmve_intervalBetweenPictures = 65000"));
    EXPECT_TRUE(capture.contains(" videoProfiles_qmvep_profile = 2"));
}

} // namespace
