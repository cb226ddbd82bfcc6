/*
 * The process registry (table log_runtime: module name, log severity name,
 * process id and that process's start time of each program) and the server tables (mqtt_servers,
 * mqtt_server_users, mqtt_server_topics, video_servers).
 *
 * Results are vtl_error_e codes (common_vtl.h). Every value a caller passes
 * reaches SQL as a bound parameter; row indexes are integers.
 */
#ifndef DB_PROCESSREGISTRY_H
#define DB_PROCESSREGISTRY_H

#include "db.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Process registry ----------------------------------------------------- */

/* A log_runtime row as printed. */
typedef struct {
    char name[8];     /* module name, NUL-terminated */
    char severity[8]; /* severity name, NUL-terminated */
    int32_t pid;
} logrun_t;

/* Inserts or replaces the row of name, with the start time of the process
 * pid as the kernel's process list shows it now (none when there is no such
 * process). 45 for a NULL name or severity or a pid of 0. A row the database
 * refuses for now (a full file system, the database held elsewhere) is
 * written again in the background until it lands (its pid and start time; a
 * severity stored meanwhile stays), so that the row never keeps an earlier
 * run's pid; the result is that of the first try. A database stored without
 * the start-time column gets it here. */
uint32_t vtldb_addProc2Log(const char *name, const char *severity, int32_t pid);
/* 1 when pid is the process that registered as name and still runs: the row
 * of name holds pid, and the process with pid started when the registered
 * one did (a pid an ended run left, and one another process has now, start
 * at other times). 0 otherwise, and for a NULL name, a pid below 1 or a row
 * without a start time. */
int vtldb_isProcRunning(const char *name, int32_t pid);
/* The severity of name into out (outSize bytes); an empty text when there is
 * no row. 45 for a NULL out or name or an outSize below 1. */
uint32_t vtldb_getSeverityNameByProcName(char *out, int32_t outSize, const char *name);
/* The pid of name into *out; -1 when there is no row. 45 for a NULL name (or
 * out). */
uint32_t vtldb_getProcPIDByName(int32_t *out, const char *name);
/* The name of the row with pid into out (outSize bytes). 45 for a NULL out, a
 * pid or outSize below 1. */
uint32_t vtldb_getProcNameByPID(char *out, int32_t outSize, int32_t pid);
/* Empties list and fills it with one record per row: name (text), pid
 * (integer). 45 for a NULL list. Free it with vtldb_reclist_free. */
uint32_t vtldb_getAllProc(db_reclist_t *list);
/* Sets pid to 0 in the rows holding pid. 45 for a pid below 1. */
uint32_t vtldb_clearPidLog(int32_t pid);
/* Sets the severity of the row of name. 4 for a NULL argument. */
uint32_t vtldb_setSeverityNameByProcName(const char *severity, const char *name);
/* Logs a row at 30000 under title (may be NULL). */
void vtldb_logrunTbl_print(const logrun_t *row, const char *title);

/* ---- Server tables -------------------------------------------------------- */

/* A mqtt_servers row; fields in column order. */
typedef struct {
    int32_t server_index;
    char server_address[65]; /* 64 characters and the terminator */
    int32_t server_port;
    uint8_t server_secure;
    uint8_t server_qos;
    uint8_t server_retained;
    uint8_t server_pwd; /* a password is used */
    uint16_t server_keep_alive;
    uint8_t server_lastwill_qos;
    uint8_t server_lastwill_retained;
    uint16_t server_maxtime_connect;
    uint16_t server_firstconn_retry;
    uint16_t server_firstconn_timeout;
    uint16_t server_nextconn_retry;
    uint16_t server_nextconn_timeout;
    uint16_t server_connectfaultrandomtimemin;
    uint16_t server_connectfaultrandomtimemax;
    uint16_t server_wifirestoreconnectretry;
    uint16_t server_keep_alive_over_cellular;
    uint8_t server_mqtt_supported_interfaces;
} mqttserver_tbl_t;

/* A mqtt_server_users row. The password is a secret: never logged. */
typedef struct {
    int32_t server_index;
    char server_username[80]; /* 79 characters and the terminator */
    char server_userpwd[80];
} mqttsrvuser_flds_t;

/* A mqtt_server_topics row. */
typedef struct {
    int32_t topic_index; /* 0 to 6: the back-end topic slots */
    uint8_t topic_type;
    uint8_t topic_subtype;
    char topic_name[128]; /* 127 characters and the terminator */
    uint8_t topic_concat;
    uint8_t topic_group;
    char topic_message[256]; /* 255 characters and the terminator */
} mqttsservertopic_flds_t;

/* A video_servers row. */
typedef struct {
    int32_t server_index;
    char server_ip[16]; /* 15 characters and the terminator */
    int32_t server_port;
    int32_t server_seconds;
} videoserv_tbl_t;

/* Row parsers (transact_getTblRecord): 4 for a column beyond the table's. */
int mqttserver_tbl_parser_cb(void *record, int argc, char **argv, char **columnNames);
int mqttsrvuser_tbl_parser_cb(void *record, int argc, char **argv, char **columnNames);
int mqttsrvtopic_tbl_parser_cb(void *record, int argc, char **argv, char **columnNames);
int videoserv_tbl_parser_cb(void *record, int argc, char **argv, char **columnNames);

/* Read the row whose key equals index into record; without such a row the
 * record is left as it was and the result is 0. */
uint32_t vtldb_getMqttServerByIndex(mqttserver_tbl_t *record, int32_t index);
uint32_t vtldb_getMqttSrvUserByIndex(mqttsrvuser_flds_t *record, int32_t index);
uint32_t vtldb_getMqttSrvTopicByIndex(mqttsservertopic_flds_t *record, int32_t index);
uint32_t vtldb_getVideoServerByIndex(videoserv_tbl_t *record, int32_t index);

/* Writes all columns of a server row (insert or replace); for server 1 its
 * user rows are deleted first. */
uint32_t vtldb_setMqttServerByIndex(const mqttserver_tbl_t *record);
/* Replaces the user rows of the record's server by this one. */
uint32_t vtldb_setMqttSrvUserByIndex(const mqttsrvuser_flds_t *record);
/* Inserts or replaces a topic row. */
uint32_t vtldb_setMqttSrvTopicByIndex(const mqttsservertopic_flds_t *record);
/* Sets the message of topic row index. 4 for a NULL message. */
uint32_t vtldb_setMqttSrvTopicMsg(const char *message, int32_t index);

/* Fills the main back-end broker block and the back-end topic slots of the
 * shared record from the server tables. */
struct shared_memory_s;
uint32_t vtldb_getMainPBrokerParameters(struct shared_memory_s *area);

/* Log a record at 30000 under title (may be NULL). */
void vtldb_mqttserverTbl_print(const mqttserver_tbl_t *record, const char *title);
void vtldb_mqttsrvuserTbl_print(const mqttsrvuser_flds_t *record, const char *title);
void vtldb_mqttservertopicTbl_print(const mqttsservertopic_flds_t *record, const char *title);
void vtldb_videoservTbl_print(const videoserv_tbl_t *record, const char *title);

#ifdef __cplusplus
}
#endif

#endif /* DB_PROCESSREGISTRY_H */
