// panel_apply_sqlite <sql file> <database>
//
// The simulated board's "/data/vtl/scripts/apply-sqlite": applies an SQL
// script to the keyed configuration database in one transaction, opened as
// the panel's programs open it. The paths are real paths (the board's
// command seam has put the board root in front). It prints "database is
// locked" when another connection holds the database, and ends with status
// 0 only when every statement was applied.
#include "common_vtl.h"
#include "db.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: panel_apply_sqlite <sql file> <database>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "panel_apply_sqlite: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream script;
    script << in.rdbuf();
    sqlite3 *handle = nullptr;
    if (db_openFile(argv[2], 0, &handle) != 0) {
        fprintf(stderr, "panel_apply_sqlite: cannot open %s\n", argv[2]);
        return 1;
    }
    uint32_t rc = db_execFile(handle, "BEGIN IMMEDIATE;");
    if (rc == 0) {
        rc = db_execFile(handle, script.str().c_str());
        rc = rc == 0 ? db_execFile(handle, "COMMIT;") : rc;
        if (rc != 0) {
            db_execFile(handle, "ROLLBACK;");
        }
    }
    db_closeFile(handle);
    if (rc == VTL_DB_BUSY || rc == VTL_DB_LOCKED) {
        printf("Error: database is locked\n");
    } else if (rc != 0) {
        printf("Error: %s\n", vtl_getErrorString(rc));
    }
    return rc == 0 ? 0 : 1;
}
