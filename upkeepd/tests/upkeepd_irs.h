// The IRS events (the update's results for the monitoring station) a spy saw
// on "Process/MSME", as their texts; the code is the text's last two digits.
#ifndef UPKEEPD_TESTS_UPKEEPD_IRS_H
#define UPKEEPD_TESTS_UPKEEPD_IRS_H

#include "SpySubscriber.h"

#include <string>
#include <vector>

namespace upkeepdtest {

inline std::vector<std::string> irsEvents(const std::vector<paneltest::SpyRecord> &records)
{
    std::vector<std::string> events;
    for (const paneltest::SpyRecord &r : records) {
        const std::string text = r.dataText();
        if (r.topic == "Process/MSME" && text.find("IRS") != std::string::npos) {
            events.push_back(text);
        }
    }
    return events;
}

} // namespace upkeepdtest

#endif
