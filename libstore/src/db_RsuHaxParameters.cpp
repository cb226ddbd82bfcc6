// Table `rsuHaxParameters`: the single row of the Hax edition's manifest URL
// and update polling settings, loaded into the Hax update block of the shared
// area; its setter, its print, and the panel's manifest version derived from
// the manifest URL.

#include "db_RsuHaxParameters.h"

#include "common_vtl.h"
#include "db.h"
#include "db_Hax_system_config.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtlutils_strings.h"

#include <cstring>
#include <iterator>

namespace {

int RsuHaxParameters_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames);

#define HAXRSU(name, kind) DBT_RECORD(rsuhaxparameters_tbl_t, #name, name, kind)

constexpr db_table::Column kColumns[] = {
    HAXRSU(manifestUrl, Text),
    HAXRSU(intervalForCheckingRsu, Int),
    HAXRSU(retriesToDownloadRsu, Int),
    HAXRSU(timeoutForRetries, Int),
};
static_assert(std::size(kColumns) == 4, "one description per column");

} // namespace

namespace db_tables {

extern constexpr db_table::Table rsuHaxParameters = [] {
    db_table::Table t = db_table::singleRowTable<rsuhaxparameters_tbl_t>(offsetof(shared_memory_s, rsuHaxParameters));
    t.table = "rsuHaxParameters";
    t.tag = "DB_RSU_HAX";
    t.parserName = "RsuHaxParameters_tbl_parser_cb";
    t.loaderName = "vtldb_getRsuHaxParameters";
    t.rowType = "rsuhaxparameters_tbl_t";
    t.parser = RsuHaxParameters_tbl_parser_cb;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    t.headerOnlyForCaller = true; // the print has no header
    return t;
}();
static_assert(db_table::isValid(rsuHaxParameters), "rsuHaxParameters description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::rsuHaxParameters;

int RsuHaxParameters_tbl_parser_cb(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

} // namespace

extern "C" {

uint32_t vtldb_getRsuHaxParameters(struct shared_memory_s *area)
{
    return db_table::load(kTable, area, 0);
}

uint32_t vtldb_ModifyRsuHaxParameters(const rsuhaxparameters_tbl_t *record)
{
    if (record == nullptr) {
        return VTL_NO_ERROR; // nothing to store
    }
    // The URL cut to its field, so the shared block holds what a reload gives.
    rsuhaxparameters_tbl_t values = *record;
    db_table::terminateText(values.manifestUrl);

    // The database first: the shared block changes only when the row did, and
    // the caller learns of a refusal.
    return db_table::setDatabaseFirst(
        [&] {
            return db_table::updateRecord(
                db_table::RowContext{nullptr, &kTable, 0, nullptr, reinterpret_cast<uint8_t *>(&values)});
        },
        [&](shared_memory_s &shm) { shm.rsuHaxParameters = values; });
}

void vtldb_rsuHaxParameters_print(const struct shared_memory_s *area)
{
    db_table::print(kTable, area, 0, nullptr);
}

uint32_t vtldb_ModifyManifestVersion(const char *manifestUrl)
{
    if (manifestUrl == nullptr) {
        return VTL_NULL_POINTER;
    }
    // The last path element, then without its last extension.
    const char *slash = std::strrchr(manifestUrl, '/');
    char version[HAX_MANIFEST_VERSION_SIZE];
    vtlutils_strlcpy(version, slash != nullptr ? slash + 1 : manifestUrl, sizeof version);
    if (char *dot = std::strrchr(version, '.')) {
        *dot = '\0';
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Extracted Panel manifest version: %s", version);

    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) {
            // No byte of an older, longer version stays behind the terminator.
            char(&field)[HAX_MANIFEST_VERSION_SIZE] = shm.haxSysConfig.manifestVersion;
            std::memset(field, 0, sizeof field);
            vtlutils_strlcpy(field, version, sizeof field);
        },
        [&] {
            db_internal::Params params;
            params.text("manifestVersion", version);
            return db_table::updateRowLogged(db_tables::hax_sys_config, 0, params);
        });
}

} // extern "C"
