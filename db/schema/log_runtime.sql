-- The process registry: one row per program, keyed by its module name, with
-- its log severity name, its current process id (0 when cleared) and that
-- process's start time (clock ticks after the boot, as the kernel's process
-- list gives it, in decimal; empty when unknown), which tells the registered
-- process from a later one with the same id.
CREATE TABLE log_runtime (
    name TEXT PRIMARY KEY NOT NULL,
    severity TEXT NOT NULL DEFAULT '',
    pid INTEGER NOT NULL DEFAULT 0,
    started TEXT NOT NULL DEFAULT ''
);
