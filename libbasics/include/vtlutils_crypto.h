/*
 * File encryption, random values, the configuration-database key and the
 * picture check of libbasics (OpenSSL libcrypto and libjpeg).
 *
 * Results are the common codes: 0 success, 2 a cipher or generator failure,
 * 4 bad input or a file failure, 70 a file not found (decryptVideoFile).
 * Paths are system paths ("/tmp/config_export.json"): the functions resolve
 * them under the board root (boardenv_path) right before opening.
 */
#ifndef VTLUTILS_CRYPTO_H
#define VTLUTILS_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Database key --------------------------------------------------------- */

/* Length of the database key in characters; keyOut holds one more byte. */
#define VTLUTILS_DB_KEY_LENGTH 40
#define VTLUTILS_DB_KEY_BUFFER_SIZE (VTLUTILS_DB_KEY_LENGTH + 1)

/* Where the key's constant may be set (a system path, resolved under the
 * board root). Absent: the built-in default applies. The file must be a
 * regular file owned by root or by this process's user, writable by nobody
 * else. Format: lines "name=value"; blank lines and lines starting with '#'
 * are ignored; the one name is "db_key_constant", its value 40 hexadecimal
 * digits (the 20-byte constant). Anything else makes the file unusable. */
#define VTLUTILS_DB_KEY_CONF_PATH "/data/vtl/etc/db_key.conf"

/* Writes the configuration-database key, 40 upper-case hexadecimal digits and
 * a terminator, into keyOut (VTLUTILS_DB_KEY_BUFFER_SIZE bytes), derived from
 * the board serial number (androidboot.serialno= in "/proc/cmdline") and the
 * constant above. Returns 0, or -1 when the key cannot be derived (no serial
 * number, a serial number that is not a 32-bit hexadecimal number, an
 * unreadable or unsafe settings file, a NULL keyOut): keyOut is then all
 * zeros (an empty text) and must not be used. The key is never logged. */
int vtlutils_getDBcypher(char *keyOut);

/* ---- File encryption -------------------------------------------------------- */

/* Length of the AES-128 key of vtlutils_crypt_aes128ecb. */
#define VTLUTILS_AES128_KEY_LENGTH 16

/* Reads inPath and writes outPath (made anew) encrypted (encrypt 1) or
 * decrypted (encrypt 0) with AES-128-ECB under the 16-byte key, with PKCS#7
 * padding (the format of "openssl enc -aes-128-ecb -nosalt -K <hex>").
 * inPath is read only as the program's own file (vtlutils_openOwnFile: no
 * link, no other user's file, no folder on the way another user could
 * change). Returns 0; 2 on a cipher failure (also a wrong key or a damaged
 * file when decrypting); 4 when a file cannot be opened, read or written,
 * when inPath is not the program's own, for a NULL path, or when both paths
 * name the same file. Once outPath was opened it is left behind, also on
 * failure. */
int vtlutils_crypt_aes128ecb(const char *inPath, const char *outPath, const unsigned char *key, int encrypt);

/* Decrypts a recorded clip in place from byte offset on with AES-CBC under a
 * key of keyLength bytes (16 or 32), chunk by chunk of keyLength bytes; the
 * first decrypted chunk must start with "VTL" (else nothing is written). A
 * trailing part shorter than a chunk stays as it is. Returns 0; 2 for a NULL
 * path or key; 4 for another key length; 70 when the file cannot be opened
 * for reading and writing; 1 for a negative offset, a chunk that cannot be
 * read or written, or a first chunk without "VTL". */
int decryptVideoFile(const char *path, const unsigned char *key, uint32_t keyLength, int32_t offset);

/* ---- Random values ---------------------------------------------------------- */

/* Fills count bytes of buffer from OpenSSL's generator. Returns 0; 4 for a
 * negative count or a NULL buffer with a count above 0; 2 when the generator
 * fails. */
int vtlutils_rand_bytes(unsigned char *buffer, int count);

/* An integer from min to max, both included, from rand() (the caller seeds it
 * with srand). A max below min gives min. */
int vtlutils_random(int min, int max);

/* ---- Picture check ---------------------------------------------------------- */

/* 0 when the size bytes at data decode as a whole JPEG image without any
 * decoder message (warnings included), else 4 (also for NULL data or size 0). */
int vtlutils_jpegValidator(const uint8_t *data, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* VTLUTILS_CRYPTO_H */
