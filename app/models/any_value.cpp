/*
 * Gives JSON values deep equality, a matching hash and a display text, and builds AnyValue and
 * Number on top of them. jsonEquals and jsonHash walk a document recursively and branch on its
 * kind, with numbers and objects going to helpers of their own. The two must change together:
 * values that compare equal have to hash equal, across the integer, unsigned and real storage
 * kinds as well. AnyValue shares one immutable document between copies, while Number converts
 * itself to a temporary Json to reuse the same rules.
 */
#include "app/models/any_value.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "app/models/hash.h"
#include "app/models/json.h"
#include "app/models/value_text.h"

namespace vostrel {

std::string_view jsonKindName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return "null";
        case Json::value_t::boolean:
            return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "number";
        case Json::value_t::string:
            return "string";
        case Json::value_t::array:
            return "array";
        case Json::value_t::object:
            return "object";
        case Json::value_t::binary:
            return "binary";
    }
    return "null";
}

// Writes compact text on one line with non-ASCII characters left unescaped. The replace handler
// substitutes invalid UTF-8 bytes, where the library's default handler would throw.
std::string dumpJson(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Both powers of two are exact as doubles, whereas the largest int64 and uint64 values would round
// up to them. The range checks therefore use a strict "less than" against these bounds.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// The bit comparison lets a NaN equal an identical NaN; the plain one keeps 0.0 equal to -0.0,
// whose bits differ.
bool realEquals(double a, double b) {
    return a == b || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool realEqualsInteger(double d, std::int64_t i) {
    if (!(d >= -kTwo63 && d < kTwo63) || std::trunc(d) != d)
        return false;
    return static_cast<std::int64_t>(d) == i;
}

bool realEqualsUnsigned(double d, std::uint64_t u) {
    if (!(d >= 0 && d < kTwo64) || std::trunc(d) != d)
        return false;
    return static_cast<std::uint64_t>(d) == u;
}

// Both arguments must be numbers; the pairs of storage kinds are worked off one by one, so the
// last lines can rely on one signed and one unsigned value.
bool numbersEqual(const Json& a, const Json& b) {
    using T = Json::value_t;
    const T ta = a.type();
    const T tb = b.type();
    if (ta == T::number_float && tb == T::number_float) {
        return realEquals(a.get_ref<const Json::number_float_t&>(),
                          b.get_ref<const Json::number_float_t&>());
    }
    if (ta == T::number_float) {
        double d = a.get_ref<const Json::number_float_t&>();
        return tb == T::number_integer
                   ? realEqualsInteger(d, b.get_ref<const Json::number_integer_t&>())
                   : realEqualsUnsigned(d, b.get_ref<const Json::number_unsigned_t&>());
    }
    // Swapping the arguments recurses just once, as the real number is then first and the other is
    // not real.
    if (tb == T::number_float)
        return numbersEqual(b, a);
    if (ta == T::number_integer && tb == T::number_integer) {
        return a.get_ref<const Json::number_integer_t&>() ==
               b.get_ref<const Json::number_integer_t&>();
    }
    if (ta == T::number_unsigned && tb == T::number_unsigned) {
        return a.get_ref<const Json::number_unsigned_t&>() ==
               b.get_ref<const Json::number_unsigned_t&>();
    }
    // One signed, one unsigned.
    std::int64_t i = ta == T::number_integer ? a.get_ref<const Json::number_integer_t&>()
                                             : b.get_ref<const Json::number_integer_t&>();
    std::uint64_t u = ta == T::number_unsigned ? a.get_ref<const Json::number_unsigned_t&>()
                                               : b.get_ref<const Json::number_unsigned_t&>();
    // The sign is tested before the cast, which would otherwise turn -1 into 18446744073709551615
    // and let it equal that unsigned value.
    return i >= 0 && static_cast<std::uint64_t>(i) == u;
}

constexpr std::size_t kNullHash = 0x6e756c6cULL;
constexpr std::size_t kIntegerTag = 0x696e74ULL;
constexpr std::size_t kUnsignedTag = 0x75696e74ULL;
constexpr std::size_t kRealTag = 0x7265616cULL;

std::size_t integerHash(std::int64_t i) {
    return hashCombine(kIntegerTag, static_cast<std::size_t>(i));
}

// Picks the hash by numeric value rather than storage kind, as numbersEqual does: a signed 2, an
// unsigned 2 and 2.0 all end in integerHash(2). The unsigned tag is left for whole values from
// 2^63 up to below 2^64, whether stored as unsigned or real.
std::size_t numberHash(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer:
            return integerHash(value.get_ref<const Json::number_integer_t&>());
        case Json::value_t::number_unsigned: {
            std::uint64_t u = value.get_ref<const Json::number_unsigned_t&>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return integerHash(static_cast<std::int64_t>(u));
            }
            return hashCombine(kUnsignedTag, static_cast<std::size_t>(u));
        }
        default: {
            double d = value.get_ref<const Json::number_float_t&>();
            // NaN fails this test, and infinities pass it but miss both ranges, so they are hashed
            // by their bits below. -0.0 becomes integer 0, matching 0.0.
            if (std::trunc(d) == d) {
                if (d >= -kTwo63 && d < kTwo63)
                    return integerHash(static_cast<std::int64_t>(d));
                if (d >= 0 && d < kTwo64) {
                    return hashCombine(kUnsignedTag,
                                       static_cast<std::size_t>(static_cast<std::uint64_t>(d)));
                }
            }
            // bit_cast needs both types to have the same size, so this compiles only where size_t
            // is as wide as a double.
            return hashCombine(kRealTag, std::bit_cast<std::size_t>(d));
        }
    }
}

