// The quick options: the TUN and system proxy cards with their switch, and the sheet of their
// settings a tap opens.
#include "app/pages/dashboard/gtk/dashboard_cards.h"

#include <gtkmm/switch.h>
#include <memory>
#include <utility>
#include <vector>

#include "app/pages/dashboard/gtk/card_parts.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/widgets/gtk/list_item.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/sheet_scaffold.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace {

using widgets::ColorScheme;
using widgets::ThemedLabel;

bool dashQuickValue(reactive::Ref& ref, DashQuickOption option) {
    if (option == DashQuickOption::tun) {
        return ref.watch(providers::patchClashConfigProvider.select(
            [](const ClashConfig& config) { return config.tun.enable; }));
    }
    return ref.watch(providers::networkSettingProvider.select(
        [](const NetworkProps& props) { return props.systemProxy; }));
}

void dashSetQuickValue(const ScreenDeps& deps, DashQuickOption option, bool value) {
    if (option == DashQuickOption::tun) {
        deps.ref.read(providers::patchClashConfigProvider.notifier())
            .updateState([value](ClashConfig config) {
                config.tun.enable = value;
                return config;
            });
        return;
    }
    deps.ref.read(providers::networkSettingProvider.notifier())
        .updateState([value](NetworkProps props) {
            props.systemProxy = value;
            return props;
        });
}

// The sheet's rows, rebuilt with the values they show.
class DashQuickOptionRows : public Gtk::Box {
  public:
    DashQuickOptionRows(ScreenDeps deps, DashQuickOption option)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)), option_(option) {
        set_name("dashboard_quick_rows");
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            dashClear(*this);
            std::vector<Gtk::Widget*> rows;
            const ScreenDeps rowDeps = deps_;
            const DashQuickOption rowOption = option_;
            widgets::ListItemOptions toggle;
            toggle.titleText =
                rowOption == DashQuickOption::tun ? dashTexts().tun() : dashTexts().systemProxy();
            toggle.delegate = std::make_shared<widgets::SwitchDelegate>(
                dashQuickValue(ref, rowOption),
                [rowDeps, rowOption](bool value) { dashSetQuickValue(rowDeps, rowOption, value); });
            auto* toggleRow = Gtk::make_managed<widgets::ListItem>(std::move(toggle));
            toggleRow->set_name("dashboard_quick_switch_row");
            rows.push_back(toggleRow);
            if (rowOption == DashQuickOption::tun) {
                const TunStack stack = ref.watch(providers::patchClashConfigProvider.select(
                    [](const ClashConfig& config) { return config.tun.stack; }));
                std::vector<TunStack> stacks;
                for (const auto& entry : EnumTraits<TunStack>::entries) {
                    stacks.push_back(entry.value);
                }
                widgets::ListItemOptions stackRow;
                stackRow.titleText = dashTexts().byKey("stackMode");
                stackRow.subtitleText = std::string(enumName(stack));
                stackRow.delegate = std::make_shared<widgets::OptionsDelegate<TunStack>>(
                    stackRow.titleText, stacks, stack,
                    [](const TunStack& value) { return std::string(enumName(value)); },
                    [rowDeps](std::optional<TunStack> chosen) {
                        if (!chosen) {
                            return;
                        }
                        rowDeps.ref.read(providers::patchClashConfigProvider.notifier())
                            .updateState([value = *chosen](ClashConfig config) {
                                config.tun.stack = value;
                                return config;
                            });
                    });
                rows.push_back(Gtk::make_managed<widgets::ListItem>(std::move(stackRow)));
            } else {
                const auto bypass = ref.watch(providers::networkSettingProvider.select(
                    [](const NetworkProps& props) { return props.bypassDomain; }));
                widgets::ListItemOptions bypassRow;
                bypassRow.titleText = dashTexts().byKey("bypassDomain");
                std::string joined;
                for (const std::string& domain : bypass) {
                    joined += (joined.empty() ? "" : ", ") + domain;
                }
                bypassRow.subtitleText = joined;
                rows.push_back(Gtk::make_managed<widgets::ListItem>(std::move(bypassRow)));
            }
            for (Gtk::Widget* view : widgets::generateSection(rows)) {
                pack_start(*view, Gtk::PACK_SHRINK);
            }
            show_all();
        });
    }

  private:
    ScreenDeps deps_;
    DashQuickOption option_;
};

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
        switch_.property_active().signal_changed().connect([this] {
            if (!applying_) {
                dashSetQuickValue(deps_, option_, switch_.get_active());
            }
        });
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            const bool value = dashQuickValue(ref, option_);
            applying_ = true;
            switch_.set_active(value);
            applying_ = false;
        });
    }

    Gtk::Switch& control() { return switch_; }

  private:
    void openSheet() {
        widgets::ModalLayers* layers = widgets::modalLayersOf(*this);
        if (layers == nullptr) {
            return;
        }
        const ScreenDeps deps = deps_;
        const DashQuickOption option = option_;
        async::spawn(layers->showSheet<bool>([deps, option](widgets::SheetType type) {
            widgets::AdaptiveSheetScaffoldOptions options;
            options.type = type;
            options.title =
                option == DashQuickOption::tun ? dashTexts().tun() : dashTexts().systemProxy();
            options.body = Gtk::make_managed<DashQuickOptionRows>(deps, option);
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

Gtk::Widget* buildQuickOptionCard(const ScreenDeps& deps, DashQuickOption option) {
    return Gtk::make_managed<DashQuickOptionCard>(deps, option);
}

}  // namespace vostrel::pages
