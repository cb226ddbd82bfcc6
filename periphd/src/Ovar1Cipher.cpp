// The first generation's payload cipher.
#include "Ovar1Cipher.h"

#include "logging_vtl.h"
#include "msgkit.h"
#include "rf_api_vtl.h"
#include "tag_readers/Lq5.h"
#include "vtlutils_settings.h"
#include "vtlutils_strings.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <openssl/evp.h>

namespace {

constexpr uint8_t kOpcodeEncrypted = 254;
constexpr uint8_t kOpcodeUserInterface = 5;
constexpr uint8_t kOpcodeKeyfob = 8;
// A tag's UID record as a reader of secure tags sends it: the record and the
// secure-tag information byte behind it.
constexpr uint32_t kSecureTagLength = 12;
// The devices' sequence numbers count on 24 bits. A number is taken only
// within this window above the stored one, counted round the top: a device
// may send that many messages the panel does not hear, and a counter that
// ran over its top goes on, while the numbers of its earlier cycle stay
// refused.
constexpr uint32_t kCounterModulo = 1u << 24;
constexpr uint32_t kCounterWindow = 1u << 16;
constexpr size_t kMaterialHexSize = 2 * 32 + 16 + 16 + 2 * 16 + 2 * 16;

struct Material {
    std::array<uint8_t, 32> table;
    std::array<uint8_t, 16> messageIndex;
    std::array<uint8_t, 16> signatureIndex;
    std::array<uint8_t, 16> messageIv;
    std::array<uint8_t, 16> signatureIv;
};

const char *counterOwner(uint8_t deviceType)
{
    return deviceType == RF_API_DEV_TYPE_UX3 ? "Ux3" : "Lq5";
}

// The build's values (the devices' firmware carries the same).
const char kBuiltInMaterial[] = "5A17C3E08B2F946D31A8F07C5E92D4B6"
                                "E3094B7A1DC6285F90B34E7A61C8D25F"
                                "0123301221033021"
                                "3210012323100132"
                                "8F3A5C7E1B9D2F4A6C8E0A1B3D5F7092"
                                "1C3E5A7B9D0F2E4C6A8B0D1F3E5C7A9B";

bool parse(const char *text, Material &m)
{
    if (std::strlen(text) != kMaterialHexSize) {
        return false;
    }
    const char *p = text;
    const auto bytes = [&](uint8_t *out, size_t n) {
        char segment[2 * 32 + 1] = {};
        std::memcpy(segment, p, 2 * n);
        p += 2 * n;
        const bool ok =
            vtlutils_hexStringToBinary(segment, out, static_cast<uint32_t>(n), false) == static_cast<int>(n);
        std::memset(segment, 0, sizeof segment);
        return ok;
    };
    const auto digits = [&](uint8_t *out) {
        for (size_t i = 0; i < 16; ++i, ++p) {
            if (*p < '0' || *p > '3') {
                return false;
            }
            out[i] = static_cast<uint8_t>(*p - '0');
        }
        return true;
    };
    return bytes(m.table.data(), 32) && digits(m.messageIndex.data()) && digits(m.signatureIndex.data()) &&
           bytes(m.messageIv.data(), 16) && bytes(m.signatureIv.data(), 16);
}

int validMaterial(const char *value)
{
    Material m;
    return parse(value, m) ? 1 : 0;
}

// The board's setting, the build's values without the file; false for a
// file that cannot be used (nothing is deciphered then).
bool material(Material &m)
{
    char value[kMaterialHexSize + 1] = {};
    const int found = vtlutils_readSecretSettingsFile(OVAR1_CIPHER_CONF_PATH, OVAR1_CIPHER_SETTING, validMaterial,
                                                      value, sizeof value);
    if (found == VTLUTILS_SETTING_ABSENT) {
        return parse(kBuiltInMaterial, m);
    }
    const bool ok = found == VTLUTILS_SETTING_FOUND && parse(value, m);
    std::memset(value, 0, sizeof value);
    return ok;
}

// Byte i: the table byte XOR the serial byte (most significant first) that
// entry i of the index table selects.
std::array<uint8_t, 16> deriveKey(const uint8_t *table, const std::array<uint8_t, 16> &index, uint32_t serial)
{
    const uint8_t serialBytes[4] = {static_cast<uint8_t>(serial >> 24), static_cast<uint8_t>(serial >> 16),
                                    static_cast<uint8_t>(serial >> 8), static_cast<uint8_t>(serial)};
    std::array<uint8_t, 16> key{};
    for (size_t i = 0; i < 16; ++i) {
        key[i] = table[i] ^ serialBytes[index[i] & 3];
    }
    return key;
}

// AES-128-CBC without padding over whole blocks.
bool cbc(bool encrypt, const std::array<uint8_t, 16> &key, const std::array<uint8_t, 16> &iv, const uint8_t *in,
         uint8_t *out, int length)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        return false;
    }
    int written = 0;
    int last = 0;
    const bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, out, &written, in, length) == 1 &&
                    EVP_CipherFinal_ex(ctx, out + written, &last) == 1 && written + last == length;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// The inner payload length of a sub-opcode, and the opcode after
