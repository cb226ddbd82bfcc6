// Builder of the Danalock door lock: items low byte first, values from the
// lock's row of the RF outputs table.
#include "Device.h"
#include "db_RfOutputs.h"
#include "logging_vtl.h"
#include "outputs/Danalock.h"
#include "shmem.h"
#include "shmem_enhancedSupervision.h"
#include "tlv/RfTlvBuilders.h"
#include "vtlutils_time.h"

namespace {

// A lock without a row in the outputs table gets the zero-filled one, so its settings are built as
// 0 instead of failing.
const rfoutputs_tbl_t &outputOf(Device *device)
{
    static const rfoutputs_tbl_t none{};
    const rfoutputs_tbl_t *r = outputRecord(device->getRfId());
    return r != nullptr ? *r : none;
}

// Building this item has a side effect: it also marks the lock through setBootBitProc(). Build the
// reset payload only when it is really going to be used.
class DlckResetTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        return tlv::logged("DlckResetTlv", [&] {
            const uint32_t next = tlv::bytes(buf, pos, {0x00});
            // For a null device or one that is not a Danalock the cast gives null; the reset byte
            // is still written and just the marking is skipped.
            if (Danalock *lock = dynamic_cast<Danalock *>(device)) {
                lock->setBootBitProc(true);
            }
            return next;
        });
    }
};

class DlckSupervisionMsgPeriodTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        const uint32_t minutes = vtldb_getSupervisoryPeriod(device->getGlobalId());
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DlckSupervisionMsgPeriodTlv::Build periodicSupervisory [%d]", minutes);
        // The log shows minutes, but the item carries seconds capped at 0xFFFF: 60 is logged and
        // 3600 is sent.
        return tlv::plusItem(buf, pos, 0x0003, 2, tlv::supervisionSeconds(device));
    }
};

class DlckBitIntervalTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        return tlv::logged("DlckBitIntervalTlv", [&] {
            // The mask keeps the low 16 bits, matching the item's size of 2.
            return tlv::plusItem(buf, pos, 0x0009, 2,
                                 outputOf(device).rfOutputs_newDevicesCommon_periodicBitExecution & 0xFFFF);
        });
    }
};

class DlckTwistAssistTlv : public BaseTlv {
  public:
    uint32_t Build(Device *, uint8_t *buf, uint32_t pos) override
    {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DlckTwistAssistTlv::Build Twist Assist - Not in use, send 0");
        // The item is still sent with a fixed 0, so the lock receives an explicit value.
        return tlv::plusItem(buf, pos, 0x2000, 1, 0);
    }
};

class DlckHoldBackLatchTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        const uint8_t value = outputOf(device).rfOutputs_dlck_holdBackLatch;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DlckHoldBackLatchTlv::Build holdBackLatch [%d]", value);
        // The setting is one byte but the item is two bytes wide; a value of 1 goes out as 01 00.
        // Its neighbours use a size of 1, so the size can't be copied between them.
        return tlv::plusItem(buf, pos, 0x2001, 2, value);
    }
};

class DlckAsyncCylinderTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        const uint8_t value = outputOf(device).rfOutputs_dlck_asyncCylinder;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DlckAsyncCylinderTlv::Build AsyncCylinder [%d]", value);
        return tlv::plusItem(buf, pos, 0x2002, 1, value);
    }
};

class DlckBatteryLowPercentageTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        const uint8_t value = outputOf(device).rfOutputs_dlck_batteryLowPercentage;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DlckBatteryLowPercentageTlv::Build batteryLowPercentage [%d]", value);
        return tlv::plusItem(buf, pos, 0x2003, 1, value);
    }
};

class DlckTimeStampTlv : public BaseTlv {
  public:
    uint32_t Build(Device *, uint8_t *buf, uint32_t pos) override
    {
        // Left out of the payload while the system time is not valid.
        return tlv::logged("dlckTimeStampTlv", [&] { return tlv::timeStamp(buf, pos); });
    }
};

class DlckEnableLedTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        // A lock without a table row reads as 0 here and is therefore sent 1.
        const uint8_t enabled = outputOf(device).rfOutputs_dlck_enableLed;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DlckEnableLedTlv::Build EnableLed [%d]", enabled);
        // The lock takes "LED off": an enabled LED is sent as 0.
        return tlv::plusItem(buf, pos, 0x1201, 2, enabled != 0 ? 0 : 1);
    }
};

} // namespace

DlckRfTlvParameterBuilder::DlckRfTlvParameterBuilder()
{
    // The lock has its own reset item because of the marking it does; the common DeviceResetTlv
    // would write the byte without it. Sets 1 to 3 stay empty.
    add(0, new DlckResetTlv());
    // Set 4 is the lock's configuration, sent in this order.
    add(4, new DlckSupervisionMsgPeriodTlv());
    add(4, new DlckBitIntervalTlv());
    add(4, new DlckTwistAssistTlv());
    add(4, new DlckHoldBackLatchTlv());
    add(4, new DlckAsyncCylinderTlv());
    add(4, new DlckBatteryLowPercentageTlv());
    add(4, new DlckTimeStampTlv());
    add(4, new DlckEnableLedTlv());
}

DlckRfTlvParameterBuilder *DlckRfTlvParameterBuilder::Instance()
{
    return tlv::instance<DlckRfTlvParameterBuilder>("DlckRfTlvParameterBuilder::Instance");
}
