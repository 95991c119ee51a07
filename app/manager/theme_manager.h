#pragma once
// The theme manager's rules, without the toolkit: the text scale applied below it (the stored
// scale when enabled, else the desktop's factor, always within 0.8 to 1.4), the top padding rule
// (an inset of more than 30 % of the screen's height becomes 20 px), and the view size reported on
// every layout. The GTK side (app/manager/gtk/theme_manager_view) applies the scale to the style
// sheet and reports the application view's allocation. Main thread only.

#include <functional>

#include "app/models/app_state.h"
#include "app/models/theme.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

// The scale the interface uses for `setting` on a desktop whose own factor is `platformFactor`.
double appliedTextScale(const TextScale& setting, double platformFactor);

inline constexpr double kOversizedTopPadding = 20;
// The top padding given to the views: 20 px when `systemTop` exceeds 30 % of `screenHeight`.
double appliedTopPadding(double systemTop, double screenHeight);

class ThemeManager {
  public:
    struct Deps {
        reactive::Container& ref;
        // The desktop's text-scale factor, read once at the first use.
        std::function<double()> platformTextScale;
        // Applies a new scale (a new measurer and colour cache come with it).
        std::function<void(double scale)> applyTextScale;
        // AppController::updateViewSize (stored after the frame).
        std::function<void(ViewSize)> updateViewSize;
    };

    // Applies the current scale at once and follows changes of the stored text scale.
    explicit ThemeManager(Deps deps);
    ThemeManager(const ThemeManager&) = delete;
    ThemeManager& operator=(const ThemeManager&) = delete;

    // A layout pass offered the view this size; reported unless it is the size last reported.
    void onLayout(double width, double height);
    double scale() const { return scale_; }

  private:
    void apply(const TextScale& setting);

    Deps deps_;
    double scale_ = 1;
    std::optional<double> platformFactor_;
    std::optional<ViewSize> lastLayout_;
    reactive::Subscription subscription_;
};

}  // namespace vostrel
