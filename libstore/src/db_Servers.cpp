// The server tables (mqtt_servers, mqtt_server_users, mqtt_server_topics,
// video_servers): rows read into and written from callers' records, and the
// main back-end broker block of the shared area.

#include "db_Servers.h"

#include "common_vtl.h"
#include "db_ProcessRegistry.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "kitcore.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "vtlutils_strings.h"

#include <cstdio>
#include <cstring>
#include <iterator>

using db_internal::Params;

namespace {

// The member name is turned into the column name with #member, so each mqtt_servers column must be
// spelled like its struct member. Renaming a member here also renames the column the parser looks
// for.
#define SERVER(member, kind) DBT_RECORD(mqttserver_tbl_t, #member, member, kind)

// This order differs from the bind order in vtldb_setMqttServerByIndex: server_secure is the
// fourth entry here, while the writer has server_pwd in that place. Columns of this table must
// therefore be matched by name, not by position.
constexpr db_table::Column kServerColumns[] = {
    SERVER(server_index, Int),
    SERVER(server_address, Text),
    SERVER(server_port, Int),
    SERVER(server_secure, Int),
    SERVER(server_qos, Int),
    SERVER(server_retained, Int),
    SERVER(server_pwd, Int),
    SERVER(server_keep_alive, Int),
    SERVER(server_lastwill_qos, Int),
    SERVER(server_lastwill_retained, Int),
    SERVER(server_maxtime_connect, Int),
    SERVER(server_firstconn_retry, Int),
    SERVER(server_firstconn_timeout, Int),
    SERVER(server_nextconn_retry, Int),
    SERVER(server_nextconn_timeout, Int),
    SERVER(server_connectfaultrandomtimemin, Int),
    SERVER(server_connectfaultrandomtimemax, Int),
    SERVER(server_wifirestoreconnectretry, Int),
    SERVER(server_keep_alive_over_cellular, Int),
    SERVER(server_mqtt_supported_interfaces, Int),
};

#undef SERVER

// The names are written out because the writer and the delete statements of this table spell them
// as literals too. A renamed column has to change in those statements as well.
constexpr db_table::Column kUserColumns[] = {
    DBT_RECORD(mqttsrvuser_flds_t, "server_index", server_index, Int),
    DBT_RECORD(mqttsrvuser_flds_t, "server_username", server_username, Text),
    DBT_RECORD(mqttsrvuser_flds_t, "server_userpwd", server_userpwd, Text).secret(),
};

// Column and member share one spelling, as for the server table; vtldb_setMqttSrvTopicByIndex
// takes its SQL names from the resulting descriptions.
#define TOPIC(member, kind) DBT_RECORD(mqttsservertopic_flds_t, #member, member, kind)

// The order is part of the contract with vtldb_setMqttSrvTopicByIndex, which picks the names by
// position 0 to 6 and pairs each with a fixed record member. Moving topic_group before
// topic_concat, for example, would store the two values under each other's names.
constexpr db_table::Column kTopicColumns[] = {
    TOPIC(topic_index, Int).printAs(db_table::PrintForm::Unsigned),
    TOPIC(topic_type, Int),
    TOPIC(topic_subtype, Int),
    TOPIC(topic_name, Text),
    TOPIC(topic_concat, Int),
    TOPIC(topic_group, Int),
    TOPIC(topic_message, Text),
};

#undef TOPIC

// Four columns are described, and this file only reads them: it has no writer for video_servers.
constexpr db_table::Column kVideoServerColumns[] = {
    DBT_RECORD(videoserv_tbl_t, "server_index", server_index, Int),
    DBT_RECORD(videoserv_tbl_t, "server_ip", server_ip, Text),
    DBT_RECORD(videoserv_tbl_t, "server_port", server_port, Int),
    DBT_RECORD(videoserv_tbl_t, "server_seconds", server_seconds, Int),
};

// A server table is read one row at a time into a caller's record: the
// parser is handed the record where the others get the area, so the record
// is the block at offset 0. Every row is announced under "DB" and clears the
// record; a column past the description gives 4 without a line.
template <typename Record, size_t N>
constexpr db_table::Table serverTable(const char *table, const char *keyColumn, const char *parserName,
                                      db_tbl_parser_cb parser, const char *loaderName, const char *rowType,
                                      const db_table::Column (&columns)[N])
{
    // Offset 0 makes the engine's area pointer plus offset land on the caller's record itself. The
    // same trick is why the topic print can hand its record over as if it were the shared area.
    db_table::Table t = db_table::singleRowTable<Record>(0);
    t.table = table;
    t.keyColumn = keyColumn;
    t.tag = "DB";
    t.parserName = parserName;
    t.parser = parser;
    t.loaderName = loaderName;
    t.rowType = rowType;
    // The array is taken by reference so that N is deduced from it; the pointer and the count
    // below cannot drift apart when a column is added.
    t.columns = columns;
    t.columnCount = N;
    t.unknownColumn = db_table::ignoreUnknownColumn;
    return t;
}

} // namespace

