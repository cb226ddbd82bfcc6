// radiod's certification selector file of any content: the reader gives a
// test number and a power the chip can take (-20 to 20 dBm), or the
// defaults.
#include "RadioManager/RadioCertificationManager.h"
#include "boardenv.h"
#include "fuzz_board.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)fuzzboard::boardArea(); // a board root of its own
    const std::string path = boardenv::path(RF_CERTIFICATION_FILE);
    static const bool folder = [] {
        std::filesystem::create_directories(boardenv::path("/data/vtl/tmp"));
        return true;
    }();
    (void)folder;
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    if (size > 0) {
        std::fwrite(data, 1, size, file);
    }
    std::fclose(file);
    uint8_t test = 0;
    int8_t power = 0;
    RadioCertificationManager_ReadFromCertificationFile(&test, &power);
    if (power < -20 || power > 20) {
        __builtin_trap();
    }
    return 0;
}
