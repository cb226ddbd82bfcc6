// radiod's side of the queues, seen from periphd's side.
#include "DevQueueReader.h"
#include "RadioPeer.h"
#include "TempBoardRoot.h"
#include "boardenv.h"
#include "common_vtl.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>

namespace {

// periphd's writing side of "/RfMqttQ".
mqd_t openRfQueue()
{
    // These sizes count only if this call creates the queue; mq_open ignores them for one that
    // already exists.
    struct mq_attr attributes {};
    attributes.mq_maxmsg = RF_MQTT_QUEUE_MESSAGES;
    attributes.mq_msgsize = RF_MQTT_QUEUE_MESSAGE_SIZE;
    return mq_open(boardenv::ipcName(RF_MQTT_QUEUE_NAME).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0664, &attributes);
}

TEST(RadioPeer, WritesAsRadiodDoesAndRecordsWhatPeriphdSends)
{
    paneltest::TempBoardRoot board;
    paneltest::DevQueueReader devQueue;
    ASSERT_TRUE(devQueue.ok()) << strerror(errno);
    sim::RadioPeer peer;
    const mqd_t rfQueue = openRfQueue();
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
    // The three accepted sends are expected in the order they were made, the event as command 25
    // and the tamper as command 250.
    for (const Expected &e : {Expected{0, 202}, Expected{25, 9}, Expected{250, 1}}) {
        const std::optional<paneltest::DevRecord> got = devQueue.next();
        // Stops here on a missing record, because the lines below dereference it.
        ASSERT_TRUE(got) << e.command;
        // A record is its data plus 23 bytes: 202 + 23 = 225, 9 + 23 = 32, 1 + 23 = 24.
        EXPECT_EQ(got->size, e.length + 23);
        EXPECT_EQ(got->sender, "RADIOD");
        EXPECT_EQ(got->command, e.command);
        EXPECT_EQ(got->topicId, static_cast<uint32_t>(TOPIC_DEVICE_MANAGER));
        EXPECT_EQ(got->data.size(), e.length);
        if (e.command == 0) {
            EXPECT_EQ(std::memcmp(got->data.data(), &message, sizeof message), 0);
        }
    }

    // periphd's command 0 as its send primitive writes it: 202 bytes + 23.
    std::vector<uint8_t> record(RF_MQTT_QUEUE_MESSAGE_SIZE, 0);
    ASSERT_GT(vtl_encodePayload(record.data(), record.size(), "PERIPHD", 0, TOPIC_RF_MANAGER, &message, sizeof message),
              0u);
    // Sends only the 225 bytes in use, not the whole buffer, because the size the peer records is
    // checked below.
    ASSERT_EQ(mq_send(rfQueue, reinterpret_cast<const char *>(record.data()), sizeof message + 23, 0), 0);
    // The record may not be there as soon as mq_send returns, and front() on an empty list is
    // undefined, so the wait has to succeed first.
    ASSERT_TRUE(peer.waitFor([](const std::vector<sim::PeerRecord> &records) { return !records.empty(); }));
    const sim::PeerRecord got = peer.received().front();
    EXPECT_EQ(got.sender, "PERIPHD");
    EXPECT_EQ(got.command, 0);
    EXPECT_EQ(got.topicId, static_cast<uint32_t>(TOPIC_RF_MANAGER));
    EXPECT_EQ(got.size, 225u);
    EXPECT_EQ(got.data.size(), sizeof message);
    // Closes this descriptor only; mq_close does not remove the queue's name.
    mq_close(rfQueue);
}

} // namespace
