/*
 * Logging library of the board (our stand-in, on log4cplus).
 *
 * Levels are plain numbers (the system's names for them are in its own
 * include/logging_vtl.h); the system uses 10000 (trace) to 80000 (failure):
 *   10000/20000 trace and progress, 30000 detail, 40000 notable events and
 *   plain vtllog_printf lines, 50000 warnings, 60000 lines of the broker
 *   transmission log, 70000/80000 failures.
 * A line is written when its level is at or above the process threshold. The
 * threshold comes from a severity name:
 *   CTRACE 0, TRACE 10000, DEBUG 20000, VIDEO 30000, INFO 40000, WARN 50000,
 *   SYSTEM 60000, ERROR 70000, FATAL 80000.
 * Log files live under the board root: "/customapps/logs/log4cplus_<program>.log"
 * for the debug log and "/customapps/logs/system_events.log" for the system
 * event records. Each line is one line of its file: control characters
 * inside its text (below 0x20 but the tab, and DEL) are written escaped
 * ("\n", "\r", "\xHH"). The threshold before vtllog_setSeverity is DEBUG.
 * With PANEL_LOG_STDERR=1 in the environment, lines are also written to
 * stderr.
 */
#ifndef VTLLOG_H
#define VTLLOG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest text of one line; vtllog_printf_noLimit has no limit. */
#define VTLLOG_LINE_MAX 1024

/* Lines a log file refused (a full file system) are kept, up to this many per
 * file and VTLLOG_KEPT_BYTES_MAX bytes, and written before the next line once
 * the file takes lines again; beyond that the oldest go, and the file is told
 * how many. */
#define VTLLOG_KEPT_LINES_MAX 200
#define VTLLOG_KEPT_BYTES_MAX (64 * 1024)

/* Starts logging under the module name (at most 7 characters are used). 0 on
 * success. Logging before this call works too, under the program's name. */
int vtllog_init(const char *moduleName);

/* Sets the threshold from a severity name (above). 0 when the name is known,
 * else -1 and the threshold is unchanged. */
int vtllog_setSeverity(const char *severityName);
/* The threshold of a severity name, or -1 for an unknown name. */
int vtllog_severityLevel(const char *severityName);
/* The current threshold. */
int vtllog_threshold(void);

/* A line with its source file, function and line number. */
void vtllog_printf_extend(int level, const char *format, const char *file, const char *function, int line, ...)
    __attribute__((format(printf, 2, 6)));

/* Plain line at level 40000 (the second form takes a level). */
void vtllog_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vtllog_printf_level(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* A line of any length. */
void vtllog_printf_noLimit(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* A line of the broker transmission log (level 60000 lines that the board
 * also forwards to the back-end log service). */
void vtllog_printf_mqtt_transmission(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Hex dump of a buffer at level 20000. */
void vtllog_memshow(const void *data, size_t length, const char *file, const char *function, int line);

/* System event log: one record of a category. */
int LOG_system_event(int category, const char *text);
/* The same, for the back-end link's records. */
int LOG_system_event_CS(int category, const char *text);
/* One record of a category under a rate limit kept per limitId: at most
 * VTLLOG_SYSEVENT_LIMIT_COUNT records per limitId within
 * VTLLOG_SYSEVENT_LIMIT_WINDOW_S seconds; the others are dropped (result 1). */
#define VTLLOG_SYSEVENT_LIMIT_COUNT 10
#define VTLLOG_SYSEVENT_LIMIT_WINDOW_S 60
int limited_log_system_event(int limitId, int category, const char *text);

/* Capture hook: receives every formatted line, whatever the threshold (so a
 * secret check sees lines that the file would not), and every system event
 * record (kind 1, with the category as level). text is the line without its
 * time stamp, as logged (its control characters not escaped). Calls are serialised; the hook must not log. For tests: they
 * assert lines and check that no secret was logged
 * (tests/support/include/vtllog_capture.h). NULL removes the hook; once this
 * returns, the old hook is no longer called. */
typedef void (*vtllog_capture_fn)(void *context, int kind, int level, const char *text);
#define VTLLOG_KIND_LINE 0
#define VTLLOG_KIND_SYSTEM_EVENT 1
void vtllog_setCaptureHook(vtllog_capture_fn hook, void *context);

#ifdef VTLLOG_TEST_HOOKS
#include <sys/types.h>
/* Test builds only (PANEL_TEST_HOOKS): each write(2) of a line to a log file
 * goes to hook instead, which writes what it will of the bytes to fd and
 * answers as write(2) would; so a test makes a file take a line in part or
 * refuse it, or acts as another writer of the file between two writes.
 * Called with the library's lock held: the hook must not log. NULL puts
 * write(2) back; once this returns, the old hook is no longer called. Not
 * present in a product build. */
typedef ssize_t (*vtllog_test_write_fn)(void *context, int fd, const void *bytes, size_t length);
void vtllog_testSetWriteHook(vtllog_test_write_fn hook, void *context);
#endif

#ifdef __cplusplus
}

#include <string>

namespace vtllog {
/* The text as a line of a log file has it: its control characters (below 0x20
 * but the tab, and DEL) escaped as "\n", "\r" and "\xHH". For a text from
 * outside that a tool shows on a terminal. */
std::string escapedControls(std::string text);
} // namespace vtllog
#endif

#endif /* VTLLOG_H */
