/*
 * libkitcore network and service helpers: an interface's IPv4 address, the
 * Wi-Fi switch, the identifiers the panel uploads under, service addresses
 * and country codes.
 */
#ifndef KITCORE_NET_H
#define KITCORE_NET_H

#include <cstdint>
#include <string>

#define KITCORE_COUNTRY_FILE "/data/vtl/etc/country.csv"
#define KITCORE_ADDRESS_SIZE 16 /* dotted IPv4 text and its terminator */

/* Code selector of getCountry. */
enum {
    COUNTRY_CODE_ALPHA3 = 0,
    COUNTRY_CODE_NUMERIC = 1,
};

typedef struct {
    std::string panelSerial;    /* 8 upper-case hexadecimal digits */
    std::string accountTimeTag; /* account number, "_", timeTag; empty when
                                 * the stored account number is not decimal
                                 * digits (it names files) */
    std::string timeTag;        /* local "%Y%m%d%H%M%S" */
} ServiceEndpointInfo;

/* 0 with the interface's IPv4 address in address (16 bytes); 1 when it has
 * none; -1 when the interface list cannot be read. */
int is_interface_online_and_active(const char *interfaceName, char *address);

/* Stores the Wi-Fi enable flag (area; the row too with writeToDb) and asks
 * the Wi-Fi manager to restart ("restart_cmd", command 1 on
 * "Process/WIFI_MANAGER_TOPIC"). 0, 2 without the area, or the failure. */
uint32_t vtlutils_wifi_enable(uint8_t enable, uint8_t writeToDb);

/* Serial number, account number and the present local time. */
ServiceEndpointInfo getServiceEndpointInterface();

/* "https://" (unless base holds it), base, "/", path, with runs of "/" after
 * the scheme made one. */
std::string buildAndFixURL(const std::string &base, const std::string &path);

/* The code of a country (exact, case-sensitive name) from the country file,
 * or from the built-in table without it; "000" when unknown. */
std::string getCountry(const char *name, int which);

#endif /* KITCORE_NET_H */
