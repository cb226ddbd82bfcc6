/*
 * docs/map.md against the code. Every broker road between two programs (one
 * publishes a topic the other subscribes to, as road_extraction.h reads them
 * from the sources) is in the map's table "Every road, by topic", and every
 * road the table lists is one of the code. Every arrow of the diagram is a
 * road too: between two programs, one of the code; between a program and one
 * of the board maker's processes, a topic the program publishes or
 * subscribes to; a reply (a thick arrow), a topic a program names as a
 * request's reply topic, sent by a program that takes such requests.
 */
#include "common_vtl.h"
#include "road_extraction.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSource = PANEL_SOURCE_DIR;

// The libraries every program links, and the program frame.
const char *const kLibraries[] = {"libbasics", "libstore", "libkitcore", "libmsgkit", "program"};

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(fs::file_size(path), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

std::vector<std::string> topicNames()
{
    return std::vector<std::string>(topicNameTable, topicNameTable + VTL_TOPIC_COUNT);
}

// The C++ sources of a folder's src/ and include/.
std::vector<roadmap::SourceFile> sourcesOf(const std::string &folder)
{
    std::vector<roadmap::SourceFile> files;
    for (const char *part : {"src", "include"}) {
        const fs::path root = kSource / folder / part;
        if (!fs::is_directory(root)) {
            continue;
        }
        for (const auto &entry : fs::recursive_directory_iterator(root)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".hpp")) {
                files.push_back({fs::relative(entry.path(), kSource).string(), readFile(entry.path())});
            }
        }
    }
    std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
    return files;
}

// The programs of the board's table ("path": "/customapps/bin/<folder>"),
// each with the plug-ins it loads by file name ("lib<folder>.so").
std::vector<roadmap::Unit> programs()
{
    const std::string table = readFile(kSource / "sim" / "panel_table.json");
    std::vector<roadmap::Unit> units;
    const std::string marker = "\"/customapps/bin/";
    for (size_t at = table.find(marker); at != std::string::npos; at = table.find(marker, at + 1)) {
        const size_t start = at + marker.size();
        const std::string folder = table.substr(start, table.find('"', start) - start);
        units.push_back({folder, sourcesOf(folder)});
    }
    for (roadmap::Unit &unit : units) {
        std::string all;
        for (const auto &file : unit.files) {
            all += file.text;
        }
        for (const auto &entry : fs::directory_iterator(kSource)) {
            const std::string folder = entry.path().filename().string();
            if (entry.is_directory() && folder.rfind("lib", 0) == 0 &&
                all.find("\"" + folder + ".so\"") != std::string::npos) {
                const auto more = sourcesOf(folder);
                unit.files.insert(unit.files.end(), more.begin(), more.end());
            }
        }
    }
    return units;
}

std::vector<roadmap::Unit> libraries()
{
    std::vector<roadmap::Unit> units;
    for (const char *folder : kLibraries) {
        units.push_back({folder, sourcesOf(folder)});
    }
    return units;
}

std::string describe(const std::string &from, const std::string &to, unsigned topic)
{
    return from + " -> " + to + " on \"" + topicNameTable[topic] + "\" (" + std::to_string(topic) + ")";
}

