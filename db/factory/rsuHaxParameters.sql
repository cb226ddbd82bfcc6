-- The single row, updated in place by its setter. No manifest URL until one
-- is programmed.
INSERT INTO rsuHaxParameters (manifestUrl, intervalForCheckingRsu, retriesToDownloadRsu, timeoutForRetries)
VALUES ('', 0, 0, 0);
