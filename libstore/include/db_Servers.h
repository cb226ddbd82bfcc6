/*
 * Shared-area copies of the server tables (mqtt_servers, mqtt_server_users,
 * mqtt_server_topics): the main back-end broker (server 0 and its user row)
 * and the back-end topic slots, which cloudlinkd reads. The table rows
 * themselves and their functions are in db_ProcessRegistry.h.
 */
#ifndef DB_SERVERS_H
#define DB_SERVERS_H

#include <stddef.h>
#include <stdint.h>

#define MAIN_BROKER_ADDRESS_SIZE 256  /* 255 characters and the terminator */
#define MAIN_BROKER_USER_NAME_SIZE 80 /* 79 characters and the terminator */
#define MAIN_BROKER_PASSWORD_SIZE 32  /* 31 characters and the terminator */
#define MQTT_TOPIC_SLOTS 30
#define MQTT_BACKEND_TOPIC_SLOTS 7 /* slots 0 to 6, by mqtt_topic_descriptor */
#define MQTT_TOPIC_NAME_SIZE 128   /* 127 characters and the terminator */

/* The main back-end broker. Fields are named after the columns they mirror. */
typedef struct {
    char server_address[MAIN_BROKER_ADDRESS_SIZE];
    uint16_t server_port;
    uint16_t server_keep_alive; /* seconds */
    char server_username[MAIN_BROKER_USER_NAME_SIZE];
    uint8_t server_pwd;                             /* a password is used */
    char server_userpwd[MAIN_BROKER_PASSWORD_SIZE]; /* secret: never logged */
    uint8_t server_qos;
    uint8_t server_secure;
    uint8_t server_retained;
    uint8_t server_loaded; /* set when row 0 was read */
    uint8_t pad_377;
    uint16_t server_connectfaultrandomtimemin;
    uint16_t server_connectfaultrandomtimemax;
    uint16_t server_wifirestoreconnectretry;
    uint16_t server_keep_alive_over_cellular;
    uint8_t server_mqtt_supported_interfaces; /* 0 none, 1 cellular only, 2 Wi-Fi only, 3 automatic */
    uint8_t pad_387;
} mainBroker_s;

static_assert(sizeof(mainBroker_s) == 388, "mainBroker_s is 388 bytes");
static_assert(offsetof(mainBroker_s, server_address) == 0, "address at 0");
static_assert(offsetof(mainBroker_s, server_port) == 256, "port at 256");
static_assert(offsetof(mainBroker_s, server_keep_alive) == 258, "keep-alive at 258");
static_assert(offsetof(mainBroker_s, server_username) == 260, "user name at 260");
static_assert(offsetof(mainBroker_s, server_pwd) == 340, "password-used flag at 340");
static_assert(offsetof(mainBroker_s, server_userpwd) == 341, "password at 341");
static_assert(offsetof(mainBroker_s, server_qos) == 373, "qos at 373");
static_assert(offsetof(mainBroker_s, server_secure) == 374, "secure at 374");
static_assert(offsetof(mainBroker_s, server_retained) == 375, "retained at 375");
static_assert(offsetof(mainBroker_s, server_loaded) == 376, "loaded at 376");
static_assert(offsetof(mainBroker_s, server_connectfaultrandomtimemin) == 378, "fault window min at 378");
static_assert(offsetof(mainBroker_s, server_connectfaultrandomtimemax) == 380, "fault window max at 380");
static_assert(offsetof(mainBroker_s, server_wifirestoreconnectretry) == 382, "Wi-Fi restore retry at 382");
static_assert(offsetof(mainBroker_s, server_keep_alive_over_cellular) == 384, "cellular keep-alive at 384");
static_assert(offsetof(mainBroker_s, server_mqtt_supported_interfaces) == 386, "interfaces at 386");

/* One back-end topic slot. */
typedef struct {
    uint8_t topic_subtype;
    char topic_name[MQTT_TOPIC_NAME_SIZE];
    uint8_t topic_type;
} mqttTopic_s;

static_assert(sizeof(mqttTopic_s) == 130, "mqttTopic_s is 130 bytes");
static_assert(offsetof(mqttTopic_s, topic_subtype) == 0, "subtype at 0");
static_assert(offsetof(mqttTopic_s, topic_name) == 1, "name at 1");
static_assert(offsetof(mqttTopic_s, topic_type) == 129, "type at 129");

#endif /* DB_SERVERS_H */
