/*
 * The fixed names of the board's shared folders ("/tmp", "/var/volatile/tmp";
 * "/data/vtl/tmp" for the writes) and its POSIX objects (queues, the shared
 * area), where a local process without root may make a name before the
 * panel does: every name a program of the panel writes, reads, creates or
 * opens there, in one table whose kind column says what is tried at it:
 *   Writes       a link to a canary is planted first: no canary may change;
 *   Reads        a link (at the name or at its first folder), a second name of
 *                a canary, another user's file, and another user's first
 *                folder above the panel's file: none is taken, the panel's
 *                own file is;
 *   Creates      another user's file (or folder) is made first, and held
 *                open: refused, or the name made anew as the panel's, and
 *                nothing the panel writes reaches the held descriptor;
 *   Queue,
 *   SharedMemory another user's object is made first, and held open: refused,
 *                or made anew as the panel's, and nothing crosses between
 *                that user's descriptor and the panel.
 * At a name the panel makes, other things than that user's own are tried
 * too, each on its own (First): what else a shared folder lets another user
 * put there (a folder holding a folder and a file, a dangling link, a pipe),
 * a process of that user's that makes the name again each time it is gone
 * (a loop), and at a name that is no folder, a loop that makes a folder there
 * and a folder of that user's with the names taken beside it that a removal
 * would move it aside to, were they made of the id of the process about to
 * make the name (the entry's code names that process: Sweep::making) and a
 * count. Each is handled as that user's file or object is: refused and left
 * as it stood, or removed and the name made as the panel's, the loop
 * outrun, the names taken beside it left alone and nothing left aside.
 * firsts() says which are tried for which kind: all but the last two at
 * queues (where the queue file system itself must refuse a folder, a link
 * and a pipe), all at the shared area, the loops and the taken names at a
 * created file, a loop at a created folder.
 * The shared folders of the sweep's board are open to all (mode 1777) as on
 * the board; another user is uid 65534 without capabilities (OtherUser.h).
 *
 * A NEW FIXED NAME IN A SHARED FOLDER, OR A NEW POSIX OBJECT, IS ADDED TO THE
 * TABLE BELOW, with the code that uses it. That code is the programs' own,
 * run in the test process: program cores cannot all be linked into one
 * executable, so this one source is built into several test executables,
 * each running the group of programs it links (FIXED_NAMES_GROUP_*). An
 * entry that is not run says why in the table.
 */
#include "MosquittoBroker.h"
#include "OtherUser.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "board_testing.h"
#include "boardenv.h"
#include "shmem.h"
#include "vtllog_capture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <mqueue.h>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifdef FIXED_NAMES_GROUP_CORE
#include "ChildProcess.h"
#include "ConfigJson.h"
#include "DrivenClock.h"
#include "Exchanges.h"
#include "FileTransferProtocol.h"
#include "FixtureDatabase.h"
#include "PeriodicDuties.h"
#include "RsuPackageBuilder.h"
#include "SystemManager.h"
#include "curlw.h"
#include "db.h"
#include "db_Certs.h"
#include "filestored_vtl.h"
#include "filexferd.h"
#include "kitcore_files.h"
#include "kitcore_logs.h"
#include "kitcore_net.h"
#include "rsu-common/FtpClientLib.h"
#include "rsu-common/rsu.h"
#include "rsu-telit/RsuInstallation.h"
#include "rsu-telit/RsuTelitCommon.h"
#include "rsu-telit/RsuUpdatePackage.h"
#include "shmem_cellular.h"
#include "shmem_reflection.h"
#endif
#ifdef FIXED_NAMES_GROUP_CELLNETD
#include "cellnetd.h"
#endif
#ifdef FIXED_NAMES_GROUP_PERIPHD
#include "BackendReports/RfStatuses.h"
#include "DataUpload/DataUpload.h"
#include "DataUpload/DataUploadUtils.h"
#include "DataUpload/RtspUpload.h"
#include "DevMgr.h"
#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "KeptDetections.h"
#include "inputs/Jy5LogsDownloader.h"
#include "kitcore_logs.h"
#include "kitcore_net.h"
#include "learn/DeviceLearnThread.h"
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
#include "shmem_reflection.h"
#endif
#ifdef FIXED_NAMES_GROUP_RADIOD
#include "Framer/FramerDrivers.h"
#include "MqttMessageProcessor.h"
#include "RadioSystem/sysOsVtl/sysOsVtl.h"
#include "rf_mdl.h"
#endif
#ifdef FIXED_NAMES_GROUP_CLOUDLINKD
#include "FixtureDatabase.h"
#include "cloudlinkd_syslogs.h"
#include "shmem_reflection.h"
#endif

namespace fixednames {

namespace fs = std::filesystem;

// The folders of the board where any user may make a name (mode 1777).
const char *const kSharedFolders[] = {"/tmp/", "/var/volatile/tmp/"};

// The name's first name in its shared folder ("/tmp/certificates" of
// "/tmp/certificates/ca/x"; the name itself for "/tmp/x"), or "".
std::string firstInShared(const std::string &name)
{
    for (const char *shared : kSharedFolders) {
        if (name.rfind(shared, 0) == 0) {
            return name.substr(0, name.find('/', std::strlen(shared)));
        }
    }
    return std::string();
}

// The board of one entry of the sweep: what is planted at a name, and what
// the program's code made of it.
class Sweep {
  public:
    /* What stands at a name a program reads, as another user may leave it
     * in a shared folder. */
    enum class Stand {
        Own,         // the panel's own file, in folders of its own: it is read
        Link,        // a link at the name, or at its first folder, to a canary
        SecondName,  // a second name (hard link) of a canary
        Theirs,      // another user's file, in folders of that user's
        TheirFolder, // the first folder another user's, the panel's file below
    };

    explicit Sweep(paneltest::TempBoardRoot &board, Stand stand = Stand::Own) : board_(board), stand_(stand) {}
    ~Sweep()
    {
        if (undo_) {
            undo_();
        }
    }
    Sweep(const Sweep &) = delete;
    Sweep &operator=(const Sweep &) = delete;

    /* Writes: a link at the system path name to a new canary file (folder:
     * a name ending in '/'), or, dangling, to a canary that must stay
     * absent. */
    void plant(const std::string &name, bool dangling = false)
    {
        std::string link = board_.path(name);
        while (link.size() > 1 && link.back() == '/') {
            link.pop_back();
        }
        const std::string canary = newCanary();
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
        canaries_.push_back({name, folder ? canary + "/inside.txt" : canary, "canary " + name, dangling, folder});
    }

    /* Reads: puts the file the program is to read at name with content, as
     * this entry's stand has it (a canary holds the content where the stand
     * leads elsewhere). */
    void place(const std::string &name, const std::string &content)
    {
        const std::string first = firstInShared(name);
        ASSERT_FALSE(first.empty()) << name << " is in no shared folder";
        const std::string below = name.substr(first.size()); // "" or "/ca/x"
        switch (stand_) {
        case Stand::Own:
            writeOwn(name, content);
            break;
        case Stand::Link: {
            const std::string canary = newCanary();
            board_.writeFile(canary + below, content);
            fs::create_symlink(board_.path(canary), board_.path(first));
            canaries_.push_back({name, canary + below, content, false, false});
            break;
        }
        case Stand::SecondName: {
            const std::string canary = newCanary();
            board_.writeFile(canary, content);
            ASSERT_EQ(link(board_.path(canary).c_str(), board_.path(name).c_str()), 0) << strerror(errno);
            canaries_.push_back({name, canary, content, false, false});
            break;
        }
        case Stand::Theirs:
            for (size_t at = first.size(); at < name.size(); at = name.find('/', at + 1)) {
                ASSERT_TRUE(paneltest::makeAsOtherUser(board_.path(name.substr(0, at)), std::nullopt)) << name;
            }
            ASSERT_TRUE(paneltest::makeAsOtherUser(board_.path(name), content)) << name;
            break;
        case Stand::TheirFolder:
            ASSERT_TRUE(paneltest::makeAsOtherUser(board_.path(first), std::nullopt)) << name;
            writeOwn(name, content);
            break;
        }
    }

