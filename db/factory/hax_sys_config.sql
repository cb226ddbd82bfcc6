-- The single row: the block setter and the manifest-version derivation
-- update it in place. Everything starts at zero or empty until the Hax
-- configuration is downloaded.
INSERT INTO hax_sys_config (
    manifestVersion, apnListVersion, wifiSupported, ethSupported, cellSupported,
    msgStorageDuration, certificationTimeExpiry, learningDuration, rssiCheckInterval,
    rssiCheckIntervalAfterReset, rssiCheckIntervalAfterResetDuration, tamperRestoreDuration,
    sendConfigToBSInterval, walktestInterval, walktestDuration, blockingWindow,
    defaultdeviceinfointerval_qmv, defaultdeviceinfointerval_z9, defaultdeviceinfointerval_trkpd,
    defaultdeviceinfointerval_gav, defaultdeviceinfointerval_jy2, defaultdeviceinfointerval_nopv,
    defaultdeviceinfointerval_qlv, installationWalkTestDuration, signalStrengthWalkTestDuration,
    WalktestDeviceInfoInterval, blockingWindowForLearn, delayBetweenComfortVideos,
    armStateFirstAckDuration, armStateFirstAckRetries, IncrementDelay, timeoutVideoPubResponse,
    numRetriesVideoPubRequest, numSecurityVideoRetries, securityVideoRetryDelay,
    apn, apnUserName, apnPass, ifSmokeThenTakeVideo, bsmTemporaryDisableDurarion,
    bsmSendPanelInfoInterval, bsmSendDeviceInfo, bsmMqttKeepAlive, bsmLedBlinkInterval, zwaveEnabled)
VALUES (
    '', '', 0, 0, 0,
    0, 0, 0, 0,
    0, 0, 0,
    0, 0, 0, 0,
    0, 0, 0,
    0, 0, 0,
    0, 0, 0,
    0, 0, 0,
    0, 0, 0, 0,
    0, 0, 0,
    '', '', '', 0, 0,
    0, 0, 0, 0, 0);
