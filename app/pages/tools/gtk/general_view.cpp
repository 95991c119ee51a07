// The basic configuration page and its General page: the fifteen rows, the locks of the
// provider-managed rows, the device-data preference and the port dialog.
#include <gtkmm/box.h>

#include "app/common/device_headers.h"
#include "app/common/preferences.h"
#include "app/controller/app_controller.h"
#include "app/l10n/l10n.h"
#include "app/pages/tools/gtk/settings_pages.h"
#include "app/pages/tools/gtk/settings_rows.h"
#include "app/ports/screen_ports.h"
#include "app/providers/config.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_layers.h"
#include "platform/async/lifeline.h"
#include "platform/common/enum_table.h"

namespace vostrel::pages {

namespace {

using settings::boundRow;
using settings::makeRow;
using settings::rowIcon;
using settings::text;

// uaItem() numbers its choices from 1 for these entries and keeps 0 for the default. Its option
// list is written out as {0, 1, 2}, so adding an agent here also needs an index there.
const std::vector<std::string> kUserAgents = {"norvikx-wave/v1.6.6", "Quellbrook/0.19.23"};

// `change` receives the current config and returns the next one. Callers in this file pass lambdas
// that capture locals by reference, so the change has to run before the call returns.
template <class F>
void updatePatch(const ScreenDeps& deps, F change) {
    deps.ref.read(providers::patchClashConfigProvider.notifier()).updateState(change);
}

// The same pattern for the application settings, which hold the test URL and the network override
// flag.
template <class F>
void updateAppSetting(const ScreenDeps& deps, F change) {
    deps.ref.read(providers::appSettingProvider.notifier()).updateState(change);
}

// Call this after updatePatch(), not before it, so that the new value is already stored. The IPv6,
// LAN and find-process rows use it; the other rows only store their value.
void liveUpdate(const ScreenDeps& deps) {
    deps.controller.updateClashConfigDebounce();
}

// Calling this from a row's builder makes that row depend on the override flag, which is how a
// locked row follows the override switch.
bool overrideNetwork(reactive::Ref& ref) {
    return ref.watch(providers::appSettingProvider.select(
        [](const AppSettingProps& s) { return s.overrideNetworkSettings; }));
}

// The caller names T and the compiler deduces P. The explicit `-> T` fixes the type that is
// watched, so only the projected value matters to the row and not the rest of the config.
template <class T, class P>
T watchPatch(reactive::Ref& ref, P project) {
    return ref.watch(providers::patchClashConfigProvider.select(
        [project](const ClashConfig& c) -> T { return project(c); }));
}

// The common shape of this page's rows. Callers set `delegate` or `onTap` on the result before
// passing it to makeRow().
widgets::ListItemOptions generalIconRow(std::string title, std::optional<std::string> subtitle,
                                        const std::string& icon) {
    widgets::ListItemOptions options;
    options.titleText = std::move(title);
    options.subtitleText = std::move(subtitle);
    options.leading = rowIcon(icon);
    options.padding = widgets::Insets{16, 0, 16, 0};
    return options;
}

// A switch row over one patch field; locked rows take no change.
Gtk::Widget* patchSwitch(const ScreenDeps& deps, const std::string& name, std::string title,
                         std::string subtitle, const std::string& icon, bool ClashConfig::*field,
                         bool lockable, bool live) {
    // Everything is captured by copy, so the builder can run again after the caller's strings are
    // gone. `field` is a member pointer and stays valid.
    return boundRow(deps, name, [=](reactive::Ref& ref) -> Gtk::Widget* {
        const bool value =
            watchPatch<bool>(ref, [field](const ClashConfig& c) { return c.*field; });
        // The override flag is watched only when `lockable` is true. The unified-delay and
        // TCP-concurrent rows pass false and so do not depend on it.
        const bool locked = lockable && rowLocked(overrideNetwork(ref));
        std::function<void(bool)> changed;
        // A locked row keeps an empty handler. When the override flag changes, the builder runs
        // again and decides anew.
        if (!locked) {
            changed = [deps, field, live](bool next) {
                // The lambda takes the config by value, sets the one field in its copy and returns
                // it, so the other fields carry over.
                updatePatch(deps, [&](ClashConfig c) {
                    c.*field = next;
                    return c;
                });
                // Comes after the write, so the update that follows finds the new value in the
                // provider.
                if (live) {
                    liveUpdate(deps);
                }
            };
        }
        return settings::lockable(
            settings::switchRow(name, title, subtitle, value, std::move(changed), icon), locked);
    });
}

// The row that controls the locks stays unlocked itself; otherwise they could not be lifted from
// this page.
Gtk::Widget* overrideNetworkItem(const ScreenDeps& deps, const std::string& name) {
    return boundRow(deps, name, [deps, name](reactive::Ref& ref) -> Gtk::Widget* {
        return settings::overrideRow(name, text("overrideNetworkSettings"),
                                     text("overrideNetworkSettingsDesc"), overrideNetwork(ref),
                                     [deps](bool next) {
                                         // This writes to the application settings, not to the
                                         // patch. The rows that call overrideNetwork() watch this
                                         // flag and pick up the change.
                                         updateAppSetting(deps, [&](AppSettingProps s) {
                                             s.overrideNetworkSettings = next;
                                             return s;
                                         });
                                     });
    });
}

// A log level as the row and its dialog show it.
std::string logLevelText(LogLevel level) {
    // There is no default branch, so a compiler that checks enum switches can point out a new
    // level that has no text.
    switch (level) {
        case LogLevel::debug:
            return text("logLevelDebug");
        case LogLevel::info:
            return text("logLevelInfo");
        case LogLevel::warning:
            return text("logLevelWarning");
        case LogLevel::error:
            return text("logLevelError");
        case LogLevel::silent:
            return text("logLevelSilent");
        case LogLevel::app:
            // Leaves the switch for the final return, which also gives a text for a value outside
            // the enumerators.
            break;
    }
    return text("logLevelApp");
}

Gtk::Widget* logLevelItem(const ScreenDeps& deps) {
    return boundRow(deps, "LogLevelItem", [deps](reactive::Ref& ref) -> Gtk::Widget* {
        const LogLevel level =
            watchPatch<LogLevel>(ref, [](const ClashConfig& c) { return c.logLevel; });
        widgets::ListItemOptions row =
            generalIconRow(text("logLevel"), logLevelText(level), "terminal");
        // The row and the dialog both use logLevelText(), so a level reads the same in both
        // places.
        row.delegate = std::make_shared<widgets::OptionsDelegate<LogLevel>>(
            text("logLevel"),
            std::vector<LogLevel>{LogLevel::debug, LogLevel::info, LogLevel::warning,
                                  LogLevel::error, LogLevel::silent, LogLevel::app},
            level, [](const LogLevel& l) { return logLevelText(l); },
            [deps](std::optional<LogLevel> chosen) {
                // An empty choice keeps the current level. The new level is stored without a
                // liveUpdate().
                if (chosen) {
                    updatePatch(deps, [&](ClashConfig c) {
                        c.logLevel = *chosen;
                        return c;
                    });
                }
            });
        return makeRow("LogLevelItem", std::move(row));
    });
}

Gtk::Widget* uaItem(const ScreenDeps& deps) {
    return boundRow(deps, "UaItem", [deps](reactive::Ref& ref) -> Gtk::Widget* {
        // An empty optional means the default agent; a stored string is the agent itself.
        const std::optional<std::string> ua = watchPatch<std::optional<std::string>>(
            ref, [](const ClashConfig& c) { return c.globalUa; });
        // The index of the radio to preselect: 0 for the default, i + 1 for a listed agent. With
        // "Quellbrook/0.19.23" stored, the match is at i = 1, so `current` becomes 2. A stored
        // agent that is not in the list leaves it empty, and no radio is preselected.
        std::optional<std::size_t> current;
        if (!ua) {
            current = 0;
        }
        // The `ua &&` test keeps the loop from running, and from dereferencing `ua`, when nothing
        // is stored.
        for (std::size_t i = 0; ua && i < kUserAgents.size(); ++i) {
            if (kUserAgents[i] == *ua) {
                current = i + 1;
            }
        }
        // Shows the stored text as it is, so an agent outside the list is still visible on the
        // row.
        widgets::ListItemOptions row =
            generalIconRow("UA", ua.value_or(text("defaultText")), "globe");
        row.delegate = std::make_shared<widgets::OptionsDelegate<std::size_t>>(
            "UA", std::vector<std::size_t>{0, 1, 2}, current,
            [](const std::size_t& i) { return i == 0 ? text("defaultText") : kUserAgents[i - 1]; },
            [deps](std::optional<std::size_t> chosen) {
                // No choice (dismissed, or the selected radio pressed again) stores no agent.
                std::optional<std::string> next;
                // Undoes the shift of one: choice 2 stores kUserAgents[1]. Choice 0 leaves `next`
                // empty, which is how the default is stored.
                if (chosen && *chosen > 0) {
                    next = kUserAgents[*chosen - 1];
                }
                updatePatch(deps, [&](ClashConfig c) {
                    c.globalUa = next;
                    return c;
                });
            });
        return makeRow("UaItem", std::move(row));
    });
}

// The interval is a number in the config but text in the dialog: std::to_string() fills the input
// and parseInteger() reads the answer back.
Gtk::Widget* keepAliveItem(const ScreenDeps& deps) {
    return boundRow(deps, "KeepAliveIntervalItem", [deps](reactive::Ref& ref) -> Gtk::Widget* {
        const std::int64_t value =
            watchPatch<std::int64_t>(ref, [](const ClashConfig& c) { return c.keepAliveInterval; });
        widgets::ListItemOptions row =
            generalIconRow(text("keepAliveIntervalDesc"),
                           AppLocalizations::current().secondsCount(value), "clock");
        auto input = std::make_shared<widgets::InputDelegate>(
            text("keepAliveIntervalDesc"), std::to_string(value),
            [deps](std::optional<std::string> answer) {
                // The dialog was closed without an answer, so the interval stays.
                if (!answer) {
                    return;
                }
                // Text that does not parse as an integer is dropped and the stored interval is
                // kept.
                if (std::optional<std::int64_t> parsed = parseInteger(*answer)) {
                    updatePatch(deps, [&](ClashConfig c) {
                        c.keepAliveInterval = *parsed;
                        return c;
                    });
                }
            });
        input->suffixText = text("seconds");
        // The reset value is text because it goes into the input like typed text. It is written
        // out here, while the test URL takes its reset value from the settings type.
        input->resetValue = "30";
        input->validator = settings::validatorOf(&validateKeepAlive, text("interval"));
        row.delegate = input;
        return makeRow("KeepAliveIntervalItem", std::move(row));
    });
}

// Unlike most rows here, this one reads and writes the application settings, so it uses
// updateAppSetting() and not updatePatch().
Gtk::Widget* testUrlItem(const ScreenDeps& deps) {
    return boundRow(deps, "TestUrlItem", [deps](reactive::Ref& ref) -> Gtk::Widget* {
        const std::string url = ref.watch(providers::appSettingProvider.select(
            [](const AppSettingProps& s) { return s.testUrl; }));
        widgets::ListItemOptions row = generalIconRow(text("testUrl"), url, "link");
        auto input = std::make_shared<widgets::InputDelegate>(
            text("testUrl"), url, [deps](std::optional<std::string> answer) {
                // validateTestUrl() returns an error or nothing, so the write happens only for an
                // answer that was given and passed. The dialog uses the same function as its
                // validator.
                if (answer && !validateTestUrl(*answer)) {
                    updateAppSetting(deps, [&](AppSettingProps s) {
                        s.testUrl = *answer;
                        return s;
                    });
                }
            });
        // Taken from a default-constructed settings object, so a changed default is followed here
        // without an edit.
        input->resetValue = AppSettingProps{}.testUrl;
        input->validator = settings::validatorOf(&validateTestUrl, text("testUrl"));
        row.delegate = input;
        return makeRow("TestUrlItem", std::move(row));
    });
}

// The row shows the mixed port alone; the other four ports appear only in the dialog.
Gtk::Widget* portItem(const ScreenDeps& deps) {
    return boundRow(deps, "PortItem", [deps](reactive::Ref& ref) -> Gtk::Widget* {
        const std::int64_t mixed =
            watchPatch<std::int64_t>(ref, [](const ClashConfig& c) { return c.mixedPort; });
        const bool locked = rowLocked(overrideNetwork(ref));
        widgets::ListItemOptions row =
            generalIconRow(text("port"), std::to_string(mixed), "network");
        // The tap handler needs the row's widget as its anchor, but it has to be set before
        // makeRow() creates that widget. The shared cell solves this: the handler captures it
        // empty, and it is filled once the item exists.
        auto self = std::make_shared<Gtk::Widget*>(nullptr);
        row.onTap = [self, deps] {
            // Covers the time before the cell is filled.
            if (*self != nullptr) {
                showPortDialog(**self, deps);
            }
        };
        widgets::ListItem* item = makeRow("PortItem", std::move(row));
        *self = item;
        // The lock is applied to the finished item, since `onTap` is set whether or not the row is
        // locked.
        return settings::lockable(item, locked);
    });
}

// The row's own text does not depend on the stored hosts, so it is not bound. The editor watches
// them while it is open.
Gtk::Widget* hostsItem(const ScreenDeps& deps) {
    widgets::ListItemOptions row = generalIconRow(text("hosts"), text("hostsDesc"), "server");
    row.delegate = std::make_shared<widgets::OpenDelegate>(
        [] { return text("hosts"); },
        [deps] {
            return settings::mapEditor(
                deps, "hosts_editor", text("hosts"),
                [](reactive::Ref& ref) {
                    // Copies the hosts into a local, so the entries are taken from an object that
                    // lives until the return.
                    const auto hosts = ref.watch(providers::patchClashConfigProvider.select(
                        [](const ClashConfig& c) { return c.hosts; }));
                    return hosts.entries();
                },
                [deps](std::vector<std::pair<std::string, std::string>> entries) {
                    updatePatch(deps, [&](ClashConfig c) {
                        // The edited pairs replace the whole map, so an entry removed in the
                        // editor is gone from the config as well.
                        c.hosts = Map<std::string, std::string>(entries);
                        return c;
                    });
                });
        });
    return makeRow("HostsItem", std::move(row));
}

// The device-data row's holder; the row's callbacks check that it still exists.
class SendHeadersBox : public Gtk::Box {
  public:
    SendHeadersBox() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {}
    // Revoked first thing in the destructor, so a preference read or write that finishes later
    // finds its watch dead and does not touch the widgets.
    ~SendHeadersBox() override { lifeline.revoke(); }
    // Callbacks take a watch from this and must check alive() before they use the holder, which
    // they keep only as a raw pointer.
    async::Lifeline lifeline;
    // Not owned here: the row is packed into this box. It is null until sendHeadersToggle() sets
    // it.
    widgets::ListItem* row = nullptr;
    // Until the stored value is shown, switch changes are not written.
    bool loading = true;
};

// Shows true until the stored preference has been read; each toggle writes it, then shows it.
Gtk::Widget* sendHeadersToggle(const ScreenDeps& deps) {
    // The preference is read and written asynchronously and has no provider, so this row does its
    // own wiring instead of using boundRow().
    auto* holder = Gtk::make_managed<SendHeadersBox>();
    holder->set_name("SendHeadersToggle");
    // Starts as true with no change handler. The handler is connected by hand below, because a
    // toggle must wait for its write to finish.
    holder->row = settings::switchRow("SendHeadersToggle", text("settingsSendDeviceDataTitle"),
                                      text("settingsSendDeviceDataSubtitle"), true, nullptr,
                                      std::string("smartphone"));
    holder->pack_start(*holder->row, Gtk::PACK_SHRINK);
    Preferences& preferences = deps.ports.preferences();
    const async::LifeWatch life = holder->lifeline.watch();
    Gtk::Switch* control = holder->row->switchControl();
    // Enabled explicitly, since the row was built without a change handler.
    control->set_sensitive(true);
    // A tap on the row only flips the switch. The property signal below then fires, so a tap and a
    // direct click take the same path to the write.
    holder->row->setOnTap([control] { control->set_active(!control->get_active()); });
    // `preferences` is captured by reference, so the port's preferences must outlive this row.
    control->property_active().signal_changed().connect([holder, control, &preferences] {
        // A change made before the stored value has arrived is ignored, so it cannot overwrite the
        // preference that is still being read.
        if (holder->loading) {
            return;
        }
        const bool next = control->get_active();
        async::Future<bool> writing = writeSendDeviceHeaders(preferences, next);
        // The future is captured in its own callback, which keeps a handle to it until the write
        // completes. `life` is checked first because the page may have been closed in the
        // meantime.
        writing.onComplete([writing, holder, life = holder->lifeline.watch(), next] {
            if (life.alive()) {
                holder->row->setSwitchValue(next);
            }
        });
    });
    async::Future<std::optional<bool>> reading = readSendDeviceHeaders(preferences);
    reading.onComplete([reading, holder, life] {
        if (!life.alive()) {
            return;
        }
        // A failed read and a missing value both count as true, the value already on show.
        // hasError() is tested first, so value() is not called on a failed read.
        const bool stored = reading.hasError() ? true : reading.value().value_or(true);
        // Must come before `loading` is cleared. With a stored false, the switch goes from true to
        // false and its signal fires; the guard returns early, so the value just read is not
        // written back.
        holder->row->setSwitchValue(stored);
        holder->loading = false;
    });
    holder->show_all();
    return holder;
}

Gtk::Widget* findProcessItem(const ScreenDeps& deps) {
    return boundRow(deps, "FindProcessItem", [deps](reactive::Ref& ref) -> Gtk::Widget* {
        const FindProcessMode mode = watchPatch<FindProcessMode>(
            ref, [](const ClashConfig& c) { return c.findProcessMode; });
        const bool locked = rowLocked(overrideNetwork(ref));
        // Used for the row's subtitle and for the dialog's options. It captures nothing, so it can
        // be copied into the delegate.
        const auto label = [](const FindProcessMode& m) -> std::string {
            switch (m) {
                case FindProcessMode::always:
                    return text("findProcessAlways");
                case FindProcessMode::off:
                    return text("findProcessOff");
                case FindProcessMode::strict:
                    return text("findProcessStrict");
            }
            // Reached only for a value outside the three enumerators; the text is then empty.
            return {};
        };
        widgets::ListItemOptions row =
            generalIconRow(text("findProcessMode"), label(mode), "layers");
        // The delegate is set whether or not the row is locked. As with the port row, the lock is
        // left to settings::lockable().
        row.delegate = std::make_shared<widgets::OptionsDelegate<FindProcessMode>>(
            text("findProcessMode"),
            std::vector<FindProcessMode>{FindProcessMode::always, FindProcessMode::off,
                                         FindProcessMode::strict},
            mode, label, [deps](std::optional<FindProcessMode> chosen) {
                // Without a choice neither the patch nor the live update is touched. With one, the
                // mode is stored first and the update is requested afterwards.
                if (chosen) {
                    updatePatch(deps, [&](ClashConfig c) {
                        c.findProcessMode = *chosen;
                        return c;
                    });
                    liveUpdate(deps);
                }
            });
        return settings::lockable(makeRow("FindProcessItem", std::move(row)), locked);
    });
}

// Presents an enum as a switch: `memconservative` is on, and any other value shows as off.
// Toggling writes one of the two named values, never a bool.
Gtk::Widget* geodataLoaderItem(const ScreenDeps& deps) {
    return boundRow(deps, "GeodataLoaderItem", [deps](reactive::Ref& ref) -> Gtk::Widget* {
        const bool on = watchPatch<bool>(ref, [](const ClashConfig& c) {
            return c.geodataLoader == GeodataLoader::memconservative;
        });
        return settings::switchRow(
            "GeodataLoaderItem", text("geodataLoader"), text("geodataLoaderDesc"), on,
            [deps](bool next) {
                updatePatch(deps, [&](ClashConfig c) {
                    c.geodataLoader =
                        next ? GeodataLoader::memconservative : GeodataLoader::standard;
                    return c;
                });
            },
            std::string("download"));
    });
}

// Works like the geodata row: `open` is on, anything else is off, and the switch writes `open` or
// `close`.
Gtk::Widget* externalControllerItem(const ScreenDeps& deps) {
    return boundRow(deps, "ExternalControllerItem", [deps](reactive::Ref& ref) -> Gtk::Widget* {
        const bool on = watchPatch<bool>(ref, [](const ClashConfig& c) {
            return c.externalController == ExternalControllerStatus::open;
        });
        return settings::switchRow(
            "ExternalControllerItem", text("externalController"), text("externalControllerDesc"),
            on,
            [deps](bool next) {
                updatePatch(deps, [&](ClashConfig c) {
                    c.externalController =
                        next ? ExternalControllerStatus::open : ExternalControllerStatus::close;
                    return c;
                });
            },
            std::string("monitor"));
    });
}

// Both pages built in this file use it, so their rows share one section layout and the list fills
// the height.
Gtk::Widget* generalListOf(const std::vector<Gtk::Widget*>& rows) {
    auto* list = widgets::generateListView(widgets::generateSection(rows));
    list->set_vexpand(true);
    return list;
}

}  // namespace

Gtk::Widget* buildGeneralView(const ScreenDeps& deps) {
    // This order is the order on the page. The last two arguments of patchSwitch() are `lockable`
    // and `live`: IPv6 and LAN set both, unified delay and TCP concurrent set neither. The
    // find-process and port rows do their own lock check.
    std::vector<Gtk::Widget*> rows = {
        overrideNetworkItem(deps, "OverrideNetworkSettingsItem"),
        logLevelItem(deps),
        uaItem(deps),
        keepAliveItem(deps),
        testUrlItem(deps),
        portItem(deps),
        hostsItem(deps),
        sendHeadersToggle(deps),
        patchSwitch(deps, "Ipv6Item", "IPv6", text("ipv6Desc"), "globe", &ClashConfig::ipv6, true,
                    true),
        patchSwitch(deps, "AllowLanItem", text("allowLan"), text("allowLanDesc"), "wifi",
                    &ClashConfig::allowLan, true, true),
        patchSwitch(deps, "UnifiedDelayItem", text("unifiedDelay"), text("unifiedDelayDesc"),
                    "gauge", &ClashConfig::unifiedDelay, false, false),
        findProcessItem(deps),
        patchSwitch(deps, "TcpConcurrentItem", text("tcpConcurrent"), text("tcpConcurrentDesc"),
                    "zap", &ClashConfig::tcpConcurrent, false, false),
        geodataLoaderItem(deps),
        externalControllerItem(deps),
    };
    auto* list = generalListOf(rows);
    list->set_name("GeneralView");
    return list;
}

// Makes three entries, and no page is built yet: each OpenDelegate holds a function that builds
// its page when it is needed.
Gtk::Widget* buildConfigView(const ScreenDeps& deps) {
    std::vector<Gtk::Widget*> rows;
    {
        widgets::ListItemOptions row =
            generalIconRow(text("general"), text("generalDesc"), "sliders-horizontal");
        // The title is a function, so it is looked up again when the page opens.
        auto open = std::make_shared<widgets::OpenDelegate>(
            [] { return text("general"); }, [deps] { return buildGeneralView(deps); });
        row.delegate = open;
        rows.push_back(makeRow("general", std::move(row)));
    }
    {
        widgets::ListItemOptions row =
            generalIconRow(text("network"), text("networkDesc"), "network");
        auto open = std::make_shared<widgets::OpenDelegate>(
            [] { return text("network"); }, [deps] { return buildNetworkView(deps); });
        // Adds a reset button to the opened page. The nested lambdas each copy `deps`, because the
        // button is made, and later pressed, after this function has returned.
        open->action = [deps] { return settings::resetButton([deps] { resetNetwork(deps); }); };
        row.delegate = open;
        rows.push_back(makeRow("network", std::move(row)));
    }
    {
        widgets::ListItemOptions row = generalIconRow("DNS", text("dnsDesc"), "server");
        // "DNS" is a fixed name with no translation, so a plain string is enough here.
        auto open =
            std::make_shared<widgets::OpenDelegate>("DNS", [deps] { return buildDnsView(deps); });
        open->action = [deps] { return settings::resetButton([deps] { resetDns(deps); }); };
        row.delegate = open;
        rows.push_back(makeRow("dns", std::move(row)));
    }
    auto* list = generalListOf(rows);
    list->set_name("ConfigView");
    return list;
}

// The change is handed to settings::confirmReset() and not applied here. It works on the config as
// it stands when it runs, not as it was when the button was pressed.
void resetDns(const ScreenDeps& deps) {
    settings::confirmReset(deps, [deps] {
        updatePatch(deps, [](const ClashConfig& c) { return withDefaultDns(c); });
    });
}

// ---- the port dialog ----

namespace {

// The index is shared: entry i labels field i in PortTexts, validatePortField() and the widget
// arrays. Index 0 has to stay the mixed port, since fieldShown() and build() treat it as the one
// that is always visible. The strings also serve as text keys and as the ends of widget names.
const std::array<const char*, kPortFieldCount> kPortLabels = {"mixedPort", "port", "socksPort",
                                                              "redirPort", "tproxyPort"};

}  // namespace

// Builds the dialog's content before the dialog itself exists, because the CommonDialog base needs
// the content in its options.
std::shared_ptr<PortDialog::Parts> PortDialog::build(const ScreenDeps& deps) {
    auto parts = std::make_shared<Parts>();
    // Reads once instead of watching, so a config change while the dialog is open does not
    // overwrite what is being typed.
    const PortTexts current = portTexts(deps.ref.read(providers::patchClashConfigProvider));
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_margin_top(8);
    column->set_valign(Gtk::ALIGN_START);
    // The fields after the mixed port slide open and shut, 24 apart as the first is from them.
    auto* more = Gtk::make_managed<Gtk::Revealer>();
    more->set_name("port_more_fields");
    more->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    more->set_transition_duration(200);
    auto* moreColumn = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 24);
    // The gap sits inside the revealer as a margin, so it folds away with the fields and leaves no
    // empty space under the mixed port.
    moreColumn->set_margin_top(24);
    more->add(*moreColumn);
    parts->more = more;
    // Field 0 goes straight into the column and fields 1 to 4 into the revealer. For i = 0 the
    // names are "port_field_mixedPort" and "port_entry_mixedPort".
    for (std::size_t i = 0; i < kPortFieldCount; ++i) {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
        box->set_name(std::string("port_field_") + kPortLabels[i]);
        auto* label = Gtk::make_managed<widgets::ThemedLabel>(
            text(kPortLabels[i]), "body-small", &widgets::ColorScheme::onSurfaceVariant);
        label->set_xalign(0);
        auto* entry = Gtk::make_managed<Gtk::Entry>();
        entry->set_text(current[i]);
        entry->set_name(std::string("port_entry_") + kPortLabels[i]);
        auto* error =
            Gtk::make_managed<widgets::ThemedLabel>("", "body-small", &widgets::ColorScheme::error);
        error->set_xalign(0);
        error->set_line_wrap(true);
        // Keeps a show_all() on the dialog from showing the empty label. After that only
        // validate() and applyExpanded() decide its visibility.
        error->set_no_show_all(true);
        box->pack_start(*label, Gtk::PACK_SHRINK);
        box->pack_start(*entry, Gtk::PACK_SHRINK);
        box->pack_start(*error, Gtk::PACK_SHRINK);
        (i == 0 ? column : moreColumn)->pack_start(*box, Gtk::PACK_SHRINK);
        // Plain pointers to managed widgets: the containers own them, so these are good only as
        // long as the dialog's content lives.
        parts->fields[i] = entry;
        parts->errors[i] = error;
        parts->boxes[i] = box;
    }
    // Packed after the loop, so that the extra fields come below the mixed port.
    column->pack_start(*more, Gtk::PACK_SHRINK);
    parts->content = column;
    return parts;
}

