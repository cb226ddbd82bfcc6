// The update-parameter tables rsuParameters and rsuHaxParameters: loading
// the rows into their shared blocks, the setters (database first, refusals
// returned), the print, the manifest version taken from a manifest URL, and
// the database's user version, on a test board's database and shared area.
#include "db_Hax_system_config.h"
#include "db_RsuHaxParameters.h"
#include "db_RsuParameters.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "vtllog_capture.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

using storetest::loggedAt;

// One constant serves both as the value stored and as the text searched for in the captured logs,
// so the noneContains checks look for exactly what the setter was given.
constexpr char kPassword[] = "Pw4Upd@te!";

// Common base of the three fixtures in this file. It hands the table name to SingleRowTableTest
// and adds the two ways of making a setter's statement fail, so that tests of different tables can
// run the same list of refusals.
class UpdateTable : public storetest::SingleRowTableTest {
  protected:
    explicit UpdateTable(const std::string &table) : SingleRowTableTest(table) {}

    // Every UPDATE of the table is refused, the table staying in place.
    void refuseUpdates()
    {
        // The UPDATE still prepares, because the table is intact, and fails when it runs. A BEFORE
        // trigger aborts ahead of the change, so the old column values stay. It fires per row, so
        // the table needs its row for the refusal to happen.
        exec("CREATE TRIGGER frozen BEFORE UPDATE ON " + table_ + " BEGIN SELECT RAISE(ABORT, 'read-only'); END");
    }

    // The ways a database refuses a setter's statement, with the result the
    // caller must see.
    struct Refusal {
        const char *what;
        // A pointer to member lets a test pick the damage from the table and run it on its own
        // fixture object, with (this->*refusal.apply)().
        void (UpdateTable::*apply)();
        // The setters report a SQLite failure as 15 plus the SQLite code: code 1 gives 16 and code
        // 19 gives 34.
        uint32_t result;
    };
    // One case fails before the statement exists and the other while it runs, so a setter that
    // checks just one of the two stages is caught.
    static constexpr Refusal kRefusals[] = {
        {"table gone", &UpdateTable::breakTable, 15 + 1},          // SQLITE_ERROR at prepare
        {"updates refused", &UpdateTable::refuseUpdates, 15 + 19}, // SQLITE_CONSTRAINT from the trigger
    };
};

// N is deduced from the array, so the size passed on is that of the field itself. A plain pointer
// does not compile here, which rules out filling by a wrong length.
template <size_t N> void fill(char (&field)[N], const char *text)
{
    // The bytes behind the text must be zero, because the tests compare whole records with memcmp
    // and leftovers there would count as a difference.
    std::memset(field, 0, N);
    std::strncpy(field, text, N); // may fill the field without a terminator
}

// ---- rsuParameters ---------------------------------------------------------------

class RsuParameters : public UpdateTable {
  protected:
    RsuParameters() : UpdateTable("rsuParameters") {}
    // A reference into the shared area and not a copy: what a setter or loader writes is seen
    // through it at once, and the tests also use it to plant old values.
    rsuparameters_tbl_t &block() { return shm->rsuParameters; }

    // The numeric values are all different and not zero, so a column that is skipped or swapped
    // with another shows up in a comparison. The target has no column in the table, so a reload
    // cannot bring it back.
    static rsuparameters_tbl_t record()
    {
        rsuparameters_tbl_t r{};
        fill(r.rsu_serverAddress, "updates.example.net");
        fill(r.rsu_serverUserName, "panel-user");
        fill(r.rsu_serverPassword, kPassword);
        fill(r.rsu_filePath, "/packages/cp_upgrade.tar.gz");
        r.rsu_serverPort = 2121;
        r.rsu_type = 2;
        r.rsu_deviceType = 59;
        r.rsu_target = 3;
        return r;
    }
};

