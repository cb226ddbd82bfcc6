-- Table partition_info: arming state and arming statistics of partitions 0 to 7
-- (full, day, night, perimeter, annex, 24 hours, safety, panic). FDN has no row.
-- The loader reads the columns by index: their order is part of the interface.
CREATE TABLE partition_info (
    id INTEGER PRIMARY KEY,
    state INTEGER,
    armForced INTEGER,
    armedAfterAlarm INTEGER,
    alarmInMemory INTEGER,
    numberOfArms INTEGER,
    timeInArmStateMinutes INTEGER,
    lastDisarmTimestamp INTEGER,
    lastArmOrArmDelayTimestamp INTEGER,
    lastAlarmTimestamp INTEGER,
    firstAlarmAfterDisarmTimestamp INTEGER
);
