/*
 * Passes feedback cues to an optional host and plays a local fallback unless the host confirms,
 * and fans the terminate request out to listeners. A cue method spawns a static coroutine that
 * awaits the host's answer and then decides on the fallback, so the caller gets no result back.
 * The listener list is separate from this and holds plain pointers that it does not own.
 */
#include "app/services/native_channels.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/l10n/l10n.h"

namespace vostrel {

using async::Future;

BuiltInHaptic builtInHapticFor(VostrelHapticCue cue) {
    // Switches on the number, not the enumerator names, so reordering VostrelHapticCue changes
    // which haptic plays.
    switch (static_cast<int>(cue)) {
        case 0:
            return BuiltInHaptic::selectionClick;
        case 1:
            return BuiltInHaptic::mediumImpact;
        case 2:
            return BuiltInHaptic::lightImpact;
        default:
            return BuiltInHaptic::mediumImpact;
    }
}

App::App(AppCueHost* host, AppCueFallbacks fallbacks)
    : host_(host), fallbacks_(std::move(fallbacks)) {}

void App::performHapticFeedback(VostrelHapticCue cue) {
    async::spawn(hapticVia(host_, cue, fallbacks_.haptic));
}

void App::playUiSound(VostrelSoundCue cue) {
    async::spawn(soundVia(host_, cue, fallbacks_.clickSound));
}

// Static, with the fallback taken by value: the coroutine reads no App member after it suspends,
// so it does not depend on the App still existing.
Future<void> App::hapticVia(AppCueHost* host, VostrelHapticCue cue,
                            std::function<void(BuiltInHaptic)> fallback) {
    std::optional<bool> played;
    if (host != nullptr) {
        try {
            Future<std::optional<bool>> asking = host->performHapticFeedback(cue);
            played = co_await asking;
        } catch (const AppChannelError&) {
            played.reset();
        }
    }
    // A null host, an empty answer, false and a channel error all arrive here as something other
    // than true. With an empty fallback the cue then stays silent.
    if (played != std::optional<bool>(true) && fallback) {
        fallback(builtInHapticFor(cue));
    }
}

Future<void> App::soundVia(AppCueHost* host, VostrelSoundCue cue, std::function<void()> fallback) {
    std::optional<bool> played;
    if (host != nullptr) {
        try {
            Future<std::optional<bool>> asking = host->playUiSound(cue);
            played = co_await asking;
        } catch (const AppChannelError&) {
            played.reset();
        }
    }
    if (played != std::optional<bool>(true) && fallback) {
        fallback();
    }
}

std::string App::getText(const nlohmann::json& argument) const {
    return answerAppChannel("getText", argument).text;
}

void WindowExtManager::addListener(WindowExtListener* listener) {
    listeners_.push_back(listener);
}

void WindowExtManager::removeListener(WindowExtListener* listener) {
    auto found = std::find(listeners_.begin(), listeners_.end(), listener);
    if (found != listeners_.end()) {
        listeners_.erase(found);
    }
}

void WindowExtManager::handleCall(std::string_view method) {
    if (method != "shouldTerminate") {
        return;
    }
    // A copy: a listener may leave while the others are told.
    const std::vector<WindowExtListener*> listeners = listeners_;
    // A listener removed during the round is still called from the copy, so its object has to live
    // until the round ends.
    for (WindowExtListener* listener : listeners) {
        listener->onShouldTerminate();
    }
}

}  // namespace vostrel
