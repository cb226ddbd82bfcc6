// The back-end's station frames as cloudlinkd's tests send them.
#ifndef CLOUDLINKD_TESTS_BACKEND_FRAMES_H
#define CLOUDLINKD_TESTS_BACKEND_FRAMES_H

#include <cstdio>
#include <ctime>
#include <string>

namespace cloudlinkdtest {

// The back-end's answer to a delivery: a station frame of type 'Z' whose
// acknowledgement character says ACK or NACK, dated now.
inline std::string answerFrame(bool ack)
{
    char date[16];
    const std::time_t now = std::time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    std::strftime(date, sizeof date, "+00%y%m%d%H%M", &utc);
    const std::string body = std::string("010000") + "01A" + (ack ? '1' : '0') + "0000ABCD" + date + "Z#731911";
    char length[8];
    std::snprintf(length, sizeof length, "%03X", static_cast<unsigned>(body.size() + 5));
    return "SDES" + std::string(length) + body + "!1F2E";
}

} // namespace cloudlinkdtest

#endif
