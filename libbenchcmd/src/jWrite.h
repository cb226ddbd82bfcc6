/*
 * A small streaming JSON writer: open it on a buffer, add object members and
 * array elements in document order, end nested objects and arrays, close.
 * No heap; one document at a time per process. Strings are escaped as JSON
 * requires (quotes, backslashes, control characters); other text is copied
 * as it is.
 */
#ifndef BENCHCMD_JWRITE_H
#define BENCHCMD_JWRITE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JWRITE_STACK_DEPTH 32

enum jwNodeType { JW_OBJECT = 1, JW_ARRAY = 2 };

enum jwErrors {
    JWRITE_OK = 0,
    JWRITE_BUF_FULL = 1,    /* output buffer full */
    JWRITE_NOT_ARRAY = 2,   /* tried to write an array value into an object */
    JWRITE_NOT_OBJECT = 3,  /* tried to write an object key/value into an array */
    JWRITE_STACK_FULL = 4,  /* nesting deeper than JWRITE_STACK_DEPTH */
    JWRITE_STACK_EMPTY = 5, /* too many ends */
    JWRITE_NEST_ERROR = 6,  /* not every object closed at jwClose */
};

void jwOpen(char *buffer, unsigned int length, int rootType, int pretty);
int jwClose(void);
int jwErrorPos(void);
const char *jwErrorToString(int code);
int jwEnd(void);

void jwObj_string(const char *key, const char *value);
void jwObj_int(const char *key, int value);
void jwObj_double(const char *key, double value);
void jwObj_bool(const char *key, int value);
void jwObj_null(const char *key);
void jwObj_raw(const char *key, const char *raw);
void jwObj_object(const char *key);
void jwObj_array(const char *key);

void jwArr_string(const char *value);
void jwArr_int(int value);
void jwArr_double(double value);
void jwArr_bool(int value);
void jwArr_null(void);
void jwArr_raw(const char *raw);
void jwArr_object(void);
void jwArr_array(void);

/* Decimal text of value into out (at least 12 bytes). */
void modp_itoa10(int value, char *out);
/* Decimal text of value with at most precision (0..9) fraction digits,
 * trailing zeros dropped, into out (at least 32 bytes). */
void modp_dtoa2(double value, char *out, int precision);

#ifdef __cplusplus
}
#endif

#endif
