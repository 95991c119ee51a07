/*
 * Builds the option list and the URL dialog as widgets and carries the user's choice to the
 * controller's import call. A tapped row imports a known link directly, reads the clipboard first,
 * asks in the URL dialog or waits for a phone; each link obtained goes through addImportUrl. The
 * waiting parts are coroutines, and the clipboard callbacks that touch a view pass through its
 * lifeline, which the destructor revokes. Since closing a route may destroy the view, whatever is
 * needed afterwards is copied out first.
 */
#include "app/pages/profiles/gtk/add_profile_view.h"

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <any>
#include <exception>
#include <utility>

#include "app/common/clipboard_subscription.h"
#include "app/controller/app_controller.h"
#include "app/l10n/l10n.h"
#include "app/pages/screens.h"
#include "app/ports/screen_ports.h"
#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/sheet_scaffold.h"
#include "app/widgets/gtk/theme_scope.h"

namespace vostrel::pages {

using async::Future;

namespace {

// Looked up again at each call instead of being stored, so a text comes from the localizations
// that are current when a row or dialog is built.
const AppLocalizations& addTexts() {
    return AppLocalizations::current();
}

// The callbacks capture nothing and fetch their text when called, so the struct can be copied or
// kept without tying it to a view.
AddProfileTexts addRowTexts() {
    AddProfileTexts t;
    t.addNamedSubscription = [](const std::string& host) {
        return addTexts().addNamedSubscription(host);
    };
    t.clipboardImport = [] { return addTexts().onboardingClipboardImport(); };
    t.phoneTitle = [] { return addTexts().addFromPhoneTitle(); };
    t.phoneSubtitle = [] { return addTexts().addFromPhoneSubtitle(); };
    t.url = [] { return addTexts().url(); };
    return t;
}

// The results are set as GTK widget names, which style sheets can select. The return after the
// switch serves only a value outside the enumerators.
const char* addRowName(AddProfileRowKind kind) {
    switch (kind) {
        case AddProfileRowKind::clipboard:
            return "add_profile_clipboard";
        case AddProfileRowKind::phone:
            return "add_profile_phone";
        case AddProfileRowKind::url:
            return "add_profile_url";
    }
    return "add_profile_row";
}

// Rethrowing is the standard way to get at the exception behind the pointer. `error` must not be
// null: std::rethrow_exception requires an exception to throw, and the caller tests for one first.
std::string addDescribe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// The clipboard's text; a failed read is logged and counts as none.
Future<std::optional<std::string>> addReadClipboard(ClipboardPort* clipboard,
                                                    std::function<void(const std::string&)> log) {
    // A missing clipboard is an ordinary case and gives none without a log line; only a read that
    // throws is logged.
    if (clipboard == nullptr) {
        co_return std::nullopt;
    }
    std::optional<std::string> text;
    std::exception_ptr failure;
    try {
        Future<std::optional<std::string>> reading = clipboard->readText();
        text = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // An empty std::function throws when called, and URLFormDialog::paste() passes an empty
        // log, so the test is needed.
        if (log) {
            log("[add-profile] clipboard read failed: " + addDescribe(failure));
        }
        co_return std::nullopt;
    }
    co_return text;
}

}  // namespace

// The rows are built before the clipboard is asked, so the list is complete and usable while the
// read is pending. A candidate only rebuilds them later.
AddProfileView::AddProfileView(AddProfileDeps deps, Gtk::Widget* opener)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)), opener_(opener) {
    set_name("add_profile_view");
    set_margin_top(8);
    set_margin_bottom(8);
    pack_start(rows_, Gtk::PACK_SHRINK);
    rebuildRows();
    show_all();

    // Read once when the list opens; a candidate found there renames the clipboard row.
    Future<std::optional<std::string>> reading = addReadClipboard(deps_.clipboard, deps_.log);
    // The callback holds its own copy of the future to take the result from. The guard ties it to
    // this view, because the answer can come after the list was closed.
    reading.onComplete(lifeline_.guard([this, reading] {
        if (!reading.hasValue()) {
            return;
        }
        std::optional<std::string> found = extractSubscriptionUrl(reading.value());
        if (found) {
            setCandidate(std::move(*found));
        }
    }));
}

