// The gate between the broker client and a program's callback (see
// program_gate.h).
#include "program_gate.h"

#include "logging_vtl.h"

#include <string>

namespace program {

// Keeps broker records in a queue until take() has drained it, then passes them straight to the
// callback; once close() has run, they are reported and freed instead. One mutex guards the queue
// and the flags that choose between these paths. The callback and the hook run with it released,
// so they may call back into the gate.
void RecordGate::setProgram(vtlmqttc_messageArrived callback, NotTakenHandler notTaken)
{
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
    notTaken_ = notTaken;
}

int RecordGate::arrive(void *context, char *topicName, int topicLength, MQTTAsync_message *message)
{
    const Kept record{context, topicName, topicLength, message};
    const char *why = nullptr;
    vtlmqttc_messageArrived callback = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closedWhy_ != nullptr) {
            why = closedWhy_;
        } else if (!taking_) {
            // With a bound of 2 the third record is refused and the two oldest stay. A kept
            // record's message and topic belong to the queue from here on.
            if (kept_.size() < bound_) {
                kept_.push_back(record);
                return 1;
            }
            why = "too many records before the program was ready";
        } else {
            callback = callback_;
        }
    }
    if (callback != nullptr) {
        return callback(context, topicName, topicLength, message);
    }
    notTaken(record, why != nullptr ? why : "the program has no callback");
    return 1;
}

void RecordGate::take()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (taken_) {
        return;
    }
    // Set before the drain, so a second call made meanwhile returns at once, even though records
    // may still be waiting.
    taken_ = true;
    // One at a time, outside the lock: a record that arrives meanwhile is
    // kept behind the others, so the program sees them in arrival order.
    while (!kept_.empty() && closedWhy_ == nullptr) {
        // Copied and removed before unlocking, because arrive() may append to the queue and
        // close() may empty it during the callback.
        const Kept record = kept_.front();
        kept_.pop_front();
        const vtlmqttc_messageArrived callback = callback_;
        lock.unlock();
        if (callback != nullptr) {
            callback(record.context, record.topicName, record.topicLength, record.message);
        } else {
            notTaken(record, "the program has no callback");
        }
        lock.lock();
    }
    // The queue was found empty under this same lock, so no record can slip in and be overtaken.
    // If close() ran during the drain, delivery stays off.
    taking_ = closedWhy_ == nullptr;
}

void RecordGate::close(const char *why)
{
    std::deque<Kept> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closedWhy_ = why != nullptr ? why : "delivery closed";
        taking_ = false;
        // Moved to a local queue because notTaken locks the mutex itself and would deadlock if
        // called while it is held.
        left.swap(kept_);
    }
    for (const Kept &record : left) {
        notTaken(record, why);
    }
}

bool RecordGate::taking() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return taking_;
}

// Ends the gate's ownership of the record. The hook runs before the message and topic are freed,
// so what it receives is valid only during that call.
void RecordGate::notTaken(const Kept &record, const char *why) const
{
    const std::string topic = record.topicName == nullptr ? std::string()
                              : record.topicLength > 0
                                  ? std::string(record.topicName, static_cast<size_t>(record.topicLength))
                                  : std::string(record.topicName);
    if (record.message != nullptr) {
        Received received{};
        const size_t size = record.message->payloadlen > 0 ? static_cast<size_t>(record.message->payloadlen) : 0;
        if (decodeRecord(static_cast<const uint8_t *>(record.message->payload), size, topic.c_str(), received)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Record not taken (%s): %s, command %u, sender %s, %u data bytes", why,
                       topic.c_str(), static_cast<unsigned>(received.record.command), received.record.sender,
                       static_cast<unsigned>(received.record.length));
            NotTakenHandler hook = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                hook = notTaken_;
            }
            if (hook != nullptr) {
                hook(received, why);
            }
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Record not taken (%s): %s, %zu bytes, shorter than its header says", why,
                       topic.c_str(), size);
        }
        // The record is const and the free function clears the pointer it is given, hence the
        // local copy.
        MQTTAsync_message *message = record.message;
        MQTTAsync_freeMessage(&message);
    }
    if (record.topicName != nullptr) {
        MQTTAsync_free(record.topicName);
    }
}

} // namespace program
