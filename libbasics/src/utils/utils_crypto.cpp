// File encryption, random values, the configuration-database key and the
// picture check: the cryptographic and media helpers several programs share.

#include "boardenv.h"
#include "logging_vtl.h"
#include "utils_files.h"
#include "utils_hex.h"
#include "vtlutils_crypto.h"
#include "vtlutils_settings.h"
#include "vtlutils_sysfiles.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <jpeglib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using vtlutils_internal::hexValue;
using vtlutils_internal::isBlank;
using vtlutils_internal::readUpTo;

// ---- Database key -----------------------------------------------------------

constexpr size_t kDbKeyConstantLength = VTLUTILS_DB_KEY_LENGTH / 2;

// The default constant of the database key. Every database in the field is
// keyed with it: never change it; a board that needs another one sets it in
// VTLUTILS_DB_KEY_CONF_PATH.
constexpr unsigned char kDefaultDbKeyConstant[kDbKeyConstantLength] = {0xEF, 0x6F, 0x4C, 0x5E, 0x7C, 0x25, 0xBF,
                                                                       0x64, 0xC4, 0x50, 0xAF, 0x71, 0x24, 0xB6,
                                                                       0x31, 0xE0, 0xF8, 0x19, 0x2C, 0x60};

constexpr size_t kCmdlineMax = 1023;
constexpr const char kSerialParameter[] = "androidboot.serialno=";
constexpr const char kDbKeyConstantName[] = "db_key_constant";

// A db_key_constant value: 40 hexadecimal digits.
int isDbKeyConstantText(const char *value)
{
    if (strlen(value) != 2 * kDbKeyConstantLength) {
        return 0;
    }
    for (const char *p = value; *p != '\0'; ++p) {
        if (hexValue(*p) < 0) {
            return 0;
        }
    }
    return 1;
}

// The constant of the key: the default, or the one of the settings file.
// False when the file exists but cannot be used; its content is never logged.
bool loadDbKeyConstant(unsigned char constant[kDbKeyConstantLength])
{
    char value[2 * kDbKeyConstantLength + 1];
    const int result = vtlutils_readSecretSettingsFile(VTLUTILS_DB_KEY_CONF_PATH, kDbKeyConstantName,
                                                       isDbKeyConstantText, value, sizeof value);
    if (result == VTLUTILS_SETTING_ABSENT) {
        memcpy(constant, kDefaultDbKeyConstant, kDbKeyConstantLength);
        return true;
    }
    if (result != VTLUTILS_SETTING_FOUND) {
        return false;
    }
    for (size_t i = 0; i < kDbKeyConstantLength; ++i) {
        constant[i] = static_cast<unsigned char>(hexValue(value[2 * i]) * 16 + hexValue(value[2 * i + 1]));
    }
    OPENSSL_cleanse(value, sizeof value);
    return true;
}

// The serial number of the board from the kernel command line.
bool readBoardSerial(uint32_t *serial)
{
    const std::string path = boardenv::path("/proc/cmdline");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "open() error: /proc/cmdline");
        return false;
    }
    char cmdline[kCmdlineMax + 1];
    size_t length = 0;
    bool readOk = readUpTo(fd, cmdline, kCmdlineMax, &length);
    close(fd);
    if (!readOk) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "read() error: /proc/cmdline");
        return false;
    }
    cmdline[length] = '\0';

    // The parameter's name must start a parameter: "xandroidboot.serialno=" is another one.
    const char *value = nullptr;
    for (const char *p = strstr(cmdline, kSerialParameter); p; p = strstr(p + 1, kSerialParameter)) {
        if (p == cmdline || isBlank(p[-1])) {
            value = p + strlen(kSerialParameter);
            break;
        }
    }
    size_t valueLength = 0;
    if (value) {
        while (value[valueLength] && !isBlank(value[valueLength])) {
            ++valueLength;
        }
    }
    if (valueLength == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "The serial number is missing");
        return false;
    }

    // The number the board's own 32-bit parse (strtoul, base 16) reads: an
    // optional sign and "0x", hexadecimal digits up to the first other
    // character, saturated at 0xFFFFFFFF. Existing databases were keyed with
    // exactly that number, so an unusual serial is logged, not refused; only
    // a value without any hexadecimal digit names no serial at all.
    const std::string text(value, valueLength);
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // "0x" counts only before a digit: "0xg" is the number 0.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hexValue(text[i + 2]) >= 0) {
        i += 2;
    }
    const size_t firstDigit = i;
    uint64_t number = 0;
    bool saturated = false;
    for (; i < text.size() && hexValue(text[i]) >= 0; ++i) {
        number = number * 16 + static_cast<uint64_t>(hexValue(text[i]));
        if (number > 0xFFFFFFFFu) {
            saturated = true;
            number = 0xFFFFFFFFu;
        }
    }
    if (i == firstDigit) {
        VTLLOG_EXT(VTLLOG_LEVEL_FATAL, "The serial number has no hexadecimal digit");
        return false;
    }
    uint32_t parsed = static_cast<uint32_t>(number);
    if (negative && !saturated) {
        parsed = static_cast<uint32_t>(0u - parsed);
    }
    if (i != text.size() || saturated || text[0] == '+' || text[0] == '-') {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unusual serial number: read as the board reads it (%s)",
                   saturated ? "saturated at 32 bits" : "up to its first character that is no hexadecimal digit");
    }
    *serial = parsed;
    return true;
}

