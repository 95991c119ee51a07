#include "app/pages/theme/gtk/theme_page.h"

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

namespace vostrel::pages {

namespace theme_page {

namespace {

using widgets::Argb;
using widgets::ColorScheme;

const AppLocalizations& texts() {
    return AppLocalizations::current();
}

void updateTheme(const ScreenDeps& deps, std::function<ThemeProps(ThemeProps)> change) {
    deps.ref.read(providers::themeSettingProvider.notifier())
        .updateState([change](ThemeProps props) { return change(std::move(props)); });
}

void updateAppSetting(const ScreenDeps& deps,
                      std::function<AppSettingProps(AppSettingProps)> change) {
    deps.ref.read(providers::appSettingProvider.notifier())
        .updateState([change](AppSettingProps props) { return change(std::move(props)); });
}

// A filled-tonal button holding an icon: the secondary container behind the icon, rounded.
class TonalIconButton : public widgets::BareButton {
  public:
    TonalIconButton(const std::string& icon, int iconSize, int padding, widgets::ColorRole role,
                    std::function<void()> onTap)
        : BareButton(std::move(onTap)), icon_(icon, iconSize, role) {
        icon_.set_margin_start(padding);
        icon_.set_margin_end(padding);
        icon_.set_margin_top(padding);
        icon_.set_margin_bottom(padding);
        icon_.set_size_request(iconSize, iconSize);
        add(icon_);
        set_halign(Gtk::ALIGN_CENTER);
        set_valign(Gtk::ALIGN_CENTER);
    }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const ColorScheme& scheme = widgets::ambientTheme(*this).colorScheme;
        const double w = get_allocated_width();
        const double h = get_allocated_height();
        setArgb(cr, interacting() ? theme::ColorExtension::blendDarken(
                                        scheme.secondaryContainer, theme::Brightness::dark, 0.08)
                                  : scheme.secondaryContainer);
        roundedRect(cr, 0, 0, w, h, std::min(w, h) / 2);
        cr->fill();
        return Gtk::Button::on_draw(cr);
    }

  private:
    widgets::IconView icon_;
};

// A compact filled button with a text: primary behind the text in onPrimary.
class FilledTextButton : public widgets::BareButton {
  public:
    FilledTextButton(const std::string& text, std::function<void()> onTap)
        : BareButton(std::move(onTap)), label_(text, "label-large", &ColorScheme::onPrimary) {
        label_.set_margin_start(12);
        label_.set_margin_end(12);
        label_.set_margin_top(6);
        label_.set_margin_bottom(6);
        add(label_);
        set_valign(Gtk::ALIGN_CENTER);
    }
    std::string text() const { return label_.get_text(); }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const ColorScheme& scheme = widgets::ambientTheme(*this).colorScheme;
        const double w = get_allocated_width();
        const double h = get_allocated_height();
        setArgb(cr, scheme.primary, interacting() ? 0.88 : 1);
        roundedRect(cr, 0, 0, w, h, h / 2);
        cr->fill();
        return Gtk::Button::on_draw(cr);
    }

  private:
    widgets::ThemedLabel label_;
};

// A section of cards: the header (title, icon, actions) above the body, 16 apart; the body with
// 16 of margin left and right.
Gtk::Box* itemCard(const std::string& title, const std::string& icon, Gtk::Widget& body,
                   std::vector<Gtk::Widget*> actions = {}) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_spacing(16);
    auto* iconView = Gtk::make_managed<widgets::IconView>(icon, 24, &ColorScheme::onSurfaceVariant);
    auto* header =
        Gtk::make_managed<widgets::InfoHeader>(widgets::Info{title, iconView}, std::move(actions));
    column->pack_start(*header, Gtk::PACK_SHRINK);
    body.set_margin_start(16);
    body.set_margin_end(16);
    column->pack_start(body, Gtk::PACK_SHRINK);
    return column;
}

