// A fixture for tests of code that runs CTimers: every test ends with no guard
// block left, that is, expiry threads in flight have let go of theirs and no
// timer stays registered.
#ifndef CTIMER_IDLE_H
#define CTIMER_IDLE_H

#include "TestUtil.h"
#include "utils_ctimer_vtl.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

class CTimersIdleAtEnd : public ::testing::Test {
  protected:
    void TearDown() override
    {
        auto idle = [] {
            return ctimer::detail::guardCount().load() == 0 && ctimer::detail::expiriesInFlight().load() == 0;
        };
        EXPECT_TRUE(paneltest::waitUntil(idle));
        // An expiry thread the system library has just started has not come in yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(paneltest::waitUntil(idle));
    }
};

#endif
