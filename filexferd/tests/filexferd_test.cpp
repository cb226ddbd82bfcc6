// The frame: queue messages to frames, the panel's frames and the records
// that carry them, the firmware targets, and the broker callback.
#include "filexferd_fixture.h"
#include "vtllog_capture.h"

#include <mqueue.h>

namespace filexferdtest {
namespace {

TEST(FilexferdFrame, QueueMessagesAreCommandsOrAcknowledgements)
{
    struct Case {
        uint16_t command;
        Bytes data;
        bool taken;
        uint8_t flags, frameCommand;
        uint16_t length;
        Bytes frameData;
    };
    const Case cases[] = {
        // A CACK of 9: the acknowledged command, then its data.
        {4, {9, 1, 0, 2, 0, 0}, true, 0x40, 9, 6, {1, 0, 2, 0, 0}},
        {0, {7}, true, 0x40, 7, 1, {}},
        // Command 6 and the other tool commands are commands, not CACKs.
        {6, {1, 2}, true, 0x28, 6, 3, {1, 2}},
        {2, {1, 0, 0, 2, 3}, true, 0x28, 2, 6, {1, 0, 0, 2, 3}},
        {10, {}, true, 0x28, 10, 1, {}},
        // A CACK without the acknowledged command.
        {11, {}, false, 0x40, 0, 0, {}},
    };
    for (const Case &c : cases) {
        Frame frame;
        EXPECT_EQ(frameFromQueueMessage(c.command, c.data.data(), static_cast<uint32_t>(c.data.size()), frame), c.taken)
            << c.command;
        if (!c.taken) {
            continue;
        }
        EXPECT_EQ(frame.flags.getFlagByte(), c.flags) << c.command;
        EXPECT_EQ(frame.command, c.frameCommand) << c.command;
        EXPECT_EQ(frame.length, c.length) << c.command;
        EXPECT_EQ(frame.data, c.frameData) << c.command;
        EXPECT_EQ(frame.sequence, 0);
    }
}

TEST(FilexferdFrame, ThePanelsFramesAndTheirMaintenanceFrame)
{
    const Parser parser;
    Frame request;
    request.command = FT_GET_CRC_BITS;
    request.sequence = 0x1234;
    const Frame error = parser.BuildResponse(request, FT_ERROR_FAILED);
    EXPECT_EQ(error.flags.getFlagByte(), 0x48);
    EXPECT_EQ(error.data, (Bytes{0, 25}));
    EXPECT_EQ(error.length, 3);
    EXPECT_EQ(error.sequence, 0x1234);
    const Frame listed = parser.BuildResponse(request, Bytes{2, 0, 3});
    EXPECT_EQ(listed.data, (Bytes{1, 0, 2, 0, 3}));
    EXPECT_EQ(listed.length, 6);

    // Record 258 of segment 1: number low byte first, no acknowledgement.
    TransferRecord record{1, 258, {0xAA}};
    const Frame frame = record.toFrame(parser);
    EXPECT_EQ(frame.flags.getFlagByte(), 0x2C);
    EXPECT_EQ(frame.sequence, 30);
    EXPECT_EQ(frame.data, (Bytes{1, 2, 1, 0xAA}));
    EXPECT_EQ(frame.length, 5);

    // The maintenance frame: the checksum is 0xFFFF plus bytes 1 to the end
    // of the data, high byte first.
    const Frame command = parser.BuildCommand(FT_TRANSFER_SEGMENT, {2, 0});
    const Bytes message = parser.BuildMessage(command);
    uint16_t sum = 0xFFFF;
    for (size_t i = 1; i < message.size() - 3; ++i) {
        sum = static_cast<uint16_t>(sum + message[i]);
    }
    EXPECT_EQ(message, (Bytes{0x7E, 0, 3, 0x20, 0, 30, 0x16, 0, 7, 2, 0, static_cast<uint8_t>(sum >> 8),
                              static_cast<uint8_t>(sum), 0x7B}));
    EXPECT_EQ(parser.GetCrc(message), (Bytes{static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8)}));
}

TEST(FilexferdFrame, FirmwareTargets)
{
    struct Case {
        uint8_t target;
        std::string path, name;
        uint8_t deviceType;
        uint32_t updateFileType;
    };
    const std::string danalock = "/customapps/versions/danalock/Danalock.vtl";
    const std::string qmvep = "/customapps/versions/qmvep/Qmvep.vtl";
    const Case cases[] = {
        {0, "/customapps/versions/cp_upgrade/boot_package.tgz", "boot_package.tgz", 0, 0},
        {28, danalock, danalock, 87, 0},
        {32, danalock, danalock, 87, 2},
        {27, qmvep, qmvep, 59, 0},
        {31, qmvep, qmvep, 59, 3},
        {33, "/customapps/versions/jy5/Jy5.vtl", "/customapps/versions/jy5/Jy5.vtl", 83, 1},
        {9, "/customapps/versions/ux3/Ux3.vtl", "/customapps/versions/ux3/Ux3.vtl", 61, 0},
        // Qmv: the update takes no image of it, so it has none here.
        {4, "", "", 38, 0},
        {30, "", "", 255, 0},
        {14, "", "", 255, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(convertToolsDeviceType2DeviceFullPath(c.target), c.path) << int(c.target);
        EXPECT_EQ(convertToolsDeviceType2DeviceFileName(c.target), c.name) << int(c.target);
        EXPECT_EQ(convertToolsDeviceType2DevMgrDeviceType(c.target), c.deviceType) << int(c.target);
        EXPECT_EQ(convertToolsDeviceType2UpdateFileType(c.target), c.updateFileType) << int(c.target);
    }
}

using FilexferdRecords = FilexferdTest;

TEST_F(FilexferdRecords, AResponseAndACommandLeaveAsSiccRecords)
{
    Frame request;
    request.command = FT_GET_CRC_BITS;
    protocol().Write(protocol().parser.BuildResponse(request, FT_ERROR_FAILED));
    protocol().Write(protocol().parser.BuildCommand(FT_POST_OPERATION, {0, 1}));
    const std::vector<Sent> s = sent();
    ASSERT_EQ(s.size(), 2u);

    // The golden CACK record: 19, 1, protocol 6, command | 0x80, the
    // response {0, 25}, length 6 (frame length 3 + 3), error 25.
    Bytes golden(SICC_MSG_SIZE, 0);
    golden[0] = 19;
    golden[1] = 1;
    golden[SICC_MSG_PROTOCOL_AT] = 6;
    golden[SICC_MSG_COMMAND_AT] = 0x89;
    golden[SICC_MSG_DATA_AT] = 0;
    golden[SICC_MSG_DATA_AT + 1] = 25;
    golden[SICC_MSG_LENGTH_AT] = 6;
    golden[SICC_MSG_RESULT_AT] = 25;
    EXPECT_EQ(s[0].raw, golden);
    EXPECT_EQ(s[0].sender, "FILEXFE");
    // The tool gets 0, 25 and three zero bytes.
    EXPECT_EQ(s[0].data, (Bytes{0, 25, 0, 0, 0}));

    EXPECT_EQ(s[1].command, 10u);
    EXPECT_EQ(s[1].length, 3u);
    EXPECT_EQ(s[1].data, (Bytes{0, 1}));
    EXPECT_EQ(s[1].error, 0u);
}

TEST_F(FilexferdRecords, BroadcastsReachThePostOperationQueueOnlyWhileOneRuns)
{
    vtllog::Capture capture;
    const mqd_t postOp = filexferd::postOpQueue();
    auto waiting = [&] {
        struct mq_attr a {};
        mq_getattr(postOp, &a);
        return a.mq_curmsgs;
    };
    // The current command is the read: a configuration broadcast is not
    // a post operation's answer.
    ASSERT_EQ(protocol().GetCurrentCommand(), FT_READ);
    ASSERT_TRUE(broadcast(3, {0, 0, 0, 0}));
    // An answer on filexferd's topic with a non-zero code wakes nobody.
    ASSERT_TRUE(spy.publishRecord("Process/FILEXFERD_TOPIC", "DEVMGR", 1, TOPIC_FILEXFERD_TOPIC,
                                  {34, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0}));
    ASSERT_TRUE(paneltest::waitUntil([&] { return capture.contains("filexferd command 1 got response"); }));
    EXPECT_EQ(waiting(), 0);
    {
        std::lock_guard<std::mutex> lock(filexferd::statusWait().m);
        EXPECT_FALSE(filexferd::statusWait().answered);
    }

    protocol().SwitchToCommand(FT_POST_OPERATION);
    ASSERT_TRUE(broadcast(3, {7, 0, 0, 0}));
    ASSERT_TRUE(broadcast(5, {}));
    ASSERT_TRUE(paneltest::waitUntil([&] { return waiting() == 2; }));
    char buffer[FILEXFERD_QUEUE_MESSAGE_SIZE];
    EXPECT_EQ(mq_receive(postOp, buffer, sizeof buffer, nullptr), 4);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(mq_receive(postOp, buffer, sizeof buffer, nullptr), 4);
    EXPECT_EQ(buffer[0], 1); // periphd rose: the integer 1
    EXPECT_TRUE(capture.contains("TRIGGERING POST OP - Configuration"));
    EXPECT_TRUE(capture.contains("SYS_BROADCAST_PERIPHD_ROSE - After configuration"));
}

} // namespace
} // namespace filexferdtest
