// The theme page's presets: one tile per preset, the chosen one framed.
#include "app/pages/theme/gtk/theme_sections.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/grid.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <tuple>

#include "app/l10n/l10n.h"
#include "app/models/json.h"
#include "app/pages/theme/gtk/palette_dialog.h"
#include "app/pages/theme/gtk/theme_page.h"
#include "app/pages/theme/gtk/theme_paint.h"
#include "app/pages/theme/gtk/theme_slider.h"
#include "app/pages/theme/theme_model.h"
#include "app/ports/screen_ports.h"
#include "app/providers/config.h"
#include "app/theme/color_ext.h"
#include "app/widgets/gtk/animated_wrappers.h"
#include "app/widgets/gtk/color_scheme_box.h"
#include "app/widgets/gtk/common_card.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/small_wrappers.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/animation/controller.h"
#include "platform/animation/curves.h"
#include "platform/animation/frame_ticker.h"
#include "platform/async/lifeline.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages::theme_page {

namespace {

using widgets::Argb;
using widgets::ColorScheme;

// The swatch of a preset: the diagonal gradient of its three colours, the accent disc in the
// middle, the frame (a glow while selected) and the check badge.
class PresetSwatch : public Gtk::DrawingArea {
  public:
    // The initial size only keeps the swatch's proportion of 1.45 to 1. The size-request overrides
    // below are what the grid's layout asks.
    explicit PresetSwatch(const ThemePreset& preset)
        : preset_(preset),
          frame_(animation::frameTickersOr(GTK_WIDGET(gobj()), nullptr, ownTickers_),
                 animation::AnimationController::Options::of(std::chrono::milliseconds(200))) {
        set_size_request(60, static_cast<int>(60 / 1.45));
        // A controller tick changes nothing but the controller's value, so a redraw is enough:
        // on_draw() reads the new state through frameWeight().
        frame_.addListener([this] { queue_draw(); });
    }
    // The first state is taken at once; a later change moves the frame (border, colour, glow)
    // there over 200 ms, easing out, from wherever it stands.
    void setSelected(bool selected) {
        // The binding calls this on all tiles after a change, so an unchanged tile must return
        // here or a running animation would start over. started_ is tested as well because
        // selected_ begins as false: a first call with false has to get through and mark the tile
        // as started, otherwise its first selection would jump instead of easing.
        if (started_ && selected_ == selected) {
            return;
        }
        const double target = selected ? 1 : 0;
        selected_ = selected;
        if (!started_) {
            started_ = true;
            from_ = to_ = target;
            // With both ends equal and the controller at its end, the frame rests at the target
            // and no animation runs.
            frame_.setValue(1);
        } else {
            // Read the weight before to_ and the controller change, since it is computed from
            // both. A tile deselected at weight 0.6 then runs from 0.6 to 0 instead of jumping to
            // 1 first.
            from_ = frameWeight();
            to_ = target;
            frame_.forward(0);
        }
        queue_draw();
    }
    bool selected() const { return selected_; }
    // How far the frame stands from the plain one (0) to the selected one (1).
    double frameWeight() const {
        // Blends the two ends by the eased progress: going from 0.6 to 0, an eased progress of 0.5
        // gives 0.3.
        return from_ + (to_ - from_) * animation::curves::easeOut.transform(frame_.value());
    }

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override {
        // The height has to follow the width the grid hands out, so that the proportion holds at
        // any page width.
        return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
    }
    // Three tiles share the row: the swatch asks for little and takes what the row gives.
    void get_preferred_width_vfunc(int& minimum, int& natural) const override {
        minimum = 48;
        natural = 96;
    }
    void get_preferred_height_for_width_vfunc(int width, int& minimum,
                                              int& natural) const override {
        // A width of 145 gives a height of 100.
        minimum = natural = static_cast<int>(std::round(width / 1.45));
    }
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const ColorScheme& scheme = widgets::ambientTheme(*this).colorScheme;
        // The margin around the card is the room for the glow: its widest ring reaches 3 beyond
        // the card and so ends exactly at the widget's edge.
        const double inset = 3;
        const double w = get_allocated_width() - 2 * inset;
        const double h = get_allocated_height() - 2 * inset;
        if (w <= 0 || h <= 0) {
            return true;
        }
        const double weight = frameWeight();
        if (weight > 0) {
            // The glow: the accent at 35 %, fading outwards.
            for (int ring = 3; ring >= 1; --ring) {
                // The rings are filled shapes lying on top of each other, so the colour builds up
                // towards the card. At weight 1 their alphas are 0.0875, 0.117 and 0.175 from the
                // outside in; the card painted afterwards covers their middle.
                setArgb(cr, preset_.accentArgb, weight * 0.35 / (ring + 1));
                roundedRect(cr, inset - ring, inset - ring, w + 2 * ring, h + 2 * ring, 16 + ring);
                cr->fill();
            }
        }
        auto gradient = Cairo::LinearGradient::create(inset, inset, inset + w, inset + h);
        // The stops take no alpha, so the gradient is opaque and hides the glow beneath it.
        const auto stop = [&gradient](double at, Argb32 c) {
            gradient->add_color_stop_rgb(at, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                         (c & 0xFF) / 255.0);
        };
        stop(0, preset_.topOrbArgb);
        stop(0.5, preset_.accentArgb);
        stop(1, preset_.bottomOrbArgb);
        roundedRect(cr, inset, inset, w, h, 16);
        cr->set_source(gradient);
        // The path is kept because the border below strokes the same outline.
        cr->fill_preserve();
        // The border: outlineVariant at 40 % and 1 wide when plain, the accent and 2 wide when
        // selected.
        const auto channel = [](std::int64_t color, int shift) {
            return ((color >> shift) & 0xFF) / 255.0;
        };
        const auto between = [weight](double plain, double chosen) {
            return plain + (chosen - plain) * weight;
        };
        cr->set_source_rgba(
            between(channel(scheme.outlineVariant, 16), channel(preset_.accentArgb, 16)),
            between(channel(scheme.outlineVariant, 8), channel(preset_.accentArgb, 8)),
            between(channel(scheme.outlineVariant, 0), channel(preset_.accentArgb, 0)),
            between(0.4, 1));
        cr->set_line_width(between(1, 2));
        cr->stroke();
        // The accent disc with its shadow and white border.
        const double cx = inset + w / 2;
        const double cy = inset + h / 2;
        // The shadow is 2 lower than the disc and painted first, so it shows mainly as a dark rim
        // below the white border.
        cr->arc(cx, cy + 2, 15, 0, 2 * M_PI);
        cr->set_source_rgba(0, 0, 0, 0.25);
        cr->fill();
        cr->arc(cx, cy, 14, 0, 2 * M_PI);
        setArgb(cr, preset_.accentArgb);
        cr->fill_preserve();
        cr->set_source_rgba(1, 1, 1, 0.85);
        cr->set_line_width(2);
        cr->stroke();
        // The badge depends on selected_ and not on the weight: it appears or goes at once while
        // the frame is still easing.
        if (selected_) {
            // The badge has a radius of 10 and keeps 6 from the card's top and right edges, which
            // puts its centre 16 in from both.
            const double bx = inset + w - 6 - 10;
            const double by = inset + 6 + 10;
            cr->arc(bx, by, 10, 0, 2 * M_PI);
            setArgb(cr, preset_.accentArgb);
            cr->fill();
            cr->set_source_rgba(1, 1, 1, 0.95);
            cr->set_line_width(2);
            cr->move_to(bx - 4.5, by);
            cr->line_to(bx - 1.5, by + 3);
            cr->line_to(bx + 4.5, by - 3.5);
            cr->stroke();
        }
        return true;
    }

