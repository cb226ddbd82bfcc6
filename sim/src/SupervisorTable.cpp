/*
 * Turns the JSON text of a supervisor table into checked TableEntry values and answers lookups on
 * the result. Loading reads the file and hands its text to the parser, which settles the
 * table-wide values first, then builds the entries one by one, and compares rules with program
 * names once the whole list is known. The small readers at the top share one convention: an absent
 * key yields the caller's default, a key of the wrong kind ends the parse with a TableError. The
 * first error stops everything, so a caller gets a complete table or an exception.
 */
#include "SupervisorTable.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

using nlohmann::json;

namespace sim {

namespace {

// Upper limits in milliseconds: ten minutes here, and one day for the respawn window below.
constexpr int kMaxTerminateBoundMs = 600000;
constexpr int kMaxRespawnLimit = 100;
constexpr int kMaxRespawnWindowMs = 86400000;

// An empty where is for errors of the document as a whole, which then carry no prefix. Being
// noreturn, it lets callers go on after a failed check as if the value were good.
[[noreturn]] void fail(const std::string &where, const std::string &what)
{
    throw TableError(where.empty() ? what : where + ": " + what);
}

// Makes a misspelled key an error; otherwise "ordr" would pass unnoticed and the entry would
// quietly keep the default order.
void allowOnly(const json &object, const std::set<std::string> &keys, const std::string &where)
{
    for (const auto &item : object.items()) {
        if (!keys.count(item.key())) {
            fail(where, "unknown key \"" + item.key() + "\"");
        }
    }
}

int32_t integer(const json &object, const char *key, int32_t fallback, const std::string &where)
{
    auto it = object.find(key);
    if (it == object.end()) {
        return fallback;
    }
    // The kind is tested before get is called, as get throws the library's own exception on a text
    // or a list. A number written as 5.0 is refused too, since the parser stores it as floating
    // point.
    if (!it->is_number_integer() || it->get<int64_t>() < std::numeric_limits<int32_t>::min() ||
        it->get<int64_t>() > std::numeric_limits<int32_t>::max()) {
        fail(where, std::string("\"") + key + "\" is not a 32-bit integer");
    }
    return static_cast<int32_t>(it->get<int64_t>());
}

std::vector<std::string> strings(const json &object, const char *key, const std::string &where)
{
    std::vector<std::string> out;
    auto it = object.find(key);
    if (it == object.end()) {
        return out;
    }
    if (!it->is_array()) {
        fail(where, std::string("\"") + key + "\" is not a list");
    }
    for (const json &v : *it) {
        if (!v.is_string()) {
            fail(where, std::string("\"") + key + "\" holds something other than a text");
        }
        out.push_back(v.get<std::string>());
    }
    return out;
}

bool flag(const json &object, const char *key, bool fallback, const std::string &where)
{
    auto it = object.find(key);
    if (it == object.end()) {
        return fallback;
    }
    if (!it->is_boolean()) {
        fail(where, std::string("\"") + key + "\" is not true or false");
    }
    return it->get<bool>();
}

// A policy object: the keys it gives replace those of base.
RespawnPolicy parseRespawn(const json &value, RespawnPolicy policy, const std::string &where)
{
    // The policy came in by value, so the changes below leave the caller's base untouched. With a
    // base of limit 3 and a value of {"windowMs": 1000}, the result has limit 3 and a window of
    // 1000.
    if (!value.is_object()) {
        fail(where, "not an object");
    }
    allowOnly(value, {"limit", "windowMs", "then"}, where);
    policy.limit = integer(value, "limit", policy.limit, where);
    if (policy.limit < 0 || policy.limit > kMaxRespawnLimit) {
        fail(where, "\"limit\" must be 0 to " + std::to_string(kMaxRespawnLimit));
    }
    policy.windowMs = integer(value, "windowMs", policy.windowMs, where);
    if (policy.windowMs <= 0 || policy.windowMs > kMaxRespawnWindowMs) {
        fail(where, "\"windowMs\" must be 1 to " + std::to_string(kMaxRespawnWindowMs));
    }
    auto then = value.find("then");
    if (then != value.end()) {
        if (*then == "power_cycle") {
            policy.then = RespawnPolicy::Then::PowerCycle;
        } else if (*then == "stop") {
            policy.then = RespawnPolicy::Then::Stop;
        } else {
            fail(where, "\"then\" must be \"power_cycle\" or \"stop\"");
        }
    }
    return policy;
}

TableEntry parseEntry(const json &row, size_t index, const RespawnPolicy &tablePolicy)
{
    // Until the name is known to be valid, errors point to the row by its position, counted from
    // 0; afterwards they use the name.
    std::string where = "process " + std::to_string(index);
    if (!row.is_object()) {
        fail(where, "not an object");
    }
    auto name = row.find("name");
    if (name == row.end() || !name->is_string() || !validProcessName(name->get<std::string>())) {
        fail(where, "\"name\" must be 1 to 15 letters, digits, '_', '.' or '-'");
    }
    TableEntry e;
    e.name = name->get<std::string>();
    where = e.name;

    bool hasPath = row.contains("path");
    bool hasOutside = row.contains("outside");
    // Equal flags mean that both keys are there or neither is; each case is an error.
    if (hasPath == hasOutside) {
        fail(where, "needs either \"path\" (a program) or \"outside\" (an outside process)");
    }
    if (hasOutside) {
        // A row for an outside process takes no program keys, so "order" or "respawn" beside
        // "outside" is refused.
        allowOnly(row, {"name", "outside"}, where);
        const json &o = row["outside"];
        if (!o.is_object()) {
            fail(where, "\"outside\" is not an object");
        }
        allowOnly(o, {"state", "start", "terminate", "kill"}, where);
        e.outside = true;
        // Each answer not given keeps its default, so an empty "outside" object is valid.
        e.answers.state = integer(o, "state", e.answers.state, where);
        e.answers.start = integer(o, "start", e.answers.start, where);
        e.answers.terminate = integer(o, "terminate", e.answers.terminate, where);
        e.answers.kill = integer(o, "kill", e.answers.kill, where);
        return e;
    }

    allowOnly(row, {"name", "path", "args", "order", "rules", "reportsReady", "respawn"}, where);
    // The row is const, and operator[] on a const object needs the key to exist; the hasPath check
    // above guarantees it.
    const json &path = row["path"];
    if (!path.is_string() || path.get<std::string>().empty() || path.get<std::string>()[0] != '/' ||
        path.get<std::string>().find('\0') != std::string::npos) {
        fail(where, "\"path\" must be an absolute system path");
    }
    e.path = path.get<std::string>();
    e.args = strings(row, "args", where);
    for (const std::string &a : e.args) {
        if (a.find('\0') != std::string::npos) {
            fail(where, "an argument holds a NUL");
        }
    }
    e.order = integer(row, "order", 0, where);
    e.rules = strings(row, "rules", where);
    for (const std::string &r : e.rules) {
        if (!validProcessName(r)) {
            fail(where, "rule \"" + r + "\" must be 1 to 15 letters, digits, '_', '.' or '-'");
        }
    }
    e.reportsReady = flag(row, "reportsReady", e.reportsReady, where);
    auto respawn = row.find("respawn");
    // Three forms are taken. An object becomes the entry's own policy, built on the table's; true
    // or false only sets the flag and leaves policy empty, so policyOf falls back to the table's;
    // an absent key keeps the flag's default.
    if (respawn != row.end() && respawn->is_object()) {
        e.policy = parseRespawn(*respawn, tablePolicy, where + ": respawn");
    } else if (respawn != row.end() && !respawn->is_boolean()) {
        fail(where, "\"respawn\" is not true, false or a policy");
    } else {
        e.respawn = flag(row, "respawn", e.respawn, where);
    }
    return e;
}

} // namespace

bool validProcessName(const std::string &name)
{
    if (name.empty() || name.size() > 15) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
    });
}

