/*
 * machine_guard PROGRAM [ARGS...]
 *
 * Runs a test program, and everything it starts, under a guard that no call
 * changing this machine passes: a seccomp filter, installed before the
 * program starts and inherited by all its processes, hands each such system
 * call to this process, which refuses it (EPERM), names it on standard error
 * and makes the run fail. The calls:
 *   reboot and kexec; clock_settime, settimeofday, and adjtimex and
 *   clock_adjtime unless they only read; the kernel log's clear and console
 *   switches (syslog 4 to 8); loading and removing kernel modules; route
 *   changes (SIOCADDRT, SIOCDELRT) in this machine's network namespace (in
 *   a namespace a test made, they pass).
 * The exit status is the program's, or 1 when it succeeded but a call was
 * refused. A program already under a guard cannot get a second one (the
 * kernel keeps one listener per process tree): 126.
 *
 * Nothing the program starts outlives it: a process whose parent ends is
 * handed to the guard (not to init), and what is still running once the
 * program has ended (after a moment for what is already on its way out) is
 * ended and named on standard error.
 */
#include "ProcessTree.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/sockios.h>
#include <chrono>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr uint32_t kArch = AUDIT_ARCH_ARM;
#else
#error "machine_guard: the architecture of this machine is not known"
#endif

// The system calls that act on the machine whatever their arguments.
const long kAlways[] = {
    SYS_reboot,        SYS_kexec_load,   SYS_kexec_file_load, SYS_clock_settime, SYS_settimeofday,
    SYS_init_module,   SYS_finit_module, SYS_delete_module,
};
// syslog(2) actions that change the log or the console (4 read and clear,
// 5 clear, 6 to 8 console off, on, level).
constexpr uint32_t kSyslogChangeFirst = 4;
constexpr uint32_t kSyslogChangeLast = 8;

constexpr uint32_t kArgLow(int n)
{
    return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * n); // little endian: the low word first
}

sock_filter statement(uint16_t code, uint32_t k)
{
    return sock_filter{code, 0, 0, k};
}
sock_filter jump(uint16_t code, uint32_t k, uint8_t ifTrue, uint8_t ifFalse)
{
    return sock_filter{code, ifTrue, ifFalse, k};
}

// Appends: for system call nr, notify when the low word of argument arg is
// within [first, last], else allow. The call number stays loaded for the
// next check when the call is another.
void notifyWhenArgumentIn(std::vector<sock_filter> &f, long nr, int arg, uint32_t first, uint32_t last)
{
    f.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 5));
    f.push_back(statement(BPF_LD | BPF_W | BPF_ABS, kArgLow(arg)));
    f.push_back(jump(BPF_JMP | BPF_JGT | BPF_K, last, 2, 0));
    f.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, first, 0, 1));
    f.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    f.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
}

std::vector<sock_filter> guardFilter()
{
    std::vector<sock_filter> f;
    const sock_filter notify = statement(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
    // Another architecture's calls (a 32-bit entry) have other numbers: refused.
    f.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    f.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
    f.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    f.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
    f.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1)); // the x32 entry
    f.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
#endif
    for (long nr : kAlways) {
        f.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
        f.push_back(notify);
    }
    // adjtimex and clock_adjtime: this process looks whether they only read.
    for (long nr : {SYS_adjtimex, SYS_clock_adjtime}) {
        f.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
        f.push_back(notify);
    }
    // syslog: the changing actions only. ioctl: the route changes; this
    // process looks at the namespace.
    notifyWhenArgumentIn(f, SYS_syslog, 0, kSyslogChangeFirst, kSyslogChangeLast);
    static_assert(SIOCDELRT == SIOCADDRT + 1, "the route requests are neighbours");
    notifyWhenArgumentIn(f, SYS_ioctl, 1, SIOCADDRT, SIOCDELRT);
    f.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return f;
}

