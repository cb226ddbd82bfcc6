-- The single row; no endpoints until they are configured.
INSERT INTO firmwareVersionsUrls (firmwareVersionsUrls_fotaPublicEndpoint, firmwareVersionsUrls_fotaPrivateEndpoint)
VALUES ('', '');
