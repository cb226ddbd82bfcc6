// The Lq5 reader's USER_INTERFACE messages through its own handling: key
// messages and tag UID records (length byte, UID, tag information), plain
// or enciphered as the reader sends them, in free or authentication mode.
// Byte 0: bit 0 authentication mode, bit 1 enciphered, bits 2 to 7 pick the
// sub-opcode; byte 1: the declared payload length; the rest: the payload.
#include "Ovar1Cipher.h"
#include "db_UserInterfaces.h"
#include "periphd_fuzz.h"
#include "tag_readers/Lq5.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    if (size < 2) {
        return 0;
    }
    constexpr uint8_t kReader = 2;
    constexpr uint32_t kSerial = 0x28000002;
    static Lq5 *reader = [] {
        shared_memory_s *area = fuzzboard::boardArea();
        periphdfuzz::learned(area, kReader, 40, kSerial, 6);
        tagreaders_tbl_t &r = area->TagReaders[kReader];
        r.tagReaders_lq5_upperLeft = 0;
        r.tagReaders_lq5_lowerLeft = 1;
        r.tagReaders_lq5_lowerRight = 3;
        r.tagReaders_lq5_upperRight = 4;
        r.tagReaders_lq5_center = 7;
        r.tagReaders_lq5_enableBeeps = 1;
        userinterfaces_tbl_t &ui = area->userInterfaces[10];
        ui.userInterfaces_type = USERINTERFACE_TYPE_TAG;
        ui.userInterfaces_serialNumber = 0x1122334455667788ull;
        ui.userInterfaces_securityLevel = USERINTERFACE_LEVEL_STANDARD;
        ui.userInterfaces_active = 1;
        return dynamic_cast<Lq5 *>(DevMgr::m_deviceDb->constructDevice(kReader, 40, false));
    }();
    if (reader == nullptr) {
        return 0;
    }
    static const uint8_t kSubOpcodes[] = {2, 3, 12, 14, 16, 7};
    static uint32_t sequence = 0;
    shared_memory_s *area = fuzzboard::boardArea();
    area->TagReaders[kReader].tagReaders_lq5_functionality = (data[0] & 1) != 0 ? 2 : 1;
    mdl_ovar_msg_type m{};
    m.protocol = MDL_OVAR1;
    m.rfId = kReader;
    m.deviceType = 40;
    m.serialNumber = kSerial;
    m.opcode = 5;
    m.subOpcode = kSubOpcodes[(data[0] >> 2) % sizeof kSubOpcodes];
    const size_t bytes = std::min<size_t>(size - 2, MDL_OVAR_PAYLOAD_MAX);
    std::memcpy(m.payload, data + 2, bytes);
    // The declared length may differ from what came: the reader must hold to the record.
    m.payloadLength = data[1];
    if ((data[0] & 2) != 0) {
        m.payloadLength = static_cast<uint32_t>(std::min<size_t>(bytes, 27));
        if (ovar1DeviceEncryption(&m, ++sequence, kSerial) != 0) {
            return 0;
        }
    }
    RegistryLock registry = lockRegistry();
    reader->ProcessUniqueMessage(&m);
    return 0;
}
