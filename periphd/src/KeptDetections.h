/*
 * What periphd answered but has not yet reported, kept where a periphd
 * started again finds it: the file "records" of periphd's own folder
 * "/var/volatile/periphd-kept" (0700), on the board's volatile (RAM) file
 * system, in root's "/var/volatile" beside the shared "/var/volatile/tmp".
 * Where "/var/volatile" is open to others (a tmpfs mounted without mode=),
 * what another user put at the folder's name first is removed and the
 * folder made anew, so no one else can switch the keeping off or hand
 * periphd records; periphd's own folder is never removed.
 * A radio message's events are kept from before the device's handshake
 * until they were worked, and each detection report from its queueing until
 * it was sent or dropped: the device will not send them again. A periphd
 * killed in between (a crash, the supervisor's kill) leaves them for its
 * next start (DevMgr::resumeKeptDetections); a power cut empties the
 * folder, as it starts every program anew.
 *
 * The file is a row of fixed slots, its room taken and mapped (shared) once
 * at the first record: a record is a copy into a free slot, its magic
 * last, its end one store that clears the magic; no system call on the
 * answer's road, and no sync: the kernel keeps what was stored whatever
 * becomes of the process. A record that finds no free slot is logged, and
 * the work goes on without it. Each record keeps the time of its taking (board real time in
 * milliseconds): a message's when it was answered, a report's when its
 * detection was taken (its message's, if it came from one), so that the
 * events resumed from it tell the station when it happened
 * (msgkit::TakingTime). Each also counts the starts that began to resume
 * it: one whose resume did not finish twice (it ended periphd each time) is
 * set aside with a log line rather than tried at every start.
 */
#ifndef PERIPHD_KEPT_DETECTIONS_H
#define PERIPHD_KEPT_DETECTIONS_H

#include "RfStatus.h"
#include "rf_mdl_vtl.h"
#include "security_vtl.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kept {

constexpr const char *kFolder = "/var/volatile/periphd-kept";
constexpr const char *kRecords = "records";

/* A record in the file: its slot and its sequence number (numbers go on
 * from those found at the start, so they never repeat). */
struct Ref {
    int slot = -1;
    uint32_t sequence = 0; // 0: nothing kept
};

/* When a record was kept, on the board's monotonic clock (board_monotonicMs,
 * its low 32 bits: a record lives for an entry delay, far less than their
 * 49 days; the folder is in RAM, so a record never outlives the boot). */
struct MonotonicStamp {
    bool valid = false; // records of an older periphd have none
    uint32_t ms = 0;
};

} // namespace kept

/* One kept record: cleared when the handle is released or destroyed. */
class KeptRecord {
  public:
    KeptRecord() = default;
    KeptRecord(kept::Ref ref, int64_t takenAtMs, kept::MonotonicStamp kept)
        : m_ref(ref), m_takenAtMs(takenAtMs), m_kept(kept)
    {
    }
    ~KeptRecord() { release(); }
    KeptRecord(KeptRecord &&other) noexcept
        : m_ref(other.m_ref), m_takenAtMs(other.m_takenAtMs), m_kept(other.m_kept)
    {
        other.m_ref = kept::Ref();
    }
    KeptRecord &operator=(KeptRecord &&other) noexcept;
    KeptRecord(const KeptRecord &) = delete;
    KeptRecord &operator=(const KeptRecord &) = delete;

    /* Clears the record (the work is done, the report sent or dropped). */
    void release();
    /* Lets go of the record without clearing it: the next start finds it
     * (a report that waits for an entry delay at periphd's stop). */
    void leave() { m_ref = kept::Ref(); }
    /* Its resume has finished: it is held for live work again, and no
     * longer counts as a resume that did not finish. */
    void resumed();
    /* The record; a sequence of 0 when nothing is kept. */
    kept::Ref ref() const { return m_ref; }
    uint32_t sequence() const { return m_ref.sequence; }
    /* The time of taking it keeps (board real milliseconds); 0 when nothing is kept. */
    int64_t takenAtMs() const { return m_takenAtMs; }
    /* How long ago it was kept, on the board's monotonic clock, which setting
     * the time does not move; -1 for a record an older periphd kept without
     * that stamp. */
    int64_t msSinceKept() const;
    /* When it was kept (board monotonic). */
    kept::MonotonicStamp keptAt() const { return m_kept; }

  private:
    kept::Ref m_ref;
    int64_t m_takenAtMs = 0;
    kept::MonotonicStamp m_kept;
};

namespace kept {

/* Before a message's handshake: its device, its header (not its payload)
 * and its events (nothing is kept for no event), taken now. */
KeptRecord message(uint8_t globalId, const mdl_ovar_msg_type &message, const std::vector<Event> &events);
/* A detection report as it is queued, tied to the kept message whose events
 * the calling thread works (Working), if any. Taken at the calling thread's
 * taking time (msgkit::TakingTime) if it has one, else at that message's,
 * else now. */
KeptRecord report(uint8_t globalId, sec_partition partition, sec_state stateWhenQueued, uint32_t kind);
/* The kept report waits for an entry delay, not a quarter second (nothing
 * when the record was cleared meanwhile). */
void markWaitingForEntryDelay(Ref record);

/* While one lives on a thread, the reports queued there belong to the kept
 * message (its sequence, taken at its takenAtMs): when the message is found
 * again at a start, working it again queues them anew, so they are not also
 * resumed. A report queued so is kept with the message's keeping time, and
 * an entry delay it waits for is counted from then (msSinceWorkedMessage). */
class Working {
  public:
    explicit Working(const KeptRecord &message);
    ~Working();
    Working(const Working &) = delete;
    Working &operator=(const Working &) = delete;

    /* The reports queued on this thread while it lived. */
    unsigned reports() const { return m_message.reports; }

    struct Message {
        uint32_t sequence;
        int64_t takenAtMs;
        MonotonicStamp kept;
        unsigned reports;
    };

  private:
    Message m_message;
    Message *m_previous;
};

/* How long ago the message whose events this thread works was kept (board
 * monotonic milliseconds); -1 when it works none, or one kept without that
 * stamp. */
int64_t msSinceWorkedMessage();

struct Found {
    Ref ref;
    bool isMessage = false;
    uint8_t globalId = 0;
    // When it was taken (board real milliseconds), and when it was kept
    // (board monotonic milliseconds).
    int64_t takenAtMs = 0;
    MonotonicStamp kept;
    // A message (its header; no payload):
    mdl_ovar_msg_type message{};
    std::vector<Event> events;
    // A report:
    sec_partition partition = PARTITION_FULL;
    sec_state stateWhenQueued = STATE_DISARM;
    uint32_t kind = 0;
    bool waitsForEntryDelay = false;
};

/* What an earlier periphd kept: the reports, then the messages, each in the
 * order they were kept. A report of a message that is found too is cleared
 * (working the message again queues it anew); a slot that does not read as
 * a record is cleared with a log line, and so is a record whose resume did
 * not finish at two starts (set aside). The records stay until they are
 * adopted and released, or forgotten. */
std::vector<Found> found();
/* The found record as a handle, counted as a resume begun: a start that
 * ends before the handle is released (or resumed()) counts against it. */
KeptRecord adopt(const Found &record);
/* Clears a found record without resuming it. */
void forget(const Found &record);

} // namespace kept

#endif
