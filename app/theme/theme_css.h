#pragma once
// The GTK style sheet of a theme: the standard widgets (windows, labels, entries, text views in
// their framed scrollers, switches in the Material 3 shape, buttons, scrollbars) drawn in the
// theme's colours and type scale, plus one style class per type-scale entry (".title-medium",
// ".body-small", ...). Pure text generation; the GTK side installs the result.

#include <string>

#include "app/theme/theme.h"

namespace vostrel::theme {

// A colour as a CSS value: "#RRGGBB" when opaque, else "rgba(r,g,b,a)".
std::string cssColor(Color color);

std::string themeCss(const Theme& theme);

}  // namespace vostrel::theme
