// Panel configuration records and the panel_config / sec_timers schema. The
// byte layouts are fixed by static_assert in the headers; here what those
// cannot see: the records are copied whole as bytes, and the loaders take the
// columns of the schema files by position.
#include "db_PanelConfig.h"
#include "db_SecTimers.h"
#include "schema_helpers.h"

#include <gtest/gtest.h>
#include <string>
#include <type_traits>
#include <vector>

namespace {

template <typename... T> constexpr bool allPlainRecords()
{
    return ((std::is_standard_layout<T>::value && std::is_trivially_copyable<T>::value) && ...);
}

static_assert(allPlainRecords<accountNumber_s, otherParameters_s, inactivityHaxParams_s, ux3Lock_s, miscellaneous_s,
                              wifi_s, controlPanelMirelParams_s, localization_s, periodic_s, power_s, apnEntry_s,
                              gprsApns_s, sound_s, timerDelay_s, panelParameters_s, perimeterBeeps_s, passwords_s,
                              cellular_s, jamming_s, videoProfileSettings_s, sectimers_tbl_t>(),
              "the setters copy these records whole and the shared area is cleared as bytes");

using PanelConfigSchema = schematest::SchemaTest;
using SecTimersSchema = schematest::SchemaTest;

TEST_F(PanelConfigSchema, ColumnsSitWhereTheLoaderTakesThem)
{
    ASSERT_NO_FATAL_FAILURE(apply("panel_config"));
    auto names = columns("panel_config");
    ASSERT_EQ(names.size(), static_cast<size_t>(PANEL_CONFIG_COLUMN_COUNT));

    // Columns with a conversion of their own, and the ones other programs
    // read by name, at the index the loader gives them.
    struct {
        size_t index;
        const char *name;
    } const expected[] = {
        {0, "virtualSerialNumber"},
        {1, "accountNumber"},
        {2, "timerDelay_entryTimer"},
        {11, "sound_enablePerimeterSirenInPanel"},
        {22, "localization_ntpServerUrls"},
        {56, "panel_config_serialNumber"},
        {70, "panel_config_requirePinCode"},
        {71, "panel_config_requirePinCodeForDisarm"},
        {84, "perimeter_enablePerimeterNotificationBeepsInControlPanel"},
        {92, "inactivity_detectionTime"},
        {111, "IMSI_number"},
        {126, "panel_latitude"},
        {127, "panel_longitude"},
        {160, "panel_tools_password_expiration_date"},
        {163, "enhancedSupervisoryEndTime"},
        {166, "batteryinstallationdatetimemirel"},
        {169, "batteryUsageMirel"},
        {179, "preferred_network_exparation_time"},
    };
    for (const auto &e : expected) {
        EXPECT_EQ(names[e.index], e.name) << "column " << e.index;
    }
}

TEST_F(SecTimersSchema, KeyFirstThenTheThreeDelays)
{
    ASSERT_NO_FATAL_FAILURE(apply("sec_timers"));
    auto names = columns("sec_timers");
    EXPECT_EQ(names, (std::vector<std::string>{"partition", "KF", "TR", "RULE"}));
    EXPECT_EQ(names.size(), static_cast<size_t>(SECTIMERS_COLUMN_COUNT));
}

} // namespace
