/*
 * Keeps one theme in force on a screen: settings are turned into a theme, compared with the
 * current one and, when different, turned into a text scale, fresh measuring helpers and a
 * reloaded style sheet, followed by the change signal. The object registers its own address on the
 * GdkScreen, which is how widgets find it, and withdraws it on destruction.
 */
#include "app/theme/gtk/style_sheet_installer.h"

#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>

#include "app/common/num_ext.h"
#include "app/theme/theme_css.h"
#include "app/theme/theme_log.h"

namespace vostrel::theme {

namespace {
constexpr const char* kScreenKey = "vostrel-style-sheet-installer";
}  // namespace

StyleSheetInstaller* StyleSheetInstaller::forScreen(GdkScreen* screen) {
    if (screen == nullptr)
        return nullptr;
    return static_cast<StyleSheetInstaller*>(g_object_get_data(G_OBJECT(screen), kScreenKey));
}

// measure_ and common_ are built from theme_, which works because the class declares theme_ before
// them.
StyleSheetInstaller::StyleSheetInstaller(Glib::RefPtr<Gdk::Screen> screen,
                                         std::string iconDirectory)
    : screen_(std::move(screen)),
      provider_(Gtk::CssProvider::create()),
      measure_(std::make_unique<Measure>(Measure::of(theme_, 1.0))),
      common_(std::make_unique<CommonTheme>(theme_, 1.0)),
      icons_(std::move(iconDirectory)) {
    provider_->signal_parsing_error().connect(
        [](const Glib::RefPtr<const Gtk::CssSection>&, const Glib::Error& error) {
            themeLog("style sheet: " + error.what());
        });
    Gtk::StyleContext::add_provider_for_screen(screen_, provider_,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data(G_OBJECT(screen_->gobj()), kScreenKey, this);
}

StyleSheetInstaller::~StyleSheetInstaller() {
    // A later installer on the same screen may have taken over the key; its entry must stay.
    if (forScreen(screen_->gobj()) == this)
        g_object_set_data(G_OBJECT(screen_->gobj()), kScreenKey, nullptr);
    Gtk::StyleContext::remove_provider_for_screen(screen_, provider_);
}

double StyleSheetInstaller::platformTextScale() const {
    auto settings = Gtk::Settings::get_for_screen(screen_);
    // GTK gives this setting as DPI times 1024, so 122880 is 120 DPI and a scale of 1.25; unset is
    // -1.
    const int xftDpi = settings->property_gtk_xft_dpi().get_value();
    if (xftDpi <= 0)
        return 1.0;
    return xftDpi / 1024.0 / 96.0;
}

void StyleSheetInstaller::update(const ThemeProps& props, Color accentColor) {
    // Schemes derived in a subtree follow the variant and the accent even when the application
    // theme stays the same (it may be seeded by the configured colour instead).
    // The mesh background's orbs are drawn from the settings too.
    const bool derivedChanged =
        props.schemeVariant != props_.schemeVariant || accentColor != accentColor_ ||
        props.orbColorPrimary != props_.orbColorPrimary ||
        props.orbColorSecondary != props_.orbColorSecondary || props.orbBlur != props_.orbBlur;
    props_ = props;
    accentColor_ = accentColor;
    const bool wasApplied = applied_;
    const Theme before = theme_;
    apply(applicationTheme(props, accentColor, platformTextScale()));
    // apply emits by itself when the theme differs; comparing with the copy taken before keeps one
    // update from signalling twice.
    if (wasApplied && derivedChanged && theme_ == before)
        changed_.emit();
}

void StyleSheetInstaller::apply(const Theme& theme) {
    // applied_ lets the first theme through even if it equals the default-constructed one.
    if (applied_ && theme == theme_)
        return;
    theme_ = theme;
    applied_ = true;
    setCurrentTextScale(theme_.textScale);
    // References obtained earlier from measure() or commonTheme() end here.
    measure_ = std::make_unique<Measure>(Measure::of(theme_, theme_.textScale));
    common_ = std::make_unique<CommonTheme>(theme_, theme_.textScale);
    try {
        provider_->load_from_data(themeCss(theme_));
    } catch (const Glib::Error& error) {
        themeLog("style sheet not applied: " + error.what());
    }
    // Runs after a failed load too, as theme_ and the helpers have already changed.
    changed_.emit();
}

}  // namespace vostrel::theme
