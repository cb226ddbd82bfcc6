// The process's background writer for database writes that must not hold up
// the caller (device status write-back, last detection time, fog status) and
// for the writes the database refused (sequence numbers, partition rows, the
// process registry): one worker thread and a queue that coalesces by key.
//
//   db_backgroundWriter::enqueue("deviceStatus:" + std::to_string(globalId),
//                                [globalId](bool again) { return storeStatus(globalId, again); });
//
// Rules every job follows:
// - A job reads the value it writes when it runs (from the shared area), it
//   does not carry a copy taken when it was queued. A job queued under a key
//   whose earlier job has not started yet replaces that job (keeping its place
//   in the queue), so a burst of changes writes the newest value once. A job
//   queued while a job of the same key runs is run after it: the last change
//   always reaches the database.
// - A job answers 0 once its row is stored, else the database's result. A
//   refusal that may pass (db_internal::mayPassLater: a full file system, the
//   database held by another program, an I/O failure) keeps the job: it runs
//   again after kRetryFirst, then after twice the wait each time up to
//   kRetryMost, until it is stored or the process ends. One line says the
//   refusal, one that the row was stored at last; a retry says nothing. A
//   newer job of the key replaces the kept one. Any other failure is logged
//   and the job dropped.
// - `again` is true when the key's write was refused and not stored since:
//   a job that logs its own failure does so only when it is false.
// - Keys are "<what>:<id>", unique per kind of write; different keys never
//   replace each other.
// - A job may be queued to run within a while (enqueueWithin): it runs once
//   its time has come, or at once when the same key is queued without a
//   wait, at a flush() and at the way out. It keeps its place in the queue;
//   a wait never makes a pending job of its key later.
// - Jobs run one at a time, in queue order among those whose time has come,
//   on one thread started on first use. A job must not call flush().
// - At a normal exit of the process, and at a stop by SIGTERM or SIGINT, the
//   queue is flushed (bounded wait of kExitFlushMs) before the database
//   connection closes: a refused write is tried once more. A write not made
//   (the database held by another program, the file system still full) is
//   dropped and logged with its key; the worker is
//   then stopped and joined, so no thread of ours is inside SQLite while the
//   process's libraries are torn down. Jobs queued after that are dropped.
#ifndef DB_BACKGROUND_WRITER_H
#define DB_BACKGROUND_WRITER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace db_backgroundWriter {

using Job = std::function<uint32_t(bool again)>;

// The longest the exit path waits for pending jobs.
constexpr std::chrono::milliseconds kExitFlushMs{5000};

// The waits before a refused write is tried again: the first, and the
// longest (each wait doubles the one before).
constexpr std::chrono::milliseconds kRetryFirst{250};
constexpr std::chrono::milliseconds kRetryMost{2000};

// Queues job under key. Should the worker thread fail to start, the job runs
// at once in the caller's thread (logged), so nothing is lost.
void enqueue(const std::string &key, Job job);

// Queues job under key to run at most wait from now (see the rules above):
// changes that come faster than that are written once per wait.
void enqueueWithin(const std::string &key, Job job, std::chrono::milliseconds wait);

// Hands over a write the caller has just seen refused, and has said so:
// job runs after the key's next retry wait and again until it is stored,
// as a kept job (no further line for the refusal). Replaces a pending job
// of the key.
void enqueueRefused(const std::string &key, Job job);

// Runs every pending job now, waiting ones too (a refused write is tried
// once more), and waits until no job is pending or running, or only writes
// refused since the flush began are, at most timeout. True when the queue
// drained; false when refused writes remain, on time-out or when called
// from a job.
bool flush(std::chrono::milliseconds timeout);

// The way out of the process (see the rules above); runs once, later calls
// return at once.
void stopForExit();

} // namespace db_backgroundWriter

#endif
