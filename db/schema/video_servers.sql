-- The video servers. The loader reads the columns by position.
CREATE TABLE video_servers (
    server_index INTEGER PRIMARY KEY,
    server_ip TEXT NOT NULL DEFAULT '',
    server_port INTEGER NOT NULL DEFAULT 0,
    server_seconds INTEGER NOT NULL DEFAULT 0
);
