// The subscription card's logo: the provider's logo keyed to the accent colour, feathered toward
// every edge and faded in beneath the hero's content.
#include <gdkmm/frameclock.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "app/pages/dashboard/dashboard_paint.h"
#include "app/pages/dashboard/gtk/card_parts.h"
#include "app/providers/app.h"
#include "app/widgets/gtk/theme_scope.h"

namespace vostrel::pages {

namespace {

// Holds the hero's content and paints the keyed logo beneath it. Being a plain box it has no
// input window, so taps reach the content.
class SubscriptionCardLogo : public Gtk::Box {
  public:
    SubscriptionCardLogo(const ScreenDeps& deps, const std::string& url, Gtk::Widget& content)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), svg_(isSvgLogoUrl(url)) {
        set_name("subscription_card_logo");
        // The content is packed before any early return, so the hero shows it even when no logo
        // can be fetched.
        pack_start(content, Gtk::PACK_EXPAND_WIDGET);
        if (!deps.fetchImage || !isFetchableImageUrl(url)) {
            return;
        }
        // Decoded at a size that covers the widest hero the window allows.
        deps.fetchImage(url, [this, life = lifeline_.watch()](std::optional<std::string> bytes) {
            // The answer can come after this widget is destroyed, so the lifeline is checked
            // before any member is touched. A failed fetch leaves the card without a logo.
            if (!life.alive() || !bytes) {
                return;
            }
            source_ = dashDecodeImage(*bytes, kDashLogoDecodePixels);
            if (source_) {
                // The keyed surface was made from the earlier source. paintLogo compares only size
                // and accent, so it wouldn't notice a new image by itself.
                keyed_.clear();
                startFade();
            }
        });
    }
    // Revoking the lifeline makes a late fetch answer return at once, and removing the tick
    // callback stops frames from reaching a destroyed object.
    ~SubscriptionCardLogo() override {
        lifeline_.revoke();
        if (tick_ != 0) {
            remove_tick_callback(tick_);
        }
    }
    bool loaded() const { return static_cast<bool>(source_); }
    double fade() const { return fade_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        // The logo is painted before the base class draws the children, which puts it beneath the
        // content.
        if (source_ && fade_ > 0) {
            paintLogo(context->cobj());
        }
        return Gtk::Box::on_draw(context);
    }

