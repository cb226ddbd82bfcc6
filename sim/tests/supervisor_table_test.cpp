/*
 * Checks how the supervisor's JSON table becomes a SupervisorTable: first a table that uses the
 * optional keys, then tables that must be refused, then the table the repository ships. A row is
 * either a program with a path or an outside process with fixed answers. The parsed table is asked
 * for rows by name, for the policy that holds for a row, for rule names and for the start order.
 * The last test reads the real file, so a change to that table has to keep the rules checked
 * there.
 */
#include "SupervisorTable.h"

#include <gtest/gtest.h>

using sim::parseSupervisorTable;
using sim::SupervisorTable;
using sim::TableError;

namespace {

TEST(SupervisorTable, ReadsProgramsOutsideProcessesAndRules)
{
    // The rows are out of order on purpose. LATE and SAME_ORDER share order 20 to show how a tie
    // is settled, and HEART gives no order at all. The table's policy differs from the one the
    // repository table uses, so values taken over from it can be told apart.
    SupervisorTable t = parseSupervisorTable(R"({
      "terminateBoundMs": 250,
      "respawn": {"limit": 0, "windowMs": 1000, "then": "stop"},
      "processes": [
        {"name": "LATE", "path": "/customapps/bin/late", "order": 20, "respawn": false},
        {"name": "UPKEEPD", "path": "/customapps/bin/upkeepd", "args": ["-a", "b c"], "order": 1,
         "rules": ["POST_INIT_LOAD"], "reportsReady": true},
        {"name": "SAME_ORDER", "path": "/customapps/bin/x", "order": 20, "respawn": {"limit": 2}},
        {"name": "HEART", "path": "/customapps/bin/heart", "respawn": {"limit": 0, "then": "power_cycle"}},
        {"name": "POST_INIT_LOAD", "outside": {"terminate": 0}},
        {"name": "MDL", "outside": {"state": 1, "start": 5, "terminate": -7, "kill": 9}}
      ]})");
    EXPECT_EQ(t.terminateBoundMs, 250);
    EXPECT_EQ(t.respawn.limit, 0);
    EXPECT_EQ(t.respawn.windowMs, 1000);
    EXPECT_EQ(t.respawn.then, sim::RespawnPolicy::Then::Stop);
    ASSERT_EQ(t.entries.size(), 6u);
    const sim::TableEntry *up = t.find("UPKEEPD");
    // The row is dereferenced from here on, and find() gives a null pointer for an unknown name.
    ASSERT_NE(up, nullptr);
    EXPECT_FALSE(up->outside);
    EXPECT_EQ(up->path, "/customapps/bin/upkeepd");
    EXPECT_EQ(up->args, (std::vector<std::string>{"-a", "b c"}));
    EXPECT_TRUE(up->reportsReady);
    EXPECT_TRUE(up->respawn);
    EXPECT_FALSE(t.find("LATE")->reportsReady);
    EXPECT_FALSE(t.find("LATE")->respawn);
    // A row's own policy replaces the keys it gives; the others are the table's.
    EXPECT_EQ(&t.policyOf(*up), &t.respawn);
    // The row gives only a limit, so its policy comes out as limit 2 with the table's window of
    // 1000 ms and its "stop".
    const sim::RespawnPolicy &same = t.policyOf(*t.find("SAME_ORDER"));
    // A policy object under "respawn" leaves restarting on; for LATE it is the plain false that
    // turns it off.
    EXPECT_TRUE(t.find("SAME_ORDER")->respawn);
    EXPECT_EQ(same.limit, 2);
    EXPECT_EQ(same.windowMs, 1000);
    EXPECT_EQ(same.then, sim::RespawnPolicy::Then::Stop);
    // Here "then" is replaced as well: limit 0, the table's 1000 ms, and a power cycle in place of
    // "stop".
    const sim::RespawnPolicy &heart = t.policyOf(*t.find("HEART"));
    EXPECT_EQ(heart.limit, 0);
    EXPECT_EQ(heart.windowMs, 1000);
    EXPECT_EQ(heart.then, sim::RespawnPolicy::Then::PowerCycle);
    const sim::TableEntry *mdl = t.find("MDL");
    ASSERT_NE(mdl, nullptr);
    EXPECT_TRUE(mdl->outside);
    EXPECT_EQ(mdl->answers.state, 1);
    EXPECT_EQ(mdl->answers.start, 5);
    EXPECT_EQ(mdl->answers.terminate, -7);
    EXPECT_EQ(mdl->answers.kill, 9);
    EXPECT_EQ(t.find("POST_INIT_LOAD")->answers.state, 2); // defaults
    // A name is a rule because a program lists it under "rules", as UPKEEPD does here. Being an
    // outside row is not enough, as MDL shows.
    EXPECT_TRUE(t.isRule("POST_INIT_LOAD"));
    EXPECT_FALSE(t.isRule("MDL"));
    EXPECT_EQ(t.find("NOPE"), nullptr);

