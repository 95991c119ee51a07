/*
 * Builds the about page and the app-update sheet as GTK widget trees, and runs the manual update
 * check. That check starts in checkAppUpdateManually, runs as a coroutine under the scaffold's
 * loading state, and ends either in the sheet or in a message. The sheet's body is bound to the
 * update provider and rebuilds itself when the state changes, while the coroutines read the same
 * provider once, after their awaits. Widgets are passed around as raw pointers, so code that
 * resumes after an await has to ask the lifeline from onScreenLife before it touches the context
 * widget.
 */
#include "app/pages/about/gtk/about_page.h"

#include <gdkmm/general.h>
#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/common/update_resolver.h"
#include "app/l10n/l10n.h"
#include "app/pages/about/about_model.h"
#include "app/ports/screen_ports.h"
#include "app/providers/app_update.h"
#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/navigator.h"
#include "app/widgets/gtk/sheet_scaffold.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/async/lifeline.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace about_page {

namespace {

using widgets::ColorScheme;

// Asks for the current localizations at every call, so text built later does not rely on a set
// fetched earlier.
const AppLocalizations& texts() {
    return AppLocalizations::current();
}

// The shipped icon: beside the running program in the bundle, else in the bundle a test names.
std::string iconPath() {
    // Passing an error code picks the filesystem overloads that report failure instead of
    // throwing. An unreadable link only leaves out the first root.
    std::error_code error;
    std::vector<std::filesystem::path> roots;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        roots.push_back(exe.parent_path());
    }
    // Added second, so an icon beside the program wins over this directory's.
    if (const char* bundle = std::getenv("VOSTREL_BUNDLE_DIR")) {
        roots.emplace_back(bundle);
    }
    for (const auto& root : roots) {
        // With the program at /opt/app/vostrel this is
        // /opt/app/data/vostrel_assets/assets/images/icon.png.
        const auto path = root / "data" / "vostrel_assets" / "assets" / "images" / "icon.png";
        if (std::filesystem::exists(path, error)) {
            return path.string();
        }
    }
    // An empty path tells AppIcon to skip loading and draw its fallback.
    return {};
}

// The application icon at 64 x 64 with 12 around it; a rounded square in primary when the file
// cannot be read.
class AppIcon : public Gtk::DrawingArea {
  public:
    AppIcon() {
        // 88 is the 64 of the picture plus 12 on both sides; on_draw relies on the same numbers.
        set_size_request(88, 88);
        const std::string path = iconPath();
        if (!path.empty()) {
            try {
                // The last argument keeps the proportions, so 64 x 64 is a bound: a 128 x 64 file
                // loads as 64 x 32. A file that exists but is not a readable picture throws, and
                // the fallback is drawn.
                pixbuf_ = Gdk::Pixbuf::create_from_file(path, 64, 64, true);
            } catch (const Glib::Error&) {
                pixbuf_.reset();
            }
        }
    }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        if (pixbuf_) {
            // Centres a picture that does not fill the square: at 64 x 32 the vertical offset is
            // 12 + 16 = 28.
            Gdk::Cairo::set_source_pixbuf(cr, pixbuf_, 12 + (64 - pixbuf_->get_width()) / 2.0,
                                          12 + (64 - pixbuf_->get_height()) / 2.0);
            cr->paint();
            return true;
        }
        // The theme is looked up at each draw, so the fallback takes the primary colour in force
        // at that time.
        const ColorScheme& scheme = widgets::ambientTheme(*this).colorScheme;
        const widgets::Argb c = scheme.primary;
        // Splits the packed colour into channels and scales 0..255 to the 0..1 that cairo expects;
        // the alpha byte is not used.
        cr->set_source_rgb(((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                           (c & 0xFF) / 255.0);
        cr->arc(44, 44, 32, 0, 2 * M_PI);
        cr->fill();
        return true;
    }

  private:
    Glib::RefPtr<Gdk::Pixbuf> pixbuf_;
};

// Creates a managed label, which belongs to the container it is packed into. The colour is given
// as a member of ColorScheme rather than as a fixed value.
widgets::ThemedLabel* label(const std::string& text, const std::string& style,
                            widgets::ColorRole role = &ColorScheme::onSurface) {
    auto* shown = Gtk::make_managed<widgets::ThemedLabel>(text, style, role);
    shown->set_xalign(0);
    shown->set_line_wrap(true);
    // Breaks inside a word when the word alone is wider than the line, so a long unbroken string
    // cannot widen the page.
    shown->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    return shown;
}

Gtk::Widget* appHeader(const ScreenDeps& deps) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    row->set_spacing(4);
    row->set_halign(Gtk::ALIGN_START);
    row->pack_start(*Gtk::make_managed<AppIcon>(), Gtk::PACK_SHRINK);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_valign(Gtk::ALIGN_CENTER);
    auto* name = label("Vostrel", "headline-small");
    name->set_name("about_name");
    column->pack_start(*name, Gtk::PACK_SHRINK);
    const AppFacts facts = deps.ports.facts();
    auto* version = label(facts.version, "label-large");
    version->set_name("about_version");
    column->pack_start(*version, Gtk::PACK_SHRINK);
    // Without a core version line the column simply ends after the app version.
    if (const std::optional<std::string> core = coreVersionLine(facts.coreVersion)) {
        auto* line = label(*core, "body-small", &ColorScheme::onSurfaceVariant);
        line->set_name("about_core");
        line->set_margin_top(4);
        column->pack_start(*line, Gtk::PACK_SHRINK);
    }
    row->pack_start(*column, Gtk::PACK_SHRINK);
    return row;
}

