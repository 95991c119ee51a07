// The tray's menu as values: items, labels by message key, check mark, actions and icon.

#include "platform/plugins/tray_menu.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#ifdef VOSTREL_TEST_WITH_L10N
#include "app/l10n/l10n.h"
#endif

namespace vostrel::plugins {
namespace {

using Kind = TrayMenuItem::Kind;

// Marks every label with its key, so a wrong or swapped key shows in the comparison.
std::string keyed(std::string_view key) {
    // The key "show" becomes "<show>"; a label that skipped the lookup would lack the brackets.
    std::string marked = "<";
    marked.append(key).append(">");
    return marked;
}

TEST(TrayMenuTest, ItemsFollowTheConnectionAndAutoLaunchState) {
    struct Row {
        const char* name;
        bool isStart;
        bool autoLaunch;
        const char* startLabel;
        TrayIcon icon;
    };
    // All four combinations of the two flags: the start label and the icon follow isStart alone,
    // the check mark follows autoLaunch alone.
    const Row rows[] = {
        {"disconnected", false, false, "<start>", TrayIcon::inactive},
        {"disconnected, auto launch on", false, true, "<start>", TrayIcon::inactive},
        {"connected", true, false, "<stop>", TrayIcon::active},
        {"connected, auto launch on", true, true, "<stop>", TrayIcon::active},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TrayMenu menu = trayMenu(row.isStart, row.autoLaunch, keyed);
        // The order is part of the check. Separators expect an empty label, not "<>", so their
        // text must not go through the lookup, and they carry no action.
        const std::vector<TrayMenuItem> expected = {
            {Kind::normal, "<show>", false, TrayAction::show},
            {Kind::normal, row.startLabel, false, TrayAction::updateStart},
            {Kind::separator, "", false, std::nullopt},
            {Kind::checkbox, "<autoLaunch>", row.autoLaunch, TrayAction::updateAutoLaunch},
            {Kind::separator, "", false, std::nullopt},
            {Kind::normal, "<exit>", false, TrayAction::handleExit},
        };
        EXPECT_EQ(menu.items, expected);
        EXPECT_EQ(menu.icon, row.icon);
    }
}

TEST(TrayMenuTest, IconsAreThePngsOfTheAssets) {
    EXPECT_EQ(trayIconFileName(TrayIcon::active), "icon.png");
    EXPECT_EQ(trayIconFileName(TrayIcon::inactive), "icon_inactive.png");
}

TEST(TrayMenuTest, ShapeIgnoresLabelsAndChecksButNotKindsOrActions) {
    const TrayMenu stopped = trayMenu(false, false, keyed);
    // Connecting, ticking auto launch and another language change only texts and marks.
    EXPECT_TRUE(sameMenuShape(
        stopped, trayMenu(true, true, [](std::string_view) { return std::string("x"); })));

    // Five items against six, compared both ways round, since a walk over the first menu's items
    // alone would find the shorter one equal.
    TrayMenu shorter = stopped;
    shorter.items.pop_back();
    EXPECT_FALSE(sameMenuShape(stopped, shorter));
    EXPECT_FALSE(sameMenuShape(shorter, stopped));

    TrayMenu otherKind = stopped;
    // Item 3 is the auto launch check box; its label and action stay, so the kind alone must make
    // the difference.
    otherKind.items[3].kind = Kind::normal;
    EXPECT_FALSE(sameMenuShape(stopped, otherKind));

    TrayMenu otherAction = stopped;
    otherAction.items[0].action = TrayAction::handleExit;
    EXPECT_FALSE(sameMenuShape(stopped, otherAction));

    EXPECT_FALSE(sameMenuShape(TrayMenu{}, stopped));
}

#ifdef VOSTREL_TEST_WITH_L10N
TEST(TrayMenuTest, LabelsComeFromTheMessageCatalogue) {
    // The current catalogue is asked for on each lookup, so the same function gives the texts of
    // whichever locale was loaded last.
    const auto byKey = [](std::string_view key) { return AppLocalizations::current().byKey(key); };

    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
    const TrayMenu english = trayMenu(true, false, byKey);
    EXPECT_EQ(english.items[0].label, "Show");
    EXPECT_EQ(english.items[1].label, "Stop");
    EXPECT_EQ(english.items[3].label, "Auto launch");
    EXPECT_EQ(english.items[5].label, "Exit");
    EXPECT_EQ(trayMenu(false, false, byKey).items[1].label, "Start");

    AppLocalizations::load(Locale{"ru", std::nullopt, std::nullopt});
    const TrayMenu russian = trayMenu(true, false, byKey);
    EXPECT_EQ(russian.items[3].label, "Автозапуск приложения");
    // Both menus are in the connected state, so item 1 compares Stop with its translation; the
    // English labels were stored when that menu was built and survive the second load.
    for (std::size_t i : {0U, 1U, 5U}) {
        SCOPED_TRACE(i);
        EXPECT_NE(russian.items[i].label, english.items[i].label);
    }
    // The loaded locale outlives this test, so English is put back for tests that run later in the
    // same process.
    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
}
#endif

}  // namespace
}  // namespace vostrel::plugins
