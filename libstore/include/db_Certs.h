/*
 * Table certs: the panel's TLS material as text, one row per kind (two
 * certificate-authority certificates, the panel's private key and its
 * certificate), keyed by cert_type. The table has no shared-area record: the
 * items are written to files under "/tmp/certificates/" for the programs
 * that open TLS connections.
 */
#ifndef DB_CERTS_H
#define DB_CERTS_H

#include <stdint.h>

/* Kinds of stored item, in the order of their cert_type values
 * "CERTIFICATE_AUTHORITY", "CERTIFICATE_AUTHORITY_KWB", "PRIVATE_KEY",
 * "PUBLICK_KEY". */
enum certType_e : uint32_t {
    CERT_TYPE_CA = 0,
    CERT_TYPE_CA_KWB = 1,
    CERT_TYPE_PRIVATE_KEY = 2, /* secret: never logged */
    CERT_TYPE_PUBLIC_KEY = 3,
    CERT_TYPE_COUNT = 4,
};

/* Longest text that may be stored as one item, in characters. */
#define CERTS_MAX_TEXT_LENGTH 63700

#endif /* DB_CERTS_H */
