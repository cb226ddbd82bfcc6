/*
 * The fixed names of the board's shared folders ("/tmp", "/var/volatile/tmp",
 * "/data/vtl/tmp"), where a local process without root may create names:
 * every name a program of the panel creates, writes or removes there, in one
 * table. For each, a link to a canary is planted at the name (in the test's
 * board root) before the program's own writing code runs; no canary may
 * change.
 *
 * A NEW FIXED NAME IN A SHARED FOLDER IS ADDED TO THE TABLE BELOW, with the
 * code that writes it. The writers are the programs' own functions, run in
 * the test process: program cores cannot all be linked into one executable,
 * so this one source is built into several test executables, each running
 * the group of programs it links (FIXED_NAMES_GROUP_*). An entry that is not
 * run says why in the table.
 */
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_testing.h"
#include "boardenv.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef FIXED_NAMES_GROUP_CORE
#include "ConfigJson.h"
#include "DrivenClock.h"
#include "Exchanges.h"
#include "FileTransferProtocol.h"
#include "FixtureDatabase.h"
#include "PeriodicDuties.h"
#include "RsuPackageBuilder.h"
#include "db.h"
#include "db_Certs.h"
#include "filestored_vtl.h"
#include "kitcore_files.h"
#include "kitcore_logs.h"
#include "kitcore_net.h"
#include "rsu-telit/RsuInstallation.h"
#include "rsu-telit/RsuTelitCommon.h"
#include "rsu-telit/RsuUpdatePackage.h"
#include "shmem.h"
#include "shmem_cellular.h"
#include "shmem_reflection.h"
#endif
#ifdef FIXED_NAMES_GROUP_CELLNETD
#include "cellnetd.h"
#endif
#ifdef FIXED_NAMES_GROUP_PERIPHD
#include "BackendReports/RfStatuses.h"
#include "DataUpload/DataUploadUtils.h"
#include "DevMgr.h"
#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "KeptDetections.h"
#include "inputs/Jy5LogsDownloader.h"
#include "kitcore_logs.h"
#include "kitcore_net.h"
#include "shmem.h"
#include "shmem_reflection.h"
#endif
#ifdef FIXED_NAMES_GROUP_FRONTD
#include "CPUI_Output.h"
#include "DrivenClock.h"
#endif
#ifdef FIXED_NAMES_GROUP_FILESTORED
#include "Filestored.h"
#include "FixtureDatabase.h"
#include "RoadRecords.h"
#include "filestored_records.h"
#include "kitcore_logs.h"
#include "shmem.h"
#include "shmem_reflection.h"
#endif

namespace fixednames {

namespace fs = std::filesystem;

// The board of one executable's sweep: canaries planted, then checked.
class Sweep {
  public:
    explicit Sweep(paneltest::TempBoardRoot &board) : board_(board) {}

    /* A link at the system path name to a new canary file (folder: a name
     * ending in '/'), or, dangling, to a canary that must stay absent. */
    void plant(const std::string &name, bool dangling = false)
    {
        std::string link = board_.path(name);
        while (link.size() > 1 && link.back() == '/') {
            link.pop_back();
        }
        static int planted = 0;
        const std::string canary = "/data/vtl/canaries/" + std::to_string(++planted);
        const bool folder = name.back() == '/';
        if (folder) {
            board_.writeFile(canary + "/inside.txt", "canary " + name);
        } else if (!dangling) {
            // Another user's file, as open as it can be.
            board_.writeFile(canary, "canary " + name);
            fs::permissions(board_.path(canary), static_cast<fs::perms>(0666));
        }
        fs::create_directories(fs::path(link).parent_path());
        std::error_code error;
        fs::remove_all(link, error);
        fs::create_symlink(board_.path(canary), link);
        canaries_.push_back({name, folder ? canary + "/inside.txt" : canary, dangling});
    }

