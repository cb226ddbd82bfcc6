-- Software-update server of the Qub, Xel and Zep editions (single row).
CREATE TABLE rsuParameters (
    rsu_serverAddress TEXT,
    rsu_serverUserName TEXT,
    rsu_serverPassword TEXT,
    rsu_filePath TEXT,
    rsu_serverPort INTEGER,
    rsu_type INTEGER,
    rsu_deviceType INTEGER
);