const Json* findMember(const Json::object_t::Container& object, const std::string& key) {
    for (const auto& entry : object) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

// Equal sizes plus a match in b for each key of a are enough, given that keys within an object are
// unique.
bool objectsEqual(const Json& a, const Json& b) {
    using Entries = Json::object_t::Container;
    // Viewed as the underlying entry container, the objects can be indexed by position; the equal
    // sizes checked next keep ob[i] in range.
    const auto& oa = static_cast<const Entries&>(a.get_ref<const Json::object_t&>());
    const auto& ob = static_cast<const Entries&>(b.get_ref<const Json::object_t&>());
    if (oa.size() != ob.size())
        return false;
    // Same key order is the common case (both written by the same writer): walk in step and fall
    // back to a lookup for a key that is elsewhere.
    constexpr std::size_t kIndexFrom = 16;
    std::unordered_map<std::string_view, const Json*> index;
    for (std::size_t i = 0; i < oa.size(); ++i) {
        const auto& [key, value] = oa[i];
        const Json* other = nullptr;
        if (ob[i].first == key) {
            other = &ob[i].second;
        } else if (ob.size() < kIndexFrom) {
            other = findMember(ob, key);
        } else {
            // The index is built once, at the first key found out of step, and turns the remaining
            // lookups from linear scans into hash lookups. Its string views and pointers refer
            // into ob, which stays unchanged throughout.
            if (index.empty()) {
                index.reserve(ob.size());
                for (const auto& entry : ob)
                    index.emplace(entry.first, &entry.second);
            }
            auto it = index.find(key);
            if (it != index.end())
                other = it->second;
        }
        if (other == nullptr || !jsonEquals(value, *other))
            return false;
    }
    return true;
}

}  // namespace

bool jsonEquals(const Json& a, const Json& b) {
    if (&a == &b)
        return true;
    // Must precede the type check, since 2 and 2.0 have different types and would be rejected
    // there.
    if (a.is_number() && b.is_number())
        return numbersEqual(a, b);
    // Of two differing types, only null and discarded count as equal, and jsonHash gives both the
    // same hash.
    if (a.type() != b.type())
        return a.is_null() && b.is_null();
    switch (a.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return true;
        case Json::value_t::boolean:
            return a.get<bool>() == b.get<bool>();
        case Json::value_t::string:
            return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
        case Json::value_t::array: {
            const auto& xa = a.get_ref<const Json::array_t&>();
            const auto& xb = b.get_ref<const Json::array_t&>();
            if (xa.size() != xb.size())
                return false;
            for (std::size_t i = 0; i < xa.size(); ++i) {
                if (!jsonEquals(xa[i], xb[i]))
                    return false;
            }
            return true;
        }
        case Json::value_t::object:
            return objectsEqual(a, b);
        case Json::value_t::binary:
            return a.get_binary() == b.get_binary();
        default:
            return false;
    }
}

