// Table `video_profiles`: the video profiles 0 to 11, one record each in the
// shared area.

#include "db_VideoProfiles.h"

#include "db_table.h"
#include "db_tables.h"
#include "shmem.h"

#include <iterator>

namespace {

// Describes one database table as data and leaves loading, row parsing and printing to the shared
// db_table routines, which get that description with every call. The load and print entry points
// add nothing but the description, and the row callback adds its source position as well. The
// callback is declared ahead because the description stores its address, while its body needs the
// finished description.
int video_profiles_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// One name serves as both the column's text and the struct member, so the two have to be spelled
// alike.
#define PROFILE(name, kind) DBT_RECORD(videoprofiles_tbl_t, #name, name, kind)

constexpr db_table::Column kColumns[] = {
    PROFILE(videoProfiles_id, Int),
    PROFILE(videoProfiles_name, Text),
    PROFILE(videoProfiles_enable, Flag),
    PROFILE(videoProfiles_transmitVideoAutomatically, Flag),
    PROFILE(videoProfiles_qmve_numberOfPicturePerSet, Int),
    PROFILE(videoProfiles_qmve_format, Int),
    PROFILE(videoProfiles_qmve_intervalBetweenPictures, Int),
    PROFILE(videoProfiles_qmve_resolution, Int),
    PROFILE(videoProfiles_qmve_quality, Int),
    PROFILE(videoProfiles_relatedCameras_firstPriorityCamera, Int),
    PROFILE(videoProfiles_relatedCameras_secondPriorityCamera, Int),
    PROFILE(videoProfiles_qmvep_profile, Int),
};

#undef PROFILE

} // namespace

namespace db_tables {

// A constexpr object at namespace scope is private to its file by default; extern gives it
// external linkage. The lambda runs during compilation, so the assertion below can check the
// finished description.
extern constexpr db_table::Table video_profiles = [] {
    db_table::Table t = db_table::indexedTable<videoprofiles_tbl_t>(offsetof(shared_memory_s, videoProfiles),
                                                                    VIDEO_PROFILES_RECORDS, 0);
    t.table = "video_profiles";
    t.keyColumn = "videoProfiles_id";
    t.tag = "DB_VP";
    t.parserName = "video_profiles_tbl_parser_cb";
    t.loaderName = "vtldb_getVideoProfiles";
    t.rowType = "videoprofiles_tbl_t";
    t.parser = video_profiles_tbl_parser_cb;
    t.unknownColumn = db_table::ignoreUnknownColumn; // refused without a message
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    return t;
}();
static_assert(db_table::isValid(video_profiles), "video_profiles description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::video_profiles;

int video_profiles_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

} // namespace

extern "C" {

uint32_t vtldb_getVideoProfiles(struct shared_memory_s *area, int32_t id)
{
    return db_table::load(kTable, area, id);
}

void vtldb_videoprofilesTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller)
{
    db_table::print(kTable, area, id, caller);
}

} // extern "C"