  private:
    ThemePreset preset_;
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::AnimationController frame_;
    bool started_ = false;
    bool selected_ = false;
    double from_ = 0;
    double to_ = 0;
};

// A tappable column of swatch and title. It decides nothing about the theme: the tap runs the
// given callback, and the selected look changes only through setSelected().
class PresetTile : public widgets::EffectGestureDetector {
  public:
    PresetTile(const ThemePreset& preset, std::function<void()> onTap)
        : EffectGestureDetector(std::move(onTap)),
          swatch_(preset),
          title_(titleOf(preset), "body-medium", &ColorScheme::onSurfaceVariant) {
        column_.set_spacing(8);
        column_.pack_start(swatch_, Gtk::PACK_SHRINK);
        title_.set_ellipsize(Pango::ELLIPSIZE_END);
        title_.set_lines(1);
        title_.set_justify(Gtk::JUSTIFY_CENTER);
        title_.set_xalign(0.5);
        column_.pack_start(title_, Gtk::PACK_SHRINK);
        setContent(column_);
        set_hexpand(true);
        // Together with the ellipsis this keeps a long title from asking for more room. The grid's
        // columns are homogeneous, so one wide title would widen all three.
        title_.set_max_width_chars(6);
    }
    void setSelected(bool selected) {
        swatch_.setSelected(selected);
        // Title colour and weight switch at once; only the swatch's frame is animated.
        title_.setRole(selected ? &ColorScheme::onSurface : &ColorScheme::onSurfaceVariant);
        Pango::AttrList attributes;
        auto weight = Pango::Attribute::create_attr_weight(selected ? Pango::WEIGHT_SEMIBOLD
                                                                    : Pango::WEIGHT_NORMAL);
        attributes.insert(weight);
        title_.set_attributes(attributes);
    }
    bool selected() const { return swatch_.selected(); }