// The swatch of a preset: the diagonal gradient of its three colours, the accent disc in the
// middle, the frame (a glow while selected) and the check badge.
class PresetSwatch : public Gtk::DrawingArea {
  public:
    explicit PresetSwatch(const ThemePreset& preset)
        : preset_(preset),
          frame_(animation::frameTickersOr(GTK_WIDGET(gobj()), nullptr, ownTickers_),
                 animation::AnimationController::Options::of(std::chrono::milliseconds(200))) {
        set_size_request(60, static_cast<int>(60 / 1.45));
        frame_.addListener([this] { queue_draw(); });
    }
    // The first state is taken at once; a later change moves the frame (border, colour, glow)
    // there over 200 ms, easing out, from wherever it stands.
    void setSelected(bool selected) {
        if (started_ && selected_ == selected) {
            return;
        }
        const double target = selected ? 1 : 0;
        selected_ = selected;
        if (!started_) {
            started_ = true;
            from_ = to_ = target;
            frame_.setValue(1);
        } else {
            from_ = frameWeight();
            to_ = target;
            frame_.forward(0);
        }
        queue_draw();
    }
    bool selected() const { return selected_; }
    // How far the frame stands from the plain one (0) to the selected one (1).
    double frameWeight() const {
        return from_ + (to_ - from_) * animation::curves::easeOut.transform(frame_.value());
    }

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override {
        return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
    }
    // Three tiles share the row: the swatch asks for little and takes what the row gives.
    void get_preferred_width_vfunc(int& minimum, int& natural) const override {
        minimum = 48;
        natural = 96;
    }
    void get_preferred_height_for_width_vfunc(int width, int& minimum,
                                              int& natural) const override {
        minimum = natural = static_cast<int>(std::round(width / 1.45));
    }
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const ColorScheme& scheme = widgets::ambientTheme(*this).colorScheme;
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
                setArgb(cr, preset_.accentArgb, weight * 0.35 / (ring + 1));
                roundedRect(cr, inset - ring, inset - ring, w + 2 * ring, h + 2 * ring, 16 + ring);
                cr->fill();
            }
        }
        auto gradient = Cairo::LinearGradient::create(inset, inset, inset + w, inset + h);
        const auto stop = [&gradient](double at, Argb32 c) {
            gradient->add_color_stop_rgb(at, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                         (c & 0xFF) / 255.0);
        };
        stop(0, preset_.topOrbArgb);
        stop(0.5, preset_.accentArgb);
        stop(1, preset_.bottomOrbArgb);
        roundedRect(cr, inset, inset, w, h, 16);
        cr->set_source(gradient);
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
        cr->arc(cx, cy + 2, 15, 0, 2 * M_PI);
        cr->set_source_rgba(0, 0, 0, 0.25);
        cr->fill();
        cr->arc(cx, cy, 14, 0, 2 * M_PI);
        setArgb(cr, preset_.accentArgb);
        cr->fill_preserve();
        cr->set_source_rgba(1, 1, 1, 0.85);
        cr->set_line_width(2);
        cr->stroke();
        if (selected_) {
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
        title_.set_max_width_chars(6);
    }
    void setSelected(bool selected) {
        swatch_.setSelected(selected);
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
        const std::optional<std::string_view> key = presetTitleKey(preset.titleKey);
        return key ? texts().byKey(*key) : std::string(preset.titleKey);
    }
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
    PresetSwatch swatch_;
    widgets::ThemedLabel title_;
};

Gtk::Widget* presetsSection(const ScreenDeps& deps) {
    auto* grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_name("theme_presets");
    grid->set_column_homogeneous(true);
    grid->set_column_spacing(16);
    grid->set_row_spacing(16);
    auto tiles = std::make_shared<std::vector<PresetTile*>>();
    for (std::size_t i = 0; i < kThemePresets.size(); ++i) {
        const ThemePreset preset = kThemePresets[i];
        auto* tile = Gtk::make_managed<PresetTile>(preset, [deps, preset] {
            updateTheme(deps, [preset](ThemeProps props) { return applyPreset(props, preset); });
        });
        tile->set_name("theme_preset_" + std::to_string(i));
        grid->attach(*tile, static_cast<int>(i % 3), static_cast<int>(i / 3));
        tiles->push_back(tile);
    }
    reactive::bindWidget(*grid, deps.ref, [tiles](reactive::Ref& ref) {
        const auto colors =
            ref.watch(providers::themeSettingProvider.select([](const ThemeProps& p) {
                return std::make_tuple(p.primaryColor, p.orbColorPrimary, p.orbColorSecondary);
            }));
        ThemeProps shown;
        std::tie(shown.primaryColor, shown.orbColorPrimary, shown.orbColorSecondary) = colors;
        for (std::size_t i = 0; i < tiles->size(); ++i) {
            (*tiles)[i]->setSelected(presetSelected(shown, kThemePresets[i]));
        }
    });
    return itemCard(texts().themePresets(), "brush", *grid);
}

