-- The panel's own configuration: exactly one row. The loader takes the
-- columns by position, so their order is part of the format. Serial numbers are
-- texts of 8 upper-case hexadecimal digits; date texts are noted per column.
CREATE TABLE panel_config (
    virtualSerialNumber TEXT,                                 -- 0: hexadecimal serial
    accountNumber TEXT,                                       -- 1
    timerDelay_entryTimer INTEGER,                            -- 2
    timerDelay_exitTimer INTEGER,                             -- 3
    timerDelay_partArmEntryTimer INTEGER,                     -- 4
    timerDelay_partArmExitTimer INTEGER,                      -- 5
    sound_beepLevel INTEGER,                                  -- 6
    sound_enableSilentPanic INTEGER,                          -- 7
    sound_entryExitBeepsInPanel INTEGER,                      -- 8
    sound_sirenDuration INTEGER,                              -- 9
    sound_internalSirenSoundLevel INTEGER,                    -- 10
    sound_enablePerimeterSirenInPanel INTEGER,                -- 11
    power_v220FailureMessageEnabled INTEGER,                  -- 12
    power_v220MessageDelayTimeout INTEGER,                    -- 13
    power_v220RangeLimitForFailRandom INTEGER,                -- 14
    password_duressPinCode TEXT,                              -- 15
    password_cmsDtmfCode TEXT,                                -- 16
    localization_country TEXT,                                -- 17
    localization_enableAutomaticClockSynchronizationFromCellularNetwork INTEGER,-- 18
    localization_automaticTimeZone INTEGER,                   -- 19
    localization_timeZone TEXT,                               -- 20
    localization_zoneLabel TEXT,                              -- 21
    localization_ntpServerUrls TEXT,                          -- 22: NTP servers, comma-separated
    miscellaneous_enableAutomaticPerimeterArmOnFullArm INTEGER,-- 23
    miscellaneous_alwaysSendArmDisarm INTEGER,                -- 24
    miscellaneous_sendComfortDelayInformation INTEGER,        -- 25
    miscellaneous_blockarmingifdevicedidnotcommunicate INTEGER,-- 26
    periodic_periodicTestPeriod_days INTEGER,                 -- 27
    periodic_periodicTestPeriod_hours INTEGER,                -- 28
    periodic_periodicTestPeriod_minutes INTEGER,              -- 29
    periodic_periodicTestPeriod_numberOfRetries INTEGER,      -- 30
    periodic_periodicTestPeriod_delayBetweenRetries INTEGER,  -- 31
    periodic_periodicItr_days INTEGER,                        -- 32
    periodic_periodicItr_hours INTEGER,                       -- 33
    periodic_periodicItr_minutes INTEGER,                     -- 34
    periodic_periodicItr_isEnabled INTEGER,                   -- 35
    periodic_periodicCommunicationStatus_statusEnabled INTEGER,-- 36
    periodic_periodicCommunicationStatus_statusPeriod INTEGER,-- 37
    periodic_periodicCommunicationStatus_sendImmediateBeforeReset INTEGER,-- 38
    periodic_periodicResetPeriod_days INTEGER,                -- 39
    periodic_periodicResetPeriod_hours INTEGER,               -- 40
    periodic_periodicResetPeriod_minutes INTEGER,             -- 41
    cellular_enableCellularModule INTEGER,                    -- 42
    cellular_ringTone INTEGER,                                -- 43
    cellular_simCenterPhoneNumber TEXT,                       -- 44
    cellular_simPinCode TEXT,                                 -- 45
    cellular_enableSimPinCode INTEGER,                        -- 46
    cellular_enableSimCenter INTEGER,                         -- 47
    cellular_providerLock INTEGER,                            -- 48
    cellular_simPhoneNumber TEXT,                             -- 49
    cellular_provider_mnc TEXT,                               -- 50
    cellular_provider_mcc TEXT,                               -- 51
    wifi_enableWifi INTEGER,                                  -- 52
    wifi_homeRouter_ssid TEXT,                                -- 53
    wifi_homeRouter_password TEXT,                            -- 54
    wifi_homeRouter_encryptionType INTEGER,                   -- 55
    panel_config_serialNumber TEXT,                           -- 56: hexadecimal serial
    panel_config_manufacturerNumber INTEGER,                  -- 57
    panel_config_manufacturerYear INTEGER,                    -- 58
    panel_config_manufacturerWeek INTEGER,                    -- 59
    panel_config_hardwareVersion INTEGER,                     -- 60
    panel_config_plasticVersion INTEGER,                      -- 61
    panel_config_tamperEnabled INTEGER,                       -- 62
    panel_config_tamperFaultLed INTEGER,                      -- 63
    panel_config_enableTamperEvent INTEGER,                   -- 64
    panel_config_tamperOperative INTEGER,                     -- 65
    panel_config_tiltTamperSensitivity INTEGER,               -- 66
    panel_config_enableTiltTamper INTEGER,                    -- 67
    panel_config_enableLowBatteryLed INTEGER,                 -- 68
    panel_config_enableCellularLed INTEGER,                   -- 69
    panel_config_requirePinCode INTEGER,                      -- 70
    panel_config_requirePinCodeForDisarm INTEGER,             -- 71
    panel_config_communicationMethod INTEGER,                 -- 72
    panel_config_enableLed INTEGER,                           -- 73
    panel_log_captureQmvSignals INTEGER,                      -- 74
    panel_log_captureLq5Signals INTEGER,                      -- 75
    panel_log_captureMagnetSignals INTEGER,                   -- 76
    panel_efmLq5_tagBlockingPeriod INTEGER,                   -- 77
    panel_supervisory_supervisoryEnabled INTEGER,             -- 78
    panel_supervisory_supervisoryLossTime INTEGER,            -- 79
    panel_supervisory_supervisoryCheckInterval INTEGER,       -- 80
    panel_relatedCameras_firstPriorityCamera INTEGER,         -- 81
    panel_relatedCameras_secondPriorityCamera INTEGER,        -- 82
    panel_magnets_magneticsEvents INTEGER,                    -- 83
    perimeter_enablePerimeterNotificationBeepsInControlPanel INTEGER,-- 84
    jamming_sequenceReplyDetection INTEGER,                   -- 85
    jamming_jammingEnabled INTEGER,                           -- 86
    jamming_radioJammingDetection INTEGER,                    -- 87
    jamming_cellularJammingDetection INTEGER,                 -- 88
    jamming_enableSiren INTEGER,                              -- 89
    inactivity_featureEnable INTEGER,                         -- 90
    inactivity_inactivityTimeWindow INTEGER,                  -- 91
    inactivity_detectionTime TEXT,                            -- 92: "%m-%d-%Y %H:%M:%S", local time
    inactivity_lastSentMsgType INTEGER,                       -- 93
    ux3Lock_enable INTEGER,                                   -- 94
    ux3Lock_ux3UnlockTimeWindow INTEGER,                      -- 95
    gprsApns_testScenarioConfiguration_apn TEXT,              -- 96
    gprsApns_testScenarioConfiguration_userName TEXT,         -- 97
    gprsApns_testScenarioConfiguration_password TEXT,         -- 98
    gprsApns_comfortScenarioConfiguration_apn TEXT,           -- 99
    gprsApns_comfortScenarioConfiguration_userName TEXT,      -- 100
    gprsApns_comfortScenarioConfiguration_password TEXT,      -- 101
    gprsApns_securityScenarioConfiguration_apn TEXT,          -- 102
    gprsApns_securityScenarioConfiguration_userName TEXT,     -- 103
    gprsApns_securityScenarioConfiguration_password TEXT,     -- 104
    gprsApns_VoLTE_apn TEXT,                                  -- 105
    gprsApns_VoLTE_userName TEXT,                             -- 106
    gprsApns_VoLTE_password TEXT,                             -- 107
    gprsApns_SOS_apn TEXT,                                    -- 108
    gprsApns_SOS_userName TEXT,                               -- 109
    gprsApns_SOS_password TEXT,                               -- 110
    IMSI_number INTEGER,                                      -- 111
    videoProfiles_cameraFlashMode INTEGER,                    -- 112
    videoProfiles_thresholdForFlashUsage INTEGER,             -- 113
    videoProfiles_imageSectorSize INTEGER,                    -- 114
    videoProfiles_motionDetectionWindow INTEGER,              -- 115
    videoProfiles_otaEnable INTEGER,                          -- 116
    videoProfiles_otaCropEnable INTEGER,                      -- 117
    incomingPhones_useWhiteList INTEGER,                      -- 118
    tagReaders_lockDuration INTEGER,                          -- 119
    tagReaders_numberOfRetries INTEGER,                       -- 120
    entryExitDeviceAccordingToCertification INTEGER,          -- 121
    bluetooth_friendly_name TEXT,                             -- 122
    cellular_ModemResetInErrorWhenWifiConnected INTEGER,      -- 123
    voiceExtenders_phoneCallRingingDuration INTEGER,          -- 124
    cellular_restartDurationForNoConnectionOnStartup INTEGER, -- 125
    panel_latitude REAL,                                      -- 126: decimal degrees
    panel_longitude REAL,                                     -- 127: decimal degrees
    panel_fogs_maskingwindowtimeduringfog INTEGER,            -- 128
    panel_danalocks_linked_danalock_for_unlock INTEGER,       -- 129
    panel_danalocks_unlock_button_duration_after_disarm INTEGER,-- 130
    jamming_cellularjammingdetectionsensitivity INTEGER,      -- 131
    jamming_cellularjammingdurationlength INTEGER,            -- 132
    inactivity_haxp_duration INTEGER,                         -- 133
    inactivity_haxp_startTime TEXT,                           -- 134
    inactivity_haxp_endTime TEXT,                             -- 135
    inactivity_haxp_days INTEGER,                             -- 136
    cameraSd_token INTEGER,                                   -- 137
    panel_log_captureQmveSignals INTEGER,                     -- 138
    panel_log_captureMefaSignals INTEGER,                     -- 139
    panel_log_captureZurkSignals INTEGER,                     -- 140
    panel_log_captureFogSignals INTEGER,                      -- 141
    panel_log_captureZ9MagnetShockSignals INTEGER,            -- 142
    panel_log_captureWylSignals INTEGER,                      -- 143
    panel_log_captureCvoSignals INTEGER,                      -- 144
    panel_log_captureJy2Signals INTEGER,                      -- 145
    panel_log_captureJy3Signals INTEGER,                      -- 146
    panel_log_captureJy5Signals INTEGER,                      -- 147
    panel_log_captureDanalockSignals INTEGER,                 -- 148
    fogActivationPermissionPolicy4Certification INTEGER,      -- 149
    panel_installationRandomCode INTEGER,                     -- 150
    videoProfiles_semiArmAware INTEGER,                       -- 151
    guardPincodeState INTEGER,                                -- 152
    cellular_SmsOverIP INTEGER,                               -- 153
    cfg_last_modification_time INTEGER,                       -- 154
    cfg_last_modification_reason INTEGER,                     -- 155
    drtevkosolution_uart_print_seconds INTEGER,               -- 156
    drtevkosolution_ctrl INTEGER,                             -- 157
    panel_tools_password_id TEXT,                             -- 158
    panel_tools_password TEXT,                                -- 159
    panel_tools_password_expiration_date TEXT,                -- 160: "%d/%m/%Y", day of expiry
    panel_ddos_prevention INTEGER,                            -- 161
    jamming_radioJammingLevel INTEGER,                        -- 162
    enhancedSupervisoryEndTime INTEGER,                       -- 163: seconds since the epoch
    panelinstalledasmirel INTEGER,                            -- 164
    MirelStarted INTEGER,                                     -- 165
    batteryinstallationdatetimemirel TEXT,                    -- 166: "%d-%m-%Y %H:%M", local time; empty = not set
    batterynominalcapacitymirel INTEGER,                      -- 167
    batterylownotificationmirel INTEGER,                      -- 168
    batteryUsageMirel INTEGER,                                -- 169
    TLCSentMirel INTEGER,                                     -- 170
    energyCalculationFactorMirel INTEGER,                     -- 171
    wifiEnabledMirelPgCommand INTEGER,                        -- 172
    cellular_connectToLastConnectedCellularOperator INTEGER,  -- 173
    cellular_reportSeenCellularNetworksPeriodic INTEGER,      -- 174
    banned_networks_list TEXT,                                -- 175
    banned_networks_exparation_time INTEGER,                  -- 176: seconds since the epoch
    preferred_network_mcc TEXT,                               -- 177
    preferred_network_mnc TEXT,                               -- 178
    preferred_network_exparation_time INTEGER                 -- 179: seconds since the epoch
);