Gtk::Button* filledButton(const std::string& name, const std::string& text) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name(name);
    button->get_style_context()->add_class("suggested-action");
    button->add(
        *Gtk::make_managed<widgets::ThemedLabel>(text, "label-large", &ColorScheme::onPrimary));
    button->set_halign(Gtk::ALIGN_END);
    return button;
}

// The lifeline of a widget on screen: kept in the widget's data, revoked when the widget leaves
// the screen (unrealized) and deleted with it; a widget shown again gets a new one.
async::LifeWatch onScreenLife(Gtk::Widget& widget) {
    static const Glib::Quark key("vostrel-on-screen-lifeline");
    auto* line = static_cast<async::Lifeline*>(widget.get_data(key));
    if (line == nullptr) {
        // Connected only when the widget has never had a line, so repeated showings do not pile up
        // handlers. The handler looks the line up again because it may have been replaced since.
        widget.signal_unrealize().connect([&widget] {
            if (auto* current = static_cast<async::Lifeline*>(widget.get_data(key))) {
                current->revoke();
            }
        });
    }
    if (line == nullptr || !line->alive()) {
        line = new async::Lifeline;
        // Replacing the data runs the deleter given with the old value, so a revoked line is freed
        // here and the last one when the widget is destroyed.
        widget.set_data(key, line, [](void* data) { delete static_cast<async::Lifeline*>(data); });
    }
    return line->watch();
}

