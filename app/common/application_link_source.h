#pragma once
// The deep links of the desktop: the GApplication "open" signal, through which the runner hands
// the running instance the links of a later launch, plus the links of this process's own command
// line. Links that come while nobody listens wait for the next listener, so a link on the command
// line of the first launch, or one that arrives before the start-up has begun listening, is not
// lost.
//
// Main thread only. The application is watched weakly; the source may outlive it.

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/common/link_manager.h"

namespace vostrel {

// The arguments that are deep links (schemes clash, pumvale and vostrel, in any letter case).
std::vector<std::string> appLinksAmong(const std::vector<std::string>& arguments);

class ApplicationLinkSource final : public AppLinkSource {
  public:
    ApplicationLinkSource(GApplication* application, std::vector<std::string> initialLinks);
    ~ApplicationLinkSource() override;
    ApplicationLinkSource(const ApplicationLinkSource&) = delete;
    ApplicationLinkSource& operator=(const ApplicationLinkSource&) = delete;

    // Waiting links go to the new listener before this returns.
    std::uint64_t listen(Listener listener) override;
    void cancel(std::uint64_t handle) override;

  private:
    static void onOpen(GApplication* application, GFile** files, gint count, gchar* hint,
                       gpointer self);
    void deliver(const std::string& link);

    GApplication* application_;
    gulong openHandler_ = 0;
    std::vector<std::string> waiting_;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t nextHandle_ = 1;
};

}  // namespace vostrel
