/*
 * A simulated board for the process tests of a program: a board root with
 * the keyed fixture database, the shared panel-state record filled from it
 * (as upkeepd fills it at start), a real broker, and the board's supervisor
 * running the outside rows of sim/panel_table.json plus the programs under
 * test, installed at their system paths.
 *
 *   paneltest::ProgramBoard board;
 *   board.start({{"PERIPHD", "/customapps/bin/periphd", PERIPHD_PATH}});
 *   ASSERT_TRUE(board.waitReady("PERIPHD"));
 *   paneltest::SpySubscriber spy;
 *   spy.subscribe("Process/RF_MANAGER");
 *   board.publish(TOPIC_DEVICE_MANAGER, 5, {...});
 *
 * This process uses the board too (PANEL_BOARD_ROOT, PANEL_IPC_PREFIX and the
 * broker's variables are set), so a test can read the database or the shared
 * record as a program would (TempBoardRoot.h: one board per process).
 *
 * Link panel_program_fixture.
 */
#ifndef PANEL_TEST_PROGRAM_BOARD_H
#define PANEL_TEST_PROGRAM_BOARD_H

#include "MosquittoBroker.h"
#include "SimSupervisor.h"
#include "TempBoardRoot.h"
#include "pcd_api.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace paneltest {

/* One program of the table. */
struct BoardProgram {
    std::string name;                   // the table's name, e.g. "PERIPHD"
    std::string systemPath;             // where it is installed on the board
    std::string executable;             // the build output installed there
    std::vector<std::string> args = {}; // arguments after the program name
    std::vector<std::string> rules = {"POST_INIT_LOAD"};
    bool reportsReady = true;
};

/* How the board's broker keeps its store: the programs' sessions (their
 * subscriptions) and the records waiting for them. */
enum class BoardBrokerStore {
    // The board's: saved at every change into a folder on a memory file
    // system, where a killed broker finds it at its restart; no save waits
    // for a disk on the road of an alarm.
    EveryChangeInMemory,
    // Saved at every change into the temporary folder, each save flushed to
    // its disk (the board's broker before): for the road bench's comparison.
    EveryChangeOnDisk,
    // Saved when the broker stops (and each 30 minutes, Mosquitto's
    // default), so a killed broker forgets the newer sessions: for the road
    // bench's comparison.
    AtStop,
};

class ProgramBoard {
  public:
    /* Prepares the board; throws std::runtime_error when a part cannot be made. */
    explicit ProgramBoard(BoardBrokerStore store = BoardBrokerStore::EveryChangeInMemory);
    ~ProgramBoard();
    ProgramBoard(const ProgramBoard &) = delete;
    ProgramBoard &operator=(const ProgramBoard &) = delete;

    /* Installs the programs and starts the supervisor with them (in the given
     * order). extraEnv goes to every program. */
    void start(const std::vector<BoardProgram> &programs, const std::map<std::string, std::string> &extraEnv = {});

    /* Installs the programs and starts the supervisor with the repository's
     * table as it stands (sim/panel_table.json): every program row of it
     * must be among the installed ones. */
    void startRepositoryTable(const std::vector<BoardProgram> &programs,
                              const std::map<std::string, std::string> &extraEnv = {});

    /* Bounded wait for the program's ready report. */
    bool waitReady(const std::string &name, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    /* Publishes a common record with sender "TEST" on a topic, as a peer program. */
    bool publish(uint32_t topicId, uint16_t command, const std::vector<uint8_t> &data,
                 const std::string &sender = "TEST") const;

    /* Stops one program through the supervisor (SIGTERM, then SIGKILL) and
     * returns its ending as the journal reports it ("exit 0", "signal 9"). */
    std::string terminate(const std::string &name) const;

    /* Ends one program through the supervisor with SIGKILL, as a crash
     * would; its ending as the journal reports it ("signal 9"). */
    std::string kill(const std::string &name) const;

    /* Bounded wait for the program's ready report after the board's power
     * cycle number cycle (the supervisor starts the table again). */
    bool waitReadyAfterPowerCycle(const std::string &name, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                  size_t cycle = 1) const;

    /* Starts a stopped program again through process control and waits
     * (bounded) for its next ready report: for a program that reports ready. */
    bool startAgain(const std::string &name, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    /* upkeepd's configuration scripts for an imported or downloaded document
     * (json2db and apply-sqlite linked to the given programs, a db-fix-learned
     * that does nothing) and the schema file it checks documents against.
     * false when one cannot be installed. */
    bool installConfigurationScripts(const std::string &json2db, const std::string &applySqlite,
                                     const std::string &schema) const;

    /* Everything the board's programs logged so far (their log files, in
     * name order). */
    std::string programLogs() const;
    /* How many times the programs' logs hold the text so far. */
    size_t loggedCount(const std::string &text) const;
    /* Bounded wait until the programs' logs hold the text at least n times. */
    bool waitLogged(const std::string &text, size_t n = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    /* Kills the program run from this executable (one this board started,
     * which writes startedLine once per start, after its ready report) with
     * SIGKILL, as a crash would (the supervisor starts it again), and waits
     * (bounded) until the logs hold startedLine once more than before: it
     * came up again. Before the kill it waits until every start that
     * reported ready has written its line. false when no such program runs
     * or a line does not come. */
    bool crashAndWaitLogged(const std::string &executable, const std::string &startedLine,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

    /* Makes a device the board's programs use (a chip on a UART, the
     * service port's tool end, the modem): it lives until the programs have
     * stopped, then ends, before the broker and the board root. A device
     * ended first would hang up under a running program (radiod ends when
     * its UART does). Devices end in the reverse order of their making. */
    template <class Device, class... Args> Device &device(Args &&...args)
    {
        std::shared_ptr<Device> made = std::make_shared<Device>(std::forward<Args>(args)...);
        devices_.push_back(made);
        return *made;
    }

    /* Stops the programs (the supervisor ends them), then ends the devices;
     * the broker and the board root stay until the board ends. For a case
     * that has to undo something of its own between the two (a file system
     * it mounted into the board); the destructor does the same. */
    void stopPrograms();

    TempBoardRoot &board() { return *board_; }
    MosquittoBroker &broker() { return *broker_; }
    /* Whether start() (or startRepositoryTable()) made the supervisor, which
     * stopPrograms() ends again. */
    bool started() const { return supervisor_ != nullptr; }
    /* The supervisor; throws std::logic_error where none runs (started()). */
    SimSupervisor &supervisor();

    /* The supervisor's table for these programs (the outside rows and theirs). */
    static std::string tableJson(const std::vector<BoardProgram> &programs);

  private:
    std::string stop(const std::string &name, int (*call)(const PcdProcessName *)) const;
    void startWithTable(const std::vector<BoardProgram> &programs, const std::map<std::string, std::string> &extraEnv,
                        const std::string &table);

    std::unique_ptr<TempBoardRoot> board_;
    std::unique_ptr<MosquittoBroker> broker_;
    std::unique_ptr<SimSupervisor> supervisor_;
    std::vector<std::shared_ptr<void>> devices_; // see device()
    std::map<std::string, std::string> namesOf_; // the table's name of each installed executable
};

} // namespace paneltest

#endif
