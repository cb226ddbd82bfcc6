// Every event builder of the event library with arguments and a shared
// panel-state record taken from the input: no crash, no read or write past a
// record or the area (the sanitizers watch), and nothing published is longer
// than the 28-byte prefix and the 107 characters the messenger takes.
//
// Input: byte 0 chooses the builder, the next 64 bytes are its arguments (as
// little-endian 32-bit words), the rest fills the shared record (repeated).
// The process runs on a board of its own (a temporary root and IPC prefix)
// and has no broker: publishing fails and is only logged.
#include "fuzz_board.h"
#include "msgkit.h"
#include "shmem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

// The argument supply for one run: sixteen 32-bit words and a cursor that the helpers below move
// forward. Each input gets a fresh object, so a builder's arguments follow from that input alone
// and a failing input can be replayed.
struct Args {
    // Zeroed so that a short input still gives defined arguments: words the input does not reach
    // read as 0.
    uint32_t words[16] = {};
    // Counts the words drawn so far and is not reduced itself; u() takes it modulo 16 when it
    // indexes.
    size_t next = 0;
    // The other helpers draw through here. The modulo makes the supply endless: the seventeenth
    // draw returns word 0 again, so a builder may ask for more words than the input held. Where
    // several draws stand in one call's argument list, C++ leaves their order open, so which word
    // reaches which parameter can differ between compilers; draws in separate statements or in a
    // braced list go in the written order.
    uint32_t u() { return words[next++ % 16]; }
    // The same 32 bits read as signed: 0xFFFFFFFF gives -1, so negative values reach the
    // parameters fed from here.
    int32_t s() { return static_cast<int32_t>(u()); }
    // Uses up a whole word but keeps its low 16 bits: 0x00012345 gives 0x2345.
    uint16_t session() { return static_cast<uint16_t>(u()); }
    // Keeps the low 8 bits of a word and drops the other 24, so a byte costs as much of the supply
    // as a full number.
    uint8_t b() { return static_cast<uint8_t>(u()); }
    // A text of at most max characters.
    std::string text(size_t max) { return std::string(u() % (max + 1), static_cast<char>('a' + u() % 26)); }
    // Two numbers in decimal, one after the other: 2 characters when both words are 0, and 20 when
    // both are 4294967295. There is no sign and no leading zero except for a word of 0 itself.
    std::string digits() { return std::to_string(u()) + std::to_string(u()); }
    // Draws six words, one per field, in the order of the statements. In C++ the remainder takes
    // the sign of the dividend, so each field can be negative as well as positive; the builders
    // get times that no calendar holds, and nothing here normalises them.
    struct tm time()
    {
        // The fields not set below, such as the weekday and the daylight-saving flag, stay 0.
        struct tm t {};
        // -299 to 299, counted from 1900 as struct tm does, so the years 1601 to 2199.
        t.tm_year = s() % 300;
        // -11 to 11; the valid months are 0 to 11.
        t.tm_mon = s() % 12;
        // -31 to 31, so day 0 and negative days occur too.
        t.tm_mday = s() % 32;
        t.tm_hour = s() % 24;
        t.tm_min = s() % 60;
        // -60 to 60; the modulus of 61 lets the leap second 60 through.
        t.tm_sec = s() % 61;
        return t;
    }
};

using Builder = std::function<void(Args &)>;

