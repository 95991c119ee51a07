#pragma once
// The desktop's own click sound, the fallback of every sound cue: the sound theme's
// "button-pressed" event, played through the desktop's event-sound library when it is installed
// and the user has input feedback sounds on. Nothing plays otherwise; never fails.
//
// Main thread only.

namespace vostrel {

void playDesktopClickSound();

}  // namespace vostrel
