// The dashboard's cards: subscription, service and change-server cards, the status cards and the
// quick options. Each card binds the providers it shows and rebuilds only its own content.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdkmm/frameclock.h>
#include <gdkmm/general.h>
#include <glibmm/markup.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <tuple>
#include <utility>

#include "app/common/constant.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/l10n/l10n.h"
#include "app/pages/dashboard/dashboard_model.h"
#include "app/pages/dashboard/gtk/dashboard_view.h"
#include "app/ports/core_api.h"
#include "app/ports/desktop_ports.h"
#include "app/ports/dialog_host.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "app/theme/theme.h"
#include "app/widgets/gtk/common_card.h"
#include "app/widgets/gtk/donut_chart.h"
#include "app/widgets/gtk/line_chart.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/shape_clip.h"
#include "app/widgets/gtk/sheet_scaffold.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/async/lifeline.h"
#include "platform/async/timer.h"
#include "platform/drawing/paint.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace {

using widgets::ColorScheme;
using widgets::ThemedLabel;

const AppLocalizations& dashTexts() {
    return AppLocalizations::current();
}

// Removes and destroys every child of `box`.
void dashClear(Gtk::Box& box) {
    for (Gtk::Widget* child : box.get_children()) {
        box.remove(*child);
        delete child;
    }
}

ThemedLabel* dashLabel(const std::string& text, const std::string& style, widgets::ColorRole role,
                       bool ellipsize = true) {
    auto* view = Gtk::make_managed<ThemedLabel>(text, style, role, ellipsize);
    view->set_xalign(0);
    if (ellipsize) {
        view->set_ellipsize(Pango::ELLIPSIZE_END);
        view->set_single_line_mode(true);
    }
    return view;
}

// Figures that keep their width from one value to the next: tabular digits and room for at least
// `widthChars` characters. A traffic tick or a memory reading then repaints the label in place
// instead of moving its neighbours (a header's title, the row beside it).
void dashSteadyFigures(Gtk::Label& label, int widthChars) {
    static const Glib::RefPtr<Gtk::CssProvider> tabular = [] {
        auto provider = Gtk::CssProvider::create();
        provider->load_from_data("label { font-feature-settings: \"tnum\"; }");
        return provider;
    }();
    label.get_style_context()->add_provider(tabular, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    label.set_width_chars(widthChars);
}

// The height of a card `rows` grid rows high.
int dashCardHeight(int rows = 1) {
    return static_cast<int>(std::lround(getWidgetHeight(rows)));
}

// The rich text of an announcement: plain spans and links; a link asks before it opens.
Gtk::Label* dashAnnounceLabel(const ScreenDeps& deps, const std::vector<AnnounceSpan>& spans) {
    std::string markup;
    for (const AnnounceSpan& span : spans) {
        const std::string escaped = Glib::Markup::escape_text(span.text);
        markup += span.isLink ? "<a href=\"" + escaped + "\">" + escaped + "</a>" : escaped;
    }
    auto* view = Gtk::make_managed<ThemedLabel>("", "body-medium", &ColorScheme::onSurfaceVariant);
    view->set_markup(markup);
    view->set_line_wrap(true);
    view->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    view->set_xalign(0);
    view->set_name("dashboard_announce");
    view->signal_activate_link().connect(
        [deps](const Glib::ustring& uri) {
            openHeaderLink(deps, uri);
            return true;
        },
        false);
    return view;
}

// A one-pixel divider in outlineVariant at 30 %.
class DashDivider : public Gtk::DrawingArea {
  public:
    DashDivider() { set_size_request(-1, 1); }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        const auto& scheme = widgets::ambientTheme(*this).colorScheme;
        drawing::setSource(context->cobj(), drawing::withAlpha255(scheme.outlineVariant, 77));
        context->rectangle(0, 0, get_allocated_width(), 1);
        context->fill();
        return false;
    }
};

// A square of `role` colour with rounded corners holding an icon in onPrimary: the support and
// swap badges.
Gtk::Widget* dashBadge(const std::string& icon, int iconSize) {
    class Badge : public Gtk::Box {
      public:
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
            drawing::roundedSuperellipsePath(context->cobj(), widgets::localBounds(*this), 8);
            drawing::setSource(context->cobj(), scheme.primary);
            context->fill();
            return Gtk::Box::on_draw(context);
        }

      private:
        widgets::IconView icon_;
    };
    return Gtk::make_managed<Badge>(icon, iconSize);
}

// ---- Header images ----

// A decoded header image drawn to cover its square, clipped to a radius.
class DashImageSquare : public Gtk::DrawingArea {
  public:
    DashImageSquare(Glib::RefPtr<Gdk::Pixbuf> pixbuf, int size, double radius)
        : pixbuf_(std::move(pixbuf)), radius_(radius) {
        set_size_request(size, size);
    }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        const double w = get_allocated_width();
        const double h = get_allocated_height();
        const double scale = std::max(w / pixbuf_->get_width(), h / pixbuf_->get_height());
        drawing::roundedSuperellipsePath(context->cobj(), widgets::localBounds(*this), radius_);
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
    ~DashImageHolder() override { lifeline_.revoke(); }
    const async::Lifeline& lifeline() const { return lifeline_; }

  private:
    async::Lifeline lifeline_;
};

void dashScaleOnPrepare(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    // Decodes at the size drawn, never at the size a file claims (a tiny file may claim a
    // gigapixel image).
    const int target = GPOINTER_TO_INT(data);
    if (width <= 0 || height <= 0) {
        return;
    }
    const double scale = std::min(1.0, static_cast<double>(target) / std::min(width, height));
    gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(width * scale)),
                               std::max(1, static_cast<int>(height * scale)));
}

// The image in `bytes` (raster or SVG, from memory: an SVG has no base file, so it can reach
// nothing outside), decoded at about `pixels` on its shorter side; null when it does not decode.
Glib::RefPtr<Gdk::Pixbuf> dashDecodeImage(const std::string& bytes, int pixels) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared", G_CALLBACK(dashScaleOnPrepare),
                     GINT_TO_POINTER(pixels));
    GError* error = nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                &error) != FALSE;
    g_clear_error(&error);
    const bool closed = gdk_pixbuf_loader_close(loader, &error) != FALSE;
    g_clear_error(&error);
    Glib::RefPtr<Gdk::Pixbuf> pixbuf;
    if (written && closed) {
        if (GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader)) {
            pixbuf = Glib::wrap(decoded, true);
        }
    }
    g_object_unref(loader);
    return pixbuf;
}

// ---- Subscription card ----

