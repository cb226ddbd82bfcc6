/*
 * upkeepd's exchanges with the back-end and the service tool: the
 * configuration document in and out (through filestored), its import into
 * the database by the panel's scripts, the log upload, the protector's port
 * list and the production-record report after an update.
 *
 * Every handler runs in upkeepd's broker thread, one message at a time; the
 * scripts and the archive steps block it while they run, by design.
 *
 * Local files of a transfer live in "/tmp/" under a bare name: upkeepd
 * creates them (or names them for filestored) and keeps them as pending
 * until the reply; a reply deletes only a pending file, so a reply that
 * names any other path deletes nothing.
 */
#ifndef UPKEEPD_EXCHANGES_H
#define UPKEEPD_EXCHANGES_H

#include "db.h"

#include <cstddef>
#include <cstdint>
#include <string>

class ConfigJson;

namespace upkeepd {

/* Paths of the database update. */
constexpr const char *kJson2Db = "/data/vtl/scripts/json2db";
constexpr const char *kApplySqlite = "/data/vtl/scripts/apply-sqlite";
constexpr const char *kDbFixLearned = "/data/vtl/scripts/db-fix-learned";
constexpr const char *kModifyDbSql = "/tmp/modify-db.sql";
constexpr const char *kConfigDatabase = VTLDB_PATH;
constexpr const char *kDatabaseFolder = "/data/vtl/tmp/";
/* The database as it stood before an import's apply step, while it runs. */
constexpr const char *kDatabaseBeforeImport = "/data/vtl/tmp/xel.import.db";
constexpr const char *kProtectorConf = "/data/vtl/etc/protector.conf";
/* Attempts of the apply step and the pause between them. */
constexpr int kApplyAttempts = 3;
constexpr uint32_t kApplyRetryMs = 5000;

/* The configuration-document builder of the process (none on Hax);
 * SystemManager installs its own, tests theirs. */
ConfigJson *configBuilder();
void setConfigBuilder(ConfigJson *builder);

/* Log file types of the log upload. */
enum LogFileType { LOG_FILE_SYSTEM = 0, LOG_FILE_HISTORY = 1 };

/* ---- Configuration document -------------------------------------------- */

/* 303: a 552-byte request, download form; the publish result. */
int HandleJsonDownload(uint8_t *data, size_t length);
/* 313: filestored's reply; the transfer, validation or update result. */
int HandleJsonDownloadAck(const uint8_t *data, size_t length, bool fromUnitTest);
/* 404: a 552-byte request, upload form; the creation or publish result. */
int HandleJsonUpload(uint8_t *data, size_t length);
/* 414: filestored's reply; 0. */
int HandleJsonUploadAck(const uint8_t *data, size_t length);
/* 344: a document the service tool delivered; 0 or the failing step's code. */
int HandleJsonDownloadMP(const char *path);
/* 344 in whole: the import, then the follow-up steps and the result to
 * filexferd on "Process/ALL". */
void HandleJsonImportCommand(const char *path);
/* Writes the document to path: 0, 12 when it could not be built or
 * written, 2 without builder. */
int toJson(const char *path);
/* 444: toJson for a path under "/tmp/" only. */
int exportJson(const char *path);
/* 0 valid, 10 schema unusable, 11 invalid (also a document that is not the
 * panel's own file: vtlutils_isOwnFile), 2 without builder. */
int validateJson(const std::string &path);
/* The two follow-up steps of an applied configuration: 0, 1 without the
 * shared area, or the setter's result. */
int saveCommunicationMethodToRevert();
int updateSigfoxKeepalive();
/* 202: the follow-up steps, a second's pause, then the reboot. */
[[noreturn]] void configurationUpdateSucceeded();
/* The outcome a request refused for its length sends (303: PVH 1, 404:
 * PVI 2, 604/605: PWI 2). */
void refuseShortRequest(uint16_t command);

/* ---- Database update ------------------------------------------------------ */

/* Runs json2db, apply-sqlite (3 attempts on a locked database) and
 * db-fix-learned: 0; 2 a script could not be started (or the database could
 * not be copied first); 4 a script failed. A failure after apply-sqlite may
 * have written puts the database back as it was before. A masked copy of an
 * applied document goes to the log. */
int HandleDbUpdate(const std::string &documentPath);

/* ---- Protector port list and production record ----------------------------- */

/* Writes one port line per dialer of type 1 and channel 1: 0, or 2. */
int UpdateProtectorConfig();
/* Starts the thread that sends ICR (after the modem reports no technology,
 * at most 10 s of waiting) and returns at once. */
void sendICNfromThread();
/* The thread's work, in the caller's thread (tests). */
void sendICN();

/* ---- Log upload -------------------------------------------------------------- */

/* 604 (type 0) and 605 (type 1): 0 when published, else the failing step's
 * code (PWI 2 sent). */
int HandleLogUpload(uint8_t *data, size_t length, LogFileType type);
/* 614 and 615: PWI with the result; 0. */
int HandleLogUploadAck(const uint8_t *data, size_t length, LogFileType type);

/* ---- Pending transfer files ---------------------------------------------------- */

/* A file in "/tmp/" that waits for filestored's reply. */
void addPendingFile(const std::string &path);
/* Takes the file off the list: true when it was pending. */
bool takePendingFile(const std::string &path);
bool isPendingFile(const std::string &path);
/* "/tmp/" + name for a bare file name (no '/', not "." or "..", not empty,
 * and short enough for the path field); empty otherwise. */
std::string tmpPathFor(const char *name, size_t fieldSize);

} // namespace upkeepd

#endif
