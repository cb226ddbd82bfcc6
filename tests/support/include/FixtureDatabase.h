/*
 * A test board with its configuration database: the keyed database
 * "/data/vtl/tmp/xel.db" under the board root, built from the repository's
 * db/schema and db/factory files exactly as the panel_mkdb tool builds it.
 *
 * Link panel_test_dbfixture (defined with the builder in db/CMakeLists.txt).
 */
#ifndef PANEL_TEST_FIXTURE_DATABASE_H
#define PANEL_TEST_FIXTURE_DATABASE_H

#include "TempBoardRoot.h"

#include <string>

namespace paneltest {

/* Writes the board's "/proc/cmdline" with a serial number (BoardCmdline.h)
 * when the board has none, then builds the keyed database, replacing one
 * that is there. Returns the real path of the database; throws
 * std::runtime_error when it cannot be built. The key is the one libbasics
 * derives for this board: a process on the board opens the file with it. */
std::string makeFixtureDatabase(TempBoardRoot &board);

/* The real path of the board's database. */
std::string fixtureDatabasePath(const TempBoardRoot &board);

} // namespace paneltest

#endif
