/*
 * Checks the rule that chooses between a header bar and a plain title from two inputs: whether the
 * display is X11, and the window manager's name, which may be null. On X11 only the exact text
 * "GNOME Shell" counts.
 */
#include "runner/title_bar_rule.h"

#include <gtest/gtest.h>

namespace {

TEST(TitleBarRuleTest, HeaderBarOnlyOffX11OrUnderGnomeShell) {
    struct Row {
        const char* name;
        gboolean isX11;
        const char* wmName;
        bool headerBar;
    };
    const Row rows[] = {
        {"not X11, no window manager name", FALSE, nullptr, true},
        {"not X11, whatever the name", FALSE, "KWin", true},
        {"X11 under GNOME Shell", TRUE, "GNOME Shell", true},
        {"X11 under another window manager", TRUE, "KWin", false},
        {"X11 window manager without a name", TRUE, nullptr, false},
        {"X11 with an empty name", TRUE, "", false},
        {"X11, name differs in case", TRUE, "gnome shell", false},
        {"X11, name with a trailing blank", TRUE, "GNOME Shell ", false},
        {"X11, GDK's name for an unknown manager", TRUE, "unknown", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // gboolean is an integer type, so it is turned into a bool before the comparison.
        EXPECT_EQ(my_application_use_header_bar(row.isX11, row.wmName) != FALSE, row.headerBar);
    }
}

}  // namespace
