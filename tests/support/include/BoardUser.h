/*
 * Becoming a board's own user: a process that runs as root becomes uid, with
 * a group of its own (the same number; no supplementary group, so not root's
 * group 0), keeping only the capabilities asked for as effective, permitted,
 * inheritable and ambient ones, so that it and its children act with those
 * and are charged, and seen by the kernel, as that user. Every other
 * capability leaves the bounding set too: nothing it starts gets one back.
 * System calls only (safe after fork).
 */
#ifndef PANEL_TEST_BOARD_USER_H
#define PANEL_TEST_BOARD_USER_H

#include <cerrno>
#include <cstdint>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace paneltest {

/* The boards' users: this number plus the id of a process that lives as
 * long as its board (ipcns_run's, the run command's), far above any account
 * of the machine: two processes alive at the same time never give the same
 * user. */
constexpr uid_t kBoardUserBase = 1600000000u;

constexpr uint64_t capabilityBit(int capability)
{
    return uint64_t{1} << capability;
}

/* What a test program keeps under its board's user: what the tests
 * themselves use (namespaces and mounts of their own, interfaces and routes
 * in their own network namespace, files and processes of root and of other
 * boards' users, a change of user). Never what changes the machine: reboot,
 * clock, kernel log, modules, raw devices. The board's programs get none
 * (the supervisor drops them: board_supervisor.h). */
constexpr uint64_t kTestProgramCapabilities =
    capabilityBit(CAP_CHOWN) | capabilityBit(CAP_DAC_OVERRIDE) | capabilityBit(CAP_DAC_READ_SEARCH) |
    capabilityBit(CAP_FOWNER) | capabilityBit(CAP_FSETID) | capabilityBit(CAP_KILL) | capabilityBit(CAP_SETGID) |
    capabilityBit(CAP_SETUID) | capabilityBit(CAP_SETPCAP) | capabilityBit(CAP_NET_BIND_SERVICE) |
    capabilityBit(CAP_NET_ADMIN) | capabilityBit(CAP_NET_RAW) | capabilityBit(CAP_IPC_OWNER) |
    capabilityBit(CAP_SYS_CHROOT) | capabilityBit(CAP_SYS_PTRACE) | capabilityBit(CAP_SYS_ADMIN) |
    capabilityBit(CAP_SYS_RESOURCE) | capabilityBit(CAP_MKNOD);

/* 0, or the errno of the step that failed. keep: capabilityBit()s. */
inline int becomeBoardUser(uid_t uid, uint64_t keep)
{
    const gid_t gid = static_cast<gid_t>(uid);
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0) {
        return errno;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return errno;
    }
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
        if ((keep & capabilityBit(capability)) == 0 && prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 &&
            errno != EINVAL) {
            return errno;
        }
    }
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setresuid(uid, uid, uid) != 0) {
        return errno;
    }
    // The user change cleared the effective set; the permitted one stays
    // (keep-caps), less what is not kept.
    for (int i = 0; i < 2; ++i) {
        const uint32_t kept = static_cast<uint32_t>(keep >> (32 * i));
        data[i].permitted &= kept;
        data[i].effective = data[i].permitted;
        data[i].inheritable = data[i].permitted;
    }
    if (syscall(SYS_capset, &header, data) != 0) {
        return errno;
    }
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
        return errno;
    }
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
        if ((data[capability / 32].permitted & (1u << (capability % 32))) != 0 &&
            prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) != 0) {
            return errno;
        }
    }
    return prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) == 0 ? 0 : errno;
}

} // namespace paneltest

#endif
