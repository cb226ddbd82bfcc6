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
#include "seriald_vtl.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtlmqttc.h"
#include "vtlutils_crypto.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

namespace filexferdtest {

using Bytes = std::vector<uint8_t>;

/* One sICC_MSG record filexferd published on "Process/MDL". */
struct Sent {
    std::string sender;
    uint32_t protocol = 0;
    uint32_t command = 0;
    uint32_t length = 0;
    uint32_t error = 0;
    Bytes data; // the length word's data bytes (length - 1)
    Bytes raw;  // the whole 726 bytes
    bool isCack() const { return (command & 0x80) != 0; }
    /* A response's data without the three bytes that end it on the port. */
    Bytes response() const { return length >= 4 ? Bytes(data.begin(), data.end() - 3) : Bytes{}; }
};

inline uint32_t u32(const Bytes &b, size_t at)
{
    uint32_t v = 0;
    if (b.size() >= at + 4) {
        std::memcpy(&v, b.data() + at, 4);
    }
    return v;
}

inline Sent decode(const paneltest::SpyRecord &r)
{
    Sent s;
    s.sender = r.sender;
    s.raw = r.data;
    s.protocol = u32(r.data, SICC_MSG_PROTOCOL_AT);
    s.command = u32(r.data, SICC_MSG_COMMAND_AT);
    s.length = u32(r.data, SICC_MSG_LENGTH_AT);
    s.error = u32(r.data, SICC_MSG_RESULT_AT);
    const size_t n = s.length > 0 && s.length - 1 <= MAINT_PROTO_DATA_SIZE ? s.length - 1 : 0;
    if (r.data.size() == SICC_MSG_SIZE) {
        s.data.assign(r.data.begin() + SICC_MSG_DATA_AT, r.data.begin() + SICC_MSG_DATA_AT + n);
    }
    return s;
}

inline std::string text(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

inline Bytes bytesOf(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

inline void keyBytes(const std::string &hexKey, uint8_t (&key)[16])
{
    for (size_t i = 0; i < 16; ++i) {
        key[i] = static_cast<uint8_t>(std::stoul(hexKey.substr(2 * i, 2), nullptr, 16));
    }
}

/* The configuration file as the tool makes it: the document, gzip, then
 * AES-128-ECB under the key (32 hex digits), at a system path of the board. */
inline bool makeToolConfigFile(const paneltest::TempBoardRoot &board, const std::string &document,
                               const std::string &hexKey, const std::string &systemPath)
{
    const std::string packed = systemPath + ".tool.gz";
    gzFile gz = gzopen(board.path(packed).c_str(), "wb");
    if (gz == nullptr) {
        return false;
    }
    const bool written =
        gzwrite(gz, document.data(), static_cast<unsigned>(document.size())) == static_cast<int>(document.size());
    gzclose(gz);
    uint8_t key[16];
    keyBytes(hexKey, key);
    const int rc = vtlutils_crypt_aes128ecb(packed.c_str(), systemPath.c_str(), key, 1);
    std::filesystem::remove(board.path(packed));
    return written && rc == 0;
}

/* A configuration file deciphered and unpacked as the tool reads it. */
inline std::string readToolConfigFile(const paneltest::TempBoardRoot &board, const std::string &systemPath,
                                      const std::string &hexKey)
{
    uint8_t key[16];
    keyBytes(hexKey, key);
    const std::string packed = systemPath + ".tool.gz";
    if (vtlutils_crypt_aes128ecb(systemPath.c_str(), packed.c_str(), key, 0) != 0) {
        return "";
    }
    gzFile gz = gzopen(board.path(packed).c_str(), "rb");
    std::string out;
    char buffer[4096];
    int n = 0;
    while (gz != nullptr && (n = gzread(gz, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<size_t>(n));
    }
    if (gz != nullptr) {
        gzclose(gz);
    }
    std::filesystem::remove(board.path(packed));
    return out;
}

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
    static void cack(uint8_t acknowledged, const Bytes &data)
    {
        Bytes message{acknowledged};
        message.insert(message.end(), data.begin(), data.end());
        tool(0, message);
    }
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
