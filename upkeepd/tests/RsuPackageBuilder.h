/*
 * Builds update packages for tests the way a package builder does, with the
 * system's tools and not the panel's code: the content folder "RSU/" (a
 * manifest and the components it names, plus any further files), the hash
 * list by the shell pipeline find | sort -zf | xargs sha256sum | cut, its
 * signature by "openssl dgst -sha256 -sign" with the test build's private
 * key (UPKEEPD_TEST_PACKAGE_KEY), and a gzip tar archive of the three.
 *
 *   rsutest::PackageBuilder p(board.path("/sim/pkg"));
 *   p.files["extra/notes.txt"] = "...";
 *   p.build(board.path("/customapps/versions/cp_upgrade/panel.tgz"),
 *           [](const std::string &dir) { ... tamper after signing ... });
 */
#ifndef UPKEEPD_TESTS_RSU_PACKAGE_BUILDER_H
#define UPKEEPD_TESTS_RSU_PACKAGE_BUILDER_H

#include "ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace rsutest {

inline void run(const std::string &program, const std::vector<std::string> &args)
{
    paneltest::ChildProcess child(program, args);
    if (!child.wait(std::chrono::seconds(60)) || child.exitCode() != 0) {
        throw std::runtime_error(program + " failed: " + child.output());
    }
}

inline void writeText(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct PackageBuilder {
    explicit PackageBuilder(std::string folder) : dir(std::move(folder)) {}

    std::string dir; // work folder (a real path); the package's members are made here
    std::string packageVersion = "4.1.0.233.2.17";
    std::string modem = "LE910C1_37.0.1.0.3.410.ipk";
    std::string radio = "CC1352_2.1.0.0.4.300.bin";
    // The radio-chip image's bytes; empty: a text that names it.
    std::string radioImage;
    // Further files below "RSU/", by relative name.
    std::map<std::string, std::string> files = {
        {"Zeta.ipk", "zeta"}, {"alpha.ipk", "alpha"}, {"sub/Beta.txt", "beta"}, {"_under", "under"}};

    std::string manifest() const
    {
        return "{\"PackageVersion\": \"" + packageVersion +
               "\", \"ReleaseDateTime\": \"2026-12-01 10:00\", \"ManifestContent\": {\"vtlTelit\": {\"BinaryName\": "
               "\"" +
               modem + "\", \"newSWVersion\": \"1\"}, \"cc1352\": {\"BinaryName\": \"" + radio +
               "\"}, \"nxp\": {\"BinaryName\": \"nxp_1.0.0.0.0.1.bin\"}}}";
    }

    /* Makes the members, lets tamper change them after signing, and packs
     * them into archive. */
    void build(const std::string &archive, const std::function<void(const std::string &)> &tamper = {}) const
    {
        std::filesystem::remove_all(dir);
        writeText(dir + "/RSU/manifest.json", manifest());
        writeText(dir + "/RSU/" + modem, "modem package " + modem);
        writeText(dir + "/RSU/" + radio, radioImage.empty() ? "radio image " + radio : radioImage);
        for (const auto &f : files) {
            writeText(dir + "/RSU/" + f.first, f.second);
        }
        run("/bin/sh", {"-c", "cd '" + dir +
                                  "' && find RSU/ -type f -print0 | LC_ALL=C sort -zf | xargs -0 sha256sum | "
                                  "cut -d ' ' -f1 > hashes.txt"});
        run("/usr/bin/openssl",
            {"dgst", "-sha256", "-sign", UPKEEPD_TEST_PACKAGE_KEY, "-out", dir + "/hashes.sig", dir + "/hashes.txt"});
        if (tamper) {
            tamper(dir);
        }
        std::filesystem::create_directories(std::filesystem::path(archive).parent_path());
        std::vector<std::string> args{"-czf", archive, "-C", dir};
        for (const char *member : {"RSU", "hashes.txt", "hashes.sig"}) {
            if (std::filesystem::exists(dir + "/" + member)) {
                args.push_back(member); // a tamper may have removed one
            }
        }
        run("/bin/tar", args);
    }
};

} // namespace rsutest

#endif
