#pragma once
// Incoming deep links ("vostrel://install-config?url=...", and the same for the clash and pumvale
// schemes). Each link is logged (redacted); a link whose host is "install-config" with a "url"
// query parameter hands the decoded url to the callback when it is an http or https address with
// a host and without control characters.
// Other links, a malformed query and other url schemes (a nested install-config link among them)
// are logged and go no further, so outside input never makes the client fetch a local file.
//
// The links come from an AppLinkSource: in the product the GApplication "open" signal, which also
// delivers the links of a second launch to the running instance. Main thread only. The
// application environment's instance gets its source from the desktop ports.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/ports/link_source.h"

namespace vostrel {

// The url to install from `link`, or nothing (with the reason in `why` for the log).
std::optional<std::string> installConfigUrl(std::string_view link, std::string* why = nullptr);

class LinkManager {
  public:
    // `log` receives the manager's log lines.
    explicit LinkManager(std::function<void(std::string_view)> log);
    LinkManager(const LinkManager&) = delete;
    LinkManager& operator=(const LinkManager&) = delete;
    ~LinkManager();

    // The source must outlive its installation.
    void setSource(AppLinkSource* source);

    void initAppLinksListen(std::function<void(const std::string& url)> installConfig);
    void destroy();

  private:
    std::function<void(std::string_view)> log_;
    AppLinkSource* source_ = nullptr;
    std::optional<std::uint64_t> subscription_;
};

}  // namespace vostrel
