/*
 * The enciphered payloads of the first generation (tag readers, Ux3
 * keyfobs, Zurk cameras): AES-128-CBC under a key derived from the device's
 * serial, with a sequence number and a signature for readers and keyfobs.
 */
#ifndef PERIPHD_OVAR1_CIPHER_H
#define PERIPHD_OVAR1_CIPHER_H

#include "rf_mdl_vtl.h"

#include <cstdint>

/* The key material: a secret setting of the board (one line
 * OVAR1_CIPHER=<hex>: the 32-byte key table, the two 16-entry index tables
 * as digits 0 to 3, the message and the signature IVs), the build's values
 * without the file. */
#define OVAR1_CIPHER_CONF_PATH "/etc/periphd/ovar1_cipher.conf"
#define OVAR1_CIPHER_SETTING "OVAR1_CIPHER"

/* Deciphers a received message in place: 0 (the record holds the inner
 * message; *lastSequence updated), 3 refused, 4 a replayed sequence number
 * (reported to the station). A reader's or keyfob's number must lie within
 * a window above the stored one, counted round the top of its 24 bits (a
 * counter that ran over its top goes on; the numbers of its earlier cycle
 * stay refused); a stored 0, a device not heard since it was learned, takes
 * any number but 0. A secure-tag reader's tag message carries 12 inner
 * bytes. */
uint32_t ovar1Decryption(mdl_ovar_msg_type *msg, uint32_t *lastSequence, uint32_t serialNumber);

/* A device's repeat of its last message (same message number): deciphered
 * and checked like ovar1Decryption, but its sequence number must be the
 * stored one itself. 0, 3 refused, 4 another number (not reported). */
uint32_t ovar1DecryptionOfRepeat(mdl_ovar_msg_type *msg, uint32_t lastSequence, uint32_t serialNumber);

/* Enciphers the record's payload in place (opcode 254, length rounded up to
 * 16): 0, or 3 when the key material cannot be used. */
uint32_t ovar1Encryption(mdl_ovar_msg_type *msg, uint32_t serialNumber);

/* The device's side of a panel's enciphered message (a reader's key table
 * or tag lock): the payload deciphered in place, its length kept. 0, or 3
 * when the length is no whole number of blocks or the key material cannot be
 * used. */
uint32_t ovar1DeviceDecryption(mdl_ovar_msg_type *msg, uint32_t serialNumber);

/* The device's side, as a reader or keyfob sends: the record's payload
 * (its inner message, at most 27 bytes) gets the 24-bit sequence number and
 * the signature behind it, then is enciphered in place. 0, or 3 when the
 * key material cannot be used or the payload does not fit. */
uint32_t ovar1DeviceEncryption(mdl_ovar_msg_type *msg, uint32_t sequence, uint32_t serialNumber);

#endif
