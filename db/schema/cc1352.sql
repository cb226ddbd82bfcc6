-- Sub-GHz radio chips, ids 0 to 2.
CREATE TABLE cc1352 (
    cc1352_id INTEGER PRIMARY KEY,
    cc1352_rfProtocol TEXT,
    cc1352_defaultDataBitRate INTEGER,
    cc1352_frequencyOffset INTEGER
);