    /* Every canary as it was planted. */
    void check() const
    {
        for (const Canary &c : canaries_) {
            const std::string path = board_.path(c.path);
            if (c.name.back() == '/') {
                // Nothing added to the folder the link leads to, either.
                std::vector<std::string> names;
                for (const fs::directory_entry &e : fs::directory_iterator(fs::path(path).parent_path())) {
                    names.push_back(e.path().filename().string());
                }
                EXPECT_EQ(names, std::vector<std::string>{"inside.txt"}) << "written through the link at " << c.name;
            }
            if (c.dangling) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "written through the link at " << c.name;
            } else {
                EXPECT_EQ(paneltest::readFile(path), "canary " + c.name) << "written through the link at " << c.name;
            }
        }
    }

    paneltest::TempBoardRoot &board() { return board_; }

  private:
    struct Canary {
        std::string name;
        std::string path;
        bool dangling;
    };
    paneltest::TempBoardRoot &board_;
    std::vector<Canary> canaries_;
};

enum class Group { Core, Cellnetd, Periphd, Frontd, Filestored };

/* Runs the program's code that writes the entry's name. Names made at run
 * time (an account number, the board's time) are planted by the writer
 * itself before it runs that code. */
using Writer = void (*)(Sweep &, const std::string &name);

struct FixedName {
    Group group;
    const char *program; // whose code writes it
    const char *name;    // as the sources write it; "<...>": made at run time
    Writer write;        // nullptr where this executable does not link that code
    const char *notRun;  // why the entry is not run anywhere (nullptr: it is)
};

// ---- Writers of the core group: the libraries, upkeepd and filexferd ------------------

#ifdef FIXED_NAMES_GROUP_CORE

// A script that writes a line into its one argument.
void installAggregateScript(Sweep &s)
{
    s.board().writeFile("/data/vtl/scripts/aggregate-logs", "#!/bin/sh\necho 'history lines' > \"$1\"\n");
    ASSERT_EQ(chmod(s.board().path("/data/vtl/scripts/aggregate-logs").c_str(), 0755), 0);
}

void writeSystemLogArchive(Sweep &, const std::string &)
{
    std::string name = "/tmp/log4cplus.log"; // filexferd's read of type 3
    EXPECT_EQ(logs_concat_and_archive(name, "system", 1), 0);
}

void writeHistoryArchive(Sweep &s, const std::string &name)
{
    installAggregateScript(s);
    EXPECT_EQ(logs_history_concat_and_archive(name), 0); // filexferd's read of type 7
}

void writeEncryptedLog(Sweep &s, const std::string &)
{
    s.board().writeFile("/tmp/log4cplus.log", "history lines\n");
    std::string key;
    ASSERT_EQ(generate_log_key(key), 0);
    std::string name = "/tmp/log4cplus.log";
    EXPECT_EQ(encrypt_log_file(name, key), 0);
}

void writeConfigurationExport(Sweep &, const std::string &)
{
    EXPECT_EQ(FTRead::exportConfigurationFile(FT_CONFIG_FILE, true), 0); // filexferd's read of type 1
}

void writeToolFile(Sweep &, const std::string &name)
{
    ByteWriter writer; // filexferd's write of a tool's file
    ASSERT_EQ(writer.open(name, 0600), 0);
    EXPECT_TRUE(writer.write({'t', 'o', 'o', 'l'}));
    writer.close();
    EXPECT_EQ(paneltest::readFile(boardenv::path(name)), "tool");
}

void writeConfigurationImport(Sweep &s, const std::string &)
{
    // The tool's encrypted document, deciphered and unpacked as filexferd's
    // post operation does.
    s.board().writeFile("/sim/document.json", "{}\n");
    std::string packed;
    ASSERT_EQ(gzip_archive_file("/sim/document.json", packed), 0);
    ASSERT_EQ(cipherFile(packed, "/sim/document.enc", true), 0);
    EXPECT_EQ(cipherFile("/sim/document.enc", "/tmp/config_import.json.gz", false), 0);
    EXPECT_EQ(gunzip_archive_file("/tmp/config_import.json.gz", FT_CONFIG_IMPORT_FILE), 0);
}

