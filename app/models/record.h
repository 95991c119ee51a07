#pragma once
// The record mechanism: one field table per record gives equality, hash, text form, JSON writing
// and the all-or-nothing JSON reader for every record of the client. Record headers include this
// header (it brings the value kinds, collections, AnyValue, DateTime, every enumeration of
// app/enum/enum.h and the JSON library's forward declarations; how an enumeration and its name
// table are declared is in enum_table.h). The bodies of the generated functions are compiled once,
// in the record's own .cpp, through record_impl.h.
//
// Declaring a record
// ------------------
// A record is a plain aggregate with its fields in order, every field with a default member
// initialiser (the declared default; `{}` when there is none), VOSTREL_RECORD, and a constexpr
// field table that lists every field once, in declaration order. Its .cpp includes record_impl.h
// and says VOSTREL_DEFINE_RECORD(Script) in the record's namespace; that is where the functions
// are generated and where a static_assert fails the build when the table lists fewer fields than
// the struct has.
//
//     struct Script {
//         std::string id{};
//         std::string label{};
//         std::string content{};
//
//         VOSTREL_RECORD(Script)
//         static constexpr auto fields() {
//             return std::tuple{
//                 field("id", &Script::id).required(),  // absent or null fails the read
//                 field("label", &Script::label).required(),
//                 field("content", &Script::content).required(),
//             };
//         }
//     };
//
//     struct Tun {
//         bool enable = true;
//         std::string device = "Vostrel";
//         bool autoRoute = false;
//         TunStack stack = TunStack::mixed;
//         List<std::string> dnsHijack = defaultDnsHijack();  // share a constant list
//         List<std::string> routeAddress{};
//         ...
//             field("autoRoute", &Tun::autoRoute).key("auto-route"),      // JSON key differs
//             field("stack", &Tun::stack).fallback(),  // unknown name → the field's default
//     };
//
// A record without a JSON form (it holds an identity field, or is never stored) says
// VOSTREL_VALUE_RECORD / VOSTREL_DEFINE_VALUE_RECORD instead: equality, hash and text form only.
// A generic record (a class template such as Result<T>) says VOSTREL_GENERIC_VALUE_RECORD, whose
// functions are defined in the header for each instantiation.
//
// Field options (each returns a changed copy of the descriptor, so they chain):
//   .key("mixed-port")       JSON key when it differs from the field name.
//   .required()              no default: absent or null fails the read (a type error; for an
//                            enumeration the strict-required message "A value must be provided.
//                            Supported values: …").
//   .transient()             not persisted: never written, never read (keeps its default); still
//                            part of equality, hash, text form and copies.
//   Enumerations (E or std::optional<E>) read strictly by default: absent or null gives the
//   default, an unknown name fails with "`x` is not one of the supported values: a, b".
//   .fallback()              an unknown name (or a non-text) gives the field's default.
//   .fallback(E::always)     an unknown name gives this value; absent still gives the default.
//   .whenAbsent(fn)          the reader's value for an absent/null key when it differs from the
//                            constructor default: `.whenAbsent([] { return 5.0; })`.
//   .readWith(fn)            a tolerant or otherwise departing field reader,
//                            `T fn(const Json* value)`, called with nullptr for absent or null;
//                            replaces every other read rule of the field.
//   .writeWith(fn)           a departing writer, `Json fn(const T& value)`.
//
// A tolerant field (unknown names skipped, the default list when absent) and a transient one:
//
//     List<DashboardWidget> readDashboardWidgets(const Json* value);   // throws for a non-array
//     ...
//         field("dashboardWidgets", &AppSettingProps::dashboardWidgets)
//             .readWith(&readDashboardWidgets),
//         field("isUpdating", &Profile::isUpdating).transient(),
//
// Inside a readWith function the generic readers are at hand: readValue<List<std::string>>(*v),
// Tun::fromJson(*v), JsonKind<E>::match(*v) (an enumeration value or nothing).
//
// Field kinds: see value_kind.h and value_json.h (text, integers as std::int64_t, reals, booleans,
// enumerations, DateTime, Duration, AnyValue, Number, List/Set/Map, std::optional, nested records
// by value, std::shared_ptr<const Record> for shared records, std::shared_ptr<X> for identity
// fields).
//
// Using a record
// --------------
//     Script s{.id = "1", .label = "a", .content = "..."};
//     auto next = s; next.label = "b";                        // copy with a replacement
//     auto cleared = with(profile, [](Profile& p) { p.label = std::nullopt; });  // same, in one go
//     s == next; s.hashCode(); s.toString();                  // "Script(id: 1, label: b, ...)"
//     Json j = s.toJson();  std::string text = dumpJson(j);
//     std::string same = s.toJsonText();                      // the same text, written directly
//     Script back = Script::fromJson(j);                      // throws ModelError
//     auto shared = std::make_shared<const Config>(config);   // "the very same object": pointer ==
//
// Record-specific departures are written out only for the departing part: a field readWith /
// writeWith, or a static function beside the generated reader for a whole-record rule, e.g.
//
//     static ThemeProps safeFromJson(const Json* json) {
//         if (json == nullptr) return ThemeProps{};
//         try { return fromJson(*json); } catch (const ModelError&) { return ThemeProps{}; }
//     }
//
// A record whose text form needs another name (a generic record such as Result<T>) declares
// `static std::string textName()`, used in place of recordName in the text form.
//
// Threading: records are immutable values once shared; every function here is reentrant.

