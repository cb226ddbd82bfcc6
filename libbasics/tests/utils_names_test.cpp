// Device-type and radio-message names, the reverse lookup by name, and the
// firmware image folders (emptied on a test board).
#include "TempBoardRoot.h"
#include "kitcore.h"
#include "vtllog_capture.h"
#include "vtlutils.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace paneltest;
namespace fs = std::filesystem;

namespace {

constexpr unsigned int kAllEditions[] = {PRODUCT_CODENAME_QUBP, PRODUCT_CODENAME_HAX, PRODUCT_CODENAME_XEL,
                                         PRODUCT_CODENAME_ZEP};

// The codes whose names the implementer chooses.
constexpr uint32_t kMnemonicTypes[] = {4,  24, 34, 35, 36, 39, 42, 44, 45, 47, 50, 52,
                                       53, 54, 56, 62, 65, 68, 69, 71, 72, 73, 80};

// Every test leaves the edition of the build behind it.
class Names : public ::testing::Test {
  protected:
    void TearDown() override { kitcore_testResetProductCodename(); }
};

// ---- Device types -----------------------------------------------------------

TEST_F(Names, DeviceTypeNamesAndCodesWithoutOne)
{
    struct Case {
        uint32_t type;
        const char *name;
    };
    const Case cases[] = {
        {1, "PIR"},
        {2, "MAG"},
        {3, "SHOCK"},
        {5, "KPD"},
        {6, "SIREN"},
        {7, "SMOKE"},
        {8, "CP"},
        {9, "KEYSAFE"},
        {10, "ACCESS"},
        {12, "KEYFOB"},
        {21, "RF_INPUT"},
        {22, "RF_OUTPUT"},
        {23, "REPEATER"},
        {29, "OUTSIDE_VIDEO_PIR"},
        {32, "RF_VIDEO_PIR"},
        {33, "DOORLOCK"},
        {37, "TAG READER"},
        {38, "QMV"},
        {134, "QMV"},
        {40, "LQ5"},
        {41, "WYL"},
        {43, "CVO"},
        {49, "UX2"},
        {135, "UX2"},
        {51, "VIDEO_REPEATER"},
        {55, "JY2"},
        {138, "JY2"},
        {57, "TRUX"},
        {60, "QMVE"},
        {61, "UX3"},
        {66, "WQ"},
        {67, "ZURK"},
        {70, "FOG"},
        {83, "JY5"},
        {85, "Z9"},
        {87, "DANALOCK"},
        {132, "QLV"},
        {133, "GAV"},
        {145, "TRKPD"},
        {147, "JY3"},
        {253, "ZWAVE"},
        {254, "SNIFFER"},
        // Codes without a name, at the ends of the range and in its gaps.
        {0, "UNKNOWN"},
        {11, "UNKNOWN"},
        {13, "UNKNOWN"},
        {146, "UNKNOWN"}, // has a firmware folder, but no name
        {252, "UNKNOWN"},
        {255, "UNKNOWN"},
        {256 + 1, "UNKNOWN"}, // not the name of its low byte
        {0xFFFFFFFFu, "UNKNOWN"},
    };
    for (unsigned int edition : kAllEditions) {
        kitcore_testSetProductCodename(edition);
        for (const Case &c : cases) {
            EXPECT_STREQ(getDeviceTypeName(c.type), c.name) << "type " << c.type << ", edition " << edition;
        }
    }
}

TEST_F(Names, Type59IsNopvOnlyOnHax)
{
    for (unsigned int edition : kAllEditions) {
        SCOPED_TRACE(edition);
        kitcore_testSetProductCodename(edition);
        const bool hax = edition == PRODUCT_CODENAME_HAX;
        EXPECT_STREQ(getDeviceTypeName(59), hax ? "NOPV" : "QMVEP");
        // The lookup follows the edition's name; the other name is no type.
        EXPECT_EQ(getDeviceTypeEnum("NOPV"), hax ? 59u : 255u);
        EXPECT_EQ(getDeviceTypeEnum("QMVEP"), hax ? 255u : 59u);
        // The firmware folder does not depend on the edition.
        EXPECT_STREQ(vtlutils_getRsuFolder(59), "/customapps/versions/qmvep/");
        EXPECT_STREQ(getDeviceTypeName(60), "QMVE");
    }
}

TEST_F(Names, ChosenModelNamesAreShortUpperCaseAndShared)
{
    std::set<std::string> seen;
    for (uint32_t type : kMnemonicTypes) {
        const std::string name = getDeviceTypeName(type);
        SCOPED_TRACE(type);
        EXPECT_NE(name, "UNKNOWN");
        EXPECT_LE(name.size(), 8u);
        for (char c : name) {
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') << name;
        }
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    // Opcodes 16 and 17 of both generations name the models 68 and 69.
    EXPECT_STREQ(getOvarPlusOpcodeName(16), getDeviceTypeName(68));
    EXPECT_STREQ(getOvarPlusOpcodeName(17), getDeviceTypeName(69));
    EXPECT_STREQ(getOvar1OpcodeName(16), getDeviceTypeName(68));
    EXPECT_STREQ(getOvar1OpcodeName(17), getDeviceTypeName(69));
    EXPECT_STRNE(getDeviceTypeName(68), getDeviceTypeName(69));
}

// Every name finds its own code back, so no two types share a name except the
// second codes of QMV, UX2 and JY2, which find the first.
TEST_F(Names, EveryNameFindsItsTypeBack)
{
    for (unsigned int edition : {PRODUCT_CODENAME_ZEP, PRODUCT_CODENAME_HAX}) {
        kitcore_testSetProductCodename(edition);
        for (uint32_t type = 0; type <= 254; ++type) {
            const char *name = getDeviceTypeName(type);
            uint32_t expected = type;
            if (strcmp(name, "UNKNOWN") == 0) {
                expected = 0;
            } else if (type == 134) {
                expected = 38;
            } else if (type == 135) {
                expected = 49;
            } else if (type == 138) {
                expected = 55;
            }
            EXPECT_EQ(getDeviceTypeEnum(name), expected) << name << ", edition " << edition;
        }
    }
}

TEST_F(Names, DeviceTypeLookupByName)
{
    struct Case {
        const char *text;
        uint32_t type;
    };
    const Case cases[] = {
        {"CP", RF_API_DEV_TYPE_CP},           {"TAG READER", RF_API_DEV_TYPE_TAG_READER},
        {"QMV", RF_API_DEV_TYPE_QMV},         {"UX2", RF_API_DEV_TYPE_UX2},
        {"JY2", RF_API_DEV_TYPE_JY2},         {"SNIFFER", RF_API_DEV_TYPE_SNIFFER},
        {"UNKNOWN", RF_API_DEV_TYPE_UNKNOWN}, {nullptr, RF_API_DEV_TYPE_INVALID},
        {"", RF_API_DEV_TYPE_INVALID},        {"qmv", RF_API_DEV_TYPE_INVALID},
        {"QMV ", RF_API_DEV_TYPE_INVALID},    {"TAG_READER", RF_API_DEV_TYPE_INVALID},
        {"LQ", RF_API_DEV_TYPE_INVALID},
    };
    kitcore_testSetProductCodename(PRODUCT_CODENAME_QUBP);
    for (const Case &c : cases) {
        EXPECT_EQ(getDeviceTypeEnum(c.text), c.type) << (c.text ? c.text : "(null)");
    }
}

// ---- Radio messages ---------------------------------------------------------

TEST_F(Names, RadioMessageNames)
{
    struct Case {
        const char *function;
        std::function<const char *()> call;
        const char *name;
    };
#define NAME_CASE(call, name)                                                                                          \
    Case                                                                                                               \
    {                                                                                                                  \
#call, [] { return call; }, name                                                                               \
    }
    const Case cases[] = {
        NAME_CASE(getOvar2MessageTypeName(0), "STATUS"),
        NAME_CASE(getOvar2MessageTypeName(1), "HS"),
        NAME_CASE(getOvar2MessageTypeName(5), "SUPERVISORY"),
        NAME_CASE(getOvar2MessageTypeName(6), "UNKNOWN"),
        NAME_CASE(getOvar2MessageTypeName(33), "VIDEO_CONFIGURATION_PARAMETERS"),
        NAME_CASE(getOvar2MessageTypeName(56), "UNKNOWN"),
        NAME_CASE(getOvar2MessageTypeName(59), "KF_DAY_ARM"),
        NAME_CASE(getOvar2MessageTypeName(168), "LQ5_REQUEST_NOT_APPROVED_BY_MASTER"),
        NAME_CASE(getOvar2MessageTypeName(181), "TRKPD_CODE_AND_OR_TAG_PRESENT"),
        NAME_CASE(getOvar2MessageTypeName(244), "DEVICE_INFO_ACK"),
        NAME_CASE(getOvar2MessageTypeName(245), "UNKNOWN"),
        NAME_CASE(getOvar2MessageTypeName(256), "UNKNOWN"),

        NAME_CASE(getOvarPlusOpcodeName(0), "DEBUG"),
        NAME_CASE(getOvarPlusOpcodeName(1), "FILE_TRANSFER"),
        NAME_CASE(getOvarPlusOpcodeName(2), "UNKNOWN"),
        NAME_CASE(getOvarPlusOpcodeName(8), "UNKNOWN"),
        NAME_CASE(getOvarPlusOpcodeName(22), "JY5"),
        NAME_CASE(getOvarPlusOpcodeName(23), "UNKNOWN"),
        NAME_CASE(getOvarPlusOpcodeName(32), "CYBER"),
        NAME_CASE(getOvarPlusOpcodeName(254), "UNKNOWN"),

        NAME_CASE(getOvarPlusSubOpcodeName(20, 2), "ACTION_STREAMING_SU"),
        NAME_CASE(getOvarPlusSubOpcodeName(20, 3), "ACTION_STREAMING_SU"),
        NAME_CASE(getOvarPlusSubOpcodeName(20, 6), "UNKNOWN"),
        NAME_CASE(getOvarPlusSubOpcodeName(1, 1), "GET_FILE"),
        NAME_CASE(getOvarPlusSubOpcodeName(1, 2), "UNKNOWN"),
        NAME_CASE(getOvarPlusSubOpcodeName(1, 36), "DELETE_CNTNT_RSLT"),
        NAME_CASE(getOvarPlusSubOpcodeName(4, 20), "ENTER_RF_WALK_TEST"),
        NAME_CASE(getOvarPlusSubOpcodeName(4, 69), "SET_ARM_MODE"),
        NAME_CASE(getOvarPlusSubOpcodeName(19, 0), "ACTION_REQ"),
        NAME_CASE(getOvarPlusSubOpcodeName(22, 7), "RF_API_JY5_HEAT_LEVEL_REPORT_SUBOPCODE"),
        NAME_CASE(getOvarPlusSubOpcodeName(32, 2), "UPDATE_RSLT"),
        NAME_CASE(getOvarPlusSubOpcodeName(6, 2), "UNKNOWN"), // HANDSHAKE is Ovar1 only
        NAME_CASE(getOvarPlusSubOpcodeName(0, 1), "UNKNOWN"),
        NAME_CASE(getOvarPlusSubOpcodeName(33, 1), "UNKNOWN"),
        NAME_CASE(getOvarPlusSubOpcodeName(254, 12), "UNKNOWN"),

        NAME_CASE(getOvar1OpcodeName(1), "MULTIMEDIA"),
        NAME_CASE(getOvar1OpcodeName(8), "UX3"),
        NAME_CASE(getOvar1OpcodeName(15), "BIT"),
        NAME_CASE(getOvar1OpcodeName(18), "UNKNOWN"),
        NAME_CASE(getOvar1OpcodeName(253), "UNKNOWN"),
        NAME_CASE(getOvar1OpcodeName(254), "ENCRYPTED_MESSAGE"),
        NAME_CASE(getOvar1OpcodeName(255), "UNKNOWN"),

        NAME_CASE(getOvar1SubOpcodeName(5, 12), "CLONED_TAG_UID"),
        NAME_CASE(getOvar1SubOpcodeName(254, 12), "CLONED_TAG_UID"),
        NAME_CASE(getOvar1SubOpcodeName(16, 1), "UNKNOWN"),
        NAME_CASE(getOvar1SubOpcodeName(1, 7), "UNKNOWN"),
        NAME_CASE(getOvar1SubOpcodeName(1, 34), "DELETE_CONTENT_RSLT"),
        NAME_CASE(getOvar1SubOpcodeName(2, 1), "UNKNOWN"),
        NAME_CASE(getOvar1SubOpcodeName(4, 1), "RESET"),
        NAME_CASE(getOvar1SubOpcodeName(4, 20), "ENTER_WALK_TEST"),
        NAME_CASE(getOvar1SubOpcodeName(4, 66), "CRTF_CLEAR_RX_COUNT"),
        NAME_CASE(getOvar1SubOpcodeName(5, 157), "USER_SET_INDICATION_2CHANGE"),
        NAME_CASE(getOvar1SubOpcodeName(6, 2), "HANDSHAKE"),
        NAME_CASE(getOvar1SubOpcodeName(7, 11), "ERROR"),
        NAME_CASE(getOvar1SubOpcodeName(8, 53), "KF_STATUS"),
        NAME_CASE(getOvar1SubOpcodeName(14, 5), "FG_GET_DEPLOYMENT_KEY"),
        NAME_CASE(getOvar1SubOpcodeName(15, 3), "RUN_SPECIFIC_TEST"),
        NAME_CASE(getOvar1SubOpcodeName(254, 2), "USER_INPUT"),
        NAME_CASE(getOvar1SubOpcodeName(254, 64), "KF_PERIMETER_ARM"),
        NAME_CASE(getOvar1SubOpcodeName(254, 1), "UNKNOWN"),

        NAME_CASE(getOvar1OldMessageTypeString(0), "STATUS"),
        NAME_CASE(getOvar1OldMessageTypeString(6), "GAS_METER_READING"),
        NAME_CASE(getOvar1OldMessageTypeString(7), "UNKNOWN"),
        NAME_CASE(getOvar1OldMessageTypeString(48), "RKP_REQ_STATUS_UPDAT"),
        NAME_CASE(getOvar1OldMessageTypeString(181), "8_BYTE_TAG_PRESENT"),
        NAME_CASE(getOvar1OldMessageTypeString(241), "VALIDATION_CMD"),
        NAME_CASE(getOvar1OldMessageTypeString(250), "NEW_PROTOCOL"),
        NAME_CASE(getOvar1OldMessageTypeString(251), "UNKNOWN"),
        NAME_CASE(getOvar1OldMessageTypeString(255), "UNKNOWN"),
        NAME_CASE(getOvar1OldMessageTypeString(256 + 50), "UNKNOWN"),
    };
#undef NAME_CASE
    for (const Case &c : cases) {
        EXPECT_STREQ(c.call(), c.name) << c.function;
    }
}

// ---- Firmware folders -----------------------------------------------------------

TEST_F(Names, FirmwareFolderOfEachType)
{
    struct Case {
        uint32_t type;
        const char *folder;
    };
    const Case cases[] = {
        {40, "/customapps/versions/lq5/"},
        {41, "/customapps/versions/wyl/"},
        {43, "/customapps/versions/cvo/"},
        {55, "/customapps/versions/jy2/"},
        {57, "/customapps/versions/trux/"},
        {59, "/customapps/versions/qmvep/"},
        {60, "/customapps/versions/qmve/"},
        {61, "/customapps/versions/ux3/"},
        {66, "/customapps/versions/wq/"},
        {67, "/customapps/versions/zurk/"},
        {70, "/customapps/versions/fog/"},
        {83, "/customapps/versions/jy5/"},
        {85, "/customapps/versions/z9/"},
        {87, "/customapps/versions/danalock/"},
        {146, "/customapps/versions/ve/"},
        {0, "UNKNOWN"},
        {8, "UNKNOWN"},
        {38, "UNKNOWN"},
        {138, "UNKNOWN"}, // the second code of JY2 has no folder of its own
        {255, "UNKNOWN"},
        {256 + 40, "UNKNOWN"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(vtlutils_getRsuFolder(c.type), c.folder) << "type " << c.type;
    }
}

// A board with an Lq5 image folder full of entries, a neighbour folder and a
// folder outside that links point to.
class RsuFolders : public Names {
  protected:
    void SetUp() override
    {
        board.writeFile("/customapps/versions/lq5/image.bin", "image");
        board.writeFile("/customapps/versions/lq5/old/image.bin", "old");
        board.writeFile("/customapps/versions/lq5/old/deeper/notes.txt", "notes");
        fs::create_directories(board.path("/customapps/versions/lq5/empty"));
        board.writeFile("/customapps/versions/wyl/image.bin", "wyl");
        board.writeFile("/data/keep/precious", "precious");
        fs::create_directory_symlink(board.path("/data/keep"), board.path("/customapps/versions/lq5/dirlink"));
        fs::create_symlink(board.path("/data/keep/precious"), board.path("/customapps/versions/lq5/filelink"));
    }

    std::vector<std::string> entries(const std::string &systemPath) const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(board.path(systemPath))) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    static int levelOf(const vtllog::Capture &log, const std::string &text)
    {
        for (const vtllog::CapturedLine &line : log.lines()) {
            if (line.text.find(text) != std::string::npos) {
                return line.level;
            }
        }
        return -1;
    }

    TempBoardRoot board;
};

TEST_F(RsuFolders, RemovingEmptiesTheFolderWithoutFollowingLinks)
{
    vtllog::Capture log;
    vtlutils_removeRsuFile(RF_API_DEV_TYPE_LQ5);

    EXPECT_TRUE(fs::is_directory(board.path("/customapps/versions/lq5")));
    EXPECT_TRUE(entries("/customapps/versions/lq5").empty());
    // What the links pointed to, and the other models' images, stay.
    EXPECT_TRUE(fs::exists(board.path("/data/keep/precious")));
    EXPECT_TRUE(fs::exists(board.path("/customapps/versions/wyl/image.bin")));

    EXPECT_EQ(levelOf(log, "vtlutils_removeRsuFile"), VTLLOG_LEVEL_DETAIL);
    EXPECT_FALSE(log.contains("Can't delete"));
}

TEST_F(RsuFolders, FolderThatIsALinkIsLeftAlone)
{
    fs::remove_all(board.path("/customapps/versions/lq5"));
    fs::create_directory_symlink(board.path("/data/keep"), board.path("/customapps/versions/lq5"));

    vtlutils_removeRsuFile(RF_API_DEV_TYPE_LQ5);

    EXPECT_TRUE(fs::is_symlink(board.path("/customapps/versions/lq5")));
    EXPECT_TRUE(fs::exists(board.path("/data/keep/precious")));
}

TEST_F(RsuFolders, TypeWithoutFolderOnlyWarnsAndMissingFolderIsNoFailure)
{
    vtllog::Capture log;
    vtlutils_removeRsuFile(RF_API_DEV_TYPE_QMV);
    EXPECT_EQ(levelOf(log, "UNKNOWN device type when trying to remove Rsu File"), VTLLOG_LEVEL_WARNING);
    EXPECT_EQ(entries("/customapps/versions").size(), 2u);
    EXPECT_TRUE(fs::exists(board.path("/customapps/versions/lq5/image.bin")));

    log.clear();
    vtlutils_removeRsuFile(RF_API_DEV_TYPE_TRUX); // no trux folder on this board
    EXPECT_TRUE(log.contains("vtlutils_removeRsuFile"));
    EXPECT_FALSE(log.contains("Can't delete"));
    EXPECT_FALSE(log.contains("UNKNOWN device type"));
}

// Runs the removal as a user without rights on the board's root-owned
// entries (root is exempt from permission checks, so a root test runner
// drops to "nobody" in a child) and returns the failure lines it logged.
std::vector<std::string> removeWithoutPrivileges(uint32_t type)
{
    auto run = [type] {
        vtllog::Capture log;
        vtlutils_removeRsuFile(type);
        std::vector<std::string> failures;
        for (const vtllog::CapturedLine &line : log.lines()) {
            if (line.level == VTLLOG_LEVEL_ERROR) {
                failures.push_back(line.text);
            }
        }
        return failures;
    };
    if (geteuid() != 0) {
        return run();
    }
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        std::string out;
        for (const std::string &line : run()) {
            out += line + '\n';
        }
        const bool written = write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        _exit(written ? 0 : 3);
    }
    close(fds[1]);
    std::string in;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        in.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = in.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(in.substr(start, end - start));
    }
    return lines;
}

