#pragma once
// Read-only shared collections held by records: List (ordered), Set (insertion-ordered, unique
// elements) and Map (insertion-ordered keys).
//
// A collection is a thin handle over one immutable container: copying a record copies the handle,
// never the elements, and handing a built vector to a collection takes it over without a copy.
// There is no way to change a collection after construction (the handle offers only const access),
// so a collection may be shared by any number of records and threads.
//
// Equality is deep and starts with an identity test (two handles over the same container are
// equal at once): lists element by element in order; sets and maps in any order. Hashes are
// consistent with that (order-independent for sets and maps). Element equality, hashing and text
// come from ValueKind (value_kind.h), so elements may be any record value kind; the collections'
// own ValueKind is at the end of this header, their JSON form in value_json.h.
//
//     List<std::string> names{"a", "b"};
//     std::vector<Proxy> built = ...;  List<Proxy> proxies(std::move(built));
//     Set<KeyboardModifier> mods{KeyboardModifier::shift, KeyboardModifier::shift};  // one element
//     Map<std::string, std::string> selected{{"Proxy", "HK 01"}};
//     if (const std::string* name = selected.find("Proxy")) ...

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/models/hash.h"
#include "app/models/value_kind.h"

namespace vostrel {

namespace collection_detail {

// Positions by element hash, built for larger collections only (small ones are searched in line).
inline constexpr std::size_t kIndexFrom = 9;
using HashIndex = std::unordered_multimap<std::size_t, std::size_t>;

}  // namespace collection_detail

template <class T>
class List {
  public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

    List() = default;
    List(std::vector<T> items)  // NOLINT(google-explicit-constructor): takes the vector over
        : items_(items.empty() ? nullptr
                               : std::make_shared<const std::vector<T>>(std::move(items))) {}
    List(std::initializer_list<T> items)
        : items_(items.size() == 0 ? nullptr : std::make_shared<const std::vector<T>>(items)) {}
    explicit List(std::shared_ptr<const std::vector<T>> shared) : items_(std::move(shared)) {}

    const std::vector<T>& vector() const { return items_ ? *items_ : emptyItems(); }
    std::size_t size() const { return items_ ? items_->size() : 0; }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return vector().begin(); }
    const_iterator end() const { return vector().end(); }
    const T& operator[](std::size_t i) const { return vector()[i]; }
    const T& at(std::size_t i) const { return vector().at(i); }
    const T& front() const { return vector().front(); }
    const T& back() const { return vector().back(); }

    // The very same container (both empty counts as the same).
    bool sameAs(const List& other) const { return items_ == other.items_; }

    friend bool operator==(const List& a, const List& b) { return ValueKind<List>::equals(a, b); }

  private:
    static const std::vector<T>& emptyItems() {
        static const std::vector<T> none;
        return none;
    }

    std::shared_ptr<const std::vector<T>> items_;
};

template <class T>
class Set {
  public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

    Set() = default;
    // Repeated elements collapse into the first occurrence, whose position is kept.
    Set(std::vector<T> items) {  // NOLINT(google-explicit-constructor)
        if (items.empty())
            return;
        auto storage = std::make_shared<Storage>();
        storage->items.reserve(items.size());
        for (auto& item : items) {
            if (storage->position(item) == kNone)
                storage->add(std::move(item));
        }
        storage_ = std::move(storage);
    }
    Set(std::initializer_list<T> items) : Set(std::vector<T>(items)) {}

    const std::vector<T>& vector() const { return storage_ ? storage_->items : emptyItems(); }
    std::size_t size() const { return vector().size(); }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return vector().begin(); }
    const_iterator end() const { return vector().end(); }
    bool contains(const T& item) const { return storage_ && storage_->position(item) != kNone; }

    bool sameAs(const Set& other) const { return storage_ == other.storage_; }

    friend bool operator==(const Set& a, const Set& b) { return ValueKind<Set>::equals(a, b); }

  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    struct Storage {
        std::vector<T> items;
        collection_detail::HashIndex index;

        std::size_t position(const T& item) const {
            if (items.size() < collection_detail::kIndexFrom) {
                for (std::size_t i = 0; i < items.size(); ++i) {
                    if (ValueKind<T>::equals(items[i], item))
                        return i;
                }
                return kNone;
            }
            auto [from, to] = index.equal_range(ValueKind<T>::hash(item));
            for (auto it = from; it != to; ++it) {
                if (ValueKind<T>::equals(items[it->second], item))
                    return it->second;
            }
            return kNone;
        }
        void add(T item) {
            items.push_back(std::move(item));
            if (items.size() == collection_detail::kIndexFrom) {
                for (std::size_t i = 0; i < items.size(); ++i) {
                    index.emplace(ValueKind<T>::hash(items[i]), i);
                }
            } else if (items.size() > collection_detail::kIndexFrom) {
                index.emplace(ValueKind<T>::hash(items.back()), items.size() - 1);
            }
        }
    };

    static const std::vector<T>& emptyItems() {
        static const std::vector<T> none;
        return none;
    }

    std::shared_ptr<const Storage> storage_;
};

template <class K, class V>
class Map {
  public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<K, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

    Map() = default;
    // A repeated key keeps the position of its first occurrence and the value of its last.
    Map(std::vector<value_type> entries) {  // NOLINT(google-explicit-constructor)
        if (entries.empty())
            return;
        auto storage = std::make_shared<Storage>();
        storage->entries.reserve(entries.size());
        for (auto& entry : entries) {
            std::size_t at = storage->position(entry.first);
            if (at == kNone) {
                storage->add(std::move(entry));
            } else {
                storage->entries[at].second = std::move(entry.second);
            }
        }
        storage_ = std::move(storage);
    }
    Map(std::initializer_list<value_type> entries) : Map(std::vector<value_type>(entries)) {}

    const std::vector<value_type>& entries() const {
        return storage_ ? storage_->entries : emptyEntries();
    }
    std::size_t size() const { return entries().size(); }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return entries().begin(); }
    const_iterator end() const { return entries().end(); }

    // The value of key, or nullptr.
    const V* find(const K& key) const {
        if (!storage_)
            return nullptr;
        std::size_t at = storage_->position(key);
        return at == kNone ? nullptr : &storage_->entries[at].second;
    }
    bool contains(const K& key) const { return find(key) != nullptr; }

    bool sameAs(const Map& other) const { return storage_ == other.storage_; }

    friend bool operator==(const Map& a, const Map& b) { return ValueKind<Map>::equals(a, b); }

  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    struct Storage {
        std::vector<value_type> entries;
        collection_detail::HashIndex index;

        std::size_t position(const K& key) const {
            if (entries.size() < collection_detail::kIndexFrom) {
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    if (ValueKind<K>::equals(entries[i].first, key))
                        return i;
                }
                return kNone;
            }
            auto [from, to] = index.equal_range(ValueKind<K>::hash(key));
            for (auto it = from; it != to; ++it) {
                if (ValueKind<K>::equals(entries[it->second].first, key))
                    return it->second;
            }
            return kNone;
        }
        void add(value_type entry) {
            entries.push_back(std::move(entry));
            if (entries.size() == collection_detail::kIndexFrom) {
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    index.emplace(ValueKind<K>::hash(entries[i].first), i);
                }
            } else if (entries.size() > collection_detail::kIndexFrom) {
                index.emplace(ValueKind<K>::hash(entries.back().first), entries.size() - 1);
            }
        }
    };

    static const std::vector<value_type>& emptyEntries() {
        static const std::vector<value_type> none;
        return none;
    }

    std::shared_ptr<const Storage> storage_;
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
};

}  // namespace vostrel
