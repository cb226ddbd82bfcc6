#include "Supervisor.h"

#include "BoardIpcObjects.h"
#include "board_seams.h"
#include "board_supervisor.h"
#include "boardenv.h"
#include "pcd_api.h"
#include "shmem.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace sim {

namespace {

constexpr int kListenBacklog = 64;
constexpr int kAncestorSteps = 32;

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void say(const std::string &text)
{
    std::fprintf(stderr, "pcd-supervisor: %s\n", text.c_str());
}

const char *callName(uint16_t call)
{
    switch (call) {
    case BOARD_SUPERVISOR_READY:
        return "ready";
    case BOARD_SUPERVISOR_STATE:
        return "get_rule_state";
    case BOARD_SUPERVISOR_START:
        return "start";
    case BOARD_SUPERVISOR_TERMINATE:
        return "terminate";
    case BOARD_SUPERVISOR_KILL:
        return "kill";
    case BOARD_SUPERVISOR_POWER_CYCLE:
        return "power_cycle";
    default:
        return "?";
    }
}

// Journal fields are tab-separated lines: outside text cannot break them.
std::string printable(const std::string &text)
{
    std::string out = text;
    for (char &c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
            c = '?';
        }
    }
    return out;
}

// A text field of a request: 1 to 15 characters, NUL within its 16 bytes.
bool requestText(const char (&field)[BOARD_SUPERVISOR_NAME_SIZE], std::string &out)
{
    size_t n = strnlen(field, BOARD_SUPERVISOR_NAME_SIZE);
    out.assign(field, n);
    return n > 0 && n < BOARD_SUPERVISOR_NAME_SIZE;
}

// A file of the kernel's process list, or "" when the process is gone. Read
// with read(2): a process that ends between the open and the read makes the
// read fail (ESRCH), which a stream buffer would throw.
std::string procFile(pid_t pid, const char *name)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            if (got < 0) {
                text.clear();
            }
            break;
        }
    }
    close(fd);
    return text;
}

// The parent of a live process, from the kernel's process list.
pid_t parentOf(pid_t pid)
{
    const std::string stat = procFile(pid, "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    char state = 0;
    int parent = -1;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) {
        return -1;
    }
    return parent;
}

std::string commandOf(pid_t pid)
{
    std::string comm = procFile(pid, "comm");
    comm = comm.substr(0, comm.find('\n'));
    return comm.empty() ? "pid " + std::to_string(pid) : comm;
}

