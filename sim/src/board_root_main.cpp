// panel_board_root: what scripts/panel-board.sh does to a board root (the
// folder of --root, or its temporary one) that a shell cannot do by path
// without following a link someone else put on the way:
//
//   panel_board_root open PATH [options]
//       walks PATH from "/" name by name (never through a link of someone
//       else's), makes what is missing (0755, exclusively: a name that
//       appears meanwhile is checked as one that stood there), and checks
//       it; a folder that stood there already is inspected, refused while a
//       board's user that owns part of it runs a process, then taken back:
//       from the top down every folder of a board's user becomes root's
//       (no write for the group or others, no access list) before its names
//       are read, what that user left to be followed or waited on goes.
//       Standard output, fields ending in NUL: "ok", the folder's path,
//       "new", "empty" or "reused", then the paths (relative; "." the
//       folder) that keep their owner; or "refused" and the reason (exit 4).
//   panel_board_root handover PATH UID [--skip REL]...
//       gives UID every folder and every entry with one link below PATH
//       (PATH too) but the relative paths on standard input (NUL-separated)
//       and the SKIP subtrees: each changed through the folder that holds
//       it, opened without following a link, never by a path.
//   panel_board_root runs UID...
//       exit 0 and the first UID that a process (not a zombie) has as its
//       real, effective, saved or file-system user; else exit 1.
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
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRefused = 4;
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

// A folder opened without following a link, and checked to be the entry
// that was looked at (nothing swapped it between the look and the open).
Fd openFolder(int at, const std::string &name, const struct stat &looked, const std::string &path)
{
    Fd fd(openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        throw Refusal{path + " cannot be opened: " + std::strerror(errno)};
    }
    if (st.st_dev != looked.st_dev || st.st_ino != looked.st_ino) {
        throw Refusal{path + " changed while it was read"};
    }
    return fd;
}

std::vector<std::string> names(int fd)
{
    std::vector<std::string> out;
    const int copy = dup(fd);
    DIR *dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        throw Refusal{std::string("a folder cannot be read: ") + std::strerror(errno)};
    }
    rewinddir(dir);
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            out.push_back(name);
        }
    }
    closedir(dir);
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

void checkOnTheWay(const Options &o, const std::string &path, const struct stat &st)
{
    if (!o.trusts(st.st_uid)) {
        throw Refusal{path + " on the way to it is uid " + std::to_string(st.st_uid) +
                      "'s (only folders of root's or yours may lead to a board root)"};
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        throw Refusal{path + " on the way to it may be written by others (mode " + mode(st.st_mode) + ")"};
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
        checkOnTheWay(o, folder, here);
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

// A folder of a board's user becomes root's, open to no one else: from
// then on only root adds or removes a name in it.
void takeBack(int fd, const struct stat &st, const std::string &path)
{
    if (fchown(fd, 0, 0) != 0 || fchmod(fd, st.st_mode & 07777 & ~(S_IWGRP | S_IWOTH)) != 0) {
        throw Refusal{path + " cannot be taken back: " + std::strerror(errno)};
    }
    for (const char *list : {"system.posix_acl_access", "system.posix_acl_default"}) {
        if (fremovexattr(fd, list) != 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) {
            throw Refusal{path + " cannot be taken back: " + std::strerror(errno)};
        }
    }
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
                if (trusted && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
                    throw Refusal{show(path) + " in it may be written by others (mode " + mode(st.st_mode) + ")"};
                }
                Fd sub = openFolder(fd, name, st, show(path));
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
                } else if ((st.st_mode & (S_ISUID | S_ISGID)) != 0 &&
                           fchmodat(fd, name.c_str(), st.st_mode & 0777, 0) != 0) {
                    throw Refusal{show(path) + " cannot be changed: " + std::strerror(errno)};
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

bool runs(uid_t uid)
{
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent *entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (found || name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream status("/proc/" + name + "/status");
        std::string line;
        bool zombie = false, theirs = false;
        while (std::getline(status, line)) {
            if (line.rfind("State:", 0) == 0) {
                zombie = line.find('Z') != std::string::npos;
            } else if (line.rfind("Uid:", 0) == 0) {
                std::istringstream ids(line.substr(4));
                unsigned long id = 0;
                while (ids >> id) {
                    theirs = theirs || id == uid;
                }
            }
        }
        found = theirs && !zombie;
    }
    closedir(proc);
    return found;
}

void refuseWhileRunning(const Options &o, const std::set<uid_t> &owners)
{
    for (uid_t uid : owners) {
        if (runs(uid)) {
            throw Refusal{"processes of uid " + std::to_string(uid) +
                          ", a board's user that owns part of it, still run: end them (pkill -U " +
                          std::to_string(uid) + "), then start again"};
        }
    }
    if (o.boardUser != static_cast<uid_t>(-1) && runs(o.boardUser)) {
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
    if ((way.st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        throw Refusal{"it may be written by others (mode " + mode(way.st.st_mode) + ")"};
    }
    if (names(way.fd.get()).empty() && !boards) {
        out("ok");
        out(path);
        out("empty");
        out(".");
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
                if (give && fchown(sub.get(), uid, uid) != 0) {
                    throw Refusal{path + " cannot be given: " + std::strerror(errno)};
                }
            } else if (give && st.st_nlink == 1 &&
                       fchownat(fd, name.c_str(), uid, uid, AT_SYMLINK_NOFOLLOW) != 0) {
                throw Refusal{path + " cannot be given: " + std::strerror(errno)};
            }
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
    if (h.keep.count(".") == 0 && fchown(way.fd.get(), uid, uid) != 0) {
        throw Refusal{way.path + " cannot be given: " + std::strerror(errno)};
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
        for (int i = 2; i < argc; ++i) {
            uid_t uid = 0;
            if (!number(argv[i], uid)) {
                return usage();
            }
            if (runs(uid)) {
                std::printf("%u\n", static_cast<unsigned>(uid));
                return 0;
            }
        }
        return 1;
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
