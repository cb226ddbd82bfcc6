-- Devices, users, dialers and phones of the golden configuration documents,
-- on top of the factory database.
UPDATE panel_config SET accountNumber = '00001234', panel_config_serialNumber = '00001A2B',
    virtualSerialNumber = '00000001', localization_zoneLabel = 'Casa', cellular_simPinCode = '1111',
    password_duressPinCode = '9876', panel_config_communicationMethod = 3, panel_config_plasticVersion = 3,
    bluetooth_friendly_name = 'Panel', panel_config_tamperOperative = 2,
    cellular_ModemResetInErrorWhenWifiConnected = 6, wifi_homeRouter_ssid = 'Home',
    wifi_homeRouter_password = 'wifi-secret', incomingPhones_useWhiteList = 1;
UPDATE dialersSequences SET dialersSequences_message_protocolTest_sequence = '1,2,0,0,0,0',
    dialersSequences_message_protocolTest_retries = 3, dialersSequences_stun_protocolId = 7,
    dialersSequences_stun_protocolRetries = 2;
UPDATE dialerConfig SET mqtt_ackTimeout = 30, cycle_mqtt = 2;

-- The back-end broker: secure, with a password; two of the seven topics.
INSERT INTO mqtt_servers (server_index, server_address, server_port, server_secure, server_qos, server_pwd,
    server_keep_alive)
VALUES (0, 'broker.example', 8883, 1, 1, 1, 90);
INSERT INTO mqtt_server_users (server_index, server_username, server_userpwd) VALUES (0, 'panel', 'broker-secret');
INSERT INTO mqtt_server_topics (topic_index, topic_name) VALUES (0, 'panel/cmd'), (2, 'panel/sec');
UPDATE video_profiles SET videoProfiles_name = 'profile' || videoProfiles_id;
UPDATE video_profiles SET videoProfiles_relatedCameras_firstPriorityCamera = 4 WHERE videoProfiles_id = 2;

-- Detectors: Trux at local ids 4 and 1, a stub Qmve at 2, a free Trux at 3, a Z9 at 5.
INSERT INTO rf_detectors (rfDetectors_device_id, rfDetectors_device_serialNumber, rfDetectors_device_deviceType,
    rfDetectors_status_learned, rfDetectors_common_zoneLabel, rfDetectors_zoneMode_mode_hours24DirectEntryexitWalkThrough,
    rfDetectors_zoneMode_scenario_full, rfDetectors_trux_shockAttenuation)
VALUES (4, '00000104', 57, 1, 'Door', 2, 1, 3),
       (1, '00000101', 57, 1, 'Window', 0, 1, 0),
       (2, '00000102', 60, 2, 'Hall', 1, 1, 0),
       (3, '00000103', 57, 0, 'Free', 0, 0, 0),
       (5, '00000105', 85, 1, 'Safe', 0, 1, 0);
INSERT INTO const_data (CD_device_local_id, CD_device_type, CD_manufacturer, CD_softwareVersion)
VALUES (4, 57, 'VTL', 2);

-- A Ux3 key fob at 2, a Wyl siren at 1, a voice extender at 3, an Lq5 at 1.
INSERT INTO key_fobs (keyfobs_device_id, keyfobs_device_serialNumber, keyfobs_device_deviceType,
    keyfobs_status_learned, keyfobs_user_userId)
VALUES (2, '0000F002', 61, 1, 3);
INSERT INTO sirens (sirens_device_id, sirens_device_serialNumber, sirens_device_deviceType, sirens_status_learned,
    sirens_common_label, sirens_siren_enableSound)
VALUES (1, '0000A001', 41, 1, 'Garden', 1),
       (3, '0000A003', 146, 1, 'Voice', 0);
INSERT INTO tag_readers (tagReaders_device_id, tagReaders_device_serialNumber, tagReaders_device_deviceType,
    tagReaders_status_learned, tagReaders_common_zoneLabel)
VALUES (1, '0000B001', 40, 1, 'Entry');

-- A Cvo input, learned state 0, listed by its serial; a Danalock stub.
INSERT INTO rf_inputs (rfInputs_device_id, rfInputs_device_serialNumber, rfInputs_device_deviceType,
    rfInputs_status_learned, rfInputs_common_zoneLabel)
VALUES (1, '00000001', 43, 0, 'Button');
INSERT INTO rf_outputs (rfOutputs_device_id, rfOutputs_device_serialNumber, rfOutputs_device_deviceType,
    rfOutputs_status_learned, rfOutputs_common_zoneLabel)
VALUES (1, '0000D001', 87, 2, 'Lock');

-- A master code, a key fob user, a KTZ tag without a Plimsot key and one with.
INSERT INTO user_interfaces (userInterfaces_id, userInterfaces_type, userInterfaces_serialNumber, userInterfaces_label,
    userInterfaces_securityLevel, userInterfaces_attendance, userInterfaces_perimiterUser, userInterfaces_fullArm,
    userInterfaces_annex, userInterfaces_active, userInterfaces_pinCodeColor, userInterfaces_tag_revision,
    userInterfaces_numOfConnections, userInterfaces_linkedDanalockForUnlock, userInterfaces_linkedDanalockForLock1,
    userInterfaces_linkedDanalockForLock2, userInterfaces_linkedDanalockForLock3, userInterfaces_linkedDanalockForLock4,
    userInterfaces_linkedDanalockForLock5, userInterfaces_PUI_sent, userInterfaces_tag_is_KTZ)
VALUES (1, 1, '0', 'Owner', 1, 0, 0, 0, 0, 1, 1234, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
       (3, 2, '0000F002', 'Fob', 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
       (4, 3, 'ABCDEF0123456789', 'Tag', 2, 0, 0, 0, 0, 1, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1),
       (5, 3, '00000000000000AB', 'Keyed', 2, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1);
INSERT INTO plimsot_keys (plimsotkeys_tagUid, plimsotkeys_tagKey, plimsotkeys_written)
VALUES ('00000000000000AB', '00112233445566778899AABBCCDDEEFF', 1);

-- A message dialer, a voice dialer and one of an unknown type; two phones.
INSERT INTO dialers (dialers_id, dialers_commType, dialers_commChannel, dialers_srvPort, dialers_phoneNumber,
    dialers_ipOrDomain)
VALUES (1, 0, 1, 5001, '900100200', 'station.example'),
       (2, 3, 0, 0, '900300400', ''),
       (3, 7, 0, 0, '', '');
INSERT INTO incoming_phones (incomingphones_id, incomingphones_number) VALUES (2, '600111222');
INSERT INTO outgoing_phones (outgoingphones_id, outgoingphones_number) VALUES (0, '600333444');
