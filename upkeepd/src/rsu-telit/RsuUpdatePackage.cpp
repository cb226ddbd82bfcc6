// The update package as the update reads it (RsuUpdatePackage.h).
#include "RsuUpdatePackage.h"

#include "RsuTelitCommon.h"
#include "board_seams.h"
#include "boardenv.h"
#include "vtlutils_sysfiles.h"
#include "kitcore.h"
#include "kitcore_files.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "upkeepd_package_key.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Unpacks an update archive into a private folder under /tmp, moves its known members to fixed
// paths and decides there whether the package is accepted. execImageExtractionFrom has to succeed
// first, because verifyPackageValidity reads the manifest, the hash list and the signature from
// those fixed paths. The check goes from the manifest to the required files, then to a rebuilt
// hash list and last to the signature. The two final steps depend on each other: the comparison
// ties the unpacked files to hashes.txt, and the signature ties hashes.txt to the package key.
constexpr size_t kWorkingCopy = 100; // a value of 100 characters or more is invalid
// mkdtemp needs the six X at the very end. The folder lies under /tmp like the paths the members
// are moved to, because rename cannot cross file systems.
constexpr const char *kExtractionTemplate = "/tmp/rsu-extract-XXXXXX";
constexpr const char *kContentMember = "RSU";
constexpr const char *kHashesMember = "hashes.txt";
constexpr const char *kSignatureMember = "hashes.sig";
constexpr uint32_t kIrsPackageInvalid = 3;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// A member name that would leave the extraction folder.
bool leavesFolder(const std::string &name)
{
    // An empty name counts as leaving too, so a blank line in the archive's listing refuses the
    // package.
    if (name.empty() || name[0] == '/') {
        return true;
    }
    size_t start = 0;
    // Checks each part between slashes: "RSU/../x" is refused at its second part, while "RSU/..a"
    // passes because "..a" is an ordinary name. With a trailing slash, as in "RSU/", start reaches
    // name.size() and one last empty part is compared, which is harmless.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Only folders and regular files that are no hard links of each other, given
// the panel's own modes: the archive's modes are not signed, and a member
// left world-writable or set-user-ID could be swapped or run after the check.
bool onlyPlainFiles(const fs::path &folder)
{
    std::error_code error;
    // The iterator does not descend through symbolic links, so the walk stays inside folder. The
    // top folder itself is not visited and keeps the mode mkdtemp gave it.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat status {};
        // lstat judges the entry itself; stat would report a link's target and let the link pass
        // as a plain file.
        if (lstat(it->path().c_str(), &status) != 0) {
            return false;
        }
        // Two names for one file both show a link count of 2, so either one is refused. Folders
        // are exempt because their link count is normally above 1.
        if (!S_ISDIR(status.st_mode) && (!S_ISREG(status.st_mode) || status.st_nlink != 1)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Package member is not a plain file: %s", it->path().filename().c_str());
            return false;
        }
        // Runs before the increment that enters a subfolder, so a folder packed without read or
        // search permission is opened up before the walk needs to list it.
        if (chmod(it->path().c_str(), S_ISDIR(status.st_mode) ? kFolderMode : kFileMode) != 0) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to set the mode of %s: %s", it->path().filename().c_str(),
                       strerror(errno));
            return false;
        }
    }
    // A failed increment also ends the loop, so without this test a half-walked tree would count
    // as fully checked.
    return !error;
}

// The archive of dir with name, a pattern taken as its first match.
std::string archiveName(const char *dir, const std::string &name)
{
    // A name without wildcard characters is returned without looking whether it exists; a missing
    // archive shows up later, when tar fails.
    if (name.find_first_of("*?[") == std::string::npos) {
        return name;
    }
    std::vector<std::string> matches;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(boardenv::path(dir), error)) {
        const std::string candidate = entry.path().filename().string();
        // FNM_PERIOD makes a leading dot match only a literal dot, so "*.tgz" does not pick up
        // ".partial.tgz".
        if (fnmatch(name.c_str(), candidate.c_str(), FNM_PERIOD) == 0) {
            matches.push_back(candidate);
        }
    }
    // Directory order is unspecified, so sorting makes the choice repeatable: of "b.tgz" and
    // "a.tgz" the latter is taken. Without a match the pattern itself comes back, as a shell
    // leaves it.
    std::sort(matches.begin(), matches.end());
    return matches.empty() ? name : matches.front();
}

