// The process registry (log_runtime) and the server tables.
#include "common_vtl.h"
#include "db.h"
#include "db_ProcessRegistry.h"
#include "db_tables.h"
#include "device_store_fixture.h"
#include "store_fixture.h"
#include "vtllog_capture.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using storetest::StoreTest;

namespace {

using ProcessRegistry = StoreTest;

// Checks the log_runtime table and the MQTT and video server tables through their vtldb_ calls, on
// a StoreTest store. The two aliases of that fixture, ProcessRegistry and ServerTables, just group
// the tests by name. A test writes through a setter or plain SQL, then reads back through a
// getter, a row count or the captured log. allProcesses() turns the registry list into a map from
// name to pid. Since a map folds equal names into one entry, comparing its size with the list's
// own count reveals duplicate rows. The names are copied into the map before the list is freed.
std::map<std::string, int32_t> allProcesses()
{
    db_reclist_t list{};
    EXPECT_EQ(vtldb_getAllProc(&list), 0u);
    std::map<std::string, int32_t> rows;
    for (const db_record_t *r = list.first; r != nullptr; r = r->next) {
        // The reads by index below rest on this layout: field 0 is the name as text, field 1 the
        // pid as an integer.
        EXPECT_EQ(r->fldlen, 2u);
        rows[r->fields[0].value.text] = r->fields[1].value.integer;
    }
    // Taken before the list is freed, because the comparison comes after it.
    size_t count = list.reclen;
    vtldb_reclist_free(&list);
    EXPECT_EQ(rows.size(), count) << "one row per name";
    return rows;
}

// The second registration has another severity and another pid, so a call that ignored it, or one
// that updated just one of the two values, fails here. If both rows stayed, allProcesses() itself
// reports it.
TEST_F(ProcessRegistry, RegisteringTwiceKeepsOneRowWithTheNewerValues)
{
    ASSERT_EQ(vtldb_addProc2Log("PERIPHD", "INFO", 100), 0u);
    ASSERT_EQ(vtldb_addProc2Log("PERIPHD", "WARN", 200), 0u);
    EXPECT_EQ(allProcesses().at("PERIPHD"), 200);
    char severity[8] = {};
    EXPECT_EQ(vtldb_getSeverityNameByProcName(severity, sizeof severity, "PERIPHD"), 0u);
    EXPECT_STREQ(severity, "WARN");
    // "PERIPHD" has 7 characters, so with its terminator it fills the 8 bytes exactly.
    char name[8] = {};
    EXPECT_EQ(vtldb_getProcNameByPID(name, sizeof name, 200), 0u);
    EXPECT_STREQ(name, "PERIPHD");
}

// A name without a row is not an error for these getters: both return 0, and the caller has to
// recognise the case by the empty text or the pid of -1.
TEST_F(ProcessRegistry, UnknownNamesGiveEmptySeverityAndPidMinusOne)
{
    char severity[8];
    // The buffer starts full of 'x' and without a terminator, so the empty string expected below
    // has to be written by the call.
    memset(severity, 'x', sizeof severity);
    EXPECT_EQ(vtldb_getSeverityNameByProcName(severity, sizeof severity, "NOBODY"), 0u);
    EXPECT_STREQ(severity, "");
    // Starts at 0, which is what a cleared registration holds, so a call that wrote nothing cannot
    // pass for -1.
    int32_t pid = 0;
    EXPECT_EQ(vtldb_getProcPIDByName(&pid, "NOBODY"), 0u);
    EXPECT_EQ(pid, -1);
}

// Clearing goes by pid and keeps the row with pid 0, so the name and severity outlive the process.
// FRONTD, with the neighbouring pid 301, shows that the other row is left alone.
TEST_F(ProcessRegistry, ClearPidAndSetSeverity)
{
    ASSERT_EQ(vtldb_addProc2Log("RADIOD", "INFO", 300), 0u);
    ASSERT_EQ(vtldb_addProc2Log("FRONTD", "INFO", 301), 0u);
    EXPECT_EQ(vtldb_clearPidLog(300), 0u);
    // at() throws for a missing name, so the two lookups below also prove that both rows still
    // exist.
    auto rows = allProcesses();
    EXPECT_EQ(rows.at("RADIOD"), 0);
    EXPECT_EQ(rows.at("FRONTD"), 301);

    // Texts with quotes are data.
    const char *odd = "O'R\"x";
    // The single quote would end an SQL literal if the text were pasted into the statement as it
    // is. The name A'B further down tries the same on the key column, for the insert and for the
    // lookup.
    EXPECT_EQ(vtldb_setSeverityNameByProcName(odd, "FRONTD"), 0u);
    char severity[8] = {};
    EXPECT_EQ(vtldb_getSeverityNameByProcName(severity, sizeof severity, "FRONTD"), 0u);
    EXPECT_STREQ(severity, odd);
    EXPECT_EQ(vtldb_addProc2Log("A'B", "ERROR", 302), 0u);
    int32_t pid = 0;
    EXPECT_EQ(vtldb_getProcPIDByName(&pid, "A'B"), 0u);
    EXPECT_EQ(pid, 302);
}

// A registration keeps the process's start time with its pid: the process
// that registered is known as long as it runs, and a pid its run left, or
// one that names another process, is not taken for it.
TEST_F(ProcessRegistry, TheRegisteredProcessIsKnownByItsStartTime)
{
    // The child gives the test a second live process, with a pid and a start time of its own. It
    // sleeps until the SIGKILL below, and it leaves through _exit() so that it could never run on
    // into the rest of the test program.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    // The child has to be alive at this point, as the registration keeps the start time that
    // belongs to its pid.
    ASSERT_EQ(vtldb_addProc2Log("RADIOD", "INFO", child), 0u);
    ASSERT_EQ(vtldb_addProc2Log("FRONTD", "INFO", getpid()), 0u);
    // FRONTD and UPKEEPD share this program's pid, so after the update below their start times are
    // all that tells the two rows apart.
    ASSERT_EQ(vtldb_addProc2Log("UPKEEPD", "INFO", getpid()), 0u);
    // UPKEEPD's row as an earlier run left it: the pid, another start time.
    ASSERT_EQ(transact_fast("UPDATE log_runtime SET started = started - 1 WHERE name = 'UPKEEPD';"), 0u);
    // RADIOD with this program's pid is refused although that pid is running, because it is not
    // the pid in RADIOD's row. UPKEEPD has the right pid and fails on the start time alone. NOBODY
    // was never registered, and PERIPHD is asked with pid 0.
    const struct {
        const char *name;
        pid_t pid;
        bool running;
    } cases[] = {
        {"RADIOD", child, true},       {"FRONTD", getpid(), true}, {"RADIOD", getpid(), false},
        {"UPKEEPD", getpid(), false}, {"NOBODY", getpid(), false}, {"PERIPHD", 0, false},
    };
    for (const auto &c : cases) {
        // The answer is compared with 0 first, since a non-zero value of whatever size counts as
        // running.
        EXPECT_EQ(vtldb_isProcRunning(c.name, c.pid) != 0, c.running) << c.name << " " << c.pid;
    }
    // Killing is not enough: until waitpid() collects it, the ended child stays in the process
    // table as a zombie and still holds its pid. The last check needs the pid to be gone while
    // RADIOD's row still names it.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(vtldb_isProcRunning("RADIOD", child), 0) << "ended";
}

// A database stored before the start times were kept: the first
// registration adds their column, and rows written as before still are.
TEST_F(ProcessRegistry, AStoredFileWithoutStartTimesTakesThemAtTheFirstRegistration)
{
    // Puts a table of three columns in place of the present one, with a single row whose pid is 0,
    // so nothing in it can hold a start time.
    ASSERT_EQ(transact_fast("DROP TABLE log_runtime;"
                            "CREATE TABLE log_runtime (name TEXT PRIMARY KEY NOT NULL,"
                            " severity TEXT NOT NULL DEFAULT '', pid INTEGER NOT NULL DEFAULT 0);"
                            "INSERT INTO log_runtime (name, severity, pid) VALUES ('PERIPHD', 'WARN', 0);"),
              0u);
    // Asked before a registration has widened the table, so the query has to answer 0 even with
    // the column absent.
    EXPECT_EQ(vtldb_isProcRunning("PERIPHD", getpid()), 0);
    // PERIPHD already has a row, so this one call has to add the column and also replace an
    // existing row.
    ASSERT_EQ(vtldb_addProc2Log("PERIPHD", "WARN", getpid()), 0u);
    EXPECT_NE(vtldb_isProcRunning("PERIPHD", getpid()), 0);
    ASSERT_EQ(vtldb_addProc2Log("FRONTD", "INFO", getpid()), 0u); // the column is there now
    EXPECT_NE(vtldb_isProcRunning("FRONTD", getpid()), 0);
    // This insert names just the three old columns, as a writer unaware of the new one would. It
    // must still be accepted on the widened table, where SQLite gives the column left out its
    // default.
    ASSERT_EQ(transact_getreclist(nullptr, "insert or replace into log_runtime (name, severity, pid) values "
                                           "('RADIOD', 'INFO', 1)",
                                  nullptr),
              0u);
    EXPECT_EQ(allProcesses().at("RADIOD"), 1);
    // Pid 1 is a live process on a Unix system, so a check by pid alone would answer yes here.
    EXPECT_EQ(vtldb_isProcRunning("RADIOD", 1), 0) << "no start time: not taken for the running process";
}

// The calls run while the cases array is being initialised, in the order written; the loop
// afterwards just compares the answers.
TEST_F(ProcessRegistry, ArgumentChecksComeBeforeAnyStatement)
{
    char text[8];
    int32_t pid;
    // With the store closed, a call that went on to a statement would first have to open it again.
    // The absence of an "Opened <" line at the end is the proof that none did.
    db_cleanup();
    // Has to exist before the array, whose initialisers make the calls that write the log lines
    // checked below.
    vtllog::Capture capture;
    // The first eleven cases answer VTL_DB_BUFFER_TOO_SMALL even where no buffer is involved, such
    // as a pid of 0. The last two answer VTL_INVALID_PARAMETER, so callers cannot test for one
    // code alone.
    const struct {
        const char *what;
        uint32_t result;
        uint32_t expected;
    } cases[] = {
        {"add NULL name", vtldb_addProc2Log(nullptr, "INFO", 1), VTL_DB_BUFFER_TOO_SMALL},
        {"add NULL severity", vtldb_addProc2Log("X", nullptr, 1), VTL_DB_BUFFER_TOO_SMALL},
        {"add pid 0", vtldb_addProc2Log("X", "INFO", 0), VTL_DB_BUFFER_TOO_SMALL},
        {"severity NULL out", vtldb_getSeverityNameByProcName(nullptr, 8, "X"), VTL_DB_BUFFER_TOO_SMALL},
        {"severity size 0", vtldb_getSeverityNameByProcName(text, 0, "X"), VTL_DB_BUFFER_TOO_SMALL},
        {"severity NULL name", vtldb_getSeverityNameByProcName(text, 8, nullptr), VTL_DB_BUFFER_TOO_SMALL},
        {"pid NULL name", vtldb_getProcPIDByName(&pid, nullptr), VTL_DB_BUFFER_TOO_SMALL},
        {"name pid 0", vtldb_getProcNameByPID(text, 8, 0), VTL_DB_BUFFER_TOO_SMALL},
        {"name size 0", vtldb_getProcNameByPID(text, 0, 5), VTL_DB_BUFFER_TOO_SMALL},
        {"all NULL list", vtldb_getAllProc(nullptr), VTL_DB_BUFFER_TOO_SMALL},
        {"clear pid 0", vtldb_clearPidLog(0), VTL_DB_BUFFER_TOO_SMALL},
        {"set NULL severity", vtldb_setSeverityNameByProcName(nullptr, "X"), VTL_INVALID_PARAMETER},
        {"topic NULL message", vtldb_setMqttSrvTopicMsg(nullptr, 1), VTL_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what;
    }
    EXPECT_TRUE(capture.contains("NULL message provided"));
    EXPECT_FALSE(capture.contains("Opened <"));
}

using ServerTables = StoreTest;

// The fields get different values, so two swapped columns show up as a mismatch. The exception is
// the 3 shared by server_retained and server_mqtt_supported_interfaces: a swap of those two would
// go unnoticed.
TEST_F(ServerTables, ServerRowRoundTripsEveryColumn)
{
    mqttserver_tbl_t in{};
    in.server_index = 0;
    strcpy(in.server_address, "broker.example.net");
    in.server_port = 8884;
    in.server_secure = 2;
    in.server_qos = 1;
    in.server_retained = 3;
    in.server_pwd = 4;
    in.server_keep_alive = 61;
    in.server_lastwill_qos = 5;
    in.server_lastwill_retained = 6;
    in.server_maxtime_connect = 62;
    in.server_firstconn_retry = 63;
    in.server_firstconn_timeout = 64;
    in.server_nextconn_retry = 65;
    in.server_nextconn_timeout = 66;
    in.server_connectfaultrandomtimemin = 67;
    in.server_connectfaultrandomtimemax = 68;
    in.server_wifirestoreconnectretry = 69;
    in.server_keep_alive_over_cellular = 70;
    in.server_mqtt_supported_interfaces = 3;
    ASSERT_EQ(vtldb_setMqttServerByIndex(&in), 0u);

    mqttserver_tbl_t out;
    // A field the getter skipped, or bytes it left behind the end of the address text, would keep
    // the 0x5A pattern and fail the memcmp() with the zero-filled input record.
    memset(&out, 0x5A, sizeof out);
    ASSERT_EQ(vtldb_getMqttServerByIndex(&out, 0), 0u);
    EXPECT_EQ(memcmp(&in, &out, sizeof in), 0) << "every field back in its place";

    // No row: the record stays as the caller left it.
    mqttserver_tbl_t untouched;
    // Reading index 9, which has no row, also returns 0. A caller learns of the missing row just
    // from its record being unchanged, so it should fill the record with known values beforehand.
    memset(&untouched, 0x5A, sizeof untouched);
    mqttserver_tbl_t copy = untouched;
    EXPECT_EQ(vtldb_getMqttServerByIndex(&untouched, 9), 0u);
    EXPECT_EQ(memcmp(&untouched, &copy, sizeof copy), 0);
}

// Users are kept per server index: a second store for index 1 replaces the first, which the count
// of 1 shows. Storing the server row itself then removes that user, so a caller who wants both
// rows has to write the server first and the user after it.
TEST_F(ServerTables, UserRowsAreReplacedAndServerOneDropsItsUsers)
{
    mqttsrvuser_flds_t user{};
    user.server_index = 1;
    strcpy(user.server_username, "first");
    strcpy(user.server_userpwd, "pw-one");
    ASSERT_EQ(vtldb_setMqttSrvUserByIndex(&user), 0u);
    strcpy(user.server_username, "second'user");
    strcpy(user.server_userpwd, "pw-two-SECRET");
    ASSERT_EQ(vtldb_setMqttSrvUserByIndex(&user), 0u);
    int32_t count = 0;
    ASSERT_EQ(transact_getvalue(&count, 0, "SELECT count(*) FROM mqtt_server_users", nullptr), 0u);
    EXPECT_EQ(count, 1);

    mqttsrvuser_flds_t back{};
    ASSERT_EQ(vtldb_getMqttSrvUserByIndex(&back, 1), 0u);
    EXPECT_STREQ(back.server_username, "second'user");
    EXPECT_STREQ(back.server_userpwd, "pw-two-SECRET");

    vtllog::Capture capture;
    vtldb_mqttsrvuserTbl_print(&back, "user");
    EXPECT_TRUE(capture.contains("server_address = second'user"));
    // The print shows the user name, but the password may not appear in any captured line.
    EXPECT_TRUE(capture.noneContains("pw-two-SECRET"));

    mqttserver_tbl_t server{};
    server.server_index = 1;
    ASSERT_EQ(vtldb_setMqttServerByIndex(&server), 0u);
    ASSERT_EQ(transact_getvalue(&count, 0, "SELECT count(*) FROM mqtt_server_users", nullptr), 0u);
    EXPECT_EQ(count, 0);
}

// A caller's record whose text fields fill their whole size, without a
// terminator, is never read past its end.
TEST_F(ServerTables, TextFieldsWithoutTerminatorAreReadWithinTheirFields)
{
    // On the heap each record is an allocation of exactly its own size, so a read past the last
    // field leaves the allocation instead of landing in a neighbouring local.
    auto user = std::make_unique<mqttsrvuser_flds_t>();
    memset(user.get(), 'u', sizeof *user);
    // The password gets another letter than the name, so characters taken from the wrong field can
    // be told by their value.
    memset(user->server_userpwd, 'p', sizeof user->server_userpwd);
    user->server_index = 2;
    ASSERT_EQ(vtldb_setMqttSrvUserByIndex(user.get()), 0u);
    mqttsrvuser_flds_t back{};
    ASSERT_EQ(vtldb_getMqttSrvUserByIndex(&back, 2), 0u);
    // One byte of the field is given up for the terminator: a field of N bytes without one comes
    // back as N - 1 characters.
    EXPECT_EQ(std::string(back.server_username), std::string(sizeof back.server_username - 1, 'u'));
    EXPECT_EQ(std::string(back.server_userpwd), std::string(sizeof back.server_userpwd - 1, 'p'));

    auto topic = std::make_unique<mqttsservertopic_flds_t>();
    memset(topic.get(), 't', sizeof *topic);
    // The memset also filled the numeric fields with 't' bytes. The index alone is put right,
    // because the row is read back by it.
    topic->topic_index = 4;
    ASSERT_EQ(vtldb_setMqttSrvTopicByIndex(topic.get()), 0u);
    mqttsservertopic_flds_t topicBack{};
    ASSERT_EQ(vtldb_getMqttSrvTopicByIndex(&topicBack, 4), 0u);
    EXPECT_EQ(std::string(topicBack.topic_name), std::string(sizeof topicBack.topic_name - 1, 't'));
    EXPECT_EQ(std::string(topicBack.topic_message), std::string(sizeof topicBack.topic_message - 1, 't'));

    auto server = std::make_unique<mqttserver_tbl_t>();
    memset(server.get(), 0, sizeof *server);
    memset(server->server_address, 'a', sizeof server->server_address);
    // Everything from the end of server_address to the end of the record becomes 'z', so a text
    // read beyond its field would come back with a 'z' in it. The length is the record size less
    // what lies before the address and less the address itself.
    memset(reinterpret_cast<char *>(server.get()) + offsetof(mqttserver_tbl_t, server_address) +
               sizeof server->server_address,
           'z', sizeof *server - offsetof(mqttserver_tbl_t, server_address) - sizeof server->server_address);
    // Has to follow the memset calls, which may have overwritten the index.
    server->server_index = 5;
    ASSERT_EQ(vtldb_setMqttServerByIndex(server.get()), 0u);
    mqttserver_tbl_t serverBack{};
    ASSERT_EQ(vtldb_getMqttServerByIndex(&serverBack, 5), 0u);
    EXPECT_EQ(std::string(serverBack.server_address), std::string(sizeof serverBack.server_address - 1, 'a'));
}

// The old credentials go only when the new ones are stored.
TEST_F(ServerTables, RefusedNewCredentialsKeepTheOldOnes)
{
    mqttsrvuser_flds_t user{};
    user.server_index = 1;
    strcpy(user.server_username, "kept");
    strcpy(user.server_userpwd, "kept-pw");
    ASSERT_EQ(vtldb_setMqttSrvUserByIndex(&user), 0u);
    // The trigger makes each INSERT into the table fail. A replacement that deletes the old row
    // and then inserts the new one is thus stopped half way, and the old row has to be there again
    // afterwards.
    ASSERT_EQ(transact_fast("CREATE TRIGGER refuse BEFORE INSERT ON mqtt_server_users "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              0u);
    strcpy(user.server_username, "new");
    strcpy(user.server_userpwd, "new-pw");
    EXPECT_NE(vtldb_setMqttSrvUserByIndex(&user), 0u);
    mqttsrvuser_flds_t back{};
    ASSERT_EQ(vtldb_getMqttSrvUserByIndex(&back, 1), 0u);
    EXPECT_STREQ(back.server_username, "kept");
    EXPECT_STREQ(back.server_userpwd, "kept-pw");
}

// The topic row is stored with an empty message, and the message follows through a call of its
// own, which must leave the other columns as they were. The video server is written by plain SQL,
// in column order, and read through its getter.
TEST_F(ServerTables, TopicAndVideoServerRows)
{
    mqttsservertopic_flds_t topic{};
    topic.topic_index = 2;
    topic.topic_type = 1;
    topic.topic_subtype = 2;
    strcpy(topic.topic_name, "panel/sec");
    topic.topic_concat = 1;
    topic.topic_group = 4;
    ASSERT_EQ(vtldb_setMqttSrvTopicByIndex(&topic), 0u);
    // Holds double quotes and a single quote, so it has to reach the row as a value and not as
    // part of the statement.
    const char *message = "{\"a\": \"it's\"}";
    ASSERT_EQ(vtldb_setMqttSrvTopicMsg(message, 2), 0u);
    mqttsservertopic_flds_t back{};
    ASSERT_EQ(vtldb_getMqttSrvTopicByIndex(&back, 2), 0u);
    EXPECT_EQ(back.topic_index, 2);
    EXPECT_EQ(back.topic_type, 1);
    EXPECT_EQ(back.topic_subtype, 2);
    EXPECT_STREQ(back.topic_name, "panel/sec");
    EXPECT_EQ(back.topic_concat, 1);
    EXPECT_EQ(back.topic_group, 4);
    EXPECT_STREQ(back.topic_message, message);

    ASSERT_EQ(transact_fast("INSERT INTO video_servers VALUES (0, '192.168.100.200', 554, 30);"), 0u);
    videoserv_tbl_t video{};
    ASSERT_EQ(vtldb_getVideoServerByIndex(&video, 0), 0u);
    EXPECT_EQ(video.server_index, 0);
    EXPECT_STREQ(video.server_ip, "192.168.100.200");
    EXPECT_EQ(video.server_port, 554);
    EXPECT_EQ(video.server_seconds, 30);
}

TEST_F(ServerTables, RowsAreAnnouncedAndTheTopicPrintShowsEveryColumn)
{
    // Only the index is given for the server, so the rest of its 20 columns take the defaults of
    // the table and still have to be readable.
    ASSERT_EQ(transact_fast("INSERT INTO mqtt_servers (server_index) VALUES (5);"
                            "INSERT INTO mqtt_server_users VALUES (5, 'u', 'p');"
                            "INSERT INTO mqtt_server_topics VALUES (5, 1, 2, 'panel/sec', 3, 4, 'hello');"
                            "INSERT INTO video_servers VALUES (5, '10.0.0.1', 554, 30);"),
              0u);
    mqttserver_tbl_t server;
    mqttsrvuser_flds_t user;
    mqttsservertopic_flds_t topic;
    videoserv_tbl_t video;
    // The capture spans just the four reads, so that the text compared below holds one line per
    // row. argc is the number of columns in the row: 7 for a topic, which matches the 7 values
    // inserted above.
    testing::internal::CaptureStdout();
    EXPECT_EQ(vtldb_getMqttServerByIndex(&server, 5), 0u);
    EXPECT_EQ(vtldb_getMqttSrvUserByIndex(&user, 5), 0u);
    EXPECT_EQ(vtldb_getMqttSrvTopicByIndex(&topic, 5), 0u);
    EXPECT_EQ(vtldb_getVideoServerByIndex(&video, 5), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DB]:mqttserver_tbl_parser_cb Callback: argc = 20\n"
                                                      "[DB]:mqttsrvuser_tbl_parser_cb Callback: argc = 3\n"
                                                      "[DB]:mqttsrvtopic_tbl_parser_cb Callback: argc = 7\n"
                                                      "[DB]:videoserv_tbl_parser_cb Callback: argc = 4\n");

    vtllog::Capture capture;
    vtldb_mqttservertopicTbl_print(&topic, "test");
    // Without a title the print uses another headline; the column lines stay the same.
    vtldb_mqttservertopicTbl_print(&topic, nullptr);
    const std::vector<std::string> columns = {
        " topic_index = 5",  " topic_type = 1",  " topic_subtype = 2",     " topic_name = panel/sec",
        " topic_concat = 3", " topic_group = 4", " topic_message = hello",
    };
    std::vector<std::string> expected = {"==> [test]:mqttsservertopic_flds_t details:"};
    expected.insert(expected.end(), columns.begin(), columns.end());
    expected.push_back("=== >>> mqttservertopic details:");
    expected.insert(expected.end(), columns.begin(), columns.end());
    std::vector<std::string> printed;
    for (const auto &line : capture.lines()) {
        EXPECT_EQ(line.level, VTLLOG_LEVEL_DETAIL) << line.text;
        // A captured line begins with its place in the code, ended by ": ". The cut is made behind
        // the first such pair, and the 2 steps over the colon and the space.
        printed.push_back(line.text.substr(line.text.find(": ") + 2)); // the message after its place
    }
    // Comparing whole lists also catches an extra line, a missing one or a changed order.
    EXPECT_EQ(printed, expected);
}

} // namespace