// The fallback logo: a tinted square with the shield.
Gtk::Widget* dashFallbackLogo(int size, double radius) {
    class Fallback : public Gtk::Box {
      public:
        Fallback(int size, double radius)
            : radius_(radius), icon_("shield", size * 2 / 3, &ColorScheme::primary) {
            set_size_request(size, size);
            // Centred without hexpand, which would make the holder take the row's free space.
            icon_.set_halign(Gtk::ALIGN_CENTER);
            icon_.set_valign(Gtk::ALIGN_CENTER);
            pack_start(icon_, Gtk::PACK_EXPAND_WIDGET);
        }

      protected:
        bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
            const auto& scheme = widgets::ambientTheme(*this).colorScheme;
            drawing::roundedSuperellipsePath(context->cobj(), widgets::localBounds(*this), radius_);
            drawing::setSource(context->cobj(), drawing::withAlpha255(scheme.primary, 38));
            context->fill();
            return Gtk::Box::on_draw(context);
        }

      private:
        double radius_;
        widgets::IconView icon_;
    };
    return Gtk::make_managed<Fallback>(size, radius);
}

// A filled (or tonal) button with an icon and a text.
Gtk::Widget* dashMonetizationButton(const std::string& icon, const std::string& text, bool tonal,
                                    std::function<void()> onTap) {
    class Button : public widgets::BareButton {
      public:
        Button(const std::string& icon, const std::string& text, bool tonal,
               std::function<void()> onTap)
            : widgets::BareButton(std::move(onTap)),
              tonal_(tonal),
              icon_(icon, 20, tonal ? &ColorScheme::onSecondaryContainer : &ColorScheme::onPrimary),
              text_(text, "label-large",
                    tonal ? &ColorScheme::onSecondaryContainer : &ColorScheme::onPrimary) {
            row_.set_halign(Gtk::ALIGN_CENTER);
            row_.pack_start(icon_, Gtk::PACK_SHRINK);
            row_.pack_start(text_, Gtk::PACK_SHRINK);
            row_.set_margin_top(10);
            row_.set_margin_bottom(10);
            add(row_);
            set_hexpand(true);
        }

      protected:
        bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
            const auto& scheme = widgets::ambientTheme(*this).colorScheme;
            drawing::roundedSuperellipsePath(context->cobj(), widgets::localBounds(*this), 20);
            drawing::setSource(context->cobj(),
                               tonal_ ? scheme.secondaryContainer : scheme.primary);
            context->fill();
            return widgets::BareButton::on_draw(context);
        }

      private:
        bool tonal_;
        Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
        widgets::IconView icon_;
        ThemedLabel text_;
    };
    return Gtk::make_managed<Button>(icon, text, tonal, std::move(onTap));
}

// The countdown box: tinted with the primary colour (10 % fill, 25 % border).
Gtk::Widget* dashCountdownNotice(const Countdown& countdown) {
    class Notice : public Gtk::Box {
      public:
        explicit Notice(const Countdown& countdown)
            : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0),
              clock_("clock", 20, &ColorScheme::primary),
              word_(dashTexts().byKey(countdown.remainingKey), "body-medium",
                    &ColorScheme::onSurface),
              number_(std::to_string(countdown.number), "title-large", &ColorScheme::primary),
              unit_(dashTexts().byKey(countdown.unitKey), "body-medium",
                    &ColorScheme::onSurfaceVariant) {
            set_name("dashboard_countdown");
            word_.set_xalign(0);
            word_.set_margin_start(10);
            auto attributes = Pango::AttrList();
            auto bold = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
            attributes.insert(bold);
            number_.set_attributes(attributes);
            unit_.set_margin_start(4);
            pack_start(clock_, Gtk::PACK_SHRINK);
            pack_start(word_, Gtk::PACK_EXPAND_WIDGET);
            pack_start(number_, Gtk::PACK_SHRINK);
            pack_start(unit_, Gtk::PACK_SHRINK);
            set_margin_top(12);
            for (Gtk::Widget* child : get_children()) {
                child->set_margin_top(10);
                child->set_margin_bottom(10);
            }
            clock_.set_margin_start(14);
            unit_.set_margin_end(14);
        }

      protected:
        bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
            const auto& scheme = widgets::ambientTheme(*this).colorScheme;
            cairo_t* cr = context->cobj();
            drawing::Rect shape = widgets::localBounds(*this);
            drawing::roundedSuperellipsePath(cr, shape, 18);
            drawing::setSource(cr, drawing::withAlpha255(scheme.primary, 26));
            cairo_fill_preserve(cr);
            drawing::setSource(cr, drawing::withAlpha255(scheme.primary, 64));
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
            return Gtk::Box::on_draw(context);
        }

      private:
        widgets::IconView clock_;
        ThemedLabel word_;
        ThemedLabel number_;
        ThemedLabel unit_;
    };
    return Gtk::make_managed<Notice>(countdown);
}

// A card whose height is its content's height at the card's width. The frames around the
// content (glass card, button, common card) do not pass the width on, so a wrapped
// announcement would otherwise be measured as one long line and cut.
class DashCardBox : public Gtk::Box {
  public:
    DashCardBox() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {}

  protected:
    // The widget measured, and what the frames add around it.
    void measure(Gtk::Widget* content, int extra) {
        measured_ = content;
        extra_ = extra;
        queue_resize();
    }
    Gtk::SizeRequestMode get_request_mode_vfunc() const override {
        return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
    }
    void get_preferred_height_for_width_vfunc(int width, int& minimum,
                                              int& natural) const override {
        if (measured_ == nullptr || !measured_->get_visible() || !get_visible()) {
            Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
            return;
        }
        // The public measure counts the content's margins already.
        measured_->get_preferred_height_for_width(std::max(0, width - extra_), minimum, natural);
        minimum += extra_;
        natural += extra_;
    }

  private:
    Gtk::Widget* measured_ = nullptr;
    int extra_ = 0;
};

