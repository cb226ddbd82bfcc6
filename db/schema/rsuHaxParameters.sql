-- Manifest URL and update polling settings of the Hax edition (single row).
CREATE TABLE rsuHaxParameters (
    manifestUrl TEXT,
    intervalForCheckingRsu INTEGER,
    retriesToDownloadRsu INTEGER,
    timeoutForRetries INTEGER
);
