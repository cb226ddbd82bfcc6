/*
 * Keeps configuration payloads as lists of items, one list per configuration bit, and turns a list
 * into bytes on request. Derived builders fill the lists with add() in their constructors;
 * BuildPayload() then clears the buffer and runs the chosen list in the order of adding. Each item
 * writes at the position it is given and returns the position after its bytes, which becomes the
 * start of the next item. The helpers in the tlv namespace read device records and write value
 * layouts shared by several device families.
 */
#include "BaseRfTlvParameterBuilder.h"

#include "Device.h"
#include "board_seams.h"
#include "logging_vtl.h"
#include "rf_mdl_vtl.h"
#include "shmem_enhancedSupervision.h"
#include "tlv/RfTlvBuilders.h"
#include "vtlutils_time.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

// An item that doesn't override this adds no bytes, because the position comes back unchanged.
uint32_t BaseTlv::Build(Device *, uint8_t *, uint32_t pos)
{
    return pos;
}

// The builder owns the items handed to add(), so an item must not be added twice or shared between
// builders.
BaseRfTlvParameterBuilder::~BaseRfTlvParameterBuilder()
{
    for (std::vector<BaseTlv *> &set : m_payloadSets) {
        for (BaseTlv *item : set) {
            delete item;
        }
    }
}

void BaseRfTlvParameterBuilder::add(uint32_t cfgBit, BaseTlv *item)
{
    if (cfgBit < kConfigBits) {
        m_payloadSets[cfgBit].push_back(item);
    } else {
        // Ownership has already passed to the builder, so an item with an unknown bit is freed
        // here instead of leaking.
        delete item;
    }
}

void BaseRfTlvParameterBuilder::addResetAndQueries()
{
    add(0, new DeviceResetTlv());
    add(1, new GetBitResultTlv());
    add(2, new GetSwVerTlv());
    add(3, new GetBatLevelTlv());
    add(3, new GetTempCelTlv());
}

// Returns the position after the last item, or -1 for an unknown bit. The clearing starts at buf
// itself, not at pos, so anything already stored before pos is lost and buf must hold
// MDL_OVAR_PAYLOAD_MAX bytes.
int32_t BaseRfTlvParameterBuilder::BuildPayload(Device *device, uint32_t cfgBit, uint8_t *buf, uint32_t pos)
{
    std::memset(buf, 0, MDL_OVAR_PAYLOAD_MAX);
    if (cfgBit >= kConfigBits) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error Unknown Configuration bit = %u", cfgBit);
        return -1;
    }
    const std::vector<BaseTlv *> &set = m_payloadSets[cfgBit];
    if (set.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", "payloadSet is NULL or EMPTY");
        // An empty set is logged as an error but returns pos unchanged, not -1.
        return static_cast<int32_t>(pos);
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "payloadSet[%d] num of fields %zu", static_cast<int>(cfgBit), set.size());
    for (BaseTlv *item : set) {
        if (item == nullptr) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", "TLV is NULL");
            continue;
        }
        pos = item->Build(device, buf, pos);
    }
    return static_cast<int32_t>(pos);
}

namespace tlv {

const rfdetectors_tbl_t &detectorOf(Device *device)
{
    // Shared all-zero record for a device without a detector row, so callers can read fields
    // without a null check.
    static const rfdetectors_tbl_t none{};
    const rfdetectors_tbl_t *d = detectorRecord(device->getRfId());
    return d != nullptr ? *d : none;
}

void logBuild(const char *when, const char *item)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", (std::string(when) + " " + item + "::Build").c_str());
}

uint32_t supervisionPeriod(Device *device, uint8_t *buf, uint32_t pos)
{
    const uint32_t minutes = vtldb_getSupervisoryPeriod(device->getGlobalId());
    return bytes(buf, pos, {0x00, 0x01, 0x02, static_cast<uint8_t>(minutes), 0x00});
}

uint32_t supervisionSeconds(Device *device)
{
    // Capped to fit a 16-bit value: 1092 minutes give 65520, while 1093 would give 65580 and
    // become 65535.
    return std::min<uint32_t>(vtldb_getSupervisoryPeriod(device->getGlobalId()) * 60, 0xFFFF);
}

uint32_t timeStamp(uint8_t *buf, uint32_t pos)
{
    const time_t now = board_time();
    // Without a valid system time the item is left out entirely, so the payload is shorter.
    return vtlutils_isSystemTimeOk(now) ? plusItem(buf, pos, 15, 4, static_cast<uint32_t>(now)) : pos;
}

uint32_t slidingWindow(Device *device, uint8_t *buf, uint32_t pos, const char *item)
{
    const rfdetectors_tbl_t &d = detectorOf(device);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s::Build SlidingWindowState [%d] WindowLength [%d]", item,
               d.rfDetectors_mefa_irSlidingWindowEnabled, d.rfDetectors_mefa_irSlidingWindow);
    pos = tagLowFirst(buf, pos, 4);
    return bytes(buf, pos, {0x02, d.rfDetectors_mefa_irSlidingWindowEnabled, d.rfDetectors_mefa_irSlidingWindow});
}

void logInstance(const char *text)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", text);
}

} // namespace tlv

uint32_t DeviceResetTlv::Build(Device *, uint8_t *buf, uint32_t pos)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "DeviceResetTlv::Build Pos[%d]", static_cast<int>(pos));
    return tlv::bytes(buf, pos, {0x00});
}

uint32_t GetBitResultTlv::Build(Device *, uint8_t *buf, uint32_t pos)
{
    return tlv::bytes(buf, pos, {0x00, 0x07});
}

uint32_t GetSwVerTlv::Build(Device *, uint8_t *buf, uint32_t pos)
{
    return tlv::bytes(buf, pos, {0x00, 0x04});
}

uint32_t GetTempCelTlv::Build(Device *, uint8_t *buf, uint32_t pos)
{
    return tlv::bytes(buf, pos, {0x00, 0x02});
}

uint32_t GetBatLevelTlv::Build(Device *, uint8_t *buf, uint32_t pos)
{
    return tlv::bytes(buf, pos, {0x00, 0x01});
}

uint32_t InformationMsgPeriodTlv::Build(Device *, uint8_t *buf, uint32_t pos)
{
    return tlv::bytes(buf, pos, {0x00, 0x03, 0x06, 0x05, 0xA0, 0x00, 0x02, 0x00, 0x01});
}