class DashMetainfoCard : public DashCardBox {
  public:
    explicit DashMetainfoCard(ScreenDeps deps) : deps_(std::move(deps)) {
        measure(&content_, 0);
        set_name("dashboard_card_metainfo");
        button_.set_name("dashboard_metainfo_tap");
        button_.add(content_);
        card_.add(button_);
        content_.set_margin_start(16);
        content_.set_margin_end(16);
        content_.set_margin_top(16);
        content_.set_margin_bottom(16);
        pack_start(card_, Gtk::PACK_EXPAND_WIDGET);
        button_.setOnTap([this] { openSubscriptionPage(*this, deps_); });
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            const bool any = ref.watch(providers::profilesProvider.select(
                [](const List<Profile>& profiles) { return !profiles.empty(); }));
            const std::optional<Profile> profile = ref.watch(providers::currentProfileProvider);
            show(any ? metainfoModel(profile, deps_.environment.clock().now()) : MetainfoModel{});
        });
    }

  private:
    void show(const MetainfoModel& model) {
        dashClear(content_);
        set_visible(model.visible);
        card_.set_visible(model.visible);
        if (!model.visible) {
            return;
        }
        auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
        header->pack_start(
            *buildHeaderImage(deps_, model.logoUrl, 36, 8, [] { return dashFallbackLogo(36, 8); }),
            Gtk::PACK_SHRINK);
        auto* title = dashLabel(model.title, "headline-small", &ColorScheme::onSurface);
        title->set_name("dashboard_metainfo_title");
        header->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
        if (model.isUpdating) {
            auto* spinner = Gtk::make_managed<widgets::Spinner>();
            spinner->set_size_request(18, 18);
            spinner->set_margin_start(2);
            spinner->set_valign(Gtk::ALIGN_CENTER);
            header->pack_start(*spinner, Gtk::PACK_SHRINK);
        }
        content_.pack_start(*header, Gtk::PACK_SHRINK);

        std::string traffic = dashTexts().trafficUnlimited();
        if (model.traffic) {
            const auto& [used, total] = *model.traffic;
            traffic = dashTexts().traffic() + " " + used.showValue() + " " + used.showUnit() +
                      " / " + total.showValue() + " " + total.showUnit();
        }
        auto* trafficLine = dashLabel(traffic, "body-large", &ColorScheme::onSurface);
        trafficLine->set_name("dashboard_metainfo_traffic");
        trafficLine->set_margin_top(12);
        content_.pack_start(*trafficLine, Gtk::PACK_SHRINK);

        const std::string expiry = model.expiryDate
                                       ? dashTexts().expiresOn() + " " + *model.expiryDate
                                       : dashTexts().subscriptionEternal();
        auto* expiryLine = dashLabel(expiry, "body-large", &ColorScheme::onSurfaceVariant);
        expiryLine->set_name("dashboard_metainfo_expiry");
        expiryLine->set_margin_top(12);
        content_.pack_start(*expiryLine, Gtk::PACK_SHRINK);

        if (model.renewUrl || model.topUpUrl) {
            auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
            buttons->set_homogeneous(true);
            buttons->set_margin_top(12);
            const ScreenDeps deps = deps_;
            if (model.renewUrl) {
                auto* renew = dashMonetizationButton(
                    "refresh-cw", dashTexts().renew(), false,
                    [deps, url = *model.renewUrl] { openHeaderLink(deps, url); });
                renew->set_name("dashboard_renew");
                buttons->pack_start(*renew, Gtk::PACK_EXPAND_WIDGET);
            }
            if (model.topUpUrl) {
                auto* topUp = dashMonetizationButton(
                    "circle-plus", dashTexts().topUpTraffic(), true,
                    [deps, url = *model.topUpUrl] { openHeaderLink(deps, url); });
                topUp->set_name("dashboard_top_up");
                buttons->pack_start(*topUp, Gtk::PACK_EXPAND_WIDGET);
            }
            content_.pack_start(*buttons, Gtk::PACK_SHRINK);
        }
        if (!model.announce.empty()) {
            auto* divider = Gtk::make_managed<DashDivider>();
            divider->set_margin_top(10);
            divider->set_margin_bottom(10);
            content_.pack_start(*divider, Gtk::PACK_SHRINK);
            content_.pack_start(*dashAnnounceLabel(deps_, model.announce), Gtk::PACK_SHRINK);
        }
        if (model.countdown) {
            content_.pack_start(*dashCountdownNotice(*model.countdown), Gtk::PACK_SHRINK);
        }
        content_.show_all();
    }

    ScreenDeps deps_;
    widgets::LiquidCard card_;
    widgets::BareButton button_;
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
};

// ---- Service card ----

class DashServiceInfoCard : public DashCardBox {
  public:
    explicit DashServiceInfoCard(ScreenDeps deps) : deps_(std::move(deps)) {
        set_name("dashboard_card_service");
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            show(serviceInfoModel(ref.watch(providers::currentProfileProvider)));
        });
    }

  private:
    void show(const ServiceInfoModel& model) {
        measure(nullptr, 0);
        dashClear(*this);
        if (!model.visible) {
            return;
        }
        auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
        const EdgeInsets& insets = baseInfoEdgeInsets();
        content->set_margin_start(static_cast<int>(insets.left));
        content->set_margin_end(static_cast<int>(insets.right));
        content->set_margin_top(8);
        content->set_margin_bottom(8);
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
        row->pack_start(*buildHeaderImage(deps_, model.logoUrl, 44, 8,
                                          [] {
                                              return Gtk::make_managed<widgets::IconView>(
                                                  "mail", 44, &ColorScheme::primary);
                                          }),
                        Gtk::PACK_SHRINK);
        auto* name = dashLabel(model.name, "headline-small", &ColorScheme::onSurface);
        name->set_name("dashboard_service_name");
        row->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
        if (model.supportUrl) {
            auto* support = dashBadge("headset", 28);
            support->set_name("dashboard_support_badge");
            support->set_margin_start(2);
            row->pack_end(*support, Gtk::PACK_SHRINK);
        }
        content->pack_start(*row, Gtk::PACK_SHRINK);
        if (!model.announce.empty()) {
            auto* divider = Gtk::make_managed<DashDivider>();
            divider->set_margin_top(8);
            divider->set_margin_bottom(8);
            content->pack_start(*divider, Gtk::PACK_SHRINK);
            content->pack_start(*dashAnnounceLabel(deps_, model.announce), Gtk::PACK_SHRINK);
        }
        widgets::CommonCard::Options options;
        options.radius = 12;
        if (model.supportUrl) {
            options.onPressed = [deps = deps_, url = *model.supportUrl] {
                openHeaderLink(deps, url);
            };
        }
        auto* card = Gtk::make_managed<widgets::CommonCard>(*content, std::move(options));
        pack_start(*card, Gtk::PACK_EXPAND_WIDGET);
        measure(content, 2);
        show_all();
    }

    ScreenDeps deps_;
};

// ---- Change-server card ----

// The flag box: 42 x 32, a thin primary border, the flag or a server icon.
Gtk::Widget* dashFlagBox(const std::optional<std::string>& flag) {
    class FlagBox : public Gtk::Box {
      public:
        explicit FlagBox(const std::optional<std::string>& flag) {
            set_size_request(42, 32);
            set_valign(Gtk::ALIGN_CENTER);
            if (flag) {
                auto* text = Gtk::make_managed<Gtk::Label>();
                text->set_markup("<span font_family=\"Twemoji\" size=\"18432\">" +
                                 Glib::Markup::escape_text(*flag) + "</span>");
                pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
            } else {
                auto* icon =
                    Gtk::make_managed<widgets::IconView>("server", 24, &ColorScheme::primary);
                pack_start(*icon, Gtk::PACK_EXPAND_WIDGET);
            }
        }

      protected:
        bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
            const auto& scheme = widgets::ambientTheme(*this).colorScheme;
            drawing::Rect shape = widgets::localBounds(*this);
            shape.x += 0.5;
            shape.y += 0.5;
            shape.width -= 1;
            shape.height -= 1;
            drawing::roundedSuperellipsePath(context->cobj(), shape, 8);
            drawing::setSource(context->cobj(), drawing::withAlpha255(scheme.primary, 51));
            cairo_set_line_width(context->cobj(), 1);
            cairo_stroke(context->cobj());
            return Gtk::Box::on_draw(context);
        }
    };
    return Gtk::make_managed<FlagBox>(flag);
}

