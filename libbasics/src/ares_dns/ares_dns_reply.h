// Inside of libbasics: the wire format of the own DNS client (NgetHostByName).
// The reply comes from the network, so the parser checks every length and
// offset before it reads, follows compression pointers only backwards (no
// loops), and keeps at most VTLUTILS_DNS_MAX_RECORDS records per section and
// VTLUTILS_DNS_MAX_DATA bytes of data per record. It does not log: the caller
// reports what it found.
#ifndef LIBBASICS_ARES_DNS_REPLY_H
#define LIBBASICS_ARES_DNS_REPLY_H

#include "vtlutils_dns.h"

#include <cstddef>
#include <cstdint>

#define VTLUTILS_DNS_PORT 53
#define VTLUTILS_DNS_HEADER_SIZE 12
#define VTLUTILS_DNS_MAX_HOST_LENGTH 98
#define VTLUTILS_DNS_MAX_RECORDS 20
#define VTLUTILS_DNS_MAX_DATA 1024
// A name is at most 255 bytes on the wire, so at most 253 characters as text.
#define VTLUTILS_DNS_NAME_SIZE 256
#define VTLUTILS_DNS_TYPE_A 1
#define VTLUTILS_DNS_TYPE_NS 2
#define VTLUTILS_DNS_TYPE_CNAME 5
#define VTLUTILS_DNS_CLASS_IN 1
#define VTLUTILS_DNS_FLAG_RD 0x0100

// One resource record as the client keeps it.
typedef struct {
    char name[VTLUTILS_DNS_NAME_SIZE]; // owner name, labels joined by dots
    uint16_t type;
    // Address records (type 1): the raw data, cut to VTLUTILS_DNS_MAX_DATA
    // bytes. Any other type: the expanded name that the data holds, as a
    // terminated text (empty when the data holds no valid name).
    uint16_t dataLength;
    uint8_t data[VTLUTILS_DNS_MAX_DATA + 1];
} vtlutils_dnsRecord_s;

typedef struct {
    uint16_t id;
    uint16_t flags;
    // The counts of the header.
    uint16_t questionCount;
    uint16_t answerCount;
    uint16_t authorityCount;
    uint16_t additionalCount;
    // The records kept: the first VTLUTILS_DNS_MAX_RECORDS of each section.
    uint32_t answersKept;
    uint32_t authoritiesKept;
    uint32_t additionalsKept;
    vtlutils_dnsRecord_s answers[VTLUTILS_DNS_MAX_RECORDS];
    vtlutils_dnsRecord_s authorities[VTLUTILS_DNS_MAX_RECORDS];
    vtlutils_dnsRecord_s additionals[VTLUTILS_DNS_MAX_RECORDS];
} vtlutils_dnsReply_s;

// Encodes host as a DNS name (length-prefixed labels, a final dot added when
// missing). Returns the bytes written, or 0 for a host that is no valid name
// (empty, an empty label, a label over 63 characters) or does not fit.
size_t vtlutils_dnsEncodeName(const char *host, uint8_t *out, size_t outSize);

// Builds a query: identifier id, only the recursion-desired flag, one question
// for host with queryType and class 1. Returns its length, or 0.
size_t vtlutils_dnsBuildQuery(uint16_t id, const char *host, uint16_t queryType, uint8_t *out, size_t outSize);

// Parses a whole reply of length bytes: header, the questions (skipped), then
// the answer, authority and additional sections. Returns false (reply then
// unusable) when the reply is shorter than its header says, a name is
// malformed (a label type other than plain or pointer, a pointer that does not
// go backwards, more than 255 bytes) or a record runs past the end.
bool vtlutils_dnsParseReply(const uint8_t *data, size_t length, vtlutils_dnsReply_s *reply);

// The dotted address of an address record whose data is 4 bytes; false for
// any other record (out is then unchanged).
bool vtlutils_dnsRecordAddress(const vtlutils_dnsRecord_s *record, char out[VTLUTILS_DNS_ADDRESS_SIZE]);

#endif