void writeCertificateMember(Sweep &, const std::string &name)
{
    // filexferd's post operation makes the member anew and then fills it
    // through this writer, which on its own never follows a link either.
    std::string value = "certificate";
    std::string file = name.substr(std::string("/tmp/").size());
    KeyValueFileList list{KeyValueFile{"member", value, file}};
    saveListToFilesystem("/tmp/", list);
}

void writeCertificate(Sweep &, const std::string &name)
{
    // The folder itself, or one file of it.
    const bool folder = name.back() == '/';
    const std::string directory = folder ? name + "ca/" : name.substr(0, name.rfind('/') + 1);
    const std::string file = folder ? "certificate_authority_filename" : name.substr(directory.size());
    writecert(directory.c_str(), file.c_str(), "certificate");
}

void writeLastProvider(Sweep &s, const std::string &)
{
    EXPECT_EQ(vtldb_updateProviderCodesInShmem("425", "01"), 0u);
    EXPECT_EQ(paneltest::readFile(s.board().path(VTLDB_LAST_PROVIDER_FILE)).substr(0, 7), "425\n01\n");
}

void writeUpdatePackage(Sweep &s, const std::string &)
{
    rsutest::PackageBuilder builder(s.board().path("/sim/pkg"));
    builder.build(s.board().path("/customapps/versions/cp_upgrade/panel.tgz"));
    RSUInformation information{6};
    RsuComponentNames names{"xxx_0.0.0.0.0.0", "xxx_0.0.0.0.0.0", "xxx_0.0.0.0.0.0"};
    rsu_versionStructure installed[CP_VERSIONS] = {}, fresh[CP_VERSIONS] = {};
    EXPECT_TRUE(execImageExtractionFrom(RSU_UPGRADE_DIR, "panel.tgz"));
    EXPECT_TRUE(verifyPackageValidity(information, names, installed, fresh));
    EXPECT_EQ(RSU_RemoveDirectory(RSU_TEMP_DIR), 1); // the rollback's first step
}

