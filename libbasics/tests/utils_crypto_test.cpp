/*
 * Checks the database key, AES file encryption, clip decryption, random values and the JPEG check
 * against results obtained in a second way. Keys are compared with a fixed value and with a
 * separate derivation, encrypted files with the openssl tool, clips with data encrypted here
 * through EVP, and small random ranges with a formula fed from the same seed. Files live under a
 * temporary board root, so tests pass board paths to the functions and use the board's path() to
 * look at the real files. Log captures show which messages appear and that keys and constants do
 * not.
 */
#include "BoardCmdline.h"
#include "ChildProcess.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "vtllog_capture.h"
#include "vtlutils.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <openssl/evp.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using paneltest::TempBoardRoot;

// The constant every database in the field is keyed with (the default when no
// settings file exists). Written out here so that a change of the built-in
// value breaks this test.
const std::string kDefaultConstantHex = "EF6F4C5E7C25BF64C450AF7124B631E0F8192C60";

// Takes two characters per byte, so "0011" gives 00 and 11; a single digit left at the end is
// ignored.
std::vector<unsigned char> fromHex(const std::string &hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Writes upper case, high digit first. The key is compared as text, so the case has to be that of
// the function under test.
std::string toHex(const std::vector<unsigned char> &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

// The key as the derivation defines it: byte i of the constant XOR byte
// (i mod 4) of the serial number in little-endian order.
std::string expectedKey(const std::string &constantHex, uint32_t serial)
{
    std::vector<unsigned char> key = fromHex(constantHex);
    for (size_t i = 0; i < key.size(); ++i) {
        // For serial 1A2B3C4D the bytes are 4D, 3C, 2B, 1A. A constant starting 00 11 22 33
        // therefore gives 4D 2D 09 29, and the fifth byte starts again with 4D.
        key[i] ^= static_cast<unsigned char>(serial >> (8 * (i % 4)));
    }
    return toHex(key);
}

// allZero covers the whole buffer, not just its first byte, so a key that was only cut short does
// not count as cleared.
struct KeyResult {
    int result;
    std::string key;
    bool allZero;
};

KeyResult getKey()
{
    char buffer[VTLUTILS_DB_KEY_BUFFER_SIZE];
    memset(buffer, 'A', sizeof buffer); // looks like a key until overwritten
    KeyResult r;
    r.result = vtlutils_getDBcypher(buffer);
    // Bounded by the buffer size, so a result without a terminator shows up as a wrong key instead
    // of a read past the end.
    r.key.assign(buffer, strnlen(buffer, sizeof buffer));
    r.allZero = std::all_of(buffer, buffer + sizeof buffer, [](char c) { return c == '\0'; });
    return r;
}

// Returns the real path of the file. The mode is set with chmod after writing because the function
// refuses files that others may write or read, and the mode at creation depends on the umask.
std::string writeSettings(const TempBoardRoot &board, const std::string &content, mode_t mode = 0600)
{
    std::string path = board.writeFile(VTLUTILS_DB_KEY_CONF_PATH, content);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
}

// ---- Database key -------------------------------------------------------------

TEST(DbKey, KnownSerialGivesPinnedKey)
{
    TempBoardRoot board;
    paneltest::writeBoardCmdline(board, "1A2B3C4D");
    vtllog::Capture capture;
    KeyResult r = getKey();
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.key, "A25367443119947E896C846B698A1AFAB525077A");
    // The literal above pins the result independently; this line shows that expectedKey agrees
    // with it, which the later tests rely on.
    EXPECT_EQ(r.key, expectedKey(kDefaultConstantHex, 0x1A2B3C4Du));
    EXPECT_TRUE(capture.noneContains(r.key));
    EXPECT_TRUE(capture.noneContains(kDefaultConstantHex));
}

TEST(DbKey, SerialForms)
{
    // value is what the serial text must be read as. "11a2b3c4d" has nine digits and exceeds 32
    // bits, so it becomes FFFFFFFF; "-1" wraps round to the same number; "0xg" counts as the digit
    // 0 followed by other text, which is a valid serial of zero.
    struct Case {
        const char *serial;
        uint32_t value;
    } cases[] = {
        {"00000001", 0x00000001u}, {"FFFFFFFF", 0xFFFFFFFFu},         {"deadbeef", 0xDEADBEEFu},
        {"0x12AB", 0x12ABu},       {"0000000012345678", 0x12345678u},
        // As the board's 32-bit strtoul reads them: boards keyed so keep
        // opening their database.
        {"11a2b3c4d", 0xFFFFFFFFu}, // saturated
        {"123456789", 0xFFFFFFFFu},
        {"1A2B3C4DZ", 0x1A2B3C4Du}, // up to the first other character
        {"12G45678", 0x12u},
        {"0xg", 0x0u},
        {"-1", 0xFFFFFFFFu},
        {"+10", 0x10u},
    };
    TempBoardRoot board;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serial);
        // The command line changes between calls in one process, so the serial has to be read
        // again for each key.
        paneltest::writeBoardCmdline(board, c.serial);
        KeyResult r = getKey();
        ASSERT_EQ(r.result, 0);
        EXPECT_EQ(r.key, expectedKey(kDefaultConstantHex, c.value));
    }
    // The parameter is found anywhere on the line, and only as a whole name.
    board.writeFile("/proc/cmdline", "xandroidboot.serialno=11111111 androidboot.serialno=22222222\n");
    KeyResult r = getKey();
    ASSERT_EQ(r.result, 0);
    // Had the longer name been accepted, the key would be built from 11111111.
    EXPECT_EQ(r.key, expectedKey(kDefaultConstantHex, 0x22222222u));
}

