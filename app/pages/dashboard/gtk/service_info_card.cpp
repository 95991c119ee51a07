// The service card: the service's logo and name, the support badge and the announcement.
#include "app/pages/dashboard/gtk/dashboard_cards.h"

#include <utility>

#include "app/pages/dashboard/gtk/card_parts.h"
#include "app/pages/dashboard/gtk/dashboard_view.h"
#include "app/providers/state.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace {

using widgets::ColorScheme;
using widgets::ThemedLabel;

// Keeps no pointers to its parts: each change of the current profile runs show(), which throws
// away the old content and builds the card again from the model.
class DashServiceInfoCard : public DashCardBox {
  public:
    explicit DashServiceInfoCard(ScreenDeps deps) : deps_(std::move(deps)) {
        set_name("dashboard_card_service");
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            show(serviceInfoModel(ref.watch(providers::currentProfileProvider)));
        });
    }

  private:
    void show(const ServiceInfoModel& model) {
        // The order matters: the measured content is reset to null before dashClear takes the old
        // widgets away, and the new content is set only at the end, once it sits in the card. An
        // invisible model stops in between and leaves an empty box with nothing to measure.
        measure(nullptr, 0);
        dashClear(*this);
        if (!model.visible) {
            return;
        }
        auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
        const EdgeInsets& insets = baseInfoEdgeInsets();
        content->set_margin_start(static_cast<int>(insets.left));
        content->set_margin_end(static_cast<int>(insets.right));
        content->set_margin_top(8);
        content->set_margin_bottom(8);
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
        // The callback supplies a mail icon at the logo's own size of 44, so the row keeps its
        // layout with either.
        row->pack_start(*buildHeaderImage(deps_, model.logoUrl, 44, 8,
                                          [] {
                                              return Gtk::make_managed<widgets::IconView>(
                                                  "mail", 44, &ColorScheme::primary);
                                          }),
                        Gtk::PACK_SHRINK);
        auto* name = dashLabel(model.name, "headline-small", &ColorScheme::onSurface);
        name->set_name("dashboard_service_name");
        row->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
        // The badge is only a sign that support exists. The press is handled by the whole card,
        // through onPressed below, which is set under the same condition.
        if (model.supportUrl) {
            auto* support = dashBadge("headset", 28);
            support->set_name("dashboard_support_badge");
            support->set_margin_start(2);
            row->pack_end(*support, Gtk::PACK_SHRINK);
        }
        content->pack_start(*row, Gtk::PACK_SHRINK);
        // The divider comes and goes with the announcement, so a card without one doesn't end in a
        // bare line.
        if (!model.announce.empty()) {
            auto* divider = Gtk::make_managed<DashDivider>();
            divider->set_margin_top(8);
            divider->set_margin_bottom(8);
            content->pack_start(*divider, Gtk::PACK_SHRINK);
            content->pack_start(*dashAnnounceLabel(deps_, model.announce), Gtk::PACK_SHRINK);
        }
        widgets::CommonCard::Options options;
        options.radius = 12;
        if (model.supportUrl) {
            // The address is copied into the callback because the press comes long after this
            // call, when the model no longer exists.
            options.onPressed = [deps = deps_, url = *model.supportUrl] {
                openHeaderLink(deps, url);
            };
        }
        auto* card = Gtk::make_managed<widgets::CommonCard>(*content, std::move(options));
        pack_start(*card, Gtk::PACK_EXPAND_WIDGET);
        measure(content, 2);
        // Widgets made after the window was first shown are still hidden, so each rebuild has to
        // show them again.
        show_all();
    }

    ScreenDeps deps_;
};

}  // namespace

Gtk::Widget* buildServiceInfoCard(const ScreenDeps& deps) {
    return Gtk::make_managed<DashServiceInfoCard>(deps);
}

}  // namespace vostrel::pages
