/*
 * Checks the document as a whole: the schema version it carries, its validation, the masking of
 * secrets, the export to a file and the import. The builders look up schema and documents under
 * the root of the test's board, so a case first writes the schema it needs there. The board tests
 * take the full path: rows go into a database, the reflection copies them to the shared area, a
 * builder exports that area, and the file is compared with a golden one. The Qub+ golden document
 * is also the valid starting point that the validation and import cases alter.
 */
#include "ChildProcess.h"
#include "DrivenClock.h"
#include "FixtureDatabase.h"
#include "TestUtil.h"
#include "configjson_fixture.h"
#include "db.h"
#include "kitcore.h"
#include "shmem_reflection.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

using nlohmann::json;

// Reads from the test data folder of the sources, not from the board; a case copies what the board
// needs with writeFile.
std::string testData(const std::string &name)
{
    return paneltest::readFile(std::string(CONFIGJSON_TEST_DATA) + "/" + name);
}

TEST_F(ConfigJsonTest, SixNumberListJoinsTheBytesWithCommas)
{
    const uint8_t bytes[6] = {0, 1, 10, 100, 200, 255};
    // The earlier content must be replaced, not added to. The method also returns the text.
    std::string text = "left over";
    EXPECT_EQ(ConfigJson::sixNumberList(text, bytes), "0,1,10,100,200,255");
    EXPECT_EQ(text, "0,1,10,100,200,255");
}

TEST_F(ConfigJsonTest, SchemaVersionComesFromTheSchemaFile)
{
    EXPECT_EQ(qubp_.productSchemaVersion(), CONFIG_JSON_DEFAULT_SCHEMA_VERSION); // no schema file
    EXPECT_TRUE(log_.contains("Parsing schema exited with error"));
    EXPECT_TRUE(log_.contains("Using schema version default value instead: 254.10.00.00.04"));

    board_.writeFile(CONFIG_JSON_SCHEMA_PATH, R"({"properties": {"productSchemaVersion": {"type": "string"}}})");
    // This schema parses but gives no version value, so the default stays. New builders are used
    // from here on, so nothing qubp_ read before can affect the result.
    EXPECT_EQ(ConfigJsonQubp().productSchemaVersion(), CONFIG_JSON_DEFAULT_SCHEMA_VERSION);
    board_.writeFile(CONFIG_JSON_SCHEMA_PATH, testData("schema.json"));
    // The file's version ends in 07 and the default in 04, which proves that the file was read.
    EXPECT_EQ(ConfigJsonXel().productSchemaVersion(), "254.10.00.00.07");
}

