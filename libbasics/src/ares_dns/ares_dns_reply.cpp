// The wire format of the own DNS client: the query it sends and the parser
// of the reply, which comes from the network and is trusted in nothing.

#include "ares_dns_reply.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kMaxLabel = 63;
// On the wire a name is at most 255 bytes with its final zero byte.
constexpr size_t kMaxNameWire = 255;
constexpr size_t kQuestionTail = 4; // type, class
constexpr size_t kRecordFixed = 10; // type, class, TTL, data length

uint16_t be16(const uint8_t *p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void putBe16(uint8_t *p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value & 0xFF);
}

// Reads the name at offset of a message of length bytes into text (labels
// joined by dots; the root name is ""). *end is the offset just past the name
// where it starts: past its zero byte, or past its first pointer. Every
// pointer must point below the previous one (the first below itself), so the
// walk always ends.
bool readName(const uint8_t *msg, size_t length, size_t offset, char *text, size_t textSize, size_t *end)
{
    size_t pos = offset;
    size_t limit = offset; // the next pointer must point below this
    size_t after = 0;
    bool jumped = false;
    size_t wire = 1; // the final zero byte
    size_t used = 0;
    if (textSize < VTLUTILS_DNS_NAME_SIZE) {
        return false;
    }
    text[0] = '\0';
    for (;;) {
        if (pos >= length) {
            return false;
        }
        const uint8_t head = msg[pos];
        if (head == 0) {
            if (!jumped) {
                after = pos + 1;
            }
            break;
        }
        if ((head & 0xC0) == 0xC0) {
            if (pos + 1 >= length) {
                return false;
            }
            const size_t target = (static_cast<size_t>(head & 0x3F) << 8) | msg[pos + 1];
            if (target >= limit) {
                return false;
            }
            if (!jumped) {
                after = pos + 2;
                jumped = true;
            }
            limit = target;
            pos = target;
            continue;
        }
        if ((head & 0xC0) != 0) {
            return false; // extended and reserved label types
        }
        const size_t labelLength = head;
        if (labelLength > length - pos - 1) {
            return false;
        }
        wire += 1 + labelLength;
        if (wire > kMaxNameWire) {
            return false;
        }
        // Fits by the wire bound: at most 253 characters and the terminator.
        if (used > 0) {
            text[used++] = '.';
        }
        memcpy(text + used, msg + pos + 1, labelLength);
        used += labelLength;
        text[used] = '\0';
        pos += 1 + labelLength;
        if (!jumped) {
            limit = pos;
        }
    }
    *end = after;
    return true;
}

// Reads one resource record at *pos and moves past it; keeps it in keep when
// given.
bool readRecord(const uint8_t *msg, size_t length, size_t *pos, vtlutils_dnsRecord_s *keep)
{
    char name[VTLUTILS_DNS_NAME_SIZE];
    size_t p = 0;
    if (!readName(msg, length, *pos, name, sizeof name, &p)) {
        return false;
    }
    if (length - p < kRecordFixed) {
        return false;
    }
    const uint16_t type = be16(msg + p);
    const size_t dataLength = be16(msg + p + 8);
    p += kRecordFixed;
    if (length - p < dataLength) {
        return false;
    }
    if (keep != nullptr) {
        memset(keep, 0, sizeof *keep);
        memcpy(keep->name, name, sizeof keep->name);
        keep->type = type;
        if (type == VTLUTILS_DNS_TYPE_A) {
            const size_t kept = dataLength < VTLUTILS_DNS_MAX_DATA ? dataLength : VTLUTILS_DNS_MAX_DATA;
            memcpy(keep->data, msg + p, kept);
            keep->dataLength = static_cast<uint16_t>(kept);
        } else {
            // The name must lie within the data; its pointers go backwards,
            // so the data's end bounds the whole walk.
            char *text = reinterpret_cast<char *>(keep->data);
            size_t nameEnd = 0;
            if (dataLength > 0 && readName(msg, p + dataLength, p, text, VTLUTILS_DNS_NAME_SIZE, &nameEnd)) {
                keep->dataLength = static_cast<uint16_t>(strlen(text));
            } else {
                text[0] = '\0';
            }
        }
    }
    *pos = p + dataLength;
    return true;
}

