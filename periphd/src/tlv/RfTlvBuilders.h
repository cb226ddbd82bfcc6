/*
 * The configuration payload builders of the device models: one singleton per
 * model (or Z9 mode), made and filled on the first Instance() call.
 */
#ifndef PERIPHD_RF_TLV_BUILDERS_H
#define PERIPHD_RF_TLV_BUILDERS_H

#include "BaseRfTlvParameterBuilder.h"
#include "db_RfDetectors.h"

#define PERIPHD_TLV_BUILDER(Name)                                                                                      \
    class Name : public BaseRfTlvParameterBuilder {                                                                    \
      public:                                                                                                          \
        static Name *Instance();                                                                                       \
        Name(); /* fills the sets; use Instance() */                                                                   \
    }

/* Cameras. */
PERIPHD_TLV_BUILDER(QmveRfTlvParameterBuilder);
PERIPHD_TLV_BUILDER(Qmve2xRfTlvParameterBuilder);
PERIPHD_TLV_BUILDER(ZurkRfTlvParameterBuilder);
PERIPHD_TLV_BUILDER(QmvepRfTlvParameterBuilder);
PERIPHD_TLV_BUILDER(NopvRfTlvParameterBuilder);
PERIPHD_TLV_BUILDER(QmvSdRfTlvParameterBuilder);

/* The Ovar2 camera: one fixed message, whatever the bit. */
class QmvRfTlvParameterBuilder : public BaseRfTlvParameterBuilder {
  public:
    static QmvRfTlvParameterBuilder *Instance();
    /* buf is the whole message record: filled through the device's handler;
     * 0, or -1 when the header fill fails. */
    int32_t BuildPayload(Device *device, uint32_t cfgBit, uint8_t *buf, uint32_t pos) override;
};

/* The Z9 multi-sensor, one per mode. */
PERIPHD_TLV_BUILDER(Z9MagnetRfTlvParameterBuilder);
PERIPHD_TLV_BUILDER(Z9PirCurRfTlvParameterBuilder);
PERIPHD_TLV_BUILDER(Z9ShockRfTlvParameterBuilder);

/* Magnet contact, indoor siren, tag readers. */
PERIPHD_TLV_BUILDER(TruxRfTlvParameterBuilder);
PERIPHD_TLV_BUILDER(WylRfTlvParameterBuilder);
PERIPHD_TLV_BUILDER(LQ5RfTlvParameterBuilder);
PERIPHD_TLV_BUILDER(LQ5OldRfTlvParameterBuilder);

/* Radio inputs: the old smoke detector (reset only), the button input and
 * the Jy5 smoke and heat detector. */
PERIPHD_TLV_BUILDER(Jy2RfTlvParameterBuilder);
PERIPHD_TLV_BUILDER(CvoRfTlvParameterBuilder);
PERIPHD_TLV_BUILDER(Jy5RfTlvParameterBuilder);

/* The Danalock door lock. */
PERIPHD_TLV_BUILDER(DlckRfTlvParameterBuilder);

/* The fog generator. */
PERIPHD_TLV_BUILDER(FogRfTlvParameterBuilder);

#undef PERIPHD_TLV_BUILDER

namespace tlv {
/* The detector record of the device (its local id), all zero without one. */
const rfdetectors_tbl_t &detectorOf(Device *device);

/* Logs "Start <item>::Build" and "End <item>::Build" around an item's writing. */
void logBuild(const char *when, const char *item);
template <class Write> uint32_t logged(const char *item, Write write)
{
    logBuild("Start", item);
    const uint32_t pos = write();
    logBuild("End", item);
    return pos;
}

/* Items several models share: the Ovar1 supervision period (00 01, 02, the
 * period in minutes, 00); the panel's time (tag 15, 4 bytes), written only
 * while its clock is trusted; the IR sliding window (tag 4, 2 bytes), logged
 * under the item's name. */
uint32_t supervisionPeriod(Device *device, uint8_t *buf, uint32_t pos);
/* The Ovar1+ models' supervision period in seconds, 16 bits: a period past
 * 1092 minutes is sent as the longest. */
uint32_t supervisionSeconds(Device *device);
uint32_t timeStamp(uint8_t *buf, uint32_t pos);
uint32_t slidingWindow(Device *device, uint8_t *buf, uint32_t pos, const char *item);
} // namespace tlv

class TruxSensitivityTlv : public BaseTlv {
  public:
    uint32_t Build(Device *device, uint8_t *buf, uint32_t pos) override;
    /* The stored sensitivity 0..100 as the device's attenuation 11..89. */
    static uint8_t convertSensetivetyToAttenuation(uint8_t sensitivity);
};

#endif
