/*
 * A fake kernel command line for a test board: "/proc/cmdline" under the
 * board root, carrying the board serial number as the kernel passes it
 * (androidboot.serialno=<serial>), from which libbasics derives the
 * configuration-database key.
 */
#ifndef PANEL_TEST_BOARD_CMDLINE_H
#define PANEL_TEST_BOARD_CMDLINE_H

#include "TempBoardRoot.h"

#include <string>

namespace paneltest {

/* The serial number of a test board: 8 upper-case hexadecimal digits. */
inline constexpr const char kDefaultTestBoardSerial[] = "1A2B3C4D";

/* Writes "/proc/cmdline" of the board: a few ordinary kernel parameters with
 * "androidboot.serialno=<serial>" among them, ending with a line feed. An
 * empty serial writes the parameter with an empty value. Returns the real
 * path of the file. */
std::string writeBoardCmdline(const TempBoardRoot &board, const std::string &serial = kDefaultTestBoardSerial);

/* Writes "/proc/cmdline" without any serial-number parameter. */
std::string writeBoardCmdlineWithoutSerial(const TempBoardRoot &board);

} // namespace paneltest

#endif