  private:
    static std::string titleOf(const ThemePreset& preset) {
        // The key is checked before the lookup, so byKey() is asked only for known preset titles.
        const std::optional<std::string_view> key = presetTitleKey(preset.titleKey);
        return key ? texts().byKey(*key) : std::string(preset.titleKey);
    }
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
    PresetSwatch swatch_;
    widgets::ThemedLabel title_;
};

}  // namespace

// Taps and display are separate paths: a tap only writes the settings, and the binding below then
// moves the frame when the provider reports the new colours. The tap handler therefore never
// touches the tiles, and a change made elsewhere on the page updates them in the same way.
Gtk::Widget* presetsSection(const ScreenDeps& deps) {
    auto* grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_name("theme_presets");
    grid->set_column_homogeneous(true);
    grid->set_column_spacing(16);
    grid->set_row_spacing(16);
    // Shared because the binding's closure outlives this function. The pointers do not own the
    // tiles, and their order must stay that of kThemePresets, as the binding pairs the two by
    // index.
    auto tiles = std::make_shared<std::vector<PresetTile*>>();
    for (std::size_t i = 0; i < kThemePresets.size(); ++i) {
        const ThemePreset preset = kThemePresets[i];
        // The closure copies deps and preset, since both are gone by the time a tap arrives.
        auto* tile = Gtk::make_managed<PresetTile>(preset, [deps, preset] {
            updateTheme(deps, [preset](ThemeProps props) { return applyPreset(props, preset); });
        });
        tile->set_name("theme_preset_" + std::to_string(i));
        // Fills row by row, three to a row: preset 4 lands in column 1 of row 1.
        grid->attach(*tile, static_cast<int>(i % 3), static_cast<int>(i / 3));
        tiles->push_back(tile);
    }
    reactive::bindWidget(*grid, deps.ref, [tiles](reactive::Ref& ref) {
        // Selects just the three colours presetSelected() compares, the only theme values the
        // frames depend on.
        const auto colors =
            ref.watch(providers::themeSettingProvider.select([](const ThemeProps& p) {
                return std::make_tuple(p.primaryColor, p.orbColorPrimary, p.orbColorSecondary);
            }));
        // A default ThemeProps with these three fields set is enough here, because
        // presetSelected() reads no others. If it ever compares another field, that field must be
        // selected above too.
        ThemeProps shown;
        std::tie(shown.primaryColor, shown.orbColorPrimary, shown.orbColorSecondary) = colors;
        // No two presets share all three colours, so at most one tile is framed; after a custom
        // accent or orb colour there may be none.
        for (std::size_t i = 0; i < tiles->size(); ++i) {
            (*tiles)[i]->setSelected(presetSelected(shown, kThemePresets[i]));
        }
    });
    return itemCard(texts().themePresets(), "brush", *grid);
}

}  // namespace vostrel::pages::theme_page