TEST_F(RsuParameters, LoadClearsTheBlockThenTakesEveryColumn)
{
    // The address is longer than its field and the port larger than 16 bits, so one load covers
    // both ways of cutting a value down.
    exec("UPDATE rsuParameters SET rsu_serverAddress = '" + std::string(60, 'a') +
         "', rsu_serverUserName = 'panel-user', rsu_serverPassword = '" + kPassword +
         "', rsu_filePath = '/packages/cp.tar', rsu_serverPort = 70000, rsu_type = 2, rsu_deviceType = 59");
    block().rsu_target = 7; // the shared-only target is cleared with the block

    vtllog::Capture capture;
    // Two captures run side by side: the callback's argc line is looked for on stdout, the
    // password in the log.
    testing::internal::CaptureStdout();
    ASSERT_EQ(vtldb_getRsuParameters(shm), 0u);
    const std::string out = testing::internal::GetCapturedStdout();

    // Of the 60 characters, 49 are kept and a terminator follows, so the field can be read as a
    // string.
    EXPECT_EQ(std::string(block().rsu_serverAddress), std::string(49, 'a'));
    EXPECT_STREQ(block().rsu_serverUserName, "panel-user");
    EXPECT_STREQ(block().rsu_serverPassword, kPassword);
    EXPECT_STREQ(block().rsu_filePath, "/packages/cp.tar");
    // 70000 - 65536 = 4464 is the value expected here.
    EXPECT_EQ(block().rsu_serverPort, 70000 & 0xFFFF); // a port past 16 bits keeps its low 16 bits
    EXPECT_EQ(block().rsu_type, 2);
    EXPECT_EQ(block().rsu_deviceType, 59);
    EXPECT_EQ(block().rsu_target, 0u);
    // Seven is the number of columns in the row; the target is not among them.
    EXPECT_NE(out.find("[DB_RSU]:RsuParameters_tbl_parser_cb Callback: argc = 7\n"), std::string::npos) << out;
    EXPECT_TRUE(capture.noneContains(kPassword));
    // The loader answers a null area with 2, whereas the setter answers a null record with 72.
    EXPECT_EQ(vtldb_getRsuParameters(nullptr), 2u);
}

TEST_F(RsuParameters, UnknownColumnGives19AndTheKnownColumnsAreStillTaken)
{
    exec("UPDATE rsuParameters SET rsu_type = 4");
    // SQLite appends the new column at the end. The seven known columns hold the indexes 0 to 6,
    // so the unknown one is reported as index 7.
    exec("ALTER TABLE rsuParameters ADD COLUMN future INTEGER DEFAULT 1");
    testing::internal::CaptureStdout();
    // A result of 19 does not mean that nothing was loaded: the block already holds the known
    // columns, as the check of rsu_type shows.
    EXPECT_EQ(vtldb_getRsuParameters(shm), 19u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(block().rsu_type, 4);
    EXPECT_NE(out.find("[DB_RSU]: problematic index = 7\n"), std::string::npos) << out;
}

TEST_F(RsuParameters, SetterStoresTheColumnsAndCopiesTheWholeRecord)
{
    rsuparameters_tbl_t r = record();
    // The text has 17 letters, of which the field takes the first 13, a to m. This is the caller's
    // input that the setter must bring to a terminated string of 12.
    fill(r.rsu_serverUserName, "abcdefghijklmnopq"); // fills all 13 bytes, no terminator

    vtllog::Capture capture;
    ASSERT_EQ(vtldb_ModifyRsuParameters(&r), 0u);
    rsuparameters_tbl_t expected = r;
    fill(expected.rsu_serverUserName, "abcdefghijkl"); // cut to 12 characters, as a reload keeps it
    // The comparison covers the whole record, so the bytes after the shortened user name must be
    // zero as well, not just the visible text.
    EXPECT_EQ(std::memcmp(&block(), &expected, sizeof expected), 0);
    EXPECT_EQ(block().rsu_target, 3u); // kept in the shared area only

    EXPECT_EQ(column("rsu_serverAddress"), "updates.example.net");
    EXPECT_EQ(column("rsu_serverUserName"), "abcdefghijkl");
    EXPECT_EQ(column("rsu_serverPassword"), kPassword);
    EXPECT_EQ(column("rsu_filePath"), "/packages/cp_upgrade.tar.gz");
    EXPECT_EQ(column("rsu_serverPort"), "2121");
    EXPECT_EQ(column("rsu_type"), "2");
    EXPECT_EQ(column("rsu_deviceType"), "59");

    // With the block wiped, whatever the reload shows must have come from the database.
    std::memset(&block(), 0, sizeof block());
    ASSERT_EQ(vtldb_getRsuParameters(shm), 0u);
    // The reload clears the block and finds no column for the target, so the 3 set before is gone
    // and all the other fields are back.
    expected.rsu_target = 0;
    EXPECT_EQ(std::memcmp(&block(), &expected, sizeof expected), 0);
    EXPECT_TRUE(capture.noneContains(kPassword));

    EXPECT_EQ(vtldb_ModifyRsuParameters(nullptr), 72u);
}

TEST_F(RsuParameters, RefusedStatementIsReturnedAndTheBlockStays)
{
    for (const Refusal &refusal : kRefusals) {
        SCOPED_TRACE(refusal.what);
        // Each refusal damages the database, so every round begins with a new one. Without this
        // the second case would meet the missing table of the first and give 16 instead of 34.
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        rsuparameters_tbl_t before = record();
        // The old and the new record differ in the password alone, so the memcmp below rests on
        // this field to tell an untouched block from an overwritten one.
        fill(before.rsu_serverPassword, "OldSecret1");
        // This store has to succeed before the damage is done: it puts the old record into the
        // block that the refused call must leave alone.
        ASSERT_EQ(vtldb_ModifyRsuParameters(&before), 0u);
        (this->*refusal.apply)();

        vtllog::Capture capture;
        const rsuparameters_tbl_t r = record();
        EXPECT_EQ(vtldb_ModifyRsuParameters(&r), refusal.result);
        EXPECT_EQ(std::memcmp(&block(), &before, sizeof before), 0);
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_ERROR, "SQL error"));
        // The failed statement is reported in the log, and neither the new password nor the old
        // one may appear in that report.
        EXPECT_TRUE(capture.noneContains(kPassword));
        EXPECT_TRUE(capture.noneContains("OldSecret1"));
    }
}

