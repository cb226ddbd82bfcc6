// APN options (the configured APN, then the operator file's alternatives)
// and the VoLTE (context 2) and SOS (context 3) contexts of the modem.
#include "boardenv.h"
#include "cellnetd.h"
#include "logging_vtl.h"
#include "vtlutils_sysfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The size counts the terminating zero, so a text of exactly that size is refused: a 32-byte field
// takes 31 characters, not 32. LTE_collectApnOptions copies only the characters into a zeroed
// option and relies on this spare byte to end the text.
bool fits(const std::string &value, size_t size, const char *message)
{
    if (value.size() >= size) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s", message);
        return false;
    }
    return true;
}

// Sends the two commands that reprogram context 2.
void programVolte(lteNetworkMngrData_s *state, const std::string &apn)
{
    char command[400];
    snprintf(command, sizeof command, "AT+CGDCONT=%d,\"%s\",\"%s\"\r\n", 2, "IPV4V6", apn.c_str());
    // A refusal is only logged and the second command is sent all the same. LTE_Set_Volte_APN
    // therefore returns true when the commands were sent, which does not say that the modem took
    // them.
    if (!LTE_at(state, command)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s", command);
    }
    snprintf(command, sizeof command, "AT#IMSPDPSET=\"%s\"\r\n", apn.c_str());
    if (!LTE_at(state, command)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s", command);
    }
}

// The APN of a context in a "+CGDCONT?" answer: the third field without its
// quotes; false when the context is not in the answer.
bool contextApn(const char *answer, int context, std::string &apn)
{
    char key[24];
    snprintf(key, sizeof key, "+CGDCONT: %d", context);
    const char *at = std::strstr(answer, key);
    if (at == nullptr) {
        return false;
    }
    // The first comma ends the context number and the second ends the type, so for +CGDCONT:
    // 2,"IPV4V6","ims" the search stops just before "ims". With fewer than two commas after the
    // key there is no APN field, and the context counts as not found.
    const char *comma = std::strchr(at, ',');
    comma = comma != nullptr ? std::strchr(comma + 1, ',') : nullptr;
    if (comma == nullptr) {
        return false;
    }
    const char *p = comma + 1;
    if (*p == '"') {
        ++p;
    }
    const char *end = p;
    // The field ends at its closing quote, at a comma when it has no quotes, or at the end of the
    // answer. An empty field gives an empty APN and still true, so a context without a name
    // differs from a context that is not there.
    while (*end != '\0' && *end != '"' && *end != ',') {
        ++end;
    }
    apn.assign(p, static_cast<size_t>(end - p));
    return true;
}

} // namespace

