// The subscription card: the provider's logo and title, the traffic and expiry lines, the renew
// and top-up buttons, the announcement and the countdown notice.
#include "app/pages/dashboard/gtk/dashboard_cards.h"

#include <utility>

#include "app/pages/dashboard/dashboard_paint.h"
#include "app/pages/dashboard/gtk/card_parts.h"
#include "app/pages/dashboard/gtk/dashboard_view.h"
#include "app/ports/screen_ports.h"
#include "app/providers/state.h"
#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/shape_clip.h"
#include "platform/drawing/paint.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace {

using widgets::ColorScheme;
using widgets::ThemedLabel;

// The fallback logo: a tinted square with the shield.
Gtk::Widget* dashFallbackLogo(int size, double radius) {
    // Draws its own background and leaves the icon to the box, so it can stand wherever a header
    // image of the same size would.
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
            const DashShape shape = dashFallbackLogoShape(widgets::localBounds(*this), radius_);
            drawing::roundedSuperellipsePath(context->cobj(), shape.rect, shape.radius);
            drawing::setSource(context->cobj(),
                               drawing::withAlpha255(scheme.primary, kDashFallbackLogoAlpha));
            context->fill();
            // The children are drawn last; drawn before the fill, the icon would lie under the
            // tint.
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
    // The `tonal` flag picks a pair of colours: the fill in on_draw() and the matching "on" colour
    // for icon and text in the constructor. Both places must change together, or the text may lose
    // its contrast with the fill.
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
            // The margins are on the row inside the button, so they enlarge the painted and
            // tappable area instead of leaving a gap around it.
            row_.set_margin_top(10);
            row_.set_margin_bottom(10);
            add(row_);
            set_hexpand(true);
        }

      protected:
        bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
            const auto& scheme = widgets::ambientTheme(*this).colorScheme;
            const DashShape shape = dashMonetizationButtonShape(widgets::localBounds(*this));
            drawing::roundedSuperellipsePath(context->cobj(), shape.rect, shape.radius);
            drawing::setSource(context->cobj(),
                               tonal_ ? scheme.secondaryContainer : scheme.primary);
            context->fill();
            // The base class draws after the fill, so the icon and the text come out on top of it.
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
    // A row of clock, word, number and unit. The word takes the free space, which pushes the
    // number and its unit to the right edge. The texts are fixed at construction; a changed
    // countdown gets a new notice from present().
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
            // The label is stretched over the free space, and GTK would centre its text there by
            // default.
            word_.set_xalign(0);
            word_.set_margin_start(10);
            // Adds only the weight; size and colour still come from the label's style and role.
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
            // Runs after the packing, since get_children() lists only what is already in the box.
            // The padding sits on the children because a GTK margin lies outside the widget's own
            // area: as a margin of the box it would stay unpainted, like the 12 above it.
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
            const DashShape shape = dashCountdownShape(widgets::localBounds(*this));
            drawing::roundedSuperellipsePath(cr, shape.rect, shape.radius);
            drawing::setSource(cr, drawing::withAlpha255(scheme.primary, kDashCountdownFillAlpha));
            // Keeps the path for the border below; a plain cairo_fill would clear it and the
            // stroke would draw nothing.
            cairo_fill_preserve(cr);
            drawing::setSource(cr,
                               drawing::withAlpha255(scheme.primary, kDashCountdownBorderAlpha));
            cairo_set_line_width(cr, kDashHairline);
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