TEST(MapOfTheRoads, EveryRoadOfTheCodeIsInTheMapAndEveryArrowIsARoad)
{
    const std::vector<std::string> names = topicNames();
    const roadmap::Topics topics = roadmap::readTopicIds(readFile(kSource / "include" / "common_vtl.h"), names);
    ASSERT_EQ(topics.byEnum.size(), static_cast<size_t>(VTL_TOPIC_COUNT)) << "every topic id of common_vtl.h";

    const std::vector<roadmap::Unit> programUnits = programs();
    ASSERT_EQ(programUnits.size(), 12u) << "the board's table names the twelve programs";
    for (const auto &unit : programUnits) {
        ASSERT_FALSE(unit.files.empty()) << unit.name << " has no sources";
    }
    const auto uses = roadmap::readUses(topics, programUnits, libraries());
    const std::set<roadmap::Road> roads = roadmap::roadsOf(uses);
    // The road of one alarm is found: the reading sees the code at all.
    ASSERT_EQ(roads.count({"periphd", "security", TOPIC_SECURITY_MANAGER}), 1u);
    ASSERT_EQ(roads.count({"periphd", "messenger", TOPIC_MSME}), 1u);

    const roadmap::MapText map = roadmap::readMap(readFile(kSource / "docs" / "map.md"), names);
    for (const std::string &problem : map.problems) {
        ADD_FAILURE() << "docs/map.md " << problem;
    }
    auto isProgram = [&uses](const std::string &node) { return uses.count(node) != 0; };
    auto why = [&uses](const std::string &from, const std::string &to, unsigned topic) {
        return std::string(" (") + from +
               (uses.at(from).publishes.count(topic) != 0 ? " publishes it, " : " does not publish it, ") + to +
               (uses.at(to).subscribes.count(topic) != 0 ? " subscribes to it)" : " does not subscribe to it)");
    };

    // The diagram: each broker arrow is a road (or, to or from the board
    // maker's processes, a topic the program publishes or subscribes to).
    std::set<unsigned> replied;
    for (const roadmap::MapArrow &arrow : map.arrows) {
        for (const std::string &node : {arrow.from, arrow.to}) {
            // Programs are named by their folder; the board maker's processes in capitals.
            const bool capitals = std::none_of(node.begin(), node.end(), [](char c) { return std::islower(c); });
            EXPECT_TRUE(isProgram(node) || capitals)
                << "docs/map.md line " << arrow.line << ": \"" << node << "\" is no program";
        }
        for (unsigned topic : arrow.topics) {
            if (arrow.reply) {
                const std::string reason = roadmap::whyNoReply(uses, arrow.from, arrow.to, topic);
                EXPECT_EQ(reason, "") << "docs/map.md line " << arrow.line << " draws a reply "
                                      << describe(arrow.from, arrow.to, topic) << ", which the code does not have";
                replied.insert(topic);
            } else if (isProgram(arrow.from) && isProgram(arrow.to)) {
                EXPECT_EQ(roads.count({arrow.from, arrow.to, topic}), 1u)
                    << "docs/map.md line " << arrow.line << " draws " << describe(arrow.from, arrow.to, topic)
                    << ", which the code does not have" << why(arrow.from, arrow.to, topic);
            } else if (isProgram(arrow.from)) {
                EXPECT_EQ(uses.at(arrow.from).publishes.count(topic), 1u)
                    << "docs/map.md line " << arrow.line << ": " << arrow.from << " does not publish \""
                    << topicNameTable[topic] << "\"";
            } else if (isProgram(arrow.to)) {
                EXPECT_EQ(uses.at(arrow.to).subscribes.count(topic), 1u)
                    << "docs/map.md line " << arrow.line << ": " << arrow.to << " does not subscribe to \""
                    << topicNameTable[topic] << "\"";
            }
        }
    }
    for (const auto &program : uses) {
        for (const roadmap::ReplyTopic &reply : program.second.replyTopics) {
            EXPECT_EQ(replied.count(reply.topic), 1u)
                << "docs/map.md draws no reply on \"" << topicNameTable[reply.topic] << "\" (" << reply.topic
                << "), which " << reply.where << " names as a request's reply topic";
        }
    }

    // The table: exactly the roads of the code, each row a topic's
    // publishers and subscribers (a program's records to itself aside).
    std::set<roadmap::Road> listed;
    for (const auto &row : map.byTopic) {
        const unsigned topic = row.first;
        for (const std::string &from : row.second.first) {
            for (const std::string &to : row.second.second) {
                EXPECT_TRUE(isProgram(from) && isProgram(to))
                    << "docs/map.md, Every road: \"" << from << "\" or \"" << to << "\" is no program";
                if (from == to || !isProgram(from) || !isProgram(to)) {
                    continue;
                }
                listed.emplace(from, to, topic);
                EXPECT_EQ(roads.count({from, to, topic}), 1u)
                    << "docs/map.md, Every road, lists " << describe(from, to, topic)
                    << ", which the code does not have" << why(from, to, topic);
            }
        }
    }
    for (const roadmap::Road &road : roads) {
        const auto &[from, to, topic] = road;
        EXPECT_EQ(listed.count(road), 1u)
            << "docs/map.md, Every road, lacks " << describe(from, to, topic) << "\n  published in "
            << uses.at(from).publishes.at(topic) << "\n  subscribed in " << uses.at(to).subscribes.at(topic);
    }
}

