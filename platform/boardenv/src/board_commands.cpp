#include "board_commands.h"

#include "board_machine.h"
#include "board_seams.h"
#include "board_supervisor.h"
#include "boardenv.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <map>
#include <mutex>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace board {
namespace detail {

const char *const kBoardFolders[] = {"cache", "customapps", "data", "etc", "run", "sys", "tmp", "var", nullptr};

namespace {

/* ---- Reading a command text ------------------------------------------ */

using Words = std::vector<std::string>;

// Splits a shell text into its simple commands, each a list of words with
// quotes and escapes taken away. Redirections and their targets are dropped.
// It is not a shell: it reads the forms the panel's commands use, and errs
// towards finding a program where a shell would find one.
std::vector<Words> simpleCommands(const std::string &text)
{
    std::vector<Words> out;
    Words words;
    std::string word;
    bool inWord = false;
    bool redirectTarget = false;

    auto endWord = [&] {
        if (inWord) {
            if (redirectTarget) {
                redirectTarget = false;
            } else {
                words.push_back(word);
            }
        }
        word.clear();
        inWord = false;
    };
    auto endCommand = [&] {
        endWord();
        redirectTarget = false;
        if (!words.empty()) {
            out.push_back(words);
        }
        words.clear();
    };

    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\'') {
            inWord = true;
            size_t end = text.find('\'', i + 1);
            if (end == std::string::npos) {
                end = text.size();
            }
            word.append(text, i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            inWord = true;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size() && std::strchr("\"\\$`", text[i + 1])) {
                    ++i;
                }
                word += text[i];
            }
        } else if (c == '\\') {
            if (i + 1 < text.size() && text[i + 1] != '\n') {
                inWord = true;
                word += text[i + 1];
            }
            ++i;
        } else if (c == ' ' || c == '\t') {
            endWord();
        } else if (std::strchr(";&|\n()`", c)) {
            endCommand();
        } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '(') {
            endCommand();
            ++i;
        } else if (c == '<' || c == '>') {
            // "2>file": the digits are a descriptor, not a word.
            bool digits = inWord && !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
            if (digits) {
                word.clear();
                inWord = false;
            } else {
                endWord();
            }
            while (i + 1 < text.size() && std::strchr("<>&|", text[i + 1])) {
                ++i;
            }
            redirectTarget = true;
        } else if (c == '#' && !inWord) {
            while (i + 1 < text.size() && text[i + 1] != '\n') {
                ++i;
            }
        } else {
            inWord = true;
            word += c;
        }
    }
    endCommand();
    return out;
}

std::string baseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isAssignment(const std::string &w)
{
    size_t eq = w.find('=');
    if (eq == std::string::npos || eq == 0 || !(std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) {
        return false;
    }
    for (size_t i = 1; i < eq; ++i) {
        if (!(std::isalnum(static_cast<unsigned char>(w[i])) || w[i] == '_')) {
            return false;
        }
    }
    return true;
}

// Words before the program that leave it to be run: keywords, variable
// assignments and programs that run the next word.
bool isPrefixWord(const std::string &w)
{
    static const std::set<std::string> prefixes = {"!",     "{",       "if",   "then",   "else", "elif",
                                                   "while", "until",   "do",   "time",   "exec", "nohup",
                                                   "env",   "command", "sudo", "busybox"};
    return isAssignment(w) || prefixes.count(w) != 0;
}

bool isLong(const std::string &a)
{
    return a.size() > 2 && a[0] == '-' && a[1] == '-';
}
bool isShortCluster(const std::string &a)
{
    return a.size() > 1 && a[0] == '-' && a[1] != '-';
}
bool startsWith(const std::string &s, const char *p)
{
    return s.compare(0, std::strlen(p), p) == 0;
}

// date sets the clock with -s/--set, or with an operand that is not a
// "+format" (POSIX date MMDDhhmm[[CC]YY]).
bool dateSetsClock(const Words &args)
{
    static const std::set<std::string> withValue = {"--date", "--reference", "--file"};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--set" || startsWith(a, "--set=")) {
            return true;
        }
        if (isLong(a)) {
            i += withValue.count(a);
            continue;
        }
        if (a == "--") {
            continue;
        }
        if (isShortCluster(a)) {
            for (size_t k = 1; k < a.size(); ++k) {
                if (a[k] == 's') {
                    return true;
                }
                if (std::strchr("drfDI", a[k])) { // the rest, or the next word, is its value
                    if (k + 1 == a.size() && a[k] != 'I') {
                        ++i;
                    }
                    break;
                }
            }
            continue;
        }
        if (a[0] != '+') {
            return true;
        }
    }
    return false;
}

