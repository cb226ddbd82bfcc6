/*
 * Makes one simulated board per test suite and drives seriald's bench handler against it. Setup
 * creates the board root and broker, loads the fixture database into the shared record, connects
 * the handler's client, starts the spy and only then initializes the plug-in. A table row then
 * sets the edition and shared values, runs its line and collects what the spy saw up to a marker
 * record. The supervisor and the modem are made on first request; the modem goes after each case,
 * the rest with the suite.
 */
#include "BenchBoard.h"

#include "TestUtil.h"
#include "common_vtl.h"
#include "db.h"
#include "frontd_vtl.h"
#include "seriald.h"
#include "shmem_reflection.h"
#include "vtlmqttc.h"
#include "zepboard_testing.h"

#include <algorithm>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

namespace benchtest {

namespace {

// After each line the test publishes this marker from the handler's own
// client: it reaches the spy after everything the handler published.
constexpr const char *kMarkerSender = "MARK";

// Members are destroyed in reverse order, so the modem, supervisor and spy go before the broker,
// and the temporary root outlives them all. Keep root and broker first when adding a member.
struct Board {
    paneltest::TempBoardRoot root;
    paneltest::MosquittoBroker broker;
    std::unique_ptr<paneltest::SpySubscriber> spy;
    std::unique_ptr<paneltest::SimSupervisor> supervisor;
    std::unique_ptr<sim::ScriptedModem> modem;
    vtllog::Capture log;
};

Board *g_board = nullptr;

// The repository's table with a probe at every program's path, each
// reporting ready at once, and without kProgramNotOnTheBoard.
std::string repositoryTableWithProbes()
{
    nlohmann::json table = nlohmann::json::parse(paneltest::readFile(REPOSITORY_TABLE));
    nlohmann::json &rows = table["processes"];
    // A row without a name reads as the empty string here and is kept.
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const nlohmann::json &row) { return row.value("name", "") == kProgramNotOnTheBoard; }),
               rows.end());
    // Rows without a path have no program to replace and stay as they are.
    for (nlohmann::json &row : rows) {
        if (!row.contains("path")) {
            continue;
        }
        // A row with a path must also have a name: converting a missing one to a string throws.
        const std::string name = row["name"];
        paneltest::SimSupervisor::installProgram(g_board->root, row["path"], PCD_PROBE);
        row["args"] = {"--label", name, "--ready"};
    }
    return table.dump();
}

std::string hex(const Bytes &bytes)
{
    // The width holds for one output only, so it is set again for each byte, and the cast keeps a
    // byte from printing as a character: {5, 0} gives "05 00 ".
    std::ostringstream out;
    for (uint8_t b : bytes) {
        out << std::hex << std::setw(2) << std::setfill('0') << int(b) << ' ';
    }
    return out.str();
}

} // namespace

std::ostream &operator<<(std::ostream &out, const Message &m)
{
    return out << "{" << m.topic << " #" << m.command << " from " << m.sender << ": " << hex(m.data) << "}";
}

Bytes u16(uint16_t v)
{
    return bytesOf(v);
}

Bytes u32(uint32_t v)
{
    return bytesOf(v);
}

Message to(const std::string &topic, uint16_t command, const Bytes &data, const std::string &sender)
{
    return Message{topic, command, sender, data};
}

Message indication(uint16_t state)
{
    return to("Process/FRONTD_TOPIC", FRONTD_INDICATION, u16(state));
}

void BenchCommands::SetUpTestSuite()
{
    // The board comes first because the database is made under its root and the client connects to
    // its broker. A failed ASSERT leaves this function at once, with the later steps undone.
    g_board = new Board;
    db_cleanup();
    paneltest::makeFixtureDatabase(g_board->root);
    ASSERT_EQ(vtldb_initSharedMemory(0), 0u);
    vtldb_reflectPanelDBTablesOnShmem();
    ASSERT_EQ(mqttc_connect("127.0.0.1", 1883, "SERIALD", nullptr), 0);
    g_board->spy = std::make_unique<paneltest::SpySubscriber>();
    g_board->spy->subscribe("#");
    ASSERT_EQ(PG90_proto_handler::getInstance().initialize(LIBBENCHCMD_PATH), 1);
}

// The client disconnects and the database closes while the broker and the root still exist;
// deleting the board first would take both away beneath them.
void BenchCommands::TearDownTestSuite()
{
    kitcore_testResetProductCodename();
    zepboard::clearResults();
    zepboard::clearReadings();
    mqttc_disconnect();
    db_cleanup();
    delete g_board;
    g_board = nullptr;
}