// The decimal number a field reads as (0 when it is not one), cut to its width.
unsigned long fieldValue(const std::string &text)
{
    // strtoul stops at the first character that is no digit, so "17-rc" gives 17 and "bin" gives
    // 0. The narrowing to 8 or 16 bits happens in the callers' casts.
    return strtoul(text.c_str(), nullptr, 10);
}

// "PackageVersion": six fields; the fourth (8 bits) is the product's code.
bool packageVersionFits(const std::string &text)
{
    if (text.size() >= kWorkingCopy) {
        return false;
    }
    std::vector<std::string> fields;
    size_t start = 0;
    // Splits at every dot and keeps empty fields: "4.1.0.233.2.17" gives six fields with "233" at
    // index 3. Fields after the sixth are accepted and ignored.
    for (;;) {
        const size_t dot = text.find('.', start);
        fields.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    if (fields.size() < 6) {
        return false;
    }
    const auto panelType = static_cast<uint8_t>(fieldValue(fields[3]));
    if (panelType != getProductPkgCode()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Package version is not compatible for RSU, panel type %d", panelType);
        return false;
    }
    return true;
}

// One component of the manifest into its name and version.
bool readComponent(const nlohmann::json &manifest, const char *component, const char *label, const char *path,
                   std::string &name, rsu_versionStructure &version)
{
    // at() throws on a missing key and get() on a value that is no string; both pass through
    // parseJsonFileManifest to its caller. The name is stored before its version is read, so it
    // has already changed when this returns false.
    name = manifest.at("ManifestContent").at(component).at("BinaryName").get<std::string>();
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s:%s.", label, name.c_str());
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "======== extracting version components of %s", path);
    return RSU_VersionFromComponentName(name, version);
}

// The format must hold exactly six integer conversions, in the order of the arguments below.
void logVersion(const char *format, const rsu_versionStructure &v)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, format, v.major, v.minor, v.patch, v.submajor, v.subminor, v.subpatch);
}

// sort -f's order: lower-case letters folded to upper case, then the bytes.
bool foldedLess(const std::string &a, const std::string &b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Folding puts "alpha.ipk" before "Zeta.ipk" ('A' 65 against 'Z' 90), where plain bytes
        // would reverse them. '_' (95) comes after every folded letter. The unsigned type keeps
        // bytes from 128 up behind ASCII.
        const auto x = static_cast<unsigned char>(a[i] >= 'a' && a[i] <= 'z' ? a[i] - 32 : a[i]);
        const auto y = static_cast<unsigned char>(b[i] >= 'a' && b[i] <= 'z' ? b[i] - 32 : b[i]);
        if (x != y) {
            return x < y;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    // Names that differ only in case fall back to their bytes, "A" before "a". This leaves no ties
    // between different paths, so the sorted list does not depend on the order of the directory
    // walk.
    return a < b;
}

bool sha256File(const std::string &path, unsigned char digest[32])
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return false;
    }
    std::vector<char> block(64 * 1024);
    // The last read usually comes up short and ends the loop, but its gcount() bytes are still
    // hashed first. An empty file adds nothing and yields the digest of empty input.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (in.gcount() > 0 && EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(in.gcount())) != 1) {
            return false;
        }
    }
    unsigned int length = 0;
    // Reaching the end of the file sets the stream's fail state as well, so only bad() tells a
    // real read error from a normal end.
    return !in.bad() && EVP_DigestFinal_ex(context.get(), digest, &length) == 1 && length == 32;
}

