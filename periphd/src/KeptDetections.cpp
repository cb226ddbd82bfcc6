// What periphd answered but has not yet reported, kept for a periphd started
// again; see KeptDetections.h.
#include "KeptDetections.h"

#include "board_seams.h"
#include "boardenv.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "vtlutils_sysfiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kKeptMagic[4] = {'P', 'K', 'S', '1'};
constexpr uint8_t kKeptMessage = 1;
constexpr uint8_t kKeptReport = 2;
constexpr uint8_t kKeptEventSet = 0x80; // in an event byte: the set side of the bit
constexpr size_t kKeptHeaderSize = offsetof(mdl_ovar_msg_type, payload);
static_assert(kKeptHeaderSize == 42, "a radio message's header is 42 bytes");
// Far more than periphd ever holds at once (a message being worked, a report
// per device and partition waiting); past it a record is not kept (logged).
constexpr size_t kMaxSlots = 512;
// A resume begun at this many starts without finishing sets the record aside.
constexpr uint8_t kResumesBeforeSettingAside = 2;

// One slot of the file (read back by periphd only, on this board). A slot
// never crosses a page.
struct KeptSlot {
    char magic[4]; // all zero: a free slot
    uint32_t sequence;
    uint8_t what;
    uint8_t globalId;
    uint8_t eventCount;
    uint8_t waitsForEntryDelay;
    uint32_t partition;
    uint32_t stateWhenQueued;
    uint32_t kind;
    uint32_t origin;      // a report: the sequence of the kept message it came from, or 0
    uint8_t resumesBegun; // starts that began to resume it
    uint8_t keptAtMonotonic; // 1: keptAtMonotonicMs holds when it was kept (0 in an older periphd's records)
    uint8_t reserved_30[2];
    int64_t takenAtMs;           // board real time of the taking, in milliseconds
    uint8_t events[kStatusBits]; // a message: status bit, kKeptEventSet for the set side
    // A message's header: its payload may carry a user's code or tag, which
    // is not written in the clear, and the events' work reads the header.
    uint8_t header[kKeptHeaderSize];
    uint32_t keptAtMonotonicMs; // board monotonic time of the keeping, in milliseconds (low 32 bits)
};
static_assert(sizeof(KeptSlot) == 128, "a slot is 128 bytes");
static_assert(4096 % sizeof(KeptSlot) == 0, "a slot never crosses a page");
static_assert(offsetof(KeptSlot, waitsForEntryDelay) == 11, "waitsForEntryDelay at 11");
static_assert(offsetof(KeptSlot, origin) == 24, "origin at 24");
static_assert(offsetof(KeptSlot, resumesBegun) == 28, "resumesBegun at 28");
static_assert(offsetof(KeptSlot, keptAtMonotonic) == 29, "keptAtMonotonic at 29");
static_assert(offsetof(KeptSlot, takenAtMs) == 32, "takenAtMs at 32");
static_assert(offsetof(KeptSlot, events) == 40, "events at 40");
static_assert(offsetof(KeptSlot, header) == 82, "header at 82");
static_assert(offsetof(KeptSlot, keptAtMonotonicMs) == 124, "keptAtMonotonicMs at 124");

size_t slotOffset(size_t slot, size_t field = 0)
{
    return slot * sizeof(KeptSlot) + field;
}

thread_local kept::Working::Message *tl_keptWorking = nullptr;

// The file, mapped once for the life of the process, and which slot holds
// which record. One lock over both: a write and the slot it goes to are one
// step, so a late clear never reaches a slot given to another record.
struct Store {
    std::mutex mutex;
    uint8_t *file = nullptr; // its kMaxSlots slots, shared; nullptr: nothing is kept
    std::vector<uint32_t> slots; // the sequence each slot holds, 0: free
    uint32_t sequence = 0;
    std::vector<std::pair<int, KeptSlot>> atStart; // what an earlier periphd left
    bool full = false;
};