class DashChangeServerCard : public Gtk::Box {
  public:
    explicit DashChangeServerCard(ScreenDeps deps)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
        set_name("dashboard_card_change_server");
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            const std::optional<Profile> profile = ref.watch(providers::currentProfileProvider);
            const GroupsState groups = ref.watch(providers::currentGroupsStateProvider);
            const ChangeServerModel model = changeServerModel(profile, groups.value);
            std::optional<int> delay;
            if (model.hasNode) {
                const auto measured =
                    ref.watch(providers::getDelayProvider(model.nodeName, model.testUrl));
                if (measured) {
                    delay =
                        static_cast<int>(std::clamp<std::int64_t>(*measured, -1, 1'000'000'000));
                }
            }
            show(model, delay);
        });
    }

  private:
    void show(const ChangeServerModel& model, std::optional<int> delay) {
        dashClear(*this);
        if (!model.visible) {
            return;
        }
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
        const EdgeInsets& insets = baseInfoEdgeInsets();
        row->set_margin_start(static_cast<int>(insets.left));
        row->set_margin_end(static_cast<int>(insets.right));
        row->set_margin_top(6);
        row->set_margin_bottom(6);
        row->set_valign(Gtk::ALIGN_CENTER);
        if (model.hasNode) {
            row->pack_start(*dashFlagBox(model.flag), Gtk::PACK_SHRINK);
            auto* name = dashLabel(model.shownName, "title-medium", &ColorScheme::onSurface);
            name->set_name("dashboard_server_name");
            name->set_margin_start(12);
            name->set_margin_end(8);
            row->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
            // Without a label (not measured, or a test running) the badge takes no space.
            Gtk::Widget* badgeView = buildDelayBadge(delay, DelayBadgeShape::tile);
            badgeView->set_name("dashboard_delay_badge");
            badgeView->set_margin_end(8);
            row->pack_start(*badgeView, Gtk::PACK_SHRINK);
        } else {
            row->pack_start(
                *Gtk::make_managed<widgets::IconView>("globe", 22, &ColorScheme::primary),
                Gtk::PACK_SHRINK);
            auto* text =
                dashLabel(dashTexts().changeServer(), "title-medium", &ColorScheme::onSurface);
            text->set_name("dashboard_server_name");
            text->set_margin_start(12);
            text->set_margin_end(12);
            row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
        }
        row->pack_start(*dashBadge("arrow-left-right", 22), Gtk::PACK_SHRINK);
        widgets::CommonCard::Options options;
        options.radius = 12;
        options.onPressed = [this] { openServersAndGroups(*this, deps_); };
        auto* card = Gtk::make_managed<widgets::CommonCard>(*row, std::move(options));
        card->set_size_request(-1, dashCardHeight());
        pack_start(*card, Gtk::PACK_SHRINK);
        show_all();
    }

    ScreenDeps deps_;
};

// ---- Status cards ----

// A card of one grid row with a header and `content` under it.
widgets::CommonCard* dashStatusCard(const std::string& title, Gtk::Widget& content,
                                    std::function<void()> onPressed = {},
                                    std::vector<Gtk::Widget*> actions = {}) {
    widgets::CommonCard::Options options;
    options.radius = 12;
    options.info = widgets::Info{title, nullptr};
    options.onPressed = std::move(onPressed);
    auto* card = Gtk::make_managed<widgets::CommonCard>(content, std::move(options));
    if (card->header() != nullptr) {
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
    content.set_valign(Gtk::ALIGN_END);
    content.set_vexpand(true);
    return card;
}

ThemedLabel* dashValueLabel(const std::string& name) {
    auto* view = dashLabel("", "body-large", &ColorScheme::onSurface);
    view->set_name(name);
    view->set_opacity(0.8);
    return view;
}

class DashNetworkDetectionCard : public Gtk::Box {
  public:
    explicit DashNetworkDetectionCard(ScreenDeps deps)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
        set_name("dashboard_card_network_detection");
        value_ = dashValueLabel("dashboard_exit_address");
        body_.pack_start(*value_, Gtk::PACK_SHRINK);
        body_.pack_start(spinner_, Gtk::PACK_SHRINK);
        spinner_.set_no_show_all(true);
        auto* info = Gtk::make_managed<widgets::BareButton>([this] {
            MessageRequest request;
            request.title = dashTexts().tip();
            request.text = dashTexts().detectionTip();
            request.cancelable = false;
            async::spawn(ignore(deps_.state.showMessage(std::move(request))));
        });
        info->add(
            *Gtk::make_managed<widgets::IconView>("info", 16, &ColorScheme::onSurfaceVariant));
        info->set_name("dashboard_detection_info");
        auto* card =
            dashStatusCard(dashTexts().networkDetection(), body_, [this] { forceCheck(); }, {info});
        if (card->header() != nullptr) {
            card->header()->title().set_name("dashboard_detection_title");
        }
        pack_start(*card, Gtk::PACK_SHRINK);
        if (deps_.exitAddress.subscribe) {
            unsubscribe_ = deps_.exitAddress.subscribe([this] { update(); });
        }
        update();
    }
    ~DashNetworkDetectionCard() override {
        if (unsubscribe_) {
            unsubscribe_();
        }
    }

  private:
    static async::Future<void> ignore(async::Future<std::optional<bool>> pending) {
        co_await pending;
    }

    void forceCheck() {
        if (!deps_.exitAddress.forceCheck || deps_.exitAddress.forceCheck()) {
            return;
        }
        MessageRequest request;
        request.title = dashTexts().tip();
        request.text = dashTexts().tooFrequentOperation();
        async::spawn(ignore(deps_.state.showMessage(std::move(request))));
    }

    void update() {
        const NetworkDetectionState state =
            deps_.exitAddress.state ? deps_.exitAddress.state() : NetworkDetectionState{};
        if (state.ipInfo) {
            const std::string flag = countryCodeToEmoji(state.ipInfo->countryCode());
            value_->set_markup("<span font_family=\"Twemoji\">" + Glib::Markup::escape_text(flag) +
                               "</span>  " + Glib::Markup::escape_text(state.ipInfo->ip()));
            value_->setRole(&ColorScheme::onSurface);
            value_->show();
            spinner_.hide();
        } else if (state.isLoading) {
            value_->hide();
            spinner_.show();
        } else {
            value_->set_text("timeout");
            value_->setRole(&ColorScheme::error);
            value_->show();
            spinner_.hide();
        }
    }

    ScreenDeps deps_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    ThemedLabel* value_ = nullptr;
    widgets::Spinner spinner_;
    std::function<void()> unsubscribe_;
};

