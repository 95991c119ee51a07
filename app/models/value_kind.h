#pragma once
// ValueKind<T>: equality, hash, text form and kind name of every kind of value a record field can
// hold. The record mechanism (record.h) and the collections dispatch on it; the JSON form of the
// same kinds is JsonKind<T> (value_json.h), kept apart so that headers holding values never need
// the JSON library.
//
// Every kind offers:
//     static bool equals(const T&, const T&);
//     static std::size_t hash(const T&);
//     static void text(std::string& out, const T&);     // the text form
//     static std::string name();                         // "String", "int", "List<int>", ...
//
// Kinds: std::string (text), std::int64_t (integer), double (real), bool, enumerations with an
// EnumTraits table, DateTime, Duration, AnyValue, Number, std::optional<T> (optional), records
// (record.h), List/Set/Map (collections.h), std::shared_ptr<const Record> (a shared record,
// compared by value), and std::shared_ptr<X> of any other X (compared by identity: the very same
// object). Stateless; thread-safe.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "app/models/any_value.h"
#include "app/models/date_time.h"
#include "app/models/hash.h"
#include "app/models/value_text.h"
#include "platform/common/enum_table.h"

namespace vostrel {

// Specialised once per kind of value.
template <class T>
struct ValueKind;

namespace value_detail {

std::size_t realHash(double value);
bool realEquals(double a, double b);

inline constexpr std::size_t kNullHash = 0x6e756c6cULL;

}  // namespace value_detail

template <class T>
concept HasValueKind = requires {
    ValueKind<T>::equals;
};

// Convenience entry points over ValueKind.
template <class T>
bool valueEquals(const T& a, const T& b) {
    return ValueKind<T>::equals(a, b);
}
template <class T>
std::size_t valueHash(const T& v) {
    return ValueKind<T>::hash(v);
}
template <class T>
void appendValueText(std::string& out, const T& v) {
    ValueKind<T>::text(out, v);
}
template <class T>
std::string valueText(const T& v) {
    std::string out;
    ValueKind<T>::text(out, v);
    return out;
}
template <class T>
std::string kindName() {
    return ValueKind<T>::name();
}

template <>
struct ValueKind<std::string> {
    static bool equals(const std::string& a, const std::string& b) { return a == b; }
    static std::size_t hash(const std::string& v) { return std::hash<std::string>{}(v); }
    static void text(std::string& out, const std::string& v) { out += v; }
    static std::string name() { return "String"; }
};

template <>
struct ValueKind<std::int64_t> {
    static bool equals(std::int64_t a, std::int64_t b) { return a == b; }
    static std::size_t hash(std::int64_t v) { return hashMix(static_cast<std::size_t>(v)); }
    static void text(std::string& out, std::int64_t v) { out += std::to_string(v); }
    static std::string name() { return "int"; }
};

template <>
struct ValueKind<double> {
    static bool equals(double a, double b) { return value_detail::realEquals(a, b); }
    static std::size_t hash(double v) { return value_detail::realHash(v); }
    static void text(std::string& out, double v) { appendReal(out, v); }
    static std::string name() { return "double"; }
};

template <>
struct ValueKind<bool> {
    static bool equals(bool a, bool b) { return a == b; }
    static std::size_t hash(bool v) { return v ? 0x74727565ULL : 0x66616c73ULL; }
    static void text(std::string& out, bool v) { out += v ? "true" : "false"; }
    static std::string name() { return "bool"; }
};

template <Enumeration E>
struct ValueKind<E> {
    static bool equals(E a, E b) { return a == b; }
    static std::size_t hash(E v) {
        return hashCombine(std::hash<std::string_view>{}(enumTypeName<E>()),
                           static_cast<std::size_t>(v));
    }
    static void text(std::string& out, E v) {
        out += enumTypeName<E>();
        out += '.';
        out += enumName(v);
    }
    static std::string name() { return std::string(enumTypeName<E>()); }
};

template <>
struct ValueKind<DateTime> {
    static bool equals(const DateTime& a, const DateTime& b) { return a == b; }
    static std::size_t hash(const DateTime& v) {
        return hashCombine(static_cast<std::size_t>(v.microsecondsSinceEpoch), v.isUtc);
    }
    static void text(std::string& out, const DateTime& v) { out += v.toString(); }
    static std::string name() { return "DateTime"; }
};

template <>
struct ValueKind<Duration> {
    static bool equals(Duration a, Duration b) { return a == b; }
    static std::size_t hash(Duration v) { return hashMix(static_cast<std::size_t>(v.count())); }
    static void text(std::string& out, Duration v) { appendDurationText(out, v); }
    static std::string name() { return "Duration"; }
};

template <>
struct ValueKind<AnyValue> {
    static bool equals(const AnyValue& a, const AnyValue& b) { return a == b; }
    static std::size_t hash(const AnyValue& v) { return v.hashCode(); }
    static void text(std::string& out, const AnyValue& v) { appendJsonText(out, v.json()); }
    static std::string name() { return "dynamic"; }
};

template <>
struct ValueKind<Number> {
    static bool equals(const Number& a, const Number& b) { return a == b; }
    static std::size_t hash(const Number& v) { return v.hashCode(); }
    static void text(std::string& out, const Number& v) { out += v.toString(); }
    static std::string name() { return "num"; }
};

template <class T>
struct ValueKind<std::optional<T>> {
    static bool equals(const std::optional<T>& a, const std::optional<T>& b) {
        if (!a || !b)
            return !a && !b;
        return ValueKind<T>::equals(*a, *b);
    }
    static std::size_t hash(const std::optional<T>& v) {
        return v ? ValueKind<T>::hash(*v) : value_detail::kNullHash;
    }
    static void text(std::string& out, const std::optional<T>& v) {
        if (v) {
            ValueKind<T>::text(out, *v);
        } else {
            out += "null";
        }
    }
    static std::string name() { return ValueKind<T>::name() + "?"; }
};

// A field holding an object without value equality of its own compares by identity: equal only
// when both refer to the same object. (Records held through shared_ptr are handled in record.h.)
template <class X>
struct ValueKind<std::shared_ptr<X>> {
    static bool equals(const std::shared_ptr<X>& a, const std::shared_ptr<X>& b) { return a == b; }
    static std::size_t hash(const std::shared_ptr<X>& v) {
        return std::hash<const void*>{}(static_cast<const void*>(v.get()));
    }
    static void text(std::string& out, const std::shared_ptr<X>& v) {
        if (!v) {
            out += "null";
        } else if constexpr (requires { v->toString(); }) {
            out += v->toString();
        } else {
            out += "Instance of '";
            out += name();
            out += "'";
        }
    }
    static std::string name() {
        if constexpr (requires { X::recordName; }) {
            return std::string(X::recordName);
        } else {
            return typeid(X).name();
        }
    }
};

}  // namespace vostrel
