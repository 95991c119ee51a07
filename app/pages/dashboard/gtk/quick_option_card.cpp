// The quick options: the TUN and system proxy cards with their switch, and the sheet of their
// settings a tap opens.
#include "app/pages/dashboard/gtk/dashboard_cards.h"

#include <gtkmm/switch.h>
#include <memory>
#include <utility>
#include <vector>

#include "app/pages/dashboard/gtk/card_parts.h"
#include "app/pages/screens.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/sheet_scaffold.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace {

using widgets::ColorScheme;
using widgets::ThemedLabel;

// Watches only the provider behind the given option, so a card's binding doesn't depend on the
// other card's value. Whatever isn't tun is taken as the system proxy.
bool dashQuickValue(reactive::Ref& ref, DashQuickOption option) {
    if (option == DashQuickOption::tun) {
        return ref.watch(providers::tunSwitchProvider);
    }
    return ref.watch(providers::networkSettingProvider.select(
        [](const NetworkProps& props) { return props.systemProxy; }));
}

void dashSetQuickValue(const ScreenDeps& deps, DashQuickOption option, bool value) {
    // TUN goes through switchTun and not through a plain state update. The early return keeps a
    // TUN change from also being written to systemProxy.
    if (option == DashQuickOption::tun) {
        switchTun(deps, value);
        return;
    }
    deps.ref.read(providers::networkSettingProvider.notifier())
        .updateState([value](NetworkProps props) {
            // The updater works on its own copy of the settings and returns it whole, so the
            // fields other than systemProxy keep their values.
            props.systemProxy = value;
            return props;
        });
}

// The sheet's body: the Network page's own rows for the option, in one section.
Gtk::Widget* dashQuickOptionRows(const ScreenDeps& deps, DashQuickOption option) {
    const std::vector<Gtk::Widget*> rows =
        option == DashQuickOption::tun
            ? std::vector<Gtk::Widget*>{buildNetworkRow(deps, NetworkRow::tun),
                                        buildNetworkRow(deps, NetworkRow::tunStack)}
            : std::vector<Gtk::Widget*>{buildNetworkRow(deps, NetworkRow::systemProxy),
                                        buildNetworkRow(deps, NetworkRow::bypassDomain)};
    auto* list = widgets::generateListView(widgets::generateSection(rows));
    list->set_name("dashboard_quick_rows");
    // A scrolled list asks for little height by itself; this makes it ask for the height of its
    // rows, so the sheet can size to them.
    list->set_propagate_natural_height(true);
    // GTK 3 widgets start hidden, so the rows must be shown before the sheet can display them.
    list->show_all();
    return list;
}

// The switch and the provider feed each other: a user's toggle is written to the provider, and a
// provider change is set on the switch. applying_ tells the two directions apart.
class DashQuickOptionCard : public Gtk::Box {
  public:
    DashQuickOptionCard(ScreenDeps deps, DashQuickOption option)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)), option_(option) {
        set_name(option == DashQuickOption::tun ? "dashboard_card_tun"
                                                : "dashboard_card_system_proxy");
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
        auto* options = dashLabel(dashTexts().options(), "title-small", &ColorScheme::onSurface);
        options->set_opacity(0.8);
        row->pack_start(*options, Gtk::PACK_EXPAND_WIDGET);
        switch_.set_name("dashboard_quick_switch");
        switch_.set_valign(Gtk::ALIGN_CENTER);
        row->pack_end(switch_, Gtk::PACK_SHRINK);
        body_.pack_start(*row, Gtk::PACK_SHRINK);
        auto* card = dashStatusCard(
            option == DashQuickOption::tun ? dashTexts().tun() : dashTexts().systemProxy(), body_,
            [this] { openSheet(); });
        body_.set_margin_top(4);
        body_.set_margin_bottom(8);
        body_.set_margin_end(8);
        pack_start(*card, Gtk::PACK_SHRINK);
        // The active property signals a change whether it came from the user or from set_active,
        // so the handler needs applying_ to know which one it is.
        switch_.property_active().signal_changed().connect([this] {
            if (!applying_) {
                dashSetQuickValue(deps_, option_, switch_.get_active());
            }
        });
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            const bool value = dashQuickValue(ref, option_);
            // set_active signals before it returns, so the flag has to surround the call. When the
            // provider goes from off to on, the handler runs with applying_ true and writes
            // nothing; without the flag it would send the same value back, and for TUN call
            // switchTun a second time.
            applying_ = true;
            switch_.set_active(value);
            applying_ = false;
        });
    }

    Gtk::Switch& control() { return switch_; }

  private:
    void openSheet() {
        widgets::ModalLayers* layers = widgets::modalLayersOf(*this);
        // With no modal layers around the card there is nowhere to show a sheet, and the tap does
        // nothing.
        if (layers == nullptr) {
            return;
        }
        // The sheet's builder gets copies and not the card itself, so it stays valid if the card
        // is destroyed before or while the sheet is open.
        const ScreenDeps deps = deps_;
        const DashQuickOption option = option_;
        // The sheet runs as a spawned task: openSheet returns without waiting for it, and its bool
        // result isn't used.
        async::spawn(layers->showSheet<bool>([deps, option](widgets::SheetType type) {
            widgets::AdaptiveSheetScaffoldOptions options;
            options.type = type;
            options.title =
                option == DashQuickOption::tun ? dashTexts().tun() : dashTexts().systemProxy();
            options.body = dashQuickOptionRows(deps, option);
            auto* sheet = Gtk::make_managed<widgets::AdaptiveSheetScaffold>(std::move(options));
            sheet->set_name("dashboard_quick_sheet");
            return static_cast<Gtk::Widget*>(sheet);
        }));
    }

    ScreenDeps deps_;
    DashQuickOption option_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Switch switch_;
    bool applying_ = false;
};

}  // namespace

// The widget is managed: it belongs to the container the caller adds it to.
Gtk::Widget* buildQuickOptionCard(const ScreenDeps& deps, DashQuickOption option) {
    return Gtk::make_managed<DashQuickOptionCard>(deps, option);
}

}  // namespace vostrel::pages