TEST(DbKey, NoSerialFailsAndLeavesNoKey)
{
    TempBoardRoot board;
    vtllog::Capture capture;
    // A value needs at least one hexadecimal digit at its start: "zz12" fails, whereas "12G45678"
    // in the test above is read as 12.
    struct Case {
        const char *what;
        const char *cmdline; // nullptr: no file
    } cases[] = {
        {"no file", nullptr},
        {"no parameter", "console=ttyS0 quiet\n"},
        {"only a longer name", "xandroidboot.serialno=1A2B3C4D\n"},
        {"empty value", "console=ttyS0 androidboot.serialno= quiet\n"},
        {"no hexadecimal digit", "androidboot.serialno=zz12\n"},
        {"a sign alone", "androidboot.serialno=-\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file of the previous case, so that a null cmdline really means no file. In
        // the first round there is nothing to remove, and the result is not looked at.
        unlink(board.path("/proc/cmdline").c_str());
        if (c.cmdline) {
            board.writeFile("/proc/cmdline", c.cmdline);
        }
        KeyResult r = getKey();
        EXPECT_EQ(r.result, -1);
        // getKey filled the buffer with 'A', so zeros can come only from the function clearing it
        // on failure.
        EXPECT_TRUE(r.allZero);
    }
    EXPECT_TRUE(capture.contains("open() error: /proc/cmdline"));
    EXPECT_TRUE(capture.contains("The serial number is missing"));
    EXPECT_EQ(vtlutils_getDBcypher(nullptr), -1);
}

TEST(DbKey, SettingsFileSetsTheConstant)
{
    const std::string constant = "00112233445566778899AABBCCDDEEFF01234567";
    TempBoardRoot board;
    paneltest::writeBoardCmdline(board);
    vtllog::Capture capture;

    // Comments, blanks and lower case are fine.
    writeSettings(board, "# database key\n\n  db_key_constant = " +
                             std::string("00112233445566778899aabbccddeeff01234567") + "  \n");
    KeyResult r = getKey();
    ASSERT_EQ(r.result, 0);
    // The serial is the one writeBoardCmdline uses when none is given.
    EXPECT_EQ(r.key, expectedKey(constant, 0x1A2B3C4Du));
    EXPECT_TRUE(capture.noneContains(r.key));
    EXPECT_TRUE(capture.noneContains(constant));

    // Back to the default once the file is gone.
    unlink(board.path(VTLUTILS_DB_KEY_CONF_PATH).c_str());
    // The file is looked up on each call; a constant remembered from the call above would fail
    // here.
    r = getKey();
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.key, expectedKey(kDefaultConstantHex, 0x1A2B3C4Du));
}