// The memory reading kept for the process: a card made again shows the last one at once.
std::optional<std::int64_t>& dashLastMemoryReading() {
    static std::optional<std::int64_t> reading;
    return reading;
}

std::int64_t dashClientResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::stringstream text;
    text << statm.rdbuf();
    return residentBytesFromStatm(text.str(), static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE)));
}

class DashMemoryCard : public Gtk::Box {
  public:
    explicit DashMemoryCard(ScreenDeps deps)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
        set_name("dashboard_card_memory");
        value_ = dashValueLabel("dashboard_memory_value");
        dashSteadyFigures(*value_, 10);
        body_.pack_start(*value_, Gtk::PACK_SHRINK);
        pack_start(*dashStatusCard(dashTexts().memoryInfo(), body_,
                                   [this] {
                                       if (deps_.environment.hasCore()) {
                                           deps_.environment.core().requestGc();
                                       }
                                   }),
                   Gtk::PACK_SHRINK);
        showReading();
        foreground_ = deps_.state.isForeground().addListener([this](bool) { sync(); });
        page_ = deps_.ref.listen(
            providers::isCurrentPageProvider(PageLabel::dashboard),
            [this](const std::optional<bool>&, const bool&) { sync(); }, true);
    }
    ~DashMemoryCard() override {
        deps_.state.isForeground().removeListener(foreground_);
        lifeline_.revoke();
        poll_.dispose();
        timer_.cancel();
    }

  private:
    void sync() {
        const bool current = deps_.ref.read(providers::isCurrentPageProvider(PageLabel::dashboard));
        switch (poll_.sync(current, deps_.state.isForeground().value())) {
            case MemoryPoll::Change::start:
                update(poll_.generation());
                break;
            case MemoryPoll::Change::stop:
                timer_.cancel();
                break;
            case MemoryPoll::Change::none:
                break;
        }
    }

    void update(std::uint64_t generation) {
        auto read = lifeline_.guard([this, generation] {
            if (poll_.accepts(generation)) {
                async::spawn(readMemory(this, lifeline_.watch(), generation));
            }
        });
        if (deps_.afterNextFrame) {
            deps_.afterNextFrame(read);
        } else {
            read();
        }
    }

    static async::Future<void> readMemory(DashMemoryCard* self, async::LifeWatch life,
                                          std::uint64_t generation) {
        const std::int64_t client = dashClientResidentBytes();
        std::int64_t core = 0;
        try {
            if (self->deps_.environment.hasCore()) {
                async::Future<std::int64_t> asking = self->deps_.environment.core().getMemory();
                core = co_await asking;
            }
        } catch (...) {
            // A reply that is not a whole number counts the core's share as 0; polling goes on.
            core = 0;
        }
        if (!life.alive() || !self->poll_.accepts(generation)) {
            co_return;
        }
        ++self->readings_;
        dashLastMemoryReading() = client + std::max<std::int64_t>(core, 0);
        self->showReading();
        self->timer_ = async::Timer::oneShot(
            std::chrono::seconds(2),
            self->lifeline_.guard([self, generation] { self->update(generation); }));
    }

    void showReading() {
        const TrafficValue value(dashLastMemoryReading().value_or(0));
        value_->set_text(value.showValue() + "  " + value.showUnit());
    }

  public:
    // Readings shown by this card (tests count the poll with it).
    int readings() const { return readings_; }

  private:
    ScreenDeps deps_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    ThemedLabel* value_ = nullptr;
    MemoryPoll poll_;
    async::Timer timer_;
    async::Lifeline lifeline_;
    ObservableFlag::ListenerId foreground_{};
    reactive::Subscription page_;
    int readings_ = 0;
};

class DashNetworkSpeedCard : public Gtk::Box {
  public:
    explicit DashNetworkSpeedCard(ScreenDeps deps)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
        set_name("dashboard_card_network_speed");
        text_ = dashLabel("-↑   -↓", "body-small", &ColorScheme::onSurfaceVariant, false);
        text_->set_name("dashboard_speed_text");
        text_->set_opacity(0.8);
        // "1023.9KB↑   1023.9KB↓" fits without growing; the text keeps to the right edge.
        dashSteadyFigures(*text_, 21);
        text_->set_xalign(1);
        chart_ = Gtk::make_managed<widgets::LineChart>(std::vector<widgets::Point>{{0, 0}, {1, 0}},
                                                       0xFF000000);
        chart_->set_size_request(-1, 40);
        chart_->set_vexpand(true);
        body_.pack_start(*chart_, Gtk::PACK_EXPAND_WIDGET);
        body_.set_margin_top(16);
        auto* card = dashStatusCard(dashTexts().networkSpeed(), body_, {}, {text_});
        card->set_size_request(-1, dashCardHeight(2));
        pack_start(*card, Gtk::PACK_SHRINK);
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            const auto traffics = ref.watch(providers::trafficsProvider);
            const std::vector<Traffic> samples =
                traffics ? traffics->list() : std::vector<Traffic>{};
            std::vector<widgets::Point> points;
            for (const ChartPoint& point : speedChartPoints(samples)) {
                points.push_back({point.x, point.y});
            }
            chart_->setColor(widgets::ambientTheme(*this).colorScheme.primary);
            chart_->setPoints(std::move(points));
            text_->set_text(speedText(samples));
        });
    }

  private:
    ScreenDeps deps_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    widgets::LineChart* chart_ = nullptr;
    ThemedLabel* text_ = nullptr;
};

class DashIntranetIpCard : public Gtk::Box {
  public:
    explicit DashIntranetIpCard(ScreenDeps deps)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
        set_name("dashboard_card_intranet_ip");
        value_ = dashValueLabel("dashboard_intranet_value");
        body_.pack_start(*value_, Gtk::PACK_SHRINK);
        body_.pack_start(spinner_, Gtk::PACK_SHRINK);
        spinner_.set_no_show_all(true);
        pack_start(*dashStatusCard(dashTexts().intranetIP(), body_), Gtk::PACK_SHRINK);
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            const std::optional<std::string> address = ref.watch(providers::localIpProvider);
            if (!address) {
                value_->hide();
                spinner_.show();
                return;
            }
            spinner_.hide();
            value_->set_text(address->empty() ? dashTexts().noNetwork() : *address);
            value_->show();
        });
    }

  private:
    ScreenDeps deps_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    ThemedLabel* value_ = nullptr;
    widgets::Spinner spinner_;
};

