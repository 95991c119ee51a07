#pragma once
// What cards and glass menus look like, decided without GTK: the common card's background and
// border per theme brightness, kind and interaction state, and the widths and title lines of
// glass menu entries. Pure functions of values.

#include <optional>
#include <vector>

#include "app/enum/enum.h"
#include "platform/drawing/paint.h"

namespace vostrel::widgets {

using drawing::Argb;

// The scheme colours the card rules read (a slice of the theme's colour scheme).
struct CardPalette {
    Argb primary = 0;
    Argb secondaryContainer = 0;
    Argb surfaceContainer = 0;
    Argb surfaceContainerLow = 0;
    Argb surfaceContainerHighest = 0;
};

struct CardState {
    bool dark = true;
    CommonCardType type = CommonCardType::plain;
    bool selected = false;
    // Hovered, focused or pressed (never for a card without an action).
    bool interacting = false;
};

Argb commonCardBackground(const CardState& state, const CardPalette& palette);
// The colour of the 1 px border; none for filled cards.
std::optional<Argb> commonCardBorder(const CardState& state, const CardPalette& palette);

// One entry of a glass menu as far as its width goes: its title's one-line width in the title
// style and whether it has an icon. Views in the menu's list that are not entries count as
// `isEntry` false and are skipped.
struct MenuEntryMetrics {
    double titleWidth = 0;
    bool hasIcon = false;
    bool isEntry = true;
};

// Title width + 24 + 32, plus 32 with an icon, rounded up to a whole number.
double liquidMenuItemWidth(const MenuEntryMetrics& entry);
// 2 when the entry's width is greater than the screen width minus 32, else 1.
int liquidMenuTitleLines(const MenuEntryMetrics& entry, double screenWidth);
// The widest entry, capped at the screen width minus 32, raised to at least 240.
double liquidMenuWidth(const std::vector<MenuEntryMetrics>& entries, double screenWidth);

}  // namespace vostrel::widgets
