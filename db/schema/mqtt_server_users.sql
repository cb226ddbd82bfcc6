-- The user of each back-end broker (server_index as in mqtt_servers). The
-- password is a secret: the database file is keyed.
CREATE TABLE mqtt_server_users (
    server_index INTEGER NOT NULL,
    server_username TEXT NOT NULL DEFAULT '',
    server_userpwd TEXT NOT NULL DEFAULT ''
);
