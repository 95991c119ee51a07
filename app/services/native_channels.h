#pragma once
// What the client and its host say to each other outside the window: the feedback cues, the
// host's two calls to the application ("exit", "getText") and the host's request to terminate.
// Plain interfaces: the desktop host has no native side, so a cue always ends in its built-in
// fallback and the calls come from the client's own code (the session's end, see
// app/common/gtk/session_end.h).
//
// Cues: App asks the host first; unless the host answers true it plays the built-in fallback: for
// a haptic cue the one its position in VostrelHapticCue picks (first a selection click, second a
// medium impact, third a light impact, later ones a medium impact), for every sound cue the
// system's click sound. A host without the method (none) or with a channel failure gets the
// fallback silently; any other failure goes to the uncaught-error handler.
//
// Main thread only.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/ports/desktop_ports.h"
#include "platform/async/future.h"

namespace vostrel {

// The host's side of the cues. None: the host has no such method.
class AppCueHost {
  public:
    virtual ~AppCueHost() = default;
    virtual async::Future<std::optional<bool>> performHapticFeedback(VostrelHapticCue cue) = 0;
    virtual async::Future<std::optional<bool>> playUiSound(VostrelSoundCue cue) = 0;
};

// The host's channel itself failed (the platform's error); the fallback plays.
class AppChannelError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class BuiltInHaptic { selectionClick, mediumImpact, lightImpact };

// The built-in haptic of a cue, by its position in VostrelHapticCue.
BuiltInHaptic builtInHapticFor(VostrelHapticCue cue);

struct AppCueFallbacks {
    // Empty: the platform has no haptics (the desktop).
    std::function<void(BuiltInHaptic)> haptic = {};
    // Empty: the platform has no click sound.
    std::function<void()> clickSound = {};
};

class App final : public UiCuePort {
  public:
    // `host` null: no native side (the desktop); it must outlive the App otherwise.
    App(AppCueHost* host, AppCueFallbacks fallbacks);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Both start the cue and return at once.
    void performHapticFeedback(VostrelHapticCue cue) override;
    void playUiSound(VostrelSoundCue cue) override;

    // The host's calls. "exit": nothing happens.
    void exit() {}
    // "getText": the key's text in the current language, the key itself when no table holds it,
    // the empty text when the argument is not a text.
    std::string getText(const nlohmann::json& argument) const;

  private:
    static async::Future<void> hapticVia(AppCueHost* host, VostrelHapticCue cue,
                                         std::function<void(BuiltInHaptic)> fallback);
    static async::Future<void> soundVia(AppCueHost* host, VostrelSoundCue cue,
                                        std::function<void()> fallback);

    AppCueHost* host_;
    AppCueFallbacks fallbacks_;
};

// Told when the host asks the application to terminate.
class WindowExtListener {
  public:
    virtual ~WindowExtListener() = default;
    virtual void onShouldTerminate() = 0;
};

// The host's window calls: "shouldTerminate" tells every listener in registration order; every
// other method ("taskbarCreated" too) does nothing. A listener's failure is not caught here.
class WindowExtManager {
  public:
    void addListener(WindowExtListener* listener);
    // Removes one occurrence.
    void removeListener(WindowExtListener* listener);
    void handleCall(std::string_view method);
    void shouldTerminate() { handleCall("shouldTerminate"); }

  private:
    std::vector<WindowExtListener*> listeners_;
};

}  // namespace vostrel