// A file at the records' name that is not periphd's own single-named
// regular file (only periphd and root write in the folder, so it is a
// leftover): removed, and the file made anew.
int openRecords(int dir)
{
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = openat(dir, kept::kRecords, flags | O_CREAT, 0600);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Removed what stood at %s/%s: not periphd's records", kept::kFolder,
               kept::kRecords);
    if (unlinkat(dir, kept::kRecords, 0) != 0 && errno != ENOENT) {
        (void)unlinkat(dir, kept::kRecords, AT_REMOVEDIR);
    }
    return openat(dir, kept::kRecords, flags | O_CREAT | O_EXCL, 0600);
}

// A word for what stood at a name.
const char *standing(mode_t mode)
{
    return S_ISREG(mode) ? "file" : boardenv::typeName(mode);
}

// Puts a fresh folder of periphd's own at name in parent, in place of what
// stands there: the folder is made beside it and exchanged with it in one
// step, so the name is never free for another user's process that makes it
// again each time it is gone; what stood there is then removed (periphd's
// own folder never is: replaceStanding leaves it). false with errno set.
bool remakeFolder(int parent, const std::string &name)
{
    for (int tries = 0; tries < 8; ++tries) {
        uint32_t random = 0;
        if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            return false;
        }
        char fresh[96];
        std::snprintf(fresh, sizeof fresh, "%s.new-%08x", name.c_str(), random);
        if (mkdirat(parent, fresh, 0700) != 0) {
            if (errno == EEXIST) {
                continue; // a name someone made first: another one
            }
            return false;
        }
        if (renameat2(parent, fresh, parent, name.c_str(), RENAME_EXCHANGE) == 0) {
            if (boardenv::replaceStanding(parent, fresh, nullptr, nullptr) != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "What stood at %s stays at the name %s beside it: %s", kept::kFolder,
                           fresh, strerror(errno));
            }
            return true;
        }
        // Gone meanwhile: the name is taken as it is free, unless made again.
        if (errno == ENOENT && renameat2(parent, fresh, parent, name.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        const int error = errno;
        (void)unlinkat(parent, fresh, AT_REMOVEDIR);
        errno = error;
        if (error != EEXIST) {
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

// periphd's own folder for the records. Where "/var/volatile" is open to
// others (a tmpfs mounted without mode= is 1777), another user may have put
// a folder, a file, a link or a pipe at its name first: as root, periphd
// removes it and makes its folder anew (remakeFolder), with a line. Its own
// folder (its user's, closed to others) holds what it must resume and is
// never removed: where such a folder is refused (open to others, or a
// folder on the way that is not root's), nothing is kept. -1 with errno.
int openKeptFolder()
{
    const int dir = vtlutils_openOwnFolder(kept::kFolder, 0700);
    if (dir >= 0 || (errno != EPERM && errno != ELOOP && errno != ENOTDIR)) {
        return dir;
    }
    const int refused = errno;
    const std::string path(kept::kFolder);
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    const int parent = vtlutils_openFolderNoFollow(path.substr(0, slash).c_str(), 0700);
    struct stat st {};
    if (parent < 0 || fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (S_ISDIR(st.st_mode) && st.st_uid == geteuid())) {
        if (parent >= 0) {
            close(parent);
        }
        errno = refused;
        return -1;
    }
    const bool remade = remakeFolder(parent, name);
    const int error = errno;
    close(parent);
    if (!remade) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The %s of uid %u at %s is not periphd's folder and cannot be removed (%s)",
                   standing(st.st_mode), static_cast<unsigned>(st.st_uid), kept::kFolder, strerror(error));
        errno = error;
        return -1;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Removed the %s of uid %u that stood at %s: not periphd's folder; made anew",
               standing(st.st_mode), static_cast<unsigned>(st.st_uid), kept::kFolder);
    return vtlutils_openOwnFolder(kept::kFolder, 0700);
}

bool wellFormed(const KeptSlot &s)
{
    return (s.what == kKeptMessage || s.what == kKeptReport) && s.eventCount <= kStatusBits && s.sequence != 0;
}

// Opens the folder and the file, and takes what an earlier periphd left.
void openStore(Store &store)
{
    const int dir = openKeptFolder();
    if (dir < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot open %s (%s): answered detections are not kept", kept::kFolder,
                   strerror(errno));
        return;
    }
    const int fd = openRecords(dir);
    const int error = errno;
    close(dir);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot open %s/%s (%s): answered detections are not kept", kept::kFolder,
                   kept::kRecords, strerror(error));
        return;
    }
    // Every slot's room taken at once (the free ones read as zeros): a
    // store into the mapping never meets a page the file system cannot give
    // then (which would end periphd), and the kernel keeps what was stored
    // whatever becomes of the process.
    constexpr size_t kBytes = kMaxSlots * sizeof(KeptSlot);
    const int room = posix_fallocate(fd, 0, static_cast<off_t>(kBytes));
    void *const mapped = room == 0 ? mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    const int mapError = room != 0 ? room : errno;
    close(fd); // the mapping holds the file
    if (mapped == MAP_FAILED) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot map %s/%s (%s): answered detections are not kept", kept::kFolder,
                   kept::kRecords, strerror(mapError));
        return;
    }
    store.file = static_cast<uint8_t *>(mapped);
    store.slots.assign(kMaxSlots, 0);
    static const KeptSlot kFree{};
    for (size_t i = 0; i < kMaxSlots; ++i) {
        KeptSlot s;
        std::memcpy(&s, store.file + slotOffset(i), sizeof s);
        if (std::memcmp(s.magic, kFree.magic, sizeof s.magic) == 0) {
            continue; // a free slot: its record was cleared
        }
        if (std::memcmp(s.magic, kKeptMagic, sizeof kKeptMagic) != 0 || !wellFormed(s)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cleared slot %zu of %s/%s: not a kept detection", i, kept::kFolder,
                       kept::kRecords);
            std::memcpy(store.file + slotOffset(i), kFree.magic, sizeof kFree.magic);
            continue;
        }
        store.slots[i] = s.sequence;
        store.sequence = std::max(store.sequence, s.sequence);
        store.atStart.emplace_back(static_cast<int>(i), s);
    }
}