// Delegates so that one set of parts can serve both the base class options and the `parts_`
// member.
PortDialog::PortDialog(const ScreenDeps& deps) : PortDialog(deps, build(deps)) {}

// The base is initialised before the members, so the options lambda has to use the parameter
// `parts`; `parts_` is still unset at that point. Only after the base is ready is the pointer
// moved into the member.
PortDialog::PortDialog(const ScreenDeps& deps, std::shared_ptr<Parts> parts)
    : widgets::CommonDialog([&] {
          widgets::CommonDialogOptions options;
          options.title = text("port");
          options.titleBuilder = [] { return std::optional<std::string>(text("port")); };
          options.child = parts->content;
          auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
          row->set_hexpand(true);
          auto* more = Gtk::make_managed<Gtk::Button>();
          more->set_name("port_more");
          auto* chevron = Gtk::make_managed<widgets::CommonExpandIcon>(false);
          more->add(*chevron);
          parts->chevron = chevron;
          row->pack_start(*more, Gtk::PACK_SHRINK);
          // An empty expanding box, which pushes Reset and Submit to the far end of the row.
          auto* spacer = Gtk::make_managed<Gtk::Box>();
          row->pack_start(*spacer, Gtk::PACK_EXPAND_WIDGET);
          auto* reset = Gtk::make_managed<Gtk::Button>(text("reset"));
          reset->set_name("port_reset");
          reset->set_relief(Gtk::RELIEF_NONE);
          auto* submit = Gtk::make_managed<Gtk::Button>(text("submit"));
          submit->set_name("port_submit");
          submit->set_relief(Gtk::RELIEF_NONE);
          row->pack_start(*reset, Gtk::PACK_SHRINK);
          row->pack_start(*submit, Gtk::PACK_SHRINK);
          options.actions = {row};
          // The order matters: the constructor body connects index 0 to expanding, 1 to reset and
          // 2 to submit.
          parts->actions = {more, reset, submit};
          return options;
      }()),
      deps_(deps),
      parts_(std::move(parts)) {
    set_name("port_dialog");
    // The chevron at the start, Reset and Submit at the end: the action row spans the dialog.
    if (Gtk::Widget* ours = parts_->actions[0]->get_parent()) {
        if (Gtk::Widget* actionRow = ours->get_parent()) {
            actionRow->set_halign(Gtk::ALIGN_FILL);
        }
    }
    // The casts hold because the three entries were created as Gtk::Button in the options lambda
    // above.
    static_cast<Gtk::Button*>(parts_->actions[0])->signal_clicked().connect([this] {
        toggleExpanded();
    });
    static_cast<Gtk::Button*>(parts_->actions[1])->signal_clicked().connect([this] { reset(); });
    static_cast<Gtk::Button*>(parts_->actions[2])->signal_clicked().connect([this] { submit(); });
    for (std::size_t i = 0; i < kPortFieldCount; ++i) {
        Gtk::Entry* entry = parts_->fields[i];
        // Each field is checked as soon as it is edited.
        entry->signal_changed().connect([this] { validate(false); });
        // Pressing Enter in a field submits, just like the button.
        entry->signal_activate().connect([this] { submit(); });
    }
    // Brings the revealer and the chevron in line with the `expanded` flag before the dialog is
    // shown.
    applyExpanded();
}

