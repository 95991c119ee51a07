#pragma once
// The bodies of the record mechanism's JSON functions and the macros that generate a record's
// functions. Included only by the .cpp that defines records, once per record:
//
//     #include "app/models/record_impl.h"
//     namespace vostrel {
//     VOSTREL_DEFINE_RECORD(Script)        // for VOSTREL_RECORD
//     VOSTREL_DEFINE_VALUE_RECORD(ViewSize)  // for VOSTREL_VALUE_RECORD
//     }
//
// The record's table is proven there (see checkTable in record.h), and its equality, hash, text
// form, writers and reader are instantiated in that one translation unit.

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>

#include "app/models/record.h"
#include "app/models/value_json.h"

namespace vostrel {

namespace record_detail {

// Finds key in an object, trying the position after the previous match first: objects written by
// the writers list keys in field order, so a read usually never searches.
inline const Json* findKey(const Json::object_t& map, std::string_view key, std::size_t& hint) {
    const auto& object = static_cast<const Json::object_t::Container&>(map);
    const std::size_t n = object.size();
    if (hint < n && object[hint].first == key)
        return &object[hint++].second;
    for (std::size_t i = 0; i < n; ++i) {
        if (object[i].first == key) {
            hint = i + 1;
            return &object[i].second;
        }
    }
    return nullptr;
}

template <class R, class F>
void readField(R& out, const F& f, const Json* value) {
    using T = typename F::Type;
    using E = EnumFieldBase<T>;
    constexpr bool isEnum = isEnumerationField<T>;
    if (f.reader != nullptr) {
        out.*f.member = f.reader(value);
        return;
    }
    if (value == nullptr) {
        if (f.isRequired) {
            if constexpr (isEnum) {
                value_detail::throwEnumMissing(enumWireList<E>());
            } else {
                value_detail::throwTypeError(ValueKind<T>::name(), Json());
            }
        }
        if (f.absentValue != nullptr)
            out.*f.member = f.absentValue();
        return;
    }
    if constexpr (isEnum) {
        if (auto matched = JsonKind<E>::match(*value)) {
            out.*f.member = *matched;
        } else if (!f.isFallback) {
            value_detail::throwEnumUnknown(*value, enumWireList<E>());
        } else if (f.hasFallbackValue) {
            out.*f.member = static_cast<E>(f.fallbackValue);
        } else if (f.absentValue != nullptr) {
            out.*f.member = f.absentValue();
        }
        // Otherwise the field keeps its default.
    } else {
        out.*f.member = JsonKind<T>::read(*value);
    }
}

}  // namespace record_detail

template <Record R>
Json recordToJson(const R& r) {
    static_assert(record_detail::checkTable<R>());
    Json out = Json::object();
    auto& entries = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    entries.reserve(std::tuple_size_v<std::decay_t<decltype(record_detail::kFields<R>)>>);
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                using T = typename std::decay_t<decltype(field)>::Type;
                if (field.isTransient)
                    return;
                entries.emplace_back(std::string(field.jsonKey),
                                     field.writer != nullptr ? field.writer(r.*field.member)
                                                             : JsonKind<T>::write(r.*field.member));
            };
            (one(f), ...);
        },
        record_detail::kFields<R>);
    return out;
}

// The compact JSON text of recordToJson(r), written straight into `out`.
template <Record R>
void appendRecordJsonText(std::string& out, const R& r) {
    static_assert(record_detail::checkTable<R>());
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                if (field.isTransient)
                    return;
                if (!first)
                    out += ',';
                first = false;
                value_detail::appendJsonString(out, field.jsonKey);
                out += ':';
                if (field.writer != nullptr) {
                    out += dumpJson(field.writer(r.*field.member));
                } else {
                    writeJsonText(out, r.*field.member);
                }
            };
            (one(f), ...);
        },
        record_detail::kFields<R>);
    out += '}';
}

// All or nothing: a failure anywhere throws ModelError and produces no record.
template <Record R>
R recordFromJson(const Json& json) {
    static_assert(record_detail::checkTable<R>());
    if (!json.is_object())
        value_detail::throwTypeError(R::recordName, json);
    const auto& object = json.get_ref<const Json::object_t&>();
    R out{};
    std::size_t hint = 0;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                if (field.isTransient)
                    return;
                const Json* value = record_detail::findKey(object, field.jsonKey, hint);
                if (value != nullptr && value->is_null())
                    value = nullptr;
                try {
                    record_detail::readField(out, field, value);
                } catch (ModelError& e) {
                    e.addWhere(field.name);
                    throw;
                }
            };
            (one(f), ...);
        },
        record_detail::kFields<R>);
    return out;
}

}  // namespace vostrel

// Defines what VOSTREL_VALUE_RECORD declares; in the record's namespace. The definitions are
// marked maybe-unused: records local to one file (tests) need not call every function.
#define VOSTREL_DEFINE_VALUE_RECORD(Type)                            \
    [[maybe_unused]] bool operator==(const Type& a, const Type& b) { \
        return ::vostrel::recordEquals(a, b);                        \
    }                                                                \
    [[maybe_unused]] std::size_t Type::hashCode() const {            \
        return ::vostrel::recordHash(*this);                         \
    }                                                                \
    [[maybe_unused]] std::string Type::toString() const {            \
        return ::vostrel::recordText(*this);                         \
    }                                                                \
    [[maybe_unused]] void Type::appendText(std::string& out) const { \
        ::vostrel::appendRecordText(out, *this);                     \
    }

// Defines what VOSTREL_RECORD declares; in the record's namespace.
#define VOSTREL_DEFINE_RECORD(Type)                                      \
    VOSTREL_DEFINE_VALUE_RECORD(Type)                                    \
    [[maybe_unused]] ::vostrel::Json Type::toJson() const {              \
        return ::vostrel::recordToJson(*this);                           \
    }                                                                    \
    [[maybe_unused]] std::string Type::toJsonText() const {              \
        std::string out;                                                 \
        ::vostrel::appendRecordJsonText(out, *this);                     \
        return out;                                                      \
    }                                                                    \
    [[maybe_unused]] void Type::appendJsonText(std::string& out) const { \
        ::vostrel::appendRecordJsonText(out, *this);                     \
    }                                                                    \
    [[maybe_unused]] Type Type::fromJson(const ::vostrel::Json& json) {  \
        return ::vostrel::recordFromJson<Type>(json);                    \
    }
