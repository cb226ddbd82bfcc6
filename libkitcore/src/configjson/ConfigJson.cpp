/*
 * Turns the shared panel state into a JSON configuration document, checks such a document against
 * the schema, and applies one back to the panel. An export goes from the shared state through the
 * section writers into one document, which is serialised in full before the file is replaced.
 * Validation loads the schema without limits but holds the document to a size and a depth limit,
 * and tells an unusable schema from an invalid document. Applying stores only the account number
 * and expects a document that was validated before. Secrets are masked by a separate function that
 * the export does not call, so the written file holds them in clear.
 */
#include "ConfigJson.h"

#include "Manifest.h"
#include "boardenv.h"
#include "configjson_internal.h"
#include "db_PanelConfig.h"
#include "kitcore_files.h"
#include "shmem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace {

// One below npos because readFileText computes limit + 1: with npos that sum would wrap to 0 and
// the first read would ask for no bytes.
constexpr size_t kWholeFile = std::string::npos - 1;

/* The file's text, at most limit + 1 bytes of it (one more tells that it is
 * larger); false when it cannot be read. */
bool readFileText(const std::string &path, std::string &content, std::string &why, size_t limit = kWholeFile)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    content.clear();
    std::vector<char> chunk(64 * 1024);
    // Stops once the content exceeds the limit. With a limit of 10, a file of 11 bytes or more
    // yields exactly 11, enough for the caller to see that it is too large without loading the
    // rest.
    while (content.size() <= limit) {
        in.read(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), limit + 1 - content.size())));
        content.append(chunk.data(), static_cast<size_t>(in.gcount()));
        // The last chunk is usually short and sets the fail state, so the bytes are appended
        // before this test; testing first would lose the end of the file.
        if (!in) {
            break;
        }
    }
    // Reaching the end of the file also ends the loop with a failed stream; only bad() marks a
    // real read error.
    if (in.bad()) {
        why = std::string("cannot read ") + path;
        return false;
    }
    return true;
}

/* Parses a JSON file; throws with the reader's or parser's explanation. */
nlohmann::json parseFile(const std::string &path)
{
    // Sets no limit on size or depth, and is used here for the schema; configuration documents go
    // through parseConfigJsonFile.
    std::string content;
    std::string why;
    if (!readFileText(path, content, why)) {
        throw std::runtime_error(why);
    }
    return nlohmann::json::parse(content);
}

/* How deep the objects and arrays of a JSON text nest, counted on its bytes
 * (brackets inside strings do not count); the count stops past limit. For a
 * text the parser accepts, this is the depth of what it builds; for any
 * other, no less than what it would reach before it refuses. */
size_t nestingDepth(const std::string &text, size_t limit)
{
    size_t depth = 0;
    size_t deepest = 0;
    bool inString = false;
    // Ends as soon as the limit is passed, so the answer is at most limit + 1: with a limit of 2,
    // "[[[[" stops after the third bracket and returns 3.
    for (size_t at = 0; at < text.size() && deepest <= limit; ++at) {
        const char c = text[at];
        if (inString) {
            if (c == '\\') {
                ++at; // the escaped character, a quote included
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // Records the depth on the way in, since depth falls again at each closing bracket:
            // "[[{}],[]]" ends at 0 but gives 3.
            deepest = std::max(deepest, ++depth);
        } else if ((c == '}' || c == ']') && depth > 0) {
            // The guard keeps a stray closing bracket from wrapping the unsigned depth to a huge
            // value.
            --depth;
        }
    }
    return deepest;
}

} // namespace

// Both limits are tested before the parser builds anything, the cheap size test first. A document
// of exactly the maximum size or depth is accepted. Refusals and syntax errors alike reach the
// caller as exceptions.
nlohmann::json parseConfigJsonText(const std::string &text)
{
    if (text.size() > CONFIG_JSON_MAX_SIZE) {
        throw std::runtime_error("the document is larger than " + std::to_string(CONFIG_JSON_MAX_SIZE) + " bytes");
    }
    if (nestingDepth(text, CONFIG_JSON_MAX_DEPTH) > CONFIG_JSON_MAX_DEPTH) {
        throw std::runtime_error("the document is nested deeper than " + std::to_string(CONFIG_JSON_MAX_DEPTH) +
                                 " levels");
    }
    return nlohmann::json::parse(text);
}

