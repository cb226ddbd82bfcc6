// A record of upkeepd's subscriptions handed to its dispatcher as the frame
// hands it over (encoded as on the broker, then decoded).
#ifndef UPKEEPD_TESTS_UPKEEPD_RECORDS_H
#define UPKEEPD_TESTS_UPKEEPD_RECORDS_H

#include "ProgramRecords.h"
#include "SystemManager.h"
#include "common_vtl.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace upkeepdtest {

inline void deliverRecord(uint32_t topicId, uint16_t command, const std::vector<uint8_t> &data, const char *sender)
{
    const paneltest::FrameRecord record(topicId, command, data, sender);
    ASSERT_TRUE(record.valid());
    upkeepd::onMessage(record.received());
}

} // namespace upkeepdtest

#endif
