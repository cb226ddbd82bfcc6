// Banned networks in the SIM's forbidden-network list (EF FPLMN, 28539: four
// 3-byte PLMN entries) and the seen-networks report.
#include "board_seams.h"
#include "cellnetd.h"
#include "logging_vtl.h"
#include "msgkit.h"
#include "shmem_cellularNetworks.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Six digits F stand for an unused entry. The same text frees a slot, is searched for as a free
// place, and is what MccMncToBCD leaves behind for a bad code.
constexpr const char kFree[] = "FFFFFF";
// The sizes belong together: four entries of 3 bytes are the 12 bytes named in the CRSM commands,
// and as hexadecimal text they are 4 * 6 = 24 characters. A change to one of them needs the others
// changed as well.
constexpr size_t kSlots = 4;
constexpr size_t kSimTextSize = 24;
constexpr time_t kExpiryFloor = 315525601; // 31 December 1979, 22:00:01 UTC

// Spaces are dropped wherever they stand and empty items are left out, so "42501, ,42502," gives
// "42501" and "42502". A null list gives no items.
std::vector<std::string> splitList(const char *list)
{
    std::vector<std::string> out;
    std::string item;
    for (const char *p = list; p != nullptr && *p != '\0'; ++p) {
        if (*p == ',') {
            if (!item.empty()) {
                out.push_back(item);
            }
            item.clear();
        } else if (*p != ' ') {
            item += *p;
        }
    }
    if (!item.empty()) {
        out.push_back(item);
    }
    return out;
}

// CRSM command 214 is UPDATE BINARY and replaces all 12 bytes at once, so text must be the
// complete list of 24 digits and not just the changed entry. The optional command receives what
// was sent without its line end, for use in a log message.
bool writeSimList(lteNetworkMngrData_s *state, const std::string &text, std::string *command = nullptr)
{
    char at[80];
    snprintf(at, sizeof at, "AT+CRSM=214,28539,0,0,12,\"%s\"\r\n", text.c_str());
    if (command != nullptr) {
        *command = std::string(at, std::strcspn(at, "\r\n"));
    }
    return LTE_at(state, at);
}

std::string expiryText(time_t when)
{
    char text[32] = "";
    struct tm local {};
    localtime_r(&when, &local);
    strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local);
    return text;
}

} // namespace

// Writes the entry as six hexadecimal characters with the digits of each byte swapped, as the SIM
// stores them. "42501" becomes "24F510", where F fills the place of the absent third MNC digit;
// "310410" becomes "130014". Other lengths or a character that is no digit give false and the free
// entry in out.
bool MccMncToBCD(const char *mccmnc, char out[7])
{
    std::memcpy(out, kFree, 7);
    const size_t n = mccmnc != nullptr ? std::strlen(mccmnc) : 0;
    if (n != 5 && n != 6) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        // isdigit is undefined for negative values, which a plain char can have; the cast keeps
        // the argument in range.
        if (!std::isdigit(static_cast<unsigned char>(mccmnc[i]))) {
            return false;
        }
    }
    out[0] = mccmnc[1];
    out[1] = mccmnc[0];
    out[2] = n == 6 ? mccmnc[5] : 'F';
    out[3] = mccmnc[2];
    out[4] = mccmnc[4];
    out[5] = mccmnc[3];
    out[6] = '\0';
    return true;
}

// The list is the last field of the answer, hence the search for the last comma. The buffer needs
// 25 bytes. True says only that a comma was found: the text ends at the first character that is no
// hexadecimal digit and can be shorter than 24 or empty, so callers must pad it or check its
// length.
bool LTE_simListFromAnswer(const char *answer, char *text)
{
    text[0] = '\0';
    const char *comma = answer != nullptr ? std::strrchr(answer, ',') : nullptr;
    if (comma == nullptr) {
        return false;
    }
    const char *p = comma + 1;
    while (*p == ' ' || *p == '"') {
        ++p;
    }
    size_t n = 0;
    while (n < kSimTextSize && std::isxdigit(static_cast<unsigned char>(p[n]))) {
        // The codes are compared as text and MccMncToBCD writes a capital F, so the digits from
        // the modem are brought to capitals too.
        text[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[n])));
        ++n;
    }
    text[n] = '\0';
    return true;
}

bool LTE_readBannedNetworkList(lteNetworkMngrData_s *state, char *text)
{
    text[0] = '\0';
    if (!LTE_at(state, "AT+CRSM=176,28539,0,0,12\r\n")) {
        return false;
    }
    return LTE_simListFromAnswer(LTE_atAnswer(state), text);
}

