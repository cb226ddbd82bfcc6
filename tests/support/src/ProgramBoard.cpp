/*
 * Sets up a simulated board for a test: a root folder with a filled database and shared record, a
 * message broker, and a supervisor that runs the programs under test. The constructor prepares the
 * board and its broker, a start call then installs the programs and launches the supervisor, and
 * teardown ends the supervisor ahead of the broker. Questions about the programs are answered from
 * two kinds of text read afresh at each poll: the supervisor's journal and the programs' log
 * files. Both keep lines of earlier runs, so a wait for something new counts the matching lines
 * first, acts, then waits for a higher count.
 */
#include "ProgramBoard.h"

#include "ConfigJson.h"
#include "FixtureDatabase.h"
#include "SpySubscriber.h"
#include "TestUtil.h"
#include "common_vtl.h"
#include "pcd_api.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/stat.h>

namespace paneltest {

namespace {

// As the board's broker (scripts/panel-board.sh): its store is saved at
// every change, so the programs' sessions (the messenger's subscriptions)
// outlive a broker killed without saving; records published before the
// subscriber is back wait for it. The board keeps the store in memory
// ("/var/volatile", a tmpfs: a killed broker finds it, and a power loss
// starts every program again anyway), so no save waits for a disk.
const char kEveryChange[] = "autosave_interval 1\nautosave_on_changes true\n";

std::unique_ptr<MosquittoBroker> boardBroker(BoardBrokerStore store)
{
    // The in-memory case leaves the switch for the return below it, so the function has a result
    // on every path, even for a value outside the enumerators. With no default, a compiler can
    // warn when a new enumerator is not handled here.
    switch (store) {
    case BoardBrokerStore::EveryChangeOnDisk:
        return std::make_unique<MosquittoBroker>(true, kEveryChange, BrokerStore::OwnFolder);
    case BoardBrokerStore::AtStop:
        return std::make_unique<MosquittoBroker>(true, "", BrokerStore::OwnFolder);
    case BoardBrokerStore::EveryChangeInMemory:
        break;
    }
    return std::make_unique<MosquittoBroker>(true, kEveryChange, BrokerStore::Memory);
}

} // namespace

ProgramBoard::ProgramBoard(BoardBrokerStore store)
    : board_(std::make_unique<TempBoardRoot>()), broker_(boardBroker(store))
{
    makeFixtureDatabase(*board_);
    // The shared record as upkeepd makes it at start: created, then filled
    // from the database, by a process of its own (this one maps the record
    // once, when the test first reads it).
    // From the board's own copy: without a capability it cannot reach a
    // build in a closed folder ("/root").
    const std::string fillPath = "/sim/tools/panel_board_fill";
    if (!board_->placeBuildFile(PANEL_BOARD_FILL, fillPath)) {
        throw std::runtime_error("the shared record's filler could not be placed on the board");
    }
    // The constructor waits for the filler to end, so a program started later finds the record
    // complete. A throw here skips the destructor's body, but the members already built, the board
    // and the broker, are still destroyed.
    ChildProcess fill(board_->path(fillPath), {}, board_->environment(), std::nullopt, ChildPowers::None);
    if (!fill.wait(std::chrono::seconds(60)) || fill.exitCode() != 0) {
        throw std::runtime_error("the shared record could not be filled: " + fill.output());
    }
}

ProgramBoard::~ProgramBoard()
{
    stopPrograms();
}

void ProgramBoard::stopPrograms()
{
    // The supervisor's destructor waits for its process to end, so the devices below go only after
    // that. They are removed last to first, the reverse of the order in which they were added. A
    // second call finds nothing left to do, which lets a test stop the programs early and the
    // destructor run this again.
    supervisor_.reset(); // stops the programs while the broker still runs
    while (!devices_.empty()) {
        devices_.pop_back();
    }
}

SimSupervisor &ProgramBoard::supervisor()
{
    // The reference handed out is good only until stopPrograms() or another start replaces the
    // supervisor.
    if (!supervisor_) {
        throw std::logic_error("the board's programs were not started: no supervisor");
    }
    return *supervisor_;
}

std::string ProgramBoard::tableJson(const std::vector<BoardProgram> &programs)
{
    // The board's outside rows, then the programs under test in start order
    // (with the respawn policy of their repository row); the other programs
    // of the repository table are not installed here.
    nlohmann::json table = nlohmann::json::parse(readFile(std::string(PANEL_SOURCE_DIR) + "/sim/panel_table.json"));
    nlohmann::json outside = nlohmann::json::array();
    // Policies are gathered by program name before the rows are dropped, because the rows rebuilt
    // from the caller's list carry none of their own. An outside row needs no entry: it is kept
    // whole.
    std::map<std::string, nlohmann::json> respawnOf;
    for (const nlohmann::json &row : table["processes"]) {
        if (row.contains("outside")) {
            outside.push_back(row);
        } else if (row.contains("respawn")) {
            respawnOf[row["name"].get<std::string>()] = row["respawn"];
        }
    }
    table["processes"] = outside;
    // Start order follows the caller's list: three programs get 100, 101 and 102.
    int order = 100;
    for (const BoardProgram &p : programs) {
        nlohmann::json row = {{"name", p.name},   {"path", p.systemPath}, {"args", p.args},
                              {"order", order++}, {"rules", p.rules},     {"reportsReady", p.reportsReady}};
        if (respawnOf.count(p.name)) {
            row["respawn"] = respawnOf[p.name];
        }
        table["processes"].push_back(row);
    }
    return table.dump(2);
}

void ProgramBoard::start(const std::vector<BoardProgram> &programs, const std::map<std::string, std::string> &extraEnv)
{
    startWithTable(programs, extraEnv, tableJson(programs));
}

void ProgramBoard::startRepositoryTable(const std::vector<BoardProgram> &programs,
                                        const std::map<std::string, std::string> &extraEnv)
{
    // The table is used as it stands, so the list given here only decides what is installed and
    // which names crashAndWaitLogged() knows; it neither adds nor removes rows.
    startWithTable(programs, extraEnv, readFile(std::string(PANEL_SOURCE_DIR) + "/sim/panel_table.json"));
}

void ProgramBoard::startWithTable(const std::vector<BoardProgram> &programs,
                                  const std::map<std::string, std::string> &extraEnv, const std::string &table)
{
    for (const BoardProgram &p : programs) {
        SimSupervisor::installProgram(*board_, p.systemPath, p.executable);
        // Lets crashAndWaitLogged(), which is given an executable, find the name that the journal
        // uses for it.
        namesOf_[p.executable] = p.name;
    }
    // The broker's settings go in first, so an entry of the same name in extraEnv wins. The
    // supervisor lays the result over the board's own environment in the same way.
    std::map<std::string, std::string> env = broker_->environment();
    for (const auto &kv : extraEnv) {
        env[kv.first] = kv.second;
    }
    // Comes after the installs, so the programs are in place when the supervisor reads its table.
    // The constructor returns once the supervisor's socket answers, which says nothing of the
    // programs: use waitReady() for those.
    supervisor_ = std::make_unique<SimSupervisor>(PANEL_SUPERVISOR, *board_, table, env);
}

namespace {

// Counts the journal lines of one caller and call; an empty name matches every name. The whole &&
// chain is the condition of the ?:, so each line adds 1 or 0.
size_t linesOf(const std::vector<SupervisorCall> &journal, const std::string &caller, const std::string &call,
               const std::string &name)
{
    size_t n = 0;
    for (const SupervisorCall &line : journal) {
        n += line.caller == caller && line.call == call && (name.empty() || line.name == name) ? 1 : 0;
    }
    return n;
}

} // namespace

// Looks through the whole journal, so a ready report of an earlier run satisfies it at once. After
// a restart, use a wait that counts, as startAgain() does. Without a supervisor the answer is
// false, with no waiting.
bool ProgramBoard::waitReady(const std::string &name, std::chrono::milliseconds timeout) const
{
    return supervisor_ && supervisor_->waitForJournal(
                              [&name](const std::vector<SupervisorCall> &journal) {
                                  for (const SupervisorCall &line : journal) {
                                      if (line.caller == name && line.call == "ready" && line.result == "0") {
                                          return true;
                                      }
                                  }
                                  return false;
                              },
                              timeout);
}

bool ProgramBoard::waitReadyAfterPowerCycle(const std::string &name, std::chrono::milliseconds timeout,
                                            size_t cycle) const
{
    return supervisor_ && supervisor_->waitForJournal(
                              [&name, cycle](const std::vector<SupervisorCall> &journal) {
                                  size_t cycles = 0;
                                  for (const SupervisorCall &line : journal) {
                                      // The journal is read in order, so a ready line counts only
                                      // if enough power cycles stand before it. With cycle 2, the
                                      // lines ready, power_cycle, ready, power_cycle do not
                                      // satisfy it; one more ready does.
                                      cycles += line.call == "power_cycle" ? 1 : 0;
                                      if (cycles >= cycle && line.caller == name && line.call == "ready") {
                                          return true;
                                      }
                                  }
                                  return false;
                              },
                              timeout);
}

bool ProgramBoard::startAgain(const std::string &name, std::chrono::milliseconds timeout) const
{
    if (!supervisor_) {
        return false;
    }
    // Taken before the request: a program quick to report ready would otherwise be counted as old,
    // and the wait would run out. With one report so far, the wait ends at the second.
    const size_t before = linesOf(supervisor_->journal(), name, "ready", "");
    PcdProcessName descriptor{};
    if (pcd_setProcessName(&descriptor, PCD_GROUP_ZEP, name.c_str()) != PCD_OK ||
        PCD_api_start_process(&descriptor, 0) != PCD_OK) {
        return false;
    }
    return supervisor_->waitForJournal(
        [&](const std::vector<SupervisorCall> &journal) { return linesOf(journal, name, "ready", "") > before; },
        timeout);
}

bool ProgramBoard::publish(uint32_t topicId, uint16_t command, const std::vector<uint8_t> &data,
                           const std::string &sender) const
{
    // A client of its own for each record, gone again when the call returns.
    SpySubscriber peer(broker_->port(), broker_->host());
    return peer.publishRecord(vtl_getTopicName(topicId), sender.c_str(), command, topicId, data);
}

bool ProgramBoard::installConfigurationScripts(const std::string &json2db, const std::string &applySqlite,
                                               const std::string &schema) const
{
    std::error_code failed;
    board_->writeFile(CONFIG_JSON_SCHEMA_PATH, readFile(schema));
    std::filesystem::create_directories(board_->path("/data/vtl/scripts"), failed);
    // The second tool is not tried when the first could not be placed. An error in making the
    // folder is kept in the error code and makes the result false at the end.
    const bool placed = board_->placeBuildFile(json2db, "/data/vtl/scripts/json2db") &&
                        board_->placeBuildFile(applySqlite, "/data/vtl/scripts/apply-sqlite");
    board_->writeFile("/data/vtl/scripts/db-fix-learned", "#!/bin/sh\nexit 0\n");
    return placed && !failed && chmod(board_->path("/data/vtl/scripts/db-fix-learned").c_str(), 0755) == 0;
}

std::string ProgramBoard::programLogs() const
{
    const std::string folder = board_->path("/customapps/logs");
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            if (std::string(entry->d_name).rfind("log4cplus_", 0) == 0) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    // readdir() promises no order; sorting makes the joined text the same at each call. The order
    // is that of characters, so a name ending in 10 comes before one ending in 2. A folder that
    // cannot be opened gives an empty text.
    std::sort(names.begin(), names.end());
    std::string all;
    for (const std::string &name : names) {
        all += readFile(folder + "/" + name);
    }
    return all;
}

size_t ProgramBoard::loggedCount(const std::string &text) const
{
    const std::string logs = programLogs();
    size_t count = 0;
    for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + 1)) {
        ++count;
    }
    return count;
}

