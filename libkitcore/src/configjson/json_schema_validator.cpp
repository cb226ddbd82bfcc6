#include "json_schema_validator.h"

// valijson reports unusable schemas by exception, not by ending the process.
#define VALIJSON_USE_EXCEPTIONS 1

#include <stdexcept>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

namespace kitcore {
namespace json_schema {

namespace {

/* valijson repeats a violation at every object and array above it; those
 * summaries name no constraint of their own and are not reported. */
bool isSummary(const std::string &message)
{
    static const char *const kSummaries[] = {
        "Failed to validate against schema associated with property name",
        "Failed to validate against schema associated with pattern",
        "Failed to validate item #",
        "Failed to validate against child schema #",
        "Failed to validate against additional properties schema",
    };
    for (const char *summary : kSummaries) {
        if (message.rfind(summary, 0) == 0) {
            return true;
        }
    }
    return false;
}

/* valijson's context ("<root>", "[name]", "[3]", ...) as a JSON pointer into
 * `instance`: a bracketed step is an index where the value there is an array,
 * else a member name. */
nlohmann::json::json_pointer pointerOf(const std::vector<std::string> &context, const nlohmann::json &instance,
                                       const nlohmann::json *&value)
{
    nlohmann::json::json_pointer pointer;
    value = &instance;
    for (size_t i = 1; i < context.size(); ++i) {
        const std::string &step = context[i];
        std::string token =
            step.size() >= 2 && step.front() == '[' && step.back() == ']' ? step.substr(1, step.size() - 2) : step;
        pointer /= token;
        if (value == nullptr) {
            continue;
        }
        if (value->is_array()) {
            size_t index = 0;
            try {
                index = std::stoul(token);
            } catch (const std::exception &) {
                value = nullptr;
                continue;
            }
            value = index < value->size() ? &(*value)[index] : nullptr;
        } else if (value->is_object() && value->contains(token)) {
            value = &(*value)[token];
        } else {
            value = nullptr;
        }
    }
    return pointer;
}

} // namespace

struct json_validator::Impl {
    bool haveSchema = false;
    valijson::Schema schema;
};

json_validator::json_validator() : impl_(new Impl) {}

json_validator::~json_validator() = default;

void json_validator::set_root_schema(const nlohmann::json &schema)
{
    // A fresh schema object: a failed parse must not leave half a schema.
    impl_.reset(new Impl);
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    valijson::adapters::NlohmannJsonAdapter adapter(schema);
    // No fetch callback: an outside "$ref" makes the parser throw.
    parser.populateSchema(adapter, impl_->schema);
    impl_->haveSchema = true;
}

nlohmann::json json_validator::validate(const nlohmann::json &instance, basic_error_handler &handler) const
{
    if (!impl_->haveSchema) {
        throw std::logic_error("no root schema is set");
    }
    valijson::Validator validator;
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter target(instance);
    validator.validate(impl_->schema, target, &results);
    valijson::ValidationResults::Error failure;
    while (results.popError(failure)) {
        if (isSummary(failure.description)) {
            continue;
        }
        const nlohmann::json *value = nullptr;
        nlohmann::json::json_pointer pointer = pointerOf(failure.context, instance, value);
        handler.error(pointer, value != nullptr ? *value : nlohmann::json(), failure.description);
    }
    return nlohmann::json();
}

} // namespace json_schema
} // namespace kitcore
