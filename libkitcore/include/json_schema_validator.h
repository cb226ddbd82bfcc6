/*
 * A small JSON-schema validator over valijson: a root schema is set once, and
 * each check reports every violation to an error handler and goes on.
 *
 * Schemas are JSON Schema draft 7 (drafts 4 and 6 as valijson reads them).
 * No outside references are loaded: a "$ref" outside the root schema makes
 * set_root_schema throw. Format checks are valijson's: "date", "time" and
 * "date-time"; other formats are accepted as they are.
 */
#ifndef KITCORE_JSON_SCHEMA_VALIDATOR_H
#define KITCORE_JSON_SCHEMA_VALIDATOR_H

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace kitcore {
namespace json_schema {

/* Receives the violations of one check. The base only records that one came;
 * reset() clears that before another check. */
class basic_error_handler {
  public:
    virtual ~basic_error_handler() = default;
    virtual void error(const nlohmann::json::json_pointer &pointer, const nlohmann::json &instance,
                       const std::string &message)
    {
        (void)pointer;
        (void)instance;
        (void)message;
        error_ = true;
    }
    virtual void reset() { error_ = false; }
    explicit operator bool() const { return error_; }

  protected:
    bool error_ = false;
};

class json_validator {
  public:
    json_validator();
    ~json_validator();
    json_validator(const json_validator &) = delete;
    json_validator &operator=(const json_validator &) = delete;

    /* Throws std::exception when `schema` is not a usable schema. */
    void set_root_schema(const nlohmann::json &schema);
    /* Reports each violation of `instance` (one per failed constraint, not
     * the summaries of the objects and arrays above it) to `handler`. Throws
     * std::logic_error when no root schema is set. Answers an empty document
     * (no defaults are inserted). */
    nlohmann::json validate(const nlohmann::json &instance, basic_error_handler &handler) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace json_schema
} // namespace kitcore

#endif /* KITCORE_JSON_SCHEMA_VALIDATOR_H */
