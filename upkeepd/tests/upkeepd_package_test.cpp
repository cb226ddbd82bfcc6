// The update package as the update reads it, on packages made by the test
// package builder (system tools, the test build's key): extraction, the
// manifest reader, the hash list and its signature, the version records.
#include "FixtureDatabase.h"
#include "RsuPackageBuilder.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "db_RsuParameters.h"
#include "rsu-telit/RsuTelitCommon.h"
#include "rsu-telit/RsuUpdatePackage.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtllog_capture.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs the update's extraction and validity check on packages built on the spot, each test in its
// own temporary board root with its own shared memory contents. A test sets the builder's fields,
// packs an archive into the upgrade folder, often with a callback that alters the staged tree, and
// passes it through check(). That call extracts under the board's /tmp, compares the content with
// the signed hash list and fills names_, installed_ and fresh_, which the tests then read together
// with the captured log and the IRS code.
class PackageTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The order matters: the database must exist before its tables can be reflected, and the
        // shared memory must be set up before it can receive them.
        paneltest::makeFixtureDatabase(board_);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        ASSERT_EQ(vtldb_reflectPanelDBTablesOnShmem(), 0u);
        fs::create_directories(board_.path("/tmp"));
        fs::create_directories(board_.path(RSU_UPGRADE_DIR));
    }

    // Joins by plain concatenation, so it relies on RSU_UPGRADE_DIR ending in "/". The extraction
    // adds a slash of its own, hence the double one in the command line the first test expects.
    std::string archive(const std::string &name = "panel.tgz") const
    {
        return board_.path(std::string(RSU_UPGRADE_DIR) + name);
    }

    // Extracts and checks the package; the result, with the IRS code.
    bool check(uint32_t &irs)
    {
        // The code starts at 6. A case that ends with 6 therefore shows that the step which
        // refused the package set no code, while altered content ends with 3.
        RSUInformation information{6};
        const bool ok = execImageExtractionFrom(RSU_UPGRADE_DIR, "panel.tgz") &&
                        verifyPackageValidity(information, names_, installed_, fresh_);
        // Copied on failure too, as the refusal cases look at the code. If the extraction fails,
        // the && skips the validity check and the starting 6 comes back.
        irs = information.irsCode;
        return ok;
    }

    static std::string read(const std::string &path) { return paneltest::readFile(path); }
    static void write(const std::string &path, const std::string &text) { rsutest::writeText(path, text); }

    // Must stay ahead of builder_: members are initialized in declaration order, and builder_'s
    // initializer calls board_.path().
    paneltest::TempBoardRoot board_;
    rsutest::PackageBuilder builder_{board_.path("/sim/pkg")};
    // One entry per component, indexed by CP_VERSION_*. The text reads as six zero fields, and a
    // component the manifest does not name keeps it, as LPC1768 does in the first test.
    RsuComponentNames names_{"xxx_0.0.0.0.0.0", "xxx_0.0.0.0.0.0", "xxx_0.0.0.0.0.0"};
    rsu_versionStructure installed_[CP_VERSIONS] = {};
    rsu_versionStructure fresh_[CP_VERSIONS] = {};
};

