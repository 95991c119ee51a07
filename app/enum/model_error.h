#pragma once
// Errors of the record readers and of the enumeration parsers. One exception type with a kind
// (STYLE: errors carry a kind, not only a text); what() is the stable message, which for the
// enumeration read modes is exactly the text callers and logs rely on.
//
// It sits with the enumerations, the lower of the two folders, so that records include it from
// here and the enumerations never include the records.
//
// `where()` names the record field that failed ("Config.profiles[3].id"), for logs only; it is
// filled in while the error travels out of nested readers and is never part of what().

#include <exception>
#include <string>
#include <string_view>

namespace vostrel {

enum class ModelErrorKind {
    // A value of the wrong JSON kind, or a required value that is missing.
    type,
    // A text that does not have the required form (a date-time that does not parse).
    format,
    // An enumeration name outside its table (strict read modes).
    argument,
    // An operation the value does not implement (an unknown group configuration name).
    unimplemented,
};

class ModelError : public std::exception {
  public:
    ModelError(ModelErrorKind kind, std::string message)
        : kind_(kind), message_(std::move(message)) {}

    ModelErrorKind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const std::string& where() const noexcept { return where_; }

    // Prepends one step of the field path ("Profile.id", "[3]").
    void addWhere(std::string_view step);

    static ModelError type(std::string message) {
        return {ModelErrorKind::type, std::move(message)};
    }
    static ModelError format(std::string message) {
        return {ModelErrorKind::format, std::move(message)};
    }
    static ModelError argument(std::string message) {
        return {ModelErrorKind::argument, std::move(message)};
    }
    // Carries no message.
    static ModelError unimplemented() { return {ModelErrorKind::unimplemented, std::string()}; }

  private:
    ModelErrorKind kind_;
    std::string message_;
    std::string where_;
};

}  // namespace vostrel