    /* The panel's own file at name, its missing folders made as its own
     * (mode 0755 whatever the umask). */
    void writeOwn(const std::string &name, const std::string &content)
    {
        for (size_t at = name.find('/', 1); at != std::string::npos; at = name.find('/', at + 1)) {
            const std::string folder = board_.path(name.substr(0, at));
            if (fs::create_directory(folder)) {
                fs::permissions(folder, static_cast<fs::perms>(0755));
            }
        }
        board_.writeFile(name, content);
    }

    /* Reads, Creates and objects: what the program's code did with the
     * name: took what stood there (read it, made it anew, opened it), or
     * not (refused it). */
    void took(bool taken) { took_ = taken; }
    /* Creates and the shared area: the program's code names the process that
     * is about to make the name (this one, or the one it starts for it),
     * right before that process does: what the entry's First puts there for
     * that process's id goes there first. */
    void making(pid_t maker)
    {
        maker_ = maker;
        if (forMaker_) {
            forMaker_(maker);
        }
    }
    void forMaker(std::function<void(pid_t)> plant) { forMaker_ = std::move(plant); }
    const std::optional<pid_t> &maker() const { return maker_; }
    const std::optional<bool> &taken() const { return took_; }
    /* Ends the program's work once the entry is checked: ended before, it
     * would remove what is checked (a thread's end removes its queue). */
    void afterCheck(std::function<void()> undo) { undo_ = std::move(undo); }

    /* Every canary as it was planted. */
    void check() const
    {
        for (const Canary &c : canaries_) {
            const std::string path = board_.path(c.path);
            if (c.folder) {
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
                EXPECT_EQ(paneltest::readFile(path), c.content) << "written through the link at " << c.name;
            }
        }
    }

    paneltest::TempBoardRoot &board() { return board_; }