// Revoking comes first, while the members still exist, so a clipboard answer still under way
// cannot reach a view that is being destroyed.
AddProfileView::~AddProfileView() {
    lifeline_.revoke();
}

// The first candidate stays for the life of the view; a later one is ignored, and the rows are not
// rebuilt for it.
void AddProfileView::setCandidate(std::string candidate) {
    if (candidate_) {
        return;
    }
    candidate_ = std::move(candidate);
    rebuildRows();
}

void AddProfileView::rebuildRows() {
    // get_children() returns a vector of its own, so deleting a child, which also takes it out of
    // rows_, does not disturb the loop. For the same reason this method must not run from a row's
    // onTap: it would delete the item whose handler is still executing.
    for (Gtk::Widget* child : rows_.get_children()) {
        delete child;
    }
    // The desktop build is never a television: there the phone row is absent.
    const bool television = deps_.isAndroidTV && deps_.isAndroidTV();
    for (const AddProfileRow& row : addProfileRows(candidate_, television, addRowTexts())) {
        // The tap handler outlives this loop and the vector it walks, so it captures a copy of the
        // kind and no reference to the row.
        const AddProfileRowKind kind = row.kind;
        widgets::ListItemOptions options;
        auto* icon = Gtk::make_managed<widgets::IconView>(row.icon, 24,
                                                          &theme::ColorScheme::onSurfaceVariant);
        icon->set_size_request(24, 24);
        options.leading = icon;
        options.titleText = row.title;
        options.subtitleText = row.subtitle;
        options.padding = widgets::Insets{16, 0, 16, 0};
        options.delegate = std::make_shared<const widgets::Delegate>();
        options.onTap = [this, kind] { onRowTapped(kind); };
        auto* button = Gtk::make_managed<widgets::ListItem>(std::move(options));
        button->set_name(addRowName(kind));
        rows_.pack_start(*button, Gtk::PACK_SHRINK);
    }
    // GTK 3 widgets start hidden. The constructor's show_all() covers the first build only, so
    // rows made by a later rebuild need this call to appear.
    rows_.show_all();
}

void AddProfileView::onRowTapped(AddProfileRowKind kind) {
    switch (kind) {
        case AddProfileRowKind::clipboard:
            // Decided at the time of the tap: with a candidate the stored URL is imported without
            // another read, otherwise the clipboard is read afresh, since its content may have
            // changed since the list opened.
            if (candidate_) {
                handleCandidateImport();
            } else {
                handlePasteFromClipboard();
            }
            return;
        case AddProfileRowKind::phone:
            handleReceiveFromPhone();
            return;
        case AddProfileRowKind::url:
            // Without modal layers around the view there is nowhere to show the dialog, and the
            // tap does nothing.
            if (widgets::ModalLayers* layers = widgets::modalLayersOf(*this)) {
                async::spawn(showProfileUrlDialog(*layers, deps_));
            }
            return;
    }
}

void AddProfileView::handleCandidateImport() {
    if (!candidate_) {
        return;
    }
    // Both are taken before the route closes. The URL is copied because candidate_ goes with the
    // view; the reference binds to the controller itself, not to deps_, so it does not depend on
    // the view.
    const std::string url = *candidate_;
    AppController& controller = deps_.controller;
    widgets::closeRouteOf(*this);
    // `this` may be gone from here on.
    async::spawn(addProfileFromUrl(controller, url));
}

void AddProfileView::handlePasteFromClipboard() {
    // The layers are looked up now, while the view still sits in its window, because the dialog is
    // opened after the list's route has been closed. The dependencies are copied for the same
    // reason.
    widgets::ModalLayers* layers = widgets::modalLayersOf(*this);
    AddProfileDeps deps = deps_;
    Future<std::optional<std::string>> reading = addReadClipboard(deps_.clipboard, deps_.log);
    reading.onComplete(lifeline_.guard([this, reading, layers, deps] {
        // A future without a value is treated like an empty clipboard. The outcome is worked out
        // before the route closes: a found URL is imported at once, while any other text, or none,
        // goes to the URL dialog for the user to edit.
        const PasteOutcome outcome =
            pasteOutcome(reading.hasValue() ? reading.value() : std::nullopt);
        // Closing the route may destroy this view: only the copies are used after it.
        widgets::closeRouteOf(*this);
        if (outcome.importUrl) {
            async::spawn(addProfileFromUrl(deps.controller, *outcome.importUrl));
        } else if (layers != nullptr) {
            async::spawn(showProfileUrlDialog(*layers, deps, outcome.dialogText));
        }
    }));
}