// ---- Video files --------------------------------------------------------------

// The initialisation vector of recorded clips, shared with the cameras that
// encrypt them; kept masked so the plain bytes are not one constant of the
// binary.
constexpr unsigned char kVideoIvMasked[16] = {0x3E, 0x86, 0x91, 0x79, 0xA4, 0x20, 0x46, 0x53,
                                              0x9A, 0x74, 0xEF, 0xE1, 0x7D, 0x7C, 0x57, 0xFE};
constexpr unsigned char kVideoIvMask = 0x55;

void buildVideoIv(unsigned char iv[16])
{
    for (size_t i = 0; i < 16; ++i) {
        iv[i] = static_cast<unsigned char>(kVideoIvMasked[i] ^ kVideoIvMask);
    }
}

bool writeAll(int fd, const unsigned char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Encrypted or deciphered files are read by the panel's own programs only.
constexpr mode_t kCryptOutputMode = 0600;

// ---- Picture check -------------------------------------------------------------

// Far above any camera picture; keeps a forged header from making the decoder
// allocate the board's memory away.
constexpr long kJpegMaxDecoderMemory = 64L * 1024 * 1024;

struct JpegErrorManager {
    struct jpeg_error_mgr pub; // first: libjpeg sees only this part
    jmp_buf abandon;
};

void jpegErrorExit(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "error_exit [%s]", text);
    longjmp(reinterpret_cast<JpegErrorManager *>(cinfo->err)->abandon, 1);
}

void jpegOutputMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "output_message [%s]", text);
    longjmp(reinterpret_cast<JpegErrorManager *>(cinfo->err)->abandon, 1);
}

} // namespace

extern "C" {

int vtlutils_getDBcypher(char *keyOut)
{
    if (!keyOut) {
        return -1;
    }
    // Nothing that looks like a key stays in keyOut unless all went well.
    memset(keyOut, 0, VTLUTILS_DB_KEY_BUFFER_SIZE);

    uint32_t serial = 0;
    if (!readBoardSerial(&serial)) {
        return -1;
    }
    unsigned char constant[kDbKeyConstantLength];
    if (!loadDbKeyConstant(constant)) {
        return -1;
    }
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < kDbKeyConstantLength; ++i) {
        // Byte i % 4 of the serial number in little-endian order.
        unsigned char serialByte = static_cast<unsigned char>((serial >> (8 * (i % 4))) & 0xFFu);
        unsigned char keyByte = static_cast<unsigned char>(constant[i] ^ serialByte);
        keyOut[2 * i] = digits[keyByte >> 4];
        keyOut[2 * i + 1] = digits[keyByte & 0x0F];
    }
    keyOut[VTLUTILS_DB_KEY_LENGTH] = '\0';
    OPENSSL_cleanse(constant, sizeof constant);
    return 0;
}

