/*
 * Writes a theme out as one GTK style sheet, appended block by block to a single string: base
 * rules, type-scale classes, then the rules for each kind of widget. Theme colours pass through
 * one converter and type-scale sizes through one helper that applies the text scale. The order of
 * the blocks matters, because between rules of equal specificity the later one wins. The result is
 * built from the given theme alone.
 */
#include "app/theme/theme_css.h"

#include <fmt/format.h>

namespace vostrel::theme {

std::string cssColor(Color color) {
    // An alpha of 128 is written as 0.502. Neighbouring alphas differ by about 0.004, so three
    // decimals keep them apart, and 254 gives 0.996 rather than rounding up to opaque. fmt writes
    // a decimal point whatever the locale, which CSS needs.
    const int alpha = color::alphaOf(color);
    if (alpha == 255)
        return ColorExtension::hex(color);
    return fmt::format("rgba({},{},{},{:.3f})", color::redOf(color), color::greenOf(color),
                       color::blueOf(color), alpha / 255.0);
}

namespace {

// A state layer over a base colour, as Material draws hover and press feedback.
std::string stateLayer(Color base, Color on, double opacity) {
    // CSS paints background-image over background-color, but accepts only an image there, so the
    // flat layer is written as a gradient with the same colour at both ends. The result is a list
    // of declarations without braces, ending in a semicolon, so a caller can add its own text
    // colour after it. Opacity 0.0 is used for the resting state.
    return fmt::format("background-color: {}; background-image: linear-gradient({}, {});",
                       cssColor(base), cssColor(withOpacity(on, opacity)),
                       cssColor(withOpacity(on, opacity)));
}

// Size and letter spacing grow with the scale while the weight does not: 14 px at 1.2 becomes
// 16.80px. A missing size or weight falls back to 14 or 400. Missing spacing writes nothing, but a
// spacing of zero is written, so that a class such as .title-large cancels the 0.25 px set by the
// base rule. The style's colour, family and line height are not written.
void appendTextStyle(std::string& css, const char* selector, const TextStyle& style, double scale) {
    css += fmt::format("{} {{ font-size: {:.2f}px; font-weight: {};", selector,
                       style.fontSize.value_or(14.0) * scale, style.fontWeight.value_or(400));
    if (style.letterSpacing)
        css += fmt::format(" letter-spacing: {:.2f}px;", *style.letterSpacing * scale);
    css += " }\n";
}

}  // namespace

// The switch sizes below depend on each other. The 48 by 28 px minimum plus a 2 px border on each
// side makes the 52 by 32 track. The handle with its margins takes 28 px in both states, 16 + 2 *
// 6 when off and 24 + 2 * 2 when on, so toggling does not change the track's height.
std::string themeCss(const Theme& theme) {
    const ColorScheme& s = theme.colorScheme;
    const TextTheme& t = theme.textTheme;
    // Applied to text only; heights, paddings and radii in the rules below are fixed pixel values.
    const double scale = theme.textScale;
    const auto c = [](Color color) { return cssColor(color); };
    std::string css;
    css.reserve(8192);

    // Doubled braces come out as single ones; the other pairs take the arguments in order. The
    // arguments are all strings, so two swapped colours still compile and show only on screen.
    css += fmt::format(
        "* {{ font-family: \"{}\", \"{}\", sans-serif; outline-color: {}; }}\n"
        "window, .background {{ background-color: {}; color: {}; }}\n"
        "label {{ color: {}; }}\n"
        "label:disabled {{ color: {}; }}\n"
        "label.dim-label {{ color: {}; }}\n",
        kSansFamily, kEmojiFamily, c(s.primary), c(s.surface), c(s.onSurface), c(s.onSurface),
        c(withOpacity(s.onSurface, 0.38)), c(s.onSurfaceVariant));
    // This base rule uses element names, so the class rules that follow outrank it wherever they
    // are set. The later button rule has the same specificity and must stay after this one for its
    // weight of 500 to replace the 400 from bodyMedium.
    appendTextStyle(css, "window, label, entry, button", t.bodyMedium, scale);
    const std::pair<const char*, const TextStyle*> classes[] = {
        {".display-large", &t.displayLarge},     {".display-medium", &t.displayMedium},
        {".display-small", &t.displaySmall},     {".headline-large", &t.headlineLarge},
        {".headline-medium", &t.headlineMedium}, {".headline-small", &t.headlineSmall},
        {".title-large", &t.titleLarge},         {".title-medium", &t.titleMedium},
        {".title-small", &t.titleSmall},         {".body-large", &t.bodyLarge},
        {".body-medium", &t.bodyMedium},         {".body-small", &t.bodySmall},
        {".label-large", &t.labelLarge},         {".label-medium", &t.labelMedium},
        {".label-small", &t.labelSmall}};
    for (const auto& [selector, style] : classes)
        appendTextStyle(css, selector, *style, scale);
    css += fmt::format(".monospace {{ font-family: \"{}\", monospace; }}\n", kMonoFamily);

    // Entries: filled text fields.
    css += fmt::format(
        "entry {{ background-color: {}; background-image: none; color: {}; caret-color: {};"
        " border: 1px solid {}; border-radius: 8px; box-shadow: none; min-height: 40px;"
        " padding: 0 12px; }}\n"
        "entry:focus {{ border-color: {}; box-shadow: inset 0 0 0 1px {}; }}\n"
        "entry:disabled {{ color: {}; border-color: {}; }}\n"
        "entry selection {{ background-color: {}; color: {}; }}\n"
        "entry image {{ color: {}; }}\n",
        c(s.surfaceContainerHighest), c(s.onSurface), c(s.primary), c(s.outline), c(s.primary),
        c(s.primary), c(withOpacity(s.onSurface, 0.38)), c(withOpacity(s.onSurface, 0.12)),
        c(withOpacity(s.primary, 0.4)), c(s.onSurface), c(s.onSurfaceVariant));

    // Multi-line text fields: the entry's colours, the outline drawn by their framed scroller.
    css += fmt::format(
        "textview, textview text {{ background-color: {}; background-image: none; color: {};"
        " caret-color: {}; }}\n"
        "textview text selection {{ background-color: {}; color: {}; }}\n"
        "textview:disabled, textview:disabled text {{ color: {}; }}\n"
        "scrolledwindow.frame {{ border: 1px solid {}; border-radius: 8px; background-color: {};"
        " }}\n"
        "scrolledwindow.frame textview, scrolledwindow.frame textview text {{"
        " background-color: transparent; }}\n",
        c(s.surfaceContainerHighest), c(s.onSurface), c(s.primary), c(withOpacity(s.primary, 0.4)),
        c(s.onSurface), c(withOpacity(s.onSurface, 0.38)), c(s.outline),
        c(s.surfaceContainerHighest));

    // Switches: a 52×32 track, a 16 px handle off, 24 px on.
    css += fmt::format(
        "switch {{ min-width: 48px; min-height: 28px; border-radius: 16px; border: 2px solid {};"
        " background-color: {}; background-image: none; box-shadow: none; color: transparent;"
        " font-size: 0; }}\n"
        "switch slider {{ min-width: 16px; min-height: 16px; margin: 6px; border-radius: 50%;"
        " border: none; background-color: {}; background-image: none; box-shadow: none; }}\n"
        "switch:checked {{ background-color: {}; border-color: {}; }}\n"
        "switch:checked slider {{ min-width: 24px; min-height: 24px; margin: 2px;"
        " background-color: {}; }}\n"
        "switch:disabled {{ opacity: 0.38; }}\n",
        c(s.outline), c(s.surfaceContainerHighest), c(s.outline), c(s.primary), c(s.primary),
        c(s.onPrimary));

    // Buttons: tonal by default, filled for the suggested action, text buttons when flat.
    css += fmt::format(
        "button {{ {} color: {}; border: none; border-radius: 20px; box-shadow: none;"
        " text-shadow: none; -gtk-icon-shadow: none; min-height: 40px; padding: 0 24px;"
        " font-weight: 500; }}\n"
        "button:hover {{ {} }}\n"
        "button:active, button:checked {{ {} }}\n"
        "button:disabled {{ background-color: {}; background-image: none; color: {}; }}\n"
        "button.suggested-action {{ {} color: {}; }}\n"
        "button.suggested-action:hover {{ {} }}\n"
        "button.destructive-action {{ {} color: {}; }}\n"
        "button.flat {{ background-color: transparent; background-image: none; color: {};"
        " padding: 0 12px; }}\n"
        "button.flat:hover {{ background-image: linear-gradient({}, {}); }}\n",
        stateLayer(s.secondaryContainer, s.onSecondaryContainer, 0.0), c(s.onSecondaryContainer),
        stateLayer(s.secondaryContainer, s.onSecondaryContainer, 0.08),
        stateLayer(s.secondaryContainer, s.onSecondaryContainer, 0.12),
        c(withOpacity(s.onSurface, 0.12)), c(withOpacity(s.onSurface, 0.38)),
        stateLayer(s.primary, s.onPrimary, 0.0), c(s.onPrimary),
        stateLayer(s.primary, s.onPrimary, 0.08), stateLayer(s.error, s.onError, 0.0), c(s.onError),
        c(s.primary), c(withOpacity(s.primary, 0.08)), c(withOpacity(s.primary, 0.08)));

    // Scrollbars: a slim handle without a trough.
    css += fmt::format(
        "scrollbar {{ background-color: transparent; background-image: none; border: none;"
        " }}\n"
        "scrollbar slider {{ min-width: 6px; min-height: 6px; margin: 2px; border-radius: 3px;"
        " border: none; background-color: {}; }}\n"
        "scrollbar slider:hover, scrollbar slider:active {{ background-color: {}; }}\n"
        "scrollbar button {{ min-width: 0; min-height: 0; padding: 0; background: none; }}\n",
        c(withOpacity(s.onSurfaceVariant, 0.38)), c(withOpacity(s.onSurfaceVariant, 0.6)));

    // Both minimums are set so that one rule gives a 1 px line for horizontal and vertical
    // separators alike.
    css += fmt::format("separator {{ background-color: {}; min-width: 1px; min-height: 1px; }}\n",
                       c(s.outlineVariant));
    css += fmt::format(
        "tooltip, tooltip.background {{ background-color: {}; color: {};"
        " border-radius: 4px; }}\n",
        c(s.inverseSurface), c(s.inverseOnSurface));
    return css;
}

}  // namespace vostrel::theme
