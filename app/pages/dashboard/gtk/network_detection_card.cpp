// The exit-address card: the address the outside sees with its country's flag, a check on tap.
#include "app/pages/dashboard/gtk/dashboard_cards.h"

#include <glibmm/markup.h>
#include <utility>

#include "app/pages/dashboard/gtk/card_parts.h"
#include "app/state/global_state.h"
#include "app/widgets/gtk/bare_button.h"

namespace vostrel::pages {

namespace {

using widgets::ColorScheme;
using widgets::ThemedLabel;

class DashNetworkDetectionCard : public Gtk::Box {
  public:
    explicit DashNetworkDetectionCard(ScreenDeps deps)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
        set_name("dashboard_card_network_detection");
        value_ = dashValueLabel("dashboard_exit_address");
        body_.pack_start(*value_, Gtk::PACK_SHRINK);
        body_.pack_start(spinner_, Gtk::PACK_SHRINK);
        spinner_.set_no_show_all(true);
        auto* info = Gtk::make_managed<widgets::BareButton>([this] {
            MessageRequest request;
            request.title = dashTexts().tip();
            request.text = dashTexts().detectionTip();
            request.cancelable = false;
            async::spawn(ignore(deps_.state.showMessage(std::move(request))));
        });
        info->add(
            *Gtk::make_managed<widgets::IconView>("info", 16, &ColorScheme::onSurfaceVariant));
        info->set_name("dashboard_detection_info");
        auto* card =
            dashStatusCard(dashTexts().networkDetection(), body_, [this] { forceCheck(); }, {info});
        if (card->header() != nullptr) {
            card->header()->title().set_name("dashboard_detection_title");
        }
        pack_start(*card, Gtk::PACK_SHRINK);
        if (deps_.exitAddress.subscribe) {
            unsubscribe_ = deps_.exitAddress.subscribe([this] { update(); });
        }
        update();
    }
    ~DashNetworkDetectionCard() override {
        if (unsubscribe_) {
            unsubscribe_();
        }
    }

  private:
    static async::Future<void> ignore(async::Future<std::optional<bool>> pending) {
        co_await pending;
    }

    void forceCheck() {
        if (!deps_.exitAddress.forceCheck || deps_.exitAddress.forceCheck()) {
            return;
        }
        MessageRequest request;
        request.title = dashTexts().tip();
        request.text = dashTexts().tooFrequentOperation();
        async::spawn(ignore(deps_.state.showMessage(std::move(request))));
    }

    void update() {
        const NetworkDetectionState state =
            deps_.exitAddress.state ? deps_.exitAddress.state() : NetworkDetectionState{};
        if (state.ipInfo) {
            const std::string flag = countryCodeToEmoji(state.ipInfo->countryCode());
            value_->set_markup("<span font_family=\"Twemoji\">" + Glib::Markup::escape_text(flag) +
                               "</span>  " + Glib::Markup::escape_text(state.ipInfo->ip()));
            value_->setRole(&ColorScheme::onSurface);
            value_->show();
            spinner_.hide();
        } else if (state.isLoading) {
            value_->hide();
            spinner_.show();
        } else {
            value_->set_text(dashTexts().detectionTimeout());
            value_->setRole(&ColorScheme::error);
            value_->show();
            spinner_.hide();
        }
    }

    ScreenDeps deps_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    ThemedLabel* value_ = nullptr;
    widgets::Spinner spinner_;
    std::function<void()> unsubscribe_;
};

}  // namespace

Gtk::Widget* buildNetworkDetectionCard(const ScreenDeps& deps) {
    return Gtk::make_managed<DashNetworkDetectionCard>(deps);
}

}  // namespace vostrel::pages