std::string statusText(int status)
{
    if (WIFEXITED(status)) {
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

sigset_t servedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

Supervisor::Supervisor(SupervisorTable table, SupervisorOptions options)
    : table_(std::move(table)), options_(std::move(options))
{
    for (const TableEntry &e : table_.entries) {
        if (!e.outside) {
            Program p;
            p.entry = &e;
            programs_.push_back(p);
        }
    }
    // The programs' environment: the supervisor's own, with the board
    // variables replaced by the board's values.
    std::vector<std::string> names;
    for (const std::string &kv : options_.environment) {
        names.push_back(kv.substr(0, kv.find('=')));
    }
    for (char **e = environ; *e; ++e) {
        std::string kv = *e;
        if (std::find(names.begin(), names.end(), kv.substr(0, kv.find('='))) == names.end()) {
            environment_.push_back(kv);
        }
    }
    environment_.insert(environment_.end(), options_.environment.begin(), options_.environment.end());
}

Supervisor::~Supervisor()
{
    for (auto &c : connections_) {
        close(c.first);
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlink(options_.socketPath.c_str());
    }
    if (signalFd_ >= 0) {
        close(signalFd_);
    }
    if (journalFd_ >= 0) {
        close(journalFd_);
    }
}

bool Supervisor::open(std::string &error)
{
    // Whatever a program starts stays in the supervisor's family: a process
    // that leaves its parent (or its session) is handed to the supervisor,
    // which ends it with the board.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        error = std::string("cannot adopt the programs' descendants: ") + std::strerror(errno);
        return false;
    }
    sigset_t signals = servedSignals();
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
        error = "cannot block signals";
        return false;
    }
    signalFd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd_ < 0) {
        error = std::string("signalfd: ") + std::strerror(errno);
        return false;
    }

    for (const std::string *file : {&options_.socketPath, &options_.journalPath}) {
        std::string folder = file->substr(0, file->rfind('/'));
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            error = folder + ": " + std::strerror(errno);
            return false;
        }
    }
    journalFd_ = ::open(options_.journalPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (journalFd_ < 0) {
        error = options_.journalPath + ": " + std::strerror(errno);
        return false;
    }

    const char *socketPath = options_.socketPath.c_str();
    // A socket file that still answers belongs to a supervisor of this board.
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        bool taken = boardenv::connectSocket(probe, socketPath) == 0;
        close(probe);
        if (taken) {
            error = "another supervisor serves this board";
            return false;
        }
    }
    unlink(options_.socketPath.c_str());

    listenFd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0 || boardenv::bindSocket(listenFd_, socketPath) != 0) {
        error = options_.socketPath + ": " + std::strerror(errno);
        if (listenFd_ >= 0) {
            close(listenFd_);
            listenFd_ = -1;
        }
        return false;
    }
    // Owner and group only; callers are checked by their credentials as well.
    if (chmod(options_.socketPath.c_str(), 0660) != 0 || listen(listenFd_, kListenBacklog) != 0) {
        error = options_.socketPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

int Supervisor::run()
{
    startAll("boot");
    while (!(shuttingDown_ && !anyAlive())) {
        std::vector<struct pollfd> fds;
        fds.push_back({signalFd_, POLLIN, 0});
        // During a power cycle and at shutdown new calls wait in the backlog.
        bool serving = !cycling_ && !shuttingDown_;
        if (serving) {
            fds.push_back({listenFd_, POLLIN, 0});
            for (const auto &c : connections_) {
                if (!c.second.busy) {
                    fds.push_back({c.first, POLLIN, 0});
                }
            }
        }
        int n = poll(fds.data(), fds.size(), pollTimeoutMs());
        if (n < 0 && errno != EINTR) {
            say(std::string("poll: ") + std::strerror(errno));
            return 1;
        }
        if (fds[0].revents) {
            struct signalfd_siginfo info;
            while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo != SIGCHLD && !shuttingDown_) {
                    say("stopping every program");
                    shuttingDown_ = true;
                    stopAll();
                }
            }
            reapChildren();
        }
        checkDeadlines();
        if (serving && n > 0) {
            // A power cycle asked on the way holds the calls after it.
            for (size_t i = 2; i < fds.size() && !cycling_; ++i) {
                if (fds[i].revents && connections_.count(fds[i].fd)) {
                    readRequest(fds[i].fd);
                }
            }
            if (fds[1].revents & POLLIN) {
                acceptClients();
            }
        }
        if (cycling_ && !shuttingDown_ && !anyAlive()) {
            finishPowerCycle();
        }
    }
    endStrays();
    // Calls that arrived meanwhile find no supervisor: the board is off.
    return 0;
}

/* ---- Programs ------------------------------------------------------------ */

void Supervisor::startAll(const char *why)
{
    startReason_ = why;
    pendingStart_ = table_.startOrder();
    startedNow_.clear();
    for (Program &p : programs_) {
        p.respawns.clear(); // a new boot counts afresh
    }
    startPending();
}

void Supervisor::startPending()
{
    if (shuttingDown_ || cycling_) {
        return;
    }
    for (const TableEntry *e : startedNow_) {
        const Program *p = programNamed(e->name);
        if (e->reportsReady && p && p->phase == Phase::Running && !p->ready) {
            return; // its ready report (or its end) starts the next order
        }
    }
    if (pendingStart_.empty()) {
        return;
    }
    const int order = pendingStart_.front()->order;
    while (!pendingStart_.empty() && pendingStart_.front()->order == order) {
        const TableEntry *e = pendingStart_.front();
        pendingStart_.erase(pendingStart_.begin());
        Program *p = programNamed(e->name);
        if (p && p->phase == Phase::Stopped) {
            bool ok = spawn(*p);
            journal("supervisor", "start", e->name, ok ? "0" : std::to_string(PCD_ERR_FAILED));
            say(startReason_ + ": " + e->name + (ok ? " started, pid " + std::to_string(p->pid) : " failed"));
            if (ok) {
                startedNow_.push_back(e);
            }
        }
    }
    startPending(); // nothing of this order to wait for: the next one
}

