/*
 * The database builder: creates a configuration database from the schema and
 * factory content of the repository (the .sql files of db/schema, then those of db/factory,
 * each folder in file-name order) in one transaction, opened through
 * libstore's own connection set-up, so that the key and the cipher settings
 * are exactly those every program uses.
 */
#ifndef DBFACTORY_H
#define DBFACTORY_H

#include <cstdint>
#include <string>
#include <vector>

namespace dbfactory {

/* The SQL files of a db folder in the order they are applied. Empty when the
 * schema folder is missing. */
std::vector<std::string> sqlFiles(const std::string &dbFolder);

/* Builds the database at outPath (a real path; its parent folders are
 * created). Keyed with the board's key, or plain when plain is set. The file
 * is built under a temporary name beside outPath and renamed over it only when
 * complete, so an existing database is replaced whole or not at all. Returns
 * 0 or a result code; error then says what failed: a folder, the temporary
 * file or the rename with the system's reason, a file of db/ with SQLite's
 * result, or the board's key (no serial number) when the new file cannot be
 * opened for want of it. */
uint32_t build(const std::string &outPath, const std::string &dbFolder, bool plain, std::string &error);

} // namespace dbfactory

#endif
