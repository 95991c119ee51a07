// The settings hub: the language and theme rows, in developer mode the basic configuration and
// the application settings, then under "other" the update check, the disclaimer, in developer
// mode the developer page, and about. The list is rebuilt whenever the stored locale or the
// developer-mode flag changes.
#include <gtkmm/box.h>

#include "app/common/utils.h"
#include "app/controller/app_controller.h"
#include "app/l10n/l10n.h"
#include "app/pages/screens.h"
#include "app/pages/tools/gtk/settings_pages.h"
#include "app/pages/tools/gtk/settings_rows.h"
#include "app/pages/tools/settings_model.h"
#include "app/providers/config.h"
#include "app/widgets/gtk/list_item.h"

namespace vostrel::pages {

namespace {

using settings::makeRow;
using settings::rowIcon;
using settings::text;

// The look shared by the hub's rows. It sets neither a delegate nor a tap, so each caller adds one
// of the two before handing the options to makeRow.
widgets::ListItemOptions hubRow(const std::string& title, const std::string& icon) {
    widgets::ListItemOptions options;
    options.titleText = title;
    options.leading = rowIcon(icon);
    options.padding = widgets::Insets{16, 0, 16, 0};
    return options;
}

// The locale row's change: the stored text. The application loads the language it names and
// tells the open screens.
void chooseLocale(const ScreenDeps& deps, std::optional<std::size_t> index) {
    const std::vector<std::optional<Locale>> options = localeOptions();
    // No index and index 0 both end as nullopt, because the first option is the default one;
    // either way the stored locale is cleared. The bounds test keeps an index past the table from
    // being read.
    const std::optional<Locale> chosen =
        index && *index < options.size() ? options[*index] : std::nullopt;
    const std::optional<std::string> stored = storedLocaleText(chosen);
    // Only the locale member of the state handed in is replaced, so the other application settings
    // pass through unchanged.
    deps.ref.read(providers::appSettingProvider.notifier()).updateState([&](AppSettingProps s) {
        s.locale = stored;
        return s;
    });
}

Gtk::Widget* localeItem(const ScreenDeps& deps) {
    return settings::boundRow(deps, "_LocaleItem", [deps](reactive::Ref& ref) -> Gtk::Widget* {
        // Selecting the locale alone keeps this row from depending on the rest of the application
        // settings.
        const std::optional<std::string> stored = ref.watch(providers::appSettingProvider.select(
            [](const AppSettingProps& s) { return s.locale; }));
        const std::optional<Locale> current = Utils().getLocaleForString(stored);
        const std::vector<std::optional<Locale>> options = localeOptions();
        // The dialog works on positions in localeOptions() rather than on locales. chooseLocale
        // looks the position up in a fresh copy of the same table, so both sides rely on its
        // order: position 4 is zh_CN here and there.
        std::vector<std::size_t> indices;
        for (std::size_t i = 0; i < options.size(); ++i) {
            indices.push_back(i);
        }
        widgets::ListItemOptions row = hubRow(text("language"), "globe");
        row.delegate = std::make_shared<widgets::OptionsDelegate<std::size_t>>(
            text("language"), indices, selectedLocaleOption(current),
            [options](const std::size_t& i) {
                // `options` is captured by value because the label function can run after this
                // builder has returned. Position 0 has no key and takes the default text; position
                // 4 gives the key "zh_CN".
                const std::optional<std::string> key = localeLabelKey(options[i]);
                return key ? text(*key) : text("defaultText");
            },
            [deps](std::optional<std::size_t> index) { chooseLocale(deps, index); });
        return makeRow("_LocaleItem", std::move(row));
    });
}

// Builds a row that opens a page. The row's own title is resolved now, while the page title and
// the body are produced only when the delegate asks for them, which is why the captures are
// copies.
Gtk::Widget* openRow(const std::string& name, const std::string& titleKey,
                     const std::string& pageTitleKey, const std::string& icon,
                     std::function<Gtk::Widget*()> body) {
    widgets::ListItemOptions row = hubRow(text(titleKey), icon);
    auto open = std::make_shared<widgets::OpenDelegate>(
        [pageTitleKey] { return text(pageTitleKey); }, [body] { return body(); });
    row.delegate = open;
    return makeRow(name, std::move(row));
}

// A row whose tap reaches another screen's entry with the row as the opener.
Gtk::Widget* entryRow(const std::string& name, const std::string& titleKey, const std::string& icon,
                      std::function<void(Gtk::Widget&)> onTap) {
    widgets::ListItemOptions options = hubRow(text(titleKey), icon);
    // The tap handler needs the row, but it has to be in the options before makeRow creates that
    // row. The shared cell bridges this: the handler keeps a copy of the shared pointer, and the
    // cell is filled once the row exists. Until then the null test makes a tap do nothing.
    auto self = std::make_shared<Gtk::Widget*>(nullptr);
    options.onTap = [self, onTap] {
        if (*self != nullptr) {
            onTap(**self);
        }
    };
    widgets::ListItem* row = makeRow(name, std::move(options));
    *self = row;
    return row;
}

// Turns a kind chosen by hubRows into its widget. The switch covers all eight kinds and has no
// default, so a kind added to the enum needs a case here; otherwise it reaches the nullptr at the
// end, which the caller puts into the section untested. The handlers copy `deps` because they run
// long after this call.
Gtk::Widget* hubRowView(const ScreenDeps& deps, HubRow kind) {
    switch (kind) {
        case HubRow::locale:
            return localeItem(deps);
        case HubRow::theme:
            return entryRow("_ThemeItem", "theme", "palette",
                            [deps](Gtk::Widget& row) { openThemePage(row, deps); });
        case HubRow::config:
            // The two keys differ on purpose of display: the row is titled by "basicConfig", the
            // opened page by "override".
            return openRow("_ConfigItem", "basicConfig", "override", "sliders-horizontal",
                           [deps] { return buildConfigView(deps); });
        case HubRow::setting:
            return openRow("_SettingItem", "application", "application", "settings",
                           [deps] { return buildApplicationSettingView(deps); });
        case HubRow::update:
            return entryRow("_UpdateItem", "checkUpdate", "refresh-cw",
                            [deps](Gtk::Widget& row) { checkAppUpdateManually(row, deps); });
        case HubRow::disclaimer:
            return entryRow("_DisclaimerItem", "disclaimer", "shield", [deps](Gtk::Widget&) {
                // The handler starts the task and returns without waiting for its outcome; the
                // opener row is not needed here.
                async::spawn(deps.controller.showDisclaimer(true));
            });
        case HubRow::developer:
            return entryRow("_DeveloperItem", "developerMode", "memory-stick",
                            [deps](Gtk::Widget& row) { openDeveloperPage(row, deps); });
        case HubRow::info:
            return entryRow("_InfoItem", "about", "info",
                            [deps](Gtk::Widget& row) { openAboutPage(row, deps); });
    }
    return nullptr;
}

}  // namespace

Gtk::Widget* buildToolsView(const ScreenDeps& deps) {
    return settings::boundRow(deps, "ToolsView", [deps](reactive::Ref& ref) -> Gtk::Widget* {
        // The locale half of the pair is never read below. It is watched so that a language change
        // rebuilds the rows, whose titles were resolved through text() when they were built.
        const auto watched = ref.watch(providers::appSettingProvider.select(
            [](const AppSettingProps& s) { return std::make_pair(s.locale, s.developerMode); }));
        // With developer mode off this gives two setting rows and three others; with it on, four
        // and four.
        const HubRows rows = hubRows(watched.second);
        std::vector<Gtk::Widget*> views;
        // The more-tools block: no navigation item of this client carries the "more" mode.
        std::vector<Gtk::Widget*> settingRows;
        for (HubRow kind : rows.settings) {
            settingRows.push_back(hubRowView(deps, kind));
        }
        // No title is passed, so this section has no header, unlike the one below.
        views.push_back(settings::section(settingRows));
        std::vector<Gtk::Widget*> otherRows;
        for (HubRow kind : rows.other) {
            otherRows.push_back(hubRowView(deps, kind));
        }
        views.push_back(settings::section(otherRows, text("other")));
        // The list ends 96 above the bottom (16 of them the list's own padding).
        auto* tail = Gtk::make_managed<Gtk::Box>();
        // A width of -1 sets no minimum width; only the height is requested.
        tail->set_size_request(-1, 80);
        views.push_back(tail);
        auto* list = widgets::generateListView(views);
        list->set_name("tools_list");
        // Lets the list take the spare height of the box that holds it.
        list->set_vexpand(true);
        return list;
    });
}

}  // namespace vostrel::pages
