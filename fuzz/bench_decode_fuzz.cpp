// Bench lines through the parser: the name, at most 20 parameters, never a
// read past the line.
#include "seriald.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PG90_proto_handler &handler = PG90_proto_handler::getInstance();
    const std::string line(reinterpret_cast<const char *>(data), size);
    if (handler.decode(line) == 1) {
        if (handler.paramCount() > BENCH_MAX_PARAMS) {
            __builtin_trap();
        }
        for (int i = 0; i < handler.paramCount(); ++i) {
            (void)handler.param(i).size();
        }
    }
    return 0;
}
