/*
 * The gate between the broker client and a program's callback.
 *
 * A program's session at the broker outlives the program: what was published
 * for it while it was away waits there, and the broker hands it over the
 * moment the program connects, before the program can handle it (its queues
 * not open, its manager not made). The frame's broker callback is a gate:
 * until the program takes records (program::takeRecords, program::ready) the
 * gate keeps what arrives, in order, without holding the client's thread,
 * which also carries the answers the start-up's subscriptions wait for.
 * take() hands what it kept to the program's callback, in that order, then
 * lets records through as they come. A record the program never gets (more
 * than the bound kept, or delivery closed before it took them) is logged with
 * its topic, command and sender and given to the program's notTaken hook.
 *
 * The frame has one gate for the process; a test may make its own.
 */
#ifndef PROGRAM_GATE_H
#define PROGRAM_GATE_H

#include "program_frame.h"

#include <cstddef>
#include <deque>
#include <mutex>

namespace program {

class RecordGate {
  public:
    // At most this many records wait for a program that has not taken them
    // yet (the broker client keeps as many of the program's own publishes).
    static constexpr size_t kDefaultBound = 4096;

    explicit RecordGate(size_t bound = kDefaultBound) : bound_(bound) {}
    RecordGate(const RecordGate &) = delete;
    RecordGate &operator=(const RecordGate &) = delete;

    /* The program's broker callback and its hook for records it cannot get
     * (either may be null). */
    void setProgram(vtlmqttc_messageArrived callback, NotTakenHandler notTaken);

    /* The broker client's callback: hands the record to the program, or
     * keeps it until take(), or, once closed, logs it as not taken. Always
     * takes the message and the topic over and returns 1. */
    int arrive(void *context, char *topicName, int topicLength, MQTTAsync_message *message);

    /* Hands every kept record to the program's callback in arrival order
     * (in the calling thread), then lets later records through as they come.
     * Once is enough; later calls do nothing. */
    void take();

    /* Delivery ends: what is kept, and anything that still arrives, is
     * logged as not taken for the given reason. */
    void close(const char *why);

    bool taking() const;

  private:
    struct Kept {
        void *context;
        char *topicName;
        int topicLength;
        MQTTAsync_message *message;
    };
    void notTaken(const Kept &record, const char *why) const;

    const size_t bound_;
    vtlmqttc_messageArrived callback_ = nullptr;
    NotTakenHandler notTaken_ = nullptr;
    mutable std::mutex mutex_;
    std::deque<Kept> kept_;
    bool taking_ = false;
    bool taken_ = false; // take() ran
    const char *closedWhy_ = nullptr;
};

} // namespace program

#endif
