// The process registry (log_runtime); the server tables are in db_Servers.cpp.

#include "db_ProcessRegistry.h"

#include "common_vtl.h"
#include "db_backgroundWriter.h"
#include "db_internal.h"
#include "logging_vtl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>

using db_internal::Params;

namespace {

constexpr const char *kLogRuntime = "log_runtime";

// The start time of the live process pid (clock ticks after the boot, field
// 22 of "/proc/<pid>/stat") as decimal text; "" when there is no such
// process. With the pid it names one process: a pid used again later comes
// with a later start time. Read live, not under the board root: the
// registry names the machine's processes.
std::string processStartTime(int32_t pid)
{
    if (pid < 1) {
        return std::string();
    }
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    char text[1024];
    ssize_t got;
    do {
        got = read(fd, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got <= 0) {
        return std::string();
    }
    text[got] = '\0';
    // The program's name, in parentheses, may hold blanks and parentheses:
    // the numbered fields follow the last ')', from field 3 on.
    const char *fields = strrchr(text, ')');
    if (fields == nullptr) {
        return std::string();
    }
    std::istringstream in(fields + 1);
    std::string field;
    for (int number = 3; number <= 22 && in >> field; ++number) {
        if (number == 22) {
            return field.find_first_not_of("0123456789") == std::string::npos ? field : std::string();
        }
    }
    return std::string();
}

bool hasStartedColumn()
{
    int32_t count = 0;
    return transact_getvalue(&count, 0, "SELECT count(*) FROM pragma_table_info('log_runtime') WHERE name = 'started'",
                             nullptr) == 0 &&
           count == 1;
}

// A database stored before the start times were kept lacks their column:
// the first registration adds it (the rows and every reader stay as they
// were). 0, or the failure's code.
uint32_t ensureStartedColumn()
{
    if (hasStartedColumn()) {
        return 0;
    }
    const uint32_t result = transact_fast("ALTER TABLE log_runtime ADD COLUMN started TEXT NOT NULL DEFAULT '';");
    // Another program may have added it meanwhile.
    return result == 0 || hasStartedColumn() ? 0 : result;
}

// The retry of a refused registration: the row's pid and start time, and
// the severity only for a new row (the bench may have changed it since).
uint32_t registerPid(const char *name, const char *severity, int32_t pid, const std::string &started)
{
    const uint32_t column = ensureStartedColumn();
    if (column != 0) {
        return column;
    }
    char sql[200];
    snprintf(sql, sizeof sql,
             "insert into %s (%s, %s, %s, %s) values (?1, ?2, ?3, ?4) on conflict (%s) do update set %s = ?3, %s = ?4",
             kLogRuntime, "name", "severity", "pid", "started", "name", "pid", "started");
    Params params;
    params.text("name", name).text("severity", severity).integer("pid", pid).text("started", started.c_str());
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
    // Taken now: the process may be gone by a retry.
    const std::string started = processStartTime(pid);
    uint32_t result = ensureStartedColumn();
    if (result == 0) {
        char sql[128];
        snprintf(sql, sizeof sql, "insert or replace into %s (%s, %s, %s, %s) values (?1, ?2, ?3, ?4)", kLogRuntime,
                 "name", "severity", "pid", "started");
        Params params;
        params.text("name", name).text("severity", severity).integer("pid", pid).text("started", started.c_str());
        result = transact_getreclist(nullptr, sql, params.record());
    }
    if (db_internal::mayPassLater(result)) {
        // The bench signals the pid the row names: a row left with an
        // earlier run's pid would name a process that is not this program.
        db_backgroundWriter::enqueueRefused(
            std::string("processRegistry:") + name,
            [name = std::string(name), severity = std::string(severity), pid, started](bool) {
                return registerPid(name.c_str(), severity.c_str(), pid, started);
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

int vtldb_isProcRunning(const char *name, int32_t pid)
{
    if (name == nullptr || pid < 1) {
        return 0;
    }
    char sql[128];
    snprintf(sql, sizeof sql, "SELECT %s from %s WHERE %s = ?1 AND %s = ?2", "started", kLogRuntime, "name", "pid");
    Params params;
    params.text("name", name).integer("pid", pid);
    char started[32] = {};
    if (transact_getvalue(started, sizeof started, sql, params.record()) != 0 || started[0] == '\0') {
        return 0;
    }
    return processStartTime(pid) == started ? 1 : 0;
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
