// CRC and byte-order helpers.
#include "sysUtils.h"

#include <array>
#include <cstring>

namespace {

// Computes table-driven CRCs and a byte sum, and swaps, reverses, reads and writes bytes in the
// caller's buffers. Both tables are built at compile time with one entry per byte value, so the
// CRC loops advance a byte at a time. Nothing but these constants is shared, so the functions need
// no order of calls.
constexpr std::array<uint16_t, 256> makeCrc16Table()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            // Entry 1 starts as 0x0100, reaches 0x8000 after seven shifts, and the eighth step
            // gives 0x8005.
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 256> makeCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            // The mirrored form shifts right: entry 128 is 1 after seven steps and 0xEDB88320
            // after the eighth.
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> crc16_table = makeCrc16Table();
constexpr std::array<uint32_t, 256> crc32_table = makeCrc32Table();

} // namespace

uint16_t sysUtils_Crc16(uint16_t initial, const uint8_t *data, size_t length)
{
    uint16_t crc = initial;
    for (size_t i = 0; data != nullptr && i < length; ++i) {
        crc = static_cast<uint16_t>(crc16_table[((crc >> 8) ^ data[i]) & 0xFF] ^ (crc << 8));
    }
    return crc;
}

uint32_t sysUtils_CRC32(uint32_t crc, const uint8_t *data, size_t length)
{
    if (data == nullptr || length == 0) {
        return crc;
    }
    // Undoes the closing inversion of an earlier call, so its result can be passed in to continue
    // over the next block.
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc = crc32_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

uint32_t sysUtils_Checksum(const uint8_t *data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; data != nullptr && i < length; ++i) {
        sum += data[i];
    }
    return sum;
}

uint32_t sysUtils_Invert4Bytes(uint32_t value)
{
    return __builtin_bswap32(value);
}

uint16_t sysUtils_Invert2Bytes(uint16_t value)
{
    return __builtin_bswap16(value);
}

void sysUtils_ReverseArray(uint8_t *bytes, size_t length)
{
    // Half the length is enough; an odd length leaves the middle byte in place.
    for (size_t i = 0; bytes != nullptr && i < length / 2; ++i) {
        const uint8_t t = bytes[i];
        bytes[i] = bytes[length - 1 - i];
        bytes[length - 1 - i] = t;
    }
}

uint32_t sysUtils_GetLastSetBitPos(void)
{
    return 0;
}

uint16_t sysUtils_GetU16(const uint8_t *at)
{
    // memcpy allows any alignment. The order is the host's: bytes 34 12 give 0x1234 on a
    // little-endian machine.
    uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

uint32_t sysUtils_GetU32(const uint8_t *at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void sysUtils_PutU16(uint8_t *at, uint16_t value)
{
    std::memcpy(at, &value, sizeof value);
}

void sysUtils_PutU32(uint8_t *at, uint32_t value)
{
    std::memcpy(at, &value, sizeof value);
}
