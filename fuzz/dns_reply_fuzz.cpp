// A DNS reply arrives from the network: parsing must never read past the
// datagram, must end on any chain of compression pointers, and must keep
// every record inside its table with its texts terminated.
#include "ares_dns_reply.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void checkRecords(const vtlutils_dnsRecord_s *records, uint32_t kept, uint16_t count)
{
    if (kept > VTLUTILS_DNS_MAX_RECORDS || kept > count) {
        __builtin_trap();
    }
    for (uint32_t i = 0; i < kept; ++i) {
        const vtlutils_dnsRecord_s &r = records[i];
        if (strnlen(r.name, sizeof r.name) >= sizeof r.name || r.dataLength > VTLUTILS_DNS_MAX_DATA) {
            __builtin_trap();
        }
        if (r.type != VTLUTILS_DNS_TYPE_A &&
            strnlen(reinterpret_cast<const char *>(r.data), sizeof r.data) != r.dataLength) {
            __builtin_trap();
        }
        char address[VTLUTILS_DNS_ADDRESS_SIZE];
        if (vtlutils_dnsRecordAddress(&r, address) && strnlen(address, sizeof address) >= sizeof address) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size heap copy, so ASan sees any read past the datagram.
    std::vector<uint8_t> datagram(data, data + size);
    auto reply = std::make_unique<vtlutils_dnsReply_s>();
    if (vtlutils_dnsParseReply(datagram.data(), datagram.size(), reply.get())) {
        checkRecords(reply->answers, reply->answersKept, reply->answerCount);
        checkRecords(reply->authorities, reply->authoritiesKept, reply->authorityCount);
        checkRecords(reply->additionals, reply->additionalsKept, reply->additionalCount);
    }
    return 0;
}