// The queues: every queue between two programs (one opens it to write, the
// other to read) is a dotted arrow of the diagram, and every dotted arrow is
// such a queue; an arrow from or to one of the board maker's processes is a
// queue the program opens to read (or write) that the panel does not keep to
// one process (made with mode 0).
TEST(MapOfTheRoads, EveryQueueBetweenTwoProgramsIsDrawnAndEveryQueueArrowIsOne)
{
    // The shared headers are the top folder's include/.
    const roadmap::Queues queues = roadmap::readQueues(programs(), libraries(), sourcesOf("."));
    for (const std::string &problem : queues.problems) {
        ADD_FAILURE() << problem;
    }
    ASSERT_EQ(queues.byProgram.size(), 12u);
    const std::set<roadmap::QueueRoad> roads = roadmap::queueRoadsOf(queues);
    // The road of one alarm is found: the reading sees the code at all.
    ASSERT_EQ(roads.count({"radiod", "periphd", "/DevMqttQ"}), 1u);
    ASSERT_EQ(roads.count({"periphd", "radiod", "/RfMqttQ"}), 1u);

    auto isProgram = [&queues](const std::string &node) { return queues.byProgram.count(node) != 0; };
    auto opening = [&queues](const std::string &program, const std::string &queue) -> const roadmap::QueueOpen * {
        const auto &opened = queues.byProgram.at(program);
        const auto it = opened.find(queue);
        return it == opened.end() ? nullptr : &it->second;
    };
    auto how = [&opening](const std::string &program, const std::string &queue) {
        const roadmap::QueueOpen *open = opening(program, queue);
        if (open == nullptr) {
            return program + " does not open it";
        }
        return program + " opens it to " +
               (open->reads && open->writes ? "read and write"
                : open->reads               ? "read"
                                            : "write") +
               (open->ownOnly ? ", with mode 0" : "") + " (" + open->where + ")";
    };
    // The program that makes queue with mode 0, which no other process opens.
    auto keptBy = [&queues](const std::string &queue) {
        for (const auto &program : queues.byProgram) {
            const auto it = program.second.find(queue);
            if (it != program.second.end() && it->second.ownOnly) {
                return program.first;
            }
        }
        return std::string();
    };

    const roadmap::MapText map = roadmap::readMap(readFile(kSource / "docs" / "map.md"), topicNames());
    std::set<roadmap::QueueRoad> drawn;
    for (const roadmap::MapQueueArrow &arrow : map.queueArrows) {
        const std::string at = "docs/map.md line " + std::to_string(arrow.line);
        for (const std::string &node : {arrow.from, arrow.to}) {
            const bool capitals = std::none_of(node.begin(), node.end(), [](char c) { return std::islower(c); });
            EXPECT_TRUE(isProgram(node) || capitals) << at << ": \"" << node << "\" is no program";
        }
        for (const std::string &queue : arrow.queues) {
            const std::string draws = at + " draws " + arrow.from + " -> " + arrow.to + " on \"" + queue + "\"";
            if (isProgram(arrow.from) && isProgram(arrow.to)) {
                drawn.emplace(arrow.from, arrow.to, queue);
                EXPECT_EQ(roads.count({arrow.from, arrow.to, queue}), 1u)
                    << draws << ", which the code does not have (" << how(arrow.from, queue) << "; "
                    << how(arrow.to, queue) << ")";
                continue;
            }
            const std::string program = isProgram(arrow.to) ? arrow.to : arrow.from;
            const roadmap::QueueOpen *open = isProgram(program) ? opening(program, queue) : nullptr;
            const bool reads = program == arrow.to;
            EXPECT_TRUE(open != nullptr && (reads ? open->reads : open->writes))
                << draws << ", but " << how(program, queue);
            const std::string kept = keptBy(queue);
            EXPECT_EQ(kept, "") << draws << ", but " << kept << " makes it with mode 0: no other process opens it ("
                                << how(kept, queue) << ")";
        }
    }
    for (const roadmap::QueueRoad &road : roads) {
        const auto &[writer, reader, queue] = road;
        EXPECT_EQ(drawn.count(road), 1u) << "docs/map.md draws no queue arrow " << writer << " -> " << reader
                                         << " on \"" << queue << "\" (" << how(writer, queue) << "; "
                                         << how(reader, queue) << ")";
    }
}

