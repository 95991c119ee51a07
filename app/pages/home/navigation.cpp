/*
 * Supplies the fixed list of home pages and the pure functions that decide what the page view does
 * with it. The list is first cut down by visiblePages(); the positions, swipe targets and dots are
 * then worked out against that shorter list, so an index is only meaningful for the list it came
 * from.
 */
#include "app/pages/home/navigation.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace vostrel::pages {

// The cast gives null both for a missing view and for another kind of view, so one test covers the
// two.
std::string pageViewName(const NavigationItem& item) {
    const auto* view = dynamic_cast<const PageView*>(item.view.get());
    return view != nullptr ? view->name() : std::string();
}

const Navigation& Navigation::instance() {
    static const Navigation navigation;
    return navigation;
}

Navigation::Navigation()
    : dashboard_(std::make_shared<const PageView>("DashboardView")),
      tools_(std::make_shared<const PageView>("ToolsView")) {}

List<NavigationItem> Navigation::getItems() const {
    NavigationItem dashboard;
    dashboard.icon = "gauge";
    dashboard.label = PageLabel::dashboard;
    dashboard.view = dashboard_;
    dashboard.keep = true;
    dashboard.modes =
        List<NavigationItemMode>{NavigationItemMode::mobile, NavigationItemMode::desktop};
    NavigationItem tools;
    tools.icon = "settings";
    tools.label = PageLabel::tools;
    tools.view = tools_;
    tools.keep = true;
    tools.modes = List<NavigationItemMode>{NavigationItemMode::desktop};
    return List<NavigationItem>{dashboard, tools};
}

// Keeps the order of items and does not look at their modes. Without a profile the two items
// shrink to one, which also makes swipeAllowed() false.
List<NavigationItem> visiblePages(const List<NavigationItem>& items, bool hasProfile) {
    if (hasProfile) {
        return items;
    }
    std::vector<NavigationItem> pages;
    for (const NavigationItem& item : items) {
        if (item.label == PageLabel::dashboard) {
            pages.push_back(item);
        }
    }
    return List<NavigationItem>(std::move(pages));
}

std::optional<std::size_t> indexOfLabel(const List<NavigationItem>& pages, PageLabel label) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].label == label) {
            return i;
        }
    }
    return std::nullopt;
}

bool swipeAllowed(bool isMobile, std::size_t pageCount) {
    return isMobile && pageCount > 1;
}

// The range check comes first, so an index past the end never reads the list.
std::optional<PageLabel> labelForSwipe(const List<NavigationItem>& pages, std::size_t index,
                                       PageLabel current) {
    if (index >= pages.size() || pages[index].label == current) {
        return std::nullopt;
    }
    return pages[index].label;
}

// Zero is handled apart because count - 1 would wrap around. Index 5 of 2 pages gives dot 1.
std::size_t activeDot(std::size_t index, std::size_t count) {
    return count == 0 ? 0 : std::min(index, count - 1);
}

AnchoredRect anchoredAt(double width, double height, double childWidth, double childHeight,
                        double dy) {
    constexpr double kAlignY = 0.58;
    AnchoredRect rect;
    rect.x = (width - childWidth) / 2;
    // For height 800, child height 100 and dy 0 this gives 700 * 1.58 / 2 = 553, against 350 for a
    // centred child.
    rect.y = (height - childHeight) * (1 + kAlignY) / 2 + dy;
    return rect;
}

}  // namespace vostrel::pages
