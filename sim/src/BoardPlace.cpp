#include "BoardPlace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sim {

const char *const kBoardLibraryFolder = "/sim/tools/lib";

namespace {

bool linkOrCopy(const std::string &from, const std::string &to)
{
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    fs::remove(to, ec);
    if (link(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    // Another file system (a /tmp on tmpfs): a copy keeps the build's mode.
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
        fprintf(stderr, "placeBoardFile: cannot put %s into the board: %s\n", from.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

bool systemLibrary(const std::string &path)
{
    for (const char *folder : {"/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/"}) {
        if (path.rfind(folder, 0) == 0) {
            return true;
        }
    }
    return false;
}

// The libraries the loader finds for file that are not the system's.
bool ownLibraries(const std::string &file, std::string &out)
{
    if (file.find('\'') != std::string::npos) {
        return false;
    }
    const std::string command = "ldd '" + file + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return false;
    }
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) {
        out += buffer;
    }
    pclose(pipe);
    return true;
}

} // namespace

bool placeBoardFile(const std::string &from, const std::string &to, const std::string &libraryFolder)
{
    if (!linkOrCopy(fs::absolute(from).string(), to)) {
        return false;
    }
    std::string listing;
    if (!ownLibraries(from, listing)) {
        return true; // a script: nothing to load
    }
    std::istringstream lines(listing);
    bool placed = true;
    for (std::string line; std::getline(lines, line);) {
        // "libname.so => /path/libname.so (0x...)"
        std::istringstream fields(line);
        std::string name, arrow, path;
        if (!(fields >> name >> arrow >> path) || arrow != "=>" || path.empty() || path[0] != '/' ||
            systemLibrary(path)) {
            continue;
        }
        const std::string target = libraryFolder + "/" + fs::path(path).filename().string();
        if (!fs::exists(target)) {
            placed = linkOrCopy(path, target) && placed;
        }
    }
    return placed;
}

} // namespace sim
