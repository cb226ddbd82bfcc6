/*
 * Attachment and creation of the shared panel-state area.
 *
 * Each process maps the object at most twice (read-only and writable), on
 * first use, and keeps the mappings for its whole life. Only upkeepd creates
 * the area; a re-creation works in place, so that the mappings of the other
 * programs stay valid.
 */
#include "shmem.h"

#include "board_seams.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "db.h"
#include "logging_vtl.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The record holds PINs, passwords and keys: only the panel's own programs
// (owner and group) may open it.
constexpr mode_t kObjectMode = 0660;

// Every radio message reads the area: once mapped, the address is read
// without taking the lock.
std::mutex g_attachMutex;
std::atomic<const shared_memory_s *> g_readOnly{nullptr};
std::atomic<shared_memory_s *> g_writable{nullptr};

std::string objectName()
{
    return boardenv::ipcName(SHARED_MEMORY_NAME);
}

// What stood at the area's name and was not the panel's object: another
// user's object, or no object at all (a folder, a link, a pipe).
void logFound(const std::string &name, const boardenv::Found &found, const char *belongs, const char *is,
              const char *outcome)
{
    const unsigned owner = static_cast<unsigned>(found.owner);
    if (found.type == S_IFREG) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Shared memory %s %s another user (uid %u): %s", name.c_str(), belongs, owner,
                   outcome);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Shared memory %s %s a %s of uid %u, not a shared object: %s", name.c_str(), is,
                   boardenv::typeName(found.type), owner, outcome);
    }
}

// Maps the whole record; NULL (logged) when the object is missing, another
// user's, or not yet its full size: a mapping past the end of the object
// would fault on first use.
void *attach(bool writable, int missingLevel)
{
    const std::string name = objectName();
    boardenv::Found found;
    int fd = boardenv::openSharedMemory(SHARED_MEMORY_NAME, writable ? O_RDWR : O_RDONLY, false, kObjectMode, false,
                                        &found);
    if (fd < 0) {
        if (found.owner != static_cast<uid_t>(-1)) {
            // Whoever made it can read and write it through its own descriptor.
            logFound(name, found, "belongs to", "is", "not used");
        }
        VTLLOG_EXT(missingLevel, "Can't open/create file of shared memory %s.", name.c_str());
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < sizeof(shared_memory_s)) {
        close(fd);
        VTLLOG_EXT(missingLevel, "Can't open/create file of shared memory %s.", name.c_str());
        return nullptr;
    }
    void *p = mmap(nullptr, sizeof(shared_memory_s), writable ? (PROT_READ | PROT_WRITE) : PROT_READ, MAP_SHARED,
                   fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mapping of shared memory to ram failed");
        return nullptr;
    }
    return p;
}

// Zeroes [from, to) of the record.
void clearRange(shared_memory_s *shm, size_t from, size_t to)
{
    if (to > from) {
        std::memset(reinterpret_cast<uint8_t *>(shm) + from, 0, to - from);
    }
}

