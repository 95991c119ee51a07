/*
 * Builds the developer page as a column of cards and rows, and carries out what a tap on each row
 * asks for. Rows that open a viewer hand over a builder, so the viewer and its copy button are
 * made from the state at that time, through the redacting helpers. The mode switch and the headers
 * viewer are bound to providers and follow later changes, while the configuration text is fixed
 * when built. Long work runs in spawned coroutines that hold their own copies of ScreenDeps; its
 * ref, ports and controller are references, so those objects must outlive the work.
 */
#include "app/pages/developer/gtk/developer_page.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/common/gtk/picker.h"
#include "app/controller/app_controller.h"
#include "app/l10n/l10n.h"
#include "app/models/value_json.h"
#include "app/pages/developer/developer_model.h"
#include "app/ports/screen_ports.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/widgets/gtk/common_card.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace developer_page {

namespace {

using widgets::ColorScheme;

// Looked up on each call, so a title passed as a function gives the text of the language current
// when it is called. Strings already put into a widget do not change with it.
const AppLocalizations& texts() {
    return AppLocalizations::current();
}

void copyText(const ScreenDeps& deps, const std::string& text) {
    if (ClipboardPort* clipboard = deps.ports.desktop().clipboard) {
        clipboard->writeText(text);
    }
    deps.ports.showNotifier(texts().copySuccess());
}

// Shared by the viewer and its copy button, so both give the same redacted form. Returns nullopt
// until a setup has been recorded, which lets callers tell "no configuration yet" from an empty
// one.
std::optional<std::string> effectiveConfigText(ScreenPorts& ports) {
    const std::optional<SetupSnapshot> last = ports.lastSetupParams();
    if (!last) {
        return std::nullopt;
    }
    const nlohmann::ordered_json config = writeValue(last->config());
    return redactedConfigJson(&config);
}

// Reads the profile at the moment of the tap, so the copy matches the bound viewer even after the
// profile has changed while it was open.
std::string headersText(const ScreenDeps& deps) {
    return redactedHeadersText(redactedHeadersOf(deps.ref.read(providers::currentProfileProvider)));
}

Gtk::Button* copyButton(const std::string& name, std::function<void()> onTap) {
    auto* button = Gtk::make_managed<widgets::BareButton>(std::move(onTap));
    button->set_name(name);
    button->set_tooltip_text(texts().devCopyAll());
    // The glyph is 20 pixels wide but the widget asks for 40 by 40, which gives the bare button a
    // larger area to hit.
    auto* icon = Gtk::make_managed<widgets::IconView>("copy", 20, &ColorScheme::onSurface);
    icon->set_size_request(40, 40);
    button->add(*icon);
    return button;
}

widgets::ListItem* plainRow(const std::string& name, const std::string& title,
                            std::function<void()> onTap) {
    widgets::ListItemOptions options;
    options.titleText = title;
    options.onTap = std::move(onTap);
    auto* row = Gtk::make_managed<widgets::ListItem>(std::move(options));
    row->set_name(name);
    return row;
}

// The title is needed twice: it is called once here for the row's label, and the function itself
// goes to the delegate for the opened page. Body and action are builders too, so nothing of the
// viewer is created while the row is merely listed.
widgets::ListItem* openRow(const std::string& name, const std::function<std::string()>& title,
                           std::function<Gtk::Widget*()> body,
                           std::function<Gtk::Widget*()> action) {
    widgets::ListItemOptions options;
    options.titleText = title();
    auto open = std::make_shared<widgets::OpenDelegate>(title, std::move(body));
    open->action = std::move(action);
    options.delegate = open;
    auto* row = Gtk::make_managed<widgets::ListItem>(std::move(options));
    row->set_name(name);
    return row;
}

// Both parameters are taken by value because the coroutine suspends twice; references to the
// caller's arguments could dangle by the time it resumes.
async::Future<void> captureDiagnostics(ScreenDeps deps, DeveloperPageOptions options) {
    auto homing = deps.ports.homeDirPath();
    const std::string home = co_await homing;
    // Time and state are taken after the wait for the home directory, so they describe the same
    // moment, just before the report is written.
    const async::WallTime wall = deps.ports.now();
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
    const DiagnosticsInput input =
        diagnosticsInputOf(deps.ref,
                           DiagnosticsFacts{deps.ports.facts(), deps.ports.lastSetupParams(),
                                            deps.ports.lastSetupTime()},
                           DateTime::fromMicroseconds(micros, false));
    // The report is on disk before the save dialog is offered. Cancelling the dialog therefore
    // loses nothing: saved is empty and the toast names the file under home/diag instead.
    const DiagnosticsWriteResult written = writeDiagnostics(home + "/diag", input);
    auto saving = options.saveFile(suggestedFileName(written.path), written.report);
    const std::optional<std::string> saved = co_await saving;
    deps.ports.showNotifier(
        texts().devDiagnosticsWritten(writtenPathForToast(written.path, saved)));
}

async::Future<void> clearData(AppController* controller) {
    auto clearing = controller->handleClear();
    co_await clearing;
}

}  // namespace