// Never destroyed: records are released by objects that live until the
// process's exit handlers (the device registry).
Store &store()
{
    static Store *const s = new Store;
    static std::once_flag once;
    std::call_once(once, [] { openStore(*s); });
    return *s;
}

// Logs once that every slot holds a record, and once that one is free again.
void noteFull(Store &s, bool full)
{
    if (full && !s.full) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "All %zu slots of %s/%s hold a record: the detection is not kept", kMaxSlots,
                   kept::kFolder, kept::kRecords);
    } else if (!full && s.full) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Detections are kept in %s/%s again", kept::kFolder, kept::kRecords);
    }
    s.full = full;
}

// Whether the slot still holds the record (the lock held).
bool holds(const Store &s, kept::Ref ref)
{
    return ref.sequence != 0 && ref.slot >= 0 && static_cast<size_t>(ref.slot) < s.slots.size() &&
           s.slots[static_cast<size_t>(ref.slot)] == ref.sequence;
}

// Clears the slot while it still holds the record (the lock held): its
// magic, one aligned store.
void clearLocked(Store &s, kept::Ref ref)
{
    if (!holds(s, ref)) {
        return;
    }
    static const char kCleared[sizeof kKeptMagic] = {};
    std::memcpy(s.file + slotOffset(static_cast<size_t>(ref.slot)), kCleared, sizeof kCleared);
    s.slots[static_cast<size_t>(ref.slot)] = 0;
}

// Writes one byte of the record while its slot still holds it.
void writeFieldLocked(Store &s, kept::Ref ref, size_t field, uint8_t value)
{
    if (holds(s, ref)) {
        s.file[slotOffset(static_cast<size_t>(ref.slot), field)] = value;
    }
}

