// The guard's probe: makes one call that would change the machine (ACTION),
// after giving up the capabilities it needs, so that the call could do
// nothing even where no guard stood in its way. Prints the call's errno.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/capability.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <unistd.h>

namespace {

// Reads the process's capability sets with capget, clears the listed bits and writes the sets back
// with capset. A failed capset ends the program with status 3, so no action runs with the
// capabilities still held.
void dropCapabilities(bool keepNetAdmin)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    syscall(SYS_capget, &header, data);
    for (int cap : {CAP_SYS_BOOT, CAP_SYS_TIME, CAP_SYSLOG, CAP_SYS_MODULE, CAP_SYS_ADMIN, CAP_NET_ADMIN}) {
        if (cap == CAP_NET_ADMIN && keepNetAdmin) {
            continue;
        }
        // The bounding set limits what a program run by root gains at exec, so the shell and dmesg
        // of "command" cannot get these back.
        prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, cap, 0, 0);
        // Each data element holds 32 capabilities: CAP_SYSLOG is 34, so it is bit 2 of data[1],
        // while CAP_SYS_ADMIN, 21, is bit 21 of data[0].
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
        data[cap / 32].inheritable &= ~(1u << (cap % 32));
    }
    if (syscall(SYS_capset, &header, data) != 0) {
        std::perror("capset");
        std::exit(3);
    }
}

long addRoute()
{
    rtentry route{};
    auto *destination = reinterpret_cast<sockaddr_in *>(&route.rt_dst);
    auto *mask = reinterpret_cast<sockaddr_in *>(&route.rt_genmask);
    destination->sin_family = AF_INET;
    destination->sin_addr.s_addr = htonl(0x0A630000); // 10.99.0.0/16
    mask->sin_family = AF_INET;
    mask->sin_addr.s_addr = htonl(0xFFFF0000);
    route.rt_flags = RTF_UP;
    route.rt_dev = const_cast<char *>("lo");
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    return ioctl(fd, SIOCADDRT, &route);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string action = argc > 1 ? argv[1] : "";
    const bool ownNamespace = action == "route-in-own-namespace";
    // Must come before dropCapabilities, since unshare needs CAP_SYS_ADMIN. CAP_NET_ADMIN is then
    // kept, as the route goes into the new namespace's table only.
    if (ownNamespace && unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare");
        return 3;
    }
    dropCapabilities(ownNamespace);
    long rc = 0;
    if (action == "reboot") {
        rc = syscall(SYS_reboot, 0, 0, 0, nullptr); // no magic: refused by the kernel too
    } else if (action == "clock") {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // Sets the time just read, so even a call that succeeded would hardly move the clock.
        rc = clock_settime(CLOCK_REALTIME, &now);
    } else if (action == "klog-clear") {
        rc = klogctl(5, nullptr, 0);
    } else if (action == "module") {
        rc = syscall(SYS_delete_module, "panel_no_such_module", 0);
    } else if (action == "route" || ownNamespace) {
        rc = addRoute();
    } else if (action == "clock-read") {
        timex t{};
        // With modes zero adjtimex only reads. Its result on success is a clock state that may be
        // above 0, so only a negative one counts as failure.
        rc = adjtimex(&t) < 0 ? -1 : 0;
    } else if (action == "command") {
        // The closing "exit 0" hides dmesg's own status from rc.
        rc = std::system("dmesg -C 2>/dev/null; exit 0"); // its child clears the kernel log
    } else {
        std::fprintf(stderr, "unknown action %s\n", action.c_str());
        return 2;
    }
    // A refused call still leads to status 0 here; 2 and 3 mean that no call was made.
    std::printf("%s: %ld %s\n", action.c_str(), rc, rc != 0 ? std::strerror(errno) : "");
    return 0;
}
