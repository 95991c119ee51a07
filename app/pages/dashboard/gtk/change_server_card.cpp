// The change-server card: the chosen proxy's flag, name and delay, or an invitation to pick one;
// a tap opens the groups.
#include "app/pages/dashboard/gtk/dashboard_cards.h"

#include <glibmm/markup.h>
#include <algorithm>
#include <cstdint>
#include <utility>

#include "app/pages/dashboard/dashboard_paint.h"
#include "app/pages/dashboard/gtk/card_parts.h"
#include "app/providers/state.h"
#include "app/widgets/gtk/shape_clip.h"
#include "platform/drawing/paint.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace {

using widgets::ColorScheme;
using widgets::ThemedLabel;

// The flag box: 42 x 32, a thin primary border, the flag or a server icon.
Gtk::Widget* dashFlagBox(const std::optional<std::string>& flag) {
    // The border belongs to the box itself and the flag or icon is an ordinary child, so on_draw
    // strokes first and then lets the base class draw the child over it.
    class FlagBox : public Gtk::Box {
      public:
        explicit FlagBox(const std::optional<std::string>& flag) {
            set_size_request(42, 32);
            set_valign(Gtk::ALIGN_CENTER);
            if (flag) {
                auto* text = Gtk::make_managed<Gtk::Label>();
                // Pango counts the size in 1024ths of a point, so 18432 is 18 pt. The flag goes
                // into markup and is escaped first: a bare & or < in it would break the parsing.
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
            const DashShape shape = dashFlagBoxOutline(widgets::localBounds(*this));
            drawing::roundedSuperellipsePath(context->cobj(), shape.rect, shape.radius);
            drawing::setSource(context->cobj(),
                               drawing::withAlpha255(scheme.primary, kDashFlagBorderAlpha));
            cairo_set_line_width(context->cobj(), kDashHairline);
            cairo_stroke(context->cobj());
            return Gtk::Box::on_draw(context);
        }
    };
    return Gtk::make_managed<FlagBox>(flag);
}

// The simple card's icon box: the globe with 8 around it on a primary tint fading from 15 % at
// the top left to 5 % at the bottom right, with a primary border at 20 % and corners of 10.
class DashGlobeBox : public Gtk::Box {
  public:
    DashGlobeBox() {
        set_name("dashboard_globe_box");
        set_valign(Gtk::ALIGN_CENTER);
        icon_.set_margin_start(8);
        icon_.set_margin_end(8);
        icon_.set_margin_top(8);
        icon_.set_margin_bottom(8);
        pack_start(icon_, Gtk::PACK_SHRINK);
    }

  protected:
    // One outline serves both the tint and the border, so the two follow the same corners; the
    // globe comes last, drawn by the base class.
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        const drawing::Argb primary = widgets::ambientTheme(*this).colorScheme.primary;
        cairo_t* cr = context->cobj();
        const DashGlobeTint look = dashGlobeTint(widgets::localBounds(*this));
        // Takes one 8-bit channel out of the packed colour as cairo's 0 to 1: shift 16 gives red,
        // 8 green, 0 blue, and a byte of 0x80 becomes 128 / 255, about 0.5.
        const auto channel = [primary](int shift) { return ((primary >> shift) & 0xFF) / 255.0; };
        cairo_pattern_t* tint = cairo_pattern_create_linear(look.x0, look.y0, look.x1, look.y1);
        cairo_pattern_add_color_stop_rgba(tint, 0, channel(16), channel(8), channel(0),
                                          look.startAlpha);
        cairo_pattern_add_color_stop_rgba(tint, 1, channel(16), channel(8), channel(0),
                                          look.endAlpha);
        drawing::roundedSuperellipsePath(cr, look.outline.rect, look.outline.radius);
        cairo_set_source(cr, tint);
        // Keeps the path for the stroke below; a plain fill would clear it and no border would
        // appear.
        cairo_fill_preserve(cr);
        // The context holds its own reference to its source, so this one can go before the next
        // source is set.
        cairo_pattern_destroy(tint);
        drawing::setSource(cr, drawing::withAlpha255(primary, look.borderAlpha));
        cairo_set_line_width(cr, kDashHairline);
        cairo_stroke(cr);
        return Gtk::Box::on_draw(context);
    }

  private:
    widgets::IconView icon_{"globe", 22, &ColorScheme::primary};
};

// The card keeps no lasting children: a change in a watched provider runs the binding, which works
// out the model and has show() replace everything inside the box.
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
            // The delay is watched for the shown node and its test address alone; with no node
            // there is nothing to measure and the delay stays empty.
            if (model.hasNode) {
                const auto measured =
                    ref.watch(providers::getDelayProvider(model.nodeName, model.testUrl));
                if (measured) {
                    // Brings the 64-bit figure into a range an int can hold before narrowing it:
                    // 5,000,000,000 becomes 1,000,000,000, and whatever lies below -1 becomes -1.
                    delay =
                        static_cast<int>(std::clamp<std::int64_t>(*measured, -1, 1'000'000'000));
                }
            }
            show(model, delay);
        });
    }

  private:
    void show(const ChangeServerModel& model, std::optional<int> delay) {
        // Clearing comes before the visibility test, so a card that turns invisible is left as an
        // empty box and not with its last content.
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
            // The name takes the spare width, which keeps the badges at the right edge, and is
            // shortened with an ellipsis when it does not fit.
            row->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
            // Without a label (not measured, or a test running) the badge takes no space.
            Gtk::Widget* badgeView = buildDelayBadge(delay, DelayBadgeShape::tile);
            badgeView->set_name("dashboard_delay_badge");
            badgeView->set_margin_end(8);
            row->pack_start(*badgeView, Gtk::PACK_SHRINK);
        } else {
            row->pack_start(*Gtk::make_managed<DashGlobeBox>(), Gtk::PACK_SHRINK);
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
        // Passes the outer box and not the pressed card: show() destroys the card on each update,
        // while the box stays. The card is a child of the box, so the captured pointer is valid as
        // long as the card can be pressed.
        options.onPressed = [this] { openServersAndGroups(*this, deps_); };
        auto* card = Gtk::make_managed<widgets::CommonCard>(*row, std::move(options));
        card->set_size_request(-1, dashCardHeight());
        pack_start(*card, Gtk::PACK_SHRINK);
        // New GTK widgets start hidden, and this method runs again after the page is on screen, so
        // it has to show what it made.
        show_all();
    }

    ScreenDeps deps_;
};

}  // namespace

Gtk::Widget* buildChangeServerCard(const ScreenDeps& deps) {
    return Gtk::make_managed<DashChangeServerCard>(deps);
}

}  // namespace vostrel::pages
