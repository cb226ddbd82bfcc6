#include "boardenv.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct Env {
    std::string root;
    std::string ipcPrefix;
    std::string brokerHost;
    int brokerPort = BOARDENV_DEFAULT_BROKER_PORT;
};

// The settings in use: a program loads them once; a test loads them again
// between its cases (boardenv_reload) while threads that live for the whole
// process (timers, readers) still ask for paths. So each load is a snapshot
// of its own, put in place whole, and none is ever destroyed (the texts
// boardenv_root() and the others hand out stay valid, also while the
// process exits); the list keeps them reachable.
std::atomic<const Env *> g_env{nullptr};
std::mutex g_loadMutex;
std::vector<const Env *> &g_loaded = *new std::vector<const Env *>;
std::once_flag g_once;
std::atomic<boardenv_reporter_fn> g_reporter{nullptr};

std::string readVar(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

void load()
{
    Env e;
    e.root = readVar(BOARDENV_ROOT_VAR);
    while (e.root.size() > 1 && e.root.back() == '/') {
        e.root.pop_back();
    }
    if (e.root == "/") {
        e.root.clear(); // "/" in front of a path changes nothing: the board itself
    }
    e.ipcPrefix = readVar(BOARDENV_IPC_PREFIX_VAR);
    e.brokerHost = readVar(BOARDENV_BROKER_HOST_VAR);
    if (e.brokerHost.empty()) {
        e.brokerHost = BOARDENV_DEFAULT_BROKER_HOST;
    }
    std::string port = readVar(BOARDENV_BROKER_PORT_VAR);
    if (!port.empty()) {
        char *end = nullptr;
        long p = std::strtol(port.c_str(), &end, 10);
        if (end && *end == '\0' && p > 0 && p < 65536) {
            e.brokerPort = static_cast<int>(p);
        }
    }
    std::lock_guard<std::mutex> lock(g_loadMutex);
    const Env *current = g_env.load(std::memory_order_acquire);
    if (current != nullptr && current->root == e.root && current->ipcPrefix == e.ipcPrefix &&
        current->brokerHost == e.brokerHost && current->brokerPort == e.brokerPort) {
        return; // unchanged: no new snapshot
    }
    const Env *snapshot = new Env(std::move(e));
    g_loaded.push_back(snapshot);
    g_env.store(snapshot, std::memory_order_release);
}

const Env &env()
{
    std::call_once(g_once, load);
    return *g_env.load(std::memory_order_acquire);
}

char *copyOut(const std::string &s, char *out, size_t outSize)
{
    if (!out || outSize == 0) {
        return nullptr;
    }
    if (s.size() + 1 > outSize) {
        out[0] = '\0';
        return nullptr;
    }
    std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

} // namespace

namespace boardenv {

std::string path(const std::string &systemPath)
{
    if (systemPath.empty() || systemPath[0] != '/') {
        return systemPath;
    }
    return env().root + systemPath;
}

std::string ipcName(const std::string &name)
{
    if (name.empty() || name[0] != '/') {
        return name;
    }
    return "/" + env().ipcPrefix + name.substr(1);
}

namespace {
constexpr mode_t kQueueMode = 0660;
// Where glibc's shm_open keeps the objects: the machine's own folder (the
// instance prefix is in the names).
constexpr const char *kSharedMemoryFolder = "/dev/shm";
// At most so many names of a folder being removed are handled: what is
// beyond stays under its moved-aside name.
constexpr long kRemovalBudget = 65536;
constexpr int kBackToBackAttempts = 3;
// Random names to move a folder aside to, tried one after another.
constexpr int kAsideTries = 8;
constexpr long kPauseNs = 1000000;
constexpr int kTriesPerPause = 64;

void report(int failure, const char *format, ...) __attribute__((format(printf, 2, 3)));
void report(int failure, const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const boardenv_reporter_fn reporter = g_reporter.load();
    if (reporter != nullptr) {
        reporter(failure, text);
    } else {
        std::fprintf(stderr, "boardenv: %s\n", text);
    }
}

long long realMs()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// 64 bits from the kernel's generator (never waiting for it: the board
// makes its objects early at boot; /dev/urandom then).
bool randomBits(uint64_t *out)
{
    if (getrandom(out, sizeof *out, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof *out)) {
        return true;
    }
    const int source = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    const bool read = source >= 0 && ::read(source, out, sizeof *out) == static_cast<ssize_t>(sizeof *out);
    if (source >= 0) {
        ::close(source);
    }
    return read;
}

// The name that what is removed is moved aside to, in the folder of the
// first prefixLength characters of prefix ("" for the folder itself): its
// random part is what no other user can take first (this process's id and
// a count could be made there in advance). false (errno) without one.
bool asideName(char *out, size_t size, const char *prefix, size_t prefixLength)
{
    uint64_t random = 0;
    if (!randomBits(&random)) {
        return false;
    }
    std::snprintf(out, size, "%.*s.removed-%ld-%016llx", static_cast<int>(prefixLength), prefix,
                  static_cast<long>(getpid()), static_cast<unsigned long long>(random));
    return true;
}

// The open folder read from its start, through a descriptor of its own
// (closedir closes that one); nullptr with errno.
DIR *listFrom(int folder)
{
    const int listed = dup(folder);
    DIR *list = listed >= 0 ? fdopendir(listed) : nullptr;
    if (list == nullptr && listed >= 0) {
        const int error = errno;
        close(listed);
        errno = error;
    }
    if (list != nullptr) {
        rewinddir(list);
    }
    return list;
}

// Empties and removes the folder name in parent (moved aside there, so no
// one else takes its name meanwhile). A folder inside that is not empty
// gives its names up to the top one, so the walk never goes deeper than one
// folder, whatever depth it had; links are removed as links. At most
// kRemovalBudget names are handled; a pass that removes or moves nothing
// ends the walk. 0 when the folder is gone; -1 with errno where something
// could not be removed or read: what is left stays under the moved-aside
// name.
int removeTree(int parent, const char *name)
{
    const int top = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) {
        return errno == ENOENT ? 0 : -1;
    }
    long budget = kRemovalBudget;
    int failed = 0;
    for (bool progress = true; progress && budget > 0 && failed == 0;) {
        progress = false;
        DIR *folder = listFrom(top);
        if (folder == nullptr) {
            failed = errno;
            break;
        }
        const int read = readFolder(folder, name, [&](const struct dirent &e) {
            --budget;
            if (unlinkat(top, e.d_name, 0) == 0 || (errno == EISDIR && unlinkat(top, e.d_name, AT_REMOVEDIR) == 0)) {
                progress = true;
                return budget > 0;
            }
            if (errno != ENOTEMPTY && errno != EEXIST) {
                return budget > 0; // cannot be removed: left, and the walk ends where no pass gets further
            }
            const int inner = openat(top, e.d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            DIR *below = inner >= 0 ? fdopendir(inner) : nullptr;
            if (below == nullptr) {
                if (inner >= 0) {
                    close(inner);
                }
                return budget > 0;
            }
            readFolder(below, e.d_name, [&](const struct dirent &f) {
                char up[64];
                --budget;
                if (asideName(up, sizeof up, "", 0) && renameat2(inner, f.d_name, top, up, RENAME_NOREPLACE) == 0) {
                    progress = true;
                }
                return budget > 0;
            });
            closedir(below);
            return budget > 0;
        });
        if (read != 0) {
            failed = errno;
        }
        closedir(folder);
    }
    close(top);
    if (failed == 0 && unlinkat(parent, name, AT_REMOVEDIR) != 0) {
        failed = errno;
    }
    errno = failed;
    return failed == 0 ? 0 : -1;
}

// mq_open and shm_open take the umask off the mode, and keep the mode of an
// object that exists: the mode is set on the open object, whatever either
// was. An object whose mode cannot be set is not used.
int withMode(int object, mode_t mode, int (*closeObject)(int))
{
    if (object >= 0 && fchmod(object, mode) != 0) {
        const int error = errno;
        closeObject(object);
        errno = error;
        return -1;
    }
    return object;
}

// A queue and a shared-memory object are both descriptors here: one way of
// opening the board's own, whichever it is.
struct ObjectCalls {
    int (*open)(const char *name, int flags, mode_t mode, const struct mq_attr *attributes);
    // Removes the object at the name (one made a moment ago).
    int (*remove)(const char *name);
    // Removes what stands at the name and runs make at once (replaceStanding
    // where the objects are files): make's result, or -1 where what stood
    // there could not be removed.
    int (*replace)(const char *name, int (*make)(void *context), void *context);
    int (*close)(int object);
    // What stands at the name, without following a link; -1 (ENOTSUP) where
    // it cannot be seen.
    int (*stand)(const char *name, struct stat *st);
    // Added to every open.
    int openFlags;
};

const ObjectCalls kQueueCalls{
    [](const char *name, int flags, mode_t mode, const struct mq_attr *attributes) {
        return static_cast<int>((flags & O_CREAT) != 0 ? mq_open(name, flags, mode, attributes) : mq_open(name, flags));
    },
    mq_unlink,
    [](const char *name, int (*make)(void *context), void *context) {
        return mq_unlink(name) == 0 || errno == ENOENT ? make(context) : -1;
    },
    [](int queue) { return mq_close(queue); },
    // No mount of the queue file system is needed here: it holds queues
    // alone (no folder, link or pipe can be made in it), each opened above.
    [](const char *, struct stat *) {
        errno = ENOTSUP;
        return -1;
    },
    0};

const ObjectCalls kSharedMemoryCalls{
    [](const char *name, int flags, mode_t mode, const struct mq_attr *) { return shm_open(name, flags, mode); },
    shm_unlink,
    [](const char *name, int (*make)(void *context), void *context) {
        const int folder = ::open(kSharedMemoryFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            return -1;
        }
        const int made = replaceStanding(folder, name + 1, make, context);
        const int error = errno;
        ::close(folder);
        errno = error;
        return made;
    },
    close,
    [](const char *name, struct stat *st) {
        char path[PATH_MAX];
        std::snprintf(path, sizeof path, "%s%s", kSharedMemoryFolder, name);
        return lstat(path, st);
    },
    // A pipe at the name would hold a reader's open until someone writes
    // (on an object, the flag changes nothing).
    O_NONBLOCK};

// Which own object is used again as it is (nullptr: every one); another is
// removed and made anew.
using Reuse = bool (*)(int object, const struct stat &st, const struct mq_attr *wanted);

struct OwnObject {
    const std::string &name;
    int flags;
    bool create;
    mode_t mode;
    const struct mq_attr *attributes;
    bool remakeForeign;
    Found *found;
    const ObjectCalls &calls;
    Reuse reuse;
};

// Made here, exclusively, with its mode (removed again when that cannot be set).
int makeExclusive(const OwnObject &o)
{
    const int made =
        o.calls.open(o.name.c_str(), o.flags | o.calls.openFlags | O_CREAT | O_EXCL | O_CLOEXEC, o.mode, o.attributes);
    if (made < 0) {
        return -1;
    }
    const int set = withMode(made, o.mode, o.calls.close);
    if (set < 0) {
        const int error = errno;
        o.calls.remove(o.name.c_str()); // ours, made a moment ago
        errno = error;
    }
    return set;
}

// makeExclusive, right after what stood at the name was removed.
struct Remake {
    const OwnObject &object;
    bool ran = false;
};
int makeExclusiveAfterRemoval(void *context)
{
    Remake &remake = *static_cast<Remake *>(context);
    remake.ran = true;
    return makeExclusive(remake.object);
}

// One attempt of openOwnObject: made when absent, or what stands there
// taken as the process's own, refused, or removed and made at once.
// EEXIST: made again by someone else meanwhile (makeAnew repeats it).
int ownObjectAttempt(void *context)
{
    const OwnObject &o = *static_cast<const OwnObject *>(context);
    if (o.create) {
        const int made = makeExclusive(o);
        if (made >= 0 || errno != EEXIST) {
            return made;
        }
    }
    struct stat st {};
    bool own = false;
    const int object = o.calls.open(o.name.c_str(), o.flags | o.calls.openFlags | O_CLOEXEC, 0, nullptr);
    if (object >= 0) {
        if (fstat(object, &st) != 0) {
            const int error = errno;
            o.calls.close(object);
            errno = error;
            return -1;
        }
        own = S_ISREG(st.st_mode) && st.st_uid == geteuid();
        if (own && (o.reuse == nullptr || o.reuse(object, st, o.attributes))) {
            return o.create ? withMode(object, o.mode, o.calls.close) : object;
        }
        o.calls.close(object);
    } else {
        const int error = errno;
        const bool seen = error != ENOENT && o.calls.stand(o.name.c_str(), &st) == 0;
        if (error == ENOENT || (!seen && errno == ENOENT)) {
            errno = o.create ? EEXIST : ENOENT; // removed meanwhile: made next
            return -1;
        }
        if (!seen) {
            if (!o.create || !o.remakeForeign) {
                errno = error;
                return -1;
            }
            // Not seen (a queue this process may not open): only a removal tells.
            st = {};
            st.st_uid = static_cast<uid_t>(-1);
        }
    }
    if (!own && o.found != nullptr) {
        o.found->owner = st.st_uid;
        o.found->type = st.st_mode & S_IFMT;
    }
    if (!own && (!o.create || !o.remakeForeign)) {
        errno = EPERM;
        return -1;
    }
    // Made at once: the name is free now. Where others may create names only
    // the owner or root removes one.
    Remake remake{o};
    const int made = o.calls.replace(o.name.c_str(), makeExclusiveAfterRemoval, &remake);
    if (made < 0 && !remake.ran && errno == EACCES) {
        errno = EPERM;
    }
    return made;
}

// Opens the board object name (resolved), refusing what another user made
// first: whoever made an object holds it open and has its own descriptor,
// whatever the mode is set to now; what is not an object at all (a folder,
// a link, a pipe) is no one's object. With create, a missing object is made
// (mode exactly), and what is not the process's own is removed and made
// anew when remakeForeign, else refused (EPERM).
int openOwnObject(OwnObject o)
{
    if (o.found != nullptr) {
        *o.found = Found{};
    }
    return o.create ? makeAnew(o.name.c_str(), ownObjectAttempt, &o) : ownObjectAttempt(&o);
}

// A private queue is used again only as it was made: its size, and closed
// to other users (one that was open to them may be held by one of them).
bool privateQueueAsMade(int queue, const struct stat &st, const struct mq_attr *wanted)
{
    struct mq_attr now {};
    return (st.st_mode & S_IRWXO) == 0 && mq_getattr(queue, &now) == 0 && now.mq_maxmsg == wanted->mq_maxmsg &&
           now.mq_msgsize == wanted->mq_msgsize;
}

// Takes out what an earlier run left in the queue, without waiting.
void drain(mqd_t queue, long maxMessages, long messageSize)
{
    struct mq_attr nonBlocking {};
    nonBlocking.mq_flags = O_NONBLOCK;
    struct mq_attr before {};
    if (mq_setattr(queue, &nonBlocking, &before) != 0) {
        return;
    }
    std::vector<char> message(static_cast<size_t>(messageSize));
    for (long taken = 0; taken < maxMessages && mq_receive(queue, message.data(), message.size(), nullptr) >= 0;
         ++taken) {
    }
    mq_setattr(queue, &before, nullptr);
}
} // namespace

const char *typeName(mode_t type)
{
    switch (type & S_IFMT) {
    case S_IFREG:
        return "object";
    case S_IFDIR:
        return "folder";
    case S_IFLNK:
        return "link";
    case S_IFIFO:
        return "pipe";
    case S_IFSOCK:
        return "socket";
    case S_IFCHR:
    case S_IFBLK:
        return "device";
    default:
        return "name";
    }
}

int makeAnew(const char *what, int (*attempt)(void *context), void *context)
{
    const long long start = realMs();
    bool pausing = false;
    for (int tries = 1;; ++tries) {
        const int made = attempt(context);
        if (made >= 0) {
            if (pausing) {
                report(0, "%s: made anew after %d tries", what, tries);
            }
            return made;
        }
        if (errno != EEXIST) {
            return -1;
        }
        if (realMs() - start >= kMakeAnewBoundMs) {
            report(1, "%s: made again by another process each time it was removed, for %d ms: not used", what,
                   kMakeAnewBoundMs);
            errno = EEXIST;
            return -1;
        }
        if (tries >= kBackToBackAttempts) {
            if (!pausing) {
                pausing = true;
                report(0, "%s: made again by another process each time it was removed: trying for up to %d ms", what,
                       kMakeAnewBoundMs);
            }
            // Each try is a race of microseconds that the other process may
            // win most times (more so while this process shares its core):
            // runs of tries between the pauses, not one, so that the bound
            // holds enough of them whatever the load.
            if ((tries - kBackToBackAttempts) % kTriesPerPause == 0) {
                const struct timespec pause = {0, kPauseNs};
                nanosleep(&pause, nullptr);
            }
        }
    }
}

namespace {
// Moves the folder name of folder aside (asideName), where no one else
// has made a name first: 0, or -1 with errno (ENOENT: nothing there any
// more). A random name that is taken all the same, again and again, is no
// race to repeat (EBUSY, never EEXIST: the name itself was not made again).
int moveAside(int folder, const char *name, char *aside, size_t size)
{
    const char *slash = std::strrchr(name, '/');
    const size_t prefix = slash != nullptr ? static_cast<size_t>(slash - name) + 1 : 0;
    if (prefix + 64 > size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int tries = 1;; ++tries) {
        if (!asideName(aside, size, name, prefix)) {
            report(1, "%s: no random name to move it aside to (%s): not removed", name, std::strerror(errno));
            return -1;
        }
        if (renameat2(folder, name, folder, aside, RENAME_NOREPLACE) == 0) {
            return 0;
        }
        if (errno != EEXIST) {
            return -1;
        }
        if (tries >= kAsideTries) {
            report(1, "%s: each of %d random names to move it aside to was taken: not removed", name, tries);
            errno = EBUSY;
            return -1;
        }
    }
}
} // namespace

int replaceStanding(int folder, const char *name, int (*make)(void *context), void *context)
{
    const auto made = [&] { return make != nullptr ? make(context) : 0; };
    if (unlinkat(folder, name, 0) == 0 || errno == ENOENT) {
        return made();
    }
    if (errno != EISDIR) {
        return -1;
    }
    struct stat st {};
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? made() : -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        return made(); // replaced meanwhile: the exclusive making finds it
    }
    if (st.st_uid == geteuid()) {
        errno = EISDIR;
        return -1;
    }
    char aside[PATH_MAX];
    if (moveAside(folder, name, aside, sizeof aside) != 0) {
        return errno == ENOENT ? made() : -1;
    }
    // Made before the folder is emptied: emptying takes as long as the
    // folder's owner likes, and the name is free meanwhile.
    const int result = made();
    const int error = errno;
    if (removeTree(folder, aside) != 0) {
        report(1, "%s: moved aside to %s, which could not be emptied and removed (%s): left there", name, aside,
               std::strerror(errno));
    }
    errno = error;
    return result;
}

// A 32-bit build reads folders with large-file support (the board's
// toolchain file): without it readdir fails (EOVERFLOW) in a file system
// whose entries have 64-bit numbers or offsets, such as ext4.
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8, "build with _FILE_OFFSET_BITS=64");

