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

TEST(RoadReading, TheMapsArrowsAndTableRowsAreRead)
{
    const std::string map = R"MAP(
## Roads between the programs

```mermaid
flowchart TB
    periphd -- "Process/MSME (3)<br/>events (sender messeng)" --> messenger
    radiod -. "/DevMqttQ" .-> periphd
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
    EXPECT_FALSE(read.arrows[0].reply);
    EXPECT_TRUE(read.arrows[4].reply);
    EXPECT_EQ(read.arrows[4].topics, (std::vector<unsigned>{13}));
    EXPECT_EQ(read.arrows[0].from, "periphd");
    EXPECT_EQ(read.arrows[0].to, "messenger");
    EXPECT_EQ(read.arrows[0].topics, (std::vector<unsigned>{3}));
    EXPECT_EQ(read.arrows[1].topics, (std::vector<unsigned>{21, 22}));
    ASSERT_EQ(read.problems.size(), 2u);
    EXPECT_NE(read.problems[0].find("topic id 4 is \"Process/FRONTD_TOPIC\""), std::string::npos) << read.problems[0];
    EXPECT_NE(read.problems[1].find("names no topic id"), std::string::npos) << read.problems[1];
    ASSERT_EQ(read.byTopic.count(0), 1u);
    EXPECT_EQ(read.byTopic.at(0).first, (std::set<std::string>{"upkeepd", "cellnetd"}));
    EXPECT_EQ(read.byTopic.at(0).second, (std::set<std::string>{"radiod", "periphd"}));
}

} // namespace