nlohmann::json parseConfigJsonFile(const std::string &path)
{
    std::string content;
    std::string why;
    // Reads at most one byte more than the maximum; that extra byte makes the size test in
    // parseConfigJsonText refuse a file that is too large.
    if (!readFileText(path, content, why, CONFIG_JSON_MAX_SIZE)) {
        throw std::runtime_error(why);
    }
    return parseConfigJsonText(content);
}

// Takes the version from the "const" of the schema's productSchemaVersion property, the value a
// document must carry. It throws when the file, a key on the way or the text type is missing;
// parse_schema_version catches that.
std::string readConfigSchemaVersion()
{
    const nlohmann::json schema = parseFile(boardenv::path(CONFIG_JSON_SCHEMA_PATH));
    return schema.at("properties").at("productSchemaVersion").at("const").get<std::string>();
}

// Names are compared whole and with their case, at any depth of the document, so a member called
// "userPinCode" would not be masked by "pinCode". A new secret member has to be added here, and
// the array size with it.
const char *const kConfigJsonSecretMembers[6] = {"password",      "passphrase", "cmsDtmfCode",
                                                 "duressPinCode", "simPinCode", "pinCode"};

void maskConfigJsonSecrets(nlohmann::json &document)
{
    // A stack of its own rather than recursion: how deep a document nests is
    // its sender's choice. Values are only replaced, never added or removed,
    // so the pointers stay valid.
    std::vector<nlohmann::json *> pending{&document};
    while (!pending.empty()) {
        // The reference is to the JSON value, not to the stack's slot, so it stays valid after the
        // pop and while children are pushed.
        nlohmann::json &value = *pending.back();
        pending.pop_back();
        if (value.is_array()) {
            for (nlohmann::json &item : value) {
                pending.push_back(&item);
            }
            continue;
        }
        if (!value.is_object()) {
            continue;
        }
        for (auto it = value.begin(); it != value.end(); ++it) {
            bool secret = false;
            for (const char *name : kConfigJsonSecretMembers) {
                secret = secret || it.key() == name;
            }
            if (secret) {
                // The value is replaced whatever its type, objects and arrays included, and is not
                // pushed, so nothing below it needs a visit.
                it.value() = CONFIG_JSON_MASK;
                continue;
            }
            // A serial number is masked only directly inside an object named "tag"; the one in a
            // device block stays readable. contains() is tested first because operator[] would add
            // the member. The tag object is still pushed below, so its other members are examined
            // too.
            if (it.key() == "tag" && it.value().is_object() && it.value().contains("serialNumber")) {
                it.value()["serialNumber"] = CONFIG_JSON_MASK;
            }
            pending.push_back(&it.value());
        }
    }
}

void custom_error_handler::error(const nlohmann::json::json_pointer &pointer, const nlohmann::json &instance,
                                 const std::string &message)
{
    // The base class has to see the error as well: validate tests the handler afterwards, and
    // without this call a violation would be logged but the document accepted.
    kitcore::json_schema::basic_error_handler::error(pointer, instance, message);
    VTLLOG_EXT(VTLLOG_LEVEL_NOTABLE, "ERROR: %s - instance: %s", pointer.to_string().c_str(), message.c_str());
}

// Both versions are read once, at construction, so an object that outlives a change of the
// manifest or the schema keeps the old values. Unreadable files lead to default versions, not to a
// failed construction.
ConfigJson::ConfigJson() : panelSwVersion_(parse_panel_sw_version()), productSchemaVersion_(parse_schema_version()) {}

ConfigJson::~ConfigJson() = default;

std::string ConfigJson::parse_panel_sw_version()
{
    return getPanelSwVersionInJsonFormat();
}

