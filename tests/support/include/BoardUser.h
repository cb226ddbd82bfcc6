/*
 * Becoming a board's own user: a process that runs as root becomes uid,
 * keeping every capability it had as effective, inheritable and ambient
 * ones, so that it and its children act as before but are charged, and
 * seen by the kernel, as that user. System calls only (safe after fork).
 */
#ifndef PANEL_TEST_BOARD_USER_H
#define PANEL_TEST_BOARD_USER_H

#include <cerrno>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace paneltest {

/* 0, or the errno of the step that failed. */
inline int becomeBoardUser(uid_t uid)
{
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setresuid(uid, uid, uid) != 0) {
        return errno;
    }
    // The user change cleared the effective set; the permitted one stays
    // (keep-caps).
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return errno;
    }
    for (auto &d : data) {
        d.effective = d.permitted;
        d.inheritable = d.permitted;
    }
    if (syscall(SYS_capset, &header, data) != 0) {
        return errno;
    }
    for (int capability = 0; capability < 64; ++capability) {
        if ((data[capability / 32].permitted & (1u << (capability % 32))) != 0 &&
            prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) != 0) {
            return errno;
        }
    }
    return prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) == 0 ? 0 : errno;
}

} // namespace paneltest

#endif