// The card, its button and the content box live as long as the widget, while the rows in the
// content box are made anew on each change of the watched providers. The binding turns the current
// profile into a model, and present() either hides the card or builds the rows from top to bottom,
// so no row has to be updated in place.
class DashMetainfoCard : public DashCardBox {
  public:
    explicit DashMetainfoCard(ScreenDeps deps) : deps_(std::move(deps)) {
        measure(&content_, 0);
        set_name("dashboard_card_metainfo");
        // Shown by its own model only: a later show_all of the grid must not bring back an
        // empty card.
        set_no_show_all(true);
        button_.set_name("dashboard_metainfo_tap");
        button_.add(content_);
        card_.add(button_);
        // These margins lie inside the button, so a tap on the padding counts as a tap on the
        // card.
        content_.set_margin_start(16);
        content_.set_margin_end(16);
        content_.set_margin_top(16);
        content_.set_margin_bottom(16);
        pack_start(card_, Gtk::PACK_EXPAND_WIDGET);
        button_.setOnTap([this] { openSubscriptionPage(*this, deps_); });
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            // Reduced to whether there is a profile at all, so adding a second one to the list
            // does not by itself rebuild the card.
            const bool any = ref.watch(providers::profilesProvider.select(
                [](const List<Profile>& profiles) { return !profiles.empty(); }));
            // Watched before the choice below and not inside it, so the binding follows the
            // current profile even in a pass that finds the list empty.
            const std::optional<Profile> profile = ref.watch(providers::currentProfileProvider);
            // With an empty list the default model is used, whatever the current profile still
            // holds. The time is taken once per pass, so the whole model is worked out for the
            // same moment.
            present(any ? metainfoModel(profile, deps_.ports.now()) : MetainfoModel{});
        });
    }

  private:
    void present(const MetainfoModel& model) {
        // Comes before the visibility check: a shown card would otherwise stack new rows under the
        // old ones, and a hidden one would keep rows of a profile that no longer applies.
        dashClear(content_);
        if (!model.visible) {
            hide();
            return;
        }
        auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
        // The fallback has the same size and radius as the image, so the title does not move when
        // the fetched logo takes its place.
        header->pack_start(
            *buildHeaderImage(deps_, model.logoUrl, 36, 8, [] { return dashFallbackLogo(36, 8); }),
            Gtk::PACK_SHRINK);
        auto* title = dashLabel(model.title, "headline-small", &ColorScheme::onSurface);
        title->set_name("dashboard_metainfo_title");
        header->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
        // The spinner needs no code to remove it: the next pass clears the header and builds it
        // without one once the update is over.
        if (model.isUpdating) {
            auto* spinner = Gtk::make_managed<widgets::Spinner>();
            spinner->set_size_request(18, 18);
            spinner->set_margin_start(2);
            spinner->set_valign(Gtk::ALIGN_CENTER);
            header->pack_start(*spinner, Gtk::PACK_SHRINK);
        }
        content_.pack_start(*header, Gtk::PACK_SHRINK);

        // Starts as the unlimited text and is replaced only when the model carries a pair of
        // values; the line then reads label, used amount, slash, total.
        std::string traffic = dashTexts().trafficUnlimited();
        if (model.traffic) {
            const auto& [used, total] = *model.traffic;
            traffic = dashTexts().traffic() + " " + trafficText(dashTexts(), used) + " / " +
                      trafficText(dashTexts(), total);
        }
        auto* trafficLine = dashLabel(traffic, "body-large", &ColorScheme::onSurface);
        trafficLine->set_name("dashboard_metainfo_traffic");
        trafficLine->set_margin_top(12);
        content_.pack_start(*trafficLine, Gtk::PACK_SHRINK);

        // A missing date is not an error: it is shown as a subscription without an end.
        const std::string expiry = model.expiryDate
                                       ? dashTexts().expiresOn() + " " + *model.expiryDate
                                       : dashTexts().subscriptionEternal();
        auto* expiryLine = dashLabel(expiry, "body-large", &ColorScheme::onSurfaceVariant);
        expiryLine->set_name("dashboard_metainfo_expiry");
        expiryLine->set_margin_top(12);
        content_.pack_start(*expiryLine, Gtk::PACK_SHRINK);

        // The row is made only when at least one address exists, so its top margin leaves no empty
        // gap. Being homogeneous, it gives two buttons equal halves, and a single one the full
        // width.
        if (model.renewUrl || model.topUpUrl) {
            auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
            buttons->set_homogeneous(true);
            buttons->set_margin_top(12);
            // The handlers get their own copies of the deps and the address. The model is only a
            // reference to an object of the current pass and is gone by the time of a tap, and
            // naming `deps_` in a handler would tie it to this card.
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
        // The divider belongs to the announcement and is left out with it, so a card without one
        // does not end in a loose line.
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
        // Called on the inner card, because show_all on this widget does nothing while its
        // no-show-all flag is set; the widget itself then needs the plain show() that follows.
        card_.show_all();
        show();
    }

    ScreenDeps deps_;
    widgets::LiquidCard card_;
    widgets::BareButton button_;
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
};

}  // namespace

Gtk::Widget* buildMetainfoCard(const ScreenDeps& deps) {
    return Gtk::make_managed<DashMetainfoCard>(deps);
}

}  // namespace vostrel::pages
