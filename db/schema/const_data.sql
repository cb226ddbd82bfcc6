-- Constant data each learned device reports once, one row per device, keyed
-- by its local id and device type. The loader addresses the columns by
-- position: keep their order. The general store replaces the whole row, so
-- the generation-specific columns stay NULL until their own store runs.
CREATE TABLE const_data (
    CD_device_local_id INTEGER NOT NULL,
    CD_device_type INTEGER NOT NULL,
    CD_manufacturer TEXT,
    CD_manufacturerNumber INTEGER,
    CD_manufacturerYear INTEGER,
    CD_manufacturerWeek INTEGER,
    CD_softwareVersion INTEGER,
    CD_softwareSubVersion INTEGER,
    CD_hardwareVersion INTEGER,
    CD_customerNumber INTEGER,
    CD_applicationName TEXT,
    CD_buildVersion INTEGER,
    CD_subSubVersion INTEGER,
    CD_memoryMapVersion INTEGER,
    CD_modemApplicationName TEXT,
    CD_modemHardwareVersion INTEGER,
    CD_modemMajorVersion INTEGER,
    CD_modemMinorVersion INTEGER,
    CD_modemBuildVersion INTEGER,
    CD_modemMemoryMapVersion INTEGER,
    CD_bootHardwareVersion INTEGER,
    CD_bootMajorVersion INTEGER,
    CD_bootMinorVersion INTEGER,
    CD_bootBuildVersion INTEGER,
    CD_bootMemoryMapVersion INTEGER,
    CD_resetReason INTEGER,
    CD_cameraMajorVer INTEGER,
    CD_cameraMinorVer INTEGER,
    CD_cameraBuildVer INTEGER,
    CD_HWCapabilities INTEGER,
    PRIMARY KEY (CD_device_local_id, CD_device_type)
);