namespace {

// The link a phone handed over, imported while the list stays open under the dialog.
Future<void> addReceiveFromPhone(Gtk::Widget* context, AppController* controller,
                                 HandoffServerFactory makeServer) {
    // The watch is taken before the wait, as the dialog can stay open for any length of time.
    // Afterwards the raw controller pointer is used only if the watch still reports it alive; a
    // missing or empty link ends the coroutine too.
    const async::LifeWatch alive = controller->lifeline().watch();
    Future<std::optional<std::string>> receiving =
        receiveProfileFromPhone(*context, std::move(makeServer));
    std::optional<std::string> url = co_await receiving;
    if (!url || url->empty() || !alive.alive()) {
        co_return;
    }
    Future<void> adding = addProfileFromUrl(*controller, std::move(*url));
    co_await adding;
}

}  // namespace

void AddProfileView::handleReceiveFromPhone() {
    // From the opener's context, as a standard dialog.
    Gtk::Widget* context = opener_ != nullptr ? opener_ : this;
    // The coroutine gets the context, the controller's address and a copy of the server factory,
    // but not `this` as its owner, so an import continues if the list is closed meanwhile.
    async::spawn(addReceiveFromPhone(context, &deps_.controller, deps_.handoffServers));
}

// ---- URLFormDialog ----

struct URLFormDialog::Parts {
    // The same widgets also sit inside `options`: the field within its child, the buttons as its
    // actions. These pointers own nothing; they let the constructor connect signals after the
    // options have been handed to the base class.
    Gtk::TextView* field;
    Gtk::Button* paste;
    Gtk::Button* submit;
    widgets::CommonDialogOptions options;
};

namespace {

// The field: an outlined text view growing from one to five lines, its label above and the
// hint shown while it is empty.
Gtk::Widget* addBuildField(Gtk::TextView* field, const std::optional<std::string>& initialText) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    column->set_margin_top(16);
    auto* label = Gtk::make_managed<widgets::ThemedLabel>(addTexts().url(), "body-small",
                                                          &theme::ColorScheme::primary);
    label->set_xalign(0);
    column->pack_start(*label, Gtk::PACK_SHRINK);

    field->set_name("url_field");
    // A URL can be one long word, so lines must break between characters; the scroller around the
    // field never scrolls sideways.
    field->set_wrap_mode(Gtk::WRAP_CHAR);
    field->set_input_purpose(Gtk::INPUT_PURPOSE_URL);
    // Tab then moves the focus on to the buttons instead of inserting a tab character.
    field->set_accepts_tab(false);
    field->set_left_margin(12);
    field->set_right_margin(12);
    field->set_top_margin(10);
    field->set_bottom_margin(10);
    field->get_buffer()->set_text(initialText.value_or(""));

    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_name("url_field_frame");
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_shadow_type(Gtk::SHADOW_IN);
    // Lets the frame follow the height of the text between the two limits below; past the upper
    // one the vertical scrollbar takes over.
    scroller->set_propagate_natural_height(true);
    // One line to five lines of the body style, with the field's padding.
    scroller->set_min_content_height(40);
    // The field's top and bottom margins take 10 each, so the minimum of 40 leaves 20 for one line
    // and the maximum of 120 leaves 100 for five.
    scroller->set_max_content_height(120);
    scroller->add(*field);

