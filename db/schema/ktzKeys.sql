-- Channel and endpoint of the KTZ tag key service (single row).
CREATE TABLE ktzKeys (
    ktzKeys_commChannel INTEGER,
    ktzKeys_domain TEXT
);
