// filestored's requests as its requesters fill them, for its tests and bench.
#ifndef FILESTORED_TESTS_FILESTORED_RECORDS_H
#define FILESTORED_TESTS_FILESTORED_RECORDS_H

#include "common_vtl.h"
#include "db_Dialers.h"
#include "filestored_vtl.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace filestoredtest {

/* The reply command a download request names (upkeepd's 313). */
constexpr uint16_t kDownloadReply = 313;
/* The reply command an upload request names (upkeepd's 414). */
constexpr uint16_t kUploadReply = 414;
/* The requester data of the upload requests. */
constexpr uint8_t kRequester[6] = {'r', 'e', 'q', '-', 'i', 'd'};

/* A download request (commands 1 and 10), answered on "Process/UPKEEPD":
 * its 424 bytes. */
inline std::vector<uint8_t> downloadRequest(const std::string &url, const std::string &iface, const std::string &local)
{
    FilestoredRequest r{};
    std::snprintf(r.form.download.url, sizeof r.form.download.url, "%s", url.c_str());
    r.form.download.port = 5000;
    std::snprintf(r.form.download.iface, sizeof r.form.download.iface, "%s", iface.c_str());
    std::snprintf(r.form.download.localPath, sizeof r.form.download.localPath, "%s", local.c_str());
    r.replyWanted = 1;
    r.replyTopic = TOPIC_UPKEEPD;
    r.replyCommand = kDownloadReply;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&r);
    return std::vector<uint8_t>(p, p + FILESTORED_REQUEST_SIZE);
}

/* An upload request (commands 3, 11 and 12) with kRequester as its
 * requester data, answered on "Process/UPKEEPD". */
inline std::vector<uint8_t> uploadRequest(const std::string &url, const std::string &iface, const std::string &local,
                                          uint8_t compress = 0)
{
    FilestoredRequest r{};
    std::snprintf(r.form.upload.localPath, sizeof r.form.upload.localPath, "%s", local.c_str());
    std::snprintf(r.form.upload.url, sizeof r.form.upload.url, "%s", url.c_str());
    r.form.upload.port = 5000;
    std::snprintf(r.form.upload.iface, sizeof r.form.upload.iface, "%s", iface.c_str());
    r.replyWanted = 1;
    r.replyTopic = TOPIC_UPKEEPD;
    r.replyCommand = kUploadReply;
    r.compress = compress;
    r.dataLength = sizeof kRequester;
    std::memcpy(r.data, kRequester, sizeof kRequester);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&r);
    return std::vector<uint8_t>(p, p + FILESTORED_REQUEST_HEADER_SIZE + sizeof kRequester);
}

/* A dialer row of the given type (2: file delivery) for the server at
 * address (a host and a path) and port. */
inline void setDialer(dialers_tbl_t &d, uint8_t id, uint8_t type, uint8_t channel, uint16_t port,
                      const std::string &address)
{
    d = dialers_tbl_t{};
    d.dialers_id = id;
    d.dialers_commType = type;
    d.dialers_commChannel = channel;
    d.dialers_srvPort = port;
    std::snprintf(d.dialers_ipOrDomain, sizeof d.dialers_ipOrDomain, "%s", address.c_str());
}

} // namespace filestoredtest

#endif