int vtlutils_crypt_aes128ecb(const char *inPath, const char *outPath, const unsigned char *key, int encrypt)
{
    if (!key) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No key for the file encryption");
        return 2;
    }
    if (!inPath || !outPath) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error opening input file: %s", inPath ? inPath : "(null)");
        return 4;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error allocating OpenSSL cipher context");
        return 2;
    }
    const std::string outFile = boardenv::path(outPath);
    // Only the panel's own file is read: a link or another user's file left
    // at a fixed name in "/tmp" would be ciphered and sent on.
    const int inFd = vtlutils_openOwnFile(inPath);
    FILE *in = inFd >= 0 ? fdopen(inFd, "rb") : nullptr;
    if (!in) {
        if (inFd >= 0) {
            close(inFd);
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error opening input file: %s", inPath);
        EVP_CIPHER_CTX_free(ctx);
        return 4;
    }
    // The output is made anew: the same file as the input would be lost. A
    // link at the output's name is only a name, removed with it.
    struct stat inStat;
    struct stat outStat;
    if (fstat(fileno(in), &inStat) == 0 && lstat(outFile.c_str(), &outStat) == 0 && inStat.st_dev == outStat.st_dev &&
        inStat.st_ino == outStat.st_ino) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Input and output are the same file: %s", outPath);
        fclose(in);
        EVP_CIPHER_CTX_free(ctx);
        return 4;
    }
    const int outFd = vtlutils_createFresh(outPath, kCryptOutputMode);
    FILE *out = outFd >= 0 ? fdopen(outFd, "wb") : nullptr;
    if (!out) {
        if (outFd >= 0) {
            close(outFd);
        }
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error opening output file: %s", outPath);
        fclose(in);
        EVP_CIPHER_CTX_free(ctx);
        return 4;
    }

    int result = 0;
    if (EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error initialising the AES-128-ECB cipher");
        result = 2;
    }
    unsigned char inBuffer[1024];
    unsigned char outBuffer[sizeof inBuffer + 16];
    while (result == 0) {
        size_t got = fread(inBuffer, 1, sizeof inBuffer, in);
        if (got == 0) {
            if (ferror(in)) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error reading input file: %s", inPath);
                result = 4;
            }
            break;
        }
        int outLength = 0;
        if (EVP_CipherUpdate(ctx, outBuffer, &outLength, inBuffer, static_cast<int>(got)) != 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error in the AES-128-ECB cipher: %s", inPath);
            result = 2;
        } else if (fwrite(outBuffer, 1, static_cast<size_t>(outLength), out) != static_cast<size_t>(outLength)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error writing output file: %s", outPath);
            result = 4;
        }
    }
    if (result == 0) {
        int outLength = 0;
        if (EVP_CipherFinal_ex(ctx, outBuffer, &outLength) != 1) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error finishing the AES-128-ECB cipher: %s", inPath);
            result = 2;
        } else if (fwrite(outBuffer, 1, static_cast<size_t>(outLength), out) != static_cast<size_t>(outLength)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error writing output file: %s", outPath);
            result = 4;
        }
    }
    OPENSSL_cleanse(inBuffer, sizeof inBuffer);
    OPENSSL_cleanse(outBuffer, sizeof outBuffer);
    EVP_CIPHER_CTX_free(ctx);
    fclose(in);
    // A failing close can lose the buffered end of the output.
    if (fclose(out) != 0 && result == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error writing output file: %s", outPath);
        result = 4;
    }
    return result;
}

