-- The single row: every setter of the dialer configuration and of the Sigfox
-- settings and counters updates it in place. Everything starts at zero:
-- keep-alives and Sigfox off, no credentials, counters cleared.
INSERT INTO dialerConfig (
    dialerConfig_smsAckTimeout, dialerConfig_smsNumberOfRetry, dialerConfig_smsRetryTimeout,
    dialerConfig_smsMinRssiLevel, dialerConfig_gprsAckTimeout, dialerConfig_gprsNumberOfRetry,
    dialerConfig_gprsRetryTimeout, dialerConfig_gprsMinRssiLevel, dialerConfig_minCellularVoiceLevel,
    mqtt_ackTimeout, mqtt_numberOfRetries, mqtt_retryTimeout,
    stunCellular_disarmEnabled, stunCellular_disarmMessageInterval, stunCellular_armEnabled,
    stunCellular_armMessageInterval, stunCellular_lowPowerEnabled, stunCellular_lowPowerMessageInterval,
    stunMqtt_mqttStunInterval, stunMqtt_cellularIntervalWhenMqttIsWorking,
    cycle_sms, cycle_cellular, cycle_mqtt,
    sigfox_enable, sigfox_enableBootReason, sigfox_txSignalStrength, sigfox_keepAlivePeriod,
    sigfox_keepAliveWindowHourStartTime, sigfox_keepAliveWindowMinuteStartTime, sigfox_keepWindowDurationAlive,
    sigfox_maximumDailyMessages, sigfox_cyclicCounter, sigfox_dailyCounter,
    sigfox_timestampOfYearLastSentKeepAlive, sigfox_timestampOfYearLastResetDaylyCounter,
    sigfox_id, sigfox_key, sigfox_finalHourForRandomWindow, sigfox_finalMinuteForRandomWindow)
VALUES (
    0, 0, 0,
    0, 0, 0,
    0, 0, 0,
    0, 0, 0,
    0, 0, 0,
    0, 0, 0,
    0, 0,
    0, 0, 0,
    0, 0, 0, 0,
    0, 0, 0,
    0, 0, 0,
    0, 0,
    '', '', 0, 0);
