// Package manifests and the versions read from them, with manifests under a
// test board's root.
#include "Manifest.h"
#include "TempBoardRoot.h"
#include "shmem.h"
#include "shmem_devices.h"
#include "vtllog_capture.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

using namespace paneltest;
using manifest_ns::manifest_s;

namespace {

const char *const kComplete = R"({
  "PackageVersion": "1.2.13.233.0.7",
  "ReleaseDateTime": "2026-11-30 10:00",
  "ManifestContent": {
    "nxp": {"newSWVersion": "3.1.4", "BinaryName": "nxp.bin", "minSWVersionToUpdate": "3.0.0"},
    "vtlTelit": {"newSWVersion": "25.30.216", "BinaryName": "telit.bin", "minSWVersionToUpdate": "25.0.0"},
    "cc1352": {"newSWVersion": "7.2.0", "BinaryName": "cc.bin", "minSWVersionToUpdate": "7.0.0"}
  }
})";

// The Quectel marker is set before the reading, so a reader that filled or reset that member would
// be noticed. Exceptions from parse and from_json pass through to the test.
manifest_s parsed(const std::string &text)
{
    manifest_s m;
    m.quectel.newSWVersion = "kept";
    manifest_ns::from_json(nlohmann::json::parse(text), m);
    return m;
}

// The cases below fix the order of reading: PackageVersion, ReleaseDateTime, then within
// ManifestContent vtlTelit, cc1352 and nxp. The first missing key stops it, so what came before is
// kept and what follows stays "Empty". Changing the order would change which fields survive an
// incomplete manifest.
TEST(Manifest, MissingKeysEndTheReadingAndLeaveTheRestEmpty)
{
    vtllog::Capture capture;
    const manifest_s full = parsed(kComplete);
    EXPECT_EQ(full.PackageVersion, "1.2.13.233.0.7");
    EXPECT_EQ(full.nxp.BinaryName, "nxp.bin");
    EXPECT_EQ(full.vtlTelit.newSWVersion, "25.30.216");
    EXPECT_EQ(full.cc1352.minSWVersionToUpdate, "7.0.0");
    EXPECT_EQ(full.quectel.newSWVersion, "kept"); // no key fills it

    nlohmann::json doc = nlohmann::json::parse(kComplete);
    // nxp is read last, so its loss costs nothing else; cc1352 is already filled.
    doc["ManifestContent"].erase("nxp");
    const manifest_s noNxp = parsed(doc.dump());
    EXPECT_EQ(noNxp.cc1352.newSWVersion, "7.2.0");
    EXPECT_EQ(noNxp.nxp.newSWVersion, "Empty");
    EXPECT_TRUE(capture.contains("Missing key in manifest.json file:"));
    EXPECT_TRUE(capture.contains("'nxp'"));

    doc = nlohmann::json::parse(kComplete);
    // Stops the reading inside a device: newSWVersion is taken, while BinaryName,
    // minSWVersionToUpdate and the whole of nxp are not, although nxp is present in the document.
    doc["ManifestContent"]["cc1352"].erase("BinaryName");
    const manifest_s noBinary = parsed(doc.dump());
    EXPECT_EQ(noBinary.vtlTelit.BinaryName, "telit.bin");
    EXPECT_EQ(noBinary.cc1352.newSWVersion, "7.2.0");
    EXPECT_EQ(noBinary.cc1352.BinaryName, "Empty");
    EXPECT_EQ(noBinary.cc1352.minSWVersionToUpdate, "Empty");
    EXPECT_EQ(noBinary.nxp.newSWVersion, "Empty");

    doc = nlohmann::json::parse(kComplete);
    // Both top-level texts are read before the content is looked up, so they survive. This case
    // has a log message of its own.
    doc.erase("ManifestContent");
    const manifest_s noContent = parsed(doc.dump());
    EXPECT_EQ(noContent.ReleaseDateTime, "2026-11-30 10:00");
    EXPECT_EQ(noContent.vtlTelit.newSWVersion, "Empty");
    EXPECT_TRUE(capture.contains("Missing key ManifestContent in JSON (check manifest file)"));

    doc = nlohmann::json::parse(kComplete);
    doc.erase("ReleaseDateTime");
    const manifest_s noDate = parsed(doc.dump());
    EXPECT_EQ(noDate.PackageVersion, "1.2.13.233.0.7");
    EXPECT_EQ(noDate.ReleaseDateTime, "Empty");
    EXPECT_EQ(noDate.cc1352.newSWVersion, "Empty");

    // to_json and back: every member but the Quectel ones.
    nlohmann::json written;
    // full carries the "kept" marker, so its absence from the written text shows that the Quectel
    // member is left out.
    manifest_ns::to_json(written, full);
    manifest_s back;
    manifest_ns::from_json(written, back);
    EXPECT_EQ(back.PackageVersion, full.PackageVersion);
    EXPECT_EQ(back.nxp.minSWVersionToUpdate, full.nxp.minSWVersionToUpdate);
    EXPECT_EQ(back.cc1352.BinaryName, full.cc1352.BinaryName);
    EXPECT_FALSE(written.dump().find("kept") != std::string::npos);

    // A number where a text belongs reaches the caller.
    doc = nlohmann::json::parse(kComplete);
    doc["PackageVersion"] = 7;
    manifest_s m;
    // Unlike a missing key, a wrong type is not caught in from_json. readManifest turns the same
    // mistake into its return value 4, as tested further down.
    EXPECT_THROW(manifest_ns::from_json(doc, m), nlohmann::json::type_error);
}