void BenchCommands::TearDown()
{
    // The modem is the case's: its thread ends with the case. The plug-in's
    // modem client stays open for the process, as in seriald, and finds the
    // next case's modem at the same place.
    if (g_board->modem) {
        g_board->modem.reset();
    }
    kitcore_testResetProductCodename();
}

namespace {

// Everything published before the marker that follows it.
std::vector<Message> publishedUntilMarker(const std::string &line)
{
    const uint8_t none = 0;
    vtlmqttc_messagePublish(vtl_getTopicName(TOPIC_ALL), sizeof none, kMarkerSender, 0xFFFF, TOPIC_ALL, &none);
    std::vector<paneltest::SpyRecord> before;
    // If the marker doesn't arrive the case is marked failed, but the records gathered so far are
    // still returned for the comparison.
    EXPECT_TRUE(g_board->spy->takeUntilSender(kMarkerSender, before)) << line;
    std::vector<Message> out;
    for (const paneltest::SpyRecord &r : before) {
        out.push_back(Message{r.topic, r.command, r.sender, r.data});
    }
    return out;
}

} // namespace

std::vector<Message> BenchCommands::type(const std::string &line)
{
    PG90_proto_handler::getInstance().run_command(std::string(1, '\xAF') + line + "\r\n");
    return publishedUntilMarker(line);
}

// A line that decode refuses returns early with status 0, the reply text and no records; no marker
// is published for it. Otherwise the marker goes out after the function has returned.
Outcome BenchCommands::run(const std::string &line, int commandType)
{
    PG90_proto_handler &handler = PG90_proto_handler::getInstance();
    Outcome out;
    if (handler.decode(std::string(1, '\xAF') + line + "\r\n") != 1) {
        out.reply = handler.replyText();
        return out;
    }
    const TEST_RESULT result = handler.run_function(commandType);
    out.status = result.TEST_STATUS;
    out.nxpCommand = result.NXP_CMD;
    out.reply = handler.replyText();
    out.messages = publishedUntilMarker(line);
    return out;
}

// Rows run in order on the same shared record, which isn't reset between them, so a row can rely
// on what an earlier one stored.
void BenchCommands::check(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        kitcore_testSetProductCodename(c.edition);
        if (c.before) {
            c.before(shared());
        }
        const Outcome out = run(c.line, c.commandType);
        const std::string where = c.line + " on edition " + std::to_string(c.edition);
        EXPECT_EQ(out.status, c.status) << where << ": " << out.reply;
        // An empty expected reply means exactly no text; the empty test also guards the look at
        // the first character.
        if (!c.reply.empty() && c.reply[0] == '~') {
            EXPECT_NE(out.reply.find(c.reply.substr(1)), std::string::npos) << where << ": " << out.reply;
        } else {
            EXPECT_EQ(out.reply, c.reply) << where;
        }
        // Records must match in number, order and content, so a row that lists none requires that
        // nothing was published.
        EXPECT_EQ(out.messages, c.messages) << where;
    }
    kitcore_testResetProductCodename();
}

shared_memory_s &BenchCommands::shared()
{
    return *getSharedMemoryWritable();
}

paneltest::TempBoardRoot &BenchCommands::board()
{
    return g_board->root;
}

paneltest::SimSupervisor &BenchCommands::supervisor()
{
    // Unlike the modem, the supervisor isn't dropped in TearDown and serves the later cases of the
    // suite too.
    if (!g_board->supervisor) {
        g_board->supervisor =
            std::make_unique<paneltest::SimSupervisor>(PCD_SUPERVISOR, g_board->root, repositoryTableWithProbes());
    }
    return *g_board->supervisor;
}

std::vector<paneltest::SupervisorCall> askedOfSupervisor()
{
    std::vector<paneltest::SupervisorCall> asked;
    // Asking for the calls doesn't start a supervisor; without one the list is empty.
    if (!g_board->supervisor) {
        return asked;
    }
    for (const paneltest::SupervisorCall &c : g_board->supervisor->journal()) {
        if (c.caller != "supervisor") {
            asked.push_back(c);
        }
    }
    return asked;
}

sim::ScriptedModem &BenchCommands::modem()
{
    if (!g_board->modem) {
        g_board->modem = std::make_unique<sim::ScriptedModem>();
        EXPECT_TRUE(g_board->modem->start());
    }
    return *g_board->modem;
}

vtllog::Capture &BenchCommands::log()
{
    return g_board->log;
}

} // namespace benchtest
