// Builders of the magnet contact (Trux), the indoor siren (Wyl) and the tag
// readers (Lq5, old Lq5). Every item puts its tag high byte first.
#include "Device.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "tlv/RfTlvBuilders.h"

namespace {

// Reads the reader's entry-beep flag from shared memory, with the RF id as index into TagReaders.
// An id past the table, or no shared area, gives 0, so both wake-on-radio items then send the
// function as off.
uint8_t entryBeepsOf(Device *device)
{
    const shared_memory_s *area = vtldb_getSharedMemory();
    const uint8_t id = device->getRfId();
    return area != nullptr && id < TAGREADERS_SHMEM_RECORDS ? area->TagReaders[id].tagReaders_lq5_enableEntryBeeps : 0;
}

} // namespace

// Builds a mask in which a set bit 0x01 or 0x04 turns an input off, so the stored enable flags are
// inverted. Magnet on, shock off and no external magnet gives 0x04 | 0x10 = 0x14.
class TruxInputEnableDisableTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        // Without a detector record all fields read zero, and the mask becomes 0x01 | 0x04 | 0x10
        // = 0x15.
        const rfdetectors_tbl_t &d = tlv::detectorOf(device);
        uint8_t mask = 0;
        if (d.rfDetectors_magnetParams_magnet == 0) {
            mask |= 0x01;
        }
        if (d.rfDetectors_magnetParams_shock == 0) {
            mask |= 0x04;
        }
        // An external magnet switches the internal magnet and the shock input off together.
        mask |= d.rfDetectors_trux_externalMagnet != 0 ? 0x05 : 0x10;
        // Tag 0x1202, length 1, then the mask.
        return tlv::logged("TruxInputEnableDisableTlv", [&] { return tlv::bytes(buf, pos, {0x12, 0x02, 0x01, mask}); });
    }
};

class TruxSupervisionMsgPeriodTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        return tlv::logged("TruxSupervisionMsgPeriodTlv", [&] { return tlv::supervisionPeriod(device, buf, pos); });
    }
};

class TruxLedEnableTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        // The stored flag goes out unchanged, whereas Z9LedEnableTlv inverts the same field for
        // its device.
        return tlv::bytes(buf, pos, {0x00, 0x02, 0x01, tlv::detectorOf(device).rfDetectors_magnetParams_enableLed});
    }
};

class WylSupervisionMsgPeriodTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        return tlv::logged("WylSupervisionMsgPeriodTlv", [&] { return tlv::supervisionPeriod(device, buf, pos); });
    }
};

class LQ5SupervisionMsgPeriodTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        return tlv::logged("LQ5SupervisionMsgPeriodTlv", [&] { return tlv::supervisionPeriod(device, buf, pos); });
    }
};

// A reader that must sound entry beeps keeps wake-on-radio on.
class LQ5WakeOnRadioTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        return tlv::logged("LQ5WakeOnRadioTlv", [&] {
            // Tag 0x0007 with three value bytes, of which the first carries the flag and the other
            // two stay zero.
            return tlv::bytes(buf, pos, {0x00, 0x07, 0x03, entryBeepsOf(device), 0x00, 0x00});
        });
    }
};

class LQ5OldWakeOnRadioTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override
    {
        // Read once, so that the logged value and the one sent are the same. The bytes match those
        // of LQ5WakeOnRadioTlv; only the logging differs.
        const uint8_t on = entryBeepsOf(device);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "LQ5 PIC #%d : CFG_DEVICE_WOR Enable = %d", device->getRfId(), on);
        return tlv::bytes(buf, pos, {0x00, 0x07, 0x03, on, 0x00, 0x00});
    }
};

// Maps 0..100 linearly onto 11..89, with + 50 rounding to the nearest step: 0 gives 11, 50 gives
// 3950 / 100 + 11 = 50, and 100 gives 89. The product is computed as int, so it does not overflow
// at 8 bits. The result is not limited here, so the input must stay within 0..100.
uint8_t TruxSensitivityTlv::convertSensetivetyToAttenuation(uint8_t sensitivity)
{
    return static_cast<uint8_t>((sensitivity * 78 + 50) / 100 + 11);
}

uint32_t TruxSensitivityTlv::Build(Device *device, uint8_t *buf, uint32_t pos)
{
    // The field holds the sensitivity despite its name, hence the conversion. Without a record it
    // reads 0 and 11 is sent.
    const uint8_t a = convertSensetivetyToAttenuation(tlv::detectorOf(device).rfDetectors_trux_shockAttenuation);
    return tlv::logged("TruxSensitivityTlv", [&] { return tlv::bytes(buf, pos, {0x12, 0x00, 0x01, a}); });
}

// The items defined here keep no data of their own and get the device on each Build, so this
// single builder can serve all devices of the model.
TruxRfTlvParameterBuilder::TruxRfTlvParameterBuilder()
{
    addResetAndQueries();
    add(4, new TruxSensitivityTlv());
    add(4, new TruxInputEnableDisableTlv());
    add(4, new TruxSupervisionMsgPeriodTlv());
    add(4, new TruxLedEnableTlv());
    add(4, new InformationMsgPeriodTlv());
}

TruxRfTlvParameterBuilder *TruxRfTlvParameterBuilder::Instance()
{
    return tlv::instance<TruxRfTlvParameterBuilder>("TruxRfTlvParameterBuilder::Instance");
}

WylRfTlvParameterBuilder::WylRfTlvParameterBuilder()
{
    addResetAndQueries();
    add(4, new WylSupervisionMsgPeriodTlv());
}

WylRfTlvParameterBuilder *WylRfTlvParameterBuilder::Instance()
{
    return tlv::instance<WylRfTlvParameterBuilder>("WylRfTlvParameterBuilder::Instance");
}

LQ5RfTlvParameterBuilder::LQ5RfTlvParameterBuilder()
{
    addResetAndQueries();
    add(4, new InformationMsgPeriodTlv());
    add(4, new LQ5WakeOnRadioTlv());
    add(4, new LQ5SupervisionMsgPeriodTlv());
}

LQ5RfTlvParameterBuilder *LQ5RfTlvParameterBuilder::Instance()
{
    return tlv::instance<LQ5RfTlvParameterBuilder>("LQ5RfTlvParameterBuilder::Instance");
}

// Unlike the other constructors here, this one does not call addResetAndQueries(), so
// wake-on-radio is the one item it adds.
LQ5OldRfTlvParameterBuilder::LQ5OldRfTlvParameterBuilder()
{
    add(4, new LQ5OldWakeOnRadioTlv());
}

LQ5OldRfTlvParameterBuilder *LQ5OldRfTlvParameterBuilder::Instance()
{
    return tlv::instance<LQ5OldRfTlvParameterBuilder>("LQ5OldRfTlvParameterBuilder::Instance");
}
