-- Exit delays in seconds of the four partition groups (rows 0 to 3), per
-- source of the arming request: key fob, tag reader and rule.
CREATE TABLE sec_timers (
    partition INTEGER PRIMARY KEY,
    KF INTEGER,
    TR INTEGER,
    RULE INTEGER
);