// The result tells only whether the MNC was stored. Another field that is missing or too long is
// logged and stays empty, but the line can still be accepted; a caller that needs such a field has
// to look at it. A null line is handled as an empty one.
bool LTE_splitApnLine(const char *line, ApnCsvLine *out)
{
    // The copies below bring no terminating zero along; this fill supplies it, and it also makes a
    // skipped field an empty text.
    std::memset(out, 0, sizeof *out);
    std::string content = line != nullptr ? line : "";
    const size_t lineEnd = content.find_first_of("\r\n");
    const bool ended = lineEnd != std::string::npos;
    if (ended) {
        content.resize(lineEnd);
    }
    // Two commas in a row give an empty field.
    std::vector<std::string> fields;
    size_t from = 0;
    // The field is stored before the test for the last comma, so the text after the last comma
    // counts too and an empty line still gives one empty field. For "a,b,,d" the fields are "a",
    // "b", "" and "d".
    for (;;) {
        const size_t comma = content.find(',', from);
        fields.push_back(content.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
    const struct {
        char *target;
        size_t size;
        const char *message;
    } wanted[] = {
        {out->apn, sizeof out->apn, "Unxpected apnRead length"},
        {out->userName, sizeof out->userName, "Unxpected userNameRead length"},
        {out->password, sizeof out->password, "Unxpected passwordRead length"},
        {out->mcc, sizeof out->mcc, "Unxpected mccRead length"},
        {out->mnc, sizeof out->mnc, "Unxpected mncRead length"},
    };
    bool mnc = false;
    for (size_t i = 0; i < 5; ++i) {
        const size_t index = i + 2; // the first two fields are not read
        // The MNC is ended by a comma or the line's end, never by the file's end.
        const bool present = index < fields.size() && (i < 4 || index + 1 < fields.size() || ended);
        // For the MNC i is 4 and index is 6. A line of seven fields without a line end fails here,
        // because 6 + 1 is not below 7 and ended is false; with a line end, or with an eighth
        // field, the same MNC is taken. A field as long as its target is refused too, to keep one
        // byte for the terminating zero.
        if (!present || fields[index].size() >= wanted[i].size) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s", wanted[i].message);
            continue;
        }
        std::memcpy(wanted[i].target, fields[index].data(), fields[index].size());
        mnc = mnc || i == 4;
    }
    return mnc;
}

// Fills options from its first element and returns how many were written, so the caller must
// provide room for maximum entries. The codes are compared as texts: "01" matches neither "1" nor
// "001". A missing or unreadable file gives 0, the same as a file without a match.
uint32_t LTE_getAltAPN(const char *mcc, const char *mnc, ApnOption *options, uint32_t maximum)
{
    const std::string path = boardenv::path(LTE_APN_FILE);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "[%s] file does not esist", LTE_APN_FILE);
        return 0;
    }
    // The "e" closes the file in a program started from this process, so the descriptor is not
    // handed on.
    FILE *in = fopen(path.c_str(), "re");
    if (in == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Error opening input csv file: %s", LTE_APN_FILE);
        return 0;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "searching...requested to find MCC=[%s] MNC=[%s]", mcc, mnc);
    uint32_t count = 0;
    char line[1024];
    while (fgets(line, sizeof line, in) != nullptr) {
        // fgets takes at most 1023 characters here. Without a line feed the line was either longer
        // than that or is the last one of the file; feof tells the two apart, so that a last line
        // without a line end is still looked at.
        if (std::strchr(line, '\n') == nullptr && !feof(in)) {
            // A line longer than a line may be: skip the rest of it.
            int c;
            while ((c = fgetc(in)) != EOF && c != '\n') {
            }
            continue;
        }
        ApnCsvLine fields;
        if (!LTE_splitApnLine(line, &fields) || std::strcmp(fields.mcc, mcc) != 0 ||
            std::strcmp(fields.mnc, mnc) != 0) {
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Found requested APN with MCC=[%s] MNC=[%s]", mcc, mnc);
        // The limit is tested only after a match, so the message appears only when there really
        // was one more APN than fits. The file order decides which ones are kept.
        if (count >= maximum) {
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "apb table reach the maximum length");
            break;
        }
        // A refused line takes no slot: count stays as it is and the search goes on, so a later
        // match can still fill the place.
        if (!LTE_isSafeAtText(fields.apn) || !LTE_isSafeAtText(fields.userName) || !LTE_isSafeAtText(fields.password)) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "APN line for MCC=[%s] MNC=[%s] skipped: a quote or a control character",
                       mcc, mnc);
            continue;
        }
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "apn[%s] un[%s] pw[]", fields.apn, fields.userName);
        ApnOption &o = options[count];
        std::memset(&o, 0, sizeof o);
        std::memcpy(o.apn, fields.apn, sizeof fields.apn);
        std::memcpy(o.userName, fields.userName, sizeof fields.userName);
        std::memcpy(o.password, fields.password, sizeof fields.password);
        ++count;
    }
    fclose(in);
    std::memset(line, 0, sizeof line);
    return count;
}

// A configured APN goes into slot 0 and sets the count to 1; the matches from the file follow
// behind it. When none is stored, the count keeps its value from entry and the file's options are
// appended there, so it must be valid on entry and not above APN_OPTIONS_MAX, or the subtraction
// below wraps around.
void LTE_collectApnOptions(config_param *config)
{
    const shared_memory_s *area = cellnetd_area(config);
    if (area == nullptr) {
        return;
    }
    const apnEntry_s &entry = area->gprsApns.securityScenarioConfiguration;
    const std::string apn = cellnetd_text(entry.apn);
    const std::string user = cellnetd_text(entry.userName);
    const std::string password = cellnetd_text(entry.password);
    if (!apn.empty()) {
        // The three texts are accepted or refused together. A bad password drops the whole
        // configured option instead of leaving an APN with half of its login.
        if (!LTE_isSafeAtText(apn.c_str()) || !LTE_isSafeAtText(user.c_str()) || !LTE_isSafeAtText(password.c_str())) {
            VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "configured APN skipped: a quote or a control character");
        } else if (fits(apn, APN_OPTION_APN_SIZE, "Unxpected apn length") &&
                   fits(user, APN_OPTION_USER_SIZE, "Unxpected userName length") &&
                   fits(password, APN_OPTION_PASSWORD_SIZE, "Unxpected password length")) {
            ApnOption &o = config->options[0];
            std::memset(&o, 0, sizeof o);
            std::memcpy(o.apn, apn.data(), apn.size());
            std::memcpy(o.userName, user.data(), user.size());
            std::memcpy(o.password, password.data(), password.size());
            config->optionCount = 1;
            VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "found valid db option");
        }
    }
    char mcc[8], mnc[8];
    // The precision limits the read to four characters, so the source needs no terminating zero
    // within them, and the result fits the eight bytes.
    snprintf(mcc, sizeof mcc, "%.4s", area->noDBParameters._providerMcc);
    snprintf(mnc, sizeof mnc, "%.4s", area->noDBParameters._providerMnc);
    const uint32_t free = APN_OPTIONS_MAX - config->optionCount;
    config->optionCount += LTE_getAltAPN(mcc, mnc, &config->options[config->optionCount], free < 2 ? free : 2);
}

