// The board's reboot taken and ended in a unit case: the power seam throws,
// as the reboot never returns (install with board::ScopedPower).
#ifndef UPKEEPD_TESTS_UPKEEPD_POWER_H
#define UPKEEPD_TESTS_UPKEEPD_POWER_H

#include "board_seams.h"

#include <string>
#include <vector>

namespace upkeepdtest {

struct RebootTaken {};
class EndingPower : public board::Power {
  public:
    int reboot(const char *reason) override
    {
        reasons.push_back(reason);
        throw RebootTaken{};
    }
    std::vector<std::string> reasons;
};

} // namespace upkeepdtest

#endif