// deciphering; false for an unknown sub-opcode.
bool inner(const mdl_ovar_msg_type &msg, uint8_t firstPlainByte, uint32_t &length, uint8_t &opcode)
{
    switch (msg.subOpcode) {
    case 2:
        length = 2;
        opcode = kOpcodeUserInterface;
        return true;
    case 3:
    case 12:
        // A reader of secure tags sends the information byte behind the
        // record, whatever the record's own length byte says.
        length = msg.deviceType == RF_API_DEV_TYPE_LQ5 && Lq5::PlimsotHandler::isTrSupportPlimsot(msg.rfId)
                     ? kSecureTagLength
                     : static_cast<uint32_t>(firstPlainByte) + 1;
        opcode = kOpcodeUserInterface;
        return true;
    case 14:
        length = 11;
        opcode = kOpcodeUserInterface;
        return true;
    case 16:
        length = 1;
        opcode = kOpcodeUserInterface;
        return true;
    case 34:
        length = 13;
        opcode = kOpcodeEncrypted;
        return true;
    case 36:
        length = 17;
        opcode = kOpcodeEncrypted;
        return true;
    case 50:
    case 51:
    case 52:
    case 54:
    case 55:
    case 57:
    case 58:
    case 59:
    case 60:
    case 61:
    case 64:
        length = 0;
        opcode = kOpcodeKeyfob;
        return true;
    default:
        return false;
    }
}

// The signature of a reader's or keyfob's payload: two bytes of the first
// 16 bytes of (inner message, sequence number) enciphered with the
// signature key.
bool sign(const Material &m, const uint8_t *plain, uint32_t length, uint32_t serialNumber, uint8_t out[2])
{
    uint8_t signed16[16] = {};
    std::memcpy(signed16, plain, std::min<size_t>(length, sizeof signed16));
    uint8_t check[16] = {};
    if (!cbc(true, deriveKey(m.table.data() + 16, m.signatureIndex, serialNumber), m.signatureIv, signed16, check,
             16)) {
        return false;
    }
    out[0] = check[2];
    out[1] = check[12];
    return true;
}

// Deciphers the record in place up to the sequence check: 0 with the inner
// length, opcode and the plain bytes (the record's opcode and length set),
// else 3. A camera's payload is complete here (hasSequence false).
uint32_t decipher(mdl_ovar_msg_type *msg, uint32_t serialNumber, uint8_t plain[32], bool &hasSequence,
                  uint32_t &sequence)
{
    const uint32_t length = msg->payloadLength;
    if (length % 16 != 0 || length > 32) {
        return 3;
    }
    Material m;
    if (!material(m)) {
        return 3;
    }
    if (length > 0 && !cbc(false, deriveKey(m.table.data(), m.messageIndex, serialNumber), m.messageIv, msg->payload,
                           plain, static_cast<int>(length))) {
        return 3;
    }
    uint32_t n = 0;
    uint8_t opcode = 0;
    if (!inner(*msg, plain[0], n, opcode)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Not supported subOpCode:0x%2x\n", msg->subOpcode);
        return 3;
    }
    if ((msg->subOpcode == 3 || msg->subOpcode == 12) && n > kSecureTagLength) {
        return 3;
    }
    msg->payloadLength = n;
    msg->opcode = opcode;
    hasSequence = msg->deviceType != RF_API_DEV_TYPE_ZURK;
    if (!hasSequence) {
        return 0;
    }
    // Readers and keyfobs: sequence number and signature after the payload,
    // all within the deciphered bytes.
    if (n + 5 > length) {
        return 3;
    }
    const uint8_t signature[2] = {plain[n + 3], plain[n + 4]};
    uint8_t check[2] = {};
    if (!sign(m, plain, n + 3, serialNumber, check) || signature[0] != check[0] || signature[1] != check[1]) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid signature");
        return 3;
    }
    sequence = plain[n] | static_cast<uint32_t>(plain[n + 1]) << 8 | static_cast<uint32_t>(plain[n + 2]) << 16;
    return 0;
}

// A received number continues the stored one when it lies within the window
// above it, round the counter's top. A stored 0 (nothing heard since the
// device was learned) takes any number; 0 itself is never taken, so the
// stored number never returns to that state.
bool sequenceContinues(uint32_t stored, uint32_t received)
{
    if (received == 0) {
        return false;
    }
    if (stored == 0) {
        return true;
    }
    const uint32_t ahead = (received - stored) & (kCounterModulo - 1);
    return ahead != 0 && ahead <= kCounterWindow;
}

} // namespace

