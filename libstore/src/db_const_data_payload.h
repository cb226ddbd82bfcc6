// The generation-specific constant data that a device reports over the radio
// (db_const_data.cpp): the payload is outside input, so every field is taken
// only after the whole payload length has been checked.
#ifndef DB_CONST_DATA_PAYLOAD_H
#define DB_CONST_DATA_PAYLOAD_H

#include "db_const_data.h"

#include <cstddef>
#include <cstdint>

namespace const_data_payload {

// Radio protocol generations with specific constant data (Ovar1 has none).
enum class Generation : uint8_t {
    Ovar1Plus,
    Ovar2,
    Ovar2Plus,
};

// The shortest payload that holds every field of the generation.
uint32_t minimumLength(Generation generation);

// Takes the generation's fields from the payload into cd and leaves the other
// fields as they are. false, with nothing written, for a NULL payload or one
// shorter than minimumLength(generation).
bool decode(Generation generation, uint32_t deviceType, const uint8_t *data, size_t length, const_data_tbl_t &cd);

} // namespace const_data_payload

#endif
