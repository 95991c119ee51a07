#pragma once
// The autostart entry: a desktop entry at ~/.config/autostart/<name>.desktop that starts the
// client with the session. enable() writes it atomically (its directory created), disable()
// deletes it, isEnable() is whether it exists. Failures are logged ("[autolaunch] ... failed: ")
// and answered with false; nothing throws.
//
// Main thread only. The application environment's instance is configured with "Vostrel" and the
// path of the running program.

#include <functional>
#include <string>
#include <string_view>

namespace vostrel {

// The Exec value for one program path, quoted as freedesktop.org desktop entries require: a path
// with a reserved character (blank, quote, "$", "\\", ...) is double-quoted with "\"", "`", "$" and
// "\\" escaped inside; "%" becomes "%%"; then the string-value escapes apply ("\\" doubled, control
// characters as \n, \t, \r). A plain path comes back unchanged.
std::string desktopExecValue(std::string_view executablePath);

// The entry's lines, each ending in a line feed.
std::string autostartEntryText(std::string_view appName, std::string_view executablePath);

class AutoLaunch {
  public:
    struct Options {
        std::string appName;
        std::string executablePath;
        // Where the entry goes; home + "/.config/autostart" for the client's instance.
        std::string autostartDirectory;
        // Receives the failure lines; none when empty.
        std::function<void(std::string_view)> log{};
    };
    explicit AutoLaunch(Options options);

    bool isEnable() const;
    bool enable() const;
    bool disable() const;
    // Brings the entry to the wanted state; an entry already in it is left untouched.
    void updateStatus(bool wanted) const;

    std::string entryPath() const;

  private:
    Options options_;
};

}  // namespace vostrel
