-- Key fobs (Ux3 and Ux2), local ids 1 to 10; a row exists from the device's
-- learning (INSERT OR REPLACE by id) or its preparation as a stub, and stays,
-- marked not learned, after removal. The loader addresses the columns by
-- position: keep their order.
-- Serial numbers are 8 upper-case hexadecimal digits.
-- The defaults keep a freshly learned row free of NULLs, which the row parser
-- reports; they read as a NULL would.
CREATE TABLE key_fobs (
    keyfobs_device_id INTEGER PRIMARY KEY,
    keyfobs_device_serialNumber TEXT,
    keyfobs_device_deviceType INTEGER DEFAULT 0,
    keyfobs_user_userId INTEGER DEFAULT 0,
    keyfobs_scenario_scenarioId INTEGER DEFAULT 0,
    keyfobs_status_lowBat INTEGER DEFAULT 0,
    keyfobs_status_batteryLevel INTEGER DEFAULT 0,
    keyfobs_status_temperature INTEGER DEFAULT 0,
    keyfobs_status_learned INTEGER DEFAULT 0,
    keyfobs_common_lqi INTEGER DEFAULT 0,
    keyfobs_status_rsuRequired INTEGER DEFAULT 0,
    keyfobs_status_resetRequired INTEGER DEFAULT 0,
    keyfobs_status_configurationUpdateRequired INTEGER DEFAULT 0,
    keyfobs_lastSequenceNumber INTEGER DEFAULT 0,
    keyfobs_bypass INTEGER DEFAULT 0
);
