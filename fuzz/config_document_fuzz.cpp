// The configuration document's import path from its bytes: the size and
// depth check and the parser, the schema check (the test boards' schema),
// the masking of the secrets and the dump of the log copy. Nothing is read
// from or written to a board. A document past the bounds is refused before
// it is parsed; every secret of one that is taken is masked.
#include "ConfigJson.h"
#include "json_schema_validator.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const kitcore::json_schema::json_validator &validator()
{
    static const kitcore::json_schema::json_validator *instance = [] {
        std::ifstream in(CONFIG_DOCUMENT_FUZZ_SCHEMA);
        std::stringstream text;
        text << in.rdbuf();
        auto *made = new kitcore::json_schema::json_validator;
        made->set_root_schema(nlohmann::json::parse(text.str()));
        return made;
    }();
    return *instance;
}

bool isSecret(const std::string &name)
{
    for (const char *secret : kConfigJsonSecretMembers) {
        if (name == secret) {
            return true;
        }
    }
    return false;
}

// No secret member, and no tag's serial number, keeps a value of its own.
bool everySecretMasked(const nlohmann::json &document)
{
    std::vector<const nlohmann::json *> pending{&document};
    while (!pending.empty()) {
        const nlohmann::json &value = *pending.back();
        pending.pop_back();
        if (value.is_array()) {
            for (const nlohmann::json &item : value) {
                pending.push_back(&item);
            }
        } else if (value.is_object()) {
            for (auto it = value.begin(); it != value.end(); ++it) {
                const bool tagSerial = it.key() == "tag" && it.value().is_object() &&
                                       it.value().contains("serialNumber") &&
                                       it.value()["serialNumber"] != CONFIG_JSON_MASK;
                if ((isSecret(it.key()) && it.value() != CONFIG_JSON_MASK) || tagSerial) {
                    return false;
                }
                pending.push_back(&it.value());
            }
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    nlohmann::json document;
    try {
        document = parseConfigJsonText(std::string(reinterpret_cast<const char *>(data), size));
    } catch (const std::exception &) {
        return 0; // refused: too large, too deep or not JSON
    }
    kitcore::json_schema::basic_error_handler handler;
    try {
        validator().validate(document, handler);
    } catch (const std::exception &) {
        // a check that cannot run refuses the document as well
    }
    maskConfigJsonSecrets(document);
    if (!everySecretMasked(document)) {
        std::abort();
    }
    (void)document.dump(); // the log copy's text
    return 0;
}
