/*
 * Plays a click through an optional sound library whose two functions are looked up at run time.
 * The user's GTK setting is read first on each call, so this path does not load the library while
 * feedback sounds are off.
 */
#include "app/common/gtk/desktop_cues.h"

#include <gtk/gtk.h>

#include <cstdint>

#include "platform/common/loaded_library.h"

namespace vostrel {

namespace {

// The event-sound library's entry points (libcanberra-gtk3), loaded on first use: the client
// does not link it, so a desktop without it simply plays nothing.
struct EventSounds {
    using ContextGet = void* (*)();
    using Play = int (*)(void* context, std::uint32_t id, ...);
    ContextGet contextGet = nullptr;
    Play play = nullptr;
};

// The lookup runs once, on the first call, and its outcome stays: a function not found then
// remains null for the life of the process.
const EventSounds& eventSounds() {
    static const EventSounds sounds = [] {
        EventSounds found;
        LoadedLibrary library("libcanberra-gtk3.so.0");
        found.contextGet = library.function<EventSounds::ContextGet>("ca_gtk_context_get");
        found.play = library.function<EventSounds::Play>("ca_context_play");
        return found;
    }();
    return sounds;
}

bool inputFeedbackSoundsOn() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
        return false;
    }
    // Stays FALSE unless GTK writes the property's value into it.
    gboolean on = FALSE;
    g_object_get(settings, "gtk-enable-input-feedback-sounds", &on, nullptr);
    return on != FALSE;
}

}  // namespace

void playDesktopClickSound() {
    if (!inputFeedbackSoundsOn()) {
        return;
    }
    const EventSounds& sounds = eventSounds();
    if (sounds.contextGet == nullptr || sounds.play == nullptr) {
        return;
    }
    void* context = sounds.contextGet();
    if (context != nullptr) {
        // The properties are name and value pairs, ended by a null char pointer that tells the
        // variadic function where to stop.
        sounds.play(context, 0, "event.id", "button-pressed", "event.description", "Click",
                    static_cast<const char*>(nullptr));
    }
}

}  // namespace vostrel
