// The process's background writer for database writes that must not hold up
// the caller (device status write-back, last detection time, fog status,
// sequence numbers): one worker thread and a queue that coalesces by key.
//
//   db_backgroundWriter::enqueue("deviceStatus:" + std::to_string(globalId),
//                                [globalId] { updateDeviceStatusDB(globalId); });
//
// Rules every job follows:
// - A job reads the value it writes when it runs (from the shared area), it
//   does not carry a copy taken when it was queued. A job queued under a key
//   whose earlier job has not started yet replaces that job (keeping its place
//   in the queue), so a burst of changes writes the newest value once. A job
//   queued while a job of the same key runs is run after it: the last change
//   always reaches the database.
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
//   connection closes. A write not made within the bound (the database held
//   by another program) is dropped and logged with its key; the worker is
//   then stopped and joined, so no thread of ours is inside SQLite while the
//   process's libraries are torn down. Jobs queued after that are dropped.
#ifndef DB_BACKGROUND_WRITER_H
#define DB_BACKGROUND_WRITER_H

#include <chrono>
#include <functional>
#include <string>

namespace db_backgroundWriter {

using Job = std::function<void()>;

// The longest the exit path waits for pending jobs.
constexpr std::chrono::milliseconds kExitFlushMs{5000};

// Queues job under key. Should the worker thread fail to start, the job runs
// at once in the caller's thread (logged), so nothing is lost.
void enqueue(const std::string &key, Job job);

// Queues job under key to run at most wait from now (see the rules above):
// changes that come faster than that are written once per wait.
void enqueueWithin(const std::string &key, Job job, std::chrono::milliseconds wait);

// Runs every pending job now, waiting ones too, and waits until no job is
// pending or running, at most timeout. True when the
// queue drained; false on time-out or when called from a job.
bool flush(std::chrono::milliseconds timeout);

// The way out of the process (see the rules above); runs once, later calls
// return at once.
void stopForExit();

} // namespace db_backgroundWriter

#endif
