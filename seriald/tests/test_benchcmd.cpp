// A bench library for the tests, loaded by seriald as libbenchcmd.so: a few
// handlers whose replies show what seriald did with the line.
#include "seriald_vtl.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

// libstore's, in the program that loads this library.
extern "C" uint32_t vtldb_setProgram90(uint8_t value);

namespace {

TEST_RESULT *start(TEST_RESULT *result)
{
    std::memset(result, 0, sizeof *result);
    result->TEST_STATUS = TEST_SUCCESS;
    return result;
}

} // namespace

extern "C" {

// The parameters it got, in order.
TEST_RESULT *TEST_PG90_GET_X(TEST_RESULT *result, int type, char **params, int count, char *reply)
{
    start(result);
    std::string text = "X type=" + std::to_string(type) + " params=" + std::to_string(count);
    for (int i = 0; i < count; ++i) {
        text += std::string(" [") + params[i] + "]";
    }
    std::snprintf(reply, BENCH_REPLY_SIZE, "%s", text.c_str());
    return result;
}

// Looked up for "GET LED" (spaces become underscores).
TEST_RESULT *TEST_PG90_GET_LED(TEST_RESULT *result, int, char **, int, char *reply)
{
    start(result);
    std::snprintf(reply, BENCH_REPLY_SIZE, "LED");
    return result;
}

// Allowed on a hardened panel.
TEST_RESULT *TEST_PG90_HARDEN_HARD(TEST_RESULT *result, int, char **, int, char *reply)
{
    start(result);
    std::snprintf(reply, BENCH_REPLY_SIZE, "HARD");
    return result;
}

TEST_RESULT *TEST_PG90_SET_PROG90(TEST_RESULT *result, int, char **params, int count, char *reply)
{
    start(result);
    if (count == 2 && std::strcmp(params[1], "HOLD") == 0) {
        // Enables the bench as the real handler does, then holds seriald
        // there (a test kills it meanwhile; 60 s at most).
        vtldb_setProgram90(1);
        std::this_thread::sleep_for(std::chrono::seconds(60));
    }
    std::snprintf(reply, BENCH_REPLY_SIZE, "PROG90");
    return result;
}

TEST_RESULT *TEST_PG90_RESET(TEST_RESULT *result, int, char **, int, char *reply)
{
    start(result);
    std::snprintf(reply, BENCH_REPLY_SIZE, "RESET RAN");
    return result;
}

// Holds the parser for 1.5 s (real time).
TEST_RESULT *TEST_PG90_SLEEP(TEST_RESULT *result, int, char **, int, char *reply)
{
    start(result);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::snprintf(reply, BENCH_REPLY_SIZE, "AWAKE");
    return result;
}

// 400 characters of reply.
TEST_RESULT *TEST_PG90_LONG(TEST_RESULT *result, int, char **, int, char *reply)
{
    start(result);
    std::memset(reply, 'L', 400);
    reply[400] = '\0';
    return result;
}

// A round trip through the panel microcontroller: first the command (read
// one LED, data "GET_LED_STATUS:"), then its answer's fields.
TEST_RESULT *TEST_PG90_ASK_NXP(TEST_RESULT *result, int type, char **params, int count, char *reply)
{
    start(result);
    if (type == 0) {
        result->TEST_STATUS = TEST_SEND_CMD_TO_NXP;
        result->NXP_CMD = 2;
        std::snprintf(reply, BENCH_REPLY_SIZE, "ASK_NXP:");
        return result;
    }
    std::snprintf(reply, BENCH_REPLY_SIZE, "NXP says %s", count > 0 ? params[0] : "nothing");
    return result;
}

} // extern "C"