namespace db_tables {

// A constexpr object at namespace scope has internal linkage by default; extern gives it external
// linkage, so the table can be used from other source files. The description holds the address of
// its parser, and the parser in turn reads this description.
extern constexpr db_table::Table mqtt_servers =
    serverTable<mqttserver_tbl_t>("mqtt_servers", "server_index", "mqttserver_tbl_parser_cb", mqttserver_tbl_parser_cb,
                                  "vtldb_getMqttServerByIndex", "mqttserver_tbl_t", kServerColumns);
// The description is checked while compiling, so one that isValid rejects stops the build instead
// of failing on the first row.
static_assert(db_table::isValid(mqtt_servers), "mqtt_servers description");

// The key is the index of the server, not of the user: a lookup by index finds the credentials
// that belong to that mqtt_servers row.
extern constexpr db_table::Table mqtt_server_users = serverTable<mqttsrvuser_flds_t>(
    "mqtt_server_users", "server_index", "mqttsrvuser_tbl_parser_cb", mqttsrvuser_tbl_parser_cb,
    "vtldb_getMqttSrvUserByIndex", "mqttsrvuser_flds_t", kUserColumns);
static_assert(db_table::isValid(mqtt_server_users), "mqtt_server_users description");

// Its print writes its own header (headerOnlyForCaller: the engine's print,
// called without a label, gives the column lines only).
extern constexpr db_table::Table mqtt_server_topics = [] {
    // The common description is built first and then adjusted inside a lambda that runs at compile
    // time, which lets the finished table stay constexpr.
    db_table::Table t = serverTable<mqttsservertopic_flds_t>(
        "mqtt_server_topics", "topic_index", "mqttsrvtopic_tbl_parser_cb", mqttsrvtopic_tbl_parser_cb,
        "vtldb_getMqttSrvTopicByIndex", "mqttsservertopic_flds_t", kTopicColumns);
    t.headerOnlyForCaller = true;
    return t;
}();
static_assert(db_table::isValid(mqtt_server_topics), "mqtt_server_topics description");

// Same row-to-record scheme as the MQTT tables; just the record type, the names and the columns
// differ.
extern constexpr db_table::Table video_servers =
    serverTable<videoserv_tbl_t>("video_servers", "server_index", "videoserv_tbl_parser_cb", videoserv_tbl_parser_cb,
                                 "vtldb_getVideoServerByIndex", "videoserv_tbl_t", kVideoServerColumns);
static_assert(db_table::isValid(video_servers), "video_servers description");

} // namespace db_tables

namespace {

// Short names for the functions below. They refer to the same objects as db_tables, so there is no
// second copy of a description to keep in step.
const db_table::Table &kServers = db_tables::mqtt_servers;
const db_table::Table &kServerUsers = db_tables::mqtt_server_users;
const db_table::Table &kServerTopics = db_tables::mqtt_server_topics;
const db_table::Table &kVideoServers = db_tables::video_servers;

// The text of a caller's fixed-size field, which may fill the field without a
// terminator: never read past the field (as the loaders keep it, at most
// size - 1 characters).
template <size_t N> std::string fieldText(const char (&field)[N])
{
    // The scan stops at N - 1 characters, so a 16-byte field filled with 16 characters gives the
    // first 15, and a field holding "abc" and a terminator gives 3. An empty field gives an empty
    // string.
    return std::string(field, strnlen(field, N - 1));
}

// The row of index into the caller's record; without a row the record stays
// as it was.
uint32_t readByIndex(const db_table::Table &t, void *record, int32_t index)
{
    // Checked before any statement is run, so a null record costs no database access and is told
    // apart from a query failure by its code.
    if (record == nullptr) {
        return VTL_NULL_POINTER;
    }
    char sql[128];
    // The table and key names come from the compile-time description and the index is printed as a
    // number, so no caller's text enters the statement. The longest case, mqtt_server_topics with
    // an 11-character index, needs well under the 128 bytes.
    snprintf(sql, sizeof sql, "SELECT * FROM %s WHERE %s = %d", t.table, t.keyColumn, static_cast<int>(index));
    // A result of 0 does not prove that a row was found. A caller who must know presets the
    // record's index to a value no row has, such as -1, and compares it afterwards, as
    // loadMainBroker does.
    return transact_getTblRecord(record, sql, t.parser);
}

} // namespace

