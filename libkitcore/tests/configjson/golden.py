#!/usr/bin/env python3
"""Writes golden_qubp.json and golden_xel.json: the configuration documents
that the factory database plus fixture_rows.sql must export, set down here key
by key from the document's tables (not from the builder's output).

The test fixes the clock at 1700000000 (2023-11-14 22:13:20, the board's zone
is UTC) and the last modification time at the same instant; there is no
manifest (panel version 254.01.01.01) and no modem answer; the test schema's
version is 254.10.00.00.07.

Run it by hand when the fixture or the document changes:
    python3 libkitcore/tests/configjson/golden.py
"""
import copy
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def device(local_id, serial, device_type, manufacturer="", software_version=0):
    return {"device": {"id": local_id, "serialNumber": serial, "deviceType": device_type,
                       "manufacturer": manufacturer, "manufacturerNumber": 0, "manufacturerYear": 0,
                       "manufacturerWeek": 0, "softwareVersion": software_version, "softwareSubVersion": 0,
                       "hardwareVersion": 0}}


def zone_mode(mode, full):
    return {"mode": {"hours24DirectEntryexitWalkThrough": mode, "chime": False, "bypass": False,
                     "inactivity": False},
            "scenario": {"full": full, "scenario1": False, "scenario2": False, "annex": False,
                         "perimetral": False}}


def common(label):
    return {"zoneLabel": label, "firstPriorityCamera": 0, "secondPriorityCamera": 0}


def trux(local_id, serial, label, mode, attenuation, manufacturer="", software_version=0):
    block = device(local_id, serial, 57, manufacturer, software_version)
    block["zoneMode"] = zone_mode(mode, True)
    block["common"] = common(label)
    block["magnetParams"] = {
        "enableLed": False, "shock": False, "magnet": False,
        "zoneMode2": {"mode": {"hours24DirectEntryexitWalkThrough": 0, "chime": False, "bypass": False,
                               "inactivity": False},
                      "scenario": {"full": False, "scenario1": False, "scenario2": False, "annex": False}}}
    block["trux"] = {"shockAttenuation": attenuation, "externalMagnet": False, "mirelCabinetMagnet": False}
    return block


def qmve(local_id, serial, label, mode):
    block = device(local_id, serial, 60)
    block["zoneMode"] = zone_mode(mode, True)
    block["common"] = common(label)
    block["qmve"] = {"sensitivity": 0, "isPetImmune": False, "ledEnabled": False}
    return block


def apn():
    return {"apn": "", "userName": "", "password": ""}


def video_profile(profile_id, first_camera=0):
    member = {"id": profile_id, "enable": False, "transmitVideoAutomatically": False,
              "numberOfPicturePerSet": 0, "intervalBetweenPictures": 0, "pictureResolution": 0, "quality": 0,
              "qmvepProfile": 0}
    if profile_id in (2, 5, 11):
        member["relatedCameras"] = {"firstPriorityCamera": first_camera, "secondPriorityCamera": 0}
    return member


def user(user_id, user_type, label, level, active):
    return {"id": user_id, "type": user_type, "label": label, "securityLevel": level, "attendance": False,
            "active": active}


def sequence(text="0,0,0,0,0,0", retries=0):
    return {"sequence": text, "retries": retries}


