/*
 * Countries and operator codes: the ISO 3166-1 codes of a country named in
 * words, and the mobile country and network codes (MCC, MNC) of an IMSI.
 *
 * Country names are compared normalised: blanks, carriage returns and line
 * feeds dropped, letters in upper case, at most 63 characters, so "united
 * kingdom" finds "United Kingdom". The countries file
 * "/data/vtl/etc/countries_codes.csv" is read first; the built-in table
 * answers when the file is missing or has no match.
 *
 * Countries file: lines of at most 127 characters, "#" starts a comment; four
 * comma-separated fields: name, two-letter code, three-letter code, numeric
 * code. A field in double quotes loses its quotes, and commas inside quotes do
 * not split it, so one field can hold several names ("United Kingdom, Great
 * Britain"); a name then matches the whole field or its first name. A line
 * that is too long, has unbalanced quotes, does not have four fields, or has
 * an empty code or a numeric code with anything but digits is skipped and
 * logged (level 50000).
 *
 * All functions may be called from any thread; nothing is kept between calls.
 */
#ifndef VTLUTILS_COUNTRIES_H
#define VTLUTILS_COUNTRIES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Output sizes, terminator included. */
#define VTLUTILS_COUNTRY_ALPHA2_SIZE 3
#define VTLUTILS_COUNTRY_ALPHA3_SIZE 4
#define VTLUTILS_COUNTRY_NUMERIC_SIZE 4
#define VTLUTILS_MCC_SIZE 4
#define VTLUTILS_MNC_SIZE 4

/* A country and its ISO 3166-1 codes. */
typedef struct {
    const char *name;    /* as written, e.g. "United Kingdom" */
    const char *alpha2;  /* "GB" */
    const char *alpha3;  /* "GBR" */
    const char *numeric; /* "826", always three digits */
} vtlutils_country_s;

/* The built-in countries, in this order: Spain, France, Portugal, Italy,
 * United Kingdom, Argentina, Brazil, Peru, Israel, Chile. Shared with every
 * other look-up of country codes; each look-up keeps its own matching rules.
 * Entry VTLUTILS_DEFAULT_COUNTRY (Spain) is the default country. */
#define VTLUTILS_BUILTIN_COUNTRY_COUNT 10
#define VTLUTILS_DEFAULT_COUNTRY 0
extern const vtlutils_country_s vtlutils_builtinCountries[VTLUTILS_BUILTIN_COUNTRY_COUNT];

/* Looks a country name up and writes its codes into the outputs that are not
 * NULL (alpha2Out 3 bytes, alpha3Out 4, numericOut 4, each terminated). The
 * outputs get the default country's codes first, so they hold Spain's codes
 * whenever the name is not found. Returns 1 when the country was found, else
 * 0; an unknown (non-empty) name is logged at level 40000. */
int get_country_codes(const char *name, char *alpha2Out, char *alpha3Out, char *numericOut);

/* The same with one output. */
int get_country_alpha2Code(const char *name, char *out);
int get_country_alpha3Code(const char *name, char *out);
int get_country_numericCode(const char *name, char *out);

/* Splits an IMSI text into its MCC (the first three characters) and MNC (the
 * next two or three, as the MCC's numbering plan says), each written
 * terminated into a 4-byte output that is cleared first (when not NULL).
 * Returns the MNC length, 2 or 3; 0 for a NULL argument or an IMSI shorter
 * than 6 characters. An MCC that no country or network uses is logged at
 * level 50000 and taken with a two-digit MNC. */
int vtlutils_IMSItoMccMnc(const char *imsi, char *mccOut, char *mncOut);

#ifdef __cplusplus
}
#endif

#endif /* VTLUTILS_COUNTRIES_H */
