#pragma once
// ValueKind<T>: equality, hash, text form, kind name and JSON conversion of every kind of value a
// record field can hold. The record mechanism (record.h) and the collections dispatch on it;
// records themselves get their ValueKind in record.h.
//
// Every kind offers:
//     static bool equals(const T&, const T&);
//     static std::size_t hash(const T&);
//     static void text(std::string& out, const T&);     // the text form
//     static std::string name();                         // "String", "int", "List<int>", ...
// and, where the kind has a JSON form:
//     static Json write(const T&);
//     static T read(const Json&);                         // throws ModelError
// and optionally, to write compact text without building a document (writeJsonText falls back to
// dumpJson(write(v)) for kinds without it):
//     static void writeText(std::string& out, const T&);
//
// Kinds: std::string (text), std::int64_t (integer), double (real), bool, enumerations with an
// EnumTraits table, DateTime, Duration, AnyValue, Number, List/Set/Map, std::optional<T>
// (optional), records, std::shared_ptr<const Record> (a shared record, compared by value), and
// std::shared_ptr<X> of any other X (compared by identity: the very same object; no JSON form).
//
// Reading rules: no conversion between texts, numbers and booleans; integers accept any JSON
// number and cut a fraction toward zero (clamped to 64 bits); reals accept any number; an
// enumeration element reads strictly from its wire name; sets collapse repeated elements in order
// of first occurrence. Stateless; thread-safe.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "app/enum/enum_table.h"
#include "app/models/any_value.h"
#include "app/models/collections.h"
#include "app/models/date_time.h"
#include "app/models/hash.h"
#include "app/models/json.h"
#include "app/models/model_error.h"
#include "app/models/value_text.h"

