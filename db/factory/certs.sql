-- One row per kind must exist: new items are stored by UPDATE of their row.
-- No material is built in; an empty row is skipped when the files are written.
INSERT INTO certs (cert_type, val) VALUES
    ('CERTIFICATE_AUTHORITY', NULL),
    ('CERTIFICATE_AUTHORITY_KWB', NULL),
    ('PRIVATE_KEY', NULL),
    ('PUBLICK_KEY', NULL);
