/*
 * Configuration payloads as TLV items. One stateless item object per
 * parameter (`BaseTlv`) writes its bytes for a device; a builder per device
 * model (`BaseRfTlvParameterBuilder`) holds, for each configuration bit 0 to
 * 5, the ordered items of that request's payload.
 */
#ifndef PERIPHD_BASE_RF_TLV_PARAMETER_BUILDER_H
#define PERIPHD_BASE_RF_TLV_PARAMETER_BUILDER_H

#include <cstdint>
#include <initializer_list>
#include <vector>

class Device;

class BaseTlv {
  public:
    /* Writes the item at buf[pos]: the position after it. */
    virtual uint32_t Build(Device *device, uint8_t *buf, uint32_t pos);
    virtual ~BaseTlv() = default;
};

class BaseRfTlvParameterBuilder {
  public:
    static constexpr uint32_t kConfigBits = 6;

    BaseRfTlvParameterBuilder() = default;
    BaseRfTlvParameterBuilder(const BaseRfTlvParameterBuilder &) = delete;
    BaseRfTlvParameterBuilder &operator=(const BaseRfTlvParameterBuilder &) = delete;
    virtual ~BaseRfTlvParameterBuilder();
    /* Writes the items of the set of cfgBit into buf (the message's 160-byte
     * payload area, cleared first) from pos on: the position after the last
     * item, pos for an empty set, -1 for a bit outside 0..5. */
    virtual int32_t BuildPayload(Device *device, uint32_t cfgBit, uint8_t *buf, uint32_t pos);

  protected:
    /* Appends an item (owned) to the set of a bit. */
    void add(uint32_t cfgBit, BaseTlv *item);
    /* The Ovar1 models' sets of bits 0 to 3: reset, BIT result, software
     * version, battery level and temperature. */
    void addResetAndQueries();

  private:
    std::vector<BaseTlv *> m_payloadSets[kConfigBits];
};

/* Items several models share. */
class DeviceResetTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override;
};
class GetBitResultTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override;
};
class GetSwVerTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override;
};
class GetTempCelTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override;
};
class GetBatLevelTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override;
};
class InformationMsgPeriodTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override;
};

namespace tlv {

/* Item writers: a tag most significant byte first (Ovar1 family) or least
 * significant first (Ovar1+ and Ovar2+), values least significant first. */
inline uint32_t tagHighFirst(uint8_t *buf, uint32_t pos, uint16_t tag)
{
    buf[pos] = static_cast<uint8_t>(tag >> 8);
    buf[pos + 1] = static_cast<uint8_t>(tag);
    return pos + 2;
}
inline uint32_t tagLowFirst(uint8_t *buf, uint32_t pos, uint16_t tag)
{
    buf[pos] = static_cast<uint8_t>(tag);
    buf[pos + 1] = static_cast<uint8_t>(tag >> 8);
    return pos + 2;
}
inline uint32_t bytes(uint8_t *buf, uint32_t pos, std::initializer_list<uint8_t> values)
{
    for (uint8_t v : values) {
        buf[pos++] = v;
    }
    return pos;
}
/* A low-byte-first item of an Ovar1+ or Ovar2+ model: tag, length, value. */
inline uint32_t plusItem(uint8_t *buf, uint32_t pos, uint16_t tag, uint8_t length, uint32_t value)
{
    pos = tagLowFirst(buf, pos, tag);
    buf[pos++] = length;
    for (uint8_t i = 0; i < length; ++i) {
        buf[pos++] = static_cast<uint8_t>(value >> (8 * i));
    }
    return pos;
}

/* The one instance of a model builder, made on the first call from any
 * thread (the construction fills its sets); every call logs its name. */
void logInstance(const char *text);
template <class B> B *instance(const char *text)
{
    logInstance(text);
    static B *const made = new B();
    return made;
}

} // namespace tlv

#endif
