#include "boardenv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>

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

// mq_open takes the umask off the mode, and keeps the mode of a queue that
// exists: the mode is set on the open queue, whatever either was. A queue
// whose mode cannot be set is not used.
mqd_t withMode(mqd_t queue, mode_t mode)
{
    if (queue != static_cast<mqd_t>(-1) && fchmod(queue, mode) != 0) {
        const int error = errno;
        mq_close(queue);
        errno = error;
        return static_cast<mqd_t>(-1);
    }
    return queue;
}
} // namespace

mqd_t openQueue(const std::string &name, int flags, long maxMessages, long messageSize)
{
    struct mq_attr attributes {};
    attributes.mq_maxmsg = maxMessages;
    attributes.mq_msgsize = messageSize;
    // Only the panel's own programs use the board's queues: no other user
    // may read, write or drain one (a queue left by an older start too).
    return withMode(mq_open(ipcName(name).c_str(), flags | O_CREAT | O_CLOEXEC, kQueueMode, &attributes), kQueueMode);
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
    const mqd_t queue = mq_open(board.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode, &attributes);
    const mqd_t set = withMode(queue, mode);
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
