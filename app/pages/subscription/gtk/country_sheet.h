#pragma once
// SubscriptionCountrySheet: the members of the router group, the selected one checked and tinted,
// each with its delay; a tap picks the member and closes the sheet. Only the rows in and near the
// visible part exist (a LazyListView), so a group of ten thousand members opens as fast as one of
// ten. The rows follow the group: a new selection refills only the rows it moved from and to, and
// only a change of the members themselves (or of the group's test URL) builds the list again. It
// tests every member once when it opens, at most kPullDelayTestLimit at a time.
//
// Lifetime: a Gtk::make_managed widget inside the sheet the subscription page opens; ScreenDeps
// outlives it. Work that ends after it went touches nothing of it. Main thread only.

#include <gtkmm/box.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/models/core_reports.h"
#include "app/pages/screens.h"
#include "app/widgets/gtk/list_view.h"
#include "platform/async/lifeline.h"
#include "platform/reactive/reactive.h"

namespace vostrel::pages {

class SubscriptionCountrySheet : public Gtk::Box {
  public:
    // `select` gets the picked name and whether it is itself a group; `maxHeight` is the window's
    // height (the list takes at most 85 % of it).
    SubscriptionCountrySheet(const ScreenDeps& deps, std::string routerName,
                             std::string fallbackSelected,
                             std::function<void(const std::string&, bool)> select, int maxHeight);
    ~SubscriptionCountrySheet() override;

    // The member list, or none while the router group is unknown.
    widgets::LazyListView* list() const { return list_; }
    // Picks a member as a tap on its row does.
    void pick(const std::string& name);

  private:
    void follow(reactive::Ref& ref);
    void showMembers(std::shared_ptr<const Group> group);
    Gtk::Widget* buildRow(std::size_t index);
    void fillRow(Gtk::Box& item, std::size_t index);
    void testMembers();

    ScreenDeps deps_;
    std::string router_;
    std::string fallback_;
    std::function<void(const std::string&, bool)> select_;
    int maxHeight_;
    std::set<std::string> groupNames_;
    // The group whose members the list shows, and the selected member's name.
    std::shared_ptr<const Group> group_;
    std::string selected_;
    widgets::LazyListView* list_ = nullptr;
    async::Lifeline lifeline_;
};

}  // namespace vostrel::pages
