// panel_board_root: what scripts/panel-board.sh does to a board root (the
// folder of --root, or its temporary one) that a shell cannot do by path
// without following a link someone else put on the way:
//
//   panel_board_root open PATH [options]
//       walks PATH from "/" name by name (never through a link of someone
//       else's), makes what is missing (0755, exclusively: a name that
//       appears meanwhile is checked as one that stood there), and checks
//       it; an empty folder that stood there is taken as one made here; any
//       other is inspected, refused while a board's user that owns part of
//       it runs a process, then taken back: from the top down every folder
//       of a board's user becomes root's (no write for the group or others,
//       no access list) before its names are read, what that user left to
//       be followed or waited on goes, and so do its files that others
//       could write. Standard output, fields ending in NUL: "ok", the
//       folder's path, "new", "empty" or "reused", then the paths
//       (relative; "." the folder) that keep their owner ("reused" only);
//       or "refused" and the reason (exit 4).
//       A folder on the way, the folder itself or a folder of root's in it
//       that lets another user write (its mode, its access list, or its
//       default one, which what is made in it inherits) is refused.
//   panel_board_root handover PATH UID [--skip REL]...
//       gives UID every folder and every entry with one link below PATH
//       (PATH too) but the relative paths on standard input (NUL-separated)
//       and the SKIP subtrees, without write for the group or others: each
//       changed through the folder that holds it, opened without following
//       a link, never by a path.
//   panel_board_root runs UID...
//       exit 0 and the first UID that a process has as the real,
//       effective, saved or file-system user of one of its threads that is
//       not a zombie; exit 1 when none has; exit 3 when that cannot be told
//       (the reason on standard error).
//
// Options of open: --trust UID (root, the one who runs the command: owners
// whose folders may lead to a board root and be in it; repeatable),
// --files-of UID (an owner whose regular files may be in it: the build's,
// whose copies are placed there), --board-users LOW HIGH (the uids of the
// boards' users), --board-user UID (this run's), --marker REL (the mark of a
// board root: root's own regular file with one link).
//
// Any other failure: exit 1, the reason on standard error.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <linux/magic.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRefused = 4;
constexpr int kCannotTell = 3;
// A walk follows at most as many links as the kernel does.
constexpr int kMaxLinks = 40;
// A board root's tree is a few levels deep: deeper is not one.
constexpr int kMaxDepth = 128;

struct Refusal {
    std::string why;
};

// A descriptor closed at the end of its scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(Fd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd &operator=(Fd &&other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::string mode(mode_t m)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(m & 07777));
    return text;
}