TEST_F(ConfigJsonTest, ValidateReportsEveryViolation)
{
    // No schema: 10, even when the document is missing too.
    EXPECT_EQ(qubp_.validate("/data/vtl/files/missing.json"), CONFIG_JSON_SCHEMA_UNUSABLE);
    EXPECT_TRUE(log_.contains("Failed to parse json schema"));
    // Valid JSON, but it refers to another schema file that cannot be resolved. The result code is
    // the same as for a missing schema; the log line tells the two apart.
    board_.writeFile(CONFIG_JSON_SCHEMA_PATH, R"({"type": "object", "properties": {"a": {"$ref": "other.json#"}}})");
    EXPECT_EQ(qubp_.validate("/data/vtl/files/missing.json"), CONFIG_JSON_SCHEMA_UNUSABLE);
    EXPECT_TRUE(log_.contains("Setting root schema to validator failed"));

    board_.writeFile(CONFIG_JSON_SCHEMA_PATH, testData("schema.json"));
    const json golden = json::parse(testData("golden_qubp.json"));
    board_.writeFile("/tmp/doc.json", golden.dump(4));
    // The unchanged document must pass, so that the failures below can come just from the changes.
    EXPECT_EQ(qubp_.validate("/tmp/doc.json"), CONFIG_JSON_OK);
    EXPECT_TRUE(log_.contains("Json is valid"));

    struct Case {
        // Each change is a JSON pointer and the value to put there.
        std::vector<std::pair<std::string, json>> changes;
    } cases[] = {
        {{{"/controlPanel/accountNumber", 1234}}},
        {{{"/controlPanel/accountNumber", "123456789"},
          {"/productSchemaVersion", "254.10.00.00.04"},
          {"/dialSequences/message/protocolTest/sequence", "1, 2"}}},
    };
    for (const Case &c : cases) {
        json document = golden;
        for (const auto &change : c.changes) {
            document[json::json_pointer(change.first)] = change.second;
        }
        board_.writeFile("/tmp/doc.json", document.dump());
        // A capture for this round alone, so the count below does not include errors of the
        // previous case.
        vtllog::Capture lines;
        EXPECT_EQ(qubp_.validate("/tmp/doc.json"), CONFIG_JSON_DOCUMENT_INVALID);
        // One line per change: the second case expects three, so validation must go on after the
        // first violation.
        EXPECT_EQ(lines.count("ERROR: "), c.changes.size());
        for (const auto &change : c.changes) {
            EXPECT_TRUE(lines.contains("ERROR: " + change.first + " - instance: ")) << change.first;
        }
        EXPECT_TRUE(lines.contains("Json schema validation failed"));
        EXPECT_TRUE(lines.noneContains("123456789")); // values are not logged
    }
    board_.writeFile("/tmp/doc.json", "");
    // An empty file is blamed on the document, not on the schema.
    EXPECT_EQ(qubp_.validate("/tmp/doc.json"), CONFIG_JSON_DOCUMENT_INVALID);
}

TEST_F(ConfigJsonTest, ADocumentTooLargeOrNestedTooDeepIsInvalidBeforeItIsParsed)
{
    board_.writeFile(CONFIG_JSON_SCHEMA_PATH, testData("schema.json"));
    json golden = json::parse(testData("golden_qubp.json"));
    golden["x"] = "extra"; // the schema's root takes members of its own
    const std::string text = golden.dump();
    // Puts a raw piece of JSON in place of the placeholder. The 7 is the length of "extra" with
    // its two quotes. It works on a copy, so each case starts from the same text.
    const auto with = [&text](const std::string &extra) {
        std::string document = text;
        return document.replace(document.find("\"extra\""), 7, extra);
    };
    // The root object is the first level.
    const auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The size without the placeholder, less two quotes for the new text. With a text of 10,007
    // bytes, fill would be 1048576 - 10000 - 2 = 1038574, and the document exactly 1048576 bytes.
    const size_t fill = CONFIG_JSON_MAX_SIZE - (text.size() - 7) - 2; // a text member to the size bound
    // The root takes one level, so 31 nested arrays reach the bound of 32 and 32 arrays exceed it.
    // The 40 brackets in a text must not count: a scan that took the escaped quote for the end of
    // the text would reject that document.
    struct Case {
        const char *why;
        std::string document;
        int result;
        const char *line;
    } cases[] = {
        {"at the depth bound", with(nested(CONFIG_JSON_MAX_DEPTH - 1)), CONFIG_JSON_OK, "Json is valid"},
        {"a level deeper", with(nested(CONFIG_JSON_MAX_DEPTH)), CONFIG_JSON_DOCUMENT_INVALID,
         "the document is nested deeper than 32 levels"},
        {"100,000 levels", with(nested(100000)), CONFIG_JSON_DOCUMENT_INVALID, "nested deeper than"},
        {"brackets in a text, after an escaped quote", with("\"\\\"" + std::string(40, '[') + "\""), CONFIG_JSON_OK,
         "Json is valid"},
        {"at the size bound", with('"' + std::string(fill, 'a') + '"'), CONFIG_JSON_OK, "Json is valid"},
        {"a byte larger", with('"' + std::string(fill + 1, 'a') + '"'), CONFIG_JSON_DOCUMENT_INVALID,
         "the document is larger than 1048576 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        board_.writeFile("/tmp/doc.json", c.document);
        vtllog::Capture lines;
        EXPECT_EQ(qubp_.validate("/tmp/doc.json"), c.result);
        EXPECT_TRUE(lines.contains(c.line));
    }
}

TEST(ConfigJsonMask, EverySecretIsMaskedAtAnyDepth)
{
    json document = {{"password", "top-secret"}};
    json *at = &document;
    for (int level = 0; level < 100000; ++level) {
        // Each round turns a null into an object holding an array, so the 100,000 rounds nest
        // 200,000 levels. A recursive walk would need a stack frame for each.
        at = &(*at)["x"][0];
    }
    *at = {{"pinCode", "4321"}, {"tag", {{"serialNumber", "ABCDEF01"}, {"name", "front door"}}}, {"label", "kept"}};
    maskConfigJsonSecrets(document);
    EXPECT_EQ(document["password"], CONFIG_JSON_MASK);
    // The pointer still leads to the innermost object because masking replaces values in place.
    EXPECT_EQ((*at)["pinCode"], CONFIG_JSON_MASK);
    EXPECT_EQ((*at)["tag"]["serialNumber"], CONFIG_JSON_MASK);
    // Members next to a masked one keep their values.
    EXPECT_EQ((*at)["tag"]["name"], "front door");
    EXPECT_EQ((*at)["label"], "kept");
}

/* The fixture database with the golden rows, filled into this board's shared
 * area by the reflection. */
class ConfigJsonBoardTest : public ConfigJsonTest {
  protected:
    // The order matters: the rows must be in the database before the reflection copies the tables
    // to the shared area. The /tmp folder is made here because the export does not create the
    // folder it writes to. ASSERT needs a function returning void.
    void fillBoard()
    {
        board_.writeFile(CONFIG_JSON_SCHEMA_PATH, testData("schema.json"));
        std::filesystem::create_directories(board_.path("/tmp"));
        paneltest::makeFixtureDatabase(board_);
        ASSERT_EQ(transact_fast(testData("fixture_rows.sql").c_str()), 0u);
        ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
        ASSERT_EQ(vtldb_reflectPanelDBTablesOnShmem(), 0u);
        // The same instant as the driven clock of the golden test, set after the reflection has
        // filled the area.
        getSharedMemoryWritable()->panelParameters.cfg_last_modification_time = 1700000000;
    }
};

TEST_F(ConfigJsonBoardTest, GoldenDocumentsOfBothEditions)
{
    paneltest::DrivenClock clock(1000, 1700000000); // 2023-11-14 22:13:20 in the board's zone (UTC)
    fillBoard();
    struct Case {
        std::unique_ptr<ConfigJson> builder;
        const char *golden;
    } cases[] = {{std::make_unique<ConfigJsonQubp>(), "golden_qubp.json"},
                 {std::make_unique<ConfigJsonXel>(), "golden_xel.json"}};
    for (Case &c : cases) {
        ASSERT_EQ(c.builder->toJsonFile(CONFIG_JSON_EXPORT_PATH), CONFIG_JSON_OK);
        const std::string written = paneltest::readFile(board_.path(CONFIG_JSON_EXPORT_PATH));
        // Compares the text byte by byte, so indentation and the order of members count too. Both
        // editions write to the same path, the second replacing the first.
        EXPECT_EQ(written, testData(c.golden)) << c.golden;
        struct stat info {};
        ASSERT_EQ(stat(board_.path(CONFIG_JSON_EXPORT_PATH).c_str(), &info), 0);
        // The mask drops the file type bits. Only the owner may read or write the file, which
        // holds PINs.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(c.builder->validate(CONFIG_JSON_EXPORT_PATH), CONFIG_JSON_OK);
    }
    EXPECT_TRUE(log_.noneContains("9876")); // the duress PIN is in the file only
}

TEST_F(ConfigJsonBoardTest, ExportFailuresLeaveNoFile)
{
    fillBoard();
    ConfigJsonQubp builder;
    // An unwritable place: no folder there.
    EXPECT_EQ(builder.toJsonFile("/no/such/folder/config_export.json"), CONFIG_JSON_EXPORT_FAILED);

    // A zone label that is not UTF-8 fails the write, not the program.
    board_.writeFile(CONFIG_JSON_EXPORT_PATH, "previous export\n");
    char *label = getSharedMemoryWritable()->localization.localization_zoneLabel;
    // The byte F3 announces a four-byte UTF-8 character, but a plain "n" follows, so the JSON
    // library refuses to write the text.
    std::strcpy(label, "Sal\xf3n");
    EXPECT_EQ(builder.toJsonFile(CONFIG_JSON_EXPORT_PATH), CONFIG_JSON_EXPORT_FAILED);
    // A failed export leaves the earlier file as it was.
    EXPECT_EQ(paneltest::readFile(board_.path(CONFIG_JSON_EXPORT_PATH)), "previous export\n");
    // A single name in the folder: no partly written file stays beside the export.
    EXPECT_EQ(paneltest::commandOutput("ls " + board_.path("/tmp")), "config_export.json\n");
}

TEST_F(ConfigJsonBoardTest, FromJsonAppliesOnlyTheAccountNumber)
{
    fillBoard();
    shared_memory_s *area = getSharedMemoryWritable();
    // A copy taken before the import, since the area itself is what from_json may change.
    const uint16_t entryTimer = area->timerDelay.timerDelay_entryTimer;
    json document = json::parse(testData("golden_qubp.json"));
    document["controlPanel"]["accountNumber"] = "123";
    document["controlPanel"]["timerDelay"]["entryTimer"] = entryTimer + 5;
    // Returns 1 when an account number was applied. The altered entry timer, five more than the
    // stored one, is ignored.
    EXPECT_EQ(qubp_.from_json(document, area), 1);
    EXPECT_EQ(area->timerDelay.timerDelay_entryTimer, entryTimer);

    // The table row, and another program of the board, see "00000123".
    char stored[ACCOUNT_NUMBER_SIZE] = {0};
    ASSERT_EQ(vtldb_getAccountNumber(stored), 0u);
    EXPECT_STREQ(stored, "00000123");
    // The probe runs as a separate process in this board's environment and prints the first eight
    // bytes of the area. 30 is the character "0" and 31 to 33 are "1" to "3", so "123" was padded
    // to eight digits.
    paneltest::ChildProcess probe(LIBSTORE_SHMEM_PROBE, {"bytes", "0:8"}, board_.environment());
    ASSERT_TRUE(probe.wait());
    EXPECT_NE(probe.output().find("bytes 3030303030313233"), std::string::npos) << probe.output();

    // Without the member the result is 0 and the number applied before stays.
    EXPECT_EQ(qubp_.from_json(json::parse(R"({"controlPanel": {}})"), area), 0);
    EXPECT_STREQ(area->accountNumber.accountNumber, "00000123");
}

} // namespace