// A grid of square cells whose column count follows its width (at least three columns of at
// most the cell pitch); the cells make themselves square.
class AccentGridBox : public Gtk::Grid {
  public:
    AccentGridBox() {
        set_column_homogeneous(true);
        set_column_spacing(static_cast<int>(kAccentGap));
        set_row_spacing(static_cast<int>(kAccentGap));
    }
    void setCells(std::vector<Gtk::Widget*> cells) {
        for (Gtk::Widget* child : get_children()) {
            remove(*child);
        }
        cells_ = std::move(cells);
        place();
    }
    int columns() const { return columns_; }

  protected:
    void on_size_allocate(Gtk::Allocation& allocation) override {
        Gtk::Grid::on_size_allocate(allocation);
        int wanted = accentGrid(allocation.get_width()).columns;
        // The colour boxes cannot shrink below their own minimum: fewer columns then (never
        // fewer than three).
        if (!cells_.empty()) {
            int minimum = 0;
            int natural = 0;
            cells_.front()->get_preferred_width(minimum, natural);
            const int fitting =
                static_cast<int>((allocation.get_width() + kAccentGap) / (minimum + kAccentGap));
            wanted = std::max(kAccentMinColumns, std::min(wanted, fitting));
        }
        if (wanted != columns_ && !pending_) {
            pending_ = true;
            Glib::signal_idle().connect_once(lifeline_.guard([this, wanted] {
                pending_ = false;
                columns_ = wanted;
                for (Gtk::Widget* child : get_children()) {
                    remove(*child);
                }
                place();
            }));
        }
    }

  private:
    void place() {
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            attach(*cells_[i], static_cast<int>(i % columns_), static_cast<int>(i / columns_));
        }
        show_all_children();
    }
    std::vector<Gtk::Widget*> cells_;
    int columns_ = kAccentMinColumns;
    bool pending_ = false;
    // The relayout queued for the next idle goes with the grid.
    async::Lifeline lifeline_;
};

