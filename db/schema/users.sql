-- Users' access codes, disarm rules and arming and disarming hours, ids 1 to
-- 32. The loader reads the columns by position: keep their order.
CREATE TABLE users (
    user_id INTEGER PRIMARY KEY,
    user_accessCode TEXT,
    user_disarmAfterAlarmOnly INTEGER,
    user_disarmAfterIntrusionAlarmDelay INTEGER,
    user_arm_main_hours TEXT,
    user_arm_perimeter_hours TEXT,
    user_disarm_main_hours TEXT,
    user_disarm_perimeter_hours TEXT
);