// A settings file that exists but cannot be used is an error. Falling back to the built-in
// constant would give a key that does not match the intended one, so the result must be -1 and no
// key.
TEST(DbKey, UnusableSettingsFileIsRefused)
{
    const std::string good = "db_key_constant=00112233445566778899AABBCCDDEEFF01234567\n";
    TempBoardRoot board;
    paneltest::writeBoardCmdline(board);
    vtllog::Capture capture;

    // Most rows contain the valid line and add one fault, so that the fault alone explains the
    // refusal. After the NUL byte comes "junk", which a parser stopping at the NUL would miss; the
    // large file adds only a comment of 5000 characters.
    struct Case {
        const char *what;
        std::string content;
        mode_t mode;
    } cases[] = {
        {"group-writable", good, 0620},
        {"world-writable", good, 0602},
        {"world-readable", good, 0604},
        {"empty", "", 0600},
        {"only comments", "# nothing\n", 0600},
        {"short value", "db_key_constant=0011223344\n", 0600},
        {"not hexadecimal", "db_key_constant=00112233445566778899AABBCCDDEEFF0123456Z\n", 0600},
        {"unknown name", "db_key=00112233445566778899AABBCCDDEEFF01234567\n", 0600},
        {"twice", good + good, 0600},
        {"stray line", good + "junk\n", 0600},
        {"NUL byte", good + std::string(1, '\0') + "junk\n", 0600},
        {"too large", good + "#" + std::string(5000, 'x') + "\n", 0600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeSettings(board, c.content, c.mode);
        KeyResult r = getKey();
        EXPECT_EQ(r.result, -1);
        EXPECT_TRUE(r.allZero);
    }

    // A foreign owner, a symbolic link and a folder.
    std::string path = writeSettings(board, good);
    // Only root can give a file to another user, so this check is left out for ordinary users.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), 12345, 12345), 0);
        EXPECT_EQ(getKey().result, -1);
    }
    // The target has valid content and mode 0600, so the link itself is the only reason to refuse
    // it.
    std::string target = board.writeFile("/data/other.conf", good);
    chmod(target.c_str(), 0600);
    unlink(path.c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    EXPECT_EQ(getKey().result, -1);
    unlink(path.c_str());
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(getKey().result, -1);

    EXPECT_TRUE(capture.contains("refused"));
    // Neither the constant from the file nor the key derived from it may appear in the messages
    // about the refusal.
    EXPECT_TRUE(capture.noneContains("00112233445566778899AABBCCDDEEFF01234567"));
    EXPECT_TRUE(capture.noneContains(expectedKey("00112233445566778899AABBCCDDEEFF01234567", 0x1A2B3C4Du)));
}

// ---- AES-128-ECB files ---------------------------------------------------------

const unsigned char kAesKey[16] = {'3', '1', '4', '1', '5', '9', '2', '6', '5', '3', '5', '8', '9', '7', '9', '3'};

std::string aesKeyHex()
{
    return toHex(std::vector<unsigned char>(kAesKey, kAesKey + 16));
}

// Repeatable data in which neighbouring bytes differ: it starts 7, 138, 13. As 131 is odd, the
// sequence repeats only after 256 bytes, so swapped or lost blocks within that span are noticed.
std::string patternData(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    }
    return data;
}