// Reads the list, frees the matching entries in a copy and writes it back once. It also returns
// true when none of the networks is on the SIM, because there is nothing left to remove;
// LTE_UpdateBannedNetworks then clears its stored list in that case as well.
bool LTE_removeBannedNetworks(lteNetworkMngrData_s *state, const char *list)
{
    char text[kSimTextSize + 1] = "";
    if (!LTE_readBannedNetworkList(state, text)) {
        return false;
    }
    std::string sim = text;
    // Padding to 24 characters puts all four slots inside the string. Without it, compare would
    // throw for a slot that starts behind the end of a short text.
    sim.resize(kSimTextSize, 'F');
    const std::string before = sim;
    int replaced = 0;
    int handled = 0;
    for (const std::string &mccmnc : splitList(list)) {
        if (handled >= static_cast<int>(kSlots)) {
            break;
        }
        char code[7];
        if (!MccMncToBCD(mccmnc.c_str(), code)) {
            continue;
        }
        // Only valid codes count towards the limit of four, so a bad item does not use up the turn
        // of a good one.
        ++handled;
        for (size_t slot = 0; slot < kSlots; ++slot) {
            // The loop goes on after a match, so a network stored in two slots is freed in both.
            // Slot 1, for example, is characters 6 to 11.
            if (sim.compare(slot * 6, 6, code) == 0) {
                sim.replace(slot * 6, 6, kFree);
                ++replaced;
            }
        }
    }
    if (replaced == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "Could not find any of the networks (%s) to remove from the banned networks list (modem memory: "
                   "%s).",
                   list, before.c_str());
        return true;
    }
    const bool ok = writeSimList(state, sim);
    if (ok) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "%d cellular network(s) were removed from the list of banned networks (%s -> %s)", replaced,
                   before.c_str(), sim.c_str());
    }
    return ok;
}

// The removals come first, then the expiry time decides whether the banned list is taken off the
// SIM or written to it. True means that this last step succeeded; false covers failures as well as
// the case that both lists are empty.
bool LTE_UpdateBannedNetworks(lteNetworkMngrData_s *state, config_param *config)
{
    const shared_memory_s *area = cellnetd_area(config);
    if (area == nullptr) {
        return false;
    }
    const std::string banned = cellnetd_text(area->cellular.banned_networks_list);
    const std::string toRemove = cellnetd_text(area->cellular.banned_networks_to_remove_list);
    if (banned.empty() && toRemove.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "bannedNetworksList and bannedNetworksToRemoveList are empty. Nothing to update");
        return false;
    }
    // The value passes through a signed 32-bit number. One with the top bit set becomes negative,
    // lies below kExpiryFloor and so counts as expired, just like an unset time of 0.
    const time_t expiry = static_cast<time_t>(static_cast<int32_t>(area->cellular.banned_networks_exparation_time));
    const bool expired = expiry < kExpiryFloor || expiry < board_time();
    // The stored removal list is cleared only after success, so a failed removal is tried again at
    // the next call.
    if (!toRemove.empty() && LTE_removeBannedNetworks(state, toRemove.c_str())) {
        vtldb_clearBannedNetworksToRemoveList();
    }
    if (expired) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "bannedNetworksExpirationTime expires, the bannedNetworksList will be cleared from the SIM card");
        const bool ok = LTE_removeBannedNetworks(state, banned.c_str());
        if (ok) {
            vtldb_clearBannedNetworkList(1);
        }
        return ok;
    }
    VTLLOG_EXT(
        VTLLOG_LEVEL_NOTABLE,
        "bannedNetworksExpirationTime has not expired, the bannedNetworksList=(%s) will be saved to the SIM card",
        banned.c_str());
    // The list is read again here because the removal above may have changed it.
    char text[kSimTextSize + 1] = "";
    if (!LTE_readBannedNetworkList(state, text)) {
        return false;
    }
    std::string sim = text;
    sim.resize(kSimTextSize, 'F');
    const std::string before = sim;
    size_t written = 0;
    for (const std::string &mccmnc : splitList(banned.c_str())) {
        if (written >= kSlots) {
            break;
        }
        char code[7];
        if (!MccMncToBCD(mccmnc.c_str(), code)) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Ivalid MCCMNC='%s' from list: %s", mccmnc.c_str(), banned.c_str());
            continue;
        }
        if (sim.find(kFree) == std::string::npos) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING,
                       "Cannot find a free slot to add network %s to the banned network list [%s]", mccmnc.c_str(),
                       sim.c_str());
            continue;
        }
        sim.replace(written * 6, 6, code);
        ++written;
    }
    std::string command;
    const bool ok = writeSimList(state, sim, &command);
    if (ok) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Cellular network(s) \"%s\" are banned until %s", banned.c_str(),
                   expiryText(expiry).c_str());
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                   "bannedNetworksList has been successfully saved to the SIM card ((%s) -> %s, ExpirationTime: %s)",
                   before.c_str(), sim.c_str(), expiryText(expiry).c_str());
    } else {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "AT command '%s' failed (update the list of banned networks)", command.c_str());
    }
    return ok;
}

