/*
 * Putting a file of the build into a simulated board, as the run command
 * does: the board's programs run as a user without capabilities, which may
 * not enter the checkout (a clone under a folder only root may enter, such
 * as /root). A hard link where the file system allows (instant), else a copy
 * with the build's mode; the build's own libraries the file loads go into the
 * board's library folder, which the board's loader path names first.
 */
#ifndef PANEL_SIM_BOARD_PLACE_H
#define PANEL_SIM_BOARD_PLACE_H

#include <string>

namespace sim {

// The board's library folder, a system path ("/sim/tools/lib").
extern const char *const kBoardLibraryFolder;

// from: a file of the build; to: its host path in the board; libraryFolder:
// the host path of the board's library folder. false (with the reason on
// stderr) when the file or one of its libraries could not be placed.
bool placeBoardFile(const std::string &from, const std::string &to, const std::string &libraryFolder);

} // namespace sim

#endif