// keptAt: the record's keeping time, when it is not now (a report of a
// message worked again keeps the message's).
KeptRecord keep(KeptSlot &record, kept::MonotonicStamp keptAt = {})
{
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file == nullptr) {
        return KeptRecord();
    }
    const auto free = std::find(s.slots.begin(), s.slots.end(), 0u);
    noteFull(s, free == s.slots.end());
    if (free == s.slots.end()) {
        return KeptRecord();
    }
    const size_t slot = static_cast<size_t>(free - s.slots.begin());
    record.sequence = ++s.sequence == 0 ? ++s.sequence : s.sequence;
    record.keptAtMonotonic = 1;
    record.keptAtMonotonicMs = keptAt.valid ? keptAt.ms : static_cast<uint32_t>(board_monotonicMs());
    // The record, then its magic: a periphd killed in between leaves a free
    // slot, never a part of a record.
    uint8_t *const at = s.file + slotOffset(slot);
    std::memcpy(at + sizeof kKeptMagic, reinterpret_cast<const uint8_t *>(&record) + sizeof kKeptMagic,
                sizeof record - sizeof kKeptMagic);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(at, kKeptMagic, sizeof kKeptMagic);
    *free = record.sequence;
    return KeptRecord(kept::Ref{static_cast<int>(slot), record.sequence}, record.takenAtMs,
                      kept::MonotonicStamp{true, record.keptAtMonotonicMs});
}

const char *describe(const KeptSlot &s)
{
    return s.what == kKeptMessage ? "message" : "detection report";
}

} // namespace

KeptRecord &KeptRecord::operator=(KeptRecord &&other) noexcept
{
    if (this != &other) {
        release();
        m_ref = other.m_ref;
        m_takenAtMs = other.m_takenAtMs;
        m_kept = other.m_kept;
        other.m_ref = kept::Ref();
    }
    return *this;
}

void KeptRecord::release()
{
    if (m_ref.sequence != 0) {
        Store &s = store();
        std::lock_guard<std::mutex> lock(s.mutex);
        clearLocked(s, m_ref);
        m_ref = kept::Ref();
    }
}

int64_t KeptRecord::msSinceKept() const
{
    // Unsigned: the difference holds across the wrap of the low 32 bits.
    return m_kept.valid ? static_cast<int64_t>(static_cast<uint32_t>(board_monotonicMs()) - m_kept.ms) : -1;
}

void KeptRecord::resumed()
{
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    writeFieldLocked(s, m_ref, offsetof(KeptSlot, resumesBegun), 0);
}

