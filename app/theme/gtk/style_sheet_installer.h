#pragma once
// `StyleSheetInstaller`: applies the theme to the whole interface. It keeps the current `Theme`
// (the value custom drawing reads), installs one style sheet generated from it on the screen at
// application priority, sets the text-scale factor that `NumExt.ap` sizes follow, and makes a
// new `Measure` and `CommonTheme` with every new theme. Applying an equal theme does nothing.
// One per screen, for the life of the interface, found from any widget through its screen
// (`forScreen`); main thread only.

#include <gtkmm/cssprovider.h>
#include <sigc++/signal.h>

#include <memory>
#include <optional>

#include "app/theme/gtk/icon_set.h"
#include "app/theme/gtk/measure.h"
#include "app/theme/theme.h"

typedef struct _GdkScreen GdkScreen;

namespace Gdk {
class Screen;
}

namespace vostrel::theme {

class StyleSheetInstaller {
  public:
    StyleSheetInstaller(Glib::RefPtr<Gdk::Screen> screen, std::string iconDirectory);
    ~StyleSheetInstaller();
    StyleSheetInstaller(const StyleSheetInstaller&) = delete;
    StyleSheetInstaller& operator=(const StyleSheetInstaller&) = delete;

    // Builds the application theme from the settings and applies it.
    void update(const ThemeProps& props, Color accentColor);
    // Applies a theme: regenerates and reloads the style sheet when it differs from the current.
    void apply(const Theme& theme);

    // The installer made for `screen`, or nullptr when there is none.
    static StyleSheetInstaller* forScreen(GdkScreen* screen);

    const Theme& theme() const { return theme_; }
    // The settings and the desktop accent the current theme was built from (defaults until
    // `update` is called).
    const ThemeProps& props() const { return props_; }
    Color accentColor() const { return accentColor_; }
    Measure& measure() { return *measure_; }
    CommonTheme& commonTheme() { return *common_; }
    IconSet& icons() { return icons_; }

    // The desktop's text-scale factor (its font DPI against 96), 1 when it says nothing.
    double platformTextScale() const;

    // Emitted after a new theme was applied, or new settings changed what is derived from them;
    // custom widgets queue a redraw.
    sigc::signal<void()>& signalChanged() { return changed_; }

  private:
    Glib::RefPtr<Gdk::Screen> screen_;
    Glib::RefPtr<Gtk::CssProvider> provider_;
    Theme theme_;
    ThemeProps props_;
    Color accentColor_ = kFallbackAccentColor;
    bool applied_ = false;
    std::unique_ptr<Measure> measure_;
    std::unique_ptr<CommonTheme> common_;
    IconSet icons_;
    sigc::signal<void()> changed_;
};

}  // namespace vostrel::theme
