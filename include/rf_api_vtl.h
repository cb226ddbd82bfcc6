/*
 * The device types of the radio protocol, shared by every deliverable.
 *
 * A device type is the number a peripheral announces over the air; it is
 * stored in the device rows of the shared panel state and the database, in
 * queue and broker records, and in the configuration document. It travels as
 * an unsigned 32-bit value (one byte in radio messages), so the enumeration
 * has a fixed 32-bit underlying type and records keep it as uint32_t.
 *
 * Display names, the reverse lookup and the firmware folders are in libbasics
 * (vtlutils_names.h).
 */
#ifndef RF_API_VTL_H
#define RF_API_VTL_H

#include <stdint.h>

#ifndef __cplusplus
#error "rf_api_vtl.h needs C++"
#endif

enum RF_API_DEV_TYPE_E : uint32_t {
    RF_API_DEV_TYPE_UNKNOWN = 0, /* no device; also the lookup's answer for "UNKNOWN" */
    RF_API_DEV_TYPE_PIR = 1,
    RF_API_DEV_TYPE_MAG = 2,
    RF_API_DEV_TYPE_SHOCK = 3,
    RF_API_DEV_TYPE_MODEL_04 = 4,
    RF_API_DEV_TYPE_KPD = 5,
    RF_API_DEV_TYPE_SIREN = 6,
    RF_API_DEV_TYPE_SMOKE = 7,
    RF_API_DEV_TYPE_CP = 8, /* the panel itself */
    RF_API_DEV_TYPE_KEYSAFE = 9,
    RF_API_DEV_TYPE_ACCESS = 10,
    RF_API_DEV_TYPE_KEYFOB = 12,
    RF_API_DEV_TYPE_RF_INPUT = 21,
    RF_API_DEV_TYPE_RF_OUTPUT = 22,
    RF_API_DEV_TYPE_REPEATER = 23,
    RF_API_DEV_TYPE_MODEL_24 = 24,
    RF_API_DEV_TYPE_OUTSIDE_VIDEO_PIR = 29,
    RF_API_DEV_TYPE_RF_VIDEO_PIR = 32,
    RF_API_DEV_TYPE_DOORLOCK = 33,
    RF_API_DEV_TYPE_MODEL_34 = 34,
    RF_API_DEV_TYPE_MODEL_35 = 35,
    RF_API_DEV_TYPE_MODEL_36 = 36,
    RF_API_DEV_TYPE_TAG_READER = 37,
    RF_API_DEV_TYPE_QMV = 38, /* camera detector */
    RF_API_DEV_TYPE_MODEL_39 = 39,
    RF_API_DEV_TYPE_LQ5 = 40, /* tag reader */
    RF_API_DEV_TYPE_WYL = 41, /* siren */
    RF_API_DEV_TYPE_MODEL_42 = 42,
    RF_API_DEV_TYPE_CVO = 43, /* RF input */
    RF_API_DEV_TYPE_MODEL_44 = 44,
    RF_API_DEV_TYPE_MODEL_45 = 45,
    RF_API_DEV_TYPE_MODEL_47 = 47,
    RF_API_DEV_TYPE_UX2 = 49, /* keyfob */
    RF_API_DEV_TYPE_MODEL_50 = 50,
    RF_API_DEV_TYPE_VIDEO_REPEATER = 51,
    RF_API_DEV_TYPE_MODEL_52 = 52,
    RF_API_DEV_TYPE_MODEL_53 = 53,
    RF_API_DEV_TYPE_MODEL_54 = 54,
    RF_API_DEV_TYPE_JY2 = 55, /* smoke detector */
    RF_API_DEV_TYPE_MODEL_56 = 56,
    RF_API_DEV_TYPE_TRUX = 57,        /* magnet contact */
    RF_API_DEV_TYPE_CALIBRATION = 58, /* the device the station's calibration starts; no display name */
    RF_API_DEV_TYPE_QMVEP = 59,       /* camera detector; the Nopv camera on the Hax edition */
    RF_API_DEV_TYPE_NOPV = 59,
    RF_API_DEV_TYPE_QMVE = 60, /* camera detector */
    RF_API_DEV_TYPE_UX3 = 61,  /* keyfob */
    RF_API_DEV_TYPE_MODEL_62 = 62,
    RF_API_DEV_TYPE_MODEL_65 = 65,
    RF_API_DEV_TYPE_WQ = 66,
    RF_API_DEV_TYPE_ZURK = 67, /* outdoor camera detector */
    RF_API_DEV_TYPE_MODEL_68 = 68,
    RF_API_DEV_TYPE_MODEL_69 = 69,
    RF_API_DEV_TYPE_FOG = 70,       /* fog generator */
    RF_API_DEV_TYPE_MODEL_68A = 71, /* variants of 68 */
    RF_API_DEV_TYPE_MODEL_68B = 72,
    RF_API_DEV_TYPE_MODEL_73 = 73,
    RF_API_DEV_TYPE_MODEL_80 = 80,
    RF_API_DEV_TYPE_JY5 = 83, /* smoke and heat detector */
    RF_API_DEV_TYPE_Z9 = 85,  /* multi-sensor */
    RF_API_DEV_TYPE_DANALOCK = 87,
    RF_API_DEV_TYPE_QLV = 132,
    RF_API_DEV_TYPE_GAV = 133,
    /* Second codes of three models: same name, same family as the first. */
    RF_API_DEV_TYPE_QMV_ALT = 134,
    RF_API_DEV_TYPE_UX2_ALT = 135,
    RF_API_DEV_TYPE_JY2_ALT = 138,
    RF_API_DEV_TYPE_TRKPD = 145,
    RF_API_DEV_TYPE_VE = 146, /* has a firmware folder but no display name */
    RF_API_DEV_TYPE_JY3 = 147,
    RF_API_DEV_TYPE_ZWAVE = 253,
    RF_API_DEV_TYPE_SNIFFER = 254, /* also periphd's exit request: removes the device, makes none */
    RF_API_DEV_TYPE_INVALID = 255, /* no device type: the lookup's answer for an unknown name */
};

static_assert(sizeof(RF_API_DEV_TYPE_E) == 4, "device types travel as 32-bit values");

#endif /* RF_API_VTL_H */