void writeDatabaseCopy(Sweep &s, const std::string &name)
{
    EXPECT_EQ(vtlutils_replaceFileWith(name.c_str(), VTLDB_PATH), 0u);
    // The copy does not take the mode of what the link led to.
    struct stat st {};
    ASSERT_EQ(lstat(s.board().path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u) << name;
}

void removeFile(Sweep &, const std::string &name)
{
    vtlutils_deleteFiles(name.c_str());
}

void writeDatabaseUpdate(Sweep &s, const std::string &)
{
    for (const char *script : {"json2db", "apply-sqlite", "db-fix-learned"}) {
        const std::string path = std::string("/data/vtl/scripts/") + script;
        s.board().writeFile(path, "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(chmod(s.board().path(path).c_str(), 0755), 0);
    }
    s.board().writeFile("/tmp/import.json", "{}\n");
    s.plant("/tmp/import.json.gz");
    s.plant("/tmp/import.json.gz.b64");
    EXPECT_EQ(upkeepd::HandleDbUpdate("/tmp/import.json"), 0);
}

void writeFirmwareReport(Sweep &s, const std::string &)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    ASSERT_NE(shm, nullptr);
    const std::string account(shm->accountNumber.accountNumber,
                              strnlen(shm->accountNumber.accountNumber, sizeof shm->accountNumber.accountNumber));
    s.plant("/tmp/" + account + ".json");
    upkeepd::PeriodicDuties duties;
    std::string path;
    EXPECT_EQ(duties.PrepareFirmawareVersionReportFile(path), 0);
    EXPECT_EQ(path, "/tmp/" + account + ".json");
}

void writeLogUpload(Sweep &s, const std::string &)
{
    // The names come from the board's time: held still while they are made.
    // upkeepd passes over a name where anything stands, so the links dangle:
    // a write through one would make its canary.
    paneltest::DrivenClock clock;
    const ServiceEndpointInfo info = getServiceEndpointInterface();
    for (const upkeepd::LogFileType type : {upkeepd::LOG_FILE_SYSTEM, upkeepd::LOG_FILE_HISTORY}) {
        const std::string stem =
            "/tmp/" + info.accountTimeTag + (type == upkeepd::LOG_FILE_SYSTEM ? "_KWB_" : "_QNB_") + info.panelSerial;
        for (const char *suffix : {".log", ".log.gz", ".log.enc", ".log.b64"}) {
            s.plant(stem + suffix, true);
        }
        FilestoredRequest request{};
        request.compress = 1;
        // Without a broker the publish fails: the archive is made first.
        upkeepd::HandleLogUpload(reinterpret_cast<uint8_t *>(&request), sizeof request, type);
    }
}

void resetToFactory(Sweep &, const std::string &)
{
    // Without a factory database the live one stays: only the folders are emptied.
    board::StopAtRebootCommands commands; // the reset's reboot never returns
    board::ScopedCommands useCommands(commands);
    upkeepd::PeriodicDuties duties;
    EXPECT_THROW(duties.ResetToFactoryRequest("g"), board::RebootReached);
}

#define CORE(writer) writer
#else
#define CORE(writer) nullptr
#endif

// ---- cellnetd ----------------------------------------------------------------------------

#ifdef FIXED_NAMES_GROUP_CELLNETD
void writeApnRebootCount(Sweep &, const std::string &)
{
    LTE_setApnRebootCount(3);
    EXPECT_EQ(LTE_apnRebootCount(), 3u);
}
#define CELLNETD(writer) writer
#else
#define CELLNETD(writer) nullptr
#endif

// ---- periphd -----------------------------------------------------------------------------

#ifdef FIXED_NAMES_GROUP_PERIPHD
void writeJy5Log(Sweep &s, const std::string &)
{
    paneltest::DrivenClock clock; // the name comes from the board's time
    const ServiceEndpointInfo info = getServiceEndpointInterface();
    char name[128];
    std::snprintf(name, sizeof name, "/tmp/%s_%02X_%02u_%s.log", info.accountTimeTag.c_str(), RF_API_DEV_TYPE_JY5, 9u,
                  info.panelSerial.c_str());
    s.plant(name);
    Jy5LogsDownloader downloader;
    const uint8_t smoke[] = {0x01, 0x00, 0xE1, 0xF5, 0x05};
    std::string path;
    EXPECT_TRUE(downloader.translateBytesToText(9, sizeof smoke, smoke, path));
    EXPECT_EQ(path, name);
}

void writeDevicesStatus(Sweep &s, const std::string &)
{
    s.board().writeFile("/data/vtl/files/gifnoc.json",
                        R"({"properties": {"productSchemaVersion": {"const": "233.10.00.00.07"}}})");
    EXPECT_EQ(writeRfAllDevicesStatusFile(), VTL_NO_ERROR);
}

void writeClipCopy(Sweep &s, const std::string &)
{
    // A station's search for a stored clip puts a plain copy there.
    const std::string sei = "123456781712202610203005";
    const std::string name = "VIDEOFILE_41_5_" + sei + "_2_350.bin";
    const std::string plain = BuildVideoFileHeader(S_fileHeaderParams{}) + "clip";
    s.board().writeFile("/sim/plain.bin", plain);
    fs::create_directories(s.board().path(kVideoDirectory));
    ASSERT_EQ(encrypt_video_file("/sim/plain.bin", kVideoDirectory + name), 0);
    DevMgr::getInstance().internalFindVideoFileHandler(reinterpret_cast<const uint8_t *>(sei.data()),
                                                       static_cast<uint32_t>(sei.size()), false);
    EXPECT_EQ(paneltest::readFile(s.board().path(kVideoTempDirectory + name)), plain);
}
void writeKeptDetection(Sweep &, const std::string &)
{
    // An answered message's events, kept until they are worked.
    const std::vector<Event> events = {RF_statuses()[0].set};
    KeptRecord kept = kept::message(5, mdl_ovar_msg_type{}, events);
    kept.release();
}
#define PERIPHD(writer) writer
#else
#define PERIPHD(writer) nullptr
#endif

// ---- frontd ------------------------------------------------------------------------------

#ifdef FIXED_NAMES_GROUP_FRONTD
void writeAudioTestRecord(Sweep &s, const std::string &)
{
    paneltest::DrivenClock clock;
    s.board().writeFile("/data/vtl/files/beeps/TONE_1200HZ_2S.pcm", std::string(64, 't'));
    CPUI_Output_Zep::m_audioTestRunning = false;
    CPUI_Output_Zep::audioTest(2);
    EXPECT_TRUE(paneltest::waitUntil([] { return !CPUI_Output_Zep::m_audioTestRunning; }));
    EXPECT_EQ(paneltest::readFile(s.board().path("/tmp/RECORD_2S.pcm.wav")).substr(0, 4), "RIFF");
}
#define FRONTD(writer) writer
#else
#define FRONTD(writer) nullptr
#endif

// ---- filestored --------------------------------------------------------------------------

#ifdef FIXED_NAMES_GROUP_FILESTORED
void installCertificates(Sweep &s, const std::string &)
{
    // Command 7 twice: the first file to the backup folder, emptied first.
    Filestored &filestored = Filestored::getInstance();
    filestored.initUtils();
    for (const char *name : {"first.crt", "second.crt"}) {
        s.board().writeFile(std::string("/tmp/") + name, "certificate");
        s_FilestoredCertPayload payload{};
        std::snprintf(payload.text, sizeof payload.text, "/tmp/");
        payload.certType = CERT_TYPE_CLIENT_CERTIFICATE;
        std::snprintf(payload.fileName, sizeof payload.fileName, "%s", name);
        filestored.handleCertAction(payload, CERT_ACTION_LOCAL);
    }
}

void deliverPicture(Sweep &s, const std::string &)
{
    // The dial manager's delivery of a stored picture: deciphered into the
    // folder, sent (to no server here) and deleted.
    shared_memory_s *shm = getSharedMemoryWritable();
    ASSERT_NE(shm, nullptr);
    filestoredtest::setDialer(shm->Dialers[0], 3, 2, 4, 9, "127.0.0.1/pictures");
    s.board().writeFile("/sim/plain.jpg", "JPEG picture");
    fs::create_directories(s.board().path(FILESTORED_ENCIPHERED_PHOTOS_FOLDER));
    ASSERT_EQ(encrypt_video_file("/sim/plain.jpg", FILESTORED_ENCIPHERED_PHOTOS_FOLDER + std::string("a.jpg")), 0);
    const std::vector<uint8_t> request =
        sim::deliveryRequest(DIALER_CONTENT_COMFORT, 3, std::string(FILESTORED_PHOTOS_FOLDER) + "a.jpg" + '\0');
    Filestored::getInstance().handleDeliveryRequest(request.data(), static_cast<uint32_t>(request.size()));
}
#define FILESTORED(writer) writer
#else
#define FILESTORED(writer) nullptr
#endif

// ---- The table ---------------------------------------------------------------------------

// clang-format off
const FixedName kFixedNames[] = {
    // libkitcore's log archives: filexferd's reads of types 3 and 7, upkeepd's log upload.
    {Group::Core, "filexferd", "/tmp/log4cplus.log.gz", CORE(writeSystemLogArchive), nullptr},
    {Group::Core, "filexferd", "/tmp/log4cplus.log", CORE(writeHistoryArchive), nullptr},
    {Group::Core, "filexferd", "/tmp/log4cplus.log.enc", CORE(writeEncryptedLog), nullptr},
    // filexferd's configuration export (read of type 1).
    {Group::Core, "filexferd", "/tmp/config_export.json", CORE(writeConfigurationExport), nullptr},
    {Group::Core, "filexferd", "/tmp/config_export.json.gz", CORE(writeConfigurationExport), nullptr},
    {Group::Core, "filexferd", "/tmp/CONFIG.json", CORE(writeConfigurationExport), nullptr},
    // filexferd's writes of the tool's files and its post operations.
    {Group::Core, "filexferd", "/tmp/PUBLIC_KEY.bin", CORE(writeToolFile), nullptr},
    {Group::Core, "filexferd", "/tmp/CA_CERTIFICATE.bin", CORE(writeToolFile), nullptr},
    {Group::Core, "filexferd", "/tmp/PRIVATE_KEY.bin", CORE(writeToolFile), nullptr},
    {Group::Core, "filexferd", "/tmp/CA_CERTIFICATES.json", CORE(writeToolFile), nullptr},
    {Group::Core, "filexferd", "/tmp/PRIV_PUB_KEYS.json", CORE(writeToolFile), nullptr},
    {Group::Core, "filexferd", "/tmp/caCertPem.bin", CORE(writeCertificateMember), nullptr},
    {Group::Core, "filexferd", "/tmp/caCertPemKWB.bin", CORE(writeCertificateMember), nullptr},
    {Group::Core, "filexferd", "/tmp/keyPem.bin", CORE(writeCertificateMember), nullptr},
    {Group::Core, "filexferd", "/tmp/certPem.bin", CORE(writeCertificateMember), nullptr},
    {Group::Core, "filexferd", "/tmp/config_import.json.gz", CORE(writeConfigurationImport), nullptr},
    {Group::Core, "filexferd", "/tmp/config_import.json", CORE(writeConfigurationImport), nullptr},
    // libstore: the certificates every program reads, the last provider.
    {Group::Core, "libstore", "/tmp/certificates/ca/certificate_authority_filename", CORE(writeCertificate), nullptr},
    {Group::Core, "libstore", "/tmp/certificates/ca/certificate_authority_kwb_filename", CORE(writeCertificate), nullptr},
    {Group::Core, "libstore", "/tmp/certificates/key/private_key_filename", CORE(writeCertificate), nullptr},
    {Group::Core, "libstore", "/tmp/certificates/crt/publick_key_filename", CORE(writeCertificate), nullptr},
    {Group::Core, "libstore", "/tmp/certificates/", CORE(writeCertificate), nullptr},
    // filestored's certificate installation (commands 6 and 7).
    {Group::Filestored, "filestored", "/tmp/certificates/", FILESTORED(installCertificates), nullptr},
    {Group::Core, "libstore", "/data/vtl/tmp/last_mcc_mnc.txt", CORE(writeLastProvider), nullptr},
    {Group::Core, "libstore", "/data/vtl/tmp/last_mcc_mnc.txt.tmp", CORE(writeLastProvider), nullptr},
    // upkeepd's software update.
    {Group::Core, "upkeepd", "/tmp/RSU/", CORE(writeUpdatePackage), nullptr},
    {Group::Core, "upkeepd", "/tmp/hashes.txt", CORE(writeUpdatePackage), nullptr},
    {Group::Core, "upkeepd", "/tmp/hashes.sig", CORE(writeUpdatePackage), nullptr},
    {Group::Core, "upkeepd", "/tmp/hashes_recreated.txt", CORE(writeUpdatePackage), nullptr},
    {Group::Core, "upkeepd", "/data/vtl/tmp/xel.rollback.db", CORE(writeDatabaseCopy), nullptr},
    // upkeepd's configuration import (also the copy kept before it), its reports and log upload.
    {Group::Core, "upkeepd", "/tmp/modify-db.sql", CORE(writeDatabaseUpdate), nullptr},
    {Group::Core, "upkeepd", "/data/vtl/tmp/xel.import.db", CORE(writeDatabaseUpdate), nullptr},
    {Group::Core, "upkeepd", "<document>.gz, <document>.gz.b64", CORE(writeDatabaseUpdate), nullptr},
    {Group::Core, "upkeepd", "/tmp/<account>.json", CORE(writeFirmwareReport), nullptr},
    {Group::Core, "upkeepd", "/tmp/<account>_<time>_KWB_<serial>.log(.gz), _QNB_ (.enc, .b64)", CORE(writeLogUpload),
     nullptr},
    // upkeepd's factory reset empties its folders, the certificates' among them.
    {Group::Core, "upkeepd", "/tmp/certificates/", CORE(resetToFactory), nullptr},
    {Group::Core, "upkeepd", "/var/volatile/tmp/NEED-REBOOT", nullptr,
     "only removed, with unlink(), which removes a link as a link, in the procedure's endless loop"},
    // The bench's factory reset removes the copies.
    {Group::Core, "libbenchcmd", "/data/vtl/tmp/xel.backup.db", CORE(removeFile), nullptr},
    {Group::Core, "libbenchcmd", "/data/vtl/tmp/certs.db", CORE(removeFile), nullptr},
    {Group::Core, "libstore", "/data/vtl/tmp/xel.db", nullptr,
     "the database: opened only where no other user can write (checked when it is opened, libstore's tests)"},
    {Group::Cellnetd, "cellnetd", "/data/vtl/tmp/cellnetd_apn_reboots", CELLNETD(writeApnRebootCount), nullptr},
    {Group::Periphd, "periphd", "/tmp/<account>_<time>_<type>_<id>_<serial>.log", PERIPHD(writeJy5Log), nullptr},
    {Group::Periphd, "periphd", "/tmp/Rf-All-Devices-Status.json", PERIPHD(writeDevicesStatus), nullptr},
    // Plain clips and pictures on their way out.
    {Group::Periphd, "periphd", "/tmp/photos/", PERIPHD(writeClipCopy), nullptr},
    {Group::Periphd, "periphd", "/var/volatile/tmp/periphd-kept/", PERIPHD(writeKeptDetection), nullptr},
    {Group::Filestored, "filestored", "/tmp/photos/", FILESTORED(deliverPicture), nullptr},
    {Group::Frontd, "frontd", "/tmp/RECORD_2S.pcm.wav", FRONTD(writeAudioTestRecord), nullptr},
};
// clang-format on

#ifdef FIXED_NAMES_GROUP_CORE
constexpr Group kGroup = Group::Core;
#elif defined(FIXED_NAMES_GROUP_CELLNETD)
constexpr Group kGroup = Group::Cellnetd;
#elif defined(FIXED_NAMES_GROUP_PERIPHD)
constexpr Group kGroup = Group::Periphd;
#elif defined(FIXED_NAMES_GROUP_FRONTD)
constexpr Group kGroup = Group::Frontd;
#elif defined(FIXED_NAMES_GROUP_FILESTORED)
constexpr Group kGroup = Group::Filestored;
#endif

TEST(FixedNames, NoProgramWritesThroughALinkAtAFixedName)
{
    paneltest::TempBoardRoot board;
#if defined(FIXED_NAMES_GROUP_CORE) || defined(FIXED_NAMES_GROUP_PERIPHD) || defined(FIXED_NAMES_GROUP_FILESTORED)
    paneltest::makeFixtureDatabase(board);
    ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
    ASSERT_EQ(vtldb_reflectPanelDBTablesOnShmem(), 0u);
#endif
    for (const char *folder : {"/tmp", "/var/volatile/tmp", "/data/vtl/tmp"}) {
        fs::create_directories(board.path(folder));
    }
    board.writeFile("/customapps/logs/log4cplus_system.log", "system log lines\n");
    for (const FixedName &entry : kFixedNames) {
        // Every entry is run by its group's executable, or says why not.
        EXPECT_TRUE(entry.notRun != nullptr || entry.group != kGroup || entry.write != nullptr) << entry.name;
        if (entry.group != kGroup || entry.write == nullptr) {
            continue;
        }
        SCOPED_TRACE(std::string(entry.program) + " " + entry.name);
        Sweep sweep(board);
        if (std::string(entry.name).find('<') == std::string::npos) {
            sweep.plant(entry.name);
        }
        entry.write(sweep, entry.name);
        sweep.check();
    }
}

} // namespace fixednames
