#include "app/pages/subscription/gtk/rules_proxies_view.h"

#include <gtkmm/label.h>

#include <utility>

#include "app/common/print.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/l10n/group_texts.h"
#include "app/l10n/l10n.h"
#include "app/pages/subscription/subscription_model.h"
#include "app/ports/core_api.h"
#include "app/providers/app.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "app/widgets/gtk/liquid_menu.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/shape_clip.h"
#include "app/widgets/gtk/sheet_scaffold.h"
#include "platform/drawing/superellipse.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

using async::Future;

namespace {

void rulesSetSource(cairo_t* cr, drawing::Argb color, double alpha) {
    cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                          (color & 0xFF) / 255.0, alpha);
}

// A tappable card of radius 26 with a thin border; its fill and border come from `look`.
class RulesCard : public widgets::BareButton {
  public:
    struct Tint {
        drawing::Argb color;
        double fill;
        double border;
    };
    RulesCard(std::function<void()> onTap, std::function<Tint(Gtk::Widget&)> tint)
        : widgets::BareButton(std::move(onTap)), tint_(std::move(tint)) {
        row_.set_margin_start(16);
        row_.set_margin_end(16);
        row_.set_margin_top(14);
        row_.set_margin_bottom(14);
        add(row_);
    }
    Gtk::Box& row() { return row_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        cairo_t* cr = context->cobj();
        const Tint tint = tint_(*this);
        const drawing::Rect shape = widgets::localBounds(*this);
        drawing::roundedSuperellipsePath(cr, shape, 26);
        rulesSetSource(cr, tint.color, tint.fill);
        cairo_fill(cr);
        const drawing::Rect inner{shape.x + 0.5, shape.y + 0.5, shape.width - 1, shape.height - 1};
        drawing::roundedSuperellipsePath(cr, inner, 25.5);
        rulesSetSource(cr, tint.color, tint.border);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        propagate_draw(row_, context);
        return false;
    }

  private:
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL};
    std::function<Tint(Gtk::Widget&)> tint_;
};

RulesCard::Tint rulesGroupTint(Gtk::Widget& widget) {
    if (widgets::ambientTheme(widget).brightness == theme::Brightness::dark) {
        return {0xFFFFFFFF, 0.06, 0.10};
    }
    return {0xFF000000, 0.03, 0.08};
}

widgets::ThemedLabel* rulesLabel(const std::string& text, const char* style,
                                 widgets::ColorRole role) {
    auto* label = Gtk::make_managed<widgets::ThemedLabel>(text, style, role, true);
    label->set_xalign(0);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->set_single_line_mode(true);
    label->set_max_width_chars(1);
    label->set_hexpand(true);
    return label;
}

void rulesSemiBold(Gtk::Label& label) {
    Pango::AttrList attributes;
    Pango::Attribute weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
    attributes.insert(weight);
    label.set_attributes(attributes);
}

std::string rulesSelectionOf(reactive::Ref& ref, const std::string& groupName) {
    return ref.watch(providers::getProxyNameProvider(groupName)).value_or(std::string());
}

Gtk::Widget* rulesNullStatus() {
    auto* label = Gtk::make_managed<widgets::ThemedLabel>(
        AppLocalizations::current().nullProfileDesc(), "body-large",
        &theme::ColorScheme::onSurfaceVariant);
    label->set_name("null_status");
    label->set_line_wrap(true);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_margin_top(48);
    label->set_margin_bottom(48);
    return label;
}

}  // namespace

std::optional<DelayTestDeps> screenDelayTestDeps(const ScreenDeps& deps,
                                                 std::size_t maxConcurrent) {
    AppController* controller = deps.state.appController();
    if (controller == nullptr) {
        return std::nullopt;
    }
    CoreApi* core = nullptr;
    try {
        core = &deps.environment.core();
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
    AppEnvironment* environment = &deps.environment;
    return DelayTestDeps{*controller, *core,
                         [environment](const std::string& line) { environment->print().log(line); },
                         maxConcurrent};
}

// ---- RulesProxiesView ----

RulesProxiesView::RulesProxiesView(const ScreenDeps& deps)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(deps), mounted_(mountedFlag(*this)) {
    set_name("rules_proxies_view");
    cards_.set_margin_start(16);
    cards_.set_margin_end(16);
    cards_.set_margin_top(8);
    cards_.set_margin_bottom(8);
    pull_ = Gtk::make_managed<PullToRefresh>(cards_);
    pull_->scroller().set_propagate_natural_height(true);
    pull_->setOnRefresh([this] { return pingAllProxies(); });
    pack_start(*pull_, Gtk::PACK_EXPAND_WIDGET);
    reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) { rebuild(ref); });
    show_all();
}

RulesProxiesView::~RulesProxiesView() = default;