bool readSection(const uint8_t *msg, size_t length, size_t *pos, uint16_t count, vtlutils_dnsRecord_s *records,
                 uint32_t *kept)
{
    *kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Records past the table are read over and dropped.
        vtlutils_dnsRecord_s *keep = i < VTLUTILS_DNS_MAX_RECORDS ? &records[i] : nullptr;
        if (!readRecord(msg, length, pos, keep)) {
            return false;
        }
        if (keep != nullptr) {
            ++*kept;
        }
    }
    return true;
}

} // namespace

size_t vtlutils_dnsEncodeName(const char *host, uint8_t *out, size_t outSize)
{
    if (host == nullptr || out == nullptr) {
        return 0;
    }
    size_t n = strlen(host);
    if (n > 0 && host[n - 1] == '.') {
        --n; // "a.b." and "a.b" are the same name
    }
    if (n == 0) {
        return 0;
    }
    size_t o = 0;
    size_t start = 0;
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && host[i] != '.') {
            continue;
        }
        const size_t labelLength = i - start;
        if (labelLength == 0 || labelLength > kMaxLabel || o + 1 + labelLength + 1 > outSize) {
            return 0;
        }
        out[o++] = static_cast<uint8_t>(labelLength);
        memcpy(out + o, host + start, labelLength);
        o += labelLength;
        start = i + 1;
    }
    out[o++] = 0;
    return o <= kMaxNameWire ? o : 0;
}

size_t vtlutils_dnsBuildQuery(uint16_t id, const char *host, uint16_t queryType, uint8_t *out, size_t outSize)
{
    if (out == nullptr || outSize < VTLUTILS_DNS_HEADER_SIZE + kQuestionTail) {
        return 0;
    }
    const size_t nameLength = vtlutils_dnsEncodeName(host, out + VTLUTILS_DNS_HEADER_SIZE,
                                                     outSize - VTLUTILS_DNS_HEADER_SIZE - kQuestionTail);
    if (nameLength == 0) {
        return 0;
    }
    memset(out, 0, VTLUTILS_DNS_HEADER_SIZE);
    putBe16(out, id);
    putBe16(out + 2, VTLUTILS_DNS_FLAG_RD);
    putBe16(out + 4, 1); // one question, no other records
    uint8_t *tail = out + VTLUTILS_DNS_HEADER_SIZE + nameLength;
    putBe16(tail, queryType);
    putBe16(tail + 2, VTLUTILS_DNS_CLASS_IN);
    return VTLUTILS_DNS_HEADER_SIZE + nameLength + kQuestionTail;
}

bool vtlutils_dnsParseReply(const uint8_t *data, size_t length, vtlutils_dnsReply_s *reply)
{
    if (data == nullptr || reply == nullptr || length < VTLUTILS_DNS_HEADER_SIZE) {
        return false;
    }
    memset(reply, 0, sizeof *reply);
    reply->id = be16(data);
    reply->flags = be16(data + 2);
    reply->questionCount = be16(data + 4);
    reply->answerCount = be16(data + 6);
    reply->authorityCount = be16(data + 8);
    reply->additionalCount = be16(data + 10);

    size_t pos = VTLUTILS_DNS_HEADER_SIZE;
    for (uint32_t i = 0; i < reply->questionCount; ++i) {
        char name[VTLUTILS_DNS_NAME_SIZE];
        if (!readName(data, length, pos, name, sizeof name, &pos) || length - pos < kQuestionTail) {
            return false;
        }
        pos += kQuestionTail;
    }
    return readSection(data, length, &pos, reply->answerCount, reply->answers, &reply->answersKept) &&
           readSection(data, length, &pos, reply->authorityCount, reply->authorities, &reply->authoritiesKept) &&
           readSection(data, length, &pos, reply->additionalCount, reply->additionals, &reply->additionalsKept);
}

bool vtlutils_dnsRecordAddress(const vtlutils_dnsRecord_s *record, char out[VTLUTILS_DNS_ADDRESS_SIZE])
{
    if (record == nullptr || record->type != VTLUTILS_DNS_TYPE_A || record->dataLength != 4) {
        return false;
    }
    snprintf(out, VTLUTILS_DNS_ADDRESS_SIZE, "%u.%u.%u.%u", record->data[0], record->data[1], record->data[2],
             record->data[3]);
    return true;
}
