#pragma once
// MeshBackground: the breathing three-orb background of the dark theme, filling its
// allocation. It repaints on those 80 ms ticks that have moved the orbs by a visible step since
// the last frame (kMeshVisibleLevels), and ticks only while the application is in the foreground
// (its window mapped, not minimised, not fully covered), animations are enabled and its route
// (when it has one) is current and still; otherwise its timer does not run at all. In a light
// theme it draws nothing. Main thread only.

#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include "app/models/theme.h"
#include "app/widgets/mesh_background_model.h"

namespace vostrel::widgets {

struct MeshTheme {
    bool dark = true;
    MeshColors colors{0xFFB9C3FF, 0xFFB9C3FF};
    double orbBlur = 4.0;
    // The colour of the page the mesh lies on (the scheme's background), when the screen knows
    // it: the mesh then covers the page instead of blending over it on every frame.
    std::optional<drawing::Argb> pageColor;

    bool operator==(const MeshTheme&) const = default;
};

// The mesh of the stored theme settings: colour A the primary orb colour through the scheme
// variant's filter, else `schemePrimary`; colour B the secondary one the same way, else A; and the
// stored blur. The page colour is left to the page.
MeshTheme storedMeshTheme(const ThemeProps& props, Argb schemePrimary);

class MeshBackground : public Gtk::DrawingArea {
  public:
    explicit MeshBackground(MeshTheme theme = {});
    ~MeshBackground() override;

    void setTheme(const MeshTheme& theme);
    const MeshTheme& theme() const { return theme_; }
    // What the enclosing page route says; without a call the background has no route.
    void setRoute(bool current, bool animating);
    double phase() const { return motion_.phase(); }
    bool isAnimating() const { return motion_.isRunning(); }
    // How many ticks asked for a redraw (the others moved no orb by a visible step).
    int redrawRequests() const { return redrawRequests_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void on_map() override;
    void on_unmap() override;
    void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

  private:
    void sync();
    void watchToplevel();
    void onPhase(double phase);
    std::array<MeshOrb, 3> orbsAt(double phase) const;

    MeshTheme theme_;
    MeshMotionConditions conditions_;
    MeshMotion motion_;
    MeshImage image_;
    // The orbs drawn last or asked for by the last redraw; none before the first.
    std::optional<std::array<MeshOrb, 3>> shownOrbs_;
    int redrawRequests_ = 0;
    sigc::connection windowState_;
    sigc::connection visibility_;
    sigc::connection animationsSetting_;
    bool iconified_ = false;
    bool obscured_ = false;
};

}  // namespace vostrel::widgets