  private:
    void startFade() {
        fade_ = 0;
        // The start time is left empty and taken from the first frame, so a delay before that
        // frame doesn't eat into the fade.
        started_.reset();
        // If a fade is already running, its callback is reused: clearing started_ is enough to
        // begin again from zero.
        if (tick_ == 0) {
            tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
                const std::int64_t now = clock->get_frame_time();
                if (!started_) {
                    started_ = now;
                }
                // Frame times are in microseconds: a frame 250000 after the first one asks for the
                // opacity at 250 ms, and the first frame itself for the opacity at 0 ms.
                fade_ = logoFadeOpacity(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::microseconds(now - *started_)));
                queue_draw();
                if (fade_ >= 1) {
                    // Returning false removes the callback, so the id is cleared with it.
                    // Otherwise the destructor would remove it a second time and a later fade
                    // would never start.
                    tick_ = 0;
                    return false;
                }
                return true;
            });
        }
    }

    // The logo in the accent colour, feathered, at its placed size; made again when the size or
    // the accent changes.
    void paintLogo(cairo_t* cr) {
        const LogoPlacement place =
            subscriptionLogoPlacement(get_allocated_width(), get_allocated_height());
        const int side = dashLogoSide(place.side);
        if (side == 0) {
            return;
        }
        const drawing::Argb primary = widgets::ambientTheme(*this).colorScheme.primary;
        // Each frame of the fade draws again, so the pixel work is done only when the size or
        // accent has changed. After a failed keyLogo the surface is empty and the next draw tries
        // again.
        if (!keyed_ || keyedSide_ != side || keyedPrimary_ != primary) {
            keyed_ = keyLogo(side, primary);
            keyedSide_ = side;
            keyedPrimary_ = primary;
        }
        if (!keyed_) {
            return;
        }
        cairo_save(cr);
        cairo_set_source_surface(cr, keyed_->cobj(), place.x, place.y);
        // The fade scales the final opacity: at fade 0.5 the logo is painted at half of
        // kLogoOpacity. The cached surface doesn't hold the fade, so it can be reused from frame
        // to frame.
        cairo_paint_with_alpha(cr, kLogoOpacity * fade_);
        cairo_restore(cr);
    }

    Cairo::RefPtr<Cairo::ImageSurface> keyLogo(int side, drawing::Argb primary) const {
        // Fit (contain) in the square, then key and feather pixel by pixel.
        const DashLogoFit fit = dashFitLogo(side, source_->get_width(), source_->get_height());
        const int w = fit.width;
        const int h = fit.height;
        Glib::RefPtr<Gdk::Pixbuf> scaled = source_->scale_simple(w, h, Gdk::INTERP_BILINEAR);
        if (!scaled) {
            return {};
        }
        auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, side, side);
        // Cairo needs a flush before its pixels are written directly and mark_dirty afterwards, or
        // it may use stale contents.
        surface->flush();
        unsigned char* out = surface->get_data();
        const int stride = surface->get_stride();
        // The fitted logo may not fill the square; the pixels the loop doesn't reach must stay
        // transparent.
        std::fill(out, out + static_cast<std::ptrdiff_t>(stride) * side, 0);
        const int x0 = fit.x;
        const int y0 = fit.y;
        const int channels = scaled->get_n_channels();
        const bool alpha = scaled->get_has_alpha();
        const guint8* in = scaled->get_pixels();
        const int inStride = scaled->get_rowstride();
        for (int y = 0; y < h; ++y) {
            // The feather is taken at the pixel's place in the square, not in the scaled logo, so
            // the fade follows the square's edges.
            const double fy = dashLogoFeather(y0 + y, side);
            for (int x = 0; x < w; ++x) {
                // Rows are stepped by the row stride, since a pixbuf may pad them beyond w *
                // channels bytes.
                const guint8* p = in + static_cast<std::ptrdiff_t>(y) * inStride + x * channels;
                // Packs red, green, blue and alpha bytes into one ARGB word; an image without
                // alpha counts as opaque. Bytes 255, 128, 0 with no alpha give 0xFFFF8000.
                const drawing::Argb pixel = (static_cast<drawing::Argb>(alpha ? p[3] : 255) << 24) |
                                            (static_cast<drawing::Argb>(p[0]) << 16) |
                                            (static_cast<drawing::Argb>(p[1]) << 8) | p[2];
                const drawing::Argb keyed = accentKeyedPixel(pixel, primary, svg_);
                auto* dst = reinterpret_cast<std::uint32_t*>(
                                out + static_cast<std::ptrdiff_t>(y0 + y) * stride) +
                            x0 + x;
                *dst = dashPremultipliedLogoPixel(keyed, fy, dashLogoFeather(x0 + x, side));
            }
        }
        surface->mark_dirty();
        return surface;
    }

    bool svg_;
    Glib::RefPtr<Gdk::Pixbuf> source_;
    Cairo::RefPtr<Cairo::ImageSurface> keyed_;
    int keyedSide_ = 0;
    drawing::Argb keyedPrimary_ = 0;
    double fade_ = 0;
    std::optional<std::int64_t> started_;
    guint tick_ = 0;
    async::Lifeline lifeline_;
};

}  // namespace

Gtk::Widget* buildSubscriptionCardLogo(const ScreenDeps& deps, const Profile& profile,
                                       Gtk::Widget& content) {
    // The setting is read and not watched here, so a change to it shows only when the logo is
    // built again.
    const bool apply = deps.ref.read(providers::appSettingProvider).applySubscriptionLogo;
    std::optional<std::string> url = subscriptionLogoUrl(profile.providerHeaders, apply);
    if (!url) {
        // With no logo address the content is returned as it is, with no wrapper around it.
        return &content;
    }
    return Gtk::make_managed<SubscriptionCardLogo>(deps, *url, content);
}

}  // namespace vostrel::pages