bool hwclockSetsClock(const Words &args)
{
    static const std::set<std::string> setting = {"--hctosys", "--systohc", "--set", "--adjust", "--systz"};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (setting.count(a) || startsWith(a, "--set=")) {
            return true;
        }
        if (isShortCluster(a)) {
            for (size_t k = 1; k < a.size(); ++k) {
                if (std::strchr("swta", a[k])) {
                    return true;
                }
                if (a[k] == 'f') {
                    if (k + 1 == a.size()) {
                        ++i;
                    }
                    break;
                }
            }
        }
    }
    return false;
}

bool dmesgClears(const Words &args)
{
    for (const std::string &a : args) {
        if (a == "--clear" || a == "--read-clear") {
            return true;
        }
        if (isShortCluster(a)) {
            for (size_t k = 1; k < a.size(); ++k) {
                if (a[k] == 'c' || a[k] == 'C') {
                    return true;
                }
                if (std::strchr("fFlns", a[k])) {
                    break;
                }
            }
        }
    }
    return false;
}

void routesOfWords(const Words &all, std::vector<Route> &routes, int depth)
{
    size_t first = 0;
    while (first < all.size() && isPrefixWord(all[first])) {
        ++first;
    }
    if (first == all.size()) {
        return;
    }
    std::string program = baseName(all[first]);
    Words args(all.begin() + static_cast<long>(first) + 1, all.end());

    if (program == "reboot" || program == "poweroff" || program == "halt" || program == "shutdown") {
        routes.push_back(Route::Reboot);
    } else if ((program == "init" || program == "telinit") && !args.empty() && (args[0] == "0" || args[0] == "6")) {
        routes.push_back(Route::Reboot);
    } else if ((program == "date" && dateSetsClock(args)) || (program == "hwclock" && hwclockSetsClock(args))) {
        routes.push_back(Route::SetClock);
    } else if (program == "dmesg" && dmesgClears(args)) {
        routes.push_back(Route::KlogClear);
    } else if (program == "insmod" || program == "rmmod" || program == "modprobe") {
        routes.push_back(Route::Module);
    } else if ((program == "sh" || program == "bash" || program == "dash" || program == "ash") && depth < 4) {
        // "sh -c TEXT": the text is a command too.
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (isShortCluster(args[i]) && args[i].find('c') != std::string::npos) {
                for (const Words &inner : simpleCommands(args[i + 1])) {
                    routesOfWords(inner, routes, depth + 1);
                }
                break;
            }
        }
    }
}

/* ---- Board paths ----------------------------------------------------- */

bool endsWord(char c)
{
    return c == '\0' || std::strchr(" \t\n'\";|&<>()`$", c) != nullptr;
}

bool startsWord(const std::string &text, size_t i)
{
    return i == 0 || std::strchr(" \t\n'\"=;|&<>()`", text[i - 1]) != nullptr;
}

bool isBoardFolder(const std::string &name)
{
    for (const char *const *f = kBoardFolders; *f; ++f) {
        if (name == *f) {
            return true;
        }
    }
    return false;
}

bool safeInShell(const std::string &root)
{
    for (char c : root) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._+,@%:-", c))) {
            return false;
        }
    }
    return true;
}

/* ---- Children of a simulated board ------------------------------------- */

// A command of a simulated board runs as a user does, whatever its text: no
// capability at all, and none to regain through a set-user-ID program or
// root's own at exec; so it can signal, trace or look through "/proc/<pid>/
// root" into no process but the capability-less ones of its own user. In a
// mount namespace of its own its /dev holds only harmless nodes, /sys and
// /proc/sys are read-only and the SysRq trigger leads nowhere. A board that
// runs as a user of its own (the run command, the tests' boards) thereby
// keeps its commands off every other process of the machine; a board run as
// root gives them root's user, without its capabilities.
//
// The command keeps its process: its pid is the one the caller waits for
// and signals, and the one it writes into its own pid files.