extern "C" {

/* ---- Server tables: row parsers --------------------------------------------- */

int mqttserver_tbl_parser_cb(void *record, int argc, char **argv, char **columnNames)
{
    // The table is named here and not passed in, because the callback signature has room for just
    // one context pointer, which carries the record. __FILE__ and __LINE__ are expanded here, so
    // they identify this parser and not the shared parseRow.
    return db_table::parseRow(db_tables::mqtt_servers, record, argc, argv, columnNames, __FILE__, __LINE__);
}

// Each row clears the record before filling it, so if several rows share a server_index the last
// one read is what remains. The writer below keeps one row per index by deleting before it
// inserts.
int mqttsrvuser_tbl_parser_cb(void *record, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(db_tables::mqtt_server_users, record, argc, argv, columnNames, __FILE__, __LINE__);
}

// Fills a mqttsservertopic_flds_t; the record pointer must point to that type, since the columns
// are placed by its member offsets.
int mqttsrvtopic_tbl_parser_cb(void *record, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(db_tables::mqtt_server_topics, record, argc, argv, columnNames, __FILE__, __LINE__);
}

// The record must be a videoserv_tbl_t, for the same reason: the offsets in the description are
// applied to the untyped pointer without a check of its type.
int videoserv_tbl_parser_cb(void *record, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(db_tables::video_servers, record, argc, argv, columnNames, __FILE__, __LINE__);
}

/* ---- Server tables: reads and writes ---------------------------------------- */

uint32_t vtldb_getMqttServerByIndex(mqttserver_tbl_t *record, int32_t index)
{
    // The index is the server_index value in the table, not a row position. Index 0 is the row
    // that loadMainBroker uses for the main broker.
    return readByIndex(kServers, record, index);
}

// The record holds the password in plain text after a successful read. loadMainBroker wipes its
// local copy with explicit_bzero once it has been used, and other callers with a temporary record
// need the same step.
uint32_t vtldb_getMqttSrvUserByIndex(mqttsrvuser_flds_t *record, int32_t index)
{
    return readByIndex(kServerUsers, record, index);
}

// For the back-end topics the index equals the slot in the shared topic array, which
// loadMainBroker relies on when it walks the slots.
uint32_t vtldb_getMqttSrvTopicByIndex(mqttsservertopic_flds_t *record, int32_t index)
{
    return readByIndex(kServerTopics, record, index);
}

// As with the other reads, a missing row leaves the record untouched, so stale values of a reused
// record survive the call.
uint32_t vtldb_getVideoServerByIndex(videoserv_tbl_t *record, int32_t index)
{
    return readByIndex(kVideoServers, record, index);
}

// Stores the whole record as the row of its server_index, creating or replacing it. There is no
// partial update: a caller who wants to change one field has to read the row first and hand back
// the full record.
uint32_t vtldb_setMqttServerByIndex(const mqttserver_tbl_t *record)
{
    if (record == nullptr) {
        return VTL_NULL_POINTER;
    }
    char sql[1024];
    // Writing server 1 drops the credentials stored for server 1, so they must be written after
    // this call, not before it. Records with another index, such as 0 or 2, leave the user table
    // alone.
    if (record->server_index == 1) {
        snprintf(sql, sizeof sql, "DELETE FROM %s WHERE %s = %d", kServerUsers.table, "server_index", 1);
        transact_fast(sql); // its result does not stop the write
    }
    // Columns in the order they are bound.
    const char *c[20] = {
        "server_index",
        "server_address",
        "server_port",
        "server_pwd",
        "server_qos",
        "server_retained",
        "server_secure",
        "server_keep_alive",
        "server_lastwill_qos",
        "server_lastwill_retained",
        "server_maxtime_connect",
        "server_firstconn_retry",
        "server_firstconn_timeout",
        "server_nextconn_retry",
        "server_nextconn_timeout",
        "server_connectfaultrandomtimemin",
        "server_connectfaultrandomtimemax",
        "server_wifirestoreconnectretry",
        "server_keep_alive_over_cellular",
        "server_mqtt_supported_interfaces",
    };
    // OR REPLACE removes a conflicting row and inserts a new one, so a column left out would fall
    // back to its default rather than keep its old value; that is why the full list is given. A
    // further column needs a change in five places: the size and entries of c, the two %s lists
    // with their arguments, the placeholders and the binding chain.
    snprintf(sql, sizeof sql,
             "INSERT OR REPLACE INTO %s (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, "
             "%s) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19, ?20)",
             kServers.table, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13],
             c[14], c[15], c[16], c[17], c[18], c[19]);
    // A named string outlives the statement run at the end, so the pointer handed to the binding
    // is valid for all of that time.
    const std::string address = fieldText(record->server_address);
    Params p;
    // The nth call supplies placeholder ?n, so this chain has to follow the order of c. For
    // example, the fourth call binds server_pwd to ?4, which the statement pairs with c[3].
    p.integer(c[0], record->server_index)
        .text(c[1], address.c_str())
        .integer(c[2], record->server_port)
        .integer(c[3], record->server_pwd)
        .integer(c[4], record->server_qos)
        .integer(c[5], record->server_retained)
        .integer(c[6], record->server_secure)
        .integer(c[7], record->server_keep_alive)
        .integer(c[8], record->server_lastwill_qos)
        .integer(c[9], record->server_lastwill_retained)
        .integer(c[10], record->server_maxtime_connect)
        .integer(c[11], record->server_firstconn_retry)
        .integer(c[12], record->server_firstconn_timeout)
        .integer(c[13], record->server_nextconn_retry)
        .integer(c[14], record->server_nextconn_timeout)
        .integer(c[15], record->server_connectfaultrandomtimemin)
        .integer(c[16], record->server_connectfaultrandomtimemax)
        .integer(c[17], record->server_wifirestoreconnectretry)
        .integer(c[18], record->server_keep_alive_over_cellular)
        .integer(c[19], record->server_mqtt_supported_interfaces);
    return transact_getreclist(nullptr, sql, p.record());
}

