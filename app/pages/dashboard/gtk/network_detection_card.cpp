// The exit-address card: a header of its own (the flag of the address the outside sees, or a
// signal icon while that is unknown, the title and the information button), the address under
// it, a check on tap.
#include "app/pages/dashboard/gtk/dashboard_cards.h"

#include <glibmm/markup.h>
#include <utility>

#include "app/models/selectors.h"
#include "app/pages/dashboard/gtk/card_parts.h"
#include "app/ports/screen_ports.h"
#include "app/providers/app.h"
#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/glass_views.h"

namespace vostrel::pages {

namespace {

using widgets::ColorScheme;
using widgets::ThemedLabel;

// The widgets are built once and stay; update() only switches which of them are shown. The header
// swaps flag and signal icon, the body swaps text and spinner, and both follow the one state read
// from the exit address provider. A tap on the card asks for a check, a tap on the information
// button opens the explanation.
class DashNetworkDetectionCard : public Gtk::Box {
  public:
    explicit DashNetworkDetectionCard(ScreenDeps deps)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
        set_name("dashboard_card_network_detection");
        // The header: the flag of the exit address (a signal icon while it is unknown), the
        // title and, right after it, the information button.
        const EdgeInsets& insets = baseInfoEdgeInsets();
        header_.set_name("dashboard_detection_header");
        header_.set_margin_start(static_cast<int>(insets.left));
        header_.set_margin_end(static_cast<int>(insets.right));
        header_.set_margin_top(static_cast<int>(insets.top));
        flag_.set_name("dashboard_detection_flag");
        flag_.set_opacity(0.8);
        // Flag and signal icon share one place in the header. Both are kept out of show_all, which
        // would otherwise show them side by side whatever update() chose.
        flag_.set_no_show_all(true);
        signal_.set_name("dashboard_detection_signal");
        signal_.set_no_show_all(true);
        signal_.set_valign(Gtk::ALIGN_CENTER);
        header_.pack_start(flag_, Gtk::PACK_SHRINK);
        header_.pack_start(signal_, Gtk::PACK_SHRINK);
        title_.set_name("dashboard_detection_title");
        title_.set_ellipsize(Pango::ELLIPSIZE_END);
        title_.set_single_line_mode(true);
        title_.set_margin_start(8);
        title_.set_xalign(0);
        header_.pack_start(title_, Gtk::PACK_SHRINK);
        auto* info = Gtk::make_managed<widgets::BareButton>([this] {
            MessageRequest request;
            request.title = dashTexts().tip();
            request.text = dashTexts().detectionTip();
            request.cancelable = false;
            // The answer to the message is of no use here, so ignore() awaits and drops it, which
            // gives spawn a coroutine without a result.
            async::spawn(ignore(deps_.ports.showMessage(std::move(request))));
        });
        info->add(
            *Gtk::make_managed<widgets::IconView>("info", 16, &ColorScheme::onSurfaceVariant));
        info->set_name("dashboard_detection_info");
        info->set_margin_start(2);
        info->set_valign(Gtk::ALIGN_CENTER);
        header_.pack_start(*info, Gtk::PACK_SHRINK);
        // The row is the title's line height and 16 more, in the font the style sheet gives.
        title_.signal_style_updated().connect([this] { sizeHeader(); });
        // The signal reports later style changes only, so the first height is set by hand.
        sizeHeader();

        value_ = dashValueLabel("dashboard_exit_address");
        body_.pack_start(*value_, Gtk::PACK_SHRINK);
        body_.pack_start(spinner_, Gtk::PACK_SHRINK);
        spinner_.set_no_show_all(true);
        // The header carries the top inset and the body the bottom one, so the two together keep
        // the card's insets and add no gap between them.
        body_.set_margin_start(static_cast<int>(insets.left));
        body_.set_margin_end(static_cast<int>(insets.right));
        body_.set_margin_bottom(static_cast<int>(insets.bottom));
        body_.set_valign(Gtk::ALIGN_CENTER);
        // The body takes the height left under the header, and the centring above places the
        // address in the middle of it.
        body_.set_vexpand(true);
        column_.pack_start(header_, Gtk::PACK_SHRINK);
        column_.pack_start(body_, Gtk::PACK_EXPAND_WIDGET);

