-- The delay setter updates rows 0 to 3 by key, so all four must exist.
INSERT INTO sec_timers (partition, KF, TR, RULE) VALUES (0, 30, 30, 30);
INSERT INTO sec_timers (partition, KF, TR, RULE) VALUES (1, 30, 30, 30);
INSERT INTO sec_timers (partition, KF, TR, RULE) VALUES (2, 30, 30, 30);
INSERT INTO sec_timers (partition, KF, TR, RULE) VALUES (3, 30, 30, 30);
