// The camera detectors' builders. Ovar1 models put the tag high byte first;
// the Ovar1+ and Ovar2+ models (Qmvep, Nopv) put tags and values low byte
// first. The Ovar2 camera (Qmv) gets one fixed message.
#include "Device.h"
#include "ExtRFMsgHandler.h"
#include "cameras/Cameras.h"
#include "logging_vtl.h"
#include "rf_api_vtl.h"
#include "shmem.h"
#include "shmem_enhancedSupervision.h"
#include "tlv/RfTlvBuilders.h"
#include "vtlutils_panelstate.h"

#include <cstring>

namespace {

constexpr uint8_t kPerimeterProfile = 9;
constexpr uint8_t kDefaultProfile = 1;

const shared_memory_s &area()
{
    static const shared_memory_s *none = new shared_memory_s{};
    const shared_memory_s *a = vtldb_getSharedMemory();
    return a != nullptr ? *a : *none;
}

// A device that is a Cameras object is asked for its own mode; for others the cast yields null and
// the shared setting is used. Cameras::GetFlashMode() below reads that same shared setting.
uint8_t flashModeOf(Device *device)
{
    if (Cameras *camera = dynamic_cast<Cameras *>(device)) {
        return camera->GetFlashMode();
    }
    return area().videoProfileSettings.videoProfiles_cameraFlashMode;
}

const videoprofiles_tbl_t &profile(uint8_t index)
{
    static const videoprofiles_tbl_t none{};
    // The profile table is refilled on each call, before the slot is read, so a payload is built
    // from freshly loaded profiles.
    Device::FillAllVideoProfiles();
    // An index past the table and an empty slot both end in the zero-filled profile, so the result
    // can be read without a check.
    const videoprofiles_tbl_t *p = index < kVideoProfileSlots ? Device::allVideoProfiles[index] : nullptr;
    return p != nullptr ? *p : none;
}

/* The 9 value bytes of an Ovar1 camera's video item. */
uint32_t videoParams(uint8_t *buf, uint32_t pos, const videoprofiles_tbl_t &p, uint8_t quality, uint8_t flash,
                     uint8_t seventh)
{
    // Tag high byte first, then the length. The 0x09 must stay equal to the number of values
    // written by the next call.
    pos = tlv::bytes(buf, pos, {0x10, 0x02, 0x09});
    // The interval is sent in units of 100, rounded down: 550 goes out as 5. Quality, flash mode
    // and the seventh byte come from the caller because the camera models fill them differently.
    return tlv::bytes(buf, pos,
                      {p.videoProfiles_qmve_numberOfPicturePerSet, 0,
                       static_cast<uint8_t>(p.videoProfiles_qmve_intervalBetweenPictures / 100),
                       p.videoProfiles_qmve_resolution, quality, flash, seventh, 0, 1});
}

uint8_t sensitivityOf(Device *device)
{
    // The stored setting is mapped to a flag: 2 becomes 0 and other values become 1. A device
    // without a detector row reads as 0 and therefore also sends 1.
    return tlv::detectorOf(device).rfDetectors_qmve_sensitivity == 2 ? 0 : 1;
}

} // namespace

uint8_t Cameras::GetFlashMode()
{
    return area().videoProfileSettings.videoProfiles_cameraFlashMode;
}

/* ---- Ovar1 cameras ---- */

class QmveSupervisionMsgPeriodTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override { return tlv::supervisionPeriod(d, buf, pos); }
};
// The empty subclasses here and below inherit Build() unchanged, so a change to the Qmve item also
// changes the payload of these models.
class Qmve2xSupervisionMsgPeriodTlv : public QmveSupervisionMsgPeriodTlv {};
class ZurkSupervisionMsgPeriodTlv : public QmveSupervisionMsgPeriodTlv {};

class QmveSensitivityTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        // Two tag bytes, a length of 1 and the value; the other one-byte items of the Ovar1
        // cameras have the same shape.
        return tlv::bytes(buf, pos, {0x00, 0x05, 0x01, sensitivityOf(d)});
    }
};
class Qmve2xSensitivityTlv : public QmveSensitivityTlv {};
class ZurkSensitivityTlv : public QmveSensitivityTlv {};

class QmveLedEnableTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        return tlv::bytes(buf, pos, {0x00, 0x02, 0x01, tlv::detectorOf(d).rfDetectors_qmve_ledEnabled});
    }
};
class Qmve2xLedEnableTlv : public QmveLedEnableTlv {};

class ZurkLedEnableTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        // Differs from the Qmve LED item in both tag (0x0A, not 0x02) and source column, so the
        // two classes can't be merged.
        return tlv::bytes(buf, pos, {0x00, 0x0A, 0x01, tlv::detectorOf(d).rfDetectors_zurk_ledEnabled});
    }
};

class QmveArmAwarenessTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        // Three conditions must hold together: bit 3 of the pending update mask is set, the
        // panel's communication method is not 1, and the device asks for the path. A mask of 0x0C
        // passes the first test, 0x07 does not. The device is only asked when the first two hold.
        const bool on = (d->readStatus()._configurationUpdateRequired & 8u) != 0 &&
                        area().panelParameters.panel_config_communicationMethod != 1 && d->needWalkTestDisablePath();
        return tlv::bytes(buf, pos, {0x00, 0x06, 0x01, static_cast<uint8_t>(on ? 1 : 0)});
    }
};

class ZurkArmAwarenessTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        // Combines the detector's own setting with the arm state at the moment of building. The
        // payload therefore holds a snapshot, and a later change of arm state needs a new build to
        // reach the camera.
        const bool on = tlv::detectorOf(d).rfDetectors_cameraParams_armAwareness != 0 &&
                        Device::IsOnePartitionInArm(d->getGlobalId());
        return tlv::bytes(buf, pos, {0x00, 0x06, 0x01, static_cast<uint8_t>(on ? 1 : 0)});
    }
};

class QmveVideoParamsTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        // The zone's perimeter flag picks slot 9, otherwise slot 1 is used. A missing detector row
        // has the flag at 0 and so takes slot 1.
        const videoprofiles_tbl_t &p =
            profile(tlv::detectorOf(d).zoneMode.scenario_perimetral != 0 ? kPerimeterProfile : kDefaultProfile);
        // Quality comes from the chosen profile, and the seventh value is fixed at 3 for this
        // model.
        return videoParams(buf, pos, p, p.videoProfiles_qmve_quality, flashModeOf(d), 3);
    }
};

class ZurkVideoParamsTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        // Uses slot 9 whatever the zone mode is. Picture count, interval and resolution still come
        // from that profile, but quality and the seventh value are sent as 0.
        return videoParams(buf, pos, profile(kPerimeterProfile), 0, flashModeOf(d), 0);
    }
};

class ZurkIrBlockWindowTlv : public BaseTlv {
  public:
    uint32_t Build(Device *, uint8_t *buf, uint32_t pos) override
    {
        // Constant item: a length of 2 and two fixed values, with nothing read from the device or
        // the panel.
        return tlv::bytes(buf, pos, {0x00, 0x04, 0x02, 0x01, 0x0C});
    }
};

class ZurkRangeTlv : public BaseTlv {
  public:
    uint32_t Build(Device *, uint8_t *buf, uint32_t pos) override
    {
        return tlv::bytes(buf, pos, {0x00, 0x08, 0x01, 0x00});
    }
};

/* ---- Qmvep (Ovar1+) ---- */

class QmvepResetTlv : public BaseTlv {
  public:
    uint32_t Build(Device *, uint8_t *buf, uint32_t pos) override
    {
        // The lambda runs inside tlv::logged(), which takes the item name for the log; the
        // position returned by the lambda is the item's result.
        return tlv::logged("QmvepResetTlv", [&] { return tlv::bytes(buf, pos, {0x00}); });
    }
};

class QmvepSupervisionMsgPeriodTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        return tlv::logged("QmvepSupervisionMsgPeriodTlv", [&] {
            // The arguments after pos are the tag, the value size in bytes and the value. Minutes
            // are turned into seconds, so a period of 60 is sent as 3600, which is 0x0E10 and goes
            // out as 10 0E.
            return tlv::plusItem(buf, pos, 3, 2,
                                 static_cast<uint16_t>(vtldb_getSupervisoryPeriod(d->getGlobalId()) * 60));
        });
    }
};

class QmvepBitIntervalTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        return tlv::logged("QmvepBitIntervalTlv", [&] {
            // Sent as stored, without a unit conversion, in contrast to the supervision period
            // above.
            return tlv::plusItem(
                buf, pos, 9, 2,
                static_cast<uint16_t>(tlv::detectorOf(d).rfDetectors_newDevicesCommon_periodicBitExecution));
        });
    }
};

