#pragma once
// JsonKind<T>: the JSON form of every kind of value a record field can hold (the kinds of
// value_kind.h), and the generic entry points writeValue / readValue / writeJsonText. Includes the
// whole JSON library: for the files that define records (record_impl.h) and those that read or
// write documents, never for headers.
//
// A kind with a JSON form offers:
//     static Json write(const T&);
//     static T read(const Json&);                         // throws ModelError
// and optionally, to write compact text without building a document (writeJsonText falls back to
// dumpJson(write(v)) for kinds without it):
//     static void writeText(std::string& out, const T&);
// Enumerations also offer match(json): the value whose wire name (or number) is json, or nothing.
// Identity fields (std::shared_ptr<X> of a non-record) have no JSON form.
//
// Reading rules: no conversion between texts, numbers and booleans; integers accept any JSON
// number and cut a fraction toward zero (clamped to 64 bits); reals accept any number; an
// enumeration element reads strictly from its wire name; sets collapse repeated elements in order
// of first occurrence. Stateless; thread-safe.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/enum/model_error.h"
#include "app/models/any_value.h"
#include "app/models/collections.h"
#include "app/models/json.h"
#include "app/models/value_kind.h"

namespace vostrel {

// Specialised once per kind of value that has a JSON form.
template <class T>
struct JsonKind;

namespace value_detail {

[[noreturn]] void throwTypeError(std::string_view expected, const Json& got);
[[noreturn]] void throwEnumMissing(const std::string& wireList);
[[noreturn]] void throwEnumUnknown(const Json& got, const std::string& wireList);
std::int64_t readInteger(const Json& value);
double readReal(const Json& value);
// Compact JSON of a text, byte for byte what dumpJson gives.
void appendJsonString(std::string& out, std::string_view text);
void appendJsonReal(std::string& out, double value);
void appendJsonInteger(std::string& out, std::int64_t value);

}  // namespace value_detail

template <class T>
concept HasJsonKind = requires(const T& v, const Json& j) {
    { JsonKind<T>::write(v) } -> std::same_as<Json>;
    { JsonKind<T>::read(j) } -> std::same_as<T>;
};

template <class T>
Json writeValue(const T& v) {
    return JsonKind<T>::write(v);
}
template <class T>
T readValue(const Json& j) {
    return JsonKind<T>::read(j);
}

// Compact JSON text of a value, the same text as dumpJson(writeValue(v)) without building the
// document in between (kinds that have no writeText of their own go through the document).
template <class T>
void writeJsonText(std::string& out, const T& v) {
    if constexpr (requires { JsonKind<T>::writeText(out, v); }) {
        JsonKind<T>::writeText(out, v);
    } else {
        out += dumpJson(JsonKind<T>::write(v));
    }
}
template <class T>
std::string toJsonText(const T& v) {
    std::string out;
    writeJsonText(out, v);
    return out;
}

template <>
struct JsonKind<std::string> {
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
struct JsonKind<std::int64_t> {
    static Json write(std::int64_t v) { return v; }
    static void writeText(std::string& out, std::int64_t v) {
        value_detail::appendJsonInteger(out, v);
    }
    static std::int64_t read(const Json& j) { return value_detail::readInteger(j); }
};

template <>
struct JsonKind<double> {
    static Json write(double v) { return v; }
    static void writeText(std::string& out, double v) { value_detail::appendJsonReal(out, v); }
    static double read(const Json& j) { return value_detail::readReal(j); }
};

template <>
struct JsonKind<bool> {
    static Json write(bool v) { return v; }
    static void writeText(std::string& out, bool v) { out += v ? "true" : "false"; }
    static bool read(const Json& j) {
        if (!j.is_boolean())
            value_detail::throwTypeError("bool", j);
        return j.get<bool>();
    }
};

template <Enumeration E>
struct JsonKind<E> {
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
struct JsonKind<DateTime> {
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
struct JsonKind<Duration> {
    static Json write(Duration v) { return static_cast<std::int64_t>(v.count()); }
    static void writeText(std::string& out, Duration v) {
        value_detail::appendJsonInteger(out, static_cast<std::int64_t>(v.count()));
    }
    static Duration read(const Json& j) { return Duration(value_detail::readInteger(j)); }
};

template <>
struct JsonKind<AnyValue> {
    static Json write(const AnyValue& v) { return v.json(); }
    // A text (a whole configuration sent to the core) is escaped straight into `out`, without a
    // second copy of it on the way.
    static void writeText(std::string& out, const AnyValue& v) {
        if (v.json().is_string()) {
            value_detail::appendJsonString(out, v.json().get_ref<const std::string&>());
        } else {
            out += dumpJson(v.json());
        }
    }
    static AnyValue read(const Json& j) { return AnyValue(j); }
};

template <>
struct JsonKind<Number> {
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
struct JsonKind<std::optional<T>> {
    static Json write(const std::optional<T>& v) requires HasJsonKind<T> {
        return v ? JsonKind<T>::write(*v) : Json();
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
        return JsonKind<T>::read(j);
    }
};

namespace value_detail {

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
            add(JsonKind<T>::read(element));
        } catch (ModelError& e) {
            e.addWhere("[" + std::to_string(i) + "]");
            throw;
        }
        ++i;
    }
}

}  // namespace value_detail

template <class T>
struct JsonKind<List<T>> {
    static Json write(const List<T>& v) requires HasJsonKind<T> {
        Json out = Json::array();
        auto& array = out.get_ref<Json::array_t&>();
        array.reserve(v.size());
        for (const auto& item : v)
            array.push_back(JsonKind<T>::write(item));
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
struct JsonKind<Set<T>> {
    static Json write(const Set<T>& v) requires HasJsonKind<T> {
        Json out = Json::array();
        for (const auto& item : v)
            out.push_back(JsonKind<T>::write(item));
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

template <class V>
struct JsonKind<Map<std::string, V>> {
    static Json write(const Map<std::string, V>& v) requires HasJsonKind<V> {
        Json out = Json::object();
        // Keys of a Map are unique: append without the object's own (linear) key search.
        auto& entries = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
        entries.reserve(v.size());
        for (const auto& [key, value] : v)
            entries.emplace_back(key, JsonKind<V>::write(value));
        return out;
    }
    static void writeText(std::string& out, const Map<std::string, V>& v) requires HasJsonKind<V> {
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
    static Map<std::string, V> read(const Json& j) requires HasJsonKind<V> {
        if (!j.is_object())
            value_detail::throwTypeError("Map", j);
        std::vector<std::pair<std::string, V>> entries;
        entries.reserve(j.size());
        for (const auto& [key, value] : j.get_ref<const Json::object_t&>()) {
            try {
                entries.emplace_back(key, JsonKind<V>::read(value));
            } catch (ModelError& e) {
                e.addWhere("[" + key + "]");
                throw;
            }
        }
        return Map<std::string, V>(std::move(entries));
    }
};

// A record with a JSON form (VOSTREL_RECORD in record.h): its own out-of-line reader and writers.
template <class R>
concept JsonRecord = requires(const R& r, const Json& j, std::string& out) {
    R::recordName;
    { r.toJson() } -> std::same_as<Json>;
    r.appendJsonText(out);
    { R::fromJson(j) } -> std::same_as<R>;
};

template <JsonRecord R>
struct JsonKind<R> {
    static Json write(const R& v) { return v.toJson(); }
    static void writeText(std::string& out, const R& v) { v.appendJsonText(out); }
    static R read(const Json& j) { return R::fromJson(j); }
};

// A shared record: null is JSON null.
template <JsonRecord R>
struct JsonKind<std::shared_ptr<const R>> {
    using Ptr = std::shared_ptr<const R>;
    static Json write(const Ptr& v) { return v ? v->toJson() : Json(); }
    static void writeText(std::string& out, const Ptr& v) {
        if (v) {
            v->appendJsonText(out);
        } else {
            out += "null";
        }
    }
    static Ptr read(const Json& j) {
        if (j.is_null())
            return nullptr;
        return std::make_shared<const R>(R::fromJson(j));
    }
};

}  // namespace vostrel