// Runs the openssl tool on real paths; returns its exit code.
int runOpenssl(bool encrypt, const std::string &in, const std::string &out)
{
    // -K hands over the key itself in hexadecimal, so no password derivation takes place. The tool
    // knows nothing of the board root, which is why callers pass real paths.
    paneltest::ChildProcess tool("/usr/bin/openssl", {"enc", encrypt ? "-e" : "-d", "-aes-128-ecb", "-nosalt", "-K",
                                                      aesKeyHex(), "-in", in, "-out", out});
    if (!tool.wait()) {
        return -1;
    }
    if (tool.exitCode() != 0) {
        ADD_FAILURE() << tool.output();
    }
    return tool.exitCode();
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own board.
class AesFiles : public ::testing::Test {
  protected:
    TempBoardRoot board_;
};

TEST_F(AesFiles, InteroperatesWithOpensslTool)
{
    // The sizes lie on and beside the 16-byte block and 1024 bytes, where mistakes in joining
    // pieces or in the last block would show.
    for (size_t size : {0u, 1u, 15u, 16u, 17u, 1023u, 1024u, 1025u, 5000u}) {
        SCOPED_TRACE(size);
        const std::string plain = patternData(size);
        board_.writeFile("/tmp/plain.bin", plain);

        // Ours -> tool.
        ASSERT_EQ(vtlutils_crypt_aes128ecb("/tmp/plain.bin", "/tmp/ours.enc", kAesKey, 1), 0);
        // Padding adds 1 to 16 bytes: 15 bytes become 16, but 16 become 32, and an empty file
        // becomes one block.
        EXPECT_EQ(paneltest::readFile(board_.path("/tmp/ours.enc")).size(), (size / 16 + 1) * 16);
        ASSERT_EQ(runOpenssl(false, board_.path("/tmp/ours.enc"), board_.path("/tmp/tool.dec")), 0);
        EXPECT_EQ(paneltest::readFile(board_.path("/tmp/tool.dec")), plain);

        // Tool -> ours.
        ASSERT_EQ(runOpenssl(true, board_.path("/tmp/plain.bin"), board_.path("/tmp/tool.enc")), 0);
        // ECB has no initialisation vector and no salt is written, so equal input and key must
        // give equal files byte for byte.
        EXPECT_EQ(paneltest::readFile(board_.path("/tmp/tool.enc")), paneltest::readFile(board_.path("/tmp/ours.enc")));
        ASSERT_EQ(vtlutils_crypt_aes128ecb("/tmp/tool.enc", "/tmp/ours.dec", kAesKey, 0), 0);
        EXPECT_EQ(paneltest::readFile(board_.path("/tmp/ours.dec")), plain);
    }
}

TEST_F(AesFiles, Failures)
{
    board_.writeFile("/tmp/plain.bin", patternData(100));
    ASSERT_EQ(vtlutils_crypt_aes128ecb("/tmp/plain.bin", "/tmp/data.enc", kAesKey, 1), 0);

    // A wrong key or a damaged file fails at the padding check.
    unsigned char wrongKey[16];
    memcpy(wrongKey, kAesKey, 16);
    // A single changed bit is enough: the last block then decrypts to bytes that do not end in
    // valid padding.
    wrongKey[0] ^= 1;
    EXPECT_EQ(vtlutils_crypt_aes128ecb("/tmp/data.enc", "/tmp/data.dec", wrongKey, 0), 2);
    std::string damaged = paneltest::readFile(board_.path("/tmp/data.enc"));
    // The 100 bytes were encrypted to 112; without the last five, 107 remain, which is not a whole
    // number of blocks.
    board_.writeFile("/tmp/cut.enc", damaged.substr(0, damaged.size() - 5));
    EXPECT_EQ(vtlutils_crypt_aes128ecb("/tmp/cut.enc", "/tmp/data.dec", kAesKey, 0), 2);

    EXPECT_EQ(vtlutils_crypt_aes128ecb("/tmp/missing", "/tmp/data.dec", kAesKey, 0), 4);
    EXPECT_EQ(vtlutils_crypt_aes128ecb("/tmp/plain.bin", "/tmp/no/such/folder/out", kAesKey, 1), 4);
    EXPECT_EQ(vtlutils_crypt_aes128ecb(nullptr, "/tmp/out", kAesKey, 1), 4);
    // A missing key is reported like a cipher error, with 2, while missing or unusable paths give
    // 4.
    EXPECT_EQ(vtlutils_crypt_aes128ecb("/tmp/plain.bin", "/tmp/out", nullptr, 1), 2);

    // The same file as input and output would be truncated before it is read.
    EXPECT_EQ(vtlutils_crypt_aes128ecb("/tmp/plain.bin", "/tmp/plain.bin", kAesKey, 1), 4);
    // The refusal has to come before the output is opened, or the contents would be gone already.
    EXPECT_EQ(paneltest::readFile(board_.path("/tmp/plain.bin")), patternData(100));
}

TEST_F(AesFiles, PathsStayOnTheBoard)
{
    // A system path is resolved under the board root, never on the machine.
    board_.writeFile("/data/vtl/tmp/export.json", "{}");
    ASSERT_EQ(vtlutils_crypt_aes128ecb("/data/vtl/tmp/export.json", "/data/vtl/tmp/export.enc", kAesKey, 1), 0);
    struct stat st;
    EXPECT_EQ(stat(board_.path("/data/vtl/tmp/export.enc").c_str(), &st), 0);
    // This path is deliberately not passed through board_.path: it asks the machine itself, where
    // the file must not appear.
    EXPECT_NE(stat("/data/vtl/tmp/export.enc", &st), 0);
}

// ---- Recorded clips --------------------------------------------------------------

// The initialisation vector of recorded clips, as the cameras use it.
const std::string kVideoIvHex = "6BD3C42CF1751306CF21BAB4282902AB";

// Builds the encrypted part of a clip. The key size picks the cipher: 16 bytes mean AES-128, any
// other size is used as AES-256, so callers pass 16 or 32.
std::string cbcEncrypt(const std::string &plain, const std::vector<unsigned char> &key)
{
    std::vector<unsigned char> iv = fromHex(kVideoIvHex);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const EVP_CIPHER *cipher = key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()), 1);
    // With padding off the ciphertext is as long as the plaintext, which must be a multiple of 16
    // or the final step fails.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::string out(plain.size() + 32, '\0');
    int length = 0;
    int finalLength = 0;
    EXPECT_EQ(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(&out[0]), &length,
                                reinterpret_cast<const unsigned char *>(plain.data()), static_cast<int>(plain.size())),
              1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(&out[length]), &finalLength), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(length + finalLength));
    return out;
}

