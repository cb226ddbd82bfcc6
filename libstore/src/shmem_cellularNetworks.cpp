// Banned and preferred networks and the seen-networks report (see
// shmem_cellularNetworks.h).

#include "shmem_cellularNetworks.h"

#include "board_seams.h"
#include "common_vtl.h"
#include "db_internal.h"
#include "db_table.h"
#include "db_tables.h"
#include "logging_vtl.h"
#include "shmem.h"
#include "shmem_setters.h"
#include "vtlutils_strings.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

using shmem_setters::OnFailure;

constexpr uint32_t kDatabaseFailure = VTL_DB_ERROR;
// Returned when the banned list has no room left, so a caller can tell this from a bad argument,
// which gives VTL_INVALID_PARAMETER.
constexpr uint32_t kListFull = VTL_GENERAL_ERROR;
// The meaning is turned round here: vtlutils_addToCommaSeparatedStringList reports an added item
// with 1, while the function below reports an item that was not added with 1.
constexpr uint32_t kNotAdded = 1;
constexpr uint32_t kMaxExpirationMinutes = 999;
constexpr uint8_t kMaxReportDays = 99;
// Three 6-digit items take 3 * 6 + 2 = 20 characters, which still lets a fourth in and makes 27.
// Four 5-digit items take 23 and count as full. The longest list that can arise by adding is
// therefore 27 characters plus the terminator, and the shared array must hold that.
constexpr size_t kFullListLength = 21; // no room for another 6-digit item and its comma
constexpr int64_t kSecondsPerDay = 86400;
constexpr OnFailure kRefused{shmem_setters::kQuotedSqlError, VTLLOG_LEVEL_FATAL, kDatabaseFailure};

shared_memory_s *area()
{
    return shmem_setters::writable("Shared memory access failed", VTLLOG_LEVEL_ERROR);
}

// A text of digits only whose length is one of the two allowed.
bool digitsOfLength(const char *text, size_t shortest, size_t longest)
{
    // Null is refused here, so callers can hand over their arguments unchecked.
    if (text == nullptr) {
        return false;
    }
    // Looking at one character more than allowed is enough to tell a text that is too long,
    // without running through the rest of it. With a limit of 6, a text of 20 digits gives 7 and
    // is refused.
    const size_t length = strnlen(text, longest + 1);
    if (length < shortest || length > longest) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// Whether item is a whole item of the comma-separated list.
bool holdsItem(const std::string &list, const std::string &item)
{
    // A hit inside a longer item must not count, so the search goes on after it. For "12345" in
    // "212345,12345" the first hit at 1 follows a '2' and is passed over; the second at 7 follows
    // a comma and ends the list, so it counts.
    for (size_t at = list.find(item); at != std::string::npos; at = list.find(item, at + 1)) {
        const size_t end = at + item.size();
        if ((at == 0 || list[at - 1] == ',') && (end == list.size() || list[end] == ',')) {
            return true;
        }
    }
    return false;
}

// Sets the time of the last report in the shared area first and then stores the column from there.
// If the store fails, the shared area keeps the new stamp and the caller gets the error.
uint32_t setReportStamp(int32_t stamp)
{
    shared_memory_s *shm = area();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    shm->controlPanelStatus.lastSeenCellularNetworksReport = stamp;
    const uint32_t result =
        shmem_setters::store(db_tables::panel_status, *shm, 0, {"lastSeenCellularNetworksReport"}, kRefused);
    if (result == VTL_NO_ERROR) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Updated lastSeenCellularNetworksReport in shmem and db (%d)",
                   static_cast<int>(stamp));
    }
    return result;
}

// Writes only the database, always both columns together. Callers change the shared area
// themselves, and only after this succeeded, so a failed statement leaves the shared list as it
// was.
uint32_t storeBannedList(const char *list, uint32_t expiration)
{
    db_internal::Params params;
    params.text("banned_networks_list", list)
        .integer("banned_networks_exparation_time", static_cast<int32_t>(expiration));
    return shmem_setters::storeValues(db_tables::panel_config, 0, params, kRefused);
}

} // namespace