def common_document():
    cellular = {
        "simCenterPhoneNumber": "", "simPinCode": "1111", "enableSimPinCode": False, "enableSimCenter": False,
        "providerLock": False, "simPhoneNumber": "", "provider": {"mnc": "", "mcc": ""},
        "cellularModemResetInErrorWhenWifiConnected": 6, "restartDurationForNoConnectionOnStartup": 3600,
        "smsOverIp": False, "connectToLastConnectedCellularOperator": False,
        "reportSeenCellularNetworksPeriodic": 0,
    }
    control_panel = {
        "accountNumber": "00001234",
        "serialNumber": "00001A2B",
        "virtualSerialNumber": "00000001",
        "timerDelay": {"entryTimer": 30, "exitTimer": 30, "partArmEntryTimer": 30, "partArmExitTimer": 30},
        "sound": {"sirenDuration": 180},
        "password": {"cmsDtmfCode": "", "duressPinCode": "9876"},
        "localization": {"country": "Spain", "automaticTimeZone": False,
                         "enableAutomaticClockSynchronizationFromCellularNetwork": True,
                         "timeZone": "Europe/Madrid", "zoneLabel": "Casa", "panelDate": "2023-11-14",
                         "panelTime": "22:13:20Z"},
        "miscellaneous": {"alwaysSendArmDisarm": False, "enableAutomaticPerimeterArmOnFullArm": False,
                          "blockArmingIfDeviceDidNotCommunicate": False, "delayInformationAlert": False},
        "periodic": {"periodicTestPeriod": {"days": 1, "hours": 0, "minutes": 0},
                     "periodicITU": {"days": 1, "hours": 0, "minutes": 0},
                     "periodicResetPeriod": {"days": 0, "hours": 0, "minutes": 0},
                     "periodicCommunicationStatus": {"statusEnabled": False, "statusPeriod": 60}},
        "cellular": cellular,
        "wifi": {
            "wifiEnabled": False,
            "homeRouter": {"ssid": "Home", "passphrase": "", "encryptionType": 0},
            "mqtt": {
                "broker": {"dns": "broker.example", "port": 8883, "keepAlive": 90, "keepAliveOverCellular": 60,
                           "mqttSupportedInterfaces": 0, "userName": "panel", "password": "broker-secret",
                           "qos": 1, "authenticationType": 1},
                "mqttConnectionDelay": {"mqttConnectFaultRandomTimeMin": 0, "mqttConnectFaultRandomTimeMax": 0,
                                        "wiFiRestoreConnectRetry": 0},
                "topics": ["panel/cmd", "", "panel/sec", "", "", "", ""],
            },
        },
        "panel": {
            "config": {"tamperEnabled": True, "communicationMethod": 3,
                       "entryExitDeviceAccordingToCertification": False},
            "relatedCameras": {"firstPriorityCamera": 0, "secondPriorityCamera": 0},
            "efmLq5": {"tagBlockingPeriod": 15},
            "magnets": {"magneticsEvents": False},
            "fogs": {"maskingWindowTimeDuringFog": 0},
            "danalocks": {"linkedDanalockForUnlock": 0, "unlockButtonDurationAfterDisarm": 0},
        },
        "jamming": {"sequenceReplyDetection": False, "radioJammingDetection": False,
                    "cellularJammingDetection": False, "enableSiren": False,
                    "cellularJammingDetectionSensitivity": 0, "cellularJammingDurationLength": 0,
                    "radioJammingLevel": 0},
        "inactivity": {"featureEnable": 0, "inactivityTimeWindow": 0},
        "ux3Lock": {"enable": False, "ux3UnlockTimeWindow": 0},
        "gprsApns": {"testScenarioConfiguration": apn(), "comfortScenarioConfiguration": apn(),
                     "securityScenarioConfiguration": apn(), "imsAPN": apn(), "sosAPN": apn()},
        "scenarioConfiguration": {"cameraFlashMode": 0, "thresholdForZurkFlashUsage": 0},
        "videoProfiles": {"profile%d" % i: video_profile(i, 4 if i == 2 else 0) for i in range(1, 12)},
        "acFault": {"report": 0, "reportDelay": 0, "randomTimeDelay": 0},
        "logs": {"rfLogs": {key: False for key in (
            "truxRflogEnabled", "qmveRflogEnabled", "qmvRflogEnabled", "qmvepRflogEnabled", "zurkRflogEnabled",
            "fogRflogEnabled", "lq5RflogEnabled", "wylRflogEnabled", "cvoRflogEnabled", "jy2RflogEnabled",
            "danalockRflogEnabled", "jy5RflogEnabled")}},
        "mirel": {"panelInstalledAsMirel": False, "batteryInstallationDateTime": "", "batteryNominalEnergy": 0,
                  "batteryLowNotification": 0},
    }

    siren = device(1, "0000A001", 41)
    siren["common"] = {"label": "Garden"}
    siren["siren"] = {"enableSound": True, "enableFlashLightsStrobes": True,
                      "wylSound": {"enablePerimeterSound": False, "perimeterSound": 3, "securitySound": 3,
                                   "entryExitBeeps": 3, "chime": 3}}
    key_fob = device(2, "0000F002", 61)
    key_fob["user"] = {"userId": 3}
    key_fob["scenario"] = {"scenarioId": 0}
    tag_reader = device(1, "0000B001", 40)
    tag_reader["common"] = common("Entry")
    tag_reader["lq5"] = {"functionality": 0, "lowerLeft": 0, "lowerRight": 1, "enableBeeps": False,
                         "enableEntryBeeps": False, "enableExitBeeps": False, "bypass": False, "revision": 0}
    tag_reader["linkedLocks"] = {"linkedDanalockForUnlock": 0}

    fob_user = user(3, 2, "Fob", 2, True)
    fob_user["ux3"] = {"color": 98}
    fob_user["linkedLocks"] = {"linkedDanalockForUnlock": 0, "linkedDanalockForLock1": 0,
                               "linkedDanalockForLock2": 0, "linkedDanalockForLock3": 0,
                               "linkedDanalockForLock4": 0, "linkedDanalockForLock5": 0}
    tag_user = user(4, 3, "Tag", 2, True)
    tag_user["tag"] = {"serialNumber": "ABCDEF0123456789", "color": 5, "kTZTag": 2, "revision": 2}
    keyed_user = user(5, 3, "Keyed", 2, True)
    keyed_user["tag"] = {"serialNumber": "00000000000000AB", "color": 98, "kTZTag": 1, "revision": 2}
    master = user(1, 1, "Owner", 1, True)
    master["code"] = {"pinCode": "1234"}
    guard = user(32, 1, "", 5, False)
    guard["code"] = {"pinCode": "3142"}

    cvo = device(1, "00000001", 43)
    cvo["rfInputCommon"] = {"enabled": True, "firstPriorityCamera": 0, "secondPriorityCamera": 0,
                            "zoneLabel": "Button"}
    cvo["cvo"] = {"ledEnabled": False}
    lock = device(1, "0000D001", 87)
    lock["rfOutputCommon"] = {"enabled": True, "zoneLabel": "Lock"}
    lock["newDevicesCommon"] = {"periodicSupervisory": 0, "periodicBitExecution": 0}
    lock["danaLock"] = {"linkedMagnet": 0, "holdBackLatch": 0, "asyncCylinder": 0, "lockBeforePartialArm": False,
                        "lockBeforeFullArm": False, "lockBeforePerimeterArm": False, "unlockAfterDisarm": False,
                        "autoLockTime": 0, "batteryLowPercentage": 0, "enableLed": False,
                        "patchSoftwareVersion": 0, "danalockMotherBoardVersions": 0,
                        "doorStatusForCalibration": 0, "extraInfo": {"cylinderInfo": ""}}

    zero_dialer = {"ackTimeout": 0, "numberOfRetries": 0, "retryTimeout": 0, "minCellularLevel": 0}
    return {
        "panelVersion": "254.01.01.01",
        "productSchemaVersion": "254.10.00.00.07",
        "configurationFileLastUpdateTime": "231114221320",
        "telitFirmwareVersion": {"firmwareVersion": "", "modemVersion": "", "appsVersion": "",
                                 "productVersion": ""},
        "controlPanel": control_panel,
        "rfDetectors": {
            "truxs": [trux(1, "00000101", "Window", 0, 0), trux(4, "00000104", "Door", 2, 3, "VTL", 2)],
            "qmveps": [],
            "qmves": [qmve(2, "00000102", "Hall", 1)],
            "qmvs": [],
            "zurks": [],
            "fogs": [],
        },
        "keyfobs": {"ux3s": [key_fob]},
        "sirens": {"wyls": [siren]},
        "tagReaders": {"lq5s": [tag_reader]},
        "dialerConfiguration": {
            "cellular": dict(zero_dialer, minCellularVoiceLevel=0),
            "sms": zero_dialer,
            "mqtt": {"ackTimeout": 30, "numberOfRetries": 0, "retryTimeout": 0},
            "stun": {"cellular": {"armEnabled": False, "armMessageInterval": 0, "disarmEnabled": False,
                                  "disarmMessageInterval": 0, "lowPowerEnabled": False, "lowPowerInterval": 0},
                     "mqtt": {"mqttStunInterval": 0, "cellularIntervalWhenMqttIsWorking": 0}},
            "cycle": {"sms": 0, "cellular": 0, "mqtt": 2},
            "sigfox": {"enable": False, "enableBootReason": False, "keepAlivePeriod": 0,
                       "keepAliveWindowHourStartTime": 0, "keepAliveWindowMinuteStartTime": 0,
                       "maximumDailyMessages": 0, "finalHourForRandomWindow": 0, "finalMinuteForRandomWindow": 0},
        },
        "dialers": {
            "messages": [{"id": 1, "commType": 0, "commChannel": 1, "ipOrDomain": "station.example",
                          "phoneNumber": "900100200", "port": 5001}],
            "stuns": [],
            "videos": [],
            "voices": [{"id": 2, "commType": 3, "phoneNumber": "900300400"}],
            "kTZKeys": {"commChannel": 0, "domain": ""},
            "firmwareVersionsReportUrls": {"fotaPublicEndpoint": "", "fotaPrivateEndpoint": ""},
        },
        "dialSequences": {
            "message": {"protocolTest": sequence("1,2,0,0,0,0", 3), "protocolComfort": sequence(),
                        "protocolSecurity": sequence()},
            "video": {"protocolTest": sequence(), "protocolComfort": sequence(), "protocolSecurity": sequence()},
            "stun": {"protocolStun": sequence("7", 2)},
            "voice": {"protocolVoice": sequence("0", 0)},
        },
        "userInterfaces": {"codes": [], "keyfobs": [fob_user], "tags": [tag_user, keyed_user], "master": master,
                           "guard": guard},
        "rfInputs": {"cvos": [cvo], "jy2s": [], "jy5s": []},
        "rfOutputs": {"danalocks": [lock]},
    }