bool Supervisor::spawn(Program &p)
{
    // Everything the child needs is made before fork.
    std::string file = boardenv::path(p.entry->path);
    std::vector<std::string> args{p.entry->path};
    args.insert(args.end(), p.entry->args.begin(), p.entry->args.end());
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &e : environment_) {
        envp.push_back(&e[0]);
    }
    envp.push_back(nullptr);
    const std::string &folder = options_.boardRoot;

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t self = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0) {
        // A program never outlives the board it runs on.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) {
            _exit(127);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int err = 0;
        if (chdir(folder.c_str()) != 0) {
            err = errno;
        } else if (board_dropEveryCapability() != 0) {
            err = errno; // a program of the board runs without privileges, or not at all
        } else {
            execve(file.c_str(), argv.data(), envp.data());
            err = errno;
        }
        ssize_t w = write(report[1], &err, sizeof err);
        (void)w;
        _exit(127);
    }
    close(report[1]);
    int err = 0;
    ssize_t got;
    do {
        got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got > 0) {
        // exec failed: the child is ours to reap at once.
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        say(p.entry->name + ": cannot run " + file + ": " + std::strerror(err));
        return false;
    }
    p.pid = pid;
    p.ready = false;
    p.phase = Phase::Running;
    p.deadline = 0;
    return true;
}

void Supervisor::stopAll()
{
    for (Program &p : programs_) {
        if (p.phase == Phase::Running && signalChild(p, SIGTERM)) {
            p.phase = Phase::Terminating;
            p.deadline = nowMs() + table_.terminateBoundMs;
        }
    }
}

bool Supervisor::signalChild(Program &p, int signal)
{
    if (p.pid <= 0 || p.phase == Phase::Stopped) {
        return false;
    }
    // Reap it first if it has ended: its pid is never signalled afterwards.
    int status = 0;
    pid_t r = waitpid(p.pid, &status, WNOHANG);
    if (r == p.pid) {
        ended(p, status, true); // it is being stopped: its end was asked for
        return false;
    }
    if (r < 0 || parentOf(p.pid) != getpid()) {
        say(p.entry->name + ": pid " + std::to_string(p.pid) + " is no child of this supervisor; not signalled");
        return false;
    }
    return kill(p.pid, signal) == 0;
}

void Supervisor::reapChildren()
{
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        for (Program &p : programs_) {
            if (p.pid == pid) {
                ended(p, status, false);
                break;
            }
        }
    }
}

void Supervisor::ended(Program &p, int status, bool requested)
{
    say(p.entry->name + " (pid " + std::to_string(p.pid) + ") ended: " + statusText(status));
    journal("supervisor", "exit", p.entry->name, statusText(status));
    const bool unasked = !requested && p.phase == Phase::Running && !cycling_ && !shuttingDown_;
    p.pid = -1;
    p.ready = false;
    p.phase = Phase::Stopped;
    p.deadline = 0;
    std::vector<Waiter> waiters;
    waiters.swap(p.waiters);
    for (const Waiter &w : waiters) {
        answer(w.fd, w.call, PCD_OK, 0, w.caller, p.entry->name);
    }
    if (unasked && p.entry->respawn) {
        respawn(p);
    } else if (p.startAfterKill && !cycling_ && !shuttingDown_) {
        // Asked for, so outside the respawn policy's count.
        const bool ok = spawn(p);
        journal("supervisor", "restart", p.entry->name, ok ? "0" : std::to_string(PCD_ERR_FAILED));
        say(p.entry->name + (ok ? " killed at its own request, started again, pid " + std::to_string(p.pid)
                                : " could not be started again"));
    }
    p.startAfterKill = false;
    startPending(); // a program that ended before its ready report holds nothing
}

void Supervisor::respawn(Program &p)
{
    // The window is the board's time, as the programs' own timers are, so a
    // test can step past it.
    const RespawnPolicy &policy = table_.policyOf(*p.entry);
    const uint64_t now = board_monotonicMs();
    while (!p.respawns.empty() && now - p.respawns.front() >= static_cast<uint64_t>(policy.windowMs)) {
        p.respawns.pop_front();
    }
    if (p.respawns.size() >= static_cast<size_t>(policy.limit)) {
        const size_t n = p.respawns.size();
        const std::string why = std::to_string(n) + (n == 1 ? " restart in " : " restarts in ") +
                                std::to_string(policy.windowMs / 1000) + " s";
        if (policy.then == RespawnPolicy::Then::PowerCycle) {
            journal("supervisor", "power_cycle", p.entry->name, why);
            say(p.entry->name + " ended again after " + why + ": power cycle");
            cycling_ = true;
            stopAll();
        } else {
            journal("supervisor", "stop", p.entry->name, why);
            say(p.entry->name + " ended again after " + why + ": left stopped");
        }
        return;
    }
    p.respawns.push_back(now);
    const bool ok = spawn(p);
    journal("supervisor", "restart", p.entry->name, ok ? "0" : std::to_string(PCD_ERR_FAILED));
    say(p.entry->name + (ok ? " started again, pid " + std::to_string(p.pid) : " could not be started again"));
}

