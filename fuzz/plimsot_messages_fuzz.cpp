// The secure-tag handling and the old-protocol Lq5's tag: byte 0 picks the
// road, the rest is its input.
//   0  a presented tag on a 6.06 reader: byte 1 the tag information, bytes
//      2 to 9 the UID (a known user's UID when byte 1 bit 0 of byte 10 is set)
//   1  the reader's lock acknowledgement (the payload as it came)
//   2  its key-table acknowledgement
//   3  base64ToHexString of the text, into a buffer of byte 1 bytes
//   4  the key service's JSON answer
//   5  the old reader's tag payload; with byte 1 odd its CRC made right
#include "db_PlimsotKeys.h"
#include "db_UserInterfaces.h"
#include "periphd_fuzz.h"
#include "tag_readers/Lq5.h"
#include "tag_readers/Lq5Old.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t kReader = 2;
constexpr uint64_t kUserTag = 0x1122334455667788ull;

Lq5 *plimsotReader()
{
    static Lq5 *reader = [] {
        shared_memory_s *area = fuzzboard::boardArea();
        periphdfuzz::learned(area, kReader, 40, 0x28000002, 6);
        area->Devices[TAGREADERS_GLOBAL_ID_OFFSET + kReader].constData.CD_softwareSubVersion = 6;
        area->TagReaders[kReader].tagReaders_lq5_enableBeeps = 1;
        userinterfaces_tbl_t &ui = area->userInterfaces[10];
        ui.userInterfaces_type = USERINTERFACE_TYPE_TAG;
        ui.userInterfaces_serialNumber = kUserTag;
        ui.userInterfaces_securityLevel = USERINTERFACE_LEVEL_STANDARD;
        ui.userInterfaces_active = 1;
        return dynamic_cast<Lq5 *>(DevMgr::m_deviceDb->constructDevice(kReader, 40, false));
    }();
    return reader;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    if (size < 2) {
        return 0;
    }
    const uint8_t *in = data + 1;
    const size_t n = std::min<size_t>(size - 1, MDL_OVAR_PAYLOAD_MAX);
    switch (data[0] % 6) {
    case 0:
    case 1:
    case 2: {
        Lq5 *reader = plimsotReader();
        if (reader == nullptr) {
            return 0;
        }
        RegistryLock registry = lockRegistry();
        if (data[0] % 6 == 1) {
            reader->plimsotHandler()->handleTagLockAck(in, static_cast<uint32_t>(n));
        } else if (data[0] % 6 == 2) {
            reader->plimsotHandler()->handleTableTxAck(in, static_cast<uint32_t>(n));
        } else {
            uint64_t serial = 0;
            for (size_t i = 1; i < 9 && i < n; ++i) {
                serial = serial << 8 | in[i];
            }
            if (n > 9 && (in[9] & 1) != 0) {
                serial = kUserTag;
            }
            const S_RfApi_Ui_Plimsot_TagInfos info{in[0]};
            E_TagType type = TAG_TYPE_STANDARD;
            reader->plimsotHandler()->handleTag(&info, serial, type);
        }
        break;
    }
    case 3: {
        char out[600] = {};
        const std::string text(reinterpret_cast<const char *>(in + 1), size - 2);
        base64ToHexString(text, out, std::min<unsigned>(in[0], sizeof out));
        break;
    }
    case 4: {
        S_Periphd_Plimsot_KeyRequest record{};
        std::memcpy(record.uid, "1122334455667788", sizeof record.uid);
        record.status = DOWNLOAD_AES_KEY_ERROR;
        Lq5::PlimsotHandler::parseKeyAnswer(std::string(reinterpret_cast<const char *>(in), size - 1), record);
        break;
    }
    default: {
        Lq5_Ovar1Old *old = dynamic_cast<Lq5_Ovar1Old *>(DevMgr::m_deviceDb->getDeviceById(7, 40));
        if (old == nullptr) {
            return 0;
        }
        mdl_ovar_msg_type m{};
        m.protocol = MDL_OVAR1_OLD;
        m.rfId = 7;
        m.deviceType = 40;
        m.opcode = Lq5_Ovar1Old::TAG_8_BYTE_PRESENT;
        const size_t bytes = n - 1;
        std::memcpy(m.payload, in + 1, bytes);
        m.payloadLength = static_cast<uint32_t>(bytes);
        if ((in[0] & 1) != 0 && bytes >= 13) {
            const uint16_t crc = Lq5_Ovar1Old::getTagSerialNumberCRC16(m.payload + 2, 9);
            m.payload[11] = static_cast<uint8_t>(crc >> 8);
            m.payload[12] = static_cast<uint8_t>(crc);
        }
        RegistryLock registry = lockRegistry();
        old->ProcessUniqueMessage(&m);
        break;
    }
    }
    // The key service's threads end before the next input.
    Lq5::PlimsotHandler::waitServiceThreads(15000);
    return 0;
}
