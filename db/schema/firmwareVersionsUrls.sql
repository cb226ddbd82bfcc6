-- Public and private firmware-update endpoints (single row).
CREATE TABLE firmwareVersionsUrls (
    firmwareVersionsUrls_fotaPublicEndpoint TEXT,
    firmwareVersionsUrls_fotaPrivateEndpoint TEXT
);