uint32_t ovar1Decryption(mdl_ovar_msg_type *msg, uint32_t *lastSequence, uint32_t serialNumber)
{
    if (lastSequence == nullptr) {
        return 3;
    }
    uint8_t plain[32] = {};
    bool hasSequence = false;
    uint32_t sequence = 0;
    const uint32_t rc = decipher(msg, serialNumber, plain, hasSequence, sequence);
    if (rc != 0 || !hasSequence) {
        if (rc == 0) {
            const uint32_t n = msg->payloadLength; // the record's field is unaligned
            std::memcpy(msg->payload, plain, std::min<uint32_t>(n, sizeof plain));
        }
        return rc;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Sequence numbers : Device [%d] CP [%d]", sequence, *lastSequence);
    // Only a newer number is accepted, from a keyfob as from a reader: a
    // recorded message played again must act on nothing.
    if (sequenceContinues(*lastSequence, sequence)) {
        if (sequence < *lastSequence) {
            VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                       "%s #%d : the %s counter got to the max value (3 bytes = %d) and wrapped around to %d.",
                       counterOwner(msg->deviceType), msg->rfId, counterOwner(msg->deviceType), kCounterModulo,
                       sequence);
        }
        *lastSequence = sequence;
        std::memcpy(msg->payload, plain, 16);
        return 0;
    }
    MESSENGER_SendSRAEvent(msg->deviceType, msg->rfId, 2, 4095);
    VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Invalid sequence number. Device type 0x%02X id %d storedSeq:%d. receviedSeq:%d",
               msg->deviceType, msg->rfId, *lastSequence, sequence);
    return 4;
}

uint32_t ovar1DecryptionOfRepeat(mdl_ovar_msg_type *msg, uint32_t lastSequence, uint32_t serialNumber)
{
    uint8_t plain[32] = {};
    bool hasSequence = false;
    uint32_t sequence = 0;
    const uint32_t rc = decipher(msg, serialNumber, plain, hasSequence, sequence);
    if (rc != 0 || !hasSequence) {
        return 3;
    }
    if (sequence != lastSequence) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR,
                   "Not a repeat of the last message. Device type 0x%02X id %d storedSeq:%d. receviedSeq:%d",
                   msg->deviceType, msg->rfId, lastSequence, sequence);
        return 4;
    }
    std::memcpy(msg->payload, plain, 16);
    return 0;
}

uint32_t ovar1Encryption(mdl_ovar_msg_type *msg, uint32_t serialNumber)
{
    Material m;
    if (!material(m)) {
        return 3;
    }
    const uint32_t declared = msg->payloadLength; // the record's field is unaligned
    const uint32_t length = (std::min<uint32_t>(declared, MDL_OVAR_PAYLOAD_MAX) + 15) / 16 * 16;
    if (length > 0 && !cbc(true, deriveKey(m.table.data(), m.messageIndex, serialNumber), m.messageIv, msg->payload,
                           msg->payload, static_cast<int>(length))) {
        return 3;
    }
    msg->opcode = kOpcodeEncrypted;
    msg->payloadLength = length;
    return 0;
}

uint32_t ovar1DeviceDecryption(mdl_ovar_msg_type *msg, uint32_t serialNumber)
{
    Material m;
    const uint32_t length = msg->payloadLength;
    if (length % 16 != 0 || length > MDL_OVAR_PAYLOAD_MAX || !material(m)) {
        return 3;
    }
    uint8_t plain[MDL_OVAR_PAYLOAD_MAX] = {};
    if (length > 0 && !cbc(false, deriveKey(m.table.data(), m.messageIndex, serialNumber), m.messageIv, msg->payload,
                           plain, static_cast<int>(length))) {
        return 3;
    }
    std::memcpy(msg->payload, plain, length);
    return 0;
}

uint32_t ovar1DeviceEncryption(mdl_ovar_msg_type *msg, uint32_t sequence, uint32_t serialNumber)
{
    const uint32_t n = msg->payloadLength;
    Material m;
    uint8_t plain[32] = {};
    if (n + 5 > sizeof plain || !material(m)) {
        return 3;
    }
    std::memcpy(plain, msg->payload, n);
    plain[n] = static_cast<uint8_t>(sequence);
    plain[n + 1] = static_cast<uint8_t>(sequence >> 8);
    plain[n + 2] = static_cast<uint8_t>(sequence >> 16);
    if (!sign(m, plain, n + 3, serialNumber, plain + n + 3)) {
        return 3;
    }
    // Zero fill up to the block's end, as the device sends it.
    std::memcpy(msg->payload, plain, sizeof plain);
    msg->payloadLength = n + 5;
    return ovar1Encryption(msg, serialNumber);
}
