/*
 * The configuration payload builder of a device model: the payload of one
 * configuration bit (0 to 5) as TLV items.
 */
#ifndef PERIPHD_BASE_RF_TLV_PARAMETER_BUILDER_H
#define PERIPHD_BASE_RF_TLV_PARAMETER_BUILDER_H

#include <cstdint>

class Device;

class BaseRfTlvParameterBuilder {
  public:
    virtual ~BaseRfTlvParameterBuilder() = default;
    /* Writes the items of the set of cfgBit into buf (the message's 160-byte
     * payload area, cleared first) from pos on: the position after the last
     * item, pos for an empty set, -1 for a bit outside 0..5. */
    virtual int32_t BuildPayload(Device *device, uint32_t cfgBit, uint8_t *buf, uint32_t pos) = 0;
};

#endif
