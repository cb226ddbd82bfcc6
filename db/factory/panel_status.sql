-- The one panel_status row. Every setter updates it without a WHERE clause.
-- lastIUSCountersReset 0 loads as the current time; ignoredDevices starts as
-- three empty ignore lists in the stored form (length 0x00C1, then 96 zero
-- bytes); last_ac_status starts as mains present.
INSERT INTO panel_status (
    currentUserId, panel_tamper, panel_batteryStatus, prog90Enable, rsuStatus,
    callSDButtonStatus, panel_bootReason, chimeButtonStatus, installationCompleteIndication,
    maintenance_modeEnable, guardCodeEnabled, lastIUSCountersReset, ignoredDevices,
    periodicPowerOn, periodicPowerOff, periodicCPIN, periodicSlowCommand,
    periodicSelfReset, periodicRegistration, periodicGPRSAttachment, periodicResetCounter,
    PermanentPowerOn, PermanentPowerOff, PermanentCPIN, PermanentSlowCommand,
    PermanentSelfReset, PermanentRegistration, PermanentGPRSAttachment, PermanentResetCounter,
    power_cp_powerState, power_cp_lowBattery, power_cp_deadBattery, communicationMethodRevert,
    prog91Enable, system_clock_ac_connected, system_clock_ac_restored, last_ac_status,
    lastACRestore_time, syslogCommInfoExpire_time, prevRsuStatus, mqttSystemLogsExpire_time,
    workModeLowPowerMode, lastSeenCellularNetworksReport
) VALUES (
    0, 0, 0, 0, 0,
    0, 0, 0, 0,
    0, 0, 0, X'00C1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000',
    0, 0, 0, 0,
    0, 0, 0, 0,
    0, 0, 0, 0,
    0, 0, 0, 0,
    0, 0, 0, 0,
    0, 0, 0, 1,
    0, 0, 0, 0,
    0, 0
);
