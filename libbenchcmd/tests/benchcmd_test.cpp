// libbenchcmd's shared parts: the JSON writer and its number formats, and
// the conventions every handler follows.
#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "benchcmd.h"
#include "db.h"
#include "jWrite.h"
#include "kitcore.h"
#include "shmem.h"
#include "shmem_reflection.h"
#include "vtlmqttc.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// The output buffer starts zeroed and the text is returned as a copy, so the tables below can
// compare by value. Precision is the largest number of digits after the point.
std::string dtoa(double value, int precision)
{
    char out[64] = {};
    modp_dtoa2(value, out, precision);
    return out;
}

TEST(JsonWriter, DocumentsPlainAndPretty)
{
    char buffer[256];
    // The jwObj and jwArr calls name no document: they add to the one that jwOpen opened last.
    // Documents are therefore written one after another, each closed before the next is opened.
    jwOpen(buffer, sizeof buffer, JW_OBJECT, 0);
    jwObj_string("a", "x");
    EXPECT_EQ(jwClose(), JWRITE_OK);
    EXPECT_STREQ(buffer, "{\"a\":\"x\"}");

    jwOpen(buffer, sizeof buffer, JW_OBJECT, 1);
    jwObj_string("a", "x");
    EXPECT_EQ(jwClose(), JWRITE_OK);
    EXPECT_STREQ(buffer, "{\n    \"a\": \"x\"\n}");

    // Every kind of value, nested, and a string that needs escaping.
    jwOpen(buffer, sizeof buffer, JW_OBJECT, 0);
    // The lowest int is written as a subtraction because 2147483648 alone does not fit an int.
    jwObj_int("n", -2147483647 - 1);
    jwObj_double("d", 2.5);
    jwObj_bool("b", 1);
    jwObj_null("z");
    jwObj_raw("r", "[1]");
    jwObj_array("list");
    jwArr_int(1);
    jwArr_string("q\"uote\\\n");
    jwArr_object();
    jwObj_bool("f", 0);
    // The first jwEnd closes the object inside the list, the second the list itself. The root
    // object is left for jwClose, which would report a nesting error if either were missing.
    jwEnd();
    jwEnd();
    EXPECT_EQ(jwClose(), JWRITE_OK);
    EXPECT_STREQ(buffer, "{\"n\":-2147483648,\"d\":2.5,\"b\":true,\"z\":null,\"r\":[1],"
                         "\"list\":[1,\"q\\\"uote\\\\\\n\",{\"f\":false}]}");
}

TEST(JsonWriter, ErrorsNameTheCallThatFailed)
{
    char buffer[64];
    // The steps are lambdas without captures, so they convert to plain function pointers; they
    // reach the document through the writer's own state. In the expected positions the opening
    // counts as 1 and a value written adds one, while an end or a close adds nothing: the member
    // fails at 2, the end at the root at 1.
    struct Case {
        const char *why;
        void (*steps)();
        int error;
        int position;
    };
    const Case cases[] = {
        {"a member in an array", [] { jwObj_int("a", 1); }, JWRITE_NOT_OBJECT, 2},
        {"an end at the root", [] { jwEnd(); }, JWRITE_STACK_EMPTY, 1},
        {"a close with an object open", [] { jwArr_object(); }, JWRITE_NEST_ERROR, 2},
        {"more than the buffer", [] { jwArr_string("0123456789012345678901234567890123456789012345678901234567890"); },
         JWRITE_BUF_FULL, 2},
    };
    for (const Case &c : cases) {
        jwOpen(buffer, sizeof buffer, JW_ARRAY, 0);
        c.steps();
        // The steps return nothing, so the error is asked for afterwards. A further jwEnd at the
        // root fails in the same way and gives its code; the other cases get theirs from jwClose,
        // which also reports an error that an earlier call met.
        const int end = c.error == JWRITE_STACK_EMPTY ? jwEnd() : jwClose();
        EXPECT_EQ(end, c.error) << c.why;
        EXPECT_EQ(jwErrorPos(), c.position) << c.why;
        EXPECT_EQ(buffer[sizeof buffer - 1], '\0') << c.why; // still terminated
    }
    EXPECT_STREQ(jwErrorToString(JWRITE_NOT_OBJECT), "tried to write Object key/value into Array");
    EXPECT_STREQ(jwErrorToString(99), "Unknown error");
    // A close with an object open writes nothing more.
    jwOpen(buffer, sizeof buffer, JW_OBJECT, 0);
    jwObj_object("o");
    EXPECT_EQ(jwClose(), JWRITE_NEST_ERROR);
    EXPECT_STREQ(buffer, "{\"o\":{");
}

