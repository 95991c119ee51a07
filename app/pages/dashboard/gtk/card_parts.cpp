/*
 * Builds the GTK pieces the dashboard's cards are put together from: labels, the divider, badges,
 * the announcement with its links, decoded header images and the status card frame. Shapes and
 * sizes come from dashboard_paint.h and dashboard_model.h, and the painted parts read the ambient
 * theme on every draw, so they take up a changed scheme at the next one. Most builders return
 * managed widgets, which belong to the container they are put in. Image decoding runs in one call:
 * dashDecodeImage feeds the loader, which calls back into dashScaleOnPrepare for the size before
 * pixels are decoded.
 */
#include "app/pages/dashboard/gtk/card_parts.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glibmm/markup.h>
#include <gtkmm/cssprovider.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "app/pages/dashboard/dashboard_paint.h"
#include "app/pages/dashboard/gtk/dashboard_view.h"
#include "app/theme/theme.h"
#include "app/widgets/gtk/shape_clip.h"
#include "platform/drawing/paint.h"

namespace vostrel::pages {

using widgets::ColorScheme;
using widgets::ThemedLabel;

const AppLocalizations& dashTexts() {
    return AppLocalizations::current();
}

// get_children returns its own list, so removing while looping is sound. Each child is deleted
// here, so it must come from the heap, and pointers to it are dead afterwards.
void dashClear(Gtk::Box& box) {
    for (Gtk::Widget* child : box.get_children()) {
        box.remove(*child);
        delete child;
    }
}

ThemedLabel* dashLabel(const std::string& text, const std::string& style, widgets::ColorRole role,
                       bool ellipsize) {
    auto* view = Gtk::make_managed<ThemedLabel>(text, style, role, ellipsize);
    view->set_xalign(0);
    if (ellipsize) {
        view->set_ellipsize(Pango::ELLIPSIZE_END);
        view->set_single_line_mode(true);
    }
    return view;
}

// Tabular figures give every digit the same width and the width in characters reserves room, so a
// changing number does not shift its neighbours. One provider, made on the first call, serves all
// these labels.
void dashSteadyFigures(Gtk::Label& label, int widthChars) {
    static const Glib::RefPtr<Gtk::CssProvider> tabular = [] {
        auto provider = Gtk::CssProvider::create();
        provider->load_from_data("label { font-feature-settings: \"tnum\"; }");
        return provider;
    }();
    label.get_style_context()->add_provider(tabular, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    label.set_width_chars(widthChars);
}

int dashCardHeight(int rows) {
    return static_cast<int>(std::lround(getWidgetHeight(rows)));
}

Gtk::Label* dashAnnounceLabel(const ScreenDeps& deps, const std::vector<AnnounceSpan>& spans) {
    std::string markup;
    for (const AnnounceSpan& span : spans) {
        // Escaping covers quotes as well as angle brackets and ampersands, so provider text can
        // neither end the href attribute nor add markup of its own.
        const std::string escaped = Glib::Markup::escape_text(span.text);
        markup += span.isLink ? "<a href=\"" + escaped + "\">" + escaped + "</a>" : escaped;
    }
    auto* view = Gtk::make_managed<ThemedLabel>("", "body-medium", &ColorScheme::onSurfaceVariant);
    view->set_markup(markup);
    view->set_line_wrap(true);
    view->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    view->set_xalign(0);
    view->set_name("dashboard_announce");
    // The handler holds its own copy of `deps`, as it runs long after this call returns. It is
    // connected ahead of GTK's default handler, and returning true stops that one from opening the
    // address itself, so each tap goes through openHeaderLink.
    view->signal_activate_link().connect(
        [deps](const Glib::ustring& uri) {
            openHeaderLink(deps, uri);
            return true;
        },
        false);
    return view;
}

bool DashDivider::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    const auto& scheme = widgets::ambientTheme(*this).colorScheme;
    drawing::setSource(context->cobj(),
                       drawing::withAlpha255(scheme.outlineVariant, kDashDividerAlpha));
    const drawing::Rect line = dashDividerLine(get_allocated_width());
    context->rectangle(line.x, line.y, line.width, line.height);
    context->fill();
    return false;
}

Gtk::Widget* dashBadge(const std::string& icon, int iconSize) {
    class Badge : public Gtk::Box {
      public:
        // The margins make the badge 16 larger than its icon each way: an icon of 16 gives a box
        // of 32.
        Badge(const std::string& icon, int size) : icon_(icon, size, &ColorScheme::onPrimary) {
            icon_.set_size_request(size, size);
            icon_.set_margin_start(8);
            icon_.set_margin_end(8);
            icon_.set_margin_top(8);
            icon_.set_margin_bottom(8);
            pack_start(icon_, Gtk::PACK_SHRINK);
            set_valign(Gtk::ALIGN_CENTER);
        }

      protected:
        bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
            const auto& scheme = widgets::ambientTheme(*this).colorScheme;
            const DashShape shape = dashBadgeShape(widgets::localBounds(*this));
            drawing::roundedSuperellipsePath(context->cobj(), shape.rect, shape.radius);
            drawing::setSource(context->cobj(), scheme.primary);
            context->fill();
            // The box draws its children here, after the fill, so the icon lies on top of the
            // shape.
            return Gtk::Box::on_draw(context);
        }

      private:
        widgets::IconView icon_;
    };
    return Gtk::make_managed<Badge>(icon, iconSize);
}

