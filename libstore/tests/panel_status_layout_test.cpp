// Record layouts of the live panel status and the run-time values. Field
// offsets are fixed by static_assert in the headers; here the positions other
// programs rely on when they copy these records as bytes.
#include "db_PanelStatus.h"
#include "db_PartitionInfo.h"
#include "shmem_runtime.h"

#include <gtest/gtest.h>
#include <type_traits>

static_assert(std::is_standard_layout<controlPanelStatus_s>::value &&
                  std::is_trivially_copyable<controlPanelStatus_s>::value,
              "the panel part is copied and cleared as bytes");
static_assert(std::is_standard_layout<noDBParameters_s>::value && std::is_trivially_copyable<noDBParameters_s>::value,
              "noDBParameters is copied aside and back as bytes");

TEST(PanelStatusLayout, BlocksExchangedAsBytesKeepTheirPositions)
{
    struct {
        const char *what;
        size_t actual;
        size_t expected;
    } const cases[] = {
        // security passes a whole partition record by value
        {"partition record", sizeof(partitioninfo_tbl_t), 72u},
        {"partition state, first word", offsetof(partitioninfo_tbl_t, state), 0u},
        {"armForced, fifth word", offsetof(partitioninfo_tbl_t, armForced), 16u},
        // security writes the safety events whole
        {"safety events", sizeof(controlPanelStatus_s::safetyEventInfo), 1000u},
        // the ignore bitmaps are stored as one 96-byte blob
        {"ignore bitmaps", sizeof(controlPanelStatus_s::ignoredDevices), 96u},
        {"bitmaps follow the safety events",
         offsetof(controlPanelStatus_s, ignoredDevices) - offsetof(controlPanelStatus_s, safetyEventInfo), 1000u},
        // supplyd hands over its 14-byte status record
        {"power manager status", sizeof(noDBParameters_s::_powerManagerStatus), 14u},
        {"mains present in the power status", offsetof(powerManagerStatus_s, mainsPresent), 12u},
        {"second battery failure in the power status", offsetof(powerManagerStatus_s, secondBatteryFailure), 10u},
        {"DNS servers", sizeof(noDBParameters_s::_dnsServers), 600u},
        {"arming abilities", ARMING_ABILITY_COUNT * sizeof(uint32_t), 36u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.what;
    }
}