TEST_F(PackageTest, AGoodPackagePassesAndItsVersionsAreRead)
{
    builder_.build(archive());
    // Left over from an earlier run: replaced, never used.
    write(board_.path("/tmp/RSU/stale.bin"), "stale");
    vtllog::Capture log;
    uint32_t irs = 0;
    // A failed assertion prints the IRS code, which tells a content refusal (3) from one that left
    // the code untouched (6).
    ASSERT_TRUE(check(irs)) << irs;
    EXPECT_TRUE(log.contains("WARNING!!! Extraction directory /tmp/RSU/ exist, deleting..."));
    EXPECT_TRUE(log.contains("Extraction command: /bin/tar -xvf /customapps/versions/cp_upgrade//panel.tgz -C /tmp"));
    EXPECT_FALSE(fs::exists(board_.path("/tmp/RSU/stale.bin")));
    EXPECT_EQ(read(board_.path("/tmp/RSU/sub/Beta.txt")), "beta");
    // The old manifest is missing: every component counts as not installed.
    EXPECT_TRUE(log.contains("Json manifest parsing of old package fail"));
    EXPECT_EQ(names_[CP_VERSION_LPC1768], "xxx_0.0.0.0.0.0");
    EXPECT_EQ(names_[CP_VERSION_LE910C1], builder_.modem);
    EXPECT_EQ(names_[CP_VERSION_CC1352], builder_.radio);
    // The six numbers are the fields in the component names, so LE910C1_37.0.1.0.3.410.ipk gives
    // 37, 0, 1, 0, 3, 410. The last field must hold more than 8 bits: 410 and 300 both exceed 255.
    const rsu_versionStructure modem{37, 0, 1, 0, 3, 410}, radio{2, 1, 0, 0, 4, 300};
    EXPECT_TRUE(fresh_[CP_VERSION_LE910C1] == modem);
    EXPECT_TRUE(fresh_[CP_VERSION_CC1352] == radio);
    EXPECT_TRUE(log.contains("Overall verification result: SUCCESS (OpenSSL C API)"));
    // The panel's own list equals the builder's pipeline.
    EXPECT_EQ(read(board_.path("/tmp/hashes_recreated.txt")), read(board_.path("/tmp/hashes.txt")));

    // An installed package's manifest gives the installed versions.
    write(board_.path(RSU_OLD_MANIFEST), builder_.manifest());
    // This second run also extracts over the folder and work files of the first one. The manifest
    // just written is the package's own, so the installed modem version must equal the fresh one.
    ASSERT_TRUE(check(irs));
    EXPECT_TRUE(installed_[CP_VERSION_LE910C1] == modem);
    // A fourth field of 489 is 233 in 8 bits: the product's code.
    builder_.packageVersion = "4.1.0.489.2.17";
    // The package has to be built again, since changing the builder's field does not touch the
    // archive already on disk.
    builder_.build(archive());
    EXPECT_TRUE(check(irs));
}

TEST_F(PackageTest, ALinkAtTheExtractionFolderIsRemovedAsALink)
{
    // Another user's link at the fixed name, to a folder that must survive,
    // for the removal before an extraction and for the rollback's own
    // removal (its name ends in "/").
    board_.writeFile("/data/vtl/keep/file.txt", "kept");
    board_.writeFile("/data/vtl/keep/inner/deep.txt", "deep");
    builder_.build(archive());
    const struct {
        const char *what;
        bool extraction;
        const char *target;
    } cases[] = {
        {"extraction", true, "/data/vtl/keep"},
        {"removal", false, "/data/vtl/keep"},
        // A dangling link must not stop every update either.
        {"extraction past a dangling link", true, "/data/vtl/none"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const bool extraction = c.extraction;
        // remove_all does not follow a link, so it clears whatever the previous case left, a real
        // folder or a link, without touching the target. The name must be free for the link
        // created next.
        fs::remove_all(board_.path("/tmp/RSU"));
        fs::create_directory_symlink(board_.path(c.target), board_.path("/tmp/RSU"));
        uint32_t irs = 0;
        if (extraction) {
            ASSERT_TRUE(check(irs)) << irs;
            // symlink_status looks at the entry itself. A plain is_directory(path) would follow a
            // surviving link to the kept folder and pass wrongly.
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(board_.path("/tmp/RSU"))));
            EXPECT_EQ(read(board_.path("/tmp/RSU/sub/Beta.txt")), "beta");
        } else {
            EXPECT_EQ(RSU_RemoveDirectory(RSU_TEMP_DIR), 1);
            // Checked without following here too, because exists(path) reports a dangling link as
            // absent.
            EXPECT_FALSE(fs::exists(fs::symlink_status(board_.path("/tmp/RSU"))));
        }
        EXPECT_EQ(read(board_.path("/data/vtl/keep/file.txt")), "kept");
        // The nested file would reveal a recursive removal that went through the link and emptied
        // subfolders first.
        EXPECT_EQ(read(board_.path("/data/vtl/keep/inner/deep.txt")), "deep");
        // Extracting through the dangling link could have created its target, so the target must
        // still be absent.
        EXPECT_FALSE(fs::exists(board_.path("/data/vtl/none")));
    }
}

