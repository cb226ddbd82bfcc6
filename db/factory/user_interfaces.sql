-- The guard user must exist: its PIN and active flag are changed by UPDATE
-- of row 32 only. It starts inactive with its default PIN 3142 (the PIN as
-- a number, and its digits as the serial number, as for every PIN user).
INSERT INTO user_interfaces (
    userInterfaces_id, userInterfaces_type, userInterfaces_serialNumber, userInterfaces_label,
    userInterfaces_securityLevel, userInterfaces_attendance, userInterfaces_perimiterUser,
    userInterfaces_fullArm, userInterfaces_annex, userInterfaces_active, userInterfaces_pinCodeColor,
    userInterfaces_tag_revision, userInterfaces_numOfConnections, userInterfaces_linkedDanalockForUnlock,
    userInterfaces_linkedDanalockForLock1, userInterfaces_linkedDanalockForLock2,
    userInterfaces_linkedDanalockForLock3, userInterfaces_linkedDanalockForLock4,
    userInterfaces_linkedDanalockForLock5, userInterfaces_PUI_sent, userInterfaces_tag_is_KTZ)
VALUES (32, 1, '3142', '', 5, 0, 0, 0, 0, 0, 3142, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
