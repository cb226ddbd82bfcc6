// libstore_db_reader <database> <key> <query>
//
// Opens a keyed configuration database with SQLCipher alone and the cipher
// settings of the panel's format, runs the query and prints each row on a
// line, columns separated by '|' (NULL prints as empty). Exit 0, or 1 with
// SQLite's message on stderr.
#include <cstdio>
#include <cstring>
#include <sqlite3.h>

namespace {

int fail(sqlite3 *db, const char *what)
{
    fprintf(stderr, "%s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "no connection");
    sqlite3_close(db);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s <database> <key> <query>\n", argv[0]);
        return 2;
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        return fail(db, "open");
    }
    if (sqlite3_key(db, argv[2], static_cast<int>(strlen(argv[2]))) != SQLITE_OK) {
        return fail(db, "key");
    }
    // The format, set on this connection (not through the process defaults).
    const char *settings = "PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA512;"
                           "PRAGMA cipher_hmac_algorithm = HMAC_SHA512;"
                           "PRAGMA cipher_plaintext_header_size = 0;"
                           "PRAGMA cipher_use_hmac = ON;"
                           "PRAGMA cipher_page_size = 4096;"
                           "PRAGMA kdf_iter = 1000;";
    if (sqlite3_exec(db, settings, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail(db, "settings");
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, argv[3], -1, &stmt, nullptr) != SQLITE_OK) {
        return fail(db, "query");
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const unsigned char *text = sqlite3_column_text(stmt, c);
            printf("%s%s", c > 0 ? "|" : "", text != nullptr ? reinterpret_cast<const char *>(text) : "");
        }
        printf("\n");
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
        return fail(db, "step");
    }
    sqlite3_close(db);
    return 0;
}
