#pragma once
// The home navigation: which pages the home page can show, in order, and the rules by which the
// page view follows them (which pages are visible, where the current one is, whether the user may
// swipe). No GTK: the home page's view builds each page from its PageView name.
//
// Navigation is created on first use and lives for the process. Main thread only.

#include <optional>
#include <string>

#include "app/models/collections.h"
#include "app/models/selectors.h"
#include "app/models/view_element.h"

namespace vostrel::pages {

// The page an item shows, by the name of its view ("DashboardView", "ToolsView").
class PageView final : public ViewElement {
  public:
    explicit PageView(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

// The name of the view an item holds; empty when the item holds none or another kind.
std::string pageViewName(const NavigationItem& item);

class Navigation {
  public:
    static const Navigation& instance();
    // The dashboard (mobile and desktop) and the tools page (desktop only), both kept alive.
    // Every call gives a new list of the same items, so lists compare equal.
    List<NavigationItem> getItems() const;

  private:
    Navigation();
    ViewElementRef dashboard_;
    ViewElementRef tools_;
};

// The pages the page view holds: every item while a profile exists, else only the dashboard.
List<NavigationItem> visiblePages(const List<NavigationItem>& items, bool hasProfile);

// The position of `label` among `pages`; none when it is not there.
std::optional<std::size_t> indexOfLabel(const List<NavigationItem>& pages, PageLabel label);

// The user may swipe between pages only in the mobile view with more than one page.
bool swipeAllowed(bool isMobile, std::size_t pageCount);

// The page a swipe landed on asks for a label change only when it is a visible page whose label
// differs from the current one; the label to go to, else none.
std::optional<PageLabel> labelForSwipe(const List<NavigationItem>& pages, std::size_t index,
                                       PageLabel current);

// The dot drawn active for `index` among `count` pages: the index clamped to the last page.
std::size_t activeDot(std::size_t index, std::size_t count);

// Where an overlay's content of `childWidth` x `childHeight` lies in an area of `width` x
// `height`: horizontally centred, 58 % of the way from the centre to the bottom edge, then moved
// down by `dy` (negative: up).
struct AnchoredRect {
    double x = 0;
    double y = 0;
};
AnchoredRect anchoredAt(double width, double height, double childWidth, double childHeight,
                        double dy);

// How far the overlays sit from the anchor for a circle of `connectSize`.
inline double guidanceOffset(double connectSize) {
    return -(connectSize / 2 + 96);
}
inline double indicatorOffset(double connectSize) {
    return connectSize / 2 + 22;
}

}  // namespace vostrel::pages
