#pragma once
// The runtime configuration last sent to the core, kept for diagnostics (the developer page, the
// support bundle) as its compact JSON text: the parsed document of a ten-thousand-proxy profile
// holds several times the text and would stay alive for nothing between two looks at it.
//
// An immutable value; building one encodes, config() decodes on each call. Safe to hand to a
// worker thread.

#include <memory>
#include <string>

#include "app/models/any_value.h"
#include "app/models/collections.h"

namespace vostrel {

class SetupSnapshot {
  public:
    explicit SetupSnapshot(const Map<std::string, AnyValue>& config);

    // The configuration as it was sent (same keys in the same order, same values).
    Map<std::string, AnyValue> config() const;
    // Its compact JSON text.
    const std::string& text() const noexcept { return *text_; }

  private:
    std::shared_ptr<const std::string> text_;
};

}  // namespace vostrel