class AccentSection : public Gtk::Box {
  public:
    explicit AccentSection(const ScreenDeps& deps)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(deps) {
        set_name("theme_accent");
        set_spacing(16);
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            props_ = ref.watch(providers::themeSettingProvider.select([](const ThemeProps& p) {
                return std::make_tuple(p.primaryColor, p.primaryColors, p.schemeVariant,
                                       accentIsDefault(p));
            }));
            rebuild();
        });
    }
    ~AccentSection() override { lifeline_.revoke(); }

    // A back request: consumed while a colour is marked (the mark goes), else let through.
    async::Future<bool> handlePop() {
        if (!deleteTarget_) {
            return async::Future<bool>::ready(true);
        }
        deleteTarget_.reset();
        rebuild();
        return async::Future<bool>::ready(false);
    }

  private:
    using Watched =
        std::tuple<std::optional<std::int64_t>, List<std::int64_t>, SchemeVariant, bool>;

    std::optional<std::int64_t> accent() const { return std::get<0>(props_); }
    const List<std::int64_t>& colors() const { return std::get<1>(props_); }

    void rebuild() {
        for (Gtk::Widget* child : get_children()) {
            remove(*child);
            delete child;
        }
        const bool deleting = deleteTarget_.has_value();
        std::vector<Gtk::Widget*> actions;
        if (!deleting) {
            auto* scheme = Gtk::make_managed<FilledTextButton>(
                texts().byKey(schemeLabelKey(std::get<2>(props_))), [this] { changeScheme(); });
            scheme->set_name("accent_scheme");
            actions.push_back(scheme);
            if (!std::get<3>(props_)) {
                auto* reset = Gtk::make_managed<TonalIconButton>("arrow-left-right", 20, 4,
                                                                 &ColorScheme::onSecondaryContainer,
                                                                 [this] { handleReset(); });
                reset->set_name("accent_reset");
                actions.push_back(reset);
            }
        } else {
            auto* cancel = Gtk::make_managed<FilledTextButton>(texts().cancel(), [this] {
                deleteTarget_.reset();
                rebuild();
            });
            cancel->set_name("accent_cancel");
            actions.push_back(cancel);
        }
        auto* actionRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
        actionRow->set_spacing(8);
        for (Gtk::Widget* action : actions) {
            actionRow->pack_start(*action, Gtk::PACK_SHRINK);
        }
        auto* iconView =
            Gtk::make_managed<widgets::IconView>("palette", 24, &ColorScheme::onSurfaceVariant);
        auto* header = Gtk::make_managed<widgets::InfoHeader>(
            widgets::Info{texts().themeColor(), iconView}, std::vector<Gtk::Widget*>{actionRow});
        pack_start(*header, Gtk::PACK_SHRINK);

        std::vector<Gtk::Widget*> cells;
        std::vector<std::optional<std::int64_t>> entries{std::nullopt};
        for (std::int64_t color : colors()) {
            entries.emplace_back(color);
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            cells.push_back(cellFor(entries[i], i));
        }
        if (!deleting) {
            auto* add = Gtk::make_managed<TonalIconButton>("plus", 32, 14, &ColorScheme::primary,
                                                           [this] { handleAdd(); });
            add->set_name("accent_add");
            add->set_margin_start(4);
            add->set_margin_end(4);
            add->set_margin_top(4);
            add->set_margin_bottom(4);
            cells.push_back(add);
        }
        auto* grid = Gtk::make_managed<AccentGridBox>();
        grid->set_name("accent_grid");
        grid->set_margin_start(16);
        grid->set_margin_end(16);
        grid->setCells(std::move(cells));
        pack_start(*grid, Gtk::PACK_SHRINK);
        show_all_children();
    }

    Gtk::Widget* cellFor(const std::optional<std::int64_t>& entry, std::size_t index) {
        const bool selected = entry == accent();
        std::optional<theme::Color> shown;
        if (entry) {
            shown = static_cast<theme::Color>(*entry);
        }
        auto* detector =
            Gtk::make_managed<widgets::EffectGestureDetector>([this, entry] { handleEdit(entry); },
                                                              [this, entry] {
                                                                  deleteTarget_ = entry;
                                                                  rebuild();
                                                              });
        detector->set_name("accent_cell_" + std::to_string(index));
        auto* stack = Gtk::make_managed<Gtk::Overlay>();
        auto* box = Gtk::make_managed<widgets::ColorSchemeBox>(shown, selected, nullptr);
        stack->add(*box);
        if (entry && deleteTarget_ && *deleteTarget_ == *entry) {
            auto* del = Gtk::make_managed<TonalIconButton>(
                "trash-2", 30, 12, &ColorScheme::onSecondaryContainer, [this] { handleDel(); });
            del->set_name("accent_delete");
            stack->add_overlay(*del);
        }
        detector->setContent(*stack);
        return detector;
    }

    void changeScheme() {
        widgets::ModalLayers* layers = widgets::modalLayersOf(*this);
        if (layers == nullptr) {
            return;
        }
        const std::vector<SchemeVariant> options = schemeOptions();
        std::vector<std::string> labels;
        std::optional<std::size_t> selected;
        for (std::size_t i = 0; i < options.size(); ++i) {
            labels.push_back(texts().byKey(schemeLabelKey(options[i])));
            if (options[i] == std::get<2>(props_)) {
                selected = i;
            }
        }
        auto* dialog = Gtk::make_managed<widgets::OptionsDialog>(texts().colorSchemes(), nullptr,
                                                                 labels, selected);
        auto answer = layers->showDialog<std::size_t>(dialog);
        const ScreenDeps deps = deps_;
        answer.onComplete([answer, options, deps] {
            const std::optional<std::size_t> chosen = answer.value();
            if (!chosen || *chosen >= options.size()) {
                return;
            }
            const SchemeVariant variant = options[*chosen];
            updateTheme(deps, [variant](ThemeProps props) {
                props.schemeVariant = variant;
                return props;
            });
        });
    }

    void handleAdd() {
        auto answer = showPaletteDialog(*this, std::nullopt);
        const ScreenDeps deps = deps_;
        answer.onComplete([answer, deps] {
            const std::optional<std::int64_t> color = answer.value();
            if (!color) {
                return;
            }
            const ThemeProps current = deps.ref.read(providers::themeSettingProvider);
            if (!addAccent(current, *color)) {
                deps.ports.showNotifier(texts().existsTip(texts().colorSchemes()));
                return;
            }
            updateTheme(deps, [color](ThemeProps props) {
                return addAccent(props, *color).value_or(props);
            });
        });
    }

    void handleEdit(const std::optional<std::int64_t>& entry) {
        deleteTarget_.reset();
        // The tapped cell's dialog must not be destroyed by the rebuild: the dialog is shown
        // first, the section rebuilt after.
        std::optional<Argb32> initial;
        if (entry) {
            initial = *entry;
        }
        auto answer = showPaletteDialog(*this, initial);
        Glib::signal_idle().connect_once(lifeline_.guard([this] { rebuild(); }));
        const ScreenDeps deps = deps_;
        answer.onComplete([answer, deps] {
            const std::optional<std::int64_t> color = answer.value();
            if (!color) {
                return;
            }
            updateTheme(deps, [color](ThemeProps props) { return editAccent(props, *color); });
        });
    }

    void handleDel() {
        if (!deleteTarget_) {
            return;
        }
        const std::int64_t target = *deleteTarget_;
        auto answer = deps_.ports.showMessage(MessageRequest{
            .text = texts().deleteTip(texts().colorSchemes()), .title = texts().tip()});
        const ScreenDeps deps = deps_;
        answer.onComplete([this, answer, deps, target, life = lifeline_.watch()] {
            if (answer.hasError() || answer.value() != true) {
                return;
            }
            updateTheme(deps, [target](ThemeProps props) { return deleteAccent(props, target); });
            if (life.alive()) {
                deleteTarget_.reset();
                rebuild();
            }
        });
    }

    void handleReset() {
        auto answer = deps_.ports.showMessage(
            MessageRequest{.text = texts().resetTip(), .title = texts().tip()});
        const ScreenDeps deps = deps_;
        answer.onComplete([answer, deps] {
            if (answer.hasError() || answer.value() != true) {
                return;
            }
            updateTheme(deps, [](ThemeProps props) { return resetAccent(props); });
        });
    }

    ScreenDeps deps_;
    Watched props_;
    std::optional<std::int64_t> deleteTarget_;
    // An answer to the delete question that comes after the section went touches nothing of it.
    async::Lifeline lifeline_;
};

