-- RF inputs (Jy2 and Jy5 smoke and heat detectors, Cvo buttons, a Trux
-- learned as an input), local ids 1 to 8; a row exists from the device's
-- learning (INSERT OR REPLACE by id) or its preparation as a stub, and stays,
-- marked not learned, after removal. The loader and the write-back address
-- the columns by position: keep their order.
-- Serial numbers are 8 upper-case hexadecimal digits; dates are local time
-- "%m-%d-%Y %H:%M:%S".
-- The defaults keep a freshly learned row free of NULLs, which the row parser
-- reports; they read as a NULL would, except that a new input is enabled
-- until it is configured otherwise.
CREATE TABLE rf_inputs (
    rfInputs_device_id INTEGER PRIMARY KEY,
    rfInputs_device_serialNumber TEXT,
    rfInputs_device_deviceType INTEGER DEFAULT 0,
    rfInputs_device_bypass INTEGER DEFAULT 0,
    rfInputs_common_lastSeen TEXT DEFAULT '',
    rfInputs_common_zoneLabel TEXT DEFAULT '',
    rfInputs_common_enabled INTEGER DEFAULT 1,
    rfInputs_common_firstPriorityCamera INTEGER DEFAULT 0,
    rfInputs_common_secondPriorityCamera INTEGER DEFAULT 0,
    rfInputs_common_inputDeviceType INTEGER DEFAULT 0,
    rfInputs_common_infointerval INTEGER DEFAULT 0,
    rfInputs_common_periodicBitExec INTEGER DEFAULT 0,
    rfInputs_common_alarm3 INTEGER DEFAULT 0,
    rfInputs_common_alarm4 INTEGER DEFAULT 0,
    rfInputs_status_tamper INTEGER DEFAULT 0,
    rfInputs_status_supervisory INTEGER DEFAULT 0,
    rfInputs_status_learned INTEGER DEFAULT 0,
    rfInputs_status_lowBat INTEGER DEFAULT 0,
    rfInputs_status_batteryLevel INTEGER DEFAULT 0,
    rfInputs_status_temperature INTEGER DEFAULT 0,
    rfInputs_status_traceon INTEGER DEFAULT 0,
    rfInputs_status_malfunction INTEGER DEFAULT 0,
    rfInputs_status_degradedchamber INTEGER DEFAULT 0,
    rfInputs_status_active2 INTEGER DEFAULT 0,
    rfInputs_status_coSensorNearEol INTEGER DEFAULT 0,
    rfInputs_status_coSensorEol INTEGER DEFAULT 0,
    rfInputs_status_extTempSupervisory INTEGER DEFAULT 0,
    rfInputs_status_msmeTblAckState INTEGER DEFAULT 0,
    rfInputs_status_msmeTblAckStatus INTEGER DEFAULT 0,
    rfInputs_status_lqi INTEGER DEFAULT 0,
    rfInputs_status_rssi INTEGER DEFAULT 0,
    rfInputs_status_rsuRequired INTEGER DEFAULT 0,
    rfInputs_status_resetRequired INTEGER DEFAULT 0,
    rfInputs_status_configurationUpdateRequired INTEGER DEFAULT 0,
    rfInputs_input_ledEnabled INTEGER DEFAULT 0,
    rfinputs_jy2_safetysnooze INTEGER DEFAULT 0,
    rfinputs_jy5_statusLink INTEGER DEFAULT 0,
    rfinputs_jy5_preSmokeThreshold INTEGER DEFAULT 0,
    rfinputs_jy5_preLowBattAlarm INTEGER DEFAULT 0,
    rfinputs_jy5_smokeLevelMonitoring INTEGER DEFAULT 0,
    rfinputs_jy5_temperatureLevelMonitoring INTEGER DEFAULT 0,
    rfinputs_jy5_heatAlarmMonitoring INTEGER DEFAULT 0,
    rfinputs_enhancedPeriodicSupervisory INTEGER DEFAULT 0
);