class QmvepTimeStampTlv : public BaseTlv {
  public:
    uint32_t Build(Device *, uint8_t *buf, uint32_t pos) override
    {
        // May add nothing: tlv::timeStamp() returns pos unchanged while the system time is not
        // valid.
        return tlv::logged("QmvepTimeStampTlv", [&] { return tlv::timeStamp(buf, pos); });
    }
};

class QmvepLedEnableTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        return tlv::logged("QmvepLedEnableTlv", [&] {
            return tlv::plusItem(buf, pos, 2, 1, tlv::detectorOf(d).rfDetectors_mefa_ledEnabled);
        });
    }
};

class QmvepArmAwarenessTlv : public BaseTlv {
  public:
    uint32_t Build(Device *, uint8_t *buf, uint32_t pos) override
    {
        return tlv::logged("QmvepArmAwarenessTlv", [&] {
            // A panel-wide setting, not one from the detector's row, so cameras of this model get
            // the same value.
            return tlv::plusItem(buf, pos, 26, 2, area().videoProfileSettings.videoProfiles_semiArmAware);
        });
    }
};

// Folds profile number and flash mode into one byte: adding 10 stands for a flash mode of 0. With
// stored profile 3, a camera that supports profiles gets 3 when the flash mode is non-zero and 13
// when it is 0. A camera whose version lacks profile support gets 0 or 10, and the stored number
// is ignored.
class QmvepSelectProfileTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        return tlv::logged("QmvepSelectProfileTlv", [&] {
            // Read straight from shared memory, not through flashModeOf(), so the Cameras object
            // is not consulted here.
            const uint8_t flash = area().videoProfileSettings.videoProfiles_cameraFlashMode;
            const uint8_t chosen = profile(kDefaultProfile).videoProfiles_qmvep_profile;
            uint8_t value = 0;
            if (isQmvepVersionSupportProfile(d->getGlobalId())) {
                value = flash != 0 ? chosen : static_cast<uint8_t>(chosen + 10);
            } else {
                value = flash != 0 ? 0 : 10;
            }
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "video Profile [%d] was selected", value);
            return tlv::plusItem(buf, pos, 24, 1, value);
        });
    }
};

/* ---- Nopv (Hax edition camera, Ovar2+) ---- */

class NopvSupervisionMsgPeriodTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        // Taken from the detector's row, unlike the Qmvep item, which asks
        // vtldb_getSupervisoryPeriod(). Without a row the period is sent as 0.
        const uint32_t minutes = tlv::detectorOf(d).rfDetectors_periodicSupervisory;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "NopvSupervisionMsgPeriodTlv::Build periodicSupervisory [%d]",
                   static_cast<int>(minutes));
        return tlv::plusItem(buf, pos, 3, 2, static_cast<uint16_t>(minutes * 60));
    }
};

class NopvIrBlockWindowTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        return tlv::slidingWindow(d, buf, pos, "NopvIrBlockWindowTlv");
    }
};

class NopvSensitivityLevelTlv : public BaseTlv {
  public:
    uint32_t Build(Device *, uint8_t *buf, uint32_t pos) override
    {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "NopvSensitivityLevelTlv::Build periodicSupervisory [%d]", 1);
        // The level is fixed at 1; the sensitivity column used for the Ovar1 cameras is not read.
        return tlv::plusItem(buf, pos, 5, 1, 1);
    }
};

class NopvIrModeTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        // A pet immune detector gets mode 1 and others get 3. A missing row reads as not immune
        // and so gives 3.
        const uint8_t mode = tlv::detectorOf(d).rfDetectors_qmve_isPetImmune != 0 ? 1 : 3;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "NopvIrModeTlv::Build IR mode [%d]", mode);
        return tlv::plusItem(buf, pos, 7, 1, mode);
    }
};

class NopvBitIntervalTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        const uint16_t minutes =
            static_cast<uint16_t>(tlv::detectorOf(d).rfDetectors_newDevicesCommon_periodicBitExecution);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "NopvBitIntervalTlv::Build BIT interval [%d]", minutes);
        return tlv::plusItem(buf, pos, 9, 2, minutes);
    }
};

class NopvTimeStampTlv : public BaseTlv {
  public:
    // When the system time is not valid the item is absent, and the items after it move up by its
    // size. Nothing should rely on fixed offsets in this payload.
    uint32_t Build(Device *, uint8_t *buf, uint32_t pos) override { return tlv::timeStamp(buf, pos); }
};

