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
#include <vector>

namespace sim {

// The board's library folder, a system path ("/sim/tools/lib").
extern const char *const kBoardLibraryFolder;

// Whether this process may open path for reading, as the loader does: with
// its effective rights (access() takes the real user's, without the
// capabilities a test process under a board user's uid runs with).
bool openable(const std::string &path);

// The libraries the loader would load for file (an ELF object of this
// process's kind; nothing for a script) that are not the system's: the
// build's own and those of its own dependencies, as full paths.
std::vector<std::string> ownLibraries(const std::string &file);

// from: a file of the build; to: its host path in the board; libraryFolder:
// the host path of the board's library folder. false (with the reason on
// stderr, and in *error where given and still empty: "copy <file> into the
// board: <error>") when the file or one of its libraries could not be
// placed.
bool placeBoardFile(const std::string &from, const std::string &to, const std::string &libraryFolder,
                    std::string *error = nullptr);

} // namespace sim

#endif
