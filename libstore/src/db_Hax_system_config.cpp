// Table `hax_sys_config`: the single row of the Hax edition's system
// settings, loaded into the Hax system configuration block of the shared
// area; the setter of the whole block and its print.

#include "db_Hax_system_config.h"

#include "common_vtl.h"
#include "db.h"
#include "db_RsuHaxParameters.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"

#include <cstring>
#include <iterator>

namespace {

int hax_sys_config_tbl_parser(void *area, int argc, char **argv, char **columnNames);

// Numbers print as " %s = %i".
#define HAX(name, kind) DBT_RECORD(haxsysconfig_tbl_t, #name, name, kind).printAs(db_table::PrintForm::Signed)
#define HAX_TEXT(name) DBT_RECORD(haxsysconfig_tbl_t, #name, name, Text)

constexpr db_table::Column kColumns[] = {
    HAX_TEXT(manifestVersion), // 0: written by vtldb_ModifyManifestVersion
    HAX_TEXT(apnListVersion),
    HAX(wifiSupported, Flag),
    HAX(ethSupported, Flag),
    HAX(cellSupported, Flag),
    HAX(msgStorageDuration, Int),
    HAX(certificationTimeExpiry, Int),
    HAX(learningDuration, Int),
    HAX(rssiCheckInterval, Int),
    HAX(rssiCheckIntervalAfterReset, Int),
    HAX(rssiCheckIntervalAfterResetDuration, Int), // 10
    HAX(tamperRestoreDuration, Int),
    HAX(sendConfigToBSInterval, Int),
    HAX(walktestInterval, Int),
    HAX(walktestDuration, Int),
    HAX(blockingWindow, Int),
    HAX(defaultdeviceinfointerval_qmv, Int),
    HAX(defaultdeviceinfointerval_z9, Int),
    HAX(defaultdeviceinfointerval_trkpd, Int),
    HAX(defaultdeviceinfointerval_gav, Int),
    HAX(defaultdeviceinfointerval_jy2, Int), // 20
    HAX(defaultdeviceinfointerval_nopv, Int),
    HAX(defaultdeviceinfointerval_qlv, Int),
    HAX(installationWalkTestDuration, Int),
    HAX(signalStrengthWalkTestDuration, Int),
    HAX(WalktestDeviceInfoInterval, Int),
    HAX(blockingWindowForLearn, Int),
    HAX(delayBetweenComfortVideos, Int),
    HAX(armStateFirstAckDuration, Int),
    HAX(armStateFirstAckRetries, Int),
    HAX(IncrementDelay, Int), // 30
    HAX(timeoutVideoPubResponse, Int),
    HAX(numRetriesVideoPubRequest, Int),
    HAX(numSecurityVideoRetries, Int),
    HAX(securityVideoRetryDelay, Int),
    HAX_TEXT(apn),
    HAX_TEXT(apnUserName),
    HAX_TEXT(apnPass).secret(),
    HAX(ifSmokeThenTakeVideo, Flag),
    HAX(bsmTemporaryDisableDurarion, Int),
    HAX(bsmSendPanelInfoInterval, Int), // 40
    HAX(bsmSendDeviceInfo, Flag),
    HAX(bsmMqttKeepAlive, Int),
    HAX(bsmLedBlinkInterval, Int),
    HAX(zwaveEnabled, Flag),
};
static_assert(std::size(kColumns) == 45, "one description per column");

} // namespace

namespace db_tables {

extern constexpr db_table::Table hax_sys_config = [] {
    db_table::Table t = db_table::singleRowTable<haxsysconfig_tbl_t>(offsetof(shared_memory_s, haxSysConfig));
    t.table = "hax_sys_config";
    t.tag = "DB_HAX";
    t.parserName = "hax_sys_config_tbl_parser";
    t.loaderName = "vtldb_getHaxSysConfigParams";
    t.rowType = "haxsysconfig_tbl_t";
    t.parser = hax_sys_config_tbl_parser;
    t.columns = kColumns;
    t.columnCount = std::size(kColumns);
    t.quiet = true;                                  // no progress lines
    t.keepOnLoad = true;                             // the block is not cleared before a load
    t.headerOnlyForCaller = true;                    // the print has no header
    t.unknownColumn = db_table::ignoreUnknownColumn; // columns 45 and beyond: 4 without a printed line
    return t;
}();
static_assert(db_table::isValid(hax_sys_config), "hax_sys_config description");

} // namespace db_tables

namespace {

const db_table::Table &kTable = db_tables::hax_sys_config;

int hax_sys_config_tbl_parser(void *area, int argc, char **argv, char **columnNames)
{
    return db_table::parseRow(kTable, area, argc, argv, columnNames, __FILE__, __LINE__);
}

} // namespace

extern "C" {

uint32_t vtldb_getHaxSysConfigParams(struct shared_memory_s *area)
{
    return db_table::load(kTable, area, 0);
}

uint32_t vtldb_modifyHaxSysConfigParams(const haxsysconfig_tbl_t *record)
{
    if (record == nullptr) {
        return VTL_DB_BUFFER_TOO_SMALL;
    }
    // The shared block first; the row follows it (a refused statement leaves
    // the row behind the block, and its result says so).
    shared_memory_s *area = nullptr;
    return db_table::setSharedFirst(
        [&](shared_memory_s &shm) {
            area = &shm;
            haxsysconfig_tbl_t &block = shm.haxSysConfig;
            block = *record;
            // Texts cut to their fields, so the block holds what a reload gives.
            db_table::terminateText(block.manifestVersion);
            db_table::terminateText(block.apnListVersion);
            db_table::terminateText(block.apn);
            db_table::terminateText(block.apnUserName);
            db_table::terminateText(block.apnPass);

            // The manifest version follows the manifest URL of the Hax update block.
            char url[RSU_HAX_MANIFEST_URL_SIZE];
            const char *shared = shm.rsuHaxParameters.manifestUrl;
            const size_t length = strnlen(shared, sizeof url - 1);
            std::memcpy(url, shared, length);
            url[length] = '\0';
            vtldb_ModifyManifestVersion(url); // its own failure is its own statement's: the block is set
        },
        [&] {
            db_table::RowContext row;
            db_table::rowOf(kTable, area, 0, row);
            return db_table::updateRecord(row, 1); // all but manifestVersion
        });
}

void vtldb_haxSysConfigTbl_print(const struct shared_memory_s *area)
{
    db_table::print(kTable, area, 0, nullptr);
}

} // extern "C"
