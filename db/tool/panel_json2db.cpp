// panel_json2db <configuration document> <sql file>
//
// The simulated board's "/data/vtl/scripts/json2db": writes the SQL script
// that brings the configuration database to a validated configuration
// document. This stand-in carries the account number of "controlPanel"
// ("accountNumber"), the one field the simulated board applies from a
// document; other members are left to the panel's own script. The paths are
// real paths (the board's command seam has put the board root in front).
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// An SQL text literal.
std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: panel_json2db <document> <sql file>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    if (!in.good() && !in.eof()) {
        fprintf(stderr, "panel_json2db: cannot read %s\n", argv[1]);
        return 1;
    }
    if (document.is_discarded() || !document.is_object()) {
        fprintf(stderr, "panel_json2db: %s is not a JSON object\n", argv[1]);
        return 1;
    }
    std::string sql;
    const nlohmann::json::json_pointer account("/controlPanel/accountNumber");
    if (document.contains(account) && document.at(account).is_string()) {
        sql += "UPDATE panel_config SET accountNumber = " + quoted(document.at(account).get<std::string>()) + ";\n";
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << sql;
    out.close();
    if (!out) {
        fprintf(stderr, "panel_json2db: cannot write %s\n", argv[2]);
        return 1;
    }
    printf("%zu statement(s) written\n", sql.empty() ? size_t{0} : size_t{1});
    return 0;
}