// Takes the errors off OpenSSL's per-thread queue, oldest first, and joins them with "; ". The
// queue is empty afterwards, so a second call for the same failure returns an empty string.
std::string cryptoErrors()
{
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        text += (text.empty() ? "" : "; ") + std::string(line);
    }
    return text;
}

} // namespace

// Looks at the first three fields only: 2.1.0.0.4.300 and 2.1.0.0.5.300 are equal here and differ
// in isNonCustomerFacingVersionEqual.
bool isCustomerFacingVersionEqual(const rsu_versionStructure &a, const rsu_versionStructure &b)
{
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
}

bool isNonCustomerFacingVersionEqual(const rsu_versionStructure &a, const rsu_versionStructure &b)
{
    return a.submajor == b.submajor && a.subminor == b.subminor && a.subpatch == b.subpatch;
}

bool operator==(const rsu_versionStructure &a, const rsu_versionStructure &b)
{
    return isCustomerFacingVersionEqual(a, b) && isNonCustomerFacingVersionEqual(a, b);
}

bool RSU_VersionFromComponentName(const std::string &name, rsu_versionStructure &version)
{
    if (name.size() >= kWorkingCopy) {
        return false;
    }
    // The first underscore ends the prefix, so the prefix cannot contain one.
    // "LE910C1_37.0.1.0.3.410.ipk" gives 37, 0, 1, 0, 3 and 410; the loop stops before "ipk".
    const size_t underscore = name.find('_');
    if (underscore == std::string::npos) {
        return false;
    }
    unsigned long fields[6] = {};
    size_t start = underscore + 1;
    for (int i = 0; i < 6; ++i) {
        // A start of name.size() + 1 means the previous field was the last one. A start equal to
        // name.size() is still an empty field after a trailing dot, which reads as 0.
        if (start > name.size()) {
            return false; // a missing field
        }
        const size_t dot = name.find('.', start);
        fields[i] = fieldValue(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        start = dot == std::string::npos ? name.size() + 1 : dot + 1;
    }
    // Assigned only after all six fields were found, so version is untouched when this returns
    // false. The casts keep the low bits: 300 in an 8-bit field becomes 44, while 410 fits in
    // subpatch.
    version.major = static_cast<uint8_t>(fields[0]);
    version.minor = static_cast<uint8_t>(fields[1]);
    version.patch = static_cast<uint8_t>(fields[2]);
    version.submajor = static_cast<uint8_t>(fields[3]);
    version.subminor = static_cast<uint8_t>(fields[4]);
    version.subpatch = static_cast<uint16_t>(fields[5]);
    return true;
}

bool execImageExtractionFrom(const char *dir, const char *name)
{
    // Whatever stands at the name, a dangling link too: left there it would
    // refuse the new folder, and every update would fail.
    struct stat standing {};
    if (lstat(RSU_NameItself(RSU_TEMP_DIR).c_str(), &standing) == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "WARNING!!! Extraction directory %s exist, deleting...", RSU_TEMP_DIR);
        // Here 0 means that the removal failed, the opposite of lstat's result above.
        if (RSU_RemoveDirectory(RSU_TEMP_DIR) == 0) {
            return false;
        }
    }
    std::string member;
    if (name != nullptr) {
        member = archiveName(dir, name);
    } else {
        const shared_memory_s *shm = vtldb_getSharedMemory();
        // Zero-filled, and the copy leaves out the last byte, so the path is terminated even when
        // the shared field is full. Without shared memory it stays empty.
        char filePath[RSU_FILE_PATH_SIZE] = {};
        if (shm != nullptr) {
            memcpy(filePath, shm->rsuParameters.rsu_filePath, sizeof filePath - 1);
        }
        member = RSU_LastPathElement(filePath);
    }
    const std::string archive = std::string(dir) + "/" + member;
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Extraction command: /bin/tar -xvf %s -C /tmp", archive.c_str());

    // A fresh private folder; nothing of the archive is presented before it
    // has been looked at.
    std::string privateFolder = boardenv::path(kExtractionTemplate);
    // mkdtemp writes the chosen name over the X characters in the string's own buffer, so
    // privateFolder holds the real path from here on. Later failures only clear ok instead of
    // returning, so that the folder is removed at the end.
    if (mkdtemp(&privateFolder[0]) == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to make the extraction folder: %s", strerror(errno));
        return false;
    }
    std::string listing;
    // The names are checked from a listing before anything is unpacked, so an archive with an
    // outside path is refused without writing a single member.
    bool ok = RSU_RunTar({"-tf", archive}, &listing) == 0;
    size_t start = 0;
    while (ok && start < listing.size()) {
        size_t end = listing.find('\n', start);
        end = end == std::string::npos ? listing.size() : end;
        if (leavesFolder(listing.substr(start, end - start))) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Package member leaves the package: %s",
                       listing.substr(start, end - start).c_str());
            ok = false;
        }
        start = end + 1;
    }
    // The order matters: onlyPlainFiles looks at what tar has written, and a failure of an earlier
    // step skips everything after it.
    ok = ok &&
         RSU_RunTar({"--no-same-owner", "--no-same-permissions", "-xvf", archive, "-C", privateFolder}, nullptr) == 0 &&
         onlyPlainFiles(privateFolder);
    if (ok) {
        // Stale work files of an earlier run must not stand in for missing members.
        RSU_RemoveHashesFiles();
        const struct {
            const char *member;
            const char *target;
        } presented[] = {{kContentMember, RSU_TEMP_DIR}, {kHashesMember, RSU_HASHES_FILE},
                         {kSignatureMember, RSU_HASHES_SIG_FILE}};
        for (const auto &p : presented) {
            const std::string from = privateFolder + "/" + p.member;
            const std::string to = RSU_NameItself(p.target);
            struct stat status {};
            // A member missing from the archive is no error here; verifyPackageValidity refuses
            // the package later when it misses the manifest or a required file. A failed rename
            // does not stop the loop, so after a false result some of the fixed paths may already
            // hold new content.
            if (lstat(from.c_str(), &status) == 0 && rename(from.c_str(), to.c_str()) != 0) {
                VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Unable to present %s as %s: %s", p.member, p.target, strerror(errno));
                ok = false;
            }
        }
    }
    std::error_code error;
    // Also discards members other than the three presented ones. A failed removal leaves the
    // result unchanged.
    fs::remove_all(privateFolder, error);
    if (!ok) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "RsuStateVersionsDistribution Image got corrupted during distribution");
    }
    return ok;
}