// A /dev with the harmless nodes only; the shared-memory folder stays the
// machine's (the board's objects live there).
bool mountPrivateDev()
{
    struct Node {
        const char *path;
        unsigned major;
        unsigned minor;
    };
    constexpr size_t kNodes = 6;
    const Node nodes[kNodes] = {{"/dev/null", 1, 3},   {"/dev/zero", 1, 5},    {"/dev/full", 1, 7},
                                {"/dev/random", 1, 8}, {"/dev/urandom", 1, 9}, {"/dev/tty", 5, 0}};
    // In a user namespace (a cross build's tests under the emulator) no node
    // can be made: the machine's same nodes are bound in their place.
    int machineNodes[kNodes];
    for (size_t i = 0; i < kNodes; ++i) {
        machineNodes[i] = open(nodes[i].path, O_PATH | O_CLOEXEC);
    }
    const auto closeMachineNodes = [&] {
        for (int fd : machineNodes) {
            if (fd >= 0) {
                close(fd);
            }
        }
    };
    const int shm = open("/dev/shm", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=64k") != 0) {
        if (shm >= 0) {
            close(shm);
        }
        closeMachineNodes();
        return false;
    }
    bool ok = true;
    for (size_t i = 0; i < kNodes; ++i) {
        const Node &n = nodes[i];
        if (mknod(n.path, S_IFCHR | 0666, makedev(n.major, n.minor)) == 0) {
            ok = chmod(n.path, 0666) == 0 && ok;
            continue;
        }
        // Only the very node named: a character device of that number.
        struct stat machine {};
        if (errno != EPERM || machineNodes[i] < 0 || fstat(machineNodes[i], &machine) != 0 ||
            !S_ISCHR(machine.st_mode) || machine.st_rdev != makedev(n.major, n.minor)) {
            ok = false;
            continue;
        }
        const int placeholder = open(n.path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        char source[64];
        std::snprintf(source, sizeof source, "/proc/self/fd/%d", machineNodes[i]);
        ok = placeholder >= 0 && close(placeholder) == 0 && mount(source, n.path, nullptr, MS_BIND, nullptr) == 0 && ok;
    }
    closeMachineNodes();
    ok = symlink("/proc/self/fd", "/dev/fd") == 0 && ok;
    ok = symlink("/proc/self/fd/0", "/dev/stdin") == 0 && ok;
    ok = symlink("/proc/self/fd/1", "/dev/stdout") == 0 && ok;
    ok = symlink("/proc/self/fd/2", "/dev/stderr") == 0 && ok;
    if (shm >= 0) {
        char source[64];
        std::snprintf(source, sizeof source, "/proc/self/fd/%d", shm);
        ok = mkdir("/dev/shm", 01777) == 0 && chmod("/dev/shm", 01777) == 0 &&
             mount(source, "/dev/shm", nullptr, MS_BIND | MS_REC, nullptr) == 0 && ok;
        close(shm);
    }
    mount(nullptr, "/dev", nullptr, MS_REMOUNT | MS_NOSUID | MS_NOEXEC | MS_RDONLY, "mode=0755,size=64k");
    return ok;
}

void readOnlyBind(const char *path)
{
    if (mount(path, path, nullptr, MS_BIND | MS_REC, nullptr) == 0) {
        mount(nullptr, path, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
    }
}

// No capability left, and none to regain by exec: no new privileges (a
// set-user-ID program, file capabilities, or root's own at exec, give nothing
// beyond the empty set).
bool dropEveryCapability()
{
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
        // Best effort: without CAP_SETPCAP the bounding set stays, and the
        // empty permitted set with no new privileges holds all the same.
        prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capset, &header, data) != 0) {
        return false;
    }
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

// Runs in the forked child before exec: system calls only. False when the
// child cannot be confined although it could reach the machine.
bool confineChild()
{
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        // The magic SysRq trigger needs no capability, only root.
        if (mount("/dev/null", "/proc/sysrq-trigger", nullptr, MS_BIND, nullptr) != 0 && errno != ENOENT) {
            return false;
        }
        readOnlyBind("/proc/sys");
        readOnlyBind("/sys");
        if (!mountPrivateDev()) {
            return false;
        }
    } else if (access("/proc/sysrq-trigger", W_OK) == 0) {
        return false;
    }
    return dropEveryCapability();
}

// A child that runs path with argv (execvp when path holds no '/') with its
// standard descriptors, confined. -1 (errno set) when it cannot be started.
pid_t spawnConfined(const char *path, char *const argv[], int stdinFd, int stdoutFd, int stderrFd)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        close(report[0]);
        close(report[1]);
        errno = err;
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        const int fds[3] = {stdinFd, stdoutFd, stderrFd};
        int err = 0;
        for (int target = 0; target < 3 && err == 0; ++target) {
            if (fds[target] >= 0 && fds[target] != target && dup2(fds[target], target) < 0) {
                err = errno;
            }
        }
        if (err == 0 && !confineChild()) {
            err = EPERM;
        }
        if (err == 0) {
            if (std::strchr(path, '/')) {
                execve(path, argv, environ);
            } else {
                execvpe(path, argv, environ);
            }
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
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        errno = err;
        return -1;
    }
    return pid;
}

