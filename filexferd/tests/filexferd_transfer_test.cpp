// Writes and reads: requests, segments, records and the missing-records
// answers, the all-devices status file, cancel.
#include "OtherUser.h"
#include "filexferd_fixture.h"
#include "vtllog_capture.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace filexferdtest {
namespace {

using FilexferdWrite = FilexferdTest;
using FilexferdRead = FilexferdTest;

Bytes record(uint16_t number, const std::string &bytes, uint8_t segment = 1)
{
    Bytes data{segment, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
    data.insert(data.end(), bytes.begin(), bytes.end());
    return data;
}

TEST_F(FilexferdWrite, SegmentsAreWrittenWholeAndMissingRecordsAreAskedFor)
{
    // Type 1, encrypted, record size 512, three retries, target 0.
    tool(FT_WRITE, {1, 1, 0x00, 0x02, 3, 0});
    EXPECT_EQ(response(), (Bytes{1, 0}));
    EXPECT_EQ(protocol().fileName, "/tmp/CONFIG.json");
    EXPECT_EQ(protocol().recordSize, 512);
    EXPECT_EQ(protocol().maxRetries, 3);
    EXPECT_EQ(protocol().encryption, 1);
    ASSERT_TRUE(exists("/tmp/CONFIG.json"));

    tool(FT_TRANSFER_SEGMENT, {6, 0});
    EXPECT_EQ(response(), (Bytes{1, 0}));
    for (uint16_t n : {0, 1, 2, 4}) {
        tool(FT_RECORD, record(n, "r" + std::to_string(n)));
    }
    EXPECT_TRUE(sent().empty()); // records are not answered
    tool(FT_GET_CRC_BITS, {});
    EXPECT_EQ(response(), (Bytes{1, 0, 2, 0, 3, 0, 5}));
    EXPECT_EQ(file("/tmp/CONFIG.json"), ""); // nothing before the segment is whole
    tool(FT_RECORD, record(5, "r5"));
    tool(FT_RECORD, record(3, "r3"));
    tool(FT_GET_CRC_BITS, {});
    EXPECT_EQ(response(), (Bytes{1, 0, 0}));
    EXPECT_EQ(file("/tmp/CONFIG.json"), "r0r1r2r3r4r5");

    // The next segment: the records of the one before never stand in for
    // its own (records 0 to 4 come, 5 is missing although the first
    // segment had one).
    tool(FT_TRANSFER_SEGMENT, {6, 0});
    EXPECT_EQ(response(), (Bytes{1, 0}));
    for (uint16_t n = 0; n < 5; ++n) {
        tool(FT_RECORD, record(n, "s", 2));
    }
    tool(FT_GET_CRC_BITS, {});
    EXPECT_EQ(response(), (Bytes{1, 0, 2, 0, 5}));

    // More than 32 missing: the whole segment again.
    tool(FT_TRANSFER_SEGMENT, {33, 0});
    EXPECT_EQ(response(), (Bytes{1, 0}));
    tool(FT_GET_CRC_BITS, {});
    EXPECT_EQ(response(), (Bytes{1, 0, 1}));
    // Numbers past 255 go high byte first; records outside the segment and
    // a command 6 that reaches the record command are dropped.
    tool(FT_TRANSFER_SEGMENT, {0x05, 0x01}); // 261 records
    EXPECT_EQ(response(), (Bytes{1, 0}));
    for (uint16_t n = 0; n < 261; ++n) {
        if (n != 3 && n != 260) {
            tool(FT_RECORD, record(n, "x", 4));
        }
    }
    tool(FT_RECORD, record(261, "outside", 4));
    tool(FT_SELECT, record(3, "not a record", 4));
    tool(FT_GET_CRC_BITS, {});
    EXPECT_EQ(response(), (Bytes{1, 0, 2, 0, 3, 1, 4}));
}

TEST_F(FilexferdWrite, RequestsThatAreRefusedOpenNothing)
{
    vtllog::Capture capture;
    board.writeFile("/tmp/CA_CERTIFICATE.bin", "old certificate");
    board.writeFile("/tmp/keep.txt", "the link's target");
    std::filesystem::create_symlink(board.path("/tmp/keep.txt"), board.path("/tmp/PRIVATE_KEY.bin"));
    struct Case {
        Bytes request;
        Bytes answer; // empty: none
        std::string note;
    };
    const Case cases[] = {
        {{10, 1, 0, 2, 3, 0}, {0, 2}, "a type without a file"},
        {{11, 1, 0, 2, 3, 0}, {0, 2}, "the status file is read only"},
        {{2, 0, 0, 2, 3, 30}, {0, 2}, "a target without a file"},
        {{2, 0, 0, 2, 3, 4}, {0, 2}, "Qmv: the update takes no image of it"},
        {{5, 0, 0, 2, 3}, {}, "five bytes"},
    };
    for (const Case &c : cases) {
        tool(FT_WRITE, c.request);
        const std::vector<Sent> s = sent();
        if (c.answer.empty()) {
            EXPECT_TRUE(s.empty()) << c.note;
        } else {
            ASSERT_EQ(s.size(), 1u) << c.note;
            EXPECT_EQ(s[0].response(), c.answer) << c.note;
        }
        EXPECT_EQ(protocol().GetCurrentCommand(), FT_WRITE) << c.note;
    }
    EXPECT_EQ(file("/tmp/CA_CERTIFICATE.bin"), "old certificate");
    EXPECT_TRUE(capture.contains("received bad WR command frame"));
    EXPECT_TRUE(capture.contains("The update takes no image of target 4"));

    // A write of type 5 removes the old file before the first segment.
    tool(FT_WRITE, {5, 0, 0, 2, 3, 0});
    EXPECT_EQ(response(), (Bytes{1, 0}));
    EXPECT_EQ(file("/tmp/CA_CERTIFICATE.bin"), "");
    // A private key: made anew for its owner only, not through the link.
    tool(FT_WRITE, {6, 0, 0, 2, 3, 0});
    EXPECT_EQ(response(), (Bytes{1, 0}));
    EXPECT_FALSE(std::filesystem::is_symlink(board.path("/tmp/PRIVATE_KEY.bin")));
    EXPECT_EQ(modeOf("/tmp/PRIVATE_KEY.bin"), 0600u);
    EXPECT_EQ(file("/tmp/keep.txt"), "the link's target");
}

// ---- Reads --------------------------------------------------------------------------

class FilexferdReads : public FilexferdTest {
  protected:
    static constexpr const char *kPackage = "/customapps/versions/cp_upgrade/boot_package.tgz";

    std::string content(size_t size)
    {
        std::string c(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            c[i] = static_cast<char>('a' + i % 23);
        }
        return c;
    }
    // The records of the segment the panel sent, by number, and what came after.
    struct Segment {
        uint16_t count = 0;
        std::vector<Bytes> records; // their data after the 3-byte header
        std::vector<Sent> rest;
    };
    Segment segmentOf(const std::vector<Sent> &s)
    {
        Segment out;
        for (const Sent &x : s) {
            if (x.command == FT_TRANSFER_SEGMENT && x.data.size() == 2) {
                out.count = static_cast<uint16_t>(x.data[0] | x.data[1] << 8);
            } else if (x.command == FT_RECORD && x.data.size() >= 3) {
                out.records.emplace_back(x.data.begin() + 3, x.data.end());
            } else {
                out.rest.push_back(x);
            }
        }
        return out;
    }
};

TEST_F(FilexferdReads, RecordSizesSplitTheFileIntoSegments)
{
    struct Case {
        size_t size;
        uint16_t recordSize;
        std::vector<std::vector<size_t>> segments; // record lengths per segment
    };
    const Case cases[] = {
        {1000, 512, {{512, 488}}},
        {1024, 512, {{512, 512, 0}}},
        {5130, 10, {std::vector<size_t>(512, 10), {10, 0}}},
    };
    for (const Case &c : cases) {
        const std::string data = content(c.size);
        board.writeFile(kPackage, data);
        tool(FT_READ, {2, 0, static_cast<uint8_t>(c.recordSize), static_cast<uint8_t>(c.recordSize >> 8), 2});
        std::string got;
        for (size_t seg = 0; seg < c.segments.size(); ++seg) {
            std::vector<Sent> s = sent();
            if (seg == 0) {
                ASSERT_FALSE(s.empty());
                EXPECT_EQ(s[0].response(), (Bytes{1, 0})) << c.size;
                s.erase(s.begin());
            }
            ASSERT_EQ(s.size(), 1u) << c.size; // the segment header waits for its CACK
            EXPECT_EQ(segmentOf(s).count, c.segments[seg].size()) << c.size;
            cack(FT_TRANSFER_SEGMENT, {1, 0, 0, 0, 0});
            const Segment records = segmentOf(sent());
            ASSERT_EQ(records.records.size(), c.segments[seg].size()) << c.size;
            for (size_t i = 0; i < records.records.size(); ++i) {
                EXPECT_EQ(records.records[i].size(), c.segments[seg][i]) << c.size << " record " << i;
                got += text(records.records[i]);
            }
            ASSERT_EQ(records.rest.size(), 1u);
            EXPECT_EQ(records.rest[0].command, unsigned(FT_GET_CRC_BITS));
            cack(FT_GET_CRC_BITS, {1, 0, 0, 0, 0});
        }
        const std::vector<Sent> end = sent();
        ASSERT_EQ(end.size(), 1u) << c.size;
        EXPECT_EQ(end[0].command, unsigned(FT_POST_OPERATION));
        EXPECT_EQ(end[0].data, (Bytes{0, 0}));
        EXPECT_EQ(got, data) << c.size;
        cack(FT_POST_OPERATION, {1, 0, 0, 0, 0});
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(FilexferdReads, MissingRecordsAreSentAgainUntilTheRetriesRunOut)
{
    const std::string data = content(60); // six records of 10, then an empty one
    board.writeFile(kPackage, data);
    tool(FT_READ, {2, 0, 10, 0, 2});
    (void)sent();
    cack(FT_TRANSFER_SEGMENT, {1, 0, 0, 0, 0});
    ASSERT_EQ(segmentOf(sent()).records.size(), 7u);
    // Records 3 and 5 again (low byte first, up to the three bytes that end
    // the acknowledgement; the frame length is 9).
    cack(FT_GET_CRC_BITS, {1, 2, 3, 0, 5, 0, 0, 0});
    std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 3u);
    Bytes third{1, 3, 0};
    for (char c : data.substr(30, 10)) {
        third.push_back(static_cast<uint8_t>(c));
    }
    EXPECT_EQ(s[0].data, third);
    EXPECT_EQ(s[1].data[1], 5);
    EXPECT_EQ(s[2].command, unsigned(FT_GET_CRC_BITS));
    // The whole segment again, then the retries (2) have run out.
    cack(FT_GET_CRC_BITS, {1, 1, 0, 0, 0});
    EXPECT_EQ(segmentOf(sent()).records.size(), 7u);
    cack(FT_GET_CRC_BITS, {1, 1, 0, 0, 0});
    const std::vector<Sent> end = sent();
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].command, unsigned(FT_POST_OPERATION));
    EXPECT_EQ(end[0].data, (Bytes{0, 1}));
}

TEST_F(FilexferdReads, RequestsThatCannotBeServedAreRefused)
{
    board.writeFile(kPackage, content(20));
    struct Case {
        Bytes request;
        Bytes answer;
        std::string note;
    };
    const Case cases[] = {
        {{2, 0, 10, 0}, {0, 2}, "four bytes"},
        {{2, 0, 0, 0, 2}, {0, 2}, "record size 0"},
        {{2, 0, 0xBA, 0x02, 2}, {0, 2}, "a record larger than its message"},
        {{12, 0, 10, 0, 2}, {0, 25}, "a type without a file"},
        {{4, 0, 10, 0, 2}, {0, 25}, "a file that is not there"},
    };
    for (const Case &c : cases) {
        tool(FT_READ, c.request);
        EXPECT_EQ(response(), c.answer) << c.note;
        EXPECT_EQ(protocol().GetCurrentCommand(), FT_READ) << c.note;
    }
}

TEST_F(FilexferdReads, AFixedNameIsSentOnlyAsThePanelsOwnFile)
{
    // The board's "/tmp" as the board has it: anyone may make a name there.
    ASSERT_EQ(chmod(board.path("/tmp").c_str(), 01777), 0);
    const std::string secret = board.writeFile("/data/vtl/etc/canary.conf", "canary of the panel");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const struct {
        const char *name;
        std::function<bool(const std::string &)> plant; // at the board path
    } plants[] = {
        {"a link to a file of the panel",
         [&](const std::string &at) { return symlink(secret.c_str(), at.c_str()) == 0; }},
        {"a second name of a file of the panel",
         [&](const std::string &at) { return link(secret.c_str(), at.c_str()) == 0; }},
        {"another user's file", [](const std::string &at) { return paneltest::makeAsOtherUser(at, "planted"); }},
    };
    for (const uint8_t type : {4, 5, 6, 8, 9}) {
        const std::string name = readFileOf(type);
        for (const auto &p : plants) {
            SCOPED_TRACE(name + ": " + p.name);
            std::filesystem::remove(board.path(name));
            ASSERT_TRUE(p.plant(board.path(name)));
            tool(FT_READ, {type, 0, 100, 0, 2});
            // The answer for a file that cannot be read; nothing follows it.
            EXPECT_EQ(response(), (Bytes{0, 25}));
            EXPECT_EQ(protocol().GetCurrentCommand(), FT_READ);
            EXPECT_FALSE(protocol().input.is_open());
        }
    }
    // The panel's own file at the name is sent.
    std::filesystem::remove(board.path("/tmp/PRIVATE_KEY.bin"));
    board.writeFile("/tmp/PRIVATE_KEY.bin", "the panel's key");
    tool(FT_READ, {6, 0, 100, 0, 2});
    EXPECT_EQ(sent().at(0).response(), (Bytes{1, 0}));
    cack(FT_TRANSFER_SEGMENT, {1, 0, 0, 0, 0});
    const Segment s = segmentOf(sent());
    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(text(s.records[0]), "the panel's key");
}

TEST_F(FilexferdReads, ACancelLeavesTheInputOpenAndTheNextReadTakesItsOwn)
{
    board.writeFile(kPackage, content(30));
    board.writeFile("/tmp/PUBLIC_KEY.bin", "public key");
    tool(FT_READ, {2, 0, 10, 0, 2});
    (void)sent();
    tool(FT_CANCEL, {});
    EXPECT_EQ(response(), (Bytes{1, 0}));
    EXPECT_EQ(protocol().GetCurrentCommand(), FT_READ);
    EXPECT_TRUE(protocol().input.is_open());
    EXPECT_EQ(protocol().fileName, "BOOT.bin");
    tool(FT_READ, {4, 0, 100, 0, 2});
    (void)sent();
    cack(FT_TRANSFER_SEGMENT, {1, 0, 0, 0, 0});
    const Segment s = segmentOf(sent());
    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(text(s.records[0]), "public key");
}

TEST_F(FilexferdReads, TheSystemLogIsSentAsItsArchive)
{
    board.writeFile("/customapps/logs/log4cplus_system.log", "system log lines\n");
    // Another user's link at the archive's name: the canary stays.
    board.writeFile("/data/vtl/etc/canary.txt", "canary");
    std::filesystem::create_symlink(board.path("/data/vtl/etc/canary.txt"), board.path("/tmp/log4cplus.log.gz"));
    tool(FT_READ, {3, 0, 200, 0, 2});
    std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].response(), (Bytes{1, 0}));
    EXPECT_EQ(protocol().fileName, "/tmp/log4cplus.log.gz");
    cack(FT_TRANSFER_SEGMENT, {1, 0, 0, 0, 0});
    const Segment records = segmentOf(sent());
    ASSERT_EQ(records.records.size(), 1u);
    board.writeFile("/tmp/got.gz", text(records.records[0]));
    EXPECT_EQ(gunzip_archive_file("/tmp/got.gz", "/tmp/got.log"), 0);
    EXPECT_EQ(file("/tmp/got.log"), "system log lines\n");
    cack(FT_GET_CRC_BITS, {1, 0, 0, 0, 0});
    (void)sent();
    cack(FT_POST_OPERATION, {1, 0, 0, 0, 0});
    EXPECT_FALSE(exists("/tmp/log4cplus.log.gz"));
    EXPECT_EQ(file("/data/vtl/etc/canary.txt"), "canary");
}