TEST(VideoFile, DecryptsInPlaceAfterTheHeader)
{
    TempBoardRoot board;
    for (size_t keyLength : {16u, 32u}) {
        SCOPED_TRACE(keyLength);
        std::vector<unsigned char> key(keyLength);
        for (size_t i = 0; i < keyLength; ++i) {
            key[i] = static_cast<unsigned char>(0xA0 + i);
        }
        const std::string header = "HDR-0123456789"; // 14 bytes left as they are
        // "VTL" replaces three pattern bytes, so the length is exactly five key lengths, 80 or 160
        // bytes, and fits the cipher without padding.
        const std::string body = "VTL" + patternData(keyLength * 5 - 3);
        const std::string tail = "tail"; // shorter than a chunk: left as it is
        board.writeFile("/tmp/clip.mp4", header + cbcEncrypt(body, key) + tail);

        // The last argument is the offset at which decryption starts, here just behind the 14
        // header bytes.
        ASSERT_EQ(decryptVideoFile("/tmp/clip.mp4", key.data(), static_cast<uint32_t>(keyLength),
                                   static_cast<int32_t>(header.size())),
                  0);
        EXPECT_EQ(paneltest::readFile(board.path("/tmp/clip.mp4")), header + body + tail);
    }
}

TEST(VideoFile, Failures)
{
    TempBoardRoot board;
    std::vector<unsigned char> key(16, 0x42);
    // 3 + 29 bytes make 32, two whole blocks; only the missing "VTL" at the start is wrong.
    const std::string encrypted = cbcEncrypt("XYZ" + patternData(29), key);
    board.writeFile("/tmp/clip.mp4", encrypted);

    // Without "VTL" in the first chunk nothing is written.
    EXPECT_EQ(decryptVideoFile("/tmp/clip.mp4", key.data(), 16, 0), 1);
    EXPECT_EQ(paneltest::readFile(board.path("/tmp/clip.mp4")), encrypted);

    std::vector<unsigned char> longKey(32, 0x42);
    // 24 bytes would be a valid AES key size but is not accepted here. 33 is more than longKey
    // holds, so the length has to be refused before the key is read.
    for (uint32_t length : {0u, 20u, 24u, 33u}) {
        EXPECT_EQ(decryptVideoFile("/tmp/clip.mp4", longKey.data(), length, 0), 4) << length;
    }
    EXPECT_EQ(decryptVideoFile("/tmp/missing.mp4", key.data(), 16, 0), 70);
    EXPECT_EQ(decryptVideoFile(nullptr, key.data(), 16, 0), 2);
    EXPECT_EQ(decryptVideoFile("/tmp/clip.mp4", nullptr, 16, 0), 2);
    EXPECT_EQ(decryptVideoFile("/tmp/clip.mp4", key.data(), 16, -1), 1);
    EXPECT_EQ(paneltest::readFile(board.path("/tmp/clip.mp4")), encrypted);
}

