// Country codes from the built-in table and from a countries file on a test
// board, and the MCC/MNC split of IMSIs.
#include "TempBoardRoot.h"
#include "vtllog_capture.h"
#include "vtlutils.h"

#include <gtest/gtest.h>
#include <string>

using namespace paneltest;

namespace {

// The path is as the board sees it: TempBoardRoot puts the file under its own root, while the log
// messages checked below show this path without the root.
constexpr const char *kCountriesFile = "/data/vtl/etc/countries_codes.csv";

// found holds the function's return value: 1 when the name matched, 0 when Spain's codes were
// filled in instead. The strings are compared in full, so case and leading zeros count.
struct Answer {
    int found;
    std::string alpha2, alpha3, numeric;
};

Answer lookUp(const char *name)
{
    // Outputs start as garbage: the function must fill them whatever it finds.
    char alpha2[VTLUTILS_COUNTRY_ALPHA2_SIZE] = {'x', 'x', 'x'};
    char alpha3[VTLUTILS_COUNTRY_ALPHA3_SIZE] = {'x', 'x', 'x', 'x'};
    char numeric[VTLUTILS_COUNTRY_NUMERIC_SIZE] = {'x', 'x', 'x', 'x'};
    const int found = get_country_codes(name, alpha2, alpha3, numeric);
    // The strings returned below are read up to a NUL, so the last byte of each buffer is checked
    // first; with the 'x' filling, a terminator there must come from the function.
    EXPECT_EQ(alpha2[sizeof alpha2 - 1], '\0');
    EXPECT_EQ(alpha3[sizeof alpha3 - 1], '\0');
    EXPECT_EQ(numeric[sizeof numeric - 1], '\0');
    return {found, alpha2, alpha3, numeric};
}

// Uses EXPECT rather than ASSERT, so one wrong row shows all its differences and the rows after it
// still run.
void expectAnswer(const char *name, const Answer &expected)
{
    const Answer got = lookUp(name);
    // A std::string must not be built from a null pointer, and one case passes a null name.
    const std::string label = name != nullptr ? name : "(null)";
    EXPECT_EQ(got.found, expected.found) << label;
    EXPECT_EQ(got.alpha2, expected.alpha2) << label;
    EXPECT_EQ(got.alpha3, expected.alpha3) << label;
    EXPECT_EQ(got.numeric, expected.numeric) << label;
}

// The codes equal those of a real match for Spain; only found tells them apart, 0 here against 1
// for "Spain".
const Answer kSpainByDefault{0, "ES", "ESP", "724"};

TEST(Countries, BuiltInTableWithoutACountriesFile)
{
    // No countries file is written to this board, so the answers can come only from the built-in
    // table.
    TempBoardRoot board;
    struct Case {
        const char *name;
        Answer answer;
    };
    // Case and white space do not count in a comparison, but the whole name has to match:
    // "Kingdom" is not enough for United Kingdom. Null, empty and blank names give the default
    // too.
    const Case cases[] = {
        {"united kingdom", {1, "GB", "GBR", "826"}},
        {" UNITED\tKINGDOM\r\n", {1, "GB", "GBR", "826"}},
        {"Chile", {1, "CL", "CHL", "152"}},
        {"argentina", {1, "AR", "ARG", "032"}},
        {"Spain", {1, "ES", "ESP", "724"}},
        {"Kingdom", kSpainByDefault},
        {nullptr, kSpainByDefault},
        {"", kSpainByDefault},
        {" \r\n", kSpainByDefault},
    };
    // Created before the lookups, so the counts below cover the whole loop.
    vtllog::Capture capture;
    for (const Case &c : cases) {
        expectAnswer(c.name, c.answer);
    }
    // Only the one unknown name is logged; empty names are not.
    EXPECT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.count("Unknown country Kingdom. The country codes for Spain (ES, ESP, 724) will be used."), 1u);

    // The single-output forms answer the same.
    char alpha2[VTLUTILS_COUNTRY_ALPHA2_SIZE];
    char alpha3[VTLUTILS_COUNTRY_ALPHA3_SIZE];
    char numeric[VTLUTILS_COUNTRY_NUMERIC_SIZE];
    EXPECT_EQ(get_country_alpha2Code("israel", alpha2), 1);
    EXPECT_STREQ(alpha2, "IL");
    EXPECT_EQ(get_country_alpha3Code("Peru", alpha3), 1);
    EXPECT_STREQ(alpha3, "PER");
    EXPECT_EQ(get_country_numericCode("Brazil", numeric), 1);
    EXPECT_STREQ(numeric, "076");
    // An unknown name still writes a usable code; only the return value 0 shows that it is the
    // default.
    EXPECT_EQ(get_country_alpha2Code("Atlantis", alpha2), 0);
    EXPECT_STREQ(alpha2, "ES");
}