void Supervisor::checkDeadlines()
{
    const int64_t now = nowMs();
    for (Program &p : programs_) {
        if (p.deadline == 0 || now < p.deadline) {
            continue;
        }
        if (p.phase == Phase::Terminating) {
            say(p.entry->name + " did not end on SIGTERM: SIGKILL");
            if (signalChild(p, SIGKILL)) {
                p.phase = Phase::Killing;
                p.deadline = nowMs() + options_.killBoundMs;
            }
        } else if (p.phase == Phase::Killing) {
            // Not even SIGKILL ended it in time: the callers hear that it did not stop.
            p.deadline = 0;
            std::vector<Waiter> waiters;
            waiters.swap(p.waiters);
            for (const Waiter &w : waiters) {
                answer(w.fd, w.call, PCD_ERR_FAILED, 0, w.caller, p.entry->name);
            }
        }
    }
}

std::vector<pid_t> Supervisor::strayChildren(bool &whole) const
{
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    whole = d != nullptr;
    if (!d) {
        return found;
    }
    const pid_t self = getpid();
    whole = boardenv::readFolder(d, "/proc", [&](const struct dirent &e) {
                char *end = nullptr;
                const long pid = std::strtol(e.d_name, &end, 10);
                if (end == e.d_name || *end != '\0' || pid <= 0 || parentOf(static_cast<pid_t>(pid)) != self) {
                    return true;
                }
                const bool program = std::any_of(programs_.begin(), programs_.end(),
                                                 [pid](const Program &p) { return p.pid == static_cast<pid_t>(pid); });
                if (!program) {
                    found.push_back(static_cast<pid_t>(pid));
                }
                return true;
            }) == 0;
    closedir(d);
    return found;
}

void Supervisor::endStrays()
{
    // Only children of the supervisor are signalled: its own, and the
    // descendants of its programs handed to it as their subreaper. Ending one
    // can hand over its own children: look again until none is left.
    const int64_t deadline = nowMs() + options_.killBoundMs;
    for (;;) {
        bool whole = true;
        std::vector<pid_t> strays = strayChildren(whole);
        if (strays.empty()) {
            if (!whole) {
                say("the process list could not be read: processes left behind may remain");
            }
            return;
        }
        for (pid_t pid : strays) {
            say("ending " + commandOf(pid) + " (pid " + std::to_string(pid) + "), left behind by a program");
            kill(pid, SIGKILL);
        }
        for (pid_t pid : strays) {
            int status = 0;
            while (waitpid(pid, &status, WNOHANG) == 0 && nowMs() <= deadline) {
                usleep(1000);
            }
        }
        if (nowMs() > deadline) {
            say("processes left behind did not end");
            return;
        }
    }
}

void Supervisor::finishPowerCycle()
{
    endStrays();
    // The board's memory is cleared. The shared area, which upkeepd makes
    // anew at every boot, keeps its name, emptied: a name left free in
    // /dev/shm while the board starts again is anyone's to take, and a board
    // whose programs may not remove what another user put there would
    // power-cycle for ever. Every program of the board has ended by now; the
    // tools beside the board read the area through a descriptor, never a
    // mapping that would fault past the end of the emptied area.
    const BoardIpcCleared cleared =
        clearBoardIpcObjects(options_.ipcPrefix, {SHARED_MEMORY_NAME}, options_.queueFolder);
    say("power cycle: " + std::to_string(cleared.removed) + " POSIX objects of the board removed, " +
        std::to_string(cleared.emptied) + " emptied in place");
    cycling_ = false;
    startAll("power cycle");
}

bool Supervisor::anyAlive() const
{
    return std::any_of(programs_.begin(), programs_.end(), [](const Program &p) { return p.pid > 0; });
}

