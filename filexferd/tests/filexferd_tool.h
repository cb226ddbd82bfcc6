// What the service tool does with filexferd's records and files, for the
// tests and the bench: the sICC_MSG records read back, the tool at
// filexferd's queue.
#ifndef FILEXFERD_TESTS_FILEXFERD_TOOL_H
#define FILEXFERD_TESTS_FILEXFERD_TOOL_H

#include "FileTransferTool.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "filexferd_vtl.h"
#include "seriald_vtl.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mqueue.h>
#include <string>
#include <vector>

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

/* The queue message of the tool's acknowledgement: the acknowledged command,
 * then its data. */
inline Bytes cackMessage(uint8_t acknowledged, const Bytes &data)
{
    Bytes message;
    message.reserve(data.size() + 1);
    message.push_back(acknowledged);
    for (uint8_t b : data) {
        message.push_back(b);
    }
    return message;
}

// The tool at filexferd's queue, as the service port's plug-in writes it.
class QueueLink : public sim::FileTransferLink {
  public:
    explicit QueueLink(paneltest::SpySubscriber &spy) : spy_(spy)
    {
        queue_ =
            boardenv::openQueue(FILEXFERD_QUEUE_NAME, O_WRONLY, FILEXFERD_QUEUE_MESSAGES, FILEXFERD_QUEUE_MESSAGE_SIZE);
    }
    ~QueueLink() override { mq_close(queue_); }
    bool command(uint8_t command, const std::vector<uint8_t> &data) override { return send(command, data); }
    bool acknowledge(uint8_t command, const std::vector<uint8_t> &data) override
    {
        return send(0, cackMessage(command, data));
    }
    bool next(sim::PanelFrame &out, std::chrono::milliseconds limit) override
    {
        std::vector<Sent> sent;
        spy_.waitFor(
            [&](const std::vector<paneltest::SpyRecord> &rs) {
                sent.clear();
                for (const paneltest::SpyRecord &r : rs) {
                    if (r.topic == "Process/MDL" && r.sender == "FILEXFE") {
                        sent.push_back(decode(r));
                    }
                }
                return sent.size() > seen_;
            },
            limit);
        if (sent.size() <= seen_) {
            return false;
        }
        const Sent &s = sent[seen_++];
        out.command = static_cast<uint8_t>(s.command & 0x7F);
        out.answer = s.isCack();
        out.data = s.isCack() ? s.response() : s.data;
        return true;
    }
    bool opened() const { return queue_ != static_cast<mqd_t>(-1); }

  private:
    bool send(uint16_t command, const std::vector<uint8_t> &data)
    {
        uint8_t record[FILEXFERD_QUEUE_MESSAGE_SIZE];
        const size_t size = vtl_encodePayload(record, sizeof record, "SERIALD", command, 0, data.data(),
                                              static_cast<uint32_t>(data.size()));
        struct timespec deadline {};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 20;
        return size > 0 && mq_timedsend(queue_, reinterpret_cast<const char *>(record), size, 0, &deadline) == 0;
    }

    paneltest::SpySubscriber &spy_;
    mqd_t queue_ = static_cast<mqd_t>(-1);
    size_t seen_ = 0;
};

} // namespace filexferdtest

#endif