// ---- Random values ----------------------------------------------------------------

TEST(RandomValues, Bytes)
{
    unsigned char a[64] = {};
    unsigned char b[64] = {};
    ASSERT_EQ(vtlutils_rand_bytes(a, sizeof a), 0);
    ASSERT_EQ(vtlutils_rand_bytes(b, sizeof b), 0);
    // Two independent draws of 64 bytes agree with a chance of 1 in 2 to the power of 512, so
    // equality means that the buffers were not filled.
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(vtlutils_rand_bytes(a, 0), 0);

    vtllog::Capture capture;
    EXPECT_EQ(vtlutils_rand_bytes(a, -1), 4);
    EXPECT_TRUE(capture.contains("Invalid number of random bytes requested: -1"));
    EXPECT_EQ(vtlutils_rand_bytes(nullptr, 4), 4);
}

TEST(RandomValues, IntegersStayInRange)
{
    // A fixed seed makes the run repeatable, so the check on the six values does not depend on
    // chance.
    srand(1);
    EXPECT_EQ(vtlutils_random(5, 5), 5);
    // When the maximum is below the minimum, the minimum is returned.
    EXPECT_EQ(vtlutils_random(7, 3), 7);
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        int v = vtlutils_random(1, 6);
        ASSERT_GE(v, 1);
        ASSERT_LE(v, 6);
        seen.insert(v);
        int wide = vtlutils_random(-2147483647 - 1, 2147483647);
        (void)wide; // any int is in range; the point is no overflow (UBSan)
        int big = vtlutils_random(43200, 129600);
        ASSERT_GE(big, 43200);
        ASSERT_LE(big, 129600);
    }
    EXPECT_EQ(seen.size(), 6u);
}

TEST(RandomValues, SmallRangesGiveTheSystemsFormulaAndWideOnesReachBothEnds)
{
    // The callers' small ranges: min + rand() / (2147483647 / range + 1).
    for (const auto &r : {std::pair<int, int>{1, 6}, {0, 99}, {43200, 129600}, {-5, 5}}) {
        // Both loops start from the same seed, so the values agree only if vtlutils_random takes
        // exactly one rand() per call for these ranges.
        srand(7);
        std::vector<int> formula;
        for (int i = 0; i < 50; ++i) {
            // For 1..6 the divisor is 2147483647 / 6 + 1 = 357913942. The largest rand() divided
            // by it gives 5, so the result never exceeds 6.
            formula.push_back(r.first + rand() / (2147483647 / (r.second - r.first + 1) + 1));
        }
        srand(7);
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(vtlutils_random(r.first, r.second), formula[i]) << r.first << ".." << r.second;
        }
    }
    // 0..999999: the top 240 values come too; the whole int range gives
    // non-negative values as often as negative ones.
    srand(3);
    int top = 0;
    for (int i = 0; i < 200000; ++i) {
        const int v = vtlutils_random(0, 999999);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 999999);
        // With the formula above the divisor would be 2148 and the largest result 999759, so
        // 999760 to 999999 would never come. An even spread gives about 48 hits in 200000 draws.
        top += v >= 999760 ? 1 : 0;
    }
    EXPECT_GT(top, 0);
    int nonNegative = 0;
    for (int i = 0; i < 1000; ++i) {
        nonNegative += vtlutils_random(-2147483647 - 1, 2147483647) >= 0 ? 1 : 0;
    }
    // About 500 of 1000 are expected; the limits are wide enough to catch only a clear bias.
    EXPECT_GT(nonNegative, 350);
    EXPECT_LT(nonNegative, 650);
}

// ---- Picture check --------------------------------------------------------------------

std::vector<uint8_t> makeJpeg(int width, int height, bool progressive)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The standard error handler ends the process on a fatal error, which is acceptable for
    // pictures the test makes itself.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer the library allocates the memory and enlarges it as needed. The final
    // address and size are in buffer and size only after jpeg_finish_compress, and the caller has
    // to free the memory.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 80, TRUE);
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<unsigned char>(x * 8);
            row[3 * x + 1] = static_cast<unsigned char>(cinfo.next_scanline * 8);
            row[3 * x + 2] = 128;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> jpeg(buffer, buffer + size);
    free(buffer);
    return jpeg;
}