int Supervisor::pollTimeoutMs() const
{
    int64_t next = 0;
    for (const Program &p : programs_) {
        if (p.deadline != 0 && (next == 0 || p.deadline < next)) {
            next = p.deadline;
        }
    }
    if (next == 0) {
        return -1;
    }
    int64_t left = next - nowMs();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60000));
}

/* ---- Callers --------------------------------------------------------------- */

void Supervisor::acceptClients()
{
    for (;;) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        struct ucred cred {};
        socklen_t length = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || (cred.uid != geteuid() && cred.uid != 0)) {
            // Only the board's own user (or root) may drive its programs.
            close(fd);
            continue;
        }
        Connection c;
        c.pid = cred.pid;
        c.uid = cred.uid;
        connections_[fd] = c;
    }
}

void Supervisor::readRequest(int fd)
{
    unsigned char buffer[sizeof(board_supervisorRequest_s) + 16];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    board_supervisorRequest_s request{};
    if (n == static_cast<ssize_t>(sizeof request)) {
        std::memcpy(&request, buffer, sizeof request);
    }
    if (n != static_cast<ssize_t>(sizeof request) || request.magic != BOARD_SUPERVISOR_MAGIC ||
        request.version != BOARD_SUPERVISOR_VERSION || request.call < BOARD_SUPERVISOR_READY ||
        request.call > BOARD_SUPERVISOR_POWER_CYCLE) {
        drop(fd); // a closed connection, or something that is not a request
        return;
    }
    connections_[fd].busy = true;
    serve(fd, request);
}

void Supervisor::serve(int fd, const board_supervisorRequest_s &request)
{
    const std::string caller = callerName(connections_[fd].pid);
    const uint16_t call = request.call;

    if (call == BOARD_SUPERVISOR_READY) {
        Program *p = programOf(connections_[fd].pid);
        if (p && p->phase == Phase::Running) {
            p->ready = true;
            answer(fd, call, PCD_OK, 0, caller, p->entry->name);
            startPending();
        } else {
            answer(fd, call, PCD_ERR_NOT_PROGRAM, 0, caller, "-");
        }
        return;
    }
    if (call == BOARD_SUPERVISOR_POWER_CYCLE) {
        answer(fd, call, PCD_OK, 0, caller, "-");
        say("power cycle asked by " + caller);
        cycling_ = true;
        stopAll();
        return;
    }

    std::string group, name;
    bool validGroup = requestText(request.group, group);
    if (!requestText(request.name, name) || !validGroup) {
        answer(fd, call, PCD_ERR_DESCRIPTOR, 0, caller, name.empty() ? "-" : name);
        return;
    }
    const TableEntry *entry = group == PCD_GROUP_ZEP ? table_.find(name) : nullptr;
    const bool rule = group == PCD_GROUP_ZEP && table_.isRule(name);

    if (call == BOARD_SUPERVISOR_STATE) {
        if (rule) {
            answer(fd, call, PCD_OK, ruleState(name), caller, name);
        } else if (entry && entry->outside) {
            answer(fd, call, PCD_OK, entry->answers.state, caller, name);
        } else if (entry) {
            answer(fd, call, PCD_OK, processState(*programNamed(name)), caller, name);
        } else {
            answer(fd, call, PCD_ERR_UNKNOWN, 0, caller, name);
        }
        return;
    }

    // start, terminate, kill
    if (!entry) {
        answer(fd, call, rule ? PCD_ERR_NOT_PROGRAM : PCD_ERR_UNKNOWN, 0, caller, name);
        return;
    }
    if (entry->outside) {
        int32_t result = call == BOARD_SUPERVISOR_START       ? entry->answers.start
                         : call == BOARD_SUPERVISOR_TERMINATE ? entry->answers.terminate
                                                              : entry->answers.kill;
        answer(fd, call, result, 0, caller, name);
        return;
    }
    Program &p = *programNamed(name);
    if (call == BOARD_SUPERVISOR_START) {
        int32_t result = PCD_OK;
        if (p.phase == Phase::Stopped) {
            result = spawn(p) ? PCD_OK : PCD_ERR_FAILED;
        } else if (p.phase != Phase::Running) {
            result = PCD_ERR_FAILED; // still stopping
        }
        answer(fd, call, result, 0, caller, name);
        return;
    }
    serveStop(fd, call, caller, p);
}