async::Future<void> takeDiagnostics(ScreenDeps deps, DeveloperPageOptions options) {
    if (!options.saveFile) {
        ScreenPorts* ports = &deps.ports;
        // Every copy of options shares this one picker through the shared pointer, which keeps it
        // alive for as long as one of them exists. The closure holds a pointer to the ports object
        // itself and not to deps, which lives in this coroutine's frame.
        auto picker = std::make_shared<Picker>([ports] { return ports->downloadDirPath(); });
        options.saveFile = [picker](std::string name, std::string bytes) {
            return picker->saveFile(std::move(name), std::move(bytes));
        };
    }
    // This closure is no coroutine itself. It calls captureDiagnostics, which copies both
    // arguments into its own frame, so a suspended capture does not depend on the closure's
    // captures.
    std::function<async::Future<void>()> task = [deps, options] {
        return captureDiagnostics(deps, options);
    };
    auto running = deps.ports.safeRun(std::move(task));
    co_await running;
}

// The text is read once, with no binding, so a setup that happens while the viewer is open shows
// up the next time it is opened. The two possible results carry different widget names,
// dev_config_empty and dev_config_viewer.
Gtk::Widget* buildEffectiveConfigViewer(const ScreenDeps& deps) {
    const std::optional<std::string> text = effectiveConfigText(deps.ports);
    if (!text) {
        auto* empty = Gtk::make_managed<widgets::ThemedLabel>(
            texts().devEffectiveConfigEmpty(), "body-medium", &ColorScheme::onSurfaceVariant);
        empty->set_name("dev_config_empty");
        empty->set_line_wrap(true);
        empty->set_justify(Gtk::JUSTIFY_CENTER);
        empty->show();
        return empty;
    }
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_name("dev_config_viewer");
    auto* label =
        Gtk::make_managed<widgets::ThemedLabel>(*text, "body-small", &ColorScheme::onSurface);
    label->set_name("dev_config_text");
    label->set_selectable(true);
    label->set_xalign(0);
    label->set_yalign(0);
    label->set_line_wrap(true);
    // JSON can hold long runs without a space, such as keys or URLs; wrapping at characters lets
    // these break too and keeps the label from forcing its width on the page.
    label->set_line_wrap_mode(Pango::WRAP_CHAR);
    Pango::AttrList attributes;
    auto family = Pango::Attribute::create_attr_family("JetBrainsMono");
    attributes.insert(family);
    label->set_attributes(attributes);
    label->set_margin_start(16);
    label->set_margin_end(16);
    label->set_margin_top(16);
    label->set_margin_bottom(16);
    scroller->add(*label);
    scroller->show_all();
    return scroller;
}

