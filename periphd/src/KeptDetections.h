/*
 * What periphd answered but has not yet reported, kept where a periphd
 * started again finds it: a folder of its own, "/var/volatile/tmp/periphd-kept",
 * on the board's volatile (RAM) file system. A radio message's events are kept
 * from before the device's handshake until they were worked, and each
 * detection report from its queueing until it was sent or dropped: the
 * device will not send them again. A periphd killed in between (a crash, the
 * supervisor's kill) leaves them for its next start
 * (DevMgr::resumeKeptDetections); a power cut empties the folder, as it
 * starts every program anew. A record is a file of its own, written once
 * (no sync: the kernel keeps it whatever becomes of the process) and
 * removed when done; a record that cannot be written is logged, and the
 * work goes on without it. Each record keeps the time of its taking (board
 * real time in milliseconds): a message's when it was answered, a report's
 * when its detection was taken (its message's, if it came from one), so
 * that the events resumed from it tell the station when it happened
 * (msgkit::TakingTime).
 */
#ifndef PERIPHD_KEPT_DETECTIONS_H
#define PERIPHD_KEPT_DETECTIONS_H

#include "RfStatus.h"
#include "rf_mdl_vtl.h"
#include "security_vtl.h"

#include <cstdint>
#include <string>
#include <vector>

/* One kept record: its file goes when the handle is released or destroyed. */
class KeptRecord {
  public:
    KeptRecord() = default;
    KeptRecord(std::string name, int64_t takenAtMs) : m_name(std::move(name)), m_takenAtMs(takenAtMs) {}
    ~KeptRecord() { release(); }
    KeptRecord(KeptRecord &&other) noexcept : m_name(std::move(other.m_name)), m_takenAtMs(other.m_takenAtMs)
    {
        other.m_name.clear();
    }
    KeptRecord &operator=(KeptRecord &&other) noexcept;
    KeptRecord(const KeptRecord &) = delete;
    KeptRecord &operator=(const KeptRecord &) = delete;

    /* Removes the file (the work is done, the report sent or dropped). */
    void release();
    /* The file's name in the folder; empty when nothing is kept. */
    const std::string &name() const { return m_name; }
    /* The time of taking it keeps (board real milliseconds); 0 when nothing is kept. */
    int64_t takenAtMs() const { return m_takenAtMs; }

  private:
    std::string m_name;
    int64_t m_takenAtMs = 0;
};

namespace kept {

constexpr const char *kFolder = "/var/volatile/tmp/periphd-kept";

/* Before a message's handshake: its device, its header (not its payload)
 * and its events (nothing is kept for no event), taken now. */
KeptRecord message(uint8_t globalId, const mdl_ovar_msg_type &message, const std::vector<Event> &events);
/* A detection report as it is queued, tied to the kept message whose events
 * the calling thread works (Working), if any. Taken at the calling thread's
 * taking time (msgkit::TakingTime) if it has one, else at that message's,
 * else now. */
KeptRecord report(uint8_t globalId, sec_partition partition, sec_state stateWhenQueued, uint32_t kind);
/* The kept report waits for an entry delay, not a quarter second. */
void markWaitingForEntryDelay(const std::string &name);

/* While one lives on a thread, the reports queued there belong to the kept
 * message of that name, taken at takenAtMs: when the message is found again
 * at a start, working it again queues them anew, so they are not also
 * resumed. */
class Working {
  public:
    Working(const std::string &messageName, int64_t takenAtMs);
    ~Working();
    Working(const Working &) = delete;
    Working &operator=(const Working &) = delete;

    struct Message {
        const std::string *name;
        int64_t takenAtMs;
    };

  private:
    Message m_message;
    const Message *m_previous;
};

struct Found {
    std::string name;
    bool isMessage = false;
    uint8_t globalId = 0;
    // When it was taken (board real milliseconds); 0: not known (a record
    // of an earlier periphd's format).
    int64_t takenAtMs = 0;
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
 * order they were kept. A report of a message that is found too is removed
 * (working the message again queues it anew); a file that does not read as
 * a record is removed with a log line; a record of the earlier format,
 * without its time of taking, is found with takenAtMs 0 (logged). The files
 * stay until forget(). */
std::vector<Found> found();
/* Removes a found record's file once it was resumed. */
void forget(const std::string &name);

} // namespace kept

#endif
