-- Partitions 0 to 7, disarmed (state 1), not forced, no alarm, no statistics.
-- A missing row would load as state 0, which is the alarm state.
INSERT INTO partition_info (
    id, state, armForced, armedAfterAlarm, alarmInMemory, numberOfArms, timeInArmStateMinutes,
    lastDisarmTimestamp, lastArmOrArmDelayTimestamp, lastAlarmTimestamp, firstAlarmAfterDisarmTimestamp
) VALUES
    (0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0),
    (7, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
