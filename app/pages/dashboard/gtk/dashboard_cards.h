#pragma once
// The dashboard's cards, one file each: subscription (metainfo), service and change-server
// cards, the status cards (exit address, memory, speed, intranet address, traffic) and the quick
// options. Each card binds the providers it shows and rebuilds only its own content;
// buildDashboardCard (dashboard_view.h) picks one by its tile value.
//
// Lifetime: every builder returns a Gtk::make_managed widget. Main thread only.

#include "app/pages/screens.h"

namespace vostrel::pages {

enum class DashQuickOption { tun, systemProxy };

Gtk::Widget* buildMetainfoCard(const ScreenDeps& deps);
Gtk::Widget* buildServiceInfoCard(const ScreenDeps& deps);
Gtk::Widget* buildChangeServerCard(const ScreenDeps& deps);
Gtk::Widget* buildNetworkDetectionCard(const ScreenDeps& deps);
Gtk::Widget* buildMemoryCard(const ScreenDeps& deps);
Gtk::Widget* buildNetworkSpeedCard(const ScreenDeps& deps);
Gtk::Widget* buildIntranetIpCard(const ScreenDeps& deps);
Gtk::Widget* buildTrafficUsageCard(const ScreenDeps& deps);
Gtk::Widget* buildQuickOptionCard(const ScreenDeps& deps, DashQuickOption option);

}  // namespace vostrel::pages
