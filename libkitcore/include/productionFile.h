/*
 * The production file "/data/vtl/etc/VantrelManufactureInfo.json": the
 * panel's serial number, radio frequency and channel and its manufacturing
 * data, one top-level member each. Programs read and write one key at a time
 * through these two functions and never parse the file themselves.
 */
#ifndef KITCORE_PRODUCTION_FILE_H
#define KITCORE_PRODUCTION_FILE_H

#define PRODUCTION_FILE_PATH "/data/vtl/etc/VantrelManufactureInfo.json"

/* The longest text read out (the serial number's 8 digits); out must hold
 * it and its NUL. A longer stored text is cut. */
#define PRODUCTION_FILE_MAX_TEXT 8

/* Reads key: 1 when the file was read and holds it, else 0 (logged). By the
 * value's type, out receives a 32-bit unsigned integer, a text with its NUL
 * (at most PRODUCTION_FILE_MAX_TEXT characters), or one byte 0/1 for a
 * boolean; any other type stores nothing (and still answers 1). */
int getValueFromProductionFile(const char *key, void *out);

/* Reads key as a whole number: an integer member, or a text that is a whole
 * decimal number (optionally signed) within 64 bits. 1 and *out set, else 0
 * (missing, not a number: logged). */
int getNumberFromProductionFile(const char *key, long long *out);

/* Writes key: a signed 64-bit integer at value when isNumber is non-zero,
 * else the NUL-terminated text at value. The other members stay. The file is
 * replaced in one rename, so a reader sees the old or the new document,
 * never a part. 1 when written, else 0 (logged; the file unchanged). */
int setValueInProductionFile(const char *key, const void *value, int isNumber);

#endif /* KITCORE_PRODUCTION_FILE_H */
