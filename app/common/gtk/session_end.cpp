/*
 * Funnels the desktop's query, the application's shutdown and three process signals into one
 * terminate request. The flag `told_` lets only the first of them through, and the shutdown
 * handler then runs a temporary main loop.
 */
#include "app/common/gtk/session_end.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include <utility>

namespace vostrel {

SessionEndHook::SessionEndHook(GApplication* application, std::function<void()> terminate,
                               std::chrono::milliseconds settle)
    : application_(G_APPLICATION(g_object_ref(application))),
      terminate_(std::move(terminate)),
      settle_(settle) {
    // "query-end" exists only on a GtkApplication; for a plain GApplication the id stays 0, which
    // the destructor checks.
    if (GTK_IS_APPLICATION(application_)) {
        queryEnd_ = g_signal_connect(application_, "query-end", G_CALLBACK(onQueryEnd), this);
    }
    shutdown_ = g_signal_connect(application_, "shutdown", G_CALLBACK(onShutdown), this);
    // GLib dispatches these from the main loop, so `terminate_` is not bound by the limits of a
    // raw signal handler.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        signalSources_.push_back(g_unix_signal_add(signal, &SessionEndHook::onSignal, this));
    }
}

// The handlers hold a bare `this`, so all of them are detached before the object goes.
SessionEndHook::~SessionEndHook() {
    if (queryEnd_ != 0) {
        g_signal_handler_disconnect(application_, queryEnd_);
    }
    g_signal_handler_disconnect(application_, shutdown_);
    for (guint source : signalSources_) {
        g_source_remove(source);
    }
    g_object_unref(application_);
}

void SessionEndHook::terminateOnce() {
    if (told_) {
        return;
    }
    // Set before the call, so an event that arrives while `terminate_` runs is absorbed too.
    told_ = true;
    if (terminate_) {
        terminate_();
    }
}

void SessionEndHook::onQueryEnd(GApplication*, gpointer self) {
    static_cast<SessionEndHook*>(self)->terminateOnce();
}

gboolean SessionEndHook::onSignal(gpointer self) {
    static_cast<SessionEndHook*>(self)->terminateOnce();
    // Kept: a second signal while the exit runs is absorbed instead of killing the process.
    return G_SOURCE_CONTINUE;
}

void SessionEndHook::onShutdown(GApplication*, gpointer data) {
    auto* self = static_cast<SessionEndHook*>(data);
    self->terminateOnce();
    // The application's loop has quit: turn one of our own until the exit ends the process.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // With a `settle_` of 3000 the loop quits after about three seconds. The timer removes itself,
    // so nothing refers to the loop when it is released.
    g_timeout_add(
        static_cast<guint>(self->settle_.count()),
        [](gpointer running) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(running));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

}  // namespace vostrel
