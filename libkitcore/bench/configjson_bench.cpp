// configjson_bench [rounds]: builds the configuration document of a full
// panel (every device row learned, every user, dialer and phone in use) on a
// board of its own and prints the mean build and serialisation times and the
// size of the written document.
#include "ConfigJson.h"
#include "TempBoardRoot.h"
#include "rf_api_vtl.h"
#include "shmem.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Fills the rows from first + 1 to first + count; the row at first itself is not touched. The
// serial number holds the offset above the low 16 bits and the local id within them, so rows of
// different groups never share one: offset 10 and local id 3 give 0xA0003. The count must stay
// below 256, as the local id is stored in a byte.
void learn(shared_memory_s &state, int first, int count, uint32_t type)
{
    for (int localId = 1; localId <= count; ++localId) {
        Devices_s &row = state.Devices[first + localId];
        row.deviceType = type;
        row.localId = static_cast<uint8_t>(localId);
        row.serialNumber = 0x10000u * static_cast<uint32_t>(first) + static_cast<uint32_t>(localId);
        row.status._learned = LEARNED_STATE_LEARNED;
        std::strcpy(row.constData.CD_manufacturer, "VTL");
    }
}

void fullPanel(shared_memory_s &state)
{
    // The caller's memory is not initialised, so it is cleared before any row is filled; whatever
    // is not set below stays zero.
    std::memset(&state, 0, sizeof state);
    learn(state, RFDETECTORS_GLOBAL_ID_OFFSET, MAX_RF_DETECTORS_DEVICES, RF_API_DEV_TYPE_TRUX);
    learn(state, KEYFOBS_GLOBAL_ID_OFFSET, MAX_KEYFOBS_DEVICES, RF_API_DEV_TYPE_UX3);
    learn(state, SIRENS_GLOBAL_ID_OFFSET, MAX_SIRENS_DEVICES, RF_API_DEV_TYPE_WYL);
    learn(state, TAGREADERS_GLOBAL_ID_OFFSET, MAX_TAG_READERS_DEVICES, RF_API_DEV_TYPE_LQ5);
    learn(state, RFINPUTS_GLOBAL_ID_OFFSET, MAX_RF_INPUTS_DEVICES, RF_API_DEV_TYPE_JY5);
    learn(state, RFOUTPUTS_GLOBAL_ID_OFFSET, MAX_RF_OUTPUTS_DEVICES, RF_API_DEV_TYPE_DANALOCK);
    // Ids start at 1 and equal the row index, so row 0 stays empty. The types cycle through 2, 3,
    // 1.
    for (int id = 1; id < USERINTERFACES_RECORDS; ++id) {
        userinterfaces_tbl_t &user = state.userInterfaces[id];
        user.userInterfaces_id = static_cast<uint8_t>(id);
        user.userInterfaces_type = static_cast<uint8_t>(1 + id % 3);
        user.userInterfaces_serialNumber = 0xABC000u + static_cast<uint64_t>(id);
        std::snprintf(user.userInterfaces_label, sizeof user.userInterfaces_label, "User %d", id);
    }
    for (int slot = 0; slot < MAX_DIALERS; ++slot) {
        state.Dialers[slot].dialers_id = static_cast<uint8_t>(slot + 1);
        state.Dialers[slot].dialers_commType = static_cast<uint8_t>(slot % 4);
    }
    for (int slot = 0; slot < INCOMING_PHONES_RECORDS; ++slot) {
        // Slot 7 becomes 600000007; the outgoing numbers differ by their leading 7.
        std::snprintf(state.incomingPhones[slot].incomingphones_number, INCOMING_PHONE_NUMBER_SIZE, "60000%04d", slot);
    }
    for (int slot = 0; slot < OUTGOING_PHONES_RECORDS; ++slot) {
        std::snprintf(state.outgoingPhones[slot].outgoingphones_number, OUTGOING_PHONE_NUMBER_SIZE, "70000%04d", slot);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    // atoi gives 0 for text that is no number, so that ends here too, and the mean never divides
    // by zero.
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s [rounds > 0]\n", argv[0]);
        return 2;
    }
    paneltest::TempBoardRoot board;
    std::unique_ptr<shared_memory_s> state(new shared_memory_s);
    fullPanel(*state);
    ConfigJsonQubp builder;
    using Clock = std::chrono::steady_clock;
    // The braces matter: without them the sums would start from indeterminate values.
    Clock::duration building{}, serialising{};
    size_t bytes = 0;
    for (int i = 0; i < rounds; ++i) {
        // Each round builds into a new document. It is created before the first clock reading and
        // destroyed after the last, so neither cost is counted.
        nlohmann::json document;
        const Clock::time_point start = Clock::now();
        if (builder.to_json(document, state.get()) != 1) {
            std::fprintf(stderr, "build failed\n");
            return 1;
        }
        const Clock::time_point built = Clock::now();
        // The serialising time includes adding the newline and freeing the text. The size kept is
        // that of the last round.
        bytes = (document.dump(4) + "\n").size();
        serialising += Clock::now() - built;
        building += built - start;
    }
    // Converted to fractional microseconds before dividing, so nothing is truncated: 3 ms over 200
    // rounds gives 15 us.
    auto meanUs = [rounds](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / rounds; };
    std::printf("full panel document: %zu bytes; build %.0f us, serialise %.0f us (mean of %d)\n", bytes,
                meanUs(building), meanUs(serialising), rounds);
    return 0;
}
