// What periphd answered but has not yet reported, kept for a periphd started
// again; see KeptDetections.h.
#include "KeptDetections.h"

#include "logging_vtl.h"
#include "msgkit.h"
#include "vtlutils_sysfiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The second format adds the time of taking; the first is still read (a
// periphd updated between its kill and its start finds it).
constexpr char kKeptMagic[4] = {'P', 'K', 'D', '2'};
constexpr char kKeptMagicFirst[4] = {'P', 'K', 'D', '1'};
constexpr uint8_t kKeptMessage = 1;
constexpr uint8_t kKeptReport = 2;
constexpr uint8_t kKeptEventSet = 0x80; // in an event byte: the set side of the bit
constexpr size_t kKeptNameSize = 24;
constexpr size_t kKeptHeaderSize = offsetof(mdl_ovar_msg_type, payload);
static_assert(kKeptHeaderSize == 42, "a radio message's header is 42 bytes");

// One record as its file holds it (read back by periphd only, on this board).
struct KeptFile {
    char magic[4];
    uint32_t sequence;
    uint8_t what;
    uint8_t globalId;
    uint8_t eventCount;
    uint8_t waitsForEntryDelay;
    uint32_t partition;
    uint32_t stateWhenQueued;
    uint32_t kind;
    char origin[kKeptNameSize];  // a report: the kept message it came from, or ""
    uint8_t events[kStatusBits]; // a message: status bit, kKeptEventSet for the set side
    // A message's header: its payload may carry a user's code or tag, which
    // is not written in the clear, and the events' work reads the header.
    uint8_t header[kKeptHeaderSize];
    // The first format ends here.
    uint8_t reserved_132[4];
    int64_t takenAtMs; // board real time of the taking, in milliseconds
};
constexpr size_t kKeptFirstSize = 132;
static_assert(sizeof(KeptFile) == 144, "KeptFile is 144 bytes");
static_assert(offsetof(KeptFile, waitsForEntryDelay) == 11, "waitsForEntryDelay at 11");
static_assert(offsetof(KeptFile, origin) == 24, "origin at 24");
static_assert(offsetof(KeptFile, events) == 48, "events at 48");
static_assert(offsetof(KeptFile, header) == 90, "header at 90");
static_assert(offsetof(KeptFile, reserved_132) == kKeptFirstSize, "the first format is 132 bytes");
static_assert(offsetof(KeptFile, takenAtMs) == 136, "takenAtMs at 136");

std::atomic<uint32_t> g_keptSequence{0};
thread_local const kept::Working::Message *tl_keptWorking = nullptr;

// The folder, opened once for the life of the process (-1: it cannot be).
int keptFolder()
{
    static int fd = -1;
    static std::once_flag once;
    std::call_once(once, [] {
        fd = vtlutils_openOwnFolder(kept::kFolder, 0700);
        if (fd < 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot open %s (%s): answered detections are not kept", kept::kFolder,
                       strerror(errno));
        }
    });
    return fd;
}

// Logs a failed write once, and once that writes work again.
std::atomic<bool> g_keptFailing{false};

void noteKeptWrite(bool ok, const std::string &name, int error)
{
    if (!ok && !g_keptFailing.exchange(true)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot keep %s in %s (%s): the detection is not kept", name.c_str(),
                   kept::kFolder, strerror(error));
    } else if (ok && g_keptFailing.exchange(false)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Detections are kept in %s again", kept::kFolder);
    }
}

KeptRecord writeKeptRecord(KeptFile &record)
{
    const int dir = keptFolder();
    if (dir < 0) {
        return KeptRecord();
    }
    std::memcpy(record.magic, kKeptMagic, sizeof kKeptMagic);
    record.sequence = ++g_keptSequence;
    const std::string name = std::to_string(getpid()) + "-" + std::to_string(record.sequence);
    const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::write(fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record);
    const int error = errno;
    if (fd >= 0 && close(fd) != 0) {
        ok = false;
    }
    noteKeptWrite(ok, name, error);
    if (!ok) {
        if (fd >= 0) {
            unlinkat(dir, name.c_str(), 0);
        }
        return KeptRecord();
    }
    return KeptRecord(name, record.takenAtMs);
}

void removeKeptFile(const std::string &name)
{
    const int dir = keptFolder();
    if (dir >= 0 && !name.empty() && unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot remove %s from %s (%s)", name.c_str(), kept::kFolder, strerror(errno));
    }
}

struct KeptRead {
    kept::Found found;
    std::string origin;
    timespec modified{};
    uint32_t sequence = 0;
};

// A kept file as a record; false for one that does not read as one.
bool readKeptRecord(int dir, const char *name, KeptRead &out)
{
    const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    KeptFile record{};
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const size_t size = regular && st.st_size == sizeof record ? sizeof record : kKeptFirstSize;
    const bool whole =
        regular && st.st_size == static_cast<off_t>(size) && read(fd, &record, size) == static_cast<ssize_t>(size);
    close(fd);
    const char *magic = size == sizeof record ? kKeptMagic : kKeptMagicFirst;
    if (!whole || std::memcmp(record.magic, magic, sizeof kKeptMagic) != 0 ||
        (record.what != kKeptMessage && record.what != kKeptReport) || record.eventCount > kStatusBits) {
        return false;
    }
    if (size == kKeptFirstSize) {
        record.takenAtMs = 0;
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s in %s keeps no time of its taking: it is reported as taken now", name,
                   kept::kFolder);
    }
    out.found.name = name;
    out.found.globalId = record.globalId;
    out.found.takenAtMs = record.takenAtMs;
    out.modified = st.st_mtim;
    out.sequence = record.sequence;
    if (record.what == kKeptMessage) {
        out.found.isMessage = true;
        std::memcpy(&out.found.message, record.header, sizeof record.header);
        out.found.message.payloadLength = 0;
        const auto &table = RF_statuses();
        for (uint8_t i = 0; i < record.eventCount; ++i) {
            const uint8_t bit = record.events[i] & static_cast<uint8_t>(~kKeptEventSet);
            if (bit >= kStatusBits) {
                return false;
            }
            out.found.events.push_back((record.events[i] & kKeptEventSet) != 0 ? table[bit].set : table[bit].clear);
        }
        return true;
    }
    out.found.partition = static_cast<sec_partition>(record.partition);
    out.found.stateWhenQueued = static_cast<sec_state>(record.stateWhenQueued);
    out.found.kind = record.kind;
    out.found.waitsForEntryDelay = record.waitsForEntryDelay != 0;
    out.origin.assign(record.origin, strnlen(record.origin, sizeof record.origin));
    return true;
}

} // namespace

