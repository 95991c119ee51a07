#pragma once
// HomePage: the one screen the application frame shows. It is the home scaffold (named
// "home_scaffold"; the loading runs of other screens find it) whose body is the page view: the
// pages of the home navigation in a stack that follows the current page label, each kept alive
// once built. Over the dashboard page lie the empty-state guidance and the connect circle, so
// the circle moves with the dashboard; over the page view lie the page dots.
//
// The label held by the application state is the single source of truth: a swipe asks the
// controller for a new label (AppController::toPage), and a label change from anywhere moves the
// page view. The client always uses the mobile layout: no navigation rail, no title.
//
// Lifetime: taken as a Gtk::make_managed widget; the container, the controller and the ports
// outlive it. Main thread only.

#include <gtkmm/gestureswipe.h>
#include <gtkmm/overlay.h>
#include <gtkmm/stack.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/models/selectors.h"
#include "app/pages/home/navigation.h"
#include "app/pages/screens.h"
#include "app/widgets/gtk/common_scaffold.h"
#include "platform/animation/controller.h"
#include "platform/async/lifeline.h"
#include "platform/reactive/reactive.h"

namespace vostrel::pages {

// The home page reaches what every screen reaches.
using HomePageDeps = ScreenDeps;

class HomePage : public widgets::CommonScaffold {
  public:
    // `options` carries the loading run's effects; title and rail are the home page's own.
    HomePage(HomePageDeps deps, widgets::CommonScaffoldOptions options);
};

// The page dots: one 4 px dot per page, the active one 16 px wide in the primary colour; nothing
// with one page or none. Width and colour move over 200 ms.
class ScreenIndicator : public Gtk::DrawingArea {
  public:
    explicit ScreenIndicator(animation::TickerProvider* tickers = nullptr);
    ~ScreenIndicator() override;
    void setState(std::size_t index, std::size_t count);
    std::size_t activeIndex() const { return active_; }
    std::size_t count() const { return count_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::AnimationController move_;
    std::size_t count_ = 0;
    std::size_t active_ = 0;
    std::size_t previous_ = 0;
};

// The guidance shown above the circle while no profile exists; fades over 400 ms.
class EmptyGuidance : public Gtk::Box {
  public:
    explicit EmptyGuidance(animation::TickerProvider* tickers = nullptr);
    ~EmptyGuidance() override;
    void setVisible(bool visible);
    bool guidanceVisible() const { return visible_; }

  private:
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::AnimationController fade_;
    bool visible_ = false;
    // Both texts are read again when the interface language changes.
    widgets::TextsChangedSubscription textsChanged_;
};

class HomePageView : public Gtk::Overlay {
  public:
    explicit HomePageView(HomePageDeps deps);
    ~HomePageView() override;

    // The label of the page shown (for tests), none before the first page.
    std::optional<PageLabel> shownLabel() const;
    bool swipeEnabled() const { return swipeAllowed_; }
    std::size_t pageCount() const { return pages_.size(); }
    double connectSize() const { return connectSize_; }
    // What a swipe that landed on the page at `index` does.
    void onSwipedTo(std::size_t index);

  protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;

  private:
    void rebuild(reactive::Ref& ref);
    void toPage(PageLabel label, bool jump = false);
    void updatePageController();
    Gtk::Widget& pageFor(const NavigationItem& item);
    // The page of the view named `view`; nullptr when there is none to build.
    Gtk::Widget* buildPageView(const std::string& view);
    Gtk::Widget* buildDashboard(Gtk::Widget* view);
    void runAfterFrame(std::function<void()> callback);
    void setConnectSize(double size);

    HomePageDeps deps_;
    Gtk::Stack stack_;
    ScreenIndicator indicator_;
    EmptyGuidance* guidance_ = nullptr;
    Gtk::Widget* circle_ = nullptr;
    List<NavigationItem> items_;
    List<NavigationItem> pages_;
    PageLabel current_ = PageLabel::dashboard;
    std::map<PageLabel, Gtk::Widget*> built_;
    bool swipeAllowed_ = false;
    bool mobile_ = true;
    double connectSize_ = 0;
    Glib::RefPtr<Gtk::GestureSwipe> swipe_;
    reactive::Subscription labelListener_;
    reactive::Subscription itemsListener_;
    // Revoked with the view: a page change queued for after the frame does nothing.
    async::Lifeline lifeline_;
};

}  // namespace vostrel::pages
