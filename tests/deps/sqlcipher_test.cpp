// The database format needs SQLCipher 4: SQLCipher 3 accepts the version 4
// settings silently and writes another format, so read every setting back.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <cstdlib>
#include <unistd.h>

namespace {

// Runs one statement and returns the first column of its first row as text. An SQL error, a result
// without rows and a NULL value all come back as an empty string.
std::string pragma(sqlite3 *db, const char *sql)
{
    std::string value;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
        sqlite3_column_text(st, 0)) {
        value = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    }
    // The text belongs to the statement, so it is copied into value before this call frees it.
    // After a failed prepare st is null, and finalizing null does nothing.
    sqlite3_finalize(st);
    return value;
}

TEST(SqlCipher, IsVersion4AndKeepsTheVersion4Settings)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    std::string version = pragma(db, "PRAGMA cipher_version;");
    ASSERT_FALSE(version.empty()) << "not SQLCipher";
    EXPECT_EQ(version.substr(0, 2), "4.") << version;

    ASSERT_EQ(sqlite3_exec(db, "PRAGMA cipher_default_kdf_algorithm = PBKDF2_HMAC_SHA512;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(pragma(db, "PRAGMA cipher_default_kdf_algorithm;"), "PBKDF2_HMAC_SHA512");
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA cipher_default_kdf_algorithm = PBKDF2_HMAC_SHA1;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Two different values are set and read back in turn: a library that ignored the setting and
    // reported a fixed one would fail one of the two checks.
    EXPECT_EQ(pragma(db, "PRAGMA cipher_default_kdf_algorithm;"), "PBKDF2_HMAC_SHA1");
    sqlite3_close(db);
}

TEST(SqlCipher, KeyedFileIsUnreadableWithoutTheKey)
{
    // A folder of this run's own: runs side by side never share the file.
    std::string folder = ::testing::TempDir() + "sqlcipher_probe_XXXXXX";
    // mkdtemp writes the real name over the six X characters in place, so path can only be built
    // after it.
    ASSERT_NE(mkdtemp(&folder[0]), nullptr);
    const std::string path = folder + "/probe.db";
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The key, nine bytes without the NUL, has to be set before the first statement touches the
    // file.
    ASSERT_EQ(sqlite3_key(db, "probe-key", 9), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA512;"
                               "CREATE TABLE t(v); INSERT INTO t VALUES (42);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(pragma(db, "PRAGMA cipher_kdf_algorithm;"), "PBKDF2_HMAC_SHA512");
    sqlite3_close(db);

    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Opening without a key succeeds because the file is not read until the first query, which
    // then finds no valid header.
    EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr), SQLITE_NOTADB);
    sqlite3_close(db);

    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_key(db, "probe-key", 9), SQLITE_OK);
    EXPECT_EQ(pragma(db, "SELECT v FROM t;"), "42");
    sqlite3_close(db);
    std::remove(path.c_str());
    // rmdir removes only an empty folder, so the database file goes first.
    rmdir(folder.c_str());
}

}  // namespace