class InstalledManifest : public ::testing::Test {
  protected:
    TempBoardRoot board_;
    vtllog::Capture capture_;
    // MANIFEST_VERSION_SIZE counts the terminating zero, so a reader may store one character fewer
    // than that.
    char out_[MANIFEST_VERSION_SIZE] = "";
};

TEST_F(InstalledManifest, VersionsComeFromTheInstalledOrTheBackupManifest)
{
    // None: every reader fails and the defaults stand.
    EXPECT_EQ(getPanelSwVersion(out_), 4);
    uint8_t fields[6] = {};
    // The same missing manifest is reported as 2 here and as 4 by getPanelSwVersion, so callers
    // should compare with 0 and not with one failure code.
    EXPECT_EQ(getPanelSWSubVersions(fields), 2);
    EXPECT_EQ(getPanelSwVersionInJsonFormat(), "254.01.01.01");

    // Only the backup: used, and its path logged.
    board_.writeFile(MANIFEST_BACKUP_PATH, kComplete);
    EXPECT_EQ(getNxpSwVersion(out_), 0);
    EXPECT_STREQ(out_, "3.1.4");
    EXPECT_TRUE(capture_.contains("getManifestDeviceSwVersion from [" MANIFEST_BACKUP_PATH "]"));
    // The fourth field moves to the front, the first three follow padded to two digits, and the
    // last two are dropped: 1.2.13.233.0.7 becomes 233.01.02.13.
    EXPECT_EQ(getPanelSwVersionInJsonFormat(), "233.01.02.13");

    nlohmann::json doc = nlohmann::json::parse(kComplete);
    doc["PackageVersion"] = "10.20.30.233.1.2";
    // Both manifests exist from here on and the installed one wins: the package version now starts
    // with 10.20.30, not with the backup's 1.2.13.
    board_.writeFile(MANIFEST_UPGRADE_PATH, doc.dump());
    // Success with an empty text: no manifest key fills the Quectel version, so a result of 0 does
    // not prove that a version was found.
    EXPECT_EQ(getQuectelSwVersion(out_), 0);
    EXPECT_STREQ(out_, "");
    EXPECT_EQ(getCc1352SwVersion(out_), 0);
    EXPECT_STREQ(out_, "7.2.0");
    EXPECT_EQ(getPanelSwVersionInJsonFormat(), "233.10.20.30");
    ASSERT_EQ(getPanelSWSubVersions(fields), 0);
    // Fields keep the order of the text, so index 3 holds 233 and index 5 the final 2.
    EXPECT_EQ(fields[3], 233);
    EXPECT_EQ(fields[5], 2);
    std::string text = "left";
    EXPECT_EQ(getPanelVersion(text), 0);
    EXPECT_EQ(text, "10.20.30.233.1.2");

    // A version longer than the buffer is cut, never written past it.
    doc["PackageVersion"] = std::string(60, '9');
    board_.writeFile(MANIFEST_UPGRADE_PATH, doc.dump());
    // The cut is not reported: the result is 0, as for a version that fits.
    EXPECT_EQ(getPanelSwVersion(out_), 0);
    EXPECT_EQ(std::string(out_).size(), static_cast<size_t>(MANIFEST_VERSION_SIZE - 1));

    // Not JSON, or a number as the package version: no manifest, nothing thrown.
    for (const std::string &bad : {std::string("{ not json"), std::string(R"({"PackageVersion": 12})")}) {
        // The complete backup is still in place, so the 4 also shows that it stands in for an
        // absent installed manifest, not for an unreadable one.
        board_.writeFile(MANIFEST_UPGRADE_PATH, bad);
        manifest_s m;
        EXPECT_EQ(readManifest(m), 4) << bad;
    }
    EXPECT_EQ(getManifestDeviceSwVersion(static_cast<ManifestDevice>(5), out_), 4);
    EXPECT_EQ(getManifestDeviceSwVersion(MANIFEST_PANEL, nullptr), 4);
}