bool ProgramBoard::waitLogged(const std::string &text, size_t n, std::chrono::milliseconds timeout) const
{
    // n is a total over all the logs, not a number of new lines: to wait for one more, pass the
    // earlier count plus one.
    return waitUntil([&] { return loggedCount(text) >= n; }, timeout);
}

bool ProgramBoard::crashAndWaitLogged(const std::string &executable, const std::string &startedLine,
                                      std::chrono::milliseconds timeout) const
{
    const auto named = namesOf_.find(executable);
    if (!supervisor_ || named == namesOf_.end()) {
        return false;
    }
    // The running program writes its line just after its ready report: a
    // line still to come from it would pass for the next start's. So the
    // count is taken once every start that reported ready has written it.
    const std::string &name = named->second;
    const auto readies = [&] { return linesOf(supervisor_->journal(), name, "ready", ""); };
    if (!waitUntil(
            [&] {
                const size_t started = readies();
                // With two ready reports and one started line, the second line is still on its way
                // and the wait goes on. A program that never reported ready is not killed. This
                // wait and the last one each get the full timeout, so the call can take twice as
                // long.
                return started > 0 && loggedCount(startedLine) >= started;
            },
            timeout)) {
        return false;
    }
    const size_t before = loggedCount(startedLine);
    const pid_t pid = boardProcess(executable, board_->root());
    // A pid of 0 or below would make the system call signal a group of processes instead of one.
    // The leading :: is needed because the member kill() hides it.
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0) {
        return false;
    }
    return waitLogged(startedLine, before + 1, timeout);
}