// The traffic card's legend: a colour swatch and the word for upload and for download, at the
// right end of the donut's row; drawn only when the words fit beside the donut.
class DashTrafficLegend : public Gtk::DrawingArea {
  public:
    DashTrafficLegend() {
        get_style_context()->add_class("body-small");
        set_hexpand(true);
    }
    void setColors(drawing::Argb up, drawing::Argb down) {
        if (up != up_ || down != down_) {
            up_ = up;
            down_ = down;
            queue_draw();
        }
    }
    // Whether the words fit in the width the row leaves.
    bool fits() { return get_allocated_width() >= widest() + kSwatch + kGap + kRoom; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        if (!fits()) {
            return false;
        }
        cairo_t* cr = context->cobj();
        const auto& scheme = widgets::ambientTheme(*this).colorScheme;
        const int textWidth = widest();
        const double left = get_allocated_width() - textWidth - kSwatch - kGap;
        auto upText = create_pango_layout(dashTexts().upload());
        auto downText = create_pango_layout(dashTexts().download());
        int upHeight = 0;
        int downHeight = 0;
        int ignored = 0;
        upText->get_pixel_size(ignored, upHeight);
        downText->get_pixel_size(ignored, downHeight);
        double y = (get_allocated_height() - upHeight - downHeight - 4) / 2.0;
        for (auto [layout, color, height] :
             {std::tuple{upText, up_, upHeight}, std::tuple{downText, down_, downHeight}}) {
            drawing::roundedSuperellipsePath(
                cr, drawing::Rect{left, y + (height - 8) / 2.0, kSwatch, 8}, 3);
            drawing::setSource(cr, color);
            cairo_fill(cr);
            drawing::setSource(cr, scheme.onSurfaceVariant);
            cairo_move_to(cr, left + kSwatch + kGap, y);
            pango_cairo_show_layout(cr, layout->gobj());
            y += height + 4;
        }
        return false;
    }

  private:
    static constexpr int kSwatch = 20;
    static constexpr int kGap = 4;
    // The room the legend needs beyond its widest word.
    static constexpr int kRoom = 24 - kSwatch - kGap;

    int widest() {
        int width = 0;
        for (const std::string& text : {dashTexts().upload(), dashTexts().download()}) {
            int w = 0;
            int h = 0;
            create_pango_layout(text)->get_pixel_size(w, h);
            width = std::max(width, w);
        }
        return width;
    }

    drawing::Argb up_ = 0;
    drawing::Argb down_ = 0;
};

class DashTrafficUsageCard : public Gtk::Box {
  public:
    explicit DashTrafficUsageCard(ScreenDeps deps)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
        set_name("dashboard_card_traffic_usage");
        // The donut takes the height the lines leave; the row keeps 12 above and below it.
        donut_ = Gtk::make_managed<widgets::DonutChart>(std::vector<widgets::DonutChartData>{});
        donut_->set_size_request(44, 44);
        donut_->set_hexpand(false);
        donut_->set_vexpand(true);
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
        row->set_margin_top(12);
        row->set_margin_bottom(12);
        row->set_vexpand(true);
        row->pack_start(*donut_, Gtk::PACK_SHRINK);
        legend_ = Gtk::make_managed<DashTrafficLegend>();
        legend_->set_name("dashboard_traffic_legend");
        row->pack_start(*legend_, Gtk::PACK_EXPAND_WIDGET);
        body_.pack_start(*row, Gtk::PACK_EXPAND_WIDGET);

        // The lines: a chevron, the figure, and the unit at the far end.
        auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
        struct Line {
            const char* icon;
            widgets::ColorRole role;
            const char* name;
            ThemedLabel** value;
            ThemedLabel** unit;
        };
        for (const Line& direction :
             {Line{"chevron-up", &ColorScheme::primary, "dashboard_traffic_up", &up_, &upUnit_},
              Line{"chevron-down", &ColorScheme::secondary, "dashboard_traffic_down", &down_,
                   &downUnit_}}) {
            auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
            line->pack_start(
                *Gtk::make_managed<widgets::IconView>(direction.icon, 14, direction.role),
                Gtk::PACK_SHRINK);
            *direction.value = dashLabel("", "body-small", &ColorScheme::onSurface, false);
            (*direction.value)->set_name(direction.name);
            dashSteadyFigures(**direction.value, 6);
            line->pack_start(**direction.value, Gtk::PACK_SHRINK);
            *direction.unit = dashLabel("", "body-small", &ColorScheme::onSurface, false);
            (*direction.unit)->set_opacity(0.6);
            (*direction.unit)->set_xalign(1);
            dashSteadyFigures(**direction.unit, 2);
            line->pack_end(**direction.unit, Gtk::PACK_SHRINK);
            lines->pack_start(*line, Gtk::PACK_SHRINK);
        }
        body_.pack_start(*lines, Gtk::PACK_SHRINK);
        auto* card = dashStatusCard(dashTexts().trafficUsage(), body_);
        card->set_size_request(-1, dashCardHeight(2));
        pack_start(*card, Gtk::PACK_SHRINK);
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            const auto totals =
                ref.watch(providers::totalTrafficProvider.select([](const Traffic& traffic) {
                    return std::pair{traffic.up().value(), traffic.down().value()};
                }));
            const theme::Theme& current = widgets::ambientTheme(*this);
            theme::CommonTheme common(current, current.textScale);
            const drawing::Argb upColor = common.darken3PrimaryContainer();
            const drawing::Argb downColor = common.darken2SecondaryContainer();
            donut_->setData(
                {widgets::DonutChartData(static_cast<double>(totals.first), upColor),
                 widgets::DonutChartData(static_cast<double>(totals.second), downColor)});
            legend_->setColors(upColor, downColor);
            const TrafficValue up(totals.first);
            const TrafficValue down(totals.second);
            up_->set_text(up.showValue());
            upUnit_->set_text(up.showUnit());
            down_->set_text(down.showValue());
            downUnit_->set_text(down.showUnit());
        });
    }

  private:
    ScreenDeps deps_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    widgets::DonutChart* donut_ = nullptr;
    DashTrafficLegend* legend_ = nullptr;
    ThemedLabel* up_ = nullptr;
    ThemedLabel* upUnit_ = nullptr;
    ThemedLabel* down_ = nullptr;
    ThemedLabel* downUnit_ = nullptr;
};

// ---- Quick options ----

enum class DashQuickOption { tun, systemProxy };

bool dashQuickValue(reactive::Ref& ref, DashQuickOption option) {
    if (option == DashQuickOption::tun) {
        return ref.watch(providers::patchClashConfigProvider.select(
            [](const ClashConfig& config) { return config.tun.enable; }));
    }
    return ref.watch(providers::networkSettingProvider.select(
        [](const NetworkProps& props) { return props.systemProxy; }));
}

