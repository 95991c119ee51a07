#pragma once
// The groups of the running configuration and the selection of a proxy per group:
// - RulesProxiesView: one card per group of currentGroupsStateProvider (icon, name, the selected
//   member's type and name, its delay badge, a chevron); the cards that fill a view are built at
//   once, the others a few per turn of the loop after the first frame. The first build with groups
//   tests the selected proxies once, per group test URL; a pull tests every distinct member of
//   every group (at most kPullDelayTestLimit at a time). A tap opens the group's
//   ProxySelectorSheet.
// - ProxySelectorSheet: the members of one group as it was when the sheet opened, the selected
//   one checked and tinted, each with its delay; it tests all members once when it opens (at
//   most kPullDelayTestLimit at a time). Only the rows in and near view exist. A tap
//   stores the pick, debounces the change to the core and closes the sheet.
// - openServersAndGroups (screens.h): the sheet titled `serversAndGroups` holding a
//   RulesProxiesView, at most 85 % of the window's height.
//
// Lifetime: the views are Gtk::make_managed widgets; ScreenDeps outlives them. Work that ends
// after a view went touches nothing of it. Main thread only.

#include <gtkmm/box.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/models/core_reports.h"
#include "app/pages/screens.h"
#include "app/pages/subscription/delay_test.h"
#include "app/pages/subscription/gtk/subscription_widgets.h"
#include "app/widgets/gtk/list_view.h"
#include "platform/async/lifeline.h"
#include "platform/reactive/reactive.h"

namespace vostrel::pages {

class RulesProxiesView : public Gtk::Box {
  public:
    explicit RulesProxiesView(const ScreenDeps& deps);
    ~RulesProxiesView() override;

    bool pinged() const { return pinged_; }
    PullToRefresh* pullToRefresh() const { return pull_; }
    // Tests every distinct member of every group (what a pull runs).
    async::Future<void> pingAllProxies();

  private:
    void rebuild(reactive::Ref& ref);
    // Builds the cards of shown_ from `from` on, a slice now and the rest on later turns of the
    // loop; a rebuild in between (another `generation`) ends it.
    void buildCards(std::size_t from, std::uint64_t generation);
    void pingSelectedProxies(const List<Group>& groups);

    ScreenDeps deps_;
    Gtk::Box cards_{Gtk::ORIENTATION_VERTICAL};
    PullToRefresh* pull_ = nullptr;
    Gtk::Widget* empty_ = nullptr;
    bool pinged_ = false;
    List<Group> shown_;
    std::uint64_t generation_ = 0;
    async::Lifeline lifeline_;
};

class ProxySelectorSheet : public Gtk::Box {
  public:
    // `maxHeight`: the window's height (the list takes at most 60 % of it).
    ProxySelectorSheet(const ScreenDeps& deps, Group group, int maxHeight = 720);
    ~ProxySelectorSheet() override;

    const Group& group() const { return *group_; }
    bool pinged() const { return pinged_; }
    // The member list: its rows exist only in and near the visible part.
    widgets::LazyListView& list() const { return *list_; }
    // Picks a member as a tap on its row does.
    void pick(const std::string& proxyName);

  private:
    ScreenDeps deps_;
    std::shared_ptr<const Group> group_;
    widgets::LazyListView* list_ = nullptr;
    bool pinged_ = false;
    async::Lifeline lifeline_;
};

// Opens the selector of `group` over the window of `opener`.
void openProxySelector(Gtk::Widget& opener, const ScreenDeps& deps, const Group& group);

// The delay test deps of the screens (the controller, the core, the log); none while the
// controller or the core is absent.
std::optional<DelayTestDeps> screenDelayTestDeps(const ScreenDeps& deps,
                                                 std::size_t maxConcurrent = 0);

}  // namespace vostrel::pages
