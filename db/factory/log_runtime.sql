-- One row per program of the panel, by module name, so that the bench
-- commands can list them and change their severities before their first
-- start. A program registers its process id at start.
INSERT INTO log_runtime (name, severity, pid) VALUES
    ('PERIPHD', 'INFO', 0),
    ('FRONTD', 'INFO', 0),
    ('UPKEEPD', 'INFO', 0),
    ('MESSENG', 'INFO', 0),
    ('FILEXFE', 'INFO', 0),
    ('FILESTO', 'INFO', 0),
    ('CELLNET', 'INFO', 0),
    ('RADIOD', 'INFO', 0),
    ('MQTTCOM', 'INFO', 0),
    ('PWRMGR', 'INFO', 0),
    ('SECURIT', 'INFO', 0),
    ('SERIALD', 'INFO', 0);
