-- Numbers the panel calls, ids 0 to 19.
CREATE TABLE outgoing_phones (
    outgoingphones_id INTEGER PRIMARY KEY,
    outgoingphones_number TEXT
);