int decryptVideoFile(const char *path, const unsigned char *key, uint32_t keyLength, int32_t offset)
{
    if (!path || !key) {
        return 2;
    }
    // A 24-byte chunk is not a whole number of AES blocks: CBC cannot decrypt
    // it, so that length is refused with the others.
    const EVP_CIPHER *cipher = nullptr;
    if (keyLength == 16) {
        cipher = EVP_aes_128_cbc();
    } else if (keyLength == 32) {
        cipher = EVP_aes_256_cbc();
    } else {
        return 4;
    }

    unsigned char iv[16];
    buildVideoIv(iv);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bool ready =
        ctx && EVP_DecryptInit_ex(ctx, cipher, nullptr, key, iv) == 1 && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    OPENSSL_cleanse(iv, sizeof iv);
    if (!ready) {
        EVP_CIPHER_CTX_free(ctx);
        return 2;
    }

    int fd = open(boardenv::path(path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        EVP_CIPHER_CTX_free(ctx);
        return 70;
    }
    int result = 0;
    if (offset < 0 || lseek(fd, offset, SEEK_SET) < 0) {
        result = 1;
    }
    unsigned char chunk[32];
    unsigned char plain[32 + 16];
    for (bool first = true; result == 0; first = false) {
        size_t got = 0;
        if (!readUpTo(fd, reinterpret_cast<char *>(chunk), keyLength, &got)) {
            result = 1;
            break;
        }
        if (got < keyLength) {
            break; // a short tail stays as it is
        }
        int plainLength = 0;
        if (EVP_DecryptUpdate(ctx, plain, &plainLength, chunk, static_cast<int>(keyLength)) != 1 ||
            plainLength != static_cast<int>(keyLength)) {
            result = 1;
            break;
        }
        if (first && memcmp(plain, "VTL", 3) != 0) {
            result = 1;
            break;
        }
        if (lseek(fd, -static_cast<off_t>(keyLength), SEEK_CUR) < 0 || !writeAll(fd, plain, keyLength)) {
            result = 1;
            break;
        }
    }
    OPENSSL_cleanse(plain, sizeof plain);
    EVP_CIPHER_CTX_free(ctx);
    if (close(fd) != 0 && result == 0) {
        result = 1;
    }
    return result;
}

int vtlutils_rand_bytes(unsigned char *buffer, int count)
{
    if (count < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid number of random bytes requested: %d", count);
        return 4;
    }
    if (count == 0) {
        return 0;
    }
    if (!buffer) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No buffer for %d random bytes", count);
        return 4;
    }
    int returned = RAND_bytes(buffer, count);
    if (returned != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error retrieving %d random bytes, returned: %d", count, returned);
        return 2;
    }
    return 0;
}

int vtlutils_random(int min, int max)
{
    if (max <= min) {
        return min;
    }
    // In 64 bits: max - min + 1 overflows an int for wide ranges.
    const int64_t range = static_cast<int64_t>(max) - min + 1;
    const int64_t divisor = 2147483647 / range + 1;
    if ((range - 1) * divisor <= 2147483647) {
        // One draw reaches every value of the range: the system's formula.
        return static_cast<int>(min + rand() / divisor);
    }
    // A wide range, which one draw scaled down cannot cover (for 0..999999
    // the top 240 values would never come): 62 random bits, redrawn above
    // the last whole multiple of the range, so every value is as likely.
    const uint64_t span = static_cast<uint64_t>(range);
    const uint64_t limit = (UINT64_C(1) << 62) / span * span;
    uint64_t bits = 0;
    do {
        bits = (static_cast<uint64_t>(rand()) << 31) | static_cast<uint64_t>(rand());
    } while (bits >= limit);
    return static_cast<int>(min + static_cast<int64_t>(bits % span));
}

int vtlutils_jpegValidator(const uint8_t *data, uint32_t size)
{
    if (!data || size == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File does not seem to be a normal JPEG");
        return 4;
    }
    // Only plain data between setjmp and longjmp: the decoder owns the row buffer.
    struct jpeg_decompress_struct cinfo;
    memset(&cinfo, 0, sizeof cinfo);
    JpegErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = jpegErrorExit;
    errors.pub.output_message = jpegOutputMessage;
    volatile int result = 4;

    if (setjmp(errors.abandon) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Proc: Create Decompress struct");
        jpeg_create_decompress(&cinfo);
        cinfo.mem->max_memory_to_use = kJpegMaxDecoderMemory;
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Proc: Set memory buffer as source");
        jpeg_mem_src(&cinfo, data, size);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Proc: Read the JPEG header");
        if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File does not seem to be a normal JPEG");
        } else {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Proc: Initiate JPEG decompression");
            jpeg_start_decompress(&cinfo);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Proc: Image is %d by %d with %d components",
                       static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                       cinfo.output_components);
            // One row is enough to decode every line: a buffer of the whole
            // image would let a forged header ask for gigabytes.
            JDIMENSION rowStride = cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components);
            JSAMPARRAY row =
                (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, rowStride, 1);
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Proc: Start reading scanlines");
            while (cinfo.output_scanline < cinfo.output_height) {
                jpeg_read_scanlines(&cinfo, row, 1);
            }
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Proc: Done reading scanlines");
            jpeg_finish_decompress(&cinfo);
            if (errors.pub.num_warnings != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "JPEG validation failed");
            } else {
                result = 0;
            }
        }
    }
    jpeg_destroy_decompress(&cinfo);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "End of decompression");
    return result;
}

} // extern "C"
