/*
 * Gives tests helpers for cleaning up after themselves, polling for conditions, inspecting
 * processes through /proc, and changing the environment for a limited scope. Cleanup actions live
 * in one locked registry, and each runs either when its ExitCleanup is destroyed or when the
 * program exits, whichever comes first. The process helpers build on readFile() and the status
 * line parsers, which report a vanished process as an empty or negative value. boardProcess()
 * combines them: it finds processes by their environment, then identifies the executable by device
 * and inode. Both the scratch folder and other users of removeTree() get failed removals reported
 * against the running case.
 */
#include "TestUtil.h"

#include "OtherUser.h"
#include "boardenv.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mqueue.h>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// A test executable's: fails the running case (MachineCallsFailTests.cpp);
// absent from the benches and tools that link this library.
extern "C" void panel_failRunningCase(const char *what) __attribute__((weak));

namespace paneltest {

namespace {

// An absent value removes the variable, while an empty string keeps it set but empty; ScopedEnv
// relies on the difference to restore the former state.
void setOrUnset(const std::string &name, const std::optional<std::string> &value)
{
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

// The map is ordered by a growing id, so walking it backwards gives the newest action first. The
// process id is stored because a forked child inherits a copy of the map and must not remove what
// its parent still uses.
struct ExitActions {
    std::mutex mutex;
    uint64_t next = 0;
    // id -> the process that registered it and what it removes
    std::map<uint64_t, std::pair<pid_t, std::function<void()>>> actions;
};

// Never destroyed: exit() runs the actions after the static destructors
// that may come before it.
ExitActions &exitActions()
{
    static ExitActions *actions = new ExitActions;
    return *actions;
}

void runExitActions()
{
    ExitCleanup::runAll();
}

} // namespace

// The exit handlers are registered once, by the static's initialisation, however many cleanups are
// created. The id, not the action, is kept in the object, so either the destructor or runAll() can
// claim the action.
ExitCleanup::ExitCleanup(std::function<void()> action)
{
    ExitActions &all = exitActions();
    // quick_exit: a case that ran past its bound ends the program so.
    static const bool registered = std::atexit(runExitActions) == 0 && std::at_quick_exit(runExitActions) == 0;
    (void)registered;
    std::lock_guard<std::mutex> lock(all.mutex);
    id_ = all.next++;
    all.actions[id_] = {getpid(), std::move(action)};
}

// Takes the action out under the lock and runs it after releasing it, so the action may itself
// create or destroy an ExitCleanup. If runAll() has claimed it already, the id is not found and
// nothing runs twice.
ExitCleanup::~ExitCleanup()
{
    ExitActions &all = exitActions();
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        const auto it = all.actions.find(id_);
        if (it != all.actions.end()) {
            action = std::move(it->second.second);
            all.actions.erase(it);
        }
    }
    if (action) {
        action();
    }
}

// Runs this process's pending actions, newest first: those with ids 0, 1 and 2 run as 2, 1, 0, so
// something built on an earlier resource goes before it. Entries registered by a parent process
// stay untouched.
void ExitCleanup::runAll()
{
    ExitActions &all = exitActions();
    std::vector<std::function<void()>> due;
    {
        // A child forked while another thread held the lock must not wait
        // for it: it has nothing of its own to remove then.
        std::unique_lock<std::mutex> lock(all.mutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            return;
        }
        for (auto it = all.actions.rbegin(); it != all.actions.rend(); ++it) {
            if (it->second.first == getpid()) {
                due.push_back(std::move(it->second.second));
            }
        }
        // The functions of these entries were moved out above. Erasing them before the lock is
        // released keeps a later destructor from finding an emptied action.
        for (auto it = all.actions.begin(); it != all.actions.end();) {
            it = it->second.first == getpid() ? all.actions.erase(it) : std::next(it);
        }
    }
    for (const std::function<void()> &action : due) {
        action();
    }
}

// Checks the condition before the deadline, so one that already holds gives true even with a zero
// timeout. The sleep is not shortened near the end: the call can overrun the timeout by about one
// poll, plus the time the condition takes.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// Opens the queue for reading, so one that this user may not read also counts as absent. Closing
// drops only the descriptor; the queue and its messages stay.
bool queueExists(const std::string &posixName)
{
    mqd_t q = mq_open(posixName.c_str(), O_RDONLY);
    if (q == static_cast<mqd_t>(-1)) {
        return false;
    }
    mq_close(q);
    return true;
}

// Tries both directions as the other user and adds up bits: 1 for reading, 2 for writing, so 3
// means both. An EACCES refusal leaves its bit clear. Another error, such as a missing queue,
// gives 4, so that a mistyped name is not taken for a well protected queue.
std::string otherUserQueueAccess(const std::string &posixName)
{
    const int access = asOtherUser([&] {
        int opened = 0;
        for (const int flags : {O_RDONLY, O_WRONLY}) {
            const mqd_t q = mq_open(posixName.c_str(), flags | O_NONBLOCK);
            if (q != static_cast<mqd_t>(-1)) {
                opened |= flags == O_RDONLY ? 1 : 2;
                mq_close(q);
            } else if (errno != EACCES) {
                return 4; // not refused for its permissions
            }
        }
        return opened;
    });
    switch (access) {
    case 0:
        return "";
    case 1:
        return "read";
    case 2:
        return "write";
    case 3:
        return "read write";
    case 4:
        return "not refused for its permissions (no such queue?)";
    default:
        return "cannot act as the other user";
    }
}

// Counts threads whose name matches exactly; the kernel ends comm with a newline, hence the one
// added here. Linux keeps only 15 characters of a thread's name, so a longer name finds nothing.
// pid 0 means the calling process.
int threadsNamed(const std::string &name, pid_t pid)
{
    const std::string tasks = pid == 0 ? "/proc/self/task" : "/proc/" + std::to_string(pid) + "/task";
    int count = 0;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
        count += readFile((task.path() / "comm").string()) == name + "\n" ? 1 : 0;
    }
    return count;
}

