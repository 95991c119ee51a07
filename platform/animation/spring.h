#pragma once
// Damped springs in closed form: the position and velocity of a mass on a spring moving from
// `start` towards `end`, exact at any time (no stepping), for under-, critically and over-damped
// springs. Values; thread-safe.

namespace vostrel::animation {

struct SpringDescription {
    double mass = 1.0;
    double stiffness = 100.0;
    double damping = 10.0;

    // damping / (2 sqrt(mass * stiffness)): below 1 the spring overshoots.
    double dampingRatio() const;
};

// How close to rest counts as done.
struct Tolerance {
    double distance = 1e-3;
    double velocity = 1e-3;
};

class SpringSimulation {
  public:
    // A description with a non-positive or non-finite mass or stiffness, or a negative or
    // non-finite damping, is replaced by the default one, so every simulation has a solution.
    SpringSimulation(SpringDescription spring, double start, double end, double velocity,
                     Tolerance tolerance = {});

    enum class Kind { critical, underDamped, overDamped };
    Kind kind() const { return kind_; }

    // Time in seconds; negative times count as 0, NaN gives the start.
    double x(double time) const;
    double dx(double time) const;
    // At rest within the tolerance at `time`.
    bool isDone(double time) const;

  private:
    double offset(double t) const;
    double velocityAt(double t) const;

    Kind kind_;
    double end_;
    Tolerance tolerance_;
    // The solution's constants: offset(t) = e^(r t) (c1 cos wt + c2 sin wt) and its relatives.
    double r1_ = 0, r2_ = 0, c1_ = 0, c2_ = 0, w_ = 0;
};

}  // namespace vostrel::animation
