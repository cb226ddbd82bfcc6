// Countries and operator codes: ISO 3166-1 codes of a country name (from the
// countries file, else the built-in table) and the MCC/MNC split of an IMSI.
// See vtlutils_countries.h.

#include "boardenv.h"
#include "logging_vtl.h"
#include "vtlutils_countries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

extern "C" const vtlutils_country_s vtlutils_builtinCountries[VTLUTILS_BUILTIN_COUNTRY_COUNT] = {
    {"Spain", "ES", "ESP", "724"},  {"France", "FR", "FRA", "250"},         {"Portugal", "PT", "PRT", "620"},
    {"Italy", "IT", "ITA", "380"},  {"United Kingdom", "GB", "GBR", "826"}, {"Argentina", "AR", "ARG", "032"},
    {"Brazil", "BR", "BRA", "076"}, {"Peru", "PE", "PER", "604"},           {"Israel", "IL", "ISR", "376"},
    {"Chile", "CL", "CHL", "152"},
};

namespace {

constexpr const char *kCountriesFile = "/data/vtl/etc/countries_codes.csv";

constexpr size_t kNameMax = 63;  // characters of a normalised name
constexpr size_t kLineMax = 127; // characters of a file line, line feed not counted
constexpr size_t kFields = 4;

struct Codes {
    char alpha2[VTLUTILS_COUNTRY_ALPHA2_SIZE] = {};
    char alpha3[VTLUTILS_COUNTRY_ALPHA3_SIZE] = {};
    char numeric[VTLUTILS_COUNTRY_NUMERIC_SIZE] = {};
};

// Blanks, carriage returns and line feeds dropped, letters in upper case, at
// most kNameMax characters, terminated. Reads at most length characters.
void normalise(const char *text, size_t length, char (&out)[kNameMax + 1])
{
    size_t n = 0;
    for (size_t i = 0; i < length && text[i] != '\0' && n < kNameMax; ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        }
        out[n++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    out[n] = '\0';
}

template <size_t N> void copyCut(char (&out)[N], const char *text)
{
    const size_t n = strnlen(text, N - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

void writeOutputs(const Codes &codes, char *alpha2Out, char *alpha3Out, char *numericOut)
{
    if (alpha2Out != nullptr) {
        std::memcpy(alpha2Out, codes.alpha2, sizeof codes.alpha2);
    }
    if (alpha3Out != nullptr) {
        std::memcpy(alpha3Out, codes.alpha3, sizeof codes.alpha3);
    }
    if (numericOut != nullptr) {
        std::memcpy(numericOut, codes.numeric, sizeof codes.numeric);
    }
}

Codes builtinCodes(const vtlutils_country_s &country)
{
    Codes codes;
    copyCut(codes.alpha2, country.alpha2);
    copyCut(codes.alpha3, country.alpha3);
    copyCut(codes.numeric, country.numeric);
    return codes;
}

// ---- The countries file ----------------------------------------------------------

enum class LineRead { Line, TooLong, End };

// One line without its line feed (and a carriage return before it), its
// length in *length; a line longer than kLineMax characters is read to its end
// and reported TooLong.
LineRead readLine(FILE *file, char (&line)[kLineMax + 2], size_t *length)
{
    size_t n = 0;
    size_t total = 0;
    int c = 0;
    while ((c = getc(file)) != EOF && c != '\n') {
        if (n < kLineMax + 1) { // one more, for a carriage return
            line[n++] = static_cast<char>(c);
        }
        ++total;
    }
    if (c == EOF && total == 0) {
        return LineRead::End;
    }
    if (total > 0 && n == total && line[n - 1] == '\r') {
        --n;
        --total;
    }
    line[n] = '\0';
    *length = n;
    return total > kLineMax ? LineRead::TooLong : LineRead::Line;
}

// The four fields of a line, normalised, or why the line cannot be used.
struct Fields {
    char field[kFields][kNameMax + 1] = {};
};

const char *splitLine(const char *line, size_t length, Fields &fields)
{
    // Each raw field without its quotes; a line is at most kLineMax characters.
    char raw[kFields][kLineMax + 1] = {};
    size_t lengths[kFields] = {};
    size_t index = 0;
    bool quoted = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = line[i];
        if (c == '\0') {
            return "holds a NUL byte";
        }
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c == ',' && !quoted) {
            if (++index == kFields) {
                return "has more than four fields";
            }
            continue;
        }
        raw[index][lengths[index]++] = c;
    }
    if (quoted) {
        return "has an unbalanced quote";
    }
    if (index + 1 != kFields) {
        return "has fewer than four fields";
    }
    for (size_t f = 0; f < kFields; ++f) {
        normalise(raw[f], lengths[f], fields.field[f]);
    }
    if (fields.field[0][0] == '\0') {
        return "has no country name";
    }
    for (size_t f = 1; f < kFields; ++f) {
        if (fields.field[f][0] == '\0') {
            return "has an empty code";
        }
    }
    const char *numeric = fields.field[3];
    for (size_t i = 0; i < VTLUTILS_COUNTRY_NUMERIC_SIZE - 1 && numeric[i] != '\0'; ++i) {
        if (numeric[i] < '0' || numeric[i] > '9') {
            return "has a numeric code that is not a number";
        }
    }
    return nullptr;
}

Codes fileCodes(const Fields &fields)
{
    Codes codes;
    copyCut(codes.alpha2, fields.field[1]);
    copyCut(codes.alpha3, fields.field[2]);
    copyCut(codes.numeric, fields.field[3]);
    const size_t digits = strlen(codes.numeric);
    if (digits < VTLUTILS_COUNTRY_NUMERIC_SIZE - 1) {
        int value = 0;
        for (size_t i = 0; i < digits; ++i) {
            value = value * 10 + (codes.numeric[i] - '0');
        }
        // Fewer than three digits: the value is below 1000 (the modulo tells the compiler so).
        snprintf(codes.numeric, sizeof codes.numeric, "%03u", static_cast<unsigned>(value) % 1000u);
    }
    return codes;
}

enum class FileAnswer { NoFile, NotFound, Found };

// Searches the countries file for the normalised name. A match of the whole
// name field ends the search; a match of its first name is kept, and a later
// matching line replaces it.
FileAnswer searchFile(const char *name, Codes &codes)
{
    char path[512];
    if (boardenv_path(kCountriesFile, path, sizeof path) == nullptr) {
        return FileAnswer::NoFile;
    }
    FILE *file = fopen(path, "re");
    if (file == nullptr) {
        return FileAnswer::NoFile;
    }
    FileAnswer answer = FileAnswer::NotFound;
    char line[kLineMax + 2];
    unsigned lineNumber = 0;
    size_t length = 0;
    for (LineRead read; (read = readLine(file, line, &length)) != LineRead::End;) {
        ++lineNumber;
        if (read == LineRead::TooLong) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Line %u of %s skipped: longer than %u characters", lineNumber,
                       kCountriesFile, static_cast<unsigned>(kLineMax));
            continue;
        }
        if (line[0] == '#' || std::all_of(line, line + length, [](char c) { return c == ' ' || c == '\t'; })) {
            continue;
        }
        Fields fields;
        if (const char *why = splitLine(line, length, fields)) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Line %u of %s skipped: it %s", lineNumber, kCountriesFile, why);
            continue;
        }
        const char *names = fields.field[0];
        if (strcmp(name, names) == 0) {
            codes = fileCodes(fields);
            answer = FileAnswer::Found;
            break;
        }
        const char *comma = strchr(names, ',');
        if (comma != nullptr && static_cast<size_t>(comma - names) == strlen(name) &&
            strncmp(name, names, static_cast<size_t>(comma - names)) == 0) {
            codes = fileCodes(fields);
            answer = FileAnswer::Found;
        }
    }
    fclose(file);
    return answer;
}