// The pointer refers to an element of entries, so it must not outlive the table or a change to
// that list.
const TableEntry *SupervisorTable::find(const std::string &name) const
{
    for (const TableEntry &e : entries) {
        if (e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

bool SupervisorTable::isRule(const std::string &name) const
{
    for (const TableEntry &e : entries) {
        if (std::find(e.rules.begin(), e.rules.end(), name) != e.rules.end()) {
            return true;
        }
    }
    return false;
}

const RespawnPolicy &SupervisorTable::policyOf(const TableEntry &entry) const
{
    // Returns a reference into the entry or into this table, so both must outlive its use.
    return entry.policy ? *entry.policy : respawn;
}

std::vector<const TableEntry *> SupervisorTable::startOrder() const
{
    std::vector<const TableEntry *> out;
    for (const TableEntry &e : entries) {
        if (!e.outside) {
            out.push_back(&e);
        }
    }
    // The sort has to be stable so that programs of equal order stay in table order: a, b, c, d
    // with orders 2, 0, 2, 0 come out as b, d, a, c.
    std::stable_sort(out.begin(), out.end(),
                     [](const TableEntry *a, const TableEntry *b) { return a->order < b->order; });
    return out;
}

SupervisorTable parseSupervisorTable(const std::string &text)
{
    // The false turns off the parser's exceptions: bad text gives a discarded value, which is
    // reported as a TableError like the other errors.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        fail("", "not valid JSON");
    }
    if (!doc.is_object()) {
        fail("", "the table is not a JSON object");
    }
    allowOnly(doc, {"terminateBoundMs", "respawn", "processes"}, "");
    SupervisorTable table;
    table.terminateBoundMs = integer(doc, "terminateBoundMs", table.terminateBoundMs, "");
    if (table.terminateBoundMs <= 0 || table.terminateBoundMs > kMaxTerminateBoundMs) {
        fail("", "\"terminateBoundMs\" must be 1 to " + std::to_string(kMaxTerminateBoundMs));
    }
    // Must come before the entries are parsed, because table.respawn is the base of their own
    // policies. Where the key stands in the text makes no difference.
    if (doc.contains("respawn")) {
        table.respawn = parseRespawn(doc["respawn"], table.respawn, "respawn");
    }
    auto processes = doc.find("processes");
    if (processes == doc.end() || !processes->is_array()) {
        fail("", "\"processes\" must be a list");
    }
    for (size_t i = 0; i < processes->size(); ++i) {
        TableEntry e = parseEntry((*processes)[i], i, table.respawn);
        // Looked up before the entry is added, or it would find itself. Programs and outside
        // processes share one set of names.
        if (table.find(e.name)) {
            fail(e.name, "named twice");
        }
        table.entries.push_back(std::move(e));
    }
    // A separate pass, since a rule may bear the name of a program listed further down. Sharing a
    // name with an outside process is allowed.
    for (const TableEntry &e : table.entries) {
        for (const std::string &r : e.rules) {
            const TableEntry *same = table.find(r);
            if (same && !same->outside) {
                fail(e.name, "rule \"" + r + "\" is the name of a program");
            }
        }
    }
    return table;
}

SupervisorTable loadSupervisorTable(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw TableError(file + ": cannot be read");
    }
    std::ostringstream text;
    // An empty file leaves text empty, which the parser then rejects as invalid JSON.
    text << in.rdbuf();
    try {
        return parseSupervisorTable(text.str());
    } catch (const TableError &e) {
        // Puts the file in front of the place already named, as in "t.json: respawn: not an
        // object".
        throw TableError(file + ": " + e.what());
    }
}

} // namespace sim