Gtk::Widget* buildHeadersViewer(const ScreenDeps& deps) {
    auto* holder = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    holder->set_name("dev_headers_viewer");
    // The callback fills the holder and runs again when the watched profile changes. It rebuilds
    // all rows each time, so it first has to empty the holder.
    reactive::bindWidget(*holder, deps.ref, [holder, deps](reactive::Ref& ref) {
        // get_children() returns a separate list, so removing children inside the loop does not
        // disturb it. Removing only detaches a child; the delete frees it, and without it old rows
        // would pile up with each rebuild.
        for (Gtk::Widget* child : holder->get_children()) {
            holder->remove(*child);
            delete child;
        }
        // watch, unlike the read in headersText, is what ties this callback to the provider.
        const DiagnosticsHeaders headers =
            redactedHeadersOf(ref.watch(providers::currentProfileProvider));
        if (headers.empty()) {
            auto* empty = Gtk::make_managed<widgets::ThemedLabel>(texts().noData(), "body-medium",
                                                                  &ColorScheme::onSurfaceVariant);
            empty->set_name("dev_headers_empty");
            empty->set_vexpand(true);
            holder->pack_start(*empty, Gtk::PACK_EXPAND_WIDGET);
            // GTK 3 widgets start hidden, so children added by a later rebuild need this call as
            // well; the one after the binding covers just the first fill.
            holder->show_all();
            return;
        }
        std::vector<Gtk::Widget*> rows;
        for (std::size_t i = 0; i < headers.size(); ++i) {
            // Copied out because the tap handler outlives headers, which is local to this run. The
            // value is already redacted, so a tap copies what the row shows.
            const std::string value = headers[i].second;
            widgets::ListItemOptions options;
            options.titleText = headers[i].first;
            auto* subtitle = Gtk::make_managed<widgets::ThemedLabel>(
                value, "body-small", &ColorScheme::onSurfaceVariant);
            subtitle->set_xalign(0);
            subtitle->set_line_wrap(true);
            subtitle->set_line_wrap_mode(Pango::WRAP_CHAR);
            Pango::AttrList attributes;
            auto family = Pango::Attribute::create_attr_family("JetBrainsMono");
            attributes.insert(family);
            subtitle->set_attributes(attributes);
            options.subtitle = subtitle;
            options.onTap = [deps, value] { copyText(deps, value); };
            auto* row = Gtk::make_managed<widgets::ListItem>(std::move(options));
            // Named by position, so repeated header names still give distinct widget names: the
            // first row is dev_header_0.
            row->set_name("dev_header_" + std::to_string(i));
            rows.push_back(row);
        }
        auto* list = widgets::generateListView(rows);
        list->set_margin_top(8);
        list->set_vexpand(true);
        holder->pack_start(*list, Gtk::PACK_EXPAND_WIDGET);
        holder->show_all();
    });
    holder->show_all();
    return holder;
}