bool parseJsonFileManifest(const char *path, RsuComponentNames &names, rsu_versionStructure versions[CP_VERSIONS],
                           validateManifestPanelType_t mode)
{
    const std::string file = boardenv::path(path);
    // Tested separately so that a missing manifest returns false with a logged reason, whereas the
    // parser below throws on empty or malformed input.
    if (access(file.c_str(), F_OK) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "access %s", strerror(errno));
        return false;
    }
    std::ifstream in(file);
    const nlohmann::json manifest = nlohmann::json::parse(in);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Manifest found! JSON created Full path:%s.", path);
    // Done before any output is written, so a package for another product leaves names and
    // versions as they were.
    if (mode == MANIFEST_CHECK_PANEL_TYPE) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Validating panel type, should be %d", getProductPkgCode());
        const std::string version = manifest.at("PackageVersion").get<std::string>();
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "CP Package Version:%s.", version.c_str());
        if (!packageVersionFits(version)) {
            return false;
        }
    }
    // The modem is read first, and a refusal there skips the radio chip. If only the radio chip is
    // refused, the modem's entries are already filled, so callers must not rely on the arrays
    // after false. The CP_VERSION_LPC1768 entries are not written.
    if (!readComponent(manifest, "vtlTelit", "LE910C1", path, names[CP_VERSION_LE910C1],
                       versions[CP_VERSION_LE910C1]) ||
        !readComponent(manifest, "cc1352", "CC1352", path, names[CP_VERSION_CC1352], versions[CP_VERSION_CC1352])) {
        return false;
    }
    logVersion("LE910C1:   major - %d minor -  %d patch - %d submajor - %d subminor -  %d subpatch - %d ",
               versions[CP_VERSION_LE910C1]);
    logVersion("CC1352:    major - %d minor -  %d patch - %d submajor - %d subminor -  %d subpatch - %d ",
               versions[CP_VERSION_CC1352]);
    return true;
}

