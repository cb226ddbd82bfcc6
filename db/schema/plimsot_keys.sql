-- Keys of the secure Plimsot tags, one row per tag UID (the row key: a new
-- key for a UID replaces the old row). Rows load into the key slots in table
-- order, at most ten.
CREATE TABLE plimsot_keys (
    plimsotkeys_tagUid TEXT PRIMARY KEY,
    plimsotkeys_tagKey TEXT,
    plimsotkeys_written INTEGER
);
