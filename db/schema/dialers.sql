-- Communication channels towards the monitoring station and back-end, ids 1
-- to 16. A channel's row is replaced (deleted, then inserted) when it changes.
CREATE TABLE dialers (
    dialers_id INTEGER PRIMARY KEY,
    dialers_commType INTEGER,
    dialers_commChannel INTEGER,
    dialers_srvPort INTEGER,
    dialers_phoneNumber TEXT,
    dialers_ipOrDomain TEXT
);
