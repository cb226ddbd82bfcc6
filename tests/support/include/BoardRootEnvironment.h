/*
 * One temporary board root for a whole test executable (a GoogleTest global
 * environment), for tests whose lines and files must not reach the machine
 * but need no board of their own per test:
 *
 *   ::testing::Environment *const boardRoot =
 *       ::testing::AddGlobalTestEnvironment(new paneltest::BoardRootEnvironment);
 *
 * It does nothing when PANEL_BOARD_ROOT is already set (by the caller, or by
 * an earlier registration in the same executable).
 */
#ifndef PANEL_TEST_BOARD_ROOT_ENVIRONMENT_H
#define PANEL_TEST_BOARD_ROOT_ENVIRONMENT_H

#include "TempBoardRoot.h"
#include "boardenv.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace paneltest {

class BoardRootEnvironment : public ::testing::Environment {
  public:
    void SetUp() override
    {
        const char *set = std::getenv(BOARDENV_ROOT_VAR);
        if (set == nullptr || *set == '\0') {
            board_ = std::make_unique<TempBoardRoot>();
        }
    }
    void TearDown() override { board_.reset(); }

  private:
    std::unique_ptr<TempBoardRoot> board_;
};

} // namespace paneltest

#endif