bool RSU_BuildHashList(const char *folder, const char *output)
{
    // Full paths as the system names them: the order depends on them.
    const std::string root = boardenv::path(folder);
    std::string prefix(folder);
    // Dropping the trailing slash gives "/tmp/RSU/manifest.json" rather than a doubled slash,
    // which would change the string that is sorted.
    while (prefix.size() > 1 && prefix.back() == '/') {
        prefix.pop_back();
    }
    std::vector<std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        // is_regular_file follows links, so the second test is what keeps a link to a regular file
        // out of the list.
        if (it->is_regular_file(error) && !it->is_symlink(error)) {
            files.push_back(prefix + "/" + fs::relative(it->path(), root).string());
        }
    }
    if (error) {
        return false;
    }
    // Must give the order the package builder used, because the lists are compared as a whole and
    // carry no names. For example "alpha.ipk" comes before "manifest.json", then "sub/Beta.txt",
    // "Zeta.ipk" and "_under".
    std::sort(files.begin(), files.end(), foldedLess);
    std::string list;
    for (const std::string &f : files) {
        unsigned char digest[32];
        if (!sha256File(boardenv::path(f), digest)) {
            return false;
        }
        static const char kHex[] = "0123456789abcdef";
        // High half first, in lower case: the byte 0xA7 becomes "a7", so each digest is a line of
        // 64 characters.
        for (unsigned char byte : digest) {
            list += kHex[byte >> 4];
            list += kHex[byte & 0x0F];
        }
        list += '\n';
    }
    const int fd = vtlutils_createFresh(output, 0600);
    if (fd < 0) {
        return false;
    }
    const bool written = write(fd, list.data(), list.size()) == static_cast<ssize_t>(list.size());
    // close comes first so that it runs even after a failed or short write. Either failure makes
    // the result false, since a truncated list must not be used.
    return close(fd) == 0 && written;
}

bool verifySignatureInMemory(const char *dataPath, const char *signaturePath, const char *publicKeyPem)
{
    const std::vector<uint8_t> data = readFileToBytes(dataPath);
    const std::vector<uint8_t> signature = readFileToBytes(signaturePath);
    if (data.empty() || signature.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Data or signature content is empty.");
        return false;
    }
    const char *pem = publicKeyPem != nullptr ? publicKeyPem : UPKEEPD_PACKAGE_PUBLIC_KEY;
    // The memory BIO reads pem in place without copying it, so the text has to outlive bio.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem, static_cast<int>(strlen(pem))), BIO_free);
    if (!bio) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "BIO_new_mem_buf failed for public key.");
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                           EVP_PKEY_free);
    if (!key) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "PEM_read_bio_PUBKEY failed. Public key format invalid?");
        fprintf(stderr, "%s\n", cryptoErrors().c_str());
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to compute SHA256 hash of data.");
        fprintf(stderr, "%s\n", cryptoErrors().c_str());
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "EVP_MD_CTX_new failed.");
        return false;
    }
    if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "EVP_DigestVerifyInit failed.");
        return false;
    }
    // Takes the file's raw bytes, because EVP_DigestVerify hashes them itself; a digest passed
    // here would be hashed again and no proper signature would match.
    if (EVP_DigestVerifyUpdate(context.get(), data.data(), data.size()) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "EVP_DigestVerifyUpdate failed. stderr: %s", cryptoErrors().c_str());
        return false;
    }
    // Only 1 means a valid signature. A mismatch gives 0 and other errors can give a negative
    // value, so a test for non-zero would accept an error as success.
    if (EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) != 1) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Signature verification failed using OpenSSL C API. stderr: %s",
                   cryptoErrors().c_str());
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Signature verified successfully using OpenSSL C API.");
    return true;
}

