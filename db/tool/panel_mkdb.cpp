// panel_mkdb [--plain] <output path> [<db folder>]
//
// Builds a configuration database from the schema and factory files. The
// output path is a system path of the board: with PANEL_BOARD_ROOT set it is
// resolved under that root (a keyed database takes its key from the board's
// "/proc/cmdline" there). Without a board root, only an explicit path outside
// the board's "/data" is accepted: this tool never writes the machine's
// configuration database.

#include "boardenv.h"
#include "dbfactory.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

int usage()
{
    fprintf(stderr,
            "usage: panel_mkdb [--plain] <output path> [<db folder>]\n"
            "  The output path is resolved under PANEL_BOARD_ROOT when it is set.\n"
            "  db folder: holds schema/ and factory/ (default %s)\n",
            PANEL_DB_SOURCE_DIR);
    return 2;
}

bool underMachineData(const std::string &path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec).lexically_normal();
    if (ec) {
        return true;
    }
    auto it = absolute.begin();
    if (it == absolute.end()) {
        return false;
    }
    ++it; // the root "/"
    return it != absolute.end() && *it == "data";
}

} // namespace

int main(int argc, char **argv)
{
    bool plain = false;
    int arg = 1;
    if (arg < argc && strcmp(argv[arg], "--plain") == 0) {
        plain = true;
        ++arg;
    }
    if (argc - arg < 1 || argc - arg > 2 || argv[arg][0] == '\0' || argv[arg][0] == '-') {
        return usage();
    }
    const std::string requested = argv[arg];
    const std::string dbFolder = argc - arg == 2 ? argv[arg + 1] : PANEL_DB_SOURCE_DIR;

    std::string outPath;
    if (boardenv_isSimulated()) {
        outPath = boardenv::path(requested);
    } else if (underMachineData(requested)) {
        fprintf(stderr, "panel_mkdb: %s is the machine's /data; set %s to build a board's database\n",
                requested.c_str(), BOARDENV_ROOT_VAR);
        return 1;
    } else {
        outPath = requested;
    }

    std::string error;
    uint32_t rc = dbfactory::build(outPath, dbFolder, plain, error);
    if (rc != 0) {
        fprintf(stderr, "panel_mkdb: %s\n", error.c_str());
        return 1;
    }
    printf("%s database written: %s\n", plain ? "plain" : "keyed", outPath.c_str());
    return 0;
}
