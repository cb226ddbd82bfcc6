-- Identification tags, ids 1 to 32. The loader reads the columns by
-- position: keep their order.
CREATE TABLE tags (
    tag_id INTEGER PRIMARY KEY,
    tag_serialNumber TEXT,
    tag_bypass INTEGER,
    tag_passcode TEXT,
    tag_userId INTEGER
);