void RulesProxiesView::rebuild(reactive::Ref& ref) {
    const List<Group> groups = ref.watch(providers::currentGroupsStateProvider).value;
    // The cards are rebuilt only when the groups themselves change; each card follows its own
    // selection and delay.
    if (groups.empty()) {
        for (Gtk::Widget* child : cards_.get_children()) {
            delete child;
        }
        shown_ = groups;
        if (empty_ == nullptr) {
            empty_ = rulesNullStatus();
            cards_.pack_start(*empty_, Gtk::PACK_SHRINK);
        }
        cards_.show_all();
        return;
    }
    if (!shown_.empty() && shown_ == groups) {
        return;
    }
    for (Gtk::Widget* child : cards_.get_children()) {
        delete child;
    }
    empty_ = nullptr;
    shown_ = groups;
    const bool first = !pinged_;
    pinged_ = true;
    for (const Group& group : groups) {
        Group held = group;
        auto* card = Gtk::make_managed<RulesCard>(
            [this, held] { openProxySelector(*this, deps_, held); }, rulesGroupTint);
        card->set_name("group_card");
        card->set_margin_bottom(12);
        card->set_tooltip_text(group.name);
        auto* slot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
        card->row().pack_start(*slot, Gtk::PACK_EXPAND_WIDGET);
        // The card's own binding: the group's selection and what it shows.
        reactive::bindWidget(*slot, deps_.ref, [slot, held, this](reactive::Ref& watch) {
            for (Gtk::Widget* child : slot->get_children()) {
                delete child;
            }
            const GroupCardModel model =
                groupCardModel(held, rulesSelectionOf(watch, held.name), LocalizedGroupTexts());
            if (model.icon) {
                auto* icon = Gtk::make_managed<Gtk::Label>(*model.icon);
                icon->set_margin_end(12);
                icon->set_size_request(20, -1);
                slot->pack_start(*icon, Gtk::PACK_SHRINK);
            }
            auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
            texts->set_valign(Gtk::ALIGN_CENTER);
            auto* title = rulesLabel(held.name, "body-large", &theme::ColorScheme::onSurface);
            rulesSemiBold(*title);
            texts->pack_start(*title, Gtk::PACK_SHRINK);
            auto* subtitle =
                rulesLabel(model.subtitle, "body-small", &theme::ColorScheme::onSurfaceVariant);
            subtitle->set_name("group_subtitle");
            texts->pack_start(*subtitle, Gtk::PACK_SHRINK);
            slot->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
            if (model.hasBadge) {
                slot->pack_start(
                    *watchedDelayBadge(deps_.ref, model.selectedName, held.testUrl, true),
                    Gtk::PACK_SHRINK);
            }
            auto* chevron = Gtk::make_managed<widgets::IconView>(
                "chevron-right", 14, &theme::ColorScheme::onSurfaceVariant);
            chevron->set_size_request(24, 24);
            chevron->set_valign(Gtk::ALIGN_CENTER);
            chevron->set_margin_start(8);
            slot->pack_start(*chevron, Gtk::PACK_SHRINK);
            slot->show_all();
        });
        cards_.pack_start(*card, Gtk::PACK_SHRINK);
    }
    cards_.show_all();
    if (first) {
        std::shared_ptr<const bool> mounted = mounted_;
        List<Group> shown = groups;
        auto run = [this, mounted, shown] {
            if (*mounted) {
                pingSelectedProxies(shown);
            }
        };
        if (deps_.afterNextFrame) {
            deps_.afterNextFrame(run);
        } else {
            run();
        }
    }
}

void RulesProxiesView::pingSelectedProxies(const List<Group>& groups) {
    std::optional<DelayTestDeps> testing = screenDelayTestDeps(deps_);
    if (!testing) {
        return;
    }
    reactive::Container& ref = deps_.ref;
    const std::vector<DelayBatch> batches =
        selectedProxyBatches(groups, [&ref](const std::string& name) {
            return ref.read(providers::getProxyNameProvider(name)).value_or(std::string());
        });
    for (const DelayBatch& batch : batches) {
        async::spawn(delayTest(*testing, batch.proxies, batch.testUrl));
    }
}

Future<void> RulesProxiesView::pingAllProxies() {
    std::optional<DelayTestDeps> testing = screenDelayTestDeps(deps_, kPullDelayTestLimit);
    const std::vector<Proxy> members = distinctMembers(deps_.ref.read(providers::groupsProvider));
    if (!testing || members.empty()) {
        return Future<void>::ready();
    }
    return delayTest(*testing, members, std::nullopt);
}

// ---- ProxySelectorSheet ----

namespace {

class SelectorRowCard : public RulesCard {
  public:
    SelectorRowCard(std::function<void()> onTap, bool selected)
        : RulesCard(std::move(onTap), [selected](Gtk::Widget& widget) {
              if (selected) {
                  return Tint{widgets::ambientTheme(widget).colorScheme.primary, 0.10, 0.35};
              }
              return Tint{0xFFFFFFFF, 0.03, 0.06};
          }) {}
};

}  // namespace

