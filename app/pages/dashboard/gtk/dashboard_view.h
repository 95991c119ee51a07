#pragma once
// The dashboard page and its parts:
// - DashboardView: the tiles of the layout setting on the eight-column grid in an always
//   scrollable view (pull down at the top to refresh the current subscription), with the glass
//   menu bar pinned to its bottom edge; empty while no profile exists. The cards and the menu
//   are made again on each "texts changed" (kit_texts.h), so they read the new language.
// - DashboardGlassMenu: the "MENU" pill and its glass pop-up menu (subscription, cabinet,
//   support, update, tools); the tools page's title hides the developer unlock.
// - buildDashboardCard: one card by its tile value (dashboard_cards.h lists the cards).
//
// What they show is decided in ../dashboard_model.h; here it is bound to the providers.
//
// Lifetime: Gtk::make_managed widgets; ScreenDeps refers to objects that outlive them. Work a
// card starts (an image fetch, a memory reading) that ends after the card is gone is dropped.
// Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/enum/enum.h"
#include "app/pages/dashboard/dashboard_model.h"
#include "app/pages/screens.h"
#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/glass_views.h"
#include "app/widgets/kit_texts.h"
#include "app/widgets/sheet_geometry.h"
#include "platform/async/future.h"
#include "platform/reactive/reactive.h"

namespace vostrel::widgets {
class Grid;
}

namespace vostrel::pages {

// One card of the dashboard by its tile value.
Gtk::Widget* buildDashboardCard(DashboardWidget widget, const ScreenDeps& deps);

// Opens a header address after the user's confirmation: web and mail addresses through the
// desktop's launcher, anything else answered by the generic error message.
void openHeaderLink(const ScreenDeps& deps, const std::string& url);

// Opens the cabinet address in the desktop's browser (the desktop has no in-app browser view);
// answers whether the launcher took it. Only web addresses are handed on.
async::Future<bool> openCabinetBrowser(const ScreenDeps& deps, std::string url);

// The image of a header address at `size` x `size`, clipped to `radius`; shows `fallback` while
// loading and when the image cannot be had.
Gtk::Widget* buildHeaderImage(const ScreenDeps& deps, std::optional<std::string> url, int size,
                              double radius, std::function<Gtk::Widget*()> fallback);

class DashboardGlassMenu : public Gtk::Box {
  public:
    explicit DashboardGlassMenu(ScreenDeps deps);
    ~DashboardGlassMenu() override;

    void open();
    void close();
    bool isOpen() const;
    // The pill and the menu's rows as built for the last opening.
    widgets::BareButton& pill() { return *pill_; }
    // The pill's drawn scale: 1.06 while pressed, else 1.
    double pillScale() const;
    const std::vector<Gtk::Widget*>& rows() const { return rows_; }
    // The tap on the tools page's title: five within 3 s each turn developer mode on.
    static void onSettingsTitleTap(const ScreenDeps& deps);

  private:
    void buildRows();
    void openTools();

    ScreenDeps deps_;
    widgets::BareButton* pill_ = nullptr;
    Glib::RefPtr<Gtk::GestureDrag> fling_;
    widgets::DragVelocity velocity_;
    bool dragging_ = false;
    Gtk::Popover popover_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
    std::vector<Gtk::Widget*> rows_;
};

class DashboardView : public Gtk::Overlay {
  public:
    struct Options {
        // The pull's refresh: refreshProfiles unless a test hands in its own.
        std::function<void(Gtk::Widget& context)> refresh;
    };
    DashboardView(ScreenDeps deps, Options options);
    ~DashboardView() override;

    // The shown tiles in their order.
    const std::vector<DashboardWidget>& shown() const { return shown_; }
    bool refreshing() const { return refreshing_; }
    // What a pull past the threshold does (a pull during a refresh does nothing).
    void pullToRefresh();
    // The distance a pull must travel.
    static constexpr double kPullThreshold = 80;
    Gtk::ScrolledWindow& scroller() { return scroller_; }
    DashboardGlassMenu* menu() { return menu_; }

  protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;
    // A new text scale restyles the page: the grid's spacing follows it.
    void on_style_updated() override;

  private:
    void rebuild(reactive::Ref& ref);
    // The grid of the shown tiles and the menu bar, made anew.
    void layOut();
    void finishRefreshWhenIdle();

    ScreenDeps deps_;
    Options options_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box pullBox_{Gtk::ORIENTATION_HORIZONTAL};
    widgets::Spinner pullSpinner_;
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL};
    widgets::Grid* grid_ = nullptr;
    DashboardGlassMenu* menu_ = nullptr;
    Glib::RefPtr<Gtk::GestureDrag> pull_;
    std::vector<DashboardWidget> shown_;
    bool hasProfile_ = false;
    bool built_ = false;
    bool refreshing_ = false;
    int screenHeight_ = 0;
    reactive::Subscription profilesWatch_;
    reactive::Subscription pageWatch_;
    widgets::TextsChangedSubscription textsChanged_;
};

}  // namespace vostrel::pages
