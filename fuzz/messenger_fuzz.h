// The messenger's modules on a fuzz board: the shared record with an account
// and a SIM number, no broker (publishes fail and are logged) and no queues
// (what would be queued is refused and logged).
#ifndef PANEL_FUZZ_MESSENGER_FUZZ_H
#define PANEL_FUZZ_MESSENGER_FUZZ_H

#include "fuzz_board.h"
#include "messenger.h"

#include <cstring>

namespace messengerfuzz {

inline void setUp()
{
    static const bool done = [] {
        shared_memory_s *area = fuzzboard::boardArea();
        std::memcpy(area->accountNumber.accountNumber, "00001234", 8);
        std::memcpy(area->cellular.cellular_simPhoneNumber, "600123456", 9);
        area->panelParameters.panel_config_communicationMethod = MESSENGER_COMM_METHOD_CCS;
        std::strcpy(MOD_NAME, "MESSENG");
        return true;
    }();
    (void)done;
}

} // namespace messengerfuzz

#endif
