/*
 * periphd's side of "/DevMqttQ" for tests: the queue opened (created with its
 * board attributes, after unlinking what an earlier run left) before radiod
 * or a radio peer opens it, and its records read with a bounded wait.
 * Full-size queues: run the test under ipcns_run (panel_gtest(...
 * IPC_NAMESPACE)).
 */
#ifndef PANEL_TEST_DEV_QUEUE_READER_H
#define PANEL_TEST_DEV_QUEUE_READER_H

#include "boardenv.h"
#include "common_vtl.h"
#include "rf_mdl_vtl.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <optional>
#include <string>
#include <time.h>
#include <vector>

namespace paneltest {

/* One record read from "/DevMqttQ". */
struct DevRecord {
    std::string sender;
    uint16_t command = 0;
    uint32_t topicId = 0;
    std::vector<uint8_t> data;
    size_t size = 0; // bytes of the queue message
};

/* periphd's side of "/DevMqttQ", opened before radiod opens it. */
class DevQueueReader {
  public:
    DevQueueReader()
    {
        mq_unlink(boardenv::ipcName(DEV_MQTT_QUEUE_NAME).c_str());
        queue_ =
            boardenv::openQueue(DEV_MQTT_QUEUE_NAME, O_RDONLY, DEV_MQTT_QUEUE_MESSAGES, DEV_MQTT_QUEUE_MESSAGE_SIZE);
    }
    ~DevQueueReader() { mq_close(queue_); }
    /* False when the queue could not be opened (errno tells why). */
    bool ok() const { return queue_ != static_cast<mqd_t>(-1); }
    std::optional<DevRecord> next(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        struct timespec at {};
        clock_gettime(CLOCK_REALTIME, &at);
        const long long ns = at.tv_nsec + static_cast<long long>(timeout.count() % 1000) * 1000000;
        at.tv_sec += static_cast<time_t>(timeout.count() / 1000 + ns / 1000000000);
        at.tv_nsec = static_cast<long>(ns % 1000000000);
        uint8_t buffer[DEV_MQTT_QUEUE_MESSAGE_SIZE];
        const ssize_t n = mq_timedreceive(queue_, reinterpret_cast<char *>(buffer), sizeof buffer, nullptr, &at);
        if (n < 0) {
            return std::nullopt;
        }
        vtl_payload_view view{};
        if (!vtl_decodePayload(buffer, static_cast<size_t>(n), &view)) {
            return std::nullopt;
        }
        DevRecord r;
        r.sender = view.sender;
        r.command = view.command;
        r.topicId = view.topicId;
        r.data.assign(view.data, view.data + view.length);
        r.size = static_cast<size_t>(n);
        return r;
    }
    /* The next record of a command, skipping others. */
    std::optional<DevRecord> nextOf(uint16_t command, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            std::optional<DevRecord> r = next(left);
            if (!r || r->command == command) {
                return r;
            }
        }
    }
    long pending() const
    {
        struct mq_attr attributes {};
        mq_getattr(queue_, &attributes);
        return attributes.mq_curmsgs;
    }

  private:
    mqd_t queue_ = static_cast<mqd_t>(-1);
};

} // namespace paneltest

#endif
