// Builders of the radio inputs: the old smoke detector, which can only be
// reset by configuration, and the button input.
#include "Device.h"
#include "shmem.h"
#include "tlv/RfTlvBuilders.h"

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
        const uint8_t led = r == nullptr ? 0 : r->rfInputs_input_ledEnabled;
        return tlv::logged("CvoLedEnableTlv", [&] { return tlv::bytes(buf, pos, {0x00, 0x02, 0x01, led}); });
    }
};

} // namespace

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
    addResetAndQueries();
    add(4, new CvoSupervisionMsgPeriodTlv());
    add(4, new CvoLedEnableTlv());
    add(4, new InformationMsgPeriodTlv());
}

CvoRfTlvParameterBuilder *CvoRfTlvParameterBuilder::Instance()
{
    return tlv::instance<CvoRfTlvParameterBuilder>("CvoRfTlvParameterBuilder::Instance");
}
