// radiod's side of the queues, seen from periphd's side.
#include "RadioPeer.h"
#include "TempBoardRoot.h"
#include "boardenv.h"
#include "common_vtl.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <time.h>

namespace {

mqd_t periphdSide(const char *name, int flags, long messages, long size)
{
    struct mq_attr attributes {};
    attributes.mq_maxmsg = messages;
    attributes.mq_msgsize = size;
    return mq_open(boardenv::ipcName(name).c_str(), flags | O_CREAT | O_CLOEXEC, 0664, &attributes);
}

std::vector<uint8_t> receive(mqd_t queue)
{
    struct timespec at {};
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += 10;
    std::vector<uint8_t> buffer(DEV_MQTT_QUEUE_MESSAGE_SIZE);
    const ssize_t n = mq_timedreceive(queue, reinterpret_cast<char *>(buffer.data()), buffer.size(), nullptr, &at);
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

TEST(RadioPeer, WritesAsRadiodDoesAndRecordsWhatPeriphdSends)
{
    paneltest::TempBoardRoot board;
    sim::RadioPeer peer;
    const mqd_t devQueue =
        periphdSide(DEV_MQTT_QUEUE_NAME, O_RDONLY, DEV_MQTT_QUEUE_MESSAGES, DEV_MQTT_QUEUE_MESSAGE_SIZE);
    const mqd_t rfQueue = periphdSide(RF_MQTT_QUEUE_NAME, O_WRONLY, RF_MQTT_QUEUE_MESSAGES, RF_MQTT_QUEUE_MESSAGE_SIZE);
    ASSERT_NE(devQueue, static_cast<mqd_t>(-1));
    ASSERT_NE(rfQueue, static_cast<mqd_t>(-1));

    mdl_ovar_msg_type message{};
    message.protocol = MDL_OVAR1;
    message.rfId = 3;
    message.deviceType = 57;
    message.opcode = 6;
    message.subOpcode = 6;
    ASSERT_TRUE(peer.sendRadioMessage(message));
    ASSERT_TRUE(peer.sendEvent({0, 0x44, 0x33, 0x22, 0x11, 3, 57, 0x34, 0x12}));
    ASSERT_TRUE(peer.sendTamper(2, true));
    EXPECT_FALSE(peer.send(25, std::vector<uint8_t>(651).data(), 651));

    struct Expected {
        uint16_t command;
        size_t length;
    };
    for (const Expected &e : {Expected{0, 202}, Expected{25, 9}, Expected{250, 1}}) {
        const std::vector<uint8_t> got = receive(devQueue);
        ASSERT_EQ(got.size(), e.length + 23) << e.command;
        vtl_payload_view view{};
        ASSERT_TRUE(vtl_decodePayload(got.data(), got.size(), &view));
        EXPECT_STREQ(view.sender, "RADIOD");
        EXPECT_EQ(view.command, e.command);
        EXPECT_EQ(view.topicId, static_cast<uint32_t>(TOPIC_DEVICE_MANAGER));
        EXPECT_EQ(view.length, e.length);
        if (e.command == 0) {
            EXPECT_EQ(std::memcmp(view.data, &message, sizeof message), 0);
        }
    }

    // periphd's command 0 as its send primitive writes it: 202 bytes + 23.
    std::vector<uint8_t> record(RF_MQTT_QUEUE_MESSAGE_SIZE, 0);
    ASSERT_GT(vtl_encodePayload(record.data(), record.size(), "PERIPHD", 0, TOPIC_RF_MANAGER, &message, sizeof message),
              0u);
    ASSERT_EQ(mq_send(rfQueue, reinterpret_cast<const char *>(record.data()), sizeof message + 23, 0), 0);
    ASSERT_TRUE(peer.waitFor([](const std::vector<sim::PeerRecord> &records) { return !records.empty(); }));
    const sim::PeerRecord got = peer.received().front();
    EXPECT_EQ(got.sender, "PERIPHD");
    EXPECT_EQ(got.command, 0);
    EXPECT_EQ(got.topicId, static_cast<uint32_t>(TOPIC_RF_MANAGER));
    EXPECT_EQ(got.size, 225u);
    EXPECT_EQ(got.data.size(), sizeof message);
    mq_close(devQueue);
    mq_close(rfQueue);
}

} // namespace
