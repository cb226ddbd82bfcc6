/*
 * The configuration document: the panel's whole configuration as one JSON
 * object built from the shared panel-state record, its export file, the
 * check of a downloaded document against the configuration schema, and the
 * import of the one field that is applied directly (the account number).
 *
 * Document conventions kept by every section builder: objects list their
 * keys in ascending byte order (nlohmann::json's default object), a text
 * field of the record is written up to its first NUL, boolean fields as
 * true/false (true for any non-zero byte), integers with the width and sign
 * of their field; the file is indented by 4 spaces and ends with a newline.
 * Every RF device block begins with the member "device" (to_json_rfCommon).
 *
 * ConfigJsonQubp serves the Qub+, Zep and Hax editions, ConfigJsonXel Xel;
 * the program that builds a document chooses.
 */
#ifndef KITCORE_CONFIG_JSON_H
#define KITCORE_CONFIG_JSON_H

#include "json_schema_validator.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

struct shared_memory_s;

/* The configuration schema the panel carries and the export the service tool
 * reads (system paths, resolved under the board root). */
#define CONFIG_JSON_SCHEMA_PATH "/data/vtl/files/gifnoc.json"
#define CONFIG_JSON_EXPORT_PATH "/tmp/config_export.json"
/* The schema version used when the schema file does not give one. */
#define CONFIG_JSON_DEFAULT_SCHEMA_VERSION "254.10.00.00.04"

/* Results of toJsonFile and validate. */
#define CONFIG_JSON_OK 0
#define CONFIG_JSON_SCHEMA_UNUSABLE 10
#define CONFIG_JSON_DOCUMENT_INVALID 11
#define CONFIG_JSON_EXPORT_FAILED 12

/* Bounds of a document taken from outside (a download, the service tool's
 * import): its size in bytes, and how deep its objects and arrays nest (the
 * panel's own document nests 7 deep). A document past either is invalid; the
 * depth is counted on the bytes before the parser sees them, so neither the
 * parser nor what walks the document afterwards (masking, dump, schema check)
 * goes deeper than that. */
#define CONFIG_JSON_MAX_SIZE (1024u * 1024u)
#define CONFIG_JSON_MAX_DEPTH 32
/* Parses a document text within those bounds. Throws std::runtime_error
 * ("... larger than ...", "... nested deeper than ...") or the parser's
 * exception. */
nlohmann::json parseConfigJsonText(const std::string &text);
/* Reads (at most one byte past CONFIG_JSON_MAX_SIZE) and parses the document
 * file at a real path within the bounds; throws with the reason. */
nlohmann::json parseConfigJsonFile(const std::string &path);
/* The product schema version the panel's configuration schema
 * (CONFIG_JSON_SCHEMA_PATH) gives ("properties" > "productSchemaVersion" >
 * "const"); throws when the file cannot be read or parsed or lacks it. */
std::string readConfigSchemaVersion();

/* What stands in a copy of a document for a secret value. */
#define CONFIG_JSON_MASK "********"
/* The members whose values are secrets wherever they stand in a document:
 * passwords, codes and PINs. Besides them, the credential of a tag (the
 * "serialNumber" of an object named "tag") is one. */
extern const char *const kConfigJsonSecretMembers[6];
/* Replaces the value of every secret member of the document, at any depth,
 * by CONFIG_JSON_MASK (a copy for a log; the document is changed in place).
 * It walks the document without recursion, whatever its depth. */
void maskConfigJsonSecrets(nlohmann::json &document);

/* Sets the flag at the first reported violation and logs every one
 * ("ERROR: <pointer> - instance: <message>"); the offending value itself is
 * never logged, as documents carry codes and passwords. */
class custom_error_handler : public kitcore::json_schema::basic_error_handler {
  public:
    void error(const nlohmann::json::json_pointer &pointer, const nlohmann::json &instance,
               const std::string &message) override;
};

class ConfigJson {
  public:
    ConfigJson();
    virtual ~ConfigJson();
    ConfigJson(const ConfigJson &) = delete;
    ConfigJson &operator=(const ConfigJson &) = delete;

    /* Builds the whole document into `document`: 1, or 0 when a builder threw
     * (the document then holds what was built until then). */
    int to_json(nlohmann::json &document, const shared_memory_s *state);
    /* The mandatory sections, in their fixed order; 1. */
    int to_json_mandatory(nlohmann::json &document, const shared_memory_s *state);
    /* Builds the document from the read-only shared record and writes it to
     * `path` (created with mode 0600, not through a symbolic link; replaced
     * whole, never left half-written): 0, or 12 when the build or the write
     * failed. Never throws. */
    int toJsonFile(const std::string &path);
    /* Checks the document file `path` against CONFIG_JSON_SCHEMA_PATH: 0
     * valid, 10 schema unusable, 11 document unreadable, past the bounds
     * above, or invalid. */
    int validate(const std::string &path);
    /* Applies "controlPanel" -> "accountNumber" through libstore: 1, or 0
     * when it is missing or the store failed. */
    int from_json(const nlohmann::json &document, shared_memory_s *state);