#include <array>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/enum/enum.h"
#include "app/enum/model_error.h"
#include "app/models/any_value.h"
#include "app/models/collections.h"
#include "app/models/date_time.h"
#include "app/models/json_fwd.h"
#include "app/models/value_kind.h"

namespace vostrel {

namespace record_detail {

struct NotAnEnumeration {};

template <class T>
struct EnumBase {
    using type = NotAnEnumeration;
};
template <Enumeration E>
struct EnumBase<E> {
    using type = E;
};
template <Enumeration E>
struct EnumBase<std::optional<E>> {
    using type = E;
};

}  // namespace record_detail

// The enumeration behind an enumeration field (E or std::optional<E>).
template <class T>
using EnumFieldBase = typename record_detail::EnumBase<T>::type;
template <class T>
inline constexpr bool isEnumerationField =
    !std::is_same_v<EnumFieldBase<T>, record_detail::NotAnEnumeration>;

template <class R, class T>
struct FieldDescriptor {
    using Record = R;
    using Type = T;

    std::string_view name;
    std::string_view jsonKey;
    T R::*member;
    bool isRequired = false;
    bool isTransient = false;
    bool isFallback = false;
    bool hasFallbackValue = false;
    long long fallbackValue = 0;  // the enumeration value, as its position
    T (*absentValue)() = nullptr;
    T (*reader)(const Json*) = nullptr;
    Json (*writer)(const T&) = nullptr;

