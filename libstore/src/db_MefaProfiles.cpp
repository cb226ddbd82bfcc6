// Table `mefa_profiles`: the capture profiles 0 to 2 of the Qmvep camera
// detectors, one record each in the shared area.

#include "db_MefaProfiles.h"

#include "db_table.h"
#include "db_tables.h"
#include "shmem.h"

#include <iterator>

namespace {

// Declared ahead because the description needs the parser's address, while the parser's body needs
// the finished description.
int mefa_profiles_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

// The column name is made from the member name, so the two must be spelled alike; renaming the
// member alone would also change the column that is looked up.
#define PROFILE(name, kind) DBT_RECORD(mefaprofiles_tbl_t, #name, name, kind)

constexpr db_table::Column kColumns[] = {
    PROFILE(mefaProfiles_profileNumber, Int),
    PROFILE(mefaProfiles_label, Text),
    PROFILE(mefaProfiles_captureType, Int),
    PROFILE(mefaProfiles_video_videoFrameRate, Int),
    PROFILE(mefaProfiles_video_gop, Int),
    PROFILE(mefaProfiles_video_bitRate, Int),
    PROFILE(mefaProfiles_video_videoQuality, Int),
    PROFILE(mefaProfiles_video_videoDuration, Int),
    PROFILE(mefaProfiles_jpg_compressionRatio, Int),
    PROFILE(mefaProfiles_jpg_intervalBetweenImages, Int),
    PROFILE(mefaProfiles_jpg_numberOfImages, Int),
    PROFILE(mefaProfiles_motionDetectionEnabled, Flag),
    PROFILE(mefaProfiles_imageResolution, Int),
    PROFILE(mefaProfiles_colourSpace, Int),
};

#undef PROFILE

} // namespace

namespace db_tables {

// Built by a lambda at compile time, so the table is ready before any run-time initialization can
// use it.
extern constexpr db_table::Table mefa_profiles = [] {
    db_table::Table t =
        db_table::indexedTable<mefaprofiles_tbl_t>(offsetof(shared_memory_s, mefaProfiles), MEFA_PROFILES_RECORDS, 0);
    t.table = "mefa_profiles";
    t.keyColumn = "mefaProfiles_profileNumber";
    t.tag = "DB_PRO";
    t.parserName = "mefa_profiles_tbl_parser_cb";
    t.loaderName = "vtldb_getQmvepProfiles";
    t.rowType = "mefaprofiles_tbl_t";
    t.parser = mefa_profiles_tbl_parser_cb;
    t.unknownColumn = db_table::ignoreUnknownColumn; // refused without a message
    // Pointer and count come from the same array, so a profile column added above is picked up
    // without another change.
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    return t;
}();
// A description that breaks the table rules stops the build instead of failing on the first load.
static_assert(db_table::isValid(mefa_profiles), "mefa_profiles description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::mefa_profiles;

// Passes the row on together with this table's description, which holds all that is particular to
// mefa_profiles.
int mefa_profiles_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

} // namespace

extern "C" {

// Loading is left wholly to the generic loader; area and id are not checked here.
uint32_t vtldb_getQmvepProfiles(struct shared_memory_s *area, int32_t id)
{
    return db_table::load(kTable, area, id);
}

void vtldb_mefaprofilesTbl_print(const struct shared_memory_s *area, int32_t id, const char *caller)
{
    db_table::print(kTable, area, id, caller);
}

} // extern "C"
