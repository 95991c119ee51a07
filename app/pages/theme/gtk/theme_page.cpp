/*
 * Assembles the theme page and supplies the helpers its sections share. openThemePage() pushes a
 * page whose content comes from buildThemeView(), which stacks the sections in one scrolling
 * column. Data runs in a circle: a control hands a change function to updateTheme() or
 * updateAppSetting(), the provider's notifier applies it, and a reactive binding sets the control
 * from the stored value. The widgets are therefore views of the settings, and a new control needs
 * both halves, the write and the binding.
 */
#include "app/pages/theme/gtk/theme_page.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/grid.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <tuple>

#include "app/l10n/l10n.h"
#include "app/models/json.h"
#include "app/pages/theme/gtk/palette_dialog.h"
#include "app/pages/theme/gtk/theme_paint.h"
#include "app/pages/theme/gtk/theme_sections.h"
#include "app/pages/theme/gtk/theme_slider.h"
#include "app/pages/theme/theme_model.h"
#include "app/ports/screen_ports.h"
#include "app/providers/config.h"
#include "app/theme/color_ext.h"
#include "app/widgets/gtk/animated_wrappers.h"
#include "app/widgets/gtk/color_scheme_box.h"
#include "app/widgets/gtk/common_card.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/small_wrappers.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/animation/controller.h"
#include "platform/animation/curves.h"
#include "platform/animation/frame_ticker.h"
#include "platform/async/lifeline.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace theme_page {

// Looks the texts up at each call, so callers get those current at that moment; a string already
// handed to a widget is not touched by it.
const AppLocalizations& texts() {
    return AppLocalizations::current();
}

// The change function receives the props the notifier holds when it runs, not a copy the caller
// took earlier, and must return the complete props. Altering one field and returning the rest
// keeps all other settings intact. An empty function would throw when called.
void updateTheme(const ScreenDeps& deps, std::function<ThemeProps(ThemeProps)> change) {
    deps.ref.read(providers::themeSettingProvider.notifier())
        .updateState([change](ThemeProps props) { return change(std::move(props)); });
}

// The same contract as updateTheme(), for the application settings.
void updateAppSetting(const ScreenDeps& deps,
                      std::function<AppSettingProps(AppSettingProps)> change) {
    deps.ref.read(providers::appSettingProvider.notifier())
        .updateState([change](AppSettingProps props) { return change(std::move(props)); });
}

// A section of cards: the header (title, icon, actions) above the body, 16 apart; the body with
// 16 of margin left and right.
Gtk::Box* itemCard(const std::string& title, const std::string& icon, Gtk::Widget& body,
                   std::vector<Gtk::Widget*> actions) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_spacing(16);
    auto* iconView = Gtk::make_managed<widgets::IconView>(icon, 24, &ColorScheme::onSurfaceVariant);
    auto* header =
        Gtk::make_managed<widgets::InfoHeader>(widgets::Info{title, iconView}, std::move(actions));
    column->pack_start(*header, Gtk::PACK_SHRINK);
    // Set on the caller's own widget, so start and end margins it had before are replaced.
    body.set_margin_start(16);
    body.set_margin_end(16);
    column->pack_start(body, Gtk::PACK_SHRINK);
    return column;
}

