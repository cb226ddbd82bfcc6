/*
 * Names of libbasics for device types and radio messages, the reverse lookup
 * of a device type by its name, and the folders of peripheral firmware images.
 *
 * The names serve log lines, system-log records, listings and reports, and
 * the match of a firmware image to its device type. Every name function
 * returns a constant text (the caller does not free it) and "UNKNOWN" for any
 * code it does not list; none fails, and all may be called from any thread.
 * Codes are taken as unsigned int, so that a value beyond a byte is
 * "UNKNOWN" rather than the name of its low byte.
 */
#ifndef VTLUTILS_NAMES_H
#define VTLUTILS_NAMES_H

#include "rf_api_vtl.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The text of every code that has no name. */
#define VTLUTILS_UNKNOWN_NAME "UNKNOWN"

/* ---- Device types -------------------------------------------------------- */

/* The display name of a device type ("CP" for the panel, "TAG READER" for 37,
 * ...). Type 59 is "NOPV" on the Hax edition and "QMVEP" on the others. */
const char *getDeviceTypeName(uint32_t type);

/* The device type whose display name is exactly text: 8 for "CP"; otherwise
 * the lowest code 0 to 254 with that name, so "UNKNOWN" gives 0 and a name
 * of two codes gives the lower one ("QMV" gives 38, not 134). 255
 * (RF_API_DEV_TYPE_INVALID) when no code has the name or text is NULL. */
RF_API_DEV_TYPE_E getDeviceTypeEnum(const char *text);

/* ---- Peripheral firmware images ------------------------------------------ */

/* The folder of a device type's firmware images, a system path with a final
 * slash ("/customapps/versions/lq5/" for 40), or "UNKNOWN" for a type
 * without one. */
const char *vtlutils_getRsuFolder(uint32_t type);

/* Deletes everything inside the firmware folder of the device type; the
 * folder itself stays. Symbolic links are removed, never followed (a folder
 * that is itself a link is left alone). An entry that cannot be removed is
 * logged and the others are still removed. A type without a folder only logs
 * a warning. */
void vtlutils_removeRsuFile(uint32_t type);

/* ---- Radio message names ---------------------------------------------------- */

/* Message types of the second protocol generation (Ovar2). */
const char *getOvar2MessageTypeName(unsigned int type);

/* Opcodes and sub-opcodes of the plus variant (Ovar1+ and Ovar2+). */
const char *getOvarPlusOpcodeName(unsigned int opcode);
const char *getOvarPlusSubOpcodeName(unsigned int opcode, unsigned int subOpcode);

/* Opcodes and sub-opcodes of the first generation (Ovar1); opcode 254 is the
 * encrypted message, whose sub-opcodes are those of the inner message. */
const char *getOvar1OpcodeName(unsigned int opcode);
const char *getOvar1SubOpcodeName(unsigned int opcode, unsigned int subOpcode);

/* Message types of the old first generation. */
const char *getOvar1OldMessageTypeString(unsigned int type);

#ifdef __cplusplus
}
#endif

#endif /* VTLUTILS_NAMES_H */