TEST(JsonWriter, NumberFormats)
{
    struct Case {
        double value;
        int precision;
        const char *text;
    };
    // Exact ties go to the even digit: 0.25 at one digit gives 0.2, but 0.75 gives 0.8; at none,
    // 0.5 gives 0 and 1.5 gives 2. Trailing zeros are dropped, so 3.0 at six digits is just 3. A
    // negative value that rounds to zero keeps its sign.
    const Case cases[] = {
        {0.75, 1, "0.8"},      {0.25, 1, "0.2"}, {2.5, 6, "2.5"}, {3.0, 6, "3"},       {-0.125, 6, "-0.125"},
        {-0.0000001, 6, "-0"}, {0.5, 0, "0"},    {1.5, 0, "2"},   {12.05, 2, "12.05"}, {1.0, 12, "1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dtoa(c.value, c.precision), c.text) << c.value << " at " << c.precision;
    }
    char expected[64];
    // A value this large comes out in exponent form whatever the precision asked for. The expected
    // text is made with the C library's own %e, so the test does not fix how the exponent is
    // spelled.
    std::snprintf(expected, sizeof expected, "%e", 1e10);
    EXPECT_EQ(dtoa(1e10, 6), expected);
    EXPECT_EQ(dtoa(0.0 / 0.0, 6), "nan");
    char out[16];
    // The lowest int is the edge case here, since its negation does not fit an int.
    modp_itoa10(-2147483647 - 1, out);
    EXPECT_STREQ(out, "-2147483648");
    modp_itoa10(0, out);
    EXPECT_STREQ(out, "0");
}

TEST(BenchConventions, CountsEditionsAndNotations)
{
    paneltest::TempBoardRoot board;
    TEST_RESULT result;
    char reply[BENCH_REPLY_SIZE];
    // Filled with a non-zero pattern first, so the zeros checked below can only come from clear.
    std::memset(&result, 0xAB, sizeof result);
    benchcmd::clear(&result);
    EXPECT_EQ(result.TEST_STATUS, uint32_t(TEST_SUCCESS));
    EXPECT_EQ(result.NXP_CMD, 0u);
    EXPECT_EQ(result.timeoutMs, 0u);

    // False tells a handler to stop, with the status and the reply already filled in. A count of 0
    // against 1 is too few and 3 against 1 too many, while expectAtLeast accepts the 3. clear
    // returns the result it was given, which lets it be nested in the next call.
    EXPECT_FALSE(benchcmd::expectCount(&result, "TEST_PG90_HARDEN_TEST_AUDIO", 0, 1, reply));
    EXPECT_EQ(result.TEST_STATUS, uint32_t(TEST_NOT_ENOUGH_PARAMS));
    EXPECT_STREQ(reply, "TEST_PG90_HARDEN_TEST_AUDIO: received 0 params instead of 1.\n");
    EXPECT_FALSE(benchcmd::expectCount(benchcmd::clear(&result), "X", 3, 1, reply));
    EXPECT_EQ(result.TEST_STATUS, uint32_t(TEST_TOO_MANY_PARAMS));
    EXPECT_TRUE(benchcmd::expectAtLeast(benchcmd::clear(&result), "X", 3, 1, reply));

    // The refuse functions answer the other way round from expectCount: true means the command was
    // refused. They also differ in status, refuseOnHax giving TEST_NOT_ENOUGH_PARAMS and
    // refuseUnlessZep TEST_FAILURE.
    kitcore_testSetProductCodename(PRODUCT_CODENAME_HAX);
    EXPECT_TRUE(benchcmd::refuseOnHax(benchcmd::clear(&result), reply));
    EXPECT_EQ(result.TEST_STATUS, uint32_t(TEST_NOT_ENOUGH_PARAMS));
    EXPECT_STREQ(reply, "Qub+ command only.");
    EXPECT_TRUE(benchcmd::refuseUnlessZep(benchcmd::clear(&result), "TEST_PG90_X", reply));
    EXPECT_EQ(result.TEST_STATUS, uint32_t(TEST_FAILURE));
    EXPECT_EQ(std::string(reply),
              std::string("TEST_PG90_X: not available on product ") + getProductName(PRODUCT_CODENAME_HAX) + ".\n");
    kitcore_testSetProductCodename(PRODUCT_CODENAME_ZEP);
    EXPECT_FALSE(benchcmd::refuseOnHax(benchcmd::clear(&result), reply));
    EXPECT_FALSE(benchcmd::refuseUnlessZep(&result, "TEST_PG90_X", reply));
    // The product set above outlasts a single call, so it is reset before later tests run.
    kitcore_testResetProductCodename();

    // The second argument limits the characters read, so 123 at two gives 12. Reading stops at the
    // first character that is no digit: 7.5 gives 7, and an empty text or a leading minus gives 0.
    EXPECT_EQ(benchcmd::dec("7.5", 2), 7u);
    EXPECT_EQ(benchcmd::dec("123", 2), 12u);
    EXPECT_EQ(benchcmd::dec("", 2), 0u);
    EXPECT_EQ(benchcmd::dec("-5", 2), 0u);
    EXPECT_EQ(benchcmd::hex("1f", 2), 31u);
    EXPECT_EQ(benchcmd::hex("1F", 2), 31u);
    EXPECT_FALSE(benchcmd::dig("0"));
    EXPECT_TRUE(benchcmd::dig("2"));
    EXPECT_EQ(benchcmd::charSwitch("1"), 1);
    EXPECT_EQ(benchcmd::charSwitch("x"), -1);
    EXPECT_TRUE(IsNumberNegative("-3"));
    EXPECT_FALSE(IsNumberNegative("3"));
    EXPECT_STREQ(MOD_NAME, "PG90");
}

TEST(BenchHelpers, DeviceGroupsTheirFirstIdsAndTheConstantData)
{
    struct Case {
        uint32_t type;
        int group;
        int first;
    };
    // Type, group, first id. Type 1 belongs to no group and comes last, so its message is the one
    // left in the reply after the loop.
    const Case cases[] = {{38, 0, 1},    {57, 0, 1},   {85, 0, 1},   {40, 3, 146}, {43, 4, 155},
                          {138, 4, 155}, {87, 5, 164}, {41, 6, 197}, {1, 7, 0}};
    char reply[BENCH_REPLY_SIZE] = {};
    for (const Case &c : cases) {
        EXPECT_EQ(ConvertDeviceType2DeviceGroup(c.type), c.group) << c.type;
        EXPECT_EQ(GetDeviceOffset(reply, c.type), c.first) << c.type;
    }
    EXPECT_STREQ(reply, "Device group was not found.\n");
    EXPECT_EQ(ReadDeviceIdGlobalOffset(2), 141);
    EXPECT_EQ(ReadDeviceIdGlobalOffset(1), 197); // a group it does not know

    paneltest::TempBoardRoot board;
    paneltest::MosquittoBroker broker;
    paneltest::SpySubscriber spy;
    // Subscribed before anything is published, since a broker passes ordinary messages only to
    // those already subscribed.
    spy.subscribe("Process/MDL");
    db_cleanup();
    paneltest::makeFixtureDatabase(board);
    ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
    vtldb_reflectPanelDBTablesOnShmem();
    shared_memory_s *shm = getSharedMemoryWritable();
    ASSERT_NE(shm, nullptr);
    // The row is filled after the tables are reflected into shared memory, so these are the values
    // that get printed.
    Devices_s &row = shm->Devices[3];
    row.localId = 3;
    row.deviceType = 57;
    row.serialNumber = 0x00C0FFEE;
    row.constData.CD_manufacturerNumber = 7;
    row.constData.CD_manufacturerYear = 24;
    row.constData.CD_manufacturerWeek = 9;
    row.constData.CD_hardwareVersion = 0x12;
    row.constData.CD_softwareVersion = 0x05;
    row.constData.CD_softwareSubVersion = 0x01;
    row.constData.CD_customerNumber = 0x20;
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "SERIALD", nullptr), 0);
    PrintConstantdata(3, reply);
    EXPECT_STREQ(reply, "\n\r");
    // The reply carries only a line end; the text travels in four messages. They arrive
    // asynchronously, so the test waits for them before reading the records.
    ASSERT_TRUE(spy.waitForCount(4));
    std::string text;
    for (const paneltest::SpyRecord &r : spy.records()) {
        // The first five bytes of a message come before its text and are skipped.
        text.append(r.data.begin() + 5, r.data.end());
    }
    // Type 57 is shown as 0x39 and the serial number as eight hex digits; number, year and week
    // are decimal, padded to two.
    EXPECT_EQ(text, "\r \r \n"
                    "\r DeviceId        = [3]\r DeviceType      = [0x39]\r SerialNumber    = [0x00c0ffee]\n"
                    " ManufacturerNum = [07]\r ManufactureYear = [24]\r ManufactureWeek = [09]\n"
                    " HardwareVer     = [0x12]\r SoftwareVer     = [0x05]\r SoftwareSubVer  = [0x01]\r "
                    "CustomerNum     = [0x20]\n");
    mqttc_disconnect();
    db_cleanup();

    char version[64];
    EXPECT_EQ(readTelitFwFile(version), 2); // no version file
    board.writeFile("/var/run/version", "25.30.224 1\nsecond line\n");
    // Only the first line is read, and its newline stays in the text.
    EXPECT_EQ(readTelitFwFile(version), 0);
    EXPECT_STREQ(version, "25.30.224 1\n");
}

} // namespace