class OrbSlot : public Gtk::Box {
  public:
    OrbSlot(const std::string& title, std::function<void()> onTap)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
          title_(title, "title-small", &ColorScheme::onSurfaceVariant),
          caption_("", "body-small", &ColorScheme::onSurfaceVariant),
          onTap_(std::move(onTap)) {
        set_spacing(8);
        set_hexpand(true);
        title_.set_xalign(0);
        caption_.set_xalign(0);
        pack_start(title_, Gtk::PACK_SHRINK);
        pack_start(holder_, Gtk::PACK_SHRINK);
        pack_start(caption_, Gtk::PACK_SHRINK);
        holder_.set_size_request(96, -1);
        holder_.set_halign(Gtk::ALIGN_START);
    }
    void setColor(std::optional<std::int64_t> color) {
        if (box_ != nullptr && color == shown_) {
            return;
        }
        shown_ = color;
        if (box_ != nullptr) {
            holder_.remove(*box_);
            delete box_;
        }
        std::optional<theme::Color> scheme;
        if (color) {
            scheme = static_cast<theme::Color>(*color);
        }
        box_ = new widgets::ColorSchemeBox(scheme, color.has_value(), onTap_);
        box_->set_size_request(96, 96);
        holder_.pack_start(*box_, Gtk::PACK_SHRINK);
        box_->show_all();
        caption_.set_text(color ? theme::ColorExtension::hex(static_cast<theme::Color>(*color))
                                : texts().autoFollowAccent());
    }
    widgets::ColorSchemeBox* box() const { return box_; }
    Gtk::Label& caption() { return caption_; }

  private:
    widgets::ThemedLabel title_;
    Gtk::Box holder_{Gtk::ORIENTATION_VERTICAL};
    widgets::ColorSchemeBox* box_ = nullptr;
    widgets::ThemedLabel caption_;
    std::function<void()> onTap_;
    std::optional<std::int64_t> shown_;
};

