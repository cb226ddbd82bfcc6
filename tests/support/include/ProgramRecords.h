/*
 * A program's modules in the test process: a record handed to its handler as
 * the frame hands it over (encoded as on the broker, then decoded), and what
 * the program published, looked at topic by topic.
 *
 *   paneltest::FrameRecord r(TOPIC_FILESTORED, 10, data, "UPKEEPD");
 *   Filestored::getInstance().onMessage(r.received());
 *   paneltest::PublishedRecords published(spy, TOPIC_UPKEEPD);
 *   published.on("Process/UPKEEPD")    // the replies since the last look
 *
 * For executables that link a program's core (program_frame.h, vtlmqttc.h,
 * msgkit.h).
 */
#ifndef PANEL_TEST_PROGRAM_RECORDS_H
#define PANEL_TEST_PROGRAM_RECORDS_H

#include "SpySubscriber.h"
#include "common_vtl.h"
#include "msgkit.h"
#include "program_frame.h"
#include "vtlmqttc.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace paneltest {

/* A common record as the frame decodes it; it lives as long as the object.
 * valid() is false when the record could not be made. */
class FrameRecord {
  public:
    FrameRecord(uint32_t topicId, uint16_t command, const std::vector<uint8_t> &data, const char *sender)
        : bytes_(VTL_MQTTPAYLOAD_HEADER_SIZE + data.size())
    {
        valid_ = vtl_encodePayload(bytes_.data(), bytes_.size(), sender, command, topicId, data.data(),
                                   static_cast<uint32_t>(data.size())) > 0 &&
                 vtl_decodePayload(bytes_.data(), bytes_.size(), &received_.record);
        received_.topic = vtl_getTopicName(topicId);
        received_.bytes = bytes_.data();
        received_.size = bytes_.size();
    }
    FrameRecord(const FrameRecord &) = delete;
    FrameRecord &operator=(const FrameRecord &) = delete;

    bool valid() const { return valid_; }
    const program::Received &received() const { return received_; }

  private:
    std::vector<uint8_t> bytes_;
    program::Received received_{};
    bool valid_ = false;
};

/* What this process's broker client published since the last look, topic by
 * topic: each look publishes a marker through the same client (sender
 * "marker", command 9999, on markerTopic, which the spy must take), and one
 * client's records keep their order, so everything published before the look
 * is in. Records of other topics wait for their own look. */
class PublishedRecords {
  public:
    PublishedRecords(SpySubscriber &spy, uint32_t markerTopic) : spy_(spy), markerTopic_(markerTopic) {}

    /* The records on topic; a failure of the running test when the marker
     * did not come. */
    std::vector<SpyRecord> on(const std::string &topic)
    {
        const bool published =
            vtlmqttc_messagePublish(vtl_getTopicName(markerTopic_), 0, "marker", 9999, markerTopic_, nullptr) == 0;
        std::vector<SpyRecord> before;
        if (!published || !spy_.takeUntilSender("marker", before)) {
            ADD_FAILURE() << "the look's marker did not come back";
        }
        backlog_.insert(backlog_.end(), before.begin(), before.end());
        std::vector<SpyRecord> out, rest;
        for (const SpyRecord &r : backlog_) {
            (r.topic == topic && r.sender != "marker" ? out : rest).push_back(r);
        }
        backlog_ = rest;
        return out;
    }

  private:
    SpySubscriber &spy_;
    uint32_t markerTopic_;
    std::vector<SpyRecord> backlog_;
};

/* A station event record ("Process/MSME" command 0): its code and its data. */
struct StationEvent {
    std::string code, data;
};

/* The station events among records, in order. */
inline std::vector<StationEvent> stationEvents(const std::vector<SpyRecord> &records)
{
    std::vector<StationEvent> out;
    for (const SpyRecord &r : records) {
        if (r.topic == "Process/MSME" && r.command == 0 && r.data.size() >= POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH) {
            out.push_back(
                {std::string(r.data.begin() + POSESE_PREFIX_SIZE + 22, r.data.begin() + POSESE_PREFIX_SIZE + 25),
                 std::string(r.data.begin() + POSESE_PREFIX_SIZE + POSESE_HEADER_LENGTH, r.data.end())});
        }
    }
    return out;
}

} // namespace paneltest

#endif
