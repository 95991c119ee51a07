// The theme page's background orbs: the two orb colours and the blur slider.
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

// One orb's title, colour box and caption. It holds no setting of its own: a tap only calls
// onTap_, and the new colour shows once setColor() is called with it.
class OrbSlot : public Gtk::Box {
  public:
    // The colour box is not made here; holder_ stays empty until the first setColor().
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
        // Aligned to the start so the holder keeps its width of 96 when the slot is stretched to
        // half of the row.
        holder_.set_halign(Gtk::ALIGN_START);
    }
    // Shows a colour, or the state without one when the optional is empty. The box takes its
    // colour when constructed, so a change means a new box.
    void setColor(std::optional<std::int64_t> color) {
        // The null check matters on the first call: shown_ starts empty, so without it a first
        // call with no colour would count as unchanged and no box would be made.
        if (box_ != nullptr && color == shown_) {
            return;
        }
        shown_ = color;
        if (box_ != nullptr) {
            holder_.remove(*box_);
            // remove() only detaches the old box, so it has to be freed here before box_ is
            // pointed at the new one.
            delete box_;
        }
        std::optional<theme::Color> scheme;
        if (color) {
            scheme = static_cast<theme::Color>(*color);
        }
        // With a colour set the box is drawn as selected; without one it gets no colour, is not
        // selected, and the caption says that the orb follows the accent.
        box_ = Gtk::make_managed<widgets::ColorSchemeBox>(scheme, color.has_value(), onTap_);
        box_->set_size_request(96, 96);
        holder_.pack_start(*box_, Gtk::PACK_SHRINK);
        box_->show_all();
        caption_.set_text(color ? theme::ColorExtension::hex(static_cast<theme::Color>(*color))
                                : texts().autoFollowAccent());
    }
    // The pointer holds only until setColor() is called with a different colour, which deletes
    // this box.
    widgets::ColorSchemeBox* box() const { return box_; }
    Gtk::Label& caption() { return caption_; }

  private:
    widgets::ThemedLabel title_;
    Gtk::Box holder_{Gtk::ORIENTATION_VERTICAL};
    widgets::ColorSchemeBox* box_ = nullptr;
    widgets::ThemedLabel caption_;
    std::function<void()> onTap_;
    // The colour last given to setColor(), kept to skip rebuilding the box for an equal one.
    std::optional<std::int64_t> shown_;
};
}  // namespace

// Taps and slider moves write only to the theme settings, and the binding near the end is the one
// place that sets the slots, the slider and the number from them.
Gtk::Widget* orbsSection(const ScreenDeps& deps) {
    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    body->set_name("theme_orbs");
    auto* slots = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    slots->set_spacing(16);
    slots->set_homogeneous(true);
    // Shared by both slots, with top choosing the field to write. The lambda holds a copy of deps,
    // so it stays usable after this function returns.
    const auto pick = [deps](Gtk::Widget* context, bool top) {
        auto answer = showPaletteDialog(*context, std::nullopt);
        answer.onComplete([answer, deps, top] {
            const std::optional<std::int64_t> color = answer.value();
            // Closing the dialog without a colour keeps the orb as it was.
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
    // The dialog is opened from body rather than from the tapped box, because the box is deleted
    // as soon as a new colour reaches setColor().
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
    // The slider runs from 1 to 5, and its value is stored as it comes. The way back is not the
    // same: the binding below passes the stored blur through blurSliderValue() first.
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
    // A minimum width and right alignment keep the slider's end still while the number beside it
    // changes.
    value->set_size_request(36, -1);
    value->set_xalign(1);
    value->set_margin_end(4);
    row->pack_start(*slider, Gtk::PACK_EXPAND_WIDGET);
    row->pack_start(*value, Gtk::PACK_SHRINK);
    body->pack_start(*row, Gtk::PACK_SHRINK);
    // The binding sits on body and uses plain pointers to widgets packed inside it, so body must
    // remain their parent.
    reactive::bindWidget(*body, deps.ref, [one, two, slider, value](reactive::Ref& ref) {
        const auto watched =
            ref.watch(providers::themeSettingProvider.select([](const ThemeProps& p) {
                return std::make_tuple(p.orbColorPrimary, p.orbColorSecondary, p.orbBlur);
            }));
        one->setColor(std::get<0>(watched));
        two->setColor(std::get<1>(watched));
        // While the slider is held, its own position leads; setting it from the stored value would
        // pull it from under the pointer. The number below is updated even then.
        if (!slider->pressed()) {
            slider->setValue(blurSliderValue(std::get<2>(watched)));
        }
        value->set_text(std::to_string(blurLabel(std::get<2>(watched))));
    });
    return itemCard(texts().backgroundOrbs(), "droplet", *body);
}

}  // namespace vostrel::pages::theme_page
