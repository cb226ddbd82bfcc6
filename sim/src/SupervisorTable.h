/*
 * The supervisor's table: the programs of the simulated board and the outside
 * processes that the panel names but that do not run here.
 *
 * A JSON document:
 *
 *   {
 *     "terminateBoundMs": 5000,          optional: SIGTERM, then SIGKILL after this
 *     "respawn": {                       optional, what a program's own end brings
 *       "limit": 3,                      restarts within the window (0 to 100)
 *       "windowMs": 300000,              on board time (1 ms to one day)
 *       "then": "power_cycle" },         beyond the limit: "power_cycle" (the
 *                                        board's reboot) or "stop" (it stays
 *                                        stopped)
 *     "processes": [
 *       { "name": "UPKEEPD",             1 to 15 characters: letters, digits, _ . -
 *         "path": "/customapps/bin/upkeepd",   a system path of the board
 *         "args": ["-v"],                optional, passed as they are
 *         "order": 10,                   optional start order (lower first; 0); an
 *                                        order starts once the programs of the
 *                                        orders before it that report ready have
 *                                        done so (or ended)
 *         "rules": ["POST_INIT_LOAD"],   optional start-up rules it belongs to
 *         "reportsReady": true,          optional: it sends its ready report
 *                                        (false: ready once started)
 *         "respawn": {"limit": 0} },     optional: true (the table's policy, the
 *                                        default), false (never started again
 *                                        by itself) or a policy of its own: the
 *                                        keys it gives replace the table's
 *       { "name": "DIAL_MANAGER",
 *         "outside": { "state": 2, "start": 0, "terminate": 0, "kill": 0 } }
 *     ]
 *   }
 *
 * Paths are system paths: the supervisor resolves them under the board root
 * (the board's programs are installed there). An outside row answers every
 * call with the values it gives (the defaults shown). A rule is every program
 * that names it; its state is PCD_RULE_READY once each of them is ready. A
 * rule may also have an outside row, which answers start, terminate and kill
 * of that name, and the state while no program names the rule.
 *
 * A program that ends without being asked (no terminate or kill request, no
 * power cycle, no stop of the board) is started again at once, up to "limit"
 * times within "windowMs" (its row's policy, else the table's); the next such
 * end takes the "then" action. A limit of 0 takes the action at its first end:
 * a program whose death resets the real board power-cycles the simulated one.
 */
#ifndef SIM_SUPERVISOR_TABLE_H
#define SIM_SUPERVISOR_TABLE_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

struct OutsideAnswers {
    int32_t state = 2;
    int32_t start = 0;
    int32_t terminate = 0;
    int32_t kill = 0;
};

/* What follows a program's end that nobody asked for. */
struct RespawnPolicy {
    enum class Then { PowerCycle, Stop };
    int limit = 3;         // restarts within the window
    int windowMs = 300000; // board time
    Then then = Then::PowerCycle;
};

struct TableEntry {
    std::string name;
    bool outside = false;
    // A program:
    std::string path;
    std::vector<std::string> args;
    int order = 0;
    std::vector<std::string> rules;
    bool reportsReady = false;
    bool respawn = true;                 // false: never started again by itself
    std::optional<RespawnPolicy> policy; // its own, else the table's
    // An outside process:
    OutsideAnswers answers;
};

class TableError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct SupervisorTable {
    static constexpr int kDefaultTerminateBoundMs = 5000;

    int terminateBoundMs = kDefaultTerminateBoundMs;
    RespawnPolicy respawn;
    std::vector<TableEntry> entries; // in table order

    const TableEntry *find(const std::string &name) const;
    bool isRule(const std::string &name) const;
    /* The respawn policy of a program: its row's, else the table's. */
    const RespawnPolicy &policyOf(const TableEntry &entry) const;
    /* The programs in start order (order, then table order). */
    std::vector<const TableEntry *> startOrder() const;
};

/* Throws TableError naming what is wrong. */
SupervisorTable parseSupervisorTable(const std::string &json);
SupervisorTable loadSupervisorTable(const std::string &file);

/* 1 to 15 characters of letters, digits, '_', '.' and '-'. */
bool validProcessName(const std::string &name);

} // namespace sim

#endif
