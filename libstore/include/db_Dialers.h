/*
 * Tables dialers (up to 16 communication channels, ids 1 to 16), ktzKeys
 * (single row: the endpoint of the KTZ tag key service) and
 * firmwareVersionsUrls (single row: the public and private firmware-update
 * endpoints).
 */
#ifndef DB_DIALERS_H
#define DB_DIALERS_H

#include <stddef.h>
#include <stdint.h>

#define MAX_DIALERS 16                /* ids 1 to 16; slot order, not id order */
#define DIALER_PHONE_NUMBER_SIZE 25   /* 24 characters and the terminator */
#define DIALER_SHARED_PHONE_DIGITS 15 /* the shared slots keep at most 15 */
#define DIALER_ADDRESS_SIZE 100       /* 99 characters and the terminator */
#define KTZ_DOMAIN_SIZE 100           /* 99 characters and the terminator */
#define FIRMWARE_URL_SIZE 100         /* 99 characters and the terminator */

/* Columns the loaders take by index. */
#define DIALERS_COLUMN_COUNT 6
#define KTZKEYS_COLUMN_COUNT 2
#define FIRMWAREVERSIONSURLS_COLUMN_COUNT 2

/* 132 bytes: cloudlinkd copies whole rows into its delivery requests. */
typedef struct {
    uint8_t dialers_id; /* 0: free slot */
    uint8_t dialers_commType;
    uint8_t dialers_commChannel;
    uint8_t pad_3;
    uint16_t dialers_srvPort;
    char dialers_phoneNumber[DIALER_PHONE_NUMBER_SIZE];
    char dialers_ipOrDomain[DIALER_ADDRESS_SIZE];
    uint8_t pad_131;
} dialers_tbl_t;

static_assert(sizeof(dialers_tbl_t) == 132, "dialers_tbl_t is 132 bytes");
static_assert(offsetof(dialers_tbl_t, dialers_id) == 0, "id at 0");
static_assert(offsetof(dialers_tbl_t, dialers_commType) == 1, "type at 1");
static_assert(offsetof(dialers_tbl_t, dialers_commChannel) == 2, "channel at 2");
static_assert(offsetof(dialers_tbl_t, dialers_srvPort) == 4, "port at 4");
static_assert(offsetof(dialers_tbl_t, dialers_phoneNumber) == 6, "phone number at 6");
static_assert(offsetof(dialers_tbl_t, dialers_ipOrDomain) == 31, "address at 31");

typedef struct {
    uint8_t ktzKeys_commChannel;
    char ktzKeys_domain[KTZ_DOMAIN_SIZE];
} ktzKeys_tbl_t;

static_assert(sizeof(ktzKeys_tbl_t) == 101, "ktzKeys_tbl_t is 101 bytes");
static_assert(offsetof(ktzKeys_tbl_t, ktzKeys_commChannel) == 0, "channel at 0");
static_assert(offsetof(ktzKeys_tbl_t, ktzKeys_domain) == 1, "domain at 1");

typedef struct {
    char firmwareVersionsUrls_fotaPublicEndpoint[FIRMWARE_URL_SIZE];
    char firmwareVersionsUrls_fotaPrivateEndpoint[FIRMWARE_URL_SIZE];
} firmwareVersionsUrls_tbl_t;

static_assert(sizeof(firmwareVersionsUrls_tbl_t) == 200, "firmwareVersionsUrls_tbl_t is 200 bytes");
static_assert(offsetof(firmwareVersionsUrls_tbl_t, firmwareVersionsUrls_fotaPublicEndpoint) == 0, "public at 0");
static_assert(offsetof(firmwareVersionsUrls_tbl_t, firmwareVersionsUrls_fotaPrivateEndpoint) == 100, "private at 100");

/* ---- Operations (libstore, db_Dialers.cpp) ------------------------------------- */

struct shared_memory_s;

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the row of id (1 to 16) into slot id - 1 of the area as the caller
 * mapped it (cleared first; the phone number cut to 15 characters, a NULL one
 * reads as 15 "0" characters, a NULL address as 99), then recounts
 * dialersCount (the slots whose id is not 0). 4 for an id outside 1 to 16
 * ("Invalid index in Data Base", nothing changes); 0 also when there is no
 * such row; 19 when the row has an unknown column (the known ones are taken);
 * 2 for a NULL area; else the access layer's code. */
uint32_t vtldb_getDialers(struct shared_memory_s *area, int32_t id);

/* Reads the row of id into the caller's record, cleared first (so a missing
 * row leaves it zero): the phone number up to 24 characters, a NULL one as 24
 * "0" characters, a NULL address as 99. No counter changes. 2 for a NULL
 * record; else as vtldb_getDialers. */
uint32_t vtldb_getSingleDialer(dialers_tbl_t *record, int32_t id);

/* dialersCount = the number of slots with an id (not 0). */
void vtldb_recountDialers(struct shared_memory_s *area);

/* Logs the dialer of slot (0 to 15) at level 30000: id, type, channel, phone
 * number, address, port; with the caller's label when one is given. */
void vtldb_dialersTbl_print(const struct shared_memory_s *area, int32_t slot, const char *caller);

/* Load the single row of ktzKeys / firmwareVersionsUrls into their blocks (a
 * NULL text clears its field). 0 also without a row; 19 for an unknown
 * column; 2 for a NULL area; else the access layer's code. */
uint32_t vtldb_getKtzKeys(struct shared_memory_s *area);
uint32_t vtldb_getFirmwareVersionsUrls(struct shared_memory_s *area);

/* Log the channel and endpoint / the two endpoints at level 30000. */
void vtldb_ktzKeysTbl_print(const struct shared_memory_s *area, const char *caller);
void vtldb_firmwareVersionsUrlsTbl_print(const struct shared_memory_s *area, const char *caller);

#ifdef __cplusplus
}
#endif

#endif /* DB_DIALERS_H */
