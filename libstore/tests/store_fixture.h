// A test board with its keyed configuration database, the independent reader
// that opens it with SQLCipher alone, and the check for a plain file.
#ifndef LIBSTORE_TESTS_STORE_FIXTURE_H
#define LIBSTORE_TESTS_STORE_FIXTURE_H

#include "ChildProcess.h"
#include "FixtureDatabase.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "db.h"
#include "vtlutils_crypto.h"

#include <gtest/gtest.h>
#include <string>

namespace storetest {

// The first 16 bytes of a plain SQLite file; a keyed file never starts so.
inline const std::string kSqliteHeader("SQLite format 3\0", 16);

inline std::string fileHead(const std::string &path)
{
    return paneltest::readFile(path).substr(0, 16);
}

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        db_cleanup(); // a connection of an earlier test's board
        dbPath = paneltest::makeFixtureDatabase(board);
    }
    void TearDown() override { db_cleanup(); }

    // The board's database key, as every program derives it.
    static std::string boardKey()
    {
        char key[VTLUTILS_DB_KEY_BUFFER_SIZE] = {};
        EXPECT_EQ(vtlutils_getDBcypher(key), 0);
        return key;
    }

    paneltest::TempBoardRoot board;
    std::string dbPath;
};

struct ReaderResult {
    int exitCode = -1;
    std::string output;
};

// Runs the independent reader on a database with a key and a query.
inline ReaderResult readWithSqlCipher(const std::string &path, const std::string &key, const std::string &query)
{
    paneltest::ChildProcess reader(LIBSTORE_DB_READER, {path, key, query});
    ReaderResult result;
    if (reader.wait(std::chrono::seconds(20))) {
        result.exitCode = reader.exitCode();
    }
    result.output = reader.output();
    return result;
}

} // namespace storetest

#endif
