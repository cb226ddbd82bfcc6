// The header lines an update server sends before an image: gathered block by
// block by the download's header callback, then read for the announced size
// (HTTP "Content-Length" in any case, the FTP size answer).
#include "rsu-common/FtpClientLib.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Blocks as libcurl hands them: the first byte sets their length.
    HeaderBuffer header{nullptr, 0};
    const size_t block = size > 0 ? (data[0] % 64) + 1 : 1;
    for (size_t at = size > 0 ? 1 : 0; at < size; at += block) {
        std::vector<char> piece(data + at, data + at + (size - at < block ? size - at : block));
        if (append_data_struct_memory(piece.data(), 1, piece.size(), &header) != piece.size()) {
            std::abort();
        }
    }
    const char *text = header.data != nullptr ? header.data : "";
    if (strlen(text) > header.length) {
        __builtin_trap();
    }
    for (uint32_t protocol : {uint32_t{DOWNLOAD_PROTOCOL_HTTPS}, uint32_t{DOWNLOAD_PROTOCOL_FTP}, 7u}) {
        getTotalLengthfFromHeader(protocol, text);
    }
    releaseHeaderBuffer(&header);
    return 0;
}