// In the child: installs the filter and returns its listener, or -1.
int installFilter()
{
    std::vector<sock_filter> filter = guardFilter();
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    long listener =
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
    if (listener < 0 && errno == EACCES) {
        // Without CAP_SYS_ADMIN a filter needs "no new privileges".
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
            listener = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
        }
    }
    return static_cast<int>(listener);
}

// One byte with room for one descriptor, as SCM_RIGHTS carries it.
struct FdMessage {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};

    FdMessage()
    {
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    FdMessage(const FdMessage &) = delete;
    FdMessage &operator=(const FdMessage &) = delete;
};

bool sendFd(int socket, int fd)
{
    FdMessage m;
    cmsghdr *c = CMSG_FIRSTHDR(&m.message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(socket, &m.message, 0) == 1;
}

int receiveFd(int socket)
{
    FdMessage m;
    if (recvmsg(socket, &m.message, 0) != 1) {
        return -1;
    }
    cmsghdr *c = CMSG_FIRSTHDR(&m.message);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS) {
        return -1;
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

std::string linkOf(const std::string &path)
{
    char target[512];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
}

const char *nameOf(long nr)
{
    switch (nr) {
    case SYS_reboot:
        return "reboot";
    case SYS_kexec_load:
        return "kexec_load";
    case SYS_kexec_file_load:
        return "kexec_file_load";
    case SYS_clock_settime:
        return "clock_settime";
    case SYS_settimeofday:
        return "settimeofday";
    case SYS_adjtimex:
        return "adjtimex";
    case SYS_clock_adjtime:
        return "clock_adjtime";
    case SYS_init_module:
        return "init_module";
    case SYS_finit_module:
        return "finit_module";
    case SYS_delete_module:
        return "delete_module";
    case SYS_syslog:
        return "syslog";
    case SYS_ioctl:
        return "ioctl (route)";
    default:
        return "?";
    }
}

// The first field of a struct timex (modes) in the caller's memory; true
// when it only reads (0).
bool onlyReadsTime(pid_t pid, uint64_t address)
{
    unsigned int modes = 1;
    iovec local{&modes, sizeof modes};
    iovec remote{reinterpret_cast<void *>(static_cast<uintptr_t>(address)), sizeof modes};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof modes) && modes == 0;
}

// Whether the call may go on: reads of the time, routes in a namespace of
// a test's own.
bool mayContinue(const seccomp_notif &request, const std::string &ownNetNamespace)
{
    const pid_t pid = static_cast<pid_t>(request.pid);
    switch (request.data.nr) {
    case SYS_adjtimex:
        return onlyReadsTime(pid, request.data.args[0]);
    case SYS_clock_adjtime:
        return onlyReadsTime(pid, request.data.args[1]);
    case SYS_ioctl: {
        const std::string ns = linkOf("/proc/" + std::to_string(pid) + "/ns/net");
        return ns != "?" && ns != ownNetNamespace;
    }
    default:
        return false;
    }
}

// Reaps every child that has ended (those the guard adopted, and the
// program); true when the program was among them, its status in status.
bool reapEnded(pid_t program, int &status)
{
    bool programEnded = false;
    int s = 0;
    pid_t r;
    while ((r = waitpid(-1, &s, WNOHANG)) > 0) {
        if (r == program) {
            status = s;
            programEnded = true;
        }
    }
    return programEnded;
}

// Ends what the program left running, once it has ended: first a moment
// for what is on its way out (a board's programs end with their
// supervisor), then the rest, named; then reaps them.
void endLeftovers(pid_t program)
{
    int ignored = 0;
    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!paneltest::liveDescendants(getpid()).empty() && std::chrono::steady_clock::now() < grace) {
        reapEnded(program, ignored);
        usleep(20 * 1000);
    }
    const std::vector<paneltest::ProcessEntry> ended = paneltest::endDescendants(getpid());
    if (!ended.empty()) {
        std::string names;
        for (const paneltest::ProcessEntry &e : ended) {
            names += " " + e.name + " (" + std::to_string(e.pid) + ")";
        }
        std::fprintf(stderr, "machine_guard: the program left %zu process(es) running, ended now:%s\n", ended.size(),
                     names.c_str());
    }
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < bound) {
        const pid_t r = waitpid(-1, &ignored, WNOHANG);
        if (r < 0 && errno == ECHILD) {
            break;
        }
        if (r == 0) {
            usleep(10 * 1000);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: machine_guard PROGRAM [ARGS...]\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("machine_guard: cannot adopt the program's orphans");
    }
    // Ended children are reaped as they end (adopted ones too), through a
    // descriptor; the program gets the signal mask it would have had.
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &childSignal, &before);
    const int childEnded = signalfd(-1, &childSignal, SFD_CLOEXEC | SFD_NONBLOCK);
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
        std::perror("machine_guard: socketpair");
        return 126;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("machine_guard: fork");
        return 126;
    }
    if (child == 0) {
        close(channel[0]);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives its guard
        const int listener = installFilter();
        if (listener < 0) {
            std::fprintf(stderr, "machine_guard: cannot install the guard: %s%s\n", std::strerror(errno),
                         errno == EBUSY ? " (already under a guard)" : "");
            _exit(126);
        }
        if (!sendFd(channel[1], listener)) {
            _exit(126);
        }
        close(listener);
        close(channel[1]);
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "machine_guard: cannot run %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    close(channel[1]);
    const int listener = receiveFd(channel[0]);
    close(channel[0]);
    const int childFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    const std::string ownNetNamespace = linkOf("/proc/self/ns/net");

    seccomp_notif_sizes sizes{};
    if (listener >= 0 && syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
        std::perror("machine_guard: notification sizes");
    }
    std::vector<char> requestBuffer(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<char> responseBuffer(std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    int refused = 0;
    bool listening = listener >= 0;
    int status = 0;
    bool reaped = false;
    for (;;) {
        pollfd fds[3] = {{childFd, POLLIN, 0}, {listening ? listener : -1, POLLIN, 0}, {childEnded, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) {
            break;
        }
        if (fds[2].revents & POLLIN) {
            signalfd_siginfo info;
            while (read(childEnded, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            }
            reaped = reapEnded(child, status) || reaped;
        }
        if (fds[1].revents & (POLLHUP | POLLERR)) {
            listening = false; // no process of the program is left under the filter
        }
        if (listening && (fds[1].revents & POLLIN)) {
            auto *request = reinterpret_cast<seccomp_notif *>(requestBuffer.data());
            std::memset(requestBuffer.data(), 0, requestBuffer.size());
            if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) == 0) {
                auto *response = reinterpret_cast<seccomp_notif_resp *>(responseBuffer.data());
                std::memset(responseBuffer.data(), 0, responseBuffer.size());
                response->id = request->id;
                const bool go = mayContinue(*request, ownNetNamespace) &&
                                ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &request->id) == 0;
                if (go) {
                    response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                } else {
                    response->error = -EPERM;
                    ++refused;
                    std::fprintf(stderr,
                                 "machine_guard: refused %s (%llu, %llu) of process %d (%s): it would change "
                                 "this machine\n",
                                 nameOf(request->data.nr), static_cast<unsigned long long>(request->data.args[0]),
                                 static_cast<unsigned long long>(request->data.args[1]), request->pid,
                                 linkOf("/proc/" + std::to_string(request->pid) + "/exe").c_str());
                }
                ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response); // the caller may have gone meanwhile
            }
        }
        if ((fds[0].revents & POLLIN) || reaped) {
            break;
        }
    }
    while (!reaped && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    endLeftovers(child);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (refused > 0) {
        std::fprintf(stderr, "machine_guard: %d call(s) that would change this machine were refused\n", refused);
        return code != 0 ? code : 1;
    }
    return code;
}
