// filexferd's modules in the test process: a board with the fixture
// database and the shared record filled from it, filexferd's two queues, a
// real broker with filexferd's callback and a spy on what it publishes, a
// driven clock for its pauses and board time for its bounded waits. The
// tool's messages go through the queue's command table as the reader hands
// them over.
#ifndef FILEXFERD_TESTS_FILEXFERD_FIXTURE_H
#define FILEXFERD_TESTS_FILEXFERD_FIXTURE_H

#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_time.h"
#include "db.h"
#include "filexferd.h"
#include "filexferd_tool.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtlmqttc.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace filexferdtest {

class FilexferdTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        paneltest::makeFixtureDatabase(board);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        ASSERT_EQ(vtldb_reflectPanelDBTablesOnShmem(), 0u);
        std::filesystem::create_directories(board.path("/tmp"));
        ASSERT_EQ(board_timeStart(), 0);
        for (const char *topic : {"Process/MDL", "Process/UPKEEPD", "Process/CU_TOPIC", "Process/DEVICE_MANAGER"}) {
            spy.subscribe(topic);
        }
        ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "FILEXFE", filexferd::mqttMessageArrived), 0);
        ASSERT_EQ(vtlmqttc_topicSubscribe("Process/ALL"), 0);
        ASSERT_EQ(vtlmqttc_topicSubscribe("Process/FILEXFERD_TOPIC"), 0);
        commands = filexferd::openQueues();
        ASSERT_NE(commands, static_cast<mqd_t>(-1));
    }
    void TearDown() override
    {
        mqttc_disconnect();
        db_cleanup();
    }

    FileTransferProtocol &protocol() { return filexferd::protocol(); }

    /* One message of the tool, as the plug-in writes it into "/filexferd". */
    static void tool(uint16_t command, const Bytes &data)
    {
        uint8_t record[FILEXFERD_QUEUE_MESSAGE_SIZE];
        const size_t size = vtl_encodePayload(record, sizeof record, "SERIALD", command, 0, data.data(),
                                              static_cast<uint32_t>(data.size()));
        ASSERT_GT(size, 0u);
        filexferd::handleQueueMessage(record, size);
    }
    /* The tool's acknowledgement of the panel's command. */
    static void cack(uint8_t acknowledged, const Bytes &data) { tool(0, cackMessage(acknowledged, data)); }
    /* A message whose handling waits (a post operation): on a thread of its own. */
    static std::future<void> toolAsync(uint16_t command, const Bytes &data)
    {
        return std::async(std::launch::async, [command, data] { tool(command, data); });
    }

    /* What filexferd published on "Process/MDL" since the last look. */
    std::vector<Sent> sent()
    {
        EXPECT_EQ(vtlmqttc_messagePublish("Process/MDL", 0, "marker", 0, TOPIC_MDL, nullptr), 0);
        std::vector<paneltest::SpyRecord> before;
        EXPECT_TRUE(spy.takeUntilSender("marker", before));
        std::vector<Sent> out;
        for (const paneltest::SpyRecord &r : before) {
            if (r.topic == "Process/MDL") {
                out.push_back(decode(r));
            } else {
                others.push_back(r);
            }
        }
        return out;
    }
    /* The one response filexferd sent since the last look (its data). */
    Bytes response()
    {
        const std::vector<Sent> s = sent();
        EXPECT_EQ(s.size(), 1u);
        return s.size() == 1 && s[0].isCack() ? s[0].response() : Bytes{0xEE};
    }
    /* Records on a topic other than "Process/MDL" seen so far (after sent()). */
    std::vector<paneltest::SpyRecord> on(const std::string &topic)
    {
        (void)sent();
        std::vector<paneltest::SpyRecord> out;
        for (const paneltest::SpyRecord &r : others) {
            if (r.topic == topic) {
                out.push_back(r);
            }
        }
        return out;
    }
    /* Bounded wait for a record on a topic (for a step that runs on its own thread). */
    bool waitFor(const std::string &topic, uint16_t command)
    {
        return spy.waitFor([&](const std::vector<paneltest::SpyRecord> &rs) {
            for (const paneltest::SpyRecord &r : rs) {
                if (r.topic == topic && r.command == command) {
                    return true;
                }
            }
            return false;
        });
    }
    /* A broadcast on "Process/ALL", as upkeepd or periphd sends it. */
    bool broadcast(uint16_t command, const Bytes &data)
    {
        return spy.publishRecord("Process/ALL", "UPKEEPD", command, TOPIC_ALL, data);
    }

    std::string file(const std::string &systemPath) const { return paneltest::readFile(board.path(systemPath)); }
    bool exists(const std::string &systemPath) const { return std::filesystem::exists(board.path(systemPath)); }
    mode_t modeOf(const std::string &systemPath) const
    {
        struct stat st {};
        return lstat(board.path(systemPath).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    /* A whole write: request, segments of up to recordsPerSegment records,
     * all records sent, each segment answered complete. */
    void writeFile(const Bytes &request, const std::string &content, uint16_t recordSize, uint16_t recordsPerSegment)
    {
        tool(FT_WRITE, request);
        ASSERT_EQ(response(), (Bytes{1, 0}));
        size_t at = 0;
        while (at < content.size() || at == 0) {
            std::vector<std::string> records;
            while (records.size() < recordsPerSegment && (at < content.size() || (at == 0 && records.empty()))) {
                records.push_back(content.substr(at, recordSize));
                at += recordSize;
            }
            tool(FT_TRANSFER_SEGMENT,
                 {static_cast<uint8_t>(records.size()), static_cast<uint8_t>(records.size() >> 8)});
            ASSERT_EQ(response(), (Bytes{1, 0}));
            for (size_t i = 0; i < records.size(); ++i) {
                Bytes data{1, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
                data.insert(data.end(), records[i].begin(), records[i].end());
                tool(FT_RECORD, data);
            }
            tool(FT_GET_CRC_BITS, {});
            ASSERT_EQ(response(), (Bytes{1, 0, 0}));
            if (at >= content.size()) {
                break;
            }
        }
    }

    paneltest::TempBoardRoot board;
    paneltest::DrivenClock clock;
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    std::vector<paneltest::SpyRecord> others;
    mqd_t commands = static_cast<mqd_t>(-1);
};

} // namespace filexferdtest

#endif