void dashSetQuickValue(const ScreenDeps& deps, DashQuickOption option, bool value) {
    if (option == DashQuickOption::tun) {
        deps.ref.read(providers::patchClashConfigProvider.notifier())
            .updateState([value](ClashConfig config) {
                config.tun.enable = value;
                return config;
            });
        return;
    }
    deps.ref.read(providers::networkSettingProvider.notifier())
        .updateState([value](NetworkProps props) {
            props.systemProxy = value;
            return props;
        });
}

// The sheet's rows, rebuilt with the values they show.
class DashQuickOptionRows : public Gtk::Box {
  public:
    DashQuickOptionRows(ScreenDeps deps, DashQuickOption option)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)), option_(option) {
        set_name("dashboard_quick_rows");
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            dashClear(*this);
            std::vector<Gtk::Widget*> rows;
            const ScreenDeps rowDeps = deps_;
            const DashQuickOption rowOption = option_;
            widgets::ListItemOptions toggle;
            toggle.titleText =
                rowOption == DashQuickOption::tun ? dashTexts().tun() : dashTexts().systemProxy();
            toggle.delegate = std::make_shared<widgets::SwitchDelegate>(
                dashQuickValue(ref, rowOption),
                [rowDeps, rowOption](bool value) { dashSetQuickValue(rowDeps, rowOption, value); });
            auto* toggleRow = Gtk::make_managed<widgets::ListItem>(std::move(toggle));
            toggleRow->set_name("dashboard_quick_switch_row");
            rows.push_back(toggleRow);
            if (rowOption == DashQuickOption::tun) {
                const TunStack stack = ref.watch(providers::patchClashConfigProvider.select(
                    [](const ClashConfig& config) { return config.tun.stack; }));
                std::vector<TunStack> stacks;
                for (const auto& entry : EnumTraits<TunStack>::entries) {
                    stacks.push_back(entry.value);
                }
                widgets::ListItemOptions stackRow;
                stackRow.titleText = dashTexts().byKey("stackMode");
                stackRow.subtitleText = std::string(enumName(stack));
                stackRow.delegate = std::make_shared<widgets::OptionsDelegate<TunStack>>(
                    stackRow.titleText, stacks, stack,
                    [](const TunStack& value) { return std::string(enumName(value)); },
                    [rowDeps](std::optional<TunStack> chosen) {
                        if (!chosen) {
                            return;
                        }
                        rowDeps.ref.read(providers::patchClashConfigProvider.notifier())
                            .updateState([value = *chosen](ClashConfig config) {
                                config.tun.stack = value;
                                return config;
                            });
                    });
                rows.push_back(Gtk::make_managed<widgets::ListItem>(std::move(stackRow)));
            } else {
                const auto bypass = ref.watch(providers::networkSettingProvider.select(
                    [](const NetworkProps& props) { return props.bypassDomain; }));
                widgets::ListItemOptions bypassRow;
                bypassRow.titleText = dashTexts().byKey("bypassDomain");
                std::string joined;
                for (const std::string& domain : bypass) {
                    joined += (joined.empty() ? "" : ", ") + domain;
                }
                bypassRow.subtitleText = joined;
                rows.push_back(Gtk::make_managed<widgets::ListItem>(std::move(bypassRow)));
            }
            for (Gtk::Widget* view : widgets::generateSection(rows)) {
                pack_start(*view, Gtk::PACK_SHRINK);
            }
            show_all();
        });
    }

  private:
    ScreenDeps deps_;
    DashQuickOption option_;
};

class DashQuickOptionCard : public Gtk::Box {
  public:
    DashQuickOptionCard(ScreenDeps deps, DashQuickOption option)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)), option_(option) {
        set_name(option == DashQuickOption::tun ? "dashboard_card_tun"
                                                : "dashboard_card_system_proxy");
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
        auto* options = dashLabel(dashTexts().options(), "title-small", &ColorScheme::onSurface);
        options->set_opacity(0.8);
        row->pack_start(*options, Gtk::PACK_EXPAND_WIDGET);
        switch_.set_name("dashboard_quick_switch");
        switch_.set_valign(Gtk::ALIGN_CENTER);
        row->pack_end(switch_, Gtk::PACK_SHRINK);
        body_.pack_start(*row, Gtk::PACK_SHRINK);
        auto* card = dashStatusCard(
            option == DashQuickOption::tun ? dashTexts().tun() : dashTexts().systemProxy(), body_,
            [this] { openSheet(); });
        body_.set_margin_top(4);
        body_.set_margin_bottom(8);
        body_.set_margin_end(8);
        pack_start(*card, Gtk::PACK_SHRINK);
        switch_.property_active().signal_changed().connect([this] {
            if (!applying_) {
                dashSetQuickValue(deps_, option_, switch_.get_active());
            }
        });
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            const bool value = dashQuickValue(ref, option_);
            applying_ = true;
            switch_.set_active(value);
            applying_ = false;
        });
    }

    Gtk::Switch& control() { return switch_; }

  private:
    void openSheet() {
        widgets::ModalLayers* layers = widgets::modalLayersOf(*this);
        if (layers == nullptr) {
            return;
        }
        const ScreenDeps deps = deps_;
        const DashQuickOption option = option_;
        async::spawn(layers->showSheet<bool>([deps, option](widgets::SheetType type) {
            widgets::AdaptiveSheetScaffoldOptions options;
            options.type = type;
            options.title =
                option == DashQuickOption::tun ? dashTexts().tun() : dashTexts().systemProxy();
            options.body = Gtk::make_managed<DashQuickOptionRows>(deps, option);
            auto* sheet = Gtk::make_managed<widgets::AdaptiveSheetScaffold>(std::move(options));
            sheet->set_name("dashboard_quick_sheet");
            return static_cast<Gtk::Widget*>(sheet);
        }));
    }

    ScreenDeps deps_;
    DashQuickOption option_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Switch switch_;
    bool applying_ = false;
};

async::Future<void> dashOpenConfirmed(GlobalState* state, std::string url) {
    async::Future<void> opening = state->openUrl(std::move(url));
    co_await opening;
}

async::Future<void> dashShowGenericError(GlobalState* state) {
    async::Future<void> showing = state->showErrorMessage(dashTexts().genericErrorMessage());
    co_await showing;
}

}  // namespace

// ---- Shared entries ----

void openHeaderLink(const ScreenDeps& deps, const std::string& url) {
    if (classifyHeaderLink(url) == HeaderLink::refused) {
        async::spawn(dashShowGenericError(&deps.state));
        return;
    }
    async::spawn(dashOpenConfirmed(&deps.state, url));
}

