/*
 * Takes links from the installed source, extracts the url to install and passes it to the callback
 * given to initAppLinksListen. At most one subscription is held, and it belongs to the current
 * source. A source must therefore be set before listening starts, and setting another one ends the
 * listening until initAppLinksListen is called again.
 */
#include "app/common/link_manager.h"

#include <glib.h>

#include <memory>

#include "app/common/print.h"
#include "platform/services/http/http_client.h"

namespace vostrel {

namespace {

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct TableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

std::optional<std::string> fail(std::string* why, const char* reason) {
    if (why != nullptr) {
        *why = reason;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> installConfigUrl(std::string_view link, std::string* why) {
    std::string text(link);
    // The encoded flag leaves percent escapes in the query, so that an "&" written as "%26" inside
    // the url value does not split it; g_uri_parse_params decodes the value afterwards.
    std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri) {
        return fail(why, "not a link");
    }
    const char* host = g_uri_get_host(uri.get());
    if (host == nullptr || std::string_view(host) != "install-config") {
        return fail(why, "not an install-config link");
    }
    const char* query = g_uri_get_query(uri.get());
    if (query == nullptr) {
        return fail(why, "no url parameter");
    }
    // For a repeated "url" parameter the last value wins.
    std::unique_ptr<GHashTable, TableDeleter> params(
        g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr));
    if (!params) {
        return fail(why, "malformed query");
    }
    auto* value = static_cast<const char*>(g_hash_table_lookup(params.get(), "url"));
    if (value == nullptr) {
        return fail(why, "no url parameter");
    }
    // Copied because the table owns the value and frees it on return.
    std::string url(value);
    // The same rule as every download: http or https, a host, no control characters.
    if (!http::isHttpUrl(url)) {
        return fail(why, "url is not an http or https address");
    }
    return url;
}

LinkManager::LinkManager(std::function<void(std::string_view)> log) : log_(std::move(log)) {
    if (!log_) {
        log_ = [](std::string_view) {};
    }
}

LinkManager::~LinkManager() {
    destroy();
}

void LinkManager::setSource(AppLinkSource* source) {
    // Cancels through the old source while source_ still points to it; the subscription id means
    // nothing to the new one.
    destroy();
    source_ = source;
}

void LinkManager::initAppLinksListen(std::function<void(const std::string& url)> installConfig) {
    log_("initAppLinksListen");
    destroy();
    if (source_ == nullptr) {
        return;
    }
    // The handler owns copies of the callback and the log and does not refer to the manager.
    subscription_ = source_->listen([installConfig, log = log_](const std::string& link) {
        log("onAppLink: " + link);
        std::string why;
        if (auto url = installConfigUrl(link, &why)) {
            installConfig(*url);
        } else if (why != "not an install-config link") {
            // The text compared above must stay identical to the reason in installConfigUrl, or
            // links for other hosts get this second line too.
            log("onAppLink: ignored, " + why);
        }
    });
}

void LinkManager::destroy() {
    // The destructor gets here as well, so the source must still exist then; the reset below makes
    // a repeated call harmless.
    if (subscription_ && source_ != nullptr) {
        source_->cancel(*subscription_);
    }
    subscription_.reset();
}

}  // namespace vostrel
