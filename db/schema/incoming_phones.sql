-- White list of numbers from which calls are accepted, ids 1 to 10.
CREATE TABLE incoming_phones (
    incomingphones_id INTEGER PRIMARY KEY,
    incomingphones_number TEXT
);