class NopvLidCheckTlv : public BaseTlv {
  public:
    uint32_t Build(Device *, uint8_t *buf, uint32_t pos) override
    {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "NopvLidCheckTlv::Build LID check [%d]", 1);
        // The check is switched to 1 for each payload; no setting controls it.
        return tlv::plusItem(buf, pos, 19, 1, 1);
    }
};

class NopvLuxLevelTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        const uint8_t lux = tlv::detectorOf(d).rfDetectors_mefa_luxLevel;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "NopvLuxLevelTlv::Build lux level [%d]", lux);
        return tlv::plusItem(buf, pos, 20, 1, lux);
    }
};

class NopvInactivityTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        // Comes from the zone mode part of the detector's row, not from the column group used by
        // the LED and lux items.
        const uint8_t inactivity = tlv::detectorOf(d).zoneMode.mode_inactivity;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "NopvInactivityTlv::Build inactivity [%d]", inactivity);
        return tlv::plusItem(buf, pos, 21, 1, inactivity);
    }
};

class NopvSelectProfileTlv : public BaseTlv {
  public:
    uint32_t Build(Device *, uint8_t *buf, uint32_t pos) override
    {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "NopvSelectProfileTlv::Build select profile [%d]", 5);
        // The profile is fixed at 5, so neither the panel's stored profile nor its flash mode has
        // a say, in contrast to the Qmvep item with the same tag.
        return tlv::plusItem(buf, pos, 24, 1, 5);
    }
};

class NopvLedEnableTlv : public BaseTlv {
  public:
    uint32_t Build(Device *d, uint8_t *buf, uint32_t pos) override
    {
        const uint8_t led = tlv::detectorOf(d).rfDetectors_mefa_ledEnabled;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "NopvLedEnableTlv::Build flash [%d]", led);
        // Reads the same column as the Qmvep LED item but sends it under tag 25 instead of 2.
        return tlv::plusItem(buf, pos, 25, 1, led);
    }
};

/* ---- Builders ---- */

QmveRfTlvParameterBuilder::QmveRfTlvParameterBuilder()
{
    // Fills sets 0 to 3 with the common reset and query items; the model's own configuration goes
    // to set 4. Items are sent in the order they are added.
    addResetAndQueries();
    add(4, new QmveSupervisionMsgPeriodTlv());
    add(4, new InformationMsgPeriodTlv());
    add(4, new QmveSensitivityTlv());
    add(4, new QmveVideoParamsTlv());
    add(4, new QmveArmAwarenessTlv());
    add(4, new QmveLedEnableTlv());
}

QmveRfTlvParameterBuilder *QmveRfTlvParameterBuilder::Instance()
{
    return tlv::instance<QmveRfTlvParameterBuilder>("QmveRfTlvParameterBuilder::Instance");
}

// Sets 1 and 2 stay empty, so a build for those bits logs an error and returns the position
// unchanged.
Qmve2xRfTlvParameterBuilder::Qmve2xRfTlvParameterBuilder()
{
    add(0, new DeviceResetTlv());
    add(3, new GetBatLevelTlv());
    add(3, new GetTempCelTlv());
    add(4, new Qmve2xSupervisionMsgPeriodTlv());
    add(4, new Qmve2xSensitivityTlv());
    add(4, new Qmve2xLedEnableTlv());
}

Qmve2xRfTlvParameterBuilder *Qmve2xRfTlvParameterBuilder::Instance()
{
    return tlv::instance<Qmve2xRfTlvParameterBuilder>("Qmve2xRfTlvParameterBuilder::Instance");
}

ZurkRfTlvParameterBuilder::ZurkRfTlvParameterBuilder()
{
    // Added one by one rather than through addResetAndQueries(), because that helper would also
    // fill sets 1 and 2.
    add(0, new DeviceResetTlv());
    add(3, new GetBatLevelTlv());
    add(3, new GetTempCelTlv());
    add(4, new ZurkSupervisionMsgPeriodTlv());
    add(4, new ZurkLedEnableTlv());
    add(4, new InformationMsgPeriodTlv());
    add(4, new ZurkIrBlockWindowTlv());
    add(4, new ZurkSensitivityTlv());
    add(4, new ZurkVideoParamsTlv());
    add(4, new ZurkArmAwarenessTlv());
    add(4, new ZurkRangeTlv());
}

ZurkRfTlvParameterBuilder *ZurkRfTlvParameterBuilder::Instance()
{
    return tlv::instance<ZurkRfTlvParameterBuilder>("ZurkRfTlvParameterBuilder::Instance");
}