int readFolder(DIR *folder, const char *what, const std::function<bool(const struct dirent &entry)> &each)
{
    for (;;) {
        errno = 0;
        const struct dirent *entry = readdir(folder);
        if (entry == nullptr) {
            if (errno == 0) {
                return 0;
            }
            const int error = errno;
            report(1, "%s: the folder could not be read (%s): not all of it was seen", what, std::strerror(error));
            errno = error;
            return -1;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 && !each(*entry)) {
            return 0;
        }
    }
}

mqd_t openQueue(const std::string &name, int flags, long maxMessages, long messageSize)
{
    struct mq_attr attributes {};
    attributes.mq_maxmsg = maxMessages;
    attributes.mq_msgsize = messageSize;
    // Only the panel's own programs use the board's queues: no other user
    // may read, write or drain one (a queue left by an older start too).
    // Records in a queue are for its reader: the reader may make anew a
    // queue that another user made first; a writer only refuses it, so that
    // two programs never each make a queue of their own under one name.
    const bool reader = (flags & O_ACCMODE) != O_WRONLY;
    const std::string board = ipcName(name);
    return static_cast<mqd_t>(
        openOwnObject({board, flags, true, kQueueMode, &attributes, reader, nullptr, kQueueCalls, nullptr}));
}

int openSharedMemory(const std::string &name, int flags, bool create, mode_t mode, bool remakeForeign, Found *found)
{
    const std::string board = ipcName(name);
    return openOwnObject({board, flags, create, mode, nullptr, remakeForeign, found, kSharedMemoryCalls, nullptr});
}

