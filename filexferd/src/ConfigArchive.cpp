// The configuration file's key, its cipher and its gzip stream. The stream
// is packed and unpacked in this process (zlib, the gzip format): no shell,
// and an unpacked document never grows past what upkeepd takes of one.
#include "ConfigJson.h"
#include "FileTransferProtocol.h"
#include "boardenv.h"
#include "common_vtl.h"
#include "logging_vtl.h"
#include "vtlutils_crypto.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#ifndef FILEXFERD_CONFIG_KEY
// Reads the build's key text and runs configuration files through the cipher or the gzip format.
// cipherFile fetches the key for itself through configurationKey, while the two gzip functions
// need none. The functions that write a file make it with createFresh at mode 0600 before data
// goes in. Packing and unpacking ask for the source's removal only once the output has succeeded;
// on a later failure they remove the output and keep the source.
#define FILEXFERD_CONFIG_KEY ""
#endif

namespace {

constexpr size_t kChunk = 16384;
constexpr int kNoSource = 70; // as gunzip's callers know it

// Gives 0 to 15 for a digit of either case, so 'b' and 'B' are both 11; -1 can't be mistaken for a
// digit's value.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

bool configurationKey(uint8_t (&key)[FT_CONFIG_KEY_LENGTH])
{
    static const char kText[] = FILEXFERD_CONFIG_KEY;
    // sizeof counts the closing NUL too: a 16-byte key would need 32 digits, 33 in all.
    if (sizeof kText != 2 * FT_CONFIG_KEY_LENGTH + 1) {
        return false;
    }
    for (size_t i = 0; i < FT_CONFIG_KEY_LENGTH; ++i) {
        const int high = hexDigit(kText[2 * i]);
        const int low = hexDigit(kText[2 * i + 1]);
        if (high < 0 || low < 0) {
            // Earlier bytes of key are already filled here, so a caller may use key only after
            // true.
            return false;
        }
        // The first digit is the high half: 'A' then '7' gives 10 << 4 | 7, or 167.
        key[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

int cipherFile(const std::string &source, const std::string &target, bool encrypt)
{
    uint8_t key[FT_CONFIG_KEY_LENGTH] = {};
    if (!configurationKey(key)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "This build has no key for configuration files");
        return 2;
    }
    // Made anew first: the cipher writes into the file without following a link.
    const int fd = createFresh(target, 0600);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot create %s: %s", target.c_str(), std::strerror(errno));
        std::memset(key, 0, sizeof key);
        return 4;
    }
    // The cipher is given the path, not this descriptor.
    close(fd);
    const int rc = vtlutils_crypt_aes128ecb(source.c_str(), target.c_str(), key, encrypt ? 1 : 0);
    std::memset(key, 0, sizeof key);
    return rc;
}

int gzip_archive_file(const std::string &source, std::string &out)
{
    out = source + ".gz";
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Compressing %s into %s", source.c_str(), out.c_str());
    const int in = open(boardenv::path(source).c_str(), O_RDONLY | O_CLOEXEC);
    const int fd = in >= 0 ? createFresh(out, 0600) : -1;
    // Once gzdopen succeeds, gzclose closes fd as well; only when it fails is fd closed by hand.
    gzFile packed = fd >= 0 ? gzdopen(fd, "wb") : nullptr;
    bool ok = packed != nullptr;
    if (packed == nullptr && fd >= 0) {
        close(fd);
    }
    while (ok) {
        char buffer[kChunk];
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Zero is the end of the source, a negative count a read error.
            ok = n == 0;
            break;
        }
        ok = gzwrite(packed, buffer, static_cast<unsigned>(n)) == static_cast<int>(n);
    }
    // gzclose writes out what zlib still holds, so a full disk may show only here, before the
    // source is given up.
    if (packed != nullptr && gzclose(packed) != Z_OK) {
        ok = false;
    }
    if (in >= 0) {
        close(in);
    }
    if (!ok) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't gzip file %s", source.c_str());
        removeSystemFile(out);
        return 1;
    }
    removeSystemFile(source);
    return 0;
}

int gunzip_archive_file(const std::string &source, const std::string &destination)
{
    if (destination.empty()) {
        return VTL_INVALID_PARAMETER;
    }
    const int in = open(boardenv::path(source).c_str(), O_RDONLY | O_CLOEXEC);
    // Returns before destination is touched.
    if (in < 0) {
        return kNoSource;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Unpacking %s into %s", source.c_str(), destination.c_str());
    gzFile packed = gzdopen(in, "rb");
    if (packed == nullptr) {
        close(in);
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't gunzip file %s\n", source.c_str());
        return 1;
    }
    const int out = createFresh(destination, 0600);
    // Not a gzip stream: zlib would copy it as it is.
    bool ok = out >= 0 && gzdirect(packed) == 0;
    size_t total = 0;
    while (ok) {
        char buffer[kChunk];
        const int n = gzread(packed, buffer, sizeof buffer);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        total += static_cast<size_t>(n);
        // Checked before the write, so the chunk that crosses the limit never reaches the file; a
        // total exactly at the limit passes.
        if (total > CONFIG_JSON_MAX_SIZE) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s unpacks to more than %u bytes", source.c_str(), CONFIG_JSON_MAX_SIZE);
            ok = false;
            break;
        }
        // A short write counts as failure and isn't resumed.
        ok = write(out, buffer, static_cast<size_t>(n)) == n;
    }
    // A stream cut short reads to its end without an error; the close says so.
    if (gzclose(packed) != Z_OK) {
        ok = false;
    }
    // Only out is left to close, as gzclose has closed in.
    if (out >= 0) {
        close(out);
    }
    if (!ok) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Can't gunzip file %s\n", source.c_str());
        removeSystemFile(destination);
        return 1;
    }
    removeSystemFile(source);
    return 0;
}
