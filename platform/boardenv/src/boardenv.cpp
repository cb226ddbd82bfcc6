#include "boardenv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Env {
    std::string root;
    std::string ipcPrefix;
    std::string brokerHost;
    int brokerPort = BOARDENV_DEFAULT_BROKER_PORT;
};

// Never destroyed: detached threads (timers, readers) may ask for paths while the process exits.
Env &g_env = *new Env;
std::once_flag g_once;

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
    g_env = e;
}

const Env &env()
{
    std::call_once(g_once, load);
    return g_env;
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
constexpr int kOwnObjectAttempts = 3;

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
    int (*unlink)(const char *name);
    int (*close)(int object);
};

const ObjectCalls kQueueCalls{
    [](const char *name, int flags, mode_t mode, const struct mq_attr *attributes) {
        return static_cast<int>((flags & O_CREAT) != 0 ? mq_open(name, flags, mode, attributes) : mq_open(name, flags));
    },
    mq_unlink, [](int queue) { return mq_close(queue); }};

const ObjectCalls kSharedMemoryCalls{
    [](const char *name, int flags, mode_t mode, const struct mq_attr *) { return shm_open(name, flags, mode); },
    shm_unlink, close};

// Opens the board object name (resolved), refusing one that another user
// made first: whoever made it holds it open and has its own descriptor,
// whatever the mode is set to now. With create, a missing object is made
// (mode exactly), and one of another user's is removed and made anew when
// remakeForeign, else refused (EPERM).
int openOwnObject(const std::string &name, int flags, bool create, mode_t mode, const struct mq_attr *attributes,
                  bool remakeForeign, uid_t *foreignOwner, const ObjectCalls &calls)
{
    if (foreignOwner != nullptr) {
        *foreignOwner = static_cast<uid_t>(-1);
    }
    for (int attempt = 0; attempt < kOwnObjectAttempts; ++attempt) {
        if (create) {
            const int made = calls.open(name.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode, attributes);
            if (made >= 0) {
                return withMode(made, mode, calls.close);
            }
            if (errno != EEXIST) {
                return -1;
            }
        }
        const int object = calls.open(name.c_str(), flags | O_CLOEXEC, 0, nullptr);
        if (object < 0) {
            if (create && errno == ENOENT) {
                continue; // removed meanwhile: made next
            }
            return -1;
        }
        struct stat st {};
        if (fstat(object, &st) != 0) {
            const int error = errno;
            calls.close(object);
            errno = error;
            return -1;
        }
        if (st.st_uid == geteuid()) {
            return create ? withMode(object, mode, calls.close) : object;
        }
        calls.close(object);
        if (foreignOwner != nullptr) {
            *foreignOwner = st.st_uid;
        }
        if (!create || !remakeForeign) {
            errno = EPERM;
            return -1;
        }
        // Where others may create names only the owner or root removes one.
        if (calls.unlink(name.c_str()) != 0 && errno != ENOENT) {
            return -1;
        }
    }
    errno = EEXIST; // made again by someone else each time
    return -1;
}
} // namespace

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
    return static_cast<mqd_t>(
        openOwnObject(ipcName(name), flags, true, kQueueMode, &attributes, reader, nullptr, kQueueCalls));
}

int openSharedMemory(const std::string &name, int flags, bool create, mode_t mode, bool remakeForeign,
                     uid_t *foreignOwner)
{
    return openOwnObject(ipcName(name), flags, create, mode, nullptr, remakeForeign, foreignOwner,
                         kSharedMemoryCalls);
}

mqd_t recreateQueue(const std::string &name, long maxMessages, long messageSize, mode_t mode)
{
    // A board queue is its program's, or its board's programs': never another user's.
    if ((mode & ~kQueueMode) != 0) {
        errno = EINVAL;
        return static_cast<mqd_t>(-1);
    }
    const std::string board = ipcName(name);
    mq_unlink(board.c_str());
    struct mq_attr attributes {};
    attributes.mq_maxmsg = maxMessages;
    attributes.mq_msgsize = messageSize;
    // Made here (O_EXCL) or not at all: a queue of another user that could
    // not be removed is never used.
    const mqd_t queue = mq_open(board.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode, &attributes);
    const mqd_t set = static_cast<mqd_t>(withMode(queue, mode, kQueueCalls.close));
    if (queue != static_cast<mqd_t>(-1) && set == static_cast<mqd_t>(-1)) {
        const int error = errno;
        mq_unlink(board.c_str()); // ours, made a moment ago
        errno = error;
    }
    return set;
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

} // extern "C"