async::Future<bool> openCabinetBrowser(const ScreenDeps& deps, std::string url) {
    UrlOpener* urls = deps.environment.desktop().urls;
    if (urls == nullptr || classifyHeaderLink(url) != HeaderLink::web) {
        co_return false;
    }
    bool opened = true;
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
    holder->pack_start(*fallback(), Gtk::PACK_SHRINK);
    if (!url || !deps.fetchImage || !isFetchableImageUrl(*url)) {
        return holder;
    }
    const int pixels = size * std::max(1, holder->get_scale_factor());
    deps.fetchImage(*url, [holder, life = holder->lifeline().watch(), size, pixels,
                           radius](std::optional<std::string> bytes) {
        if (!life.alive() || !bytes) {
            return;
        }
        Glib::RefPtr<Gdk::Pixbuf> pixbuf = dashDecodeImage(*bytes, pixels);
        if (!pixbuf) {
            return;
        }
        dashClear(*holder);
        auto* image = Gtk::make_managed<DashImageSquare>(pixbuf, size, radius);
        image->set_name("dashboard_logo_image");
        holder->pack_start(*image, Gtk::PACK_SHRINK);
        image->show();
    });
    return holder;
}

// ---- Subscription logo ----

namespace {

// Holds the hero's content and paints the keyed logo beneath it. Being a plain box it has no
// input window, so taps reach the content.
class SubscriptionCardLogo : public Gtk::Box {
  public:
    SubscriptionCardLogo(const ScreenDeps& deps, const std::string& url, Gtk::Widget& content)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), svg_(isSvgLogoUrl(url)) {
        set_name("subscription_card_logo");
        pack_start(content, Gtk::PACK_EXPAND_WIDGET);
        if (!deps.fetchImage || !isFetchableImageUrl(url)) {
            return;
        }
        // Decoded at a size that covers the widest hero the window allows.
        deps.fetchImage(url, [this, life = lifeline_.watch()](std::optional<std::string> bytes) {
            if (!life.alive() || !bytes) {
                return;
            }
            source_ = dashDecodeImage(*bytes, 480);
            if (source_) {
                keyed_.clear();
                startFade();
            }
        });
    }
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
        if (source_ && fade_ > 0) {
            paintLogo(context->cobj());
        }
        return Gtk::Box::on_draw(context);
    }

  private:
    void startFade() {
        fade_ = 0;
        started_.reset();
        if (tick_ == 0) {
            tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
                const std::int64_t now = clock->get_frame_time();
                if (!started_) {
                    started_ = now;
                }
                fade_ = logoFadeOpacity(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::microseconds(now - *started_)));
                queue_draw();
                if (fade_ >= 1) {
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
        const int side = static_cast<int>(std::lround(place.side));
        if (side < 2) {
            return;
        }
        const drawing::Argb primary = widgets::ambientTheme(*this).colorScheme.primary;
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
        cairo_paint_with_alpha(cr, kLogoOpacity * fade_);
        cairo_restore(cr);
    }

    Cairo::RefPtr<Cairo::ImageSurface> keyLogo(int side, drawing::Argb primary) const {
        // Fit (contain) in the square, then key and feather pixel by pixel.
        const int width = source_->get_width();
        const int height = source_->get_height();
        const double scale =
            std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
        const int w = std::max(1, static_cast<int>(width * scale));
        const int h = std::max(1, static_cast<int>(height * scale));
        Glib::RefPtr<Gdk::Pixbuf> scaled = source_->scale_simple(w, h, Gdk::INTERP_BILINEAR);
        if (!scaled) {
            return {};
        }
        auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, side, side);
        surface->flush();
        unsigned char* out = surface->get_data();
        const int stride = surface->get_stride();
        std::fill(out, out + static_cast<std::ptrdiff_t>(stride) * side, 0);
        const int x0 = (side - w) / 2;
        const int y0 = (side - h) / 2;
        const int channels = scaled->get_n_channels();
        const bool alpha = scaled->get_has_alpha();
        const guint8* in = scaled->get_pixels();
        const int inStride = scaled->get_rowstride();
        for (int y = 0; y < h; ++y) {
            const double fy = logoFeather((y0 + y + 0.5) / side);
            for (int x = 0; x < w; ++x) {
                const guint8* p = in + static_cast<std::ptrdiff_t>(y) * inStride + x * channels;
                const drawing::Argb pixel = (static_cast<drawing::Argb>(alpha ? p[3] : 255) << 24) |
                                            (static_cast<drawing::Argb>(p[0]) << 16) |
                                            (static_cast<drawing::Argb>(p[1]) << 8) | p[2];
                const drawing::Argb keyed = accentKeyedPixel(pixel, primary, svg_);
                const double a =
                    ((keyed >> 24) & 0xFF) / 255.0 * fy * logoFeather((x0 + x + 0.5) / side);
                auto* dst = reinterpret_cast<std::uint32_t*>(
                                out + static_cast<std::ptrdiff_t>(y0 + y) * stride) +
                            x0 + x;
                // Premultiplied, as cairo keeps it.
                const auto channel = [a](std::uint32_t c) {
                    return static_cast<std::uint32_t>(std::lround(c * a));
                };
                *dst = (static_cast<std::uint32_t>(std::lround(a * 255)) << 24) |
                       (channel((keyed >> 16) & 0xFF) << 16) | (channel((keyed >> 8) & 0xFF) << 8) |
                       channel(keyed & 0xFF);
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
    const bool apply = deps.ref.read(providers::appSettingProvider).applySubscriptionLogo;
    std::optional<std::string> url = subscriptionLogoUrl(profile.providerHeaders, apply);
    if (!url) {
        return &content;
    }
    return Gtk::make_managed<SubscriptionCardLogo>(deps, *url, content);
}

Gtk::Widget* buildDashboardCard(DashboardWidget widget, const ScreenDeps& deps) {
    switch (widget) {
        case DashboardWidget::metainfo:
            return Gtk::make_managed<DashMetainfoCard>(deps);
        case DashboardWidget::serviceInfo:
            return Gtk::make_managed<DashServiceInfoCard>(deps);
        case DashboardWidget::changeServerButton:
            return Gtk::make_managed<DashChangeServerCard>(deps);
        case DashboardWidget::networkDetection:
            return Gtk::make_managed<DashNetworkDetectionCard>(deps);
        case DashboardWidget::memoryInfo:
            return Gtk::make_managed<DashMemoryCard>(deps);
        case DashboardWidget::networkSpeed:
            return Gtk::make_managed<DashNetworkSpeedCard>(deps);
        case DashboardWidget::intranetIp:
            return Gtk::make_managed<DashIntranetIpCard>(deps);
        case DashboardWidget::trafficUsage:
            return Gtk::make_managed<DashTrafficUsageCard>(deps);
        case DashboardWidget::tunButton:
            return Gtk::make_managed<DashQuickOptionCard>(deps, DashQuickOption::tun);
        case DashboardWidget::systemProxyButton:
            return Gtk::make_managed<DashQuickOptionCard>(deps, DashQuickOption::systemProxy);
        case DashboardWidget::vpnButton:
            break;
    }
    // The VPN card belongs to a mobile platform; the desktop never lists it as allowed.
    return Gtk::make_managed<Gtk::Box>();
}

}  // namespace vostrel::pages