std::string join(const std::string &folder, const std::string &name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

struct Options {
    std::set<uid_t> trusted;
    std::set<uid_t> filesOf;
    uid_t boardLow = 0, boardHigh = 0;
    uid_t boardUser = static_cast<uid_t>(-1);
    std::string marker;
    std::vector<std::string> skip;

    bool trusts(uid_t uid) const { return trusted.count(uid) != 0; }
    bool isBoards(uid_t uid) const { return uid >= boardLow && uid < boardHigh; }
};

// The access lists as the kernel keeps them in these attributes: a version
// word (2), then entries of a tag, permissions and an id, little-endian.
constexpr const char *kAccessList = "system.posix_acl_access";
constexpr const char *kDefaultList = "system.posix_acl_default";
constexpr uint32_t kListVersion = 2;
constexpr uint32_t kListUser = 0x02, kListGroupOwner = 0x04, kListGroup = 0x08, kListMask = 0x10, kListOthers = 0x20;
constexpr uint32_t kListWrite = 0x02;

// Whom but the owner and the trusted users an access list of fd lets write
// (the first such entry: "uid N", "gid N", "its group", "others"); "" when
// no one or when it has none.
std::string writerInList(const Options &o, int fd, const char *list, const std::string &path)
{
    std::vector<unsigned char> value;
    for (int tries = 0;; ++tries) {
        const ssize_t size = fgetxattr(fd, list, nullptr, 0);
        if (size < 0 && (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP)) {
            return "";
        }
        if (size >= 0) {
            value.resize(static_cast<size_t>(size));
            const ssize_t n = fgetxattr(fd, list, value.data(), value.size());
            if (n >= 0) {
                value.resize(static_cast<size_t>(n));
                break;
            }
        }
        if (errno != ERANGE || tries == 3) { // (ERANGE: it grew meanwhile)
            throw Refusal{path + "'s access list cannot be read: " + std::strerror(errno)};
        }
    }
    const auto word = [&](size_t at, size_t bytes) {
        uint32_t v = 0;
        for (size_t i = bytes; i-- > 0;) {
            v = v << 8 | value[at + i];
        }
        return v;
    };
    if (value.size() < 4 || (value.size() - 4) % 8 != 0 || word(0, 4) != kListVersion) {
        throw Refusal{path + " has an access list of a form this tool does not know"};
    }
    // The mask bounds every entry but the owner's and the others'.
    bool maskWrites = true;
    for (size_t at = 4; at < value.size(); at += 8) {
        if (word(at, 2) == kListMask) {
            maskWrites = (word(at + 2, 2) & kListWrite) != 0;
        }
    }
    for (size_t at = 4; at < value.size(); at += 8) {
        const uint32_t tag = word(at, 2);
        const uint32_t id = word(at + 4, 4);
        if ((word(at + 2, 2) & kListWrite) == 0) {
            continue;
        }
        if (tag == kListOthers) {
            return "others";
        }
        if (maskWrites && tag == kListUser && !o.trusts(id)) {
            return "uid " + std::to_string(id);
        }
        if (maskWrites && tag == kListGroup) {
            return "gid " + std::to_string(id);
        }
        if (maskWrites && tag == kListGroupOwner) {
            return "its group";
        }
    }
    return "";
}

// Why a folder lets a user other than its owner and the trusted ones write
// into it or into what is made in it; "" when it does not. Its mode shows
// who may write into it now (its access list's mask is the group's bits),
// unless it is sticky where sticky is shared: then only a name's owner
// replaces that name. Its default list, which the mode does not show, is
// what everything made in it gives others (a folder made there inherits it
// as its own).
std::string othersMayWrite(const Options &o, int fd, const struct stat &st, const std::string &path, bool stickyShared)
{
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(stickyShared && (st.st_mode & S_ISVTX) != 0)) {
        return "may be written by others (mode " + mode(st.st_mode) + ")";
    }
    const std::string heir = writerInList(o, fd, kDefaultList, path);
    if (!heir.empty()) {
        return "has a default access list that lets " + heir + " write into what is made in it";
    }
    return "";
}

// An entry opened without following a link, and checked to be the one
// that was looked at (nothing swapped it between the look and the open).
Fd openLooked(int at, const std::string &name, const struct stat &looked, const std::string &path, int flags)
{
    Fd fd(openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        throw Refusal{path + " cannot be opened: " + std::strerror(errno)};
    }
    if (st.st_dev != looked.st_dev || st.st_ino != looked.st_ino) {
        throw Refusal{path + " changed while it was read"};
    }
    return fd;
}

Fd openFolder(int at, const std::string &name, const struct stat &looked, const std::string &path)
{
    return openLooked(at, name, looked, path, O_RDONLY | O_DIRECTORY);
}

// The names in a folder; false (errno set) when it cannot be read to its end.
bool listNames(int fd, std::vector<std::string> &out)
{
    const int copy = dup(fd);
    DIR *dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        const int error = errno;
        if (copy >= 0) {
            close(copy);
        }
        errno = error;
        return false;
    }
    rewinddir(dir);
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            out.push_back(name);
        }
    }
    const int error = errno;
    closedir(dir);
    errno = error;
    return error == 0;
}

std::vector<std::string> names(int fd)
{
    std::vector<std::string> out;
    if (!listNames(fd, out)) {
        throw Refusal{std::string("a folder cannot be read: ") + std::strerror(errno)};
    }
    return out;
}

// The way to a board root, walked name by name from "/": every folder on it
// is root's (or a trusted user's) and none lets another user replace the
// next name (no write for the group or others, unless sticky: then only the
// next name's owner, trusted too, may); a link is followed only when a
// trusted user made it. What is missing is made (0755) when make is set.
struct Way {
    Fd fd;
    std::string path;
    struct stat st {};
    bool made = false;
};

void checkOnTheWay(const Options &o, int fd, const std::string &path, const struct stat &st)
{
    if (!o.trusts(st.st_uid)) {
        throw Refusal{path + " on the way to it is uid " + std::to_string(st.st_uid) +
                      "'s (only folders of root's or yours may lead to a board root)"};
    }
    const std::string why = othersMayWrite(o, fd, st, path, true);
    if (!why.empty()) {
        throw Refusal{path + " on the way to it " + why};
    }
}

