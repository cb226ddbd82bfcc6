// The kernel's log buffer through the kernel-log seam; see vtlutils_klog.h.

#include "board_seams.h"
#include "logging_vtl.h"
#include "vtlutils_klog.h"

#include <cerrno>
#include <cstring>

namespace {

// The logged part of a match: its line, but never more than this.
constexpr int kShownMatch = 100;

} // namespace

extern "C" {

int get_ring_buffer_size(void)
{
    int size = board_klogSize();
    return size > 0 ? size + 1 : 0;
}

bool locate_in_kernel_ring_buffer(char *buffer, int size, const char *needle)
{
    if (buffer == nullptr || size <= 0 || needle == nullptr || needle[0] == '\0') {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Bad arguments");
        return false;
    }
    const int expected = get_ring_buffer_size();
    if (size != expected) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                   "The size of the provided buffer %d is different than get_ring_buffer_size() %d", size, expected);
    }
    int got = size > 1 ? board_klogRead(buffer, size - 1) : 0;
    if (got < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SYSLOG_ACTION_READ_ALL failed: %s", strerror(errno));
        buffer[0] = '\0';
        return false;
    }
    if (got > size - 1) {
        got = size - 1; // a provider never hands back more than asked
    }
    buffer[got] = '\0';
    if (got == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "SYSLOG_ACTION_READ_ALL: O bytes read");
        return false;
    }
    char *match = strstr(buffer, needle);
    if (match == nullptr) {
        return false;
    }
    // The line end after the match, or kShownMatch characters from its start.
    char *end = match + strlen(needle);
    while (*end != '\0' && *end != '\n') {
        ++end;
    }
    if (end - match > kShownMatch) {
        end = match + kShownMatch;
    }
    *end = '\0';
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Found in kernel ring buffer: [%s]", match);
    return true;
}

bool clear_ring_buffer(void)
{
    if (board_klogClear() < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "SYSLOG_ACTION_CLEAR failed: %s", strerror(errno));
        return false;
    }
    return true;
}

} // extern "C"
