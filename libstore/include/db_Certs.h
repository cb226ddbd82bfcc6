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

#ifdef __cplusplus
extern "C" {
#endif

/* The file name and the cert_type value of a kind 0 to 3; NULL otherwise. */
const char *get_cert_file_name(uint32_t type);
const char *get_cert_db_name(uint32_t type);

/* Writes every stored item to its file ("/tmp/certificates/ca/",
 * ".../key/", ".../crt/" under the board root): the private key and every
 * created folder readable by the owner only. A row without text is skipped;
 * an unknown kind or a file that cannot be written stops the writing there
 * (19). 0, or the access layer's code. */
uint32_t vtldb_CertsReflect(void);

/* The row callback of vtldb_CertsReflect: writes one row's text to its file.
 * 0, or -1 (logged). */
int extract_callback(void *context, int columnCount, char **values, char **columnNames);

/* Writes text to fileName in directory (created, owner only, when missing).
 * The file is written through no symbolic link, into no folder that another
 * user owns or that group or others may write. 0, or -1. */
int writecert(const char *directory, const char *fileName, const char *text);

/* Stores text as the item of a kind: -1 for an unknown kind, -2 for a text
 * longer than CERTS_MAX_TEXT_LENGTH (nothing changed), else the result of
 * the update. */
int32_t vtldb_CertsAdd(uint32_t type, const char *text);

#ifdef __cplusplus
}
#endif

#endif /* DB_CERTS_H */
