// The generation-specific constant data arrives in a device's radio message:
// decoding must take nothing from beyond the payload, refuse a short one
// with the record untouched, and leave every text terminated.
//
// Input: byte 0 chooses the generation (modulo 3), byte 1 the device type
// (odd: the Qmvep type 59, which swaps two camera bytes; even: a Qmv, 38);
// the rest is the payload.
#include "db_const_data_payload.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const auto generation = static_cast<const_data_payload::Generation>(data[0] % 3);
    const uint32_t deviceType = (data[1] & 1) != 0 ? 59 : 38;
    // An exact-size heap copy, so ASan sees any read past the payload.
    std::vector<uint8_t> payload(data + 2, data + size);

    const_data_tbl_t cd;
    std::memset(&cd, 0xA5, sizeof cd);
    const_data_tbl_t before = cd;
    const bool taken = const_data_payload::decode(generation, deviceType, payload.empty() ? nullptr : payload.data(),
                                                  payload.size(), cd);
    if (taken != (payload.size() >= const_data_payload::minimumLength(generation))) {
        __builtin_trap();
    }
    if (!taken && std::memcmp(&before, &cd, sizeof cd) != 0) {
        __builtin_trap();
    }
    if (taken && generation == const_data_payload::Generation::Ovar2 &&
        (cd.CD_applicationName[3] != '\0' || cd.CD_modemApplicationName[3] != '\0')) {
        __builtin_trap();
    }
    // The texts a generation does not fill keep their bytes.
    if (generation != const_data_payload::Generation::Ovar2 &&
        std::memcmp(cd.CD_applicationName, before.CD_applicationName, sizeof cd.CD_applicationName) != 0) {
        __builtin_trap();
    }
    return 0;
}
