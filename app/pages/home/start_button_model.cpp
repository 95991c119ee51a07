/*
 * Derives the start button's look from the connection state, animates between looks, and runs the
 * action behind a tap. StartButtonMotion holds a from and a to value for colour and scale, both
 * read through one tween, while the press value runs on its own controller. The action is a
 * coroutine that reaches the application only through the functions in SwitchStartPorts, which
 * switchStartPortsFor() fills in.
 */
#include "app/pages/home/start_button_model.h"

#include <chrono>
#include <exception>
#include <utility>

#include "app/common/connect_trace.h"
#include "app/common/preferences.h"
#include "app/common/vpn_consent.h"
#include "app/controller/app_controller.h"
#include "app/l10n/l10n.h"
#include "app/pages/home/connect_circle_model.h"
#include "app/ports/screen_ports.h"

namespace vostrel::pages {

namespace {

using std::chrono::milliseconds;

const animation::Cubic kTweenCurve(0.215, 0.61, 0.355, 1.0);

// Asks only when no acceptance is known. A refusal, a dialog closed without an answer and a failed
// store all end as false, so no connect follows a consent that was not recorded. The ports are
// taken by value because the coroutine frame must keep them across its waits.
async::Future<bool> ensureVpnConsent(SwitchStartPorts ports) {
    if (ports.isConsentAccepted) {
        const bool accepted = co_await ports.isConsentAccepted();
        if (accepted) {
            co_return true;
        }
    }
    if (!ports.showDisclosure) {
        co_return false;
    }
    const std::optional<bool> answer = co_await ports.showDisclosure();
    // An empty optional also compares unequal to true, so a missing answer counts as a refusal.
    if (answer != true || !ports.markConsentAccepted) {
        co_return false;
    }
    const bool stored = co_await ports.markConsentAccepted();
    co_return stored;
}

void sendStatus(const SwitchStartPorts& ports, bool start) {
    if (ports.updateStatus) {
        async::spawn(ports.updateStatus(start));
    }
}

void cue(UiCuePort* cues, VostrelHapticCue haptic, VostrelSoundCue sound) {
    if (cues != nullptr) {
        cues->performHapticFeedback(haptic);
        cues->playUiSound(sound);
    }
}

async::Future<bool> storeConsent(ScreenPorts* screenPorts) {
    const Preferences::StorePtr store = co_await screenPorts->preferences().keyValueStore();
    if (!store) {
        co_return false;
    }
    const bool stored = co_await VpnConsent::markAccepted(*store);
    co_return stored;
}

}  // namespace

// The idle colour lies 28 % of the way from the dark base to the primary colour; without a profile
// or while running it is the primary itself. Disabling comes last and changes only the alpha, 153
// of 255 or 60 %, so a disabled idle button keeps its idle hue.
StartButtonLook startButtonLook(const StartButtonSelectorState& selector, bool running,
                                bool connecting, Argb primary) {
    StartButtonLook look;
    look.hasProfile = selector.hasProfile;
    look.idle = selector.hasProfile && !running;
    look.disabled = connecting || !selector.isInit;
    Argb color = look.idle ? lerpColor(kStartButtonIdleBase, primary, 0.28) : primary;
    if (look.disabled) {
        color = drawing::withAlpha255(color, 153);
    }
    look.targetColor = color;
    look.glyph = selector.hasProfile ? StartGlyph::power : StartGlyph::add;
    look.glyphScale = look.idle ? 0.94 : 1.0;
    look.rim = running;
    return look;
}

// The stroke switches at once instead of following the press value, so it stays at 3.0 until the
// release has run back fully to 0.
double startGlyphStroke(double press) {
    return press > 0 ? 3.0 : 1.7;
}

// From and to start out equal, so the first look stands still. The listeners capture this, which
// is why the object must not be copied.
StartButtonMotion::StartButtonMotion(animation::TickerProvider& tickers,
                                     const StartButtonLook& look)
    : tween_(tickers,
             animation::AnimationController::Options::of(milliseconds(kStartButtonTweenMs), 1)),
      press_(tickers,
             animation::AnimationController::Options::of(milliseconds(kStartButtonPressMs))),
      colorFrom_(look.targetColor),
      colorTo_(look.targetColor),
      scaleFrom_(look.glyphScale),
      scaleTo_(look.glyphScale) {
    tween_.addListener([this] { changed(); });
    press_.addListener([this] { changed(); });
}

void StartButtonMotion::changed() {
    if (onChange_) {
        onChange_();
    }
}

Argb StartButtonMotion::glyphColor() const {
    return lerpColor(colorFrom_, colorTo_, kTweenCurve.transform(tween_.value()));
}

double StartButtonMotion::glyphScale() const {
    return scaleFrom_ + (scaleTo_ - scaleFrom_) * kTweenCurve.transform(tween_.value());
}

double StartButtonMotion::buttonScale() const {
    return 1.0 - 0.04 * animation::curves::easeOut.transform(press_.value());
}

// An unchanged target returns early, so repeated rebuilds do not restart a running tween. The
// present values must be read before the targets are overwritten and the tween restarts, or the
// glyph would jump: going from 0.94 to 1.0 with the curve at 0.5, a new target starts from 0.97.
void StartButtonMotion::setLook(const StartButtonLook& look) {
    if (look.targetColor == colorTo_ && look.glyphScale == scaleTo_) {
        return;
    }
    // A new target starts from where the tweens stand now.
    colorFrom_ = glyphColor();
    scaleFrom_ = glyphScale();
    colorTo_ = look.targetColor;
    scaleTo_ = look.glyphScale;
    tween_.forward(0.0);
    changed();
}

void StartButtonMotion::pressDown() {
    press_.forward();
}

void StartButtonMotion::pressUp() {
    press_.reverse();
}

async::Future<void> handleSwitchStart(bool running, SwitchStartPorts ports) {
    if (running) {
        cue(ports.cues, VostrelHapticCue::confirm, VostrelSoundCue::powerOff);
        sendStatus(ports, false);
        co_return;
    }
    const bool consent = co_await ensureVpnConsent(ports);
    if (!consent) {
        co_return;
    }
    // Stamped after the consent, so time spent in the disclosure dialog falls before the connect
    // tap's trace.
    if (ports.startTrace) {
        ports.startTrace();
    }
    cue(ports.cues, VostrelHapticCue::confirm, VostrelSoundCue::powerOn);
    sendStatus(ports, true);
}

// The closures hold plain pointers to the controller and the screen ports, so both must outlive an
// action still waiting.
SwitchStartPorts switchStartPortsFor(AppController& controller, ScreenPorts& screenPorts,
                                     std::function<bool()> mounted) {
    AppController* self = &controller;
    ScreenPorts* screen = &screenPorts;
    SwitchStartPorts ports;
    ports.isConsentAccepted = [] { return VpnConsent::isAccepted(); };
    ports.showDisclosure = [screen, mounted = std::move(mounted)] {
        // Checked when the dialog is about to open, since the button may have gone during the
        // consent lookup. Later steps do not ask again: once the user has agreed, the connect goes
        // on without the button.
        if (mounted && !mounted()) {
            return async::Future<std::optional<bool>>::ready(std::nullopt);
        }
        const AppLocalizations& texts = AppLocalizations::current();
        CommonDialogRequest request;
        request.title = texts.byKey("vpnDisclosureTitle");
        request.text = texts.byKey("vpnDisclosureBody");
        DialogAction cancel;
        cancel.label = texts.byKey("cancel");
        cancel.closesWith = false;
        DialogAction proceed;
        proceed.label = texts.byKey("vpnDisclosureContinue");
        proceed.closesWith = true;
        request.actions = {cancel, proceed};
        request.dismissible = false;
        return screen->showCommonDialog(std::move(request));
    };
    ports.markConsentAccepted = [screen] { return storeConsent(screen); };
    ports.startTrace = [self] { self->startConnectTrace(); };
    ports.cues = screen->desktop().cues;
    ports.updateStatus = [self](bool start) { return self->updateStatus(start); };
    return ports;
}

}  // namespace vostrel::pages