std::string ConfigJson::parse_schema_version()
{
    try {
        return readConfigSchemaVersion();
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Parsing schema exited with error: %s", e.what());
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Using schema version default value instead: %s",
                   CONFIG_JSON_DEFAULT_SCHEMA_VERSION);
        return CONFIG_JSON_DEFAULT_SCHEMA_VERSION;
    }
}

// Returns 1 on success and 0 on failure. The results of the two parts are not looked at, so a
// section can report a failure only by throwing. After a 0 the document may hold some sections and
// must not be used.
int ConfigJson::to_json(nlohmann::json &document, const shared_memory_s *state)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "In to_json");
    try {
        to_json_mandatory(document, state);
        to_json_optional(document, state);
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Out to_json - success");
    } catch (...) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Out to_json - failure");
        return 0;
    }
    return 1;
}

// Each section writer adds its part to the same document. The state must not be null; toJsonFile
// checks that before it starts.
int ConfigJson::to_json_mandatory(nlohmann::json &document, const shared_memory_s *state)
{
    CONFIGJSON_IN("to_json_mandatory");
    to_json_controlPanel(document, state);
    to_json_rfDetectors(document, state);
    to_json_keyFobs(document, state);
    to_json_sirens(document, state);
    to_json_tagReaders(document, state);
    to_json_dialerConfig(document, state);
    to_json_dialers(document, state);
    to_json_dialersSequence(document, state);
    to_json_userInterfaces(document, state);
    to_json_rfInputs(document, state);
    to_json_rfOutputs(document, state);
    CONFIGJSON_OUT("to_json_mandatory");
    return 1;
}

// Each step that can fail comes before the next one has an effect: the document is built and
// serialised in memory first, so a failure there leaves an existing file untouched.
int ConfigJson::toJsonFile(const std::string &path)
{
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "File Path: %s", path.c_str());
    const shared_memory_s *state = vtldb_getSharedMemory();
    if (state == nullptr) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "No shared panel state: the configuration file is not written");
        return CONFIG_JSON_EXPORT_FAILED;
    }
    nlohmann::json document;
    if (to_json(document, state) == 0) {
        return CONFIG_JSON_EXPORT_FAILED;
    }
    std::string text;
    try {
        // Serialised before the file is touched: a text that is not UTF-8
        // (a label typed on the service tool) throws here.
        text = document.dump(4) + "\n";
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot write the configuration document: %s", e.what());
        return CONFIG_JSON_EXPORT_FAILED;
    }
    try {
        // Replaced whole, never followed through a link; readable by its
        // owner only, as the document carries codes and passwords.
        kitcore::replaceFile(boardenv::path(path), text, S_IRUSR | S_IWUSR);
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Cannot write the configuration file %s: %s", path.c_str(), e.what());
        return CONFIG_JSON_EXPORT_FAILED;
    }
    return CONFIG_JSON_OK;
}

// The schema is loaded and set before the document is opened, so with both unusable the answer is
// CONFIG_JSON_SCHEMA_UNUSABLE. A document that is missing, too large, too deep or not JSON counts
// as invalid, just like one that breaks the schema.
int ConfigJson::validate(const std::string &path)
{
    nlohmann::json schema;
    try {
        schema = parseFile(boardenv::path(CONFIG_JSON_SCHEMA_PATH));
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Failed to parse json schema: %s", e.what());
        return CONFIG_JSON_SCHEMA_UNUSABLE;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Schema is created");
    kitcore::json_schema::json_validator validator;
    try {
        validator.set_root_schema(schema);
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Setting root schema to validator failed: %s", e.what());
        return CONFIG_JSON_SCHEMA_UNUSABLE;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Validator is created");
    nlohmann::json document;
    try {
        document = parseConfigJsonFile(boardenv::path(path));
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "%s", e.what());
        return CONFIG_JSON_DOCUMENT_INVALID;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Json is created");
    custom_error_handler handler;
    try {
        // Violations are reported to the handler instead of being thrown, so returning normally
        // does not mean that the document is valid; the handler is tested below for that.
        validator.validate(document, handler);
    } catch (const std::exception &e) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Json schema validation failed: %s", e.what());
        return CONFIG_JSON_DOCUMENT_INVALID;
    }
    if (handler) {
        VTLLOG_EXT(VTLLOG_LEVEL_ERROR, "Json schema validation failed");
        return CONFIG_JSON_DOCUMENT_INVALID;
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Json is valid");
    return CONFIG_JSON_OK;
}

// Returns 1 only when the account number was stored, and 0 both when the field is absent and when
// the write fails. An account number that is not a text throws from get, and nothing here catches
// it.
int ConfigJson::from_json(const nlohmann::json &document, shared_memory_s *state)
{
    (void)state;
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "In from_json");
    const nlohmann::json::json_pointer where("/controlPanel/accountNumber");
    if (!document.contains(where)) {
        // Callers validate first; a document without the field changes nothing.
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "The document has no controlPanel accountNumber: nothing applied");
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Out from_json");
        return 0;
    }
    const std::string accountNumber = document.at(where).get<std::string>();
    // The setter answers 0 for success, the reverse of this function's own result, hence the
    // comparison.
    const bool stored = vtldb_setAccountNumber(accountNumber.c_str()) == 0;
    if (!stored) {
        VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Failed to write accountNumber  to the DB %s", accountNumber.c_str());
    }
    VTLLOG_EXT(VTLLOG_LEVEL_DETAIL, "Out from_json");
    return stored ? 1 : 0;
}