    std::vector<std::string> order;
    // Outside rows are left out, since the supervisor does not start them. HEART, without an
    // order, comes before UPKEEPD with order 1, and the two rows with order 20 keep their places
    // from the table.
    for (const sim::TableEntry *e : t.startOrder()) {
        order.push_back(e->name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"HEART", "UPKEEPD", "LATE", "SAME_ORDER"}));
}

TEST(SupervisorTable, RefusesTablesThatCannotBeRunAsWritten)
{
    struct Case {
        const char *why;
        const char *json;
    };
    // Each table is meant to fail for the one reason its text names, so keep the rest of a new
    // case valid. The tab case has a JSON escape, because a bare tab inside a string would already
    // be invalid JSON. The kill answer 4294967296 is 2^32: cut down to 32 bits it would turn into
    // 0 and pass for an ordinary answer.
    const Case cases[] = {
        {"not JSON", "{"},
        {"no list", R"({"terminateBoundMs": 5})"},
        {"name of 16", R"({"processes": [{"name": "LTE_NETWORK_MGRX", "path": "/a"}]})"},
        {"empty name", R"({"processes": [{"name": "", "path": "/a"}]})"},
        {"tab in name", "{\"processes\": [{\"name\": \"A\\tB\", \"path\": \"/a\"}]}"},
        {"named twice", R"({"processes": [{"name": "A", "path": "/a"}, {"name": "A", "outside": {}}]})"},
        {"neither kind", R"({"processes": [{"name": "A"}]})"},
        {"both kinds", R"({"processes": [{"name": "A", "path": "/a", "outside": {}}]})"},
        {"relative path", R"({"processes": [{"name": "A", "path": "bin/a"}]})"},
        {"argument not text", R"({"processes": [{"name": "A", "path": "/a", "args": [1]}]})"},
        {"typo", R"({"processes": [{"name": "A", "path": "/a", "rule": ["R"]}]})"},
        {"outside typo", R"({"processes": [{"name": "A", "outside": {"stop": 0}}]})"},
        {"outside with rules", R"({"processes": [{"name": "A", "outside": {}, "rules": ["R"]}]})"},
        {"rule is a program", R"({"processes": [{"name": "A", "path": "/a", "rules": ["B"]},
                                                {"name": "B", "path": "/b"}]})"},
        {"bound zero", R"({"terminateBoundMs": 0, "processes": []})"},
        {"answer too large", R"({"processes": [{"name": "A", "outside": {"kill": 4294967296}}]})"},
        {"ready not a flag", R"({"processes": [{"name": "A", "path": "/a", "reportsReady": 1}]})"},
        {"respawn not a flag", R"({"processes": [{"name": "A", "path": "/a", "respawn": "no"}]})"},
        {"row policy typo", R"({"processes": [{"name": "A", "path": "/a", "respawn": {"limt": 0}}]})"},
        {"row limit too large", R"({"processes": [{"name": "A", "path": "/a", "respawn": {"limit": 101}}]})"},
        {"row unknown action", R"({"processes": [{"name": "A", "path": "/a", "respawn": {"then": "restart"}}]})"},
        {"outside respawn", R"({"processes": [{"name": "A", "outside": {}, "respawn": false}]})"},
        {"policy not an object", R"({"respawn": 3, "processes": []})"},
        {"policy typo", R"({"respawn": {"limits": 3}, "processes": []})"},
        {"negative limit", R"({"respawn": {"limit": -1}, "processes": []})"},
        {"window zero", R"({"respawn": {"windowMs": 0}, "processes": []})"},
        {"unknown action", R"({"respawn": {"then": "reboot"}, "processes": []})"},
    };
    for (const Case &c : cases) {
        // Only a TableError passes, so an exception of the JSON library that got through would
        // fail the case. The check does not stop the loop, and the text tells which table was
        // accepted.
        EXPECT_THROW(parseSupervisorTable(c.json), TableError) << c.why;
    }
}

