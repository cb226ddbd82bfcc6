-- Tag readers (Lq5 and the keypad tag reader), local ids 1 to 8; a row
-- exists from the device's learning (INSERT OR REPLACE by id) or its
-- preparation as a stub, and stays, marked not learned, after removal. The
-- loader addresses the columns by position: keep their order.
-- Serial numbers are 8 upper-case hexadecimal digits; dates are local time
-- "%m-%d-%Y %H:%M:%S", the lock expiry "%a %b %d %H:%M:%S %Y";
-- tagReaders_lq5_lowerRight holds the button function - 2 (1 perimeter,
-- 2 annex).
-- The defaults keep a freshly learned row free of NULLs, which the row parser
-- reports; they read as a NULL would.
CREATE TABLE tag_readers (
    tagReaders_device_id INTEGER PRIMARY KEY,
    tagReaders_device_serialNumber TEXT,
    tagReaders_device_deviceType INTEGER DEFAULT 0,
    tagReaders_common_zoneLabel TEXT DEFAULT '',
    tagReaders_common_firstPriorityCamera INTEGER DEFAULT 0,
    tagReaders_common_secondPriorityCamera INTEGER DEFAULT 0,
    tagReaders_common_lastSeen TEXT DEFAULT '',
    tagReaders_common_rfLevel INTEGER DEFAULT 0,
    tagReaders_common_periodicSupervisory INTEGER DEFAULT 0,
    tagReaders_lq5_revision INTEGER DEFAULT 0,
    tagReaders_lq5_functionality INTEGER DEFAULT 0,
    tagReaders_lq5_upperLeft INTEGER DEFAULT 0,
    tagReaders_lq5_upperRight INTEGER DEFAULT 0,
    tagReaders_lq5_lowerLeft INTEGER DEFAULT 0,
    tagReaders_lq5_lowerRight INTEGER DEFAULT 0,
    tagReaders_lq5_center INTEGER DEFAULT 0,
    tagReaders_lq5_linkedDeviceType INTEGER DEFAULT 0,
    tagReaders_lq5_doorLock INTEGER DEFAULT 0,
    tagReaders_lq5_rfOutput INTEGER DEFAULT 0,
    tagReaders_lq5_activateDoorLock INTEGER DEFAULT 0,
    tagReaders_lq5_enableBeeps INTEGER DEFAULT 0,
    tagReaders_lq5_enableEntryBeeps INTEGER DEFAULT 0,
    tagReaders_lq5_enableExitBeeps INTEGER DEFAULT 0,
    tagReaders_lq5_bypass INTEGER DEFAULT 0,
    tagReaders_status_tamper INTEGER DEFAULT 0,
    tagReaders_status_lowBat INTEGER DEFAULT 0,
    tagReaders_status_batteryLevel INTEGER DEFAULT 0,
    tagReaders_status_temperature INTEGER DEFAULT 0,
    tagReaders_status_supervisory INTEGER DEFAULT 0,
    tagReaders_status_learned INTEGER DEFAULT 0,
    tagReaders_status_lqi INTEGER DEFAULT 0,
    tagReaders_status_rsuRequired INTEGER DEFAULT 0,
    tagReaders_status_resetRequired INTEGER DEFAULT 0,
    tagReaders_status_configurationUpdateRequired INTEGER DEFAULT 0,
    tagReaders_lastSequenceNumber INTEGER DEFAULT 0,
    tagReaders_islocked INTEGER DEFAULT 0,
    tagReaders_lockExpiry TEXT DEFAULT '',
    tagReaders_entryExitBeepsVolume INTEGER DEFAULT 0,
    tagReaders_enablePerimiterSound INTEGER DEFAULT 0,
    tagReaders_deviceInfoInterval INTEGER DEFAULT 0,
    tagReaders_linkedDanalockForUnlock INTEGER DEFAULT 0,
    tagReaders_enhancedPeriodicSupervisory INTEGER DEFAULT 0
);