TEST(Countries, BuiltInTableHasTheTenCountriesWithSpainFirst)
{
    ASSERT_EQ(VTLUTILS_BUILTIN_COUNTRY_COUNT, 10);
    const vtlutils_country_s &spain = vtlutils_builtinCountries[VTLUTILS_DEFAULT_COUNTRY];
    EXPECT_STREQ(spain.name, "Spain");
    EXPECT_STREQ(spain.numeric, "724");
    for (const vtlutils_country_s &country : vtlutils_builtinCountries) {
        // The lengths are those of the stored text. Numeric codes are kept as three characters so
        // that leading zeros survive, as in Argentina's "032".
        EXPECT_EQ(std::string(country.alpha2).size(), 2u) << country.name;
        EXPECT_EQ(std::string(country.alpha3).size(), 3u) << country.name;
        EXPECT_EQ(std::string(country.numeric).size(), 3u) << country.name;
    }
}

TEST(Countries, FileMatchesWholeFieldsAndFirstNamesOfQuotedFields)
{
    TempBoardRoot board;
    // The rows mix CRLF, LF and a missing last line end, and hold lower-case codes and stray
    // blanks; the answers must come out the same clean form for each. Their order matters, because
    // several names match more than one row.
    board.writeFile(kCountriesFile, "# name,alpha-2,alpha-3,numeric\r\n"
                                    "\"Korea, Republic of\",kr,KOR,410\r\n"
                                    "\"Congo, Republic of\",CG,COG,178\n"
                                    "\"Congo, Democratic Republic of\",CD,COD,180\n"
                                    "Spain,XS,XSP,1\n"
                                    "Spain,ES,ESP,724\n"
                                    "\"Moldova, Republic of\",MD,MDA,498\n"
                                    "\"Moldova\",MX,MDX,499\n"
                                    "Lux embourg , l u , LUX , 442 \n"
                                    "\"Chile, Republic of\",QQ,QQQ,999"); // last line without a line feed
    struct Case {
        const char *name;
        Answer answer;
    };
    // Moldova shows both rules at once: the row "Moldova, Republic of" gives MD as a first-name
    // match, then the later row "Moldova" matches as a whole field and gives MX. Chile shows that
    // even a first-name match in the file comes before the built-in table, which has CL.
    const Case cases[] = {
        // The first name of a quoted field.
        {"korea", {1, "KR", "KOR", "410"}},
        // A first-name match is kept, and a later one replaces it.
        {"Congo", {1, "CD", "COD", "180"}},
        // A whole-field match ends the search at once; short numbers get leading zeros.
        {"spain", {1, "XS", "XSP", "001"}},
        {"Moldova", {1, "MX", "MDX", "499"}},
        {"luxembourg", {1, "LU", "LUX", "442"}},
        {"Chile", {1, "QQ", "QQQ", "999"}},
        // The whole quoted field matches too.
        {"Korea, Republic of", {1, "KR", "KOR", "410"}},
        // Not in the file: the built-in table answers.
        {"Italy", {1, "IT", "ITA", "380"}},
        // Neither: the default.
        {"Republic of", kSpainByDefault},
    };
    for (const Case &c : cases) {
        expectAnswer(c.name, c.answer);
    }
}

// Each of the eight bad rows carries codes that differ from the good row's, so the answer AB, ATL,
// 007 shows that none of them was used.
TEST(Countries, MalformedFileLinesAreSkippedAndLogged)
{
    TempBoardRoot board;
    std::string content;
    content += "Atlantis,AA,ATL\n";                                   // three fields
    content += "\"Atlantis,AA,ATL,901\n";                             // unbalanced quote
    content += "Atlantis,AA,ATL,9x9\n";                               // numeric code not a number
    content += "Atlantis,AA,ATL,902,5\n";                             // five fields
    content += "Atlantis,,ATL,903\n";                                 // empty code
    content += ",AA,ATL,904\n";                                       // no name
    // The part before the filler is 20 characters, so the line has 140. It also has five fields,
    // but the log must name the length as the reason.
    content += "Atlantis,AA,ATL,123," + std::string(120, 'x') + "\n"; // longer than 127 characters
    // The length 21 is given because a string built from the literal alone would end at the NUL
    // byte.
    content += std::string("Atlantis,AA,ATL,9\0 9\n", 21);            // a NUL byte
    // The blank line and the comment line are passed over silently: they are not among the eight
    // skipped lines counted below.
    content += "\n#Atlantis,ZZ,ZZZ,000\nAtlantis , a b ,atl,7\n";
    board.writeFile(kCountriesFile, content);
    vtllog::Capture capture;
    expectAnswer("Atlantis", {1, "AB", "ATL", "007"});
    EXPECT_EQ(capture.count("of /data/vtl/etc/countries_codes.csv skipped"), 8u);
    EXPECT_TRUE(capture.contains("Line 7 of /data/vtl/etc/countries_codes.csv skipped: longer than 127 characters"));
    EXPECT_TRUE(capture.contains("Line 2 of /data/vtl/etc/countries_codes.csv skipped: it has an unbalanced quote"));
    EXPECT_FALSE(capture.contains("Unknown country"));

    // A line of exactly 127 characters is read.
    const std::string name(127 - std::string(",LL,LLL,555").size(), 'L');
    board.writeFile(kCountriesFile, name + ",LL,LLL,555\n");
    // Drops the eight messages from above, so that the size check below speaks for the new file
    // alone.
    capture.clear();
    // The query has 63 of the name's 116 letters and must still match; the other 53 play no part.
    expectAnswer(name.substr(0, 63).c_str(), {1, "LL", "LLL", "555"});
    EXPECT_EQ(capture.size(), 0u);
}

