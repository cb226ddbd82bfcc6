-- RF outputs (Danalock smart locks), local ids 1 to 32; a row exists from
-- the device's learning (INSERT OR REPLACE by id) or its preparation as a
-- stub, and stays, marked not learned, after removal. The loader addresses
-- the columns by position: keep their order. Column 9
-- (rfOutputs_dlck_unused) holds its place in that order and is not read.
-- Serial numbers are 8 upper-case hexadecimal digits; dates are local time
-- "%m-%d-%Y %H:%M:%S".
-- The defaults keep a freshly learned row free of NULLs, which the row parser
-- reports; they read as a NULL would, except that a new output is enabled
-- until it is configured otherwise.
CREATE TABLE rf_outputs (
    rfOutputs_device_id INTEGER PRIMARY KEY,
    rfOutputs_device_serialNumber TEXT,
    rfOutputs_device_deviceType INTEGER DEFAULT 0,
    rfOutputs_common_enabled INTEGER DEFAULT 1,
    rfOutputs_common_zoneLabel TEXT DEFAULT '',
    rfOutputs_common_lastSeen TEXT DEFAULT '',
    rfOutputs_dlck_linkedMagnet INTEGER DEFAULT 0,
    rfOutputs_dlck_holdBackLatch INTEGER DEFAULT 0,
    rfOutputs_dlck_asyncCylinder INTEGER DEFAULT 0,
    rfOutputs_dlck_unused INTEGER DEFAULT 0,
    rfOutputs_dlck_lockBeforePartialArm INTEGER DEFAULT 0,
    rfOutputs_dlck_lockBeforeFullArm INTEGER DEFAULT 0,
    rfOutputs_dlck_unlockAfterDisarm INTEGER DEFAULT 0,
    rfOutputs_dlck_lockBeforePerimeterArm INTEGER DEFAULT 0,
    rfOutputs_dlck_autoLockTime INTEGER DEFAULT 0,
    rfOutputs_dlck_batteryLowPercentage INTEGER DEFAULT 0,
    rfOutputs_dlck_enableLed INTEGER DEFAULT 0,
    rfOutputs_dlck_patchSoftwareVersion INTEGER DEFAULT 0,
    rfOutputs_dlck_danalockMotherBoardVersions INTEGER DEFAULT 0,
    rfOutputs_dlck_doorStatusForCalibration INTEGER DEFAULT 0,
    rfOutputs_dlck_antiReplyAttackCounter INTEGER DEFAULT 0,
    rfOutputs_dlck_cylinderInfo TEXT DEFAULT '',
    rfOutputs_dlck_actionTime INTEGER DEFAULT 0,
    rfOutputs_newDevicesCommon_periodicSupervisory INTEGER DEFAULT 0,
    rfOutputs_newDevicesCommon_periodicBitExecution INTEGER DEFAULT 0,
    rfOutputs_status_alarm INTEGER DEFAULT 0,
    rfOutputs_status_learned INTEGER DEFAULT 0,
    rfOutputs_status_supervisory INTEGER DEFAULT 0,
    rfOutputs_status_lowBat INTEGER DEFAULT 0,
    rfOutputs_status_batteryLevel INTEGER DEFAULT 0,
    rfOutputs_status_temperature INTEGER DEFAULT 0,
    rfOutputs_status_lqi INTEGER DEFAULT 0,
    rfOutputs_status_rssi INTEGER DEFAULT 0,
    rfOutputs_status_rsuRequired INTEGER DEFAULT 0,
    rfOutputs_status_resetRequired INTEGER DEFAULT 0,
    rfOutputs_status_configurationUpdateRequired INTEGER DEFAULT 0,
    rfOutputs_enhancedPeriodicSupervisory INTEGER DEFAULT 0
);
