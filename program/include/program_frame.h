/*
 * The frame every program of the panel is built on.
 *
 *   int main(int argc, char **argv)
 *   {
 *       program::StartUp startUp;
 *       startUp.brokerCallback = program::brokerCallback<onBrokerMessage>;
 *       startUp.topics = {TOPIC_DEVICE_MANAGER};
 *       startUp.sharedRecord = true;
 *       if (program::start(argc, argv, startUp, MOD_NAME) != 0) {
 *           return 1;
 *       }
 *       ... the program's own start-up ...
 *       program::ready();
 *       program::runUntilStop(onStop);
 *   }
 *
 * Start-up order: module name, the hang-up signal, process frame
 * (registration, logging with the stored severity, broker connection), the
 * stop signals (also when the process frame failed), the shared panel-state
 * record, the subscriptions. A broker message reaches the program as a
 * decoded common record (`Received`); a program dispatches it through its
 * command table (program_commands.h).
 *
 * Records that arrive before the program can handle them (the broker hands
 * over what waited for the program the moment it connects) are kept by the
 * frame, in order, and handed to the program's callback when it takes
 * records: program::ready() does, and a program that reports no ready, or
 * whose handlers work long before its report, calls program::takeRecords()
 * once they do (program_gate.h).
 */
#ifndef PROGRAM_FRAME_H
#define PROGRAM_FRAME_H

#include "common_vtl.h"
#include "vtlmqttc.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace program {

/* One received common record. Everything points into the message, which
 * lives until the handler returns. */
struct Received {
    const char *topic;       // NUL-terminated topic name
    vtl_payload_view record; // header; record.data holds record.length bytes
    const uint8_t *bytes;    // the whole payload as it arrived
    size_t size;
};

using MessageHandler = void (*)(const Received &message);

/* A record the program never got (see StartUp::notTaken), and why. */
using NotTakenHandler = void (*)(const Received &message, const char *why);

/* What the frame does for a broker message: decodes the payload (its length
 * checked against the bytes received), hands a well-formed record to handler
 * (a short or inconsistent one is logged and dropped), frees the message and
 * the topic, returns 1. */
int deliverBrokerMessage(MessageHandler handler, char *topicName, int topicLength, MQTTAsync_message *message);

/* A record read from one of the program's queues (or any buffer) as the
 * command tables take it: false when it is shorter than its header or than
 * its data length says. */
bool decodeRecord(const uint8_t *bytes, size_t size, const char *name, Received &out);

/* The broker callback of a program whose messages go to OnMessage. */
template <MessageHandler OnMessage>
int brokerCallback(void * /*context*/, char *topicName, int topicLength, MQTTAsync_message *message)
{
    return deliverBrokerMessage(OnMessage, topicName, topicLength, message);
}

struct StartUp {
    vtlmqttc_messageArrived brokerCallback = nullptr;
    std::vector<uint32_t> topics; // topic ids to subscribe to
    bool sharedRecord = false;    // the program reads the shared panel-state record
    // Called (after the frame's log line with topic, command and sender) for
    // each record the program never got: more kept before it took records
    // than the frame holds, or the program ended before it took them.
    NotTakenHandler notTaken = nullptr;
    // At a stop, after broker delivery to the program ended and before the
    // connection closes: the program hands over what it took and still holds
    // (its publishes leave), or logs it as lost. May be null.
    void (*beforeDisconnect)() = nullptr;
};

/* The program's start-up: fills moduleName from the first argument, or from
 * the invocation name when there is none (upper case, at most 7 characters),
 * runs the process frame, takes over SIGTERM and SIGINT (see runUntilStop;
 * whatever the process frame returned, so that a program that goes on after
 * a failed start-up still stops cleanly), maps the shared record when the
 * program uses it and subscribes to the topics. Returns 0, or the code of the
 * step that failed (logged). When the broker is not there, or refuses the
 * program, the broker client keeps trying (vtlmqttc.h): start goes on with
 * its steps, so that the subscriptions are made at the connection the
 * client makes, and returns the connection's failure; a program that goes
 * on is served once the broker takes it, one that ends on the failure drops
 * the client at its exit. */
int start(int argc, char **argv, const StartUp &startUp, char (&moduleName)[MOD_NAME_SIZE]);

/* Subscribes to each topic id, every one also after a failure; 0 or the
 * first failure (each logged). */
int subscribe(const std::vector<uint32_t> &topics);

/* The program's handlers work: the records kept since the connection are
 * handed to its broker callback, in order, in the calling thread; later ones
 * reach it as they come. Later calls do nothing. */
void takeRecords();

/* Takes records (takeRecords), then tells the board's process control that
 * the program is ready; 0 or the control's result (logged). */
int ready();

/* Waits for SIGTERM or SIGINT, then stops cleanly: broker delivery to the
 * program ends first (a record that still arrives is logged as not taken),
 * then StartUp::beforeDisconnect runs while the program can still publish,
 * then the connection is closed (what is published for the program from now
 * on waits at the broker for its next start), then onStop (may be null) ends
 * the program's own work and drains its queues, the writes the database
 * library holds are stored and its connection closed, and the process ends
 * with status 0. */
[[noreturn]] void runUntilStop(void (*onStop)());

/* Work that ends in a reboot (which never returns), asked for by a broker
 * record: it runs beside the broker thread, so that the handler returns, the
 * record is acknowledged (a client that acknowledges after the handler would
 * otherwise hand it over again, and the panel reboot again, at every start)
 * and what the work publishes first (the reboot's announcement) leaves. */
void rebootAside(std::function<void()> work);

} // namespace program

#endif