Way walk(const Options &o, const std::string &given, bool make)
{
    if (given.empty() || given[0] != '/') {
        throw Refusal{"it is not an absolute path"};
    }
    std::deque<std::string> parts;
    const auto split = [&](const std::string &text) {
        std::deque<std::string> out;
        std::stringstream in(text);
        std::string part;
        while (std::getline(in, part, '/')) {
            if (!part.empty() && part != ".") {
                out.push_back(part);
            }
        }
        parts.insert(parts.begin(), out.begin(), out.end());
    };
    std::vector<std::pair<Fd, std::string>> stack;
    const auto fromTop = [&]() {
        stack.clear();
        Fd top(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (top.get() < 0) {
            throw Refusal{std::string("/ cannot be opened: ") + std::strerror(errno)};
        }
        stack.emplace_back(std::move(top), "/");
    };
    fromTop();
    split(given);
    int links = 0;
    bool madeLast = false;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        if (part == "..") {
            if (stack.size() > 1) {
                stack.pop_back();
            }
            continue;
        }
        const int at = stack.back().first.get();
        const std::string &folder = stack.back().second;
        struct stat here {};
        if (fstat(at, &here) != 0) {
            throw Refusal{folder + " cannot be read: " + std::strerror(errno)};
        }
        checkOnTheWay(o, at, folder, here);
        const std::string path = join(folder, part);
        struct stat st {};
        madeLast = false;
        if (fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !make) {
                throw Refusal{path + " cannot be read: " + std::strerror(errno)};
            }
            if (mkdirat(at, part.c_str(), 0755) == 0) {
                madeLast = true;
            } else if (errno != EEXIST) {
                throw Refusal{path + " cannot be made: " + std::strerror(errno)};
            }
            // Made by someone else meanwhile: looked at as what stood there.
            if (fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                throw Refusal{path + " cannot be read: " + std::strerror(errno)};
            }
        }
        if (S_ISLNK(st.st_mode)) {
            if (!o.trusts(st.st_uid)) {
                throw Refusal{path + " is a link of uid " + std::to_string(st.st_uid) +
                              " (only links of root's or yours are followed)"};
            }
            if (++links > kMaxLinks) {
                throw Refusal{path + ": too many links"};
            }
            std::vector<char> target(PATH_MAX + 1);
            const ssize_t n = readlinkat(at, part.c_str(), target.data(), PATH_MAX);
            if (n <= 0) {
                throw Refusal{path + " cannot be read: " + std::strerror(errno)};
            }
            const std::string text(target.data(), static_cast<size_t>(n));
            if (text[0] == '/') {
                fromTop();
            }
            split(text);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            throw Refusal{path + " is not a folder"};
        }
        Fd next = openFolder(at, part, st, path);
        stack.emplace_back(std::move(next), path);
    }
    Way way;
    way.path = stack.back().second;
    way.fd = std::move(stack.back().first);
    if (fstat(way.fd.get(), &way.st) != 0) {
        throw Refusal{way.path + " cannot be read: " + std::strerror(errno)};
    }
    way.made = madeLast && way.st.st_uid == geteuid();
    return way;
}