// After this, a reset answer that arrives late still resets the ports but no longer tries to close
// this dialog.
PortDialog::~PortDialog() {
    lifeline_.revoke();
}

// Gives the text only when the label's own visible flag is set, so a hidden label counts as no
// error. An index out of range makes at() throw.
std::string PortDialog::shownError(std::size_t index) const {
    Gtk::Label* error = parts_->errors.at(index);
    return error->get_visible() ? std::string(error->get_text()) : std::string();
}

// The mixed port is always shown; the others follow the `expanded` flag.
bool PortDialog::fieldShown(std::size_t index) const {
    return index == 0 || parts_->expanded;
}

PortTexts PortDialog::texts() const {
    PortTexts texts;
    for (std::size_t i = 0; i < kPortFieldCount; ++i) {
        texts[i] = parts_->fields[i]->get_text();
    }
    return texts;
}

// Returns whether every field passes, including folded ones, whatever `all` is. `all` only decides
// which error labels are updated: false is for typing and leaves folded fields quiet, true is for
// submitting. Suppose the socks port fails while folded: typing in the mixed port returns false
// and shows nothing for it, while a submit sets its label and opens the section.
bool PortDialog::validate(bool all) {
    const PortTexts current = texts();
    bool valid = true;
    bool hiddenFailed = false;
    for (std::size_t i = 0; i < kPortFieldCount; ++i) {
        // Gets the complete set of texts as well as the index, so one field's result can depend on
        // the others. That is why an edit in any field checks them all again.
        const std::optional<FieldError> error = validatePortField(current, i);
        if (error) {
            valid = false;
            hiddenFailed = hiddenFailed || !fieldShown(i);
        }
        // Also clears the label of a field that has become valid, since the text is then set to
        // empty and the label hidden.
        if (fieldShown(i) || all) {
            Gtk::Label* label = parts_->errors[i];
            label->set_text(error ? settings::fieldErrorText(*error, text(kPortLabels[i])) : "");
            label->set_visible(error.has_value());
        }
    }
    // Runs after the loop, because applyExpanded() decides from the label texts which errors to
    // show. It can only open the section, never close it.
    if (all && hiddenFailed && !parts_->expanded) {
        toggleExpanded();
    }
    return valid;
}

