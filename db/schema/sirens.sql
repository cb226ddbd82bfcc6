-- RF sirens, local ids 1 to 8; a row exists from the device's learning
-- (INSERT OR REPLACE by id) or its preparation as a stub, and stays, marked
-- not learned, after removal. The loader and the write-back address the
-- columns by position: keep their order.
-- Serial numbers are 8 upper-case hexadecimal digits; dates are local time
-- "%m-%d-%Y %H:%M:%S".
-- The defaults keep a freshly learned row free of NULLs, which the row parser
-- reports; they read as a NULL would, except that a new siren sounds and
-- flashes, at level 3, until it is configured otherwise.
CREATE TABLE sirens (
    sirens_device_id INTEGER PRIMARY KEY,
    sirens_device_rfLevel INTEGER DEFAULT 0,
    sirens_device_serialNumber TEXT,
    sirens_device_deviceType INTEGER DEFAULT 0,
    sirens_common_label TEXT DEFAULT '',
    sirens_common_periodicSupervisory INTEGER DEFAULT 0,
    sirens_device_lastSeen TEXT DEFAULT '',
    sirens_device_serviceModeEnabled INTEGER DEFAULT 0,
    sirens_siren_enableSound INTEGER DEFAULT 1,
    sirens_siren_enableFlashLightsStrobes INTEGER DEFAULT 1,
    sirens_siren_wylSound_enablePerimeterSound INTEGER DEFAULT 0,
    sirens_siren_wylSound_perimeterSound INTEGER DEFAULT 3,
    sirens_siren_wylSound_securitySound INTEGER DEFAULT 3,
    sirens_siren_wylSound_entryExitBeeps INTEGER DEFAULT 3,
    sirens_siren_wylSound_chime INTEGER DEFAULT 3,
    sirens_status_tamper INTEGER DEFAULT 0,
    sirens_status_lowBat INTEGER DEFAULT 0,
    sirens_status_batteryLevel INTEGER DEFAULT 0,
    sirens_status_temperature INTEGER DEFAULT 0,
    sirens_status_supervisory INTEGER DEFAULT 0,
    sirens_status_service INTEGER DEFAULT 0,
    sirens_status_learned INTEGER DEFAULT 0,
    sirens_status_jamming INTEGER DEFAULT 0,
    sirens_status_trace INTEGER DEFAULT 0,
    sirens_status_tamperAlarmPending INTEGER DEFAULT 0,
    sirens_status_lqi INTEGER DEFAULT 0,
    sirens_status_rsuRequired INTEGER DEFAULT 0,
    sirens_status_resetRequired INTEGER DEFAULT 0,
    sirens_status_configurationUpdateRequired INTEGER DEFAULT 0,
    sirens_device_infoInterval INTEGER DEFAULT 0,
    sirens_ve_voiceCallSoundLevel INTEGER DEFAULT 0,
    sirens_status_service_Timestamp TEXT DEFAULT '',
    sirens_enhancedPeriodicSupervisory INTEGER DEFAULT 0
);