std::string ProgramBoard::terminate(const std::string &name) const
{
    return stop(name, PCD_api_terminate_process);
}

std::string ProgramBoard::kill(const std::string &name) const
{
    return stop(name, PCD_api_kill_process);
}

// Gives the result noted in the journal for this ending, "not stopped" if there is no supervisor
// or the request is refused, or an empty text if no ending shows up in time.
std::string ProgramBoard::stop(const std::string &name, int (*call)(const PcdProcessName *)) const
{
    if (!supervisor_) {
        return "not stopped";
    }
    // The ending of this stop: the program may have ended before.
    const size_t before = linesOf(supervisor_->journal(), "supervisor", "exit", name);
    PcdProcessName descriptor{};
    if (pcd_setProcessName(&descriptor, PCD_GROUP_ZEP, name.c_str()) != PCD_OK || call(&descriptor) != PCD_OK) {
        return "not stopped";
    }
    std::string ending;
    supervisor_->waitForJournal([&](const std::vector<SupervisorCall> &journal) {
        size_t seen = 0;
        for (const SupervisorCall &line : journal) {
            // The counter is last in the chain, so it moves only for exit lines of this program.
            // With one earlier ending, the first match is passed over and the second gives the
            // result.
            if (line.caller == "supervisor" && line.call == "exit" && line.name == name && ++seen > before) {
                ending = line.result;
            }
        }
        return !ending.empty();
    });
    return ending;
}

} // namespace paneltest