// Sets 1 to 3 are left empty, so this model has no query payloads here, just a reset and its
// configuration.
QmvepRfTlvParameterBuilder::QmvepRfTlvParameterBuilder()
{
    add(0, new QmvepResetTlv());
    add(4, new QmvepSupervisionMsgPeriodTlv());
    add(4, new QmvepBitIntervalTlv());
    add(4, new QmvepTimeStampTlv());
    add(4, new QmvepLedEnableTlv());
    add(4, new QmvepArmAwarenessTlv());
    add(4, new QmvepSelectProfileTlv());
}

QmvepRfTlvParameterBuilder *QmvepRfTlvParameterBuilder::Instance()
{
    return tlv::instance<QmvepRfTlvParameterBuilder>("QmvepRfTlvParameterBuilder::Instance");
}

// Only set 4 is filled. A build for bit 0 adds no bytes, so a reset can't be requested through
// this builder.
NopvRfTlvParameterBuilder::NopvRfTlvParameterBuilder()
{
    add(4, new NopvSupervisionMsgPeriodTlv());
    add(4, new NopvIrBlockWindowTlv());
    add(4, new NopvSensitivityLevelTlv());
    add(4, new NopvIrModeTlv());
    add(4, new NopvBitIntervalTlv());
    add(4, new NopvTimeStampTlv());
    add(4, new NopvLidCheckTlv());
    add(4, new NopvLuxLevelTlv());
    add(4, new NopvInactivityTlv());
    add(4, new NopvSelectProfileTlv());
    add(4, new NopvLedEnableTlv());
}

NopvRfTlvParameterBuilder *NopvRfTlvParameterBuilder::Instance()
{
    return tlv::instance<NopvRfTlvParameterBuilder>("NopvRfTlvParameterBuilder::Instance");
}

// No item is added to set 4, so a configuration build for this model leaves the position as it
// was.
QmvSdRfTlvParameterBuilder::QmvSdRfTlvParameterBuilder()
{
    add(0, new DeviceResetTlv());
    add(3, new GetBatLevelTlv());
    add(3, new GetTempCelTlv());
}

QmvSdRfTlvParameterBuilder *QmvSdRfTlvParameterBuilder::Instance()
{
    return tlv::instance<QmvSdRfTlvParameterBuilder>("QmvSdRfTlvParameterBuilder::Instance");
}

QmvRfTlvParameterBuilder *QmvRfTlvParameterBuilder::Instance()
{
    return tlv::instance<QmvRfTlvParameterBuilder>("QmvRfTlvParameterBuilder::Instance");
}

// Replaces the item lists: buf is treated as a complete message, not as a payload, and the
// configuration bit and start position are ignored. The caller must pass a buffer that is large
// enough and suitably aligned for mdl_ovar_msg_type. Returns 0 on success, not an end position as
// the base method does, and -1 on failure.
int32_t QmvRfTlvParameterBuilder::BuildPayload(Device *device, uint32_t, uint8_t *buf, uint32_t)
{
    constexpr uint8_t kVideoConfigurationParameters = 33;
    // The array size also sets the length given to the header and to the copy, so a change of the
    // bytes must keep all 28 or adjust the size with them.
    static const uint8_t kPayload[28] = {0x00, 0x19, 0x01, 0x01, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x00,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01,
                                         0x03, 0x98, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00};
    auto *message = reinterpret_cast<mdl_ovar_msg_type *>(buf);
    ExtRFMsgHandler *handler = device != nullptr ? device->getHandler() : nullptr;
    const uint32_t serial = device != nullptr ? device->getFullDeviceSerial() : 0;
    // A null device leaves handler null, so the first test ends the condition before device is
    // used in the call. The device number argument is the low byte of the serial: 0x1234ABCD gives
    // 0xCD.
    if (handler == nullptr || handler->deviceRfMessage_FillHeaderMsg2Send(
                                  message, kVideoConfigurationParameters, 0, MDL_OVAR2, device->getRfId(),
                                  RF_API_DEV_TYPE_QMV_ALT, static_cast<uint8_t>(serial & 0xFF), 0, 0, 0, 0, serial,
                                  true, true, sizeof kPayload, RF_MSG_TYPE_CMD, 0) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "SendRfMsgTakeVideo failed");
        return -1;
    }
    // Copied only after the header was filled successfully; on failure the fixed bytes are not
    // written.
    std::memcpy(message->payload, kPayload, sizeof kPayload);
    return 0;
}
