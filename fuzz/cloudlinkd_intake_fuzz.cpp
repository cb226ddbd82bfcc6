// cloudlinkd's broker intake: the payloads it takes from the local broker
// (delivery requests, its own commands, broadcasts, any other topic) through
// the program frame's callback, and those of the back-end on its command and
// acknowledgement topics (or another) through the client's message callback.
//
// Input: bit 0 of byte 0 picks the broker (0 local, 1 back-end), (byte 0 >> 1)
// % 3 the topic; the rest is the payload as it arrives. On a board of its own
// with one dialer of cloudlinkd's kind and no broker: publishing fails and is
// logged, the back-end client does not exist, and a reconnection request is
// taken off the program's queue after each input.
#include "cloudlinkd.h"
#include "common_vtl.h"
#include "fuzz_board.h"

#include <cstring>
#include <mqueue.h>
#include <time.h>

namespace {

const char kCmdTopic[] = "ESP/TORVA/CMD/0724001234";
const char kAckTopic[] = "ESP/TORVA/ACK/0724001234/00ABCDEF";

void setUp()
{
    shared_memory_s *area = fuzzboard::boardArea();
    area->Dialers[0] = dialers_tbl_t{};
    area->Dialers[0].dialers_id = 3;
    area->Dialers[0].dialers_commType = 0;
    area->Dialers[0].dialers_commChannel = 2;
    std::snprintf(area->mqttTopics[MQTT_TOPIC_CMD].topic_name, MQTT_TOPIC_NAME_SIZE, "%s", kCmdTopic);
    std::snprintf(area->mqttTopics[MQTT_TOPIC_ACK].topic_name, MQTT_TOPIC_NAME_SIZE, "%s", kAckTopic);
    cloudlinkdDataObj *data = pMQTTCommDataHandle;
    data->shm = area;
    data->queue = boardenv::recreateQueue(MQTTCOM_QUEUE_NAME, 1, sizeof(MQTTCom_msg), 0);
    // No link ever comes: the first request is answered at once instead of
    // by a thread that waits for one.
    firstConnectionWait = 0;
    // Paho's allocator works while one of its clients exists.
    static MQTTAsync allocatorHolder = nullptr;
    MQTTAsync_create(&allocatorHolder, "tcp://127.0.0.1:1", "fuzz", MQTTCLIENT_PERSISTENCE_NONE, nullptr);
}

// A copy in paho's allocator; the payload of exactly its length, so that a
// read past it is caught.
char *pahoCopy(const void *bytes, size_t size, bool terminate)
{
    char *out = static_cast<char *>(MQTTAsync_malloc(size + (terminate ? 1 : 0)));
    std::memcpy(out, bytes, size);
    if (terminate) {
        out[size] = '\0';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        setUp();
        return true;
    }();
    (void)ready;
    if (size == 0) {
        return 0;
    }
    const bool backEnd = (data[0] & 1) != 0;
    const unsigned topic = (data[0] >> 1) % 3;
    static const char *const kLocal[] = {"Multicast/DIALER_MULTICAST_TOPIC", "Process/MQTTCOM_TOPIC", "Process/ALL"};
    static const char *const kBackEnd[] = {kCmdTopic, kAckTopic, "ESP/TORVA/OTHER"};
    const char *name = backEnd ? kBackEnd[topic] : kLocal[topic];
    // Both callbacks free what they are given with paho's allocator.
    auto *message = static_cast<MQTTAsync_message *>(MQTTAsync_malloc(sizeof(MQTTAsync_message)));
    *message = MQTTAsync_message_initializer;
    message->payloadlen = static_cast<int>(size - 1);
    message->payload = size > 1 ? pahoCopy(data + 1, size - 1, false) : nullptr;
    char *topicName = pahoCopy(name, std::strlen(name), true);
    if (backEnd) {
        messagearrivedCb(nullptr, topicName, 0, message);
    } else {
        mqttMessageArrived(nullptr, topicName, 0, message);
    }
    MQTTCom_msg queued;
    const struct timespec past {};
    while (mq_timedreceive(pMQTTCommDataHandle->queue, reinterpret_cast<char *>(&queued), sizeof queued, nullptr,
                           &past) >= 0) {
    }
    return 0;
}