TEST(SupervisorTable, TheRepositoryTableHoldsTheOutsideProcessesAndThePrograms)
{
    SupervisorTable t = sim::loadSupervisorTable(SIM_SOURCE_DIR "/panel_table.json");
    // With no rows the loop below would pass without checking anything.
    ASSERT_FALSE(t.entries.empty());
    // Every program row starts one of this system's programs, and every
    // program is started again when it dies: three times in five minutes,
    // then the board's reboot. upkeepd feeds the radio chip's watchdog, which
    // resets the board when upkeepd is gone: its death is a power cycle.
    for (const sim::TableEntry &e : t.entries) {
        // rfind() with position 0 looks at the start of the path only, so this asks whether the
        // path begins with the folder.
        EXPECT_TRUE(e.outside || e.path.rfind("/customapps/bin/", 0) == 0) << e.name;
        EXPECT_TRUE(e.outside || e.respawn) << e.name;
        // A program other than UPKEEPD may not carry a policy of its own, so the table's limits
        // checked below hold for it.
        EXPECT_TRUE(e.outside || e.name == "UPKEEPD" || !e.policy) << e.name;
    }
    EXPECT_EQ(t.respawn.limit, 3);
    EXPECT_EQ(t.respawn.windowMs, 300000);
    EXPECT_EQ(t.respawn.then, sim::RespawnPolicy::Then::PowerCycle);
    const sim::TableEntry *security = t.find("SECURITY");
    ASSERT_NE(security, nullptr);
    EXPECT_FALSE(security->reportsReady); // security reports no readiness
    // upkeepd starts first, reports ready and is part of the start-up rule.
    const sim::TableEntry *upkeepd = t.find("UPKEEPD");
    ASSERT_NE(upkeepd, nullptr);
    EXPECT_TRUE(upkeepd->reportsReady);
    EXPECT_EQ(t.startOrder().front()->name, "UPKEEPD");
    EXPECT_EQ(upkeepd->rules, std::vector<std::string>{"POST_INIT_LOAD"});
    // With limit 0 the first death is already past the limit, so no restart comes before the power
    // cycle.
    EXPECT_EQ(t.policyOf(*upkeepd).limit, 0);
    EXPECT_EQ(t.policyOf(*upkeepd).then, sim::RespawnPolicy::Then::PowerCycle);
    // The names the software update and the bench stop and start by name.
    for (const char *name :
         {"MOSQUITTO", "MDL", "DIAL_MANAGER", "SMS_COMPROVIDER", "TCP_COMPROVIDER", "VOICE_MGR", "STUN_COM", "SIGFOX",
          "CERT_UPDATER", "IP_NETWORK_MGR", "MEMORY_CHECK", "POST_INIT_LOAD"}) {
        // Only the presence of the name is checked, not whether its row is a program or an outside
        // process.
        EXPECT_NE(t.find(name), nullptr) << name;
    }
}

} // namespace