TEST_F(FilexferdReads, TheDevelopmentLogLeavesEncryptedOrNotAtAll)
{
    // The aggregation script writes the archive it is given.
    board.writeFile("/data/vtl/scripts/aggregate-logs", "#!/bin/sh\necho 'developer log lines' > \"$1\"\n");
    ASSERT_EQ(chmod(board.path("/data/vtl/scripts/aggregate-logs").c_str(), 0755), 0);
    // Another user's links at the archive's names: the canaries stay.
    for (const char *name : {"/tmp/log4cplus.log", "/tmp/log4cplus.log.enc"}) {
        const std::string canary = std::string("/data/vtl/etc/canary") + (name + 5);
        board.writeFile(canary, "canary");
        std::filesystem::create_symlink(board.path(canary), board.path(name));
    }
    tool(FT_READ, {7, 0, 200, 0, 2});
    std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].response(), (Bytes{1, 0}));
    EXPECT_EQ(protocol().fileName, "/tmp/log4cplus.log.enc");
    EXPECT_FALSE(exists("/tmp/log4cplus.log"));
    cack(FT_TRANSFER_SEGMENT, {1, 0, 0, 0, 0});
    const Segment records = segmentOf(sent());
    ASSERT_EQ(records.records.size(), 1u);
    EXPECT_EQ(records.records[0].size(), 32u); // two cipher blocks
    EXPECT_EQ(text(records.records[0]).find("developer"), std::string::npos);
    cack(FT_GET_CRC_BITS, {1, 0, 0, 0, 0});
    (void)sent();
    cack(FT_POST_OPERATION, {1, 0, 0, 0, 0});
    EXPECT_FALSE(exists("/tmp/log4cplus.log.enc"));
    EXPECT_EQ(file("/data/vtl/etc/canarylog4cplus.log"), "canary");
    EXPECT_EQ(file("/data/vtl/etc/canarylog4cplus.log.enc"), "canary");

    // Without the key (an unusable setting) the plain log is not sent.
    board.writeFile("/data/vtl/etc/log_key_addend.conf", "log_key_addend=4\n");
    ASSERT_EQ(chmod(board.path("/data/vtl/etc/log_key_addend.conf").c_str(), 0600), 0);
    tool(FT_READ, {7, 0, 200, 0, 2});
    EXPECT_EQ(response(), (Bytes{0, 25}));
    EXPECT_FALSE(exists("/tmp/log4cplus.log"));
}

