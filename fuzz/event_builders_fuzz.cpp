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

struct Args {
    uint32_t words[16] = {};
    size_t next = 0;
    uint32_t u() { return words[next++ % 16]; }
    int32_t s() { return static_cast<int32_t>(u()); }
    uint16_t session() { return static_cast<uint16_t>(u()); }
    uint8_t b() { return static_cast<uint8_t>(u()); }
    struct tm time()
    {
        struct tm t {};
        t.tm_year = s() % 300;
        t.tm_mon = s() % 12;
        t.tm_mday = s() % 32;
        t.tm_hour = s() % 24;
        t.tm_min = s() % 60;
        t.tm_sec = s() % 61;
        return t;
    }
};

using Builder = std::function<void(Args &)>;

const std::vector<Builder> &builders()
{
    static const std::vector<Builder> all = {
        [](Args &a) { MESSENGER_SendSRTEvent(a.u(), a.u(), a.session()); },
        [](Args &a) {
            zoneMode_s mode{};
            mode.mode_hours24DirectEntryexitWalkThrough = a.b();
            MESSENGER_SendSRFEvent(a.u(), a.u(), mode, a.session());
        },
        [](Args &a) { MESSENGER_SendSIDEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendSRAEvent(a.u(), a.u(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendSRCEvent(a.u(), a.s(), a.u(), a.session()); },
        [](Args &a) { MESSENGER_SendSFGEvent(a.u(), a.u(), a.s(), a.u(), a.session()); },
        [](Args &a) {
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
            MESSENGER_SendPRTEvent(a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.u(), a.u(),
                                   a.u(), a.session());
        },
        [](Args &a) {
            CertificateReport report{};
            report.result = static_cast<uint16_t>(a.u() % 2);
            report.kind = static_cast<uint16_t>(a.u());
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
    };
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    shared_memory_s *area = fuzzboard::boardArea();
    Args args;
    const size_t argBytes = size - 1 < sizeof args.words ? size - 1 : sizeof args.words;
    std::memcpy(args.words, data + 1, argBytes);
    const uint8_t *fill = data + 1 + argBytes;
    const size_t fillSize = size - 1 - argBytes;
    auto *bytes = reinterpret_cast<uint8_t *>(area);
    for (size_t i = 0; i < sizeof *area; ++i) {
        bytes[i] = fillSize == 0 ? 0 : fill[i % fillSize];
    }
    const std::vector<Builder> &all = builders();
    all[data[0] % all.size()](args);
    return 0;
}
