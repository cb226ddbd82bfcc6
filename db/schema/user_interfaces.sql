-- Users as the means they identify themselves with, ids 1 to 32 (1 master,
-- 32 guard). The loader reads the columns by position: keep their order.
-- The serial number is hexadecimal text (a PIN user's PIN digits); TEXT
-- affinity also keeps a bound number in that form.
CREATE TABLE user_interfaces (
    userInterfaces_id INTEGER PRIMARY KEY,
    userInterfaces_type INTEGER,
    userInterfaces_serialNumber TEXT,
    userInterfaces_label TEXT,
    userInterfaces_securityLevel INTEGER,
    userInterfaces_attendance INTEGER,
    userInterfaces_perimiterUser INTEGER,
    userInterfaces_fullArm INTEGER,
    userInterfaces_annex INTEGER,
    userInterfaces_active INTEGER,
    userInterfaces_pinCodeColor INTEGER,
    userInterfaces_tag_revision INTEGER,
    userInterfaces_numOfConnections INTEGER DEFAULT 0,
    userInterfaces_linkedDanalockForUnlock INTEGER,
    userInterfaces_linkedDanalockForLock1 INTEGER,
    userInterfaces_linkedDanalockForLock2 INTEGER,
    userInterfaces_linkedDanalockForLock3 INTEGER,
    userInterfaces_linkedDanalockForLock4 INTEGER,
    userInterfaces_linkedDanalockForLock5 INTEGER,
    userInterfaces_PUI_sent INTEGER,
    userInterfaces_tag_is_KTZ INTEGER DEFAULT 0
);
