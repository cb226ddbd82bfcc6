-- The process registry: one row per program, keyed by its module name, with
-- its log severity name and its current process id (0 when cleared).
CREATE TABLE log_runtime (
    name TEXT PRIMARY KEY NOT NULL,
    severity TEXT NOT NULL DEFAULT '',
    pid INTEGER NOT NULL DEFAULT 0
);