// Two comparisons decide: first the APN of context 2, then the name that IMSPDPSET reports. The
// first difference sends both commands and ends the call with true; false means that nothing was
// sent.
bool LTE_Set_Volte_APN(lteNetworkMngrData_s *state, config_param *config)
{
    const shared_memory_s *area = cellnetd_area(config);
    std::string setting = area != nullptr ? cellnetd_text(area->gprsApns.VoLTE.apn) : std::string();
    if (!LTE_isSafeAtText(setting.c_str())) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "VoLTE APN setting skipped: a quote or a control character");
        return false;
    }
    std::string current;
    bool haveContext = false;
    // A failure here does not end the call. haveContext stays false, which skips the first
    // comparison and leaves the decision to the IMSPDPSET answer.
    if (!LTE_at(state, "AT+CGDCONT?\r\n", 1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Failed: CGDCONT");
    } else {
        haveContext = contextApn(LTE_atAnswer(state), 2, current);
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "volte:[%s][%s]", current.c_str(), setting.c_str());
    }
    if (haveContext && !setting.empty() && setting != current) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "APN current:[%s] setting:[%s]", current.c_str(), setting.c_str());
        programVolte(state, setting);
        return true;
    }
    if (!LTE_at(state, "AT#IMSPDPSET?\r\n", 1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Failed: IMSPDPSET");
    }
    const char *answer = LTE_atAnswer(state);
    const char *at = std::strstr(answer, "#IMSPDPSET: ");
    if (at == nullptr) {
        return false;
    }
    at += std::strlen("#IMSPDPSET: ");
    while (*at == ' ') {
        ++at;
    }
    std::string ims;
    const char *ok = std::strstr(at, "OK");
    // Without an OK the name stays empty, so a setting that is not empty differs from it and is
    // sent again. With "ims OK" the part before OK is "ims " and becomes "ims" once the space at
    // its end is removed.
    if (ok == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "AT IMSPDPSET malformed response");
    } else {
        ims.assign(at, static_cast<size_t>(ok - at));
        while (!ims.empty() && (ims.back() == ' ')) {
            ims.pop_back();
        }
        if (ims.size() > 99) {
            ims.resize(99);
        }
    }
    if (ims != setting) {
        VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "Setting again  CGDCONT and IMSPDPSET current:[%s] setting:[%s]", ims.c_str(),
                   setting.c_str());
        programVolte(state, setting);
        return true;
    }
    return false;
}

// Changes context 3 only when the modem already lists it; a missing context is not created. True
// means that the command was sent, even if the modem then refused it.
bool LTE_Set_Sos_APN(lteNetworkMngrData_s *state, config_param *config)
{
    if (!LTE_at(state, "AT+CGDCONT?\r\n", 1)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "Failed: CGDCONT");
        return false;
    }
    std::string current;
    if (!contextApn(LTE_atAnswer(state), 3, current)) {
        return false;
    }
    const shared_memory_s *area = cellnetd_area(config);
    const std::string setting = area != nullptr ? cellnetd_text(area->gprsApns.SOS.apn) : std::string();
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "sos [APN]:[%s][%s]", current.c_str(), setting.c_str());
    if (setting.empty() || setting == current) {
        return false;
    }
    if (!LTE_isSafeAtText(setting.c_str())) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "SOS APN setting skipped: a quote or a control character");
        return false;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "current[APN]:[%s] setting:[%s]", current.c_str(), setting.c_str());
    char command[400];
    snprintf(command, sizeof command, "AT+CGDCONT=%d,\"%s\",\"%s\"\r\n", 3, "IPV4V6", setting.c_str());
    if (!LTE_at(state, command)) {
        VTLLOG_EXT(VTLLOG_LEVEL_WARNING, "%s", command);
    }
    return true;
}

namespace {
const char kApnRebootFile[] = "/data/vtl/tmp/cellnetd_apn_reboots";
}

// A missing file and a text that does not start with a number both count as 0 reboots, so the
// first run needs no file.
uint32_t LTE_apnRebootCount()
{
    std::ifstream in(boardenv::path(kApnRebootFile));
    unsigned long count = 0;
    if (!(in >> count)) {
        return 0;
    }
    return static_cast<uint32_t>(count);
}

void LTE_setApnRebootCount(uint32_t count)
{
    const std::string path = boardenv::path(kApnRebootFile);
    boardenv::makeFolders(path.substr(0, path.rfind('/')), 0755);
    // Made anew: a link planted at the name is never written through.
    const int fd = vtlutils_createFresh(kApnRebootFile, 0644);
    if (fd < 0) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The APN reboot count %s is not written: %s", kApnRebootFile, strerror(errno));
        return;
    }
    const std::string text = std::to_string(count) + "\n";
    // A write of fewer bytes than asked for is treated like a failed one. The caller gets no
    // result, so a count that could not be stored shows up only in the log.
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "The APN reboot count %s is not written: %s", kApnRebootFile, strerror(errno));
    }
    close(fd);
}