long threadSleeps(pid_t pid, const std::string &name)
{
    const std::string tasks = pid == 0 ? "/proc/self/task" : "/proc/" + std::to_string(pid) + "/task";
    long sleeps = 0;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
        if (name.empty() || readFile((task.path() / "comm").string()) == name + "\n") {
            // A thread that ended meanwhile has no status to read and yields -1; the max turns
            // that into 0 so it cannot lower the sum. The name is matched at the line's start, so
            // the "nonvoluntary" line is not taken by mistake.
            sleeps += std::max(0L, statusValue((task.path() / "status").string(), "voluntary_ctxt_switches:"));
        }
    }
    return sleeps;
}

// Finds processes started with this root in their environment. The kernel shows the block given at
// exec, so a process that set the variable later with setenv(), as ScopedEnv does, is not found by
// it.
std::vector<pid_t> boardProcesses(const std::string &root)
{
    const std::string marker = "PANEL_BOARD_ROOT=" + root + '\n';
    std::vector<pid_t> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string environ = readFile((entry.path() / "environ").string());
        for (char &c : environ) {
            c = c == '\0' ? '\n' : c;
        }
        // The entries, now separated by newlines, are compared whole: root "/tmp/a" does not match
        // "/tmp/ab", nor does a variable whose name merely ends in the marker's. An environ that
        // cannot be read is empty and never matches.
        if (('\n' + environ + '\n').find('\n' + marker) != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Reading to the
// end rather than by size matters for /proc, where files report size 0.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Collects 6 bits per character and emits a byte whenever 8 are pending. "TWE=" leaves 6, then 12
// (emits 'M', 4 left), then 10 (emits 'a', 2 left); the leftover bits are dropped. Characters
// outside the alphabet, such as '=' and line breaks, are skipped, so malformed text is not
// reported.
std::string base64Decode(const std::string &text)
{
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t v = kAlphabet.find(c);
        if (v == std::string::npos) {
            continue;
        }
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

namespace {

// The rest of the status file's line that begins with name.
std::optional<std::string> statusRest(const std::string &statusPath, const std::string &name)
{
    std::ifstream status(statusPath);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name, 0) == 0) {
            return line.substr(name.size());
        }
    }
    return std::nullopt;
}

} // namespace

// Reads the number after name and ignores a unit behind it: "VmRSS:   5124 kB" gives 5124. A
// missing file or line gives -1, but a line without a number gives 0.
long statusValue(const std::string &statusPath, const std::string &name)
{
    const std::optional<std::string> rest = statusRest(statusPath, name);
    return rest ? std::atol(rest->c_str()) : -1;
}

// Trims blanks and tabs at both ends. A missing line and a blank one both give an empty string.
std::string statusText(const std::string &statusPath, const std::string &name)
{
    const std::string rest = statusRest(statusPath, name).value_or("");
    const size_t first = rest.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : rest.substr(first, rest.find_last_not_of(" \t") - first + 1);
}

std::string privilegesHeld(pid_t pid)
{
    return privilegesHeld("/proc/" + std::to_string(pid) + "/status");
}

// Lists each line that differs from a process with no capabilities and no_new_privs set; an empty
// result means all five match. A CapEff of 0000000000000400 gives "CapEff: 0000000000000400". A
// missing line is listed as well, so a process that has gone is not mistaken for one without
// privileges.
std::string privilegesHeld(const std::string &status)
{
    const std::pair<const char *, const char *> expected[] = {{"CapEff:", "0000000000000000"},
                                                              {"CapPrm:", "0000000000000000"},
                                                              {"CapAmb:", "0000000000000000"},
                                                              {"CapInh:", "0000000000000000"},
                                                              {"NoNewPrivs:", "1"}};
    std::string held;
    for (const auto &[name, value] : expected) {
        const std::string text = statusText(status, name);
        if (text != value) {
            held += std::string(name) + " " + (text.empty() ? "(no line)" : text) + "\n";
        }
    }
    return held;
}

