-- The back-end MQTT brokers; server 0 is the main broker. The loader reads
-- the columns by position: keep their order.
CREATE TABLE mqtt_servers (
    server_index INTEGER PRIMARY KEY,
    server_address TEXT NOT NULL DEFAULT '',
    server_port INTEGER NOT NULL DEFAULT 8883,
    server_secure INTEGER NOT NULL DEFAULT 0,
    server_qos INTEGER NOT NULL DEFAULT 0,
    server_retained INTEGER NOT NULL DEFAULT 0,
    server_pwd INTEGER NOT NULL DEFAULT 0,
    server_keep_alive INTEGER NOT NULL DEFAULT 60,
    server_lastwill_qos INTEGER NOT NULL DEFAULT 0,
    server_lastwill_retained INTEGER NOT NULL DEFAULT 0,
    server_maxtime_connect INTEGER NOT NULL DEFAULT 0,
    server_firstconn_retry INTEGER NOT NULL DEFAULT 0,
    server_firstconn_timeout INTEGER NOT NULL DEFAULT 0,
    server_nextconn_retry INTEGER NOT NULL DEFAULT 0,
    server_nextconn_timeout INTEGER NOT NULL DEFAULT 0,
    server_connectfaultrandomtimemin INTEGER NOT NULL DEFAULT 0,
    server_connectfaultrandomtimemax INTEGER NOT NULL DEFAULT 0,
    server_wifirestoreconnectretry INTEGER NOT NULL DEFAULT 0,
    server_keep_alive_over_cellular INTEGER NOT NULL DEFAULT 60,
    server_mqtt_supported_interfaces INTEGER NOT NULL DEFAULT 0
);