    constexpr FieldDescriptor key(std::string_view k) const {
        FieldDescriptor f = *this;
        f.jsonKey = k;
        return f;
    }
    constexpr FieldDescriptor required() const {
        FieldDescriptor f = *this;
        f.isRequired = true;
        return f;
    }
    constexpr FieldDescriptor transient() const {
        FieldDescriptor f = *this;
        f.isTransient = true;
        return f;
    }
    constexpr FieldDescriptor fallback() const requires isEnumerationField<T> {
        FieldDescriptor f = *this;
        f.isFallback = true;
        return f;
    }
    constexpr FieldDescriptor fallback(EnumFieldBase<T> value) const requires
        isEnumerationField<T> {
        FieldDescriptor f = *this;
        f.isFallback = true;
        f.hasFallbackValue = true;
        f.fallbackValue = static_cast<long long>(value);
        return f;
    }
    constexpr FieldDescriptor whenAbsent(T (*fn)()) const {
        FieldDescriptor f = *this;
        f.absentValue = fn;
        return f;
    }
    constexpr FieldDescriptor readWith(T (*fn)(const Json*)) const {
        FieldDescriptor f = *this;
        f.reader = fn;
        return f;
    }
    constexpr FieldDescriptor writeWith(Json (*fn)(const T&)) const {
        FieldDescriptor f = *this;
        f.writer = fn;
        return f;
    }
};

template <class R, class T>
constexpr FieldDescriptor<R, T> field(std::string_view name, T R::*member) {
    return FieldDescriptor<R, T>{name, name, member};
}

template <class R>
concept Record = std::is_class_v<R> && requires {
    { R::recordName } -> std::convertible_to<std::string_view>;
    R::fields();
};

namespace record_detail {

// Counts the members of an aggregate: the largest N for which R{x1..xN} compiles with
// placeholders that convert to anything.
struct AnyField {
    std::size_t index;
    // Only ever named in unevaluated requirements; defined so that records in unnamed namespaces
    // (tests) do not leave an undefined function behind.
    template <class T>
    [[noreturn]] operator T&() const&& {  // NOLINT(google-explicit-constructor)
        std::abort();
    }
};

template <class R, std::size_t... I>
constexpr bool bracedWith(std::index_sequence<I...>) {
    return requires {
        R{AnyField{I}...};
    };
}

template <class R, std::size_t N = 0>
constexpr std::size_t aggregateFieldCount() {
    if constexpr (bracedWith<R>(std::make_index_sequence<N + 1>{})) {
        return aggregateFieldCount<R, N + 1>();
    } else {
        return N;
    }
}

template <class R>
inline constexpr auto kFields = R::fields();

template <class R>
constexpr bool fieldsBelongTo() {
    return std::apply(
        [](const auto&... f) {
            return (std::is_same_v<typename std::decay_t<decltype(f)>::Record, R> && ...);
        },
        kFields<R>);
}

template <class R>
constexpr bool namesAndKeysUnique() {
    constexpr std::size_t n = std::tuple_size_v<std::decay_t<decltype(kFields<R>)>>;
    std::array<std::string_view, n> names{};
    std::array<std::string_view, n> keys{};
    std::array<bool, n> written{};
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
            ((names[i] = f.name, keys[i] = f.jsonKey, written[i] = !f.isTransient, ++i), ...);
        },
        kFields<R>);
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = a + 1; b < n; ++b) {
            if (names[a] == names[b])
                return false;
            if (written[a] && written[b] && keys[a] == keys[b])
                return false;
        }
    }
    return true;
}

// Proves the table once per record, wherever the record is first compared, printed or read.
template <class R>
constexpr bool checkTable() {
    static_assert(std::is_aggregate_v<R>, "a record is a plain aggregate");
    static_assert(fieldsBelongTo<R>(), "every field of the table must be a member of the record");
    static_assert(std::tuple_size_v<std::decay_t<decltype(kFields<R>)>> == aggregateFieldCount<R>(),
                  "the field table must list every field of the record");
    static_assert(namesAndKeysUnique<R>(), "field names and JSON keys must be unique");
    return true;
}

template <class R>
std::size_t recordTypeHash() {
    return std::hash<std::string_view>{}(R::recordName);
}

}  // namespace record_detail

template <Record R>
bool recordEquals(const R& a, const R& b) {
    static_assert(record_detail::checkTable<R>());
    if (&a == &b)
        return true;
    return std::apply(
        [&](const auto&... f) {
            return (ValueKind<typename std::decay_t<decltype(f)>::Type>::equals(a.*f.member,
                                                                                b.*f.member) &&
                    ...);
        },
        record_detail::kFields<R>);
}

template <Record R>
std::size_t recordHash(const R& r) {
    static_assert(record_detail::checkTable<R>());
    std::size_t h = record_detail::recordTypeHash<R>();
    std::apply(
        [&](const auto&... f) {
            ((h = hashCombine(
                  h, ValueKind<typename std::decay_t<decltype(f)>::Type>::hash(r.*f.member))),
             ...);
        },
        record_detail::kFields<R>);
    return h;
}