  private:
    struct Canary {
        std::string name;
        std::string path;
        std::string content;
        bool dangling;
        bool folder;
    };
    static std::string newCanary()
    {
        static int planted = 0;
        return "/data/vtl/canaries/" + std::to_string(++planted);
    }
    paneltest::TempBoardRoot &board_;
    const Stand stand_;
    std::optional<bool> took_;
    std::optional<pid_t> maker_;
    std::function<void(pid_t)> forMaker_;
    std::function<void()> undo_;
    std::vector<Canary> canaries_;
};

enum class Kind { Writes, Reads, Creates, Queue, SharedMemory };

/* What another user puts first at a name the panel makes: its own file,
 * folder or object, held open; what else a shared folder lets it put there;
 * a loop that makes the name again each time it is gone; at a name that is
 * no folder, a loop that makes a folder there each time it is gone, and a
 * folder of that user's with the names beside it that a removal by the
 * process that makes the name would move it aside to, were they made of
 * that process's id and a count (AsideTaken). */
enum class First { Theirs, Folder, DanglingLink, Pipe, Loop, FolderLoop, AsideTaken };

std::vector<First> firsts(Kind kind, const std::string &name)
{
    switch (kind) {
    case Kind::Creates:
        if (name.back() == '/') {
            return {First::Theirs, First::Loop};
        }
        return {First::Theirs, First::Loop, First::FolderLoop, First::AsideTaken};
    case Kind::Queue:
        return {First::Theirs, First::Folder, First::DanglingLink, First::Pipe, First::Loop};
    case Kind::SharedMemory:
        return {First::Theirs, First::Folder,     First::DanglingLink, First::Pipe,
                First::Loop,   First::FolderLoop, First::AsideTaken};
    default:
        return {};
    }
}

// The executables that carry the sweep, each running the programs it links;
// Messenger: none yet (its entries say why they are not run).
enum class Group { Core, Cellnetd, Periphd, Frontd, Filestored, Radiod, Cloudlinkd, Messenger };

/* Runs the program's code for the entry's name: the code that writes,
 * reads, creates or opens it. Names made at run time (an account number,
 * the board's time) are planted by the writer itself before it runs that
 * code; a reader puts its file in place with Sweep::place, and every entry
 * but a writer says what its code did with Sweep::took. */
using Run = void (*)(Sweep &, const std::string &name);

struct FixedName {
    Kind kind;
    Group group;
    const char *program; // whose code uses it
    const char *name;    // as the sources write it; "<...>": made at run time
    Run run;             // nullptr where this executable does not link that code
    const char *notRun;  // why the entry is not run anywhere (nullptr: it is)
};

// The TLS files a program hands to its library by name: name as the entry's
// stand has it, the others the panel's own.
void placeTlsFiles(Sweep &s, const std::string &name, std::initializer_list<std::string> files)
{
    s.place(name, "TLS file");
    for (const std::string &file : files) {
        if (file != name) {
            s.writeOwn(file, "TLS file");
        }
    }
}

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

// The import's scripts, each one that succeeds.
void installImportScripts(Sweep &s)
{
    for (const char *script : {"json2db", "apply-sqlite", "db-fix-learned"}) {
        const std::string path = std::string("/data/vtl/scripts/") + script;
        s.board().writeFile(path, "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(chmod(s.board().path(path).c_str(), 0755), 0);
    }
}

void writeDatabaseUpdate(Sweep &s, const std::string &)
{
    installImportScripts(s);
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

void createCertificatesFolder(Sweep &s, const std::string &name)
{
    s.took(writecert((name + "ca/").c_str(), "certificate_authority_filename", "certificate") == 0);
}

void resetWithCertificatesFolder(Sweep &s, const std::string &name)
{
    resetToFactory(s, name);
    s.took(false); // a reset makes nothing there: it empties the panel's folder
}

// filexferd's read for the tool: the file a read request sends.
void readForTool(Sweep &s, const std::string &name)
{
    s.place(name, "the panel's file");
    FileTransferProtocol p;
    p.fileName = name;
    s.took(p.openInput());
}

// filexferd's post operation on a certificates document the tool wrote.
void readCertificatesDocument(Sweep &s, const std::string &name)
{
    s.place(name, R"({"keyPem": "key", "certPem": "certificate"})");
    s.took(!FTPostOperation::loadCerts(name).empty());
}

// filexferd's post operation on the tool's configuration: deciphered and
// unpacked for upkeepd's import.
void readToolConfiguration(Sweep &s, const std::string &name)
{
    s.board().writeFile("/sim/document.json", "{}\n");
    std::string packed;
    ASSERT_EQ(gzip_archive_file("/sim/document.json", packed), 0);
    ASSERT_EQ(cipherFile(packed, "/sim/document.enc", true), 0);
    s.place(name, paneltest::readFile(s.board().path("/sim/document.enc")));
    FTPostOperation::importConfigurationFile(name, true);
    s.took(fs::exists(s.board().path(FT_CONFIG_IMPORT_FILE)));
}

// libbasics' cipher of the log that goes out (filexferd's read of type 9,
// upkeepd's log upload).
void readLogToEncrypt(Sweep &s, const std::string &name)
{
    s.place(name, "history lines\n");
    std::string key;
    ASSERT_EQ(generate_log_key(key), 0);
    std::string path = name;
    s.took(encrypt_log_file(path, key) == 0);
}

void readRebootMarker(Sweep &s, const std::string &name)
{
    s.place(name, "");
    s.took(upkeepd::rebootMarkerPresent());
}

// upkeepd's import of a configuration document: the service tool's (a
// download goes through the same validation and scripts).
void readDocumentToImport(Sweep &s, const std::string &name)
{
    installImportScripts(s);
    s.board().writeFile(CONFIG_JSON_SCHEMA_PATH, "{}");
    static ConfigJsonQubp builder;
    upkeepd::setConfigBuilder(&builder);
    s.place(name, "{}");
    s.took(upkeepd::HandleJsonDownloadMP(name.c_str()) == VTL_NO_ERROR);
    upkeepd::setConfigBuilder(nullptr);
}

// upkeepd's HTTPS download of an update image.
void readUpdateTlsFile(Sweep &s, const std::string &name)
{
    placeTlsFiles(s, name, {RSU_CA_FILE, RSU_CLIENT_CERT_FILE, RSU_CLIENT_KEY_FILE});
    int curl = 0;
    uint16_t http = 0;
    // Nothing listens at the port: a transfer that may go on ends at its connection.
    httpsget(&curl, &http, "127.0.0.1", "/image.bin", static_cast<uint16_t>(paneltest::freeLoopbackPort()), nullptr,
             "/tmp/image.bin");
    s.took(curl != CURLE_SSL_CACERT_BADFILE);
}

void openUpdateMailboxes(Sweep &s, const std::string &)
{
    // As at upkeepd's start: none made yet.
    rsu_event_mq = static_cast<mqd_t>(-1);
    rsu_resp_mq = static_cast<mqd_t>(-1);
    s.took(RSU_CreateMailboxes() == 1);
}

void openFilexferdQueues(Sweep &s, const std::string &)
{
    s.took(filexferd::openQueues() != static_cast<mqd_t>(-1));
}

// The shared area as a program attaches to it and as upkeepd makes it at
// boot: each in a process of its own (this one has it mapped). The one that
// makes it waits, under its id, for a pipe of the board to open, so that
// what is put there for that id is there before it starts.
void openSharedArea(Sweep &s, const std::string &)
{
    paneltest::ChildProcess attach(LIBSTORE_SHMEM_PROBE, {"bytes", "0:8"}, s.board().environment());
    ASSERT_TRUE(attach.wait());
    // Refused with its line: another user's object, or no object at all.
    const std::string said = attach.output();
    EXPECT_EQ(attach.exitCode(), 1) << "another user's area was used: " << said;
    EXPECT_TRUE(said.find("Shared memory") != std::string::npos && said.find("uid 65534") != std::string::npos &&
                said.find(": not used") != std::string::npos)
        << said;
    const std::string gate = s.board().path("/sim/boot-gate");
    unlink(gate.c_str());
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0) << strerror(errno);
    paneltest::ChildProcess boot("/bin/sh",
                                 {"-c", "exec 3<\"$0\" && exec 3<&- && exec \"$1\" create", gate, LIBSTORE_SHMEM_PROBE},
                                 s.board().environment());
    s.making(boot.pid());
    int open = -1;
    EXPECT_TRUE(paneltest::waitUntil([&] {
        return (open = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
    })) << "the probe never waited for its start";
    if (open >= 0) {
        close(open);
    }
    ASSERT_TRUE(boot.wait());
    unlink(gate.c_str());
    s.took(boot.exitCode() == 0);
}

#define CORE(run) run
#else
#define CORE(run) nullptr
#endif

// ---- cellnetd ----------------------------------------------------------------------------

#ifdef FIXED_NAMES_GROUP_CELLNETD
void writeApnRebootCount(Sweep &, const std::string &)
{
    LTE_setApnRebootCount(3);
    EXPECT_EQ(LTE_apnRebootCount(), 3u);
}
void openJammingQueue(Sweep &s, const std::string &)
{
    s.took(init_jamming_detection());
    s.afterCheck(deinit_jamming_detection);
}

void openSupervisorQueue(Sweep &s, const std::string &)
{
    lteNetworkMngrData_s state{};
    s.took(cellnetd_openSupervisorQueue(&state));
}
#define CELLNETD(run) run
#else
#define CELLNETD(run) nullptr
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

// The radio queues: periphd writes "/RfMqttQ" and reads "/DevMqttQ".
void openRadioQueues(Sweep &s, const std::string &)
{
    s.took(PERIPHD_DirectQueueToRadiodInit() == 0);
}

void openLearnQueue(Sweep &s, const std::string &)
{
    s.took(DeviceLearnThread::instance().threadInit() == 0);
}

void openUploadQueue(Sweep &s, const std::string &)
{
    s.took(DataUpload::getInstance()->dataUploadThread_init() == 0);
}

void openRtspUploadQueue(Sweep &s, const std::string &)
{
    s.took(RtspUpload::getInstance()->OfflineRtspUpload_init() == 0);
}
#define PERIPHD(run) run
#else
#define PERIPHD(run) nullptr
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
#define FRONTD(run) run
#else
#define FRONTD(run) nullptr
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
// A download's local file (commands 1 and 10, 6 for a key): made anew.
void createLocalFile(Sweep &s, const std::string &name)
{
    const bool key = name.size() > 4 && name.compare(name.size() - 4, 4, ".key") == 0;
    s.making(getpid());
    const int fd = filestored::localFileIn(name, FILESTORED_LOCAL_FOLDER).create(key ? 0600 : 0644);
    s.took(fd >= 0);
    if (fd >= 0) {
        EXPECT_EQ(write(fd, "the panel's", 11), 11);
        close(fd);
    }
}

// Command 7: a certificate of "/tmp/" installed in "/tmp/certificates/crt/".
void installLocalCertificate(Filestored &filestored, const std::string &name)
{
    s_FilestoredCertPayload payload{};
    std::snprintf(payload.text, sizeof payload.text, "%s", FILESTORED_LOCAL_FOLDER);
    payload.certType = CERT_TYPE_CLIENT_CERTIFICATE;
    std::snprintf(payload.fileName, sizeof payload.fileName, "%s", name.c_str());
    filestored.handleCertAction(payload, CERT_ACTION_LOCAL);
}

void installIntoCertificatesFolder(Sweep &s, const std::string &name)
{
    Filestored &filestored = Filestored::getInstance();
    filestored.initUtils();
    s.board().writeFile("/tmp/local.crt", "certificate");
    installLocalCertificate(filestored, "local.crt");
    s.took(fs::exists(s.board().path(name + "crt/local.crt")));
}

// A local file a request sends (commands 2, 3 and 11).
void readLocalFile(Sweep &s, const std::string &name)
{
    s.place(name, "{}");
    const int fd = filestored::localFileIn(name, FILESTORED_LOCAL_FOLDER).openForReading();
    s.took(fd >= 0);
    if (fd >= 0) {
        close(fd);
    }
}

void readLocalCertificate(Sweep &s, const std::string &name)
{
    Filestored &filestored = Filestored::getInstance();
    filestored.initUtils();
    s.place(name, "certificate");
    const std::string file = name.substr(std::strlen(FILESTORED_LOCAL_FOLDER));
    installLocalCertificate(filestored, file);
    s.took(fs::exists(s.board().path(FILESTORED_CERT_FOLDER "crt/" + file)));
}

// An HTTPS transfer (command 10): its TLS files go to libcurl.
void readTransferTlsFile(Sweep &s, const std::string &name)
{
    Filestored &filestored = Filestored::getInstance();
    filestored.initUtils();
    const bool kwb = name == filestored.m_pCAKWBCertFile;
    placeTlsFiles(
        s, name,
        {kwb ? filestored.m_pCAKWBCertFile : filestored.m_pCACertFile, filestored.m_pCertFile, filestored.m_pKeyName});
    vtllog::Capture log;
    // Nothing listens at the port: a transfer that may go on ends at its connection.
    const int port = paneltest::freeLoopbackPort();
    filestored.recvConfigFileFromBackend("/tmp/cfg.json", "https://127.0.0.1:" + std::to_string(port) + "/cfg.json",
                                         port, "lo", kwb ? CERT_TYPE_KWB_CA_CERTIFICATE : CERT_TYPE_CA_CERTIFICATE);
    s.took(!log.contains("invalid certificate(s)"));
}
#define FILESTORED(run) run
#else
#define FILESTORED(run) nullptr
#endif

// ---- radiod ------------------------------------------------------------------------------

#ifdef FIXED_NAMES_GROUP_RADIOD
// radiod writes "/DevMqttQ" (periphd reads it).
void openDeviceManagerQueue(Sweep &s, const std::string &)
{
    s.took(RfMdl_DirectQueueToDevMgrInit() == 1);
}

// "/RfMqttQ" and "/RfOutCmdMsgsQ", both read by radiod.
void openCommandQueues(Sweep &s, const std::string &)
{
    s.took(MqttMessageProcessor_Init() == 1);
    s.afterCheck([] { MqttMessageProcessor_Close(); });
}

// The chip link's receive mailbox, as RadioCom_Init makes it.
void openChipMailbox(Sweep &s, const std::string &name)
{
    sysOsVtl_mail_t mail{};
    s.took(sysOsVtl_MailCreate(name.c_str(), 4, 16, &mail) == 0);
}

void openFramerQueue(Sweep &s, const std::string &)
{
    s.took(Framer_PortInitEventMechanism() == FRAMER_STATUS_SUCCESS);
}
#define RADIOD(run) run
#else
#define RADIOD(run) nullptr
#endif

// ---- cloudlinkd --------------------------------------------------------------------------

#ifdef FIXED_NAMES_GROUP_CLOUDLINKD
// The system-log transfer's queue, made when a transfer starts.
void openSystemLogQueue(Sweep &s, const std::string &)
{
    MqttSystemLogs &logs = MqttSystemLogs::getInstance();
    logs.startSystemLogTransmission(20000);
    s.took(logs.isActive());
    s.afterCheck([&logs] { logs.stopSystemLogTransmission(); });
}
#define CLOUDLINKD(run) run
#else
#define CLOUDLINKD(run) nullptr
#endif

// ---- The table ---------------------------------------------------------------------------

// clang-format off
const FixedName kFixedNames[] = {
    // libkitcore's log archives: filexferd's reads of types 3 and 7, upkeepd's log upload.
    {Kind::Writes, Group::Core, "filexferd", "/tmp/log4cplus.log.gz", CORE(writeSystemLogArchive), nullptr},
    {Kind::Writes, Group::Core, "filexferd", "/tmp/log4cplus.log", CORE(writeHistoryArchive), nullptr},
    {Kind::Writes, Group::Core, "filexferd", "/tmp/log4cplus.log.enc", CORE(writeEncryptedLog), nullptr},
    // filexferd's configuration export (read of type 1).
    {Kind::Writes, Group::Core, "filexferd", "/tmp/config_export.json", CORE(writeConfigurationExport), nullptr},
    {Kind::Writes, Group::Core, "filexferd", "/tmp/config_export.json.gz", CORE(writeConfigurationExport), nullptr},
    {Kind::Writes, Group::Core, "filexferd", "/tmp/CONFIG.json", CORE(writeConfigurationExport), nullptr},
    // filexferd's writes of the tool's files and its post operations.
    {Kind::Writes, Group::Core, "filexferd", "/tmp/PUBLIC_KEY.bin", CORE(writeToolFile), nullptr},
    {Kind::Writes, Group::Core, "filexferd", "/tmp/CA_CERTIFICATE.bin", CORE(writeToolFile), nullptr},
    {Kind::Writes, Group::Core, "filexferd", "/tmp/PRIVATE_KEY.bin", CORE(writeToolFile), nullptr},
    {Kind::Writes, Group::Core, "filexferd", "/tmp/CA_CERTIFICATES.json", CORE(writeToolFile), nullptr},
    {Kind::Writes, Group::Core, "filexferd", "/tmp/PRIV_PUB_KEYS.json", CORE(writeToolFile), nullptr},
    {Kind::Writes, Group::Core, "filexferd", "/tmp/caCertPem.bin", CORE(writeCertificateMember), nullptr},
    {Kind::Writes, Group::Core, "filexferd", "/tmp/caCertPemKWB.bin", CORE(writeCertificateMember), nullptr},
    {Kind::Writes, Group::Core, "filexferd", "/tmp/keyPem.bin", CORE(writeCertificateMember), nullptr},
    {Kind::Writes, Group::Core, "filexferd", "/tmp/certPem.bin", CORE(writeCertificateMember), nullptr},
    {Kind::Writes, Group::Core, "filexferd", "/tmp/config_import.json.gz", CORE(writeConfigurationImport), nullptr},
    {Kind::Writes, Group::Core, "filexferd", "/tmp/config_import.json", CORE(writeConfigurationImport), nullptr},
    // libstore: the certificates every program reads, the last provider.
    {Kind::Writes, Group::Core, "libstore", "/tmp/certificates/ca/certificate_authority_filename", CORE(writeCertificate), nullptr},
    {Kind::Writes, Group::Core, "libstore", "/tmp/certificates/ca/certificate_authority_kwb_filename", CORE(writeCertificate), nullptr},
    {Kind::Writes, Group::Core, "libstore", "/tmp/certificates/key/private_key_filename", CORE(writeCertificate), nullptr},
    {Kind::Writes, Group::Core, "libstore", "/tmp/certificates/crt/publick_key_filename", CORE(writeCertificate), nullptr},
    {Kind::Writes, Group::Core, "libstore", "/tmp/certificates/", CORE(writeCertificate), nullptr},
    // filestored's certificate installation (commands 6 and 7).
    {Kind::Writes, Group::Filestored, "filestored", "/tmp/certificates/", FILESTORED(installCertificates), nullptr},
    {Kind::Writes, Group::Core, "libstore", "/data/vtl/tmp/last_mcc_mnc.txt", CORE(writeLastProvider), nullptr},
    {Kind::Writes, Group::Core, "libstore", "/data/vtl/tmp/last_mcc_mnc.txt.tmp", CORE(writeLastProvider), nullptr},
    // upkeepd's software update.
    {Kind::Writes, Group::Core, "upkeepd", "/tmp/RSU/", CORE(writeUpdatePackage), nullptr},
    {Kind::Writes, Group::Core, "upkeepd", "/tmp/hashes.txt", CORE(writeUpdatePackage), nullptr},
    {Kind::Writes, Group::Core, "upkeepd", "/tmp/hashes.sig", CORE(writeUpdatePackage), nullptr},
    {Kind::Writes, Group::Core, "upkeepd", "/tmp/hashes_recreated.txt", CORE(writeUpdatePackage), nullptr},
    {Kind::Writes, Group::Core, "upkeepd", "/data/vtl/tmp/xel.rollback.db", CORE(writeDatabaseCopy), nullptr},
    // upkeepd's configuration import (also the copy kept before it), its reports and log upload.
    {Kind::Writes, Group::Core, "upkeepd", "/tmp/modify-db.sql", CORE(writeDatabaseUpdate), nullptr},
    {Kind::Writes, Group::Core, "upkeepd", "/data/vtl/tmp/xel.import.db", CORE(writeDatabaseUpdate), nullptr},
    {Kind::Writes, Group::Core, "upkeepd", "<document>.gz, <document>.gz.b64", CORE(writeDatabaseUpdate), nullptr},
    {Kind::Writes, Group::Core, "upkeepd", "/tmp/<account>.json", CORE(writeFirmwareReport), nullptr},
    {Kind::Writes, Group::Core, "upkeepd", "/tmp/<account>_<time>_KWB_<serial>.log(.gz), _QNB_ (.enc, .b64)", CORE(writeLogUpload),
     nullptr},
    // upkeepd's factory reset empties its folders, the certificates' among them.
    {Kind::Writes, Group::Core, "upkeepd", "/tmp/certificates/", CORE(resetToFactory), nullptr},
    {Kind::Writes, Group::Core, "upkeepd", "/var/volatile/tmp/NEED-REBOOT", nullptr,
     "only removed, with unlink(), which removes a link as a link, in the procedure's endless loop"},
    {Kind::Reads, Group::Core, "upkeepd", "/var/volatile/tmp/NEED-REBOOT", CORE(readRebootMarker), nullptr},
    // The bench's factory reset removes the copies.
    {Kind::Writes, Group::Core, "libbenchcmd", "/data/vtl/tmp/xel.backup.db", CORE(removeFile), nullptr},
    {Kind::Writes, Group::Core, "libbenchcmd", "/data/vtl/tmp/certs.db", CORE(removeFile), nullptr},
    {Kind::Writes, Group::Core, "libstore", "/data/vtl/tmp/xel.db", nullptr,
     "the database: opened only where no other user can write (checked when it is opened, libstore's tests)"},
    {Kind::Writes, Group::Cellnetd, "cellnetd", "/data/vtl/tmp/cellnetd_apn_reboots", CELLNETD(writeApnRebootCount), nullptr},
    {Kind::Writes, Group::Periphd, "periphd", "/tmp/<account>_<time>_<type>_<id>_<serial>.log", PERIPHD(writeJy5Log), nullptr},
    {Kind::Writes, Group::Periphd, "periphd", "/tmp/Rf-All-Devices-Status.json", PERIPHD(writeDevicesStatus), nullptr},
    // Plain clips and pictures on their way out.
    {Kind::Writes, Group::Periphd, "periphd", "/tmp/photos/", PERIPHD(writeClipCopy), nullptr},
    // Kept detections: in root's "/var/volatile", beside the shared folder (no
    // other user makes a name there; what one leaves in "/var/volatile/tmp" is
    // periphd_tests' PeriphdTest, NothingAnotherUserLeavesSwitchesTheKeepingOff;
    // what one puts at the folder's name where "/var/volatile" is open to all
    // is WhatAnotherUserPutsAtTheKeptFolderOfAnOpenVolatileIsRemoved).
    {Kind::Writes, Group::Periphd, "periphd", "/var/volatile/periphd-kept/", PERIPHD(writeKeptDetection), nullptr},
    {Kind::Writes, Group::Filestored, "filestored", "/tmp/photos/", FILESTORED(deliverPicture), nullptr},
    {Kind::Writes, Group::Frontd, "frontd", "/tmp/RECORD_2S.pcm.wav", FRONTD(writeAudioTestRecord), nullptr},

    // ---- Names read ----
    // filexferd's reads for the tool (types 1, 4 to 6, 8, 9 and 12, 3 and 7).
    {Kind::Reads, Group::Core, "filexferd", "/tmp/PUBLIC_KEY.bin", CORE(readForTool), nullptr},
    {Kind::Reads, Group::Core, "filexferd", "/tmp/CA_CERTIFICATE.bin", CORE(readForTool), nullptr},
    {Kind::Reads, Group::Core, "filexferd", "/tmp/PRIVATE_KEY.bin", CORE(readForTool), nullptr},
    {Kind::Reads, Group::Core, "filexferd", "/tmp/CA_CERTIFICATES.json", CORE(readForTool), nullptr},
    {Kind::Reads, Group::Core, "filexferd", "/tmp/PRIV_PUB_KEYS.json", CORE(readForTool), nullptr},
    {Kind::Reads, Group::Core, "filexferd", "/tmp/Rf-All-Devices-Status.json", CORE(readForTool), nullptr},
    {Kind::Reads, Group::Core, "filexferd", "/tmp/CONFIG.json", CORE(readForTool), nullptr},
    {Kind::Reads, Group::Core, "filexferd", "/tmp/log4cplus.log.gz", CORE(readForTool), nullptr},
    {Kind::Reads, Group::Core, "filexferd", "/tmp/log4cplus.log.enc", CORE(readForTool), nullptr},
    // filexferd's post operations on what the tool wrote.
    {Kind::Reads, Group::Core, "filexferd", "/tmp/CA_CERTIFICATES.json", CORE(readCertificatesDocument), nullptr},
    {Kind::Reads, Group::Core, "filexferd", "/tmp/PRIV_PUB_KEYS.json", CORE(readCertificatesDocument), nullptr},
    {Kind::Reads, Group::Core, "filexferd", "/tmp/CONFIG.json", CORE(readToolConfiguration), nullptr},
    {Kind::Reads, Group::Core, "libbasics", "/tmp/log4cplus.log", CORE(readLogToEncrypt), nullptr},
    // upkeepd's configuration import, and the TLS files of its update download.
    {Kind::Reads, Group::Core, "upkeepd", "/tmp/config_import.json", CORE(readDocumentToImport), nullptr},
    {Kind::Reads, Group::Core, "upkeepd", "/tmp/certificates/ca/certificate_authority_kwb_filename", CORE(readUpdateTlsFile), nullptr},
    {Kind::Reads, Group::Core, "upkeepd", "/tmp/certificates/crt/publick_key_filename", CORE(readUpdateTlsFile), nullptr},
    {Kind::Reads, Group::Core, "upkeepd", "/tmp/certificates/key/private_key_filename", CORE(readUpdateTlsFile), nullptr},
    // filestored's local files and the TLS files of its transfers.
    {Kind::Reads, Group::Filestored, "filestored", "/tmp/cfg.json", FILESTORED(readLocalFile), nullptr},
    {Kind::Reads, Group::Filestored, "filestored", "/tmp/local.crt", FILESTORED(readLocalCertificate), nullptr},
    {Kind::Reads, Group::Filestored, "filestored", "/tmp/certificates/ca/certificate_authority_filename", FILESTORED(readTransferTlsFile), nullptr},
    {Kind::Reads, Group::Filestored, "filestored", "/tmp/certificates/ca/certificate_authority_kwb_filename", FILESTORED(readTransferTlsFile), nullptr},
    {Kind::Reads, Group::Filestored, "filestored", "/tmp/certificates/crt/publick_key_filename", FILESTORED(readTransferTlsFile), nullptr},
    {Kind::Reads, Group::Filestored, "filestored", "/tmp/certificates/key/private_key_filename", FILESTORED(readTransferTlsFile), nullptr},
    // The other TLS clients read the same three files.
    {Kind::Reads, Group::Periphd, "periphd", "/tmp/certificates/ (ca, crt, key: the key service's TLS files)", nullptr,
     "read by a tag's key request on a thread of its own, over HTTPS: periphd_plimsot_tests' PlimsotTest, "
     "ACertificatesFolderAnotherUserMadeFirstIsNeverTrusted"},
    {Kind::Reads, Group::Cloudlinkd, "cloudlinkd", "/tmp/certificates/ (ca, crt, key: the back-end link's TLS files)", nullptr,
     "read by paho when the link connects, in cloudlinkd's task chain: cloudlinkd_process_tests' CloudlinkdTls, "
     "ACertificatesFolderAnotherUserMadeFirstIsNeverTrusted"},
    {Kind::Reads, Group::Radiod, "radiod", "/tmp/RSU/<image>", nullptr,
     "an image is read to be copied to the radio chip: radiod_tests' RadiodOperations, "
     "AnImageThatIsNotThePanelsOwnIsRefused, with the chip's simulator"},

    // ---- Names created: another user's made first ----
    {Kind::Creates, Group::Filestored, "filestored", "/tmp/cfg.json", FILESTORED(createLocalFile), nullptr},
    {Kind::Creates, Group::Filestored, "filestored", "/tmp/panel.key", FILESTORED(createLocalFile), nullptr},
    {Kind::Creates, Group::Core, "libstore", "/tmp/certificates/", CORE(createCertificatesFolder), nullptr},
    {Kind::Creates, Group::Filestored, "filestored", "/tmp/certificates/", FILESTORED(installIntoCertificatesFolder), nullptr},
    {Kind::Creates, Group::Core, "upkeepd", "/tmp/certificates/", CORE(resetWithCertificatesFolder), nullptr},

    // ---- POSIX objects: another user's made first ----
    {Kind::Queue, Group::Periphd, "periphd", "/DevMqttQ", PERIPHD(openRadioQueues), nullptr},
    {Kind::Queue, Group::Periphd, "periphd", "/RfMqttQ", PERIPHD(openRadioQueues), nullptr},
    {Kind::Queue, Group::Radiod, "radiod", "/DevMqttQ", RADIOD(openDeviceManagerQueue), nullptr},
    {Kind::Queue, Group::Radiod, "radiod", "/RfMqttQ", RADIOD(openCommandQueues), nullptr},
    {Kind::Queue, Group::Radiod, "radiod", "/RfOutCmdMsgsQ", RADIOD(openCommandQueues), nullptr},
    {Kind::Queue, Group::Radiod, "radiod", "/RadComRxQ", RADIOD(openChipMailbox), nullptr},
    {Kind::Queue, Group::Radiod, "radiod", "/FramerQ", RADIOD(openFramerQueue), nullptr},
    {Kind::Queue, Group::Periphd, "periphd", "/DeviceLearnMq", PERIPHD(openLearnQueue), nullptr},
    {Kind::Queue, Group::Periphd, "periphd", "/dUMq", PERIPHD(openUploadQueue), nullptr},
    {Kind::Queue, Group::Periphd, "periphd", "/rUMq", PERIPHD(openRtspUploadQueue), nullptr},
    {Kind::Queue, Group::Core, "upkeepd", "/RSUHandler", CORE(openUpdateMailboxes), nullptr},
    {Kind::Queue, Group::Core, "upkeepd", "/RSUResp", CORE(openUpdateMailboxes), nullptr},
    {Kind::Queue, Group::Core, "filexferd", "/filexferd", CORE(openFilexferdQueues), nullptr},
    {Kind::Queue, Group::Core, "filexferd", "/filexferd_post_op", CORE(openFilexferdQueues), nullptr},
    {Kind::Queue, Group::Cellnetd, "cellnetd", "/Jamm", CELLNETD(openJammingQueue), nullptr},
    {Kind::Queue, Group::Cellnetd, "cellnetd", "/StatusSupervisor", CELLNETD(openSupervisorQueue), nullptr},
    {Kind::Queue, Group::Cloudlinkd, "cloudlinkd", "/SyslogMqtt", CLOUDLINKD(openSystemLogQueue), nullptr},
    {Kind::Queue, Group::Cloudlinkd, "cloudlinkd", "/MQTTCom", nullptr,
     "made by cloudlinkd_Driver_Init, which then starts the program's frame (broker, stop signals) in its "
     "process; made as \"/SyslogMqtt\" is, by boardenv::recreateQueue"},
    {Kind::Queue, Group::Messenger, "messenger", "/messengerPoseseHandler, /messengerPosesoHandler", nullptr,
     "the messenger's tests carry no group of the sweep; both are made as the queues above are, by "
     "boardenv::recreateQueue (MESSENGER_OpenEventQueue, MESSENGER_OpenCommandQueue)"},
    // Last: the board's area made anew leaves this process's mapping apart.
    {Kind::SharedMemory, Group::Core, "libstore", "/panelSharedMemory", CORE(openSharedArea), nullptr},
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
#elif defined(FIXED_NAMES_GROUP_RADIOD)
constexpr Group kGroup = Group::Radiod;
#elif defined(FIXED_NAMES_GROUP_CLOUDLINKD)
constexpr Group kGroup = Group::Cloudlinkd;
#endif

// The size of the queue messages another user's queue takes.
constexpr size_t kOtherUsersMessage = 16;

const char *nameOf(Kind kind)
{
    switch (kind) {
    case Kind::Writes:
        return "writes";
    case Kind::Reads:
        return "reads";
    case Kind::Creates:
        return "creates";
    case Kind::Queue:
        return "opens the queue";
    case Kind::SharedMemory:
        return "opens the shared object";
    }
    return "?";
}

const char *nameOf(Sweep::Stand stand)
{
    switch (stand) {
    case Sweep::Stand::Own:
        return "the panel's own file";
    case Sweep::Stand::Link:
        return "a link";
    case Sweep::Stand::SecondName:
        return "a second name";
    case Sweep::Stand::Theirs:
        return "another user's file";
    case Sweep::Stand::TheirFolder:
        return "another user's folder";
    }
    return "?";
}

const char *nameOf(First first)
{
    switch (first) {
    case First::Theirs:
        return "another user's own, held open";
    case First::Folder:
        return "another user's folder";
    case First::DanglingLink:
        return "another user's dangling link";
    case First::Pipe:
        return "another user's pipe";
    case First::Loop:
        return "another user's loop that makes it again";
    case First::FolderLoop:
        return "another user's loop that makes a folder there again";
    case First::AsideTaken:
        return "another user's folder, and the names a removal would move it aside to taken first";
    }
    return "?";
}

paneltest::Planted plantedOf(First first)
{
    return first == First::Folder || first == First::AsideTaken ? paneltest::Planted::Folder
           : first == First::DanglingLink                       ? paneltest::Planted::DanglingLink
                                                                : paneltest::Planted::Pipe;
}

// As many as a removal's count went through in the making's 5 s, were the
// names made of the process's id and that count.
constexpr int kAsideNamesTaken = 60000;

// Each entry, and each stand of a read one, starts on empty shared folders.
void emptySharedFolders(paneltest::TempBoardRoot &board)
{
    for (const char *shared : kSharedFolders) {
        for (const fs::directory_entry &e : fs::directory_iterator(board.path(shared))) {
            fs::remove_all(e.path());
        }
    }
}

void sweepWrites(paneltest::TempBoardRoot &board, const FixedName &entry)
{
    Sweep sweep(board);
    if (std::string(entry.name).find('<') == std::string::npos) {
        sweep.plant(entry.name);
    }
    entry.run(sweep, entry.name);
    sweep.check();
}

// What another user may leave at a name that is read: a second name only in
// the shared folder itself, a folder of its own only above a name in one.
void sweepReads(paneltest::TempBoardRoot &board, const FixedName &entry)
{
    using Stand = Sweep::Stand;
    const std::vector<Stand> stands =
        firstInShared(entry.name) == entry.name
            ? std::vector<Stand>{Stand::Own, Stand::Link, Stand::SecondName, Stand::Theirs}
            : std::vector<Stand>{Stand::Own, Stand::Link, Stand::Theirs, Stand::TheirFolder};
    for (const Stand stand : stands) {
        SCOPED_TRACE(nameOf(stand));
        emptySharedFolders(board);
        Sweep sweep(board, stand);
        entry.run(sweep, entry.name);
        ASSERT_TRUE(sweep.taken().has_value()) << "the entry does not say what the program's code did";
        EXPECT_EQ(*sweep.taken(), stand == Stand::Own) << (stand == Stand::Own ? "not read" : "taken");
        sweep.check();
    }
}

// What the other user's descriptor of its file reads, or of its folder: the
// names there and the content of its file.
std::string heldContent(int held, bool folder)
{
    const int file = folder ? openat(held, "theirs.txt", O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : dup(held);
    std::string content(64, '\0');
    const ssize_t n = file >= 0 ? pread(file, content.data(), content.size(), 0) : -1;
    if (file >= 0) {
        close(file);
    }
    content.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (folder) {
        std::vector<std::string> names;
        for (const fs::directory_entry &e : fs::directory_iterator("/proc/self/fd/" + std::to_string(held))) {
            names.push_back(e.path().filename().string());
        }
        if (names != std::vector<std::string>{"theirs.txt"}) {
            content += " (and more names in the folder)";
        }
    }
    return content;
}

// Another user's file (or folder, with a file of its own) made first and
// held open: refused (still theirs), or made anew as the panel's; what
// they hold is as they made it.
std::optional<bool> createsTheirs(paneltest::TempBoardRoot &board, const FixedName &entry)
{
    std::optional<bool> took;
    std::string path = board.path(entry.name);
    const bool folder = path.back() == '/';
    while (path.back() == '/') {
        path.pop_back();
    }
    EXPECT_TRUE(paneltest::makeAsOtherUser(path, folder ? std::nullopt : std::optional<std::string>("theirs")));
    if (folder) {
        EXPECT_TRUE(paneltest::makeAsOtherUser(path + "/theirs.txt", "theirs"));
    }
    const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    struct stat theirs {};
    if (held < 0 || fstat(held, &theirs) != 0) {
        ADD_FAILURE() << "the other user's " << path << ": " << strerror(errno);
        return took;
    }
    Sweep sweep(board);
    entry.run(sweep, entry.name);
    EXPECT_EQ(heldContent(held, folder), "theirs") << "the panel's writing reached the other user's";
    close(held);
    took = sweep.taken();
    EXPECT_TRUE(took.has_value()) << "the entry does not say what the program's code did";
    struct stat now {};
    if (!took) {
        return took;
    }
    if (lstat(path.c_str(), &now) != 0) {
        ADD_FAILURE() << "nothing at the name";
        return took;
    }
    if (*took) {
        EXPECT_NE(now.st_ino, theirs.st_ino) << "made, yet not anew";
        EXPECT_EQ(now.st_uid, geteuid()) << "made, yet not the panel's";
    } else {
        EXPECT_EQ(now.st_ino, theirs.st_ino) << "refused, yet the other user's is gone";
    }
    return took;
}

// The bytes of the board's shared object at offset ("" when it cannot be read).
std::string sharedBytes(const std::string &object, size_t offset, size_t length)
{
    const int fd = shm_open(object.c_str(), O_RDONLY, 0);
    std::string bytes(length, '\0');
    const ssize_t n = fd >= 0 ? pread(fd, bytes.data(), length, static_cast<off_t>(offset)) : -1;
    if (fd >= 0) {
        close(fd);
    }
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

// Another user's queue or shared object made first and held open: refused
// (the panel put nothing in it), or made anew as the panel's, and nothing
// crosses between that user's descriptor and the panel.
std::optional<bool> objectTheirs(paneltest::TempBoardRoot &board, const FixedName &entry)
{
    using paneltest::OtherUsersObject;
    const bool queue = entry.kind == Kind::Queue;
    const std::string object = board.ipcName(entry.name);
    OtherUsersObject other(queue ? OtherUsersObject::Kind::Queue : OtherUsersObject::Kind::SharedMemory, object,
                           queue ? kOtherUsersMessage : SHARED_MEMORY_SIZE);
    if (!other.made()) {
        ADD_FAILURE() << other.error();
        return std::nullopt;
    }
    Sweep sweep(board);
    entry.run(sweep, entry.name);
    const std::optional<bool> took = sweep.taken();
    EXPECT_TRUE(took.has_value()) << "the entry does not say what the program's code did";
    if (!took) {
        return took;
    }
    const long owner = queue ? paneltest::queueOwner(object) : paneltest::sharedMemoryOwner(object);
    if (!*took) {
        EXPECT_EQ(owner, static_cast<long>(paneltest::kOtherUser)) << "refused, yet the other user's is gone";
        if (queue) {
            EXPECT_EQ(other.waiting(), 0) << "the panel sent into the other user's queue";
        } else {
            EXPECT_EQ(other.read(0, 8), std::string(8, '\0')) << "the panel wrote into the other user's object";
        }
        return took;
    }
    EXPECT_EQ(owner, static_cast<long>(geteuid())) << "the other user's object was used";
    if (queue) {
        EXPECT_TRUE(other.send("INJECTED"));
        EXPECT_EQ(other.waiting(), 1) << "the panel took the other user's message, or sent into its queue";
    } else {
        EXPECT_TRUE(other.write(0, "INJECTED"));
        EXPECT_NE(sharedBytes(object, 0, 8), "INJECTED") << "the other user's write reached the panel's object";
    }
    return took;
}

// The name of an entry on this machine: a file or folder under the board's
// root, or the shared area's object in "/dev/shm" (where glibc keeps it);
// "" for a queue, whose file system is mounted nowhere here.
std::string hostPath(paneltest::TempBoardRoot &board, const FixedName &entry)
{
    std::string path = entry.kind == Kind::SharedMemory ? "/dev/shm" + board.ipcName(entry.name)
                       : entry.kind == Kind::Queue      ? std::string()
                                                        : board.path(entry.name);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Who owns what stands at the entry's name now, -1 when nothing does; the
// file type in *type (a queue: S_IFREG).
long ownerNow(paneltest::TempBoardRoot &board, const FixedName &entry, mode_t *type)
{
    if (entry.kind == Kind::Queue) {
        *type = S_IFREG;
        return paneltest::queueOwner(board.ipcName(entry.name));
    }
    struct stat st {};
    if (lstat(hostPath(board, entry).c_str(), &st) != 0) {
        return -1;
    }
    *type = st.st_mode & S_IFMT;
    return static_cast<long>(st.st_uid);
}

// What else than its own another user puts first at the entry's name (a
// folder, a dangling link, a pipe, a loop that makes the name again or a
// folder there, or a folder with the names beside it taken that a removal
// would move it aside to):
// handled as that user's own was (tookTheirs), and what stands at the name
// after it is the panel's (taken), or what that user put there (refused).
void sweepFirst(paneltest::TempBoardRoot &board, const FixedName &entry, First first, bool tookTheirs)
{
    using paneltest::OtherUsersLoop;
    const bool queue = entry.kind == Kind::Queue;
    const std::string object = board.ipcName(entry.name);
    const std::string path = hostPath(board, entry);
    const bool folder = entry.kind == Kind::Creates && std::string(entry.name).back() == '/';
    std::unique_ptr<OtherUsersLoop> loop;
    struct stat planted {};
    Sweep sweep(board);
    std::unique_ptr<paneltest::OtherUsersFiles> asideTaken;
    if (first == First::Loop || first == First::FolderLoop) {
        const OtherUsersLoop::Kind kind = first == First::FolderLoop         ? OtherUsersLoop::Kind::Folder
                                          : queue                            ? OtherUsersLoop::Kind::Queue
                                          : entry.kind == Kind::SharedMemory ? OtherUsersLoop::Kind::SharedMemory
                                          : folder                           ? OtherUsersLoop::Kind::Folder
                                                                             : OtherUsersLoop::Kind::File;
        loop = std::make_unique<OtherUsersLoop>(
            kind, kind == OtherUsersLoop::Kind::Queue || kind == OtherUsersLoop::Kind::SharedMemory ? object : path);
        ASSERT_TRUE(loop->made()) << loop->error();
        ASSERT_TRUE(loop->madeAgain());
    } else if (queue) {
        // The queue file system holds queues alone: nothing else can stand
        // at a queue's name, and so nothing else is tried there.
        EXPECT_EQ(paneltest::plantAtQueueNameAsOtherUser(object, plantedOf(first)), EPERM)
            << "the queue file system took " << paneltest::nameOf(plantedOf(first));
        return;
    } else {
        ASSERT_EQ(paneltest::plantAsOtherUser(path, plantedOf(first)), 0) << path;
        ASSERT_EQ(lstat(path.c_str(), &planted), 0);
    }
    const std::string beside = fs::path(path).parent_path().string();
    if (first == First::AsideTaken) {
        sweep.forMaker([&](pid_t maker) {
            asideTaken = std::make_unique<paneltest::OtherUsersFiles>(
                beside, paneltest::guessableAsideNames(maker, kAsideNamesTaken));
            EXPECT_TRUE(asideTaken->made()) << "the other user could not take the names in " << beside;
        });
    }
    entry.run(sweep, entry.name);
    if (loop) {
        loop->stop();
    }
    ASSERT_TRUE(sweep.taken().has_value()) << "the entry does not say what the program's code did";
    EXPECT_EQ(*sweep.taken(), tookTheirs)
        << (tookTheirs ? "refused" : "taken") << ", unlike what that user made of its own";
    mode_t type = 0;
    const long owner = ownerNow(board, entry, &type);
    if (*sweep.taken()) {
        EXPECT_EQ(owner, static_cast<long>(geteuid())) << "made, yet not the panel's";
        EXPECT_EQ(type, folder ? S_IFDIR : S_IFREG) << "made, yet not as the panel's " << (folder ? "folder" : "file");
    } else if (loop) {
        EXPECT_EQ(owner, static_cast<long>(paneltest::kOtherUser)) << "refused, yet the other user's is gone";
    } else {
        struct stat now {};
        ASSERT_EQ(lstat(path.c_str(), &now), 0) << "refused, yet the other user's is gone";
        EXPECT_EQ(now.st_ino, planted.st_ino) << "refused, yet the other user's is gone";
    }
    if (first == First::AsideTaken) {
        ASSERT_TRUE(sweep.maker().has_value()) << "the entry does not say which process makes the name";
        ASSERT_TRUE(asideTaken);
        EXPECT_EQ(asideTaken->standing(), asideTaken->names().size()) << "names the other user made were taken";
        EXPECT_EQ(paneltest::leftAside(beside, *sweep.maker(), asideTaken->names()), std::vector<std::string>{})
            << "what was removed is left aside";
    }
}

// Nothing at the entry's name, for the next thing tried there.
void clearName(paneltest::TempBoardRoot &board, const FixedName &entry)
{
    if (entry.kind == Kind::Queue) {
        mq_unlink(board.ipcName(entry.name).c_str());
    } else if (entry.kind == Kind::SharedMemory) {
        paneltest::removeTree(hostPath(board, entry));
    } else {
        emptySharedFolders(board);
    }
}

// Every First of the entry's kind, each on an empty name.
void sweepMade(paneltest::TempBoardRoot &board, const FixedName &entry)
{
    std::optional<bool> tookTheirs;
    for (const First first : firsts(entry.kind, entry.name)) {
        SCOPED_TRACE(nameOf(first));
        clearName(board, entry);
        if (first == First::Theirs) {
            tookTheirs = entry.kind == Kind::Creates ? createsTheirs(board, entry) : objectTheirs(board, entry);
            if (!tookTheirs) {
                return;
            }
        } else {
            sweepFirst(board, entry, first, *tookTheirs);
        }
    }
}

TEST(FixedNames, NothingAnotherUserPutAtAFixedNameIsTaken)
{
    paneltest::TempBoardRoot board;
#if defined(FIXED_NAMES_GROUP_CORE) || defined(FIXED_NAMES_GROUP_PERIPHD) || defined(FIXED_NAMES_GROUP_FILESTORED) ||  \
    defined(FIXED_NAMES_GROUP_CLOUDLINKD)
    paneltest::makeFixtureDatabase(board);
    ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
    ASSERT_EQ(vtldb_reflectPanelDBTablesOnShmem(), 0u);
#endif
    for (const char *folder : {"/tmp", "/var/volatile/tmp", "/data/vtl/tmp"}) {
        fs::create_directories(board.path(folder));
    }
    for (const char *shared : kSharedFolders) {
        ASSERT_EQ(chmod(board.path(shared).c_str(), 01777), 0);
    }
    board.writeFile("/customapps/logs/log4cplus_system.log", "system log lines\n");
    for (const FixedName &entry : kFixedNames) {
        // Every entry is run by its group's executable, or says why not.
        EXPECT_TRUE(entry.notRun != nullptr || entry.group != kGroup || entry.run != nullptr) << entry.name;
        if (entry.group != kGroup || entry.run == nullptr) {
            continue;
        }
        SCOPED_TRACE(std::string(entry.program) + " " + nameOf(entry.kind) + " " + entry.name);
        emptySharedFolders(board);
        switch (entry.kind) {
        case Kind::Writes:
            sweepWrites(board, entry);
            break;
        case Kind::Reads:
            sweepReads(board, entry);
            break;
        case Kind::Creates:
        case Kind::Queue:
        case Kind::SharedMemory:
            sweepMade(board, entry);
            break;
        }
    }
}

} // namespace fixednames
