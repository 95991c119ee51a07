/*
 * Feeds small SVG texts to parseStrokeIcon and compares the resulting shapes, which are lists of
 * move, line, curve and close steps in absolute coordinates. The parser handles a narrow subset
 * and returns nothing for the rest, so the tests cover both what is drawn and what must be
 * refused. Simple shapes are compared as text through describe; circles, rounded corners and arcs
 * are compared by end points with a tolerance, because their coordinates are calculated. The last
 * test runs the same parser over the icons in the source tree.
 */
#include "app/theme/stroke_icon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vostrel::theme {
namespace {

using Kind = StrokeIconStep::Kind;

// The text of root lands directly after the last attribute of the svg tag, so it must begin with
// its own space. The leading comment makes each case built here also check that a comment before
// the root is accepted.
std::string icon(const std::string& body, const std::string& root = "") {
    return "<!-- a licence line -->\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" "
           "height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" "
           "stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"" +
           root + ">\n" + body + "\n</svg>\n";
}

// The steps as "M x y", "L x y", "C ... x y" and "Z", rounded to 3 decimals.
std::string describe(const StrokeIconShape& shape) {
    std::ostringstream out;
    const auto number = [&](double v) {
        const double r = std::round(v * 1000) / 1000;
        // A tiny negative value rounds to -0.0, which a stream prints as "-0"; replacing it with
        // 0.0 keeps the texts comparable.
        out << ' ' << (r == 0 ? 0.0 : r);
    };
    for (const auto& step : shape.steps) {
        if (out.tellp() > 0)
            out << ' ';
        switch (step.kind) {
            case Kind::Move:
                out << 'M';
                number(step.values[0]);
                number(step.values[1]);
                break;
            case Kind::Line:
                out << 'L';
                number(step.values[0]);
                number(step.values[1]);
                break;
            case Kind::Curve:
                out << 'C';
                // A curve uses all six values: two control points, then the end point in values[4]
                // and values[5]. Moves and lines use only the first two.
                for (double v : step.values)
                    number(v);
                break;
            case Kind::Close:
                out << 'Z';
                break;
        }
    }
    return out.str();
}

TEST(StrokeIcon, ReadsTheRootsStrokeAndViewBox) {
    const auto read = parseStrokeIcon(icon("<path d=\"M1 2L3 4\" />"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->viewWidth, 24);
    EXPECT_EQ(read->viewHeight, 24);
    EXPECT_EQ(read->strokeWidth, 2);
    EXPECT_TRUE(read->stroked);
    EXPECT_EQ(read->cap, StrokeIcon::Cap::Round);
    EXPECT_EQ(read->join, StrokeIcon::Join::Round);
    ASSERT_EQ(read->shapes.size(), 1u);
    // The path has no fill of its own, so it takes fill="none" from the root.
    EXPECT_FALSE(read->shapes[0].filled);
}

TEST(StrokeIcon, TurnsEachElementIntoItsSteps) {
    struct Case {
        const char* name;
        std::string element;
        std::string steps;
        bool filled = false;
    };
    // Traces for the denser rows: in "M1.5.5-2-3h-.5" a second dot or a minus sign starts a new
    // number, and h goes from -2 to -2.5. After z the current point is back at 2 2, so "m1 1"
    // lands on 3 3. The smooth cubic mirrors control point 2 1 about 2 2, giving 2 3. The
    // quadratic's control points lie two thirds of the way from each end to 3 3, giving 2 2 and 4
    // 2.
    const std::vector<Case> cases = {
        {"absolute and relative lines, implicit after a move", "<path d=\"M12 6v6l4 2\" />",
         "M 12 6 L 12 12 L 16 14"},
        {"pairs after a move are lines", "<path d=\"m1 1 2 2 3 3\" />", "M 1 1 L 3 3 L 6 6"},
        {"numbers that touch", "<path d=\"M1.5.5-2-3h-.5\" />", "M 1.5 0.5 L -2 -3 L -2.5 -3"},
        {"exponents and commas", "<path d=\"M1e1,2E0 L 3 , 4\" />", "M 10 2 L 3 4"},
        {"close returns to the start", "<path d=\"M2 2h4v4z m1 1h1\" />",
         "M 2 2 L 6 2 L 6 6 Z M 3 3 L 4 3"},
        {"cubic, smooth cubic reflects the last control point",
         "<path d=\"M0 0C1 0 2 1 2 2s1 2 2 2\" />", "M 0 0 C 1 0 2 1 2 2 C 2 3 3 4 4 4"},
        {"quadratic as a cubic", "<path d=\"M0 0Q3 3 6 0\" />", "M 0 0 C 2 2 4 2 6 0"},
        {"line", "<line x1=\"12\" x2=\"12.01\" y1=\"16\" y2=\"16\" />", "M 12 16 L 12.01 16"},
        {"square rect", "<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" />",
         "M 1 2 L 4 2 L 4 6 L 1 6 Z"},
        {"polygon closes, polyline does not", "<polygon points=\"0,0 4,0 4,4\" />",
         "M 0 0 L 4 0 L 4 4 Z"},
        {"polyline", "<polyline points=\"0 0, 4 0\" />", "M 0 0 L 4 0"},
        {"filled dot",
         "<circle cx=\"1\" cy=\"1\" r=\"0\" fill=\"currentColor\" /><circle "
         "cx=\"13.5\" cy=\"6.5\" r=\".5\" fill=\"currentColor\" />",
         "", true},
        {"an element with empty content", "<path d=\"M0 0H1\"></path>", "M 0 0 L 1 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = parseStrokeIcon(icon(c.element));
        // Has to be an ASSERT, as the lines below dereference the result.
        ASSERT_TRUE(read);
        // The "filled dot" row holds two circles yet expects one shape, because a circle of radius
        // 0 draws nothing and is left out.
        ASSERT_EQ(read->shapes.size(), 1u);
        // An empty text means the steps are not compared; the dot row checks only the shape count
        // and the fill.
        if (!c.steps.empty()) {
            EXPECT_EQ(describe(read->shapes[0]), c.steps);
        }
        EXPECT_EQ(read->shapes[0].filled, c.filled);
    }
}

TEST(StrokeIcon, CirclesAndRoundedCornersStayOnTheirCurves) {
    // Every curve point of a circle lies on it; the four quarters end where they should.
    const auto circle = parseStrokeIcon(icon("<circle cx=\"12\" cy=\"12\" r=\"10\" />"));
    ASSERT_TRUE(circle);
    const auto& steps = circle->shapes.at(0).steps;
    // One move, four quarter curves and a close. The start is the rightmost point, 12 + 10 = 22.
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(describe(circle->shapes[0]).substr(0, 8), "M 22 12 ");
    // With y growing downwards the quarters end at the bottom, left, top and right, so the last
    // one meets the start.
    const double ends[4][2] = {{12, 22}, {2, 12}, {12, 2}, {22, 12}};
    for (int i = 0; i < 4; ++i) {
        // The index is shifted by one because steps[0] is the move.
        EXPECT_NEAR(steps[1 + i].values[4], ends[i][0], 1e-9);
        EXPECT_NEAR(steps[1 + i].values[5], ends[i][1], 1e-9);
    }
    // A corner radius on one axis serves both, at most half the side.
    const auto rect =
        parseStrokeIcon(icon("<rect x=\"2\" y=\"4\" width=\"20\" height=\"2\" rx=\"3\" />"));
    ASSERT_TRUE(rect);
    const auto& corners = rect->shapes.at(0).steps;
    // One move, four sides, four corners and a close. The vertical radius takes over rx = 3 and is
    // then cut to 2 / 2 = 1, while the horizontal one stays 3, so drawing starts at x = 2 + 3 = 5.
    ASSERT_EQ(corners.size(), 10u);
    EXPECT_EQ(corners[0].values[0], 5);
    EXPECT_EQ(corners[0].values[1], 4);
    // The first corner ends a vertical radius of 1 (half of 2) below the top.
    EXPECT_NEAR(corners[2].values[4], 22, 1e-9);
    EXPECT_NEAR(corners[2].values[5], 5, 1e-9);
}

TEST(StrokeIcon, ArcsFollowTheirFlags) {
    struct Case {
        const char* name;
        const char* path;
        // The point half way along the arc and where it ends.
        double midX, midY, endX, endY;
    };
    // All rows are half circles of radius 5 around 5 0. In "0010 0" the two flags are single
    // digits with no separator, so it reads as flags 0 and 0, then the end 10 0. A radius of 1
    // cannot span a distance of 10 and grows to 5.
    const std::vector<Case> cases = {
        {"sweep positive goes up (y grows downwards)", "M0 0A5 5 0 0 1 10 0", 5, -5, 10, 0},
        {"sweep negative goes down", "M0 0A5 5 0 0 0 10 0", 5, 5, 10, 0},
        {"compact flags, relative end", "M0 0a5 5 0 0010 0", 5, 5, 10, 0},
        {"radii too small are scaled up", "M0 0A1 1 0 0 1 10 0", 5, -5, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = parseStrokeIcon(icon(std::string("<path d=\"") + c.path + "\" />"));
        ASSERT_TRUE(read);
        const auto& steps = read->shapes.at(0).steps;
        // A half turn is split into two curves after the move, so the end of the first one is the
        // arc's middle.
        ASSERT_EQ(steps.size(), 3u);
        EXPECT_EQ(steps[1].kind, Kind::Curve);
        EXPECT_NEAR(steps[1].values[4], c.midX, 1e-9);
        EXPECT_NEAR(steps[1].values[5], c.midY, 1e-9);
        // The end is compared without a tolerance: the last curve must finish on the path's own
        // numbers, or rounding errors would carry into the commands that follow.
        EXPECT_EQ(steps[2].values[4], c.endX);
        EXPECT_EQ(steps[2].values[5], c.endY);
    }
    // A zero radius is a straight line; an arc to where it starts draws nothing.
    const auto flat = parseStrokeIcon(icon("<path d=\"M0 0A0 5 0 0 1 10 0A5 5 0 0 1 10 0\" />"));
    ASSERT_TRUE(flat);
    EXPECT_EQ(describe(flat->shapes.at(0)), "M 0 0 L 10 0");
}

TEST(StrokeIcon, RefusesWhatItDoesNotDrawSoLibrsvgDrawsIt) {
    struct Case {
        const char* name;
        std::string svg;
    };
    // One unsupported detail refuses the whole icon, even when the path beside it is readable; a
    // partial result would draw a wrong picture instead of leaving it to librsvg. Several rows are
    // valid SVG, such as the group, the transform and the entity, and are refused only because
    // this parser does not handle them.
    const std::vector<Case> cases = {
        {"a group", icon("<g><path d=\"M0 0H1\" /></g>")},
        {"a transform", icon("<path d=\"M0 0H1\" transform=\"rotate(45)\" />")},
        {"a style", icon("<path d=\"M0 0H1\" style=\"stroke:red\" />")},
        {"another colour", icon("<path d=\"M0 0H1\" fill=\"#ff0000\" />")},
        {"a stroke on an element", icon("<path d=\"M0 0H1\" stroke=\"currentColor\" />")},
        {"an unknown element", icon("<text>hi</text>")},
        {"text between elements", icon("hello <path d=\"M0 0H1\" />")},
        {"an entity", icon("<path d=\"M0 0H1&#10;\" />")},
        {"a path not starting with a move", icon("<path d=\"L0 0\" />")},
        {"an unknown command", icon("<path d=\"M0 0X1 1\" />")},
        {"a command short of numbers", icon("<path d=\"M0 0C1 1 2\" />")},
        {"a bad flag", icon("<path d=\"M0 0A5 5 0 2 1 10 0\" />")},
        {"a bad number", icon("<circle cx=\"1x\" cy=\"1\" r=\"1\" />")},
        {"an unterminated tag", icon("<path d=\"M0 0H1\"")},
        {"a duplicate attribute", icon("<path d=\"M0 0\" d=\"M1 1\" />")},
        {"no viewBox", "<svg fill=\"none\" stroke=\"currentColor\"><path d=\"M0 0H1\"/></svg>"},
        {"no fill on the root (black)",
         "<svg viewBox=\"0 0 24 24\" stroke=\"currentColor\">"
         "<path d=\"M0 0H1\"/></svg>"},
        {"an empty viewBox", "<svg viewBox=\"0 0 0 24\" fill=\"none\"><path d=\"M0 0H1\"/></svg>"},
        {"an unknown root attribute", icon("", " opacity=\".5\"")},
        {"a bad line cap", icon("", " stroke-linecap=\"pointy\"")},
        {"not closed",
         [] {
             const std::string whole = icon("<path d=\"M0 0H1\" />");
             // Cuts exactly the closing tag and its newline, so the missing end of the root is the
             // only difference from a readable icon.
             return whole.substr(0, whole.size() - std::string("</svg>\n").size());
         }()},
        {"something after the root", icon("") + "<svg/>"},
        {"not svg", "<html></html>"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parseStrokeIcon(c.svg));
    }
}

// The application's own icons must all take the fast way: one that did not would bring
// librsvg back into every start.
TEST(StrokeIcon, EveryBundledIconIsRead) {
    const char* source = std::getenv("VOSTREL_SOURCE_DIR");
    // Stops here when the variable is not set, since building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(source, nullptr);
    int count = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(source) + "/assets/icons")) {
        // The iterator does not enter subdirectories, so only .svg files directly in the folder
        // are read.
        if (entry.path().extension() != ".svg")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const auto read = parseStrokeIcon(text.str());
        // The first icon refused ends the test, and the trace names its file.
        ASSERT_TRUE(read);
        EXPECT_FALSE(read->shapes.empty());
        ++count;
    }
    // Without this an empty folder would pass, as the loop would check nothing.
    EXPECT_GT(count, 50);
}

}  // namespace
}  // namespace vostrel::theme
