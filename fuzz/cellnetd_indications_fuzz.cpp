// Modem indications of any length through cellnetd's callback: the first
// byte picks the indication, the rest is its record (often shorter than its
// layout). On a board of its own: routes are journalled, never made.
#include "cellnetd.h"
#include "fuzz_board.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        (void)fuzzboard::boardArea();
        plteNetworkMngrDataHandle->supervisorQueue = static_cast<mqd_t>(-1);
        return true;
    }();
    (void)ready;
    static const uint32_t kIds[] = {MCM_IND_DATA_CALL,       MCM_IND_VOICE_REGISTRATION, MCM_IND_DATA_REGISTRATION,
                                    MCM_IND_SIGNAL_STRENGTH, MCM_IND_CELL_ACCESS,        MCM_IND_NITZ_TIME,
                                    MCM_IND_SIM_CARD_STATUS, MCM_IND_SIM_REFRESH,        0x777};
    if (size == 0) {
        return 0;
    }
    const uint32_t id = kIds[data[0] % (sizeof kIds / sizeof kIds[0])];
    // A copy of exactly the given length, so a read past it is caught.
    unsigned char *record = new unsigned char[size - 1 > 0 ? size - 1 : 1];
    std::memcpy(record, data + 1, size - 1);
    LTE_ind_cb(1, id, size > 1 ? record : nullptr, static_cast<uint32_t>(size - 1));
    delete[] record;
    return 0;
}
