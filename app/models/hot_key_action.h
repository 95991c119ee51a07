#pragma once
// A keyboard shortcut (`HotKeyAction`, elements of the configuration's `hotKeyActions`). The
// desktop client keeps the list and writes it back but registers no shortcut from it.
//
// An immutable value (record.h): copy and assign to change, share freely between threads. Reading
// is strict: a missing or unknown action or modifier fails the configuration read.

#include <cstdint>
#include <optional>

#include "app/models/record.h"

namespace vostrel {

struct HotKeyAction {
    HotAction action = HotAction::start;
    // Integer identifier of the shortcut's key.
    std::optional<std::int64_t> key{};
    // Held with the key; repeated names collapse, first-read order is kept.
    Set<KeyboardModifier> modifiers{};

    VOSTREL_RECORD(HotKeyAction)
    static constexpr auto fields() {
        return std::tuple{
            field("action", &HotKeyAction::action).required(),
            field("key", &HotKeyAction::key),
            field("modifiers", &HotKeyAction::modifiers),
        };
    }
};

}  // namespace vostrel