// system(3) for a simulated board: the shell runs confined.
int systemConfined(const std::string &text)
{
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(text.c_str()),
                          nullptr};
    struct sigaction ignore {};
    struct sigaction oldInt {};
    struct sigaction oldQuit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    sigset_t childSignal;
    sigset_t oldMask;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    sigprocmask(SIG_BLOCK, &childSignal, &oldMask);
    int status = -1;
    const pid_t pid = spawnConfined("/bin/sh", argv, -1, -1, -1);
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                status = -1;
                break;
            }
        }
    } else {
        status = W_EXITCODE(127, 0);
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    return status;
}

// popen(3) for a simulated board; its streams are closed by pcloseConfined.
std::mutex g_streamsMutex;
std::map<FILE *, pid_t> g_streams;

FILE *popenConfined(const std::string &text, const char *mode)
{
    const bool reading = mode[0] == 'r';
    if ((mode[0] != 'r' && mode[0] != 'w') || (mode[1] != '\0' && std::strcmp(mode + 1, "e") != 0)) {
        errno = EINVAL;
        return nullptr;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return nullptr;
    }
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(text.c_str()),
                          nullptr};
    const pid_t pid =
        reading ? spawnConfined("/bin/sh", argv, -1, fds[1], -1) : spawnConfined("/bin/sh", argv, fds[0], -1, -1);
    const int keep = reading ? fds[0] : fds[1];
    close(reading ? fds[1] : fds[0]);
    if (pid < 0) {
        close(keep);
        return nullptr;
    }
    FILE *stream = fdopen(keep, reading ? "r" : "w");
    if (stream == nullptr) {
        close(keep);
        int status = 0;
        waitpid(pid, &status, 0);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_streamsMutex);
    g_streams[stream] = pid;
    return stream;
}

// -2 when the stream is none of popenConfined's.
int pcloseConfined(FILE *stream)
{
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> lock(g_streamsMutex);
        auto it = g_streams.find(stream);
        if (it == g_streams.end()) {
            return -2;
        }
        pid = it->second;
        g_streams.erase(it);
    }
    fclose(stream);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

/* ---- The board implementation ------------------------------------------ */

// Does what a routed command asked through the seams. 0 when every seam took
// its request.
int takeRoutes(const std::vector<Route> &routes, const std::string &command)
{
    int rc = 0;
    for (Route r : routes) {
        switch (r) {
        case Route::Reboot:
            rc |= board_reboot(command.c_str());
            break;
        case Route::SetClock:
            // The command's time text is not ours to parse: recorded as asked.
            recordInJournal("set-clock", command);
            break;
        case Route::KlogClear:
            rc |= board_klogClear();
            break;
        case Route::Module:
            recordInJournal("module", command);
            break;
        }
    }
    return rc == 0 ? 0 : -1;
}

std::string joined(const std::vector<std::string> &words)
{
    std::string s;
    for (const std::string &w : words) {
        s += (s.empty() ? "" : " ") + w;
    }
    return s;
}

// On the board itself (no root) commands reach the machine through its table
// (board_machine.h); a missing entry refuses.
template <class T = int> T refuse(T result)
{
    errno = EPERM;
    return result;
}

class BoardCommands : public Commands {
  public:
    int system(const char *command) override
    {
        if (!command) {
            return ::system(nullptr); // is a shell there
        }
        if (!boardenv_isSimulated()) {
            return machineOps().system ? machineOps().system(command) : refuse(-1);
        }
        std::vector<Route> routes = commandRoutes(command);
        if (!routes.empty()) {
            return takeRoutes(routes, command) == 0 ? 0 : W_EXITCODE(1, 0);
        }
        std::string text;
        if (!rewriteBoardPaths(command, boardenv_root(), text)) {
            errno = EINVAL;
            return -1;
        }
        return systemConfined(text);
    }