extern "C" {

uint32_t vtldb_updateLastCellularNetworksReportNow(void)
{
    return setReportStamp(static_cast<int32_t>(board_time()));
}

uint32_t vtldb_resetLastCellularNetworksReport(void)
{
    return setReportStamp(0);
}

uint32_t vtldb_updateReportSeenCellularNetworksPeriodic(uint8_t days)
{
    // Checked before anything is touched; 0 is allowed and switches the periodic report off.
    if (days > kMaxReportDays) {
        return VTL_INVALID_PARAMETER;
    }
    shared_memory_s *shm = area();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    db_internal::Params params;
    params.integer("cellular_reportSeenCellularNetworksPeriodic", days);
    const uint32_t result = shmem_setters::storeValues(db_tables::panel_config, 0, params, kRefused);
    if (result != VTL_NO_ERROR) {
        return result;
    }
    // The shared value follows only after the column was stored, so both still agree on the old
    // period when the statement fails.
    shm->cellular.cellular_reportSeenCellularNetworksPeriodic = days;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Updated reportSeenCellularNetworksPeriodic in shmem and db (%d days)",
               static_cast<int>(days));
    // A stamp of 0 makes the next report due at once under the new period, instead of counting
    // from the last report. The period is already in place if this step fails, but the caller gets
    // the error.
    return vtldb_resetLastCellularNetworksReport();
}

bool vtldb_isItTimeForTheNextSeenCellularNetworksReport(void)
{
    const shared_memory_s *shm = vtldb_getSharedMemory();
    if (shm == nullptr) {
        return false;
    }
    const uint8_t days = shm->cellular.cellular_reportSeenCellularNetworksPeriodic;
    const int32_t stamp = shm->controlPanelStatus.lastSeenCellularNetworksReport;
    if (days == 0) {
        // With reports off, an old stamp is cleared so that switching them on starts afresh. The
        // test for a positive stamp keeps repeated calls from writing the database each time.
        if (stamp > 0) {
            vtldb_resetLastCellularNetworksReport();
        }
        return false;
    }
    // The sum is made in 64 bits, since a late 32-bit stamp plus up to 99 days could overflow.
    // With a stamp of 1700000000 and 7 days, the report is due from 1700604800 on.
    return static_cast<int64_t>(stamp) + days * kSecondsPerDay <= static_cast<int64_t>(board_time());
}

uint32_t vtldb_addToBannedNetworkList(const char *mccmnc, uint32_t expirationMinutes)
{
    if (expirationMinutes > kMaxExpirationMinutes) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtldb_addToBannedNetworkList: Invalid expirationTime (%d)",
                   static_cast<int>(expirationMinutes));
        return VTL_INVALID_PARAMETER;
    }
    // MCC and MNC joined: three digits plus two or three.
    if (!digitsOfLength(mccmnc, 5, 6)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtldb_addToBannedNetworkList: Invalid MCCMNC (%s)",
                   mccmnc != nullptr ? mccmnc : "(null)");
        return VTL_INVALID_PARAMETER;
    }
    shared_memory_s *shm = area();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    cellular_s &cellular = shm->cellular;
    // The length is bounded by the array size, so the copy stays inside the array even if no
    // terminator is found.
    std::string list(cellular.banned_networks_list, strnlen(cellular.banned_networks_list, BANNED_NETWORKS_LIST_SIZE));
    if (list.size() >= kFullListLength) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtldb_addToBannedNetworkList: BannedNetworkList is full, cannot add network %s",
                   mccmnc);
        return kListFull;
    }
    if (holdsItem(list, mccmnc)) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL,
                   "mccmnc='%s' is already in the bannedNetworksList. Only expirationTime will be updated", mccmnc);
    } else {
        // The comma goes only between items, so the first item starts the list without one;
        // holdsItem relies on this form.
        list += (list.empty() ? "" : ",") + std::string(mccmnc);
    }
    // One expiration time serves the whole list. It may only move later here: with 10:30 in force,
    // a ban added at 10:00 for 10 minutes would give 10:10, so 10:30 stays and the earlier bans
    // are not cut short.
    uint32_t expiration = static_cast<uint32_t>(board_time() + static_cast<time_t>(expirationMinutes) * 60);
    if (cellular.banned_networks_exparation_time > expiration) {
        expiration = cellular.banned_networks_exparation_time;
    }
    const uint32_t result = storeBannedList(list.c_str(), expiration);
    if (result != VTL_NO_ERROR) {
        return result;
    }
    // Clearing the whole array first supplies the terminator, because memcpy copies the characters
    // alone, and removes what was left of the former text.
    std::memset(cellular.banned_networks_list, 0, sizeof cellular.banned_networks_list);
    std::memcpy(cellular.banned_networks_list, list.data(), list.size());
    cellular.banned_networks_exparation_time = expiration;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "mccmnc='%s' has been added to bannedNetworksList", mccmnc);
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "expirationTime: '%s', bannedNetworksList: (%s)",
               db_table::formatDate(expiration, "%d-%m-%Y %H:%M:%S").c_str(), list.c_str());
    return VTL_NO_ERROR;
}

