#pragma once
// The application's fonts: the sans, monospace and colour emoji families registered with
// fontconfig for this process (assets/fonts/fonts.conf), before anything lays out text.
// Main thread, once at start-up.

#include <string>
#include <vector>

namespace vostrel::theme {

struct FontCheck {
    std::string family;    // the name the theme asks for ("Inter", "JetBrainsMono", "Twemoji")
    std::string resolved;  // what fontconfig answers for it
    bool installed = false;
};

// Loads the font configuration from `fontsConf` into the current fontconfig setup and checks
// every family the theme names. A family that is not installed is logged once ("... not
// installed; the system font is used"); text then falls back to the system font. Returns the
// checks, in the order sans, monospace, emoji.
std::vector<FontCheck> registerApplicationFonts(const std::string& fontsConf);

// What fontconfig resolves a family name to, after the application's configuration.
std::string resolveFontFamily(const std::string& family);

}  // namespace vostrel::theme