    FILE *popen(const char *command, const char *mode) override
    {
        if (!command || !mode) {
            errno = EINVAL;
            return nullptr;
        }
        if (!boardenv_isSimulated()) {
            return machineOps().popen ? machineOps().popen(command, mode) : refuse<FILE *>(nullptr);
        }
        std::vector<Route> routes = commandRoutes(command);
        if (!routes.empty()) {
            // A real stream, so that reading and pclose behave as usual.
            return popenConfined(takeRoutes(routes, command) == 0 ? "exit 0" : "exit 1", mode);
        }
        std::string text;
        if (!rewriteBoardPaths(command, boardenv_root(), text)) {
            errno = EINVAL;
            return nullptr;
        }
        return popenConfined(text, mode);
    }

    int pclose(FILE *stream) override
    {
        if (!stream) {
            errno = EINVAL;
            return -1;
        }
        const int status = pcloseConfined(stream);
        if (status != -2) {
            return status;
        }
        return machineOps().pclose ? machineOps().pclose(stream) : refuse(-1);
    }

    pid_t spawn(const char *path, char *const argv[], int stdinFd, int stdoutFd, int stderrFd) override
    {
        if (!path || !argv || !argv[0]) {
            errno = EINVAL;
            return -1;
        }
        if (!boardenv_isSimulated()) {
            return machineOps().spawn ? machineOps().spawn(path, argv, stdinFd, stdoutFd, stderrFd)
                                        : refuse<pid_t>(-1);
        }
        std::vector<std::string> words{path};
        for (char *const *a = argv + 1; *a; ++a) {
            words.emplace_back(*a);
        }
        std::vector<Route> routes = argvRoutes(words);
        if (!routes.empty()) {
            // A real child that ends at once, so that the caller reaps it as usual.
            const char *status = takeRoutes(routes, joined(words)) == 0 ? "exit 0" : "exit 1";
            char *const quit[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(status),
                                  nullptr};
            return spawnConfined("/bin/sh", quit, stdinFd, stdoutFd, stderrFd);
        }
        // The program and its arguments get the same board paths as a command text.
        std::string program;
        std::vector<std::string> resolved{std::string(argv[0])};
        bool ok = rewriteBoardPaths(words[0], boardenv_root(), program);
        for (size_t i = 1; ok && i < words.size(); ++i) {
            resolved.emplace_back();
            ok = rewriteBoardPaths(words[i], boardenv_root(), resolved.back());
        }
        if (!ok) {
            errno = EINVAL;
            return -1;
        }
        std::vector<char *> args;
        for (std::string &s : resolved) {
            args.push_back(&s[0]);
        }
        args.push_back(nullptr);
        return spawnConfined(program.c_str(), args.data(), stdinFd, stdoutFd, stderrFd);
    }
};

} // namespace

std::vector<Route> commandRoutes(const std::string &command)
{
    std::vector<Route> routes;
    for (const Words &w : simpleCommands(command)) {
        routesOfWords(w, routes, 0);
    }
    return routes;
}

std::vector<Route> argvRoutes(const std::vector<std::string> &words)
{
    std::vector<Route> routes;
    routesOfWords(words, routes, 0);
    return routes;
}

bool rewriteBoardPaths(const std::string &text, const std::string &root, std::string &out)
{
    out.clear();
    if (root.empty()) {
        out = text;
        return true;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '/' && startsWord(text, i)) {
            size_t end = i + 1;
            while (end < text.size() && text[end] != '/' && !endsWord(text[end])) {
                ++end;
            }
            bool underRoot =
                text.compare(i, root.size(), root) == 0 &&
                (i + root.size() == text.size() || text[i + root.size()] == '/' || endsWord(text[i + root.size()]));
            if (!underRoot && isBoardFolder(text.substr(i + 1, end - i - 1))) {
                if (!safeInShell(root)) {
                    out.clear();
                    return false;
                }
                out += root;
            }
        }
        out += text[i];
    }
    return true;
}

pid_t spawnWithFds(const char *path, char *const argv[], int stdinFd, int stdoutFd, int stderrFd)
{
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return -1;
    }
    const int fds[3] = {stdinFd, stdoutFd, stderrFd};
    for (int target = 0; target < 3; ++target) {
        if (fds[target] >= 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[target], target);
        }
    }
    pid_t pid = -1;
    int rc = std::strchr(path, '/') ? posix_spawn(&pid, path, &actions, nullptr, argv, environ)
                                    : posix_spawnp(&pid, path, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

} // namespace detail

Commands &boardCommands()
{
    static Commands *c = new detail::BoardCommands();
    return *c;
}

} // namespace board

extern "C" int board_dropEveryCapability(void)
{
    return board::detail::dropEveryCapability() ? 0 : -1;
}
