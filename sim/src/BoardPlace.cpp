#include "BoardPlace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <set>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace sim {

const char *const kBoardLibraryFolder = "/sim/tools/lib";

namespace {

bool linkOrCopy(const std::string &from, const std::string &to, std::string *error)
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
        if (error != nullptr && error->empty()) {
            *error = "copy " + from + " into the board: " + ec.message();
        }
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

// A dynamic object's own names: the libraries it needs (DT_NEEDED) and its
// search path (DT_RUNPATH, else DT_RPATH), read from its file.
struct DynamicNames {
    std::vector<std::string> needed;
    std::string runPath;
    bool runPathIsOld = false; // DT_RPATH: searched before LD_LIBRARY_PATH
};

bool readAt(std::ifstream &in, uint64_t offset, void *to, size_t size)
{
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in.read(static_cast<char *>(to), static_cast<std::streamsize>(size)));
}

// false for a file that is not an ELF object of this process's kind (a
// script): it loads nothing.
bool dynamicNames(const std::string &file, DynamicNames &names)
{
    std::ifstream in(file, std::ios::binary);
    ElfW(Ehdr) header{};
    if (!readAt(in, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != (sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header.e_phentsize != sizeof(ElfW(Phdr))) {
        return false;
    }
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (segments.empty() || !readAt(in, header.e_phoff, segments.data(), segments.size() * sizeof(ElfW(Phdr)))) {
        return false;
    }
    // An address of the loaded image as an offset in the file.
    auto fileOffset = [&](ElfW(Addr) address, uint64_t &offset) {
        for (const ElfW(Phdr) &s : segments) {
            if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz) {
                offset = s.p_offset + (address - s.p_vaddr);
                return true;
            }
        }
        return false;
    };
    const ElfW(Phdr) *dynamic = nullptr;
    for (const ElfW(Phdr) &s : segments) {
        if (s.p_type == PT_DYNAMIC) {
            dynamic = &s;
        }
    }
    if (dynamic == nullptr) {
        return true; // static: nothing to load
    }
    std::vector<ElfW(Dyn)> entries(dynamic->p_filesz / sizeof(ElfW(Dyn)));
    if (!readAt(in, dynamic->p_offset, entries.data(), entries.size() * sizeof(ElfW(Dyn)))) {
        return false;
    }
    ElfW(Addr) strings = 0;
    uint64_t stringsSize = 0;
    std::vector<uint64_t> neededAt;
    int64_t runPathAt = -1, oldRunPathAt = -1;
    for (const ElfW(Dyn) &d : entries) {
        if (d.d_tag == DT_NULL) {
            break;
        }
        switch (d.d_tag) {
        case DT_STRTAB: strings = d.d_un.d_ptr; break;
        case DT_STRSZ: stringsSize = d.d_un.d_val; break;
        case DT_NEEDED: neededAt.push_back(d.d_un.d_val); break;
        case DT_RUNPATH: runPathAt = static_cast<int64_t>(d.d_un.d_val); break;
        case DT_RPATH: oldRunPathAt = static_cast<int64_t>(d.d_un.d_val); break;
        default: break;
        }
    }
    uint64_t tableOffset = 0;
    if (stringsSize == 0 || stringsSize > (64u << 20) || !fileOffset(strings, tableOffset)) {
        return false;
    }
    std::string table(stringsSize, '\0');
    if (!readAt(in, tableOffset, &table[0], table.size())) {
        return false;
    }
    auto text = [&](uint64_t at) { return at < table.size() ? std::string(table.c_str() + at) : std::string(); };
    for (uint64_t at : neededAt) {
        names.needed.push_back(text(at));
    }
    if (runPathAt >= 0) {
        names.runPath = text(static_cast<uint64_t>(runPathAt));
    } else if (oldRunPathAt >= 0) {
        names.runPath = text(static_cast<uint64_t>(oldRunPathAt));
        names.runPathIsOld = true;
    }
    return true;
}

std::vector<std::string> splitPath(const std::string &path, const std::string &origin)
{
    std::vector<std::string> folders;
    std::istringstream parts(path);
    for (std::string folder; std::getline(parts, folder, ':');) {
        for (const char *name : {"${ORIGIN}", "$ORIGIN"}) {
            for (size_t at = folder.find(name); at != std::string::npos; at = folder.find(name)) {
                folder.replace(at, std::strlen(name), origin);
            }
        }
        if (!folder.empty()) {
            folders.push_back(folder);
        }
    }
    return folders;
}

} // namespace

bool openable(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// As the loader finds them (LD_LIBRARY_PATH, each object's run path; what
// neither names is the system's, from its cache and default folders), read
// from the files themselves: listing them through the loader (ldd) cost a
// board a loader run or two per file, a visible part of every test run.
std::vector<std::string> ownLibraries(const std::string &file)
{
    const char *environmentPath = getenv("LD_LIBRARY_PATH");
    const std::vector<std::string> libraryPath = splitPath(environmentPath ? environmentPath : "", ".");
    std::vector<std::string> libraries;
    std::set<std::string> seen; // a library is loaded once, from where it is first found
    std::vector<std::string> pending{file};
    for (size_t next = 0; next < pending.size(); ++next) {
        DynamicNames names;
        if (!dynamicNames(pending[next], names)) {
            continue; // a script, or a file the loader could not load either
        }
        const std::vector<std::string> runPath =
            splitPath(names.runPath, fs::path(pending[next]).parent_path().string());
        const std::vector<std::string> *order[2] = {&libraryPath, &runPath};
        if (names.runPathIsOld) {
            std::swap(order[0], order[1]);
        }
        for (const std::string &needed : names.needed) {
            if (!seen.insert(needed).second) {
                continue;
            }
            std::string found;
            for (const std::vector<std::string> *folders : order) {
                for (const std::string &folder : *folders) {
                    const std::string candidate = folder + "/" + needed;
                    if (found.empty() && openable(candidate)) {
                        found = candidate;
                    }
                }
            }
            if (!found.empty() && !systemLibrary(found)) {
                libraries.push_back(found);
                pending.push_back(found);
            }
        }
    }
    return libraries;
}

bool placeBoardFile(const std::string &from, const std::string &to, const std::string &libraryFolder,
                    std::string *error)
{
    if (!linkOrCopy(fs::absolute(from).string(), to, error)) {
        return false;
    }
    bool placed = true;
    for (const std::string &library : ownLibraries(from)) {
        const std::string target = libraryFolder + "/" + fs::path(library).filename().string();
        if (!fs::exists(target)) {
            placed = linkOrCopy(library, target, error) && placed;
        }
    }
    return placed;
}

} // namespace sim