bool verifyPackageValidity(RSUInformation &information, RsuComponentNames &names,
                           rsu_versionStructure installed[CP_VERSIONS], rsu_versionStructure fresh[CP_VERSIONS])
{
    // A missing or broken old manifest never stops an update.
    try {
        if (!parseJsonFileManifest(RSU_OLD_MANIFEST, names, installed, MANIFEST_COMPONENTS_ONLY)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Json manifest parsing of old package fail");
            // The reader may have filled the modem's version before it refused the radio chip's,
            // so all entries are zeroed rather than left half old.
            std::fill(installed, installed + CP_VERSIONS, rsu_versionStructure{});
        }
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error parsing old manifest file: %s", e.what());
        std::fill(installed, installed + CP_VERSIONS, rsu_versionStructure{});
    }
    try {
        // Uses the same names array as the old manifest and overwrites it, so the file checks
        // below look for the new package's components. This manifest is read before its digest and
        // signature are checked; names and fresh count only once the whole function returns true.
        if (!parseJsonFileManifest(RSU_NEW_MANIFEST, names, fresh, MANIFEST_CHECK_PANEL_TYPE)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Json manifest parsing of new package fail");
            return false;
        }
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error parsing new manifest file: %s", e.what());
        return false;
    }
    // RSU_TEMP_DIR already ends in a slash, so the names are simply appended, as in
    // "/tmp/RSU/CC1352_2.1.0.0.4.300.bin".
    const std::string required[] = {std::string(RSU_TEMP_DIR) + names[CP_VERSION_LE910C1],
                                    std::string(RSU_TEMP_DIR) + names[CP_VERSION_CC1352], RSU_HASHES_FILE,
                                    RSU_HASHES_SIG_FILE};
    for (const std::string &path : required) {
        if (access(boardenv::path(path).c_str(), F_OK) != 0) {
            information.irsCode = kIrsPackageInvalid;
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "access %s: %s", path.c_str(), strerror(errno));
            return false;
        }
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Executing command: hash list of %s into %s (in process)", RSU_TEMP_DIR,
               RSU_HASHES_RECREATED_FILE);
    if (!RSU_BuildHashList(RSU_TEMP_DIR, RSU_HASHES_RECREATED_FILE)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to execute command: hash list of %s", RSU_TEMP_DIR);
        information.irsCode = kIrsPackageInvalid;
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Succesfully built: %s", RSU_HASHES_RECREATED_FILE);
    // A changed, added or removed file alters the rebuilt list and fails here. The manifest lies
    // below RSU_TEMP_DIR, so its content is covered as well.
    if (!compareFileContentsCompact(RSU_HASHES_RECREATED_FILE, RSU_HASHES_FILE)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "File contents of %s and %s do not match", RSU_HASHES_RECREATED_FILE,
                   RSU_HASHES_FILE);
        information.irsCode = kIrsPackageInvalid;
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File contents of %s and %s match", RSU_HASHES_RECREATED_FILE, RSU_HASHES_FILE);
    // Without a third argument the build's own key is used. This step cannot be dropped after a
    // match above, since anyone can write a hash list that fits altered files.
    if (!verifySignatureInMemory(RSU_HASHES_FILE, RSU_HASHES_SIG_FILE)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Signature verification failed: output does not contain 'Verified OK'");
        information.irsCode = kIrsPackageInvalid;
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Overall verification result: SUCCESS (OpenSSL C API)");
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "SUCCESS package validity %s:%d", __FILE__, __LINE__);
    return true;
}
