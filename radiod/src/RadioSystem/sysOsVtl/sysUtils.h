/*
 * CRC and byte-order helpers of radiod's link code.
 */
#ifndef SYS_UTILS_H
#define SYS_UTILS_H

#include <stddef.h>
#include <stdint.h>

/* CRC-16, polynomial 0x8005, most significant bit first, no reflection, no
 * final XOR: initial 0xFFFF gives CRC-16/CMS (the link frame), 0 CRC-16/UMTS. */
uint16_t sysUtils_Crc16(uint16_t initial, const uint8_t *data, size_t length);
/* The standard reflected CRC-32 (0xEDB88320), inverted before and after;
 * no data or length 0 returns crc unchanged. */
uint32_t sysUtils_CRC32(uint32_t crc, const uint8_t *data, size_t length);
uint32_t sysUtils_Checksum(const uint8_t *data, size_t length);
uint32_t sysUtils_Invert4Bytes(uint32_t value);
uint16_t sysUtils_Invert2Bytes(uint16_t value);
void sysUtils_ReverseArray(uint8_t *bytes, size_t length);
uint32_t sysUtils_GetLastSetBitPos(void);

/* Little-endian fields of byte buffers (the link's and the records'). */
uint16_t sysUtils_GetU16(const uint8_t *at);
uint32_t sysUtils_GetU32(const uint8_t *at);
void sysUtils_PutU16(uint8_t *at, uint16_t value);
void sysUtils_PutU32(uint8_t *at, uint32_t value);

#endif /* SYS_UTILS_H */
