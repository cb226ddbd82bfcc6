// The pieces every one-field setter of the shared area is made of: the
// writable area (with the setter's own line when it is missing), a write of
// fields on it, and the UPDATE of some columns with the failure logged in the
// setter's own words.
#ifndef SHMEM_SETTERS_H
#define SHMEM_SETTERS_H

#include "common_vtl.h"
#include "db_internal.h"
#include "db_table.h"
#include "logging_vtl.h"
#include "shmem.h"

#include <initializer_list>

namespace shmem_setters {

constexpr char kSqlError[] = "SQL error. SQL query is %s";
constexpr char kStarredSqlError[] = "*****SQL error. SQL query is %s******";
constexpr char kQuotedSqlError[] = "SQL error. SQL query is '%s'";

// The writable area; NULL, with missingLine logged at level when one is
// given, without it.
shared_memory_s *writable(const char *missingLine = nullptr, int level = VTLLOG_LEVEL_FATAL);

// Runs set on the writable area: 0, or noArea without it.
template <typename Set>
uint32_t setShared(Set set, uint32_t noArea = VTL_NULL_POINTER, const char *missingLine = nullptr,
                   int level = VTLLOG_LEVEL_FATAL)
{
    shared_memory_s *shm = writable(missingLine, level);
    if (shm == nullptr) {
        return noArea;
    }
    set(*shm);
    return VTL_NO_ERROR;
}

// What a failed statement logs (format with one %s, the statement) and
// answers: failed, or the statement's own result when failed is 0.
struct OnFailure {
    const char *format = kSqlError;
    int level = VTLLOG_LEVEL_FATAL;
    uint32_t failed = VTL_NO_ERROR;
};

// The UPDATE of named columns of the row from the fields row points at
// (db_table::updateNamedColumns).
uint32_t store(const db_table::RowContext &row, std::initializer_list<const char *> columns,
               const OnFailure &onFailure = {});
// The same for the row of key, from the area's fields.
uint32_t store(const db_table::Table &t, shared_memory_s &area, int32_t key,
               std::initializer_list<const char *> columns, const OnFailure &onFailure = {});
// The UPDATE of the row of key with bound values (db_table::updateRow).
uint32_t storeValues(const db_table::Table &t, int32_t key, db_internal::Params &params,
                     const OnFailure &onFailure = {});

} // namespace shmem_setters

#endif