// Starts at 1, because the mixed port's label is handled by validate() alone. A label that has
// text is made visible and an empty one is hidden, so folding and unfolding does not lose an error
// found earlier.
void PortDialog::applyExpanded() {
    for (std::size_t i = 1; i < kPortFieldCount; ++i) {
        parts_->errors[i]->set_visible(!parts_->errors[i]->get_text().empty());
    }
    parts_->more->set_reveal_child(parts_->expanded);
    parts_->chevron->setExpand(parts_->expanded);
}

void PortDialog::toggleExpanded() {
    parts_->expanded = !parts_->expanded;
    applyExpanded();
}

// Returns true once the ports are stored and the dialog is asked to close. On false nothing has
// been written and the dialog stays open.
bool PortDialog::submit() {
    if (!validate(true)) {
        return false;
    }
    // Puts the typed ports into the config as it is now, not as it was when the dialog opened, so
    // other settings changed since then are kept.
    const std::optional<ClashConfig> next =
        withPorts(deps_.ref.read(providers::patchClashConfigProvider), texts());
    // withPorts() can still give no config, even after the fields have passed; nothing is stored
    // then.
    if (!next) {
        return false;
    }
    // The config passed in is ignored because `next` was derived from the provider just above,
    // within the same call.
    updatePatch(deps_, [&](const ClashConfig&) { return *next; });
    // Comes last, after the store, and no member is used after it, since closing may end this
    // dialog's life.
    widgets::closeRouteOf(*this, true);
    return true;
}

