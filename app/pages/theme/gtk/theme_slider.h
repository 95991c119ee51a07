#pragma once
// ThemeSlider: the theme page's slider in the current Material look - a gapped track 16 high
// (the active part left of the thumb in primary, the inactive part right of it in the secondary
// container colour, a gap on both sides of the thumb) and a thin upright handle, 4 wide and 44
// high (2 wide while pressed). Optional divisions snap the value and draw tick marks. A press or
// drag reports each new value through onChanged; while not interactive it takes no input and is
// drawn in the disabled colours.
//
// Main thread only.

#include <gtkmm/drawingarea.h>

#include <functional>
#include <optional>

namespace vostrel::pages::theme_page {

class ThemeSlider : public Gtk::DrawingArea {
  public:
    ThemeSlider(double min, double max, std::optional<int> divisions,
                std::function<void(double)> onChanged);

    // Shows `value` (clamped) without reporting it.
    void setValue(double value);
    double value() const { return value_; }
    void setInteractive(bool interactive);
    bool interactive() const { return interactive_; }
    bool pressed() const { return pressed_; }
    // The thumb's centre in the widget's coordinates.
    double thumbX() const;

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_motion_notify_event(GdkEventMotion* event) override;
    bool on_button_release_event(GdkEventButton* event) override;

  private:
    double trackLeft() const;
    double trackWidth() const;
    void moveTo(double x);

    double min_;
    double max_;
    std::optional<int> divisions_;
    std::function<void(double)> onChanged_;
    double value_;
    bool interactive_ = true;
    bool pressed_ = false;
};

}  // namespace vostrel::pages::theme_page