// The return value is the number of MNC digits, 2 or 3, or 0 with both outputs empty when the IMSI
// is too short to split.
TEST(Imsi, MncLengthFollowsTheMcc)
{
    struct Case {
        const char *imsi;
        int length;
        const char *mcc;
        const char *mnc;
    };
    // Rows with the same MCC show that the digits after it can decide the length: 310 followed by
    // 590 gives three digits, while 310 followed by 591 gives two, "59". The six digits of
    // "750001" are just enough for a three-digit MNC.
    const Case cases[] = {
        {"310590123456789", 3, "310", "590"},
        {"310591234567890", 2, "310", "59"},
        {"310150123456789", 3, "310", "150"},
        {"214071234567890", 2, "214", "07"},
        {"302720123456789", 3, "302", "720"},
        {"750001", 3, "750", "001"},
        {"250811234567890", 3, "250", "811"},
        {"250991234567890", 2, "250", "99"},
        {"374121234567890", 2, "374", "12"},
        {"374130123456789", 3, "374", "130"},
        {"405025123456789", 3, "405", "025"},
        {"405799123456789", 3, "405", "799"},
        {"405840123456789", 3, "405", "840"},
        {"405100123456789", 2, "405", "10"},
        {"467193123456789", 3, "467", "193"},
        {"467190123456789", 2, "467", "19"},
        {"502152123456789", 3, "502", "152"},
        {"502121234567890", 2, "502", "12"},
        {"714020123456789", 3, "714", "020"},
        {"714030123456789", 2, "714", "03"},
        {"738002123456789", 3, "738", "002"},
        {"738003123456789", 3, "738", "003"},
        {"738004123456789", 2, "738", "00"},
        {"724051234567890", 2, "724", "05"},
        {"31059", 0, "", ""},
        {"", 0, "", ""},
    };
    vtllog::Capture capture;
    for (const Case &c : cases) {
        char mcc[VTLUTILS_MCC_SIZE] = {'x', 'x', 'x', 'x'};
        char mnc[VTLUTILS_MNC_SIZE] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(vtlutils_IMSItoMccMnc(c.imsi, mcc, mnc), c.length) << c.imsi;
        // strnlen keeps the read inside the array even if the function left no terminator; the
        // checks on the last bytes then report that separately.
        EXPECT_EQ(std::string(mcc, strnlen(mcc, sizeof mcc)), c.mcc) << c.imsi;
        EXPECT_EQ(std::string(mnc, strnlen(mnc, sizeof mnc)), c.mnc) << c.imsi;
        EXPECT_EQ(mcc[sizeof mcc - 1], '\0') << c.imsi;
        EXPECT_EQ(mnc[sizeof mnc - 1], '\0') << c.imsi;
    }
    // The MCCs in the table must be known ones, and an IMSI that is too short must not be reported
    // as an unknown MCC.
    EXPECT_FALSE(capture.contains("Unknown MCC code"));
}

TEST(Imsi, UnknownMccTakesTwoDigitsAndIsLoggedNullArgumentsGiveNothing)
{
    vtllog::Capture capture;
    char mcc[VTLUTILS_MCC_SIZE];
    char mnc[VTLUTILS_MNC_SIZE];
    EXPECT_EQ(vtlutils_IMSItoMccMnc("999123456789012", mcc, mnc), 2);
    EXPECT_STREQ(mcc, "999");
    EXPECT_STREQ(mnc, "12");
    EXPECT_EQ(capture.count("Unknown MCC code 999"), 1u);

    // The buffers still hold "999" and "12" from the call above, so empty strings here show that
    // the function cleared them.
    EXPECT_EQ(vtlutils_IMSItoMccMnc(nullptr, mcc, mnc), 0);
    EXPECT_STREQ(mcc, "");
    EXPECT_STREQ(mnc, "");
    EXPECT_EQ(vtlutils_IMSItoMccMnc("214071234567890", nullptr, mnc), 0);
    EXPECT_EQ(vtlutils_IMSItoMccMnc("214071234567890", mcc, nullptr), 0);
    // With one output missing the other must not be filled: "214" here would mean a half-done
    // split.
    EXPECT_STREQ(mcc, "");
}

} // namespace