def qubp_document():
    document = common_document()
    cp = document["controlPanel"]
    cp["sound"].update({"beepLevel": 4, "enableSilentPanic": False, "entryExitBeepsInPanel": True,
                        "internalSirenSoundLevel": 5, "enablePerimeterSirenInPanel": False})
    cp["panel"]["config"].update({"tamperFaultLed": True, "enableTamperEvent": True, "enableTiltTamper": 2,
                                  "tiltTamperSensitivity": 0, "enableLowBatteryLed": True,
                                  "enableCellularLed": True, "requirePinCode": True,
                                  "requirePinCodeForArming": False, "plasticVersion": 3})
    document["incomingPhones"] = {"useWhiteList": True, "phoneNumbers": [{"id": 2, "phoneNumber": "600111222"}]}
    document["outgoingPhones"] = {"phoneNumbers": [{"id": 0, "phoneNumber": "600333444"}]}
    return document


def xel_document():
    document = common_document()
    cp = document["controlPanel"]
    cp["panel"]["config"].update({"enablePanelLed": True, "plasticVersion": 4})
    cp["bluetooth"] = {"friendlyName": "Panel"}
    document["rfDetectors"]["intvs"] = []
    voice = device(3, "0000A003", 146)
    voice["common"] = {"label": "Voice"}
    voice["siren"] = {"enableSound": False, "enableFlashLightsStrobes": True}
    voice["sound"] = {"enablePerimeterSound": False, "perimeterSound": 3, "securitySound": 3,
                      "entryExitBeeps": 3, "chime": 3}
    voice["newDeviceCommon"] = {"periodicSupervisory": 0, "periodicBitExecution": 10080}
    voice["ve"] = {"voiceCallSoundLevel": 0}
    document["sirens"]["ves"] = [voice]
    return document


def write(name, document):
    # The file form: keys sorted at every level, 4-space indent, final newline.
    with open(os.path.join(HERE, name), "w", encoding="utf-8") as out:
        out.write(json.dumps(copy.deepcopy(document), indent=4, sort_keys=True, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    write("golden_qubp.json", qubp_document())
    write("golden_xel.json", xel_document())
