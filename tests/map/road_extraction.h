/*
 * The broker roads of the panel's programs, read from their sources, and the
 * roads docs/map.md draws: what map_test.cpp compares.
 *
 * A road is (publisher, subscriber, topic id). What a program publishes and
 * subscribes to is read from its C++ sources with a small tokenizer (comments
 * and preprocessor lines dropped):
 *   - a publish: a topic (a TOPIC_ id of include/common_vtl.h, or a topic's
 *     name as a text) among the arguments of a call whose name holds
 *     "publish" (vtlmqttc_messagePublish, MESSENGER_Publish, a program's own
 *     publish helpers);
 *   - a subscription: a topic among the arguments of a call whose name holds
 *     "subscribe" (not "unsubscribe"); in a brace list given to a name that
 *     ends in "topics" (the frame's StartUp::topics, a list a loop
 *     subscribes); in the brace list of a range-for whose body subscribes;
 *     or in the value of a name that such a call is then given;
 *   - a library function (libbasics, libstore, libkitcore, libmsgkit, the
 *     program frame) publishes and subscribes to what its body and the
 *     library functions it calls do; a program that calls it (by its full
 *     name) does the same, so the event builders' records count as sent by
 *     the program that reports, and the frame's own subscription as taken
 *     by every program on the frame.
 * A plug-in a program loads by its file name ("libbenchcmd.so") is read as
 * part of that program.
 */
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace roadmap {

struct SourceFile {
    std::string path; // for messages
    std::string text;
};

// One program, or one library, as the files it is built from.
struct Unit {
    std::string name;
    std::vector<SourceFile> files;
};

struct Topics {
    std::map<std::string, unsigned, std::less<>> byEnum; // "TOPIC_MSME" -> 3
    std::map<std::string, unsigned, std::less<>> byName; // "Process/MSME" -> 3
};

// A topic a program names in a request for the reply ("request.replyTopic =
// TOPIC_UPKEEPD"), with the topics the same file publishes requests on.
struct ReplyTopic {
    unsigned topic = 0;
    std::set<unsigned> requestTopics;
    std::string where;
};

// Each topic with where it was first found ("periphd/src/DevMgr.cpp", or
// "...: MESSENGER_SendSRTEvent() -> ..." through a library function).
struct Uses {
    std::map<unsigned, std::string> publishes;
    std::map<unsigned, std::string> subscribes;
    std::vector<ReplyTopic> replyTopics;
};

using Road = std::tuple<std::string, std::string, unsigned>; // publisher, subscriber, topic id

// Reads the topic ids from the text of include/common_vtl.h (its
// "TOPIC_X = n," enumerators); names come from the caller (the header's
// own table).
Topics readTopicIds(const std::string &headerText, const std::vector<std::string> &namesById);

// What each program publishes and subscribes to, the libraries' functions
// taken into account.
std::map<std::string, Uses> readUses(const Topics &topics, const std::vector<Unit> &programs,
                                     const std::vector<Unit> &libraries);

// Every road between two different programs (replies aside).
std::set<Road> roadsOf(const std::map<std::string, Uses> &uses);

// Why a reply from replier to asker on a topic is no road of the code
// (empty when it is one): the asker subscribes to the topic, a program names
// it as a request's reply topic, and the replier subscribes to a topic such a
// request goes on.
std::string whyNoReply(const std::map<std::string, Uses> &uses, const std::string &replier, const std::string &asker,
                       unsigned topic);

// ---- Queues -------------------------------------------------------------------------------------------
//
// How each program opens the POSIX queues, read from its sources: a call of
// boardenv::openQueue (the name, then O_RDONLY, O_WRONLY or O_RDWR) or of
// boardenv::recreateQueue (the program's own queue, opened to read and
// write; its last argument the mode, 0 for a queue no other process opens),
// directly or through a function of the program that hands one of its
// parameters on as the name (messenger's openQueue, radiod's
// sysOsVtl_MailCreate). The name is a text ("/FramerQ"), a macro of the
// program's sources or of the shared headers ("#define DEV_MQTT_QUEUE_NAME
// "/DevMqttQ""), or a name given such values ("kQueueName = "/dUMq"", "name
// = a ? RSU_EVENT_MAILBOX : RSU_RESP_MAILBOX"): of the same file, of a
// header of the program it includes, else of any file of the program.
// What the reading cannot follow is a problem: a queue opened with mq_open
// itself, a name or an access it cannot tell, a library that opens a queue.

struct QueueOpen {
    bool reads = false;
    bool writes = false;
    bool ownOnly = false; // made with mode 0: no other process opens it
    std::string where;    // the first opening found
};

struct Queues {
    std::map<std::string, std::map<std::string, QueueOpen>> byProgram; // program -> queue name -> its openings
    std::vector<std::string> problems;
};

// sharedHeaders: include/, whose macros every program sees.
Queues readQueues(const std::vector<Unit> &programs, const std::vector<Unit> &libraries,
                  const std::vector<SourceFile> &sharedHeaders);

using QueueRoad = std::tuple<std::string, std::string, std::string>; // writer, reader, queue name

// Every queue road between two different programs: one opens the queue to
// write, the other to read.
std::set<QueueRoad> queueRoadsOf(const Queues &queues);

// ---- The map ------------------------------------------------------------------------------------------

struct MapArrow {
    std::string from;
    std::string to;
    std::vector<unsigned> topics;
    bool reply = false; // a thick arrow: a reply on the topic the request names
    int line = 0;
};

// A dotted arrow of the roads diagram: the queues its label names before
// "<br/>" ("/filexferd" or "/a, /b"), written by from, read by to.
struct MapQueueArrow {
    std::string from;
    std::string to;
    std::vector<std::string> queues;
    int line = 0;
};

struct MapText {
    std::vector<MapArrow> arrows; // the broker arrows of the roads diagram
    std::vector<MapQueueArrow> queueArrows;
    // The table of every road: topic id -> its publishers, its subscribers.
    std::map<unsigned, std::pair<std::set<std::string>, std::set<std::string>>> byTopic;
    std::vector<std::string> problems; // what could not be read
};

// Reads the broker arrows of the "Roads between the programs" diagram
// (`a -- "Process/X (n)<br/>..." --> b`, the topic ids in brackets; replies
// `a == "..." ==> b`), its queue arrows (`a -. "/Name<br/>..." .-> b`) and
// the rows of the table "Every road, by topic".
MapText readMap(const std::string &markdown, const std::vector<std::string> &namesById);

} // namespace roadmap