    // Gtk::TextView in GTK 3 has no placeholder text, so the hint is a label laid over the
    // scroller, with margins that bring it close to where the first line of text begins.
    auto* hint = Gtk::make_managed<widgets::ThemedLabel>(
        addTexts().importFromUrlHint(), "body-medium", &theme::ColorScheme::onSurfaceVariant);
    hint->set_name("url_field_hint");
    hint->set_xalign(0);
    hint->set_valign(Gtk::ALIGN_START);
    hint->set_margin_start(14);
    hint->set_margin_top(10);
    hint->set_ellipsize(Pango::ELLIPSIZE_END);
    auto* stacked = Gtk::make_managed<Gtk::Overlay>();
    stacked->add(*scroller);
    stacked->add_overlay(*hint);
    // Clicks on the hint must reach the text view beneath it, or the empty field could not be
    // focused by clicking its text.
    stacked->set_overlay_pass_through(*hint, true);
    auto buffer = field->get_buffer();
    auto syncHint = [hint, buffer] { hint->set_visible(buffer->size() == 0); };
    buffer->signal_changed().connect(syncHint);
    // The initial text was set before the changed handler was connected, and a show_all() on a
    // parent makes the hint visible again. Syncing on map hides it in both cases when the field
    // already has text.
    hint->signal_map().connect(syncHint);
    column->pack_start(*stacked, Gtk::PACK_SHRINK);
    return column;
}

}  // namespace

// The base class wants its child and actions at construction, while this class needs the same
// widgets afterwards. So a lambda, run at once, builds them into Parts and the private constructor
// takes over. It runs while `initialText` still exists, which makes the capture by reference
// valid.
URLFormDialog::URLFormDialog(std::optional<std::string> initialText, ClipboardPort* clipboard)
    : URLFormDialog(
          [&initialText] {
              Parts parts;
              parts.field = Gtk::make_managed<Gtk::TextView>();
              parts.paste = Gtk::make_managed<Gtk::Button>(addTexts().pasteFromClipboard());
              parts.paste->set_name("url_paste");
              parts.paste->get_style_context()->add_class("flat");
              parts.submit = Gtk::make_managed<Gtk::Button>(addTexts().submit());
              parts.submit->set_name("url_submit");
              parts.submit->get_style_context()->add_class("suggested-action");
              parts.submit->set_margin_start(8);
              parts.options.title = addTexts().importFromURL();
              parts.options.child = addBuildField(parts.field, initialText);
              parts.options.actions = {parts.paste, parts.submit};
              return parts;
          }(),
          clipboard) {}

// Only `options` is moved into the base class; the widget pointers in `parts` stay valid for the
// initialisers and the signal connections below.
URLFormDialog::URLFormDialog(Parts parts, ClipboardPort* clipboard)
    : widgets::CommonDialog(std::move(parts.options)), field_(parts.field), clipboard_(clipboard) {
    set_name("url_form_dialog");
    parts.paste->signal_clicked().connect([this] { paste(); });
    parts.submit->signal_clicked().connect([this] { submit(); });
    // Enter is the field's done action; Shift+Enter still breaks the line.
    field_->signal_key_press_event().connect(
        [this](GdkEventKey* event) {
            // The handler is connected ahead of the text view's own, by the final `false`;
            // otherwise the view would insert the line break and consume the key first. Returning
            // true ends the event here, returning false leaves the key to the view. The keypad's
            // Enter has a key value of its own.
            const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
            if (enter && (event->state & GDK_SHIFT_MASK) == 0) {
                submit();
                return true;
            }
            return false;
        },
        false);
    // The field has focus at once: after the layer that shows the dialog has taken its own.
    field_->signal_map().connect([this] {
        field_->grab_focus();
        // The second grab waits until the main loop is idle, after the pending focus changes. By
        // then the dialog may be destroyed, which the guard covers, or hidden, which the mapped
        // test covers.
        Glib::signal_idle().connect_once(lifeline_.guard([this] {
            if (field_->get_mapped()) {
                field_->grab_focus();
            }
        }));
    });
}

// Drops a pending clipboard answer and a pending focus callback before the members they use are
// destroyed.
URLFormDialog::~URLFormDialog() {
    lifeline_.revoke();
}

void URLFormDialog::submit() {
    std::optional<std::string> url = urlFormResult(field_->get_buffer()->get_text());
    if (!url) {
        return;
    }
    // std::any keeps the exact type put into it, so this must stay a std::string to match the
    // showDialog<std::string>() call in addAskForUrl.
    widgets::closeRouteOf(*this, std::any(std::move(*url)));
}

