// The certs table: the stored TLS material written to its files under the
// board root, and new items stored from text.
#include "OtherUser.h"
#include "db_Certs.h"
#include "store_fixture.h"
#include "vtllog_capture.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Certs : public storetest::StoreTest {
  protected:
    void set(const char *type, const std::string &value)
    {
        ASSERT_EQ(transact_fast(("UPDATE certs SET val = '" + value + "' WHERE cert_type = '" + type + "'").c_str()),
                  0u);
    }
    std::string file(const std::string &systemPath) const { return paneltest::readFile(board.path(systemPath)); }
    static mode_t modeOf(const std::string &path)
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
};

const char *const kCa = "-----BEGIN CERTIFICATE-----\nCA\n-----END CERTIFICATE-----\n";
const char *const kKey = "-----BEGIN PRIVATE KEY-----\nKEY\n-----END PRIVATE KEY-----\n";

TEST_F(Certs, TheStoredItemsAreWrittenByteForByteAndTheKeyForTheOwnerOnly)
{
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_CertsReflect(), 0u); // the factory rows hold nothing
    EXPECT_TRUE(capture.contains("empty data base, nothing to reflect !"));
    EXPECT_NE(access(board.path("/tmp/certificates").c_str(), F_OK), 0);

    set("CERTIFICATE_AUTHORITY", kCa);
    set("CERTIFICATE_AUTHORITY_KWB", "kwb");
    set("PRIVATE_KEY", kKey);
    set("PUBLICK_KEY", "crt");
    const mode_t previous = umask(0);
    const uint32_t rc = vtldb_CertsReflect();
    umask(previous);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(file("/tmp/certificates/ca/certificate_authority_filename"), kCa);
    EXPECT_EQ(file("/tmp/certificates/ca/certificate_authority_kwb_filename"), "kwb");
    EXPECT_EQ(file("/tmp/certificates/key/private_key_filename"), kKey);
    EXPECT_EQ(file("/tmp/certificates/crt/publick_key_filename"), "crt");
    EXPECT_EQ(modeOf(board.path("/tmp/certificates/key/private_key_filename")), 0600u);
    EXPECT_EQ(modeOf(board.path("/tmp/certificates/key")), 0700u);
    EXPECT_EQ(modeOf(board.path("/tmp/certificates")), 0700u);
    EXPECT_FALSE(capture.contains("PRIVATE KEY-----\nKEY"));

    // An emptied table writes nothing and answers 0.
    ASSERT_EQ(transact_fast("DELETE FROM certs"), 0u);
    EXPECT_EQ(vtldb_CertsReflect(), 0u);
}

TEST_F(Certs, AnUnknownKindStopsTheWritingWith19)
{
    ASSERT_EQ(transact_fast("DELETE FROM certs"), 0u);
    ASSERT_EQ(transact_fast("INSERT INTO certs VALUES ('CERTIFICATE_AUTHORITY', 'first'), ('OTHER', 'x'), "
                            "('PUBLICK_KEY', 'never')"),
              0u);
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_CertsReflect(), 19u);
    EXPECT_TRUE(capture.contains("unexpected certificate type name: OTHER"));
    EXPECT_EQ(file("/tmp/certificates/ca/certificate_authority_filename"), "first");
    EXPECT_NE(access(board.path("/tmp/certificates/crt/publick_key_filename").c_str(), F_OK), 0);
}

TEST_F(Certs, NothingIsWrittenThroughALinkOrIntoAFolderOthersControl)
{
    set("PRIVATE_KEY", kKey);
    const std::string folder = board.path("/tmp/certificates/key");
    const std::string elsewhere = board.writeFile("/elsewhere", "untouched");
    ASSERT_EQ(writecert("/tmp/certificates/key/", "private_key_filename", "first"), 0);

    // A link planted at the key's path.
    ASSERT_EQ(unlink((folder + "/private_key_filename").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (folder + "/private_key_filename").c_str()), 0);
    EXPECT_EQ(vtldb_CertsReflect(), 19u);
    EXPECT_EQ(paneltest::readFile(elsewhere), "untouched");
    ASSERT_EQ(unlink((folder + "/private_key_filename").c_str()), 0);

    // A folder that group or others may write, or that another user owns.
    ASSERT_EQ(chmod(folder.c_str(), 0770), 0);
    EXPECT_EQ(writecert("/tmp/certificates/key/", "private_key_filename", kKey), -1);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(writecert("/tmp/certificates/key/", "private_key_filename", kKey), -1);
        ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
    }
    EXPECT_NE(access((folder + "/private_key_filename").c_str(), F_OK), 0);
    // A folder given as a link.
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    ASSERT_EQ(symlink(board.path("/").c_str(), folder.c_str()), 0);
    EXPECT_EQ(writecert("/tmp/certificates/key/", "private_key_filename", kKey), -1);
    EXPECT_NE(access(board.path("/private_key_filename").c_str(), F_OK), 0);
}

TEST_F(Certs, AFolderAnotherUserMadeFirstAboveTheCertificatesIsNotUsed)
{
    // The board's "/tmp" as the board has it (1777): another user without
    // root makes "/tmp/certificates" before the panel starts.
    std::filesystem::create_directories(board.path("/tmp"));
    ASSERT_EQ(chmod(board.path("/tmp").c_str(), 01777), 0);
    ASSERT_TRUE(paneltest::makeAsOtherUser(board.path("/tmp/certificates"), std::nullopt));
    set("CERTIFICATE_AUTHORITY", kCa);
    set("PRIVATE_KEY", kKey);
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_CertsReflect(), 19u);
    EXPECT_TRUE(capture.contains("The folder /tmp/certificates/ca/ is not the program's own"));
    // Nothing of the panel's lands in that user's folder.
    EXPECT_TRUE(std::filesystem::is_empty(board.path("/tmp/certificates")));
}

TEST_F(Certs, ItemsAreStoredByKindUpToTheirLongestText)
{
    EXPECT_STREQ(get_cert_db_name(CERT_TYPE_PRIVATE_KEY), "PRIVATE_KEY");
    EXPECT_STREQ(get_cert_file_name(CERT_TYPE_PUBLIC_KEY), "publick_key_filename");
    EXPECT_EQ(get_cert_db_name(4), nullptr);
    vtllog::Capture capture;
    EXPECT_EQ(vtldb_CertsAdd(4, "x"), -1);
    EXPECT_TRUE(capture.contains("unknown type [4]"));

    const std::string longest(CERTS_MAX_TEXT_LENGTH, 'k');
    EXPECT_EQ(vtldb_CertsAdd(CERT_TYPE_CA_KWB, longest.c_str()), 0);
    EXPECT_EQ(vtldb_CertsAdd(CERT_TYPE_CA_KWB, (longest + "k").c_str()), -2);
    char stored[8] = {};
    ASSERT_EQ(transact_getvalue(stored, sizeof stored,
                                "SELECT length(val) FROM certs WHERE cert_type = 'CERTIFICATE_AUTHORITY_KWB'", nullptr),
              0u);
    EXPECT_EQ(*reinterpret_cast<int32_t *>(stored), CERTS_MAX_TEXT_LENGTH);
    // The text is bound, not spliced into the statement.
    EXPECT_EQ(vtldb_CertsAdd(CERT_TYPE_CA, "it's; DROP TABLE certs; --"), 0);
    char text[64] = {};
    ASSERT_EQ(transact_getvalue(text, sizeof text, "SELECT val FROM certs WHERE cert_type = 'CERTIFICATE_AUTHORITY'",
                                nullptr),
              0u);
    EXPECT_STREQ(text, "it's; DROP TABLE certs; --");
}

} // namespace