// Passes the methods 0, 1 and 3 through unchanged and gives -1 for any other, 2 included; the int
// result leaves room for that -1.
int ConfigJson::reflect_comm_method_to_ems_json_value(const shared_memory_s *state)
{
    const uint8_t method = state->panelParameters.panel_config_communicationMethod;
    return method == 0 || method == 1 || method == 3 ? method : -1;
}

int ConfigJson::to_json_optional(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    return 1;
}

int ConfigJson::to_json_specificRfDetectors(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    return 1;
}

int ConfigJson::to_json_specific_sirens(nlohmann::json &document, const shared_memory_s *state)
{
    (void)document;
    (void)state;
    return 1;
}

// Fills the "device" object of a block from one device row. globalId indexes the table directly
// and is not checked, so the caller must pass a valid one. The id written is the row's localId,
// not this index.
int ConfigJson::to_json_rfCommon(nlohmann::json &block, const shared_memory_s *state, int globalId)
{
    CONFIGJSON_IN("to_json_rfCommon");
    const Devices_s &row = state->Devices[globalId];
    // operator[] creates the member when it is absent, and the reference lets the lines below
    // write straight into the block.
    nlohmann::json &device = block["device"];
    device["id"] = row.localId;
    device["serialNumber"] = hex8(row.serialNumber);
    device["deviceType"] = row.deviceType;
    device["manufacturer"] = fieldText(row.constData.CD_manufacturer);
    device["manufacturerNumber"] = row.constData.CD_manufacturerNumber;
    device["manufacturerYear"] = row.constData.CD_manufacturerYear;
    device["manufacturerWeek"] = row.constData.CD_manufacturerWeek;
    device["softwareVersion"] = row.constData.CD_softwareVersion;
    device["softwareSubVersion"] = row.constData.CD_softwareSubVersion;
    device["hardwareVersion"] = row.constData.CD_hardwareVersion;
    CONFIGJSON_OUT("to_json_rfCommon");
    return 1;
}

// Writes the list into the caller's text, replacing what it held, and returns a copy: the bytes 1,
// 2, 3, 4, 5, 6 give "1,2,3,4,5,6".
std::string ConfigJson::sixNumberList(std::string &text, const uint8_t bytes[6])
{
    text.clear();
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += std::to_string(bytes[i]);
    }
    return text;
}

std::string ConfigJson::fieldText(const char *field, size_t size)
{
    // A fixed-size field that is completely filled has no terminator; strnlen stops at size, where
    // strlen would read on past the field.
    return std::string(field, strnlen(field, size));
}

std::string ConfigJson::hex8(uint32_t value)
{
    // Room for eight digits and the terminator. A 32-bit value never needs more, and smaller ones
    // are padded with zeros: 0x1A2B gives "00001A2B".
    char text[9] = {0};
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}