TEST_F(FilexferdReads, TheStatusFileIsAskedOfPeriphd)
{
    // periphd answers: the file, then its result 0 at byte 8.
    std::future<void> read = toolAsync(FT_READ, {11, 0, 100, 0, 2});
    ASSERT_TRUE(waitFor("Process/DEVICE_MANAGER", 72));
    const std::vector<paneltest::SpyRecord> requests = on("Process/DEVICE_MANAGER");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].data, (Bytes{34, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(requests[0].sender, "FILEXFE");
    board.writeFile("/tmp/Rf-All-Devices-Status.json", R"({"devices": []})");
    ASSERT_TRUE(spy.publishRecord("Process/FILEXFERD_TOPIC", "DEVMGR", 1, TOPIC_FILEXFERD_TOPIC,
                                  {34, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].response(), (Bytes{1, 0}));
    cack(FT_TRANSFER_SEGMENT, {1, 0, 0, 0, 0});
    const Segment records = segmentOf(sent());
    ASSERT_EQ(records.records.size(), 1u);
    EXPECT_EQ(text(records.records[0]), R"({"devices": []})");

    // Without an answer: error 25 once 3 s of board time have passed.
    tool(FT_CANCEL, {});
    (void)sent();
    read = toolAsync(FT_READ, {11, 0, 100, 0, 2});
    // (The spy is only looked at here while the read runs: a look with a
    // marker could pass over a request published beside it.)
    ASSERT_TRUE(waitFor("Process/DEVICE_MANAGER", 72));
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    ASSERT_EQ(board_timeAdvance(3000), 0);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(response(), (Bytes{0, 25}));
}

} // namespace
} // namespace filexferdtest