// Replaces the credentials of one server: delete, insert, then commit or roll back. The first
// failing step decides the returned code.
uint32_t vtldb_setMqttSrvUserByIndex(const mqttsrvuser_flds_t *record)
{
    if (record == nullptr) {
        return VTL_NULL_POINTER;
    }
    // The old credentials go only with the new ones in place: both
    // statements in one transaction, undone together when the insert fails.
    db_internal::WriteTransaction transaction;
    char sql[256];
    snprintf(sql, sizeof sql, "DELETE FROM %s WHERE %s = %d", kServerUsers.table, "server_index",
             static_cast<int>(record->server_index));
    // Here a failed delete does stop the write, unlike in vtldb_setMqttServerByIndex, because
    // inserting after it could leave two rows for one server_index.
    uint32_t rc = transact_fast(sql);
    // Copied before the branch so that the wipe at the end covers the path on which the insert is
    // skipped, too.
    std::string password = fieldText(record->server_userpwd);
    if (rc == 0) {
        // A plain INSERT is enough, as the delete has just removed the rows with this index inside
        // the same transaction. User name and password are bound as parameters, so quotes in them
        // cannot alter the statement.
        snprintf(sql, sizeof sql, "INSERT INTO %s (%s, %s, %s) VALUES (?1,?2,?3)", kServerUsers.table, "server_index",
                 "server_username", "server_userpwd");
        const std::string user = fieldText(record->server_username);
        Params p;
        p.integer("server_index", record->server_index)
            .text("server_username", user.c_str())
            .text("server_userpwd", password.c_str());
        rc = transact_getreclist(nullptr, sql, p.record());
    }
    // With rc 0 the result of the commit is returned, so a failed commit is reported as well.
    // Otherwise the comma expression rolls back and yields the earlier rc, which keeps the cause
    // of the failure.
    rc = rc == 0 ? transaction.commit() : (transaction.rollback(), rc);
    // explicit_bzero is not optimised away, as a plain memset before the end of a string's life
    // may be. With an empty password the size is 0 and nothing is written.
    explicit_bzero(&password[0], password.size());
    return rc;
}