// The coroutine takes deps by value because its frame outlives the caller's reference. The
// scaffold is used only before the first await, the context only after the lifeline check.
async::Future<void> runManualCheck(widgets::CommonScaffoldState* scaffold, Gtk::Widget* context,
                                   async::LifeWatch onScreen, ScreenDeps deps) {
    const reactive::NotifierProvider<AppUpdate> provider = deps.appUpdate->appUpdateProvider;
    AppUpdate* update = &deps.ref.read(provider.notifier());
    std::function<async::Future<bool>()> task = [update] { return update->check(true); };
    auto running = scaffold->loadingRun<bool>(std::move(task), texts().checkUpdate());
    // The returned bool is ignored; the outcome is worked out from the state that the check left
    // in the provider.
    co_await running;
    // The user may have left the screen during the check. Then context may be gone, and neither
    // the sheet nor a message is shown.
    if (!onScreen.alive()) {
        co_return;
    }
    const AppUpdateState state = deps.ref.read(provider);
    const AppUpdatePorts& ports = update->ports();
    // settings and providerUpdateUrl are optional callables. One that is not set counts as no
    // mirrors or no address, instead of being called.
    const bool sourceSet = hasUpdateSource(
        ports.endpoints.manifestUrl,
        ports.settings ? ports.settings().updateMirrors.vector() : std::vector<std::string>{},
        ports.providerUpdateUrl ? ports.providerUpdateUrl() : std::nullopt);
    const UpdateCheckOutcome outcome = updateCheckOutcome(state.status, sourceSet);
    if (outcome == UpdateCheckOutcome::showSheet) {
        auto sheet = showUpdateSheet(*context, deps);
        co_await sheet;
        co_return;
    }
    MessageRequest request;
    // showSheet has already returned, so an outcome other than latest and noSource ends in the
    // last text.
    request.text = outcome == UpdateCheckOutcome::latest     ? texts().checkUpdateError()
                   : outcome == UpdateCheckOutcome::noSource ? texts().noUpdateSource()
                                                             : texts().checkUpdateFailed();
    request.title = texts().checkUpdate();
    request.confirmText = texts().ok();
    request.cancelable = false;
    auto shown = deps.ports.showMessage(std::move(request));
    co_await shown;
}

async::Future<void> runUpdateSheet(widgets::ModalLayers* layers, ScreenDeps deps) {
    widgets::SheetProps props;
    props.isScrollControlled = true;
    auto closed = layers->showSheet<bool>(
        [deps](widgets::SheetType type) -> Gtk::Widget* {
            widgets::AdaptiveSheetScaffoldOptions sheet;
            sheet.type = type;
            sheet.body = buildUpdateSheetBody(deps);
            sheet.title = texts().discoverNewVersion();
            auto* frame = Gtk::make_managed<widgets::AdaptiveSheetScaffold>(std::move(sheet));
            frame->set_name("update_sheet_frame");
            return frame;
        },
        props);
    co_await closed;
    // Every way of closing (drag, back, the download button) postpones the pending offer.
    deps.ref.read(deps.appUpdate->appUpdateProvider.notifier()).snoozeIfPending();
}

}  // namespace

// Returns a managed widget that the caller must place in a container.
Gtk::Widget* buildAboutView(const ScreenDeps& deps) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_margin_start(16);
    column->set_margin_end(16);
    column->pack_start(*appHeader(deps), Gtk::PACK_SHRINK);
    auto* desc = label(texts().desc(), "body-small");
    desc->set_name("about_desc");
    desc->set_margin_top(24);
    column->pack_start(*desc, Gtk::PACK_SHRINK);
    // The list's last item is blank: 8 of space and nothing drawn after it.
    auto* tail = Gtk::make_managed<Gtk::Box>();
    tail->set_size_request(-1, 8);
    column->pack_start(*tail, Gtk::PACK_SHRINK);
    // The whole column goes in as a single list item, so its parts scroll together.
    auto* list = widgets::generateListView(std::vector<Gtk::Widget*>{column});
    list->set_name("about_view");
    list->set_margin_top(16);
    list->show_all();
    return list;
}

