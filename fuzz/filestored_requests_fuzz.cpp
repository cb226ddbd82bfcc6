// filestored's intake: the records of "Process/FILESTORED" (transfer
// requests of both forms, certificate payloads, the certificate report's
// type) and the dial manager's delivery requests with their path, as they
// arrive: texts without their terminator, short and long data.
//
// Input: byte 0 picks the record (% 11: commands 1, 3, 5, 6, 7, 8, 10, 11,
// 12 and 9 of "Process/FILESTORED", then a delivery request); the rest is
// its data. On a board of its own with two file-delivery dialers (ids 3 and
// 4: channels 4 and 7), a log, a picture and certificate files under "/tmp/";
// no broker (replies and events fail and are logged) and no network: the
// transfer wrapper's perform is replaced at link time by a refusal.
#include "Filestored.h"
#include "curlw.h"
#include "dialmgr_vtl.h"
#include "fuzz_board.h"

#include <cstring>
#include <fstream>
#include <vector>

// The wrapper's CurlW_EASY_PERFORM(CurlW_Request *) by its C++ symbol.
extern "C" int __wrap__Z18CurlW_EASY_PERFORMP13CurlW_Request(CurlW_Request *request)
{
    // What the wrapper owns after a transfer goes with it, as in the wrapper.
    curl_slist_free_all(request->httpHeader);
    request->httpHeader = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    curl_formfree(request->httpPost);
#pragma GCC diagnostic pop
    request->httpPost = nullptr;
    request->performed = false;
    return CURLE_COULDNT_CONNECT;
}

namespace {

void write(const std::string &systemPath, const std::string &content)
{
    const std::string path = boardenv::path(systemPath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void setUp()
{
    shared_memory_s *area = fuzzboard::boardArea();
    for (int slot = 0; slot < 2; ++slot) {
        dialers_tbl_t &d = area->Dialers[slot];
        d = dialers_tbl_t{};
        d.dialers_id = static_cast<uint8_t>(3 + slot);
        d.dialers_commType = 2;
        d.dialers_commChannel = slot == 0 ? 4 : 7;
        d.dialers_srvPort = 443;
        std::snprintf(d.dialers_ipOrDomain, sizeof d.dialers_ipOrDomain, "files.invalid/pictures");
    }
    write("/tmp/00001234_20261201103000.log", "log");
    write("/tmp/cfg.json", "{}");
    write("/tmp/photos/a_b_c_d_e.jpg", "picture");
    write("/tmp/new.crt", "certificate");
    for (const char *file :
         {"/tmp/certificates/ca/certificate_authority_kwb_filename", "/tmp/certificates/crt/publick_key_filename",
          "/tmp/certificates/key/private_key_filename"}) {
        write(file, "pem");
    }
    Filestored::getInstance().initUtils();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        setUp();
        return true;
    }();
    (void)ready;
    if (size == 0) {
        return 0;
    }
    static const uint16_t kCommands[] = {1, 3, 5, 6, 7, 8, 10, 11, 12, 9};
    const unsigned pick = data[0] % 11;
    const bool delivery = pick == 10;
    const uint32_t topic = delivery ? TOPIC_MULTICAST_DIALER_MULTICAST_TOPIC : TOPIC_FILESTORED;
    const uint16_t command = delivery ? DIALER_MULTICAST_CMD_DELIVERY_REQUEST : kCommands[pick];
    // The data alone, of exactly its length, so that a read past it is caught.
    std::vector<uint8_t> bytes(VTL_MQTTPAYLOAD_HEADER_SIZE + size - 1);
    if (vtl_encodePayload(bytes.data(), bytes.size(), "FUZZ", command, topic, data + 1,
                          static_cast<uint32_t>(size - 1)) == 0) {
        return 0;
    }
    program::Received received{};
    received.topic = vtl_getTopicName(topic);
    received.bytes = bytes.data();
    received.size = bytes.size();
    if (!vtl_decodePayload(bytes.data(), bytes.size(), &received.record)) {
        return 0;
    }
    Filestored::getInstance().onMessage(received);
    return 0;
}
