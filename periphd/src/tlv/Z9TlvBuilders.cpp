// The Z9 multi-sensor's builders, one per mode (magnet, PIR or curtain,
// shock). Every item puts its tag and its values low byte first.
#include "Device.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "shmem_enhancedSupervision.h"
#include "tlv/RfTlvBuilders.h"

namespace {

// Compared with getProductCodename() to choose where the supervision period comes from and how the
// shock sensitivity is coded.
constexpr unsigned kHax = 1;

/* The capability bit of a zone type 0..7. */
constexpr uint8_t kCapabilityOfZoneType[8] = {0x00, 0x02, 0x08, 0x04, 0x10, 0x20, 0x40, 0x80};

// The bits do not follow the type numbers in order (type 2 gives 0x08, type 3 gives 0x04), so a
// table is used and not a shift. Type 0 and types above 7 contribute no bit.
uint8_t capabilityOf(uint8_t zoneType)
{
    return zoneType < 8 ? kCapabilityOfZoneType[zoneType] : 0;
}

} // namespace

class Z9ResetTlv : public BaseTlv {
  public:
    // The reset is a lone zero byte, written directly and not through plusItem() like the valued
    // items.
    uint32_t Build(Device *, uint8_t *buf, uint32_t pos) override
    {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "Z9ResetTlv");
        return tlv::bytes(buf, pos, {0x00});
    }
};

class Z9LedEnableTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        // The stored flag is the inverse of what the device takes.
        const uint8_t on = tlv::detectorOf(device).rfDetectors_magnetParams_enableLed == 0 ? 1 : 0;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Z9LedEnable %s", on != 0 ? "Enabled" : "Disabled");
        // The arguments after pos are the tag, the number of value bytes and the value.
        return tlv::plusItem(buf, pos, 0x1201, 1, on);
    }
};

class Z9SupervisionMsgPeriodTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        uint32_t minutes = 0;
        // On Hax the device's own interval wins, and 0 or a missing row falls back to the panel's
        // default for this model. If there is no shared area either, 0 is sent. Other editions ask
        // for the supervisory period by global id.
        if (getProductCodename() == kHax) {
            const Devices_s *row = device->row();
            minutes = row != nullptr ? row->infoInterval : 0;
            const shared_memory_s *area = vtldb_getSharedMemory();
            if (minutes == 0 && area != nullptr) {
                minutes = area->haxSysConfig.defaultdeviceinfointerval_z9;
            }
        } else {
            minutes = vtldb_getSupervisoryPeriod(device->getGlobalId());
        }
        // The sources hold minutes but the device takes seconds: 60 minutes becomes 3600, or
        // 0x0E10, which goes out as 0x10, 0x0E.
        const uint16_t seconds = static_cast<uint16_t>(minutes * 60);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Z9SupervisionMsgPeriod %d [secs]", seconds);
        return tlv::plusItem(buf, pos, 3, 2, seconds);
    }
};

class Z9BitIntervalTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        // This interval stays in minutes, unlike the supervision period, which is converted to
        // seconds.
        const uint16_t minutes =
            static_cast<uint16_t>(tlv::detectorOf(device).rfDetectors_newDevicesCommon_periodicBitExecution);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Z9BitInterval %u [min]", static_cast<unsigned>(minutes));
        return tlv::plusItem(buf, pos, 9, 2, minutes);
    }
};

class Z9CapabilitiesTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        const rfdetectors_tbl_t &d = tlv::detectorOf(device);
        // Both zones' bits are merged into one byte. A first zone of type 1 and a second of type 6
        // give 0x02 | 0x40 = 0x42, and an enabled tamper makes it 0x43. No zone type maps to 0x01,
        // so the tamper bit cannot clash with a zone.
        uint8_t bits = capabilityOf(d.zoneMode.mode_type) | capabilityOf(d.zoneMode2.mode_type);
        if (d.rfDetectors_z9_tamperEnabled != 0) {
            bits |= 0x01;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Z9Capabilities 0x%02X", bits);
        return tlv::plusItem(buf, pos, 0x1203, 1, bits);
    }
};

