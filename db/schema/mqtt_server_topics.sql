-- The back-end topics; topic_index 0 to 6 are the slots CMD, ACK, SEC, COM,
-- TEST, STUN and DEBUG. The loader reads the columns by position.
CREATE TABLE mqtt_server_topics (
    topic_index INTEGER PRIMARY KEY,
    topic_type INTEGER NOT NULL DEFAULT 0,
    topic_subtype INTEGER NOT NULL DEFAULT 0,
    topic_name TEXT NOT NULL DEFAULT '',
    topic_concat INTEGER NOT NULL DEFAULT 0,
    topic_group INTEGER NOT NULL DEFAULT 0,
    topic_message TEXT NOT NULL DEFAULT ''
);
