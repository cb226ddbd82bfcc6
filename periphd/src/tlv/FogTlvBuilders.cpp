// The fog generator's configuration payloads: reset, BIT result, software
// version, battery and temperature, and its configuration.
#include "Device.h"
#include "tlv/RfTlvBuilders.h"

namespace {

class FogSupervisionMsgPeriodTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        return tlv::logged("FogSupervisionMsgPeriodTlv", [&] { return tlv::supervisionPeriod(device, buf, pos); });
    }
};

// The wired input and its resistor mode, read from the row when the payload
// is built.
class FogWiredModelConfigTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        const rfdetectors_tbl_t &d = tlv::detectorOf(device);
        return tlv::logged("FogWiredModelConfigTlv", [&] {
            return tlv::bytes(buf, tlv::tagHighFirst(buf, pos, 0x1500),
                              {0x02, d.rfdetectors_fog_wiredconnection, d.rfdetectors_fog_resistormode});
        });
    }
};

class FogBitConfigTlv : public BaseTlv {
  public:
    uint32_t Build(Device *, uint8_t *buf, uint32_t pos) override
    {
        return tlv::logged("FogBitConfigTlv", [&] {
            return tlv::bytes(buf, tlv::tagHighFirst(buf, pos, 0x0009), {0x04, 0x00, 0x01, 0x01, 0x00});
        });
    }
};

} // namespace

FogRfTlvParameterBuilder::FogRfTlvParameterBuilder()
{
    addResetAndQueries();
    add(4, new FogSupervisionMsgPeriodTlv());
    add(4, new InformationMsgPeriodTlv());
    add(4, new FogWiredModelConfigTlv());
    add(4, new FogBitConfigTlv());
}

FogRfTlvParameterBuilder *FogRfTlvParameterBuilder::Instance()
{
    return tlv::instance<FogRfTlvParameterBuilder>("FogRfTlvParameterBuilder::Instance");
}