template <Record R>
std::string recordTextName() {
    if constexpr (requires { R::textName(); }) {
        return R::textName();
    } else {
        return std::string(R::recordName);
    }
}

template <Record R>
void appendRecordText(std::string& out, const R& r) {
    static_assert(record_detail::checkTable<R>());
    out += recordTextName<R>();
    out += '(';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                if (!first)
                    out += ", ";
                first = false;
                out += field.name;
                out += ": ";
                ValueKind<typename std::decay_t<decltype(field)>::Type>::text(out, r.*field.member);
            };
            (one(f), ...);
        },
        record_detail::kFields<R>);
    out += ')';
}

template <Record R>
std::string recordText(const R& r) {
    std::string out;
    appendRecordText(out, r);
    return out;
}

// A copy of `record` changed by `change` (copy-with in one expression).
template <class R, class Change>
R with(R record, Change&& change) {
    std::forward<Change>(change)(record);
    return record;
}

// Record kinds: records compare, hash and print through their own (out-of-line) functions, so a
// record holding another never compiles the other's field table again.
template <Record R>
struct ValueKind<R> {
    static bool equals(const R& a, const R& b) { return a == b; }
    static std::size_t hash(const R& v) { return v.hashCode(); }
    static void text(std::string& out, const R& v) { v.appendText(out); }
    static std::string name() { return recordTextName<R>(); }
};

// A record shared by pointer compares by value (after the identity test); null equals only null.
template <Record R>
struct ValueKind<std::shared_ptr<const R>> {
    using Ptr = std::shared_ptr<const R>;
    static bool equals(const Ptr& a, const Ptr& b) {
        if (a == b)
            return true;
        return a && b && *a == *b;
    }
    static std::size_t hash(const Ptr& v) { return v ? v->hashCode() : value_detail::kNullHash; }
    static void text(std::string& out, const Ptr& v) {
        if (v) {
            v->appendText(out);
        } else {
            out += "null";
        }
    }
    static std::string name() { return recordTextName<R>(); }
};

}  // namespace vostrel

// Inside a record's body: its name for the text form and the hash, ==/!= (a hidden friend, found
// by argument-dependent lookup), hashCode(), toString() and appendText(out). Defined by
// VOSTREL_DEFINE_VALUE_RECORD (record_impl.h).
#define VOSTREL_VALUE_RECORD(Type)                        \
    static constexpr std::string_view recordName = #Type; \
    friend bool operator==(const Type& a, const Type& b); \
    std::size_t hashCode() const;                         \
    std::string toString() const;                         \
    void appendText(std::string& out) const;

// The same plus the JSON form: toJson(), toJsonText(), appendJsonText(out) and the static
// fromJson(). Defined by VOSTREL_DEFINE_RECORD (record_impl.h).
#define VOSTREL_RECORD(Type)                     \
    VOSTREL_VALUE_RECORD(Type)                   \
    ::vostrel::Json toJson() const;              \
    std::string toJsonText() const;              \
    void appendJsonText(std::string& out) const; \
    static Type fromJson(const ::vostrel::Json& json);

// A generic record's value functions, defined here for each instantiation (no JSON form).
#define VOSTREL_GENERIC_VALUE_RECORD(Type)                     \
    static constexpr std::string_view recordName = #Type;      \
    friend bool operator==(const Type& lhs, const Type& rhs) { \
        return ::vostrel::recordEquals(lhs, rhs);              \
    }                                                          \
    std::size_t hashCode() const {                             \
        return ::vostrel::recordHash(*this);                   \
    }                                                          \
    std::string toString() const {                             \
        return ::vostrel::recordText(*this);                   \
    }                                                          \
    void appendText(std::string& out) const {                  \
        ::vostrel::appendRecordText(out, *this);               \
    }