// The table that byte 0 of the input indexes. The position of an entry is part of the input
// format: byte 0 picks SRT and byte 1 picks SRF, so an entry put in the middle shifts the later
// ones and changes what saved inputs run. The index comes from a single byte, so entries past
// position 255 could not be reached.
const std::vector<Builder> &builders()
{
    // Built on the first call and kept for the life of the process. The lambdas capture nothing
    // and take their values from the Args they are given, so sharing them between runs carries
    // nothing over.
    static const std::vector<Builder> all = {
        [](Args &a) { MESSENGER_SendSRTEvent(a.u(), a.u(), a.session()); },
        [](Args &a) {
            // The remaining members stay zero; the one set below is the only one that varies.
            zoneMode_s mode{};
            mode.mode_hours24DirectEntryexitWalkThrough = a.b();
            MESSENGER_SendSRFEvent(a.u(), a.u(), mode, a.session());
        },
        [](Args &a) { MESSENGER_SendSIDEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendSRAEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendSRCEvent(a.u(), a.s(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendSFGEvent(a.u(), a.u(), a.s(), a.u(), a.session()); },
        [](Args &a) {
            // A braced list is evaluated left to right, so these two bytes come from words 0 and 1
            // whatever the compiler; the call below goes on from word 2.
            const uint8_t status[2] = {a.b(), a.b()};
            MESSENGER_SendCSTEvent(a.u(), status, a.s(), a.u(), a.session());
        },
        [](Args &a) { MESSENGER_SendIFHEvent(a.u(), a.u(), a.s(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendCDIEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTTSEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTSSEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTBLEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTBEEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTFTEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTACEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTJSEvent(a.u(), a.u(), a.u()); },
        [](Args &a) { MESSENGER_SendTFCEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTBDEvent(a.u(), a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTBREvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) {
            // Words 0 to 3 in order, as in any braced list, before the call draws the rest.
            const uint8_t status[4] = {a.b(), a.b(), a.b(), a.b()};
            MESSENGER_SendTFGEvent(a.u(), status, a.session());
        },
        [](Args &a) { MESSENGER_SendTFMEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendSKDEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTWCEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTBBEvent(a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTLBEvent(a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTEBEvent(a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTSAEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTS2Event(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) {
            // Fourteen draws with the session, so even this long list stays within the sixteen
            // words and no parameter repeats another's word.
            MESSENGER_SendPRTEvent(a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.u(),
                                   a.u(), a.session());
        },
        [](Args &a) {
            // Zeroed first, because the fills below rely on the untouched bytes being terminators.
            CertificateReport report{};
            report.result = static_cast<uint16_t>(a.u() % 2);
            report.kind = static_cast<uint16_t>(a.u());
            // The remainder is at most one less than the field's size, so at least the last byte
            // keeps its zero and the text is terminated; the same holds for the two fields below.
            // A remainder of 0 leaves the text empty.
            std::memset(report.fileName, 'f', a.u() % sizeof report.fileName);
            std::memset(report.digest, 'd', a.u() % sizeof report.digest);
            std::memset(report.expiryDate, '1', a.u() % sizeof report.expiryDate);
            MESSENGER_SendCPREvent(report, a.session());
        },
        [](Args &a) { MESSENGER_SendPRFEvent(a.u(), a.u(), a.s(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendUACEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendUCFEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendUCCEvent(a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendUCBEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendUCUEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendLSCEvent(a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendUPSEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendUDSEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendUSMEvent(a.u(), a.u(), a.u(), a.session(), a.u()); },
        [](Args &a) { MESSENGER_SendUFGEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendVCFEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) {
            // 0 to 79 characters, the length being the only part that varies.
            std::string text(a.u() % 80, 'v');
            MESSENGER_SendVALEvent(text.c_str(), a.session());
        },
        [](Args &a) {
            const uint8_t cameras[4] = {a.b(), a.b(), a.b(), a.b()};
            MESSENGER_SendVCLEvent(cameras, a.session());
        },
        [](Args &a) { MESSENGER_SendVCREvent(a.u(), a.time(), a.u(), a.b(), a.session()); },
        [](Args &a) { MESSENGER_SendVCCEvent(a.u(), a.time(), a.u(), a.b(), a.session()); },
        [](Args &a) { MESSENGER_SendVCAEvent(a.u(), a.time(), a.u(), a.b(), a.session()); },
        [](Args &a) { MESSENGER_SendVCPEvent(a.u(), a.time(), a.u(), a.b(), a.session()); },
        [](Args &a) { MESSENGER_SendVPQEvent(a.u(), a.time(), a.u(), a.b(), a.session()); },
        [](Args &a) { MESSENGER_SendVPBEvent(a.u(), a.time(), a.u(), a.b(), a.session()); },
        [](Args &a) { MESSENGER_SendHDSEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendHDREvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendHASEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendHAREvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendFPMEvent(a.session()); },
        [](Args &a) { MESSENGER_SendFPEEvent(a.session()); },
        [](Args &a) { MESSENGER_SendPINEvent(a.u(), a.b(), a.session()); },
        [](Args &a) { MESSENGER_SendPSMEvent(a.u(), a.b(), a.session()); },
        [](Args &a) { MESSENGER_SendCNIEvent(a.u(), a.b(), a.session()); },
        // Informative group.
        [](Args &a) { MESSENGER_SendINEEvent(a.text(70).c_str(), a.session()); },
        [](Args &a) { MESSENGER_SendIAEEvent(a.u(), a.u(), a.digits().c_str(), a.session()); },
        [](Args &a) { MESSENGER_SendIDEEvent(a.u(), a.digits().c_str(), a.session()); },
        [](Args &a) { MESSENGER_SendISCEvent(a.session()); },
        [](Args &a) { MESSENGER_SendIGCEvent(a.session()); },
        [](Args &a) { MESSENGER_SendIPCEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendISDEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendILSEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIBCEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIX1Event(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIX2Event(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendICAEvent(a.session()); },
        [](Args &a) { MESSENGER_SendIRPEvent(a.session()); },
        [](Args &a) { MESSENGER_SendIMFEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendICSEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIEDEvent(a.u(), a.u(), a.session()); },
        [](Args &a) {
            // More bytes than there are words, so the content repeats: digits[16] equals
            // digits[0], and the last fourteen bytes come from words 0 to 13 again.
            uint8_t digits[78];
            for (uint8_t &d : digits) {
                // Any byte value is possible here, not just decimal digits.
                d = a.b();
            }
            // After 78 draws the cursor stands at word 14 (78 % 16), so these three arguments come
            // from words 14, 15 and 0.
            MESSENGER_SendIRDEvent(a.b(), a.b(), digits, a.session());
        },
        [](Args &a) { MESSENGER_SendIICEvent(a.u(), a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIITEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIJSEvent(a.session()); },
        [](Args &a) { MESSENGER_SendINIEvent(a.session(), a.u()); },
        [](Args &a) { MESSENGER_SendIOMEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIPREvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIOREvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIRSEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIRSDeviceEvent(a.u(), a.u()); },
        [](Args &a) { MESSENGER_SendIRAEvent(a.u(), a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIPLEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendISPEvent(a.session()); },
        [](Args &a) { MESSENGER_SendPGLEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPGOEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendICPEvent(a.session()); },
        [](Args &a) { MESSENGER_SendIWAEvent(a.session()); },
        [](Args &a) { MESSENGER_SendIMDEvent(a.session()); },
        [](Args &a) { MESSENGER_SendIPTEvent(a.session()); },
        [](Args &a) { MESSENGER_SendIMHEvent(a.session()); },
        [](Args &a) { MESSENGER_SendIUSEvent(a.session(), a.u()); },
        [](Args &a) { MESSENGER_SendICREvent(a.session()); },
        [](Args &a) { MESSENGER_SendICNEvent(a.session()); },
        [](Args &a) {
            // Exactly two passes over the words: the second half of the array repeats the first,
            // and the session then reads word 0 once more.
            uint8_t bytes[32];
            for (uint8_t &b : bytes) {
                b = a.b();
            }
            MESSENGER_SendITMEvent(bytes, a.session());
        },
        [](Args &a) { MESSENGER_SendICDEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIRFEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIFPEvent(a.u(), a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIBHEvent(a.u(), a.u(), a.s(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIFMEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendCFUEvent(a.session()); },
        [](Args &a) { MESSENGER_SendVCIEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTLCEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendBCREvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendCMTEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendCBKEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendMQTEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendAFFEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPNNEvent(a.u(), a.text(10).c_str(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendBNNEvent(a.u(), a.text(10).c_str(), a.u(), a.session()); },
        [](Args &a) {
            // Kept in a variable because the call below needs its size as well as its characters,
            // and a second a.text() would draw other words.
            const std::string text = a.text(90);
            // The length runs from 0 to the full size, so it never goes past the text but may cut
            // it short. The added 1 also keeps the modulo from being by zero when the text is
            // empty.
            MESSENGER_SendSMIEvent(a.session(), text.c_str(), a.u() % (text.size() + 1));
        },
        // Technical information and inventory.
        [](Args &a) { transmitTechnicalInfo(a.u() % 12, a.b(), a.session()); },
        [](Args &a) { MESSENGER_SendIVTEvent(a.b(), a.u() % 12, a.u(), a.session()); },
        [](Args &a) {
            // Each entry is passed to FillTechnicalInfo before the event is sent, with the numbers
            // from words 0 to 3 unreduced, so values outside any sensible range are tried as well.
            TechnicalInfoEntry entries[4];
            for (uint32_t i = 0; i < 4; ++i) {
                FillTechnicalInfo(vtldb_getSharedMemory(), &entries[i], a.u());
            }
            MESSENGER_SendITUEvent(entries, a.u() % 6, a.session());
        },
        // Program group.
        [](Args &a) { MESSENGER_SendPCIEvent(a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPCOEvent(a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPKDEvent(a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPSUEvent(a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPHDEvent(a.u(), a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPUDEvent(a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPEIEvent(a.session()); },
        [](Args &a) { MESSENGER_SendPCTEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPCSEvent(a.session()); },
        [](Args &a) { MESSENGER_SendIPZEvent(static_cast<char>(a.b()), a.session()); },
        [](Args &a) { MESSENGER_SendIPYEvent(a.u(), a.u() % 20, a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPJDEvent(a.session()); },
        [](Args &a) { MESSENGER_SendPIIEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) {
            // Twenty bytes from sixteen words: the last four repeat the first four.
            uint8_t list[20];
            for (uint8_t &b : list) {
                b = a.b();
            }
            // The number after the list is 0 to 11 and so stays below the 20 bytes that the array
            // holds.
            MESSENGER_SendCMIEvent(a.u(), a.u(), list, a.u() % 12, a.session());
        },
        [](Args &a) { MESSENGER_SendPPIEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPBIEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPUKEvent(a.u(), a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPSDEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPDEEvent(a.u(), a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPVHEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendFVEEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPWIEvent(a.u(), a.text(60).c_str(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPQIEvent(a.b(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendICTEvent(a.u(), a.u(), a.session()); },
        [](Args &a) {
            // Forty draws leave the cursor at word 8 (40 % 16), so the seven draws of the call
            // below use words 8 to 14.
            uint16_t values[40];
            for (uint16_t &v : values) {
                v = static_cast<uint16_t>(a.u());
            }
            // The modulo by 41 gives 0 to 40, so both an empty list and the whole array are tried
            // without going past its end.
            MESSENGER_SendICWEvent(a.u(), a.u(), a.u(), a.u() % 41, values, a.s(), a.u(), a.session());
        },
        [](Args &a) { MESSENGER_SendSR0Event(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendACREvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendLCIEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendLPIEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendLDIEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendMR1Event(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendMR2Event(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendMR3Event(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendMR6Event(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendWISEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendWICEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendMR4Event(a.b(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendIDIEvent(a.b(), a.session()); },
        [](Args &a) { MESSENGER_SendQRPEvent(a.u(), a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendSATEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendTANEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendQWIEvent(a.u(), a.text(60).c_str(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendCSLEvent(a.u(), a.u(), a.session()); },
        [](Args &a) {
            // The three strings are temporaries that live until the end of the full statement, so
            // their c_str() pointers hold during the call but not after it.
            MESSENGER_SendVAPEvent(a.u(), a.u(), a.text(40).c_str(), a.text(40).c_str(), a.text(20).c_str(),
                                   a.session());
        },
        [](Args &a) {
            // Filled from words 0 to 9 before the call, which then takes words 10 and 11.
            uint8_t interaction[10];
            for (uint8_t &b : interaction) {
                b = a.b();
            }
            MESSENGER_SendLIIEvent(a.u(), interaction, a.session());
        },
        [](Args &a) { MESSENGER_SendGSLEvent(a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendSBTEvent(a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendISHEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendPLBEvent(a.u(), a.session()); },
        [](Args &a) {
            // The limits of 10, 4 and 14 characters bound the texts given here; each text can also
            // be empty, since its length is drawn from 0 up to the limit.
            MESSENGER_SendPEREvent(a.u(), a.text(10).c_str(), a.text(4).c_str(), a.text(14).c_str(), a.session());
        },
        [](Args &a) { MESSENGER_SendKTZEvent(a.u(), a.text(20).c_str(), a.u(), a.session()); },
    };
    return all;
}

} // namespace

// Splits the input into selector, arguments and fill, rewrites the shared record and then runs one
// builder. The record has to be written before the call, since the builders may read it. Only the
// record and the arguments are set anew for each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Byte 0 is needed for the choice of builder, and the size - 1 below would wrap round for an
    // empty input.
    if (size < 1) {
        return 0;
    }
    shared_memory_s *area = fuzzboard::boardArea();
    Args args;
    // The smaller of what follows byte 0 and the 64 bytes of the words. An input of 7 bytes gives
    // 6: word 0 is complete, word 1 gets two bytes and the others stay 0.
    const size_t argBytes = size - 1 < sizeof args.words ? size - 1 : sizeof args.words;
    std::memcpy(args.words, data + 1, argBytes);
    const uint8_t *fill = data + 1 + argBytes;
    // Cannot go below zero, as argBytes is at most size - 1. It is 0 for inputs of up to 65 bytes;
    // one of 68 bytes leaves 3.
    const size_t fillSize = size - 1 - argBytes;
    auto *bytes = reinterpret_cast<uint8_t *>(area);
    // Writes the whole record on each run, so nothing an earlier input or builder left in it
    // survives. With 3 fill bytes the pattern is 0, 1, 2, 0, 1, 2 and so on, without regard to
    // field boundaries: counts, indices and texts in the record can hold any value, and a text
    // need not be terminated.
    for (size_t i = 0; i < sizeof *area; ++i) {
        // The test for an empty fill also guards the modulo, which would otherwise divide by zero;
        // such inputs run on an all-zero record.
        bytes[i] = fillSize == 0 ? 0 : fill[i % fillSize];
    }
    const std::vector<Builder> &all = builders();
    // The modulo keeps the index within the table for any byte 0, so two selector bytes that
    // differ by the table's size run the same builder.
    all[data[0] % all.size()](args);
    return 0;
}