void Supervisor::serveStop(int fd, uint16_t call, const std::string &caller, Program &p)
{
    const bool kill = call == BOARD_SUPERVISOR_KILL;
    if (p.phase == Phase::Running || (kill && p.phase == Phase::Terminating)) {
        if (!signalChild(p, kill ? SIGKILL : SIGTERM)) {
            // It had ended already (now reaped), or is not ours to signal.
            answer(fd, call, p.phase == Phase::Stopped ? PCD_OK : PCD_ERR_FAILED, 0, caller, p.entry->name);
            return;
        }
        p.phase = kill ? Phase::Killing : Phase::Terminating;
        p.deadline = nowMs() + (kill ? options_.killBoundMs : table_.terminateBoundMs);
        // A program restarts itself with a kill, then a start: the start
        // can never come from it, so the kill of its own name brings it back.
        auto asker = connections_.find(fd);
        p.startAfterKill = kill && asker != connections_.end() && programOf(asker->second.pid) == &p;
    }
    if (p.phase == Phase::Stopped) {
        answer(fd, call, PCD_OK, 0, caller, p.entry->name);
        return;
    }
    if (p.deadline == 0) {
        p.deadline = nowMs() + options_.killBoundMs; // a Killing program that outlived its bound
    }
    p.waiters.push_back(Waiter{fd, call, caller});
}

void Supervisor::answer(int fd, uint16_t call, int32_t result, int32_t state, const std::string &caller,
                        const std::string &name)
{
    // Journalled first: a caller that has its answer finds its line.
    std::string text = std::to_string(result);
    if (call == BOARD_SUPERVISOR_STATE && result == PCD_OK) {
        text += " state " + std::to_string(state);
    }
    journal(caller, callName(call), name, text);
    board_supervisorReply_s reply{};
    reply.magic = BOARD_SUPERVISOR_MAGIC;
    reply.call = call;
    reply.result = result;
    reply.state = state;
    ssize_t sent = send(fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)sent; // a caller that has gone away does not change what was done
    drop(fd);
}

void Supervisor::drop(int fd)
{
    connections_.erase(fd);
    close(fd);
}

void Supervisor::journal(const std::string &caller, const std::string &call, const std::string &name,
                         const std::string &result)
{
    std::string line = printable(caller) + "\t" + call + "\t" + printable(name) + "\t" + result + "\n";
    // One write per line, so readers never see half a line.
    ssize_t n = write(journalFd_, line.data(), line.size());
    (void)n;
}

/* ---- States and names --------------------------------------------------- */

Supervisor::Program *Supervisor::programNamed(const std::string &name)
{
    for (Program &p : programs_) {
        if (p.entry->name == name) {
            return &p;
        }
    }
    return nullptr;
}

// The program a caller belongs to: the program itself or a process it started.
Supervisor::Program *Supervisor::programOf(pid_t peer)
{
    const pid_t self = getpid();
    pid_t pid = peer;
    for (int step = 0; pid > 1 && pid != self && step < kAncestorSteps; ++step) {
        for (Program &p : programs_) {
            if (p.pid == pid) {
                return &p;
            }
        }
        pid = parentOf(pid);
    }
    return nullptr;
}

std::string Supervisor::callerName(pid_t peer)
{
    Program *p = programOf(peer);
    return p ? p->entry->name : commandOf(peer);
}

int32_t Supervisor::processState(const Program &p) const
{
    switch (p.phase) {
    case Phase::Stopped:
        return PCD_PROCESS_STOPPED;
    case Phase::Running:
        return p.ready || !p.entry->reportsReady ? PCD_PROCESS_RUNNING : PCD_PROCESS_STARTING;
    case Phase::Terminating:
    case Phase::Killing:
        break;
    }
    return PCD_PROCESS_STOPPING;
}

int32_t Supervisor::ruleState(const std::string &rule) const
{
    int members = 0, up = 0, ready = 0;
    for (const Program &p : programs_) {
        const auto &rules = p.entry->rules;
        if (std::find(rules.begin(), rules.end(), rule) == rules.end()) {
            continue;
        }
        ++members;
        int32_t state = processState(p);
        up += state == PCD_PROCESS_STARTING || state == PCD_PROCESS_RUNNING ? 1 : 0;
        ready += state == PCD_PROCESS_RUNNING ? 1 : 0;
    }
    if (members > 0 && ready == members) {
        return PCD_RULE_READY;
    }
    return up > 0 ? PCD_RULE_STARTING : PCD_RULE_IDLE;
}

} // namespace sim