TEST_F(PackageTest, MembersGetThePanelsOwnModesWhateverTheArchiveSays)
{
    // Modes are not signed: a package that carries a world-writable folder,
    // a set-user-ID file or a set-group-ID one installs with the panel's
    // modes, before anything reads it.
    builder_.build(archive(), [&](const std::string &dir) {
        fs::permissions(dir + "/RSU", static_cast<fs::perms>(0777));
        // The leading octal digit holds the special bits: 2 is set-group-ID and 4 is set-user-ID.
        fs::permissions(dir + "/RSU/sub", static_cast<fs::perms>(02777));
        fs::permissions(dir + "/RSU/" + builder_.modem, static_cast<fs::perms>(04777));
        fs::permissions(dir + "/RSU/alpha.ipk", static_cast<fs::perms>(02755));
        fs::permissions(dir + "/RSU/sub/Beta.txt", static_cast<fs::perms>(0666));
        fs::permissions(dir + "/hashes.txt", static_cast<fs::perms>(04777));
    });
    uint32_t irs = 0;
    ASSERT_TRUE(check(irs)) << irs;
    // Uses lstat so that a link would not pass with its target's mode. The mask 07777 keeps the
    // special bits: a file left at 04777 reads 04777, where a mask of 0777 would hide the 4.
    auto modeOf = [this](const std::string &path) {
        struct stat status {};
        EXPECT_EQ(lstat(board_.path(path).c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    };
    EXPECT_EQ(modeOf("/tmp/RSU"), 0755u);
    EXPECT_EQ(modeOf("/tmp/RSU/sub"), 0755u);
    // The manifest and the signature file are in the list although the callback left their modes
    // alone: the fixed mode applies whether or not the archive's mode was unusual.
    for (const std::string &file : {"/tmp/RSU/" + builder_.modem, std::string("/tmp/RSU/alpha.ipk"),
                                    std::string("/tmp/RSU/sub/Beta.txt"), std::string("/tmp/RSU/manifest.json"),
                                    std::string(RSU_HASHES_FILE), std::string(RSU_HASHES_SIG_FILE)}) {
        EXPECT_EQ(modeOf(file), 0644u) << file;
    }
}

TEST_F(PackageTest, EveryChangeOfTheContentTheListOrTheSignatureIsRefused)
{
    // Makes a tamper function that rewrites one staged file through a text function. The inner
    // lambda captures both arguments by value because it runs later, from the table, when edit's
    // own parameters are gone.
    auto edit = [](const std::string &relative, const std::function<std::string(std::string)> &how) {
        return [relative, how](const std::string &dir) {
            rsutest::writeText(dir + "/" + relative, how(paneltest::readFile(dir + "/" + relative)));
        };
    };
    // Two checks are exercised: the packed list must match the one recreated from the content,
    // byte for byte, and the signature must fit the list. Most rows break the first, and each
    // names the log text that proves which check refused it.
    const struct {
        const char *what;
        std::function<void(const std::string &)> tamper;
        const char *logged;
    } cases[] = {
        {"a file added", [](const std::string &d) { rsutest::writeText(d + "/RSU/sub/added", "x"); },
         "do not match"},
        {"a file changed", edit("RSU/alpha.ipk", [](std::string s) { return s + "!"; }), "do not match"},
        {"a file removed", [](const std::string &d) { fs::remove(d + "/RSU/Zeta.ipk"); }, "do not match"},
        {"the manifest changed", edit("RSU/manifest.json", [](std::string s) { return s + " "; }), "do not match"},
        {"CRLF line ends",
         edit("hashes.txt",
              [](std::string s) {
                  std::string out;
                  for (char c : s) {
                      // The digests stay the same and just the line ends grow by a byte, so a
                      // comparison that ignored white space would let this through.
                      out += c == '\n' ? std::string("\r\n") : std::string(1, c);
                  }
                  return out;
              }),
         "do not match"},
        {"upper-case digits", edit("hashes.txt",
                                   [](std::string s) {
                                       // Digits 0 to 9 and line feeds are unchanged, so the list
                                       // differs in its letters a to f alone: "ab12" becomes
                                       // "AB12", the same number in other bytes.
                                       std::transform(s.begin(), s.end(), s.begin(), ::toupper);
                                       return s;
                                   }),
         "do not match"},
        {"another order", edit("hashes.txt",
                               [](std::string s) {
                                   // Moves the first line to the end: "a\nb\nc\n" gives first = 2
                                   // and the result "b\nc\na\n". The same digests are all present,
                                   // so only a comparison that respects order refuses it.
                                   const size_t first = s.find('\n') + 1;
                                   return s.substr(first) + s.substr(0, first);
                               }),
         "do not match"},
        {"a trailing empty line", edit("hashes.txt", [](std::string s) { return s + "\n"; }), "do not match"},
        {"the list rebuilt for a changed file",
         [](const std::string &d) {
             rsutest::writeText(d + "/RSU/alpha.ipk", "changed");
             // Rebuilds the list with NUL-separated names, sorted in byte order, keeping just the
             // digests. The list now matches the changed file, so the first check passes and the
             // old signature is what must stop the package.
             rsutest::run("/bin/sh", {"-c", "cd '" + d +
                                                "' && find RSU/ -type f -print0 | LC_ALL=C sort -zf | xargs -0 "
                                                "sha256sum | cut -d ' ' -f1 > hashes.txt"});
         },
         "Signature verification failed: output does not contain 'Verified OK'"},
        {"an empty signature", [](const std::string &d) { rsutest::writeText(d + "/hashes.sig", ""); },
         "Data or signature content is empty."},
        {"no signature", [](const std::string &d) { fs::remove(d + "/hashes.sig"); }, "access /tmp/hashes.sig: "},
        {"the modem package missing",
         [](const std::string &d) { fs::remove(d + "/RSU/LE910C1_37.0.1.0.3.410.ipk"); },
         "access /tmp/RSU/LE910C1_37.0.1.0.3.410.ipk: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, so one row's damage does not carry over into the next.
        builder_.build(archive(), c.tamper);
        // A capture per row keeps an earlier row's log lines from satisfying this row's
        // expectation.
        vtllog::Capture log;
        uint32_t irs = 0;
        EXPECT_FALSE(check(irs));
        EXPECT_EQ(irs, 3u);
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_FALSE(log.contains("Overall verification result: SUCCESS"));
    }
    // Stale work files of a good package do not stand in for missing ones.
    builder_.build(archive());
    uint32_t irs = 0;
    // Must succeed first: it leaves a valid hash list in the work folder, which the next package,
    // lacking its own, could otherwise be checked against.
    ASSERT_TRUE(check(irs));
    builder_.build(archive(), [](const std::string &d) { fs::remove(d + "/hashes.txt"); });
    EXPECT_FALSE(check(irs));
    EXPECT_EQ(irs, 3u);
}

TEST_F(PackageTest, TheManifestsVersionAndComponentNamesAreChecked)
{
    const struct {
        const char *packageVersion;
        const char *modem;
        bool ok;
        const char *logged;
    } cases[] = {
        {"4.1.0.233.2", "LE910C1_37.0.1.0.3.410.ipk", false, nullptr},
        {"4.1.0.234.2.17", "LE910C1_37.0.1.0.3.410.ipk", false, "Package version is not compatible for RSU, panel type 234"},
        {"4.1.0.233.2.17", "LE910C1-37.0.1.0.3.410.ipk", false, nullptr},
        {"4.1.0.233.2.17", "LE910C1_37.0.1.0.3", false, nullptr},
        {"4.1.0.233.2.17", "LE910C1_37.x.1.0.3.410", true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.packageVersion) + " " + c.modem);
        builder_.packageVersion = c.packageVersion;
        // The name goes into the manifest and onto the packed file alike, so a refusal here comes
        // from the name's form and not from a file that cannot be found.
        builder_.modem = c.modem;
        builder_.build(archive());
        vtllog::Capture log;
        uint32_t irs = 0;
        EXPECT_EQ(check(irs), c.ok);
        if (!c.ok) {
            EXPECT_EQ(irs, 6u); // a refused manifest leaves the code as it stands
            EXPECT_TRUE(log.contains("Json manifest parsing of new package fail"));
            // Fails if the compatibility message appears in a row that does not expect it. A
            // version with five fields must be refused for its form, not reported as the wrong
            // panel type.
            EXPECT_FALSE(log.contains("Package version is not compatible") && c.logged == nullptr);
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
    // A broken manifest raises an error the validity check logs.
    builder_.packageVersion = "4.1.0.233.2.17";
    // The table's last row left its own values in the builder. Both are put back so that the
    // broken manifest is the sole reason for refusal.
    builder_.modem = "LE910C1_37.0.1.0.3.410.ipk";
    builder_.build(archive(), [](const std::string &d) { rsutest::writeText(d + "/RSU/manifest.json", "{"); });
    vtllog::Capture log;
    uint32_t irs = 0;
    EXPECT_FALSE(check(irs));
    EXPECT_TRUE(log.contains("Error parsing new manifest file: "));

    // Names: fields after the sixth are ignored, a non-numeric one reads 0.
    rsu_versionStructure v{};
    // 65535 is the largest 16-bit value and must survive whole, and "bin" counts as the ignored
    // seventh field.
    EXPECT_TRUE(RSU_VersionFromComponentName("CC1352_1.2.3.4.5.65535.bin", v));
    EXPECT_TRUE(v == (rsu_versionStructure{1, 2, 3, 4, 5, 65535}));
    EXPECT_TRUE(RSU_VersionFromComponentName("CC1352_300.2.3.4.5.6", v));
    // 300 - 256 = 44.
    EXPECT_EQ(v.major, 44); // kept in 8 bits
    EXPECT_FALSE(RSU_VersionFromComponentName("CC1352_1.2.3.4.5", v));
    // The six fields are complete and the seventh would be ignored, so it is the length, 109
    // characters, that gets this name refused.
    EXPECT_FALSE(RSU_VersionFromComponentName(std::string("CC1352_1.2.3.4.5.6.") + std::string(90, 'x'), v));
    // b shares the first three fields with a, and c shares the last three. This separates the two
    // partial comparisons, while == needs all six and rejects both.
    const rsu_versionStructure a{1, 2, 3, 4, 5, 6}, b{1, 2, 3, 9, 9, 9}, c{7, 2, 3, 4, 5, 6};
    EXPECT_TRUE(isCustomerFacingVersionEqual(a, b));
    EXPECT_FALSE(isNonCustomerFacingVersionEqual(a, b));
    EXPECT_TRUE(isNonCustomerFacingVersionEqual(a, c));
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a == c);
}

TEST_F(PackageTest, NoMemberReachesAPathOutsideThePackage)
{
    board_.writeFile("/data/kept", "kept");
    // A tree packed by hand with tar, since these archives need members that the package builder
    // does not make.
    const std::string work = board_.path("/sim/evil");
    auto pack = [&](const std::vector<std::string> &args) {
        rsutest::run("/bin/tar", args);
    };
    rsutest::writeText(work + "/RSU/manifest.json", "{}");
    rsutest::writeText(work + "/hashes.txt", "x\n");
    fs::create_symlink(board_.path("/data/kept"), work + "/RSU/link");
    // --transform renames a member while it is packed, which gives it a name pointing elsewhere
    // without such a file in the tree. The P option tells tar to keep a leading "/".
    const struct {
        const char *what;
        std::vector<std::string> args;
    } cases[] = {
        {"a link", {"-czf", archive(), "-C", work, "RSU"}},
        {"a name with ..", {"-czf", archive(), "-C", work, "hashes.txt", "--transform", "s,^hashes,../../data/kept,"}},
        {"an absolute name",
         {"-czPf", archive(), "-C", work, "hashes.txt", "--transform", "s,^hashes.txt," + board_.path("/data/kept") + ","}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pack(c.args);
        vtllog::Capture log;
        EXPECT_FALSE(execImageExtractionFrom(RSU_UPGRADE_DIR, "panel.tgz"));
        EXPECT_TRUE(log.contains("RsuStateVersionsDistribution Image got corrupted during distribution"));
        EXPECT_EQ(read(board_.path("/data/kept")), "kept");
        // The whole archive is refused, not just the offending member: the ordinary RSU folder
        // packed beside the link must not appear either.
        EXPECT_FALSE(fs::exists(board_.path("/tmp/RSU")));
    }
    // A special file.
    fs::remove(work + "/RSU/link");
    ASSERT_EQ(mkfifo((work + "/RSU/fifo").c_str(), 0600), 0);
    pack({"-czf", archive(), "-C", work, "RSU"});
    EXPECT_FALSE(execImageExtractionFrom(RSU_UPGRADE_DIR, "panel.tgz"));
    // Removed so that the archive packed next holds ordinary members and can be accepted.
    fs::remove(work + "/RSU/fifo");

    // A link planted under a fixed name is replaced, not written through;
    // only the three members are presented.
    fs::create_symlink(board_.path("/data/kept"), board_.path("/tmp/hashes.txt"));
    rsutest::writeText(work + "/other.txt", "other");
    pack({"-czf", archive(), "-C", work, "RSU", "hashes.txt", "other.txt"});
    // Calls the extraction alone, as this tree's "{}" manifest and one-letter hash list would not
    // pass the validity check.
    EXPECT_TRUE(execImageExtractionFrom(RSU_UPGRADE_DIR, "panel.tgz"));
    EXPECT_EQ(read(board_.path("/data/kept")), "kept");
    EXPECT_FALSE(fs::is_symlink(board_.path("/tmp/hashes.txt")));
    EXPECT_EQ(read(board_.path("/tmp/hashes.txt")), "x\n");
    EXPECT_FALSE(fs::exists(board_.path("/tmp/other.txt")));

    // The name from the update parameters, and a pattern for the backup.
    rsuparameters_tbl_t &p = getSharedMemoryWritable()->rsuParameters;
    std::snprintf(p.rsu_filePath, sizeof p.rsu_filePath, "%s", "/fw/panel.tgz");
    // With a null name the file comes from the update parameters. The stored path is
    // "/fw/panel.tgz" while the archive lies in the upgrade folder, so its last part is what
    // counts.
    EXPECT_TRUE(execImageExtractionFrom(RSU_UPGRADE_DIR, nullptr));
    fs::create_directories(board_.path(RSU_BACKUP_DIR));
    fs::copy_file(archive(), board_.path(std::string(RSU_BACKUP_DIR) + "installed.tgz"));
    // No file is literally called "*.tgz", so success means the pattern was resolved to
    // installed.tgz in the backup folder.
    EXPECT_TRUE(execImageExtractionFrom(RSU_BACKUP_DIR, "*.tgz"));
}

} // namespace