std::size_t jsonHash(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return kNullHash;
        case Json::value_t::boolean:
            return value.get<bool>() ? 0x74727565ULL : 0x66616c73ULL;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return numberHash(value);
        case Json::value_t::string:
            return std::hash<std::string_view>{}(value.get_ref<const std::string&>());
        case Json::value_t::array: {
            std::size_t h = 0x6c697374ULL;
            for (const auto& element : value)
                h = hashCombine(h, jsonHash(element));
            return h;
        }
        case Json::value_t::object: {
            // Order-independent: a sum of per-entry hashes.
            std::size_t sum = 0;
            for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
                // Key and member are combined before summing, so swapping the values of two keys
                // changes the terms of the sum.
                sum += hashCombine(std::hash<std::string_view>{}(key), jsonHash(member));
            }
            return hashCombine(0x6d6170ULL + value.size(), sum);
        }
        // Binary values land here; equal ones still hash equal, at the price of all of them
        // colliding.
        default:
            return 0;
    }
}

// Appends to out, so nested values share one buffer. The text is for display and cannot be parsed
// back: the string "1" and the number 1 both print as 1.
void appendJsonText(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            out += std::to_string(value.get_ref<const Json::number_integer_t&>());
            return;
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get_ref<const Json::number_unsigned_t&>());
            return;
        case Json::value_t::number_float:
            appendReal(out, value.get_ref<const Json::number_float_t&>());
            return;
        case Json::value_t::string:
            out += value.get_ref<const std::string&>();
            return;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first)
                    out += ", ";
                first = false;
                appendJsonText(out, element);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
                if (!first)
                    out += ", ";
                first = false;
                out += key;
                out += ": ";
                appendJsonText(out, member);
            }
            out += '}';
            return;
        }
        default:
            out += "null";
            return;
    }
}

std::string jsonText(const Json& value) {
    std::string out;
    appendJsonText(out, value);
    return out;
}

namespace {
const Json& nullJson() {
    // A static, so that json() can return a reference that outlives the call even when no document
    // is held.
    static const Json null;
    return null;
}
}  // namespace

// Null is stored as an empty pointer, which saves an allocation and lets sameAs match two nulls.
// The null test is evaluated before the move.
AnyValue::AnyValue(Json value)
    : value_(value.is_null() ? nullptr : std::make_shared<const Json>(std::move(value))) {}

// The text becomes a JSON string; it is not parsed as JSON.
AnyValue::AnyValue(const char* text) : AnyValue(Json(text)) {}

// Adopts the pointer unchanged, so it may hold a document that is itself null; isNull therefore
// checks the content as well as the pointer.
AnyValue::AnyValue(std::shared_ptr<const Json> shared) : value_(std::move(shared)) {}

// The reference stays valid only while some AnyValue or other owner keeps the document alive.
const Json& AnyValue::json() const {
    return value_ ? *value_ : nullJson();
}

bool AnyValue::isNull() const {
    return !value_ || value_->is_null();
}
bool AnyValue::isString() const {
    return value_ && value_->is_string();
}
bool AnyValue::isBool() const {
    return value_ && value_->is_boolean();
}
bool AnyValue::isNumber() const {
    return value_ && value_->is_number();
}
bool AnyValue::isArray() const {
    return value_ && value_->is_array();
}
bool AnyValue::isObject() const {
    return value_ && value_->is_object();
}

Json Number::toJson() const {
    return isReal_ ? Json(real_) : Json(integer_);
}
std::size_t Number::hashCode() const {
    return jsonHash(toJson());
}
std::string Number::toString() const {
    return jsonText(toJson());
}
// Goes through jsonEquals, so Number(2) equals Number(2.0) although one is whole and the other
// real.
bool operator==(const Number& a, const Number& b) {
    return jsonEquals(a.toJson(), b.toJson());
}

}  // namespace vostrel
