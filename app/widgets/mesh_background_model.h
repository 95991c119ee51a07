#pragma once
// The mesh background without GTK: its orbs at a phase, how it is painted, and the motion
// rules (when its 80 ms timer runs and where the phase stands). MeshBackground binds these to
// a widget. Main thread only (MeshMotion runs on the current async scheduler).

#include <cairo.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/async/clock.h"
#include "platform/async/timer.h"
#include "platform/drawing/paint.h"
#include "platform/drawing/surface.h"

namespace vostrel::widgets {

using drawing::Argb;

inline constexpr std::chrono::milliseconds kMeshTickInterval{80};
inline constexpr std::int64_t kMeshCycleMillis = 14000;

struct MeshOrb {
    double centerX = 0;  // 0 left, 1 right, of the area
    double centerY = 0;  // 0 top, 1 bottom
    double radius = 0;   // in shorter sides of the area
    Argb color = 0;      // alpha already replaced by the orb's strength

    bool operator==(const MeshOrb&) const = default;
};

// Stop s of the orbs' gradients: (5.0 - orbBlur) / 8 clamped to 0..0.95 (NaN gives 0).
double meshStop(double orbBlur);

// (wall-clock milliseconds since the epoch modulo 14000) / 14000.
double meshPhase(async::WallTime now);

// Colour A: the primary orb colour through `filter`, else the scheme's primary; colour B: the
// secondary orb colour through `filter`, else colour A.
struct MeshColors {
    Argb a = 0;
    Argb b = 0;

    bool operator==(const MeshColors&) const = default;
};
MeshColors meshColors(std::optional<Argb> orbPrimary, std::optional<Argb> orbSecondary,
                      Argb schemePrimary, const std::function<Argb(Argb)>& filter);

// The three orbs at `phase`; without a phase (animations disabled) every wave stands at 0.
std::array<MeshOrb, 3> meshOrbs(MeshColors colors, std::optional<double> phase);

// The most that any pixel of the mesh over a dark page can change, in steps of an 8-bit colour
// channel, when the orbs `from` are replaced by `to`: each orb's change of strength times its
// brightest channel, added up over the orbs (an upper bound). Infinite when the orbs differ in
// anything but their strengths (a new colour, place or size).
double meshChangeLevels(const std::array<MeshOrb, 3>& from, const std::array<MeshOrb, 3>& to);

// The orbs breathe by a few channel steps a second: a change of less than this many steps is not
// worth a frame of the whole page, and the background waits until the orbs have moved that far.
inline constexpr double kMeshVisibleLevels = 2;

// Paints the orbs over (0, 0, width, height), each a radial gradient [c, c, transparent] at the
// stops [0, s, 1]. Nothing for an empty area.
void paintMesh(cairo_t* cr, double width, double height, const std::array<MeshOrb, 3>& orbs,
               double stop);

// The painted orbs kept as their reduced image: the orbs change at most once per 80 ms tick, and
// each frame scales the kept image up in one pass over the area. Owned by one widget; main thread
// only.
class MeshImage {
  public:
    // As paintMesh, repainting the reduced image only when the size, orbs, stop or page changed.
    // With an opaque `page` (the colour the mesh lies on) it fills the area with the page first
    // and so replaces what is below instead of blending over it.
    void paint(cairo_t* cr, double width, double height, const std::array<MeshOrb, 3>& orbs,
               double stop, std::optional<drawing::Argb> page = std::nullopt);
    // How often the image was painted (tests watch the cache work).
    int paintCount() const { return paintCount_; }
    // Pixels of the image kept between paints (tests watch that it stays reduced).
    long keptPixels() const;

  private:
    struct Key {
        double width = 0;
        double height = 0;
        std::array<MeshOrb, 3> orbs{};
        double stop = 0;
        std::optional<drawing::Argb> page;

        bool operator==(const Key&) const = default;
    };
    Key key_;
    drawing::OwnedSurface image_;
    int paintCount_ = 0;
};

struct MeshMotionConditions {
    bool paused = false;            // the application is not in the foreground
    bool tickerEnabled = true;      // the surrounding subtree allows animation
    bool animationsEnabled = true;  // the desktop wants animations
    bool hasRoute = false;
    bool routeCurrent = true;
    bool routeAnimating = false;  // its own or a covering route's transition is running
};
bool meshShouldAnimate(const MeshMotionConditions& conditions);

// Runs the 80 ms tick while the conditions allow it: ticks at once when it starts, then every
// 80 ms, each tick setting the phase from the wall clock and reporting it. Stops when the
// conditions stop allowing it and when destroyed.
class MeshMotion {
  public:
    explicit MeshMotion(std::function<void(double phase)> onPhase);
    void sync(const MeshMotionConditions& conditions);
    double phase() const { return phase_; }
    bool isRunning() const { return timer_.isActive(); }

  private:
    void tick();

    std::function<void(double)> onPhase_;
    double phase_ = 0;
    async::Timer timer_;
};

}  // namespace vostrel::widgets