namespace {
// The number after a "Name:" line of /proc/<pid>/status; -1 when none.
long statusField(pid_t pid, const std::string &name)
{
    return statusValue(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status", name);
}
} // namespace

// Follows symbolic links, so /proc/<pid>/exe leads to the running file itself. The device is part
// of the id because inode numbers are unique only within one file system. Hard links to a file
// share its id; a copy does not.
std::optional<FileId> fileId(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileId{st.st_dev, st.st_ino};
}

// Returns the first process of the board that runs the executable, or -1 when none does or either
// path cannot be resolved. It first gathers the ids of the files that may be running, then
// compares each process's exe with them.
pid_t boardProcess(const std::string &executable, const std::string &root)
{
    char wanted[PATH_MAX] = {0};
    char board[PATH_MAX] = {0};
    if (realpath(executable.c_str(), wanted) == nullptr || realpath(root.c_str(), board) == nullptr) {
        return -1;
    }
    // A board's processes run in a mount namespace of their own: the text of
    // /proc/<pid>/exe read from inside a chroot has the chroot's place on the
    // machine in front. The magic link itself leads to the file.
    std::set<FileId> files;
    if (const auto id = fileId(wanted)) {
        files.insert(*id);
    }
    // The added slash keeps a board at "/tmp/a" from claiming a file below "/tmp/ab".
    if (std::string(wanted).rfind(std::string(board) + "/", 0) != 0) {
        // A build output: the board runs its hard link or copy
        // (TempBoardRoot::placeBuildFile), of the same name under the root.
        // A folder that cannot be read (or goes meanwhile) ends only itself.
        const std::string name = std::filesystem::path(wanted).filename().string();
        // A list of folders still to visit replaces recursion. lstat() below does not follow
        // links, so the walk cannot leave the root or circle through a linked folder.
        std::vector<std::filesystem::path> folders{board};
        while (!folders.empty()) {
            const std::filesystem::path folder = folders.back();
            folders.pop_back();
            std::error_code ec;
            for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                struct stat st {};
                if (lstat(it->path().c_str(), &st) != 0) {
                    continue;
                }
                if (S_ISDIR(st.st_mode)) {
                    folders.push_back(it->path());
                } else if (S_ISREG(st.st_mode) && it->path().filename() == name) {
                    files.insert(FileId{st.st_dev, st.st_ino});
                }
            }
        }
    }
    for (pid_t pid : boardProcesses(root)) {
        const auto running = fileId("/proc/" + std::to_string(pid) + "/exe");
        if (running && files.count(*running) != 0) {
            return pid;
        }
    }
    return -1;
}

// -1 when the process is gone or its status has no such line, as for a zombie, which no longer has
// memory.
long residentKiB(pid_t pid)
{
    return statusField(pid, "VmRSS:");
}

int threadCount(pid_t pid)
{
    return static_cast<int>(statusField(pid, "Threads:"));
}

// Runs the command through the shell and returns its standard output only. The exit status is
// dropped, so a failed command may look like one that printed nothing.
std::string commandOutput(const std::string &command)
{
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    pclose(pipe);
    return output;
}

// Saves each old value before overwriting it, with nullopt for a variable that was not set. The
// reload comes after the loop so that boardenv sees all the new values together. Nested scopes
// must end in reverse order, or an outer value is restored too early.
ScopedEnv::ScopedEnv(const Values &values)
{
    for (const auto &[name, value] : values) {
        const char *old = getenv(name.c_str());
        // Copied at once, because the pointer from getenv() may no longer be valid after the
        // setenv() that follows.
        old_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        setOrUnset(name, value);
    }
    boardenv_reload();
}

ScopedEnv::~ScopedEnv()
{
    for (const auto &[name, value] : old_) {
        setOrUnset(name, value);
    }
    boardenv_reload();
}

ScratchFolder::ScratchFolder(const std::string &stem)
    : path((std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string())
{
    // mkdtemp() replaces the trailing X characters in place, so path then holds the real name of a
    // folder that only this user can enter.
    if (mkdtemp(&path[0]) == nullptr) {
        throw std::runtime_error("no scratch folder: " + std::string(std::strerror(errno)));
    }
}

ScratchFolder::~ScratchFolder()
{
    removeTree(path);
}

// Returns true when nothing is left, including when the path never existed. Other errors than a
// vanished entry are not retried; a failure is printed and, in a test executable, also fails the
// running case.
bool removeTree(const std::string &path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    // An entry that went meanwhile (a thread of the case that still removes
    // its own files) stops the walk with ENOENT: what is left goes on a
    // second walk.
    for (int again = 0; again < 3 && ec == std::errc::no_such_file_or_directory; ++again) {
        ec.clear();
        std::filesystem::remove_all(path, ec);
    }
    if (!ec) {
        return true;
    }
    const std::string what = "cannot remove " + path + ": " + ec.message();
    std::fprintf(stderr, "%s\n", what.c_str());
    // The weak symbol is null in programs that do not define it, so it must be tested before the
    // call.
    if (panel_failRunningCase != nullptr) {
        panel_failRunningCase(what.c_str());
    }
    return false;
}

} // namespace paneltest