// A relative link that leads, below its own folder and through no other
// link, to an entry of a board's user: the board's own (the time zone's, the
// factory log configuration's).
bool ledBelowToBoards(const Options &o, int folder, const std::string &name)
{
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = readlinkat(folder, name.c_str(), buffer.data(), PATH_MAX);
    if (n <= 0 || buffer[0] == '/') {
        return false;
    }
    std::stringstream in(std::string(buffer.data(), static_cast<size_t>(n)));
    std::vector<std::string> parts;
    std::string part;
    while (std::getline(in, part, '/')) {
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    if (parts.empty()) {
        return false;
    }
    Fd at(dup(folder));
    for (size_t i = 0; i < parts.size(); ++i) {
        struct stat st {};
        if (at.get() < 0 || fstatat(at.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        if (i + 1 == parts.size()) {
            return !S_ISLNK(st.st_mode) && o.isBoards(st.st_uid);
        }
        if (!S_ISDIR(st.st_mode)) {
            return false;
        }
        at = Fd(openat(at.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return false;
}

void removeList(int fd, const char *list, const std::string &path)
{
    if (fremovexattr(fd, list) != 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) {
        throw Refusal{path + " cannot be taken back: " + std::strerror(errno)};
    }
}

// A folder of a board's user becomes root's, open to no one else: from
// then on only root adds or removes a name in it.
void takeBack(int fd, const struct stat &st, const std::string &path)
{
    if (fchown(fd, 0, 0) != 0 || fchmod(fd, st.st_mode & 07777 & ~(S_IWGRP | S_IWOTH)) != 0) {
        throw Refusal{path + " cannot be taken back: " + std::strerror(errno)};
    }
    removeList(fd, kAccessList, path);
    removeList(fd, kDefaultList, path);
}

// A regular file of a board's user that no one else may write (its folder
// root's by now): without a set-user-id or set-group-id bit, which would let
// anyone start a process of that user, and without an access list.
void takeBackFile(int folder, const std::string &name, const struct stat &st, const std::string &path)
{
    const Fd fd = openLooked(folder, name, st, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if ((st.st_mode & (S_ISUID | S_ISGID)) != 0 && fchmod(fd.get(), st.st_mode & 0777) != 0) {
        throw Refusal{path + " cannot be changed: " + std::strerror(errno)};
    }
    removeList(fd.get(), kAccessList, path);
}

// The tree below a board root that stood there: inspected (take false), or
// taken back and cleaned (take true), its kept paths collected.
struct Tree {
    const Options &o;
    std::string root;
    dev_t device = 0;
    bool take = false;
    std::set<uid_t> boardOwners;
    std::vector<std::string> kept;

    void folder(int fd, const std::string &rel, bool boards, int depth)
    {
        if (depth > kMaxDepth) {
            throw Refusal{show(rel) + " is too deep for a board root"};
        }
        for (const std::string &name : names(fd)) {
            const std::string path = rel.empty() ? name : rel + "/" + name;
            struct stat st {};
            if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {
                    continue;
                }
                throw Refusal{show(path) + " cannot be read: " + std::strerror(errno)};
            }
            const bool trusted = o.trusts(st.st_uid);
            const bool boardsOwn = o.isBoards(st.st_uid);
            if (boardsOwn) {
                boardOwners.insert(st.st_uid);
            }
            if (S_ISDIR(st.st_mode)) {
                if (st.st_dev != device) {
                    throw Refusal{show(path) + " in it is another file system"};
                }
                if (!trusted && !boardsOwn) {
                    throw Refusal{show(path) + " in it is uid " + std::to_string(st.st_uid) +
                                  "'s, neither root's nor a board's of this command"};
                }
                Fd sub = openFolder(fd, name, st, show(path));
                if (trusted) {
                    const std::string why = othersMayWrite(o, sub.get(), st, show(path), false);
                    if (!why.empty()) {
                        throw Refusal{show(path) + " in it " + why};
                    }
                }
                if (take && boardsOwn) {
                    takeBack(sub.get(), st, show(path));
                }
                if (take && trusted) {
                    kept.push_back(path);
                }
                folder(sub.get(), path, boardsOwn, depth + 1);
                continue;
            }
            if (boardsOwn) {
                if (!take) {
                    continue;
                }
                if (S_ISLNK(st.st_mode)) {
                    if (!ledBelowToBoards(o, fd, name)) {
                        remove(fd, name, path);
                    }
                } else if (!S_ISREG(st.st_mode)) {
                    remove(fd, name, path); // a pipe or a socket (the board makes its own again)
                } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
                    // Someone else may have opened it for writing meanwhile
                    // and still hold it: it goes (the board makes its own
                    // again). An access list giving write shows here too.
                    remove(fd, name, path);
                } else {
                    takeBackFile(fd, name, st, show(path));
                }
                continue;
            }
            if (!trusted && !(S_ISREG(st.st_mode) && o.filesOf.count(st.st_uid) != 0)) {
                throw Refusal{show(path) + " in it is uid " + std::to_string(st.st_uid) +
                              "'s, neither root's nor a board's of this command"};
            }
            if (!take) {
                continue;
            }
            // In a folder a board's user had, a second name of a file may
            // be that user's link to a file elsewhere (the build's are
            // placed again anyway).
            if (boards && S_ISREG(st.st_mode) && st.st_nlink > 1) {
                remove(fd, name, path);
                continue;
            }
            kept.push_back(path);
        }
    }

    void remove(int fd, const std::string &name, const std::string &path) const
    {
        if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            throw Refusal{show(path) + " cannot be removed: " + std::strerror(errno)};
        }
    }

    std::string show(const std::string &rel) const { return rel.empty() ? root : join(root, rel); }
};

bool allDigits(const std::string &name)
{
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// A task's status file as it is, or false when the task has ended.
bool taskStatus(int tasks, const std::string &pid, const std::string &tid, std::string &text)
{
    const std::string path = "/proc/" + pid + "/task/" + tid + "/status";
    const Fd fd(openat(tasks, (tid + "/status").c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ESRCH) {
            return false;
        }
        throw Refusal{path + " cannot be read: " + std::strerror(errno)};
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == ESRCH) {
                return false;
            }
            throw Refusal{path + " cannot be read: " + std::strerror(errno)};
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

// Of the uids, those a process runs as: the real, effective, saved or
// file-system user of one of its tasks (/proc/<pid>/task/*) that is not a
// zombie. Every task is read: a thread may have changed its users on its
// own, and a process whose main thread has ended shows that thread as a
// zombie while its other threads run and hold what it opened. What cannot
// be read is no answer: a Refusal, never "none runs".
std::set<uid_t> running(const std::set<uid_t> &uids)
{
    const Fd proc(open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statfs kind {};
    if (proc.get() < 0 || fstatfs(proc.get(), &kind) != 0) {
        throw Refusal{std::string("/proc cannot be read (whether a board's user runs cannot be told): ") +
                      std::strerror(errno)};
    }
    if (kind.f_type != PROC_SUPER_MAGIC) {
        throw Refusal{"/proc is not the kernel's list of processes (no proc file system is mounted there): whether a "
                      "board's user runs cannot be told"};
    }
    std::vector<std::string> pids;
    if (!listNames(proc.get(), pids)) {
        throw Refusal{std::string("/proc cannot be read (whether a board's user runs cannot be told): ") +
                      std::strerror(errno)};
    }
    std::set<uid_t> found;
    for (const std::string &pid : pids) {
        if (!allDigits(pid)) {
            continue;
        }
        const Fd tasks(openat(proc.get(), (pid + "/task").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::vector<std::string> tids;
        if (tasks.get() < 0 || !listNames(tasks.get(), tids)) {
            if (errno == ENOENT || errno == ESRCH) {
                continue; // it ended
            }
            throw Refusal{"/proc/" + pid +
                          "/task cannot be read (whether a board's user runs cannot be told): " + std::strerror(errno)};
        }
        for (const std::string &tid : tids) {
            std::string status;
            if (!allDigits(tid) || !taskStatus(tasks.get(), pid, tid, status)) {
                continue;
            }
            std::istringstream lines(status);
            std::string line;
            char state = 0;
            std::vector<unsigned long> ids;
            while (std::getline(lines, line)) {
                std::istringstream fields(line);
                std::string label;
                fields >> label;
                if (label == "State:") {
                    fields >> state;
                } else if (label == "Uid:") {
                    for (unsigned long id = 0; fields >> id;) {
                        ids.push_back(id);
                    }
                }
            }
            if (state == 0 || ids.size() != 4) {
                throw Refusal{"/proc/" + pid + "/task/" + tid +
                              "/status has no state or users (whether a board's user runs cannot be told)"};
            }
            if (state == 'Z' || state == 'X') {
                continue;
            }
            for (unsigned long id : ids) {
                if (uids.count(static_cast<uid_t>(id)) != 0) {
                    found.insert(static_cast<uid_t>(id));
                }
            }
        }
    }
    return found;
}

void refuseWhileRunning(const Options &o, const std::set<uid_t> &owners)
{
    std::set<uid_t> asked = owners;
    if (o.boardUser != static_cast<uid_t>(-1)) {
        asked.insert(o.boardUser);
    }
    if (asked.empty()) {
        return;
    }
    const std::set<uid_t> found = running(asked);
    for (uid_t uid : owners) {
        if (found.count(uid) != 0) {
            throw Refusal{"processes of uid " + std::to_string(uid) +
                          ", a board's user that owns part of it, still run: end them (pkill -U " +
                          std::to_string(uid) + "), then start again"};
        }
    }
    if (o.boardUser != static_cast<uid_t>(-1) && found.count(o.boardUser) != 0) {
        throw Refusal{"processes of uid " + std::to_string(o.boardUser) +
                      ", the user this run's board would have, already run: end them (pkill -U " +
                      std::to_string(o.boardUser) + "), then start again"};
    }
}

void out(const std::string &field)
{
    std::fwrite(field.data(), 1, field.size(), stdout);
    std::fputc('\0', stdout);
}

int openRoot(const Options &o, const std::string &given)
{
    Way way = walk(o, given, true);
    if (way.made) {
        out("ok");
        out(way.path);
        out("new");
        return 0;
    }
    const std::string &path = way.path;
    const bool boards = o.isBoards(way.st.st_uid);
    if (!o.trusts(way.st.st_uid) && !boards) {
        throw Refusal{"it is uid " + std::to_string(way.st.st_uid) + "'s (a board root is root's or yours)"};
    }
    const std::string why = othersMayWrite(o, way.fd.get(), way.st, path, false);
    if (!why.empty()) {
        throw Refusal{"it " + why};
    }
    // An empty folder is taken as one made here: the board's user gets it,
    // as the board makes its own folders at its top ("/cache").
    if (names(way.fd.get()).empty() && !boards) {
        out("ok");
        out(path);
        out("empty");
        return 0;
    }
    // Its mark: root's own regular file with one link, in folders of root's
    // or of a board's user.
    {
        std::stringstream in(o.marker);
        std::string part;
        std::vector<std::string> parts;
        while (std::getline(in, part, '/')) {
            parts.push_back(part);
        }
        Fd at(dup(way.fd.get()));
        const std::string none = "it is not empty and is not a board root this command made (no " + o.marker +
                                 " of root's in it)";
        for (size_t i = 0; i < parts.size(); ++i) {
            struct stat st {};
            if (fstatat(at.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                throw Refusal{none};
            }
            if (i + 1 < parts.size()) {
                if (!S_ISDIR(st.st_mode) || !(o.trusts(st.st_uid) || o.isBoards(st.st_uid))) {
                    throw Refusal{none};
                }
                at = openFolder(at.get(), parts[i], st, join(path, parts[i]));
            } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !o.trusts(st.st_uid)) {
                throw Refusal{"its " + o.marker + " is not root's own regular file (" +
                              (S_ISLNK(st.st_mode) ? std::string("a link") : "uid " + std::to_string(st.st_uid) + "'s, " + std::to_string(st.st_nlink) + " link(s)") +
                              "): it is not a board root this command made"};
            }
        }
    }
    Tree inspect{o, path, way.st.st_dev, false, {}, {}};
    inspect.folder(way.fd.get(), "", boards, 0);
    std::set<uid_t> owners = inspect.boardOwners;
    if (boards) {
        owners.insert(way.st.st_uid);
    }
    refuseWhileRunning(o, owners);
    // From the top down: nothing below changes once its folder is root's.
    Tree taken{o, path, way.st.st_dev, true, {}, {}};
    if (boards) {
        takeBack(way.fd.get(), way.st, path);
    } else {
        taken.kept.push_back(".");
    }
    taken.folder(way.fd.get(), "", boards, 0);
    // A process that began meanwhile (a set-user-id file of that user's,
    // run by anyone) has found every folder closed once the walk reached it.
    refuseWhileRunning(o, owners);
    out("ok");
    out(path);
    out("reused");
    for (const std::string &keep : taken.kept) {
        out(keep);
    }
    return 0;
}

struct Handover {
    uid_t uid;
    std::set<std::string> keep;
    std::vector<std::string> skip;
    dev_t device;

    void folder(int fd, const std::string &rel, int depth)
    {
        if (depth > kMaxDepth) {
            throw Refusal{rel + " is too deep for a board root"};
        }
        for (const std::string &name : names(fd)) {
            const std::string path = rel.empty() ? name : rel + "/" + name;
            if (std::find(skip.begin(), skip.end(), path) != skip.end()) {
                continue;
            }
            struct stat st {};
            if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                throw Refusal{path + " cannot be read: " + std::strerror(errno)};
            }
            const bool give = keep.count(path) == 0;
            if (S_ISDIR(st.st_mode)) {
                if (st.st_dev != device) {
                    continue;
                }
                Fd sub = openFolder(fd, name, st, path);
                folder(sub.get(), path, depth + 1);
                if (give) {
                    given(sub.get(), st, path);
                }
            } else if (give && S_ISREG(st.st_mode) && st.st_nlink == 1) {
                given(openLooked(fd, name, st, path, O_RDONLY | O_NONBLOCK | O_NOCTTY).get(), st, path);
            } else if (give && st.st_nlink == 1 && fchownat(fd, name.c_str(), uid, uid, AT_SYMLINK_NOFOLLOW) != 0) {
                throw Refusal{path + " cannot be given: " + std::strerror(errno)};
            }
        }
    }

    // A folder or a regular file becomes uid's with no write for the group
    // or others (nor a set-user-id or set-group-id bit on a file).
    void given(int fd, const struct stat &st, const std::string &path) const
    {
        const mode_t keptBits = S_ISDIR(st.st_mode) ? 07777 : 0777;
        if (fchmod(fd, st.st_mode & keptBits & ~(S_IWGRP | S_IWOTH)) != 0 || fchown(fd, uid, uid) != 0) {
            throw Refusal{path + " cannot be given: " + std::strerror(errno)};
        }
    }
};

int handover(const Options &o, const std::string &given, uid_t uid)
{
    Way way = walk(o, given, false);
    Handover h{uid, {}, o.skip, way.st.st_dev};
    std::string entry;
    while (std::getline(std::cin, entry, '\0')) {
        h.keep.insert(entry);
    }
    h.folder(way.fd.get(), "", 0);
    if (h.keep.count(".") == 0) {
        h.given(way.fd.get(), way.st, way.path);
    }
    return 0;
}

bool number(const char *text, uid_t &value)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || n >= static_cast<unsigned long>(static_cast<uid_t>(-1))) {
        return false;
    }
    value = static_cast<uid_t>(n);
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: panel_board_root open PATH [--trust UID]... [--files-of UID]... [--board-users LOW "
                         "HIGH] [--board-user UID] [--marker REL]\n"
                         "       panel_board_root handover PATH UID [--trust UID]... [--skip REL]...\n"
                         "       panel_board_root runs UID...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string verb = argc >= 2 ? argv[1] : "";
    if (verb == "runs") {
        std::vector<uid_t> uids;
        for (int i = 2; i < argc; ++i) {
            uid_t uid = 0;
            if (!number(argv[i], uid)) {
                return usage();
            }
            uids.push_back(uid);
        }
        try {
            const std::set<uid_t> found = running(std::set<uid_t>(uids.begin(), uids.end()));
            for (uid_t uid : uids) {
                if (found.count(uid) != 0) {
                    std::printf("%u\n", static_cast<unsigned>(uid));
                    return 0;
                }
            }
            return 1;
        } catch (const Refusal &refusal) {
            std::fprintf(stderr, "panel_board_root: %s\n", refusal.why.c_str());
            return kCannotTell;
        }
    }
    if ((verb != "open" || argc < 3) && (verb != "handover" || argc < 4)) {
        return usage();
    }
    Options o;
    o.trusted.insert(0);
    o.trusted.insert(geteuid());
    uid_t handedTo = 0;
    int i = 3;
    if (verb == "handover" && !number(argv[i++], handedTo)) {
        return usage();
    }
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        uid_t a = 0, b = 0;
        if (option == "--trust" && i + 1 < argc && number(argv[i + 1], a)) {
            o.trusted.insert(a);
            ++i;
        } else if (option == "--files-of" && i + 1 < argc && number(argv[i + 1], a)) {
            o.filesOf.insert(a);
            ++i;
        } else if (option == "--board-users" && i + 2 < argc && number(argv[i + 1], a) && number(argv[i + 2], b)) {
            o.boardLow = a;
            o.boardHigh = b;
            i += 2;
        } else if (option == "--board-user" && i + 1 < argc && number(argv[i + 1], a)) {
            o.boardUser = a;
            ++i;
        } else if (option == "--marker" && i + 1 < argc) {
            o.marker = argv[++i];
        } else if (option == "--skip" && i + 1 < argc) {
            o.skip.emplace_back(argv[++i]);
        } else {
            return usage();
        }
    }
    try {
        if (verb == "open") {
            if (o.marker.empty()) {
                return usage();
            }
            return openRoot(o, argv[2]);
        }
        return handover(o, argv[2], handedTo);
    } catch (const Refusal &refusal) {
        if (verb == "open") {
            out("refused");
            out(refusal.why);
            return kRefused;
        }
        std::fprintf(stderr, "panel_board_root: %s\n", refusal.why.c_str());
        return 1;
    }
}