/* The panel's time, only while its clock is trusted. */
class Z9TimeStampTlv : public BaseTlv {
  public:
    uint32_t Build(Device *, uint8_t *buf, uint32_t pos) override { return tlv::timeStamp(buf, pos); }
};

class Z9BlockingWindowTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        return tlv::slidingWindow(device, buf, pos, "Z9BlockingWindowTlv");
    }
};

class Z9SensitivityTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "Start Z9SensitivityTlv::Build");
        // With level 35 the Hax form is 3 << 4 | 5 = 0x35, so the hex digits read as the decimal
        // number. Elsewhere level 5 becomes 0x55. The first form needs a level of 0..99 and the
        // second 0..15 for each part to fit its nibble.
        const uint8_t level = tlv::detectorOf(device).rfDetectors_bvq_grossShock;
        // Two decimal digits on the Hax edition, the level in both nibbles elsewhere.
        const uint8_t value = getProductCodename() == kHax ? static_cast<uint8_t>((level / 10) << 4 | level % 10)
                                                           : static_cast<uint8_t>(level << 4 | level);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Z9SensitivityTlv = 0x%x", value);
        return tlv::plusItem(buf, pos, 0x1200, 1, value);
    }
};

class Z9MountingSurfaceTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        // Sent as stored, with no mapping, so the record must already hold the device's own
        // surface code.
        const uint8_t surface = tlv::detectorOf(device).rfDetectors_bvq_surfaceType;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Z9MountingSurface surface type = %d", surface);
        return tlv::plusItem(buf, pos, 0x1250, 1, surface);
    }
};

// The reset goes into set 0 and the settings into set 4. LED, supervision, test interval and
// capabilities are common to the three modes; the time stamp is added for this mode alone.
Z9MagnetRfTlvParameterBuilder::Z9MagnetRfTlvParameterBuilder()
{
    add(0, new Z9ResetTlv());
    add(4, new Z9LedEnableTlv());
    add(4, new Z9SupervisionMsgPeriodTlv());
    add(4, new Z9BitIntervalTlv());
    add(4, new Z9CapabilitiesTlv());
    add(4, new Z9TimeStampTlv());
}

Z9MagnetRfTlvParameterBuilder *Z9MagnetRfTlvParameterBuilder::Instance()
{
    return tlv::instance<Z9MagnetRfTlvParameterBuilder>("Z9MagnetRfTlvParameterBuilder::Instance");
}

// Also the fallback that Z9::SetConfigurationOn() takes when the zone types match no mode. The
// blocking window is what sets this list apart.
Z9PirCurRfTlvParameterBuilder::Z9PirCurRfTlvParameterBuilder()
{
    add(0, new Z9ResetTlv());
    add(4, new Z9LedEnableTlv());
    add(4, new Z9SupervisionMsgPeriodTlv());
    add(4, new Z9BitIntervalTlv());
    add(4, new Z9BlockingWindowTlv());
    add(4, new Z9CapabilitiesTlv());
}

Z9PirCurRfTlvParameterBuilder *Z9PirCurRfTlvParameterBuilder::Instance()
{
    return tlv::instance<Z9PirCurRfTlvParameterBuilder>("Z9PirCurRfTlvParameterBuilder::Instance");
}

// Adds sensitivity and mounting surface, which the other two modes do not send. Each builder
// creates its own item objects, so changing one list leaves the others as they are.
Z9ShockRfTlvParameterBuilder::Z9ShockRfTlvParameterBuilder()
{
    add(0, new Z9ResetTlv());
    add(4, new Z9LedEnableTlv());
    add(4, new Z9SupervisionMsgPeriodTlv());
    add(4, new Z9SensitivityTlv());
    add(4, new Z9MountingSurfaceTlv());
    add(4, new Z9CapabilitiesTlv());
    add(4, new Z9BitIntervalTlv());
}

Z9ShockRfTlvParameterBuilder *Z9ShockRfTlvParameterBuilder::Instance()
{
    return tlv::instance<Z9ShockRfTlvParameterBuilder>("Z9ShockRfTlvParameterBuilder::Instance");
}
