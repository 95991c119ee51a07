// The Network page: the system proxy and its bypass list, the override switch, TUN and its
// stack, and the network reset.
#include <gtkmm/box.h>

#include "app/controller/app_controller.h"
#include "app/pages/tools/gtk/settings_pages.h"
#include "app/pages/tools/gtk/settings_rows.h"
#include "app/ports/screen_ports.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "platform/common/enum_table.h"

namespace vostrel::pages {

namespace {

using settings::boundRow;
using settings::makeRow;
using settings::text;

// Watches the systemProxy field alone, so a change elsewhere in the network settings need not
// rebuild the row. The lambdas hold deps by value because they run long after this call has
// returned.
Gtk::Widget* systemProxyItem(const ScreenDeps& deps) {
    return boundRow(deps, "SystemProxyItem", [deps](reactive::Ref& ref) -> Gtk::Widget* {
        const bool on = ref.watch(providers::networkSettingProvider.select(
            [](const NetworkProps& n) { return n.systemProxy; }));
        return settings::switchRow("SystemProxyItem", text("systemProxy"), text("systemProxyDesc"),
                                   on, [deps](bool next) {
                                       // The updater gets the settings by value, changes one field
                                       // and hands the whole struct back, which keeps the other
                                       // fields as they were. It borrows `next` by reference, so
                                       // it has to run before this callback returns.
                                       deps.ref.read(providers::networkSettingProvider.notifier())
                                           .updateState([&](NetworkProps n) {
                                               n.systemProxy = next;
                                               return n;
                                           });
                                   });
    });
}

// A plain row without a binding, since it shows no state of its own; the list is watched by the
// page it opens.
Gtk::Widget* bypassDomainItem(const ScreenDeps& deps) {
    widgets::ListItemOptions row;
    row.titleText = text("bypassDomain");
    row.subtitleText = text("bypassDomainDesc");
    row.padding = widgets::Insets{16, 0, 16, 0};
    // Title and body are handed over as functions, so the editor is built when the delegate asks
    // for it and not along with this row.
    auto open = std::make_shared<widgets::OpenDelegate>(
        [] { return text("bypassDomain"); }, [deps] { return buildBypassDomainView(deps); });
    open->action = [deps] { return settings::resetButton([deps] { resetBypassDomain(deps); }); };
    row.delegate = open;
    return makeRow("BypassDomainItem", std::move(row));
}

// Writes the flag that tunStackItem also watches: one press here redraws this row, with or without
// its banner, and rebuilds the stack row with its lock worked out afresh.
Gtk::Widget* networkOverrideItem(const ScreenDeps& deps) {
    return boundRow(deps, "OverrideNetworkSettingsItemNetwork",
                    [deps](reactive::Ref& ref) -> Gtk::Widget* {
                        const bool on = ref.watch(providers::appSettingProvider.select(
                            [](const AppSettingProps& s) { return s.overrideNetworkSettings; }));
                        return settings::overrideRow(
                            "OverrideNetworkSettingsItemNetwork", text("overrideNetworkSettings"),
                            text("overrideNetworkSettingsDesc"), on, [deps](bool next) {
                                deps.ref.read(providers::appSettingProvider.notifier())
                                    .updateState([&](AppSettingProps s) {
                                        s.overrideNetworkSettings = next;
                                        return s;
                                    });
                            });
                    });
}

// The change goes through switchTun instead of a direct write, so that turning TUN on also reaches
// the controller. Unlike the stack row, this one is not locked by the override flag.
Gtk::Widget* tunItem(const ScreenDeps& deps) {
    return boundRow(deps, "TUNItem", [deps](reactive::Ref& ref) -> Gtk::Widget* {
        const bool on = ref.watch(providers::tunSwitchProvider);
        return settings::switchRow("TUNItem", text("tun"), text("tunDesc"), on,
                                   [deps](bool next) { switchTun(deps, next); });
    });
}

// Depends on two slices, the stack in the Clash config and the override flag in the application
// settings; a change of either builds the row again and logs both values.
Gtk::Widget* tunStackItem(const ScreenDeps& deps) {
    return boundRow(deps, "TunStackItem", [deps](reactive::Ref& ref) -> Gtk::Widget* {
        const TunStack stack = ref.watch(providers::patchClashConfigProvider.select(
            [](const ClashConfig& c) { return c.tun.stack; }));
        const bool enabled = ref.watch(providers::appSettingProvider.select(
            [](const AppSettingProps& s) { return s.overrideNetworkSettings; }));
        deps.ports.log("TunStackItem.build: stack=" + std::string(enumName(stack)) +
                       ", isEnabled=" + (enabled ? "true" : "false"));
        widgets::ListItemOptions row;
        row.titleText = text("stackMode");
        row.subtitleText = std::string(enumName(stack));
        row.padding = widgets::Insets{16, 0, 16, 0};
        // The choices appear as gvisor, system, mixed, named by the same enumName that fills the
        // subtitle, so the row and its options cannot disagree on a label.
        row.delegate = std::make_shared<widgets::OptionsDelegate<TunStack>>(
            text("stackMode"),
            std::vector<TunStack>{TunStack::gvisor, TunStack::system, TunStack::mixed}, stack,
            [](const TunStack& s) { return std::string(enumName(s)); },
            [deps](std::optional<TunStack> chosen) {
                // An empty optional means nothing was picked: the config stays as it is and no
                // update is requested.
                if (!chosen) {
                    return;
                }
                // The state is written before the controller is asked for its debounced update, so
                // the new stack is already in place when that call is made.
                deps.ref.read(providers::patchClashConfigProvider.notifier())
                    .updateState([&](const ClashConfig& c) { return withTunStack(c, *chosen); });
                deps.controller.updateClashConfigDebounce();
            });
        // Locking comes last because it may wrap the finished row in another widget, and that
        // wrapper is what the holder must receive.
        return settings::lockable(makeRow("TunStackItem", std::move(row)), rowLocked(enabled));
    });
}

}  // namespace

// Stores the flag first and then, only when enabling, tells the controller, which therefore finds
// TUN already marked as on. Switching off is just the state change.
void switchTun(const ScreenDeps& deps, bool enable) {
    deps.ref.read(providers::patchClashConfigProvider.notifier())
        .updateState([enable](const ClashConfig& c) { return withTunEnable(c, enable); });
    if (enable) {
        deps.controller.tunSwitchedOn();
    }
}

// The switch has no default, which lets a compiler warn when a new enumerator is not handled. A
// value outside the four cases yields nullptr.
Gtk::Widget* buildNetworkRow(const ScreenDeps& deps, NetworkRow row) {
    switch (row) {
        case NetworkRow::systemProxy:
            return systemProxyItem(deps);
        case NetworkRow::bypassDomain:
            return bypassDomainItem(deps);
        case NetworkRow::tun:
            return tunItem(deps);
        case NetworkRow::tunStack:
            return tunStackItem(deps);
    }
    return nullptr;
}

// Flattens two titled sections into one list. The override row is built directly because
// NetworkRow has no case for it here, and it stands above the stack row that it locks.
Gtk::Widget* buildNetworkView(const ScreenDeps& deps) {
    std::vector<Gtk::Widget*> views;
    for (Gtk::Widget* view :
         widgets::generateSection({buildNetworkRow(deps, NetworkRow::systemProxy),
                                   buildNetworkRow(deps, NetworkRow::bypassDomain)},
                                  text("system"))) {
        views.push_back(view);
    }
    for (Gtk::Widget* view : widgets::generateSection(
             {networkOverrideItem(deps), buildNetworkRow(deps, NetworkRow::tun),
              buildNetworkRow(deps, NetworkRow::tunStack)},
             text("options"))) {
        views.push_back(view);
    }
    auto* list = widgets::generateListView(views);
    list->set_name("NetworkListView");
    list->set_vexpand(true);
    return list;
}

// Supplies listEditor with the two ends of a loop: the reader watches the stored list, and the
// writer replaces it, which in turn brings the new list back to the page through that watch.
Gtk::Widget* buildBypassDomainView(const ScreenDeps& deps) {
    return settings::listEditor(
        deps, "bypass_editor", text("bypassDomain"),
        [](reactive::Ref& ref) {
            return ref
                .watch(providers::networkSettingProvider.select(
                    [](const NetworkProps& n) { return n.bypassDomain; }))
                .vector();
        },
        [deps](std::vector<std::string> items) {
            // Reached only with entries that acceptListChange has passed; a refused list stops in
            // listEditor.
            deps.ref.read(providers::networkSettingProvider.notifier())
                .updateState([&](NetworkProps n) {
                    // Moves the items out, so this updater can deliver the list on a single run
                    // only.
                    n.bypassDomain = List<std::string>(std::move(items));
                    return n;
                });
        });
}

// One confirmation covers two slices, the VPN flags and the TUN part of the Clash config. The
// system proxy, the bypass list and the override flag are not written; the bypass list has a reset
// of its own.
void resetNetwork(const ScreenDeps& deps) {
    settings::confirmReset(deps, [deps] {
        deps.ref.read(providers::vpnSettingProvider.notifier()).updateState([](const VpnProps& v) {
            return withDefaultVpnFlags(v);
        });
        deps.ref.read(providers::patchClashConfigProvider.notifier())
            .updateState([](const ClashConfig& c) { return withDefaultTun(c); });
    });
}

// An open bypass editor needs no call from here, since it watches the field that this replaces.
void resetBypassDomain(const ScreenDeps& deps) {
    settings::confirmReset(deps, [deps] {
        deps.ref.read(providers::networkSettingProvider.notifier())
            .updateState([](const NetworkProps& n) { return withDefaultBypass(n); });
    });
}

}  // namespace vostrel::pages
