#pragma once
// The theme manager on the GTK side: applies the text scale of app/manager/theme_manager.h to
// the style-sheet installer (which makes a new measurer and colour cache with it), applies the
// rest of the stored theme (preset, accent, scheme variant, pure black) as it changes, and reports
// the allocation of the application's view on every layout. The desktop has no system insets, so
// the top padding rule has nothing to tame here.
//
// Lifetime: made by the application root over its content widget, which outlives it. Main
// thread only.

#include <gtkmm/widget.h>

#include <functional>
#include <memory>

#include "app/manager/theme_manager.h"

namespace vostrel {

class ThemeManagerView {
  public:
    // `updateViewSize` is AppController::updateViewSize (none while there is no controller).
    ThemeManagerView(Gtk::Widget& content, reactive::Container& ref,
                     std::function<void(ViewSize)> updateViewSize);
    ~ThemeManagerView();
    ThemeManagerView(const ThemeManagerView&) = delete;
    ThemeManagerView& operator=(const ThemeManagerView&) = delete;

    double scale() const { return manager_->scale(); }

  private:
    Gtk::Widget& content_;
    std::unique_ptr<ThemeManager> manager_;
    reactive::Subscription themeFollower_;
    sigc::connection allocation_;
};

}  // namespace vostrel
