// The packet-capture configuration file as the station's "PQ" consult reads
// it back: any content, any line.
#include "TcpDumpLog.h"
#include "boardenv.h"
#include "messenger_fuzz.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    messengerfuzz::setUp();
    static const std::string path = [] {
        const std::string p = boardenv::path(TCPDUMP_LOG_CONFIG_PATH);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        return p;
    }();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the consult reads it; a named one could still hold the bytes in its buffer.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    PosesoResult result{};
    const char consult[] = "00000000000";
    // The 11 is the length of consult without its terminator; change both together.
    operate_poseso(result, E_SOURCE_TYPE_NET, "000000000000000", 'P', 'Q', consult, 11, 1);
    return 0;
}