ProxySelectorSheet::ProxySelectorSheet(const ScreenDeps& deps, Group group, int maxHeight)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      deps_(deps),
      group_(std::move(group)),
      mounted_(mountedFlag(*this)) {
    set_name("proxy_selector_sheet");
    rows_.set_margin_start(16);
    rows_.set_margin_end(16);
    rows_.set_margin_top(8);
    rows_.set_margin_bottom(8);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_propagate_natural_height(true);
    // At most 60 % of the window's height.
    scroller->set_max_content_height(maxHeight * 6 / 10);
    scroller->add(rows_);
    pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
    const std::string name = group_.name;
    reactive::bindWidget(*this, deps_.ref, [this, name](reactive::Ref& ref) {
        rebuild(GroupExt::resolveSelectedName(group_, rulesSelectionOf(ref, name)));
    });
    show_all();

    pinged_ = true;
    if (!group_.all.empty()) {
        std::shared_ptr<const bool> mounted = mounted_;
        auto run = [this, mounted] {
            if (!*mounted) {
                return;
            }
            if (std::optional<DelayTestDeps> testing = screenDelayTestDeps(deps_)) {
                async::spawn(delayTest(*testing, group_.all.vector(), group_.testUrl));
            }
        };
        if (deps_.afterNextFrame) {
            deps_.afterNextFrame(run);
        } else {
            run();
        }
    }
}

ProxySelectorSheet::~ProxySelectorSheet() = default;

void ProxySelectorSheet::rebuild(const std::string& selectedName) {
    if (shownSelection_ == selectedName) {
        return;
    }
    shownSelection_ = selectedName;
    for (Gtk::Widget* child : rows_.get_children()) {
        delete child;
    }
    for (const Proxy& proxy : group_.all) {
        const bool selected = proxy.name == selectedName;
        const std::string name = proxy.name;
        auto* card = Gtk::make_managed<SelectorRowCard>([this, name] { pick(name); }, selected);
        card->set_name(selected ? "selector_row_selected" : "selector_row");
        card->set_tooltip_text(proxy.name);
        card->set_margin_bottom(12);
        if (selected) {
            auto* check =
                Gtk::make_managed<widgets::IconView>("check", 18, &theme::ColorScheme::primary);
            check->set_size_request(18, 18);
            check->set_margin_end(12);
            card->row().pack_start(*check, Gtk::PACK_SHRINK);
        } else {
            auto* space = Gtk::make_managed<Gtk::Box>();
            space->set_size_request(30, -1);
            card->row().pack_start(*space, Gtk::PACK_SHRINK);
        }
        auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
        auto* title =
            rulesLabel(proxy.name, "body-large",
                       selected ? &theme::ColorScheme::primary : &theme::ColorScheme::onSurface);
        if (selected) {
            rulesSemiBold(*title);
        }
        texts->pack_start(*title, Gtk::PACK_SHRINK);
        texts->pack_start(
            *rulesLabel(proxy.type, "body-small", &theme::ColorScheme::onSurfaceVariant),
            Gtk::PACK_SHRINK);
        card->row().pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
        card->row().pack_start(*watchedDelayBadge(deps_.ref, proxy.name, group_.testUrl),
                               Gtk::PACK_SHRINK);
        rows_.pack_start(*card, Gtk::PACK_SHRINK);
    }
    rows_.show_all();
}

void ProxySelectorSheet::pick(const std::string& proxyName) {
    if (AppController* controller = deps_.state.appController()) {
        controller->updateCurrentSelectedMap(group_.name, proxyName);
        controller->changeProxyDebounce(group_.name, proxyName);
    }
    widgets::closeRouteOf(*this);
}

// ---- sheets ----

namespace {

Gtk::Widget* rulesSheet(widgets::SheetType type, std::string title, Gtk::Widget* body) {
    widgets::AdaptiveSheetScaffoldOptions options;
    options.type = type;
    options.title = std::move(title);
    options.body = body;
    return Gtk::make_managed<widgets::AdaptiveSheetScaffold>(std::move(options));
}

}  // namespace

void openServersAndGroups(Gtk::Widget& opener, const ScreenDeps& deps) {
    widgets::ModalLayers* layers = widgets::modalLayersOf(opener);
    if (layers == nullptr) {
        return;
    }
    widgets::SheetProps props;
    props.isScrollControlled = true;
    ScreenDeps held = deps;
    const int height = windowHeightOf(opener);
    async::spawn(layers->showSheet<bool>(
        [held, height](widgets::SheetType type) -> Gtk::Widget* {
            auto* view = Gtk::make_managed<RulesProxiesView>(held);
            // At most 85 % of the window's height.
            view->pullToRefresh()->scroller().set_max_content_height(height * 85 / 100);
            return rulesSheet(type, AppLocalizations::current().serversAndGroups(), view);
        },
        props));
}

void openProxySelector(Gtk::Widget& opener, const ScreenDeps& deps, const Group& group) {
    widgets::ModalLayers* layers = widgets::modalLayersOf(opener);
    if (layers == nullptr) {
        return;
    }
    widgets::SheetProps props;
    props.isScrollControlled = true;
    ScreenDeps held = deps;
    const int height = windowHeightOf(opener);
    async::spawn(layers->showSheet<bool>(
        [held, group, height](widgets::SheetType type) -> Gtk::Widget* {
            return rulesSheet(type, group.name,
                              Gtk::make_managed<ProxySelectorSheet>(held, group, height));
        },
        props));
}

}  // namespace vostrel::pages
