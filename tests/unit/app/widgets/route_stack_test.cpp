// The navigator's route bookkeeping: pushes, pops, pops refused, and pops to the first page.

#include <gtest/gtest.h>

#include <vector>

#include "app/widgets/route_stack.h"

namespace vostrel::widgets {
namespace {

TEST(RouteStack, PushedRoutesEnterThenShowAndThePopTakesTheTop) {
    RouteStack stack;
    RouteId a = stack.push();
    RouteId b = stack.push();
    // A pushed route stays in entering until entered is called for it. Below, b is popped without
    // ever having been shown.
    EXPECT_EQ(stack.phase(a), RoutePhase::entering);
    stack.entered(a);
    EXPECT_EQ(stack.phase(a), RoutePhase::shown);
    EXPECT_EQ(stack.top(), b);
    EXPECT_EQ(stack.popTop(), b);
    EXPECT_EQ(stack.phase(b), RoutePhase::leaving);
    // While b leaves, a is the top; b stays on the stack until its exit ends.
    EXPECT_EQ(stack.top(), a);
    EXPECT_EQ(stack.size(), 2u);
    // size still counts a leaving route while liveCount does not, so the two differ from the pop
    // until left removes the entry.
    EXPECT_EQ(stack.liveCount(), 1u);
    stack.left(b);
    EXPECT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack.phase(b), std::nullopt);
}

TEST(RouteStack, PopsThatCannotHappenAreRefused) {
    struct Row {
        const char* name;
        bool expected;
        // Returns whether the last pop was accepted. The lambdas capture nothing, so they convert
        // to this plain function pointer.
        bool (*act)(RouteStack&);
    };
    const Row rows[] = {
        {"pop with only the first page", false,
         [](RouteStack& s) { return s.popTop().has_value(); }},
        {"the same route popped twice", false,
         [](RouteStack& s) {
             // The first pop turns the route to leaving; the second finds it leaving already and
             // is refused.
             RouteId id = s.push();
             s.pop(id);
             return s.pop(id);
         }},
        {"a route that is gone", false,
         [](RouteStack& s) {
             // left drops the entry, so the id no longer names a route on the stack.
             RouteId id = s.push();
             s.pop(id);
             s.left(id);
             return s.pop(id);
         }},
        {"a route still entering turns round", true, [](RouteStack& s) { return s.pop(s.push()); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RouteStack stack;
        EXPECT_EQ(row.act(stack), row.expected);
    }
}

TEST(RouteStack, EnteredAfterThePopStartedKeepsTheRouteLeaving) {
    RouteStack stack;
    RouteId id = stack.push();
    ASSERT_TRUE(stack.pop(id));
    // An entry that ends late must not turn the route back to shown, or a route on its way out
    // would count as live again.
    stack.entered(id);
    EXPECT_EQ(stack.phase(id), RoutePhase::leaving);
}

TEST(RouteStack, PopAllTakesEveryLiveRouteTopFirst) {
    RouteStack stack;
    RouteId a = stack.push();
    RouteId b = stack.push();
    RouteId c = stack.push();
    // b is already leaving, so popAll passes over it. Afterwards no route is live, which leaves
    // top empty and a second popAll with nothing to take.
    stack.pop(b);
    EXPECT_EQ(stack.popAll(), (std::vector<RouteId>{c, a}));
    EXPECT_EQ(stack.top(), std::nullopt);
    EXPECT_TRUE(stack.popAll().empty());
}

}  // namespace
}  // namespace vostrel::widgets
