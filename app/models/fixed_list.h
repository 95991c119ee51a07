#pragma once

// FixedList<T>: a list that keeps only its newest items, up to a maximum length.
//
// The items live in one growable list that is held, never copied: a list handed to the
// constructor is trimmed in place and shared with the caller, and copyWith() gives a new
// FixedList over the same items. The runtime state relies on this: a notifier makes a copy,
// adds to it and publishes the copy, so watchers see a new object while the items stay shared
// (an add through either object is seen through both).
//
// Threading: not synchronised; used on the UI thread only.

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vostrel {

template <typename T>
class FixedList {
  public:
    using Items = std::vector<T>;

    // Takes `list` (a new empty list when null), trims it to `maxLength` and holds it.
    explicit FixedList(std::size_t maxLength, std::shared_ptr<Items> list = nullptr)
        : maxLength_(maxLength), items_(list ? std::move(list) : std::make_shared<Items>()) {
        trim();
    }

    std::size_t maxLength() const { return maxLength_; }
    std::size_t size() const { return items_->size(); }
    bool empty() const { return items_->empty(); }

    // Appends the item, then drops items from the front until at most maxLength remain.
    void add(T item) {
        items_->push_back(std::move(item));
        trim();
    }

    // Empties the underlying list (seen by every FixedList that shares it).
    void clear() { items_->clear(); }

    // A new FixedList with the same maximum length over the same underlying list.
    FixedList copyWith() const { return FixedList(maxLength_, items_); }

    // A copy of the items, oldest first.
    Items list() const { return *items_; }

    // The item at `index` (0 is the oldest); throws std::out_of_range past the end.
    const T& operator[](std::size_t index) const { return items_->at(index); }

    // Whether both refer to the same underlying list.
    bool sharesItemsWith(const FixedList& other) const { return items_ == other.items_; }

  private:
    void trim() {
        if (items_->size() > maxLength_) {
            const auto excess = static_cast<std::ptrdiff_t>(items_->size() - maxLength_);
            items_->erase(items_->begin(), items_->begin() + excess);
        }
    }

    std::size_t maxLength_;
    std::shared_ptr<Items> items_;
};

}  // namespace vostrel