Gtk::Widget* buildUpdateSheetBody(const ScreenDeps& deps) {
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_name("update_sheet");
    // With no horizontal scrolling the labels have to wrap to the sheet's width; only the height
    // can overflow and scroll.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // Lets the sheet be as tall as its content instead of shrinking to the scroller's small
    // minimum.
    scroller->set_propagate_natural_height(true);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_margin_start(24);
    column->set_margin_end(24);
    column->set_margin_bottom(24);
    column->set_margin_top(8);
    scroller->add(*column);
    // showUpdateSheet turns this case away itself, so the empty body is for direct callers.
    if (deps.appUpdate == nullptr) {
        return scroller;
    }
    const reactive::NotifierProvider<AppUpdate> provider = deps.appUpdate->appUpdateProvider;
    reactive::bindWidget(*column, deps.ref, [column, provider, deps](reactive::Ref& ref) {
        // Watching, unlike reading, subscribes this closure to the provider, so it runs again and
        // refills the column on a change.
        const AppUpdateState state = ref.watch(provider);
        // get_children() returns a separate vector, so children can be taken out of the column
        // during the loop. Without this clearing, each run would append a second heading and
        // button.
        for (Gtk::Widget* child : column->get_children()) {
            column->remove(*child);
            delete child;
        }
        const UpdateSheetContent content = updateSheetContent(state.info);
        // Without a heading in the offer, the general update-check text stands in.
        auto* heading = label(content.heading.value_or(texts().checkUpdate()), "headline-small");
        heading->set_name("update_heading");
        column->pack_start(*heading, Gtk::PACK_SHRINK);
        if (!content.noteLines.empty()) {
            auto* notes = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
            notes->set_name("update_notes");
            notes->set_margin_top(16);
            notes->set_spacing(6);
            for (const std::string& line : content.noteLines) {
                notes->pack_start(*label(line, "body-medium"), Gtk::PACK_SHRINK);
            }
            column->pack_start(*notes, Gtk::PACK_SHRINK);
        }
        if (content.mandatory) {
            auto* note =
                label(texts().updateMandatoryNote(), "body-small", &ColorScheme::onSurfaceVariant);
            note->set_name("update_mandatory");
            note->set_margin_top(12);
            column->pack_start(*note, Gtk::PACK_SHRINK);
        }
        auto* download = filledButton("update_download", texts().goDownload());
        download->set_margin_top(24);
        AppUpdateProviders* updates = deps.appUpdate;
        // deps.ref is a reference, so this points at the container itself and not into the
        // closure's copy of deps. The container has to outlive the button.
        reactive::Container* container = &deps.ref;
        download->signal_clicked().connect([download, updates, container] {
            // The address is opened first and the route closed after it; the close then lets
            // runUpdateSheet resume and snooze the offer.
            container->read(updates->appUpdateProvider.notifier()).openDownloadUrl();
            widgets::closeRouteOf(*download);
        });
        column->pack_start(*download, Gtk::PACK_SHRINK);
        // New GTK 3 widgets start hidden, so each rebuild has to show its children again.
        column->show_all();
    });
    scroller->show_all();
    return scroller;
}

async::Future<void> showUpdateSheet(Gtk::Widget& context, ScreenDeps deps) {
    // The context is needed only for this lookup, so the coroutine that waits for the sheet holds
    // the layers and not the widget.
    widgets::ModalLayers* layers = widgets::modalLayersOf(context);
    if (layers == nullptr || deps.appUpdate == nullptr) {
        return async::Future<void>::ready();
    }
    return runUpdateSheet(layers, std::move(deps));
}

}  // namespace about_page

void openAboutPage(Gtk::Widget& opener, const ScreenDeps& deps) {
    // The title is passed as a function, so it is looked up when it is asked for.
    widgets::pushPage(
        opener, "about_page", [] { return about_page::texts().about(); },
        [&deps] { return about_page::buildAboutView(deps); });
}

void checkAppUpdateManually(Gtk::Widget& context, const ScreenDeps& deps) {
    widgets::CommonScaffoldState* scaffold = widgets::commonScaffoldStateOf(context);
    if (scaffold == nullptr || deps.appUpdate == nullptr) {
        return;
    }
    // The watch is taken before the check starts, so it stands for the present showing of the
    // context. Nobody waits for the spawned coroutine.
    async::spawn(
        about_page::runManualCheck(scaffold, &context, about_page::onScreenLife(context), deps));
}

}  // namespace vostrel::pages
