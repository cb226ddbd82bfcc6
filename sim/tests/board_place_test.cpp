// The libraries a board file needs, read from the file itself, are the ones
// the loader finds (as ldd lists them): the build's own and their own
// dependencies, the loader's path first; none for a script.
#include "BoardPlace.h"
#include "TestUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

bool systemPath(const std::string &path)
{
    for (const char *folder : {"/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/"}) {
        if (path.rfind(folder, 0) == 0) {
            return true;
        }
    }
    return false;
}

// What ldd lists for file, but the system's.
std::set<std::string> lddLibraries(const std::string &file)
{
    std::set<std::string> libraries;
    FILE *pipe = popen(("ldd '" + file + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return libraries;
    }
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::istringstream fields(line);
        std::string name, arrow, path;
        if (fields >> name >> arrow >> path && arrow == "=>" && !path.empty() && path[0] == '/' && !systemPath(path)) {
            libraries.insert(path);
        }
    }
    pclose(pipe);
    return libraries;
}

// A folder of the case's own, removed at its end.
struct Folder : paneltest::ScratchFolder {
    Folder() : ScratchFolder("board-place") {}
};

std::set<std::string> read(const std::string &file)
{
    const std::vector<std::string> found = sim::ownLibraries(file);
    return std::set<std::string>(found.begin(), found.end());
}

TEST(BoardPlace, AFilesOwnLibrariesAreTheOnesTheLoaderFinds)
{
    for (const char *file : {PCD_SUPERVISOR, PCD_PROBE}) {
        const std::set<std::string> expected = lddLibraries(file);
        EXPECT_FALSE(expected.empty()) << file;
        EXPECT_EQ(read(file), expected) << file;
    }

    // The loader's path comes first: a copy of a library in a folder it
    // names is the one loaded, and that copy's own libraries with it. The
    // folder is root's alone, as a checkout under /root is: the case may run
    // under another user's uid with the capabilities to enter it, as the
    // loader then does.
    Folder folder;
    ASSERT_EQ(chown(folder.path.c_str(), 0, 0), 0) << std::strerror(errno);
    const std::string library = *lddLibraries(PCD_SUPERVISOR).begin();
    const std::string copy = folder.path + "/" + fs::path(library).filename().string();
    fs::copy_file(library, copy);
    const char *before = getenv("LD_LIBRARY_PATH");
    const std::string kept = before ? before : "";
    setenv("LD_LIBRARY_PATH", folder.path.c_str(), 1);
    const std::set<std::string> withPath = lddLibraries(PCD_SUPERVISOR);
    const std::set<std::string> readWithPath = read(PCD_SUPERVISOR);
    if (before) {
        setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
    } else {
        unsetenv("LD_LIBRARY_PATH");
    }
    EXPECT_EQ(withPath.count(copy), 1u);
    EXPECT_EQ(readWithPath, withPath);

    // A script loads nothing.
    const std::string script = folder.path + "/script";
    std::ofstream(script) << "#!/bin/sh\nexit 0\n";
    EXPECT_TRUE(sim::ownLibraries(script).empty());
    EXPECT_TRUE(sim::ownLibraries(folder.path + "/missing").empty());
}

} // namespace