    std::string parse_schema_version();
    std::string parse_panel_sw_version();
    /* The communication method as the document codes it: 0, 1, 3, else -1. */
    int reflect_comm_method_to_ems_json_value(const shared_memory_s *state);

    const std::string &panelSwVersion() const { return panelSwVersion_; }
    const std::string &productSchemaVersion() const { return productSchemaVersion_; }

    /* Edition hooks. */
    virtual int to_json_optional(nlohmann::json &document, const shared_memory_s *state);
    virtual int to_json_specific_controlPanel(nlohmann::json &document, const shared_memory_s *state) = 0;
    virtual int to_json_specificRfDetectors(nlohmann::json &document, const shared_memory_s *state);
    virtual int to_json_specific_sirens(nlohmann::json &document, const shared_memory_s *state);

    /* Section builders; each writes one top-level key and answers 1. */
    int to_json_controlPanel(nlohmann::json &document, const shared_memory_s *state);
    int to_json_rfDetectors(nlohmann::json &document, const shared_memory_s *state);
    int to_json_keyFobs(nlohmann::json &document, const shared_memory_s *state);
    int to_json_sirens(nlohmann::json &document, const shared_memory_s *state);
    int to_json_tagReaders(nlohmann::json &document, const shared_memory_s *state);
    int to_json_dialerConfig(nlohmann::json &document, const shared_memory_s *state);
    int to_json_dialers(nlohmann::json &document, const shared_memory_s *state);
    int to_json_dialersSequence(nlohmann::json &document, const shared_memory_s *state);
    int to_json_userInterfaces(nlohmann::json &document, const shared_memory_s *state);
    int to_json_rfInputs(nlohmann::json &document, const shared_memory_s *state);
    int to_json_rfOutputs(nlohmann::json &document, const shared_memory_s *state);
    int to_json_incomingPhones(nlohmann::json &document, const shared_memory_s *state);
    int to_json_outgoingPhones(nlohmann::json &document, const shared_memory_s *state);

    /* The "device" object of the RF device at `globalId` (0 to 205). */
    int to_json_rfCommon(nlohmann::json &block, const shared_memory_s *state, int globalId);

    /* Detector model blocks: globalId 1 to 129, localId = globalId - 1. */
    int to_json_rfMagnets(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId);
    int to_json_rfCam(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId);
    int to_json_rfTrux(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId);
    int to_json_rfZ9SD(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId);
    int to_json_rfQmvep(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId);
    int to_json_rfQmve(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId);
    int to_json_rfQmv(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId);
    int to_json_rfZurk(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId);
    int to_json_rfFog(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId);

    /* RF input and output blocks. */
    int to_json_jy5(nlohmann::json &block, const shared_memory_s *state, int localId);
    int to_json_rfDlck(nlohmann::json &block, const shared_memory_s *state, int globalId, int localId);

    /* Empties `text`, appends the six bytes as decimal numbers joined by ","
     * and answers a copy ("0,1,10,100,200,255"). */
    static std::string sixNumberList(std::string &text, const uint8_t bytes[6]);
    /* A fixed text field up to its first NUL (at most `size` bytes). */
    static std::string fieldText(const char *field, size_t size);
    template <size_t N> static std::string fieldText(const char (&field)[N]) { return fieldText(field, N); }
    template <size_t N> static std::string fieldText(const uint8_t (&field)[N])
    {
        return fieldText(reinterpret_cast<const char *>(field), N);
    }
    /* A 32-bit value as 8 upper-case hexadecimal digits ("00001A2B"). */
    static std::string hex8(uint32_t value);

  private:
    std::string panelSwVersion_;
    std::string productSchemaVersion_;
};

class ConfigJsonXel : public ConfigJson {
  public:
    int to_json_specific_controlPanel(nlohmann::json &document, const shared_memory_s *state) override;
    int to_json_specificRfDetectors(nlohmann::json &document, const shared_memory_s *state) override;
    int to_json_specific_sirens(nlohmann::json &document, const shared_memory_s *state) override;
    /* The "device" object of one device; no section calls it. */
    int to_json_rfIntvs(nlohmann::json &document, const shared_memory_s *state, int globalId);
};

class ConfigJsonQubp : public ConfigJson {
  public:
    int to_json_optional(nlohmann::json &document, const shared_memory_s *state) override;
    int to_json_specific_controlPanel(nlohmann::json &document, const shared_memory_s *state) override;
};

#endif /* KITCORE_CONFIG_JSON_H */