// Creates or replaces one topic row from the full record. To change the message alone,
// vtldb_setMqttSrvTopicMsg leaves the other columns as they are.
uint32_t vtldb_setMqttSrvTopicByIndex(const mqttsservertopic_flds_t *record)
{
    if (record == nullptr) {
        return VTL_NULL_POINTER;
    }
    char sql[256];
    // The names come from the description by position, and the bindings below repeat the same
    // positions; c[3] has to stay topic_name and c[6] topic_message, the two that are bound as
    // text.
    const db_table::Column *c = kTopicColumns;
    snprintf(sql, sizeof sql, "INSERT OR REPLACE INTO %s (%s, %s, %s, %s, %s, %s, %s) VALUES (?1,?2,?3,?4,?5,?6,?7)",
             kServerTopics.table, c[0].name, c[1].name, c[2].name, c[3].name, c[4].name, c[5].name, c[6].name);
    // Both texts are cut to their field size less one and kept in named strings until the
    // statement has run.
    const std::string name = fieldText(record->topic_name);
    const std::string message = fieldText(record->topic_message);
    Params p;
    p.integer(c[0].name, record->topic_index)
        .integer(c[1].name, record->topic_type)
        .integer(c[2].name, record->topic_subtype)
        .text(c[3].name, name.c_str())
        .integer(c[4].name, record->topic_concat)
        .integer(c[5].name, record->topic_group)
        .text(c[6].name, message.c_str());
    return transact_getreclist(nullptr, sql, p.record());
}

// Changes the message of an existing topic row. The WHERE clause matches nothing for an index
// without a row, and this statement does not create one.
uint32_t vtldb_setMqttSrvTopicMsg(const char *message, int32_t index)
{
    // A null message is an invalid parameter here, not VTL_NULL_POINTER as in the record
    // functions, so callers must not test for one code across both.
    if (message == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "NULL message provided");
        return VTL_INVALID_PARAMETER;
    }
    char sql[128];
    // The message is placeholder ?1 and the index ?2, so the bindings below must come in that
    // order.
    snprintf(sql, sizeof sql, "UPDATE %s SET %s = ?1 WHERE %s = ?2", kServerTopics.table, "topic_message",
             kServerTopics.keyColumn);
    Params p;
    p.text("topic_message", message).integer("topic_index", index);
    uint32_t rc = transact_getreclist(nullptr, sql, p.record());
    if (rc != 0) {
        // The logged statement still contains its placeholders, so the message text itself does
        // not reach the log.
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to execute fast transaction: %s", sql);
    }
    return rc;
}

/* ---- Server tables: print ------------------------------------------------------ */

// The server, user and video-server prints keep forms of their own (lines
// indented by a tab, their own order and labels, a closing empty line) that
// the engine's print does not have; the topic print takes its lines from the
// description.