// Moves a network from the banned list to the list of those to remove, in the shared area only; no
// column is written here. The item leaves the banned list before the second list is tried, so
// kNotAdded does not mean that nothing changed.
uint32_t vtldb_addToBannedNetworksToRemoveList(const char *mccmnc)
{
    shared_memory_s *shm = area();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    cellular_s &cellular = shm->cellular;
    vtlutils_removeFromCommaSeparatedStringList(cellular.banned_networks_list, mccmnc, BANNED_NETWORKS_LIST_SIZE);
    return vtlutils_addToCommaSeparatedStringList(cellular.banned_networks_to_remove_list, mccmnc,
                                                  BANNED_NETWORKS_LIST_SIZE) == 1
               ? static_cast<uint32_t>(VTL_NO_ERROR)
               : kNotAdded;
}

uint32_t vtldb_clearBannedNetworksToRemoveList(void)
{
    shared_memory_s *shm = area();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    std::memset(shm->cellular.banned_networks_to_remove_list, 0, sizeof shm->cellular.banned_networks_to_remove_list);
    return VTL_NO_ERROR;
}

uint32_t vtldb_clearBannedNetworkList(uint8_t clearList)
{
    shared_memory_s *shm = area();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    cellular_s &cellular = shm->cellular;
    const std::string current(cellular.banned_networks_list,
                              strnlen(cellular.banned_networks_list, BANNED_NETWORKS_LIST_SIZE));
    // The statement writes both columns, so when only the expiration is to be cleared the present
    // list is written back unchanged.
    const uint32_t result = storeBannedList(clearList != 0 ? "" : current.c_str(), 0);
    if (result != VTL_NO_ERROR) {
        return result;
    }
    if (clearList != 0) {
        std::memset(cellular.banned_networks_list, 0, sizeof cellular.banned_networks_list);
    }
    // The column was stored as 0, while the shared area gets its own marker for a cleared
    // expiration.
    cellular.banned_networks_exparation_time = BANNED_NETWORKS_EXPIRATION_CLEARED;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "bannedNetworksList has been cleared.");
    return VTL_NO_ERROR;
}

uint32_t vtldb_enablePreferredNetwork(uint8_t enable, const char *mcc, const char *mnc, uint32_t expirationMinutes)
{
    // The arguments are checked only when enabling; switching off ignores them, so null texts are
    // fine then.
    if (enable != 0) {
        if (!digitsOfLength(mcc, 3, 3) || !digitsOfLength(mnc, 2, 3)) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtldb_enablePreferredNetwork: Invalid MCC/MNC pair (%s/%s)",
                       mcc != nullptr ? mcc : "(null)", mnc != nullptr ? mnc : "(null)");
            return VTL_INVALID_PARAMETER;
        }
        if (expirationMinutes > kMaxExpirationMinutes) {
            VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "vtldb_enablePreferredNetwork: Invalid expirationTime (%d)",
                       static_cast<int>(expirationMinutes));
            return VTL_INVALID_PARAMETER;
        }
    }
    shared_memory_s *shm = area();
    if (shm == nullptr) {
        return VTL_NULL_POINTER;
    }
    cellular_s &cellular = shm->cellular;
    // Both texts are wiped in either case, so disabling leaves them empty. The mcc and mnc
    // arguments must not point at these fields, since they are copied only afterwards.
    std::memset(cellular.preferred_network_mcc, 0, sizeof cellular.preferred_network_mcc);
    std::memset(cellular.preferred_network_mnc, 0, sizeof cellular.preferred_network_mnc);
    if (enable == 0) {
        cellular.preferred_network_enabled = 0;
        cellular.preferred_network_exparation_time = 0;
    } else {
        cellular.preferred_network_exparation_time =
            static_cast<int32_t>(board_time() + static_cast<time_t>(expirationMinutes) * 60);
        cellular.preferred_network_enabled = 1;
        vtlutils_strlcpy(cellular.preferred_network_mcc, mcc, sizeof cellular.preferred_network_mcc);
        vtlutils_strlcpy(cellular.preferred_network_mnc, mnc, sizeof cellular.preferred_network_mnc);
    }
    // The shared area already holds the new values, and the statement takes them from there; a
    // failed store does not roll them back. The enabled flag is not among the columns written,
    // only the two codes and the expiration.
    db_internal::Params params;
    params.text("preferred_network_mcc", cellular.preferred_network_mcc)
        .text("preferred_network_mnc", cellular.preferred_network_mnc)
        .integer("preferred_network_exparation_time", cellular.preferred_network_exparation_time);
    return shmem_setters::storeValues(db_tables::panel_config, 0, params, kRefused);
}

uint32_t vtldb_setPreferredNetworkDisconnectAfterPNN(uint8_t flag)
{
    // Changes the shared value only; no column is named for it.
    return shmem_setters::setShared(
        [&](shared_memory_s &shm) { shm.noDBParameters._preferredNetworkDisconnectAfterPNN = flag; });
}

} // extern "C"
