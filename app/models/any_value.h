#pragma once
// Any-value fields and plain JSON numbers, with the deep value semantics records need.
//
// AnyValue holds whatever JSON value it was given (null, boolean, number, text, list or map, to
// any depth) as a shared immutable document: copying is a reference-count increment and two
// copies are the very same value (identity fast path). Equality is deep: lists by position, maps
// in any key order, numbers by numeric value (2 equals 2.0), reals also by bit pattern (a NaN
// equals the identical NaN). The hash is consistent with that equality.
//
// Number keeps a JSON number as it was read, whole or with a fraction, and compares by value.
//
// Both are immutable and may be shared between threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/models/json_fwd.h"

namespace vostrel {

bool jsonEquals(const Json& a, const Json& b);
std::size_t jsonHash(const Json& value);
// The text form of a JSON value as records print it: texts without quotes, null as null, reals
// as appendReal, lists "[a, b]", maps "{key: value}".
void appendJsonText(std::string& out, const Json& value);
std::string jsonText(const Json& value);

class AnyValue {
  public:
    // JSON null.
    AnyValue() = default;
    AnyValue(Json value);  // NOLINT(google-explicit-constructor): any JSON value is an AnyValue
    AnyValue(const char* text);  // NOLINT(google-explicit-constructor)
    explicit AnyValue(std::shared_ptr<const Json> shared);

    const Json& json() const;
    bool isNull() const;
    bool isString() const;
    bool isBool() const;
    bool isNumber() const;
    bool isArray() const;
    bool isObject() const;
    // The very same held document (or both null).
    bool sameAs(const AnyValue& other) const { return value_ == other.value_; }

    std::size_t hashCode() const { return jsonHash(json()); }
    std::string toString() const { return jsonText(json()); }

    friend bool operator==(const AnyValue& a, const AnyValue& b) {
        return a.sameAs(b) || jsonEquals(a.json(), b.json());
    }

  private:
    std::shared_ptr<const Json> value_;
};

class Number {
  public:
    constexpr Number() = default;
    constexpr Number(std::int64_t value)
        : integer_(value) {}                          // NOLINT(google-explicit-constructor)
    constexpr Number(int value) : integer_(value) {}  // NOLINT(google-explicit-constructor)
    constexpr Number(double value)                    // NOLINT(google-explicit-constructor)
        : isReal_(true), real_(value) {}

    constexpr bool isInteger() const { return !isReal_; }
    constexpr bool isReal() const { return isReal_; }
    constexpr std::int64_t integerValue() const { return integer_; }
    constexpr double realValue() const { return real_; }
    double toDouble() const { return isReal_ ? real_ : static_cast<double>(integer_); }

    Json toJson() const;
    std::size_t hashCode() const;
    std::string toString() const;

    friend bool operator==(const Number& a, const Number& b);

  private:
    bool isReal_ = false;
    std::int64_t integer_ = 0;
    double real_ = 0;
};

}  // namespace vostrel