        widgets::CommonCard::Options options;
        options.radius = 12;
        options.onPressed = [this] { forceCheck(); };
        auto* card = Gtk::make_managed<widgets::CommonCard>(column_, std::move(options));
        card->set_size_request(-1, dashCardHeight());
        card->button().set_name("dashboard_card_button");
        pack_start(*card, Gtk::PACK_SHRINK);
        // The values handed over are ignored, as update() reads the provider itself; that lets the
        // constructor call the same method below for the first state.
        watch_ = deps_.ref.listen(providers::exitAddressProvider,
                                  [this](const std::optional<NetworkDetectionState>&,
                                         const NetworkDetectionState&) { update(); });
        update();
    }

  private:
    // Takes the future by value, so the coroutine's frame owns it until the answer comes.
    static async::Future<void> ignore(async::Future<std::optional<bool>> pending) {
        co_await pending;
    }

    // The port answers false when it turns the check down, and the user is told that the taps come
    // too often. On true nothing is changed here: the card waits for the provider to report a new
    // state.
    void forceCheck() {
        if (deps_.ports.forceExitAddressCheck()) {
            return;
        }
        MessageRequest request;
        request.title = dashTexts().tip();
        request.text = dashTexts().tooFrequentOperation();
        async::spawn(ignore(deps_.ports.showMessage(std::move(request))));
    }

    void sizeHeader() {
        int titleHeight = 0;
        int ignored = 0;
        // The first value is the minimum height, which is used; the natural height is dropped. A
        // title 20 high gives a header of 36.
        title_.get_preferred_height(titleHeight, ignored);
        header_.set_size_request(-1, titleHeight + 16);
    }

    void update() {
        const NetworkDetectionState state = deps_.ref.read(providers::exitAddressProvider);
        // A known address wins over the loading flag, so a state that has both keeps showing the
        // address and no spinner.
        if (state.ipInfo) {
            // Markup is needed to give the flag alone an emoji font, and because the text is then
            // parsed as markup, it is escaped first.
            flag_.set_markup(
                "<span font_family=\"Twemoji\">" +
                Glib::Markup::escape_text(countryCodeToEmoji(state.ipInfo->countryCode())) +
                "</span>");
            flag_.show();
            signal_.hide();
            value_->set_text(state.ipInfo->ip());
            // Sets the normal colour again, since a timeout before this may have left the label in
            // the error colour.
            value_->setRole(&ColorScheme::onSurface);
            value_->show();
            spinner_.hide();
            return;
        }
        // Without an address the signal icon is shown in both remaining cases; only the body tells
        // a running check from one that ended with no result.
        flag_.hide();
        signal_.show();
        if (state.isLoading) {
            value_->hide();
            spinner_.show();
        } else {
            // Neither an address nor a running check: the label takes the timeout text in the
            // error colour, and the spinner of the check before is hidden.
            value_->set_text(dashTexts().detectionTimeout());
            value_->setRole(&ColorScheme::error);
            value_->show();
            spinner_.hide();
        }
    }

    ScreenDeps deps_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL};
    ThemedLabel flag_{"", "title-medium", &ColorScheme::onSurface};
    widgets::IconView signal_{"signal", 24, &ColorScheme::onSurfaceVariant};
    ThemedLabel title_{dashTexts().networkDetection(), "title-small",
                       &ColorScheme::onSurfaceVariant, true};
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    ThemedLabel* value_ = nullptr;
    widgets::Spinner spinner_;
    reactive::Subscription watch_;
};

}  // namespace

Gtk::Widget* buildNetworkDetectionCard(const ScreenDeps& deps) {
    return Gtk::make_managed<DashNetworkDetectionCard>(deps);
}

}  // namespace vostrel::pages