TEST_F(RsuFolders, AnEntryThatCannotBeRemovedIsLoggedAndTheRestGoes)
{
    // Everyone may change the folder, but not the "locked" folder inside it.
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    for (const std::string &path : {board.root(), board.path("/customapps"), board.path("/customapps/versions")}) {
        fs::permissions(path, readOnly | fs::perms::owner_write);
    }
    board.writeFile("/customapps/versions/lq5/locked/kept.bin", "kept");
    fs::permissions(board.path("/customapps/versions/lq5"), fs::perms::all);
    for (const auto &entry : fs::recursive_directory_iterator(board.path("/customapps/versions/lq5"))) {
        if (!entry.is_symlink() && entry.is_directory()) {
            fs::permissions(entry.path(), fs::perms::all);
        }
    }
    const std::string locked = board.path("/customapps/versions/lq5/locked");
    fs::permissions(locked, readOnly);

    const std::vector<std::string> failures = removeWithoutPrivileges(RF_API_DEV_TYPE_LQ5);
    fs::permissions(locked, fs::perms::owner_all);

    // The file in the locked folder and the folder itself could not go...
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find("Can't delete " + locked + "/kept.bin : error Permission denied"), std::string::npos)
        << failures[0];
    EXPECT_NE(failures[1].find("Can't delete " + locked + " : error Directory not empty"), std::string::npos)
        << failures[1];
    // ... everything else did, whichever order the walk took.
    EXPECT_EQ(entries("/customapps/versions/lq5"), std::vector<std::string>{"locked"});
    EXPECT_TRUE(fs::exists(board.path("/data/keep/precious")));
}

} // namespace
