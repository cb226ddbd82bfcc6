// In a test executable a call that a test process without a board root made
// of the machine (refused by the board's seams) fails the running test, from
// whichever thread made it; one made between tests fails the run. So does a
// folder of the test that cannot be removed (paneltest::removeTree).
#include "board_seams.h"

#include <gtest/gtest.h>

namespace {

void failTheTest(const board::JournalEntry &refused)
{
    ADD_FAILURE() << "a test process without a board root asked the machine: " << refused.seam << " "
                  << refused.detail << " (refused)";
}

const bool g_installed = (board::setMachineCallReporter(failTheTest), true);

} // namespace

extern "C" void panel_failRunningCase(const char *what)
{
    ADD_FAILURE() << what;
}
