// The dashboard's card by its tile value; each card lives in a file of its own.
#include "app/pages/dashboard/gtk/dashboard_cards.h"
#include "app/pages/dashboard/gtk/dashboard_view.h"

namespace vostrel::pages {

Gtk::Widget* buildDashboardCard(DashboardWidget widget, const ScreenDeps& deps) {
    switch (widget) {
        case DashboardWidget::metainfo:
            return buildMetainfoCard(deps);
        case DashboardWidget::serviceInfo:
            return buildServiceInfoCard(deps);
        case DashboardWidget::changeServerButton:
            return buildChangeServerCard(deps);
        case DashboardWidget::networkDetection:
            return buildNetworkDetectionCard(deps);
        case DashboardWidget::memoryInfo:
            return buildMemoryCard(deps);
        case DashboardWidget::networkSpeed:
            return buildNetworkSpeedCard(deps);
        case DashboardWidget::intranetIp:
            return buildIntranetIpCard(deps);
        case DashboardWidget::trafficUsage:
            return buildTrafficUsageCard(deps);
        case DashboardWidget::tunButton:
            return buildQuickOptionCard(deps, DashQuickOption::tun);
        case DashboardWidget::systemProxyButton:
            return buildQuickOptionCard(deps, DashQuickOption::systemProxy);
        case DashboardWidget::vpnButton:
            break;
    }
    // The VPN card belongs to a mobile platform; the desktop never lists it as allowed.
    return Gtk::make_managed<Gtk::Box>();
}

}  // namespace vostrel::pages
