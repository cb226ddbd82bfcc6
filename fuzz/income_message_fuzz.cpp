// Station frames and DTMF keys as the panel receives them: no crash, no read
// past the frame (it is copied to a buffer of its exact length, which the
// sanitizers watch), no write past the 292-byte command record.
//
// Input: byte 0 chooses the entry. Even: the rest (at most 4200 bytes) is one
// frame, from source (byte 0 >> 1) & 1, with an SMS origin when bit 2 is set.
// Odd: every other byte is one key for the DTMF collector.
// The board is the target's own, with the DTMF code "1234" stored; there is
// no broker: publishing fails and is only logged.
#include "fuzz_board.h"
#include "msgkit.h"
#include "shmem.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static shared_memory_s *area = [] {
        shared_memory_s *a = fuzzboard::boardArea();
        std::memcpy(a->passwords.password_cmsDtmfCode, "1234", 4);
        return a;
    }();
    (void)area;
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    ++data;
    --size;
    if ((selector & 1) == 0) {
        const size_t length = size > 4200 ? 4200 : size;
        std::unique_ptr<char[]> frame(new char[length > 0 ? length : 1]);
        std::memcpy(frame.get(), data, length);
        const uint32_t source = (selector >> 1) & 1u;
        const char *origin = (selector & 4) != 0 ? "+33612345678" : nullptr;
        MESSENGER_ProcessIncomeMessage(length > 0 ? frame.get() : nullptr, static_cast<uint32_t>(length), source,
                                       origin);
    } else {
        for (size_t i = 0; i < size; ++i) {
            MESSENGER_ProcessIncomeDTMFdigit(static_cast<char>(data[i]));
        }
    }
    return 0;
}
