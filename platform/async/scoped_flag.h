#pragma once
// ScopedFlag: holds a busy flag for the life of a scope. It raises the flag when it finds it down
// and lowers it again on every way out of the scope (a return, a co_return, an exception, a
// coroutine frame destroyed while suspended), or earlier through release(). When it finds the
// flag already up, someone else holds it: it leaves the flag alone and never lowers it.
//
// The flag is a plain bool, or any object with `bool value() const` and `void set(bool)` (an
// observable flag whose listeners hear each change). The flag must outlive the holder, or its
// owner's watch is given: a guarded coroutine's frame is destroyed once its owner went, and the
// holder in it then leaves the flag (freed with the owner) alone.
//
// Threading: the flag's thread only, like the flag.

#include <optional>
#include <type_traits>
#include <utility>

#include "platform/async/lifeline.h"

namespace vostrel::async {

template <class Flag>
class ScopedFlag {
  public:
    explicit ScopedFlag(Flag& flag) : flag_(&flag), owns_(!read(flag)) {
        if (owns_) {
            write(flag, true);
        }
    }
    ScopedFlag(Flag& flag, LifeWatch owner) : ScopedFlag(flag) { owner_ = std::move(owner); }
    ~ScopedFlag() { release(); }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

    // True while this holder raised the flag and has not lowered it yet.
    bool owns() const noexcept { return owns_; }
    // Lowers the flag now when this holder raised it; later calls do nothing.
    void release() {
        if (owns_) {
            owns_ = false;
            if (!owner_ || owner_->alive()) {
                write(*flag_, false);
            }
        }
    }

  private:
    static bool read(const Flag& flag) {
        if constexpr (std::is_same_v<Flag, bool>) {
            return flag;
        } else {
            return flag.value();
        }
    }
    static void write(Flag& flag, bool value) {
        if constexpr (std::is_same_v<Flag, bool>) {
            flag = value;
        } else {
            flag.set(value);
        }
    }

    Flag* flag_;
    bool owns_;
    std::optional<LifeWatch> owner_;
};

}  // namespace vostrel::async