// An empty list is in order and gives true. One missing network is enough to run
// LTE_UpdateBannedNetworks, whose result is then returned. If the rest are all found, an invalid
// item still makes the result false, though nothing is written for it.
bool LTE_CheckBannedNetworks(lteNetworkMngrData_s *state, config_param *config)
{
    const shared_memory_s *area = cellnetd_area(config);
    const std::string banned = area != nullptr ? cellnetd_text(area->cellular.banned_networks_list) : std::string();
    if (banned.empty()) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "bannedNetworksList is empty");
        return true;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
               "The bannedNetworksList=(%s) will be checked to see if it is correctly saved on the SIM card",
               banned.c_str());
    char text[kSimTextSize + 1] = "";
    if (!LTE_readBannedNetworkList(state, text)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "LTE_readBannedNetworkList() failed");
        return false;
    }
    const std::string sim = text;
    bool result = true;
    for (const std::string &mccmnc : splitList(banned.c_str())) {
        char code[7];
        if (!MccMncToBCD(mccmnc.c_str(), code)) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Ivalid MCCMNC='%s' from list: %s", mccmnc.c_str(), banned.c_str());
            result = false;
            continue;
        }
        bool found = false;
        for (size_t slot = 0; slot < kSlots && !found; ++slot) {
            // This text is not padded, so the length is tested before the comparison: slot 1 needs
            // at least 12 characters.
            found = sim.size() >= (slot + 1) * 6 && sim.compare(slot * 6, 6, code) == 0;
        }
        if (!found) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE,
                       "The list of banned networks (%s) is not represented on the SIM card (%s), so it will be saved "
                       "again",
                       banned.c_str(), sim.c_str());
            // The update handles the whole list, so the remaining items need no check. It looks at
            // the expiry time itself and removes the networks instead of saving them when that
            // time has passed.
            return LTE_UpdateBannedNetworks(state, config);
        }
    }
    if (result) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "The bannedNetworksList=(%s) list is correctly saved on the SIM card (%s)",
                   banned.c_str(), sim.c_str());
    }
    return result;
}

// Packs the networks into records of 11 slots with 7 characters each, 77 in all plus a zero. A
// slot holds the access technology and then the code: (2,"Name","Nm","42501",7) gives "742501" and
// a space. Twelve networks give two records. The result counts records, not networks, and send
// must copy what it wants to keep, because the buffer is used again.
size_t LTE_parseSeenNetworks(const char *answer, const std::function<void(const char *record)> &send)
{
    char record[78];
    std::memset(record, ' ', 77);
    record[77] = '\0';
    size_t slots = 0;
    size_t sent = 0;
    auto flush = [&] {
        send(record);
        ++sent;
        // Fresh spaces keep networks of the last record out of the unused slots of the next one.
        std::memset(record, ' ', 77);
        slots = 0;
    };
    const char *p = answer != nullptr ? std::strstr(answer, "+COPS:") : nullptr;
    p = p != nullptr ? std::strchr(p, '(') : nullptr;
    while (p != nullptr && *p == '(') {
        // Past the long and the short name: the third comma of the group.
        const char *q = p + 1;
        int commas = 0;
        // Quoted names are jumped over as a whole, so a comma or a bracket inside a name does not
        // count. After the third comma q moves one step further and stands on the opening quote of
        // the code.
        while (*q != '\0' && *q != ')' && commas < 3) {
            if (*q == '"') {
                const char *close = std::strchr(q + 1, '"');
                if (close == nullptr) {
                    q = nullptr;
                    break;
                }
                q = close;
            } else if (*q == ',') {
                ++commas;
            }
            ++q;
        }
        if (q == nullptr || commas < 3 || *q != '"') {
            break;
        }
        const char *codeEnd = std::strchr(q + 1, '"');
        if (codeEnd == nullptr || codeEnd[1] != ',') {
            break;
        }
        // The character before this one is known to be a comma, so this position is at worst the
        // terminating zero, which is tested below.
        const char act = codeEnd[2];
        const char *close = std::strchr(codeEnd, ')');
        if (close == nullptr || act == '\0') {
            break;
        }
        char *slot = record + slots * 7;
        slot[0] = act;
        const size_t length = static_cast<size_t>(codeEnd - (q + 1));
        std::memcpy(slot + 1, q + 1, length < 6 ? length : 6);
        if (++slots == 11) {
            flush();
        }
        // A further network follows only after a comma and an opening bracket. The two commas
        // before the lists of supported modes end the loop, so those lists are not taken for
        // networks.
        if (close[1] != ',' || close[2] != '(') {
            break;
        }
        p = close + 2;
    }
    if (slots > 0) {
        flush();
    }
    return sent;
}

bool LTE_scan_cellular_networks(lteNetworkMngrData_s *state)
{
    if (!MCM_SendATCmd(state, "AT+COPS=?\r\n", 3, 1, 90000)) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "'AT+COPS=?' failed.");
        return false;
    }
    const std::string answer = LTE_atAnswer(state);
    // The length of 78 covers the 77 characters and the terminating zero. The report time is set
    // after each record, so a long scan sets it more than once.
    const size_t sent = LTE_parseSeenNetworks(answer.c_str(), [](const char *record) {
        MESSENGER_SendSMIEvent(4095, record, 78);
        vtldb_updateLastCellularNetworksReportNow();
    });
    if (sent == 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Unable to process the result of 'AT+COPS=?' (%s)", answer.c_str());
        return false;
    }
    return true;
}
