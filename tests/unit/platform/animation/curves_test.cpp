/*
 * Checks the named easing curves by sampling transform. All rows of one table must meet the same
 * end points, clamping and steady rise; separate tests then compare single curves with points
 * worked out from their shape.
 */
#include "platform/animation/curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vostrel::animation {
namespace {

// Holds a reference, so a row names a curve of any derived type without copying or slicing it.
struct NamedCurve {
    const char* name;
    const Curve& curve;
};

const NamedCurve kCurves[] = {
    {"linear", curves::linear},
    {"ease", curves::ease},
    {"easeIn", curves::easeIn},
    {"easeOut", curves::easeOut},
    {"easeInOut", curves::easeInOut},
    {"fastOutSlowIn", curves::fastOutSlowIn},
    {"legacyDecelerate", curves::legacyDecelerate},
    {"linearToEaseOut", curves::linearToEaseOut},
    {"easeInToLinear", curves::easeInToLinear},
    {"fastEaseInToSlowEaseOut", curves::fastEaseInToSlowEaseOut},
    {"fastEaseInToSlowEaseOutFlipped", curves::fastEaseInToSlowEaseOutFlipped},
};

// The ends must be exact, not merely near, so that an animation lands on its final value. NaN maps
// to 0 like any input below the range.
TEST(Curves, EveryNamedCurveRunsFromZeroToOneAndClampsItsInput) {
    for (const auto& row : kCurves) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.curve.transform(0), 0);
        EXPECT_EQ(row.curve.transform(1), 1);
        EXPECT_EQ(row.curve.transform(-3), 0);
        EXPECT_EQ(row.curve.transform(7), 1);
        EXPECT_EQ(row.curve.transform(std::numeric_limits<double>::quiet_NaN()), 0);
        double previous = 0;
        for (int i = 1; i <= 100; ++i) {
            double value = row.curve.transform(i / 100.0);
            // These curves never go back (within the solver's error).
            EXPECT_GE(value, previous - 0.01) << "at " << i / 100.0;
            previous = value;
        }
    }
}

TEST(Curves, CubicsMatchTheirBezierAtKnownPoints) {
    // easeInOut is point-symmetric about the middle.
    EXPECT_NEAR(curves::easeInOut.transform(0.5), 0.5, 0.002);
    // Point symmetry means f(t) + f(1 - t) = 1. The tolerance is double the one above because two
    // solved values are added.
    EXPECT_NEAR(curves::easeInOut.transform(0.25) + curves::easeInOut.transform(0.75), 1.0, 0.004);
    // A decelerating curve is well ahead of time early on, an accelerating one behind.
    EXPECT_GT(curves::legacyDecelerate.transform(0.1), 0.3);
    EXPECT_LT(curves::easeIn.transform(0.2), 0.1);
    // Control points (0, 0, 0.2, 1) at the Bezier parameter 0.5: x = 0.2, y = 0.5.
    EXPECT_NEAR(curves::legacyDecelerate.transform(0.2), 0.5, 0.005);
}

TEST(Curves, ThreePointCubicPassesThroughItsMidpoint) {
    // Two cubic pieces meet at (0.198, 0.541), so the curve must pass through that point whichever
    // piece handles it.
    EXPECT_NEAR(curves::fastEaseInToSlowEaseOut.transform(0.198), 0.541, 0.003);
}

TEST(Curves, FlippedCurveIsThePointMirrorOfItsCurve) {
    // At 0.1 the flipped curve must equal 1 - f(0.9). The tolerance is far tighter than the
    // solver's error allowed above, so a curve that merely resembles the mirror would fail.
    for (double t : {0.1, 0.3, 0.6, 0.9}) {
        EXPECT_NEAR(curves::fastEaseInToSlowEaseOutFlipped.transform(t),
                    1 - curves::fastEaseInToSlowEaseOut.transform(1 - t), 1e-12);
    }
}

}  // namespace
}  // namespace vostrel::animation
