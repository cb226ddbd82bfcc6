// Pieces of the one-field setters of the shared area (see shmem_setters.h).

#include "shmem_setters.h"

#include <string>

namespace shmem_setters {

namespace {

// Runs the common steps of the setters: fetching the writable area, updating a row, and logging a
// failure in the caller's words. The store functions take values from fields in memory and
// storeValues takes bound ones; each collects the statement text and ends in finish. On failure
// finish logs that text and returns the caller's own code if one was set, otherwise the
// statement's result.
uint32_t finish(uint32_t result, const std::string &sql, const OnFailure &onFailure)
{
    if (result == VTL_NO_ERROR) {
        return result;
    }
    VTLLOG_EXT(onFailure.level, onFailure.format, sql.c_str());
    return onFailure.failed != VTL_NO_ERROR ? onFailure.failed : result;
}

} // namespace

shared_memory_s *writable(const char *missingLine, int level)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    // Without a missingLine the caller gets NULL silently and has to report it itself.
    if (shm == nullptr && missingLine != nullptr) {
        VTLLOG_EXT(level, "%s", missingLine);
    }
    return shm;
}

uint32_t store(const db_table::RowContext &row, std::initializer_list<const char *> columns, const OnFailure &onFailure)
{
    std::string sql;
    const uint32_t result = db_table::updateNamedColumns(row, columns, &sql);
    return finish(result, sql, onFailure);
}

uint32_t store(const db_table::Table &t, shared_memory_s &area, int32_t key,
               std::initializer_list<const char *> columns, const OnFailure &onFailure)
{
    std::string sql;
    const uint32_t result = db_table::updateNamedColumns(t, &area, key, columns, &sql);
    return finish(result, sql, onFailure);
}

uint32_t storeValues(const db_table::Table &t, int32_t key, db_internal::Params &params, const OnFailure &onFailure)
{
    std::string sql;
    const uint32_t result = db_table::updateRow(t, key, params, &sql);
    return finish(result, sql, onFailure);
}

} // namespace shmem_setters