KeptRecord &KeptRecord::operator=(KeptRecord &&other) noexcept
{
    if (this != &other) {
        release();
        m_name = std::move(other.m_name);
        m_takenAtMs = other.m_takenAtMs;
        other.m_name.clear();
    }
    return *this;
}

void KeptRecord::release()
{
    if (!m_name.empty()) {
        removeKeptFile(m_name);
        m_name.clear();
    }
}

namespace kept {

KeptRecord message(uint8_t globalId, const mdl_ovar_msg_type &message, const std::vector<Event> &events)
{
    if (events.empty()) {
        return KeptRecord();
    }
    KeptFile record{};
    record.what = kKeptMessage;
    record.globalId = globalId;
    record.takenAtMs = msgkit::TakingTime::now();
    for (const Event &e : events) {
        if (record.eventCount < kStatusBits && e.bit < kStatusBits) {
            record.events[record.eventCount++] = static_cast<uint8_t>(e.bit | (e.set ? kKeptEventSet : 0));
        }
    }
    std::memcpy(record.header, &message, sizeof record.header);
    return writeKeptRecord(record);
}

KeptRecord report(uint8_t globalId, sec_partition partition, sec_state stateWhenQueued, uint32_t kind)
{
    KeptFile record{};
    record.what = kKeptReport;
    record.globalId = globalId;
    record.partition = partition;
    record.stateWhenQueued = stateWhenQueued;
    record.kind = kind;
    record.takenAtMs = msgkit::TakingTime::current();
    if (tl_keptWorking != nullptr) {
        std::strncpy(record.origin, tl_keptWorking->name->c_str(), sizeof record.origin - 1);
        if (record.takenAtMs == 0) {
            record.takenAtMs = tl_keptWorking->takenAtMs;
        }
    }
    if (record.takenAtMs == 0) {
        record.takenAtMs = msgkit::TakingTime::now();
    }
    return writeKeptRecord(record);
}

void markWaitingForEntryDelay(const std::string &name)
{
    const int dir = keptFolder();
    if (dir < 0 || name.empty()) {
        return;
    }
    // Gone already when the report was sent meanwhile.
    const int fd = openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const uint8_t waits = 1;
    const bool ok = pwrite(fd, &waits, 1, offsetof(KeptFile, waitsForEntryDelay)) == 1;
    const int error = errno;
    close(fd);
    noteKeptWrite(ok, name, error);
}

Working::Working(const std::string &messageName, int64_t takenAtMs)
    : m_message{&messageName, takenAtMs}, m_previous(tl_keptWorking)
{
    tl_keptWorking = messageName.empty() ? nullptr : &m_message;
}

Working::~Working()
{
    tl_keptWorking = m_previous;
}

std::vector<Found> found()
{
    std::vector<Found> out;
    const int dir = keptFolder();
    if (dir < 0) {
        return out;
    }
    const int listFd = dup(dir);
    DIR *list = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (list == nullptr) {
        if (listFd >= 0) {
            close(listFd);
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot read %s (%s)", kFolder, strerror(errno));
        return out;
    }
    rewinddir(list);
    std::vector<KeptRead> records;
    while (const dirent *entry = readdir(list)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        KeptRead r;
        if (!readKeptRecord(dir, entry->d_name, r)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Removed %s from %s: not a kept detection", entry->d_name, kFolder);
            unlinkat(dir, entry->d_name, 0);
            continue;
        }
        records.push_back(std::move(r));
    }
    closedir(list);

    std::set<std::string> messages;
    for (const KeptRead &r : records) {
        if (r.found.isMessage) {
            messages.insert(r.found.name);
        }
    }
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const KeptRead &r) {
                                     if (r.found.isMessage || r.origin.empty() || messages.count(r.origin) == 0) {
                                         return false;
                                     }
                                     removeKeptFile(r.found.name);
                                     return true;
                                 }),
                  records.end());
    std::sort(records.begin(), records.end(), [](const KeptRead &a, const KeptRead &b) {
        if (a.found.isMessage != b.found.isMessage) {
            return !a.found.isMessage;
        }
        if (a.modified.tv_sec != b.modified.tv_sec) {
            return a.modified.tv_sec < b.modified.tv_sec;
        }
        if (a.modified.tv_nsec != b.modified.tv_nsec) {
            return a.modified.tv_nsec < b.modified.tv_nsec;
        }
        return a.sequence < b.sequence;
    });
    for (KeptRead &r : records) {
        out.push_back(std::move(r.found));
    }
    return out;
}

void forget(const std::string &name)
{
    removeKeptFile(name);
}

} // namespace kept
