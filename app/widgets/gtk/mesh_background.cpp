/*
 * Paints a slowly moving pattern of three orbs behind a dark page, and asks for a repaint only
 * when the orbs have visibly moved. Mapping, the toplevel's state, the desktop's animation setting
 * and the route each update what they know and then call sync(), which hands the combined
 * conditions to the motion. The motion reports phases to onPhase(), which compares the new orbs
 * with the shown ones before queueing a draw. on_draw() reads the motion's phase itself and
 * records what it painted.
 */
#include "app/widgets/gtk/mesh_background.h"

#include <gtkmm/settings.h>

#include "app/theme/color_ext.h"
#include "platform/animation/frame_ticker.h"

namespace vostrel::widgets {

MeshTheme storedMeshTheme(const ThemeProps& props, Argb schemePrimary) {
    const auto argb = [](const std::optional<std::int64_t>& value) -> std::optional<Argb> {
        if (!value) {
            return std::nullopt;
        }
        // Only the low 32 bits count. Going through the unsigned type keeps negative stored values
        // well defined: -1 becomes 0xFFFFFFFF.
        return static_cast<Argb>(static_cast<std::uint64_t>(*value) & 0xFFFFFFFFu);
    };
    const SchemeVariant variant = props.schemeVariant;
    MeshTheme theme;
    theme.colors = meshColors(
        argb(props.orbColorPrimary), argb(props.orbColorSecondary), schemePrimary,
        [variant](Argb seed) { return static_cast<Argb>(theme::applyColorFilter(seed, variant)); });
    theme.orbBlur = props.orbBlur;
    return theme;
}

MeshBackground::MeshBackground(MeshTheme theme)
    : theme_(theme), motion_([this](double phase) { onPhase(phase); }) {
    auto settings = Gtk::Settings::get_default();
    if (settings) {
        animationsSetting_ =
            settings->property_gtk_enable_animations().signal_changed().connect([this] { sync(); });
    }
}

MeshBackground::~MeshBackground() {
    // The handlers capture a plain `this`, and the settings object and the toplevel can outlive
    // this widget, so a connection left in place would call into a destroyed object.
    windowState_.disconnect();
    visibility_.disconnect();
    animationsSetting_.disconnect();
}

void MeshBackground::setTheme(const MeshTheme& theme) {
    if (theme == theme_) {
        return;
    }
    theme_ = theme;
    queue_draw();
}

void MeshBackground::setRoute(bool current, bool animating) {
    conditions_.hasRoute = true;
    conditions_.routeCurrent = current;
    conditions_.routeAnimating = animating;
    sync();
}

void MeshBackground::on_map() {
    Gtk::DrawingArea::on_map();
    sync();
}

void MeshBackground::on_unmap() {
    Gtk::DrawingArea::on_unmap();
    sync();
}

void MeshBackground::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
    Gtk::DrawingArea::on_hierarchy_changed(previousToplevel);
    watchToplevel();
    sync();
}

void MeshBackground::watchToplevel() {
    windowState_.disconnect();
    visibility_.disconnect();
    // What was known about the former toplevel says nothing about the new one; a flag left set
    // would keep the motion paused there until an event cleared it.
    iconified_ = false;
    obscured_ = false;
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (window == nullptr) {
        return;
    }
    // GDK delivers visibility events only to windows that ask for them.
    window->add_events(Gdk::VISIBILITY_NOTIFY_MASK | Gdk::STRUCTURE_MASK);
    windowState_ = window->signal_window_state_event().connect(
        [this](GdkEventWindowState* event) {
            iconified_ = (event->new_window_state &
                          (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
            sync();
            return false;
        },
        false);
    visibility_ = window->signal_visibility_notify_event().connect(
        [this](GdkEventVisibility* event) {
            obscured_ = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
            sync();
            return false;
        },
        false);
}

void MeshBackground::sync() {
    conditions_.paused = !get_mapped() || iconified_ || obscured_;
    conditions_.animationsEnabled = animation::desktopAnimationsEnabled();
    motion_.sync(conditions_);
    queue_draw();
}

std::array<MeshOrb, 3> MeshBackground::orbsAt(double phase) const {
    std::optional<double> at;
    if (conditions_.animationsEnabled) {
        at = phase;
    }
    return meshOrbs(theme_.colors, at);
}

void MeshBackground::onPhase(double phase) {
    // Each frame of the background is a frame of the whole page above it. A tick whose orbs
    // differ from the shown ones by less than a visible step draws nothing; the orbs catch up
    // once they have moved that far.
    const std::array<MeshOrb, 3> orbs = orbsAt(phase);
    if (shownOrbs_ && meshChangeLevels(*shownOrbs_, orbs) < kMeshVisibleLevels) {
        return;
    }
    // Recorded when the redraw is requested, not when it happens, so ticks arriving before the
    // paint are measured against the orbs already asked for.
    shownOrbs_ = orbs;
    ++redrawRequests_;
    queue_draw();
}

bool MeshBackground::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    if (!theme_.dark) {
        // With no shown orbs, the first tick after a return to the dark theme passes the
        // comparison in onPhase().
        shownOrbs_.reset();
        return false;
    }
    const std::array<MeshOrb, 3> orbs = orbsAt(motion_.phase());
    image_.paint(context->cobj(), get_allocated_width(), get_allocated_height(), orbs,
                 meshStop(theme_.orbBlur), theme_.pageColor);
    shownOrbs_ = orbs;
    return false;
}

}  // namespace vostrel::widgets
