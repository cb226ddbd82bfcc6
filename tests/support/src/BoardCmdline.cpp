/*
 * Writes a board's /proc/cmdline as a single newline-ended line of kernel arguments, with
 * androidboot.serialno between the fixed head and tail or left out altogether; an empty serial
 * still writes the key.
 */
#include "BoardCmdline.h"

namespace paneltest {

namespace {

constexpr const char kCmdlineHead[] = "console=ttyS0,115200 root=/dev/mmcblk0p2 rootwait";
constexpr const char kCmdlineTail[] = "quiet";

} // namespace

std::string writeBoardCmdline(const TempBoardRoot &board, const std::string &serial)
{
    return board.writeFile("/proc/cmdline",
                           std::string(kCmdlineHead) + " androidboot.serialno=" + serial + " " + kCmdlineTail + "\n");
}

std::string writeBoardCmdlineWithoutSerial(const TempBoardRoot &board)
{
    return board.writeFile("/proc/cmdline", std::string(kCmdlineHead) + " " + kCmdlineTail + "\n");
}

} // namespace paneltest
