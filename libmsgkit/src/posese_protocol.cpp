// The tables of the posese protocol: the event codes by code index and the
// default device code of every device type.

#include "posese_protocol.h"

#include <array>
#include <cstring>
#include <iterator>

namespace posese {

// 220 slots, 183 of them hold a code; IFH, CST, SFG and UFG stand twice
// (the builders use 11, 134, 135 and 136).
const char *const eventId[POSESE_CODE_SLOTS] = {
    "CMI", "CST", "FPE", "FPM", "HAR", "HAS", "HDR", "HDS", "IAE",   "IBC", // 0
    "IBH", "IFH", "ICA", "ICD", "ICN", "ICR", "ICP", "ICS", "IDE",   "IED", // 10
    "IFH", "IFM", "IFP", "IGC", "IIC", "IIT", "IJS", "ILS", "IMD",   "IMF", // 20
    "IMH", "IND", "INE", "INI", "IOM", "IOR", "IPC", "IPL", "IPR",   "IPT", // 30
    "IPY", "IPZ", "IRA", "IRD", "IRP", "IRS", "ISC", "ISD", "ISP",   "ITM", // 40
    "ITU", "IUS", "IVT", "IWA", "IX1", "IX2", "PBI", "PCI", "PCO",   "PCS", // 50
    "PCT", "PDE", "PEI", "PGL", "PHD", "PII", "PJD", "PKD", "PKU",   "PPI", // 60
    "PRF", "PRT", "PSD", "PSU", "PUD", "PUI", "PUK", "PVI", "CFU",   "VCI", // 70
    "PWI", "PQI", "PVH", "SDP", "SET", "SFG", "SID", "SRA", "SRC",   "SRF", // 80
    "SRT", "CDI", "TAC", "TBB", "TBD", "TBE", "TBL", "TBR", nullptr, "TEB", // 90
    "TEL", "TFC", "TFG", "TFM", "SKD", "TFT", "TJS", "TLB", "TNE",   "TS2", // 100
    "TSA", "TSS", "TTS", "TWC", "UAC", "UCF", "UCB", "UCC", "UCU",   "UDS", // 110
    "UFG", "UPS", "USM", "VPQ", "VPB", "VCR", "VCF", "VCC", "VCA",   "VCP", // 120
    "VCL", "VAL", "ICT", "ICW", "CST", "SFG", "UFG", "ICU", "SR0",   "CPR", // 130
    "PIN", "CNI", "CSA", "IRF", "MR1", "MR2", "MR3", "MR6", "WIS",   "WIC", // 140
    "PGO", "MR4", "ACR", "ACQ", "LSC", "LCI", "LPI", "LDI", "IDI",   "QRP", // 150
    "SAT", "TAN", "QWI", "CSL", "SMQ", "VAP", "LII", "GSL", "SBT",   "ISH", // 160
    "PLB", "PSM", "KTZ", "PER", "FVE", "MQT", "TLC", "BCR", "CMT",   "CBK", // 170
    "AFF", "SMI", "BNN", "PNN",                                             // 180
    // 184 to 219: empty
};

namespace {

using Code = std::array<char, 3>;

// One row gives the same letters to a whole run of device types, which keeps the source short
// while the finished table has an entry for each type.
struct Assignment {
    // Both ends belong to the range, so a single type has first equal to last.
    uint32_t first;
    uint32_t last;
    char letters[3];
};

// Types not listed keep no code (three NULs).
constexpr Assignment kAssignments[] = {
    {8, 8, "CE"},   {38, 38, "XR"}, {40, 40, "TI"}, {41, 41, "ZR"}, {43, 43, "B3"}, {57, 57, "MR"},
    {59, 59, "YS"}, {60, 60, "YR"}, {61, 61, "KF"}, {67, 67, "YP"}, {70, 70, "FG"}, {146, 146, "VE"},
    {1, 7, "--"},   {9, 10, "--"},  {12, 12, "--"}, {21, 24, "--"}, {29, 29, "--"}, {32, 37, "--"},
    {39, 39, "--"}, {42, 42, "--"}, {44, 45, "--"}, {47, 47, "--"}, {49, 56, "--"}, {62, 62, "--"},
    {65, 66, "--"}, {68, 69, "--"}, {71, 73, "--"}, {80, 80, "--"}, {83, 83, "--"},
};

// Runs at compile time. The table starts as all NULs, so a type that no row covers, such as 11,
// ends up as an empty string. A row reaching past type 254 would index outside the array, which a
// constant expression does not allow, so the build stops.
constexpr std::array<Code, kDeviceTypes> buildDeviceIdentifications()
{
    std::array<Code, kDeviceTypes> table{};
    for (const Assignment &a : kAssignments) {
        // The end is inclusive: {1, 7} fills 1 to 7, and type 8 gets "CE" from its own row. Where
        // two rows overlapped, the later one would win; at present none do.
        for (uint32_t type = a.first; type <= a.last; ++type) {
            // The third character stays NUL so that data() can be used as a C string.
            table[type] = Code{a.letters[0], a.letters[1], '\0'};
        }
    }
    return table;
}

// Static storage, because deviceIdentification hands out pointers into this table that callers
// keep using after it returns.
constexpr std::array<Code, kDeviceTypes> deviceIdentifications = buildDeviceIdentifications();
constexpr Code kNoCode{};

} // namespace

// Type 57 gives "MR", while type 11 and type 255 both give an empty string, the first from the
// table and the second from kNoCode. The result is not null, so it can go straight to a "%s".
const char *deviceIdentification(uint32_t deviceType)
{
    return deviceType < kDeviceTypes ? deviceIdentifications[deviceType].data() : kNoCode.data();
}

namespace {

// The length is held in eight bits, so it can't exceed 255; the largest in the table is 82. A code
// of more than three letters doesn't fit the array and fails to compile.
struct CodeLength {
    char code[4];
    uint8_t length;
};

// Data lengths; every other code has none.
constexpr CodeLength kDataLengths[] = {
    {"TTS", 10}, {"TFM", 3},  {"SKD", 9},  {"TFT", 6},  {"TBE", 3},  {"TBL", 3},  {"TAC", 3},  {"TJS", 4},  {"TFC", 6},
    {"TBD", 9},  {"TSS", 9},  {"TBB", 8},  {"TEB", 6},  {"TBR", 3},  {"CST", 13}, {"TLB", 6},  {"TWC", 3},  {"TS2", 10},
    {"TSA", 2},  {"CPR", 68}, {"SRT", 10}, {"SID", 8},  {"SRF", 10}, {"CDI", 12}, {"SRA", 19}, {"SRC", 7},  {"VPQ", 39},
    {"VPB", 39}, {"VCR", 27}, {"VCF", 3},  {"VCC", 27}, {"VCA", 27}, {"VCP", 27}, {"VCL", 12}, {"VAL", 64}, {"IAE", 11},
    {"IBC", 2},  {"IBH", 14}, {"IFH", 12}, {"ICA", 4},  {"ICD", 6},  {"ICN", 57}, {"ICR", 61}, {"ICP", 5},  {"ICS", 3},
    {"IDE", 10}, {"IED", 64}, {"IFP", 15}, {"IGC", 4},  {"IIC", 10}, {"IIT", 5},  {"IJS", 1},  {"ILS", 1},  {"IMD", 22},
    {"IMF", 9},  {"IMH", 80}, {"INE", 64}, {"INI", 8},  {"IOM", 4},  {"IOR", 5},  {"IPC", 2},  {"IPL", 14}, {"IPR", 1},
    {"IPT", 9},  {"IPY", 50}, {"IPZ", 13}, {"IRA", 6},  {"IRD", 80}, {"IRP", 1},  {"IRS", 6},  {"ISC", 1},  {"ISD", 1},
    {"ISP", 15}, {"ITM", 64}, {"ITU", 72}, {"IUS", 64}, {"IVT", 77}, {"IWA", 8},  {"IX1", 4},  {"IX2", 4},  {"PGL", 1},
    {"IRF", 3},  {"PGO", 2},  {"UAC", 7},  {"UCF", 3},  {"UCB", 1},  {"UCC", 8},  {"UCU", 8},  {"UDS", 9},  {"UFG", 9},
    {"UPS", 10}, {"USM", 11}, {"HAR", 5},  {"HAS", 4},  {"HDR", 4},  {"HDS", 4},  {"PBI", 17}, {"PCI", 13}, {"PCO", 13},
    {"PCS", 10}, {"PCT", 3},  {"PDE", 38}, {"PEI", 1},  {"PHD", 34}, {"PII", 6},  {"PJD", 2},  {"PKD", 8},  {"PPI", 6},
    {"PRF", 12}, {"PRT", 22}, {"PSD", 70}, {"PSU", 11}, {"PUD", 34}, {"PUI", 39}, {"PUK", 34}, {"PVH", 2},  {"PVI", 2},
    {"PWI", 45}, {"PQI", 11}, {"CMI", 52}, {"ICT", 3},  {"ICW", 77}, {"SFG", 12}, {"ICU", 2},  {"SR0", 17}, {"PIN", 15},
    {"CNI", 6},  {"CSA", 3},  {"ACR", 11}, {"ACQ", 11}, {"LSC", 19}, {"LCI", 29}, {"LPI", 4},  {"LDI", 7},  {"FPE", 10},
    {"FPM", 10}, {"TFG", 17}, {"MR1", 73}, {"MR2", 82}, {"MR3", 82}, {"MR6", 21}, {"WIS", 67}, {"WIC", 7},  {"MR4", 3},
    {"SAT", 3},  {"TAN", 9},  {"QWI", 48}, {"CSL", 6},  {"SMQ", 6},  {"VAP", 72}, {"LII", 23}, {"GSL", 6},  {"SBT", 3},
    {"ISH", 13}, {"PLB", 9},  {"PSM", 26}, {"CFU", 13}, {"VCI", 18}, {"KTZ", 20}, {"PER", 23}, {"FVE", 17}, {"TLC", 12},
    {"CMT", 5},  {"CBK", 23}, {"MQT", 2},  {"AFF", 1},  {"PNN", 10}, {"BNN", 10}, {"SMI", 77}, {"BCR", 19}, {"IDI", 2},
    {"QRP", 12}, {"IFM", 6},
};
// Adding or removing a row stops the build until this number is changed too, so a row can't be
// lost unnoticed. It counts rows, not distinct codes.
static_assert(std::size(kDataLengths) == 173, "173 codes carry data");

} // namespace

// Events whose data carry a credential, a code or a key.
constexpr char kSecretData[][4] = {
    "IGC", // guard code
    "ICP", // installation code
    "ICD", // DTMF code
    "VAP", // APN user name and password
    "PUI", // a user interface's code
    "MR2", // back-end broker user name and password
    "WIS", // home router passphrase
};

// A code that is not in the list counts as not secret, and so does null. A new event whose data
// hold a password or key must therefore be added to kSecretData as well as to the length table.
bool dataIsSecret(const char *code)
{
    if (code == nullptr) {
        return false;
    }
    for (const char *secret : kSecretData) {
        // Three characters are compared, so a longer text that begins with the code matches too.
        // strncmp stops at a NUL, so a shorter string is not read past its end.
        if (std::strncmp(code, secret, 3) == 0) {
            return true;
        }
    }
    return false;
}

// The search goes by letters, not by code index, so a code that stands twice in eventId, such as
// IFH at 11 and 20, has one length, 12. The first matching row wins. "TTS" gives 10, and an
// incomplete code such as "IF" gives 0.
uint32_t dataLength(const char *code)
{
    if (code == nullptr) {
        return 0;
    }
    for (const CodeLength &c : kDataLengths) {
        if (std::strncmp(code, c.code, 3) == 0) {
            return c.length;
        }
    }
    return 0;
}

// The index is what POSESE_ConvertDeviceTypeToDeviceCode returns, so entries must keep their
// places; 'M','R' has to stay at 7. The entries have no closing NUL and can't be printed as
// strings. The NUL pair at 52 holds a place so that 'Y','S' stays at 53.
const char deviceCodePosesoId[kDeviceCodes][2] = {
    {'Y', 'P'}, {'P', 'R'}, {'P', 'C'}, {'P', 'P'}, {'V', 'R'}, {'V', 'C'}, {'V', 'P'}, {'M', 'R'}, {'M', 'C'},
    {'K', 'F'}, {'K', 'R'}, {'K', 'V'}, {'K', 'C'}, {'K', 'B'}, {'B', 'T'}, {'F', 'R'}, {'F', 'C'}, {'G', 'R'},
    {'G', 'C'}, {'W', 'R'}, {'W', 'C'}, {'S', 'R'}, {'S', 'C'}, {'O', 'R'}, {'O', 'C'}, {'I', 'R'}, {'I', 'C'},
    {'D', 'O'}, {'C', 'E'}, {'Z', 'R'}, {'Z', 'C'}, {'O', 'S'}, {'O', 'T'}, {'D', 'R'}, {'A', 'R'}, {'T', 'I'},
    {'T', 'O'}, {'X', 'R'}, {'X', 'P'}, {'X', 'I'}, {'B', '1'}, {'B', '2'}, {'B', '3'}, {'U', 'R'}, {'C', 'R'},
    {'B', 'S'}, {'R', 'C'}, {'M', 'P'}, {'Y', 'R'}, {'W', 'Q'}, {'B', '4'}, {'F', 'G'}, {0, 0},     {'Y', 'S'},
    // 54 to 254: unfilled
};

} // namespace posese
