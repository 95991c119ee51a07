/*
 * Solves the damped spring equation once, in the constructor, and afterwards only evaluates the
 * solution. The sign of c² - 4mk picks one of three formulas and fixes the constants, so offset()
 * and velocityAt() must agree on what these mean for each kind. Positions are held as the distance
 * from the end, which x() adds back.
 */
#include "platform/animation/spring.h"

#include <cmath>

namespace vostrel::animation {

double SpringDescription::dampingRatio() const {
    return damping / (2 * std::sqrt(mass * stiffness));
}

namespace {

bool isSound(const SpringDescription& s) {
    return std::isfinite(s.mass) && s.mass > 0 && std::isfinite(s.stiffness) && s.stiffness > 0 &&
           std::isfinite(s.damping) && s.damping >= 0;
}

double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

double sanitiseTime(double t) {
    // NaN fails t > 0 and becomes 0, as negative times do. Positive infinity becomes 1e9, since
    // the cosine of an infinite angle would be NaN.
    return t > 0 && std::isfinite(t) ? t : (t > 0 ? 1e9 : 0);
}

}  // namespace

SpringSimulation::SpringSimulation(SpringDescription spring, double start, double end,
                                   double velocity, Tolerance tolerance)
    : end_(finiteOr(end, 0)), tolerance_(tolerance) {
    if (!isSound(spring)) {
        spring = SpringDescription{};
    }
    double m = spring.mass;
    double c = spring.damping;
    // A non-finite start falls back to the end, so the distance is 0.
    double distance = finiteOr(start, end_) - end_;
    velocity = finiteOr(velocity, 0);
    // The default spring gives 10² - 4 * 1 * 100 = -300, so it is under-damped with w_ = sqrt(300)
    // / 2, about 8.66; damping 20 would give exactly 0.
    double cmk = c * c - 4 * m * spring.stiffness;
    if (cmk == 0) {
        kind_ = Kind::critical;
        r1_ = -c / (2 * m);
        c1_ = distance;
        c2_ = velocity - r1_ * distance;
    } else if (cmk > 0) {
        kind_ = Kind::overDamped;
        r1_ = (-c - std::sqrt(cmk)) / (2 * m);
        r2_ = (-c + std::sqrt(cmk)) / (2 * m);
        // Solves c1_ + c2_ = distance together with r1_ * c1_ + r2_ * c2_ = velocity, the
        // conditions at time 0.
        c2_ = (velocity - r1_ * distance) / (r2_ - r1_);
        c1_ = distance - c2_;
    } else {
        kind_ = Kind::underDamped;
        w_ = std::sqrt(4 * m * spring.stiffness - c * c) / (2 * m);
        r1_ = -c / (2 * m);
        c1_ = distance;
        c2_ = (velocity - r1_ * distance) / w_;
    }
}

double SpringSimulation::offset(double t) const {
    switch (kind_) {
        case Kind::critical:
            return (c1_ + c2_ * t) * std::exp(r1_ * t);
        case Kind::overDamped:
            return c1_ * std::exp(r1_ * t) + c2_ * std::exp(r2_ * t);
        case Kind::underDamped:
            return std::exp(r1_ * t) * (c1_ * std::cos(w_ * t) + c2_ * std::sin(w_ * t));
    }
    return 0;
}

double SpringSimulation::velocityAt(double t) const {
    switch (kind_) {
        case Kind::critical: {
            double power = std::exp(r1_ * t);
            return r1_ * (c1_ + c2_ * t) * power + c2_ * power;
        }
        case Kind::overDamped:
            return c1_ * r1_ * std::exp(r1_ * t) + c2_ * r2_ * std::exp(r2_ * t);
        case Kind::underDamped: {
            double power = std::exp(r1_ * t);
            double cosine = std::cos(w_ * t);
            double sine = std::sin(w_ * t);
            return power * (c2_ * w_ * cosine - c1_ * w_ * sine) +
                   r1_ * power * (c2_ * sine + c1_ * cosine);
        }
    }
    return 0;
}

double SpringSimulation::x(double time) const {
    return end_ + offset(sanitiseTime(time));
}

double SpringSimulation::dx(double time) const {
    return velocityAt(sanitiseTime(time));
}

bool SpringSimulation::isDone(double time) const {
    double t = sanitiseTime(time);
    // Both tests are needed: an under-damped spring passes the end at speed and stands still at
    // the peak of its overshoot.
    return std::abs(offset(t)) < tolerance_.distance &&
           std::abs(velocityAt(t)) < tolerance_.velocity;
}

}  // namespace vostrel::animation
