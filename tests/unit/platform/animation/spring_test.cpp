/*
 * Checks the spring simulation against the physics it stands for. A table covers each damping kind
 * and tests position and velocity against the equation of motion; another test pins the values of
 * one spring used for zooming, and the last feeds unusable numbers and expects finite results.
 */
#include "platform/animation/spring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vostrel::animation {
namespace {

// The spring's numbers are mass, stiffness and damping, in that order.
struct SpringCase {
    const char* name;
    SpringDescription spring;
    SpringSimulation::Kind kind;
    double start, end, velocity;
};

// The kind follows the sign of c² - 4mk: 441 - 632 is negative and under-damped, 400 - 400 is
// critical, 1600 - 400 is positive and over-damped.
const SpringCase kSprings[] = {
    {"under-damped", {1, 158, 21}, SpringSimulation::Kind::underDamped, 0, 1, 0},
    {"critically damped", {1, 100, 20}, SpringSimulation::Kind::critical, 2, -1, 3},
    {"over-damped", {2, 50, 40}, SpringSimulation::Kind::overDamped, 0, 10, -5},
    {"under-damped moving back", {0.5, 300, 4}, SpringSimulation::Kind::underDamped, 5, 0, 12},
};

TEST(SpringSimulation, ClosedFormsSolveTheSpringEquationFromTheirStart) {
    for (const auto& row : kSprings) {
        SCOPED_TRACE(row.name);
        SpringSimulation sim(row.spring, row.start, row.end, row.velocity);
        EXPECT_EQ(sim.kind(), row.kind);
        EXPECT_NEAR(sim.x(0), row.start, 1e-12);
        EXPECT_NEAR(sim.dx(0), row.velocity, 1e-9);
        // Small enough for accurate differences, and below the first sample time so that t - h
        // never goes negative.
        const double h = 1e-4;
        for (double t : {0.05, 0.2, 0.5, 1.3}) {
            // m x'' + c x' + k (x - end) = 0, checked with central differences.
            double x2 = (sim.x(t + h) - 2 * sim.x(t) + sim.x(t - h)) / (h * h);
            double x1 = (sim.x(t + h) - sim.x(t - h)) / (2 * h);
            double residual = row.spring.mass * x2 + row.spring.damping * x1 +
                              row.spring.stiffness * (sim.x(t) - row.end);
            // The allowed error grows with the stiffness, because the k term scales with it.
            EXPECT_NEAR(residual, 0, 1e-3 * row.spring.stiffness) << "t=" << t;
            EXPECT_NEAR(sim.dx(t), x1, 1e-5 * (1 + std::abs(x1))) << "t=" << t;
        }
        EXPECT_FALSE(sim.isDone(0));
        EXPECT_TRUE(sim.isDone(30));
        EXPECT_NEAR(sim.x(30), row.end, 1e-3);
    }
}

// The page zoom samples this spring at 0.5 s times the animation value.
TEST(SpringSimulation, ZoomSpringHitsTheZoomRoutesCheckpoints) {
    SpringDescription zoom{1.0, 158.0, 21.0};
    // The ratio is c / (2·sqrt(km)) = 21 / (2·sqrt(158)), about 0.835. Being below 1, it lets the
    // motion overshoot its target slightly.
    EXPECT_NEAR(zoom.dampingRatio(), 0.835, 0.001);
    SpringSimulation sim(zoom, 0, 1, 0);
    // The ends are pinned to exactly 0 and 1, since the spring itself is still a little off its
    // target at 0.5 s.
    auto progress = [&](double v) { return v <= 0 ? 0.0 : v >= 1 ? 1.0 : sim.x(v * 0.5); };

    EXPECT_NEAR(progress(0.1), 0.139, 0.002);
    // The page is opaque once p passes a quarter.
    EXPECT_NEAR(std::clamp(progress(0.1) / 0.25, 0.0, 1.0), 0.56, 0.01);
    EXPECT_GT(progress(0.15), 0.25);

    double peak = 0;
    double peakAt = 0;
    // Scans for the overshoot in steps of 0.001. The damped frequency is sqrt(158 - 10.5²), about
    // 6.91, so the peak falls at pi / 6.91 = 0.455 s, or 0.91 of the half second.
    for (int i = 0; i <= 1000; ++i) {
        double v = i / 1000.0;
        if (progress(v) > peak) {
            peak = progress(v);
            peakAt = v;
        }
    }
    EXPECT_NEAR(peak, 1.0085, 0.0005);
    EXPECT_NEAR(peakAt, 0.91, 0.03);
    EXPECT_EQ(progress(1.0), 1.0);
}

TEST(SpringSimulation, UnsoundInputStillGivesAFiniteMotion) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zero, negative and NaN parameters, each combined with a NaN start and velocity.
    const SpringDescription bad[] = {{0, 100, 10}, {-1, 100, 10},  {1, -5, 10},
                                     {1, 100, -1}, {nan, 100, 10}, {1, 100, nan}};
    for (const auto& spring : bad) {
        SpringSimulation sim(spring, nan, 1, nan);
        // Infinity needs care in a closed form, since the cosine of infinity is NaN even when the
        // decay factor beside it is zero. The spring must rest at its end there.
        for (double t : {0.0, 0.5, -1.0, nan, std::numeric_limits<double>::infinity()}) {
            EXPECT_TRUE(std::isfinite(sim.x(t))) << "t=" << t;
            EXPECT_TRUE(std::isfinite(sim.dx(t))) << "t=" << t;
        }
        EXPECT_NEAR(sim.x(std::numeric_limits<double>::infinity()), 1, 1e-9);
    }
}

}  // namespace
}  // namespace vostrel::animation