Gtk::Widget* orbsSection(const ScreenDeps& deps) {
    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    body->set_name("theme_orbs");
    auto* slots = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    slots->set_spacing(16);
    slots->set_homogeneous(true);
    const auto pick = [deps](Gtk::Widget* context, bool top) {
        auto answer = showPaletteDialog(*context, std::nullopt);
        answer.onComplete([answer, deps, top] {
            const std::optional<std::int64_t> color = answer.value();
            if (!color) {
                return;
            }
            updateTheme(deps, [color, top](ThemeProps props) {
                (top ? props.orbColorPrimary : props.orbColorSecondary) = *color;
                return props;
            });
        });
    };
    OrbSlot* one = nullptr;
    OrbSlot* two = nullptr;
    one = Gtk::make_managed<OrbSlot>(texts().orbOne(), [pick, body] { pick(body, true); });
    two = Gtk::make_managed<OrbSlot>(texts().orbTwo(), [pick, body] { pick(body, false); });
    one->set_name("orb_one");
    two->set_name("orb_two");
    slots->pack_start(*one, Gtk::PACK_EXPAND_WIDGET);
    slots->pack_start(*two, Gtk::PACK_EXPAND_WIDGET);
    body->pack_start(*slots, Gtk::PACK_SHRINK);
    auto* label = Gtk::make_managed<widgets::ThemedLabel>(texts().orbBlur(), "title-small",
                                                          &ColorScheme::onSurfaceVariant);
    label->set_xalign(0);
    label->set_margin_top(16);
    body->pack_start(*label, Gtk::PACK_SHRINK);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    row->set_spacing(32);
    row->set_margin_top(8);
    auto* slider = Gtk::make_managed<ThemeSlider>(1, 5, 4, [deps](double value) {
        updateTheme(deps, [value](ThemeProps props) {
            props.orbBlur = value;
            return props;
        });
    });
    slider->set_name("orb_blur_slider");
    auto* value =
        Gtk::make_managed<widgets::ThemedLabel>("", "title-medium", &ColorScheme::onSurface);
    value->set_name("orb_blur_value");
    value->set_size_request(36, -1);
    value->set_xalign(1);
    value->set_margin_end(4);
    row->pack_start(*slider, Gtk::PACK_EXPAND_WIDGET);
    row->pack_start(*value, Gtk::PACK_SHRINK);
    body->pack_start(*row, Gtk::PACK_SHRINK);
    reactive::bindWidget(*body, deps.ref, [one, two, slider, value](reactive::Ref& ref) {
        const auto watched =
            ref.watch(providers::themeSettingProvider.select([](const ThemeProps& p) {
                return std::make_tuple(p.orbColorPrimary, p.orbColorSecondary, p.orbBlur);
            }));
        one->setColor(std::get<0>(watched));
        two->setColor(std::get<1>(watched));
        if (!slider->pressed()) {
            slider->setValue(blurSliderValue(std::get<2>(watched)));
        }
        value->set_text(std::to_string(blurLabel(std::get<2>(watched))));
    });
    return itemCard(texts().backgroundOrbs(), "droplet", *body);
}

widgets::ListItem* switchRow(const std::string& title, const std::string& icon, bool value,
                             std::function<void(bool)> changed) {
    widgets::ListItemOptions options;
    options.leading =
        Gtk::make_managed<widgets::IconView>(icon, 24, &ColorScheme::onSurfaceVariant);
    options.titleText = title;
    options.titleStyle = "title-small";
    options.padding = widgets::Insets{16, 0, 8, 0};
    options.horizontalTitleGap = 12;
    options.delegate = std::make_shared<widgets::SwitchDelegate>(value, std::move(changed));
    return Gtk::make_managed<widgets::ListItem>(std::move(options));
}

// A switch section: one row that shows one boolean and writes it alone.
Gtk::Widget* switchSection(const ScreenDeps& deps, const std::string& name,
                           const std::string& title, const std::string& icon,
                           std::function<bool(reactive::Ref&)> watch,
                           std::function<void(const ScreenDeps&, bool)> write) {
    auto* row = switchRow(title, icon, false, [deps, write](bool value) { write(deps, value); });
    row->set_name(name);
    reactive::bindWidget(*row, deps.ref,
                         [row, watch](reactive::Ref& ref) { row->setSwitchValue(watch(ref)); });
    return row;
}