// ---- The reading itself, on small sources -----------------------------------------------------------

std::set<unsigned> keys(const std::map<unsigned, std::string> &found)
{
    std::set<unsigned> ids;
    for (const auto &entry : found) {
        ids.insert(entry.first);
    }
    return ids;
}

roadmap::Topics smallTopics()
{
    return roadmap::readTopicIds("enum { TOPIC_ALL = 0, TOPIC_MDL = 1, TOPIC_MSME = 3, TOPIC_RF_MANAGER = 10 };",
                                 topicNames());
}

TEST(RoadReading, PublishesSubscriptionsAndLibraryCallsAreFound)
{
    const roadmap::Unit library{"lib", {{"lib.cpp", R"(
namespace kit {
void sendEvent(const void *r)
{
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_MSME), 1, "x", 0, TOPIC_MSME, r);
}
} // namespace kit
int start(int argc)
{
    return vtlmqttc_topicSubscribe(vtl_getTopicName(TOPIC_ALL));
}
void MESSENGER_SendABCEvent(int x)
{
    kit::sendEvent(&x);
}
)"}}};
    const std::vector<roadmap::Unit> programs = {
        {"alpha", {{"a.cpp", R"(
// vtlmqttc_messagePublish("Process/MDL", 0, "A", 0, TOPIC_MDL, nullptr); in a comment: nothing
int main()
{
    startUp.topics = {TOPIC_RF_MANAGER};
    MESSENGER_SendABCEvent(3);
    helper.MESSENGER_SendABCEvent(3);
    return start(0);
}
)"}}},
        {"beta", {{"b.cpp", R"(
int run()
{
    FilestoredRequest request{};
    request.replyTopic = TOPIC_MDL;
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_RF_MANAGER), 1, "B", 0, TOPIC_RF_MANAGER, &request);
    for (uint32_t topic : {TOPIC_MSME}) {
        vtlmqttc_topicSubscribe(vtl_getTopicName(topic));
    }
    const char *answer = vtl_getTopicName(TOPIC_MDL);
    vtlmqttc_topicSubscribe(answer);
    vtlmqttc_topicUnSubscribe(vtl_getTopicName(TOPIC_ALL));
    vtlmqttc_messagePublish("Process/RF_MANAGER", 0, "B", 0, 10, nullptr);
    return 0;
}
)"}}},
    };
    const auto uses = roadmap::readUses(smallTopics(), programs, {library});
    // alpha: MSME through the library's event builder, ALL through its start;
    // RF_MANAGER from its start-up list.
    EXPECT_EQ(keys(uses.at("alpha").publishes), (std::set<unsigned>{3}));
    EXPECT_EQ(keys(uses.at("alpha").subscribes), (std::set<unsigned>{0, 10}));
    // beta: a range-for's list and a name given a topic; an unsubscription is none.
    EXPECT_EQ(keys(uses.at("beta").publishes), (std::set<unsigned>{10}));
    EXPECT_EQ(keys(uses.at("beta").subscribes), (std::set<unsigned>{1, 3}));
    EXPECT_EQ(roadmap::roadsOf(uses), (std::set<roadmap::Road>{{"alpha", "beta", 3}, {"beta", "alpha", 10}}));
    // beta's request on RF_MANAGER names MDL for its reply: alpha, which takes
    // RF_MANAGER, may reply to beta, which subscribes to MDL; not the other way.
    ASSERT_EQ(uses.at("beta").replyTopics.size(), 1u);
    EXPECT_EQ(uses.at("beta").replyTopics[0].topic, 1u);
    EXPECT_EQ(uses.at("beta").replyTopics[0].requestTopics, (std::set<unsigned>{10}));
    EXPECT_EQ(roadmap::whyNoReply(uses, "alpha", "beta", 1), "");
    EXPECT_EQ(roadmap::whyNoReply(uses, "beta", "alpha", 1), "alpha does not subscribe to it");
    EXPECT_EQ(roadmap::whyNoReply(uses, "alpha", "beta", 3), "no program names it as a reply topic");
}

TEST(RoadReading, QueueOpeningsAreFoundDirectlyThroughHelpersAndNames)
{
    const std::vector<roadmap::SourceFile> shared = {{"include/q.h", "#define TO_BETA_QUEUE \"/ToBeta\"\n"}};
    const std::vector<roadmap::Unit> programs = {
        {"alpha",
         {{"alpha/src/a.h", "#define ALPHA_ONE \"/AlphaOne\"\n#define ALPHA_TWO \"/AlphaTwo\"\n"},
          {"alpha/src/a.cpp", R"(
#include "a.h"
constexpr const char kOwn[] = "/AlphaOwn";
// boardenv::openQueue("/InAComment", O_RDONLY, 1, 1); nothing
bool openMine(mqd_t &queue, const char *name)
{
    queue = boardenv::recreateQueue(name, 4, 8, 0);
    return queue != -1;
}
void start(int which)
{
    mqd_t q;
    openMine(q, kOwn);
    const char *mailbox = which == 0 ? ALPHA_ONE : ALPHA_TWO;
    boardenv::recreateQueue(mailbox, 4, 8, 0600);
    boardenv::openQueue(TO_BETA_QUEUE, O_WRONLY, 4, 8);
    boardenv::openQueue("/FromBeta", O_RDONLY, 4, 8);
}
)"}}},
        {"beta", {{"beta/src/b.cpp", R"(
int openFor(const char *name) { return boardenv::openQueue(name, O_RDWR, 4, 8); }
void run(const char *unknown)
{
    openFor(TO_BETA_QUEUE);
    boardenv::openQueue("/FromBeta", O_WRONLY, 4, 8);
    boardenv::openQueue(somewhere, O_RDONLY, 4, 8);
    boardenv::openQueue("/Flags", flags, 4, 8);
    mq_open("/Raw", O_RDONLY);
}
)"}}},
    };
    const roadmap::Unit library{"lib",
                                {{"lib/src/l.cpp", "void f() { boardenv::openQueue(\"/Lib\", O_RDONLY, 1, 1); }"}}};
    const roadmap::Queues queues = roadmap::readQueues(programs, {library}, shared);

    // alpha: its own queue through its helper (mode 0), a name given either
    // of two macros of its header, a macro of the shared headers, a text.
    const auto &alpha = queues.byProgram.at("alpha");
    ASSERT_EQ(alpha.size(), 5u);
    EXPECT_TRUE(alpha.at("/AlphaOwn").reads && alpha.at("/AlphaOwn").writes && alpha.at("/AlphaOwn").ownOnly);
    EXPECT_FALSE(alpha.at("/AlphaOne").ownOnly);
    EXPECT_EQ(alpha.count("/AlphaTwo"), 1u);
    EXPECT_TRUE(alpha.at("/ToBeta").writes && !alpha.at("/ToBeta").reads);
    EXPECT_EQ(alpha.at("/ToBeta").where, "alpha/src/a.cpp (start)");
    EXPECT_TRUE(alpha.at("/FromBeta").reads && !alpha.at("/FromBeta").writes);
    // beta: the shared macro through a helper that opens to read and write.
    const auto &beta = queues.byProgram.at("beta");
    EXPECT_TRUE(beta.at("/ToBeta").reads && beta.at("/ToBeta").writes);
    EXPECT_EQ(roadmap::queueRoadsOf(queues),
              (std::set<roadmap::QueueRoad>{{"alpha", "beta", "/ToBeta"}, {"beta", "alpha", "/FromBeta"}}));

    // What cannot be followed is said: a name, an access, mq_open itself, a library's queue.
    const std::vector<std::string> expected = {"cannot tell which queue boardenv::openQueue opens",
                                               "cannot tell whether boardenv::openQueue opens its queue to read or",
                                               "beta/src/b.cpp: opens a queue with mq_open itself",
                                               "lib/src/l.cpp (f): a library opens \"/Lib\""};
    ASSERT_EQ(queues.problems.size(), expected.size()) << ::testing::PrintToString(queues.problems);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NE(queues.problems[i].find(expected[i]), std::string::npos) << queues.problems[i];
    }
}

TEST(RoadReading, TheMapsArrowsAndTableRowsAreRead)
{
    const std::string map = R"MAP(
## Roads between the programs

```mermaid
flowchart TB
    periphd -- "Process/MSME (3)<br/>events (sender messeng)" --> messenger
    radiod -. "/DevMqttQ<br/>radio messages" .-> periphd
    PLUG -. "/filexferd, /filexferd_post_op, files" .-> filexferd
    MDL -- "Process/POWER_MANAGER (21), BATT_MANAGER (22)" --> supplyd
    upkeepd -- "Process/MSME (4)" --> messenger
    upkeepd -- "no id" --> messenger
    filestored == "Process/UPKEEPD (13)<br/>transfer replies" ==> upkeepd
```

## Every road, by topic

| topic | published by | subscribed to by |
|---|---|---|
| "Process/ALL" (0) | upkeepd, cellnetd | radiod, periphd |
)MAP";
    const roadmap::MapText read = roadmap::readMap(map, topicNames());
    ASSERT_EQ(read.arrows.size(), 5u) << "the queue's dotted arrow is not a broker road";
    ASSERT_EQ(read.queueArrows.size(), 2u);
    EXPECT_EQ(read.queueArrows[0].from, "radiod");
    EXPECT_EQ(read.queueArrows[0].to, "periphd");
    EXPECT_EQ(read.queueArrows[0].queues, (std::vector<std::string>{"/DevMqttQ"}));
    EXPECT_EQ(read.queueArrows[1].queues, (std::vector<std::string>{"/filexferd", "/filexferd_post_op"}));
    EXPECT_FALSE(read.arrows[0].reply);
    EXPECT_TRUE(read.arrows[4].reply);
    EXPECT_EQ(read.arrows[4].topics, (std::vector<unsigned>{13}));
    EXPECT_EQ(read.arrows[0].from, "periphd");
    EXPECT_EQ(read.arrows[0].to, "messenger");
    EXPECT_EQ(read.arrows[0].topics, (std::vector<unsigned>{3}));
    EXPECT_EQ(read.arrows[1].topics, (std::vector<unsigned>{21, 22}));
    ASSERT_EQ(read.problems.size(), 3u);
    EXPECT_NE(read.problems[0].find("\"files\" is no queue's name"), std::string::npos) << read.problems[0];
    EXPECT_NE(read.problems[1].find("topic id 4 is \"Process/FRONTD_TOPIC\""), std::string::npos) << read.problems[1];
    EXPECT_NE(read.problems[2].find("names no topic id"), std::string::npos) << read.problems[2];
    ASSERT_EQ(read.byTopic.count(0), 1u);
    EXPECT_EQ(read.byTopic.at(0).first, (std::set<std::string>{"upkeepd", "cellnetd"}));
    EXPECT_EQ(read.byTopic.at(0).second, (std::set<std::string>{"radiod", "periphd"}));
}

} // namespace
