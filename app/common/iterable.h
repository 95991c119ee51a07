#pragma once
// Helpers on lists, iterables and maps.
//
// Pure functions over standard containers; no state. Threading: as the containers passed in.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

namespace vostrel {

namespace ListExt {

// Removes items from the front until at most `n` remain.
template <class T>
void truncate(std::vector<T>& list, std::size_t n) {
    if (list.size() > n) {
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - n));
    }
}

inline constexpr std::size_t kBatchSize = 100;

// Consecutive sub-lists of 100 items, the last one shorter; none for an empty list.
template <class T>
std::vector<std::vector<T>> batch(const std::vector<T>& list) {
    std::vector<std::vector<T>> batches;
    for (std::size_t start = 0; start < list.size(); start += kBatchSize) {
        auto end = std::min(list.size(), start + kBatchSize);
        batches.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(start),
                             list.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return batches;
}

}  // namespace ListExt

namespace IterableExt {

// A lazy view of a range's items with `separator` between each two. It refers to the range, which
// must outlive it; the separator is held by value.
template <class Range>
requires std::ranges::forward_range<Range> && std::ranges::common_range<Range>
class Separated {
  public:
    using Value = std::ranges::range_value_t<Range>;

    Separated(Range& range, Value separator) : range_(&range), separator_(std::move(separator)) {}

    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Value;
        using difference_type = std::ptrdiff_t;
        using pointer = const Value*;
        using reference = const Value&;

        iterator() = default;
        iterator(std::ranges::iterator_t<Range> it, std::ranges::sentinel_t<Range> end,
                 const Value* separator)
            : it_(it), end_(end), separator_(separator) {}

        reference operator*() const { return onSeparator_ ? *separator_ : *it_; }
        pointer operator->() const { return &**this; }
        iterator& operator++() {
            if (onSeparator_) {
                onSeparator_ = false;
            } else {
                ++it_;
                onSeparator_ = it_ != end_;
            }
            return *this;
        }
        iterator operator++(int) {
            iterator copy = *this;
            ++*this;
            return copy;
        }
        friend bool operator==(const iterator& a, const iterator& b) {
            return a.it_ == b.it_ && a.onSeparator_ == b.onSeparator_;
        }

      private:
        std::ranges::iterator_t<Range> it_{};
        std::ranges::sentinel_t<Range> end_{};
        const Value* separator_ = nullptr;
        bool onSeparator_ = false;
    };

    iterator begin() const {
        return iterator(std::ranges::begin(*range_), std::ranges::end(*range_), &separator_);
    }
    iterator end() const {
        return iterator(std::ranges::end(*range_), std::ranges::end(*range_), &separator_);
    }

  private:
    Range* range_;
    Value separator_;
};

template <class Range>
requires std::ranges::forward_range<Range> && std::ranges::common_range<Range> Separated<Range>
separated(Range& range, std::ranges::range_value_t<Range> separator) {
    return Separated<Range>(range, std::move(separator));
}

}  // namespace IterableExt

namespace MapExt {

namespace detail {
template <class V>
bool holdsNone(const V& value) {
    if constexpr (requires { value.has_value(); }) {
        return !value.has_value();
    } else if constexpr (requires { value == nullptr; }) {
        return value == nullptr;
    } else {
        return false;
    }
}
}  // namespace detail

// When `key` is absent or holds none (an empty optional or a null pointer), stores `compute()`
// under it; then gives the stored value.
template <class Map, class Compute>
typename Map::mapped_type& updateCacheValue(Map& map, const typename Map::key_type& key,
                                            Compute compute) {
    auto it = map.find(key);
    if (it == map.end()) {
        it = map.emplace(key, compute()).first;
    } else if (detail::holdsNone(it->second)) {
        it->second = compute();
    }
    return it->second;
}

}  // namespace MapExt

}  // namespace vostrel