Gtk::Widget* textScaleSection(const ScreenDeps& deps) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_spacing(8);
    column->set_name("theme_text_scale");
    auto* row = switchRow(texts().textScale(), "type", false, [deps](bool enable) {
        updateTheme(deps, [enable](ThemeProps props) {
            props.textScale.enable = AnyValue(Json(enable));
            return props;
        });
    });
    row->set_name("text_scale_switch");
    column->pack_start(*row, Gtk::PACK_SHRINK);
    auto* sliderRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    sliderRow->set_spacing(32);
    sliderRow->set_margin_start(16);
    sliderRow->set_margin_end(16);
    auto* slider =
        Gtk::make_managed<ThemeSlider>(kMinScale, kMaxScale, std::nullopt, [deps](double value) {
            updateTheme(deps, [value](ThemeProps props) {
                props.textScale.scale = AnyValue(Json(clampScale(value)));
                return props;
            });
        });
    slider->set_name("text_scale_slider");
    auto* mask = Gtk::make_managed<widgets::DisabledMask>(true);
    mask->add(*slider);
    mask->set_hexpand(true);
    auto* percent =
        Gtk::make_managed<widgets::ThemedLabel>("", "title-medium", &ColorScheme::onSurface);
    percent->set_name("text_scale_value");
    percent->set_margin_end(4);
    sliderRow->pack_start(*mask, Gtk::PACK_EXPAND_WIDGET);
    sliderRow->pack_start(*percent, Gtk::PACK_SHRINK);
    column->pack_start(*sliderRow, Gtk::PACK_SHRINK);
    reactive::bindWidget(*column, deps.ref, [row, slider, mask, percent](reactive::Ref& ref) {
        const TextScale scale = ref.watch(providers::themeSettingProvider.select(
            [](const ThemeProps& p) { return p.textScale; }));
        const bool enabled = storedScaleEnabled(scale);
        const double value = storedScale(scale);
        row->setSwitchValue(enabled);
        slider->setInteractive(enabled);
        mask->setDisabled(!enabled);
        if (!slider->pressed()) {
            slider->setValue(value);
        }
        percent->set_text(scalePercentLabel(clampScale(value)));
    });
    return column;
}

}  // namespace

Gtk::Widget* buildThemeView(const ScreenDeps& deps) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_spacing(24);
    column->set_margin_bottom(64);
    column->set_margin_top(8);
    column->pack_start(*presetsSection(deps), Gtk::PACK_SHRINK);
    // Back while a colour is marked only leaves the delete mode.
    auto* accent = Gtk::make_managed<AccentSection>(deps);
    column->pack_start(*Gtk::make_managed<widgets::CommonPopScope>(
                           accent, [accent] { return accent->handlePop(); }),
                       Gtk::PACK_SHRINK);
    column->pack_start(*orbsSection(deps), Gtk::PACK_SHRINK);
    column->pack_start(
        *switchSection(
            deps, "subscription_logo", texts().subscriptionLogo(), "layers",
            [](reactive::Ref& ref) {
                return ref.watch(providers::appSettingProvider.select(
                    [](const AppSettingProps& p) { return p.applySubscriptionLogo; }));
            },
            [](const ScreenDeps& d, bool value) {
                updateAppSetting(d, [value](AppSettingProps p) {
                    p.applySubscriptionLogo = value;
                    return p;
                });
            }),
        Gtk::PACK_SHRINK);
    column->pack_start(
        *switchSection(
            deps, "subscription_theme", texts().subscriptionTheme(), "palette",
            [](reactive::Ref& ref) {
                return ref.watch(providers::appSettingProvider.select(
                    [](const AppSettingProps& p) { return p.applySubscriptionTheme; }));
            },
            [](const ScreenDeps& d, bool value) {
                updateAppSetting(d, [value](AppSettingProps p) {
                    p.applySubscriptionTheme = value;
                    return p;
                });
            }),
        Gtk::PACK_SHRINK);
    column->pack_start(*switchSection(
                           deps, "pure_black", texts().pureBlackMode(), "moon",
                           [](reactive::Ref& ref) {
                               return ref.watch(providers::themeSettingProvider.select(
                                   [](const ThemeProps& p) { return p.pureBlack; }));
                           },
                           [](const ScreenDeps& d, bool value) {
                               updateTheme(d, [value](ThemeProps p) {
                                   p.pureBlack = value;
                                   return p;
                               });
                           }),
                       Gtk::PACK_SHRINK);
    column->pack_start(*textScaleSection(deps), Gtk::PACK_SHRINK);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_name("theme_view");
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*column);
    scroller->show_all();
    return scroller;
}

}  // namespace theme_page

void openThemePage(Gtk::Widget& opener, const ScreenDeps& deps) {
    widgets::pushPage(
        opener, "theme_page", [] { return theme_page::texts().theme(); },
        [&deps] { return theme_page::buildThemeView(deps); });
}

}  // namespace vostrel::pages
