-- Constant data each learned device reports once, one row per device, keyed
-- by its local id and device type. The loader addresses the columns by
-- position: keep their order. The general store replaces the whole row, so
-- the generation-specific columns are empty (their defaults) until their own
-- store runs; the defaults read as a NULL would, without the row parser
-- reporting a NULL for every column a generation does not have.
CREATE TABLE const_data (
    CD_device_local_id INTEGER NOT NULL,
    CD_device_type INTEGER NOT NULL,
    CD_manufacturer TEXT DEFAULT '',
    CD_manufacturerNumber INTEGER DEFAULT 0,
    CD_manufacturerYear INTEGER DEFAULT 0,
    CD_manufacturerWeek INTEGER DEFAULT 0,
    CD_softwareVersion INTEGER DEFAULT 0,
    CD_softwareSubVersion INTEGER DEFAULT 0,
    CD_hardwareVersion INTEGER DEFAULT 0,
    CD_customerNumber INTEGER DEFAULT 0,
    CD_applicationName TEXT DEFAULT '',
    CD_buildVersion INTEGER DEFAULT 0,
    CD_subSubVersion INTEGER DEFAULT 0,
    CD_memoryMapVersion INTEGER DEFAULT 0,
    CD_modemApplicationName TEXT DEFAULT '',
    CD_modemHardwareVersion INTEGER DEFAULT 0,
    CD_modemMajorVersion INTEGER DEFAULT 0,
    CD_modemMinorVersion INTEGER DEFAULT 0,
    CD_modemBuildVersion INTEGER DEFAULT 0,
    CD_modemMemoryMapVersion INTEGER DEFAULT 0,
    CD_bootHardwareVersion INTEGER DEFAULT 0,
    CD_bootMajorVersion INTEGER DEFAULT 0,
    CD_bootMinorVersion INTEGER DEFAULT 0,
    CD_bootBuildVersion INTEGER DEFAULT 0,
    CD_bootMemoryMapVersion INTEGER DEFAULT 0,
    CD_resetReason INTEGER DEFAULT 0,
    CD_cameraMajorVer INTEGER DEFAULT 0,
    CD_cameraMinorVer INTEGER DEFAULT 0,
    CD_cameraBuildVer INTEGER DEFAULT 0,
    CD_HWCapabilities INTEGER DEFAULT 0,
    PRIMARY KEY (CD_device_local_id, CD_device_type)
);
