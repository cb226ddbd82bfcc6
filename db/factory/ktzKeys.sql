-- The single row; no key service until one is configured.
INSERT INTO ktzKeys (ktzKeys_commChannel, ktzKeys_domain) VALUES (0, '');