namespace kept {

KeptRecord message(uint8_t globalId, const mdl_ovar_msg_type &message, const std::vector<Event> &events)
{
    if (events.empty()) {
        return KeptRecord();
    }
    KeptSlot record{};
    record.what = kKeptMessage;
    record.globalId = globalId;
    record.takenAtMs = msgkit::TakingTime::now();
    for (const Event &e : events) {
        if (record.eventCount < kStatusBits && e.bit < kStatusBits) {
            record.events[record.eventCount++] = static_cast<uint8_t>(e.bit | (e.set ? kKeptEventSet : 0));
        }
    }
    std::memcpy(record.header, &message, sizeof record.header);
    return keep(record);
}

KeptRecord report(uint8_t globalId, sec_partition partition, sec_state stateWhenQueued, uint32_t kind)
{
    KeptSlot record{};
    record.what = kKeptReport;
    record.globalId = globalId;
    record.partition = partition;
    record.stateWhenQueued = stateWhenQueued;
    record.kind = kind;
    record.takenAtMs = msgkit::TakingTime::current();
    MonotonicStamp keptAt;
    if (tl_keptWorking != nullptr) {
        record.origin = tl_keptWorking->sequence;
        if (record.takenAtMs == 0) {
            record.takenAtMs = tl_keptWorking->takenAtMs;
        }
        keptAt = tl_keptWorking->kept;
        ++tl_keptWorking->reports;
    }
    if (record.takenAtMs == 0) {
        record.takenAtMs = msgkit::TakingTime::now();
    }
    return keep(record, keptAt);
}

void markWaitingForEntryDelay(Ref record)
{
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    writeFieldLocked(s, record, offsetof(KeptSlot, waitsForEntryDelay), 1);
}

Working::Working(const KeptRecord &message)
    : m_message{message.sequence(), message.takenAtMs(), message.keptAt(), 0}, m_previous(tl_keptWorking)
{
    tl_keptWorking = message.sequence() == 0 ? nullptr : &m_message;
}

int64_t msSinceWorkedMessage()
{
    if (tl_keptWorking == nullptr || !tl_keptWorking->kept.valid) {
        return -1;
    }
    // Unsigned: the difference holds across the wrap of the low 32 bits.
    return static_cast<int64_t>(static_cast<uint32_t>(board_monotonicMs()) - tl_keptWorking->kept.ms);
}

Working::~Working()
{
    tl_keptWorking = m_previous;
}

std::vector<Found> found()
{
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<std::pair<int, KeptSlot>> records;
    for (const auto &[slot, record] : s.atStart) {
        // Still held: not adopted or forgotten by an earlier call.
        if (static_cast<size_t>(slot) < s.slots.size() && s.slots[static_cast<size_t>(slot)] == record.sequence) {
            records.emplace_back(slot, record);
        }
    }
    // A record whose resume ended periphd at two starts would end it at
    // every start, until the supervisor's power cycle: set aside.
    std::set<uint32_t> messages;
    for (auto it = records.begin(); it != records.end();) {
        const KeptSlot &r = it->second;
        if (r.resumesBegun >= kResumesBeforeSettingAside) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                       "Set aside the kept %s of device glob %d (taken at %lld ms, code %u): its resume did not finish "
                       "at %d starts",
                       describe(r), r.globalId, static_cast<long long>(r.takenAtMs),
                       r.what == kKeptReport ? r.kind : 0u, r.resumesBegun);
            clearLocked(s, Ref{it->first, r.sequence});
            it = records.erase(it);
            continue;
        }
        if (r.what == kKeptMessage) {
            messages.insert(r.sequence);
        }
        ++it;
    }
    std::vector<Found> out;
    const auto &table = RF_statuses();
    for (const auto &[slot, r] : records) {
        const Ref ref{slot, r.sequence};
        if (r.what == kKeptReport && r.origin != 0 && messages.count(r.origin) != 0) {
            clearLocked(s, ref); // working its message again queues it anew
            continue;
        }
        Found f;
        f.ref = ref;
        f.globalId = r.globalId;
        f.takenAtMs = r.takenAtMs;
        f.kept = MonotonicStamp{r.keptAtMonotonic == 1, r.keptAtMonotonicMs};
        if (r.what == kKeptMessage) {
            f.isMessage = true;
            std::memcpy(&f.message, r.header, sizeof r.header);
            f.message.payloadLength = 0;
            bool whole = true;
            for (uint8_t i = 0; i < r.eventCount; ++i) {
                const uint8_t bit = r.events[i] & static_cast<uint8_t>(~kKeptEventSet);
                whole = whole && bit < kStatusBits;
                if (whole) {
                    f.events.push_back((r.events[i] & kKeptEventSet) != 0 ? table[bit].set : table[bit].clear);
                }
            }
            if (!whole) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cleared slot %d of %s/%s: not a kept detection", slot, kFolder,
                           kRecords);
                clearLocked(s, ref);
                continue;
            }
        } else {
            f.partition = static_cast<sec_partition>(r.partition);
            f.stateWhenQueued = static_cast<sec_state>(r.stateWhenQueued);
            f.kind = r.kind;
            f.waitsForEntryDelay = r.waitsForEntryDelay != 0;
        }
        out.push_back(std::move(f));
    }
    std::stable_sort(out.begin(), out.end(), [](const Found &a, const Found &b) {
        if (a.isMessage != b.isMessage) {
            return !a.isMessage;
        }
        return a.ref.sequence < b.ref.sequence;
    });
    return out;
}

KeptRecord adopt(const Found &record)
{
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const auto &[slot, r] : s.atStart) {
        if (slot == record.ref.slot && r.sequence == record.ref.sequence) {
            writeFieldLocked(s, record.ref, offsetof(KeptSlot, resumesBegun), static_cast<uint8_t>(r.resumesBegun + 1));
        }
    }
    return KeptRecord(record.ref, record.takenAtMs, record.kept);
}

void forget(const Found &record)
{
    Store &s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    clearLocked(s, record.ref);
}

} // namespace kept
