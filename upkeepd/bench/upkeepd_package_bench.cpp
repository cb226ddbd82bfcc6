// upkeepd_package_bench [megabytes]: the time the update takes to check a
// package of that size (20 MB by default; incompressible content in a few
// files): extraction into "/tmp/RSU/", then the validity check (the SHA-256
// hash list over the tree, its comparison and one RSA signature check).
// Prints each step's time. Run by hand: upkeepd_package_bench 20
#include "FixtureDatabase.h"
#include "RsuPackageBuilder.h"
#include "TempBoardRoot.h"
#include "rsu-telit/RsuTelitCommon.h"
#include "rsu-telit/RsuUpdatePackage.h"
#include "shmem.h"
#include "shmem_reflection.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
    paneltest::TempBoardRoot board;
    paneltest::makeFixtureDatabase(board);
    if (vtldb_initSharedMemory(0) != 0 || vtldb_reflectPanelDBTablesOnShmem() != 0) {
        std::fprintf(stderr, "no shared area\n");
        return 1;
    }
    std::filesystem::create_directories(board.path("/tmp"));
    rsutest::PackageBuilder builder(board.path("/sim/pkg"));
    std::ifstream random("/dev/urandom", std::ios::binary);
    const size_t files = 4;
    for (size_t i = 0; i < files; ++i) {
        std::string bytes(megabytes * 1024 * 1024 / files, '\0');
        random.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
        builder.files["part" + std::to_string(i) + ".ipk"] = bytes;
    }
    const std::string archive = board.path(std::string(RSU_UPGRADE_DIR) + "panel.tgz");
    builder.build(archive);

    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point from) {
        return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    };
    const Clock::time_point start = Clock::now();
    if (!execImageExtractionFrom(RSU_UPGRADE_DIR, "panel.tgz")) {
        std::fprintf(stderr, "extraction failed\n");
        return 1;
    }
    const double extraction = ms(start);
    const Clock::time_point checked = Clock::now();
    RSUInformation information{6};
    RsuComponentNames names;
    rsu_versionStructure installed[CP_VERSIONS] = {}, fresh[CP_VERSIONS] = {};
    const bool valid = verifyPackageValidity(information, names, installed, fresh);
    const double verification = ms(checked);
    const Clock::time_point listed = Clock::now();
    RSU_BuildHashList(RSU_TEMP_DIR, RSU_HASHES_RECREATED_FILE);
    const double hashing = ms(listed);
    const Clock::time_point signature = Clock::now();
    verifySignatureInMemory(RSU_HASHES_FILE, RSU_HASHES_SIG_FILE);
    const double rsa = ms(signature);
    std::printf("package %zu MB: extraction %.0f ms, validity check %.0f ms (%s; hash list alone %.0f ms, "
                "signature alone %.1f ms)\n",
                megabytes, extraction, verification, valid ? "valid" : "refused", hashing, rsa);
    return valid ? 0 : 1;
}