void vtldb_mqttserverTbl_print(const mqttserver_tbl_t *r, const char *title)
{
    // A null record prints nothing, not even the header.
    if (r == nullptr) {
        return;
    }
    if (title != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "==> [%s]:mqttserver_tbl_t details:", title);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "=== >>> mqttserver_tbl_t details:");
    }
    const int d = VTLLOG_LEVEL_DETAIL;
    // The casts to unsigned affect negative values: a server_index of -1, used as the mark for "no
    // row", is printed as 4294967295.
    VTLLOG_EXT(d, "\tserver_index = %u", static_cast<unsigned>(r->server_index));
    // The precision limits the output to the size of the field, so an address that fills it
    // without a terminator is not read past its end.
    VTLLOG_EXT(d, "\tserver_address = %.*s", static_cast<int>(sizeof r->server_address), r->server_address);
    VTLLOG_EXT(d, "\tserver_port = %u", static_cast<unsigned>(r->server_port));
    VTLLOG_EXT(d, "\tserver_secure = %u", static_cast<unsigned>(r->server_secure));
    VTLLOG_EXT(d, "\tserver_qos = %u", static_cast<unsigned>(r->server_qos));
    VTLLOG_EXT(d, "\tserver_retained = %u", static_cast<unsigned>(r->server_retained));
    VTLLOG_EXT(d, "\tserver_pwd = %u", static_cast<unsigned>(r->server_pwd));
    VTLLOG_EXT(d, "\tserver_lastwill_qos = %u", static_cast<unsigned>(r->server_lastwill_qos));
    VTLLOG_EXT(d, "\tserver_lastwill_retained = %u", static_cast<unsigned>(r->server_lastwill_retained));
    VTLLOG_EXT(d, "\tserver_maxtime_connect = %u", static_cast<unsigned>(r->server_maxtime_connect));
    VTLLOG_EXT(d, "\tserver_firstconn_retry = %u", static_cast<unsigned>(r->server_firstconn_retry));
    VTLLOG_EXT(d, "\tserver_firstconn_timeout = %u", static_cast<unsigned>(r->server_firstconn_timeout));
    VTLLOG_EXT(d, "\tserver_nextconn_retry = %u", static_cast<unsigned>(r->server_nextconn_retry));
    VTLLOG_EXT(d, "\tserver_nextconn_timeout = %u", static_cast<unsigned>(r->server_nextconn_timeout));
    VTLLOG_EXT(d, "\tserver_connectfaultrandomtimemin = %u",
               static_cast<unsigned>(r->server_connectfaultrandomtimemin));
    VTLLOG_EXT(d, "\tserver_connectfaultrandomtimemax = %u",
               static_cast<unsigned>(r->server_connectfaultrandomtimemax));
    VTLLOG_EXT(d, "\tserver_keep_alive = %u", static_cast<unsigned>(r->server_keep_alive));
    VTLLOG_EXT(d, "\tserver_keep_alive_over_cellular = %u", static_cast<unsigned>(r->server_keep_alive_over_cellular));
    VTLLOG_EXT(d, "\tserver_mqtt_supported_interfaces = %u",
               static_cast<unsigned>(r->server_mqtt_supported_interfaces));
}

// Logs at detail level; a null record gives no output at all, and a null title selects the header
// without a label.
void vtldb_mqttsrvuserTbl_print(const mqttsrvuser_flds_t *r, const char *title)
{
    if (r == nullptr) {
        return;
    }
    if (title != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "==> [%s]:mqttsrvuser_flds_t details:", title);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "=== >>> mqttsrvuser_flds_t details:");
    }
    // The password is not logged.
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "server_index = %u", static_cast<unsigned>(r->server_index));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "server_address = %.*s", static_cast<int>(sizeof r->server_username),
               r->server_username);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "");
}

void vtldb_mqttservertopicTbl_print(const mqttsservertopic_flds_t *r, const char *title)
{
    if (r == nullptr) {
        return;
    }
    if (title != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "==> [%s]:mqttsservertopic_flds_t details:", title);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "=== >>> mqttservertopic details:");
    }
    // The lines of its description; the header above is the print's own.
    db_table::print(kServerTopics, static_cast<const shared_memory_s *>(static_cast<const void *>(r)), 0, nullptr);
}

// Logs one video server record. The 16 in the server_ip label is fixed text; what limits the
// characters read is the size of the field.
void vtldb_videoservTbl_print(const videoserv_tbl_t *r, const char *title)
{
    if (r == nullptr) {
        return;
    }
    if (title != nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "==> [%s]:videoserv_tbl_t details:", title);
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "=== >>> videoserv_tbl_t details:");
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "\tserver_index = %u", static_cast<unsigned>(r->server_index));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "\tserver_ip[%d] = %.*s", 16, static_cast<int>(sizeof r->server_ip), r->server_ip);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "\tserver_port = %u", static_cast<unsigned>(r->server_port));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "\tserver_seconds = %u", static_cast<unsigned>(r->server_seconds));
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "%s", "");
}

// Refreshes the main broker block and the back-end topic names directly in the given area. No lock
// is taken here, so readers of the area may see the block while it is being filled.
uint32_t vtldb_getMainPBrokerParameters(shared_memory_s *area)
{
    if (area == nullptr) {
        return VTL_NULL_POINTER;
    }
    return db_internal::loadMainBroker(&area->mainBroker, area->mqttTopics);
}

} // extern "C"

