#pragma once
// Easing curves: maps of animation time t in [0, 1] to progress, with 0 -> 0 and 1 -> 1. The
// named curves are the fixed set the screens' motions are written in. Values; thread-safe.

#include <memory>

namespace vostrel::animation {

class Curve {
  public:
    virtual ~Curve() = default;
    // t is clamped to [0, 1]; NaN counts as 0.
    double transform(double t) const;

  protected:
    virtual double transformInternal(double t) const = 0;
};

// A cubic Bezier from (0, 0) through control points (a, b) and (c, d) to (1, 1).
class Cubic final : public Curve {
  public:
    constexpr Cubic(double a, double b, double c, double d) : a_(a), b_(b), c_(c), d_(d) {}

  protected:
    double transformInternal(double t) const override;

  private:
    double a_, b_, c_, d_;
};

// Two cubic Beziers joined at `midpoint`: the first from (0, 0) to the midpoint with control
// points a1, b1, the second from the midpoint to (1, 1) with control points a2, b2.
struct Point {
    double x = 0;
    double y = 0;
};
class ThreePointCubic final : public Curve {
  public:
    constexpr ThreePointCubic(Point a1, Point b1, Point midpoint, Point a2, Point b2)
        : a1_(a1), b1_(b1), mid_(midpoint), a2_(a2), b2_(b2) {}

  protected:
    double transformInternal(double t) const override;

  private:
    Point a1_, b1_, mid_, a2_, b2_;
};

class Linear final : public Curve {
  protected:
    double transformInternal(double t) const override { return t; }
};

// The curve played backwards: 1 - curve(1 - t). Keeps a reference to `curve`, which must
// outlive it (the named curves live for the whole process).
class Flipped final : public Curve {
  public:
    explicit Flipped(const Curve& curve) : curve_(curve) {}

  protected:
    double transformInternal(double t) const override;

  private:
    const Curve& curve_;
};

// The named curves.
namespace curves {
extern const Linear linear;
extern const Cubic ease;
extern const Cubic easeIn;
extern const Cubic easeOut;
extern const Cubic easeInOut;
extern const Cubic fastOutSlowIn;
// The legacy decelerate easing (0.0, 0.0, 0.2, 1.0) of the fade-scale entrance.
extern const Cubic legacyDecelerate;
extern const Cubic linearToEaseOut;
extern const Cubic easeInToLinear;
extern const ThreePointCubic fastEaseInToSlowEaseOut;
extern const Flipped fastEaseInToSlowEaseOutFlipped;
}  // namespace curves

}  // namespace vostrel::animation
