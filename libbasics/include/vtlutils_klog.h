/*
 * The kernel's log buffer: its size, a search through it, and clearing it.
 * All three go through the kernel-log seam (board_klogSize, board_klogRead,
 * board_klogClear): on a simulated board the buffer is the board file
 * "/sim/kernel.log" and a clear never reaches the machine.
 */
#ifndef VTLUTILS_KLOG_H
#define VTLUTILS_KLOG_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The size of the kernel's log buffer plus one (room for a terminator); 0
 * when it cannot be read. */
int get_ring_buffer_size(void);

/* Reads the whole kernel log, without clearing it, into buffer (at most
 * size - 1 bytes, then terminated) and searches it for needle. True when
 * found: the match and the rest of its line (at most 100 characters) are
 * logged at 70000, and the text in buffer ends there. False for a NULL
 * buffer, a size below 1, a NULL or empty needle, a failed or empty read, and
 * when the needle is not in the log. A size other than get_ring_buffer_size()
 * is logged at 50000 and used as it is. */
bool locate_in_kernel_ring_buffer(char *buffer, int size, const char *needle);

/* Clears the kernel's log buffer: true, or false with the reason logged at
 * 70000. */
bool clear_ring_buffer(void);

#ifdef __cplusplus
}
#endif

#endif /* VTLUTILS_KLOG_H */
