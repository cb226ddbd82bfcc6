// Schema checks: the repository's db/ files (PANEL_DB_SOURCE_DIR) applied to
// a fresh in-memory SQLite database, and the columns of its tables in the
// order the loaders read them by.
#ifndef LIBSTORE_TESTS_SCHEMA_HELPERS_H
#define LIBSTORE_TESTS_SCHEMA_HELPERS_H

#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <vector>

namespace schematest {

// The text of db/<folder>/<table>.sql; empty when the file is missing.
inline std::string dbFileText(const std::string &folder, const std::string &table)
{
    std::ifstream in(std::string(PANEL_DB_SOURCE_DIR) + "/" + folder + "/" + table + ".sql");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SchemaTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK); }
    void TearDown() override { sqlite3_close(db); }

    // Runs db/<folder>/<table>.sql: the schema by default, "factory" for the
    // factory content.
    void apply(const std::string &table, const std::string &folder = "schema")
    {
        const std::string sql = dbFileText(folder, table);
        ASSERT_FALSE(sql.empty()) << folder << "/" << table << ".sql not found";
        char *err = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
        const std::string message = err ? err : "";
        sqlite3_free(err);
        ASSERT_EQ(rc, SQLITE_OK) << folder << "/" << table << ": " << message;
    }

    // The column names of a table, in table order.
    std::vector<std::string> columns(const std::string &table)
    {
        std::vector<std::string> names;
        sqlite3_stmt *st = nullptr;
        const std::string q = "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid";
        EXPECT_EQ(sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr), SQLITE_OK);
        while (sqlite3_step(st) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return names;
    }

    sqlite3 *db = nullptr;
};

} // namespace schematest

#endif
