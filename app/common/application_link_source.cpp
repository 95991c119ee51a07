/*
 * Picks deep links out of command-line arguments and passes those of the application's "open"
 * signal to listeners. While there is no listener, links gather in waiting_; the next listen
 * empties that queue into deliver. With a listener present, onOpen delivers at once, and when the
 * last one cancels, queueing resumes.
 */
#include "app/common/application_link_source.h"

#include <array>
#include <string_view>
#include <utility>

namespace vostrel {

namespace {

bool isAppLink(const std::string& argument) {
    static constexpr std::array<std::string_view, 3> kSchemes{"clash", "pumvale", "vostrel"};
    // Lower-cased and interned by GLib; null when the text does not start with a scheme.
    const char* scheme = g_uri_peek_scheme(argument.c_str());
    if (scheme == nullptr) {
        return false;
    }
    for (auto known : kSchemes) {
        if (known == scheme) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> appLinksAmong(const std::vector<std::string>& arguments) {
    std::vector<std::string> links;
    for (const auto& argument : arguments) {
        if (isAppLink(argument)) {
            links.push_back(argument);
        }
    }
    return links;
}

ApplicationLinkSource::ApplicationLinkSource(GApplication* application,
                                             std::vector<std::string> initialLinks)
    : application_(application), waiting_(std::move(initialLinks)) {
    // Without an application there is no signal to connect; the initial links still wait for a
    // listener.
    if (application_ == nullptr) {
        return;
    }
    // GLib sets application_ to null when the application is destroyed, which is how the
    // destructor knows there is nothing left to disconnect.
    g_object_add_weak_pointer(G_OBJECT(application_), reinterpret_cast<gpointer*>(&application_));
    openHandler_ = g_signal_connect(application_, "open", G_CALLBACK(&onOpen), this);
}

ApplicationLinkSource::~ApplicationLinkSource() {
    if (application_ != nullptr) {
        // The signal handler and the weak pointer both hold addresses inside this object, so both
        // must go before it does.
        g_signal_handler_disconnect(application_, openHandler_);
        g_object_remove_weak_pointer(G_OBJECT(application_),
                                     reinterpret_cast<gpointer*>(&application_));
    }
}

std::uint64_t ApplicationLinkSource::listen(Listener listener) {
    const std::uint64_t handle = nextHandle_++;
    listeners_.emplace(handle, std::move(listener));
    // The queue is emptied before the first delivery, so a listener that calls listen again from
    // inside its callback does not receive the same links twice.
    for (const auto& link : std::exchange(waiting_, {})) {
        deliver(link);
    }
    return handle;
}

void ApplicationLinkSource::cancel(std::uint64_t handle) {
    // Handles count up and are not reused, so cancelling twice does nothing and cannot remove a
    // later listener.
    listeners_.erase(handle);
}

void ApplicationLinkSource::onOpen(GApplication* /*application*/, GFile** files, gint count,
                                   gchar* /*hint*/, gpointer self) {
    auto* source = static_cast<ApplicationLinkSource*>(self);
    for (gint i = 0; i < count; ++i) {
        // A link of an unknown scheme is kept by GIO exactly as it was given.
        gchar* uri = g_file_get_uri(files[i]);
        std::string link(uri);
        g_free(uri);
        // Asked for each link, because a listener may cancel during one link and leave the rest of
        // the batch without anyone to hear it.
        if (source->listeners_.empty()) {
            source->waiting_.push_back(std::move(link));
        } else {
            source->deliver(link);
        }
    }
}

void ApplicationLinkSource::deliver(const std::string& link) {
    // Copies: a listener may cancel itself or subscribe anew while it runs.
    const auto listeners = listeners_;
    for (const auto& [handle, listener] : listeners) {
        // With two listeners, if the first cancels the second during this link, the second is
        // skipped although the copy still has it. One added meanwhile is not in the copy and
        // starts with the next link.
        if (listeners_.count(handle) != 0) {
            listener(link);
        }
    }
}

}  // namespace vostrel
