-- TLS material as text, one row per kind: "CERTIFICATE_AUTHORITY",
-- "CERTIFICATE_AUTHORITY_KWB", "PRIVATE_KEY", "PUBLICK_KEY".
CREATE TABLE certs (
    cert_type TEXT PRIMARY KEY,
    val TEXT
);
