// The keypad tag reader's messages through its own handling: the arm, SOS
// and status keys and the code and tag items (type, length, value) of
// opcode 0xB5, whose counts and lengths come from outside.
// Byte 0 picks the opcode; byte 1: the declared payload length; the rest:
// the payload (the status word, the force flag or item count, the items).
#include "periphd_fuzz.h"
#include "rf_api_vtl.h"
#include "tag_readers/TrKpd.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    if (size < 2) {
        return 0;
    }
    constexpr uint8_t kKeypad = 3;
    constexpr uint32_t kSerial = 0x91000003;
    static TrKpd *keypad = [] {
        shared_memory_s *area = fuzzboard::boardArea();
        periphdfuzz::learned(area, kKeypad, RF_API_DEV_TYPE_TRKPD, kSerial);
        area->panelParameters.tagReaders_numberOfRetries = 3;
        users_tbl_t &user = area->users[1];
        user.user_id = 1;
        std::strcpy(user.user_accessCode, "1234");
        std::strcpy(user.user_disarm_main_hours, "00:00-23:59");
        area->tags[1].tag_serialNumber = 0x1122334455667788ull;
        area->tags[1].tag_userId = 1;
        return dynamic_cast<TrKpd *>(DevMgr::m_deviceDb->constructDevice(kKeypad, RF_API_DEV_TYPE_TRKPD, false));
    }();
    if (keypad == nullptr) {
        return 0;
    }
    static const uint8_t kOpcodes[] = {LQ5_FULL_ARM, LQ5_DAY_ARM,   LQ5_SOS,
                                       LQ5_STATUS,   LQ5_NIGHT_ARM, TRKPD_CODE_AND_OR_TAG_PRESENT};
    mdl_ovar_msg_type m{};
    m.protocol = MDL_OVAR2;
    m.rfId = kKeypad;
    m.deviceType = static_cast<uint8_t>(RF_API_DEV_TYPE_TRKPD);
    m.serialNumber = kSerial;
    m.opcode = kOpcodes[data[0] % sizeof kOpcodes];
    const size_t bytes = std::min<size_t>(size - 2, MDL_OVAR_PAYLOAD_MAX);
    std::memcpy(m.payload, data + 2, bytes);
    // The declared length may differ from what came: the keypad must hold to the record.
    m.payloadLength = data[1];
    RegistryLock registry = lockRegistry();
    // A lock from earlier input would refuse every message: start unlocked.
    fuzzboard::boardArea()->TagReaders[kKeypad].tagReaders_islocked = 0;
    keypad->ProcessUniqueMessage(&m);
    keypad->currentScenario->StopScenario(*keypad, true);
    return 0;
}
