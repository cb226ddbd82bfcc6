// Builders of the radio inputs: the old smoke detector, which can only be
// reset by configuration, the button input, and the Jy5 smoke and heat
// detector (Ovar1+: tags low byte first, 8-bit settings widened to 16 bits).
#include "Device.h"
#include "board_seams.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "tlv/RfTlvBuilders.h"
#include "vtlutils_time.h"

#include <ctime>

namespace {

class CvoSupervisionMsgPeriodTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        return tlv::logged("CvoSupervisionMsgPeriodTlv", [&] { return tlv::supervisionPeriod(device, buf, pos); });
    }
};

class CvoLedEnableTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        const rfinputs_tbl_t *r = inputRecord(device->getRfId());
        // Without a row in the inputs table the LED is sent as 0. The value is read before the
        // logged lambda runs, and the lambda captures it.
        const uint8_t led = r == nullptr ? 0 : r->rfInputs_input_ledEnabled;
        return tlv::logged("CvoLedEnableTlv", [&] { return tlv::bytes(buf, pos, {0x00, 0x02, 0x01, led}); });
    }
};

class Jy5ResetTlv : public BaseTlv {
  public:
    uint32_t Build(Device *, uint8_t *buf, uint32_t pos) override
    {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Jy5ResetTlv");
        return tlv::bytes(buf, pos, {0x00});
    }
};

// One setting of the Jy5: its item of 2 bytes, logged with the value.
template <uint16_t Tag> class Jy5SettingTlv : public BaseTlv {
  public:
    using Value = uint32_t (*)(Device *device);
    // The name is kept as a pointer and not copied, so it must outlive the builder; string
    // literals do. The value function is a plain pointer, which means a lambda passed here must
    // not capture anything.
    Jy5SettingTlv(const char *name, Value value) : m_name(name), m_value(value) {}
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        // The function is called at each build, so a changed setting shows up in the next payload.
        // Values are cut to the item's 16 bits: 0x12345 would be sent as 0x2345.
        const uint32_t value = m_value(device) & 0xFFFF;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RfId [%d] %s = [%d]", device->getRfId(), m_name, static_cast<int>(value));
        return tlv::plusItem(buf, pos, Tag, 2, value);
    }

  private:
    const char *m_name;
    Value m_value;
};

// The detector's clock is set to the panel's local wall-clock time counted
// as if it were UTC, whatever the state of the panel's clock.
class Jy5TimeStampTlv : public BaseTlv {
  public:
    // Unlike tlv::timeStamp(), this has no check of the system time, so the item is always
    // present.
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        const time_t now = board_time();
        struct tm local {};
        localtime_r(&now, &local);
        // The local fields are converted back without removing the zone offset. At 14:00 in a zone
        // two hours ahead of UTC the value is that of 14:00 UTC, 7200 more than now.
        const uint32_t value = static_cast<uint32_t>(vtlutils_timegm_to_epoch(&local));
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "RfId [%d] Jy5TimeStampTlv = [%u]", device->getRfId(), value);
        return tlv::plusItem(buf, pos, 15, 4, value);
    }
};

// Gives a zero-filled row when the input has none, so the setting functions below need no null
// check.
const rfinputs_tbl_t &inputOf(Device *device)
{
    static const rfinputs_tbl_t none{};
    const rfinputs_tbl_t *r = inputRecord(device->getRfId());
    return r != nullptr ? *r : none;
}

} // namespace

// Only set 0 has an item; a build for another valid bit logs an error and adds nothing.
Jy2RfTlvParameterBuilder::Jy2RfTlvParameterBuilder()
{
    add(0, new DeviceResetTlv());
}

Jy2RfTlvParameterBuilder *Jy2RfTlvParameterBuilder::Instance()
{
    return tlv::instance<Jy2RfTlvParameterBuilder>("Jy2RfTlvParameterBuilder::Instance");
}

CvoRfTlvParameterBuilder::CvoRfTlvParameterBuilder()
{
    // Sets 0 to 3 come from the common helper, and set 4 holds the input's configuration.
    addResetAndQueries();
    add(4, new CvoSupervisionMsgPeriodTlv());
    add(4, new CvoLedEnableTlv());
    add(4, new InformationMsgPeriodTlv());
}

CvoRfTlvParameterBuilder *CvoRfTlvParameterBuilder::Instance()
{
    return tlv::instance<CvoRfTlvParameterBuilder>("CvoRfTlvParameterBuilder::Instance");
}

// Sets 1 and 2 stay empty for this detector. The settings in set 4 share one template, with the
// tag as its parameter and the source column chosen by the function passed in.
Jy5RfTlvParameterBuilder::Jy5RfTlvParameterBuilder()
{
    add(0, new Jy5ResetTlv());
    add(3, new GetBatLevelTlv());
    add(3, new GetTempCelTlv());
    // This helper already has the signature the template expects. Its result is capped at 0xFFFF,
    // so the template's mask never changes it.
    add(4, new Jy5SettingTlv<3>("Jy5SupervisionMsgPeriodTlv", tlv::supervisionSeconds));
    add(4, new Jy5SettingTlv<9>("Jy5BitIntervalTlv",
                                [](Device *d) -> uint32_t { return inputOf(d).rfInputs_common_periodicBitExec; }));
    add(4, new Jy5TimeStampTlv());
    // An 8-bit setting still takes two bytes here: an LED value of 1 goes out as 01 00.
    add(4, new Jy5SettingTlv<2>("Jy5EnableLedTlv",
                                [](Device *d) -> uint32_t { return inputOf(d).rfInputs_input_ledEnabled; }));
    add(4, new Jy5SettingTlv<35>("Jy5PreSmokeThresholdTlv",
                                 [](Device *d) -> uint32_t { return inputOf(d).rfinputs_jy5_preSmokeThreshold; }));
    // The silence time is the snooze of the older generation's column.
    add(4, new Jy5SettingTlv<33>("Jy5SilenceTimeTlv",
                                 [](Device *d) -> uint32_t { return inputOf(d).rfinputs_jy2_safetysnooze; }));
    add(4, new Jy5SettingTlv<32>("Jy5PreLowBattTimeTlv",
                                 [](Device *d) -> uint32_t { return inputOf(d).rfinputs_jy5_preLowBattAlarm; }));
    add(4, new Jy5SettingTlv<37>("Jy5HeatAlarmMonitoringTlv",
                                 [](Device *d) -> uint32_t { return inputOf(d).rfinputs_jy5_heatAlarmMonitoring; }));
    add(4, new Jy5SettingTlv<38>("Jy5SmokeLevelMonitoringPeriodTlv",
                                 [](Device *d) -> uint32_t { return inputOf(d).rfinputs_jy5_smokeLevelMonitoring; }));
    add(4, new Jy5SettingTlv<39>("Jy5TemperatureLevelMonitoringTlv", [](Device *d) -> uint32_t {
            return inputOf(d).rfinputs_jy5_temperatureLevelMonitoring;
        }));
}

Jy5RfTlvParameterBuilder *Jy5RfTlvParameterBuilder::Instance()
{
    return tlv::instance<Jy5RfTlvParameterBuilder>("Jy5RfTlvParameterBuilder::Instance");
}
