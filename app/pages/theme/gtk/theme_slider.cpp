/*
 * Turns pointer positions into slider values and paints the track, marks and handle from the
 * current value. Press, motion and release all end in moveTo(), which maps x to a value with
 * sliderValueAt(), stores it and reports it; drawing goes the other way through sliderXOf().
 * setValue() stores without reporting, so a stored setting can be shown without being written
 * back. A drag lasts from press to release and is carried by pressed_ alone.
 */
#include "app/pages/theme/gtk/theme_slider.h"

#include <algorithm>
#include <cmath>

#include "app/pages/theme/gtk/theme_paint.h"
#include "app/pages/theme/theme_model.h"
#include "app/theme/color_ext.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/drawing/paint.h"

namespace vostrel::pages::theme_page {

namespace {

constexpr double kTrackHeight = 16;
constexpr double kThumbHeight = 44;
constexpr double kGap = 6;
// The thumb stays inside the widget: the track runs between half-handle insets.
constexpr double kInset = 4;

}  // namespace

ThemeSlider::ThemeSlider(double min, double max, std::optional<int> divisions,
                         std::function<void(double)> onChanged)
    : min_(min), max_(max), divisions_(divisions), onChanged_(std::move(onChanged)), value_(min) {
    set_size_request(120, static_cast<int>(kThumbHeight));
    set_hexpand(true);
    // A drawing area gets no button or motion events unless it asks for them; without this the
    // handlers below would not be called.
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
}

void ThemeSlider::setValue(double value) {
    // NaN needs its own case: std::clamp would pass it through, and it would then reach the
    // thumb's position.
    const double next = std::isnan(value) ? min_ : std::clamp(value, min_, max_);
    if (next != value_) {
        value_ = next;
        queue_draw();
    }
}

void ThemeSlider::setInteractive(bool interactive) {
    if (interactive_ != interactive) {
        interactive_ = interactive;
        // Ends a drag in progress. Its remaining motion and release events are then ignored, even
        // if the slider becomes interactive again before the button is let go.
        pressed_ = false;
        queue_draw();
    }
}

double ThemeSlider::trackLeft() const {
    return kInset;
}

double ThemeSlider::trackWidth() const {
    // Zero when the widget is narrower than its two insets, so the mapping never sees a negative
    // width.
    return std::max(0.0, get_allocated_width() - 2 * kInset);
}

double ThemeSlider::thumbX() const {
    return trackLeft() + sliderXOf(value_, trackWidth(), min_, max_);
}

void ThemeSlider::moveTo(double x) {
    // The position is taken relative to the track. Points in the insets or outside the widget, as
    // in a drag past the edge, give the nearest end value.
    const double next = sliderValueAt(x - trackLeft(), trackWidth(), min_, max_, divisions_);
    if (next != value_) {
        value_ = next;
        queue_draw();
    }
    // Outside the check above: the callback also runs when the value stayed the same, for example
    // on a release without movement, so it has to accept repeats.
    if (onChanged_) {
        onChanged_(value_);
    }
}

bool ThemeSlider::on_button_press_event(GdkEventButton* event) {
    if (!interactive_ || event->button != 1) {
        return false;
    }
    pressed_ = true;
    moveTo(event->x);
    return true;
}

bool ThemeSlider::on_motion_notify_event(GdkEventMotion* event) {
    if (!pressed_ || !interactive_) {
        return false;
    }
    moveTo(event->x);
    return true;
}

bool ThemeSlider::on_button_release_event(GdkEventButton* event) {
    if (!pressed_) {
        return false;
    }
    pressed_ = false;
    if (interactive_) {
        moveTo(event->x);
    }
    // moveTo() redraws only for a changed value, but the handle must return from 2 to 4 wide in
    // any case.
    queue_draw();
    return true;
}

bool ThemeSlider::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const widgets::ColorScheme& scheme = widgets::ambientTheme(*this).colorScheme;
    const double height = get_allocated_height();
    const double centreY = height / 2;
    const double top = centreY - kTrackHeight / 2;
    const double left = trackLeft();
    const double right = left + trackWidth();
    const double thumb = thumbX();
    const double thumbWidth = pressed_ && interactive_ ? 2 : 4;

    const widgets::Argb active =
        interactive_ ? scheme.primary : theme::withOpacity(scheme.onSurface, 0.38);
    const widgets::Argb inactive =
        interactive_ ? scheme.secondaryContainer : theme::withOpacity(scheme.onSurface, 0.12);
    const widgets::Argb thumbColor =
        interactive_ ? scheme.primary : theme::withOpacity(scheme.onSurface, 0.38);

    // Active part: from the left end to the gap before the thumb; the outer end fully rounded,
    // the end at the gap only slightly.
    const double activeEnd = thumb - thumbWidth / 2 - kGap;
    // Near the left end no room is left for the active part. At the minimum the thumb is at 4, so
    // the part would end at 4 - 2 - 6 = -4 and is skipped.
    if (activeEnd > left) {
        setArgb(cr, active);
        roundedRect(cr, left, top, activeEnd - left, kTrackHeight, kTrackHeight / 2);
        cr->fill();
    }
    const double inactiveStart = thumb + thumbWidth / 2 + kGap;
    if (right > inactiveStart) {
        setArgb(cr, inactive);
        roundedRect(cr, inactiveStart, top, right - inactiveStart, kTrackHeight, kTrackHeight / 2);
        cr->fill();
    }
    // Tick marks for the divisions, off the thumb.
    if (divisions_ && *divisions_ > 0) {
        // Both ends count, so 4 divisions make 5 marks.
        for (int i = 0; i <= *divisions_; ++i) {
            const double x = left + trackWidth() * i / *divisions_;
            // Leaves out marks that would touch the thumb or its gaps; the extra 2 is the mark's
            // own radius.
            if (std::fabs(x - thumb) < thumbWidth / 2 + kGap + 2) {
                continue;
            }
            // The outermost marks move 6 inwards, which keeps them inside the rounded ends of the
            // track.
            const double tx = std::clamp(x, left + 6, right - 6);
            const bool isActive = tx < thumb;
            widgets::Argb tick = isActive ? scheme.onPrimary : scheme.onSecondaryContainer;
            if (!interactive_) {
                tick = isActive ? scheme.inverseOnSurface : scheme.onSurface;
            }
            setArgb(cr, tick);
            cr->arc(tx, centreY, 2, 0, 2 * M_PI);
            cr->fill();
        }
    }
    // The handle.
    setArgb(cr, thumbColor);
    roundedRect(cr, thumb - thumbWidth / 2, centreY - kThumbHeight / 2, thumbWidth, kThumbHeight,
                thumbWidth / 2);
    cr->fill();
    return true;
}

}  // namespace vostrel::pages::theme_page