// Asks first and then restores the default ports. Text typed into the fields is not read, and the
// dialog closes instead of refilling them.
void PortDialog::reset() {
    MessageRequest request;
    request.text = text("resetTip");
    async::Future<std::optional<bool>> answer = deps_.ports.showMessage(std::move(request));
    // A local copy for the callback, which may run after this dialog and its `deps_` are gone.
    ScreenDeps deps = deps_;
    answer.onComplete([answer, deps, life = lifeline_.watch(), this] {
        // hasError() comes first, so value() is not called on a failed question. A refusal and a
        // dismissed question both stop here, with the dialog still open.
        if (answer.hasError() || answer.value() != std::optional<bool>(true)) {
            return;
        }
        // Done before the life check on purpose: a confirmed reset takes effect even if the dialog
        // has closed meanwhile, and uses only the copied `deps`.
        updatePatch(deps, [](const ClashConfig& c) { return withDefaultPorts(c); });
        // Here `this` is used, so the dialog must still exist.
        if (life.alive()) {
            widgets::closeRouteOf(*this, true);
        }
    });
}

// `anchor` is only used to find the modal layers it belongs to. If it has none, no dialog is
// created and the tap has no effect.
void showPortDialog(Gtk::Widget& anchor, const ScreenDeps& deps) {
    widgets::ModalLayers* layers = widgets::modalLayersOf(anchor);
    if (layers == nullptr) {
        return;
    }
    // The dialog's result is not awaited: submit() and reset() have already stored their changes
    // by the time it closes.
    async::spawn(layers->showDialog<bool>(Gtk::make_managed<PortDialog>(deps)));
}

}  // namespace vostrel::pages
