// The production file under a test board's root.
#include "ChildProcess.h"
#include "TempBoardRoot.h"
#include "TestUtil.h"
#include "productionFile.h"
#include "vtllog_capture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace paneltest;
using namespace std::chrono_literals;

namespace {

class ProductionFile : public ::testing::Test {
  protected:
    TempBoardRoot board_;
    vtllog::Capture capture_;
};

TEST_F(ProductionFile, KeysAreReadByTheirType)
{
    uint32_t number = 7;
    // 1 stands for a key that was found and 0 for failure, the reverse of the manifest readers,
    // where 0 is success.
    EXPECT_EQ(getValueFromProductionFile("peripheralsFrequency", &number), 0);
    EXPECT_TRUE(capture_.contains("Problem in handling production file " PRODUCTION_FILE_PATH));

    board_.writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber": "1A2B3C4D", "peripheralsFrequency": 868,
        "peripheralsFrequencyOffset": -3, "tested": true, "gain": 1.5, "longText": "0123456789ABCDEF"})");
    EXPECT_EQ(getValueFromProductionFile("peripheralsFrequency", &number), 1);
    EXPECT_EQ(number, 868u);
    EXPECT_EQ(getValueFromProductionFile("peripheralsFrequencyOffset", &number), 1);
    // A negative number arrives as its 32-bit two's complement pattern, -3 as 0xFFFFFFFD, so a
    // caller with an unsigned variable has to convert it back.
    EXPECT_EQ(number, static_cast<uint32_t>(-3));
    // Texts are cut at PRODUCTION_FILE_MAX_TEXT characters and then terminated, so the buffer
    // needs one byte more. The sixteen characters of longText come back as the first eight.
    char text[PRODUCTION_FILE_MAX_TEXT + 1] = "";
    EXPECT_EQ(getValueFromProductionFile("serialNumber", text), 1);
    EXPECT_STREQ(text, "1A2B3C4D");
    EXPECT_EQ(getValueFromProductionFile("longText", text), 1); // cut, never past the buffer
    EXPECT_STREQ(text, "01234567");
    uint8_t flag = 9;
    EXPECT_EQ(getValueFromProductionFile("tested", &flag), 1);
    EXPECT_EQ(flag, 1);
    number = 42;
    // The 1 says only that the key exists. A fraction is not a kind of value that gets stored, so
    // the variable keeps its 42 and callers should set a default beforehand.
    EXPECT_EQ(getValueFromProductionFile("gain", &number), 1); // nothing stored
    EXPECT_EQ(number, 42u);
    EXPECT_EQ(getValueFromProductionFile("productionWeek", &number), 0);
    EXPECT_TRUE(capture_.contains("Parsing fail of key: productionWeek"));

    board_.writeFile(PRODUCTION_FILE_PATH, "{ // comments are not JSON\n}");
    EXPECT_EQ(getValueFromProductionFile("serialNumber", text), 0);
    EXPECT_TRUE(capture_.contains("Parsing of production file " PRODUCTION_FILE_PATH " failed"));
}

TEST_F(ProductionFile, AWrittenKeyJoinsTheOthersInOneWholeDocument)
{
    const int64_t offset = 5;
    // Writing changes an existing file and does not create one, so without a file the call fails.
    EXPECT_EQ(setValueInProductionFile("peripheralsFrequencyOffset", &offset, 1), 0); // no file
    const std::string path = board_.writeFile(PRODUCTION_FILE_PATH, R"({"serialNumber":"1A2B3C4D","extra":{"x":1}})");
    // The last argument tells how the value is passed: 1 for a pointer to a 64-bit integer, 0 for
    // a text.
    ASSERT_EQ(setValueInProductionFile("peripheralsFrequencyOffset", &offset, 1), 1);
    ASSERT_EQ(setValueInProductionFile("peripheralsChannel", "1A", 0), 1);
    // The whole document is written anew: keys sorted, four spaces of indent and a final newline.
    // The nested object, which neither call touched, has to come through intact.
    EXPECT_EQ(readFile(path), "{\n"
                              "    \"extra\": {\n"
                              "        \"x\": 1\n"
                              "    },\n"
                              "    \"peripheralsChannel\": \"1A\",\n"
                              "    \"peripheralsFrequencyOffset\": 5,\n"
                              "    \"serialNumber\": \"1A2B3C4D\"\n"
                              "}\n");
    // Invalid text is refused and the file stays as it was.
    const std::string before = readFile(path);
    // The bytes 0xFF and 0xFE cannot occur in UTF-8, which JSON text requires.
    EXPECT_EQ(setValueInProductionFile("productionLine", "\xff\xfe", 0), 0);
    EXPECT_TRUE(capture_.contains("Adding fail for key: productionLine"));
    EXPECT_EQ(readFile(path), before);

    // A reader in another process never finds a partial document.
    const std::string script = "import json, os, sys\n"
                               "path, stop = sys.argv[1], sys.argv[2]\n"
                               "reads = failures = 0\n"
                               "while not os.path.exists(stop) or reads < 50:\n"
                               "    try:\n"
                               "        with open(path) as f: json.load(f)\n"
                               "    except Exception: failures += 1\n"
                               "    reads += 1\n"
                               "print('failures', failures, 'reads', reads, flush=True)\n";
    // The file's existence is the reader's signal to stop. The script still makes at least 50
    // reads, so a slow start cannot turn the check into an empty one.
    const std::string stop = board_.path("/stop");
    ChildProcess reader("/usr/bin/python3", {"-c", script, path, stop});
    // Each round replaces the document while the reader keeps parsing it. A file emptied and
    // refilled in place could be caught half written, and json.load would then count a failure.
    for (int64_t i = 0; i < 200; ++i) {
        ASSERT_EQ(setValueInProductionFile("peripheralsFrequencyOffset", &i, 1), 1);
    }
    // Created only after the last write, so the reader does not leave while writes are still going
    // on.
    board_.writeFile("/stop", "");
    ASSERT_TRUE(reader.wait(60s));
    EXPECT_NE(reader.output().find("failures 0 "), std::string::npos) << reader.output();
}

} // namespace
