// The intranet address card: the machine's local address, a spinner while it is looked up.
#include "app/pages/dashboard/gtk/dashboard_cards.h"

#include <utility>

#include "app/pages/dashboard/gtk/card_parts.h"
#include "app/providers/state.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace {

using widgets::ColorScheme;
using widgets::ThemedLabel;

// Shows one of three states from a single optional string: no value means the lookup has not
// answered, an empty string means there is no network, and other text is the address itself.
class DashIntranetIpCard : public Gtk::Box {
  public:
    explicit DashIntranetIpCard(ScreenDeps deps)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
        set_name("dashboard_card_intranet_ip");
        value_ = dashValueLabel("dashboard_intranet_value");
        body_.pack_start(*value_, Gtk::PACK_SHRINK);
        body_.pack_start(spinner_, Gtk::PACK_SHRINK);
        // Keeps a show_all on a parent from bringing up the spinner beside the address; only the
        // binding below shows it.
        spinner_.set_no_show_all(true);
        pack_start(*dashStatusCard(dashTexts().intranetIP(), body_), Gtk::PACK_SHRINK);
        // Watching the provider runs this again on each change, and each pass sets both the label
        // and the spinner, so exactly one of them is left shown.
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            const std::optional<std::string> address = ref.watch(providers::localIpProvider);
            if (!address) {
                value_->hide();
                spinner_.show();
                return;
            }
            spinner_.hide();
            // The empty string is a real answer, not a pending one, so it gets a text instead of
            // the spinner.
            value_->set_text(address->empty() ? dashTexts().noNetwork() : *address);
            value_->show();
        });
    }

  private:
    ScreenDeps deps_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    ThemedLabel* value_ = nullptr;
    widgets::Spinner spinner_;
};

}  // namespace

Gtk::Widget* buildIntranetIpCard(const ScreenDeps& deps) {
    return Gtk::make_managed<DashIntranetIpCard>(deps);
}

}  // namespace vostrel::pages
