// The tables of the posese protocol: the event codes by code index and the
// default device code of every device type.

#include "posese_protocol.h"

#include <array>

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

struct Assignment {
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

constexpr std::array<Code, kDeviceTypes> buildDeviceIdentifications()
{
    std::array<Code, kDeviceTypes> table{};
    for (const Assignment &a : kAssignments) {
        for (uint32_t type = a.first; type <= a.last; ++type) {
            table[type] = Code{a.letters[0], a.letters[1], '\0'};
        }
    }
    return table;
}

constexpr std::array<Code, kDeviceTypes> deviceIdentifications = buildDeviceIdentifications();
constexpr Code kNoCode{};

} // namespace

const char *deviceIdentification(uint32_t deviceType)
{
    return deviceType < kDeviceTypes ? deviceIdentifications[deviceType].data() : kNoCode.data();
}

} // namespace posese
