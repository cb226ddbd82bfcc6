-- The single row, updated in place by the update-parameters setter. No
-- update server until one is programmed.
INSERT INTO rsuParameters (
    rsu_serverAddress, rsu_serverUserName, rsu_serverPassword, rsu_filePath,
    rsu_serverPort, rsu_type, rsu_deviceType)
VALUES ('', '', '', '', 0, 0, 0);
