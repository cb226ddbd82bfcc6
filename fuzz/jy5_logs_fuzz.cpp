// The Jy5 log as the downloader takes it from the radio: the first byte picks
// the accumulator (the announced count, then chunks, each a length byte and
// its bytes, as successive data messages) or the translator (the detector id,
// the length, the log bytes), which writes its text file on the fuzz board.
#include "boardenv.h"
#include "inputs/Jy5LogsDownloader.h"
#include "periphd_fuzz.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    periphdfuzz::setUp();
    static const bool folder = boardenv::makeFolders(boardenv::path("/tmp"), 0755);
    (void)folder;
    if (size < 2) {
        return 0;
    }
    if ((data[0] & 1) == 0) {
        Jy5LogAccumulator log;
        log.start(data[1]);
        for (size_t at = 2; at < size;) {
            const size_t length = std::min<size_t>(data[at], size - at - 1);
            if (!log.append(data + at + 1, static_cast<uint32_t>(length))) {
                break;
            }
            at += 1 + length;
        }
        if (log.received() > kJy5LogBufferSize || log.received() > log.expected()) {
            std::abort(); // an append went past its bound
        }
        return 0;
    }
    if (size < 3) {
        return 0;
    }
    // The worker hands the translator its whole buffer.
    std::array<uint8_t, kJy5LogBufferSize> buffer{};
    std::copy(data + 3, data + std::min(size, buffer.size() + 3), buffer.begin());
    static const Jy5LogsDownloader translator;
    std::string path;
    translator.translateBytesToText(data[1], data[2], buffer.data(), path);
    return 0;
}