TEST_F(RsuParameters, DatabaseVersionIsLoggedOrItsFailure)
{
    // SQLite keeps this number in the database file itself, not in a table, so no row is needed.
    exec("PRAGMA user_version = 12");
    {
        // The inner block ends this capture before the second one starts, so the version line
        // logged here cannot reach the last check of the test.
        vtllog::Capture capture;
        vtldb_printDBVersion();
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_NOTABLE, "Current DB version is: 12"));
    }
    db_cleanup();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next call reads it. A run of x does not begin with SQLite's file header,
    // hence the message about not being a database.
    std::ofstream(dbPath, std::ios::binary | std::ios::trunc) << std::string(8192, 'x'); // not a database
    vtllog::Capture capture;
    vtldb_printDBVersion();
    EXPECT_TRUE(
        loggedAt(capture, VTLLOG_LEVEL_ERROR, "DB error: file is not a database (query: 'PRAGMA user_version')"));
    // On failure the version line must be absent at every level, so that no made-up number gets
    // into the log.
    EXPECT_FALSE(capture.contains("Current DB version"));
}

// ---- rsuHaxParameters ------------------------------------------------------------

class RsuHaxParameters : public UpdateTable {
  protected:
    RsuHaxParameters() : UpdateTable("rsuHaxParameters") {}
    rsuhaxparameters_tbl_t &block() { return shm->rsuHaxParameters; }

    // The three numbers differ from each other and from zero, so mixed-up columns would be
    // noticed.
    static rsuhaxparameters_tbl_t record()
    {
        rsuhaxparameters_tbl_t r{};
        fill(r.manifestUrl, "https://updates.example.net/hax/manifest_4.2.1.json");
        r.intervalForCheckingRsu = 600;
        r.retriesToDownloadRsu = 5;
        r.timeoutForRetries = 45;
        return r;
    }
};

TEST_F(RsuHaxParameters, LoadClearsTheBlockThenTakesEveryColumn)
{
    // 65537 is 65536 + 1, so the interval is expected to load as 1.
    exec("UPDATE rsuHaxParameters SET manifestUrl = 'https://h/m.json', intervalForCheckingRsu = 65537, "
         "retriesToDownloadRsu = 3, timeoutForRetries = 30");
    // No column fills this byte. Its return to zero shows that the load clears the whole block and
    // not just the fields it is about to set.
    block().pad_259 = 0x5A;
    testing::internal::CaptureStdout();
    ASSERT_EQ(vtldb_getRsuHaxParameters(shm), 0u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(block().manifestUrl, "https://h/m.json");
    EXPECT_EQ(block().intervalForCheckingRsu, 1); // low 16 bits
    EXPECT_EQ(block().retriesToDownloadRsu, 3);
    EXPECT_EQ(block().timeoutForRetries, 30);
    EXPECT_EQ(block().pad_259, 0);
    EXPECT_NE(out.find("[DB_RSU_HAX]:RsuHaxParameters_tbl_parser_cb Callback: argc = 4\n"), std::string::npos) << out;

    exec("ALTER TABLE rsuHaxParameters ADD COLUMN future INTEGER DEFAULT 1");
    testing::internal::CaptureStdout();
    EXPECT_EQ(vtldb_getRsuHaxParameters(shm), 19u);
    // Four known columns take the indexes 0 to 3, so the added one is index 4.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[DB_RSU_HAX]: problematic index = 4\n"), std::string::npos);
    EXPECT_EQ(block().timeoutForRetries, 30);
}

TEST_F(RsuHaxParameters, SetterStoresTheRowThenTheBlock)
{
    const rsuhaxparameters_tbl_t r = record();
    ASSERT_EQ(vtldb_ModifyRsuHaxParameters(&r), 0u);
    EXPECT_EQ(std::memcmp(&block(), &r, sizeof r), 0);
    EXPECT_EQ(column("manifestUrl"), r.manifestUrl);
    EXPECT_EQ(column("intervalForCheckingRsu"), "600");
    EXPECT_EQ(column("retriesToDownloadRsu"), "5");
    EXPECT_EQ(column("timeoutForRetries"), "45");

    // Wiping the block first makes the reload prove what the row holds.
    std::memset(&block(), 0, sizeof block());
    ASSERT_EQ(vtldb_getRsuHaxParameters(shm), 0u);
    EXPECT_EQ(std::memcmp(&block(), &r, sizeof r), 0);

    // A null record gives 0 here, unlike the 72 of vtldb_ModifyRsuParameters, and leaves the block
    // as it was. Callers cannot use the result to detect a null argument.
    EXPECT_EQ(vtldb_ModifyRsuHaxParameters(nullptr), 0u); // nothing to store
    EXPECT_EQ(std::memcmp(&block(), &r, sizeof r), 0);
}

TEST_F(RsuHaxParameters, RefusedStatementIsReturnedAndTheBlockStays)
{
    for (const Refusal &refusal : kRefusals) {
        SCOPED_TRACE(refusal.what);
        db_cleanup();
        paneltest::makeFixtureDatabase(board);
        rsuhaxparameters_tbl_t before = record();
        // The URL is the one field in which the old and the new record differ, so it decides
        // whether the block was left alone.
        fill(before.manifestUrl, "https://old.example.net/m_1.0.json");
        ASSERT_EQ(vtldb_ModifyRsuHaxParameters(&before), 0u);
        (this->*refusal.apply)();

        const rsuhaxparameters_tbl_t r = record();
        EXPECT_EQ(vtldb_ModifyRsuHaxParameters(&r), refusal.result);
        EXPECT_EQ(std::memcmp(&block(), &before, sizeof before), 0);
    }
}

TEST_F(RsuHaxParameters, PrintLogsTheFourFieldsWithoutHeader)
{
    // The block is filled directly and the table is not touched, so the printed values can come
    // from nowhere but the shared area.
    block() = record();
    vtllog::Capture capture;
    vtldb_rsuHaxParameters_print(shm);
    EXPECT_TRUE(
        loggedAt(capture, VTLLOG_LEVEL_DETAIL, " manifestUrl = https://updates.example.net/hax/manifest_4.2.1.json"));
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_DETAIL, " intervalForCheckingRsu = 600"));
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_DETAIL, " retriesToDownloadRsu = 5"));
    EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_DETAIL, " timeoutForRetries = 45"));
    // Exactly four lines, one per field: a title line would make it five.
    EXPECT_EQ(capture.size(), 4u);
}

