// The process registry (log_runtime); the server tables are in db_Servers.cpp.

#include "db_ProcessRegistry.h"

#include "common_vtl.h"
#include "db_backgroundWriter.h"
#include "db_internal.h"
#include "logging_vtl.h"

#include <cstdio>
#include <cstring>
#include <string>

using db_internal::Params;

namespace {

constexpr const char *kLogRuntime = "log_runtime";

// The retry of a refused registration: the row's pid, and the severity only
// for a new row (the bench may have changed it since).
uint32_t registerPid(const char *name, const char *severity, int32_t pid)
{
    char sql[160];
    snprintf(sql, sizeof sql, "insert into %s (%s, %s, %s) values (?1, ?2, ?3) on conflict (%s) do update set %s = ?3",
             kLogRuntime, "name", "severity", "pid", "name", "pid");
    Params params;
    params.text("name", name).text("severity", severity).integer("pid", pid);
    return transact_getreclist(nullptr, sql, params.record());
}

} // namespace

extern "C" {

/* ---- Process registry ----------------------------------------------------- */

uint32_t vtldb_addProc2Log(const char *name, const char *severity, int32_t pid)
{
    if (name == nullptr || severity == nullptr || pid == 0) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    char sql[128];
    snprintf(sql, sizeof sql, "insert or replace into %s (%s, %s, %s) values (?1, ?2, ?3)", kLogRuntime, "name",
             "severity", "pid");
    Params params;
    params.text("name", name).text("severity", severity).integer("pid", pid);
    const uint32_t result = transact_getreclist(nullptr, sql, params.record());
    if (db_internal::mayPassLater(result)) {
        // The bench signals the pid the row names: a row left with an
        // earlier run's pid would name a process that is not this program.
        db_backgroundWriter::enqueueRefused(
            std::string("processRegistry:") + name,
            [name = std::string(name), severity = std::string(severity), pid](bool) {
                return registerPid(name.c_str(), severity.c_str(), pid);
            });
    }
    return result;
}

uint32_t vtldb_getSeverityNameByProcName(char *out, int32_t outSize, const char *name)
{
    if (out == nullptr || name == nullptr || outSize < 1) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    char sql[128];
    snprintf(sql, sizeof sql, "SELECT %s from %s WHERE name = ?1", "severity", kLogRuntime);
    Params params;
    params.text("name", name);
    return transact_getvalue(out, static_cast<uint32_t>(outSize), sql, params.record());
}

uint32_t vtldb_getProcPIDByName(int32_t *out, const char *name)
{
    if (out == nullptr || name == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    char sql[128];
    snprintf(sql, sizeof sql, "SELECT %s from %s WHERE %s = ?1", "pid", kLogRuntime, "name");
    Params params;
    params.text("name", name);
    return transact_getvalue(out, 0, sql, params.record());
}

uint32_t vtldb_getProcNameByPID(char *out, int32_t outSize, int32_t pid)
{
    if (out == nullptr || pid < 1 || outSize < 1) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    char sql[128];
    snprintf(sql, sizeof sql, "SELECT %s from %s WHERE %s = ?1", "name", kLogRuntime, "pid");
    Params params;
    params.integer("pid", pid);
    return transact_getvalue(out, static_cast<uint32_t>(outSize), sql, params.record());
}

uint32_t vtldb_getAllProc(db_reclist_t *list)
{
    if (list == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    vtldb_reclist_free(list);
    list->reclen = 0;
    list->first = nullptr;
    char sql[128];
    snprintf(sql, sizeof sql, "select %s, %s  from %s", "name", "pid", kLogRuntime);
    return transact_getreclist(list, sql, nullptr);
}

uint32_t vtldb_clearPidLog(int32_t pid)
{
    if (pid < 1) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    char sql[128];
    snprintf(sql, sizeof sql, "update %s set %s=0 where %s=?1", kLogRuntime, "pid", "pid");
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "sql = %s, pid=%d\n", sql, static_cast<int>(pid));
    Params params;
    params.integer("pid", pid);
    return transact_getreclist(nullptr, sql, params.record());
}

uint32_t vtldb_setSeverityNameByProcName(const char *severity, const char *name)
{
    if (severity == nullptr || name == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "NULL message provided");
        return VTL_INVALID_PARAMETER;
    }
    char sql[128];
    snprintf(sql, sizeof sql, "UPDATE %s SET %s = ?1 WHERE %s = ?2", kLogRuntime, "severity", "name");
    Params params;
    params.text("severity", severity).text("name", name);
    uint32_t rc = transact_getreclist(nullptr, sql, params.record());
    if (rc != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to execute fast transaction: %s", sql);
    }
    return rc;
}

void vtldb_logrunTbl_print(const logrun_t *row, const char *title)
{
    if (row == nullptr) {
        return;
    }
    if (title != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "==> [%s]:logrun_t details:", title);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "=== >>> logrun_t details:");
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "\tname = %.*s", static_cast<int>(sizeof row->name), row->name);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "\tseverity = %.*s", static_cast<int>(sizeof row->severity), row->severity);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "\tpid = %i", static_cast<int>(row->pid));
}

} // extern "C"