// ---- IMSI -------------------------------------------------------------------------

// MCCs whose MNC always has three digits.
constexpr uint16_t kThreeDigitMccs[] = {302, 311, 312, 313, 314, 315, 316, 330, 334, 338, 342, 344, 346,
                                        348, 352, 354, 356, 358, 360, 365, 366, 376, 708, 722, 732, 750};

// MCCs allocated to countries and international networks (ITU-T E.212); only
// the log line depends on it.
constexpr uint16_t kKnownMccs[] = {
    // Europe
    202, 204, 206, 208, 212, 213, 214, 216, 218, 219, 220, 221, 222, 225, 226, 228, 230, 231, 232, 234, 235, 238, 240,
    242, 244, 246, 247, 248, 250, 255, 257, 259, 260, 262, 266, 268, 270, 272, 274, 276, 278, 280, 282, 283, 284, 286,
    288, 289, 290, 292, 293, 294, 295, 297,
    // North America and the Caribbean
    302, 308, 310, 311, 312, 313, 314, 315, 316, 330, 332, 334, 338, 340, 342, 344, 346, 348, 350, 352, 354, 356, 358,
    360, 362, 363, 364, 365, 366, 368, 370, 372, 374, 376,
    // Asia and the Middle East
    400, 401, 402, 404, 405, 406, 410, 412, 413, 414, 415, 416, 417, 418, 419, 420, 421, 422, 424, 425, 426, 427, 428,
    429, 430, 431, 432, 434, 436, 437, 438, 440, 441, 450, 452, 454, 455, 456, 457, 460, 461, 466, 467, 470, 472,
    // Oceania
    502, 505, 510, 514, 515, 520, 525, 528, 530, 536, 537, 539, 540, 541, 542, 543, 544, 545, 546, 547, 548, 549, 550,
    551, 552, 553, 554, 555,
    // Africa
    602, 603, 604, 605, 606, 607, 608, 609, 610, 611, 612, 613, 614, 615, 616, 617, 618, 619, 620, 621, 622, 623, 624,
    625, 626, 627, 628, 629, 630, 631, 632, 633, 634, 635, 636, 637, 638, 639, 640, 641, 642, 643, 645, 646, 647, 648,
    649, 650, 651, 652, 653, 654, 655, 657, 658, 659,
    // South and Central America
    702, 704, 706, 708, 710, 712, 714, 716, 722, 724, 730, 732, 734, 736, 738, 740, 742, 744, 746, 748, 750,
    // International networks
    901, 902};