// ---- The manifest version ----------------------------------------------------------

class ManifestVersion : public UpdateTable {
  protected:
    // The manifest version is a column of hax_sys_config and not of the two update tables, so
    // column() and breakTable() have to work on that table.
    ManifestVersion() : UpdateTable("hax_sys_config") {}
};

// In the first case the text after the last slash is pkg_1.2.3.json. Cutting at its last full stop
// leaves pkg_1.2.3, with the inner full stops kept. A URL ending in a slash, or a name that is
// nothing but an extension, gives an empty version, which is stored with result 0.
TEST_F(ManifestVersion, IsTheLastPathElementWithoutItsLastExtension)
{
    const std::string longName(100, 'v');
    const struct {
        std::string url;
        std::string version;
    } cases[] = {
        {"https://updates.example.net/hax/pkg_1.2.3.json", "pkg_1.2.3"},
        {"pkg_1.2.3.json", "pkg_1.2.3"},
        {"manifest", "manifest"},           // no slash, no full stop: the whole text
        {longName, longName.substr(0, 79)}, // cut to 79 characters
        {"https://h/" + longName + ".json", longName.substr(0, 79)},
        {"https://h/dir/", ""},
        {"https://h/.json", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        // A separate copy is passed so that the check after the call can show that the caller's
        // text was not cut in place.
        std::string callers = c.url;
        vtllog::Capture capture;
        ASSERT_EQ(vtldb_ModifyManifestVersion(callers.c_str()), 0u);
        EXPECT_EQ(callers, c.url);
        EXPECT_EQ(std::string(shm->haxSysConfig.manifestVersion), c.version);
        EXPECT_EQ(column("manifestVersion"), c.version);
        EXPECT_TRUE(loggedAt(capture, VTLLOG_LEVEL_NOTABLE, "Extracted Panel manifest version: " + c.version));
    }
    EXPECT_EQ(vtldb_ModifyManifestVersion(nullptr), 2u);
}

// The order is the reverse of the rsuParameters setter: the shared block is set before the
// statement's result is known. After a failure the block and the table can therefore disagree, and
// the caller learns of it through 16, which is 15 plus SQLite's code 1.
TEST_F(ManifestVersion, SharedBlockIsSetEvenWhenTheStatementIsRefused)
{
    breakTable();
    EXPECT_EQ(vtldb_ModifyManifestVersion("https://h/pkg_9.json"), 16u);
    EXPECT_STREQ(shm->haxSysConfig.manifestVersion, "pkg_9");
}

} // namespace