namespace vostrel {

namespace value_detail {

[[noreturn]] void throwTypeError(std::string_view expected, const Json& got);
[[noreturn]] void throwEnumMissing(const std::string& wireList);
[[noreturn]] void throwEnumUnknown(const Json& got, const std::string& wireList);
std::int64_t readInteger(const Json& value);
double readReal(const Json& value);
std::size_t realHash(double value);
bool realEquals(double a, double b);
// Compact JSON of a text, byte for byte what dumpJson gives.
void appendJsonString(std::string& out, std::string_view text);
void appendJsonReal(std::string& out, double value);
void appendJsonInteger(std::string& out, std::int64_t value);

inline constexpr std::size_t kNullHash = 0x6e756c6cULL;

}  // namespace value_detail

template <class T>
concept HasValueKind = requires {
    ValueKind<T>::equals;
};

template <class T>
concept HasJsonKind = requires(const T& v, const Json& j) {
    { ValueKind<T>::write(v) } -> std::same_as<Json>;
    { ValueKind<T>::read(j) } -> std::same_as<T>;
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
template <class T>
Json writeValue(const T& v) {
    return ValueKind<T>::write(v);
}
template <class T>
T readValue(const Json& j) {
    return ValueKind<T>::read(j);
}

// Compact JSON text of a value, the same text as dumpJson(writeValue(v)) without building the
// document in between (kinds that have no writeText of their own go through the document).
template <class T>
void writeJsonText(std::string& out, const T& v) {
    if constexpr (requires { ValueKind<T>::writeText(out, v); }) {
        ValueKind<T>::writeText(out, v);
    } else {
        out += dumpJson(ValueKind<T>::write(v));
    }
}
template <class T>
std::string toJsonText(const T& v) {
    std::string out;
    writeJsonText(out, v);
    return out;
}

template <>
struct ValueKind<std::string> {
    static bool equals(const std::string& a, const std::string& b) { return a == b; }
    static std::size_t hash(const std::string& v) { return std::hash<std::string>{}(v); }
    static void text(std::string& out, const std::string& v) { out += v; }
    static std::string name() { return "String"; }
    static Json write(const std::string& v) { return v; }
    static void writeText(std::string& out, const std::string& v) {
        value_detail::appendJsonString(out, v);
    }
    static std::string read(const Json& j) {
        if (!j.is_string())
            value_detail::throwTypeError("String", j);
        return j.get_ref<const std::string&>();
    }
};

template <>
struct ValueKind<std::int64_t> {
    static bool equals(std::int64_t a, std::int64_t b) { return a == b; }
    static std::size_t hash(std::int64_t v) { return hashMix(static_cast<std::size_t>(v)); }
    static void text(std::string& out, std::int64_t v) { out += std::to_string(v); }
    static std::string name() { return "int"; }
    static Json write(std::int64_t v) { return v; }
    static void writeText(std::string& out, std::int64_t v) {
        value_detail::appendJsonInteger(out, v);
    }
    static std::int64_t read(const Json& j) { return value_detail::readInteger(j); }
};

template <>
struct ValueKind<double> {
    static bool equals(double a, double b) { return value_detail::realEquals(a, b); }
    static std::size_t hash(double v) { return value_detail::realHash(v); }
    static void text(std::string& out, double v) { appendReal(out, v); }
    static std::string name() { return "double"; }
    static Json write(double v) { return v; }
    static void writeText(std::string& out, double v) { value_detail::appendJsonReal(out, v); }
    static double read(const Json& j) { return value_detail::readReal(j); }
};

template <>
struct ValueKind<bool> {
    static bool equals(bool a, bool b) { return a == b; }
    static std::size_t hash(bool v) { return v ? 0x74727565ULL : 0x66616c73ULL; }
    static void text(std::string& out, bool v) { out += v ? "true" : "false"; }
    static std::string name() { return "bool"; }
    static Json write(bool v) { return v; }
    static void writeText(std::string& out, bool v) { out += v ? "true" : "false"; }
    static bool read(const Json& j) {
        if (!j.is_boolean())
            value_detail::throwTypeError("bool", j);
        return j.get<bool>();
    }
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
    static Json write(E v) {
        if constexpr (enumHasNumericWire<E>()) {
            return enumWireNumber(v);
        } else {
            return std::string(enumWire(v));
        }
    }
    static void writeText(std::string& out, E v) {
        if constexpr (enumHasNumericWire<E>()) {
            value_detail::appendJsonInteger(out, enumWireNumber(v));
        } else {
            value_detail::appendJsonString(out, enumWire(v));
        }
    }
    // The value whose wire name (or number) is j exactly, or nothing.
    static std::optional<E> match(const Json& j) {
        if constexpr (enumHasNumericWire<E>()) {
            if (!j.is_number())
                return std::nullopt;
            for (const auto& entry : EnumTraits<E>::entries) {
                if (jsonEquals(j, Json(entry.number)))
                    return entry.value;
            }
            return std::nullopt;
        } else {
            if (!j.is_string())
                return std::nullopt;
            return enumFromWire<E>(j.get_ref<const std::string&>());
        }
    }
    // Strict: null fails with "A value must be provided. …", an unknown value with
    // "`x` is not one of the supported values: …".
    static E read(const Json& j) {
        if (j.is_null())
            value_detail::throwEnumMissing(enumWireList<E>());
        if (auto value = match(j))
            return *value;
        value_detail::throwEnumUnknown(j, enumWireList<E>());
    }
};

template <>
struct ValueKind<DateTime> {
    static bool equals(const DateTime& a, const DateTime& b) { return a == b; }
    static std::size_t hash(const DateTime& v) {
        return hashCombine(static_cast<std::size_t>(v.microsecondsSinceEpoch), v.isUtc);
    }
    static void text(std::string& out, const DateTime& v) { out += v.toString(); }
    static std::string name() { return "DateTime"; }
    static Json write(const DateTime& v) { return v.toIso8601String(); }
    static void writeText(std::string& out, const DateTime& v) {
        value_detail::appendJsonString(out, v.toIso8601String());
    }
    static DateTime read(const Json& j) {
        if (!j.is_string())
            value_detail::throwTypeError("DateTime", j);
        return DateTime::parse(j.get_ref<const std::string&>());
    }
};

template <>
struct ValueKind<Duration> {
    static bool equals(Duration a, Duration b) { return a == b; }
    static std::size_t hash(Duration v) { return hashMix(static_cast<std::size_t>(v.count())); }
    static void text(std::string& out, Duration v) { appendDurationText(out, v); }
    static std::string name() { return "Duration"; }
    static Json write(Duration v) { return static_cast<std::int64_t>(v.count()); }
    static void writeText(std::string& out, Duration v) {
        value_detail::appendJsonInteger(out, static_cast<std::int64_t>(v.count()));
    }
    static Duration read(const Json& j) { return Duration(value_detail::readInteger(j)); }
};

template <>
struct ValueKind<AnyValue> {
    static bool equals(const AnyValue& a, const AnyValue& b) { return a == b; }
    static std::size_t hash(const AnyValue& v) { return v.hashCode(); }
    static void text(std::string& out, const AnyValue& v) { appendJsonText(out, v.json()); }
    static std::string name() { return "dynamic"; }
    static Json write(const AnyValue& v) { return v.json(); }
    static AnyValue read(const Json& j) { return AnyValue(j); }
};

template <>
struct ValueKind<Number> {
    static bool equals(const Number& a, const Number& b) { return a == b; }
    static std::size_t hash(const Number& v) { return v.hashCode(); }
    static void text(std::string& out, const Number& v) { appendJsonText(out, v.toJson()); }
    static std::string name() { return "num"; }
    static Json write(const Number& v) { return v.toJson(); }
    static Number read(const Json& j) {
        if (j.is_number_float())
            return Number(j.get<double>());
        if (j.is_number_unsigned() &&
            j.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return Number(j.get<double>());
        }
        if (j.is_number())
            return Number(j.get<std::int64_t>());
        value_detail::throwTypeError("num", j);
    }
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
    static Json write(const std::optional<T>& v) requires HasJsonKind<T> {
        return v ? ValueKind<T>::write(*v) : Json();
    }
    static void writeText(std::string& out, const std::optional<T>& v) requires HasJsonKind<T> {
        if (v) {
            writeJsonText(out, *v);
        } else {
            out += "null";
        }
    }
    static std::optional<T> read(const Json& j) requires HasJsonKind<T> {
        if (j.is_null())
            return std::nullopt;
        return ValueKind<T>::read(j);
    }
};

namespace value_detail {

template <class C>
void appendElements(std::string& out, const C& items, char open, char close) {
    out += open;
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            out += ", ";
        first = false;
        ValueKind<typename C::value_type>::text(out, item);
    }
    out += close;
}

template <class C>
void writeArrayText(std::string& out, const C& items) {
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            out += ',';
        first = false;
        writeJsonText(out, item);
    }
    out += ']';
}

template <class T, class Add>
void readArray(const Json& j, std::string_view kind, Add&& add) {
    if (!j.is_array())
        throwTypeError(kind, j);
    std::size_t i = 0;
    for (const auto& element : j) {
        try {
            add(ValueKind<T>::read(element));
        } catch (ModelError& e) {
            e.addWhere("[" + std::to_string(i) + "]");
            throw;
        }
        ++i;
    }
}

}  // namespace value_detail