// The image of a new area: all zero but every partition disarmed. Written
// from offset 0 into an empty object, so the object reaches its full size
// only with its last byte.
bool writeFirstImage(int fd)
{
    std::vector<uint8_t> image(sizeof(shared_memory_s), 0);
    auto *shm = reinterpret_cast<shared_memory_s *>(image.data());
    for (partitioninfo_tbl_t &partition : shm->controlPanelStatus.partitions) {
        partition.state = STATE_DISARM;
    }
    if (ftruncate(fd, 0) != 0) {
        return false;
    }
    size_t done = 0;
    while (done < image.size()) {
        ssize_t n = pwrite(fd, image.data() + done, image.size() - done, static_cast<off_t>(done));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

const shared_memory_s *vtldb_getSharedMemory(void)
{
    const shared_memory_s *mapped = g_readOnly.load(std::memory_order_acquire);
    if (mapped != nullptr) {
        return mapped;
    }
    std::lock_guard<std::mutex> lock(g_attachMutex);
    mapped = g_readOnly.load(std::memory_order_relaxed);
    if (mapped == nullptr) {
        mapped = static_cast<const shared_memory_s *>(attach(false, VTLLOG_LEVEL_ERROR));
        g_readOnly.store(mapped, std::memory_order_release);
    }
    return mapped;
}

shared_memory_s *getSharedMemoryWritable(void)
{
    shared_memory_s *mapped = g_writable.load(std::memory_order_acquire);
    if (mapped != nullptr) {
        return mapped;
    }
    std::lock_guard<std::mutex> lock(g_attachMutex);
    mapped = g_writable.load(std::memory_order_relaxed);
    if (mapped == nullptr) {
        mapped = static_cast<shared_memory_s *>(attach(true, VTLLOG_LEVEL_FATAL));
        g_writable.store(mapped, std::memory_order_release);
    }
    return mapped;
}

uint32_t vtldb_initSharedMemory(uint8_t keepNoDbParameters)
{
    const std::string name = objectName();
    // An object that another user made first is removed and made anew: that
    // user would read and write the record through its own descriptor. Only
    // while this process has no mapping: a re-creation works in place, and a
    // new object would part this process from the others' mappings.
    const bool mapped = g_readOnly.load() != nullptr || g_writable.load() != nullptr;
    boardenv::Found found;
    int fd = boardenv::openSharedMemory(SHARED_MEMORY_NAME, O_RDWR, true, kObjectMode, !mapped, &found);
    if (found.owner != static_cast<uid_t>(-1)) {
        logFound(name, found, "belonged to", "was", fd >= 0 ? "made anew" : "not used");
    }
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Can't open/create file of shared memory %s: %s", name.c_str(), strerror(errno));
        return VTL_NULL_POINTER;
    }
    struct stat st;
    bool fresh = fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) != sizeof(shared_memory_s);
    // A new object gets its first image written whole before it reaches its
    // full size (readers attach only then), so no reader ever sees its
    // partitions in state 0, the alarm state.
    if (fresh ? !writeFirstImage(fd) : ftruncate(fd, sizeof(shared_memory_s)) != 0) {
        const int error = errno;
        close(fd);
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Can't prepare file for shared memory %s (%s): %s", name.c_str(),
                   fresh ? "its first image written" : "ftruncate", strerror(error));
        return VTL_NULL_POINTER;
    }
    void *p = mmap(nullptr, sizeof(shared_memory_s), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Mapping of shared memory to ram failed");
        return VTL_NULL_POINTER;
    }
    auto *shm = static_cast<shared_memory_s *>(p);

    noDBParameters_s saved;
    if (keepNoDbParameters) {
        std::memcpy(&saved, &shm->noDBParameters, sizeof saved);
    }
    // State 0 of a partition is the alarm state: other programs read the area
    // while it is re-created and refilled, so the partition records are never
    // cleared to zero. A re-created area keeps them until the fill rewrites
    // them; a new area starts with every partition disarmed.
    const size_t partFrom = offsetof(shared_memory_s, controlPanelStatus) + offsetof(controlPanelStatus_s, partitions);
    const size_t partTo = partFrom + sizeof(shm->controlPanelStatus.partitions);
    clearRange(shm, 0, partFrom);
    clearRange(shm, partTo, sizeof(shared_memory_s));
    munmap(p, sizeof(shared_memory_s));

    shared_memory_s *writable = nullptr;
    if (vtldb_getSharedMemory() == nullptr || (writable = getSharedMemoryWritable()) == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "Shared memory unreachable");
        return VTL_NULL_POINTER;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Size of shared memory: %lu bytes",
               static_cast<unsigned long>(sizeof(shared_memory_s)));
    if (keepNoDbParameters) {
        std::memcpy(&writable->noDBParameters, &saved, sizeof saved);
    }
    struct timespec now;
    board_clockMonotonic(&now);
    writable->noDBParameters._startTime.seconds = static_cast<int32_t>(now.tv_sec);
    writable->noDBParameters._startTime.nanoseconds = static_cast<int32_t>(now.tv_nsec);
    return VTL_NO_ERROR;
}

void vtldb_resetNoDBParameters(void)
{
    shared_memory_s *shm = getSharedMemoryWritable();
    if (shm != nullptr) {
        std::memset(&shm->noDBParameters, 0, sizeof shm->noDBParameters);
    }
}

void vtldb_close(void)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Closing datbase manually");
    db_cleanup();
}