// Fills the block in four steps: defaults, server row 0, its credentials, then the topic names. A
// failure in one step does not end the load; the topics are read even when the server row could
// not be.
uint32_t db_internal::loadMainBroker(mainBroker_s *broker, mqttTopic_s *topics)
{
    // These values stand when row 0 is missing, unreadable or passed over. Fields without a
    // default here, such as the address and server_loaded, keep what the block held before the
    // call.
    broker->server_port = 8883;
    broker->server_keep_alive = 60;
    broker->server_keep_alive_over_cellular = 60;
    broker->server_qos = 0;
    uint32_t result = 0;

    mqttserver_tbl_t server{};
    server.server_index = -1; // stays -1 when there is no row 0
    uint32_t rc = vtldb_getMqttServerByIndex(&server, 0);
    // On a failed server read the credentials are not queried either, and the block keeps the ones
    // it had.
    if (rc != 0) {
        result = rc;
    } else if (!(server.server_secure > 1 && getProductCodename() == PRODUCT_CODENAME_HAX)) {
        // The read reports 0 for a missing row as well, so the index is what proves that row 0 was
        // found.
        if (server.server_index == 0) {
            // Clearing the whole field removes the tail of a longer former address.
            memset(broker->server_address, 0, sizeof broker->server_address);
            vtlutils_strlcpy(broker->server_address, server.server_address, sizeof server.server_address);
            // The port is cut to 16 bits: 8883 stays 8883, but a stored 67419 would become 1883.
            broker->server_port = static_cast<uint16_t>(server.server_port);
            broker->server_keep_alive = server.server_keep_alive;
            // The flags are reduced to 0 or 1, so a stored server_secure of 2 arrives in the block
            // as 1.
            broker->server_pwd = server.server_pwd != 0 ? 1 : 0;
            broker->server_secure = server.server_secure != 0 ? 1 : 0;
            broker->server_qos = server.server_qos;
            broker->server_retained = server.server_retained != 0 ? 1 : 0;
            // Set only after row 0 has been found; this function has no path that resets it.
            broker->server_loaded = 1;
            broker->server_connectfaultrandomtimemin = server.server_connectfaultrandomtimemin;
            broker->server_connectfaultrandomtimemax = server.server_connectfaultrandomtimemax;
            broker->server_wifirestoreconnectretry = server.server_wifirestoreconnectretry;
            broker->server_keep_alive_over_cellular = server.server_keep_alive_over_cellular;
            broker->server_mqtt_supported_interfaces = server.server_mqtt_supported_interfaces;
        }
        // The credentials are looked up even if row 0 of mqtt_servers is missing, since this step
        // stands outside the test for the row.
        mqttsrvuser_flds_t user{};
        user.server_index = -1;
        rc = vtldb_getMqttSrvUserByIndex(&user, 0);
        if (rc == 0 && user.server_index == 0) {
            vtlutils_strlcpy(broker->server_username, user.server_username, sizeof broker->server_username);
            vtlutils_strlcpy(broker->server_userpwd, user.server_userpwd, sizeof broker->server_userpwd);
        } else {
            // Without a user row for server 0 the old credentials are emptied, so they cannot be
            // used with a newly loaded server. A missing row is no error; only a failed read
            // changes the result.
            broker->server_username[0] = '\0';
            broker->server_userpwd[0] = '\0';
            if (rc != 0) {
                result = rc;
            }
        }
        // The password is wiped from the stack on both paths, as the read may have filled the
        // record before it failed.
        explicit_bzero(user.server_userpwd, sizeof user.server_userpwd);
    }

    for (int32_t slot = 0; slot < MQTT_BACKEND_TOPIC_SLOTS; ++slot) {
        // The name is cleared before the read, so a slot whose row is missing or unreadable ends
        // empty instead of keeping an old topic.
        memset(topics[slot].topic_name, 0, sizeof topics[slot].topic_name);
        mqttsservertopic_flds_t topic{};
        topic.topic_index = -1;
        rc = vtldb_getMqttSrvTopicByIndex(&topic, slot);
        if (rc != 0) {
            // The first error is kept and the loop goes on. If slot 2 fails with 5 and slot 4 with
            // 7, the result is 5, and the slots between and after them are still loaded.
            result = result != 0 ? result : rc;
        } else if (topic.topic_index == slot) {
            vtlutils_strlcpy(topics[slot].topic_name, topic.topic_name, sizeof topics[slot].topic_name);
        }
    }
    return result;
}