TEST(VersionTexts, DecimalAndHexadecimalFields)
{
    // Fields beyond count are ignored, too few are an error. A field is reduced to 16 bits, so
    // 70000 gives 70000 - 65536 = 4464, but 99999999999 does not fit 32 bits and is refused.
    const struct {
        const char *text;
        uint32_t count;
        int rc;
        std::vector<uint16_t> numbers;
    } cases[] = {{"1.2.3.4", 3, 0, {1, 2, 3}},
                 {"1.2", 3, 4, {}},
                 {"1.x.3", 3, 4, {}},
                 {"70000.1", 2, 0, {4464, 1}},
                 {"99999999999.1", 2, 4, {}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint16_t numbers[4] = {};
        EXPECT_EQ(convertVersionStr2Nums(c.text, numbers, c.count), c.rc);
        // After a failure the array is not compared, so nothing is promised about its contents.
        if (c.rc == 0) {
            EXPECT_EQ(std::vector<uint16_t>(numbers, numbers + c.count), c.numbers);
        }
    }
    EXPECT_EQ(convertVersionStr2Nums(nullptr, nullptr, 1), 4);

    deviceRsuApi_vtl::RsuVersion_s v{};
    // The fields are read as hexadecimal here, so "10" gives 16, whereas convertVersionStr2Nums
    // reads decimal. Exactly three fields are required, neither fewer nor more.
    ASSERT_TRUE(parseStrToRsuVersion_t(v, "1.10.3"));
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 16);
    EXPECT_EQ(v.build, 3);
    for (const char *bad : {"1.2", "1.2.3.4", "1.zz.3"}) {
        EXPECT_FALSE(parseStrToRsuVersion_t(v, bad)) << bad;
    }
    EXPECT_FALSE(parseStrToRsuVersion_t(v, std::string(80, '1')));
}

TEST(DeviceSearches, LearnedDevicesOfATypeAndThoseNotAtTheTargetVersion)
{
    TempBoardRoot board;
    ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
    shared_memory_s *shm = getSharedMemoryWritable();
    ASSERT_NE(shm, nullptr);
    // Fills one row directly in shared memory. The row index is what the searches return, in lists
    // of uint8_t, so it has to stay below 256.
    const auto device = [shm](uint32_t id, uint32_t type, uint8_t learned, uint8_t major, uint8_t minor,
                              uint8_t build) {
        Devices_s &row = shm->Devices[id];
        row.deviceType = type;
        row.status._learned = learned;
        row.constData.CD_softwareVersion = major;
        row.constData.CD_softwareSubVersion = minor;
        row.constData.CD_buildVersion = build;
    };
    const auto type = static_cast<RF_API_DEV_TYPE_E>(59);
    device(3, 59, LEARNED_STATE_LEARNED, 1, 3, 2); // at the target
    device(7, 59, LEARNED_STATE_LEARNED, 1, 3, 1); // older build
    device(9, 59, LEARNED_STATE_STUB, 1, 0, 0);    // not learned
    device(150, 59, LEARNED_STATE_LEARNED, 2, 0, 0);
    device(11, 41, LEARNED_STATE_LEARNED, 0, 0, 0); // another type
    const deviceRsuApi_vtl::RsuVersion_s target{1, 3, 2};
    // Device 150 runs 2.0.0, newer than the target 1.3.2, and is listed all the same: the test is
    // for a different version, not for an older one.
    EXPECT_EQ(getNonUpdatedDevicesIndex(type, deviceRsuApi_vtl::ComponentId_e{0}, target),
              (std::list<uint8_t>{7, 150}));
    // The same rows give nothing for component 1, so the stored version is matched against the
    // target for component 0 alone.
    EXPECT_TRUE(getNonUpdatedDevicesIndex(type, deviceRsuApi_vtl::ComponentId_e{1}, target).empty());
    // The version plays no part here, so device 3 is back; 9 is still left out as not learned and
    // 11 as another type.
    EXPECT_EQ(getDevicesIndexByType(type), (std::list<uint8_t>{3, 7, 150}));
}

} // namespace