template <class T>
struct ValueKind<List<T>> {
    static bool equals(const List<T>& a, const List<T>& b) {
        if (a.sameAs(b))
            return true;
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!ValueKind<T>::equals(a[i], b[i]))
                return false;
        }
        return true;
    }
    static std::size_t hash(const List<T>& v) {
        std::size_t h = 0x6c697374ULL;
        for (const auto& item : v)
            h = hashCombine(h, ValueKind<T>::hash(item));
        return h;
    }
    static void text(std::string& out, const List<T>& v) {
        value_detail::appendElements(out, v, '[', ']');
    }
    static std::string name() { return "List<" + ValueKind<T>::name() + ">"; }
    static Json write(const List<T>& v) requires HasJsonKind<T> {
        Json out = Json::array();
        auto& array = out.get_ref<Json::array_t&>();
        array.reserve(v.size());
        for (const auto& item : v)
            array.push_back(ValueKind<T>::write(item));
        return out;
    }
    static void writeText(std::string& out, const List<T>& v) requires HasJsonKind<T> {
        value_detail::writeArrayText(out, v);
    }
    static List<T> read(const Json& j) requires HasJsonKind<T> {
        std::vector<T> items;
        if (j.is_array())
            items.reserve(j.size());
        value_detail::readArray<T>(j, "List", [&](T item) { items.push_back(std::move(item)); });
        return List<T>(std::move(items));
    }
};

