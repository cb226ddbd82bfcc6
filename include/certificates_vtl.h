/*
 * The panel's certificate types: the files filestored keeps under
 * "/tmp/certificates/", as its certificate commands name them and as the
 * certificates updater is handed them (filexferd's update request). Carried
 * as a u16 in those records.
 */
#ifndef CERTIFICATES_VTL_H
#define CERTIFICATES_VTL_H

#ifdef __cplusplus
extern "C" {
#endif

/* CertType */
typedef enum {
    CERT_TYPE_CLIENT_CERTIFICATE = 0,
    CERT_TYPE_CA_CERTIFICATE = 1,
    CERT_TYPE_CLIENT_PRIVATE_KEY = 2,
    CERT_TYPE_KWB_CA_CERTIFICATE = 3,
} CertType;

#ifdef __cplusplus
}
#endif

#endif /* CERTIFICATES_VTL_H */