namespace {

using widgets::ColorScheme;

// The value is only the starting state; callers correct it later with setSwitchValue() from their
// binding.
widgets::ListItem* switchRow(const std::string& title, const std::string& icon, bool value,
                             std::function<void(bool)> changed) {
    widgets::ListItemOptions options;
    options.leading =
        Gtk::make_managed<widgets::IconView>(icon, 24, &ColorScheme::onSurfaceVariant);
    options.titleText = title;
    options.titleStyle = "title-small";
    options.padding = widgets::Insets{16, 0, 8, 0};
    options.horizontalTitleGap = 12;
    options.delegate = std::make_shared<widgets::SwitchDelegate>(value, std::move(changed));
    return Gtk::make_managed<widgets::ListItem>(std::move(options));
}

// A switch section: one row that shows one boolean and writes it alone.
Gtk::Widget* switchSection(const ScreenDeps& deps, const std::string& name,
                           const std::string& title, const std::string& icon,
                           std::function<bool(reactive::Ref&)> watch,
                           std::function<void(const ScreenDeps&, bool)> write) {
    // Built as off, since the stored value is not read here; the binding below sets the switch
    // from watch(). The write callback is handed deps, so it needs no captures.
    auto* row = switchRow(title, icon, false, [deps, write](bool value) { write(deps, value); });
    row->set_name(name);
    reactive::bindWidget(*row, deps.ref,
                         [row, watch](reactive::Ref& ref) { row->setSwitchValue(watch(ref)); });
    return row;
}

// The switch, the slider and the percentage all show one setting, textScale, and a single binding
// keeps the three in step.
Gtk::Widget* textScaleSection(const ScreenDeps& deps) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_spacing(8);
    column->set_name("theme_text_scale");
    auto* row = switchRow(texts().textScale(), "type", false, [deps](bool enable) {
        updateTheme(deps, [enable](ThemeProps props) {
            // The flag is stored as a JSON value inside AnyValue, which is why the binding reads
            // it through storedScaleEnabled() and not directly.
            props.textScale.enable = AnyValue(Json(enable));
            return props;
        });
    });
    row->set_name("text_scale_switch");
    column->pack_start(*row, Gtk::PACK_SHRINK);
    auto* sliderRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    sliderRow->set_spacing(32);
    sliderRow->set_margin_start(16);
    sliderRow->set_margin_end(16);
    auto* slider =
        Gtk::make_managed<ThemeSlider>(kMinScale, kMaxScale, std::nullopt, [deps](double value) {
            updateTheme(deps, [value](ThemeProps props) {
                // Limited on the way in, so this slider cannot store a scale that clampScale()
                // would not return.
                props.textScale.scale = AnyValue(Json(clampScale(value)));
                return props;
            });
        });
    slider->set_name("text_scale_slider");
    // Starts disabled until the binding has read the stored flag. It wraps the slider alone, so
    // the percentage beside it stays outside the mask.
    auto* mask = Gtk::make_managed<widgets::DisabledMask>(true);
    mask->add(*slider);
    mask->set_hexpand(true);
    auto* percent =
        Gtk::make_managed<widgets::ThemedLabel>("", "title-medium", &ColorScheme::onSurface);
    percent->set_name("text_scale_value");
    percent->set_margin_end(4);
    sliderRow->pack_start(*mask, Gtk::PACK_EXPAND_WIDGET);
    sliderRow->pack_start(*percent, Gtk::PACK_SHRINK);
    column->pack_start(*sliderRow, Gtk::PACK_SHRINK);
    reactive::bindWidget(*column, deps.ref, [row, slider, mask, percent](reactive::Ref& ref) {
        const TextScale scale = ref.watch(providers::themeSettingProvider.select(
            [](const ThemeProps& p) { return p.textScale; }));
        const bool enabled = storedScaleEnabled(scale);
        const double value = storedScale(scale);
        row->setSwitchValue(enabled);
        // The slider is blocked and masked together; the two calls take opposite flags, so enabled
        // goes to one and its negation to the other.
        slider->setInteractive(enabled);
        mask->setDisabled(!enabled);
        // As with the blur slider, a drag in progress is not overwritten by the stored value.
        if (!slider->pressed()) {
            slider->setValue(value);
        }
        // Limited here as well, because the stored value may come from elsewhere: one outside the
        // range shows the percentage that clampScale() makes of it.
        percent->set_text(scalePercentLabel(clampScale(value)));
    });
    return column;
}

}  // namespace

// Each section binds itself to the settings, so this function only sets the order and the spacing
// and keeps no pointers to them.
Gtk::Widget* buildThemeView(const ScreenDeps& deps) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_spacing(24);
    column->set_margin_bottom(64);
    column->set_margin_top(8);
    column->pack_start(*presetsSection(deps), Gtk::PACK_SHRINK);
    // Back while a colour is marked only leaves the delete mode.
    column->pack_start(*accentSection(deps), Gtk::PACK_SHRINK);
    column->pack_start(*orbsSection(deps), Gtk::PACK_SHRINK);
    // In each switch below, the field selected for reading and the field written must be the same
    // one, or the switch would not follow its own change.
    column->pack_start(
        *switchSection(
            deps, "subscription_logo", texts().subscriptionLogo(), "layers",
            [](reactive::Ref& ref) {
                return ref.watch(providers::appSettingProvider.select(
                    [](const AppSettingProps& p) { return p.applySubscriptionLogo; }));
            },
            [](const ScreenDeps& d, bool value) {
                updateAppSetting(d, [value](AppSettingProps p) {
                    p.applySubscriptionLogo = value;
                    return p;
                });
            }),
        Gtk::PACK_SHRINK);
    column->pack_start(
        *switchSection(
            deps, "subscription_theme", texts().subscriptionTheme(), "palette",
            [](reactive::Ref& ref) {
                return ref.watch(providers::appSettingProvider.select(
                    [](const AppSettingProps& p) { return p.applySubscriptionTheme; }));
            },
            [](const ScreenDeps& d, bool value) {
                updateAppSetting(d, [value](AppSettingProps p) {
                    p.applySubscriptionTheme = value;
                    return p;
                });
            }),
        Gtk::PACK_SHRINK);
    // Unlike the two switches above, this one lives in the theme settings, so it watches and
    // writes the other provider.
    column->pack_start(*switchSection(
                           deps, "pure_black", texts().pureBlackMode(), "moon",
                           [](reactive::Ref& ref) {
                               return ref.watch(providers::themeSettingProvider.select(
                                   [](const ThemeProps& p) { return p.pureBlack; }));
                           },
                           [](const ScreenDeps& d, bool value) {
                               updateTheme(d, [value](ThemeProps p) {
                                   p.pureBlack = value;
                                   return p;
                               });
                           }),
                       Gtk::PACK_SHRINK);
    column->pack_start(*textScaleSection(deps), Gtk::PACK_SHRINK);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_name("theme_view");
    // No sideways scrolling, so the column is laid out to the width of the view; the accent grid
    // depends on that width to choose its number of columns.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*column);
    scroller->show_all();
    return scroller;
}

}  // namespace theme_page

// Title and content are both given as functions, so the texts are looked up and the widgets made
// when the pushed page calls for them.
void openThemePage(Gtk::Widget& opener, const ScreenDeps& deps) {
    widgets::pushPage(
        opener, "theme_page", [] { return theme_page::texts().theme(); },
        [&deps] { return theme_page::buildThemeView(deps); });
}

}  // namespace vostrel::pages