template <class T>
struct ValueKind<Set<T>> {
    static bool equals(const Set<T>& a, const Set<T>& b) {
        if (a.sameAs(b))
            return true;
        if (a.size() != b.size())
            return false;
        for (const auto& item : a) {
            if (!b.contains(item))
                return false;
        }
        return true;
    }
    static std::size_t hash(const Set<T>& v) {
        std::size_t sum = 0;
        for (const auto& item : v)
            sum += ValueKind<T>::hash(item);
        return hashCombine(0x736574ULL + v.size(), sum);
    }
    static void text(std::string& out, const Set<T>& v) {
        value_detail::appendElements(out, v, '{', '}');
    }
    static std::string name() { return "Set<" + ValueKind<T>::name() + ">"; }
    static Json write(const Set<T>& v) requires HasJsonKind<T> {
        Json out = Json::array();
        for (const auto& item : v)
            out.push_back(ValueKind<T>::write(item));
        return out;
    }
    static void writeText(std::string& out, const Set<T>& v) requires HasJsonKind<T> {
        value_detail::writeArrayText(out, v);
    }
    static Set<T> read(const Json& j) requires HasJsonKind<T> {
        std::vector<T> items;
        value_detail::readArray<T>(j, "Set", [&](T item) { items.push_back(std::move(item)); });
        return Set<T>(std::move(items));
    }
};

template <class K, class V>
struct ValueKind<Map<K, V>> {
    static bool equals(const Map<K, V>& a, const Map<K, V>& b) {
        if (a.sameAs(b))
            return true;
        if (a.size() != b.size())
            return false;
        const auto& ea = a.entries();
        const auto& eb = b.entries();
        for (std::size_t i = 0; i < ea.size(); ++i) {
            // Same key order is the common case; look the key up only when it is elsewhere.
            const V* other = ValueKind<K>::equals(ea[i].first, eb[i].first) ? &eb[i].second
                                                                            : b.find(ea[i].first);
            if (other == nullptr || !ValueKind<V>::equals(ea[i].second, *other))
                return false;
        }
        return true;
    }
    static std::size_t hash(const Map<K, V>& v) {
        std::size_t sum = 0;
        for (const auto& [key, value] : v) {
            sum += hashCombine(ValueKind<K>::hash(key), ValueKind<V>::hash(value));
        }
        return hashCombine(0x6d6170ULL + v.size(), sum);
    }
    static void text(std::string& out, const Map<K, V>& v) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : v) {
            if (!first)
                out += ", ";
            first = false;
            ValueKind<K>::text(out, key);
            out += ": ";
            ValueKind<V>::text(out, value);
        }
        out += '}';
    }
    static std::string name() {
        return "Map<" + ValueKind<K>::name() + ", " + ValueKind<V>::name() + ">";
    }
    static Json write(const Map<K, V>& v) requires std::same_as<K, std::string> && HasJsonKind<V> {
        Json out = Json::object();
        // Keys of a Map are unique: append without the object's own (linear) key search.
        auto& entries = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
        entries.reserve(v.size());
        for (const auto& [key, value] : v)
            entries.emplace_back(key, ValueKind<V>::write(value));
        return out;
    }
    static void writeText(std::string& out, const Map<K, V>& v) requires
        std::same_as<K, std::string> && HasJsonKind<V> {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : v) {
            if (!first)
                out += ',';
            first = false;
            value_detail::appendJsonString(out, key);
            out += ':';
            writeJsonText(out, value);
        }
        out += '}';
    }
    static Map<K, V> read(const Json& j) requires std::same_as<K, std::string> && HasJsonKind<V> {
        if (!j.is_object())
            value_detail::throwTypeError("Map", j);
        std::vector<std::pair<K, V>> entries;
        entries.reserve(j.size());
        for (const auto& [key, value] : j.get_ref<const Json::object_t&>()) {
            try {
                entries.emplace_back(key, ValueKind<V>::read(value));
            } catch (ModelError& e) {
                e.addWhere("[" + key + "]");
                throw;
            }
        }
        return Map<K, V>(std::move(entries));
    }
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
