/*
 * Checks two helpers: the split of a text into emoji and plain spans, and the curves that turn an
 * animation's progress into opacity and scale. The span cases compare whole lists, so order,
 * boundaries and the emoji flag of each span all count. The motion cases pin the ends of each
 * curve exactly and use inequalities in between where the curve is eased, which leaves its exact
 * shape open.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/widgets/emoji_spans.h"
#include "app/widgets/wrapper_motion.h"

namespace vostrel::widgets {
namespace {

TEST(EmojiSpans, EmojiSequencesBecomeTheirOwnSpansAndTextStaysTogether) {
    struct Row {
        const char* name;
        const char* text;
        std::vector<TextSpan> spans;
    };
    // The expected spans of a row, joined, give back its input, bytes that are not UTF-8 included.
    // Neighbouring text is merged into one span, but neighbouring emoji are not: four regional
    // indicators in a row must pair up two by two. Digits, # and * are text on their own and
    // become emoji only as part of a keycap sequence.
    const Row rows[] = {
        {"letter, emoji, letter",
         "a\U0001F600b",
         {{"a", false}, {"\U0001F600", true}, {"b", false}}},
        {"no emoji", "plain text, 42 # * (c)", {{"plain text, 42 # * (c)", false}}},
        {"empty", "", {}},
        {"only an emoji", "\U0001F680", {{"\U0001F680", true}}},
        {"keycap", "press 1\uFE0F\u20E3", {{"press ", false}, {"1\uFE0F\u20E3", true}}},
        {"two flags side by side",
         "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7",
         {{"\U0001F1E9\U0001F1EA", true}, {"\U0001F1EB\U0001F1F7", true}}},
        {"skin tone modifier",
         "ok \U0001F44D\U0001F3FD",
         {{"ok ", false}, {"\U0001F44D\U0001F3FD", true}}},
        {"joiner sequence (family)",
         "\U0001F469\u200D\U0001F469\u200D\U0001F467!",
         {{"\U0001F469\u200D\U0001F469\u200D\U0001F467", true}, {"!", false}}},
        {"tag sequence (Scotland)",
         "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
         {{"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", true}}},
        {"heart with and without the emoji selector",
         "\u2764 \u2764\uFE0F",
         {{"\u2764 ", false}, {"\u2764\uFE0F", true}}},
        {"copyright sign is text", "\u00A9 2026", {{"\u00A9 2026", false}}},
        {"invalid UTF-8 stays text",
         "x\xFF\xFEy\U0001F600",
         {{"x\xFF\xFEy", false}, {"\U0001F600", true}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(emojiSpans(row.text), row.spans);
    }
}

TEST(WrapperMotion, FadeThroughHandsOverAtThirtyPercent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(fadeThroughOutgoing(0), (FadeLook{1, 1}));
    EXPECT_EQ(fadeThroughOutgoing(0.3), (FadeLook{0, 1}));
    EXPECT_EQ(fadeThroughOutgoing(1), (FadeLook{0, 1}));
    // 0.15 is half of the 30 percent fade, where a linear fade would give exactly 0.5.
    EXPECT_GT(fadeThroughOutgoing(0.15).opacity, 0.5);  // accelerating: still mostly there
    EXPECT_EQ(fadeThroughIncoming(0), (FadeLook{0, 0.92}));
    // The incoming side is still invisible at the moment the outgoing one reaches 0, so the two do
    // not overlap.
    EXPECT_EQ(fadeThroughIncoming(0.3), (FadeLook{0, 0.92}));
    EXPECT_EQ(fadeThroughIncoming(1), (FadeLook{1, 1}));
    // (0.65 - 0.3) / 0.7 = 0.5, the middle of the incoming part.
    EXPECT_GT(fadeThroughIncoming(0.65).opacity, 0.5);  // decelerating: mostly there at half
    EXPECT_EQ(fadeThroughIncoming(nan), fadeThroughIncoming(0));
}

TEST(WrapperMotion, FadeScaleFadesInOverThirtyPercentAndGrowsFromEightyPercent) {
    EXPECT_EQ(fadeScaleIncoming(0), (FadeLook{0, 0.8}));
    // This fade is linear: 0.15 / 0.3 = 0.5.
    EXPECT_DOUBLE_EQ(fadeScaleIncoming(0.15).opacity, 0.5);
    EXPECT_DOUBLE_EQ(fadeScaleIncoming(0.3).opacity, 1);
    // The growth goes on after the fade has ended.
    EXPECT_LT(fadeScaleIncoming(0.3).scale, 1);
    EXPECT_EQ(fadeScaleIncoming(1), (FadeLook{1, 1}));
    EXPECT_EQ(fadeScaleOutgoing(0.25), (FadeLook{0.75, 1}));
    // Progress past the end is clamped to 1; unclamped, 1 - 2 would give a negative opacity.
    EXPECT_EQ(fadeScaleOutgoing(2), (FadeLook{0, 1}));
}

TEST(WrapperMotion, DraggedRowLiftsToTwoPercentAlongEaseInOut) {
    EXPECT_DOUBLE_EQ(proxyDecoratorScale(0), 1);
    EXPECT_DOUBLE_EQ(proxyDecoratorScale(0.5), 1.01);  // easeInOut is symmetric about its middle
    // A linear rise would be at exactly 1 + 0.02 * 0.25 = 1.005 here.
    EXPECT_LT(proxyDecoratorScale(0.25), 1.005);       // slow start
    EXPECT_DOUBLE_EQ(proxyDecoratorScale(1), 1.02);
    EXPECT_DOUBLE_EQ(proxyDecoratorScale(std::numeric_limits<double>::quiet_NaN()), 1);
}

}  // namespace
}  // namespace vostrel::widgets