namespace {

// Shared between dashDecodeImage and the loader's callback: `side` goes in, `refused` comes back.
struct DashDecodeRequest {
    int side = 0;
    bool refused = false;
};

void dashScaleOnPrepare(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    // Decides from the size the file declares, before anything is decoded: a tiny file may claim
    // a gigapixel image, and most decoders allocate the declared size before they scale.
    auto* request = static_cast<DashDecodeRequest*>(data);
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    // An unknown format counts as a raster image, so the limit on declared pixels applies to it.
    const bool scalable = format != nullptr && gdk_pixbuf_format_is_scalable(format) != FALSE;
    const std::optional<ImageSize> size =
        headerImageDecodeSize(width, height, request->side, scalable);
    if (!size) {
        // A size of zero tells the decoder to stop without allocating.
        request->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    // With a side of 480, a file declaring 1920 x 960 is decoded at 960 x 480.
    gdk_pixbuf_loader_set_size(loader, size->width, size->height);
}

}  // namespace

// Answers an empty pointer when writing or closing fails, when the size was refused, or when the
// loader has no image.
Glib::RefPtr<Gdk::Pixbuf> dashDecodeImage(const std::string& bytes, int pixels) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // The loader only holds the address of this local, so the handler is disconnected below before
    // the function returns.
    DashDecodeRequest request{pixels};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(dashScaleOnPrepare), &request);
    // Without a place for the error, as the toolkit's own size probe writes: a decoder stopped
    // by a size of zero gives no reason, which is no fault here.
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                nullptr) != FALSE;
    // Closed even after a failed write, because a loader must be closed before its last reference
    // goes; closing can also be what finishes the decoding.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
    Glib::RefPtr<Gdk::Pixbuf> pixbuf;
    if (written && closed && !request.refused) {
        if (GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader)) {
            // The loader owns the pixbuf it hands out; `true` takes a reference of our own, which
            // keeps the image alive after the unref below.
            pixbuf = Glib::wrap(decoded, true);
        }
    }
    g_signal_handlers_disconnect_by_data(loader, &request);
    g_object_unref(loader);
    return pixbuf;
}

// Null returns the box to its own measure. The resize is queued because GTK would otherwise keep
// using the height it has cached.
void DashCardBox::measure(Gtk::Widget* content, int extra) {
    measured_ = content;
    extra_ = extra;
    queue_resize();
}

Gtk::SizeRequestMode DashCardBox::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void DashCardBox::get_preferred_height_for_width_vfunc(int width, int& minimum,
                                                       int& natural) const {
    // Without visible content to measure, the box answers as an ordinary Gtk::Box.
    if (measured_ == nullptr || !measured_->get_visible() || !get_visible()) {
        Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
        return;
    }
    // The public measure counts the content's margins already.
    measured_->get_preferred_height_for_width(std::max(0, width - extra_), minimum, natural);
    minimum += extra_;
    natural += extra_;
}

widgets::CommonCard* dashStatusCard(const std::string& title, Gtk::Widget& content,
                                    std::function<void()> onPressed,
                                    std::vector<Gtk::Widget*> actions) {
    widgets::CommonCard::Options options;
    options.radius = 12;
    options.info = widgets::Info{title, nullptr};
    options.onPressed = std::move(onPressed);
    auto* card = Gtk::make_managed<widgets::CommonCard>(content, std::move(options));
    if (card->header() != nullptr) {
        // pack_end fills from the right, so the first action ends up outermost. Without a header
        // the actions are not placed at all.
        for (Gtk::Widget* action : actions) {
            card->header()->pack_end(*action, Gtk::PACK_SHRINK);
        }
    }
    card->set_size_request(-1, dashCardHeight());
    card->button().set_name("dashboard_card_button");
    const EdgeInsets& insets = baseInfoEdgeInsets();
    content.set_margin_start(static_cast<int>(insets.left));
    content.set_margin_end(static_cast<int>(insets.right));
    content.set_margin_bottom(static_cast<int>(insets.bottom));
    // Expanding claims the card's spare height and the end alignment sets the content at its
    // bottom, so values line up across cards of equal height.
    content.set_valign(Gtk::ALIGN_END);
    content.set_vexpand(true);
    return card;
}

// Starts empty for the caller to fill; the opacity fades the whole widget, whatever colour the
// theme gives the text.
ThemedLabel* dashValueLabel(const std::string& name) {
    auto* view = dashLabel("", "body-large", &ColorScheme::onSurface);
    view->set_name(name);
    view->set_opacity(0.8);
    return view;
}

}  // namespace vostrel::pages
