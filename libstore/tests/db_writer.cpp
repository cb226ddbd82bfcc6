// libstore_db_writer: a program on the test board (PANEL_BOARD_ROOT) that
// rewrites the video_servers table in one transaction after another through
// libstore, printing "ready" after the first, until a signal ends it.
#include "db.h"

#include <cstdio>
#include <string>

int main()
{
    for (unsigned round = 0;; ++round) {
        std::string sql = "BEGIN; DELETE FROM video_servers;";
        for (int i = 0; i < 50; ++i) {
            sql += " INSERT INTO video_servers VALUES (" + std::to_string(i) + ", '10.0.0." + std::to_string(i) +
                   "', " + std::to_string(round % 65536) + ", " + std::to_string(i) + ");";
        }
        sql += " COMMIT;";
        uint32_t rc = transact_fast(sql.c_str());
        if (rc != 0) {
            transact_fast("ROLLBACK;");
            fprintf(stderr, "write failed: %u\n", static_cast<unsigned>(rc));
            return 1;
        }
        if (round == 0) {
            printf("ready\n");
            fflush(stdout);
        }
    }
}
