#pragma once
// The group rules' texts in the current language.
//
// Threading: main thread only.

#include "app/models/core_reports.h"

namespace vostrel {

class LocalizedGroupTexts final : public GroupTexts {
  public:
    // The current language's word for a proxy the core selects automatically (`smartAuto`).
    std::string smartAuto() const override;
};

}  // namespace vostrel
