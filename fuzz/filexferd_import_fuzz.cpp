// The configuration file the tool writes, through the import: the decipher
// with the build's key and the unpacking, and the unpacking of any bytes as
// a gzip stream.
#include "filexferd_fuzz.h"

#include <cstdint>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    filexferdfuzz::setUp();
    for (const char *file : {"/tmp/CONFIG.json", "/tmp/fuzz.json.gz"}) {
        std::ofstream out(boardenv::path(file), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    FTPostOperation::importConfigurationFile("/tmp/CONFIG.json", true);
    gunzip_archive_file("/tmp/fuzz.json.gz", "/tmp/fuzz.json");
    return 0;
}
