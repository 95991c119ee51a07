/*
 * Picks card colours from brightness, kind, selection and interaction, and works out menu widths
 * from title widths. Background and border read the same state but branch separately, so a new
 * state needs a rule in both. Title lines and menu width both build on liquidMenuItemWidth and the
 * same margin of 32.
 */
#include "app/widgets/card_style.h"

#include <algorithm>
#include <cmath>

namespace vostrel::widgets {

using drawing::withAlpha;
using drawing::withAlpha255;

namespace {

constexpr Argb kWhite = 0xFFFFFFFF;

}  // namespace

Argb commonCardBackground(const CardState& s, const CardPalette& p) {
    // Dark backgrounds do not depend on the card's kind, and selection hides interaction.
    if (s.dark) {
        if (s.selected) {
            return withAlpha(p.primary, 0.08);
        }
        return withAlpha(kWhite, s.interacting ? 0.06 : 0.03);
    }
    if (s.type == CommonCardType::filled) {
        return s.selected ? withAlpha255(p.secondaryContainer, 204)
                          : withAlpha(p.surfaceContainer, 0.85);
    }
    return s.selected ? withAlpha(p.secondaryContainer, 0.85)
                      : withAlpha(p.surfaceContainerLow, 0.85);
}

std::optional<Argb> commonCardBorder(const CardState& s, const CardPalette& p) {
    if (s.type == CommonCardType::filled) {
        return std::nullopt;
    }
    if (s.dark) {
        if (s.selected) {
            return p.primary;
        }
        return withAlpha(kWhite, s.interacting ? 0.15 : 0.08);
    }
    if (s.selected) {
        return s.interacting ? withAlpha255(p.primary, 204) : p.primary;
    }
    return s.interacting ? withAlpha255(p.primary, 153) : p.surfaceContainerHighest;
}

double liquidMenuItemWidth(const MenuEntryMetrics& entry) {
    // A width that is negative or not finite counts as 0. A title of 100.2 with an icon gives
    // 188.2, rounded up to 189.
    double title = std::isfinite(entry.titleWidth) ? std::max(entry.titleWidth, 0.0) : 0;
    return std::ceil(title + 24 + 32 + (entry.hasIcon ? 32 : 0));
}

int liquidMenuTitleLines(const MenuEntryMetrics& entry, double screenWidth) {
    return liquidMenuItemWidth(entry) > screenWidth - 32 ? 2 : 1;
}

double liquidMenuWidth(const std::vector<MenuEntryMetrics>& entries, double screenWidth) {
    double widest = 0;
    for (const auto& entry : entries) {
        if (entry.isEntry) {
            widest = std::max(widest, liquidMenuItemWidth(entry));
        }
    }
    // The minimum is applied last and beats the cap: a screen of 200 caps at 168, yet the result
    // is 240.
    return std::max(std::min(widest, screenWidth - 32), 240.0);
}

}  // namespace vostrel::widgets
