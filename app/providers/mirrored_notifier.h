#pragma once
// The base of every settings and runtime notifier, and the provider through which they reach the
// global state.
//
// The application root builds its container with
//     reactive::Container container({providers::globalStateProvider.overrideWithValue(&state)});
// so the global state comes in explicitly; without that override every notifier fails with a
// std::logic_error saying so.
//
// MirroredNotifier: an assignment counts as a change unless the new value is the very same value
// (the container's ChangePolicy: shared pointers by identity, everything else by ==). Each change
// runs the notifier's change handler onUpdate synchronously, before the assignment returns; the
// subclasses' handlers mirror the new value into the global state's Config or AppState, so a
// notifier that is disposed and built again starts from where the old one left off.
//
// Threading: UI thread only, like the container.

#include "platform/reactive/reactive.h"

namespace vostrel {
class GlobalState;
}

namespace vostrel::providers {

using reactive::Ref;

// The global state; overridden by whoever builds the container.
extern const reactive::Provider<GlobalState*> globalStateProvider;

template <class T>
class MirroredNotifier : public reactive::Notifier<T> {
  protected:
    // Binds the notifier to the global state; every subclass's build() calls it first.
    GlobalState& bind(Ref& ref) {
        state_ = ref.watch(globalStateProvider);
        return *state_;
    }
    GlobalState& globalState() const { return *state_; }

  private:
    GlobalState* state_ = nullptr;
};

}  // namespace vostrel::providers