template <size_t N> bool listed(const uint16_t (&list)[N], int mcc)
{
    return std::find(std::begin(list), std::end(list), mcc) != std::end(list);
}

bool startsWith(const char *digits, const char *prefix)
{
    return strncmp(digits, prefix, strlen(prefix)) == 0;
}

// Whether the MNC has three digits: the MCC's numbering plan, then, for the
// MCCs that mix both lengths, the digits after the MCC (at least three).
bool threeDigitMnc(int mcc, const char *next)
{
    if (listed(kThreeDigitMccs, mcc)) {
        return true;
    }
    switch (mcc) {
    case 250:
        return startsWith(next, "811");
    case 310:
        return !startsWith(next, "59") || startsWith(next, "590");
    case 374:
        return !startsWith(next, "12");
    case 405:
        return startsWith(next, "02") || startsWith(next, "03") || startsWith(next, "04") || startsWith(next, "75") ||
               startsWith(next, "79") || next[0] == '8' || next[0] == '9';
    case 467:
        return startsWith(next, "193");
    case 502:
        return startsWith(next, "15");
    case 714:
        return startsWith(next, "020");
    case 738:
        return startsWith(next, "002") || startsWith(next, "003");
    default:
        return false;
    }
}

int mccNumber(const char *mcc)
{
    int value = 0;
    for (int i = 0; i < 3; ++i) {
        if (mcc[i] < '0' || mcc[i] > '9') {
            return -1;
        }
        value = value * 10 + (mcc[i] - '0');
    }
    return value;
}

} // namespace

extern "C" {

int get_country_codes(const char *name, char *alpha2Out, char *alpha3Out, char *numericOut)
{
    const vtlutils_country_s &fallback = vtlutils_builtinCountries[VTLUTILS_DEFAULT_COUNTRY];
    writeOutputs(builtinCodes(fallback), alpha2Out, alpha3Out, numericOut);
    if (name == nullptr || name[0] == '\0') {
        return 0;
    }
    char wanted[kNameMax + 1];
    normalise(name, strlen(name), wanted);
    if (wanted[0] == '\0') {
        return 0;
    }

    Codes codes;
    if (searchFile(wanted, codes) == FileAnswer::Found) {
        writeOutputs(codes, alpha2Out, alpha3Out, numericOut);
        return 1;
    }
    for (const vtlutils_country_s &country : vtlutils_builtinCountries) {
        char builtin[kNameMax + 1];
        normalise(country.name, strlen(country.name), builtin);
        if (strcmp(wanted, builtin) == 0) {
            writeOutputs(builtinCodes(country), alpha2Out, alpha3Out, numericOut);
            return 1;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Unknown country %s. The country codes for %s (%s, %s, %s) will be used.", name,
               fallback.name, fallback.alpha2, fallback.alpha3, fallback.numeric);
    return 0;
}

int get_country_alpha2Code(const char *name, char *out)
{
    return get_country_codes(name, out, nullptr, nullptr);
}

int get_country_alpha3Code(const char *name, char *out)
{
    return get_country_codes(name, nullptr, out, nullptr);
}

int get_country_numericCode(const char *name, char *out)
{
    return get_country_codes(name, nullptr, nullptr, out);
}

int vtlutils_IMSItoMccMnc(const char *imsi, char *mccOut, char *mncOut)
{
    if (mccOut != nullptr) {
        std::memset(mccOut, 0, VTLUTILS_MCC_SIZE);
    }
    if (mncOut != nullptr) {
        std::memset(mncOut, 0, VTLUTILS_MNC_SIZE);
    }
    if (imsi == nullptr || mccOut == nullptr || mncOut == nullptr || strnlen(imsi, 6) < 6) {
        return 0;
    }
    std::memcpy(mccOut, imsi, 3);
    const int mcc = mccNumber(imsi);
    const char *next = imsi + 3;
    int length = 2;
    if (mcc >= 0 && threeDigitMnc(mcc, next)) {
        length = 3;
    } else if (mcc < 0 || !listed(kKnownMccs, mcc)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unknown MCC code %s", mccOut);
    }
    std::memcpy(mncOut, next, static_cast<size_t>(length));
    return length;
}

} // extern "C"
