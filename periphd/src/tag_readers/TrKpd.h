/*
 * The keypad tag reader: an Ovar2 unit with a keypad for user codes, a tag
 * antenna and keys for full, day and night arming, SOS and status. Each key
 * arrives as an opcode of its own; codes and tags arrive as TLV items
 * (type, length, value) that the reader decodes for its scenarios. A keypad
 * locked after too many wrong codes refuses everything but SOS until its
 * blocking timer ends the lock.
 */
#ifndef PERIPHD_TR_KPD_H
#define PERIPHD_TR_KPD_H

#include "tag_readers/TagReader.h"
#include "tag_readers/TrKpdCodeAndOrTagScenario.h"
#include "tag_readers/TrKpdSecurityScenario.h"
#include "tag_readers/TrPanicScenario.h"
#include "tag_readers/TrSleepScenario.h"
#include "tag_readers/TrStatusScenario.h"
#include "tag_readers/TrTagLearningScenario.h"

#include <cstdint>
#include <string>

/* Opcodes of the keypad's messages. */
enum E_TrKpdOpcode : uint8_t {
    LQ5_FULL_ARM = 0xA0,
    LQ5_DAY_ARM = 0xA1,
    LQ5_SOS = 0xA3,
    LQ5_STATUS = 0xA4,
    LQ5_NIGHT_ARM = 0xA5,
    TRKPD_CODE_AND_OR_TAG_PRESENT = 0xB5,
};

/* Types of the TLV items of TRKPD_CODE_AND_OR_TAG_PRESENT. */
enum E_TrKpdTlvType : uint8_t {
    TLV_TYPE_TAG_SN = 0,
    TLV_TYPE_CODE = 1,
};

/* The serial of a tag item that could not be decoded (its length is not 8). */
constexpr uint64_t kTrKpdBadTagSerial = UINT64_MAX;

/* One TLV item inside a message's payload. */
struct TrKpdTlv {
    uint8_t type = 0;
    uint8_t length = 0;
    const uint8_t *value = nullptr;
};

class TrKpd : public TagReader {
  public:
    explicit TrKpd(uint8_t rfId);

    /* ---- Device ---- */
    void ProcessUniqueMessage(mdl_ovar_msg_type *message) override;
    /* A tamper opening of a reader whose partition is not disarmed. */
    bool IsThisSecurityEvent(sec_cmd command, dev_mgmt_ovar_events_enum event, devicePartitionInformation_t &partition,
                             DeviceDetectionSrtSrfPoseseType_t &kind) override;
    uint8_t RfStrengthTranslated(uint8_t lqi, int8_t rssi) override;
    const char *className() const override { return "TrKpd"; }

    /* ---- TagReader ---- */
    const char *Name() override { return "TrKpd"; }
    void SetSleepScenario() override;
    void SetTagScenario(uint64_t serial) override;
    void SetCodeScenario(const std::string &code) override;
    void SetCodeAndTagScenario(const std::string &code, uint64_t serial) override;
    void SetTagLearningScenario() override {}
    void OnTimeOut(void *timerId) override;
    void SendDeviceStatusToServer(uint32_t status) override;

    /* The stored lock holds: without expiry, or before it. A lock whose
     * expiry has passed ends here (its timer did not end it: it was stored
     * before the program started, or by another program). */
    bool isLocked();
    /* The blocking period ended: unlocks, unless the lock has no expiry.
     * True when the keypad is no longer locked. */
    bool BlockPeriodEnded();

    /* ---- The TLV items (payload: the message's payload, bounded) ---- */
    /* The item at offset; false when its header or value runs past length. */
    static bool ReadTlv(const uint8_t *payload, uint32_t length, uint32_t offset, TrKpdTlv &item);
    /* A tag item's serial; kTrKpdBadTagSerial unless its length is 8. */
    static uint64_t ExtractTagSerialNumber(const TrKpdTlv &item);
    /* No tag: serial 0 or a tag item that could not be decoded. Such a
     * serial is never learned and never matches a stored tag. */
    static bool isNoTag(uint64_t serial) { return serial == 0 || serial == kTrKpdBadTagSerial; }
    /* A code item's text: each byte as a decimal number. */
    static std::string ExtractCode(const TrKpdTlv &item);
    /* Two items, a code and a tag in either order, starting at offset. */
    static bool ExtractCodeAndTag(const uint8_t *payload, uint32_t length, uint32_t offset, std::string &code,
                                  uint64_t &serial);

    /* The model's scenarios, shared by every keypad. */
    static TrKpdSleepScenario mpTrKpdSleepScenario;
    static TrKpdStatusScenario mpTrKpdStatusScenario;
    static TrKpdPanicScenario mpTrKpdPanicScenario;
    static TrKpdFullArmScenario mpTrKpdFullArmScenario;
    static TrKpdDayArmScenario mpTrKpdDayArmScenario;
    static TrKpdNightArmScenario mpTrKpdNightArmScenario;
    static TrKpdCodeAndOrTagScenario mpTrKpdCodeAndOrTagScenario;
    static TrKpdLearningScenario mpTrKpdLearningScenario;

  private:
    /* A lock stored before the program started: a past expiry ends it now,
     * a future one when its time is up. */
    void resumeStoredLock();
    void armKey(const char *what, TrKpdSecurityScenario &scenario, uint8_t key, int number, const uint8_t *payload,
                uint32_t length);
    void selectAndStart(TrBaseScenario &scenario, uint8_t key, int number);
    void CodeAndOrTagPresent(const uint8_t *payload, uint32_t length);
};

#endif
