// The application settings: the provider-settings override with its banner, nine switches (four
// of them locked while the override is off), opening the logs folder and clearing all data.
#include <gtkmm/box.h>

#include "app/controller/app_controller.h"
#include "app/pages/tools/gtk/settings_pages.h"
#include "app/pages/tools/gtk/settings_rows.h"
#include "app/ports/screen_ports.h"
#include "app/providers/config.h"

namespace vostrel::pages {

namespace {

using settings::boundRow;
using settings::makeRow;
using settings::text;

// `title` and `subtitle` are text keys, not finished strings: they go through text() each time the
// row is built. `field` is a pointer to member, which lets one builder read and write a different
// flag for each table entry.
struct SwitchRowDef {
    const char* name;
    const char* title;
    const char* subtitle;
    bool AppSettingProps::*field;
    // True ties the row to overrideProviderSettings through rowLocked(). False keeps it editable
    // whatever that setting says.
    bool lockable;
};

// Rows 2 to 10, in order.
const std::vector<SwitchRowDef> kAppSwitches = {
    {"MinimizeItem", "minimizeOnExit", "minimizeOnExitDesc", &AppSettingProps::minimizeOnExit,
     true},
    {"AutoLaunchItem", "autoLaunch", "autoLaunchDesc", &AppSettingProps::autoLaunch, false},
    {"SilentLaunchItem", "silentLaunch", "silentLaunchDesc", &AppSettingProps::silentLaunch, true},
    {"AutoRunItem", "autoRun", "autoRunDesc", &AppSettingProps::autoRun, true},
    {"AnimateTabItem", "tabAnimation", "tabAnimationDesc", &AppSettingProps::isAnimateToPage,
     false},
    {"OpenLogsItem", "logcat", "logcatDesc", &AppSettingProps::openLogs, false},
    {"CloseConnectionsItem", "autoCloseConnections", "autoCloseConnectionsDesc",
     &AppSettingProps::closeConnections, false},
    {"UsageItem", "onlyStatisticsProxy", "onlyStatisticsProxyDesc",
     &AppSettingProps::onlyStatisticsProxy, false},
    {"AutoCheckUpdateItem", "autoCheckUpdate", "autoCheckUpdateDesc",
     &AppSettingProps::autoCheckUpdate, true},
};

// The change works on a by-value copy of the settings, sets one member and returns the whole, so
// the other settings carry over. It captures `field` and `value` by reference, so it has to run
// before this call returns.
void setField(const ScreenDeps& deps, bool AppSettingProps::*field, bool value) {
    deps.ref.read(providers::appSettingProvider.notifier()).updateState([&](AppSettingProps s) {
        s.*field = value;
        return s;
    });
}

// `def` is captured by value. The copy stays good because its strings are literals and its field
// is a member pointer.
Gtk::Widget* appSwitchItem(const ScreenDeps& deps, const SwitchRowDef& def) {
    return boundRow(deps, def.name, [deps, def](reactive::Ref& ref) -> Gtk::Widget* {
        const bool value = ref.watch(providers::appSettingProvider.select(
            [field = def.field](const AppSettingProps& s) { return s.*field; }));
        // For a row that is not lockable the && stops early, so that row never watches the
        // override flag.
        const bool locked =
            def.lockable &&
            rowLocked(ref.watch(providers::appSettingProvider.select(
                [](const AppSettingProps& s) { return s.overrideProviderSettings; })));
        // The handler stays an empty std::function while the row is locked, so the switch has
        // nothing to call. The same `locked` value goes to settings::lockable() below, which keeps
        // look and behaviour in step.
        std::function<void(bool)> changed;
        if (!locked) {
            changed = [deps, field = def.field](bool next) { setField(deps, field, next); };
        }
        return settings::lockable(
            settings::switchRow(def.name, text(def.title), text(def.subtitle), value, changed),
            locked);
    });
}

// This row is not locked itself, since it is the one that lifts the locks. It writes the same
// provider that the lockable rows watch.
Gtk::Widget* appOverrideItem(const ScreenDeps& deps) {
    return boundRow(deps, "OverrideProviderSettingsItem",
                    [deps](reactive::Ref& ref) -> Gtk::Widget* {
                        const bool on = ref.watch(providers::appSettingProvider.select(
                            [](const AppSettingProps& s) { return s.overrideProviderSettings; }));
                        return settings::overrideRow(
                            "OverrideProviderSettingsItem", text("overrideProviderSettings"),
                            text("overrideProviderSettingsDesc"), on, [deps](bool next) {
                                setField(deps, &AppSettingProps::overrideProviderSettings, next);
                            });
                    });
}

// The row shows no setting, so it is made directly with makeRow() and not rebuilt through
// boundRow().
Gtk::Widget* openLogsFolderItem(const ScreenDeps& deps) {
    widgets::ListItemOptions row;
    row.titleText = text("openLogsFolder");
    row.leading = settings::rowIcon("folder-open");
    row.trailing = Gtk::make_managed<widgets::IconView>("chevron-right", 16,
                                                        &widgets::ColorScheme::onSurfaceVariant);
    row.padding = widgets::Insets{16, 0, 16, 0};
    // The tap does not wait for the coroutine. `deps` is copied into the handler because the tap
    // comes long after this function has returned.
    row.onTap = [deps] { async::spawn(openLogsFolder(deps)); };
    auto* item = makeRow("OpenLogsFolderItem", std::move(row));
    item->set_margin_top(16);
    return item;
}

Gtk::Widget* resetAppItem(const ScreenDeps& deps) {
    widgets::ListItemOptions row;
    // The title is passed as a widget instead of `titleText`, because it needs the error colour
    // and a bold weight.
    auto* title = Gtk::make_managed<widgets::ThemedLabel>(text("clearData"), "body-large",
                                                          &widgets::ColorScheme::error);
    title->set_xalign(0);
    Pango::AttrList attributes;
    Pango::Attribute bold = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
    attributes.insert(bold);
    title->set_attributes(attributes);
    row.title = title;
    row.leading = Gtk::make_managed<widgets::IconView>("trash-2", 24, &widgets::ColorScheme::error);
    row.padding = widgets::Insets{16, 0, 16, 0};
    row.onTap = [deps] { async::spawn(clearAllData(deps)); };
    return makeRow("ResetAppItem", std::move(row));
}

}  // namespace

// The order here is the order on the page: the override row, the nine table rows, then the two
// actions, twelve rows in one section.
Gtk::Widget* buildApplicationSettingView(const ScreenDeps& deps) {
    std::vector<Gtk::Widget*> rows = {appOverrideItem(deps)};
    for (const SwitchRowDef& def : kAppSwitches) {
        rows.push_back(appSwitchItem(deps, def));
    }
    rows.push_back(openLogsFolderItem(deps));
    rows.push_back(resetAppItem(deps));
    auto* list = widgets::generateListView(widgets::generateSection(rows));
    list->set_name("ApplicationSettingView");
    list->set_vexpand(true);
    return list;
}

// `deps` is taken by value so that the coroutine frame owns its copy. A reference could dangle
// once the tap handler that spawned it has returned.
async::Future<void> openLogsFolder(ScreenDeps deps) {
    async::Future<void> opening = deps.ports.openLogsFolder();
    co_await opening;
}

// Asks, clears, then ends the process, in that order. `deps` is by value for the same reason as in
// openLogsFolder().
async::Future<void> clearAllData(ScreenDeps deps) {
    MessageRequest request;
    request.title = text("clearData");
    request.text = text("clearDataTip");
    async::Future<std::optional<bool>> asking = deps.ports.showMessage(std::move(request));
    const std::optional<bool> answer = co_await asking;
    // Goes on only for an explicit yes. A `false` and an empty answer both differ from
    // optional(true), so both leave the data untouched.
    if (answer != std::optional<bool>(true)) {
        co_return;
    }
    // Awaited before anything closes, so the exit does not start while the clearing is still under
    // way.
    async::Future<void> clearing = deps.controller.handleClear();
    co_await clearing;
    // The process ends as every exit of the client does: the window's close (status 0).
    if (WindowPort* window = deps.ports.desktop().window) {
        window->close();
    } else {
        // Without a desktop window there is nothing to close, so the exit goes through the port
        // instead.
        deps.ports.exitApp();
    }
}

}  // namespace vostrel::pages