mqd_t recreateQueue(const std::string &name, long maxMessages, long messageSize, mode_t mode)
{
    // A board queue is its program's, or its board's programs': never another user's.
    if ((mode & ~kQueueMode) != 0) {
        errno = EINVAL;
        return static_cast<mqd_t>(-1);
    }
    const std::string board = ipcName(name);
    struct mq_attr attributes {};
    attributes.mq_maxmsg = maxMessages;
    attributes.mq_msgsize = messageSize;
    // The program's own queue is kept (a removal at every start would give
    // another user's loop that makes the name again a window at each start)
    // and emptied, so nothing left from an earlier run is read.
    const mqd_t queue = static_cast<mqd_t>(
        openOwnObject({board, O_RDWR, true, mode, &attributes, true, nullptr, kQueueCalls, privateQueueAsMade}));
    if (queue != static_cast<mqd_t>(-1)) {
        drain(queue, maxMessages, messageSize);
    }
    return queue;
}

bool makeFolders(const std::string &folder, mode_t mode)
{
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (!part.empty() && part != "/") {
            if (mkdir(part.c_str(), mode) == 0) {
                // mkdir takes the umask off: set the mode itself.
                if (chmod(part.c_str(), mode) != 0) {
                    return false;
                }
            } else if (errno != EEXIST) {
                return false;
            }
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

namespace {

// Appends text to the address's path; false when it does not fit.
bool appendToAddress(struct sockaddr_un &address, size_t &used, const char *text, size_t length)
{
    if (used + length >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path + used, text, length);
    used += length;
    address.sun_path[used] = '\0';
    return true;
}

// The address of the socket at path, for call (bind or connect). A path
// longer than an address holds (a board root deep in a temporary folder) is
// reached through its folder: a descriptor of it, opened as the path's own
// walk would open it, names the folder in "/proc/thread-self/fd/<n>/" (the
// calling thread's own table, which may not be the process's: a thread that
// unshared it, or one that outlives the main thread), and only
// the socket's own name must fit. Without allocation.
int atSocketPath(int fd, const char *path, int (*call)(int, const struct sockaddr *, socklen_t))
{
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    if (length < sizeof address.sun_path) {
        std::memcpy(address.sun_path, path, length + 1);
        return call(fd, reinterpret_cast<const struct sockaddr *>(&address), sizeof address);
    }
    const char *slash = std::strrchr(path, '/');
    char folderPath[PATH_MAX];
    const size_t folderLength = slash == nullptr ? 0 : static_cast<size_t>(slash - path);
    if (slash == nullptr || slash[1] == '\0' || folderLength == 0 || folderLength >= sizeof folderPath) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(folderPath, path, folderLength);
    folderPath[folderLength] = '\0';
    const int folder = open(folderPath, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return -1;
    }
    char digits[12];
    size_t count = 0;
    for (unsigned n = static_cast<unsigned>(folder); count == 0 || n > 0; n /= 10) {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + n % 10);
    }
    constexpr char kFolders[] = "/proc/thread-self/fd/";
    size_t used = 0;
    int result = -1;
    if (appendToAddress(address, used, kFolders, sizeof kFolders - 1) &&
        appendToAddress(address, used, digits + sizeof digits - count, count) &&
        appendToAddress(address, used, slash, length - folderLength)) {
        result = call(fd, reinterpret_cast<const struct sockaddr *>(&address), sizeof address);
    } else {
        errno = ENAMETOOLONG;
    }
    const int saved = errno;
    close(folder);
    errno = saved;
    return result;
}

} // namespace

int bindSocket(int fd, const char *path)
{
    return atSocketPath(fd, path, ::bind);
}

int connectSocket(int fd, const char *path)
{
    return atSocketPath(fd, path, ::connect);
}

} // namespace boardenv

extern "C" {

const char *boardenv_root(void)
{
    return env().root.c_str();
}

int boardenv_isSimulated(void)
{
    return env().root.empty() ? 0 : 1;
}

char *boardenv_path(const char *systemPath, char *out, size_t outSize)
{
    if (!systemPath) {
        if (out && outSize) {
            out[0] = '\0';
        }
        return nullptr;
    }
    return copyOut(boardenv::path(systemPath), out, outSize);
}

char *boardenv_ipcName(const char *name, char *out, size_t outSize)
{
    if (!name || name[0] != '/') {
        if (out && outSize) {
            out[0] = '\0';
        }
        return nullptr;
    }
    return copyOut(boardenv::ipcName(name), out, outSize);
}

const char *boardenv_ipcPrefix(void)
{
    return env().ipcPrefix.c_str();
}

const char *boardenv_brokerHost(void)
{
    return env().brokerHost.c_str();
}

int boardenv_brokerPort(void)
{
    return env().brokerPort;
}

void boardenv_reload(void)
{
    std::call_once(g_once, [] {});
    load();
}

void boardenv_setReporter(boardenv_reporter_fn reporter)
{
    g_reporter.store(reporter);
}

} // extern "C"
