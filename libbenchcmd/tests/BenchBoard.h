/*
 * The board a family of bench commands runs on in the tests: the real
 * libbenchcmd.so, looked up and called through seriald's bench handler, with
 * a temporary board root holding the fixture database and its shared record,
 * a real broker and a spy on it, the board's supervisor with the
 * repository's table (a probe stands at every program's path) and, for
 * the case that asks, the scripted modem.
 *
 * A suite derives from BenchCommands: the board is made once per suite (one
 * process per suite, as the shared record is mapped once per process), and
 * each case sets the shared values it needs. run() types one line and hands
 * back the status, the reply text and exactly the records the handler
 * published.
 */
#ifndef BENCH_BOARD_H
#define BENCH_BOARD_H

#include "FixtureDatabase.h"
#include "MosquittoBroker.h"
#include "ScriptedModem.h"
#include "SimSupervisor.h"
#include "SpySubscriber.h"
#include "TempBoardRoot.h"
#include "kitcore.h"
#include "seriald_vtl.h"
#include "shmem.h"
#include "vtllog_capture.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace benchtest {

using Bytes = std::vector<uint8_t>;

/* The one program of the repository's table that the tests' supervisor
 * lacks, so that its refusals can be seen. */
constexpr const char *kProgramNotOnTheBoard = "FILESTORED";

/* A record the handler published. */
struct Message {
    std::string topic;
    uint16_t command = 0;
    std::string sender;
    Bytes data;
    bool operator==(const Message &o) const
    {
        return topic == o.topic && command == o.command && sender == o.sender && data == o.data;
    }
};
std::ostream &operator<<(std::ostream &out, const Message &m);

/* What one line gave. */
struct Outcome {
    uint32_t status = 0;
    uint32_t nxpCommand = 0;
    std::string reply;
    std::vector<Message> messages;
};

/* One row of a family's table: the edition and the shared values it runs
 * with, the line (as typed, without marker and line end), and what must come
 * out. A reply that begins with '~' need only contain the rest. */
struct Case {
    std::string line;
    uint32_t status;
    std::string reply;
    std::vector<Message> messages = {};
    std::function<void(shared_memory_s &)> before = nullptr;
    unsigned edition = PRODUCT_CODENAME_ZEP;
    int commandType = 0;
};

/* Bytes of a value as it travels (little-endian, as on the board). */
template <class T> Bytes bytesOf(const T &value)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&value);
    return Bytes(p, p + sizeof value);
}
Bytes u16(uint16_t v);
Bytes u32(uint32_t v);

/* A message of the bench (sender "PG90" unless given). */
Message to(const std::string &topic, uint16_t command, const Bytes &data = {}, const std::string &sender = "PG90");
/* frontd's indication state request. */
Message indication(uint16_t state);

class BenchCommands : public ::testing::Test {
  public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

  protected:
    void TearDown() override;

    /* Types a line ("NAME:p1,p2;") and runs it as seriald does (command
     * type 0), or hands an answer line to the same handler (type 1). */
    static Outcome run(const std::string &line, int commandType = 0);
    /* Types a line as seriald runs one that its admission let through: the
     * handler runs and its answer goes out; the records published, the
     * answer's text on "Process/MDL" among them. */
    static std::vector<Message> type(const std::string &line);
    /* Runs every case of a table and checks it. */
    static void check(const std::vector<Case> &cases);

    static shared_memory_s &shared();
    static paneltest::TempBoardRoot &board();
    /* Started on first use: the supervisor with the repository's table
     * without kProgramNotOnTheBoard. */
    static paneltest::SimSupervisor &supervisor();
    /* Started on first use in a case, ended with the case. */
    static sim::ScriptedModem &modem();
    static vtllog::Capture &log();
};

/* The bench supervisor's journal without its own calls (its starts at
 * start-up and its restarts of a program that ended): what others asked of
 * it, in order. */
std::vector<paneltest::SupervisorCall> askedOfSupervisor();

} // namespace benchtest

#endif
