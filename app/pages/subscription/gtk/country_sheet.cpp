#include "app/pages/subscription/gtk/country_sheet.h"

#include <optional>
#include <utility>

#include "app/controller/app_controller.h"
#include "app/pages/subscription/delay_test.h"
#include "app/pages/subscription/gtk/rules_proxies_view.h"
#include "app/pages/subscription/gtk/subscription_widgets.h"
#include "app/pages/subscription/subscription_model.h"
#include "app/providers/app.h"
#include "app/providers/state.h"
#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/glass_views.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace {

// A row's height before it is laid out: its two lines, 12 above and below them, and the hairline
// above every row but the first.
constexpr double kCountryRowHeight = 66;
// Above the first row.
constexpr int kCountryListTop = 8;

// Whether the rows of `next` show what those of `shown` show: the same names and kinds in the same
// order, and the same test URL for their delays. What else the core reports of a member changes
// no row.
bool sameRows(const Group& shown, const Group& next) {
    if (shown.testUrl != next.testUrl || shown.all.size() != next.all.size()) {
        return false;
    }
    if (shown.all == next.all) {
        return true;
    }
    for (std::size_t i = 0; i < shown.all.size(); ++i) {
        if (shown.all[i].name != next.all[i].name || shown.all[i].type != next.all[i].type) {
            return false;
        }
    }
    return true;
}

}  // namespace

SubscriptionCountrySheet::SubscriptionCountrySheet(
    const ScreenDeps& deps, std::string routerName, std::string fallbackSelected,
    std::function<void(const std::string&, bool)> select, int maxHeight)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      deps_(deps),
      router_(std::move(routerName)),
      fallback_(std::move(fallbackSelected)),
      select_(std::move(select)),
      maxHeight_(maxHeight) {
    set_name("country_sheet");
    reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) { follow(ref); });
    show_all();
    auto run = lifeline_.guard([this] { testMembers(); });
    if (deps_.afterNextFrame) {
        deps_.afterNextFrame(run);
    } else {
        run();
    }
}

SubscriptionCountrySheet::~SubscriptionCountrySheet() {
    lifeline_.revoke();
}

void SubscriptionCountrySheet::pick(const std::string& name) {
    const bool aggregate = isAggregateMember(groupNames_, name, router_);
    deps_.controller.updateCurrentSelectedMap(router_, name);
    deps_.controller.changeProxyDebounce(router_, name);
    select_(name, aggregate);
    widgets::closeRouteOf(*this);
}

void SubscriptionCountrySheet::testMembers() {
    if (!group_ || group_->all.empty()) {
        return;
    }
    // At most kPullDelayTestLimit at once: thousands of members started in one go would store
    // thousands of starts at once and hold the window.
    if (std::optional<DelayTestDeps> testing = screenDelayTestDeps(deps_, kPullDelayTestLimit)) {
        async::spawn(delayTest(*testing, group_->all.vector(), group_->testUrl));
    }
}

void SubscriptionCountrySheet::follow(reactive::Ref& ref) {
    const List<Group> groups = ref.watch(providers::groupsProvider);
    const std::optional<std::string> selection =
        ref.watch(providers::getProxyNameProvider(router_));
    groupNames_ = aggregateGroupNames(groups);
    std::optional<Group> group = GroupsExt::getGroup(groups, router_);
    const std::string selected =
        group ? GroupExt::resolveSelectedName(*group, selection.value_or("")) : fallback_;
    const bool sameMembers = group && group_ && sameRows(*group_, *group);
    if (!sameMembers) {
        selected_ = selected;
        showMembers(group ? std::make_shared<const Group>(std::move(*group)) : nullptr);
        return;
    }
    // The same members: only the rows the selection left and reached change.
    group_ = std::make_shared<const Group>(std::move(*group));
    if (selected == selected_) {
        return;
    }
    const std::string before = std::exchange(selected_, selected);
    for (std::size_t index : list_->attachedRows()) {
        const std::string& name = group_->all[index].name;
        if (name != before && name != selected_) {
            continue;
        }
        if (auto* item = dynamic_cast<Gtk::Box*>(list_->rowWidget(index))) {
            fillRow(*item, index);
        }
    }
}

void SubscriptionCountrySheet::showMembers(std::shared_ptr<const Group> group) {
    group_ = std::move(group);
    if (list_ != nullptr) {
        delete list_;
        list_ = nullptr;
    }
    if (!group_) {
        return;
    }
    list_ = Gtk::make_managed<widgets::LazyListView>(
        group_->all.size(), [this](std::size_t index) { return buildRow(index); },
        [](std::size_t index) -> std::optional<double> {
            return index == 0 ? kCountryRowHeight + kCountryListTop : kCountryRowHeight;
        });
    list_->set_name("country_list");
    list_->set_propagate_natural_height(true);
    // At most 85 % of the window's height.
    list_->set_max_content_height(maxHeight_ * 85 / 100);
    pack_start(*list_, Gtk::PACK_EXPAND_WIDGET);
    list_->show_all();
}

Gtk::Widget* SubscriptionCountrySheet::buildRow(std::size_t index) {
    auto* item = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    if (index == 0) {
        item->set_margin_top(kCountryListTop);
    }
    fillRow(*item, index);
    return item;
}

// What a row shows comes from the group and the selection of the sheet, so a row built again
// later, or refilled, shows the same.
void SubscriptionCountrySheet::fillRow(Gtk::Box& item, std::size_t index) {
    for (Gtk::Widget* child : item.get_children()) {
        delete child;
    }
    const Proxy& proxy = group_->all[index];
    const bool selected = proxy.name == selected_;
    if (index > 0) {
        item.pack_start(*Gtk::make_managed<widgets::LiquidHairline>(16), Gtk::PACK_SHRINK);
    }
    const std::string name = proxy.name;
    auto* button = Gtk::make_managed<widgets::BareButton>([this, name] { pick(name); });
    button->set_name(selected ? "country_row_selected" : "country_row");
    button->set_tooltip_text(proxy.name);
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    line->set_margin_start(16);
    line->set_margin_end(16);
    line->set_margin_top(12);
    line->set_margin_bottom(12);
    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    texts->pack_start(
        *lineLabel(proxy.name, "body-large",
                   selected ? &theme::ColorScheme::primary : &theme::ColorScheme::onSurface),
        Gtk::PACK_SHRINK);
    texts->pack_start(*lineLabel(proxy.type, "body-small", &theme::ColorScheme::onSurfaceVariant),
                      Gtk::PACK_SHRINK);
    line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    line->pack_start(*watchedDelayBadge(deps_.ref, proxy.name, group_->testUrl), Gtk::PACK_SHRINK);
    if (selected) {
        auto* check =
            Gtk::make_managed<widgets::IconView>("check", 20, &theme::ColorScheme::primary);
        check->set_size_request(20, 20);
        line->pack_start(*check, Gtk::PACK_SHRINK);
    }
    button->add(*line);
    item.pack_start(*button, Gtk::PACK_SHRINK);
    item.show_all();
}

}  // namespace vostrel::pages
