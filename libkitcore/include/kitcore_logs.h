/*
 * libkitcore helpers around the panel's logs: the log severity of one program
 * or of all at run time, the remote system-log configuration, packing a
 * program's log files into one archive, encrypting and encoding an archive
 * for upload, and the run-time key that encrypts log files and recorded
 * clips.
 *
 * The key is 16 decimal digits derived from the panel serial number (made
 * odd by an addend, raised to an exponent, the last 16 digits): computed in
 * this process, never stored, logged or put on a command line. The addend
 * and exponent are settings with the build's defaults:
 * "/data/vtl/etc/log_key_addend.conf" ("log_key_addend=<odd number>") and
 * "/data/vtl/etc/log_key_exponent.conf" ("log_key_exponent=<number>"), each
 * readable by the panel's programs only.
 *
 * Outside scripts ("/data/vtl/scripts/chsevr.sh",
 * "/data/vtl/scripts/aggregate-logs", "/bin/base64") are started with
 * argument lists through the command seam, never through a shell.
 */
#ifndef KITCORE_LOGS_H
#define KITCORE_LOGS_H

#include <cstdint>
#include <string>
#include <vector>

#define KITCORE_LOG_KEY_LENGTH 16
#define KITCORE_SEVERITY_FAILED 69u
#define KITCORE_SYSLOG_CONFIG_PATH "/data/vtl/etc/syslog_config.json"
#define KITCORE_LOGS_DIR "/customapps/logs/"
#define KITCORE_LOG_KEY_ADDEND_PATH "/data/vtl/etc/log_key_addend.conf"
#define KITCORE_LOG_KEY_EXPONENT_PATH "/data/vtl/etc/log_key_exponent.conf"

/* The remote system-log configuration. */
typedef struct {
    bool active;
    std::string ip;
    uint16_t port;
    std::string logLevel;
} syslog_conf_t;

/* Sends the severity to the severity script: for "all" one line
 * "<severity> \n" to the script started with 3; for one program
 * "<program> \n<severity> \n" to the one started with 5. 0; 69 for an unknown
 * severity or program (exact names), a script that cannot be started or one
 * that ends with a failure. */
uint32_t changeAllProcessLogSeverity(const std::string &processName, const std::string &severity);

/* The names changeAllProcessLogSeverity takes: the severities, and "all"
 * followed by the programs' log names. */
std::vector<std::string> logSeverityNames();
std::vector<std::string> logProgramNames();

/* Reads "/data/vtl/etc/syslog_config.json"; fills conf (when given) when the
 * file is read and its level known. 0 when remote logging is active, -1
 * otherwise. */
int get_syslog_configuration(syslog_conf_t *conf);

/* Joins the program's "log4cplus_<program>.log*" files (not "*.lock"),
 * oldest first, into outPath (replaced); with compress, ".gz" is appended to
 * outPath first and the output is gzip data. 0, or non-zero on failure. */
int logs_concat_and_archive(std::string &outPath, const std::string &programName, int compress);

/* The aggregation script with archiveName as its argument: 0, or 1. */
int logs_history_concat_and_archive(const std::string &archiveName);

/* "/bin/base64 <path>" into "<path>.b64"; ".b64" is appended to path in any
 * case. 0, or non-zero on failure. */
int base64_enc_log_file(std::string &path);

/* path encrypted (AES-128-ECB) into "<path>.enc"; on success path becomes
 * that name. vtlutils_crypt_aes128ecb's result. */
int encrypt_log_file(std::string &path, const std::string &key);

/* The 16-digit key: 0, or 2 without the shared area or a usable setting. */
int generate_log_key(std::string &key);

/* The command line an interpreter would compute the key with; empty without
 * the shared area. Kept for its callers; nothing here runs it. */
std::string generate_calc_log_key_command();

/* A clip encrypted or decrypted with the key: 0; 1 when no key could be
 * produced (the target is not touched); else vtlutils_crypt_aes128ecb's
 * failure. */
int encrypt_video_file(const std::string &source, const std::string &target);
int decrypt_video_file(const std::string &source, const std::string &target);

#endif /* KITCORE_LOGS_H */
