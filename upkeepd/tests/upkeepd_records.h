// A record of upkeepd's subscriptions handed to its dispatcher as the frame
// hands it over (encoded as on the broker, then decoded).
#ifndef UPKEEPD_TESTS_UPKEEPD_RECORDS_H
#define UPKEEPD_TESTS_UPKEEPD_RECORDS_H

#include "SystemManager.h"
#include "common_vtl.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace upkeepdtest {

inline void deliverRecord(uint32_t topicId, uint16_t command, const std::vector<uint8_t> &data, const char *sender)
{
    std::vector<uint8_t> bytes(VTL_MQTTPAYLOAD_HEADER_SIZE + data.size());
    ASSERT_GT(vtl_encodePayload(bytes.data(), bytes.size(), sender, command, topicId, data.data(),
                                static_cast<uint32_t>(data.size())),
              0u);
    program::Received received{};
    received.topic = vtl_getTopicName(topicId);
    received.bytes = bytes.data();
    received.size = bytes.size();
    ASSERT_TRUE(vtl_decodePayload(bytes.data(), bytes.size(), &received.record));
    upkeepd::onMessage(received);
}

} // namespace upkeepdtest

#endif