void URLFormDialog::paste() {
    Future<std::optional<std::string>> reading = addReadClipboard(clipboard_, {});
    reading.onComplete(lifeline_.guard([this, reading] {
        if (!reading.hasValue()) {
            return;
        }
        const std::optional<std::string>& text = reading.value();
        // An empty or unreadable clipboard leaves what the user has typed untouched.
        if (text && !text->empty()) {
            field_->get_buffer()->set_text(*text);
        }
    }));
}

// ---- operations ----

void showAddProfileSheet(Gtk::Widget& opener, AddProfileDeps deps) {
    widgets::ModalLayers* layers = widgets::modalLayersOf(opener);
    if (layers == nullptr) {
        return;
    }
    // The builder captures this pointer by value and the view keeps it as its opener, so the
    // opener has to exist for as long as the list may use it.
    Gtk::Widget* from = &opener;
    widgets::SheetProps props;
    props.isScrollControlled = true;
    async::spawn(layers->showSheet<bool>(
        [deps, from](widgets::SheetType) -> Gtk::Widget* {
            // The start button's sheet has a plate of its own: the low surface container, its
            // top corners rounded by 24.
            auto* plate = Gtk::make_managed<widgets::SheetSurface>(
                &widgets::ColorScheme::surfaceContainerLow, 1.0, 24);
            plate->set_name("add_profile_sheet");
            plate->pack_start(*Gtk::make_managed<AddProfileView>(deps, from), Gtk::PACK_SHRINK);
            return plate;
        },
        props));
}

namespace {

// `url` is taken by value so that it belongs to the coroutine; a reference to the caller's string
// could dangle once the coroutine is suspended.
Future<void> addImportUrl(AppController* controller, std::string url) {
    Future<void> adding = controller->addProfileFormURL(std::move(url));
    co_await adding;
}

Future<void> addAskForUrl(widgets::ModalLayers* layers, AddProfileDeps deps,
                          std::optional<std::string> initialText) {
    // Taken before the dialog opens, for the same reason as in addReceiveFromPhone: the controller
    // is used again only after the user has answered.
    const async::LifeWatch alive = deps.controller.lifeline().watch();
    auto* dialog = Gtk::make_managed<URLFormDialog>(std::move(initialText), deps.clipboard);
    Future<std::optional<std::string>> answering = layers->showDialog<std::string>(dialog, true);
    std::optional<std::string> url = co_await answering;
    // A dismissed dialog gives none. No test for an empty string is needed, because submit()
    // closes the dialog only with text left after trimming.
    if (!url || !alive.alive()) {
        co_return;
    }
    Future<void> adding = addImportUrl(&deps.controller, std::move(*url));
    co_await adding;
}

}  // namespace

// An ordinary function that moves its arguments into the coroutine, so the caller's `deps` and
// text need not outlive the call; `layers` is passed on by address.
Future<void> showProfileUrlDialog(widgets::ModalLayers& layers, AddProfileDeps deps,
                                  std::optional<std::string> initialText) {
    return addAskForUrl(&layers, std::move(deps), std::move(initialText));
}

Future<void> addProfileFromUrl(AppController& controller, std::string url) {
    return addImportUrl(&controller, std::move(url));
}

// isAndroidTV and handoffServers keep their empty defaults, so rebuildRows() sees no television
// and the phone row is left out. The log callback holds a pointer to the ports, which must outlive
// the sheet.
void openAddProfileSheet(Gtk::Widget& opener, AppController& controller, ScreenPorts& ports) {
    ScreenPorts* port = &ports;
    showAddProfileSheet(opener,
                        AddProfileDeps{controller, ports.desktop().clipboard,
                                       [port](const std::string& line) { port->log(line); }});
}

Gtk::Widget* buildAddProfileList(const ScreenDeps& deps, Gtk::Widget* opener) {
    // The callbacks capture this pointer rather than `deps`, which is only a reference to the
    // caller's struct and may be gone when they run. The television fact is asked at each rebuild,
    // not fixed here.
    ScreenPorts* ports = &deps.ports;
    AddProfileDeps add{deps.controller, ports->desktop().clipboard,
                       [ports](const std::string& line) { ports->log(line); },
                       [ports] { return ports->facts().television; },
                       ports->desktop().handoffServers};
    return Gtk::make_managed<AddProfileView>(std::move(add), opener);
}

}  // namespace vostrel::pages
