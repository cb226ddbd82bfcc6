#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "boardenv.h"
#include "zepboard.h"
#include "zepboard_testing.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace paneltest;

namespace {

class ZepBoard : public ::testing::Test {
  protected:
    void SetUp() override
    {
        zepboard::clearResults();
        zepboard::clearCalls();
    }
    void TearDown() override { zepboard::clearResults(); }
    TempBoardRoot board_;
};

TEST_F(ZepBoard, InitSucceedsByDefaultAndIsLogged)
{
    EXPECT_EQ(init_zep_board(), 0);
    EXPECT_EQ(zepboard::calls(), (std::vector<zepboard::Call>{{"init_zep_board", "", 0}}));
    EXPECT_EQ(readFile(board_.path(zepboard::kCallLogPath)), "init_zep_board\t\t0\n");
}

TEST_F(ZepBoard, InitAnswersTheErrorScriptedInTheProcess)
{
    zepboard::setResult("init_zep_board", -19);
    EXPECT_EQ(init_zep_board(), -19);
    zepboard::clearResults();
    EXPECT_EQ(init_zep_board(), 0);
    EXPECT_EQ(zepboard::calls(), (std::vector<zepboard::Call>{{"init_zep_board", "", -19}, {"init_zep_board", "", 0}}));
    EXPECT_EQ(readFile(board_.path(zepboard::kCallLogPath)), "init_zep_board\t\t-19\ninit_zep_board\t\t0\n");
}

// The board file scripts programs that run in other processes; it is read at
// every call.
TEST_F(ZepBoard, InitAnswersTheErrorScriptedInTheBoardFile)
{
    struct Case {
        const char *file;
        int result;
    };
    const Case cases[] = {
        {"init_zep_board 7\n", 7},
        {"# init_zep_board 7\nset_zep_led 4\ninit_zep_board   -3  # comment\n", -3},
        {"init_zep_board 1\ninit_zep_board 2\n", 2},
        {"init_zep_board seven\n", 0},
        {"init_zep_board 99999999999\n", 0},
        {"init_zep_board_x 5\n", 0},
        {"", 0},
    };
    for (const Case &c : cases) {
        board_.writeFile(zepboard::kResultsPath, c.file);
        EXPECT_EQ(init_zep_board(), c.result) << c.file;
        EXPECT_EQ(zepboard::calls().back().result, c.result) << c.file;
    }
    // A result set in the process comes first.
    board_.writeFile(zepboard::kResultsPath, "init_zep_board 7\n");
    zepboard::setResult("init_zep_board", 11);
    EXPECT_EQ(init_zep_board(), 11);
}

TEST(ZepBoardOnTheBoard, KeepsItsLogInTheProcessOnly)
{
    ScopedEnv noBoard(BOARDENV_ROOT_VAR, std::nullopt);
    zepboard::clearCalls();
    EXPECT_EQ(init_zep_board(), 0);
    EXPECT_EQ(zepboard::calls().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(zepboard::kCallLogPath));
}

} // namespace
