// Enciphered first-generation payloads: any record through the decipher,
// with the stored sequence number from the input.
#include "Ovar1Cipher.h"
#include "periphd_fuzz.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    if (size < 8) {
        return 0;
    }
    uint32_t last = 0;
    uint32_t serial = 0;
    std::memcpy(&last, data, 4);
    std::memcpy(&serial, data + 4, 4);
    mdl_ovar_msg_type message = periphdfuzz::recordOf(data + 8, size - 8);
    ovar1Decryption(&message, &last, serial);
    return 0;
}