Gtk::Widget* buildDeveloperView(const ScreenDeps& deps, DeveloperPageOptions options) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_spacing(16);
    column->set_margin_start(16);
    column->set_margin_end(16);
    column->set_margin_top(16);
    column->set_margin_bottom(16);

    // The developer-mode card.
    widgets::ListItemOptions modeOptions;
    modeOptions.titleText = texts().developerMode();
    // The false is a placeholder until the binding below sets the real value. A toggle writes to
    // the provider, and the switch then takes its position from there, so the setting has one
    // source of truth.
    modeOptions.delegate = std::make_shared<widgets::SwitchDelegate>(false, [deps](bool value) {
        deps.ref.read(providers::appSettingProvider.notifier())
            .updateState([value](AppSettingProps props) {
                // props is a copy of the current settings; returning it with one field changed
                // keeps the others as they are.
                props.developerMode = value;
                return props;
            });
    });
    auto* modeRow = Gtk::make_managed<widgets::ListItem>(std::move(modeOptions));
    modeRow->set_name("dev_mode_switch");
    reactive::bindWidget(*modeRow, deps.ref, [modeRow](reactive::Ref& ref) {
        // Selecting the single field narrows the watch to developerMode, so other settings do not
        // concern this row.
        modeRow->setSwitchValue(ref.watch(providers::appSettingProvider.select(
            [](const AppSettingProps& props) { return props.developerMode; })));
    });
    widgets::CommonCard::Options cardOptions;
    cardOptions.type = CommonCardType::filled;
    cardOptions.radius = 18;
    auto* card = Gtk::make_managed<widgets::CommonCard>(*modeRow, cardOptions);
    column->pack_start(*card, Gtk::PACK_SHRINK);

    // Diagnostics.
    std::vector<Gtk::Widget*> diagnostics;
    diagnostics.push_back(plainRow("pv_dev_diag", texts().devTakeDiagnostics(), [deps, options] {
        // The tap handler cannot wait, so the coroutine is spawned and reports its outcome by
        // itself.
        async::spawn(takeDiagnostics(deps, options));
    }));
    diagnostics.push_back(openRow(
        "pv_dev_config", [] { return texts().devEffectiveConfig(); },
        [deps] { return buildEffectiveConfigViewer(deps); },
        [deps] {
            // The text is made again at each tap and may be newer than the one on view. Without a
            // recorded setup the tap does nothing, and no success toast appears.
            return copyButton("dev_config_copy", [deps] {
                if (const std::optional<std::string> text = effectiveConfigText(deps.ports)) {
                    copyText(deps, *text);
                }
            });
        }));
    diagnostics.push_back(openRow(
        "pv_dev_headers", [] { return texts().devSubscriptionHeaders(); },
        [deps] { return buildHeadersViewer(deps); },
        [deps] {
            return copyButton("dev_headers_copy", [deps] { copyText(deps, headersText(deps)); });
        }));
    column->pack_start(*widgets::generateSectionV2(diagnostics, texts().devDiagnostics()),
                       Gtk::PACK_SHRINK);

    // adb.
    const std::string command =
        adbCommand(deps.ports.facts().appName.empty() ? std::string("app.vostrel")
                                                      : deps.ports.facts().appName);
    widgets::ListItemOptions adbOptions;
    // A ready-made label replaces titleText here, because the command needs the monospace font and
    // wrapping at characters.
    auto* adbTitle =
        Gtk::make_managed<widgets::ThemedLabel>(command, "body-medium", &ColorScheme::onSurface);
    adbTitle->set_xalign(0);
    adbTitle->set_line_wrap(true);
    adbTitle->set_line_wrap_mode(Pango::WRAP_CHAR);
    Pango::AttrList mono;
    auto family = Pango::Attribute::create_attr_family("JetBrainsMono");
    mono.insert(family);
    adbTitle->set_attributes(mono);
    adbOptions.title = adbTitle;
    adbOptions.subtitleText = texts().devAdbRemoteReplies();
    adbOptions.trailing = Gtk::make_managed<widgets::IconView>("copy", 20, &ColorScheme::onSurface);
    // The command is captured by value, so the tap copies exactly the string shown in the title.
    adbOptions.onTap = [deps, command] { copyText(deps, command); };
    auto* adbRow = Gtk::make_managed<widgets::ListItem>(std::move(adbOptions));
    adbRow->set_name("pv_dev_adb");
    column->pack_start(*widgets::generateSectionV2({adbRow}, texts().devAdbRemote()),
                       Gtk::PACK_SHRINK);

    // Other.
    std::vector<Gtk::Widget*> other;
    other.push_back(
        plainRow("pv_dev_crash", texts().crashTest(), [deps] { deps.ports.crashCore(); }));
    // Takes the address of the controller behind the reference, not of anything in deps, so the
    // pointer stays valid after this function returns as long as the controller lives.
    AppController* controller = &deps.controller;
    other.push_back(plainRow("pv_dev_clear", texts().clearData(),
                             [controller] { async::spawn(clearData(controller)); }));
    column->pack_start(*widgets::generateSectionV2(other, texts().other()), Gtk::PACK_SHRINK);

    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_name("developer_view");
    // With horizontal scrolling off, the column has to fit the window's width, which is what makes
    // the wrapping labels wrap.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*column);
    scroller->show_all();
    return scroller;
}

}  // namespace developer_page

// deps is captured by reference, so the caller's object must still exist whenever the page body is
// built. After that the handlers use their own copies.
void openDeveloperPage(Gtk::Widget& opener, const ScreenDeps& deps) {
    widgets::pushPage(
        opener, "developer_page", [] { return developer_page::texts().developerMode(); },
        [&deps] { return developer_page::buildDeveloperView(deps); });
}

}  // namespace vostrel::pages
