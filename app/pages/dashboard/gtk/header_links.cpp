// The header addresses a card opens (after the user's confirmation, or in the desktop's browser)
// and the header images it shows.
#include <gdkmm/general.h>

#include <algorithm>
#include <utility>

#include "app/pages/dashboard/gtk/card_parts.h"
#include "app/pages/dashboard/gtk/dashboard_view.h"
#include "app/ports/desktop_ports.h"
#include "app/ports/screen_ports.h"
#include "app/widgets/gtk/shape_clip.h"
#include "platform/async/lifeline.h"
#include "platform/drawing/paint.h"

namespace vostrel::pages {

namespace {

// A decoded header image drawn to cover its square, clipped to a radius.
class DashImageSquare : public Gtk::DrawingArea {
  public:
    // Ready for drawing only with a decoded image: on_draw reads the pixbuf without a null check,
    // so buildHeaderImage leaves early when decoding fails and never makes this widget then.
    DashImageSquare(Glib::RefPtr<Gdk::Pixbuf> pixbuf, int size, double radius)
        : pixbuf_(std::move(pixbuf)), radius_(radius) {
        set_size_request(size, size);
    }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        const double w = get_allocated_width();
        const double h = get_allocated_height();
        // The larger ratio wins, so the image covers both sides and keeps its proportions. A 72 x
        // 36 image in a 36 x 36 square has the ratios 0.5 and 1; at scale 1 it is shifted by (36 -
        // 72) / 2 = -18, and 18 units on each side fall outside the clip.
        const double scale = std::max(w / pixbuf_->get_width(), h / pixbuf_->get_height());
        drawing::roundedSuperellipsePath(context->cobj(), widgets::localBounds(*this), radius_);
        // The clip is set before the translate and scale below, because its path is in widget
        // coordinates; set after them, it would move and grow with the image.
        context->clip();
        context->translate((w - pixbuf_->get_width() * scale) / 2,
                           (h - pixbuf_->get_height() * scale) / 2);
        context->scale(scale, scale);
        Gdk::Cairo::set_source_pixbuf(context, pixbuf_, 0, 0);
        context->paint();
        return false;
    }

  private:
    Glib::RefPtr<Gdk::Pixbuf> pixbuf_;
    double radius_;
};

// The box a header image is shown in; tells pending fetches that it is gone.
class DashImageHolder : public Gtk::Box {
  public:
    DashImageHolder() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL) {}
    // The fetch callback keeps a plain pointer to this box, and the revoked lifeline is what tells
    // it not to use that pointer.
    ~DashImageHolder() override { lifeline_.revoke(); }
    const async::Lifeline& lifeline() const { return lifeline_; }

  private:
    async::Lifeline lifeline_;
};

// Takes the address by value: the coroutine can still be suspended when the caller's string is
// gone, so its frame needs a copy of its own.
async::Future<void> dashOpenConfirmed(ScreenPorts* ports, std::string url) {
    async::Future<void> opening = ports->openUrl(std::move(url));
    co_await opening;
}

async::Future<void> dashShowGenericError(ScreenPorts* ports) {
    async::Future<void> showing = ports->showErrorMessage(dashTexts().genericErrorMessage());
    co_await showing;
}

}  // namespace

void openHeaderLink(const ScreenDeps& deps, const std::string& url) {
    // Only a refused address is answered with the error; each other class goes on to the port.
    if (classifyHeaderLink(url) == HeaderLink::refused) {
        async::spawn(dashShowGenericError(&deps.ports));
        return;
    }
    async::spawn(dashOpenConfirmed(&deps.ports, url));
}

async::Future<bool> openCabinetBrowser(const ScreenDeps& deps, std::string url) {
    UrlOpener* urls = deps.ports.desktop().urls;
    // Checked before the address is moved away below. Without a launcher, or with an address that
    // is not a web one, the answer is false and nothing is tried.
    if (urls == nullptr || classifyHeaderLink(url) != HeaderLink::web) {
        co_return false;
    }
    bool opened = true;
    // The block covers both the call and the wait, so a launcher that throws at once and one that
    // fails later both end as false instead of an exception at the caller.
    try {
        async::Future<void> opening = urls->openUrl(std::move(url));
        co_await opening;
    } catch (...) {
        opened = false;
    }
    co_return opened;
}

Gtk::Widget* buildHeaderImage(const ScreenDeps& deps, std::optional<std::string> url, int size,
                              double radius, std::function<Gtk::Widget*()> fallback) {
    // The holder may be gone when the bytes arrive: it revokes its lifeline when destroyed.
    auto* holder = Gtk::make_managed<DashImageHolder>();
    holder->set_name("dashboard_logo");
    holder->set_size_request(size, size);
    holder->set_valign(Gtk::ALIGN_CENTER);
    // The fallback goes in first, whatever the address is; the paths that leave early below then
    // need no further work to keep it shown.
    holder->pack_start(*fallback(), Gtk::PACK_SHRINK);
    if (!url || !deps.fetchImage || !isFetchableImageUrl(*url)) {
        return holder;
    }
    // Decoding aims at device pixels: a size of 36 on a display with scale factor 2 asks for 72,
    // so the logo stays sharp.
    const int pixels = size * std::max(1, holder->get_scale_factor());
    deps.fetchImage(*url, [holder, life = holder->lifeline().watch(), size, pixels,
                           radius](std::optional<std::string> bytes) {
        // The lifeline is asked first, since `holder` may dangle from here on.
        if (!life.alive() || !bytes) {
            return;
        }
        Glib::RefPtr<Gdk::Pixbuf> pixbuf = dashDecodeImage(*bytes, pixels);
        if (!pixbuf) {
            return;
        }
        // The fallback is removed only once a decoded image is at hand, so a failed fetch or
        // decode leaves it in place.
        dashClear(*holder);
        auto* image = Gtk::make_managed<DashImageSquare>(pixbuf, size, radius);
        image->set_name("dashboard_logo_image");
        holder->pack_start(*image, Gtk::PACK_SHRINK);
        // GTK 3 widgets start hidden, and the page's own showing may be long past when the bytes
        // arrive.
        image->show();
    });
    return holder;
}

}  // namespace vostrel::pages
