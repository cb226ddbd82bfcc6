/*
 * The system's names for the log levels of the board's logging library
 * (vtllog.h), and the one form every log line of the system takes: with its
 * source file, function and line.
 *
 *   10000/20000 trace and progress, 30000 detail, 40000 notable events and
 *   plain vtllog_printf lines, 50000 warnings, 60000 lines of the broker
 *   transmission log, 70000/80000 failures.
 */
#ifndef LOGGING_VTL_H
#define LOGGING_VTL_H

#include "vtllog.h"

#define VTLLOG_LEVEL_TRACE 10000
#define VTLLOG_LEVEL_PROGRESS 20000
#define VTLLOG_LEVEL_DETAIL 30000
#define VTLLOG_LEVEL_NOTABLE 40000
#define VTLLOG_LEVEL_WARNING 50000
#define VTLLOG_LEVEL_TRANSMISSION 60000
#define VTLLOG_LEVEL_ERROR 70000
#define VTLLOG_LEVEL_FATAL 80000

#define VTLLOG_EXT(level, fmt, ...) \
    vtllog_printf_extend((level), (fmt), __FILE__, __func__, __LINE__, ##__VA_ARGS__)
#define VTLLOG_MEMSHOW(data, length) vtllog_memshow((data), (length), __FILE__, __func__, __LINE__)

#endif /* LOGGING_VTL_H */