TEST(PictureCheck, WholeImagesPass)
{
    vtllog::Capture capture;
    // Baseline and progressive pictures take different paths in the decoder, so both have to pass.
    for (bool progressive : {false, true}) {
        std::vector<uint8_t> jpeg = makeJpeg(32, 24, progressive);
        EXPECT_EQ(vtlutils_jpegValidator(jpeg.data(), static_cast<uint32_t>(jpeg.size())), 0) << progressive;
    }
    EXPECT_TRUE(capture.contains("Proc: Image is 32 by 24 with 3 components"));
    EXPECT_TRUE(capture.contains("End of decompression"));
}

TEST(PictureCheck, CutOrGarbageFails)
{
    std::vector<uint8_t> jpeg = makeJpeg(32, 24, false);
    vtllog::Capture capture;
    // Cut inside the header, inside the scan, and just before the end marker.
    for (size_t length : {size_t{2}, size_t{20}, jpeg.size() / 2, jpeg.size() - 2}) {
        EXPECT_EQ(vtlutils_jpegValidator(jpeg.data(), static_cast<uint32_t>(length)), 4) << length;
    }
    std::vector<uint8_t> garbage(500);
    for (size_t i = 0; i < garbage.size(); ++i) {
        // The first byte is 11, not FF, so the data does not even begin like a JPEG.
        garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    EXPECT_EQ(vtlutils_jpegValidator(garbage.data(), static_cast<uint32_t>(garbage.size())), 4);
    EXPECT_EQ(vtlutils_jpegValidator(nullptr, 10), 4);
    EXPECT_EQ(vtlutils_jpegValidator(jpeg.data(), 0), 4);
    // Both kinds of decoder message have to reach the log: output_message for warnings the library
    // would carry on after, error_exit for fatal errors.
    EXPECT_TRUE(capture.contains("output_message ["));
    EXPECT_TRUE(capture.contains("error_exit ["));
}

// A small picture whose header claims 60000 x 60000 pixels: a buffer of the
// whole image, or the coefficient buffers of a progressive picture, would take
// gigabytes.
std::vector<uint8_t> forgeDimensions(bool progressive)
{
    std::vector<uint8_t> jpeg = makeJpeg(16, 16, progressive);
    // C0 marks the frame header of a baseline picture, C2 that of a progressive one.
    const uint8_t frameMarker = progressive ? 0xC2 : 0xC0;
    // The limit keeps the furthest byte written, i + 8, inside the data.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == frameMarker) {
            // length (2), precision (1), height (2), width (2)
            jpeg[i + 5] = 0xEA;
            // EA 60 is 60000 with the high byte first, as JPEG stores it: 234 * 256 + 96.
            jpeg[i + 6] = 0x60;
            jpeg[i + 7] = 0xEA;
            jpeg[i + 8] = 0x60;
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return {};
}

TEST(PictureCheck, ForgedHugeDimensionsAreRefusedWithoutTheMemory)
{
    {
        vtllog::Capture capture;
        std::vector<uint8_t> jpeg = forgeDimensions(false);
        EXPECT_EQ(vtlutils_jpegValidator(jpeg.data(), static_cast<uint32_t>(jpeg.size())), 4);
        // The forged size is read and logged, so the refusal comes after the header. At three
        // bytes per pixel the whole image would need 10.8 gigabytes.
        EXPECT_TRUE(capture.contains("Proc: Image is 60000 by 60000 with 3 components"));
    }
    {
        // Refused by the decoder's memory limit before any data is decoded.
        vtllog::Capture capture;
        std::vector<uint8_t> jpeg = forgeDimensions(true);
        EXPECT_EQ(vtlutils_jpegValidator(jpeg.data(), static_cast<uint32_t>(jpeg.size())), 4);
        EXPECT_TRUE(capture.contains("error_exit ["));
        // No warning may appear: one would mean that the decoder had already started on the short
        // data.
        EXPECT_FALSE(capture.contains("output_message ["));
    }
}

} // namespace
